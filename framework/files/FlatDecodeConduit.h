// The two conduit families between a flat entry point and an ordinary one.
// A decode conduit answers a decoder as a host that wants the flat image only
// and keeps what is delivered as a packed DIB in one block; an encode conduit
// answers an encoder as a host holding one packed DIB and supplies it in the
// form asked for. Everything else gets a fixed answer, so a subclass overrides
// only what its entry point needs: a decoder that fetches encoder data gets
// 650, an encoder that delivers decoder data 651, any other unwanted delivery
// or fetch 202.
#pragma once

#include "framework/files/FileConduit.h"
#include "framework/identify/FileFormats.h"
#include "platform/memory/QMemory.h"

class CFlatDecodeConduit : public CFileConduit {
public:
    CFlatDecodeConduit();
    // Frees the block still held: a decode that failed half-way leaves nothing behind.
    ~CFlatDecodeConduit() override;

    bool WantAlphaChannels() override;
    bool WantSelection() override;
    bool WantImage() override;
    bool WantThumbnail() override;
    bool QueryDecodeFlag() override;
    bool QueryImportFlag() override;
    CErrorAutoThrow GetResolutionLevel(uint32_t* level) override;
    bool ReservedQuery() override;
    bool WantUpdateInPlace() override;
    bool WantSaveThumbnail() override;
    bool WantSaveComposite() override;
    CErrorAutoThrow PutGraphicAttributes(SGraphicAttributes* attributes) override;
    CErrorAutoThrow PutExtendedInfo(SExtendedInfo* info) override;
    CErrorAutoThrow PutCreatorData(SCreatorData* creator) override;
    CErrorAutoThrow PutExifData(IBinAccessor* exif) override;
    CErrorAutoThrow PutEncodeParms(SEncodeParms* parms) override;
    CErrorAutoThrow ReservedPutA(void* data) override;
    CErrorAutoThrow PutPalette(SPaletteData* palette) override;
    CErrorAutoThrow PutSelection(SSelectionData* selection) override;
    CErrorAutoThrow PutLayer(SLayerData* layer) override;
    CErrorAutoThrow PutDIB(IBinAccessor* dib) override;
    CErrorAutoThrow PutDIBAndAlpha(IBinAccessor* dib, IBinAccessor* alpha) override;
    CErrorAutoThrow PutImageRows(CRowIterator* rows) override;
    CErrorAutoThrow PutImageRowsAndAlpha(CRowIterator* rows, CRowIterator* alpha) override;
    CErrorAutoThrow SetPageCount(uint32_t count) override;
    CErrorAutoThrow PutMemoryBlock(IBinAccessor* page) override;
    CErrorAutoThrow PutDataBuffer(IBinAccessor* page, IBinAccessor* alpha) override;
    CErrorAutoThrow PutShape(SShapeData* shape) override;
    CErrorAutoThrow EndShapes() override;
    CErrorAutoThrow GetRasterSize(SRasterSize* size) override;
    bool IsCompositeSizeSufficient(SRasterSize* stored, SRasterSize* full) override;
    CErrorAutoThrow PutComposite(SCompositeImage* composite) override;
    CErrorAutoThrow SetAlphaChannelCount(uint32_t count) override;
    CErrorAutoThrow PutAlphaChannel(SAlphaChannelData* channel) override;
    CErrorAutoThrow GetPalette(SPaletteData* palette) override;
    CErrorAutoThrow ReleasePalette(SPaletteData* palette) override;
    CErrorAutoThrow GetDIB(QmmHandle* dib) override;
    CErrorAutoThrow GetDIBAndAlpha(QmmHandle* dib, QmmHandle* alpha) override;
    CErrorAutoThrow GetImageRows(CRowIterator* rows) override;
    CErrorAutoThrow GetImageRowsAndAlpha(CRowIterator* rows, CRowIterator* alpha) override;
    CErrorAutoThrow BeforeGetLayer() override;
    CErrorAutoThrow GetLayer(SLayerData* layer) override;
    CErrorAutoThrow ReleaseLayer(SLayerData* layer) override;
    CErrorAutoThrow GetShapes(SShapeData* shape) override;
    CErrorAutoThrow GetComposite(SCompositeImage* composite) override;
    CErrorAutoThrow ReleaseComposite(SCompositeImage* composite) override;
    CErrorAutoThrow GetAlphaChannelCount(uint32_t flag, uint32_t* count) override;
    CErrorAutoThrow GetTransparencyChannel(uint32_t flag, SAlphaChannelData* channel) override;
    CErrorAutoThrow GetAlphaChannel(uint32_t flag, SAlphaChannelData* channel) override;
    CErrorAutoThrow ReleaseAlphaChannel(SAlphaChannelData* channel) override;
    CErrorAutoThrow GetSelection(SSelectionData* selection) override;
    CErrorAutoThrow ReleaseSelection(SSelectionData* selection) override;
    CErrorAutoThrow GetGraphicAttributes(SGraphicAttributes* attributes) override;
    CErrorAutoThrow GetExtendedInfo(SExtendedInfo* info) override;
    CErrorAutoThrow GetEncodeParms(SEncodeParms* parms) override;
    CErrorAutoThrow GetFileFormat(EQuorFileFormats* format) override;
    CErrorAutoThrow GetCreatorData(SCreatorData* creator) override;
    CErrorAutoThrow GetExifData(QmmHandle* exif) override;
    CErrorAutoThrow GetMetadataObject(void** object) override;
    CErrorAutoThrow GetDecodeOptions(SDecodeReport* report) override;
    CErrorAutoThrow PutDecodeReport(SDecodeReport* report) override;
    CErrorAutoThrow ReservedPutB(void* data) override;

