// Block copies of pixel areas: the kernels that move whole runs of rows
// between two buffers, the processor capabilities they are chosen by, and the
// choice itself. Every kernel gives the same bytes; they differ in speed.
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

// Probed once when the library is loaded, read-only afterwards.
struct SProcessorFeatures {
    SProcessorFeatures();
    bool bMMX;  // the MMX instructions are usable
    bool bSSE;  // the SSE instructions are usable
};

extern SProcessorFeatures g_oProcessorFeatures;

// One side of a block copy. A point (x in bytes, y in rows) addresses
// pBits + y x nStride + x.
struct SBlitBuffer {
    int32_t nWidth;   // bytes per row of the area
    int32_t nHeight;  // rows
    BYTE* pBits;      // the area's first row
    int32_t nStride;  // signed distance from a row to the next
};

// Copies size.cy rows of size.cx bytes; returns size.cx x size.cy.
using PFNBLITCOPY = int64_t (*)(const SBlitBuffer& destination, const SBlitBuffer& source,
                                const POINT& destinationPoint, const POINT& sourcePoint, const SIZE& size);

int64_t BlitCopyPlain(const SBlitBuffer& destination, const SBlitBuffer& source, const POINT& destinationPoint,
                      const POINT& sourcePoint, const SIZE& size);
int64_t BlitCopyMMX(const SBlitBuffer& destination, const SBlitBuffer& source, const POINT& destinationPoint,
                    const POINT& sourcePoint, const SIZE& size);
// The SSE kernels need rows of at least 16 bytes; the aligned ones also need
// the row size, both addresses and both strides to be multiples of 16.
int64_t BlitCopySSEUnaligned(const SBlitBuffer& destination, const SBlitBuffer& source,
                             const POINT& destinationPoint, const POINT& sourcePoint, const SIZE& size);
int64_t BlitCopySSEUnalignedStream(const SBlitBuffer& destination, const SBlitBuffer& source,
                                   const POINT& destinationPoint, const POINT& sourcePoint, const SIZE& size);
int64_t BlitCopySSEAligned(const SBlitBuffer& destination, const SBlitBuffer& source, const POINT& destinationPoint,
                           const POINT& sourcePoint, const SIZE& size);
int64_t BlitCopySSEAlignedStream(const SBlitBuffer& destination, const SBlitBuffer& source,
                                 const POINT& destinationPoint, const POINT& sourcePoint, const SIZE& size);

enum EBlitKernel : int32_t {
    eBlitPlain,
    eBlitMMX,
    eBlitSSEUnaligned,
    eBlitSSEUnalignedStream,
    eBlitSSEAligned,
    eBlitSSEAlignedStream,
};

// Images of this many bytes or more bypass the cache on store.
constexpr int64_t kBlitStreamBytes = 131072;

// The kernel for a run of rows of `rowBytes` bytes in an image of
// `imageRows` rows, starting at the two addresses with the two strides.
EBlitKernel ChooseBlitKernel(const SProcessorFeatures& features, int64_t rowBytes, int64_t imageRows,
                             const void* destination, int64_t destinationStride, const void* source,
                             int64_t sourceStride);
PFNBLITCOPY GetBlitKernel(EBlitKernel kernel);

// Copies `bits` bits of packed pixels: the source's start `sourceBit` (0 to
// 7) bits into its first byte, counted from the most significant bit, the
// destination's likewise. Destination bits outside the span keep their values.
void CopyBitSpan(BYTE* destination, int destinationBit, const BYTE* source, int sourceBit, int64_t bits);

// Test hook: told of every kernel call the banded copy makes (null: nobody).
namespace blit_test {
using PFNBLITOBSERVER = void (*)(EBlitKernel kernel, const SIZE& size);
void SetObserver(PFNBLITOBSERVER observer);
PFNBLITOBSERVER GetObserver();
}  // namespace blit_test
