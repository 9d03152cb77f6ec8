// What a load left, handed out: kit images as packed DIB blocks (colour,
// alpha, thumbnail, flattened over white) with colour management on the way,
// the decoded rows and page buffers of callback loads, the page document of a
// multi-page file, and the image's embedded profile.
#include <algorithm>
#include <cstring>

#include "framework/pixels/CMYKImages.h"
#include "framework/host/EntryGuard.h"
#include "framework/identify/Module.h"
#include "imagegear/ImageGearDecoder.h"
#include "metadata/CExif.h"
#include "platform/limits/CheckedSize.h"
#include "platform/mfc/Time.h"
#include "pixel/DibIterator.h"
#include "pixel/GreyConversion.h"
#include "pixel/MaskCopy.h"
#include "pixel/PackedDib.h"
#include "pixel/UsedRect.h"
#include "platform/memory/LockedBlock.h"

namespace {

// The manager's CMYK profile, or the monitor profile (sRGB unless one is set).
// Without a CMYK profile the profile stays empty: CMYK is then turned into RGB
// by the library's own formulas.
void OpenDefaultProfile(CICCReadColorProfile& profile, bool cmyk) {
    CColorManager* manager = CColorManager::Instance();
    if (!cmyk) {
        manager->GetMonitorProfile(profile);
        return;
    }
    CString path;
    manager->GetCMYKProfile(path);
    if (path.IsEmpty()) return;
    // SetProfile is given a writable character pointer, so the path is first copied into a string
    // of its own.
    std::string text(path.GetString());
    void* handle = nullptr;
    profile.SetProfile(handle, text.data());
}

// The signature a profile of an image of that kit colour family has.
uint32_t ProfileSpaceOf(int family) {
    // Only the low byte names the colour family; ExportDib masks the colour space in the same way
    // before it tests for grey.
    switch (family & 0xFF) {
        case kit::kColorCmyk: return kIccSpaceCMYK;
        case kit::kColorGrey: return kIccSpaceGrey;
        default: return kIccSpaceRGB;  // indexed pixels are RGB colours
    }
}

// Null stands for an empty profile as well as for one without a handle. The CMYK conversions take
// null as the sign to use the library's formulas.
void* HandleOf(const CICCReadColorProfile& profile) {
    void* handle = nullptr;
    if (profile.IsEmpty() || !profile.GetProfileHandle(handle)) return nullptr;
    return handle;
}

// The colour block blended toward white by the mask block; the result replaces the colour block.
void BlendOverWhite(QmmHandle& colour, const QmmHandle& mask) {
    // Both blocks are opened over their whole area in their native pixel format, and each step
    // throws on failure, so the function must run inside a guarded body.
    CDibIterator image, maskDib;
    image.CreateFromDibHandle(colour, CDibIterator::kWholeImage, 0, 0, ePixelNone).ThrowIfError();
    maskDib.CreateFromDibHandle(mask, CDibIterator::kWholeImage, 0, 0, ePixelNone).ThrowIfError();
    ApplyMaskOverWhite(&image, &maskDib).ThrowIfError();
    // The old handle is let go before the iterator hands its block back through the same variable.
    colour = QMM_NULL;
    image.Detach(&colour, nullptr);
}

}  // namespace

// ---- Kit images to blocks ----------------------------------------------------------------------

QmmHandle CImageGearDecoder::ExportKitImage(HIGEAR image, const int32_t options[6], QuorErrorCode lockFailure,
                                            bool normalize) {
    DWORD bytes = 0;
    RequireKit(IG_image_DIB_export_size_calc(image, &bytes, options));
    // A block too small for even the header cannot be a DIB, and the header is read from it
    // further down.
    if (bytes < sizeof(BITMAPINFOHEADER)) ThrowQuorError(lockFailure);
    // Pixels the kit decoded into a DIB's layout are handed out as they are.
    QmmHandle shared;
    // Sharing needs both a zero result and a handle. Any other answer is not an error: the pixels
    // are then exported into a new block.
    if (KitImageShareDib(image, &shared) == 0 && shared) {
        if (normalize) {
            QmmHandle fixed;
            FixDib(shared, &fixed, 0, 0, 0).ThrowIfError();
            // FixDib may leave its output empty, in which case the block it was given stays in
            // use.
            if (fixed) shared = fixed;
        }
        return shared;
    }
    // Every byte is written by the export.
    QmmHandle block = _QMM_GlobalAlloc(GMEM_MOVEABLE, bytes, QMM_HERE);
    if (!block) ThrowQuorError(eErrOutOfMemory);
    {
        // The inner scope ends the lock before FixDib or the caller gets the block.
        CLockedBlock locked(block.Get());
        if (!locked) ThrowQuorError(lockFailure);
        RequireKit(KitImageExportDib(image, locked.Data(), bytes, options));
        // The header is edited as a copy and written back, so the locked bytes are never accessed
        // through a structure pointer.
        BITMAPINFOHEADER header;
        std::memcpy(&header, locked.Data(), sizeof(header));
        if (header.biCompression == kit::kDibCmyk) {
            // CMYK samples read as four bytes a pixel; the conversion knows them by that layout.
            header.biCompression = 0;
            std::memcpy(locked.Data(), &header, sizeof(header));
            // With the compression field at 0 the block looks like an ordinary 32-bit DIB, so
            // FixDib is skipped even if the caller asked for it. Whoever receives the block must
            // know from elsewhere that it holds CMYK.
            normalize = false;
        }
    }
    if (normalize) {
        QmmHandle fixed;
        FixDib(block, &fixed, 0, 0, 0).ThrowIfError();
        if (fixed) block = fixed;
    }
    return block;
}

