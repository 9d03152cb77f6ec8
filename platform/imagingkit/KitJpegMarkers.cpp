// JPEG segments to and from kit items.
#include "platform/imagingkit/KitJpegMarkers.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "platform/imagingkit/KitBytes.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

// Bytes per element for TIFF types 1 to 12, and 0 for anything else. Callers treat 0 as "skip this
// entry", so a new type needs a size here as well as a place in the two type maps below.
int TiffTypeSize(int t) {
    switch (t) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

namespace {

constexpr char kExifId[] = "Exif\0";          // 6 bytes with the pad
constexpr char kIccId[] = "ICC_PROFILE";       // 12 bytes with the terminator
constexpr char kPhotoshopId[] = "Photoshop 3.0"; // 14 bytes with the terminator
// A segment's length field has 16 bits and counts its own two bytes, which leaves 65535 - 2 for
// the payload.
constexpr size_t kMaxSegmentPayload = 65533;
// The 14 bytes are the 12-byte identifier, the chunk's number and the chunk count, so a chunk
// carries up to 65519 profile bytes.
constexpr size_t kIccChunk = kMaxSegmentPayload - 14;
// Directory entries per IFD and nesting: far above real files, low enough to bound the walk.
constexpr uint32_t kMaxIfdEntries = 1000;
// The top directory is depth 0 and depth 4 is still walked. WriteIfd stops nesting at the same
// depth.
constexpr int kMaxIfdDepth = 4;

// The start-of-frame markers. 0xC4, 0xC8 and 0xCC lie in the same range but are not frame headers,
// hence the gaps.
bool IsSof(int m) {
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
}

MetaItem Short(const char* name, int id, uint16_t v) { return MetaValue(name, id, kTypeShort, 1, &v, 2); }

// ---- TIFF inside APP1 ----------------------------------------------------------

struct TiffIn {
    // The TIFF header. Offsets in the block count from here, not from the start of the JPEG
    // segment that holds it.
    const uint8_t* p;
    size_t n;
    bool little;
    uint64_t budget;  // value bytes the walk may still copy
    std::set<uint32_t> visited;

    // Neither reader checks bounds, so callers test the position with FitsIn or a size check
    // first.
    uint16_t U16(size_t at) const { return little ? Le16(p + at) : Be16(p + at); }
    uint32_t U32(size_t at) const { return little ? Le32(p + at) : Be32(p + at); }
};

// The kit type for a TIFF type, 0 when there is none. TiffTypeOfKit goes the other way and folds
// two kit byte types into TIFF type 1, so the second of them comes back as the first after a round
// trip.
int KitTypeOfTiff(int t) {
    static const int map[13] = {0, kTypeByte, kTypeAscii, kTypeShort, kTypeLong, kTypeRational, kTypeSByte,
                                kTypeUndefined, kTypeSShort, kTypeSLong, kTypeSRational, kTypeFloat, kTypeDouble};
    return t >= 1 && t <= 12 ? map[t] : 0;
}

int TiffTypeOfKit(int k) {
    switch (k) {
        case kTypeByte: case kTypeByte2: return 1;
        case kTypeAscii: return 2;
        case kTypeShort: return 3;
        case kTypeLong: return 4;
        case kTypeRational: return 5;
        case kTypeSByte: return 6;
        case kTypeUndefined: return 7;
        case kTypeSShort: return 8;
        case kTypeSLong: return 9;
        case kTypeSRational: return 10;
        case kTypeFloat: return 11;
        case kTypeDouble: return 12;
        default: return 0;
    }
}

// Element bytes in host order (little-endian here).
void HostOrder(const TiffIn& t, int type, size_t at, uint32_t count, std::vector<uint8_t>& out) {
    // The caller must have refused types of size 0, since `unit` divides below, and must have
    // checked that the `count` elements at `at` lie inside the block.
    const int size = TiffTypeSize(type);
    out.resize(static_cast<size_t>(count) * size);
    if (size == 1) {
        std::memcpy(out.data(), t.p + at, out.size());
        return;
    }
    // Rationals are two 32-bit words; a double is one 64-bit value.
    const int unit = (type == 5 || type == 10) ? 4 : size;
    const size_t units = out.size() / unit;
    // Little-endian blocks are copied straight, big-endian ones have each unit reversed: the short
    // 01 02 reads its byte 1 first and comes out as 02 01.
    for (size_t i = 0; i < units; ++i)
        for (int b = 0; b < unit; ++b)
            out[i * unit + b] = t.little ? t.p[at + i * unit + b] : t.p[at + i * unit + (unit - 1 - b)];
}

// Tags whose value is the offset of another directory. The same numbers serve as group ids, which
// is how WriteIfd turns a nested group back into a pointer entry.
bool IsPointer(uint16_t tag) { return tag == kGroupExifIfd || tag == kGroupGpsIfd || tag == kGroupInteropIfd; }

// One IFD as a group, its sub-IFDs nested inside; answers the next IFD's offset.
uint32_t WalkIfd(TiffIn& t, uint32_t offset, int group, int depth, std::vector<MetaItem>& items) {
    // A directory that is nested too deep, lies outside the block or was walked before adds no
    // group and answers 0, which callers also read as "no next directory". Remembering offsets is
    // what ends a chain that loops back on itself.
    if (depth > kMaxIfdDepth || !FitsIn(offset, 2, t.n) || !t.visited.insert(offset).second) return 0;
    uint32_t count = t.U16(offset);
    // Whole 12-byte entries that fit after the count. With 40 bytes and a directory at 8, (40 - 8
    // - 2) / 12 leaves room for 2, whatever the count field claims.
    const uint64_t room = (t.n - offset - 2) / 12;
    count = static_cast<uint32_t>(std::min<uint64_t>({count, room, kMaxIfdEntries}));
    items.push_back(MetaGroup("IFD", group, kItemGroupStart));
    // Sub-directories are only noted during the loop and walked after it, so a group's own values
    // come before its nested groups.
    std::vector<std::pair<uint16_t, uint32_t>> children;
    for (uint32_t i = 0; i < count; ++i) {
        // An entry is the tag (2 bytes), the type (2), the element count (4) and a 4-byte value or
        // offset.
        const size_t e = offset + 2 + size_t(i) * 12;
        const uint16_t tag = t.U16(e);
        const uint16_t type = t.U16(e + 2);
        const uint32_t n = t.U32(e + 4);
        const int size = TiffTypeSize(type);
        uint64_t total = 0;
        // An unusable entry is dropped alone and the walk goes on with the next one.
        if (!size || n == 0 || !CheckedMul(n, uint64_t(size), &total)) continue;
        // Values of up to four bytes sit in the entry itself, longer ones at the offset it gives.
        // Two shorts are inline, three shorts (6 bytes) are not.
        const uint64_t at = total <= 4 ? e + 8 : t.U32(e + 8);
        if (!FitsIn(at, total, t.n)) continue;
        // The offset becomes a nested group instead of a value item, because the number would mean
        // nothing once the block is rewritten.
        if (IsPointer(tag) && (type == 4 || type == 13) && n == 1) {
            children.push_back({tag, t.U32(e + 8)});
            continue;
        }
        // Many entries may point at the same large range, so the bytes copied are charged to one
        // budget for the whole walk. An entry that exceeds what is left is skipped, and a smaller
        // one after it may still fit.
        if (total > t.budget) continue;
        t.budget -= total;
        MetaItem item;
        item.id = tag;
        item.kind = kItemValue;
        item.type = KitTypeOfTiff(type);
        item.count = static_cast<int>(n);
        HostOrder(t, type, static_cast<size_t>(at), n, item.data);
        items.push_back(std::move(item));
    }
    // When the four bytes after the entries are missing, the chain ends here.
    const uint32_t next = FitsIn(offset + 2 + uint64_t(count) * 12, 4, t.n) ? t.U32(offset + 2 + size_t(count) * 12) : 0;
    // The answer is ignored: only the top directories are followed to a next one, not
    // sub-directories.
    for (const auto& [tag, child] : children) WalkIfd(t, child, tag, depth + 1, items);
    items.push_back(MetaGroup("IFD", group, kItemGroupEnd));
    return next;
}

// The caller has checked the six identifier bytes. A block that is too short or has a bad header
// still yields the group with its size and identifier, only without directories.
void ExifItems(const JpegSegment& s, std::vector<MetaItem>& items) {
    items.push_back(MetaGroup("APP1", kSegmentApp1, kItemGroupStart));
    // The length field as the file states it, payload plus its own two bytes. It is at most 65535,
    // so the cast loses nothing.
    items.push_back(Short("APP1_DATASIZE", kItemApp1Size, static_cast<uint16_t>(s.size + 2)));
    items.push_back(MetaValue("EXIF_HEADER", kItemExifHeader, kTypeAscii, 5, kExifId, 5));
    // Six identifier bytes and the 8-byte TIFF header.
    if (s.size >= 14) {
        TiffIn t{s.data + 6, s.size - 6, s.data[6] == 'I', 0, {}};
        // A block can carry at most its own bytes of values, each read once or a few times.
        t.budget = 4 * uint64_t(t.n);
        // The byte-order mark and the number 42 exactly as they stand in the file, not swapped to
        // host order.
        items.push_back(MetaValue("TIF_HEADER", kItemTiffHeader, kTypeShort, 2, t.p, 4));
        const bool valid = (t.p[0] == 'I' && t.p[1] == 'I') || (t.p[0] == 'M' && t.p[1] == 'M');
        if (valid && t.U16(2) == 42) {
            // IFD1 is reached only through IFD0's next field. Both walks share `t`, so they share
            // the budget and the visited offsets, and a next field that points back at IFD0 adds
            // nothing.
            const uint32_t next = WalkIfd(t, t.U32(4), kGroupIfd0, 0, items);
            if (next) WalkIfd(t, next, kGroupIfd1, 0, items);
        }
    }
    items.push_back(MetaGroup("APP1", kSegmentApp1, kItemGroupEnd));
}

// Reads IIM datasets: 0x1C, record, dataset, a 16-bit big-endian length, then the data.
// Neighbouring datasets of one record share a group, and a record that turns up again later opens
// a second one. The first bad tag or length ends the reading, and what was read before it stays.
void IptcItems(const uint8_t* p, size_t n, std::vector<MetaItem>& items) {
    items.push_back(MetaGroup("IPTC", kGroupIptc, kItemGroupStart));
    // -1 means no record group is open, so the first dataset opens one without closing anything.
    int record = -1;
    size_t at = 0;
    while (at + 5 <= n && p[at] == 0x1C) {
        const int rec = p[at + 1];
        const int dataset = p[at + 2];
        size_t length = Be16(p + at + 3);
        at += 5;
        if (length & 0x8000) break;  // extended lengths are not used for record data here
        // `at` is at most `n` after the loop's test, so the subtraction cannot wrap.
        if (length > n - at) break;
        if (rec != record) {
            if (record >= 0) items.push_back(MetaGroup("IPTC_RECORD", record, kItemGroupEnd));
            record = rec;
            items.push_back(MetaGroup("IPTC_RECORD", record, kItemGroupStart));
        }
        // Dataset 0 is a big-endian number: 00 04 becomes the short 4 in host order, and IimOf
        // swaps it back on saving. Other datasets travel as their raw bytes.
        if (dataset == 0 && length == 2) {
            const uint16_t v = Be16(p + at);
            items.push_back(MetaValue("RecordVersion", 0, kTypeShort, 1, &v, 2));
        } else {
            items.push_back(MetaValue("", dataset, kTypeAscii, static_cast<int>(length), p + at, length));
        }
        at += length;
    }
    // Closes the last record; inside the loop a group is closed only when another record begins.
    if (record >= 0) items.push_back(MetaGroup("IPTC_RECORD", record, kItemGroupEnd));
    items.push_back(MetaGroup("IPTC", kGroupIptc, kItemGroupEnd));
}

// One image resource inside a segment. Its positions count from the start of the segment's data,
// and the callback gets them only after they were checked against the segment's size.
struct Resource {
    int id;
    size_t start;   // the signature
    // The name's length byte and its text, padded to an even count, so an empty name takes 2
    // bytes.
    size_t nameBytes;
    size_t dataAt;
    // The data alone, without the pad byte that follows an odd length.
    uint32_t length;
};

// The image resources of a Photoshop APP13 segment, each checked against the segment.
template <typename Fn>
void ForEachResource(const JpegSegment& s, Fn fn, size_t start = 14) {
    const uint8_t* p = s.data;
    size_t at = start;
    // The smallest resource has 12 bytes: signature 4, id 2, empty name 2, length 4. Anything but
    // the signature ends the walk.
    while (at + 12 <= s.size && std::memcmp(p + at, "8BIM", 4) == 0) {
        // Length byte plus text, rounded up to even: "ab" gives 3 and then 4, "abc" gives 4 at
        // once.
        size_t nameBytes = 1 + size_t(p[at + 6]);
        nameBytes += nameBytes & 1;
        if (at + 6 + nameBytes + 4 > s.size) return;
        const size_t sizeAt = at + 6 + nameBytes;
        const uint32_t length = uint32_t(Be16(p + sizeAt)) << 16 | Be16(p + sizeAt + 2);
        // A resource that runs past the segment ends the walk, but those before it have already
        // been handed to `fn`.
        if (!FitsIn(sizeAt + 4, length, s.size)) return;
        // The callback answers false to stop early.
        if (!fn(Resource{Be16(p + at + 4), at, nameBytes, sizeAt + 4, length})) return;
        // Odd data is followed by a pad byte. If the last resource lacks it, `at` ends one past
        // the segment and the loop test stops there.
        at = sizeAt + 4 + length + (length & 1);
    }
}

// The 14 bytes compared include the terminator, and they are the ones ForEachResource skips by
// default.
bool IsPhotoshop(const JpegSegment& s) {
    return (s.marker & 0xFF) == 0xED && s.size >= 14 && std::memcmp(s.data, kPhotoshopId, 14) == 0;
}

// Only the IPTC resource becomes items. The others do not appear here, and KeepOtherImageResources
// copies them from the file when metadata is rewritten.
void PhotoshopItems(const JpegSegment& s, std::vector<MetaItem>& items) {
    items.push_back(MetaGroup("APP13", kSegmentApp13, kItemGroupStart));
    items.push_back(Short("APP13_DATASIZE", kItemApp13Size, static_cast<uint16_t>(s.size + 2)));
    items.push_back(MetaValue("PHOTOSHOP_HEADER", kItemPhotoshopHeader, kTypeAscii, 13, kPhotoshopId, 13));
    ForEachResource(s, [&](const Resource& r) {
        if (r.id == kGroupResourceIptc) {
            items.push_back(MetaGroup("PhotoshopImageResource", kGroupResourceIptc, kItemGroupStart));
            items.push_back(Short("PhotoshopImageResourceSize", kGroupResourceIptc, static_cast<uint16_t>(r.length)));
            IptcItems(s.data + r.dataAt, r.length, items);
            items.push_back(MetaGroup("PhotoshopImageResource", kGroupResourceIptc, kItemGroupEnd));
        }
        return true;
    });
    items.push_back(MetaGroup("APP13", kSegmentApp13, kItemGroupEnd));
}

// A segment carried whole: its group, its size item and its bytes.
void WholeSegment(const char* name, int group, int sizeId, int type, const JpegSegment& s,
                  std::vector<MetaItem>& items) {
    items.push_back(MetaGroup(name, group, kItemGroupStart));
    // The payload size alone, while the APP1 and APP13 size items also count the two length bytes.
    items.push_back(Short((std::string(name) + "_DATASIZE").c_str(), sizeId, static_cast<uint16_t>(s.size)));
    // The value carries the same id as its group, and SegmentsFromItems looks for that id when it
    // writes a comment back.
    items.push_back(MetaValue(group == kSegmentCom ? "Comment" : name, group, type, static_cast<int>(s.size), s.data, s.size));
    items.push_back(MetaGroup(name, group, kItemGroupEnd));
}

}  // namespace

// Walks the markers up to the first scan and collects the application and comment segments, the
// frame and the JFIF density. `ok` turns true only when a scan follows a valid frame header; any
// other end returns what was gathered with `ok` unset. The segments point into `d`, so the bytes
// must outlive the walk.
JpegWalk WalkJpeg(const uint8_t* d, size_t size) {
    JpegWalk walk;
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8) return walk;
    size_t pos = 2;
    while (pos < size) {
        if (d[pos] != 0xFF) return walk;
        while (pos < size && d[pos] == 0xFF) ++pos;
        if (pos >= size) return walk;
        const int m = d[pos++];
        // Start of image, TEM and the restart markers have no length field, so nothing is skipped
        // after them.
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        // An end of image, or a stuffed zero where a marker should be, means no scan was reached.
        if (m == 0xD9 || m == 0x00) return walk;
        if (size - pos < 2) return walk;
        const size_t length = Be16(d + pos);
        // The length counts its own two bytes, so less than 2 is impossible. The second test keeps
        // the payload inside the data.
        if (length < 2 || length - 2 > size - pos - 2) return walk;
        const uint8_t* p = d + pos + 2;
        const size_t n = length - 2;
        if (m == 0xDA) {
            walk.ok = walk.frame.found;
            // `pos` is just past the marker code, so two back is the scan marker's 0xFF.
            // ReplaceMetadataSegments inserts in front of it when no earlier place turned up.
            walk.scanOffset = pos - 2;
            return walk;
        }
        if (IsSof(m)) {
            // A second frame header is refused. Six bytes cover precision, height, width and the
            // component count.
            if (walk.frame.found || n < 6) return walk;
            JpegFrame& f = walk.frame;
            f.marker = m;
            f.height = Be16(p + 1);
            f.width = Be16(p + 3);
            f.components = p[5];
            f.progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
            // Of the markers IsSof lets through, those from 0xC9 on use arithmetic coding.
            f.arithmetic = m >= 0xC9;
            // Each component adds three bytes: id, sampling factors and quantisation table.
            if (f.components < 1 || f.components > 4 || n < 6 + 3 * size_t(f.components)) return walk;
            // The largest factors must be known before any component's size can be worked out,
            // hence two loops. Refusing zero factors also keeps the divisions below from dividing
            // by zero.
            int hmax = 1, vmax = 1;
            for (int c = 0; c < f.components; ++c) {
                const int h = p[7 + 3 * c] >> 4, v = p[7 + 3 * c] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4) return walk;
                hmax = std::max(hmax, h);
                vmax = std::max(vmax, v);
            }
            for (int c = 0; c < f.components; ++c) {
                const uint64_t h = p[7 + 3 * c] >> 4, v = p[7 + 3 * c] & 15;
                // A component's size is the frame's scaled by its factor over the largest, rounded
                // up, then counted in 8 x 8 blocks. For 100 x 50 with factors 2x2, 1x1, 1x1 that
                // is 13 * 7 = 91 for the first and 7 * 4 = 28 for each other, 147 in total.
                const uint64_t cw = (uint64_t(f.width) * h + hmax - 1) / hmax;
                const uint64_t ch = (uint64_t(f.height) * v + vmax - 1) / vmax;
                f.blocks += ((cw + 7) / 8) * ((ch + 7) / 8);
            }
            f.found = true;
        } else if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
            // Stored with the 0xFF in front, which is why readers mask the marker with 0xFF before
            // comparing it with a single byte.
            walk.segments.push_back({0xFF00 | m, p, n});
            // Fourteen bytes reach through the density to the two thumbnail dimensions, which
            // JpegItems reads under the same test.
            if (m == 0xE0 && n >= 14 && std::memcmp(p, "JFIF\0", 5) == 0) {
                walk.jfif = true;
                walk.jfifUnit = p[7];
                walk.jfifX = Be16(p + 8);
                walk.jfifY = Be16(p + 10);
            }
            if (m == 0xE1 && n >= 6 && std::memcmp(p, kExifId, 6) == 0) walk.exif = true;
        }
        // `pos` still stands on the length field, and the length includes that field.
        pos += length;
    }
    return walk;
}

