// The kit's own BMP code: the OS/2 core header and the Windows headers up to
// version 5, 1 to 32 bits, RLE4 and RLE8, bit fields, both row orders. Saves
// write uncompressed or run-length coded files, with straight alpha in a
// version 4 header. Every size is checked against the file before use.
#include <algorithm>
#include <cstring>

#include "platform/bytes/ByteOrder.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

// Reads and writes BMP pictures through one Backend object that holds no data of its own between
// calls. ParseHeader turns the leading bytes into a Header, which Info reports from and Load works
// from. Load checks the palette and the pixel area, calls the sink's Begin once and then hands it
// rows from the top down; run-length data is decoded whole before that, other data one row at a
// time. Save builds the complete file in a byte vector, bottom row first, and sets the size fields
// last. Failures raise a kit error and return false, while damage that still leaves a picture
// gives a warning after the last row.
constexpr const char* kModule = "KitBmp";
constexpr int kSubTypeRle = 7;
// Numbered save option: 0 writes the OS/2 core header.
constexpr int kOptionHeader = 258;
// These are the values of the header's compression field. The alpha variant differs from plain bit
// fields in ParseHeader only after a 40-byte header, where it means four masks instead of three.
enum { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6 };


// The fields hold the file's values after ParseHeader has normalised them: height is positive,
// with the row order kept apart in topDown. A core header has no compression, colour count or
// resolution, so those stay at 0, which reads as uncompressed, full palette and no resolution.
struct Header {
    uint32_t dataAt = 0, headerSize = 0, compression = 0, colours = 0;
    int32_t width = 0, height = 0;
    int bits = 0;
    bool topDown = false, core = false;
    // An alpha mask of 0 means the file has no alpha channel; Info and Load both decide by it.
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    // File offset of the first palette entry, just past the header and any masks that follow it.
    size_t paletteAt = 0;
    int32_t xPels = 0, yPels = 0;
};

// The mask's lowest bit and its width.
void MaskShape(uint32_t mask, int* shift, int* width) {
    *shift = 0, *width = 0;
    // An empty mask has to leave here, since the loop below would never meet a set bit. For 0x7C00
    // the loops give shift 10 and width 5. Only the lowest unbroken group of set bits is counted.
    if (!mask) return;
    while (!(mask & 1)) mask >>= 1, ++*shift;
    while (mask & 1) mask >>= 1, ++*width;
}

