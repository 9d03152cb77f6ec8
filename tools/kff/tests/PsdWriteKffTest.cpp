// `kff convert` writing PSD: from every format kff reads, with the pixels
// psd-tools and ImageMagick read equal to the tool's own PNG of the same
// input; a layered native document becomes a layered PSD; a PSD written
// again is the same file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/tests/LmdTestSupport.h"
#include "pixel/PackedDib.h"
#include "raster/sct/sctr.h"
#include "raster/tests/LegacyTestSupport.h"
#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

using namespace lmd_test;
using kff_run::Kff;
using kff_test::CTempDir;
using kff_test::RunTool;
using kff_test::RunToolCapture;

namespace {

// Each test makes its input files in its own temporary directory, runs kff on them through the
// shell, and lets outside programs judge what kff wrote. The usual judge is a PNG that kff makes
// from the same input: SamePixels compares it with the PSD and returns the script's printed
// answer, so a test expects the text "True\n". Structure, metadata and the thumbnail are read back
// with psd-tools and exiftool. Paths enter the command lines in single quotes, so a path must not
// hold a single quote itself.
std::string Q(const std::string& path) { return "'" + path + "'"; }

// Whether psd-tools' composite of the PSD (and ImageMagick's, unless it is
// indexed: ImageMagick 6.9 refuses indexed PSDs, its own too) has the PNG's pixels.
std::string SamePixels(const std::string& psd, const std::string& png) {
    // The script stands in double quotes for the shell, so its Python strings must use single
    // quotes only. Error output is merged into the result: a Python exception then shows up in the
    // failed comparison instead of vanishing.
    return RunToolCapture(std::string(kff_test::kPython) +
                          " -c \"import sys, subprocess\n"
                          "from psd_tools import PSDImage\n"
                          "from PIL import Image\n"
                          "p = PSDImage.open(sys.argv[1])\n"
                          "ref = Image.open(sys.argv[2]).convert('RGB')\n"
                          "ok = p.composite().convert('RGB').tobytes() == ref.tobytes()\n"
                          "if p.color_mode != 2:\n"
                          "    im = subprocess.run(['/usr/bin/convert', sys.argv[1] + '[0]', '-depth', '8', 'rgb:-'], "
                          "capture_output=True).stdout\n"
                          "    ok = ok and im == ref.tobytes()\n"
                          "print(ok)\" " +
                          Q(psd) + " " + Q(png) + " 2>&1");
}

}  // namespace

