// Stand-in for the render module's code-page functions and the Windows
// conversions they pair with, over glibc iconv. The render module keeps one
// process-wide ANSI code page that its callers switch to a font's code page
// and restore; it is what CP_ACP means here. It is not the path code page of
// the file functions: the two share only the lead-byte table.
#pragma once

#include <cstdint>

#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

// Character sets of a font.
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SYMBOL_CHARSET = 2;
constexpr BYTE SHIFTJIS_CHARSET = 128;
constexpr BYTE HANGUL_CHARSET = 129;
constexpr BYTE HANGEUL_CHARSET = 129;
constexpr BYTE JOHAB_CHARSET = 130;
constexpr BYTE GB2312_CHARSET = 134;
constexpr BYTE CHINESEBIG5_CHARSET = 136;
constexpr BYTE GREEK_CHARSET = 161;
constexpr BYTE TURKISH_CHARSET = 162;
constexpr BYTE VIETNAMESE_CHARSET = 163;
constexpr BYTE HEBREW_CHARSET = 177;
constexpr BYTE ARABIC_CHARSET = 178;
constexpr BYTE BALTIC_CHARSET = 186;
constexpr BYTE RUSSIAN_CHARSET = 204;
constexpr BYTE THAI_CHARSET = 222;
constexpr BYTE EASTEUROPE_CHARSET = 238;
constexpr BYTE OEM_CHARSET = 255;

// Code pages with a meaning of their own.
constexpr UINT CP_ACP = 0;         // the render module's ANSI code page
constexpr UINT CP_OEMCP = 1;       // 437
constexpr UINT CP_THREAD_ACP = 3;  // as CP_ACP: one thread
constexpr UINT CP_SYMBOL = 42;     // byte b <-> U+F000 + b (b >= 0x20), control bytes unchanged

// The system's code pages: what the ANSI and OEM character sets stand for.
constexpr UINT kAnsiCodePage = 1252;
constexpr UINT kOemCodePage = 437;

constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_DEFAULTCHAR = 0x40;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

// The Windows code page of a font's character set; 1252 for a set without one.
UINT CharsetToCodepage(UINT charset);

// The render module's ANSI code page, 1252 until it is set. SetSystemACP
// refuses (false, nothing changed) a code page without a converter here.
UINT GetSystemACP();
BOOL SetSystemACP(UINT codePage);

// Whether a converter exists for the code page (CP_ACP and the like resolved).
bool IsValidCodePage(UINT codePage);

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE b);

// Bytes to UTF-16. A byte or pair without a character gives U+FFFD (or, with
// MB_ERR_INVALID_CHARS, failure); a lead byte whose pair does not map, or
// that ends the input, stands alone. `length` -1: up to and with the zero.
// Returns the units written, with `wideCount` 0 the units needed; 0 on
// failure (bad code page or arguments, an output too small).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length, char16_t* wide, int wideCount);

// UTF-16 to bytes. A character without bytes in the code page gives the
// default character (`defaultChar`, or the code page's '?') and sets
// `*usedDefault`; with WC_COMPOSITECHECK a letter followed by a combining mark
// is first joined into its precomposed letter where the code page has one.
// `length` -1: up to and with the zero. Returns the bytes written, with
// `byteCount` 0 the bytes needed; 0 on failure. A two-byte character is never
// split at the end of the output.
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* wide, int length, char* text, int byteCount,
                        const char* defaultChar, BOOL* usedDefault);

// Lower-cases a zero-ended text in place in the render module's ANSI code
// page; the trail bytes of double-byte characters are left alone.
char* CharLowerA(char* text);