// Fills h from the start of the file and returns false for a layout Load cannot decode. It raises
// no error itself; the callers do. It does not compare dataAt or the pixel area with the file
// size, so Load must do that before it touches pixels.
bool ParseHeader(const uint8_t* d, size_t n, Header& h) {
    // 26 bytes are the 14-byte file header plus the 12-byte core header, so the reads in the core
    // branch need no further test.
    if (n < 26 || d[0] != 'B' || d[1] != 'M') return false;
    h.dataAt = LoadLE32(d + 10);
    h.headerSize = LoadLE32(d + 14);
    if (h.headerSize == 12) {
        h.core = true;
        // Core sizes are unsigned 16-bit values, so such a file cannot mark itself as top-down.
        h.width = LoadLE16(d + 18);
        h.height = LoadLE16(d + 20);
        if (LoadLE16(d + 22) != 1) return false;
        h.bits = LoadLE16(d + 24);
    } else {
        // The whole declared header must lie in the file, which covers the fixed fields read below
        // up to offset 50.
        if (h.headerSize < 40 || !FitsIn(14, h.headerSize, n)) return false;
        h.width = static_cast<int32_t>(LoadLE32(d + 18));
        const int32_t height = static_cast<int32_t>(LoadLE32(d + 22));
        // INT32_MIN has no positive counterpart in 32 bits, so it must be refused before the
        // negation below.
        if (LoadLE16(d + 26) != 1 || height == INT32_MIN) return false;
        // A negative height marks rows stored from the top: -200 becomes height 200 with topDown
        // set.
        h.topDown = height < 0;
        h.height = h.topDown ? -height : height;
        h.bits = LoadLE16(d + 28);
        h.compression = LoadLE32(d + 30);
        h.xPels = static_cast<int32_t>(LoadLE32(d + 38));
        h.yPels = static_cast<int32_t>(LoadLE32(d + 42));
        h.colours = LoadLE32(d + 46);
    }
    size_t at = 14 + size_t(h.headerSize);
    if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
        // A 40-byte header has its masks after it; longer ones hold red, green, blue (and alpha from 56 bytes).
        const size_t count = h.headerSize == 40 ? (h.compression == kBiAlphaBitfields ? 4 : 3)
                             : h.headerSize >= 56 ? 4
                                                  : 3;
        // Offset 54 serves both layouts, because the masks follow the first 40 header bytes
        // whether they are part of the header or come after it. Headers of 41 to 51 bytes are
        // refused, as they would hold the three masks only in part.
        if (!FitsIn(54, 4 * count, n) || (h.headerSize != 40 && h.headerSize < 52)) return false;
        for (size_t i = 0; i < count; ++i) h.masks[i] = LoadLE32(d + 54 + 4 * i);
        // Masks outside the header push the palette position back: 54 becomes 66 with three masks
        // and 70 with four. Masks inside a longer header are already counted in its size.
        if (h.headerSize == 40) at += 4 * count;
    }
    h.paletteAt = at;
    if (h.width < 1 || h.height < 1) return false;
    switch (h.bits) {
        case 1:
        case 4:
        case 8:
            // RLE8 goes only with 8 bits and RLE4 only with 4, so later code can tell the pixel
            // depth from the compression.
            if (h.compression != kBiRgb && !(h.compression == kBiRle8 && h.bits == 8) &&
                !(h.compression == kBiRle4 && h.bits == 4))
                return false;
            break;
        case 16:
        case 32:
            if (h.compression != kBiRgb && h.compression != kBiBitfields && h.compression != kBiAlphaBitfields) return false;
            // Without bit fields the usual masks are filled in, so Load has one path for 16 and 32
            // bits. The alpha mask stays 0, and the fourth byte of a plain 32-bit pixel is
            // therefore ignored.
            if (h.compression == kBiRgb) {
                // 5-5-5 for 16 bits, x-8-8-8 for 32.
                if (h.bits == 16) h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
                else h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF;
            }
            break;
        case 24:
            if (h.compression != kBiRgb) return false;
            break;
        default: return false;
    }
    return true;
}

class BmpBackend : public Backend {
public:
    const char* Name() const override { return "bmp"; }
    bool Serves(int format) const override { return format == kFormatBmp; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int format) const override { return Serves(format); }
    int Detect(const uint8_t* data, size_t size) const override {
        // 18 bytes reach just to the end of the header size field, the last thing looked at here.
        if (size < 18 || data[0] != 'B' || data[1] != 'M') return 0;
        // The two letters alone are weak evidence, so the header size must also be one of the
        // known ones. ParseHeader is more lenient and takes other sizes from 40 up.
        const uint32_t header = LoadLE32(data + 14);
        return header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
                       header == 124
                   ? kFormatBmp
                   : 0;
    }

    bool Info(const uint8_t* data, size_t size, FileInfo* info) override {
        Header h;
        if (!ParseHeader(data, size, h)) return Raise(kErrCorruptData, kModule, __LINE__), false;
        info->format = kFormatBmp;
        info->compression = h.compression;
        info->width = h.width;
        info->height = h.height;
        info->colorSpace = h.bits <= 8 ? kColorIndexed : kColorRgb;
        // Reports the depth Load delivers rather than the one stored: a 16-bit 5-5-5 file counts
        // as 24, since its channels are widened to 8 bits each.
        info->bitsPerPixel = h.bits <= 8 ? h.bits : h.masks[3] ? 32 : 24;
        info->pages = 1;
        return true;
    }

