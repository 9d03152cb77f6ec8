// The kit's images and page documents, and the calls that make, convert and
// exchange them as DIBs and rows.
#include <algorithm>
#include <cstring>

#include "platform/imagingkit/KitInternal.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"

namespace kit {

namespace {

// A layout is accepted as a whole: colour space, bits per sample and up to 8 extra channels.
// One-bit grey and indexed pixels take no extras, because the packed helpers below find a value
// from x alone and have no room for a second value per pixel. RGB at 8 bits with 2 extras passes,
// indexed at 4 bits with 1 extra does not.
bool ValidLayout(int colorSpace, int depth, int extra) {
    if (extra < 0 || extra > 8) return false;
    switch (colorSpace) {
        case kColorRgb: return depth == 8 || depth == 16;
        case kColorCmyk: return depth == 8 || depth == 16;
        case kColorGrey: return depth == 8 || depth == 16 || (depth == 1 && extra == 0);
        case kColorIndexed: return (depth == 1 || depth == 4 || depth == 8) && extra == 0;
        default: return false;
    }
}

// Spreads the entries evenly from black to white: 2 entries give 0 and 255, 16 entries give steps
// of 17 and 256 entries give the index itself. Zero entries give an empty table, which DibPalette
// relies on for layouts without one; a single entry would be black, the test keeping the divisor
// from being zero.
std::vector<RGBQUAD> GreyRamp(int entries) {
    std::vector<RGBQUAD> ramp(entries);
    for (int i = 0; i < entries; ++i) {
        const BYTE v = static_cast<BYTE>(entries > 1 ? i * 255 / (entries - 1) : 0);
        ramp[i] = {v, v, v, 0};
    }
    return ramp;
}

// Sample `c` of pixel `x` of a row of 8- or 16-bit samples.
inline uint32_t Sample(const Image& im, const uint8_t* row, int x, int c) {
    // Samples are interleaved, so extra channels count in the step from pixel to pixel. In RGB
    // with one extra, channel 2 of pixel 3 is sample 3 * 4 + 2 = 14, at byte 14 for 8 bits and
    // byte 28 for 16.
    const size_t i = static_cast<size_t>(x) * im.Channels() + c;
    if (im.depth == 16) {
        uint16_t v;
        // Copied rather than read through a cast pointer, since a row need not start at an address
        // aligned for 16 bits.
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    return row[i];
}
// Counterpart of Sample. The value is cut to the sample's width, not clamped, so callers must
// scale it to the image's depth first.
inline void PutSample(const Image& im, uint8_t* row, int x, int c, uint32_t v) {
    const size_t i = static_cast<size_t>(x) * im.Channels() + c;
    if (im.depth == 16) {
        const uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * i, &s, 2);
    } else {
        row[i] = static_cast<uint8_t>(v);
    }
}

// Bit-packed index or grey value of pixel x (depth 1, 4 or 8 with one channel).
inline uint32_t PackedValue(const uint8_t* row, int x, int depth) {
    // The leftmost pixel sits in the highest bits. At depth 4, pixel 0 is the high half of byte 0
    // and pixel 1 the low half; at depth 1, pixel 10 is in byte 1, shifted down by 7 - 2 = 5.
    if (depth == 8) return row[x];
    if (depth == 4) return (row[x / 2] >> ((1 - x % 2) * 4)) & 0xF;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}
inline void PutPacked(uint8_t* row, int x, int depth, uint32_t v) {
    if (depth == 8) {
        row[x] = static_cast<uint8_t>(v);
    } else if (depth == 4) {
        const int shift = (1 - x % 2) * 4;
        // Neighbouring pixels share the byte, so their bits are kept and only this pixel's are
        // replaced. Pixel 3 at depth 4 has shift 0 in byte 1: the mask keeps the high half, which
        // belongs to pixel 2.
        row[x / 2] = static_cast<uint8_t>((row[x / 2] & ~(0xF << shift)) | ((v & 0xF) << shift));
    } else {
        const int shift = 7 - x % 8;
        row[x / 8] = static_cast<uint8_t>((row[x / 8] & ~(1 << shift)) | ((v & 1) << shift));
    }
}

// Tells which rows hold one bit-packed value per pixel. An 8-bit indexed image counts as packed,
// an 8-bit grey one does not. Sample and PutSample address whole bytes, so code that walks samples
// must ask this first.
bool Packed(const Image& im) { return im.colorSpace == kColorIndexed || im.depth == 1; }

// How an image looks as a DIB: bits per pixel, compression code, colour table entries and bytes
// per padded row. The header, the size calculation and the row copies take their figures from
// here, so they stay in step.
struct DibLayout {
    int bits = 0;
    DWORD compression = 0;
    int paletteEntries = 0;
    uint64_t stride = 0;
};

// Extra channels are not counted, as a DIB made here carries colour only: RGB with an alpha
// channel is still 24 bits at depth 8. Eight-bit grey gets a 256-entry table because a plain 8-bit
// DIB is an indexed one; 16-bit grey and CMYK are marked by their own compression codes instead.
DibLayout LayoutOf(const Image& im) {
    DibLayout l;
    if (Packed(im)) {
        l.bits = im.depth;
        // One entry for each value a pixel can take: 2, 16 or 256 for depths 1, 4 and 8.
        l.paletteEntries = 1 << im.depth;
    } else if (im.colorSpace == kColorGrey) {
        l.bits = im.depth;
        if (im.depth == 8) l.paletteEntries = 256;
        else l.compression = kDibGrey16;
    } else if (im.colorSpace == kColorCmyk) {
        l.bits = 4 * im.depth;
        l.compression = kDibCmyk;
    } else {
        l.bits = 3 * im.depth;
    }
    // Needs the final bit count. A DIB row is padded to a multiple of four bytes, so 5 pixels of
    // 24 bits take 15 bytes in a stride of 16.
    l.stride = AlignedRowBytes(im.width, static_cast<uint32_t>(l.bits));
    return l;
}

// The DIB row of image row y (colour channels only, blue first for RGB).
void ToDibRow(const Image& im, int y, uint8_t* out, size_t bytes) {
    // Rows kept blue first are the DIB's rows already.
    if (im.IsBlueFirst()) {
        // Bounded by both sizes: the output may be longer than the row because of DIB padding.
        // Padding is not written here, so callers clear the output beforehand.
        std::memcpy(out, im.StoredRow(y), std::min(bytes, im.RowBytes()));
        return;
    }
    const uint8_t* row = im.Row(y);
    if (Packed(im)) {
        // Index and bit values have the same packing in image and DIB, so the bytes go over
        // unchanged; their meaning travels in the table from DibPalette.
        std::memcpy(out, row, std::min(bytes, im.RowBytes()));
        return;
    }
    const int cc = im.ColorChannels();
    const int sb = im.depth / 8;
    const size_t pixelBytes = static_cast<size_t>(std::min(cc, 4)) * sb;
    // Counts whole pixels that fit in the output, so a short buffer ends on a pixel boundary: 10
    // bytes of 24-bit output take 3 pixels, and the tenth byte is left as it was.
    const size_t pixels = std::min(static_cast<size_t>(im.width), bytes / pixelBytes);
    const int channels = im.Channels();
    // Whole rows of the common layouts: copied, or turned blue first pixel by pixel.
    if (sb == 1 && channels == cc) {
        if (im.colorSpace != kColorRgb) {
            std::memcpy(out, row, pixels * pixelBytes);
        } else {
            for (size_t x = 0; x < pixels; ++x) {
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
            }
        }
        return;
    }
    if (sb == 1 && im.colorSpace == kColorRgb) {  // extra channels left out
        for (size_t x = 0; x < pixels; ++x) {
            const uint8_t* p = row + x * channels;
            out[3 * x] = p[2], out[3 * x + 1] = p[1], out[3 * x + 2] = p[0];
        }
        return;
    }
    if (sb == 2 && channels == cc && im.colorSpace != kColorRgb) {  // host order is little-endian, as the DIB's
        std::memcpy(out, row, pixels * pixelBytes);
        return;
    }
    // Takes what the whole-row cases above leave: 16-bit RGB, and grey or CMYK whose extra
    // channels must be skipped. Sample steps over the extras, while the output advances by colour
    // channels only.
    for (int x = 0; x < im.width; ++x) {
        if ((static_cast<size_t>(x) + 1) * pixelBytes > bytes) break;
        uint8_t* o = out + static_cast<size_t>(x) * pixelBytes;
        for (int c = 0; c < cc; ++c) {
            // Red and blue change places for RGB (channel 0 goes to 2, 1 stays, 2 goes to 0); grey
            // and CMYK keep their order.
            const int target = im.colorSpace == kColorRgb ? 2 - c : c;
            const uint32_t v = Sample(im, row, x, c);
            if (sb == 2) {
                o[2 * target] = static_cast<uint8_t>(v);
                o[2 * target + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                o[target] = static_cast<uint8_t>(v);
            }
        }
    }
}

// The reverse of ToDibRow, writing red first through Row(). Input pixels are expected to hold
// colour channels only, and extra channels of the image keep the values they have. That is why a
// 32-bit DIB with alpha cannot come through here and has its own loop in KitImageImportDib.
void FromDibRow(Image& im, int y, const uint8_t* in, size_t bytes) {
    uint8_t* row = im.Row(y);
    if (Packed(im)) {
        std::memcpy(row, in, std::min(bytes, im.RowBytes()));
        return;
    }
    const int cc = im.ColorChannels();
    const int sb = im.depth / 8;
    const size_t pixelBytes = static_cast<size_t>(cc) * sb;
    // 8-bit samples without extra channels: whole rows, not sample by sample.
    if (sb == 1 && im.Channels() == cc) {
        const size_t pixels = std::min(static_cast<size_t>(im.width), bytes / pixelBytes);
        if (im.colorSpace == kColorRgb) {
            for (size_t x = 0; x < pixels; ++x) {
                row[3 * x] = in[3 * x + 2];
                row[3 * x + 1] = in[3 * x + 1];
                row[3 * x + 2] = in[3 * x];
            }
        } else {
            std::memcpy(row, in, pixels * pixelBytes);
        }
        return;
    }
    for (int x = 0; x < im.width; ++x) {
        // Stops before a pixel that the input holds only in part; the remaining pixels of the row
        // stay as they were.
        if ((static_cast<size_t>(x) + 1) * pixelBytes > bytes) break;
        const uint8_t* p = in + static_cast<size_t>(x) * pixelBytes;
        for (int c = 0; c < cc; ++c) {
            const int source = im.colorSpace == kColorRgb ? 2 - c : c;
            // Sixteen-bit samples are put together from their low and high byte, so the input
            // needs no alignment: bytes 34 and 12 (hex) become 0x1234.
            const uint32_t v = sb == 2 ? uint32_t(p[2 * source]) | uint32_t(p[2 * source + 1]) << 8 : p[source];
            PutSample(im, row, x, c, v);
        }
    }
}

// Turns a resolution fraction into the whole pixels per metre a DIB header holds. 300/1 per inch
// is 300 / 0.0254, rounded to 11811; 118/1 per centimetre is 11800. A numerator or denominator
// that is not positive, or a unit other than these two, gives 0.
int32_t PelsPerMeter(int num, int den, int unit) {
    if (den <= 0 || num <= 0) return 0;
    const double perUnit = static_cast<double>(num) / den;
    if (unit == kResInch) return static_cast<int32_t>(perUnit / 0.0254 + 0.5);
    if (unit == kResCentimetre) return static_cast<int32_t>(perUnit * 100 + 0.5);
    return 0;
}

// Failure comes back as a null pointer with the reason in *error, left there by Image::Create.
std::unique_ptr<Image> NewImage(int width, int height, int colorSpace, int depth, int extra, int* error) {
    auto image = std::make_unique<Image>();
    if (!image->Create(width, height, colorSpace, depth, extra, error)) return nullptr;
    return image;
}

// The image as a new image of another layout, sample by sample (same depth unless stated).
int Luma(uint32_t r, uint32_t g, uint32_t b) { return static_cast<int>((r * 299 + g * 587 + b * 114 + 500) / 1000); }

}  // namespace

// True when each table entry is its own index as a grey, so that an index can be read directly as
// a grey level. The match is exact: one entry off by one fails it, and so does an empty table or a
// depth below 8.
bool IsGreyRampIndexed(const Image& im) {
    if (im.colorSpace != kColorIndexed || im.depth != 8 || im.palette.empty()) return false;
    for (size_t i = 0; i < im.palette.size(); ++i) {
        const RGBQUAD& e = im.palette[i];
        if (e.rgbRed != i || e.rgbGreen != i || e.rgbBlue != i) return false;
    }
    return true;
}

// Gives code outside this unit the figures of LayoutOf without exposing its type. Any of the three
// pointers may be null; the padded row length is the return value.
uint64_t DibLayoutOf(const Image& im, int* bits, DWORD* compression, int* paletteEntries) {
    const DibLayout l = LayoutOf(im);
    if (bits) *bits = l.bits;
    if (compression) *compression = l.compression;
    if (paletteEntries) *paletteEntries = l.paletteEntries;
    return l.stride;
}
void ImageRowToDib(const Image& im, int y, uint8_t* out, size_t bytes) { ToDibRow(im, y, out, bytes); }
void DibToImageRow(Image& im, int y, const uint8_t* in, size_t bytes) { FromDibRow(im, y, in, bytes); }
std::vector<RGBQUAD> DibPalette(const Image& im) {
    const DibLayout l = LayoutOf(im);
    std::vector<RGBQUAD> table = im.colorSpace == kColorIndexed ? im.palette : GreyRamp(l.paletteEntries);
    // An indexed image with a short table is padded with black to the full 2, 16 or 256 entries.
    // Callers count on this, as they place the pixels after exactly paletteEntries entries. Where
    // the layout has no table the result is empty.
    table.resize(l.paletteEntries, RGBQUAD{0, 0, 0, 0});
    return table;
}
// Describes the DIB that LayoutOf lays out. The positive height says that rows run bottom-up, so
// whoever writes pixels under this header must store the last image row first. biSizeImage covers
// the padded rows without header or table.
void FillDibHeader(const Image& im, BITMAPINFOHEADER& h) {
    const DibLayout l = LayoutOf(im);
    h = BITMAPINFOHEADER{};
    h.biSize = 40;
    h.biWidth = im.width;
    h.biHeight = im.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(l.bits);
    h.biCompression = l.compression;
    h.biSizeImage = static_cast<DWORD>(l.stride * im.height);
    h.biXPelsPerMeter = PelsPerMeter(im.xResNum, im.xResDen, im.resUnit);
    h.biYPelsPerMeter = PelsPerMeter(im.yResNum, im.yResDen, im.resUnit);
    h.biClrUsed = static_cast<DWORD>(l.paletteEntries);
}

int Image::ColorChannels() const {
    switch (colorSpace) {
        case kColorRgb: return 3;
        case kColorCmyk: return 4;
        default: return 1;
    }
}

// Reads one sample as 8 bits whatever the depth. Sixteen-bit samples keep their high byte, so
// 0xABCD gives 0xAB. One-bit grey is widened to 0 or 255. Indexed pixels return the raw index, not
// a colour, and ch plays no part at depths 1 and 4.
uint8_t Sample8(const Image& im, int y, int x, int ch) {
    const uint8_t* r = im.Row(y);
    switch (im.depth) {
        case 16: {
            uint16_t s;
            std::memcpy(&s, r + 2 * (size_t(x) * im.Channels() + ch), 2);
            return static_cast<uint8_t>(s >> 8);
        }
        case 4: return static_cast<uint8_t>((r[x / 2] >> (x & 1 ? 0 : 4)) & 15);
        case 1: {
            const int bit = (r[x / 8] >> (7 - x % 8)) & 1;
            return static_cast<uint8_t>(im.colorSpace == kColorIndexed ? bit : bit * 255);
        }
        default: return r[size_t(x) * im.Channels() + ch];
    }
}

// Sets up an image in channel order with rows packed one after another. A failure sets *error and
// returns false through the comma expression. The layout is checked and stored first, because the
// bits per pixel, and with them the size limit and the allocation, follow from it.
bool Image::Create(int w, int h, int space, int bits, int extra, int* error, bool zeroFill) {
    *error = 0;
    if (!ValidLayout(space, bits, extra)) return *error = kErrBadArgument, false;
    colorSpace = space;
    depth = bits;
    extraChannels = extra;
    const uint32_t bpp = static_cast<uint32_t>(BitsPerPixel());
    // The image limits of the whole library, before any allocation.
    if (!IsImageSizeAllowed(w, h, bpp)) return *error = kErrImageTooLarge, false;
    width = w;
    height = h;
    // Rounded up to whole bytes but not to four, unlike a DIB row: 10 pixels of 1 bit take (10 +
    // 7) / 8 = 2 bytes.
    m_rowBytes = (static_cast<size_t>(w) * bpp + 7) / 8;
    m_stride = m_rowBytes;
    m_block = _QMM_AllocEX(m_rowBytes * static_cast<size_t>(h), zeroFill, zeroFill ? eQmmMethodZeroed : eQmmMethodPlain,
                           QMM_HERE);
    if (m_block == QMM_NULL) return *error = kErrOutOfMemory, false;
    // The lock is held for as long as the image lives, so m_pixels stays usable; the destructor or
    // Unshare releases it.
    m_pixels = static_cast<uint8_t*>(_QMM_GlobalLock(m_block, 0, 0, QMM_HERE));
    if (!m_pixels) {
        _QMM_GlobalFree(m_block, QMM_HERE);
        return *error = kErrOutOfMemory, false;
    }
    // An indexed image starts with a usable table, a grey ramp of full length, until the caller
    // sets its own.
    if (space == kColorIndexed) palette = GreyRamp(1 << bits);
    return true;
}

// Turns rows kept blue first into red first, in place. It is const because only the storage order
// changes, not the picture. The loop assumes three bytes per pixel, so the blue-first mark may be
// set only on 8-bit RGB without extra channels.
void Image::ToChannelOrder() const {
    // Has to come before the swap: the bytes of a shared block are also seen by its other holder,
    // who would find red and blue exchanged. If Unshare throws, the mark and the pixels still
    // agree.
    if (m_bShared) Unshare();
    m_bBlueFirst = false;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = RowAt(y);
        for (int x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
}

// Names the layouts whose rows can lie in memory exactly as a plain DIB's. RGB qualifies only in
// the sense that its rows are kept blue first; 16-bit samples, CMYK and extra channels need a
// conversion by ToDibRow.
bool Image::DibLayoutHolds(int space, int bits, int extra) {
    if (extra != 0) return false;
    return (space == kColorRgb && bits == 8) || (space == kColorGrey && (bits == 8 || bits == 1)) ||
           space == kColorIndexed;
}

// Allocates one block with room for header, colour table and padded bottom-up rows, so that
// ShareDib can later hand it out without copying pixels. Header and table bytes stay unset until
// ShareDib writes them, and the pixels are not cleared: the caller must write every row.
bool Image::CreateAsDib(int w, int h, int space, int bits, int* error) {
    *error = 0;
    if (!DibLayoutHolds(space, bits, 0) || !ValidLayout(space, bits, 0)) return *error = kErrBadArgument, false;
    colorSpace = space;
    depth = bits;
    extraChannels = 0;
    const uint32_t bpp = static_cast<uint32_t>(BitsPerPixel());
    if (!IsImageSizeAllowed(w, h, bpp)) return *error = kErrImageTooLarge, false;
    width = w;
    height = h;
    m_rowBytes = (static_cast<size_t>(w) * bpp + 7) / 8;
    int entries = 0;
    // Reads colorSpace, depth and width of this object, so those must be set by now.
    m_stride = static_cast<size_t>(DibLayoutOf(*this, nullptr, nullptr, &entries));
    // Pixels follow the 40-byte header and 4 bytes per table entry: at 40 for RGB, and at 40 + 4 *
    // 256 = 1064 for 8-bit grey or indexed.
    m_pixelOffset = 40 + 4 * static_cast<size_t>(entries);
    m_bBottomUp = true;
    m_bDibBlock = true;
    m_block = _QMM_AllocEX(m_pixelOffset + m_stride * static_cast<size_t>(h), false, eQmmMethodPlain, QMM_HERE);
    if (m_block == QMM_NULL) return *error = kErrOutOfMemory, false;
    auto* base = static_cast<uint8_t*>(_QMM_GlobalLock(m_block, 0, 0, QMM_HERE));
    if (!base) {
        _QMM_GlobalFree(m_block, QMM_HERE);
        return *error = kErrOutOfMemory, false;
    }
    m_pixels = base + m_pixelOffset;
    // The stride's padding is the DIB's: zero, written once here.
    if (m_stride > m_rowBytes)
        for (int y = 0; y < h; ++y) std::memset(RowAt(y) + m_rowBytes, 0, m_stride - m_rowBytes);
    if (space == kColorIndexed) palette = GreyRamp(1 << bits);
    return true;
}

// Uses the host's DIB block as the image's own storage, without copying pixels. Members are set
// only after all checks have passed, so a refused block leaves the image empty. The preset
// kErrBadArgument tells KitImageImportDibBlock that a copying import may still work; a failed lock
// gives kErrOutOfMemory instead.
bool Image::AdoptDib(const QmmHandle& block, int* error) {
    *error = kErrBadArgument;
    const size_t size = _QMM_GlobalSize(block.Get());
    if (!block || size < 40) return false;
    auto* base = static_cast<uint8_t*>(_QMM_GlobalLock(block.Get(), 0, 0, QMM_HERE));
    if (!base) return *error = kErrOutOfMemory, false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, base, sizeof h);
    int space = 0, bits = h.biBitCount;
    int entries = 0;
    // Only the plain 40-byte header is taken, since the block's layout is reckoned from that size
    // here and in ShareDib. The smallest 32-bit height is refused because its negation a few lines
    // on would overflow.
    if (h.biSize == 40 && h.biPlanes == 1 && h.biCompression == 0 && h.biWidth > 0 && h.biHeight != 0 &&
        h.biHeight != INT32_MIN) {
        // A 24-bit pixel is three samples of 8 bits, so bits changes from bits per pixel to bits
        // per sample. For indexed images the two are the same.
        if (bits == 24) space = kColorRgb, bits = 8;
        else if (bits == 1 || bits == 4 || bits == 8) {
            space = kColorIndexed;
            entries = h.biClrUsed ? static_cast<int>(h.biClrUsed) : 1 << bits;
            if (entries > (1 << bits)) space = 0;
        }
    }
    const int w = h.biWidth, rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const uint64_t stride = space ? AlignedRowBytes(w, h.biBitCount) : 0;
    uint64_t need = 0;
    // The whole DIB must lie inside the block before any pixel is used. For 5 by 2 pixels of 24
    // bits that is 40 + 16 * 2 = 72 bytes. The sum is overflow-checked, as its parts come from the
    // header.
    if (!space || !IsImageSizeAllowed(w, rows, h.biBitCount) ||
        !CheckedMulAdd(stride, uint64_t(rows), 40 + 4 * uint64_t(entries), &need) || need > size) {
        // Balances the lock taken above; on success the lock stays with the image.
        _QMM_GlobalUnlock(block.Get(), 0, 0, QMM_HERE);
        return false;
    }
    colorSpace = space;
    depth = bits;
    extraChannels = 0;
    width = w;
    height = rows;
    m_rowBytes = (static_cast<size_t>(w) * h.biBitCount + 7) / 8;
    m_stride = static_cast<size_t>(stride);
    m_pixelOffset = 40 + 4 * static_cast<size_t>(entries);
    m_bBottomUp = h.biHeight > 0;
    // ShareDib writes a bottom-up header and a full table, so the block can go out again only if
    // it already has that shape. An 8-bit DIB with 16 table entries has its pixels at 104 instead
    // of 1064 and therefore does not qualify.
    m_bDibBlock = m_bBottomUp && entries == (space == kColorIndexed ? 1 << bits : 0);
    m_block = block;
    m_pixels = base + m_pixelOffset;
    // The block still belongs to the host as well, so it must not be changed in place;
    // ToChannelOrder takes a private copy through Unshare first.
    m_bShared = true;
    m_bAdopted = true;
    m_bBlueFirst = space == kColorRgb;
    if (space == kColorIndexed) {
        // Filled to full length with black before the block's entries are copied over its start,
        // so that every possible index has an entry.
        palette.assign(size_t(1) << bits, RGBQUAD{0, 0, 0, 0});
        std::memcpy(palette.data(), base + 40, 4 * static_cast<size_t>(entries));
    }
    if (h.biXPelsPerMeter > 0 && h.biYPelsPerMeter > 0) {
        // Pixels per metre become a fraction per centimetre without rounding: 11811 / 100 is
        // 118.11. If either axis is not positive, the image keeps the resolution it had.
        xResNum = h.biXPelsPerMeter, xResDen = 100;
        yResNum = h.biYPelsPerMeter, yResDen = 100;
        resUnit = kResCentimetre;
    }
    *error = 0;
    return true;
}

// Completes header and table in the image's block and hands the block out. An empty handle means
// that this cannot be done: the block has no DIB shape, it is still the host's own adopted block,
// whose header must not be rewritten, or the RGB rows have been turned red first. The caller then
// has to export a copy.
QmmHandle Image::ShareDib() {
    if (!m_bDibBlock || (m_bAdopted && m_bShared) || (colorSpace == kColorRgb && !m_bBlueFirst)) return QmmHandle();
    // The block's start is found from the pixels, which lie m_pixelOffset bytes into it.
    uint8_t* base = m_pixels - m_pixelOffset;
    BITMAPINFOHEADER h;
    FillDibHeader(*this, h);
    std::memcpy(base, &h, 40);
    const std::vector<RGBQUAD> table = DibPalette(*this);
    if (!table.empty()) std::memcpy(base + 40, table.data(), std::min(table.size() * 4, m_pixelOffset - 40));
    // From here on the block has a second holder, so in-place changes need Unshare and the
    // destructor no longer frees it.
    m_bShared = true;
    return m_block;
}

// Moves the image to a private copy of its whole block, header and table included, so the offset,
// stride and row direction stay valid. The copy is allocated and locked before any member changes;
// on failure std::bad_alloc is thrown and the image still uses the old block.
void Image::Unshare() const {
    const size_t bytes = m_pixelOffset + m_stride * static_cast<size_t>(height);
    QmmHandle copy = _QMM_AllocEX(bytes, false, eQmmMethodPlain, QMM_HERE);
    auto* base = copy == QMM_NULL ? nullptr : static_cast<uint8_t*>(_QMM_GlobalLock(copy, 0, 0, QMM_HERE));
    if (!base) throw std::bad_alloc();
    std::memcpy(base, m_pixels - m_pixelOffset, bytes);
    // Ends this image's lock on the old block without freeing it, as another holder may still use
    // it. Pointers to rows taken before this call must not be used any more.
    _QMM_GlobalUnlock(m_block, 0, 0, QMM_HERE);
    m_block = copy;
    m_pixels = base + m_pixelOffset;
    // An adopted image may be passed to ShareDib again after this, because the block is now its
    // own.
    m_bShared = false;
}

Image::~Image() {
    // A set m_pixels means that the lock is held; it is released before the block is freed.
    if (m_pixels) _QMM_GlobalUnlock(m_block, 0, 0, QMM_HERE);
    // A shared block is the host's to free as well: only this reference goes.
    if (m_block != QMM_NULL && !m_bShared) _QMM_GlobalFree(m_block, QMM_HERE);
}

// Copies what describes the picture apart from its size, layout and pixels. The table comes along
// too, so a caller that changes the colour space must drop it, as KitImageToGrey does.
void Image::CopyDescription(const Image& other) {
    palette = other.palette;
    xResNum = other.xResNum;
    xResDen = other.xResDen;
    yResNum = other.yResNum;
    yResDen = other.yResDen;
    resUnit = other.resUnit;
    icc = other.icc;
    items = other.items;
}

// Replaces the image behind a handle, keeping the handle.
static void ReplaceImage(HIGEAR handle, std::unique_ptr<Image> image) { GetState().images[handle] = std::move(image); }

}  // namespace kit

using namespace kit;

namespace {
constexpr const char* kModule = "KitImage";

int RaiseNew(int error) { return Raise(error, kModule, __LINE__); }
}  // namespace

// ---- Handles and copies ------------------------------------------------------------

bool KitImageIsValid(HIGEAR image) {
    KIT_CALL(image);
    return FindImage(image) != nullptr;
}

int KitImageDelete(HIGEAR image) {
    KIT_CALL(image);
    BeginCall();
    // erase reports how many entries it removed, so deleting the same handle twice raises
    // kErrInvalidHandle the second time.
    if (!GetState().images.erase(image)) return Raise(kErrInvalidHandle, kModule, __LINE__);
    return 0;
}

int KitImageCreate(int width, int height, int bitsPerPixel, DWORD compression, int reserved, HIGEAR* image) {
    KIT_CALL(width, height, bitsPerPixel, compression, reserved, image);
    BeginCall();
    if (!image) return Raise(kErrBadArgument, kModule, __LINE__);
    *image = 0;
    int space = kColorRgb, depth = 8, extra = 0;
    switch (bitsPerPixel) {
        case 1:
        case 4:
        case 8: space = kColorIndexed, depth = bitsPerPixel; break;
        case 16: space = kColorGrey, depth = 16; break;
        case 24: break;
        // Thirty-two bits can mean two layouts and the compression code decides: kDibCmyk gives
        // four inks, anything else gives RGB with one extra channel. 64 bits follow the same rule
        // with 16-bit samples.
        case 32: compression == kDibCmyk ? (space = kColorCmyk) : (extra = 1); break;
        case 48: depth = 16; break;
        case 64: compression == kDibCmyk ? (space = kColorCmyk) : (extra = 1); depth = 16; break;
        default: return Raise(kErrBadArgument, kModule, __LINE__);
    }
    int error = 0;
    auto created = NewImage(width, height, space, depth, extra, &error);
    if (!created) return RaiseNew(error);
    *image = AddImage(std::move(created));
    return 0;
}

int KitImageCopy(HIGEAR source, HIGEAR* copy) {
    KIT_CALL(source, copy);
    BeginCall();
    if (!copy) return Raise(kErrBadArgument, kModule, __LINE__);
    *copy = 0;
    const Image* from = FindImage(source);
    if (!from) return Raise(kErrInvalidHandle, kModule, __LINE__);
    int error = 0;
    auto made = NewImage(from->width, from->height, from->colorSpace, from->depth, from->extraChannels, &error);
    if (!made) return RaiseNew(error);
    made->CopyDescription(*from);
    // Row by row rather than as one block, since the source may be stored bottom-up with padded
    // rows while the new image is packed. Only RowBytes() are copied, so padding stays out.
    for (int y = 0; y < from->height; ++y) std::memcpy(made->Row(y), from->Row(y), from->RowBytes());
    *copy = AddImage(std::move(made));
    return 0;
}

int KitImageDimensions(HIGEAR image, int* width, int* height, int* bitsPerPixel) {
    KIT_CALL(image, width, height, bitsPerPixel);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (width) *width = im->width;
    if (height) *height = im->height;
    // Counts the DIB's bits, thus colour channels only: RGB with an alpha channel, created with
    // 32, is reported as 24.
    if (bitsPerPixel) *bitsPerPixel = LayoutOf(*im).bits;
    return 0;
}

int KitImageIsGrey(HIGEAR image, int* grey) {
    KIT_CALL(image, grey);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im || !grey) return Raise(im ? kErrBadArgument : kErrInvalidHandle, kModule, __LINE__);
    bool isGrey = im->colorSpace == kColorGrey;
    if (im->colorSpace == kColorIndexed) {
        // An indexed image is grey only if its table is the exact black-to-white ramp for its
        // depth. A table of greys in another order, such as white first, answers 0, because its
        // indexes do not rise with brightness.
        isGrey = true;
        const auto ramp = GreyRamp(1 << im->depth);
        for (size_t i = 0; i < im->palette.size() && i < ramp.size(); ++i)
            if (im->palette[i].rgbRed != ramp[i].rgbRed || im->palette[i].rgbGreen != ramp[i].rgbRed ||
                im->palette[i].rgbBlue != ramp[i].rgbRed)
                isGrey = false;
    }
    *grey = isGrey ? 1 : 0;
    return 0;
}