// Exports the channel as an ordinary DIB and then brings it to grey by one of three routes, chosen
// by its native pixel format. Failures are thrown, so callers run it inside a guarded body.
QmmHandle CImageGearDecoder::ExportMask(HIGEAR channelImage) {
    int width = 0, height = 0, bits = 0;
    RequireKit(KitImageDimensions(channelImage, &width, &height, &bits));
    const int32_t options[6] = {0, 0, 0, 0, width, height};
    QmmHandle block = ExportKitImage(channelImage, options, eErrFileRead, true);
    CDibIterator dib;
    dib.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone).ThrowIfError();
    // The local handle is given up once the iterator has the block, which leaves the iterator as
    // the holder for the conversions below.
    block = QMM_NULL;
    CDibIterator grey;
    const EPixelFormat format = dib.GetNativePixelFormat();
    if (format == ePixelIndexed1) {
        CDibIterator wide;
        // A one-bit mask goes through 8 bits first and is made grey from there. A mask that is
        // grey already is taken over without conversion.
        IncreaseColorDepth(nullptr, &dib, &wide, 8).ThrowIfError();
        MakeGreyscaleDib(nullptr, &wide, &grey, &m_colorSpec).ThrowIfError();
    } else if (format == ePixelGrey8 || format == ePixelGreyAlpha8) {
        grey = dib;
    } else {
        MakeGreyscaleDib(nullptr, &dib, &grey, &m_colorSpec).ThrowIfError();
    }
    QmmHandle out;
    grey.Detach(&out, nullptr);
    return out;
}

// Works row by row on a new kit image, which reaches the caller only after every step has
// succeeded; on failure `out` stays 0. The caller owns the image returned, also when it is a plain
// copy.
CErrorAutoThrow CImageGearDecoder::ReduceToEightBit(HIGEAR image, HIGEAR& out) {
    out = 0;
    if (!image || !KitImageIsValid(image)) return CErrorAutoThrow(eErrAlreadyOpen);
    // Declared outside the guarded body so that an image created before a failure can still be
    // deleted below.
    HIGEAR made = 0;
    CErrorAutoThrow result = GuardService(eErrFileRead, [&] {
        const int32_t none[6] = {0, 0, 0, 0, 0, 0};
        BITMAPINFOHEADER header;
        DWORD bytes = 0;
        RequireKit(IG_image_DIB_export_size_calc(image, &bytes, none));
        RequireKit(KitImageDibHeader(image, &header));
        if (header.biBitCount != 16 && header.biBitCount != 48) {
            RequireKit(KitImageCopy(image, &made));
            return;
        }
        const int width = header.biWidth, height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
        // Half the depth: 16 bits become 8, and 48 become 24.
        const int bits = header.biBitCount / 2;
        RequireKit(KitImageCreate(width, height, bits, 0, 0, &made));
        // Half-depth 48-bit images are not made here: reported, never a silent substitute.
        if (header.biBitCount == 48) ThrowQuorError(eErrOperationUnsupported);
        // Source and target rows have different lengths, so each gets its own buffer. The target
        // starts as zeros, which leaves its padding bytes defined.
        const size_t sourceRow = size_t(AlignedRowBytes(width, 16));
        const size_t targetRow = size_t(AlignedRowBytes(width, uint32_t(bits)));
        std::vector<uint8_t> source(sourceRow), target(targetRow, 0);
        for (int y = 0; y < height; ++y) {
            RequireKit(KitImageRowGet(image, -1, y, static_cast<DWORD>(sourceRow), source.data(), 2));
            // Keeps the second byte of each 16-bit sample, which is the high one in little-endian
            // order: 0x1234 is stored as 34 12 and becomes 0x12. The low byte is cut off, not
            // rounded.
            for (int i = 0; i < width; ++i) target[i] = source[2 * static_cast<size_t>(i) + 1];
            RequireKit(KitImageRowSet(made, 0, y, static_cast<DWORD>(targetRow), target.data(), 2));
        }
        // A straight ramp, entry i being the grey (i, i, i), makes each 8-bit index equal to its
        // grey level.
        for (int i = 0; i < 256; ++i) {
            const BYTE v = static_cast<BYTE>(i);
            KitImagePaletteEntrySet(made, i, RGBQUAD{v, v, v, 0});
        }
    });
    if (result != eErrNone) {
        if (made && KitImageIsValid(made)) KitImageDelete(made);
        return result;
    }
    out = made;
    return result;
}

