// The host tool reading LPIC charts: known by their signature whatever the
// name, listed as read, converted to PNG at the fixed picture size, and a
// damaged chart refused with the reader's code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"
#include "vector/lpic/lpic.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using Bytes = std::vector<uint8_t>;

Bytes Chart(std::initializer_list<int> ops) {
    Bytes out(kLpicFileSignature, kLpicFileSignature + kLpicSignatureBytes);
    for (int b : ops) out.push_back(uint8_t(b));
    return out;
}

TEST(LpicKff, FormatsListsLpicAsRead) {
    const SRun run = Kff("formats");
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.out, "r-  LPIC")) << run.out;
}

TEST(LpicKff, ConvertsToPngAndRefusesDamage) {
    kff_test::CTempDir dir;
    // A red filled square on the left half, then the end.
    const Bytes chart = Chart({0xB1, 0x30, 3, 0, 0, 0, 0, 0x06, 0x45, 0, 0, 0x06, 0x45, 0x09, 0x07, 0, 0, 0x09, 0x07,
                               0x60});
    const std::string named = dir.File("chart.dat");  // the signature tells, not the name
    kff_test::WriteBytes(named, chart);
    const std::string png = dir.File("chart.png");
    const SRun run = Kff("convert '" + named + "' '" + png + "'");
    ASSERT_EQ(run.status, 0) << run.out;
    // Read back by ImageMagick: the size, and a pixel on each side.
    const std::string seen = kff_test::RunToolCapture(std::string(kff_test::kConvert) + " '" + png +
                                                      "' -format '%w %h %[pixel:p{100,200}] %[pixel:p{500,200}]' info:");
    EXPECT_EQ(seen, "600 434 srgb(255,0,0) srgb(255,255,255)");

    Bytes damaged = chart;
    damaged[5] ^= 0xFF;
    const std::string bad = dir.File("bad.lpc");
    kff_test::WriteBytes(bad, damaged);
    const SRun refused = Kff("convert '" + bad + "' '" + dir.File("bad.png") + "'");
    EXPECT_EQ(refused.status, 1);
    Bytes cut(chart.begin(), chart.end() - 1);  // no end opcode
    const std::string shortFile = dir.File("cut.lpc");
    kff_test::WriteBytes(shortFile, cut);
    const SRun ended = Kff("convert '" + shortFile + "' '" + dir.File("cut.png") + "'");
    EXPECT_EQ(ended.status, 1);
    EXPECT_TRUE(Contains(ended.out, "202")) << ended.out;
}

}  // namespace
