// Stand-in for the Windows drawing interface: device contexts on memory
// bitmaps and on a virtual screen, mapping modes and world transforms,
// device-dependent bitmaps and DIB sections, palettes, pens, brushes and the
// drawing primitives, rasterised with cairo the way the interface draws
// (aliased, right and bottom edges of fills excluded, one-pixel cosmetic
// pens); fonts and text in GdiText.h. One handle table holds every object;
// handles the module does not know are refused, never dereferenced. Every
// call may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/GdiText.h"
#include "platform/gdi/GdiTypes.h"

// --- Contexts -------------------------------------------------------------

// The virtual screen's context, whatever the window.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A memory context like `dc` (null: the screen), with a 1 x 1 monochrome bitmap selected.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// The new save level, 0 on failure.
int SaveDC(HDC dc);
// Negative levels count back from the newest save, positive ones name a level.
BOOL RestoreDC(HDC dc, int level);
// The object selected before, null on failure (a palette goes through SelectPalette).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
// Stock objects survive DeleteObject; an object still selected goes when it
// is deselected.
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int object);
DWORD GetObjectType(HGDIOBJ object);
// A pen gives a LOGPEN (an extended pen an EXTLOGPEN), a brush a LOGBRUSH,
// a bitmap a BITMAP (a DIB section a DIBSECTION when there is room), a
// palette its entry count as a WORD; the bytes written, or with null output
// the bytes needed; 0 when it does not fit.
int GetObjectA(HGDIOBJ object, int size, void* out);

// --- The virtual screen ---------------------------------------------------

// HORZRES, VERTRES, HORZSIZE, VERTSIZE, BITSPIXEL, PLANES, RASTERCAPS,
// SIZEPALETTE, NUMCOLORS, NUMRESERVED, LOGPIXELSX/Y ...; unknown indices 0.
int GetDeviceCaps(HDC dc, int index);
// The one display mode (index 0, ENUM_CURRENT_SETTINGS or ENUM_REGISTRY_SETTINGS).
BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode, DEVMODEA* settings);

// --- Mapping ----------------------------------------------------------------

int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);
BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous);
BOOL SetWindowExtEx(HDC dc, int x, int y, LPSIZE previous);
BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous);
BOOL SetViewportExtEx(HDC dc, int x, int y, LPSIZE previous);
BOOL GetWindowOrgEx(HDC dc, LPPOINT out);
BOOL GetWindowExtEx(HDC dc, LPSIZE out);
BOOL GetViewportOrgEx(HDC dc, LPPOINT out);
BOOL GetViewportExtEx(HDC dc, LPSIZE out);
BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, LPPOINT previous);
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT previous);
BOOL ScaleWindowExtEx(HDC dc, int xNum, int xDenom, int yNum, int yDenom, LPSIZE previous);
BOOL ScaleViewportExtEx(HDC dc, int xNum, int xDenom, int yNum, int yDenom, LPSIZE previous);
int SetGraphicsMode(HDC dc, int mode);
int GetGraphicsMode(HDC dc);
// SetWorldTransform needs GM_ADVANCED; both need an invertible matrix, which
// applies while the context is in GM_ADVANCED.
BOOL SetWorldTransform(HDC dc, const XFORM* transform);
BOOL ModifyWorldTransform(HDC dc, const XFORM* transform, DWORD mode);
BOOL GetWorldTransform(HDC dc, XFORM* out);
BOOL LPtoDP(HDC dc, LPPOINT points, int count);
BOOL DPtoLP(HDC dc, LPPOINT points, int count);

// --- Context state ----------------------------------------------------------

int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
int SetTextCharacterExtra(HDC dc, int extra);
int GetTextCharacterExtra(HDC dc);
int SetPolyFillMode(HDC dc, int mode);
int GetPolyFillMode(HDC dc);
int SetArcDirection(HDC dc, int direction);
int GetArcDirection(HDC dc);
int SetROP2(HDC dc, int rop);
int GetROP2(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
BOOL SetBrushOrgEx(HDC dc, int x, int y, LPPOINT previous);
BOOL GetBrushOrgEx(HDC dc, LPPOINT out);
BOOL SetMiterLimit(HDC dc, FLOAT limit, FLOAT* previous);
BOOL GetMiterLimit(HDC dc, FLOAT* out);
// The colours of the stock objects DC_BRUSH and DC_PEN.
COLORREF SetDCBrushColor(HDC dc, COLORREF colour);
COLORREF GetDCBrushColor(HDC dc);
COLORREF SetDCPenColor(HDC dc, COLORREF colour);
COLORREF GetDCPenColor(HDC dc);
BOOL GetCurrentPositionEx(HDC dc, LPPOINT out);

// --- Palettes ---------------------------------------------------------------

// Null when the record is missing, has no entries or is not version 0x300.
HPALETTE CreatePalette(const LOGPALETTE* palette);
// With null entries: the entry count.
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries);
// New entries are black.
BOOL ResizePalette(HPALETTE palette, UINT entries);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
// On a palette display a foreground palette becomes the system palette; the
// entries mapped (GDI_ERROR for an unknown context).
UINT RealizePalette(HDC dc);
// 0 on a display without a palette; with null entries, the palette size.
UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries);

