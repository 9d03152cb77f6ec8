/*
 * Turns rows of pixels from one stored format into another and picks the converters a given kind
 * of access needs. Converters share one signature: destination, source, pixel count and a context
 * with the palette and channel offset. The two Find functions pair a reader, from stored to
 * handed-out form, with a writer that goes back, and PlanChannelAccess decides whether a channel
 * request is valid before it uses such a pair. Colour bytes lie in the order blue, green, red,
 * alpha. The converters check no pointers or buffer sizes, so the caller must supply rows long
 * enough for the count.
 */
#include "pixel/RowConverters.h"

#include <array>
#include <cstring>

// The hot loops are plain loops over bytes or 32-bit words with no branch on
// the pixel inside, so that the compiler vectorises them; converters that may
// run in place walk backwards and take the scalar path when the rows overlap.

namespace {

using Ctx = SRowConvertContext;

// Tests two half-open byte ranges, so ranges that only touch don't count: 20 bytes at 100 overlap
// 10 bytes at 110, but not 10 bytes at 120. The addresses are compared as integers because
// ordering pointers into unrelated buffers is not defined by the language.
bool Overlap(const BYTE* d, size_t dBytes, const BYTE* s, size_t sBytes) {
    const auto da = reinterpret_cast<uintptr_t>(d);
    const auto sa = reinterpret_cast<uintptr_t>(s);
    return da < sa + sBytes && sa < da + dBytes;
}

// The weights add up to 256, so equal components come back unchanged and a grey row expanded to
// colour converts back without loss. The shift truncates: pure red gives 77 * 255 = 19635, which
// becomes 76.
BYTE Grey(unsigned blue, unsigned green, unsigned red) {
    return static_cast<BYTE>((77 * red + 151 * green + 28 * blue) >> 8);
}

// Nibble to four index bytes, first pixel from the nibble's top bit.
constexpr std::array<std::array<BYTE, 4>, 16> MakeNibbleTable() {
    std::array<std::array<BYTE, 4>, 16> table{};
    for (int v = 0; v < 16; ++v)
        for (int k = 0; k < 4; ++k) table[v][k] = static_cast<BYTE>((v >> (3 - k)) & 1);
    return table;
}
// Nibble 10 (binary 1010) gives the index bytes 1, 0, 1, 0.
constexpr auto kNibbleBits = MakeNibbleTable();

// Colour table as (blue, green, red, 255) for every 8-bit index; entries the
// palette lacks read as opaque black, so no index reads past the palette.
struct SPaletteLookup {
    BYTE entry[256][4];

