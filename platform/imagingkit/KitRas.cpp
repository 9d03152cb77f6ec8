// The kit's own Sun raster code: 1, 8, 24 and 32 bits, standard, RGB-order
// and run-length coded files, with or without a colour map. Saves write
// standard uncompressed files. Every size is checked against the file.
#include <algorithm>
#include <cstring>

#include "platform/bytes/ByteOrder.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

// Reads and writes Sun raster images through one Backend class. Info and Load rely on ParseHeader
// to turn away depths, types and map sizes they do not handle. Load settles the sizes first, then
// fills the padded file row `raw` from the byte source `next`, converts it into the kit's `row`
// and passes that to the sink, Begin once and then the rows in order. The read position and run
// state carry on from row to row, so rows can only be decoded from the top down. Save builds
// header, map and rows in `out`, using the same bit sense and colour order that Load undoes.
constexpr const char* kModule = "KitRas";
constexpr uint32_t kMagic = 0x59A66A95;
enum { kTypeOld = 0, kTypeStandard = 1, kTypeRle = 2, kTypeRgb = 3 };


// ParseHeader fills this by position from the words after the magic, so the order of the fields
// must match the file's.
struct Header {
    uint32_t width, height, depth, length, type, mapType, mapLength;
};

bool ParseHeader(const uint8_t* d, size_t n, Header& h) {
    // The size test comes first because the loads below reach up to byte 32.
    if (n < 32 || LoadBE32(d) != kMagic) return false;
    h = {LoadBE32(d + 4), LoadBE32(d + 8), LoadBE32(d + 12), LoadBE32(d + 16), LoadBE32(d + 20), LoadBE32(d + 24), LoadBE32(d + 28)};
    if (h.depth != 1 && h.depth != 8 && h.depth != 24 && h.depth != 32) return false;
    // Without a map its length must be 0, which lets Load add mapLength to the data offset in
    // every case.
    if (h.type > kTypeRgb || h.mapType > 1 || (h.mapType == 0 && h.mapLength != 0)) return false;
    // The map is three planes of equal length with at most 256 entries each.
    if (h.mapType == 1 && (h.mapLength % 3 != 0 || h.mapLength > 3 * 256)) return false;
    // Info and Load cast both sizes to int without a further test.
    return h.width >= 1 && h.height >= 1 && h.width <= uint32_t(INT32_MAX) && h.height <= uint32_t(INT32_MAX);
}

class RasBackend : public Backend {
public:
    const char* Name() const override { return "ras"; }
    bool Serves(int format) const override { return format == kFormatRas; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int format) const override { return Serves(format); }
    int Detect(const uint8_t* data, size_t size) const override {
        return size >= 4 && LoadBE32(data) == kMagic ? kFormatRas : 0;
    }

    bool Info(const uint8_t* data, size_t size, FileInfo* info) override {
        Header h;
        if (!ParseHeader(data, size, h)) return Raise(kErrCorruptData, kModule, __LINE__), false;
        info->format = kFormatRas;
        info->compression = h.type == kTypeRle ? 1 : 0;
        info->width = static_cast<int>(h.width);
        info->height = static_cast<int>(h.height);
        info->colorSpace = h.depth >= 24 ? kColorRgb : h.mapType ? kColorIndexed : kColorGrey;
        // One byte of each 32-bit pixel is padding, which Load drops.
        info->bitsPerPixel = static_cast<int>(h.depth == 32 ? 24 : h.depth);
        info->pages = 1;
        return true;
    }

