// Checked arithmetic for every size, count and offset that comes from outside
// (files, the host, callers), and the one place where image limits live.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/errors/QuorErrors.h"

// Largest width or height of an image the library builds: far above any real
// image, far below what 32-bit strides and 64-bit products overflow at.
constexpr int64_t kMaxImageSide = int64_t(1) << 20;
// Largest pixel storage of one image (16 GiB); larger requests are hostile or broken.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 34;
// Largest block the memory manager hands out (64 GiB): an image and its work copies.
constexpr uint64_t kMaxMemoryBlockBytes = uint64_t(1) << 36;

// Largest input read whole from a stream (standard input): the largest file
// the library's 32-bit file sizes and positions address.
constexpr uint64_t kMaxStreamedInputBytes = 0xFFFFFFFEu;

// The codecs' own side limits, narrower than the library's.
// BMP: the OS/2 header's 16-bit fields, and what the readers of the day agree on.
constexpr int32_t kMaxBmpSide = 32767;
// PNG: the widest and tallest image the reader's row arithmetic is built for.
constexpr uint32_t kMaxPngSide = 32768;

// A decoder builds at most this many bytes for each byte the file still holds
// (uncompressed data is allowed to be cut short by that factor) ...
constexpr uint64_t kMaxBytesPerFileByte = 4;
// ... and, for compressed data, this many: deflate's largest ratio; run-length
// code (255 pixels in two bytes, rows skipped) is held to the same.
constexpr uint64_t kMaxBytesPerCodeByte = 1032;
// ... but never less than this, so that small damaged files still open.
constexpr uint64_t kMinDecodeBudget = uint64_t(1) << 24;

// a * b, false on overflow.
inline bool CheckedMul(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_mul_overflow(a, b, out); }
// a + b, false on overflow.
inline bool CheckedAdd(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_add_overflow(a, b, out); }
// a * b + c, false on overflow.
inline bool CheckedMulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t* out) {
    uint64_t product;
    return CheckedMul(a, b, &product) && CheckedAdd(product, c, out);
}

// True when [offset, offset + length) lies inside a block of `size` bytes.
inline bool FitsIn(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Bytes of one DWORD-aligned row of `width` pixels at `bits` per pixel; 0 when impossible.
inline uint64_t AlignedRowBytes(int64_t width, uint32_t bits) {
    if (width < 1 || width > kMaxImageSide || bits == 0 || bits > 128) return 0;
    return ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
}

// True when an image of this size may be built at all.
inline bool IsImageSizeAllowed(int64_t width, int64_t height, uint32_t bitsPerPixel) {
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return false;
    const uint64_t row = AlignedRowBytes(width, bitsPerPixel);
    uint64_t total;
    return row != 0 && CheckedMul(row, static_cast<uint64_t>(height), &total) && total <= kMaxImageBytes;
}

// Throws 202 when a read of `needed` bytes cannot be met by the `left` bytes
// the file still holds: checked before the buffer for it is allocated.
inline void RequireFileHolds(uint64_t needed, uint64_t left) {
    if (needed > left) ThrowQuorError(eErrFileRead);
}

// True when a decoder may build `bytes` from the `left` bytes the file still
// holds, at most `perByte` bytes for each of them (and kMinDecodeBudget in any case).
inline bool FileJustifies(uint64_t bytes, uint64_t left, uint64_t perByte) {
    uint64_t budget;
    if (!CheckedMul(left, perByte, &budget)) return true;
    return bytes <= kMinDecodeBudget || bytes <= budget;
}

// Throws 202 unless the file justifies the allocation (see FileJustifies).
inline void RequireFileJustifies(uint64_t bytes, uint64_t left, uint64_t perByte) {
    if (!FileJustifies(bytes, left, perByte)) ThrowQuorError(eErrFileRead);
}

// Throws 101 unless the image size is allowed.
inline void RequireImageSize(int64_t width, int64_t height, uint32_t bitsPerPixel) {
    if (!IsImageSizeAllowed(width, height, bitsPerPixel)) ThrowQuorError(eErrInvalidParameter);
}
