// The writer's run-length compressor: byte-exact code for the cases that
// decide its choices, and the compressed DIB around it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/progress/StatusControl.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/render/Timer.h"
#include "raster/bmp/bmpw.h"
#include "raster/tests/BmpTestSupport.h"
#include "tests/support/NoLeakTest.h"

namespace {

using bmp_test::Get32;
using Bytes = std::vector<uint8_t>;

using bmp_test::MakeDib;

// Copies the block's full _QMM_GlobalSize while it is locked, so the returned bytes stay usable
// after the unlock and after the handle is released.
Bytes BlockBytes(const QmmHandle& block) {
    const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    Bytes copy(p, p + _QMM_GlobalSize(block));
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    return copy;
}

Bytes RowCode(const Bytes& row, uint32_t bits, bool last) {
    // Room for the worst case, two code bytes per source byte plus the two-byte row end; the count
    // CompressRleRow returns then trims the buffer to the code itself.
    Bytes out(2 * row.size() + 2);
    out.resize(CompressRleRow(row.data(), static_cast<uint32_t>(row.size()), bits, last, out.data()));
    return out;
}

Bytes Repeat(uint8_t v, size_t n) { return Bytes(n, v); }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class BmpRleTest : public kff_test::CNoLeakTest {};

TEST_F(BmpRleTest, RowCodes) {
    struct SCase {
        const char* what;
        uint32_t bits;
        Bytes row;
        Bytes code;  // before the row-end code
    };
    Bytes distinct300;
    // The values repeat after 256 steps, but neighbours always differ by 7 modulo 256, so no run
    // can form and the row has to be coded as absolute blocks.
    for (int i = 0; i < 300; ++i) distinct300.push_back(static_cast<uint8_t>(i * 7));
    // Counts are in pixels: one per byte at 8 bits, two at 4 bits. A run or absolute block stops
    // at 254 pixels, so 300 equal bytes give 254 + 46 (0x2E), and 130 bytes of 4-bit data give 127
    // bytes as 0xFE, then 3 bytes as an absolute block of 6. Absolute data of odd byte length gets
    // a zero pad byte. Fewer than 3 leftover pixels cannot be an absolute block, because counts 0
    // to 2 after a zero are escape codes, so they become short runs such as 1, 1, 1, 2.
    const SCase cases[] = {
        {"run of five, two left over", 8, {0, 0, 0, 0, 0, 1, 2}, {5, 0, 1, 1, 1, 2}},
        {"three different bytes", 8, {0xA, 0xB, 0xC}, {0, 3, 0xA, 0xB, 0xC, 0}},
        {"300 equal bytes", 8, Repeat(9, 300), {0xFE, 9, 0x2E, 9}},
        {"256 equal bytes", 8, Repeat(9, 256), {0xFE, 9, 1, 9, 1, 9}},
        {"254 equal bytes", 8, Repeat(9, 254), {0xFE, 9}},
        {"one byte", 8, {5}, {1, 5}},
        {"runs of three stay absolute", 8, {1, 1, 1, 2, 2, 2}, {0, 6, 1, 1, 1, 2, 2, 2}},
        {"four bytes are a run", 8, {3, 4, 4, 4, 4}, {1, 3, 4, 4}},
        {"a full absolute buffer is written at once", 8, distinct300,
         Cat({{0, 254},
              Bytes(distinct300.begin(), distinct300.begin() + 254),
              {0, 46},
              Bytes(distinct300.begin() + 254, distinct300.end())})},
        {"4-bit width 5", 4, {0x12, 0x34, 0x50}, {0, 6, 0x12, 0x34, 0x50, 0}},
        {"4-bit four equal bytes", 4, {0x77, 0x77, 0x77, 0x77}, {8, 0x77}},
        {"4-bit one byte", 4, {0x12}, {2, 0x12}},
        {"4-bit two bytes", 4, {0x12, 0x34}, {0, 4, 0x12, 0x34}},
        {"4-bit 130 equal bytes", 4, Repeat(0x56, 130), {0xFE, 0x56, 0, 6, 0x56, 0x56, 0x56, 0}},
        {"4-bit 131 equal bytes", 4, Repeat(0x56, 131), {0xFE, 0x56, 8, 0x56}},
        {"4-bit full absolute buffer", 4, Bytes(distinct300.begin(), distinct300.begin() + 127),
         Cat({{0, 254}, Bytes(distinct300.begin(), distinct300.begin() + 127), {0}})},
    };
    for (const SCase& c : cases) {
        // The flag may change only the row end: 0, 0 ends a line and 0, 1 ends the bitmap, while
        // the code before it stays the same.
        EXPECT_EQ(RowCode(c.row, c.bits, false), Cat({c.code, {0, 0}})) << c.what;
        EXPECT_EQ(RowCode(c.row, c.bits, true), Cat({c.code, {0, 1}})) << c.what;
    }
}

// Whatever the row, the code stays inside the worst case the work block is sized for.
TEST_F(BmpRleTest, CodeNeverExceedsTwoBytesPerSourceByteAndTheRowEnd) {
    // The fixed seed gives the same rows on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (uint32_t bits : {4u, 8u}) {
        for (int trial = 0; trial < 300; ++trial) {
            Bytes row(1 + trial % 97);
            for (uint8_t& b : row) {
                seed = seed * 1103515245 + 12345;
                // Rows draw from one to five different values depending on the trial, which mixes
                // long runs, short runs and stretches without runs.
                b = static_cast<uint8_t>((seed >> 16) % (trial % 5 + 1));
            }
            // The 16 extra bytes hold a marker, so a write just past the worst case shows up even
            // if the returned length looks right.
            Bytes out(2 * row.size() + 2 + 16, 0xEE);
            const size_t n = CompressRleRow(row.data(), static_cast<uint32_t>(row.size()), bits, true, out.data());
            EXPECT_LE(n, 2 * row.size() + 2);
            EXPECT_EQ(out[2 * row.size() + 2], 0xEE);
        }
    }
}

