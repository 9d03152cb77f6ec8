// The host tool with PSD files: listed as read; `kff info` shows the colour,
// depth, channels, layer count and the resources present; `kff convert`
// writes the pixels Pillow reads from the same file; the layers are listed
// and carried into the native format with their masks.
#include <gtest/gtest.h>

#include <string>

#include "interchange/tests/PsdTestSupport.h"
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

TEST(PsdKff, LayersListedAndCarriedIntoTheNativeFormat) {
    kff_test::CTempDir dir;
    const std::string psd = dir.File("layers.psd"), changed = dir.File("changed.psd"), lmd = dir.File("layers.lmd");
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) +
                                " -size 9x7 xc:red '(' -size 8x6 gradient:cyan-yellow -alpha set -set page +3+2 "
                                "-set label 'Top one' ')' '(' -size 5x5 xc:navy -set page +6+4 ')' -endian MSB "
                                "-depth 8 -compress RLE " + psd),
              0);
    // psd-tools hides the first layer, multiplies it at 100 and gives it a mask of its own.
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kPython) + " -c \"import sys; from psd_tools import PSDImage; "
                                "from psd_tools.psd.layer_and_mask import MaskData, ChannelInfo, ChannelData; "
                                "from psd_tools.constants import ChannelID, BlendMode, Compression; "
                                "p = PSDImage.open(sys.argv[1]); info = p._record.layer_and_mask_information.layer_info; "
                                "l = info.layer_records[0]; l.blend_mode = BlendMode.MULTIPLY; l.opacity = 100; "
                                "l.flags.visible = False; l.mask_data = MaskData(top=1, left=2, bottom=3, right=5, "
                                "background_color=255); cd = ChannelData(Compression.RAW); "
                                "cd.set_data(bytes(range(6)), 3, 2, 8); info.channel_image_data[0].append(cd); "
                                "l.channel_info.append(ChannelInfo(id=ChannelID.USER_LAYER_MASK, length=8)); "
                                "p.save(sys.argv[2])\" " + psd + " " + changed + " 2>/dev/null"),
              0);
    const std::string text = RunKff("info '" + changed + "'");
    for (const char* part : {"layer count:    2", "layers:         2",
                             "Top one: (3, 2)-(11, 8), opacity 100, blend mode 7, hidden, mask (0, 0)-(9, 7)\n",
                             "L2: (6, 4)-(11, 9), opacity 255, blend mode 0, visible\n", "exit 0"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_NE(RunKff("convert '" + changed + "' '" + lmd + "'").find("exit 0"), std::string::npos);
    // The native document holds the same layers as the host received them.
    const auto layers = [](const std::string& json) {
        const size_t from = json.find("\"layers\": [");
        return json.substr(from, json.find("], \"alphaChannels\"") - from);
    };
    const std::string fromPsd = RunKff("info --json '" + changed + "'"), fromLmd = RunKff("info --json '" + lmd + "'");
    EXPECT_NE(fromLmd.find("Lumora"), std::string::npos) << fromLmd;
    EXPECT_EQ(layers(fromLmd), layers(fromPsd));
    EXPECT_NE(fromPsd.find("\"mask\": {\"left\": 0, \"top\": 0, \"right\": 9, \"bottom\": 7}"), std::string::npos)
        << fromPsd;
}

TEST(PsdKff, IndexedLayersGoIntoTheNativeFormatAsIndices) {
    using namespace psd_test;
    kff_test::CTempDir dir;
    SPsdSpec s;
    s.mode = 2;
    s.channels = 1;
    s.width = 3;
    s.height = 2;
    s.colorMode.assign(768, 0);
    s.colorMode[1] = 255;        // entry 1 red
    s.colorMode[512 + 2] = 255;  // entry 2 blue
    SLayerSpec l;
    l.bottom = 2;
    l.right = 3;
    l.name = "Indices";
    l.channels = {{0, RawChannel({1, 2, 1, 2, 1, 2})}};
    s.layers = LayerSection({l});
    s.image = Bytes(6, 1);
    const std::string psd = dir.File("indexed.psd"), lmd = dir.File("indexed.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(psd, Build(s)));
    EXPECT_NE(RunKff("convert '" + psd + "' '" + lmd + "'").find("exit 0"), std::string::npos);
    const std::string text = RunKff("info '" + lmd + "'");
    for (const char* part : {"colour:         indexed", "Indices: (0, 0)-(3, 2), opacity 255, blend mode 0, visible"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}
