/*
 * Turns inflated PNG bytes into rows of a bottom-up DIB, and DIB rows into the compressed stream
 * of the IDAT chunk, with SPngState carrying the position and buffers between calls. On reading,
 * PngSetPassGeometry, PngCreateDibs and PngAllocBuffers prepare the state; PngConsumeInflated then
 * collects a filter byte and a row, and PngDeliverRow unfilters, checks and places it. On writing,
 * PngFetchRow gathers and filters one row, and PngCompressImage (whole image in memory) or
 * PngCompressRows (slice by slice) packs the results. Three row blocks swap roles after each row,
 * so the rows of a pass must go through in order from row 0, where the previous row is cleared.
 */
#include "raster/png/pnglib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include <libdeflate.h>

#include "framework/pixels/Crc32Update.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "framework/pixels/Crc32.h"
#include "framework/host/DecodeWarnings.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/QFile.h"
#include "pixel/PackedDib.h"
#include "platform/progress/StatusControl.h"
#include "platform/memory/LockedBlock.h"
#include "raster/png/pngchunk.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The Adam7 layout by pass index: first column and column step, first row and row step. Pass 3,
// for instance, holds columns 2, 6, 10 and so on of rows 0, 4, 8 and so on.
constexpr uint8_t kStartColumn[kAdam7PassCount] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint8_t kColumnStep[kAdam7PassCount] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint8_t kStartRow[kAdam7PassCount] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint8_t kRowStep[kAdam7PassCount] = {8, 8, 8, 4, 4, 2, 2};

uint32_t StartColumn(const SPngState& s, uint32_t pass) { return s.nPassCount == 1 ? 0 : kStartColumn[pass]; }
// An image without interlacing is a single pass 0 that holds every column; the table would give
// that pass a step of 8, so the pass count is tested first.
uint32_t ColumnStep(const SPngState& s, uint32_t pass) { return s.nPassCount == 1 ? 1 : kColumnStep[pass]; }

// Picks the neighbour closest to a + b - c, where a is left, b above and c upper left. Ties go to
// a, then b, and the unfilter kernels must break them the same way or the row would not come back.
// With a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and the result is
// c.
inline uint8_t PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// --- Reverse filters, in place ------------------------------------------------

template <uint32_t kBpp>
void UnfilterSubT(uint8_t* row, size_t n) {
    // Runs upwards because row[i - kBpp] must already be the restored byte. The first pixel has no
    // left neighbour and stays as stored. Sums wrap modulo 256: 250 plus 10 gives 4.
    for (size_t i = kBpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - kBpp]);
}

void UnfilterUp(uint8_t* row, const uint8_t* prev, size_t n) {
    for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}

template <uint32_t kBpp>
void UnfilterAverageT(uint8_t* row, const uint8_t* prev, size_t n) {
    const uint8_t* left = row - kBpp;  // into the zero lead for the first pixel
    // The sum is an int, so its ninth bit survives the shift: left 200 and above 101 give 150. The
    // left byte was restored earlier in this same loop.
    for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((left[i] + prev[i]) >> 1));
}

// The portable Paeth kernel. The left and upper-left pixels start as zeros in a and c, so unlike
// the average kernel it does not read the lead before the row.
template <uint32_t kBpp>
void UnfilterPaethT(uint8_t* row, const uint8_t* prev, size_t n) {
    // One pixel's channels at a time, the left and upper-left pixels in registers.
    uint8_t a[kBpp] = {}, c[kBpp] = {};
    for (size_t i = 0; i < n; i += kBpp) {
        // The second condition covers a row that ends inside a pixel; without it the last round
        // would run past n.
        for (uint32_t k = 0; k < kBpp && i + k < n; ++k) {
            const int b = prev[i + k];
            // The distances of PaethPredictor with the estimate cancelled out: p - a is b - c, p -
            // b is a - c, and p - c is a + b - 2c.
            const int pa = std::abs(b - c[k]);
            const int pb = std::abs(a[k] - c[k]);
            const int pc = std::abs(a[k] + b - 2 * c[k]);
            const int predicted = (pa <= pb && pa <= pc) ? a[k] : (pb <= pc ? b : c[k]);
            a[k] = static_cast<uint8_t>(row[i + k] + predicted);
            row[i + k] = a[k];
            // The byte above this pixel is the upper-left neighbour of the next one, so c takes it
            // after the prediction has used the old value.
            c[k] = static_cast<uint8_t>(b);
        }
    }
}

#if defined(__SSE2__)
// Whole pixels of 3 to 8 bytes, one at a time, each channel in a 16-bit lane:
// the left pixel's result feeds the next, so the parallelism is across
// channels. Loads and stores of 8 bytes reach into the lead and tail.
inline __m128i LoadPixel(const uint8_t* p) {
    // Reads 8 bytes whatever the pixel size, so the upper lanes may hold bytes of the next pixel;
    // StorePixel leaves those out. The 16-bit lanes are needed because the Paeth distances reach
    // 510, beyond a byte.
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Writes back just the kBpp bytes of this pixel. Storing all 8 would overwrite the next pixel,
// which is still filtered when its turn comes. The lanes must lie in 0 to 255, since the packing
// saturates instead of wrapping.
template <uint32_t kBpp>
inline void StorePixel(uint8_t* p, __m128i v) {
    const uint64_t bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(v, v)));
    std::memcpy(p, &bytes, kBpp);
}

// SSE2 has no 16-bit absolute value, so the larger of v and -v is taken. That fails for -32768
// alone, which differences of bytes cannot reach.
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Needs n to be a multiple of kBpp, because it stores whole pixels; UnfilterT checks that. Lanes
// beyond the pixel compute values nobody uses, and since no lane feeds another they cannot disturb
// the real channels. The zero start of a and c stands for the missing neighbours of the first
// pixel.
template <uint32_t kBpp>
void UnfilterPaethSimd(uint8_t* row, const uint8_t* prev, size_t n) {
    const __m128i mask = _mm_set1_epi16(0xFF);
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += kBpp) {
        const __m128i b = LoadPixel(prev + i);
        const __m128i x = LoadPixel(row + i);
        const __m128i pa = Abs16(_mm_sub_epi16(b, c));
        const __m128i pb = Abs16(_mm_sub_epi16(a, c));
        const __m128i pc = Abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        // a when pa <= pb and pa <= pc, else b when pb <= pc, else c.
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i notB = _mm_cmpgt_epi16(pb, pc);
        const __m128i bc = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
        // The comparisons give lanes of all ones or all zeros, so and/andnot act as a choice per
        // channel: a where notA is clear, otherwise the b-or-c choice from the line above.
        const __m128i predicted = _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bc));
        // The mask makes the sum wrap as the format requires: 250 plus a prediction of 10 is 260,
        // masked to 4. Without it the saturating pack in StorePixel would store 255.
        a = _mm_and_si128(_mm_add_epi16(x, predicted), mask);
        StorePixel<kBpp>(row + i, a);
        c = b;
    }
}

// Stays in 8-bit lanes, because the rounding average does not lose the carry of a + b. As in the
// Paeth kernel, n must be whole pixels, and the restored pixel in a is the left neighbour of the
// next round.
template <uint32_t kBpp>
void UnfilterAverageSimd(uint8_t* row, const uint8_t* prev, size_t n) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += kBpp) {
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prev + i));
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i));
        // avg_epu8 rounds up; the carry of odd sums comes back off.
        const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        // Byte addition wraps by itself, so no mask is needed here. For a = 3 and b = 4 the
        // rounding average is 4, the odd-sum correction takes off 1, and x gets 3 added, the same
        // as (3 + 4) >> 1.
        a = _mm_add_epi8(x, avg);
        const uint64_t bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(a));
        std::memcpy(row + i, &bytes, kBpp);
    }
}
#endif

// Chooses the kernel for one pixel size. Paeth and average go to the SSE2 versions for pixels of 3
// bytes or more; a row that ends inside a pixel falls back to the byte loops, which stop exactly
// at n.
template <uint32_t kBpp>
void UnfilterT(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n) {
#if defined(__SSE2__)
    if constexpr (kBpp >= 3) {
        // Whole pixels only, as every PNG row has them.
        const bool whole = n % kBpp == 0;
        if (whole && type == ePngFilterPaeth) return UnfilterPaethSimd<kBpp>(row, prev, n);
        if (whole && type == ePngFilterAverage) return UnfilterAverageSimd<kBpp>(row, prev, n);
    }
#endif
    switch (type) {
        case ePngFilterSub: UnfilterSubT<kBpp>(row, n); break;
        case ePngFilterUp: UnfilterUp(row, prev, n); break;
        case ePngFilterAverage: UnfilterAverageT<kBpp>(row, prev, n); break;
        case ePngFilterPaeth: UnfilterPaethT<kBpp>(row, prev, n); break;
        // An unknown type leaves the row as it is; PngUnfilterRow has rejected such types before
        // the kernels are reached.
        default: break;
    }
}

// --- Forward filters ------------------------------------------------------------

