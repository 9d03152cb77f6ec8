// EncodeEMF and EncodeWMF through the test host, and the shape converters on
// recording contexts: the placeable header and the frame byte for byte, the
// records each kind of path shape becomes, the pens made from a stroke, the
// layer walk's calls and failures, and writes that fail or are cancelled,
// which leave an existing file as it was and no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"
#include "platform/gdi/MetafileRecords.h"
#include "platform/memory/LockedBlock.h"
#include "platform/render/Timer.h"
#include "platform/windows/Module.h"
#include "tests/support/FailingDiskFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"
#include "vector/metafile/MetafileCodec.h"
#include "vector/metafile/metaencode.h"
#include "vector/metafile/metashapes.h"
#include "vector/tests/EpsTestSupport.h"
#include "vector/tests/MetafileWriterSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kff_test::CTestHost;
using namespace metafile_writer_test;

// One record of a written metafile: its type (or function) and its parameters.
struct SRecord {
    // The body starts after the record's own header, 8 bytes in an enhanced metafile and 6 in a
    // Windows one. Offsets given to U32 and U16 are thus that much smaller than offsets from the
    // record's start.
    uint32_t nType;
    Bytes body;
    uint32_t U32(size_t at) const { return LoadLE32(body.data() + at); }
    uint16_t U16(size_t at) const { return LoadLE16(body.data() + at); }
};

// Walks the records by their stored byte sizes and stops at the first that is cut off or
// malformed, so a damaged file shows up as a short list and not as a read past the end.
std::vector<SRecord> EmfRecordsOf(const Bytes& file) {
    std::vector<SRecord> out;
    size_t at = 0;
    while (at + 8 <= file.size()) {
        const uint32_t type = LoadLE32(file.data() + at), size = LoadLE32(file.data() + at + 4);
        // The size counts the 8 bytes of type and size as well. A smaller value is refused because
        // a size of 0 would keep the loop on the same record.
        if (size < 8 || at + size > file.size()) break;
        out.push_back({type, Bytes(file.begin() + long(at) + 8, file.begin() + long(at + size))});
        at += size;
    }
    return out;
}

// `skip` bytes before the metafile header (22 for a placeable one).
std::vector<SRecord> WmfRecordsOf(const Bytes& file, size_t skip) {
    std::vector<SRecord> out;
    // The standard metafile header is 18 bytes long, and the first record follows it.
    size_t at = skip + 18;
    while (at + 6 <= file.size()) {
        // Sizes are in 16-bit words and include the three words of size and function. A record of
        // 3 words is 6 bytes and has an empty body.
        const uint32_t words = LoadLE32(file.data() + at);
        const uint16_t function = LoadLE16(file.data() + at + 4);
        if (words < 3 || at + size_t(words) * 2 > file.size()) break;
        out.push_back({function, Bytes(file.begin() + long(at) + 6, file.begin() + long(at + words * 2))});
        at += size_t(words) * 2;
    }
    return out;
}

// The drawing records only: no objects, state or framing.
std::vector<SRecord> Drawing(const std::vector<SRecord>& records, bool emf) {
    static const uint32_t kEmf[] = {EMR_BEGINPATH,       EMR_ENDPATH,        EMR_CLOSEFIGURE,     EMR_FILLPATH,
                                    EMR_STROKEANDFILLPATH, EMR_STROKEPATH,   EMR_POLYBEZIER16,    EMR_POLYBEZIER,
                                    EMR_POLYPOLYLINE16,  EMR_POLYPOLYGON16,  EMR_POLYGON16,       EMR_POLYLINE16,
                                    EMR_STRETCHDIBITS,   EMR_EXTTEXTOUTW,    EMR_EXTTEXTOUTA};
    static const uint32_t kWmf[] = {META_POLYGON, META_POLYLINE, META_POLYPOLYGON, META_STRETCHDIB, META_TEXTOUT,
                                    META_EXTTEXTOUT};
    std::vector<SRecord> out;
    for (const SRecord& r : records) {
        // A record type missing from these tables is dropped silently, so a converter that starts
        // to use another drawing call needs its record added here before the tests can notice it.
        const bool drawing = emf ? std::find(std::begin(kEmf), std::end(kEmf), r.nType) != std::end(kEmf)
                                 : std::find(std::begin(kWmf), std::end(kWmf), r.nType) != std::end(kWmf);
        if (drawing) out.push_back(r);
    }
    return out;
}

std::vector<uint32_t> Types(const std::vector<SRecord>& records) {
    std::vector<uint32_t> out;
    for (const SRecord& r : records) out.push_back(r.nType);
    return out;
}

// The objects a converter left selected go with the recording.
struct SSelected {
    // Must be built while the recording is open, since closing it ends the device context. The
    // destructor deletes the pen, brush and font after the close, when they are no longer selected
    // anywhere; deleting a stock object does no harm.
    explicit SSelected(HDC dc)
        : objects{GetCurrentObject(dc, OBJ_PEN), GetCurrentObject(dc, OBJ_BRUSH), GetCurrentObject(dc, OBJ_FONT)} {}
    ~SSelected() {
        for (HGDIOBJ o : objects) DeleteObject(o);
    }
    HGDIOBJ objects[3];
};

// For tests that draw on a context themselves and don't need the bytes. The objects are noted
// first, the recording is closed and thrown away, and the objects go last, when selected leaves
// scope.
void CloseEmf(HDC dc) {
    const SSelected selected(dc);
    DeleteEnhMetaFile(CloseEnhMetaFile(dc));
}

void CloseWmf(HDC dc) {
    const SSelected selected(dc);
    DeleteMetaFile(CloseMetaFile(dc));
}

// What one shape becomes in each kind of recording.
Bytes RecordEmf(const std::function<void(HDC)>& draw) {
    HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    draw(dc);
    const SSelected selected(dc);
    HENHMETAFILE metafile = CloseEnhMetaFile(dc);
    // The first call, without a buffer, returns the size needed, and the second fills the vector
    // made to that size.
    Bytes bytes(GetEnhMetaFileBits(metafile, 0, nullptr));
    GetEnhMetaFileBits(metafile, UINT(bytes.size()), bytes.data());
    DeleteEnhMetaFile(metafile);
    return bytes;
}

Bytes RecordWmf(const std::function<void(HDC)>& draw) {
    // Without a file name the recording is reached through the handle that CloseMetaFile returns,
    // which is why its bits have to be copied before it is deleted.
    HDC dc = CreateMetaFileA(nullptr);
    draw(dc);
    const SSelected selected(dc);
    HMETAFILE metafile = CloseMetaFile(dc);
    Bytes bytes(GetMetaFileBitsEx(metafile, 0, nullptr));
    GetMetaFileBitsEx(metafile, UINT(bytes.size()), bytes.data());
    DeleteMetaFile(metafile);
    return bytes;
}

