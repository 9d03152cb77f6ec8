// An independent pixel model for the tests: decodes one pixel of any 8-bit
// family format (1 to 9), converts it by the rules the converters must follow,
// and encodes it, one pixel at a time and with no shared code.
#pragma once

#include <cstdint>

#include "pixel/PixelFormat.h"
#include "platform/windows/WinTypes.h"

namespace pixel_test {

struct SPixel {
    int index = 0;
    int b = 0, g = 0, r = 0, a = 255;
    int grey = 0;
};

inline int ReferenceBits(int format) {
    static const int bits[] = {0, 1, 4, 8, 16, 8, 16, 24, 32, 32};
    return bits[format];
}

inline size_t RowBytes(int format, int pixels) { return (size_t(ReferenceBits(format)) * pixels + 7) / 8; }

inline bool ReferenceIsIndexed(int f) { return f >= 1 && f <= 4; }
inline bool ReferenceIsGrey(int f) { return f == 5 || f == 6; }

// Indices at or beyond paletteEntries have the colour black.
inline SPixel Decode(int format, const uint8_t* row, int i, const RGBQUAD* palette, int paletteEntries) {
    SPixel p;
    switch (format) {
        case 1: p.index = (row[i / 8] >> (7 - i % 8)) & 1; break;
        case 2: p.index = (i % 2 == 0) ? row[i / 2] >> 4 : row[i / 2] & 15; break;
        case 3: p.index = row[i]; break;
        case 4:
            p.index = row[2 * i];
            p.a = row[2 * i + 1];
            break;
        case 5: p.grey = row[i]; break;
        case 6:
            p.grey = row[2 * i];
            p.a = row[2 * i + 1];
            break;
        case 7:
            p.b = row[3 * i];
            p.g = row[3 * i + 1];
            p.r = row[3 * i + 2];
            break;
        default:
            p.b = row[4 * i];
            p.g = row[4 * i + 1];
            p.r = row[4 * i + 2];
            p.a = row[4 * i + 3];
            break;
    }
    if (ReferenceIsIndexed(format) && p.index < paletteEntries) {
        p.b = palette[p.index].rgbBlue;
        p.g = palette[p.index].rgbGreen;
        p.r = palette[p.index].rgbRed;
    }
    if (ReferenceIsGrey(format)) p.b = p.g = p.r = p.grey;
    return p;
}

inline int Premultiplied(int c, int a) {
    if (a == 255) return c;
    if (a == 0) return 0;
    const int t = c * a;
    return ((t >> 8) + t + 128) >> 8;
}

inline int Unpremultiplied(int c, int a) {
    if (a == 0) return 0;
    if (a == 255) return c;
    const int v = (255 * c + a / 2) / a;
    return v > 255 ? 255 : v;
}

// What a pixel of `from` becomes in `to`.
inline SPixel Convert(int from, int to, SPixel p) {
    SPixel q = p;
    if (ReferenceIsGrey(to)) q.grey = ReferenceIsGrey(from) ? p.grey : (77 * p.r + 151 * p.g + 28 * p.b) >> 8;
    if (from == 8 && to == 9) {
        q.b = Premultiplied(p.b, p.a);
        q.g = Premultiplied(p.g, p.a);
        q.r = Premultiplied(p.r, p.a);
    }
    if (from == 9 && to == 8) {
        q.b = Unpremultiplied(p.b, p.a);
        q.g = Unpremultiplied(p.g, p.a);
        q.r = Unpremultiplied(p.r, p.a);
    }
    return q;
}

// Writes pixel i; sub-byte formats change only that pixel's bits.
inline void Encode(int format, uint8_t* row, int i, const SPixel& p) {
    switch (format) {
        case 1: {
            const uint8_t bit = uint8_t(0x80 >> (i % 8));
            row[i / 8] = uint8_t(p.index != 0 ? (row[i / 8] | bit) : (row[i / 8] & ~bit));
            break;
        }
        case 2:
            if (i % 2 == 0)
                row[i / 2] = uint8_t((row[i / 2] & 0x0F) | ((p.index & 15) << 4));
            else
                row[i / 2] = uint8_t((row[i / 2] & 0xF0) | (p.index & 15));
            break;
        case 3: row[i] = uint8_t(p.index); break;
        case 4:
            row[2 * i] = uint8_t(p.index);
            row[2 * i + 1] = uint8_t(p.a);
            break;
        case 5: row[i] = uint8_t(p.grey); break;
        case 6:
            row[2 * i] = uint8_t(p.grey);
            row[2 * i + 1] = uint8_t(p.a);
            break;
        case 7:
            row[3 * i] = uint8_t(p.b);
            row[3 * i + 1] = uint8_t(p.g);
            row[3 * i + 2] = uint8_t(p.r);
            break;
        default:
            row[4 * i] = uint8_t(p.b);
            row[4 * i + 1] = uint8_t(p.g);
            row[4 * i + 2] = uint8_t(p.r);
            row[4 * i + 3] = uint8_t(p.a);
            break;
    }
}

// The reference conversion of a row; `destination` keeps whatever it held
// outside the n pixels.
inline void ReferenceRow(int from, int to, const uint8_t* source, uint8_t* destination, int n, const RGBQUAD* palette,
                         int paletteEntries = 256) {
    for (int i = 0; i < n; ++i)
        Encode(to, destination, i, Convert(from, to, Decode(from, source, i, palette, paletteEntries)));
}

}  // namespace pixel_test