// Turns the walk's segments into nested groups under one root named for the presence of Exif data.
// Application segments with no branch here, such as the colour profile's APP2, add no items;
// JpegIccProfile reads that one.
std::vector<MetaItem> JpegItems(const JpegWalk& walk) {
    std::vector<MetaItem> items;
    const int root = walk.exif ? kFormatJpegExif : kFormatJpeg;
    items.push_back(MetaGroup(walk.exif ? "EXIF" : "JPEG", root, kItemGroupStart));
    bool exifDone = false;
    for (const JpegSegment& s : walk.segments) {
        const int m = s.marker & 0xFF;
        if (m == 0xE0 && s.size >= 14 && std::memcmp(s.data, "JFIF\0", 5) == 0) {
            items.push_back(MetaGroup("APP0", kSegmentApp0, kItemGroupStart));
            // Major and minor version in one number: 01 02 gives 0x0102.
            items.push_back(Short("JFIF_VERSION", 200, Be16(s.data + 5)));
            items.push_back(MetaValue("JFIF_UNITS", 201, kTypeByte, 1, s.data + 7, 1));
            items.push_back(Short("JFIF_XDENSITY", 202, Be16(s.data + 8)));
            items.push_back(Short("JFIF_YDENSITY", 203, Be16(s.data + 10)));
            const uint8_t thumb[2] = {s.data[12], s.data[13]};
            items.push_back(MetaValue("JFIF_THUMBNAIL", 204, kTypeByte, 2, thumb, 2));
            items.push_back(MetaGroup("APP0", kSegmentApp0, kItemGroupEnd));
        } else if (m == 0xE1 && !exifDone && s.size >= 6 && std::memcmp(s.data, kExifId, 6) == 0) {
            exifDone = true;  // a second Exif segment is not the image's
            ExifItems(s, items);
        } else if (m == 0xEC) {
            WholeSegment("APP12", kSegmentApp12, kItemApp12Size, kTypeUndefined, s, items);
        } else if (IsPhotoshop(s)) {
            PhotoshopItems(s, items);
        } else if (m == 0xFE) {
            WholeSegment("COM", kSegmentCom, kItemComSize, kTypeAscii, s, items);
        }
    }
    items.push_back(MetaGroup(walk.exif ? "EXIF" : "JPEG", root, kItemGroupEnd));
    return items;
}

