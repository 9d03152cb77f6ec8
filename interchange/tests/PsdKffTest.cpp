// The host tool with PSD files: listed as read; `kff info` shows the colour,
// depth, channels, layer count and the resources present; `kff convert`
// writes the pixels Pillow reads from the same file; the layers are listed
// and carried into the native format with their masks, and come back from it
// to PSD with their masks and blend settings.
#include <gtest/gtest.h>

#include <string>

#include "interchange/tests/PsdTestSupport.h"
#include "tests/support/Tools.h"

namespace {

// Folds error output into the captured text and appends the exit status as its last line, so one
// search can check a message and another "exit 0". The arguments go to the shell as written, so
// callers quote their own paths.
std::string RunKff(const std::string& args) {
    return kff_test::RunToolCapture("'" + std::string(KFF_TOOL) + "' " + args + " 2>&1; echo \"exit $?\"");
}

}  // namespace

TEST(PsdKff, InfoAndConvert) {
    // The leading newline ties 43 to the start of a line, so the number cannot match as the tail
    // of a longer one.
    EXPECT_NE(RunKff("formats").find("\n43     rw  Photoshop Document"), std::string::npos);
    kff_test::CTempDir dir;
    const std::string psd = dir.File("doc.psd"), png = dir.File("out.png");
    // Alpha is set to 60%, so the file carries a fourth channel that is not simply opaque. The
    // depth expected below still counts colour alone: 3 channels of 8 bits make 24.
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) +
                                " -size 13x7 gradient:navy-gold -alpha set -channel A -evaluate set 60% +channel "
                                "-depth 8 -compress RLE " + psd),
              0);
    // Edits the file in place, adding the headline and resolution that the info text must show as
    // title and as pixels per inch.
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
    EXPECT_NE(json.find("\"color\": \"RGB\", \"colorChannels\": 3, \"alphaChannelCount\": 1"), std::string::npos)
        << json;

    EXPECT_NE(RunKff("convert '" + psd + "' '" + png + "'").find("exit 0"), std::string::npos);
    // Both images are reduced to RGB before their bytes are compared, so alpha plays no part in
    // the result. The exact match on the printed line also fails if Python stops with an error.
    const std::string same = kff_test::RunToolCapture(
        std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; "
        "print(Image.open(sys.argv[1]).convert('RGB').tobytes() == Image.open(sys.argv[2]).convert('RGB').tobytes())\" " +
        psd + " " + png);
    EXPECT_EQ(same, "True\n");
}

namespace {

// Two layers written by ImageMagick; psd-tools then hides the first, multiplies
// it at 100, gives it a mask of its own and narrows the second's blend range.
void LayeredDocument(const std::string& psd, const std::string& changed) {
    // The layers reach past the 9 x 7 canvas: 8 x 6 at (3, 2) ends at (11, 8), and 5 x 5 at (6, 4)
    // ends at (11, 9). Only the first of them gets a label, which is why the listing shows the
    // other under a generated name.
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) +
                                " -size 9x7 xc:red '(' -size 8x6 gradient:cyan-yellow -alpha set -set page +3+2 "
                                "-set label 'Top one' ')' '(' -size 5x5 xc:navy -set page +6+4 ')' -endian MSB "
                                "-depth 8 -compress RLE " + psd),
              0);
    // The mask spans columns 2 to 5 and rows 1 to 3, so it takes six bytes. Its channel length is
    // 8 because the two-byte compression code counts as well. Data and channel entry are appended
    // together, since the format keeps lengths in the record and the data apart from it, matched
    // by order.
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kPython) + " -c \"import sys; from psd_tools import PSDImage; "
                                "from psd_tools.psd.layer_and_mask import MaskData, ChannelInfo, ChannelData; "
                                "from psd_tools.constants import ChannelID, BlendMode, Compression; "
                                "p = PSDImage.open(sys.argv[1]); info = p._record.layer_and_mask_information.layer_info; "
                                "l = info.layer_records[0]; l.blend_mode = BlendMode.MULTIPLY; l.opacity = 100; "
                                "l.flags.visible = False; l.mask_data = MaskData(top=1, left=2, bottom=3, right=5, "
                                "background_color=255); cd = ChannelData(Compression.RAW); "
                                "cd.set_data(bytes(range(6)), 3, 2, 8); info.channel_image_data[0].append(cd); "
                                "l.channel_info.append(ChannelInfo(id=ChannelID.USER_LAYER_MASK, length=8)); "
                                "info.layer_records[1].blending_ranges.composite_ranges = [(10, 20), (200, 250)]; "
                                "p.save(sys.argv[2])\" " + psd + " " + changed + " 2>/dev/null"),
              0);
}

}  // namespace

