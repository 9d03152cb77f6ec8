// The host tool with native documents: listed as read and written, `kff info` shows
// a document's version, canvas, depth, compression and layer count.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "native/tests/LmdTestSupport.h"
#include "metadata/CExif.h"
#include "metadata/ExifPrimary.h"
#include "metadata/exifWrite.h"
#include "platform/memory/LockedBlock.h"
#include "tests/support/ColorProfiles.h"
#include "tests/support/Tools.h"

using namespace lmd_test;

TEST(LmdKff, ListedAsReadAndWritten) {
    const std::string out = RunKff("formats");
    EXPECT_NE(out.find("\n44     rw  Lumora Artdesk Image"), std::string::npos) << out;
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
}

TEST(LmdKff, InfoShowsTheAttributesBlock) {
    kff_test::CTempDir dir;
    SAttributes a;
    a.width = 300;
    a.height = 200;
    a.depth = 8;
    a.compression = 1;
    a.layers = 4;
    const std::string path = dir.File("doc.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(path, Document(7, a, Block(40, Bytes(3, 0)))));
    const std::string text = RunKff("info '" + path + "'");
    for (const char* part : {"Lumora Artdesk Image (44), variant 0, compression 8, version 7", "300 x 200",
                             "bit depth:      8 (stored 8), planes 1", "layer count:    4",
                             // the unknown block is skipped with its warning, so the status says so
                             "warning 342", "exit 2"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    const std::string json = RunKff("info --json '" + path + "'");
    for (const char* part : {"\"compression\": 8, \"version\": 7", "\"width\": 300, \"height\": 200",
                             "\"bitDepth\": 8", "\"layerCount\": 4"})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;

    // A damaged document is an error with its code.
    Bytes bad = Document(7, a);
    bad[36 + 1] = 'x';
    ASSERT_TRUE(kff_test::WriteBytes(path, bad));
    const std::string error = RunKff("info '" + path + "'");
    EXPECT_NE(error.find("error 202"), std::string::npos) << error;
    EXPECT_NE(error.find("exit 1"), std::string::npos) << error;
}

// The document's colour profile by its stored description and size.
TEST(LmdKff, InfoShowsTheColourProfile) {
    kff_test::CTempDir dir;
    const Bytes profile = kff_test::LinearProfile(kff_test::kP3, "Wide primaries");
    Bytes body;
    Put32(body, 10 + 14);
    Put16(body, 14);
    const std::string name = "Wide primaries";
    body.insert(body.end(), name.begin(), name.end());
    Put32(body, uint32_t(profile.size()));
    Append(body, profile);
    const std::string path = dir.File("doc.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(path, Document(8, SAttributes(), Block(32, body))));
    const std::string text = RunKff("info '" + path + "'");
    const std::string line = "colour profile: embedded, Wide primaries (" + std::to_string(profile.size()) + " bytes)";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    const std::string json = RunKff("info --json '" + path + "'");
    const std::string member =
        "\"colorProfile\": {\"description\": \"Wide primaries\", \"size\": " + std::to_string(profile.size()) + "}";
    EXPECT_NE(json.find(member), std::string::npos) << json;
    // Without a profile the member is null and the line says so.
    ASSERT_TRUE(kff_test::WriteBytes(path, Document(8)));
    EXPECT_NE(RunKff("info '" + path + "'").find("colour profile: none embedded"), std::string::npos);
    EXPECT_NE(RunKff("info --json '" + path + "'").find("\"colorProfile\": null"), std::string::npos);
}

// The Exif summary of a document's extended data.
TEST(LmdKff, InfoShowsTheExifSummary) {
    CExif exif;
    unsigned char make[] = "Kelm";
    unsigned char* p = make;
    ASSERT_FALSE(exif.PutMake(p, sizeof make).IsError());
    QmmHandle tree, out;
    ASSERT_FALSE(exif.CopyExifMain(tree).IsError());
    uint32_t size = 0;
    ASSERT_FALSE(WriteExifBlock(out, tree, size, false).IsError());
    FreePrimary(tree);
    Bytes field;
    {
        CLockedBlock lock(out);
        ASSERT_TRUE(lock);
        field.assign(lock.Data(), lock.Data() + size);
    }
    kff_test::CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(path, Document(8, SAttributes(), Block(10, Field(3, field)))));
    const std::string text = RunKff("info '" + path + "'");
    EXPECT_NE(text.find("exif Make: Kelm"), std::string::npos) << text;
    const std::string json = RunKff("info --json '" + path + "'");
    EXPECT_NE(json.find("{\"tag\": \"Make\", \"value\": \"Kelm\"}"), std::string::npos) << json;
}

// The metadata items field shows as a count among the resources; a lost field shows nothing.
TEST(LmdKff, InfoCountsMetadataItems) {
    Bytes items;
    Put32(items, 2);
    for (uint32_t id : {5, 6}) {
        Put32(items, 2);
        Put32(items, id);
        items.push_back(1);
        Put32(items, 1);
        items.push_back('x');
    }
    Bytes cut = items;
    cut[0] = 3;  // one item more than the field holds
    kff_test::CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    const std::string lost = dir.File("lost.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(path, Document(8, SAttributes(), Block(10, Field(4, items)))));
    ASSERT_TRUE(kff_test::WriteBytes(lost, Document(8, SAttributes(), Block(10, Field(4, cut)))));
    const std::string text = RunKff("info '" + path + "'");
    EXPECT_NE(text.find("metadata items (2)"), std::string::npos) << text;
    EXPECT_NE(RunKff("info --json '" + path + "'").find("\"metadata items (2)\""), std::string::npos);
    EXPECT_EQ(RunKff("info '" + lost + "'").find("metadata items"), std::string::npos);
}

// The alpha channels by name and the selection's presence.
TEST(LmdKff, InfoShowsAlphaChannelsAndSelection) {
    kff_test::CTempDir dir;
    auto rect = [](Bytes& b, int32_t l, int32_t t, int32_t r, int32_t bottom) {
        for (int32_t v : {l, t, r, bottom}) Put32(b, uint32_t(v));
    };
    Bytes bank = {6, 0, 0, 0, 2, 0};
    for (const std::string name : {"Sky", "Ground mask"}) {
        Bytes body;
        Put32(body, uint32_t(38 + name.size()));
        Put16(body, uint32_t(name.size()));
        body.insert(body.end(), name.begin(), name.end());
        rect(body, 0, 0, 640, 480);
        rect(body, 0, 0, 0, 0);
        Append(body, {8, 0, 0, 0, 0, 0, 0, 0});
        Append(bank, Block(8, body));
    }
    Bytes selection = {36, 0, 0, 0};
    rect(selection, 1, 2, 30, 40);
    rect(selection, 0, 0, 0, 0);
    Append(selection, {8, 0, 0, 0, 0, 0, 0, 0});
    Bytes blocks = Block(6, selection);
    Append(blocks, Block(7, bank));
    const std::string path = dir.File("doc.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(path, Document(8, SAttributes(), blocks)));
    const std::string text = RunKff("info '" + path + "'");
    for (const char* part : {"alpha channels: 2\n    Sky\n    Ground mask\n", "selection:      yes", "exit 0"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    const std::string json = RunKff("info --json '" + path + "'");
    for (const char* part : {"\"alphaChannels\": [{\"name\": \"Sky\"", "{\"name\": \"Ground mask\"",
                             "\"selection\": {\"rect\": "})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
}

// Every layout the PNG reader takes comes back pixel for pixel through a
// native document, as Pillow decodes the files: equal to the source, and to
// what the tool writes from the PNG directly (16-bit sources are taken as 8 bits
// by the PNG reader itself).
TEST(LmdKff, PngThroughANativeDocumentIsLossless) {
    kff_test::CTempDir dir;
    const std::string source = dir.File("source.png");
    const struct {
        const char* name;
        const char* options;
    } layouts[] = {
        // plasma makes 16-bit samples: all but the last are made 8-bit first.
        {"rgb", "-depth 8 -type TrueColor"},
        {"rgba", "-depth 8 -alpha set -channel A -fx \"(i+2*j)%4/3\" +channel -type TrueColorAlpha"},
        {"grey", "-depth 8 -colorspace gray -type Grayscale"},
        {"grey-alpha", "-depth 8 -colorspace gray -alpha set -channel A -fx \"(i+j)%3/2\" +channel -type GrayscaleAlpha"},
        {"palette", "-depth 8 -colors 200 -type Palette"},
        {"palette-16", "-depth 8 -colors 16 -type Palette -define png:bit-depth=4"},
        {"palette-alpha", "-depth 8 -colors 20 -alpha set -channel A -fx \"i%2\" +channel -type PaletteAlpha"},
        {"bilevel", "-depth 8 -monochrome -define png:bit-depth=1"},
        {"rgb-16", "-type TrueColor -depth 16"},
    };
    for (const auto& l : layouts) {
        const std::string png = dir.File(std::string(l.name) + ".png");
        const std::string lmd = dir.File(std::string(l.name) + ".lmd");
        const std::string back = dir.File(std::string(l.name) + ".back.png");
        ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " -size 29x17 plasma:fractal -seed 4 " +
                                    l.options + " '" + png + "'"),
                  0)
            << l.name;
        const std::string direct = dir.File(std::string(l.name) + ".direct.png");
        EXPECT_NE(RunKff("convert '" + png + "' '" + lmd + "'").find("exit 0"), std::string::npos) << l.name;
        EXPECT_NE(RunKff("convert '" + lmd + "' '" + back + "'").find("exit 0"), std::string::npos) << l.name;
        EXPECT_NE(RunKff("convert '" + png + "' '" + direct + "'").find("exit 0"), std::string::npos) << l.name;
        const bool sixteen = std::string(l.name).find("16") != std::string::npos && std::string(l.name) != "palette-16";
        for (const std::string& other : {sixteen ? direct : png, direct}) {
            const std::string same = kff_test::RunToolCapture(
                std::string(kff_test::kPython) +
                " -c \"import sys; from PIL import Image; a,b=(Image.open(p).convert('RGBA') for p in sys.argv[1:]); "
                "print(a.size==b.size and all(x==y or (x[3]==0 and y[3]==0) for x,y in zip(a.getdata(),b.getdata())))\" '" +
                other + "' '" + back + "'");
            EXPECT_EQ(same, "True\n") << l.name << " against " << other;
        }
    }
}

// Several layers go to a flat format composed over white with their opacity;
// a hidden layer is left out.
TEST(LmdKff, LayersAreComposedOverWhite) {
    std::vector<SSource> layers(3);
    const struct {
        RECT rect;
        uint8_t opacity;
        uint8_t flags;
        uint8_t blue, green, red;
    } specs[] = {{{0, 0, 4, 4}, 255, 1, 0, 0, 255}, {{2, 2, 6, 6}, 128, 1, 255, 0, 0}, {{0, 0, 6, 6}, 255, 0, 0, 255, 0}};
    for (int i = 0; i < 3; ++i) {
        SLayerData& l = layers[i].layer;
        l.nLayerType = 1;
        l.rcImage = specs[i].rect;
        l.bOpacity = specs[i].opacity;
        l.bLayerFlags = specs[i].flags;
        ASSERT_EQ(l.itImage.Create(4 + 2 * (i == 2), 4 + 2 * (i == 2), ePixelRGB24), eErrNone);
        for (int y = 0; y < l.itImage.GetHeight(); ++y) {
            CLockedRow row(&l.itImage, y);
            for (int x = 0; x < l.itImage.GetWidth(); ++x) {
                row.m_pRow[3 * x] = specs[i].blue;
                row.m_pRow[3 * x + 1] = specs[i].green;
                row.m_pRow[3 * x + 2] = specs[i].red;
            }
        }
    }
    QuorErrorCode code;
    const Bytes doc = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 3, 6, 6), 9, 8, &code);
    ASSERT_EQ(code, eErrNone);
    kff_test::CTempDir dir;
    const std::string path = dir.File("layers.lmd"), png = dir.File("flat.png");
    ASSERT_TRUE(kff_test::WriteBytes(path, doc));
    ASSERT_NE(RunKff("convert '" + path + "' '" + png + "'").find("exit 0"), std::string::npos);
    // red over white; blue at 128/255 over red and over white; white where nothing is.
    const std::string pixels = kff_test::RunToolCapture(
        std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; i=Image.open(sys.argv[1]).convert('RGB'); "
        "print(i.size, i.getpixel((0,0)), i.getpixel((3,3)), i.getpixel((5,5)), i.getpixel((5,0)))\" '" + png + "'");
    EXPECT_EQ(pixels, "(6, 6) (255, 0, 0) (127, 0, 128) (127, 127, 255) (255, 255, 255)\n");
}

// Damaged and hostile attributes as the tool meets them: a document cut
// before its layers is listed with its warning, and a conversion of it fails
// on the input's name with nothing written; a canvas past the limits is an
// error; a resolution that is no number is none, in JSON and in a TIFF or
// JPEG written from it; a colour layer of a 32-bit document converts opaque.
TEST(LmdKff, DamagedAndHostileAttributes) {
    kff_test::CTempDir dir;
    SAttributes a;
    a.width = 4;
    a.height = 3;
    a.layers = 3;
    const std::string cut = dir.File("cut.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(cut, Document(8, a)));
    const std::string info = RunKff("info '" + cut + "'");
    EXPECT_NE(info.find("warning 730"), std::string::npos) << info;
    EXPECT_NE(info.find("exit 2"), std::string::npos) << info;
    for (const char* out : {"out.png", "out.lmd"}) {
        const std::string text = RunKff("convert '" + cut + "' '" + dir.File(out) + "'");
        EXPECT_NE(text.find(cut + ": error 730"), std::string::npos) << text;
        EXPECT_EQ(text.find(dir.File(out) + ": error"), std::string::npos) << text;
        EXPECT_NE(text.find("exit 1"), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(dir.File(out))) << out;
    }

    SAttributes tall = a;
    tall.width = 64;
    tall.height = 0x7FFFFFFF;
    tall.layers = 0;
    const std::string big = dir.File("tall.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(big, Document(8, tall, Block(3, {}))));
    const std::string refused = RunKff("info '" + big + "'");
    EXPECT_NE(refused.find("error 602"), std::string::npos) << refused;
    EXPECT_NE(refused.find("exit 1"), std::string::npos) << refused;

    // One layer of three colour channels, no compression, in a 32-bit document whose resolution is no number.
    SAttributes odd = a;
    odd.depth = 32;
    odd.colors = 1;
    odd.compression = 0;
    odd.layers = 1;
    odd.resolution = std::numeric_limits<double>::quiet_NaN();
    Bytes rest = InfoChunk(1, 3);
    for (uint16_t t = 1; t <= 3; ++t) Append(rest, RawChannel(0, t, Bytes(12, uint8_t(60 * t)), 48));
    Bytes layer = LayerBlock(1, RECT{0, 0, 4, 3}, rest, RECT{0, 0, 4, 3});
    layer[17 + 33] = 255;  // opacity, after the header, chunk size, name length and name
    layer[17 + 35] = 1;    // visible
    const std::string doc = dir.File("odd.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(doc, Document(8, odd, Block(3, layer))));
    const std::string json = RunKff("info --json '" + doc + "'");
    EXPECT_NE(json.find("\"resolution\": {\"value\": 0, \"unit\": \"none\"}"), std::string::npos) << json;
    EXPECT_EQ(json.find("nan"), std::string::npos) << json;
    for (const char* out : {"odd.tif", "odd.jpg", "odd.png"})
        EXPECT_NE(RunKff("convert '" + doc + "' '" + dir.File(out) + "'").find("exit 0"), std::string::npos) << out;
    const std::string pixels = kff_test::RunToolCapture(
        std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; i=Image.open(sys.argv[1]); "
        "print(i.mode, i.getpixel((1,1)))\" '" + dir.File("odd.png") + "'");
    EXPECT_EQ(pixels, "RGB (60, 120, 180)\n");
}