void FilterScalar(uint8_t type, const uint8_t* raw, const uint8_t* prev, uint8_t* out, size_t n, uint32_t bpp) {
    // Left neighbours reach into the zero lead of both rows.
    const uint8_t* left = raw - bpp;
    // raw and prev may also point into the middle of a row, as FilterRow and FilterCost pass them
    // for a tail. The bytes before them are then the real left neighbours and not the lead.
    const uint8_t* upperLeft = prev - bpp;
    switch (type) {
        case ePngFilterSub:
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(raw[i] - left[i]);
            break;
        case ePngFilterUp:
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(raw[i] - prev[i]);
            break;
        case ePngFilterAverage:
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(raw[i] - ((left[i] + prev[i]) >> 1));
            break;
        case ePngFilterPaeth:
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(raw[i] - PaethPredictor(left[i], prev[i], upperLeft[i]));
            break;
        default: std::memcpy(out, raw, n); break;
    }
}

// The size of a filtered byte read as a signed difference: 1 and 255 both count 1, and 128 counts
// 128. FilterCost adds these up, so small steps in either direction look equally cheap.
inline uint32_t Magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

#if defined(__SSE2__)
// 16 filtered bytes of the given type at raw + i.
inline __m128i FilterVector(uint8_t type, const uint8_t* raw, const uint8_t* prev, size_t i, uint32_t bpp) {
    // Sixteen bytes can be done at once because the neighbours come from unfiltered rows, not from
    // results of this call as in the reverse filters. The loads are unaligned, since raw + i - bpp
    // has no fixed alignment.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
    switch (type) {
        case ePngFilterSub: {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i - bpp));
            return _mm_sub_epi8(x, a);
        }
        case ePngFilterUp: {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
            return _mm_sub_epi8(x, b);
        }
        case ePngFilterAverage: {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i - bpp));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
            // avg_epu8 rounds up; take the carry of the odd sums back off.
            const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
            return _mm_sub_epi8(x, avg);
        }
        case ePngFilterPaeth: {
            const __m128i zero = _mm_setzero_si128();
            const __m128i a8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i - bpp));
            const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
            const __m128i c8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp));
            // Paeth needs more than 8 bits for its distances, so the 16 bytes are widened into two
            // groups of eight 16-bit lanes and packed together again at the end.
            __m128i halves[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i a = h ? _mm_unpackhi_epi8(a8, zero) : _mm_unpacklo_epi8(a8, zero);
                const __m128i b = h ? _mm_unpackhi_epi8(b8, zero) : _mm_unpacklo_epi8(b8, zero);
                const __m128i c = h ? _mm_unpackhi_epi8(c8, zero) : _mm_unpacklo_epi8(c8, zero);
                const __m128i dbc = _mm_sub_epi16(b, c);
                const __m128i dac = _mm_sub_epi16(a, c);
                const __m128i pa = _mm_max_epi16(dbc, _mm_sub_epi16(zero, dbc));
                const __m128i pb = _mm_max_epi16(dac, _mm_sub_epi16(zero, dac));
                // (b - c) + (a - c) equals a + b - 2c, the distance from c, so the two differences
                // already at hand are reused.
                const __m128i sum = _mm_add_epi16(dbc, dac);
                const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
                // a when pa <= pb and pa <= pc, else b when pb <= pc, else c.
                const __m128i useA = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)),
                                                      _mm_set1_epi16(-1));
                const __m128i useB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
                const __m128i bc = _mm_or_si128(_mm_and_si128(useB, b), _mm_andnot_si128(useB, c));
                halves[h] = _mm_or_si128(_mm_and_si128(useA, a), _mm_andnot_si128(useA, bc));
            }
            // The lanes hold one of the input bytes, so the saturating pack changes nothing; the
            // byte subtraction then wraps modulo 256.
            return _mm_sub_epi8(x, _mm_packus_epi16(halves[0], halves[1]));
        }
        default: return x;
    }
}

// Sum over 16 bytes of min(v, 256 - v).
inline __m128i MagnitudeSum(__m128i v) {
    const __m128i m = _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
    // The sum of differences against zero adds up bytes in groups of eight and leaves two 64-bit
    // partial sums, one per half. FilterCost has to add both halves.
    return _mm_sad_epu8(m, _mm_setzero_si128());
}
#endif

// A DIB has no 2-bit format, so 2-bit images live in a 4-bit DIB. The byte 0xE4 holds the samples
// 3, 2, 1, 0 and becomes 0x32 and 0x10.
void ExpandTwoBitRow(const uint8_t* in, uint8_t* out, uint32_t pixels) {
    // Four 2-bit samples become two bytes of 4-bit values, first sample high.
    const uint32_t whole = pixels / 4;
    for (uint32_t i = 0; i < whole; ++i) {
        const uint8_t v = in[i];
        out[2 * i] = static_cast<uint8_t>(((v >> 6) << 4) | ((v >> 4) & 3));
        out[2 * i + 1] = static_cast<uint8_t>((((v >> 2) & 3) << 4) | (v & 3));
    }
    const uint32_t rest = pixels % 4;
    // One to three samples are left in a last, partly used byte. Unused nibbles become 0, and the
    // second output byte is written just when a third sample exists: 5 pixels fill bytes 0 to 2
    // and leave byte 3 alone.
    if (rest) {
        const uint8_t v = in[whole];
        out[2 * whole] = static_cast<uint8_t>(((v >> 6) << 4) | (rest > 1 ? (v >> 4) & 3 : 0));
        if (rest > 2) out[2 * whole + 1] = static_cast<uint8_t>(((v >> 2) & 3) << 4);
    }
}

// Pixels of 8 bits and more: `src` holds `count` pixels of the pass row; each
// lands `step` image columns after the previous one.
template <uint8_t kType, bool kWide>
void PlaceBytePixels(const uint8_t* src, uint8_t* color, uint8_t* alpha, uint32_t count, uint32_t step) {
    // A 16-bit sample is stored high byte first, so the copies below take its first byte and drop
    // the second: 0x12FF is kept as 0x12.
    constexpr uint32_t w = kWide ? 2 : 1;  // bytes per sample in the file
    switch (kType) {
        case ePngColorGrey:
            for (uint32_t i = 0; i < count; ++i) color[i * step] = src[i * w];
            break;
        case ePngColorRGB:
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* p = src + i * 3 * w;
                uint8_t* q = color + static_cast<size_t>(i) * step * 3;
                // PNG stores red, green, blue and the DIB blue, green, red, so the outer samples
                // change places. With 16-bit samples the blue high byte is p[4].
                q[0] = p[2 * w];
                q[1] = p[w];
                q[2] = p[0];
            }
            break;
        case ePngColorGreyAlpha:
            for (uint32_t i = 0; i < count; ++i) {
                color[i * step] = src[i * 2 * w];
                alpha[i * step] = src[i * 2 * w + w];
            }
            break;
        case ePngColorRGBA:
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* p = src + i * 4 * w;
                uint8_t* q = color + static_cast<size_t>(i) * step * 3;
                q[0] = p[2 * w];
                q[1] = p[w];
                q[2] = p[0];
                alpha[i * step] = p[3 * w];
            }
            break;
        default: break;
    }
}

template <uint8_t kType, bool kWide>
void PlaceBytePixelsStepped(const uint8_t* src, uint8_t* color, uint8_t* alpha, uint32_t count, uint32_t step) {
    // The common case of a whole row gets its own copy with the step folded in.
    if (step == 1)
        PlaceBytePixels<kType, kWide>(src, color, alpha, count, 1);
    else
        PlaceBytePixels<kType, kWide>(src, color, alpha, count, step);
}

