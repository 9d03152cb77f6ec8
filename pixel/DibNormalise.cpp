// Normalisation of packed DIBs from outside, and the two conversions it needs.
#include <cstring>
#include <memory>
#include <new>

#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "pixel/PackedDib.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"

namespace {

constexpr uint32_t kHeaderBytes = 40;

BITMAPINFOHEADER ReadHeader(const BYTE* base) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, base, sizeof h);
    return h;
}

void WriteHeader(BYTE* base, const BITMAPINFOHEADER& h) { std::memcpy(base, &h, sizeof h); }

// Masks given by the caller mean that a bit-field DIB does not store its own.
uint32_t MaskFlags(const BITMAPINFOHEADER& h, DWORD r, DWORD g, DWORD b) {
    return (h.biCompression == BI_BITFIELDS && (r | g | b) != 0) ? kDibMasksNotStored : 0;
}

// One channel of a bit-field pixel: where its mask starts and how many bits it has.
struct SChannelMask {
    unsigned shift = 0;
    unsigned width = 0;  // 0: the channel is absent
};

SChannelMask MaskChannel(uint32_t mask) {
    SChannelMask c;
    if (mask == 0) return c;
    c.shift = static_cast<unsigned>(__builtin_ctz(mask));
    const uint32_t run = mask >> c.shift;
    // A mask with a gap counts up to the gap.
    c.width = run == 0xFFFFFFFFu ? 32u : static_cast<unsigned>(__builtin_ctz(~run));
    return c;
}

// The channel widened to 8 bits, its largest value to 255: 5 and 6 bits
// repeat their top bits (v << 3 | v >> 2), as 5-5-5 and 5-6-5 pixels always
// have been read; other narrow ones scale as v x 255 / (2^n - 1), rounded;
// wider ones keep their top 8.
uint8_t TakeChannel(uint32_t pixel, SChannelMask c) {
    if (c.width == 0) return 0;
    const uint32_t v = (pixel >> c.shift) & (c.width == 32 ? 0xFFFFFFFFu : (1u << c.width) - 1);
    if (c.width >= 8) return static_cast<uint8_t>(v >> (c.width - 8));
    if (c.width == 5) return static_cast<uint8_t>(v << 3 | v >> 2);
    if (c.width == 6) return static_cast<uint8_t>(v << 2 | v >> 4);
    const uint32_t most = (1u << c.width) - 1;
    return static_cast<uint8_t>((v * 255 + most / 2) / most);
}

// Grows a block to `bytes` when it is smaller, keeping its contents; the lock
// is dropped around the resize. False when the block cannot grow.
bool GrowBlock(QmmHandle& block, CLockedBlock& lock, uint64_t bytes) {
    if (_QMM_GlobalSize(block) >= bytes) return true;
    lock.Reset();
    QmmHandle grown = _QMM_GlobalRealloc(block, static_cast<size_t>(bytes), GMEM_MOVEABLE, QMM_HERE);
    if (grown) block = grown;
    lock = CLockedBlock(block);
    return grown && lock;
}

}  // namespace

// ---------------------------------------------------------------------------
// 16 and 32 bits to 24

