// The host tool with PICT: a picture, which has no signature of its own, is
// read by its extension; ImageMagick's and ppmtopict's pictures convert to
// PNG with their pixels.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using kff_test::RunTool;

TEST(PictKff, ConvertsPicturesToPng) {
    kff_test::CTempDir dir;
    const std::string convert = kff_test::kConvert;
    const std::string source = dir.File("source.ppm");
    ASSERT_EQ(RunTool(convert + " -size 23x11 -seed 2 plasma:fractal -colors 40 -depth 8 '" + source + "'"), 0);
    auto pixels = [&](const std::string& path) {
        const std::string raw = path + ".rgb";
        EXPECT_EQ(RunTool(convert + " '" + path + "' -alpha off -depth 8 rgb:'" + raw + "'"), 0);
        return kff_test::ReadBytes(raw);
    };
    const auto expected = pixels(source);
    ASSERT_FALSE(expected.empty());
    const struct {
        const char* name;
        std::string command;
    } cases[] = {
        {"magick.pict", convert + " '" + source + "' PICT:"},
        {"netpbm.pct", "ppmtopict '" + source + "' > "},
    };
    for (const auto& c : cases) {
        const std::string picture = dir.File(c.name), png = dir.File(std::string(c.name) + ".png");
        ASSERT_EQ(RunTool(c.command + "'" + picture + "' 2>/dev/null"), 0) << c.name;
        const SRun run = Kff("convert '" + picture + "' '" + png + "'");
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.out;
        EXPECT_EQ(pixels(png), expected) << c.name;
        const SRun info = Kff("info '" + picture + "'");
        EXPECT_EQ(info.status, 0) << info.out;
        EXPECT_TRUE(Contains(info.out, "(40)")) << info.out;
    }
    // Another extension does not make a picture of unknown bytes.
    const std::string other = dir.File("other.dat");
    ASSERT_EQ(RunTool(std::string("cp '") + dir.File("magick.pict") + "' '" + other + "'"), 0);
    EXPECT_NE(Kff("info '" + other + "'").status, 0);
}

}  // namespace
