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

#include "framework/FileFormats.h"
#include "framework/FileRequest.h"
#include "framework/ImageRecords.h"
#include "framework/UnknownImpl.h"
#include "imagegear/ImageGearCallbackIO.h"
#include "imagegear/ImageGearCodec.h"
#include "imagegear/ImageGearFormat.h"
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
    virtual CErrorAutoThrow GetMetadataItems(CMetadataItemList** items) = 0;
    virtual CErrorAutoThrow GetAlphaChannelCount(WORD* count) = 0;
    virtual CErrorAutoThrow GetPageCount(WORD* count) = 0;
    virtual CErrorAutoThrow GetResolution(SResolution* resolution) = 0;
    virtual CErrorAutoThrow ResetColorConverted() = 0;
    virtual bool IsColorConverted() = 0;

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

private:
    // Throws the mapped error of a failed kit call.
    void RequireKit(int kitResult);
};

// Takes the kit's process-wide callbacks away: progress, tag and metadata.
void RemoveKitDecodeCallbacks();
