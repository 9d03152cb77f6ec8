// The imaging kit's camera-raw loads over arbitrary bytes: LibRaw's header
// parse, the size checks before its sample buffers and the mosaic delivery.
// The first byte picks the path: 0 the plain load (the embedded preview),
// 1 the page load (the samples), 2 the channel-row callback load, 3 the file
// information with its items. Every delivered byte is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/KitFuzzCallbacks.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"

using namespace kff_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmm_test::SetAllocationLimit(size_t(256) << 20);
    if (size < 2) return 0;
    const uint8_t* file = data + 1;
    const size_t bytes = size - 1;
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, OnItem);
    KitTagCallbackSet(OnTag, nullptr);
    switch (data[0] & 3) {
        case 0:
        case 1: {
            HIGEAR image = 0;
            const int errors = (data[0] & 3) == 0 ? KitLoadMemory(file, static_cast<DWORD>(bytes), &image)
                                                  : KitLoadPageMemory(file, static_cast<DWORD>(bytes), 1, 0, &image);
            if (errors == 0) ExportAndDelete(image);
            if (image && KitImageIsValid(image)) __builtin_trap();
            break;
        }
        case 2: {
            const int fd = memfd_create("kit_raw_load", 0);
            if (fd >= 0) {
                if (write(fd, file, bytes) == static_cast<ssize_t>(bytes)) IG_load_FD_CB_ex(fd, 0, 1, 0, OnRow, OnDesc, nullptr);
                close(fd);
            }
            break;
        }
        default: {
            int format = 0, compression = 0;
            BITMAPINFOHEADER header{};
            KitFileInfoMemory(file, static_cast<DWORD>(bytes), 1, &format, &compression, &header);
        }
    }
    ClearCallbacksAndCheckLocks();
    return 0;
}
