// Vector shapes through the host tool: a native document converted keeps
// every shape whole and in order, a PSD keeps the type layer's text, and a
// shape copy that runs out of memory at any step fails and leaves nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/tests/LmdShapeSupport.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"
#include "tools/kff/KffHost.h"
#include "tools/kff/tests/KffRun.h"

using namespace lmd_test;

namespace {

// A gradient of two colour stops and one opacity stop over the colour.
void PaintGradient(SShapeStyle& s, uint32_t colour) {
    s.wPaintKinds = 3;
    s.dwColor = colour;
    s.nGradientNumber = -1;
    std::strcpy(s.oGradient.szName, "Dusk");
    s.oGradient.dValue = 0.5;
    Bytes colours, opacity = {200, 0, 0x40, 0, 0x32, 0};
    for (uint32_t i = 0; i < 2; ++i) {
        Put32(colours, colour >> (8 * i));
        Put16(colours, uint16_t(4096 * i));
        Put16(colours, 50);
    }
    s.oGradient.hColorStops = BlockOf(colours).Detach();
    s.oGradient.hOpacityStops = BlockOf(opacity).Detach();
    s.oGradient.wColorStopCount = 2;
    s.oGradient.wOpacityStopCount = 1;
}

void Dash(SStrokeGroup& g) {
    Bytes pattern;
    for (uint32_t v : {6, 2, 1}) Put32(pattern, v);
    g.bDashed = 1;
    g.dashStyle.nDashCount = 3;
    g.dashStyle.hDashes = BlockOf(pattern).Detach();
}

// The shapes of the test layer, with stop lists and a dash on the first path
// and a gradient on the text's format element; `reversed` puts the text last.
CErrorAutoThrow MakeStyledShape(uint32_t i, SShapeData* s, bool reversed = false) {
    MakeShape(reversed ? 6 - i : i, *s);
    if (s->nShapeType == 2) {
        PaintGradient(s->oStrokeGroup.styFill, 0x00336699);
        s->oStrokeGroup.bFilled = 1;
        Dash(s->oStrokeGroup);
    }
    if (s->nShapeType == 1) {
        CLockedBlock elements(s->hElements);
        PaintGradient(reinterpret_cast<STextElement*>(elements.Data())[1].oStrokeGroup.styFill, 0x00123456);
    }
    return CErrorAutoThrow();
}

// A document of one visible vector layer with pixels of its own and the styled shapes.
Bytes StyledDocument(uint16_t version, bool reversed = false) {
    QuorErrorCode code = eErrNone;
    const Bytes doc = EncodeVector(
        version, 7, &code, [&](uint32_t i, SShapeData* s) { return MakeStyledShape(i, s, reversed); }, nullptr,
        [](SLayerData* l) {
            l->bLayerFlags = 1;
            CColorRef teal;
            teal.SetRGB(0, 128, 128);
            return l->itImage.Create(16, 12, ePixelRGB24, &teal);
        });
    EXPECT_EQ(code, eErrNone) << version;
    return doc;
}

void ClearBlocks(SStrokeGroup& g) {
    g.styStroke.oGradient.hColorStops = g.styStroke.oGradient.hOpacityStops = nullptr;
    g.styFill.oGradient.hColorStops = g.styFill.oGradient.hOpacityStops = nullptr;
    g.dashStyle.hDashes = nullptr;
}

void ExpectSameBlocks(const SStrokeGroup& a, const SStrokeGroup& b) {
    EXPECT_EQ(BytesOf(a.styStroke.oGradient.hColorStops), BytesOf(b.styStroke.oGradient.hColorStops));
    EXPECT_EQ(BytesOf(a.styStroke.oGradient.hOpacityStops), BytesOf(b.styStroke.oGradient.hOpacityStops));
    EXPECT_EQ(BytesOf(a.styFill.oGradient.hColorStops), BytesOf(b.styFill.oGradient.hColorStops));
    EXPECT_EQ(BytesOf(a.styFill.oGradient.hOpacityStops), BytesOf(b.styFill.oGradient.hOpacityStops));
    EXPECT_EQ(BytesOf(a.dashStyle.hDashes), BytesOf(b.dashStyle.hDashes));
}

// The first byte at which two records differ, or -1.
template <class Record>
long FirstDifference(const Record& a, const Record& b) {
    const auto* x = reinterpret_cast<const uint8_t*>(&a);
    const auto* y = reinterpret_cast<const uint8_t*>(&b);
    for (size_t i = 0; i < sizeof(Record); ++i)
        if (x[i] != y[i]) return long(i);
    return -1;
}

// Two shape records the same in every field, the blocks they name by content.
void ExpectSameShape(const SShapeData& a, const SShapeData& b) {
    SShapeData x = a, y = b;
    if (a.nShapeType == 1) {
        x.hElements = y.hElements = nullptr;
        const std::vector<STextElement> ea = Elements(a), eb = Elements(b);
        ASSERT_EQ(ea.size(), eb.size());
        for (size_t i = 0; i < ea.size(); ++i) {
            ExpectSameBlocks(ea[i].oStrokeGroup, eb[i].oStrokeGroup);
            STextElement p = ea[i], q = eb[i];
            ClearBlocks(p.oStrokeGroup);
            ClearBlocks(q.oStrokeGroup);
            EXPECT_EQ(FirstDifference(p, q), -1) << "element " << i;
        }
    } else if (a.nShapeType != 5) {
        x.hNodes = y.hNodes = nullptr;
        ClearBlocks(x.oStrokeGroup);
        ClearBlocks(y.oStrokeGroup);
        EXPECT_EQ(BytesOf(a.hNodes), BytesOf(b.hNodes));
        ExpectSameBlocks(a.oStrokeGroup, b.oStrokeGroup);
    }
    EXPECT_EQ(FirstDifference(x, y), -1);
}

// The listing without its first line, which names the file.
std::string ListingBody(std::string text) { return text.erase(0, text.find('\n')); }

class KffShapes : public kff_test::CNoLeakTest {};

// Read and written again by the tool, a document of either form keeps its
// vector layer and every shape of it, in order, field for field.
TEST_F(KffShapes, NativeConversionKeepsEveryShape) {
    for (uint16_t version : {5, 8}) {
        SCOPED_TRACE(version);
        kff_test::CTempDir dir;
        const std::string in = dir.File("in.lmd"), out = dir.File("out.lmd");
        const Bytes doc = StyledDocument(version);
        ASSERT_TRUE(kff_test::WriteBytes(in, doc));
        const kff_run::SRun run = kff_run::Kff("convert '" + in + "' '" + out + "'");
        ASSERT_EQ(run.status, 0) << run.out;

        const std::string before = kff_run::KffOut("shapes '" + in + "'");
        const std::string after = kff_run::KffOut("shapes '" + out + "'");
        EXPECT_TRUE(kff_run::Contains(before, "layer Shapes: 7 shapes")) << before;
        EXPECT_EQ(ListingBody(after), ListingBody(before));
        EXPECT_EQ(kff_run::JsonEval(dir, kff_run::KffOut("shapes --json '" + out + "'"), "len(d['layers'][0]['shapes'])"),
                  "7\n");
        EXPECT_TRUE(kff_run::Contains(kff_run::KffOut("info '" + out + "'"), ", vector, 7 shapes"));

        SShapes first, second;
        ASSERT_EQ(DecodeVector(doc, first), eErrNone);
        ASSERT_EQ(DecodeVector(kff_test::ReadBytes(out), second), eErrNone);
        ASSERT_EQ(first.list.size(), 7u);
        ASSERT_EQ(second.list.size(), 7u);
        // The fixture's stop lists and dash reach the tool in the first place.
        const SShapeData& path = *first.list[1];
        ASSERT_EQ(path.nShapeType, 2u);
        EXPECT_NE(path.oStrokeGroup.dashStyle.hDashes, nullptr);
        if (version == 8) {
            EXPECT_NE(path.oStrokeGroup.styFill.oGradient.hColorStops, nullptr);
            EXPECT_NE(Elements(*first.list[0])[1].oStrokeGroup.styFill.oGradient.hOpacityStops, nullptr);
        }
        for (size_t i = 0; i < 7; ++i) {
            SCOPED_TRACE(first.list[i]->szName);
            ExpectSameShape(*first.list[i], *second.list[i]);
        }
    }
}

// A PSD layer holds one text and no paths: the text goes into the type layer
// wherever it stands among the shapes, and the paths stay behind, as kff says.
TEST_F(KffShapes, PsdKeepsTheTypeLayersText) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "text last" : "text first");
        kff_test::CTempDir dir;
        const std::string in = dir.File("in.lmd"), out = dir.File("out.psd");
        ASSERT_TRUE(kff_test::WriteBytes(in, StyledDocument(8, reversed)));
        const kff_run::SRun run = kff_run::Kff("convert '" + in + "' '" + out + "'");
        ASSERT_EQ(run.status, 2) << run.out;
        EXPECT_EQ(run.out, "kff: " + out +
                               ": warning: left out: layer \"Shapes\": 6 of its shapes (a PSD layer holds one text "
                               "and no paths)\n");
        // Another reader takes the file, layer and all.
        EXPECT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " '" + out + "' info:- >/dev/null"), 0);

        // The type block, and in it the character entries: 'A' and the double-byte character's
        // trail byte, both in the fixture's first style.
        const Bytes psd = kff_test::ReadBytes(out);
        const std::string bytes(psd.begin(), psd.end());
        const size_t block = bytes.find("8BIMtySh");
        ASSERT_NE(block, std::string::npos);
        EXPECT_NE(bytes.find(std::string("\x00\x41\x00\x01", 4), block), std::string::npos);
        EXPECT_EQ(bytes.find("8BIMtySh", block + 1), std::string::npos);

        const std::string listed = kff_run::KffOut("shapes '" + out + "'");
        EXPECT_TRUE(kff_run::Contains(listed, "layer Shapes: 1 shapes")) << listed;
        EXPECT_TRUE(kff_run::Contains(listed, "(text, type 1)")) << listed;
        EXPECT_TRUE(kff_run::Contains(listed, "fill #563412, text \"A")) << listed;

        // And the PSD's type layer written as a native document keeps its text too.
        const std::string back = dir.File("back.lmd");
        ASSERT_EQ(kff_run::Kff("convert '" + out + "' '" + back + "'").status, 0);
        EXPECT_EQ(ListingBody(kff_run::KffOut("shapes '" + back + "'")), ListingBody(listed));
    }
}

