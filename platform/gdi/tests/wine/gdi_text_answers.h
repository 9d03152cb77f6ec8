/* Questions about fonts and text put by the reference program under Wine
   and by the tests, reported as gdi_answers.h's are. Include after it. */
#ifndef KFF_GDI_TEXT_ANSWERS_H
#define KFF_GDI_TEXT_ANSWERS_H

#include "gdi_text.h"

/* A key with the name appended, spaces as underscores. */
static void gdi_text_report_name(gdi_report_fn report, const char* key, const char* name, long long value) {
    /* The buffer holds the shortened key, a dot, the name and the closing zero; "font.0" with the
       name "Courier New" is reported as "font.0.Courier_New". */
    char full[128];
    size_t n = strlen(key), i;
    /* With the key held to 60 bytes, the name starts at byte 61 at the latest and has at least 66
       bytes before the terminator. Keys that differ only after byte 60 would be reported alike. */
    if (n > 60) n = 60;
    memcpy(full, key, n);
    full[n++] = '.';
    for (i = 0; name[i] && n < sizeof full - 1; ++i) full[n++] = name[i] == ' ' ? '_' : name[i];
    full[n] = 0;
    report(full, value);
}

/* Wine gives a double-byte face's first, default and break characters as
   0, 1 and 2: `characters` 0 leaves the four out. */
static void gdi_text_report_metrics(gdi_report_fn report, const char* key, HDC dc, int characters) {
    /* The order is tied to the indices of v below: fields[i] names v[i], and the range 9 to 12 is
       what the loop leaves out when `characters` is 0. */
    static const char* fields[19] = {"height", "ascent", "descent", "internal", "external", "average", "maximum",
                                     "weight", "overhang", "first", "last", "default", "break", "italic",
                                     "underlined", "struck", "pitch", "charset", "ok"};
    TEXTMETRICA tm;
    long long v[19];
    int i;
    /* Zeroed first, so a failing GetTextMetricsA is reported as ok 0 with zeros rather than with
       whatever the stack held. */
    memset(&tm, 0, sizeof tm);
    v[18] = GetTextMetricsA(dc, &tm) != 0;
    v[0] = tm.tmHeight, v[1] = tm.tmAscent, v[2] = tm.tmDescent, v[3] = tm.tmInternalLeading;
    v[4] = tm.tmExternalLeading, v[5] = tm.tmAveCharWidth, v[6] = tm.tmMaxCharWidth, v[7] = tm.tmWeight;
    v[8] = tm.tmOverhang, v[9] = tm.tmFirstChar, v[10] = tm.tmLastChar, v[11] = tm.tmDefaultChar;
    v[12] = tm.tmBreakChar, v[13] = tm.tmItalic, v[14] = tm.tmUnderlined, v[15] = tm.tmStruckOut;
    v[16] = tm.tmPitchAndFamily, v[17] = tm.tmCharSet;
    for (i = 0; i < 19; ++i)
        if (characters || i < 9 || i > 12) gdi_text_report_name(report, key, fields[i], v[i]);
}

static void gdi_text_report_extent(gdi_report_fn report, const char* key, HDC dc, const char* text) {
    SIZE s;
    /* A size of -1 by -1 in the answers means that the call left the structure untouched, which a
       zero could not tell apart from an empty extent. */
    s.cx = s.cy = -1;
    gdi_text_report_name(report, key, "ok", GetTextExtentPoint32A(dc, text, (int)strlen(text), &s) != 0);
    gdi_answer_size(report, key, s);
}

/* The stock fonts: what they ask for is Wine's, the faces found by pitch and family. */
static void gdi_text_answers_stock(gdi_report_fn report) {
    /* A fresh memory context, so that the font handed back by the first SelectObject is the one a
       context starts with; the first answer compares it with the stock system font. */
    HDC dc = CreateCompatibleDC(NULL);
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    char key[48], face[64];
    int id;
    report("stock.default_is_system", old == GetStockObject(SYSTEM_FONT));
    for (id = OEM_FIXED_FONT; id <= DEFAULT_GUI_FONT; ++id) {
        /* The palette's number lies among the fonts'. SelectObject does not take a palette, so
           without this skip the font of the previous round would be measured again under the
           palette's key. */
        if (id == DEFAULT_PALETTE) continue;
        SelectObject(dc, GetStockObject(id));
        sprintf(key, "stock.%d", id);
        memset(face, 0, sizeof face);
        GetTextFaceA(dc, sizeof face, face);
        /* The face is part of the answer's name and the value is just 1: another face shows up as
           a differently named answer, not as a different number. */
        gdi_text_report_name(report, key, face, 1);
        gdi_text_report_metrics(report, key, dc, 1);
        /* Wine's advances of a face stretched across (the system font's) are
           not FreeType's at that size. */
        if (id != SYSTEM_FONT) gdi_text_report_extent(report, key, dc, "Hello, World");
    }
    /* The stock fonts need no deletion, so putting the first one back is all the cleaning up
       before the context goes. */
    SelectObject(dc, old);
    DeleteDC(dc);
}

