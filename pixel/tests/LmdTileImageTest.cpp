/*
 * Checks tile counting, cropping and mask-driven erasing of a tiled image against a flat model
 * worked out in the test. The larger cases write a pattern into the tiles, take a snapshot with
 * ReadAll, apply the expected change to that snapshot with plain loops, then run the operation and
 * compare the two byte for byte. Tiles are 128 pixels a side, so a 300 x 200 image has 3 x 2 of
 * them, with partial ones at the right and bottom. Block counts from the memory hooks show whether
 * tiles gain or drop storage, and images made by CopyFrom show whether a write reached the copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "pixel/LmdTileImage.h"
#include "pixel/tests/PixelTestSupport.h"
#include "pixel/tests/TileImageSupport.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

using namespace pixel_test;

class LmdTileImage : public CNoLeakTest {
protected:
    // ASSERT_EQ returns from the function it stands in, so the helper must be void, and a failure
    // here does not stop the calling test.
    static void Make(CQTileImage& image, int width, int height, EPixelFormat format) {
        const SIZE size{width, height};
        ASSERT_EQ(image.Create(&size, format, eQmmMethodGrowable), eErrNone);
    }

    // An 8-bit mask of the given values, placed at (left, top) in the image.
    static void MakeMask(CRowIterator& mask, int left, int top, int width, int height,
                         const std::function<uint8_t(int x, int y)>& value) {
        // The calls return an error code that tests as true on failure, so ASSERT_FALSE stands for
        // success.
        ASSERT_FALSE(mask.CreateMask(width, height));
        for (int y = 0; y < height; ++y) {
            BYTE* row = nullptr;
            ASSERT_FALSE(mask.GetRow(&row, y));
            for (int x = 0; x < width; ++x) row[x] = value(x, y);
            mask.ReleaseRow(y);
        }
        // Right and bottom are exclusive: a 2 x 1 mask at (127, 4) gets {127, 4, 129, 5}.
        mask.m_rcImage = RECT{left, top, left + width, top + height};
    }

    // The erase of one pixel as the format defines it, written out per size.
    static void ErasedPixel(uint8_t* p, int bytes, int m) {
        if (m == 0) return;
        // Full weight clears the colour bytes too, whereas a partial weight at 4 bytes scales just
        // the last byte: {10, 20, 30, 200} gives four zeros at 255 but {10, 20, 30, 99} at 128.
        if (m == 255 && (bytes == 1 || bytes == 2 || bytes == 4)) {
            std::memset(p, 0, size_t(bytes));
        } else if (bytes == 4) {
            p[3] = uint8_t((255 - m) * p[3] / 255);
        } else if (bytes == 2) {
            // Both bytes form one little-endian number that is scaled as a whole: 0xC350 is 50000,
            // and 127 * 50000 / 255 = 24901 = 0x6145. Scaling the bytes separately would lose what
            // passes from the high one to the low one.
            const int v = (255 - m) * (p[0] | p[1] << 8) / 255;
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
        } else if (bytes == 1) {
            // The division rounds down, so a byte can reach 0 before full weight: 200 at m = 254
            // gives 1 * 200 / 255 = 0.
            p[0] = uint8_t((255 - m) * p[0] / 255);
        }
    }
};

TEST_F(LmdTileImage, TileCount) {
    // The counts round up: 129 pixels need a second column for the last one, and 257 need a third
    // row.
    const struct {
        int width, height, columns, rows;
    } cases[] = {{300, 200, 3, 2}, {128, 128, 1, 1}, {129, 1, 2, 1}, {1, 257, 1, 3}};
    for (const auto& c : cases) {
        CLmdTileImage image;
        Make(image, c.width, c.height, ePixelGrey8);
        const SIZE count = image.GetTileCount();
        EXPECT_EQ(count.cx, c.columns) << c.width << " x " << c.height;
        EXPECT_EQ(count.cy, c.rows) << c.width << " x " << c.height;
    }
    // An image that was not created reports no tiles instead of failing.
    const CLmdTileImage empty;
    EXPECT_EQ(empty.GetTileCount().cx, 0);
    EXPECT_EQ(empty.GetTileCount().cy, 0);
}

TEST_F(LmdTileImage, CropMovesTheRectangleToTheGridOrigin) {
    qmm_test::SetMoveOnLock(true);  // an address kept past its unlock reads moved-away bytes
    const RECT rects[] = {
        {100, 50, 228, 178},   // one target tile from four source tiles
        {0, 0, 300, 200},      // the whole image
        {128, 128, 256, 200},  // aligned with the source tiles
        {37, 3, 299, 190},     // several cells, each from up to four pieces
        {250, 150, 420, 330},  // reaching past the image: the rest stays empty
        {-40, -10, 60, 70},    // starting before the image
        {130, 0, 131, 1},      // one pixel
    };
    for (const EPixelFormat format : {ePixelRGBA32, ePixelGrey8, ePixelGrey16}) {
        for (const RECT& r : rects) {
            SCOPED_TRACE(testing::Message() << "format " << format << " rect " << r.left << ", " << r.top << ", "
                                            << r.right << ", " << r.bottom);
            CLmdTileImage image;
            Make(image, 300, 200, format);
            // Tile (1, 1) keeps no pixels.
            WriteTiles(
                image, [](POINT t) { return !(t.x == 1 && t.y == 1); },
                [](int x, int y, int b) { return Pattern(x, y, b, 20); });
            // Taken before the crop, because Crop replaces the content of the image itself.
            const SPixels before = ReadAll(image);
            ASSERT_FALSE(image.Crop(&r));
            const RECT now = image.GetRect();
            EXPECT_EQ(now.left, 0);
            EXPECT_EQ(now.top, 0);
            ASSERT_EQ(image.GetWidth(), r.right - r.left);
            ASSERT_EQ(image.GetHeight(), r.bottom - r.top);
            EXPECT_EQ(image.GetPixelFormat(), format);
            EXPECT_EQ(image.GetMemMethod(), eQmmMethodGrowable);

            // Made after the crop so that it has the new size; target pixels without a source keep
            // its blank value.
            SPixels expected = Blank(image);
            for (int y = 0; y < expected.nHeight; ++y)
                for (int x = 0; x < expected.nWidth; ++x) {
                    // For the rectangle starting at (-40, -10), target pixel (40, 10) comes from
                    // source (0, 0), and what lies left of it or above it has no source.
                    const int fx = x + r.left, fy = y + r.top;
                    if (fx < 0 || fy < 0 || fx >= 300 || fy >= 200) continue;
                    std::memcpy(expected.At(x, y), before.At(fx, fy), size_t(expected.nBytes));
                }
            EXPECT_TRUE(SamePixels(ReadAll(image), expected));
        }
    }
}

TEST_F(LmdTileImage, CropToOneTile) {
    CLmdTileImage image;
    Make(image, 300, 200, ePixelGrey8);
    WriteAll(image, 21);
    // The size is that of one tile, but the start is off the grid, so the pixels come from columns
    // 0 and 1 and rows 0 and 1.
    const RECT r{100, 50, 228, 178};
    ASSERT_FALSE(image.Crop(&r));
    EXPECT_EQ(image.GetTileCount().cx, 1);
    EXPECT_EQ(image.GetTileCount().cy, 1);
    EXPECT_EQ(image.m_nGridColumns, 1);
    EXPECT_EQ(image.m_nGridRows, 1);
    EXPECT_EQ(ReadAll(image).At(0, 0)[0], Pattern(100, 50, 0, 21));
    EXPECT_EQ(ShareCount(image, 0, 0), 1);  // a private tile: the next write goes in place
}

TEST_F(LmdTileImage, CropLeavesUntouchedCellsWithoutPixels) {
    CLmdTileImage image;
    Make(image, 300, 300, ePixelGrey8);
    WriteTiles(
        image, [](POINT t) { return t.x == 0 && t.y == 0; }, [](int, int, int) { return uint8_t(1); });
    // Counted after the write and before the crop, so a cell given storage without need would
    // raise it.
    const int64_t blocks = qmm_test::LiveBlocks();
    const RECT r{0, 0, 300, 300};
    ASSERT_FALSE(image.Crop(&r));
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks);  // one tile copied, its source dropped
    // 300 pixels make 3 tiles in each direction, so the loops visit the whole grid, and just the
    // written cell may hold a block.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(TileAt(image, column, row)->m_pBlock.Get() != nullptr, row == 0 && column == 0);
}

TEST_F(LmdTileImage, CropRefusals) {
    CLmdTileImage image, bits;
    Make(image, 300, 200, ePixelGrey8);
    Make(bits, 300, 200, ePixelIndexed1);
    WriteAll(image, 22);
    const SPixels before = ReadAll(image);
    // No width, a bottom above the top, and a width of 4294967295, which overflows a signed 32-bit
    // subtraction.
    const RECT refused[] = {{10, 10, 10, 20}, {10, 10, 20, 5}, {INT32_MIN, 0, INT32_MAX, 10}};
    for (const RECT& r : refused) EXPECT_EQ(image.Crop(&r), eErrInvalidParameter);
    EXPECT_EQ(image.Crop(nullptr), eErrInvalidParameter);
    EXPECT_TRUE(SamePixels(ReadAll(image), before));
    // Whole bytes only: a 1-bit image would come out empty.
    const RECT r{0, 0, 64, 64};
    EXPECT_EQ(bits.Crop(&r), eErrInvalidParameter);
    EXPECT_EQ(bits.GetWidth(), 300);
}

TEST_F(LmdTileImage, CropKeepsTheCopyOfTheImageApart) {
    CLmdTileImage image;
    CQTileImage copy;
    Make(image, 300, 200, ePixelRGBA32);
    WriteAll(image, 23);
    ASSERT_EQ(copy.CopyFrom(&image), eErrNone);
    const SPixels before = ReadAll(copy);
    const RECT r{10, 10, 200, 150};
    ASSERT_FALSE(image.Crop(&r));
    // The crop alone would not prove the separation: if a cropped tile still shared storage with
    // the copy, this write would show through there.
    WriteAll(image, 24);
    EXPECT_TRUE(SamePixels(ReadAll(copy), before));
}

TEST_F(LmdTileImage, MaskValuesPerPixelSize) {
    const struct {
        EPixelFormat format;
        std::vector<uint8_t> pixel;
        int m;
        std::vector<uint8_t> expected;
    } cases[] = {
        {ePixelRGBA32, {10, 20, 30, 200}, 128, {10, 20, 30, 99}},  // 127 * 200 / 255 = 99.6
        {ePixelRGBA32, {10, 20, 30, 200}, 255, {0, 0, 0, 0}},
        {ePixelRGBA32, {10, 20, 30, 200}, 0, {10, 20, 30, 200}},
        {ePixelRGBA32, {10, 20, 30, 255}, 1, {10, 20, 30, 254}},
        {ePixelGrey16, {0x50, 0xC3}, 128, {0x45, 0x61}},  // 50000 -> 24901
        {ePixelGrey16, {0xFF, 0xFF}, 255, {0, 0}},
        {ePixelGrey8, {200}, 128, {99}},
        {ePixelGrey8, {200}, 254, {0}},
        {ePixelGrey8, {200}, 0, {200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " mask " << c.m);
        CLmdTileImage image;
        // A width of 130 leaves the second tile two columns, 128 and 129, so a mask over 127 and
        // 128 touches both tiles.
        Make(image, 130, 10, c.format);
        WriteTiles(
            image, [](POINT) { return true; }, [&](int, int, int b) { return c.pixel[size_t(b)]; });
        CRowIterator mask;
        MakeMask(mask, 127, 4, 2, 1, [&](int, int) { return uint8_t(c.m); });  // across the tile edge
        ASSERT_FALSE(image.EraseWithMask(&mask, nullptr));
        const SPixels after = ReadAll(image);
        for (int x : {127, 128})
            EXPECT_EQ(std::vector<uint8_t>(after.At(x, 4), after.At(x, 4) + c.pixel.size()), c.expected) << x;
        // The neighbours to the left and below lie just outside the mask, so a placement off by
        // one shows here.
        EXPECT_EQ(std::vector<uint8_t>(after.At(126, 4), after.At(126, 4) + c.pixel.size()), c.pixel);
        EXPECT_EQ(std::vector<uint8_t>(after.At(127, 5), after.At(127, 5) + c.pixel.size()), c.pixel);
    }
}

TEST_F(LmdTileImage, MaskAcrossTilesMatchesTheReference) {
    qmm_test::SetMoveOnLock(true);  // an address kept past its unlock reads moved-away bytes
    const struct {
        int left, top, width, height;
    } masks[] = {
        {100, 60, 160, 130},   // inside, across four tiles
        {-30, -20, 90, 170},   // reaching out before the image
        {250, 150, 100, 100},  // reaching out past it
        {400, 10, 20, 20},     // wholly outside: nothing changes
    };
    for (const EPixelFormat format : {ePixelRGBA32, ePixelGrey8, ePixelGrey16}) {
        for (const auto& m : masks) {
            SCOPED_TRACE(testing::Message() << "format " << format << " mask at " << m.left << ", " << m.top);
            CLmdTileImage image;
            CQTileImage copy;
            Make(image, 300, 200, format);
            WriteAll(image, 25);
            // Copied after the write, so both images start with the same pixels and the erase must
            // not write through to the copy.
            ASSERT_EQ(copy.CopyFrom(&image), eErrNone);
            CRowIterator mask;
            MakeMask(mask, m.left, m.top, m.width, m.height, [](int x, int y) {
                return uint8_t(x % 3 == 0 ? 0 : y % 5 == 0 ? 255 : x * 11 + y * 3);
            });
            const SPixels before = ReadAll(image);
            SPixels expected = before;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 300; ++x) {
                    // For the mask at (-30, -20), image pixel (0, 0) takes mask pixel (30, 20):
                    // the part outside the image is skipped, not shifted inwards.
                    const int mx = x - m.left, my = y - m.top;
                    if (mx < 0 || my < 0 || mx >= m.width || my >= m.height) continue;
                    // Must follow the same rule as the mask's lambda, including the wrap to 8
                    // bits: at (100, 1) the sum 1103 becomes 79.
                    const int value = mx % 3 == 0 ? 0 : my % 5 == 0 ? 255 : uint8_t(mx * 11 + my * 3);
                    ErasedPixel(expected.At(x, y), expected.nBytes, value);
                }
            ASSERT_FALSE(image.EraseWithMask(&mask, nullptr));
            EXPECT_TRUE(SamePixels(ReadAll(image), expected));
            EXPECT_TRUE(SamePixels(ReadAll(copy), before));  // the copy's tiles were not written
        }
    }
}

TEST_F(LmdTileImage, MaskOfAnotherDepthChangesNothing) {
    CLmdTileImage image;
    Make(image, 100, 100, ePixelGrey8);
    WriteAll(image, 26);
    const SPixels before = ReadAll(image);
    CRowIterator mask;
    // This mask has storage but one bit per pixel. The erase succeeds without doing anything,
    // unlike with a mask that has no storage, which counts as no mask.
    ASSERT_FALSE(mask.Create(100, 100, ePixelIndexed1));
    ASSERT_FALSE(image.EraseWithMask(&mask, nullptr));
    EXPECT_TRUE(SamePixels(ReadAll(image), before));
}

TEST_F(LmdTileImage, RectangleEraseClearsOnlyInsideImageAndRectangle) {
    // The last rectangle has no width. It must clear nothing, and must not be treated like a
    // missing rectangle, which empties the image.
    const RECT rects[] = {
        {100, 60, 260, 190}, {-10, -10, 5, 300}, {299, 199, 1000, 1000}, {0, 0, 300, 200}, {50, 50, 50, 80}};
    for (const EPixelFormat format : {ePixelRGBA32, ePixelGrey16}) {
        for (const RECT& r : rects) {
            SCOPED_TRACE(testing::Message() << "format " << format << " rect " << r.left << ", " << r.top << ", "
                                            << r.right << ", " << r.bottom);
            CLmdTileImage image;
            Make(image, 300, 200, format);
            WriteAll(image, 27);
            SPixels expected = ReadAll(image);
            // Clamping leaves columns 0 to 4 of {-10, -10, 5, 300}, over 200 rows. The casts give
            // std::max and std::min two arguments of one type.
            for (int y = std::max(0, int(r.top)); y < std::min(200, int(r.bottom)); ++y)
                for (int x = std::max(0, int(r.left)); x < std::min(300, int(r.right)); ++x)
                    std::memset(expected.At(x, y), 0, size_t(expected.nBytes));
            ASSERT_FALSE(image.EraseWithMask(nullptr, &r));
            EXPECT_TRUE(SamePixels(ReadAll(image), expected));
        }
    }
}

TEST_F(LmdTileImage, EraseWithoutMaskOrRectangleEmptiesEveryTile) {
    const int64_t blocks = qmm_test::LiveBlocks();
    CLmdTileImage image;
    Make(image, 300, 200, ePixelRGBA32);
    WriteAll(image, 28);
    // One block for each of the 3 x 2 tiles.
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks + 6);
    CRowIterator noPixels;  // a mask without storage counts as none
    ASSERT_FALSE(image.EraseWithMask(&noPixels, nullptr));
    // The tiles give their storage back instead of being filled with zeros.
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks);
    ForEachTile(image, [&](POINT tile, RECT) {
        // Locking a tile without pixels succeeds and yields a null row pointer, so code that locks
        // tiles has to test pTopRow before using it.
        SPixelBuffer buffer;
        EXPECT_EQ(image.LockTile(&tile, &buffer), eErrNone);
        EXPECT_EQ(buffer.pTopRow, nullptr);
    });
    // Without tiles there is nothing to erase, and that counts as success.
    CLmdTileImage empty;
    EXPECT_FALSE(empty.EraseWithMask(nullptr, nullptr));
}

}  // namespace
