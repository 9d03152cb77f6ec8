// Vector shapes of versions 4 and 5: their shape blocks byte for byte, every
// kind through whole documents, what each version keeps and drops, damaged
// blocks, and a version-5 document carried over to version 8.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "native/lmdvector.h"
#include "native/tests/LmdShapeSupport.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;

namespace {

// Checks how shapes are stored in versions 4 and 5, by comparing written blocks with bytes laid
// out by hand and by reading those bytes back into shapes. The helpers work in groups: a Make
// function fills an SShapeData, a Fixture function spells out the expected block, and a Check
// function states what is left after reading; a table joins them for the byte test. Other tests
// send shapes through EncodeVector and DecodeVector, feed decoded shapes to the writer again, and
// edit the fixtures at computed offsets. Shapes hold memory blocks, so the tests release what they
// make and read, and mark shapes lent to a writer as shared.
class LmdVector45 : public kff_test::CNoLeakTest {};

// Little-endian bytes in the order given.
struct SBytes {
    // The calls append here and return the object itself, so a chain of them reads in the order of
    // the bytes. A value too wide for u8 loses its upper bits in the cast.
    Bytes b;
    SBytes& u8(uint32_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    SBytes& u16(uint32_t v) {
        Put16(b, v);
        return *this;
    }
    SBytes& u32(uint32_t v) {
        Put32(b, v);
        return *this;
    }
    SBytes& f64(double v) {
        PutF64(b, v);
        return *this;
    }
    SBytes& text(const std::string& s) {
        // Adds the characters alone, without a length or an ending zero. A stored name therefore
        // needs its u16 length put in front by the caller, as in u16(3).text("Pen").
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // The bytes as a chunk: a u32 size that counts itself, then the bytes.
    Bytes Chunk() const {
        Bytes out;
        // The 4 is the size field itself: u16(1) becomes 06 00 00 00 01 00, and an empty body
        // would still give a size of 4. The offsets in the damage test rest on this.
        Put32(out, uint32_t(b.size() + 4));
        Append(out, b);
        return out;
    }
};

// Version 4's paint style: the kinds chunk says colour, then the colour chunk.
Bytes Paint4(uint32_t colour, uint32_t extra) {
    // The two chunks take 6 and 12 bytes, so behind a 10-byte block header one paint is 28 bytes
    // long. Version 5 lays out a style that has nothing but a colour in the same way, so the
    // version 5 tests can use this helper too.
    return Block(15, SBytes().u16(1).Chunk() + SBytes().u32(colour).u32(extra).Chunk());
}

// Writes one shape block with no document around it, so the result starts at the block's own
// header and can be compared directly with a fixture.
Bytes WriteShapeBytes(SShapeData& s, uint16_t version, QuorErrorCode* code = nullptr) {
    return WriteShapePart(version, [&](lmd::SLmdWriteContext& context) { lmd::WriteShapeBlock(context, s, version); },
                          code);
}

// The counterpart of WriteShapeBytes: it hands the bytes to ReadShapeBlock together with the end
// of the data, which bounds the read. The caller releases the shape with FreeShape, after a failed
// read as well.
QuorErrorCode ReadShapeBytes(const Bytes& bytes, uint16_t version, SShapeData& s) {
    return ReadShapePart(bytes, version,
                         [&](lmd::SLmdDecodeContext& context, uint64_t end) { lmd::ReadShapeBlock(context, s, end); });
}

void AddNode(SShapeData& s, const SShapeNode& node) {
    CLockedBlock nodes = CLockedBlock::Allocate(sizeof node);
    std::memcpy(nodes.Data(), &node, sizeof node);
    // Detaching passes the block to the shape, so leaving this function does not release it;
    // FreeShape does so later. The shape must not already have nodes, since the old handle would
    // be overwritten.
    s.hNodes = nodes.Detach().Detach();
    s.nNodeCount = 1;
}

void AddElements(SShapeData& s, const std::vector<STextElement>& e) {
    CLockedBlock block = CLockedBlock::Allocate(e.size() * sizeof(STextElement));
    // The elements are copied as raw memory into a block the shape then owns. The size is in bytes
    // here, while nElementCount below counts elements.
    std::memcpy(block.Data(), static_cast<const void*>(e.data()), e.size() * sizeof(STextElement));
    s.hElements = block.Detach().Detach();
    s.nElementCount = uint32_t(e.size());
}

uint32_t U32At(const uint8_t* record, size_t at) {
    uint32_t v;
    // Copied instead of read through a cast pointer, because the record is plain bytes and the
    // offset need not suit the alignment of the type.
    std::memcpy(&v, record + at, 4);
    return v;
}
double F64At(const uint8_t* record, size_t at) {
    double v;
    std::memcpy(&v, record + at, 8);
    return v;
}

// --- Version 4 -----------------------------------------------------------------

// A path of type 3 named "Pen" with a translating matrix and one node.
void MakePath4(SShapeData& s) {
    std::strcpy(s.szName, "Pen");
    // Stored as type 2. The writer applies the matrix to the nodes, and what remains is a free
    // path that needs no matrix.
    s.nShapeType = 3;
    s.cbTypeData = lmd::kPathTypeData;
    s.bShapeFlag0 = 1;
    s.bVisible = 1;
    s.dwShapeValue1 = 0x11223344;
    s.dwShapeValue2 = 7;
    SStrokeGroup& g = s.oStrokeGroup;
    g.bStroked = 1;
    g.bFilled = 2;  // stored as the byte it is
    g.bDashed = 1;  // no dash in this version
    // The width is stored as a u16, so the fraction is cut off: 3.75 is written as 3 and not
    // rounded to 4.
    g.dLineWidth = 3.75;
    g.nStartCap = 1;  // one cap for both ends: the end cap's
    g.nEndCap = 0;
    g.nJoin = 2;
    g.dMiterLimit = 4.5;
    g.styStroke.wPaintKinds = 1;
    g.styStroke.dwColor = 0xAABBCC;
    g.styStroke.dwColorExtra = 0xFFFFFFFF;
    g.styFill.wPaintKinds = 2;  // a gradient only: this version keeps a black colour instead
    g.styFill.nGradientNumber = 5;
    // Three rows, applied to a column of x, y and 1. The point (1, 2) becomes (1 + 10, 2 + 20) =
    // (11, 22), which is the first pair in the fixture's node.
    const double m[9] = {1, 0, 10, 0, 1, 20, 0, 0, 1};
    std::memcpy(s.adMatrix, m, sizeof m);
    // The first six numbers are three points, all moved by the matrix: (1, 2), (3, 4) and (5, 6)
    // become (11, 22), (13, 24) and (15, 26).
    AddNode(s, SShapeNode{1, 2, 3, 4, 5, 6, 1, 0, 0x80, 0});
}

Bytes Path4Fixture() {
    // The type is already 2 here, not the 3 that was set. The flags value 5 is 1 for flag 0 plus 4
    // for visible; flag 1 would add 2. A version 4 header has no name and so a fixed size of 18
    // bytes.
    const Bytes header = SBytes().u16(2).u32(5).u32(0x11223344).u32(7).Chunk();
    // The name sits in this chunk instead of the header. The chunk takes 4 + 5 + 1 + 2 + 3 + 8 =
    // 23 bytes, and the miter limit begins at offset 15. The end cap 0 does not appear as a 0,
    // because this version numbers caps in its own way.
    const Bytes path = SBytes().u16(3).text("Pen").u8(1).u16(3).u8(2).u8(2).u8(1).f64(4.5).Chunk();
    const Bytes node = SBytes().f64(11).f64(22).f64(13).f64(24).f64(15).f64(26).u8(1).u16(0x80).Chunk();
    // The second paint is the fill: it held a gradient alone, so a plain black colour is written
    // in its place. The node count has a chunk of its own ahead of the nodes.
    return Block(14, header + path + Paint4(0xAABBCC, 0xFFFFFFFF) + Paint4(0, 0) + SBytes().u32(1).Chunk() + node);
}

void CheckPath4(const SShapeData& s) {
    EXPECT_STREQ(s.szName, "Pen");
    EXPECT_EQ(s.nShapeType, 2u);
    EXPECT_EQ(s.bShapeFlag0, 1);
    EXPECT_EQ(s.bVisible, 1);
    EXPECT_EQ(s.dwShapeValue1, 0x11223344u);
    EXPECT_EQ(s.cbTypeData, lmd::kPathTypeData);
    const SStrokeGroup& g = s.oStrokeGroup;
    EXPECT_EQ(g.bStroked, 1);
    // The byte 2 was stored unchanged, but reading turns a value other than zero into 1.
    EXPECT_EQ(g.bFilled, 1);
    EXPECT_EQ(g.bDashed, 0);
    EXPECT_EQ(g.dLineWidth, 3.0);
    EXPECT_EQ(g.nStartCap, 0u);
    EXPECT_EQ(g.nEndCap, 0u);
    EXPECT_EQ(g.nJoin, 2u);
    // The four cap numbers are not stored in this version, and reading sets them to defaults that
    // add up to 4.
    EXPECT_EQ(g.dStartCap1 + g.dStartCap2 + g.dEndCap1 + g.dEndCap2, 4.0);
    EXPECT_EQ(g.dMiterLimit, 4.5);
    EXPECT_EQ(g.styStroke.wPaintKinds, 1);
    EXPECT_EQ(g.styStroke.dwColor, 0xAABBCCu);
    EXPECT_EQ(g.styStroke.dwColorExtra, 0xFFFFFFFFu);
    EXPECT_EQ(g.styFill.wPaintKinds, 1);
    EXPECT_EQ(g.styFill.dwColor, 0u);
    EXPECT_EQ(g.styFill.nGradientNumber, 0);
    // The nodes already carry the move, so the matrix is left at zero after reading. A writer must
    // take such a matrix to mean that there is nothing to apply.
    for (double v : s.adMatrix) EXPECT_EQ(v, 0.0);
    const auto nodes = NodesOf(s);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].dX, 11.0);
    EXPECT_EQ(nodes[0].dOutY, 26.0);
    EXPECT_EQ(nodes[0].wNodeFlags, 0x80);
}

// A text whose name and outline this version does not keep.
void MakeText4(SShapeData& s) {
    std::strcpy(s.szName, "T");
    s.nShapeType = 1;
    s.cbTypeData = lmd::kTextTypeData;
    s.bShapeFlag0 = 1;
    s.bShapeFlag1 = 1;
    s.bVisible = 1;
    s.dwShapeValue1 = 1;
    s.dwShapeValue2 = 2;
    s.nAlignment = 1;
    s.dwTextValue1 = 5;
    s.dwTextValue2 = 6;
    // Unlike a path's matrix, this one is not worked into other data: its nine numbers are stored
    // in order and come back as they are.
    for (int i = 0; i < 9; ++i) s.adTextMatrix[i] = i + 1.0;
    // This flag and the value after it have no place in a version 4 block, so both read back as
    // zero.
    s.bTextFlag = 1;
    s.dTextValue = 3.0;
    std::vector<STextElement> e(3);
    e[0].nKind = 2;
    std::strcpy(e[0].szFaceName, "Ab");
    e[0].bItalic = 1;
    // Set to 2 and not 1, so the test shows that this flag becomes a single bit in the file and
    // comes back as 1.
    e[0].bUnderline = 2;
    e[0].bFormatFlag3 = 1;
    e[0].bFormatFlag4 = 1;
    e[0].nWeight = 400;
    e[0].nCharSet = 2;
    // Stored as a whole number cut towards zero, so -10.7 becomes -10, written as 0xFFFFFFF6.
    // Rounding down would give -11 instead.
    e[0].dFontHeight = -10.7;
    e[0].bFormatFlag76 = 2;
    e[0].dCharSpacing = 0.25;
    // This outline is not written, as version 4 stores a single paint with a text format, the
    // fill. The different colours of the two paints would show a mix-up.
    e[0].oStrokeGroup.bStroked = 1;
    e[0].oStrokeGroup.styStroke.wPaintKinds = 1;
    e[0].oStrokeGroup.styStroke.dwColor = 0x445566;
    e[0].oStrokeGroup.styFill.wPaintKinds = 1;
    e[0].oStrokeGroup.styFill.dwColor = 0x112233;
    e[0].oStrokeGroup.styFill.dwColorExtra = 7;
    e[1].nKind = 1;
    e[1].dwCode = 10;
    e[2].nKind = 3;
    e[2].dwCode = 2;
    AddElements(s, e);
}

Bytes TextChunk(uint8_t alignment, uint32_t v1, uint32_t v2, double first) {
    SBytes b;
    // The chunk is 4 + 1 + 4 + 4 + 72 = 85 bytes in both versions, a number the offsets in the
    // damage test use. The matrix counts up from the given first value.
    b.u8(alignment).u32(v1).u32(v2);
    for (int i = 0; i < 9; ++i) b.f64(first + i);
    return b.Chunk();
}

Bytes Text4Fixture() {
    const Bytes header = SBytes().u16(1).u32(7).u32(1).u32(2).Chunk();
    // In the flags, 5 is 1 for italic plus 4 for underline; strike-out has the bit 2, as the
    // version 5 text shows. The byte 2 before the spacing is bFormatFlag76, kept as it was set,
    // unlike the underline.
    const Bytes format =
        SBytes().u16(2).text("Ab").u32(5).u32(400).u32(2).u32(0xFFFFFFF6).u8(2).f64(0.25).Chunk() + Paint4(0x112233, 7);
    // After the count, an element is a chunk with its kind followed by the data for that kind:
    // format and paint for kind 2, one u32 code for kinds 1 and 3. The reader has to know the kind
    // before it can tell what comes next.
    return Block(14, header + TextChunk(1, 5, 6, 1.0) + SBytes().u32(3).Chunk() + SBytes().u16(2).Chunk() + format +
                         SBytes().u16(1).Chunk() + SBytes().u32(10).Chunk() + SBytes().u16(3).Chunk() +
                         SBytes().u32(2).Chunk());
}

void CheckText4(const SShapeData& s) {
    EXPECT_STREQ(s.szName, "");
    EXPECT_EQ(s.nShapeType, 1u);
    EXPECT_EQ(s.bShapeFlag1, 1);
    EXPECT_EQ(s.nAlignment, 1);
    EXPECT_EQ(s.dwTextValue2, 6u);
    EXPECT_EQ(s.adTextMatrix[8], 9.0);
    EXPECT_EQ(s.bTextFlag, 0);
    EXPECT_EQ(s.dTextValue, 0.0);
    const auto e = Elements(s);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].nKind, 2u);
    EXPECT_STREQ(e[0].szFaceName, "Ab");
    EXPECT_EQ(e[0].bItalic, 1);
    EXPECT_EQ(e[0].bUnderline, 1);
    EXPECT_EQ(e[0].bFormatFlag3, 0);
    EXPECT_EQ(e[0].bFormatFlag4, 1);  // the shape's flag 0
    EXPECT_EQ(e[0].nWeight, 400u);
    EXPECT_EQ(e[0].nCharSet, 2u);
    EXPECT_EQ(e[0].dFontHeight, -10.0);
    EXPECT_EQ(e[0].bFormatFlag76, 1);
    EXPECT_EQ(e[0].dCharSpacing, 0.25);
    const SStrokeGroup& g = e[0].oStrokeGroup;
    // The maker left bFilled at zero. It comes back as 1 because the format stores a fill paint
    // and no flag beside it.
    EXPECT_EQ(g.bFilled, 1);
    EXPECT_EQ(g.styFill.dwColor, 0x112233u);
    EXPECT_EQ(g.styFill.dwColorExtra, 7u);
    // The outline set by the maker is gone: both its flag and its paint kinds read back as zero.
    EXPECT_EQ(g.bStroked, 0);
    EXPECT_EQ(g.styStroke.wPaintKinds, 0);
    EXPECT_EQ(e[1].dwCode, 10u);  // a line feed stays one
    EXPECT_EQ(e[2].nKind, 3u);
    EXPECT_EQ(e[2].dwCode, 2u);
}

