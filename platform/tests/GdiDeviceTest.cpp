// The drawing interface where no reference shows it: the 256-colour palette
// display, handles it must refuse, sizes it must not allocate, coordinates
// far off the surface, and several threads at once.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/tests/GdiTestSupport.h"

namespace {

using gdi_test_support::MakePalette;

// Runs the object check around each test, started before the body and finished after it. It also
// gives the tests a way to fill a rectangle and to read one pixel back as a colour.
class GdiDevice : public ::testing::Test {
protected:
    void SetUp() override { m_oCheck.Start(); }
    void TearDown() override { m_oCheck.Finish(); }
    // The colour of pixel (x, y) of a bitmap read back as 24 bits through the context's palette.
    static COLORREF ReadBack(HDC dc, HBITMAP bitmap, int x, int y, int width, int height) {
        // GetDIBits takes the header and the colour table as one block, and BITMAPINFO itself
        // declares room for a single colour, so this lays 256 of them directly behind the header.
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD c[256];
        } bi{};
        bi.h.biSize = sizeof bi.h;
        bi.h.biWidth = width;
        // A negative height asks for rows from the top down, so row y begins y strides into the
        // buffer.
        bi.h.biHeight = -height;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = 24;
        // Rows of a DIB are padded to a multiple of four bytes: a width of 8 needs 24 bytes and no
        // padding, a width of 5 needs 15 and takes 16.
        std::vector<uint8_t> rows(size_t((width * 3 + 3) / 4 * 4) * size_t(height));
        // The call returns the number of rows it copied. On a shortfall the result is CLR_INVALID,
        // which no RGB() value equals, so a caller's comparison fails instead of matching by
        // chance.
        if (GetDIBits(dc, bitmap, 0, UINT(height), rows.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS) != height) {
            return CLR_INVALID;
        }
        const uint8_t* p = rows.data() + size_t(y) * ((width * 3 + 3) / 4 * 4) + 3 * size_t(x);
        // The bytes of a 24-bit pixel are stored blue, green, red.
        return RGB(p[2], p[1], p[0]);
    }
    static void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
        HBRUSH brush = CreateSolidBrush(colour);
        // FillRect leaves out the right and bottom edges, so 2, 0, 4, 2 covers columns 2 and 3 of
        // rows 0 and 1. The brush is passed in and never selected, so it can be deleted straight
        // afterwards.
        const RECT r{left, top, right, bottom};
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
    gdi_test_support::CObjectCheck m_oCheck;
};

// --- The 256-colour palette display ----------------------------------------------

TEST_F(GdiDevice, PaletteDisplayAnswersAsOne) {
    // The palette size belongs to the display, not to a context, so each test that needs the
    // palette display sets it before taking the screen's context.
    gdi_test::SetScreenPaletteSize(256);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, RC_PALETTE);
    EXPECT_EQ(GetDeviceCaps(screen, SIZEPALETTE), 256);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 8);
    // The reserved entries are the static colours, ten at each end of the system palette: 0 to 9
    // and 246 to 255.
    EXPECT_EQ(GetDeviceCaps(screen, NUMRESERVED), 20);
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmBitsPerPel, 8u);
    // Pins the layout: callers put this size into dmSize, and a field added or resized would shift
    // what they read.
    EXPECT_EQ(sizeof mode, 156u);
    // Bitmaps compatible with the screen are 8-bit; with a fresh memory context, monochrome.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 4);
    BITMAP bm{};
    GetObjectA(bitmap, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 8);
    DeleteObject(bitmap);
    // The system palette starts with the static colours at both ends.
    PALETTEENTRY system[256];
    ASSERT_EQ(GetSystemPaletteEntries(screen, 0, 256, system), 256u);
    // The channels are unsigned bytes, so a sum of 0 means that each is 0, and a sum of 3 * 255
    // that each is 255.
    EXPECT_EQ(system[0].peRed + system[0].peGreen + system[0].peBlue, 0);
    EXPECT_EQ(system[255].peRed + system[255].peGreen + system[255].peBlue, 3 * 255);
    ReleaseDC(nullptr, screen);
    // True colour: no palette, 32 bits.
    gdi_test::SetScreenPaletteSize(0);
    screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    EXPECT_EQ(GetSystemPaletteEntries(screen, 0, 256, system), 0u);
    ReleaseDC(nullptr, screen);
}