int KitImageConvertDepth(HIGEAR image, int bitsPerPixel) {
    KIT_CALL(image, bitsPerPixel);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    // Samples are converted one at a time, so bit-packed images are refused.
    if (Packed(*im)) return Raise(kErrBadArgument, kModule, __LINE__);
    // The argument counts all channels, extras included: RGB with one extra takes 32 or 64, plain
    // RGB 24 or 48. Zero asks for 8 bits per sample. A number that does not divide evenly becomes
    // 0 and fails the next test.
    const int target = bitsPerPixel == 0 ? 8 : bitsPerPixel % im->Channels() == 0 ? bitsPerPixel / im->Channels() : 0;
    if (target != 8 && target != 16) return Raise(kErrBadArgument, kModule, __LINE__);
    if (target == im->depth) return 0;
    int error = 0;
    auto made = NewImage(im->width, im->height, im->colorSpace, target, im->extraChannels, &error);
    if (!made) return RaiseNew(error);
    made->CopyDescription(*im);
    const int n = im->Channels();
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x)
            for (int c = 0; c < n; ++c) {
                const uint32_t v = Sample(*im, im->Row(y), x, c);
                // Multiplying by 257 repeats the byte, so 0xAB becomes 0xABAB and 255 becomes
                // 65535, full white. Dropping the low byte reverses it exactly, so going from 8 to
                // 16 bits and back loses nothing.
                PutSample(*made, made->Row(y), x, c, target == 8 ? v >> 8 : v * 257);
            }
    ReplaceImage(image, std::move(made));
    return 0;
}