    // The packed DIB received; empty until something is delivered. Owned. A
    // flat entry point takes it out on success, leaving it empty.
    QmmHandle m_dib;
    // The answer to GetFileFormat.
    EQuorFileFormats m_eFormat;
};

// The conduit of the BMP flat decoders: tells the decoder it reads a BMP.
class CFlatBmpDecodeConduit : public CFlatDecodeConduit {
public:
    CFlatBmpDecodeConduit();
    ~CFlatBmpDecodeConduit() override;
};

class CFlatEncodeConduit : public CFileConduit {
public:
    CFlatEncodeConduit();
    // Drops the reference; the block stays the caller's.
    ~CFlatEncodeConduit() override;

    bool WantAlphaChannels() override;
    bool WantSelection() override;
    bool WantImage() override;
    bool WantThumbnail() override;
    bool QueryDecodeFlag() override;
    bool QueryImportFlag() override;
    CErrorAutoThrow GetResolutionLevel(uint32_t* level) override;
    bool ReservedQuery() override;
    bool WantUpdateInPlace() override;
    bool WantSaveThumbnail() override;
    bool WantSaveComposite() override;
    CErrorAutoThrow PutGraphicAttributes(SGraphicAttributes* attributes) override;
    CErrorAutoThrow PutExtendedInfo(SExtendedInfo* info) override;
    CErrorAutoThrow PutCreatorData(SCreatorData* creator) override;
    CErrorAutoThrow PutExifData(IBinAccessor* exif) override;
    CErrorAutoThrow PutEncodeParms(SEncodeParms* parms) override;
    CErrorAutoThrow ReservedPutA(void* data) override;
    CErrorAutoThrow PutPalette(SPaletteData* palette) override;
    CErrorAutoThrow PutSelection(SSelectionData* selection) override;
    CErrorAutoThrow PutLayer(SLayerData* layer) override;
    CErrorAutoThrow PutDIB(IBinAccessor* dib) override;
    CErrorAutoThrow PutDIBAndAlpha(IBinAccessor* dib, IBinAccessor* alpha) override;
    CErrorAutoThrow PutImageRows(CRowIterator* rows) override;
    CErrorAutoThrow PutImageRowsAndAlpha(CRowIterator* rows, CRowIterator* alpha) override;
    CErrorAutoThrow SetPageCount(uint32_t count) override;
    CErrorAutoThrow PutMemoryBlock(IBinAccessor* page) override;
    CErrorAutoThrow PutDataBuffer(IBinAccessor* page, IBinAccessor* alpha) override;
    CErrorAutoThrow PutShape(SShapeData* shape) override;
    CErrorAutoThrow EndShapes() override;
    CErrorAutoThrow GetRasterSize(SRasterSize* size) override;
    bool IsCompositeSizeSufficient(SRasterSize* stored, SRasterSize* full) override;
    CErrorAutoThrow PutComposite(SCompositeImage* composite) override;
    CErrorAutoThrow SetAlphaChannelCount(uint32_t count) override;
    CErrorAutoThrow PutAlphaChannel(SAlphaChannelData* channel) override;
    CErrorAutoThrow GetPalette(SPaletteData* palette) override;
    CErrorAutoThrow ReleasePalette(SPaletteData* palette) override;
    CErrorAutoThrow GetDIB(QmmHandle* dib) override;
    CErrorAutoThrow GetDIBAndAlpha(QmmHandle* dib, QmmHandle* alpha) override;
    CErrorAutoThrow GetImageRows(CRowIterator* rows) override;
    CErrorAutoThrow GetImageRowsAndAlpha(CRowIterator* rows, CRowIterator* alpha) override;
    CErrorAutoThrow BeforeGetLayer() override;
    CErrorAutoThrow GetLayer(SLayerData* layer) override;
    CErrorAutoThrow ReleaseLayer(SLayerData* layer) override;
    CErrorAutoThrow GetShapes(SShapeData* shape) override;
    CErrorAutoThrow GetComposite(SCompositeImage* composite) override;
    CErrorAutoThrow ReleaseComposite(SCompositeImage* composite) override;
    CErrorAutoThrow GetAlphaChannelCount(uint32_t flag, uint32_t* count) override;
    CErrorAutoThrow GetTransparencyChannel(uint32_t flag, SAlphaChannelData* channel) override;
    CErrorAutoThrow GetAlphaChannel(uint32_t flag, SAlphaChannelData* channel) override;
    CErrorAutoThrow ReleaseAlphaChannel(SAlphaChannelData* channel) override;
    CErrorAutoThrow GetSelection(SSelectionData* selection) override;
    CErrorAutoThrow ReleaseSelection(SSelectionData* selection) override;
    CErrorAutoThrow GetGraphicAttributes(SGraphicAttributes* attributes) override;
    CErrorAutoThrow GetExtendedInfo(SExtendedInfo* info) override;
    CErrorAutoThrow GetEncodeParms(SEncodeParms* parms) override;
    CErrorAutoThrow GetFileFormat(EQuorFileFormats* format) override;
    CErrorAutoThrow GetCreatorData(SCreatorData* creator) override;
    CErrorAutoThrow GetExifData(QmmHandle* exif) override;
    CErrorAutoThrow GetMetadataObject(void** object) override;
    CErrorAutoThrow GetDecodeOptions(SDecodeReport* report) override;
    CErrorAutoThrow PutDecodeReport(SDecodeReport* report) override;
    CErrorAutoThrow ReservedPutB(void* data) override;

    // The packed DIB to supply: a reference to the caller's block, never freed here.
    QmmHandle m_dib;
    // The answer to GetFileFormat.
    EQuorFileFormats m_eFormat;
};