// The path is: reduce to 8 bits a sample, export as a DIB, then convert colours by one of several
// routes. The image passed in is not changed, since any reduction works on a separate copy. On
// failure `out` is empty.
CErrorAutoThrow CImageGearDecoder::ExportDib(HIGEAR image, QmmHandle& out, bool, bool bQuiet) {
    out = QMM_NULL;
    if (!image || !KitImageIsValid(image)) return CErrorAutoThrow(eErrAlreadyOpen);
    HIGEAR reduced = 0;
    CErrorAutoThrow result = GuardService(eErrFileRead, [&] {
        int width = 0, height = 0, bits = 0;
        RequireKit(KitImageDimensions(image, &width, &height, &bits));
        HIGEAR source = image;
        // Sixteen-bit grey comes back as 8 bits. A 48-bit image ends here, with the error that
        // ReduceToEightBit raises.
        if (bits == 16 || bits == 48) {
            ReduceToEightBit(image, reduced).ThrowIfError();
            source = reduced;
            // The dimensions are read again because the reduced image has another depth, and width
            // and height go into the export options below.
            RequireKit(KitImageDimensions(source, &width, &height, &bits));
        } else if (bits == 64) {
            // 16-bit CMYK: the conversions take 8 bits a sample.
            RequireKit(KitImageCopy(image, &reduced));
            RequireKit(KitImageConvertDepth(reduced));
            source = reduced;
            RequireKit(KitImageDimensions(source, &width, &height, &bits));
        }
        // Whether the pixels are CMYK is taken from the first page's header, not from the image
        // passed in. m_bmihFirstPage must therefore describe this file before an export starts.
        const bool cmyk = m_bmihFirstPage.biCompression == kit::kDibCmyk;
        const int32_t options[6] = {cmyk ? 1 : 0, 0, 0, 0, width, height};
        QmmHandle block = ExportKitImage(source, options, eErrNoImage, true);
        CDibIterator dib, target;
        dib.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone).ThrowIfError();
        block = QMM_NULL;
        // Both conditions are needed. ExportKitImage has cleared the CMYK mark in the block, so
        // four-byte pixels alone could just as well be RGB with alpha.
        const bool cmykPixels = cmyk && dib.GetNativePixelFormat() == ePixelRGBA32;
        CColorManager* manager = CColorManager::Instance();
        int space = 0;
        // The colour space is asked of the original image, not of the reduced copy.
        IG_image_colorspace_get(image, &space);
        if (dib.IsValid()) {
            if (cmykPixels) {
                // The file's CMYK profile, else the manager's; without either the library's formulas.
                CICCReadColorProfile own;
                const bool embedded = m_bUseEmbeddedProfile && manager->GetEmbeddedMode() != eQcmEmbeddedIgnore;
                if (!embedded) OpenDefaultProfile(own, true);
                const CICCReadColorProfile& used = embedded ? m_profile : own;
                void* handle = HandleOf(used);
                const QuorErrorCode code = handle ? manager->InputFromCMYKtoRGB(nullptr, dib, target, handle)
                                                  : CMYKtoRGB(nullptr, dib, target).GetCode();
                m_bColorConverted = true;
                // The notice needs a real profile: when the formulas did the conversion there is
                // no profile to report.
                if (!bQuiet && handle) ShowProfileMismatchWarning(used, CICCReadColorProfile(), false);
                if (code != eErrNone) ThrowQuorError(code);
            } else {
                // A grey image keeps its grey levels: the working space is RGB.
                const bool match = (space & 0xFF) == kit::kColorGrey || manager->CompareProfileVersusWorkingSpace(m_profile);
                // Reached with an embedded profile that differs from the working space. Grey
                // images count as matching above and so skip this conversion.
                if (m_bUseEmbeddedProfile && !match) {
                    void* handle = HandleOf(m_profile);
                    if (dib.IsIndexed()) {
                        // In an indexed image only the palette has to be transformed: at most 256
                        // colours for 8-bit pixels, however large the image. The indices stay as
                        // they are and the storage is shared.
                        std::vector<RGBQUAD> palette(dib.GetPalette(), dib.GetPalette() + dib.GetPaletteEntryCount());
                        manager->TransformPaletteColors(handle, palette.data(), static_cast<int>(palette.size()));
                        dib.SetPalette(palette.data(), static_cast<int>(palette.size()));
                        target.ShareStorage(dib).ThrowIfError();
                    } else {
                        const QuorErrorCode code = manager->TransformImage(handle, dib, target, nullptr, nullptr, true);
                        if (code != eErrNone) ThrowQuorError(code);
                    }
                    m_bColorConverted = true;
                    if (!bQuiet) ShowProfileMismatchWarning(m_profile, CICCReadColorProfile(), m_bExifSRGB);
                } else if (m_bUseEmbeddedProfile || m_bExifSRGB) {
                    // With an embedded profile that already matches, or with Exif sRGB, the pixels
                    // stay unchanged but the target gets a copy of them. The branch below shares
                    // the storage instead.
                    target.CreateCopy(dib).ThrowIfError();
                } else {
                    target.ShareStorage(dib).ThrowIfError();
                }
            }
        }
        if (target.IsValid()) target.Detach(&out, nullptr);
        // Also catches a block that gave no valid iterator: the colour steps were then skipped and
        // the target stayed empty.
        if (!out) ThrowQuorError(eErrNoImage);
    });
    // Runs on success and on failure alike. Only the reduced copy is deleted; the image passed in
    // still belongs to its owner.
    if (reduced && KitImageIsValid(reduced)) KitImageDelete(reduced);
    if (result != eErrNone) out = QMM_NULL;
    return result;
}