TEST(PsdWriteKff, FromEveryFormatKffReads) {
    CTempDir dir;
    const std::string convert = kff_test::kConvert;
    // The odd width matters: 37 pixels of 24 bits are 111 bytes, so rows padded to four bytes
    // carry one extra byte that must not leak into the picture. The plasma is unseeded and may
    // differ from run to run, which is fine because the reference is made from the same file.
    ASSERT_EQ(RunTool(convert + " -size 37x21 plasma:fractal -depth 8 " + Q(dir.File("rgb.png"))), 0);
    ASSERT_EQ(RunTool(convert + " -size 37x21 gradient:white-black -colorspace gray -depth 8 " + Q(dir.File("grey.png"))), 0);
    // 200 colours need 8-bit indexes, while the 12 of the next file fit in 4 bits, so palettes of
    // both sizes are covered.
    ASSERT_EQ(RunTool(convert + " -size 37x21 plasma:fractal -colors 200 -type palette " + Q(dir.File("pal.png"))), 0);
    ASSERT_EQ(RunTool(convert + " -size 37x21 plasma:fractal -colors 12 -type palette " + Q(dir.File("pal4.png"))), 0);
    ASSERT_EQ(RunTool(convert + " -size 37x21 plasma:fractal -depth 16 " + Q(dir.File("deep.png"))), 0);
    ASSERT_EQ(RunTool(convert + " -size 37x21 plasma:fractal -alpha set -channel A -evaluate set 50% +channel " +
                      Q(dir.File("rgba.png"))),
              0);
    // 40 pixels are exactly five bytes at one bit per pixel, so these rows have no unused bits at
    // their end.
    ASSERT_EQ(RunTool(convert + " -size 40x21 pattern:checkerboard -monochrome -type bilevel " + Q(dir.File("mono.png"))),
              0);
    // Photo CD pictures come in their own sizes.
    ASSERT_EQ(RunTool(convert + " -size 512x768 gradient:'#30c040-#f0e020' PCD:" + Q(dir.File("photo.pcd"))), 0);
    // MacPaint pictures are 576 x 720.
    ASSERT_EQ(RunTool(convert + " -size 576x720 xc:white -fill black -draw 'circle 99,99 140,140' -monochrome " +
                      "-type bilevel " + Q(dir.File("page.png"))),
              0);
    // The steps are chained with &&, so the first failing tool makes the whole command fail. The
    // cd holds for this command's shell only and lets the netpbm tools work with bare file names.
    ASSERT_EQ(RunTool("cd " + Q(dir.Path()) + " && " + convert +
                      " rgb.png -depth 8 rgb.ppm && ppmtoilbm rgb.ppm > rgb.iff 2>/dev/null && " + convert +
                      " pal.png -depth 8 pal.ppm && ppmtopict pal.ppm > pal.pict 2>/dev/null && " + convert + " rgb.png -compress RLE rgb_im.psd"),
              0);
    // Inputs kff writes itself, from the PNGs.
    const struct {
        const char* from;
        const char* to;
    } made[] = {{"rgb.png", "rgb.bmp"}, {"pal.png", "pal.cut"}, {"pal.png", "pal.pic"},
                {"rgb.png", "rgb.lmd"}, {"mono.png", "mono.img"},  {"page.png", "page.mac"}, {"mono.png", "mono.msp"},
                {"mono.png", "mono.rle"}, {"rgb.png", "rgb.raw"}};
    // A BMP may be named .rle too: the reader tells the two kinds apart.
    for (const auto& m : made) {
        // The other eight outputs get their format from the extension alone. The name .rle is
        // shared with CompuServe RLE, so here the BMP writer has to be asked for by name.
        const std::string format = std::string(m.to) == "mono.rle" ? " --format bmp" : "";
        ASSERT_EQ(Kff("convert " + Q(dir.File(m.from)) + " " + Q(dir.File(m.to)) + format).status, 0) << m.to;
    }
    // A Scitex CT file the library writes itself, apart from kff's choice of colour model.
    QmmHandle dib;
    ASSERT_EQ(NewDib(&dib, 37, 21, 24, false, nullptr, nullptr, 0), eErrNone);
    {
        // Filling starts at byte 40, behind the bitmap header, which must stay as NewDib made it.
        // The factor 13 is odd, so the bytes run through all 256 values before they repeat; the
        // first is 40 * 13 = 520, stored as 8. The inner block ends the lock before the encoder
        // gets the handle.
        CLockedBlock lock = CLockedBlock::Lock(dib);
        for (size_t i = 40; i < lock.Size(); ++i) lock.Data()[i] = uint8_t(i * 13);
    }
    ASSERT_EQ(legacy_test::EncodeToPath(
                  &EncodeSCT, dib, dir.File("rgb.sct"), [](SEncodeParms* p) { p->nColorModel = 3; },
                  [](SGraphicAttributes* a) {
                      a->dResolution = 72.0;
                      a->nResolutionUnit = 1;
                  }),
              eErrNone);
    const char* inputs[] = {"rgb.png",  "grey.png", "pal.png",  "pal4.png", "deep.png", "rgba.png", "mono.png",
                            "rgb.iff",  "pal.pict", "rgb_im.psd", "rgb.bmp", "pal.cut",  "pal.pic",  "rgb.sct",  "photo.pcd",
                            "rgb.lmd",  "mono.img", "page.mac", "mono.msp", "mono.rle", "rgb.raw"};
    for (const char* input : inputs) {
        const std::string in = dir.File(input);
        // Raw pixels carry no size, so it has to be given, and to both conversions. The name is
        // compared as a std::string because == on two char pointers would compare addresses.
        const std::string raw = std::string(input) == "rgb.raw" ? " --raw 37x21" : "";
        // The new extension is added to the whole name, not put in place of the old one: rgb.png
        // and rgb.bmp give rgb.png.psd and rgb.bmp.psd, so no input overwrites another's output.
        const std::string psd = in + ".psd", png = in + ".png";
        const kff_run::SRun run = Kff("convert" + raw + " " + Q(in) + " " + Q(psd));
        // Zero is required, not just a written file: kff returns 2 when it wrote the output with
        // warnings, and that fails here as well.
        ASSERT_EQ(run.status, 0) << input << ": " << run.out;
        ASSERT_EQ(Kff("convert" + raw + " " + Q(in) + " " + Q(png)).status, 0) << input;
        EXPECT_EQ(SamePixels(psd, png), "True\n") << input;
    }
}

