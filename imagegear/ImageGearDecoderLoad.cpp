// Opening and loading through the kit: information without pixels, loads
// from memory, reduced-size loads, and the general file load with its
// callback path, camera corrections and crop.
#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>

#include "framework/pixels/CMYKImages.h"
#include "framework/host/EntryGuard.h"
#include "framework/host/WmfSize.h"
#include "imagegear/CameraRaw.h"
#include "imagegear/ImageGearDecoder.h"
#include "metadata/CExif.h"
#include "metadata/ExifPrimary.h"
#include "platform/limits/CheckedSize.h"
#include "platform/progress/StatusControl.h"
#include "platform/memory/LockedBlock.h"
#include "platform/render/Affine.h"

namespace {

// The option 7 value in force while no decoder call runs, put back on every exit.
class COption7Guard {
public:
    // The value in force is read before it is replaced, so nested guards unwind to the value each
    // one found. The field starts at 1, which is also the value LoadFile sets on its exit.
    explicit COption7Guard(int during) {
        KitGlobalOptionGet(7, &m_nSaved);
        KitGlobalOptionSet(7, during);
    }
    ~COption7Guard() { KitGlobalOptionSet(7, m_nSaved); }
    // A copied guard would put the saved value back a second time, when the copy dies.
    COption7Guard(const COption7Guard&) = delete;
    COption7Guard& operator=(const COption7Guard&) = delete;

private:
    int m_nSaved = 1;
};

// Runs `fn` when the scope ends, however it ends.
template <class Fn>
class CAtExit {
public:
    // The callable runs inside a destructor, so an exception leaving it would end the program.
    // Locals die in reverse order of declaration, so of several guards in one scope the last
    // declared runs first; LoadFile relies on this.
    explicit CAtExit(Fn fn) : m_fn(std::move(fn)) {}
    ~CAtExit() { m_fn(); }
    CAtExit(const CAtExit&) = delete;
    CAtExit& operator=(const CAtExit&) = delete;

private:
    Fn m_fn;
};

bool EmptyPath(const char* path) { return !path || !*path; }

// The path's last four characters compared without case; a shorter path compares as empty.
bool HasExtension(const char* path, const char* extension) {
    // A null path counts as length 0. The last four characters are compared with the whole
    // extension, so it has to be four characters long with its dot: "a.nef" matches ".NEF", while
    // no path could match ".tiff".
    const size_t n = path ? std::strlen(path) : 0;
    if (n < 4) return false;
    return strcasecmp(path + n - 4, extension) == 0;
}

// The whole text, terminating zero included.
bool SameText(const char* field, size_t fieldSize, const char* text) {
    // The terminator is part of the comparison: "D1X" is compared over 4 bytes, so a field that
    // holds a longer name with the same beginning does not match. The size test comes first and
    // keeps memcmp inside the field.
    const size_t n = std::strlen(text) + 1;
    return n <= fieldSize && std::memcmp(field, text, n) == 0;
}

// The depth becomes that of the RGB rows, but biCompression keeps its CMYK mark, which later steps
// still test.
void FixCmykHeader(BITMAPINFOHEADER& h) {
    if (h.biCompression == kit::kDibCmyk && h.biBitCount == 32) h.biBitCount = 24;
}

// A 578-wide drawing higher than that is brought to 578 rows, its aspect kept.
void ClampDrawingHeader(BITMAPINFOHEADER& h) {
    // The ratio has to be taken before the height is overwritten. A 578 by 1156 drawing has ratio
    // 2 and becomes 289 by 578. A zero or negative side gives ratio 1.
    const double ratio = h.biHeight > 0 && h.biWidth > 0 ? static_cast<double>(h.biHeight) / h.biWidth : 1.0;
    if (h.biWidth == 578 && h.biHeight > 578) {
        h.biHeight = 578;
        h.biWidth = static_cast<uint16_t>(static_cast<int>(578 / ratio + 0.5));
    }
}

// Tells whether a pixel is made of whole bytes, and of how many. The outputs are written only when
// the answer is true. The switch comes before the depth test because a grey-alpha pixel also has
// 16 bits, but as two one-byte samples and not as one two-byte sample.
bool IsPixelFormatWhole(EPixelFormat format, int* channels, int* sampleBytes) {
    switch (format) {
        case ePixelIndexed8:
        case ePixelGrey8: *channels = 1, *sampleBytes = 1; return true;
        case ePixelGreyAlpha8: *channels = 2, *sampleBytes = 1; return true;
        case ePixelRGB24: *channels = 3, *sampleBytes = 1; return true;
        case ePixelRGBA32: *channels = 4, *sampleBytes = 1; return true;
        default: break;
    }
    const int bits = GetFormatBitsPerPixel(format);
    if (bits == 16) *channels = 1, *sampleBytes = 2;
    else if (bits == 48) *channels = 3, *sampleBytes = 2;
    else if (bits == 64) *channels = 4, *sampleBytes = 2;
    else return false;
    return true;
}

// A contiguous copy of a buffer's rows; empty when it cannot be read.
struct SPlaneCopy {
    // The plane points into this vector, so the vector must not be resized once the plane is set,
    // and a copy of the struct would still point at the first one's bytes.
    std::vector<uint8_t> bytes;
    SRenderPlane plane{};
};

// Rows are packed without padding: 101 pixels of 3 bytes take 303 bytes, and that is also the
// stride. Rows are fetched one at a time because the buffer need not be contiguous. On failure the
// plane stays empty, so the result must be checked before it is used.
bool CopyOut(CRowIterator& image, int pixelBytes, SPlaneCopy* copy) {
    const size_t row = static_cast<size_t>(image.GetWidth()) * pixelBytes;
    copy->bytes.resize(row * static_cast<size_t>(image.GetHeight()));
    for (int y = 0; y < image.GetHeight(); ++y) {
        BYTE* p = nullptr;
        if (image.GetRowConst(&p, y) != eErrNone || !p) return false;
        std::memcpy(copy->bytes.data() + row * y, p, row);
        image.ReleaseRow(y);
    }
    copy->plane = {copy->bytes.data(), image.GetWidth(), image.GetHeight(), row};
    return true;
}

// The image must already have at least the plane's height and row length. A row that cannot be had
// throws here, where CopyOut returns false.
void CopyIn(const SPlaneCopy& copy, CRowIterator& image) {
    for (int y = 0; y < copy.plane.nHeight; ++y) {
        BYTE* p = nullptr;
        image.GetRow(&p, y).ThrowIfError();
        std::memcpy(p, copy.bytes.data() + copy.plane.nStride * y, copy.plane.nStride);
        image.ReleaseRow(y);
    }
}

}  // namespace

double RasterDistance(const double* p, const double* q) {
    return std::sqrt((q[1] - p[1]) * (q[1] - p[1]) + (q[0] - p[0]) * (q[0] - p[0]));
}

// The kit receives the address of a member, so the callback must be removed before the decoder
// goes away; each caller does that with an exit guard. Without a reporting status nothing is
// installed and m_progress keeps its earlier values, so callers test the status before they use
// the range.
void CImageGearDecoder::SetUpProgress(CStatusControl* status) {
    if (!status || !status->m_bReport) return;
    m_progress = {status, 0, static_cast<uint32_t>(status->m_nTotal > 0 ? status->m_nTotal : 0)};
    KitProgressCallbackSet(ImageGearProgressCallback, &m_progress);
}

