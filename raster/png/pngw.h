// The PNG writer: one flat image, a packed colour DIB with an optional 8-bit
// transparency DIB, with the document texts, the time of writing, resolution,
// gamma, palette and transparent colour; and the flat entry points over a
// file object or a path.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "framework/files/FlatDecodeConduit.h"
#include "framework/host/ImageRecords.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "raster/png/PngCodec.h"
#include "raster/png/pnglib.h"

class CDibIterator;
class vcQFile;

// Gamma written when the host gives none (1/2.2 in units of 1/100000).
constexpr uint32_t kPngDefaultGamma = 45455;

// What the writer's decisions depend on: the colour DIB's depth and the host's answers.
struct SPngWriteInput {
    uint16_t dibBits = 24;
    uint32_t greyscale = 0;   // the attributes' grey flag; 1 also allows a grey key
    bool hasAlpha = false;    // a transparency DIB came with the image
    bool interlaced = false;
    SResolution resolution{};
    int32_t transparentColor = -1;
    uint32_t gamma = 0;       // 0: the default
};

// Everything the writer decides before the file is touched.
struct SPngWritePlan {
    uint8_t colorType = ePngColorRGB;
    uint8_t bitDepth = 8;
    uint8_t bitsPerPixel = 24;
    uint8_t greySourceBits = 0;  // 1- and 4-bit grey widened to 8 bits beside alpha
    uint8_t interlace = 0;
    bool withAlpha = false;      // the transparency DIB is written
    uint8_t filterMode = ePngFilterNone;
    uint32_t pixelsPerUnit = 0;
    uint8_t unitByte = 0;
    uint32_t paletteEntries = 0;  // 2 to the DIB depth up to 8 bits
    bool transparency = false;    // a tRNS chunk
    int32_t transparentColor = -1;
    uint32_t gamma = kPngDefaultGamma;
};

// The plan for an input, without side effects: 101 for a depth or a
// resolution unit the format cannot take, or a transparent index past the palette.
CErrorAutoThrow PlanPngWrite(const SPngWriteInput& input, SPngWritePlan* plan);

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
