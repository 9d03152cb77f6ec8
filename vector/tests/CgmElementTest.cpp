// The CGM element decoder: colours, the VDC mapping, text state, the
// primitives as the records they draw, and hostile operands kept inside the
// tables and buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/MetafileRecords.h"
#include "vector/cgm/cgmr.h"
#include "vector/tests/CgmTestSupport.h"

namespace {

using cgm_test::Bytes;
using cgm_test::Cat;
using cgm_test::CRecordedElements;
using cgm_test::Only;
using cgm_test::Str;
using cgm_test::Words;

// Direct colours come out with 2 in the top byte and then blue, green, red, so (10, 20, 30) is
// 0x021E140A. In the second row 0x8000 * 255 / 65535 is 127.5 and is cut to 0x7F. With an extent
// of 0 taken as 1, a component of 1 is full scale, 255.
TEST(CgmElementTest, DirectColoursScaleByTheirExtent) {
    struct SCase {
        const char* name;
        int precisionBits;
        Bytes extent;  // COLOUR VALUE EXTENT parameters, empty: the default 255
        Bytes colour;
        COLORREF expected;
    } cases[] = {
        {"8-bit (10, 20, 30)", 8, {}, {10, 20, 30}, 0x021E140Au},
        {"16-bit 0x8000 of 65535", 16, Words({0, 0, 0, 65535, 65535, 65535}), Words({0x8000, 0xFFFF, 0}), 0x0200FF7Fu},
        {"extent 0 counts as 1", 8, {0, 0, 0, 0, 0, 0}, {1, 0, 0}, 0x020000FFu},
    };
    for (const SCase& c : cases) {
        CRecordedElements e;
        ASSERT_EQ(e.Do(1, 7, Words({c.precisionBits})), kCGMElementDone) << c.name;
        // The precision has to be set first, since it decides how many bytes each extent and
        // colour component takes.
        if (!c.extent.empty()) e.Do(1, 10, c.extent);
        e.Do(5, 4, c.colour);
        EXPECT_EQ(e.state.oLinePen.lopnColor, c.expected) << c.name;
        EXPECT_EQ(e.state.bLineColourSet, 1) << c.name;
    }
}

TEST(CgmElementTest, ColourTableAndIndexedColours) {
    CRecordedElements e;
    // The start index is a 16-bit word even though a single index, as in 5/23 below, takes one
    // byte at this precision. Two triples follow and fill entries 3 and 4. Table entries carry 0
    // in the top byte, unlike direct colours.
    e.Do(5, 34, Cat({Words({3}), Bytes{10, 20, 30, 40, 50, 60}}));
    e.Do(2, 2, Words({0}));  // indexed
    EXPECT_EQ(e.state.aColourTable[3], 0x001E140Au);
    EXPECT_EQ(e.state.aColourTable[4], 0x003C3228u);
    e.Do(5, 23, Bytes{3});
    EXPECT_EQ(e.state.oFillBrush.lbColor, 0x001E140Au);
    e.Do(5, 23, Bytes{7});  // never set: black
    EXPECT_EQ(e.state.oFillBrush.lbColor, 0u);

    // A table running past the maximum index is cut there; a negative start writes nothing.
    e.Do(5, 34, Cat({Words({255}), Bytes{1, 2, 3, 4, 5, 6}}));
    EXPECT_EQ(e.state.aColourTable.size(), 256u);
    // The first triple lands on entry 255; the second would be entry 256 and is dropped.
    EXPECT_EQ(e.state.aColourTable[255], 0x00030201u);
    e.Do(5, 34, Cat({Words({-2}), Bytes{9, 9, 9, 9, 9, 9}}));
    // Entry 0 is still unset, so the negative start was not moved up to the beginning of the
    // table.
    EXPECT_EQ(e.state.aColourTable[0], kCGMUnsetColour);

    // An index past the table at 16-bit index precision stays inside it.
    e.Do(1, 8, Words({16}));
    e.Do(5, 23, Words({30000}));
    // Index 30000 takes the colour of the last entry, 255, which was set to (1, 2, 3) above.
    EXPECT_EQ(e.state.oFillBrush.lbColor, 0x00030201u);

    // MAXIMUM COLOUR INDEX only grows the table, and a new table starts unset.
    e.Do(1, 9, Words({100}));
    // A maximum index of 100 needs 101 entries, fewer than the 256 there, so the table keeps its
    // size. A maximum of 300 needs 301.
    EXPECT_EQ(e.state.aColourTable.size(), 256u);
    e.Do(1, 9, Words({300}));
    ASSERT_EQ(e.state.aColourTable.size(), 301u);
    // This entry held (10, 20, 30) before the table grew; growing does not carry the old colours
    // over.
    EXPECT_EQ(e.state.aColourTable[3], kCGMUnsetColour);
}

TEST(CgmElementTest, PrecisionsTheReaderCannotUseAreRefused) {
    struct SCase {
        int cls, id;
        Bytes params;
        int expected;
    } cases[] = {
        {1, 3, Words({0}), kCGMElementDone},  // VDC TYPE integer
        {1, 3, Words({1}), kCGMRefused},      // real VDC
        {1, 4, Words({16}), kCGMElementDone},
        {1, 4, Words({32}), kCGMRefused},
        {1, 7, Words({4}), kCGMRefused},  // colour precision of no whole byte
        {1, 8, Words({0}), kCGMRefused},
        {1, 7, Words({16}), kCGMElementDone},
    };
    // Each row gets a fresh reader, so a precision accepted in one row cannot change how the next
    // row's parameters are read.
    for (const auto& c : cases) {
        CRecordedElements e;
        EXPECT_EQ(e.Do(c.cls, c.id, c.params), c.expected) << c.cls << "/" << c.id;
    }
}

// The contrast colour is 255 less each component: (10, 20, 30) gives (245, 235, 225), stored as
// 0x00E1EBF5. Line, edge and fill take it because the file has not set them, while the text colour
// set before the background keeps its value and its top byte of 2.
TEST(CgmElementTest, BackgroundFillsTheExtentAndSetsContrastColours) {
    CRecordedElements e;
    e.Do(2, 6, Words({0, 0, 1000, 500}));
    e.Do(5, 14, Bytes{1, 2, 3});  // the text colour is the file's, so it stays
    e.Do(2, 7, Bytes{10, 20, 30});
    EXPECT_EQ(e.state.crBackground, 0x001E140Au);
    EXPECT_EQ(e.state.oLinePen.lopnColor, 0x00E1EBF5u);
    EXPECT_EQ(e.state.oEdgePen.lopnColor, 0x00E1EBF5u);
    EXPECT_EQ(e.state.oFillBrush.lbColor, 0x00E1EBF5u);
    EXPECT_EQ(e.state.crText, 0x02030201u);
    const auto rects = Only(e.Records(), META_RECTANGLE);
    ASSERT_EQ(rects.size(), 1u);
    // The words are bottom, right, top and left: the background rectangle covers the whole 1000 by
    // 500 extent.
    EXPECT_EQ(rects[0].words, (std::vector<int16_t>{500, 1000, 0, 0}));
}

// The longer side of the extent becomes 600 pixels and the other follows in proportion, cut to a
// whole number: 1000 by 500 gives 600 by 300, and a side of 2 against 32767 gives 0. In the last
// row the width of 65535 does not fit 16 bits, so coordinates are scaled by 32767 / 65535.
TEST(CgmElementTest, VdcExtentMapsAndSizesThePicture) {
    struct SCase {
        Bytes extent;
        int width, height;
        float scale;
    } cases[] = {
        {Words({0, 0, 1000, 500}), 600, 300, 1.0f},
        {Words({0, 0, 500, 1000}), 300, 600, 1.0f},
        {Words({-8191, -8191, 8191, 8191}), 600, 600, 1.0f},
        {Words({0, 0, 65534, 32767}), 0, 600, 1.0f},  // (0, 0, -2, 32767): dx 2
        {Words({-32768, 0, 32767, 100}), 600, 0, 32767.0f / 65535.0f},
    };
    for (const auto& c : cases) {
        CRecordedElements e;
        e.Do(2, 6, c.extent);
        EXPECT_EQ(e.state.nPictureWidth, c.width);
        EXPECT_EQ(e.state.nPictureHeight, c.height);
        EXPECT_FLOAT_EQ(e.state.fVdcScale, c.scale);
    }
    CRecordedElements e;
    e.Do(2, 6, Words({0, 0, 1000, 500}));
    POINT origin{0, 0};
    // VDC y grows upwards and page y downwards, so the lower left corner (0, 0) lands on y 500,
    // the height of the extent.
    TransformCGMPoint(e.state, origin);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 500);
    const auto records = e.Records();
    ASSERT_EQ(Only(records, META_SETWINDOWEXT).size(), 1u);
    // Window records store y before x, hence 500 before 1000.
    EXPECT_EQ(Only(records, META_SETWINDOWEXT)[0].words, (std::vector<int16_t>{500, 1000}));
    EXPECT_EQ(Only(records, META_SETWINDOWORG)[0].words, (std::vector<int16_t>{0, 0}));
}