    explicit SPaletteLookup(const Ctx& c) {
        // A missing palette counts as zero entries and the count is clamped to 0..256, so the fill
        // loops stay inside both the palette and the table.
        int n = c.pPalette ? c.nPaletteEntries : 0;
        if (n < 0) n = 0;
        if (n > 256) n = 256;
        for (int i = 0; i < n; ++i) {
            entry[i][0] = c.pPalette[i].rgbBlue;
            entry[i][1] = c.pPalette[i].rgbGreen;
            entry[i][2] = c.pPalette[i].rgbRed;
            // The palette's own reserved byte is ignored; palette colours are opaque.
            entry[i][3] = 255;
        }
        for (int i = n; i < 256; ++i) {
            entry[i][0] = entry[i][1] = entry[i][2] = 0;
            entry[i][3] = 255;
        }
    }
};

// Premultiplies one pixel held as a little-endian word (blue low, alpha high):
// blue and red, then green and alpha, share one word as two 16-bit fields;
// c * a < 65536 and ((t >> 8) + t + 128) < 65536, so no field carries into the next.
inline uint32_t PremultiplyWord(uint32_t p) {
    // Each colour becomes about c * a / 255, rounded: for c = 200 and a = 128, t = 25600, then
    // 25600 + 100 + 128 = 25828, and its high byte is 100.
    const uint32_t a = p >> 24;
    uint32_t br = (p & 0x00FF00FFu) * a;
    uint32_t ga = ((p >> 8) & 0x00FF00FFu) * a;
    // The mask after the inner shift removes red's low byte, which would otherwise be added into
    // blue's field.
    br = (br + ((br >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8;
    // Green's result is bits 8 to 15 of the unshifted sum.
    ga = ga + ((ga >> 8) & 0x00FF00FFu) + 0x00800080u;
    // The upper field of ga holds alpha multiplied by itself, which is discarded; the original
    // alpha is put back instead.
    return (br & 0x00FF00FFu) | (ga & 0x0000FF00u) | (a << 24);
}

// Holds 255 * c / a rounded to nearest, at index a * 256 + c. Premultiplying loses precision that
// this can't restore: 200 at alpha 128 is stored as 100 and comes back as (25500 + 64) / 128 =
// 199.
constexpr std::array<BYTE, 65536> MakeUnpremultiplyTable() {
    std::array<BYTE, 65536> table{};
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            int v;
            // Alpha 0 has no recoverable colour and would divide by zero, so its whole row is 0.
            if (a == 0)
                v = 0;
            else if (a == 255)
                v = c;
            else
                v = (255 * c + a / 2) / a;
            // A colour above its alpha isn't valid premultiplied data and would exceed a byte: c =
            // 200 with a = 100 gives 510, stored as 255.
            table[a * 256 + c] = static_cast<BYTE>(v > 255 ? 255 : v);
        }
    }
    return table;
}

}  // namespace

// The row for alpha a starts at 256 * a. The table is static, so the returned pointer stays valid
// between calls.
const BYTE* GetUnpremultiplyTable() {
    // Built once, on first use; the static's initialisation is thread-safe.
    static const std::array<BYTE, 65536> table = MakeUnpremultiplyTable();
    return table.data();
}

// The leftmost pixel is the top bit of each byte. The loop runs forwards and writes eight bytes
// for each one read, so a source starting at d would be overwritten before it is read.
void ConvertBitsToIndices(BYTE* d, const BYTE* s, int n, const Ctx&) {
    const int whole = n / 8;
    for (int i = 0; i < whole; ++i) {
        std::memcpy(d + 8 * i, kNibbleBits[s[i] >> 4].data(), 4);
        std::memcpy(d + 8 * i + 4, kNibbleBits[s[i] & 15].data(), 4);
    }
    // For n = 11 this takes bits 7, 6 and 5 of the second byte. When n is a multiple of 8, the
    // byte after the row is not read.
    for (int k = 0; k < n % 8; ++k) d[8 * whole + k] = static_cast<BYTE>((s[whole] >> (7 - k)) & 1);
}

// Every nonzero index becomes a set bit, so index 2 is stored as 1.
void ConvertIndicesToBits(BYTE* d, const BYTE* s, int n, const Ctx&) {
    const int whole = n / 8;
    for (int i = 0; i < whole; ++i) {
        unsigned b = 0;
        for (int k = 0; k < 8; ++k) b |= (s[8 * i + k] != 0 ? 0x80u : 0u) >> k;
        d[i] = static_cast<BYTE>(b);
    }
    const int rest = n % 8;
    // With no remainder, d[whole] lies past the row and must not be touched.
    if (rest) {
        // Pixels beyond the row's end keep their bits.
        const unsigned used = (0xFF00u >> rest) & 0xFFu;
        // For rest = 3, used is 0xE0, so the low five bits of the destination byte survive.
        unsigned b = d[whole] & ~used;
        for (int k = 0; k < rest; ++k) b |= (s[8 * whole + k] != 0 ? 0x80u : 0u) >> k;
        d[whole] = static_cast<BYTE>(b);
    }
}

// The high nibble is the left pixel: 0x5A gives 5, then 10.
void ConvertNibblesToIndices(BYTE* d, const BYTE* s, int n, const Ctx&) {
    const int pairs = n / 2;
    for (int i = 0; i < pairs; ++i) {
        d[2 * i] = static_cast<BYTE>(s[i] >> 4);
        d[2 * i + 1] = static_cast<BYTE>(s[i] & 15);
    }
    if (n & 1) d[n - 1] = static_cast<BYTE>(s[pairs] >> 4);
}

// Indices are cut to four bits, so 18 is stored as 2 rather than clamped to 15.
void ConvertIndicesToNibbles(BYTE* d, const BYTE* s, int n, const Ctx&) {
    const int pairs = n / 2;
    for (int i = 0; i < pairs; ++i) d[i] = static_cast<BYTE>(((s[2 * i] & 15) << 4) | (s[2 * i + 1] & 15));
    // A last odd pixel replaces the high nibble only.
    if (n & 1) d[pairs] = static_cast<BYTE>((d[pairs] & 0x0F) | ((s[n - 1] & 15) << 4));
}

// Works with d equal to s. Going backwards, pixel i writes from byte 3 * i upwards while the
// unread indices lie below byte i; a forward loop would destroy them. The lookup is rebuilt for
// each call, so a changed palette takes effect on the next row.
void ConvertPaletteToRGB24(BYTE* d, const BYTE* s, int n, const Ctx& c) {
    const SPaletteLookup lookup(c);
    for (int i = n - 1; i >= 0; --i) {
        const BYTE* e = lookup.entry[s[i]];
        d[3 * i] = e[0];
        d[3 * i + 1] = e[1];
        d[3 * i + 2] = e[2];
    }
}

void ConvertPaletteToRGBA32(BYTE* d, const BYTE* s, int n, const Ctx& c) {
    const SPaletteLookup lookup(c);
    for (int i = n - 1; i >= 0; --i) std::memcpy(d + 4 * i, lookup.entry[s[i]], 4);
}

void ConvertIndexAlphaToRGBA32(BYTE* d, const BYTE* s, int n, const Ctx& c) {
    const SPaletteLookup lookup(c);
    for (int i = n - 1; i >= 0; --i) {
        // Alpha must be read before the writes: in place, pixel 0 writes its green over the byte
        // that holds its alpha.
        const BYTE alpha = s[2 * i + 1];
        const BYTE* e = lookup.entry[s[2 * i]];
        d[4 * i] = e[0];
        d[4 * i + 1] = e[1];
        d[4 * i + 2] = e[2];
        d[4 * i + 3] = alpha;
    }
}

// Needs no scratch row: the indices go into the first n bytes of d and are then expanded there
// from the end, which relies on the palette step working in place. The source itself must not
// share memory with d. The next three converters follow the same two steps.
void ConvertBitsToRGB24(BYTE* d, const BYTE* s, int n, const Ctx& c) {
    ConvertBitsToIndices(d, s, n, c);
    ConvertPaletteToRGB24(d, d, n, c);
}

void ConvertBitsToRGBA32(BYTE* d, const BYTE* s, int n, const Ctx& c) {
    ConvertBitsToIndices(d, s, n, c);
    ConvertPaletteToRGBA32(d, d, n, c);
}

void ConvertNibblesToRGB24(BYTE* d, const BYTE* s, int n, const Ctx& c) {
    ConvertNibblesToIndices(d, s, n, c);
    ConvertPaletteToRGB24(d, d, n, c);
}

void ConvertNibblesToRGBA32(BYTE* d, const BYTE* s, int n, const Ctx& c) {
    ConvertNibblesToIndices(d, s, n, c);
    ConvertPaletteToRGBA32(d, d, n, c);
}

// Serves both indexed and grey rows, since the value byte is copied as it is.
void ConvertAddOpaqueAlpha8(BYTE* d, const BYTE* s, int n, const Ctx&) {
    // Returning early also keeps a negative count from becoming a huge size_t in the overlap test.
    if (n <= 0) return;
    if (Overlap(d, 2 * size_t(n), s, size_t(n))) {
        // With s equal to d, pixel 5 writes bytes 10 and 11 while the unread source is bytes 0 to
        // 4.
        for (int i = n - 1; i >= 0; --i) {
            const BYTE v = s[i];
            d[2 * i] = v;
            d[2 * i + 1] = 255;
        }
        return;
    }
    // The __restrict promise holds only because overlapping rows have already returned above.
    BYTE* __restrict dd = d;
    const BYTE* __restrict ss = s;
    for (int i = 0; i < n; ++i) {
        dd[2 * i] = ss[i];
        dd[2 * i + 1] = 255;
    }
}

// The alpha bytes are dropped, so reading the row back through ConvertAddOpaqueAlpha8 gives 255
// everywhere. The rows must not overlap.
void ConvertDropAlpha8(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx&) {
    for (int i = 0; i < n; ++i) d[i] = s[2 * i];
}

void ConvertGreyToRGB24(BYTE* d, const BYTE* s, int n, const Ctx&) {
    if (n <= 0) return;
    if (Overlap(d, 3 * size_t(n), s, size_t(n))) {
        for (int i = n - 1; i >= 0; --i) {
            const BYTE g = s[i];
            d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = g;
        }
        return;
    }
    BYTE* __restrict dd = d;
    const BYTE* __restrict ss = s;
    for (int i = 0; i < n; ++i) {
        dd[3 * i] = ss[i];
        dd[3 * i + 1] = ss[i];
        dd[3 * i + 2] = ss[i];
    }
}

void ConvertGreyToRGBA32(BYTE* d, const BYTE* s, int n, const Ctx&) {
    if (n <= 0) return;
    if (Overlap(d, 4 * size_t(n), s, size_t(n))) {
        for (int i = n - 1; i >= 0; --i) {
            const BYTE g = s[i];
            d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = g;
            d[4 * i + 3] = 255;
        }
        return;
    }
    BYTE* __restrict dd = d;
    const BYTE* __restrict ss = s;
    for (int i = 0; i < n; ++i) {
        dd[4 * i] = ss[i];
        dd[4 * i + 1] = ss[i];
        dd[4 * i + 2] = ss[i];
        dd[4 * i + 3] = 255;
    }
}

void ConvertGreyAlphaToRGBA32(BYTE* d, const BYTE* s, int n, const Ctx&) {
    if (n <= 0) return;
    if (Overlap(d, 4 * size_t(n), s, 2 * size_t(n))) {
        for (int i = n - 1; i >= 0; --i) {
            // Both bytes are read before any write, because in place pixel 0 writes over its own
            // alpha byte.
            const BYTE g = s[2 * i];
            const BYTE a = s[2 * i + 1];
            d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = g;
            d[4 * i + 3] = a;
        }
        return;
    }
    BYTE* __restrict dd = d;
    const BYTE* __restrict ss = s;
    for (int i = 0; i < n; ++i) {
        dd[4 * i] = ss[2 * i];
        dd[4 * i + 1] = ss[2 * i];
        dd[4 * i + 2] = ss[2 * i];
        dd[4 * i + 3] = ss[2 * i + 1];
    }
}

// Alpha is dropped without blending, so a transparent pixel keeps its full grey value.
void ConvertGreyAlphaToRGB24(BYTE* d, const BYTE* s, int n, const Ctx&) {
    if (n <= 0) return;
    if (Overlap(d, 3 * size_t(n), s, 2 * size_t(n))) {
        for (int i = n - 1; i >= 0; --i) {
            const BYTE g = s[2 * i];
            d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = g;
        }
        return;
    }
    BYTE* __restrict dd = d;
    const BYTE* __restrict ss = s;
    for (int i = 0; i < n; ++i) {
        dd[3 * i] = ss[2 * i];
        dd[3 * i + 1] = ss[2 * i];
        dd[3 * i + 2] = ss[2 * i];
    }
}

void ConvertRGB24ToGrey(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx&) {
    for (int i = 0; i < n; ++i) d[i] = Grey(s[3 * i], s[3 * i + 1], s[3 * i + 2]);
}

void ConvertRGB24ToGreyAlpha(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx&) {
    for (int i = 0; i < n; ++i) {
        d[2 * i] = Grey(s[3 * i], s[3 * i + 1], s[3 * i + 2]);
        d[2 * i + 1] = 255;
    }
}

// Alpha has no influence on the grey value; nothing is blended against a background.
void ConvertRGBA32ToGrey(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx&) {
    for (int i = 0; i < n; ++i) d[i] = Grey(s[4 * i], s[4 * i + 1], s[4 * i + 2]);
}

void ConvertRGBA32ToGreyAlpha(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx&) {
    for (int i = 0; i < n; ++i) {
        d[2 * i] = Grey(s[4 * i], s[4 * i + 1], s[4 * i + 2]);
        d[2 * i + 1] = s[4 * i + 3];
    }
}

void ConvertRGB24ToRGBA32(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx&) {
    for (int i = 0; i < n; ++i) {
        d[4 * i] = s[3 * i];
        d[4 * i + 1] = s[3 * i + 1];
        d[4 * i + 2] = s[3 * i + 2];
        d[4 * i + 3] = 255;
    }
}

void ConvertRGBA32ToRGB24(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx&) {
    for (int i = 0; i < n; ++i) {
        d[3 * i] = s[4 * i];
        d[3 * i + 1] = s[4 * i + 1];
        d[3 * i + 2] = s[4 * i + 2];
    }
}

// Leaves the destination's alpha bytes as they are, so d must already hold the stored pixels.
// ConvertRGB24ToRGBA32 sets alpha to 255 instead.
void ConvertRGB24IntoRGBA32(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx&) {
    for (int i = 0; i < n; ++i) {
        d[4 * i] = s[3 * i];
        d[4 * i + 1] = s[3 * i + 1];
        d[4 * i + 2] = s[3 * i + 2];
    }
}

void ConvertPremultiply(BYTE* d, const BYTE* s, int n, const Ctx&) {
    // The formula gives c for a = 255 and 0 for a = 0 by itself, so the two
    // special cases need no branch. Blocks of 16 words vectorise.
    constexpr int kBlock = 16;
    int i = 0;
    // For n = 37 this handles two blocks and leaves five pixels to the loop below. Each block is
    // read completely before it is written, so d may equal s; memcpy also lifts any alignment
    // demand on the rows.
    for (; i + kBlock <= n; i += kBlock) {
        uint32_t px[kBlock];
        std::memcpy(px, s + 4 * i, sizeof px);
        for (int k = 0; k < kBlock; ++k) px[k] = PremultiplyWord(px[k]);
        std::memcpy(d + 4 * i, px, sizeof px);
    }
    for (; i < n; ++i) {
        uint32_t p;
        std::memcpy(&p, s + 4 * i, 4);
        p = PremultiplyWord(p);
        std::memcpy(d + 4 * i, &p, 4);
    }
}

void ConvertUnpremultiply(BYTE* d, const BYTE* s, int n, const Ctx&) {
    const BYTE* table = GetUnpremultiplyTable();
    for (int i = 0; i < n; ++i) {
        // All four bytes are read before the first write, so the row may be converted in place.
        // Pixels with alpha 0 come out black.
        const BYTE a = s[4 * i + 3];
        const BYTE* row = table + 256 * a;
        const BYTE b = row[s[4 * i]];
        const BYTE g = row[s[4 * i + 1]];
        const BYTE r = row[s[4 * i + 2]];
        d[4 * i] = b;
        d[4 * i + 1] = g;
        d[4 * i + 2] = r;
        d[4 * i + 3] = a;
    }
}

void ConvertExtractChannel2(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx& c) {
    const BYTE* p = s + c.nChannelOffset;
    for (int i = 0; i < n; ++i) d[i] = p[2 * i];
}

void ConvertExtractChannel3(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx& c) {
    const BYTE* p = s + c.nChannelOffset;
    for (int i = 0; i < n; ++i) d[i] = p[3 * i];
}

void ConvertExtractChannel4(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx& c) {
    const BYTE* p = s + c.nChannelOffset;
    for (int i = 0; i < n; ++i) d[i] = p[4 * i];
}

// Only the selected byte of each pixel is written; the other channel keeps what the destination
// already held, so d must be the stored row and not a blank buffer. The three- and four-byte
// versions do the same.
void ConvertInsertChannel2(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx& c) {
    BYTE* p = d + c.nChannelOffset;
    for (int i = 0; i < n; ++i) p[2 * i] = s[i];
}

void ConvertInsertChannel3(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx& c) {
    BYTE* p = d + c.nChannelOffset;
    for (int i = 0; i < n; ++i) p[3 * i] = s[i];
}

void ConvertInsertChannel4(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx& c) {
    // With offset 3 the bytes written are 3, 7, 11 and so on.
    BYTE* p = d + c.nChannelOffset;
    for (int i = 0; i < n; ++i) p[4 * i] = s[i];
}

// Here n counts 16-bit samples, each giving one byte. The low byte is cut off, not rounded: 0x12FF
// becomes 0x12.
void ConvertSamples16To8(BYTE* __restrict d, const BYTE* __restrict s, int n, const Ctx&) {
    constexpr int kBlock = 32;
    int i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        uint16_t v[kBlock];
        std::memcpy(v, s + 2 * i, sizeof v);
        // Samples are little-endian: the high byte is the second.
        for (int k = 0; k < kBlock; ++k) d[i + k] = static_cast<BYTE>(v[k] >> 8);
    }
    for (; i < n; ++i) d[i] = s[2 * i + 1];
}