// Records one shape on a fresh context with extents of 100 by 100 and keeps what is drawn. Tests
// that look at pens, fonts or text state call RecordEmf themselves, because Drawing drops those
// records.
std::vector<SRecord> EmfShape(const SShapeData& shape) {
    return Drawing(EmfRecordsOf(RecordEmf([&](HDC dc) { EmfConvertShape(dc, &shape, 100, 100); })), true);
}

std::vector<SRecord> WmfShape(const SShapeData& shape) {
    // Nothing is skipped: bits taken from a recording begin with the standard header, while a
    // written file has 22 bytes of placeable header before it.
    return Drawing(WmfRecordsOf(RecordWmf([&](HDC dc) { WmfConvertShape(dc, &shape, 100, 100); }), 0), false);
}

// Points of a poly record: the 16-bit enhanced ones after their bounds, the Windows ones after their count.
uint32_t EmfPointCount(const SRecord& r) { return r.U32(16); }
// Fits a single polygon or polyline. In a META_POLYPOLYGON record the first word is the number of
// figures instead.
uint32_t WmfPointCount(const SRecord& r) { return r.U16(0); }

// Checks for each test that the drawing objects alive at its end number the same as at its start.
// A test must therefore delete what it creates, down to the pen it asks a converter for.
class MetafileShapes : public kff_test::CNoLeakTest {
protected:
    void SetUp() override {
        CNoLeakTest::SetUp();
        gdi_test::Reset();
        // Counted after the reset, so that what an earlier test left in the drawing layer does not
        // enter the baseline.
        m_nObjects = gdi_test::LiveObjects();
    }
    void TearDown() override {
        EXPECT_EQ(gdi_test::LiveObjects(), m_nObjects) << "drawing objects left behind";
        CNoLeakTest::TearDown();
    }
    int64_t m_nObjects = 0;
};

// A repeated first corner must not become an edge of no length: four or five input points have to
// give the same records.
TEST_F(MetafileShapes, ClosedRectangleIsOneBezierPathOrOneFivePointPolygon) {
    // With and without the first corner repeated as the closing point.
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "first corner repeated" : "four corners");
        const CShape square(2, Square(10, 10, 20, true, repeat), true, true);
        const std::vector<SRecord> wmf = WmfShape(square.s);
        ASSERT_EQ(Types(wmf), std::vector<uint32_t>{META_POLYGON});
        EXPECT_EQ(WmfPointCount(wmf[0]), 5u);
        const std::vector<SRecord> emf = EmfShape(square.s);
        ASSERT_EQ(Types(emf), (std::vector<uint32_t>{EMR_BEGINPATH, EMR_POLYBEZIER16, EMR_CLOSEFIGURE, EMR_ENDPATH,
                                                     EMR_STROKEANDFILLPATH}));
        // One starting anchor and three points for each of four edges make 1 + 4 * 3 = 13. The
        // points begin at byte 20, after 16 bytes of bounds and the count, and take 4 bytes each,
        // so the last one, index 12, lies at 20 + 12 * 4 = 68.
        EXPECT_EQ(EmfPointCount(emf[1]), 13u);
        // The curve's last anchor is the first corner either way.
        EXPECT_EQ(emf[1].U16(20 + 12 * 4), 10);
        EXPECT_EQ(emf[1].U16(22 + 12 * 4), 10);
    }
}

// A closed figure is filled and stroked through one path. An open one that has both is filled
// through a path and then stroked by a second curve, so that the missing edge is not drawn.
TEST_F(MetafileShapes, FillAndStrokeCombinationsOfOneFigure) {
    struct SCase {
        bool filled, stroked, closed;
        std::vector<uint32_t> emf;
    };
    // The closed figure with neither fill nor stroke draws nothing in the enhanced form, but still
    // leaves a polygon record in the Windows form, as the expectation built below shows.
    const SCase cases[] = {
        {false, true, true, {EMR_BEGINPATH, EMR_POLYBEZIER16, EMR_CLOSEFIGURE, EMR_ENDPATH, EMR_STROKEPATH}},
        {false, true, false, {EMR_POLYBEZIER16}},
        {false, false, true, {}},
        {true, false, true, {EMR_BEGINPATH, EMR_POLYBEZIER16, EMR_CLOSEFIGURE, EMR_ENDPATH, EMR_FILLPATH}},
        {true, false, false, {EMR_BEGINPATH, EMR_POLYBEZIER16, EMR_ENDPATH, EMR_FILLPATH}},
        {true, true, false, {EMR_BEGINPATH, EMR_POLYBEZIER16, EMR_ENDPATH, EMR_FILLPATH, EMR_POLYBEZIER16}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "filled " << c.filled << " stroked " << c.stroked << " closed " << c.closed);
        const CShape shape(2, Square(0, 0, 10, c.closed), c.filled, c.stroked);
        EXPECT_EQ(Types(EmfShape(shape.s)), c.emf);
        // An open figure in a Windows metafile: the interior as a polygon, the outline as a polyline.
        std::vector<uint32_t> wmf;
        // A closed figure is one META_POLYGON whatever its fill and stroke are. The open ones add
        // a polygon for the fill and a polyline for the stroke, in that order.
        if (c.closed) wmf = {META_POLYGON};
        if (!c.closed && c.filled) wmf.push_back(META_POLYGON);
        if (!c.closed && c.stroked) wmf.push_back(META_POLYLINE);
        EXPECT_EQ(Types(WmfShape(shape.s)), wmf);
    }
}

TEST_F(MetafileShapes, TypeFourIsClosedInAWindowsMetafileAndTypeFiveDrawsNothing) {
    // The points carry no close flag, so the fifth point in the Windows metafile comes from the
    // shape type alone. The enhanced form leaves the same figure open.
    const CShape open(4, Square(0, 0, 10, false), false, true);
    const std::vector<SRecord> wmf = WmfShape(open.s);
    ASSERT_EQ(Types(wmf), std::vector<uint32_t>{META_POLYGON});
    EXPECT_EQ(WmfPointCount(wmf[0]), 5u);
    EXPECT_EQ(Types(EmfShape(open.s)), std::vector<uint32_t>{EMR_POLYBEZIER16});

    CShape nothing(2, Square(0, 0, 10), true, true);
    // The shape is built as type 2 to get a full set of points and then relabelled, which shows
    // that the type and not a lack of points stops the drawing.
    nothing.s.nShapeType = 5;
    EXPECT_TRUE(EmfShape(nothing.s).empty());
    EXPECT_TRUE(WmfShape(nothing.s).empty());
    nothing.s.nShapeType = 2;  // so that FreeShape takes its points back
}

