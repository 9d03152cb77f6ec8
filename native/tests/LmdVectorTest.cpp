// Vector layers: block 13 with its shapes both ways through whole documents,
// the shape header byte for byte, the host's part in delivery and fetching,
// and damaged shape blocks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "native/lmdvector.h"
#include "native/tests/LmdShapeSupport.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTestHost;

namespace {

class LmdVector : public kff_test::CNoLeakTest {};

TEST_F(LmdVector, EveryShapeKindRoundTrips) {
    for (uint16_t version : {6, 7, 8}) {
        QuorErrorCode code;
        std::vector<std::string> writeCalls;
        const Bytes doc = EncodeVector(version, 7, &code, nullptr, &writeCalls);
        ASSERT_EQ(code, eErrNone) << version;
        EXPECT_EQ(CountOf(writeCalls, "lpfnGetShapes"), 7u);
        SShapes shapes;
        std::vector<std::string> calls;
        ASSERT_EQ(DecodeVector(doc, shapes, &calls), eErrNone) << version;
        ASSERT_EQ(shapes.list.size(), 7u) << version;
        EXPECT_EQ(CountOf(calls, "lpfnEndShapes"), 1u);
        // The layer reaches the host before its shapes.
        const auto layerAt = std::find(calls.begin(), calls.end(), "lpfnPutLayer");
        EXPECT_LT(layerAt - calls.begin(), std::find(calls.begin(), calls.end(), "lpfnPutShape") - calls.begin());
        for (uint32_t i = 0; i < 7; ++i) {
            SShapeData in;
            MakeShape(i, in);
            const SShapeData& out = *shapes.list[i];
            const uint32_t type = i + 1;
            const bool collapsed = version == 6 && (type == 3 || type == 6 || type == 7);
            const bool moved = version == 6;  // every path made here has a matrix that moves it
            EXPECT_STREQ(out.szName, in.szName);
            EXPECT_EQ(out.nShapeType, collapsed ? 2u : type) << version << " " << type;
            ExpectHeaderKept(out, in);
            EXPECT_EQ(out.bVisible, 1);
            if (type == 5) {
                EXPECT_EQ(out.dwType5Value, 0xC0FFEEu);
            }
            if (type == 1) {
                EXPECT_EQ(out.nElementCount, 5u);
                EXPECT_EQ(out.adTextMatrix[8], 4.0);
            }
            if (type != 1 && type != 5) {
                EXPECT_EQ(out.oStrokeGroup.dLineWidth, 2.5);
                EXPECT_EQ(out.oStrokeGroup.styStroke.dwColor, 0x0000FFu);
                const bool kept = !collapsed && (type == 3 || type == 6 || type == 7);
                EXPECT_EQ(out.adMatrix[4], kept ? 14.0 : 0.0);
                EXPECT_EQ(out.adShapeParams[5], kept ? 3.0 : 0.0);
                const auto a = NodesOf(in), b = NodesOf(out);
                ASSERT_EQ(b.size(), 2u);
                // Saved as version 6 the matrix has moved the nodes: (1, 2) through rows 10 11 12 / 13 14 15 / 16 17 18.
                if (moved) {
                    EXPECT_DOUBLE_EQ(b[0].dX, (10 + 22 + 12) / (16.0 + 34 + 18));
                } else {
                    EXPECT_EQ(std::memcmp(a.data(), b.data(), 2 * sizeof(SShapeNode)), 0) << type;
                }
            }
            FreeShape(&in);
        }
    }
}

// The shape header and the type-5 chunk as the format lays them out.
TEST_F(LmdVector, ShapeBlockFixture) {
    CQFileMemory file(vcQFile::eOpenWrite);
    lmd::SLmdWriteContext context;
    context.pFile = &file;
    SShapeData s;
    std::strcpy(s.szName, "Dot");
    s.nShapeType = 5;
    s.cbTypeData = 8;
    s.dwType5Value = 0x01020304;
    s.bShapeFlag0 = 1;
    s.bVisible = 7;
    s.dwShapeValue1 = 0xAABBCCDD;
    s.dwShapeValue2 = 5;
    lmd::WriteShapeBlock(context, s, 8);
    const Bytes out(file.GetTempMemPtr(), file.GetTempMemPtr() + file.GetFileSize());
    file.Close();
    Bytes body = {23, 0, 0, 0, 3, 0, 'D', 'o', 't', 5, 0, 5, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA, 5, 0, 0, 0};
    Append(body, Bytes{8, 0, 0, 0, 4, 3, 2, 1});
    EXPECT_EQ(Hex(out), Hex(Block(14, body)));
}

TEST_F(LmdVector, HostCountsFailuresAndVersions) {
    // No shapes, from a count of 0 or below: an empty block, and neither callback on reading.
    for (int32_t count : {0, -3}) {
        QuorErrorCode code;
        const Bytes doc = EncodeVector(8, count, &code);
        ASSERT_EQ(code, eErrNone);
        SShapes shapes;
        std::vector<std::string> calls;
        ASSERT_EQ(DecodeVector(doc, shapes, &calls), eErrNone);
        EXPECT_EQ(CountOf(calls, "lpfnPutShape") + CountOf(calls, "lpfnEndShapes"), 0u);
    }
    // A fetch that fails, and a shape of a type no block holds, fail the save.
    for (bool fetchFails : {true, false}) {
        QuorErrorCode code;
        std::vector<std::string> calls;
        EncodeVector(8, 3, &code,
                     [&](uint32_t i, SShapeData* s) {
                         if (i < 1) {
                             MakeShape(1, *s);
                             return CErrorAutoThrow();
                         }
                         if (fetchFails) return CErrorAutoThrow(eErrOutOfMemory);
                         s->nShapeType = 9;
                         return CErrorAutoThrow();
                     },
                     &calls);
        EXPECT_EQ(code, fetchFails ? eErrOutOfMemory : eErrInvalidParameter);
        EXPECT_EQ(CountOf(calls, "lpfnGetShapes"), 2u);
    }
    // A version with no shape form reaching the block writer is the wrong state.
    {
        SLayerData layer;
        layer.nShapeCount = 1;
        CTestHost host;
        ServeEncode(host, 5, 9, LayerAttributes(24, false, 0, 1));
        CQFileMemory file(vcQFile::eOpenWrite);
        lmd::SLmdWriteContext context;
        context.pFile = &file;
        host.On(&tSFILECALLBACKS::lpfnGetShapes, [](SShapeData* s) {
                    MakeShape(4, *s);
                    return CErrorAutoThrow();
                });
        QuorErrorCode code = eErrNone;
        try {
            lmd::WriteVectorBlock(context, host.Request(), layer);
        } catch (const CQException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, eErrAlreadyOpen);
        EXPECT_EQ(file.GetFileSize(), 10u + 8);  // the block opened, no block 14
        file.Close();
    }
    // A refused delivery: shapes before it stay with the host, no end is announced.
    {
        const Bytes doc = EncodeVector(7, 5);
        SShapes shapes;
        std::vector<std::string> calls;
        EXPECT_EQ(DecodeVector(doc, shapes, &calls, 3), eErrInvalidParameter);
        EXPECT_EQ(shapes.list.size(), 2u);
        EXPECT_EQ(CountOf(calls, "lpfnEndShapes"), 0u);
    }
}

// The document bytes with the first block 14's header chunk replaced, and
// `keepAfter` bytes of its body after that chunk kept; the blocks around it
// take the new length.
Bytes WithShapeHeader(const Bytes& doc, const Bytes& chunk, size_t keepAfter) {
    const Bytes marker = {'~', 'B', 'K', 0, 14, 0};
    const auto at = std::search(doc.begin(), doc.end(), marker.begin(), marker.end());
    EXPECT_NE(at, doc.end());
    const size_t start = size_t(at - doc.begin());
    Bytes out(doc.begin(), doc.begin() + long(start));
    const uint32_t oldChunk = LoadLE32(doc.data() + start + 10);
    Bytes body = chunk;
    const size_t restAt = start + 10 + oldChunk;
    Append(body, Bytes(doc.begin() + long(restAt), doc.begin() + long(restAt + keepAfter)));
    Append(out, Block(14, body));
    const size_t oldEnd = start + 10 + LoadLE32(doc.data() + start + 6);
    Append(out, Bytes(doc.begin() + long(oldEnd), doc.end()));
    const int64_t delta = int64_t(out.size()) - int64_t(doc.size());
    for (size_t p = 36; p < start; ++p) {
        if (std::memcmp(doc.data() + p, "~BK", 4) != 0) continue;
        const uint32_t length = LoadLE32(doc.data() + p + 6);
        if (p + 10 + length > start) StoreLE32(out.data() + p + 6, uint32_t(int64_t(length) + delta));
    }
    return out;
}

TEST_F(LmdVector, DamagedShapeBlocksAreRefused) {
    const Bytes doc = EncodeVector(8, 1, nullptr, [](uint32_t, SShapeData* s) {
        MakeShape(4, *s);  // a type-5 shape: its chunk is the last 8 bytes of block 14
        return CErrorAutoThrow();
    });
    Bytes longName;
    Put32(longName, 20 + 300);
    Put16(longName, 300);
    longName.resize(6 + 300, 'n');
    Put16(longName, 5);
    Put32(longName, 0xFFFFFFF8);  // bits beyond 0 to 2 are ignored
    Put32(longName, 1);
    Put32(longName, 2);
    {
        // A name of 300 characters arrives as its first 255, the fields after it in place.
        SShapes shapes;
        ASSERT_EQ(DecodeVector(WithShapeHeader(doc, longName, 8), shapes), eErrNone);
        ASSERT_EQ(shapes.list.size(), 1u);
        EXPECT_EQ(std::string(shapes.list[0]->szName), std::string(255, 'n'));
        EXPECT_EQ(shapes.list[0]->bShapeFlag0, 0);
        EXPECT_EQ(shapes.list[0]->dwShapeValue2, 2u);
    }
    Bytes cut = Prefix(longName, 6 + 300 + 10);
    StoreLE32(cut.data(), uint32_t(cut.size()));
    Bytes type8 = longName;
    type8[6 + 300] = 8;
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"header fields cut after the name", WithShapeHeader(doc, cut, 8)},
        {"unknown shape type", WithShapeHeader(doc, type8, 8)},
        {"type-5 chunk missing", WithShapeHeader(doc, longName, 0)},
    };
    for (const auto& c : cases) {
        SShapes shapes;
        std::vector<std::string> calls;
        EXPECT_NE(DecodeVector(c.data, shapes, &calls), eErrNone) << c.what;
        EXPECT_TRUE(shapes.list.empty()) << c.what;
        EXPECT_EQ(CountOf(calls, "lpfnEndShapes"), 0u) << c.what;
        WriteSeed(std::string("vector-") + std::to_string(&c - cases), c.data);
    }
    // Every kind as a seed, for the fuzzer to cut and change.
    WriteSeed("vector-every-kind", EncodeVector(8, 7));
}

}  // namespace