// ---- Metadata modes -------------------------------------------------------------------------

int DecoderMetadataCallback(void* context, int kitFormat, const char* name, int id, int kind, const void* data,
                            int type, int count, unsigned flags) {
    // The context is the decoder that SMetadataModes::Install registers together with this
    // function.
    if (!context) return 1;
    try {
        static_cast<CImageGearDecoder*>(context)->OnMetadataItem(kitFormat, name, id, kind, data, type, count, flags);
    } catch (...) {
        // Nothing reaches the kit; a failed item is dropped.
    }
    return 1;
}

void CImageGearDecoder::OnMetadataItem(int kitFormat, const char* name, int id, int kind, const void* data, int type,
                                       int count, unsigned flags) {
    // Each item goes to two collectors, the image information and the metadata. The first takes an
    // unsigned count, so a negative one is passed as 0; converted directly, -1 would become
    // 4294967295.
    CollectMetadataItem(&m_infoRead, kitFormat, name, id, kind, data, type, count < 0 ? 0u : static_cast<unsigned>(count));
    DispatchMetadataItem(&m_metadataRead, kitFormat, name, id, kind, data, type, count, flags);
}

// Each flag is set after its callback is in place, so Remove undoes exactly what was installed. If
// the Exif registration throws, its flag stays false and the later callbacks are not reached.
void CImageGearDecoder::SMetadataModes::Install(bool exif, bool items, bool tags) {
    CImageGearDecoder& d = *pDecoder;
    if (exif) {
        SetMetadataReadCallbacks(&d.m_metadataRead).ThrowIfError();
        bExif = true;
    }
    if (items) {
        IG_fltr_metad_callback_set(&d, nullptr, nullptr, DecoderMetadataCallback);
        bItems = true;
    }
    if (tags) {
        KitTagCallbackSet(ImageInfoTagCallback, &d.m_infoRead);
        bTags = true;
    }
}

// Takes the callbacks down, then hands over what they collected: the image information to m_info,
// the Exif tree and the item list to the decoder. The flags are saved first because Remove clears
// them. A second call finds them false and changes nothing.
void CImageGearDecoder::SMetadataModes::Close(bool keepDescription) {
    CImageGearDecoder& d = *pDecoder;
    const bool copy = bItems || bTags;
    const bool exif = bExif;
    Remove();
    if (copy) {
        // The assignment below replaces the encode parameters along with the rest. OpenFile writes
        // the profile name straight to m_info while the callbacks fill m_infoRead, so the name has
        // to be carried across.
        char description[sizeof(d.m_info.oEncodeParms.szProfileName)];
        std::memcpy(description, d.m_info.oEncodeParms.szProfileName, sizeof(description));
        static_cast<SImageInfo&>(d.m_info) = d.m_infoRead;
        if (keepDescription) std::memcpy(d.m_info.oEncodeParms.szProfileName, description, sizeof(description));
    }
    if (exif) {
        // The tree of an earlier read is freed before the handle is overwritten, or nothing would
        // refer to it any more. Reset comes last, after the tree and the items have been taken.
        if (d.m_exifMain) FreePrimary(d.m_exifMain);
        d.m_metadataRead.DetachExifMain(&d.m_exifMain);
        d.TransferExifToCreatorData();
        d.m_metadataItems = GetMetadataItemList();
        d.m_metadataRead.Reset();
    }
}

// Exif and item reading are both ended through the same kit call, so either flag leads to it. What
// was read is not copied anywhere; that is left to Close.
void CImageGearDecoder::SMetadataModes::Remove() {
    if (bTags) KitTagCallbackSet(nullptr, nullptr);
    if (bItems || bExif) IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    bExif = bItems = bTags = false;
}

// ---- Open ------------------------------------------------------------------------------------

CErrorAutoThrow CImageGearDecoder::OpenFile(const char* path, EQuorFileFormats format, bool bReadMetadata,
                                            bool bReadExif) {
    if (EmptyPath(path)) return CErrorAutoThrow(eErrNoFileName);
    return GuardService(eErrFileRead, [&] {
        m_format.FileFormatToImageGear(format);
        // m_nFormat is overwritten with the detected format further down, so the requested one is
        // kept here for the comparisons.
        const int wanted = m_format.m_nFormat;
        SMetadataModes modes(this);
        // A named format that is not available skips this whole block: the header and compression
        // stay as they were, and only the page count below is read, with the format number given
        // explicitly.
        if (m_format.IsAvailable() || format == eFormatNone) {
            bool exif = false, items = false, tags = false;
            // The file is tested for Exif last, and just for the formats that get this far. If it
            // has none, the request falls through to the ordinary callbacks. A kit format of 0
            // does not say which callback will apply, so both are installed.
            if (bReadExif && (format == eFormatNone || format == eFormatCameraRaw || format == eFormatJPEG ||
                              format == eFormatTIFF) &&
                IsExifFile(path)) {
                exif = tags = true;
            } else if (bReadExif || bReadMetadata) {
                items = m_format.UsesItemCallback() || wanted == 0;
                tags = m_format.UsesMetadataCallbacks() || wanted == 0;
            }
            if (exif || items || tags) {
                // Close assigns the whole structure back, so it has to start as a copy of m_info;
                // otherwise fields no callback touches would lose their values.
                static_cast<SImageInfo&>(m_infoRead) = m_info;
                m_infoRead.oEncodeParms.nFormat = format;
                modes.Install(exif, items, tags);
            }
            m_info.oEncodeParms.nFormat = GetFileFormat();
            // The profile goes directly into m_info, not into m_infoRead. The callback holds an
            // address inside this decoder, so it is removed as soon as the information has been
            // read.
            IG_fltr_ICC_callback_set(&m_info.oEncodeParms, OnIccProfile, nullptr, nullptr);
            int detected = 0, compression = 0;
            // The error count is held back and raised further down, once the ICC callback is gone
            // and the profile bytes are released, so a failed read leaves neither behind.
            const int infoErrors = KitFileInfo(path, &detected, &compression, &m_bmihFirstPage);
            m_nKitCompression = static_cast<uint32_t>(compression);
            if (format == 69 && (detected == kit::kFormatTiff || detected == kit::kFormatTiffExif)) {
                // The raw image of a TIFF-based raw file sits in a sub-IFD.
                char subIfd[32] = {'0'};
                if (IG_fltr_ctrl_set(kit::kFormatTiff, "SUBIFD_PATH", reinterpret_cast<intptr_t>(subIfd), 32) == 0)
                    KitFileInfo(path, &detected, &compression, &m_bmihFirstPage);
                // A successful second query replaces what the first one stored in the header, the
                // format and the compression. Its return value is not taken, so infoErrors still
                // speaks for the main image. If the kit refuses the path, the earlier answers
                // stand.
                subIfd[0] = '1';
                if (IG_fltr_ctrl_set(kit::kFormatTiff, "SUBIFD_PATH", reinterpret_cast<intptr_t>(subIfd), 32) == 0)
                    KitFileInfo(path, &detected, &compression, &m_bmihFirstPage);
                subIfd[0] = 0;
                IG_fltr_ctrl_set(kit::kFormatTiff, "SUBIFD_PATH", reinterpret_cast<intptr_t>(subIfd), 32);
                m_nKitCompression = static_cast<uint32_t>(compression);
            }
            IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr);
            SEncodeParms& parms = m_info.oEncodeParms;
            // Opening keeps just the profile's name, for display in the information; the bytes are
            // dropped below.
            if (parms.aProfileData.Get()) {
                CICCReadColorProfile profile;
                CString description;
                if (profile.CreateFromRawData(parms.aProfileData.Get(), parms.nProfileSize) &&
                    profile.GetDescription(description) && !description.IsEmpty()) {
                    // strncpy adds no terminator to a text of 60 characters or more, so the field
                    // has to be cleared beforehand.
                    std::memset(parms.szProfileName, 0, sizeof(parms.szProfileName));
                    std::strncpy(parms.szProfileName, description.GetString(), 60);
                }
                parms.aProfileData.Release();
                parms.nProfileSize = 0;
            }
            RequireKit(infoErrors);
            BITMAPINFOHEADER& h = m_bmihFirstPage;
            FixCmykHeader(h);
            // Grey stored with 9 to 16 bits is reported as 16, so a 12-bit picture counts as
            // 16-bit.
            if (h.biCompression == kit::kDibGrey16 && h.biBitCount >= 9 && h.biBitCount <= 16) h.biBitCount = 16;
            // Decides when the detected format may replace the requested one: when none was
            // requested, or when the two are close relatives, such as JPEG requested and JPEG with
            // Exif found. Any other difference ends the open with the error that belongs to the
            // requested format.
            const bool takeOver = format == eFormatNone ||
                                  (wanted == kit::kFormatJpeg && (detected == kit::kFormatJpegExif || detected == 76)) ||
                                  (wanted == kit::kFormatJpeg2000 && detected == kit::kFormatJpeg2000Stream) ||
                                  (wanted == kit::kFormatPcx && detected == kit::kFormatDcx) ||
                                  (wanted == kit::kFormatTiff &&
                                   (detected == kit::kFormatTiffExif || detected == kit::kFormatCameraRaw));
            if (takeOver) m_format.m_nFormat = detected;
            else if (detected != wanted) ThrowQuorError(GetFormatErrorCode(format));
            // This comes after the format check, so a file of the wrong format leaves m_info
            // without the collected metadata.
            modes.Close(true);
            if (m_format.IsVectorFormat()) ClampDrawingHeader(m_bmihFirstPage);
        }
        int pages = 0;
        // The question is asked again because m_format may now hold the detected format.
        if (m_format.IsAvailable()) RequireKit(KitPageCountFile(path, &pages));
        else RequireKit(KitPageCountFileFormat(m_format.m_nFormat, path, &pages));
        m_nPageCount = static_cast<uint32_t>(pages > 0 ? pages : 0);
    });
}

