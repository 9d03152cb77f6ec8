// The host tool with PSD files: listed as read; `kff info` shows the colour,
// depth, channels, layer count and the resources present; `kff convert`
// writes the pixels Pillow reads from the same file.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/Tools.h"

namespace {

std::string RunKff(const std::string& args) {
    return kff_test::RunToolCapture("'" + std::string(KFF_TOOL) + "' " + args + " 2>&1; echo \"exit $?\"");
}

}  // namespace

TEST(PsdKff, InfoAndConvert) {
    EXPECT_NE(RunKff("formats").find("\n43     rw  Photoshop Document"), std::string::npos);
    kff_test::CTempDir dir;
    const std::string psd = dir.File("doc.psd"), png = dir.File("out.png");
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) +
                                " -size 13x7 gradient:navy-gold -alpha set -channel A -evaluate set 60% +channel "
                                "-depth 8 -compress RLE " + psd),
              0);
    ASSERT_EQ(kff_test::RunTool("/usr/bin/exiftool -q -overwrite_original -IPTC:Headline=Title -Photoshop:XResolution=96 "
                                "-Photoshop:YResolution=96 " + psd),
              0);
    const std::string text = RunKff("info '" + psd + "'");
    for (const char* part : {"Photoshop Document (43), variant 0, compression 8, version 1", "13 x 7",
                             "bit depth:      24 (stored 8)", "layer count:    1",
                             "colour:         RGB, 3 colour and 1 alpha channels", "resolution:     96 pixels per inch",
                             "resources:      resolution, texts", "title:          Title", "exit 0"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    const std::string json = RunKff("info --json '" + psd + "'");
    EXPECT_NE(json.find("\"colour\": \"RGB\", \"colourChannels\": 3, \"alphaChannelCount\": 1"), std::string::npos)
        << json;

    EXPECT_NE(RunKff("convert '" + psd + "' '" + png + "'").find("exit 0"), std::string::npos);
    const std::string same = kff_test::RunToolCapture(
        std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; "
        "print(Image.open(sys.argv[1]).convert('RGB').tobytes() == Image.open(sys.argv[2]).convert('RGB').tobytes())\" " +
        psd + " " + png);
    EXPECT_EQ(same, "True\n");
}