TEST(PsdKff, LayersListedAndCarriedIntoTheNativeFormat) {
    kff_test::CTempDir dir;
    const std::string psd = dir.File("layers.psd"), changed = dir.File("changed.psd"), lmd = dir.File("layers.lmd");
    LayeredDocument(psd, changed);
    const std::string text = RunKff("info '" + changed + "'");
    // The stored 3 x 2 mask is listed as (0, 0)-(9, 7), because the reader extends it to cover the
    // image too. The newline after each entry makes sure nothing follows it, such as a mask on the
    // second layer.
    for (const char* part : {"layer count:    2", "layers:         2",
                             "Top one: (3, 2)-(11, 8), opacity 100, blend mode 7, hidden, mask (0, 0)-(9, 7)\n",
                             "L2: (6, 4)-(11, 9), opacity 255, blend mode 0, visible\n", "exit 0"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_NE(RunKff("convert '" + changed + "' '" + lmd + "'").find("exit 0"), std::string::npos);
    // The native document holds the same layers as the host received them.
    const auto layers = [](const std::string& json) {
        // Cuts out just the layer list, so fields that differ between the two formats do not
        // disturb the comparison. Both markers must be present: a missing first one makes substr
        // throw, which fails the test.
        const size_t from = json.find("\"layers\": [");
        return json.substr(from, json.find("], \"alphaChannels\"") - from);
    };
    const std::string fromPsd = RunKff("info --json '" + changed + "'"), fromLmd = RunKff("info --json '" + lmd + "'");
    // Shows that the second text really describes the native file before the layers are compared.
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
    // The colour table is planar, 256 reds, then 256 greens, then 256 blues, so the blue of entry
    // 2 lies at 512 + 2 = 514.
    s.colorMode.assign(768, 0);
    s.colorMode[1] = 255;        // entry 1 red
    s.colorMode[512 + 2] = 255;  // entry 2 blue
    SLayerSpec l;
    l.bottom = 2;
    l.right = 3;
    l.name = "Indices";
    // The layer alternates indices 1 and 2, while the composite below holds index 1 throughout, so
    // the two differ.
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

TEST(PsdKff, LayersSurviveTheNativeFormatAndBack) {
    kff_test::CTempDir dir;
    const std::string psd = dir.File("layers.psd"), changed = dir.File("changed.psd"), lmd = dir.File("back.lmd"),
                      back = dir.File("back.psd");
    LayeredDocument(psd, changed);
    // Both conversions must succeed before anything is compared; otherwise the second description
    // would be of a file that was not written.
    ASSERT_NE(RunKff("convert '" + changed + "' '" + lmd + "'").find("exit 0"), std::string::npos);
    ASSERT_NE(RunKff("convert '" + lmd + "' '" + back + "'").find("exit 0"), std::string::npos);
    // What psd-tools reads of each layer; the blend ranges the first file holds, as many as it holds.
    const std::string describe =
        std::string(kff_test::kPython) +
        " -c \"import sys; from psd_tools import PSDImage\n"
        "for l in PSDImage.open(sys.argv[1]):\n"
        "  r = l._record.blending_ranges; m = l.mask\n"
        "  print(l.name, l.bbox, l.opacity, l.blend_mode, l.visible, l.topil().tobytes().hex(), "
        "r and r.composite_ranges, m and (m.bbox, m.background_color, m.disabled, m.topil().tobytes().hex()))\" ";
    // Errors are captured along with the output, so two runs failing in the same way could give
    // equal texts. The two searches below rule that out by requiring real layer data in the first
    // one.
    const std::string before = kff_test::RunToolCapture(describe + changed + " 2>&1");
    const std::string after = kff_test::RunToolCapture(describe + back + " 2>&1");
    EXPECT_NE(before.find("Top one (3, 2, 11, 8) 100 BlendMode.MULTIPLY False"), std::string::npos) << before;
    EXPECT_NE(before.find("(10, 20), (200, 250)"), std::string::npos) << before;
    // The first layer had no ranges: it comes back with ranges that let every level through.
    const std::string open = "[(0, 65535), (0, 65535)]";
    // The expected text is the first description with one change, so names, places, pixels and
    // masks must all return as they were. That includes the mask's own rectangle (2, 1, 5, 3),
    // although the reader hands it on extended over the image.
    std::string expected = before;
    // The search includes the start of the mask's description, so it finds the missing ranges of
    // the masked layer and no other "None".
    const size_t none = expected.find(" None ((2, 1, 5, 3)");
    ASSERT_NE(none, std::string::npos) << before;
    // Skips the leading space and replaces the four letters of "None".
    expected.replace(none + 1, 4, open);
    EXPECT_EQ(after, expected);
}
