/*
 * Sets up and tears down a decoder around the imaging kit, maps kit failures to the library's
 * errors, and answers queries about a file that an open or load has already read. Several queries
 * prefer the live kit image or page document when its handle is set and still valid, and otherwise
 * fall back on the header, page count and callback records kept in the members. Kit calls whose
 * failure matters go through RequireKit, which throws what CheckKitError mapped; the query bodies
 * that use it run under Guarded, whose result the query returns. Before an open or load the
 * queries have only the constructor's starting values to report.
 */
#include "imagegear/ImageGearDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/host/EntryGuard.h"
#include "framework/host/KitErrors.h"
#include "metadata/CExif.h"
#include "metadata/ExifPrimary.h"
#include "platform/errors/SystemError.h"

namespace {

// The kit's JPEG ids, whose reduced-size load control a decoder resets.
constexpr int kKitJpegIds[] = {kit::kFormatJpeg, kit::kFormatJpegExif};

QuorErrorCode Code(int value) { return static_cast<QuorErrorCode>(value); }

// The working RGB description until a load reads the file's: sRGB seen from
// D50, its primaries taken from the columns of its RGB to XYZ matrix.
SColorSpecRGB InitialColorSpec() {
    static const double kRgbToXyz[3][3] = {
        {0.43605092, 0.222491, 0.01392889},  // red X, Y, Z
        {0.38508309, 0.716888, 0.09709693},  // green
        {0.1430859, 0.060621, 0.71418117},   // blue
    };
    SColorSpecRGB spec;
    std::memset(&spec, 0, sizeof(spec));
    spec.dwSize = sizeof(spec);
    double* primaries[3] = {spec.adRed, spec.adGreen, spec.adBlue};
    double white[3] = {0.0, 0.0, 0.0};
    // Each primary is stored as chromaticity x, y and luminance Y. Red sums to 0.67247, so x =
    // 0.43605 / 0.67247 = 0.6484, y = 0.222491 / 0.67247 = 0.3309 and Y = 0.222491.
    for (int c = 0; c < 3; ++c) {
        const double* xyz = kRgbToXyz[c];
        const double sum = xyz[0] + xyz[1] + xyz[2];
        primaries[c][0] = xyz[0] / sum;
        primaries[c][1] = xyz[1] / sum;
        primaries[c][2] = xyz[1];
        for (int k = 0; k < 3; ++k) white[k] += xyz[k];
    }
    // White is the sum of the three primaries: X 0.96422, Y 1.0, Z 0.82521. Divided by their total
    // 2.78943 this gives x = 0.3457 and y = 0.3585, the D50 white point.
    const double whiteSum = white[0] + white[1] + white[2];
    spec.adWhite[0] = white[0] / whiteSum;
    spec.adWhite[1] = white[1] / whiteSum;
    spec.adWhite[2] = 1.0;
    for (double& gamma : spec.adGamma) gamma = 2.2;
    return spec;
}

}  // namespace

// The context pointers are cleared with the functions. The metadata callback's context is the
// decoder itself, so a callback left installed would hand the kit a pointer to a destroyed object.
void RemoveKitDecodeCallbacks() {
    KitProgressCallbackSet(nullptr, nullptr);
    KitTagCallbackSet(nullptr, nullptr);
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
}

CImageGearDecoder::CImageGearDecoder()
    : m_bmihFirstPage{},
      m_nKitCompression(0),
      m_nPageCount(0),
      m_hImage(0),
      m_hThumbnail(0),
      m_hPageDocument(0),
      m_rasterSize{sizeof(SRasterSize), 0, 0, 0, 0},
      m_progress{nullptr, 0, 0},
      m_bUseEmbeddedProfile(false),
      m_bExifSRGB(false),
      m_hProfileHandle(nullptr),
      m_colorSpec(InitialColorSpec()),
      m_bColorConverted(false) {
    // The working record that the read callbacks fill starts with the same values as m_info. Only
    // the SImageInfo part is assigned; whatever m_infoRead adds to it keeps its own initial state.
    static_cast<SImageInfo&>(m_infoRead) = m_info;

    // The kit's callbacks and reduced-size controls are process-wide: a new
    // decoder starts from none and from full size.
    RemoveKitDecodeCallbacks();
    for (int id : kKitJpegIds) IG_fltr_ctrl_set(id, "LOAD_SCALE_DENOM", 1, 4);
    // The controls of these formats are set only when the check for their component succeeds, so a
    // kit without that component is not asked to change them.
    if (IG_comm_comp_check("JPEG2K")) IG_fltr_ctrl_set(kit::kFormatJpeg2000, "DISCARD_LEVELS", 0, 4);
    if (IG_comm_comp_check("CAD")) {
        IG_fltr_ctrl_set(kit::kFormatCad, "WIDTH", 578, 4);
        IG_fltr_ctrl_set(kit::kFormatCad2, "WIDTH", 578, 4);
    }
    if (IG_comm_comp_check("DGN")) IG_fltr_ctrl_set(kit::kFormatDgn, "WIDTH", 578, 4);
    if (IG_comm_comp_check("HPGL")) IG_fltr_ctrl_set(kit::kFormatHpgl, "WIDTH", 578, 4);
}

