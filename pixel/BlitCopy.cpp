/*
 * Copies rectangles of bytes between two strided buffers, and runs of bits between rows at any bit
 * offset. ChooseBlitKernel picks a kernel from the processor flags, row length, alignment and
 * image size, GetBlitKernel turns that choice into a function, and the kernels share one signature
 * and return the number of bytes in the rectangle. Horizontal positions and widths count bytes,
 * not pixels. The kernels do not test their own conditions on length and alignment, so a caller
 * that bypasses the choice has to meet them. Source and destination are taken not to overlap.
 */
#include "pixel/BlitCopy.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
// Defined as 0 or 1 on every platform, so test it with #if; #ifdef would be true in both cases.
#define KFF_HAVE_SSE_KERNELS 1
#else
#define KFF_HAVE_SSE_KERNELS 0
#endif

// Without the SSE kernels both flags stay false, and a choice made from this object ends at the
// plain copy.
SProcessorFeatures::SProcessorFeatures() : bMMX(false), bSSE(false) {
#if KFF_HAVE_SSE_KERNELS
    // The processor's own feature report; this may run before the runtime's
    // start-up code has read it.
    __builtin_cpu_init();
    bMMX = __builtin_cpu_supports("mmx");
    bSSE = __builtin_cpu_supports("sse");
#endif
}

SProcessorFeatures g_oProcessorFeatures;

