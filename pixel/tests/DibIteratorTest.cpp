/*
 * Exercises CDibIterator views over packed DIBs, along with the memory wrapper and the copy and
 * export paths that work on such views. A typical test builds a block of seeded random bytes,
 * opens a view on it, takes rows with GetRow or GetRowSpan, gives them back with ReleaseRow and
 * compares the stored bytes. In a converted view a row is a copy that reaches the block when it is
 * given back, so stored bytes are checked after the release. Views on one block share its memory
 * and hold one lock each, which is why lock counts are checked beside pixels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/DibIterator.h"
#include "pixel/MemoryWrapper.h"
#include "pixel/PackedDib.h"
#include "pixel/Palette.h"
#include "pixel/tests/DibTestSupport.h"
#include "pixel/tests/PixelReference.h"
#include "pixel/tests/PixelTestSupport.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

using namespace pixel_test;

class DibIterator : public CNoLeakTest {
protected:
    // The counters are shared by the whole process, so a test reads them before and after a call
    // and compares the difference.
    static CQMemStats& Stats() { return CQMemManager::m_oStatistics; }

    // A packed DIB with a full table (up to 16 bits) and random pixels.
    static QmmHandle RandomDib(int width, int height, int bits, uint32_t seed, bool topDown = false) {
        SDibSpec s;
        s.width = width;
        s.height = topDown ? -height : height;
        s.bits = uint16_t(bits);
        // 1, 4 and 8 bits get 2, 16 and 256 entries. 16 bits get an optional table of 256, which
        // moves the pixels further from the header, and deeper formats get none.
        const int entries = bits <= 8 ? 1 << bits : bits == 16 ? 256 : 0;
        s.clrUsed = uint32_t(entries);
        std::vector<RGBQUAD> table(static_cast<size_t>(entries));
        // The extra 4 bytes keep the request above zero when there is no table. The shifted seed
        // keeps the colours from repeating the pixel bytes.
        const std::vector<uint8_t> colours = RandomBytes(4 * table.size() + 4, seed + 1000);
        if (!table.empty()) std::memcpy(table.data(), colours.data(), 4 * table.size());
        return BlockFromBytes(DibBytes(s, table, RandomBytes(Stride(width, bits) * size_t(height), seed)));
    }

    // Bytes of a stored row of a view, read directly.
    static std::vector<uint8_t> Stored(const CDibIterator& it, int row) {
        // The stride is negative for a bottom-up image, so the address must be computed with sign
        // and from the top row, not from the start of the pixels.
        const BYTE* p = it.m_oPixels.pTopRow + int64_t(row) * it.m_oPixels.nStride;
        // Starts at the byte that holds the view's first pixel and takes no account of the bit
        // phase, so in a view that starts inside a byte the leading bits belong to the pixels left
        // of it.
        return std::vector<uint8_t>(p, p + (size_t(it.m_nNativeBitsPerPixel) * it.GetWidth() + 7) / 8);
    }
};

TEST_F(DibIterator, RowOrderFollowsTheSignOfTheHeight) {
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        SDibSpec s;
        s.width = 2;
        s.height = topDown ? -3 : 3;
        // Two 24-bit pixels take 6 bytes, padded to 8, and the padding is random as well. Only 6
        // bytes are therefore compared for a row.
        const std::vector<uint8_t> pixels = RandomBytes(8 * 3, 5);
        QmmHandle block = BlockFromBytes(DibBytes(s, {}, pixels));
        CDibIterator it;
        ASSERT_FALSE(it.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone));
        EXPECT_EQ(it.GetNativePixelFormat(), ePixelRGB24);
        EXPECT_EQ(it.m_oPixels.nStride, topDown ? 8 : -8);
        EXPECT_EQ(_QMM_GlobalSize(block), 40u + 24u);
        EXPECT_EQ(block->GetLockCount(), 1u);
        for (int row = 0; row < 3; ++row) {
            BYTE* p = nullptr;
            ASSERT_FALSE(it.GetRow(&p, row));
            // With a positive height the stored rows run from bottom to top: view row 0 of 3 is
            // stored row 2, which starts at byte 16 of the pixels.
            const size_t stored = size_t(topDown ? row : 2 - row);
            EXPECT_EQ(std::vector<uint8_t>(p, p + 6),
                      std::vector<uint8_t>(pixels.begin() + 8 * stored, pixels.begin() + 8 * stored + 6));
            it.ReleaseRow(row);
        }
        it.FreeStorage();
        EXPECT_EQ(block->GetLockCount(), 0u);
    }
}

TEST_F(DibIterator, ViewRectanglesMustLieInsideTheStoredImage) {
    QmmHandle block = RandomDib(20, 10, 8, 1);
    // The stored image is 20 x 10 with its top left corner placed at (100, 200), so it covers
    // columns 100 to 119 and rows 200 to 209. Right and bottom are exclusive: {119, 209, 120, 210}
    // is the last pixel, while a right edge of 121 is one column too far.
    struct SCase {
        RECT rc;
        bool accepted;
    } cases[] = {
        {{100, 200, 120, 210}, true},  {{119, 209, 120, 210}, true},  {{99, 200, 110, 205}, false},
        {{100, 199, 110, 205}, false}, {{110, 200, 121, 205}, false}, {{100, 200, 110, 211}, false},
        {{105, 205, 105, 206}, false},  // empty
    };
    for (const SCase& c : cases) {
        CDibIterator it;
        CErrorAutoThrow result = it.CreateFromDibHandle(block, c.rc, 100, 200, ePixelNone);
        EXPECT_EQ(result == eErrNone, c.accepted) << c.rc.left << "," << c.rc.top << "," << c.rc.right;
        if (!c.accepted) {
            EXPECT_EQ(result, eErrInvalidParameter);
        }
        // A refused view must not leave a lock behind. The iterator of the previous case has gone
        // by now, so the count starts from 0 each time.
        EXPECT_EQ(block->GetLockCount(), c.accepted ? 1u : 0u);
    }
    CDibIterator it;
    ASSERT_FALSE(it.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone));
    // An iterator that is already open refuses a second image. The two ways of opening report this
    // with different codes, as the next check shows.
    EXPECT_EQ(it.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone), eErrAlreadyOpen);
    void* dib = _QMM_GlobalLock(block, 0, 0, QMM_HERE);
    EXPECT_EQ(it.CreateFromPackedDib(static_cast<BITMAPINFOHEADER*>(dib), CDibIterator::kWholeImage, 0, 0, ePixelNone),
              eErrInvalidParameter);
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    // A format of another width would read rows the DIB does not have.
    CDibIterator wide;
    EXPECT_EQ(wide.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelRGB24), eErrInvalidParameter);
    // The one lock left is that of the open view; the refused one holds none.
    EXPECT_EQ(block->GetLockCount(), 1u);
}

TEST_F(DibIterator, SubByteViewsStartInsideTheirFirstByte) {
    QmmHandle block = RandomDib(40, 2, 1, 2);
    CDibIterator it;
    // Column 10 is bit 2 of byte 1, since 10 = 8 + 2. The row pointer therefore names byte 1, and
    // the bit offset carries the rest.
    ASSERT_FALSE(it.CreateFromDibHandle(block, RECT{10, 0, 30, 2}, 0, 0, ePixelNone));
    EXPECT_EQ(it.m_nBitPhase, 2);
    BYTE* row = nullptr;
    int offset = -1;
    ASSERT_FALSE(it.GetRowSpan(&row, 0, 0, -1, &offset));
    EXPECT_EQ(offset, 2);
    const BYTE* stored = static_cast<const BYTE*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    // 40 bytes of header, 8 of table with two entries, 8 for the first stored row (40 bits padded
    // to a multiple of four bytes), and 1 for the byte that holds column 10.
    EXPECT_EQ(row, stored + 40 + 8 + 1 * 8 + 1);  // the top row is the second stored row
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    it.ReleaseRow(0);
    // Pixel 7 of the view lies 2 + 7 = 9 bits behind the first byte of the row, so the span starts
    // one byte further on, at bit 1.
    ASSERT_FALSE(it.GetRowSpan(&row, 1, 7, 3, &offset));
    EXPECT_EQ(offset, 1);
    it.ReleaseRow(1);
    EXPECT_EQ(it.GetBitOffset(7), 1);

    BITMAPINFOHEADER header;
    CDibIterator phase3;
    // The header describes rows that start on a whole byte, so the 3 leading bits count as pixels:
    // a view 10 wide reports 13. Thirteen bits are padded to 4 bytes, and two rows make 8.
    ASSERT_FALSE(phase3.CreateFromDibHandle(block, RECT{3, 0, 13, 2}, 0, 0, ePixelNone));
    phase3.GetBitmapInfoHeader(&header);
    EXPECT_EQ(header.biWidth, 13);
    EXPECT_EQ(header.biHeight, 2);
    EXPECT_EQ(header.biBitCount, 1);
    EXPECT_EQ(header.biClrUsed, 2u);
    EXPECT_EQ(header.biSizeImage, 8u);
}

TEST_F(DibIterator, RowsAndSpansOutsideTheViewAreRefused) {
    QmmHandle block = RandomDib(8, 4, 24, 3);
    CDibIterator empty;
    // Starts as a non-null value so that the check below can tell that a refused call clears the
    // pointer.
    BYTE* p = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(empty.GetRow(&p, 0), eErrAlreadyOpen);
    EXPECT_EQ(p, nullptr);
    // Direct and converted views reach a row by different paths, and both must keep the same
    // limits.
    for (bool converted : {false, true}) {
        CDibIterator it;
        ASSERT_FALSE(it.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone));
        if (converted) {
            ASSERT_FALSE(it.SetAccessPixelFormat(ePixelRGBA32));
        }
        // The view is 8 x 4, and a count of -1 takes the rest of the row. {0, 7, 2} runs one pixel
        // over the edge, {0, 8, -1} starts where nothing is left, and a count of 0 is refused
        // rather than treated as an empty span.
        const struct {
            int row, x, count;
        } bad[] = {{-1, 0, -1}, {4, 0, -1}, {0, -1, 2}, {0, 0, 0}, {0, 0, 9}, {0, 7, 2}, {0, 8, -1}};
        for (const auto& b : bad) {
            EXPECT_EQ(it.GetRowSpan(&p, b.row, b.x, b.count), eErrInvalidParameter) << b.row << " " << b.x;
            EXPECT_EQ(p, nullptr);
        }
        EXPECT_EQ(it.GetRow(&p, 4), eErrInvalidParameter);
        EXPECT_EQ(it.GetRow(static_cast<BYTE**>(nullptr), 0), eErrInvalidParameter);
        // Releasing rows that were never handed out changes nothing.
        it.ReleaseRow(-1);
        it.ReleaseRow(2);
        it.ReleaseRow(100);
        // The last pixel of the last row is still allowed, and it can be taken after the unmatched
        // releases above.
        EXPECT_FALSE(it.GetRowSpan(&p, 3, 7, 1));
        it.ReleaseRow(3);
    }
}

// A stored format and the format it is accessed in, both as EPixelFormat numbers. A pair that is
// not writable can be read through a copy but has no way back.
struct SDibPair {
    int native, access;
    bool writable;
};
const SDibPair kDibPairs[] = {
    {1, 3, true},  {1, 7, false}, {1, 8, false}, {2, 3, true}, {2, 7, false}, {2, 8, false}, {3, 4, true},
    {3, 7, false}, {3, 8, false}, {4, 8, false}, {5, 6, true}, {5, 7, true},  {5, 8, true},  {6, 8, true},
    {7, 5, true},  {7, 6, true},  {7, 8, true},  {8, 6, true}, {8, 7, true},  {8, 9, true},  {9, 8, true},
};

TEST_F(DibIterator, EveryConversionReadsAndWritesBackThroughCopies) {
    const int width = 13, height = 5;
    uint32_t seed = 10;
    for (const SDibPair& p : kDibPairs) {
        SCOPED_TRACE(testing::Message() << p.native << " -> " << p.access);
        CDibIterator it;
        ASSERT_FALSE(it.Create(width, height, static_cast<EPixelFormat>(p.native)));
        for (int row = 0; row < height; ++row) {
            // Every row gets its own seed, so a conversion that reads the wrong row does not pass
            // by chance.
            const std::vector<uint8_t> bytes = RandomBytes(RowBytes(p.native, width), seed++);
            std::memcpy(it.m_oPixels.pTopRow + int64_t(row) * it.m_oPixels.nStride, bytes.data(), bytes.size());
        }
        if (!p.writable) {
            // The refusal must leave the iterator usable: the same object is then opened for
            // reading in the same format.
            EXPECT_EQ(it.SetAccessPixelFormat(static_cast<EPixelFormat>(p.access), eAccessReadWrite),
                      eErrInvalidParameter);
        }
        ASSERT_FALSE(
            it.SetAccessPixelFormat(static_cast<EPixelFormat>(p.access), p.writable ? eAccessReadWrite : eAccessRead));
        EXPECT_FALSE(it.m_bDirect);
        // The reference conversion needs the same table and entry count as the iterator, so both
        // are taken from it after the access has been set.
        const RGBQUAD* palette = it.m_pPalette;
        const int entries = it.GetColorTableCapacity();
        for (int row = 0; row < height; ++row) {
            // Taken before the row is handed out, as the source for the reference and as the state
            // that a read-only view has to keep.
            const std::vector<uint8_t> before = Stored(it, row);
            BYTE* copy = nullptr;
            ASSERT_FALSE(it.GetRow(&copy, row));
            std::vector<uint8_t> expected(RowBytes(p.access, width));
            ReferenceRow(p.native, p.access, before.data(), expected.data(), width, palette, entries);
            ASSERT_EQ(std::vector<uint8_t>(copy, copy + expected.size()), expected);
            // Random bytes go into the copy even when the view is read-only; the release must then
            // throw them away.
            const std::vector<uint8_t> written = RandomBytes(expected.size(), seed++);
            std::memcpy(copy, written.data(), written.size());
            it.ReleaseRow(row);
            std::vector<uint8_t> after = before;
            // The expected bytes start as the old row, so whatever the reference conversion leaves
            // alone must also be kept by the write-back. For a read-only pair the row stays
            // exactly as it was.
            if (p.writable) ReferenceRow(p.access, p.native, written.data(), after.data(), width, palette, entries);
            ASSERT_EQ(Stored(it, row), after);
        }
        // Going back to the stored format ends the use of copies, and the memory for them is given
        // up.
        ASSERT_FALSE(it.SetAccessPixelFormat(ePixelNone));
        EXPECT_TRUE(it.m_bDirect);
        EXPECT_EQ(it.m_pRowCopies, nullptr);
    }
}

TEST_F(DibIterator, OneCopyPerRowIsWrittenBackOnItsLastRelease) {
    CDibIterator it;
    ASSERT_FALSE(it.CreateRGB24(6, 3));
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelRGBA32));
    BYTE* a = nullptr;
    BYTE* b = nullptr;
    ASSERT_FALSE(it.GetRowSpan(&a, 1, 2, 3));
    ASSERT_FALSE(it.GetRowSpan(&b, 1, 2, 3));
    EXPECT_EQ(a, b);
    // The row already has a copy out for pixels 2 to 4. Another span of the same row would need a
    // second copy, so it is refused.
    EXPECT_EQ(it.GetRowSpan(&b, 1, 0, 3), eErrInvalidParameter);
    // Three pixels of four bytes each.
    std::memset(a, 0x77, 12);
    it.ReleaseRow(1);
    // Byte 6 is the first byte of pixel 2 at three bytes a pixel. It must still be 0, because one
    // of the two requests has not been released.
    EXPECT_EQ(Stored(it, 1)[6], 0);  // still out once
    it.ReleaseRow(1);
    // Pixels 2 to 4 fill bytes 6 to 14. The bytes on either side keep the zeros of the new image.
    EXPECT_EQ(Stored(it, 1),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0, 0, 0}));

    // Copies still out when the view goes are written back exactly once.
    QmmHandle block;
    {
        CDibIterator view(it);
        ASSERT_FALSE(view.SetAccessPixelFormat(ePixelGrey8));
        BYTE* row = nullptr;
        ASSERT_FALSE(view.GetRow(&row, 0));
        ASSERT_FALSE(view.GetRow(&row, 0));
        std::memset(row, 200, 6);
        const uint64_t backBefore = Stats().m_nRowCopyBackPixels;
        view.Detach(&block, nullptr);
        // The row was taken twice and never released, yet its 6 pixels are counted once.
        EXPECT_EQ(Stats().m_nRowCopyBackPixels - backBefore, 6u);
    }
    // A grey value of 200 is stored as 200 in all three colour bytes, so the 18 bytes of the row
    // are equal.
    EXPECT_EQ(Stored(it, 0), std::vector<uint8_t>(18, 200));
    EXPECT_EQ(block->GetLockCount(), 1u);  // only `it` still holds its lock
}

TEST_F(DibIterator, WriteOnlySpansOfSubBytePixelsKeepTheirNeighbours) {
    for (EPixelFormat format : {ePixelIndexed1, ePixelIndexed4}) {
        CDibIterator it;
        ASSERT_FALSE(it.Create(13, 1, format));
        // Four bytes fit either format: 13 pixels take 2 bytes at 1 bit, padded to 4, and 7 bytes
        // at 4 bits.
        std::memset(it.m_oPixels.pTopRow, 0xFF, 4);
        ASSERT_FALSE(it.SetAccessPixelFormat(ePixelIndexed8, eAccessWrite));
        BYTE* span = nullptr;
        // The two pixels share their bytes with others that the caller did not ask for. The
        // write-back has to merge them in and leave the remaining bits of each byte set.
        ASSERT_FALSE(it.GetRowSpan(&span, 0, 3, 2));
        span[0] = span[1] = 0;
        it.ReleaseRow(0);
        std::vector<uint8_t> expected(4, 0xFF);
        if (format == ePixelIndexed1) {
            expected[0] = 0xE7;  // pixels 3 and 4 cleared
        } else {
            expected[1] = 0xF0;  // pixel 3 (low nibble of byte 1) and pixel 4 (high nibble of byte 2)
            expected[2] = 0x0F;
        }
        EXPECT_EQ(std::vector<uint8_t>(it.m_oPixels.pTopRow, it.m_oPixels.pTopRow + 4), expected) << format;
    }
}

TEST_F(DibIterator, AccessChangesFollowTheirRules) {
    CDibIterator it;
    ASSERT_FALSE(it.CreateRGBA32(4, 2));
    // A single channel of a 32-bit pixel is seen as 8-bit grey, and the channel offset picks the
    // byte: alpha is byte 3.
    ASSERT_FALSE(it.SetChannelAccess(eChannelAlpha));
    EXPECT_EQ(it.GetAccessPixelFormat(), ePixelGrey8);
    EXPECT_EQ(it.m_nChannelOffset, 3);
    // The native format keeps the channel; another format meets it with 101.
    EXPECT_FALSE(it.SetAccessPixelFormat(ePixelRGBA32));
    EXPECT_EQ(it.GetChannel(), eChannelAlpha);
    EXPECT_EQ(it.SetAccessPixelFormat(ePixelRGB24), eErrInvalidParameter);
    EXPECT_FALSE(it.SetChannelAccess(eChannelNone));
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelRGB24));
    // The reverse of the rule above: while another pixel format is in use, no channel can be
    // chosen either.
    EXPECT_EQ(it.SetChannelAccess(eChannelByte1), eErrInvalidParameter);
    EXPECT_FALSE(it.SetChannelAccess(eChannelNone));  // leaves the format access
    EXPECT_EQ(it.GetAccessPixelFormat(), ePixelRGB24);
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelNone));
    EXPECT_EQ(it.SelectChannel(static_cast<EChannelSelect>(8)), eErrInvalidParameter);
    EXPECT_EQ(it.SelectChannel(static_cast<EChannelSelect>(-1)), eErrInvalidParameter);
    // In 32 bits the colour is a real part of the pixel, so the selection gives the colour
    // channel. In the 24-bit image below it is the whole pixel and gives no channel.
    ASSERT_FALSE(it.SelectChannel(eSelectColor));
    EXPECT_EQ(it.GetChannel(), eChannelColor);
    EXPECT_EQ(it.SetChannelAccess(eChannelGrey), eErrInvalidParameter);
    EXPECT_EQ(it.GetChannel(), eChannelColor);  // a failed change keeps the old access

    // The only part of a one-part pixel is the whole pixel.
    CDibIterator grey, colour;
    ASSERT_FALSE(grey.CreateGrey8(2, 2));
    ASSERT_FALSE(grey.SetChannelAccess(eChannelGrey));
    EXPECT_EQ(grey.GetChannel(), eChannelNone);
    EXPECT_TRUE(grey.m_bDirect);
    ASSERT_FALSE(colour.CreateRGB24(2, 2));
    ASSERT_FALSE(colour.SelectChannel(eSelectColor));
    EXPECT_EQ(colour.GetChannel(), eChannelNone);
    EXPECT_EQ(colour.SetChannelAccess(eChannelAlpha), eErrInvalidParameter);
}

TEST_F(DibIterator, ChannelViewsOfThirtyTwoBits) {
    CDibIterator it;
    ASSERT_FALSE(it.CreateRGBA32(1, 1));
    BYTE* pixel = it.m_oPixels.pTopRow;
    const BYTE start[4] = {1, 2, 3, 7};
    std::memcpy(pixel, start, 4);
    BYTE* row = nullptr;
    // Through the colour view alpha stays; through the 24-bit view it becomes 255.
    ASSERT_FALSE(it.SetChannelAccess(eChannelColor));
    ASSERT_FALSE(it.GetRow(&row, 0));
    EXPECT_EQ(row[2], 3);
    // The fourth byte is left alone here, and the stored alpha of 7 must survive the release.
    row[0] = 10, row[1] = 20, row[2] = 30;
    it.ReleaseRow(0);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{10, 20, 30, 7}));
    ASSERT_FALSE(it.SetChannelAccess(eChannelNone));
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelRGB24));
    ASSERT_FALSE(it.GetRow(&row, 0));
    // Nothing was changed in the row, but a writable view writes back on release all the same. The
    // 24-bit copy has no alpha to return, so the stored byte goes from 7 to 255.
    it.ReleaseRow(0);
    EXPECT_EQ(pixel[3], 255);
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelNone));
    ASSERT_FALSE(it.SelectChannel(eSelectByte2));
    ASSERT_FALSE(it.GetRow(&row, 0));
    EXPECT_EQ(row[0], 30);
    // The view shows one byte of the pixel, so this must change byte 2 from 30 to 99 and nothing
    // else.
    row[0] = 99;
    it.ReleaseRow(0);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{10, 20, 99, 255}));
}

TEST_F(DibIterator, GreyViewsReportTheSharedRamp) {
    SDibSpec s;
    s.width = 4;
    s.bits = 8;
    s.clrUsed = 16;
    std::vector<RGBQUAD> table(16);
    for (int i = 0; i < 16; ++i) table[size_t(i)] = RGBQUAD{BYTE(17 * i), BYTE(17 * i), BYTE(17 * i), 0};
    QmmHandle block = BlockFromBytes(DibBytes(s, table, std::vector<uint8_t>(4, 3)));
    CDibIterator it;
    // Asking for grey overrides the table of the DIB: its 16 entries step by 17, while the view
    // reports the shared ramp of 256.
    ASSERT_FALSE(it.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelGrey8));
    EXPECT_EQ(it.GetPalette(), GetGreyRampPalette());
    EXPECT_EQ(it.GetPaletteEntryCount(), 256);
    EXPECT_TRUE(IsGreyImage(&it));
    EXPECT_FALSE(IsGreyImage(static_cast<const CDibIterator*>(nullptr)));
    // The ramp is never written.
    it.SetPalette(table.data(), 2);
    // Entry 1 of the ramp is 1. Had the call above written into it, it would now be 17, and every
    // grey view would see the change.
    EXPECT_EQ(GetGreyRampPalette()[1].rgbRed, 1);

    // The same DIB as indices: its own table of 16, and no more than 16 ever written into it.
    CDibIterator indexed;
    ASSERT_FALSE(indexed.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone));
    EXPECT_EQ(indexed.GetNativePixelFormat(), ePixelIndexed8);
    EXPECT_EQ(indexed.GetPaletteEntryCount(), 16);
    EXPECT_FALSE(IsGreyImage(&indexed));
    std::vector<RGBQUAD> many(256, RGBQUAD{9, 9, 9, 0});
    // The table has room for 16 entries, and the pixels follow right behind it. Writing all 256
    // would run over the pixels and past the end of the block.
    indexed.SetPalette(many.data(), 256);
    EXPECT_EQ(indexed.GetPaletteEntryCount(), 16);
    // A negative count changes nothing; a smaller one shortens the table that is reported.
    indexed.SetPaletteEntryCount(-1);
    EXPECT_EQ(indexed.GetPaletteEntryCount(), 16);
    indexed.SetPaletteEntryCount(3);
    EXPECT_EQ(indexed.GetPaletteEntryCount(), 3);
    const std::vector<uint8_t> bytes = BytesOfBlock(block);
    EXPECT_EQ(bytes.size(), 40u + 64u + 4u);
    // Entry 15 is the last one in the table and did receive the new colour, so the write was cut
    // short at 16 and not refused.
    EXPECT_EQ(bytes[40 + 15 * 4], 9);
}

TEST_F(DibIterator, ViewsShareOneBlockEachWithItsOwnLock) {
    QmmHandle block = RandomDib(5, 5, 8, 7);
    // Counted once the test's own block exists, so an equal count at the end means that the views
    // left no blocks behind.
    const int64_t blocks = qmm_test::LiveBlocks();
    {
        CDibIterator a;
        ASSERT_FALSE(a.CreateFromDibHandle(block, RECT{1, 1, 4, 5}, 0, 0, ePixelNone));
        ASSERT_FALSE(a.SetAccessPixelFormat(ePixelRGB24, eAccessRead));
        a.SetFlipRows(true);
        // The copy takes over rectangle, format, mode and row order, and adds a lock of its own on
        // the same block.
        CDibIterator b(a);
        EXPECT_EQ(block->GetLockCount(), 2u);
        EXPECT_EQ(b.GetAccessPixelFormat(), ePixelRGB24);
        EXPECT_EQ(b.GetMode(), eAccessRead);
        EXPECT_TRUE(b.GetFlipRows());
        EXPECT_EQ(b.m_rcView.left, 1);
        CDibIterator c;
        c = b;
        // Assigning a view to itself must not free the storage it is about to share. The count of
        // 3 stands for a, b and c.
        c = c;
        EXPECT_EQ(block->GetLockCount(), 3u);
        BYTE* ra = nullptr;
        BYTE* rc = nullptr;
        ASSERT_FALSE(a.GetRow(&ra, 0));
        // Both views have the same row out at the same time, each with its own copy: three pixels
        // of three bytes.
        ASSERT_FALSE(c.GetRow(&rc, 0));
        EXPECT_EQ(std::vector<uint8_t>(ra, ra + 9), std::vector<uint8_t>(rc, rc + 9));
        a.ReleaseRow(0);
        c.ReleaseRow(0);
        CComQIPtr<IBinAccessor> handedBack;
        RECT rect{};
        // Detaching hands back the same block and the view rectangle, ends the view and drops its
        // lock, so the count falls to 2.
        c.Detach(&handedBack, &rect);
        EXPECT_EQ(handedBack.Get(), block.Get());
        EXPECT_EQ(rect.right, 4);
        EXPECT_FALSE(c.IsValid());
        EXPECT_EQ(block->GetLockCount(), 2u);
        CDibIterator empty;
        // Taking over an empty iterator closes the view. The lock that is left belongs to b and
        // goes at the end of the scope.
        a = empty;
        EXPECT_FALSE(a.IsValid());
        EXPECT_EQ(block->GetLockCount(), 1u);
        EXPECT_EQ(c.ShareStorage(empty), eErrInvalidParameter);
    }
    EXPECT_EQ(block->GetLockCount(), 0u);
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks);
}

// Reports its own destruction through a flag, which must outlive the object because the destructor
// writes to it.
class CCountedWrapper : public CMemoryWrapper {
public:
    CCountedWrapper(void* base, unsigned size, bool* destroyed) : CMemoryWrapper(base, size), m_pDestroyed(destroyed) {}
    ~CCountedWrapper() override { *m_pDestroyed = true; }

private:
    bool* m_pDestroyed;
};

TEST_F(DibIterator, MemoryWrapperCountsReferencesAndLocks) {
    std::vector<uint8_t> memory(1000, 0x5A);
    bool destroyed = false;
    {
        QmmHandle handle(new CCountedWrapper(memory.data(), 1000, &destroyed));
        void* address = nullptr;
        // Locks 10 bytes from offset 40. The address is that of the offset, not of the start of
        // the memory.
        ASSERT_EQ(handle->Lock(&address, 40, 10, QMM_HERE), S_OK);
        EXPECT_EQ(address, memory.data() + 40);
        EXPECT_EQ(handle->GetLockCount(), 1u);
        // A second lock may be taken while the first is held, and each has its own unlock.
        EXPECT_EQ(_QMM_GlobalLock(handle, 0, 0, QMM_HERE), memory.data());
        _QMM_GlobalUnlock(handle, 0, 0, QMM_HERE);
        handle->Unlock(40, 10, QMM_HERE);
        EXPECT_EQ(handle->GetLockCount(), 0u);
        // No lock is left, so one more unlock is an error and must not take the count below zero.
        EXPECT_NE(handle->Unlock(0, 0, QMM_HERE), S_OK);
        EXPECT_EQ(handle->GetSize(), 1000u);
        EXPECT_EQ(_QMM_GlobalSize(handle), 1000u);
        EXPECT_EQ(handle->GetMemMethod(), -1);
        // The memory is 1000 bytes long, so offset 1001 lies outside it. The lock fails and clears
        // the address, which still held the earlier value.
        EXPECT_NE(handle->Lock(&address, 1001, 0, QMM_HERE), S_OK);
        EXPECT_EQ(address, nullptr);

        IUnknown* unknown = nullptr;
        ASSERT_EQ(handle->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        EXPECT_EQ(unknown, static_cast<IUnknown*>(handle.Get()));
        // Three references: the handle, the pointer from QueryInterface and this call. The next
        // two lines take back the last two, so the handle alone keeps the object alive.
        EXPECT_EQ(handle->AddRef(), 3u);
        EXPECT_EQ(handle->Release(), 2u);
        unknown->Release();
        void* other = reinterpret_cast<void*>(1);
        const IID foreign = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        EXPECT_EQ(handle->QueryInterface(foreign, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        try {
            handle->Reserved3();
            ADD_FAILURE() << "slot 3 must throw";
        } catch (const CQException& e) {
            EXPECT_EQ(e.GetCode(), eErrOperationUnsupported);
        }
        EXPECT_THROW(handle->Reserved9(), CQException);
        EXPECT_FALSE(destroyed);
    }
    // The last reference went with the handle. The wrapped memory is not freed with it: the vector
    // still owns it, and its last byte is unchanged.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(memory[999], 0x5A);
}

TEST_F(DibIterator, DirectCopiesMoveRowsOrMergeTheirEdgeBytes) {
    // Width 4 (rows without fill bytes, one move) and width 5 (row by row).
    for (int width : {4, 5}) {
        QmmHandle from = RandomDib(width, 3, 24, 20 + uint32_t(width));
        CDibIterator source, target;
        ASSERT_FALSE(source.CreateFromDibHandle(from, CDibIterator::kWholeImage, 0, 0, ePixelNone));
        ASSERT_FALSE(target.CreateRGB24(width, 3));
        EXPECT_TRUE(target.CanCopyDirect(source, nullptr, nullptr));
        const uint64_t before = Stats().m_nCopyBytes;
        ASSERT_FALSE(CopyDibPixels(target, source));
        // Padding is not counted: 36 bytes for width 4 and 45 for width 5, where each row of 15
        // bytes has one more to fill it up to 16.
        EXPECT_EQ(Stats().m_nCopyBytes - before, uint64_t(3 * width * 3));
        for (int row = 0; row < 3; ++row) EXPECT_EQ(Stored(target, row), Stored(source, row));
    }

    // 1 bit, both rectangles starting at bit 3: the three leading bits of each target byte stay.
    QmmHandle ones = RandomDib(16, 2, 1, 30);
    CDibIterator source, target;
    ASSERT_FALSE(source.CreateFromDibHandle(ones, CDibIterator::kWholeImage, 0, 0, ePixelNone));
    ASSERT_FALSE(target.Create(16, 2, ePixelIndexed1));
    // One target row is all zeros and the other all ones, so a neighbouring bit shows up whether
    // it was wrongly set or wrongly cleared.
    std::memset(target.m_oPixels.pTopRow, 0, 2);
    std::memset(target.m_oPixels.pTopRow + target.m_oPixels.nStride, 0xFF, 2);
    // Columns 3 to 11 are the low five bits of byte 0 and the high four bits of byte 1, which
    // gives the masks 0x1F and 0xF0 in the checks below.
    const RECT rect{3, 0, 12, 2};
    ASSERT_TRUE(target.CanCopyDirect(source, &rect, &rect));
    // Starts at bit 4 while the target starts at bit 3. Whole bytes cannot be moved then, because
    // every bit would have to shift.
    const RECT shifted{4, 0, 13, 2};
    EXPECT_FALSE(target.CanCopyDirect(source, &shifted, &rect));
    EXPECT_EQ(target.CopyRectDirect(source, &shifted, &rect), eErrInvalidParameter);
    // Both sides agree on the starting bit, but column 16 is outside an image 16 pixels wide.
    const RECT outside{8, 0, 17, 2};
    EXPECT_FALSE(target.CanCopyDirect(source, &outside, &outside));
    ASSERT_FALSE(target.CopyRectDirect(source, &rect, &rect));
    for (int row = 0; row < 2; ++row) {
        const std::vector<uint8_t> s = Stored(source, row);
        const std::vector<uint8_t> t = Stored(target, row);
        const uint8_t keep = row == 0 ? 0x00 : 0xFF;
        EXPECT_EQ(t[0], uint8_t((keep & 0xE0) | (s[0] & 0x1F))) << row;
        EXPECT_EQ(t[1], uint8_t((s[1] & 0xF0) | (keep & 0x0F))) << row;
    }
}

TEST_F(DibIterator, PixelCopiesGoThroughBothViews) {
    // A 32-bit image seen as 24 bits into a 24-bit image: no direct copy.
    QmmHandle from = RandomDib(7, 4, 32, 40);
    CDibIterator source, target;
    ASSERT_FALSE(source.CreateFromDibHandle(from, CDibIterator::kWholeImage, 0, 0, ePixelNone));
    ASSERT_FALSE(source.SetAccessPixelFormat(ePixelRGB24, eAccessRead));
    ASSERT_FALSE(target.CreateRGB24(7, 4));
    EXPECT_FALSE(target.CanCopyDirect(source, nullptr, nullptr));
    ASSERT_FALSE(CopyDibPixels(target, source));
    for (int row = 0; row < 4; ++row) {
        const std::vector<uint8_t> s = Stored(source, row);
        const std::vector<uint8_t> t = Stored(target, row);
        for (int i = 0; i < 7; ++i)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(t[size_t(3 * i + c)], s[size_t(4 * i + c)]);
    }
    CDibIterator small;
    ASSERT_FALSE(small.CreateRGB24(6, 4));
    // The copy does not clip: a target one column narrower than the source is refused.
    EXPECT_EQ(CopyDibPixels(small, source), eErrInvalidParameter);
    CDibIterator empty1, empty2;
    EXPECT_EQ(CopyDibPixels(empty1, empty2), eErrInvalidParameter);

    // Two 1-bit views at column 2 seen as indices: every pixel arrives, none past the span.
    QmmHandle bits = RandomDib(20, 3, 1, 41);
    QmmHandle zero = RandomDib(20, 3, 1, 42);
    CDibIterator a, b;
    ASSERT_FALSE(a.CreateFromDibHandle(bits, RECT{2, 0, 19, 3}, 0, 0, ePixelNone));
    ASSERT_FALSE(b.CreateFromDibHandle(zero, RECT{2, 0, 19, 3}, 0, 0, ePixelNone));
    ASSERT_FALSE(a.SetAccessPixelFormat(ePixelIndexed8));
    ASSERT_FALSE(b.SetAccessPixelFormat(ePixelIndexed8));
    // The first byte of each row also holds columns 0 and 1, which are outside the views. Their
    // two bits are kept to be compared after the copy.
    const std::vector<uint8_t> outsideBefore = {Stored(b, 0)[0], Stored(b, 1)[0]};
    ASSERT_FALSE(CopyDibPixels(b, a));
    ASSERT_FALSE(a.SetAccessPixelFormat(ePixelNone));
    ASSERT_FALSE(b.SetAccessPixelFormat(ePixelNone));
    for (int row = 0; row < 3; ++row) {
        const BYTE* sa = a.m_oPixels.pTopRow + row * a.m_oPixels.nStride;
        const BYTE* sb = b.m_oPixels.pTopRow + row * b.m_oPixels.nStride;
        // The top-row pointer names the byte that holds column 2, which is byte 0 of the row, so x
        // counts from the stored row and runs over the columns of the view, 2 to 18.
        for (int x = 2; x < 19; ++x) ASSERT_EQ((sa[x / 8] >> (7 - x % 8)) & 1, (sb[x / 8] >> (7 - x % 8)) & 1) << x;
        if (row < 2) {
            EXPECT_EQ(sb[0] & 0xC0, outsideBefore[size_t(row)] & 0xC0);
        }
    }
}

TEST_F(DibIterator, ExportOfStoredRowsWrapsTheIteratorsMemory) {
    QmmHandle block = RandomDib(6, 3, 8, 50);
    CDibIterator it;
    ASSERT_FALSE(it.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone));
    const int64_t blocks = qmm_test::LiveBlocks();
    CComQIPtr<IBinAccessor> bits;
    ASSERT_FALSE(it.ExportBits(&bits));
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks);  // a wrapper, not a new block
    // Six bytes padded to 8, times three rows.
    EXPECT_EQ(bits->GetSize(), 24u);
    // The image is stored bottom row first, so two strides down from the top row is the lowest
    // address, where the pixels begin. The bits already have the exported order and need no copy.
    EXPECT_EQ(_QMM_GlobalLock(bits, 0, 0, QMM_HERE), it.m_oPixels.pTopRow + 2 * it.m_oPixels.nStride);
    _QMM_GlobalUnlock(bits, 0, 0, QMM_HERE);
    bits = QMM_NULL;
    CDibIterator empty;
    EXPECT_EQ(empty.ExportBits(&bits), eErrAlreadyOpen);
}

TEST_F(DibIterator, ExportCopiesEveryOtherViewBottomRowFirst) {
    QmmHandle down = RandomDib(5, 4, 24, 60, true);
    QmmHandle ones = RandomDib(20, 3, 1, 61);
    struct SCase {
        const char* name;
        // A plain pointer; the two handles above keep the blocks alive while the table is in use.
        IBinAccessor* block;
        RECT rc;
        EPixelFormat access;
        bool flip;
    } cases[] = {
        {"top-down", down, CDibIterator::kWholeImage, ePixelNone, false},
        {"sub-rectangle", down, RECT{1, 1, 4, 3}, ePixelNone, false},
        {"converted", down, CDibIterator::kWholeImage, ePixelRGBA32, false},
        {"flipped", down, CDibIterator::kWholeImage, ePixelNone, true},
        {"phase 3", ones, RECT{3, 0, 13, 3}, ePixelNone, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDibIterator it;
        ASSERT_FALSE(it.CreateFromDibHandle(CComQIPtr<IBinAccessor>(c.block), c.rc, 0, 0, ePixelNone));
        if (c.access) {
            ASSERT_FALSE(it.SetAccessPixelFormat(c.access, eAccessRead));
        }
        it.SetFlipRows(c.flip);
        const int64_t blocks = qmm_test::LiveBlocks();
        CComQIPtr<IBinAccessor> bits;
        ASSERT_FALSE(it.ExportBits(&bits));
        EXPECT_EQ(qmm_test::LiveBlocks(), blocks + 1);
        BITMAPINFOHEADER header;
        it.GetBitmapInfoHeader(&header);
        const std::vector<uint8_t> exported = BytesOfBlock(bits);
        ASSERT_EQ(exported.size(), header.biSizeImage);
        const size_t stride = Stride(header.biWidth, header.biBitCount);
        const size_t used = (size_t(header.biWidth) * header.biBitCount + 7) / 8;
        for (int row = 0; row < it.GetHeight(); ++row) {
            BYTE* view = nullptr;
            int offset = 0;
            ASSERT_FALSE(it.GetRowSpan(&view, row, 0, -1, &offset));
            // The export puts the bottom row first, so view row 0 is found in the last stride.
            const size_t at = stride * size_t(it.GetHeight() - 1 - row);
            // Whole bytes are compared. In the phase case the span points at the byte with the 3
            // leading bits and the header width of 13 counts them, so the 2 used bytes match
            // without any shifting.
            EXPECT_EQ(std::vector<uint8_t>(exported.begin() + at, exported.begin() + at + used),
                      std::vector<uint8_t>(view, view + used))
                << row;
            // The padding of each exported row must be zero, though the source was random there
            // too: a top-down row of 15 bytes has one such byte.
            EXPECT_EQ(std::vector<uint8_t>(exported.begin() + at + used, exported.begin() + at + stride),
                      std::vector<uint8_t>(stride - used, 0));
            it.ReleaseRow(row);
        }
        // The export may not leave the row order of the view changed.
        EXPECT_EQ(it.GetFlipRows(), c.flip);
    }
}

TEST_F(DibIterator, RowLayoutOfChannelViews) {
    QmmHandle block = RandomDib(6, 4, 24, 70);
    CDibIterator it;
    ASSERT_FALSE(it.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone));
    SRowLayout layout{};
    ASSERT_FALSE(it.GetRowLayout(layout));
    EXPECT_EQ(layout.nPixelStep, 32768);
    EXPECT_EQ(layout.nRowBytes, 18);
    EXPECT_EQ(layout.nStride, -20);
    ASSERT_FALSE(it.SelectChannel(eSelectByte1));
    ASSERT_FALSE(it.GetRowLayout(layout));
    // Three times the step above: the view shows one byte a pixel, and its pixels lie three bytes
    // apart.
    EXPECT_EQ(layout.nPixelStep, 98304);
    EXPECT_EQ(layout.pFirstRow, it.m_oPixels.pTopRow + 1);
    EXPECT_EQ(layout.pCurrentRow, layout.pFirstRow);
    EXPECT_EQ(layout.nCurrentRow, 0);
    // Last row of four: three strides from the first, with the same one-byte channel offset.
    EXPECT_EQ(layout.pLastRow, it.m_oPixels.pTopRow + 1 + 3 * it.m_oPixels.nStride);
    EXPECT_EQ(layout.nRowBytes, 6);
    it.SetFlipRows(true);
    ASSERT_FALSE(it.GetRowLayout(layout));
    // Flipping starts the layout at the last row and turns the sign of the stride, from -20 to 20.
    // The channel offset stays.
    EXPECT_EQ(layout.pFirstRow, it.m_oPixels.pTopRow + 1 + 3 * it.m_oPixels.nStride);
    EXPECT_EQ(layout.nStride, 20);
    ASSERT_FALSE(it.SetChannelAccess(eChannelNone));
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelGrey8));
    // The rows of a converted view are copies, so no address and step in the stored image could
    // describe them.
    EXPECT_EQ(it.GetRowLayout(layout), eErrInvalidParameter);

    QmmHandle ones = RandomDib(20, 2, 1, 71);
    CDibIterator phased;
    ASSERT_FALSE(phased.CreateFromDibHandle(ones, RECT{3, 0, 10, 2}, 0, 0, ePixelNone));
    // The first pixel is bit 3 of its byte, which a row address alone cannot express.
    EXPECT_EQ(phased.GetRowLayout(layout), eErrInvalidParameter);
}

}  // namespace
