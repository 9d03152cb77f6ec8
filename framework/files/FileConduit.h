// The adapter that lets the library run its own entry points against an
// in-memory image: an object that embeds a callback table whose entries are
// thunks forwarding each callback to one virtual operation of the object.
//
// A conduit lives on the stack of one flat entry point for one call of an
// ordinary entry point; it must not move while its table is in use, since the
// table's Context holds its address.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

// Marks a Context filled by a conduit; the next field is the conduit itself.
constexpr uint32_t kConduitMagic = 0xFF0C8680;

// Holds the table right after the object's virtual-table pointer; built cleared.
class CCallbackTableHolder {
public:
    CCallbackTableHolder();
    virtual ~CCallbackTableHolder();
    CCallbackTableHolder(const CCallbackTableHolder&) = delete;
    CCallbackTableHolder& operator=(const CCallbackTableHolder&) = delete;

    tSFILECALLBACKS* GetTable() { return &m_table; }
    const tSFILECALLBACKS* GetTable() const { return &m_table; }

protected:
    tSFILECALLBACKS m_table;
};

// Every operation serves one table entry and takes that entry's arguments
// after the Context. Questions answer bool; everything else returns an error
// object whose code travels back to the codec. A subclass provides them all
// (the flat conduits give the two families of defaults).
//
// PutImageRows and PutImageRowsAndAlpha have the shapes of their entries, but
// no thunk is installed for those entries: a decoder finds them absent.
class CFileConduit : public CCallbackTableHolder {
public:
    CFileConduit();
    ~CFileConduit() override;

