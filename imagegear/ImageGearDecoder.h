// The object through which the bridge reads one file with the imaging kit:
// it owns the kit's handles of that file, the stream context of callback
// loads, the image information the kit's callbacks fill, and answers the
// attribute, parameter, resolution and page-count questions from what an
// open or load left in it. The kit's process-wide callbacks and reduced-size
// controls are reset when a decoder is made and when it goes, so only one
// decoder may be inside a kit call at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "framework/identify/FileFormats.h"
#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "framework/identify/UnknownImpl.h"
#include "imagegear/ImageGearCallbackIO.h"
#include "imagegear/ImageGearCodec.h"
#include "imagegear/ImageGearFormat.h"
#include "imagegear/DecoderMetadata.h"
#include "imagegear/ImageGearProgress.h"
#include "metadata/ExifReadCB.h"
#include "metadata/MetaDataRead.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/errors/QuorErrors.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/memory/QMemory.h"

struct IImageGearDecoder : IUnknown {
    virtual CErrorAutoThrow GetColorSpec(SColorSpecRGB* spec) = 0;
    virtual CErrorAutoThrow GetEncodeParms(SEncodeParms* parms) = 0;
    virtual CErrorAutoThrow GetExifTree(QmmHandle* tree) = 0;
    virtual CErrorAutoThrow GetGraphicAttributes(SGraphicAttributes* attributes) = 0;
    virtual CErrorAutoThrow GetExtendedInfo(SExtendedInfo* info) = 0;
    // The file's creator data, its copyright from the IPTC copyright notice when there is one.
    virtual CErrorAutoThrow GetCreatorData(SCreatorData& creator) = 0;
    virtual CErrorAutoThrow GetMetadataItems(CMetadataItemList** items) = 0;
    virtual CErrorAutoThrow GetAlphaChannelCount(WORD* count) = 0;
    virtual CErrorAutoThrow GetPageCount(WORD* count) = 0;
    virtual CErrorAutoThrow GetResolution(SResolution* resolution) = 0;
    virtual CErrorAutoThrow ResetColorConverted() = 0;
    virtual bool IsColorConverted() = 0;

    // Opening, loading and export.
    virtual CErrorAutoThrow OpenFile(const char* path, EQuorFileFormats format, bool bReadMetadata,
                                     bool bReadExif) = 0;
    virtual CErrorAutoThrow OpenMemory(const BYTE* data, DWORD size, bool bReadMetadata) = 0;
    virtual CErrorAutoThrow LoadFile(const char* path, SEncodeParms* parms, bool bThumbnailOnly, bool bAskSize,
                                     CStatusControl* status, HWND hwndParent, bool bProbeOnly) = 0;
    virtual CErrorAutoThrow LoadMemory(const BYTE* data, DWORD size, CStatusControl* status) = 0;
    virtual CErrorAutoThrow LoadScaled(const char* path, const SRasterSize* size, SEncodeParms* parms,
                                       CStatusControl* status) = 0;
    virtual CErrorAutoThrow LoadThumbnailMemory(const BYTE* data, DWORD size, CStatusControl* status) = 0;
    virtual CErrorAutoThrow GetDib(QmmHandle* out, bool bQuiet) = 0;
    virtual CErrorAutoThrow GetPageDib(WORD page, QmmHandle* out) = 0;
    virtual CErrorAutoThrow GetFrame(WORD index, CRowIterator& out) = 0;
    virtual CErrorAutoThrow GetAlphaChannelDib(WORD index, QmmHandle& out) = 0;
    virtual CErrorAutoThrow GetAlphaChannelRows(WORD index, CRowIterator& out) = 0;
    virtual CErrorAutoThrow GetFlattenedDib(QmmHandle& out) = 0;
    virtual CErrorAutoThrow GetImageRows(CRowIterator& out, bool bQuiet) = 0;
    virtual CErrorAutoThrow GetThumbnailDib(QmmHandle& out) = 0;

protected:
    virtual ~IImageGearDecoder() = default;
};

class CImageGearDecoder : public TUnknownImpl<CImageGearDecoder, IImageGearDecoder> {
public:
    CImageGearDecoder();
    ~CImageGearDecoder() override;
    CImageGearDecoder(const CImageGearDecoder&) = delete;
    CImageGearDecoder& operator=(const CImageGearDecoder&) = delete;

