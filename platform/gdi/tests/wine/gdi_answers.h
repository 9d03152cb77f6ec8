/* Questions put to the interface by the reference program under Wine and by
   the tests, the same code on both sides: every answer is reported as a key
   and a number. Include after the interface's declarations. */
#ifndef KFF_GDI_ANSWERS_H
#define KFF_GDI_ANSWERS_H

#include "gdi_dib_context.h"

/* Puts fixed sequences of GDI calls to whichever implementation is linked in and hands the
   results, as key and number, to a callback. Control enters at gdi_answers, which runs the groups
   one after another. A group makes its own contexts and objects and passes values to the callback
   directly or through helpers that spread a point, size, bitmap or rectangle over several keys.
   Inside a group, state carries from one call to the next, so moving or dropping a line can change
   later answers. Many keys are built in stack buffers that are then rewritten, so the callback
   must use or copy the key before it returns. */
typedef void (*gdi_report_fn)(const char* key, long long value);

/* Reports a point under two keys: "world.p0" gives "world.p0.x" and "world.p0.y". The key is cut
   to 80 characters so that the suffix fits in the buffer, which means long keys must differ within
   their first 80. */
static void gdi_answer_point(gdi_report_fn report, const char* key, POINT p) {
    char name[96];
    size_t n = strlen(key);
    if (n > 80) n = 80;
    memcpy(name, key, n);
    /* The three bytes copied include the terminator, so for the second key it is enough to replace
       the letter after the dot. */
    memcpy(name + n, ".x", 3);
    report(name, p.x);
    name[n + 1] = 'y';
    report(name, p.y);
}

/* Sizes go out through the point helper, so a width appears under ".x" and a height under ".y". */
static void gdi_answer_size(gdi_report_fn report, const char* key, SIZE s) {
    POINT p;
    p.x = s.cx;
    p.y = s.cy;
    gdi_answer_point(report, key, p);
}

/* The virtual screen as the Parts read it. */
static void gdi_answers_screen(gdi_report_fn report) {
    /* The two contexts end differently: one from GetDC goes back through ReleaseDC, one from
       CreateCompatibleDC is destroyed with DeleteDC. */
    HDC screen = GetDC(NULL), memory = CreateCompatibleDC(NULL);
    DEVMODEA mode;
    report("screen.horzres", GetDeviceCaps(screen, HORZRES));
    report("screen.vertres", GetDeviceCaps(screen, VERTRES));
    report("screen.horzsize", GetDeviceCaps(screen, HORZSIZE));
    report("screen.vertsize", GetDeviceCaps(screen, VERTSIZE));
    report("screen.bitspixel", GetDeviceCaps(screen, BITSPIXEL));
    report("screen.planes", GetDeviceCaps(screen, PLANES));
    /* Masking leaves the flag's own bit, so a palette device answers RC_PALETTE's value and not 1. */
    report("screen.rc_palette", GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE);
    report("screen.sizepalette", GetDeviceCaps(screen, SIZEPALETTE));
    report("screen.logpixelsx", GetDeviceCaps(screen, LOGPIXELSX));
    /* No bitmap has been selected yet, so this describes a memory context with its default 1 x 1
       monochrome bitmap. */
    report("memory.bitspixel", GetDeviceCaps(memory, BITSPIXEL));
    report("memory.horzres", GetDeviceCaps(memory, HORZRES));
    memset(&mode, 0, sizeof mode);
    /* The call reads dmSize to learn how large the caller's structure is, so it has to be set
       after the memset. As a literal it doesn't follow a changed declaration of DEVMODEA. */
    mode.dmSize = 156;
    /* Success is any nonzero BOOL; the comparison turns it into 1 so that two implementations can
       agree. The zeroed structure gives the next three lines defined values if the call fails. */
    report("display.ok", EnumDisplaySettingsA(NULL, ENUM_CURRENT_SETTINGS, &mode) != 0);
    report("display.bits", (long long)mode.dmBitsPerPel);
    report("display.width", (long long)mode.dmPelsWidth);
    report("display.height", (long long)mode.dmPelsHeight);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
}

/* Reports a bitmap handle and what GetObject says of it, by writing one suffix after another over
   the same place in the name. The key is cut to 70 characters; the longest suffix, ".widthbytes",
   takes 12 bytes with its terminator. The handle may be null: "made" is then 0 and the zeroed
   structure supplies the remaining values. */
static void gdi_answer_bitmap(gdi_report_fn report, const char* key, HBITMAP bitmap) {
    BITMAP bm;
    char name[96];
    size_t n = strlen(key);
    memset(&bm, 0, sizeof bm);
    if (n > 70) n = 70;
    memcpy(name, key, n);
    memcpy(name + n, ".made", 6);
    report(name, bitmap != NULL);
    memcpy(name + n, ".size", 6);
    /* The answer is the number of bytes GetObject filled in. This call must come before the lines
       below, which read bm. */
    report(name, GetObjectA(bitmap, sizeof bm, &bm));
    memcpy(name + n, ".width", 7);
    report(name, bm.bmWidth);
    memcpy(name + n, ".height", 8);
    report(name, bm.bmHeight);
    memcpy(name + n, ".widthbytes", 12);
    report(name, bm.bmWidthBytes);
    memcpy(name + n, ".planes", 8);
    report(name, bm.bmPlanes);
    memcpy(name + n, ".bits", 6);
    report(name, bm.bmBitsPixel);
    memcpy(name + n, ".dib", 5);
    /* GetObject gives a pixel pointer for a DIB section and null for a device-dependent bitmap,
       which is how the two are told apart here. */
    report(name, bm.bmBits != NULL);
}

