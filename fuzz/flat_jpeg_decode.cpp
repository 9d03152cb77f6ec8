// The flat JPEG decoders over arbitrary bytes. The first byte picks the
// entry: bit 0 the red-first colour order, bit 1 the decoder over the
// caller's memory file, bit 2 the description only. Every decoded byte is read.
#include <cstddef>
#include <cstdint>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "fuzz/FuzzDeliveries.h"
#include "imagegear/jpgrwi.h"
#include "pixel/DibIterator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LimitAllocations();
    if (!StartKitCodec() || size < 2) return 0;
    const uint8_t options = data[0];
    BYTE* bytes = const_cast<uint8_t*>(data + 1);
    const uint32_t length = static_cast<uint32_t>(size - 1);
    const EColorOrder order = options & 1 ? eColorOrderRGB : eColorOrderBGR;
    if (options & 4) {
        SGraphicAttributes attributes;
        (void)DecodeFlatJPGInfo(bytes, length, &attributes);
        return 0;
    }
    CDibIterator out;
    CErrorAutoThrow result;
    if (options & 2) {
        CQFileMemory file;
        file.SetPointerMemoryMode(bytes, length);
        result = DecodeFlatJPGFromMemFile(&file, out, order);
    } else {
        result = DecodeFlatJPG(bytes, length, out, order);
    }
    if (result == eErrNone && !out.IsValid()) __builtin_trap();
    for (int y = 0; out.IsValid() && y < out.GetHeight(); ++y) {
        BYTE* row = nullptr;
        if (out.GetRowConst(&row, y) != eErrNone || !row) continue;
        ReadEveryByte(row, static_cast<size_t>(out.GetRowByteCount()));
        out.ReleaseRow(y);
    }
    return 0;
}
