// What the two metafile renderers share: the raster size they draw at.
#pragma once

#include "pixel/DibIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/gdi/Gdi.h"
#include "platform/windows/WinTypes.h"

// The size to draw at: the dialog's answer when `ask` (100 when it is not
// closed with OK), else the request with sides below 1 made 100; 101 for a
// size no bitmap can have. An empty `picture` becomes the area of that size
// from its left top corner.
CErrorAutoThrow ChooseMetaRasterSize(HWND parent, int width, int height, int ask, int pictureWidth,
                                     int pictureHeight, RECT* picture, int* outWidth, int* outHeight);

// A screen context and a memory context compatible with it, with the
// memory context's state saved; both go when the object goes.
class CMetaRasterTarget {
public:
    CMetaRasterTarget();
    ~CMetaRasterTarget();
    CMetaRasterTarget(const CMetaRasterTarget&) = delete;
    CMetaRasterTarget& operator=(const CMetaRasterTarget&) = delete;

    // What both renderers do first: refuses a null metafile (101) and a full
    // `dib` (110), settles the size (ChooseMetaRasterSize), and selects a
    // white screen bitmap of that size into the memory context, left in
    // MM_ANISOTROPIC with the viewport over the bitmap; 102 when a context
    // or the bitmap cannot be made.
    CErrorAutoThrow Begin(const void* metafile, const CDibIterator& dib, HWND parent, RECT* picture, int width,
                          int height, int ask, int pictureWidth, int pictureHeight);
    bool IsPaletteDisplay() const { return m_bPalette; }
    HDC Memory() const { return m_hMemory; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    // Selects the previous bitmap back; the bitmap stays until the object goes.
    void DeselectBitmap();
    HBITMAP Bitmap() const { return m_hBitmap; }

private:
    HDC m_hScreen;
    HDC m_hMemory = nullptr;
    int m_nSaved = 0;
    bool m_bPalette = false;
    HBITMAP m_hBitmap = nullptr;
    HGDIOBJ m_hOldBitmap = nullptr;
    int m_nWidth = 0, m_nHeight = 0;
};
