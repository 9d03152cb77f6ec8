// The kit's own PBM/PGM/PPM code (P1 to P6). Samples above 8 bits load as
// 16-bit channels; any other maxval is scaled to the full range. The header's
// sizes are checked against what the file can hold before any allocation.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/bytes/ByteOrder.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

// Reads and writes PNM images through one Backend class, with Cursor as the shared scanner for
// header numbers and plain samples. Info and Load both start from ParseHeader, which leaves the
// raster's offset in the Header, and LayoutOf, which turns it into a kit colour space and depth.
// Load then calls the sink's Begin once and its Row for each row from the top, reusing one buffer;
// Store scales the samples, while raw bitmaps are inverted a byte at a time. Save picks the kind
// from the image's colours and depth, then appends header and rows to `out`.
constexpr const char* kModule = "KitPnm";
// Format-code sub-types of the save: plain (text) samples, or raw.
constexpr int kSubTypePlain = 0x17;

// A forward-only scanner over borrowed bytes. `at` never passes `n`, and a failed read may still
// have moved it.
struct Cursor {
    const uint8_t* p;
    size_t n;
    size_t at = 0;

    static bool Space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    void SkipSpaceAndComments() {
        while (at < n) {
            if (Space(p[at])) {
                ++at;
            } else if (p[at] == '#') {
                while (at < n && p[at] != '\n' && p[at] != '\r') ++at;
            } else {
                break;
            }
        }
    }
    // A decimal number of the header; false when none or above `max`.
    bool Number(uint32_t max, uint32_t* out) {
        SkipSpaceAndComments();
        if (at >= n || p[at] < '0' || p[at] > '9') return false;
        // The test after each digit keeps v at or below `max` before the next multiplication, so
        // 64 bits cannot overflow however many digits follow. With max 65535, 70000 fails at its
        // fifth digit.
        uint64_t v = 0;
        while (at < n && p[at] >= '0' && p[at] <= '9') {
            v = v * 10 + (p[at++] - '0');
            if (v > max) return false;
        }
        *out = static_cast<uint32_t>(v);
        return true;
    }
    // One plain sample; P1 samples are single digits that may touch.
    bool Sample(bool bit, uint32_t max, uint32_t* out) {
        if (!bit) return Number(max, out);
        // In P1 the text `0110` is four samples, where Number would read it as 110.
        SkipSpaceAndComments();
        if (at >= n || (p[at] != '0' && p[at] != '1')) return false;
        *out = p[at++] - '0';
        return true;
    }
};

struct Header {
    int kind = 0;  // 1 to 6
    uint32_t width = 0, height = 0, maxval = 1;
    size_t dataAt = 0;
    int channels = 1;
    bool Plain() const { return kind <= 3; }
};

// Fills `h` step by step, so its fields count only when the answer is true. `P5 4 2 255` and a
// newline give kind 5, 4 by 2, maxval 255 and dataAt 11, just past the newline.
bool ParseHeader(const uint8_t* data, size_t size, Header& h) {
    if (size < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '6') return false;
    h.kind = data[1] - '0';
    Cursor c{data, size, 2};
    // Keeps `P52 10` from passing as P5 with a width of 2.
    if (c.at < size && !Cursor::Space(data[c.at]) && data[c.at] != '#') return false;
    if (!c.Number(UINT32_MAX, &h.width) || !c.Number(UINT32_MAX, &h.height)) return false;
    // Bitmaps carry no maxval and keep the default of 1; asking for one would run into their
    // raster. Refusing 0 matters because Store divides by maxval.
    if (h.kind != 1 && h.kind != 4 && (!c.Number(65535, &h.maxval) || h.maxval < 1)) return false;
    h.channels = h.kind == 3 || h.kind == 6 ? 3 : 1;
    if (!h.Plain()) {
        // Exactly one whitespace byte before the raster.
        if (c.at >= size || !Cursor::Space(data[c.at])) return false;
        ++c.at;
    }
    // For plain kinds this is the byte after the last header number; Sample skips the space that
    // follows.
    h.dataAt = c.at;
    return h.width >= 1 && h.height >= 1;
}

// The kit layout of a header: bitmaps as 1-bit grey, deep samples as 16 bits.
void LayoutOf(const Header& h, int* space, int* depth) {
    *space = h.channels == 3 ? kColorRgb : kColorGrey;
    *depth = h.kind == 1 || h.kind == 4 ? 1 : h.maxval > 255 ? 16 : 8;
}

