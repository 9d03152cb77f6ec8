// Reading the packed DIBs the metafile renderers and the paste hand back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pixel/DibIterator.h"
#include "platform/memory/QMemory.h"

namespace meta_dib_test {

// A packed DIB's pixels as 0xRRGGBB, from the top row.
struct SPicture {
    int nWidth = 0, nHeight = 0, nBits = 0;
    uint32_t nHeaderBytes = 0, nCompression = 0;
    // Indexed by the pixel value; stays empty when the DIB carries no colour table.
    std::vector<uint32_t> aTable;  // 0xRRGGBB
    std::vector<uint32_t> aPixels;
    // Rows follow each other from the top without padding. There is no range check, and aPixels is
    // empty for a null or compressed block, so check the size first.
    uint32_t At(int x, int y) const { return aPixels[size_t(y) * size_t(nWidth) + size_t(x)]; }
    // Counts inside a half-open box: Count(c, 0, 0, 2, 2) looks at four pixels. A negative right
    // or bottom stands for the picture's own edge.
    int Count(uint32_t colour, int left = 0, int top = 0, int right = -1, int bottom = -1) const {
        if (right < 0) right = nWidth;
        if (bottom < 0) bottom = nHeight;
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) n += At(x, y) == colour;
        return n;
    }
};

// An uncompressed packed DIB of 1, 4, 8 or 24 bits in a block.
inline SPicture ReadBlock(IBinAccessor* block) {
    SPicture p;
    if (!block) return p;
    void* address = nullptr;
    // Held until the return, because the table and rows are read straight from the block.
    const CLockAccessor lock(block, address, 0, 0, QMM_HERE);
    if (!address) return p;
    const auto* bytes = static_cast<const uint8_t*>(address);
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes, sizeof h);
    p.nHeaderBytes = h.biSize;
    p.nCompression = h.biCompression;
    p.nWidth = h.biWidth;
    p.nHeight = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    p.nBits = h.biBitCount;
    // Up to 8 bits a zero biClrUsed means a full table, 16 entries at 4 bits; above that only a
    // stated count adds entries.
    const uint32_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << h.biBitCount) : h.biClrUsed;
    const uint8_t* table = bytes + h.biSize;
    for (uint32_t i = 0; i < colours; ++i)
        p.aTable.push_back(uint32_t(table[4 * i + 2]) << 16 | uint32_t(table[4 * i + 1]) << 8 | table[4 * i]);
    if (h.biCompression != BI_RGB) return p;
    const uint8_t* bits = table + 4 * colours;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits need 15 bytes and take 16.
    const size_t stride = (size_t(p.nWidth) * p.nBits + 31) / 32 * 4;
    EXPECT_LE(h.biSize + 4 * colours + stride * size_t(p.nHeight), _QMM_GlobalSize(block));
    for (int y = 0; y < p.nHeight; ++y) {
        // A positive biHeight stores the bottom row first, so y = 0 reads the last stored row.
        const uint8_t* row = bits + stride * size_t(h.biHeight < 0 ? y : p.nHeight - 1 - y);
        for (int x = 0; x < p.nWidth; ++x) {
            uint32_t v = 0;
            if (p.nBits == 24) {
                v = uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
            } else {
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 1 gives shift 0, the
                // low half of byte 0.
                const int shift = 8 - p.nBits - (x * p.nBits) % 8;
                const uint32_t index = (row[x * p.nBits / 8] >> shift) & ((1u << p.nBits) - 1);
                // An index past the table becomes a value above 0xFFFFFF, which no real colour can
                // equal.
                v = index < p.aTable.size() ? p.aTable[index] : 0x1000000;
            }
            p.aPixels.push_back(v);
        }
    }
    return p;
}

// The picture an iterator holds; the iterator is left empty.
inline SPicture Read(CDibIterator& dib) {
    CComQIPtr<IBinAccessor> block;
    dib.Detach(&block, nullptr);
    return ReadBlock(block);
}

}  // namespace meta_dib_test
