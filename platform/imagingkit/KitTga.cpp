// The kit's own TGA code: colour-mapped, true-colour and grey images,
// uncompressed and run-length coded, both origins. Saves write the footer and
// the extension area with the author, comment, time stamp and software
// fields of the filter controls. Every size is checked against the file.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/imagingkit/KitBytes.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

// Reads and writes TGA images held whole in memory, behind the kit's Backend interface. Info and
// Load start from ParseHeader, which turns the first 18 bytes into a checked Header. Load then
// gives the sink a description of the image, followed by its rows from the top down, each pixel
// converted by Colour, by a map lookup or as a plain sample. Save appends header, id, map, pixels,
// extension area and footer to one vector in that order, because the footer refers back to an
// offset noted on the way. The backend keeps no state between calls; failures go through Raise and
// a false result, while damage that can be skipped only warns.
constexpr const char* kModule = "KitTga";
// Save compares this with the sub-type of the format code; any other sub-type is written
// uncompressed.
constexpr int kSubTypeRle = 7;
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // with its terminator, 18 bytes


// The fields are widened to int, so sums such as mapFirst + mapLength cannot overflow. For type
// 10, Rle() is true and Base() gives 10 & 7 = 2, run-length true colour.
struct Header {
    int idLength, mapType, type, mapFirst, mapLength, mapBits, width, height, bits, descriptor;
    bool Rle() const { return type >= 9; }
    int Base() const { return type & 7; }  // 1 mapped, 2 true colour, 3 grey
};

// Refuses each combination the decoder has no path for. On success the dimensions are positive, a
// pixel takes one or two bytes for mapped and grey images and two to four for true colour, and a
// mapped image has a map. Whether map and pixels fit in the data is left to the caller.
bool ParseHeader(const uint8_t* d, size_t n, Header& h) {
    if (n < 18) return false;
    // Bytes 8 to 11, the image origin, are passed over; the corner that rows start from is read
    // from the descriptor in byte 17.
    h = {d[0], d[1], d[2], Le16(d + 3), Le16(d + 5), d[7], Le16(d + 12), Le16(d + 14), d[16], d[17]};
    const int base = h.Base();
    if (h.mapType > 1 || (h.type != 1 && h.type != 2 && h.type != 3 && h.type != 9 && h.type != 10 && h.type != 11))
        return false;
    if (base == 1 && (h.mapType != 1 || (h.bits != 8 && h.bits != 16))) return false;
    if (base == 2 && h.bits != 15 && h.bits != 16 && h.bits != 24 && h.bits != 32) return false;
    if (base == 3 && h.bits != 8 && h.bits != 16) return false;
    if (h.mapType == 1 && h.mapBits != 15 && h.mapBits != 16 && h.mapBits != 24 && h.mapBits != 32) return false;
    return h.width > 0 && h.height > 0;
}