// A picture's palette is resized, selected in the foreground and realized;
// what is drawn then reads back in that palette's colours, through the
// palette and through the system palette alike.
TEST_F(GdiDevice, RealizedPaletteCarriesTheColoursDrawn) {
    gdi_test::SetScreenPaletteSize(256);
    std::vector<PALETTEENTRY> entries;
    // Entry i is (6i, 255 - 6i, 3i + 7), so the forty colours differ and fit a byte: entry 17 is
    // (102, 153, 58) and entry 39 is (234, 21, 124).
    for (int i = 0; i < 40; ++i) entries.push_back(PALETTEENTRY{BYTE(i * 6), BYTE(255 - i * 6), BYTE(i * 3 + 7), 0});
    HPALETTE palette = MakePalette(entries);
    ASSERT_TRUE(ResizePalette(palette, 256));
    // With no buffer and a count of 0 the call returns the number of entries, which shows that the
    // palette grew from 40 to 256.
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 256u);
    PALETTEENTRY added{};
    GetPaletteEntries(palette, 100, 1, &added);
    EXPECT_EQ(added.peRed + added.peGreen + added.peBlue, 0);  // new entries are black

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 2);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    // FALSE asks for the foreground; a palette forced into the background would not bring its
    // colours into the system palette.
    HPALETTE oldPalette = SelectPalette(memory, palette, FALSE);
    EXPECT_EQ(RealizePalette(memory), 256u);
    PALETTEENTRY system[256];
    GetSystemPaletteEntries(screen, 0, 256, system);
    bool found = false;
    // Searches the whole system palette, because the static colours hold its first places and
    // entry 17 need not sit at index 17.
    for (const PALETTEENTRY& e : system) found |= e.peRed == entries[17].peRed && e.peGreen == entries[17].peGreen && e.peBlue == entries[17].peBlue;
    EXPECT_TRUE(found) << "the realized colours join the system palette";

    // Covers all eight columns; the next three fills each overwrite two of them, which leaves
    // entry 3 in columns 0 and 1.
    Fill(memory, 0, 0, 8, 2, RGB(entries[3].peRed, entries[3].peGreen, entries[3].peBlue));
    Fill(memory, 2, 0, 4, 2, RGB(entries[17].peRed, entries[17].peGreen, entries[17].peBlue));
    // Names the entry by its index and not by its colour; it must read back as entry 25, (150,
    // 105, 82).
    Fill(memory, 4, 0, 6, 2, PALETTEINDEX(25));
    // Entry 30 is (180, 75, 97) and the fill asks for (182, 74, 97). The neighbour, entry 31, is
    // (186, 69, 100) and lies further off, so 30 must win.
    Fill(memory, 6, 0, 8, 2, RGB(entries[30].peRed + 2, entries[30].peGreen - 1, entries[30].peBlue));  // nearest
    const int expected[4] = {3, 17, 25, 30};
    for (int k = 0; k < 4; ++k) {
        const PALETTEENTRY& e = entries[size_t(expected[k])];
        // The bitmap is read at the odd column of row 1 and the pixel at the even column of row 0,
        // so the two checks together touch both columns of each stripe.
        EXPECT_EQ(ReadBack(memory, bitmap, 2 * k + 1, 1, 8, 2), RGB(e.peRed, e.peGreen, e.peBlue)) << k;
        EXPECT_EQ(GetPixel(memory, 2 * k, 0), RGB(e.peRed, e.peGreen, e.peBlue)) << k;
    }
    SelectObject(memory, oldBitmap);
    // Read through the screen's system palette, without the picture's.
    HPALETTE created = MakePalette(std::vector<PALETTEENTRY>(system, system + 256));
    HPALETTE previous = SelectPalette(screen, created, FALSE);
    RealizePalette(screen);
    // Column 3 was filled with entry 17. The pixel holds only an index, so (102, 153, 58) comes
    // back only if that index still leads to the same colour.
    EXPECT_EQ(ReadBack(screen, bitmap, 3, 0, 8, 2), RGB(entries[17].peRed, entries[17].peGreen, entries[17].peBlue));
    SelectPalette(screen, previous, FALSE);
    DeleteObject(created);
    SelectPalette(memory, oldPalette, FALSE);
    DeleteObject(bitmap);
    DeleteObject(palette);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

