/*
 * Turns image colours into a logical palette and a device-dependent bitmap into a packed DIB.
 * Small owner classes hold the palette block, the screen context and a created palette, so each
 * early return releases what was taken so far. The capture picks a palette, sizes and fills a
 * memory block, lets GetDIBits write colours and pixels into it, and hands the unlocked block to
 * the iterator. The palette has to be selected before GetDIBits runs, and put back before its
 * owner deletes it.
 */
#include "pixel/GdiBridge.h"

#include <cstring>

#include "platform/limits/CheckedSize.h"
#include "platform/windows/WinDefs.h"

namespace {

// LOGPALETTE of `count` entries in a locked memory-manager block.
class CLogPalette {
public:
    // bytes must cover the 4-byte head and 4 bytes for each of count entries; nothing here checks
    // that. The callers pass 4 * count + 8, which is 1032 for 256 entries. After a failed
    // allocation or lock Get() is null and has to be tested before Entries() is used.
    explicit CLogPalette(size_t bytes, int count)
        : m_pBlock(_QMM_GlobalAlloc(GHND, bytes, QMM_HERE)), m_oLock(m_pBlock, m_pAddress, 0, 0, QMM_HERE) {
        if (m_pAddress) {
            Get()->palVersion = 0x300;
            Get()->palNumEntries = static_cast<WORD>(count);
        }
    }
    CLogPalette(const CLogPalette&) = delete;
    CLogPalette& operator=(const CLogPalette&) = delete;
    LOGPALETTE* Get() const { return static_cast<LOGPALETTE*>(m_pAddress); }
    PALETTEENTRY* Entries() const { return Get()->palPalEntry; }

private:
    // The order of these three members matters. The lock stores the address while it is
    // constructed, so m_pAddress must be set to null before that and not after, and on destruction
    // the lock goes before the block it holds.
    QmmHandle m_pBlock;
    void* m_pAddress = nullptr;
    CLockAccessor m_oLock;
};

// The screen's context for the life of the object.
class CScreenDC {
public:
    CScreenDC() : m_hDC(GetDC(nullptr)) {}
    ~CScreenDC() {
        if (m_hDC) ReleaseDC(nullptr, m_hDC);
    }
    // A copy would release the same context twice.
    CScreenDC(const CScreenDC&) = delete;
    CScreenDC& operator=(const CScreenDC&) = delete;
    HDC Get() const { return m_hDC; }

private:
    HDC m_hDC;
};

// A palette this module created, deleted when the object goes.
class COwnedPalette {
public:
    // Starts empty and is filled by assigning m_hPalette. Only a palette created here may be put
    // in: a caller's palette or a stock one would be deleted along with it.
    COwnedPalette() = default;
    ~COwnedPalette() {
        if (m_hPalette) DeleteObject(m_hPalette);
    }
    COwnedPalette(const COwnedPalette&) = delete;
    COwnedPalette& operator=(const COwnedPalette&) = delete;
    HPALETTE m_hPalette = nullptr;
};

}  // namespace

CErrorAutoThrow CreatePaletteFromDib(const CDibIterator* pImage, HPALETTE* pPalette) {
    if (!CDibIterator::IsValid(pImage) || !pPalette) return eErrInvalidParameter;
    *pPalette = nullptr;
    // The output is already null at this point, so a failure further on cannot leave an old handle
    // with the caller.
    const EPixelFormat access = pImage->GetAccessPixelFormat();
    const RGBQUAD* palette = pImage->GetPalette();
    // Grey images count as 256 colours whatever their entry count says. More than 256 entries are
    // cut to 256, and without a palette the count becomes 0, which selects the colour cube below.
    int count = access == ePixelGrey8 || access == ePixelGreyAlpha8 ? 256 : pImage->GetPaletteEntryCount();
    if (!palette || count > 256) count = palette ? 256 : 0;

    if (count > 0) {
        const CLogPalette logical(4 * size_t(count) + 8, count);
        if (!logical.Get()) return eErrOutOfMemory;
        // RGBQUAD stores blue first and PALETTEENTRY red first, so the channels are assigned by
        // name and not copied as a block.
        for (int i = 0; i < count; ++i)
            logical.Entries()[i] = PALETTEENTRY{palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue, 0};
        *pPalette = CreatePalette(logical.Get());
    } else {
        const CLogPalette logical(1032, 256);
        if (!logical.Get()) return eErrOutOfMemory;
        // Red changes fastest, then green, then blue. Entry 75 is red 3 * 32 = 96, green 1 * 32 =
        // 32, blue 1 * 64 = 64; the last entry is 224, 224, 192.
        for (int i = 0; i < 256; ++i)
            logical.Entries()[i] = PALETTEENTRY{BYTE((i % 8) * 32), BYTE(((i / 8) % 8) * 32), BYTE((i / 64) * 64), 0};
        *pPalette = CreatePalette(logical.Get());
    }
    // No palette is no success: a caller would draw with whatever is selected.
    return *pPalette ? eErrNone : eErrOutOfMemory;
}

