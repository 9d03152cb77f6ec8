// Regions and clipping of the drawing interface: the algebra against pixel
// sets, hostile region data, the size limits, and the clip on every
// drawing call, saved and restored with the context.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/tests/GdiTestSupport.h"

namespace {

using gdi_test_support::CObjectCheck;

// Finish runs straight after each test body, so a test deletes the handles it made before it
// returns.
class GdiRegions : public ::testing::Test {
protected:
    void SetUp() override { m_oCheck.Start(); }
    void TearDown() override { m_oCheck.Finish(); }
    CObjectCheck m_oCheck;
};

// Calls GetRegionData twice: once without a buffer to learn the size, then to fill a block of
// exactly that size. A failed read returns an empty list, the same as an empty region, so callers
// that must tell the two apart check the handle or the return code first.
std::vector<RECT> RegionRects(HRGN region) {
    const DWORD size = GetRegionData(region, 0, nullptr);
    std::vector<uint8_t> block(size);
    if (size < sizeof(RGNDATAHEADER) || GetRegionData(region, size, reinterpret_cast<RGNDATA*>(block.data())) != size) {
        return {};
    }
    const RGNDATAHEADER* h = reinterpret_cast<const RGNDATAHEADER*>(block.data());
    std::vector<RECT> rects(h->nCount);
    // The rectangles start dwSize bytes in, not at a fixed offset. The count is tested first
    // because an empty vector may give a null data pointer, which memcpy must not receive even for
    // zero bytes.
    if (h->nCount) std::memcpy(rects.data(), block.data() + h->dwSize, h->nCount * sizeof(RECT));
    return rects;
}

// Rectangles as numbers that compare.
std::vector<std::tuple<LONG, LONG, LONG, LONG>> Boxes(const std::vector<RECT>& rects) {
    std::vector<std::tuple<LONG, LONG, LONG, LONG>> boxes;
    // RECT has no comparison operator, while tuples compare by value and let a whole list go into
    // one EXPECT_EQ.
    for (const RECT& r : rects) boxes.emplace_back(r.left, r.top, r.right, r.bottom);
    return boxes;
}

// What every region must be: bands sorted and apart, rectangles of a band
// sorted, apart and sharing its rows, touching bands never alike.
::testing::AssertionResult IsBanded(const std::vector<RECT>& rects) {
    std::vector<std::pair<LONG, LONG>> lastRow;
    LONG lastTop = 0, lastBottom = 0;
    // The outer loop has no step of its own: one pass takes one band, and the inner loop moves i
    // past it. The inner loop runs at least once, since the first rectangle has the band's own
    // top, so the scan always ends.
    for (size_t i = 0; i < rects.size();) {
        const LONG top = rects[i].top, bottom = rects[i].bottom;
        if (top >= bottom) return ::testing::AssertionFailure() << "empty band at " << i;
        // Bands may touch, so top equal to lastBottom passes here. Whether two touching bands
        // should have been one is decided further down.
        if (i > 0 && top < lastBottom) return ::testing::AssertionFailure() << "bands overlap at " << i;
        std::vector<std::pair<LONG, LONG>> row;
        for (; i < rects.size() && rects[i].top == top; ++i) {
            const RECT& r = rects[i];
            if (r.bottom != bottom || r.left >= r.right) return ::testing::AssertionFailure() << "bad rectangle " << i;
            // Equality fails too: spans 0 to 5 and 5 to 9 in one band cover adjoining columns and
            // must be stored as a single span 0 to 9.
            if (!row.empty() && r.left <= row.back().second) return ::testing::AssertionFailure() << "rectangles touch at " << i;
            row.emplace_back(r.left, r.right);
        }
        // Rows 0 to 4 and 4 to 8 with the same spans must be one band 0 to 8. With a gap, such as
        // 0 to 4 and 5 to 8, they rightly stay two. The first band has no predecessor, hence the
        // test for an empty lastRow.
        if (!lastRow.empty() && top == lastBottom && row == lastRow) {
            return ::testing::AssertionFailure() << "alike bands not joined at row " << top;
        }
        lastRow = row, lastTop = top, lastBottom = bottom;
    }
    (void)lastTop;
    return ::testing::AssertionSuccess();
}

// Every pixel the region's rectangles cover.
std::set<std::pair<int, int>> Pixels(HRGN region) {
    // Right and bottom edges are exclusive. The cost grows with the area covered, so this suits
    // small regions and not the huge ones of the limit tests.
    std::set<std::pair<int, int>> pixels;
    for (const RECT& r : RegionRects(region)) {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) pixels.emplace(x, y);
        }
    }
    return pixels;
}