    bool Load(const LoadRequest& request, RowSink& sink) override;
    bool Save(const Image& image, int formatCode, std::vector<uint8_t>& out) override;
};

// Decodes RLE4 or RLE8 into one index byte a pixel, rows in file order;
// false when the codes ran out before the end-of-bitmap code.
bool DecodeRle(const uint8_t* d, size_t n, const Header& h, std::vector<uint8_t>& pixels) {
    const size_t w = size_t(h.width), rows = size_t(h.height);
    // x and y are the position of the next pixel, with y counting file rows. The caller must have
    // sized pixels to width times height and zeroed it, because pixels that the codes skip are not
    // written and keep index 0.
    size_t at = h.dataAt, x = 0, y = 0;
    const bool four = h.compression == kBiRle4;
    auto put = [&](uint8_t v) {
        // Pixels past the row or the picture are dropped, but x still advances, so an overlong run
        // does not spill into the next row.
        if (x < w && y < rows) pixels[y * w + x] = v;
        ++x;
    };
    while (at + 1 < n) {
        const uint8_t count = d[at], value = d[at + 1];
        at += 2;
        if (count) {
            // An RLE4 run alternates the two halves of its value byte, high half first: count 5
            // with value 0x12 gives 1, 2, 1, 2, 1.
            for (int i = 0; i < count; ++i) put(four ? static_cast<uint8_t>(i & 1 ? value & 15 : value >> 4) : value);
            continue;
        }
        // A count of 0 is an escape: value 0 ends the row, 1 ends the bitmap, 2 moves right and on
        // by the next two bytes, and 3 to 255 announce that many literal pixels.
        if (value == 0) {
            x = 0, ++y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (at + 1 >= n) return false;
            x += d[at], y += d[at + 1];
            at += 2;
        } else {
            // Five RLE4 literals take 3 bytes and, with the padding, move the position by 4.
            const size_t bytes = four ? (value + 1) / 2 : value;
            if (!FitsIn(at, bytes, n)) return false;
            for (int i = 0; i < value; ++i)
                put(four ? static_cast<uint8_t>(i & 1 ? d[at + i / 2] & 15 : d[at + i / 2] >> 4) : d[at + i]);
            at += (bytes + 1) & ~size_t(1);  // absolute runs end on a word boundary
        }
        // Once the last row has been ended nothing more can be stored, so a file that lacks the
        // end-of-bitmap code at this point still counts as complete.
        if (y >= rows) return true;
    }
    return false;
}

