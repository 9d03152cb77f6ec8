/*
 * Weaves separate rows of component bytes into whole pixels. On x86-64 a vector loop handles full
 * groups of sixteen pixels and returns how many it did, and the plain loop carries on from there,
 * so both must write identical bytes. On other processors the plain loop does the whole row.
 */
#include "pixel/PlaneInterleave.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// `count` is the end of the row, not the number of pixels left: `from` equal to `count` writes
// nothing.
template <int Parts>
void InterleavePlain(uint8_t* pixels, const uint8_t* const* components, uint32_t from, uint32_t count) {
    uint8_t* out = pixels + size_t(from) * Parts;
    for (uint32_t x = from; x < count; ++x, out += Parts)
        for (int k = 0; k < Parts; ++k) out[k] = components[k][x];
}

#if defined(__x86_64__)
// Four components by SSE2's unpacking, sixteen pixels at a time; the pixels done.
uint32_t InterleaveFour(uint8_t* pixels, const uint8_t* const* c, uint32_t count) {
    uint32_t x = 0;
    // Each load reads sixteen bytes of a row, so only full groups are taken: of 37 pixels this
    // loop does 32 and leaves 5.
    for (; x + 16 <= count; x += 16) {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[0] + x));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[1] + x));
        const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[2] + x));
        const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[3] + x));
        // Bytes are paired first, then the pairs. lo01 begins a0 b0 a1 b1 and lo23 begins c0 d0 c1
        // d1, so unpacking them by 16 bits gives a0 b0 c0 d0, and the first store holds pixels 0
        // to 3.
        const __m128i lo01 = _mm_unpacklo_epi8(p0, p1), hi01 = _mm_unpackhi_epi8(p0, p1);
        const __m128i lo23 = _mm_unpacklo_epi8(p2, p3), hi23 = _mm_unpackhi_epi8(p2, p3);
        auto* out = reinterpret_cast<__m128i*>(pixels + 4 * size_t(x));
        _mm_storeu_si128(out, _mm_unpacklo_epi16(lo01, lo23));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo01, lo23));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi01, hi23));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi01, hi23));
    }
    return x;
}

// For output byte j of sixteen pixels (48 bytes): the pixel it belongs to
// when component `part` gives it, else 0x80 (a zero).
struct SThreeMasks {
    // Indexed by output lane, component and byte. Output byte 16 is lane 1, i = 0: 16 % 3 = 1 and
    // 16 / 3 = 5, so component 1 supplies its byte 5 and the other two masks hold 0x80. The
    // alignment is what _mm_load_si128 demands.
    alignas(16) uint8_t m[3][3][16];
    constexpr SThreeMasks() : m() {
        for (int lane = 0; lane < 3; ++lane)
            for (int part = 0; part < 3; ++part)
                for (int i = 0; i < 16; ++i) {
                    const int j = 16 * lane + i;
                    m[lane][part][i] = j % 3 == part ? uint8_t(j / 3) : uint8_t(0x80);
                }
    }
};
constexpr SThreeMasks kThree;

// Three components by SSSE3's byte shuffle, sixteen pixels at a time; the pixels done.
__attribute__((target("ssse3"))) uint32_t InterleaveThree(uint8_t* pixels, const uint8_t* const* c, uint32_t count) {
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        __m128i in[3];
        for (int part = 0; part < 3; ++part) in[part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[part] + x));
        for (int lane = 0; lane < 3; ++lane) {
            __m128i v = _mm_setzero_si128();
            // Each output byte is picked by one mask and zeroed by the other two, so OR merges the
            // three shuffles without mixing components.
            for (int part = 0; part < 3; ++part) {
                const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kThree.m[lane][part]));
                v = _mm_or_si128(v, _mm_shuffle_epi8(in[part], mask));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 3 * size_t(x) + 16 * size_t(lane)), v);
        }
    }
    return x;
}
#endif

}  // namespace

void InterleaveComponents(uint8_t* pixels, const uint8_t* const* components, int parts, uint32_t count) {
    uint32_t done = 0;
    if (parts == 4) {
#if defined(__x86_64__)
        done = InterleaveFour(pixels, components, count);
#endif
        InterleavePlain<4>(pixels, components, done, count);
    } else if (parts == 3) {
#if defined(__x86_64__)
        // SSE2 belongs to every x86-64 processor but SSSE3 does not; without this check
        // InterleaveThree could hit an illegal instruction. The answer is kept after the first
        // call.
        static const bool ssse3 = __builtin_cpu_supports("ssse3");
        if (ssse3) done = InterleaveThree(pixels, components, count);
#endif
        InterleavePlain<3>(pixels, components, done, count);
    }
}
