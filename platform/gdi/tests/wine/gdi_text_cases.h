/* Text drawn twice with the same code: by the reference program under Wine
   and by the tests against this library, with gdi_cases.h's harness and
   struct. Include after it. */
#ifndef KFF_GDI_TEXT_CASES_H
#define KFF_GDI_TEXT_CASES_H

#include "gdi_text.h"

/* Antialiased text: every channel of every pixel within this many levels of
   the other rendering's, and the same pixels touched. */
#define GDI_CASE_TEXT(levels) ((levels) << 8)

/* Each case below draws into a context it is given and manages its fonts through this one
   variable: the first gdi_text_use keeps the context's own font here, later ones delete the font
   they replace, and gdi_text_done puts the kept one back. As it is shared, only one context can be
   in use at a time, and a case has to end with gdi_text_done, or the next would take its own
   context's font for one to delete. The table at the end pairs the cases with their bitmap sizes,
   depths and tolerances. */
static HGDIOBJ gdi_text_old_font;

/* Selects a new font; gdi_text_done deletes it again. */
static void gdi_text_use(HDC dc, HFONT font) {
    HGDIOBJ old = SelectObject(dc, font);
    /* NULL marks the first font of a case: what it replaces belongs to the context and is kept.
       After that, what comes back was made by a case and is no longer selected, so it can go. */
    if (!gdi_text_old_font) gdi_text_old_font = old;
    else DeleteObject(old);
}
static void gdi_text_font(HDC dc, const char* face, int height) {
    gdi_text_use(dc, gdi_text_font_ex(face, height, 0, FW_NORMAL, 0, ANSI_CHARSET, DEFAULT_QUALITY));
}
static void gdi_text_done(HDC dc) {
    /* Needs a gdi_text_use before it, since the kept font is what pushes the last one out of the
       context ahead of its deletion. */
    DeleteObject(SelectObject(dc, gdi_text_old_font));
    /* Emptied so that the next case keeps the font of its own context. */
    gdi_text_old_font = NULL;
}
/* The length is in bytes, as TextOutA wants it, so a double-byte character counts as two. */
static void gdi_text_out(HDC dc, int x, int y, const char* text) { TextOutA(dc, x, y, text, (int)strlen(text)); }

/* --- Faces, colours and the background --------------------------------------- */

static void case_text_arial(HDC dc) {
    gdi_text_font(dc, "Arial", -20);
    /* The background mode is not set before this text: the yellow box relies on a context starting
       out OPAQUE. */
    SetBkColor(dc, RGB(255, 255, 0));
    gdi_text_out(dc, 4, 4, "Hello, World");
    SetTextColor(dc, RGB(200, 0, 0));
    /* From here on the background colour no longer shows, so the second line tests the glyphs'
       blending alone, with descenders and brackets. */
    SetBkMode(dc, TRANSPARENT);
    gdi_text_out(dc, 4, 30, "gjpqy (2+3)=5");
    gdi_text_done(dc);
}

/* Sizes from 18 pixels on: below, the faces' hints ask for two levels, and
   Wine then lays glyphs out by advances that are not the ones it measures. */
static void case_text_faces(HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    gdi_text_font(dc, "Times New Roman", -18);
    gdi_text_out(dc, 2, 0, "Times New Roman Wg");
    /* No gdi_text_done between the faces: selecting the next font deletes the previous one. */
    gdi_text_font(dc, "Courier New", -18);
    gdi_text_out(dc, 2, 20, "Courier New Wg");
    gdi_text_font(dc, "Helvetica", -15);
    gdi_text_out(dc, 2, 42, "Helvetica Wg");
    gdi_text_use(dc, gdi_text_font_ex(GDI_TEXT_SYMBOL_FACE, -17, 0, FW_NORMAL, 0, GDI_TEXT_SYMBOL_CHARSET,
                                      DEFAULT_QUALITY));
    gdi_text_out(dc, 2, 60, "abgdpW");
    gdi_text_font(dc, "", -18);
    gdi_text_out(dc, 90, 58, "default");
    gdi_text_done(dc);
}

