/*
 * Exercises a tiled image, stored as 128 x 128 pixel tiles behind a grid of cells, against plain
 * pixel arrays and the memory manager's own counters. A new image points its cells at one shared
 * empty tile; a write lock gives a cell a tile of its own, CopyFrom shares tiles until one side
 * writes, and ShareFrom makes a view on the same grid. Most tests fill images through WriteAll or
 * WriteTiles, run one operation, then compare ReadAll, the share counts and the live blocks and
 * open locks with values taken before it. The CopyRect tests at the end predict the result with a
 * pixel-by-pixel model. Locks taken directly must be paired with UnlockTile, since a leftover lock
 * fails the fixture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/limits/CheckedSize.h"
#include "pixel/QTileImage.h"
#include "pixel/tests/PixelTestSupport.h"
#include "pixel/tests/TileImageSupport.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/windows/DebugOutput.h"

namespace {

using namespace pixel_test;

class TileImage : public CNoLeakTest {
protected:
    // The ASSERT inside ends only this helper, not the calling test, so a test runs on with an
    // image without tiles after a failed Create.
    static void Make(CQTileImage& image, int width, int height, EPixelFormat format) {
        const SIZE size{width, height};
        ASSERT_EQ(image.Create(&size, format, eQmmMethodGrowable), eErrNone);
    }
};

TEST_F(TileImage, NewImageIsOneSharedEmptyTile) {
    // Baseline taken before the image exists, so the comparison at the end covers Create as well
    // as the read locks.
    const int64_t blocks = qmm_test::LiveBlocks();
    CQTileImage image;
    EXPECT_FALSE(image.HasTiles());
    Make(image, 300, 200, ePixelGrey8);
    EXPECT_TRUE(image.HasTiles());
    // Grid sizes round up: 300 / 128 needs 3 columns and 200 / 128 needs 2 rows, which leaves the
    // last column and row only partly inside the image.
    EXPECT_EQ(image.m_nGridColumns, 3);
    EXPECT_EQ(image.m_nGridRows, 2);
    EXPECT_EQ(image.GetWidth(), 300);
    EXPECT_EQ(image.GetHeight(), 200);
    EXPECT_EQ(image.GetMemMethod(), eQmmMethodGrowable);
    EXPECT_EQ(image.GetPalette(), nullptr);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(TileAt(image, c, r), TileAt(image, 0, 0));
            // Each of the 3 x 2 cells holds one reference to the same tile, hence 6.
            EXPECT_EQ(ShareCount(image, c, r), 6);
            // A tile without pixels: success, its size, no address, no lock counted.
            const POINT tile{c, r};
            SPixelBuffer buffer;
            EXPECT_EQ(image.LockTile(&tile, &buffer), eErrNone);
            EXPECT_EQ(buffer.pTopRow, nullptr);
            EXPECT_EQ(buffer.ePixelFormat, ePixelGrey8);
            // Edge tiles report only the part inside the image: 300 - 2 * 128 = 44 columns and 200
            // - 128 = 72 rows.
            EXPECT_EQ(buffer.nWidth, c == 2 ? 44 : 128);
            EXPECT_EQ(buffer.nHeight, r == 1 ? 72 : 128);
            EXPECT_EQ(TileAt(image, c, r)->m_nLockCount, 0);
        }
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks);  // memory only on the first write
}

TEST_F(TileImage, FixedAnswers) {
    CQTileImage image;
    EXPECT_EQ(image.ReservedOperation(1, 2, 3, 4, 5), eErrOperationUnsupported);
    EXPECT_EQ(image.GetTileWidth(), 128);
    EXPECT_EQ(image.GetTileHeight(), 128);
    EXPECT_EQ(image.GetTileSize().cx, 128);
    EXPECT_EQ(image.GetTileSize().cy, 128);
    // An indexed format has one palette entry per index value: 2, 16 or 256. ePixelIndexedAlpha8
    // has 16 bits but still 256 entries, because only one of its two bytes is an index.
    const struct {
        EPixelFormat format;
        int bits, entries;
    } formats[] = {{ePixelIndexed1, 1, 2},         {ePixelIndexed4, 4, 16}, {ePixelIndexed8, 8, 256},
                   {ePixelIndexedAlpha8, 16, 256}, {ePixelGrey8, 8, 0},     {ePixelRGBA32, 32, 0},
                   {ePixelGrey16, 16, 0},          {ePixelRGBA64, 64, 0}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        Make(image, 10, 10, f.format);
        EXPECT_EQ(image.GetPixelFormat(), f.format);
        EXPECT_EQ(image.GetBitsPerPixel(), f.bits);
        EXPECT_EQ(image.GetPaletteEntryCount(), f.entries);
        image.Free();
    }
}

TEST_F(TileImage, Geometry) {
    CQTileImage image;
    Make(image, 300, 200, ePixelGrey8);
    const struct {
        // Right and bottom edges are exclusive, and the test is against the image, not the grid: x
        // = 300 lies in the third column, which spans 256 to 383, yet it is outside.
        POINT point;
        bool inside;
        POINT tile;
    } points[] = {{{0, 0}, true, {0, 0}},     {{0, 127}, true, {0, 0}},    {{0, 128}, true, {0, 1}},
                  {{299, 199}, true, {2, 1}}, {{300, 0}, false, {-1, -1}}, {{0, 200}, false, {-1, -1}},
                  {{-1, 0}, false, {-1, -1}}};
    for (const auto& p : points) {
        // Starts at a value no case expects, so a refused point shows that the output was really
        // set to (-1, -1).
        POINT tile{7, 7};
        EXPECT_EQ(image.PointToTile(&p.point, &tile), p.inside) << p.point.x << ", " << p.point.y;
        EXPECT_EQ(tile.x, p.tile.x);
        EXPECT_EQ(tile.y, p.tile.y);
    }
    const struct {
        RECT rect;
        bool ok;
        // Tile rectangles are half open as well: columns 128 to 129 hold one pixel column and give
        // tiles 1 to 2. A refused rectangle sets all four edges to -1.
        RECT tiles;
    } rects[] = {{{0, 0, 300, 200}, true, {0, 0, 3, 2}},
                 {{128, 0, 129, 128}, true, {1, 0, 2, 1}},
                 {{0, 0, 301, 200}, false, {-1, -1, -1, -1}},
                 {{5, 5, INT32_MIN, 6}, false, {-1, -1, -1, -1}}};
    for (const auto& r : rects) {
        RECT tiles;
        EXPECT_EQ(image.RectToTileRect(&r.rect, &tiles), r.ok);
        EXPECT_EQ(std::vector<int>({tiles.left, tiles.top, tiles.right, tiles.bottom}),
                  std::vector<int>({r.tiles.left, r.tiles.top, r.tiles.right, r.tiles.bottom}));
    }
    RECT rect;
    // The last tile is clipped to the image, so it ends at 300, 200 and not at 384, 256. The huge
    // point must be refused before it is scaled, as INT32_MAX * 128 does not fit in 32 bits.
    const POINT lastTile{2, 1}, outside{3, 0}, huge{INT32_MAX, INT32_MAX};
    EXPECT_TRUE(image.GetTileRect(&lastTile, &rect));
    EXPECT_EQ(std::vector<int>({rect.left, rect.top, rect.right, rect.bottom}), std::vector<int>({256, 128, 300, 200}));
    EXPECT_FALSE(image.GetTileRect(&outside, &rect));
    EXPECT_FALSE(image.GetTileRect(&huge, &rect));
}

TEST_F(TileImage, FirstWriteGivesTheTileAZeroedBlockOfItsOwn) {
    // Row bytes and block sizes per pixel size; rows lie bottom-up in the block.
    const struct {
        EPixelFormat format;
        int rowBytes;
    } cases[] = {
        {ePixelGrey8, 128}, {ePixelGrey16, 256}, {ePixelRGB24, 384}, {ePixelRGBA32, 512}, {ePixelRGBA64, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const int64_t locks = qmm_test::OpenLocks();
        CQTileImage image;
        // The loop makes a fresh image for each format, so the counts below again start from one
        // empty tile shared by 6 cells.
        Make(image, 300, 200, c.format);
        const POINT tile{1, 0};
        SPixelBuffer buffer;
        ASSERT_EQ(image.LockTileForWrite(&tile, &buffer), eErrNone);
        // Read after the lock on purpose: the write lock replaces the cell's tile, so a pointer
        // fetched earlier would still name the shared empty one.
        CQTileImage::CTileData* written = TileAt(image, 1, 0);
        EXPECT_NE(written, TileAt(image, 0, 0));
        EXPECT_EQ(written->m_nShareCount, 1);
        // The written cell gave up its reference, 6 - 1 = 5; the other cells go on sharing the
        // empty tile.
        EXPECT_EQ(ShareCount(image, 0, 0), 5);
        EXPECT_EQ(TileAt(image, 2, 1), TileAt(image, 0, 0));
        EXPECT_EQ(written->m_nLockCount, 1);
        EXPECT_EQ(qmm_test::OpenLocks(), locks + 1);
        // The block covers the whole tile, even for tiles cut by the image edge, and has no row
        // padding: 128 rows of 128 bytes make 16384 for ePixelGrey8.
        ASSERT_EQ(_QMM_GlobalSize(written->m_pBlock.Get()), size_t(128 * c.rowBytes));

        auto* block = static_cast<uint8_t*>(written->m_oLock.Address());
        // The top row is the last one in the block, so the record starts at row 127 and the
        // negative stride steps back towards the block's start.
        EXPECT_EQ(buffer.pTopRow, block + 127 * c.rowBytes);
        EXPECT_EQ(buffer.nStride, -c.rowBytes);
        EXPECT_EQ(buffer.nWidth, 128);
        EXPECT_EQ(buffer.nHeight, 128);
        // Must be checked before the test writes its own byte below; pixels nobody has written yet
        // have to read as zero.
        EXPECT_EQ(std::vector<uint8_t>(block, block + 128 * c.rowBytes), std::vector<uint8_t>(128 * c.rowBytes, 0));
        // Pixel (3, 5) of the record is row 5 from the top, i.e. block row 122.
        const int bytes = c.rowBytes / 128;
        buffer.pTopRow[5 * buffer.nStride + 3 * bytes] = 0xA5;
        EXPECT_EQ(block[122 * c.rowBytes + 3 * bytes], 0xA5);
        image.UnlockTile(&tile);
        EXPECT_EQ(written->m_nLockCount, 0);
        EXPECT_EQ(qmm_test::OpenLocks(), locks);

        // A second write finds the tile private: same block, written in place.
        ASSERT_EQ(image.LockTileForWrite(&tile, &buffer), eErrNone);
        EXPECT_EQ(TileAt(image, 1, 0), written);
        EXPECT_EQ(buffer.pTopRow[5 * buffer.nStride + 3 * bytes], 0xA5);
        image.UnlockTile(&tile);
    }
}

TEST_F(TileImage, LocksNestAndBalance) {
    const int64_t locks = qmm_test::OpenLocks();
    CQTileImage image;
    Make(image, 200, 200, ePixelRGBA32);
    // Gives the tiles blocks of their own first; otherwise the write lock below would have to swap
    // the shared empty tile for a new one, and the two records could not agree.
    WriteAll(image, 1);
    const POINT tile{1, 1};
    SPixelBuffer a, b;
    ASSERT_EQ(image.LockTile(&tile, &a), eErrNone);
    ASSERT_EQ(image.LockTileForWrite(&tile, &b), eErrNone);
    // A write lock on a private tile that is already locked must leave the block where it is, or
    // the rows handed to the first reader would go stale.
    EXPECT_EQ(a.pTopRow, b.pTopRow);
    EXPECT_EQ(TileAt(image, 1, 1)->m_nLockCount, 2);
    EXPECT_EQ(qmm_test::OpenLocks(), locks + 1);  // one block lock, counted twice
    // The block stays locked until the count falls from 1 to 0, so this first unlock, from 2 to 1,
    // leaves the memory manager's lock open.
    image.UnlockTile(&tile);
    EXPECT_EQ(qmm_test::OpenLocks(), locks + 1);
    image.UnlockTile(&tile);
    EXPECT_EQ(qmm_test::OpenLocks(), locks);
    image.UnlockTile(&tile);  // one unlock too many changes nothing
    EXPECT_EQ(TileAt(image, 1, 1)->m_nLockCount, 0);
    EXPECT_EQ(qmm_test::OpenLocks(), locks);
}

TEST_F(TileImage, StateAndTilePointErrors) {
    CQTileImage empty, image;
    Make(image, 300, 200, ePixelGrey8);
    SPixelBuffer buffer;
    // Filled with a non-zero pattern so that the comparison with a zero record proves LockTile
    // wrote it.
    std::memset(&buffer, 0x5A, sizeof buffer);
    // The grid has 3 columns and 2 rows, so column 3 and row 2 are the first ones past its end;
    // each point breaks just one limit.
    const POINT negative{-1, 0}, origin{0, 0}, beyond{3, 0}, below{0, 2};
    // A negative tile point reads as nothing, with an all-zero record.
    EXPECT_EQ(image.LockTile(&negative, &buffer), eErrNone);
    const SPixelBuffer zero{};
    EXPECT_EQ(std::memcmp(&buffer, &zero, sizeof buffer), 0);
    EXPECT_EQ(image.LockTileForWrite(&negative, &buffer), eErrAlreadyOpen);
    for (const POINT& p : {beyond, below}) {
        EXPECT_EQ(image.LockTile(&p, &buffer), eErrAlreadyOpen);
        EXPECT_EQ(image.LockTileForWrite(&p, &buffer), eErrAlreadyOpen);
        EXPECT_EQ(image.ResetTile(&p), eErrAlreadyOpen);
        // Returns nothing to check; the point is that unlocking outside the grid is harmless, so a
        // caller may unlock after a refused lock.
        image.UnlockTile(&p);
    }
    // An image without a grid.
    EXPECT_EQ(empty.LockTile(&origin, &buffer), eErrAlreadyOpen);
    EXPECT_EQ(empty.LockTileForWrite(&origin, &buffer), eErrAlreadyOpen);
    EXPECT_EQ(empty.ResetTile(&origin), eErrAlreadyOpen);
    // The size fits an ePixelGrey8 tile, 128 * 128 = 16384, but the handle is empty. With a grid
    // that gives eErrInvalidParameter, so the result shows that the missing grid is reported
    // first.
    EXPECT_EQ(empty.SetTileBlock(&origin, 16384, ePixelGrey8, QmmHandle()), eErrAlreadyOpen);
    const POINT at{0, 0};
    const SIZE none{0, 0};
    EXPECT_EQ(empty.CopyRect(&image, &at, &at, &none), eErrAlreadyOpen);
    POINT tile;
    RECT rect;
    EXPECT_FALSE(empty.PointToTile(&origin, &tile));
    EXPECT_FALSE(empty.GetTileRect(&origin, &rect));
    // Sizes the image limit refuses, and formats without pixels.
    const SIZE sizes[] = {{0, 10}, {10, 0}, {-5, 10}, {int32_t(kMaxImageSide + 1), 1}, {1 << 20, 1 << 20}};
    // The sides include zero, a negative and one past kMaxImageSide; the last case asks for 2^40
    // pixels, a product that overflows 32 bits.
    for (const SIZE& s : sizes) EXPECT_EQ(empty.Create(&s, ePixelGrey8, eQmmMethodZeroed), eErrInvalidParameter);
    const SIZE fine{10, 10};
    EXPECT_EQ(empty.Create(&fine, ePixelNone, eQmmMethodZeroed), eErrInvalidParameter);
    EXPECT_EQ(empty.Create(nullptr, ePixelGrey8, eQmmMethodZeroed), eErrInvalidParameter);
    // None of the refused calls may leave a grid behind.
    EXPECT_FALSE(empty.HasTiles());
}

TEST_F(TileImage, CopySharesTilesUntilOneSharerWrites) {
    CQTileImage first, copy;
    Make(first, 300, 200, ePixelRGBA32);
    WriteAll(first, 3);
    // A deep snapshot of the pixels; the tiles themselves are about to be shared and could not
    // serve as the expected value.
    const SPixels before = ReadAll(first);
    ASSERT_EQ(copy.CopyFrom(&first), eErrNone);
    EXPECT_EQ(copy.GetRect().right, 300);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(TileAt(copy, c, r), TileAt(first, c, r));
            // One reference from each image. Both grids are separate arrays, which is what lets a
            // single cell diverge later.
            EXPECT_EQ(ShareCount(first, c, r), 2);
        }
    EXPECT_TRUE(SamePixels(ReadAll(copy), before));

    const int64_t blocks = qmm_test::LiveBlocks();
    // The first function picks the tiles to write, the second gives each byte; here the whole of
    // tile (2, 0) in the copy becomes 0xEE.
    WriteTiles(
        copy, [](POINT t) { return t.x == 2 && t.y == 0; }, [](int, int, int) { return uint8_t(0xEE); });
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks + 1);  // only the written tile was copied
    EXPECT_NE(TileAt(copy, 2, 0), TileAt(first, 2, 0));
    // The write took the copy's reference off the old tile, so each image now owns its version
    // alone.
    EXPECT_EQ(ShareCount(first, 2, 0), 1);
    EXPECT_EQ(ShareCount(copy, 2, 0), 1);
    EXPECT_EQ(TileAt(copy, 1, 1), TileAt(first, 1, 1));  // untouched tiles stay shared
    EXPECT_EQ(ShareCount(first, 1, 1), 2);
    EXPECT_TRUE(SamePixels(ReadAll(first), before));

    SPixels expected = before;
    // Tile (2, 0) within the image: columns 256 to 299 and rows 0 to 127, four bytes a pixel.
    for (int y = 0; y < 128; ++y)
        for (int x = 256; x < 300; ++x) std::memset(expected.At(x, y), 0xEE, 4);
    EXPECT_TRUE(SamePixels(ReadAll(copy), expected));

    // Dropping the copy leaves the first image as sole owner of every tile.
    copy.Free();
    // A count left at 2 would make the next write copy a tile that nobody else uses.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(ShareCount(first, c, r), 1);
}

TEST_F(TileImage, ViewSeesAndMakesTheWritesOfItsImage) {
    CQTileImage image, view;
    Make(image, 300, 200, ePixelGrey8);
    // Only the upper row of tiles gets pixels; the view below lies wholly inside it.
    WriteTiles(
        image, [](POINT t) { return t.y == 0; }, [](int x, int y, int) { return Pattern(x, y, 0, 1); });
    const RECT rect{130, 0, 260, 100};  // tiles (1, 0) and (2, 0)
    ASSERT_EQ(view.ShareFrom(&rect, &image), eErrNone);
    EXPECT_EQ(view.GetWidth(), 130);
    // The view holds the image's own grid array, unlike a copy. A cell that a write through the
    // view replaces is therefore replaced for the image too.
    EXPECT_EQ(view.m_aGrid.Get(), image.m_aGrid.Get());
    // The view also counts a reference on the tiles it covers, and only on those: tile (0, 0) ends
    // at column 127, before the view starts at 130.
    EXPECT_EQ(ShareCount(image, 0, 0), 1);
    EXPECT_EQ(ShareCount(image, 1, 0), 2);
    EXPECT_EQ(ShareCount(image, 2, 0), 2);

    const SPixels seen = ReadAll(view);
    // View coordinates start at the rectangle's corner, so view pixel (0, 0) is image pixel (130,
    // 0).
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 130; ++x) ASSERT_EQ(seen.At(x, y)[0], Pattern(130 + x, y, 0, 1));

    WriteTiles(
        view, [](POINT) { return true; }, [](int x, int y, int) { return uint8_t(x + y); });
    const SPixels after = ReadAll(image);
    // Goes beyond the view to the ends of its tiles. Columns 128 and 129 and rows 100 to 127 share
    // tiles with written pixels but must keep the old pattern; inside, image pixel (132, 5) is
    // view pixel (2, 5) and holds 7.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 300; ++x) {
            const bool inView = x >= 130 && x < 260 && y < 100;
            ASSERT_EQ(after.At(x, y)[0], inView ? uint8_t(x - 130 + y) : Pattern(x, y, 0, 1)) << x << ", " << y;
        }
    view.Free();
    EXPECT_FALSE(view.HasTiles());
    EXPECT_EQ(view.GetWidth(), 0);
}

TEST_F(TileImage, ViewRectanglesStayInsideTheGrid) {
    CQTileImage image, view, empty;
    Make(image, 300, 200, ePixelGrey8);  // grid extent 384 x 256
    // One broken limit per case: negative edges, one past the grid's 384 x 256, reversed edges,
    // and a width that overflows if computed in 32 bits as right - left.
    const RECT refused[] = {{-1, 0, 10, 10},
                            {0, -1, 10, 10},
                            {0, 0, 385, 10},
                            {0, 0, 10, 257},
                            {20, 0, 10, 10},
                            {0, 20, 10, 10},
                            {INT32_MIN, 0, INT32_MAX, 1}};
    for (const RECT& r : refused) {
        SCOPED_TRACE(testing::Message() << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom);
        const RECT inside{0, 0, 10, 10};
        // Each round starts with a live view, so that the refused call has something to free.
        ASSERT_EQ(view.ShareFrom(&inside, &image), eErrNone);
        EXPECT_EQ(view.ShareFrom(&r, &image), eErrInvalidParameter);
        EXPECT_FALSE(view.HasTiles());  // the previous view was freed first
        // Back to the six cells of the image itself: the freed view has returned its reference.
        EXPECT_EQ(ShareCount(image, 0, 0), 6);
    }
    const RECT whole{0, 0, 384, 256};  // past the image, still inside the grid
    EXPECT_EQ(view.ShareFrom(&whole, &image), eErrNone);
    EXPECT_EQ(view.ShareFrom(&whole, nullptr), eErrInvalidParameter);
    EXPECT_EQ(view.ShareFrom(&whole, &empty), eErrInvalidParameter);
    EXPECT_EQ(view.ShareFrom(nullptr, &image), eErrInvalidParameter);
    EXPECT_EQ(view.CopyFrom(nullptr), eErrInvalidParameter);
    // An image without tiles is a valid source for a copy and empties the target, whereas
    // ShareFrom refuses it, having no grid to share.
    EXPECT_EQ(view.CopyFrom(&empty), eErrNone);
    EXPECT_FALSE(view.HasTiles());
}

TEST_F(TileImage, ViewStartingInsideATile) {
    CQTileImage image, view;
    Make(image, 300, 200, ePixelGrey8);
    WriteAll(image, 2);
    const RECT rect{5, 0, 200, 100};
    ASSERT_EQ(view.ShareFrom(&rect, &image), eErrNone);
    const POINT first{0, 0};
    SPixelBuffer buffer;
    ASSERT_EQ(view.LockTile(&first, &buffer), eErrNone);
    // The lock's address is valid only while the tile is locked, so it is read between LockTile
    // and UnlockTile.
    auto* block = static_cast<uint8_t*>(TileAt(image, 0, 0)->m_oLock.Address());
    // Row 127 of 128-byte rows is the top one, and the view's left edge adds 5 pixels of one byte
    // each.
    EXPECT_EQ(buffer.pTopRow, block + 127 * 128 + 5);
    // What remains of the first tile to the right of column 5: 128 - 5 = 123.
    EXPECT_EQ(buffer.nWidth, 123);
    EXPECT_EQ(buffer.pTopRow[0], Pattern(5, 0, 0, 2));
    view.UnlockTile(&first);

    // At 1 bit per pixel the view's first pixel does not start on a byte.
    CQTileImage bits, bitView;
    Make(bits, 300, 200, ePixelIndexed1);
    ASSERT_EQ(bitView.ShareFrom(&rect, &bits), eErrNone);
    // Five pixels are five bits into the row, and a row address cannot point inside a byte. The
    // refused locks count nothing, so no unlock follows them.
    EXPECT_EQ(bitView.LockTile(&first, &buffer), eErrInvalidParameter);
    EXPECT_EQ(bitView.LockTileForWrite(&first, &buffer), eErrInvalidParameter);
    // Eight pixels of one bit are one whole byte, which can be addressed.
    const RECT aligned{8, 0, 200, 100};
    ASSERT_EQ(bitView.ShareFrom(&aligned, &bits), eErrNone);
    ASSERT_EQ(bitView.LockTileForWrite(&first, &buffer), eErrNone);
    // A row takes 128 / 8 = 16 bytes, so the top row is at 127 * 16, plus one byte for the left
    // edge.
    EXPECT_EQ(buffer.pTopRow, static_cast<uint8_t*>(TileAt(bits, 0, 0)->m_oLock.Address()) + 127 * 16 + 1);
    bitView.UnlockTile(&first);
}

TEST_F(TileImage, CopyOfAViewTakesTheTilesUnderTheView) {
    CQTileImage image, view, copy;
    Make(image, 500, 400, ePixelGrey16);
    WriteAll(image, 4);
    // Columns 200 to 329 touch tile columns 1 and 2; rows 130 to 249 stay within tile row 1.
    const RECT rect{200, 130, 330, 250};
    ASSERT_EQ(view.ShareFrom(&rect, &image), eErrNone);
    ASSERT_EQ(copy.CopyFrom(&view), eErrNone);
    const RECT r = copy.GetRect();
    // A copy takes whole tiles and keeps the view's offset inside the first one: 200 - 128 = 72
    // and 130 - 128 = 2. Adding the size of 130 x 120 gives 202 and 122.
    EXPECT_EQ(std::vector<int>({r.left, r.top, r.right, r.bottom}), std::vector<int>({72, 2, 202, 122}));
    EXPECT_EQ(copy.m_nGridColumns, 2);
    EXPECT_EQ(copy.m_nGridRows, 1);
    // The copy's grid starts at the view's first tile, so its cell (0, 0) is the image's cell (1,
    // 1).
    EXPECT_EQ(TileAt(copy, 0, 0), TileAt(image, 1, 1));
    EXPECT_EQ(TileAt(copy, 1, 0), TileAt(image, 2, 1));
    const SPixels seen = ReadAll(copy);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 130; ++x)
            for (int b = 0; b < 2; ++b) ASSERT_EQ(seen.At(x, y)[b], Pattern(200 + x, 130 + y, b, 4));
}

TEST_F(TileImage, ShareAndCopyFromItself) {
    CQTileImage image;
    Make(image, 300, 200, ePixelGrey8);
    WriteAll(image, 5);
    const SPixels before = ReadAll(image);
    // Source and target are one object, so the tiles must survive the release of the target's old
    // contents.
    ASSERT_EQ(image.CopyFrom(&image), eErrNone);
    EXPECT_TRUE(SamePixels(ReadAll(image), before));
    // A higher count would mean that a reference was taken for the new grid and not returned for
    // the old one.
    EXPECT_EQ(ShareCount(image, 1, 1), 1);
    const RECT part{128, 0, 300, 200};
    // The image becomes a view on its own former grid, which must outlive the release: 300 - 128 =
    // 172 columns remain.
    ASSERT_EQ(image.ShareFrom(&part, &image), eErrNone);
    EXPECT_EQ(image.GetWidth(), 172);
    EXPECT_EQ(ReadAll(image).At(0, 0)[0], before.At(128, 0)[0]);
    // Its own view rectangle as the argument, which freeing clears.
    CQTileImage view;
    const RECT rect{10, 20, 100, 150};
    ASSERT_EQ(view.ShareFrom(&rect, &image), eErrNone);
    ASSERT_EQ(view.ShareFrom(&view.m_rcView, &image), eErrNone);
    // Right and bottom are edges in grid coordinates, not sizes; a rectangle read only after the
    // release would have come out cleared.
    EXPECT_EQ(view.GetRect().right, 100);
    EXPECT_EQ(view.GetRect().bottom, 150);
}

TEST_F(TileImage, SetTileBlockTakesOneWholeTileBlock) {
    CQTileImage image;
    Make(image, 300, 200, ePixelGrey16);
    // 128 rows of 128 two-byte pixels, 32768 bytes.
    const size_t tileBytes = 128 * 256;
    QmmHandle block = _QMM_AllocEX(tileBytes, false, eQmmMethodZeroed, QMM_HERE);
    {
        // Locked in a scope of its own, so that the lock is gone before the block is offered to
        // the image.
        CLockAccessorEx lock(block.Get(), 0, unsigned(tileBytes), QMM_HERE);
        auto* bytes = static_cast<uint8_t*>(lock.Address());
        for (size_t i = 0; i < tileBytes; ++i) bytes[i] = uint8_t(i * 31 + 7);
    }
    // One byte short of a tile, to test the size argument and the block's real size separately.
    QmmHandle small = _QMM_AllocEX(tileBytes - 1, true, eQmmMethodZeroed, QMM_HERE);
    const POINT tile{1, 1}, outside{3, 1};
    // The refusals come first because success uses up the empty cell. Each changes one thing: the
    // format, the handle, the stated size, the real size behind a correct stated size, and the
    // tile point.
    EXPECT_EQ(image.SetTileBlock(&tile, tileBytes, ePixelGrey8, block), eErrInvalidParameter);
    EXPECT_EQ(image.SetTileBlock(&tile, tileBytes, ePixelGrey16, QmmHandle()), eErrInvalidParameter);
    EXPECT_EQ(image.SetTileBlock(&tile, tileBytes - 1, ePixelGrey16, small), eErrInvalidParameter);
    EXPECT_EQ(image.SetTileBlock(&tile, tileBytes, ePixelGrey16, small), eErrInvalidParameter);
    EXPECT_EQ(image.SetTileBlock(&outside, tileBytes, ePixelGrey16, block), eErrAlreadyOpen);
    ASSERT_EQ(image.SetTileBlock(&tile, tileBytes, ePixelGrey16, block), eErrNone);
    // The image takes over the very block it was given; nothing is copied.
    EXPECT_EQ(TileAt(image, 1, 1)->m_pBlock.Get(), block.Get());
    // The cell receives a tile of its own, so the shared empty one drops from 6 references to 5.
    EXPECT_EQ(ShareCount(image, 1, 1), 1);
    EXPECT_EQ(ShareCount(image, 0, 0), 5);
    EXPECT_EQ(image.SetTileBlock(&tile, tileBytes, ePixelGrey16, block), eErrAlreadyOpen);  // occupied

    // The block's bytes are the tile's pixels, bottom-up.
    const SPixels pixels = ReadAll(image);
    // Only 72 of the tile's 128 rows lie inside the image, so the rest cannot be read back through
    // ReadAll.
    for (int y = 128; y < 200; ++y)
        for (int x = 128; x < 256; ++x) {
            // Byte offset of the pixel in the block. For (130, 129) the block row is 127 - 1 =
            // 126, which gives 126 * 256 + 2 * 2 = 32260.
            const size_t at = size_t(127 - (y - 128)) * 256 + size_t(x - 128) * 2;
            ASSERT_EQ(pixels.At(x, y)[0], uint8_t(at * 31 + 7));
            ASSERT_EQ(pixels.At(x, y)[1], uint8_t((at + 1) * 31 + 7));
        }
}

TEST_F(TileImage, ResetTileEmptiesOnlyThisImagesCell) {
    CQTileImage image, copy;
    Make(image, 300, 200, ePixelGrey8);
    WriteAll(image, 6);
    ASSERT_EQ(copy.CopyFrom(&image), eErrNone);
    const SPixels before = ReadAll(image);
    const POINT tile{0, 1};
    const int64_t blocks = qmm_test::LiveBlocks();
    // The tile has two owners here, so the copy only drops its reference and gets an empty tile in
    // that cell.
    ASSERT_EQ(copy.ResetTile(&tile), eErrNone);
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks);  // the block lives on in the first image
    EXPECT_EQ(TileAt(copy, 0, 1)->m_pBlock.Get(), nullptr);
    EXPECT_EQ(ShareCount(image, 0, 1), 1);
    EXPECT_TRUE(SamePixels(ReadAll(image), before));
    ASSERT_EQ(image.ResetTile(&tile), eErrNone);
    // This image was the last owner, so its reset does free the block.
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks - 1);
    SPixelBuffer buffer;
    // A reset tile reads like one never written: success without rows, and no memory is allocated
    // for it.
    ASSERT_EQ(image.LockTile(&tile, &buffer), eErrNone);
    EXPECT_EQ(buffer.pTopRow, nullptr);
}

TEST_F(TileImage, FailedAllocationLeavesTheTileAsItWas) {
    CQTileImage image, copy;
    Make(image, 300, 200, ePixelGrey8);
    // Leaves one tile with pixels and the rest empty, the two starting points from which a write
    // has to allocate.
    WriteTiles(
        image, [](POINT t) { return t.x == 0 && t.y == 0; }, [](int, int, int) { return uint8_t(9); });
    ASSERT_EQ(copy.CopyFrom(&image), eErrNone);
    for (const POINT tile : {POINT{0, 0}, POINT{1, 0}}) {  // a shared tile to copy, an empty one
        CQTileImage::CTileData* before = TileAt(copy, tile.x, tile.y);
        // Taken after CopyFrom, which has already added the copy's references.
        const int shares = before->m_nShareCount;
        qmm_test::FailAllocationAfter(1);
        SPixelBuffer buffer;
        std::memset(&buffer, 0x5A, sizeof buffer);
        // Both cases need a new block, and the refusal has to come back as an error code rather
        // than a half-made tile.
        EXPECT_EQ(copy.LockTileForWrite(&tile, &buffer), eErrOutOfMemory);
        qmm_test::Reset();
        // No rows to write into: a reader that ignores the code takes none.
        EXPECT_EQ(buffer.pTopRow, nullptr);
        EXPECT_EQ(buffer.nHeight, 0);
        // The cell may change only once the new tile is complete. A swap before the allocation
        // would lose the pixels or leave the share count wrong.
        EXPECT_EQ(TileAt(copy, tile.x, tile.y), before);
        EXPECT_EQ(before->m_nShareCount, shares);
        EXPECT_EQ(before->m_nLockCount, 0);
    }
    // The first image shared the tile whose copy failed, so it must still read its own value.
    EXPECT_EQ(ReadAll(image).At(5, 5)[0], 9);
}

TEST_F(TileImage, PaletteTravelsWithSharesAndCopies) {
    CQTileImage image, copy;
    Make(image, 100, 100, ePixelIndexed8);
    WriteAll(image, 7);
    const POINT tile{0, 0};
    SPixelBuffer buffer;
    ASSERT_EQ(image.LockTile(&tile, &buffer), eErrNone);
    EXPECT_EQ(buffer.pPalette, nullptr);
    EXPECT_EQ(buffer.nPaletteEntries, 0);  // no count without colours behind it
    image.UnlockTile(&tile);

    // Attached after the tiles exist: the palette belongs to the image and not to its tiles. The
    // empty parentheses zero the 256 colours.
    ASSERT_TRUE(image.m_aPalette.Attach(new RGBQUAD[256]()));
    ASSERT_EQ(copy.CopyFrom(&image), eErrNone);
    // The same address, so the colours are shared and not duplicated.
    EXPECT_EQ(copy.GetPalette(), image.GetPalette());
    ASSERT_EQ(copy.LockTile(&tile, &buffer), eErrNone);
    EXPECT_EQ(buffer.pPalette, image.GetPalette());
    EXPECT_EQ(buffer.nPaletteEntries, 256);
    copy.UnlockTile(&tile);
    // Create keeps the palette; Free drops it.
    const SIZE size{10, 10};
    ASSERT_EQ(image.Create(&size, ePixelIndexed8, eQmmMethodZeroed), eErrNone);
    EXPECT_NE(image.GetPalette(), nullptr);
    image.Free();
    EXPECT_EQ(image.GetPalette(), nullptr);
    // The copy holds a reference of its own, so the colours outlive the release by the first
    // image.
    EXPECT_NE(copy.GetPalette(), nullptr);
}

// ---------------------------------------------------------------------------
// CopyRect

class TileCopyRect : public TileImage {
protected:
    // The expected destination, pixel by pixel: a pixel is copied when it lies
    // inside the copy rectangle, inside both images, and its source tile has pixels.
    static SPixels Reference(const SPixels& dest, const SPixels& source, const std::set<std::pair<int, int>>& written,
                             int dx, int dy, int sx, int sy, int w, int h) {
        // Starts from the old destination, so pixels that are not copied keep their value.
        SPixels out = dest;
        // Zero by zero means as much as fits in both images. From source (129, 1) of 270 x 300 to
        // (127, 127) of 300 x 260 that is min(141, 173) = 141 by min(299, 133) = 133.
        if (w == 0 && h == 0) {
            w = std::min(source.nWidth - sx, dest.nWidth - dx);
            h = std::min(source.nHeight - sy, dest.nHeight - dy);
        }
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int tx = dx + i, ty = dy + j, fx = sx + i, fy = sy + j;
                // Skipping drops a pixel on both sides at once, so the pairing holds. With
                // destination (-20, -30) and source (40, 50) the first copied pixel goes from (60,
                // 80) to (0, 0).
                if (tx < 0 || ty < 0 || tx >= dest.nWidth || ty >= dest.nHeight) continue;
                if (fx < 0 || fy < 0 || fx >= source.nWidth || fy >= source.nHeight) continue;
                // Must follow the range checks: division truncates towards zero, so a source
                // column of -1 would otherwise count as tile 0.
                if (!written.count({fx / kTile, fy / kTile})) continue;
                std::memcpy(out.At(tx, ty), source.At(fx, fy), size_t(out.nBytes));
            }
        return out;
    }
};

TEST_F(TileCopyRect, MatchesTheReferenceAcrossTileEdges) {
    qmm_test::SetMoveOnLock(true);  // an address kept past its unlock reads moved-away bytes
    // In the first case the destination crosses column 128 after 28 pixels and the source after
    // 123, so each row falls into pieces of 28, 95 and 27. In the one past the source only 270 -
    // 200 = 70 by 300 - 250 = 50 pixels remain.
    const struct {
        int dx, dy, sx, sy, w, h;
    } cases[] = {
        {100, 120, 5, 30, 150, 100},   // both sides straddle tile edges, differently
        {0, 0, 0, 0, 0, 0},            // as much as fits
        {127, 127, 129, 1, 0, 0},      // as much as fits from inside tiles
        {128, 0, 0, 128, 128, 128},    // one whole tile onto one whole tile
        {1, 1, 1, 1, 1, 1},            // one pixel
        {250, 200, 10, 10, 100, 100},  // explicit size past the destination: clipped
        {-20, -30, 40, 50, 100, 100},  // starts before the destination: clipped
        {10, 10, 200, 250, 100, 100},  // past the source: clipped
        {3, 140, 120, 100, 297, 120},  // across the source's empty tile
    };
    // One, two, three and four bytes per pixel, so offsets within a row scale differently in each.
    const EPixelFormat formats[] = {ePixelGrey8, ePixelGrey16, ePixelRGB24, ePixelRGBA32};
    for (const EPixelFormat format : formats) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << format << " case " << c.dx << ", " << c.dy << " <- " << c.sx
                                            << ", " << c.sy << " size " << c.w << " x " << c.h);
            const int64_t locks = qmm_test::OpenLocks();
            CQTileImage dest, source;
            Make(dest, 300, 260, format);
            Make(source, 270, 300, format);
            WriteAll(dest, 11);
            // Filled by the tile selector below as it runs, so Reference may use it only after
            // WriteTiles has returned.
            std::set<std::pair<int, int>> written;
            WriteTiles(
                source,
                [&](POINT t) {
                    // An empty source tile leaves the destination alone. In the last case it
                    // covers source columns 128 to 255 and rows from 128, so destination columns
                    // 11 to 138 keep their old pixels from row 168 down.
                    if (t.x == 1 && t.y == 1) return false;  // stays without pixels
                    written.insert({t.x, t.y});
                    return true;
                },
                [](int x, int y, int b) { return Pattern(x, y, b, 12); });
            const SPixels expected =
                Reference(ReadAll(dest), ReadAll(source), written, c.dx, c.dy, c.sx, c.sy, c.w, c.h);
            // Catches a copy that writes into the source or changes tiles it only had to read.
            const SPixels sourceBefore = ReadAll(source);
            const POINT d{c.dx, c.dy}, s{c.sx, c.sy};
            const SIZE size{c.w, c.h};
            ASSERT_EQ(dest.CopyRect(&source, &d, &s, &size), eErrNone);
            EXPECT_TRUE(SamePixels(ReadAll(dest), expected));
            EXPECT_TRUE(SamePixels(ReadAll(source), sourceBefore));
            // Clipped and skipped pieces must return their locks too.
            EXPECT_EQ(qmm_test::OpenLocks(), locks);
        }
    }
}

TEST_F(TileCopyRect, RefusesWhatItCannotCopy) {
    CQTileImage dest, source, grey16, bits, bitSource, empty;
    Make(dest, 300, 260, ePixelGrey8);
    Make(source, 300, 260, ePixelGrey8);
    Make(grey16, 300, 260, ePixelGrey16);
    Make(bits, 300, 260, ePixelIndexed1);
    Make(bitSource, 300, 260, ePixelIndexed1);
    WriteAll(dest, 1);
    WriteAll(source, 2);
    WriteAll(grey16, 3);
    const SPixels before = ReadAll(dest);
    const POINT origin{0, 0}, far{300, 0}, negative{-300, 0};
    // A size of zero by zero asks for whatever fits, but a zero in only one direction is an error.
    // The source starting at -300 with width 300 ends at column -1, just before the image.
    const struct {
        const CQTileImage* source;
        POINT d, s;
        SIZE size;
    } cases[] = {
        {&grey16, origin, origin, {0, 0}},       // other pixel format
        {nullptr, origin, origin, {10, 10}},     // no source
        {&empty, origin, origin, {10, 10}},      // source without a grid
        {&source, origin, origin, {0, 10}},      // zero width
        {&source, origin, origin, {10, -1}},     // negative height
        {&source, far, origin, {10, 10}},        // wholly outside the destination
        {&source, origin, negative, {300, 10}},  // wholly before the source
        {&source, far, origin, {0, 0}},          // nothing fits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dest.CopyRect(c.source, &c.d, &c.s, &c.size), eErrInvalidParameter);
        // Compared after each refusal, so a call that copies some pixels and then fails is caught
        // as well.
        EXPECT_TRUE(SamePixels(ReadAll(dest), before));
    }
    // Whole bytes only: at 1 bit per pixel nothing would be copied.
    const SIZE some{10, 10};
    EXPECT_EQ(bits.CopyRect(&bitSource, &origin, &origin, &some), eErrInvalidParameter);
}

TEST_F(TileCopyRect, OverlappingCopyWithinOneImage) {
    qmm_test::SetMoveOnLock(true);  // an address kept past its unlock reads moved-away bytes
    for (const bool throughView : {false, true}) {
        SCOPED_TRACE(throughView ? "source is a view of the destination" : "source is the destination");
        CQTileImage image, view;
        Make(image, 300, 300, ePixelRGBA32);
        WriteAll(image, 8);
        const RECT whole{0, 0, 300, 300};
        // The view covers the same tiles under another object, so comparing the source pointer
        // with the destination would not reveal the overlap.
        ASSERT_EQ(view.ShareFrom(&whole, &image), eErrNone);
        const SPixels before = ReadAll(image);
        SPixels expected = before;
        // Built from the snapshot, because the areas overlap: pixel (40, 70) is a target and also
        // the source of (70, 120), which must receive its original value.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 250; ++x) std::memcpy(expected.At(40 + x, 70 + y), before.At(10 + x, 20 + y), 4);
        const POINT d{40, 70}, s{10, 20};
        const SIZE size{250, 200};
        ASSERT_EQ(image.CopyRect(throughView ? static_cast<IQTileImage*>(&view) : &image, &d, &s, &size), eErrNone);
        EXPECT_TRUE(SamePixels(ReadAll(image), expected));
    }
}

TEST_F(TileCopyRect, TargetOfACopyRectStillCopiesOnWrite) {
    // The copy writes through a temporary view, whose count the write does not
    // carry to the new tile; a later copy of the image must still be separate.
    CQTileImage image, source, copy;
    Make(image, 256, 256, ePixelGrey8);
    Make(source, 256, 256, ePixelGrey8);
    WriteAll(image, 9);
    WriteAll(source, 10);
    const POINT origin{0, 0};
    const SIZE all{0, 0};
    // The zero size covers the full 256 x 256, so all four tiles of the image are written.
    ASSERT_EQ(image.CopyRect(&source, &origin, &origin, &all), eErrNone);
    const SPixels before = ReadAll(image);
    ASSERT_EQ(copy.CopyFrom(&image), eErrNone);
    // Writes to every tile of the copy. If a tile's count were too low, the copy would take it for
    // private and write straight into the image's pixels.
    WriteTiles(
        copy, [](POINT) { return true; }, [](int, int, int) { return uint8_t(0); });
    EXPECT_TRUE(SamePixels(ReadAll(image), before));
    // Equal pixels alone could hide tiles that are still shared, so the cells are compared as
    // well.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) EXPECT_NE(TileAt(copy, c, r), TileAt(image, c, r));
}

TEST_F(TileCopyRect, ReportsItsThroughputToTheDebugger) {
    std::string lines;
    // The hook gets the string as its context pointer and appends, so a report sent in several
    // pieces still arrives as one text.
    SetDebugOutputHook([](const char* text, void* context) { *static_cast<std::string*>(context) += text; }, &lines);
    CQTileImage dest, source;
    Make(dest, 300, 200, ePixelRGB24);
    Make(source, 300, 200, ePixelRGB24);
    const POINT origin{0, 0};
    const SIZE size{250, 150};
    ASSERT_EQ(dest.CopyRect(&source, &origin, &origin, &size), eErrNone);
    // Unhooked before the ASSERT lines below, which can end the test and destroy the string the
    // hook writes to.
    SetDebugOutputHook(nullptr, nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), '\n');
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines.rfind("CQTileImage::CopyRect ", 0), 0u) << lines;
    long long pixels = 0;
    // Negative start values fail the final checks unless sscanf has really stored a number.
    double seconds = -1, rate = -1;
    ASSERT_EQ(std::sscanf(lines.c_str(), "CQTileImage::CopyRect %lld pixels %lf s %lf MB/s", &pixels, &seconds, &rate),
              3)
        << lines;
    // The pixels of the requested rectangle, 250 * 150, not those of the tiles it touches.
    EXPECT_EQ(pixels, 37500);
    // The prefix with its space is 22 characters long, so the number field starts there: four
    // spaces and five digits.
    EXPECT_EQ(lines.substr(22, 9), "    37500");  // right-aligned in nine places
    // Only bounds can be checked, as the time varies and so small a copy may measure as zero.
    EXPECT_GE(seconds, 0.0);
    EXPECT_GE(rate, 0.0);
}

}  // namespace