#ifdef KFF_TOOL
namespace {

TEST_F(LmdVector, KffListsVectorLayersAndTheirShapes) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("shapes.lmd");
    const Bytes doc = EncodeVector(8, 7);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(doc.data()), long(doc.size()));
    const std::string info = RunKff("info '" + path + "'");
    EXPECT_NE(info.find("Shapes: (0, 0)-(16, 12), opacity 255, blend mode 0, hidden, vector, 7 shapes"), std::string::npos)
        << info;
    EXPECT_NE(RunKff("info --json '" + path + "'").find("\"vectorShapes\": 7"), std::string::npos);
    const std::string text = RunKff("shapes '" + path + "'");
    EXPECT_NE(text.find("layer Shapes: 7 shapes"), std::string::npos) << text;
    EXPECT_NE(text.find("shape 1 (text, type 1), bounds (-2, 1)-(-2, 1), outline off, fill #563412, text \"A<000D><82A0>\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("shape 6 (parametric path, type 6), bounds (1, 2)-(7, 8), outline #FF0000, fill off"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("shape 5 (marker, type 5)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("exit 0"), std::string::npos);
    const std::string json = RunKff("shapes --json '" + path + "'");
    EXPECT_NE(json.find("{\"name\": \"shape 2\", \"type\": 2, \"kind\": \"path\", \"bounds\": [1, 2, 7, 8], "
                        "\"outline\": \"#FF0000\", \"fill\": null, \"text\": null}"),
              std::string::npos)
        << json;
}

}  // namespace
#endif
