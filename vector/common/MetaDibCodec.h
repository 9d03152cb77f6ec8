// Services a host calls directly: a metafile handle rendered into a packed
// DIB, and the clipboard's picture as a packed DIB. Metafile handles and the
// clipboard's contents are made with the calls of platform/gdi/KffHandles.h.
#pragma once

#include "pixel/DibIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

// Renders a Windows metafile into `dib` (empty on entry) at nWidth x nHeight
// pixels, or at the size the user chooses in the metafile size dialog when
// bAsk is nonzero (it offers the picture's size when a requested side lies
// in 0..4). rcPicture is the picture's logical window; empty: the picture's
// area from its left top corner, one unit per pixel. The handle stays the
// caller's.
KFF_API CErrorAutoThrow MetaToDIB(HWND hWnd, HMETAFILE hMeta, CDibIterator& dib, RECT rcPicture, int nWidth,
                                  int nHeight, int bAsk, int nPictureWidth, int nPictureHeight);
// The same for an enhanced metafile, whose frame is stretched over the whole
// bitmap; rcPicture plays no part.
KFF_API CErrorAutoThrow EnhancedMetaToDIB(HWND hWnd, HENHMETAFILE hEnhMeta, CDibIterator& dib, RECT rcPicture,
                                          int nWidth, int nHeight, int bAsk, int nPictureWidth, int nPictureHeight);
// The clipboard's bitmap, metafile picture (rendered at the size the user
// chooses) or DIB, normalised, in a new block in hDib. 803: the clipboard
// cannot be opened; 804: no data for a format it offers; 805: no usable picture.
KFF_API CErrorAutoThrow PasteDIB(HWND hWnd, void* pReserved, CComQIPtr<IBinAccessor>& hDib);
