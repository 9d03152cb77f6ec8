// The RAW reader: headerless grey, RGB (interleaved or in planes), CMY and
// CMYK pixel files, laid out as the host's options say, into an 8-bit grey or
// 24-bit packed DIB.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "pixel/QTileImage.h"
#include "platform/errors/QuorErrors.h"
#include "raster/raw/RawCodec.h"

namespace raw {

// SEncodeParms::nColorModel of a RAW file.
enum ERawLayout : int32_t { eRawRgb = 1, eRawCmyk = 2, eRawCmy = 3, eRawGrey = 4 };


// Bytes per pixel of a layout; 0 for none of them.
uint32_t BytesPerPixel(int32_t layout);

// The options a host gives for a raw file, in one piece.
struct SRawLayout {
    int32_t nColorModel = eRawRgb;
    int32_t nWidth = 0;  // 0: not given
    int32_t nHeight = 0;
    int32_t nHeaderSize = 0;
    bool bInterleaved = true;
    bool bBottomUp = false;
    bool bRgbOrder = true;
};

inline void SetRawLayout(const SRawLayout& layout, SEncodeParms* parms) {
    parms->nColorModel = layout.nColorModel;
    parms->nRawWidth = layout.nWidth;
    parms->nRawHeight = layout.nHeight;
    parms->nRawHeaderSize = layout.nHeaderSize;
    parms->bRawInterleaved = layout.bInterleaved;
    parms->bRawBottomUp = layout.bBottomUp;
    parms->bRawRgbOrder = layout.bRgbOrder;
}

}  // namespace raw
