// The host kff plays: one callback table that keeps what a decoder delivers
// in pixel buffers and records, and serves an encoder from them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/ChannelRecords.h"
#include "framework/FileRequest.h"
#include "framework/ImageRecords.h"
#include "pixel/RowIterator.h"
#include "raster/raw/rawr.h"
#include "platform/memory/QMemory.h"
#include "tools/kff/KffCodecs.h"

namespace kff {

struct SKeptLayer {
    std::string sName;
    RECT rcImage{};
    uint8_t bOpacity = 255;
    uint8_t bBlendMode = 0;
    bool bVisible = true;
    CRowIterator itImage;
    CRowIterator itTransparency;
};

struct SKeptChannel {
    std::string sName;
    RECT rcChannel{};
    CRowIterator itChannel;
};

// Everything a decode delivered, as a host keeps it.
struct SDecoded {
    SDecoded() = default;
    ~SDecoded();
    SDecoded(const SDecoded&) = delete;
    SDecoded& operator=(const SDecoded&) = delete;

    EQuorFileFormats eFormat = eFormatNone;
    bool bHaveParms = false;
    SEncodeParms oParms;
    bool bHaveAttributes = false;
    SGraphicAttributes oAttributes;
    // The flat image and its transparency, delivered as packed DIBs or rows.
    CRowIterator itImage;
    CRowIterator itTransparency;
    QmmHandle hPalette;
    uint32_t nPaletteEntries = 0;
    std::vector<SKeptLayer> layers;
    uint32_t nAnnouncedChannels = 0;
    std::vector<SKeptChannel> channels;
    bool bHaveSelection = false;
    RECT rcSelection{};
    CRowIterator itSelection;
    bool bHaveCreator = false;
    SCreatorData oCreator;
    bool bHaveExtended = false;
    int32_t nTransparentIndex = -1;
    QmmHandle hExif;  // the root of an Exif tree, freed with the record
    std::vector<uint32_t> warnings;
};

// Progress of one request: called with the position 0 to 100.
using ProgressFn = std::function<void(int)>;

class CKffHost {
public:
    CKffHost();
    CKffHost(const CKffHost&) = delete;
    CKffHost& operator=(const CKffHost&) = delete;

    // Runs the codec's decoder on the file; what it delivers lands in `out`.
    CErrorAutoThrow Decode(const SCodec& codec, const std::string& path, SDecoded& out, const ProgressFn& progress);
    // Runs the codec's encoder on the file, served from `in`.
    CErrorAutoThrow Encode(const SCodec& codec, const std::string& path, SDecoded& in, const ProgressFn& progress);

    // Dispatch from the callback thunks.
    SDecoded* m_pDecoded = nullptr;
    EQuorFileFormats m_eTarget = eFormatNone;
    QmmHandle m_hServedDib;  // exported once per encode
    QmmHandle m_hServedAlpha;
    size_t m_nNextChannel = 0;
    const ProgressFn* m_pProgress = nullptr;
    raw::SRawLayout m_oRaw;  // the layout of raw pixels (the file holds none), from the command line

private:
    CErrorAutoThrow Run(PFNFILEENTRY entry, const std::string& path, const ProgressFn& progress);
    tSFILECALLBACKS m_table{};
};

}  // namespace kff
