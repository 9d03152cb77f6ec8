// The host tool with Photo CD files: one written by ImageMagick is found by
// its signature and converts to a BMP that ImageMagick reads at the Base size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

TEST(PcdKffTest, PhotoCdFilesConvertToBmp) {
    kff_test::CTempDir dir;
    const std::string pcd = dir.File("portrait.pcd"), bmp = dir.File("portrait.bmp");
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " -size 512x768 gradient:'#30c040-#f0e020' PCD:'" +
                                pcd + "'"),
              0);
    const kff_run::SRun info = kff_run::Kff("info '" + pcd + "'");
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("512 x 768"), std::string::npos) << info.out;
    const kff_run::SRun run = kff_run::Kff("convert '" + pcd + "' '" + bmp + "'");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(kff_test::RunToolCapture(std::string(kff_test::kConvert) + " '" + bmp + "' -format '%w x %h' info:"),
              "512 x 768");
}