// Scales by picking the nearest earlier source pixel, without blending, which also works for
// indexes, whose averages would mean nothing. Depth, extra channels and table stay as they are.
int KitImageResize(HIGEAR image, int width, int height, int reserved, COLORREF fill) {
    KIT_CALL(image, width, height, reserved, fill);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    int error = 0;
    auto made = NewImage(width, height, im->colorSpace, im->depth, im->extraChannels, &error);
    if (!made) return RaiseNew(error);
    made->CopyDescription(*im);
    const size_t bitsPerPixel = static_cast<size_t>(im->BitsPerPixel());
    for (int y = 0; y < height; ++y) {
        // Maps the new row to an old one, rounding down, so the result stays below the old height:
        // from 100 rows to 50, row 10 reads row 20 and row 49 reads row 98. The 64-bit product
        // keeps large sizes from overflowing.
        const int sy = static_cast<int>(static_cast<int64_t>(y) * im->height / height);
        const uint8_t* src = im->Row(sy);
        uint8_t* dst = made->Row(y);
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(static_cast<int64_t>(x) * im->width / width);
            if (Packed(*im)) {
                PutPacked(dst, x, im->depth, PackedValue(src, sx, im->depth));
            } else {
                // Unpacked pixels are whole bytes, so all channels, extras included, move
                // together.
                const size_t b = bitsPerPixel / 8;
                std::memcpy(dst + x * b, src + sx * b, b);
            }
        }
    }
    ReplaceImage(image, std::move(made));
    return 0;
}

