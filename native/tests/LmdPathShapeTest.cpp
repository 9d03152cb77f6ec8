// Path shapes after their header: the three chunk forms, the styles, the
// nodes, the version-6 writer's use of the matrix, and damaged data.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "native/lmdpathshape.h"
#include "native/lmdshapestyle.h"
#include "native/tests/LmdShapeSupport.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;

namespace {

// Exercises the path reader and writer on a shape part alone, with no document around it.
// WritePath turns a record into bytes, which the tests check at fixed offsets or hand on to
// ReadPath; other tests join literal chunks and NodeChunk to make input by hand. The parts run in
// one order: stroke chunk, styles, an 8-byte chunk with the node count, then a chunk for each
// node. A record refers to its nodes through hNodes, so the tests compare the copies that Nodes
// makes and give the record up with FreeShape.
class LmdPathShape : public kff_test::CNoLeakTest {};


// Puts the value together from its bytes, lowest first, so the result does not depend on the
// host's byte order or on alignment: offsets such as 7 are odd. There is no range check, so 8
// bytes must follow `at`.
double F64At(const Bytes& b, size_t at) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(b[at + i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}


// The length 55 counts its own four bytes: 4 + 6 * 8 + 1 + 2. The doubles are the node's point,
// its in point and its out point, x before y. `start` goes in as given, so a test can store a flag
// byte other than 0 or 1.
Bytes NodeChunk(const double xy[6], uint8_t start, uint16_t flags) {
    Bytes b;
    Put32(b, 55);
    for (int i = 0; i < 6; ++i) PutF64(b, xy[i]);
    b.push_back(start);
    Put16(b, flags);
    return b;
}


// Version 6 alone has its own writer, which takes no type argument; for any other version the type
// comes from the record itself.
Bytes WritePath(const SShapeData& s, uint16_t version, QuorErrorCode* code = nullptr) {
    return WriteShapePart(version, [&](lmd::SLmdWriteContext& context) {
        if (version == 6)
            lmd::WritePathShape6(context, s);
        else
            lmd::WritePathShape(context, s, s.nShapeType);
    }, code);
}

// The type goes in twice, on the record and as an argument, so both must agree. `s` may hold nodes
// afterwards, and the caller frees it.
QuorErrorCode ReadPath(const Bytes& bytes, uint16_t version, uint32_t type, SShapeData& s) {
    s.nShapeType = type;  // as the header gives it
    return ReadShapePart(bytes, version, [&](lmd::SLmdDecodeContext& context, uint64_t end) {
        lmd::ReadPathShape(context, s, type, end);
    });
}

// The copy outlives the lock, which ends with this function. If the block cannot be locked the
// result still has nNodeCount entries, all zero.
std::vector<SShapeNode> Nodes(const SShapeData& s) {
    std::vector<SShapeNode> out(s.nNodeCount);
    CLockedBlock block(s.hNodes);
    if (block) std::memcpy(out.data(), block.Data(), out.size() * sizeof(SShapeNode));
    return out;
}

TEST_F(LmdPathShape, ChunkFormsByTypeAndVersion) {
    // A matrix type keeps its parameters, stored P1 P0 P2 P3 P5 P4, and its
    // matrix; a free path has neither, in the file or read back.
    for (uint32_t type : {2u, 3u, 4u, 6u, 7u}) {
        for (uint16_t version : {7, 8}) {
            SShapeData in;
            FillPath(in, type);
            QuorErrorCode code;
            const Bytes out = WritePath(in, version, &code);
            ASSERT_EQ(code, eErrNone);
            const bool full = type == 3 || type == 6 || type == 7;
            // The full form is the 60-byte one plus six parameters and nine matrix cells: 60 + 48
            // + 72 = 180.
            ASSERT_EQ(LoadLE32(out.data()), full ? 180u : 60u) << type;
            EXPECT_EQ(out[4], 1);
            EXPECT_EQ(out[5], 0);
            // The line width is a double here, at offset 7 right after the flag bytes; the 54-byte
            // form has a 16-bit number in the same place.
            EXPECT_EQ(F64At(out, 7), 2.5);
            EXPECT_EQ(out[15], 1);  // the kind's low byte
            EXPECT_EQ(F64At(out, 52), 10.0);
            if (full) {
                // The parameters are 0.5 * (i + 1), so P0 is 0.5 and P1 is 1.0. Each value differs
                // from the others, which makes a swapped pair show up here.
                const double stored[6] = {1.0, 0.5, 1.5, 2.0, 3.0, 2.5};
                for (int i = 0; i < 6; ++i) EXPECT_EQ(F64At(out, 60 + 8 * i), stored[i]) << i;
                for (int i = 0; i < 9; ++i) EXPECT_EQ(F64At(out, 108 + 8 * i), 10.0 + i) << i;
            }
            SShapeData back;
            ASSERT_EQ(ReadPath(out, version, type, back), eErrNone) << type;
            EXPECT_EQ(back.cbTypeData, lmd::kPathTypeData);
            const SStrokeGroup& g = back.oStrokeGroup;
            EXPECT_EQ(g.bStroked, 1);
            EXPECT_EQ(g.bFilled, 0);
            EXPECT_EQ(g.nStartCap, 1u);
            EXPECT_EQ(g.bStartCapFlag, 1);
            EXPECT_EQ(g.dStartCap2, 2.0);
            EXPECT_EQ(g.nEndCap, 3u);
            EXPECT_EQ(g.dEndCap2, 5.0);
            EXPECT_EQ(g.nJoin, 2u);
            EXPECT_EQ(g.styStroke.dwColor, 0x0000FFu);
            // The stored order must be undone on reading: index 0 is 0.5 again although 1.0 comes
            // first in the file.
            for (int i = 0; i < 6; ++i) EXPECT_EQ(back.adShapeParams[i], full ? 0.5 * (i + 1) : 0.0);
            for (int i = 0; i < 9; ++i) EXPECT_EQ(back.adMatrix[i], full ? 10.0 + i : 0.0);
            const auto a = Nodes(in), b = Nodes(back);
            ASSERT_EQ(b.size(), 2u);
            EXPECT_EQ(std::memcmp(a.data(), b.data(), 2 * sizeof(SShapeNode)), 0);
            FreeShape(&in);
            FreeShape(&back);
        }
    }
}

// Hand-made data: the oldest form, the size each version asks, not-a-number control points.
TEST_F(LmdPathShape, ReaderTakesTheFormsItsVersionAllows) {
    Bytes old = {54, 0, 0, 0, 1, 1, 0, 3, 0};  // width 3 as a whole number
    old.push_back(4);                           // start cap
    old.push_back(7);                           // its flag
    PutF64(old, 1.5);
    PutF64(old, 2.5);
    // The bytes so far already make 9 + 2 + 16 = 27, so this changes nothing but fixes the end
    // cap's offset. The later resize to 45 does pad, and the join byte with the last double then
    // ends the chunk at 54.
    old.resize(27, 0);
    old.push_back(5);  // end cap
    old.resize(45, 0);
    old.push_back(6);  // join
    PutF64(old, 9.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only one coordinate of each control point is not a number, so the test shows that the
    // replacement works by coordinate: the in point (nan, 4) becomes (1, 4) and the out point (5,
    // nan) becomes (5, 2).
    const double xy[6] = {1, 2, nan, 4, 5, nan};
    Bytes count = {8, 0, 0, 0, 1, 0, 0, 0};
    Bytes data = old + NoStyles() + count + NodeChunk(xy, 3, 0x80);
    SShapeData s;
    ASSERT_EQ(ReadPath(data, 6, 2, s), eErrNone);
    const SStrokeGroup& g = s.oStrokeGroup;
    EXPECT_EQ(g.dLineWidth, 3.0);
    EXPECT_EQ(g.nStartCap, 4u);
    EXPECT_EQ(g.bStartCapFlag, 1);
    EXPECT_EQ(g.dStartCap1, 1.5);
    EXPECT_EQ(g.dStartCap2, 2.5);
    EXPECT_EQ(g.nEndCap, 5u);
    EXPECT_EQ(g.nJoin, 6u);
    EXPECT_EQ(g.dMiterLimit, 9.0);
    const auto n = Nodes(s);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].dInX, 1.0);  // takes dX
    EXPECT_EQ(n[0].dInY, 4.0);
    EXPECT_EQ(n[0].dOutX, 5.0);
    EXPECT_EQ(n[0].dOutY, 2.0);  // takes dY
    // The stored byte is 3; the record holds it as plain 1.
    EXPECT_EQ(n[0].bFigureStart, 1);
    EXPECT_EQ(n[0].wNodeFlags, 0x80);
    FreeShape(&s);

    // A 60-byte chunk serves a matrix type in version 6 but not from version 7.
    Bytes shortForm(60, 0);
    shortForm[0] = 60;
    const Bytes none = shortForm + NoStyles() + Bytes{8, 0, 0, 0, 0, 0, 0, 0};
    for (uint16_t version : {6, 7}) {
        SShapeData t;
        EXPECT_EQ(ReadPath(none, version, 3, t), version == 6 ? eErrNone : eErrBadNativeData);
        FreeShape(&t);
    }
}

TEST_F(LmdPathShape, DamagedPathDataIsRefused) {
    Bytes shortForm(60, 0);
    shortForm[0] = 60;
    Bytes between(100, 0);
    // 100 lies between the two valid lengths, 60 and 180, and the chunk really has that many
    // bytes, so it is the length itself that is refused.
    between[0] = 100;
    const double xy[6] = {};
    const Bytes oneNode = NodeChunk(xy, 0, 0);
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"chunk between the short and full forms", between + NoStyles() + Bytes{8, 0, 0, 0, 0, 0, 0, 0}},
        {"styles missing", shortForm},
        {"node count chunk short", shortForm + NoStyles() + Bytes{7, 0, 0, 0, 0, 0, 0}},
        {"more nodes than the data holds", shortForm + NoStyles() + Bytes{8, 0, 0, 0, 2, 0, 0, 0} + oneNode},
        {"node count beyond any allocation", shortForm + NoStyles() + Bytes{8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"node chunk short", shortForm + NoStyles() + Bytes{8, 0, 0, 0, 1, 0, 0, 0} + Prefix(oneNode, 54)},
    };
    for (const auto& c : cases) {
        SShapeData s;
        EXPECT_EQ(ReadPath(c.data, 8, 2, s), eErrBadNativeData) << c.what;
        // A failed read must leave no node block behind, even when the node count was read before
        // the damage was met.
        EXPECT_EQ(s.hNodes, nullptr) << c.what;
        FreeShape(&s);
    }
    // The writers refuse a record that is not a path's or lacks its nodes, writing nothing.
    SShapeData bad;
    FillPath(bad, 2);
    // Only the type data size is wrong now; the nodes are still in place, so the refusal can come
    // from nothing else.
    bad.cbTypeData = 128;
    QuorErrorCode code;
    EXPECT_TRUE(WritePath(bad, 8, &code).empty());
    EXPECT_EQ(code, eErrInvalidParameter);
    bad.cbTypeData = lmd::kPathTypeData;
    bad.hNodes->Release();
    // Cleared after the release so that the record does not keep a pointer to a block it has given
    // up. This second refusal goes through the version-6 writer, the first through the general
    // one.
    bad.hNodes = nullptr;
    EXPECT_TRUE(WritePath(bad, 6, &code).empty());
    EXPECT_EQ(code, eErrInvalidParameter);
}