/* Faces, sizes, styles and character sets: names, metrics, extents and widths. */
static void gdi_text_answers_fonts(gdi_report_fn report) {
    /* An entry's position becomes its key, "font.0" for the first, so new entries belong at the
       end: one put in between renames the answers of those after it. */
    static const struct {
        const char* face;
        /* A negative height asks for the height of the characters, a positive one for that of the
           whole cell, so Arial at -20 comes out larger than at 20. The flags are
           gdi_text_font_ex's bits: 1 italic, 2 underlined, 4 struck out, hence 6 for both lines. */
        int height, weight, flags, charset, width;
    } fonts[] = {
        {"Arial", -20, FW_NORMAL, 0, ANSI_CHARSET, 0},          {"Arial", 20, FW_BOLD, 1, ANSI_CHARSET, 0},
        {"Arial", -20, FW_NORMAL, 6, ANSI_CHARSET, 0},          {"Arial", -20, FW_NORMAL, 0, ANSI_CHARSET, 5},
        {"Arial", -13, FW_NORMAL, 0, DEFAULT_CHARSET, 0},       {"Arial", -13, FW_NORMAL, 0, GREEK_CHARSET, 0},
        {"Arial", -13, FW_NORMAL, 0, RUSSIAN_CHARSET, 0},       {"Arial", -13, FW_NORMAL, 0, EASTEUROPE_CHARSET, 0},
        {"Arial", -13, FW_NORMAL, 0, OEM_CHARSET, 0},           {"Arial", -13, FW_NORMAL, 0, 77, 0},
        {"Courier New", -13, FW_NORMAL, 0, OEM_CHARSET, 0},     {"Courier New", 30, FW_BOLD, 0, ANSI_CHARSET, 0},
        {"Times New Roman", -25, FW_NORMAL, 1, ANSI_CHARSET, 0}, {"", 0, FW_DONTCARE, 0, ANSI_CHARSET, 0},
        {"MS Gothic", -16, FW_NORMAL, 0, SHIFTJIS_CHARSET, 0},
    };
    HDC dc = CreateCompatibleDC(NULL);
    char key[48], face[64];
    int i;
    for (i = 0; i < (int)(sizeof fonts / sizeof fonts[0]); ++i) {
        /* Room for the five characters from 'A' to 'E', since GetCharWidth32A takes both ends of
           the range as included; 'E' is then widths[4]. */
        INT widths[5];
        HFONT font = gdi_text_font_ex(fonts[i].face, fonts[i].height, 0, fonts[i].weight, fonts[i].flags, fonts[i].charset,
                                      DEFAULT_QUALITY);
        LOGFONTA lf;
        HGDIOBJ old;
        memset(&lf, 0, sizeof lf);
        /* The font maker has no parameter for a width, so its font is thrown away and another made
           here. That one takes over height, width and face alone: weight, flags and character set
           stay zero whatever the entry says. */
        if (fonts[i].width) {
            DeleteObject(font);
            lf.lfHeight = fonts[i].height;
            lf.lfWidth = fonts[i].width;
            strcpy(lf.lfFaceName, fonts[i].face);
            font = CreateFontIndirectA(&lf);
        }
        old = SelectObject(dc, font);
        sprintf(key, "font.%d", i);
        memset(face, 0, sizeof face);
        GetTextFaceA(dc, sizeof face, face);
        gdi_text_report_name(report, key, face, 1);
        /* For the Shift-JIS entry the first, last, default and break characters are left out, as
           Wine's answers for a double-byte face are not comparable there. */
        gdi_text_report_metrics(report, key, dc, fonts[i].charset != SHIFTJIS_CHARSET);
        /* A font stretched by its width reports its name and metrics but no extents or widths, in
           line with the system font among the stock fonts. */
        if (!fonts[i].width) {
            gdi_text_report_extent(report, key, dc, "Hello, World iljmw");
            gdi_text_report_name(report, key, "widths", GetCharWidth32A(dc, 'A', 'E', widths) != 0);
            gdi_text_report_name(report, key, "A", widths[0]);
            gdi_text_report_name(report, key, "E", widths[4]);
        }
        /* The inner call runs first and hands back the font just measured, so it is no longer
           selected when it is deleted. */
        DeleteObject(SelectObject(dc, old));
    }
    DeleteDC(dc);
}