TEST_F(MetafileShapes, TwoCurvedFiguresFilledAreOnePathOfTwoClosedBeziers) {
    std::vector<SPoint> points;
    // Each figure has three curved nodes, the first opening it and the third closing it. The
    // second figure is the first moved 40 to the right.
    for (double x0 : {0.0, 40.0}) {
        points.push_back({x0, 0, true, false, x0, 0, x0 + 5, -5, true});
        points.push_back({x0 + 20, 0, false, false, x0 + 15, -5, x0 + 20, 5, true});
        points.push_back({x0 + 10, 20, false, true, x0 + 15, 20, x0 + 5, 20, true});
    }
    const CShape shape(2, points, true, false);
    // Flattened, both figures in one polygon record, each closed back to its start.
    const std::vector<SRecord> wmf = WmfShape(shape.s);
    ASSERT_EQ(Types(wmf), std::vector<uint32_t>{META_POLYPOLYGON});
    ASSERT_EQ(wmf[0].U16(0), 2);
    // The record holds the number of figures, one count for each and then all the points. With two
    // figures the points begin at byte 2 + 2 * 2 = 6, and x comes before y. The flattened count is
    // read from the record because it depends on how finely the curve is divided.
    const uint16_t first = wmf[0].U16(2);
    const size_t last = 6 + 4 * (first - 1);  // the first figure's last point
    EXPECT_EQ(int16_t(wmf[0].U16(last)), 0);
    EXPECT_EQ(int16_t(wmf[0].U16(last + 2)), 0);
    // The enhanced form keeps the curves: one Bezier record a figure, each closed before the next
    // begins, all within a single path so that one fill covers both.
    EXPECT_EQ(Types(EmfShape(shape.s)),
              (std::vector<uint32_t>{EMR_BEGINPATH, EMR_POLYBEZIER16, EMR_CLOSEFIGURE, EMR_POLYBEZIER16,
                                     EMR_CLOSEFIGURE, EMR_ENDPATH, EMR_FILLPATH}));
}

TEST_F(MetafileShapes, EveryClosedFigureOfAStrokedOutlineKeepsItsClosingEdge) {
    std::vector<SPoint> points = Square(0, 0, 10);
    // Both squares go into one shape; the start flag on the fifth point is what splits the list
    // into two figures.
    for (const SPoint& p : Square(30, 0, 10)) points.push_back(p);
    const CShape shape(2, points, false, true);
    const std::vector<SRecord> emf = EmfShape(shape.s);
    // Several stroked figures without a fill share one poly-polyline record. After the 16 bytes of
    // bounds come the number of figures, the total of points, one count a figure at 24 and 28, and
    // the points from 32.
    ASSERT_EQ(Types(emf), std::vector<uint32_t>{EMR_POLYPOLYLINE16});
    EXPECT_EQ(emf[0].U32(16), 2u);   // figures
    // Four corners and the return to the first make 5 points a figure, 10 in all.
    EXPECT_EQ(emf[0].U32(20), 10u);  // points
    EXPECT_EQ(emf[0].U32(24), 5u);
    EXPECT_EQ(emf[0].U32(28), 5u);
    // The first figure ends on its first corner.
    EXPECT_EQ(emf[0].U16(32 + 4 * 4), 0);
    EXPECT_EQ(emf[0].U16(34 + 4 * 4), 0);
    const std::vector<SRecord> wmf = WmfShape(shape.s);
    // Windows metafiles have no poly-polyline record, so each figure becomes a polyline of its
    // own, with its closing point written out.
    ASSERT_EQ(Types(wmf), (std::vector<uint32_t>{META_POLYLINE, META_POLYLINE}));
    EXPECT_EQ(WmfPointCount(wmf[0]), 5u);
    EXPECT_EQ(WmfPointCount(wmf[1]), 5u);
}

TEST_F(MetafileShapes, AShapeClaimingMorePointsThanItsBlockHoldsIsNotDrawn) {
    CShape shape(2, Square(0, 0, 10), true, true);
    // The block was made for exactly four nodes, so a count of five reaches one node past it.
    shape.s.nNodeCount = 5;
    EXPECT_TRUE(EmfShape(shape.s).empty());
    EXPECT_TRUE(WmfShape(shape.s).empty());
    shape.s.nNodeCount = 65536;  // past what the calls take
    EXPECT_TRUE(EmfShape(shape.s).empty());
    // One point has no edge to draw, although the block does hold it.
    shape.s.nNodeCount = 1;
    EXPECT_TRUE(EmfShape(shape.s).empty());
    // With the true count back the same shape is drawn, so the refusals above came from the count
    // alone. It also leaves the shape consistent for its destructor.
    shape.s.nNodeCount = 4;
    EXPECT_FALSE(WmfShape(shape.s).empty());
}

// The pen style follows from the number of dash entries, with two entries told apart by their
// values: {3, 3} is dotted and {6, 2} dashed. Four entries match no style and give a solid pen,
// and a shape without a stroke gets a null pen.
TEST_F(MetafileShapes, StrokePenStylesAndWidths) {
    struct SCase {
        std::vector<uint32_t> dashes;  // empty: not dashed
        bool stroked;
        double width;
        UINT style;
        LONG penWidth;
    };
    // Widths are rounded to whole units, halves away from zero: 2.5 becomes 3.
    const SCase cases[] = {
        {{3, 3}, true, 1, PS_DOT, 1},       {{6, 2}, true, 1, PS_DASH, 1},
        {{3, 3, 3}, true, 1, PS_DASHDOT, 1}, {{1, 2, 3, 4, 5}, true, 1, PS_DASHDOTDOT, 1},
        {{1, 2, 3, 4}, true, 1, PS_SOLID, 1}, {{}, true, 2.5, PS_SOLID, 3},
        {{}, true, -2.5, PS_SOLID, 3},  // -3, of which the interface keeps the size     {{}, true, 0.4, PS_SOLID, 0},
        {{}, false, 1, PS_NULL, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "dashes " << c.dashes.size() << " width " << c.width);
        // No points are needed, as the pen is made from the stroke group alone.
        CShape shape(2, {}, false, c.stroked);
        shape.s.oStrokeGroup.dLineWidth = c.width;
        if (!c.dashes.empty()) {
            shape.s.oStrokeGroup.bDashed = 1;
            shape.s.oStrokeGroup.dashStyle.nDashCount = uint32_t(c.dashes.size());
            // The dash list is an owned block of 4-byte entries, which the shape's destructor
            // gives back together with the rest.
            shape.s.oStrokeGroup.dashStyle.hDashes = OwnedBlock(c.dashes.data(), 4 * c.dashes.size());
        }
        HPEN pen = nullptr;
        ASSERT_EQ(EmfCreateStrokePen(&shape.s, &pen), eErrNone);
        LOGPEN log{};
        // GetObjectA returns the number of bytes it stored, so this also confirms that the handle
        // is a plain pen with a LOGPEN behind it.
        ASSERT_EQ(GetObjectA(pen, sizeof log, &log), int(sizeof log));
        EXPECT_EQ(log.lopnStyle, c.style);
        EXPECT_EQ(log.lopnWidth.x, c.penWidth);
        EXPECT_EQ(log.lopnColor, kBlue);
        // The caller owns the pen; leaving it alive would fail the object count in TearDown.
        DeleteObject(pen);
    }
}