int KitImageToGrey(HIGEAR image) {
    KIT_CALL(image);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    // Grey images of any depth are left alone, one-bit ones included. In the code below, Packed
    // therefore means indexed.
    if (im->colorSpace == kColorGrey) return 0;
    const int depth = Packed(*im) ? 8 : im->depth;
    int error = 0;
    auto made = NewImage(im->width, im->height, kColorGrey, depth, Packed(*im) ? 0 : im->extraChannels, &error);
    if (!made) return RaiseNew(error);
    made->CopyDescription(*im);
    // CopyDescription brought the source's table along; a grey image has no use for it.
    made->palette.clear();
    const uint32_t max = depth == 16 ? 65535 : 255;
    for (int y = 0; y < im->height; ++y) {
        const uint8_t* src = im->Row(y);
        uint8_t* dst = made->Row(y);
        for (int x = 0; x < im->width; ++x) {
            uint32_t v = 0;
            if (Packed(*im)) {
                const uint32_t i = PackedValue(src, x, im->depth);
                // An index beyond the table counts as black instead of reading past its end.
                const RGBQUAD q = i < im->palette.size() ? im->palette[i] : RGBQUAD{0, 0, 0, 0};
                v = static_cast<uint32_t>(Luma(q.rgbRed, q.rgbGreen, q.rgbBlue));
            } else if (im->colorSpace == kColorRgb) {
                v = static_cast<uint32_t>(Luma(Sample(*im, src, x, 0), Sample(*im, src, x, 1), Sample(*im, src, x, 2)));
            } else {  // CMYK: ink removes light
                const uint32_t k = Sample(*im, src, x, 3);
                // Light left by one ink, dimmed by black: with 8-bit samples, no cyan and black at
                // 128, red is 255 * 127 / 255 = 127. At 16 bits the largest product, 65535 *
                // 65535, still fits in 32 unsigned bits.
                const uint32_t r = (max - std::min(max, Sample(*im, src, x, 0))) * (max - k) / max;
                const uint32_t g = (max - std::min(max, Sample(*im, src, x, 1))) * (max - k) / max;
                const uint32_t b = (max - std::min(max, Sample(*im, src, x, 2))) * (max - k) / max;
                v = static_cast<uint32_t>(Luma(r, g, b));
            }
            PutSample(*made, dst, x, 0, v);
            // Extra channels move from behind the old colour channels to behind the single grey
            // one: in RGB the first goes from channel 3 to channel 1.
            for (int e = 0; e < made->extraChannels; ++e)
                PutSample(*made, dst, x, 1 + e, Sample(*im, src, x, im->ColorChannels() + e));
        }
    }
    ReplaceImage(image, std::move(made));
    return 0;
}

