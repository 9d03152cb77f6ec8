// DecodeLMD over arbitrary bytes held in memory. The last byte picks the path:
// bit 0 DecodeLMD6 instead of DecodeLMD, bits 1 to 3 whether the host wants the
// image, the thumbnail or the composite, bit 4 collected warnings, bit 5
// GetVersionLMD as well, bit 7 whether a stored picture is large enough as
// thumbnail. Every delivered record and block is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "framework/host/ChannelRecords.h"
#include "framework/host/ImageRecords.h"
#include "imagegear/ImageGearCodecScope.h"
#include "metadata/ExifPrimary.h"
#include "metadata/MetaDataRead.h"
#include "native/lmdentries.h"
#include "native/lmdr.h"
#include "native/lmdtiles.h"
#include "pixel/LmdTileImage.h"
#include "pixel/RowIterator.h"
#include "fuzz/FuzzDeliveries.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"

namespace {

volatile uint32_t g_sink;

// Every pixel byte of a delivered buffer.
void TouchRows(const CRowIterator& it) {
    if (!it.HasStorage()) return;
    const int bytes = (it.GetWidth() * it.GetBitsPerPixel() + 7) / 8;
    uint32_t sum = 0;
    for (int y = 0; y < it.GetHeight(); ++y) {
        CLockedConstRow row(&it, y);
        if (!row.m_pRow) __builtin_trap();
        for (int x = 0; x < bytes; ++x) sum += row.m_pRow[x];
    }
    g_sink = g_sink + sum;
}

template <class T>
void Touch(const T& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    uint32_t sum = 0;
    for (size_t i = 0; i < sizeof record; ++i) sum += p[i];
    g_sink = g_sink + sum;
}

// A block must hold what its count says.
void ReadCountedBlock(IBinAccessor* block, size_t bytes) {
    if (bytes == 0) return;
    const QmmHandle list(block);
    if (!list || _QMM_GlobalSize(list) < bytes) __builtin_trap();
    ReadWholeBlock(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Pictures stored as JPEG go through the kit, as in a host.
    static const CImageGearCodecScope kit;
    LimitAllocations();
    const uint8_t options = size ? data[size - 1] : 0;
    kff_test::CTestHost host;
    kff_test::CBytesFile file(data, size);
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, (options & 2) != 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, (options & 4) != 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantComposite, (options & 8) != 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantSelection, (options & 64) != 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, (options & 64) != 0);
    // The trees and entries delivered become the host's: it frees them.
    host.On(&tSFILECALLBACKS::lpfnPutExifData, [](IBinAccessor* t) {
                QmmHandle tree(t);
                FreePrimary(tree);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutExtendedInfo, [](SExtendedInfo* x) {
                if (x->hExtEntries) x->hExtEntries->Release();
                x->hExtEntries = nullptr;
                return CErrorAutoThrow();
            });
    // The list lives for the call: read every item's bytes.
    host.On(&tSFILECALLBACKS::lpfnPutMetadataObject, [](void* list) {
                uint32_t sum = 0;
                for (const SMetadataListItem& item : static_cast<CMetadataItemList*>(list)->m_items)
                    for (uint8_t b : item.bytes) sum += b;
                return sum == 0xFFFFFFFF ? CErrorAutoThrow(eErrInvalidParameter) : CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutSelection, [](SSelectionData* s) {
                TouchRows(s->itSelection);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutAlphaChannel, [](SAlphaChannelData* a) {
                TouchRows(a->itChannel);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions,
            [&](SDecodeReport* report) {
                report->nWarningMode = (options & 16) ? 1 : 0;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
            [](SGraphicAttributes* a) {
                Touch(*a);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutLayer, [](SLayerData* l) {
                for (const CRowIterator* it : {&l->itImage, &l->itTransparency, &l->itImageAlt, &l->itMask})
                    TouchRows(*it);
                g_sink = g_sink + l->bOpacity + l->bBlendMode + l->bLayerFlags + uint32_t(l->rcImage.right);
                // The tiled images and the grey map pass to the host with the layer.
                for (CLmdTileImage* image : l->apTiledImages)
                    if (image) g_sink = g_sink + uint32_t(image->GetWidth());
                lmd::FreeTiledLayerData(*l);
                return FreeLayer(l);
            });
    // Shapes: every node and element a count claims must be there; then freed as the host must.
    host.On(&tSFILECALLBACKS::lpfnPutShape, [](SShapeData* s) {
                if (strnlen(s->szName, sizeof s->szName) == sizeof s->szName) __builtin_trap();
                Touch(*s);
                if (s->nShapeType == 1)
                    ReadCountedBlock(s->hElements, size_t(s->nElementCount) * sizeof(STextElement));
                else if (s->nShapeType != 5)
                    ReadCountedBlock(s->hNodes, size_t(s->nNodeCount) * sizeof(SShapeNode));
                return FreeShape(s);
            });
    host.On(&tSFILECALLBACKS::lpfnEndShapes, [] { return CErrorAutoThrow(); });
    host.On(&tSFILECALLBACKS::lpfnIsCompositeSizeSufficient,
            [&](SRasterSize* stored, SRasterSize* full) {
                Touch(*stored);
                Touch(*full);
                return (options & 128) != 0;
            });
    host.On(&tSFILECALLBACKS::lpfnPutComposite, [](SCompositeImage* c) {
                TouchRows(c->itImage);
                TouchRows(c->itTransparency);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutImageRows, [](CRowIterator* i) {
                TouchRows(*i);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutImageRowsAndAlpha,
            [](CRowIterator* i, CRowIterator* t) {
                TouchRows(*i);
                TouchRows(*t);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutCreatorData, [](SCreatorData* c) {
                // Every text stays terminated inside its member.
                for (const char* text : {c->szTitle, c->szArtist, c->szCopyright})
                    if (strnlen(text, 256) == 256) __builtin_trap();
                if (strnlen(c->szDescription, sizeof c->szDescription) == sizeof c->szDescription) __builtin_trap();
                Touch(*c);
                return CErrorAutoThrow();
            });
    // Table entries: every stop and pixel read, the stop lists freed as the host must.
    host.On(&tSFILECALLBACKS::lpfnPutTableEntryA, [](void* p) {
                SGradientData& g = static_cast<SGradientEntry*>(p)->gradGradient;
                if (strnlen(g.szName, sizeof g.szName) == sizeof g.szName) __builtin_trap();
                ReadCountedBlock(g.hColorStops, size_t(g.wColorStopCount) * lmd::kColorStopSize);
                ReadCountedBlock(g.hOpacityStops, size_t(g.wOpacityStopCount) * lmd::kOpacityStopSize);
                lmd::ReleaseGradientStops(g);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutTableEntryB, [](void* p) {
                const auto* e = static_cast<SGreyImageEntry*>(p);
                if (strnlen(e->szName, sizeof e->szName) == sizeof e->szName) __builtin_trap();
                TouchRows(e->itImage);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutTableEntryC, [](void* p) {
                const auto* e = static_cast<SImageEntry*>(p);
                if (strnlen(e->szName, sizeof e->szName) == sizeof e->szName) __builtin_trap();
                TouchRows(e->itImage);
                TouchRows(e->itTransparency);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, [](SDecodeReport* r) {
                if (r->nWarnings > 5) __builtin_trap();
                Touch(*r);
                return CErrorAutoThrow();
            });
    const CErrorAutoThrow result = (options & 1) ? DecodeLMD6(&host.Request()) : DecodeLMD(&host.Request());
    (void)result;
    // The file is closed on every return.
    if (file.m_eReason != vcQFile::eNotOpen) __builtin_trap();
    if (options & 32) {
        int version = 0;
        if (GetVersionLMD(&host.Request(), &version) == eErrNone && (version < 3 || version > 8)) __builtin_trap();
        if (file.m_eReason != vcQFile::eNotOpen) __builtin_trap();
    }
    if (!host.LeakReport().empty()) __builtin_trap();
    return 0;
}