    bool Load(const LoadRequest& request, RowSink& sink) override {
        if (request.page != 1) return Raise(kErrNoSuchPage, kModule, __LINE__), false;
        const uint8_t* d = request.data;
        const size_t n = request.size;
        Header h;
        if (!ParseHeader(d, n, h)) return Raise(kErrCorruptData, kModule, __LINE__), false;
        const int space = h.depth >= 24 ? kColorRgb : h.mapType ? kColorIndexed : kColorGrey;
        const int depth = h.depth == 1 ? 1 : 8;
        // A 1-bit pixel can pick only entry 0 or 1.
        if (space == kColorIndexed && h.depth == 1 && h.mapLength / 3 > 2)
            return Raise(kErrCorruptData, kModule, __LINE__), false;
        if (!IsImageSizeAllowed(h.width, h.height, h.depth)) return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        // Must come before the map is read and before `n - at`, which would wrap if the map ran
        // past the end.
        if (!FitsIn(32, h.mapLength, n)) return Raise(kErrCorruptData, kModule, __LINE__), false;
        const uint8_t* map = d + 32;
        size_t at = 32 + size_t(h.mapLength);
        // Rows are padded to 16 bits.
        const uint64_t rowBytes = (uint64_t(h.width) * h.depth + 15) / 16 * 2;
        // A row 3 pixels wide at 24 bits takes (72 + 15) / 16 * 2 = 10 bytes, nine of pixels and
        // one of padding.
        uint64_t need = 0;
        if (!CheckedMul(rowBytes, h.height, &need)) return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        // A run of three bytes stands for at most 256.
        const uint64_t left = n - at;
        // For run-length data this is only a coarse floor: a raster of 25600 bytes needs at least
        // 100 bytes here. If such data still runs out, the rest is filled with zeros, while an
        // uncompressed file must be complete.
        if (h.type == kTypeRle ? need / 256 > left : need > left) return Raise(kErrCorruptData, kModule, __LINE__), false;

        Image desc;
        int error = 0;
        if (!desc.Create(static_cast<int>(h.width), 1, space, depth, 0, &error)) return Raise(error, kModule, __LINE__), false;
        desc.height = static_cast<int>(h.height);
        if (space == kColorIndexed) {
            const size_t entries = h.mapLength / 3;
            // The palette has its full 2 or 256 entries, black where the map is shorter, so each
            // pixel value has one.
            desc.palette.assign(size_t(1) << depth, RGBQUAD{0, 0, 0, 0});
            // The map holds all reds, then all greens, then all blues, and RGBQUAD starts with
            // blue. With 4 entries, colour 1 takes red from byte 1, green from 5 and blue from 9.
            for (size_t i = 0; i < entries && i < desc.palette.size(); ++i)
                desc.palette[i] = {map[2 * entries + i], map[entries + i], map[i], 0};
        }
        if (!sink.Begin(desc)) {
            if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
            return false;
        }
        std::vector<uint8_t> raw(static_cast<size_t>(rowBytes)), row(desc.RowBytes());
        // The run-length state carries across rows.
        int runLeft = 0;
        uint8_t runValue = 0;
        bool ended = false;
        // Gives the next decoded byte, or -1 at the end of the data, which is why it returns an
        // int. In run-length data the bytes 80 04 FF stand for five FF, and 80 00 for a single 80.
        auto next = [&]() -> int {
            if (h.type != kTypeRle) return at < n ? d[at++] : -1;
            if (runLeft > 0) {
                --runLeft;
                return runValue;
            }
            if (at >= n) return -1;
            const uint8_t b = d[at++];
            if (b != 0x80) return b;
            if (at >= n) return -1;
            const uint8_t count = d[at++];
            if (count == 0) return 0x80;
            if (at >= n) return -1;
            runValue = d[at++];
            runLeft = count;  // count + 1 copies, this one included
            return runValue;
        };
        for (uint32_t y = 0; y < h.height; ++y) {
            if (!ended) {
                // Padding bytes are decoded as well, since runs cover them too; leaving them out
                // would shift every later row.
                for (size_t i = 0; i < raw.size(); ++i) {
                    const int v = next();
                    if (v < 0) {
                        std::fill(raw.begin() + i, raw.end(), 0);
                        ended = true;
                        break;
                    }
                    raw[i] = static_cast<uint8_t>(v);
                }
            } else {
                std::fill(raw.begin(), raw.end(), 0);
            }
            // In 1-bit grey the zeros standing for missing data are inverted and come out white;
            // elsewhere they stay zero.
            if (h.depth == 1) {
                // Bit 1 is black without a map; the kit's grey bit 1 is white.
                for (size_t i = 0; i < row.size(); ++i) row[i] = space == kColorGrey ? static_cast<uint8_t>(~raw[i]) : raw[i];
                // Clears the bits past the width: 10 pixels leave two in the last byte, a mask of
                // 0xC0.
                if (h.width % 8) row[row.size() - 1] &= static_cast<uint8_t>(0xFF << (8 - h.width % 8));
            } else if (h.depth == 8) {
                // Takes only the kit row's length, leaving the file's padding behind.
                std::memcpy(row.data(), raw.data(), row.size());
            } else {
                // A 32-bit pixel begins with its padding byte, so pixel 2 has its colours at 2 * 4
                // + 1 = 9. They lie as blue, green, red unless the type is kTypeRgb.
                const int step = h.depth / 8, skip = h.depth == 32 ? 1 : 0;
                const bool rgbOrder = h.type == kTypeRgb;
                for (uint32_t x = 0; x < h.width; ++x) {
                    const uint8_t* p = &raw[size_t(x) * step + skip];
                    row[x * 3] = rgbOrder ? p[0] : p[2];
                    row[x * 3 + 1] = p[1];
                    row[x * 3 + 2] = rgbOrder ? p[2] : p[0];
                }
            }
            if (!sink.Row(static_cast<int>(y), row.data(), row.size())) {
                if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
                return false;
            }
        }
        if (ended) Warn(kWarnDataEndsEarly, kModule, __LINE__);
        return true;
    }

