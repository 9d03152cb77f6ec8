// The names of the Exif tags, one table per directory, as the kit's metadata
// items name them. The item writer walks the rows marked as items, in table
// order; readers of the kit's item walk name a tag by its directory and number.
#pragma once

#include <cstdint>
#include <span>

struct SExifTagName {
    const char* pszName;
    uint16_t wTag;
    bool bItem;  // written as an item of its own by the Exif item writer
};

// The rows of a directory by its kit group (IFD0 and IFD1, the Exif, GPS and
// interoperability IFDs); none for another group.
std::span<const SExifTagName> ExifTagNames(int group);
// The name of tag `tag` in `group`; null when the table has no such row.
const char* ExifTagName(int group, uint32_t tag);
