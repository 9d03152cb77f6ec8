/*
 * Draws an enhanced metafile into a bitmap and reads that back as a DIB. CMetaRasterTarget
 * supplies the memory context and bitmap; on a palette display CEnhPalette selects the metafile's
 * own palette before the drawing, and the same palette goes to GetDibFromBitmap.
 */
#include <vector>

#include "pixel/GdiBridge.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"
#include "vector/common/MetaDibCodec.h"
#include "vector/common/MetaRaster.h"

namespace {

// The enhanced metafile's own palette, selected into `dc` and realized while
// the object lives. Its count comes from the file: it is bounded by the
// bytes the metafile holds before anything is allocated for it.
class CEnhPalette {
public:
    CErrorAutoThrow Select(HDC dc, HENHMETAFILE metafile) {
        const UINT count = GetEnhMetaFilePaletteEntries(metafile, 0, nullptr);
        // A metafile without a palette is no error: Get() stays null.
        if (count == 0) return CErrorAutoThrow();
        const UINT bytes = GetEnhMetaFileBits(metafile, 0, nullptr);
        // An entry takes 4 bytes, so a metafile of 1000 bytes can hold at most 250. The 0xFFFF
        // limit is what palNumEntries can carry.
        if (count == GDI_ERROR || count > 0xFFFF || uint64_t(count) * 4 > bytes) return eErrBadMetafile;
        // The one extra entry gives the 4 bytes for palVersion and palNumEntries ahead of the
        // colours.
        std::vector<PALETTEENTRY> logical(size_t(count) + 1);
        auto* palette = reinterpret_cast<LOGPALETTE*>(logical.data());
        palette->palVersion = 0x300;
        palette->palNumEntries = static_cast<WORD>(count);
        if (GetEnhMetaFilePaletteEntries(metafile, count, palette->palPalEntry) != count) return eErrBadMetafile;
        m_hPalette = CreatePalette(palette);
        if (!m_hPalette) return eErrOutOfMemory;
        ResizePalette(m_hPalette, 256);
        m_hDC = dc;
        m_hOld = SelectPalette(dc, m_hPalette, FALSE);
        RealizePalette(dc);
        return CErrorAutoThrow();
    }
    ~CEnhPalette() {
        // The old palette goes back first, since a palette should not be deleted while selected.
        if (m_hDC) SelectPalette(m_hDC, m_hOld, FALSE);
        if (m_hPalette) DeleteObject(m_hPalette);
    }
    HPALETTE Get() const { return m_hPalette; }

private:
    HPALETTE m_hPalette = nullptr;
    HPALETTE m_hOld = nullptr;
    HDC m_hDC = nullptr;
};

}  // namespace

CErrorAutoThrow EnhancedMetaToDIB(HWND hWnd, HENHMETAFILE hEnhMeta, CDibIterator& dib, RECT rcPicture, int nWidth,
                                  int nHeight, int bAsk, int nPictureWidth, int nPictureHeight) {
    CMetaRasterTarget target;
    CErrorAutoThrow err =
        target.Begin(hEnhMeta, dib, hWnd, &rcPicture, nWidth, nHeight, bAsk, nPictureWidth, nPictureHeight);
    if (err.IsError()) return err;
    // One logical unit a pixel.
    HDC dc = target.Memory();
    SetWindowExtEx(dc, target.Width(), target.Height(), nullptr);
    SetWindowOrgEx(dc, 0, 0, nullptr);

    // Declared after `target`, so it is destroyed first, while the context it restores still
    // exists.
    CEnhPalette palette;
    if (target.IsPaletteDisplay()) {
        err = palette.Select(dc, hEnhMeta);
        if (err.IsError()) return err;
    }
    const RECT all{0, 0, target.Width(), target.Height()};
    PlayEnhMetaFile(dc, hEnhMeta, &all);
    // GDI requires that a bitmap is not selected into a context when its bits are read.
    target.DeselectBitmap();
    return GetDibFromBitmap(target.Bitmap(), palette.Get(), &dib);
}