// The layers of a native document keep their names, places, opacity,
// visibility and blend modes; the composite is the document's picture.
TEST(PsdWriteKff, LayeredNativeDocumentGivesLayeredPsd) {
    std::vector<SSource> layers(3);
    const struct {
        RECT rect;
        // As read back below, flag 1 gives a visible layer and 0 a hidden one, and blend 0 gives
        // NORMAL and 8 SCREEN.
        uint8_t opacity, flags, blend;
        const char* name;
    } looks[] = {{{0, 0, 6, 6}, 255, 1, 0, "Ground"}, {{2, 1, 5, 5}, 128, 1, 8, "Screen"}, {{0, 3, 4, 6}, 200, 0, 0, "Off"}};
    for (int i = 0; i < 3; ++i) {
        SLayerData& l = layers[i].layer;
        l.nLayerType = 1;
        l.rcImage = looks[i].rect;
        l.bOpacity = looks[i].opacity;
        l.bLayerFlags = looks[i].flags;
        l.bBlendMode = looks[i].blend;
        std::strcpy(l.szName, looks[i].name);
        const int w = looks[i].rect.right - looks[i].rect.left, h = looks[i].rect.bottom - looks[i].rect.top;
        ASSERT_EQ(l.itImage.Create(w, h, ePixelRGB24), eErrNone);
        for (int y = 0; y < h; ++y) {
            CLockedRow row(&l.itImage, y);
            // Each byte tells its layer, row and column. The largest is 80 + 20 + 11 = 111, in the
            // last layer, so no value wraps.
            for (int x = 0; x < 3 * w; ++x) row.m_pRow[x] = uint8_t(40 * i + 10 * y + x);
        }
        // Only the middle layer gets a transparency plane. Its top row is fully transparent, which
        // lets the test see the layer's box shrink in the PSD.
        if (i == 1) {
            ASSERT_EQ(l.itTransparency.Create(w, h, ePixelGrey8), eErrNone);
            for (int y = 0; y < h; ++y) {
                CLockedRow row(&l.itTransparency, y);
                for (int x = 0; x < w; ++x) row.m_pRow[x] = y == 0 ? 0 : 255;
            }
        }
    }
    QuorErrorCode code;
    const Bytes doc = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 3, 6, 6), 9, 8, &code);
    ASSERT_EQ(code, eErrNone);
    CTempDir dir;
    const std::string lmd = dir.File("layers.lmd"), psd = dir.File("layers.psd"), png = dir.File("flat.png");
    ASSERT_TRUE(kff_test::WriteBytes(lmd, doc));
    ASSERT_EQ(Kff("convert " + Q(lmd) + " " + Q(psd)).status, 0);
    ASSERT_EQ(Kff("convert " + Q(lmd) + " " + Q(png)).status, 0);
    const std::string out = RunToolCapture(std::string(kff_test::kPython) +
                                           " -c \"import sys\n"
                                           "from psd_tools import PSDImage\n"
                                           "p = PSDImage.open(sys.argv[1])\n"
                                           "for l in p:\n"
                                           "    print(l.name, l.bbox, l.opacity, l.blend_mode.name, l.visible)\n"
                                           "print(list(p[1].topil().getdata())[0])\n\" " +
                                           Q(psd) + " 2>&1");
    // "Screen" was placed at (2, 1, 5, 5), but its transparent first row is cut off, so its top is
    // 2. Its first pixel therefore comes from row 1: bytes 40 + 10 + 0, 1, 2 = 50, 51, 52, stored
    // blue first and read back as red 52, green 51, blue 50.
    EXPECT_EQ(out,
              "Ground (0, 0, 6, 6) 255 NORMAL True\n"
              "Screen (2, 2, 5, 5) 128 SCREEN True\n"
              "Off (0, 3, 4, 6) 200 NORMAL False\n"
              "(52, 51, 50, 255)\n");
    EXPECT_EQ(SamePixels(psd, png), "True\n");
}

