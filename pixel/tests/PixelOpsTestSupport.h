// Shared by the tests of the whole-image operations: contiguous images with
// seeded pixels and palettes, pixels read one at a time, and BMP files of an
// image for the independent tools.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pixel/DibIterator.h"
#include "pixel/tests/PixelTestSupport.h"
#include "tests/support/Tools.h"

namespace dib_test {

// A new image of the format with random pixels (and a random palette of
// `entries` colours for indexed formats).
inline void MakeImage(CDibIterator& image, int width, int height, EPixelFormat format, uint32_t seed,
                      int entries = -1) {
    std::vector<uint8_t> colours = pixel_test::RandomBytes(1024, seed * 31 + 7);
    const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(colours.data());
    ASSERT_FALSE(image.Create(width, height, format, nullptr, CPixelFormat(format).IsIndexed() ? palette : nullptr,
                              entries));
    for (int y = 0; y < height; ++y) {
        BYTE* row = nullptr;
        ASSERT_FALSE(image.GetRow(&row, y));
        const std::vector<uint8_t> bytes = pixel_test::RandomBytes(size_t(image.GetRowByteCount()), seed + 1000 * y);
        std::memcpy(row, bytes.data(), bytes.size());
        image.ReleaseRow(y);
    }
}

// Pixel (x, y) in the access format: the index of packed pixels, else the
// pixel's bytes, the first in the lowest bits.
inline uint64_t Pixel(const CDibIterator& image, int x, int y) {
    BYTE* row = nullptr;
    int phase = 0;
    EXPECT_FALSE(image.GetRowSpan(&row, y, 0, -1, &phase));
    if (!row) return ~uint64_t(0);
    const int bits = image.GetBitsPerPixel();
    uint64_t value = 0;
    if (bits < 8) {
        const int64_t bit = int64_t(phase + x) * bits;
        value = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    } else {
        for (int k = bits / 8 - 1; k >= 0; --k) value = value << 8 | row[int64_t(x) * (bits / 8) + k];
    }
    image.ReleaseRow(y);
    return value;
}

// The image's packed DIB as a BMP file (images made by Create only).
inline std::vector<uint8_t> BmpFile(const CDibIterator& image) {
    std::vector<uint8_t> file;
    const BYTE* dib = static_cast<const BYTE*>(_QMM_GlobalLock(image.m_pBlock, 0, 0, QMM_HERE));
    if (!dib) return file;
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, sizeof header);
    const uint32_t table = header.biBitCount <= 8 ? 4u * (header.biClrUsed ? header.biClrUsed : 1u << header.biBitCount)
                                                  : 0;
    const uint32_t dibBytes = header.biSize + table + header.biSizeImage;
    const uint32_t offset = 14 + header.biSize + table;
    const uint32_t size = 14 + dibBytes;
    const uint8_t fileHeader[14] = {'B',
                                    'M',
                                    uint8_t(size),
                                    uint8_t(size >> 8),
                                    uint8_t(size >> 16),
                                    uint8_t(size >> 24),
                                    0,
                                    0,
                                    0,
                                    0,
                                    uint8_t(offset),
                                    uint8_t(offset >> 8),
                                    uint8_t(offset >> 16),
                                    uint8_t(offset >> 24)};
    file.assign(fileHeader, fileHeader + 14);
    file.insert(file.end(), dib, dib + dibBytes);
    _QMM_GlobalUnlock(image.m_pBlock, 0, 0, QMM_HERE);
    return file;
}

inline void WriteBmp(const CDibIterator& image, const std::string& path) {
    ASSERT_TRUE(kff_test::WriteBytes(path, BmpFile(image))) << path;
}

}  // namespace dib_test
