#include "tools/kff/KffHost.h"

#include <cstring>
#include <memory>
#include <new>

#include "framework/EntryGuard.h"
#include "metadata/ExifTree.h"
#include "pixel/DibIterator.h"
#include "pixel/PixelFormat.h"

namespace kff {
namespace {

constexpr uint32_t kHostMagic = 0x4B464648;  // "KFFH"

// The request being run; the progress callback finds its host through it.
CKffHost* g_pRunning = nullptr;

CKffHost* HostOf(void* context) {
    auto* ctx = static_cast<decltype(tSFILECALLBACKS::Context)*>(context);
    if (!ctx || ctx->conduit.dwMagic != kHostMagic) return nullptr;
    return static_cast<CKffHost*>(ctx->conduit.pObject);
}

// Runs a callback body: nothing escapes into the codec.
template <class Body>
CErrorAutoThrow Serve(void* context, Body body) {
    CKffHost* host = HostOf(context);
    if (!host || !host->m_pDecoded) return eErrInvalidParameter;
    try {
        return body(*host, *host->m_pDecoded);
    } catch (const CQException& e) {
        return e.GetCode();
    } catch (const std::bad_alloc&) {
        return eErrOutOfMemory;
    } catch (...) {
        return eErrInvalidParameter;
    }
}

std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// ---- Questions: the host wants everything a file holds ---------------------
bool Yes(void*) { return true; }
bool No(void*) { return false; }
bool WantImage(void* ctx) {
    CKffHost* host = HostOf(ctx);
    return host && host->m_bWantImage;
}
bool NotSufficient(void*, SRasterSize*, SRasterSize*) { return false; }

// ---- Deliveries --------------------------------------------------------------
CErrorAutoThrow PutEncodeParms(void* ctx, SEncodeParms* parms) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!parms) return eErrInvalidParameter;
        d.oParms = *parms;
        d.bHaveParms = true;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutGraphicAttributes(void* ctx, SGraphicAttributes* attributes) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!attributes) return eErrInvalidParameter;
        d.oAttributes = *attributes;
        d.bHaveAttributes = true;
        return CErrorAutoThrow();
    });
}

bool HasImage(const SDecoded& d) { return d.hImageDib || d.itImage.HasStorage(); }

// A delivered packed DIB is checked and kept as it is: copying it would
// double the memory a conversion needs.
CErrorAutoThrow KeepDib(IBinAccessor* block, QmmHandle& into) {
    if (!block) return eErrInvalidParameter;
    QmmHandle dib(block);
    CDibIterator view;
    CErrorAutoThrow err = view.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, ePixelNone);
    if (err != eErrNone) return err;
    into = dib;
    return CErrorAutoThrow();
}

CErrorAutoThrow PutDIB(void* ctx, IBinAccessor* dib) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) { return KeepDib(dib, d.hImageDib); });
}

CErrorAutoThrow PutDIBAndAlpha(void* ctx, IBinAccessor* dib, IBinAccessor* alpha) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        CErrorAutoThrow err = KeepDib(dib, d.hImageDib);
        if (err != eErrNone || !alpha) return err;
        return KeepDib(alpha, d.hTransparencyDib);
    });
}

CErrorAutoThrow PutImageRows(void* ctx, CRowIterator* rows) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!rows) return eErrInvalidParameter;
        return d.itImage.ShareStorage(*rows);
    });
}

CErrorAutoThrow PutImageRowsAndAlpha(void* ctx, CRowIterator* rows, CRowIterator* alpha) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!rows) return eErrInvalidParameter;
        CErrorAutoThrow err = d.itImage.ShareStorage(*rows);
        if (err != eErrNone || !alpha || !alpha->HasStorage()) return err;
        return d.itTransparency.ShareStorage(*alpha);
    });
}