CErrorAutoThrow CImageGearDecoder::OpenMemory(const BYTE* data, DWORD size, bool bReadMetadata) {
    if (!data || size == 0) return CErrorAutoThrow(eErrInvalidParameter);
    return GuardService(eErrFileRead, [&] {
        SMetadataModes modes(this);
        // No Exif or item callbacks are used for memory; of the three modes just the tag callback
        // is installed.
        if (bReadMetadata && m_format.UsesMetadataCallbacks()) {
            static_cast<SImageInfo&>(m_infoRead) = m_info;
            modes.Install(false, false, true);
        }
        int detected = 0, compression = 0;
        RequireKit(KitFileInfoMemory(data, size, 1, &detected, &compression, &m_bmihFirstPage));
        m_nKitCompression = static_cast<uint32_t>(compression);
        BITMAPINFOHEADER& h = m_bmihFirstPage;
        FixCmykHeader(h);
        // The same grey depths that OpenFile reports as 16 are reported as 8 here: 12-bit grey
        // gives 8.
        if (h.biCompression == kit::kDibGrey16 && h.biBitCount >= 9 && h.biBitCount <= 16) h.biBitCount = 8;
        m_format.m_nFormat = detected;
        // m_format now holds the detected format, so the question is put a second time. If that
        // format has no tag callbacks, m_info stays as it was.
        if (bReadMetadata && modes.bTags && m_format.UsesMetadataCallbacks()) modes.Close();
        int pages = 0;
        RequireKit(KitPageCountMemory(data, size, &pages));
        m_nPageCount = static_cast<uint32_t>(pages > 0 ? pages : 0);
        // From 24 bits upwards only the first page counts: three pages of 8 bits stay 3, three
        // pages of 24 bits become 1. CMYK was already lowered to 24 above and falls under this
        // too.
        if (m_nPageCount > 1 && h.biBitCount > 23) m_nPageCount = 1;
    });
}

// ---- Loads from memory ------------------------------------------------------------------------

void CImageGearDecoder::PrepareLoadedImage(HIGEAR image) {
    // The size check comes before any conversion, so an oversized picture costs no further work.
    // Both sides are held to the same limit. Drawings are then turned into pixels, and depths of 9
    // to 16 bits are converted; an 8-bit or 24-bit picture passes unchanged.
    int width = 0, height = 0, bits = 0;
    RequireKit(KitImageDimensions(image, &width, &height, &bits));
    if (width > kMaxShortSide || height > kMaxShortSide) ThrowQuorError(eErrImageTooLarge);
    if (m_format.IsVectorFormat()) RequireKit(IG_vector_data_to_dib(image, 0));
    else if (bits >= 9 && bits <= 16) RequireKit(KitImageConvertDepth(image));
}

// Describes the image as it is now, after conversion or resizing. The header is cleared first so
// nothing of the file's own description survives. An export size smaller than a header means there
// is no picture to describe.
void CImageGearDecoder::RefreshFirstPageHeader(int cmykFlag, bool) {
    m_bmihFirstPage = BITMAPINFOHEADER{};
    int width = 0, height = 0, bits = 0;
    KitImageDimensions(m_hImage, &width, &height, &bits);
    const int32_t options[6] = {cmykFlag, 0, 0, 0, width, height};
    DWORD bytes = 0;
    RequireKit(IG_image_DIB_export_size_calc(m_hImage, &bytes, options));
    if (bytes < sizeof(BITMAPINFOHEADER)) ThrowQuorError(eErrNoImage);
    // The header the export would write: the pixels are not needed for it.
    RequireKit(KitImageDibHeader(m_hImage, &m_bmihFirstPage));
    FixCmykHeader(m_bmihFirstPage);
}