// Builds the tag list from two sources: the Exif and frame values through `items`, and comments,
// density and IPTC straight from the walk. Both arguments should describe the same file.
std::vector<JpegTag> JpegTags(const JpegWalk& walk, const std::vector<MetaItem>& items) {
    std::vector<JpegTag> tags;
    // The whole frame marker as a short, low byte first: 0xFFC0 is stored as C0 FF.
    const uint16_t sof = static_cast<uint16_t>(0xFF00 | walk.frame.marker);
    tags.push_back({253, 3, {static_cast<uint8_t>(sof), static_cast<uint8_t>(sof >> 8)}});
    // IFD0 of the Exif segment: the path is root / APP1 / IFD 0.
    std::vector<int> stack;
    // Set once Exif gives a resolution, which then takes precedence over the JFIF density.
    bool resolution = false;
    for (const MetaItem& item : items) {
        // The open groups' ids, outermost first, so an item's place in the tree can be tested
        // without building one.
        if (item.kind == kItemGroupStart) stack.push_back(item.id);
        else if (item.kind == kItemGroupEnd && !stack.empty()) stack.pop_back();
        // Exactly three open groups: values in the directories nested inside IFD0 are one level
        // deeper and are passed over.
        if (item.kind != kItemValue || stack.size() != 3 || stack[1] != kSegmentApp1 || stack[2] != kGroupIfd0) continue;
        const int tag = item.id;
        const bool text = item.type == kTypeAscii && (tag == 269 || tag == 270 || tag == 305 || tag == 306 ||
                                                      tag == 315 || tag == 33432);
        const bool rational = item.type == kTypeRational && item.count == 1 && (tag == 282 || tag == 283);
        const bool unit = item.type == kTypeShort && item.count >= 1 && tag == 296;
        if (!text && !rational && !unit) continue;
        resolution = resolution || rational;
        // Ids below 10000 are moved up by 10000, so 282 is reported as 10282 while 33432 stays.
        // The JFIF fallback below writes the moved ids directly.
        tags.push_back({static_cast<unsigned>(tag < 10000 ? tag + 10000 : tag), text ? 2 : rational ? 5 : 3,
                        std::vector<uint8_t>(item.data.begin(), item.data.begin() + (unit ? 2 : item.data.size()))});
    }
    // JFIF unit 0 gives only a pixel aspect ratio, so it makes no resolution tags.
    if (!resolution && walk.jfif && (walk.jfifUnit == 1 || walk.jfifUnit == 2) && walk.jfifX > 0 && walk.jfifY > 0) {
        // A whole number as a rational over 1, in host order: 72 becomes 48 00 00 00 01 00 00 00.
        auto rationalOf = [](uint32_t n) {
            std::vector<uint8_t> v(8, 0);
            std::memcpy(v.data(), &n, 4);
            const uint32_t one = 1;
            std::memcpy(v.data() + 4, &one, 4);
            return v;
        };
        tags.push_back({10282, 5, rationalOf(static_cast<uint32_t>(walk.jfifX))});
        tags.push_back({10283, 5, rationalOf(static_cast<uint32_t>(walk.jfifY))});
        // JFIF counts 1 for inches and 2 for centimetres, TIFF 2 and 3.
        const uint16_t u = walk.jfifUnit == 1 ? 2 : 3;
        tags.push_back({10296, 3, {static_cast<uint8_t>(u), 0}});
    }
    for (const JpegSegment& s : walk.segments) {
        const int m = s.marker & 0xFF;
        if (m == 0xFE && s.size) tags.push_back({207, 2, std::vector<uint8_t>(s.data, s.data + s.size)});
        if (IsPhotoshop(s)) {
            // The IPTC resource from its signature on, when it has the empty name the reader expects.
            ForEachResource(s, [&](const Resource& r) {
                if (r.id != kGroupResourceIptc || r.nameBytes != 2) return true;
                tags.push_back({34377, 7, std::vector<uint8_t>(s.data + r.start, s.data + r.dataAt + r.length)});
                // Stops at the first match in this segment; another Photoshop segment can still
                // add its own.
                return false;
            });
        }
    }
    return tags;
}