CErrorAutoThrow GetDibFromBitmap(HBITMAP hBitmap, HPALETTE hPalette, CDibIterator* pImage) {
    if (!hBitmap || !pImage) return eErrInvalidParameter;
    // Declared at function level so that the palette outlives the capture below, where it is
    // selected into the screen context.
    COwnedPalette created;
    if (!hPalette) {
        const CScreenDC screen;
        // Only a screen with a 256-entry system palette has colours to copy. On other screens
        // nothing is created and the stock default palette is taken below.
        if (GetDeviceCaps(screen.Get(), SIZEPALETTE) == 256) {
            const CLogPalette logical(1032, 256);
            if (!logical.Get()) return eErrOutOfMemory;
            GetSystemPaletteEntries(screen.Get(), 0, 256, logical.Entries());
            created.m_hPalette = CreatePalette(logical.Get());
        }
    }
    const HPALETTE palette = created.m_hPalette    ? created.m_hPalette
                             : hPalette           ? hPalette
                                                  : static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));

    BITMAP bitmap{};
    // Anything but a full BITMAP means the handle does not describe a bitmap.
    if (GetObjectA(hBitmap, sizeof bitmap, &bitmap) != int(sizeof bitmap)) return eErrInvalidParameter;
    // Planes and bits are multiplied, so 4 planes of 1 bit count as 4 bits. Depths above 8, such
    // as 16 or 32, are all captured as 24 bits, which need no colour table.
    const int pixelBits = int(bitmap.bmPlanes) * int(bitmap.bmBitsPixel);
    const int depth = pixelBits <= 1 ? 1 : pixelBits <= 4 ? 4 : pixelBits <= 8 ? 8 : 24;
    if (!IsImageSizeAllowed(bitmap.bmWidth, bitmap.bmHeight, uint32_t(depth))) return eErrInvalidParameter;
    const uint64_t imageBytes = AlignedRowBytes(bitmap.bmWidth, uint32_t(depth)) * uint64_t(bitmap.bmHeight);
    const uint32_t colours = depth <= 8 ? 1u << depth : 0;
    // Header, colour table and pixels lie back to back: at 4 bits the table takes 16 * 4 = 64
    // bytes and the pixels start at 40 + 64 = 104. The total is limited to 32 bits, which also
    // keeps imageBytes within the DWORD field biSizeImage.
    const uint64_t total = sizeof(BITMAPINFOHEADER) + 4 * uint64_t(colours) + imageBytes;
    if (total > UINT32_MAX) return eErrInvalidParameter;

    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = bitmap.bmWidth;
    // A positive height makes a bottom-up image.
    header.biHeight = bitmap.bmHeight;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(depth);
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(imageBytes);
    header.biClrUsed = colours;
    header.biClrImportant = colours;

    QmmHandle block = _QMM_GlobalAlloc(GHND, size_t(total), QMM_HERE);
    if (!block) return eErrOutOfMemory;
    {
        void* address = nullptr;
        const CLockAccessor lock(block, address, 0, 0, QMM_HERE);
        if (!address) return eErrOutOfMemory;
        BYTE* dib = static_cast<BYTE*>(address);
        std::memcpy(dib, &header, sizeof header);
        const CScreenDC screen;
        // GetDIBits works out the colour table from the palette selected in the context, so
        // selecting and realizing come first.
        const HPALETTE old = SelectPalette(screen.Get(), palette, FALSE);
        RealizePalette(screen.Get());
        const int lines = GetDIBits(screen.Get(), hBitmap, 0, UINT(bitmap.bmHeight),
                                    dib + sizeof header + 4 * size_t(colours), reinterpret_cast<BITMAPINFO*>(dib),
                                    DIB_RGB_COLORS);
        // A palette still selected in a context must not be deleted, and created deletes its own
        // on return.
        if (old) SelectPalette(screen.Get(), old, FALSE);
        if (lines == 0) return eErrDibQueryFailed;
        // The graphics interface may have changed the header.
        std::memcpy(dib, &header, sizeof header);
    }
    // The lock ended with the block above, so the handle is no longer locked when the iterator
    // receives it.
    return pImage->CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone);
}
