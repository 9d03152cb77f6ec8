// What EncodeEMF and EncodeWMF write, read by programs nobody here wrote:
// LibreOffice renders both kinds, ImageMagick (through libwmf) and wmf2svg
// the Windows metafile. One picture holds every kind of shape over an image;
// each reader must show the image's colour and every filled shape's where
// they lie, and wmf2svg must keep the texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"
#include "vector/metafile/MetafileCodec.h"
#include "vector/tests/EpsTestSupport.h"
#include "vector/tests/MetafileWriterSupport.h"

namespace {

using namespace metafile_writer_test;
using eps_test::Bytes;

constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kWmf2Svg = "/usr/bin/wmf2svg";
constexpr const char* kSoffice = "/usr/bin/soffice";
constexpr int kWidth = 200;
constexpr int kHeight = 150;
constexpr uint32_t kGrey = 0xE6E6E6;  // the image under the shapes (0xRRGGBB)

bool Installed(const char* tool) { return std::fopen(tool, "rb") != nullptr; }

// A picture as 0xRRGGBB values, top row first, read from a binary PPM.
struct SPicture {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * nWidth + x]; }
};

SPicture ReadPpm(const std::string& path) {
    SPicture p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.nWidth >> p.nHeight >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || p.nWidth <= 0 || p.nHeight <= 0) return SPicture();
    std::vector<unsigned char> bytes(size_t(p.nWidth) * p.nHeight * 3);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!in) return SPicture();
    for (size_t i = 0; i < bytes.size(); i += 3) p.pixels.push_back(uint32_t(bytes[i]) << 16 | bytes[i + 1] << 8 | bytes[i + 2]);
    return p;
}

// Any picture ImageMagick reads, as a PPM.
SPicture Rendered(const std::string& picture, const std::string& ppm) {
    if (kff_test::RunTool(std::string(kConvert) + " '" + picture + "' -flatten -depth 8 'ppm:" + ppm + "'") != 0)
        return SPicture();
    return ReadPpm(ppm);
}

bool Near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 12) return false;
    }
    return true;
}

// The picture's box on a page that shows it somewhere on white.
struct SBox {
    int left = 0, top = 0, right = 0, bottom = 0;  // exclusive
};

SBox NonWhiteBox(const SPicture& p) {
    SBox box{p.nWidth, p.nHeight, 0, 0};
    for (int y = 0; y < p.nHeight; ++y) {
        for (int x = 0; x < p.nWidth; ++x) {
            if (Near(p.At(x, y), 0xFFFFFF)) continue;
            box.left = std::min(box.left, x), box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1), box.bottom = std::max(box.bottom, y + 1);
        }
    }
    return box;
}

// Points of the picture (in its own pixels) and the colour each must show.
struct SProbe {
    const char* what;
    double x, y;
    uint32_t colour;  // 0xRRGGBB
};

const SProbe kProbes[] = {
    {"image", 8, 8, kGrey},
    {"red square", 40, 40, 0xFF0000},
    {"blue ellipse", 130, 40, 0x0000FF},
    {"inside the dashed outline", 50, 110, kGrey},
    {"first yellow figure", 155, 100, 0xFFFF00},
    {"second yellow figure", 185, 100, 0xFFFF00},
    {"between the yellow figures", 170, 100, kGrey},
};

void ExpectProbes(const SPicture& p, const SBox& box, const std::string& reader) {
    ASSERT_GT(box.right - box.left, 20) << reader << " showed nothing";
    ASSERT_GT(box.bottom - box.top, 20) << reader << " showed nothing";
    const double sx = double(box.right - box.left) / kWidth, sy = double(box.bottom - box.top) / kHeight;
    // The picture keeps its proportions.
    EXPECT_NEAR(sx, sy, 0.05 * sx) << reader;
    for (const SProbe& probe : kProbes) {
        const int x = box.left + int(probe.x * sx), y = box.top + int(probe.y * sy);
        char got[16];
        std::snprintf(got, sizeof got, "%06X", p.At(x, y));
        EXPECT_TRUE(Near(p.At(x, y), probe.colour)) << reader << ": " << probe.what << " shows " << got;
    }
}