// The good extent is set first, so that a refused second one can be told by what stays: a 600 by
// 300 picture and one window extent record. The first two extents have no width or no height; the
// third is one unit wide and is accepted.
TEST(CgmElementTest, AnExtentWithoutAreaIsSkipped) {
    for (const Bytes& extent : {Words({5, 0, 5, 100}), Words({0, 7, 100, 7}), Words({0, 0, 1, 32767 + 0})}) {
        CRecordedElements e;
        e.Do(2, 6, Words({0, 0, 1000, 500}));
        e.Do(2, 6, extent);
        if (extent == Words({0, 0, 1, 32767})) {
            // A thin extent still maps; its picture is 0 pixels wide.
            EXPECT_EQ(e.state.nPictureWidth, 0);
            EXPECT_EQ(e.state.nPictureHeight, 600);
            EXPECT_EQ(e.state.nVdcX2, 1);
            continue;
        }
        EXPECT_EQ(e.state.nPictureWidth, 600);
        EXPECT_EQ(e.state.nPictureHeight, 300);
        EXPECT_EQ(e.state.nVdcX2, 1000);
        EXPECT_EQ(Only(e.Records(), META_SETWINDOWEXT).size(), 1u);
    }
}

TEST(CgmElementTest, TextAttributes) {
    struct SAngle {
        int bx, by, tenths;
    } angles[] = {{1, 0, 0}, {0, 1, 2700}, {-1, 0, 1800}, {0, -1, 900}};
    // The first two words stay (0, 1) and the last two vary. Escapement and orientation have to
    // agree and are counted in tenths of a degree.
    for (const auto& a : angles) {
        CRecordedElements e;
        e.Do(5, 16, Words({0, 1, a.bx, a.by}));
        EXPECT_EQ(e.state.oFont.lfEscapement, a.tenths) << a.bx << "," << a.by;
        EXPECT_EQ(e.state.oFont.lfOrientation, a.tenths);
    }
    struct SAlign {
        int h, v;
        UINT expected;
    } aligns[] = {{2, 2, TA_CENTER | TA_BOTTOM}, {0, 0, TA_LEFT | TA_BASELINE}, {3, 1, TA_RIGHT | TA_TOP}};
    for (const auto& a : aligns) {
        CRecordedElements e;
        e.Do(5, 18, Words({a.h, a.v}));
        EXPECT_EQ(e.state.nTextAlign, a.expected);
    }
    CRecordedElements e;
    // The second name is matched without regard to case, and Times wins although Helvetica stands
    // in the name as well. Its bold and italic parts set weight and slant.
    e.Do(1, 13, Cat({Str("Helvetica"), Str("TIMES-BOLDitalic Helvetica"), Str("Courier")}));
    struct SFont {
        int index;
        const char* face;
        LONG weight;
        BYTE italic;
    } fonts[] = {{1, "Helvetica", 400, 0}, {2, "Times New Roman", 700, 1}, {3, "Arial", 400, 0}};
    // Font indexes count from 1. The order of rows matters: the plain third font follows the bold
    // italic one, so it also shows that weight and italic go back to 400 and 0.
    for (const auto& f : fonts) {
        e.Do(5, 10, Words({f.index}));
        EXPECT_STREQ(e.state.oFont.lfFaceName, f.face);
        EXPECT_EQ(e.state.oFont.lfWeight, f.weight);
        EXPECT_EQ(e.state.oFont.lfItalic, f.italic);
    }
    e.Do(5, 10, Words({0}));  // no font: nothing changes
    EXPECT_STREQ(e.state.oFont.lfFaceName, "Arial");
    e.Do(5, 10, Words({30000}));  // past the table: its last entry, empty
    EXPECT_STREQ(e.state.oFont.lfFaceName, "Arial");
    e.Do(5, 15, Words({10}));
    // A negative lfHeight asks GDI for a character height rather than a cell height.
    EXPECT_EQ(e.state.oFont.lfHeight, -13);
    // The spacing is a fixed-point number of two words, a whole part and a fraction: 0 + 0x8000 /
    // 65536 is 0.5.
    e.Do(5, 13, Words({0, 0x8000}));
    EXPECT_FLOAT_EQ(e.state.fCharSpacing, 0.5f);
}

