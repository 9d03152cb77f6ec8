// What the metafile playback targets share: a small 32-bit bitmap to play
// into, and the check that playback leaves no object behind.
#pragma once

#include <cstdint>

#include "platform/gdi/Gdi.h"

class CFuzzCanvas {
public:
    static constexpr int kSide = 48;
    CFuzzCanvas() : m_nObjects(gdi_test::LiveObjects()) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = kSide;
        info.bmiHeader.biHeight = -kSide;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        m_hBitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_hDC = CreateCompatibleDC(nullptr);
        m_hOld = SelectObject(m_hDC, m_hBitmap);
    }
    ~CFuzzCanvas() {
        SelectObject(m_hDC, m_hOld);
        DeleteDC(m_hDC);
        DeleteObject(m_hBitmap);
        if (gdi_test::LiveObjects() != m_nObjects || gdi_test::OpenDCs() != 0) __builtin_trap();
    }
    HDC DC() const { return m_hDC; }

private:
    int64_t m_nObjects;
    HBITMAP m_hBitmap = nullptr;
    HDC m_hDC = nullptr;
    HGDIOBJ m_hOld = nullptr;
};
