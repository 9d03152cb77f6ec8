// PSD files written here, read by psd-tools (layers, masks, blend keys,
// resources), Pillow (composite and layer pixels), ImageMagick (composite)
// and exiftool (image resources).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "interchange/tests/PsdWriteSupport.h"
#include "pixel/DibIterator.h"
#include "tests/support/modules/KitCodec.h"

using namespace psd_test;
using kff_test::CTempDir;
using kff_test::RunTool;
using kff_test::RunToolCapture;

namespace {

std::string Python(const std::string& script, const std::string& path) {
    return RunToolCapture(std::string(kff_test::kPython) + " -c \"" + script + "\" '" + path + "' 2>&1");
}

// A layered RGB document: a background, a half-opaque hidden layer with
// transparency, a mask and a blend mode, an extra channel, guides and texts.
void MakeLayeredDocument(SWriteDoc& doc) {
    doc.attributes.dResolution = 300;
    doc.attributes.nActiveLayer = 1;
    std::strcpy(doc.creator.szTitle, "Headline here");
    std::strcpy(doc.creator.szArtist, "Some One");
    doc.guides = {{0, 3, 1}, {0, 7, 0}};
    SLayerData& back = doc.AddLayer({0, 0, 12, 8});
    std::strcpy(back.szName, "Background");
    FillLayer(back.itImage, [](int x, int y, int c) { return uint8_t(c == 2 ? 20 * x : c == 1 ? 30 * y : 90); });
    SLayerData& top = doc.AddLayer({3, 2, 9, 6});
    std::strcpy(top.szName, "Top layer");
    top.bOpacity = 128;
    top.bBlendMode = 7;
    top.bLayerFlags = 2;  // hidden, with a mask
    top.bLinkSet = 1;
    FillLayer(top.itImage, [](int, int, int c) { return uint8_t(c == 0 ? 255 : 0); });  // blue
    EXPECT_EQ(top.itTransparency.Create(6, 4, ePixelGrey8), eErrNone);
    FillLayer(top.itTransparency, [](int x, int, int) { return uint8_t(x < 4 ? 255 : 0); });
    top.rcMask = {3, 2, 9, 6};
    EXPECT_EQ(top.itMask.Create(6, 4, ePixelGrey8), eErrNone);
    FillLayer(top.itMask, [](int x, int y, int) { return uint8_t(x >= 1 && x < 3 && y >= 1 && y < 3 ? 200 : 0); });
    FillLayer(doc.AddAlpha("Selection", {0, 0, 12, 8}).pixels, [](int x, int, int) { return uint8_t(x * 20); });
    doc.MakeComposite(24, [](int x, int y, int c) { return uint8_t(c == 2 ? 20 * x : c == 1 ? 30 * y : 90); });
}

}  // namespace

TEST(PsdWriteInterop, PsdToolsReadsTheLayers) {
    SWriteDoc doc(12, 8, 24);
    MakeLayeredDocument(doc);
    CTempDir dir;
    const std::string path = dir.File("layers.psd");
    ASSERT_EQ(WritePsd(doc, path), eErrNone);
    const std::string out = Python(
        "import sys\n"
        "from psd_tools import PSDImage\n"
        "p = PSDImage.open(sys.argv[1])\n"
        "print(len(p), p.size, p.channels)\n"
        "for l in p:\n"
        "    print(l.name, l.bbox, l.opacity, l.blend_mode.name, l.visible, l.has_mask())\n"
        "m = p[1].mask\n"
        "print(m.bbox, m.background_color)\n"
        "print(list(p[1].topil().getdata())[:3])\n"
        "print(list(p[1].topil(-1).getdata())[:6])\n"
        "print(list(p[0].topil().getdata())[13])\n"
        "print(sorted(int(k) for k in p.image_resources.keys()))\n",
        path);
    EXPECT_EQ(out,
              "2 (12, 8) 4\n"
              "Background (0, 0, 12, 8) 255 NORMAL True False\n"
              "Top layer (3, 2, 7, 6) 128 MULTIPLY False True\n"
              "(4, 3, 6, 5) 0\n"
              "[(0, 0, 255, 255), (0, 0, 255, 255), (0, 0, 255, 255)]\n"
              "[255, 255, 255, 255, 255, 255]\n"
              "(20, 30, 90)\n"
              "[1005, 1006, 1024, 1026, 1028, 1032]\n");
}