CErrorAutoThrow CImageGearDecoder::LoadMemory(const BYTE* data, DWORD size, CStatusControl* status) {
    if (!data || size == 0) return CErrorAutoThrow(eErrInvalidParameter);
    return GuardService(eErrFileRead, [&] {
        // Opened without metadata because the modes for the load itself are installed below. The
        // previous image is still held at this point, so a failed open does not lose it.
        OpenMemory(data, size, false).ThrowIfError();
        m_info.oEncodeParms.nFormat = GetFileFormat();
        SetUpProgress(status);
        CAtExit progress([] { KitProgressCallbackSet(nullptr, nullptr); });
        static_cast<SImageInfo&>(m_infoRead) = m_info;
        SMetadataModes modes(this);
        const bool tags = m_format.UsesMetadataCallbacks();
        if (tags) modes.Install(false, false, true);
        COption7Guard option7(2);
        if (m_hImage && KitImageIsValid(m_hImage)) KitImageDelete(m_hImage);
        // The handle is cleared before the load, so the validity test below cannot be answered by
        // the deleted image.
        m_hImage = 0;
        KitLoadPageMemory(data, size, 1, 0, &m_hImage);
        NoteKitWarnings();
        if (!m_hImage || !KitImageIsValid(m_hImage)) ThrowQuorError(eErrNoImage);
        PrepareLoadedImage(m_hImage);
        int grey = 0;
        RequireKit(KitImageIsGrey(m_hImage, &grey));
        RefreshFirstPageHeader(grey != 0, false);
        // Reached only after a successful load: if anything above throws, m_info does not take
        // over what the callbacks read. LoadFile handles this differently and copies on every
        // exit.
        if (tags) modes.Close();
    });
}

CErrorAutoThrow CImageGearDecoder::LoadThumbnailMemory(const BYTE* data, DWORD size, CStatusControl* status) {
    if (!data || size == 0) return CErrorAutoThrow(eErrInvalidParameter);
    return GuardService(eErrFileRead, [&] {
        if (m_hThumbnail && KitImageIsValid(m_hThumbnail)) KitImageDelete(m_hThumbnail);
        m_hThumbnail = 0;
        SetUpProgress(status);
        CAtExit progress([] { KitProgressCallbackSet(nullptr, nullptr); });
        KitLoadMemory(data, size, &m_hThumbnail);
    });
}

// ---- Reduced-size loads -----------------------------------------------------------------------

CErrorAutoThrow CImageGearDecoder::ConfigureScaledLoad(SEncodeParms* parms, bool bFitRasterSize, bool bAskSize,
                                                       bool* pbKeepAspect, WORD* pnWidth, WORD* pnHeight,
                                                       HWND hwndParent) {
    // Translates the wanted size into the reduction control of each kit filter. It reads
    // m_bmihFirstPage, so the file must be open. The controls outlast the call, which is why
    // LoadScaled resets the JPEG and JPEG 2000 ones, and why this sets them to full size when no
    // fitting is asked for.
    if (!parms) return CErrorAutoThrow(eErrInvalidParameter);
    return GuardService(eErrFileRead, [&] {
        const uint32_t w = static_cast<uint32_t>(m_bmihFirstPage.biWidth);
        const uint32_t h = static_cast<uint32_t>(m_bmihFirstPage.biHeight);
        switch (static_cast<int>(parms->nFormat)) {
            case eFormatJPEG2000: {
                int level = 0;
                if (bFitRasterSize) {
                    const uint32_t rw = static_cast<uint32_t>(m_rasterSize.nWidth);
                    const uint32_t rh = static_cast<uint32_t>(m_rasterSize.nHeight);
                    // Finds the first halving at which both sides fall below the target and goes
                    // one step back. For 4000 by 3000 and a target of 800 by 600, n = 3 gives 500
                    // by 375, so level 2 is used and the picture loads at 1000 by 750. If no step
                    // qualifies, the level stays 0.
                    for (int n = 0; n < 15; ++n) {
                        const uint32_t d = 1u << n;
                        if (w / d < rw && h / d < rh) {
                            level = n > 0 ? n - 1 : 0;
                            break;
                        }
                    }
                }
                IG_fltr_ctrl_set(kit::kFormatJpeg2000, "DISCARD_LEVELS", level, 4);
                break;
            }
            case eFormatJPEG: {
                int d = 1;
                if (bFitRasterSize) {
                    const int iw = m_bmihFirstPage.biWidth, ih = m_bmihFirstPage.biHeight;
                    // Takes the strongest reduction that leaves at least one side as large as the
                    // target. For 4000 by 3000 and 800 by 600, 8 gives 500 by 375 and fails, 4
                    // gives 1000 by 750 and is taken. A picture smaller than the target runs the
                    // loop down to 0, which is put back to 1.
                    for (d = 8; d >= 1; d /= 2)
                        if (iw / d >= m_rasterSize.nWidth || ih / d >= m_rasterSize.nHeight) break;
                    if (d == 0) d = 1;
                }
                // The file may be recognised as either kind of JPEG, so both filters get the same
                // value.
                IG_fltr_ctrl_set(kit::kFormatJpeg, "LOAD_SCALE_DENOM", d, 4);
                IG_fltr_ctrl_set(kit::kFormatJpegExif, "LOAD_SCALE_DENOM", d, 4);
                break;
            }
            case eFormatCGM:
            case eFormatDGN:
            case eFormatCAD69:
            case 503:
            case 505: {
                int width = 0;
                if (bFitRasterSize) {
                    // Drawings are never rendered narrower than 300: a target of 160 still gives
                    // 300.
                    width = m_rasterSize.nWidth > 300 ? m_rasterSize.nWidth : 300;
                } else {
                    // With no target size the drawing's own width counts, after the clamp, and 578
                    // where it has none.
                    ClampDrawingHeader(m_bmihFirstPage);
                    width = m_bmihFirstPage.biWidth > 0 ? m_bmihFirstPage.biWidth : 578;
                    if (bAskSize) {
                        WORD dw = static_cast<WORD>(m_bmihFirstPage.biWidth);
                        WORD dh = static_cast<WORD>(m_bmihFirstPage.biHeight);
                        bool keep = true;
                        OpenWmfSizeDlg(hwndParent, dw, dh, keep, static_cast<WORD>(parms->nRasterWidth),
                                       static_cast<WORD>(parms->nRasterHeight))
                            .ThrowIfError();
                        // The user's answer goes out through the optional pointers. A width of 0
                        // falls back to 578 for the kit, but the caller still sees the 0.
                        width = dw ? dw : 578;
                        if (pbKeepAspect) *pbKeepAspect = keep;
                        if (pnWidth) *pnWidth = dw;
                        if (pnHeight) *pnHeight = dh;
                    }
                }
                int kitFormat = 0;
                switch (static_cast<int>(parms->nFormat)) {
                    case eFormatCGM: kitFormat = kit::kFormatCgm; break;
                    case eFormatDGN: kitFormat = kit::kFormatDgn; break;
                    case eFormatCAD69: kitFormat = kit::kFormatCad; break;
                    case 503: kitFormat = kit::kFormatCad2; break;
                    default: kitFormat = kit::kFormatHpgl; break;
                }
                // The kit is told the width alone. A height the user chose freely is applied after
                // the load, when LoadFile resizes the image.
                IG_fltr_ctrl_set(kitFormat, "WIDTH", width, 4);
                break;
            }
            default: break;
        }
    });
}

