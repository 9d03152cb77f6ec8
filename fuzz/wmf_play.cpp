// Windows metafile playback over arbitrary bytes, with or without a
// placeable header (stripped here, as callers do): record framing, every
// record's fields, the handle table and the objects a metafile makes.
#include <cstddef>
#include <cstdint>

#include "fuzz/MetafileFuzzCanvas.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/gdi/Metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    CFuzzCanvas canvas;
    HDC dc = canvas.DC();
    SetMapMode(dc, MM_ANISOTROPIC);
    SetViewportExtEx(dc, CFuzzCanvas::kSide, CFuzzCanvas::kSide, nullptr);
    SetWindowExtEx(dc, 1000, 1000, nullptr);
    if (size >= 22 && LoadLE32(data) == 0x9AC6CDD7u) {
        data += 22;
        size -= 22;
    }
    HMETAFILE wmf = SetMetaFileBitsEx(UINT(size), data);
    if (!wmf) return 0;
    PlayMetaFile(dc, wmf);
    DeleteMetaFile(wmf);
    return 0;
}