// Each handle is tested for validity as well as for zero, because the kit may already have dropped
// the object behind a handle that is still set here.
CImageGearDecoder::~CImageGearDecoder() {
    if (m_hImage && KitImageIsValid(m_hImage)) KitImageDelete(m_hImage);
    m_hImage = 0;
    if (m_hPageDocument && KitDocIsValid(m_hPageDocument)) KitDocDelete(m_hPageDocument);
    m_hPageDocument = 0;
    if (m_hThumbnail && KitImageIsValid(m_hThumbnail)) KitImageDelete(m_hThumbnail);
    m_hThumbnail = 0;
    // The Exif tree that a load detached from the read store is the decoder's.
    if (m_exifMain) FreePrimary(m_exifMain);
    RemoveKitDecodeCallbacks();
}

const _SInterfaceEntry* CImageGearDecoder::GetClassInterfaceTable() {
    static const _SInterfaceEntry table[] = {
        {&IID_IImageGearDecoder, OffsetEntry(), InterfaceOffset<CImageGearDecoder, IImageGearDecoder>()},
        {nullptr, nullptr, 0},
    };
    return table;
}

// ---- Kit errors and tables ------------------------------------------------------------

namespace {

// What a failed load means. TIFF's own two codes are told apart below.
constexpr SKitErrorRow kLoadErrors[] = {
    {kit::kErrFileAccess, eErrKitFileAccess},
    {kit::kErrRefused, eErrKitRefused},
    {kit::kErrNoFileName, eErrNoFileName},
    {kit::kErrFileDelete, eErrFileDelete},
    {kit::kErrFileRead, eErrKitFileRead},
    {kit::kErrFileOpen, eErrFileOpen},
    {kit::kErrImageTooLarge, eErrNoImage},
    {kit::kErrUserAbort, eErrUserAbort},
    {kit::kErrFormatUnsupported, eErrNotSupported},
    {kit::kErrOutOfMemory, eErrOutOfMemory},
    {kit::kErrCameraUnknown, eErrCameraNotSupported},
    {kit::kErrCameraUnsupported, eErrCameraNotSupported},
    {kit::kErrCameraData, eErrCameraNotSupported},
};
constexpr SKitErrorRow kTiffLoadErrors[] = {
    {kit::kErrTiffData, eErrTiffDamaged},
    {kit::kErrTiffLayout, eErrTiffUnsupported},
    {kit::kErrCompressionUnsupported, eErrTiffUnsupported},
};

}  // namespace

// A result of zero or less is success; a positive one counts errors, of which only the first
// decides the code. The size-limit refusal is handled before the tables, then TIFF gets its own
// table, then the general one. For a TIFF, kErrTiffData becomes eErrTiffDamaged. A code found in
// no table ends as eErrFileRead.
CErrorAutoThrow CImageGearDecoder::CheckKitError(int kitResult, int) {
    if (kitResult <= 0) return CErrorAutoThrow();
    const int code = KitFirstError();
    if (code == kit::kErrImageTooLargeForFile) {
        // The kit's record says which limit refused the file.
        char module[513] = {};
        // The size passed is one less than the zeroed array, which leaves room for a terminating
        // zero.
        KitErrorRecordGet(0, module, 512, nullptr, nullptr, nullptr, nullptr);
        QuorNoteErrorDetail(module);
        return CErrorAutoThrow(eErrImageTooLarge);
    }
    if (GetFileFormat() == eFormatTIFF) {
        const QuorErrorCode tiff = MapKitError(code, kTiffLoadErrors, eErrNone);
        if (tiff != eErrNone) return CErrorAutoThrow(tiff);
    }
    return CErrorAutoThrow(MapKitError(code, kLoadErrors, eErrFileRead));
}

