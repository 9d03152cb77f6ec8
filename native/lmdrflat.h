// The thumbnail entry point of the native format: a document's facts and
// stored picture without opening the whole document.
#pragma once

#include "framework/FlatDecodeConduit.h"
#include "framework/ImageRecords.h"
#include "pixel/RowIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

struct SImageInfo;

// Fills `info` (when given) with the document's attributes, format options,
// extended information, creator texts, Exif tree (the caller's, freed with
// FreePrimary) and alpha channel count, and returns in `picture` (when given)
// the stored thumbnail, or the stored composite, as a packed DIB in a global
// memory handle that the caller owns. A document that cannot be read, or that
// holds no picture of at least 100 pixels in width or height (or of the
// document's own size), gives success with `picture` null. 211 for a null or
// empty path, 101 for a path longer than 512 characters, 102 when the
// picture's memory cannot be had.
KFF_API CErrorAutoThrow DecodeThumbnailLMD(const char* path, void** picture, SImageInfo* info);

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