// Puts one unfiltered pass row into the DIBs: source pixel i lands in column x0 + i * step. DIB
// rows run bottom-up, so in an image 10 rows high, image row 0 is DIB row 9. The alpha plane is a
// DIB of its own with one byte per pixel.
void PlaceRow(SPngState& s, const uint8_t* src, uint32_t imageRow) {
    const uint32_t pass = s.nCurrentPass;
    const uint32_t count = s.nPassWidth[pass];
    const uint32_t x0 = StartColumn(s, pass);
    const uint32_t step = ColumnStep(s, pass);
    const uint32_t dibRow = static_cast<uint32_t>(s.nImageHeight) - 1 - imageRow;
    uint8_t* color = s.pColorBits + static_cast<size_t>(dibRow) * s.nColorStride;
    uint8_t* alpha = s.pAlphaBits ? s.pAlphaBits + static_cast<size_t>(dibRow) * s.nAlphaStride : nullptr;
    const uint8_t depth = s.nBitDepth;
    const uint8_t type = s.nColorType;

    if (type == ePngColorGrey || type == ePngColorIndexed) {
        if (depth < 8) {
            // At 1 and 4 bits the DIB packs pixels exactly as the file does, so a complete row is
            // a plain copy. Only 2-bit rows need widening.
            if (step == 1 && depth != 2) {
                std::memcpy(color, src, s.nPassRowBytes[pass]);
            } else if (step == 1) {
                ExpandTwoBitRow(src, color, count);
            } else {
                const uint32_t perByte = 8 / depth;
                const uint32_t mask = (1u << depth) - 1;
                for (uint32_t i = 0; i < count; ++i) {
                    // The first pixel of a byte sits in its high bits. At depth 2, pixel 5 is in
                    // byte 1 at shift (3 - 1) * 2 = 4.
                    const uint32_t shift = (perByte - 1 - i % perByte) * depth;
                    const uint8_t v = static_cast<uint8_t>((src[i / perByte] >> shift) & mask);
                    const uint32_t x = x0 + i * step;
                    if (depth == 1) {
                        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
                        // Sets or clears the bit, so the result does not depend on what the byte
                        // held before and its other seven pixels stay.
                        color[x >> 3] = v ? static_cast<uint8_t>(color[x >> 3] | bit)
                                          : static_cast<uint8_t>(color[x >> 3] & ~bit);
                    } else if ((x & 1) == 0) {
                        // An even column stores the whole byte and zeroes its right neighbour's
                        // nibble. Odd columns reach this branch in pass 5, after passes 0 to 4
                        // have written the even columns of the same rows, so the addition below
                        // meets an empty low nibble. Placing the passes in another order would
                        // wipe or mix pixels.
                        color[x >> 1] = static_cast<uint8_t>(v << 4);
                    } else {
                        color[x >> 1] = static_cast<uint8_t>(color[x >> 1] + v);
                    }
                }
            }
            return;
        }
        if (depth == 8) {
            if (step == 1)
                std::memcpy(color, src, count);
            else
                PlaceBytePixels<ePngColorGrey, false>(src, color + x0, nullptr, count, step);
            return;
        }
        PlaceBytePixelsStepped<ePngColorGrey, true>(src, color + x0, nullptr, count, step);
        return;
    }
    const bool wide = depth == 16;
    // Alpha has one byte per pixel and is offset by x0, while 24-bit colour is offset by x0 * 3.
    // Both must start at the same image column.
    uint8_t* a = alpha ? alpha + x0 : nullptr;
    switch (type) {
        case ePngColorRGB:
            if (wide)
                PlaceBytePixelsStepped<ePngColorRGB, true>(src, color + x0 * 3, nullptr, count, step);
            else
                PlaceBytePixelsStepped<ePngColorRGB, false>(src, color + x0 * 3, nullptr, count, step);
            break;
        case ePngColorGreyAlpha:
            if (wide)
                PlaceBytePixelsStepped<ePngColorGreyAlpha, true>(src, color + x0, a, count, step);
            else
                PlaceBytePixelsStepped<ePngColorGreyAlpha, false>(src, color + x0, a, count, step);
            break;
        case ePngColorRGBA:
            if (wide)
                PlaceBytePixelsStepped<ePngColorRGBA, true>(src, color + x0 * 3, a, count, step);
            else
                PlaceBytePixelsStepped<ePngColorRGBA, false>(src, color + x0 * 3, a, count, step);
            break;
        default: break;
    }
}

// True when every palette index of the pass row names an entry the file defined.
bool IndicesWithinPalette(const SPngState& s, const uint8_t* src) {
    const uint32_t depth = s.nBitDepth;
    // With a full palette no index can be out of range, for example 4 entries at depth 2, so the
    // pixels need not be looked at.
    if (s.nPaletteCount >= (1u << depth)) return true;
    const uint32_t count = s.nPassWidth[s.nCurrentPass];
    if (depth == 8) {
        // The largest index decides for the whole row. With no palette entries even index 0 fails,
        // since 0 is not below 0.
        uint8_t top = 0;
        for (uint32_t i = 0; i < count; ++i) top = std::max(top, src[i]);
        return top < s.nPaletteCount;
    }
    const uint32_t perByte = 8 / depth;
    const uint32_t mask = (1u << depth) - 1;
    // Counts pixels and not bytes, so the padding bits after the last pixel cannot make a valid
    // row fail.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t shift = (perByte - 1 - i % perByte) * depth;
        if (((src[i / perByte] >> shift) & mask) >= s.nPaletteCount) return false;
    }
    return true;
}

// Moves to the next pass that has rows; marks the image complete after the last.
void AdvancePass(SPngState& s) {
    s.nRowInPass = 0;
    ++s.nCurrentPass;
    // An image 3 pixels wide has nothing in pass 1, whose first column is 4. The stream carries no
    // filter bytes for such a pass, so stopping there would take the next pass's data for it.
    while (s.nCurrentPass < s.nPassCount &&
           (s.nPassRowBytes[s.nCurrentPass] == 0 || s.nPassHeight[s.nCurrentPass] == 0))
        ++s.nCurrentPass;
    if (s.nCurrentPass >= s.nPassCount) s.bImageComplete = true;
}

// --- Writer: one image row of the DIBs in PNG order ------------------------------

inline uint8_t GreySample(const uint8_t* row, uint32_t x, uint32_t bits) {
    if (bits == 8) return row[x];
    // Multiplying by 17 spreads 0 to 15 evenly over 0 to 255: 9 becomes 153 and 15 becomes 255.
    // The stored value is taken as the grey level itself, without a look at the colour table.
    if (bits == 4) return static_cast<uint8_t>(((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F) * 17);
    return ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
}

// The reverse of PlaceRow: picks the columns of the current pass out of one DIB row and packs them
// in PNG order into out. The caller has already chosen the DIB row, so color and alpha point at
// the right line.
void GatherRow(SPngState& s, const uint8_t* color, const uint8_t* alpha, uint8_t* out) {
    const uint32_t pass = s.nCurrentPass;
    const uint32_t count = s.nPassWidth[pass];
    const uint32_t x0 = StartColumn(s, pass);
    const uint32_t step = ColumnStep(s, pass);
    const uint32_t dibBits = s.pColorHeader->biBitCount;
    switch (s.nColorType) {
        case ePngColorGrey:
        case ePngColorIndexed: {
            if (step == 1) {
                // PngRemapRow takes a count of bytes, not pixels, which is why it gets the row's
                // byte length; at 4 bits it translates two indices per byte.
                if (s.bRemapPalette)
                    PngRemapRow(s, s.nPassRowBytes[pass], color, out);
                else
                    std::memcpy(out, color, s.nPassRowBytes[pass]);
                return;
            }
            const SPaletteRemapEntry* remap = s.bRemapPalette ? s.oRemap.pEntries : nullptr;
            if (dibBits == 8) {
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t v = color[x0 + i * step];
                    out[i] = remap ? static_cast<uint8_t>(remap[v].nNewIndex) : v;
                }
            } else if (dibBits == 4) {
                // The nibbles below are ORed in, so the row has to start at zero, or bits of an
                // earlier row in this buffer would show through.
                std::memset(out, 0, s.nPassRowBytes[pass]);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t x = x0 + i * step;
                    uint8_t v = static_cast<uint8_t>((color[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
                    if (remap) v = static_cast<uint8_t>(remap[v].nNewIndex & 0x0F);
                    out[i >> 1] = static_cast<uint8_t>(out[i >> 1] | (v << ((i & 1) ? 0 : 4)));
                }
            } else {
                std::memset(out, 0, s.nPassRowBytes[pass]);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t x = x0 + i * step;
                    if ((color[x >> 3] >> (7 - (x & 7))) & 1) out[i >> 3] = static_cast<uint8_t>(out[i >> 3] | (0x80u >> (i & 7)));
                }
            }
            return;
        }
        case ePngColorRGB:
        case ePngColorRGBA: {
            // A 32-bit DIB pixel has a fourth byte, which is stepped over; the alpha that is
            // written comes from the separate alpha DIB.
            const uint32_t in = dibBits >= 32 ? 4 : 3;
            const bool withAlpha = s.nColorType == ePngColorRGBA;
            uint8_t* q = out;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t x = x0 + i * step;
                const uint8_t* p = color + static_cast<size_t>(x) * in;
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
                if (withAlpha) {
                    q[3] = alpha[x];
                    q += 4;
                } else {
                    q += 3;
                }
            }
            return;
        }
        case ePngColorGreyAlpha:
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t x = x0 + i * step;
                // With nGreySourceBits set, the colour DIB holds packed samples of that many bits
                // and each is widened to 8; with 0 it already has one byte per pixel.
                out[2 * i] = s.nGreySourceBits ? GreySample(color, x, s.nGreySourceBits) : color[x];
                out[2 * i + 1] = alpha[x];
            }
            return;
        default: return;
    }
}

// Appends to the chunk data being written and keeps its CRC and length in step, so compressed
// bytes must go to the file through here. The length is checked before the write: a sum past
// 0x7FFFFFFF, the largest chunk length, throws and leaves the file and the totals untouched.
void WriteCompressedBytes(SPngState& s, uint8_t* bytes, uint32_t count) {
    if (count == 0) return;
    uint64_t length;
    if (!CheckedAdd(s.dwIdatLength, count, &length) || length > 0x7FFFFFFFu) ThrowQuorError(eErrFileWrite);
    s.dwCrc = UpdateCrc(s.dwCrc, bytes, count);
    s.pFile->Write(bytes, count);
    s.dwIdatLength = static_cast<uint32_t>(length);
}