// Builds two random regions next to two plain pixel sets, combines both pairs with the same mode,
// and compares the results. The sets serve as a slow but obvious model, so a mismatch points at
// the region algebra.
TEST_F(GdiRegions, CombinationsAgreeWithPixelSets) {
    // The seed is constant and mt19937 gives the same sequence everywhere, so a failing round
    // number can be run again and meets the same shapes.
    std::mt19937 random(64);
    // Gives -5 to 34, so regions also reach into negative coordinates. The scan of expected pixels
    // below covers the same range; widening one means widening the other.
    auto coordinate = [&random] { return int(random() % 40) - 5; };
    for (int round = 0; round < 150; ++round) {
        HRGN regions[2];
        std::set<std::pair<int, int>> sets[2];
        for (int k = 0; k < 2; ++k) {
            regions[k] = CreateRectRgn(0, 0, 0, 0);
            // Counts down to and including zero, so each region is the union of one to six
            // rectangles.
            for (int n = int(random() % 6); n >= 0; --n) {
                const int l = coordinate(), t = coordinate(), r = coordinate(), b = coordinate();
                HRGN rect = CreateRectRgn(l, t, r, b);
                ASSERT_NE(CombineRgn(regions[k], regions[k], rect, RGN_OR), ERROR);
                DeleteObject(rect);
                // The random corners come in either order, and CreateRectRgn is expected to sort
                // them, so the model sorts them too. Equal edges add no pixel on either side.
                for (int y = std::min(t, b); y < std::max(t, b); ++y) {
                    for (int x = std::min(l, r); x < std::max(l, r); ++x) sets[k].emplace(x, y);
                }
            }
        }
        // The five modes have consecutive values from RGN_AND to RGN_COPY, so adding 0 to 4
        // reaches each of them.
        const int mode = RGN_AND + int(random() % 5);
        HRGN result = CreateRectRgn(0, 0, 0, 0);
        const int complexity = CombineRgn(result, regions[0], regions[1], mode);
        std::set<std::pair<int, int>> expected;
        for (int y = -5; y < 35; ++y) {
            for (int x = -5; x < 35; ++x) {
                const bool a = sets[0].count({x, y}) > 0, b = sets[1].count({x, y}) > 0;
                // The last branch is RGN_COPY, which takes the first source and ignores the
                // second.
                const bool in = mode == RGN_AND ? a && b : mode == RGN_OR ? a || b : mode == RGN_XOR ? a != b
                                : mode == RGN_DIFF ? a && !b : a;
                if (in) expected.emplace(x, y);
            }
        }
        SCOPED_TRACE("round " + std::to_string(round) + " mode " + std::to_string(mode));
        const std::vector<RECT> rects = RegionRects(result);
        EXPECT_TRUE(IsBanded(rects));
        EXPECT_EQ(Pixels(result), expected);
        // The returned complexity must follow from the stored rectangles: none is NULLREGION, one
        // is SIMPLEREGION, more is COMPLEXREGION. A result that forms one rectangle but is kept in
        // pieces therefore fails.
        EXPECT_EQ(complexity, rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION);
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {10, 10}, {-5, 20}, {29, 3}}) {
            EXPECT_EQ(PtInRegion(result, x, y) != 0, expected.count({x, y}) > 0);
        }
        RECT box{}, tight{0, 0, 0, 0};
        GetRgnBox(result, &box);
        // Starts inside out so that the first pixel sets all four edges. An empty result skips
        // this and keeps 0, 0, 0, 0, which is the box expected of an empty region.
        if (!expected.empty()) tight = RECT{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (const auto& [x, y] : expected) {
            // The added one turns the last covered pixel into an exclusive edge: pixels 3 to 7
            // give left 3 and right 8.
            tight = RECT{std::min<LONG>(tight.left, x), std::min<LONG>(tight.top, y), std::max<LONG>(tight.right, x + 1),
                         std::max<LONG>(tight.bottom, y + 1)};
        }
        EXPECT_TRUE(box.left == tight.left && box.top == tight.top && box.right == tight.right && box.bottom == tight.bottom);
        for (HRGN r : {regions[0], regions[1], result}) DeleteObject(r);
    }
}