CErrorAutoThrow ConvertDibTo24Bit(CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>* destination, DWORD redMask,
                                  DWORD greenMask, DWORD blueMask) {
    const QmmHandle keep = source;  // the destination may be the source's own handle
    CLockedBlock sourceLock = CLockedBlock(keep);
    if (!sourceLock) return eErrInvalidParameter;
    const BYTE* src = sourceLock.Data();
    if (_QMM_GlobalSize(keep) < kHeaderBytes) return eErrInvalidParameter;
    const BITMAPINFOHEADER h = ReadHeader(src);
    SPackedDibInfo info;
    if (ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(src), _QMM_GlobalSize(keep), eDibTableWindows,
                          &info, MaskFlags(h, redMask, greenMask, blueMask)) ||
        h.biSize != kHeaderBytes || (h.biBitCount != 16 && h.biBitCount != 32)) {
        return eErrInvalidParameter;
    }

    const uint64_t stride24 = AlignedRowBytes(info.nWidth, 24);
    const uint64_t imageBytes = stride24 * uint64_t(info.nHeight);
    if (kHeaderBytes + imageBytes > UINT32_MAX) return eErrInvalidParameter;
    CLockedBlock resultLock = CLockedBlock(
        _QMM_GlobalAlloc(GHND, static_cast<size_t>(kHeaderBytes + imageBytes), QMM_HERE));
    if (!resultLock) return eErrOutOfMemory;
    BYTE* dst = resultLock.Data();

    BITMAPINFOHEADER out = h;
    out.biBitCount = 24;
    out.biCompression = BI_RGB;
    out.biClrUsed = 0;
    out.biClrImportant = 0;
    out.biSizeImage = static_cast<DWORD>(imageBytes);
    WriteHeader(dst, out);

    // Bit fields are read by their masks; plain rows are 5-5-5 and blue, green, red, unused.
    DWORD masks[3] = {h.biBitCount == 16 ? 0x7C00u : 0xFF0000u, h.biBitCount == 16 ? 0x3E0u : 0xFF00u,
                      h.biBitCount == 16 ? 0x1Fu : 0xFFu};
    if (h.biCompression == BI_BITFIELDS) {
        const bool given = (redMask | greenMask | blueMask) != 0;
        for (int i = 0; i < 3; ++i)
            masks[i] = given ? (i == 0 ? redMask : i == 1 ? greenMask : blueMask) : LoadLE32(src + kHeaderBytes + 4 * i);
    }
    const SChannelMask red = MaskChannel(masks[0]), green = MaskChannel(masks[1]), blue = MaskChannel(masks[2]);
    const bool bytes = h.biBitCount == 32 && masks[0] == 0xFF0000u && masks[1] == 0xFF00u && masks[2] == 0xFFu;
    const BYTE* from = src + info.nBitsOffset;
    BYTE* to = dst + kHeaderBytes;
    for (int32_t row = 0; row < info.nHeight; ++row, from += info.nStride, to += stride24) {
        if (bytes) {
            for (int32_t i = 0; i < info.nWidth; ++i) {
                to[3 * i] = from[4 * i];
                to[3 * i + 1] = from[4 * i + 1];
                to[3 * i + 2] = from[4 * i + 2];
            }
            continue;
        }
        for (int32_t i = 0; i < info.nWidth; ++i) {
            const uint32_t pixel = h.biBitCount == 16 ? uint32_t(from[2 * i]) | uint32_t(from[2 * i + 1]) << 8
                                                      : LoadLE32(from + 4 * i);
            to[3 * i] = TakeChannel(pixel, blue);
            to[3 * i + 1] = TakeChannel(pixel, green);
            to[3 * i + 2] = TakeChannel(pixel, red);
        }
    }
    sourceLock.Reset();
    if (destination) *destination = resultLock.Detach();
    return eErrNone;
}

// ---------------------------------------------------------------------------
// RLE expansion

