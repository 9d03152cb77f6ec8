// DecodePSD over arbitrary bytes, with the host's answers chosen by the
// input's last byte; every byte of a delivered image, thumbnail, layer or
// channel is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "framework/host/ChannelRecords.h"
#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "imagegear/ImageGearCodecScope.h"
#include "interchange/psd/psdr.h"
#include "metadata/ExifTree.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"

namespace {

// The length comes from the block itself, not from a header inside it, so unwritten bytes past the
// picture are read too. A block that can't be locked traps, so callers whose block may be absent
// must test for null first.
void ReadAll(IBinAccessor* block) {
    const size_t bytes = _QMM_GlobalSize(block);
    const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    if (!p) __builtin_trap();
    uint8_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    // Storing the sum in a volatile keeps the loop above from being optimised away as unused work.
    volatile uint8_t sink = sum;
    (void)sink;
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
}

// Every buffer of a delivered layer, each of the size its rectangle says.
void ReadLayer(SLayerData& layer) {
    // A plane without storage counts as not delivered and passes. One with storage must match its
    // rectangle exactly and must export to a DIB.
    const auto check = [](CRowIterator& it, const RECT& r) {
        if (!it.HasStorage()) return;
        if (it.GetWidth() != r.right - r.left || it.GetHeight() != r.bottom - r.top) __builtin_trap();
        QmmHandle dib;
        it.ExportToDibHandle(&dib);
        if (!dib) __builtin_trap();
        ReadAll(dib);
    };
    check(layer.itImage, layer.rcImage);
    check(layer.itTransparency, layer.rcImage);
    // The mask is measured against its own rectangle, which may differ from the one the image and
    // its transparency share.
    check(layer.itMask, layer.rcMask);
    // strnlen returns the full array size only when no terminator lies inside the array.
    if (strnlen(layer.szName, sizeof layer.szName) == sizeof layer.szName) __builtin_trap();
}

}  // namespace