    virtual bool WantAlphaChannels() = 0;                                             //  1, entry  20
    virtual bool WantSelection() = 0;                                                 //  2, entry  36
    virtual bool WantImage() = 0;                                                     //  3, entry  24
    virtual bool WantThumbnail() = 0;                                                 //  4, entry  44
    virtual bool QueryDecodeFlag() = 0;                                               //  5, entry  28
    virtual bool QueryImportFlag() = 0;                                               //  6, entry 188
    virtual CErrorAutoThrow GetResolutionLevel(uint32_t* level) = 0;                  //  7, entry 172
    virtual bool ReservedQuery() = 0;                                                 //  8, entry  92
    virtual bool WantUpdateInPlace() = 0;                                             //  9, entry  72
    virtual bool WantSaveThumbnail() = 0;                                             // 10, entry  68
    virtual bool WantSaveComposite() = 0;                                             // 11, entry  60
    virtual CErrorAutoThrow PutGraphicAttributes(SGraphicAttributes* attributes) = 0; // 12, entry 244
    virtual CErrorAutoThrow PutExtendedInfo(SExtendedInfo* info) = 0;                 // 13, entry 236
    virtual CErrorAutoThrow PutCreatorData(SCreatorData* creator) = 0;                // 14, entry 216
    virtual CErrorAutoThrow PutExifData(IBinAccessor* exif) = 0;                      // 15, entry 224
    virtual CErrorAutoThrow PutEncodeParms(SEncodeParms* parms) = 0;                  // 16, entry 228
    virtual CErrorAutoThrow ReservedPutA(void* data) = 0;                             // 17, entry 240
    virtual CErrorAutoThrow PutPalette(SPaletteData* palette) = 0;                    // 18, entry 196
    virtual CErrorAutoThrow PutSelection(SSelectionData* selection) = 0;              // 19, entry 288
    virtual CErrorAutoThrow PutLayer(SLayerData* layer) = 0;                          // 20, entry 252
    virtual CErrorAutoThrow PutDIB(IBinAccessor* dib) = 0;                            // 21, entry 200
    virtual CErrorAutoThrow PutDIBAndAlpha(IBinAccessor* dib, IBinAccessor* alpha) = 0;  // 22, entry 204
    virtual CErrorAutoThrow PutImageRows(CRowIterator* rows) = 0;                     // 23, no entry
    virtual CErrorAutoThrow PutImageRowsAndAlpha(CRowIterator* rows, CRowIterator* alpha) = 0;  // 24, no entry
    virtual CErrorAutoThrow SetPageCount(uint32_t count) = 0;                         // 25, entry 284
    virtual CErrorAutoThrow PutMemoryBlock(IBinAccessor* page) = 0;                   // 26, entry 256
    virtual CErrorAutoThrow PutDataBuffer(IBinAccessor* page, IBinAccessor* alpha) = 0;  // 27, entry 264
    virtual CErrorAutoThrow PutShape(SShapeData* shape) = 0;                          // 28, entry 268
    virtual CErrorAutoThrow EndShapes() = 0;                                          // 29, entry  40
    virtual CErrorAutoThrow GetRasterSize(SRasterSize* size) = 0;                     // 30, entry 128
    virtual bool IsCompositeSizeSufficient(SRasterSize* stored, SRasterSize* full) = 0;  // 31, entry 328
    virtual CErrorAutoThrow PutComposite(SCompositeImage* composite) = 0;             // 32, entry 292
    virtual CErrorAutoThrow SetAlphaChannelCount(uint32_t count) = 0;                 // 33, entry 192
    virtual CErrorAutoThrow PutAlphaChannel(SAlphaChannelData* channel) = 0;          // 34, entry 248
    virtual CErrorAutoThrow GetPalette(SPaletteData* palette) = 0;                    // 35, entry  96
    virtual CErrorAutoThrow ReleasePalette(SPaletteData* palette) = 0;                // 36, entry 304
    virtual CErrorAutoThrow GetDIB(QmmHandle* dib) = 0;                               // 37, entry 100
    virtual CErrorAutoThrow GetDIBAndAlpha(QmmHandle* dib, QmmHandle* alpha) = 0;     // 38, entry 104
    virtual CErrorAutoThrow GetImageRows(CRowIterator* rows) = 0;                     // 39, entry 108
    virtual CErrorAutoThrow GetImageRowsAndAlpha(CRowIterator* rows, CRowIterator* alpha) = 0;  // 40, entry 112
    virtual CErrorAutoThrow BeforeGetLayer() = 0;                                     // 41, entry 320
    virtual CErrorAutoThrow GetLayer(SLayerData* layer) = 0;                          // 42, entry 152
    virtual CErrorAutoThrow ReleaseLayer(SLayerData* layer) = 0;                      // 43, entry 308
    virtual CErrorAutoThrow GetShapes(SShapeData* shape) = 0;                         // 44, entry 156
    virtual CErrorAutoThrow GetComposite(SCompositeImage* composite) = 0;             // 45, entry 184
    virtual CErrorAutoThrow ReleaseComposite(SCompositeImage* composite) = 0;         // 46, entry 316
    virtual CErrorAutoThrow GetAlphaChannelCount(uint32_t flag, uint32_t* count) = 0; // 47, entry  88
    virtual CErrorAutoThrow GetTransparencyChannel(uint32_t flag, SAlphaChannelData* channel) = 0;  // 48, entry 176
    virtual CErrorAutoThrow GetAlphaChannel(uint32_t flag, SAlphaChannelData* channel) = 0;  // 49, entry 148
    virtual CErrorAutoThrow ReleaseAlphaChannel(SAlphaChannelData* channel) = 0;      // 50, entry 300
    virtual CErrorAutoThrow GetSelection(SSelectionData* selection) = 0;              // 51, entry 180
    virtual CErrorAutoThrow ReleaseSelection(SSelectionData* selection) = 0;          // 52, entry 312
    virtual CErrorAutoThrow GetGraphicAttributes(SGraphicAttributes* attributes) = 0; // 53, entry 144
    virtual CErrorAutoThrow GetExtendedInfo(SExtendedInfo* info) = 0;                 // 54, entry 136
    virtual CErrorAutoThrow GetEncodeParms(SEncodeParms* parms) = 0;                  // 55, entry 132
    virtual CErrorAutoThrow GetFileFormat(EQuorFileFormats* format) = 0;              // 56, entry 140
    virtual CErrorAutoThrow GetCreatorData(SCreatorData* creator) = 0;                // 57, entry 116
    virtual CErrorAutoThrow GetExifData(QmmHandle* exif) = 0;                         // 58, entry 120
    virtual CErrorAutoThrow GetMetadataObject(void** object) = 0;                     // 59, entry 124
    virtual CErrorAutoThrow GetDecodeOptions(SDecodeReport* report) = 0;              // 60, entry 332
    virtual CErrorAutoThrow PutDecodeReport(SDecodeReport* report) = 0;               // 61, entry 336
    virtual CErrorAutoThrow ReservedPutB(void* data) = 0;                             // 62, entry 340

    // The conduit a Context belongs to; null for a null, foreign or damaged Context.
    static CFileConduit* FromContext(void* context);
};