// Leaves by exception, so it belongs in code that runs under Guarded or GuardService, directly or
// through a helper called from there.
void CImageGearDecoder::RequireKit(int kitResult) { CheckKitError(kitResult).ThrowIfError(); }

// The mapping cannot be reversed: kit codes 1 and 7 both give 8, and 22 and 25 both give 13. A
// code that is not listed gives 0.
uint32_t CImageGearDecoder::GetCompression() {
    switch (m_nKitCompression) {
        case 0: return 1;
        case 1: return 8;
        case 2: return 6;
        case 3: return 3;
        case 4: return 5;
        case 5: return 4;
        case 6: return 12;
        case 7: return 8;
        case 8: return 10;
        case 22:
        case 25: return 13;
        default: return 0;
    }
}

// A linear search over format and error pairs. Several formats may share one error, as 34, 38 and
// 42 share 326, and a format without a row gives eErrNotSupported.
QuorErrorCode CImageGearDecoder::GetFormatErrorCode(EQuorFileFormats format) {
    static const struct {
        int nFormat;
        int nCode;
    } kCodes[] = {
        {3, 300},  {7, 332},  {8, 301},  {9, 302},  {11, 303}, {12, 334}, {18, 330}, {19, 304}, {20, 305},
        {21, 306}, {22, 307}, {24, 344}, {25, 309}, {29, 329}, {31, 310}, {32, 311}, {34, 326}, {35, 313},
        {36, 314}, {38, 326}, {39, 315}, {40, 333}, {41, 551}, {42, 326}, {43, 325}, {44, 331}, {45, 316},
        {49, 335}, {50, 571}, {51, 317}, {52, 318}, {55, 319}, {56, 320}, {101, 322}, {103, 327}, {108, 324},
        {500, 328},
    };
    for (const auto& row : kCodes)
        if (row.nFormat == format) return Code(row.nCode);
    return eErrNotSupported;
}

EQuorFileFormats CImageGearDecoder::GetFileFormat() { return m_format.ImageGearToFileFormat(); }

// A null path and a file the kit cannot detect both answer false, so false does not prove that the
// file is readable.
bool CImageGearDecoder::IsExifFile(const char* path) {
    if (!path) return false;
    int kitFormat = 0;
    if (KitDetectFile(path, &kitFormat) != 0) return false;
    return kitFormat == kit::kFormatJpegExif || kitFormat == kit::kFormatCameraRaw ||
           kitFormat == kit::kFormatTiffExif;
}

double CImageGearDecoder::RoundValue(double value, WORD digits) { return CExif().RoundValue(value, digits); }

// ---- Queries ------------------------------------------------------------------------------

CErrorAutoThrow CImageGearDecoder::GetColorSpec(SColorSpecRGB* spec) {
    if (!spec) return CErrorAutoThrow(eErrInvalidParameter);
    *spec = m_colorSpec;
    return CErrorAutoThrow();
}