// Returns false for a pair outside the table, including a format paired with itself, and then
// leaves *pair alone. A null pair just asks whether the conversion exists.
bool FindPixelFormatConverters(EPixelFormat native, EPixelFormat access, SRowConverterPair* pair) {
    SRowConverterPair p{nullptr, nullptr};
    // Both formats are folded into one key, unique while access stays below 32: native 1 with
    // access 3 is 35.
    switch (native * 32 + access) {
#define KFF_PAIR(n, a, read, write) \
    case (n)*32 + (a): p = SRowConverterPair{read, write}; break;
        // The first number is the stored format, the second the one handed out. A null writer
        // marks access that can be read but not stored back, as when palette colours have replaced
        // the indices. Some writers lose data: storing grey into an RGB24 row makes its three
        // colour bytes equal.
        KFF_PAIR(1, 3, ConvertBitsToIndices, ConvertIndicesToBits)
        KFF_PAIR(1, 7, ConvertBitsToRGB24, nullptr)
        KFF_PAIR(1, 8, ConvertBitsToRGBA32, nullptr)
        KFF_PAIR(2, 3, ConvertNibblesToIndices, ConvertIndicesToNibbles)
        KFF_PAIR(2, 7, ConvertNibblesToRGB24, nullptr)
        KFF_PAIR(2, 8, ConvertNibblesToRGBA32, nullptr)
        KFF_PAIR(3, 4, ConvertAddOpaqueAlpha8, ConvertDropAlpha8)
        KFF_PAIR(3, 7, ConvertPaletteToRGB24, nullptr)
        KFF_PAIR(3, 8, ConvertPaletteToRGBA32, nullptr)
        KFF_PAIR(4, 8, ConvertIndexAlphaToRGBA32, nullptr)
        KFF_PAIR(5, 6, ConvertAddOpaqueAlpha8, ConvertDropAlpha8)
        KFF_PAIR(5, 7, ConvertGreyToRGB24, ConvertRGB24ToGrey)
        KFF_PAIR(5, 8, ConvertGreyToRGBA32, ConvertRGBA32ToGrey)
        KFF_PAIR(6, 8, ConvertGreyAlphaToRGBA32, ConvertRGBA32ToGreyAlpha)
        KFF_PAIR(7, 5, ConvertRGB24ToGrey, ConvertGreyToRGB24)
        KFF_PAIR(7, 6, ConvertRGB24ToGreyAlpha, ConvertGreyAlphaToRGB24)
        KFF_PAIR(7, 8, ConvertRGB24ToRGBA32, ConvertRGBA32ToRGB24)
        KFF_PAIR(8, 6, ConvertRGBA32ToGreyAlpha, ConvertGreyAlphaToRGBA32)
        KFF_PAIR(8, 7, ConvertRGBA32ToRGB24, ConvertRGB24ToRGBA32)
        KFF_PAIR(8, 9, ConvertPremultiply, ConvertUnpremultiply)
        KFF_PAIR(9, 8, ConvertUnpremultiply, ConvertPremultiply)
#undef KFF_PAIR
        default: return false;
    }
    if (pair) *pair = p;
    return true;
}

