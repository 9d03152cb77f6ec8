// The one-bit ordered dither over arbitrary packed DIBs from the host; the
// last byte picks the grey mode.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/pixels/OrderedDither.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned char mode = data[size - 1] % 6;
    QmmHandle source = _QMM_GlobalAlloc(GMEM_MOVEABLE, size - 1, QMM_HERE);
    if (!source) return 0;
    if (size > 1) {
        std::memcpy(_QMM_GlobalLock(source, 0, 0, QMM_HERE), data, size - 1);
        _QMM_GlobalUnlock(source, 0, 0, QMM_HERE);
    }
    QmmHandle result;
    if (!OrderedDither2(nullptr, source, result, mode)) {
        // Every byte of the result is read, so that unwritten ones show.
        const uint8_t* out = static_cast<const uint8_t*>(_QMM_GlobalLock(result, 0, 0, QMM_HERE));
        unsigned sum = 0;
        for (size_t i = 0; i < _QMM_GlobalSize(result); ++i) sum += out[i];
        _QMM_GlobalUnlock(result, 0, 0, QMM_HERE);
        if (sum == 0xFFFFFFFFu) __builtin_trap();
    }
    return 0;
}