// Joins the profile from its numbered APP2 chunks. No profile at all is a success with `present`
// false; a damaged set answers false with `present` true and `profile` empty.
bool JpegIccProfile(const JpegWalk& walk, std::vector<uint8_t>& profile, bool* present) {
    profile.clear();
    *present = false;
    std::vector<const JpegSegment*> chunks;
    int total = 0;
    for (const JpegSegment& s : walk.segments) {
        if (s.marker != 0xFFE2 || s.size < 14 || std::memcmp(s.data, kIccId, 12) != 0) continue;
        *present = true;
        const int seq = s.data[12], count = s.data[13];
        // Chunks count from 1 and must agree on the total, so `seq - 1` stays within the table
        // sized by the first of them.
        if (count == 0 || seq == 0 || seq > count || (total && count != total)) return false;
        total = count;
        if (chunks.empty()) chunks.assign(count, nullptr);
        if (chunks[seq - 1]) return false;  // the same chunk twice
        chunks[seq - 1] = &s;
    }
    // With no chunks the table is empty too, and a file without a profile is not an error.
    if (!*present) return true;
    for (const JpegSegment* c : chunks)
        if (!c) return false;
    // Joined by chunk number, not by order in the file, each without its 14-byte head.
    for (const JpegSegment* c : chunks) profile.insert(profile.end(), c->data + 14, c->data + c->size);
    return true;
}

// ---- Save: items to segments ----------------------------------------------------------

