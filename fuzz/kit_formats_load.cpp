// The imaging kit's loads from memory over arbitrary bytes, for the back ends
// found by signature (TIFF, GIF and the rest). The first byte picks the path:
// bits 0-1 the page (1 to 4), bit 2 the channel-row callback load instead of
// an image, bit 3 a page count first. Every delivered byte is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/imagingkit/ImagingKit.h"
#include "platform/memory/QMemory.h"

namespace {

volatile uint32_t g_sink;

void Touch(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += p[i];
    g_sink = g_sink + sum;
}

int OnItem(void*, int, const char* name, int, int, const void* data, int type, int count, unsigned) {
    const int size = type == 24 || type == 23 ? 2 : type == 25 || type == 26 || type == 31 ? 4
                     : type == 29 || type == 30 || type == 32 ? 8 : 1;
    if (data && count > 0) Touch(data, size_t(count) * size);
    if (name) Touch(name, 1);
    return 0;
}
void OnTag(void*, unsigned, int, const void* data, unsigned bytes) { Touch(data, bytes); }
DWORD OnIcc(void*, const BYTE* data, DWORD length) {
    Touch(data, length);
    return length;
}
int OnDesc(void*, HIGDIBINFO info) {
    g_sink = g_sink + static_cast<uint32_t>(IG_DIB_width_get(info) + IG_DIB_height_get(info));
    return 0;
}
int OnRow(void*, const BYTE* row, int, DWORD bytes) {
    Touch(row, bytes);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmm_test::SetAllocationLimit(size_t(256) << 20);
    if (size < 2) return 0;
    const uint8_t options = data[0];
    const uint8_t* file = data + 1;
    const size_t bytes = size - 1;
    const int page = 1 + (options & 3);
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
        if (KitLoadPageMemory(file, static_cast<DWORD>(bytes), page, 0, &image) == 0) {
            DWORD dibBytes = 0;
            const int32_t none[6] = {};
            if (IG_image_DIB_export_size_calc(image, &dibBytes, none) == 0) {
                std::vector<uint8_t> dib(dibBytes);
                if (KitImageExportDib(image, dib.data(), dibBytes, none) == 0) Touch(dib.data(), dib.size());
            }
            KitImageDelete(image);
        }
        if (image && KitImageIsValid(image)) __builtin_trap();
    }
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    KitTagCallbackSet(nullptr, nullptr);
    IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr);
    if (qmm_test::OpenLocks() != 0) __builtin_trap();
    return 0;
}
