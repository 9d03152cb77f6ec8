// Shared by the packed-DIB tests: packed DIBs built byte by byte, blocks
// made from bytes and read back, and an independent decoder of normal-form
// DIBs to top-down RGB (the order Pillow hands pixels out in).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

namespace pixel_test {

// Overwrites bytes already in the vector and never grows it, so b must reach at least at + 2. Only
// the low 16 bits of v are kept.
inline void PutU16(std::vector<uint8_t>& b, size_t at, uint32_t v) { StoreLE16(&b[at], uint16_t(v)); }
inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { StoreLE32(&b[at], v); }
inline uint32_t GetU32(const std::vector<uint8_t>& b, size_t at) { return LoadLE32(&b[at]); }
// The cast keeps the bit pattern, which is how a negative height survives the unsigned read.
inline int32_t GetI32(const std::vector<uint8_t>& b, size_t at) { return static_cast<int32_t>(GetU32(b, at)); }
inline uint32_t GetU16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }

// Bytes per row, rounded up to a multiple of four: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32
// = 3 words, so 12 bytes.
inline size_t Stride(int width, int bits) { return ((size_t(width) * bits + 31) / 32) * 4; }

// The fields of a header; written little-endian field by field.
struct SDibSpec {
    uint32_t size = 40;
    int32_t width = 1;
    // A negative value marks rows stored top-down; DecodeDibRGB takes its sign as the row order.
    int32_t height = 1;
    uint16_t planes = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPels = 2835;
    int32_t yPels = 2835;
    // Written as given, not derived from the table passed to DibBytes. With 8 bits or fewer, the
    // readers below take 0 as a full table of 2^bits entries.
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

// Header (padded with zeros to spec.size), then `table` entries and `pixels` as given.
inline std::vector<uint8_t> DibBytes(const SDibSpec& s, const std::vector<RGBQUAD>& table,
                                     const std::vector<uint8_t>& pixels) {
    // A size outside 40 to 124 is still written into the field, but the buffer falls back to 40
    // bytes so that the writes up to offset 39 fit. A size of 12 thus gives a 40-byte header that
    // claims 12.
    std::vector<uint8_t> b(s.size >= 40 && s.size <= 124 ? s.size : 40, 0);
    PutU32(b, 0, s.size);
    PutU32(b, 4, uint32_t(s.width));
    PutU32(b, 8, uint32_t(s.height));
    PutU16(b, 12, s.planes);
    PutU16(b, 14, s.bits);
    PutU32(b, 16, s.compression);
    PutU32(b, 20, s.sizeImage);
    PutU32(b, 24, uint32_t(s.xPels));
    PutU32(b, 28, uint32_t(s.yPels));
    PutU32(b, 32, s.clrUsed);
    PutU32(b, 36, s.clrImportant);
    for (const RGBQUAD& q : table) {
        b.push_back(q.rgbBlue);
        b.push_back(q.rgbGreen);
        b.push_back(q.rgbRed);
        b.push_back(q.rgbReserved);
    }
    // No padding is added here: the caller supplies rows already padded to Stride and in the
    // stored order.
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

inline QmmHandle BlockFromBytes(const std::vector<uint8_t>& bytes) {
    QmmHandle block = _QMM_GlobalAlloc(GMEM_MOVEABLE, bytes.size(), QMM_HERE);
    if (!block) return block;
    void* p = _QMM_GlobalLock(block, 0, 0, QMM_HERE);
    // An empty vector may return a null data(), which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    return block;
}

inline std::vector<uint8_t> BytesOfBlock(IBinAccessor* block) {
    if (!block) return {};
    const size_t n = _QMM_GlobalSize(block);
    void* p = _QMM_GlobalLock(block, 0, 0, QMM_HERE);
    // Copied while the block is locked, so the result does not depend on the block afterwards.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    return bytes;
}

// A BMP file: the 14-byte file header, then the packed DIB.
inline std::vector<uint8_t> BmpFile(const std::vector<uint8_t>& dib) {
    const uint32_t headerSize = GetU32(dib, 0);
    const uint32_t bits = GetU16(dib, 14);
    const uint32_t compression = GetU32(dib, 16);
    uint32_t entries = GetU32(dib, 32);
    if (entries == 0 && bits <= 8) entries = 1u << bits;
    // With BI_BITFIELDS, a 40-byte header is followed by three 4-byte colour masks; larger headers
    // hold the masks inside their own size.
    const uint32_t masks = (compression == 3 && headerSize == 40) ? 12 : 0;
    std::vector<uint8_t> file(14, 0);
    file[0] = 'B';
    file[1] = 'M';
    PutU32(file, 2, uint32_t(14 + dib.size()));
    // Offset of the pixels from the start of the file. An 8-bit DIB with a full table gives 14 +
    // 40 + 0 + 4 * 256 = 1078.
    PutU32(file, 10, 14 + headerSize + masks + 4 * entries);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

// Top-down RGB of a normal-form DIB (40-byte header, uncompressed, bottom-up
// or top-down, colour table of biClrUsed entries or the full 2^bits).
inline std::vector<uint8_t> DecodeDibRGB(const std::vector<uint8_t>& d) {
    const int width = GetI32(d, 4);
    const int height = GetI32(d, 8);
    const int bits = int(GetU16(d, 14));
    uint32_t entries = GetU32(d, 32);
    if (entries == 0 && bits <= 8) entries = 1u << bits;
    if (bits > 8) entries = GetU32(d, 32);
    const size_t table = GetU32(d, 0);
    const size_t pixels = table + 4 * size_t(entries);
    const int rows = height < 0 ? -height : height;
    const size_t stride = Stride(width, bits);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < rows; ++y) {
        // Bottom-up rows are read from the last stored one: with two rows, y = 0 reads stored row
        // 1.
        const size_t row = pixels + stride * size_t(height < 0 ? y : rows - 1 - y);
        for (int x = 0; x < width; ++x) {
            uint32_t index = 0;
            uint8_t r = 0, g = 0, b = 0;
            if (bits <= 8) {
                const size_t bit = size_t(x) * bits;
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 3 starts
                // at bit 12, so byte 1 is shifted by 8 - 4 - 4 = 0 and the mask 15 keeps its low
                // half.
                index = (d[row + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                const size_t e = table + 4 * size_t(index);
                b = d[e];
                g = d[e + 1];
                r = d[e + 2];
            } else {
                // Steps 3 bytes per pixel at 24 bits and 4 at 32, where the fourth byte is
                // ignored.
                const size_t p = row + size_t(x) * size_t(bits / 8);
                b = d[p];
                g = d[p + 1];
                r = d[p + 2];
            }
            // The output has no row padding, so it holds width * rows * 3 bytes.
            rgb.push_back(r);
            rgb.push_back(g);
            rgb.push_back(b);
        }
    }
    return rgb;
}

}  // namespace pixel_test