CErrorAutoThrow CImageGearDecoder::LoadScaled(const char* path, const SRasterSize* size, SEncodeParms* parms,
                                              CStatusControl* status) {
    if (EmptyPath(path)) return CErrorAutoThrow(eErrNoFileName);
    // The size must identify itself by its structure length, and neither side nor the depth may be
    // 0.
    if (!size || size->dwSize != sizeof(SRasterSize) || !size->nWidth || !size->nHeight || !size->wBitsPerPixel)
        return CErrorAutoThrow(eErrInvalidParameter);
    if (parms && parms->dwSize != sizeof(SEncodeParms)) return CErrorAutoThrow(eErrInvalidParameter);
    return GuardService(eErrFileRead, [&] {
        m_rasterSize = *size;
        if (parms) m_info.oEncodeParms = *parms;
        // Taken from the caller's parameters and not from m_info, so a call without parameters
        // lets detection decide.
        const EQuorFileFormats format = parms ? parms->nFormat : eFormatNone;
        OpenFile(path, format, false, false).ThrowIfError();
        if (!m_format.CanLoadScaled()) ThrowQuorError(eErrCameraNotSupported);
        if (HasExtension(path, ".DCR") || HasExtension(path, ".MRW") || HasExtension(path, ".PEF")) {
            // A probe load, needed to learn the camera's make and model, which arrive in
            // m_infoRead. In this mode LoadFile returns before a sensor image is developed.
            LoadFile(path, &m_info.oEncodeParms, true, false, nullptr, nullptr, true).ThrowIfError();
            const SCameraRawData& raw = m_infoRead.oCameraRawData;
            if (SameText(raw.szMake, sizeof(raw.szMake), "Minolta") &&
                (SameText(raw.szModel, sizeof(raw.szModel), "DiMAGE 5") ||
                 SameText(raw.szModel, sizeof(raw.szModel), "DiMAGE 7")))
                ThrowQuorError(eErrCameraNotSupported);
        }
        m_info.oEncodeParms.nFormat = GetFileFormat();
        // The reduced-size controls go back to full size however the load ends.
        CAtExit neutral([] {
            IG_fltr_ctrl_set(kit::kFormatJpeg2000, "DISCARD_LEVELS", 0, 4);
            IG_fltr_ctrl_set(kit::kFormatJpeg, "LOAD_SCALE_DENOM", 1, 4);
            IG_fltr_ctrl_set(kit::kFormatJpegExif, "LOAD_SCALE_DENOM", 1, 4);
        });
        // Set after the probe load, not before it, because LoadFile sets option 7 to 1 and removes
        // the progress callback on its exit.
        COption7Guard option7(2);
        CAtExit progress([] { KitProgressCallbackSet(nullptr, nullptr); });
        // This needs the header read by OpenFile. It also has to follow the probe load, which sets
        // the same controls to full size.
        ConfigureScaledLoad(&m_info.oEncodeParms, true, false, nullptr, nullptr, nullptr, nullptr).ThrowIfError();
        SetUpProgress(status);
        const bool vectorProgress = status && status->m_bReport && m_format.IsVectorFormat() && m_progress.nRange;
        // A drawing's progress is shown in thirds: with a range of 90 it stands at 30 before the
        // load and is raised to at least 60 after it, never moved back.
        if (vectorProgress) status->SetProgress(static_cast<int>(m_progress.nRange / 3));
        if (m_hThumbnail && KitImageIsValid(m_hThumbnail)) KitImageDelete(m_hThumbnail);
        m_hThumbnail = 0;
        int loadErrors = 0;
        // Camera raw files are loaded without a page number. A format that is not available is
        // loaded by its explicit number.
        if (format == eFormatCameraRaw || static_cast<int>(format) == 69) loadErrors = KitLoadFile(path, &m_hThumbnail);
        else if (m_format.IsAvailable()) loadErrors = KitLoadPageFile(path, 1, &m_hThumbnail);
        else loadErrors = KitLoadPageFileFormat(m_format.m_nFormat, path, 1, &m_hThumbnail);
        NoteKitWarnings();
        // A valid image counts as success even if the kit reported errors; those have been noted
        // as warnings. Without an image the kit's own error is raised first, and the general one
        // follows if there was none.
        if (!m_hThumbnail || !KitImageIsValid(m_hThumbnail)) {
            RequireKit(loadErrors);
            ThrowQuorError(eErrNoImage);
        }
        if (vectorProgress && status->GetPosition() < static_cast<int>(2 * m_progress.nRange / 3))
            status->SetProgress(static_cast<int>(2 * m_progress.nRange / 3));
        PrepareLoadedImage(m_hThumbnail);
        FixCmykHeader(m_bmihFirstPage);
    });
}

CErrorAutoThrow CImageGearDecoder::GetDib(QmmHandle* out, bool bQuiet) {
    if (!out) return CErrorAutoThrow(eErrInvalidParameter);
    if (!m_hImage || !KitImageIsValid(m_hImage)) return CErrorAutoThrow(eErrAlreadyOpen);
    // The result is held back so that the two profile flags are cleared after a failed export as
    // well; they apply to one export.
    CErrorAutoThrow result = ExportDib(m_hImage, *out, true, bQuiet);
    m_bUseEmbeddedProfile = false;
    m_bExifSRGB = false;
    return result;
}

CErrorAutoThrow CImageGearDecoder::GetPageDib(WORD page, QmmHandle* out) {
    if (!out) return CErrorAutoThrow(eErrInvalidParameter);
    if (!m_hPageDocument || !KitDocIsValid(m_hPageDocument)) return CErrorAutoThrow(eErrAlreadyOpen);
    return GuardService(eErrFileRead, [&]() -> CErrorAutoThrow {
        int pages = 0;
        RequireKit(KitDocPageCount(m_hPageDocument, &pages));
        // Pages count from 0, so with three pages 2 is the last valid number. A slot whose page is
        // not present in the document is refused as well.
        if (page >= pages || !KitDocPagePresent(m_hPageDocument, page)) return CErrorAutoThrow(eErrInvalidParameter);
        HIGEAR image = 0;
        RequireKit(KitDocPageGet(m_hPageDocument, page, &image));
        return ExportDib(image, *out, true, false);
    });
}

// ---- File load ---------------------------------------------------------------------------------

