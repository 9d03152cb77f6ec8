// The host kff plays: one callback table that keeps what a decoder delivers
// in pixel buffers and records, and serves an encoder from them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/host/ChannelRecords.h"
#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "metadata/MetaDataRead.h"
#include "pixel/RowIterator.h"
#include "raster/raw/rawr.h"
#include "platform/memory/QMemory.h"
#include "tools/kff/KffCodecs.h"
#include "tools/kff/KffDialogs.h"

class CLmdTileImage;

namespace kff {

// What a listing shows of a vector shape.
struct SShapeSummary {
    std::string sName;
    uint32_t nType = 0;
    bool bHaveBounds = false;
    double adBounds[4] = {};  // left, top, right, bottom of the nodes, or of the text's placement
    bool bStroked = false, bFilled = false;
    uint32_t dwStrokeColor = 0, dwFillColor = 0;  // when the paint has a colour
    bool bStrokeColor = false, bFillColor = false;
    std::string sCharacters;  // text shapes: printable ASCII as it is, any other code as "<XXXX>" in hexadecimal
};
SShapeSummary DescribeShape(const SShapeData& shape);

// A vector shape kept whole: the record with its own copy of every block it
// names (nodes, elements, stop lists, dashes), released with it.
class CKeptShape {
public:
    CKeptShape() = default;
    ~CKeptShape();
    CKeptShape(CKeptShape&& other) noexcept;
    CKeptShape& operator=(CKeptShape&& other) noexcept;
    CKeptShape(const CKeptShape&) = delete;
    CKeptShape& operator=(const CKeptShape&) = delete;

    // Copies the shape and its blocks; on failure nothing is kept and the code says why.
    CErrorAutoThrow CopyFrom(const SShapeData& shape);
    const SShapeData& Record() const { return m_oShape; }
    // The record as a writer borrows it: marked shared, so its release leaves the blocks here.
    SShapeData Lend() const;

private:
    SShapeData m_oShape;
};

// A tiled layer's images and grey map: the host's to delete, as the layer
// contract says; lent to a writer with the layer.
struct SKeptTiles {
    SKeptTiles() = default;
    ~SKeptTiles();
    SKeptTiles(const SKeptTiles&) = delete;
    SKeptTiles& operator=(const SKeptTiles&) = delete;
    CLmdTileImage* apImages[5] = {};
    CRowIterator* pGreyMap = nullptr;
};

struct SKeptLayer {
    // Moved, never copied: the shapes have one owner.
    SKeptLayer() = default;
    SKeptLayer(SKeptLayer&&) = default;
    SKeptLayer& operator=(SKeptLayer&&) = default;
    SKeptLayer(const SKeptLayer&) = delete;
    SKeptLayer& operator=(const SKeptLayer&) = delete;

