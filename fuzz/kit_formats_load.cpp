// The imaging kit's loads from memory over arbitrary bytes, for the back ends
// found by signature (TIFF, GIF and the rest). The first byte picks the path:
// bits 0-1 the page (1 to 4), bit 2 the channel-row callback load instead of
// an image, bit 3 a page count first, bits 4-6 the JPEG 2000 levels to
// discard. Every delivered byte is read.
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
    const uint8_t options = data[0];
    const uint8_t* file = data + 1;
    const size_t bytes = size - 1;
    const int page = 1 + (options & 3);
    IG_fltr_ctrl_set(100, "DISCARD_LEVELS", (options >> 4) & 7, 4);
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, OnItem);
    KitTagCallbackSet(OnTag, nullptr);
    IG_fltr_ICC_callback_set(nullptr, OnIcc, nullptr, nullptr);
    if (options & 8) {
        int pages = 0;
        KitPageCountMemory(file, static_cast<DWORD>(bytes), &pages);
    }
    if (options & 4) {
        const int fd = memfd_create("kit_formats_load", 0);
        if (fd >= 0) {
            if (write(fd, file, bytes) == static_cast<ssize_t>(bytes)) IG_load_FD_CB_ex(fd, 0, page, 0, OnRow, OnDesc, nullptr);
            close(fd);
        }
    } else {
        HIGEAR image = 0;
        if (KitLoadPageMemory(file, static_cast<DWORD>(bytes), page, 0, &image) == 0) ExportAndDelete(image);
        if (image && KitImageIsValid(image)) __builtin_trap();
    }
    ClearCallbacksAndCheckLocks();
    return 0;
}