TEST(CgmElementTest, StringsStayInsideTheirBuffers) {
    CRecordedElements e;
    // TEXT not final, then APPEND TEXT twice: the buffer ends at 255 characters.
    e.Do(4, 4, Cat({Words({10, 10, 0}), Str("abc")}));
    EXPECT_STREQ(e.state.szText, "abc");
    // A length of 200 still fits the single length byte in front of the string. The pieces add up
    // to 3 + 200 + 200 = 403 characters, so the second append is the one that is cut.
    const std::string long200(200, 'x');
    e.Do(4, 6, Cat({Words({0}), Str(long200)}));
    e.Do(4, 6, Cat({Words({0}), Str(long200)}));
    EXPECT_EQ(std::strlen(e.state.szText), 255u);
    // An odd length leaves no pad byte behind.
    e.Do(4, 4, Cat({Words({0, 0, 0}), Str("odd")}));
    e.Do(4, 6, Cat({Words({0}), Str("ity")}));
    // TEXT starts the string anew, so nothing of the 255 characters before is left, and APPEND
    // TEXT adds to the new one.
    EXPECT_STREQ(e.state.szText, "oddity");
    // A length byte claiming more than the parameters hold takes what they hold.
    e.Do(4, 4, Cat({Words({0, 0, 0}), Bytes{250, 'h', 'i'}}));
    EXPECT_STREQ(e.state.szText, "hi");
    // FONT LIST: the same for names; a string past the end ends the list.
    e.Do(1, 13, Cat({Str("one"), Bytes{200, 't', 'w', 'o'}}));
    EXPECT_STREQ(e.state.aFontTable[0].data(), "one");
    EXPECT_STREQ(e.state.aFontTable[1].data(), "two");
    // The name whose length ran past the end is kept as far as it goes, and nothing is read after
    // it.
    EXPECT_STREQ(e.state.aFontTable[2].data(), "");
}