CErrorAutoThrow CImageGearDecoder::LoadFile(const char* path, SEncodeParms* parms, bool bThumbnailOnly,
                                            bool bAskSize, CStatusControl* status, HWND hwndParent,
                                            bool bProbeOnly) {
    if (EmptyPath(path)) return CErrorAutoThrow(eErrNoFileName);
    if (parms && parms->dwSize != sizeof(SEncodeParms)) return CErrorAutoThrow(eErrInvalidParameter);
    // Every exit, early ones included, leaves option 7 as it is between calls.
    bool bSubIfdSet = false;
    // This guard stands outside the guarded body, so it runs after the guards in there have
    // finished. It captures the flag by reference because the flag is set later.
    CAtExit option7([&bSubIfdSet] {
        KitGlobalOptionSet(7, 1);
        KitProgressCallbackSet(nullptr, nullptr);
        // The next TIFF read starts from the main image again.
        if (bSubIfdSet) {
            char empty[32] = {};
            IG_fltr_ctrl_set(kit::kFormatTiff, "SUBIFD_PATH", reinterpret_cast<intptr_t>(empty), 32);
        }
    });
    return GuardService(eErrFileRead, [&]() -> CErrorAutoThrow {
        if (parms) m_info.oEncodeParms = *parms;
        const EQuorFileFormats wanted = parms ? parms->nFormat : eFormatNone;
        // Opened without metadata; the callbacks for the load are chosen below, once the real
        // format is known.
        OpenFile(path, wanted, false, false).ThrowIfError();
        SetUpProgress(status);
        if (status && status->m_bReport) {
            if (m_format.IsVectorFormat() && m_progress.nRange) status->SetProgress(static_cast<int>(m_progress.nRange / 3));
            if (m_nPageCount > 1 && m_format.IsMultiPageFormat() && !bThumbnailOnly) status->SetStepCount(2);
        }
        m_info.oEncodeParms.nFormat = GetFileFormat();
        int nErr = 0;
        int margins[4] = {0, 0, 0, 0};  // left, top, right, bottom
        bool bDevelop = false;
        // For this format a full load takes the sensor image from the sub-IFD and develops it,
        // while a thumbnail load stays with the main image. The information is read again so that
        // the header describes the image chosen.
        if (wanted == eFormat69 && GetFileFormat() == eFormatTIFF) {
            char subIfd[32] = {};
            if (!bThumbnailOnly) {
                subIfd[0] = '1';
                bDevelop = true;
            }
            if (IG_fltr_ctrl_set(kit::kFormatTiff, "SUBIFD_PATH", reinterpret_cast<intptr_t>(subIfd), 32) != 0)
                ThrowQuorError(eErrFileRead);
            bSubIfdSet = true;
            int detected = 0, compression = 0;
            nErr = KitFileInfo(path, &detected, &compression, &m_bmihFirstPage);
            m_nKitCompression = static_cast<uint32_t>(compression);
            // Cleared so that camera values from an earlier file cannot make this one pass for a
            // sensor image further down.
            m_info.oCameraRawData = SCameraRawData();
        } else {
            bDevelop = GetFileFormat() == eFormatCameraRaw;
        }
        // The choice of callbacks: development always uses the item callback and never the tags.
        // Otherwise a full load uses Exif if the format has it, or else items. Tags are added
        // where no items are read, for thumbnails too.
        const bool bExif = m_format.IsExifFormat() && !bThumbnailOnly;
        const bool bItems = bDevelop || (m_format.UsesItemCallback() && !bThumbnailOnly && !bExif);
        const bool bTags = !bDevelop && m_format.UsesMetadataCallbacks() && !bItems;
        static_cast<SImageInfo&>(m_infoRead) = m_info;
        g_decoderItems.Reset(new CMetadataItemList);
        if (bTags) m_infoRead.pIptcItems = g_decoderItems.Get();
        // What the load read reaches m_info however the call ends, early returns included.
        SMetadataModes modes(this);
        // Declared after the modes, so it runs while they still exist.
        CAtExit closing([&] {
            // Read before Close, which clears the flag.
            const bool items = modes.bItems;
            modes.Close();
            // Close copies only for items or tags, so a load with Exif alone, or with no
            // callbacks, is copied here.
            if (!items && !bTags) static_cast<SImageInfo&>(m_info) = m_infoRead;
            if (items) {
                // mktime returns -1 for a time it cannot represent; that is stored as 0.
                const std::time_t created = std::mktime(&m_infoRead.tmCreated);
                m_info.oCreatorData.tCreated = created > 0 ? static_cast<uint32_t>(created) : 0;
                if (!m_infoRead.bHasTransparency) m_info.oExtendedInfo.nTransparentIndex = -1;
            }
        });
        const bool bIsRaf = HasExtension(path, ".RAF");
        // Loading and developing are the two steps; a RAF file has a third, the turning in
        // ApplyCameraCorrections.
        if (bDevelop && status) status->SetStepCount(bIsRaf ? 3 : 2);
        modes.Install(bExif, bItems, bTags);

        bool bKeepAspect = true;
        WORD nWidth = 100, nHeight = 100;
        // No fitting is requested, so the JPEG controls are set to full size. The 100 by 100
        // defaults have no effect unless the user's dialog turns the aspect lock off.
        ConfigureScaledLoad(&m_info.oEncodeParms, false, bAskSize, &bKeepAspect, &nWidth, &nHeight, hwndParent)
            .ThrowIfError();
        // A reference, not a copy: it follows every later change to the header.
        const BITMAPINFOHEADER& first = m_bmihFirstPage;
        // Three samples of 16 bits, as 48 / 3 is 16. Such a file passes by the page document even
        // when it has several pages; in deep colour it goes to the page callbacks.
        const bool bHighDepth =
            first.biBitCount / 3 == 16 &&
            (first.biCompression == kit::kDibDeepColour || first.biCompression == kit::kDibGrey16);
        if (m_hImage && KitImageIsValid(m_hImage)) KitImageDelete(m_hImage);
        m_hImage = 0;
        m_io.FreeBuffers();

        CErrorAutoThrow result;
        if (m_nPageCount > 1 && m_format.IsMultiPageFormat() && !bThumbnailOnly && !bHighDepth) {
            LoadPageDocument(path).ThrowIfError();
        } else {
            bool viaCallbacks = false;
            bool loaded = false;
            // The routes are tried from the special to the general, and the first that applies
            // sets loaded. What none of them takes, sensor images included, is read row by row
            // through the callbacks at the end.
            if (!m_format.IsAvailable()) {
                nErr += KitLoadPageFileFormat(m_format.m_nFormat, path, 1, &m_hImage);
                NoteKitWarnings();
                loaded = true;
            }
            if (!loaded && wanted == eFormatTIFF) {
                int v1 = 0, v2 = 0;
                nErr += KitPageQuery(path, 1, &v1, &v2);
                // The page is loaded with options only if one of the two values is above 1;
                // otherwise the tests below pick the route.
                if (v1 > 1 || v2 > 1) {
                    nErr += KitLoadPageOptions(path, 1, KitLoadOptions{1, v1, v2}, &m_hImage);
                    NoteKitWarnings();
                    loaded = true;
                }
            }
            if (!loaded && !bDevelop) {
                if (first.biCompression == kit::kDibDeepColour ||
                    (first.biCompression == kit::kDibGrey16 && first.biBitCount == 16)) {
                    result = LoadThroughPageCallbacks(path, parms, status, bProbeOnly);
                    result.ThrowIfError();
                    loaded = true;
                } else if (m_format.IsVectorFormat() || m_format.HasExtraChannels() ||
                           (m_format.IsMultiPageFormat() && bThumbnailOnly)) {
                    nErr += KitLoadPageFile(path, 1, &m_hImage);
                    NoteKitWarnings();
                    if (nErr > 0) {
                        int code = 0;
                        KitErrorFirstCode(0, nullptr, 0, nullptr, &code, nullptr, nullptr);
                        // When the kit runs out of memory the page is read again through the
                        // callbacks. After that succeeds, the error list and the count must both
                        // be cleared, or the check after all routes would reject a loaded picture.
                        if (code == kit::kErrOutOfMemory) {
                            LoadThroughPageCallbacks(path, parms, status, bProbeOnly).ThrowIfError();
                            KitErrorListClear();
                            nErr = 0;
                        }
                    }
                    loaded = true;
                }
            }
            if (!loaded) {
                viaCallbacks = true;
                if (!m_io.SetPath(path)) ThrowQuorError(eErrInvalidParameter);
                m_io.nFileFormat = GetFileFormat();
                m_io.pStatus = status;
                m_io.pImageInfo = &m_infoRead;
                result = LoadImageThroughCallbacks(&m_io);
                // The warnings are moved to the decoder and cleared here, so a later load does not
                // report them again.
                for (QuorErrorCode w : m_io.vecWarnings) AddWarning(w);
                m_io.vecWarnings.clear();
                // The rows' description carries the resolution the file information has no place for.
                if (result == eErrNone && m_bmihFirstPage.biXPelsPerMeter <= 0 && m_bmihFirstPage.biYPelsPerMeter <= 0 &&
                    m_io.oDibInfo.biXPelsPerMeter > 0 && m_io.oDibInfo.biYPelsPerMeter > 0) {
                    m_bmihFirstPage.biXPelsPerMeter = m_io.oDibInfo.biXPelsPerMeter;
                    m_bmihFirstPage.biYPelsPerMeter = m_io.oDibInfo.biYPelsPerMeter;
                }
                m_metadataItems = GetMetadataItemList();
                // This has to come before the CMYK conversion below, while the rows' description
                // still names the colours the profile belongs to.
                if (result == eErrNone && !bProbeOnly) TakeLoadedProfile();
                nErr += static_cast<int>(m_io.nErrorCount);
                if (nErr == 0) {
                    const SCameraRawData& raw = m_infoRead.oCameraRawData;
                    // A repeat dimension above 0 marks a sensor mosaic, which still has to be
                    // developed.
                    if (raw.wCFARepeatDim1 > 0) {
                        // Closing runs for these early ends too (the guards above and below).
                        if (bProbeOnly) return CErrorAutoThrow();
                        // The rows must match the sensor size the file states, since development
                        // reads the buffer together with that camera data.
                        if (static_cast<uint32_t>(m_io.oImage.GetWidth()) != raw.nRawWidth ||
                            static_cast<uint32_t>(m_io.oImage.GetHeight()) != raw.nRawHeight)
                            return CErrorAutoThrow(eErrNotSupported);
                        if (status) {
                            status->SetStep(status->m_nStep + 1);
                            status->SetTotal(m_io.oImage.GetHeight());
                        }
                        result = DevelopRawImage(&m_io.oImage, &m_infoRead, status);
                        // Two pixels on each side of a developed image are to be cut: 3000 by 2000
                        // ends as 2996 by 1996. ApplyCameraCorrections may change the values
                        // before it crops.
                        margins[0] = margins[1] = margins[2] = margins[3] = 2;
                    } else if (m_io.oDibInfo.biCompression == kit::kDibCmyk && m_io.oImage.HasStorage() &&
                               m_io.nFileFormat != eFormatJPEG) {
                        CRowIterator view;
                        // The view shares the pixels and keeps them alive when the image lets go
                        // of them, so the same image object can receive the RGB result.
                        view.ShareStorage(m_io.oImage).ThrowIfError();
                        m_io.oImage.Destroy();
                        CMYKtoRGB(nullptr, view, m_io.oImage).ThrowIfError();
                        m_io.oDibInfo.biCompression = 0;
                        m_io.oDibInfo.biBitCount = 24;
                        m_io.oDibInfo.biSizeImage =
                            static_cast<DWORD>(AlignedRowBytes(m_io.oDibInfo.biWidth, 24) * m_io.oDibInfo.biHeight);
                    }
                }
            }
            (void)viaCallbacks;
            // Kit and callback errors are raised before the result code is looked at, so they take
            // precedence.
            RequireKit(nErr);
            if (result != eErrNone) return result;
            if (m_io.oImage.HasStorage() || m_io.nPageCount > 1) {
                if (wanted == eFormat47) {
                    if (!(first.biCompression == kit::kDibDeepColour || first.biCompression == kit::kDibGrey16 ||
                          first.biBitCount == 16))
                        m_bmihFirstPage = m_io.oDibInfo;
                } else {
                    ApplyCameraCorrections(path, status, margins);
                }
            } else {
                if (!m_hImage || !KitImageIsValid(m_hImage)) ThrowQuorError(eErrNoImage);
                if (status && status->m_bReport && m_format.IsVectorFormat() &&
                    status->GetPosition() < static_cast<int>(2 * m_progress.nRange / 3))
                    status->SetProgress(static_cast<int>(2 * m_progress.nRange / 3));
                PrepareLoadedImage(m_hImage);
                int width = 0, height = 0, bits = 0;
                KitImageDimensions(m_hImage, &width, &height, &bits);
                // The image is resized only if the user gave up the aspect lock and chose two
                // non-zero sides that differ from what was loaded.
                if (!bKeepAspect && nWidth && nHeight && (nWidth != width || nHeight != height)) {
                    RequireKit(KitImageResize(m_hImage, nWidth, nHeight, 0, 0xFFFFFF));
                    if (!KitImageIsValid(m_hImage)) ThrowQuorError(eErrNoImage);
                }
                // The compression is evaluated before the call; inside it the header that first
                // refers to is cleared.
                RefreshFirstPageHeader(first.biCompression == kit::kDibCmyk ? 1 : 0, false);
            }
        }
        // Covers images held by the kit. Rows loaded through the callbacks have had their profile
        // taken already.
        if (m_hImage) ReadColorProfile().ThrowIfError();
        QmmHandle tree;
        // The tree is asked from the reader because the closing guard, which moves it to the
        // decoder, has not run yet. The check works on a copy. A colour space of 1 means sRGB in
        // Exif.
        m_metadataRead.GetExifMain(&tree);
        if (tree) {
            CExif exif;
            QmmHandle copy;
            uint16_t space = 0;
            if (exif.CopyExifMain(tree, copy) == eErrNone && exif.PutExifMain(copy) == eErrNone &&
                exif.GetColorSpace(&space) == eErrNone && space == 1)
                m_bExifSRGB = true;
        }
        // The IPTC datasets of a TIFF or JPEG without Exif go to the host, which carries them into what it writes.
        const EQuorFileFormats read = GetFileFormat();
        if ((wanted == eFormatTIFF || read == eFormatTIFF || read == eFormatJPEG) && m_infoRead.pIptcItems &&
            !m_infoRead.pIptcItems->m_items.empty())
            m_metadataItems = g_decoderItems;
        return result;
    });
}