// The native vector fixture's layer has shapes and no raster: its PSD opens in
// the tool, in ImageMagick and in psd-tools, with the layer's rectangle empty;
// the paths a PSD layer does not hold are said to be left out.
TEST_F(KffShapes, PsdOfAVectorLayerWithoutPixelsOpens) {
    kff_test::CTempDir dir;
    const std::string in = dir.File("in.lmd"), out = dir.File("out.psd");
    ASSERT_TRUE(kff_test::WriteBytes(in, EncodeVector(8, 7)));
    const kff_run::SRun run = kff_run::Kff("convert '" + in + "' '" + out + "'");
    ASSERT_EQ(run.status, 2) << run.out;
    EXPECT_TRUE(kff_run::Contains(run.out, "warning: left out: layer \"Shapes\": 6 of its shapes")) << run.out;
    const kff_run::SRun back = kff_run::Kff("convert '" + out + "' '" + dir.File("back.png") + "'");
    EXPECT_EQ(back.status, 0) << back.out;
    EXPECT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " '" + out + "' info:- >/dev/null 2>&1"), 0);
    EXPECT_EQ(kff_test::RunToolCapture(std::string(kff_test::kPython) +
                                       " -c \"import sys\nfrom psd_tools import PSDImage\n"
                                       "p = PSDImage.open(sys.argv[1])\nprint([(l.name, l.width, l.height) for l in p])\" '" +
                                       out + "' 2>/dev/null"),
              "[('Shapes', 0, 0)]\n");
}

