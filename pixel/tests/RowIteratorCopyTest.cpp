/*
 * Tests how whole images are copied between row iterators whose pixels are stored in bands of
 * rows. Where both sides hold the same bytes in the same alignment, the copy hands runs of rows to
 * a blit kernel; otherwise it goes row by row or pixel by pixel. An observer logs each kernel
 * call, so a test can tell which path ran, how the runs were cut and which kernel was picked,
 * besides comparing the pixels. Lock counts and the counter of copied bytes are checked for side
 * effects.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/BlitCopy.h"
#include "pixel/Palette.h"
#include "pixel/RowIterator.h"
#include "pixel/tests/PixelTestSupport.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

using pixel_test::RandomBytes;

// One kernel call: size.cx is the width in bytes, not pixels, and size.cy the number of rows in
// the run.
struct SKernelCall {
    EBlitKernel kernel;
    SIZE size;
};
// Global because the observer is a plain function without a context argument. Tests that copy more
// than once clear it in between.
std::vector<SKernelCall> g_calls;
void Record(EBlitKernel kernel, const SIZE& size) { g_calls.push_back(SKernelCall{kernel, size}); }

class RowIteratorCopy : public pixel_test::CNoLeakTest {
protected:
    void SetUp() override {
        CNoLeakTest::SetUp();
        g_calls.clear();
        blit_test::SetObserver(Record);
    }
    // The observer is taken out before the base class finishes, so copies made outside these tests
    // are not logged.
    void TearDown() override {
        blit_test::SetObserver(nullptr);
        CNoLeakTest::TearDown();
    }

    // Uses the native depth and rounds up to whole bytes: 13 pixels of 1 bit give (13 + 7) / 8 =
    // 2.
    static size_t Bytes(const CRowIterator& it) {
        return (size_t(it.m_nNativeBitsPerPixel) * size_t(it.GetWidth()) + 7) / 8;
    }
    // Each row gets its own seed, so rows copied to the wrong place do not compare equal. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    static void FillRandom(CRowIterator& it, uint32_t seed) {
        for (int row = 0; row < it.GetHeight(); ++row) {
            BYTE* address = nullptr;
            ASSERT_FALSE(it.GetRowAddress(&address, row));
            const std::vector<uint8_t> bytes = RandomBytes(Bytes(it), seed + uint32_t(row));
            std::memcpy(address, bytes.data(), bytes.size());
        }
    }
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded with
    // EXPECT and an empty row is returned.
    static std::vector<uint8_t> Row(const CRowIterator& it, int row) {
        BYTE* address = nullptr;
        EXPECT_FALSE(it.GetRowAddress(&address, row));
        return address ? std::vector<uint8_t>(address, address + Bytes(it)) : std::vector<uint8_t>();
    }
    static std::vector<int64_t> RunRows() {
        std::vector<int64_t> rows;
        for (const auto& call : g_calls) rows.push_back(call.size.cy);
        return rows;
    }
    // Each band is expected to be back at a count of 1 after a copy; a lock that was not released
    // would leave it higher.
    static void ExpectBandLocksBack(const CRowIterator& it) {
        for (int k = 0; k < it.m_rcBands.bottom; ++k) EXPECT_EQ(it.m_aBands[k].m_nLockCount, 1) << "band " << k;
    }
};

TEST_F(RowIteratorCopy, RunsSpanWholeBandOverlaps) {
    CRowIterator source, destination;
    ASSERT_FALSE(source.Create(100, 300, ePixelRGB24));
    ASSERT_FALSE(destination.Create(100, 300, ePixelRGB24));
    FillRandom(source, 1);
    // The counter runs on across copies, so the test compares the difference.
    const uint64_t logged = CQMemManager::m_oStatistics.m_nCopyBytes;
    ASSERT_FALSE(CRowIterator::Copy(&destination, &source));
    // Bands hold 128 rows and both sides start at row 0, so their ends coincide and 300 rows fall
    // into 128 + 128 + 44.
    EXPECT_EQ(RunRows(), (std::vector<int64_t>{128, 128, 44}));
    for (const auto& call : g_calls) EXPECT_EQ(call.size.cx, 300);
    EXPECT_EQ(CQMemManager::m_oStatistics.m_nCopyBytes - logged, 300u * 300u);
    for (int row = 0; row < 300; ++row) ASSERT_EQ(Row(destination, row), Row(source, row)) << row;
    ExpectBandLocksBack(source);
    ExpectBandLocksBack(destination);
}

TEST_F(RowIteratorCopy, BandEndsOfBothSidesInterleave) {
    // A source view 64 rows into its storage against a destination from row 0.
    CRowIterator storage, view, destination;
    ASSERT_FALSE(storage.Create(100, 400, ePixelGrey8));
    FillRandom(storage, 2);
    ASSERT_FALSE(view.ShareStorage(storage));
    // Row 0 of the view is row 64 of the storage. Source bands then end at view rows 64 and 192
    // and destination bands at 128 and 256, and a run must stop at each of them: 64, 128, 192,
    // 256, 300.
    view.m_ptOrigin = POINT{0, 64};
    view.m_rcImage = RECT{0, 0, 100, 300};
    ASSERT_FALSE(destination.Create(100, 300, ePixelGrey8));
    ASSERT_FALSE(CRowIterator::Copy(&destination, &view));
    EXPECT_EQ(RunRows(), (std::vector<int64_t>{64, 64, 64, 64, 44}));
    for (int row = 0; row < 300; ++row) ASSERT_EQ(Row(destination, row), Row(storage, row + 64)) << row;
    ExpectBandLocksBack(storage);
    ExpectBandLocksBack(destination);
}

TEST_F(RowIteratorCopy, KernelFollowsTheImageSize) {
    // The choice rests on the size of the whole image. Rows of 512 pixels take 1536 bytes, so the
    // last 44 rows of the tallest case are only 66 KB, less than the 96 KB case that does not
    // stream, and they must stream all the same.
    struct {
        int width, height;
        EBlitKernel expected;
    } cases[] = {
        {5, 40, eBlitPlain},                // 15-byte rows
        {512, 64, eBlitSSEAligned},         // 96 KB
        {512, 86, eBlitSSEAlignedStream},   // 129 KB
        {512, 300, eBlitSSEAlignedStream},  // a large image streams in every run, the last of 44 rows too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        g_calls.clear();
        CRowIterator source, destination;
        ASSERT_FALSE(source.Create(c.width, c.height, ePixelRGB24));
        ASSERT_FALSE(destination.Create(c.width, c.height, ePixelRGB24));
        FillRandom(source, 3);
        ASSERT_FALSE(CRowIterator::Copy(&destination, &source));
        ASSERT_FALSE(g_calls.empty());
        for (const auto& call : g_calls) {
            // Band rows are 16-byte aligned: with SSE the aligned kernels are chosen.
            if (g_oProcessorFeatures.bSSE || c.expected == eBlitPlain) {
                // Without SSE only the plain case has a fixed answer, so the other cases then
                // check just the pixels.
                EXPECT_EQ(call.kernel, c.expected);
            }
        }
        for (int row = 0; row < c.height; row += 7) ASSERT_EQ(Row(destination, row), Row(source, row));
    }
}

TEST_F(RowIteratorCopy, ConvertingSidesGoRowByRow) {
    // Source native RGB seen as grey into a grey destination: the rows arrive grey.
    CRowIterator source, destination;
    ASSERT_FALSE(source.Create(37, 130, ePixelRGB24));
    FillRandom(source, 4);
    // A second iterator over the same pixels takes the grey access format, so source itself can
    // still be read as RGB. The 130 rows reach two rows into a second band.
    CRowIterator grey(source);
    ASSERT_FALSE(grey.SetAccessPixelFormat(ePixelGrey8, eAccessRead));
    ASSERT_FALSE(destination.Create(37, 130, ePixelGrey8));
    const uint64_t logged = CQMemManager::m_oStatistics.m_nCopyBytes;
    ASSERT_FALSE(CRowIterator::Copy(&destination, &grey));
    EXPECT_TRUE(g_calls.empty());
    // Counts the grey bytes that arrive, one per pixel, not the three native bytes behind each.
    EXPECT_EQ(CQMemManager::m_oStatistics.m_nCopyBytes - logged, 37u * 130u);
    for (int row = 0; row < 130; ++row) {
        const std::vector<uint8_t> rgb = Row(source, row), out = Row(destination, row);
        for (int x = 0; x < 37; ++x) {
            const int b = rgb[size_t(3 * x)], g = rgb[size_t(3 * x + 1)], r = rgb[size_t(3 * x + 2)];
            ASSERT_EQ(out[size_t(x)], (77 * r + 151 * g + 28 * b) >> 8) << row << ", " << x;
        }
    }

    // And the reverse: a grey source into an RGB destination seen as grey.
    CRowIterator rgb;
    ASSERT_FALSE(rgb.Create(37, 130, ePixelRGB24));
    ASSERT_FALSE(rgb.SetAccessPixelFormat(ePixelGrey8, eAccessReadWrite));
    ASSERT_FALSE(CRowIterator::Copy(&rgb, &destination));
    CRowIterator plain;
    // Sharing the storage gives an iterator without the grey access format, through which the
    // native RGB bytes can be inspected. Row 129 is the last one and lies in the second band.
    ASSERT_FALSE(plain.ShareStorage(rgb));
    const std::vector<uint8_t> g = Row(destination, 129), c = Row(plain, 129);
    for (int x = 0; x < 37; ++x) {
        EXPECT_EQ(c[size_t(3 * x)], g[size_t(x)]);
        EXPECT_EQ(c[size_t(3 * x + 2)], g[size_t(x)]);
    }
}

// Height, format, empty iterators and null pointers are each refused. Grey8 and Indexed8 have
// equal depth, so comparing the bits per pixel alone would not be enough.
TEST_F(RowIteratorCopy, MismatchesAreRefusedAndChangeNothing) {
    CRowIterator source, taller, other, empty;
    ASSERT_FALSE(source.Create(20, 10, ePixelGrey8));
    FillRandom(source, 5);
    ASSERT_FALSE(taller.Create(20, 11, ePixelGrey8));
    ASSERT_FALSE(other.Create(20, 10, ePixelIndexed8));
    EXPECT_EQ(CRowIterator::Copy(&taller, &source), eErrInvalidParameter);
    // A newly created image reads as zeros, so rows copied before the refusal would show here.
    EXPECT_EQ(Row(taller, 0), std::vector<uint8_t>(20, 0));
    EXPECT_EQ(CRowIterator::Copy(&other, &source), eErrInvalidParameter);
    EXPECT_EQ(CRowIterator::Copy(&empty, &source), eErrInvalidParameter);
    EXPECT_EQ(CRowIterator::Copy(&source, &empty), eErrInvalidParameter);
    EXPECT_EQ(CRowIterator::Copy(nullptr, &source), eErrInvalidParameter);
    EXPECT_EQ(CRowIterator::Copy(&source, nullptr), eErrInvalidParameter);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(RowIteratorCopy, PackedPixelsKeepTheBitsBeyondTheRow) {
    // 13 pixels of 1 bit: the kernel moves one byte, the last five pixels follow bit by bit.
    CRowIterator source, destination;
    ASSERT_FALSE(source.Create(13, 3, ePixelIndexed1));
    ASSERT_FALSE(destination.Create(13, 3, ePixelIndexed1));
    FillRandom(source, 6);
    BYTE* last = nullptr;
    ASSERT_FALSE(destination.GetRowAddress(&last, 2));
    last[1] = 0x07;  // three bits beyond the row's end
    ASSERT_FALSE(CRowIterator::Copy(&destination, &source));
    const std::vector<uint8_t> in = Row(source, 2), out = Row(destination, 2);
    EXPECT_EQ(out[0], in[0]);
    // The top five bits come from the source and the low three stay as set: a source byte 0x6D
    // would give 0x68 | 0x07 = 0x6F.
    EXPECT_EQ(out[1], (in[1] & 0xF8) | 0x07);

    // 4-bit views starting half-way into a byte are copied pixel by pixel.
    CRowIterator storage, view, target;
    // Nine pixels wide, so that an eight-pixel view can begin at pixel 1.
    ASSERT_FALSE(storage.Create(9, 2, ePixelIndexed4));
    FillRandom(storage, 7);
    ASSERT_FALSE(view.ShareStorage(storage));
    view.m_ptOrigin = POINT{1, 0};
    view.m_rcImage = RECT{0, 0, 8, 2};
    ASSERT_FALSE(target.Create(8, 2, ePixelIndexed4));
    // The one-bit copy above did call the kernel; without clearing, the check for an empty log
    // would fail.
    g_calls.clear();
    ASSERT_FALSE(CRowIterator::Copy(&target, &view));
    EXPECT_TRUE(g_calls.empty());
    for (int row = 0; row < 2; ++row) {
        const std::vector<uint8_t> whole = Row(storage, row), copied = Row(target, row);
        for (int x = 0; x < 8; ++x) {
            const int from = x + 1;
            // Pixels change sides within their bytes: view pixel 0 is storage pixel 1, the low
            // nibble of byte 0, and must land in the high nibble of the target's byte 0. No
            // byte-wise move can do that.
            const int expected = from % 2 ? whole[size_t(from / 2)] & 15 : whole[size_t(from / 2)] >> 4;
            const int got = x % 2 ? copied[size_t(x / 2)] & 15 : copied[size_t(x / 2)] >> 4;
            EXPECT_EQ(got, expected) << row << ", " << x;
        }
    }
}

TEST_F(RowIteratorCopy, CreateCopyOfEachKind) {
    // An indexed image at a position: pixels, palette and position travel.
    CRowIterator indexed;
    std::vector<RGBQUAD> palette(16);
    for (int i = 0; i < 16; ++i) palette[size_t(i)] = RGBQUAD{BYTE(i), BYTE(2 * i), BYTE(3 * i), 0};
    ASSERT_FALSE(indexed.Create(30, 140, ePixelIndexed4, nullptr, palette.data(), 11));
    FillRandom(indexed, 8);
    // Moves the image to (5, 7) but keeps its 30 x 140 size, which has to match the stored pixels.
    indexed.m_rcImage = RECT{5, 7, 35, 147};
    CRowIterator copy;
    ASSERT_FALSE(copy.CreateCopy(indexed));
    ASSERT_TRUE(CRowIterator::IsValid(&copy));
    EXPECT_EQ(copy.m_eNativeFormat, ePixelIndexed4);
    EXPECT_EQ(copy.m_rcImage.left, 5);
    EXPECT_EQ(copy.m_rcImage.top, 7);
    EXPECT_EQ(copy.GetWidth(), 30);
    EXPECT_EQ(copy.GetHeight(), 140);
    EXPECT_EQ(copy.GetPaletteEntryCount(), 11);
    EXPECT_EQ(std::memcmp(copy.GetPalette(), palette.data(), 11 * sizeof(RGBQUAD)), 0);
    // The copy must own separate bands; sharing those of the source would pass all the pixel
    // checks.
    EXPECT_NE(copy.m_aBands.Get(), indexed.m_aBands.Get());
    for (int row = 0; row < 140; ++row) ASSERT_EQ(Row(copy, row), Row(indexed, row));

    // A converting view is copied in its access format.
    CRowIterator rgb;
    ASSERT_FALSE(rgb.Create(9, 4, ePixelRGB24));
    FillRandom(rgb, 9);
    CRowIterator grey(rgb);
    ASSERT_FALSE(grey.SetAccessPixelFormat(ePixelGrey8, eAccessRead));
    CRowIterator greyCopy;
    ASSERT_FALSE(greyCopy.CreateCopy(grey));
    EXPECT_EQ(greyCopy.m_eNativeFormat, ePixelGrey8);
    // The grey copy uses the common grey ramp itself, as the equal pointers show, and not a
    // palette of its own.
    EXPECT_EQ(greyCopy.GetPalette(), GetGreyRampPalette());
    const std::vector<uint8_t> colours = Row(rgb, 3), greys = Row(greyCopy, 3);
    EXPECT_EQ(greys[0], (77 * colours[2] + 151 * colours[1] + 28 * colours[0]) >> 8);

    // Onto itself: nothing happens; from an empty source: the copy ends empty.
    const SRowBand* bands = copy.m_aBands.Get();
    ASSERT_FALSE(copy.CreateCopy(copy));
    EXPECT_EQ(copy.m_aBands.Get(), bands);
    CRowIterator empty;
    // An empty source counts as success, yet the pixels the copy held before must be gone.
    ASSERT_FALSE(copy.CreateCopy(empty));
    EXPECT_FALSE(CRowIterator::IsValid(&copy));
}

TEST_F(RowIteratorCopy, CreateCopyThatCannotAllocateIsEmpty) {
    CRowIterator source;
    ASSERT_FALSE(source.Create(10, 200, ePixelGrey8));
    CRowIterator copy;
    // Set only after the source exists, so the count covers the copy's allocations alone. 200 rows
    // need two bands, and the failure comes when the first is already allocated.
    qmm_test::FailAllocationAfter(2);  // the second band
    // The result is zero here just as after a successful copy, so a caller has to ask IsValid
    // whether the copy holds an image.
    EXPECT_FALSE(copy.CreateCopy(source));
    qmm_test::FailAllocationAfter(0);
    EXPECT_FALSE(CRowIterator::IsValid(&copy));
}

}  // namespace
