#include "framework/files/FlatDecodeConduit.h"

#include "pixel/RowIterator.h"

namespace {

// 202: what a flat conduit does not take or give, outside the other family's domain.
constexpr QuorErrorCode kUnwanted = eErrFileRead;

// The row export throws when global memory runs out; the codec gets the code.
template <class Body>
CErrorAutoThrow Caught(Body&& body) {
    try {
        return body();
    } catch (const CQException& e) {
        return e.GetCode() != eErrNone ? CErrorAutoThrow(e.GetCode()) : CErrorAutoThrow(eErrOutOfMemory);
    }
}

}  // namespace

CFlatDecodeConduit::CFlatDecodeConduit() : m_dib(QMM_NULL), m_eFormat(eFormatNone) {}

CFlatDecodeConduit::~CFlatDecodeConduit() {
    if (m_dib) _QMM_GlobalFree(m_dib, QMM_HERE);
    m_dib = QMM_NULL;
}

CErrorAutoThrow CFlatDecodeConduit::PutDIB(IBinAccessor* dib) {
    // The block held before is let go, not freed: its deliverer may still hold it.
    m_dib = dib;
    return CErrorAutoThrow();
}

CErrorAutoThrow CFlatDecodeConduit::PutDIBAndAlpha(IBinAccessor* dib, IBinAccessor*) { return PutDIB(dib); }

CErrorAutoThrow CFlatDecodeConduit::PutImageRows(CRowIterator* rows) {
    if (!rows) return eErrInvalidParameter;
    return Caught([&] { return rows->ExportToDibHandle(&m_dib); });
}

CErrorAutoThrow CFlatDecodeConduit::PutImageRowsAndAlpha(CRowIterator* rows, CRowIterator*) {
    return PutImageRows(rows);
}

CErrorAutoThrow CFlatDecodeConduit::GetFileFormat(EQuorFileFormats* format) {
    if (format) *format = m_eFormat;
    return CErrorAutoThrow();
}

CFlatBmpDecodeConduit::CFlatBmpDecodeConduit() { m_eFormat = eFormatBMP; }

CFlatBmpDecodeConduit::~CFlatBmpDecodeConduit() = default;

CFlatEncodeConduit::CFlatEncodeConduit() : m_dib(QMM_NULL), m_eFormat(eFormatNone) {}

CFlatEncodeConduit::~CFlatEncodeConduit() { m_dib = QMM_NULL; }

CErrorAutoThrow CFlatEncodeConduit::GetDIB(QmmHandle* dib) {
    // The encoder gets its own reference; what its handle held before is released.
    if (dib) *dib = m_dib;
    return CErrorAutoThrow();
}

CErrorAutoThrow CFlatEncodeConduit::GetDIBAndAlpha(QmmHandle* dib, QmmHandle*) { return GetDIB(dib); }

CErrorAutoThrow CFlatEncodeConduit::GetImageRows(CRowIterator* rows) {
    if (!rows) return eErrInvalidParameter;
    QmmHandle block = m_dib;
    return Caught([&] { return rows->CreateFromDibHandle(CQmmBinPtr(block), ePixelNone); });
}

CErrorAutoThrow CFlatEncodeConduit::GetImageRowsAndAlpha(CRowIterator* rows, CRowIterator*) {
    return GetImageRows(rows);
}

CErrorAutoThrow CFlatEncodeConduit::GetFileFormat(EQuorFileFormats* format) {
    if (format) *format = m_eFormat;
    return CErrorAutoThrow();
}