static void case_text_styles(HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    gdi_text_use(dc, gdi_text_font_ex("Arial", -18, 0, FW_BOLD, 0, ANSI_CHARSET, DEFAULT_QUALITY));
    gdi_text_out(dc, 2, 0, "Bold Arial");
    gdi_text_use(dc, gdi_text_font_ex("Times New Roman", -22, 0, FW_NORMAL, 1, ANSI_CHARSET, DEFAULT_QUALITY));
    gdi_text_out(dc, 2, 20, "Italic Times");
    /* Bits 2 and 4 together: underlined and struck out in one font. */
    gdi_text_use(dc, gdi_text_font_ex("Arial", -18, 0, FW_NORMAL, 2 | 4, ANSI_CHARSET, DEFAULT_QUALITY));
    /* Set back to OPAQUE for this line only, so that the two lines are drawn over a filled
       background as well. */
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(180, 220, 255));
    gdi_text_out(dc, 2, 46, "Under and struck");
    gdi_text_done(dc);
}

static void case_text_colours(HDC dc) {
    /* Drawn first and over the whole 160 x 48 bitmap of this case, so that transparent text has
       something other than a plain ground to blend with. */
    gdi_case_backdrop(dc, 160, 48);
    gdi_text_font(dc, "Arial", -18);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    gdi_text_out(dc, 4, 2, "white on both");
    SetTextColor(dc, RGB(0, 0, 160));
    SetBkColor(dc, RGB(250, 160, 160));
    SetBkMode(dc, OPAQUE);
    gdi_text_out(dc, 30, 24, "blue on pink");
    /* Text ignores the raster operation. */
    SetROP2(dc, R2_XORPEN);
    /* Transparent, so that just the glyphs would show an effect of the raster operation set above. */
    SetBkMode(dc, TRANSPARENT);
    gdi_text_out(dc, 120, 24, "xor");
    gdi_text_done(dc);
}

/* --- Alignment, the current position and rotation ----------------------------- */

static void case_text_align(HDC dc) {
    static const UINT aligns[6] = {TA_LEFT | TA_TOP,      TA_RIGHT | TA_TOP,        TA_CENTER | TA_TOP,
                                   TA_LEFT | TA_BASELINE, TA_CENTER | TA_BASELINE, TA_RIGHT | TA_BOTTOM};
    int i;
    gdi_text_font(dc, "Arial", -18);
    SetBkColor(dc, RGB(200, 255, 200));
    for (i = 0; i < 6; ++i) {
        /* Three columns and two rows: i = 4 gives x = 40 + 55 = 95 and y = 16 + 40 = 56. */
        const int x = 40 + (i % 3) * 55, y = 16 + (i / 3) * 40;
        SetTextAlign(dc, aligns[i]);
        gdi_text_out(dc, x, y, "Axg");
        /* Marks the reference point the text was aligned to. It comes after the text, whose opaque
           background could cover it. */
        SetPixel(dc, x, y, RGB(255, 0, 0));
    }
    gdi_text_done(dc);
}

static void case_text_update_cp(HDC dc) {
    gdi_text_font(dc, "Arial", -18);
    SetBkColor(dc, RGB(255, 230, 180));
    /* The starting point has to be set by hand, since under TA_UPDATECP the coordinates passed
       with the text are ignored; the 100, 100 below would show at once if they were used. */
    MoveToEx(dc, 4, 24, NULL);
    SetTextAlign(dc, TA_UPDATECP);
    gdi_text_out(dc, 100, 100, "one ");
    /* Starts where "one " ended, its trailing space included. */
    gdi_text_out(dc, 100, 100, "two ");
    /* The current position stays at y = 24 but now means the baseline, so "base" stands higher
       than the two words before it. */
    SetTextAlign(dc, TA_UPDATECP | TA_BASELINE);
    gdi_text_out(dc, 100, 100, "base");
    MoveToEx(dc, 196, 50, NULL);
    /* Right-aligned text ends at the current position and moves it to its left end, so the second
       string ends where "right" begins. */
    SetTextAlign(dc, TA_UPDATECP | TA_RIGHT);
    gdi_text_out(dc, 0, 0, "right");
    gdi_text_out(dc, 0, 0, "left of it ");
    MoveToEx(dc, 80, 98, NULL);
    SetTextAlign(dc, TA_UPDATECP | TA_CENTER | TA_BOTTOM);
    gdi_text_out(dc, 0, 0, "centre");
    /* Drawn without another MoveToEx: centred text leaves the position alone, so this hangs from
       the point above which "centre" stands. */
    SetTextAlign(dc, TA_UPDATECP | TA_CENTER | TA_TOP);
    gdi_text_out(dc, 0, 0, "stays");
    gdi_text_done(dc);
}