// One stored pixel (1 to 4 bytes, little-endian) as RGBA.
void Colour(const uint8_t* p, int bits, uint8_t rgba[4]) {
    // Five bits a channel with red highest; bit 15 is ignored and alpha is set opaque. Scaling by
    // 255 / 31 reaches both ends of the range: 31 becomes 255, 16 becomes 131 and 0 stays 0.
    if (bits == 15 || bits == 16) {
        const int v = p[0] | p[1] << 8;
        rgba[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
        rgba[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
        rgba[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
        rgba[3] = 255;
    } else {
        rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0];
        rgba[3] = bits == 32 ? p[3] : 255;
    }
}

class TgaBackend : public Backend {
public:
    const char* Name() const override { return "tga"; }
    bool Serves(int format) const override { return format == kFormatTga; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int format) const override { return Serves(format); }

    // TGA has no signature at its start: a 2.0 footer, else a header that holds together.
    int Detect(const uint8_t* data, size_t size) const override {
        // The footer takes 26 bytes and ends in the 18 of the signature. A match is accepted
        // without parsing the header, so Load can still refuse a file that was detected here.
        if (size >= 26 && std::memcmp(data + size - 18, kSignature, 18) == 0) return kFormatTga;
        Header h;
        if (!ParseHeader(data, size, h)) return 0;
        // The colour-map fields of an image without a map are zero in real files.
        if (h.mapType == 0 && (h.mapLength != 0 || h.mapBits != 0)) return 0;
        return (h.descriptor & 0xC0) == 0 ? kFormatTga : 0;
    }

    // Works from the header alone, so pixel data that is cut off goes unnoticed here. True colour
    // of 15 or 16 bits is reported as 24, since Colour widens each channel to eight bits.
    bool Info(const uint8_t* data, size_t size, FileInfo* info) override {
        Header h;
        // The comma expression raises the error and then yields false; failures in both directions
        // use this form.
        if (!ParseHeader(data, size, h)) return Raise(kErrCorruptData, kModule, __LINE__), false;
        info->format = kFormatTga;
        info->compression = h.Rle() ? 1 : 0;
        info->width = h.width;
        info->height = h.height;
        info->colorSpace = h.Base() == 1 ? kColorIndexed : h.Base() == 3 ? kColorGrey : kColorRgb;
        info->bitsPerPixel = h.Base() == 2 ? (h.bits == 32 ? 32 : 24) : 8;
        info->pages = 1;
        return true;
    }

    bool Load(const LoadRequest& request, RowSink& sink) override {
        if (request.page != 1) return Raise(kErrNoSuchPage, kModule, __LINE__), false;
        const uint8_t* d = request.data;
        const size_t n = request.size;
        Header h;
        if (!ParseHeader(d, n, h)) return Raise(kErrCorruptData, kModule, __LINE__), false;
        const int base = h.Base();
        const int pixelBytes = (h.bits + 7) / 8;
        const int mapBytes = (h.mapBits + 7) / 8;
        size_t at = 18 + size_t(h.idLength);
        const size_t mapSize = h.mapType ? size_t(h.mapLength) * mapBytes : 0;
        if (!FitsIn(at, mapSize, n)) return Raise(kErrCorruptData, kModule, __LINE__), false;
        const uint8_t* map = d + at;
        at += mapSize;
        // 8-bit grey keeps its sample; 16-bit grey is grey and alpha.
        const bool alpha = (base == 2 && h.bits == 32) || (base == 3 && h.bits == 16) || (base == 1 && h.mapBits == 32);
        // A map with 32-bit entries carries alpha, which the palette filled below leaves at zero.
        // Such an image is therefore expanded to RGB plus one extra channel, while other mapped
        // images keep their indices.
        const int space = base == 1 ? (alpha ? kColorRgb : kColorIndexed) : base == 3 ? kColorGrey : kColorRgb;
        const int extra = alpha ? 1 : 0;
        if (!IsImageSizeAllowed(h.width, h.height, 32)) return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        // A run packet of 1 + pixelBytes bytes stands for at most 128 pixels.
        uint64_t pixels = uint64_t(h.width) * h.height, need = 0;
        // Refuses dimensions the remaining bytes cannot back. With 24-bit pixels a run packet
        // takes 4 bytes, so 40 bytes left allow at most (40 / 4 + 1) * 128 = 1408 pixels.
        // Uncompressed pixels must be present in full, which is why only run-length data can end
        // early later on.
        if (h.Rle() ? pixels > (uint64_t(n - at) / (1 + pixelBytes) + 1) * 128
                    : !CheckedMul(pixels, pixelBytes, &need) || need > n - at)
            return Raise(kErrCorruptData, kModule, __LINE__), false;
        Image desc;
        int error = 0;
        if (!desc.Create(h.width, 1, space, 8, extra, &error)) return Raise(error, kModule, __LINE__), false;
        // desc is created one row high and then given the real height: it describes the image to
        // the sink, while the pixels go to the sink's own rows or to the row buffer.
        desc.height = h.height;
        if (space == kColorIndexed) {
            desc.palette.assign(256, RGBQUAD{0, 0, 0, 0});
            for (int i = 0; i < h.mapLength; ++i) {
                // The stored map may start above zero: with mapFirst 16 the first stored colour
                // becomes palette entry 16. Entries past 255 are dropped, and those the file does
                // not define stay black.
                const int index = h.mapFirst + i;
                if (index > 255) break;
                uint8_t c[4];
                Colour(map + size_t(i) * mapBytes, h.mapBits, c);
                desc.palette[index] = {c[2], c[1], c[0], 0};
            }
        }
        MetaItems(d, n, h, desc.items);
        for (const MetaItem& item : desc.items) ReportItem(kFormatTga, item, nullptr);

        // Rows go out top first, straight into the image: a bottom-up file's
        // rows are found from its end. Run-length data is walked once for where
        // each row starts (a packet may run on into the next row); nothing of
        // the image is decoded twice or held twice.
        const int channels = desc.Channels();
        // Set by put for an index outside the map, and turned into a single warning after the last
        // row instead of one per pixel.
        bool bad = false;
        auto put = [&](const uint8_t* p, uint8_t* o) {
            if (base == 3) {
                o[0] = p[0];
                if (alpha) o[1] = p[1];
            } else if (base == 1) {
                const int index = h.bits == 16 ? Le16(p) : p[0];
                if (space == kColorIndexed) {
                    if (index < h.mapFirst || index >= h.mapFirst + h.mapLength || index > 255) bad = true;
                    o[0] = static_cast<uint8_t>(std::min(index, 255));
                } else {
                    // Starts as transparent black, which is what a pixel gets when its index lies
                    // outside the map. All four bytes are copied because this branch is reached
                    // only with alpha, so the image has four channels.
                    uint8_t c[4] = {0, 0, 0, 0};
                    if (index >= h.mapFirst && index < h.mapFirst + h.mapLength)
                        Colour(map + size_t(index - h.mapFirst) * mapBytes, h.mapBits, c);
                    else
                        bad = true;
                    std::memcpy(o, c, 4);
                }
            } else {
                uint8_t c[4];
                Colour(p, h.bits, c);
                std::memcpy(o, c, channels);
            }
        };
        // Where file row r starts: its packet and the pixels of that packet already in rows before.
        struct RowStart {
            size_t at = 0;
            int skip = 0;
        };
        std::vector<RowStart> starts;
        uint64_t decodable = pixels;
        if (h.Rle()) {
            try {
                starts.resize(static_cast<size_t>(h.height));
            } catch (const std::bad_alloc&) {
                return Raise(kErrOutOfMemory, kModule, __LINE__), false;
            }
            uint64_t done = 0;
            size_t walk = at;
            while (done < pixels && walk < n) {
                // A row start refers to the packet's head byte, so its position is kept. With
                // width 100 and 250 pixels done, a packet of 128 covers pixels 250 to 377: row 3
                // gets this position and a skip of 50.
                const size_t packetAt = walk;
                const int packet = d[walk++];
                const int count = (packet & 127) + 1;
                const size_t bytes = packet & 128 ? pixelBytes : size_t(count) * pixelBytes;
                // The pixels of the packet that the data really holds. A literal packet of 10
                // three-byte pixels with 20 bytes left counts as 6, and a run whose one pixel is
                // cut off counts as 0. Either case ends the walk.
                const int whole = walk + bytes <= n ? count : static_cast<int>((n - walk) / pixelBytes);
                // Each row that starts within this packet.
                for (uint64_t first = (done + h.width - 1) / h.width * h.width; first < done + uint64_t(whole) && first < pixels;
                     first += h.width)
                    starts[static_cast<size_t>(first / h.width)] = {packetAt, static_cast<int>(first - done)};
                done += static_cast<uint64_t>(whole);
                if (whole < count) break;
                walk += bytes;
            }
            // The last packet may run past the image, so the count is capped. Rows use decodable
            // to tell how many of their pixels exist.
            decodable = std::min(done, pixels);
        }
        if (decodable < pixels) Warn(kWarnDataEndsEarly, kModule, __LINE__);
        if (!sink.Begin(desc)) {
            if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
            return false;
        }
        const bool bottomUp = !(h.descriptor & 0x20), rightToLeft = (h.descriptor & 0x10) != 0;
        std::vector<uint8_t> row(size_t(h.width) * channels);
        for (int y = 0; y < h.height; ++y) {
            const int r = bottomUp ? h.height - 1 - y : y;
            // 8-bit RGB blue first where the sink takes it: into the DIB it is handed out as.
            uint8_t* bgr = desc.colorSpace == kColorRgb && channels == 3 ? sink.BlueFirstTarget(y) : nullptr;
            uint8_t* target = bgr ? bgr : sink.Target(y);
            uint8_t* out = target ? target : row.data();
            const uint64_t rowFirst = uint64_t(r) * h.width;
            // With width 100 and 250 decodable pixels, file row 2 has 50 pixels and row 3 has
            // none. Because r is the file row, a bottom-up image that ends early is blank at its
            // top.
            const int have = rowFirst >= decodable ? 0 : static_cast<int>(std::min<uint64_t>(h.width, decodable - rowFirst));
            // Pixel x of the file row lands at column x, or mirrored.
            auto column = [&](int x) { return out + size_t(rightToLeft ? h.width - 1 - x : x) * channels; };
            if (!h.Rle()) {
                for (int x = 0; x < have; ++x) put(d + at + static_cast<size_t>(rowFirst + x) * pixelBytes, column(x));
            } else if (have > 0) {
                size_t walk = starts[static_cast<size_t>(r)].at;
                // Pixels of the first packet that belong to earlier rows. A run only shortens its
                // repeat count by them, whereas a literal packet must also step over their bytes.
                // After that packet the skip is cleared, as later ones start inside this row.
                int skip = starts[static_cast<size_t>(r)].skip;
                int x = 0;
                while (x < have && walk < n) {
                    const int packet = d[walk++];
                    const int count = (packet & 127) + 1;
                    if (packet & 128) {
                        for (int i = skip; i < count && x < have; ++i) put(d + walk, column(x++));
                        walk += pixelBytes;
                    } else {
                        walk += size_t(skip) * pixelBytes;
                        for (int i = skip; i < count && x < have; ++i, walk += pixelBytes) put(d + walk, column(x++));
                        walk += 0;
                    }
                    skip = 0;
                }
            }
            // What the file does not hold is blank.
            for (int x = have; x < h.width; ++x) std::memset(column(x), 0, channels);
            // put writes red first, so a blue-first target is swapped here, once the whole row,
            // blanks included, is in place.
            if (bgr)
                for (int x = 0; x < h.width; ++x) std::swap(out[3 * x], out[3 * x + 2]);
            if (!sink.Row(y, out, row.size())) {
                // A sink that stops without raising an error of its own is reported as a user
                // abort; an error already raised is kept.
                if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
                return false;
            }
        }
        if (bad) Warn(kWarnDataCorrupt, kModule, __LINE__);
        return true;
    }

    bool Save(const Image& image, int formatCode, std::vector<uint8_t>& out) override;

private:
    // The image id and the 2.0 extension area's texts and stamp, as items.
    static void MetaItems(const uint8_t* d, size_t n, const Header& h, std::vector<MetaItem>& items) {
        // Copies up to the first zero or max bytes, whichever comes first, then adds a terminator
        // of its own. The count includes it, so a field filled to its last byte still gives a
        // terminated text.
        auto text = [&](const char* name, int id, const uint8_t* p, size_t max) {
            const size_t len = strnlen(reinterpret_cast<const char*>(p), max);
            MetaItem item;
            item.name = name, item.id = id, item.type = kTypeAscii, item.count = static_cast<int>(len + 1);
            item.data.assign(p, p + len);
            item.data.push_back(0);
            items.push_back(std::move(item));
        };
        MetaItem start;
        start.name = "TGA", start.id = kFormatTga, start.kind = kItemGroupStart, start.flags = 1;
        items.push_back(start);
        if (h.idLength) text("IMAGE_ID", 1, d + 18, h.idLength);
        // 26 bytes of footer and 495 of extension area are the least a file with both can have.
        // The footer's first four bytes give the area's offset, zero meaning none, and the area
        // must end before the footer.
        if (n >= 26 + 495 && std::memcmp(d + n - 18, kSignature, 18) == 0) {
            const uint32_t ext = Le32(d + n - 26);
            if (ext && FitsIn(ext, 495, n - 26) && Le16(d + ext) >= 495) {
                // Offsets follow from the field sizes: 2 for the size word, 2 + 41 = 43 for the
                // comment, 43 + 324 = 367 for the stamp. Job name and job time (41 + 6 bytes) lie
                // between the stamp's end at 379 and the software id at 426.
                text("AUTHOR_NAME", 2, d + ext + 2, 41);
                text("AUTHOR_COMMENT", 3, d + ext + 43, 324);
                MetaItem stamp;
                stamp.name = "STAMP", stamp.id = 4, stamp.type = kTypeShort, stamp.count = 6;
                for (int i = 0; i < 6; ++i) {
                    const uint16_t v = Le16(d + ext + 367 + 2 * i);
                    stamp.data.push_back(uint8_t(v)), stamp.data.push_back(uint8_t(v >> 8));
                }
                items.push_back(std::move(stamp));
                text("SOFTWARE_ID", 5, d + ext + 426, 41);
            }
        }
        MetaItem end = start;
        end.kind = kItemGroupEnd;
        items.push_back(end);
    }
};

// A text filter control of the TGA id, at most `max` bytes, empty when unset.
std::string TextControl(const char* name, size_t max) {
    const auto& controls = GetState().controls;
    const auto it = controls.find({kFormatTga, name});
    if (it == controls.end()) return {};
    const auto& b = it->second.bytes;
    // Stops at the first zero byte, or at the end of the bytes when there is none, and then at
    // max.
    const size_t len = std::min(max, static_cast<size_t>(std::find(b.begin(), b.end(), uint8_t(0)) - b.begin()));
    return std::string(b.begin(), b.begin() + len);
}

bool TgaBackend::Save(const Image& im, int formatCode, std::vector<uint8_t>& out) {
    // Width and height are 16-bit fields in the header, which sets the limit.
    if (im.width > 65535 || im.height > 65535 || im.colorSpace == kColorCmyk)
        return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
    const bool rle = SubTypeOf(formatCode) == kSubTypeRle;
    const bool mapped = im.colorSpace == kColorIndexed;
    const bool grey = im.colorSpace == kColorGrey;
    const bool alpha = im.colorSpace == kColorRgb && im.extraChannels > 0;
    const bool to16 = im.colorSpace == kColorRgb && !alpha && ControlInt(kFormatTga, "CONV_TO_16", 0) != 0;
    const int bits = mapped || grey ? 8 : alpha ? 32 : to16 ? 16 : 24;
    const std::string id = TextControl("IMAGE_ID", 255);
    const int pixelBytes = bits / 8;
    try {
        out.clear();
        // The length fits one byte because TextControl was asked for 255 bytes at most.
        out.push_back(static_cast<uint8_t>(id.size()));
        out.push_back(mapped ? 1 : 0);
        // Adding 8 makes types 9, 10 and 11, the run-length forms ParseHeader accepts.
        out.push_back(static_cast<uint8_t>((mapped ? 1 : grey ? 3 : 2) + (rle ? 8 : 0)));
        PutLe16(out, 0);
        PutLe16(out, mapped ? 256 : 0);
        out.push_back(mapped ? 24 : 0);
        PutLe16(out, 0), PutLe16(out, 0);
        PutLe16(out, static_cast<unsigned>(im.width)), PutLe16(out, static_cast<unsigned>(im.height));
        out.push_back(static_cast<uint8_t>(bits));
        out.push_back(static_cast<uint8_t>(0x20 | (alpha ? 8 : to16 ? 1 : 0)));  // top-left origin
        out.insert(out.end(), id.begin(), id.end());
        if (mapped)
            for (int i = 0; i < 256; ++i) {
                const RGBQUAD q = size_t(i) < im.palette.size() ? im.palette[i] : RGBQUAD{0, 0, 0, 0};
                out.insert(out.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed});
            }
        std::vector<uint8_t> row(size_t(im.width) * pixelBytes);
        for (int y = 0; y < im.height; ++y) {
            for (int x = 0; x < im.width; ++x) {
                uint8_t* o = &row[size_t(x) * pixelBytes];
                auto sample = [&](int ch) { return Sample8(im, y, x, ch); };
                if (mapped || grey) {
                    o[0] = sample(0);
                } else if (to16) {
                    // Keeps the top five bits of each channel. Red 255, green 128, blue 0 gives 31
                    // << 10 | 16 << 5 = 0x7E00, stored as 00 7E.
                    const int v = (sample(0) >> 3) << 10 | (sample(1) >> 3) << 5 | sample(2) >> 3;
                    o[0] = static_cast<uint8_t>(v), o[1] = static_cast<uint8_t>(v >> 8);
                } else {
                    o[0] = sample(2), o[1] = sample(1), o[2] = sample(0);
                    if (alpha) o[3] = sample(3);
                }
            }
            if (!rle) {
                out.insert(out.end(), row.begin(), row.end());
                continue;
            }
            // Packets within the row: runs of equal pixels, else literal stretches.
            for (int x = 0; x < im.width;) {
                int run = 1;
                while (x + run < im.width && run < 128 &&
                       std::memcmp(&row[size_t(x) * pixelBytes], &row[size_t(x + run) * pixelBytes], pixelBytes) == 0)
                    ++run;
                if (run > 1) {
                    // The low seven bits hold the length less one, so a run of 5 is written as
                    // 0x84 and 128 is the longest.
                    out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
                    out.insert(out.end(), &row[size_t(x) * pixelBytes], &row[size_t(x) * pixelBytes] + pixelBytes);
                    x += run;
                    continue;
                }
                int lit = 1;
                // The literal stretch ends before two equal pixels, leaving them to start a run.
                // The pixels A B C C C become a literal packet of 2 (A, B) and then a run of 3.
                while (x + lit < im.width && lit < 128 &&
                       !(x + lit + 1 < im.width && std::memcmp(&row[size_t(x + lit) * pixelBytes],
                                                               &row[size_t(x + lit + 1) * pixelBytes], pixelBytes) == 0))
                    ++lit;
                out.push_back(static_cast<uint8_t>(lit - 1));
                out.insert(out.end(), &row[size_t(x) * pixelBytes], &row[size_t(x + lit) * pixelBytes]);
                x += lit;
            }
        }
        // The 2.0 extension area and footer.
        const size_t ext = out.size();
        // The size word states the whole area, so the pieces written below must add up to 495
        // bytes with this word included. MetaItems reads them back at fixed offsets, and changing
        // one length would shift all that follow.
        PutLe16(out, 495);
        auto field = [&](const std::string& text, size_t size) {
            // Cuts the text to leave room for at least one zero, then pads to the full size: three
            // letters in a field of 41 are followed by 38 zeros.
            const size_t len = std::min(text.size(), size - 1);
            out.insert(out.end(), text.begin(), text.begin() + len);
            out.insert(out.end(), size - len, 0);
        };
        field(TextControl("AUTHOR_NAME", 40), 41);
        field(TextControl("AUTHOR_COMMENT", 323), 324);
        for (const char* name : {"STAMP_MONTH", "STAMP_DAY", "STAMP_YEAR", "STAMP_HOUR", "STAMP_MINUTE", "STAMP_SECOND"})
            PutLe16(out, static_cast<unsigned>(ControlInt(kFormatTga, name, 0)) & 0xFFFF);
        field("", 41);                 // job name
        out.insert(out.end(), 6, 0);   // job time
        field(TextControl("SOFTWARE_ID", 40), 41);
        out.insert(out.end(), 3, 0);   // software version
        out.insert(out.end(), 4, 0);   // key colour
        out.insert(out.end(), 8, 0);   // aspect ratio and gamma
        out.insert(out.end(), 12, 0);  // colour-correction, stamp and scan-line offsets
        out.push_back(alpha ? 2 : 0);  // attributes: straight alpha
        // Low byte first, as MetaItems reads it with Le32 from 26 bytes before the end.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(ext >> (8 * i)));
        out.insert(out.end(), 4, 0);   // no developer area
        out.insert(out.end(), kSignature, kSignature + 18);
    } catch (const std::bad_alloc&) {
        return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Backend> MakeTgaBackend() { return std::make_unique<TgaBackend>(); }

}  // namespace kit
