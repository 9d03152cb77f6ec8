// The clipboard, held in memory by this process: what a host (or a test)
// puts there is owned by the clipboard until it is emptied. As on Windows, a
// clipboard that holds a DIB also offers a bitmap made from it; the stand-in
// offers one only for an uncompressed DIB that fits its block.
#pragma once

#include "platform/gdi/Metafile.h"
#include "platform/windows/WinTypes.h"

constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_METAFILEPICT = 3;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_PALETTE = 9;

// The block behind CF_METAFILEPICT.
struct METAFILEPICT {
    LONG mm;
    LONG xExt;
    LONG yExt;
    HMETAFILE hMF;
};

// Fails while the clipboard is open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Only while open: frees everything held.
BOOL EmptyClipboard();
BOOL IsClipboardFormatAvailable(UINT format);
// The handle stays the clipboard's; null when the format is not held.
HANDLE GetClipboardData(UINT format);
// Only while open: the clipboard takes `data` (a global block for CF_DIB and
// CF_METAFILEPICT, whose metafile it takes too; a bitmap or a palette for the
// others), replacing what it held of that format. Null on failure, when the
// caller keeps `data`.
HANDLE SetClipboardData(UINT format, HANDLE data);

namespace clipboard_test {
// Whether OpenClipboard fails (as when another program holds it open).
void FailOpen(bool fail);
// Whether a DIB also offers a bitmap (true by default).
void OfferBitmapForDib(bool offer);
// Whether the clipboard is open now.
bool IsOpen();
// Empties and closes the clipboard, and restores the defaults.
void Reset();
}  // namespace clipboard_test
