#include <cstring>

#include "pixel/GdiBridge.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"
#include "platform/gdi/MetafileRecords.h"
#include "vector/common/MetaDibCodec.h"
#include "vector/common/MetaRaster.h"

namespace {

// The palette pass's findings: the palette built at the last realize record,
// and the palette the last select-palette record named.
struct SPaletteCapture {
    HPALETTE hPalette;
    HPALETTE hSelected;
};

// The device mapping is ours: the picture's own mapping mode and viewport
// would move it off the bitmap.
bool IsDroppedRecord(WORD function) {
    return function == META_SETMAPMODE || function == META_SETVIEWPORTORG || function == META_SETVIEWPORTEXT;
}

int MetaToDIBEnumProc(HDC dc, HANDLETABLE* table, METARECORD* record, int objects, LPARAM) {
    if (!IsDroppedRecord(record->rdFunction)) PlayMetaFileRecord(dc, table, record, UINT(objects));
    return 1;
}

int MetaToDIBPaletteEnumProc(HDC dc, HANDLETABLE* table, METARECORD* record, int objects, LPARAM data) {
    auto* capture = reinterpret_cast<SPaletteCapture*>(data);
    const WORD function = record->rdFunction;
    if (IsDroppedRecord(function)) return 1;
    if (function == META_SELECTPALETTE) {
        // An index past the table, or a record too short to name one, selects nothing.
        const WORD index = record->rdSize >= 4 ? record->rdParm[0] : WORD(0xFFFF);
        HGDIOBJ named = index < objects ? table->objectHandle[index] : nullptr;
        capture->hSelected = named && GetObjectType(named) == OBJ_PAL ? static_cast<HPALETTE>(named) : nullptr;
        PlayMetaFileRecord(dc, table, record, UINT(objects));
        return 1;
    }
    PlayMetaFileRecord(dc, table, record, UINT(objects));
    if (function == META_REALIZEPALETTE && capture->hSelected) {
        struct {
            WORD version;
            WORD count;
            PALETTEENTRY entries[256];
        } logical{};
        logical.version = 0x300;
        logical.count = 256;
        GetPaletteEntries(capture->hSelected, 0, 256, logical.entries);
        LOGPALETTE* palette = reinterpret_cast<LOGPALETTE*>(&logical);
        HPALETTE made = CreatePalette(palette);
        if (made) {
            if (capture->hPalette) DeleteObject(capture->hPalette);
            capture->hPalette = made;
        }
    }
    return 1;
}

}  // namespace

CErrorAutoThrow MetaToDIB(HWND hWnd, HMETAFILE hMeta, CDibIterator& dib, RECT rcPicture, int nWidth, int nHeight,
                          int bAsk, int nPictureWidth, int nPictureHeight) {
    CMetaRasterTarget target;
    CErrorAutoThrow err =
        target.Begin(hMeta, dib, hWnd, &rcPicture, nWidth, nHeight, bAsk, nPictureWidth, nPictureHeight);
    if (err.IsError()) return err;
    HDC dc = target.Memory();
    SetWindowExtEx(dc, rcPicture.right - rcPicture.left, rcPicture.bottom - rcPicture.top, nullptr);
    SetWindowOrgEx(dc, rcPicture.left, rcPicture.top, nullptr);

    EnumMetaFile(dc, hMeta, &MetaToDIBEnumProc, 0);
    SPaletteCapture capture{};
    if (target.IsPaletteDisplay()) {
        // The picture is drawn again, with the palette it realizes noted.
        EnumMetaFile(dc, hMeta, &MetaToDIBPaletteEnumProc, reinterpret_cast<LPARAM>(&capture));
    }
    target.DeselectBitmap();
    err = GetDibFromBitmap(target.Bitmap(), capture.hPalette, &dib);
    if (capture.hPalette) DeleteObject(capture.hPalette);
    return err;
}
