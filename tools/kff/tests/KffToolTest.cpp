// The host tool on BMP files made by independent tools: it names their
// format, reports what the decoder delivers, and converts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "raster/tests/BmpTestSupport.h"
#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using kff_test::kConvert;
using kff_test::RunTool;
using kff_test::RunToolCapture;

class KffToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_source = m_dir.File("source.ppm");
        ASSERT_EQ(RunTool(std::string(kConvert) + " -size 37x23 gradient:red-blue -swirl 120 '" + m_source + "'"), 0);
    }
    std::string Make(const std::string& name, const std::string& options) {
        const std::string path = m_dir.File(name);
        EXPECT_EQ(RunTool(std::string(kConvert) + " '" + m_source + "' " + options + "'" + path + "'"), 0) << name;
        return path;
    }
    // ImageMagick's reading of a file as RGB bytes.
    std::vector<uint8_t> Pixels(const std::string& path) {
        const std::string out = path + ".rgb";
        if (RunTool(std::string(kConvert) + " '" + path + "' -alpha off -depth 8 rgb:'" + out + "'") != 0) return {};
        return kff_test::ReadBytes(out);
    }
    // A field of the JSON object kff printed, as Python's json module reads it.
    std::string JsonField(const std::string& json, const std::string& expression) {
        return kff_run::JsonEval(m_dir, json, expression);
    }

    kff_test::CTempDir m_dir;
    std::string m_source;
};

TEST_F(KffToolTest, FormatsListsBmpAsReadAndWritten) {
    const SRun run = Kff("formats");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string line = kff_run::FormatsLine(run.out, 3);
    EXPECT_TRUE(Contains(line, "rw")) << run.out;
    EXPECT_TRUE(Contains(line, "Windows Bitmap")) << line;
    EXPECT_TRUE(Contains(line, "bmp rle")) << line;
    EXPECT_TRUE(Contains(run.out, "Portable Network Graphics") || Contains(run.out, "png")) << run.out;
}

TEST_F(KffToolTest, IdentifyNamesEachFilesFormat) {
    const std::string bmp = Make("a.bmp", "bmp3:");
    const std::string os2 = Make("b.bmp", "bmp2:");
    const SRun run = Kff("identify '" + bmp + "' '" + os2 + "' '" + m_source + "'");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, bmp + ": Windows Bitmap (3)")) << run.out;
    EXPECT_TRUE(Contains(run.out, os2 + ": Windows Bitmap (3)")) << run.out;
    const SRun missing = Kff("identify '" + m_dir.File("missing.bmp") + "'");
    EXPECT_NE(missing.status, 0);
    EXPECT_TRUE(Contains(missing.out, "error 201")) << missing.out;
}

TEST_F(KffToolTest, InfoReportsWhatTheDecoderDelivered) {
    struct SCase {
        const char* name;
        const char* options;
        int bits, stored, variant, compression;
    } cases[] = {
        {"rle8.bmp", "-colors 100 -type Palette -compress RLE -density 72 -units PixelsPerInch bmp3:", 8, 8, 11, 8},
        {"os2.bmp", "bmp2:", 24, 24, 10, 1},
        {"alpha.bmp", "-alpha set bmp:", 24, 32, 11, 1},
        {"565.bmp", "-define bmp:subtype=RGB565 bmp:", 24, 16, 11, 1},
    };
    for (const SCase& c : cases) {
        const std::string path = Make(c.name, c.options);
        const SRun text = Kff("info '" + path + "'");
        ASSERT_EQ(text.status, 0) << text.out;
        EXPECT_TRUE(Contains(text.out, "37 x 23")) << text.out;
        EXPECT_TRUE(Contains(text.out, "Windows Bitmap")) << text.out;

        const SRun json = Kff("info --json '" + path + "'");
        ASSERT_EQ(json.status, 0) << json.out;
        EXPECT_EQ(JsonField(json.out, "d['width'], d['height'], d['bitDepth'], d['storedBitDepth']"),
                  "37 23 " + std::to_string(c.bits) + " " + std::to_string(c.stored) + "\n")
            << c.name << ": " << json.out;
        EXPECT_EQ(JsonField(json.out, "d['format']['id'], d['format']['variant'], d['format']['compression']"),
                  "3 " + std::to_string(c.variant) + " " + std::to_string(c.compression) + "\n")
            << c.name;
        EXPECT_EQ(JsonField(json.out,
                            "d['image']['bitsPerPixel'], d['layers'], d['alphaChannels'], d['selection'], "
                            "d['creator'], d['exif']"),
                  std::to_string(c.bits) + " [] [] None {} []\n")
            << c.name;
    }
    // ImageMagick stores 72 per inch as 2834 per metre, delivered as 2834 x 0.0254 + 0.4.
    const SRun json = Kff("info --json '" + m_dir.File("rle8.bmp") + "'");
    EXPECT_EQ(JsonField(json.out, "round(d['resolution']['value'], 4), d['resolution']['unit']"), "72.3836 inch\n")
        << json.out;
}