namespace {

// A group of the item list as a tree node. The values are pointers into the caller's list, so the
// list must outlive the tree and must not be changed while it is in use.
struct ItemGroup {
    int id = -1;
    std::vector<const MetaItem*> values;
    std::vector<ItemGroup> children;
};

ItemGroup BuildTree(const std::vector<MetaItem>& items) {
    ItemGroup root;
    // The open groups, root first. The pointers survive the growing vectors because a group is
    // added only to the innermost open one, whose earlier children are already closed and off the
    // stack.
    std::vector<ItemGroup*> stack{&root};
    for (const MetaItem& item : items) {
        if (item.kind == kItemGroupStart) {
            if (stack.size() > 32) continue;
            ItemGroup child;
            child.id = item.id;
            stack.back()->children.push_back(std::move(child));
            stack.push_back(&stack.back()->children.back());
        } else if (item.kind == kItemGroupEnd) {
            // The root is never popped, so a surplus end marker does no harm.
            if (stack.size() > 1) stack.pop_back();
        } else if (item.kind == kItemValue) {
            stack.back()->values.push_back(&item);
        }
    }
    return root;
}

// Searches depth first: each child and its whole subtree come before the next sibling, so a match
// nested in an earlier group wins over a later direct child.
const ItemGroup* Find(const ItemGroup& g, int id) {
    for (const ItemGroup& c : g.children) {
        if (c.id == id) return &c;
        if (const ItemGroup* found = Find(c, id)) return found;
    }
    return nullptr;
}

// What a rewrite keeps of the file's own TIFF block: its byte order, its maker
// note where it was (makers count the offsets inside their notes from the
// TIFF header, so a note that moves reads wrong) and the IFD1 thumbnail's bytes.
struct SourceTiff {
    const uint8_t* p = nullptr;
    size_t n = 0;
    bool big = false;
    size_t makerNoteAt = 0;  // 0: none kept in place
    size_t makerNoteBytes = 0;
    std::vector<uint8_t> note;  // its bytes
};

// The maker note of the Exif IFD of the directory at `ifd0`, in place.
void FindMakerNote(SourceTiff& src, uint32_t ifd0) {
    // Expects `p`, `n` and `big` to be set already. Only the two readers are used here, so the
    // budget of 0 plays no part.
    TiffIn t{src.p, src.n, !src.big, 0, {}};
    // Finds the first entry with the tag and answers its raw count and value field, without
    // looking at its type.
    auto entry = [&](uint32_t ifd, uint16_t tag, uint32_t* count, uint32_t* value) {
        if (!FitsIn(ifd, 2, t.n)) return false;
        const uint32_t entries = t.U16(ifd);
        for (uint32_t i = 0; i < entries && FitsIn(ifd + 2 + uint64_t(i) * 12, 12, t.n); ++i) {
            const size_t e = ifd + 2 + size_t(i) * 12;
            if (t.U16(e) != tag) continue;
            *count = t.U32(e + 4);
            *value = t.U32(e + 8);
            return true;
        }
        return false;
    };
    uint32_t count = 0, exif = 0, at = 0;
    // Two steps: the directory's pointer to the Exif IFD, then the maker note entry in that one.
    if (!entry(ifd0, kGroupExifIfd, &count, &exif) || !entry(exif, kGroupMakerNote, &count, &at)) return;
    // Up to four bytes would sit in the entry itself, and the value would then not be an offset.
    if (count > 4 && FitsIn(at, count, t.n)) {
        src.makerNoteAt = at, src.makerNoteBytes = count;
        // A copy, because AppendIfd lets the source buffer grow while the note is still compared
        // against it.
        src.note.assign(src.p + at, src.p + at + count);
    }
}

SourceTiff SourceOfWalk(const JpegWalk* walk) {
    SourceTiff src;
    if (!walk) return src;
    for (const JpegSegment& s : walk->segments) {
        if ((s.marker & 0xFF) != 0xE1 || s.size < 14 || std::memcmp(s.data, kExifId, 6) != 0) continue;
        src.p = s.data + 6, src.n = s.size - 6;
        const bool mm = src.p[0] == 'M' && src.p[1] == 'M';
        // Without a known byte order no offset can be read, so the rewrite goes on as if there
        // were no source block.
        if (!mm && !(src.p[0] == 'I' && src.p[1] == 'I')) return SourceTiff{};
        src.big = mm;
        FindMakerNote(src, src.big ? Be32(src.p + 4) : Le32(src.p + 4));
        // The first Exif segment decides, the same one JpegItems reads.
        return src;
    }
    return src;
}

// How an IFD is written: the byte order, the most bytes the whole may reach,
// and the file's own block it rewrites, when there is one.
struct IfdOut {
    bool big = false;
    // WriteIfd gives up with 0 once the block grows past this.
    uint64_t limit = kMaxSegmentPayload;
    const SourceTiff* src = nullptr;
};

// Data about to be appended goes past the maker note's place when it would overlap it.
void SkipMakerNote(std::vector<uint8_t>& tiff, size_t bytes, const IfdOut& o) {
    if (!o.src || !o.src->makerNoteAt) return;
    // With a note at 500 of 100 bytes and 480 bytes written, 20 more end exactly at 500 and stay,
    // while 30 more would reach 510 and are moved to 600.
    const size_t end = o.src->makerNoteAt + o.src->makerNoteBytes;
    if (tiff.size() < end && tiff.size() + bytes > o.src->makerNoteAt) tiff.resize(end, 0);
}

// Overwrites two bytes that must already exist; it does not grow the buffer.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x, bool big = false) {
    v[at + (big ? 1 : 0)] = static_cast<uint8_t>(x);
    v[at + (big ? 0 : 1)] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x, bool big = false) {
    for (int i = 0; i < 4; ++i) v[at + (big ? 3 - i : i)] = static_cast<uint8_t>(x >> (8 * i));
}
// Value bytes (host order) in big-endian order, element by element; rationals by their halves.
void ToBigEndian(std::vector<uint8_t>& bytes, int tiffType) {
    const int unit = tiffType == 5 || tiffType == 10 ? 4 : TiffTypeSize(tiffType);
    // Single-byte types have no order to change, and an unknown type has a unit of 0 that would
    // never advance the loop.
    if (unit < 2) return;
    for (size_t at = 0; at + unit <= bytes.size(); at += unit) std::reverse(bytes.begin() + at, bytes.begin() + at + unit);
}

struct OutEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> bytes;  // little-endian (host order)
    // Set for a pointer entry: the four bytes are then a placeholder until the sub-directory is
    // written and its offset known.
    const ItemGroup* child = nullptr;
    bool makerNote = false;         // kept at its place in the file's block when unchanged
    std::vector<uint8_t> pointed;   // bytes the entry's value points at (the thumbnail)
};

