// The imaging kit's JPEG load over arbitrary bytes, with every metadata
// callback registered. The last byte picks the path: bits 0-1 the scale
// denominator, bit 2 the channel-row callback load instead of an image, bit 3
// a lossless transform (bits 4-6) instead of either. Every delivered byte is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/KitFuzzCallbacks.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"

using namespace kff_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmm_test::SetAllocationLimit(size_t(256) << 20);
    if (size == 0) return 0;
    const uint8_t options = data[size - 1];
    static const int denoms[4] = {1, 2, 4, 8};
    IG_fltr_ctrl_set(21, "LOAD_SCALE_DENOM", denoms[options & 3], 4);
    IG_fltr_ctrl_set(71, "LOAD_SCALE_DENOM", denoms[options & 3], 4);
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, OnItem);
    KitTagCallbackSet(OnTag, nullptr);
    IG_fltr_ICC_callback_set(nullptr, OnIcc, nullptr, nullptr);
    if (options & 8) {
        const int fd = memfd_create("kit_jpeg_transform", 0);
        if (fd >= 0) {
            if (write(fd, data, size) == static_cast<ssize_t>(size)) {
                const std::string path = "/proc/self/fd/" + std::to_string(fd);
                KitJpegTransform(path.c_str(), "/dev/null", 0, (options >> 4) & 7, 1);
            }
            close(fd);
        }
    } else if (options & 4) {
        const int fd = memfd_create("kit_jpeg_load", 0);
        if (fd >= 0) {
            if (write(fd, data, size) == static_cast<ssize_t>(size)) IG_load_FD_CB_ex(fd, 0, 1, 0, OnRow, OnDesc, nullptr);
            close(fd);
        }
    } else {
        HIGEAR image = 0;
        if (KitLoadMemory(data, static_cast<DWORD>(size), &image) == 0) ExportAndDelete(image);
        if (image && KitImageIsValid(image)) __builtin_trap();
    }
    ClearCallbacksAndCheckLocks();
    return 0;
}