CErrorAutoThrow PutComposite(void* ctx, SCompositeImage* composite) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!composite) return eErrInvalidParameter;
        // The record is destroyed after the call: a second view keeps the pixels.
        if (!HasImage(d) && composite->itImage.HasStorage()) {
            CErrorAutoThrow err = d.itImage.ShareStorage(composite->itImage);
            if (err != eErrNone) return err;
            if (composite->itTransparency.HasStorage()) return d.itTransparency.ShareStorage(composite->itTransparency);
        }
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutPalette(void* ctx, SPaletteData* palette) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!palette) return eErrInvalidParameter;
        d.hPalette.Attach(palette->hPalette);  // the record's reference passes to the host
        palette->hPalette = nullptr;
        d.nPaletteEntries = palette->nEntries;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutLayer(void* ctx, SLayerData* layer) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!layer) return eErrInvalidParameter;
        d.layers.emplace_back();
        SKeptLayer& kept = d.layers.back();
        kept.sName = Text(layer->szName, sizeof layer->szName);
        kept.rcImage = layer->rcImage;
        kept.bOpacity = layer->bOpacity;
        kept.bBlendMode = layer->bBlendMode;
        kept.bVisible = (layer->bLayerFlags & 1) != 0;
        kept.itImage.MoveFrom(layer->itImage);
        kept.itTransparency.MoveFrom(layer->itTransparency);
        // What the host does not keep (mask, second image) it frees, as the layer contract asks.
        return FreeLayer(layer);
    });
}

CErrorAutoThrow SetAlphaChannelCount(void* ctx, uint32_t count) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) {
        d.nAnnouncedChannels = count;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutAlphaChannel(void* ctx, SAlphaChannelData* channel) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!channel) return eErrInvalidParameter;
        d.channels.emplace_back();
        SKeptChannel& kept = d.channels.back();
        kept.sName = Text(channel->szName, sizeof channel->szName);
        kept.rcChannel = channel->rcChannel;
        kept.itChannel.MoveFrom(channel->itChannel);
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutSelection(void* ctx, SSelectionData* selection) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!selection) return eErrInvalidParameter;
        d.bHaveSelection = true;
        d.rcSelection = selection->rcSelection;
        d.itSelection.MoveFrom(selection->itSelection);
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutCreatorData(void* ctx, SCreatorData* creator) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!creator) return eErrInvalidParameter;
        d.oCreator = *creator;
        d.bHaveCreator = true;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutExtendedInfo(void* ctx, SExtendedInfo* info) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!info) return eErrInvalidParameter;
        d.bHaveExtended = true;
        d.nTransparentIndex = info->nTransparentIndex;
        QmmHandle entries;
        entries.Attach(info->hExtEntries);  // passes to the host, which has no use for the guides
        info->hExtEntries = nullptr;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutExifData(void* ctx, IBinAccessor* tree) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!tree) return eErrInvalidParameter;
        if (d.hExif) FreePrimary(d.hExif);
        d.hExif = tree;  // the codec drops its own reference afterwards
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetDecodeOptions(void* ctx, SDecodeReport* report) {
    return Serve(ctx, [&](CKffHost&, SDecoded&) -> CErrorAutoThrow {
        if (!report) return eErrInvalidParameter;
        report->dwOptionWords[0] = 1;  // adjustment layers
        report->dwOptionWords[2] = 1;  // type layers
        report->nWarningMode = 1;      // collect what is skipped
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutDecodeReport(void* ctx, SDecodeReport* report) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!report) return eErrInvalidParameter;
        for (uint32_t i = 0; i < report->nWarnings && i < kMaxDecodeWarnings; ++i)
            d.warnings.push_back(report->dwWarnings[i]);
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetFileFormat(void* ctx, EQuorFileFormats* format) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        if (!format) return eErrInvalidParameter;
        *format = host.m_pTarget ? host.m_pTarget->eFormat : d.eFormat;
        return CErrorAutoThrow();
    });
}

// Deliveries a viewer has no use for are accepted and let go.
CErrorAutoThrow Ignore1(void*, void*) { return CErrorAutoThrow(); }
CErrorAutoThrow IgnoreBlock(void*, IBinAccessor*) { return CErrorAutoThrow(); }
CErrorAutoThrow IgnoreBlocks(void*, IBinAccessor*, IBinAccessor*) { return CErrorAutoThrow(); }
CErrorAutoThrow IgnoreCount(void*, uint32_t) { return CErrorAutoThrow(); }
CErrorAutoThrow IgnoreRows(void*, CRowIterator*) { return CErrorAutoThrow(); }
CErrorAutoThrow IgnoreNothing(void*) { return CErrorAutoThrow(); }
CErrorAutoThrow KeepRasterSize(void*, SRasterSize*) { return CErrorAutoThrow(); }
CErrorAutoThrow KeepLevel(void*, uint32_t*) { return CErrorAutoThrow(); }
CErrorAutoThrow FreeShapeRecord(void*, SShapeData* shape) { return shape ? FreeShape(shape) : CErrorAutoThrow(); }