// Appends one IFD (and its sub-IFDs after it) to a little-endian TIFF; answers its offset.
uint32_t WriteIfd(const ItemGroup& g, std::vector<uint8_t>& tiff, size_t* nextAt, int depth, const IfdOut& o = {}) {
    // Collects and sorts the entries, writes the directory with empty slots, appends the longer
    // values, and writes the sub-directories last. 0 means the limit was passed; it cannot be a
    // real offset, since a TIFF header comes before any directory.
    std::vector<OutEntry> entries;
    // The first entry for a tag wins, whichever source below it comes from.
    std::set<uint16_t> seen;
    // IFD1's JPEG thumbnail: its bytes from the file's block, where 513 and 514 point.
    if (g.id == kGroupIfd1 && depth == 0 && o.src && o.src->p) {
        uint64_t offset = 0, length = 0;
        bool haveOffset = false, haveLength = false;
        for (const MetaItem* v : g.values) {
            if ((v->id != 513 && v->id != 514) || v->count != 1 || v->data.empty()) continue;
            uint64_t x = 0;
            if (v->type == kTypeLong && v->data.size() >= 4) x = Le32(v->data.data());
            else if (v->type == kTypeShort && v->data.size() >= 2) x = Le16(v->data.data());
            else continue;
            (v->id == 513 ? offset : length) = x;
            (v->id == 513 ? haveOffset : haveLength) = true;
        }
        // Both values must be there and describe bytes inside the source block; otherwise the
        // directory is written without its thumbnail.
        if (haveOffset && haveLength && length > 0 && FitsIn(offset, length, o.src->n)) {
            seen.insert(513), seen.insert(514);
            OutEntry thumbnail{513, 4, 1, {0, 0, 0, 0}};
            thumbnail.pointed.assign(o.src->p + offset, o.src->p + offset + length);
            entries.push_back(std::move(thumbnail));
            const uint32_t n = static_cast<uint32_t>(length);
            // Low byte first like any other entry's bytes; ToBigEndian turns them round later when
            // the block needs it.
            entries.push_back({514, 4, 1, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}});
        }
    }
    for (const MetaItem* v : g.values) {
        const int type = TiffTypeOfKit(v->type);
        uint64_t bytes = 0;
        // The data must hold at least what type and count promise. Surplus bytes are cut off when
        // the entry is made.
        if (!type || v->count <= 0 || v->id < 0 || v->id > 0xFFFF ||
            !CheckedMul(uint64_t(v->count), uint64_t(TiffTypeSize(type)), &bytes) || v->data.size() < bytes)
            continue;
        // Offsets into a block that is not carried over would point at nothing.
        const bool offset = v->id == 273 || v->id == 279 || v->id == 513 || v->id == 514;
        // A pointer tag that arrives as a plain value holds an offset from the old block. The new
        // pointers come from the child groups instead.
        if (offset || IsPointer(static_cast<uint16_t>(v->id)) || !seen.insert(static_cast<uint16_t>(v->id)).second)
            continue;
        entries.push_back({static_cast<uint16_t>(v->id), static_cast<uint16_t>(type), static_cast<uint32_t>(v->count),
                           std::vector<uint8_t>(v->data.begin(), v->data.begin() + bytes)});
        // Only an unchanged note keeps its place. An edited one is written like any other long
        // value.
        entries.back().makerNote = v->id == kGroupMakerNote && o.src && o.src->makerNoteAt &&
                                   entries.back().bytes == o.src->note;
    }
    for (const ItemGroup& c : g.children) {
        if (depth < kMaxIfdDepth && IsPointer(static_cast<uint16_t>(c.id)) && seen.insert(static_cast<uint16_t>(c.id)).second)
            entries.push_back({static_cast<uint16_t>(c.id), 4, 1, {0, 0, 0, 0}, &c});
        if (c.id == kGroupMakerNote) {
            // A binary maker note travels as its tag's bytes.
            for (const MetaItem* v : c.values)
                if (v->id == 1000 && !v->data.empty() && seen.insert(kGroupMakerNote).second) {
                    entries.push_back({kGroupMakerNote, 7, static_cast<uint32_t>(v->data.size()), v->data});
                    entries.back().makerNote = o.src && o.src->makerNoteAt && v->data == o.src->note;
                }
        }
    }
    // TIFF wants a directory's entries in ascending tag order, and the groups above were gathered
    // in no such order.
    std::sort(entries.begin(), entries.end(), [](const OutEntry& a, const OutEntry& b) { return a.tag < b.tag; });
    // The directory itself must not land on the kept note either, so this comes before its
    // position is taken.
    SkipMakerNote(tiff, 2 + entries.size() * 12 + 4, o);
    const size_t at = tiff.size();
    // The zeros also serve as the next-directory field, which ends the chain unless the caller
    // fills it in.
    tiff.resize(at + 2 + entries.size() * 12 + 4, 0);
    Put16(tiff, at, static_cast<uint32_t>(entries.size()), o.big);
    // A position and not a pointer, because the vector may move as it grows. ExifSegment links
    // IFD1 through it.
    if (nextAt) *nextAt = at + 2 + entries.size() * 12;
    std::vector<std::pair<size_t, const ItemGroup*>> pointers;
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = at + 2 + i * 12;
        Put16(tiff, e, entries[i].tag, o.big);
        Put16(tiff, e + 2, entries[i].type, o.big);
        Put32(tiff, e + 4, entries[i].count, o.big);
        if (o.big) ToBigEndian(entries[i].bytes, entries[i].type);
        if (entries[i].child) {
            pointers.push_back({e + 8, entries[i].child});
        } else if (entries[i].makerNote) {
            // Where it was in the file's block, the bytes put there unless they are there already.
            const size_t mn = o.src->makerNoteAt, bytes = entries[i].bytes.size();
            // The note may lie beyond what has been written so far, in which case the gap is
            // filled with zeros that later data may use.
            if (tiff.size() < mn + bytes) tiff.resize(mn + bytes, 0);
            // When the block is the original file, as in AppendIfd, the bytes are already there
            // and nothing is touched.
            if (std::memcmp(tiff.data() + mn, entries[i].bytes.data(), bytes) != 0)
                std::memcpy(tiff.data() + mn, entries[i].bytes.data(), bytes);
            Put32(tiff, e + 8, static_cast<uint32_t>(mn), o.big);
        } else if (!entries[i].pointed.empty()) {
            if (tiff.size() & 1) tiff.push_back(0);
            SkipMakerNote(tiff, entries[i].pointed.size(), o);
            Put32(tiff, e + 8, static_cast<uint32_t>(tiff.size()), o.big);
            tiff.insert(tiff.end(), entries[i].pointed.begin(), entries[i].pointed.end());
        } else if (entries[i].bytes.size() <= 4) {
            // Short values start at the front of the field and leave zeros behind them, in both
            // byte orders: a big-endian short 5 gives 00 05 00 00.
            std::memcpy(tiff.data() + e + 8, entries[i].bytes.data(), entries[i].bytes.size());
        } else {
            if (tiff.size() & 1) tiff.push_back(0);
            SkipMakerNote(tiff, entries[i].bytes.size(), o);
            Put32(tiff, e + 8, static_cast<uint32_t>(tiff.size()), o.big);
            tiff.insert(tiff.end(), entries[i].bytes.begin(), entries[i].bytes.end());
        }
        if (tiff.size() > o.limit) return 0;
    }
    for (const auto& [slot, child] : pointers) {
        if (tiff.size() & 1) tiff.push_back(0);
        // No next slot is asked for, as a sub-directory does not chain to another.
        const uint32_t offset = WriteIfd(*child, tiff, nullptr, depth + 1, o);
        if (!offset) return 0;
        Put32(tiff, slot, offset, o.big);
    }
    return static_cast<uint32_t>(at);
}

// An empty payload with true means there is no IFD0 and so nothing to write. False means the block
// does not fit into one segment.
bool ExifSegment(const ItemGroup& app1, std::vector<uint8_t>& payload, const SourceTiff& src) {
    const ItemGroup* ifd0 = nullptr;
    const ItemGroup* ifd1 = nullptr;
    for (const ItemGroup& c : app1.children) {
        if (c.id == kGroupIfd0 && !ifd0) ifd0 = &c;
        if (c.id == kGroupIfd1 && !ifd1) ifd1 = &c;
    }
    if (!ifd0) return true;
    // In the file's own byte order: a maker note may take the order of the block around it.
    IfdOut o;
    o.big = src.p && src.big;
    o.src = src.p ? &src : nullptr;
    std::vector<uint8_t> tiff = o.big ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}
                                      : std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0};
    // Where IFD0's next field lies. It stays zero unless an IFD1 is written below.
    size_t next = 0;
    if (!WriteIfd(*ifd0, tiff, &next, 0, o)) return false;
    if (ifd1) {
        if (tiff.size() & 1) tiff.push_back(0);
        size_t unused = 0;
        const uint32_t at = WriteIfd(*ifd1, tiff, &unused, 0, o);
        if (!at) return false;
        Put32(tiff, next, at, o.big);
    }
    // The identifier is added only now, so that offsets in the block count from the TIFF header.
    payload.assign(kExifId, kExifId + 6);
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    // WriteIfd limits the TIFF block alone; the six identifier bytes can still push the payload
    // over.
    return payload.size() <= kMaxSegmentPayload;
}