// ---- Getters -----------------------------------------------------------------------------------

CErrorAutoThrow CImageGearDecoder::GetImageRows(CRowIterator& out, bool bQuiet) {
    out.Destroy();
    // Serves callback loads, whose pixels lie in m_io. An image held only as a kit handle is
    // refused here and has to go through the DIB exports.
    if (!m_io.oImage.HasStorage()) return CErrorAutoThrow(eErrAlreadyOpen);
    return GuardService(eErrFileRead, [&] {
        CColorManager* manager = CColorManager::Instance();
        const CPixelFormat native(m_io.oImage.m_eNativeFormat);
        const bool greyOrIndexed = native.IsIndexed() || native.IsGrey();
        CICCReadColorProfile monitor;
        // The monitor profile is opened only without an embedded one, the only case in which the
        // test further down compares it.
        if (!m_bUseEmbeddedProfile) OpenDefaultProfile(monitor, false);
        const QCM_EMBEDDED mode = manager->GetEmbeddedMode();
        if (m_io.oDibInfo.biCompression == kit::kDibCmyk) {
            CRowIterator view;
            // The converters get a view that shares the rows, so m_io.oImage itself is not handed
            // to them and remains available for later calls.
            view.ShareStorage(m_io.oImage).ThrowIfError();
            if (m_io.nFileFormat == eFormatJPEG || m_io.nFileFormat == eFormatTIFF) {
                // The file's CMYK profile, else the manager's; without either the library's formulas.
                CICCReadColorProfile cmyk;
                // The embedded profile counts only in the "use" mode and only if it has a handle.
                // Otherwise the manager's CMYK profile is tried, and a null handle after that
                // selects the formulas.
                void* handle = mode == eQcmEmbeddedUse && m_bUseEmbeddedProfile ? HandleOf(m_profile) : nullptr;
                if (!handle) {
                    OpenDefaultProfile(cmyk, true);
                    handle = HandleOf(cmyk);
                }
                const QuorErrorCode code = handle ? manager->InputFromCMYKtoRGB(nullptr, view, out, handle)
                                                  : CMYKtoRGB(nullptr, view, out).GetCode();
                m_bColorConverted = true;
                if (!bQuiet && handle)
                    ShowProfileMismatchWarning(handle == HandleOf(m_profile) ? m_profile : cmyk,
                                               CICCReadColorProfile(), false);
                if (code != eErrNone) ThrowQuorError(code);
            } else if (mode == eQcmEmbeddedIgnore || !m_bUseEmbeddedProfile) {
                // CMYK rows of formats other than JPEG and TIFF are converted by formula when no
                // embedded profile is in use or the mode ignores it. Otherwise they go out
                // unconverted, as shared storage.
                CMYKtoRGB(nullptr, view, out).ThrowIfError();
            } else {
                out.ShareStorage(m_io.oImage).ThrowIfError();
            }
            return;
        }
        // Grey and indexed rows are never converted here, nor is anything outside the "use" mode.
        // Otherwise an embedded profile converts when it differs from the working space. Without
        // one, an image marked as Exif sRGB is converted from the monitor profile under the same
        // test, unless it is camera raw.
        const bool convert =
            !greyOrIndexed && mode == eQcmEmbeddedUse &&
            ((m_bUseEmbeddedProfile && !manager->CompareProfileVersusWorkingSpace(m_profile)) ||
             (!m_bUseEmbeddedProfile && m_bExifSRGB && m_format.m_nFormat != kit::kFormatCameraRaw &&
              !manager->CompareProfileVersusWorkingSpace(monitor)));
        if (convert) {
            CICCReadColorProfile& used = m_bUseEmbeddedProfile ? m_profile : monitor;
            // The transform writes into rows that must already exist, so `out` is created with the
            // size and native format of the source.
            out.Create(m_io.oImage.GetWidth(), m_io.oImage.GetHeight(), m_io.oImage.m_eNativeFormat)
                .ThrowIfError();
            // TransformImage takes DIBs or rows. The empty DIB iterators fill the unused places,
            // and the real source and target follow as row iterators.
            CDibIterator none, none2;
            const QuorErrorCode code = manager->TransformImage(HandleOf(used), none, none2, &m_io.oImage, &out, true);
            if (code != eErrNone) ThrowQuorError(code);
            m_bColorConverted = true;
            if (!bQuiet) ShowProfileMismatchWarning(used, CICCReadColorProfile(), false);
            return;
        }
        // Without conversion the caller gets the decoder's own rows as shared storage rather than
        // a separate copy.
        out.ShareStorage(m_io.oImage).ThrowIfError();
    });
}