class PnmBackend : public Backend {
public:
    const char* Name() const override { return "pnm"; }
    bool Serves(int format) const override { return format == kFormatPnm; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int format) const override { return Serves(format); }

    int Detect(const uint8_t* data, size_t size) const override {
        // Looks at three bytes only; a bad size or maxval comes to light in ParseHeader.
        return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' && (Cursor::Space(data[2]) || data[2] == '#')
                   ? kFormatPnm
                   : 0;
    }

    bool Info(const uint8_t* data, size_t size, FileInfo* info) override {
        Header h;
        if (!ParseHeader(data, size, h)) return Raise(kErrCorruptData, kModule, __LINE__), false;
        int space = 0, depth = 0;
        LayoutOf(h, &space, &depth);
        info->format = kFormatPnm;
        info->compression = h.Plain() ? 1 : 0;
        // The header may name sizes up to UINT32_MAX, so they are capped to fit an int. Load
        // refuses such images instead.
        info->width = static_cast<int>(std::min<uint32_t>(h.width, INT32_MAX));
        info->height = static_cast<int>(std::min<uint32_t>(h.height, INT32_MAX));
        info->colorSpace = space;
        info->bitsPerPixel = depth * h.channels;
        info->pages = 1;
        return true;
    }

    bool Load(const LoadRequest& request, RowSink& sink) override {
        if (request.page != 1) return Raise(kErrNoSuchPage, kModule, __LINE__), false;
        Header h;
        if (!ParseHeader(request.data, request.size, h)) return Raise(kErrCorruptData, kModule, __LINE__), false;
        int space = 0, depth = 0;
        LayoutOf(h, &space, &depth);
        // The casts to int below rely on this test. The limit is checked for the whole pixel, such
        // as 48 bits for deep RGB.
        if (h.width > uint32_t(INT32_MAX) || h.height > uint32_t(INT32_MAX) ||
            !IsImageSizeAllowed(h.width, h.height, uint32_t(depth * h.channels)))
            return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        // The raster the header promises must fit in the file: raw rows whole,
        // plain samples at least one byte each (two with separators).
        const bool bits = h.kind == 1 || h.kind == 4;
        const uint64_t sampleBytes = h.maxval > 255 ? 2 : 1;
        uint64_t need = 0;
        // Cannot wrap, as ParseHeader leaves dataAt at or before the end of the data.
        const uint64_t left = request.size - h.dataAt;
        const uint64_t rowSamples = uint64_t(h.width) * h.channels;
        // Raw bitmap rows fill whole bytes: a width of 10 gives 17 / 8 = 2. A P6 row of the same
        // width with maxval 1023 takes 10 * 3 * 2 = 60.
        const uint64_t rawRow = h.kind == 4 ? (uint64_t(h.width) + 7) / 8 : rowSamples * sampleBytes;
        const uint64_t perSample = h.kind == 1 ? 1 : 2;
        // The extra 1 lets the last plain sample go without a separator: four P2 samples count as
        // 8, so 7 bytes pass. A product that overflows counts as not fitting.
        const bool fits = h.Plain() ? CheckedMul(rowSamples * perSample, h.height, &need) && need <= left + 1
                                    : CheckedMul(rawRow, h.height, &need) && need <= left;
        // With 250 raster bytes, a 100 by 10 P5 still has at least one whole row, so two rows load
        // and the other eight are zero.
        if (!fits) {
            // A raw file cut short loads as far as its rows go, the rest blank.
            if (h.Plain() || left < rawRow) return Raise(kErrCorruptData, kModule, __LINE__), false;
        }
        Image d;
        int error = 0;
        // Made one row high and given the real height afterwards: the pixels go to the sink row by
        // row, and `d` only describes them.
        if (!d.Create(static_cast<int>(h.width), 1, space, depth, 0, &error)) return Raise(error, kModule, __LINE__), false;
        d.height = static_cast<int>(h.height);
        if (!sink.Begin(d)) {
            // A sink that stops without raising an error counts as a user abort; an error already
            // raised is left to stand.
            if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
            return false;
        }
        std::vector<uint8_t> row(d.RowBytes());
        Cursor c{request.data, request.size, h.dataAt};
        bool short_ = false;
        for (uint32_t y = 0; y < h.height; ++y) {
            // Store only ever sets bits in a bitmap row, so ones from the row before would stay
            // without this. It also makes samples with no data zero.
            std::fill(row.begin(), row.end(), 0);
            if (!short_) {
                if (h.Plain()) {
                    for (uint64_t i = 0; i < rowSamples && !short_; ++i) {
                        uint32_t v = 0;
                        // Fails at the end of the data, at a byte that starts no sample and at a
                        // value above maxval. Samples already stored in this row are kept.
                        if (!c.Sample(bits, bits ? 1 : h.maxval, &v)) {
                            short_ = true;
                            break;
                        }
                        Store(h, depth, row.data(), i, v);
                    }
                } else if (c.at + rawRow <= request.size) {
                    const uint8_t* in = request.data + c.at;
                    c.at += rawRow;
                    if (h.kind == 4) {
                        for (uint64_t i = 0; i < rawRow; ++i) row[i] = static_cast<uint8_t>(~in[i]);
                        // The inversion may have set the padding bits, so those past the width are
                        // cleared. A width of 10 leaves two pixels in the last byte and a mask of
                        // 0xC0.
                        if (h.width % 8) row[rawRow - 1] &= static_cast<uint8_t>(0xFF << (8 - h.width % 8));
                    } else {
                        for (uint64_t i = 0; i < rowSamples; ++i)
                            Store(h, depth, row.data(), i, sampleBytes == 2 ? LoadBE16(in + 2 * i) : in[i]);
                    }
                } else {
                    short_ = true;
                }
            }
            if (!sink.Row(static_cast<int>(y), row.data(), row.size())) {
                if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
                return false;
            }
        }
        // Judged only after every row has gone to the sink: a plain file then fails although its
        // rows were delivered, while a raw one succeeds with a warning.
        if (short_) {
            if (h.Plain()) return Raise(kErrCorruptData, kModule, __LINE__), false;
            Warn(kWarnDataEndsEarly, kModule, __LINE__);
        }
        return true;
    }