// ---- Fetches: an encoder is served from what was decoded -------------------
CErrorAutoThrow ServeDib(const QmmHandle& kept, CRowIterator& rows, QmmHandle& cache, QmmHandle* out) {
    if (!out) return eErrInvalidParameter;
    if (kept) {
        *out = kept;
        return CErrorAutoThrow();
    }
    if (!rows.HasStorage()) return CErrorAutoThrow();
    if (!cache) {
        CErrorAutoThrow err = rows.ExportToDibHandle(&cache);
        if (err != eErrNone) return err;
        if (!cache) return eErrOutOfMemory;
    }
    *out = cache;
    return CErrorAutoThrow();
}

CErrorAutoThrow GetDIB(void* ctx, QmmHandle* dib) {
    return Serve(ctx,
                 [&](CKffHost& host, SDecoded& d) { return ServeDib(d.hImageDib, d.itImage, host.m_hServedDib, dib); });
}

CErrorAutoThrow GetDIBAndAlpha(void* ctx, QmmHandle* dib, QmmHandle* alpha) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        CErrorAutoThrow err = ServeDib(d.hImageDib, d.itImage, host.m_hServedDib, dib);
        if (err != eErrNone || !alpha) return err;
        return ServeDib(d.hTransparencyDib, d.itTransparency, host.m_hServedAlpha, alpha);
    });
}

// An encoder that takes rows of an image kept as a DIB gets them copied once.
CErrorAutoThrow RowsOf(QmmHandle& dib, CRowIterator& rows) {
    if (rows.HasStorage() || !dib) return CErrorAutoThrow();
    return rows.CreateFromDibHandle(CQmmBinPtr(dib), ePixelNone);
}

CErrorAutoThrow GetImageRows(void* ctx, CRowIterator* rows) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!rows) return eErrInvalidParameter;
        CErrorAutoThrow err = RowsOf(d.hImageDib, d.itImage);
        if (err != eErrNone) return err;
        return d.itImage.HasStorage() ? rows->ShareStorage(d.itImage) : CErrorAutoThrow();
    });
}

CErrorAutoThrow GetImageRowsAndAlpha(void* ctx, CRowIterator* rows, CRowIterator* alpha) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!rows) return eErrInvalidParameter;
        CErrorAutoThrow err = RowsOf(d.hImageDib, d.itImage);
        if (err == eErrNone) err = RowsOf(d.hTransparencyDib, d.itTransparency);
        if (err != eErrNone) return err;
        if (d.itImage.HasStorage()) {
            CErrorAutoThrow err = rows->ShareStorage(d.itImage);
            if (err != eErrNone) return err;
        }
        if (alpha && d.itTransparency.HasStorage()) return alpha->ShareStorage(d.itTransparency);
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetEncodeParms(void* ctx, SEncodeParms* parms) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        if (!parms) return eErrInvalidParameter;
        // The source's own options carry over within a codec; another codec starts from its defaults.
        const SCodec* target = host.m_pTarget;
        if (target && d.bHaveParms && d.pCodec && d.pCodec->pfnEncode == target->pfnEncode) *parms = d.oParms;
        parms->dwSize = sizeof(SEncodeParms);
        parms->nFormat = target ? target->eFormat : eFormatNone;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetGraphicAttributes(void* ctx, SGraphicAttributes* attributes) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!attributes) return eErrInvalidParameter;
        if (d.bHaveAttributes) *attributes = d.oAttributes;
        attributes->dwSize = sizeof(SGraphicAttributes);
        const SImageShape shape = DescribeImage(d);
        if (shape.bPresent) {
            attributes->nWidth = shape.nWidth;
            attributes->nHeight = shape.nHeight;
            attributes->wBitCount = static_cast<uint16_t>(shape.nBitsPerPixel);
        }
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetCreatorData(void* ctx, SCreatorData* creator) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!creator) return eErrInvalidParameter;
        if (d.bHaveCreator) *creator = d.oCreator;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetExtendedInfo(void* ctx, SExtendedInfo* info) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!info) return eErrInvalidParameter;
        info->nTransparentIndex = d.nTransparentIndex;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetPalette(void* ctx, SPaletteData* palette) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!palette) return eErrInvalidParameter;
        if (!d.hPalette) return CErrorAutoThrow();
        palette->hPalette = d.hPalette;  // a reference lent until ReleasePalette
        palette->hPalette->AddRef();
        palette->nEntries = d.nPaletteEntries;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow ReleasePalette(void* ctx, SPaletteData* palette) {
    return Serve(ctx, [&](CKffHost&, SDecoded&) -> CErrorAutoThrow {
        if (palette && palette->hPalette) {
            palette->hPalette->Release();
            palette->hPalette = nullptr;
        }
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetAlphaChannelCount(void* ctx, uint32_t, uint32_t* count) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!count) return eErrInvalidParameter;
        *count = static_cast<uint32_t>(d.channels.size());
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow BeforeGetAlphaChannel(void* ctx) {
    return Serve(ctx, [&](CKffHost& host, SDecoded&) {
        host.m_nNextChannel = 0;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetAlphaChannel(void* ctx, uint32_t, SAlphaChannelData* channel) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        if (!channel || host.m_nNextChannel >= d.channels.size()) return eErrInvalidParameter;
        const SKeptChannel& kept = d.channels[host.m_nNextChannel++];
        std::strncpy(channel->szName, kept.sName.c_str(), sizeof channel->szName - 1);
        channel->rcChannel = kept.rcChannel;
        return channel->itChannel.ShareStorage(kept.itChannel);
    });
}

CErrorAutoThrow ReleaseAlphaChannel(void* ctx, SAlphaChannelData* channel) {
    return Serve(ctx, [&](CKffHost&, SDecoded&) -> CErrorAutoThrow {
        if (channel) channel->itChannel.FreeStorage();
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetExifData(void* ctx, QmmHandle* tree) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!tree) return eErrInvalidParameter;
        return d.hExif ? CopyPrimary(d.hExif, *tree) : CErrorAutoThrow();
    });
}

int32_t OnProgress(CStatusControl* control) {
    if (g_pRunning && g_pRunning->m_pProgress && *g_pRunning->m_pProgress && control)
        (*g_pRunning->m_pProgress)(control->m_nPosition);
    return 0;
}

}  // namespace