TEST(PsdWriteInterop, PillowAndImageMagickReadThePixels) {
    SWriteDoc doc(12, 8, 24);
    MakeLayeredDocument(doc);
    CTempDir dir;
    const std::string path = dir.File("layers.psd");
    ASSERT_EQ(WritePsd(doc, path), eErrNone);
    // Pillow: the composite (the extra channel read as its alpha) and the
    // background layer. Pillow 9.4 reads no layer masks (this copy goes
    // without) and takes a layer's channels in red, green, blue, alpha order
    // whatever the records say, so the transparent layer is ImageMagick's.
    doc.layers[1]->layer.bLayerFlags = 0;
    const std::string unmasked = dir.File("unmasked.psd");
    ASSERT_EQ(WritePsd(doc, unmasked), eErrNone);
    const std::string pillow = Python(
        "import sys\n"
        "from PIL import Image\n"
        "i = Image.open(sys.argv[1])\n"
        "print(i.mode, i.size, i.getpixel((5, 3)), [(l[0], l[2]) for l in i.layers])\n"
        "i.seek(1)\n"
        "print(i.getpixel((11, 7))[:3])\n",
        unmasked);
    EXPECT_EQ(pillow,
              "RGBA (12, 8) (100, 90, 90, 100) [('Background', (0, 0, 12, 8)), ('Top layer', (3, 2, 7, 6))]\n"
              "(220, 210, 90)\n");
    const std::string png = dir.File("flat.png");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " '" + path + "[0]' '" + png + "'"), 0);
    EXPECT_EQ(Python("import sys\nfrom PIL import Image\ni = Image.open(sys.argv[1]).convert('RGB')\n"
                     "print(i.size, i.getpixel((5, 3)), i.getpixel((11, 7)))\n",
                     png),
              "(12, 8) (100, 90, 90) (220, 210, 90)\n");
    // ImageMagick's layers: the used area at its place, the opacity folded into the alpha.
    EXPECT_EQ(RunToolCapture(std::string(kff_test::kConvert) + " '" + unmasked +
                             "[2]' -format '%w %h %X %Y %[pixel:p{0,0}] %[pixel:p{3,3}]\n' info:"),
              "4 4 +3 +2 srgba(0,0,255,0.501946) srgba(0,0,255,0.501946)\n");
}

TEST(PsdWriteInterop, ExiftoolReadsTheResources) {
    // An indexed document with a transparent index.
    SWriteDoc doc(10, 6, 8);
    for (int i = 0; i < 256; ++i) doc.palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0});
    doc.attributes.nColors = 256;
    doc.transparentIndex = 5;
    std::strcpy(doc.creator.szTitle, "Title");
    std::strcpy(doc.creator.szCopyright, "Copyright text");
    doc.guides = {{0, 4, 1}};
    doc.AddLayer({0, 0, 10, 6}, ePixelIndexed8).bLinkSet = 3;
    doc.AddAlpha("Mask one", {0, 0, 10, 6});
    doc.MakeComposite(8, [](int x, int y, int) { return uint8_t(x + 10 * y); });
    CTempDir dir;
    const std::string path = dir.File("indexed.psd");
    ASSERT_EQ(WritePsd(doc, path), eErrNone);
    const std::string tags = RunToolCapture(
        "/usr/bin/exiftool -u -s -s -s -Photoshop:XResolution -Photoshop:DisplayedUnitsX -Photoshop:TargetLayerID "
        "-Photoshop:LayersGroupInfo -Photoshop:AlphaChannelsNames -Photoshop:IndexedColorTableCount "
        "-Photoshop:TransparentIndex -IPTC:Headline -IPTC:CopyrightNotice '" +
        path + "'");
    // The names' pad byte counts in the size, so exiftool sees an empty name after the last.
    EXPECT_EQ(tags, "72\ninches\n0\n3\nMask one,\n256\n5\nTitle\nCopyright text\n") << tags;
    // The guide resource as exiftool extracts it: version, grid cycles, one vertical guide at 4 pixels.
    EXPECT_EQ(RunToolCapture("/usr/bin/exiftool -u -b -Photoshop:GridGuidesInfo '" + path + "' | od -An -tx1 -v | tr -d ' \\n'"),
              "00000001000002400000024000000001000000800000");
}

