// The BMP writer: the host's packed DIB as a Windows bitmap (40-byte header)
// or an OS/2 1.x bitmap (12-byte header), uncompressed or with the RLE8 and
// RLE4 code of its own compressor; and the flat entry points over a path.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "framework/files/FlatDecodeConduit.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"
#include "raster/bmp/BmpCodec.h"

class CStatusControl;

// The host of EncodeFlatBMP: supplies the DIB, and the format and attributes
// that the mode and the DIB's header give.
class CBmpEncodeConduit : public CFlatEncodeConduit {
public:
    CBmpEncodeConduit();
    ~CBmpEncodeConduit() override;

    CErrorAutoThrow GetEncodeParms(SEncodeParms* parms) override;
    CErrorAutoThrow GetGraphicAttributes(SGraphicAttributes* attributes) override;

    uint8_t m_bMode;
};

// Compresses a 4- or 8-bit packed DIB (40-byte header, bottom-up rows) into a
// new block with the same header and colour table, compression 2 (RLE4) or 1
// (RLE8) and the code's length as image size. 101 for an empty, malformed or
// other-depth DIB, 102 without memory, 100 on a cancel. A null status: no progress.
CErrorAutoThrow CompressRleDib(CStatusControl* status, QmmHandle& source, QmmHandle& result);

// The code of one row of `bytes` bytes (two pixels each at 4 bits) into `out`,
// which has room for 2 x bytes + 2; the row-end code follows (00 01 when
// `last`). Returns the bytes written.
size_t CompressRleRow(const uint8_t* row, uint32_t bytes, uint32_t bits, bool last, uint8_t* out);
