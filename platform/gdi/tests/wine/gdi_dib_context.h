/* A memory context holding a 64 x 48 top-down 32-bit DIB section (*bits
   gets its pixels), for the reference cases that draw or ask on one.
   Include after the interface's declarations. */
#ifndef KFF_GDI_DIB_CONTEXT_H
#define KFF_GDI_DIB_CONTEXT_H

static HDC gdi_dib_context(HBITMAP* dib, HGDIOBJ* old, unsigned** bits) {
    struct {
        BITMAPINFOHEADER h;
    } bi;
    HDC dc = CreateCompatibleDC(NULL);
    memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = 64;
    bi.h.biHeight = -48;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 32;
    *dib = CreateDIBSection(dc, (BITMAPINFO*)&bi, DIB_RGB_COLORS, (void**)bits, NULL, 0);
    *old = SelectObject(dc, *dib);
    return dc;
}

#endif
