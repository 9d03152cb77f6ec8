// The kit's own PCX code: 1 to 24 bits (1-bit planes up to four, 2, 4 and
// 8-bit indices, three 8-bit planes), run-length coded or not. Saves write
// run-length coded files; the version byte is the host's answer to the
// save-field question, raised to 5 where the layout needs it.
#include <algorithm>
#include <cstring>

#include "platform/bytes/ByteOrder.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

constexpr const char* kModule = "KitPcx";
constexpr size_t kHeaderBytes = 128;
constexpr size_t kPaletteTail = 769;  // 0x0C and 256 RGB entries
// Save-field id of the version byte.
constexpr unsigned kFieldVersion = 401;


// Header fields as plain ints. `lineBytes` counts one plane's line, so a full scan line takes
// lineBytes * planes bytes; `encoding` is 0 for raw data and 1 for run-length coded.
struct Header {
    int version, encoding, bits, planes, width, height, lineBytes, hDpi, vDpi;
};

// Fills `h` and answers whether Load can decode the layout. The length test comes first, so the
// fixed offsets read below it stay inside the buffer.
bool ParseHeader(const uint8_t* d, size_t n, Header& h) {
    if (n < kHeaderBytes || d[0] != 0x0A || d[1] > 5 || d[1] == 1 || d[2] > 1) return false;
    const int x0 = LoadLE16(d + 4), y0 = LoadLE16(d + 6), x1 = LoadLE16(d + 8), y1 = LoadLE16(d + 10);
    // The corners are inclusive: x from 0 to 639 gives a width of 640. Corners in the wrong order
    // give a width or height below 1, which the last test refuses.
    h = {d[1], d[2], d[3], d[65], x1 - x0 + 1, y1 - y0 + 1, LoadLE16(d + 66), LoadLE16(d + 12), LoadLE16(d + 14)};
    // The accepted layouts are the ones Load has an unpacking branch for; a new pair here needs
    // one there. At 10 pixels of 1 bit a line must have (10 + 7) / 8 = 2 bytes, and Load's plane
    // reads rely on that minimum.
    const bool known = (h.bits == 1 && h.planes >= 1 && h.planes <= 4) || (h.bits == 2 && h.planes == 1) ||
                       (h.bits == 4 && h.planes == 1) || (h.bits == 8 && (h.planes == 1 || h.planes == 3));
    // A plane's line holds at least its pixels.
    return known && h.width >= 1 && h.height >= 1 && h.lineBytes >= (h.width * h.bits + 7) / 8;
}

// The file's 256-entry palette at its end, when it has one.
const uint8_t* TailPalette(const uint8_t* d, size_t n) {
    // The size test keeps the 769-byte tail from overlapping the header: a file needs at least 128
    // + 769 = 897 bytes. The pointer returned skips the 0x0C marker and stands on the first red
    // byte.
    return n >= kHeaderBytes + kPaletteTail && d[n - kPaletteTail] == 0x0C ? d + n - 768 : nullptr;
}

// Reads and writes single-page PCX images. Info and Load both go through ParseHeader, so they
// refuse the same headers, while Detect looks at fewer fields. Load hands the sink one unpacked
// row at a time; Save builds the whole file in `out`.
class PcxBackend : public Backend {
public:
    const char* Name() const override { return "pcx"; }
    bool Serves(int format) const override { return format == kFormatPcx; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int format) const override { return Serves(format); }
    // The header's fixed bytes; the layout is checked when the file is read.
    int Detect(const uint8_t* data, size_t size) const override {
        if (size < kHeaderBytes || data[0] != 0x0A || data[1] > 5 || data[1] == 1 || data[2] > 1 || data[64] != 0) return 0;
        const int bits = data[3];
        return bits == 1 || bits == 2 || bits == 4 || bits == 8 ? kFormatPcx : 0;
    }

    bool Info(const uint8_t* data, size_t size, FileInfo* info) override {
        Header h;
        if (!ParseHeader(data, size, h)) return Raise(kErrCorruptData, kModule, __LINE__), false;
        info->format = kFormatPcx;
        info->compression = h.encoding;
        info->width = h.width;
        info->height = h.height;
        info->colorSpace = h.bits == 8 && h.planes == 3 ? kColorRgb : h.bits * h.planes == 1 ? kColorGrey : kColorIndexed;
        info->bitsPerPixel = h.bits * h.planes;
        info->pages = 1;
        return true;
    }