    bool Save(const Image& im, int, std::vector<uint8_t>& out) override {
        if (im.colorSpace == kColorCmyk || im.width < 1 || im.height < 1) return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
        const bool bitmap = im.depth == 1 && im.colorSpace == kColorGrey;
        // Grey images that are not bitmaps go out as 8-bit indices into a grey ramp.
        const bool mapped = im.colorSpace == kColorIndexed || (im.colorSpace == kColorGrey && !bitmap);
        const uint32_t depth = bitmap ? 1 : mapped ? 8 : 24;
        // The same padding to 16 bits that Load expects.
        const size_t rowBytes = (size_t(im.width) * depth + 15) / 16 * 2;
        try {
            out.clear();
            // The eight words follow the order in which ParseHeader reads them.
            AppendBE32(out, kMagic);
            AppendBE32(out, uint32_t(im.width));
            AppendBE32(out, uint32_t(im.height));
            AppendBE32(out, depth);
            AppendBE32(out, uint32_t(rowBytes * im.height));
            AppendBE32(out, kTypeStandard);
            AppendBE32(out, mapped ? 1 : 0);
            AppendBE32(out, mapped ? 768 : 0);
            if (mapped) {
                // All 256 entries are written to match the 768 bytes named in the header, with
                // black past the end of the image's palette.
                std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
                for (int i = 0; i < 256; ++i)
                    pal[i] = im.colorSpace == kColorGrey ? RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0}
                             : size_t(i) < im.palette.size() ? im.palette[i] : RGBQUAD{0, 0, 0, 0};
                for (const RGBQUAD& q : pal) out.push_back(q.rgbRed);
                for (const RGBQUAD& q : pal) out.push_back(q.rgbGreen);
                for (const RGBQUAD& q : pal) out.push_back(q.rgbBlue);
            }
            std::vector<uint8_t> row(rowBytes);
            for (int y = 0; y < im.height; ++y) {
                // Bitmap pixels only set bits, so the old row must be cleared; this also keeps the
                // padding zero.
                std::fill(row.begin(), row.end(), 0);
                for (int x = 0; x < im.width; ++x) {
                    auto sample = [&](int ch) { return Sample8(im, y, x, ch); };
                    if (bitmap) {
                        // A file bit of 1 is black, so it is set where the sample is 0. Pixel 10
                        // sets 0x20 in byte 1.
                        if (!sample(0)) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
                    } else if (mapped) {
                        row[x] = sample(0);
                    } else {
                        // The standard type stores blue first.
                        row[size_t(x) * 3] = sample(2), row[size_t(x) * 3 + 1] = sample(1), row[size_t(x) * 3 + 2] = sample(0);
                    }
                }
                out.insert(out.end(), row.begin(), row.end());
            }
        } catch (const std::bad_alloc&) {
            // `out` may hold part of a file at this point.
            return Raise(kErrOutOfMemory, kModule, __LINE__), false;
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<Backend> MakeRasBackend() { return std::make_unique<RasBackend>(); }

}  // namespace kit