// --- Bitmaps ----------------------------------------------------------------

// Device-dependent bitmap: `planes` x `bitsPerPixel` of 1, 2, 4, 8, 16 (5-6-5),
// 24 or 32 bits a pixel; rows top-down, each a whole number of 16-bit words.
// Indexed pixels take their colours from the palette selected into the
// context they are drawn or read through. `bits` may be null (all zero).
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// Like the bitmap selected into `dc`: monochrome for a fresh memory context,
// the screen's depth for the screen.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// A DIB of 1, 4, 8, 16, 24 or 32 bits (BI_RGB, or BI_BITFIELDS at 16 and 32)
// whose pixels the caller reaches through *bits while the interface draws
// into it. `section` must be null.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// Scan lines [start, start + lines) counted from the bottom, converted to the
// header's 1, 4, 8 or 24 bits (uncompressed, one plane, the bitmap's width
// and height, bottom-up or top-down), DWORD-aligned. For up to 8 bits the
// colour table (2^bits entries, behind the header) is filled from a DIB
// section's table, from black and white for a monochrome bitmap, otherwise
// from the selected palette: indices pass unchanged when they fit, colours
// take the nearest entry. Null bits: only the header's image size and the
// table. Returns the lines written, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
// The DIB's scan lines [startScan, startScan + lines) drawn unscaled: the
// source rectangle (xSrc, ySrc, width, height), counted from the DIB's lower
// left corner, lands at (xDest, yDest); the lines drawn.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, DWORD rop);
BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, int srcWidth,
                int srcHeight, DWORD rop);
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// BitBlt with two operations, chosen by a monochrome mask (the rectangle at
// (xMask, yMask)); pixels beyond the mask take the background operation. A
// null mask is BitBlt with the foreground operation.
BOOL MaskBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, HBITMAP mask, int xMask,
             int yMask, DWORD rop);
// The source rectangle onto the parallelogram of points[0] (upper left),
// points[1] (upper right) and points[2] (lower left), SRCCOPY, drawn where
// the optional monochrome mask is 1.
BOOL PlgBlt(HDC dc, const POINT* points, HDC source, int xSrc, int ySrc, int width, int height, HBITMAP mask,
            int xMask, int yMask);
// StretchBlt that leaves the destination wherever the source pixel has the colour `transparent`.
BOOL TransparentBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, int srcWidth,
                    int srcHeight, UINT transparent);
// The source over the destination by a constant alpha and, with AC_SRC_ALPHA,
// the source's own (32-bit, premultiplied). Negative extents, a source
// rectangle outside its bitmap or a source that is the destination fail.
BOOL AlphaBlend(HDC dc, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, int srcWidth,
                int srcHeight, BLENDFUNCTION blend);
// Rectangles (GRADIENT_RECT, colours running across or down) or triangles
// (GRADIENT_TRIANGLE) whose corners take the vertices' colours; the mesh's
// indices must name vertices.
BOOL GradientFill(HDC dc, const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount,
                  ULONG mode);
// Fills with the selected brush, from (x, y), the pixels connected to it (four
// ways) that are not `colour` (FLOODFILLBORDER) or that are (FLOODFILLSURFACE);
// fails when the start is outside the clip or already ends the fill.
// A recording context has no record for these blits and fills: they fail on it
// (MaskBlt without a mask is BitBlt, which records).
BOOL ExtFloodFill(HDC dc, int x, int y, COLORREF colour, UINT type);
BOOL FloodFill(HDC dc, int x, int y, COLORREF border);
// Bytes of the pixels a DIB header describes (rows DWORD-aligned); 0 when the
// header is not one the interface draws.
uint64_t DibImageBytes(const BITMAPINFOHEADER& header);

// --- Pens and brushes ---------------------------------------------------------

HPEN CreatePen(int style, int width, COLORREF colour);
HPEN CreatePenIndirect(const LOGPEN* pen);
HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles);
HBRUSH CreateSolidBrush(COLORREF colour);
HBRUSH CreateHatchBrush(int hatch, COLORREF colour);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
// The bitmap's pixels are copied; a monochrome one draws in the context's text and background colours.
HBRUSH CreatePatternBrush(HBITMAP bitmap);
// A packed DIB (header, colour table, pixels).
HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage);