// Each vertex is x, y and a flag that tells how the edge leaving it is treated: 0 invisible, 1
// visible, 2 and 3 close the polygon with an invisible or a visible edge. The fill goes out as one
// polypolygon record and the visible edges as separate polylines.
TEST(CgmElementTest, PolygonSetSplitsAtTheCloseFlags) {
    CRecordedElements e;
    e.Do(2, 6, Words({0, 0, 100, 100}));
    e.Do(5, 30, Words({1}));  // edges visible
    // A triangle closed by flag 3 (visible), then a quadrilateral whose
    // second edge is invisible, closed by flag 2 (closing edge invisible).
    e.Do(4, 8, Words({0, 0, 1, 10, 0, 1, 10, 10, 3,  //
                      50, 50, 1, 60, 50, 0, 60, 60, 1, 50, 60, 2}));
    const auto records = e.Records();
    const auto polys = Only(records, META_POLYPOLYGON);
    ASSERT_EQ(polys.size(), 1u);
    // The record starts with the number of polygons, followed by the vertex count of each, 3 and 4
    // here.
    EXPECT_EQ(polys[0].words[0], 2);  // two polygons
    EXPECT_EQ(polys[0].words[1], 3);
    EXPECT_EQ(polys[0].words[2], 4);
    // Strokes: the whole triangle (back to its first vertex), then the quadrilateral's first and third edges.
    const auto lines = Only(records, META_POLYLINE);
    ASSERT_EQ(lines.size(), 3u);
    // Page y is 100 less the VDC y, so (10, 10) is written as 10, 90. The fourth point repeats the
    // first and strokes the closing edge.
    EXPECT_EQ(lines[0].words, (std::vector<int16_t>{4, 0, 100, 10, 100, 10, 90, 0, 100}));
    EXPECT_EQ(lines[1].words, (std::vector<int16_t>{2, 50, 50, 60, 50}));
    // The edge from (60, 60) to (50, 60), apart from the first since the one between them is
    // invisible.
    EXPECT_EQ(lines[2].words, (std::vector<int16_t>{2, 60, 40, 50, 40}));

    // Without a close flag the vertices are one polygon; invisible edges on a solid fill stroke nothing.
    CRecordedElements f;
    f.Do(4, 8, Words({0, 0, 1, 10, 0, 1, 10, 10, 1, 0, 10, 1, 5, 5, 1, 6, 6, 1, 7, 7, 1, 8, 8, 1, 9, 9, 1}));
    const auto r2 = f.Records();
    ASSERT_EQ(Only(r2, META_POLYPOLYGON).size(), 1u);
    EXPECT_EQ(Only(r2, META_POLYPOLYGON)[0].words[0], 1);
    // 27 words at three a vertex make 9 vertices, and with no closing flag the end of the
    // parameters closes the polygon.
    EXPECT_EQ(Only(r2, META_POLYPOLYGON)[0].words[1], 9);
    EXPECT_TRUE(Only(r2, META_POLYLINE).empty());
}

