// Peak memory of a conversion: the tool keeps the decoder's block and serves
// the encoder from it, turns a decoder's rows into the block as it frees
// them, and composes a layered document into the block it serves, so a
// conversion holds one copy of the image. The peak
// resident set (from /usr/bin/time -v) above that of a run that reads only a
// header stays within 1.2 times the decoded image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "native/tests/LmdTestSupport.h"
#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's shadow memory and quarantine swamp the figure
#else
constexpr bool kSanitized = false;
#endif

// Maximum resident set of one kff run, in bytes; 0 when it failed (a run
// that wrote its output with warnings did not).
uint64_t PeakBytes(const std::string& args) {
    const kff_run::SRun run =
        kff_run::Shell("{ /usr/bin/time -v '" + std::string(KFF_TOOL) + "' " + args + " >/dev/null; }");
    const std::string key = "Maximum resident set size (kbytes): ";
    const size_t at = run.out.find(key);
    if ((run.status != 0 && run.status != 2) || at == std::string::npos) return 0;
    return std::strtoull(run.out.c_str() + at + key.size(), nullptr, 10) * 1024;
}

TEST(KffMemory, ConversionHoldsOneCopyOfTheImage) {
    if (kSanitized) GTEST_SKIP() << "resident set not meaningful under the address sanitizer";
    kff_test::CTempDir dir;
    const uint64_t width = 4000, height = 3000;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string rgb = dir.File("rgb.png"), rgba = dir.File("rgba.png");
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " -size " + size + " gradient:red-blue PNG24:'" +
                                rgb + "'"),
              0);
    ASSERT_EQ(
        kff_test::RunTool(std::string(kff_test::kConvert) + " -size " + size +
                          " gradient:red-blue -alpha set -channel A -evaluate set 40% +channel PNG32:'" + rgba + "'"),
        0);
    // A photo: its decoder delivers rows, which become the DIB an encoder is served.
    const std::string jpeg = dir.File("rgb.jpg");
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " '" + rgb + "' '" + jpeg + "'"), 0);
    // A native document of that canvas with one small layer: the picture composed of it is the one copy.
    const std::string canvas = dir.File("canvas.lmd");
    lmd_test::SAttributes a;
    a.width = int32_t(width);
    a.height = int32_t(height);
    a.layers = 1;
    ASSERT_TRUE(kff_test::WriteBytes(
        canvas, lmd_test::Document(8, a, lmd_test::Block(3, lmd_test::LayerBlock(1, RECT{0, 0, 2, 2}, lmd_test::NoChannels())))));
    // The tool with its libraries and a header read, but no image.
    const uint64_t base = PeakBytes("identify '" + rgb + "'");
    ASSERT_GT(base, 0u);
    // The JPEG 2000 writer holds one tile's working data besides the picture.
    constexpr uint64_t kTileWork = uint64_t(40) << 20;
    struct SCase {
        std::string in, out;
        uint64_t bytesPerPixel;  // of the decoded image: colour, and transparency when there is one
        uint64_t margin = 0;     // bytes a writer works in beyond that
    } cases[] = {
        {rgb, dir.File("from-png.bmp"), 3},
        {dir.File("from-png.bmp"), dir.File("from-bmp.png"), 3},
        {rgba, dir.File("rgba-out.png"), 4},
        {rgba, dir.File("rgba-out.bmp"), 4},
        {canvas, dir.File("canvas.png"), 3},
        {canvas, dir.File("canvas.bmp"), 3},
        {jpeg, dir.File("from-jpeg.bmp"), 3},
        {jpeg, dir.File("from-jpeg.tif"), 3},
        {jpeg, dir.File("from-jpeg.png"), 3},
        {dir.File("from-png.bmp"), dir.File("from-bmp.jp2"), 3, kTileWork},
        {jpeg, dir.File("from-jpeg.jp2"), 3, kTileWork},
    };
    for (const SCase& c : cases) {
        const uint64_t peak = PeakBytes("convert '" + c.in + "' '" + c.out + "'");
        ASSERT_GT(peak, 0u) << c.in;
        const uint64_t image = width * height * c.bytesPerPixel;
        EXPECT_LE(peak - std::min(peak, base), image * 12 / 10 + c.margin)
            << c.in << " -> " << c.out << ": peak " << peak << ", header-only run " << base << ", image " << image;
    }
}

}  // namespace