// ---- DIB exchange --------------------------------------------------------------------

int IG_image_DIB_export_size_calc(HIGEAR image, DWORD* bytes, const int32_t options[6]) {
    KIT_CALL(image, bytes, options);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (!bytes) return Raise(kErrBadArgument, kModule, __LINE__);
    const DibLayout l = LayoutOf(*im);
    uint64_t total = 0;
    // Header, table and padded rows, the same sum that KitImageExportDib demands of its buffer. A
    // total beyond 32 bits is refused, as the result is a DWORD.
    if (!CheckedMulAdd(l.stride, static_cast<uint64_t>(im->height), 40 + 4 * uint64_t(l.paletteEntries), &total) ||
        total > 0xFFFFFFFFu)
        return Raise(kErrImageTooLarge, kModule, __LINE__);
    *bytes = static_cast<DWORD>(total);
    return 0;
}

int KitImageExportDib(HIGEAR image, BYTE* buffer, DWORD size, const int32_t options[6]) {
    KIT_CALL(image, buffer, size, options);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (!buffer) return Raise(kErrBadArgument, kModule, __LINE__);
    const DibLayout l = LayoutOf(*im);
    const uint64_t header = 40 + 4 * uint64_t(l.paletteEntries);
    // Checked before anything is written, so a buffer that is too small stays untouched.
    if (header + l.stride * uint64_t(im->height) > size) return Raise(kErrBufferTooSmall, kModule, __LINE__);
    BITMAPINFOHEADER h;
    FillDibHeader(*im, h);
    std::memcpy(buffer, &h, 40);
    const std::vector<RGBQUAD> table = DibPalette(*im);
    if (!table.empty()) std::memcpy(buffer + 40, table.data(), table.size() * 4);
    for (int y = 0; y < im->height; ++y) {
        // Image row 0 is the top and goes last. For 5 by 2 pixels of RGB with a stride of 16, row
        // 0 lands at 40 + 16 = 56 and row 1 at 40.
        uint8_t* out = buffer + header + uint64_t(im->height - 1 - y) * l.stride;
        // ToDibRow writes pixels only; clearing first gives the padding at the row's end a fixed
        // value.
        std::memset(out, 0, l.stride);
        ToDibRow(*im, y, out, l.stride);
    }
    return 0;
}

int KitImageDibHeader(HIGEAR image, BITMAPINFOHEADER* header) {
    KIT_CALL(image, header);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (!header) return Raise(kErrBadArgument, kModule, __LINE__);
    FillDibHeader(*im, *header);
    return 0;
}

int KitImageImportDibBlock(const QmmHandle& block, HIGEAR* image) {
    KIT_CALL(image);
    BeginCall();
    if (!image) return Raise(kErrBadArgument, kModule, __LINE__);
    *image = 0;
    auto adopted = std::make_unique<Image>();
    int error = 0;
    // The cheap way first: on success the image works on the caller's block, and no pixels are
    // copied.
    if (adopted->AdoptDib(block, &error)) {
        *image = AddImage(std::move(adopted));
        return 0;
    }
    // kErrBadArgument only says that the block cannot be used as it stands, which a 32-bit or
    // long-header DIB brings about too. Other errors, such as a failed lock, end the import.
    if (error != kErrBadArgument) return Raise(error, kModule, __LINE__);
    // Another layout: imported as a copy.
    CLockedBlock locked(block.Get());
    if (!locked || locked.Size() < sizeof(BITMAPINFOHEADER)) return Raise(kErrBadArgument, kModule, __LINE__);
    return KitImageImportDib(reinterpret_cast<const BITMAPINFOHEADER*>(locked.Data()), image);
}

