/*
 * Moves header and palette data between packed DIB blocks and the caller. One function reads a
 * DIB's header into an attribute record, the other writes a palette into a DIB in place. Both
 * compare block sizes with what they will touch before copying, and hold their locks until they
 * return.
 */
#include "framework/pixels/DibAttributes.h"

#include <cstring>

#include "framework/pixels/DibPalette.h"
#include "platform/limits/CheckedSize.h"
#include "framework/host/ImageRecords.h"
#include "platform/windows/WinTypes.h"

CErrorAutoThrow SetGraphicAttributesFromDIB(CComQIPtr<IBinAccessor>& dib, SGraphicAttributes* attributes) {
    if (!dib || !attributes) return eErrInvalidParameter;
    // Checked before the lock, so the header copy below stays inside the block.
    if (_QMM_GlobalSize(dib) < sizeof(BITMAPINFOHEADER)) return eErrInvalidParameter;
    void* address = nullptr;
    CLockAccessor lock(dib, address, 0, 0, QMM_HERE);
    if (!address) return eErrOutOfMemory;
    BITMAPINFOHEADER h;
    std::memcpy(&h, address, sizeof h);
    attributes->bGreyscale = 0;
    attributes->nHeight = h.biHeight;
    attributes->nWidth = h.biWidth;
    // Planes multiply the depth: 1 bit in 4 planes is looked up as 4 bits.
    attributes->nColors = ColorCountOfDepth(uint32_t(h.biBitCount) * h.biPlanes);
    attributes->dwImageSize = h.biSizeImage;
    attributes->nLayerCount = 1;
    attributes->wBitCount = attributes->wStoredBitCount = h.biBitCount;
    attributes->wPlanes = attributes->wStoredPlanes = h.biPlanes;
    // The vertical value is used only when the horizontal one is not positive. With neither, both
    // resolution fields keep what they held.
    const LONG perMetre = h.biXPelsPerMeter > 0 ? h.biXPelsPerMeter : h.biYPelsPerMeter;
    if (perMetre > 0) {
        // 2835 pixels per metre become 28.35 per centimetre.
        attributes->dResolution = perMetre * 0.01;
        attributes->nResolutionUnit = 2;  // pixels per centimetre
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow CopyPaletteToDib(IBinAccessor* dib, uint32_t count, IBinAccessor* palette) {
    if (!dib || !palette) return eErrInvalidParameter;
    const uint64_t dibBytes = _QMM_GlobalSize(dib);
    if (dibBytes < sizeof(BITMAPINFOHEADER)) return eErrInvalidParameter;
    void* address = nullptr;
    CLockAccessor lock(dib, address, 0, 0, QMM_HERE);
    if (!address) return eErrOutOfMemory;
    auto* header = static_cast<BITMAPINFOHEADER*>(address);
    // A DIB without a table to fill is a success with nothing written, whatever count says.
    if (header->biBitCount == 24 || header->biClrUsed == 0) return CErrorAutoThrow();
    if (count != header->biClrUsed) return eErrInvalidParameter;
    // The table goes right after a 40-byte header and must fit both blocks.
    const uint64_t tableBytes = uint64_t(count) * sizeof(RGBQUAD);
    // For 256 entries the table takes 1024 bytes, so the DIB needs at least 1064 and the palette
    // block 1024.
    if (header->biSize != sizeof(BITMAPINFOHEADER) || count > 256 ||
        !FitsIn(sizeof(BITMAPINFOHEADER), tableBytes, dibBytes) || tableBytes > _QMM_GlobalSize(palette))
        return eErrInvalidParameter;
    void* entries = nullptr;
    CLockAccessor paletteLock(palette, entries, 0, 0, QMM_HERE);
    if (!entries) return eErrOutOfMemory;
    std::memcpy(static_cast<uint8_t*>(address) + sizeof(BITMAPINFOHEADER), entries, tableBytes);
    return CErrorAutoThrow();
}