    bool Save(const Image& image, int formatCode, std::vector<uint8_t>& out) override;

private:
    // One sample scaled from 0..maxval to the channel's range (bitmap 1 = black, kit 1 = white).
    static void Store(const Header& h, int depth, uint8_t* row, uint64_t i, uint32_t v) {
        if (depth == 1) {
            // Sample 10 lands in byte 1 under the mask 0x80 >> 2 = 0x20.
            if (v == 0) row[i / 8] = static_cast<uint8_t>(row[i / 8] | (0x80 >> (i % 8)));
            return;
        }
        // Raw samples are not compared with maxval when read, and a larger one would scale past
        // the channel's range.
        v = std::min(v, h.maxval);
        if (depth == 16) {
            // Half of maxval is added to round to the nearest value: 512 of 1023 gives 33554431 /
            // 1023 = 32800. The result is stored in the machine's own byte order.
            const auto s = static_cast<uint16_t>(h.maxval == 65535 ? v : (uint64_t(v) * 65535 + h.maxval / 2) / h.maxval);
            std::memcpy(row + 2 * i, &s, 2);
        } else {
            // With maxval 15, a 7 becomes (1785 + 7) / 15 = 119 and a 15 becomes 255.
            row[i] = static_cast<uint8_t>(h.maxval == 255 ? v : (v * 255 + h.maxval / 2) / h.maxval);
        }
    }
};