bool BmpBackend::Load(const LoadRequest& request, RowSink& sink) {
    if (request.page != 1) return Raise(kErrNoSuchPage, kModule, __LINE__), false;
    const uint8_t* d = request.data;
    const size_t n = request.size;
    Header h;
    if (!ParseHeader(d, n, h)) return Raise(kErrCorruptData, kModule, __LINE__), false;
    const bool indexed = h.bits <= 8;
    const bool alpha = !indexed && h.masks[3] != 0;
    // The limit is asked for at 32 bits a pixel whatever the file's own depth.
    if (!IsImageSizeAllowed(h.width, h.height, 32)) return Raise(kErrImageTooLarge, kModule, __LINE__), false;
    Image desc;
    int error = 0;
    // Create is asked for a single row and the true height is set afterwards, so desc describes
    // the full picture while the pixels travel row by row.
    if (!desc.Create(h.width, 1, indexed ? kColorIndexed : kColorRgb, indexed ? h.bits : 8, alpha ? 1 : 0, &error))
        return Raise(error, kModule, __LINE__), false;
    desc.height = h.height;
    size_t entries = 0;
    if (indexed) {
        const size_t most = size_t(1) << h.bits, entryBytes = h.core ? 3 : 4;
        // A colour count of 0, or one too large for the depth, means the full palette: 256 entries
        // at 8 bits.
        entries = h.colours && h.colours < most ? h.colours : most;
        // Only the entries the file holds before its pixels count.
        const size_t room = h.dataAt > h.paletteAt ? (std::min<size_t>(h.dataAt, n) - h.paletteAt) / entryBytes : 0;
        // A 4-bit core file whose pixels start at 62 has (62 - 26) / 3 = 12 entries, even though
        // 16 are possible.
        entries = std::min(entries, room);
        if (entries == 0) return Raise(kErrCorruptData, kModule, __LINE__), false;
        // The palette is filled to its full size with black, so an index beyond the stored entries
        // still finds a colour. entries keeps the real count for the index test in the row loop.
        desc.palette.assign(most, RGBQUAD{0, 0, 0, 0});
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* p = d + h.paletteAt + i * entryBytes;
            desc.palette[i] = {p[0], p[1], p[2], 0};
        }
    }
    if (h.xPels > 0 && h.yPels > 0) {
        // The header counts pixels per metre, so a denominator of 100 gives pixels per centimetre
        // without rounding: 2835 becomes 28.35.
        desc.xResNum = h.xPels, desc.xResDen = 100, desc.yResNum = h.yPels, desc.yResDen = 100;
        desc.resUnit = kResCentimetre;
    }
    // File rows are padded to a multiple of 4 bytes: five 24-bit pixels take 15 bytes and occupy
    // 16.
    const uint64_t stride = AlignedRowBytes(h.width, static_cast<uint32_t>(h.bits));
    const bool rle = h.compression == kBiRle4 || h.compression == kBiRle8;
    uint64_t pixels = 0, need = 0;
    // dataAt is compared first so that n - dataAt cannot wrap. Uncompressed data must be there in
    // full, or the load fails. The length of run-length data cannot be computed from the picture
    // size, so it is only tested for whether so few code bytes could yield that many pixels.
    if (!CheckedMul(uint64_t(h.width), uint64_t(h.height), &pixels) || h.dataAt > n ||
        (rle ? !FileJustifies(pixels, n - h.dataAt, kMaxBytesPerCodeByte)
             : !CheckedMul(stride, uint64_t(h.height), &need) || need > n - h.dataAt))
        return Raise(kErrCorruptData, kModule, __LINE__), false;
    std::vector<uint8_t> decoded;
    bool ended = false;
    if (rle) {
        try {
            decoded.assign(static_cast<size_t>(pixels), 0);
        } catch (const std::bad_alloc&) {
            return Raise(kErrOutOfMemory, kModule, __LINE__), false;
        }
        // Codes that run out early do not stop the load: the pixels decoded so far are used, the
        // rest stay at index 0, and a warning follows at the end.
        ended = !DecodeRle(d, n, h, decoded);
    }
    int shifts[4], widths[4];
    for (int c = 0; c < 4; ++c) MaskShape(h.masks[c], &shifts[c], &widths[c]);
    if (!sink.Begin(desc)) {
        // A refusal with no error on record is taken as the user's abort; an error already raised
        // is left as it is.
        if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
        return false;
    }
    std::vector<uint8_t> row(desc.RowBytes());
    bool badIndex = false;
    for (int y = 0; y < h.height; ++y) {
        // The sink gets the top row first, so in a bottom-up file of 3 rows y = 0 reads file row
        // 2.
        const size_t fileRow = size_t(h.topDown ? y : h.height - 1 - y);
        // The clearing is needed: RLE4 pixels are combined into the row with OR, and a channel
        // with an empty mask is never written.
        std::fill(row.begin(), row.end(), 0);
        if (rle) {
            const uint8_t* in = &decoded[fileRow * size_t(h.width)];
            for (int x = 0; x < h.width; ++x) {
                badIndex |= in[x] >= entries;
                // The decoder gives one byte a pixel, so 4-bit indices are packed again here, the
                // even pixel in the high half.
                if (h.bits == 8) row[x] = in[x];
                else row[x / 2] = static_cast<uint8_t>(row[x / 2] | (x & 1 ? in[x] : in[x] << 4));
            }
        } else if (indexed) {
            const uint8_t* in = d + h.dataAt + fileRow * stride;
            std::memcpy(row.data(), in, row.size());
            const int perByte = 8 / h.bits;
            // Packed indices are only inspected here, leftmost pixel in the highest bits. At 4
            // bits, x = 1 gives a shift of 8 - 4 * 2 = 0, the low half of the byte.
            for (int x = 0; x < h.width; ++x)
                badIndex |= size_t((in[x / perByte] >> (8 - h.bits * (x % perByte + 1))) & ((1 << h.bits) - 1)) >= entries;
        } else {
            const uint8_t* in = d + h.dataAt + fileRow * stride;
            const int channels = alpha ? 4 : 3;
            for (int x = 0; x < h.width; ++x) {
                uint8_t* o = &row[size_t(x) * channels];
                if (h.bits == 24) {
                    // The file stores blue, green, red; the sink's rows are red, green, blue.
                    o[0] = in[3 * x + 2], o[1] = in[3 * x + 1], o[2] = in[3 * x];
                    continue;
                }
                const uint32_t v = h.bits == 16 ? LoadLE16(in + 2 * x) : LoadLE32(in + 4 * x);
                for (int c = 0; c < channels; ++c) {
                    if (!widths[c]) continue;
                    // Shifting a 32-bit value by 32 is undefined, so a full-width mask takes 0u -
                    // 1, which is all ones.
                    const uint32_t field = (v >> shifts[c]) & ((widths[c] >= 32 ? 0u : 1u << widths[c]) - 1);
                    const uint32_t top = widths[c] >= 32 ? UINT32_MAX : (1u << widths[c]) - 1;
                    // Scales the field's range to 0 to 255 with rounding: the 5-bit value 16 gives
                    // (4080 + 15) / 31 = 132, and 31 gives 255. The product needs 64 bits for wide
                    // fields.
                    o[c] = static_cast<uint8_t>((uint64_t(field) * 255 + top / 2) / top);
                }
            }
        }
        if (!sink.Row(y, row.data(), row.size())) {
            if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
            return false;
        }
    }
    if (badIndex) Warn(kWarnDataCorrupt, kModule, __LINE__);
    if (ended) Warn(kWarnDataEndsEarly, kModule, __LINE__);
    return true;
}