TEST_F(GdiDevice, PaletteRealizationRules) {
    gdi_test::SetScreenPaletteSize(256);
    HDC screen = GetDC(nullptr);
    PALETTEENTRY before[256], after[256];
    GetSystemPaletteEntries(screen, 0, 256, before);
    // Background realization leaves the system palette alone.
    HPALETTE colours = MakePalette({{10, 20, 30, 0}, {40, 50, 60, 0}});
    // TRUE forces the background. old is the palette the screen started with; it is selected again
    // for the default-palette drawing and once more at the end, so that neither palette made here
    // is selected when it is deleted.
    HPALETTE old = SelectPalette(screen, colours, TRUE);
    RealizePalette(screen);
    GetSystemPaletteEntries(screen, 0, 256, after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    // A colour the system palette holds maps onto it; a reserved one takes an entry of its own.
    HPALETTE scratch = MakePalette({{0, 0, 0, PC_RESERVED}, {255, 255, 255, PC_RESERVED}, {255, 0, 0, 0}});
    SelectPalette(screen, scratch, FALSE);
    // The count covers the three entries handled, including the red one that only mapped onto an
    // existing colour.
    EXPECT_EQ(RealizePalette(screen), 3u);
    GetSystemPaletteEntries(screen, 0, 256, after);
    // Black and white are already static colours, yet as reserved entries they may not share. They
    // take 10 and 11, the first places after the ten static ones, while plain red is matched to
    // its static entry and leaves 12 alone.
    EXPECT_EQ(after[10].peRed + after[10].peGreen + after[10].peBlue, 0);
    EXPECT_EQ(after[11].peRed + after[11].peGreen + after[11].peBlue, 3 * 255);
    EXPECT_FALSE(after[12].peRed == 255 && after[12].peGreen == 0 && after[12].peBlue == 0) << "red is a static colour";
    // Static colours drawn through the default palette stay themselves.
    SelectPalette(screen, old, FALSE);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 2, 1);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    Fill(memory, 0, 0, 1, 1, RGB(255, 0, 0));
    Fill(memory, 1, 0, 2, 1, RGB(160, 160, 164));
    EXPECT_EQ(GetPixel(memory, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(memory, 1, 0), RGB(160, 160, 164));
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    // On a true-colour display realizing changes nothing and counts the entries.
    gdi_test::SetScreenPaletteSize(0);
    SelectPalette(screen, colours, FALSE);
    EXPECT_EQ(RealizePalette(screen), 2u);
    SelectPalette(screen, old, FALSE);
    DeleteObject(colours);
    DeleteObject(scratch);
    ReleaseDC(nullptr, screen);
}

// --- Handles ------------------------------------------------------------------------

TEST_F(GdiDevice, HandlesItDoesNotKnowAreRefused) {
    HDC dc = CreateCompatibleDC(nullptr);
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
    // Wrong kinds.
    EXPECT_EQ(SelectPalette(dc, reinterpret_cast<HPALETTE>(pen), FALSE), nullptr);
    EXPECT_EQ(GetPaletteEntries(reinterpret_cast<HPALETTE>(bitmap), 0, 0, nullptr), 0u);
    EXPECT_EQ(SelectObject(dc, dc), nullptr);
    // DeleteObject does not take contexts, so dc must survive this; the checks below still use it,
    // and DeleteDC has to succeed at the end.
    EXPECT_FALSE(DeleteObject(dc));
    EXPECT_EQ(GetDeviceCaps(reinterpret_cast<HDC>(pen), HORZRES), 0);
    EXPECT_FALSE(Rectangle(reinterpret_cast<HDC>(bitmap), 0, 0, 2, 2));
    EXPECT_EQ(CreatePatternBrush(reinterpret_cast<HBITMAP>(pen)), nullptr);
    // Stale handles, and handles that were never made.
    int local = 0;
    // The address of a local variable, a tiny number and the highest address. Reading memory
    // through the last two would crash, so the refusal has to come without following the pointer.
    for (void* bogus : {static_cast<void*>(&local), reinterpret_cast<void*>(uintptr_t(1)), reinterpret_cast<void*>(~uintptr_t(0))}) {
        EXPECT_EQ(SelectObject(dc, bogus), nullptr);
        EXPECT_EQ(GetObjectType(bogus), 0u);
        EXPECT_FALSE(LineTo(static_cast<HDC>(bogus), 1, 1));
    }
    ASSERT_TRUE(DeleteObject(pen));
    ASSERT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(SelectObject(dc, pen), nullptr);
    // For a live bitmap a null buffer asks for the size needed, so 0 here means that the stale
    // handle was refused.
    EXPECT_EQ(GetObjectA(bitmap, 0, nullptr), 0);
    EXPECT_FALSE(DeleteObject(pen));
    // If freed values were handed out again, a stale copy of the old handle would quietly name
    // this new pen.
    HPEN again = CreatePen(PS_SOLID, 1, 0);
    EXPECT_NE(again, pen) << "handles are never reused";
    DeleteObject(again);
    EXPECT_TRUE(DeleteDC(dc));
    // Once deleted, the context is refused like any other stale handle: by a second delete, by
    // SaveDC with 0, and by drawing.
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_EQ(SaveDC(dc), 0);
    EXPECT_FALSE(PatBlt(dc, 0, 0, 1, 1, WHITENESS));
}

// A deleted object that a saved state still names is not brought back.
TEST_F(GdiDevice, RestoreDoesNotReviveDeletedObjects) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HGDIOBJ old = SelectObject(dc, red);
    ASSERT_EQ(SaveDC(dc), 1);
    // The brush leaves the current state before it is deleted; only the saved state still names
    // it.
    SelectObject(dc, old);
    ASSERT_TRUE(DeleteObject(red));
    ASSERT_TRUE(RestoreDC(dc, -1));
    // -1 restored the latest saved state, whose brush is gone, so the context keeps the brush it
    // had just before the restore.
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), old);
    EXPECT_EQ(GetObjectType(red), 0u);
    DeleteDC(dc);
}