// The IIM datasets of an IPTC group; false when one is too long for its length field.
bool IimOf(const ItemGroup& iptc, std::vector<uint8_t>& iim) {
    for (const ItemGroup& record : iptc.children) {
        // A record number is one byte in the stream, so groups outside 1 to 255 cannot be written
        // and are left out.
        if (record.id < 1 || record.id > 255) continue;
        for (const MetaItem* v : record.values) {
            if (v->id < 0 || v->id > 255) continue;
            std::vector<uint8_t> bytes = v->data;
            if (v->id == 0 && v->type == kTypeShort && bytes.size() >= 2) bytes = {bytes[1], bytes[0]};  // big-endian in IIM
            if (bytes.size() > 0x7FFF) return false;
            iim.insert(iim.end(), {0x1C, static_cast<uint8_t>(record.id), static_cast<uint8_t>(v->id),
                                   static_cast<uint8_t>(bytes.size() >> 8), static_cast<uint8_t>(bytes.size())});
            iim.insert(iim.end(), bytes.begin(), bytes.end());
        }
    }
    return true;
}

// The group `path` leads to from `root` (ids outermost first, -1 for any), or null.
const ItemGroup* FindPath(const ItemGroup& root, const std::vector<int>& path) {
    // An empty path answers the root. Each step takes the first group that matches and does not go
    // back, so a later sibling is not tried when the first lacks the rest of the path.
    const ItemGroup* g = &root;
    for (int id : path) {
        const ItemGroup* next = nullptr;
        for (const ItemGroup& c : g->children)
            if (id < 0 || c.id == id) {
                next = &c;
                break;
            }
        if (!next) return nullptr;
        g = next;
    }
    return g;
}

// Builds a segment with just the IPTC resource. With no IPTC group it answers true and leaves the
// payload empty, so the caller adds no segment.
bool PhotoshopSegment(const ItemGroup& app13, std::vector<uint8_t>& payload) {
    const ItemGroup* iptc = Find(app13, kGroupIptc);
    if (!iptc) return true;
    std::vector<uint8_t> iim;
    if (!IimOf(*iptc, iim)) return false;
    payload.assign(kPhotoshopId, kPhotoshopId + 14);
    const uint32_t n = static_cast<uint32_t>(iim.size());
    // Signature, resource id 0x0404, an empty name in two bytes and the length in four, the form
    // ForEachResource reads back.
    payload.insert(payload.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, static_cast<uint8_t>(n >> 24),
                                   static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    payload.insert(payload.end(), iim.begin(), iim.end());
    // The pad byte is not counted in the length.
    if (n & 1) payload.push_back(0);
    return payload.size() <= kMaxSegmentPayload;
}

}  // namespace

// Answers whether the group exists; `values` may be null when only that matters. The tree is gone
// on return, but the pointers handed out lead into `items` and hold as long as it does.
bool FindGroupValues(const std::vector<MetaItem>& items, const std::vector<int>& path,
                     std::vector<const MetaItem*>* values) {
    const ItemGroup tree = BuildTree(items);
    const ItemGroup* g = FindPath(tree, path);
    if (g && values) *values = g->values;
    return g != nullptr;
}

// Appends the group at `path` as a directory to a whole TIFF file and answers its offset, or 0
// when the path leads nowhere or the file would pass 32-bit offsets. Linking the new directory
// into the file is left to the caller.
uint32_t AppendIfd(const std::vector<MetaItem>& items, const std::vector<int>& path, bool bigEndian,
                   std::vector<uint8_t>& file) {
    const ItemGroup tree = BuildTree(items);
    const ItemGroup* g = FindPath(tree, path);
    if (!g) return 0;
    // The file's maker note stays where it is: the appended directory points at it.
    SourceTiff src;
    src.p = file.data(), src.n = file.size(), src.big = bigEndian;
    if (src.n >= 8) FindMakerNote(src, bigEndian ? Be32(file.data() + 4) : Le32(file.data() + 4));
    src.p = nullptr;  // the file grows below: only the note's copy is read
    // Taken before the pad byte, so that a failure returns the file to its exact old length.
    const size_t start = file.size();
    if (file.size() & 1) file.push_back(0);
    const uint32_t at = WriteIfd(*g, file, nullptr, 0, IfdOut{bigEndian, UINT32_MAX, src.makerNoteAt ? &src : nullptr});
    if (!at) file.resize(start);
    return at;
}

// A missing group is not a failure: the answer is true, `found` is false and `iim` is empty. False
// means a dataset was too long.
bool IimFromItems(const std::vector<MetaItem>& items, const std::vector<int>& path, std::vector<uint8_t>& iim,
                  bool* found) {
    const ItemGroup tree = BuildTree(items);
    const ItemGroup* g = FindPath(tree, path);
    *found = g != nullptr;
    iim.clear();
    return !g || IimOf(*g, iim);
}

// Rebuilds the Exif, Photoshop and comment segments, in that order. `source` may be null, and then
// no maker note place or thumbnail is carried over. On false, `out` may already hold the segments
// finished before the failure.
bool SegmentsFromItems(const std::vector<MetaItem>& items, std::vector<JpegOutSegment>& out, const JpegWalk* source) {
    const ItemGroup tree = BuildTree(items);
    if (const ItemGroup* app1 = Find(tree, kSegmentApp1)) {
        JpegOutSegment s{0xE1, {}};
        if (!ExifSegment(*app1, s.payload, SourceOfWalk(source))) return false;
        if (!s.payload.empty()) out.push_back(std::move(s));
    }
    if (const ItemGroup* app13 = Find(tree, kSegmentApp13)) {
        JpegOutSegment s{0xED, {}};
        if (!PhotoshopSegment(*app13, s.payload)) return false;
        if (!s.payload.empty()) out.push_back(std::move(s));
    }
    if (const ItemGroup* com = Find(tree, kSegmentCom)) {
        for (const MetaItem* v : com->values)
            if (v->id == kSegmentCom && !v->data.empty()) {
                if (v->data.size() > kMaxSegmentPayload) return false;
                out.push_back({0xFE, v->data});
                // Only the first comment value with data is written.
                break;
            }
    }
    return true;
}