TEST_F(BmpRleTest, CompressedDibKeepsHeaderAndTableAndEndsWithTheBitmapEnd) {
    // A width of 7 leaves the eighth byte of each stored row as padding. The second row must
    // compress to 7, 9 alone, which shows that the padding is not coded.
    QmmHandle dib = MakeDib(7, 2, 8, {{0, 0, 0, 0, 0, 1, 2, 0}, {9, 9, 9, 9, 9, 9, 9, 0}}, 16);
    const Bytes before = BlockBytes(dib);
    QmmHandle rle;
    CErrorAutoThrow err = CompressRleDib(nullptr, dib, rle);
    ASSERT_EQ(err.GetCode(), eErrNone);
    const Bytes out = BlockBytes(rle);
    const Bytes code = {5, 0, 1, 1, 1, 2, 0, 0, 7, 9, 0, 1};
    // The table has the 16 entries given as the colour count, 64 bytes, so the code starts at 40 +
    // 64 = 104.
    ASSERT_EQ(out.size(), 40u + 64 + code.size());
    EXPECT_EQ(Bytes(out.begin() + 104, out.end()), code);
    EXPECT_EQ(Get32(&out[16]), 1u);  // RLE8
    // The image size field counts only the 12 code bytes, without header or table.
    EXPECT_EQ(Get32(&out[20]), code.size());
    EXPECT_EQ(Get32(&out[32]), 16u);
    EXPECT_EQ(Bytes(out.begin() + 40, out.begin() + 104), Bytes(before.begin() + 40, before.begin() + 104));
    EXPECT_EQ(BlockBytes(dib), before);  // the source is untouched

    // Five 4-bit pixels take three bytes, and the code counts whole bytes: 6 pixels, including the
    // unused low half of 0x50. The only row is also the last, so it ends in 0, 1.
    QmmHandle dib4 = MakeDib(5, 1, 4, {{0x12, 0x34, 0x50, 0}});
    QmmHandle rle4;
    ASSERT_EQ(CompressRleDib(nullptr, dib4, rle4).GetCode(), eErrNone);
    const Bytes out4 = BlockBytes(rle4);
    EXPECT_EQ(Get32(&out4[16]), 2u);  // RLE4
    EXPECT_EQ(Bytes(out4.begin() + 40 + 64, out4.end()), (Bytes{0, 6, 0x12, 0x34, 0x50, 0, 0, 1}));
}

