/*
 * Takes layers from a decoder, lends them to a writer and tells what a target format loses on the
 * way. KeepLayerFields moves a delivered layer's record and tiled objects into the kept layer;
 * LendLayerFields later fills a writer's record from that, with the type LayerTypeFor picks for
 * the target. LeftOutFor asks the same LayerTypeFor and PsdHoldsLayers, so a change to either rule
 * also changes what is reported. Tiled objects have a single owner, the kept layer's SKeptTiles,
 * and a lent record merely points to them.
 */
#include "tools/kff/KffLayered.h"

#include <algorithm>
#include <cstring>

#include "framework/host/LayerFields.h"
#include "framework/files/QFileDisk.h"
#include "native/lmdcomposite.h"
#include "native/lmdcontainer.h"
#include "pixel/DibIterator.h"
#include "pixel/LmdTileImage.h"
#include "pixel/PixelFormat.h"
#include "platform/memory/LockedBlock.h"

namespace kff {
namespace {

// The adjustment kinds a PSD has a block for: levels to posterize.
bool PsdTakesAdjustment(uint32_t kind) { return kind >= 1 && kind <= 9; }

bool HasTiles(const SKeptLayer& kept) {
    if (!kept.pTiles) return false;
    const SKeptTiles& t = *kept.pTiles;
    return t.pGreyMap || std::any_of(std::begin(t.apImages), std::end(t.apImages), [](auto* i) { return i; });
}

std::string Quoted(const std::string& name) { return "layer \"" + name + "\""; }

// Whether the native document stores a thumbnail of its own; version 3
// stores no other picture. A damaged bank stores none the host can take.
bool StoresThumbnail(const std::string& path) {
    // An exception from opening, from the header check or from the listing ends in the catch below
    // and counts as no thumbnail, so a damaged file does not stop the conversion here.
    try {
        CQFileDisk file(path.c_str());
        file.Open(vcQFile::eOpenRead);
        const uint16_t version = lmd::CheckFileHeader(file);
        file.Close();
        if (version == 3) return true;
        for (const lmd::SCompositeAttributes& p : lmd::ListStoredPictures(file))
            if (p.wCompositeType == lmd::eCompositeThumbnail) return true;
    } catch (...) {
    }
    return false;
}

// What of a layer's kind a PSD's pixel layer does not hold.
std::string KindLeftOut(const SKeptLayer& kept) {
    const SLayerData& r = *kept.pRecord;
    if (r.nLayerType == 4) return "the settings of its adjustment kind " + std::to_string(r.dwAdjustmentKind);
    // A layer of type 7 without tiles and with its three tiled values at zero has no such settings
    // to lose, so it gets the general sentence below.
    if (r.nLayerType == 7 && (HasTiles(kept) || r.bTiledFlag || r.dwTiledFlagValue || r.dwTiledValue))
        return "its tiled images and their settings";
    return "its kind " + std::to_string(r.nLayerType) + " and the settings of it";
}

// The shapes of a vector layer that a PSD's type layer does not hold: all but one text.
size_t ShapesLeftOutOfPsd(const SKeptLayer& kept) {
    const bool text = std::any_of(kept.shapes.begin(), kept.shapes.end(),
                                  [](const CKeptShape& s) { return s.Record().nShapeType == 1; });
    // Type 1 is the text shape, and a single one of them finds a place. Two texts and three paths
    // leave out 5 - 1 = 4; three paths alone leave out all 3.
    return kept.shapes.size() - (text ? 1 : 0);
}

}  // namespace

// The grey map needs its Destroy before the delete, hence the null test; the images are simply
// deleted, which does nothing for an empty slot.
SKeptTiles::~SKeptTiles() {
    for (CLmdTileImage* image : apImages) delete image;
    if (pGreyMap) pGreyMap->Destroy();
    delete pGreyMap;
}

bool IsLayeredFormat(EQuorFileFormats format) { return format == eFormatLMD || format == eFormatPSD; }

// The copied record would still point to the delivered tiled objects, so its pointers are cleared
// and the objects go to kept.pTiles alone. A layer without such objects gets no pTiles, which is
// why other code tests it for null.
void KeepLayerFields(SLayerData& delivered, SKeptLayer& kept) {
    kept.pRecord = std::make_unique<SLayerData>();
    CopyLayerFields(*kept.pRecord, delivered);
    SLayerData& record = *kept.pRecord;
    record.pGreyMap = nullptr;
    std::fill(std::begin(record.apTiledImages), std::end(record.apTiledImages), nullptr);
    const bool tiled = delivered.pGreyMap || std::any_of(std::begin(delivered.apTiledImages),
                                                         std::end(delivered.apTiledImages), [](auto* i) { return i; });
    if (!tiled) return;
    kept.pTiles = std::make_unique<SKeptTiles>();
    std::copy(std::begin(delivered.apTiledImages), std::end(delivered.apTiledImages), kept.pTiles->apImages);
    kept.pTiles->pGreyMap = delivered.pGreyMap;
    // Ownership has passed to kept.pTiles, whose destructor deletes the objects. Pointers left in
    // the delivered record would give them a second holder.
    std::fill(std::begin(delivered.apTiledImages), std::end(delivered.apTiledImages), nullptr);
    delivered.pGreyMap = nullptr;
}

void ApplyDocumentPalette(const SDecoded& d, CRowIterator& image) {
    if (!d.hPalette || !image.HasStorage() || !CPixelFormat(image.m_eAccessFormat).IsIndexed()) return;
    CLockedBlock palette(d.hPalette.Get());
    if (!palette.Data()) return;
    // The count is held to what the block really contains and to the 256 colours an 8-bit index
    // can reach: 300 claimed entries in a block of 64 bytes give 64 / 4 = 16.
    const size_t entries = std::min<size_t>({d.nPaletteEntries, palette.Size() / sizeof(RGBQUAD), 256});
    image.SetPalette(reinterpret_cast<const RGBQUAD*>(palette.Data()), static_cast<int>(entries));
}

// The DIB is asked first, the row iterator only when no DIB can be read. A picture without a
// palette, or with fewer than two entries, passes as black and white. The order counts: entry 0
// must be black and entry 1 white, so the reverse pair fails.
bool IsBlackAndWhite(const SDecoded& d) {
    CDibIterator dib;
    const RGBQUAD* palette = nullptr;
    int entries = 0;
    if (d.hImageDib && dib.CreateFromDibHandle(d.hImageDib, CDibIterator::kWholeImage, 0, 0, ePixelNone) == eErrNone) {
        palette = dib.GetPalette();
        entries = dib.GetPaletteEntryCount();
    } else if (d.itImage.HasStorage()) {
        palette = d.itImage.GetPalette();
        entries = d.itImage.GetPaletteEntryCount();
    }
    if (!palette || entries < 2) return true;
    const auto is = [](const RGBQUAD& q, uint8_t v) { return q.rgbRed == v && q.rgbGreen == v && q.rgbBlue == v; };
    return is(palette[0], 0) && is(palette[1], 255);
}

uint16_t PsdDepthOf(const SDecoded& d) {
    const SImageShape shape = DescribeImage(d);
    const int bits = shape.nBitsPerPixel;
    const bool grey = d.bHaveAttributes && d.oAttributes.bGreyscale;
    // Depths 1, 8 and 24 stay as they are, but one bit in two other colours, say red and blue,
    // falls through to 8. So does 4 bits; 16 bits give 8 when grey and 24 in colour.
    if ((bits == 1 && IsBlackAndWhite(d)) || bits == 8 || bits == 24) return uint16_t(bits);
    if (bits < 8) return 8;
    return grey ? 8 : 24;
}

bool PsdHoldsLayers(const SDecoded& d) {
    if (d.layers.empty()) return false;
    const uint16_t depth = PsdDepthOf(d);
    // Depth 8 alone does not decide it: it stands for grey as well as for indexed colours, and the
    // grey attribute tells them apart.
    return depth == 24 || (depth == 8 && d.bHaveAttributes && d.oAttributes.bGreyscale);
}

uint32_t LayerTypeFor(const SKeptLayer& kept, EQuorFileFormats target) {
    // A layer without a record is typed by its vector flag. For a PSD, types 1 and 3 pass
    // unchanged, type 4 stays only with an adjustment kind from 1 to 9, and the rest become 1:
    // type 4 of kind 10 goes out as 1, and so does type 7.
    const uint32_t type = kept.pRecord ? kept.pRecord->nLayerType : kept.bVector ? 3 : 1;
    if (target != eFormatPSD || type == 1 || type == 3) return type;
    if (type == 4 && PsdTakesAdjustment(kept.pRecord->dwAdjustmentKind)) return 4;
    return 1;
}

void LendLayerFields(const SKeptLayer& kept, EQuorFileFormats target, SLayerData& out) {
    if (kept.pRecord) CopyLayerFields(out, *kept.pRecord);
    out.nLayerType = LayerTypeFor(kept, target);
    if (kept.pRecord && out.nLayerType != kept.pRecord->nLayerType) {
        // What the kind held has no place in the target's layer.
        std::memset(out.abTypeData, 0, sizeof out.abTypeData);
        out.bTiledFlag = 0;
        out.dwTiledFlagValue = out.dwTiledValue = 0;
    }
    // The tiled objects stay the host's: lent with the layer, never copied.
    if (out.nLayerType == 7 && kept.pTiles) {
        // Type 7 is still there only when the target is not a PSD. The kept layer must outlive the
        // use of `out`, since its destructor deletes these objects.
        std::copy(std::begin(kept.pTiles->apImages), std::end(kept.pTiles->apImages), out.apTiledImages);
        out.pGreyMap = kept.pTiles->pGreyMap;
    }
}

bool WantStoredPictures(const CKffHost& host) {
    if (host.m_eLayeredTarget == eFormatNone || !host.m_pDecoded) return false;
    const EQuorFileFormats source = host.m_pDecoded->eFormat;
    return source == eFormatLMD || (source == eFormatPSD && host.m_eLayeredTarget == eFormatLMD);
}

void PlanStoredPictures(CKffHost& host, const SCodec& codec, const std::string& path) {
    // A PSD writer makes its thumbnail from the composite; the native writer stores the one there is.
    host.m_bKeepThumbnail = host.m_eLayeredTarget == eFormatLMD &&
                            (codec.eFormat == eFormatPSD || (codec.eFormat == eFormatLMD && StoresThumbnail(path)));
}

CErrorAutoThrow PrepareFlatPicture(SDecoded& d) {
    CErrorAutoThrow err = ComposeLayers(d);
    // Only a row picture without a DIB and without separate transparency can need the split;
    // anything else is returned as composed.
    if (err != eErrNone || !d.itImage.HasStorage() || d.hImageDib || d.itTransparency.HasStorage()) return err;
    const EPixelFormat format = d.itImage.m_eAccessFormat;
    if (ColourOfAlphaFormat(format) == ePixelNone && format != ePixelRGBA32Premultiplied) return err;
    // A composite with its transparency built in goes out as the two a flat format takes.
    CRowIterator colours, alpha;
    err = SplitTransparency(d.itImage, colours, alpha);
    if (err != eErrNone) return err;
    // The picture is replaced only after the split has succeeded, and colours and transparency are
    // replaced together so that they stay a pair.
    d.itImage.MoveFrom(colours);
    d.itTransparency.MoveFrom(alpha);
    return err;
}

std::vector<std::string> LeftOutFor(const SDecoded& d, EQuorFileFormats target) {
    std::vector<std::string> out;
    if (!IsLayeredFormat(target)) return out;
    if (target == eFormatPSD && !d.layers.empty() && !PsdHoldsLayers(d))
        out.emplace_back("the layers (a PSD of indexed colours holds its picture alone)");
    // The layer checks run only when the PSD really takes layers; otherwise the single line above
    // speaks for all of them. One layer can yield several lines, for its type, its shapes and its
    // native flag and value.
    if (target == eFormatPSD && PsdHoldsLayers(d)) {
        for (const SKeptLayer& kept : d.layers) {
            const uint32_t type = kept.pRecord ? kept.pRecord->nLayerType : 1;
            const uint32_t written = LayerTypeFor(kept, target);
            if (written != type)
                out.push_back(Quoted(kept.sName) + ": " + KindLeftOut(kept) + " (written as a pixel layer)");
            if (written == 3 && ShapesLeftOutOfPsd(kept) > 0)
                out.push_back(Quoted(kept.sName) + ": " + std::to_string(ShapesLeftOutOfPsd(kept)) +
                              " of its shapes (a PSD layer holds one text and no paths)");
            if (kept.pRecord && (kept.pRecord->bFlag864 || kept.pRecord->dwValue868))
                out.push_back(Quoted(kept.sName) + ": the flag and the value the native format stores with it");
        }
        // Several layers of an indexed document make a composite of any colour: the PSD is RGB then.
        if (d.hPalette && d.bHaveAttributes && !d.oAttributes.bGreyscale && d.oAttributes.wBitCount <= 8)
            out.emplace_back("the palette (the layers and the composite go out in RGB)");
    }
    if (target == eFormatPSD) {
        if (d.bHaveSelection) out.emplace_back("the selection");
        if (std::any_of(std::begin(d.adwExtValues), std::end(d.adwExtValues), [](uint32_t v) { return v != 0; }))
            out.emplace_back("the four values of the document's extended data");
    }
    // Tables and metadata items are reported for both layered targets, so a native target can get
    // lines too, though none about layers or the selection.
    const uint32_t* tables = d.anTableEntries;
    if (tables[0] || tables[1] || tables[2])
        out.push_back("the document's tables: " + std::to_string(tables[0]) + " gradients, " +
                      std::to_string(tables[1]) + " grey images, " + std::to_string(tables[2]) + " images");
    if (d.nMetadataItems > 0) out.push_back(std::to_string(d.nMetadataItems) + " metadata items");
    return out;
}

}  // namespace kff
