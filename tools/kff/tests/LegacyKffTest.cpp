// The host tool with the older raster formats: it lists each as read and
// (where there is a writer) written, and converts to and from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "raster/mac/macr.h"
#include "raster/tests/LegacyTestSupport.h"
#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using namespace legacy_test;

int Kff(const std::string& args) { return kff_run::Kff(args).status; }

TEST(LegacyKff, FormatsAreListedWithTheirDirections) {
    const std::string list = kff_run::KffOut("formats");
    struct SCase {
        int id;
        const char* flags;
    };
    for (const SCase c : {SCase{11, "rw"}, SCase{21, "r-"}, SCase{22, "rw"}, SCase{31, "rw"}, SCase{32, "rw"}, SCase{39, "rw"},
                          SCase{49, "rw"}}) {
        const std::string line = kff_run::FormatsLine(list, c.id);
        ASSERT_FALSE(line.empty()) << c.id;
        EXPECT_TRUE(kff_run::Contains(line.substr(0, 12), c.flags)) << line;
    }
}

// Files kff writes from a bitmap come back through kff with the same pixels.
TEST(LegacyKff, ConvertsBothWays) {
    kff_test::CTempDir dir;
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " -size 45x17 plasma:fractal -colors 12 -type palette BMP3:'" +
                                dir.File("p.bmp") + "'"),
              0);
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " -size 45x17 pattern:checkerboard -monochrome -type bilevel BMP3:'" +
                                dir.File("m.bmp") + "'"),
              0);
    const SPicture palette = ReadPnm(Tool(dir, std::string(kff_test::kConvert) + " p.bmp -depth 8 p.ppm", "p.ppm"));
    const SPicture mono = ReadPnm(Tool(dir, std::string(kff_test::kConvert) + " m.bmp -depth 8 m.ppm", "m.ppm"));
    struct SCase {
        const char* source;
        const char* extension;
        const SPicture* pixels;
        int tolerance;  // PIC keeps 6 bits of each palette component
    };
    for (const SCase c : {SCase{"p.bmp", "pic", &palette, 3}, SCase{"m.bmp", "img", &mono, 0}, SCase{"m.bmp", "msp", &mono, 0}}) {
        const std::string out = dir.File(std::string("t.") + c.extension);
        ASSERT_EQ(Kff("convert '" + dir.File(c.source) + "' '" + out + "'"), 0) << c.extension;
        ASSERT_EQ(Kff("convert '" + out + "' '" + dir.File("back.bmp") + "'"), 0) << c.extension;
        const SPicture back = ReadPnm(Tool(dir, std::string(kff_test::kConvert) + " back.bmp -depth 8 back.ppm", "back.ppm"));
        ASSERT_EQ(back.width, c.pixels->width) << c.extension;
        ASSERT_EQ(back.height, c.pixels->height) << c.extension;
        for (size_t i = 0; i < back.rgb.size(); ++i) {
            const SRgb a = back.rgb[i], b = c.pixels->rgb[i];
            ASSERT_LE(std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}), c.tolerance) << c.extension << " " << i;
        }
    }
    // MacPaint has no signature to be found by: kff writes it, the reader reads it ...
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " -size 576x720 xc:white -fill black -draw 'circle 99,99 140,140' "
                                "-monochrome -type bilevel BMP3:'" + dir.File("w.bmp") + "'"),
              0);
    ASSERT_EQ(Kff("convert '" + dir.File("w.bmp") + "' '" + dir.File("w.mac") + "'"), 0);
    const SDecoded d = Decode(&DecodeMAC, kff_test::ReadBytes(dir.File("w.mac")));
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.picture.At(99, 99), 0u);
    EXPECT_EQ(d.picture.At(300, 300), 1u);
    // ... and kff reads it back by its extension.
    ASSERT_EQ(Kff("convert '" + dir.File("w.mac") + "' '" + dir.File("w2.bmp") + "'"), 0);
    EXPECT_EQ(kff_test::ReadBytes(dir.File("w2.bmp")).size(), kff_test::ReadBytes(dir.File("w.bmp")).size());
}

}  // namespace
