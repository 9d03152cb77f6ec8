/*
 * Drives CRowIterator, an image held in bands of up to 128 rows, through its public calls and then
 * compares its raw storage and public members with expected values. A test usually creates an
 * image, picks a view with SetAccessPixelFormat or SetChannelAccess, gets a row, writes into it
 * and releases it. Without a view a row is an address inside a band; with a converting view it is
 * a copy that reaches the storage when its last hand-out is released. Counters for blocks, locks,
 * allocations and statistics outlive a single iterator, so tests compare them before and after or
 * reset them first. Calls return an error code that converts to false on success, hence the many
 * ASSERT_FALSE checks.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <tuple>
#include <vector>

#include "pixel/Palette.h"
#include "pixel/RowIterator.h"
#include "pixel/tests/PixelReference.h"
#include "pixel/tests/PixelTestSupport.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

using pixel_test::RandomBytes;
using pixel_test::ReferenceRow;
using pixel_test::RowBytes;

// Fixture for the tests below. Its helpers go through GetRowAddress, so they see the stored bytes
// even while a converting view is set on the iterator.
class RowIterator : public pixel_test::CNoLeakTest {
protected:
    // The counters are static and keep growing from test to test, so a caller saves a value first
    // and checks the difference.
    static CQMemStats& Stats() { return CQMemManager::m_oStatistics; }

    // Bytes of a stored row, read directly.
    static std::vector<uint8_t> StoredRow(const CRowIterator& it, int row) {
        BYTE* address = nullptr;
        EXPECT_FALSE(it.GetRowAddress(&address, row));
        // Uses the native depth because GetBitsPerPixel follows the access format. The bit count
        // is rounded up to whole bytes and leaves out the stride padding: 100 pixels of 24 bits
        // give 300 bytes, 13 pixels of 1 bit give 2.
        const size_t bytes = (size_t(it.m_nNativeBitsPerPixel) * it.GetWidth() + 7) / 8;
        return std::vector<uint8_t>(address, address + bytes);
    }
    // Copies the whole vector, so it must not be longer than the stored row. A failing ASSERT here
    // returns from this helper alone; the calling test carries on.
    static void StoreRow(CRowIterator& it, int row, const std::vector<uint8_t>& bytes) {
        BYTE* address = nullptr;
        ASSERT_FALSE(it.GetRowAddress(&address, row));
        std::memcpy(address, bytes.data(), bytes.size());
    }
    // Fills 256 entries of 4 bytes, the fourth byte included, from a seed. The same seed gives the
    // same palette again.
    static std::vector<RGBQUAD> RandomPalette(uint32_t seed) {
        const std::vector<uint8_t> bytes = RandomBytes(1024, seed);
        std::vector<RGBQUAD> palette(256);
        std::memcpy(palette.data(), bytes.data(), 1024);
        return palette;
    }
};

TEST_F(RowIterator, StorageGeometry) {
    // Row lengths follow from rounding the width up to a multiple of 128 pixels: 100 pixels of 24
    // bits take 128 * 3 = 384 bytes, 513 pixels of 64 bits take 640 * 8 = 5120. A block has room
    // for 128 such rows even when its band holds fewer, and is no smaller than 65536 bytes: 384 *
    // 128 = 49152 becomes 65536, while 8192 * 128 = 1048576 stands for an image of just 10 rows.
    struct {
        int width, height, format;
        int rowBytes;
        size_t blockBytes;
        std::vector<int> bandRows;
    } cases[] = {
        {100, 300, 7, 384, 65536, {128, 128, 44}}, {1, 1, 1, 16, 65536, {1}},
        {1, 129, 1, 16, 65536, {128, 1}},          {129, 128, 8, 1024, 131072, {128}},
        {128, 256, 5, 128, 65536, {128, 128}},     {1000, 10, 13, 8192, 1048576, {10}},
        {513, 1, 14, 5120, 655360, {1}},           {7, 3, 2, 64, 65536, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " format " << c.format);
        const int64_t blocksBefore = qmm_test::LiveBlocks();
        const int64_t locksBefore = qmm_test::OpenLocks();
        const uint64_t logged = Stats().m_nNewDibBytes;
        CRowIterator it;
        ASSERT_FALSE(it.Create(c.width, c.height, static_cast<EPixelFormat>(c.format)));
        const int bands = static_cast<int>(c.bandRows.size());
        EXPECT_EQ(Stats().m_nNewDibBytes - logged, uint64_t(bands) * c.blockBytes);
        // Palettes and row tables do not count as blocks: an indexed image also shows exactly one
        // block for each band.
        EXPECT_EQ(qmm_test::LiveBlocks() - blocksBefore, bands);
        EXPECT_EQ(qmm_test::OpenLocks() - locksBefore, bands);  // every band locked once
        // Bands form a single column, so the band rectangle is one wide and as high as the number
        // of bands.
        EXPECT_EQ(it.m_rcBands.right, 1);
        EXPECT_EQ(it.m_rcBands.bottom, bands);
        EXPECT_EQ(it.GetWidth(), c.width);
        EXPECT_EQ(it.GetHeight(), c.height);
        for (int k = 0; k < bands; ++k) {
            const SRowBand& band = it.m_aBands[k];
            EXPECT_EQ(_QMM_GlobalSize(band.m_pBlock.Get()), c.blockBytes);
            EXPECT_EQ(band.m_nLockLength, int64_t(c.blockBytes));
            EXPECT_EQ(band.m_nLockCount, 1);
            // The stride is negative because going down the image means going to lower addresses
            // in the block.
            EXPECT_EQ(band.m_oPixels.nStride, -c.rowBytes);
            EXPECT_EQ(band.m_oPixels.nHeight, c.bandRows[size_t(k)]);
            EXPECT_EQ(band.m_oPixels.nWidth, c.width);
            // Rows lie bottom-up: the top row is the band's last row in its block.
            BYTE* block = static_cast<BYTE*>(_QMM_GlobalLock(band.m_pBlock.Get(), 0, 0, QMM_HERE));
            // This lock was taken just to learn the block's base address. It can be dropped at
            // once, since the band's own lock still holds the block in place and the address stays
            // good for the comparisons below.
            _QMM_GlobalUnlock(band.m_pBlock.Get(), 0, 0, QMM_HERE);
            // For the 44-row band of the first case the top row lies 43 * 384 = 16512 bytes into
            // the block, and the band's last row lies at offset 0.
            EXPECT_EQ(band.m_oPixels.pTopRow, block + size_t(c.bandRows[size_t(k)] - 1) * size_t(c.rowBytes));
            for (int i = 0; i < c.bandRows[size_t(k)]; ++i) {
                BYTE* row = nullptr;
                // Image row k * 128 + i is row i of band k, so row 130 is the third row of band 1.
                // The loop covers the step from one band to the next.
                ASSERT_FALSE(it.GetRowAddress(&row, k * 128 + i));
                ASSERT_EQ(row, band.m_oPixels.pTopRow - ptrdiff_t(i) * c.rowBytes);
            }
        }
    }
}

TEST_F(RowIterator, ImpossibleSizesAreRefusedBeforeAnyAllocation) {
    // Covers zero and negative sides, sizes whose byte count goes past 32 bits, and format numbers
    // that Create does not accept. For 1 << 25 pixels of one byte, 128 rows make 2^25 * 2^7 = 2^32
    // bytes.
    struct {
        int width, height, format;
    } cases[] = {
        {0, 5, 7},
        {5, 0, 7},
        {-1, 5, 7},
        {5, -1, 7},
        {INT_MIN, 1, 5},
        {INT_MAX, 1, 13},
        {INT_MAX, INT_MAX, 1},
        {(1 << 25) + 1, 1, 5},
        {1 << 25, 1, 5},  // a band block of exactly 4 GiB does not fit a 32-bit lock length
        {(1 << 23) + 1, 1, 8},
        {5, 5, 0},
        {5, 5, 15},
        {5, 5, 19},
        {5, 5, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " format " << c.format);
        CRowIterator it;
        // The iterator starts with a valid image, so the checks below also show that a refused
        // Create gives up the storage held before instead of keeping it.
        ASSERT_FALSE(it.Create(3, 3, ePixelGrey8));
        qmm_test::FailAllocationAfter(0);  // clears the count of attempts
        EXPECT_EQ(it.Create(c.width, c.height, static_cast<EPixelFormat>(c.format)), eErrInvalidParameter);
        EXPECT_EQ(qmm_test::AllocationCount(), 0);
        EXPECT_FALSE(it.HasStorage());
        EXPECT_FALSE(CRowIterator::IsValid(&it));
    }
}

TEST_F(RowIterator, FailedBandAllocationLeavesNoStorage) {
    // 300 rows need three bands, so the failure is placed in turn at the first, second and third
    // allocation. In the later rounds, bands that were already allocated have to be given back and
    // the width returned to 0.
    for (int n = 1; n <= 3; ++n) {
        CRowIterator it;
        qmm_test::FailAllocationAfter(n);
        EXPECT_EQ(it.Create(100, 300, ePixelRGB24), eErrOutOfMemory);
        EXPECT_FALSE(it.HasStorage());
        EXPECT_EQ(it.GetWidth(), 0);
        qmm_test::Reset();
    }
}

// The pixel Fill writes for (r, g, b, a) = (200, 100, 50, 128), index 1.
std::vector<uint8_t> ExpectedFillPixel(int format) {
    // Multiplying by 257 widens 8 bits to 16 by repeating the byte: 200 becomes 51400, or 0xC8C8,
    // and 255 becomes exactly 65535.
    const uint32_t r = 200 * 257, g = 100 * 257, b = 50 * 257, a = 128 * 257;
    // The weights 77, 151 and 28 add up to 256, so white stays white and the sum fits in 32 bits.
    // In 8 bits the colour gives (15400 + 15100 + 1400) >> 8 = 124; in 16 bits it gives 32024,
    // which is not 124 * 257 = 31868, because the fraction is cut off later.
    const uint32_t grey16 = (77 * r + 151 * g + 28 * b) >> 8;
    // Splits a 16-bit value into two bytes, low byte first: 32024 is 0x7D18 and becomes 0x18,
    // 0x7D.
    auto le = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
    std::vector<uint8_t> px;
    auto add = [&](const std::vector<uint8_t>& v) { px.insert(px.end(), v.begin(), v.end()); };
    switch (format) {
        case 3: return {1};
        case 4: return {1, 128};
        case 5: return {124};
        case 6: return {124, 128};
        // Colour bytes are stored blue first, then green, then red.
        case 7: return {50, 100, 200};
        case 8:
        case 9: return {50, 100, 200, 128};
        case 10: return le(grey16);
        case 11:
            add(le(grey16));
            add(le(a));
            return px;
        case 12:
            add(le(b));
            add(le(g));
            add(le(r));
            return px;
        case 13:
            add(le(b));
            add(le(g));
            add(le(r));
            add(le(a));
            return px;
        // Formats 1, 2 and 14 end up here. The calling test builds their rows itself, because the
        // first two pack several pixels into a byte and the last one is not written.
        default: return {};
    }
}

TEST_F(RowIterator, EveryFormatIsCreatedAndFilled) {
    RGBQUAD palette[256] = {};
    // An RGBQUAD lists blue, green, red, so entry 1 is exactly the fill colour and the indexed
    // formats must pick index 1. The other entries are black.
    palette[1] = RGBQUAD{50, 100, 200, 0};
    const CColorRef colour(200, 100, 50, 128);
    // 131 rows spill into a second band of 3 rows, so Fill has to cross a band border. The odd
    // width leaves a partly used last byte in the 1-bit and 4-bit formats.
    const int width = 37, height = 131;
    for (int f = 1; f <= 14; ++f) {
        SCOPED_TRACE(testing::Message() << "format " << f);
        CRowIterator it;
        ASSERT_FALSE(it.Create(width, height, static_cast<EPixelFormat>(f), &colour, palette, -1));
        EXPECT_EQ(it.GetBitsPerPixel(), GetFormatBitsPerPixel(static_cast<EPixelFormat>(f)));
        EXPECT_EQ(it.m_eNativeFormat, f);
        EXPECT_EQ(it.m_eAccessFormat, f);
        // Indexed formats report as many entries as their indices can address, the two 8-bit grey
        // formats report the 256 steps of the ramp, and the rest have no palette.
        const int expectedEntries = f == 1 ? 2 : f == 2 ? 16 : (f == 3 || f == 4) ? 256 : (f == 5 || f == 6) ? 256 : 0;
        EXPECT_EQ(it.GetPaletteEntryCount(), expectedEntries);
        std::vector<uint8_t> expected;
        if (f == 1) {
            expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xF8};  // 37 bits; the rest of the byte untouched (zero)
        } else if (f == 2) {
            // 37 pixels of 4 bits fill 18 bytes with index 1 in both halves. The last pixel takes
            // the high half of byte 19, and its low half stays zero.
            expected.assign(18, 0x11);
            expected.push_back(0x10);
        } else if (f == 14) {
            expected.assign(size_t(width) * 8, 0);  // premultiplied 16-bit: nothing is written
        } else {
            const std::vector<uint8_t> px = ExpectedFillPixel(f);
            for (int i = 0; i < width; ++i) expected.insert(expected.end(), px.begin(), px.end());
        }
        for (int row = 0; row < height; ++row) ASSERT_EQ(StoredRow(it, row), expected) << "row " << row;
    }
}

TEST_F(RowIterator, FillKeepsTheBitsBeyondTheRowEnd) {
    // The table gives format, width, index of the last byte and its value after the fill. 13
    // one-bit pixels use the top 5 bits of byte 1, leaving 0x07; 5 four-bit pixels use the top
    // half of byte 2, leaving 0x0F.
    for (const auto& [format, width, lastByte, filled] :
         std::vector<std::tuple<int, int, int, int>>{{1, 13, 1, 0x07}, {2, 5, 2, 0x0F}}) {
        SCOPED_TRACE(format);
        CRowIterator it;
        ASSERT_FALSE(it.Create(width, 4, static_cast<EPixelFormat>(format)));
        for (int row = 0; row < 4; ++row) {
            std::vector<uint8_t> bytes = StoredRow(it, row);
            // Storage is set to ones beforehand, so that a bit cleared by mistake beyond the row
            // end would show. On zeroed storage a black fill would prove nothing.
            std::fill(bytes.begin(), bytes.end(), 0xFF);
            StoreRow(it, row, bytes);
        }
        CColorRef black;
        // Index 0 is valid at both depths, so the same black serves the 1-bit and the 4-bit image.
        black.SetIndex(0, 2, GetDefaultPalette(2, ePixelIndexed1));
        it.Fill(black);
        for (int row = 0; row < 4; ++row) {
            const std::vector<uint8_t> bytes = StoredRow(it, row);
            for (int i = 0; i < lastByte; ++i) EXPECT_EQ(bytes[size_t(i)], 0);
            EXPECT_EQ(bytes[size_t(lastByte)], filled);
        }
    }
}

TEST_F(RowIterator, FillThroughAConvertedView) {
    CRowIterator it;
    ASSERT_FALSE(it.Create(9, 3, ePixelRGB24));
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelGrey8, eAccessReadWrite));
    // The grey view turns red into 77 * 255 >> 8 = 76, and the write-back puts that grey into all
    // three channels: 9 pixels make 27 bytes of 76.
    it.Fill(CColorRef(255, 0, 0, 255));
    EXPECT_EQ(StoredRow(it, 2), std::vector<uint8_t>(27, 76));
    // A read-only view writes nothing back.
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelRGBA32, eAccessRead));
    it.Fill(CColorRef(1, 2, 3, 4));
    EXPECT_EQ(StoredRow(it, 0), std::vector<uint8_t>(27, 76));
    // A colour the format cannot hold writes nothing.
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelNone, eAccessReadWrite));
    it.Fill(CColorRef());
    EXPECT_EQ(StoredRow(it, 1), std::vector<uint8_t>(27, 76));
}

TEST_F(RowIterator, PalettesOfNewImages) {
    CRowIterator it;
    ASSERT_FALSE(it.Create(4, 4, ePixelIndexed4, nullptr, nullptr, -1));
    EXPECT_EQ(it.GetPaletteEntryCount(), 16);
    // 16 entries of 4 bytes make the 64 bytes compared. With no palette given and a count of -1,
    // the image gets the full default palette for its format.
    EXPECT_EQ(std::memcmp(it.GetPalette(), GetDefaultPalette(16, ePixelIndexed4), 64), 0);

    // An explicit count of 2 yields a black and white pair. The entries behind it are still part
    // of the array and must be zero, not leftovers from the image created just before.
    ASSERT_FALSE(it.Create(4, 4, ePixelIndexed4, nullptr, nullptr, 2));
    EXPECT_EQ(it.GetPaletteEntryCount(), 2);
    EXPECT_EQ(it.GetPalette()[1].rgbGreen, 255);
    for (int i = 2; i < 16; ++i) EXPECT_EQ(std::memcmp(&it.GetPalette()[i], "\0\0\0\0", 4), 0);

    // A count above what 4 bits can address is cut to 16 and is not an error.
    ASSERT_FALSE(it.Create(4, 4, ePixelIndexed4, nullptr, nullptr, 99));
    EXPECT_EQ(it.GetPaletteEntryCount(), 16);

    const std::vector<RGBQUAD> given = RandomPalette(5);
    ASSERT_FALSE(it.Create(4, 4, ePixelIndexedAlpha8, nullptr, given.data(), 10));
    EXPECT_EQ(it.GetPaletteEntryCount(), 10);
    // 10 entries are 40 bytes. Entry 10 is the first one past the given count and must be zero,
    // although the source array has a colour there.
    EXPECT_EQ(std::memcmp(it.GetPalette(), given.data(), 40), 0);
    EXPECT_EQ(it.GetPalette()[10].rgbRed, 0);

    // Grey access reports the shared ramp, whatever the storage holds.
    ASSERT_FALSE(it.Create(4, 4, ePixelGrey8));
    EXPECT_EQ(it.GetPalette(), GetGreyRampPalette());
    EXPECT_EQ(it.GetPaletteEntryCount(), 256);
    ASSERT_FALSE(it.Create(4, 4, ePixelRGB24));
    EXPECT_EQ(it.GetPalette(), nullptr);
    EXPECT_EQ(it.GetPaletteEntryCount(), 0);
    // An RGB image reports no palette, yet its grey view does: the answer follows the access
    // format, not the stored one.
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelGrey8));
    EXPECT_EQ(it.GetPalette(), GetGreyRampPalette());
    EXPECT_EQ(it.GetPaletteEntryCount(), 256);
}

TEST_F(RowIterator, SetPaletteIsSeenByEveryView) {
    CRowIterator a;
    // 200 rows give two bands, which lets the test check further down that the new entry count
    // also reaches the second band's descriptor.
    ASSERT_FALSE(a.Create(6, 200, ePixelIndexed8));
    CRowIterator b;
    ASSERT_FALSE(b.ShareStorage(a));
    const std::vector<RGBQUAD> colours = RandomPalette(9);
    b.SetPalette(colours.data(), 5);
    // The colours were set through b but are read through a, because both views point to one
    // palette array. Entries past the fifth are cleared for both.
    EXPECT_EQ(std::memcmp(a.GetPalette(), colours.data(), 20), 0);
    EXPECT_EQ(a.GetPalette()[5].rgbBlue, 0);
    EXPECT_EQ(b.GetPaletteEntryCount(), 5);
    EXPECT_EQ(a.GetPaletteEntryCount(), 256);  // each view keeps its own count
    EXPECT_EQ(b.m_aBands[1].m_oPixels.nPaletteEntries, 5);
    // The count is cut to 256, so no more than the 256 colours in the vector are read.
    b.SetPalette(colours.data(), 300);
    EXPECT_EQ(b.GetPaletteEntryCount(), 256);
    b.SetPalette(a.GetPalette(), -1);  // overlapping source and array
    EXPECT_EQ(std::memcmp(a.GetPalette(), colours.data(), 1024), 0);

    // Only indexed views have a palette to set.
    CRowIterator rgb;
    ASSERT_FALSE(rgb.Create(2, 2, ePixelIndexedAlpha8));
    // While the alpha channel is out, the view is a grey one, so SetPalette must do nothing. Back
    // in the stored form the count is still 256 and not 3.
    ASSERT_FALSE(rgb.SetChannelAccess(eChannelAlpha));
    rgb.SetPalette(colours.data(), 3);
    ASSERT_FALSE(rgb.SetChannelAccess(eChannelNone));
    EXPECT_EQ(rgb.GetPaletteEntryCount(), 256);
}

TEST_F(RowIterator, SharedViewsKeepTheStorageLockedAndAlive) {
    qmm_test::SetMoveOnLock(true);  // a block that were unlocked and locked again would move
    const int64_t locksBefore = qmm_test::OpenLocks();
    CRowIterator b;
    {
        CRowIterator a;
        // 300 rows make three bands and so three locks. Sharing adds none: the views hold the
        // locked bands in common, and the count stays at 3 until the last view lets go.
        ASSERT_FALSE(a.Create(50, 300, ePixelRGBA32));
        const std::vector<uint8_t> bytes = RandomBytes(200, 4);
        StoreRow(a, 299, bytes);
        ASSERT_FALSE(b.ShareStorage(a));
        EXPECT_EQ(b.m_dwUser, 0u);
        EXPECT_EQ(qmm_test::OpenLocks() - locksBefore, 3);
        // Writes through one view are seen through the other at once.
        StoreRow(b, 0, bytes);
        EXPECT_EQ(StoredRow(a, 0), bytes);
        // The use count of the row table tells how many views hold the storage.
        EXPECT_EQ(a.m_aRowTable.UseCount(), 2);
        // Independent access states.
        ASSERT_FALSE(b.SetAccessPixelFormat(ePixelRGB24));
        EXPECT_EQ(a.m_eAccessFormat, ePixelRGBA32);
        // Dropping one view must neither unlock nor free the bands, since b still reads from them.
        a.FreeStorage();
        EXPECT_EQ(qmm_test::OpenLocks() - locksBefore, 3);
        EXPECT_EQ(StoredRow(b, 299), bytes);
    }
    EXPECT_EQ(StoredRow(b, 0), RandomBytes(200, 4));
    // b is the last holder, so this is where the three locks are finally returned.
    b.Destroy();
    EXPECT_EQ(qmm_test::OpenLocks(), locksBefore);
}

TEST_F(RowIterator, AssignmentCarriesTheAccessState) {
    CRowIterator a;
    ASSERT_FALSE(a.Create(8, 2, ePixelRGB24, nullptr));
    // Equal blue, green and red convert to the same grey, because the weights add up to 256. So
    // the copy read through b below must hold 90.
    StoreRow(a, 0, std::vector<uint8_t>(24, 90));
    ASSERT_FALSE(a.SetAccessPixelFormat(ePixelGrey8, eAccessRead));
    a.m_dwUser = 77;
    CRowIterator b = a;  // copy construction
    EXPECT_EQ(b.m_eAccessFormat, ePixelGrey8);
    EXPECT_EQ(b.m_eMode, eAccessRead);
    EXPECT_EQ(b.m_dwUser, 77u);
    BYTE* row = nullptr;
    ASSERT_FALSE(b.GetRowConst(&row, 0));
    EXPECT_EQ(row[7], 90);
    b.ReleaseRow(0);

    // A format view has to be left before a channel can be taken; SetChannelAccess refuses a
    // channel while the format view is active.
    ASSERT_FALSE(a.SetAccessPixelFormat(ePixelNone, eAccessReadWrite));
    ASSERT_FALSE(a.SetChannelAccess(eChannelByte1, eAccessRead));
    CRowIterator c;
    // c gets its own image first, so the assignment also has to replace existing storage. Its
    // width goes from 3 to 8.
    ASSERT_FALSE(c.Create(3, 3, ePixelGrey8));
    c = a;
    EXPECT_EQ(c.m_eChannel, eChannelByte1);
    EXPECT_EQ(c.m_nChannelOffset, 1);
    EXPECT_EQ(c.m_eMode, eAccessRead);
    EXPECT_EQ(c.GetWidth(), 8);
    // Self-assignment must not release the storage before taking it again, and the channel view
    // has to survive.
    c = c;
    EXPECT_EQ(c.m_eChannel, eChannelByte1);
    // Assigning an empty iterator drops the storage and also returns mode and channel to their
    // defaults.
    c = CRowIterator();
    EXPECT_FALSE(c.HasStorage());
    EXPECT_EQ(c.m_eMode, eAccessReadWrite);
    EXPECT_EQ(c.m_eChannel, eChannelNone);
}

TEST_F(RowIterator, MoveFromTakesTheStorageWithoutCopying) {
    CRowIterator a;
    // 130 rows put row 129 into the second band, so the check after the move covers more than the
    // first one.
    ASSERT_FALSE(a.Create(10, 130, ePixelGrey8));
    StoreRow(a, 129, std::vector<uint8_t>(10, 3));
    const int64_t blocks = qmm_test::LiveBlocks();
    const int64_t locks = qmm_test::OpenLocks();
    CRowIterator b;
    b.MoveFrom(a);
    EXPECT_FALSE(a.HasStorage());
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks);
    EXPECT_EQ(qmm_test::OpenLocks(), locks);
    EXPECT_EQ(StoredRow(b, 129), std::vector<uint8_t>(10, 3));
    // A count of 1 shows that the row table was handed over and is not shared with the emptied
    // source.
    EXPECT_EQ(b.m_aRowTable.UseCount(), 1);
}

TEST_F(RowIterator, SpansAreCheckedAgainstTheView) {
    CRowIterator empty;
    // The pointer starts out non-null on purpose, so the check shows that a refused call sets it
    // to null.
    BYTE* p = reinterpret_cast<BYTE*>(&empty);
    EXPECT_EQ(empty.GetRow(&p, 0), eErrAlreadyOpen);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(empty.GetRowAddress(&p, 0), eErrAlreadyOpen);

    CRowIterator it;
    // Twenty 1-bit pixels make x and count easy to follow. A count of -1 means up to the row end,
    // so x = 10 with -1 takes 10 pixels, while 0 and -2 are refused. With x = 1 and a count of
    // INT_MAX, a plain sum would overflow an int, so the bounds check must not rely on it.
    const int w = 20, h = 3;
    ASSERT_FALSE(it.Create(w, h, ePixelIndexed1));
    struct {
        int row, x, count;
        QuorErrorCode code;
    } cases[] = {
        {0, w - 1, 1, eErrNone},
        {0, w, 1, eErrInvalidParameter},
        {0, -1, 1, eErrInvalidParameter},
        {0, 0, 0, eErrInvalidParameter},
        {0, 0, -1, eErrNone},
        {0, 5, w - 5, eErrNone},
        {0, 5, w - 4, eErrInvalidParameter},
        {-1, 0, 1, eErrInvalidParameter},
        {h, 0, 1, eErrInvalidParameter},
        {2, 10, -1, eErrNone},
        {0, 0, -2, eErrInvalidParameter},
        {0, INT_MAX, 1, eErrInvalidParameter},
        {0, 1, INT_MAX, eErrInvalidParameter},
    };
    for (const auto& c : cases) {
        BYTE* span = reinterpret_cast<BYTE*>(&it);
        // A marker value that shows whether the call wrote a position at all.
        int position = -7;
        EXPECT_EQ(it.GetRowSpan(&span, c.row, c.x, c.count, &position), c.code)
            << c.row << "/" << c.x << "/" << c.count;
        if (c.code == eErrNone) {
            BYTE* row = nullptr;
            ASSERT_FALSE(it.GetRowAddress(&row, c.row));
            // For x = 19 this is byte 2. On the direct path the caller has to work out the bit
            // itself, here 19 % 8 = 3 counted from the top, because position is not filled in.
            EXPECT_EQ(span, row + c.x / 8);  // the byte that holds pixel x
            EXPECT_EQ(position, -7);         // not written on the direct path
            it.ReleaseRow(c.row);
        } else {
            EXPECT_EQ(span, nullptr);
        }
    }
}

// One allowed conversion from a stored to an access format, given as EPixelFormat numbers.
// writable tells whether the way back exists too; indexed rows shown as colours can be read but
// not written back.
struct SIteratorPair {
    int native, access;
    bool writable;
};

// The banded buffer's own table: the shared pairs plus indexed-alpha as indices.
const SIteratorPair kIteratorPairs[] = {
    {1, 3, true}, {1, 7, false}, {1, 8, false}, {2, 3, true}, {2, 7, false}, {2, 8, false},
    {3, 4, true}, {3, 7, false}, {3, 8, false}, {4, 3, true}, {4, 8, false}, {5, 6, true},
    {5, 7, true}, {5, 8, true},  {6, 8, true},  {7, 5, true}, {7, 6, true},  {7, 8, true},
    {8, 6, true}, {8, 7, true},  {8, 9, true},  {9, 8, true},
};

TEST_F(RowIterator, EveryConversionReadsAndWritesBackThroughCopies) {
    const int width = 45, height = 131;
    // The seed moves on with each use, so palettes, stored rows and written rows differ from one
    // another while every run repeats the same data.
    uint32_t seed = 1;
    for (const SIteratorPair& p : kIteratorPairs) {
        SCOPED_TRACE(testing::Message() << p.native << " -> " << p.access);
        const std::vector<RGBQUAD> palette = RandomPalette(seed++);
        CRowIterator it;
        ASSERT_FALSE(it.Create(width, height, static_cast<EPixelFormat>(p.native), nullptr, palette.data(), -1));
        for (int row = 0; row < height; ++row) StoreRow(it, row, RandomBytes(RowBytes(p.native, width), seed++));

        if (!p.writable) {
            // A refused request must leave the view as it was, so the same iterator can be opened
            // read-only right after.
            EXPECT_EQ(it.SetAccessPixelFormat(static_cast<EPixelFormat>(p.access), eAccessReadWrite),
                      eErrInvalidParameter);
            EXPECT_EQ(it.m_eAccessFormat, p.native);
        }
        ASSERT_FALSE(
            it.SetAccessPixelFormat(static_cast<EPixelFormat>(p.access), p.writable ? eAccessReadWrite : eAccessRead));
        EXPECT_EQ(it.GetBitsPerPixel(), pixel_test::ReferenceBits(p.access));
        // Takes the stored palette itself. GetPalette would depend on the access format and could
        // return the grey ramp or null here.
        const RGBQUAD* stored = it.m_aPalette.Get();
        const int entries = p.native == 1 ? 2 : p.native == 2 ? 16 : 256;
        // Steps of 13 visit rows 0, 13 and so on up to 130. The last of these is in the second
        // band, which begins at row 128.
        for (int row = 0; row < height; row += 13) {
            const std::vector<uint8_t> before = StoredRow(it, row);
            BYTE* copy = nullptr;
            ASSERT_FALSE(it.GetRowConst(&copy, row));
            std::vector<uint8_t> expected(RowBytes(p.access, width));
            ReferenceRow(p.native, p.access, before.data(), expected.data(), width, stored, entries);
            ASSERT_EQ(std::vector<uint8_t>(copy, copy + expected.size()), expected) << "row " << row;
            // Whatever the caller writes into the copy reaches the storage on release (or never).
            const std::vector<uint8_t> written = RandomBytes(expected.size(), seed++);
            std::memcpy(copy, written.data(), written.size());
            it.ReleaseRow(row);
            // The expected row starts as the old bytes. For a read-only view it stays that way;
            // for a writable one the reference conversion goes on top, so whatever that leaves
            // alone is expected unchanged. 45 one-bit pixels, for example, end 3 bits before the
            // end of byte 6.
            std::vector<uint8_t> after = before;
            if (p.writable) ReferenceRow(p.access, p.native, written.data(), after.data(), width, stored, entries);
            ASSERT_EQ(StoredRow(it, row), after) << "row " << row;
        }
        // Back to the stored form: rows are addresses again.
        ASSERT_FALSE(it.SetAccessPixelFormat(ePixelNone, eAccessReadWrite));
        // A null table of copies is the mark of direct access.
        EXPECT_EQ(it.m_pRowCopies, nullptr);
        EXPECT_EQ(it.m_eAccessFormat, p.native);
    }
}

TEST_F(RowIterator, WriteModeStoresWhatTheCallerWrote) {
    CRowIterator it;
    ASSERT_FALSE(it.Create(4, 2, ePixelGrey8));
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelRGBA32, eAccessWrite));
    // Write mode has no read converter, so the copy is not filled from the storage and the caller
    // has to write every pixel it asked for.
    EXPECT_EQ(it.m_pfnReadRow, nullptr);
    BYTE* row = nullptr;
    ASSERT_FALSE(it.GetRow(&row, 1));
    // Four pixels in blue, green, red, alpha order: red gives 77 * 255 >> 8 = 76, blue gives 28 *
    // 255 >> 8 = 27, white 255 and black 0. The alpha of 9 has no place in a grey row and is lost.
    const uint8_t pixels[16] = {0, 0, 255, 9, 255, 0, 0, 9, 255, 255, 255, 9, 0, 0, 0, 9};
    std::memcpy(row, pixels, 16);
    it.ReleaseRow(1);
    EXPECT_EQ(StoredRow(it, 1), (std::vector<uint8_t>{76, 27, 255, 0}));
}

TEST_F(RowIterator, SubByteCopiesStartAtPixelX) {
    for (ERowAccessMode mode : {eAccessReadWrite, eAccessWrite}) {
        SCOPED_TRACE(mode);
        CRowIterator it;
        ASSERT_FALSE(it.Create(20, 2, ePixelIndexed1));
        const std::vector<uint8_t> original = {0xA5, 0x3C, 0x90};
        StoreRow(it, 0, original);
        ASSERT_FALSE(it.SetAccessPixelFormat(ePixelIndexed8, mode));
        BYTE* span = nullptr;
        int position = -1;
        ASSERT_FALSE(it.GetRowSpan(&span, 0, 3, 7, &position));
        // The copy begins with pixel x itself, so no offset remains for the caller, unlike a
        // direct span into a packed byte.
        EXPECT_EQ(position, 0);
        // The contents are checked only in read-write mode, since write mode does not load the
        // stored pixels into the copy.
        if (mode == eAccessReadWrite) {
            // Pixels 3 to 9 of 1010 0101 0011 1100.
            EXPECT_EQ(std::vector<uint8_t>(span, span + 7), (std::vector<uint8_t>{0, 0, 1, 0, 1, 0, 0}));
        }
        const uint8_t ones[7] = {1, 1, 1, 1, 1, 1, 1};
        std::memcpy(span, ones, 7);
        it.ReleaseRow(0);
        // Only pixels 3 to 9 changed: 1011 1111 1111 1100.
        EXPECT_EQ(StoredRow(it, 0), (std::vector<uint8_t>{0xBF, 0xFC, 0x90}));
    }

    CRowIterator nibbles;
    ASSERT_FALSE(nibbles.Create(5, 1, ePixelIndexed4));
    StoreRow(nibbles, 0, {0x12, 0x34, 0x50});
    ASSERT_FALSE(nibbles.SetAccessPixelFormat(ePixelIndexed8, eAccessWrite));
    BYTE* span = nullptr;
    // Pixels 1 and 2 are the low half of byte 0 and the high half of byte 1. Writing back E and F
    // has to keep the neighbours 1 and 4, giving 0x1E and 0xF4.
    ASSERT_FALSE(nibbles.GetRowSpan(&span, 0, 1, 2));
    span[0] = 0xE;
    span[1] = 0xF;
    nibbles.ReleaseRow(0);
    EXPECT_EQ(StoredRow(nibbles, 0), (std::vector<uint8_t>{0x1E, 0xF4, 0x50}));

    // Read through the palette, a span inside a byte gives pixel x's colour.
    CRowIterator colour;
    ASSERT_FALSE(colour.Create(16, 1, ePixelIndexed1));
    StoreRow(colour, 0, {0x0F, 0x00});
    ASSERT_FALSE(colour.SetAccessPixelFormat(ePixelRGB24, eAccessRead));
    // Pixels 4 and 5 are the first set bits of 0x0F and read as white. Starting at the byte's
    // first pixel would return black.
    ASSERT_FALSE(colour.GetRowSpan(&span, 0, 4, 2));
    EXPECT_EQ(std::vector<uint8_t>(span, span + 6), (std::vector<uint8_t>{255, 255, 255, 255, 255, 255}));
    colour.ReleaseRow(0);
}

TEST_F(RowIterator, OneCopyPerRowWrittenBackOnTheLastRelease) {
    CRowIterator it;
    ASSERT_FALSE(it.Create(6, 2, ePixelRGB24));
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelGrey8));
    BYTE* first = nullptr;
    BYTE* second = nullptr;
    ASSERT_FALSE(it.GetRow(&first, 0));
    // A full-width span equals the one GetRow took, so it gets the same buffer and raises the
    // count to 2.
    ASSERT_FALSE(it.GetRowSpan(&second, 0, 0, 6));
    EXPECT_EQ(first, second);
    EXPECT_EQ(it.m_pRowCopies[0].nHandOuts, 2);
    // Another span of a row that is out is refused and changes nothing.
    BYTE* other = reinterpret_cast<BYTE*>(&it);
    EXPECT_EQ(it.GetRowSpan(&other, 0, 1, 2), eErrInvalidParameter);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(it.m_pRowCopies[0].nHandOuts, 2);

    first[0] = 9;
    // The counter is read before the releases. It must grow by 6, the row's pixels once, and not
    // by 12 for the two hand-outs.
    const uint64_t writtenBack = Stats().m_nRowCopyBackPixels;
    it.ReleaseRow(0);
    // The first release only lowers the count. The stored byte stays 0 until the second release
    // brings the count to zero.
    EXPECT_EQ(StoredRow(it, 0)[0], 0);
    it.ReleaseRow(0);
    EXPECT_EQ(StoredRow(it, 0), (std::vector<uint8_t>{9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Stats().m_nRowCopyBackPixels - writtenBack, 6u);
    it.ReleaseRow(0);  // a row that is not out: only logged
    it.ReleaseRow(5);  // outside the view: ignored
}

TEST_F(RowIterator, TheSpareKeepsTheLargestBuffer) {
    CRowIterator it;
    ASSERT_FALSE(it.Create(200, 4, ePixelRGB24));
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelGrey8));
    BYTE* small = nullptr;
    // This image has 4 rows, so entries 0 to 3 of m_pRowCopies belong to rows and entry 4 is the
    // spare, where a released buffer waits for the next request.
    ASSERT_FALSE(it.GetRowSpan(&small, 0, 0, 100));
    it.ReleaseRow(0);
    BYTE* again = nullptr;
    ASSERT_FALSE(it.GetRowSpan(&again, 1, 0, 100));
    EXPECT_EQ(again, small);  // one allocation for a row-by-row loop
    it.ReleaseRow(1);
    BYTE* large = nullptr;
    ASSERT_FALSE(it.GetRow(&large, 2));
    EXPECT_EQ(it.m_pRowCopies[4].pBuffer, small);  // too small for 200 pixels: stays the spare
    it.ReleaseRow(2);
    // The released 200-pixel buffer takes the place of the 100-pixel one in the spare. In the
    // spare entry nPixels tells how much the buffer can hold.
    EXPECT_EQ(it.m_pRowCopies[4].nPixels, 200);
    BYTE* reused = nullptr;
    ASSERT_FALSE(it.GetRowSpan(&reused, 3, 0, 100));
    EXPECT_EQ(reused, it.m_pRowCopies[3].pBuffer);
    // A buffer has one owner at a time: row 3 took it from the spare for its 100 pixels, so the
    // spare is empty until the release.
    EXPECT_EQ(it.m_pRowCopies[4].pBuffer, nullptr);
    it.ReleaseRow(3);
}

TEST_F(RowIterator, AccessChangesFollowTheirRules) {
    CRowIterator it;
    ASSERT_FALSE(it.Create(4, 2, ePixelIndexed8));
    EXPECT_EQ(it.SetAccessPixelFormat(ePixelRGB24, eAccessReadWrite), eErrInvalidParameter);
    EXPECT_EQ(it.SetAccessPixelFormat(ePixelRGB24, eAccessWrite), eErrInvalidParameter);
    // Both refused requests left the access format alone.
    EXPECT_EQ(it.m_eAccessFormat, ePixelIndexed8);
    // Indexed to grey is not an allowed pair, not even for reading.
    EXPECT_EQ(it.SetAccessPixelFormat(ePixelGrey8, eAccessRead), eErrInvalidParameter);
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelRGB24, eAccessRead));
    BYTE* row = nullptr;
    ASSERT_FALSE(it.GetRow(&row, 0));
    // The copy may be changed in a read-only view, but the release throws the change away, so the
    // stored row is still zero.
    row[0] = 200;
    it.ReleaseRow(0);
    EXPECT_EQ(StoredRow(it, 0), std::vector<uint8_t>(4, 0));

    // Whole-pixel requests on one-part formats need no converters.
    struct {
        EPixelFormat native;
        EChannelAccess channel;
    } whole[] = {{ePixelGrey8, eChannelGrey}, {ePixelRGB24, eChannelColor}, {ePixelIndexed8, eChannelIndex}};
    for (const auto& w : whole) {
        CRowIterator v;
        ASSERT_FALSE(v.Create(2, 2, w.native));
        ASSERT_FALSE(v.SetChannelAccess(w.channel));
        // The request succeeds and falls back to direct access, so neither a channel nor a table
        // of copies remains set.
        EXPECT_EQ(v.m_eChannel, eChannelNone);
        EXPECT_EQ(v.m_pRowCopies, nullptr);
    }

    CRowIterator rgba;
    ASSERT_FALSE(rgba.Create(3, 1, ePixelRGBA32));
    ASSERT_FALSE(rgba.SetChannelAccess(eChannelAlpha));
    EXPECT_EQ(rgba.m_eAccessFormat, ePixelGrey8);
    // A format request while a channel is out: the native format changes nothing, others fail.
    ASSERT_FALSE(rgba.SetAccessPixelFormat(ePixelNone));
    ASSERT_FALSE(rgba.SetAccessPixelFormat(ePixelRGBA32));
    EXPECT_EQ(rgba.m_eChannel, eChannelAlpha);
    EXPECT_EQ(rgba.SetAccessPixelFormat(ePixelGrey8), eErrInvalidParameter);
    // Changing from one channel to another works without going through eChannelNone, and the byte
    // offset follows the new channel.
    ASSERT_FALSE(rgba.SetChannelAccess(eChannelByte2));  // from channel to channel
    EXPECT_EQ(rgba.m_nChannelOffset, 2);
    ASSERT_FALSE(rgba.SetChannelAccess(eChannelNone));
    ASSERT_FALSE(rgba.SetAccessPixelFormat(ePixelRGB24));
    // And the reverse.
    EXPECT_EQ(rgba.SetChannelAccess(eChannelByte0), eErrInvalidParameter);
    // Asking for no channel is accepted during a format view too, and leaves that view in place.
    ASSERT_FALSE(rgba.SetChannelAccess(eChannelNone));
    EXPECT_EQ(rgba.m_eAccessFormat, ePixelRGB24);
    EXPECT_EQ(rgba.SetChannelAccess(eChannelGrey), eErrInvalidParameter);
    // Pairs not listed.
    CRowIterator other;
    ASSERT_FALSE(other.Create(2, 2, ePixelRGB24));
    // A pair without a converter fails in the default mode as well, and the same goes for a
    // channel the stored format does not have.
    EXPECT_EQ(other.SetAccessPixelFormat(ePixelRGBA32Premultiplied), eErrInvalidParameter);
    EXPECT_EQ(other.SetChannelAccess(eChannelAlpha), eErrInvalidParameter);
    ASSERT_FALSE(other.Create(2, 2, ePixelGrey16));
    EXPECT_EQ(other.SetAccessPixelFormat(ePixelGrey8), eErrInvalidParameter);
}

TEST_F(RowIterator, ColourAndAlphaViewsOfThirtyTwoBits) {
    CRowIterator it;
    ASSERT_FALSE(it.Create(1, 1, ePixelRGBA32));
    StoreRow(it, 0, {1, 2, 3, 7});
    BYTE* row = nullptr;

    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelRGB24));
    ASSERT_FALSE(it.GetRow(&row, 0));
    row[0] = 10, row[1] = 20, row[2] = 30;
    it.ReleaseRow(0);
    // Writing through the RGB24 format view makes the pixel opaque: the stored alpha of 7 becomes
    // 255. The colour channel view further down keeps it.
    EXPECT_EQ(StoredRow(it, 0), (std::vector<uint8_t>{10, 20, 30, 255}));

    StoreRow(it, 0, {1, 2, 3, 7});
    // The format view is closed first, because a channel request would otherwise be refused.
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelNone));
    ASSERT_FALSE(it.SetChannelAccess(eChannelColor));
    EXPECT_EQ(it.m_eAccessFormat, ePixelRGB24);
    ASSERT_FALSE(it.GetRow(&row, 0));
    row[0] = 10, row[1] = 20, row[2] = 30;
    it.ReleaseRow(0);
    // Same access format and same bytes written as before, yet the alpha of 7 survives. This is
    // the difference between eChannelColor and a plain RGB24 view.
    EXPECT_EQ(StoredRow(it, 0), (std::vector<uint8_t>{10, 20, 30, 7}));

    ASSERT_FALSE(it.SetChannelAccess(eChannelAlpha));
    // Alpha is shown as an 8-bit grey row, so the view reports the shared ramp as its palette.
    EXPECT_EQ(it.GetPalette(), GetGreyRampPalette());
    ASSERT_FALSE(it.GetRow(&row, 0));
    EXPECT_EQ(row[0], 7);
    row[0] = 99;
    it.ReleaseRow(0);
    EXPECT_EQ(StoredRow(it, 0), (std::vector<uint8_t>{10, 20, 30, 99}));
}

TEST_F(RowIterator, PendingCopiesAreWrittenBackWhenTheStateChanges) {
    CRowIterator keeper;
    {
        CRowIterator it;
        ASSERT_FALSE(it.Create(2, 3, ePixelRGB24));
        // keeper holds the same storage without a view of its own, so stored rows can still be
        // read after the other iterator is gone.
        ASSERT_FALSE(keeper.ShareStorage(it));
        ASSERT_FALSE(it.SetAccessPixelFormat(ePixelGrey8));
        BYTE* row = nullptr;
        ASSERT_FALSE(it.GetRow(&row, 0));
        row[0] = 5;
        ASSERT_FALSE(it.GetRow(&row, 1));
        row[1] = 6;
        ASSERT_FALSE(it.GetRow(&row, 1));  // out twice: still one write-back
        const uint64_t forced = Stats().m_nForcedReleases;
        ASSERT_FALSE(it.SetChannelAccess(eChannelNone));
        EXPECT_EQ(it.m_eAccessFormat, ePixelGrey8);  // a format access stays
        ASSERT_FALSE(it.SetAccessPixelFormat(ePixelRGBA32));
        // Two rows were out, so two forced releases are counted, although row 1 had been handed
        // out twice.
        EXPECT_EQ(Stats().m_nForcedReleases - forced, 2u);
        // The grey 5 written to pixel 0 of row 0 comes back as three equal colour bytes; row 1
        // shows the 6 in its second pixel.
        EXPECT_EQ(StoredRow(keeper, 0), (std::vector<uint8_t>{5, 5, 5, 0, 0, 0}));
        EXPECT_EQ(StoredRow(keeper, 1), (std::vector<uint8_t>{0, 0, 0, 6, 6, 6}));
        // Freeing the view with a row out writes it back too.
        ASSERT_FALSE(it.GetRow(&row, 2));
        // The view is RGBA32 by now, so byte 4 is the blue of pixel 1. In the 3-byte storage it
        // ends up at offset 3.
        row[4] = 8;
    }
    EXPECT_EQ(StoredRow(keeper, 2), (std::vector<uint8_t>{0, 0, 0, 8, 0, 0}));
}

TEST_F(RowIterator, BandsSeenAsTiles) {
    CRowIterator it;
    ASSERT_FALSE(it.Create(100, 300, ePixelRGB24));
    struct {
        POINT point;
        POINT tile;
        QuorErrorCode code;
    } points[] = {
        {{0, 127}, {0, 0}, eErrNone},
        {{0, 128}, {0, 1}, eErrNone},
        {{99, 299}, {0, 2}, eErrNone},
        {{100, 0}, {INT32_MIN, INT32_MIN}, eErrInvalidParameter},
        {{0, 300}, {INT32_MIN, INT32_MIN}, eErrInvalidParameter},
        {{-1, 5}, {INT32_MIN, INT32_MIN}, eErrInvalidParameter},
    };
    for (const auto& p : points) {
        // Start values that match no expected result. A refused point must overwrite both with
        // INT32_MIN.
        POINT tile{7, 7};
        EXPECT_EQ(it.PointToTile(p.point, &tile), p.code);
        EXPECT_EQ(tile.x, p.tile.x);
        EXPECT_EQ(tile.y, p.tile.y);
    }
    RECT tiles{};
    ASSERT_FALSE(it.RectToTileRect(RECT{0, 0, 100, 300}, &tiles));
    EXPECT_EQ(tiles.bottom, 3);
    EXPECT_EQ(tiles.right, 1);
    // Tile rectangles exclude their right and bottom edges like pixel rectangles. Rows 100 to 199
    // touch bands 0 and 1, so the bottom is 2.
    ASSERT_FALSE(it.RectToTileRect(RECT{10, 100, 50, 200}, &tiles));
    EXPECT_EQ(tiles.top, 0);
    EXPECT_EQ(tiles.bottom, 2);
    EXPECT_EQ(it.RectToTileRect(RECT{0, 0, 101, 300}, &tiles), eErrInvalidParameter);

    struct {
        POINT tile;
        RECT rect;
        QuorErrorCode code;
    } rects[] = {
        {{0, 0}, {0, 0, 100, 128}, eErrNone},          {{0, 2}, {0, 256, 100, 300}, eErrNone},
        {{1, 0}, {0, 0, 0, 0}, eErrInvalidParameter},  {{0, 3}, {0, 0, 0, 0}, eErrInvalidParameter},
        {{0, -1}, {0, 0, 0, 0}, eErrInvalidParameter}, {{0, INT32_MAX}, {0, 0, 0, 0}, eErrInvalidParameter},
    };
    for (const auto& r : rects) {
        // A refused tile must clear this rectangle to zero. Tile row INT32_MAX is in the table
        // because multiplying it by 128 would overflow 32 bits.
        RECT rect{9, 9, 9, 9};
        EXPECT_EQ(it.GetTileRect(r.tile, &rect), r.code);
        EXPECT_EQ(std::memcmp(&rect, &r.rect, sizeof rect), 0) << r.tile.y;
    }

    SPixelBuffer band{};
    // LockTile counts on top of the lock that the storage has held since Create, so the count goes
    // from 1 to 2 and UnlockTile brings it back to 1.
    ASSERT_FALSE(it.LockTile(POINT{0, 1}, &band));
    BYTE* row128 = nullptr;
    ASSERT_FALSE(it.GetRowAddress(&row128, 128));
    EXPECT_EQ(band.pTopRow, row128);
    EXPECT_EQ(band.nWidth, 100);
    EXPECT_EQ(band.nHeight, 128);
    EXPECT_EQ(band.nStride, -384);
    EXPECT_EQ(band.ePixelFormat, ePixelRGB24);
    EXPECT_EQ(it.m_aBands[1].m_nLockCount, 2);
    ASSERT_FALSE(it.UnlockTile(POINT{0, 1}));
    EXPECT_EQ(it.m_aBands[1].m_nLockCount, 1);
    // The storage's own lock is not for a caller to drop.
    EXPECT_EQ(it.UnlockTile(POINT{0, 1}), eErrInvalidParameter);
    EXPECT_EQ(it.m_aBands[1].m_nLockCount, 1);
    EXPECT_EQ(it.LockTile(POINT{0, 3}, &band), eErrInvalidParameter);
    // A failed lock clears the descriptor, so the band address from the earlier successful call is
    // not left in it.
    EXPECT_EQ(band.pTopRow, nullptr);
    EXPECT_EQ(it.LockTile(POINT{1, 0}, &band), eErrInvalidParameter);
    EXPECT_EQ(it.UnlockTile(POINT{0, 3}), eErrInvalidParameter);
    CRowIterator empty;
    EXPECT_EQ(empty.LockTile(POINT{0, 0}, &band), eErrAlreadyOpen);

    CRowIterator indexed;
    // With three palette entries the descriptor must pass on the view's own count, not the 16 that
    // the format allows.
    ASSERT_FALSE(indexed.Create(9, 9, ePixelIndexed4, nullptr, nullptr, 3));
    ASSERT_FALSE(indexed.LockTile(POINT{0, 0}, &band));
    EXPECT_EQ(band.pPalette, indexed.GetPalette());
    EXPECT_EQ(band.nPaletteEntries, 3);
    ASSERT_FALSE(indexed.UnlockTile(POINT{0, 0}));
}

TEST_F(RowIterator, TilesOfAViewWithAnOrigin) {
    CRowIterator storage;
    ASSERT_FALSE(storage.Create(100, 300, ePixelGrey8));
    // A view that starts 64 rows and 8 pixels into the storage.
    CRowIterator view;
    ASSERT_FALSE(view.ShareStorage(storage));
    // The window is set directly through the members and must stay inside the storage: 8 + 90 is
    // at most 100, 64 + 200 at most 300. View row 0 is stored row 64, so view row 63 is stored row
    // 127 in band 0, and view row 64 is stored row 128 in band 1.
    view.m_ptOrigin = POINT{8, 64};
    view.m_rcImage = RECT{0, 0, 90, 200};
    POINT tile{};
    ASSERT_FALSE(view.PointToTile(POINT{0, 63}, &tile));
    EXPECT_EQ(tile.y, 0);
    ASSERT_FALSE(view.PointToTile(POINT{0, 64}, &tile));
    EXPECT_EQ(tile.y, 1);
    RECT rect{};
    ASSERT_FALSE(view.GetTileRect(POINT{0, 0}, &rect));
    EXPECT_EQ(rect.top, 0);
    // The first tile keeps 128 - 64 = 64 rows. Tile 2 starts at stored row 256, which is view row
    // 192, and is cut off at the view's height of 200.
    EXPECT_EQ(rect.bottom, 64);
    EXPECT_EQ(rect.right, 90);
    ASSERT_FALSE(view.GetTileRect(POINT{0, 2}, &rect));
    EXPECT_EQ(rect.top, 192);
    EXPECT_EQ(rect.bottom, 200);
    SPixelBuffer band{};
    ASSERT_FALSE(view.LockTile(POINT{0, 0}, &band));
    BYTE* first = nullptr;
    ASSERT_FALSE(view.GetRowAddress(&first, 0));
    BYTE* stored = nullptr;
    ASSERT_FALSE(storage.GetRowAddress(&stored, 64));
    // One byte per grey pixel, so the horizontal origin of 8 moves the address by 8 bytes.
    // LockTile below has to apply both origins in the same way.
    EXPECT_EQ(first, stored + 8);
    EXPECT_EQ(band.pTopRow, first);
    EXPECT_EQ(band.nHeight, 64);
    EXPECT_EQ(band.nWidth, 90);
    ASSERT_FALSE(view.UnlockTile(POINT{0, 0}));
}

TEST_F(RowIterator, CreateMaskRefillsAMaskOfTheSameSize) {
    CRowIterator mask;
    ASSERT_FALSE(mask.CreateMask(20, 10));
    EXPECT_EQ(mask.m_eNativeFormat, ePixelGrey8);
    EXPECT_EQ(StoredRow(mask, 9), std::vector<uint8_t>(20, 0));
    // The block pointer is kept to tell a refill from a new allocation: equal size and format must
    // reuse the same block.
    IBinAccessor* block = mask.m_aBands[0].m_pBlock.Get();
    const CColorRef white(255, 255, 255, 255);
    ASSERT_FALSE(mask.CreateMask(20, 10, &white));
    EXPECT_EQ(mask.m_aBands[0].m_pBlock.Get(), block);
    EXPECT_EQ(StoredRow(mask, 5), std::vector<uint8_t>(20, 255));
    ASSERT_FALSE(mask.CreateMask(20, 10));  // no colour: opaque black
    EXPECT_EQ(StoredRow(mask, 0), std::vector<uint8_t>(20, 0));
    // One more column is enough to make the old storage unfit, and the mask is created anew.
    ASSERT_FALSE(mask.CreateMask(21, 10, &white));
    EXPECT_EQ(mask.GetWidth(), 21);
    CRowIterator rgb;
    ASSERT_FALSE(rgb.Create(20, 10, ePixelRGB24));
    // The size matches, but the stored format does not, so the image is replaced by a grey one.
    ASSERT_FALSE(rgb.CreateMask(20, 10));
    EXPECT_EQ(rgb.m_eNativeFormat, ePixelGrey8);
}

TEST_F(RowIterator, LockedRowsPairHandOutAndRelease) {
    CRowIterator it;
    ASSERT_FALSE(it.Create(3, 2, ePixelRGB24));
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelGrey8));
    // Locks that got no row must not release one either, so the release counter has to stand still
    // across the next block.
    const uint64_t releases = Stats().m_nReleaseRow;
    {
        CLockedRow outside(&it, 2);
        EXPECT_EQ(outside.m_pRow, nullptr);
        CLockedRow none(nullptr, 0);
        EXPECT_EQ(none.m_pRow, nullptr);
    }
    EXPECT_EQ(Stats().m_nReleaseRow, releases);
    {
        CLockedRow row(&it, 1);
        ASSERT_NE(row.m_pRow, nullptr);
        row.m_pRow[2] = 42;
        CLockedRow other(&it, 0);
        // Lock lets go of row 0 before it takes row 1. That leaves row 0 without a buffer and row
        // 1 with two hand-outs on the same copy.
        ASSERT_FALSE(other.Lock(&it, 1));
        EXPECT_EQ(other.m_pRow, row.m_pRow);
        EXPECT_EQ(it.m_pRowCopies[1].nHandOuts, 2);
        EXPECT_EQ(it.m_pRowCopies[0].pBuffer, nullptr);
        // Assigning a lock on the same row adds one hand-out and gives one up, so the count stays
        // at 2. A wrong balance would write the copy back too early or leave it out.
        other = row;
        EXPECT_EQ(it.m_pRowCopies[1].nHandOuts, 2);
    }
    // Both locks end with the block above and the last one writes the copy back. Grey pixel 2
    // covers bytes 6 to 8 of the stored row.
    EXPECT_EQ(StoredRow(it, 1), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 42, 42, 42}));
    {
        const CRowIterator& constant = it;
        CLockedConstRow row(&constant, 0);
        ASSERT_NE(row.m_pRow, nullptr);
        CLockedConstRow again(&constant, 1);
        // The const lock follows the same rule: it leaves row 1 and joins the copy of row 0 that
        // is already out.
        ASSERT_FALSE(again.Lock(&constant, 0));
        EXPECT_EQ(again.m_pRow, row.m_pRow);
        EXPECT_EQ(it.m_pRowCopies[0].nHandOuts, 2);
    }
    EXPECT_EQ(it.m_pRowCopies[0].pBuffer, nullptr);
}

TEST_F(RowIterator, GreyImages) {
    EXPECT_FALSE(IsGreyImage(nullptr));
    CRowIterator it;
    EXPECT_FALSE(IsGreyImage(&it));
    ASSERT_FALSE(it.Create(2, 2, ePixelRGB24));
    EXPECT_FALSE(IsGreyImage(&it));
    // The answer follows the access format: an RGB image counts as grey while it is viewed as
    // grey. A format with grey and alpha counts as well.
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelGrey8));
    EXPECT_TRUE(IsGreyImage(&it));
    ASSERT_FALSE(it.Create(2, 2, ePixelGreyAlpha16));
    EXPECT_TRUE(IsGreyImage(&it));
}

}  // namespace