void CImageGearDecoder::ApplyCameraCorrections(const char* path, CStatusControl* status, int margins[4]) {
    CRowIterator& image = m_io.oImage;
    if (!image.HasStorage()) return;
    const int w = image.GetWidth(), h = image.GetHeight();
    int channels = 0, sampleBytes = 0;
    const EPixelFormat format = image.m_eNativeFormat;
    // Indexed pixels are ruled out because their values are palette positions, which cannot be
    // blended.
    const bool whole = IsPixelFormatWhole(format, &channels, &sampleBytes) && !CPixelFormat(format).IsIndexed();
    const SCameraRawData& raw = m_infoRead.oCameraRawData;
    // Puts a new buffer of the same format in place of the image, from a contiguous plane.
    const auto replace = [&](const SPlaneCopy& plane) {
        // If the new buffer cannot be created the image and both headers stay as they were.
        // Otherwise the rows' description and the first page header are changed together, so they
        // keep agreeing with the pixels.
        CRowIterator next;
        if (next.Create(plane.plane.nWidth, plane.plane.nHeight, format) != eErrNone) return;
        CopyIn(plane, next);
        image.MoveFrom(next);
        m_io.oDibInfo.biWidth = m_bmihFirstPage.biWidth = plane.plane.nWidth;
        m_io.oDibInfo.biHeight = m_bmihFirstPage.biHeight = plane.plane.nHeight;
    };
    // Renders into a plane of the new size and swaps it in only on success. The return value tells
    // the callers below whether to change the margins, which fit the new picture and not the old
    // one.
    const auto resampled = [&](int newW, int newH, const auto& render) {
        SPlaneCopy source, target;
        if (!whole || newW <= 0 || newH <= 0 || !CopyOut(image, channels * sampleBytes, &source)) return false;
        const size_t row = static_cast<size_t>(newW) * channels * sampleBytes;
        target.bytes.resize(row * static_cast<size_t>(newH));
        target.plane = {target.bytes.data(), newW, newH, row};
        if (!render(source.plane, target.plane)) return false;
        replace(target);
        return true;
    };
    if (HasExtension(path, ".RAF")) {
        if (status) status->SetStep(status->m_nStep + 1);
        // Only a nearly square image is turned: 2000 by 2000 is, 2000 by 1900 is off by about 0.05
        // and is not. The height test comes first and prevents a division by zero. A skipped turn
        // still completes the progress step.
        if (h <= 0 || std::fabs(static_cast<double>(w) / h - 1.0) >= 0.02) {
            if (status) status->SetProgress(status->m_nTotal);
        } else {
            // The sensor's rows run at 45 degrees: turn the diamond upright.
            const double W = w;
            const double points[3][2] = {{0.43 * W, W}, {0.0, 0.57 * W}, {0.57 * W, 0.0}};
            // The new sides are the lengths of the diamond's edges. For W = 1000 the points are
            // (430, 1000), (0, 570) and (570, 0), which give a width of 806 and a height of 608.
            const int newW = static_cast<int>(std::lround(RasterDistance(points[1], points[2])));
            const int newH = static_cast<int>(std::lround(RasterDistance(points[1], points[0])));
            SAffineMatrix m{}, inverse{};
            if (QGDI_MatrixFromPoints(QGDI_SetRect(0, 0, newW, newH), points, &m) &&
                QGDI_MatrixGetInverse(m, &inverse) &&
                resampled(newW, newH, [&](const SRenderPlane& s, const SRenderPlane& t) {
                    return AffineResample(s, t, inverse, channels, sampleBytes);
                })) {
                // Only top and bottom are changed; left and right keep what the caller passed.
                margins[1] = 3;
                margins[3] = 4;
            }
        }
    } else if (HasExtension(path, ".NEF") && SameText(raw.szMake, sizeof(raw.szMake), "NIKON") &&
               SameText(raw.szModel, sizeof(raw.szModel), "D1X")) {
        // Brings the picture to its true proportions: 4000 by 1300 becomes 3000 by 1950.
        if (resampled((3 * w) / 4, (3 * h) / 2, [&](const SRenderPlane& s, const SRenderPlane& t) {
                return ResampleToSize(s, t, channels, sampleBytes);
            })) {
            margins[1] = 3;
            margins[3] = 3;
        }
    } else if (HasExtension(path, ".CRW") && SameText(raw.szMake, sizeof(raw.szMake), "Canon") &&
               SameText(raw.szModel, sizeof(raw.szModel), "PowerShot S60") && w == 3112 && h == 2328) {
        // Applies to this exact size. With 2 on the left and top, 3112 by 2328 is cut to 2581 by
        // 1951.
        margins[2] = 529;
        margins[3] = 375;
    }
    const int L = margins[0], T = margins[1], R = margins[2], B = margins[3];
    if (!(L || T || R || B)) return;
    // Read again, because turning or resampling may have replaced the image since w and h were
    // taken.
    const int cw = image.GetWidth(), ch = image.GetHeight();
    const int newW = cw - R - L, newH = ch - B - T;
    // What remains must be larger than what is cut, or the picture stays uncropped. With 2 on each
    // side the remainder must be at least 5, so the image at least 9 wide and high.
    if (newW < R + L + 1 || newH < B + T + 1 || !whole) return;
    SPlaneCopy source, target;
    const int pixel = channels * sampleBytes;
    if (!CopyOut(image, pixel, &source)) return;
    const size_t row = static_cast<size_t>(newW) * pixel;
    target.bytes.resize(row * static_cast<size_t>(newH));
    target.plane = {target.bytes.data(), newW, newH, row};
    if (PixelIterator_CopyRect(source.plane, QGDI_SetRect(L, T, L + newW, T + newH), target.plane,
                               QGDI_SetRect(0, 0, newW, newH), pixel))
        replace(target);
}

