// The WMF record handler over records built here: each geometry, text and
// bitmap record against the shape its builder makes from the arguments the
// record should give it, the anchors of lines and polygons, the brush and
// pen changes that last only for one shape, and the object table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"
#include "vector/metafile/metabitmap.h"
#include "vector/metafile/metatext.h"
#include "vector/metafile/metawmf.h"
#include "vector/tests/MetaBuilderFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Parameter words, then raw bytes padded to a word.
Bytes Rec(uint16_t function, std::initializer_list<int> words, Bytes tail = {}) {
    // The padding comes before the size is computed, so that the byte count halves evenly: a tail
    // of 5 bytes becomes 6 and counts as 3 words.
    if (tail.size() % 2) tail.push_back(0);
    Bytes r;
    // The size counts 16-bit words and includes the header itself: two words of size and one of
    // function make the 3. A rectangle with four parameters gives 3 + 4 = 7 words, or 14 bytes.
    AppendLE32(r, uint32_t(3 + words.size() + tail.size() / 2));
    AppendLE16(r, function);
    // Negative parameters wrap to their two's complement word, so -5 is stored as 0xFFFB and reads
    // back as -5 when taken as signed.
    for (int w : words) AppendLE16(r, uint16_t(w));
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

// A colour goes over as one little-endian dword, low byte first, for records whose only parameter
// is that dword.
Bytes Colour(uint32_t c) {
    Bytes b;
    AppendLE32(b, c);
    return b;
}

// Lays out 10 bytes: the style word, the width as a pair of words of which only the first is
// filled, then the colour dword.
Bytes LogPen(int style, int width, uint32_t colour) {
    Bytes b;
    AppendLE16(b, uint16_t(style));
    AppendLE16(b, uint16_t(width));
    AppendLE16(b, 0);
    AppendLE32(b, colour);
    return b;
}

// Builds a fixed block of 50 bytes: five words, eight single bytes and a 32-byte face name. The
// face may hold at most 32 characters, since it is copied without a length check, and 31 if a
// terminating zero is to remain.
Bytes LogFont(int height, uint8_t charset, uint8_t pitchAndFamily, const std::string& face) {
    Bytes f;
    AppendLE16(f, uint16_t(height));
    AppendLE16(f, 0);
    AppendLE16(f, 0);
    AppendLE16(f, 0);
    // The fifth word is the weight. The font test looks for this same 700 after selecting the
    // font.
    AppendLE16(f, 700);
    // Charset and pitch-and-family sit at the fourth and the last of these eight bytes; the
    // handler picks a default face from them when the name is empty.
    f.insert(f.end(), {0, 0, 0, charset, 0, 0, 0, pitchAndFamily});
    Bytes name(32, 0);
    std::memcpy(name.data(), face.data(), face.size());
    f.insert(f.end(), name.begin(), name.end());
    return f;
}

// A 2 x 2 DIB of 24 bits: header and two rows of 8 bytes.
Bytes Dib24() {
    Bytes d;
    AppendLE32(d, 40);
    AppendLE32(d, 2);
    AppendLE32(d, 2);
    AppendLE16(d, 1);
    AppendLE16(d, 24);
    // Six zero dwords complete the 40-byte header: 16 bytes are already written and 24 follow.
    for (int i = 0; i < 6; ++i) AppendLE32(d, 0);
    // A row is 2 pixels of 3 bytes, padded from 6 to 8, so two rows take 16 bytes and the whole
    // DIB 56. Each byte has its own value, 0x10 to 0x1F, so a copy that is shifted or cut fails a
    // byte comparison.
    for (int i = 0; i < 16; ++i) d.push_back(uint8_t(0x10 + i));
    return d;
}

struct SPt {
    double x, y;
};
// One expected node: its position, whether it opens a figure, and whether it carries the flag that
// closes the figure.
struct SAnchor {
    SPt p;
    bool start;
    bool close;
};

// The scratch surface of an import, as the play context of `context`.
class CPlaySurface {
public:
    explicit CPlaySurface(SMetaImportContext* context)
        : m_hDc(CreateCompatibleDC(nullptr)),
          m_hSurface(CreateCompatibleBitmap(m_hDc, 64, 64)),
          m_hPrevious(SelectObject(m_hDc, m_hSurface)) {
        // The context only borrows the handle. This object stays the owner, so it has to live for
        // as long as records are played that use the play context.
        context->hPlayDC = m_hDc;
    }
    ~CPlaySurface() {
        // A bitmap cannot be deleted while it is selected into a device context, so the earlier
        // one goes back first; the context itself goes last.
        SelectObject(m_hDc, m_hPrevious);
        DeleteObject(m_hSurface);
        DeleteDC(m_hDc);
    }
    // A copy would release the same three handles a second time.
    CPlaySurface(const CPlaySurface&) = delete;
    CPlaySurface& operator=(const CPlaySurface&) = delete;
    HDC Dc() const { return m_hDc; }

private:
    HDC m_hDc;
    HBITMAP m_hSurface;
    HGDIOBJ m_hPrevious;
};

// Plays hand-built records into the fixture's import context and reads the result back from the
// shape queue, the bitmap queue and the tracked DC state. State carries over from one Play to the
// next within a test, so a test that counts shapes empties the queue between its cases.
class MetaWmfTest : public CMetaBuilderTest {
protected:
    void SetUp() override {
        CMetaBuilderTest::SetUp();
        // With window and viewport extents equal the mapping ratio is 1, so record coordinates
        // reach the shapes unscaled and the expected anchors can be written in record units.
        Dc().nWindowExtX = Dc().nWindowExtY = 1;
        Dc().nViewportExtX = Dc().nViewportExtY = 1;
    }
    void TearDown() override {
        // Objects and saved states hang off the context, so they are released before the base
        // class takes its own part down.
        ClearMetaObjects(&m_ctx);
        FreeSavedDCStates(&m_ctx.oDC);
        CMetaBuilderTest::TearDown();
    }
    // Records go over in 4-byte aligned copies, as the enumeration hands them.
    int Play(const Bytes& record) {
        // Rounded up to whole dwords: a record of 14 bytes gets a 16-byte copy whose last two
        // bytes are zero. A read just past the end would go unnoticed here, which is why the test
        // of cut records makes copies of its own.
        std::vector<uint32_t> copy((record.size() + 3) / 4);
        std::memcpy(copy.data(), record.data(), record.size());
        return HandleWmfRecord(&m_ctx, &m_oTable, 1, reinterpret_cast<const METARECORD*>(copy.data()));
    }
    // Passed along with each record. The tests look objects up through the context with
    // FindMetaObject, not in this table.
    HANDLETABLE m_oTable{};
    // The pointers lead into the queued nodes themselves, in queue order, and are valid only until
    // the queue is freed.
    std::vector<const SShapeData*> Shapes(const SMetaImportContext& ctx) const {
        std::vector<const SShapeData*> out;
        for (SMetaShapeNode* node = ctx.pShapeHead; node; node = node->pNext) out.push_back(&node->oShape);
        return out;
    }
    // Copies the nodes out while the block is locked, so callers can keep the result after the
    // lock is gone. The count comes from the shape, not from the size of the block.
    static std::vector<SShapeNode> Nodes(const SShapeData& shape) {
        CLockedBlock block(shape.hNodes);
        auto* p = reinterpret_cast<const SShapeNode*>(block.Data());
        return std::vector<SShapeNode>(p, p + shape.nNodeCount);
    }
    static std::vector<STextElement> Elements(const SShapeData& shape) {
        CLockedBlock block(shape.hElements);
        auto* p = reinterpret_cast<const STextElement*>(block.Data());
        return std::vector<STextElement>(p, p + shape.nElementCount);
    }
    // Gives an empty string when the resource cannot be loaded.
    static std::string Name(UINT id) {
        char text[256];
        return LoadResourceText(id, text, sizeof(text)) ? text : "";
    }
    // The same shape, field for field: name, kind, style, geometry or text.
    static void ExpectSameShape(const SShapeData& got, const SShapeData& want) {
        EXPECT_STREQ(got.szName, want.szName);
        // The kind decides which fields are compared below, so a mismatch ends the comparison
        // here. The ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(got.nShapeType, want.nShapeType);
        EXPECT_EQ(got.bVisible, want.bVisible);
        // Type 1 is text: its matrix and elements are compared, and the stroke group and nodes are
        // left out.
        if (got.nShapeType == 1) {
            EXPECT_EQ(0, std::memcmp(got.adTextMatrix, want.adTextMatrix, sizeof(got.adTextMatrix)));
            ASSERT_EQ(got.nElementCount, want.nElementCount);
            const auto a = Elements(got), b = Elements(want);
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].nKind, b[i].nKind) << i;
                EXPECT_EQ(a[i].dwCode, b[i].dwCode) << i;
            }
            return;
        }
        const SStrokeGroup &g = got.oStrokeGroup, &w = want.oStrokeGroup;
        EXPECT_EQ(g.bStroked, w.bStroked);
        EXPECT_EQ(g.bFilled, w.bFilled);
        EXPECT_EQ(g.styStroke.dwColor, w.styStroke.dwColor);
        EXPECT_EQ(g.styFill.dwColor, w.styFill.dwColor);
        // Doubles are compared exactly on purpose: both shapes come from the same builder given
        // the same arguments, so not even a rounding difference is expected.
        EXPECT_EQ(g.dLineWidth, w.dLineWidth);
        EXPECT_EQ(g.bDashed, w.bDashed);
        // The counts must agree before the loop, which indexes both vectors by the length of the
        // first.
        ASSERT_EQ(got.nNodeCount, want.nNodeCount);
        EXPECT_EQ(0, std::memcmp(got.adShapeParams, want.adShapeParams, sizeof(got.adShapeParams)));
        const auto a = Nodes(got), b = Nodes(want);
        for (size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(a[i].dX, b[i].dX);
            EXPECT_EQ(a[i].dY, b[i].dY);
            EXPECT_EQ(a[i].dInX, b[i].dInX);
            EXPECT_EQ(a[i].dInY, b[i].dInY);
            EXPECT_EQ(a[i].dOutX, b[i].dOutX);
            EXPECT_EQ(a[i].dOutY, b[i].dOutY);
            EXPECT_EQ(a[i].bFigureStart, b[i].bFigureStart);
            EXPECT_EQ(a[i].wNodeFlags, b[i].wNodeFlags);
        }
    }
    static void ExpectAnchors(const SShapeData& shape, const std::vector<SAnchor>& want) {
        ASSERT_EQ(shape.nNodeCount, want.size());
        const auto nodes = Nodes(shape);
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(nodes[i].dX, want[i].p.x);
            EXPECT_EQ(nodes[i].dY, want[i].p.y);
            EXPECT_EQ(nodes[i].bFigureStart != 0, want[i].start);
            // Bit 0x80 of the node flags marks the node that closes its figure; other bits are not
            // looked at.
            EXPECT_EQ((nodes[i].wNodeFlags & 0x80) != 0, want[i].close);
        }
    }
};

