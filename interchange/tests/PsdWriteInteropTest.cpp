// PSD files written here, read by psd-tools (layers, masks, blend keys,
// resources), Pillow (composite and layer pixels), ImageMagick (composite)
// and exiftool (image resources).
#include <gtest/gtest.h>

#include <string>

#include "interchange/tests/PsdWriteSupport.h"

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
