// The host tool writing EPS: its row in `kff formats` (beside those of the
// PostScript and PDF it reads), and `kff convert` from PNG with and without
// the DOS binary header and TIFF preview, rendered back by Ghostscript to the
// pixels ImageMagick reads from the source.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using kff_test::RunTool;
using Bytes = std::vector<uint8_t>;

class EpsKff : public ::testing::Test {
protected:
    kff_test::CTempDir m_dir;
};

// The pixels of a P6 file, after its header and any comments in it.
Bytes PpmPixels(const Bytes& f) {
    size_t at = 0;
    for (int token = 0; token < 4 && at < f.size(); ++token) {
        while (at < f.size() && (std::isspace(f[at]) || f[at] == '#')) {
            if (f[at] == '#')
                while (at < f.size() && f[at] != '\n') ++at;
            else
                ++at;
        }
        while (at < f.size() && !std::isspace(f[at])) ++at;
    }
    return at < f.size() ? Bytes(f.begin() + at + 1, f.end()) : Bytes();
}

TEST_F(EpsKff, FormatsListsEpsAsReadAndWritten) {
    const SRun run = Kff("formats");
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.out, "rw  Encapsulated PostScript")) << run.out;
    EXPECT_TRUE(Contains(run.out, "r-  PostScript")) << run.out;
    EXPECT_TRUE(Contains(run.out, "r-  Portable Document Format")) << run.out;
}

TEST_F(EpsKff, ConvertPngToEps) {
    const std::string png = m_dir.File("image.png");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 50x25 -seed 4 plasma:fractal "
                                                        "-units PixelsPerCentimeter -density 59.06 PNG24:'" + png + "'"),
              0);
    const std::string rgb = m_dir.File("source.rgb");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " '" + png + "' -depth 8 rgb:'" + rgb + "'"), 0);
    const Bytes source = kff_test::ReadBytes(rgb);

    // 59.06 pixels per centimetre, as the file stores it, are 150 dpi.
    for (const bool preview : {false, true}) {
        const std::string eps = m_dir.File(preview ? "preview.eps" : "plain.eps");
        const SRun run = Kff("convert '" + png + "' '" + eps + "'" + (preview ? " --eps-preview" : ""));
        ASSERT_EQ(run.status, 0) << run.out;
        const Bytes file = kff_test::ReadBytes(eps);
        ASSERT_GT(file.size(), 4u);
        const std::string text(file.begin(), file.end());
        if (preview) {
            EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0xC5, 0xD0, 0xD3, 0xC6}));
            EXPECT_TRUE(Contains(kff_test::RunToolCapture("epstool --dump '" + eps + "' 2>&1"), "preview type TIFF"));
        } else {
            EXPECT_EQ(text.rfind("%!PS-Adobe-2.0 EPSF-1.2\n", 0), 0u);
        }
        // 50 by 25 pixels at 150 dpi are 24 by 12 points.
        EXPECT_TRUE(Contains(text, "\n%%BoundingBox: 0 0 24 12\n")) << preview;
        EXPECT_TRUE(Contains(text, "\n%%Title: " + std::string(preview ? "preview.eps" : "plain.eps") + "\n"));

        const std::string ppm = m_dir.File("render.ppm");
        ASSERT_EQ(RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r150 -sDEVICE=ppmraw -sOutputFile='" + ppm +
                          "' '" + eps + "'"),
                  0);
        EXPECT_EQ(PpmPixels(kff_test::ReadBytes(ppm)), source) << (preview ? "with" : "without") << " preview";
    }
}

TEST_F(EpsKff, PreviewOptionIsForEpsOnly) {
    const std::string png = m_dir.File("small.png");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 4x4 xc:red '" + png + "'"), 0);
    const SRun run = Kff("convert '" + png + "' '" + m_dir.File("out.bmp") + "' --eps-preview");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.out, "--eps-preview")) << run.out;
}

}  // namespace
