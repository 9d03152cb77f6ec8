// The host tool with camera pictures: they have neither a signature nor a
// format value, so the extension alone leads to the reader, which needs the
// camera driver module.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Tools.h"
#include "tests/support/modules/FakeDC120.h"
#include "tools/kff/tests/KffRun.h"

namespace {

// Sets the driver variable through env for this one command, so the test process and later runs
// keep their own environment. `args` goes to the shell as it stands, so callers put the quotes
// around paths themselves.
std::string WithDriver(const std::string& driver, const std::string& args) {
    return "env KFF_KDC_DRIVER='" + driver + "' '" + KFF_TOOL + "' " + args;
}

// The file is 64 bytes, each equal to `seed`. A test that checks pixels must hand the same seed to
// FakeDC120Pixel. The name is fixed, so a second call in one directory overwrites the first
// picture.
std::string MakeKdc(const kff_test::CTempDir& dir, uint8_t seed) {
    const std::string path = dir.File("picture.kdc");
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before a
    // command reads them.
    std::ofstream(path, std::ios::binary) << std::string(64, static_cast<char>(seed));
    return path;
}

}  // namespace

TEST(KdcKffTest, ReachedByExtensionThroughEveryCommand) {
    kff_test::CTempDir dir;
    const uint8_t seed = 0x21;
    const std::string kdc = MakeKdc(dir, seed), bmp = dir.File("picture.bmp");

    const kff_run::SRun formats = kff_run::Shell(WithDriver(KFF_TEST_DC120_DRIVER, "formats"));
    EXPECT_EQ(formats.status, 0);
    EXPECT_NE(formats.out.find("r-  Kodak DC120 camera picture"), std::string::npos) << formats.out;

    const kff_run::SRun identify = kff_run::Shell(WithDriver(KFF_TEST_DC120_DRIVER, "identify '" + kdc + "'"));
    EXPECT_EQ(identify.status, 0) << identify.out;
    EXPECT_NE(identify.out.find("Kodak DC120 camera picture, 6 x 4, 24 bits per pixel"), std::string::npos)
        << identify.out;

    const kff_run::SRun info = kff_run::Shell(WithDriver(KFF_TEST_DC120_DRIVER, "info --json '" + kdc + "'"));
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("\"name\": \"Kodak DC120 camera picture\""), std::string::npos) << info.out;

    const kff_run::SRun convert =
        kff_run::Shell(WithDriver(KFF_TEST_DC120_DRIVER, "convert '" + kdc + "' '" + bmp + "'"));
    ASSERT_EQ(convert.status, 0) << convert.out;
    // ImageMagick reads what was written: the fake driver's picture, top row first.
    const std::string pixels =
        kff_test::RunToolCapture(std::string(kff_test::kConvert) + " '" + bmp + "' -depth 8 rgb:- | od -An -v -tu1");
    std::vector<int> got;
    // stoi skips the blanks before a number and counts them in `used`, so each step lands just
    // past the number read.
    for (size_t at = 0; at < pixels.size();) {
        size_t used = 0;
        try {
            got.push_back(std::stoi(pixels.substr(at), &used));
        } catch (...) {
            // The newline after the last number leaves stoi nothing to convert; its exception is
            // the normal end of the loop.
            break;
        }
        at += used;
    }
    // Fatal on a mismatch, because the loops below index up to got[71].
    ASSERT_EQ(got.size(), 6u * 4u * 3u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 3; ++c)  // rgb: red is the driver's channel 2
                EXPECT_EQ(got[(y * 6 + x) * 3 + c], FakeDC120Pixel(seed, x, y, 2 - c, false)) << x << "," << y;
}

TEST(KdcKffTest, WithoutTheDriverModuleTheErrorIsSaid) {
    kff_test::CTempDir dir;
    const std::string kdc = MakeKdc(dir, 0x30);
    // The picture exists and only the driver path, in a fresh directory, leads nowhere.
    const kff_run::SRun run =
        kff_run::Shell(WithDriver(dir.File("no-such-driver.so"), "convert '" + kdc + "' '" + dir.File("o.bmp") + "'"));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("104"), std::string::npos) << run.out;
}
