/*
 * Converts images to grey and raises indexed or grey images to deeper formats.
 * ConvertDibToGreyscale first sends sources under 8 bits through IncreaseColorDepth, because
 * MakeGreyscaleDib does not take packed indices. MakeGreyscaleDib greys only the palette of an
 * indexed image and leaves the final change of format to ConvertGreyPaletteToRamp, while
 * true-colour images are converted pixel by pixel. IncreaseColorDepth is a front to
 * IncreaseColorDepthToFormat, which accepts a fixed table of format pairs. Both converters take a
 * CSourceView before they replace the target and read only through it.
 */
#include "pixel/GreyConversion.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pixel/Palette.h"
#include "pixel/PixelRows.h"
#include "platform/render/GreyFunctor.h"

namespace {

using pixel_rows::CDibRow;
using pixel_rows::CSourceView;
using pixel_rows::ReadPacked;
using pixel_rows::WritePacked;

bool IsGreyFormat(EPixelFormat format) { return format == ePixelGrey8 || format == ePixelGreyAlpha8; }

// The colours a source's indices stand for; grey sources have the ramp.
struct SColours {
    // Keeps a pointer into the image's palette and no copy, so the image must outlive this object
    // with its palette unchanged. Without a palette the count is 0 and every index gives black.
    explicit SColours(const CDibIterator& image)
        : pEntries(image.GetPalette()),
          nCount(IsGreyFormat(image.GetAccessPixelFormat()) ? 256 : image.GetPaletteEntryCount()) {
        if (!pEntries) nCount = 0;
    }
    // Indices beyond the palette are black.
    const RGBQUAD& operator[](uint32_t index) const {
        static const RGBQUAD black{0, 0, 0, 0};
        return index < uint32_t(nCount) ? pEntries[index] : black;
    }
    const RGBQUAD* pEntries;
    int nCount;
};

// The list is exact, not a comparison of depths. 4 bits to 4 bits is in it and goes through the
// normal row loop, while the 8-bit formats onto themselves are absent because the caller copies
// those whole.
bool IsRaise(EPixelFormat from, EPixelFormat to) {
    static const EPixelFormat pairs[][2] = {
        {ePixelIndexed1, ePixelIndexed4}, {ePixelIndexed1, ePixelIndexed8}, {ePixelIndexed1, ePixelRGB24},
        {ePixelIndexed4, ePixelIndexed4}, {ePixelIndexed4, ePixelIndexed8}, {ePixelIndexed4, ePixelRGB24},
        {ePixelIndexed8, ePixelRGB24},    {ePixelGrey8, ePixelIndexed8},    {ePixelGrey8, ePixelRGB24},
        {ePixelIndexedAlpha8, ePixelRGBA32}, {ePixelGreyAlpha8, ePixelRGBA32},
    };
    for (const auto& p : pairs)
        if (p[0] == from && p[1] == to) return true;
    return false;
}

}  // namespace

CErrorAutoThrow ConvertDibToGreyscale(CStatusControl* pStatus, const CDibIterator* pSource, CDibIterator* pTarget,
                                      const SColorSpecRGB* pColorSpace) {
    CDibIterator temporary;
    if (!CDibIterator::IsValid(pSource) || !pTarget) return eErrInvalidParameter;
    // Images that are already grey are refused here, although MakeGreyscaleDib would copy them.
    if (IsGreyFormat(pSource->GetAccessPixelFormat())) return eErrInvalidParameter;
    if (pSource->GetBitsPerPixel() < 8) {
        // The raise and the grey conversion each run a progress pass of their own on the same
        // control, hence two steps.
        if (pStatus) pStatus->SetStepCount(2);
        CErrorAutoThrow result = IncreaseColorDepth(pStatus, pSource, &temporary, 8);
        if (!result) result = MakeGreyscaleDib(pStatus, &temporary, pTarget, pColorSpace);
        return result;
    }
    return MakeGreyscaleDib(pStatus, pSource, pTarget, pColorSpace);
}