TEST(CgmElementTest, PrimitivesDrawTheirRecords) {
    CRecordedElements e;
    e.Do(2, 6, Words({0, 0, 1000, 1000}));
    e.Do(4, 1, Words({0, 0, 100, 200, 300, 0}));           // POLYLINE
    e.Do(4, 2, Words({0, 0, 10, 10, 20, 20, 30, 30, 5}));  // DISJOINT POLYLINE: two segments, a stray word
    e.Do(5, 6, Words({2}));                                // plus markers
    e.Do(5, 7, Words({20}));
    e.Do(4, 3, Words({100, 100, 500, 500, 900, 900}));     // POLYMARKER: the first point only
    e.Do(4, 11, Words({10, 20, 30, 40}));                  // RECTANGLE
    e.Do(4, 12, Words({100, 100, 50}));                    // CIRCLE
    const auto records = e.Records();
    const auto lines = Only(records, META_POLYLINE);
    // One line from POLYLINE, two from DISJOINT POLYLINE and two strokes from the one plus marker;
    // the records stand in the order of the elements. Page y is 1000 less the VDC y throughout.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].words, (std::vector<int16_t>{3, 0, 1000, 100, 800, 300, 1000}));
    EXPECT_EQ(lines[1].words, (std::vector<int16_t>{2, 0, 1000, 10, 990}));
    EXPECT_EQ(lines[2].words, (std::vector<int16_t>{2, 20, 980, 30, 970}));
    // The marker of size 20 at (100, 100) is centred on page point (100, 900): one stroke runs
    // from y 890 to 910, the other from x 110 to 90.
    EXPECT_EQ(lines[3].words, (std::vector<int16_t>{2, 100, 890, 100, 910}));
    EXPECT_EQ(lines[4].words, (std::vector<int16_t>{2, 110, 900, 90, 900}));
    const auto rects = Only(records, META_RECTANGLE);
    ASSERT_EQ(rects.size(), 1u);
    // The corners (10, 20) and (30, 40) keep their order: y 40 becomes 960 and y 20 becomes 980,
    // written as bottom, right, top, left.
    EXPECT_EQ(rects[0].words, (std::vector<int16_t>{960, 30, 980, 10}));
    const auto ellipses = Only(records, META_ELLIPSE);
    ASSERT_EQ(ellipses.size(), 1u);
    // The circle becomes the box around page centre (100, 900) with 50 to each side.
    EXPECT_EQ(ellipses[0].words, (std::vector<int16_t>{950, 150, 850, 50}));
}