    bool Load(const LoadRequest& request, RowSink& sink) override {
        // Pages count from 1, and Info reports one page.
        if (request.page != 1) return Raise(kErrNoSuchPage, kModule, __LINE__), false;
        const uint8_t* d = request.data;
        const size_t n = request.size;
        Header h;
        if (!ParseHeader(d, n, h)) return Raise(kErrCorruptData, kModule, __LINE__), false;
        const int pixelBits = h.bits * h.planes;
        // Looked for only with one 8-bit plane, as in the other layouts those bytes belong to the
        // pixel data.
        const uint8_t* tail = h.bits == 8 && h.planes == 1 ? TailPalette(d, n) : nullptr;
        // 1-bit images are the kit's black-and-white grey unless their header gives two other colours;
        // 8-bit ones without a palette are grey too.
        const uint8_t* pair = d + 16;
        // Two equal entries (an unfilled palette, for one) could not tell the pixels apart, so
        // they count as black and white, just as black followed by white does.
        const bool bilevel = pixelBits == 1 && (std::memcmp(pair, pair + 3, 3) == 0 ||
                                                (pair[0] == 0 && pair[1] == 0 && pair[2] == 0 && pair[3] == 255 &&
                                                 pair[4] == 255 && pair[5] == 255));
        const bool rgb = h.bits == 8 && h.planes == 3;
        const int space = rgb ? kColorRgb : bilevel || (h.bits == 8 && !tail) ? kColorGrey : kColorIndexed;
        // Indexed images below 8 bits are widened to 4 bits per pixel, so 2-bit files and those
        // with 2 to 4 planes share one row format. One-bit images stay at 1 bit, whether grey or
        // indexed.
        const int depth = pixelBits == 1 ? 1 : space == kColorIndexed && h.bits * h.planes < 8 ? 4 : 8;
        if (!IsImageSizeAllowed(h.width, h.height, 24)) return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        // The tail palette is not pixel data; the decoder must stop before it.
        const size_t dataEnd = tail ? n - kPaletteTail : n;
        uint64_t total = 0;
        // Weighs the decoded size the header claims against the bytes really there, before the
        // line buffers are made. The allowed ratio is larger for coded data, where two bytes can
        // stand for 63.
        if (!CheckedMul(uint64_t(h.lineBytes) * h.planes, uint64_t(h.height), &total) ||
            !FileJustifies(total, dataEnd - kHeaderBytes, h.encoding ? kMaxBytesPerCodeByte : kMaxBytesPerFileByte))
            return Raise(kErrCorruptData, kModule, __LINE__), false;
        // `desc` is created one row high and then given the true height: it describes the image to
        // the sink, while the pixels travel through `row`.
        Image desc;
        int error = 0;
        if (!desc.Create(h.width, 1, space, depth, 0, &error)) return Raise(error, kModule, __LINE__), false;
        desc.height = h.height;
        if (space == kColorIndexed) {
            // Entries the file does not give stay black. The loop below stops at the shorter of
            // the two lists: a 1-bit image takes 2 of the header's 16 entries.
            desc.palette.assign(size_t(1) << depth, RGBQUAD{0, 0, 0, 0});
            const uint8_t* p = tail ? tail : d + 16;
            const size_t entries = tail ? 256 : 16;
            for (size_t i = 0; i < entries && i < desc.palette.size(); ++i)
                desc.palette[i] = {p[3 * i + 2], p[3 * i + 1], p[3 * i], 0};
        }
        // With either value zero, the resolution stays as Create left it.
        if (h.hDpi > 0 && h.vDpi > 0) {
            desc.xResNum = h.hDpi, desc.yResNum = h.vDpi, desc.resUnit = kResInch;
        }
        if (!sink.Begin(desc)) {
            // An error the sink has already raised is kept; a refusal without one counts as a user
            // abort.
            if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
            return false;
        }
        size_t at = kHeaderBytes;
        // A run may go on from one line into the next.
        int runLeft = 0;
        uint8_t runValue = 0;
        bool ended = false;
        // Gives the next decoded byte, or -1 when the data is used up. For C5 07 it returns 7 and
        // leaves runLeft at 4, so the next four calls return 7 without reading.
        auto next = [&]() -> int {
            if (runLeft > 0) return --runLeft, runValue;
            while (at < dataEnd) {
                const uint8_t b = d[at++];
                // Bytes below 0xC0 stand for themselves, as does every byte of an uncoded file.
                if (!h.encoding || (b & 0xC0) != 0xC0) return b;
                if (at >= dataEnd) break;
                runValue = d[at++];
                // The low six bits are the count. C0 has a count of zero: its value byte is
                // consumed, nothing is returned, and the loop reads on.
                runLeft = (b & 0x3F) - 1;
                if (runLeft >= 0) return runValue;
                runLeft = 0;  // a run of none
            }
            return -1;
        };
        // `line` holds one scan line as the file has it, plane after plane; `row` holds the same
        // pixels in the kit's layout.
        std::vector<uint8_t> line(size_t(h.lineBytes) * h.planes), row(desc.RowBytes());
        for (int y = 0; y < h.height; ++y) {
            for (size_t i = 0; i < line.size(); ++i) {
                // Once the data has ended, the rest of the image is filled with zeros, so the sink
                // still gets every row. The shortage is reported once, after the last row.
                const int v = ended ? -1 : next();
                if (v < 0) ended = true;
                line[i] = v < 0 ? 0 : static_cast<uint8_t>(v);
            }
            std::fill(row.begin(), row.end(), 0);
            const uint8_t* plane = line.data();
            if (rgb) {
                // Turns three planes into interleaved pixels: with lineBytes 100, the green of
                // pixel 5 comes from byte 105 and goes to row[16].
                for (int x = 0; x < h.width; ++x)
                    for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = plane[size_t(c) * h.lineBytes + x];
            } else if (depth == 8 || depth == 1) {
                std::memcpy(row.data(), plane, row.size());
                // Clears the bits past the last pixel. At width 10 the last byte holds 2 pixels,
                // so the mask is 0xC0.
                if (depth == 1 && h.width % 8) row.back() &= static_cast<uint8_t>(0xFF << (8 - h.width % 8));
            } else {
                for (int x = 0; x < h.width; ++x) {
                    int v = 0;
                    if (h.bits == 1) {
                        // Plane p supplies bit p of the index: a pixel set in planes 0 and 2 has
                        // index 5.
                        for (int p = 0; p < h.planes; ++p)
                            v |= ((plane[size_t(p) * h.lineBytes + x / 8] >> (7 - x % 8)) & 1) << p;
                    } else {
                        const int perByte = 8 / h.bits;
                        // The leftmost pixel is in the highest bits. For 2-bit pixels in 0x1B, x =
                        // 1 shifts by 4 and gives index 1.
                        v = (plane[x / perByte] >> (8 - h.bits * (x % perByte + 1))) & ((1 << h.bits) - 1);
                    }
                    // Even pixels take the high nibble. The nibbles are ORed in, which is why
                    // `row` is cleared for each line.
                    row[x / 2] = static_cast<uint8_t>(row[x / 2] | (x & 1 ? v : v << 4));
                }
            }
            if (!sink.Row(y, row.data(), row.size())) {
                if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
                return false;
            }
        }
        if (ended) Warn(kWarnDataEndsEarly, kModule, __LINE__);
        return true;
    }