CErrorAutoThrow CImageGearDecoder::GetAlphaChannelRows(WORD index, CRowIterator& out) {
    out.Destroy();
    const CRowIterator* selected = &m_io.oAlpha;
    // The captured extra channels are looked up by index first. An index beyond them falls back on
    // the single alpha plane, and only when that is missing too does the call report that there is
    // no alpha channel.
    if (index < m_io.vecExtraChannels.size()) selected = &m_io.vecExtraChannels[index];
    else if (!m_io.oAlpha.HasStorage()) return CErrorAutoThrow(eErrNoAlphaChannel);
    return out.ShareStorage(*selected);
}

CErrorAutoThrow CImageGearDecoder::GetFrame(WORD index, CRowIterator& out) {
    // Frames exist only after a callback load of more than one page, and the first page must have
    // pixels because its format is the target for the others.
    if (m_io.nPageCount <= 1 || m_io.vecPages.empty() || !m_io.vecPages[0].HasStorage())
        return CErrorAutoThrow(eErrAlreadyOpen);
    // An index past the pages is refused rather than read.
    if (index >= m_io.vecPages.size()) return CErrorAutoThrow(eErrInvalidParameter);
    return GuardService(eErrFileRead, [&] {
        const CRowIterator& page = m_io.vecPages[index];
        const EPixelFormat format = m_io.vecPages[0].m_eNativeFormat;
        // Into an indexed first page's format a page of other colours would
        // lose them (an animation's later pages come composed): it stays as it is.
        if (page.m_eNativeFormat == format || CPixelFormat(format).IsIndexed()) {
            out = page;
            return;
        }
        out.Destroy();
        out.Create(page.GetWidth(), page.GetHeight(), format).ThrowIfError();
        CRowIterator view;
        view.ShareStorage(page).ThrowIfError();
        // The conversion happens while reading: the view presents the page in the first page's
        // format, and Copy moves those pixels into `out`. The stored page is left in its own
        // format.
        view.SetAccessPixelFormat(format, eAccessRead).ThrowIfError();
        CRowIterator::Copy(&out, &view).ThrowIfError();
    });
}