    static const _SInterfaceEntry* GetClassInterfaceTable();

    CErrorAutoThrow GetColorSpec(SColorSpecRGB* spec) override;
    CErrorAutoThrow GetEncodeParms(SEncodeParms* parms) override;
    CErrorAutoThrow GetExifTree(QmmHandle* tree) override;
    CErrorAutoThrow GetGraphicAttributes(SGraphicAttributes* attributes) override;
    CErrorAutoThrow GetExtendedInfo(SExtendedInfo* info) override;
    CErrorAutoThrow GetCreatorData(SCreatorData& creator) override;
    CErrorAutoThrow GetMetadataItems(CMetadataItemList** items) override;
    CErrorAutoThrow GetAlphaChannelCount(WORD* count) override;
    CErrorAutoThrow GetPageCount(WORD* count) override;
    CErrorAutoThrow GetResolution(SResolution* resolution) override;
    CErrorAutoThrow ResetColorConverted() override;
    bool IsColorConverted() override;

    virtual EQuorFileFormats GetFileFormat();
    // The kit's compression code of the file as the library's.
    virtual uint32_t GetCompression();
    // A kit call's error count as an error: the kit's first error, mapped.
    virtual CErrorAutoThrow CheckKitError(int kitResult, int unused = 0);
    // The library's error for a damaged file of that format.
    virtual QuorErrorCode GetFormatErrorCode(EQuorFileFormats format);
    // The kit takes the file for a JPEG or TIFF with Exif data, or camera raw.
    virtual bool IsExifFile(const char* path);
    virtual double RoundValue(double value, WORD digits);

    // What an open or load leaves; the queries read it.
    BITMAPINFOHEADER m_bmihFirstPage;
    uint32_t m_nKitCompression;
    CImageGearFormat m_format;
    uint32_t m_nPageCount;
    HIGEAR m_hImage;
    HIGEAR m_hThumbnail;
    HIGDOC m_hPageDocument;
    QmmHandle m_exifMain;
    SCallbackIOContext m_io;
    SImageInfo m_info;
    SImageInfoRead m_infoRead;
    SRasterSize m_rasterSize;
    SImageGearProgress m_progress;
    bool m_bUseEmbeddedProfile;
    bool m_bExifSRGB;
    void* m_hProfileHandle;
    SColorSpecRGB m_colorSpec;
    CMetaDataRead m_metadataRead;
    // Shared with whoever else holds the list: valid as long as the decoder
    // lives, whatever later reads do to the process-wide lists.
    CMetadataItemListPtr m_metadataItems;
    CICCReadColorProfile m_profile;
    bool m_bColorConverted;
    // What the decode report is to say: the kit's warnings of the loads, and
    // an embedded profile dropped because it does not fit the image.
    std::vector<QuorErrorCode> m_vecWarnings;
    void AddWarning(QuorErrorCode code);
    // The warnings the kit raised in the call just made, kept in m_vecWarnings.
    void NoteKitWarnings();

    // ---- Opening and loading ----
    CErrorAutoThrow OpenFile(const char* path, EQuorFileFormats format, bool bReadMetadata, bool bReadExif) override;
    CErrorAutoThrow OpenMemory(const BYTE* data, DWORD size, bool bReadMetadata) override;
    CErrorAutoThrow LoadFile(const char* path, SEncodeParms* parms, bool bThumbnailOnly, bool bAskSize,
                             CStatusControl* status, HWND hwndParent, bool bProbeOnly) override;
    CErrorAutoThrow LoadMemory(const BYTE* data, DWORD size, CStatusControl* status) override;
    CErrorAutoThrow LoadScaled(const char* path, const SRasterSize* size, SEncodeParms* parms,
                               CStatusControl* status) override;
    CErrorAutoThrow LoadThumbnailMemory(const BYTE* data, DWORD size, CStatusControl* status) override;
    CErrorAutoThrow GetDib(QmmHandle* out, bool bQuiet) override;
    CErrorAutoThrow GetPageDib(WORD page, QmmHandle* out) override;
    // Sets the kit's reduced-size controls for the next load of this file.
    virtual CErrorAutoThrow ConfigureScaledLoad(SEncodeParms* parms, bool bFitRasterSize, bool bAskSize,
                                                bool* pbKeepAspect, WORD* pnWidth, WORD* pnHeight, HWND hwndParent);
    // Every page with its extra channels, deep and CMYK pages included, into m_io.
    virtual CErrorAutoThrow LoadThroughPageCallbacks(const char* path, SEncodeParms* parms, CStatusControl* status,
                                                     bool bProbeOnly);