SDecoded::~SDecoded() {
    if (hExif) FreePrimary(hExif);
}

SImageShape DescribeImage(const SDecoded& d) {
    SImageShape shape;
    if (d.hImageDib) {
        CDibIterator view;
        if (view.CreateFromDibHandle(d.hImageDib, CDibIterator::kWholeImage, 0, 0, ePixelNone) != eErrNone)
            return shape;
        shape.nWidth = view.GetWidth();
        shape.nHeight = view.GetHeight();
        shape.nBitsPerPixel = view.GetBitsPerPixel();
        shape.nBitsPerSample = CPixelFormat(view.GetNativePixelFormat()).GetBitsPerChannel();
        shape.nPaletteEntries = view.GetPaletteEntryCount();
    } else if (d.itImage.HasStorage()) {
        shape.nWidth = d.itImage.GetWidth();
        shape.nHeight = d.itImage.GetHeight();
        shape.nBitsPerPixel = d.itImage.GetBitsPerPixel();
        shape.nPaletteEntries = d.itImage.GetPaletteEntryCount();
        // Rows do not name their format: 16 bits may be grey or grey with alpha.
        const int bits = shape.nBitsPerPixel;
        shape.nBitsPerSample = bits <= 8                   ? bits
                               : bits == 24 || bits == 32  ? 8
                               : bits == 48 || bits == 64  ? 16
                               : bits == 96 || bits == 128 ? 32
                                                           : 0;
    } else {
        return shape;
    }
    shape.bPresent = true;
    shape.bTransparency = d.hTransparencyDib || d.itTransparency.HasStorage();
    return shape;
}