TEST_F(KffToolTest, ConvertKeepsPixelsAndTheSourcesOptions) {
    struct SCase {
        const char* name;
        const char* options;
        uint32_t headerSize, compression;  // of the converted file
    } cases[] = {
        {"c24.bmp", "bmp3:", 40, 0},
        {"c8.bmp", "-colors 100 -type Palette -compress none bmp3:", 40, 0},
        {"crle.bmp", "-colors 100 -type Palette -compress RLE bmp3:", 40, 1},
        {"c4.bmp", "-colors 12 -type Palette -compress none bmp3:", 40, 0},
        {"c1.bmp", "-type Bilevel bmp3:", 40, 0},
        {"cos2.bmp", "-colors 100 -type Palette bmp2:", 12, 0},
        {"calpha.bmp", "-alpha set bmp:", 40, 0},
    };
    for (const SCase& c : cases) {
        const std::string in = Make(c.name, c.options);
        const std::string out = m_dir.File(std::string("out-") + c.name);
        const SRun run = Kff("convert '" + in + "' '" + out + "'");
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.out;
        const std::vector<uint8_t> f = kff_test::ReadBytes(out);
        ASSERT_GT(f.size(), 54u) << c.name;
        EXPECT_EQ(bmp_test::Get32(&f[14]), c.headerSize) << c.name;
        if (c.headerSize == 40) {
            EXPECT_EQ(bmp_test::Get32(&f[30]), c.compression) << c.name;
        }
        const std::vector<uint8_t> expected = Pixels(in);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(Pixels(out) == expected) << c.name;
    }
    // The format by name, whatever the extension.
    const std::string named = m_dir.File("named.dat");
    const SRun run = Kff("convert '" + m_dir.File("c24.bmp") + "' '" + named + "' --format bmp");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Pixels(named) == Pixels(m_dir.File("c24.bmp")));
}

TEST_F(KffToolTest, ErrorsGoToStandardErrorWithTheirCode) {
    std::vector<uint8_t> bad = bmp_test::MakeBmp(bmp_test::SBmpFields{});
    bad[28] = 2;  // two bits per pixel
    const std::string badPath = m_dir.File("bad.bmp");
    kff_test::WriteBytes(badPath, bad);
    struct SCase {
        std::string args;
        std::string message;
    } cases[] = {
        {"info '" + badPath + "'", "error 300"},
        {"convert '" + badPath + "' '" + m_dir.File("x.bmp") + "'", "error 300"},
        {"info '" + m_dir.File("missing.bmp") + "'", "error 201"},
        {"info '" + m_source + "'", "error 103"},
        {"convert '" + m_source + "' '" + m_dir.File("y.bmp") + "'", "error 103"},
        {"convert '" + badPath + "' '" + m_dir.File("z.xyz") + "'", "error 103"},
        {"convert '" + badPath + "' '" + m_dir.File("z.bmp") + "' --format nothing", "error 103"},
    };
    for (const SCase& c : cases) {
        const SRun run = Kff(c.args);
        EXPECT_NE(run.status, 0) << c.args;
        EXPECT_TRUE(Contains(run.out, c.message)) << c.args << ": " << run.out;
    }
    // Standard output stays clean: the message is on standard error.
    const std::string out = RunToolCapture(std::string("'") + KFF_TOOL + "' info '" + badPath + "' 2>/dev/null");
    EXPECT_TRUE(out.empty()) << out;
    // A usage error is an error (status 2 means written with warnings).
    EXPECT_EQ(Kff("").status, 1);
    EXPECT_EQ(Kff("frobnicate").status, 1);
}

}  // namespace