// --- Version 5 -----------------------------------------------------------------

constexpr size_t kNamedValue = 516, kNamedNumber1 = 520, kNamedNumber2 = 528, kNamedFlag1 = 536, kNamedFlag2 = 537;

// A type-6 path whose matrix turns it by a quarter, with a gradient, a second named paint and a dash.
void MakePath5(SShapeData& s) {
    std::strcpy(s.szName, "Curve");
    // Like type 3 in version 4, this is written as type 2 once the matrix has been applied to the
    // nodes.
    s.nShapeType = 6;
    s.cbTypeData = lmd::kPathTypeData;
    s.bShapeFlag1 = 1;
    s.bVisible = 1;
    s.dwShapeValue1 = 3;
    s.dwShapeValue2 = 4;
    SStrokeGroup& g = s.oStrokeGroup;
    g.bStroked = 1;
    g.bFilled = 1;
    g.bDashed = 1;
    g.dLineWidth = 2.9;
    g.nStartCap = 3;
    g.bStartCapFlag = 1;
    g.dStartCap1 = 1.5;
    g.dStartCap2 = 2.5;
    g.nEndCap = 4;
    g.dEndCap1 = 3.5;
    g.dEndCap2 = 4.5;
    g.nJoin = 1;
    g.dMiterLimit = 10.0;
    SShapeStyle& st = g.styStroke;
    // 0x0B is 1 + 2 + 8: a colour, a gradient and the second named paint. The stroke block has
    // chunks for these three, in that order.
    st.wPaintKinds = 0x0B;
    st.dwColor = 0x010203;
    st.nGradientNumber = 0;  // still the full gradient in this version
    std::strcpy(st.oGradient.szName, "G");
    st.oGradient.bFlag = 1;
    // The first two values are stored. After reading, the last two repeat them, so 1, 2, 3, 4
    // comes back as 1, 2, 1, 2.
    const uint32_t values[4] = {1, 2, 3, 4};
    std::memcpy(st.oGradient.anValues, values, sizeof values);
    st.oGradient.dValue = 0.75;
    st.oGradient.wValue = 9;
    st.oGradient.nValue16 = 0x10;
    // One colour stop takes 8 bytes: a u32 colour and then two u16 values. The shape owns the
    // block after the detach, and wColorStopCount has to agree with its size.
    CLockedBlock stops = CLockedBlock::Allocate(8);
    const uint32_t colour = 0x00FF00;
    const uint16_t place[2] = {50, 60};
    std::memcpy(stops.Data(), &colour, 4);
    std::memcpy(stops.Data() + 4, place, 4);
    st.oGradient.hColorStops = stops.Detach().Detach();
    st.oGradient.wColorStopCount = 1;
    std::strcpy(reinterpret_cast<char*>(st.abNamedPaint2), "N");
    const uint32_t value = 77;
    const double first = 0.5, second = 8.0;
    // The named paint is a plain byte record, so its numbers are copied in at fixed offsets behind
    // the name.
    std::memcpy(st.abNamedPaint2 + kNamedValue, &value, 4);
    std::memcpy(st.abNamedPaint2 + kNamedNumber1, &first, 8);
    // This second number is not stored: 8.0 goes in, and reading gives the default 1.0.
    std::memcpy(st.abNamedPaint2 + kNamedNumber2, &second, 8);
    st.abNamedPaint2[kNamedFlag1] = 1;
    SShapeDash& d = g.dashStyle;
    d.nDashCap1 = 1;
    d.bDashCap1Flag = 1;
    d.dDashCap1Value1 = 0.5;
    d.dDashCap1Value2 = 0.25;
    d.nDashCap2 = 2;
    d.dDashCap2Value1 = 0.125;
    d.dDashCap2Value2 = 1.0;
    d.bDashFlag = 3;
    // The pattern is two u32 lengths in a block owned by the shape, so nDashCount must be 2 for
    // these 8 bytes.
    CLockedBlock dashes = CLockedBlock::Allocate(8);
    const uint32_t pattern[2] = {4, 2};
    std::memcpy(dashes.Data(), pattern, 8);
    d.hDashes = dashes.Detach().Detach();
    d.nDashCount = 2;
    // These parameters are not stored in version 5 either and read back as zeros.
    for (int i = 0; i < 6; ++i) s.adShapeParams[i] = i + 1.0;
    // Takes (x, y) to (-y, x), so the node's points (1, 2), (3, 4) and (5, 6) become (-2, 1), (-4,
    // 3) and (-6, 5).
    const double m[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(s.adMatrix, m, sizeof m);
    AddNode(s, SShapeNode{1, 2, 3, 4, 5, 6, 2, 0, 0x80, 0});
}

Bytes Path5Fixture() {
    // Version 5 puts the name in the header, ahead of the type, so the size is 20 bytes plus the
    // name, here 25. The position of the type depends on the name's length too. The flags value 6
    // is 2 for flag 1 plus 4 for visible.
    const Bytes header = SBytes().u16(5).text("Curve").u16(2).u32(6).u32(3).u32(4).Chunk();
    // Without a name this chunk has a fixed size of 54 bytes. Both caps are stored, each with its
    // flag and two numbers, and the width 2.9 is cut to 2.
    const Bytes path = SBytes()
                           .u8(1).u8(1).u8(1).u16(2)
                           .u8(3).u8(1).f64(1.5).f64(2.5)
                           .u8(4).u8(0).f64(3.5).f64(4.5)
                           .u8(1).f64(10.0)
                           .Chunk();
    // The kinds value decides which chunks follow, so it must be read first. The gradient chunk is
    // 36 bytes here and gives the number of stops; the stops follow in a separate chunk of 12
    // bytes.
    const Bytes stroke = Block(15, SBytes().u16(0x0B).Chunk() + SBytes().u32(0x010203).u32(0).Chunk() +
                                       SBytes().u16(1).text("G").u32(0).u8(1).u32(1).u32(2).f64(0.75).u16(9)
                                           .u16(0x10).u16(1).u16(0).Chunk() +
                                       SBytes().u32(0x00FF00).u16(50).u16(60).Chunk() +
                                       SBytes().u16(1).text("N").u32(77).f64(0.5).u8(1).u8(0).Chunk());
    // A style without paint kinds is still written, as a block with just the kinds chunk. Leaving
    // it out would put the dash block where the reader expects the fill.
    const Bytes fill = Block(15, SBytes().u16(0).Chunk());
    // The chunk covers the fixed fields and ends with the dash count. The two lengths after it are
    // bare u32 values with no chunk size, so the count alone tells how many to read.
    const Bytes dash = Block(19, SBytes().u8(1).u8(1).f64(0.5).f64(0.25).u8(2).u8(0).f64(0.125).f64(1.0).u8(3)
                                         .u32(2).Chunk() + SBytes().u32(4).u32(2).b);
    const Bytes node = SBytes().f64(-2).f64(1).f64(-4).f64(3).f64(-6).f64(5).u8(2).u16(0x80).Chunk();
    return Block(14, header + path + stroke + fill + dash + SBytes().u32(1).Chunk() + node);
}

void CheckPath5(const SShapeData& s) {
    EXPECT_STREQ(s.szName, "Curve");
    EXPECT_EQ(s.nShapeType, 2u);
    EXPECT_EQ(s.bShapeFlag0, 0);
    EXPECT_EQ(s.bShapeFlag1, 1);
    EXPECT_EQ(s.bVisible, 1);
    EXPECT_EQ(s.dwShapeValue2, 4u);
    const SStrokeGroup& g = s.oStrokeGroup;
    // The sum is 3 when the three flags have all come back as 1.
    EXPECT_EQ(g.bStroked + g.bFilled + g.bDashed, 3);
    EXPECT_EQ(g.dLineWidth, 2.0);
    EXPECT_EQ(g.nStartCap, 3u);
    EXPECT_EQ(g.dStartCap2, 2.5);
    EXPECT_EQ(g.nEndCap, 4u);
    EXPECT_EQ(g.dEndCap1, 3.5);
    EXPECT_EQ(g.nJoin, 1u);
    EXPECT_EQ(g.dMiterLimit, 10.0);
    for (double v : s.adShapeParams) EXPECT_EQ(v, 0.0);
    for (double v : s.adMatrix) EXPECT_EQ(v, 0.0);
    const SShapeStyle& st = g.styStroke;
    EXPECT_EQ(st.wPaintKinds, 0x0B);
    EXPECT_EQ(st.dwColor, 0x010203u);
    EXPECT_EQ(st.nGradientNumber, 0);
    EXPECT_EQ(st.dGradientShort, 0.0);
    EXPECT_STREQ(st.oGradient.szName, "G");
    EXPECT_EQ(st.oGradient.bFlag, 1);
    const uint32_t values[4] = {1, 2, 1, 2};
    EXPECT_EQ(std::memcmp(st.oGradient.anValues, values, sizeof values), 0);
    EXPECT_EQ(st.oGradient.dValue, 0.75);
    EXPECT_EQ(st.oGradient.wValue, 9);
    EXPECT_EQ(st.oGradient.nValue16, 0x10u);
    ASSERT_EQ(st.oGradient.wColorStopCount, 1);
    {
        // The inner scope ends the lock on the stops before the caller releases the shape.
        CLockedBlock stops(st.oGradient.hColorStops);
        ASSERT_TRUE(stops);
        EXPECT_EQ(U32At(stops.Data(), 0), 0x00FF00u);
        // The two u16 values read as one little-endian u32: 50 in the low half and 60 in the high
        // half, 50 + 60 * 65536 = 3932210.
        EXPECT_EQ(U32At(stops.Data(), 4), 50u | 60u << 16);
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(st.abNamedPaint2), "N");
    EXPECT_EQ(U32At(st.abNamedPaint2, kNamedValue), 77u);
    EXPECT_EQ(F64At(st.abNamedPaint2, kNamedNumber1), 0.5);
    EXPECT_EQ(F64At(st.abNamedPaint2, kNamedNumber2), 1.0);
    EXPECT_EQ(st.abNamedPaint2[kNamedFlag1], 1);
    EXPECT_EQ(g.styFill.wPaintKinds, 0);
    const SShapeDash& d = g.dashStyle;
    EXPECT_EQ(d.nDashCap2, 2u);
    EXPECT_EQ(d.dDashCap2Value1, 0.125);
    EXPECT_EQ(d.bDashFlag, 3);
    ASSERT_EQ(d.nDashCount, 2u);
    {
        CLockedBlock dashes(d.hDashes);
        ASSERT_TRUE(dashes);
        EXPECT_EQ(U32At(dashes.Data(), 4), 2u);
    }
    const auto nodes = NodesOf(s);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].dX, -2.0);
    EXPECT_EQ(nodes[0].dInY, 3.0);
    EXPECT_EQ(nodes[0].bFigureStart, 1);
}