static void case_text_rotated(HDC dc, int escapement) {
    static const UINT aligns[3] = {TA_LEFT | TA_TOP, TA_CENTER | TA_BASELINE, TA_RIGHT | TA_BOTTOM};
    int i;
    SetBkMode(dc, TRANSPARENT);
    /* The escapement is in tenths of a degree, counted anticlockwise: 900 reads upwards, 2700
       downwards. Flag 2 underlines, so the line has to turn with the glyphs. */
    gdi_text_use(dc, gdi_text_font_ex("Arial", -18, escapement, FW_NORMAL, 2, ANSI_CHARSET, DEFAULT_QUALITY));
    for (i = 0; i < 3; ++i) {
        SetTextAlign(dc, aligns[i]);
        /* The points lie at x = 24, 64 and 104, one for each alignment, and the alignment turns
           with the text. */
        gdi_text_out(dc, 24 + 40 * i, 70, "Rotate");
        SetPixel(dc, 24 + 40 * i, 70, RGB(255, 0, 0));
    }
    gdi_text_done(dc);
}
/* The table's functions take a context alone, so each angle gets a wrapper. */
static void case_text_rotated_900(HDC dc) { case_text_rotated(dc, 900); }
static void case_text_rotated_2700(HDC dc) { case_text_rotated(dc, 2700); }

/* --- ExtTextOut: rectangles, advances, extra and justification ----------------- */

static void case_text_ext_rects(HDC dc) {
    /* Taken by i % 4, so each combination comes twice: opaque in the first row and transparent in
       the second. */
    static const UINT options[4] = {0, ETO_OPAQUE, ETO_CLIPPED, ETO_OPAQUE | ETO_CLIPPED};
    int i;
    gdi_text_font(dc, "Arial", -18);
    SetBkColor(dc, RGB(160, 200, 255));
    for (i = 0; i < 8; ++i) {
        const int x = 4 + (i % 4) * 50, y = 4 + (i / 4) * 32;
        RECT r;
        /* The rectangle starts 4 pixels to the right of the text, so clipping visibly cuts the
           first letter. */
        r.left = x + 4;
        r.top = y + 2;
        r.right = x + 36;
        r.bottom = y + 28;
        /* ETO_OPAQUE fills its rectangle in either mode; the mode decides about the background
           behind the text itself. */
        SetBkMode(dc, i < 4 ? OPAQUE : TRANSPARENT);
        ExtTextOutA(dc, x, y + 6, options[i % 4], &r, "Wide", 4, NULL);
    }
    /* An opaque rectangle without text, given the other way round. */
    {
        /* Left is greater than right and top greater than bottom, and with a count of 0 the fill
           is all there is to draw. */
        RECT r = {198, 62, 190, 54};
        ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, NULL, 0, NULL);
    }
    gdi_text_done(dc);
}

static void case_text_advances(HDC dc) {
    /* Each entry is the distance from one character's origin to the next. "Spaced" from x = 2 has
       its letters at 2, 22, 26, 42, 72 and 82, so the 'a' overlaps the 'p'. The array has to be at
       least as long as the longest count used with it, six here. */
    static const INT dx[6] = {20, 4, 16, 30, 10, 12};
    gdi_text_font(dc, "Arial", -18);
    SetBkColor(dc, RGB(255, 255, 160));
    ExtTextOutA(dc, 2, 2, 0, NULL, "Spaced", 6, dx);
    /* Four 16-bit units, which use the first four advances only. */
    ExtTextOutW(dc, 2, 24, 0, NULL, GDI_W("W\x00e9\x00df\x20ac"), 4, dx);
    SetTextCharacterExtra(dc, 3);
    ExtTextOutA(dc, 100, 2, 0, NULL, "xtra", 4, NULL);
    /* Given advances and the character extra at once, to show how the two combine. */
    ExtTextOutA(dc, 100, 24, 0, NULL, "both", 4, dx);
    SetTextCharacterExtra(dc, 0);
    /* 23 over 3 breaks is 7 each with 2 left over, while the text has four spaces: the picture
       shows where the remainder goes and what the fourth space gets. */
    SetTextJustification(dc, 23, 3);
    gdi_text_out(dc, 2, 46, "a b c d e");
    SetTextJustification(dc, 0, 0);
    gdi_text_done(dc);
}