TEST_F(MetafileShapes, AHiddenShapeDrawsWithNullObjects) {
    CShape shape(2, Square(0, 0, 10), true, true);
    shape.s.bVisible = 0;
    // Uses the whole recording and not EmfShape, because the filter there would remove the records
    // that create the brush and the pen.
    const Bytes bytes = RecordEmf([&](HDC dc) { EmfConvertShape(dc, &shape.s, 100, 100); });
    std::vector<uint32_t> brushes, pens;
    for (const SRecord& r : EmfRecordsOf(bytes)) {
        // Both creation records start with the object's index, so the style is the second 32-bit
        // value, at byte 4.
        if (r.nType == EMR_CREATEBRUSHINDIRECT) brushes.push_back(r.U32(4));
        if (r.nType == EMR_CREATEPEN) pens.push_back(r.U32(4));
    }
    // Comparing whole lists also proves that exactly one brush and one pen were made, both null.
    EXPECT_EQ(brushes, std::vector<uint32_t>{BS_NULL});
    EXPECT_EQ(pens, std::vector<uint32_t>{uint32_t(PS_NULL)});
}

// --- Text ------------------------------------------------------------------------

const SRecord* Find(const std::vector<SRecord>& records, std::initializer_list<uint32_t> types) {
    // The pointer returned leads into the given vector, so callers keep that vector in a local
    // while they read the record. The first match wins, and a null result means that none of the
    // types occurs.
    for (const SRecord& r : records) {
        if (std::find(types.begin(), types.end(), r.nType) != types.end()) return &r;
    }
    return nullptr;
}

// The string a Windows metafile's text record carries.
Bytes WmfTextBytes(const SRecord& r) { return Bytes(r.body.begin() + 2, r.body.begin() + 2 + r.U16(0)); }