int KitImageShareDib(HIGEAR image, QmmHandle* block) {
    KIT_CALL(image, block);
    BeginCall();
    Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (!block) return Raise(kErrBadArgument, kModule, __LINE__);
    *block = im->ShareDib();
    return 0;
}

// Builds an image of its own from a DIB in memory, so the source may go once the call returns. It
// accepts more than AdoptDib does: longer headers, CMYK, alpha and 16-bit samples. Bit count and
// compression must match as a pair; an unknown pair raises kErrFormatUnsupported.
int KitImageImportDib(const BITMAPINFOHEADER* dib, HIGEAR* image) {
    KIT_CALL(dib, image);
    BeginCall();
    if (!dib || !image) return Raise(kErrBadArgument, kModule, __LINE__);
    *image = 0;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    if (h.biSize < 40 || h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return Raise(kErrBadArgument, kModule, __LINE__);
    const bool topDown = h.biHeight < 0;
    const int width = h.biWidth;
    // Cannot overflow, since INT32_MIN was refused above.
    const int height = topDown ? -h.biHeight : h.biHeight;
    int space = kColorRgb, depth = 8, extra = 0, entries = 0;
    switch (h.biBitCount) {
        case 1:
        case 4:
        case 8:
            if (h.biCompression != 0) return Raise(kErrFormatUnsupported, kModule, __LINE__);
            space = kColorIndexed, depth = h.biBitCount;
            entries = h.biClrUsed ? static_cast<int>(h.biClrUsed) : 1 << depth;
            if (entries > (1 << depth)) return Raise(kErrBadArgument, kModule, __LINE__);
            break;
        case 16:
            if (h.biCompression != kDibGrey16) return Raise(kErrFormatUnsupported, kModule, __LINE__);
            space = kColorGrey, depth = 16;
            break;
        case 24:
            if (h.biCompression != 0) return Raise(kErrFormatUnsupported, kModule, __LINE__);
            break;
        case 32:
            if (h.biCompression == kDibCmyk) space = kColorCmyk;
            else if (h.biCompression == 0) extra = 1;
            else return Raise(kErrFormatUnsupported, kModule, __LINE__);
            break;
        case 48:
            if (h.biCompression != 0) return Raise(kErrFormatUnsupported, kModule, __LINE__);
            depth = 16;
            break;
        case 64:
            if (h.biCompression != kDibCmyk) return Raise(kErrFormatUnsupported, kModule, __LINE__);
            space = kColorCmyk, depth = 16;
            break;
        default: return Raise(kErrFormatUnsupported, kModule, __LINE__);
    }
    int error = 0;
    // 24-bit rows are copied whole and kept blue first: every byte is written, none needs clearing.
    const bool asStored = h.biBitCount == 24;
    auto made = std::make_unique<Image>();
    if (!made->Create(width, height, space, depth, extra, &error, !asStored)) return RaiseNew(error);
    const auto* bytes = reinterpret_cast<const uint8_t*>(dib);
    // The table follows the header at its stated size, so headers longer than 40 bytes are stepped
    // over.
    const uint8_t* table = bytes + h.biSize;
    if (space == kColorIndexed) {
        // Full length in black first, so indexes without an entry in the DIB still find one.
        made->palette.assign(1 << depth, RGBQUAD{0, 0, 0, 0});
        std::memcpy(made->palette.data(), table, static_cast<size_t>(entries) * 4);
    }
    const uint64_t stride = AlignedRowBytes(width, h.biBitCount);
    const uint8_t* pixels = table + 4 * static_cast<size_t>(entries);
    for (int y = 0; y < height; ++y) {
        // Picks the source row for image row y counted from the top. In a bottom-up DIB of 10
        // rows, row 0 comes from stored row 9.
        const uint8_t* in = pixels + uint64_t(topDown ? y : height - 1 - y) * stride;
        if (asStored) {
            std::memcpy(made->StoredRow(y), in, made->RowBytes());
        } else if (extra) {  // blue, green, red, alpha
            uint8_t* row = made->Row(y);
            for (int x = 0; x < width; ++x) {
                row[4 * x] = in[4 * x + 2];
                row[4 * x + 1] = in[4 * x + 1];
                row[4 * x + 2] = in[4 * x];
                row[4 * x + 3] = in[4 * x + 3];
            }
        } else {
            FromDibRow(*made, y, in, stride);
        }
    }
    // Set once the raw rows are in place. Without this mark the bytes would be taken as red first,
    // and red and blue would appear exchanged.
    if (asStored) made->MarkBlueFirst();
    if (h.biXPelsPerMeter > 0 && h.biYPelsPerMeter > 0) {
        made->xResNum = h.biXPelsPerMeter, made->xResDen = 100;
        made->yResNum = h.biYPelsPerMeter, made->yResDen = 100;
        made->resUnit = kResCentimetre;
    }
    *image = AddImage(std::move(made));
    return 0;
}

int KitImageFromDibMemory(int a1, int a2, int a3, const BITMAPINFOHEADER* dib, HIGEAR* image) {
    KIT_CALL(a1, a2, a3, dib, image);
    return KitImageImportDib(dib, image);
}

// ---- Rows, palette, resolution ------------------------------------------------------

int KitImageRowGet(HIGEAR image, int a2, int row, DWORD bytes, BYTE* buffer, int form) {
    KIT_CALL(image, a2, row, bytes, buffer, form);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (!buffer || row < 0 || row >= im->height) return Raise(kErrBadArgument, kModule, __LINE__);
    const size_t full = static_cast<size_t>(LayoutOf(*im).stride);
    // The row is built in full in a zeroed buffer, so padding comes out as zeros and the caller's
    // length matters only in the final copy.
    std::vector<uint8_t> dib(full, 0);
    ToDibRow(*im, row, dib.data(), full);
    std::memcpy(buffer, dib.data(), std::min<size_t>(bytes, full));
    return 0;
}

// Takes a row in the same form that KitImageRowGet gives. Extra channels keep their values,
// because FromDibRow writes colour channels only.
int KitImageRowSet(HIGEAR image, int a2, int row, DWORD bytes, const BYTE* buffer, int form) {
    KIT_CALL(image, a2, row, bytes, buffer, form);
    BeginCall();
    Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (!buffer || row < 0 || row >= im->height) return Raise(kErrBadArgument, kModule, __LINE__);
    const size_t full = static_cast<size_t>(LayoutOf(*im).stride);
    std::vector<uint8_t> dib(full, 0);
    ToDibRow(*im, row, dib.data(), full);  // a short row keeps the rest
    std::memcpy(dib.data(), buffer, std::min<size_t>(bytes, full));
    FromDibRow(*im, row, dib.data(), full);
    return 0;
}

int KitImageRowStore(HIGEAR image, int row, const BYTE* buffer, int form) {
    KIT_CALL(image, row, buffer, form);
    const Image* im = FindImage(image);
    const DWORD full = im ? static_cast<DWORD>(LayoutOf(*im).stride) : 0;
    // Without a length argument the buffer must hold a whole padded DIB row. An unknown handle
    // gives length 0 here, and KitImageRowSet then raises the error.
    return KitImageRowSet(image, 0, row, full, buffer, form);
}

int KitImagePaletteEntrySet(HIGEAR image, int index, RGBQUAD entry) {
    KIT_CALL(image, index, entry);
    BeginCall();
    Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (im->colorSpace != kColorIndexed || index < 0 || static_cast<size_t>(index) >= im->palette.size())
        return Raise(kErrBadArgument, kModule, __LINE__);
    im->palette[index] = entry;
    return 0;
}

int KitImageResolutionSet(HIGEAR image, int xNum, int xDen, int yNum, int yDen, int unit) {
    KIT_CALL(image, xNum, xDen, yNum, yDen, unit);
    BeginCall();
    Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    // Denominators must be positive, but a numerator of 0 is allowed and ends up as 0 pixels per
    // metre in a DIB header. All values are checked before any is stored.
    if (xDen <= 0 || yDen <= 0 || xNum < 0 || yNum < 0 || unit < kResNone || unit > kResCentimetre)
        return Raise(kErrBadArgument, kModule, __LINE__);
    im->xResNum = xNum, im->xResDen = xDen, im->yResNum = yNum, im->yResDen = yDen, im->resUnit = unit;
    return 0;
}

int KitImageResolutionGet(HIGEAR image, int* xNum, int* xDen, int* yNum, int* yDen, int* unit) {
    KIT_CALL(image, xNum, xDen, yNum, yDen, unit);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (xNum) *xNum = im->xResNum;
    if (xDen) *xDen = im->xResDen;
    if (yNum) *yNum = im->yResNum;
    if (yDen) *yDen = im->yResDen;
    if (unit) *unit = im->resUnit;
    return 0;
}

// ---- Channels ---------------------------------------------------------------------------

int IG_image_channel_copy_create(KitChannelRef source, HIGEAR* out) {
    KIT_CALL(source, out);
    BeginCall();
    if (!out) return Raise(kErrBadArgument, kModule, __LINE__);
    *out = 0;
    const Image* im = FindImage(source.image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (Packed(*im) || source.channel < 1 || source.channel > im->Channels())
        return Raise(kErrBadArgument, kModule, __LINE__);
    int error = 0;
    auto made = NewImage(im->width, im->height, kColorGrey, im->depth, 0, &error);
    if (!made) return RaiseNew(error);
    made->xResNum = im->xResNum, made->xResDen = im->xResDen;
    made->yResNum = im->yResNum, made->yResDen = im->yResDen, made->resUnit = im->resUnit;
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x)
            PutSample(*made, made->Row(y), x, 0, Sample(*im, im->Row(y), x, source.channel - 1));
    *out = AddImage(std::move(made));
    return 0;
}

int IG_image_colorspace_get(HIGEAR image, int* colorSpace) {
    KIT_CALL(image, colorSpace);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (!colorSpace) return Raise(kErrBadArgument, kModule, __LINE__);
    // The family in the low byte; alpha channels in the second.
    *colorSpace = im->colorSpace | (im->extraChannels ? 0x100 * (1 + im->extraChannels) : 0x100);
    return 0;
}

int IG_image_channel_count_get(HIGEAR image, int* channels) {
    KIT_CALL(image, channels);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (!channels) return Raise(kErrBadArgument, kModule, __LINE__);
    *channels = im->Channels();
    return 0;
}

// Rebuilds the image with one more extra channel, filled from a single-channel image of the same
// size or with a constant. An image that already has 8 extras is refused by Image::Create.
int IG_image_channel_add(HIGEAR image, int position, KitChannelAdd what) {
    KIT_CALL(image, position, what);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (Packed(*im)) return Raise(kErrBadArgument, kModule, __LINE__);
    // The stand-in adds every channel after those the image has, whatever the position.
    const Image* from = what.source ? FindImage(what.source) : nullptr;
    if (what.source && (!from || from->width != im->width || from->height != im->height || from->Channels() != 1 ||
                        (from->colorSpace != kColorGrey && from->colorSpace != kColorIndexed)))
        return Raise(kErrBadArgument, kModule, __LINE__);
    int error = 0;
    auto made = NewImage(im->width, im->height, im->colorSpace, im->depth, im->extraChannels + 1, &error);
    if (!made) return RaiseNew(error);
    made->CopyDescription(*im);
    const int n = im->Channels();
    // The source's grey (an index's table entry) at the image's depth.
    auto grey = [&](int x, int y) -> uint32_t {
        // The constant is used unscaled, so for a 16-bit image it has to be given in 16-bit terms.
        if (!from) return static_cast<uint32_t>(what.fill);
        uint32_t v = Packed(*from) ? PackedValue(from->Row(y), x, from->depth) : Sample(*from, from->Row(y), x, 0);
        // One component stands for the entry's grey, as the three are equal in a grey table. An
        // index beyond the table gives 0.
        if (from->colorSpace == kColorIndexed) v = v < from->palette.size() ? from->palette[v].rgbGreen : 0;
        else if (from->depth == 16) v >>= 8;
        return im->depth == 16 ? v * 257 : v;
    };
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x) {
            for (int c = 0; c < n; ++c) PutSample(*made, made->Row(y), x, c, Sample(*im, im->Row(y), x, c));
            // n is the old channel count and hence the index of the new last channel; the samples
            // before it are copied unchanged.
            PutSample(*made, made->Row(y), x, n, grey(x, y));
        }
    ReplaceImage(image, std::move(made));
    return 0;
}