TEST_F(LmdPathShape, Version6StoresTheMatrixInTheNodes) {
    struct SCase {
        const char* what;
        double matrix[9];
        double x0, y0;  // the first node (1, 2) as stored
    };
    // The cells are row by row, with the offsets in the third column: x = 2 * 1 + 0 * 2 + 10 = 12
    // and y = 0 * 1 + 3 * 2 + 20 = 26.
    const SCase cases[] = {
        {"moved and scaled", {2, 0, 10, 0, 3, 20, 0, 0, 1}, 12, 26},
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 2},
        // Free paths carry no matrix: its zero cells must not collapse them.
        {"no matrix", {}, 1, 2},
    };
    for (const SCase& c : cases) {
        SShapeData in;
        FillPath(in, 2);
        std::memcpy(in.adMatrix, c.matrix, sizeof in.adMatrix);
        const Bytes out = WritePath(in, 6);
        ASSERT_EQ(LoadLE32(out.data()), 60u) << c.what;
        SShapeData back;
        ASSERT_EQ(ReadPath(out, 6, 2, back), eErrNone) << c.what;
        const auto n = Nodes(back);
        ASSERT_EQ(n.size(), 2u);
        EXPECT_EQ(n[0].dX, c.x0) << c.what;
        EXPECT_EQ(n[0].dY, c.y0) << c.what;
        // The writer must transform a copy of the nodes; otherwise writing the same record twice
        // would apply the matrix twice.
        EXPECT_EQ(Nodes(in)[0].dX, 1.0) << "the record is not changed";
        FreeShape(&in);
        FreeShape(&back);
    }
}

}  // namespace