CKffHost::CKffHost() {
    m_table.dwSize = sizeof(tSFILECALLBACKS);
    m_table.Context.conduit.dwMagic = kHostMagic;
    m_table.Context.conduit.pObject = this;
    tSFILECALLBACKS& t = m_table;
    t.lpfnWantImage = &WantImage;
    t.lpfnWantThumbnail = &No;
    t.lpfnWantAlphaChannels = &Yes;
    t.lpfnWantSelection = &Yes;
    t.lpfnWantComposite = &Yes;
    t.lpfnWantExtendedData = &Yes;
    t.lpfnIsCompositeSizeSufficient = &NotSufficient;
    t.lpfnPutEncodeParms = &PutEncodeParms;
    t.lpfnPutGraphicAttributes = &PutGraphicAttributes;
    t.lpfnPutDIB = &PutDIB;
    t.lpfnPutDIBAndAlpha = &PutDIBAndAlpha;
    t.lpfnPutImageRows = &PutImageRows;
    t.lpfnPutImageRowsAndAlpha = &PutImageRowsAndAlpha;
    t.lpfnPutComposite = &PutComposite;
    t.lpfnPutPalette = &PutPalette;
    t.lpfnPutLayer = &PutLayer;
    t.lpfnSetAlphaChannelCount = &SetAlphaChannelCount;
    t.lpfnPutAlphaChannel = &PutAlphaChannel;
    t.lpfnPutSelection = &PutSelection;
    t.lpfnPutCreatorData = &PutCreatorData;
    t.lpfnPutExtendedInfo = &PutExtendedInfo;
    t.lpfnPutExifData = &PutExifData;
    t.lpfnGetDecodeOptions = &GetDecodeOptions;
    t.lpfnPutDecodeReport = &PutDecodeReport;
    t.lpfnGetFileFormat = &GetFileFormat;
    t.lpfnGetRasterSize = &KeepRasterSize;
    t.lpfnGetResolutionLevel = &KeepLevel;
    t.lpfnPutMemoryBlock = &IgnoreBlock;
    t.lpfnPutDataBuffer = &IgnoreBlocks;
    t.lpfnPutPageRows = &IgnoreRows;
    t.lpfnSetPageCount = &IgnoreCount;
    t.lpfnPutLayerFlag = &IgnoreCount;
    t.lpfnPutMetadataObject = &Ignore1;
    t.lpfnPutShape = &FreeShapeRecord;
    t.lpfnEndShapes = &IgnoreNothing;
    t.lpfnGetDIB = &GetDIB;
    t.lpfnGetDIBAndAlpha = &GetDIBAndAlpha;
    t.lpfnGetImageRows = &GetImageRows;
    t.lpfnGetImageRowsAndAlpha = &GetImageRowsAndAlpha;
    t.lpfnGetEncodeParms = &GetEncodeParms;
    t.lpfnGetGraphicAttributes = &GetGraphicAttributes;
    t.lpfnGetCreatorData = &GetCreatorData;
    t.lpfnGetExtendedInfo = &GetExtendedInfo;
    t.lpfnGetPalette = &GetPalette;
    t.lpfnReleasePalette = &ReleasePalette;
    t.lpfnGetAlphaChannelCount = &GetAlphaChannelCount;
    t.lpfnBeforeGetAlphaChannel = &BeforeGetAlphaChannel;
    t.lpfnGetAlphaChannel = &GetAlphaChannel;
    t.lpfnReleaseAlphaChannel = &ReleaseAlphaChannel;
    t.lpfnGetExifData = &GetExifData;
}

CErrorAutoThrow CKffHost::Run(PFNFILEENTRY entry, const std::string& path, const ProgressFn& progress) {
    if (!entry) return eErrNotSupported;
    m_pProgress = &progress;
    g_pRunning = this;
    CErrorAutoThrow result = RunEntryOnPath(entry, path.c_str(), &m_table,
                                            [](tSFILEREQUEST& request) { request.Status.m_pfnProgress = &OnProgress; });
    g_pRunning = nullptr;
    m_pProgress = nullptr;
    return result;
}

CErrorAutoThrow CKffHost::Decode(const SCodec& codec, const std::string& path, SDecoded& out,
                                 const ProgressFn& progress, bool wantImage) {
    m_pDecoded = &out;
    m_pTarget = nullptr;
    m_bWantImage = wantImage;
    out.eFormat = codec.eFormat;
    out.pCodec = &codec;
    CErrorAutoThrow result = Run(codec.pfnDecode, path, progress);
    m_pDecoded = nullptr;
    m_bWantImage = true;
    return result;
}

CErrorAutoThrow CKffHost::Encode(const SCodec& codec, const std::string& path, SDecoded& in,
                                 const ProgressFn& progress) {
    m_pDecoded = &in;
    m_pTarget = &codec;
    m_nNextChannel = 0;
    CErrorAutoThrow result = Run(codec.pfnEncode, path, progress);
    m_hServedDib = QMM_NULL;
    m_hServedAlpha = QMM_NULL;
    m_pDecoded = nullptr;
    m_pTarget = nullptr;
    return result;
}

}  // namespace kff