    bool Save(const Image& image, int formatCode, std::vector<uint8_t>& out) override;
};

// The version byte the host asks for (5 when it does not answer).
int AskedVersion() {
    // The value starts as 5, so a host that answers without writing one also gets 5. Answers
    // ParseHeader would not take back, such as 1 or 6, become 5 too.
    const Callbacks& cb = GetState().callbacks;
    if (!cb.saveFieldValue) return 5;
    unsigned type = 0;
    BYTE value[4] = {5, 0, 0, 0};
    if (!cb.saveFieldValue(cb.saveFieldPriv, kFieldVersion, &type, value, 1)) return 5;
    return value[0] == 0 || value[0] == 2 || value[0] == 3 || value[0] == 4 || value[0] == 5 ? value[0] : 5;
}

// One plane line, run-length coded.
void EncodeLine(const uint8_t* in, size_t bytes, std::vector<uint8_t>& out) {
    // A count has six bits, hence runs of at most 63. A single byte from 0xC0 up would read as a
    // count, so it is written as a run of one: 07 07 07 C8 becomes C3 07 C1 C8.
    for (size_t i = 0; i < bytes;) {
        size_t run = 1;
        while (i + run < bytes && run < 63 && in[i + run] == in[i]) ++run;
        if (run > 1 || (in[i] & 0xC0) == 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
        out.push_back(in[i]);
        i += run;
    }
}

bool PcxBackend::Save(const Image& im, int, std::vector<uint8_t>& out) {
    if (im.colorSpace == kColorCmyk || im.width < 1 || im.height < 1 || im.width > kMaxWordSide || im.height > kMaxWordSide)
        return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
    const bool rgb = im.colorSpace == kColorRgb;
    const bool mono = im.depth == 1;
    const bool sixteen = im.colorSpace == kColorIndexed && im.depth == 4;
    // Sixteen-colour images are written as four 1-bit planes, not as 4-bit pixels. Whatever is
    // neither mono nor sixteen-colour goes out at 8 bits per plane.
    const int bits = mono || sixteen ? 1 : 8, planes = rgb ? 3 : sixteen ? 4 : 1;
    // Readers take the 256-colour tail and three planes only from version 5.
    const int version = bits == 8 ? 5 : AskedVersion();
    // Rounded up to an even number of bytes: 17 pixels of 1 bit take (17 + 15) / 16 * 2 = 4 bytes.
    const size_t lineBytes = (size_t(im.width) * bits + 15) / 16 * 2;
    // The header stores whole dots per inch. 11811/100 per centimetre gives 118.11 * 2.54 + 0.5,
    // cut to 300. Without a usable unit or denominator it is 72.
    const int dpiX = im.resUnit == kResInch && im.xResDen > 0 ? im.xResNum / im.xResDen
                     : im.resUnit == kResCentimetre && im.xResDen > 0 ? int(im.xResNum * 2.54 / im.xResDen + 0.5) : 72;
    const int dpiY = im.resUnit == kResInch && im.yResDen > 0 ? im.yResNum / im.yResDen
                     : im.resUnit == kResCentimetre && im.yResDen > 0 ? int(im.yResNum * 2.54 / im.yResDen + 0.5) : 72;
    try {
        std::vector<RGBQUAD> palette = im.palette;
        if (im.colorSpace == kColorGrey) {
            palette.clear();
            // Grey images have no palette to write, so one is made: a ramp for 8 bits, black then
            // white for mono. Load recognises that black and white pair and returns the image as
            // grey.
            for (int i = 0; i < 256; ++i) {
                const BYTE v = static_cast<BYTE>(mono ? (i ? 255 : 0) : i);
                palette.push_back({v, v, v, 0});
            }
        }
        // Padding a short palette to 256 entries lets both palette loops below index it without a
        // check.
        palette.resize(256, RGBQUAD{0, 0, 0, 0});
        out.assign(kHeaderBytes, 0);
        out[0] = 0x0A, out[1] = static_cast<uint8_t>(version), out[2] = 1, out[3] = static_cast<uint8_t>(bits);
        std::vector<uint8_t> h;
        // Six words fill bytes 4 to 15: the two corners, then the resolution. The far corner is
        // inclusive, hence the - 1.
        AppendLE16(h, 0), AppendLE16(h, 0), AppendLE16(h, unsigned(im.width - 1)), AppendLE16(h, unsigned(im.height - 1));
        AppendLE16(h, unsigned(std::clamp(dpiX, 0, 65535))), AppendLE16(h, unsigned(std::clamp(dpiY, 0, 65535)));
        std::copy(h.begin(), h.end(), out.begin() + 4);
        if (bits == 1)
            for (int i = 0; i < 16; ++i) {
                out[16 + 3 * i] = palette[i].rgbRed, out[17 + 3 * i] = palette[i].rgbGreen, out[18 + 3 * i] = palette[i].rgbBlue;
            }
        out[65] = static_cast<uint8_t>(planes);
        StoreLE16(&out[66], static_cast<uint16_t>(lineBytes));
        out[68] = im.colorSpace == kColorGrey ? 2 : 1;
        std::vector<uint8_t> line(lineBytes * planes);
        for (int y = 0; y < im.height; ++y) {
            // Bits are ORed into the planes below, so what the previous row left must go first.
            std::fill(line.begin(), line.end(), 0);
            for (int x = 0; x < im.width; ++x) {
                if (rgb) {
                    for (int c = 0; c < 3; ++c) line[size_t(c) * lineBytes + x] = Sample8(im, y, x, c);
                } else if (bits == 8) {
                    line[x] = Sample8(im, y, x, 0);
                } else {
                    const int v = Sample8(im, y, x, 0);
                    // The reverse of Load's plane loop: index 5 at x = 3 sets bit 0x10 in planes 0
                    // and 2.
                    for (int p = 0; p < planes; ++p)
                        if ((mono ? v != 0 : (v >> p) & 1))
                            line[size_t(p) * lineBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
            // Coding plane by plane ends a run at each plane's edge, though Load also accepts runs
            // that go further.
            for (int p = 0; p < planes; ++p) EncodeLine(&line[size_t(p) * lineBytes], lineBytes, out);
        }
        if (bits == 8 && !rgb) {
            out.push_back(0x0C);
            for (int i = 0; i < 256; ++i) out.insert(out.end(), {palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue});
        }
    } catch (const std::bad_alloc&) {
        return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Backend> MakePcxBackend() { return std::make_unique<PcxBackend>(); }

}  // namespace kit