// Finds how one channel, or the colour part, of a stored pixel is read and written back. An
// unsupported combination returns false and leaves *converters unchanged.
bool FindChannelConverters(EPixelFormat native, EChannelAccess channel, SChannelConverters* converters) {
    // The defaults suit a channel handed out as grey from byte 0; the branches change only what
    // differs.
    SChannelConverters c{ePixelGrey8, 0, {nullptr, nullptr}};
    if ((native == ePixelIndexedAlpha8 || native == ePixelGreyAlpha8) && channel == eChannelAlpha) {
        c.nChannelOffset = 1;
        c.oPair = {ConvertExtractChannel2, ConvertInsertChannel2};
    } else if (native == ePixelIndexedAlpha8 && channel == eChannelIndex) {
        // The bytes are palette indices, so they are handed out as an indexed row and not as grey.
        c.eAccessFormat = ePixelIndexed8;
        c.oPair = {ConvertExtractChannel2, ConvertInsertChannel2};
    } else if (native == ePixelGreyAlpha8 && channel == eChannelGrey) {
        c.oPair = {ConvertExtractChannel2, ConvertInsertChannel2};
    } else if (native == ePixelRGB24 && channel >= eChannelByte0 && channel <= eChannelByte2) {
        // The enumerator's value is used directly as the byte position, so renumbering
        // EChannelAccess would select the wrong bytes.
        c.nChannelOffset = channel;
        c.oPair = {ConvertExtractChannel3, ConvertInsertChannel3};
    } else if (native == ePixelRGBA32 && channel >= eChannelByte0 && channel <= eChannelAlpha) {
        c.nChannelOffset = channel;
        c.oPair = {ConvertExtractChannel4, ConvertInsertChannel4};
    } else if (native == ePixelRGBA32 && channel == eChannelColor) {
        c.eAccessFormat = ePixelRGB24;
        // The writer is the one that keeps the stored alpha; the plain RGB24 to RGBA32 converter
        // would reset it to 255.
        c.oPair = {ConvertRGBA32ToRGB24, ConvertRGB24IntoRGBA32};
    } else {
        return false;
    }
    if (converters) *converters = c;
    return true;
}