TEST_F(MetafileShapes, TextKeepsItsCodesInEachCharacterSet) {
    struct SCase {
        const char* name;
        std::vector<uint32_t> codes;
        uint8_t charset;
        const char* face;
        Bytes bytes;             // as the Windows metafile keeps them
        std::u16string wide;     // as the enhanced metafile does
    };
    // A code above 0xFF stands for two bytes, high byte first: 0x8140 is stored as 0x81, 0x40. The
    // Japanese case therefore has five bytes but three characters.
    const SCase cases[] = {
        {"Latin-1", {'A', 0xE9, 'z'}, 0, "Liberation Sans", {'A', 0xE9, 'z'}, u"A\u00E9z"},
        {"Shift-JIS", {0x8140, 0x82A0, 'A'}, 128, "Noto Sans CJK JP", {0x81, 0x40, 0x82, 0xA0, 'A'}, u"\u3000\u3042A"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CText text(c.codes, c.charset, c.face);
        const std::vector<SRecord> wmf =
            WmfRecordsOf(RecordWmf([&](HDC dc) { WmfConvertShape(dc, &text.s, 100, 100); }), 0);
        const SRecord* out = Find(wmf, {META_TEXTOUT});
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(WmfTextBytes(*out), c.bytes);
        const SRecord* font = Find(wmf, {META_CREATEFONTINDIRECT});
        ASSERT_NE(font, nullptr);
        // The body is the 16-bit font structure: five 2-byte fields, the last of them the weight
        // at 8, then three single-byte flags, then the character set at 13.
        EXPECT_EQ(font->body[13], c.charset);
        EXPECT_EQ(int16_t(font->U16(8)), 700);  // weight
        const SRecord* extra = Find(wmf, {META_SETTEXTCHAREXTRA});
        ASSERT_NE(extra, nullptr);
        // The font run asks for 2.7 between characters, and the fraction is cut off, not rounded,
        // to give 2.
        EXPECT_EQ(extra->U16(0), 2);

        const std::vector<SRecord> emf =
            EmfRecordsOf(RecordEmf([&](HDC dc) { EmfConvertShape(dc, &text.s, 100, 100); }));
        // The interface keeps the bytes, or their characters in the wide form.
        const SRecord* drawn = Find(emf, {EMR_EXTTEXTOUTW, EMR_EXTTEXTOUTA});
        ASSERT_NE(drawn, nullptr);
        // The text part starts at byte 28 with the reference point, followed by the character
        // count at 36 and the string's offset at 40. That offset counts from the start of the
        // record, so the 8 bytes missing from the body are taken off.
        const uint32_t n = drawn->U32(36), at = drawn->U32(40) - 8;
        if (drawn->nType == EMR_EXTTEXTOUTW) {
            std::u16string got;
            for (uint32_t i = 0; i < n; ++i) got.push_back(char16_t(drawn->U16(at + 2 * i)));
            EXPECT_EQ(got, c.wide);
        } else {
            EXPECT_EQ(Bytes(drawn->body.begin() + at, drawn->body.begin() + at + n), c.bytes);
            // One advance a byte: a character's on its first byte, none on a trail byte.
            const uint32_t dxAt = drawn->U32(64) - 8;
            // Guards the loop below, which reads one 4-byte advance for each of the n bytes.
            ASSERT_LE(dxAt + 4 * n, drawn->body.size());
            size_t advancing = 0;
            for (uint32_t i = 0; i < n; ++i) advancing += drawn->U32(dxAt + 4 * i) != 0;
            // For the Japanese case 3 of the 5 advances must be above zero, one for each
            // character.
            EXPECT_EQ(advancing, c.wide.size());
        }
        const SRecord* colour = Find(emf, {EMR_SETTEXTCOLOR});
        ASSERT_NE(colour, nullptr);
        // The text colour is the fill colour of the font run, which CText sets to blue.
        EXPECT_EQ(colour->U32(0), kBlue);
        // Baseline alignment, left.
        const SRecord* align = Find(emf, {EMR_SETTEXTALIGN});
        ASSERT_NE(align, nullptr);
        // TA_LEFT is 0, so left alignment adds no bit and the value equals TA_BASELINE.
        EXPECT_EQ(align->U32(0), TA_BASELINE);
    }
}

TEST_F(MetafileShapes, RotatedRightAlignedTextStartsWhereItsEndLies) {
    // Turned a quarter: the font's escapement is 900 and the string's right end
    // lies its width up from where the unturned one would begin.
    const CText text({'W', 'i', 'd', 'e'}, 0, "Liberation Sans", 2, 0, 1);
    // Both formats must agree on the placement, so each branch only pulls the point, angle and
    // alignment out of its own records, and the checks below are shared.
    for (bool emf : {true, false}) {
        SCOPED_TRACE(emf ? "enhanced" : "windows");
        LONG x = 0, y = 0, escapement = 0;
        uint32_t align = 0;
        if (emf) {
            const std::vector<SRecord> r =
                EmfRecordsOf(RecordEmf([&](HDC dc) { EmfConvertShape(dc, &text.s, 100, 100); }));
            const SRecord* out = Find(r, {EMR_EXTTEXTOUTW, EMR_EXTTEXTOUTA});
            const SRecord* font = Find(r, {EMR_EXTCREATEFONTINDIRECTW});
            const SRecord* a = Find(r, {EMR_SETTEXTALIGN});
            // All three records must exist before their fields are read; the assertion leaves the
            // test otherwise.
            ASSERT_TRUE(out && font && a);
            // The reference point is at 28 and 32 of the text record. In the font record the
            // escapement follows the object index, height and width, which puts it at 12.
            x = LONG(out->U32(28)), y = LONG(out->U32(32)), escapement = LONG(font->U32(12)), align = a->U32(0);
        } else {
            const std::vector<SRecord> r =
                WmfRecordsOf(RecordWmf([&](HDC dc) { WmfConvertShape(dc, &text.s, 100, 100); }), 0);
            const SRecord* out = Find(r, {META_TEXTOUT});
            const SRecord* font = Find(r, {META_CREATEFONTINDIRECT});
            const SRecord* a = Find(r, {META_SETTEXTALIGN});
            ASSERT_TRUE(out && font && a);
            // The string follows its 2-byte count and is padded to an even length: four characters
            // give 2 + (4 + 1) / 2 * 2 = 6.
            const size_t at = 2 + (out->U16(0) + 1) / 2 * 2;
            // This record stores y before x. Both are signed 16-bit values, and the cast keeps a
            // negative coordinate from reading as a large positive one.
            y = int16_t(out->U16(at)), x = int16_t(out->U16(at + 2));
            escapement = int16_t(font->U16(4)), align = a->U16(0);
        }
        // Escapement is counted in tenths of a degree, so 900 is a quarter turn.
        EXPECT_EQ(escapement, 900);
        EXPECT_EQ(align, uint32_t(TA_BASELINE | TA_RIGHT));
        // The text matrix starts the baseline at (30, 60). The point moves left by the string's
        // width and up by the same amount: a width of 40 would give (-10, 20).
        const LONG width = 30 - x;
        // The width depends on the font found, so it is only required to be plainly above zero;
        // otherwise two unmoved coordinates would pass the next check.
        EXPECT_GT(width, 10);
        EXPECT_EQ(60 - y, width);
    }
}

TEST_F(MetafileShapes, TextWithoutAFontRunOrWithTooFewElementsInItsBlock) {
    // No font run: no font is made and the character extra is 0.
    const CText bare({'A', 'B'}, 0, "", 0, 1, 0, false);
    const std::vector<SRecord> wmf = WmfRecordsOf(RecordWmf([&](HDC dc) { WmfConvertShape(dc, &bare.s, 100, 100); }), 0);
    EXPECT_EQ(Find(wmf, {META_CREATEFONTINDIRECT}), nullptr);
    // The character extra is still set without a font run, so that spacing from earlier text
    // cannot carry over.
    const SRecord* extra = Find(wmf, {META_SETTEXTCHAREXTRA});
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->U16(0), 0);

    // A count past the block: nothing of the text is drawn.
    CText text({'A', 'B'}, 0, "Liberation Sans");
    // Two codes make four elements, and the block was made for exactly those; a fifth would lie
    // past it.
    text.s.nElementCount = 5;
    // The records are a temporary here. That is sound because the result is only compared with
    // null and not read.
    EXPECT_EQ(Find(EmfRecordsOf(RecordEmf([&](HDC dc) { EmfConvertShape(dc, &text.s, 100, 100); })),
                   {EMR_EXTTEXTOUTW, EMR_EXTTEXTOUTA, EMR_EXTCREATEFONTINDIRECTW}),
              nullptr);
    EXPECT_EQ(Find(WmfRecordsOf(RecordWmf([&](HDC dc) { WmfConvertShape(dc, &text.s, 100, 100); }), 0),
                   {META_TEXTOUT, META_CREATEFONTINDIRECT}),
              nullptr);
    // Puts the true count back before the destructor passes the shape to FreeShape.
    text.s.nElementCount = 4;
}

TEST_F(MetafileShapes, WithoutTheWideFontCallEnhancedTextIsLeftOut) {
    const CText text({'A'}, 0, "Liberation Sans");
    // The export table is shared by the whole test program, so the change stays in force until
    // RestoreExports below.
    module_test::RemoveExport("GDI32.dll", "CreateFontIndirectW");
    const std::vector<SRecord> emf = EmfRecordsOf(RecordEmf([&](HDC dc) {
        HFONT font = nullptr;
        int extra = -1;
        // Making the font reports the error and leaves the handle null, while converting the shape
        // succeeds: one text that cannot be drawn must not end the whole export.
        EXPECT_EQ(EmfCreateTextFont(&text.s, &font, &extra, 100, 100).GetCode(), QuorErrorCode(117));
        EXPECT_EQ(font, nullptr);
        EXPECT_EQ(EmfConvertShape(dc, &text.s, 100, 100), eErrNone);
    }));
    module_test::RestoreExports();
    EXPECT_EQ(Find(emf, {EMR_EXTTEXTOUTW, EMR_EXTTEXTOUTA, EMR_EXTCREATEFONTINDIRECTW}), nullptr);
}

// --- The encoders ----------------------------------------------------------------

