// The thumbnail entry point of the native format: a document's facts and
// stored picture without opening the whole document.
#pragma once

#include "framework/files/FlatDecodeConduit.h"
#include "framework/host/ImageRecords.h"
#include "native/LmdCodec.h"
#include "pixel/RowIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

struct SImageInfo;

// The host the thumbnail entry point plays for the native decoder: it asks for
// the thumbnail only, copies the facts into the record and keeps the picture.
class CLmdThumbnailConduit : public CFlatDecodeConduit {
public:
    CLmdThumbnailConduit();
    ~CLmdThumbnailConduit() override;

    // Facts only (101 without a record).
    CErrorAutoThrow InitInfo(SImageInfo* info);
    // Facts and the picture of at least the requested size (101 without a request).
    CErrorAutoThrow InitPicture(const SRasterSize* request, SImageInfo* info);

    bool WantImage() override;
    bool WantThumbnail() override;
    CErrorAutoThrow PutGraphicAttributes(SGraphicAttributes* attributes) override;
    CErrorAutoThrow PutExtendedInfo(SExtendedInfo* info) override;
    CErrorAutoThrow PutCreatorData(SCreatorData* creator) override;
    CErrorAutoThrow PutExifData(IBinAccessor* exif) override;
    CErrorAutoThrow PutEncodeParms(SEncodeParms* parms) override;
    CErrorAutoThrow PutPalette(SPaletteData* palette) override;
    bool IsCompositeSizeSufficient(SRasterSize* stored, SRasterSize* full) override;
    CErrorAutoThrow PutComposite(SCompositeImage* composite) override;
    CErrorAutoThrow SetAlphaChannelCount(uint32_t count) override;
    CErrorAutoThrow GetDecodeOptions(SDecodeReport* report) override;

    CRowIterator itPicture;  // the kept picture; empty until a thumbnail is delivered
    bool bWantPicture = false;
    SImageInfo* pInfo = nullptr;
    const SRasterSize* pRequest = nullptr;
};

// Clears the record and sets its size fields, the native format's number and
// no transparent index.
void ResetImageInfo(SImageInfo& info);
