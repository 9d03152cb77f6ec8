// The PNG reader: the image as a packed colour DIB plus, for images with
// alpha, an 8-bit transparency DIB, with the texts, times, resolution and the
// transparent colour; and the flat entry point over a memory file.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "framework/files/FlatDecodeConduit.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "raster/png/PngCodec.h"
#include "raster/png/pnglib.h"

class vcQFile;

// The host of DecodeFlatPNGFromMemFile: keeps both DIBs, the interlace flag
// and the transparent colour.
class CFlatPngDecodeConduit : public CFlatDecodeConduit {
public:
    CFlatPngDecodeConduit();
    // Frees both blocks still held.
    ~CFlatPngDecodeConduit() override;

    CErrorAutoThrow GetEncodeParms(SEncodeParms* parms) override;
    CErrorAutoThrow PutExtendedInfo(SExtendedInfo* info) override;
    CErrorAutoThrow PutEncodeParms(SEncodeParms* parms) override;
    CErrorAutoThrow PutCreatorData(SCreatorData* creator) override;
    CErrorAutoThrow PutDIBAndAlpha(IBinAccessor* dib, IBinAccessor* alpha) override;

    uint8_t m_bInterlaced;
    QmmHandle m_alpha;
    int32_t m_nTransparentColor;  // the low 16 bits of what the decoder reported
};

// Image mode: every chunk up to IEND, with the image decoded into the state's
// DIBs. The file stands after the signature. On failure the DIBs are freed;
// without keep alpha the transparency DIB is freed in any case.
CErrorAutoThrow PngReadChunks(vcQFile* file, SPngState& state);
// The image data of one IDAT chunk, its CRC included. Its last bytes may wait
// in the input buffer for the next IDAT chunk or for PngFinishImageData.
CErrorAutoThrow PngReadImageData(vcQFile* file, SPngState& state, uint32_t length, inflate_state& inflate);
// Inflates the image data still waiting; after the last IDAT chunk.
CErrorAutoThrow PngFinishImageData(SPngState& state, inflate_state& inflate);
// Attributes only: IHDR and pHYs, up to the first IDAT.
CErrorAutoThrow PngScanInfo(vcQFile* file, SPngState& state);
