// DecodePNG and the flat PNG decoder over arbitrary bytes. The last byte picks
// the path: bit 0 the flat decoder, bits 1 and 2 whether the host wants the
// image or a thumbnail (neither: attributes only). Every delivered byte is read.
#include <cstddef>
#include <cstdint>

#include "framework/files/QFileMemory.h"
#include "pixel/DibIterator.h"
#include "fuzz/FuzzDeliveries.h"
#include "platform/memory/QmmTestHooks.h"
#include "raster/png/pngr.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"

namespace {

volatile uint32_t g_sink;

void Touch(IBinAccessor* block) {
    if (!block) return;
    const uint8_t* p = static_cast<const uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    if (!p) return;
    uint32_t sum = 0;
    for (size_t i = 0, n = _QMM_GlobalSize(block); i < n; ++i) sum += p[i];
    g_sink = g_sink + sum;
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
}

void Touch(CDibIterator& image) {
    if (!image.IsValid()) return;
    uint32_t sum = 0;
    for (int y = 0; y < image.GetHeight(); ++y) {
        BYTE* row = nullptr;
        if (image.GetRowConst(&row, y) != eErrNone || !row) continue;
        for (int i = 0; i < image.GetRowByteCount(); ++i) sum += row[i];
        image.ReleaseRow(y);
    }
    g_sink = g_sink + sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LimitAllocations();
    const uint8_t options = size ? data[size - 1] : 0;
    if (options & 1) {
        CQFileMemory file;
        if (size == 0) return 0;
        file.SetPointerMemoryMode(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
        CDibIterator colour, transparency;
        short transparent = 0;
        bool interlaced = false;
        if (DecodeFlatPNGFromMemFile(&file, colour, transparency, &transparent, &interlaced) == eErrNone) {
            Touch(colour);
            Touch(transparency);
            g_sink = g_sink + static_cast<uint32_t>(transparent) + interlaced;
        }
        return 0;
    }
    kff_test::CTestHost host;
    kff_test::CBytesFile file(data, size);
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, (options & 2) != 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, (options & 4) != 0);
    const CErrorAutoThrow result = DecodePNG(&host.Request());
    for (const QmmHandle& block : host.DeliveredBlocks()) Touch(block);
    // The file is closed on every return.
    if (file.m_eReason != vcQFile::eNotOpen) __builtin_trap();
    (void)result;
    return 0;
}