/* Compatible bitmaps: monochrome from a fresh memory context. */
static void gdi_answers_bitmaps(gdi_report_fn report) {
    /* CreateCompatibleBitmap takes its format from the bitmap selected in the context it is given.
       A fresh memory context holds a monochrome one, so mono has one bit per pixel even though the
       screen has colour; `other`, though made from the screen, also starts out monochrome. */
    HDC screen = GetDC(NULL), memory = CreateCompatibleDC(NULL), other = CreateCompatibleDC(screen);
    HBITMAP mono = CreateCompatibleBitmap(memory, 10, 3), colour = CreateCompatibleBitmap(screen, 10, 3), again;
    HGDIOBJ old;
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD c[256];
    } bi;
    /* Room for the larger read below: 10 pixels at 8 bits round up to 12 bytes a row, so 3 rows
       need 36 of these 64 bytes. A wider or deeper test bitmap needs a larger array. */
    DWORD bits[16];
    void* dibBits = NULL;
    HBITMAP dib;
    DIBSECTION ds;
    int i;
    gdi_answer_bitmap(report, "compatible.fresh", mono);
    gdi_answer_bitmap(report, "compatible.screen", colour);
    /* With the colour bitmap selected, the same context now yields colour bitmaps, which the next
       call shows. */
    old = SelectObject(other, colour);
    again = CreateCompatibleBitmap(other, 5, 5);
    gdi_answer_bitmap(report, "compatible.colour_selected", again);
    DeleteObject(again);
    /* The assignment inside the argument keeps the handle so that it can be deleted afterwards.
       For a zero width or height this call is documented to give a 1 x 1 monochrome bitmap, not a
       failure. */
    gdi_answer_bitmap(report, "compatible.empty", again = CreateCompatibleBitmap(memory, 0, 0));
    DeleteObject(again);
    gdi_answer_bitmap(report, "create.empty", again = CreateBitmap(0, 4, 1, 8, NULL));
    DeleteObject(again);
    /* Takes the colour bitmap out of this context, since a bitmap can be selected into one context
       at a time and the next question selects it into another. */
    SelectObject(other, old);
    report("select.bitmap_twice_first", SelectObject(memory, colour) != NULL);
    /* The bitmap is still selected in the memory context here, so this asks for a second selection
       at the same time. */
    report("select.bitmap_twice_second", SelectObject(other, colour) != NULL);
    /* Bitmaps can be selected into memory contexts alone; this puts one to a screen context. */
    report("select.screen_bitmap", SelectObject(screen, mono) != NULL);
    /* Besides making mono the drawing target, this displaces the colour bitmap, which is then free
       to be deleted at the end. */
    SelectObject(memory, mono);
    /* Colours drawn into the monochrome bitmap, read back. */
    report("mono.pixel_light", (long long)SetPixel(memory, 0, 0, RGB(200, 200, 200)));
    /* SetPixel answers with the colour it really set, which on a one-bit bitmap may differ from
       the one requested. The requested shades show where the line between black and white falls. */
    report("mono.pixel_dark", (long long)SetPixel(memory, 1, 0, RGB(100, 100, 100)));
    report("mono.pixel_middle", (long long)SetPixel(memory, 2, 0, RGB(128, 128, 128)));
    report("mono.pixel_red", (long long)SetPixel(memory, 3, 0, RGB(255, 0, 0)));
    report("mono.pixel_yellow", (long long)SetPixel(memory, 4, 0, RGB(255, 255, 0)));
    report("mono.get_white", (long long)GetPixel(memory, 0, 0));
    /* Column 10 is one past the last of a 10-pixel row. GetPixel's CLR_INVALID is an unsigned
       32-bit value, so it is reported as 4294967295 and not as -1. */
    report("mono.get_outside", (long long)GetPixel(memory, 10, 0));
    /* Its bits read back with the table black, white. */
    memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = 10;
    /* A positive height asks for bottom-up rows: the first row in memory is the bitmap's lowest
       one. */
    bi.h.biHeight = 3;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 1;
    memset(bits, 0, sizeof bits);
    SelectObject(memory, GetStockObject(WHITE_BRUSH));
    SelectObject(memory, GetStockObject(NULL_PEN));
    /* With a null pen, Rectangle fills one pixel less in width and height, on top of leaving out
       the right and bottom edges. So 5, 0, 11, 4 covers columns 5 to 9 and rows 0 to 2, the right
       half of the bitmap. */
    Rectangle(memory, 5, 0, 11, 4);
    /* GetDIBits requires that the bitmap is not selected into a context, so mono comes out before
       its bits are read. */
    SelectObject(memory, old);
    report("mono.dibits_lines", GetDIBits(screen, mono, 0, 3, bits, (BITMAPINFO*)&bi, DIB_RGB_COLORS));
    /* Packs the entry the way a COLORREF is packed, red in the low byte, so that table colours
       compare directly with the other colour answers. */
    report("mono.dibits_table0", (long long)(bi.c[0].rgbRed | bi.c[0].rgbGreen << 8 | bi.c[0].rgbBlue << 16));
    report("mono.dibits_table1", (long long)(bi.c[1].rgbRed | bi.c[1].rgbGreen << 8 | bi.c[1].rgbBlue << 16));
    /* A row of 10 one-bit pixels takes one DWORD, and the leftmost pixel is the top bit of the
       first byte. White columns 5 to 9 are the bytes 07 C0, which read as a little-endian number
       give 0xC007. Index 0 is the lowest row. */
    report("mono.dibits_row0", (long long)(bits[0] & 0xFFFF));
    /* Index 2 is the top row of the picture, the one the SetPixel calls above drew into. */
    report("mono.dibits_row2", (long long)(bits[2] & 0xFFFF));
    report("mono.dibits_sizeimage", (long long)bi.h.biSizeImage);
    bi.h.biBitCount = 8;
    /* The table is cleared so that the 8-bit read does not start from the two entries the one-bit
       read left there; the rest of the header is reused as it stands. */
    memset(bi.c, 0, sizeof bi.c);
    report("mono.dibits8_lines", GetDIBits(screen, mono, 0, 3, bits, (BITMAPINFO*)&bi, DIB_RGB_COLORS));
    report("mono.dibits8_row0", (long long)(bits[0] & 0xFFFFFFFF));
    /* A DIB section as GetObject describes it. */
    memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = 5;
    /* Negative height makes a top-down section. At 8 bits, 5 pixels round up to 8 bytes a row. */
    bi.h.biHeight = -3;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 8;
    bi.h.biClrUsed = 3;
    dib = CreateDIBSection(NULL, (BITMAPINFO*)&bi, DIB_RGB_COLORS, &dibBits, NULL, 0);
    memset(&ds, 0, sizeof ds);
    report("dibsection.size", GetObjectA(dib, sizeof ds, &ds));
    report("dibsection.widthbytes", ds.dsBm.bmWidthBytes);
    report("dibsection.bits", ds.dsBm.bmBits == dibBits);
    report("dibsection.height", ds.dsBmih.biHeight);
    report("dibsection.sizeimage", (long long)ds.dsBmih.biSizeImage);
    report("dibsection.clrused", (long long)ds.dsBmih.biClrUsed);
    /* With the size of a BITMAP, GetObject fills just that leading part. It writes over the start
       of ds, so it comes after the lines that read the full description. */
    report("dibsection.bitmap_size", GetObjectA(dib, sizeof(BITMAP), &ds));
    old = SelectObject(memory, dib);
    /* The same question as memory.bitspixel in the screen group, now with an 8-bit section
       selected, so the pair shows whether the answer follows the bitmap. */
    report("dibsection.memory_bitspixel", GetDeviceCaps(memory, BITSPIXEL));
    /* The table has three entries, all black from the memset, so white has no exact match and the
       answer is the colour the nearest-entry search settles on. */
    report("dibsection.pixel_beyond_table", (long long)SetPixel(memory, 0, 0, RGB(255, 255, 255)));
    SelectObject(memory, old);
    DeleteObject(dib);
    for (i = 0; i < 1; ++i) {
        /* Both bitmaps have left their contexts by now; deletion of a bitmap that is still
           selected is asked about in the save group. */
        report("delete.mono", DeleteObject(mono));
        report("delete.colour", DeleteObject(colour));
    }
    DeleteDC(other);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
}