/* --- Character sets, sizes and depths --------------------------------------- */

static void case_text_charsets(HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    /* The font's character set decides how the ANSI call reads bytes: 0xC1 stands in this string
       and in the Russian one below, and gives a different letter in each. */
    gdi_text_use(dc, gdi_text_font_ex("Arial", -18, 0, FW_NORMAL, 0, GREEK_CHARSET, DEFAULT_QUALITY));
    gdi_text_out(dc, 2, 0, "\xC1\xC2\xC3 \xE1\xE2\xE3");
    gdi_text_use(dc, gdi_text_font_ex("Arial", -18, 0, FW_NORMAL, 0, RUSSIAN_CHARSET, DEFAULT_QUALITY));
    gdi_text_out(dc, 2, 22, "\xC0\xC1\xC2 \xE0\xE1\xE2");
    gdi_text_use(dc, gdi_text_font_ex("Arial", -18, 0, FW_NORMAL, 0, ANSI_CHARSET, DEFAULT_QUALITY));
    gdi_text_out(dc, 2, 44, "\xC0\xC9\xD1 \xE0\xE9\xF1 \x80");
    gdi_text_use(dc, gdi_text_font_ex("MS Gothic", -18, 0, FW_NORMAL, 0, SHIFTJIS_CHARSET, DEFAULT_QUALITY));
    gdi_text_out(dc, 110, 0, "\x82\xA0\x8A\xBF");
    /* The same two characters as the Shift-JIS bytes above, given as UTF-16, so both lines should
       show the same glyphs. */
    ExtTextOutW(dc, 110, 22, 0, NULL, GDI_W("\x3042\x6f22"), 2, NULL);
    gdi_text_done(dc);
}

static void case_text_two_levels(HDC dc) {
    /* Eight entries for the eight characters of "Serifs g"; "Aliased" uses seven. */
    static const INT dx[8] = {14, 14, 14, 14, 14, 14, 14, 14};
    /* Wine lays out two-level glyphs by their own hinted advances, which are
       not the ones it measures: the advances are given. */
    gdi_text_use(dc, gdi_text_font_ex("Arial", -16, 0, FW_NORMAL, 0, ANSI_CHARSET, NONANTIALIASED_QUALITY));
    SetBkColor(dc, RGB(255, 200, 255));
    ExtTextOutA(dc, 2, 2, 0, NULL, "Aliased", 7, dx);
    gdi_text_use(dc, gdi_text_font_ex("Times New Roman", -20, 0, FW_NORMAL, 0, ANSI_CHARSET, NONANTIALIASED_QUALITY));
    SetBkMode(dc, TRANSPARENT);
    ExtTextOutA(dc, 2, 24, 0, NULL, "Serifs g", 8, dx);
    gdi_text_done(dc);
}

static void case_text_large(HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    /* Far larger than the 160 x 160 bitmap and started 80 pixels above it, so the glyph has to be
       clipped at the bitmap's edges. */
    gdi_text_font(dc, "Times New Roman", -300);
    gdi_text_out(dc, 0, -80, "g");
    gdi_text_done(dc);
}

/* The font follows the vertical scale. Wine places the background and the
   glyphs by sizes rounded to logical units, so x keeps its scale of 1. */
static void case_text_mapping(HDC dc) {
    /* Set before the extents, which MM_TEXT would not take. */
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 100, 100, NULL);
    SetViewportExtEx(dc, 100, 200, NULL);
    /* Nine units at the vertical scale of 2 make 18 pixels, the size from which the text is
       antialiased. */
    gdi_text_font(dc, "Arial", -9);
    SetBkColor(dc, RGB(220, 220, 220));
    gdi_text_out(dc, 1, 1, "Scaled");
    SetTextCharacterExtra(dc, 2);
    /* y = 14 is pixel row 28 under this mapping, while the extra of 2 stays 2 pixels across. */
    gdi_text_out(dc, 1, 14, "extra");
    gdi_text_done(dc);
}

/* Stock fonts and hinted sizes draw in two levels; the advances are given
   (see above). The system font is left out: Wine stretches a face across
   otherwise than FreeType does. */