CErrorAutoThrow CImageGearDecoder::GetAlphaChannelDib(WORD index, QmmHandle& out) {
    out = QMM_NULL;
    if (!m_hImage || !KitImageIsValid(m_hImage)) return CErrorAutoThrow(eErrAlreadyOpen);
    HIGEAR channel = 0;
    CErrorAutoThrow result = GuardService(eErrFileRead, [&] {
        // Each index its own channel: the extra channels follow the colour channels.
        int colorSpace = 0, colors = 0;
        RequireKit(IG_image_colorspace_get(m_hImage, &colorSpace));
        IG_util_colorspace_color_count_get(colorSpace, &colors);
        // With three colour channels, index 0 asks for channel 3 + 1 + 0 = 4 and index 1 for
        // channel 5.
        IG_image_channel_copy_create(KitChannelRef{m_hImage, colors + 1 + index}, &channel);
        // A missing channel is not an error: the call succeeds with an empty handle, and
        // GetFlattenedDib relies on that for images without alpha.
        if (!channel || !KitImageIsValid(channel)) return;
        out = ExportMask(channel);
        if (!out) ThrowQuorError(eErrFileRead);
        // A Targa mask in which no used area is found is dropped, so an alpha channel left blank
        // does not turn the whole picture white when it is blended.
        if (m_format.m_nFormat == kit::kFormatTga) {
            CDibIterator mask;
            mask.CreateFromDibHandle(out, CDibIterator::kWholeImage, 0, 0, ePixelNone).ThrowIfError();
            RECT used{};
            const EChannelAccess which =
                mask.GetNativePixelFormat() == ePixelGreyAlpha8 ? eChannelAlpha : eChannelByte0;
            if (!GetChannelUsedRect(&mask, &used, which)) out = QMM_NULL;
        }
    });
    if (channel && KitImageIsValid(channel)) KitImageDelete(channel);
    if (result != eErrNone) out = QMM_NULL;
    return result;
}

// Fetches colour and mask separately and blends them only when there is a mask; an image without
// alpha comes back as its plain colour block.
CErrorAutoThrow CImageGearDecoder::GetFlattenedDib(QmmHandle& out) {
    out = QMM_NULL;
    if (!m_hImage || !KitImageIsValid(m_hImage)) return CErrorAutoThrow(eErrAlreadyOpen);
    return GuardService(eErrFileRead, [&] {
        QmmHandle colour, alpha;
        GetDib(&colour, false).ThrowIfError();
        GetAlphaChannelDib(0, alpha).ThrowIfError();
        if (!colour) ThrowQuorError(eErrNoImage);
        if (alpha) BlendOverWhite(colour, alpha);
        out = colour;
    });
}

CErrorAutoThrow CImageGearDecoder::GetThumbnailDib(QmmHandle& out) {
    out = QMM_NULL;
    if (!m_hThumbnail || !KitImageIsValid(m_hThumbnail)) return CErrorAutoThrow(eErrCameraNotSupported);
    HIGEAR channel = 0;
    CErrorAutoThrow result = GuardService(eErrFileRead, [&] {
        QmmHandle mask;
        // Only JPEG 2000 thumbnails are checked for transparency; for other formats the mask stays
        // empty and the colour block is returned unblended.
        if (m_info.oEncodeParms.nFormat == eFormatJPEG2000) {
            int colorSpace = 0, extra = 0, alpha = 0, colors = 0;
            RequireKit(IG_image_colorspace_get(m_hThumbnail, &colorSpace));
            IG_util_colorspace_extra_count_get(colorSpace, &extra);
            IG_util_colorspace_alpha_count_get(colorSpace, &alpha);
            if (extra + alpha > 0) {
                IG_util_colorspace_color_count_get(colorSpace, &colors);
                // A channel that cannot be copied just leaves the mask empty. The thumbnail is
                // then delivered without blending instead of failing.
                if (IG_image_channel_copy_create(KitChannelRef{m_hThumbnail, colors + 1}, &channel) == 0 && channel &&
                    KitImageIsValid(channel))
                    mask = ExportMask(channel);
            }
        }
        QmmHandle colour;
        // Exported quietly, so a small preview raises no profile notice.
        ExportDib(m_hThumbnail, colour, true, true).ThrowIfError();
        if (mask) BlendOverWhite(colour, mask);
        out = colour;
    });
    if (channel && KitImageIsValid(channel)) KitImageDelete(channel);
    if (result != eErrNone) out = QMM_NULL;
    return result;
}