// One row of indices as RLE8 or RLE4 codes, ending with the end-of-line code.
void EncodeRleRow(const std::vector<uint8_t>& in, bool four, std::vector<uint8_t>& out) {
    // For RLE4 the indices must be below 16, since two of them share a byte without masking.
    const size_t w = in.size();
    const size_t most = 255;
    size_t x = 0;
    while (x < w) {
        // A run: equal pixels (for RLE4, pixel pairs that alternate the same two values).
        size_t run = 1;
        // With run at 1 the RLE4 test compares a pixel with itself, so it passes whenever a second
        // pixel exists; matching truly starts at the third.
        if (four) {
            while (x + run < w && run < most && in[x + run] == in[x + (run & 1)]) ++run;
        } else {
            while (x + run < w && run < most && in[x + run] == in[x]) ++run;
        }
        // Short runs are still written as runs when they finish the row or fewer than 3 pixels
        // remain, because literal counts of 1 and 2 would read as the end-of-bitmap and move
        // codes. Past this point at least 3 pixels are left, so lit may start at 3.
        if (run >= 3 || x + run == w || w - x < 3) {
            out.push_back(static_cast<uint8_t>(run));
            out.push_back(four ? static_cast<uint8_t>(in[x] << 4 | (run > 1 ? in[x + 1] : 0)) : in[x]);
            x += run;
            continue;
        }
        // An absolute stretch (at least 3 pixels) up to the next run of 3.
        size_t lit = 3;
        while (x + lit < w && lit < most &&
               !(x + lit + 2 < w && in[x + lit] == in[x + lit + 1] && in[x + lit] == in[x + lit + 2]))
            ++lit;
        // In RLE8 the row 1 2 3 4 4 4 becomes 0 3 1 2 3, a padding 0, then the run 3 4 and the
        // closing 0 0.
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(lit));
        size_t bytes = 0;
        if (four) {
            for (size_t i = 0; i < lit; i += 2, ++bytes)
                out.push_back(static_cast<uint8_t>(in[x + i] << 4 | (i + 1 < lit ? in[x + i + 1] : 0)));
        } else {
            out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(x), in.begin() + static_cast<ptrdiff_t>(x + lit));
            bytes = lit;
        }
        // Literal bytes must come to an even number, matching the rounding in DecodeRle.
        if (bytes & 1) out.push_back(0);
        x += lit;
    }
    out.push_back(0);
    out.push_back(0);
}