// libdeflate's level 6: several times faster than zlib's level 6 and smaller
// on images with structure.
constexpr int kPngDeflateLevel = 6;
// Photographs filter into noise that repeats only as runs: there zlib's run
// strategy is smaller than either and faster still. Samples of this size,
// spread over the image, choose between the two.
constexpr size_t kPngSampleBytes = size_t(128) << 10;
// Eight pieces of 128 KiB mean that each method packs at most 1 MiB to reach the decision. The
// slices of PngCompressRows are judged by a single piece instead.
constexpr size_t kPngSampleCount = 8;

// zlib's run strategy over `size` bytes; each piece of output goes to `put`.
template <class F>
void DeflateRuns(const uint8_t* data, size_t size, uint8_t* buffer, uint32_t bufferSize, F&& put) {
    z_stream z{};
    // Window bits of 15 ask for a complete zlib stream with header and checksum, so the output can
    // stand as the whole IDAT data.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) ThrowQuorError(eErrOutOfMemory);
    // Created after a successful deflateInit2, so deflateEnd matches a live stream, and it also
    // runs when put or an error throws out of the loop.
    struct SEnd {
        z_stream* z;
        ~SEnd() { deflateEnd(z); }
    } end{&z};
    z.next_in = const_cast<uint8_t*>(data);
    size_t left = size;
    for (;;) {
        if (z.avail_in == 0 && left > 0) {
            // avail_in is narrower than size_t may be, so the data is handed over in pieces of up
            // to 1 GiB.
            const uInt k = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
            z.avail_in = k;
            left -= k;
        }
        z.next_out = buffer;
        z.avail_out = bufferSize;
        // Z_FINISH is passed as soon as the last piece has been handed over, even while part of it
        // still waits in avail_in. The loop then goes on, emptying the buffer each round, until
        // zlib reports the end. An empty input takes this path at once and gives a valid empty
        // stream.
        const int ret = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) ThrowQuorError(eErrFileWrite);
        // The piece lies in the shared buffer and is overwritten in the next round, so put has to
        // use it up at once. It may also be 0 bytes long.
        put(buffer, bufferSize - z.avail_out);
        if (ret == Z_STREAM_END) return;
    }
}

// True when the run strategy packs samples of the rows no larger than libdeflate.
// `samples` pieces spread over the rows, one from their middle when 1.
bool PreferRuns(libdeflate_compressor* compressor, const uint8_t* rows, size_t total, uint8_t* buffer,
                uint32_t bufferSize, size_t samples) {
    const size_t piece = std::min(total, kPngSampleBytes);
    const size_t count = total <= piece ? 1 : samples;
    std::unique_ptr<uint8_t[]> out(new uint8_t[libdeflate_zlib_compress_bound(compressor, piece)]);
    uint64_t runs = 0, matches = 0;
    for (size_t i = 0; i < count; ++i) {
        // Spreads the pieces evenly from the first byte on. For 1 MiB and 8 samples the step is
        // (1048576 - 131072) / 7 = 131072, so they lie side by side. A single piece is taken from
        // the middle, which also avoids dividing by count - 1 = 0.
        const size_t at = count == 1 ? (total - piece) / 2 : (total - piece) / (count - 1) * i;
        const size_t packed = libdeflate_zlib_compress(compressor, rows + at, piece, out.get(),
                                                       libdeflate_zlib_compress_bound(compressor, piece));
        matches += packed ? packed : piece;
        // Only the sizes matter here: the packed bytes are thrown away, and the buffer passed in
        // is overwritten, so it must hold nothing that is still needed.
        DeflateRuns(rows + at, piece, buffer, bufferSize, [&](const uint8_t*, uint32_t n) { runs += n; });
    }
    return runs <= matches;
}

// Every row of every pass through PngFetchRow, handed to `put` with its filter type.
template <class F>
void ForEachFilteredRow(SPngState& s, uint8_t filterMode, F&& put) {
    for (uint32_t pass = 0; pass < s.nPassCount; ++pass) {
        s.nCurrentPass = pass;
        const uint32_t n = s.nPassRowBytes[pass];
        // Leaves out the same empty passes as PngFilteredSize. The two must agree, since the
        // compressors size their buffers and find the end of the data by that total.
        if (n == 0 || s.nPassHeight[pass] == 0) continue;
        for (uint32_t row = 0; row < s.nPassHeight[pass]; ++row) {
            // PngFetchRow reads pass and row from the state, so both are set before the call; row
            // 0 also makes it clear the previous row.
            s.nRowInPass = row;
            CErrorAutoThrow err = PngFetchRow(s, filterMode);
            if (err != eErrNone) ThrowQuorError(err.GetCode());
            // pResultRow points into a row block that the next fetch reuses, so put must copy or
            // consume the row before it returns.
            put(s.nFilterType, s.pResultRow, n);
        }
    }
}

}  // namespace

// --- Shared --------------------------------------------------------------------

SPngState::~SPngState() {
    // The locks are released before the blocks they hold are freed. DIBs the state does not own
    // are merely unlocked and their handles left alone.
    PngFreeBuffers(*this);
    PngUnlockDibs(*this);
    PngFreeRemap(*this);
    if (bOwnsDibs) {
        if (hColorDib) _QMM_GlobalFree(hColorDib, QMM_HERE);
        if (hAlphaDib) _QMM_GlobalFree(hAlphaDib, QMM_HERE);
    }
}

// Derives the size of each pass from the image size and pixel depth and puts the row position back
// to the start. Buffers and rows depend on these numbers, so it comes before PngAllocBuffers. A
// zero side, a zero depth or a row above 0x7FFFFFFF bytes gives false before the pass data is
// touched.
bool PngSetPassGeometry(SPngState& s) {
    const uint64_t bits = s.nBitsPerPixel;
    // Rounds up to whole bytes in 64 bits: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const uint64_t rowBytes = (bits * s.nWidth + 7) / 8;
    if (s.nWidth == 0 || s.nHeight == 0 || bits == 0 || rowBytes > 0x7FFFFFFFu) return false;
    s.nRowBytes = static_cast<uint32_t>(rowBytes);
    s.nPassCount = s.nInterlaceMethod ? kAdam7PassCount : 1;
    for (uint32_t p = 0; p < kAdam7PassCount; ++p) {
        // Entries beyond nPassCount are cleared too, so numbers of an earlier interlaced image
        // cannot linger.
        s.nPassWidth[p] = s.nPassHeight[p] = s.nPassRowBytes[p] = 0;
        if (p >= s.nPassCount) continue;
        if (s.nPassCount == 1) {
            s.nPassWidth[p] = s.nWidth;
            s.nPassHeight[p] = s.nHeight;
        } else {
            // Width tests the height and height tests the width, so a pass that is empty in one
            // direction gets 0 in both; the division itself gives 0 when its own side ends before
            // the start. A width of 10 gives pass 1 (10 + 8 - 4 - 1) / 8 = 1 pixel, the one in
            // column 4.
            if (s.nHeight > kStartRow[p])
                s.nPassWidth[p] = (s.nWidth + kColumnStep[p] - kStartColumn[p] - 1) / kColumnStep[p];
            if (s.nWidth > kStartColumn[p])
                s.nPassHeight[p] = (s.nHeight + kRowStep[p] - kStartRow[p] - 1) / kRowStep[p];
        }
        s.nPassRowBytes[p] = static_cast<uint32_t>((bits * s.nPassWidth[p] + 7) / 8);
    }
    s.nCurrentPass = 0;
    s.nRowInPass = 0;
    s.nRowFill = 0;
    s.bExpectFilterByte = 1;
    s.bImageComplete = false;
    return true;
}

// Maps a row of a pass to its row in the image: row 3 of pass 4 is 2 + 3 * 4 = 14.
uint32_t PngImageRow(const SPngState& s, uint32_t pass, uint32_t passRow) {
    if (s.nPassCount == 1) return passRow;
    return kStartRow[pass] + passRow * kRowStep[pass];
}

// Needs nRowBytes from PngSetPassGeometry. Buffers of an earlier run are released first, and a
// failed allocation comes back as an error code through Guarded.
CErrorAutoThrow PngAllocBuffers(SPngState& s) {
    return Guarded(eErrInvalidParameter, [&] {
        PngFreeBuffers(s);
        s.oInputBuffer = CLockedBlock::Allocate(kPngStreamBufferSize);
        s.oOutputBuffer = CLockedBlock::Allocate(kPngStreamBufferSize);
        s.pInput = s.oInputBuffer.Data();
        s.pOutput = s.oOutputBuffer.Data();
        // The row pointers start behind the lead, which the filters read as the zero pixel left of
        // the row, so nothing may write there. The tail takes the 8-byte loads at the last pixel:
        // with 3-byte pixels they reach 5 bytes past it. A full image row is at least as long as
        // the row of any pass, so one size fits them all.
        const size_t rowBlock = static_cast<size_t>(s.nRowBytes) + kPngRowLead + 1 + kPngRowTail;
        s.oRowA = CLockedBlock::Allocate(rowBlock);
        s.oRowB = CLockedBlock::Allocate(rowBlock);
        s.oRowC = CLockedBlock::Allocate(rowBlock);
        s.pRowA = s.oRowA.Data() + kPngRowLead;
        s.pRowB = s.oRowB.Data() + kPngRowLead;
        s.pRowC = s.oRowC.Data() + kPngRowLead;
        s.pWritePos = s.pRowA;
        s.pResultRow = nullptr;
    });
}

