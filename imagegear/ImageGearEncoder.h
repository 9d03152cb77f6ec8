// The object through which the bridge writes one image with the imaging kit:
// it turns a packed DIB into a kit image, chooses the kit's format code and
// save options, hands the kit the per-format extension items, text fields
// and resolution through callbacks, and saves to a named file or into a new
// memory block. A named file is written under a temporary name beside it and
// takes its place only when the kit finished, so a failure or a cancel leaves
// an existing file as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/identify/FileFormats.h"
#include "framework/host/ImageRecords.h"
#include "framework/identify/UnknownImpl.h"
#include "imagegear/ImageGearCodec.h"
#include "imagegear/ImageGearProgress.h"
#include "metadata/ExifWriteCB.h"
#include "platform/errors/QuorErrors.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/memory/QMemory.h"

class CStatusControl;
class CDibIterator;
class CRowIterator;
class CMetadataItemList;

// One item handed to the kit while it writes a GIF, JPEG or TIFF file.
struct SExtensionItem {
    const char* pszName;  // a constant string; null for TIFF fields
    uint32_t nId;
    uint32_t nKind;  // 1 group start, 2 value, 3 group end
    void* pData;     // owned (new[]), null for groups
    uint32_t nType;
    uint32_t nCount;
    uint32_t nKitFlag;
};

// The working record of one save: the image's records and its extension items.
struct SImageGearSaveRecord {
    SImageInfo info;
    SExtensionItem* pExtItems = nullptr;
    uint16_t nExtItemCount = 0;
    uint16_t nExtItemNext = 0;
};

// The private value of the save's progress callback: ticks of the kit whose
// total is nSkipTotal (the Exif thumbnail's rows) are not counted.
struct SImageGearSaveProgress {
    SImageGearProgress progress;
    uint32_t nSkipTotal;
};

struct IImageGearEncoder : IUnknown {
    virtual CErrorAutoThrow SaveImage(const char* path, QmmHandle* dib, std::vector<QmmHandle>* transparency,
                                      SEncodeParms* parms, SGraphicAttributes* attributes, SExtendedInfo* extended,
                                      SCreatorData* creator, CMetadataItemList* iptc, QmmHandle* exifMain,
                                      CStatusControl* status) = 0;
    virtual CErrorAutoThrow SaveImageToMemory(QmmHandle* outBlock, uint32_t* outSize, QmmHandle* dib,
                                              std::vector<QmmHandle>* transparency, SEncodeParms* parms,
                                              SGraphicAttributes* attributes, SExtendedInfo* extended,
                                              SCreatorData* creator, QmmHandle* exifMain,
                                              CStatusControl* status) = 0;
    // Saves an image handed over in bands of rows, with optional transparency rows.
    virtual CErrorAutoThrow SaveImageRows(const char* path, CRowIterator* rows,
                                          std::vector<CRowIterator>* transparency, SEncodeParms* parms,
                                          SGraphicAttributes* attributes, SExtendedInfo* extended,
                                          SCreatorData* creator, CComQIPtr<IBinAccessor>* exifMain,
                                          CStatusControl* status, bool* bHighDepth) = 0;

protected:
    virtual ~IImageGearEncoder() = default;
};

class CImageGearEncoder : public TUnknownImpl<CImageGearEncoder, IImageGearEncoder> {
public:
    CImageGearEncoder();
    ~CImageGearEncoder() override;
    CImageGearEncoder(const CImageGearEncoder&) = delete;
    CImageGearEncoder& operator=(const CImageGearEncoder&) = delete;

    static const _SInterfaceEntry* GetClassInterfaceTable();