/* Extents with the character extra and the justification, and what odd arguments give. */
static void gdi_text_answers_extents(gdi_report_fn report) {
    /* Each pair is the extra space and the number of breaks to share it. 10 over 3 leaves a
       remainder of 1, 11 over 2 counts fewer breaks than the text has spaces, 3 over 5 gives less
       than one unit each, -7 takes space away, and 9 over 0 has nothing to divide by. */
    static const int justify[6][2] = {{10, 3}, {11, 2}, {3, 5}, {-7, 3}, {2, 3}, {9, 0}};
    HDC dc = CreateCompatibleDC(NULL);
    HGDIOBJ old;
    SIZE s;
    char key[48], face[16];
    INT widths[2];
    int i;
    old = SelectObject(dc, gdi_text_font_ex("Arial", -20, 0, FW_NORMAL, 0, ANSI_CHARSET, DEFAULT_QUALITY));
    gdi_text_report_extent(report, "extent.plain", dc, "H H H");
    /* "H H H" is five characters, spaces included, so an extra of 4 on each makes 20 more than the
       plain extent. */
    SetTextCharacterExtra(dc, 4);
    gdi_text_report_extent(report, "extent.extra", dc, "H H H");
    report("extent.extra.get", GetTextCharacterExtra(dc));
    /* Asked while the extra is still set, to record whether a character's width includes it. */
    GetCharWidth32A(dc, 'H', 'H', widths);
    report("extent.extra.width", widths[0]);
    /* Cleared before the justification is tried, or both would be mixed in the extents below. */
    SetTextCharacterExtra(dc, 0);
    for (i = 0; i < 6; ++i) {
        sprintf(key, "extent.justify.%d_%d", justify[i][0], justify[i][1]);
        report(key, SetTextJustification(dc, justify[i][0], justify[i][1]) != 0);
        gdi_text_report_extent(report, key, dc, "H H H H");
        /* The same text again, under the same key: the second answer shows whether the first
           measurement carried a remainder of the division over into the next call. */
        gdi_text_report_extent(report, key, dc, "H H H H");
        /* Without spaces there is no break to widen, so this shows whether the justification
           reaches anything else. */
        gdi_text_report_extent(report, key, dc, "HHHH");
    }
    SetTextJustification(dc, 0, 0);
    /* Set back to -1 before each odd call whose size is reported, or a call that writes nothing
       would show the size of the one before. */
    s.cx = s.cy = -1;
    report("extent.count0", GetTextExtentPoint32A(dc, "H", 0, &s) != 0);
    gdi_answer_size(report, "extent.count0", s);
    s.cx = s.cy = -1;
    report("extent.negative", GetTextExtentPoint32A(dc, "H", -1, &s) != 0);
    gdi_answer_size(report, "extent.negative", s);
    report("extent.null0", GetTextExtentPoint32A(dc, NULL, 0, &s) != 0);
    s.cx = s.cy = -1;
    /* The count is in 16-bit units, four here: two letters, the accented one and the euro sign. */
    report("extent.wide", GetTextExtentPoint32W(dc, GDI_W("Hi\x00e9\x20ac"), 4, &s) != 0);
    gdi_answer_size(report, "extent.wide", s);
    /* The first character lies after the last, and only the call's success is reported, not the
       widths. */
    report("widths.reversed", GetCharWidth32A(dc, 'E', 'A', widths) != 0);
    report("widths.w", GetCharWidth32W(dc, 0x20AC, 0x20AC, widths) != 0);
    report("widths.w.euro", widths[0]);
    report("face.length", GetTextFaceA(dc, 0, NULL));
    /* The filler makes the writes visible: a zero at index 2 means the name was cut and ended
       inside the three bytes allowed, and 120, the code of 'x', at index 3 that nothing went past
       them. */
    memset(face, 'x', sizeof face);
    report("face.short", GetTextFaceA(dc, 3, face));
    report("face.short.2", face[2]);
    report("face.short.3", face[3]);
    report("textout.count0", TextOutA(dc, 0, 0, "H", 0) != 0);
    report("textout.negative", TextOutA(dc, 0, 0, "H", -1) != 0);
    report("create.null", CreateFontIndirectA(NULL) != NULL);
    /* SelectObject returns the Arial font, which is deleted as the new one takes its place. The
       same step follows for the Greek font, and the last one brings back the context's own. */
    DeleteObject(SelectObject(dc, gdi_text_font_ex("MS Gothic", -20, 0, FW_NORMAL, 0, SHIFTJIS_CHARSET, DEFAULT_QUALITY)));
    /* Four bytes but two characters: the Shift-JIS font makes the ANSI call read them in pairs. */
    gdi_text_report_extent(report, "extent.sjis", dc, "\x82\xA0\x8A\xBF");
    /* The literal is split because 'a' is a hexadecimal digit and would otherwise be read as part
       of the escape before it. */
    gdi_text_report_extent(report, "extent.sjis_half", dc, "\x82\xA0" "a");
    /* A double-byte character is passed as one number, with its lead byte in the upper half. */
    GetCharWidth32A(dc, 0x82A0, 0x82A0, widths);
    report("widths.sjis", widths[0]);
    DeleteObject(SelectObject(dc, gdi_text_font_ex("Arial", -20, 0, FW_NORMAL, 0, GREEK_CHARSET, DEFAULT_QUALITY)));
    gdi_text_report_extent(report, "extent.greek", dc, "\xC1\xE1\xD9");
    DeleteObject(SelectObject(dc, old));
    DeleteDC(dc);
}

