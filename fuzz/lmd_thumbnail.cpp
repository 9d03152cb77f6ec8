// DecodeThumbnailLMD over arbitrary bytes, written to a file first: the entry
// point reads by path. The last byte picks whether a picture and the record
// are asked for. Every byte of a returned picture is read, the record's Exif
// tree is freed, and nothing may be left behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/host/ImageRecords.h"
#include "imagegear/ImageGearCodecScope.h"
#include "fuzz/FuzzDeliveries.h"
#include "metadata/ExifPrimary.h"
#include "native/lmdrflat.h"
#include "platform/memory/GlobalMemory.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

volatile uint32_t g_sink;

const std::string& InputPath() {
    static const std::string path = MakeScratchPath("thumbnail");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Pictures stored as JPEG go through the kit, as in a host.
    static const CImageGearCodecScope kit;
    LimitAllocations();
    const uint8_t options = size ? data[size - 1] : 0;
    FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    const int64_t blocks = qmm_test::LiveBlocks();
    const int64_t globals = qmm_test::LiveGlobalHandles();
    {
        SImageInfo info;
        void* picture = nullptr;
        const CErrorAutoThrow result = DecodeThumbnailLMD(InputPath().c_str(), (options & 1) ? nullptr : &picture,
                                                          (options & 2) ? nullptr : &info);
        (void)result;
        if (picture) {
            const auto* p = static_cast<const uint8_t*>(GlobalLock(picture));
            uint32_t sum = 0;
            for (size_t i = 0, n = GlobalSize(picture); i < n; ++i) sum += p[i];
            g_sink = g_sink + sum;
            GlobalUnlock(picture);
            GlobalFree(picture);
        }
        if (info.hExifMain) FreePrimary(info.hExifMain);
    }
    if (qmm_test::LiveBlocks() != blocks || qmm_test::LiveGlobalHandles() != globals) __builtin_trap();
    return 0;
}