// A PSD through kff twice: the second file is the first, byte for byte, and
// both hold the pixels of the file they came from.
TEST(PsdWriteKff, PsdToPsdRoundTripIsStable) {
    CTempDir dir;
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 29x13 plasma:fractal -depth 8 -compress RLE " +
                      Q(dir.File("a.psd"))),
              0);
    // The metadata is added before the first conversion, so it has to survive both of them to be
    // found in c.psd.
    ASSERT_EQ(RunTool("/usr/bin/exiftool -q -overwrite_original -IPTC:Headline=Heading -IPTC:By-line=Me " +
                      Q(dir.File("a.psd"))),
              0);
    ASSERT_EQ(Kff("convert " + Q(dir.File("a.psd")) + " " + Q(dir.File("b.psd"))).status, 0);
    ASSERT_EQ(Kff("convert " + Q(dir.File("b.psd")) + " " + Q(dir.File("c.psd"))).status, 0);
    // The comparison starts with b.psd because a.psd comes from another writer, whose bytes kff
    // need not reproduce.
    EXPECT_EQ(kff_test::ReadBytes(dir.File("b.psd")), kff_test::ReadBytes(dir.File("c.psd")));
    ASSERT_EQ(Kff("convert " + Q(dir.File("a.psd")) + " " + Q(dir.File("a.png"))).status, 0);
    EXPECT_EQ(SamePixels(dir.File("c.psd"), dir.File("a.png")), "True\n");
    // Three -s options make exiftool print bare values, one to a line, without tag names.
    EXPECT_EQ(RunToolCapture("/usr/bin/exiftool -s -s -s -IPTC:Headline -IPTC:By-line " + Q(dir.File("c.psd"))),
              "Heading\nMe\n");
}

// The thumbnail kff hands the writer is the image reduced to 160 pixels on
// its longer side (the image itself when smaller): the stored JPEG has that
// size and, within the quality's and the sampling's error, the image's pixels.
TEST(PsdWriteKff, ThumbnailIsTheReducedImage) {
    CTempDir dir;
    const std::string convert = kff_test::kConvert;
    ASSERT_EQ(RunTool(convert + " -size 640x400 gradient:'#2040e0-#f0c020' " + Q(dir.File("big.png"))), 0);
    ASSERT_EQ(RunTool(convert + " -size 90x50 gradient:'#2040e0-#f0c020' " + Q(dir.File("small.png"))), 0);
    const struct {
        const char* name;
        // 640 x 400 is reduced by 640 / 160 = 4 to 160 x 100; 90 x 50 is already within 160 and
        // keeps its size.
        int width, height;
    } cases[] = {{"big", 160, 100}, {"small", 90, 50}};
    for (const auto& c : cases) {
        const std::string png = dir.File(std::string(c.name) + ".png");
        const std::string psd = dir.File(std::string(c.name) + ".psd");
        const std::string jpeg = dir.File(std::string(c.name) + ".jpg");
        ASSERT_EQ(Kff("convert " + Q(png) + " " + Q(psd)).status, 0) << c.name;
        ASSERT_EQ(RunTool("/usr/bin/exiftool -b -PhotoshopThumbnail " + Q(psd) + " > " + Q(jpeg)), 0);
        // The reference is the source averaged over blocks of the same factor, 4 for the big
        // picture and 1 for the small one. Sizes are compared first, since zip would silently stop
        // at the shorter data; a mismatch yields 999 and fails the limit of 12.
        const std::string report = RunToolCapture(
            std::string(kff_test::kPython) +
            " -c \"import sys\n"
            "from PIL import Image\n"
            "t = Image.open(sys.argv[1]).convert('RGB')\n"
            "ref = Image.open(sys.argv[2]).convert('RGB').reduce(Image.open(sys.argv[2]).width // t.width)\n"
            "d = max(abs(a - b) for a, b in zip(t.tobytes(), ref.tobytes())) if ref.size == t.size else 999\n"
            "print(t.width, t.height, d <= 12)\" " +
            Q(jpeg) + " " + Q(png) + " 2>&1");
        EXPECT_EQ(report, std::to_string(c.width) + " " + std::to_string(c.height) + " True\n") << c.name;
    }
}