// Packs a header and the rectangles exactly as given, without sorting or checking them, so tests
// can hand over overlapping, inverted or repeated ones. The bounding box in the header stays zero.
std::vector<uint8_t> RegionBlock(const std::vector<RECT>& rects) {
    std::vector<uint8_t> block(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    RGNDATAHEADER h{};
    h.dwSize = sizeof h;
    h.iType = RDH_RECTANGLES;
    h.nCount = DWORD(rects.size());
    h.nRgnSize = DWORD(rects.size() * sizeof(RECT));
    std::memcpy(block.data(), &h, sizeof h);
    if (!rects.empty()) std::memcpy(block.data() + sizeof h, rects.data(), rects.size() * sizeof(RECT));
    return block;
}

// Takes one valid block, shows that it survives a round trip, then damages one header field or the
// length at a time and expects each variant to be refused.
TEST_F(GdiRegions, RegionDataIsReadWithinWhatTheCallerGives) {
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15);
    // Two overlapping squares make three bands: rows 0 to 5, 5 to 10 and 10 to 15. That is three
    // rectangles of 16 bytes after a 32-byte header, so the block has 80 bytes.
    CombineRgn(a, a, b, RGN_OR);
    const DWORD size = GetRegionData(a, 0, nullptr);
    std::vector<uint8_t> block(size);
    // One byte too few must yield zero, not a partial copy.
    ASSERT_EQ(GetRegionData(a, size - 1, reinterpret_cast<RGNDATA*>(block.data())), 0u);
    ASSERT_EQ(GetRegionData(a, size, reinterpret_cast<RGNDATA*>(block.data())), size);
    // Read back, the data makes the same region.
    HRGN again = ExtCreateRegion(nullptr, size, reinterpret_cast<RGNDATA*>(block.data()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Boxes(RegionRects(again)), Boxes(RegionRects(a)));
    DeleteObject(again);

    struct SCase {
        const char* pszName;
        std::function<void(RGNDATAHEADER&)> change;
        DWORD nCount;  // bytes handed over (0: the block's size)
    };
    // The values are chosen against the 80-byte block. Four rectangles would need 96 bytes. The
    // count 0x10000001 times 16 wraps to 16 in 32 bits, so a check that multiplies before
    // comparing would accept it. A length of 31 stops one byte short of the header.
    const SCase cases[] = {
        {"shorter than a header", [](RGNDATAHEADER&) {}, 31},
        {"shorter than its rectangles", [](RGNDATAHEADER&) {}, size - 1},
        {"header size too small", [](RGNDATAHEADER& h) { h.dwSize = 16; }, 0},
        {"header size beyond the data", [size](RGNDATAHEADER& h) { h.dwSize = size + 4; }, 0},
        {"another type", [](RGNDATAHEADER& h) { h.iType = 2; }, 0},
        {"more rectangles than bytes", [](RGNDATAHEADER& h) { h.nCount = 4; }, 0},
        {"a count that wraps", [](RGNDATAHEADER& h) { h.nCount = 0x10000001u; }, 0},
        {"the largest count", [](RGNDATAHEADER& h) { h.nCount = 0xFFFFFFFFu; }, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A fresh copy for each case keeps one damaged field from hiding the effect of the next.
        std::vector<uint8_t> bad = block;
        c.change(*reinterpret_cast<RGNDATAHEADER*>(bad.data()));
        EXPECT_EQ(ExtCreateRegion(nullptr, c.nCount ? c.nCount : DWORD(bad.size()), reinterpret_cast<RGNDATA*>(bad.data())), nullptr);
    }
    EXPECT_EQ(ExtCreateRegion(nullptr, 0, nullptr), nullptr);
    // A header larger than the one the interface writes is passed over.
    std::vector<uint8_t> longer(sizeof(RGNDATAHEADER) + 8 + sizeof(RECT));
    RGNDATAHEADER h{};
    // The header claims 40 bytes instead of 32, so the rectangle is written at offset 40. The
    // fields nRgnSize and rcBound stay zero, and the data is still expected to be accepted.
    h.dwSize = sizeof h + 8;
    h.iType = RDH_RECTANGLES;
    h.nCount = 1;
    const RECT r{1, 2, 3, 4};
    std::memcpy(longer.data(), &h, sizeof h);
    std::memcpy(longer.data() + h.dwSize, &r, sizeof r);
    HRGN fromLonger = ExtCreateRegion(nullptr, DWORD(longer.size()), reinterpret_cast<RGNDATA*>(longer.data()));
    ASSERT_NE(fromLonger, nullptr);
    EXPECT_EQ(RegionRects(fromLonger).size(), 1u);
    DeleteObject(fromLonger);
    // Rectangles in any order, overlapping, or the wrong way round (left out) make their union.
    std::vector<uint8_t> loose = RegionBlock({{5, 5, 15, 15}, {0, 0, 10, 10}, {12, 0, 8, 4}, {3, 3, 4, 4}});
    HRGN fromLoose = ExtCreateRegion(nullptr, DWORD(loose.size()), reinterpret_cast<RGNDATA*>(loose.data()));
    ASSERT_NE(fromLoose, nullptr);
    // The inverted rectangle has left 12 and right 8. Were it turned round instead of left out, it
    // would add columns 10 to 12 in rows 0 to 4 and this comparison would fail. The small one lies
    // wholly inside the second square and adds nothing.
    EXPECT_EQ(Boxes(RegionRects(fromLoose)), Boxes(RegionRects(a)));
    DeleteObject(fromLoose);
    DeleteObject(a);
    DeleteObject(b);
}

TEST_F(GdiRegions, LimitsHoldAgainstHugeOrHostileShapes) {
    // Under a lowered limit: what would pass it is refused, and a target is left as it was.
    gdi_test::SetRegionRectLimit(10000);
    std::vector<RECT> down, across;
    // One-pixel stripes at even columns, and below at even rows, form a grid whose combinations
    // need far more rectangles than its parts.
    for (LONG i = 0; i < 200; ++i) down.push_back(RECT{2 * i, 0, 2 * i + 1, 400});
    for (LONG i = 0; i < 100; ++i) across.push_back(RECT{0, 2 * i, 400, 2 * i + 1});
    std::vector<uint8_t> downBlock = RegionBlock(down), acrossBlock = RegionBlock(across);
    HRGN a = ExtCreateRegion(nullptr, DWORD(downBlock.size()), reinterpret_cast<RGNDATA*>(downBlock.data()));
    HRGN b = ExtCreateRegion(nullptr, DWORD(acrossBlock.size()), reinterpret_cast<RGNDATA*>(acrossBlock.data()));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    HRGN d = CreateRectRgn(1, 2, 3, 4);
    // The exclusive or has 200 bands, one for each striped row and one for each gap or tail after
    // it, with 200 rectangles in each. These 40000 exceed the limit of 10000, though the sources
    // hold only 200 and 100.
    EXPECT_EQ(CombineRgn(d, a, b, RGN_XOR), ERROR);
    // The target still holds its single rectangle from before the refused call.
    EXPECT_EQ(RegionRects(d).size(), 1u);
    // Cutting the rows down to the first 20 leaves ten stripes, so the intersection has 200 times
    // 10 rectangles and fits the limit.
    HRGN few = CreateRectRgn(0, 0, 400, 20);
    CombineRgn(b, b, few, RGN_AND);
    EXPECT_EQ(CombineRgn(d, a, b, RGN_AND), COMPLEXREGION);
    EXPECT_EQ(RegionRects(d).size(), 200u * 10u);
    // The union of these is a single pixel, yet the call must fail: the limit applies to the count
    // handed in, not only to the result.
    std::vector<RECT> many(10001, RECT{0, 0, 1, 1});
    std::vector<uint8_t> manyBlock = RegionBlock(many);
    EXPECT_EQ(ExtCreateRegion(nullptr, DWORD(manyBlock.size()), reinterpret_cast<RGNDATA*>(manyBlock.data())), nullptr);
    // An edge that moves a column every row over two hundred million rows, and an ellipse of 2^32 rows.
    const POINT steep[3] = {{0, -100000000}, {200000000, 100000000}, {0, 100000000}};
    EXPECT_EQ(CreatePolygonRgn(steep, 3, WINDING), nullptr);
    EXPECT_EQ(CreateEllipticRgn(-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647), nullptr);
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(few);
    // Zero cannot mean a limit of no rectangles, since the calls below still expect regions back.
    gdi_test::SetRegionRectLimit(0);

    // Polygons and ellipses out to the edge of 32 bits come back at once, held within reach.
    const POINT square[4] = {{-2147483647 - 1, -2147483647 - 1}, {2147483647, -2147483647 - 1}, {2147483647, 2147483647},
                             {-2147483647 - 1, 2147483647}};
    HRGN huge = CreatePolygonRgn(square, 4, ALTERNATE);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(RegionRects(huge).size(), 1u);
    EXPECT_TRUE(PtInRegion(huge, 0, 0));
    // A point one column inside the left edge and 67108864 rows down must still lie within the
    // shape.
    EXPECT_TRUE(PtInRegion(huge, -2147483647, 1 << 26));
    DeleteObject(huge);
    // A slanted edge over two hundred million rows crosses ten columns: as many bands, found a band at a time.
    const POINT sliver[3] = {{0, -100000000}, {10, 100000000}, {0, 100000000}};
    HRGN thin = CreatePolygonRgn(sliver, 3, WINDING);
    ASSERT_NE(thin, nullptr);
    EXPECT_LE(RegionRects(thin).size(), 11u);
    // The slanted edge stands at column 0 on the first row, 5 in the middle and 10 at the end. So
    // column 9 belongs to the region only near the bottom, while column 4 is already inside at row
    // 0.
    EXPECT_TRUE(PtInRegion(thin, 9, 99999999));
    EXPECT_FALSE(PtInRegion(thin, 9, 0));
    EXPECT_TRUE(PtInRegion(thin, 4, 0));
    DeleteObject(thin);
    // A negative count is refused, as is a fill mode of 3, since ALTERNATE is 1 and WINDING is 2.
    EXPECT_EQ(CreatePolygonRgn(square, -1, WINDING), nullptr);
    EXPECT_EQ(CreatePolygonRgn(square, 4, 3), nullptr);
    // A tall thin ellipse has few bands, found without visiting every row.
    HRGN tall = CreateEllipticRgn(0, -1000000000, 12, 1000000000);
    ASSERT_NE(tall, nullptr);
    // At 12 columns wide, the outline can step outwards only about six times in the upper half and
    // back as often in the lower, so the bands stay few despite two thousand million rows.
    EXPECT_LT(RegionRects(tall).size(), 20u);
    EXPECT_TRUE(IsBanded(RegionRects(tall)));
    DeleteObject(tall);

    // Moved beyond 32 bits, coordinates stop at the edge instead of turning round.
    EXPECT_EQ(OffsetRgn(d, 2147483647 - 300, -2147483647), COMPLEXREGION);
    RECT box{};
    GetRgnBox(d, &box);
    EXPECT_LE(box.left, box.right);
    EXPECT_LE(box.top, box.bottom);
    EXPECT_GT(box.right, 2147483647 - 10);
    EXPECT_TRUE(IsBanded(RegionRects(d)));
    // Both edges of each rectangle stop at the same largest column, which leaves zero width and so
    // an empty region.
    EXPECT_EQ(OffsetRgn(d, 2147483647, 0), NULLREGION) << "everything pushed onto the last column";
    DeleteObject(d);
}

TEST_F(GdiRegions, RegionCallsRefuseWhatIsNotARegion) {
    HDC dc = CreateCompatibleDC(nullptr);
    HRGN r = CreateRectRgn(0, 0, 4, 4);
    HBRUSH brush = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // A live handle of the wrong kind, not a null or stale one, so the calls must check the type
    // of the object as well as its existence.
    HRGN notRegion = reinterpret_cast<HRGN>(brush);
    RECT box;
    EXPECT_EQ(CombineRgn(r, notRegion, r, RGN_OR), ERROR);
    EXPECT_EQ(CombineRgn(notRegion, r, r, RGN_OR), ERROR);
    // Zero lies below RGN_AND, the first valid mode.
    EXPECT_EQ(CombineRgn(r, r, r, 0), ERROR);
    EXPECT_EQ(OffsetRgn(notRegion, 1, 1), ERROR);
    EXPECT_EQ(GetRgnBox(notRegion, &box), ERROR);
    EXPECT_EQ(GetRgnBox(r, nullptr), ERROR);
    EXPECT_FALSE(PtInRegion(notRegion, 1, 1));
    EXPECT_FALSE(FillRgn(dc, notRegion, brush));
    EXPECT_FALSE(FillRgn(dc, r, reinterpret_cast<HBRUSH>(r)));
    EXPECT_FALSE(PaintRgn(reinterpret_cast<HDC>(r), r));
    // A frame needs both a width and a height above zero; the next call tries a negative height.
    EXPECT_FALSE(FrameRgn(dc, r, brush, 0, 1));
    EXPECT_FALSE(FrameRgn(dc, r, brush, 1, -1));
    EXPECT_EQ(SelectClipRgn(dc, notRegion), ERROR);
    // Failure is -1 here because zero already means that the context has no clip region.
    EXPECT_EQ(GetClipRgn(dc, notRegion), -1);
    EXPECT_EQ(CreateRectRgnIndirect(nullptr), nullptr);
    EXPECT_EQ(GetObjectType(r), OBJ_REGION);
    EXPECT_TRUE(DeleteObject(r));
    EXPECT_EQ(GetObjectType(r), 0u);
    DeleteDC(dc);
}

// --- Clipping ---------------------------------------------------------------------------

// A white 32-bit DIB section in a memory context, its pixels at hand.
struct SSurface {
    HDC hDC = nullptr;
    HBITMAP hBitmap = nullptr;
    HGDIOBJ hOld = nullptr;
    uint32_t* pBits = nullptr;
    int nWidth, nHeight;
    // Works for 32 and 8 bits per pixel in the tests. The local struct puts 256 colours right
    // behind the header, as BITMAPINFO with a full table would, because BITMAPINFO itself declares
    // only one entry.
    SSurface(int width, int height, int bits = 32) : nWidth(width), nHeight(height) {
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD colours[256];
        } bi{};
        bi.h.biSize = sizeof bi.h;
        bi.h.biWidth = width;
        // A negative height makes the rows run from the top down, so row 0 is at the start of
        // pBits and no caller has to flip y.
        bi.h.biHeight = -height;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = WORD(bits);
        // The blue value differs for each index, so no two entries are alike. Entry 0 is then
        // replaced by white, which the ramp lacks: entry 255, for example, is blue 255, green 0,
        // red 249.
        for (int i = 0; i < 256; ++i) bi.colours[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 7), 0};
        bi.colours[0] = RGBQUAD{255, 255, 255, 0};
        void* p = nullptr;
        hDC = CreateCompatibleDC(nullptr);
        hBitmap = CreateDIBSection(hDC, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &p, nullptr, 0);
        pBits = static_cast<uint32_t*>(p);
        hOld = SelectObject(hDC, hBitmap);
        PatBlt(hDC, 0, 0, width, height, WHITENESS);
    }
    // The order matters: the bitmap is deselected before it is deleted, and the context goes last.
    // The pixel memory belongs to the bitmap, so pBits is dead after this.
    ~SSurface() {
        SelectObject(hDC, hOld);
        DeleteObject(hBitmap);
        DeleteDC(hDC);
    }
    // Only for 32-bit surfaces, where rows have no padding and one element is one pixel. The mask
    // drops the fourth byte, which holds no colour.
    uint32_t At(int x, int y) const { return pBits[size_t(y) * size_t(nWidth) + size_t(x)] & 0xFFFFFF; }
};