// A text in format layout A with both paints, a line feed and a double-byte character.
void MakeText5(SShapeData& s) {
    std::strcpy(s.szName, "Txt");
    s.nShapeType = 1;
    s.cbTypeData = lmd::kTextTypeData;
    s.bShapeFlag0 = 1;
    s.bVisible = 1;
    s.dwShapeValue1 = 8;
    s.dwShapeValue2 = 9;
    s.nAlignment = 2;
    for (int i = 0; i < 9; ++i) s.adTextMatrix[i] = i - 2.0;
    std::vector<STextElement> e(3);
    e[0].nKind = 2;
    std::strcpy(e[0].szFaceName, "F");
    e[0].bStrikeOut = 1;
    // Version 5 does not store this flag or the next, and does not take flag 4 from the shape's
    // flag 0 as version 4 does. The shape's flag 0 is set here too, so the check would notice if
    // it did.
    e[0].bFormatFlag3 = 1;
    e[0].bFormatFlag4 = 1;
    e[0].dwFormatValue12 = 5;  // held by the later layouts only
    e[0].nWeight = 700;
    e[0].dFontHeight = 12.9;
    e[0].bFormatFlag76 = 1;
    e[0].dCharSpacing = 1.5;
    SStrokeGroup& g = e[0].oStrokeGroup;
    g.bStroked = 1;
    g.bFilled = 1;
    // The width inside a text format is cut to a whole number as for a path: 1.9 gives 1. The font
    // height 12.9 gives 12 in the same way.
    g.dLineWidth = 1.9;
    g.nStartCap = 1;
    g.bStartCapFlag = 1;
    g.dStartCap1 = 1;
    g.dStartCap2 = 2;
    g.nEndCap = 1;
    g.dEndCap1 = 3;
    g.dEndCap2 = 4;
    g.nJoin = 2;
    g.dMiterLimit = 5;
    g.styStroke.wPaintKinds = 1;
    g.styStroke.dwColor = 0xABCDEF;
    g.styFill.wPaintKinds = 1;
    g.styFill.dwColor = 0x123456;
    e[1].nKind = 1;
    e[1].dwCode = 10;
    e[2].nKind = 1;
    // The two bytes of the character travel as one u32 code in a single element.
    e[2].dwCode = 0x82A0;
    AddElements(s, e);
}