// The stored parameters are copied first and then overwritten in part, so the format-specific
// values below win over what the load recorded.
CErrorAutoThrow CImageGearDecoder::GetEncodeParms(SEncodeParms* parms) {
    if (!parms) return CErrorAutoThrow(eErrInvalidParameter);
    *parms = m_info.oEncodeParms;
    const EQuorFileFormats format = GetFileFormat();
    parms->nFormat = format;
    // For JPEG the nCompression recorded in m_info stays in place; other formats get the kit's
    // code translated by GetCompression.
    if (format != eFormatJPEG) parms->nCompression = static_cast<int32_t>(GetCompression());
    switch (format) {
        case eFormatJPEG2000:
            if (!parms->bCodestream) parms->nVersion = 1;
            break;
        case eFormatJPEG:
            parms->bSaveExif = 1;
            parms->bJpegFlag = 1;
            parms->nCompressionMath = 0;
            parms->wChromaSubsampling = 0;
            parms->wReserved26 = 0;
            parms->nColorOrder = 0;
            break;
        case eFormatPBM:
        case eFormatPGM:
        case eFormatPPM:
            parms->nVariant = m_nKitCompression == 23 ? 90 : 91;
            break;
        case eFormatRLE:
            parms->nVariant = 101;
            break;
        case eFormat54:
            parms->nCompression = 1;
            break;
        default:
            break;
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearDecoder::GetExifTree(QmmHandle* tree) {
    if (tree) *tree = m_exifMain;
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearDecoder::GetGraphicAttributes(SGraphicAttributes* attributes) {
    if (!attributes) return CErrorAutoThrow(eErrInvalidParameter);
    return Guarded(eErrFileRead, [&] {
        const BITMAPINFOHEADER& h = m_bmihFirstPage;
        attributes->nHeight = h.biHeight;
        attributes->nWidth = h.biWidth;
        attributes->wBitCount = attributes->wStoredBitCount = h.biBitCount;
        attributes->wPlanes = attributes->wStoredPlanes = h.biPlanes;
        // The colour count follows from the whole pixel depth, bits times planes: 8 bits in 1
        // plane count as depth 8, and 1 bit in 4 planes as depth 4.
        attributes->nColors = ColorCountOfDepth(static_cast<uint32_t>(h.biBitCount) * h.biPlanes);
        attributes->dwImageSize = h.biSizeImage;
        attributes->nLayerCount = 1;
        attributes->bMultiPage = m_nPageCount > 1;
        if (m_hImage && KitImageIsValid(m_hImage)) {
            int grey = 0;
            RequireKit(KitImageIsGrey(m_hImage, &grey));
            // bGreyscale is written only for a valid kit image of 8 or 16 bits. Otherwise the
            // caller's value stays, so the structure should be initialised before the call.
            if (h.biBitCount == 8 || h.biBitCount == 16) attributes->bGreyscale = grey != 0;
        }
        GetResolution(&attributes->oResolution).ThrowIfError();
    });
}

CErrorAutoThrow CImageGearDecoder::GetResolution(SResolution* resolution) {
    if (!resolution) return CErrorAutoThrow(eErrInvalidParameter);
    return Guarded(eErrFileRead, [&] {
        if (!m_hImage || !KitImageIsValid(m_hImage)) {
            const SGraphicAttributes& known = m_info.oAttributes;
            // Without a kit image the recorded resolution is used, unless its unit is 0 or its
            // value is practically zero. Then the header's pixels per metre are turned into pixels
            // per inch: 2835 * 2.54 * 0.01 = 72.009 before rounding.
            if (known.nResolutionUnit == 0 || std::fabs(known.dResolution) < 0.0001) {
                resolution->dResolution = RoundValue(m_bmihFirstPage.biXPelsPerMeter * 2.54 * 0.01, 1);
                resolution->nResolutionUnit = 1;
            } else {
                resolution->dResolution = known.dResolution;
                resolution->nResolutionUnit = known.nResolutionUnit;
            }
            return;
        }
        int xNum = 0, xDen = 0, yNum = 0, yDen = 0, unit = kit::kResInch;
        RequireKit(KitImageResolutionGet(m_hImage, &xNum, &xDen, &yNum, &yDen, &unit));
        // The parts are read as unsigned, so a numerator above the signed range does not turn the
        // resolution negative.
        const auto ratio = [](int num, int den) {
            return static_cast<double>(static_cast<uint32_t>(num)) / static_cast<uint32_t>(den);
        };
        double value = 0.0;
        // The horizontal ratio is preferred and the vertical one is the fallback. A zero numerator
        // or denominator disqualifies a ratio, which also rules out a division by zero; if both
        // fail the value stays 0.
        if (xNum != 0 && xDen != 0) value = ratio(xNum, xDen);
        else if (yNum != 0 && yDen != 0) value = ratio(yNum, yDen);
        uint32_t ours = 0;
        // The result's unit is 1 for per inch and 2 for per centimetre. Unit 2 is per metre, so
        // 2835 becomes 28.35 per centimetre. A unit without a case leaves 0, meaning unknown.
        switch (unit) {
            case 2: value *= 0.01, ours = 2; break;
            case 3: ours = 1; break;
            case 4: ours = 2; break;
            case 5: value *= 0.1, ours = 1; break;
            case 6: value *= 0.1, ours = 2; break;
            default: break;
        }
        // These formats store per metre: shown per inch.
        if ((m_format.m_nFormat == kit::kFormatBmp || m_format.m_nFormat == 9) && ours == 2) {
            // Continuing the example, 28.35 per centimetre * 2.54 gives 72.009 per inch before
            // rounding.
            value = RoundValue(value * 2.54, 1);
            ours = 1;
        }
        resolution->dResolution = value;
        resolution->nResolutionUnit = ours;
    });
}

CErrorAutoThrow CImageGearDecoder::GetExtendedInfo(SExtendedInfo* info) {
    if (!info) return CErrorAutoThrow(eErrInvalidParameter);
    *info = m_info.oExtendedInfo;
    // A GIF whose recorded variant is 40 reports no transparent colour, whatever index the
    // extended info holds.
    if (GetFileFormat() == eFormatGIF && m_info.oEncodeParms.nVariant == 40) info->nTransparentIndex = -1;
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearDecoder::GetCreatorData(SCreatorData& creator) {
    creator = m_info.oCreatorData;
    if (!m_metadataItems) return CErrorAutoThrow();
    // The IPTC copyright notice (record 2, dataset 116) names the copyright holder.
    for (const SMetadataListItem& item : m_metadataItems.Get()->m_items) {
        if (item.nType != 2 || item.nId != 116) continue;
        // One byte is kept back for the terminator, and the scan below also stops at the first
        // zero inside the item.
        const size_t length = std::min(item.bytes.size(), sizeof(creator.szCopyright) - 1);
        size_t text = 0;
        while (text < length && item.bytes[text] != 0) ++text;
        if (text > 0) {
            std::memcpy(creator.szCopyright, item.bytes.data(), text);
            // The rest of the field is cleared as well, so a shorter notice leaves no tail of the
            // earlier text.
            std::memset(creator.szCopyright + text, 0, sizeof(creator.szCopyright) - text);
        }
        // Only the first matching item counts, even when it turned out to be empty.
        break;
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearDecoder::GetMetadataItems(CMetadataItemList** items) {
    // The list pointer comes straight from m_metadataItems, with no reference taken here, and is
    // null when no list was collected.
    if (!items) return CErrorAutoThrow(eErrInvalidParameter);
    *items = m_metadataItems.Get();
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearDecoder::GetAlphaChannelCount(WORD* count) {
    if (!count) return CErrorAutoThrow(eErrInvalidParameter);
    return Guarded(eErrFileRead, [&] {
        // A kit image whose format can carry extra channels is asked directly: extra and alpha
        // channels are added up. Otherwise the channels captured by a callback load count, and
        // last a single alpha plane, which counts as 1 only when there is no kit image.
        if (m_hImage && KitImageIsValid(m_hImage) && m_format.HasExtraChannels()) {
            int colorSpace = 0, channels = 0, extra = 0, alpha = 0;
            RequireKit(IG_image_colorspace_get(m_hImage, &colorSpace));
            RequireKit(IG_image_channel_count_get(m_hImage, &channels));
            IG_util_colorspace_extra_count_get(colorSpace, &extra);
            IG_util_colorspace_alpha_count_get(colorSpace, &alpha);
            *count = static_cast<WORD>(extra + alpha);
        } else if (!m_io.vecExtraChannels.empty()) {
            *count = static_cast<WORD>(m_io.vecExtraChannels.size());
        } else {
            *count = !m_hImage && m_io.oAlpha.HasStorage() ? 1 : 0;
        }
    });
}

CErrorAutoThrow CImageGearDecoder::GetPageCount(WORD* count) {
    if (!count) return CErrorAutoThrow(eErrInvalidParameter);
    return Guarded(eErrFileRead, [&] {
        // The page document is asked first because it holds the pages themselves. Without document
        // and image, multi-page formats and GIF give the stored count and others 1, or 0 when
        // nothing was read. With an image the answer is 1, except for a GIF of several pages.
        if (m_hPageDocument && KitDocIsValid(m_hPageDocument)) {
            int pages = 0;
            RequireKit(KitDocPageCount(m_hPageDocument, &pages));
            *count = static_cast<WORD>(pages);
        } else if (!m_hImage || !KitImageIsValid(m_hImage)) {
            if (m_format.IsMultiPageFormat() || GetFileFormat() == eFormatGIF) *count = static_cast<WORD>(m_nPageCount);
            else *count = m_nPageCount ? 1 : 0;
        } else {
            *count = m_format.m_nFormat == kit::kFormatGif && m_nPageCount > 1 ? static_cast<WORD>(m_nPageCount) : 1;
        }
    });
}

// ExportDib and GetImageRows set the flag when they convert and do not clear it otherwise. To
// learn whether one particular export converted colours, reset it before that export.
CErrorAutoThrow CImageGearDecoder::ResetColorConverted() {
    m_bColorConverted = false;
    return CErrorAutoThrow();
}

bool CImageGearDecoder::IsColorConverted() { return m_bColorConverted; }
