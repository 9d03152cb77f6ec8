// The JPEG back end's own segment walk: the frame header, the metadata
// segments as kit items, the embedded ICC profile, and the segments a save
// writes from the items it is handed.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/imagingkit/KitInternal.h"

namespace kit {

// Bytes of one element of a TIFF field type (0 for a type TIFF does not define).
int TiffTypeSize(int tiffType);

struct JpegFrame {
    bool found = false;
    int marker = 0;  // SOFn
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = false;
    bool arithmetic = false;
    uint64_t blocks = 0;  // 8 x 8 blocks over all components
};

struct JpegSegment {
    int marker = 0;
    const uint8_t* data = nullptr;  // the payload after the length
    size_t size = 0;
};

struct JpegWalk {
    bool ok = false;           // starts with SOI and its segments up to the scan are whole
    size_t scanOffset = 0;     // where the first SOS marker starts
    JpegFrame frame;
    std::vector<JpegSegment> segments;  // APPn and COM up to the first scan
    bool exif = false;         // an APP1 "Exif" segment
    bool jfif = false;
    int jfifUnit = 0, jfifX = 0, jfifY = 0;
};

// Walks from SOI to the first SOS. Lengths are checked against what remains.
JpegWalk WalkJpeg(const uint8_t* data, size_t size);

// The metadata of the walk as kit items in walk order, under the root group
// (71 with an Exif segment, else 21).
std::vector<MetaItem> JpegItems(const JpegWalk& walk);

// The tags of a load as the tag callback takes them: the frame marker (253),
// the comment (207), IFD0's texts and resolution (10000 + tag below 10000),
// JFIF's resolution when IFD0 has none, and the IPTC image resource (34377).
struct JpegTag {
    unsigned id;
    int tiffType;
    std::vector<uint8_t> data;
};
std::vector<JpegTag> JpegTags(const JpegWalk& walk, const std::vector<MetaItem>& items);

// The profile of the APP2 chunks in sequence order. False with nothing when
// the chunks disagree (count, numbering, gaps, repeats).
bool JpegIccProfile(const JpegWalk& walk, std::vector<uint8_t>& profile, bool* present);

// Segments a save writes, from the items pulled for it: APP1 (Exif), APP13
// (IPTC in a resource block) and COM. False when a segment would not fit.
// Rewriting a file (`source` its walk), its Exif block keeps its byte order,
// its maker note where it was and its IFD1 thumbnail.
struct JpegOutSegment {
    int marker = 0;
    std::vector<uint8_t> payload;
};
bool SegmentsFromItems(const std::vector<MetaItem>& items, std::vector<JpegOutSegment>& out,
                       const JpegWalk* source = nullptr);
// The image resources of the walk's Photoshop segments that no item carries
// (all but IPTC and its digest) added to the APP13 segment among `segments`,
// which is made when there is none; false when it would not fit.
bool KeepOtherImageResources(const JpegWalk& walk, std::vector<JpegOutSegment>& segments);
// The file with its Exif APP1, Photoshop APP13 and COM segments replaced by
// `segments`; every other segment and the scan data copied byte for byte.
std::vector<uint8_t> ReplaceMetadataSegments(const uint8_t* data, const JpegWalk& walk,
                                             const std::vector<JpegOutSegment>& segments, size_t size);
// The items of one directory of a whole TIFF file (classic, not BigTIFF): the IFD
// with its Exif, GPS and interoperability IFDs nested, then its IPTC (33723) and
// image-resource (34377) blocks as groups.
void TiffDirectoryItems(const uint8_t* data, size_t size, uint64_t ifdOffset, std::vector<MetaItem>& items);
// The values directly inside the first group that `path` leads to (group ids,
// outermost first; -1 for any id); false when there is no such group.
bool FindGroupValues(const std::vector<MetaItem>& items, const std::vector<int>& path,
                     std::vector<const MetaItem*>* values);
// Appends the IFD of the group `path` leads to, its sub-IFDs after it, to a whole
// classic TIFF file in its byte order, offsets counted from the file's start;
// answers its offset, 0 (the file as it was) without such a group or past 4 GiB.
uint32_t AppendIfd(const std::vector<MetaItem>& items, const std::vector<int>& path, bool bigEndian,
                   std::vector<uint8_t>& file);
// The IIM datasets of the IPTC group `path` leads to (`found` false without one);
// false when a dataset is too long for IIM.
bool IimFromItems(const std::vector<MetaItem>& items, const std::vector<int>& path, std::vector<uint8_t>& iim,
                  bool* found);
// The APP2 chunks of a profile.
void IccSegments(const std::vector<uint8_t>& profile, std::vector<JpegOutSegment>& out);

}  // namespace kit