    // ---- Export ----
    CErrorAutoThrow GetFrame(WORD index, CRowIterator& out) override;
    CErrorAutoThrow GetAlphaChannelDib(WORD index, QmmHandle& out) override;
    CErrorAutoThrow GetAlphaChannelRows(WORD index, CRowIterator& out) override;
    CErrorAutoThrow GetFlattenedDib(QmmHandle& out) override;
    CErrorAutoThrow GetImageRows(CRowIterator& out, bool bQuiet) override;
    CErrorAutoThrow GetThumbnailDib(QmmHandle& out) override;
    virtual CErrorAutoThrow LoadPageDocument(const char* path);
    // One kit image as a normalised, colour-managed DIB block.
    virtual CErrorAutoThrow ExportDib(HIGEAR image, QmmHandle& out, bool bNormalize, bool bQuiet);
    // An 8-bit grey copy of a 16-bit grey image; a plain copy of other depths but 48 bits (124).
    virtual CErrorAutoThrow ReduceToEightBit(HIGEAR image, HIGEAR& out);
    virtual CErrorAutoThrow ReadColorProfile();
    // Exif dates and the collected text into the creator data; false without an Exif tree.
    virtual bool TransferExifToCreatorData();
    // One kit metadata item: to the collector, then to the read store.
    void OnMetadataItem(int kitFormat, const char* name, int id, int kind, const void* data, int type, int count,
                        unsigned flags);

private:
    // Throws the mapped error of a failed kit call.
    void RequireKit(int kitResult);

    // ---- Opening and loading helpers ----
    // The kit's metadata callbacks of one kit call: installed as asked, removed
    // (and the working record copied back) by Close, or by the destructor on any exit.
    struct SMetadataModes {
        explicit SMetadataModes(CImageGearDecoder* decoder) : pDecoder(decoder) {}
        ~SMetadataModes() { Remove(); }
        SMetadataModes(const SMetadataModes&) = delete;
        SMetadataModes& operator=(const SMetadataModes&) = delete;
        void Install(bool exif, bool items, bool tags);
        // Takes the callbacks away; the working record goes to m_info, the Exif tree to the decoder.
        void Close(bool keepDescription = false);
        void Remove();
        CImageGearDecoder* pDecoder;
        bool bExif = false, bItems = false, bTags = false;
    };
    void SetUpProgress(CStatusControl* status);
    // The profile a callback load captured becomes the one in use.
    void TakeLoadedProfile();
    // m_profile read from `data` for an image of that colour family
    // (kit colour space); one of another family is dropped with a warning.
    void UseEmbeddedProfile(BYTE* data, DWORD length, int family);
    // The kit's dimensions of a fresh image, checked, rendered and brought to 8 bits a channel.
    void PrepareLoadedImage(HIGEAR image);
    // m_bmihFirstPage from an export of m_hImage with that CMYK flag.
    void RefreshFirstPageHeader(int cmykFlag, bool checkDimensions);
    // Margins (left, top, right, bottom) are read and set; the crop ends it.
    void ApplyCameraCorrections(const char* path, CStatusControl* status, int margins[4]);
    // The kit image as a packed DIB block, normalised unless CMYK; `lockFailure` when it cannot be locked.
    QmmHandle ExportKitImage(HIGEAR image, const int32_t options[6], QuorErrorCode lockFailure, bool normalize);
    // A one-channel kit image as an 8-bit grey mask DIB (null when the channel image is invalid).
    QmmHandle ExportMask(HIGEAR channelImage);
};

// The kit's add-item callback while the decoder collects items; the context is the decoder.
int DecoderMetadataCallback(void* context, int kitFormat, const char* name, int id, int kind, const void* data,
                            int type, int count, unsigned flags);

// The distance between two (x, y) points.
double RasterDistance(const double* p, const double* q);

// Takes the kit's process-wide callbacks away: progress, tag and metadata.
void RemoveKitDecodeCallbacks();
