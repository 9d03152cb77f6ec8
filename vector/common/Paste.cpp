/*
 * Turns the picture on the clipboard into a DIB handle for the caller. PasteDIB opens the
 * clipboard, takes the first format on offer in the order bitmap, metafile picture, DIB, and lets
 * the matching helper leave a handle in `source`. Each helper closes the clipboard itself once it
 * needs nothing more from it, because handles from GetClipboardData belong to the clipboard.
 * FixDib then works on `source` with the clipboard closed, and `hDib` is assigned only when every
 * step succeeded.
 */
#include <cmath>

#include "pixel/GdiBridge.h"
#include "pixel/PackedDib.h"
#include "platform/gdi/Clipboard.h"
#include "platform/memory/QMemory.h"
#include "vector/common/MetaDibCodec.h"

namespace {

// Closes the clipboard on every way out.
class CClipboardOpen {
public:
    explicit CClipboardOpen(HWND owner) : m_bOpen(OpenClipboard(owner) != FALSE) {}
    ~CClipboardOpen() { Close(); }
    CClipboardOpen(const CClipboardOpen&) = delete;
    CClipboardOpen& operator=(const CClipboardOpen&) = delete;
    bool IsOpen() const { return m_bOpen; }
    // Clearing the flag makes a second call do nothing, so a helper can close early and the
    // destructor still runs.
    void Close() {
        if (m_bOpen) CloseClipboard();
        m_bOpen = false;
    }

private:
    bool m_bOpen;
};

// A side in pixels from a metafile picture's extent in 0.01 mm: 0 (the
// dialog's default) when the extent gives none, at most the largest side.
int PictureSide(LONG extent) {
    // The cast truncates, so the added half rounds: an extent of 2540 gives 94.33 and so 94, while
    // 13 gives 0.98 and so 0.
    const double pixels = std::trunc(double(extent) * 0.03694126339120798 + 0.5);
    if (!(pixels >= 1)) return 0;
    return pixels > 32767 ? 32767 : static_cast<int>(pixels);
}

CErrorAutoThrow FromBitmap(CClipboardOpen& clipboard, QmmHandle* source) {
    const HPALETTE palette = static_cast<HPALETTE>(GetClipboardData(CF_PALETTE));
    const HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    if (!bitmap) return eErrClipboardNoData;
    CDibIterator picture;
    CErrorAutoThrow err = GetDibFromBitmap(bitmap, palette, &picture);
    // Not before this point: `bitmap` and `palette` are the clipboard's and GetDibFromBitmap reads
    // them.
    clipboard.Close();
    if (err.IsError()) return err;
    picture.Detach(source, nullptr);
    return CErrorAutoThrow();
}

// Reads the METAFILEPICT out of a managed copy of the clipboard's block, then renders the metafile
// it names. The copy holds just the handle hMF, not the metafile, so the clipboard stays open
// until MetaToDIB returns.
CErrorAutoThrow FromMetafilePicture(HWND hWnd, CClipboardOpen& clipboard, QmmHandle* source) {
    const HANDLE handle = GetClipboardData(CF_METAFILEPICT);
    if (!handle) return eErrClipboardNoData;
    const void* global = handle;
    QmmHandle copy = _QMM_CopyToManager(global, false, QMM_HERE);
    if (!copy) return eErrOutOfMemory;
    // The block's size is checked before it is read as a METAFILEPICT.
    if (_QMM_GlobalSize(copy) < sizeof(METAFILEPICT)) return eErrClipboardNoData;
    METAFILEPICT picture{};
    {
        void* address = nullptr;
        const CLockAccessor lock(copy, address, 0, 0, QMM_HERE);
        if (!address) return eErrOutOfMemory;
        picture = *static_cast<const METAFILEPICT*>(address);
    }
    copy = QMM_NULL;
    if (!picture.hMF) return eErrClipboardNoData;
    // The picture's window in its own units; negative extents leave it
    // empty, and the metafile is seen from its origin.
    const RECT area{0, 0, picture.xExt, picture.yExt};
    CDibIterator rendered;
    // The 1 asks for the size dialog, with the sides from the extents as the request. Leaving the
    // dialog without OK does not cancel the paste: it draws at 100.
    CErrorAutoThrow err = MetaToDIB(hWnd, picture.hMF, rendered, area, PictureSide(picture.xExt),
                                    PictureSide(picture.yExt), 1, 100, 100);
    clipboard.Close();
    if (err.IsError()) return err;
    rendered.Detach(source, nullptr);
    return CErrorAutoThrow();
}

// Unlike the other two helpers, this one can close the clipboard right after copying, since the
// copy holds the whole picture.
CErrorAutoThrow FromDib(CClipboardOpen& clipboard, QmmHandle* source) {
    const HANDLE handle = GetClipboardData(CF_DIB);
    if (!handle) return eErrClipboardNoData;
    const void* global = handle;
    QmmHandle copy = _QMM_CopyToManager(global, false, QMM_HERE);
    clipboard.Close();
    if (!copy) return eErrOutOfMemory;
    DWORD compression = BI_RGB;
    {
        void* address = nullptr;
        const CLockAccessor lock(copy, address, 0, 0, QMM_HERE);
        if (!address) return eErrOutOfMemory;
        const uint64_t bytes = _QMM_GlobalSize(copy);
        // The size test comes first because the header fields are read next.
        if (bytes < sizeof(BITMAPINFOHEADER)) return eErrClipboardNoFormat;
        const auto* header = static_cast<const BITMAPINFOHEADER*>(address);
        // Only the 40-byte header is taken; longer and older header forms end as
        // eErrClipboardNoFormat.
        if (header->biSize != sizeof(BITMAPINFOHEADER) || header->biPlanes != 1) return eErrClipboardNoFormat;
        // What the header claims must lie inside the block it came in.
        SPackedDibInfo info{};
        if (ValidatePackedDib(header, bytes, eDibTableWindows, &info).IsError()) return eErrClipboardNoFormat;
        compression = header->biCompression;
    }
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        QmmHandle expanded;
        CErrorAutoThrow err = ExpandRleDib(nullptr, copy, &expanded);
        if (err.IsError()) return err;
        // The expanded DIB takes the place of the compressed copy, so `source` never receives
        // run-length data.
        copy = expanded;
    }
    *source = copy;
    return CErrorAutoThrow();
}

}  // namespace

CErrorAutoThrow PasteDIB(HWND hWnd, void*, CComQIPtr<IBinAccessor>& hDib) {
    if (!hWnd) return eErrInvalidParameter;
    QmmHandle source;
    {
        // The inner scope ends the clipboard's use before FixDib, on the error returns too.
        CClipboardOpen clipboard(hWnd);
        if (!clipboard.IsOpen()) return eErrClipboardOpen;
        CErrorAutoThrow err;
        if (IsClipboardFormatAvailable(CF_BITMAP))
            err = FromBitmap(clipboard, &source);
        else if (IsClipboardFormatAvailable(CF_METAFILEPICT))
            err = FromMetafilePicture(hWnd, clipboard, &source);
        else if (IsClipboardFormatAvailable(CF_DIB))
            err = FromDib(clipboard, &source);
        else
            err = eErrClipboardNoFormat;
        if (err.IsError()) return err;
    }
    QmmHandle normalised;
    CErrorAutoThrow err = FixDib(source, &normalised, 0, 0, 0);
    if (err.IsError()) return err;
    hDib = normalised;
    return CErrorAutoThrow();
}
