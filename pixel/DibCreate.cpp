// New contiguous images: empty ones of a format, deep copies, images shaped
// like another, alpha laid over a background, and red and blue exchanged.
#include "pixel/DibIterator.h"
#include "pixel/PackedDib.h"
#include "pixel/Palette.h"
#include "platform/progress/StatusControl.h"

namespace {

// A palette to copy from, only with entries to copy: without a count a new
// image would read a full table from it.
const RGBQUAD* PaletteOf(const CDibIterator& source) {
    return source.GetPaletteEntryCount() > 0 ? source.GetPalette() : nullptr;
}

}  // namespace

CErrorAutoThrow CDibIterator::CreateWith(int nWidth, int nHeight, EPixelFormat format, int nBitCount, bool bGrey,
                                         const CColorRef* pFill, const RGBQUAD* pPalette, int nColors) {
    if (IsValid() && m_eAccessFormat == format && GetWidth() == nWidth && GetHeight() == nHeight) return eErrNone;
    if (IsValid() || m_pBlock) FreeStorage();
    QmmHandle block;
    CErrorAutoThrow result = NewDib(&block, nWidth, nHeight, nBitCount, bGrey, pFill, pPalette, nColors);
    if (result) return result;
    return CreateFromDibHandle(block, kWholeImage, 0, 0, format);
}

CErrorAutoThrow CDibIterator::Create(int nWidth, int nHeight, EPixelFormat format, const CColorRef* pFill,
                                     const RGBQUAD* pPalette, int nColors) {
    switch (format) {
        case ePixelIndexed1:
        case ePixelIndexed4:
        case ePixelIndexed8:
        case ePixelIndexedAlpha8: return CreateIndexed(nWidth, nHeight, format, pFill, pPalette, nColors);
        case ePixelGrey8: return CreateGrey8(nWidth, nHeight, pFill);
        case ePixelGreyAlpha8: return CreateGreyAlpha8(nWidth, nHeight, pFill);
        case ePixelRGB24: return CreateRGB24(nWidth, nHeight, pFill);
        case ePixelRGBA32: return CreateRGBA32(nWidth, nHeight, pFill);
        case ePixelRGBA32Premultiplied: return CreatePremultipliedRGBA32(nWidth, nHeight, pFill);
        default: return eErrInvalidParameter;
    }
}

CErrorAutoThrow CDibIterator::CreateIndexed(int nWidth, int nHeight, EPixelFormat format, const CColorRef* pFill,
                                            const RGBQUAD* pPalette, int nColors) {
    if (!CPixelFormat(format).IsIndexed()) return eErrInvalidParameter;
    return CreateWith(nWidth, nHeight, format, GetFormatBitsPerPixel(format), false, pFill, pPalette, nColors);
}

CErrorAutoThrow CDibIterator::CreateGrey8(int nWidth, int nHeight, const CColorRef* pFill) {
    return CreateWith(nWidth, nHeight, ePixelGrey8, 8, true, pFill, nullptr, -1);
}

CErrorAutoThrow CDibIterator::CreateGreyAlpha8(int nWidth, int nHeight, const CColorRef* pFill) {
    return CreateWith(nWidth, nHeight, ePixelGreyAlpha8, 16, true, pFill, nullptr, -1);
}

CErrorAutoThrow CDibIterator::CreateRGB24(int nWidth, int nHeight, const CColorRef* pFill) {
    return CreateWith(nWidth, nHeight, ePixelRGB24, 24, false, pFill, nullptr, -1);
}

CErrorAutoThrow CDibIterator::CreateRGBA32(int nWidth, int nHeight, const CColorRef* pFill) {
    return CreateWith(nWidth, nHeight, ePixelRGBA32, 32, false, pFill, nullptr, -1);
}

CErrorAutoThrow CDibIterator::CreatePremultipliedRGBA32(int nWidth, int nHeight, const CColorRef* pFill) {
    return CreateWith(nWidth, nHeight, ePixelRGBA32Premultiplied, 32, false, pFill, nullptr, -1);
}

CErrorAutoThrow CDibIterator::CreateCopy(const CDibIterator& source) {
    if (&source == this) return eErrNone;
    if (IsValid() || m_pBlock) FreeStorage();
    if (!source.IsValid()) return eErrNone;
    Create(source.GetWidth(), source.GetHeight(), source.m_eAccessFormat, nullptr, PaletteOf(source),
           source.m_nPaletteEntries);
    if (!IsValid()) return eErrNone;
    CopyDibPixels(*this, source);
    MoveViewTo(source.m_rcView);
    return eErrNone;
}

CErrorAutoThrow CDibIterator::CreateCompatible(int nWidth, int nHeight, const CDibIterator& sourceRef,
                                               ERowAccessMode mode, const CColorRef* pFill) {
    // A second view keeps the source's state when the source is this iterator.
    const CDibIterator self = &sourceRef == this ? sourceRef : CDibIterator();
    const CDibIterator& source = &sourceRef == this ? self : sourceRef;
    if (IsValid() || m_pBlock) FreeStorage();
    if (!source.IsValid()) return eErrNone;
    Create(nWidth, nHeight, source.m_oPixels.ePixelFormat, pFill, PaletteOf(source), source.m_nPaletteEntries);
    if (!IsValid()) return eErrNone;
    if (source.m_eChannel != eChannelNone) {
        SetChannelAccess(source.m_eChannel, mode);
    } else {
        SetAccessPixelFormat(source.m_eAccessFormat, mode);
    }
    MoveViewTo(source.m_rcView);
    m_bFlip = source.m_bFlip;
    UpdateDirect();
    return eErrNone;
}