bool BmpBackend::Save(const Image& im, int formatCode, std::vector<uint8_t>& out) {
    if (im.colorSpace == kColorCmyk || im.width < 1 || im.height < 1) return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
    // Only RGB pictures keep alpha, and just the first extra channel is written.
    const bool alpha = im.colorSpace == kColorRgb && im.extraChannels > 0;
    const bool mapped = im.colorSpace == kColorIndexed || im.colorSpace == kColorGrey;
    // Indexed pictures and 1-bit grey keep their depth, other grey becomes 8 bits, and RGB becomes
    // 24 or, with alpha, 32.
    const int bits = im.colorSpace == kColorIndexed || (im.colorSpace == kColorGrey && im.depth == 1) ? im.depth
                     : mapped                                                                      ? 8
                     : alpha                                                                       ? 32
                                                                                                   : 24;
    const auto& options = GetState().saveOptions;
    const auto option = options.find(kOptionHeader);
    // Alpha overrides the core header option, because that header has no room for masks.
    const bool core = option != options.end() && option->second == 0 && !alpha;
    if (core && (im.width > kMaxWordSide || im.height > kMaxWordSide)) return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
    // A run-length request is quietly saved uncompressed when the depth is not 4 or 8 or a core
    // header is used, as that header has no compression field.
    const bool rle = !core && SubTypeOf(formatCode) == kSubTypeRle && (bits == 4 || bits == 8);
    std::vector<RGBQUAD> palette;
    if (im.colorSpace == kColorGrey && im.depth == 16) {
        // 16-bit grey is written as 8-bit samples, so it gets a plain ramp of 256 greys.
        for (int i = 0; i < 256; ++i) palette.push_back({BYTE(i), BYTE(i), BYTE(i), 0});
    } else if (mapped) {
        palette = DibPalette(im);  // grey as a ramp, 1-bit grey as black and white
    }
    BITMAPINFOHEADER dib;
    FillDibHeader(im, dib);
    const uint32_t headerSize = core ? 12 : alpha ? 108 : 40;
    const size_t paletteBytes = palette.size() * (core ? 3 : 4);
    // An 8-bit picture with 256 colours starts its pixels at 14 + 40 + 1024 = 1078, or at 14 + 12
    // + 768 = 794 with a core header.
    const size_t dataAt = 14 + headerSize + paletteBytes;
    const size_t stride = static_cast<size_t>(AlignedRowBytes(im.width, static_cast<uint32_t>(bits)));
    try {
        out.clear();
        out.reserve(dataAt + (rle ? 0 : stride * size_t(im.height)));
        out.insert(out.end(), {'B', 'M'});
        AppendLE32(out, 0);  // file size, set below
        AppendLE32(out, 0);
        AppendLE32(out, static_cast<uint32_t>(dataAt));
        AppendLE32(out, headerSize);
        if (core) {
            AppendLE16(out, static_cast<unsigned>(im.width)), AppendLE16(out, static_cast<unsigned>(im.height));
            AppendLE16(out, 1), AppendLE16(out, static_cast<unsigned>(bits));
        } else {
            AppendLE32(out, static_cast<uint32_t>(im.width)), AppendLE32(out, static_cast<uint32_t>(im.height));
            AppendLE16(out, 1), AppendLE16(out, static_cast<unsigned>(bits));
            AppendLE32(out, rle ? (bits == 8 ? kBiRle8 : kBiRle4) : alpha ? kBiBitfields : kBiRgb);
            AppendLE32(out, 0);  // image size, set below
            AppendLE32(out, static_cast<uint32_t>(dib.biXPelsPerMeter));
            AppendLE32(out, static_cast<uint32_t>(dib.biYPelsPerMeter));
            AppendLE32(out, static_cast<uint32_t>(palette.size()));
            AppendLE32(out, 0);
            if (alpha) {
                // Read as a little-endian number, the bytes blue, green, red, alpha written below
                // match these masks. ParseHeader finds all four because the header is longer than
                // 56 bytes.
                for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) AppendLE32(out, mask);
                AppendLE32(out, 0x73524742);  // 'sRGB'
                // These zeros complete the header: 40 + 16 + 4 + 48 = 108 bytes, the size declared
                // at its start.
                out.insert(out.end(), 48, 0);  // end points and gamma
            }
        }
        for (const RGBQUAD& q : palette) {
            out.insert(out.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed});
            if (!core) out.push_back(0);
        }
        // row has the padded length, so the bytes after the last pixel go out as zeros.
        std::vector<uint8_t> row(stride), indices(rle ? size_t(im.width) : 0);
        // The height is written as positive, which means bottom-up, so the last row must come
        // first.
        for (int y = im.height - 1; y >= 0; --y) {
            std::fill(row.begin(), row.end(), 0);
            if (rle) {
                for (int x = 0; x < im.width; ++x) indices[x] = Sample8(im, y, x, 0);
                EncodeRleRow(indices, bits == 4, out);
                continue;
            }
            // These rows are already packed as the file wants them and are copied whole; the rest
            // go through Sample8, which brings deeper samples to 8 bits.
            if (bits < 8 || im.colorSpace == kColorIndexed) {
                std::memcpy(row.data(), im.Row(y), im.RowBytes());
            } else {
                for (int x = 0; x < im.width; ++x) {
                    auto sample = [&](int ch) { return Sample8(im, y, x, ch); };
                    if (bits == 8) {
                        row[x] = sample(0);
                    } else {
                        uint8_t* o = &row[size_t(x) * (bits / 8)];
                        o[0] = sample(2), o[1] = sample(1), o[2] = sample(0);
                        if (alpha) o[3] = sample(3);
                    }
                }
            }
            out.insert(out.end(), row.begin(), row.end());
        }
        // Ends the bitmap, after the end-of-line code that EncodeRleRow has already put behind the
        // last row.
        if (rle) out.insert(out.end(), {0, 1});
    } catch (const std::bad_alloc&) {
        // out may hold part of a file by now, so only the return value tells whether it can be
        // used.
        return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    }
    // The field has 32 bits, so a larger size is stored as the maximum instead of wrapping round.
    const uint32_t fileSize = static_cast<uint32_t>(std::min<size_t>(out.size(), UINT32_MAX));
    for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
    if (!core) {
        const uint32_t imageSize = static_cast<uint32_t>(std::min<size_t>(out.size() - dataAt, UINT32_MAX));
        // Offset 34 is the image size field, 20 bytes into the header; a core header has none,
        // hence the test above.
        for (int i = 0; i < 4; ++i) out[34 + i] = static_cast<uint8_t>(imageSize >> (8 * i));
    }
    return true;
}

}  // namespace

// BmpBackend is local to this source file, so other code gets one through this function and uses
// it as a plain Backend, which the caller then owns.
std::unique_ptr<Backend> MakeBmpBackend() { return std::make_unique<BmpBackend>(); }

}  // namespace kit