TEST(CgmElementTest, LineAndEdgeAttributes) {
    CRecordedElements e;
    struct SType {
        int type;
        UINT style;
    } types[] = {{1, PS_SOLID}, {2, PS_DASH}, {3, PS_DOT}, {4, PS_DASHDOT}, {5, PS_DASHDOTDOT}, {9, PS_SOLID}};
    // One reader runs through all rows, so type 9 after the dash-dot-dot row shows that an unknown
    // type goes back to solid and does not leave the last style standing.
    for (const auto& t : types) {
        e.Do(5, 2, Words({t.type}));
        e.Do(5, 27, Words({t.type}));
        EXPECT_EQ(e.state.oLinePen.lopnStyle, t.style);
        EXPECT_EQ(e.state.oEdgePen.lopnStyle, t.style);
    }
    // A width of 0 is raised to 1.
    e.Do(5, 3, Words({0}));
    EXPECT_EQ(e.state.oLinePen.lopnWidth.x, 1);
    e.Do(5, 28, Words({7}));
    EXPECT_EQ(e.state.oEdgePen.lopnWidth.x, 7);
    struct SStyle {
        int style;
        UINT brush;
    } styles[] = {{0, BS_NULL}, {1, BS_SOLID}, {2, BS_HATCHED}, {3, BS_HATCHED}, {4, BS_NULL}, {-1, BS_NULL}};
    for (const auto& s : styles) {
        e.Do(5, 22, Words({s.style}));
        EXPECT_EQ(e.state.oFillBrush.lbStyle, s.brush);
    }
    // Index 0 lies outside 1 to 6 and gives the diagonal cross, as 6 does.
    const int hatches[][2] = {{1, HS_HORIZONTAL}, {2, HS_VERTICAL}, {3, HS_BDIAGONAL}, {4, HS_FDIAGONAL},
                              {5, HS_CROSS}, {6, HS_DIAGCROSS}, {0, HS_DIAGCROSS}};
    for (const auto& h : hatches) {
        e.Do(5, 24, Words({h[0]}));
        EXPECT_EQ(e.state.oFillBrush.lbHatch, static_cast<ULONG_PTR>(h[1]));
    }
    // Edge pens: visible, hollow and invisible (drawn in the fill colour), invisible and filled (no pen).
    e.Do(5, 23, Bytes{0, 0, 255});
    e.Do(5, 29, Bytes{0, 255, 0});
    e.Do(5, 30, Words({1}));
    // Copies the pen's description out and then deletes the pen, which the caller of
    // CreateCGMEdgePen owns. Each check makes a new pen and leaves none behind.
    const auto penOf = [&](HPEN pen) {
        LOGPEN p{};
        GetObjectA(pen, sizeof p, &p);
        DeleteObject(pen);
        return p;
    };
    EXPECT_EQ(penOf(CreateCGMEdgePen(e.state)).lopnColor, 0x0200FF00u);
    e.Do(5, 30, Words({0}));
    e.Do(5, 22, Words({0}));
    EXPECT_EQ(penOf(CreateCGMEdgePen(e.state)).lopnColor, 0x02FF0000u);
    e.Do(5, 22, Words({1}));
    EXPECT_EQ(penOf(CreateCGMEdgePen(e.state)).lopnStyle, UINT(PS_NULL));
}