/* SaveDC and RestoreDC with relative and absolute levels. */
static void gdi_answers_save_levels(gdi_report_fn report) {
    /* The sequence builds three saved levels. Level 1 holds the red pen, bitmap one and the
       default colours and mapping; level 2 adds background (1,2,3), MM_LOMETRIC, the green pen,
       bitmap two and position 7,8; level 3 adds background (4,5,6) and R2_XORPEN. The current
       state then gets background (7,8,9), so the background colour alone tells which level a
       restore has reached. */
    HDC dc = CreateCompatibleDC(NULL);
    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0)), green = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
    HBITMAP one = CreateBitmap(4, 4, 1, 1, NULL), two = CreateBitmap(4, 4, 1, 1, NULL);
    HGDIOBJ oldPen = SelectObject(dc, red), oldBitmap = SelectObject(dc, one);
    POINT p;
    report("save.first", SaveDC(dc));
    SetBkColor(dc, RGB(1, 2, 3));
    SetMapMode(dc, MM_LOMETRIC);
    SelectObject(dc, green);
    SelectObject(dc, two);
    MoveToEx(dc, 7, 8, NULL);
    report("save.second", SaveDC(dc));
    SetBkColor(dc, RGB(4, 5, 6));
    SetROP2(dc, R2_XORPEN);
    report("save.third", SaveDC(dc));
    SetBkColor(dc, RGB(7, 8, 9));
    /* Three requests that name no saved level: zero, one past the top of three, and one further
       back than the bottom. They have to leave the stack alone, or the numbers below shift. */
    report("restore.zero", RestoreDC(dc, 0));
    report("restore.beyond", RestoreDC(dc, 4));
    report("restore.too_far_back", RestoreDC(dc, -4));
    /* Relative: undoes the latest save. Level 3 comes back, so the background is (4,5,6), reported
       as 394500, and two levels remain; the save after it is therefore level 3 again. */
    report("restore.last", RestoreDC(dc, -1));
    report("restore.last.bk", (long long)GetBkColor(dc));
    report("restore.last.rop", GetROP2(dc));
    report("save.after_restore", SaveDC(dc));
    /* Absolute: goes straight to level 2 and drops level 3 on the way. The background becomes
       (1,2,3), reported as 197121, the raster operation is the default once more and the mapping
       mode is MM_LOMETRIC. */
    report("restore.absolute2", RestoreDC(dc, 2));
    report("restore.absolute2.bk", (long long)GetBkColor(dc));
    report("restore.absolute2.rop", GetROP2(dc));
    report("restore.absolute2.mapmode", GetMapMode(dc));
    /* Level 2 was used up by the restore above, so the same number now lies beyond the stack. */
    report("restore.again2", RestoreDC(dc, 2));
    /* Back to the first save: red pen, bitmap one and MM_TEXT, with the position from before the
       MoveToEx. */
    report("restore.absolute1", RestoreDC(dc, 1));
    report("restore.absolute1.bk", (long long)GetBkColor(dc));
    report("restore.absolute1.mapmode", GetMapMode(dc));
    report("restore.absolute1.pen_red", GetCurrentObject(dc, OBJ_PEN) == (HGDIOBJ)red);
    report("restore.absolute1.bitmap_one", GetCurrentObject(dc, OBJ_BITMAP) == (HGDIOBJ)one);
    GetCurrentPositionEx(dc, &p);
    gdi_answer_point(report, "restore.absolute1.position", p);
    report("restore.empty", RestoreDC(dc, -1));
    report("save.again", SaveDC(dc));
    /* Objects selected, then deleted. */
    SelectObject(dc, green);
    /* Deletes the pen while the context still uses it. The type is asked now and again after the
       pen is deselected, which shows when the handle really dies. */
    report("delete.selected_pen", DeleteObject(green));
    report("delete.selected_pen.type", (long long)GetObjectType(green));
    SelectObject(dc, oldPen);
    report("delete.deselected_pen.type", (long long)GetObjectType(green));
    /* Covers the case in which the deletion above was refused. */
    DeleteObject(green);
    report("delete.selected_bitmap", DeleteObject(one));
    SelectObject(dc, oldBitmap);
    /* Second attempt on the same bitmap, after it has left the context; together the two answers
       show how selection affects deletion. */
    report("delete.deselected_bitmap", DeleteObject(one));
    DeleteObject(two);
    DeleteObject(red);
    DeleteDC(dc);
    /* Uses the handle after DeleteDC on purpose, to see how a dead context is answered, so it has
       to stay last. */
    report("deleted_dc.save", SaveDC(dc));
}

/* Mapping modes, negative extents and world transforms. */
static void gdi_answers_mapping(gdi_report_fn report) {
    /* The names match the modes by position. MM_ANISOTROPIC keeps the extents in force when it is
       set, so its answers carry over those of MM_ISOTROPIC and the order of the list matters. */
    static const int modes[7] = {MM_LOMETRIC, MM_HIMETRIC, MM_LOENGLISH, MM_HIENGLISH, MM_TWIPS, MM_ISOTROPIC, MM_ANISOTROPIC};
    static const char* names[7] = {"lometric", "himetric", "loenglish", "hienglish", "twips", "isotropic", "anisotropic"};
    HDC dc = CreateCompatibleDC(NULL);
    char key[64];
    SIZE s;
    POINT pts[6] = {{0, 0}, {1, 1}, {-3, 7}, {25, -25}, {101, 99}, {-1, -1}};
    /* Maps x to 1.5x - 0.5y + 10 and y to 0.25x + 2y - 4. */
    XFORM xf = {1.5f, 0.25f, -0.5f, 2.0f, 10.0f, -4.0f}, got;
    int i;
    for (i = 0; i < 7; ++i) {
        SetMapMode(dc, modes[i]);
        GetWindowExtEx(dc, &s);
        strcpy(key, "map.");
        strcat(key, names[i]);
        strcat(key, ".window");
        gdi_answer_size(report, key, s);
        GetViewportExtEx(dc, &s);
        strcpy(key, "map.");
        strcat(key, names[i]);
        strcat(key, ".viewport");
        gdi_answer_size(report, key, s);
    }
    SetMapMode(dc, MM_TEXT);
    /* MM_TEXT has fixed extents, so this asks for the return value and the next lines check that
       the extents stay put. */
    report("map.text.set_window_ext", SetWindowExtEx(dc, 10, 10, NULL));
    GetWindowExtEx(dc, &s);
    gdi_answer_size(report, "map.text.window_after", s);
    /* Mapping modes run from 1 to 8; 9 is the first number past them. */
    report("map.bad_mode", SetMapMode(dc, 9));
    SetMapMode(dc, MM_ANISOTROPIC);
    report("map.zero_extent", SetWindowExtEx(dc, 0, 5, NULL));
    /* These four calls give device x = 320 - 2x and device y = 45 - 2y. The point 25,-25, for
       example, lands on 270,95, so both axes are flipped as well as scaled. */
    SetWindowExtEx(dc, 100, -50, NULL);
    SetViewportExtEx(dc, -200, 100, NULL);
    SetWindowOrgEx(dc, 10, 20, NULL);
    SetViewportOrgEx(dc, 300, 5, NULL);
    LPtoDP(dc, pts, 6);
    for (i = 0; i < 6; ++i) {
        /* The index becomes one character, so this way of building keys holds for up to ten
           points. */
        key[0] = 'n', key[1] = 'e', key[2] = 'g', key[3] = '.', key[4] = (char)('0' + i), key[5] = 0;
        gdi_answer_point(report, key, pts[i]);
    }
    /* Works in place on the device points just made. The scale is a whole number, so the way back
       is exact: 270,95 returns to 25,-25. */
    DPtoLP(dc, pts, 6);
    for (i = 0; i < 6; ++i) {
        key[0] = 'b', key[1] = 'a', key[2] = 'c', key[3] = '.', key[4] = (char)('0' + i), key[5] = 0;
        gdi_answer_point(report, key, pts[i]);
    }
    /* Halves: window 2 to viewport 1 units. */
    SetWindowOrgEx(dc, 0, 0, NULL);
    SetViewportOrgEx(dc, 0, 0, NULL);
    SetWindowExtEx(dc, 2, 2, NULL);
    SetViewportExtEx(dc, 1, -1, NULL);
    /* All four points are odd, so halving puts them exactly between pixels: 1,1 maps to 0.5,-0.5
       and 3,3 to 1.5,-1.5. The answers show which way ties are rounded for both signs. */
    pts[0].x = 1, pts[0].y = 1, pts[1].x = 3, pts[1].y = 3, pts[2].x = -1, pts[2].y = -1, pts[3].x = -3, pts[3].y = -3;
    LPtoDP(dc, pts, 4);
    for (i = 0; i < 4; ++i) {
        key[0] = 'h', key[1] = 'l', key[2] = 'f', key[3] = '.', key[4] = (char)('0' + i), key[5] = 0;
        gdi_answer_point(report, key, pts[i]);
    }
    /* Scales 2,2 by 3/2 and -5/1, giving 3,-10. The call hands back the former extents in s, which
       the next line overwrites. */
    report("scale.window", ScaleWindowExtEx(dc, 3, 2, -5, 1, &s));
    GetWindowExtEx(dc, &s);
    gdi_answer_size(report, "scale.window.ext", s);
    report("scale.zero", ScaleWindowExtEx(dc, 0, 2, 1, 1, NULL));
    /* The isotropic viewport keeps units square. */
    SetMapMode(dc, MM_ISOTROPIC);
    SetWindowExtEx(dc, 1000, 1000, NULL);
    /* On a device with square pixels the longer side is cut to match the shorter: 300,-200 becomes
       200,-200, with the signs kept. The window extents have to be set first, since the cut is
       worked out from them. */
    SetViewportExtEx(dc, 300, -200, NULL);
    GetViewportExtEx(dc, &s);
    gdi_answer_size(report, "iso.viewport", s);
    SetViewportExtEx(dc, -50, 400, NULL);
    GetViewportExtEx(dc, &s);
    gdi_answer_size(report, "iso.viewport2", s);
    /* Changes the window alone and then reads the viewport, to see whether it is fitted again. */
    SetWindowExtEx(dc, 10, -30, NULL);
    GetViewportExtEx(dc, &s);
    gdi_answer_size(report, "iso.viewport3", s);
    /* World transforms. */
    SetMapMode(dc, MM_TEXT);
    /* World transforms need GM_ADVANCED, so the same call is put once before and once after the
       mode is switched. */
    report("world.compatible_set", SetWorldTransform(dc, &xf));
    report("world.advanced", SetGraphicsMode(dc, GM_ADVANCED));
    report("world.set", SetWorldTransform(dc, &xf));
    /* 10,20 maps to 15 and 38.5, a tie for the rounding; -7,3 maps to -2 and 0.25. */
    pts[0].x = 10, pts[0].y = 20, pts[1].x = -7, pts[1].y = 3;
    LPtoDP(dc, pts, 2);
    gdi_answer_point(report, "world.p0", pts[0]);
    gdi_answer_point(report, "world.p1", pts[1]);
    /* The mode cannot go back to GM_COMPATIBLE while a transform other than identity is set. The
       last two lines of the group take the order that works. */
    report("world.back_to_compatible", SetGraphicsMode(dc, GM_COMPATIBLE));
    xf.eM11 = 0, xf.eM12 = 0, xf.eM21 = 0, xf.eM22 = 0;
    /* With all four factors zero the determinant is 0 and the matrix has no inverse. The
       multiplications below start from the transform set before, so they depend on this one not
       being taken. */
    report("world.singular", SetWorldTransform(dc, &xf));
    xf.eM11 = 2, xf.eM12 = 0, xf.eM21 = 0, xf.eM22 = 3, xf.eDx = 1, xf.eDy = 1;
    /* Left multiplication applies the new matrix first: m11 = 2 x 1.5 = 3, m21 = 3 x -0.5 = -1.5
       and dx = 1.5 - 0.5 + 10 = 11. */
    report("world.left", ModifyWorldTransform(dc, &xf, MWT_LEFTMULTIPLY));
    GetWorldTransform(dc, &got);
    /* Hundredths as whole numbers. The half is added away from zero because the cast truncates:
       -1.5 becomes -150.5 and then -150. */
    report("world.left.m11x100", (long long)(got.eM11 * 100 + (got.eM11 < 0 ? -0.5 : 0.5)));
    report("world.left.m21x100", (long long)(got.eM21 * 100 + (got.eM21 < 0 ? -0.5 : 0.5)));
    report("world.left.dxx100", (long long)(got.eDx * 100 + (got.eDx < 0 ? -0.5 : 0.5)));
    /* Right multiplication applies the new matrix last, to the product from above: m12 = 0.5 x 3 =
       1.5 and dy = -1.75 x 3 + 1 = -4.25. */
    report("world.right", ModifyWorldTransform(dc, &xf, MWT_RIGHTMULTIPLY));
    GetWorldTransform(dc, &got);
    report("world.right.m12x100", (long long)(got.eM12 * 100 + (got.eM12 < 0 ? -0.5 : 0.5)));
    report("world.right.dyx100", (long long)(got.eDy * 100 + (got.eDy < 0 ? -0.5 : 0.5)));
    report("world.identity", ModifyWorldTransform(dc, NULL, MWT_IDENTITY));
    report("world.compatible_again", SetGraphicsMode(dc, GM_COMPATIBLE));
    DeleteDC(dc);
}

