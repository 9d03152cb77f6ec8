#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pixel/GdiBridge.h"
#include "pixel/Palette.h"
#include "pixel/tests/PixelOpsTestSupport.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/tests/GdiTestSupport.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

namespace {

using dib_test::Pixel;

class GdiBridge : public kff_test::CNoLeakTest {
protected:
    void SetUp() override {
        CNoLeakTest::SetUp();
        m_oCheck.Start();
    }
    void TearDown() override {
        m_oCheck.Finish();
        CNoLeakTest::TearDown();
    }
    static std::vector<PALETTEENTRY> Entries(HPALETTE palette) { return gdi_test_support::Entries(palette); }
    static HPALETTE MakePalette(const std::vector<PALETTEENTRY>& entries) { return gdi_test_support::MakePalette(entries); }
    static RGBQUAD Colour(const CDibIterator& image, int x, int y) {
        const uint64_t p = Pixel(image, x, y);
        if (image.GetBitsPerPixel() == 24) return RGBQUAD{BYTE(p), BYTE(p >> 8), BYTE(p >> 16), 0};
        return image.GetPalette()[p];
    }
    gdi_test_support::CObjectCheck m_oCheck;
};

TEST_F(GdiBridge, PalettesFromImages) {
    // Without a palette: the 8 x 8 x 4 cube.
    CDibIterator rgb;
    ASSERT_FALSE(rgb.CreateRGB24(2, 2));
    HPALETTE palette = nullptr;
    ASSERT_FALSE(CreatePaletteFromDib(&rgb, &palette));
    std::vector<PALETTEENTRY> e = Entries(palette);
    ASSERT_EQ(e.size(), 256u);
    EXPECT_EQ(e[9].peRed, 32);
    EXPECT_EQ(e[9].peGreen, 32);
    EXPECT_EQ(e[9].peBlue, 0);
    EXPECT_EQ(e[255].peRed, 224);
    EXPECT_EQ(e[255].peGreen, 224);
    EXPECT_EQ(e[255].peBlue, 192);
    DeleteObject(palette);

    // Grey: the ramp.
    CDibIterator grey;
    ASSERT_FALSE(grey.CreateGrey8(2, 2));
    ASSERT_FALSE(CreatePaletteFromDib(&grey, &palette));
    e = Entries(palette);
    ASSERT_EQ(e.size(), 256u);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(e[size_t(i)].peRed == i && e[size_t(i)].peBlue == i && !e[size_t(i)].peFlags);
    DeleteObject(palette);

    // Indexed: its own entries, red, green and blue in their places.
    const RGBQUAD colours[3] = {{1, 2, 3, 9}, {4, 5, 6, 9}, {7, 8, 9, 9}};
    CDibIterator indexed;
    ASSERT_FALSE(indexed.Create(2, 2, ePixelIndexed4, nullptr, colours, 3));
    ASSERT_FALSE(CreatePaletteFromDib(&indexed, &palette));
    e = Entries(palette);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2].peRed, 9);
    EXPECT_EQ(e[2].peBlue, 7);
    EXPECT_EQ(e[2].peFlags, 0);
    DeleteObject(palette);

    // Failures: no image, no output, no block, no palette from the interface.
    CDibIterator empty;
    EXPECT_EQ(CreatePaletteFromDib(&empty, &palette), eErrInvalidParameter);
    EXPECT_EQ(CreatePaletteFromDib(&rgb, nullptr), eErrInvalidParameter);
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(CreatePaletteFromDib(&rgb, &palette), eErrOutOfMemory);
    qmm_test::FailAllocationAfter(0);
    EXPECT_EQ(palette, nullptr);
    gdi_test::FailCreatePalette(true);
    EXPECT_EQ(CreatePaletteFromDib(&indexed, &palette), eErrOutOfMemory);
    EXPECT_EQ(palette, nullptr);
}