CErrorAutoThrow ExpandRleDib(CStatusControl* status, CComQIPtr<IBinAccessor>& source,
                             CComQIPtr<IBinAccessor>* destination, uint32_t* damage) {
    CStatusControl progress(status);
    const QmmHandle keep = source;
    CLockedBlock sourceLock = CLockedBlock(keep);
    if (!sourceLock) return eErrInvalidParameter;
    const BYTE* src = sourceLock.Data();
    SPackedDibInfo info;
    if (ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(src), _QMM_GlobalSize(keep), eDibTableWindows,
                          &info))
        return eErrInvalidParameter;
    const BITMAPINFOHEADER h = ReadHeader(src);
    if (h.biCompression != BI_RLE8 && h.biCompression != BI_RLE4) return eErrNotRleCompressed;
    const bool rle8 = h.biCompression == BI_RLE8;

    // The output always has a 40-byte header, whatever the source's was.
    const uint64_t tableBytes = 4 * uint64_t(info.nTableEntries);
    const uint64_t rowsOffset = kHeaderBytes + tableBytes;
    const uint64_t imageBytes = info.nStride * uint64_t(info.nHeight);
    CLockedBlock resultLock =
        CLockedBlock(_QMM_GlobalAlloc(GHND, static_cast<size_t>(rowsOffset + imageBytes), QMM_HERE));
    if (!resultLock) return eErrOutOfMemory;
    BYTE* dst = resultLock.Data();
    std::memcpy(dst, src, kHeaderBytes);
    std::memcpy(dst + kHeaderBytes, src + info.nTableOffset, static_cast<size_t>(tableBytes));

    const BYTE* data = src + info.nBitsOffset;
    const uint64_t length = info.nDataBytes;
    const int64_t limit = rle8 ? int64_t(info.nStride) : 2 * int64_t(info.nStride);  // pixels a row can take
    const int64_t rows = info.nHeight;
    BYTE* const image = dst + rowsOffset;
    int64_t r = 0, x = 0;
    uint64_t pos = 0;
    uint32_t found = eRleIntact;
    // Pixels a row holds; RLE4 rows may be drawn to an even count.
    const int64_t width = rle8 ? info.nWidth : (int64_t(info.nWidth) + 1) / 2 * 2;
    // Encoders commonly run a row on into its padding (ImageMagick pads every
    // run to the stride), so only pixels past the stored row count as damage.
    auto put = [&](int64_t at, uint32_t value) {
        if (at < 0 || at >= limit) {
            found |= eRleOutsideImage;
            return;
        }
        BYTE* row = image + r * int64_t(info.nStride);
        if (rle8) {
            row[at] = static_cast<BYTE>(value);
        } else if (at % 2 == 0) {
            row[at / 2] = static_cast<BYTE>(value << 4);
        } else {
            row[at / 2] = static_cast<BYTE>(row[at / 2] | value);
        }
    };

    progress.SetTotal(static_cast<int>(rows));
    bool done = false;
    while (!done && r < rows && length - pos >= 2) {
        const uint32_t n = data[pos];
        const uint32_t v = data[pos + 1];
        pos += 2;
        if (n > 0) {
            for (uint32_t k = 0; k < n; ++k) put(x + k, rle8 ? v : (k % 2 == 0 ? v >> 4 : v & 15));
            x += n;
        } else if (v == 0) {
            ++r;
            x = 0;
            if (progress.SetProgress(static_cast<int>(r))) return eErrUserAbort;
        } else if (v == 1) {
            done = true;
        } else if (v == 2) {
            if (length - pos < 2) break;
            x += data[pos];
            r += data[pos + 1];
            pos += 2;
            if (x > width || r > rows || (r == rows && x > 0)) found |= eRleOutsideImage;
        } else {
            // Absolute run, filled up to a 16-bit boundary of the data.
            const uint64_t occupied = rle8 ? (v + 1) / 2 * 2 : (v + 3) / 4 * 2;
            for (uint32_t k = 0; k < v; ++k) {
                const uint64_t at = pos + (rle8 ? k : k / 2);
                if (at >= length) {
                    found |= eRleEndsEarly;
                    done = true;
                    break;
                }
                const uint32_t byte = data[at];
                put(x + k, rle8 ? byte : (k % 2 == 0 ? byte >> 4 : byte & 15));
            }
            x += v;
            pos = occupied > length - pos ? length : pos + occupied;
        }
    }

    if (!done) {
        // Rows still to come and no code left to draw them: the stream ends early.
        // With every row drawn, only codes other than the end code leave the image.
        if (r < rows) {
            found |= eRleEndsEarly;
        } else if (length - pos >= 2 && !(data[pos] == 0 && data[pos + 1] == 1)) {
            found |= eRleOutsideImage;
        }
    }
    if (damage) *damage = found;

    BITMAPINFOHEADER out = h;
    out.biSize = kHeaderBytes;
    out.biCompression = BI_RGB;
    out.biSizeImage = static_cast<DWORD>(imageBytes);
    WriteHeader(dst, out);
    sourceLock.Reset();
    if (destination) *destination = resultLock.Detach();
    return eErrNone;
}

// ---------------------------------------------------------------------------
// Normalisation