// --- Sizes ---------------------------------------------------------------------------

TEST_F(GdiDevice, SizesAreBoundedBeforeAllocating) {
    HDC screen = GetDC(nullptr);
    // One row of 2,097,152 pixels takes only 8 MiB at 32 bits, so this case asks for a limit on
    // the side as well as on the total.
    EXPECT_EQ(CreateCompatibleBitmap(screen, 1 << 21, 1), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(screen, 1 << 16, 1 << 16), nullptr);  // 16 GiB
    EXPECT_EQ(CreateCompatibleBitmap(screen, -5, 5), nullptr);
    // 2^20 by 2^12 pixels of four bytes is 2^34 bytes. A product kept in 32 bits would wrap to 0
    // and look small, so the size has to be worked out in a wider type.
    EXPECT_EQ(CreateBitmap(1 << 20, 1 << 12, 1, 32, nullptr), nullptr);
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD c[256];
    } bi{};
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = 1 << 20;
    bi.h.biHeight = 1 << 11;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 32;
    // Starts as something other than null, so the null found afterwards shows that the failed call
    // cleared it.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    struct {
        const char* what;
        int width, height, planes, count;
        DWORD compression;
    } bad[] = {{"zero width", 0, 4, 1, 8, BI_RGB},          {"zero height", 4, 0, 1, 8, BI_RGB},
               {"two planes", 4, 4, 2, 8, BI_RGB},          {"3 bits", 4, 4, 1, 3, BI_RGB},
               {"run-length", 4, 4, 1, 8, BI_RLE8},         {"24-bit fields", 4, 4, 1, 24, BI_BITFIELDS},
               {"negative width", -4, 4, 1, 8, BI_RGB}};
    // Each row breaks one rule and keeps the other fields valid, so a failure points at that rule.
    // DibImageBytes must answer 0 for the same headers that CreateDIBSection refuses.
    for (const auto& b : bad) {
        bi.h.biWidth = b.width;
        bi.h.biHeight = b.height;
        bi.h.biPlanes = WORD(b.planes);
        bi.h.biBitCount = WORD(b.count);
        bi.h.biCompression = b.compression;
        EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << b.what;
        EXPECT_EQ(DibImageBytes(bi.h), 0u) << b.what;
    }
    // Bit fields that overlap or are not contiguous.
    bi.h.biWidth = bi.h.biHeight = 4;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 16;
    bi.h.biCompression = BI_BITFIELDS;
    // In the first set 0xF800 and 0x0FE0 share bit 11. In the second 0x07C1 is bits 6 to 10 plus a
    // lone bit 0, so it has a gap but overlaps nothing.
    const DWORD masks[2][3] = {{0xF800, 0x0FE0, 0x001F}, {0xF800, 0x07C1, 0x001E}};
    for (const auto& m : masks) {
        // With BI_BITFIELDS the three masks stand where the colour table would begin. m is a
        // reference to an array, so sizeof gives all 12 bytes.
        std::memcpy(bi.c, m, sizeof m);
        EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    }
    // When the system has no memory for a bitmap, there is no bitmap.
    gdi_test::FailBitmapAllocation(true);
    // A 16 by 16 bitmap is well within the limits, so only the forced failure can refuse it. The
    // switch goes off again right after, so that later bitmaps can be made.
    EXPECT_EQ(CreateCompatibleBitmap(screen, 16, 16), nullptr);
    gdi_test::FailBitmapAllocation(false);
    ReleaseDC(nullptr, screen);
}

