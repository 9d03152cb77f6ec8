/* What the text cases and questions share: wide literals, the symbol face and
   a font maker. Include after the interface's declarations. */
#ifndef KFF_GDI_TEXT_H
#define KFF_GDI_TEXT_H

#ifdef _WIN32
#define GDI_W(s) L##s
/* Wine takes no replacement for the symbol face: it looks for a face of the
   symbol character set, which the installed one does not declare. There it
   is asked for by its own family, and reaches the same file. */
#define GDI_TEXT_SYMBOL_FACE "Standard Symbols PS"
#define GDI_TEXT_SYMBOL_CHARSET ANSI_CHARSET
#else
#define GDI_W(s) u##s
#define GDI_TEXT_SYMBOL_FACE "Symbol"
#define GDI_TEXT_SYMBOL_CHARSET SYMBOL_CHARSET
#endif

static inline HFONT gdi_text_font_ex(const char* face, int height, int escapement, int weight, int flags,
                                     int charset, int quality) {
    LOGFONTA lf;
    memset(&lf, 0, sizeof lf);
    lf.lfHeight = height;
    lf.lfEscapement = lf.lfOrientation = escapement;
    lf.lfWeight = weight;
    lf.lfItalic = (BYTE)(flags & 1);
    lf.lfUnderline = (BYTE)(flags >> 1 & 1);
    lf.lfStrikeOut = (BYTE)(flags >> 2 & 1);
    lf.lfCharSet = (BYTE)charset;
    lf.lfQuality = (BYTE)quality;
    strcpy(lf.lfFaceName, face);
    return CreateFontIndirectA(&lf);
}

#endif