// Colour-space values: family in the low byte, (1 + alpha channels) in the second.
int IG_util_colorspace_color_count_get(int colorSpace, int* count) {
    KIT_CALL(colorSpace, count);
    if (!count) return 0;
    const int family = colorSpace & 0xFF;
    *count = family == kColorRgb ? 3 : family == kColorCmyk ? 4 : family == kColorGrey || family == kColorIndexed ? 1 : 0;
    return 0;
}

int IG_util_colorspace_alpha_count_get(int colorSpace, int* count) {
    KIT_CALL(colorSpace, count);
    // The second byte holds one more than the number: 0x200 gives 1 and 0x100 gives 0. A value
    // without that byte would give -1 and is raised to 0.
    if (count) *count = std::max(0, ((colorSpace >> 8) & 0xFF) - 1);
    return 0;
}

int IG_util_colorspace_extra_count_get(int colorSpace, int* count) {
    KIT_CALL(colorSpace, count);
    // The stand-in's extra channels are all alpha channels.
    if (count) *count = 0;
    return 0;
}

// Meant to be called twice: with null data it only reports the profile's size in *length, then
// with a buffer whose capacity is passed in *length. If that is too small, *length keeps the
// caller's value. An image without a profile reports 0.
int IG_cpm_image_profile_get(HIGEAR image, int* a2, int* a3, char name[255], DWORD* length, BYTE* data) {
    KIT_CALL(image, a2, a3, name, length, data);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (a2) *a2 = 0;
    if (a3) *a3 = 0;
    if (name) name[0] = 0;
    if (!length) return Raise(kErrBadArgument, kModule, __LINE__);
    if (data) {
        if (*length < im->icc.size()) return Raise(kErrBufferTooSmall, kModule, __LINE__);
        if (!im->icc.empty()) std::memcpy(data, im->icc.data(), im->icc.size());
    }
    *length = static_cast<DWORD>(im->icc.size());
    return 0;
}

int IG_cpm_image_profile_set(HIGEAR image, const BYTE* data, DWORD length, int reserved) {
    KIT_CALL(image, data, length, reserved);
    BeginCall();
    Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (length && !data) return Raise(kErrBadArgument, kModule, __LINE__);
    // The bytes are copied, so the caller keeps its buffer. Length 0 removes the profile, and data
    // may then be null.
    im->icc.assign(data, data + length);
    return 0;
}

int IG_vector_data_to_dib(HIGEAR image, int reserved) {
    KIT_CALL(image, reserved);
    BeginCall();
    // No vector back end: a raster image is already a DIB.
    if (!FindImage(image)) return Raise(kErrInvalidHandle, kModule, __LINE__);
    return 0;
}

// ---- Channel descriptions ---------------------------------------------------------------

struct KitDibInfo {
    int width = 0;
    int height = 0;
    int colorSpace = 0;
    std::vector<int> depths;
    std::vector<RGBQUAD> palette;
};

namespace kit {
// Owns all descriptions. A handle is the bare address of one, which stays the same when the vector
// grows, because the vector moves the pointers and not the objects. It is valid until FreeDibInfo.
std::vector<std::unique_ptr<KitDibInfo>>& DibInfos() {
    static std::vector<std::unique_ptr<KitDibInfo>> infos;
    return infos;
}
HIGDIBINFO NewDibInfo(const Image& im) {
    auto info = std::make_unique<KitDibInfo>();
    info->width = im.width;
    info->height = im.height;
    info->colorSpace = im.colorSpace | (0x100 * (1 + im.extraChannels));
    info->depths.assign(im.Channels(), im.depth);
    info->palette = im.palette;
    DibInfos().push_back(std::move(info));
    return DibInfos().back().get();
}
void FreeDibInfo(HIGDIBINFO info) {
    auto& infos = DibInfos();
    // An unknown or already freed handle matches nothing and is ignored.
    infos.erase(std::remove_if(infos.begin(), infos.end(), [&](const auto& p) { return p.get() == info; }), infos.end());
}
bool DibInfoKnown(HIGDIBINFO info) {
    // Compares addresses without looking behind them, so a handle that has been freed can still be
    // asked about. The functions below do this before they use the description.
    for (const auto& p : DibInfos())
        if (p.get() == info) return true;
    return false;
}
// The image a channel description stands for (pixels allocated).
std::unique_ptr<Image> ImageFromDibInfo(HIGDIBINFO info, int* error) {
    *error = kErrBadArgument;
    if (!DibInfoKnown(info) || info->depths.empty()) return nullptr;
    const int family = info->colorSpace & 0xFF;
    // Other families count as one channel here; one that does not exist is then turned down by the
    // layout check in Image::Create.
    const int colour = family == kColorRgb ? 3 : family == kColorCmyk ? 4 : 1;
    // Channels beyond the colours become extras: RGB with four depths has 4 - 3 = 1. Fewer depths
    // than colours is an error.
    const int extra = static_cast<int>(info->depths.size()) - colour;
    if (extra < 0) return nullptr;
    // An image has a single depth for all its channels, so mixed depths cannot be built.
    for (int d : info->depths)
        if (d != info->depths[0]) return nullptr;
    auto im = NewImage(info->width, info->height, family, info->depths[0], extra, error);
    if (im && family == kColorIndexed && !info->palette.empty()) {
        im->palette = info->palette;
        // Brings a shorter table to full length with black. With no table in the description, the
        // grey ramp from Image::Create remains.
        im->palette.resize(1 << im->depth, RGBQUAD{0, 0, 0, 0});
    }
    return im;
}
}  // namespace kit