static void case_text_stock(HDC dc) {
    static const int fonts[5] = {DEVICE_DEFAULT_FONT, DEFAULT_GUI_FONT, ANSI_VAR_FONT, ANSI_FIXED_FONT,
                                 SYSTEM_FIXED_FONT};
    /* Thirteen entries for "Stock font Wg", the longest string here. */
    static const INT dx[13] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    int i;
    /* Keeps the context's own font in a local variable, since the stock fonts are selected
       directly and not through gdi_text_use. */
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    for (i = 0; i < 5; ++i) {
        SelectObject(dc, GetStockObject(fonts[i]));
        /* Rows at y = 2, 16, 30, 44 and 58, which leaves 74 and 90 for the two hinted lines. */
        ExtTextOutA(dc, 2, 2 + 14 * i, 0, NULL, "Stock font Wg", 13, dx);
    }
    /* Has to come before gdi_text_font, which keeps whatever is selected as the font to restore at
       the end. */
    SelectObject(dc, old);
    gdi_text_font(dc, "Times New Roman", -13);
    ExtTextOutA(dc, 2, 74, 0, NULL, "Hinted Times", 12, dx);
    gdi_text_font(dc, "Courier New", -14);
    ExtTextOutA(dc, 2, 90, 0, NULL, "Hinted mono", 11, dx);
    gdi_text_done(dc);
}

static void case_text_depths(HDC dc) {
    /* At 16 pixels the face is below the size where Wine's measured advances hold, so they are
       given here too. */
    static const INT dx[6] = {13, 13, 13, 13, 13, 13};
    gdi_text_font(dc, "Arial", -16);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    ExtTextOutA(dc, 2, 2, 0, NULL, "Depths", 6, dx);
    /* In the 1-bit bitmap red has only two colours to fall on, so this line also tests how a text
       colour is matched. */
    SetTextColor(dc, RGB(255, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    ExtTextOutA(dc, 2, 22, 0, NULL, "in red", 6, dx);
    gdi_text_done(dc);
}

/* Each row gives the name, width, height, bits per pixel, comparison and function.
   GDI_CASE_TEXT(4) is 4 << 8, or 1024, which leaves the low eight bits for flags such as
   GDI_CASE_BOTTOM_UP. The sizes have to fit the coordinates in the cases; case_text_depths serves
   three depths with one drawing. */
static const struct gdi_case gdi_text_cases[] = {
    {"text_arial", 160, 56, 32, GDI_CASE_TEXT(4), case_text_arial},
    {"text_faces", 180, 84, 32, GDI_CASE_TEXT(4), case_text_faces},
    {"text_styles", 160, 70, 32, GDI_CASE_TEXT(4), case_text_styles},
    {"text_colours", 160, 48, 32, GDI_CASE_TEXT(4), case_text_colours},
    {"text_align", 200, 76, 32, GDI_CASE_TEXT(4), case_text_align},
    {"text_update_cp", 200, 124, 32, GDI_CASE_TEXT(4), case_text_update_cp},
    {"text_rotated_900", 140, 90, 32, GDI_CASE_TEXT(4), case_text_rotated_900},
    {"text_rotated_2700", 140, 90, 32, GDI_CASE_TEXT(4), case_text_rotated_2700},
    {"text_ext_rects", 200, 66, 32, GDI_CASE_TEXT(4), case_text_ext_rects},
    {"text_advances", 180, 70, 32, GDI_CASE_TEXT(4), case_text_advances},
    {"text_charsets", 180, 66, 32, GDI_CASE_TEXT(4), case_text_charsets},
    {"text_two_levels", 120, 48, 32, GDI_CASE_EXACT, case_text_two_levels},
    {"text_large", 160, 160, 32, GDI_CASE_TEXT(4), case_text_large},
    {"text_mapping", 160, 60, 32, GDI_CASE_TEXT(4), case_text_mapping},
    {"text_stock", 130, 108, 32, GDI_CASE_TEXT(4), case_text_stock},
    {"text_24_bottom_up", 100, 40, 24, GDI_CASE_TEXT(4) | GDI_CASE_BOTTOM_UP, case_text_depths},
    {"text_8", 100, 40, 8, GDI_CASE_EXACT, case_text_depths},
    {"text_1", 100, 40, 1, GDI_CASE_EXACT, case_text_depths},
};

/* Taken from the array itself, so a new row is counted without a change here. */
#define GDI_TEXT_CASE_COUNT ((int)(sizeof gdi_text_cases / sizeof gdi_text_cases[0]))

#endif