// A checkerboard of 6-pixel cells: a clip of many rectangles.
HRGN Checkerboard(int width, int height) {
    std::vector<RECT> cells;
    for (LONG y = 0; y < height; y += 6) {
        // Odd rows of cells start 6 pixels in: rows 0 to 5 begin at column 0, rows 6 to 11 at
        // column 6. Cells thus meet only at corners and cannot be joined. Cells at the right or
        // bottom edge may reach past the given size. The caller deletes the region.
        for (LONG x = (y / 6) % 2 * 6; x < width; x += 12) cells.push_back(RECT{x, y, x + 6, y + 6});
    }
    std::vector<uint8_t> block = RegionBlock(cells);
    return ExtCreateRegion(nullptr, DWORD(block.size()), reinterpret_cast<RGNDATA*>(block.data()));
}

// Must agree with the cells built by Checkerboard: pixel 0, 6 gives 0 + 1 and lies outside, pixel
// 6, 6 gives 2 and lies inside. Coordinates must not be negative, as the division rounds towards
// zero.
bool InChecker(int x, int y) { return (x / 6 + y / 6) % 2 == 0; }

// Runs each call on a fresh surface under a checkerboard clip and compares the pixels before and
// after. Pixels outside the clip must be unchanged, and at least one inside must differ. A new
// drawing call is covered by adding a row to the table.
TEST_F(GdiRegions, EveryDrawingCallStaysWithinTheClip) {
    // Static storage lets the lambdas below use the points without capturing them.
    static const POINT star[5] = {{30, 2}, {50, 44}, {4, 16}, {56, 16}, {10, 44}};
    struct SCall {
        const char* pszName;
        std::function<void(HDC)> draw;
    };
    // Pixels of a 24-bit DIB and a source context for the blits.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 8 * 8 * 3);
    BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    *h = BITMAPINFOHEADER{};
    h->biSize = sizeof *h;
    h->biWidth = 8;
    h->biHeight = 8;
    h->biPlanes = 1;
    h->biBitCount = 24;
    // Eight pixels of three bytes make 24 bytes, already a multiple of four, so the rows need no
    // padding.
    std::memset(dib.data() + sizeof *h, 0x40, 8 * 8 * 3);
    SSurface source(16, 16);
    const RECT whole{0, 0, 16, 16};
    FillRect(source.hDC, &whole, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    const SCall calls[] = {
        {"FillRect", [](HDC dc) { const RECT r{-5, -5, 70, 60}; FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))); }},
        {"PatBlt", [](HDC dc) { PatBlt(dc, 0, 0, 64, 48, DSTINVERT); }},
        {"Polygon", [](HDC dc) { Polygon(dc, star, 5); }},
        {"lines", [](HDC dc) { for (int y = 0; y < 48; y += 3) { MoveToEx(dc, 0, y, nullptr); LineTo(dc, 64, 47 - y); } }},
        {"wide pen", [](HDC dc) {
             HGDIOBJ old = SelectObject(dc, CreatePen(PS_SOLID, 9, RGB(0, 0, 0)));
             Ellipse(dc, 2, 2, 60, 46);
             // Selecting the old pen back returns the wide one, which is then deleted while no
             // context holds it.
             DeleteObject(SelectObject(dc, old));
         }},
        {"BitBlt", [&source](HDC dc) { BitBlt(dc, 0, 0, 64, 48, source.hDC, 0, 0, SRCCOPY); }},
        {"StretchBlt", [&source](HDC dc) { StretchBlt(dc, 0, 0, 64, 48, source.hDC, 0, 0, 16, 16, NOTSRCCOPY); }},
        {"StretchDIBits", [&dib](HDC dc) {
             StretchDIBits(dc, 0, 0, 64, 48, 0, 0, 8, 8, dib.data() + sizeof(BITMAPINFOHEADER),
                           reinterpret_cast<BITMAPINFO*>(dib.data()), DIB_RGB_COLORS, SRCCOPY);
         }},
        {"SetDIBitsToDevice", [&dib](HDC dc) {
             // Tiles of 8 by 8 cover the whole surface, because this call does not stretch.
             for (int y = 0; y < 48; y += 8) {
                 for (int x = 0; x < 64; x += 8) {
                     SetDIBitsToDevice(dc, x, y, 8, 8, 0, 0, 0, 8, dib.data() + sizeof(BITMAPINFOHEADER),
                                       reinterpret_cast<BITMAPINFO*>(dib.data()), DIB_RGB_COLORS);
                 }
             }
         }},
        {"SetPixel", [](HDC dc) { for (int i = 0; i < 48; ++i) SetPixel(dc, i, i, RGB(0, 0, 0)), SetPixelV(dc, 63 - i, i, 0); }},
        {"FillRgn", [](HDC dc) {
             HRGN r = CreateEllipticRgn(0, 0, 64, 48);
             FillRgn(dc, r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
             OffsetRgn(r, 5, 5);
             InvertRgn(dc, r);
             DeleteObject(r);
         }},
        {"StrokeAndFillPath", [](HDC dc) {
             // Between BeginPath and EndPath the polygon is recorded, not drawn; the pixels change
             // only in StrokeAndFillPath.
             BeginPath(dc);
             Polygon(dc, star, 5);
             EndPath(dc);
             StrokeAndFillPath(dc);
         }},
    };
    for (const int bits : {32, 8}) {
        for (const SCall& call : calls) {
            SCOPED_TRACE(std::string(call.pszName) + " at " + std::to_string(bits) + " bits");
            SSurface s(64, 48, bits);
            // The brush and pen paint something other than the white background.
            HGDIOBJ oldBrush = SelectObject(s.hDC, CreateSolidBrush(RGB(0, 0, 0)));
            HRGN clip = Checkerboard(64, 48);
            ASSERT_EQ(SelectClipRgn(s.hDC, clip), COMPLEXREGION);
            DeleteObject(clip);  // the context keeps its own copy
            // At 64 pixels wide, rows have no padding at either depth, so 12288 bytes at 32 bits
            // or 3072 at 8 bits cover the picture, and the offsets below can be computed without a
            // stride.
            std::vector<uint8_t> before(size_t(64 * 48 * bits / 8));
            std::memcpy(before.data(), s.pBits, before.size());
            call.draw(s.hDC);
            int inside = 0;
            for (int y = 0; y < 48; ++y) {
                for (int x = 0; x < 64; ++x) {
                    const size_t bytes = size_t(bits / 8), at = (size_t(y) * 64 + size_t(x)) * bytes;
                    const bool changed = std::memcmp(before.data() + at, reinterpret_cast<uint8_t*>(s.pBits) + at, bytes) != 0;
                    if (!InChecker(x, y)) {
                        // A fatal check, so a call that ignores the clip reports its first stray
                        // pixel and not thousands of them.
                        ASSERT_FALSE(changed) << "pixel " << x << ", " << y << " outside the clip";
                    } else {
                        inside += changed;
                    }
                }
            }
            // Without this, a call that draws nothing at all would pass.
            EXPECT_GT(inside, 0) << "nothing drawn inside the clip";
            DeleteObject(SelectObject(s.hDC, oldBrush));
        }
    }
}

