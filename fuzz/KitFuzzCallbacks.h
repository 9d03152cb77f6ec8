// The metadata, tag, ICC and row callbacks of the imaging kit's fuzz
// targets: each reads every byte it is handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/imagingkit/ImagingKit.h"
#include "platform/memory/QmmTestHooks.h"

namespace kff_fuzz {

inline volatile uint32_t g_sink;

inline void Touch(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += p[i];
    g_sink = g_sink + sum;
}

inline int OnItem(void*, int, const char* name, int, int, const void* data, int type, int count, unsigned) {
    const int size = type == 24 || type == 23 ? 2 : type == 25 || type == 26 || type == 31 ? 4
                     : type == 29 || type == 30 || type == 32 ? 8 : 1;
    if (data && count > 0) Touch(data, size_t(count) * size);
    if (name) Touch(name, 1);
    return 0;
}
inline void OnTag(void*, unsigned, int, const void* data, unsigned bytes) { Touch(data, bytes); }
inline DWORD OnIcc(void*, const BYTE* data, DWORD length) {
    Touch(data, length);
    return length;
}
inline int OnDesc(void*, HIGDIBINFO info) {
    g_sink = g_sink + static_cast<uint32_t>(IG_DIB_width_get(info) + IG_DIB_height_get(info));
    return 0;
}
inline int OnRow(void*, const BYTE* row, int, DWORD bytes) {
    Touch(row, bytes);
    return 0;
}

// A loaded image read out whole as a DIB, then deleted.
inline void ExportAndDelete(HIGEAR image) {
    DWORD bytes = 0;
    const int32_t none[6] = {};
    if (IG_image_DIB_export_size_calc(image, &bytes, none) == 0) {
        std::vector<uint8_t> dib(bytes);
        if (KitImageExportDib(image, dib.data(), bytes, none) == 0) Touch(dib.data(), dib.size());
    }
    KitImageDelete(image);
}

// The callbacks cleared after a run; a lock still open is a leak.
inline void ClearCallbacksAndCheckLocks() {
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    KitTagCallbackSet(nullptr, nullptr);
    IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr);
    if (qmm_test::OpenLocks() != 0) __builtin_trap();
}

}  // namespace kff_fuzz