// --- Far coordinates ---------------------------------------------------------------------

TEST_F(GdiDevice, CoordinatesFarOffTheSurfaceDrawQuickly) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 64, 64);
    ReleaseDC(nullptr, screen);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    // The brush's only handle is in the context; the last lines get it back from SelectObject and
    // delete it then, when it is no longer selected. The pens in the loop are handled alike.
    HGDIOBJ oldBrush = SelectObject(dc, CreateSolidBrush(RGB(0, 0, 255)));
    const auto start = std::chrono::steady_clock::now();
    PatBlt(dc, 0, 0, 64, 64, WHITENESS);
    // The corners lie at both ends of the int range, so a difference such as INT_MAX - INT_MIN
    // does not fit an int. The small offsets keep the edges from being exactly level or upright.
    const POINT far[4] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN + 7}, {INT_MAX - 3, INT_MAX}, {INT_MIN + 1, INT_MAX - 1}};
    EXPECT_TRUE(Polygon(dc, far, 4));
    EXPECT_EQ(GetPixel(dc, 32, 32), RGB(0, 0, 255)) << "the visible part of a huge polygon is filled";
    // Runs the outlines with a thin pen and a wide one. The dashed line spans over four billion
    // units, so stepping along all of it, dash by dash, would break the time limit below.
    for (int width : {0, 9}) {
        HGDIOBJ oldPen = SelectObject(dc, CreatePen(PS_DASH, width, RGB(255, 0, 0)));
        EXPECT_TRUE(MoveToEx(dc, INT_MIN, 32, nullptr));
        EXPECT_TRUE(LineTo(dc, INT_MAX, 33));
        EXPECT_TRUE(Ellipse(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX));
        EXPECT_TRUE(Polyline(dc, far, 4));
        // The largest radius and a sweep of 1e9 degrees, about 2.8 million full turns.
        EXPECT_TRUE(AngleArc(dc, 0, 0, 0xFFFFFFFFu, 0, 1e9f));
        DeleteObject(SelectObject(dc, oldPen));
    }
    // A world transform that sends everything far beyond the surface.
    SetGraphicsMode(dc, GM_ADVANCED);
    const XFORM huge{1e30f, 0, 0, 1e30f, 0, 0};
    // World transforms are accepted only in the advanced graphics mode set above. At this scale
    // INT_MAX becomes about 2e39, beyond the range of a float, so the results cannot simply be
    // converted back to int.
    EXPECT_TRUE(SetWorldTransform(dc, &huge));
    EXPECT_TRUE(Rectangle(dc, INT_MIN, 0, INT_MAX, 10));
    EXPECT_TRUE(StretchBlt(dc, 0, 0, INT_MAX, INT_MAX, dc, 0, 0, 1, 1, SRCCOPY));
    // Undoes the huge scale, so that the stretch below is tested with the mapping mode alone.
    EXPECT_TRUE(ModifyWorldTransform(dc, nullptr, MWT_IDENTITY));
    SetMapMode(dc, MM_ANISOTROPIC);
    // With the window extent still at its default of 1, each logical unit becomes INT_MAX pixels.
    SetViewportExtEx(dc, INT_MAX, INT_MAX, nullptr);
    EXPECT_TRUE(StretchBlt(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX, dc, 0, 0, 64, 64, SRCINVERT));
    // The one-element list lives until the end of the full expression, long enough for FillRect to
    // read it. The brush is a stock object and is not deleted.
    EXPECT_TRUE(FillRect(dc, std::data({RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}}), static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))));
    // One limit covers all the drawing since start; work that grew with the coordinates instead of
    // the 64 by 64 surface would run past it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    DeleteObject(SelectObject(dc, oldBrush));
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// --- The monochrome scratch surface ---------------------------------------------------------

