// PICT files written by other programs: netpbm's ppmtopict (version 2,
// 8-bit PackBitsRect) and ImageMagick (DirectBitsRect for true colour,
// PackBitsRect for palette images) decode to the pixels of their sources.
#include <gtest/gtest.h>

#include <string>

#include "raster/tests/PictTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using namespace pict_test;
using kff_test::RunTool;

// Googletest builds a fresh fixture for each test. SourcePixels gives the reference picture in the
// same top-down 0xRRGGBB order as SDecoded::pixels, so the two vectors compare directly.
class PictInterop : public ::testing::Test {
protected:
    // The source's pixels as 0xRRGGBB, through ImageMagick.
    std::vector<uint32_t> SourcePixels(const std::string& source) {
        const std::string raw = m_dir.File("source.rgb");
        // EXPECT, not ASSERT: a fatal googletest assertion needs a function that returns void.
        // After a failed conversion the pixel comparison in the test runs on whatever was read.
        EXPECT_EQ(RunTool(std::string(kff_test::kConvert) + " '" + source + "' -alpha off -depth 8 rgb:'" + raw + "'"), 0);
        const Bytes b = kff_test::ReadBytes(raw);
        std::vector<uint32_t> out;
        // The bound i + 2 drops an incomplete last triple, and an empty file gives no pixels.
        for (size_t i = 0; i + 2 < b.size(); i += 3) out.push_back((uint32_t(b[i]) << 16) | (b[i + 1] << 8) | b[i + 2]);
        return out;
    }
    kff_test::CTempDir m_dir;
};

TEST_F(PictInterop, DecodesWhatOtherProgramsWrote) {
    const std::string convert = kff_test::kConvert;
    const std::string plasma = m_dir.File("plasma.ppm"), palette = m_dir.File("palette.ppm");
    const std::string wide = m_dir.File("wide.ppm"), tiny = m_dir.File("tiny.ppm");
    const std::string widePalette = m_dir.File("widepal.ppm"), narrow = m_dir.File("narrow.ppm");
    ASSERT_EQ(RunTool(convert + " -size 37x23 -seed 3 plasma:fractal -depth 8 '" + plasma + "'"), 0);
    ASSERT_EQ(RunTool(convert + " '" + plasma + "' -colors 60 '" + palette + "'"), 0);
    // Wider than 250 bytes a row: word byte counts.
    ASSERT_EQ(RunTool(convert + " -size 301x7 -seed 5 plasma:fractal -depth 8 '" + wide + "'"), 0);
    ASSERT_EQ(RunTool(convert + " '" + wide + "' -colors 200 '" + widePalette + "'"), 0);
    // ppmtopict takes 8 pixels and more.
    ASSERT_EQ(RunTool(convert + " -size 8x3 xc:red -depth 8 '" + narrow + "'"), 0);
    ASSERT_EQ(RunTool(convert + " -size 2x1 xc:red -depth 8 '" + tiny + "'"), 0);
    struct SCase {
        const char* name;
        std::string source;
        std::string command;  // writes the picture to %o
        uint16_t bits;
    };
    // `bits` is the depth of the decoded DIB and follows the colours found, not the pixel size in
    // the file: the 2 x 1 red picture is written as true colour and still comes out with 1 bit.
    // The alpha case is compared with the opaque plasma, so its alpha must be dropped.
    const std::vector<SCase> cases = {
        {"ppmtopict, 60 colours", palette, "ppmtopict '" + palette + "' > %o", 8},
        {"ppmtopict, wide", widePalette, "ppmtopict '" + widePalette + "' > %o", 8},
        {"ppmtopict, one colour", narrow, "ppmtopict '" + narrow + "' > %o", 1},
        {"ImageMagick true colour", plasma, convert + " '" + plasma + "' PICT:%o", 24},
        {"ImageMagick true colour, wide", wide, convert + " '" + wide + "' PICT:%o", 24},
        {"ImageMagick true colour, 2 x 1", tiny, convert + " '" + tiny + "' PICT:%o", 1},
        {"ImageMagick 8-bit", palette, convert + " '" + palette + "' -type Palette PICT:%o", 8},
        {"ImageMagick with alpha", plasma, convert + " '" + plasma + "' -alpha on -channel A -evaluate set 50% PICT:%o", 24},
    };
    for (const SCase& c : cases) {
        const std::string out = m_dir.File("out.pict");
        std::string command = c.command;
        // Every command must contain %o, since replace throws when find returns npos. The "50% "
        // of the alpha case does not match. The quotes go in with the path, so PICT:%o becomes
        // PICT:'path'.
        command.replace(command.find("%o"), 2, "'" + out + "'");
        // The same out.pict serves every case. ASSERT stops the test when a tool fails, so a
        // picture left by the case before is not decoded in its place.
        ASSERT_EQ(RunTool(command + " 2>/dev/null"), 0) << c.name;
        const SDecoded d = Decode(kff_test::ReadBytes(out));
        ASSERT_EQ(d.code, eErrNone) << c.name;
        EXPECT_TRUE(d.warnings.empty()) << c.name;
        EXPECT_EQ(d.nVersion, 2) << c.name;
        EXPECT_EQ(d.bih.biBitCount, c.bits) << c.name;
        // Comparing whole vectors also catches a wrong number of pixels.
        EXPECT_EQ(d.pixels, SourcePixels(c.source)) << c.name;
    }
}

}  // namespace