// The copy owns blocks of its own: the delivered shape may go (or be shared),
// and what the copy holds is equal to it.
TEST_F(KffShapes, KeptShapeIsADeepCopy) {
    for (uint32_t i : {0u, 1u, 4u}) {
        SShapeData shape;
        ASSERT_EQ(MakeStyledShape(i, &shape), eErrNone);
        SCOPED_TRACE(shape.szName);
        const int64_t held = BlocksNow();
        kff::CKeptShape kept;
        ASSERT_EQ(kept.CopyFrom(shape), eErrNone);
        const int64_t copied = BlocksNow() - held;
        EXPECT_EQ(copied, held) << "one block of its own for each block of the shape";
        ExpectSameShape(kept.Record(), shape);
        // Moved, the copy keeps its blocks; the original's release leaves them alone.
        kff::CKeptShape moved(std::move(kept));
        ASSERT_EQ(FreeShape(&shape), eErrNone);
        EXPECT_EQ(BlocksNow(), copied);
        // Lent, the record is marked shared: a borrower's release frees nothing.
        SShapeData lent = moved.Lend();
        ASSERT_EQ(FreeShape(&lent), eErrNone);
        EXPECT_EQ(BlocksNow(), copied);
        // A shared shape is copied whole too, and the copy is not shared.
        SShapeData shared = moved.Lend();
        kff::CKeptShape again;
        ASSERT_EQ(again.CopyFrom(shared), eErrNone);
        EXPECT_EQ(BlocksNow(), 2 * copied);
        EXPECT_EQ(again.Record().nShapeType == 1 ? again.Record().bTextShared : again.Record().bPathShared, 0);
    }
}