void PngFreeBuffers(SPngState& s) {
    // The row roles move between the blocks; each block is released once, by its owner.
    for (CLockedBlock* b : {&s.oInputBuffer, &s.oOutputBuffer, &s.oRowA, &s.oRowB, &s.oRowC}) b->Reset();
    s.pInput = s.pOutput = nullptr;
    s.pRowA = s.pRowB = s.pRowC = nullptr;
    s.pWritePos = s.pResultRow = nullptr;
}

// A biClrUsed of 0 stands for a full table at 8 bits and below, so 4 bits give 16 entries, and for
// no table at greater depths.
uint32_t PngDibTableEntries(const BITMAPINFOHEADER& header) {
    if (header.biClrUsed != 0) return header.biClrUsed;
    return header.biBitCount <= 8 ? 1u << header.biBitCount : 0;
}

// Skips the header, the three 4-byte masks that compression 3 (bit fields) adds, and the colour
// table. An 8-bit DIB with a 40-byte header and biClrUsed 0 has its pixels at 40 + 1024 = 1064.
// Nothing is checked, so the header must be valid already.
uint8_t* PngDibPixels(BITMAPINFOHEADER* header) {
    const uint32_t masks = header->biCompression == 3 ? 12 : 0;
    return reinterpret_cast<uint8_t*>(header) + header->biSize + masks + 4 * size_t(PngDibTableEntries(*header));
}

// Locks the colour or alpha DIB and sets its header, pixel and stride fields. A missing block or
// one already locked is refused. When the layout check fails, those fields stay unset but the lock
// is kept in the state until PngUnlockDibs.
QuorErrorCode PngLockDib(SPngState& s, bool alpha) {
    QmmHandle& block = alpha ? s.hAlphaDib : s.hColorDib;
    CLockedBlock& lock = alpha ? s.oAlphaLock : s.oColorLock;
    if (!block || lock) return eErrInvalidParameter;
    lock = CLockedBlock(block);
    if (!lock) return eErrOutOfMemory;
    void* address = lock.Data();
    BITMAPINFOHEADER* header = static_cast<BITMAPINFOHEADER*>(address);
    SPackedDibInfo layout;
    // The block's real size goes into the check, and it comes before the fields below are relied
    // on, so a header that claims more than the block holds is refused.
    if (ValidatePackedDib(header, lock.Size(), eDibTableWindows, &layout) != eErrNone)
        return eErrInvalidParameter;
    // Bottom-up rows only; bit fields only as the three masks of a 32-bit DIB behind a 40-byte header.
    if (header->biHeight < 1 || (header->biCompression != BI_RGB && !(header->biCompression == BI_BITFIELDS &&
                                                                      header->biBitCount == 32 &&
                                                                      header->biSize == sizeof(BITMAPINFOHEADER))))
        return eErrInvalidParameter;
    const uint64_t stride = layout.nStride;
    const uint64_t offset = layout.nBitsOffset;
    uint8_t* first = static_cast<uint8_t*>(address) + offset;
    if (alpha) {
        s.pAlphaHeader = header;
        s.pAlphaBits = first;
        s.nAlphaStride = static_cast<uint32_t>(stride);
    } else {
        s.pColorHeader = header;
        s.pColorBits = first;
        s.nColorStride = static_cast<uint32_t>(stride);
    }
    return eErrNone;
}

void PngUnlockDibs(SPngState& s) {
    s.oColorLock.Reset();
    s.oAlphaLock.Reset();
    // These pointed into the locked memory, so they are cleared together with the locks;
    // PlaceRow's caller and GatherRow's alpha path take null to mean no such DIB.
    s.pColorHeader = s.pAlphaHeader = nullptr;
    s.pColorBits = s.pAlphaBits = nullptr;
}

void PngFreeRemap(SPngState& s) {
    s.oRemap.oEntries.Reset();
    s.oRemap.pEntries = nullptr;
}

// Works out the DIB's dimensions without allocating. Colour becomes 24 bits, 16-bit samples shrink
// to 8, and depth 2 moves up to 4, as PlaceRow expects.
void PngDescribeDibs(SPngState& s) {
    const uint8_t type = s.nColorType, depth = s.nBitDepth;
    uint16_t bits;
    if (type == ePngColorRGB || type == ePngColorRGBA)
        bits = 24;
    else if (depth == 1)
        bits = 1;
    else if (depth <= 4)
        bits = 4;
    else
        bits = 8;
    s.wDibBitCount = bits;
    s.wPlanes = 1;
    // For 24-bit images this is 1 << 24, the number of possible colours and not a table size;
    // PngCreateDibs uses 0 table entries there.
    s.dwColorCount = 1u << bits;
    s.nImageWidth = static_cast<int32_t>(s.nWidth);
    s.nImageHeight = static_cast<int32_t>(s.nHeight);
    s.nColorStride = static_cast<uint32_t>(AlignedRowBytes(s.nWidth, bits));
    // Within the reader's side limit the product stays below 2^32.
    s.dwDibImageSize = static_cast<uint32_t>(uint64_t(s.nColorStride) * s.nHeight);
}

