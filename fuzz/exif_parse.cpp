// The Exif parser over arbitrary bytes. The last byte chooses the form (bit 0:
// "Exif"-led). Whatever tree comes out is written in both byte orders and the
// written block parsed again, and every byte of every value block is read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "metadata/ExifLocks.h"
#include "metadata/ExifRecords.h"
#include "metadata/ExifTree.h"
#include "metadata/exifRead.h"
#include "metadata/exifWrite.h"

namespace {

volatile uint8_t g_sink;

void Touch(IBinAccessor* block) {
    CLockedBlock lock(block);
    if (!lock) return;
    uint8_t sum = 0;
    for (size_t i = 0; i < lock.Size(); ++i) sum = uint8_t(sum + lock.Data()[i]);
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool exifLed = data[size - 1] & 1;
    const size_t length = size - 1;
    QmmHandle block = _QMM_AllocEX(length, false, eQmmMethodZeroed, QMM_HERE);
    if (!block) return 0;
    {
        CLockedBlock lock(block);
        if (length) std::memcpy(lock.Data(), data, length);
    }
    QmmHandle tree;
    if (ParseExifBlock(block, tree, exifLed).IsError()) __builtin_trap();
    if (!tree) return 0;
    for (bool big : {false, true}) {
        QmmHandle out;
        uint32_t written = 0;
        if (WriteExifBlock(out, tree, written, big).IsError()) __builtin_trap();
        if (!out) continue;
        if (_QMM_GlobalSize(out) != written) __builtin_trap();
        Touch(out);
        QmmHandle again;
        if (ParseExifBlock(out, again, true).IsError()) __builtin_trap();
        // The native format's own block reads back into a tree that writes the same bytes.
        if (again) {
            QmmHandle second;
            uint32_t size2 = 0;
            if (WriteExifBlock(second, again, size2, big).IsError()) __builtin_trap();
            if (size2 != written) __builtin_trap();
            CLockedBlock a(out), b(second);
            if (!a || !b || std::memcmp(a.Data(), b.Data(), written) != 0) __builtin_trap();
        }
        FreePrimary(again);
    }
    FreePrimary(tree);
    return 0;
}