// Every kind of shape the converters draw, over a grey image.
class MetafileInterop : public kff_test::CNoLeakTest {
protected:
    void SetUp() override {
        CNoLeakTest::SetUp();
        m_pRed = std::make_unique<CShape>(2, Square(20, 20, 40), true, true);
        m_pRed->s.oStrokeGroup.styStroke.dwColor = 0;
        m_pEllipse = std::make_unique<CShape>(3, Ellipse(130, 40, 30, 20), true, false);
        m_pEllipse->s.oStrokeGroup.styFill.dwColor = kBlue;
        m_pDashed = std::make_unique<CShape>(2, Square(20, 85, 60), false, true);
        m_pDashed->s.oStrokeGroup.bDashed = 1;
        m_pDashed->s.oStrokeGroup.dLineWidth = 2;
        m_pDashed->s.oStrokeGroup.styStroke.dwColor = 0xFF00FF;
        const uint32_t dashes[2] = {6, 2};
        m_pDashed->s.oStrokeGroup.dashStyle.nDashCount = 2;
        m_pDashed->s.oStrokeGroup.dashStyle.hDashes = OwnedBlock(dashes, sizeof dashes);
        m_pLine = std::make_unique<CShape>(4, std::vector<SPoint>{{95, 140, true}, {140, 120}, {195, 145}}, false, true);
        m_pLine->s.oStrokeGroup.dLineWidth = 3;
        m_pLine->s.oStrokeGroup.styStroke.dwColor = 0x008000;
        std::vector<SPoint> two = Square(145, 90, 20);
        for (const SPoint& p : Square(175, 90, 20)) two.push_back(p);
        m_pTwo = std::make_unique<CShape>(2, two, true, false);
        m_pTwo->s.oStrokeGroup.styFill.dwColor = 0x00FFFF;
        m_pLatin = std::make_unique<CText>(std::vector<uint32_t>{'K', 'e', 'l', 'm', 0xE9}, 0, "Liberation Sans");
        m_pRotated = std::make_unique<CText>(std::vector<uint32_t>{'U', 'p'}, 0, "Liberation Serif", 0, 0, -1);
        m_pRotated->s.adTextMatrix[2] = 95;
        m_pRotated->s.adTextMatrix[5] = 80;
        m_pJapanese = std::make_unique<CText>(std::vector<uint32_t>{0x93FA, 0x967B}, 128, "Noto Sans CJK JP");
        m_pJapanese->s.adTextMatrix[5] = 75;

        m_oDoc.width = kWidth;
        m_oDoc.height = kHeight;
        m_oDoc.layers = {{&m_pRed->s, &m_pEllipse->s, &m_pDashed->s},
                         {&m_pLine->s, &m_pTwo->s, &m_pLatin->s, &m_pRotated->s, &m_pJapanese->s}};
        eps_test::SDibSpec image;
        image.nWidth = kWidth;
        image.nHeight = kHeight;
        image.rows.assign(kHeight, Bytes(3 * kWidth, 0xE6));
        m_oDoc.dib = eps_test::MakeDib(image);
    }
    void TearDown() override {
        m_oDoc.dib = QMM_NULL;
        m_pRed.reset(), m_pEllipse.reset(), m_pDashed.reset(), m_pLine.reset(), m_pTwo.reset();
        m_pLatin.reset(), m_pRotated.reset(), m_pJapanese.reset();
        CNoLeakTest::TearDown();
    }
    std::string Write(bool emf) {
        // Apart by name as well: a converter names its output by the name without the extension.
        const std::string path = m_oDir.File(emf ? "enhanced.emf" : "windows.wmf");
        CTestHost host;
        CQFileDisk file(path.c_str());
        host.Request().pFile = &file;
        Serve(host, m_oDoc);
        EXPECT_EQ((emf ? EncodeEMF(&host.Request()) : EncodeWMF(&host.Request())).GetCode(), eErrNone);
        return path;
    }