class MetafileWriter : public MetafileShapes {
protected:
    // Adds a fixed reference screen and a private temporary directory to the object count of the
    // base fixture.
    void SetUp() override {
        MetafileShapes::SetUp();
        // Comes after the base SetUp, whose reset would otherwise undo it. The screen is 1280 by
        // 960 pixels on 320 by 240 mm, a quarter of a millimetre a pixel, which makes the frame
        // sizes predictable.
        gdi_test::SetScreenProfile(SScreenProfile{1280, 960, 320, 240, 0});
        // The recordings' temporary files go where the test can see them.
        const char* old = std::getenv("TMPDIR");
        m_sOldTmp = old ? old : "";
        // Kept apart from the value, because a variable that is set but empty has to be restored
        // differently from one that was not set.
        m_bHadTmp = old != nullptr;
        setenv("TMPDIR", m_oTemp.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_bHadTmp)
            setenv("TMPDIR", m_sOldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // Each recording must have removed its temporary file by now, after success and failure
        // alike.
        EXPECT_TRUE(std::filesystem::is_empty(m_oTemp.Path())) << "temporary file left behind";
        gdi_test::Reset();
        MetafileShapes::TearDown();
    }
    // The request borrows the file, and the handlers borrow doc, so both belong to the caller. The
    // host is passed in so that a test can arrange failures first and read the call counts
    // afterwards.
    QuorErrorCode Write(bool emf, const SDocument& doc, vcQFile& file, CTestHost& host) {
        host.Request().pFile = &file;
        Serve(host, doc);
        return (emf ? EncodeEMF(&host.Request()) : EncodeWMF(&host.Request())).GetCode();
    }
    // The host and the file object live for this call alone, so the test can open the path as soon
    // as it returns.
    QuorErrorCode Write(bool emf, const SDocument& doc, const std::string& path) {
        CTestHost host;
        CQFileDisk file(path.c_str());
        return Write(emf, doc, file, host);
    }

    kff_test::CTempDir m_oTemp;
    // Kept apart from m_oTemp so that the written files don't count as leftovers there.
    kff_test::CTempDir m_oOut;
    std::string m_sOldTmp;
    bool m_bHadTmp = false;
};

TEST_F(MetafileWriter, PlaceableHeaderOfA640By480Picture) {
    const Bytes expected = {0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
                            0x02, 0xE0, 0x01, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x54};
    const auto header = PlaceableHeader(640, 480);
    EXPECT_EQ(Bytes(header.begin(), header.end()), expected);

    // The written file begins with it, and holds a metafile whose records the format's readers take.
    const std::string path = m_oOut.File("a.wmf");
    SDocument doc;
    // One layer without shapes: enough for the encoder to write a file, while no shape adds
    // records of its own.
    doc.layers = {{}};
    ASSERT_EQ(Write(false, doc, path), eErrNone);
    const Bytes file = kff_test::ReadBytes(path);
    ASSERT_GT(file.size(), 22u + 18u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 22), expected);
    // SetMetaFileBitsEx expects the standard header first, so the 22 placeable bytes are skipped.
    // A null result would mean that the bits were refused.
    HMETAFILE metafile = SetMetaFileBitsEx(UINT(file.size() - 22), file.data() + 22);
    ASSERT_NE(metafile, nullptr);
    DeleteMetaFile(metafile);
    // The complete record list in order: the setup must come first, and the end record directly
    // after it when nothing is drawn.
    const std::vector<uint32_t> setup = {META_SETMAPMODE, META_SETWINDOWORG, META_SETWINDOWEXT,
                                         META_SETPOLYFILLMODE, META_SETBKMODE, META_EOF};
    EXPECT_EQ(Types(WmfRecordsOf(file, 22)), setup);
}

TEST_F(MetafileWriter, EnhancedFrameComesFromTheReferenceScreen) {
    // Frame units are hundredths of a millimetre: 640 * 320 * 100 / 1280 = 16000 across and 480 *
    // 240 * 100 / 960 = 12000 down. For a width of 200000 the product is 6,400,000,000, which
    // needs more than 32 bits although the result, 5,000,000, does not.
    const RECT frame = MetafileFrame(640, 480, 320, 1280, 240, 960);
    EXPECT_EQ(frame.left, 0);
    EXPECT_EQ(frame.top, 0);
    EXPECT_EQ(frame.right, 16000);
    EXPECT_EQ(frame.bottom, 12000);
    // Past 32 bits before the division: still the true size.
    EXPECT_EQ(MetafileFrame(200000, 1, 320, 1280, 240, 960).right, 5000000);

    const std::string path = m_oOut.File("a.emf");
    SDocument doc;
    doc.layers = {{}};
    ASSERT_EQ(Write(true, doc, path), eErrNone);
    HENHMETAFILE metafile = GetEnhMetaFileA(path.c_str());
    ASSERT_NE(metafile, nullptr);
    ENHMETAHEADER header{};
    ASSERT_GT(GetEnhMetaFileHeader(metafile, sizeof header, &header), 0u);
    // The same figures now have to come through the encoder, which gets the screen size from the
    // profile set in SetUp.
    EXPECT_EQ(header.rclFrame.right, 16000);
    EXPECT_EQ(header.rclFrame.bottom, 12000);
    DeleteEnhMetaFile(metafile);
}

TEST_F(MetafileWriter, ShapesOfEveryVectorLayerInOrderAndPlayedWhereTheyLie) {
    // Filled without a stroke, so no blue outline can touch the pixels tested below.
    const CShape a(2, Square(10, 10, 20), true, false);
    const CShape b(3, Square(50, 50, 20), true, false);
    SDocument doc;
    doc.width = 100;
    doc.height = 100;
    // The empty layer in the middle must be fetched and released like the others but cause no
    // shape fetch: three layers, two shapes, three releases.
    doc.layers = {{&a.s}, {}, {&b.s}};
    for (bool emf : {true, false}) {
        SCOPED_TRACE(emf ? "enhanced" : "windows");
        const std::string path = m_oOut.File(emf ? "s.emf" : "s.wmf");
        CTestHost host;
        CQFileDisk file(path.c_str());
        ASSERT_EQ(Write(emf, doc, file, host), eErrNone);
        EXPECT_EQ(host.CallCount("lpfnGetLayer"), 3);
        EXPECT_EQ(host.CallCount("lpfnGetShapes"), 2);
        EXPECT_EQ(host.CallCount("lpfnReleaseLayer"), 3);
        // Only the enhanced format asks the host for the creator data.
        EXPECT_EQ(host.CallCount("lpfnGetCreatorData"), emf ? 1 : 0);

        // Played into a 100 x 100 white bitmap, both squares are red inside and white outside.
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateBitmap(100, 100, 1, 32, nullptr);
        // The former bitmap is kept so that it can be selected again below; a bitmap still
        // selected into a context cannot be deleted.
        HGDIOBJ old = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, 100, 100, WHITENESS);
        const Bytes bytes = kff_test::ReadBytes(path);
        if (emf) {
            HENHMETAFILE metafile = GetEnhMetaFileA(path.c_str());
            const RECT all{0, 0, 100, 100};
            EXPECT_TRUE(PlayEnhMetaFile(dc, metafile, &all));
            DeleteEnhMetaFile(metafile);
        } else {
            // The placeable header's bounds are the player's to map: here onto the whole bitmap.
            SetMapMode(dc, MM_ANISOTROPIC);
            SetViewportExtEx(dc, 100, 100, nullptr);
            HMETAFILE metafile = SetMetaFileBitsEx(UINT(bytes.size() - 22), bytes.data() + 22);
            EXPECT_TRUE(PlayMetaFile(dc, metafile));
            DeleteMetaFile(metafile);
        }
        // The squares cover 10 to 30 and 50 to 70 on both axes. (20, 20) and (60, 60) lie inside
        // them, (40, 40) between them and (5, 5) outside, so a shift or a wrong scale shows up.
        EXPECT_EQ(GetPixel(dc, 20, 20), kRed);
        EXPECT_EQ(GetPixel(dc, 60, 60), kRed);
        EXPECT_EQ(GetPixel(dc, 40, 40), RGB(255, 255, 255));
        EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 255, 255));
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
}