/* Stock objects, which outlive DeleteObject. */
static void gdi_answers_stock(gdi_report_fn report) {
    char key[40];
    int i;
    LOGBRUSH lb;
    LOGPEN lp;
    HPEN pen;
    /* Stock numbers become the letters a to t, placed right after the six characters of "stock.". */
    for (i = 0; i <= 19; ++i) {
        HGDIOBJ o = GetStockObject(i);
        key[0] = 0;
        strcpy(key, "stock.");
        key[6] = (char)('a' + i);
        key[7] = 0;
        report(key, (long long)GetObjectType(o));
        strcat(key, ".deleted");
        /* Number 9 names no stock object, so o can be null; -1 keeps that apart from the 0 of a
           refused deletion. */
        report(key, o ? DeleteObject(o) : -1);
        /* Cuts the key back to "stock." and its letter before the next suffix goes on. */
        key[7] = 0;
        strcat(key, ".after");
        /* Two answers in one number: the object type times 100, plus 1 when the handle is the same
           as before the deletion. A pen that survived gives 101. */
        report(key, (long long)GetObjectType(GetStockObject(i)) * 100 + (GetStockObject(i) == o));
    }
    memset(&lb, 0, sizeof lb);
    report("stock.gray.size", GetObjectA(GetStockObject(GRAY_BRUSH), sizeof lb, &lb));
    report("stock.gray.colour", (long long)lb.lbColor);
    GetObjectA(GetStockObject(DKGRAY_BRUSH), sizeof lb, &lb);
    report("stock.dkgray.colour", (long long)lb.lbColor);
    GetObjectA(GetStockObject(NULL_BRUSH), sizeof lb, &lb);
    report("stock.null.style", (long long)lb.lbStyle);
    memset(&lp, 0, sizeof lp);
    report("stock.white_pen.size", GetObjectA(GetStockObject(WHITE_PEN), sizeof lp, &lp));
    report("stock.white_pen.colour", (long long)lp.lopnColor);
    /* With a count of 0 and no buffer, the call answers how many entries the palette has. */
    report("stock.default_palette.entries", GetPaletteEntries((HPALETTE)GetStockObject(DEFAULT_PALETTE), 0, 0, NULL));
    pen = CreatePen(PS_DASH, -3, RGB(1, 2, 3));
    report("pen.negative_width.made", pen != NULL);
    GetObjectA(pen, sizeof lp, &lp);
    report("pen.negative_width.width", lp.lopnWidth.x);
    DeleteObject(pen);
    /* Style 9 lies past PS_ALTERNATE (8), and hatch 6 on the next line past HS_DIAGCROSS (5). */
    report("pen.bad_style", CreatePen(9, 1, 0) != NULL);
    report("brush.bad_hatch", CreateHatchBrush(6, 0) != NULL);
    report("delete.unknown", DeleteObject((HGDIOBJ)(ULONG_PTR)0x12345670));
}

