#include "framework/pixels/Crc32.h"
#include "framework/pixels/Crc32Update.h"
#include "pixel/DibIterator.h"

uint32_t CalculateCrc(const CDibIterator& image) {
    if (image.GetImageSize() == 0) return 0;
    // The export may wrap the view's own memory: the view outlives the block.
    CDibIterator view(image);
    QmmHandle block;
    if (view.ExportBits(&block) || !block) return 0;
    void* address = nullptr;
    const CLockAccessor lock(block, address, 0, 0, QMM_HERE);
    if (!address) return 0;
    return UpdateCrc(0, static_cast<const unsigned char*>(address), _QMM_GlobalSize(block));
}