// A bitmap compatible with a fresh memory context is monochrome; copied into
// another bitmap made compatible with it, white stays white.
TEST_F(GdiDevice, MonochromeCopiesKeepWhite) {
    HDC scratch = CreateCompatibleDC(nullptr);
    HBITMAP mask = CreateCompatibleBitmap(scratch, 9, 5);
    HGDIOBJ old = SelectObject(scratch, mask);
    PatBlt(scratch, 0, 0, 9, 5, BLACKNESS);
    // Whitens columns 2 to 6 of rows 1 to 3. The copy below takes columns 5 to 8 of those rows, so
    // it straddles the right edge of the white area.
    Fill(scratch, 2, 1, 7, 4, RGB(255, 255, 255));
    HDC copyDc = CreateCompatibleDC(scratch);
    HBITMAP copy = CreateCompatibleBitmap(scratch, 4, 3);
    BITMAP bm{};
    GetObjectA(copy, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel * bm.bmPlanes, 1);
    HGDIOBJ oldCopy = SelectObject(copyDc, copy);
    ASSERT_TRUE(BitBlt(copyDc, 0, 0, 4, 3, scratch, 5, 1, SRCCOPY));
    // GetDIBits expects a bitmap that is not selected into a context.
    SelectObject(copyDc, oldCopy);
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD c[2];
    } bi{};
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = 4;
    bi.h.biHeight = -3;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 1;
    // A row of four 1-bit pixels is padded to four bytes, so each row fills one uint32_t.
    uint32_t rows[3] = {};
    ASSERT_EQ(GetDIBits(copyDc, copy, 0, 3, rows, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS), 3);
    // The call also fills in the colour table: 0 is black and 1 is white, so a set bit below means
    // a white pixel.
    EXPECT_EQ(bi.c[0].rgbRed + bi.c[0].rgbGreen + bi.c[0].rgbBlue, 0);
    EXPECT_EQ(bi.c[1].rgbRed + bi.c[1].rgbGreen + bi.c[1].rgbBlue, 3 * 255);
    // The leftmost pixel is the top bit of the row's first byte, which is the low byte of the
    // integer on a little-endian machine. White, white, black, black is 1100, hence 0xC0; the mask
    // drops the padding bits.
    for (uint32_t row : rows) EXPECT_EQ(row & 0xF0, 0xC0u);  // columns 5 and 6 white, 7 and 8 black
    DeleteObject(copy);
    DeleteDC(copyDc);
    SelectObject(scratch, old);
    DeleteObject(mask);
    DeleteDC(scratch);
}

// --- Threads ----------------------------------------------------------------------------------

