// Stand-in for the Windows graphics interface, as far as the pixel services
// use it: logical palettes, device-dependent bitmaps held in memory, and a
// screen whose palette size is a setting (0, a true-colour display, unless a
// test asks for a 256-colour one). Handles the module does not know are
// refused, never dereferenced.
#pragma once

#include <cstdint>

#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

using HGDIOBJ = void*;

constexpr int SIZEPALETTE = 104;
constexpr int DEFAULT_PALETTE = 15;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT GDI_ERROR = 0xFFFFFFFFu;

// Null when the record is missing, has no entries or is not version 0x300.
HPALETTE CreatePalette(const LOGPALETTE* palette);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);

// Device-dependent bitmap: `planes` x `bitsPerPixel` of 1, 2, 4, 8, 16 (5-6-5),
// 24 or 32 bits a pixel; rows top-down, each a whole number of 16-bit words.
// Indexed pixels take their colours from the palette selected into the
// context they are read through. `bits` may be null (all zero).
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);

// The screen's context, whatever the window.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// SIZEPALETTE: the screen's palette size; other indices 0.
int GetDeviceCaps(HDC dc, int index);
// 0 on a display without a palette; with null entries, the palette size.
UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries);

// DEFAULT_PALETTE: the 20 static colours; stock objects survive DeleteObject.
HGDIOBJ GetStockObject(int object);
// A bitmap gives a BITMAP record, a palette its entry count as a WORD; the
// bytes written, or with null output the bytes needed; 0 when it does not fit.
int GetObjectA(HGDIOBJ object, int size, void* out);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
UINT RealizePalette(HDC dc);

// Scan lines [start, start + lines) counted from the bottom, converted to the
// header's 1, 4, 8 or 24 bits (uncompressed, one plane, the bitmap's width
// and height, bottom-up or top-down), DWORD-aligned. For up to 8 bits the
// colour table (2^bits entries, behind the header) is filled from the
// selected palette: indices pass unchanged when they fit, colours take the
// nearest entry. Null bits: only the header's image size and the table.
// Returns the lines written, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);

// False for unknown handles and for a palette still selected into a context.
BOOL DeleteObject(HGDIOBJ object);

// Test settings and counters.
namespace gdi_test {
void SetScreenPaletteSize(int entries);  // 0 (default) or 256
// The screen's 256 system palette entries (count below 256: the rest black).
void SetSystemPalette(const PALETTEENTRY* entries, int count);
void FailCreatePalette(bool fail);
void FailGetDIBits(bool fail);
int64_t LiveObjects();  // palettes and bitmaps not deleted (stock objects not counted)
int64_t OpenDCs();      // contexts not released
// Contexts released with a palette other than the stock one still selected,
// and deletions refused because the palette was selected.
int64_t Misuses();
void Reset();  // settings back to their defaults, counters of misuse cleared
}  // namespace gdi_test