Bytes Text5Fixture() {
    const Bytes header = SBytes().u16(3).text("Txt").u16(1).u32(5).u32(8).u32(9).Chunk();
    // The long form of the format chunk: 32 bytes up to the spacing with this one-letter name,
    // then 50 bytes of stroke settings, 82 in all. The shorter form ends after the spacing.
    const Bytes format = SBytes()
                             .u16(1).text("F").u32(2).u32(700).u32(0).u32(12).u8(1).f64(1.5)
                             .u8(1).u8(1).u8(0).u16(1)
                             .u8(1).u8(1).f64(1).f64(2)
                             .u8(1).u8(0).f64(3).f64(4)
                             .u8(2).f64(5)
                             .Chunk();
    // The long form is followed by outline, fill and dash blocks. The dash block is there although
    // the text is not dashed: its 41 bytes of fields are zero, and so is the count at their end,
    // so no lengths follow.
    const Bytes styles = Block(15, SBytes().u16(1).Chunk() + SBytes().u32(0xABCDEF).u32(0).Chunk()) +
                         Block(15, SBytes().u16(1).Chunk() + SBytes().u32(0x123456).u32(0).Chunk()) +
                         Block(19, SBytes().text(std::string(41, '\0')).Chunk());
    return Block(14, header + TextChunk(2, 0, 0, -2.0) + SBytes().u32(3).Chunk() + SBytes().u16(2).Chunk() +
                         format + styles + SBytes().u16(1).Chunk() + SBytes().u32(10).Chunk() +
                         SBytes().u16(1).Chunk() + SBytes().u32(0x82A0).Chunk());
}