TEST_F(MetaWmfTest, RecordsGiveTheirBuildersTheArgumentsInRecordOrder) {
    using Builder = std::function<int(SMetaDCState*, SMetaImportContext*)>;
    const Bytes dib = Dib24();
    struct SCase {
        const char* what;
        Bytes record;
        Builder expected;
    };
    const SCase cases[] = {
        {"rectangle", Rec(0x041B, {40, 30, 20, 10}),
         [](SMetaDCState* d, SMetaImportContext* c) {
             // The record lists its parameters last to first, bottom, right, top, left, so {40,
             // 30, 20, 10} must reach the builder as 10, 20, 30, 40.
             return BuildRectangleShape(d, c, 10, 20, 30, 40, kIdsRectangle);
         }},
        {"ellipse", Rec(0x0418, {40, 30, 20, 10}),
         [](SMetaDCState* d, SMetaImportContext* c) { return BuildEllipseShape(d, c, 10, 20, 30, 40); }},
        {"rounded rectangle", Rec(0x061C, {6, 5, 40, 30, 20, 10}),
         [](SMetaDCState* d, SMetaImportContext* c) { return BuildRoundRectShape(d, c, 10, 20, 30, 40, 5, 6); }},
        {"arc", Rec(0x0817, {8, 7, 6, 5, 40, 30, 20, 10}),
         [](SMetaDCState* d, SMetaImportContext* c) {
             // The same reversal holds for all eight words: 8, 7 are the end point's y and x, 6, 5
             // the start point's, and the rectangle follows. Chord and pie share this layout and
             // differ in the kind handed to the builder.
             const double rect[4] = {10, 20, 30, 40}, start[2] = {5, 6}, end[2] = {7, 8};
             return BuildArcShape(d, c, kMetaArc, rect, start, end);
         }},
        {"chord", Rec(0x0830, {8, 7, 6, 5, 40, 30, 20, 10}),
         [](SMetaDCState* d, SMetaImportContext* c) {
             const double rect[4] = {10, 20, 30, 40}, start[2] = {5, 6}, end[2] = {7, 8};
             return BuildArcShape(d, c, kMetaChord, rect, start, end);
         }},
        {"pie", Rec(0x081A, {8, 7, 6, 5, 40, 30, 20, 10}),
         [](SMetaDCState* d, SMetaImportContext* c) {
             const double rect[4] = {10, 20, 30, 40}, start[2] = {5, 6}, end[2] = {7, 8};
             return BuildArcShape(d, c, kMetaPie, rect, start, end);
         }},
        {"pattern block: no outline", Rec(0x061D, {0x0021, 0x00F0, 7, 9, 20, 10}),
         [](SMetaDCState* d, SMetaImportContext* c) {
             // Pen style 5 is what suppresses the outline. The record gives a size, not a second
             // corner: height 7 and width 9 from (10, 20) put the right edge at 10 + 9 = 19 and
             // the bottom at 20 + 7 = 27.
             d->nPenStyle = 5;
             return BuildRectangleShape(d, c, 10, 20, 19, 27, kIdsPatternRect);
         }},
        // An odd count of 3: the point from the fourth and fifth words.
        {"text out", Rec(0x0521, {3}, Bytes{'A', 'b', 'c', 0, 33, 0, 11, 0}),
         [](SMetaDCState* d, SMetaImportContext* c) { return BuildTextShape(d, c, 3, "Abc", 0, 11, 33, kIdsText); }},
        {"extended text", Rec(0x0A32, {33, 11, 2, 0}, Bytes{'H', 'i'}),
         [](SMetaDCState* d, SMetaImportContext* c) { return BuildTextShape(d, c, 2, "Hi", 0, 11, 33, kIdsText); }},
        // Clipped: a rectangle of 8 bytes before the string.
        {"clipped extended text", Rec(0x0A32, {33, 11, 2, 4, 0, 0, 5, 5}, Bytes{'H', 'i'}),
         [](SMetaDCState* d, SMetaImportContext* c) { return BuildTextShape(d, c, 2, "Hi", 4, 11, 33, kIdsText); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so that exactly one shape is queued when the comparison starts.
        FreeQueuedShapes(&m_ctx);
        ASSERT_EQ(Play(c.record), 1);
        SMetaImportContext ref;
        std::memset(static_cast<void*>(&ref), 0, sizeof(ref));
        // The reference starts from the same DC state as the handler had, but without the chain of
        // saved states, which stays with the fixture's context alone.
        ref.oDC = m_ctx.oDC;
        ref.oDC.pSaved = nullptr;
        // A further copy for the builder, because an expectation may change it, as the pattern
        // block does with its pen style.
        SMetaDCState dc = ref.oDC;
        ASSERT_EQ(c.expected(&dc, &ref), 1);
        const auto got = Shapes(m_ctx), want = Shapes(ref);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(want.size(), 1u);
        ExpectSameShape(*got[0], *want[0]);
        EXPECT_EQ(m_ctx.oDC.nPenStyle, 0u);  // put back after the pattern block
        FreeQueuedShapes(&ref);
    }
}

TEST_F(MetaWmfTest, LinesAndPolygonsHandTheirAnchorsOver) {
    struct SCase {
        const char* what;
        std::vector<Bytes> records;
        UINT name;
        bool filled;
        std::vector<SAnchor> anchors;
    };
    // Line records carry y before x, so {20, 10} is the point (10, 20), while point lists carry x
    // before y. A line without length is widened by half a unit to each side in x: 10 becomes 9.5
    // to 10.5. In the case of two triangles, the counts 3, 3 precede all points and each figure
    // opens and closes on its own.
    const SCase cases[] = {
        {"line", {Rec(0x0214, {20, 10}), Rec(0x0213, {40, 30})}, kIdsLine, false,
         {{{10, 20}, true, false}, {{30, 40}, false, false}}},
        {"line to the current position widens to a unit line",
         {Rec(0x0214, {20, 10}), Rec(0x0213, {20, 10})}, kIdsLine, false,
         {{{9.5, 20}, true, false}, {{10.5, 20}, false, false}}},
        {"one-point polyline", {Rec(0x0325, {1, 5, 6})}, kIdsPolyline, false,
         {{{4.5, 6}, true, false}, {{5.5, 6}, false, false}}},
        {"polyline", {Rec(0x0325, {3, 0, 0, 10, 0, 10, 10})}, kIdsPolyline, false,
         {{{0, 0}, true, false}, {{10, 0}, false, false}, {{10, 10}, false, false}}},
        // The repeated last point is dropped and the figure closed.
        {"polygon", {Rec(0x0324, {4, 0, 0, 10, 0, 10, 10, 0, 0})}, kIdsPolygon, true,
         {{{0, 0}, true, false}, {{10, 0}, false, false}, {{10, 10}, false, true}}},
        {"two triangles", {Rec(0x0538, {2, 3, 3, 0, 0, 4, 0, 0, 4, 10, 10, 14, 10, 10, 14})}, kIdsPolyPolygon, true,
         {{{0, 0}, true, false},
          {{4, 0}, false, false},
          {{0, 4}, false, true},
          {{10, 10}, true, false},
          {{14, 10}, false, false},
          {{10, 14}, false, true}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        FreeQueuedShapes(&m_ctx);
        // Position and line go over as separate records, so the line relies on the current
        // position that the first one left in the DC state.
        for (const Bytes& r : c.records) ASSERT_EQ(Play(r), 1);
        const auto shapes = Shapes(m_ctx);
        ASSERT_EQ(shapes.size(), 1u);
        EXPECT_EQ(shapes[0]->szName, Name(c.name));
        EXPECT_EQ(shapes[0]->oStrokeGroup.bFilled, c.filled ? 1 : 0);
        EXPECT_EQ(shapes[0]->oStrokeGroup.bStroked, 1);
        ExpectAnchors(*shapes[0], c.anchors);
        EXPECT_EQ(Dc().nBrushStyle, 0u);  // the brush is back
    }
    EXPECT_EQ(Dc().dCurX, 10);  // the last line left the position at its end
    // This also shows that the polyline and polygon cases leave the position alone: the last of
    // them ends at (10, 14).
    EXPECT_EQ(Dc().dCurY, 20);

    FreeQueuedShapes(&m_ctx);
    EXPECT_EQ(Play(Rec(0x0325, {0})), 1);                // no points
    EXPECT_EQ(Play(Rec(0x0325, {3, 0, 0, 10, 0})), 1);   // fewer points than counted
    // The counts ask for 3 + 9 = 12 points and the record holds 3. The first triangle is complete,
    // yet nothing is queued: the record is refused as a whole.
    EXPECT_EQ(Play(Rec(0x0538, {2, 3, 9, 0, 0, 4, 0, 0, 4})), 1);
    EXPECT_EQ(m_ctx.pShapeHead, nullptr);
}

TEST_F(MetaWmfTest, FittedPolygonsCloseOverARasterisedEdge) {
    m_ctx.bFitCurves = 1;
    // Three points without a repeated first one, so the edge from (20, 20) back to (0, 0) has to
    // come from closing the polygon.
    ASSERT_EQ(Play(Rec(0x0324, {3, 0, 0, 20, 0, 20, 20})), 1);
    const auto shapes = Shapes(m_ctx);
    ASSERT_EQ(shapes.size(), 1u);
    const auto nodes = Nodes(*shapes[0]);
    // Only a lower bound, since the number of nodes depends on how the diagonal is fitted. The
    // checks below hold for any such count: the bounds and the first node.
    ASSERT_GE(nodes.size(), 3u);
    // Every corner is kept and the closing diagonal is drawn back to the start.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const SShapeNode& n : nodes) {
        minX = std::min(minX, n.dX), maxX = std::max(maxX, n.dX);
        minY = std::min(minY, n.dY), maxY = std::max(maxY, n.dY);
    }
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(maxX, 20);
    EXPECT_EQ(minY, 0);
    EXPECT_EQ(maxY, 20);
    EXPECT_EQ(nodes.front().dX, 0);
    EXPECT_EQ(nodes.front().dY, 0);
}

TEST_F(MetaWmfTest, PixelsAndPatternBlocksChangeThePenOnlyForTheirShape) {
    ASSERT_EQ(Play(Rec(0x02FA, {}, LogPen(1, 1, 0x00FF0000))), 1);  // blue, dashed
    ASSERT_EQ(Play(Rec(0x012D, {0})), 1);
    // The colour is split into two words, low one first, followed by y and x. The pixel becomes a
    // unit line centred on x, from 4.5 to 5.5.
    ASSERT_EQ(Play(Rec(0x041F, {0x00FF, 0, 6, 5})), 1);  // red at (5, 6)
    const auto shapes = Shapes(m_ctx);
    ASSERT_EQ(shapes.size(), 1u);
    const SShapeData& pixel = *shapes[0];
    EXPECT_EQ(pixel.szName, Name(kIdsPixel));
    EXPECT_EQ(pixel.oStrokeGroup.styStroke.dwColor, 0x000000FFu);
    // The selected pen is dashed, so a zero here shows that the pixel was drawn with a pen of its
    // own.
    EXPECT_EQ(pixel.oStrokeGroup.bDashed, 0);
    EXPECT_EQ(pixel.oStrokeGroup.bFilled, 0);
    ExpectAnchors(pixel, {{{4.5, 6}, true, false}, {{5.5, 6}, false, false}});
    // Style and colour of the selected pen are back, which the next shape depends on.
    EXPECT_EQ(Dc().nPenStyle, 1u);
    EXPECT_EQ(Dc().crPenColor, 0x00FF0000u);
    EXPECT_EQ(Dc().nBrushStyle, 0u);
}

TEST_F(MetaWmfTest, SelectedObjectsSetTheDcState) {
    // Pen of width 0: selected as 1.
    ASSERT_EQ(Play(Rec(0x02FA, {}, LogPen(2, 0, 0x00123456))), 1);
    ASSERT_EQ(Play(Rec(0x012D, {0})), 1);
    EXPECT_EQ(Dc().nPenStyle, 2u);
    EXPECT_EQ(Dc().nPenWidthX, 1);
    EXPECT_EQ(Dc().crPenColor, 0x00123456u);

    // A brush of no kept parameters changes nothing.
    const SMetaDCState before = Dc();
    ASSERT_EQ(Play(Rec(0x00F8, {})), 1);  // index 1
    ASSERT_EQ(Play(Rec(0x012D, {1})), 1);
    EXPECT_EQ(Dc().nBrushStyle, before.nBrushStyle);
    EXPECT_EQ(Dc().crBrushColor, before.crBrushColor);

    // DIB pattern brushes: style 5 keeps nothing, style 3 its DIB.
    Bytes dib = Dib24();
    ASSERT_EQ(Play(Rec(0x0142, {5, 0}, dib)), 1);  // index 2
    ASSERT_EQ(Play(Rec(0x012D, {2})), 1);
    EXPECT_EQ(Dc().pPatternDIB, nullptr);
    EXPECT_EQ(Dc().nBrushStyle, before.nBrushStyle);
    // The brush of style 5 kept its slot although it holds no data, so this one lands at index 3.
    // The indices in this test rely on each creating record taking the lowest free slot.
    ASSERT_EQ(Play(Rec(0x0142, {3, 0}, dib)), 1);  // index 3
    ASSERT_EQ(Play(Rec(0x012D, {3})), 1);
    EXPECT_EQ(Dc().nBrushStyle, 3u);
    ASSERT_NE(Dc().pPatternDIB, nullptr);
    // The whole packed DIB is kept, its 40-byte header as well as the 16 bytes of rows.
    EXPECT_EQ(0, std::memcmp(Dc().pPatternDIB, dib.data(), dib.size()));
    // One whose rows the record does not hold keeps nothing.
    Bytes cut(dib.begin(), dib.end() - 4);
    ASSERT_EQ(Play(Rec(0x0142, {3, 0}, cut)), 1);  // index 4
    uint8_t* data = nullptr;
    uint32_t kind = 0;
    FindMetaObject(&data, &kind, 4, &m_ctx);
    EXPECT_EQ(kind, kMetaObjBrush);
    EXPECT_EQ(data, nullptr);

    // Selecting an index the table lacks, or deleting one, is harmless.
    ASSERT_EQ(Play(Rec(0x012D, {99})), 1);
    ASSERT_EQ(Play(Rec(0x01F0, {1})), 1);
    ASSERT_EQ(Play(Rec(0x00F7, {})), 1);  // takes the freed index 1
    FindMetaObject(&data, &kind, 1, &m_ctx);
    EXPECT_EQ(kind, kMetaObjPalette);
}

TEST_F(MetaWmfTest, FontsGetDefaultFacesAndComeBackOnRestore) {
    struct SCase {
        uint8_t charset;
        UINT face;
    };
    // Both fonts have an empty name and the same family byte, so the charset alone makes the
    // difference between the two faces.
    for (const SCase& c : {SCase{0, kIdsFaceRoman}, SCase{2, kIdsFaceSymbol}}) {
        ASSERT_EQ(Play(Rec(0x02FB, {}, LogFont(-20, c.charset, 0x10, ""))), 1);
        ASSERT_EQ(Play(Rec(0x012D, {0})), 1);
        // The face field holds 31 characters and a terminator, so a longer resource name is
        // compared by its first 31.
        EXPECT_EQ(std::string(Dc().oFont.lfFaceName), Name(c.face).substr(0, 31));
        EXPECT_EQ(Dc().oFont.lfWeight, 700);
        // Deleting frees index 0, so the next font created lands there again. The DC state keeps
        // the font it was given, as the copy taken after the loop relies on.
        ASSERT_EQ(Play(Rec(0x01F0, {0})), 1);
    }
    const LOGFONTA first = Dc().oFont;
    const int32_t ascent = Dc().nFontAscent;
    // Saves the state with the first font; the second font is then created, selected and dropped
    // again by the restore.
    ASSERT_EQ(Play(Rec(0x001E, {})), 1);
    ASSERT_EQ(Play(Rec(0x02FB, {}, LogFont(-40, 0, 0, "Courier New"))), 1);
    ASSERT_EQ(Play(Rec(0x012D, {0})), 1);
    EXPECT_STREQ(Dc().oFont.lfFaceName, "Courier New");
    ASSERT_EQ(Play(Rec(0x0127, {0xFFFF})), 1);  // -1: one level back
    EXPECT_STREQ(Dc().oFont.lfFaceName, first.lfFaceName);
    EXPECT_EQ(Dc().oFont.lfHeight, first.lfHeight);
    EXPECT_EQ(Dc().nFontAscent, ascent);
}

TEST_F(MetaWmfTest, MappingRecordsFollowTheirWords) {
    ASSERT_EQ(Play(Rec(0x020B, {-5, 7})), 1);
    ASSERT_EQ(Play(Rec(0x020C, {300, 400})), 1);
    // The y word comes first, in origin and extent records alike: {-5, 7} gives x = 7 and y = -5.
    EXPECT_EQ(Dc().nWindowOrgX, 7);
    EXPECT_EQ(Dc().nWindowOrgY, -5);
    EXPECT_EQ(m_ctx.nMaxWindowExtX, 400);
    EXPECT_EQ(m_ctx.nMaxWindowExtY, 300);
    EXPECT_TRUE(m_ctx.wMapFlags & kMetaMapSeen);
    ASSERT_EQ(Play(Rec(0x0410, {1, 2, 1, 2})), 1);  // both doubled
    // Each axis has its denominator word before its numerator: 400 * 2 / 1 = 800, and 300 * 2 / 1
    // = 600 for y.
    EXPECT_EQ(Dc().nWindowExtX, 800);
    EXPECT_EQ(Dc().nWindowExtY, 600);
    ASSERT_EQ(Play(Rec(0x0410, {0, 2, 0, 2})), 1);  // a zero denominator leaves them
    EXPECT_EQ(Dc().nWindowExtX, 800);
    ASSERT_EQ(Play(Rec(0x020F, {10, -10})), 1);
    // The offset is added to the origin, y first again: 7 - 10 = -3 and -5 + 10 = 5.
    EXPECT_EQ(Dc().nWindowOrgX, -3);
    EXPECT_EQ(Dc().nWindowOrgY, 5);
    ASSERT_EQ(Play(Rec(0x0209, {}, Colour(0x00ABCDEF))), 1);
    EXPECT_EQ(Dc().crTextColor, 0x00ABCDEFu);
    ASSERT_EQ(Play(Rec(0x020A, {3, 4})), 1);
    EXPECT_EQ(Dc().nBreakCount, 3);
    EXPECT_EQ(Dc().nBreakExtra, 4);
}

TEST_F(MetaWmfTest, BitmapRecordsPlaceTheirDibAtTheDestination) {
    const CPlaySurface play(&m_ctx);  // the placements take their coverage masks from it
    const Bytes dib = Dib24();
    struct SCase {
        const char* what;
        Bytes record;
    };
    // Destination (10, 20), 30 x 40, in each record's own word order.
    const SCase cases[] = {
        {"bit block", Rec(0x0940, {0x0020, 0x00CC, 1, 2, 40, 30, 20, 10}, dib)},
        {"stretched block", Rec(0x0B41, {0x0020, 0x00CC, 2, 2, 1, 2, 40, 30, 20, 10}, dib)},
        {"stretched DIB", Rec(0x0F43, {0x0020, 0x00CC, 0, 2, 2, 1, 2, 40, 30, 20, 10}, dib)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Play(c.record), 1);
        // The queue is not emptied between the cases; each placement is appended, so the newest
        // one is the tail. The last four words of all three records are height, width, y and x of
        // the destination, whatever number of words precedes them.
        SBitmapNode* node = m_ctx.pBitmapTail;
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->nDestX, 10);
        EXPECT_EQ(node->nDestY, 20);
        EXPECT_EQ(node->nDestWidth, 30);
        EXPECT_EQ(node->nDestHeight, 40);
        EXPECT_EQ(0, std::memcmp(node->pBits, dib.data(), dib.size()));
    }
    // Rows cut short: refused, nothing placed.
    const SBitmapNode* tail = m_ctx.pBitmapTail;
    // Two bytes less leave the last row 6 of its 8 bytes: the pixels are there but the padding is
    // not, and that is enough to refuse the record.
    ASSERT_EQ(Play(Rec(0x0940, {0x0020, 0x00CC, 1, 2, 40, 30, 20, 10}, Bytes(dib.begin(), dib.end() - 2))), 1);
    EXPECT_EQ(m_ctx.pBitmapTail, tail);
    FreeQueuedBitmaps(&m_ctx);
}

TEST_F(MetaWmfTest, ClipRecordsArePlayedOnThePlayContextAlone) {
    const CPlaySurface play(&m_ctx);
    const SMetaDCState before = Dc();
    ASSERT_EQ(Play(Rec(0x0416, {40, 30, 20, 10})), 1);  // intersect (bottom, right, top, left)
    ASSERT_EQ(Play(Rec(0x0220, {2, 1})), 1);            // offset by (1, 2)
    RECT box{};
    // The rectangle (10, 20)-(30, 40) moved by (1, 2) gives (11, 22)-(31, 42). It lies well inside
    // the 64 x 64 surface, so the surface's own edges do not affect the box.
    GetClipBox(play.Dc(), &box);
    EXPECT_EQ(box.left, 11);
    EXPECT_EQ(box.top, 22);
    EXPECT_EQ(box.right, 31);
    EXPECT_EQ(box.bottom, 42);
    EXPECT_EQ(Dc().nWindowOrgX, before.nWindowOrgX);  // the tracked state does not move
    EXPECT_EQ(Dc().nViewportOrgX, before.nViewportOrgX);
    EXPECT_EQ(Dc().nSaveDepth, before.nSaveDepth);
    EXPECT_EQ(m_ctx.pShapeHead, nullptr);
}

// Every record cut short at each word, and grown by spare words: nothing is
// read past the record (the copy is exactly its size, for the sanitizer), a
// short record never stops the pass, and spare words change nothing.
TEST_F(MetaWmfTest, RecordsCutShortOrOverlongStayInsideThemselves) {
    const CPlaySurface play(&m_ctx);
    const Bytes dib = Dib24();
    // All records run in one context without a reset, so objects, mapping and clipping left by one
    // are in force for the next.
    const std::vector<Bytes> records = {
        Rec(0x041B, {40, 30, 20, 10}),
        Rec(0x0418, {40, 30, 20, 10}),
        Rec(0x061C, {6, 5, 40, 30, 20, 10}),
        Rec(0x0817, {8, 7, 6, 5, 40, 30, 20, 10}),
        Rec(0x0830, {8, 7, 6, 5, 40, 30, 20, 10}),
        Rec(0x081A, {8, 7, 6, 5, 40, 30, 20, 10}),
        Rec(0x061D, {0x0021, 0x00F0, 7, 9, 20, 10}),
        Rec(0x0521, {3}, Bytes{'A', 'b', 'c', 0, 33, 0, 11, 0}),
        Rec(0x0A32, {33, 11, 5, 4, 0, 0, 5, 5}, Bytes{'H', 'e', 'l', 'l', 'o'}),
        Rec(0x0213, {40, 30}),
        Rec(0x0214, {20, 10}),
        Rec(0x0325, {3, 0, 0, 10, 0, 10, 10}),
        Rec(0x0324, {3, 0, 0, 10, 0, 10, 10}),
        Rec(0x0538, {2, 3, 3, 0, 0, 4, 0, 0, 4, 10, 10, 14, 10, 10, 14}),
        Rec(0x041F, {0x00FF, 0, 6, 5}),
        Rec(0x02FA, {}, LogPen(1, 3, 0x00FF0000)),
        Rec(0x02FC, {}, Bytes{0, 0, 0x11, 0x22, 0x33, 0, 0, 0}),
        Rec(0x02FB, {}, LogFont(-20, 0x80, 0, "Mincho")),
        Rec(0x0142, {3, 0}, dib),
        Rec(0x012D, {0}),
        Rec(0x01F0, {0}),
        Rec(0x0127, {0xFFFF}),
        Rec(0x020B, {0, 0}),
        Rec(0x020C, {64, 64}),
        Rec(0x0410, {1, 1, 1, 1}),
        Rec(0x0201, {}, Colour(0x00FFFFFF)),
        Rec(0x0231, {}, Colour(1)),
        Rec(0x0416, {40, 30, 20, 10}),
        Rec(0x0415, {4, 3, 2, 1}),
        Rec(0x0220, {2, 1}),
        Rec(0x0940, {0x0020, 0x00CC, 1, 2, 40, 30, 20, 10}, dib),
        Rec(0x0B41, {0x0020, 0x00CC, 2, 2, 1, 2, 40, 30, 20, 10}, dib),
        Rec(0x0F43, {0x0020, 0x00CC, 0, 2, 2, 1, 2, 40, 30, 20, 10}, dib),
    };
    auto playExact = [&](const Bytes& record) {
        // Allocated to the byte, unlike the copies of Play, so that no padding hides a read past
        // the end.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[record.size()]);
        std::memcpy(copy.get(), record.data(), record.size());
        return HandleWmfRecord(&m_ctx, &m_oTable, 1, reinterpret_cast<const METARECORD*>(copy.get()));
    };
    // Counts shapes and bitmaps together, so one number serves for records of either kind.
    auto queued = [&]() {
        size_t n = 0;
        for (SMetaShapeNode* s = m_ctx.pShapeHead; s; s = s->pNext) ++n;
        for (SBitmapNode* b = m_ctx.pBitmapHead; b; b = b->pNext) ++n;
        return n;
    };
    for (const Bytes& full : records) {
        const uint16_t function = LoadLE16(full.data() + 4);
        SCOPED_TRACE(testing::Message() << "record 0x" << std::hex << function);
        const size_t before = queued();
        ASSERT_EQ(playExact(full), 1);
        // What the complete record adds to the queues, zero for one that only changes state; the
        // overlong version has to add the same number.
        const size_t made = queued() - before;
        // Starts with the bare header of 3 words and stops one word short of the full record: a
        // rectangle of 7 words is tried with 3, 4, 5 and 6.
        for (size_t words = 3; words < full.size() / 2; ++words) {
            Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(2 * words));
            // The size field is rewritten to the new length, so the record agrees with itself and
            // only its parameters are lacking.
            StoreLE32(cut.data(), uint32_t(words));
            EXPECT_EQ(playExact(cut), 1) << words << " words";
        }
        Bytes longer = full;
        // Three spare words of extreme values, 0x7F7F, 0xFFFF and 0x8001, which are more likely
        // than zeros to show if they are taken for parameters.
        longer.insert(longer.end(), {0x7F, 0x7F, 0xFF, 0xFF, 0x01, 0x80});
        StoreLE32(longer.data(), uint32_t(longer.size() / 2));
        const size_t was = queued();
        EXPECT_EQ(playExact(longer), 1);
        EXPECT_EQ(queued() - was, made);
    }
    FreeQueuedBitmaps(&m_ctx);
}

}  // namespace