// ---- Page document and profile -----------------------------------------------------------------

void CImageGearDecoder::AddWarning(QuorErrorCode code) {
    // A code is kept once, in the order of first appearance, so ten pages with the same warning
    // give one entry.
    if (std::find(m_vecWarnings.begin(), m_vecWarnings.end(), code) == m_vecWarnings.end())
        m_vecWarnings.push_back(code);
}

void CImageGearDecoder::NoteKitWarnings() {
    std::vector<QuorErrorCode> codes;
    TakeKitWarnings(codes);
    for (QuorErrorCode code : codes) AddWarning(code);
}

void CImageGearDecoder::UseEmbeddedProfile(BYTE* data, DWORD length, int family) {
    // The flag goes down first and comes up again only after both checks have passed, so a
    // rejected profile is never treated as in use.
    m_bUseEmbeddedProfile = false;
    CICCReadColorProfile profile;
    // A profile that cannot be read, or is of another colour family than the
    // image (a grey profile on RGB pixels), would make every conversion fail.
    if (!profile.CreateFromRawData(data, length) || profile.GetColorSpaceSignature() != ProfileSpaceOf(family)) {
        // The earlier profile is cleared too, so one from a previous load cannot be mistaken for
        // this image's.
        m_profile = CICCReadColorProfile();
        AddWarning(eWarnProfileIgnored);
        return;
    }
    m_profile = profile;
    m_bUseEmbeddedProfile = true;
}

CErrorAutoThrow CImageGearDecoder::LoadPageDocument(const char* path) {
    if (!path || !*path) return CErrorAutoThrow(eErrNoFileName);
    // The old document goes before the new one is loaded. If loading fails the decoder has no page
    // document at all, rather than that of another file.
    if (m_hPageDocument && KitDocIsValid(m_hPageDocument)) KitDocDelete(m_hPageDocument);
    m_hPageDocument = 0;
    HIGDOC doc = 0;
    CErrorAutoThrow result = GuardService(eErrFileRead, [&] {
        int pages = 0;
        // Builds the document again, page by page. Loading counts pages from 1, while the document
        // and `marked` count from 0: page n = 1 uses marked[0] and fills slot 0. An empty `marked`
        // means that every page is loaded the ordinary way.
        const auto loadPages = [&](const std::vector<bool>& marked) {
            if (doc) KitDocDelete(doc);
            doc = 0;
            RequireKit(KitDocCreate(pages, &doc));
            for (int n = 1; n <= pages; ++n) {
                HIGEAR image = 0;
                if (!marked.empty() && marked[n - 1]) {
                    int v1 = 0, v2 = 0;
                    RequireKit(KitPageQuery(path, n, &v1, &v2));
                    RequireKit(KitLoadPageOptions(path, n, KitLoadOptions{1, v1, v2}, &image));
                } else {
                    RequireKit(KitLoadPageFileFormat(m_format.m_nFormat, path, n, &image));
                }
                // The warnings are collected right after each load, so those of every page reach
                // the report.
                NoteKitWarnings();
                RequireKit(KitDocPageSet(doc, n - 1, image));
            }
        };
        if (m_format.IsAvailable()) {
            RequireKit(KitDocCreate(0, &doc));
            RequireKit(KitLoadDocument(path, doc, m_format.m_nFormat, 1));
            NoteKitWarnings();
            RequireKit(KitDocPageCount(doc, &pages));
            if (pages < 1) ThrowQuorError(eErrNoImage);
            std::vector<bool> marked(static_cast<size_t>(pages), false);
            bool any = false;
            for (int i = 0; i < pages; ++i) {
                int v1 = 0, v2 = 0;
                RequireKit(KitDocPageProperties(doc, i, &v1, &v2));
                // A page with either value above 1 needs its own load options. One such page is
                // enough to have the whole document rebuilt, with the options applied only to
                // marked pages.
                marked[i] = v1 > 1 || v2 > 1;
                any = any || marked[i];
            }
            if (any) loadPages(marked);
        } else {
            RequireKit(KitPageCountFileFormat(m_format.m_nFormat, path, &pages));
            if (pages < 1) ThrowQuorError(eErrNoImage);
            loadPages({});
        }
        m_nPageCount = static_cast<uint32_t>(pages);
        HIGEAR first = 0;
        // An unreadable first page is tolerated here: the stored header then stays as it was.
        // Otherwise it is refreshed, and later exports take their CMYK decision from it.
        if (KitDocPageGet(doc, 0, &first) == 0 && first && KitImageIsValid(first)) {
            int width = 0, height = 0, bits = 0;
            RequireKit(KitImageDimensions(first, &width, &height, &bits));
            RequireKit(KitImageDibHeader(first, &m_bmihFirstPage));
        }
        // The decoder becomes the owner. Zeroing `doc` keeps the cleanup after the guarded body
        // from deleting the document just stored.
        m_hPageDocument = doc;
        doc = 0;
    });
    if (doc && KitDocIsValid(doc)) KitDocDelete(doc);
    return result;
}