TEST_F(BmpRleTest, RefusesWhatItCannotCompress) {
    struct SCase {
        const char* what;
        QmmHandle dib;
        QuorErrorCode code;
    };
    // The colour count case guards the size arithmetic: in 32 bits, 4 * 0xFFFFFFFF wraps to -4,
    // and 40 - 4 + 4 bytes of row would seem to fit the 48-byte block. The 24-bit and 1-bit blocks
    // are complete, so their depth alone is the reason to refuse them.
    SCase cases[] = {
        {"empty handle", QmmHandle(), eErrInvalidParameter},
        {"24 bits", MakeDib(2, 2, 24, {}), eErrInvalidParameter},
        {"1 bit", MakeDib(2, 2, 1, {}), eErrInvalidParameter},
        {"block shorter than its rows", MakeDib(64, 64, 8, {}, 0, 40 + 1024 + 100), eErrInvalidParameter},
        {"block shorter than the header", MakeDib(4, 4, 8, {}, 0, 20), eErrInvalidParameter},
        {"colour count past the block", MakeDib(4, 1, 8, {}, 0xFFFFFFFF, 40 + 8), eErrInvalidParameter},
    };
    for (SCase& c : cases) {
        QmmHandle out;
        EXPECT_EQ(CompressRleDib(nullptr, c.dib, out).GetCode(), c.code) << c.what;
        EXPECT_FALSE(out) << c.what;
    }
    // Patching only the height keeps the row count at one and the block large enough, so the
    // negative sign is what gets refused.
    QmmHandle top = MakeDib(4, 1, 8, {});
    auto* p = static_cast<uint8_t*>(_QMM_GlobalLock(top, 0, 0, QMM_HERE));
    p[8] = 0xFF, p[9] = 0xFF, p[10] = 0xFF, p[11] = 0xFF;  // height -1: top-down
    _QMM_GlobalUnlock(top, 0, 0, QMM_HERE);
    QmmHandle out;
    EXPECT_EQ(CompressRleDib(nullptr, top, out).GetCode(), eErrInvalidParameter);
}

TEST_F(BmpRleTest, FailedAllocationsAre102AndLeaveNothing) {
    // Allocated before a failure is armed, so the failures hit the compressor's own allocations.
    QmmHandle dib = MakeDib(8, 4, 8, {});
    for (int n : {1, 2}) {
        qmm_test::FailAllocationAfter(n);
        QmmHandle out;
        EXPECT_EQ(CompressRleDib(nullptr, dib, out).GetCode(), eErrOutOfMemory) << n;
        EXPECT_FALSE(out);
        // Clears the hook inside the loop, so the next count starts fresh and later tests allocate
        // normally.
        qmm_test::Reset();
    }
}

// Progress covers 0 to 50 per row; a cancel stops with 100 and frees the work.
TEST_F(BmpRleTest, ProgressAndCancel) {
    using bmp_test::SProgressProbe;
    // Four rows split the range 0 to 50 into steps of 12.5, which integer positions cut to 12, 25,
    // 37 and 50.
    QmmHandle dib = MakeDib(8, 4, 8, {});
    CStatusControl status(nullptr);
    SProgressProbe::Attach(status);
    QmmHandle out;
    ASSERT_EQ(CompressRleDib(&status, dib, out).GetCode(), eErrNone);
    EXPECT_EQ(SProgressProbe::Positions(), (std::vector<int>{12, 25, 37, 50}));

    CStatusControl again(nullptr);
    // The second report returns 1, so rows three and four are never reported. Attach also clears
    // the shared positions, so the earlier ones have to be checked before this call.
    SProgressProbe::Attach(again, 2);
    QmmHandle none;
    EXPECT_EQ(CompressRleDib(&again, dib, none).GetCode(), eErrUserAbort);
    EXPECT_FALSE(none);
    EXPECT_EQ(SProgressProbe::Positions().size(), 2u);

    // A control that does not report is never ticked.
    CStatusControl silent(nullptr);
    // Cancelling from the first report means that even one tick would end in eErrUserAbort instead
    // of eErrNone.
    SProgressProbe::Attach(silent, 1);
    silent.m_bReport = 0;
    EXPECT_EQ(CompressRleDib(&silent, dib, none).GetCode(), eErrNone);
    EXPECT_TRUE(SProgressProbe::Positions().empty());
    // Attach switched the timer to the fake clock, which would otherwise stay in place for the
    // tests that follow.
    timer_test::UseRealClock();
}

}  // namespace
