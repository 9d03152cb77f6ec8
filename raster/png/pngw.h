// The PNG writer: one flat image, a packed colour DIB with an optional 8-bit
// transparency DIB, with the document texts, the time of writing, resolution,
// gamma, palette and transparent colour; and the flat entry points over a
// file object or a path.
#pragma once

#include <cstdint>

#include "framework/FileRequest.h"
#include "framework/FlatDecodeConduit.h"
#include "framework/ImageRecords.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "raster/png/PngCodec.h"
#include "raster/png/pnglib.h"

class CDibIterator;
class vcQFile;

// The host of EncodeFlatPNG: supplies both DIBs and the options it was given.
class CFlatPngEncodeConduit : public CFlatEncodeConduit {
public:
    CFlatPngEncodeConduit();
    ~CFlatPngEncodeConduit() override;

    CErrorAutoThrow GetDIBAndAlpha(QmmHandle* dib, QmmHandle* alpha) override;
    CErrorAutoThrow GetGraphicAttributes(SGraphicAttributes* attributes) override;
    CErrorAutoThrow GetExtendedInfo(SExtendedInfo* info) override;
    CErrorAutoThrow GetEncodeParms(SEncodeParms* parms) override;
    CErrorAutoThrow GetCreatorData(SCreatorData* creator) override;

    uint8_t m_bInterlaced;
    uint8_t m_bReducePalette;
    QmmHandle m_alpha;        // a reference; the block stays the caller's
    SCreatorData m_oCreator;  // zeroed, size field 0, until the caller gives one
    SResolution m_oResolution;
    int32_t m_nTransparentColor;
    uint32_t m_dwGamma;
};

// The palette reduction of a 4- or 8-bit DIB: each entry that a pixel uses
// gets the next new index, in the order of the pixels in memory, after the
// transparent index (when it names an entry), which becomes 0. Other depths
// are 101; 102 without memory. The remap block stays locked in `remap`.
CErrorAutoThrow BuildPaletteRemap(SPaletteRemap& remap, BITMAPINFOHEADER* header, int32_t transparentIndex);