    std::string sName;
    bool bVector = false;
    std::vector<CKeptShape> shapes;  // in the order delivered
    RECT rcImage{};
    uint8_t bOpacity = 255;
    uint8_t bBlendMode = 0;
    bool bVisible = true;
    CRowIterator itImage;
    CRowIterator itTransparency;
    CRowIterator itMask;
    RECT rcMask{};
    uint8_t bMaskOption0 = 0, bMaskDisabled = 0, bMaskDefaultWhite = 0;
    uint16_t wBlendRangeCount = 0;
    uint8_t abBlendRanges[5][8] = {};
    // The delivered record's fields as they came, its buffers left empty:
    // kind, protection, link set and the kind's settings go back to a writer.
    std::unique_ptr<SLayerData> pRecord;
    std::unique_ptr<SKeptTiles> pTiles;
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
    const SCodec* pCodec = nullptr;  // the codec that decoded it
    bool bHaveParms = false;
    SEncodeParms oParms;
    bool bHaveAttributes = false;
    SGraphicAttributes oAttributes;
    // The flat image and its transparency: a delivered packed DIB is kept as
    // the block itself (an encoder is served the same block, no copy), rows
    // as a view of the decoder's storage.
    QmmHandle hImageDib;
    QmmHandle hTransparencyDib;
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
    uint32_t nGuides = 0;
    // The extended record's four values and its entries (the guides), as delivered.
    uint32_t adwExtValues[4] = {};
    QmmHandle hExtEntries;
    // The thumbnail a layered document stores, kept for a layered target.
    CRowIterator itThumbnail;
    CRowIterator itThumbnailTransparency;
    QmmHandle hExif;  // the root of an Exif tree, freed with the record
    int64_t nMetadataItems = -1;  // items of a delivered metadata list; -1: none
    // The delivered list (the IPTC datasets), held so that the target's writer gets it.
    CMetadataItemListPtr metadataItems;
    std::vector<uint32_t> warnings;
    // Pages of a multi-page file: how many the decoder announced and
    // delivered; the image is the page the host asked for.
    uint32_t nPageCount = 0;
    uint32_t nPagesDelivered = 0;
    // The pages of a document kept as layers, page 1 also as the image.
    bool bPageLayers = false;
    // Entries of a native document's tables: gradients, grey images, images.
    uint32_t anTableEntries[3] = {};
};

// The shape of the flat image as delivered.
struct SImageShape {
    bool bPresent = false;
    int nWidth = 0;
    int nHeight = 0;
    int nBitsPerPixel = 0;
    int nBitsPerSample = 0;  // an index's bits for a palette image; 0 when the pixels do not say
    int nPaletteEntries = 0;
    bool bTransparency = false;
};
SImageShape DescribeImage(const SDecoded& decoded);

// The format without its alpha of an image with its transparency built in; none for others.
EPixelFormat ColourOfAlphaFormat(EPixelFormat format);
// Such an image (or a premultiplied one) as its colours and an 8-bit transparency.
CErrorAutoThrow SplitTransparency(const CRowIterator& source, CRowIterator& colours, CRowIterator& alpha);

// The picture of a decode that delivered layers but no flat image: one layer
// that covers the canvas opaque and normal as it stands, else the visible
// layers composed over white with normal blending and their opacity.
CErrorAutoThrow ComposeLayers(SDecoded& decoded);

// Progress of one request: called with the position 0 to 100.
using ProgressFn = std::function<void(int)>;

class CKffHost {
public:
    CKffHost();
    CKffHost(const CKffHost&) = delete;
    CKffHost& operator=(const CKffHost&) = delete;

    // Runs the codec's decoder on the file; what it delivers lands in `out`.
    // Without `wantImage` the decoder delivers only what its header says.
    CErrorAutoThrow Decode(const SCodec& codec, const std::string& path, SDecoded& out, const ProgressFn& progress,
                           bool wantImage = true);
    // Runs the codec's encoder on the file, served from `in`.
    CErrorAutoThrow Encode(const SCodec& codec, const std::string& path, SDecoded& in, const ProgressFn& progress);

    // Dispatch from the callback thunks.
    SDecoded* m_pDecoded = nullptr;
    const SCodec* m_pTarget = nullptr;
    bool m_bWantImage = true;
    // The native format's ready-made composite in place of its layers.
    bool m_bWantComposite = true;
    // The layered format a conversion writes, none for a flat one: the decode
    // then keeps the layers and the stored pictures beside them.
    EQuorFileFormats m_eLayeredTarget = eFormatNone;
    bool m_bKeepThumbnail = false;  // the source's stored thumbnail goes to the target
    QmmHandle m_hServedDib;  // exported once per encode, when the image came as rows
    QmmHandle m_hServedAlpha;
    size_t m_nNextChannel = 0;
    size_t m_nNextLayer = 0;
    size_t m_nShapeLayer = SIZE_MAX;  // the layer whose shapes the encoder fetches; none before the first
    size_t m_nNextShape = 0;
    CRowIterator m_itLayerImage;  // the flat image as a layered format takes it, made once per encode
    const ProgressFn* m_pProgress = nullptr;
    raw::SRawLayout m_oRaw;  // the layout of raw pixels (the file holds none), from the command line
    uint32_t m_nWantedPage = 0;  // of a multi-page file, from 0
    // Each page of a multi-page document becomes a layer (for the native format).
    bool m_bPagesAsLayers = false;
    // What the reader's dialogs are answered (PostScript documents only).
    SDialogAnswers m_oDialogs;
    std::FILE* m_pPromptStream = stderr;
    int m_nQuality = -1;  // of JPEG and JPEG 2000 output, 1 to 100; -1: the tool's defaults
    bool m_bEpsPreview = false;  // an EPS target gets the DOS header and the TIFF preview
    int m_nWpgVersion = 2;       // a WPG target's file version, 1 or 2
    bool m_bWantShapes = false;  // drawings are asked for as shapes (the shapes listing)

private:
    CErrorAutoThrow Run(PFNFILEENTRY entry, const std::string& path, const ProgressFn& progress);
    tSFILECALLBACKS m_table{};
};

}  // namespace kff
