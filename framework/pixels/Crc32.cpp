/*
 * Computes CRC-32 over bytes that may arrive in pieces. UpdateCrc folds inputs of 64 bytes or more
 * with carry-less multiplication when the processor has it, and leaves the tail of under 16 bytes
 * to UpdateCrcByTables, which also takes everything else. Callers see the complement of the
 * working register, so a start value of 0 means a register of all ones and one result can be
 * passed into the next call. Both routes must agree bit for bit, because a single call can use
 * both.
 */
#include "framework/pixels/Crc32.h"
#include "framework/pixels/Crc32Update.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Slicing by eight: table 0 is the classic byte table; table k advances a byte
// k positions further, so eight bytes are folded per step with the same result.
struct SCrcTables {
    uint32_t t[8][256];
    SCrcTables() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // Eight shifts, lowest bit first. For n = 0x80 seven shifts leave 1 and the eighth
            // gives 0xEDB88320, which is t[0][0x80].
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        // Needs table 0 complete, as any of its entries may be looked up; k rises because each
        // table is made from the one before.
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    }
};

const SCrcTables& Tables() {
    static const SCrcTables tables;  // built once, on first use
    return tables;
}

#if defined(__x86_64__)
// Carry-less multiplication folding (the reflected-domain constants of the
// CRC-32 polynomial for folding by 512, 128 and 64 bits and the Barrett
// reduction). Takes and returns the raw register; needs at least 64 bytes,
// a multiple of 16.
#define KFF_CLMUL __attribute__((target("pclmul,sse4.1")))

KFF_CLMUL inline __m128i Load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// acc folded forward by 128 bits onto next.
KFF_CLMUL inline __m128i Fold(__m128i acc, __m128i next, __m128i k) {
    // 0x00 multiplies the two low halves and 0x11 the two high ones, so k must hold the constant
    // pair for the distance folded.
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

KFF_CLMUL uint32_t FoldClmul(const unsigned char* buf, size_t len, uint32_t crc) {
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = Load(buf), x2 = Load(buf + 16), x3 = Load(buf + 32), x4 = Load(buf + 48);
    // The register goes into the first four bytes of data, which is how the fold continues an
    // earlier CRC.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;
    // Four lanes each move 64 bytes ahead per pass. With 112 bytes, 64 are loaded above, this loop
    // is skipped and the 48 left take three single folds below.
    while (len >= 64) {
        __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00), x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00), x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), Load(buf));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), Load(buf + 16));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), Load(buf + 32));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), Load(buf + 48));
        buf += 64;
        len -= 64;
    }
    // The lanes are merged oldest first, each fold moving x1 on by the 16 bytes between
    // neighbours.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = Fold(x1, x2, x0);
    x1 = Fold(x1, x3, x0);
    x1 = Fold(x1, x4, x0);
    while (len >= 16) {
        x1 = Fold(x1, Load(buf), x0);
        buf += 16;
        len -= 16;
    }
    // 128 to 64 bits.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    // Taken before the mask below clears these bits in x1.
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x00), x2);
    // Barrett reduction to 32 bits.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, mask);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, mask);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasClmul() {
    // Both features are required, since the folding code uses instructions from each and would
    // fault on a processor without them.
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

}  // namespace

uint32_t UpdateCrc(uint32_t crc, const unsigned char* p, size_t length) {
#if defined(__x86_64__)
    if (length >= 64 && HasClmul()) {
        // Rounded down to a multiple of 16: for 100 bytes, 96 are folded and 4 go to the tables.
        const size_t chunk = length & ~size_t(15);
        const uint32_t c = FoldClmul(p, chunk, ~crc);
        return UpdateCrcByTables(~c, p + chunk, length - chunk);
    }
#endif
    return UpdateCrcByTables(crc, p, length);
}

uint32_t UpdateCrcByTables(uint32_t crc, const unsigned char* p, size_t length) {
    const auto& t = Tables().t;
    uint32_t c = ~crc;
    while (length >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;  // little-endian loads: the host is x86-64
        // The first byte in memory has seven more behind it in this step and so uses table 7; the
        // last uses table 0. All 32 bits of c went into lo, so no shifted rest is added.
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t CalculateCrc(unsigned char* const buffer, uint32_t length) {
    if (!buffer || length == 0) return 0;
    return UpdateCrc(0, buffer, length);
}