// --- Primitives ---------------------------------------------------------------

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL PolylineTo(HDC dc, const POINT* points, DWORD count);
BOOL Polygon(HDC dc, const POINT* points, int count);
BOOL PolyPolygon(HDC dc, const POINT* points, const INT* counts, int polygons);
BOOL PolyPolyline(HDC dc, const POINT* points, const DWORD* counts, DWORD polylines);
BOOL PolyBezier(HDC dc, const POINT* points, DWORD count);
BOOL PolyBezierTo(HDC dc, const POINT* points, DWORD count);
BOOL PolyDraw(HDC dc, const POINT* points, const BYTE* types, int count);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
BOOL ArcTo(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
BOOL AngleArc(HDC dc, int x, int y, DWORD radius, FLOAT startAngle, FLOAT sweepAngle);
BOOL Chord(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
BOOL Pie(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
// The colour set, CLR_INVALID (-1) outside the surface.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
BOOL SetPixelV(HDC dc, int x, int y, COLORREF colour);
COLORREF GetPixel(HDC dc, int x, int y);

// --- Paths ----------------------------------------------------------------------

// Between BeginPath and EndPath the primitives add their outlines to the
// context's path (device pixels) instead of drawing. The path is part of the
// state SaveDC keeps.
BOOL BeginPath(HDC dc);
BOOL EndPath(HDC dc);
BOOL AbortPath(HDC dc);
BOOL CloseFigure(HDC dc);
// Curves become lines; WidenPath makes the path the outline of what the
// selected pen would paint (a geometric pen, or one wider than a pixel).
BOOL FlattenPath(HDC dc);
BOOL WidenPath(HDC dc);
// The closed path in logical units: with `count` 0 the number of points,
// else the points and their PT_ types (-1 when they do not fit or there is
// no closed path).
int GetPath(HDC dc, LPPOINT points, BYTE* types, int count);
// These use and discard the closed path.
BOOL StrokePath(HDC dc);
BOOL FillPath(HDC dc);
BOOL StrokeAndFillPath(HDC dc);
BOOL SelectClipPath(HDC dc, int mode);
HRGN PathToRegion(HDC dc);

// --- Regions ----------------------------------------------------------------------

// Coordinates are taken as they come: device pixels for clipping, logical
// units for the calls that paint regions. Rectangles leave out their right
// and bottom edges.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
HRGN CreatePolygonRgn(const POINT* points, int count, int mode);
HRGN CreatePolyPolygonRgn(const POINT* points, const INT* counts, int polygons, int mode);
// `count` bytes of `data`: the header and every rectangle it names must lie within them.
HRGN ExtCreateRegion(const XFORM* transform, DWORD count, const RGNDATA* data);
// The complexity of the result (NULLREGION, SIMPLEREGION, COMPLEXREGION), ERROR on failure.
int CombineRgn(HRGN dest, HRGN source1, HRGN source2, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
int GetRgnBox(HRGN region, RECT* box);
BOOL PtInRegion(HRGN region, int x, int y);
// The bytes needed with null data; 0 when `count` is too small.
DWORD GetRegionData(HRGN region, DWORD count, RGNDATA* data);
BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);
BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height);
BOOL InvertRgn(HDC dc, HRGN region);
BOOL PaintRgn(HDC dc, HRGN region);

// --- Clipping ---------------------------------------------------------------------

// Every drawing call paints only where the clip and meta regions (device
// pixels) both allow; both are part of the state SaveDC keeps. The setters
// return the complexity of what of the surface stays visible, ERROR on failure.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
int OffsetClipRgn(HDC dc, int dx, int dy);
// A null region removes the clip.
int SelectClipRgn(HDC dc, HRGN region);
int ExtSelectClipRgn(HDC dc, HRGN region, int mode);
// The visible part's bounds in logical units.
int GetClipBox(HDC dc, RECT* box);
// Copies into `region`: 1 when the context has one, 0 when not, -1 on failure.
int GetClipRgn(HDC dc, HRGN region);
int GetMetaRgn(HDC dc, HRGN region);
// The meta region becomes its intersection with the clip, and the clip goes.
int SetMetaRgn(HDC dc);

// --- Test settings and counters -----------------------------------------------

struct SScreenProfile {
    int nWidth = 1024;  // pixels
    int nHeight = 768;
    int nWidthMM = 271;
    int nHeightMM = 203;
    int nPaletteSize = 0;  // 0: true colour (32 bits); 256: an 8-bit palette display
};

namespace gdi_test {
void SetScreenProfile(const SScreenProfile& profile);
SScreenProfile GetScreenProfile();
void SetScreenPaletteSize(int entries);  // 0 (default) or 256
// The screen's 256 system palette entries (count below 256: the rest black).
void SetSystemPalette(const PALETTEENTRY* entries, int count);
void FailCreatePalette(bool fail);
void FailGetDIBits(bool fail);
// Bitmaps made after this call fail to allocate (false: back to normal).
void FailBitmapAllocation(bool fail);
// Regions of more rectangles than this are refused (0: the usual limit).
void SetRegionRectLimit(size_t rects);
// Paths of more points than this are refused (0: the usual limit).
void SetPathPointLimit(size_t points);
// Objects not deleted (stock objects not counted), contexts not released.
int64_t LiveObjects();
int64_t OpenDCs();
// Contexts released with a palette other than the stock one still selected,
// and objects deleted while selected.
int64_t Misuses();
void Reset();  // settings back to their defaults, counters of misuse cleared
}  // namespace gdi_test