void CheckText5(const SShapeData& s) {
    EXPECT_STREQ(s.szName, "Txt");
    EXPECT_EQ(s.nAlignment, 2);
    EXPECT_EQ(s.adTextMatrix[0], -2.0);
    const auto e = Elements(s);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_STREQ(e[0].szFaceName, "F");
    EXPECT_EQ(e[0].bStrikeOut, 1);
    EXPECT_EQ(e[0].bFormatFlag3 + e[0].bFormatFlag4, 0);  // neither written nor read here
    EXPECT_EQ(e[0].dwFormatValue12, 0u);
    EXPECT_EQ(e[0].nWeight, 700u);
    EXPECT_EQ(e[0].dFontHeight, 12.0);
    EXPECT_EQ(e[0].dCharSpacing, 1.5);
    const SStrokeGroup& g = e[0].oStrokeGroup;
    EXPECT_EQ(g.bStroked, 1);
    EXPECT_EQ(g.dLineWidth, 1.0);
    EXPECT_EQ(g.dStartCap2, 2.0);
    EXPECT_EQ(g.dEndCap2, 4.0);
    EXPECT_EQ(g.nJoin, 2u);
    EXPECT_EQ(g.dMiterLimit, 5.0);
    EXPECT_EQ(g.styStroke.dwColor, 0xABCDEFu);
    EXPECT_EQ(g.styFill.dwColor, 0x123456u);
    EXPECT_EQ(e[1].dwCode, 10u);
    EXPECT_EQ(e[2].dwCode, 0x82A0u);
}

// A one-value shape with flag 0 clear and not visible: it is read back as visible.
void MakeValue5(SShapeData& s) {
    // Has neither name, nodes nor elements, so the block is the smallest of the fixtures: the
    // header and a chunk with the one value.
    s.nShapeType = 5;
    s.cbTypeData = lmd::kType5TypeData;
    s.dwType5Value = 0xC0FFEE;
    s.dwShapeValue1 = 1;
}

Bytes Value5Fixture() {
    // The name length is 0 and no characters follow, so the header chunk has its least size, 20
    // bytes. The flags are 0, yet the shape reads back as visible.
    return Block(14, SBytes().u16(0).u16(5).u32(0).u32(1).u32(0).Chunk() + SBytes().u32(0xC0FFEE).Chunk());
}

void CheckValue5(const SShapeData& s) {
    EXPECT_EQ(s.nShapeType, 5u);
    EXPECT_EQ(s.bVisible, 1);
    EXPECT_EQ(s.dwType5Value, 0xC0FFEEu);
}

// Ties one shape to the bytes it must be written as and to the check on what is read from them. A
// new case needs all three functions, and they must agree on the version.
struct SFixture {
    const char* name;
    uint16_t version;
    void (*make)(SShapeData&);
    Bytes (*bytes)();
    void (*check)(const SShapeData&);
};
const SFixture kFixtures[] = {
    {"version 4 path", 4, &MakePath4, &Path4Fixture, &CheckPath4},
    {"version 4 text", 4, &MakeText4, &Text4Fixture, &CheckText4},
    {"version 5 path", 5, &MakePath5, &Path5Fixture, &CheckPath5},
    {"version 5 text", 5, &MakeText5, &Text5Fixture, &CheckText5},
    {"version 5 one-value shape", 5, &MakeValue5, &Value5Fixture, &CheckValue5},
};

}  // namespace

// Each shape block as the format of its version lays it out, and read back
// from those bytes.
TEST_F(LmdVector45, ShapeBlocksByteForByte) {
    for (const SFixture& f : kFixtures) {
        SShapeData in;
        f.make(in);
        QuorErrorCode code;
        const Bytes out = WriteShapeBytes(in, f.version, &code);
        EXPECT_EQ(code, eErrNone) << f.name;
        // Compared as hex text, so a failure shows both byte strings.
        EXPECT_EQ(Hex(out), Hex(f.bytes())) << f.name;
        (void)FreeShape(&in);

        SShapeData back;
        // Reads the fixture and not the bytes just written, so an error shared by writer and
        // reader cannot cancel itself out.
        EXPECT_EQ(ReadShapeBytes(f.bytes(), f.version, back), eErrNone) << f.name;
        SCOPED_TRACE(f.name);
        f.check(back);
        (void)FreeShape(&back);
    }
}