TEST_F(GdiBridge, BitmapsOfEveryDepth) {
    // Two rows of three pixels; colours of indexed bitmaps from a given palette.
    HPALETTE given = MakePalette({{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}});
    const uint8_t two[] = {0x1B, 0, 0xE4, 0};  // 0 1 2 3 (the fourth beyond the width) / 3 2 1
    const uint16_t wide[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410};
    const uint8_t quads[] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0, 13, 14, 15, 0, 16, 17, 18, 0};
    struct {
        int bits;
        const void* pixels;
        int depth;
        RGBQUAD topLeft, bottomRight;
    } cases[] = {
        {2, two, 4, {0, 0, 0, 0}, {0, 0, 255, 0}},
        {16, wide, 24, {0, 0, 255, 0}, {132, 130, 132, 0}},
        {32, quads, 24, {1, 2, 3, 0}, {16, 17, 18, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        HBITMAP bitmap = CreateBitmap(3, 2, 1, UINT(c.bits), c.pixels);
        CDibIterator image;
        ASSERT_FALSE(GetDibFromBitmap(bitmap, given, &image));
        EXPECT_EQ(image.GetBitsPerPixel(), c.depth);
        EXPECT_EQ(image.GetWidth(), 3);
        EXPECT_EQ(image.GetHeight(), 2);
        const RGBQUAD tl = Colour(image, 0, 0), br = Colour(image, 2, 1);
        EXPECT_EQ(std::memcmp(&tl, &c.topLeft, 3), 0);
        EXPECT_EQ(std::memcmp(&br, &c.bottomRight, 3), 0);
        DeleteObject(bitmap);
    }
    // 8 bits with the ramp selected: the result is a grey image.
    std::vector<PALETTEENTRY> rampEntries(256);
    for (int i = 0; i < 256; ++i) rampEntries[size_t(i)] = PALETTEENTRY{BYTE(i), BYTE(i), BYTE(i), 0};
    HPALETTE ramp = MakePalette(rampEntries);
    const uint8_t bytes[] = {10, 20, 30, 0, 40, 50, 60, 0};
    HBITMAP bitmap = CreateBitmap(3, 2, 1, 8, bytes);
    CDibIterator image;
    ASSERT_FALSE(GetDibFromBitmap(bitmap, ramp, &image));
    EXPECT_EQ(image.GetAccessPixelFormat(), ePixelGrey8);
    EXPECT_EQ(Pixel(image, 2, 1), 60u);
    // The iterator must be empty.
    EXPECT_EQ(GetDibFromBitmap(bitmap, ramp, &image), eErrAlreadyOpen);
    DeleteObject(bitmap);
    DeleteObject(ramp);
    DeleteObject(given);
}

TEST_F(GdiBridge, PaletteOfTheScreen) {
    const uint8_t bytes[] = {5, 19, 0, 0};
    HBITMAP bitmap = CreateBitmap(2, 1, 1, 8, bytes);
    // A true-colour display: the default palette (index 19 is white).
    CDibIterator image;
    ASSERT_FALSE(GetDibFromBitmap(bitmap, nullptr, &image));
    EXPECT_EQ(image.GetAccessPixelFormat(), ePixelIndexed8);
    RGBQUAD c = Colour(image, 1, 0);
    EXPECT_EQ(c.rgbRed + c.rgbGreen + c.rgbBlue, 3 * 255);
    // A 256-colour display: the system palette, in a palette made for the capture and deleted after.
    gdi_test::SetScreenPaletteSize(256);
    std::vector<PALETTEENTRY> system(256);
    for (int i = 0; i < 256; ++i) system[size_t(i)] = PALETTEENTRY{BYTE(i), 7, BYTE(255 - i), 0};
    gdi_test::SetSystemPalette(system.data(), 256);
    CDibIterator fromSystem;
    ASSERT_FALSE(GetDibFromBitmap(bitmap, nullptr, &fromSystem));
    c = Colour(fromSystem, 0, 0);
    EXPECT_EQ(c.rgbRed, 5);
    EXPECT_EQ(c.rgbGreen, 7);
    EXPECT_EQ(c.rgbBlue, 250);
    EXPECT_EQ(Pixel(fromSystem, 1, 0), 19u);
    DeleteObject(bitmap);
}

TEST_F(GdiBridge, FailuresReleaseWhatTheyTook) {
    HBITMAP bitmap = CreateBitmap(4, 4, 1, 24, nullptr);
    gdi_test::SetScreenPaletteSize(256);  // a palette is made and must go again
    CDibIterator image;
    gdi_test::FailGetDIBits(true);
    EXPECT_EQ(GetDibFromBitmap(bitmap, nullptr, &image), eErrDibQueryFailed);
    gdi_test::FailGetDIBits(false);
    qmm_test::FailAllocationAfter(1);  // the system palette's block
    EXPECT_EQ(GetDibFromBitmap(bitmap, nullptr, &image), eErrOutOfMemory);
    qmm_test::FailAllocationAfter(2);  // the DIB's block
    EXPECT_EQ(GetDibFromBitmap(bitmap, nullptr, &image), eErrOutOfMemory);
    qmm_test::FailAllocationAfter(0);
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(GetDibFromBitmap(nullptr, nullptr, &image), eErrInvalidParameter);
    EXPECT_EQ(GetDibFromBitmap(bitmap, nullptr, nullptr), eErrInvalidParameter);
    // A handle the interface does not know.
    int notABitmap = 0;
    EXPECT_EQ(GetDibFromBitmap(reinterpret_cast<HBITMAP>(&notABitmap), nullptr, &image), eErrInvalidParameter);
    DeleteObject(bitmap);
}

// A captured DIB is a valid BMP for two independent decoders.
TEST_F(GdiBridge, CapturesOpenInOtherDecoders) {
    kff_test::CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::vector<uint8_t> bgrx(5 * 3 * 4);
    for (size_t i = 0; i < bgrx.size(); ++i) bgrx[i] = uint8_t(i * 13);
    HBITMAP bitmap = CreateBitmap(5, 3, 1, 32, bgrx.data());
    CDibIterator image;
    ASSERT_FALSE(GetDibFromBitmap(bitmap, nullptr, &image));
    DeleteObject(bitmap);
    const std::string path = dir.File("capture.bmp");
    dib_test::WriteBmp(image, path);
    // Top row first, red, green and blue, as the bitmap holds it.
    std::string expected;
    for (size_t p = 0; p < 15; ++p) {
        for (int k : {2, 1, 0}) expected += std::to_string(int(bgrx[4 * p + size_t(k)])) + ",";
    }
    const std::string script = std::string(kff_test::kPython) +
                               " -c \"from PIL import Image; print(','.join(str(b) for b in Image.open('" + path +
                               "').convert('RGB').tobytes()) + ',')\"";
    EXPECT_EQ(kff_test::RunToolCapture(script), expected + "\n");
    EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/identify -format '%w %h %[type]' " + path).substr(0, 4), "5 3 ");
}

}  // namespace