/* Return values and the current position of the primitives. */
static void gdi_answers_primitives(gdi_report_fn report) {
    /* The bitmap is compatible with a fresh context and therefore monochrome, which matters for
       the colour that pixel.inside gets back. */
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 20, 20);
    HGDIOBJ old = SelectObject(dc, bitmap);
    POINT pts[4] = {{1, 1}, {5, 5}, {9, 1}, {12, 7}}, p;
    /* 0x10 is none of the PT_ codes, so the array is wrong in its second entry. The good one draws
       a line, moves, then draws a line that closes its figure. */
    BYTE bad[2] = {PT_LINETO, 0x10};
    BYTE good[3] = {PT_LINETO, PT_MOVETO, PT_LINETO | PT_CLOSEFIGURE};
    struct {
        BITMAPINFOHEADER h;
        DWORD bits[4];
    } bi;
    /* Counts around the limits: lines and polygons need two points, PolyBezier one plus a multiple
       of three, PolyBezierTo a multiple of three. */
    report("polyline.one", Polyline(dc, pts, 1));
    report("polyline.zero", Polyline(dc, pts, 0));
    report("polygon.one", Polygon(dc, pts, 1));
    report("polygon.two", Polygon(dc, pts, 2));
    report("polybezier.two", PolyBezier(dc, pts, 2));
    report("polybezier.four", PolyBezier(dc, pts, 4));
    report("polybezierto.two", PolyBezierTo(dc, pts, 2));
    report("polydraw.bad", PolyDraw(dc, pts, bad, 2));
    MoveToEx(dc, 3, 4, NULL);
    report("polydraw.good", PolyDraw(dc, pts, good, 3));
    GetCurrentPositionEx(dc, &p);
    /* The last line ends at 9,1 and closes a figure begun at 5,5; the answer shows which of the
       two becomes the position. */
    gdi_answer_point(report, "polydraw.position", p);
    MoveToEx(dc, 0, 0, NULL);
    /* Three points starting with the second, so the curve runs from 0,0 and ends at 12,7. */
    report("polybezierto.three", PolyBezierTo(dc, pts + 1, 3));
    GetCurrentPositionEx(dc, &p);
    gdi_answer_point(report, "polybezierto.position", p);
    /* The arc runs from the right of the circle to its top and, unlike Arc, moves the position to
       its end. */
    report("arcto", ArcTo(dc, 0, 0, 10, 10, 10, 5, 5, 0));
    GetCurrentPositionEx(dc, &p);
    gdi_answer_point(report, "arcto.position", p);
    MoveToEx(dc, 0, 0, NULL);
    /* Ninety degrees counterclockwise around 10,10 with radius 5, from the right at 15,10 up to
       the top at 10,5. */
    report("anglearc", AngleArc(dc, 10, 10, 5, 0.0f, 90.0f));
    GetCurrentPositionEx(dc, &p);
    gdi_answer_point(report, "anglearc.position", p);
    report("rectangle.empty", Rectangle(dc, 5, 5, 5, 5));
    report("polypolygon.zero", PolyPolygon(dc, pts, NULL, 0));
    report("pixel.outside", (long long)SetPixel(dc, 20, 0, RGB(0, 0, 0)));
    report("pixel.inside", (long long)SetPixel(dc, 19, 19, RGB(9, 10, 11)));
    memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = 2;
    bi.h.biHeight = 2;
    bi.h.biPlanes = 1;
    /* 32-bit pixels have no colour table, so the bits can follow the header directly; 2 x 2 of
       them fill the four DWORDs. */
    bi.h.biBitCount = 32;
    report("stretchdibits.lines", StretchDIBits(dc, 0, 0, 4, 6, 0, 0, 2, 2, bi.bits, (BITMAPINFO*)&bi, DIB_RGB_COLORS, SRCCOPY));
    /* Starts at source row 2 with a height of -2, so the same rows are read upside down; the
       question is how the line count comes out. */
    report("stretchdibits.mirror_lines", StretchDIBits(dc, 0, 0, 4, 6, 0, 2, 2, -2, bi.bits, (BITMAPINFO*)&bi, DIB_RGB_COLORS, SRCCOPY));
    report("setdibits.lines", SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, bi.bits, (BITMAPINFO*)&bi, DIB_RGB_COLORS));
    /* A raster operation that needs a source, given to a call that has none. The two BitBlt lines
       pass a null source with one operation that can do without it and one that cannot. */
    report("patblt.source_rop", PatBlt(dc, 0, 0, 2, 2, SRCCOPY));
    report("bitblt.no_source_patcopy", BitBlt(dc, 0, 0, 2, 2, NULL, 0, 0, PATCOPY));
    report("bitblt.no_source_srccopy", BitBlt(dc, 0, 0, 2, 2, NULL, 0, 0, SRCCOPY));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

/* Which source pixel each destination pixel of a stretch takes: a row (or a
   column) of source pixels whose values are their indices, stretched into a
   row (a column) of a 32 x 32 DIB section; columns from top-down and from
   bottom-up sources. */
static void gdi_answers_stretch(gdi_report_fn report) {
    /* Pairs of source and destination lengths, both enlarging and shrinking. None may exceed 32,
       the length of the source array and of the section's sides. */
    static const int sizes[8][2] = {{12, 30}, {12, 7}, {10, 6}, {5, 3}, {3, 5}, {7, 12}, {4, 9}, {9, 4}};
    static const char* kinds[4] = {"x", "mx", "y", "yb"};
    struct {
        BITMAPINFOHEADER h;
    } bi, si;
    DWORD source[32];
    void* bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP dib;
    HGDIOBJ old;
    char key[48];
    int s, k, kind;
    for (k = 0; k < 32; ++k) source[k] = (DWORD)k;
    memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = 32;
    bi.h.biHeight = -32;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 32;
    /* The source header differs from the section's in width and height alone. At 32 bits rows have
       no padding, so the same array serves as a row or as a column. */
    si = bi;
    dib = CreateDIBSection(dc, (BITMAPINFO*)&bi, DIB_RGB_COLORS, &bits, NULL, 0);
    old = SelectObject(dc, dib);
    /* COLORONCOLOR drops or repeats whole pixels. The default mode combines them when shrinking,
       and the values would no longer be source indices. */
    SetStretchBltMode(dc, COLORONCOLOR);
    for (kind = 0; kind < 4; ++kind) {
        for (s = 0; s < 8; ++s) {
            const int from = sizes[s][0], to = sizes[s][1];
            /* Marks the pixels as untouched. Source values stop at 31, so 0xEEEEEEEE cannot come
               from a copy and is reported as -1. */
            memset(bits, 0xEE, 32 * 32 * 4);
            if (kind < 2) {
                si.h.biWidth = from;
                si.h.biHeight = 1;
            } else {
                si.h.biWidth = 1;
                /* For "y" the first array element is the top pixel, for "yb" the bottom one. */
                si.h.biHeight = kind == 2 ? -from : from;
            }
            if (kind == 0) StretchDIBits(dc, 0, 0, to, 1, 0, 0, from, 1, source, (BITMAPINFO*)&si, DIB_RGB_COLORS, SRCCOPY);
            /* Mirrored: begins at the last column and runs left with a negative width, so it is
               meant for columns 0 to to - 1 as in the plain case. */
            if (kind == 1) StretchDIBits(dc, to - 1, 0, -to, 1, 0, 0, from, 1, source, (BITMAPINFO*)&si, DIB_RGB_COLORS, SRCCOPY);
            if (kind >= 2) StretchDIBits(dc, 0, 0, 1, to, 0, 0, 1, from, source, (BITMAPINFO*)&si, DIB_RGB_COLORS, SRCCOPY);
            for (k = 0; k < to; ++k) {
                /* Along a row the pixels are neighbours; down a column they are 32 apart, the
                   section's width. */
                const DWORD v = ((const DWORD*)bits)[kind < 2 ? k : k * 32];
                sprintf(key, "stretch.%s%d_%d.%d", kinds[kind], from, to, k);
                report(key, v == 0xEEEEEEEE ? -1 : (long long)(v & 0xFF));
            }
        }
    }
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
}

/* Colours drawn into two-colour DIB sections (the second with red and blue)
   and into a monochrome bitmap, by SetPixel, a brush and a pen, read back. */