TEST(CgmElementTest, ClipIndicatorSavesAndRestoresOneLevel) {
    CRecordedElements e;
    e.Do(3, 6, Words({0}));  // off without on: nothing
    EXPECT_EQ(e.state.bClipActive, 0);
    // The corners come in as upper right and lower left and are sorted. No VDC extent has been
    // set, so y is turned over against 32767: 100 becomes 32667 and 0 becomes 32767.
    e.Do(3, 5, Words({100, 100, 0, 0}));
    EXPECT_EQ(e.state.rcClip.left, 0);
    EXPECT_EQ(e.state.rcClip.top, 32667);
    EXPECT_EQ(e.state.rcClip.right, 100);
    EXPECT_EQ(e.state.rcClip.bottom, 32767);
    e.Do(3, 6, Words({1}));
    EXPECT_EQ(e.state.bClipActive, 1);
    e.Do(0, 3);  // BEGIN PICTURE clears the flag only
    EXPECT_EQ(e.state.bClipActive, 0);
    const auto records = e.Records();
    // The one saved DC belongs to switching clipping on; the early switch-off added none.
    EXPECT_EQ(Only(records, META_SAVEDC).size(), 1u);
}

TEST(CgmElementTest, TextIsDrawnAtItsPositionInItsColour) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 200;
    // A negative height makes the bitmap top-down, so pixel (x, y) is at index y * 200 + x. At 32
    // bits a pixel the rows need no padding.
    info.bmiHeader.biHeight = -100;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(bitmap);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SCGMState s;
    InitCGMState(s, nullptr, 0);
    const auto run = [&](int cls, int id, const Bytes& params) {
        cgm_test::SetElement(s, cls, id, params);
        return PerformCGMElement(dc, s);
    };
    run(2, 6, Words({0, 0, 200, 100}));
    // Viewport and window extent are both 200 by 100, so one VDC unit is one pixel and the x
    // ranges below can be given in VDC units.
    SetViewportExtEx(dc, 200, 100, nullptr);
    run(2, 7, Bytes{255, 255, 255});
    run(5, 14, Bytes{255, 0, 0});
    run(5, 15, Words({40}));
    // Not final: nothing drawn yet; APPEND TEXT draws both parts at the TEXT position.
    run(4, 4, Cat({Words({20, 30, 0}), Str("H")}));
    const auto* px = static_cast<const uint32_t*>(bits);
    // Counts pixels of the pure text colour in columns x0 up to but not including x1. DIB pixels
    // keep red in the third byte, unlike a COLORREF, and the mask drops the unused top byte.
    // Smoothed edge pixels have other values and are not counted.
    const auto ink = [&](int x0, int x1) {
        int n = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = x0; x < x1; ++x) n += (px[y * 200 + x] & 0xFFFFFF) == 0xFF0000;
        return n;
    };
    // The third word of TEXT was 0, so the string waits; APPEND TEXT with 1 ends it and draws.
    EXPECT_EQ(ink(0, 200), 0);
    run(4, 6, Cat({Words({1}), Str("HH")}));
    EXPECT_GT(ink(20, 120), 100);
    EXPECT_EQ(ink(0, 18), 0);  // left-aligned at x = 20
    // The bitmap has to be out of the DC before it can be deleted, so the old one is selected back
    // first.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

