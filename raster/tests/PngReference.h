// libpng as the independent decoder of the PNG tests: every file as 8-bit
// RGBA (16-bit samples cut to their high byte, low-depth grey scaled up,
// palettes expanded; a palette's tRNS becomes alpha) and the chunk facts.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pixel/DibIterator.h"
#include "raster/tests/PngTestSupport.h"

namespace png_test {

// Apart from rgba, the fields describe the image as stored, before any conversion. ok is set only
// at the very end, so after a failure the fields may be partly filled and error holds libpng's
// message.
struct SLibpngImage {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    Bytes rgba;  // top row first
    bool hasTrns = false;
    Bytes trnsAlpha;           // indexed: one alpha per entry
    png_color_16 trnsColor{};  // grey and RGB
    // Stays 0 when the file has no PLTE.
    int paletteEntries = 0;
};

namespace detail {
struct SReadSource {
    const Bytes* bytes;
    size_t at;
};
// Tracks its position in SReadSource between calls. png_error does not return, so a read past the
// end never reaches the copy.
inline void ReadFromBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<SReadSource*>(png_get_io_ptr(png));
    if (src->at + n > src->bytes->size()) png_error(png, "read past the end");
    std::memcpy(out, src->bytes->data() + src->at, n);
    src->at += n;
}
// libpng does not allow an error handler to return. The message is saved first, then the jump
// lands at the setjmp in LibpngDecode.
inline void OnError(png_structp png, png_const_charp message) {
    auto* result = static_cast<SLibpngImage*>(png_get_error_ptr(png));
    result->error = message;
    png_longjmp(png, 1);
}
// Swallows warnings, which libpng would otherwise print; they do not make a file fail.
inline void OnWarning(png_structp, png_const_charp) {}
}  // namespace detail

inline SLibpngImage LibpngDecode(const Bytes& file) {
    SLibpngImage result;
    detail::SReadSource source{&file, 0};
    // Declared before the setjmp, so an error during reading does not jump past its construction
    // and the return still frees it.
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &result, detail::OnError, detail::OnWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        result.ok = false;
        return result;
    }
    png_set_read_fn(png, &source, detail::ReadFromBytes);
    png_read_info(png, info);
    result.width = png_get_image_width(png, info);
    result.height = png_get_image_height(png, info);
    result.bitDepth = png_get_bit_depth(png, info);
    result.colorType = png_get_color_type(png, info);
    result.interlace = png_get_interlace_type(png, info);
    png_bytep trnsAlpha = nullptr;
    int trnsCount = 0;
    png_color_16p trnsColor = nullptr;
    // Read before the conversions below are applied, since they can alter what info reports. The
    // values are copied because libpng owns the arrays.
    if (png_get_tRNS(png, info, &trnsAlpha, &trnsCount, &trnsColor) & PNG_INFO_tRNS) {
        result.hasTrns = true;
        if (trnsAlpha && result.colorType == PNG_COLOR_TYPE_PALETTE) result.trnsAlpha.assign(trnsAlpha, trnsAlpha + trnsCount);
        if (trnsColor) result.trnsColor = *trnsColor;
    }
    png_colorp palette = nullptr;
    png_get_PLTE(png, info, &palette, &result.paletteEntries);
    png_set_strip_16(png);
    if (result.colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);  // tRNS becomes alpha here
    // Scales 4-bit 7 to 7 * 17 = 119. Unlike a full expand it leaves a grey tRNS key alone, so
    // keyed pixels stay opaque here.
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
    // Adds an alpha of 255 only where the pixel has none, so all layouts end up with four bytes.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Must follow all the png_set calls. The buffer below relies on the resulting row size of
    // width * 4.
    png_read_update_info(png, info);
    result.rgba.assign(size_t(result.width) * result.height * 4, 0);
    rows.resize(result.height);
    for (uint32_t y = 0; y < result.height; ++y) rows[y] = result.rgba.data() + size_t(y) * result.width * 4;
    png_read_image(png, rows.data());
    // Reads on to IEND, so an error after the pixels also counts as a failed decode.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    result.ok = true;
    return result;
}

// A decoded image as 8-bit RGBA, top row first, from our colour and
// transparency DIBs (alpha 255 where there is no transparency DIB).
inline Bytes RgbaFromDibs(const SDibContents& color, const SDibContents* alpha) {
    const uint32_t w = static_cast<uint32_t>(color.header.biWidth), h = static_cast<uint32_t>(color.header.biHeight);
    const uint32_t bits = color.header.biBitCount;
    // Rounds up to whole 32-bit words: 9 pixels of 1 bit give (9 + 31) / 32 = 1 word, 4 bytes.
    const uint32_t stride = ((bits * w + 31) / 32) * 4;
    const uint32_t alphaStride = (w + 3) / 4 * 4;
    Bytes out(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        // DIB rows are stored bottom-up, so output row 0 is the last stored one.
        const uint8_t* row = color.bits.data() + size_t(h - 1 - y) * stride;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* q = out.data() + (size_t(y) * w + x) * 4;
            if (bits == 24) {
                // DIB pixels are in blue, green, red order.
                q[0] = row[3 * x + 2];
                q[1] = row[3 * x + 1];
                q[2] = row[3 * x];
            } else {
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 is the upper
                // nibble; at 1 bit, it is bit 7.
                uint32_t index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
                // An index beyond the table reads as black instead of running past its end.
                const RGBQUAD c = index < color.table.size() ? color.table[index] : RGBQUAD{0, 0, 0, 0};
                q[0] = c.rgbRed;
                q[1] = c.rgbGreen;
                q[2] = c.rgbBlue;
            }
            q[3] = alpha ? alpha->bits[size_t(h - 1 - y) * alphaStride + x] : 255;
        }
    }
    return out;
}

// The same from a pixel buffer of the library (8-bit access, any stored format).
inline Bytes RgbaFromIterator(CDibIterator& image, CDibIterator* alpha) {
    const int w = image.GetWidth(), h = image.GetHeight();
    Bytes out(size_t(w) * h * 4, 0);
    // The access format is set on this local iterator, not on the caller's object.
    CDibIterator rgb(image);
    rgb.SetAccessPixelFormat(ePixelRGB24, eAccessRead);
    for (int y = 0; y < h; ++y) {
        BYTE* row = nullptr;
        // An empty result marks the failure and cannot equal a real image.
        if (rgb.GetRowConst(&row, y) != eErrNone || !row) return {};
        for (int x = 0; x < w; ++x) {
            uint8_t* q = out.data() + (size_t(y) * w + x) * 4;
            q[0] = row[3 * x + 2];
            q[1] = row[3 * x + 1];
            q[2] = row[3 * x];
            q[3] = 255;
        }
        rgb.ReleaseRow(y);
    }
    // Overwrites the 255 set above; with no valid alpha the image stays opaque.
    if (alpha && alpha->IsValid()) {
        CDibIterator grey(*alpha);
        grey.SetAccessPixelFormat(ePixelGrey8, eAccessRead);
        for (int y = 0; y < h; ++y) {
            BYTE* row = nullptr;
            if (grey.GetRowConst(&row, y) != eErrNone || !row) return {};
            for (int x = 0; x < w; ++x) out[(size_t(y) * w + x) * 4 + 3] = row[x];
            grey.ReleaseRow(y);
        }
    }
    return out;
}

}  // namespace png_test