void CImageGearDecoder::TakeLoadedProfile() {
    SEncodeParms& read = m_infoRead.oEncodeParms;
    // No profile in the file leaves the decoder's profile state untouched.
    if (!read.aProfileData.Get()) return;
    const CPixelFormat native(m_io.oImage.m_eNativeFormat);
    // CMYK is recognised by the rows' description, since the pixel format is asked just whether it
    // is grey; the rest counts as RGB.
    const int family = m_io.oDibInfo.biCompression == kit::kDibCmyk ? kit::kColorCmyk
                       : native.IsGrey()                             ? kit::kColorGrey
                                                                     : kit::kColorRgb;
    UseEmbeddedProfile(read.aProfileData.Get(), read.nProfileSize, family);
    // The bytes are given up once the profile has been handed over, so m_info does not receive
    // them when the load closes.
    read.aProfileData.Release();
    read.nProfileSize = 0;
}

CErrorAutoThrow CImageGearDecoder::LoadThroughPageCallbacks(const char* path, SEncodeParms* parms,
                                                            CStatusControl* status, bool bProbeOnly) {
    if (EmptyPath(path)) return CErrorAutoThrow(eErrNoFileName);
    return GuardService(eErrFileRead, [&]() -> CErrorAutoThrow {
        if (!m_io.SetPath(path)) return CErrorAutoThrow(eErrInvalidParameter);
        // The requested format is passed on here, and none if there were no parameters, whereas
        // LoadFile passes the recognised one on its own callback route.
        m_io.nFileFormat = parms ? parms->nFormat : eFormatNone;
        m_io.pStatus = status;
        m_io.pImageInfo = &m_infoRead;
        // The callbacks are told the number of pages found on opening. LoadFile later accepts a
        // load without stored pixels if this count is above 1.
        m_io.nPageCount = m_nPageCount;
        const QuorErrorCode result = LoadPagesThroughCallbacks(&m_io);
        for (QuorErrorCode w : m_io.vecWarnings) AddWarning(w);
        m_io.vecWarnings.clear();
        // Indexed rows are held with 8 bits per pixel, so the header is brought into line with
        // them.
        if (m_io.oImage.HasStorage() && CPixelFormat(m_io.oImage.m_eNativeFormat).IsIndexed())
            m_bmihFirstPage.biBitCount = 8;
        if (result == eErrNone && !bProbeOnly) TakeLoadedProfile();
        return CErrorAutoThrow(result);
    });
}