CErrorAutoThrow MakeGreyscaleDib(CStatusControl* pStatus, const CDibIterator* pSource, CDibIterator* pTarget,
                                 const SColorSpecRGB* pColorSpace) {
    CStatusControl progress(pStatus);
    if (!CDibIterator::IsValid(pSource) || !pTarget) return eErrInvalidParameter;
    const EPixelFormat format = pSource->GetAccessPixelFormat();
    // Relies on the order of the enumerators: only the range from ePixelIndexed1 to ePixelRGBA32
    // is taken.
    if (format < ePixelIndexed1 || format > ePixelRGBA32) return eErrUnsupportedPixelFormat;
    // Packed indices are raised to bytes by the caller first.
    if (format == ePixelIndexed1 || format == ePixelIndexed4) return eErrInvalidParameter;
    // Grey sources are only copied and never use the colour specification, so they alone may come
    // without one. The two places that dereference it lie behind this check.
    const bool needsColours = format != ePixelGrey8 && format != ePixelGreyAlpha8;
    if (needsColours && !pColorSpace) return eErrInvalidParameter;
    const CSourceView view(pSource, pTarget);
    const CDibIterator& source = *view.Get();

    // For indexed images only the colours change. The pixels keep their indices, so the cost does
    // not grow with the image until the ramp conversion has to remap them.
    if (format == ePixelIndexed8 || format == ePixelIndexedAlpha8) {
        pTarget->CreateCopy(source);
        if (!pTarget->IsValid()) return eErrOutOfMemory;
        const RGBtoGrey8 grey(*pColorSpace);
        const int count = pTarget->GetPaletteEntryCount();
        if (count > 0 && pTarget->GetPalette()) {
            std::vector<RGBQUAD> entries(pTarget->GetPalette(), pTarget->GetPalette() + count);
            for (RGBQUAD& e : entries) {
                // The functor gets the address of the blue byte and so sees blue, green and red in
                // the order in which RGBQUAD stores them.
                const BYTE level = grey(&e.rgbBlue);
                e.rgbBlue = e.rgbGreen = e.rgbRed = level;
            }
            pTarget->SetPalette(entries.data(), count);
        }
        // Sets the grey format itself; an image it cannot turn stays indexed with grey colours.
        ConvertGreyPaletteToRamp(pTarget);
        return eErrNone;
    }
    if (format == ePixelGrey8 || format == ePixelGreyAlpha8) {
        pTarget->CreateCopy(source);
        return pTarget->IsValid() ? eErrNone : eErrOutOfMemory;
    }

    // Whatever gets this far and is not ePixelRGBA32 is read as three bytes a pixel.
    const bool alpha = format == ePixelRGBA32;
    const int width = source.GetWidth();
    const int height = source.GetHeight();
    pTarget->FreeStorage();
    if (alpha) {
        pTarget->CreateGreyAlpha8(width, height);
    } else {
        pTarget->CreateGrey8(width, height);
    }
    if (!pTarget->IsValid()) return eErrOutOfMemory;
    progress.SetTotal(height);
    const RGBtoGrey8 grey(*pColorSpace);
    const int sourceStep = alpha ? 4 : 3;
    const int targetStep = alpha ? 2 : 1;
    for (int row = 0; row < height; ++row) {
        if (progress.SetProgress(row)) {
            pTarget->FreeStorage();
            return eErrUserAbort;
        }
        const CDibRow in(source, row);
        if (in.Result()) return in.Result();
        const CDibRow out(*pTarget, row);
        if (out.Result()) return out.Result();
        grey.Transform(in.m_pRow, out.m_pRow, width, sourceStep, targetStep);
        if (alpha) {
            // Alpha is carried over unchanged from the fourth byte of a source pixel to the second
            // of a target pixel: for x = 2 from offset 11 to offset 5.
            for (int x = 0; x < width; ++x) out.m_pRow[2 * x + 1] = in.m_pRow[4 * x + 3];
        }
    }
    return eErrNone;
}

