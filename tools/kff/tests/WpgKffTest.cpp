// The host tool writing WPG: its row in `kff formats`, and `kff convert` from
// PNG in version 2 (the default) and version 1, read back by ImageMagick to
// the pixels it reads from the source, with the source's resolution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using kff_test::RunTool;
using Bytes = std::vector<uint8_t>;

class WpgKff : public ::testing::Test {
protected:
    // The pixels ImageMagick reads from a file, as RGB bytes.
    Bytes Rgb(const std::string& path) {
        const std::string rgb = m_dir.File("pixels.rgb");
        if (RunTool(std::string(kff_test::kConvert) + " '" + path + "' -depth 8 rgb:'" + rgb + "'") != 0) return {};
        return kff_test::ReadBytes(rgb);
    }
    kff_test::CTempDir m_dir;
};

TEST_F(WpgKff, FormatsListsWpgAsWritten) {
    const SRun run = Kff("formats");
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.out, "-w  WordPerfect Graphic")) << run.out;
}

TEST_F(WpgKff, ConvertPngToBothVersions) {
    const std::string colour = m_dir.File("colour.png");
    const std::string palette = m_dir.File("palette.png");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 50x25 -seed 4 plasma:fractal "
                                                        "-units PixelsPerCentimeter -density 59.06 PNG24:'" + colour + "'"),
              0);
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " '" + colour + "' -colors 200 PNG8:'" + palette + "'"), 0);
    struct SCase {
        std::string source;
        std::string option;
        uint8_t version;
    };
    const SCase cases[] = {{colour, "", 2}, {palette, "", 2}, {palette, " --wpg-version 1", 1},
                           {colour, " --wpg-version 2", 2}};
    for (const SCase& c : cases) {
        const std::string wpg = m_dir.File("out.wpg");
        const SRun run = Kff("convert '" + c.source + "' '" + wpg + "'" + c.option);
        ASSERT_EQ(run.status, 0) << run.out;
        const Bytes file = kff_test::ReadBytes(wpg);
        ASSERT_GT(file.size(), 32u);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0xFF, 'W', 'P', 'C'}));
        EXPECT_EQ(file[10], c.version) << c.source << c.option;
        // 59.06 pixels per centimetre are 150 dpi: in version 2 the Start record holds it,
        // in version 1 the picture is 50 / 150 inch wide, 34 hundredths in 1/1200 inch.
        if (c.version == 2)
            EXPECT_EQ(LoadLE16(&file[30]), 150) << c.source;
        else
            EXPECT_EQ(LoadLE16(&file[20]), 34 * 12) << c.source;
        // ImageMagick shows version 2 palette pictures as grey: of those, the size alone.
        if (c.version == 2 && c.source == palette) {
            EXPECT_TRUE(Contains(kff_test::RunToolCapture(std::string(kff_test::kConvert) + " '" + wpg +
                                                          "' -format '%w %h' info:"),
                                 "50 25"));
        } else {
            EXPECT_EQ(Rgb(wpg), Rgb(c.source)) << c.source << c.option;
        }
    }
}

TEST_F(WpgKff, VersionOption) {
    const std::string png = m_dir.File("small.png");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 4x4 xc:red PNG24:'" + png + "'"), 0);
    const SRun other = Kff("convert '" + png + "' '" + m_dir.File("out.bmp") + "' --wpg-version 1");
    EXPECT_EQ(other.status, 1);
    EXPECT_TRUE(Contains(other.out, "--wpg-version")) << other.out;
    const SRun three = Kff("convert '" + png + "' '" + m_dir.File("out.wpg") + "' --wpg-version 3");
    EXPECT_EQ(three.status, 1);
    EXPECT_TRUE(Contains(three.out, "--wpg-version needs 1 or 2")) << three.out;
    // Version 1 holds no 24-bit colour: the writer says so, and nothing is written.
    const std::string wpg = m_dir.File("colour.wpg");
    const SRun colour = Kff("convert '" + png + "' '" + wpg + "' --wpg-version 1");
    EXPECT_EQ(colour.status, 1);
    EXPECT_TRUE(Contains(colour.out, "24 bits per pixel")) << colour.out;
    EXPECT_EQ(kff_test::FileKind(wpg), "missing");
}

}  // namespace