// Every kind through whole documents: version 5 keeps the one-value shape,
// version 4 passes it over; both store the matrix kinds as free paths moved
// by their matrix.
TEST_F(LmdVector45, EveryShapeKindRoundTrips) {
    for (uint16_t version : {4, 5}) {
        QuorErrorCode code;
        std::vector<std::string> writeCalls;
        const Bytes doc = EncodeVector(version, 7, &code, nullptr, &writeCalls);
        ASSERT_EQ(code, eErrNone) << version;
        // The writer asks once for each of the seven shapes, also in version 4, where one of them
        // is then left out.
        EXPECT_EQ(CountOf(writeCalls, "lpfnGetShapes"), 7u);
        EXPECT_EQ(CountOf(writeCalls, "lpfnGetEncodeParms"), 1u) << "the shapes take the document's version";
        SShapes shapes;
        std::vector<std::string> calls;
        ASSERT_EQ(DecodeVector(doc, shapes, &calls), eErrNone) << version;
        EXPECT_EQ(CountOf(calls, "lpfnEndShapes"), 1u);
        std::vector<uint32_t> types;
        for (const auto& s : shapes.list) types.push_back(s->nShapeType);
        // Types 2, 3, 6 and 7 all come back as 2, and type 4 stays 4. Version 4 has no entry for
        // type 5, so its list is one shorter.
        const std::vector<uint32_t> stored =
            version == 4 ? std::vector<uint32_t>{1, 2, 2, 4, 2, 2} : std::vector<uint32_t>{1, 2, 2, 4, 5, 2, 2};
        EXPECT_EQ(types, stored);
        // Runs over the stored shapes while i runs over the made ones. It moves on only when a
        // shape was stored, so after the type 5 that version 4 drops, the pairs still match.
        size_t next = 0;
        for (uint32_t i = 0; i < 7; ++i) {
            const uint32_t type = i + 1;
            if (version == 4 && type == 5) continue;
            SShapeData in;
            MakeShape(i, in);
            const SShapeData& out = *shapes.list[next++];
            SCOPED_TRACE(std::to_string(version) + " type " + std::to_string(type));
            // A text in version 4 loses its name, as there is no room for it in the header or in
            // the text chunk. Paths keep theirs in the path chunk.
            EXPECT_STREQ(out.szName, version == 4 && type == 1 ? "" : in.szName);
            ExpectHeaderKept(out, in);
            EXPECT_EQ(out.bVisible, 1);
            if (type == 5) {
                EXPECT_EQ(out.dwType5Value, 0xC0FFEEu);
            }
            if (type == 1) {
                const auto e = Elements(out);
                ASSERT_EQ(e.size(), 5u);
                EXPECT_EQ(e[0].nKind, 3u);
                EXPECT_EQ(e[1].dFontHeight, 12.0);
                EXPECT_EQ(e[1].oStrokeGroup.styFill.dwColor, 0x123456u);
                EXPECT_EQ(e[3].dwCode, 10u);
                EXPECT_EQ(e[4].dwCode, 0x82A0u);
            }
            if (type != 1 && type != 5) {
                const SStrokeGroup& g = out.oStrokeGroup;
                EXPECT_EQ(g.dLineWidth, 2.0);
                EXPECT_EQ(g.styStroke.dwColor, 0x0000FFu);
                // Version 4 keeps a filled byte as it is and one cap, in its own numbering.
                EXPECT_EQ(g.bFilled, version == 4 ? 1 : 0);
                EXPECT_EQ(g.nStartCap, 1u);
                EXPECT_EQ(g.nEndCap, version == 4 ? 1u : 3u);
                EXPECT_EQ(g.dStartCap2, version == 4 ? 1.0 : 2.0);
                EXPECT_EQ(g.nJoin, 2u);
                // The middle number of the matrix stands for the whole here: it was 14 and is zero
                // once the matrix has been applied.
                EXPECT_EQ(out.adMatrix[4], 0.0);
                const auto b = NodesOf(out);
                ASSERT_EQ(b.size(), 2u);
                // (1, 2) through rows 10 11 12 / 13 14 15 / 16 17 18.
                EXPECT_DOUBLE_EQ(b[0].dX, (10 + 22 + 12) / (16.0 + 34 + 18));
                EXPECT_EQ(b[1].wNodeFlags, 0x81);
            }
            (void)FreeShape(&in);
        }
    }
}

// What version 4 alone does: a one-value shape is released unwritten and the
// count says what the block holds; a visible path with neither outline nor
// fill becomes an invisible outline; a paint without a colour is black.
TEST_F(LmdVector45, Version4KeepsWhatItCanHold) {
    std::vector<std::string> calls;
    QuorErrorCode code;
    // The callback supplies shape i: first a visible path without outline and fill, then the
    // one-value shape, then the same bare path but hidden. MakeShape counts from 0, so 4 gives
    // type 5 and 1 gives type 2.
    const Bytes doc = EncodeVector(4, 3, &code, [](uint32_t i, SShapeData* s) {
        if (i == 1) {
            MakeShape(4, *s);  // the one-value shape
        } else {
            MakeShape(1, *s);
            s->oStrokeGroup.bStroked = 0;
            s->oStrokeGroup.bFilled = 0;
            s->oStrokeGroup.styStroke.wPaintKinds = 0;
            s->bVisible = uint8_t(i == 0 ? 1 : 0);
        }
        return CErrorAutoThrow();
    }, &calls);
    ASSERT_EQ(code, eErrNone);
    EXPECT_EQ(CountOf(calls, "lpfnGetShapes"), 3u);
    // The first bytes of the block of type 13, which holds the shapes. Searching for them finds
    // the block without knowing what stands before it.
    const Bytes vector = {'~', 'B', 'K', 0, 13, 0};
    const auto at = std::search(doc.begin(), doc.end(), vector.begin(), vector.end());
    ASSERT_NE(at, doc.end());
    // Offset 14 is the first field after the 10-byte block header and the 4-byte chunk size. It
    // holds 2 although three shapes were supplied, so the count must leave out the dropped one.
    EXPECT_EQ(LoadLE32(&*at + 14), 2u);
    const Bytes shape = {'~', 'B', 'K', 0, 14, 0};
    size_t blocks = 0;
    // Counts the headers of shape blocks. The step of one byte after a match is needed, or the
    // search would find the same header again without end.
    for (auto p = doc.begin(); (p = std::search(p, doc.end(), shape.begin(), shape.end())) != doc.end(); ++p) ++blocks;
    EXPECT_EQ(blocks, 2u);

    SShapes shapes;
    ASSERT_EQ(DecodeVector(doc, shapes), eErrNone);
    ASSERT_EQ(shapes.list.size(), 2u);
    // This was the visible path with nothing to draw. An outline is now switched on and the shape
    // hidden, and as the outline had no paint kinds, its colour is black.
    const SShapeData& moved = *shapes.list[0];
    EXPECT_EQ(moved.bVisible, 0);
    EXPECT_EQ(moved.oStrokeGroup.bStroked, 1);
    EXPECT_EQ(moved.oStrokeGroup.styStroke.wPaintKinds, 1);
    EXPECT_EQ(moved.oStrokeGroup.styStroke.dwColor, 0u);
    // This path was hidden from the start, so the change does not apply and its outline stays off.
    const SShapeData& hidden = *shapes.list[1];
    EXPECT_EQ(hidden.bVisible, 0);
    EXPECT_EQ(hidden.oStrokeGroup.bStroked, 0);
    WriteSeed("vector-v4-dropped-kind", doc);

    // A shape of no type at all is not passed over like the one-value shape: the save fails.
    EncodeVector(4, 1, &code, [](uint32_t, SShapeData* s) {
        // Every other field is left as the writer supplied it; the unknown type alone makes the
        // whole save fail with a parameter error.
        s->nShapeType = 9;
        return CErrorAutoThrow();
    });
    EXPECT_EQ(code, eErrInvalidParameter);
}