bool PnmBackend::Save(const Image& im, int formatCode, std::vector<uint8_t>& out) {
    const bool plain = SubTypeOf(formatCode) == kSubTypePlain;
    // Two palette entries of black and white make a bitmap as grey bits do;
    // `whiteFirst` when entry 0 is the white one.
    const auto isLevel = [](const RGBQUAD& q, uint8_t v) { return q.rgbRed == v && q.rgbGreen == v && q.rgbBlue == v; };
    const bool twoLevels = im.colorSpace == kColorIndexed && im.depth == 1 && im.palette.size() == 2 &&
                           ((isLevel(im.palette[0], 0) && isLevel(im.palette[1], 255)) ||
                            (isLevel(im.palette[0], 255) && isLevel(im.palette[1], 0)));
    // With white first, an index bit of 1 already means black, as PNM has it, so Save writes the
    // raw bytes unchanged; in the other cases it inverts them.
    const bool whiteFirst = twoLevels && im.palette[0].rgbRed == 255;
    const bool bitmap = (im.colorSpace == kColorGrey && im.depth == 1) || twoLevels;
    bool grey = im.colorSpace == kColorGrey;
    if (im.colorSpace == kColorIndexed) {
        // An indexed image with only grey entries is saved with one channel, taken from the red
        // part. An empty palette passes this test too.
        grey = std::all_of(im.palette.begin(), im.palette.end(),
                           [](const RGBQUAD& q) { return q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue; });
    }
    if (im.colorSpace != kColorGrey && im.colorSpace != kColorRgb && im.colorSpace != kColorIndexed) {
        return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
    }
    const int channels = grey ? 1 : 3;
    const bool deep = im.depth == 16;
    const int kind = bitmap ? (plain ? 1 : 4) : grey ? (plain ? 2 : 5) : (plain ? 3 : 6);
    std::string header = "P" + std::to_string(kind) + "\n" + std::to_string(im.width) + " " + std::to_string(im.height) + "\n";
    // Samples are written unscaled, so maxval is the full range of 8 or 16 bits.
    if (!bitmap) header += deep ? "65535\n" : "255\n";
    try {
        out.assign(header.begin(), header.end());
        // Pixels are stepped over by the image's own channel count, while only the first
        // `channels` of each are written.
        const int stride = im.Channels();
        std::string line;
        for (int y = 0; y < im.height; ++y) {
            const uint8_t* r = im.Row(y);
            if (bitmap) {
                const size_t bytes = (size_t(im.width) + 7) / 8;
                for (int x = 0; x < im.width; ++x) {
                    // With white first a 1 bit is black, otherwise a 0 bit is.
                    const bool black = (((r[x / 8] >> (7 - x % 8)) & 1) != 0) == whiteFirst;
                    if (plain) line += black ? "1 " : "0 ";
                }
                if (!plain)
                    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(whiteFirst ? r[i] : ~r[i]));
            } else {
                for (int x = 0; x < im.width; ++x)
                    for (int ch = 0; ch < channels; ++ch) {
                        uint32_t v;
                        if (im.colorSpace == kColorIndexed) {
                            const int index = Sample8(im, y, x, 0);
                            // An index past the palette is written as black.
                            const RGBQUAD q = size_t(index) < im.palette.size() ? im.palette[index] : RGBQUAD{0, 0, 0, 0};
                            v = ch == 0 ? q.rgbRed : ch == 1 ? q.rgbGreen : q.rgbBlue;
                        } else if (deep) {
                            uint16_t s;
                            std::memcpy(&s, r + 2 * (size_t(x) * stride + ch), 2);
                            v = s;
                        } else {
                            v = r[size_t(x) * stride + ch];
                        }
                        if (plain) {
                            line += std::to_string(v);
                            line += ' ';
                        } else if (deep) {
                            // The file wants the high byte first: 0x1234 goes out as 0x12, 0x34.
                            out.push_back(static_cast<uint8_t>(v >> 8));
                            out.push_back(static_cast<uint8_t>(v));
                        } else {
                            out.push_back(static_cast<uint8_t>(v));
                        }
                    }
            }
            if (plain) {
                // Lines of at most 70 characters.
                size_t start = 0;
                while (start < line.size()) {
                    // Each sample takes at most six characters with its closing space, so a space
                    // is found in every stretch of 70 and `end` moves on. The cut falls behind
                    // that space, which then becomes the newline: a long run of `255 ` breaks
                    // after 68 characters.
                    size_t end = std::min(line.size(), start + 70);
                    if (end < line.size()) end = line.rfind(' ', end - 1) + 1;
                    out.insert(out.end(), line.begin() + start, line.begin() + end);
                    out.back() = '\n';
                    start = end;
                }
                line.clear();
            }
            // After an abort or a failed allocation `out` may hold part of a file, so its content
            // counts only when Save returns true.
            if (!Progress(y + 1, static_cast<unsigned>(im.height))) return Raise(kErrUserAbort, kModule, __LINE__), false;
        }
    } catch (const std::bad_alloc&) {
        return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Backend> MakePnmBackend() { return std::make_unique<PnmBackend>(); }

}  // namespace kit