CErrorAutoThrow CDibIterator::CreateCompatible(const CDibIterator& source, ERowAccessMode mode,
                                               const CColorRef* pFill) {
    return CreateCompatible(source.GetWidth(), source.GetHeight(), source, mode, pFill);
}

CErrorAutoThrow FlattenAlpha(const CDibIterator& sourceRef, CDibIterator& target, const BYTE* pBlendTable,
                             COLORREF crBackground) {
    const EPixelFormat format = sourceRef.m_eAccessFormat;
    if (format != ePixelIndexedAlpha8 && format != ePixelGreyAlpha8 && format != ePixelRGBA32) {
        target = sourceRef;
        return eErrNone;
    }
    // Flattening an image onto itself reads it through a second view.
    const CDibIterator self = &sourceRef == &target ? sourceRef : CDibIterator();
    const CDibIterator& source = &sourceRef == &target ? self : sourceRef;
    const int width = source.GetWidth();
    const int height = source.GetHeight();
    CErrorAutoThrow result;
    if (format == ePixelRGBA32) {
        result = target.CreateRGB24(width, height);
    } else if (format == ePixelGreyAlpha8) {
        result = target.CreateGrey8(width, height);
    } else {
        result = target.Create(width, height, ePixelIndexed8, nullptr, PaletteOf(source), source.m_nPaletteEntries);
    }
    if (result) return result;
    target.m_rcView =
        RECT{source.m_rcView.left, source.m_rcView.top, static_cast<LONG>(int64_t(source.m_rcView.left) + width),
             static_cast<LONG>(int64_t(source.m_rcView.top) + height)};

    const int red = crBackground & 0xFF;
    const int green = (crBackground >> 8) & 0xFF;
    const int blue = (crBackground >> 16) & 0xFF;
    int backgroundIndex = 0;
    if (format == ePixelIndexedAlpha8) {
        backgroundIndex = FindNearestPaletteIndex(red, green, blue, reinterpret_cast<const BYTE*>(source.GetPalette()),
                                                  source.m_nPaletteEntries, 4);
    }
    const BYTE* table = pBlendTable;
    for (int row = 0; row < height; ++row) {
        BYTE* to = nullptr;
        BYTE* from = nullptr;
        if (target.GetRow(&to, row)) continue;
        if (source.GetRowConst(&from, row)) {
            target.ReleaseRow(row);
            continue;
        }
        for (int i = 0; i < width; ++i) {
            if (format == ePixelRGBA32) {
                const BYTE* s = from + 4 * i;
                BYTE* d = to + 3 * i;
                const int a = s[3];
                if (!table) {
                    d[0] = a ? s[0] : static_cast<BYTE>(blue);
                    d[1] = a ? s[1] : static_cast<BYTE>(green);
                    d[2] = a ? s[2] : static_cast<BYTE>(red);
                } else if (a == 255) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                } else {
                    d[0] = table[s[0] * a + blue * (255 - a)];
                    d[1] = table[s[1] * a + green * (255 - a)];
                    d[2] = table[s[2] * a + red * (255 - a)];
                }
            } else if (format == ePixelGreyAlpha8) {
                const BYTE g = from[2 * i];
                const int a = from[2 * i + 1];
                if (!table) {
                    to[i] = a ? g : static_cast<BYTE>(red);
                } else {
                    to[i] = a == 255 ? g : table[g * a + red * (255 - a)];
                }
            } else {
                to[i] = from[2 * i + 1] ? from[2 * i] : static_cast<BYTE>(backgroundIndex);
            }
        }
        source.ReleaseRow(row);
        target.ReleaseRow(row);
    }
    return eErrNone;
}

CErrorAutoThrow SwapRedBlue24(CStatusControl* pStatus, const CDibIterator* pSource, CDibIterator* pTarget) {
    CStatusControl progress(pStatus);
    if (!CDibIterator::IsValid(pSource) || pSource->GetBitsPerPixel() != 24 || !pTarget) return eErrInvalidParameter;
    const int width = pSource->GetWidth();
    const int height = pSource->GetHeight();
    bool created = false;
    if (!pTarget->IsValid()) {
        pTarget->CreateCompatible(*pSource, eAccessReadWrite, nullptr);
        if (!pTarget->IsValid()) return eErrOutOfMemory;
        created = true;
    } else if (pTarget->GetBitsPerPixel() != 24 || pTarget->GetWidth() < width || pTarget->GetHeight() < height) {
        // Three bytes a pixel go into every target row.
        return eErrInvalidParameter;
    }
    progress.SetTotal(height);
    CErrorAutoThrow result;
    for (int row = 0; row < height && !result; ++row) {
        if (row % 10 == 0 && progress.SetProgress(row + 1)) {
            result = eErrUserAbort;
            break;
        }
        BYTE* from = nullptr;
        BYTE* to = nullptr;
        result = pSource->GetRowConst(&from, row);
        if (result) break;
        result = pTarget->GetRow(&to, row);
        if (result) {
            pSource->ReleaseRow(row);
            break;
        }
        for (int i = 0; i < width; ++i) {
            const BYTE b0 = from[3 * i];
            const BYTE b1 = from[3 * i + 1];
            const BYTE b2 = from[3 * i + 2];
            to[3 * i] = b2;
            to[3 * i + 1] = b1;
            to[3 * i + 2] = b0;
        }
        pTarget->ReleaseRow(row);
        pSource->ReleaseRow(row);
    }
    if (result && created) pTarget->FreeStorage();
    return result;
}