CErrorAutoThrow FixDib(CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>* destination, DWORD redMask,
                       DWORD greenMask, DWORD blueMask) {
    QmmHandle keep = source;  // the destination may be the source's own handle
    CLockedBlock lock = CLockedBlock(keep);
    if (!lock) return eErrInvalidParameter;
    BYTE* base = lock.Data();
    if (_QMM_GlobalSize(keep) < kHeaderBytes) return eErrInvalidParameter;
    BITMAPINFOHEADER h = ReadHeader(base);
    // Other header sizes are for the callers to convert first.
    if (ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(base), _QMM_GlobalSize(keep), eDibTableWindows,
                          nullptr, MaskFlags(h, redMask, greenMask, blueMask)) ||
        h.biSize != kHeaderBytes)
        return eErrInvalidParameter;

    QmmHandle work;
    if (h.biBitCount == 16 || h.biBitCount == 32) {
        lock.Reset();
        CErrorAutoThrow result = ConvertDibTo24Bit(keep, &work, redMask, greenMask, blueMask);
        if (result) return result;
        lock = CLockedBlock(work);
    } else if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) {
        lock.Reset();
        CErrorAutoThrow result = ExpandRleDib(nullptr, keep, &work);
        if (result) return result;
        lock = CLockedBlock(work);
    } else {
        work = keep;
    }
    base = lock.Data();
    if (!base) return eErrOutOfMemory;
    h = ReadHeader(base);

    const int bits = h.biBitCount;
    const uint32_t n = bits < 24 ? 1u << bits : 0;
    const uint32_t c = h.biClrUsed;
    const uint32_t oldEntries = c ? c : n;
    const int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    const uint64_t stride = AlignedRowBytes(h.biWidth, static_cast<uint32_t>(bits));
    const uint64_t imageBytes = stride * uint64_t(rows);
    const uint64_t oldBits = kHeaderBytes + 4 * uint64_t(oldEntries);
    const uint64_t newBits = kHeaderBytes + 4 * uint64_t(n);

    if (oldEntries == n) {
        if (!GrowBlock(work, lock, newBits + imageBytes)) return eErrOutOfMemory;
        base = lock.Data();
    } else {
        // The rows move through one row of work memory to their place after a full table.
        const CLockedBlock rowLock =
            CLockedBlock(_QMM_GlobalAlloc(GHND, static_cast<size_t>(stride), QMM_HERE));
        if (!rowLock) return eErrOutOfMemory;
        BYTE* rowBuffer = rowLock.Data();
        if (n > oldEntries) {
            if (!GrowBlock(work, lock, newBits + imageBytes)) return eErrOutOfMemory;
            base = lock.Data();
            for (int64_t r = rows - 1; r >= 0; --r) {
                std::memcpy(rowBuffer, base + oldBits + r * stride, static_cast<size_t>(stride));
                std::memcpy(base + newBits + r * stride, rowBuffer, static_cast<size_t>(stride));
            }
        } else {
            for (int64_t r = 0; r < rows; ++r) {
                std::memcpy(rowBuffer, base + oldBits + r * stride, static_cast<size_t>(stride));
                std::memcpy(base + newBits + r * stride, rowBuffer, static_cast<size_t>(stride));
            }
        }
        if (n > oldEntries) std::memset(base + oldBits, 0, 4 * size_t(n - oldEntries));
    }
    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(base + kHeaderBytes);
    for (uint32_t i = 0; i < n; ++i) table[i].rgbReserved = 0;
    BYTE* pixels = base + newBits;

    // Top-down rows are turned into the bottom-up order of the normal form.
    if (h.biHeight < 0 && rows > 1) {
        std::unique_ptr<BYTE[]> swap(new (std::nothrow) BYTE[static_cast<size_t>(stride)]);
        if (!swap) return eErrOutOfMemory;
        for (int64_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
            BYTE* a = pixels + top * stride;
            BYTE* b = pixels + bottom * stride;
            std::memcpy(swap.get(), a, static_cast<size_t>(stride));
            std::memcpy(a, b, static_cast<size_t>(stride));
            std::memcpy(b, swap.get(), static_cast<size_t>(stride));
        }
    }

    // A 1-bit table has its darker entry first.
    if (bits == 1 && table[0].rgbBlue > table[1].rgbBlue) {
        const RGBQUAD first = table[0];
        table[0] = table[1];
        table[1] = first;
        for (uint64_t i = 0; i < imageBytes; ++i) pixels[i] = static_cast<BYTE>(~pixels[i]);
    }

    // Row ends: the bits past the last pixel and the alignment bytes become 0.
    const uint64_t usedBits = uint64_t(h.biWidth) * bits;
    const uint64_t fullBytes = usedBits / 8;
    const unsigned tailBits = static_cast<unsigned>(usedBits % 8);
    for (int64_t r = 0; r < rows; ++r) {
        BYTE* row = pixels + r * stride;
        uint64_t clearFrom = fullBytes;
        if (tailBits) {
            row[fullBytes] = static_cast<BYTE>(row[fullBytes] & (0xFF00u >> tailBits));
            ++clearFrom;
        }
        if (clearFrom < stride) std::memset(row + clearFrom, 0, static_cast<size_t>(stride - clearFrom));
    }

    BITMAPINFOHEADER out = h;
    out.biSize = kHeaderBytes;
    out.biHeight = static_cast<LONG>(rows);
    out.biPlanes = 1;
    out.biCompression = BI_RGB;
    out.biSizeImage = static_cast<DWORD>(imageBytes);
    out.biXPelsPerMeter = 0;
    out.biYPelsPerMeter = 0;
    out.biClrUsed = n;
    out.biClrImportant = n;
    WriteHeader(base, out);
    lock.Reset();
    if (destination) *destination = work;
    return eErrNone;
}