// Makes grey level and index the same thing: each pixel is replaced by the level its palette entry
// holds, then the palette becomes the ramp and the format grey. An image that is grey already
// returns true at once, so a second call does not remap it again. False means that the image was
// not turned.
bool ConvertGreyPaletteToRamp(CDibIterator* pImage) {
    if (!CDibIterator::IsValid(pImage)) return false;
    const EPixelFormat native = pImage->GetNativePixelFormat();
    if (native == ePixelGrey8 || native == ePixelGreyAlpha8) return true;
    if (native != ePixelIndexed8 && native != ePixelIndexedAlpha8) return false;
    // The stored colours decide, whatever the view hands out: a channel view
    // seen as grey must not make a colour image grey.
    const RGBQUAD* table = pImage->m_pPalette;
    const int count = std::min(pImage->GetPaletteEntryCount(), 256);
    if (count > 0 && !table) return false;
    // A single entry with unequal channels makes it a colour image, which is left as it was.
    for (int i = 0; i < count; ++i) {
        if (table[i].rgbRed != table[i].rgbGreen || table[i].rgbRed != table[i].rgbBlue) return false;
    }
    // All 256 entries are rewritten: a shorter table has no room for them.
    if (pImage->GetColorTableCapacity() != 256) return false;
    BYTE map[256];
    bool identity = true;
    for (int i = 0; i < 256; ++i) {
        // With two entries of levels 255 and 0, index 0 maps to 255 and index 1 to 0, while
        // indices from 2 up keep their value. The map is complete before SetPalette replaces the
        // table it is read from.
        map[i] = i < count ? table[i].rgbRed : BYTE(i);
        identity = identity && map[i] == i;
    }
    // Pixels and table in their stored form.
    pImage->SetChannelAccess(eChannelNone, eAccessReadWrite);
    pImage->SetAccessPixelFormat(ePixelNone, eAccessReadWrite);
    // The remapping addresses bytes by the native layout, so it must not run while the iterator
    // still hands out another format.
    if (pImage->GetAccessPixelFormat() != native) return false;
    if (!identity) {
        // With alpha a pixel is two bytes, and the step of 2 leaves the alpha byte alone.
        const int step = native == ePixelIndexed8 ? 1 : 2;
        const int width = pImage->GetWidth();
        for (int row = 0; row < pImage->GetHeight(); ++row) {
            const CDibRow pixels(*pImage, row);
            if (pixels.Result()) return false;
            for (int x = 0; x < width; ++x) pixels.m_pRow[x * step] = map[pixels.m_pRow[x * step]];
        }
    }
    pImage->SetPalette(GetGreyRampPalette(), 256);
    // The format changes last, when pixels and palette already agree with it.
    pImage->SetNativePixelFormat(native == ePixelIndexed8 ? ePixelGrey8 : ePixelGreyAlpha8);
    return true;
}

// Maps a bit count to a format without alpha, except that 32 means ePixelRGBA32 and so works only
// for sources that carry alpha.
CErrorAutoThrow IncreaseColorDepth(CStatusControl* pStatus, const CDibIterator* pSource, CDibIterator* pTarget,
                                   short nBitCount) {
    EPixelFormat target;
    switch (nBitCount) {
        case 4: target = ePixelIndexed4; break;
        case 8: target = ePixelIndexed8; break;
        case 24: target = ePixelRGB24; break;
        case 32: target = ePixelRGBA32; break;
        default: return eErrInvalidParameter;
    }
    return IncreaseColorDepthToFormat(pStatus, pSource, pTarget, target);
}