// Allocates the colour DIB and, for the types with alpha, a second 8-bit DIB, and leaves both
// locked with their pointers set. Grey tables are filled here; the table of an indexed image is
// not.
void PngCreateDibs(SPngState& s) {
    PngDescribeDibs(s);
    const uint8_t type = s.nColorType, depth = s.nBitDepth;
    const uint16_t bits = s.wDibBitCount;
    const uint32_t colors = bits == 24 ? 0 : 1u << bits;
    const uint64_t stride = AlignedRowBytes(s.nWidth, bits);
    uint64_t image, total;
    // The sizes are checked before anything is allocated. The image must fit in 32 bits because
    // biSizeImage is a DWORD, and 40 + 4 * colors adds the header and the colour table.
    if (stride == 0 || !CheckedMul(stride, s.nHeight, &image) || image > 0xFFFFFFFFu ||
        !CheckedAdd(image, 40 + 4 * uint64_t(colors), &total) || !IsImageSizeAllowed(s.nWidth, s.nHeight, bits))
        ThrowQuorError(eErrOutOfMemory);

    auto build = [&](QmmHandle& block, uint16_t bitCount, uint32_t tableEntries, uint64_t pixelBytes,
                     uint64_t blockSize) {
        // Which lock to use is decided by the address of the handle, so build has to be given the
        // state's own member and not a copy of it.
        CLockedBlock& lock = &block == &s.hColorDib ? s.oColorLock : s.oAlphaLock;
        lock = CLockedBlock::Allocate(static_cast<size_t>(blockSize));
        block = lock.Block();
        uint8_t* p = lock.Data();
        BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(p);
        h->biSize = sizeof(BITMAPINFOHEADER);
        h->biWidth = static_cast<LONG>(s.nWidth);
        h->biHeight = static_cast<LONG>(s.nHeight);
        h->biPlanes = 1;
        h->biBitCount = bitCount;
        h->biCompression = 0;
        h->biSizeImage = static_cast<DWORD>(pixelBytes);
        h->biClrUsed = h->biClrImportant = tableEntries;
        return h;
    };
    s.pColorHeader = build(s.hColorDib, bits, colors, image, total);
    s.pColorBits = reinterpret_cast<uint8_t*>(s.pColorHeader) + 40 + 4 * size_t(colors);
    s.nColorStride = static_cast<uint32_t>(stride);

    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(s.pColorHeader + 1);
    if (type == ePngColorGrey || type == ePngColorGreyAlpha) {
        // Grey below 8 bits has as many levels as its depth allows, which may be fewer than the
        // table entries: depth 2 fills 4 of 16.
        const uint32_t levels = type == ePngColorGrey && depth < 8 ? 1u << depth : 256;
        for (uint32_t i = 0; i < levels; ++i) {
            // Spreads the levels from black to white: the four levels of depth 2 become 0, 85, 170
            // and 255.
            const uint8_t v = static_cast<uint8_t>(i * 255 / (levels - 1));
            table[i] = RGBQUAD{v, v, v, 0};
        }
        s.nPaletteCount = static_cast<uint16_t>(levels);
    }
    if (type == ePngColorGreyAlpha || type == ePngColorRGBA) {
        const uint64_t alphaStride = AlignedRowBytes(s.nWidth, 8);
        uint64_t alphaImage, alphaTotal;
        // 40 + 1024 is the header plus 256 table entries of 4 bytes; the same sum locates the
        // alpha pixels below.
        if (!CheckedMul(alphaStride, s.nHeight, &alphaImage) || !CheckedAdd(alphaImage, 40 + 1024, &alphaTotal))
            ThrowQuorError(eErrOutOfMemory);
        s.pAlphaHeader = build(s.hAlphaDib, 8, 256, alphaImage, alphaTotal);
        RGBQUAD* grey = reinterpret_cast<RGBQUAD*>(s.pAlphaHeader + 1);
        for (uint32_t i = 0; i < 256; ++i) grey[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        s.pAlphaBits = reinterpret_cast<uint8_t*>(s.pAlphaHeader) + 40 + 1024;
        s.nAlphaStride = static_cast<uint32_t>(alphaStride);
    }
}

void PngNote(SPngState& s, QuorErrorCode code) {
    if (s.pWarnings) s.pWarnings->Note(code);
}

void PngDamage(SPngState& s, QuorErrorCode code) {
    if (s.pWarnings) s.pWarnings->Damage(code);
}

void PngTickProgress(SPngState& s) {
    if (!s.pStatus) return;
    const uint32_t passes = std::max<uint32_t>(s.nPassCount, 1);
    // After the last pass nCurrentPass equals nPassCount, so the index is clamped to stay inside
    // the array. The minimum of 1 prevents a division by zero for an empty pass.
    const uint32_t height = std::max<uint32_t>(s.nPassHeight[std::min(s.nCurrentPass, kAdam7PassCount - 1)], 1);
    // Each pass counts the same, whatever its size. Halfway through pass 3 of 7 gives 50 / 7 + 14
    // * 3 = 7 + 42 = 49; rounding down keeps the value from passing 100.
    const uint64_t percent = (uint64_t(s.nRowInPass) * 100 / height) / passes + (100 / passes) * uint64_t(s.nCurrentPass);
    TickOrAbort(*s.pStatus, static_cast<int>(percent));
}

// --- Reader ------------------------------------------------------------------

CErrorAutoThrow PngConsumeInflated(SPngState& s, uint32_t produced) {
    // The inflated bytes may be cut anywhere, even between a filter byte and its row: the expected
    // item, the fill and the write position are kept in the state, and the next call goes on from
    // there.
    uint32_t n = produced;
    const uint8_t* q = s.pOutput;
    while (n > 0) {
        if (s.bExpectFilterByte) {
            if (s.nCurrentPass >= s.nPassCount) {
                s.bDataAfterImage = true;  // the rest is dropped
                return CErrorAutoThrow();
            }
            if (s.nPassRowBytes[s.nCurrentPass] == 0 || s.nPassHeight[s.nCurrentPass] == 0) {
                AdvancePass(s);
                continue;
            }
            s.nFilterType = *q++;
            --n;
            s.nRowFill = 0;
            // Has to be set anew for each row, because PngUnfilterRow swaps pRowA with another
            // block.
            s.pWritePos = s.pRowA;
            s.bExpectFilterByte = 0;
            continue;
        }
        const uint32_t want = s.nPassRowBytes[s.nCurrentPass] - s.nRowFill;
        // Takes what the row still lacks or what is left, whichever is smaller: with 4 of 10 bytes
        // filled and 100 at hand, 6 are copied and the other 94 go round the loop again.
        const uint32_t take = std::min(want, n);
        std::memcpy(s.pWritePos, q, take);
        s.pWritePos += take;
        s.nRowFill += take;
        q += take;
        n -= take;
        if (s.nRowFill == s.nPassRowBytes[s.nCurrentPass]) {
            CErrorAutoThrow err = PngDeliverRow(s);
            if (err != eErrNone) return err;
            // Counted after the delivery, since PngDeliverRow uses nRowInPass to find the image
            // row and to recognise the first row of a pass. On an error the position stays at the
            // failed row.
            ++s.nRowInPass;
            s.bExpectFilterByte = 1;
            if (s.nRowInPass >= s.nPassHeight[s.nCurrentPass]) AdvancePass(s);
        }
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow PngUnfilterRow(SPngState& s) {
    // Types above Paeth are refused here because the kernels would pass the row through unchanged.
    if (s.nFilterType > ePngFilterPaeth) return CErrorAutoThrow(eErrPngBadFilter);
    const uint32_t n = s.nPassRowBytes[s.nCurrentPass];
    // The first row of a pass has no previous row: it reads as zeros.
    if (s.nRowInPass == 0) std::memset(s.pRowC, 0, n);
    png_detail::UnfilterRow(s.nFilterType, s.pRowA, s.pRowC, n, PngFilterBpp(s));
    // The unfiltered row becomes the previous row; its block takes the next row's bytes.
    std::swap(s.pRowA, s.pRowC);
    // After the swap the restored row is in pRowC, where it serves both as the result and as the
    // row above the next one, so users of pResultRow must not change it.
    s.pResultRow = s.pRowC;
    return CErrorAutoThrow();
}

CErrorAutoThrow PngDeliverRow(SPngState& s) {
    return Guarded(eErrInvalidParameter, [&] {
        PngTickProgress(s);
        CErrorAutoThrow err = PngUnfilterRow(s);
        if (err != eErrNone) ThrowQuorError(err.GetCode());
        // Tested on the unfiltered row, since filtered bytes are not indices yet, and before
        // PlaceRow, so a row with an undefined index does not reach the DIB.
        if (s.nColorType == ePngColorIndexed && !IndicesWithinPalette(s, s.pResultRow))
            ThrowQuorError(eErrPngPaletteSize);
        // Without a locked colour DIB the row is still unfiltered, checked and counted, but not
        // stored.
        if (s.pColorBits) PlaceRow(s, s.pResultRow, PngImageRow(s, s.nCurrentPass, s.nRowInPass));
        ++s.nRowsDelivered;
    });
}

// --- Writer ------------------------------------------------------------------

CErrorAutoThrow PngFetchRow(SPngState& s, uint8_t filterMode) {
    // Reads nCurrentPass and nRowInPass, which the caller must have set, and leaves the row in
    // pResultRow with its type in nFilterType. The previous row has to be the one fetched just
    // before.
    return Guarded(eErrInvalidParameter, [&] {
        PngTickProgress(s);
        const uint32_t pass = s.nCurrentPass;
        const uint32_t y = PngImageRow(s, pass, s.nRowInPass);
        const uint32_t dibRow = static_cast<uint32_t>(s.nImageHeight) - 1 - y;
        const uint8_t* color = s.pColorBits + static_cast<size_t>(dibRow) * s.nColorStride;
        const uint8_t* alpha = s.pAlphaBits ? s.pAlphaBits + static_cast<size_t>(dibRow) * s.nAlphaStride : nullptr;
        // The filters treat the row above the first one as zeros, and each pass starts afresh, so
        // the last row of the pass before must not remain in pRowC.
        if (s.nRowInPass == 0) std::memset(s.pRowC, 0, s.nPassRowBytes[pass]);
        GatherRow(s, color, alpha, s.pRowB);
        // Modes below kPngFilterAdaptive are themselves the filter type for all rows; others have
        // PngChooseFilter decide row by row from the raw row in pRowB.
        const uint8_t type = filterMode < kPngFilterAdaptive ? filterMode : PngChooseFilter(s);
        s.nFilterType = type;
        CErrorAutoThrow err = PngFilterRow(s, type);
        if (err != eErrNone) ThrowQuorError(err.GetCode());
    });
}

// Tries the five filters and keeps the one with the smallest sum of magnitudes. The best sum so
// far is passed on as the limit, so FilterCost can give up early; a sum cut short is at least that
// limit and fails the comparison. Ties stay with the lower type, and a row whose costs all reach
// the starting value goes out unfiltered.
uint8_t PngChooseFilter(SPngState& s) {
    const uint32_t n = s.nPassRowBytes[s.nCurrentPass];
    const uint32_t bpp = PngFilterBpp(s);
    uint64_t best = 268435455;
    uint8_t chosen = ePngFilterNone;
    for (uint8_t type = ePngFilterNone; type <= ePngFilterPaeth; ++type) {
        const uint64_t cost = png_detail::FilterCost(type, s.pRowB, s.pRowC, n, bpp, best);
        if (cost < best) {
            best = cost;
            chosen = type;
        }
    }
    return chosen;
}

CErrorAutoThrow PngFilterRow(SPngState& s, uint8_t type) {
    if (type > ePngFilterPaeth) return CErrorAutoThrow(eErrPngBadFilter);
    const uint32_t n = s.nPassRowBytes[s.nCurrentPass];
    // Up on the first row would subtract zeros, so the raw row already is the result. The type
    // byte in nFilterType stays Up, which decodes to the same bytes.
    if (type == ePngFilterNone || (type == ePngFilterUp && s.nRowInPass == 0)) {
        s.pResultRow = s.pRowB;
    } else {
        png_detail::FilterRow(type, s.pRowB, s.pRowC, s.pRowA, n, PngFilterBpp(s));
        s.pResultRow = s.pRowA;
    }
    // The raw row becomes the previous row; the result stays where it is until deflated.
    std::swap(s.pRowB, s.pRowC);
    return CErrorAutoThrow();
}

// The filtered rows go out in slices: each is compressed on its own, by
// libdeflate or by zlib's run strategy (whichever packs a sample of it
// smaller), and the slices are joined into one zlib stream. A writer holds a
// slice and its output beside the image, never a second copy of it.
namespace {

constexpr size_t kPngSliceMin = size_t(256) << 10;
constexpr size_t kPngSliceMax = size_t(4) << 20;

// A sixteenth of the rows, within those bounds, and never more than all of them.
size_t PngSliceBytes(uint64_t total) {
    // 16 MiB of rows give slices of 1 MiB, 1 MiB gives the lower bound of 256 KiB, and 100 KiB go
    // out as one slice. The minimum of 1 keeps the allocation above zero for an empty total.
    const uint64_t slice = std::clamp<uint64_t>(total / 16, kPngSliceMin, kPngSliceMax);
    return static_cast<size_t>(std::max<uint64_t>(1, std::min(slice, total)));
}

// Writes one zlib stream made of independently packed slices: the constructor sends the header,
// Put adds a slice, and the Put with last set ends the stream and appends the checksum. Exactly
// one Put may have last set, and it must be the final one. No slice may be larger than the size
// given to the constructor, because the output block is sized for that.
class CSliceDeflater {
public:
    CSliceDeflater(SPngState& s, size_t slice) : m_s(s) {
        m_pCompressor = libdeflate_alloc_compressor(kPngDeflateLevel);
        if (!m_pCompressor) ThrowQuorError(eErrOutOfMemory);
        m_nOutSize = libdeflate_deflate_compress_bound(m_pCompressor, slice);
        m_out = CLockedBlock::Allocate(m_nOutSize);
        // Negative window bits select raw deflate without header and checksum: the class writes
        // those itself, once for the whole stream. The inflater below is raw for the same reason.
        if (deflateInit2(&m_runs, 6, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) ThrowQuorError(eErrOutOfMemory);
        m_bRuns = true;
        if (inflateInit2(&m_walk, -15) != Z_OK) ThrowQuorError(eErrOutOfMemory);
        m_bWalk = true;
        // 78 9C: deflate with a 32 KiB window at the default level.
        uint8_t head[2] = {0x78, 0x9C};
        WriteCompressedBytes(m_s, head, 2);
    }
    ~CSliceDeflater() {
        if (m_bWalk) inflateEnd(&m_walk);
        if (m_bRuns) deflateEnd(&m_runs);
        libdeflate_free_compressor(m_pCompressor);
    }
    CSliceDeflater(const CSliceDeflater&) = delete;
    CSliceDeflater& operator=(const CSliceDeflater&) = delete;

    void Put(const uint8_t* data, size_t n, bool last) {
        // The checksum runs over the unpacked bytes of all slices in order, whichever method packs
        // them.
        m_nAdler = static_cast<uint32_t>(libdeflate_adler32(m_nAdler, data, n));
        // An empty slice goes to PutRuns, which can still write the closing block. The sample
        // overwrites the state's output buffer, which is free at this point because packed bytes
        // are written out before Put returns.
        if (n != 0 && !PreferRuns(m_pCompressor, data, n, m_s.pOutput, kPngStreamBufferSize, 1)) {
            PutMatches(data, n, last);
        } else {
            PutRuns(data, n, last);
        }
        if (last) {
            uint8_t tail[4];
            StoreBE32(tail, m_nAdler);
            WriteCompressedBytes(m_s, tail, 4);
        }
    }

private:
    void PutRuns(const uint8_t* data, size_t n, bool last) {
        // The reset forgets earlier data, so a slice cannot refer back to bytes before it. It is
        // also needed because slices packed by PutMatches in between never passed through this
        // stream.
        if (deflateReset(&m_runs) != Z_OK) ThrowQuorError(eErrFileWrite);
        m_runs.next_in = const_cast<uint8_t*>(data);
        m_runs.avail_in = static_cast<uInt>(n);
        // A sync flush ends the slice on a byte with an empty stored block.
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            m_runs.next_out = m_s.pOutput;
            m_runs.avail_out = kPngStreamBufferSize;
            const int ret = deflate(&m_runs, flush);
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) ThrowQuorError(eErrFileWrite);
            WriteCompressedBytes(m_s, m_s.pOutput, kPngStreamBufferSize - m_runs.avail_out);
            // The last slice is done when zlib reports the stream's end. The others are done when
            // the input is used up and the buffer did not fill; a full buffer may mean that more
            // output is waiting.
            if (last ? ret == Z_STREAM_END : (m_runs.avail_in == 0 && m_runs.avail_out != 0)) return;
        }
    }

    // libdeflate returns a complete stream whose last block is marked final. For a slice that is
    // not the last, that mark is cleared and an empty stored block is added, so that the next
    // slice can start on a byte boundary.
    void PutMatches(const uint8_t* data, size_t n, bool last) {
        uint8_t* out = m_out.Data();
        const size_t packed = libdeflate_deflate_compress(m_pCompressor, data, n, out, m_nOutSize);
        if (packed == 0) ThrowQuorError(eErrFileWrite);
        // An empty stored block: three zero header bits padded to a byte, then the length 0 and
        // its complement 0xFFFF. The first byte is left out when the header fits into the slice's
        // last byte.
        uint8_t align[5] = {0, 0, 0, 0xFF, 0xFF};
        uint8_t* alignFrom = align;
        if (!last) {
            uint64_t finalHeader = 0, end = 0;
            WalkBlocks(out, packed, finalHeader, end);
            // The slice's last block is not the stream's: its final bit goes,
            // and an empty stored block brings the next slice onto a byte.
            out[finalHeader >> 3] &= static_cast<uint8_t>(~(1u << (finalHeader & 7)));
            // The unused bits of the last byte, 0 to 7. With 100 bytes ending at bit 797, 3 are
            // spare: they are cleared, serve as the header, and 4 more bytes follow. With 2 spare
            // the header runs over into the extra zero byte, and 5 follow.
            const uint32_t spare = static_cast<uint32_t>(uint64_t(packed) * 8 - end);
            out[packed - 1] &= static_cast<uint8_t>(0xFFu >> spare);
            if (spare >= 3) ++alignFrom;  // the stored block's header fits in the last byte
        }
        for (size_t done = 0; done < packed;) {
            const uint32_t k = static_cast<uint32_t>(std::min<size_t>(packed - done, kPngStreamBufferSize));
            WriteCompressedBytes(m_s, out + done, k);
            done += k;
        }
        if (!last) WriteCompressedBytes(m_s, alignFrom, static_cast<uint32_t>(align + 5 - alignFrom));
    }

    // Bit offsets of the final block's header and of the stream's end in one
    // slice's deflate stream, found by inflating it block by block (zlib
    // stops after each block's end code, the last one included).
    void WalkBlocks(const uint8_t* in, size_t n, uint64_t& finalHeader, uint64_t& end) {
        if (inflateReset(&m_walk) != Z_OK) ThrowQuorError(eErrFileWrite);
        m_walk.next_in = const_cast<uint8_t*>(in);
        m_walk.avail_in = static_cast<uInt>(n);
        // Starts at 0 because the first block begins at bit 0, which is the right answer for a
        // slice of a single block.
        uint64_t boundary = 0;
        for (;;) {
            m_walk.next_out = m_s.pOutput;
            m_walk.avail_out = kPngStreamBufferSize;
            if (inflate(&m_walk, Z_BLOCK) != Z_OK) ThrowQuorError(eErrFileWrite);
            // Without the 128 flag inflate stopped because the output buffer was full and not at a
            // block's end. The unpacked bytes are of no use here, so the buffer is simply filled
            // again.
            if (!(m_walk.data_type & 128)) continue;
            // The low six bits count the unused bits of the last byte read: 100 bytes in with 5
            // unused put the boundary at bit 795.
            const uint64_t at = uint64_t(m_walk.total_in) * 8 - (m_walk.data_type & 63);
            if (m_walk.data_type & 64) {
                end = at;
                break;
            }
            // The end of one block is the start of the next one's header, so the last value kept
            // before the final block ends is that block's header.
            boundary = at;
        }
        // The stream has to end within its last byte. PutMatches shifts by the spare count and
        // edits that byte, so another distance would spoil the data.
        if (end > uint64_t(n) * 8 || uint64_t(n) * 8 - end > 7) ThrowQuorError(eErrFileWrite);
        finalHeader = boundary;
    }

    SPngState& m_s;
    libdeflate_compressor* m_pCompressor = nullptr;
    CLockedBlock m_out;
    size_t m_nOutSize = 0;
    // Both streams are set up once and reset for each slice, which spares a new allocation per
    // slice.
    z_stream m_runs{}, m_walk{};
    bool m_bRuns = false, m_bWalk = false;
    // An Adler-32 checksum starts at 1, not 0.
    uint32_t m_nAdler = 1;
};

}  // namespace

// Holds one slice of filtered rows at a time. Slices are cut by size and may end inside a row: 600
// KiB of rows go out as 256, 256 and 88 KiB.
CErrorAutoThrow PngCompressRows(SPngState& s, uint8_t filterMode) {
    return Guarded(eErrInvalidParameter, [&] {
        const uint64_t total = PngFilteredSize(s);
        const size_t slice = PngSliceBytes(total);
        CLockedBlock block = CLockedBlock::Allocate(slice);
        CSliceDeflater deflater(s, slice);
        uint8_t* buffer = block.Data();
        size_t fill = 0;
        uint64_t done = 0;
        auto put = [&](const uint8_t* p, size_t n) {
            // Once done reaches the total, the last slice has closed the stream, and further bytes
            // would land behind its checksum.
            if (n > total - done) ThrowQuorError(eErrInvalidParameter);  // nothing follows the last slice
            while (n > 0) {
                const size_t k = std::min(n, slice - fill);
                std::memcpy(buffer + fill, p, k);
                fill += k;
                p += k;
                n -= k;
                done += k;
                // The total is known beforehand, so the last slice is recognised as it fills, even
                // when it is exactly full; no empty slice has to follow it.
                if (fill == slice || done == total) {
                    deflater.Put(buffer, fill, done == total);
                    fill = 0;
                }
            }
        };
        ForEachFilteredRow(s, filterMode, [&](uint8_t type, const uint8_t* row, uint32_t n) {
            put(&type, 1);
            put(row, n);
        });
        // Fewer bytes than announced mean that no slice was marked last and the stream has no end,
        // so this is an error.
        if (done != total) ThrowQuorError(eErrInvalidParameter);
        if (total == 0) deflater.Put(buffer, 0, true);
    });
}

// Adds one filter byte per row: 10 rows of 30 bytes make 310. An empty pass adds nothing.
uint64_t PngFilteredSize(const SPngState& s) {
    uint64_t total = 0;
    for (uint32_t pass = 0; pass < s.nPassCount; ++pass)
        if (s.nPassRowBytes[pass] != 0) total += (uint64_t(s.nPassRowBytes[pass]) + 1) * s.nPassHeight[pass];
    return total;
}

// Keeps all filtered rows in memory, so the choice between the two methods rests on samples from
// the whole image. An empty image or one above kPngWholeImageLimit is refused. Both branches
// produce a complete zlib stream with its own header and checksum.
CErrorAutoThrow PngCompressImage(SPngState& s, uint8_t filterMode) {
    struct SBlocks {
        CLockedBlock rows, out;
        libdeflate_compressor* pCompressor = nullptr;
        // Frees the compressor on every way out, including when a throw ends the lambda early; b
        // lives outside it and is destroyed when the function returns.
        ~SBlocks() {
            if (pCompressor) libdeflate_free_compressor(pCompressor);
        }
    } b;
    return Guarded(eErrInvalidParameter, [&] {
        const uint64_t total = PngFilteredSize(s);
        if (total == 0 || total > kPngWholeImageLimit) ThrowQuorError(eErrInvalidParameter);
        b.rows = CLockedBlock::Allocate(static_cast<size_t>(total));
        uint8_t* at = b.rows.Data();
        ForEachFilteredRow(s, filterMode, [&](uint8_t type, const uint8_t* row, uint32_t n) {
            *at++ = type;
            std::memcpy(at, row, n);
            at += n;
        });
        b.pCompressor = libdeflate_alloc_compressor(kPngDeflateLevel);
        if (!b.pCompressor) ThrowQuorError(eErrOutOfMemory);
        if (PreferRuns(b.pCompressor, b.rows.Data(), static_cast<size_t>(total), s.pOutput, kPngStreamBufferSize,
                       kPngSampleCount)) {
            DeflateRuns(b.rows.Data(), static_cast<size_t>(total), s.pOutput, kPngStreamBufferSize,
                        [&](uint8_t* piece, uint32_t n) { WriteCompressedBytes(s, piece, n); });
            return;
        }
        const size_t bound = libdeflate_zlib_compress_bound(b.pCompressor, static_cast<size_t>(total));
        b.out = CLockedBlock::Allocate(bound);
        const size_t packed =
            libdeflate_zlib_compress(b.pCompressor, b.rows.Data(), static_cast<size_t>(total), b.out.Data(), bound);
        // libdeflate returns 0 when the result does not fit. The size test keeps a stream too long
        // for one chunk from being written in part.
        if (packed == 0 || packed > 0x7FFFFFFFu) ThrowQuorError(eErrFileWrite);
        for (size_t done = 0; done < packed;) {
            const uint32_t k = static_cast<uint32_t>(std::min<size_t>(packed - done, kPngStreamBufferSize));
            WriteCompressedBytes(s, b.out.Data() + done, k);
            done += k;
        }
    });
}

// count is in bytes. At 4 bits a byte holds two indices, translated separately: with 2 mapped to 0
// and 1 to 3, 0x21 becomes 0x03. A missing map or a depth other than 4 or 8 is an error, and
// nothing is written.
CErrorAutoThrow PngRemapRow(SPngState& s, uint32_t count, const uint8_t* source, uint8_t* destination) {
    const SPaletteRemapEntry* map = s.oRemap.pEntries;
    if (!map) return CErrorAutoThrow(eErrInvalidParameter);
    const uint16_t bits = s.pColorHeader ? s.pColorHeader->biBitCount : 0;
    if (bits == 8) {
        for (uint32_t i = 0; i < count; ++i) destination[i] = static_cast<uint8_t>(map[source[i]].nNewIndex);
    } else if (bits == 4) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t v = source[i];
            destination[i] = static_cast<uint8_t>(((map[v >> 4].nNewIndex & 0x0F) << 4) | (map[v & 0x0F].nNewIndex & 0x0F));
        }
    } else {
        return CErrorAutoThrow(eErrInvalidParameter);
    }
    return CErrorAutoThrow();
}