    CErrorAutoThrow SaveImage(const char* path, QmmHandle* dib, std::vector<QmmHandle>* transparency,
                              SEncodeParms* parms, SGraphicAttributes* attributes, SExtendedInfo* extended,
                              SCreatorData* creator, CMetadataItemList* iptc, QmmHandle* exifMain,
                              CStatusControl* status) override;
    CErrorAutoThrow SaveImageToMemory(QmmHandle* outBlock, uint32_t* outSize, QmmHandle* dib,
                                      std::vector<QmmHandle>* transparency, SEncodeParms* parms,
                                      SGraphicAttributes* attributes, SExtendedInfo* extended,
                                      SCreatorData* creator, QmmHandle* exifMain, CStatusControl* status) override;
    CErrorAutoThrow SaveImageRows(const char* path, CRowIterator* rows, std::vector<CRowIterator>* transparency,
                                  SEncodeParms* parms, SGraphicAttributes* attributes, SExtendedInfo* extended,
                                  SCreatorData* creator, CComQIPtr<IBinAccessor>* exifMain, CStatusControl* status,
                                  bool* bHighDepth) override;

    // The kit format code for the request and its save options; 103 with
    // *kitFormat 0 for a format the kit does not write.
    virtual CErrorAutoThrow SetSaveOptions(SEncodeParms* parms, SGraphicAttributes* attributes,
                                           SCreatorData* creator, HIGEAR image, bool hasTransparency, bool hasExif,
                                           uint8_t exifFlag, int* kitFormat);
    virtual CErrorAutoThrow BuildExtensionItems(SImageGearSaveRecord* record);
    virtual void FreeExtensionItems(SImageGearSaveRecord* record);
    virtual CErrorAutoThrow ApplyFormatSettings(HIGEAR image, SImageGearSaveRecord* record, EQuorFileFormats format);
    virtual CErrorAutoThrow SetKitResolution(HIGEAR image, const SResolution* resolution);
    // The kit image of a packed DIB; a 32-bit DIB is marked as CMYK in its own header.
    virtual CErrorAutoThrow CreateKitImageFromDib(QmmHandle* dib, HIGEAR* image, bool greyscale);
    virtual CErrorAutoThrow CreateKitImageFromIterator(CDibIterator* iterator, HIGEAR* image, int unused = 0);
    // A 1-bit mask of an 8-bit grey transparency: set where the grey is 128 or more.
    virtual CErrorAutoThrow MakeBilevelTransparency(QmmHandle* dib, QmmHandle* out, int unused = 0);
    virtual CErrorAutoThrow CheckKitError(int count, int unused = 0);
    // Keeps the APP1 segment of a JPEG with Exif below 64 KB by shrinking or dropping the thumbnail.
    virtual void FitThumbnail(HIGEAR image, SMetadataItemArray* items);
    // The JPEG size of the image reduced to w x h; 0 when it cannot be had.
    virtual uint32_t EstimateThumbnailSize(HIGEAR image, int width, int height);
    // Refills the list's write queue from its items, leaving out datasets 117 and 118.
    void PrepareIptcWriteQueue(CMetadataItemList* iptc);

private:
    // The colour image and, when given, the first transparency as its alpha channel.
    CErrorAutoThrow MakeSaveImage(QmmHandle* dib, std::vector<QmmHandle>* transparency, const SEncodeParms& parms,
                                  const SGraphicAttributes& attributes, bool cmyk, bool bilevel, HIGEAR* image);
    CErrorAutoThrow PrepareSave(HIGEAR image, SImageGearSaveRecord& record, bool withFieldEnum, bool hasExif,
                                uint8_t exifFlag, CStatusControl* status, SImageGearSaveProgress& progress,
                                int* kitFormat);
};

// The kit's callbacks of a save; each answers 0 for a call it cannot serve.
int ExtensionItemNextCallback(void* priv, int kitFormat, const char** name, int* id, int* kind, BYTE** data,
                              int* type, int* count, int* kitFlag);
int TgaDescriptorValueCallback(void* priv, int kitFormat, int a3, int id, int kind, BYTE* data, int a7, int a8,
                               int a9, BYTE** outData, int* type, int* count);
int TiffExtraTagCallback(void* priv, int* tag, int* type, void** data, int* count);
int SaveFieldValueCallback(void* record, unsigned id, unsigned* type, BYTE* buffer, unsigned size);
unsigned SaveIccProfileCallback(void* profilePart, BYTE** data, unsigned* length);
int ImageGearSaveProgressCallback(void* priv, int unused, unsigned total);
