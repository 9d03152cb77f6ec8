#include "vector/common/MetaRaster.h"

#include <new>

#include "framework/host/WmfSizeDlg.h"
#include "platform/gdi/Gdi.h"
#include "platform/limits/CheckedSize.h"
#include "platform/mfc/AfxModule.h"

CErrorAutoThrow ChooseMetaRasterSize(HWND parent, int width, int height, int ask, int pictureWidth,
                                     int pictureHeight, RECT* picture, int* outWidth, int* outHeight) {
    if (ask) {
        try {
            AFX_MANAGE_STATE(AfxGetStaticModuleState());
            CWnd parentWindow(parent);
            CWmfSizeDlg dialog(width, height, pictureWidth, pictureHeight, parent ? &parentWindow : nullptr);
            if (dialog.DoModal() != CDialog::IDOK_RESULT) return eErrUserAbort;
            width = static_cast<int>(dialog.m_nWidth);
            height = static_cast<int>(dialog.m_nHeight);
        } catch (const std::bad_alloc&) {
            return eErrOutOfMemory;
        }
    } else {
        if (width < 1) width = 100;
        if (height < 1) height = 100;
    }
    // A size no bitmap can have is refused before anything is drawn (the
    // screen's bitmaps take up to 32 bits a pixel).
    if (!IsImageSizeAllowed(width, height, 32)) return eErrInvalidParameter;
    // The sum is taken in 64 bits: a picture near the end of the range must not wrap.
    if (picture->right <= picture->left || picture->bottom <= picture->top) {
        const int64_t right = int64_t(picture->left) + width, bottom = int64_t(picture->top) + height;
        if (right > INT32_MAX || bottom > INT32_MAX) return eErrInvalidParameter;
        picture->right = static_cast<LONG>(right);
        picture->bottom = static_cast<LONG>(bottom);
    }
    *outWidth = width;
    *outHeight = height;
    return CErrorAutoThrow();
}

CMetaRasterTarget::CMetaRasterTarget() : m_hScreen(GetDC(nullptr)) {
    if (!m_hScreen) return;
    m_bPalette = (GetDeviceCaps(m_hScreen, RASTERCAPS) & RC_PALETTE) != 0;
    m_hMemory = CreateCompatibleDC(m_hScreen);
    if (m_hMemory) m_nSaved = SaveDC(m_hMemory);
}

CMetaRasterTarget::~CMetaRasterTarget() {
    DeselectBitmap();
    if (m_hMemory) {
        if (m_nSaved) RestoreDC(m_hMemory, m_nSaved);
        DeleteDC(m_hMemory);
    }
    if (m_hScreen) ReleaseDC(nullptr, m_hScreen);
    if (m_hBitmap) DeleteObject(m_hBitmap);
}

CErrorAutoThrow CMetaRasterTarget::Begin(const void* metafile, const CDibIterator& dib, HWND parent, RECT* picture,
                                         int width, int height, int ask, int pictureWidth, int pictureHeight) {
    if (!metafile) return eErrInvalidParameter;
    if (dib.IsValid()) return eErrAlreadyOpen;
    CErrorAutoThrow err =
        ChooseMetaRasterSize(parent, width, height, ask, pictureWidth, pictureHeight, picture, &m_nWidth, &m_nHeight);
    if (err.IsError()) return err;
    if (!m_hScreen || !m_hMemory || m_nSaved == 0) return eErrOutOfMemory;
    m_hBitmap = CreateCompatibleBitmap(m_hScreen, m_nWidth, m_nHeight);
    if (!m_hBitmap) return eErrOutOfMemory;
    m_hOldBitmap = SelectObject(m_hMemory, m_hBitmap);
    SetMapMode(m_hMemory, MM_TEXT);
    const RECT all{0, 0, m_nWidth, m_nHeight};
    FillRect(m_hMemory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetMapMode(m_hMemory, MM_ANISOTROPIC);
    SetViewportExtEx(m_hMemory, m_nWidth, m_nHeight, nullptr);
    return CErrorAutoThrow();
}

void CMetaRasterTarget::DeselectBitmap() {
    if (m_hOldBitmap) SelectObject(m_hMemory, m_hOldBitmap);
    m_hOldBitmap = nullptr;
}