CErrorAutoThrow IncreaseColorDepthToFormat(CStatusControl* pStatus, const CDibIterator* pSource,
                                           CDibIterator* pTarget, EPixelFormat target) {
    CStatusControl progress(pStatus);
    if (!CDibIterator::IsValid(pSource) || !pTarget) return eErrInvalidParameter;
    const EPixelFormat from = pSource->GetAccessPixelFormat();
    const CPixelFormat fromFormat(from), toFormat(target);
    if (toFormat.GetBitsPerPixel() < fromFormat.GetBitsPerPixel() || fromFormat.HasAlpha() != toFormat.HasAlpha() ||
        target == ePixelIndexed1 || target == ePixelGrey8 || target == ePixelGreyAlpha8) {
        return eErrInvalidParameter;
    }
    // Needs its own flag because IsRaise does not list these two pairs.
    const bool copy = target == from && (from == ePixelIndexed8 || from == ePixelIndexedAlpha8);
    if (!copy && !IsRaise(from, target)) return eErrInvalidParameter;
    const CSourceView view(pSource, pTarget);
    const CDibIterator& source = *view.Get();
    if (copy) {
        pTarget->CreateCopy(source);
        progress.SetTotal(1);
        progress.SetProgress(1);
        return eErrNone;
    }

    const int width = source.GetWidth();
    const int height = source.GetHeight();
    pTarget->FreeStorage();
    CErrorAutoThrow result = pTarget->Create(width, height, target, nullptr, nullptr, -1);
    if (result) return result;
    const SColours colours(source);
    if (pTarget->IsIndexed() && pTarget->m_pPalette && colours.nCount > 0) {
        // Limited by both tables: a 1-bit source with 2 colours fills the first 2 entries of a
        // 4-bit target. The indices can then be written unchanged, and a grey source brings its
        // 256-entry ramp along.
        const int n = std::min(colours.nCount, pTarget->GetColorTableCapacity());
        std::memcpy(pTarget->m_pPalette, colours.pEntries, sizeof(RGBQUAD) * size_t(n));
    }

    // One byte a pixel of the current source row.
    QmmHandle work = _QMM_GlobalAlloc(GHND, size_t(width), QMM_HERE);
    void* workAddress = nullptr;
    CLockAccessor workLock(work, workAddress, 0, 0, QMM_HERE);
    // Covers a failed allocation as well as a failed lock.
    if (!workAddress) {
        pTarget->FreeStorage();
        return eErrOutOfMemory;
    }
    BYTE* values = static_cast<BYTE*>(workAddress);

    progress.SetTotal(height);
    for (int row = 0; row < height; ++row) {
        if (progress.SetProgress(row)) {
            pTarget->FreeStorage();
            return eErrUserAbort;
        }
        const CDibRow out(*pTarget, row);
        if (out.Result()) return out.Result();
        const CDibRow in(source, row);
        if (in.Result()) return in.Result();
        BYTE* to = out.m_pRow;
        const BYTE* pixels = in.m_pRow;
        // Brings the non-alpha sources to one byte a pixel, so that the writers below need not
        // know the source depth. Sources with alpha fall to the default and are read directly from
        // their row.
        switch (from) {
            case ePixelIndexed1:
            case ePixelIndexed4: {
                const int bits = from == ePixelIndexed1 ? 1 : 4;
                for (int x = 0; x < width; ++x) values[x] = static_cast<BYTE>(ReadPacked(pixels, in.m_nFirstBit, x, bits));
                break;
            }
            case ePixelIndexed8:
            case ePixelGrey8: std::memcpy(values, pixels, size_t(width)); break;
            default: break;
        }
        if (from == ePixelIndexedAlpha8 || from == ePixelGreyAlpha8) {
            for (int x = 0; x < width; ++x) {
                const BYTE value = pixels[2 * x];
                // For a grey source the stored value is the level itself, and an indexed one is
                // looked up. The alpha byte behind it goes to the fourth target byte unchanged.
                const RGBQUAD c = from == ePixelGreyAlpha8 ? RGBQUAD{value, value, value, 0} : colours[value];
                to[4 * x] = c.rgbBlue;
                to[4 * x + 1] = c.rgbGreen;
                to[4 * x + 2] = c.rgbRed;
                to[4 * x + 3] = pixels[2 * x + 1];
            }
        } else if (target == ePixelIndexed4) {
            for (int x = 0; x < width; ++x) WritePacked(to, out.m_nFirstBit, x, 4, values[x]);
        } else if (target == ePixelIndexed8) {
            std::memcpy(to, values, size_t(width));
        } else {
            for (int x = 0; x < width; ++x) {
                // Only ePixelRGB24 is left as a target here. A value of 1 whose entry is pure red
                // writes 0, 0, 255, as blue comes first.
                const RGBQUAD& c = colours[values[x]];
                to[3 * x] = c.rgbBlue;
                to[3 * x + 1] = c.rgbGreen;
                to[3 * x + 2] = c.rgbRed;
            }
        }
    }
    return eErrNone;
}
