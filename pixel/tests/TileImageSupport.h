// Shared by the tiled-image tests: whole-image reads and writes through the
// tile locks, a pattern that differs from pixel to pixel and tile to tile,
// and direct looks at the grid.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "pixel/QTileImage.h"

namespace pixel_test {

constexpr int kTile = CQTileImage::kTileSide;

// The sum is cut to its low 8 bits, so values repeat further away, but a step of one pixel, row or
// byte changes the result. The two division terms keep tiles apart even when the tile side is a
// multiple of 256. With a tile side above 2, pixel (2, 1), byte 1, seed 1 gives 14 + 13 + 59 + 101
// + 1 = 188.
inline uint8_t Pattern(int x, int y, int b, int seed) {
    return static_cast<uint8_t>(x * 7 + y * 13 + b * 59 + seed * 101 + (x / kTile) * 3 + (y / kTile) * 5 + 1);
}

// Pixels of a whole view, row by row, view coordinates.
struct SPixels {
    int nWidth = 0, nHeight = 0, nBytes = 0;
    std::vector<uint8_t> aData;
    // Rows are packed without padding. The size_t cast moves the offset calculation out of int,
    // where large views could overflow it; x and y are not range-checked.
    uint8_t* At(int x, int y) { return aData.data() + (size_t(y) * nWidth + x) * nBytes; }
    const uint8_t* At(int x, int y) const { return aData.data() + (size_t(y) * nWidth + x) * nBytes; }
};

inline SPixels Blank(const CQTileImage& image) {
    SPixels p;
    p.nWidth = image.GetWidth();
    p.nHeight = image.GetHeight();
    p.nBytes = image.GetBitsPerPixel() / 8;
    p.aData.assign(size_t(p.nWidth) * p.nHeight * p.nBytes, 0);
    return p;
}

// Calls `visit` for every tile under the view with its rectangle.
inline void ForEachTile(const CQTileImage& image, const std::function<void(POINT, RECT)>& visit) {
    const RECT whole{0, 0, image.GetWidth(), image.GetHeight()};
    RECT tiles;
    if (!image.RectToTileRect(&whole, &tiles)) return;
    for (int r = tiles.top; r < tiles.bottom; ++r)
        for (int c = tiles.left; c < tiles.right; ++c) {
            const POINT tile{c, r};
            RECT rect;
            // A fatal gtest assertion returns from the function it stands in, which must be void.
            // Here it ends the whole walk; inside a visitor it ends just that visit, and the loop
            // goes on with the next tile.
            ASSERT_TRUE(image.GetTileRect(&tile, &rect));
            visit(tile, rect);
        }
}

// Reads every pixel through read locks; tiles without pixels read as 0.
inline SPixels ReadAll(CQTileImage& image) {
    SPixels p = Blank(image);
    ForEachTile(image, [&](POINT tile, RECT rect) {
        SPixelBuffer buffer;
        ASSERT_EQ(image.LockTile(&tile, &buffer), eErrNone);
        // A null top row means a tile without pixels: the zeros from Blank stay in place and the
        // visit ends before UnlockTile.
        if (!buffer.pTopRow) return;
        EXPECT_EQ(buffer.nWidth, rect.right - rect.left);
        EXPECT_EQ(buffer.nHeight, rect.bottom - rect.top);
        for (int y = 0; y < buffer.nHeight; ++y)
            std::memcpy(p.At(rect.left, rect.top + y), buffer.pTopRow + ptrdiff_t(y) * buffer.nStride,
                        size_t(buffer.nWidth) * p.nBytes);
        image.UnlockTile(&tile);
    });
    return p;
}

// Writes value(x, y, byte) into every pixel of the tiles that `which` accepts.
inline void WriteTiles(CQTileImage& image, const std::function<bool(POINT)>& which,
                       const std::function<uint8_t(int, int, int)>& value) {
    const int bytes = image.GetBitsPerPixel() / 8;
    ForEachTile(image, [&](POINT tile, RECT rect) {
        // Rejected tiles are skipped before the lock, so no write lock is taken on them.
        if (!which(tile)) return;
        SPixelBuffer buffer;
        ASSERT_EQ(image.LockTileForWrite(&tile, &buffer), eErrNone);
        ASSERT_NE(buffer.pTopRow, nullptr);
        for (int y = 0; y < buffer.nHeight; ++y) {
            uint8_t* row = buffer.pTopRow + ptrdiff_t(y) * buffer.nStride;
            for (int x = 0; x < buffer.nWidth; ++x)
                for (int b = 0; b < bytes; ++b) row[x * bytes + b] = value(rect.left + x, rect.top + y, b);
        }
        image.UnlockTile(&tile);
    });
}

inline void WriteAll(CQTileImage& image, int seed) {
    WriteTiles(
        image, [](POINT) { return true; }, [seed](int x, int y, int b) { return Pattern(x, y, b, seed); });
}

inline CQTileImage::CTileData* TileAt(const CQTileImage& image, int column, int row) {
    return image.m_aGrid[size_t(row)][size_t(column)].Get();
}
// Dereferences the tile, so the grid cell must hold one; TileAt itself just passes on the cell's
// pointer, indexed row first.
inline int ShareCount(const CQTileImage& image, int column, int row) {
    return TileAt(image, column, row)->m_nShareCount;
}

// Sizes are compared first, since the loop reads both images at the same coordinates. The message
// prints the first byte of the differing pixel, so pixels 5, 6, 7 and 5, 6, 9 are reported as 5
// against 5.
inline ::testing::AssertionResult SamePixels(const SPixels& actual, const SPixels& expected) {
    if (actual.nWidth != expected.nWidth || actual.nHeight != expected.nHeight || actual.nBytes != expected.nBytes)
        return ::testing::AssertionFailure() << "size " << actual.nWidth << " x " << actual.nHeight << " against "
                                             << expected.nWidth << " x " << expected.nHeight;
    for (int y = 0; y < actual.nHeight; ++y)
        for (int x = 0; x < actual.nWidth; ++x)
            if (std::memcmp(actual.At(x, y), expected.At(x, y), size_t(actual.nBytes)) != 0)
                return ::testing::AssertionFailure()
                       << "first difference at pixel (" << x << ", " << y << "): " << int(actual.At(x, y)[0])
                       << " against " << int(expected.At(x, y)[0]);
    return ::testing::AssertionSuccess();
}

}  // namespace pixel_test
