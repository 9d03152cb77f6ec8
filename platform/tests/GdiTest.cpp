/*
 * Exercises palettes, bitmap objects and the conversion of bitmap bits to DIB layouts, mostly
 * through return values and the bytes written. The fixture resets the interface's test state,
 * notes the number of live objects, and after each body requires the same number, no open contexts
 * and no counted misuse. Tests therefore have to deselect, release and delete what they use.
 * Switches in gdi_test change the screen palette or make calls fail on demand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/windows/WinDefs.h"

namespace {

class Gdi : public ::testing::Test {
protected:
    // The baseline is taken after the reset, so it describes the state in which the test body
    // starts.
    void SetUp() override {
        gdi_test::Reset();
        m_nObjects = gdi_test::LiveObjects();
    }
    // The counters are read before the reset, which would otherwise wipe out what they are to
    // show.
    void TearDown() override {
        EXPECT_EQ(gdi_test::LiveObjects(), m_nObjects) << "graphics objects left behind";
        EXPECT_EQ(gdi_test::OpenDCs(), 0) << "contexts not released";
        EXPECT_EQ(gdi_test::Misuses(), 0);
        gdi_test::Reset();
    }

    // A LOGPALETTE with room for `count` entries.
    static std::vector<uint8_t> LogPalette(const std::vector<PALETTEENTRY>& entries, WORD version = 0x300) {
        // Four bytes of version and count, then four for each entry: three entries take 16 bytes.
        // Room for one entry is kept even when there are none, because LOGPALETTE itself declares
        // one.
        std::vector<uint8_t> block(4 + 4 * std::max<size_t>(entries.size(), 1));
        LOGPALETTE* p = reinterpret_cast<LOGPALETTE*>(block.data());
        p->palVersion = version;
        p->palNumEntries = static_cast<WORD>(entries.size());
        if (!entries.empty()) std::memcpy(p->palPalEntry, entries.data(), 4 * entries.size());
        return block;
    }

    // BITMAPINFO with a full colour table for `bits`.
    struct SDibInfo {
        // Reserves 1064 bytes, a 40-byte header and 256 colours, so GetDIBits can write the table
        // for any depth up to 8 bits. The vector starts zeroed, which leaves the remaining header
        // fields and the colours at zero.
        explicit SDibInfo(int width, int height, int bits) : block(sizeof(BITMAPINFOHEADER) + 4 * 256) {
            BITMAPINFOHEADER& h = Header();
            h.biSize = sizeof(BITMAPINFOHEADER);
            h.biWidth = width;
            h.biHeight = height;
            h.biPlanes = 1;
            h.biBitCount = static_cast<WORD>(bits);
            h.biCompression = BI_RGB;
        }
        BITMAPINFOHEADER& Header() { return *reinterpret_cast<BITMAPINFOHEADER*>(block.data()); }
        BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(block.data()); }
        // The table begins right after the header. The reference points into block and lives no
        // longer than this object.
        const RGBQUAD& Colour(int i) const {
            return reinterpret_cast<const RGBQUAD*>(block.data() + sizeof(BITMAPINFOHEADER))[i];
        }
        std::vector<uint8_t> block;
    };

    int64_t m_nObjects = 0;
};

TEST_F(Gdi, Palettes) {
    const std::vector<PALETTEENTRY> entries = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    EXPECT_EQ(CreatePalette(nullptr), nullptr);
    EXPECT_EQ(CreatePalette(reinterpret_cast<LOGPALETTE*>(LogPalette(entries, 0x200).data())), nullptr);
    // The block has room for an entry, but the count in it is zero, and that is what gets refused.
    EXPECT_EQ(CreatePalette(reinterpret_cast<LOGPALETTE*>(LogPalette({}).data())), nullptr);

    std::vector<uint8_t> block = LogPalette(entries);
    HPALETTE palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(block.data()));
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(gdi_test::LiveObjects(), m_nObjects + 1);
    PALETTEENTRY read[3] = {};
    // Five entries are asked for from index 1, but only two remain. They land at the start of the
    // buffer, so read[0] is the green entry.
    EXPECT_EQ(GetPaletteEntries(palette, 1, 5, read), 2u);
    EXPECT_EQ(read[0].peGreen, 255);
    EXPECT_EQ(read[1].peBlue, 255);
    WORD count = 0;
    // For a palette, GetObjectA yields just the number of entries as a WORD.
    EXPECT_EQ(GetObjectA(palette, sizeof count, &count), int(sizeof count));
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_FALSE(DeleteObject(palette));
    EXPECT_EQ(GetPaletteEntries(palette, 0, 3, read), 0u);

    // The same block was accepted above, so a null result can come only from this switch.
    gdi_test::FailCreatePalette(true);
    EXPECT_EQ(CreatePalette(reinterpret_cast<LOGPALETTE*>(block.data())), nullptr);
}

TEST_F(Gdi, ScreenAndStockPalette) {
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // The screen starts without a hardware palette, so its size is zero and no system entries are
    // returned.
    EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), 0);
    PALETTEENTRY system[256];
    EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, system), 0u);
    gdi_test::SetScreenPaletteSize(256);
    EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), 256);
    std::vector<PALETTEENTRY> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[size_t(i)] = PALETTEENTRY{BYTE(i), BYTE(i), BYTE(255 - i), 0};
    gdi_test::SetSystemPalette(ramp.data(), 256);
    EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, system), 256u);
    // Entry 200 of the ramp has blue 255 - 200 = 55.
    EXPECT_EQ(system[200].peBlue, 55);

    HPALETTE stock = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(GetStockObject(DEFAULT_PALETTE), stock);
    // Without a buffer the call returns the number of entries, here the 20 of the default palette.
    EXPECT_EQ(GetPaletteEntries(stock, 0, 0, nullptr), 20u);
    PALETTEENTRY last{};
    GetPaletteEntries(stock, 19, 1, &last);
    // The three channels add up to 765 only if each is 255, so the last entry is white.
    EXPECT_EQ(last.peRed + last.peGreen + last.peBlue, 3 * 255);
    // Stock objects outlive DeleteObject.
    EXPECT_TRUE(DeleteObject(stock));
    EXPECT_EQ(GetPaletteEntries(stock, 0, 0, nullptr), 20u);
    // A new context has the stock palette selected.
    EXPECT_EQ(SelectPalette(dc, stock, FALSE), stock);
    EXPECT_EQ(RealizePalette(dc), 20u);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
    // The context was already released, so a second release reports failure.
    EXPECT_EQ(ReleaseDC(nullptr, dc), 0);
}

TEST_F(Gdi, SelectedPalettesMustBeDeselectedFirst) {
    std::vector<uint8_t> block = LogPalette({{1, 2, 3, 0}});
    HPALETTE palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(block.data()));
    HDC dc = GetDC(nullptr);
    HPALETTE old = SelectPalette(dc, palette, FALSE);
    // Deleted while selected: counted, and kept until the context lets go of it.
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_EQ(gdi_test::Misuses(), 1);
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 1u);
    SelectPalette(dc, old, FALSE);
    // Letting go of the palette completes the pending deletion: the handle now has no entries, and
    // deleting it again fails.
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 0u);
    EXPECT_FALSE(DeleteObject(palette));
    ReleaseDC(nullptr, dc);
    // Releasing a context with a created palette still selected is counted too.
    palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(block.data()));
    dc = GetDC(nullptr);
    SelectPalette(dc, palette, FALSE);
    ReleaseDC(nullptr, dc);
    // The counter has not been reset since the first misuse, so it stands at two.
    EXPECT_EQ(gdi_test::Misuses(), 2);
    EXPECT_TRUE(DeleteObject(palette));
    // Clears the misuses this test caused on purpose; TearDown would otherwise fail on them.
    gdi_test::Reset();
}

TEST_F(Gdi, BitmapObjects) {
    // An empty size gives the stock 1 x 1 monochrome bitmap, which survives DeleteObject.
    HBITMAP empty = CreateBitmap(0, 1, 1, 8, nullptr);
    BITMAP one{};
    ASSERT_EQ(GetObjectA(empty, sizeof one, &one), int(sizeof one));
    // The product is 1 only if width, height and depth are all 1, given that none is negative.
    EXPECT_EQ(one.bmWidth * one.bmHeight * one.bmBitsPixel, 1);
    EXPECT_TRUE(DeleteObject(empty));
    EXPECT_EQ(CreateBitmap(0, 1, 1, 8, nullptr), empty);
    // Unlike a zero width, a negative one is an error. So are 3 bits per pixel, and 3 planes of 4
    // bits.
    EXPECT_EQ(CreateBitmap(-1, 1, 1, 8, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(1, 1, 1, 3, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(1, 1, 3, 4, nullptr), nullptr);
    struct {
        // Rows are padded to 16 bits: 3 pixels of 24 bits take 9 bytes and round up to 10, and 17
        // pixels of 1 bit take 4. The last case shows that widthBytes counts a single plane.
        int width, planes, bits, widthBytes;
    } cases[] = {{9, 1, 1, 2}, {17, 1, 1, 4}, {5, 1, 4, 4}, {3, 1, 8, 4}, {3, 1, 16, 6}, {3, 1, 24, 10},
                 {3, 1, 32, 12}, {5, 2, 1, 2}};
    for (const auto& c : cases) {
        HBITMAP bitmap = CreateBitmap(c.width, 7, UINT(c.planes), UINT(c.bits), nullptr);
        ASSERT_NE(bitmap, nullptr);
        BITMAP record{};
        // A buffer too small for the record yields zero, while a null buffer yields the size
        // needed.
        EXPECT_EQ(GetObjectA(bitmap, 2, &record), 0);
        EXPECT_EQ(GetObjectA(bitmap, sizeof record, nullptr), int(sizeof record));
        ASSERT_EQ(GetObjectA(bitmap, sizeof record, &record), int(sizeof record));
        EXPECT_EQ(record.bmWidth, c.width);
        EXPECT_EQ(record.bmHeight, 7);
        EXPECT_EQ(record.bmPlanes, c.planes);
        EXPECT_EQ(record.bmBitsPixel, c.bits);
        EXPECT_EQ(record.bmWidthBytes, c.widthBytes) << c.width << " x " << c.bits;
        EXPECT_TRUE(DeleteObject(bitmap));
    }
    EXPECT_EQ(GetObjectA(nullptr, 24, nullptr), 0);
}

TEST_F(Gdi, DeviceBitsOfEveryDepth) {
    // Three pixels in two rows, top-down, each row padded to 16 bits.
    HDC dc = GetDC(nullptr);
    std::vector<uint8_t> block = LogPalette({{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {255, 255, 255, 0}});
    HPALETTE palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(block.data()));
    HPALETTE old = SelectPalette(dc, palette, FALSE);

    // 2-bit indices 0, 1, 2 / 3, 2, 1 to 4 bits: the indices pass unchanged.
    const uint8_t two[] = {0x18, 0, 0xE4, 0};
    HBITMAP bitmap = CreateBitmap(3, 2, 1, 2, two);
    SDibInfo nibbles(3, 2, 4);
    uint8_t out[8] = {};
    ASSERT_EQ(GetDIBits(dc, bitmap, 0, 2, out, nibbles.Info(), DIB_RGB_COLORS), 2);
    // Three nibbles take two bytes, padded to the four-byte rows of a DIB, so two rows take 8.
    EXPECT_EQ(nibbles.Header().biSizeImage, 8u);
    EXPECT_EQ(out[0], 0x32);  // the bottom row first
    EXPECT_EQ(out[1], 0x10);
    EXPECT_EQ(out[4], 0x01);
    EXPECT_EQ(out[5], 0x20);
    EXPECT_EQ(nibbles.Colour(1).rgbRed, 255);
    EXPECT_EQ(nibbles.Colour(3).rgbBlue, 255);
    EXPECT_EQ(nibbles.Colour(4).rgbRed, 0);  // beyond the palette: black
    // To 1 bit the indices that do not fit take the nearest of entries 0 and 1.
    SDibInfo mono(3, 2, 1);
    ASSERT_EQ(GetDIBits(dc, bitmap, 0, 2, out, mono.Info(), DIB_RGB_COLORS), 2);
    // The bottom row is white, green, red. White differs from red in two channels and from black
    // in three, so it becomes 1; green differs from black in one and becomes 0; red is entry 1
    // itself. The shift drops the five unused bits.
    EXPECT_EQ(out[0] >> 5, 0b101);  // white is nearer red, green nearer black
    DeleteObject(bitmap);

    // 16 bits are 5-6-5; 24 and 32 bits blue, green, red (and a fourth byte).
    const uint16_t wide[] = {0xF800, 0x07E0, 0x001F, 0, 0x0000, 0xFFFF};
    // Six bytes a row are already even, so there is no padding: the fourth value is the first
    // pixel of the second row. That row is black, black, white and comes out first.
    bitmap = CreateBitmap(3, 2, 1, 16, wide);
    SDibInfo rgb(3, 2, 24);
    uint8_t colours[24] = {};
    ASSERT_EQ(GetDIBits(dc, bitmap, 0, 2, colours, rgb.Info(), DIB_RGB_COLORS), 2);
    // Full channels must widen to 255, not 248 as a plain shift of five bits would give. Each row
    // of 9 bytes ends in three bytes of padding.
    const uint8_t expected16[] = {0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(colours, expected16, 24), 0);
    DeleteObject(bitmap);
    // The fourth byte, 99, must not appear in the 24-bit output.
    const uint8_t quads[] = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99, 13, 14, 15, 99, 16, 17, 18, 99};
    bitmap = CreateBitmap(3, 2, 1, 32, quads);
    ASSERT_EQ(GetDIBits(dc, bitmap, 0, 2, colours, rgb.Info(), DIB_RGB_COLORS), 2);
    const uint8_t expected32[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    EXPECT_EQ(std::memcmp(colours, expected32, 24), 0);
    // 24-bit colours to 8 bits: the nearest palette entry.
    SDibInfo bytes(3, 2, 8);
    ASSERT_EQ(GetDIBits(dc, bitmap, 0, 2, colours, bytes.Info(), DIB_RGB_COLORS), 2);
    // All channels are 18 or less, so the black entry 0 is the nearest.
    EXPECT_EQ(colours[0], 0);

    // One line from the middle, top-down output, and the refusals.
    ASSERT_EQ(GetDIBits(dc, bitmap, 1, 5, colours, rgb.Info(), DIB_RGB_COLORS), 1);
    EXPECT_EQ(colours[0], 1);  // scan line 1 from the bottom is the top row
    SDibInfo topDown(3, -2, 24);
    // The negative height asks for rows from the top down, so the first byte is now that of the
    // top row.
    ASSERT_EQ(GetDIBits(dc, bitmap, 0, 2, colours, topDown.Info(), DIB_RGB_COLORS), 2);
    EXPECT_EQ(colours[0], 1);
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, 2, nullptr, rgb.Info(), DIB_RGB_COLORS), 2);
    SDibInfo narrow(2, 2, 24), sixteen(3, 2, 16);
    // The refusals cover a width other than the bitmap's, 16-bit output, a usage other than
    // DIB_RGB_COLORS, a start line past the end and a null bitmap.
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, 2, colours, narrow.Info(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, 2, colours, sixteen.Info(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, 2, colours, rgb.Info(), 1), 0);
    EXPECT_EQ(GetDIBits(dc, bitmap, 2, 1, colours, rgb.Info(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(dc, nullptr, 0, 2, colours, rgb.Info(), DIB_RGB_COLORS), 0);
    gdi_test::FailGetDIBits(true);
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, 2, colours, rgb.Info(), DIB_RGB_COLORS), 0);
    gdi_test::FailGetDIBits(false);
    DeleteObject(bitmap);

    // The palette is deselected before the context is released and deleted last; either step taken
    // early would count as a misuse.
    SelectPalette(dc, old, FALSE);
    ReleaseDC(nullptr, dc);
    DeleteObject(palette);
}

}  // namespace