// --- Filter kernels -------------------------------------------------------------

namespace png_detail {

// Turns the pixel size into a template argument, so the kernels' inner loops have a constant
// distance. row needs zero bytes in front for the average filter and readable bytes behind both
// rows for the 8-byte loads.
void UnfilterRow(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n, uint32_t bpp) {
    if (type == ePngFilterNone || n == 0) return;
    switch (bpp) {
        case 1: UnfilterT<1>(type, row, prev, n); break;
        case 2: UnfilterT<2>(type, row, prev, n); break;
        case 3: UnfilterT<3>(type, row, prev, n); break;
        case 4: UnfilterT<4>(type, row, prev, n); break;
        case 6: UnfilterT<6>(type, row, prev, n); break;
        case 8: UnfilterT<8>(type, row, prev, n); break;
        default: break;  // no PNG pixel has another size
    }
}

// Takes 16 bytes at a time and leaves the rest to the byte loop: 40 bytes are 32 plus 8. out must
// be a different buffer from raw, because later bytes still read their unfiltered left neighbours.
// Type None goes to the byte loop entirely, where it is a single copy.
void FilterRow(uint8_t type, const uint8_t* raw, const uint8_t* prev, uint8_t* out, size_t n, uint32_t bpp) {
    size_t i = 0;
#if defined(__SSE2__)
    if (type != ePngFilterNone)
        for (; i + 16 <= n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), FilterVector(type, raw, prev, i, bpp));
#endif
    FilterScalar(type, raw + i, prev + i, out + i, n - i, bpp);
}