// Every allocation of a copy, failed in turn: an out-of-memory error, nothing
// kept and no block left; then the decode through the tool's host, failed at
// each step, gives an error and leaves nothing either.
TEST_F(KffShapes, AllocationFailureAtEachStepOfTheCopy) {
    for (uint32_t i : {0u, 1u}) {
        SShapeData shape;
        ASSERT_EQ(MakeStyledShape(i, &shape), eErrNone);
        const int64_t base = BlocksNow();
        int steps = 0;
        for (int n = 1;; ++n) {
            kff::CKeptShape kept;
            qmm_test::FailAllocationAfter(n);
            const CErrorAutoThrow err = kept.CopyFrom(shape);
            qmm_test::FailAllocationAfter(0);
            if (err == eErrNone) break;
            ++steps;
            EXPECT_EQ(err.GetCode(), eErrOutOfMemory) << n;
            EXPECT_EQ(kept.Record().nShapeType, 0u) << n;
            EXPECT_EQ(BlocksNow(), base) << n;
            ASSERT_LT(n, 100);
        }
        EXPECT_GE(steps, i == 0 ? 3 : 4) << "the elements, and each stop list and dash";
        ASSERT_EQ(FreeShape(&shape), eErrNone);
    }

    kff_test::CTempDir dir;
    const std::string path = dir.File("in.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(path, StyledDocument(8)));
    const kff::SCodec* codec = kff::FindCodec(kff::BuiltInCodecs(), eFormatLMD);
    ASSERT_NE(codec, nullptr);
    for (int n = 1;; ++n) {
        const int64_t base = BlocksNow();
        CErrorAutoThrow err;
        size_t shapes = 0;
        {
            kff::CKffHost host;
            kff::SDecoded decoded;
            qmm_test::FailAllocationAfter(n);
            err = host.Decode(*codec, path, decoded, {});
            qmm_test::FailAllocationAfter(0);
            if (!decoded.layers.empty()) shapes = decoded.layers[0].shapes.size();
        }
        EXPECT_EQ(BlocksNow(), base) << n;
        if (err == eErrNone) {
            EXPECT_EQ(shapes, 7u);
            break;
        }
        ASSERT_LT(n, 2000);
    }
}

}  // namespace

namespace {

// The record kinds of an enhanced metafile, or of a placeable Windows metafile.
std::vector<uint32_t> RecordKinds(const Bytes& file, bool emf) {
    std::vector<uint32_t> kinds;
    size_t at = emf ? 0 : 22 + 18;
    while (at + (emf ? 8 : 6) <= file.size()) {
        const uint32_t size = emf ? LoadLE32(&file[at + 4]) : 2 * LoadLE32(&file[at]);
        if (size < 6 || at + size > file.size()) break;
        kinds.push_back(emf ? LoadLE32(&file[at]) : LoadLE16(&file[at + 4]));
        at += size;
    }
    return kinds;
}

bool Holds(const std::vector<uint32_t>& kinds, uint32_t kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

TEST_F(KffShapes, MetafilesDrawTheVectorLayersShapesOverThePicture) {
    kff_test::CTempDir dir;
    const std::string in = dir.File("in.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(in, StyledDocument(8)));
    for (bool emf : {true, false}) {
        SCOPED_TRACE(emf ? "enhanced" : "windows");
        const std::string out = dir.File(emf ? "out.emf" : "out.wmf");
        const kff_run::SRun run = kff_run::Kff("convert '" + in + "' '" + out + "'");
        ASSERT_EQ(run.status, 0) << run.out;
        const Bytes file = kff_test::ReadBytes(out);
        ASSERT_GT(file.size(), 100u);
        const std::vector<uint32_t> kinds = RecordKinds(file, emf);
        if (emf) {
            EXPECT_EQ(LoadLE32(&file[40]), 0x464D4520u);  // " EMF"
            // The picture, the paths as Bezier curves, and the text.
            EXPECT_TRUE(Holds(kinds, 81));  // stretched DIB
            EXPECT_TRUE(Holds(kinds, 85) || Holds(kinds, 2));  // Bezier
            EXPECT_TRUE(Holds(kinds, 83) || Holds(kinds, 84));  // text
            EXPECT_EQ(kinds.back(), 14u);
        } else {
            EXPECT_EQ(LoadLE32(&file[0]), 0x9AC6CDD7u);
            EXPECT_EQ(LoadLE16(&file[10]), 16);  // the document's size
            EXPECT_EQ(LoadLE16(&file[12]), 12);
            EXPECT_TRUE(Holds(kinds, 0x0F43));  // stretched DIB
            EXPECT_TRUE(Holds(kinds, 0x0324) || Holds(kinds, 0x0538));  // flattened paths
            EXPECT_TRUE(Holds(kinds, 0x0521));  // text
            EXPECT_EQ(kinds.back(), 0u);
        }
    }
    // A flat picture is the image alone.
    const std::string flat = dir.File("flat.png"), wmf = dir.File("flat.wmf");
    ASSERT_EQ(kff_run::Kff("convert '" + in + "' '" + flat + "'").status, 0);
    ASSERT_EQ(kff_run::Kff("convert '" + flat + "' '" + wmf + "'").status, 0);
    const std::vector<uint32_t> kinds = RecordKinds(kff_test::ReadBytes(wmf), false);
    EXPECT_TRUE(Holds(kinds, 0x0F43));
    EXPECT_FALSE(Holds(kinds, 0x0521));
}

}  // namespace