namespace {

// The start of the current row in each buffer. The kernels step the two pointers separately
// because the strides may differ.
struct SBlitRows {
    BYTE* pDestination;
    const BYTE* pSource;
};

// The row offset is multiplied in 64 bits, so a large image does not overflow an int. With a
// stride of 100, the point (3, 2) starts 2 * 100 + 3 = 203 bytes after pBits.
SBlitRows FirstRows(const SBlitBuffer& destination, const SBlitBuffer& source, const POINT& destinationPoint,
                    const POINT& sourcePoint) {
    return SBlitRows{destination.pBits + int64_t(destinationPoint.y) * destination.nStride + destinationPoint.x,
                     source.pBits + int64_t(sourcePoint.y) * source.nStride + sourcePoint.x};
}

// Finishes the bytes left over by the wider moves; a count of zero copies nothing.
inline void CopyBytes(BYTE* d, const BYTE* s, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = s[i];
}

#if KFF_HAVE_SSE_KERNELS

// The float registers serve only as 16-byte containers. These moves do no arithmetic or
// conversion, so every bit pattern arrives unchanged.
inline __m128 Load(const BYTE* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
// Faults unless p is a multiple of 16.
inline __m128 LoadAligned(const BYTE* p) { return _mm_load_ps(reinterpret_cast<const float*>(p)); }
inline void Store(BYTE* p, __m128 v) { _mm_storeu_ps(reinterpret_cast<float*>(p), v); }

// Aligned store: cached or bypassing the cache.
template <bool Stream>
inline void StoreAligned(BYTE* p, __m128 v) {
    // Both forms need p on a 16-byte boundary. The streaming one is also weakly ordered, which is
    // why BlitCopySSE ends with a fence.
    if constexpr (Stream) {
        _mm_stream_ps(reinterpret_cast<float*>(p), v);
    } else {
        _mm_store_ps(reinterpret_cast<float*>(p), v);
    }
}

// Ten 64-byte lines of the source ahead.
inline void PrefetchAhead(const BYTE* s) {
    // A prefetch is only a hint and does not fault, so the 640 bytes may reach past the end of the
    // row.
    for (int k = 0; k < 10; ++k) _mm_prefetch(reinterpret_cast<const char*>(s) + 64 * k, _MM_HINT_NTA);
}

// Needs n of at least 16, since the first and last moves each take 16 whole bytes inside the row.
// With d 5 past a boundary and n = 40, the first move writes bytes 0 to 15, the aligned loop 11 to
// 26, and the last move 24 to 39.
template <bool Stream>
void CopyRowUnaligned(BYTE* d, const BYTE* s, int64_t n) {
    // One move covers the row's start; from then on the stores are aligned.
    Store(d, Load(s));
    // Between 1 and 16, never 0: a destination that is already aligned skips the whole first move.
    // As n is at least 16, it cannot turn negative below.
    const int64_t advance = 16 - int64_t(reinterpret_cast<uintptr_t>(d) & 15);
    d += advance;
    s += advance;
    n -= advance;
    while (n >= 128) {
        if constexpr (Stream) PrefetchAhead(s);
        const __m128 v0 = Load(s), v1 = Load(s + 16), v2 = Load(s + 32), v3 = Load(s + 48);
        const __m128 v4 = Load(s + 64), v5 = Load(s + 80), v6 = Load(s + 96), v7 = Load(s + 112);
        StoreAligned<Stream>(d, v0);
        StoreAligned<Stream>(d + 16, v1);
        StoreAligned<Stream>(d + 32, v2);
        StoreAligned<Stream>(d + 48, v3);
        StoreAligned<Stream>(d + 64, v4);
        StoreAligned<Stream>(d + 80, v5);
        StoreAligned<Stream>(d + 96, v6);
        StoreAligned<Stream>(d + 112, v7);
        d += 128;
        s += 128;
        n -= 128;
    }
    // At most 127 bytes are left here, so this runs seven times at most.
    while (n >= 16) {
        StoreAligned<Stream>(d, Load(s));
        d += 16;
        s += 16;
        n -= 16;
    }
    // The last move ends exactly at the row end, overlapping bytes already written.
    if (n > 0) Store(d + n - 16, Load(s + n - 16));
}

// Needs d, s and n all to be multiples of 16. There is no closing move, so a remainder below 16
// would stay uncopied. A row of 176 bytes takes one pass of 128 and three of 16.
template <bool Stream>
void CopyRowAligned(BYTE* d, const BYTE* s, int64_t n) {
    while (n >= 128) {
        if constexpr (Stream) PrefetchAhead(s);
        const __m128 v0 = LoadAligned(s), v1 = LoadAligned(s + 16), v2 = LoadAligned(s + 32),
                     v3 = LoadAligned(s + 48);
        const __m128 v4 = LoadAligned(s + 64), v5 = LoadAligned(s + 80), v6 = LoadAligned(s + 96),
                     v7 = LoadAligned(s + 112);
        StoreAligned<Stream>(d, v0);
        StoreAligned<Stream>(d + 16, v1);
        StoreAligned<Stream>(d + 32, v2);
        StoreAligned<Stream>(d + 48, v3);
        StoreAligned<Stream>(d + 64, v4);
        StoreAligned<Stream>(d + 80, v5);
        StoreAligned<Stream>(d + 96, v6);
        StoreAligned<Stream>(d + 112, v7);
        d += 128;
        s += 128;
        n -= 128;
    }
    while (n >= 16) {
        StoreAligned<Stream>(d, LoadAligned(s));
        d += 16;
        s += 16;
        n -= 16;
    }
}

// The aligned form relies on both strides being multiples of 16, as only then does each later row
// start on a boundary like the first. The unaligned form finds the boundary afresh in each row.
template <bool Aligned, bool Stream>
int64_t BlitCopySSE(const SBlitBuffer& destination, const SBlitBuffer& source, const POINT& destinationPoint,
                    const POINT& sourcePoint, const SIZE& size) {
    SBlitRows rows = FirstRows(destination, source, destinationPoint, sourcePoint);
    for (LONG y = 0; y < size.cy; ++y) {
        if constexpr (Aligned) {
            CopyRowAligned<Stream>(rows.pDestination, rows.pSource, size.cx);
        } else {
            CopyRowUnaligned<Stream>(rows.pDestination, rows.pSource, size.cx);
        }
        rows.pDestination += destination.nStride;
        rows.pSource += source.nStride;
    }
    // Stores that bypass the cache are ordered before anything that follows.
    if constexpr (Stream) _mm_sfence();
    // Widened before the multiplication: 65536 x 65536 gives 4294967296, which 32 bits cannot
    // hold.
    return int64_t(size.cx) * size.cy;
}

#endif

}  // namespace

// Takes any row length and alignment, which makes it the fallback for the other kernels. A row of
// 11 bytes goes as two words and three single bytes.
int64_t BlitCopyPlain(const SBlitBuffer& destination, const SBlitBuffer& source, const POINT& destinationPoint,
                      const POINT& sourcePoint, const SIZE& size) {
    SBlitRows rows = FirstRows(destination, source, destinationPoint, sourcePoint);
    for (LONG y = 0; y < size.cy; ++y) {
        BYTE* d = rows.pDestination;
        const BYTE* s = rows.pSource;
        int64_t n = size.cx;
        for (; n >= 4; n -= 4, d += 4, s += 4) {
            // Going through memcpy allows unaligned addresses, which a cast to a word pointer
            // would not.
            uint32_t word;
            std::memcpy(&word, s, 4);
            std::memcpy(d, &word, 4);
        }
        CopyBytes(d, s, n);
        rows.pDestination += destination.nStride;
        rows.pSource += source.nStride;
    }
    return int64_t(size.cx) * size.cy;
}

// Eight-byte moves in general registers: on the processors this runs on they
// are as wide as the MMX registers, without the MMX state to clear.
int64_t BlitCopyMMX(const SBlitBuffer& destination, const SBlitBuffer& source, const POINT& destinationPoint,
                    const POINT& sourcePoint, const SIZE& size) {
    SBlitRows rows = FirstRows(destination, source, destinationPoint, sourcePoint);
    for (LONG y = 0; y < size.cy; ++y) {
        BYTE* d = rows.pDestination;
        const BYTE* s = rows.pSource;
        int64_t n = size.cx;
        // A row of 100 bytes takes one step of 64, four of 8, and leaves 4 for CopyBytes.
        for (; n >= 64; n -= 64, d += 64, s += 64) {
            uint64_t words[8];
            std::memcpy(words, s, 64);
            std::memcpy(d, words, 64);
        }
        for (; n >= 8; n -= 8, d += 8, s += 8) {
            uint64_t word;
            std::memcpy(&word, s, 8);
            std::memcpy(d, &word, 8);
        }
        CopyBytes(d, s, n);
        rows.pDestination += destination.nStride;
        rows.pSource += source.nStride;
    }
    return int64_t(size.cx) * size.cy;
}

#if KFF_HAVE_SSE_KERNELS

// Rows must be at least 16 bytes long; ChooseBlitKernel sends shorter ones to the plain copy.
int64_t BlitCopySSEUnaligned(const SBlitBuffer& destination, const SBlitBuffer& source,
                             const POINT& destinationPoint, const POINT& sourcePoint, const SIZE& size) {
    return BlitCopySSE<false, false>(destination, source, destinationPoint, sourcePoint, size);
}
int64_t BlitCopySSEUnalignedStream(const SBlitBuffer& destination, const SBlitBuffer& source,
                                   const POINT& destinationPoint, const POINT& sourcePoint, const SIZE& size) {
    return BlitCopySSE<false, true>(destination, source, destinationPoint, sourcePoint, size);
}
// Row length, both strides and both starting addresses must be multiples of 16, as the aligned
// moves fault otherwise.
int64_t BlitCopySSEAligned(const SBlitBuffer& destination, const SBlitBuffer& source, const POINT& destinationPoint,
                           const POINT& sourcePoint, const SIZE& size) {
    return BlitCopySSE<true, false>(destination, source, destinationPoint, sourcePoint, size);
}
int64_t BlitCopySSEAlignedStream(const SBlitBuffer& destination, const SBlitBuffer& source,
                                 const POINT& destinationPoint, const POINT& sourcePoint, const SIZE& size) {
    return BlitCopySSE<true, true>(destination, source, destinationPoint, sourcePoint, size);
}

#else

// Without SSE the choice never names these; they stay plain copies.
int64_t BlitCopySSEUnaligned(const SBlitBuffer& destination, const SBlitBuffer& source,
                             const POINT& destinationPoint, const POINT& sourcePoint, const SIZE& size) {
    return BlitCopyPlain(destination, source, destinationPoint, sourcePoint, size);
}
int64_t BlitCopySSEUnalignedStream(const SBlitBuffer& destination, const SBlitBuffer& source,
                                   const POINT& destinationPoint, const POINT& sourcePoint, const SIZE& size) {
    return BlitCopyPlain(destination, source, destinationPoint, sourcePoint, size);
}
int64_t BlitCopySSEAligned(const SBlitBuffer& destination, const SBlitBuffer& source, const POINT& destinationPoint,
                           const POINT& sourcePoint, const SIZE& size) {
    return BlitCopyPlain(destination, source, destinationPoint, sourcePoint, size);
}
int64_t BlitCopySSEAlignedStream(const SBlitBuffer& destination, const SBlitBuffer& source,
                                 const POINT& destinationPoint, const POINT& sourcePoint, const SIZE& size) {
    return BlitCopyPlain(destination, source, destinationPoint, sourcePoint, size);
}

#endif

// The two addresses must be those of the first bytes copied, with the point offsets already added,
// because the kernels align on them and not on pBits.
EBlitKernel ChooseBlitKernel(const SProcessorFeatures& features, int64_t rowBytes, int64_t imageRows,
                             const void* destination, int64_t destinationStride, const void* source,
                             int64_t sourceStride) {
    // The unaligned SSE kernel would read and write outside a row shorter than one 16-byte move.
    if (rowBytes < 16) return eBlitPlain;
    if (features.bSSE) {
        // The size of the whole image decides, not that of the run.
        const bool stream = rowBytes * imageRows >= kBlitStreamBytes;
        // Rows of 1920 bytes at a stride of 1920 pass if both addresses do; rows of 300 bytes
        // fail, as 300 % 16 is 12.
        const bool aligned = rowBytes % 16 == 0 && reinterpret_cast<uintptr_t>(destination) % 16 == 0 &&
                             reinterpret_cast<uintptr_t>(source) % 16 == 0 && destinationStride % 16 == 0 &&
                             sourceStride % 16 == 0;
        if (aligned) return stream ? eBlitSSEAlignedStream : eBlitSSEAligned;
        return stream ? eBlitSSEUnalignedStream : eBlitSSEUnaligned;
    }
    if (features.bMMX) return eBlitMMX;
    return eBlitPlain;
}

// The plain copy answers for eBlitPlain and for any value outside the enumeration, so the result
// is never null.
PFNBLITCOPY GetBlitKernel(EBlitKernel kernel) {
    switch (kernel) {
        case eBlitMMX: return BlitCopyMMX;
        case eBlitSSEUnaligned: return BlitCopySSEUnaligned;
        case eBlitSSEUnalignedStream: return BlitCopySSEUnalignedStream;
        case eBlitSSEAligned: return BlitCopySSEAligned;
        case eBlitSSEAlignedStream: return BlitCopySSEAlignedStream;
        case eBlitPlain: break;
    }
    return BlitCopyPlain;
}

// Bit 0 is the highest bit of a byte, and destination bits outside the span keep their value.
// Equal offsets must lie in 0 to 7 and allow whole bytes to be copied. For offset 3 and 20 bits,
// that is 5 bits under mask 0x1F, one whole byte, then 7 bits under mask 0xFE.
void CopyBitSpan(BYTE* destination, int destinationBit, const BYTE* source, int sourceBit, int64_t bits) {
    if (bits <= 0) return;
    // Bits set in the mask come from the source, the others stay as they are in the destination.
    auto merge = [](BYTE* d, BYTE s, unsigned mask) { *d = static_cast<BYTE>((*d & ~mask) | (s & mask)); };
    if (destinationBit == sourceBit) {
        if (sourceBit != 0) {
            // The span may end inside its first byte: offset 3 and 2 bits give a head of 2 and the
            // mask 0x1F & ~0x07 = 0x18, and nothing is left for the steps below.
            const int64_t head = bits < 8 - sourceBit ? bits : 8 - sourceBit;
            const unsigned mask = (0xFFu >> sourceBit) & ~(0xFFu >> (sourceBit + head));
            merge(destination++, *source++, mask);
            bits -= head;
        }
        const int64_t whole = bits / 8;
        if (whole > 0) std::memcpy(destination, source, size_t(whole));
        const int rest = static_cast<int>(bits % 8);
        // Skipped when no bits remain, so the byte after the span is neither read nor written.
        if (rest) merge(destination + whole, source[whole], (0xFFu << (8 - rest)) & 0xFFu);
        return;
    }
    // With different offsets the bytes do not line up, so bits move one at a time. From offset 6
    // to offset 1, bit i = 3 is read from byte 1 under 0x40 and written to byte 0 under 0x08.
    for (int64_t i = 0; i < bits; ++i) {
        const int64_t from = sourceBit + i;
        const int64_t to = destinationBit + i;
        const unsigned bit = 0x80u >> (to & 7);
        if ((source[from >> 3] >> (7 - (from & 7))) & 1) {
            destination[to >> 3] = static_cast<BYTE>(destination[to >> 3] | bit);
        } else {
            destination[to >> 3] = static_cast<BYTE>(destination[to >> 3] & ~bit);
        }
    }
}

namespace blit_test {
namespace {
// One pointer for the whole process, with no locking; a new observer replaces the last. It is null
// until one is set, so test what GetObserver returns before calling it.
PFNBLITOBSERVER g_pfnObserver = nullptr;
}
void SetObserver(PFNBLITOBSERVER observer) { g_pfnObserver = observer; }
PFNBLITOBSERVER GetObserver() { return g_pfnObserver; }
}  // namespace blit_test