// The picture played back into a white 32-bit bitmap of its size, as 0xRRGGBB from the top.
std::vector<uint32_t> Played(const std::string& path, bool emf, int width, int height) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(width, height, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, width, height, WHITENESS);
    const Bytes bytes = kff_test::ReadBytes(path);
    if (emf) {
        HENHMETAFILE metafile = GetEnhMetaFileA(path.c_str());
        // An enhanced metafile is scaled to fit this rectangle. A Windows metafile has no such
        // argument, so the other branch sets the viewport and leaves the window to the records.
        const RECT all{0, 0, width, height};
        EXPECT_TRUE(PlayEnhMetaFile(dc, metafile, &all));
        DeleteEnhMetaFile(metafile);
    } else {
        SetMapMode(dc, MM_ANISOTROPIC);
        SetViewportExtEx(dc, width, height, nullptr);
        HMETAFILE metafile = SetMetaFileBitsEx(UINT(bytes.size() - 22), bytes.data() + 22);
        EXPECT_TRUE(PlayMetaFile(dc, metafile));
        DeleteMetaFile(metafile);
    }
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            // Swaps the red and blue bytes of the COLORREF, so that 0x0000FF, red, becomes
            // 0xFF0000 and can be compared with the colour table.
            pixels.push_back((c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF));
        }
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return pixels;
}

TEST_F(MetafileWriter, TheImageIsOneDibRecordAfterItsPaletteAndPlaysBackAsItsPixels) {
    // A 4-bit image of four colours, and a 24-bit one, each 7 x 3 (rows of odd lengths).
    const std::vector<uint32_t> table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    eps_test::SDibSpec indexed;
    indexed.nWidth = 7, indexed.nHeight = 3, indexed.nBits = 4, indexed.nClrUsed = 4, indexed.table = table;
    // Copied before any row is added, then stripped of its palette; the loop below fills the rows
    // of both images from the same pixel indices.
    eps_test::SDibSpec rgb = indexed;
    rgb.nBits = 24, rgb.nClrUsed = 0, rgb.table.clear();
    std::vector<uint32_t> top;  // the picture from its top row
    for (int y = 0; y < 3; ++y) {
        Bytes four(4, 0), full;
        for (int x = 0; x < 7; ++x) {
            const int index = (x + y) % 4;
            // Two pixels share a byte, the left one in the high half: indices 0 and 1 give 0x01.
            // Seven pixels take three and a half bytes, hence the four in each row.
            four[x / 2] |= uint8_t(x % 2 ? index : index << 4);
            const uint32_t c = table[index];
            // 24-bit rows store blue, green, red, which is the 0xRRGGBB value from its lowest byte
            // up.
            full.insert(full.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
            top.push_back(c);
        }
        indexed.rows.push_back(four);
        rgb.rows.push_back(full);
    }
    for (const eps_test::SDibSpec* spec : {&indexed, &rgb}) {
        for (bool emf : {true, false}) {
            SCOPED_TRACE(testing::Message() << spec->nBits << " bits, " << (emf ? "enhanced" : "windows"));
            SDocument doc;
            // Turning vectors off sends the encoder down the image path, and the document size
            // equals the image size, so each pixel plays back as one pixel.
            doc.width = 7, doc.height = 3, doc.vectors = false;
            doc.dib = eps_test::MakeDib(*spec);
            const std::string path = m_oOut.File(emf ? "i.emf" : "i.wmf");
            ASSERT_EQ(Write(emf, doc, path), eErrNone);
            const Bytes file = kff_test::ReadBytes(path);
            const std::vector<SRecord> records = emf ? EmfRecordsOf(file) : WmfRecordsOf(file, 22);
            std::vector<uint32_t> kinds;
            // Keeps the palette and image records in file order and ignores the rest, so the
            // comparison checks their order as well as their number.
            for (const SRecord& r : records) {
                for (uint32_t k : emf ? std::vector<uint32_t>{EMR_CREATEPALETTE, EMR_SELECTPALETTE, EMR_REALIZEPALETTE,
                                                              EMR_STRETCHDIBITS}
                                      : std::vector<uint32_t>{META_CREATEPALETTE, META_SELECTPALETTE,
                                                              META_REALIZEPALETTE, META_STRETCHDIB}) {
                    if (r.nType == k) kinds.push_back(k);
                }
            }
            const std::vector<uint32_t> paletted =
                emf ? std::vector<uint32_t>{EMR_CREATEPALETTE, EMR_SELECTPALETTE, EMR_REALIZEPALETTE, EMR_STRETCHDIBITS}
                    : std::vector<uint32_t>{META_CREATEPALETTE, META_SELECTPALETTE, META_REALIZEPALETTE,
                                            META_STRETCHDIB};
            // The 24-bit image must have no palette records at all, just the single image record.
            EXPECT_EQ(kinds, spec->nBits == 4 ? paletted : std::vector<uint32_t>{paletted.back()});
            EXPECT_EQ(Played(path, emf, 7, 3), top);
        }
    }
}

TEST_F(MetafileWriter, NothingToDrawLeavesTheFileUntouched) {
    const std::string path = m_oOut.File("keep.emf");
    ASSERT_TRUE(kff_test::WriteBytes(path, {1, 2, 3}));
    SDocument doc;
    // No vector export and no image set in doc: the encoders report success but must not open or
    // replace the target.
    doc.vectors = false;
    for (bool emf : {true, false}) {
        CTestHost host;
        CQFileDisk file(path.c_str());
        EXPECT_EQ(Write(emf, doc, file, host), eErrNone);
        EXPECT_EQ(host.CallCount("lpfnGetCreatorData"), 0);
        EXPECT_EQ(kff_test::ReadBytes(path), (Bytes{1, 2, 3}));
    }
}

TEST_F(MetafileWriter, FailuresLeaveAnExistingFileWhole) {
    const CShape a(2, Square(10, 10, 20), true, true);
    SDocument doc;
    // The same shape is lent twice, which works because the host hands out shared copies that
    // nobody frees.
    doc.layers = {{&a.s, &a.s}};
    const std::string path = m_oOut.File("keep.wmf");
    const Bytes before = {9, 8, 7, 6};
    struct SCase {
        const char* name;
        QuorErrorCode expected;
        std::function<void(CTestHost&, SDocument&)> arrange;
        // The default is high enough not to matter; the full disk case sets 0, so that the first
        // write fails.
        int writesAllowed = 1000;
    };
    const SCase cases[] = {
        {"attributes refused", eErrFileRead,
         [](CTestHost& h, SDocument&) { h.FailWith(&tSFILECALLBACKS::lpfnGetGraphicAttributes, eErrFileRead); }},
        {"a shape refused", eErrBadSignature,
         [](CTestHost& h, SDocument&) { h.FailWith(&tSFILECALLBACKS::lpfnGetShapes, eErrBadSignature); }},
        {"no layer fetch", eErrInvalidParameter,
         [](CTestHost& h, SDocument&) { h.Remove(&tSFILECALLBACKS::lpfnGetLayer); }},
        {"cancel while copying", eErrUserAbort, [](CTestHost& h, SDocument&) { h.CancelAfterReports(3); }},
        {"full disk", eErrFileWrite, [](CTestHost&, SDocument&) {}, 0},
        {"wider than the header holds", eErrImageTooLarge, [](CTestHost&, SDocument& d) { d.width = 32768; }},
    };
    // Every progress report reaches the host.
    timer_test::UseFakeClock(1000.0, 1.0);
    for (const SCase& c : cases) {
        for (bool emf : {true, false}) {
            // The width limit belongs to the placeable header, whose coordinates are signed 16-bit
            // values up to 32767; the enhanced format has no such bound.
            if (c.expected == eErrImageTooLarge && emf) continue;
            SCOPED_TRACE(testing::Message() << c.name << (emf ? " enhanced" : " windows"));
            ASSERT_TRUE(kff_test::WriteBytes(path, before));
            // A fresh copy for each run, since a case may change the size. The handlers refer to
            // it, so it is declared outside the call to Write.
            SDocument d = doc;
            CTestHost host;
            // Runs before Write installs the normal handlers through Serve, so the cases rely on a
            // failure or a removed callback holding against a later On.
            c.arrange(host, d);
            kff_test::CFailingDiskFile file(path.c_str(), c.writesAllowed);
            EXPECT_EQ(Write(emf, d, file, host), c.expected);
            EXPECT_EQ(kff_test::ReadBytes(path), before);
            // The directory may hold the kept file and nothing else, which catches a temporary
            // file written beside the target.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_oOut.Path()),
                                    std::filesystem::directory_iterator()),
                      1);
        }
    }
    // The clock is shared by the whole program, so later tests would otherwise run on the fake
    // one.
    timer_test::UseRealClock();
}

