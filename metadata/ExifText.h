// The words of the Exif value texts: resources of the library addressed by
// numeric id, loaded with the library's own resources current so that the
// ids resolve in its catalogue whichever module calls.
#pragma once

#include <cstddef>

#include "platform/mfc/CString.h"

namespace exif_detail {

// The text of `id`, empty when it is missing.
CString ExifText(unsigned id);
// The text of `id` used as a format with one integer or one floating-point
// argument. A missing text, or one that is not exactly one conversion of
// that kind, gives an empty text: a format from a file is never trusted.
CString FormatExifText(unsigned id, int value);
CString FormatExifText(unsigned id, double value);
// printf into a string, for the library's own literal formats.
CString FormatLiteral(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct SCodeText {
    int code;
    unsigned id;
};

// The text of a code value from its table; a value without its own text
// gets the format text `formatId` applied with the value.
template <size_t N>
CString CodeText(int value, const SCodeText (&table)[N], unsigned formatId) {
    for (const auto& entry : table)
        if (entry.code == value) return ExifText(entry.id);
    return FormatExifText(formatId, value);
}

}  // namespace exif_detail