static void gdi_answers_two_colours(gdi_report_fn report) {
    static const COLORREF colours[8] = {RGB(255, 255, 255), RGB(254, 254, 254), RGB(200, 200, 200), RGB(0, 0, 0),
                                        RGB(255, 0, 0),     RGB(250, 0, 0),     RGB(0, 0, 250),     RGB(100, 100, 100)};
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD c[2];
    } bi;
    void* bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP target;
    HGDIOBJ old;
    char key[48];
    int table, i, bk;
    /* Targets 0 and 1 are sections with the tables black, white and red, blue; target 2 is a
       monochrome device bitmap, for which the table goes unused. */
    for (table = 0; table < 3; ++table) {
        memset(&bi, 0, sizeof bi);
        bi.h.biSize = sizeof bi.h;
        bi.h.biWidth = 8;
        bi.h.biHeight = 1;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = 1;
        if (table == 1) {
            bi.c[0].rgbRed = 255;
            bi.c[1].rgbBlue = 255;
        } else {
            bi.c[1].rgbRed = bi.c[1].rgbGreen = bi.c[1].rgbBlue = 255;
        }
        target = table < 2 ? CreateDIBSection(dc, (BITMAPINFO*)&bi, DIB_RGB_COLORS, &bits, NULL, 0) : CreateBitmap(8, 1, 1, 1, NULL);
        old = SelectObject(dc, target);
        for (bk = 0; bk < 2; ++bk) {
            /* The second background equals the third test colour, so the answers show whether a
               match with the background changes what a one-bit target receives. */
            SetBkColor(dc, bk ? RGB(200, 200, 200) : RGB(255, 255, 255));
            for (i = 0; i < 8; ++i) {
                HGDIOBJ pen;
                /* Resets the row so that nothing from the previous colour is left to be read back. */
                PatBlt(dc, 0, 0, 8, 1, BLACKNESS);
                /* The three ways of drawing stay apart: SetPixelV sets column 0, the brush columns
                   2 and 3, and the pen columns 5 and 6, since LineTo leaves out its end point. */
                SetPixelV(dc, 0, 0, colours[i]);
                SelectObject(dc, CreateSolidBrush(colours[i]));
                PatBlt(dc, 2, 0, 2, 1, PATCOPY);
                /* Selecting the stock brush returns the solid one, which can then be deleted
                   because it is no longer in use. The pen below is handled the same way. */
                DeleteObject(SelectObject(dc, GetStockObject(WHITE_BRUSH)));
                pen = SelectObject(dc, CreatePen(PS_SOLID, 0, colours[i]));
                MoveToEx(dc, 5, 0, NULL);
                LineTo(dc, 7, 0);
                DeleteObject(SelectObject(dc, pen));
                /* The answer has a digit for each way of drawing: hundreds for SetPixelV, tens for
                   the brush, ones for the pen, with 1 for white, 2 for blue and 0 for anything
                   else. White on the black and white table gives 111. The key holds target,
                   background and colour, as in "two.0.1.2". */
                sprintf(key, "two.%d.%d.%d", table, bk, i);
                /* The reference dithers brushes on monochrome device bitmaps; nothing relies on that. */
                report(key, (GetPixel(dc, 0, 0) == RGB(255, 255, 255) ? 100 : GetPixel(dc, 0, 0) == RGB(0, 0, 255) ? 200 : 0) +
                                (table == 2                               ? 0
                                 : GetPixel(dc, 3, 0) == RGB(255, 255, 255) ? 10
                                 : GetPixel(dc, 3, 0) == RGB(0, 0, 255)     ? 20
                                                                            : 0) +
                                (GetPixel(dc, 6, 0) == RGB(255, 255, 255) ? 1 : GetPixel(dc, 6, 0) == RGB(0, 0, 255) ? 2 : 0));
            }
        }
        SelectObject(dc, old);
        DeleteObject(target);
    }
    DeleteDC(dc);
}

/* Reports a call's result under the plain key and the rectangle under four suffixed ones. The cut
   at 80 characters leaves room for ".bottom" and its terminator. */
static void gdi_answer_rect(gdi_report_fn report, const char* key, int result, RECT r) {
    char name[96];
    size_t n = strlen(key);
    if (n > 80) n = 80;
    memcpy(name, key, n);
    name[n] = 0;
    report(name, result);
    memcpy(name + n, ".left", 6);
    report(name, r.left);
    memcpy(name + n, ".top", 5);
    report(name, r.top);
    memcpy(name + n, ".right", 7);
    report(name, r.right);
    memcpy(name + n, ".bottom", 8);
    report(name, r.bottom);
}

/* The result is the kind of region (1 empty, 2 a rectangle, 3 complex, 0 an error) and the box is
   in logical units. The box starts as zeros so that an error still reports defined numbers. */
static void gdi_answer_clip_box(gdi_report_fn report, const char* key, HDC dc) {
    RECT box = {0, 0, 0, 0};
    const int result = GetClipBox(dc, &box);
    gdi_answer_rect(report, key, result, box);
}

/* Counterpart of gdi_answer_clip_box for a region handle; the box is in the region's own
   coordinates, which no mapping mode touches. */
static void gdi_answer_region_box(gdi_report_fn report, const char* key, HRGN region) {
    RECT box = {0, 0, 0, 0};
    const int result = GetRgnBox(region, &box);
    gdi_answer_rect(report, key, result, box);
}

/* The path bracket: what each call answers in and out of it. */
static void gdi_answers_paths(gdi_report_fn report) {
    HBITMAP dib;
    HGDIOBJ old;
    unsigned* bits;
    HDC dc = gdi_dib_context(&dib, &old, &bits);
    POINT p[4], one[1] = {{3, 3}};
    BYTE t[4];
    HGDIOBJ pen;
    LOGBRUSH lb = {BS_SOLID, 0, 0};
    /* With no buffers and a count of 0, GetPath answers the number of points, or -1 without a
       closed path. The group uses this form throughout to see whether a path exists. */
    report("path.none.getpath", GetPath(dc, NULL, NULL, 0));
    report("path.none.closefigure", CloseFigure(dc));
    report("path.none.endpath", EndPath(dc));
    report("path.none.flatten", FlattenPath(dc));
    report("path.none.widen", WidenPath(dc));
    report("path.none.strokepath", StrokePath(dc));
    report("path.none.fillpath", FillPath(dc));
    report("path.none.strokeandfill", StrokeAndFillPath(dc));
    report("path.none.selectclippath", SelectClipPath(dc, RGN_COPY));
    report("path.none.pathtoregion", PathToRegion(dc) != NULL);
    report("path.none.abort", AbortPath(dc));
    report("path.begin", BeginPath(dc));
    MoveToEx(dc, 1, 1, NULL);
    report("path.open.lineto", LineTo(dc, 5, 5));
    report("path.open.polyline_of_one", Polyline(dc, one, 1));
    report("path.open.polygon_of_one", Polygon(dc, one, 1));
    /* The calls from here to selectclippath want a finished path and are put while the bracket is
       still open. They have to leave it open, because CloseFigure and EndPath come next. */
    report("path.open.getpath", GetPath(dc, NULL, NULL, 0));
    report("path.open.fillpath", FillPath(dc));
    report("path.open.flatten", FlattenPath(dc));
    report("path.open.widen", WidenPath(dc));
    report("path.open.selectclippath", SelectClipPath(dc, RGN_COPY));
    report("path.open.closefigure", CloseFigure(dc));
    report("path.endpath", EndPath(dc));
    report("path.closed.count", GetPath(dc, NULL, NULL, 0));
    /* Room for one point, fewer than the path has; the next call offers the full four of p and t. */
    report("path.closed.too_small", GetPath(dc, p, t, 1));
    report("path.closed.fits", GetPath(dc, p, t, 4));
    report("path.closed.endpath", EndPath(dc));
    report("path.closed.closefigure", CloseFigure(dc));
    report("path.closed.flatten", FlattenPath(dc));
    report("path.closed.count_after_flatten", GetPath(dc, NULL, NULL, 0));
    report("path.abort", AbortPath(dc));
    report("path.abort.again", AbortPath(dc));
    report("path.aborted.count", GetPath(dc, NULL, NULL, 0));
    /* The path is part of the saved state, open or closed. */
    BeginPath(dc);
    MoveToEx(dc, 1, 1, NULL);
    LineTo(dc, 5, 5);
    SaveDC(dc);
    /* Added after the save, so the restore has to drop it: the path then has 2 points and not 3. */
    LineTo(dc, 9, 2);
    RestoreDC(dc, -1);
    report("path.saved_open.endpath", EndPath(dc));
    report("path.saved_open.count", GetPath(dc, NULL, NULL, 0));
    SaveDC(dc);
    AbortPath(dc);
    RestoreDC(dc, -1);
    report("path.saved_closed.count", GetPath(dc, NULL, NULL, 0));
    /* Filling uses the path up, which the count after it checks. */
    report("path.fillpath", FillPath(dc));
    report("path.after_fillpath.count", GetPath(dc, NULL, NULL, 0));
    GetCurrentPositionEx(dc, &p[0]);
    gdi_answer_point(report, "path.after_fillpath.position", p[0]);
    BeginPath(dc);
    EndPath(dc);
    report("path.empty.fillpath", FillPath(dc));
    /* SelectClipPath with the closed path. */
    BeginPath(dc);
    Rectangle(dc, 4, 4, 8, 8);
    EndPath(dc);
    report("path.selectclippath.bad_mode", SelectClipPath(dc, 9));
    /* The path is built afresh, so the next answer does not depend on whether the refused mode
       consumed the first one. */
    BeginPath(dc);
    Rectangle(dc, 4, 4, 8, 8);
    EndPath(dc);
    report("path.selectclippath", SelectClipPath(dc, RGN_AND));
    report("path.selectclippath.count", GetPath(dc, NULL, NULL, 0));
    gdi_answer_clip_box(report, "path.selectclippath.clipbox", dc);
    /* Removes the clip made from the path so that it does not reach the widening below. */
    SelectClipRgn(dc, NULL);
    /* Widening with a geometric pen. */
    BeginPath(dc);
    MoveToEx(dc, 10, 10, NULL);
    LineTo(dc, 40, 10);
    EndPath(dc);
    /* WidenPath needs a pen with real width, so a geometric one, 6 units wide, is selected after
       the path is closed. `pen` receives the former pen, which is put back before the new one is
       deleted. */
    pen = SelectObject(dc, ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_JOIN_MITER, 6, &lb, 0, NULL));
    report("path.widen", WidenPath(dc));
    DeleteObject(SelectObject(dc, pen));
    AbortPath(dc);
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
}

