// Enhanced metafile playback over arbitrary bytes: header checks, record
// framing, every record's fields, and the objects a metafile makes.
#include <cstddef>
#include <cstdint>

#include "fuzz/MetafileFuzzCanvas.h"
#include "platform/gdi/Metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    CFuzzCanvas canvas;
    HENHMETAFILE emf = SetEnhMetaFileBits(UINT(size), data);
    if (!emf) return 0;
    RECT rect{0, 0, CFuzzCanvas::kSide, CFuzzCanvas::kSide};
    PlayEnhMetaFile(canvas.DC(), emf, &rect);
    // The header's description and palette are read within the metafile too.
    GetEnhMetaFileDescriptionA(emf, 0, nullptr);
    PALETTEENTRY entries[16];
    GetEnhMetaFilePaletteEntries(emf, 16, entries);
    DeleteEnhMetaFile(emf);
    return 0;
}