// The thumbnail the writer makes from the host's picture (24 bits as it is,
// an indexed one through its palette, one with its transparency built in as
// its colours) read by exiftool, Pillow and the reader: exiftool's stream is
// the one written, and its pixels are the picture's within what quality 85 loses.
TEST(PsdWriteInterop, ThumbnailReadByExiftoolPillowAndTheReader) {
    const CImageGearCodecScope codec;
    ASSERT_TRUE(codec.Ready());
    auto colour = [](int x, int y) { return std::vector<int>{8 * x + 40, 10 * y + 30, 200 - 4 * x}; };
    for (const char* kind : {"24-bit", "indexed", "with transparency"}) {
        SCOPED_TRACE(kind);
        const bool indexed = std::string(kind) == "indexed";
        const int w = 20, h = 14;
        SWriteDoc doc(w, h, 24);
        doc.AddLayer({0, 0, w, h});
        doc.MakeComposite(24, [](int, int, int) { return 7; });
        if (indexed) {
            // One palette entry per pixel, each the pixel's colour.
            std::vector<RGBQUAD> table(256);
            for (int i = 0; i < w * h && i < 256; ++i) {
                const std::vector<int> c = colour(i % w, i / w);
                table[i] = {uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0]), 0};
            }
            CDibIterator dib;
            ASSERT_EQ(dib.Create(w, 12, ePixelIndexed8, nullptr, table.data(), 256), eErrNone);
            for (int y = 0; y < 12; ++y) {
                BYTE* row = nullptr;
                ASSERT_EQ(dib.GetRow(&row, y), eErrNone);
                for (int x = 0; x < w; ++x) row[x] = uint8_t(y * w + x);
                dib.ReleaseRow(y);
            }
            QmmHandle block;
            dib.Detach(&block, nullptr);
            ASSERT_EQ(doc.thumbnail.CreateFromDibHandle(CQmmBinPtr(block), ePixelNone), eErrNone);
        } else {
            const bool alpha = std::string(kind) == "with transparency";
            ASSERT_EQ(doc.thumbnail.Create(w, h, alpha ? ePixelRGBA32 : ePixelRGB24), eErrNone);
            FillLayer(doc.thumbnail, [&](int x, int y, int c) { return uint8_t(c == 3 ? 17 * x : colour(x, y)[2 - c]); });
        }
        const int th = indexed ? 12 : h;
        CTempDir dir;
        const std::string path = dir.File("thumb.psd"), jpeg = dir.File("thumb.jpg");
        Bytes bytes;
        ASSERT_EQ(WritePsd(doc, path, &bytes), eErrNone);
        const SWritten written = Parse(bytes);
        EXPECT_EQ(written.ResourceIds(), (std::vector<uint16_t>{1028, 1036, 1005, 1024, 1026}));
        const SWritten::SResource* r = written.Resource(1036);
        ASSERT_NE(r, nullptr);
        ASSERT_GT(r->data.size(), 28u);
        const uint32_t length = Get32(r->data, 20);
        // The header as the format lays it out; the size field counts the pad byte.
        EXPECT_EQ(Get32(r->data, 0), 1u);
        EXPECT_EQ(Get32(r->data, 4), uint32_t(w));
        EXPECT_EQ(Get32(r->data, 8), uint32_t(th));
        EXPECT_EQ(Get32(r->data, 12), 60u);
        EXPECT_EQ(Get32(r->data, 16), 60u * th);
        EXPECT_EQ(Get16(r->data, 24), 24);
        EXPECT_EQ(Get16(r->data, 26), 1);
        EXPECT_EQ(r->size, (28 + length + 1) & ~1u);

        ASSERT_EQ(RunTool("/usr/bin/exiftool -b -PhotoshopThumbnail '" + path + "' > '" + jpeg + "'"), 0);
        const Bytes extracted = kff_test::ReadBytes(jpeg);
        ASSERT_GE(extracted.size(), length);
        EXPECT_EQ(Bytes(extracted.begin(), extracted.begin() + length),
                  Bytes(r->data.begin() + 28, r->data.begin() + 28 + length));
        const std::string pillow = Python(
            "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
            "print(im.format, im.size, im.mode); sys.stdout.write(im.convert('RGB').tobytes().hex())",
            jpeg);
        const std::string head = "JPEG (" + std::to_string(w) + ", " + std::to_string(th) + ") RGB\n";
        ASSERT_EQ(pillow.substr(0, head.size()), head) << pillow;
        int most = 0;
        for (int i = 0; i < w * th * 3; ++i) {
            const int got = std::stoi(pillow.substr(head.size() + 2 * size_t(i), 2), nullptr, 16);
            most = std::max(most, std::abs(got - colour(i / 3 % w, i / 3 / w)[i % 3]));
        }
        EXPECT_LE(most, 12);

        // The reader hands the same picture back as its thumbnail.
        int width = 0;
        SDecoded d;
        Decode(bytes, d, [&](kff_test::CTestHost& host) {
            host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
            host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
            host.On(&tSFILECALLBACKS::lpfnIsCompositeSizeSufficient,
                    [](SRasterSize*, SRasterSize*) { return true; });
            host.On(&tSFILECALLBACKS::lpfnPutComposite,
                    [&](SCompositeImage* c) {
                        width = c->itImage.GetWidth();
                        return CErrorAutoThrow();
                    });
        });
        EXPECT_EQ(d.result, eErrNone);
        EXPECT_EQ(width, w);
    }
    // A host without the callback gets a file without a thumbnail, and no error.
    SWriteDoc doc(4, 4, 24);
    doc.AddLayer({0, 0, 4, 4});
    doc.MakeComposite(24, [](int, int, int) { return 7; });
    ASSERT_EQ(doc.thumbnail.Create(4, 4, ePixelRGB24), eErrNone);
    CTempDir dir;
    Bytes bytes;
    ASSERT_EQ(WritePsd(doc, dir.File("none.psd"), &bytes,
                       [](kff_test::CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetComposite); }),
              eErrNone);
    EXPECT_EQ(Parse(bytes).Resource(1036), nullptr);
}