CErrorAutoThrow CImageGearDecoder::ReadColorProfile() {
    // Having no image is not a failure; profile and colour description simply stay as they are.
    if (!m_hImage) return CErrorAutoThrow();
    return GuardService(eErrFileRead, [&] {
        CColorManager* manager = CColorManager::Instance();
        DWORD length = 0;
        char name[255] = {};
        // The first call passes no buffer and only asks for the length; the second one fills a
        // block of that size. A length of 0 means that there is no profile to read.
        IG_cpm_image_profile_get(m_hImage, nullptr, nullptr, name, &length, nullptr);
        if (length > 0 && manager->GetEmbeddedMode() == eQcmEmbeddedUse) {
            CLockedBlock block = CLockedBlock::Allocate(length);
            RequireKit(IG_cpm_image_profile_get(m_hImage, nullptr, nullptr, name, &length, block.Data()));
            int space = 0;
            RequireKit(IG_image_colorspace_get(m_hImage, &space));
            UseEmbeddedProfile(block.Data(), length, space);
            // UseEmbeddedProfile may have rejected the data, in which case m_profile is empty at
            // this point and the description below is asked of an empty profile.
            m_profile.GetProfileHandle(m_hProfileHandle);
            std::string description;
            void* handle = m_hProfileHandle;
            if (m_profile.GetTextString(handle, kIccTagDescription, description)) {
                char* field = m_infoRead.oEncodeParms.szProfileName;
                // strncpy writes no terminator when the description has 60 characters or more, so
                // the field is zeroed beforehand.
                std::memset(field, 0, sizeof(m_infoRead.oEncodeParms.szProfileName));
                std::strncpy(field, description.c_str(), 60);
            }
        }
        // Runs with or without an embedded profile and replaces the constructor's starting
        // description by the manager's.
        manager->GetColorSpecRGB(m_colorSpec);
    });
}

bool CImageGearDecoder::TransferExifToCreatorData() {
    bool result = false;
    try {
        if (m_exifMain) {
            CExif exif;
            QmmHandle copy;
            // The dates are read from a copy of the tree, so m_exifMain stays with the decoder,
            // whose destructor frees it.
            if (exif.CopyExifMain(m_exifMain, copy) == eErrNone && exif.PutExifMain(copy) == eErrNone) {
                // An Exif date such as "2001:02:03 04:05:06" has 19 characters, which with the
                // terminator fills these 20 bytes.
                unsigned char text[20] = {};
                CTime time;
                // A date that is missing or cannot be parsed leaves the creator data's existing
                // time untouched.
                if (exif.GetDateTimeOriginal(text) == eErrNone && exif.TimeFromEXIFTime(text, time))
                    m_info.oCreatorData.tCreated = static_cast<uint32_t>(time.GetTime());
                // Cleared between the two reads so that nothing of the first date remains in the
                // buffer for the second.
                std::memset(text, 0, sizeof(text));
                if (exif.GetDateTime(text) == eErrNone && exif.TimeFromEXIFTime(text, time))
                    m_info.oCreatorData.tModified = static_cast<uint32_t>(time.GetTime());
            }
            result = true;
        }
        if (m_metadataRead.HasTextBlock()) {
            QmmHandle block;
            m_metadataRead.GetTextBlock(&block);
            CLockedBlock locked(block.Get());
            if (locked && locked.Size() > 0) {
                // One byte of the field is held back, so the terminator written after the loop
                // still fits when the text is cut.
                const size_t n = std::min<size_t>(locked.Size(), sizeof(m_info.oCreatorData.szDescription) - 1);
                char* field = m_info.oCreatorData.szDescription;
                size_t i = 0;
                for (; i < n && locked.Data()[i]; ++i) field[i] = static_cast<char>(locked.Data()[i]);
                field[i] = 0;
            }
        }
    } catch (const CQException&) {
    }
    // Tells whether the Exif step got through, not whether a date was found. The text block does
    // not affect it: an exception there is swallowed, and the result stays true if a tree had been
    // handled before.
    return result;
}