/* Region calls: their results, sizes and bounds. */
static void gdi_answers_regions(gdi_report_fn report) {
    /* The union gives the byte buffer the alignment of RGNDATA and room for 16 rectangles after
       the header. */
    static union {
        RGNDATA data;
        char bytes[sizeof(RGNDATAHEADER) + 16 * sizeof(RECT)];
    } block;
    static const POINT two[2] = {{1, 1}, {9, 9}};
    /* The squares overlap from 10 to 20 on both axes. CombineRgn writes into an existing region,
       so d is made first, as an empty one. */
    HRGN a = CreateRectRgn(0, 0, 20, 20), b = CreateRectRgn(10, 10, 30, 30), d = CreateRectRgn(0, 0, 0, 0), r;
    DWORD size;
    int mode;
    for (mode = RGN_AND; mode <= RGN_COPY; ++mode) {
        char key[32];
        sprintf(key, "region.combine%d", mode);
        report(key, CombineRgn(d, a, b, mode));
    }
    report("region.combine.bad_mode", CombineRgn(d, a, b, 6));
    report("region.combine.no_second", CombineRgn(d, a, NULL, RGN_AND));
    report("region.combine.copy_no_second", CombineRgn(d, b, NULL, RGN_COPY));
    /* Sets d to a known shape after the refused calls. The union splits into three bands (0 to 20,
       0 to 30 and 10 to 30 across), so its data takes 32 bytes of header plus 3 x 16, 80 in all. */
    CombineRgn(d, a, b, RGN_OR);
    size = GetRegionData(d, 0, NULL);
    report("region.data.size", (long long)size);
    report("region.data.too_small", (long long)GetRegionData(d, size - 1, &block.data));
    report("region.data.null_with_count", (long long)GetRegionData(d, sizeof block, NULL));
    /* Fills the block that the lines below read. */
    report("region.data.fits", (long long)GetRegionData(d, sizeof block, &block.data));
    report("region.data.dwSize", (long long)block.data.rdh.dwSize);
    report("region.data.iType", (long long)block.data.rdh.iType);
    report("region.data.nCount", (long long)block.data.rdh.nCount);
    report("region.data.nRgnSize", (long long)block.data.rdh.nRgnSize);
    report("region.data.bound.right", block.data.rdh.rcBound.right);
    report("region.data.not_a_region", (long long)GetRegionData((HRGN)GetStockObject(BLACK_BRUSH), 0, NULL));
    /* The bounds 0,0,30,30 move to 5,-3,35,27. */
    report("region.offset", OffsetRgn(d, 5, -3));
    gdi_answer_region_box(report, "region.offset.box", d);
    /* The right edge goes from 20 to 0x7FFFFFEB + 20 = 0x7FFFFFFF; one more would overflow a
       32-bit coordinate. */
    report("region.offset.far", OffsetRgn(a, 0x7FFFFFEB, 0)); /* to the last coordinate there is */
    gdi_answer_region_box(report, "region.offset.far.box", a);
    /* The same region is both operands and the destination, and comes out empty for the questions
       that follow. */
    report("region.xor_self", CombineRgn(d, d, d, RGN_XOR));
    gdi_answer_region_box(report, "region.empty.box", d);
    report("region.empty.contains", PtInRegion(d, 0, 0));
    /* A region holds its left and top edges but not its right and bottom ones: b runs from 10 to
       30, so 29,29 is its last point and 30,15 lies outside. */
    report("region.contains.inside", PtInRegion(b, 10, 10));
    report("region.contains.last", PtInRegion(b, 29, 29));
    report("region.contains.right_edge", PtInRegion(b, 30, 15));
    report("region.contains.above", PtInRegion(b, 15, 9));
    /* Two points enclose no area; the call may give a null handle or an empty region, so the lines
       below test r before using it. */
    r = CreatePolygonRgn(two, 2, ALTERNATE);
    report("region.polygon_of_two", r != NULL);
    if (r) gdi_answer_region_box(report, "region.polygon_of_two.box", r);
    if (r) DeleteObject(r);
    r = CreateEllipticRgn(0, 0, 1, 1);
    gdi_answer_region_box(report, "region.ellipse_of_one.box", r);
    DeleteObject(r);
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(d);
}

