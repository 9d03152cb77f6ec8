// The host tool with CompuServe RLE and raw pixels: pictures from pbmtocis
// convert, BMPs convert to CompuServe RLE for cistopbm, and raw files convert
// both ways with the layout given on the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_test::RunTool;
using Bytes = std::vector<uint8_t>;

using kff_run::Kff;

class RleRawKffTest : public ::testing::Test {
protected:
    std::string Magick(const std::string& args) { return std::string(kff_test::kConvert) + " " + args; }
    // ImageMagick's reading of a file as 8-bit RGB.
    Bytes Rgb(const std::string& path, const std::string& options = "") {
        const std::string out = path + ".rgb";
        if (RunTool(Magick(options + "'" + path + "' -depth 8 rgb:'" + out + "'")) != 0) return {};
        return kff_test::ReadBytes(out);
    }
    kff_test::CTempDir m_dir;
};

TEST_F(RleRawKffTest, CompuServePicturesConvertBothWays) {
    const std::string pbm = m_dir.File("source.pbm");
    ASSERT_EQ(RunTool(Magick("-size 256x192 xc:white -fill black -draw 'circle 128,96 128,20' -monochrome '" + pbm +
                             "'")),
              0);
    const std::string rle = m_dir.File("source.rle");
    ASSERT_EQ(RunTool("pbmtocis '" + pbm + "' > '" + rle + "'"), 0);

    const kff_run::SRun info = Kff("info '" + rle + "'");
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("CompuServe RLE"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("256 x 192"), std::string::npos) << info.out;

    const std::string bmp = m_dir.File("picture.bmp");
    const kff_run::SRun toBmp = Kff("convert '" + rle + "' '" + bmp + "'");
    ASSERT_EQ(toBmp.status, 0) << toBmp.out;
    EXPECT_EQ(Rgb(bmp), Rgb(pbm));

    // Back to a CompuServe picture by the format's name; netpbm reads it.
    const std::string back = m_dir.File("back.rle");
    const kff_run::SRun toRle = Kff("convert '" + bmp + "' '" + back + "' --format 'CompuServe RLE'");
    ASSERT_EQ(toRle.status, 0) << toRle.out;
    const std::string again = m_dir.File("again.pbm");
    ASSERT_EQ(RunTool("cistopbm '" + back + "' > '" + again + "'"), 0);
    EXPECT_EQ(Rgb(again), Rgb(pbm));
}

TEST_F(RleRawKffTest, RawPixelsConvertWithTheirLayout) {
    const std::string source = m_dir.File("source.bmp");
    ASSERT_EQ(RunTool(Magick("-size 29x17 gradient:orange-navy -swirl 90 -depth 8 -type truecolor BMP3:'" + source +
                             "'")),
              0);
    const Bytes pixels = Rgb(source);
    ASSERT_EQ(pixels.size(), size_t(29) * 17 * 3);

    // ImageMagick's planes of a flipped picture, read with that layout.
    const std::string planes = m_dir.File("planes.raw");
    ASSERT_EQ(RunTool(Magick("'" + source + "' -flip -depth 8 -interlace plane rgb:'" + planes + "'")), 0);
    const std::string bmp = m_dir.File("from-raw.bmp");
    const kff_run::SRun read =
        Kff("convert '" + planes + "' '" + bmp + "' --raw 29x17 --raw-layout rgb,planar,bottom-up");
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(Rgb(bmp), pixels);

    // Written blue first behind a header of 64 bytes; netpbm skips it and reads the pixels.
    const std::string raw = m_dir.File("out.raw");
    const kff_run::SRun write = Kff("convert '" + source + "' '" + raw + "' --raw-layout bgr,header=64");
    ASSERT_EQ(write.status, 0) << write.out;
    EXPECT_EQ(kff_test::ReadBytes(raw).size(), 64u + pixels.size());
    const std::string ppm = m_dir.File("out.ppm");
    ASSERT_EQ(RunTool("rawtoppm -headerskip 64 -bgr 29 17 '" + raw + "' > '" + ppm + "'"), 0);
    EXPECT_EQ(Rgb(ppm), pixels);

    // Without a raw size the options are not enough to read a file that has no signature.
    EXPECT_NE(Kff("convert '" + raw + "' '" + bmp + "'").status, 0);
    // A size that does not fit the file is refused.
    const kff_run::SRun tooBig = Kff("convert '" + raw + "' '" + bmp + "' --raw 40x17");
    EXPECT_EQ(tooBig.status, 1) << tooBig.out;
    EXPECT_NE(tooBig.out.find("error 202"), std::string::npos) << tooBig.out;
}

TEST_F(RleRawKffTest, BadRawOptionsAreUsageErrors) {
    for (const char* args : {"--raw 3", "--raw 0x5", "--raw 4x4x", "--raw-layout rgb,sideways", "--raw-layout header=-1",
                             "--raw"}) {
        const kff_run::SRun run = Kff(std::string("convert a.raw b.bmp ") + args);
        // Status 2 means written with warnings; a usage error is a failure.
        EXPECT_EQ(run.status, 1) << args << ": " << run.out;
        EXPECT_NE(run.out.find("usage:"), std::string::npos) << args << ": " << run.out;
    }
    const kff_run::SRun help = Kff("--help");
    EXPECT_NE(help.out.find("--raw-layout"), std::string::npos);
}

}  // namespace