/* Fonts realised under a mapping, and the current position after text. */
static void gdi_text_answers_mapping(gdi_report_fn report) {
    /* Over a window of 100 x 100 these read as percentages: {200, 100} doubles x alone, and {100,
       150} makes a font of height 20 come out 30 pixels high. */
    static const int viewports[4][2] = {{200, 100}, {100, 200}, {100, 150}, {300, 100}};
    static const UINT aligns[4] = {TA_UPDATECP, TA_UPDATECP | TA_RIGHT, TA_UPDATECP | TA_CENTER, TA_UPDATECP | TA_BASELINE};
    HDC dc = CreateCompatibleDC(NULL);
    char key[48];
    int i;
    for (i = 0; i < 4; ++i) {
        HGDIOBJ old;
        /* The mode comes first, since the extents set below have no effect in MM_TEXT. */
        SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowExtEx(dc, 100, 100, NULL);
        SetViewportExtEx(dc, viewports[i][0], viewports[i][1], NULL);
        old = SelectObject(dc, gdi_text_font_ex("Arial", -20, 0, FW_NORMAL, 0, ANSI_CHARSET, DEFAULT_QUALITY));
        sprintf(key, "mapping.%d_%d", viewports[i][0], viewports[i][1]);
        gdi_text_report_metrics(report, key, dc, 1);
        gdi_text_report_extent(report, key, dc, "Hxy");
        DeleteObject(SelectObject(dc, old));
    }
    /* Back to one unit per pixel, or the last viewport's scale of 3 across would reach the answers
       below. */
    SetMapMode(dc, MM_TEXT);
    /* The escapement does not change an extent. */
    for (i = 0; i < 4; ++i) {
        /* In tenths of a degree: 450 is an eighth of a turn. */
        static const int escapements[4] = {0, 450, 900, 2700};
        HGDIOBJ old = SelectObject(dc, gdi_text_font_ex("Times New Roman", -23, escapements[i], FW_NORMAL, 0,
                                                        ANSI_CHARSET, DEFAULT_QUALITY));
        sprintf(key, "escapement.%d", escapements[i]);
        gdi_text_report_extent(report, key, dc, "Turned text, Wg");
        DeleteObject(SelectObject(dc, old));
    }
    for (i = 0; i < 4; ++i) {
        HGDIOBJ old = SelectObject(dc, gdi_text_font_ex("Arial", -20, i == 3 ? 900 : 0, FW_NORMAL, 0, ANSI_CHARSET,
                                                        DEFAULT_QUALITY));
        POINT p;
        /* Every round starts from the same point, so the answers do not depend on the rounds
           before. */
        MoveToEx(dc, 100, 150, NULL);
        SetTextAlign(dc, aligns[i]);
        /* With TA_UPDATECP the 5, 5 is ignored: the text starts at the current position, and the
           second call carries on from where this one left it. */
        TextOutA(dc, 5, 5, "Hxy", 3);
        ExtTextOutA(dc, 5, 5, 0, NULL, "ab", 2, NULL);
        GetCurrentPositionEx(dc, &p);
        sprintf(key, "current.%u%s", aligns[i], i == 3 ? ".turned" : "");
        gdi_answer_point(report, key, p);
        DeleteObject(SelectObject(dc, old));
    }
    DeleteDC(dc);
}

/* Each group makes and deletes its own context, so their order decides only the order of the
   answers. */
static void gdi_text_answers(gdi_report_fn report) {
    gdi_text_answers_stock(report);
    gdi_text_answers_fonts(report);
    gdi_text_answers_extents(report);
    gdi_text_answers_mapping(report);
}

#endif
