/*
 * Tests how images in one contiguous block (CDibIterator) and in bands (CRowIterator) are created,
 * copied, flattened onto a background, and turned into packed DIBs and back. Many checks read the
 * stored bytes rather than the accessors, so they also fix the layout: a 40-byte header, the
 * colour table, then rows padded to 4 bytes. Row 0 is the top of the image for both kinds, while
 * the blocks they create store the bottom row first. Live block and lock counts show who holds the
 * storage after a copy, a shared view, a failure or a cancel.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/DibIterator.h"
#include "pixel/PackedDib.h"
#include "pixel/Palette.h"
#include "pixel/RowIterator.h"
#include "platform/progress/StatusControl.h"
#include "pixel/tests/DibTestSupport.h"
#include "pixel/tests/PixelTestSupport.h"
#include "platform/memory/GlobalMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/render/BlendTable.h"

namespace {

using namespace pixel_test;

// The helpers reach the storage through pTopRow and the signed stride, so they see native pixels
// whatever access format, channel or flip is set.
class DibCreate : public CNoLeakTest {
protected:
    // Bits are rounded up to whole bytes and the padding is left out: 9 pixels of 4 bits are 36
    // bits, so 5 bytes.
    static std::vector<uint8_t> Row(const CDibIterator& it, int row) {
        const BYTE* p = it.m_oPixels.pTopRow + int64_t(row) * it.m_oPixels.nStride;
        return std::vector<uint8_t>(p, p + (size_t(it.m_nNativeBitsPerPixel) * it.GetWidth() + 7) / 8);
    }
    // Each row gets its own seed, so swapped or repeated rows do not pass for right ones. Padding
    // is not touched.
    static void Fill(CDibIterator& it, uint32_t seed) {
        for (int row = 0; row < it.GetHeight(); ++row) {
            const std::vector<uint8_t> bytes = RandomBytes(Row(it, row).size(), seed + uint32_t(row));
            std::memcpy(it.m_oPixels.pTopRow + int64_t(row) * it.m_oPixels.nStride, bytes.data(), bytes.size());
        }
    }
};

TEST_F(DibCreate, EveryFormatIsCreatedInANewBlock) {
    const CColorRef colour(200, 100, 50, 128);
    // `firstPixel` holds whole bytes, so at 1 and 4 bits it covers 8 and 2 pixels. The 8-bit index
    // counts in steps of 51 per channel: 200, 100 and 50 are nearest to steps 4, 2 and 1, which
    // gives 4 * 36 + 2 * 6 + 1 = 157. The grey is 31900 >> 8 = 124.
    struct SCase {
        EPixelFormat format;
        int bits;
        std::vector<uint8_t> firstPixel;
    } cases[] = {
        {ePixelIndexed1, 1, {0x00}},  // nearer to black than to white
        {ePixelIndexed4, 4, {0x33}},  // nearest of the sixteen colours: olive
        {ePixelIndexed8, 8, {uint8_t(4 * 36 + 2 * 6 + 1)}},
        {ePixelIndexedAlpha8, 16, {uint8_t(4 * 36 + 2 * 6 + 1), 128}},
        {ePixelGrey8, 8, {uint8_t((77 * 200 + 151 * 100 + 28 * 50) >> 8)}},
        {ePixelGreyAlpha8, 16, {uint8_t((77 * 200 + 151 * 100 + 28 * 50) >> 8), 128}},
        {ePixelRGB24, 24, {50, 100, 200}},
        {ePixelRGBA32, 32, {50, 100, 200, 128}},
        {ePixelRGBA32Premultiplied, 32, {50, 100, 200, 128}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.format);
        // Taken before the inner scope, so that the check after it shows the destructor gave the
        // block back.
        const int64_t blocks = qmm_test::LiveBlocks();
        {
            CDibIterator it;
            ASSERT_FALSE(it.Create(9, 4, c.format, &colour));
            EXPECT_EQ(qmm_test::LiveBlocks(), blocks + 1);
            EXPECT_EQ(it.GetNativePixelFormat(), c.format);
            EXPECT_EQ(it.GetAccessPixelFormat(), c.format);
            EXPECT_EQ(it.m_nNativeBitsPerPixel, c.bits);
            // The stride is negative because the block is bottom-up: pTopRow points at the last
            // row in memory.
            EXPECT_LT(it.m_oPixels.nStride, 0);
            EXPECT_EQ(it.m_pBlock->GetLockCount(), 1u);
            for (int row = 0; row < 4; ++row) {
                const std::vector<uint8_t> bytes = Row(it, row);
                EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(c.firstPixel.size())), c.firstPixel);
                // Nine 4-bit pixels leave half of the last byte unused, and that half is filled
                // too: 0x33, not 0x30.
                EXPECT_EQ(std::vector<uint8_t>(bytes.end() - long(c.firstPixel.size()), bytes.end()), c.firstPixel);
            }
            if (c.format == ePixelGrey8 || c.format == ePixelGreyAlpha8) {
                EXPECT_TRUE(IsGreyImage(&it));
                // Pointers are compared here: a grey image answers with the common ramp itself,
                // not with a copy of equal entries.
                EXPECT_EQ(it.GetPalette(), GetGreyRampPalette());
            }
            // The same request again keeps the pixels; another size replaces them.
            it.m_oPixels.pTopRow[0] ^= 0x01;
            // The bit flipped above tells kept pixels from a fresh fill, which would not have it.
            const BYTE kept = it.m_oPixels.pTopRow[0];
            ASSERT_FALSE(it.Create(9, 4, c.format, nullptr));
            EXPECT_EQ(it.m_oPixels.pTopRow[0], kept);
            // Without a colour new pixels are 0. The block count below stays at one more than
            // before, so the old block has gone.
            ASSERT_FALSE(it.Create(9, 5, c.format, nullptr));
            EXPECT_EQ(it.GetHeight(), 5);
            EXPECT_EQ(it.m_oPixels.pTopRow[0], 0);
            EXPECT_EQ(qmm_test::LiveBlocks(), blocks + 1);
        }
        EXPECT_EQ(qmm_test::LiveBlocks(), blocks);
    }
    CDibIterator it;
    EXPECT_EQ(it.Create(4, 4, ePixelNone), eErrInvalidParameter);
    EXPECT_EQ(it.Create(4, 4, ePixelGrey16), eErrInvalidParameter);
    EXPECT_EQ(it.Create(0, 4, ePixelRGB24), eErrInvalidParameter);
    EXPECT_EQ(it.CreateIndexed(4, 4, ePixelRGB24, nullptr, nullptr, -1), eErrInvalidParameter);
    qmm_test::FailAllocationAfter(1);
    // A failed allocation leaves the iterator invalid, not holding a half-made image.
    EXPECT_EQ(it.CreateRGB24(4, 4), eErrOutOfMemory);
    EXPECT_FALSE(it.IsValid());
}

TEST_F(DibCreate, IndexedImagesTakeTheGivenPalette) {
    const RGBQUAD palette[3] = {{1, 2, 3, 9}, {4, 5, 6, 9}, {7, 8, 9, 9}};
    CDibIterator it;
    // Three entries are given, but the table has room for all 256 indices. Entries past the given
    // ones are 0, and the reserved 9 is cleared.
    ASSERT_FALSE(it.CreateIndexed(3, 2, ePixelIndexed8, nullptr, palette, 3));
    EXPECT_EQ(it.GetPaletteEntryCount(), 3);
    EXPECT_EQ(it.GetColorTableCapacity(), 256);
    EXPECT_EQ(it.GetPalette()[2].rgbRed, 9);
    EXPECT_EQ(it.GetPalette()[2].rgbReserved, 0);
    EXPECT_EQ(it.GetPalette()[3].rgbRed, 0);
}

TEST_F(DibCreate, CopiesMaterialiseTheViewAndKeepItsOrigin) {
    CDibIterator wide;
    ASSERT_FALSE(wide.CreateRGBA32(6, 9));
    Fill(wide, 1);
    CDibIterator view;
    // The view below works on this raw pointer, so the block stays locked while it is in use:
    // FreeStorage comes first, the unlock after it.
    void* dib = _QMM_GlobalLock(wide.m_pBlock, 0, 0, QMM_HERE);
    // The DIB lies at (2, 6) in the view's coordinates, so (5, 7, 8, 15) covers columns 3 to 5 and
    // rows 1 to 8 of the 6 x 9 image.
    ASSERT_FALSE(view.CreateFromPackedDib(static_cast<BITMAPINFOHEADER*>(dib), RECT{5, 7, 8, 15}, 2, 6, ePixelNone));
    ASSERT_FALSE(view.SetAccessPixelFormat(ePixelRGB24, eAccessRead));
    CDibIterator copy;
    // The copy takes the view's access format as its native one: 32-bit pixels read as RGB24 are
    // stored as RGB24.
    ASSERT_FALSE(copy.CreateCopy(view));
    EXPECT_EQ(copy.GetNativePixelFormat(), ePixelRGB24);
    EXPECT_EQ(copy.GetWidth(), 3);
    EXPECT_EQ(copy.GetHeight(), 8);
    EXPECT_EQ(copy.m_rcView.left, 5);
    EXPECT_EQ(copy.m_rcView.top, 7);
    EXPECT_EQ(copy.m_rcView.right, 8);
    for (int row = 0; row < 8; ++row) {
        BYTE* from = nullptr;
        ASSERT_FALSE(view.GetRow(&from, row));
        // Three pixels of 3 bytes each. The row must be compared before its release.
        EXPECT_EQ(Row(copy, row), std::vector<uint8_t>(from, from + 9));
        view.ReleaseRow(row);
    }
    // Copying an image onto itself must succeed without first freeing the storage it reads from.
    EXPECT_FALSE(copy.CreateCopy(copy));
    EXPECT_TRUE(copy.IsValid());
    view.FreeStorage();
    _QMM_GlobalUnlock(wide.m_pBlock, 0, 0, QMM_HERE);

    // A grey image whose stored table has 16 entries copies into one with the 256-entry ramp.
    SDibSpec s;
    s.width = 2;
    s.bits = 8;
    s.clrUsed = 16;
    QmmHandle block = BlockFromBytes(DibBytes(s, std::vector<RGBQUAD>(16), {5, 6, 0, 0}));
    CDibIterator grey;
    // The table holds sixteen black entries, yet asking for Grey8 takes the bytes 5 and 6 as grey
    // levels.
    ASSERT_FALSE(grey.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelGrey8));
    ASSERT_FALSE(copy.CreateCopy(grey));
    EXPECT_EQ(copy.GetNativePixelFormat(), ePixelGrey8);
    EXPECT_EQ(copy.GetColorTableCapacity(), 256);
    const std::vector<uint8_t> bytes = BytesOfBlock(copy.m_pBlock);
    // Offset 32 is the header's count of colours. The table starts at 40, so entry 200 lies at
    // byte 840 and holds 0x00C8C8C8.
    EXPECT_EQ(GetU32(bytes, 32), 256u);
    EXPECT_EQ(GetU32(bytes, 40 + 4 * 200), 200u * 0x010101u);
    EXPECT_EQ(Row(copy, 0), (std::vector<uint8_t>{5, 6}));
}

TEST_F(DibCreate, CompatibleImagesRepeatTheSourcesAccess) {
    CDibIterator source;
    ASSERT_FALSE(source.CreateRGBA32(4, 3));
    void* dib = _QMM_GlobalLock(source.m_pBlock, 0, 0, QMM_HERE);
    CDibIterator view;
    ASSERT_FALSE(view.CreateFromPackedDib(static_cast<BITMAPINFOHEADER*>(dib), RECT{5, 7, 8, 9}, 5, 7, ePixelNone));
    // The view reads one channel only, but the image made from it below must still have full RGBA
    // pixels, with the channel choice repeated on top.
    ASSERT_FALSE(view.SetChannelAccess(eChannelAlpha, eAccessRead));
    view.SetFlipRows(true);
    const CColorRef red(255, 0, 0, 255);
    CDibIterator compatible;
    // Channel, flip and origin come from the view; the mode comes from the argument, here
    // read-write although the view is read-only.
    ASSERT_FALSE(compatible.CreateCompatible(view, eAccessReadWrite, &red));
    EXPECT_EQ(compatible.GetNativePixelFormat(), ePixelRGBA32);
    EXPECT_EQ(compatible.GetChannel(), eChannelAlpha);
    EXPECT_EQ(compatible.GetMode(), eAccessReadWrite);
    EXPECT_TRUE(compatible.GetFlipRows());
    EXPECT_EQ(compatible.GetWidth(), 3);
    EXPECT_EQ(compatible.m_rcView.left, 5);
    EXPECT_EQ(compatible.m_rcView.top, 7);
    EXPECT_EQ(Row(compatible, 1), (std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255}));
    // Source and target are the same object, so its format and channel have to be read before the
    // old storage goes. The size is the argument's, not the source's.
    ASSERT_FALSE(compatible.CreateCompatible(10, 2, compatible, eAccessRead, nullptr));
    EXPECT_EQ(compatible.GetWidth(), 10);
    EXPECT_EQ(compatible.GetChannel(), eChannelAlpha);
    view.FreeStorage();
    _QMM_GlobalUnlock(source.m_pBlock, 0, 0, QMM_HERE);
    CDibIterator empty;
    // An empty source is no error: it empties the target, which held an image until now.
    ASSERT_FALSE(compatible.CreateCompatible(empty, eAccessRead, nullptr));
    EXPECT_FALSE(compatible.IsValid());
}

// The flattened value of one channel, from the definition.
int Flattened(int c, int a, int background, bool table) {
    // Without the table alpha is a switch: 0 gives the background, and even 1 gives the colour
    // unchanged.
    if (!table) return a ? c : background;
    if (a == 255) return c;
    // The two weights add up to 255 and the division cuts off: c = 100, a = 128 on 255 gives
    // (12800 + 32385) / 255 = 177.
    return (c * a + background * (255 - a)) / 255;
}

TEST_F(DibCreate, FlattenAlphaMatchesTheReference) {
    const COLORREF background = 0x00FF8040;  // red 0x40, green 0x80, blue 0xFF
    for (bool withTable : {false, true}) {
        SCOPED_TRACE(withTable ? "blend table" : "no table");
        const BYTE* table = withTable ? GetMask64KLUT() : nullptr;
        CDibIterator colour;
        ASSERT_FALSE(colour.CreateRGBA32(64, 5));
        Fill(colour, 7);
        BYTE* first = colour.m_oPixels.pTopRow;
        // Random bytes may not contain alpha 0 and 255, so the first two pixels are set to them by
        // hand.
        const BYTE transparent[4] = {1, 2, 3, 0}, opaque[4] = {9, 8, 7, 255};
        std::memcpy(first, transparent, 4);
        std::memcpy(first + 4, opaque, 4);
        CDibIterator flat;
        ASSERT_FALSE(FlattenAlpha(colour, flat, table, background));
        EXPECT_EQ(flat.GetNativePixelFormat(), ePixelRGB24);
        EXPECT_EQ(std::vector<uint8_t>(flat.m_oPixels.pTopRow, flat.m_oPixels.pTopRow + 6),
                  (std::vector<uint8_t>{0xFF, 0x80, 0x40, 9, 8, 7}));
        for (int row = 0; row < 5; ++row) {
            // A pixel takes 4 bytes in the source and 3 in the target, both blue first; the byte
            // at 4 * i + 3 is the alpha.
            const std::vector<uint8_t> s = Row(colour, row), t = Row(flat, row);
            for (int i = 0; i < 64; ++i) {
                const int a = s[size_t(4 * i + 3)];
                ASSERT_EQ(t[size_t(3 * i)], Flattened(s[size_t(4 * i)], a, 0xFF, withTable));
                ASSERT_EQ(t[size_t(3 * i + 1)], Flattened(s[size_t(4 * i + 1)], a, 0x80, withTable));
                ASSERT_EQ(t[size_t(3 * i + 2)], Flattened(s[size_t(4 * i + 2)], a, 0x40, withTable));
            }
        }

        CDibIterator grey;
        ASSERT_FALSE(grey.CreateGreyAlpha8(33, 3));
        Fill(grey, 8);
        // `flat` still holds the colour result and is made anew as Grey8. The grey background is
        // the red byte, 0x40, not the luminance, which would be 122.
        ASSERT_FALSE(FlattenAlpha(grey, flat, table, background));
        EXPECT_EQ(flat.GetNativePixelFormat(), ePixelGrey8);
        for (int row = 0; row < 3; ++row) {
            const std::vector<uint8_t> s = Row(grey, row), t = Row(flat, row);
            for (int i = 0; i < 33; ++i)
                ASSERT_EQ(t[size_t(i)], Flattened(s[size_t(2 * i)], s[size_t(2 * i + 1)], 0x40, withTable));
        }

        // Entry 1 is the nearest to the background, though not equal to it: blue is 0xF0 instead
        // of 0xFF.
        const RGBQUAD palette[3] = {{0, 0, 0, 0}, {0xF0, 0x80, 0x40, 0}, {255, 255, 255, 0}};
        CDibIterator indexed;
        ASSERT_FALSE(indexed.CreateIndexed(5, 1, ePixelIndexedAlpha8, nullptr, palette, 3));
        // Pairs of index and alpha. Indices cannot be blended, so with or without the table alpha
        // 0 becomes entry 1 and any other alpha keeps its index: (2, 0) gives 1, but (2, 1) gives
        // 2.
        const BYTE pixels[10] = {2, 0, 2, 1, 0, 255, 2, 0, 0, 0};
        std::memcpy(indexed.m_oPixels.pTopRow, pixels, 10);
        ASSERT_FALSE(FlattenAlpha(indexed, flat, table, background));
        EXPECT_EQ(flat.GetNativePixelFormat(), ePixelIndexed8);
        EXPECT_EQ(flat.GetPaletteEntryCount(), 3);
        EXPECT_EQ(Row(flat, 0), (std::vector<uint8_t>{1, 2, 0, 1, 1}));
    }

    // Without alpha: a second view of the same pixels.
    CDibIterator plain;
    ASSERT_FALSE(plain.CreateRGB24(3, 3));
    plain.m_rcView = RECT{2, 2, 5, 5};
    CDibIterator flat;
    // With no alpha to remove nothing is copied: both iterators use the same block, each with its
    // own lock, so a write through one shows in the other.
    ASSERT_FALSE(FlattenAlpha(plain, flat, nullptr, 0));
    EXPECT_EQ(flat.m_oPixels.pTopRow, plain.m_oPixels.pTopRow);
    EXPECT_EQ(plain.m_pBlock->GetLockCount(), 2u);

    // The target carries the source's origin; flattening onto itself works through a second view.
    CDibIterator self;
    ASSERT_FALSE(self.CreateRGBA32(2, 2));
    self.m_rcView = RECT{5, 7, 7, 9};
    // The 32-bit pixels must live until the 24-bit ones are written, though both belong to the
    // same object. They were created as 0, so they are transparent and turn white.
    ASSERT_FALSE(FlattenAlpha(self, self, GetMask64KLUT(), 0x00FFFFFF));
    EXPECT_EQ(self.GetNativePixelFormat(), ePixelRGB24);
    EXPECT_EQ(self.m_rcView.left, 5);
    EXPECT_EQ(self.m_rcView.bottom, 9);
    EXPECT_EQ(Row(self, 0), std::vector<uint8_t>(6, 255));
}

TEST_F(DibCreate, BlendTableMapsSumsToTheirShareOf255) {
    // The index is the sum c * a + background * (255 - a), at most 255 * 255 = 65025, and the
    // entry is that sum / 255 cut to a whole number: 254 gives 0, 255 gives 1. The last entry
    // holds 255 as well.
    const BYTE* table = GetMask64KLUT();
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[254], 0);
    EXPECT_EQ(table[255], 1);
    EXPECT_EQ(table[128 * 255 + 254], 128);
    EXPECT_EQ(table[65025], 255);
    EXPECT_EQ(table[kMask64KLUTEntries - 1], 255);
}

// A non-zero answer asks for the abort, so the first query already ends the work.
int32_t CancelAlways(CStatusControl*) { return 1; }

TEST_F(DibCreate, SwapRedBlue24CreatesItsTargetAndFreesItOnCancel) {
    CDibIterator source;
    ASSERT_FALSE(source.CreateRGB24(5, 12));
    Fill(source, 3);
    CDibIterator target;
    // The status control may be null, and a target without storage is created by the call.
    ASSERT_FALSE(SwapRedBlue24(nullptr, &source, &target));
    ASSERT_TRUE(target.IsValid());
    for (int row = 0; row < 12; ++row) {
        const std::vector<uint8_t> s = Row(source, row), t = Row(target, row);
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(t[size_t(3 * i)], s[size_t(3 * i + 2)]);
            ASSERT_EQ(t[size_t(3 * i + 1)], s[size_t(3 * i + 1)]);
            ASSERT_EQ(t[size_t(3 * i + 2)], s[size_t(3 * i)]);
        }
    }
    // In place, twice: the pixels come back.
    const std::vector<uint8_t> before = Row(source, 4);
    // Source and target are one image, so a pixel's red has to be held while blue is written over
    // it. Swapping twice restores the row.
    ASSERT_FALSE(SwapRedBlue24(nullptr, &source, &source));
    ASSERT_FALSE(SwapRedBlue24(nullptr, &source, &source));
    EXPECT_EQ(Row(source, 4), before);

    CDibIterator rgba, small, none;
    ASSERT_FALSE(rgba.CreateRGBA32(5, 12));
    EXPECT_EQ(SwapRedBlue24(nullptr, &rgba, &none), eErrInvalidParameter);
    EXPECT_EQ(SwapRedBlue24(nullptr, nullptr, &none), eErrInvalidParameter);
    EXPECT_EQ(SwapRedBlue24(nullptr, &source, nullptr), eErrInvalidParameter);
    // An existing target is not resized: 4 columns against 5 is refused.
    ASSERT_FALSE(small.CreateRGB24(4, 12));
    EXPECT_EQ(SwapRedBlue24(nullptr, &source, &small), eErrInvalidParameter);

    CStatusControl root;
    root.m_pfnQueryCancel = CancelAlways;
    // Counted after the other images exist, so an unchanged number means that the target made by
    // the cancelled call was freed.
    const int64_t blocks = qmm_test::LiveBlocks();
    EXPECT_EQ(SwapRedBlue24(&root, &source, &none), eErrUserAbort);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks);
}

// ---------------------------------------------------------------------------
// The banded buffer's DIB imports and exports

TEST_F(DibCreate, RowIteratorImportsNormalisedDibs) {
    // An 8-bit DIB whose table is the grey ramp is grey; one entry off, it keeps its colours.
    std::vector<RGBQUAD> ramp(GetGreyRampPalette(), GetGreyRampPalette() + 256);
    SDibSpec s;
    s.width = 3;
    s.height = 2;
    s.bits = 8;
    s.clrUsed = 256;
    // The bottom row is stored first, so row 0 of the image reads 4, 5, 6. The fourth byte of each
    // row is padding.
    const std::vector<uint8_t> pixels = {1, 2, 3, 0, 4, 5, 6, 0};
    CRowIterator it;
    QmmHandle greyBlock = BlockFromBytes(DibBytes(s, ramp, pixels));
    ASSERT_FALSE(it.CreateFromDibHandle(greyBlock, ePixelNone));
    EXPECT_EQ(it.m_eNativeFormat, ePixelGrey8);
    EXPECT_EQ(it.m_aPalette.Get(), nullptr);
    // A single entry off the ramp is enough to make the image indexed, with its own palette.
    ramp[7].rgbGreen = 8;
    QmmHandle coloured = BlockFromBytes(DibBytes(s, ramp, pixels));
    ASSERT_FALSE(it.CreateFromDibHandle(coloured, ePixelNone));
    EXPECT_EQ(it.m_eNativeFormat, ePixelIndexed8);
    EXPECT_EQ(it.GetPalette()[7].rgbGreen, 8);
    // The import copies the rows and leaves no lock on the block, unlike CDibIterator, which keeps
    // one.
    EXPECT_EQ(coloured->GetLockCount(), 0u);
    BYTE* row = nullptr;
    ASSERT_FALSE(it.GetRowConst(&row, 0));
    EXPECT_EQ(std::vector<uint8_t>(row, row + 3), (std::vector<uint8_t>{4, 5, 6}));
    it.ReleaseRow(0);

    // Top-down and bottom-up give the same image.
    SDibSpec down = s;
    // A negative height marks a top-down DIB, so the same image needs its two rows stored in the
    // opposite order.
    down.height = -2;
    CRowIterator flipped;
    QmmHandle downBlock = BlockFromBytes(DibBytes(down, ramp, {4, 5, 6, 0, 1, 2, 3, 0}));
    ASSERT_FALSE(flipped.CreateFromDibHandle(downBlock, ePixelNone));
    for (int r = 0; r < 2; ++r) {
        BYTE* a = nullptr;
        BYTE* b = nullptr;
        ASSERT_FALSE(it.GetRowConst(&a, r));
        ASSERT_FALSE(flipped.GetRowConst(&b, r));
        EXPECT_EQ(std::vector<uint8_t>(a, a + 3), std::vector<uint8_t>(b, b + 3));
        it.ReleaseRow(r);
        flipped.ReleaseRow(r);
    }

    // Width 0: a 1 x 1 image of 0.
    SDibSpec empty = s;
    empty.width = 0;
    QmmHandle emptyBlock = BlockFromBytes(DibBytes(empty, ramp, {}));
    ASSERT_FALSE(it.CreateFromDibHandle(emptyBlock, ePixelNone));
    EXPECT_EQ(it.GetWidth(), 1);
    EXPECT_EQ(it.GetHeight(), 1);
    ASSERT_FALSE(it.GetRowConst(&row, 0));
    EXPECT_EQ(row[0], 0);
    it.ReleaseRow(0);

    // A format of another width is refused, as is a block without a DIB.
    EXPECT_EQ(it.CreateFromDibHandle(coloured, ePixelRGB24), eErrInvalidParameter);
    // A refused import also drops the image the iterator held before.
    EXPECT_FALSE(it.HasStorage());
    EXPECT_EQ(it.CreateFromDibHandle(CQmmBinPtr(), ePixelNone), eErrInvalidParameter);
    // The fields are format, width, height, first row, stride, entry count and table. Width 0 is
    // refused here, and stride 0 below.
    SPixelBuffer bad{ePixelRGB24, 0, 1, row, 4, 0, nullptr};
    EXPECT_EQ(it.CreateFromPixelBuffer(bad), eErrInvalidParameter);
    bad = SPixelBuffer{ePixelRGB24, 1, 1, row, 0, 0, nullptr};
    EXPECT_EQ(it.CreateFromPixelBuffer(bad), eErrInvalidParameter);
}

TEST_F(DibCreate, RowIteratorExports) {
    CRowIterator it;
    ASSERT_FALSE(it.Create(3, 2, ePixelRGB24));
    for (int r = 0; r < 2; ++r) {
        BYTE* row = nullptr;
        ASSERT_FALSE(it.GetRow(&row, r));
        // Row 0 holds 1 to 9 and row 1 holds 11 to 19, so each byte tells its place in the export.
        for (int i = 0; i < 9; ++i) row[i] = uint8_t(10 * r + i + 1);
        it.ReleaseRow(r);
    }
    // Two rows of 9 bytes, each padded to 12.
    EXPECT_EQ(it.GetImageSize(), 24u);
    CComQIPtr<IBinAccessor> bits;
    ASSERT_FALSE(it.ExportBits(&bits));
    EXPECT_EQ(BytesOfBlock(bits), (std::vector<uint8_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0,  //
                                                        1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0}));

    // Grey access over colour: an 8-bit DIB with the ramp as its table.
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelGrey8, eAccessRead));
    CComQIPtr<IBinAccessor> dib;
    ASSERT_FALSE(it.ExportToDibHandle(&dib));
    std::vector<uint8_t> d = BytesOfBlock(dib);
    // Offset 14 is the bit count, 24 the horizontal pixels per metre, 32 the number of colours.
    // The block's size is header, 256 entries of 4 bytes, and two rows of 3 pixels padded to 4.
    EXPECT_EQ(GetU16(d, 14), 8u);
    EXPECT_EQ(GetU32(d, 24), 3600u);
    EXPECT_EQ(GetU32(d, 32), 256u);
    EXPECT_EQ(GetU32(d, 40 + 4 * 77), 77u * 0x010101u);
    EXPECT_EQ(d.size(), 40u + 1024u + 8u);

    // 16-bit channels: the high bytes, as a 32-bit DIB without a table.
    CRowIterator wide;
    ASSERT_FALSE(wide.Create(1, 1, ePixelRGBA64));
    BYTE* row = nullptr;
    ASSERT_FALSE(wide.GetRow(&row, 0));
    // Each channel is a little-endian 16-bit value, so its high byte comes second: 0xA001 is
    // exported as 0xA0.
    const BYTE sample[8] = {0x01, 0xA0, 0x02, 0xB0, 0x03, 0xC0, 0x04, 0xD0};
    std::memcpy(row, sample, 8);
    wide.ReleaseRow(0);
    HGLOBAL global = nullptr;
    ASSERT_FALSE(wide.ExportToGlobalDib(&global));
    const BYTE* g = static_cast<const BYTE*>(GlobalLock(global));
    EXPECT_EQ(g[14], 32);
    EXPECT_EQ(std::vector<uint8_t>(g + 40, g + 44), (std::vector<uint8_t>{0xA0, 0xB0, 0xC0, 0xD0}));
    EXPECT_EQ(GlobalSize(global), 44u);
    // The exported memory belongs to the caller, who unlocks and then frees it.
    GlobalUnlock(global);
    GlobalFree(global);

    // A 1-bit image seen as 8-bit indices: its two colours, then black.
    CRowIterator one;
    const RGBQUAD two[2] = {{10, 20, 30, 0}, {40, 50, 60, 0}};
    ASSERT_FALSE(one.Create(2, 1, ePixelIndexed1, nullptr, two, 2));
    ASSERT_FALSE(one.SetAccessPixelFormat(ePixelIndexed8));
    ASSERT_FALSE(one.ExportToDibHandle(&dib));
    d = BytesOfBlock(dib);
    // Entry 1 at offset 44 has blue 40, green 50, red 60, read as 0x003C3228. Entry 2 at 48 is
    // past the image's two colours.
    EXPECT_EQ(GetU32(d, 44), 0x003C3228u);
    EXPECT_EQ(GetU32(d, 48), 0u);

    // Without storage the exports answer eErrAlreadyOpen, not eErrInvalidParameter, and the size
    // is 0.
    CRowIterator nothing;
    EXPECT_EQ(nothing.ExportBits(&bits), eErrAlreadyOpen);
    EXPECT_EQ(nothing.ExportToGlobalDib(&global), eErrAlreadyOpen);
    EXPECT_EQ(nothing.ExportToDibHandle(&dib), eErrAlreadyOpen);
    EXPECT_EQ(nothing.GetImageSize(), 0u);
}

// Moving rows into a DIB gives the bytes an export gives, over several bands
// and a short last one, and leaves the iterator without storage; storage
// another view shares is copied and stays whole for that view.
TEST_F(DibCreate, MovingRowsIntoADibGivesTheExportAndLeavesNoStorage) {
    const int width = 37, height = 2 * CRowIterator::kBandRows + 44;
    for (EPixelFormat format : {ePixelRGB24, ePixelIndexed8, ePixelGrey8, ePixelRGBA64}) {
        SCOPED_TRACE(format);
        CRowIterator rows;
        ASSERT_FALSE(rows.Create(width, height, format));
        // The bytes that carry pixels, without padding: 37 pixels of 24 bits are 111 bytes.
        const size_t rowBytes = (size_t(width) * GetFormatBitsPerPixel(format) + 7) / 8;
        for (int r = 0; r < height; ++r) {
            BYTE* row = nullptr;
            ASSERT_FALSE(rows.GetRow(&row, r));
            // The factor 31 is odd, so 256 rows in a row start with different bytes and a band put
            // in the wrong place shows.
            for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(r * 31 + i * 7);
            rows.ReleaseRow(r);
        }
        CComQIPtr<IBinAccessor> exported, moved, copied;
        ASSERT_FALSE(rows.ExportToDibHandle(&exported));
        const std::vector<uint8_t> expected = BytesOfBlock(exported);

        CRowIterator shared;
        // This must come before `rows` is moved, while there is storage to share.
        ASSERT_FALSE(shared.ShareStorage(rows));
        ASSERT_FALSE(shared.MoveToDibHandle(&copied));
        EXPECT_FALSE(shared.HasStorage());
        EXPECT_EQ(BytesOfBlock(copied), expected);
        // The view it shared with still holds every row.
        CComQIPtr<IBinAccessor> again;
        ASSERT_FALSE(rows.ExportToDibHandle(&again));
        EXPECT_EQ(BytesOfBlock(again), expected);

        // Now no other view holds the storage, and the bytes must be the same as when it was
        // shared.
        ASSERT_FALSE(rows.MoveToDibHandle(&moved));
        EXPECT_FALSE(rows.HasStorage());
        EXPECT_EQ(BytesOfBlock(moved), expected);
    }
    CRowIterator nothing;
    CComQIPtr<IBinAccessor> dib;
    EXPECT_EQ(nothing.MoveToDibHandle(&dib), eErrAlreadyOpen);
}

TEST_F(DibCreate, RoundTripsBetweenTheTwoBufferKinds) {
    for (EPixelFormat format : {ePixelIndexed1, ePixelIndexed4, ePixelIndexed8, ePixelIndexedAlpha8, ePixelGrey8,
                                ePixelGreyAlpha8, ePixelRGB24, ePixelRGBA32}) {
        SCOPED_TRACE(format);
        CDibIterator dib;
        ASSERT_FALSE(dib.Create(11, 5, format));
        Fill(dib, uint32_t(format) * 7);
        // Contiguous to banded through the packed DIB, and back.
        CRowIterator rows;
        // The format is passed along because the bit count alone does not settle it: 8 bits may be
        // Indexed8 or Grey8, 16 bits IndexedAlpha8 or GreyAlpha8.
        ASSERT_FALSE(rows.CreateFromDibHandle(dib.m_pBlock, format));
        CComQIPtr<IBinAccessor> block;
        ASSERT_FALSE(rows.ExportToDibHandle(&block));
        CDibIterator back;
        ASSERT_FALSE(back.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, format));
        // Whole bytes are compared, so the unused bits at a row's end must survive as well: 11
        // pixels of 1 bit fill two bytes.
        for (int r = 0; r < 5; ++r) ASSERT_EQ(Row(back, r), Row(dib, r)) << r;
        if (dib.GetColorTableCapacity() > 0) {
            EXPECT_EQ(std::memcmp(back.m_pPalette, dib.m_pPalette, 4 * size_t(dib.GetColorTableCapacity())), 0);
        }

        // Through a plain pixel area and the bare exported bits.
        CRowIterator fromBuffer;
        // The area is described from its top row with the DIB's negative stride, so the import has
        // to step downwards in memory.
        ASSERT_FALSE(fromBuffer.CreateFromPixelBuffer(SPixelBuffer{format, dib.GetWidth(), dib.GetHeight(),
                                                                   dib.m_oPixels.pTopRow, dib.m_oPixels.nStride,
                                                                   dib.GetPaletteEntryCount(), dib.m_pPalette}));
        CComQIPtr<IBinAccessor> rowBits, dibBits;
        ASSERT_FALSE(fromBuffer.ExportBits(&rowBits));
        ASSERT_FALSE(dib.ExportBits(&dibBits));
        // Both exports store the bottom row first with the same padding, so they can be compared
        // byte for byte.
        EXPECT_EQ(BytesOfBlock(rowBits), BytesOfBlock(dibBits));
    }
}

}  // namespace