// Computes what FilterRow would produce and adds up the magnitudes without storing the row. A
// result below limit is the full sum; one at or above it may be partial and says no more than that
// the filter lost.
uint64_t FilterCost(uint8_t type, const uint8_t* raw, const uint8_t* prev, size_t n, uint32_t bpp, uint64_t limit) {
    uint64_t sum = 0;
    size_t i = 0;
#if defined(__SSE2__)
    while (i + 16 <= n) {
        // Blocks of 256 bytes between checks against the best sum so far.
        __m128i acc = _mm_setzero_si128();
        // Stops at the last whole group of 16 or after 256 bytes, whichever comes first: a row of
        // 300 bytes is summed to 256, then to 288, and the last 12 are left to the loop below.
        const size_t end = std::min(n - (n - i) % 16, i + 256);
        for (; i < end; i += 16) acc = _mm_add_epi64(acc, MagnitudeSum(FilterVector(type, raw, prev, i, bpp)));
        sum += static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) + static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
        if (sum >= limit) return sum;
    }
#endif
    uint8_t tail[16];
    // Handles what the vector loop left over, or the whole row where SSE2 is missing, through a
    // small buffer. raw + i still has its left neighbours in front of it, so the values match
    // those of a full-row filter.
    for (; i < n; i += 16) {
        const size_t k = std::min<size_t>(16, n - i);
        FilterScalar(type, raw + i, prev + i, tail, k, bpp);
        for (size_t j = 0; j < k; ++j) sum += Magnitude(tail[j]);
    }
    return sum;
}

}  // namespace png_detail