TEST_F(GdiDevice, ThreadsDrawAtOnce) {
    std::vector<std::thread> threads;
    // One slot for each thread, all made before the threads start. Each thread writes only its own
    // slot and the vector is never resized, so no lock is needed.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &good] {
            for (int round = 0; round < 50; ++round) {
                HDC dc = CreateCompatibleDC(nullptr);
                HBITMAP bitmap = CreateBitmap(16, 16, 1, 32, nullptr);
                HGDIOBJ old = SelectObject(dc, bitmap);
                // Red is 0, 60, 120 or 180 depending on the thread, so a pixel or brush that came
                // from another thread would show as a wrong colour.
                HGDIOBJ oldBrush = SelectObject(dc, CreateSolidBrush(RGB(t * 60, 10, 20)));
                Ellipse(dc, 0, 0, 16, 16);
                // Adds 1 when the centre, which lies well inside the ellipse, has this thread's
                // colour.
                good[size_t(t)] += GetPixel(dc, 8, 8) == RGB(t * 60, 10, 20);
                DeleteObject(SelectObject(dc, oldBrush));
                SelectObject(dc, old);
                DeleteObject(bitmap);
                DeleteDC(dc);
            }
        });
    }
    // The slots may be read only after every thread has ended.
    for (std::thread& t : threads) t.join();
    for (int g : good) EXPECT_EQ(g, 50);
}

}  // namespace

namespace {

// Colours that name a palette: an index into the selected palette, or the
// palette's nearest colour; and the stock pen and brush that take the
// context's own colours.
TEST_F(GdiDevice, PaletteColoursAndContextColours) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(8, 1, 1, 32, nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HPALETTE palette = MakePalette({{10, 20, 30, 0}, {200, 100, 50, 0}});
    HPALETTE oldPalette = SelectPalette(dc, palette, FALSE);
    // SetPixel returns the colour really set, so the result shows what the palette reference was
    // turned into.
    EXPECT_EQ(SetPixel(dc, 0, 0, PALETTEINDEX(1)), RGB(200, 100, 50));
    EXPECT_EQ(SetPixel(dc, 1, 0, PALETTEINDEX(7)), RGB(10, 20, 30)) << "beyond the palette: its first entry";
    EXPECT_EQ(SetPixel(dc, 2, 0, PALETTERGB(1, 2, 3)), RGB(1, 2, 3)) << "a true-colour surface keeps the colour";
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(DC_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
    // Returns the colour it replaces, which is white in a fresh context.
    EXPECT_EQ(SetDCBrushColor(dc, RGB(0, 99, 0)), RGB(255, 255, 255));
    SetDCPenColor(dc, RGB(99, 0, 0));
    // Fills columns 3 and 4 with the context's brush colour. The line after it covers 5 and 6,
    // since LineTo leaves out its end point.
    PatBlt(dc, 3, 0, 2, 1, PATCOPY);
    MoveToEx(dc, 5, 0, nullptr);
    LineTo(dc, 7, 0);
    EXPECT_EQ(GetPixel(dc, 4, 0), RGB(0, 99, 0));
    EXPECT_EQ(GetPixel(dc, 6, 0), RGB(99, 0, 0));
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    SelectPalette(dc, oldPalette, FALSE);
    SelectObject(dc, oldBitmap);
    DeleteObject(palette);
    DeleteObject(bitmap);
    DeleteDC(dc);
    // On the palette display a palette colour is the nearest entry.
    gdi_test::SetScreenPaletteSize(256);
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    bitmap = CreateCompatibleBitmap(screen, 2, 1);
    oldBitmap = SelectObject(dc, bitmap);
    palette = MakePalette({{10, 20, 30, 0}, {200, 100, 50, 0}});
    oldPalette = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
    // Each channel is 10 away from (200, 100, 50), while (10, 20, 30) is 180, 90 and 10 away, so
    // the second entry is the nearest.
    EXPECT_EQ(SetPixel(dc, 0, 0, PALETTERGB(190, 110, 40)), RGB(200, 100, 50));
    SelectPalette(dc, oldPalette, FALSE);
    SelectObject(dc, oldBitmap);
    DeleteObject(palette);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

}  // namespace