    kff_test::CTempDir m_oDir;
    SDocument m_oDoc;
    std::unique_ptr<CShape> m_pRed, m_pEllipse, m_pDashed, m_pLine, m_pTwo;
    std::unique_ptr<CText> m_pLatin, m_pRotated, m_pJapanese;
};

TEST_F(MetafileInterop, ImageMagickShowsTheWindowsMetafile) {
    if (!Installed(kConvert)) GTEST_SKIP() << "ImageMagick is not installed";
    const std::string wmf = Write(false);
    const SPicture p = Rendered(wmf, m_oDir.File("im.ppm"));
    ASSERT_FALSE(p.pixels.empty()) << "ImageMagick could not read " << wmf;
    // The placeable header's 96 units per inch, shown at ImageMagick's 72 dots per inch (rounded up).
    EXPECT_EQ(p.nWidth, (kWidth * 72 + 95) / 96);
    EXPECT_EQ(p.nHeight, (kHeight * 72 + 95) / 96);
    ExpectProbes(p, SBox{0, 0, p.nWidth, p.nHeight}, "ImageMagick");
}

TEST_F(MetafileInterop, Wmf2SvgKeepsTheImageTheShapesAndTheTexts) {
    if (!Installed(kWmf2Svg)) GTEST_SKIP() << "libwmf's wmf2svg is not installed";
    const std::string wmf = Write(false);
    const std::string svg = m_oDir.File("windows.svg");
    ASSERT_EQ(kff_test::RunTool(std::string(kWmf2Svg) + " -o '" + svg + "' '" + wmf + "'"), 0);
    std::ifstream in(svg);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    EXPECT_NE(s.find("<svg width=\"200\" height=\"150\""), std::string::npos);
    EXPECT_NE(s.find("<image x=\"0.000000\" y=\"0.000000\" width=\"200.000000\" height=\"150.000000\""),
              std::string::npos);
    EXPECT_NE(s.find(">Kelm\xE9</text>"), std::string::npos) << "the Latin-1 text";
    EXPECT_NE(s.find(">Up</text>"), std::string::npos) << "the turned text";
    EXPECT_NE(s.find("stroke-dasharray"), std::string::npos);
    // The red square and the yellow pair as filled polygons, the ellipse flattened into one.
    EXPECT_NE(s.find("fill:red"), std::string::npos);
    EXPECT_NE(s.find("fill:yellow"), std::string::npos);
    EXPECT_NE(s.find("fill:blue"), std::string::npos);
}

TEST_F(MetafileInterop, LibreOfficeShowsBothKinds) {
    if (!Installed(kSoffice) || !Installed(kConvert)) GTEST_SKIP() << "LibreOffice or ImageMagick is not installed";
    const std::string emf = Write(true), wmf = Write(false);
    // One run of its own profile, so that no other instance interferes.
    const std::string out = m_oDir.File("png");
    const int status = kff_test::RunTool("HOME='" + m_oDir.Path() + "' timeout 300 " + kSoffice +
                                         " -env:UserInstallation=file://" + m_oDir.Path() +
                                         "/profile --headless --convert-to png --outdir '" + out + "' '" + emf +
                                         "' '" + wmf + "' >/dev/null 2>&1");
    ASSERT_EQ(status, 0);
    for (const char* name : {"enhanced", "windows"}) {
        SCOPED_TRACE(name);
        // The picture at its physical size in the middle of a white page.
        const SPicture page = Rendered(out + "/" + name + ".png", m_oDir.File(std::string(name) + ".ppm"));
        ASSERT_FALSE(page.pixels.empty()) << "LibreOffice wrote no page";
        ExpectProbes(page, NonWhiteBox(page), std::string("LibreOffice, ") + name);
    }
}

}  // namespace
