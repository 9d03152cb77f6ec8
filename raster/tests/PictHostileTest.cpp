// Hostile and damaged PICT pictures: every length, size and count from the
// file is checked before it drives a read, an allocation or a loop. Each
// ends with a code, or shows what was drawn with a warning.
#include <gtest/gtest.h>

#include "platform/memory/QmmTestHooks.h"
#include "raster/tests/PictTestSupport.h"

namespace {

using namespace pict_test;

// A picture that paints its top-left pixel black, then `tail`.
Bytes Painted(const std::function<void(CPict&)>& tail, int16_t height = 4, int16_t width = 4) {
    CPict p(2, 0, 0, height, width);
    p.PaintRect(0, 0, 1, 1);
    tail(p);
    return p.Data();
}

TEST(PictHostile, DamagedRecordsEndThePicture) {
    struct SCase {
        const char* name;
        Bytes picture;
        QuorErrorCode code;
        std::vector<uint32_t> warnings;  // when the picture is shown
    };
    const std::vector<SCase> cases = {
        {"skip length past the end", Painted([](CPict& p) { p.Op(0x8100).U32(0xFFFFFFF0u); }), eErrNone,
         {eWarnFileEndsEarly}},
        {"word length past the end", Painted([](CPict& p) { p.Op(0x0024).U16(0xFFFF); }), eErrNone,
         {eWarnFileEndsEarly}},
        {"region size below its own word", Painted([](CPict& p) { p.Op(0x0080).U16(1).End(); }), eErrNone,
         {eWarnDamagedData}},
        {"clip size 0", Painted([](CPict& p) { p.Op(0x0001).U16(0).End(); }), eErrNone, {eWarnDamagedData}},
        {"polygon size below its header", Painted([](CPict& p) { p.Op(0x0071).U16(8).Rect(0, 0, 1, 1).End(); }),
         eErrNone, {eWarnDamagedData}},
        {"polygon of more points than the file holds",
         Painted([](CPict& p) { p.Op(0x0071).U16(0xFFFE).Rect(0, 0, 1, 1).Point(0, 0); }), eErrNone,
         {eWarnFileEndsEarly}},
        {"comment longer than the file", Painted([](CPict& p) { p.Op(0x00A1).U16(100).U16(0xFFFF); }), eErrNone,
         {eWarnFileEndsEarly}},
        {"colour table longer than the file",
         Painted([](CPict& p) {
             p.Op(0x0098).U16(0x8000 | 8).PixMap(1, 8, 0, 8, 1, 8).U32(0).U16(0).U16(0xFFFF);
         }),
         eErrNone, {eWarnFileEndsEarly}},
        {"bounds upside down",
         Painted([](CPict& p) {
             p.Op(0x0090).U16(2).Rect(5, 0, 0, 8).Rect(0, 0, 1, 8).Rect(0, 0, 1, 8).U16(0).End();
         }),
         eErrNone, {eWarnDamagedData}},
        {"huge pixel map from a few bytes",
         Painted([](CPict& p) {
             p.Op(0x0098).U16(0x8000 | 0x7FFF).PixMap(32767, 32767, 0, 8, 1, 8).U32(0).U16(0x8000).U16(0);
             p.U16(0).U16(0).U16(0).U16(0).Rect(0, 0, 1, 1).Rect(0, 0, 1, 1).U16(0).U16(2).U8(0).U8(0).End();
         }),
         eErrNone, {eWarnDamagedData}},
        {"huge direct map from a few bytes",
         Painted([](CPict& p) {
             p.Op(0x009A).U32(0).U16(0xFFFF).PixMap(32767, 16000, 16, 32, 4, 8).Rect(0, 0, 1, 1).Rect(0, 0, 1, 1);
             p.U16(0).U16(2).U8(0).U8(0).End();
         }),
         eErrNone, {eWarnDamagedData}},
        {"packed row longer than its rowBytes allow",
         Painted([](CPict& p) {
             p.Op(0x0098).U16(0x8000 | 8).PixMap(1, 8, 0, 8, 1, 8).U32(0).U16(0x8000).U16(0).U16(0).U16(0).U16(0).U16(0);
             p.Rect(0, 0, 1, 8).Rect(0, 0, 1, 8).U16(0).U8(200).Raw(Bytes(200, 0));
         }),
         eErrNotSupported, {}},
        {"unpacked rows past the end of the file",
         Painted([](CPict& p) { p.Op(0x0090).U16(4).Rect(0, 0, 1000, 32).Rect(0, 0, 1, 1).Rect(0, 0, 1, 1).U16(0); }),
         eErrNone, {eWarnFileEndsEarly}},
        {"bitmap of no width",
         Painted([](CPict& p) { p.Op(0x0090).U16(0).Rect(0, 0, 2, 0).Rect(0, 0, 2, 0).Rect(0, 0, 2, 0).U16(0).End(); }),
         eErrNone, {}},
        {"huge frame from a tiny file", CPict(2, 0, 0, 16384, 16384).End().Data(), eErrImageTooLarge, {}},
    };
    for (const SCase& c : cases) {
        const SDecoded d = Decode(c.picture);
        if (!Shown(d, c.code, c.name)) continue;
        EXPECT_EQ(d.At(0, 0), kBlack) << c.name;
        EXPECT_EQ(d.warnings, c.warnings) << c.name;
        if (c.warnings.empty()) continue;
        // A host that collects no warnings is not shown the damaged picture: 202, and nothing delivered.
        const SDecoded plain = Decode(c.picture, true, [](kff_test::CTestHost& host) {
            host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions,
                    [](SDecodeReport*) { return CErrorAutoThrow(); });
        });
        EXPECT_EQ(plain.code, eErrFileRead) << c.name;
        EXPECT_FALSE(plain.bImage) << c.name;
        EXPECT_FALSE(plain.bReport) << c.name;
        EXPECT_EQ(plain.nVersion, 0u) << c.name;
    }
}

TEST(PictHostile, DrawingWorkIsBounded) {
    // A pen taller than the frame stamped along a long line, again and again:
    // the picture ends, damaged, instead of drawing for minutes.
    CPict p(2, 0, 0, 1000, 1000);
    p.PaintRect(0, 0, 1, 1).Op(0x0007).U16(30000).U16(1).Op(0x0030).Rect(-30000, -30000, 30000, 30000);
    for (int i = 0; i < 2000; ++i) p.Op(0x0038);
    const SDecoded d = Decode(p.End().Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.warnings, std::vector<uint32_t>({eWarnDamagedData}));
    // A polygon of long edges far outside the frame.
    CPict q(2, 0, 0, 4, 4);
    q.PaintRect(0, 0, 1, 1).Op(0x0071).U16(10 + 4 * 4000).Rect(0, 0, 4, 4);
    for (int i = 0; i < 4000; ++i) q.Point(static_cast<int16_t>(i % 2 ? 32000 : -32000), static_cast<int16_t>(i % 4 < 2 ? -32000 : 32000));
    const SDecoded e = Decode(q.End().Data());
    EXPECT_EQ(e.code, eErrNone);
    EXPECT_EQ(e.At(0, 0), kBlack);
}

TEST(PictHostile, AllocationFailuresAreOutOfMemory) {
    // The output DIB cannot be had: 102, and nothing is left behind.
    const Bytes b = CPict(2, 0, 0, 2, 2).End().Data();
    qmm_test::FailAllocationAfter(1);
    const SDecoded d = Decode(b);
    qmm_test::Reset();
    EXPECT_EQ(d.code, eErrOutOfMemory);
    EXPECT_FALSE(d.bImage);
}

}  // namespace