// Run this after SegmentsFromItems: it adds the file's remaining resources to the APP13 segment
// built there, or makes one. It answers false when the result is too long for a segment, with
// `segments` already changed.
bool KeepOtherImageResources(const JpegWalk& walk, std::vector<JpegOutSegment>& segments) {
    // The IPTC resource comes from the items; its digest would no longer match it.
    constexpr int kIptcDigest = 1061;
    std::vector<uint8_t> kept;
    for (const JpegSegment& s : walk.segments) {
        if (!IsPhotoshop(s)) continue;
        ForEachResource(s, [&](const Resource& r) {
            if (r.id != kGroupResourceIptc && r.id != kIptcDigest) {
                // The pad byte goes along with odd data, unless the segment ends without it.
                const size_t end = std::min(r.dataAt + r.length + (r.length & 1), s.size);
                kept.insert(kept.end(), s.data + r.start, s.data + end);
            }
            return true;
        });
    }
    if (kept.empty()) return true;
    auto app13 = std::find_if(segments.begin(), segments.end(), [](const JpegOutSegment& o) { return o.marker == 0xED; });
    if (app13 == segments.end()) {
        // After the Exif segment, where the items would have put it.
        auto at = std::find_if(segments.begin(), segments.end(), [](const JpegOutSegment& o) { return o.marker != 0xE1; });
        app13 = segments.insert(at, JpegOutSegment{0xED, std::vector<uint8_t>(kPhotoshopId, kPhotoshopId + 14)});
    }
    app13->payload.insert(app13->payload.end(), kept.begin(), kept.end());
    return app13->payload.size() <= kMaxSegmentPayload;
}

// Copies the file and swaps its metadata segments for `segments`. `walk` must come from this same
// `data`, as positions are worked out from its pointers, and must have reached the scan. Old Exif,
// Photoshop and comment segments go even when nothing replaces them; others, such as a colour
// profile, stay.
std::vector<uint8_t> ReplaceMetadataSegments(const uint8_t* data, const JpegWalk& walk,
                                             const std::vector<JpegOutSegment>& segments, size_t size) {
    std::vector<uint8_t> out(data, data + 2);
    // Writes the marker, the length and the payload. A payload over 65533 bytes would wrap the
    // length field, so the builders above refuse it beforehand.
    auto append = [&](int marker, const uint8_t* p, size_t n) {
        out.insert(out.end(), {0xFF, static_cast<uint8_t>(marker), static_cast<uint8_t>((n + 2) >> 8),
                               static_cast<uint8_t>(n + 2)});
        out.insert(out.end(), p, p + n);
    };
    bool inserted = false;
    auto insertNew = [&] {
        for (const JpegOutSegment& s : segments) append(s.marker, s.payload.data(), s.payload.size());
        inserted = true;
    };
    // Tables and frame header between the segments the walk kept are copied as they are.
    size_t copied = 2;
    for (const JpegSegment& s : walk.segments) {
        // The payload is preceded by two marker bytes and two length bytes.
        const size_t start = static_cast<size_t>(s.data - data) - 4;
        const size_t end = static_cast<size_t>(s.data - data) + s.size;
        const int m = s.marker & 0xFF;
        const bool jfif = m == 0xE0;
        // The new segments go in front of the first segment that is not an APP0, since JFIF wants
        // its own segment right after the start of the image.
        if (!jfif && !inserted) {
            out.insert(out.end(), data + copied, data + start);
            // Moved up so that the copy below does not write the same gap twice.
            copied = start;
            insertNew();
        }
        out.insert(out.end(), data + copied, data + start);
        const bool replaced =
            (m == 0xE1 && s.size >= 6 && std::memcmp(s.data, kExifId, 6) == 0) || IsPhotoshop(s) || m == 0xFE;
        if (!replaced) out.insert(out.end(), data + start, data + end);
        copied = end;
    }
    // The file had nothing but APP0 segments or none, so the new ones go right before the scan,
    // after the tables and the frame header.
    if (!inserted) {
        out.insert(out.end(), data + copied, data + walk.scanOffset);
        copied = walk.scanOffset;
        insertNew();
    }
    out.insert(out.end(), data + copied, data + size);
    return out;
}

void IccSegments(const std::vector<uint8_t>& profile, std::vector<JpegOutSegment>& out) {
    // Rounded up: 100000 bytes make two chunks, 65519 and 34481. An empty profile makes none.
    const size_t chunks = (profile.size() + kIccChunk - 1) / kIccChunk;
    for (size_t i = 0; i < chunks; ++i) {
        JpegOutSegment s{0xE2, {}};
        s.payload.assign(kIccId, kIccId + 12);
        // Numbered from 1 with the same total in each chunk, which JpegIccProfile insists on when
        // it reads them.
        s.payload.push_back(static_cast<uint8_t>(i + 1));
        s.payload.push_back(static_cast<uint8_t>(chunks));
        const size_t from = i * kIccChunk, to = std::min(profile.size(), from + kIccChunk);
        s.payload.insert(s.payload.end(), profile.begin() + from, profile.begin() + to);
        out.push_back(std::move(s));
    }
}

// Items of one directory of a TIFF file: first its plain values through WalkIfd, then a second
// pass that opens the IPTC and Photoshop blocks it holds. An offset beyond 32 bits, or a header
// without the number 42, adds nothing.
void TiffDirectoryItems(const uint8_t* data, size_t size, uint64_t ifdOffset, std::vector<MetaItem>& items) {
    if (!data || size < 8 || ifdOffset > UINT32_MAX) return;
    TiffIn t{data, size, data[0] == 'I', 4 * uint64_t(size), {}};
    if (t.U16(2) != 42) return;
    const auto offset = static_cast<uint32_t>(ifdOffset);
    WalkIfd(t, offset, kGroupIfd0, 0, items);
    // WalkIfd makes this test for itself only, so it is repeated before the second pass reads the
    // count.
    if (!FitsIn(offset, 2, size)) return;
    const uint32_t count = std::min<uint32_t>({t.U16(offset), static_cast<uint32_t>((size - offset - 2) / 12), kMaxIfdEntries});
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = offset + 2 + size_t(i) * 12;
        const uint16_t tag = t.U16(e);
        if (tag != 33723 && tag != kGroupPhotoshopResources) continue;
        const int unit = TiffTypeSize(t.U16(e + 2));
        uint64_t total = 0;
        if (!unit || !CheckedMul(t.U32(e + 4), uint64_t(unit), &total) || total == 0) continue;
        // The same rule as in WalkIfd: up to four bytes are inline, more are at the offset.
        const uint64_t at = total <= 4 ? e + 8 : t.U32(e + 8);
        if (!FitsIn(at, total, size)) continue;
        const uint8_t* block = data + at;
        if (tag == 33723) {
            IptcItems(block, static_cast<size_t>(total), items);
            continue;
        }
        items.push_back(MetaGroup("PhotoshopResources", kGroupPhotoshopResources, kItemGroupStart));
        // The tag's data is dressed up as a segment so the same walker can read it. Its resources
        // start at 0, because this block has no "Photoshop 3.0" identifier in front.
        ForEachResource(JpegSegment{0, block, static_cast<size_t>(total)}, [&](const Resource& r) {
            if (r.id == kGroupResourceIptc) {
                items.push_back(MetaGroup("PhotoshopImageResource", kGroupResourceIptc, kItemGroupStart));
                IptcItems(block + r.dataAt, r.length, items);
                items.push_back(MetaGroup("PhotoshopImageResource", kGroupResourceIptc, kItemGroupEnd));
            }
            return true;
        }, 0);
        items.push_back(MetaGroup("PhotoshopResources", kGroupPhotoshopResources, kItemGroupEnd));
    }
}

}  // namespace kit
