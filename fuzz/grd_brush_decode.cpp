// DecodeGRD and LoadBrushesFromFile over arbitrary bytes: the first byte
// picks the reader (even: gradients, odd: brushes), the rest is the file.
// Every byte delivered is read, and nothing may be left allocated.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "interchange/brush/BrushCodec.h"
#include "interchange/grd/GrdCodec.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/BytesFile.h"

namespace {

// Volatile, so the stores of the sums must happen and the loops that read the delivered bytes are
// not optimised away.
volatile uint8_t g_sink;

// Callers pass a record count times the record size, so the size check traps when a block is
// smaller than its count claims. A larger block passes, but only the claimed bytes are read.
void Touch(IBinAccessor* block, size_t bytes) {
    if (!block) __builtin_trap();
    if (_QMM_GlobalSize(block) < bytes) __builtin_trap();
    const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    if (!p) __builtin_trap();
    uint8_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    g_sink = sum;
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
}

void Gradients(const uint8_t* data, size_t size) {
    kff_test::CBytesFile file(data, size);
    SGradientRequest request;
    request.pFile = &file;
    const CErrorAutoThrow err = DecodeGRD(&request);
    if (file.m_eReason != vcQFile::eNotOpen) __builtin_trap();
    // The colour model warning still counts as a delivery and goes through the checks below. After
    // any other error the request must hold no block and a zero count, so there is nothing to free
    // on this return.
    if (err != eErrNone && err != eErrWarnUnsupportedColorModel) {
        if (request.hGradients || request.wGradientCount) __builtin_trap();
        return;
    }
    Touch(request.hGradients, request.wGradientCount * sizeof(SGradientInfo));
    // The array stays locked while the stop blocks are touched, because g points into it. It has
    // to be unlocked before the request is freed, and the entry traps on a lock left open.
    const auto* g = static_cast<const SGradientInfo*>(_QMM_GlobalLock(request.hGradients, 0, 0, QMM_HERE));
    for (uint16_t i = 0; i < request.wGradientCount; ++i) {
        if (g[i].wColorStopCount < 2 || g[i].wOpacityStopCount < 2) __builtin_trap();
        Touch(g[i].hColorStops, g[i].wColorStopCount * sizeof(SGradientColorStop));
        Touch(g[i].hOpacityStops, g[i].wOpacityStopCount * sizeof(SGradientOpacityStop));
    }
    _QMM_GlobalUnlock(request.hGradients, 0, 0, QMM_HERE);
    FreeGradientRequest(&request);
}

void Brushes(const uint8_t* data, size_t size) {
    // The reader opens a path: the bytes go into a memory-backed file.
    const int fd = memfd_create("brushes", MFD_CLOEXEC);
    if (fd < 0) __builtin_trap();
    // Opening the /proc path gives the reader its own file offset, starting at 0, so the
    // descriptor needs no rewind after this write. It stays open until the load returns, since the
    // path names it.
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    CRowIterator* tips = nullptr;
    int* values = nullptr;
    const int count = LoadBrushesFromFile(path.c_str(), &tips, &values);
    close(fd);
    if (count < 0) {
        if (count == kBrushFileError && (tips || values)) __builtin_trap();
        return;
    }
    for (int i = 0; i < count; ++i) {
        const CRowIterator& tip = tips[i];
        // A tip must be square and at most 500 pixels a side; the loop below reads one byte per
        // pixel.
        if (!tip.HasStorage() || tip.GetWidth() != tip.GetHeight() || tip.GetWidth() > 500) __builtin_trap();
        for (int y = 0; y < tip.GetHeight(); ++y) {
            BYTE* row = nullptr;
            if (tip.GetRowConst(&row, y) != eErrNone || !row) __builtin_trap();
            uint8_t sum = 0;
            for (int x = 0; x < tip.GetWidth(); ++x) sum = static_cast<uint8_t>(sum + row[x]);
            g_sink = sum;
            tip.ReleaseRow(y);
        }
        g_sink = static_cast<uint8_t>(values[i]);
    }
    delete[] tips;
    delete[] values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    qmm_test::SetAllocationLimit(size_t(256) << 20);
    const int64_t blocks = qmm_test::LiveBlocks();
    if (data[0] & 1)
        Brushes(data + 1, size - 1);
    else
        Gradients(data + 1, size - 1);
    // Blocks are compared with the count taken before the run, so those that were already live do
    // not trap; open locks must be zero. The file and request objects are gone by now, as they are
    // locals of the two helpers.
    if (qmm_test::LiveBlocks() != blocks || qmm_test::OpenLocks() != 0) __builtin_trap();
    qmm_test::Reset();
    return 0;
}