// Layers without pixels (a vector layer whose raster is empty, an adjustment
// layer) between raster layers: psd-tools, ImageMagick and the reader open the
// file and find the other layers whole.
TEST(PsdWriteInterop, LayersWithoutPixelsLeaveTheFileReadable) {
    SWriteDoc doc(12, 8, 24);
    SLayerData& back = doc.AddLayer({0, 0, 12, 8});
    std::strcpy(back.szName, "Background");
    FillLayer(back.itImage, [](int x, int y, int c) { return uint8_t(c == 2 ? 20 * x : c == 1 ? 30 * y : 90); });
    for (uint32_t type : {3u, 4u}) {
        doc.layers.push_back(std::make_unique<SLayerSource>());
        SLayerData& empty = doc.layers.back()->layer;
        empty.nLayerType = type;
        empty.dwAdjustmentKind = 7;
        empty.rcImage = empty.rcSaved = {2, 1, 10, 7};
        empty.bOpacity = 255;
        empty.bLayerFlags = 1;
        std::strcpy(empty.szName, type == 3 ? "Vector" : "Invert");
    }
    SLayerData& top = doc.AddLayer({3, 2, 9, 6});
    std::strcpy(top.szName, "Top");
    FillLayer(top.itImage, [](int, int, int c) { return uint8_t(c == 0 ? 255 : 0); });
    EXPECT_EQ(top.itTransparency.Create(6, 4, ePixelGrey8), eErrNone);
    FillLayer(top.itTransparency, [](int, int, int) { return uint8_t(255); });
    doc.attributes.nLayerCount = 4;
    doc.MakeComposite(24, [](int, int, int) { return uint8_t(7); });
    CTempDir dir;
    const std::string path = dir.File("empty.psd");
    Bytes written;
    ASSERT_EQ(WritePsd(doc, path, &written), eErrNone);

    EXPECT_EQ(Python("import sys\n"
                     "from psd_tools import PSDImage\n"
                     "p = PSDImage.open(sys.argv[1])\n"
                     "for l in p:\n"
                     "    print(l.name, l.bbox)\n"
                     "print(p[0].topil().getpixel((11, 7)), p[3].topil().getpixel((5, 3)))\n",
                     path),
              "Background (0, 0, 12, 8)\n"
              "Vector (2, 1, 2, 1)\n"
              "Invert (2, 1, 2, 1)\n"
              "Top (3, 2, 9, 6)\n"
              "(220, 210, 90) (0, 0, 255, 255)\n");
    // ImageMagick decodes every layer; a broken channel fails the whole read.
    EXPECT_EQ(RunToolCapture(std::string(kff_test::kConvert) + " '" + path +
                             "' -format '%w %h %X %Y\n' info: 2>&1"),
              "12 8 +0 +0\n12 8 +0 +0\n6 4 +3 +2\n");

    SDecoded d;
    Decode(written, d, [](kff_test::CTestHost& h) {
        h.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [](SDecodeReport* r) {
                 r->dwOptionWords[eOptionAdjustmentLayers] = 1;
                 return CErrorAutoThrow();
             });
    });
    ASSERT_EQ(d.result, eErrNone);
    ASSERT_EQ(d.layers.size(), 4u);
    // Without a type block the vector layer comes back as an empty raster layer.
    EXPECT_EQ(d.layers[1].name, "Vector");
    EXPECT_TRUE(d.layers[1].pixels.empty());
    EXPECT_EQ(d.layers[2].type, 4u);
    EXPECT_EQ(d.layers[2].adjustment, 7u);
    EXPECT_EQ(d.layers[3].name, "Top");
    EXPECT_EQ((std::vector<LONG>{d.layers[3].image.left, d.layers[3].image.top, d.layers[3].image.right,
                                 d.layers[3].image.bottom}),
              (std::vector<LONG>{3, 2, 9, 6}));
    EXPECT_EQ(d.layers[3].transparency, Bytes(24, 255));
}