// --- CFlatDecodeConduit: fixed answers ---
bool CFlatDecodeConduit::WantAlphaChannels() { return false; }
bool CFlatDecodeConduit::WantSelection() { return false; }
bool CFlatDecodeConduit::WantImage() { return true; }
bool CFlatDecodeConduit::WantThumbnail() { return false; }
bool CFlatDecodeConduit::QueryDecodeFlag() { return true; }
bool CFlatDecodeConduit::QueryImportFlag() { return false; }
CErrorAutoThrow CFlatDecodeConduit::GetResolutionLevel(uint32_t*) { return kUnwanted; }
bool CFlatDecodeConduit::ReservedQuery() { return false; }
bool CFlatDecodeConduit::WantUpdateInPlace() { return false; }
bool CFlatDecodeConduit::WantSaveThumbnail() { return false; }
bool CFlatDecodeConduit::WantSaveComposite() { return false; }
CErrorAutoThrow CFlatDecodeConduit::PutGraphicAttributes(SGraphicAttributes*) { return CErrorAutoThrow(); }
CErrorAutoThrow CFlatDecodeConduit::PutExtendedInfo(SExtendedInfo*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::PutCreatorData(SCreatorData*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::PutExifData(IBinAccessor*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::PutEncodeParms(SEncodeParms*) { return CErrorAutoThrow(); }
CErrorAutoThrow CFlatDecodeConduit::ReservedPutA(void*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::PutPalette(SPaletteData*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::PutSelection(SSelectionData*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::PutLayer(SLayerData*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::SetPageCount(uint32_t) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::PutMemoryBlock(IBinAccessor*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::PutDataBuffer(IBinAccessor*, IBinAccessor*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::PutShape(SShapeData*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::EndShapes() { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::GetRasterSize(SRasterSize*) { return kUnwanted; }
bool CFlatDecodeConduit::IsCompositeSizeSufficient(SRasterSize*, SRasterSize*) { return false; }
CErrorAutoThrow CFlatDecodeConduit::PutComposite(SCompositeImage*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::SetAlphaChannelCount(uint32_t) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::PutAlphaChannel(SAlphaChannelData*) { return kUnwanted; }
CErrorAutoThrow CFlatDecodeConduit::GetPalette(SPaletteData*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::ReleasePalette(SPaletteData*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetDIB(QmmHandle*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetDIBAndAlpha(QmmHandle*, QmmHandle*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetImageRows(CRowIterator*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetImageRowsAndAlpha(CRowIterator*, CRowIterator*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::BeforeGetLayer() { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetLayer(SLayerData*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::ReleaseLayer(SLayerData*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetShapes(SShapeData*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetComposite(SCompositeImage*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::ReleaseComposite(SCompositeImage*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetAlphaChannelCount(uint32_t, uint32_t*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetTransparencyChannel(uint32_t, SAlphaChannelData*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetAlphaChannel(uint32_t, SAlphaChannelData*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::ReleaseAlphaChannel(SAlphaChannelData*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetSelection(SSelectionData*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::ReleaseSelection(SSelectionData*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetGraphicAttributes(SGraphicAttributes*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetExtendedInfo(SExtendedInfo*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetEncodeParms(SEncodeParms*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetCreatorData(SCreatorData*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetExifData(QmmHandle*) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetMetadataObject(void**) { return eErrDecodeConduitUnsupported; }
CErrorAutoThrow CFlatDecodeConduit::GetDecodeOptions(SDecodeReport*) { return CErrorAutoThrow(); }
CErrorAutoThrow CFlatDecodeConduit::PutDecodeReport(SDecodeReport*) { return CErrorAutoThrow(); }
CErrorAutoThrow CFlatDecodeConduit::ReservedPutB(void*) { return CErrorAutoThrow(); }

// --- CFlatEncodeConduit: fixed answers ---
bool CFlatEncodeConduit::WantAlphaChannels() { return false; }
bool CFlatEncodeConduit::WantSelection() { return false; }
bool CFlatEncodeConduit::WantImage() { return false; }
bool CFlatEncodeConduit::WantThumbnail() { return false; }
bool CFlatEncodeConduit::QueryDecodeFlag() { return false; }
bool CFlatEncodeConduit::QueryImportFlag() { return false; }
CErrorAutoThrow CFlatEncodeConduit::GetResolutionLevel(uint32_t*) { return kUnwanted; }
bool CFlatEncodeConduit::ReservedQuery() { return false; }
bool CFlatEncodeConduit::WantUpdateInPlace() { return false; }
bool CFlatEncodeConduit::WantSaveThumbnail() { return false; }
bool CFlatEncodeConduit::WantSaveComposite() { return true; }
CErrorAutoThrow CFlatEncodeConduit::PutGraphicAttributes(SGraphicAttributes*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutExtendedInfo(SExtendedInfo*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutCreatorData(SCreatorData*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutExifData(IBinAccessor*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutEncodeParms(SEncodeParms*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::ReservedPutA(void*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::PutPalette(SPaletteData*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutSelection(SSelectionData*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutLayer(SLayerData*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutDIB(IBinAccessor*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutDIBAndAlpha(IBinAccessor*, IBinAccessor*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutImageRows(CRowIterator*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutImageRowsAndAlpha(CRowIterator*, CRowIterator*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::SetPageCount(uint32_t) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutMemoryBlock(IBinAccessor*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutDataBuffer(IBinAccessor*, IBinAccessor*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutShape(SShapeData*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::EndShapes() { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::GetRasterSize(SRasterSize*) { return eErrEncodeConduitUnsupported; }
bool CFlatEncodeConduit::IsCompositeSizeSufficient(SRasterSize*, SRasterSize*) { return false; }
CErrorAutoThrow CFlatEncodeConduit::PutComposite(SCompositeImage*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::SetAlphaChannelCount(uint32_t) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::PutAlphaChannel(SAlphaChannelData*) { return eErrEncodeConduitUnsupported; }
CErrorAutoThrow CFlatEncodeConduit::GetPalette(SPaletteData*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::ReleasePalette(SPaletteData*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::BeforeGetLayer() { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetLayer(SLayerData*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::ReleaseLayer(SLayerData*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetShapes(SShapeData*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetComposite(SCompositeImage*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::ReleaseComposite(SCompositeImage*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetAlphaChannelCount(uint32_t, uint32_t*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetTransparencyChannel(uint32_t, SAlphaChannelData*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetAlphaChannel(uint32_t, SAlphaChannelData*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::ReleaseAlphaChannel(SAlphaChannelData*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetSelection(SSelectionData*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::ReleaseSelection(SSelectionData*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetGraphicAttributes(SGraphicAttributes*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetExtendedInfo(SExtendedInfo*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetEncodeParms(SEncodeParms*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetCreatorData(SCreatorData*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetExifData(QmmHandle*) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetMetadataObject(void**) { return kUnwanted; }
CErrorAutoThrow CFlatEncodeConduit::GetDecodeOptions(SDecodeReport*) { return CErrorAutoThrow(); }
CErrorAutoThrow CFlatEncodeConduit::PutDecodeReport(SDecodeReport*) { return CErrorAutoThrow(); }
CErrorAutoThrow CFlatEncodeConduit::ReservedPutB(void*) { return CErrorAutoThrow(); }