// Paths read from either version carry no matrix; written again they keep
// their nodes where they are instead of collapsing them to the origin.
TEST_F(LmdVector45, ShapesReadBackAreWrittenAgainUnmoved) {
    for (uint16_t version : {4, 5}) {
        SShapes first;
        ASSERT_EQ(DecodeVector(EncodeVector(version, 4), first), eErrNone);
        ASSERT_EQ(first.list.size(), 4u);
        QuorErrorCode code;
        const Bytes again = EncodeVector(version, 4, &code, [&](uint32_t i, SShapeData* s) {
            *s = *first.list[i];
            // The assignment copies the handles too, so the writer and the list refer to the same
            // blocks. The shared mark keeps the writer from releasing them. Which mark is needed
            // depends on the type: texts hold elements, paths hold nodes.
            if (s->nShapeType == 1)
                s->bTextShared = 1;
            else
                s->bPathShared = 1;
            return CErrorAutoThrow();
        });
        ASSERT_EQ(code, eErrNone);
        SShapes second;
        ASSERT_EQ(DecodeVector(again, second), eErrNone);
        ASSERT_EQ(second.list.size(), 4u);
        // Begins at 1 because shape 0 is the text, which has no nodes to compare.
        for (size_t i = 1; i < 4; ++i) {
            const auto a = NodesOf(*first.list[i]), b = NodesOf(*second.list[i]);
            ASSERT_EQ(a.size(), 2u);
            ASSERT_EQ(b.size(), 2u);
            // Equal byte for byte, not just nearly equal: a second pass through the format must
            // not recalculate the points.
            EXPECT_EQ(std::memcmp(a.data(), b.data(), 2 * sizeof(SShapeNode)), 0) << version << " " << i;
        }
    }
}

namespace {

// The fixture with bytes [at, at + count) replaced and the u32 lengths at
// `lengths` (chunk sizes, nested block lengths) and the outer block's moved
// by the difference.
Bytes Edit(Bytes b, size_t at, size_t count, const Bytes& with, std::initializer_list<size_t> lengths) {
    b.erase(b.begin() + long(at), b.begin() + long(at + count));
    b.insert(b.begin() + long(at), with.begin(), with.end());
    // Signed, because an edit may shorten the data. Taking out one byte gives -1, and a header
    // chunk of 18 becomes 17.
    const int64_t delta = int64_t(with.size()) - int64_t(count);
    // The positions are used after the bytes have been replaced, so they must lie ahead of the
    // edit; a length behind it would have moved.
    auto move = [&](size_t p) { StoreLE32(b.data() + p, uint32_t(int64_t(LoadLE32(b.data() + p)) + delta)); };
    // The outer block's length is always adjusted, so a damaged chunk is refused for its own fault
    // and not because the block ends in the wrong place.
    move(6);
    for (size_t p : lengths) move(p);
    return b;
}

}  // namespace

// Chunks of the older forms that do not hold their name and fields, types
// the version does not store, and counts the data cannot hold are refused
// before anything is read past them or allocated for them.
TEST_F(LmdVector45, DamagedShapeBlocksAreRefused) {
    const Bytes path4 = Path4Fixture(), text4 = Text4Fixture(), path5 = Path5Fixture(), text5 = Text5Fixture();
    // Offsets in the fixtures: block 14's body at 10, its header chunk of 18
    // (version 4) or 20 + n bytes, then the type's first chunk.
    const size_t path4Chunk = 28, text4Format = 28 + 85 + 8 + 6;
    // The stroke block follows the header of 25 bytes and the path chunk of 54. For the text, 23
    // is the header with its three-letter name, 85 the text chunk, 8 the count and 6 the kind of
    // the first element.
    const size_t path5Stroke = 10 + 25 + 54, text5Format = 10 + 23 + 85 + 8 + 6;
    // Past the stroke block's header (10), its kinds chunk (6) and its colour chunk (12), at
    // offset 117.
    const size_t gradient = path5Stroke + 10 + 6 + 12;
    // Past the gradient chunk (36) and the chunk with its single stop (12), at offset 165.
    const size_t named2 = gradient + 36 + 12;
    Bytes type5 = path4, type6 = path4, type6in5 = path5, type7in5 = path5;
    // The type is the first field of a version 4 header chunk: 10 bytes of block header and 4 of
    // chunk size come before it. One byte is enough to change it, as the upper byte is zero.
    type5[14] = 5;
    type6[14] = 6;
    // In version 5 the name comes first, so the type lies behind the chunk size, the name length
    // and the five letters of "Curve". The writer turns types 6 and 7 into 2, and the reader
    // refuses them.
    type6in5[10 + 4 + 2 + 5] = 6;
    type7in5[10 + 4 + 2 + 5] = 7;
    const size_t paint4 = 10 + 6 + 12;  // a version-4 paint block
    // A new case has to list the sizes its edit should keep right. With an empty list the chunk's
    // own size stays as it was, which is how a name gets too long for its chunk: 40 letters cannot
    // fit in a gradient chunk of 36 bytes.
    const struct {
        const char* what;
        uint16_t version;
        Bytes bytes;
    } cases[] = {
        {"version 4 header chunk of 17 bytes", 4, Edit(path4, 27, 1, {}, {10})},
        {"version 4 shape of type 5", 4, type5},
        {"version 4 shape of type 6", 4, type6},
        {"version 5 shape of type 6", 5, type6in5},
        {"version 5 shape of type 7", 5, type7in5},
        {"version 4 path name past its chunk", 4, Edit(path4, path4Chunk + 4, 2, {10, 0}, {})},
        {"version 4 path chunk without the miter limit", 4, Edit(path4, path4Chunk + 15, 1, {}, {path4Chunk})},
        {"version 4 colour chunk of 8 bytes", 4,
         Edit(path4, path4Chunk + 23 + 16 + 8, 4, {}, {path4Chunk + 23 + 16, path4Chunk + 23 + 6})},
        {"version 4 format chunk without the spacing", 4, Edit(text4, text4Format + 32, 1, {}, {text4Format})},
        {"version 5 path chunk of 53 bytes", 5, Edit(path5, 10 + 25 + 53, 1, {}, {10 + 25})},
        {"version 5 gradient name past its chunk", 5, Edit(path5, gradient + 4, 2, {40, 0}, {})},
        {"version 5 gradient in the short form", 5,
         Edit(path5, gradient + 4, 32, SBytes().u32(0).f64(1.0).b, {gradient, path5Stroke + 6})},
        {"version 5 named paint name past its chunk", 5, Edit(path5, named2 + 4, 2, {20, 0}, {})},
        {"version 5 format chunk between its two forms", 5, Edit(text5, text5Format + 7 + 40, 35, {}, {text5Format})},
        {"version 5 format chunk shorter than either form", 5,
         Edit(text5, text5Format + 7 + 20, 55, {}, {text5Format})},
        {"version 4 node count beyond the block", 4,
         Edit(path4, path4Chunk + 23 + 2 * paint4 + 4, 4, SBytes().u32(0x10000000).b, {})},
    };
    for (const auto& c : cases) {
        // A fresh shape for each case, released even when the read fails, since blocks may already
        // have been attached to it by then.
        SShapeData s;
        EXPECT_EQ(ReadShapeBytes(c.bytes, c.version, s), eErrBadNativeData) << c.what;
        (void)FreeShape(&s);
    }
    // The fixtures themselves read, and a version-5 format chunk of the colour-only form reads too.
    for (const SFixture& f : kFixtures) {
        SShapeData s;
        EXPECT_EQ(ReadShapeBytes(f.bytes(), f.version, s), eErrNone) << f.name;
        (void)FreeShape(&s);
    }
    {
        const Bytes format = SBytes().u16(1).text("F").u32(1).u32(400).u32(0).u32(9).u8(0).f64(0).Chunk() +
                             Paint4(0x00FFFF, 0);
        // Replaces 193 bytes: the long format chunk (82), two paint blocks (28 each) and the dash
        // block (55). No inner length is listed, because the new chunk brings its own size, 32. A
        // single paint follows this form, the fill.
        const Bytes colourOnly = Edit(text5, text5Format, 82 + 2 * paint4 + 10 + 45, format, {});
        SShapeData s;
        ASSERT_EQ(ReadShapeBytes(colourOnly, 5, s), eErrNone);
        const auto e = Elements(s);
        ASSERT_EQ(e.size(), 3u);
        EXPECT_EQ(e[0].dFontHeight, 9.0);
        EXPECT_EQ(e[0].oStrokeGroup.bFilled, 1);
        EXPECT_EQ(e[0].oStrokeGroup.styFill.dwColor, 0x00FFFFu);
        // As with the long form, version 5 does not fill this flag from the shape's flag 0, which
        // is set in this fixture.
        EXPECT_EQ(e[0].bFormatFlag4, 0);
        (void)FreeShape(&s);
    }
}

