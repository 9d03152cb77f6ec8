#include "tools/kff/KffFlat.h"

#include <algorithm>
#include <cstring>

#include "imagegear/ImageGearEntry.h"
#include "pixel/DibIterator.h"
#include "pixel/PixelFormat.h"
#include "platform/memory/LockedBlock.h"
#include "tools/kff/KffLayered.h"

namespace kff {
namespace {

// The pixel format the picture is stored in; none without a picture.
EPixelFormat NativeFormatOf(const SDecoded& d) {
    if (d.itImage.HasStorage()) return d.itImage.m_eNativeFormat;
    CDibIterator view;
    if (!d.hImageDib || view.CreateFromDibHandle(d.hImageDib, CDibIterator::kWholeImage, 0, 0, ePixelNone) != eErrNone)
        return ePixelNone;
    return view.GetNativePixelFormat();
}

// Bits of one sample of the picture.
int SampleBits(const SDecoded& d) {
    if (d.itImage.HasStorage()) return CPixelFormat(d.itImage.m_eNativeFormat).GetBitsPerChannel();
    return DescribeImage(d).nBitsPerSample;
}

// The JPEG 2000 variant of the reversible wavelet at every bit.
constexpr int32_t kJpeg2000Lossless = 171;

bool IsIndexed(EPixelFormat f) { return f >= ePixelIndexed1 && f <= ePixelIndexed8; }
bool IsDeep(EPixelFormat f) { return f >= ePixelGrey16 && f <= ePixelRGBA64Premultiplied; }

// The picture as rows; a packed DIB is turned into rows that replace it.
CErrorAutoThrow ImageRows(SDecoded& d) {
    if (d.itImage.HasStorage() || !d.hImageDib) return CErrorAutoThrow();
    CErrorAutoThrow err = d.itImage.CreateFromDibHandle(CQmmBinPtr(d.hImageDib), ePixelNone);
    if (err == eErrNone) d.hImageDib = QMM_NULL;
    return err;
}

void SetImage(SDecoded& d, CRowIterator& rows) {
    d.hImageDib = QMM_NULL;
    d.itImage.MoveFrom(rows);
}

bool HasTransparency(const SDecoded& d) { return d.hTransparencyDib || d.itTransparency.HasStorage(); }

CErrorAutoThrow TransparencyRows(SDecoded& d) {
    if (d.itTransparency.HasStorage() || !d.hTransparencyDib) return CErrorAutoThrow();
    CErrorAutoThrow err = d.itTransparency.CreateFromDibHandle(CQmmBinPtr(d.hTransparencyDib), ePixelGrey8);
    if (err == eErrNone) d.hTransparencyDib = QMM_NULL;
    return err;
}

void DropTransparency(SDecoded& d) {
    d.hTransparencyDib = QMM_NULL;
    d.itTransparency.Destroy();
    d.nTransparentIndex = -1;
}

// The palette index shown as transparent, when the picture has one.
int32_t TransparentIndexOf(const SDecoded& d) {
    return IsIndexed(NativeFormatOf(d)) && d.nTransparentIndex >= 0 && d.nTransparentIndex < 256 ? d.nTransparentIndex
                                                                                                  : -1;
}

// Whether the colours of a palette picture are all grey.
bool IsGreyPalette(const SDecoded& d) {
    CDibIterator view;
    if (d.hImageDib && view.CreateFromDibHandle(d.hImageDib, CDibIterator::kWholeImage, 0, 0, ePixelNone) != eErrNone)
        return false;
    const RGBQUAD* p = d.hImageDib ? view.GetPalette() : d.itImage.GetPalette();
    const int n = d.hImageDib ? view.GetPaletteEntryCount() : d.itImage.GetPaletteEntryCount();
    if (!p || n < 1) return false;
    return std::all_of(p, p + n, [](const RGBQUAD& q) { return q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue; });
}

// Rows of the picture in `format`, a new buffer filled by a view of the old one.
CErrorAutoThrow ConvertedImage(SDecoded& d, EPixelFormat format) {
    if (NativeFormatOf(d) == format) return CErrorAutoThrow();
    CErrorAutoThrow err = ImageRows(d);
    if (err != eErrNone || d.itImage.m_eNativeFormat == format) return err;
    CRowIterator view, out;
    err = view.ShareStorage(d.itImage);
    if (err == eErrNone) err = view.SetAccessPixelFormat(format, eAccessRead);
    if (err == eErrNone) err = out.CreateCopy(view);
    if (err != eErrNone) return err;
    view.Destroy();
    SetImage(d, out);
    return err;
}

// A 16-bit picture with its samples reduced or mixed by `each`, which takes
// the 16-bit samples of one pixel and writes the new one.
template <class Each>
CErrorAutoThrow MapDeepImage(SDecoded& d, EPixelFormat to, int inSamples, Each each) {
    const int w = d.itImage.GetWidth(), h = d.itImage.GetHeight();
    const int outBytes = GetFormatBitsPerPixel(to) / 8;
    CRowIterator out;
    CErrorAutoThrow err = out.Create(w, h, to);
    for (int y = 0; err == eErrNone && y < h; ++y) {
        CLockedConstRow in(&d.itImage, y);
        CLockedRow o(&out, y);
        if (!in.m_pRow || !o.m_pRow) return eErrOutOfMemory;
        for (int x = 0; x < w; ++x) {
            uint16_t s[4];
            std::memcpy(s, in.m_pRow + size_t(x) * 2 * inSamples, size_t(2 * inSamples));
            each(s, o.m_pRow + size_t(x) * outBytes);
        }
    }
    if (err == eErrNone) SetImage(d, out);
    return err;
}

uint16_t Luma16(const uint16_t* bgr) { return uint16_t((77u * bgr[2] + 151u * bgr[1] + 28u * bgr[0]) >> 8); }

// Grey levels of any picture; 16-bit samples stay 16-bit.
CErrorAutoThrow MakeGrey(SDecoded& d) {
    const EPixelFormat f = NativeFormatOf(d);
    if (f == ePixelGrey8 || f == ePixelGrey16) return CErrorAutoThrow();
    CErrorAutoThrow err = ImageRows(d);
    if (err != eErrNone) return err;
    if (f == ePixelRGB48 || f == ePixelRGBA64)
        err = MapDeepImage(d, ePixelGrey16, f == ePixelRGB48 ? 3 : 4,
                           [](const uint16_t* s, BYTE* o) { const uint16_t g = Luma16(s); std::memcpy(o, &g, 2); });
    else if (f == ePixelGreyAlpha16)
        err = MapDeepImage(d, ePixelGrey16, 2, [](const uint16_t* s, BYTE* o) { std::memcpy(o, s, 2); });
    else {
        // Indices go through their colours; a grey colour keeps its level.
        if (IsIndexed(f)) err = ConvertedImage(d, ePixelRGB24);
        if (err == eErrNone) err = ConvertedImage(d, ePixelGrey8);
    }
    d.hPalette = QMM_NULL;
    d.nPaletteEntries = 0;
    d.oAttributes.bGreyscale = 1;
    return err;
}

// Black and white at half the grey scale.
CErrorAutoThrow MakeBilevel(SDecoded& d) {
    CErrorAutoThrow err = MakeGrey(d);
    if (err == eErrNone) err = ImageRows(d);
    if (err != eErrNone) return err;
    const bool deep = d.itImage.m_eNativeFormat == ePixelGrey16;
    const int w = d.itImage.GetWidth(), h = d.itImage.GetHeight();
    const RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    CRowIterator out;
    err = out.Create(w, h, ePixelIndexed1, nullptr, bw, 2);
    for (int y = 0; err == eErrNone && y < h; ++y) {
        CLockedConstRow in(&d.itImage, y);
        CLockedRow o(&out, y);
        if (!in.m_pRow || !o.m_pRow) return eErrOutOfMemory;
        std::memset(o.m_pRow, 0, (size_t(w) + 7) / 8);
        for (int x = 0; x < w; ++x) {
            const bool white = deep ? in.m_pRow[2 * x + 1] >= 128 : in.m_pRow[x] >= 128;
            if (white) o.m_pRow[x / 8] = BYTE(o.m_pRow[x / 8] | (0x80 >> (x % 8)));
        }
    }
    if (err == eErrNone) SetImage(d, out);
    d.oAttributes.bGreyscale = 0;
    return err;
}

// Colour samples of any picture; 16-bit samples stay 16-bit unless `eight`.
CErrorAutoThrow MakeColour(SDecoded& d, bool eight) {
    const EPixelFormat f = NativeFormatOf(d);
    if (f == ePixelRGB24 || (f == ePixelRGB48 && !eight)) return CErrorAutoThrow();
    CErrorAutoThrow err = ImageRows(d);
    if (err != eErrNone) return err;
    if (IsDeep(f)) {
        const int samples = GetFormatBitsPerPixel(f) / 16;
        const bool grey = f == ePixelGrey16 || f == ePixelGreyAlpha16;
        if (eight)
            err = MapDeepImage(d, ePixelRGB24, samples, [grey](const uint16_t* s, BYTE* o) {
                for (int c = 0; c < 3; ++c) o[c] = BYTE(s[grey ? 0 : c] >> 8);
            });
        else
            err = MapDeepImage(d, ePixelRGB48, samples, [grey](const uint16_t* s, BYTE* o) {
                for (int c = 0; c < 3; ++c) std::memcpy(o + 2 * c, &s[grey ? 0 : c], 2);
            });
    } else {
        err = ConvertedImage(d, ePixelRGB24);
    }
    d.hPalette = QMM_NULL;
    d.nPaletteEntries = 0;
    d.oAttributes.bGreyscale = 0;
    return err;
}

// The picture's colours, and an alpha made from its transparent index when it has one.
CErrorAutoThrow IndexedToColourAndAlpha(SDecoded& d) {
    if (!IsIndexed(NativeFormatOf(d))) return CErrorAutoThrow();
    const int32_t index = TransparentIndexOf(d);
    CErrorAutoThrow err = ImageRows(d);
    if (err != eErrNone) return err;
    if (index >= 0 && !HasTransparency(d)) {
        CRowIterator indices;
        const int w = d.itImage.GetWidth(), h = d.itImage.GetHeight();
        err = indices.ShareStorage(d.itImage);
        if (err == eErrNone) err = indices.SetAccessPixelFormat(ePixelIndexed8, eAccessRead);
        if (err == eErrNone) err = d.itTransparency.Create(w, h, ePixelGrey8);
        for (int y = 0; err == eErrNone && y < h; ++y) {
            CLockedConstRow in(&indices, y);
            CLockedRow a(&d.itTransparency, y);
            if (!in.m_pRow || !a.m_pRow) return eErrOutOfMemory;
            for (int x = 0; x < w; ++x) a.m_pRow[x] = in.m_pRow[x] == index ? 0 : 255;
        }
        if (err != eErrNone) return err;
    }
    d.nTransparentIndex = -1;
    return MakeColour(d, true);
}

// Whether every transparency level is clear or opaque.
bool IsClearOrOpaque(SDecoded& d) {
    if (TransparencyRows(d) != eErrNone || !d.itTransparency.HasStorage()) return true;
    for (int y = 0; y < d.itTransparency.GetHeight(); ++y) {
        CLockedConstRow a(&d.itTransparency, y);
        if (!a.m_pRow) return false;
        for (int x = 0; x < d.itTransparency.GetWidth(); ++x)
            if (a.m_pRow[x] != 0 && a.m_pRow[x] != 255) return false;
    }
    return true;
}

// A kit TIFF or Targa delivers its alpha as the first of its alpha channels;
// a target that keeps a transparency takes it from there.
CErrorAutoThrow TransparencyFromFirstChannel(SDecoded& d) {
    if (HasTransparency(d) || d.channels.empty() || d.pCodec == nullptr || d.pCodec->pfnDecode != &DecodeImageGear ||
        !IsSeparateAlphaFormat(d.eFormat))
        return CErrorAutoThrow();
    const SImageShape shape = DescribeImage(d);
    SKeptChannel& first = d.channels.front();
    const RECT& r = first.rcChannel;
    if (!first.itChannel.HasStorage() || r.left != 0 || r.top != 0 || r.right != shape.nWidth ||
        r.bottom != shape.nHeight)
        return CErrorAutoThrow();
    d.itTransparency.MoveFrom(first.itChannel);
    d.channels.erase(d.channels.begin());
    return CErrorAutoThrow();
}

// The transparency as the first alpha channel, as a kit TIFF or Targa takes it.
CErrorAutoThrow TransparencyIntoFirstChannel(SDecoded& d) {
    CErrorAutoThrow err = TransparencyRows(d);
    if (err != eErrNone || !d.itTransparency.HasStorage()) return err;
    SKeptChannel alpha;
    alpha.sName = "Alpha";
    alpha.rcChannel = RECT{0, 0, d.itTransparency.GetWidth(), d.itTransparency.GetHeight()};
    alpha.itChannel.MoveFrom(d.itTransparency);
    d.channels.insert(d.channels.begin(), std::move(alpha));
    return err;
}

bool KeepsAlphaChannels(EQuorFileFormats f) { return f == eFormatTIFF || f == eFormatTGA || f == eFormatPSD; }

bool TakesTransparency(EQuorFileFormats f) {
    return f == eFormatPNG || f == eFormatGIF || f == eFormatJPEG2000 || f == eFormatPSD || KeepsAlphaChannels(f);
}

// Formats whose writers take 16-bit samples from the host.
bool TakesSixteenBits(EQuorFileFormats f) { return TakesSixteenBitSamples(f); }

CErrorAutoThrow PrepareKind(SDecoded& d, EQuorFileFormats target, std::vector<std::string>& leftOut) {
    const SImageShape shape = DescribeImage(d);
    if (!shape.bPresent) return CErrorAutoThrow();
    const EPixelFormat f = d.itImage.HasStorage() ? d.itImage.m_eNativeFormat : ePixelNone;
    const bool grey = (d.bHaveAttributes && d.oAttributes.bGreyscale) || f == ePixelGrey8 || f == ePixelGrey16;
    switch (target) {
        case eFormatRLE:
            if (!(shape.nWidth == 256 && shape.nHeight == 192) && !(shape.nWidth == 128 && shape.nHeight == 96))
                return eErrNotSupported;
            [[fallthrough]];
        case eFormatPBM: {
            if (shape.nBitsPerPixel == 1 && IsBlackAndWhite(d)) return CErrorAutoThrow();
            leftOut.push_back(grey ? "the grey levels (a bitmap holds black and white)"
                                   : "the colours (a bitmap holds black and white)");
            return MakeBilevel(d);
        }
        case eFormatPGM:
            if (!grey && !(shape.nPaletteEntries > 0 && IsGreyPalette(d)))
                leftOut.emplace_back("the colours (a greymap holds grey levels)");
            return MakeGrey(d);
        case eFormatPPM: return MakeColour(d, false);
        case eFormatSCT: {
            // The file gives the image's size in inches or millimetres.
            SGraphicAttributes& a = d.oAttributes;
            if ((a.nResolutionUnit != 1 && a.nResolutionUnit != 2) || !(a.dResolution > 0)) {
                a.dResolution = 72;
                a.nResolutionUnit = 1;
                d.bHaveAttributes = true;
            }
            return MakeColour(d, true);
        }
        default: return CErrorAutoThrow();
    }
}

CErrorAutoThrow PrepareTransparency(SDecoded& d, EQuorFileFormats target, std::vector<std::string>& leftOut) {
    CErrorAutoThrow err = TransparencyFromFirstChannel(d);
    if (err != eErrNone) return err;
    const bool index = TransparentIndexOf(d) >= 0;
    if (!HasTransparency(d) && !index) return err;
    if (!TakesTransparency(target)) {
        DropTransparency(d);
        leftOut.emplace_back("the transparency");
        return err;
    }
    if (target == eFormatGIF) {
        // Clear or opaque: an index of its own for the clear pixels.
        if (!index || HasTransparency(d)) {
            if (!IsClearOrOpaque(d)) leftOut.emplace_back("the transparency's partial levels (a GIF pixel is clear or opaque)");
            err = IndexedToColourAndAlpha(d);
        }
        return err;
    }
    // An index made transparent goes to the other formats as alpha; a PNG
    // and a PSD of indexed colours keep it as it is.
    const bool keepsIndex = target == eFormatPNG || target == eFormatPSD;
    if (!keepsIndex || HasTransparency(d)) err = IndexedToColourAndAlpha(d);
    // A Targa keeps alpha beside colours only.
    if (err == eErrNone && target == eFormatTGA) err = MakeColour(d, true);
    if (err == eErrNone && (target == eFormatTIFF || target == eFormatTGA)) err = TransparencyIntoFirstChannel(d);
    return err;
}

}  // namespace

bool IsFlatPictureLayer(const SDecoded& d) { return d.layers.empty() && HasTransparency(d); }

bool WritesSixteenBits(const SDecoded& d, const SCodec& target) {
    return TakesSixteenBits(target.eFormat) && SampleBits(d) == 16;
}

CErrorAutoThrow PrepareFlatTarget(SDecoded& d, const SCodec& target, std::vector<std::string>& leftOut) {
    const EQuorFileFormats t = target.eFormat;
    if (SampleBits(d) == 16 && !TakesSixteenBits(t)) leftOut.emplace_back("the 16-bit samples (written with 8 bits)");
    CErrorAutoThrow err = PrepareKind(d, t, leftOut);
    if (err == eErrNone) err = PrepareTransparency(d, t, leftOut);
    if (err != eErrNone) return err;
    if (!d.channels.empty() && !KeepsAlphaChannels(t)) {
        leftOut.push_back(std::to_string(d.channels.size()) + (d.channels.size() == 1 ? " alpha channel" : " alpha channels"));
        d.channels.clear();
    }
    return err;
}

CErrorAutoThrow PrepareConversionTarget(SDecoded& d, const SCodec& target, std::vector<std::string>& leftOut) {
    if (IsLayeredFormat(target.eFormat) && !(target.eFormat == eFormatPSD && d.layers.empty())) return CErrorAutoThrow();
    return PrepareFlatTarget(d, target, leftOut);
}

void AdjustFlatEncodeParms(const SDecoded& d, const SCodec& target, SEncodeParms& parms) {
    switch (target.eFormat) {
        case eFormatSCT:
            // Three separations keep an RGB picture's colours; a CMYK source goes back to four.
            if (parms.nColorModel != 2 && parms.nColorModel != 3)
                parms.nColorModel = d.bHaveParms && d.oParms.nColorModel == 2 ? 2 : 3;
            break;
        case eFormatGIF:
            if (TransparentIndexOf(d) >= 0) parms.nVariant = 41;
            break;
        case eFormatJPEG:
            // The Exif form whenever there is Exif to carry, from whichever format it came.
            if (d.hExif) parms.bSaveExif = 1;
            break;
        case eFormatJPEG2000:
            // 16-bit samples keep every bit unless a level is asked for: the reversible code.
            if (d.eFormat != eFormatJPEG2000 && parms.nCompressionLevel == 0 && WritesSixteenBits(d, target))
                parms.nVariant = kJpeg2000Lossless;
            break;
        default: break;
    }
}

}  // namespace kff