// All elements go through one reader, so each runs under the precisions, colour mode and extent
// that earlier rows left; moving a row changes what later ones exercise. A result may be done or
// refused, but table and text buffer have to keep their limits.
TEST(CgmElementTest, HostileOperandsStayInsideTablesAndBuffers) {
    // Taken before the reader exists and compared after the inner block has destroyed it, so the
    // objects it holds while running are not counted.
    const int64_t objects = gdi_test::LiveObjects();
    {
        CRecordedElements e;
        const std::vector<std::pair<std::pair<int, int>, Bytes>> elements = {
            {{1, 9}, Words({32767})},                                   // the largest colour table
            {{5, 34}, Cat({Words({32766}), Bytes(30, 7)})},             // cut at the last entry
            {{5, 34}, Bytes{0}},                                        // no start index
            {{1, 8}, Words({32})},                                      // 4-byte indices, read as words
            {{2, 2}, Words({0})},
            {{5, 4}, Words({-1})},
            {{5, 4}, Bytes{}},
            {{1, 7}, Words({32})},                                      // 4-byte components
            {{5, 34}, Cat({Words({0}), Bytes(25, 9)})},
            {{1, 10}, Bytes{}},
            {{2, 2}, Words({7})},                                       // unknown mode: black
            {{5, 23}, Words({1, 2, 3})},
            {{2, 6}, Words({-32768, -32768, 32767, 32767})},            // scaled by 32767 / 65535
            {{4, 12}, Words({32767, -32768, 32767})},
            {{4, 17}, Words({-32768, 32767, 32767, -32768, 0, 0})},
            {{4, 19}, Words({0, 0, 0, 0, 100, 100, 1, 0, 0, 1, 0})},    // first end on the centre
            {{4, 18}, Words({0, 0, 32767, 32767, -32768, 32767, 32767, -32768, -32768, 32767})},
            {{4, 16}, Words({0, 0, 32767, 32767, -32768, -32768, 32767, 0})},
            {{4, 14}, Words({-32768, -32768, 32767, 32767, -32768, 32767, 1})},
            {{4, 8}, Words({1, 2})},                                    // no whole vertex
            {{4, 8}, Words({1, 2, 3})},
            {{4, 1}, Words({5, 5})},
            {{4, 1}, Bytes{1}},
            {{4, 2}, Words({1, 2, 3})},
            {{4, 7}, Words({1, 2})},
            {{4, 3}, Words({1})},
            {{5, 7}, Words({32767})},
            {{5, 6}, Words({1})},
            {{4, 3}, Words({-32768, -32768})},
            {{5, 3}, Words({-300})},
            {{5, 28}, Words({32767})},
            {{5, 15}, Words({32767})},
            {{5, 10}, Words({-5})},
            {{5, 13}, Words({0xFFFF, 0xFFFF})},
            {{4, 4}, Bytes{}},
            {{4, 6}, Bytes{1}},
            {{4, 6}, Cat({Words({1}), Bytes{255}})},
            {{1, 13}, Bytes(300, 0)},                                   // 64 empty names and more
            {{1, 13}, Bytes{255}},
            {{3, 5}, Words({-32768, 32767})},
            {{3, 6}, Words({1})},
            {{3, 6}, Words({1})},
            {{3, 6}, Words({0})},
            {{2, 7}, Bytes{}},
        };
        for (const auto& [element, params] : elements) {
            const int result = e.Do(element.first, element.second, params);
            EXPECT_TRUE(result == kCGMElementDone || result == kCGMRefused) << element.first << "/" << element.second;
        }
        // The largest maximum index, 32767, makes 32768 entries, and none of the later elements
        // changes that.
        EXPECT_EQ(e.state.aColourTable.size(), 32768u);
        EXPECT_LE(std::strlen(e.state.szText), 255u);
        e.Records();
    }
    EXPECT_EQ(gdi_test::LiveObjects(), objects) << "drawing objects left behind";
}

TEST(CgmElementTest, ScreenDepthIsOneTheImporterUses) {
    // The value depends on the screen of the machine running the test, so it is checked against
    // the set of allowed depths; a 16-bit or 32-bit screen has to be reported as one of these
    // four.
    const int16_t depth = GetScreenColorDepth();
    EXPECT_TRUE(depth == 1 || depth == 4 || depth == 8 || depth == 24) << depth;
}

}  // namespace