/* Clipping: results, boxes and what SetPixel does outside the clip. */
static void gdi_answers_clipping(gdi_report_fn report) {
    HBITMAP dib;
    HGDIOBJ old;
    unsigned* bits;
    HDC dc = gdi_dib_context(&dib, &old, &bits), screen, fresh;
    /* GetClipRgn and GetMetaRgn copy into a region the caller supplies, so r has to exist
       beforehand; its first shape doesn't matter. */
    HRGN r = CreateRectRgn(0, 0, 1, 1), five = CreateRectRgn(5, 5, 15, 15);
    int mode;
    COLORREF c;
    gdi_answer_clip_box(report, "clip.none.box", dc);
    /* Answers 0 for no clip region, 1 when one was copied into r and -1 for an error. */
    report("clip.none.getcliprgn", GetClipRgn(dc, r));
    report("clip.none.getmetargn", GetMetaRgn(dc, r));
    report("clip.none.offset", OffsetClipRgn(dc, 3, 3));
    report("clip.none.setmetargn", SetMetaRgn(dc));
    report("clip.intersect", IntersectClipRect(dc, 10, 10, 50, 40));
    /* The hole lies inside the clip, so the box stays 10,10,50,40 and just the result changes, to
       a complex region. */
    report("clip.exclude", ExcludeClipRect(dc, 20, 20, 30, 30));
    gdi_answer_clip_box(report, "clip.box", dc);
    report("clip.getcliprgn", GetClipRgn(dc, r));
    report("clip.getcliprgn.not_a_region", GetClipRgn(dc, (HRGN)dib));
    report("clip.offset", OffsetClipRgn(dc, 3, 4));
    report("clip.select_null", SelectClipRgn(dc, NULL));
    /* A null region has a meaning for RGN_COPY, where it removes the clip; here it is paired with
       RGN_AND first. */
    report("clip.extselect_null_and", ExtSelectClipRgn(dc, NULL, RGN_AND));
    report("clip.extselect_null_copy", ExtSelectClipRgn(dc, NULL, RGN_COPY));
    report("clip.after_null.getcliprgn", GetClipRgn(dc, r));
    report("clip.extselect_bad_mode", ExtSelectClipRgn(dc, five, 7));
    report("clip.beyond", IntersectClipRect(dc, -50, -50, 500, 500));
    gdi_answer_clip_box(report, "clip.beyond.box", dc);
    SelectClipRgn(dc, NULL);
    report("clip.exclude_alone", ExcludeClipRect(dc, 20, 20, 30, 30));
    SelectClipRgn(dc, NULL);
    /* Left equals right, so the clip is empty: nothing can be drawn, quite unlike a context with
       no clip region. */
    IntersectClipRect(dc, 10, 10, 10, 40);
    gdi_answer_clip_box(report, "clip.empty.box", dc);
    SelectClipRgn(dc, NULL);
    for (mode = RGN_AND; mode <= RGN_COPY; ++mode) {
        char key[40];
        SelectClipRgn(dc, NULL);
        sprintf(key, "clip.extselect%d.unclipped", mode);
        /* Asked twice for each mode, without a clip and with one from 0 to 8 that overlaps the
           region from 5 to 8, because the modes need something to combine with. */
        report(key, ExtSelectClipRgn(dc, five, mode));
        SelectClipRgn(dc, NULL);
        IntersectClipRect(dc, 0, 0, 8, 8);
        sprintf(key, "clip.extselect%d.clipped", mode);
        report(key, ExtSelectClipRgn(dc, five, mode));
    }
    SelectClipRgn(dc, NULL);
    /* Logical units: boxes map back, regions stay in pixels. */
    SetViewportOrgEx(dc, 5, 7, NULL);
    /* The rectangle is in logical units, so it lands on pixels 15,17,55,47; the box query maps
       back and gives 10,10,50,40. */
    report("clip.viewport.intersect", IntersectClipRect(dc, 10, 10, 50, 40));
    gdi_answer_clip_box(report, "clip.viewport.box", dc);
    /* A region is taken in device pixels whatever the origin, so 5,5,15,15 reads back as
       0,-2,10,8. */
    SelectClipRgn(dc, five);
    gdi_answer_clip_box(report, "clip.viewport.region_box", dc);
    SelectClipRgn(dc, NULL);
    IntersectClipRect(dc, 0, 0, 0, 0);
    gdi_answer_clip_box(report, "clip.viewport.empty_box", dc);
    SelectClipRgn(dc, NULL);
    SetViewportOrgEx(dc, 0, 0, NULL);
    SetMapMode(dc, MM_ANISOTROPIC);
    /* The extents can be set because MM_ANISOTROPIC came first; MM_TEXT would ignore them. */
    SetWindowExtEx(dc, 10, 10, NULL);
    SetViewportExtEx(dc, 20, 30, NULL);
    IntersectClipRect(dc, 1, 1, 4, 3);
    /* The scale is 2 across and 3 down: the clip covers pixels 2,3,8,9 and the offset moves it by
       2 and 3, to 4,6,10,12. In logical units that is 2,2,5,4. */
    OffsetClipRgn(dc, 1, 1);
    gdi_answer_clip_box(report, "clip.scaled.box", dc);
    SelectClipRgn(dc, NULL);
    SetMapMode(dc, MM_LOMETRIC);
    gdi_answer_clip_box(report, "clip.lometric.whole_box", dc);
    /* In MM_LOMETRIC y grows upwards, so what lies on the surface below the origin has negative y. */
    IntersectClipRect(dc, 10, -10, 50, -40);
    gdi_answer_clip_box(report, "clip.lometric.box", dc);
    SelectClipRgn(dc, NULL);
    SetMapMode(dc, MM_TEXT);
    /* Saved with the context. */
    IntersectClipRect(dc, 10, 10, 50, 40);
    report("clip.save", SaveDC(dc));
    /* Cuts away one corner, which leaves the box as it was; the region kind tells this state from
       the restored one. */
    ExcludeClipRect(dc, 0, 0, 20, 20);
    gdi_answer_clip_box(report, "clip.saved.inner_box", dc);
    RestoreDC(dc, -1);
    gdi_answer_clip_box(report, "clip.restored.box", dc);
    /* The meta region. */
    report("clip.setmetargn", SetMetaRgn(dc));
    /* SetMetaRgn moves the clip into the meta region and clears the clip, so no clip region is
       expected here although drawing stays limited. */
    report("clip.meta.getcliprgn", GetClipRgn(dc, r));
    report("clip.meta.getmetargn", GetMetaRgn(dc, r));
    gdi_answer_region_box(report, "clip.meta.region", r);
    /* Clip and meta region both apply. The clip alone is 0,0,20,20, while the box, where they
       overlap, is 10,10,20,20. */
    IntersectClipRect(dc, 0, 0, 20, 20);
    GetClipRgn(dc, r);
    gdi_answer_region_box(report, "clip.meta.clip_alone", r);
    gdi_answer_clip_box(report, "clip.meta.box", dc);
    /* Removes the clip but not the meta region, which still bounds the questions below. */
    report("clip.meta.select_null", SelectClipRgn(dc, NULL));
    gdi_answer_clip_box(report, "clip.meta.only_box", dc);
    report("clip.meta.setmetargn_unclipped", SetMetaRgn(dc));
    /* Nothing is set outside the clip, but SetPixel still answers with the colour. */
    IntersectClipRect(dc, 30, 30, 40, 40);
    /* The pixel 11,11 lies inside the meta region but outside the clip, so the clip is what keeps
       it from being drawn. */
    c = SetPixel(dc, 11, 11, RGB(255, 0, 0));
    report("clip.setpixel.outside", (long long)c);
    /* Reads the surface's memory directly, with rows of 64 pixels; the mask drops the unused top
       byte. */
    report("clip.setpixel.outside.pixel", (long long)(bits[11 * 64 + 11] & 0xFFFFFF));
    report("clip.setpixelv.outside", SetPixelV(dc, 11, 11, RGB(255, 0, 0)));
    c = SetPixel(dc, 31, 31, RGB(255, 0, 0));
    report("clip.setpixel.inside", (long long)c);
    /* A 32-bit DIB pixel holds red in bits 16 to 23, so red reads 0xFF0000 here while the COLORREF
       above is 0x0000FF. */
    report("clip.setpixel.inside.pixel", (long long)(bits[31 * 64 + 31] & 0xFFFFFF));
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    /* The screen's and a fresh memory context's whole surfaces. */
    screen = GetDC(NULL);
    gdi_answer_clip_box(report, "clip.screen.box", screen);
    report("clip.screen.intersect", IntersectClipRect(screen, 10, 10, 20, 20));
    gdi_answer_clip_box(report, "clip.screen.intersect_box", screen);
    ReleaseDC(NULL, screen);
    fresh = CreateCompatibleDC(NULL);
    /* A fresh memory context has its 1 x 1 default bitmap as its whole surface. */
    gdi_answer_clip_box(report, "clip.fresh.box", fresh);
    DeleteDC(fresh);
    DeleteObject(r);
    DeleteObject(five);
}

/* The entry point that a caller hands its callback to; a new group has to be added here to be
   asked at all. The order of the groups is the order of the reported lines. The stock group tries
   to delete the stock objects, and later groups still draw with them, so they rely on those
   surviving. */
static void gdi_answers(gdi_report_fn report) {
    gdi_answers_screen(report);
    gdi_answers_bitmaps(report);
    gdi_answers_save_levels(report);
    gdi_answers_mapping(report);
    gdi_answers_stock(report);
    gdi_answers_primitives(report);
    gdi_answers_stretch(report);
    gdi_answers_two_colours(report);
    gdi_answers_paths(report);
    gdi_answers_regions(report);
    gdi_answers_clipping(report);
}

#endif