namespace {

// As the metafile renderer uses them: a picture drawn into a bitmap compatible
// with the screen becomes a 24-bit DIB on a true-colour display and an 8-bit
// one on a 256-colour display, in the colours drawn.
TEST_F(GdiBridge, DrawingsBecomeDibsOfTheScreensDepth) {
    for (int paletteSize : {0, 256}) {
        SCOPED_TRACE(paletteSize);
        gdi_test::SetScreenPaletteSize(paletteSize);
        // The picture's palette comes from an image, is realized, then drawn with.
        const RGBQUAD colours[4] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {40, 80, 120, 0}};
        CDibIterator source;
        ASSERT_FALSE(source.Create(2, 2, ePixelIndexed4, nullptr, colours, 4));
        HPALETTE palette = nullptr;
        ASSERT_FALSE(CreatePaletteFromDib(&source, &palette));
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 6, 3);
        HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
        HPALETTE oldPalette = SelectPalette(memory, palette, FALSE);
        RealizePalette(memory);
        const RECT all{0, 0, 6, 3};
        FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        HGDIOBJ oldBrush = SelectObject(memory, CreateSolidBrush(RGB(120, 80, 40)));
        HGDIOBJ oldPen = SelectObject(memory, GetStockObject(NULL_PEN));
        Rectangle(memory, 1, 0, 4, 3);  // fills columns 1 and 2
        DeleteObject(SelectObject(memory, oldBrush));
        SelectObject(memory, oldPen);
        SelectPalette(memory, oldPalette, FALSE);
        SelectObject(memory, oldBitmap);

        CDibIterator image;
        ASSERT_FALSE(GetDibFromBitmap(bitmap, palette, &image));
        EXPECT_EQ(image.GetBitsPerPixel(), paletteSize ? 8 : 24);
        const RGBQUAD drawn = Colour(image, 2, 1), white = Colour(image, 4, 2);
        EXPECT_EQ(drawn.rgbRed, 120);
        EXPECT_EQ(drawn.rgbGreen, 80);
        EXPECT_EQ(drawn.rgbBlue, 40);
        // On the palette display white is not among the picture's colours and takes the nearest.
        EXPECT_EQ(white.rgbRed + white.rgbGreen + white.rgbBlue, paletteSize ? 120 + 80 + 40 : 3 * 255);
        DeleteObject(bitmap);
        DeleteObject(palette);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
    }
}

}  // namespace