int IG_DIB_info_create(HIGDIBINFO* info, int width, int height, int colorSpace, int channels, const int* depths) {
    KIT_CALL(info, width, height, colorSpace, channels, depths);
    BeginCall();
    // Twelve is the most an image can have: four inks and 8 extra channels. Colour space, size and
    // depth values are stored unchecked; ImageFromDibInfo finds out whether they make an image.
    if (!info || !depths || channels < 1 || channels > 12) return Raise(kErrBadArgument, kModule, __LINE__);
    auto made = std::make_unique<KitDibInfo>();
    made->width = width;
    made->height = height;
    made->colorSpace = colorSpace;
    made->depths.assign(depths, depths + channels);
    DibInfos().push_back(std::move(made));
    *info = DibInfos().back().get();
    return 0;
}

int IG_DIB_height_get(HIGDIBINFO info) { return DibInfoKnown(info) ? info->height : 0; }
int IG_DIB_width_get(HIGDIBINFO info) { return DibInfoKnown(info) ? info->width : 0; }
int IG_DIB_channel_count_get(HIGDIBINFO info) { return DibInfoKnown(info) ? static_cast<int>(info->depths.size()) : 0; }
int IG_DIB_channel_depths_get(HIGDIBINFO info, int channels, int* depths) {
    if (!DibInfoKnown(info) || !depths) return Raise(kErrBadArgument, kModule, __LINE__);
    // Fills all the entries asked for, with 0 beyond the channels there are, so the caller's array
    // must have room for that many.
    for (int i = 0; i < channels; ++i) depths[i] = i < static_cast<int>(info->depths.size()) ? info->depths[i] : 0;
    return 0;
}
int IG_DIB_colorspace_get(HIGDIBINFO info) { return DibInfoKnown(info) ? info->colorSpace : 0; }
int IG_DIB_palette_length_get(HIGDIBINFO info) { return DibInfoKnown(info) ? static_cast<int>(info->palette.size()) : 0; }
const RGBQUAD* IG_DIB_palette_pointer_get(HIGDIBINFO info) {
    // Points into the description itself, so it must not be used after FreeDibInfo. Null stands
    // for an unknown handle as well as for an empty table.
    return DibInfoKnown(info) && !info->palette.empty() ? info->palette.data() : nullptr;
}

// ---- Page documents -------------------------------------------------------------------

int KitDocCreate(int pages, HIGDOC* doc) {
    KIT_CALL(pages, doc);
    BeginCall();
    if (!doc) return Raise(kErrBadArgument, kModule, __LINE__);
    *doc = 0;
    if (pages < 0 || pages > 65535) return Raise(kErrBadArgument, kModule, __LINE__);
    State& state = GetState();
    const HIGDOC handle = state.nextHandle++;
    // Pages start as 0, meaning no image; KitDocPageSet fills them later.
    state.documents[handle].pages.assign(pages, 0);
    *doc = handle;
    return 0;
}

int KitDocDelete(HIGDOC doc) {
    KIT_CALL(doc);
    BeginCall();
    Document* d = FindDocument(doc);
    if (!d) return Raise(kErrInvalidHandle, kModule, __LINE__);
    // The document owns its pages.
    for (HIGEAR page : d->pages) GetState().images.erase(page);
    GetState().documents.erase(doc);
    return 0;
}

bool KitDocIsValid(HIGDOC doc) {
    KIT_CALL(doc);
    return FindDocument(doc) != nullptr;
}

int KitDocPageCount(HIGDOC doc, int* pages) {
    KIT_CALL(doc, pages);
    BeginCall();
    const Document* d = FindDocument(doc);
    if (!d) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (pages) *pages = static_cast<int>(d->pages.size());
    return 0;
}

bool KitDocPagePresent(HIGDOC doc, int page) {
    KIT_CALL(doc, page);
    const Document* d = FindDocument(doc);
    if (!d || page < 0 || static_cast<size_t>(page) >= d->pages.size()) return false;
    // A page still to be read from the document's bytes counts as present even before it has been
    // decoded, so this answers without loading anything.
    const bool onDemand = d->bytes && static_cast<size_t>(page) < d->lazy.size() && d->lazy[page];
    return onDemand || FindImage(d->pages[page]) != nullptr;
}

int KitDocPageProperties(HIGDOC doc, int page, int* v1, int* v2) {
    KIT_CALL(doc, page, v1, v2);
    BeginCall();
    const Document* d = FindDocument(doc);
    if (!d) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (page < 0 || static_cast<size_t>(page) >= d->pages.size()) return Raise(kErrNoSuchPage, kModule, __LINE__);
    // Pages of the stand-in's formats need no second pass.
    if (v1) *v1 = 0;
    if (v2) *v2 = 0;
    return 0;
}

// Returns the handle of a page, decoding it first if it comes from the document's bytes. The
// document keeps ownership. A page that was never set succeeds with handle 0, so callers must test
// the handle as well as the result.
int KitDocPageGet(HIGDOC doc, int page, HIGEAR* image) {
    KIT_CALL(doc, page, image);
    BeginCall();
    if (!image) return Raise(kErrBadArgument, kModule, __LINE__);
    *image = 0;
    Document* d = FindDocument(doc);
    if (!d) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (page < 0 || static_cast<size_t>(page) >= d->pages.size()) return Raise(kErrNoSuchPage, kModule, __LINE__);
    const bool onDemand = d->bytes && static_cast<size_t>(page) < d->lazy.size() && d->lazy[page];
    // Decodes again if the page's image has been dropped or deleted in the meantime; otherwise the
    // same handle is returned.
    if (onDemand && !FindImage(d->pages[page])) {
        // One page of the file held at a time: the one decoded before goes.
        for (size_t i = 0; i < d->pages.size(); ++i)
            if (i < d->lazy.size() && d->lazy[i] && d->pages[i]) {
                GetState().images.erase(d->pages[i]);
                d->pages[i] = 0;
            }
        // Falls back to 0 when the document has no recorded position for this page.
        const uint64_t directory = static_cast<size_t>(page) < d->directories.size() ? d->directories[page] : 0;
        HIGEAR loaded = 0;
        const auto bytes = d->bytes;
        // Pages count from 0 here and from 1 in the loader. If loading fails, the slot stays 0 and
        // a later call tries again.
        if (LoadPageOfDocument(bytes->data(), bytes->size(), d->format, page + 1, directory, &loaded))
            return ErrorsRaised();
        // Looked up afresh, so that the store below does not rely on a pointer taken before the
        // load.
        d = FindDocument(doc);
        d->pages[page] = loaded;
    }
    *image = d->pages[page];
    return 0;
}

int KitDocPageSet(HIGDOC doc, int page, HIGEAR image) {
    KIT_CALL(doc, page, image);
    BeginCall();
    Document* d = FindDocument(doc);
    if (!d) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (page < 0 || static_cast<size_t>(page) >= d->pages.size()) return Raise(kErrNoSuchPage, kModule, __LINE__);
    if (image && !FindImage(image)) return Raise(kErrInvalidHandle, kModule, __LINE__);
    // A page replaced is deleted with the document's ownership.
    if (d->pages[page] && d->pages[page] != image) GetState().images.erase(d->pages[page]);
    d->pages[page] = image;
    // Stops the page from being read from the document's bytes again, which would otherwise
    // replace the new image or bring back a page that was emptied.
    if (static_cast<size_t>(page) < d->lazy.size()) d->lazy[page] = false;
    return 0;
}