// A decode error is an ordinary outcome and still returns 0; only a broken promise, such as a
// short block, a file left open or a leak, traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The JPEG thumbnails go through the kit, as in a host.
    static const CImageGearCodecScope kit;
    qmm_test::SetAllocationLimit(size_t(256) << 20);
    // Empty input gives options 0: image, thumbnail and alpha channels are declined, but the
    // composite is wanted, because bit 7 is read inverted. The options byte also stays part of the
    // file the decoder sees.
    const uint8_t options = size ? data[size - 1] : 0;

    // Declared outside the host's block so that it outlives the host, whose request keeps a
    // pointer to it.
    kff_test::CBytesFile file(data, size);
    {
        kff_test::CTestHost host;
        host.Request().pFile = &file;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, (options & 1) != 0);
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, (options & 2) != 0);
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, (options & 4) != 0);
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantComposite, (options & 128) == 0);
        host.On(&tSFILECALLBACKS::lpfnPutLayer, [](SLayerData* layer) {
                    ReadLayer(*layer);
                    return CErrorAutoThrow();
                });
        // A text group: every element the count names, inside its block.
        host.On(&tSFILECALLBACKS::lpfnPutShape, [](SShapeData* shape) {
                    if (shape->nShapeType != 1 || !shape->hElements) __builtin_trap();
                    // The count is widened to 64 bits before the multiplication, so a huge count
                    // can't wrap round to a small product and pass.
                    if (_QMM_GlobalSize(shape->hElements) < uint64_t(shape->nElementCount) * sizeof(STextElement))
                        __builtin_trap();
                    ReadAll(shape->hElements);
                    return FreeShape(shape);
                });
        host.On(&tSFILECALLBACKS::lpfnIsCompositeSizeSufficient,
                [](SRasterSize*, SRasterSize*) { return true; });
        host.On(&tSFILECALLBACKS::lpfnPutComposite, [](SCompositeImage* c) {
                    QmmHandle dib;
                    c->itImage.ExportToDibHandle(&dib);
                    if (!dib) __builtin_trap();
                    ReadAll(dib);
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnEndShapes, []() { return CErrorAutoThrow(); });
        host.On(&tSFILECALLBACKS::lpfnPutDIB, [&](IBinAccessor* dib) {
                    // A whole DIB: header, full table, every row.
                    const size_t bytes = _QMM_GlobalSize(dib);
                    BITMAPINFOHEADER bih;
                    // This test must come before the memcpy below, which would otherwise read past
                    // a block shorter than the header.
                    if (bytes < sizeof bih) __builtin_trap();
                    ReadAll(dib);
                    const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
                    std::memcpy(&bih, p, sizeof bih);
                    _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
                    // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, (120 + 31)
                    // / 32 = 4 words, so 16 bytes.
                    const uint64_t stride = ((uint64_t(bih.biWidth) * bih.biBitCount + 31) / 32) * 4;
                    // Up to 8 bits the table must be full, at four bytes an entry: 8 bytes for 1
                    // bit, 1024 for 8 bits. Deeper images have none.
                    const uint64_t table = bih.biBitCount <= 8 ? 4ull << bih.biBitCount : 0;
                    // A 5 by 2 image at 24 bits needs at least 40 + 0 + 2 * 16 = 72 bytes. A
                    // larger block is accepted.
                    if (bih.biSize != 40 || bytes < 40 + table + stride * uint64_t(bih.biHeight)) __builtin_trap();
                    // Bit 3 refuses the image only after it has passed the checks, so they run in
                    // both cases.
                    return options & 8 ? CErrorAutoThrow(eErrOutOfMemory) : CErrorAutoThrow();
                });
        if (options & 16) {
            host.Request().Status.m_bReport = 1;
            // The top three bits give a count from 1 to 8, and they also drive other choices. With
            // options 0xB0 the count is 1 + 5 = 6, the composite is declined, adjustment and type
            // layers are wanted and the warning mode is 0.
            host.CancelAfterReports(1 + (options >> 5));
        }
        host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [&](SDecodeReport* r) {
            r->nWarningMode = (options >> 6) & 1;
            // Adjustment and type layers wanted.
            r->dwOptionWords[eOptionAdjustmentLayers] = r->dwOptionWords[eOptionTypeLayers] =
                (options >> 5) & 1;
            return CErrorAutoThrow();
        });
        host.On(&tSFILECALLBACKS::lpfnPutExifData, [](IBinAccessor* tree) {
                    QmmHandle root(tree);
                    FreePrimary(root);
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnPutExtendedInfo,
                [](SExtendedInfo* info) {
                    QmmHandle guides;
                    guides.Attach(info->hExtEntries);
                    if (guides) ReadAll(guides);
                    // The block now belongs to the local handle, so the record's pointer is
                    // cleared to keep it from being released through both.
                    info->hExtEntries = nullptr;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnPutAlphaChannel,
                [](SAlphaChannelData* channel) {
                    if (strnlen(channel->szName, sizeof channel->szName) == sizeof channel->szName) __builtin_trap();
                    QmmHandle dib;
                    channel->itChannel.ExportToDibHandle(&dib);
                    // Unlike a layer plane or the composite, a channel that exports no DIB is
                    // accepted here.
                    if (dib) ReadAll(dib);
                    return CErrorAutoThrow();
                });

        const CErrorAutoThrow err = DecodePSD(&host.Request());
        // This holds whatever the decoder returned, including after a refused image or a cancelled
        // run.
        if (file.m_eReason != vcQFile::eNotOpen) __builtin_trap();
        // Nothing after the image can fail in this host but the image itself.
        if (err != eErrNone && host.CallCount("lpfnPutDIB") > 0 && !(options & 8)) __builtin_trap();

        for (const QmmHandle& block : host.DeliveredBlocks()) ReadAll(block);
        if (!host.LeakReport().empty()) __builtin_trap();
    }
    // Runs after the block above has ended, so the host and what it held are already gone.
    qmm_test::Reset();
    return 0;
}
