// What the fuzz targets do with a delivered block: read every byte of it, so
// that the sanitizers see a block shorter than its size says; the allocation
// cap they run under; and the scratch file of those whose entry reads by path.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imagegear/ImageGearCodecScope.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"

inline void ReadEveryByte(const uint8_t* p, size_t bytes) {
    volatile uint8_t sink = 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    sink = sum;
    (void)sink;
}

inline void ReadWholeBlock(const QmmHandle& block) {
    const size_t bytes = _QMM_GlobalSize(block);
    const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    if (!p) __builtin_trap();
    ReadEveryByte(p, bytes);
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
}

// Images of up to 32768 x 32768 are valid; the fuzzer's memory is not. Set once a process.
inline void LimitAllocations() {
    static const bool limited = [] {
        qmm_test::SetAllocationLimit(size_t(256) << 20);
        return true;
    }();
    (void)limited;
}

// The process-wide kit codec a host makes, for the targets of the kit's entry
// points; made once a process. False when it cannot be had.
inline bool StartKitCodec() {
    static const CImageGearCodecScope kit;
    return kit.Ready();
}

// A file of its own for a target that hands its input over by path; made once
// a process and rewritten for each input.
inline std::string MakeScratchPath(const char* tag) {
    std::string name = std::string("/tmp/kff-fuzz-") + tag + "-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) std::abort();
    close(fd);
    return name;
}