TEST_F(MetafileWriter, AFailedShapeFetchStillFreesTheShapeAndGivesTheLayerBack) {
    const CShape a(2, Square(10, 10, 20), true, true);
    SDocument doc;
    doc.layers = {{&a.s, &a.s, &a.s}, {&a.s}};
    CTestHost host;
    Serve(host, doc);
    int fetched = 0;
    // Replaces the shape handler that Serve installed, while the layer handler stays in use.
    host.On(&tSFILECALLBACKS::lpfnGetShapes, [&](SShapeData* s) {
                ++fetched;
                if (fetched == 2) {
                    // A record the host half filled: its blocks must still be freed.
                    s->nShapeType = 2;
                    // A small block that is not marked as shared, so the walker has to free it
                    // even though the fetch failed; the leak check of the base fixture catches it
                    // otherwise.
                    s->hNodes = OwnedBlock(&fetched, sizeof fetched);
                    return CErrorAutoThrow(eErrBadSignature);
                }
                *s = a.s;
                s->bPathShared = 1;
                return CErrorAutoThrow();
            });
    HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    // The layer writer is called directly on a recording, so the error can be seen without the
    // rest of the encoder around it.
    EXPECT_EQ(EmfWriteShapeLayers(&host.Request(), dc, 100, 100), eErrBadSignature);
    CloseEmf(dc);
    // The walk stops at the failed second shape: the third is not asked for, nor is the second
    // layer, yet the layer already fetched is released.
    EXPECT_EQ(fetched, 2);
    EXPECT_EQ(host.CallCount("lpfnGetLayer"), 1);
    EXPECT_EQ(host.CallCount("lpfnReleaseLayer"), 1);

    // A layer of no shapes, or a negative count, asks for none.
    SDocument empty;
    empty.layers = {{}};
    CTestHost second;
    Serve(second, empty);
    second.On(&tSFILECALLBACKS::lpfnGetLayer, [](SLayerData* l) {
                  l->nLayerType = 3;
                  // A count below zero must be read as no shapes. Taken as unsigned it would start
                  // a very long loop.
                  l->nShapeCount = -4;
                  return CErrorAutoThrow();
              });
    dc = CreateMetaFileA(nullptr);
    EXPECT_EQ(WmfWriteShapeLayers(&second.Request(), dc, 100, 100), eErrNone);
    CloseWmf(dc);
    // No shape is fetched, but the layer was obtained and so still has to be given back.
    EXPECT_EQ(second.CallCount("lpfnGetShapes"), 0);
    EXPECT_EQ(second.CallCount("lpfnReleaseLayer"), 1);
}

TEST_F(MetafileWriter, ADeviceThatRefusesTheBytesIsAFailure) {
    // This device can be opened, but each write to it fails as if the disk were full. Systems
    // without it skip the test.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    SDocument doc;
    doc.layers = {{}};
    // The picture itself has no shapes, so the error can come from writing the bytes and not from
    // converting them.
    for (bool emf : {true, false}) EXPECT_EQ(Write(emf, doc, "/dev/full"), eErrFileWrite) << emf;
}

}  // namespace
