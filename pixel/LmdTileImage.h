// The tiled image of the native layered format: one per channel block of a
// layer (RGBA, 8-bit grey or 16-bit grey). Its view starts at grid pixel
// (0, 0), so view and grid coordinates are the same.
#pragma once

#include "pixel/QTileImage.h"
#include "pixel/RowIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

class CLmdTileImage : public CQTileImage {
public:
    CLmdTileImage() = default;
    ~CLmdTileImage() override = default;

    // Tile columns and rows of the image; (0, 0) when it is empty.
    virtual SIZE GetTileCount() const;
    // The rectangle becomes the whole image, its top-left pixel at the start of a tile.
    virtual CErrorAutoThrow Crop(const RECT* rect);
    // Erases under an 8-bit mask placed by its image rectangle, or without a
    // mask inside the rectangle, or without either the whole image.
    virtual CErrorAutoThrow EraseWithMask(const CRowIterator* mask, const RECT* rect);
};