// Decides the outcome of a channel request without changing any buffer; the caller applies the
// plan. A differing access format counts as a format view only when no channel is selected, so a
// buffer showing the alpha of RGBA32 as grey may switch straight to another channel.
SChannelAccessPlan PlanChannelAccess(EPixelFormat native, EPixelFormat access, EChannelAccess current,
                                     EChannelAccess channel) {
    SChannelAccessPlan plan{eErrNone, false, false, {native, 0, {nullptr, nullptr}}, eChannelNone};
    // The only part of a one-part pixel is the whole pixel.
    if ((channel == eChannelGrey && native == ePixelGrey8) || (channel == eChannelColor && native == ePixelRGB24) ||
        (channel == eChannelIndex && native == ePixelIndexed8)) {
        // From here on the request is treated like one for no channel, so it succeeds without
        // converters.
        channel = eChannelNone;
    }
    // A format view is changed through the pixel format, never through a channel.
    const bool formatAccess = current == eChannelNone && access != native;
    if (channel == eChannelNone) {
        // With a format view active, asking for no channel changes nothing and the view stays.
        // Otherwise the plan describes plain native access, which also ends a channel view.
        plan.bUnchanged = formatAccess;
        return plan;
    }
    // The format view test comes first, so even a channel the native format supports is refused
    // while such a view is active. On either failure the plan keeps its native format and null
    // converters.
    if (formatAccess || !FindChannelConverters(native, channel, &plan.oConverters)) {
        plan.eResult = eErrInvalidParameter;
        return plan;
    }
    plan.bChannelView = true;
    plan.eChannel = channel;
    return plan;
}