// The visible area is the clip region cut by the meta region. The test moves a clip into the meta
// region, changes both across two saves, and checks that restoring brings both back.
TEST_F(GdiRegions, ClipAndMetaRegionsFollowTheSaveStack) {
    SSurface s(40, 30);
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(IntersectClipRect(s.hDC, 5, 5, 35, 25), SIMPLEREGION);
    EXPECT_EQ(SetMetaRgn(s.hDC), SIMPLEREGION);
    // SetMetaRgn folds the clip into the meta region and leaves the context without a clip of its
    // own, hence zero.
    EXPECT_EQ(GetClipRgn(s.hDC, r), 0);
    const int level = SaveDC(s.hDC);
    ExcludeClipRect(s.hDC, 10, 10, 20, 20);
    SaveDC(s.hDC);
    EXPECT_EQ(SetMetaRgn(s.hDC), COMPLEXREGION);
    // Removes only the clip region. The hole has already moved into the meta region, which a null
    // selection cannot widen.
    SelectClipRgn(s.hDC, nullptr);
    RECT box;
    EXPECT_EQ(GetClipBox(s.hDC, &box), COMPLEXREGION) << "the meta region keeps the hole";
    // Names the first of the two saves, so the second is dropped along with it and the hole
    // disappears from the meta region.
    RestoreDC(s.hDC, level);
    EXPECT_EQ(GetClipRgn(s.hDC, r), 0);
    EXPECT_EQ(GetMetaRgn(s.hDC, r), 1);
    EXPECT_EQ(RegionRects(r).size(), 1u);
    EXPECT_EQ(GetClipBox(s.hDC, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.bottom, 25);
    // A region selected and then changed leaves the clip as it was.
    HRGN small = CreateRectRgn(8, 8, 12, 12);
    SelectClipRgn(s.hDC, small);
    OffsetRgn(small, 10, 10);
    EXPECT_EQ(GetClipBox(s.hDC, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 8);
    // Drawn with an empty clip, nothing changes; outside it GetPixel has no colour to give.
    IntersectClipRect(s.hDC, 0, 0, 1, 1);
    // The clip covers 8 to 12 in both directions and shares no pixel with 0 to 1, so nothing is
    // left to draw on.
    EXPECT_EQ(GetClipBox(s.hDC, &box), NULLREGION);
    PatBlt(s.hDC, 0, 0, 40, 30, BLACKNESS);
    // Reads the memory directly, since GetPixel obeys the clip and could not tell whether the
    // pixel is still white.
    EXPECT_EQ(s.At(9, 9), 0xFFFFFFu);
    EXPECT_EQ(GetPixel(s.hDC, 9, 9), CLR_INVALID);
    SelectClipRgn(s.hDC, nullptr);
    // With the clip gone, pixel 9, 9 is readable again because it lies within the meta region,
    // which begins at 5, 5.
    EXPECT_EQ(GetPixel(s.hDC, 9, 9), RGB(255, 255, 255));
    DeleteObject(small);
    DeleteObject(r);
}

}  // namespace