// Whole vector documents of both versions cut at every length and with bytes
// changed across them end with a code, never a crash, an overrun or a leak.
TEST_F(LmdVector45, CutAndDamagedDocumentsFailCleanly) {
    for (uint16_t version : {4, 5}) {
        const Bytes doc = EncodeVector(version, 7);
        ASSERT_FALSE(doc.empty());
        WriteSeed("vector-v" + std::to_string(version) + "-every-kind", doc);
        // Tries every fifth length from 36 on, so the version at offset 32 is always there. The
        // result is not checked: what counts is that the read returns and leaves nothing behind.
        for (size_t n = 36; n < doc.size(); n += 5) {
            SShapes shapes;
            (void)DecodeVector(Prefix(doc, n), shapes);
        }
        // Every third byte takes the three values in turn. A byte may already hold the value, or
        // matter little to the reader, so some of these documents can still be read and no error
        // code is demanded.
        for (size_t at = 36; at < doc.size(); at += 3) {
            for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F)}) {
                Bytes damaged = doc;
                damaged[at] = v;
                // A new list each time, so shapes from one damaged document do not mix with those
                // of the next.
                SShapes shapes;
                (void)DecodeVector(damaged, shapes);
            }
        }
    }
}

#ifdef KFF_TOOL

// A version-5 document read and written as version 8 keeps every shape, and
// the host tool lists the same shapes in both.
TEST_F(LmdVector45, Version5WrittenAsVersion8KeepsTheShapes) {
    const Bytes v5 = EncodeVector(5, 7);
    SShapes first;
    ASSERT_EQ(DecodeVector(v5, first), eErrNone);
    ASSERT_EQ(first.list.size(), 7u);
    QuorErrorCode code;
    const Bytes v8 = EncodeVector(8, 7, &code, [&](uint32_t i, SShapeData* s) {
        // Lent to the writer: its release leaves the blocks with the list.
        *s = *first.list[i];
        // Texts and paths need different marks. The one-value shape gets neither, as it has no
        // elements or nodes to protect.
        if (s->nShapeType == 1) s->bTextShared = 1;
        if (s->nShapeType != 1 && s->nShapeType != 5) s->bPathShared = 1;
        return CErrorAutoThrow();
    });
    ASSERT_EQ(code, eErrNone);
    // The version is a u16 at offset 32 of the document. This shows that the second document
    // really is version 8 and was not written in the version the shapes came from.
    EXPECT_EQ(LoadLE16(v8.data() + 32), 8);
    SShapes second;
    ASSERT_EQ(DecodeVector(v8, second), eErrNone);
    ASSERT_EQ(second.list.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        const SShapeData& a = *first.list[i];
        const SShapeData& b = *second.list[i];
        SCOPED_TRACE(a.szName);
        EXPECT_STREQ(a.szName, b.szName);
        EXPECT_EQ(a.nShapeType, b.nShapeType);
        EXPECT_EQ(a.bVisible, b.bVisible);
        EXPECT_EQ(a.dwShapeValue1, b.dwShapeValue1);
        if (a.nShapeType == 1) {
            const auto x = Elements(a), y = Elements(b);
            ASSERT_EQ(x.size(), y.size());
            for (size_t k = 0; k < x.size(); ++k) {
                EXPECT_EQ(x[k].nKind, y[k].nKind);
                // The later versions read a line feed as the carriage return their texts break lines with.
                const bool feed = x[k].nKind == 1 && x[k].dwCode == 10;
                EXPECT_EQ(feed ? 13u : x[k].dwCode, y[k].dwCode);
                EXPECT_EQ(x[k].oStrokeGroup.styFill.dwColor, y[k].oStrokeGroup.styFill.dwColor);
            }
        } else if (a.nShapeType == 5) {
            EXPECT_EQ(a.dwType5Value, b.dwType5Value);
        } else {
            EXPECT_EQ(a.oStrokeGroup.dLineWidth, b.oStrokeGroup.dLineWidth);
            EXPECT_EQ(a.oStrokeGroup.styStroke.dwColor, b.oStrokeGroup.styStroke.dwColor);
            const auto x = NodesOf(a), y = NodesOf(b);
            ASSERT_EQ(x.size(), y.size());
            // The first read left the matrices at zero, so version 8 must store the nodes as they
            // are and return them bit for bit.
            EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(SShapeNode)), 0);
        }
    }

    kff_test::CTempDir dir;
    const std::string p5 = dir.File("five.lmd"), p8 = dir.File("eight.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(p5, v5));
    ASSERT_TRUE(kff_test::WriteBytes(p8, v8));
    // The path is put in single quotes so that a space in the name of the temporary directory does
    // not split it.
    const std::string listed = RunKff("shapes '" + p5 + "'");
    EXPECT_NE(listed.find("layer Shapes: 7 shapes"), std::string::npos) << listed;
    EXPECT_NE(listed.find("shape 5 (marker, type 5)\n"), std::string::npos) << listed;
    // Shape 6 was made as type 6. It is listed as type 2 because version 5 had already turned it
    // into a free path.
    EXPECT_NE(listed.find("shape 6 (path, type 2)"), std::string::npos) << listed;
    EXPECT_NE(listed.find("exit 0"), std::string::npos) << listed;
    // The same list but for the file's name and that line break.
    auto body = [](std::string text) {
        // Drops the first line, which names the file, and then changes the first listed line feed
        // to a carriage return. The version 8 list has no line feed to change, so the same
        // function can be used on both.
        text.erase(0, text.find('\n'));
        const size_t feed = text.find("<000A>");
        if (feed != std::string::npos) text.replace(feed, 6, "<000D>");
        return text;
    };
    EXPECT_EQ(body(RunKff("shapes '" + p8 + "'")), body(listed));
}

#endif
