/*
 * Answers the callbacks through which a codec reads or writes a picture, with one SDecoded holding
 * the picture between the two. Decode and Encode set the host's current picture and target, then
 * Run passes the codec entry point a table whose context leads back to the host. While reading,
 * the question callbacks say what to deliver and the Put callbacks store it; while writing, the
 * Get callbacks lend it out again, converted where the target needs another form. Converted copies
 * and the fetch positions live in the host and last for one Encode. A PSD write relies on the
 * graphic attributes being fetched before the DIB, because that call prepares the DIB.
 */
#include "tools/kff/KffHost.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/pixels/AllocateDib.h"
#include "framework/host/EntryGuard.h"
#include "platform/errors/SystemError.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "metadata/ExifTree.h"
#include "metadata/MetaDataRead.h"
#include "native/lmdentries.h"
#include "native/lmdtiles.h"
#include "pixel/DibIterator.h"
#include "pixel/DibTransform.h"
#include "pixel/PixelFormat.h"
#include "tools/kff/KffFlat.h"
#include "tools/kff/KffLayered.h"
#include "vector/cgm/CgmCodec.h"
#include "vector/eps/EpsCodec.h"
#include "vector/wpg/WpgCodec.h"
#include "vector/wpg/wpgw.h"

namespace kff {

// The answer ePixelNone doubles as a test: ComposeLayers and GetLayer read it as "no alpha inside
// the pixels that can be split off". Premultiplied formats also give ePixelNone, so a caller that
// can meet ePixelRGBA32Premultiplied checks for it separately.
EPixelFormat ColourOfAlphaFormat(EPixelFormat format) {
    return format == ePixelRGBA32         ? ePixelRGB24
           : format == ePixelGreyAlpha8   ? ePixelGrey8
           : format == ePixelRGBA64       ? ePixelRGB48
           : format == ePixelIndexedAlpha8 ? ePixelIndexed8
                                          : ePixelNone;
}

// Reads the source through a second view set to straight alpha, so premultiplied colours are
// converted on access and the source keeps its own format. The format must be one that
// ColourOfAlphaFormat knows, or premultiplied RGBA32. Both outputs are created here with the size
// of the source.
CErrorAutoThrow SplitTransparency(const CRowIterator& source, CRowIterator& colours, CRowIterator& alpha) {
    const EPixelFormat format =
        source.m_eAccessFormat == ePixelRGBA32Premultiplied ? ePixelRGBA32 : source.m_eAccessFormat;
    const EPixelFormat colour = ColourOfAlphaFormat(format);
    const int width = source.GetWidth(), height = source.GetHeight();
    CRowIterator view;
    CErrorAutoThrow err = view.ShareStorage(source);
    if (err == eErrNone) err = view.SetAccessPixelFormat(format, eAccessRead);
    // Indices keep their colours.
    const bool indexed = colour == ePixelIndexed8;
    // An indexed result needs the source's palette, or its indices would have no colours; for the
    // other formats null and -1 say there is none.
    if (err == eErrNone)
        err = colours.Create(width, height, colour, nullptr, indexed ? view.GetPalette() : nullptr,
                             indexed ? view.GetPaletteEntryCount() : -1);
    if (err == eErrNone) err = alpha.Create(width, height, ePixelGrey8);
    if (err != eErrNone) return err;
    const int pixelBytes = GetFormatBitsPerPixel(format) / 8;
    const int colourBytes = GetFormatBitsPerPixel(colour) / 8;
    // Alpha is the last sample of a pixel. RGBA32 has 4 bytes, so alpha is at byte 3; grey with
    // alpha has 2, so it is at byte 1. In RGBA64 alpha fills bytes 6 and 7, low byte first, and
    // byte 7 alone gives the 8-bit value: 0x80FF becomes 0x80.
    const int alphaAt = format == ePixelRGBA64 ? 7 : pixelBytes - 1;  // the high byte of a 16-bit alpha
    for (int y = 0; y < height; ++y) {
        CLockedConstRow in(&view, y);
        CLockedRow out(&colours, y);
        CLockedRow a(&alpha, y);
        if (!in.m_pRow || !out.m_pRow || !a.m_pRow) return eErrOutOfMemory;
        for (int x = 0; x < width; ++x) {
            // The colour samples lead each pixel, so copying the first colourBytes leaves the
            // alpha behind: 3 of 4 bytes for RGBA32, 6 of 8 for RGBA64.
            std::memcpy(out.m_pRow + colourBytes * x, in.m_pRow + pixelBytes * x, size_t(colourBytes));
            a.m_pRow[x] = in.m_pRow[pixelBytes * x + alphaAt];
        }
    }
    return CErrorAutoThrow();
}

namespace {

constexpr uint32_t kHostMagic = 0x4B464648;  // "KFFH"

// The request being run; the progress callback finds its host through it.
CKffHost* g_pRunning = nullptr;

// Finds the host from the context pointer a codec passes back. The constructor put the magic
// number and the host's address there; a null context or another magic gives null, which the
// question callbacks answer with false and Serve with an error.
CKffHost* HostOf(void* context) {
    auto* ctx = static_cast<decltype(tSFILECALLBACKS::Context)*>(context);
    if (!ctx || ctx->conduit.dwMagic != kHostMagic) return nullptr;
    return static_cast<CKffHost*>(ctx->conduit.pObject);
}

// Runs a callback body: nothing escapes into the codec.
template <class Body>
CErrorAutoThrow Serve(void* context, Body body) {
    CKffHost* host = HostOf(context);
    // m_pDecoded is set only while Decode or Encode runs, so a callback that comes at another time
    // is refused here and the bodies can use the picture without testing for it.
    if (!host || !host->m_pDecoded) return eErrInvalidParameter;
    try {
        // The body runs inside the try so that an exception becomes an error code. The code of a
        // CQException is kept, a failed allocation becomes eErrOutOfMemory, and anything else is
        // reported as eErrInvalidParameter.
        return body(*host, *host->m_pDecoded);
    } catch (const CQException& e) {
        return e.GetCode();
    } catch (const std::bad_alloc&) {
        return eErrOutOfMemory;
    } catch (...) {
        return eErrInvalidParameter;
    }
}

// strnlen stops at the end of the field, so a name that fills its field without a terminating zero
// is taken whole and nothing behind it is read.
std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// ---- Questions: the host wants everything a file holds ---------------------
bool Yes(void*) { return true; }
// Decode sets m_bWantImage from its argument and puts it back to true at its end, so a decode
// without the image does not affect the next request.
bool WantImage(void* ctx) {
    CKffHost* host = HostOf(ctx);
    return host && host->m_bWantImage;
}
// The PostScript reader's dialogs, and a metafile picture's size dialog when
// --size gives one, are answered from the command line; other readers run
// without theirs.
bool AnswersDialogs(const CKffHost& host, const SCodec& codec) {
    // Both AllowDialogs and Decode ask this function, so the answer the codec gets and the user
    // interface installed for it agree. The test is on the decode function, so formats that share
    // a reader are treated alike.
    return codec.pfnDecode == &DecodeEPS || (codec.pfnDecode == &DecodeCGM && host.m_oDialogs.nWidth > 0);
}
// True while reading only: Encode sets m_pTarget, and pCodec is the reader Decode has stored.
bool AllowDialogs(void* ctx) {
    CKffHost* host = HostOf(ctx);
    return host && host->m_pDecoded && !host->m_pTarget && host->m_pDecoded->pCodec &&
           AnswersDialogs(*host, *host->m_pDecoded->pCodec);
}
// Drawings come as shapes for the shapes listing and the layered formats.
bool WantVectorData(void* ctx) {
    CKffHost* host = HostOf(ctx);
    return host && (host->m_bWantShapes || host->m_eLayeredTarget != eFormatNone);
}
// A native document's composite stands for its layers, except for a layered target.
bool WantComposite(void* ctx) {
    CKffHost* host = HostOf(ctx);
    if (!host) return false;
    // Holds only for a native document going to a layered target, where the layers themselves are
    // carried. Other sources still deliver their composite when m_bWantComposite asks for it.
    const bool layersWanted = host->m_eLayeredTarget != eFormatNone && host->m_pDecoded &&
                              host->m_pDecoded->eFormat == eFormatLMD;
    return host->m_bWantComposite && !layersWanted;
}
// A metafile gets the vector layers' shapes drawn over the picture, when there are any.
bool ExportShapes(void* ctx) {
    CKffHost* host = HostOf(ctx);
    if (!host || !host->m_pDecoded || !DrawsShapes(host->m_pTarget)) return false;
    const std::vector<SKeptLayer>& layers = host->m_pDecoded->layers;
    // A vector layer without shapes does not count, so a metafile made from raster layers alone
    // stays a plain picture.
    return std::any_of(layers.begin(), layers.end(),
                       [](const SKeptLayer& layer) { return layer.bVector && !layer.shapes.empty(); });
}
bool WantThumbnail(void* ctx) {
    CKffHost* host = HostOf(ctx);
    return host && WantStoredPictures(*host);
}
// The kit's writers take 16-bit samples when asked to.
bool WantSixteenBits(void* ctx) {
    CKffHost* host = HostOf(ctx);
    return host && host->m_pDecoded && host->m_pTarget && WritesSixteenBits(*host->m_pDecoded, *host->m_pTarget);
}
bool SufficientThumbnail(void* ctx, SRasterSize*, SRasterSize*) {
    // The two sizes are not looked at. The answer is the same flag PutComposite tests, so a stored
    // picture accepted here is also the one kept as the thumbnail.
    CKffHost* host = HostOf(ctx);
    return host && host->m_bKeepThumbnail;
}

// ---- Deliveries --------------------------------------------------------------
CErrorAutoThrow PutEncodeParms(void* ctx, SEncodeParms* parms) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!parms) return eErrInvalidParameter;
        // The options are copied whole. GetEncodeParms hands them back only when the target is
        // written by the same codec that read them.
        d.oParms = *parms;
        d.bHaveParms = true;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutGraphicAttributes(void* ctx, SGraphicAttributes* attributes) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!attributes) return eErrInvalidParameter;
        d.oAttributes = *attributes;
        d.bHaveAttributes = true;
        return CErrorAutoThrow();
    });
}

// A picture is held as a packed DIB, as rows, or as both once an encoder has asked for the other
// form, so a test for its presence has to look at the two.
bool HasImage(const SDecoded& d) { return d.hImageDib || d.itImage.HasStorage(); }

// A delivered packed DIB is checked and kept as it is: copying it would
// double the memory a conversion needs.
CErrorAutoThrow KeepDib(IBinAccessor* block, QmmHandle& into) {
    if (!block) return eErrInvalidParameter;
    // The view is made only to have the block checked as a DIB. `into` is set after that check, so
    // a refused block leaves the picture held before in place.
    QmmHandle dib(block);
    CDibIterator view;
    CErrorAutoThrow err = view.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, ePixelNone);
    if (err != eErrNone) return err;
    into = dib;
    return CErrorAutoThrow();
}

CErrorAutoThrow PutDIB(void* ctx, IBinAccessor* dib) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) { return KeepDib(dib, d.hImageDib); });
}

// The alpha is optional: without one the call is the same as PutDIB. It is kept as a separate grey
// picture, not mixed into the pixels.
CErrorAutoThrow PutDIBAndAlpha(void* ctx, IBinAccessor* dib, IBinAccessor* alpha) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        CErrorAutoThrow err = KeepDib(dib, d.hImageDib);
        if (err != eErrNone || !alpha) return err;
        return KeepDib(alpha, d.hTransparencyDib);
    });
}

CErrorAutoThrow PutImageRows(void* ctx, CRowIterator* rows) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!rows) return eErrInvalidParameter;
        return d.itImage.ShareStorage(*rows);
    });
}

CErrorAutoThrow PutImageRowsAndAlpha(void* ctx, CRowIterator* rows, CRowIterator* alpha) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!rows) return eErrInvalidParameter;
        CErrorAutoThrow err = d.itImage.ShareStorage(*rows);
        // A null alpha and one without storage both mean that the image has no transparency, and
        // the call succeeds with the image alone.
        if (err != eErrNone || !alpha || !alpha->HasStorage()) return err;
        return d.itTransparency.ShareStorage(*alpha);
    });
}

CErrorAutoThrow PutComposite(void* ctx, SCompositeImage* composite) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        if (!composite) return eErrInvalidParameter;
        // The thumbnail a layered target stores again.
        if (host.m_bKeepThumbnail) {
            // In this mode the composite goes to the thumbnail fields and never becomes the image,
            // so a small stored picture cannot stand in for the full one. An empty record is
            // accepted as "no thumbnail".
            if (!composite->itImage.HasStorage()) return CErrorAutoThrow();
            CErrorAutoThrow err = d.itThumbnail.ShareStorage(composite->itImage);
            if (err == eErrNone && composite->itTransparency.HasStorage())
                err = d.itThumbnailTransparency.ShareStorage(composite->itTransparency);
            return err;
        }
        // The record is destroyed after the call: a second view keeps the pixels.
        if (!HasImage(d) && composite->itImage.HasStorage()) {
            // Reached only when no image is held yet: a composite fills the gap but does not
            // replace an image that was delivered before it.
            CErrorAutoThrow err = d.itImage.ShareStorage(composite->itImage);
            if (err != eErrNone) return err;
            if (composite->itTransparency.HasStorage()) return d.itTransparency.ShareStorage(composite->itTransparency);
        }
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutPalette(void* ctx, SPaletteData* palette) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!palette) return eErrInvalidParameter;
        d.hPalette.Attach(palette->hPalette);  // the record's reference passes to the host
        // The handle has taken over the reference, so the record must not keep the pointer, or the
        // same reference could be released twice.
        palette->hPalette = nullptr;
        d.nPaletteEntries = palette->nEntries;
        return CErrorAutoThrow();
    });
}

// The grey image as an index image with the document's palette.
CErrorAutoThrow IndicesOf(const SDecoded& d, CRowIterator& image) {
    CLockedBlock palette(d.hPalette.Get());
    if (!palette.Data()) return eErrOutOfMemory;
    CRowIterator indices;
    // An index has 8 bits, so entries past the 256th could not be reached by a pixel and are left
    // out.
    const int entries = static_cast<int>(std::min<uint32_t>(d.nPaletteEntries, 256));
    CErrorAutoThrow err = indices.Create(image.GetWidth(), image.GetHeight(), ePixelIndexed8, nullptr,
                                         reinterpret_cast<const RGBQUAD*>(palette.Data()), entries);
    for (int y = 0; err == eErrNone && y < image.GetHeight(); ++y) {
        CLockedConstRow in(&image, y);
        CLockedRow out(&indices, y);
        if (!in.m_pRow || !out.m_pRow) return eErrOutOfMemory;
        // The bytes go over unchanged and only their meaning changes: grey value 17 becomes index
        // 17. That is why the caller passes 8-bit grey rows only.
        std::memcpy(out.m_pRow, in.m_pRow, size_t(image.GetWidth()));
    }
    // The caller's image is replaced at the very end, so after an error it still holds its grey
    // pixels.
    if (err == eErrNone) image.MoveFrom(indices);
    return err;
}

// Takes a layer over from the reader: images are moved out of the record, plain fields are copied,
// and what remains in the record is freed here. It relies on the palette and the attributes having
// been delivered before, since they decide how 8-bit layer pixels are read.
CErrorAutoThrow PutLayer(void* ctx, SLayerData* layer) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!layer) return eErrInvalidParameter;
        d.layers.emplace_back();
        SKeptLayer& kept = d.layers.back();
        kept.sName = Text(layer->szName, sizeof layer->szName);
        kept.bVector = layer->nLayerType == 3;
        kept.rcImage = layer->rcImage;
        kept.bOpacity = layer->bOpacity;
        kept.bBlendMode = layer->bBlendMode;
        // Bit 0 is the visible flag. GetLayer writes it back in the same place and uses bit 1 for
        // the presence of a mask, which is not taken from the flags here but follows from itMask.
        kept.bVisible = (layer->bLayerFlags & 1) != 0;
        // A layered reader delivers an image with its transparency built in as the second image.
        kept.itImage.MoveFrom(layer->itImage.HasStorage() ? layer->itImage : layer->itImageAlt);
        kept.itTransparency.MoveFrom(layer->itTransparency);
        kept.itMask.MoveFrom(layer->itMask);
        kept.rcMask = layer->rcMask;
        kept.bMaskOption0 = layer->bMaskOption0;
        kept.bMaskDisabled = layer->bMaskDisabled;
        kept.bMaskDefaultWhite = layer->bMaskDefaultWhite;
        kept.wBlendRangeCount = layer->wBlendRangeCount;
        std::memcpy(kept.abBlendRanges, layer->abBlendRanges, sizeof kept.abBlendRanges);
        KeepLayerFields(*layer, kept);
        // In a document with a palette, 8-bit grey layer pixels are its indices,
        // and index pixels take its colours.
        const SGraphicAttributes& a = d.oAttributes;
        CErrorAutoThrow err;
        // Grey pixels are indices only when the document has a palette and its attributes say 8
        // bits and not greyscale. In a true greyscale document the same pixel format means grey
        // and is left alone.
        if (d.hPalette && d.bHaveAttributes && !a.bGreyscale && a.wBitCount == 8 && kept.itImage.HasStorage() &&
            kept.itImage.m_eAccessFormat == ePixelGrey8)
            err = IndicesOf(d, kept.itImage);
        ApplyDocumentPalette(d, kept.itImage);
        // What the host does not keep (the second image) it frees, as the layer contract asks.
        lmd::FreeTiledLayerData(*layer);
        // The record is freed even when the palette step failed, so its blocks do not stay behind.
        // The earlier error is the one reported; the result of freeing counts only when there was
        // none.
        const CErrorAutoThrow freed = FreeLayer(layer);
        return err != eErrNone ? err : freed;
    });
}

// Bit 0 of wPaintKinds marks a plain colour paint. dwStrokeColor and dwFillColor are copied in any
// case and mean something only when bStrokeColor or bFillColor is set.
void NoteStroke(const SStrokeGroup& g, SShapeSummary& kept) {
    kept.bStroked = g.bStroked != 0;
    kept.bFilled = g.bFilled != 0;
    kept.bStrokeColor = (g.styStroke.wPaintKinds & 1) != 0;
    kept.dwStrokeColor = g.styStroke.dwColor;
    kept.bFillColor = (g.styFill.wPaintKinds & 1) != 0;
    kept.dwFillColor = g.styFill.dwColor;
}

// Grows the box to take in a point. adBounds holds the smallest x and y, then the largest x and y:
// after (4, 7) and (1, 9) it is 1, 7, 4, 9.
void Widen(SShapeSummary& kept, double x, double y) {
    double* b = kept.adBounds;
    // The first point sets both corners, so whatever adBounds held before does not enter the
    // result.
    if (!kept.bHaveBounds) {
        b[0] = b[2] = x;
        b[1] = b[3] = y;
        kept.bHaveBounds = true;
        return;
    }
    b[0] = std::min(b[0], x);
    b[1] = std::min(b[1], y);
    b[2] = std::max(b[2], x);
    b[3] = std::max(b[3], y);
}

// The types whose record owns a node block and a stroke group. CopyFrom and Lend both go by this
// list: a type added here gets its blocks copied and its lent records marked as shared. Type 1 is
// text and is handled apart; type 5 is in neither group, so its record alone is copied.
bool IsPathShape(uint32_t type) { return type == 2 || type == 3 || type == 4 || type == 6 || type == 7; }

// The records a block holds, up to the count its record gives.
template <class Record>
size_t HeldRecords(IBinAccessor* block, uint32_t count) {
    // The count in a record can be larger than its block. Dividing the block's size by the record
    // size rounds down, so a partial record at the end is dropped: a count of 10 with room for
    // three and a half records gives 3.
    return block ? std::min<size_t>(count, _QMM_GlobalSize(block) / sizeof(Record)) : 0;
}

// A new block with the first `bytes` of another; null for none. Failures are thrown.
IBinAccessor* CopyBlock(IBinAccessor* from, size_t bytes) {
    if (!from || bytes == 0) return nullptr;
    const CLockedBlock source = CLockedBlock::Lock(from);
    CLockedBlock copy = CLockedBlock::Allocate(bytes);
    // The smaller size limits the read, so a request for more bytes than the source holds does not
    // run past its end.
    std::memcpy(copy.Data(), source.Data(), std::min(bytes, source.Size()));
    // The first Detach unlocks the block and gives up its handle, the second takes the raw pointer
    // out of that handle. The caller then owns the one reference.
    return copy.Detach().Detach();
}

IBinAccessor* CopyWholeBlock(IBinAccessor* from) { return from ? CopyBlock(from, _QMM_GlobalSize(from)) : nullptr; }

// The target's handles are overwritten without a release, so they must be empty or borrowed when
// this is called. CopyFrom sees to that with ClearGroupBlocks.
void CopyStyleBlocks(const SShapeStyle& from, SShapeStyle& to) {
    to.oGradient.hColorStops = CopyWholeBlock(from.oGradient.hColorStops);
    to.oGradient.hOpacityStops = CopyWholeBlock(from.oGradient.hOpacityStops);
}

// The stop lists and dashes of a stroke group: `to` holds none of its own yet.
void CopyGroupBlocks(const SStrokeGroup& from, SStrokeGroup& to) {
    CopyStyleBlocks(from.styStroke, to.styStroke);
    CopyStyleBlocks(from.styFill, to.styFill);
    to.dashStyle.hDashes = CopyWholeBlock(from.dashStyle.hDashes);
}

// Drops the handles without releasing them. It is meant for a group that was copied byte for byte,
// whose handles still belong to the source; releasing them would take blocks away from the shape
// being copied.
void ClearGroupBlocks(SStrokeGroup& g) {
    g.styStroke.oGradient.hColorStops = g.styStroke.oGradient.hOpacityStops = nullptr;
    g.styFill.oGradient.hColorStops = g.styFill.oGradient.hOpacityStops = nullptr;
    g.dashStyle.hDashes = nullptr;
}

// A copy of the whole shape goes to the layer delivered last (a shape of no
// layer is let go). The delivered blocks are released once the copy is made;
// a shape refused stays its deliverer's.
CErrorAutoThrow PutShape(void* ctx, SShapeData* shape) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        // A null shape is accepted as nothing to do, unlike the other deliveries, which refuse a
        // null record.
        if (!shape) return CErrorAutoThrow();
        if (!d.layers.empty()) {
            CKeptShape kept;
            CErrorAutoThrow err = kept.CopyFrom(*shape);
            // Leaves before FreeShape, so the record is still whole for its deliverer after a
            // failed copy.
            if (err != eErrNone) return err;
            d.layers.back().shapes.push_back(std::move(kept));
        }
        return FreeShape(shape);
    });
}

CErrorAutoThrow SetAlphaChannelCount(void* ctx, uint32_t count) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) {
        // This only notes what the file announces. GetAlphaChannelCount answers with the number of
        // channels that were in fact delivered.
        d.nAnnouncedChannels = count;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutAlphaChannel(void* ctx, SAlphaChannelData* channel) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!channel) return eErrInvalidParameter;
        d.channels.emplace_back();
        SKeptChannel& kept = d.channels.back();
        kept.sName = Text(channel->szName, sizeof channel->szName);
        kept.rcChannel = channel->rcChannel;
        // The pixels change hands and are not copied, so the record's channel image must not be
        // expected to hold them after the call.
        kept.itChannel.MoveFrom(channel->itChannel);
        // A reader that leaves the rectangle empty delivers a channel of the image's size.
        const RECT& r = kept.rcChannel;
        if (kept.itChannel.HasStorage() && r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0)
            kept.rcChannel = RECT{0, 0, kept.itChannel.GetWidth(), kept.itChannel.GetHeight()};
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutSelection(void* ctx, SSelectionData* selection) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!selection) return eErrInvalidParameter;
        d.bHaveSelection = true;
        d.rcSelection = selection->rcSelection;
        d.itSelection.MoveFrom(selection->itSelection);
        return CErrorAutoThrow();
    });
}

// Table entries are counted, not kept: the record's images go with it, and
// the stop lists handed over are dropped here.
template <int Kind>
CErrorAutoThrow PutTableEntry(void* ctx, void* entry) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!entry) return eErrInvalidParameter;
        // The cast to SGradientEntry is right for kind 0 only, the one installed as table A. For
        // the other kinds the entry is not looked into, just counted under its own index.
        if (Kind == 0) lmd::ReleaseGradientStops(static_cast<SGradientEntry*>(entry)->gradGradient);
        ++d.anTableEntries[Kind];
        return CErrorAutoThrow();
    });
}

// Tables are not carried into written documents.
CErrorAutoThrow NoTableEntries(void*, uint32_t, uint32_t* count) {
    if (!count) return eErrInvalidParameter;
    *count = 0;
    return CErrorAutoThrow();
}

CErrorAutoThrow PutCreatorData(void* ctx, SCreatorData* creator) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!creator) return eErrInvalidParameter;
        d.oCreator = *creator;
        d.bHaveCreator = true;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutExtendedInfo(void* ctx, SExtendedInfo* info) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!info) return eErrInvalidParameter;
        d.bHaveExtended = true;
        d.nTransparentIndex = info->nTransparentIndex;
        d.adwExtValues[0] = info->dwExtValue0;
        d.adwExtValues[1] = info->dwExtValue1;
        d.adwExtValues[2] = info->dwExtValue2;
        d.adwExtValues[3] = info->dwExtValue3;
        // The count is kept only together with entries, so a non-zero nGuides means there is a
        // block to go with it. GetExtendedInfo relies on the pair when it hands them out.
        d.nGuides = info->hExtEntries ? info->nExtEntryCount : 0;
        d.hExtEntries.Attach(info->hExtEntries);  // the record's entries pass to the host
        info->hExtEntries = nullptr;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutExifData(void* ctx, IBinAccessor* tree) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!tree) return eErrInvalidParameter;
        // A second tree replaces the first, which has to be freed here because hExif is a plain
        // pointer. The destructor frees the one held last.
        if (d.hExif) FreePrimary(d.hExif);
        d.hExif = tree;  // the codec drops its own reference afterwards
        return CErrorAutoThrow();
    });
}

// The list is counted: the host's reference keeps it for the write.
CErrorAutoThrow PutMetadataObject(void* ctx, void* list) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!list) return eErrInvalidParameter;
        auto* items = static_cast<CMetadataItemList*>(list);
        d.nMetadataItems = static_cast<int64_t>(items->m_items.size());
        d.metadataItems.Reset(items);
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetMetadataObject(void* ctx, void** list) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!list) return eErrInvalidParameter;
        *list = d.metadataItems.Get();
        // The pointer is lent without adding a reference; the picture keeps the list alive during
        // the write. It is null when the source had no metadata list.
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetDecodeOptions(void* ctx, SDecodeReport* report) {
    return Serve(ctx, [&](CKffHost&, SDecoded&) -> CErrorAutoThrow {
        if (!report) return eErrInvalidParameter;
        // The same record type serves both directions: the host fills in options here before the
        // reading, and PutDecodeReport takes the collected warnings out of it afterwards.
        report->dwOptionWords[eOptionAdjustmentLayers] = 1;
        report->dwOptionWords[eOptionTypeLayers] = 1;
        report->nWarningMode = 1;  // collect what is skipped
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow PutDecodeReport(void* ctx, SDecodeReport* report) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!report) return eErrInvalidParameter;
        // nWarnings may count more warnings than the array has room for, so the loop also stops at
        // kMaxDecodeWarnings.
        for (uint32_t i = 0; i < report->nWarnings && i < kMaxDecodeWarnings; ++i)
            d.warnings.push_back(report->dwWarnings[i]);
        return CErrorAutoThrow();
    });
}

// While writing, the codec is told the format to produce; while reading, when there is no target,
// the format Decode has noted for the source.
CErrorAutoThrow GetFileFormat(void* ctx, EQuorFileFormats* format) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        if (!format) return eErrInvalidParameter;
        *format = host.m_pTarget ? host.m_pTarget->eFormat : d.eFormat;
        return CErrorAutoThrow();
    });
}

// A multi-page file's pages: the one asked for is kept as the image, the others let go.
CErrorAutoThrow SetPageCount(void* ctx, uint32_t count) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) {
        // KeepPage compares this count with 1 to decide whether pages become layers, so the count
        // has to arrive before the first page.
        d.nPageCount = count;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow LayerImageOf(SDecoded& d, CRowIterator& out);

// A page as a layer over the whole canvas: page 1 shown, the others hidden,
// so that the document looks as its first page does.
CErrorAutoThrow KeepPageLayer(SDecoded& d, IBinAccessor* page, IBinAccessor* alpha) {
    // A picture of its own for this one page lets KeepDib and LayerImageOf do the same work as for
    // a whole file, without touching the image already held in `d`.
    SDecoded one;
    CErrorAutoThrow err = KeepDib(page, one.hImageDib);
    if (err == eErrNone && alpha) err = KeepDib(alpha, one.hTransparencyDib);
    SKeptLayer kept;
    if (err == eErrNone) err = LayerImageOf(one, kept.itImage);
    if (err == eErrNone && one.itTransparency.HasStorage()) err = kept.itTransparency.ShareStorage(one.itTransparency);
    if (err != eErrNone) return err;
    if (!kept.itImage.HasStorage()) return eErrInvalidParameter;
    // KeepPage has counted this page already, so the first page is number 1 here, both in the
    // layer's name and in the test for visibility.
    const uint32_t number = d.nPagesDelivered;
    kept.sName = "Page " + std::to_string(number);
    kept.rcImage = RECT{0, 0, kept.itImage.GetWidth(), kept.itImage.GetHeight()};
    kept.bVisible = number == 1;
    d.layers.push_back(std::move(kept));
    d.bPageLayers = true;
    if (number == 1) {
        // Page 1 is also kept as the flat image, so the document has a composite beside its page
        // layers that shows the same page as the visible layer.
        d.hImageDib = one.hImageDib;
        d.hTransparencyDib = one.hTransparencyDib;
    }
    return CErrorAutoThrow();
}

// Decides what becomes of a delivered page: a layer when pages are wanted as layers and there is
// more than one, the image when it is the page asked for, otherwise nothing.
CErrorAutoThrow KeepPage(CKffHost& host, SDecoded& d, IBinAccessor* page, IBinAccessor* alpha) {
    if (!page) return eErrInvalidParameter;
    ++d.nPagesDelivered;
    if (host.m_bPagesAsLayers && d.nPageCount > 1) return KeepPageLayer(d, page, alpha);
    // m_nWantedPage counts from 0 and nPagesDelivered has just been raised, hence the minus 1:
    // with 2 wanted, the third delivery is kept. Pages that are not wanted return success, so the
    // reader goes on to the next one.
    if (d.nPagesDelivered - 1 != host.m_nWantedPage || HasImage(d)) return CErrorAutoThrow();
    CErrorAutoThrow err = KeepDib(page, d.hImageDib);
    if (err == eErrNone && alpha) err = KeepDib(alpha, d.hTransparencyDib);
    return err;
}

CErrorAutoThrow PutPageBlock(void* ctx, IBinAccessor* page) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) { return KeepPage(host, d, page, nullptr); });
}

// A page and its transparency.
CErrorAutoThrow PutPageAndAlpha(void* ctx, IBinAccessor* page, IBinAccessor* alpha) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) { return KeepPage(host, d, page, alpha); });
}

CErrorAutoThrow PutPageRows(void* ctx, CRowIterator* rows) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        if (!rows) return eErrInvalidParameter;
        // The counter is raised as part of the test, before HasImage is asked, so pages that are
        // let go are counted too. Comparing the old value matches the minus 1 in KeepPage.
        if (d.nPagesDelivered++ != host.m_nWantedPage || HasImage(d)) return CErrorAutoThrow();
        return d.itImage.ShareStorage(*rows);
    });
}

// Deliveries a viewer has no use for are accepted and let go.
CErrorAutoThrow IgnoreCount(void*, uint32_t) { return CErrorAutoThrow(); }
CErrorAutoThrow IgnoreNothing(void*) { return CErrorAutoThrow(); }
CErrorAutoThrow KeepRasterSize(void*, SRasterSize*) { return CErrorAutoThrow(); }
CErrorAutoThrow KeepLevel(void*, uint32_t*) { return CErrorAutoThrow(); }

// ---- Fetches: an encoder is served from what was decoded -------------------
CErrorAutoThrow ServeDib(const QmmHandle& kept, CRowIterator& rows, QmmHandle& cache, QmmHandle* out) {
    if (!out) return eErrInvalidParameter;
    // A picture that came as a DIB is lent as it is, with no copy. Only a picture held as rows
    // needs the cache below.
    if (kept) {
        *out = kept;
        return CErrorAutoThrow();
    }
    // No picture in either form is not an error: `out` stays as the caller set it, so a missing
    // transparency needs no special treatment.
    if (!rows.HasStorage()) return CErrorAutoThrow();
    // The export is made once per write and kept in `cache`, a member of the host, so an encoder
    // that asks several times gets the same block.
    if (!cache) {
        CErrorAutoThrow err = rows.ExportToDibHandle(&cache);
        if (err != eErrNone) return err;
        if (!cache) return eErrOutOfMemory;
    }
    *out = cache;
    return CErrorAutoThrow();
}

// The picture for an encoder that takes a DIB. Rows of 8 bits a sample or
// fewer become the kept block, their bands freed as they are copied, so that
// the picture is held once and not twice; any other rows (16-bit samples,
// alpha inside the pixels) stay, beside a copy, for an encoder that takes rows as well.
CErrorAutoThrow ServeImageDib(CKffHost& host, SDecoded& d, QmmHandle* out) {
    if (!out) return eErrInvalidParameter;
    const EPixelFormat f = d.itImage.HasStorage() ? d.itImage.m_eAccessFormat : ePixelNone;
    // The rows are given up only if no block exists yet, neither a kept nor a served one;
    // otherwise there would be two versions of the picture, or a needless conversion. The
    // comparison counts on the indexed formats standing together in the enumeration between
    // ePixelIndexed1 and ePixelIndexed8.
    const bool moves = !d.hImageDib && !host.m_hServedDib &&
                       (f == ePixelRGB24 || f == ePixelGrey8 || (f >= ePixelIndexed1 && f <= ePixelIndexed8));
    if (moves) {
        QmmHandle block;
        CErrorAutoThrow err = d.itImage.MoveToDibHandle(&block);
        if (err != eErrNone) return err;
        if (!block) return eErrOutOfMemory;
        // From here on the block is the picture. An encoder that asks for rows later gets them
        // made from it by RowsOf.
        d.hImageDib = block;
    }
    return ServeDib(d.hImageDib, d.itImage, host.m_hServedDib, out);
}

CErrorAutoThrow GetDIB(void* ctx, QmmHandle* dib) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        // For a PSD the block may be a converted one made by PsdImageOf when the attributes were
        // fetched. It has to be preferred to the original, because the bit count the writer was
        // told belongs to it.
        if (dib && host.m_hServedDib && host.m_pTarget && host.m_pTarget->eFormat == eFormatPSD) {
            *dib = host.m_hServedDib;
            return CErrorAutoThrow();
        }
        return ServeImageDib(host, d, dib);
    });
}


// An encoder that takes rows of an image kept as a DIB gets them copied once.
CErrorAutoThrow RowsOf(QmmHandle& dib, CRowIterator& rows) {
    // Rows that exist are used as they are, so repeated calls cost nothing. Without a DIB the call
    // also succeeds and leaves `rows` empty, so callers that need pixels test HasStorage
    // afterwards.
    if (rows.HasStorage() || !dib) return CErrorAutoThrow();
    return rows.CreateFromDibHandle(CQmmBinPtr(dib), ePixelNone);
}

// A JPEG holds grey or colour samples, no palette: a palette picture goes out
// as grey when it is grey, else as 24-bit colour.
CErrorAutoThrow ServeJpegImage(CKffHost& host, SDecoded& d, QmmHandle* dib) {
    if (!dib) return eErrInvalidParameter;
    const SImageShape shape = DescribeImage(d);
    // A picture with neither a palette nor 16 bits a pixel needs no conversion: the call succeeds
    // with `dib` left as it was, and GetDIBAndAlpha then serves the picture the ordinary way.
    if (!shape.bPresent || (shape.nPaletteEntries == 0 && shape.nBitsPerPixel != 16)) return CErrorAutoThrow();
    if (!host.m_hServedDib) {
        CErrorAutoThrow err = RowsOf(d.hImageDib, d.itImage);
        // Grey is decided by the source's attributes, not by looking at the palette. Without
        // attributes a palette picture goes out in 24-bit colour.
        const EPixelFormat format = d.bHaveAttributes && d.oAttributes.bGreyscale ? ePixelGrey8 : ePixelRGB24;
        CRowIterator view;
        // The conversion is made through a second view, so the kept rows stay in their own format
        // for other fetches.
        if (err == eErrNone) err = view.ShareStorage(d.itImage);
        if (err == eErrNone) err = view.SetAccessPixelFormat(format, eAccessRead);
        if (err == eErrNone) err = view.ExportToDibHandle(&host.m_hServedDib);
        if (err != eErrNone) return err;
        if (!host.m_hServedDib) return eErrOutOfMemory;
    }
    *dib = host.m_hServedDib;
    return CErrorAutoThrow();
}

CErrorAutoThrow GetDIBAndAlpha(void* ctx, QmmHandle* dib, QmmHandle* alpha) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        const bool jpeg = host.m_pTarget && host.m_pTarget->eFormat == eFormatJPEG;
        CErrorAutoThrow err = jpeg ? ServeJpegImage(host, d, dib) : CErrorAutoThrow();
        // For a JPEG this is the fallback when ServeJpegImage had nothing to convert; for other
        // targets it is the usual way. The alpha is served after the picture and from a cache of
        // its own.
        if (err == eErrNone && !(dib && *dib)) err = ServeImageDib(host, d, dib);
        if (err != eErrNone || !alpha) return err;
        return ServeDib(d.hTransparencyDib, d.itTransparency, host.m_hServedAlpha, alpha);
    });
}

// A PSD takes 1-, 8- and 24-bit pictures: other depths go out as the nearest
// of them, and two colours other than black and white as 8-bit indices.
CErrorAutoThrow PsdImageOf(CKffHost& host, SDecoded& d, uint16_t* bits) {
    // Sets `bits` to the depth the PSD will have and, when that differs from the picture's own,
    // leaves the converted picture in m_hServedDib for GetDIB. The two must stay in step, since
    // the writer takes the depth from here and the pixels from there.
    const SImageShape shape = DescribeImage(d);
    *bits = static_cast<uint16_t>(shape.nBitsPerPixel);
    // Nothing to convert: no picture, a depth the format takes, or one bit with black and white as
    // its colours. A one-bit picture in other colours falls through and becomes 8-bit indices.
    if (!shape.bPresent || (*bits == 1 && IsBlackAndWhite(d)) || *bits == 8 || *bits == 24) return CErrorAutoThrow();
    CErrorAutoThrow err = RowsOf(d.hImageDib, d.itImage);
    if (err != eErrNone) return err;
    const bool grey = d.bHaveAttributes && d.oAttributes.bGreyscale;
    // The depth is tested first, so a 4-bit picture keeps its palette as 8-bit indices even when
    // it is grey. Above that, 16-bit grey goes to 8-bit grey, and 32- or 48-bit colour to 24 bits.
    const EPixelFormat format = *bits < 8 ? ePixelIndexed8 : grey ? ePixelGrey8 : ePixelRGB24;
    CRowIterator view;
    err = view.ShareStorage(d.itImage);
    if (err == eErrNone) err = view.SetAccessPixelFormat(format, eAccessRead);
    if (err == eErrNone) err = view.ExportToDibHandle(&host.m_hServedDib);
    // An export that reports success but gives no block is treated as lack of memory, so GetDIB is
    // not left to serve the unconverted picture under the new depth.
    if (err == eErrNone && !host.m_hServedDib) err = eErrOutOfMemory;
    *bits = static_cast<uint16_t>(GetFormatBitsPerPixel(format));
    return err;
}

// Thumbnails are kept to this many pixels on the longer side, as editors make them.
constexpr int kThumbnailSide = 160;

// The image reduced by the pixel library's resampling, in 24-bit colour or
// 8-bit grey, so a writer's thumbnail stays small.
CErrorAutoThrow ReduceForThumbnail(const CRowIterator& image, bool grey, CRowIterator& reduced) {
    const int w = image.GetWidth(), h = image.GetHeight();
    const int longer = std::max(w, h);
    const int side = std::min(longer, kThumbnailSide);  // a small image keeps its size
    // Both sides are scaled by the same fraction, so the proportions stay: 4000 by 3000 becomes
    // 160 by 120. A very flat picture would round to nothing, as 5000 by 10 gives a height of 0,
    // and so is held at 1. The product is taken in 64 bits so that large widths do not overflow.
    const int tw = std::max(1, int(int64_t(w) * side / longer));
    const int th = std::max(1, int(int64_t(h) * side / longer));
    const EPixelFormat format = grey ? ePixelGrey8 : ePixelRGB24;
    CRowIterator view;
    QmmHandle whole, small;
    CDibIterator source, target;
    CErrorAutoThrow err = view.ShareStorage(image);
    if (err == eErrNone) err = view.SetAccessPixelFormat(format, eAccessRead);
    // The resampling works on DIBs, not on rows, so the view is first exported in the thumbnail's
    // format as a whole.
    if (err == eErrNone) err = view.ExportToDibHandle(&whole);
    if (err == eErrNone) err = source.CreateFromDibHandle(whole, CDibIterator::kWholeImage, 0, 0, ePixelNone);
    if (err == eErrNone) err = ResizeDib(nullptr, &source, &target, tw, th);
    if (err != eErrNone) return err;
    // Takes the finished DIB out of the iterator, so that the rows handed to the writer can be
    // made from a handle.
    target.Detach(&small, nullptr);
    return reduced.CreateFromDibHandle(small, format);
}

// The picture a thumbnail is made from: a stored thumbnail as it came, the
// image itself when it is small and of a depth a thumbnail takes, else a
// reduced copy.
CErrorAutoThrow GetComposite(void* ctx, SCompositeImage* composite) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!composite) return eErrInvalidParameter;
        // A thumbnail kept from the source wins over one made anew, so that it is stored again
        // with its own transparency.
        if (d.itThumbnail.HasStorage()) {
            CErrorAutoThrow err = composite->itImage.ShareStorage(d.itThumbnail);
            if (err == eErrNone && d.itThumbnailTransparency.HasStorage())
                err = composite->itTransparency.ShareStorage(d.itThumbnailTransparency);
            return err;
        }
        CErrorAutoThrow err = RowsOf(d.hImageDib, d.itImage);
        if (err != eErrNone || !d.itImage.HasStorage()) return err;
        const int bits = d.itImage.GetBitsPerPixel();
        // Size alone is not enough: a picture of 100 by 80 in 48-bit colour still goes through
        // ReduceForThumbnail, which then keeps its size and only brings it to 24 bits. Indexed,
        // grey and 24-bit pictures this small are shared without a copy.
        if (std::max(d.itImage.GetWidth(), d.itImage.GetHeight()) <= kThumbnailSide && (bits <= 8 || bits == 24))
            return composite->itImage.ShareStorage(d.itImage);
        const bool grey = d.bHaveAttributes && d.oAttributes.bGreyscale;
        return ReduceForThumbnail(d.itImage, grey, composite->itImage);
    });
}

CErrorAutoThrow GetImageRows(void* ctx, CRowIterator* rows) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!rows) return eErrInvalidParameter;
        // A picture kept as a DIB gets rows beside it on the first request; they stay in `d` and
        // are used again by later ones. Having no picture leaves the record empty and counts as
        // success.
        CErrorAutoThrow err = RowsOf(d.hImageDib, d.itImage);
        if (err != eErrNone) return err;
        return d.itImage.HasStorage() ? rows->ShareStorage(d.itImage) : CErrorAutoThrow();
    });
}

CErrorAutoThrow GetImageRowsAndAlpha(void* ctx, CRowIterator* rows, CRowIterator* alpha) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!rows) return eErrInvalidParameter;
        CErrorAutoThrow err = RowsOf(d.hImageDib, d.itImage);
        // The transparency is brought into rows in the same way as the picture, so an encoder gets
        // the pair in one form whichever way the reader delivered it.
        if (err == eErrNone) err = RowsOf(d.hTransparencyDib, d.itTransparency);
        if (err != eErrNone) return err;
        if (d.itImage.HasStorage()) {
            CErrorAutoThrow err = rows->ShareStorage(d.itImage);
            if (err != eErrNone) return err;
        }
        if (alpha && d.itTransparency.HasStorage()) return alpha->ShareStorage(d.itTransparency);
        return CErrorAutoThrow();
    });
}

// JPEG's quality when none is asked for, the 4:2:0 chroma sampling, and the
// JPEG 2000 variants.
constexpr int kJpegQuality = 90;
constexpr uint16_t kChroma420 = 3;
constexpr int32_t kJpeg2000Lossy = 170;
constexpr int32_t kJpeg2000Lossless = 171;

CErrorAutoThrow GetEncodeParms(void* ctx, SEncodeParms* parms) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        if (!parms) return eErrInvalidParameter;
        // The source's own options carry over within a codec; another codec starts from its defaults.
        const SCodec* target = host.m_pTarget;
        // (The EPS reader's are options of its rendering, not of the writer.)
        if (target && d.bHaveParms && d.pCodec && d.pCodec->pfnEncode == target->pfnEncode &&
            d.pCodec->pfnDecode != &DecodeEPS)
            *parms = d.oParms;
        // Size and format are set after the copy above, because the source's options bring their
        // own values for both and the writer must see those of the target.
        parms->dwSize = sizeof(SEncodeParms);
        parms->nFormat = target ? target->eFormat : eFormatNone;
        // The RAW reader asks for its layout too: then the target is not set yet.
        const EQuorFileFormats codec = target ? target->eFormat : d.eFormat;
        // The layout serves both directions: when reading RAW there is no target and the source's
        // format selects it, when writing the target's does.
        if (codec == eFormatRAW) raw::SetRawLayout(host.m_oRaw, parms);
        if (target && target->pfnEncode == &EncodeEPS) parms->bEpsTiffPreview = host.m_bEpsPreview ? 1 : 0;
        // WPG: version 2, or version 1 with the plain bitmap record.
        if (target && target->pfnEncode == &EncodeWPG)
            parms->nVariant = host.m_nWpgVersion == 1 ? kWpgVariantBitmap1 : kWpgVariantVersion2;
        // JPEG at the quality and chroma sampling users expect; JPEG 2000 lossless unless a quality is asked for.
        if (target && target->eFormat == eFormatJPEG) {
            // Quality and compression level run in opposite directions on a scale of 100: the
            // default of 90 gives level 10, a quality of 75 gives 25. A value of 0 or less means
            // that none was asked for.
            parms->nCompressionLevel = static_cast<int16_t>(100 - (host.m_nQuality > 0 ? host.m_nQuality : kJpegQuality));
            parms->wChromaSubsampling = kChroma420;
        }
        if (target && target->eFormat == eFormatJPEG2000) {
            // Asking for a quality is what selects the lossy variant, and only then is a
            // compression level set. Without one the level stays untouched beside the lossless
            // variant.
            parms->nVariant = host.m_nQuality > 0 ? kJpeg2000Lossy : kJpeg2000Lossless;
            if (host.m_nQuality > 0) parms->nCompressionLevel = static_cast<int16_t>(100 - host.m_nQuality);
        }
        // A native document from another format: the current version, zlib channels.
        if (target && target->eFormat == eFormatLMD && parms->nVersion == 0) {
            // nVersion is still 0 only if no options came over from the source, so a native
            // document written again keeps the version and compression it was read with.
            parms->nVersion = 8;
            parms->nCompression = 9;
        }
        // This comes last because it adjusts options that the steps above have already set, such
        // as the JPEG form or the JPEG 2000 variant.
        if (target) AdjustFlatEncodeParms(d, *target, *parms);
        return CErrorAutoThrow();
    });
}

// The flat image as a layer takes it: indices as they are in a document of
// their palette, indices with a transparency as colours, premultiplied pixels straight.
CErrorAutoThrow LayerImageOf(SDecoded& d, CRowIterator& out) {
    // A filled `out` means the layer image was made before in this write. GetGraphicAttributes and
    // GetLayer pass the same member, so the depth announced and the pixels delivered come from one
    // image.
    if (out.HasStorage()) return CErrorAutoThrow();
    CErrorAutoThrow err = RowsOf(d.hImageDib, d.itImage);
    if (err == eErrNone) err = RowsOf(d.hTransparencyDib, d.itTransparency);
    if (err != eErrNone || !d.itImage.HasStorage()) return err;
    const EPixelFormat format = d.itImage.m_eAccessFormat;
    const bool indexed = format >= ePixelIndexed1 && format <= ePixelIndexed8;
    // A palette picture goes out as indices only when nothing in it is transparent. With a
    // separate transparency or a transparent index it is turned into colours below.
    if (indexed && !d.itTransparency.HasStorage() && d.nTransparentIndex < 0) return out.ShareStorage(d.itImage);
    const EPixelFormat wanted = format == ePixelIndexedAlpha8 || format == ePixelRGBA32Premultiplied ? ePixelRGBA32
                                : format >= ePixelIndexed1 && format <= ePixelIndexed8   ? ePixelRGB24
                                : format == ePixelRGBA64Premultiplied                    ? ePixelRGBA64
                                                                                         : format;
    // No conversion is needed, so the picture is shared; past this point the layer gets a
    // converted copy of its own.
    if (wanted == format) return out.ShareStorage(d.itImage);
    CRowIterator view;
    err = view.ShareStorage(d.itImage);
    if (err == eErrNone) err = view.SetAccessPixelFormat(wanted, eAccessRead);
    // The view converts while it is read; the copy fixes the result, so later fetches do not
    // convert again.
    if (err == eErrNone) err = out.CreateCopy(view);
    // A transparent palette entry becomes the layer's transparency.
    const int32_t index = d.nTransparentIndex;
    // What passes here is an indexed picture with a transparent index and no transparency of its
    // own; the other conversions are complete as they are.
    if (err != eErrNone || wanted != ePixelRGB24 || index < 0 || d.itTransparency.HasStorage()) return err;
    CRowIterator indices;
    err = indices.ShareStorage(d.itImage);
    // Read as 8-bit indices, pictures of 1 or 4 bits a pixel also give one byte for each pixel,
    // which the loop below can compare directly.
    if (err == eErrNone) err = indices.SetAccessPixelFormat(ePixelIndexed8, eAccessRead);
    if (err == eErrNone) err = d.itTransparency.Create(out.GetWidth(), out.GetHeight(), ePixelGrey8);
    for (int y = 0; err == eErrNone && y < out.GetHeight(); ++y) {
        CLockedConstRow in(&indices, y);
        CLockedRow alpha(&d.itTransparency, y);
        if (!in.m_pRow || !alpha.m_pRow) return eErrOutOfMemory;
        // With index 5 transparent, pixels of value 5 become 0 and the rest 255. The result is
        // stored in the picture's own transparency, where GetLayer picks it up.
        for (int x = 0; x < out.GetWidth(); ++x) alpha.m_pRow[x] = in.m_pRow[x] == index ? 0 : 255;
    }
    return err;
}

// The depth, grey flag and colour count of a native document of this layer format.
void DocumentDepthOf(EPixelFormat format, SGraphicAttributes& a) {
    struct SDepth {
        EPixelFormat eFormat;
        uint16_t wDepth;
        bool bGrey;
        uint32_t nColors;
    };
    // RGBA64 is entered as 48 bits, the alpha not counted, while RGBA32 stays at 32. The number of
    // colours in 48 bits does not fit the 32-bit field, so 0 stands there.
    static const SDepth depths[] = {
        {ePixelIndexed1, 1, false, 2},       {ePixelIndexed4, 4, false, 16},      {ePixelIndexed8, 8, false, 256},
        {ePixelGrey8, 8, true, 256},         {ePixelGreyAlpha8, 8, true, 256},    {ePixelRGB24, 24, false, 16777216},
        {ePixelRGBA32, 32, false, 16777216}, {ePixelGrey16, 16, true, 65536},     {ePixelGreyAlpha16, 16, true, 65536},
        {ePixelRGB48, 48, false, 0},         {ePixelRGBA64, 48, false, 0},
    };
    // A format that is not in the table changes nothing, so the attributes keep the values the
    // caller filled in before.
    for (const SDepth& d : depths)
        if (d.eFormat == format) {
            a.wBitCount = a.wStoredBitCount = d.wDepth;
            a.wPlanes = a.wStoredPlanes = 1;
            a.bGreyscale = d.bGrey ? 1 : 0;
            a.nColors = d.nColors;
        }
}

// Builds the attributes in layers: the source's values first, then the size and depth of the
// picture actually held, then what the target needs. For a PSD and for a flat picture going to the
// native format this call also prepares the pixels that GetDIB and GetLayer hand out, so it has to
// come before them.
CErrorAutoThrow GetGraphicAttributes(void* ctx, SGraphicAttributes* attributes) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        if (!attributes) return eErrInvalidParameter;
        if (d.bHaveAttributes) *attributes = d.oAttributes;
        attributes->dwSize = sizeof(SGraphicAttributes);
        // The picture held can differ from what the file's header said, after a conversion for
        // instance, so its measured size and depth replace the copied ones.
        const SImageShape shape = DescribeImage(d);
        if (shape.bPresent) {
            attributes->nWidth = shape.nWidth;
            attributes->nHeight = shape.nHeight;
            attributes->wBitCount = static_cast<uint16_t>(shape.nBitsPerPixel);
        }
        // A PSD holds the picture, and the layers when there are any; its
        // resolution resource needs a unit.
        if (host.m_pTarget && host.m_pTarget->eFormat == eFormatPSD) {
            // May change wBitCount to the depth the picture is converted to; the stored depth is
            // therefore copied from it only afterwards.
            CErrorAutoThrow err = PsdImageOf(host, d, &attributes->wBitCount);
            if (err != eErrNone) return err;
            attributes->wStoredBitCount = attributes->wBitCount;
            const bool layers = PsdHoldsLayers(d) || IsFlatPictureLayer(d);
            // A flat picture with transparency is written as a layer although d.layers is empty,
            // so the count is raised to 1. bFlatten says the opposite of `layers`.
            attributes->nLayerCount = layers ? static_cast<uint32_t>(std::max<size_t>(d.layers.size(), 1)) : 1;
            attributes->bFlatten = layers ? 0 : 1;
            // Units 1 and 2 pass through with their resolution. With another unit the resolution
            // has no meaning the PSD could store, so value and unit are replaced together.
            if (attributes->nResolutionUnit != 1 && attributes->nResolutionUnit != 2) {
                attributes->dResolution = 72;
                attributes->nResolutionUnit = 1;
            }
        }
        // A metafile walks the layers for their shapes.
        if (DrawsShapes(host.m_pTarget)) attributes->nLayerCount = static_cast<uint32_t>(d.layers.size());
        // A layered target: its layers, and the depth they are read back with.
        if (host.m_pTarget && host.m_pTarget->eFormat == eFormatLMD) {
            if (!d.layers.empty()) {
                attributes->nLayerCount = static_cast<uint32_t>(d.layers.size());
                // The document's depth and canvas, whatever its composite's
                // (pages as layers have the depth of their layers).
                if (d.bHaveAttributes && !d.bPageLayers) {
                    attributes->nWidth = d.oAttributes.nWidth;
                    attributes->nHeight = d.oAttributes.nHeight;
                    attributes->wBitCount = d.oAttributes.wBitCount;
                } else {
                    // Pages have no common document depth, and a source may have delivered no
                    // attributes at all. The first layer's pixel format then stands for the whole
                    // document.
                    DocumentDepthOf(d.layers[0].itImage.m_eAccessFormat, *attributes);
                }
            } else {
                // Made now and not at the first GetLayer, because the depth depends on it: an
                // 8-bit picture with a transparent index becomes a 24-bit layer, and the document
                // has to be announced with 24 bits.
                CErrorAutoThrow err = LayerImageOf(d, host.m_itLayerImage);
                if (err != eErrNone) return err;
                attributes->nLayerCount = host.m_itLayerImage.HasStorage() ? 1 : 0;
                DocumentDepthOf(host.m_itLayerImage.m_eAccessFormat, *attributes);
            }
        }
        return CErrorAutoThrow();
    });
}

bool IsPsdTarget(const CKffHost& host) { return host.m_pTarget && host.m_pTarget->eFormat == eFormatPSD; }

// A PSD layer holds one text and no paths: its writer fetches one shape, which must be the text.
bool TargetTakesShape(const CKffHost& host, const SShapeData& shape) {
    // GetLayer counts with this test and GetShapes skips with it, so the number of shapes
    // announced equals the number that can be fetched.
    return !IsPsdTarget(host) || shape.nShapeType == 1;
}

// A layer that came without blend ranges blends every level; written as
// zeros, a reader would let only black through.
void SetBlendRanges(SLayerData& layer, uint16_t count, const uint8_t (*ranges)[8]) {
    static const uint8_t kOpenRange[8] = {0, 0, 255, 255, 0, 0, 255, 255};
    layer.wBlendRangeCount = count;
    // The record has five places, and each is filled: with a count of 2 the first two come from
    // the layer and the other three are open. With a count of 0 `ranges` is not read and may be
    // null.
    for (uint16_t i = 0; i < 5; ++i) std::memcpy(layer.abBlendRanges[i], i < count ? ranges[i] : kOpenRange, 8);
}

// Hands out the next layer on each call, in the order of the list, lending the images as shared
// views so the picture can be written again. A picture without layers is turned into a single one.
CErrorAutoThrow GetLayer(void* ctx, SLayerData* layer) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        if (!layer) return eErrInvalidParameter;
        if (!d.layers.empty()) {
            // Asking for more layers than were announced is an error. BeforeGetLayer sets the
            // position back for another pass.
            if (host.m_nNextLayer >= d.layers.size()) return eErrInvalidParameter;
            // Remembered before the position moves on, so GetShapes serves the layer handed out
            // here and not the one after it.
            host.m_nShapeLayer = host.m_nNextLayer;
            host.m_nNextShape = 0;
            const SKeptLayer& kept = d.layers[host.m_nNextLayer++];
            const EQuorFileFormats target = host.m_pTarget ? host.m_pTarget->eFormat : eFormatNone;
            // Fills the record first; the common fields are set after it and have the last word.
            // The layer type it leaves in the record decides the shape step below.
            LendLayerFields(kept, target, *layer);
            std::strncpy(layer->szName, kept.sName.c_str(), sizeof layer->szName - 1);
            if (layer->nLayerType == 3) {
                // A vector layer goes out with the shapes the target takes.
                const auto taken = std::count_if(kept.shapes.begin(), kept.shapes.end(), [&](const CKeptShape& s) {
                    return TargetTakesShape(host, s.Record());
                });
                // The record's count is a signed 32-bit number, so a larger count is held at its
                // maximum instead of turning negative.
                layer->nShapeCount = static_cast<int32_t>(std::min<ptrdiff_t>(taken, INT32_MAX));
                layer->dwTextLayer = IsPsdTarget(host) && taken > 0 ? 1 : 0;
            }
            layer->rcImage = layer->rcSaved = kept.rcImage;
            layer->bOpacity = kept.bOpacity;
            layer->bBlendMode = kept.bBlendMode;
            // Clears the visible and mask bits and keeps the others. The visible bit comes back
            // from the kept layer, the mask bit only further down when there is a mask to go with
            // it.
            layer->bLayerFlags = uint8_t((layer->bLayerFlags & ~3) | (kept.bVisible ? 1 : 0));
            SetBlendRanges(*layer, kept.wBlendRangeCount, kept.abBlendRanges);
            // A PSD layer keeps its transparency apart from its colours.
            CErrorAutoThrow err;
            // The premultiplied format needs its own test because ColourOfAlphaFormat does not
            // list it. A layer that already has a separate transparency is not split.
            if (host.m_pTarget && host.m_pTarget->eFormat == eFormatPSD && !kept.itTransparency.HasStorage() &&
                (ColourOfAlphaFormat(kept.itImage.m_eAccessFormat) != ePixelNone ||
                 kept.itImage.m_eAccessFormat == ePixelRGBA32Premultiplied)) {
                err = SplitTransparency(kept.itImage, layer->itImage, layer->itTransparency);
            } else {
                err = layer->itImage.ShareStorage(kept.itImage);
                if (err == eErrNone && kept.itTransparency.HasStorage())
                    err = layer->itTransparency.ShareStorage(kept.itTransparency);
            }
            if (err == eErrNone && kept.itMask.HasStorage()) {
                // Flag, rectangle and options are set only together with the mask image, so a
                // writer does not find a mask announced without its pixels.
                layer->bLayerFlags |= 2;
                layer->rcMask = kept.rcMask;
                layer->bMaskOption0 = kept.bMaskOption0;
                layer->bMaskDisabled = kept.bMaskDisabled;
                layer->bMaskDefaultWhite = kept.bMaskDefaultWhite;
                err = layer->itMask.ShareStorage(kept.itMask);
            }
            return err;
        }
        // A flat picture is one visible, opaque layer over the whole canvas.
        CErrorAutoThrow err = LayerImageOf(d, host.m_itLayerImage);
        if (err != eErrNone) return err;
        // Without layers and without a picture there is nothing to make a layer from.
        // GetGraphicAttributes announces 0 layers to the native format in that case.
        if (!host.m_itLayerImage.HasStorage()) return eErrInvalidParameter;
        std::strncpy(layer->szName, "Background", sizeof layer->szName - 1);
        layer->nLayerType = 1;
        layer->rcImage = layer->rcSaved =
            RECT{0, 0, host.m_itLayerImage.GetWidth(), host.m_itLayerImage.GetHeight()};
        layer->bOpacity = 255;
        layer->bLayerFlags = 1;
        SetBlendRanges(*layer, 0, nullptr);
        err = layer->itImage.ShareStorage(host.m_itLayerImage);
        // LayerImageOf may have just created this transparency from a transparent index, so it is
        // looked at after that call and not before.
        if (err == eErrNone && d.itTransparency.HasStorage()) err = layer->itTransparency.ShareStorage(d.itTransparency);
        return err;
    });
}

// The shapes of the layer fetched last, in their order, lent: the writer's
// release leaves them kept for another pass.
CErrorAutoThrow GetShapes(void* ctx, SShapeData* shape) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        // Until the first layer has been fetched m_nShapeLayer is SIZE_MAX, which fails this test,
        // so shapes cannot be asked for ahead of their layer.
        if (!shape || host.m_nShapeLayer >= d.layers.size()) return eErrInvalidParameter;
        const std::vector<CKeptShape>& shapes = d.layers[host.m_nShapeLayer].shapes;
        // A reference, so that the steps below move the host's own position and the next call goes
        // on from there. GetLayer sets it to 0 for each layer.
        size_t& next = host.m_nNextShape;
        while (next < shapes.size() && !TargetTakesShape(host, shapes[next].Record())) ++next;
        // Running past the last shape the target takes is an error: the writer is expected to stop
        // at the nShapeCount that GetLayer gave it.
        if (next >= shapes.size()) return eErrInvalidParameter;
        *shape = shapes[next++].Lend();
        return CErrorAutoThrow();
    });
}

// Every pass over the layers starts from the first.
CErrorAutoThrow BeforeGetLayer(void* ctx) {
    return Serve(ctx, [&](CKffHost& host, SDecoded&) {
        host.m_nNextLayer = 0;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow ReleaseLayer(void* ctx, SLayerData* layer) {
    // Frees what the record holds for the writer. The kept layers have their own hold on the
    // pixels, so they stay for the next pass.
    return Serve(ctx, [&](CKffHost&, SDecoded&) { return layer ? FreeLayer(layer) : CErrorAutoThrow(); });
}

CErrorAutoThrow GetCreatorData(void* ctx, SCreatorData* creator) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!creator) return eErrInvalidParameter;
        if (d.bHaveCreator) *creator = d.oCreator;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetExtendedInfo(void* ctx, SExtendedInfo* info) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        if (!info) return eErrInvalidParameter;
        // This much goes to every target, so that a flat format can mark its transparent colour;
        // the values and entries after it are for the layered formats alone.
        info->nTransparentIndex = d.nTransparentIndex;
        // The layered writers take the values and a reference to the entries, which they drop when done.
        if (!host.m_pTarget || !IsLayeredFormat(host.m_pTarget->eFormat)) return CErrorAutoThrow();
        info->dwExtValue0 = d.adwExtValues[0];
        info->dwExtValue1 = d.adwExtValues[1];
        info->dwExtValue2 = d.adwExtValues[2];
        info->dwExtValue3 = d.adwExtValues[3];
        if (d.hExtEntries && d.nGuides) {
            info->nExtEntryCount = d.nGuides;
            info->hExtEntries = d.hExtEntries.Get();
            // The picture keeps its own reference, so one is added for the writer to drop. Without
            // it the writer's release would free entries that `d` still holds.
            info->hExtEntries->AddRef();
        }
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetSelection(void* ctx, SSelectionData* selection) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!selection) return eErrInvalidParameter;
        if (!d.bHaveSelection) return CErrorAutoThrow();
        selection->rcSelection = d.rcSelection;
        return d.itSelection.HasStorage() ? selection->itSelection.ShareStorage(d.itSelection) : CErrorAutoThrow();
    });
}

// The native writer stores the pictures a layered document came with: its
// composite beside the layers, and its thumbnail.
bool WantSaveComposite(void* ctx) {
    CKffHost* host = HostOf(ctx);
    // A flat picture has no layers and is itself the one layer written, so no second copy of it is
    // asked for.
    return host && host->m_pDecoded && !host->m_pDecoded->layers.empty() && HasImage(*host->m_pDecoded);
}
bool WantSaveThumbnail(void* ctx) {
    CKffHost* host = HostOf(ctx);
    return host && host->m_pDecoded && host->m_pDecoded->itThumbnail.HasStorage();
}

// Tries three sources in turn: the document's palette, the colour table of the picture itself, and
// for the native format a made-up grey ramp. Each way leaves one reference in the record for
// ReleasePalette to drop. If none applies, the record stays empty and the call succeeds.
CErrorAutoThrow GetPalette(void* ctx, SPaletteData* palette) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        if (!palette) return eErrInvalidParameter;
        if (!d.hPalette) {
            // The colours of a palette picture that came without a palette of its own.
            QmmHandle image = host.m_hServedDib ? host.m_hServedDib : d.hImageDib;
            // The colour table is read from a DIB, so a picture held as rows is exported first;
            // the export stays in the host's cache for the picture fetch.
            CErrorAutoThrow err = image ? CErrorAutoThrow() : ServeDib(d.hImageDib, d.itImage, host.m_hServedDib, &image);
            if (err != eErrNone) return err;
            CDibIterator view;
            if (image && view.CreateFromDibHandle(image, CDibIterator::kWholeImage, 0, 0, ePixelNone) == eErrNone &&
                view.GetPaletteEntryCount() >= 1 && view.GetPalette()) {
                const int entries = view.GetPaletteEntryCount();
                QmmHandle block = _QMM_GlobalAlloc(GHND, sizeof(RGBQUAD) * size_t(entries), QMM_HERE);
                CLockedBlock table(block);
                if (!table) return eErrOutOfMemory;
                std::memcpy(table.Data(), view.GetPalette(), sizeof(RGBQUAD) * size_t(entries));
                // Unlocks the block before its reference is passed to the record, so the writer
                // gets it unlocked.
                table.Reset();
                palette->hPalette = block.Detach();
                palette->nEntries = static_cast<uint32_t>(entries);
                return CErrorAutoThrow();
            }
            // The native format stores a palette for every image below 24 bits:
            // one that came without is a grey one.
            if (!host.m_pTarget || host.m_pTarget->eFormat != eFormatLMD) return CErrorAutoThrow();
            CLockedBlock grey = CLockedBlock::Allocate(256 * 4);
            if (!grey) return eErrOutOfMemory;
            // Writes the three colour bytes of each four-byte entry with the entry's number, so
            // entry 128 has blue, green and red of 128. The fourth byte is not a colour and is not
            // written.
            for (int i = 0; i < 256; ++i) std::memset(grey.Data() + 4 * i, i, 3);
            palette->hPalette = grey.Detach().Detach();
            palette->nEntries = 256;
            return CErrorAutoThrow();
        }
        palette->hPalette = d.hPalette;  // a reference lent until ReleasePalette
        // Pairs with the Release in ReleasePalette, so the document's palette outlives the
        // writer's use of it.
        palette->hPalette->AddRef();
        palette->nEntries = d.nPaletteEntries;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow ReleasePalette(void* ctx, SPaletteData* palette) {
    return Serve(ctx, [&](CKffHost&, SDecoded&) -> CErrorAutoThrow {
        // Clearing the pointer after the release makes a second call for the same record do
        // nothing.
        if (palette && palette->hPalette) {
            palette->hPalette->Release();
            palette->hPalette = nullptr;
        }
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetAlphaChannelCount(void* ctx, uint32_t, uint32_t* count) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!count) return eErrInvalidParameter;
        *count = static_cast<uint32_t>(d.channels.size());
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow BeforeGetAlphaChannel(void* ctx) {
    return Serve(ctx, [&](CKffHost& host, SDecoded&) {
        host.m_nNextChannel = 0;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetAlphaChannel(void* ctx, uint32_t, SAlphaChannelData* channel) {
    return Serve(ctx, [&](CKffHost& host, SDecoded& d) -> CErrorAutoThrow {
        // The index argument has no name and is not used: channels go out in list order, and
        // BeforeGetAlphaChannel sets the position back to the first.
        if (!channel || host.m_nNextChannel >= d.channels.size()) return eErrInvalidParameter;
        const SKeptChannel& kept = d.channels[host.m_nNextChannel++];
        std::strncpy(channel->szName, kept.sName.c_str(), sizeof channel->szName - 1);
        channel->rcChannel = kept.rcChannel;
        return channel->itChannel.ShareStorage(kept.itChannel);
    });
}

CErrorAutoThrow ReleaseAlphaChannel(void* ctx, SAlphaChannelData* channel) {
    return Serve(ctx, [&](CKffHost&, SDecoded&) -> CErrorAutoThrow {
        if (channel) channel->itChannel.FreeStorage();
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow GetExifData(void* ctx, QmmHandle* tree) {
    return Serve(ctx, [&](CKffHost&, SDecoded& d) -> CErrorAutoThrow {
        if (!tree) return eErrInvalidParameter;
        // The writer gets its tree through CopyPrimary, while the picture's own stays in hExif for
        // the destructor to free. Without Exif data the call succeeds and the handle is left as it
        // was.
        return d.hExif ? CopyPrimary(d.hExif, *tree) : CErrorAutoThrow();
    });
}

int32_t OnProgress(CStatusControl* control) {
    // The callback is given a status record and no context, which is why the host is found through
    // g_pRunning. The progress function may also be an empty one, so the function object itself is
    // tested before it is called.
    if (g_pRunning && g_pRunning->m_pProgress && *g_pRunning->m_pProgress && control)
        (*g_pRunning->m_pProgress)(control->m_nPosition);
    return 0;
}

}  // namespace

SDecoded::~SDecoded() {
    // hExif is a bare pointer to a tree of blocks, so it is released by name here.
    if (hExif) FreePrimary(hExif);
}

// Reads a shape without changing it or taking anything over. Text yields its characters, its
// position and the first visible paint; the other types yield their paint and a box around their
// nodes. Type 5 gets its name and type alone.
SShapeSummary DescribeShape(const SShapeData& shape) {
    SShapeSummary kept;
    kept.sName = Text(shape.szName, sizeof shape.szName);
    kept.nType = shape.nShapeType;
    if (shape.nShapeType == 1) {
        // Elements 2 and 5 are the offsets of the 2 by 3 text matrix, so the bounds of a text are
        // the single point where it starts, not its extent.
        Widen(kept, shape.adTextMatrix[2], shape.adTextMatrix[5]);
        CLockedBlock elements(shape.hElements);
        const size_t held = elements ? HeldRecords<STextElement>(elements.Block(), shape.nElementCount) : 0;
        for (size_t i = 0; i < held; ++i) {
            const STextElement* e = reinterpret_cast<const STextElement*>(elements.Data()) + i;
            // Only the first format element that strokes or fills is noted. A later one, for text
            // that changes its colour midway, does not replace it.
            if (e->nKind == 2 && !kept.bStroked && !kept.bFilled) NoteStroke(e->oStrokeGroup, kept);
            if (e->nKind != 1) continue;
            // Printable ASCII is taken as it is; other codes are spelled out in hexadecimal, so
            // code 0xE9 appears as <00E9> and the result stays readable in any listing.
            if (e->dwCode >= 0x20 && e->dwCode < 0x7F) {
                kept.sCharacters += char(e->dwCode);
            } else {
                char code[16];
                // The code is cut to 16 bits, which gives four digits and with the brackets six
                // characters, well within the buffer.
                std::snprintf(code, sizeof code, "<%04X>", unsigned(e->dwCode & 0xFFFF));
                kept.sCharacters += code;
            }
        }
    } else if (shape.nShapeType != 5) {
        NoteStroke(shape.oStrokeGroup, kept);
        CLockedBlock nodes(shape.hNodes);
        const size_t held = nodes ? HeldRecords<SShapeNode>(nodes.Block(), shape.nNodeCount) : 0;
        for (size_t i = 0; i < held; ++i) {
            const SShapeNode* n = reinterpret_cast<const SShapeNode*>(nodes.Data()) + i;
            // The box is drawn around the node positions, so a curve that swings out beyond its
            // nodes can reach past it.
            Widen(kept, n->dX, n->dY);
        }
    }
    return kept;
}

// The record's blocks belong to this object and are released with it. An empty SShapeData, as a
// move leaves behind, holds no blocks.
CKeptShape::~CKeptShape() { (void)FreeShape(&m_oShape); }

// The record is taken over as it is and the other one emptied, so the blocks have one owner. This
// is what lets a vector of shapes grow without copying them.
CKeptShape::CKeptShape(CKeptShape&& other) noexcept : m_oShape(other.m_oShape) { other.m_oShape = SShapeData(); }

CKeptShape& CKeptShape::operator=(CKeptShape&& other) noexcept {
    // Without this test an assignment to itself would free the blocks and then keep pointers to
    // them.
    if (this != &other) {
        (void)FreeShape(&m_oShape);
        m_oShape = other.m_oShape;
        other.m_oShape = SShapeData();
    }
    return *this;
}

// Makes a full copy that owns its blocks, while `from` stays as it was. Whatever this object held
// before is released first, and after a failure it is empty.
CErrorAutoThrow CKeptShape::CopyFrom(const SShapeData& from) {
    (void)FreeShape(&m_oShape);
    m_oShape = SShapeData();
    SShapeData& to = m_oShape;
    // Each handle of the copy is cleared before its block is copied, so what
    // a failure leaves behind is the copy's own and the release finds it.
    const CErrorAutoThrow err = GuardService(eErrOutOfMemory, [&] {
        // Copies the plain fields along with the source's handles, so every handle the type owns
        // must be cleared before anything that can throw. A handle left in place would be released
        // with the copy although it belongs to the source.
        to = from;
        const uint32_t type = from.nShapeType;
        if (type == 1) {
            // The copy has blocks of its own, even if the source only shared its blocks, so the
            // mark is taken off and the release frees them.
            to.bTextShared = 0;
            to.hElements = nullptr;
            const size_t count = HeldRecords<STextElement>(from.hElements, from.nElementCount);
            // The count is lowered to what the block really holds, so later readers of the copy
            // can go by it.
            to.nElementCount = static_cast<uint32_t>(count);
            if (count == 0) return;
            to.hElements = CopyBlock(from.hElements, count * sizeof(STextElement));
            const CLockedBlock in = CLockedBlock::Lock(from.hElements);
            const CLockedBlock out = CLockedBlock::Lock(to.hElements);
            const auto* source = reinterpret_cast<const STextElement*>(in.Data());
            auto* copy = reinterpret_cast<STextElement*>(out.Data());
            // Only a format element owns blocks; the handles of the others are not theirs.
            for (size_t i = 0; i < count; ++i) ClearGroupBlocks(copy[i].oStrokeGroup);
            // The first loop has already cleared the handles in each element, so if a copy fails
            // halfway the remaining elements are empty and can be released with the rest.
            for (size_t i = 0; i < count; ++i)
                if (source[i].nKind == 2) CopyGroupBlocks(source[i].oStrokeGroup, copy[i].oStrokeGroup);
        } else if (IsPathShape(type)) {
            to.bPathShared = 0;
            to.hNodes = nullptr;
            // Cleared before the node block is copied: that copy may throw, and the stroke group
            // would then still hold the source's handles.
            ClearGroupBlocks(to.oStrokeGroup);
            const size_t count = HeldRecords<SShapeNode>(from.hNodes, from.nNodeCount);
            to.nNodeCount = static_cast<uint32_t>(count);
            to.hNodes = CopyBlock(from.hNodes, count * sizeof(SShapeNode));
            CopyGroupBlocks(from.oStrokeGroup, to.oStrokeGroup);
        }
    });
    // Releases the part that was copied before the failure and leaves an empty shape, so the
    // destructor finds nothing to free.
    if (err != eErrNone) {
        (void)FreeShape(&m_oShape);
        m_oShape = SShapeData();
    }
    return err;
}

SShapeData CKeptShape::Lend() const {
    // The lent record points at the blocks of this object and does not own them, so it may be used
    // only while this object exists. The shared mark set below tells a release to leave them
    // alone.
    SShapeData lent = m_oShape;
    if (lent.nShapeType == 1)
        lent.bTextShared = 1;
    else if (IsPathShape(lent.nShapeType))
        lent.bPathShared = 1;
    return lent;
}

SImageShape DescribeImage(const SDecoded& d) {
    SImageShape shape;
    // The DIB comes first because it names its pixel format, which gives the exact sample size.
    // Rows are described only when there is no DIB.
    if (d.hImageDib) {
        CDibIterator view;
        // A block that cannot be read as a DIB counts as no picture: the result goes back with
        // bPresent not set.
        if (view.CreateFromDibHandle(d.hImageDib, CDibIterator::kWholeImage, 0, 0, ePixelNone) != eErrNone)
            return shape;
        shape.nWidth = view.GetWidth();
        shape.nHeight = view.GetHeight();
        shape.nBitsPerPixel = view.GetBitsPerPixel();
        shape.nBitsPerSample = CPixelFormat(view.GetNativePixelFormat()).GetBitsPerChannel();
        shape.nPaletteEntries = view.GetPaletteEntryCount();
    } else if (d.itImage.HasStorage()) {
        shape.nWidth = d.itImage.GetWidth();
        shape.nHeight = d.itImage.GetHeight();
        shape.nBitsPerPixel = d.itImage.GetBitsPerPixel();
        shape.nPaletteEntries = d.itImage.GetPaletteEntryCount();
        // Rows do not name their format: 16 bits may be grey or grey with alpha.
        const int bits = shape.nBitsPerPixel;
        // Works back from the pixel size: up to 8 bits the pixel is one sample, 24 and 32 are
        // samples of 8, 48 and 64 of 16, 96 and 128 of 32. A size of 16 is ambiguous and gives 0.
        shape.nBitsPerSample = bits <= 8                   ? bits
                               : bits == 24 || bits == 32  ? 8
                               : bits == 48 || bits == 64  ? 16
                               : bits == 96 || bits == 128 ? 32
                                                           : 0;
    } else {
        return shape;
    }
    shape.bPresent = true;
    shape.bTransparency = d.hTransparencyDib || d.itTransparency.HasStorage();
    return shape;
}

// Gives a layered document the flat picture the flat writers need, unless one came with the file.
// A single plain layer is used directly; otherwise the visible layers are painted onto a white
// canvas in list order, the first one lowest. Opacity and transparency enter the mix.
CErrorAutoThrow ComposeLayers(SDecoded& d) {
    if (d.layers.empty() || HasImage(d)) return CErrorAutoThrow();
    const int32_t width = d.bHaveAttributes ? d.oAttributes.nWidth : 0;
    const int32_t height = d.bHaveAttributes ? d.oAttributes.nHeight : 0;
    const SKeptLayer& first = d.layers[0];
    const RECT& r = first.rcImage;
    // The shortcut holds only if painting would change nothing but the background: one visible,
    // opaque layer of blend mode 0 that covers the canvas exactly. It also keeps the layer's depth
    // and transparency, which the 24-bit canvas would lose.
    if (d.layers.size() == 1 && r.left == 0 && r.top == 0 && r.right == width && r.bottom == height &&
        first.bOpacity == 255 && first.bBlendMode == 0 && first.bVisible && first.itImage.HasStorage()) {
        const EPixelFormat format = first.itImage.m_eAccessFormat;
        if (ColourOfAlphaFormat(format) == ePixelNone) {
            CErrorAutoThrow err = d.itImage.ShareStorage(first.itImage);
            if (err == eErrNone && first.itTransparency.HasStorage())
                err = d.itTransparency.ShareStorage(first.itTransparency);
            return err;
        }
        // An image with its transparency built in goes out as the two a flat format takes.
        return SplitTransparency(first.itImage, d.itImage, d.itTransparency);
    }
    // The canvas size comes from the attributes alone, so layers that arrived without attributes
    // cannot be painted.
    if (width < 1 || height < 1) return eErrInvalidParameter;
    // The canvas is a white packed DIB, which the flat writers take as it is:
    // a conversion holds one canvas.
    QmmHandle canvas;
    CErrorAutoThrow err = AllocateDib(width, height, 24, 0xFF, canvas);
    if (err != eErrNone) return err;
    CLockedBlock dib(canvas.Get());
    if (!dib.Data()) return eErrOutOfMemory;
    // The rows of a DIB are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes
    // 16.
    const size_t stride = size_t(AlignedRowBytes(width, 24));
    // A 24-bit DIB has no colour table, so its pixels begin right behind the header.
    uint8_t* bottom = dib.Data() + sizeof(BITMAPINFOHEADER);
    for (const SKeptLayer& layer : d.layers) {
        // Hidden layers are left out, and so are layers without pixels, such as those that hold
        // only shapes.
        if (!layer.bVisible || !layer.itImage.HasStorage()) continue;
        CRowIterator pixels, alpha;
        err = pixels.ShareStorage(layer.itImage);
        // Reading each layer as RGBA32 lets one loop handle all layer formats, with the alpha in
        // the fourth byte.
        if (err == eErrNone) err = pixels.SetAccessPixelFormat(ePixelRGBA32, eAccessRead);
        if (err == eErrNone && layer.itTransparency.HasStorage()) err = alpha.ShareStorage(layer.itTransparency);
        if (err == eErrNone && alpha.HasStorage()) err = alpha.SetAccessPixelFormat(ePixelGrey8, eAccessRead);
        if (err != eErrNone) return err;
        // Clips the layer to the canvas. A layer from -10 to 50 on a canvas 100 wide is painted at
        // x 0 to 49, and its own column for x 0 is 10. A layer wholly outside gives an empty
        // range.
        const int x0 = std::max<int>(0, layer.rcImage.left), x1 = std::min<int>(width, layer.rcImage.right);
        const int y0 = std::max<int>(0, layer.rcImage.top), y1 = std::min<int>(height, layer.rcImage.bottom);
        for (int y = y0; y < y1; ++y) {
            const int ly = y - layer.rcImage.top;
            // A DIB stores its bottom row first, so canvas row 0 is the last one in memory.
            BYTE* row = bottom + size_t(height - 1 - y) * stride;
            CLockedConstRow in(&pixels, ly);
            // A layer without separate transparency gives a null row here, which the pixel loop
            // tests before it uses the mask.
            CLockedConstRow mask(alpha.HasStorage() ? &alpha : nullptr, ly);
            if (!in.m_pRow) return eErrOutOfMemory;
            for (int x = x0; x < x1; ++x) {
                const int lx = x - layer.rcImage.left;
                const BYTE* p = in.m_pRow + 4 * lx;
                // Alpha times opacity runs from 0 to 65025, which is 255 times 255, and the mix
                // below works on that scale. Staying there avoids a rounding step in between.
                uint32_t a = p[3] * uint32_t(layer.bOpacity);
                // Dividing by 255 brings the product back to the same scale: 32640 with a
                // transparency of 128 gives 16384.
                if (mask.m_pRow) a = a * mask.m_pRow[lx] / 255;
                BYTE* q = row + 3 * x;
                // Adding 32512, half of 65025, rounds to the nearest value. Black at an opacity of
                // 128 over white has an `a` of 32640 and gives (255 * 32385 + 32512) / 65025,
                // which is 127. The largest sum, near 16.6 million, fits 32 bits.
                for (int c = 0; c < 3; ++c) q[c] = BYTE((q[c] * (65025 - a) + p[c] * a + 32512) / 65025);
            }
        }
    }
    // Set once all layers are painted, so a failure on the way leaves the picture without a
    // composite and not with half of one.
    d.hImageDib = canvas;
    return CErrorAutoThrow();
}

// Fills the callback table once; the same table serves reading and writing, and the callbacks tell
// the two apart by m_pTarget. The slot names belong to the table's interface and do not always say
// what the host does with the call, so go by the function assigned.
CKffHost::CKffHost() {
    m_table.dwSize = sizeof(tSFILECALLBACKS);
    m_table.Context.conduit.dwMagic = kHostMagic;
    // The table holds the address of this very object, so a copied or moved host would have
    // callbacks that still reach the old one.
    m_table.Context.conduit.pObject = this;
    tSFILECALLBACKS& t = m_table;
    t.lpfnWantImage = &WantImage;
    t.lpfnWantThumbnail = &WantThumbnail;
    t.lpfnWantVectorData = &WantVectorData;
    t.lpfnWantAlphaChannels = &Yes;
    t.lpfnWantSelection = &Yes;
    t.lpfnWantComposite = &WantComposite;
    t.lpfnWantExtendedData = &Yes;
    t.lpfnIsCompositeSizeSufficient = &SufficientThumbnail;
    t.lpfnPutEncodeParms = &PutEncodeParms;
    t.lpfnPutGraphicAttributes = &PutGraphicAttributes;
    t.lpfnPutDIB = &PutDIB;
    t.lpfnPutDIBAndAlpha = &PutDIBAndAlpha;
    t.lpfnPutImageRows = &PutImageRows;
    t.lpfnPutImageRowsAndAlpha = &PutImageRowsAndAlpha;
    t.lpfnPutComposite = &PutComposite;
    t.lpfnPutPalette = &PutPalette;
    t.lpfnPutLayer = &PutLayer;
    t.lpfnSetAlphaChannelCount = &SetAlphaChannelCount;
    t.lpfnPutAlphaChannel = &PutAlphaChannel;
    t.lpfnPutSelection = &PutSelection;
    t.lpfnPutCreatorData = &PutCreatorData;
    t.lpfnPutTableEntryA = &PutTableEntry<0>;
    t.lpfnPutTableEntryB = &PutTableEntry<1>;
    t.lpfnPutTableEntryC = &PutTableEntry<2>;
    t.lpfnGetTableEntryCountA = &NoTableEntries;
    t.lpfnGetTableEntryCountB = &NoTableEntries;
    t.lpfnGetTableEntryCountC = &NoTableEntries;
    t.lpfnPutExtendedInfo = &PutExtendedInfo;
    t.lpfnPutExifData = &PutExifData;
    t.lpfnGetDecodeOptions = &GetDecodeOptions;
    t.lpfnPutDecodeReport = &PutDecodeReport;
    t.lpfnGetFileFormat = &GetFileFormat;
    t.lpfnGetRasterSize = &KeepRasterSize;
    t.lpfnGetResolutionLevel = &KeepLevel;
    // The pages of a multi-page file come in through three slots: this one for a page as a block,
    // the next for a block with its transparency, and lpfnPutPageRows for rows. They share the
    // count of delivered pages.
    t.lpfnPutMemoryBlock = &PutPageBlock;
    t.lpfnPutDataBuffer = &PutPageAndAlpha;
    t.lpfnQueryImportFlag = &AllowDialogs;
    t.lpfnQueryVectorExportOption = &ExportShapes;
    t.lpfnPutPageRows = &PutPageRows;
    t.lpfnSetPageCount = &SetPageCount;
    t.lpfnPutLayerFlag = &IgnoreCount;
    t.lpfnPutMetadataObject = &PutMetadataObject;
    t.lpfnGetMetadataObject = &GetMetadataObject;
    t.lpfnPutShape = &PutShape;
    t.lpfnEndShapes = &IgnoreNothing;
    t.lpfnGetDIB = &GetDIB;
    t.lpfnGetComposite = &GetComposite;
    t.lpfnGetDIBAndAlpha = &GetDIBAndAlpha;
    t.lpfnGetImageRows = &GetImageRows;
    t.lpfnGetImageRowsAndAlpha = &GetImageRowsAndAlpha;
    t.lpfnGetEncodeParms = &GetEncodeParms;
    t.lpfnGetGraphicAttributes = &GetGraphicAttributes;
    t.lpfnGetCreatorData = &GetCreatorData;
    t.lpfnGetExtendedInfo = &GetExtendedInfo;
    t.lpfnGetSelection = &GetSelection;
    t.lpfnWantSaveComposite = &WantSaveComposite;
    t.lpfnWantSaveThumbnail = &WantSaveThumbnail;
    t.lpfnGetPalette = &GetPalette;
    t.lpfnReleasePalette = &ReleasePalette;
    t.lpfnGetAlphaChannelCount = &GetAlphaChannelCount;
    t.lpfnBeforeGetAlphaChannel = &BeforeGetAlphaChannel;
    t.lpfnGetAlphaChannel = &GetAlphaChannel;
    t.lpfnReleaseAlphaChannel = &ReleaseAlphaChannel;
    t.lpfnGetExifData = &GetExifData;
    // The slot is a question in spite of its name: the answer tells the writer whether to take
    // 16-bit samples.
    t.lpfnBeforeWrite = &WantSixteenBits;
    t.lpfnGetLayer = &GetLayer;
    t.lpfnGetShapes = &GetShapes;
    t.lpfnBeforeGetLayer = &BeforeGetLayer;
    t.lpfnReleaseLayer = &ReleaseLayer;
}

// Runs one codec entry point on the file with the host's table. Reading and writing differ only in
// the entry and in what Decode or Encode has set before.
CErrorAutoThrow CKffHost::Run(PFNFILEENTRY entry, const std::string& path, const ProgressFn& progress) {
    // A codec may lack a reader or a writer; its empty entry is refused here before any state is
    // set.
    if (!entry) return eErrNotSupported;
    m_pProgress = &progress;
    // There is one such pointer for the process, so progress is reported for one request at a
    // time. It is cleared after the call together with m_pProgress, which points at the caller's
    // function and is not valid beyond it.
    g_pRunning = this;
    CErrorAutoThrow result = RunEntryOnPath(entry, path.c_str(), &m_table,
                                            [](tSFILEREQUEST& request) {
                                                request.Status.m_pfnProgress = &OnProgress;
                                                // The kit's entry points read and write the file by its name.
                                                request.nSourceMode = eFileTypeDisk;
                                            });
    g_pRunning = nullptr;
    m_pProgress = nullptr;
    return result;
}

// Reads a file into `out`. The state the callbacks consult is set before the run and taken back
// after it, on failure too, because errors are carried in `result` and not returned early.
CErrorAutoThrow CKffHost::Decode(const SCodec& codec, const std::string& path, SDecoded& out,
                                 const ProgressFn& progress, bool wantImage) {
    m_pDecoded = &out;
    m_pTarget = nullptr;
    m_bWantImage = wantImage;
    // Format and codec are noted before the reading, because callbacks such as WantComposite and
    // AllowDialogs look at them while it runs.
    out.eFormat = codec.eFormat;
    out.pCodec = &codec;
    PlanStoredPictures(*this, codec, path);
    CKffUserInterface dialogs(m_oDialogs, path, m_pPromptStream);
    // The command line's answers stand in for the dialogs only for the readers AnswersDialogs
    // names; for the others the provider already in place is set again. The choice lasts as long
    // as the scope object.
    CUserInterfaceScope scope(AnswersDialogs(*this, codec) ? &dialogs : GetUserInterfaceProvider());
    CErrorAutoThrow result = Run(codec.pfnDecode, path, progress);
    if (result != eErrNone && dialogs.PasswordMissing())
        QuorNoteErrorDetail("the document is protected: give its password with --password");
    m_pDecoded = nullptr;
    // Back to the default, so that the next request does not inherit a decode without the image.
    m_bWantImage = true;
    return result;
}

// Writes `in` to a file. The picture is not constant: fetches may move its rows into a DIB, add
// rows beside a DIB or create a transparency from an index. What it shows stays the same, and it
// can be written again to another target.
CErrorAutoThrow CKffHost::Encode(const SCodec& codec, const std::string& path, SDecoded& in,
                                 const ProgressFn& progress) {
    m_pDecoded = &in;
    m_pTarget = &codec;
    // The fetch positions start over, so an earlier write that stopped halfway has no effect on
    // this one.
    m_nNextChannel = 0;
    m_nNextLayer = 0;
    m_nShapeLayer = SIZE_MAX;
    m_nNextShape = 0;
    CErrorAutoThrow result = Run(codec.pfnEncode, path, progress);
    // The layer image and the served blocks were made for this picture and this target. Left in
    // place, the next write would find them and hand out the wrong picture or depth.
    m_itLayerImage.Destroy();
    m_hServedDib = QMM_NULL;
    m_hServedAlpha = QMM_NULL;
    m_pDecoded = nullptr;
    m_pTarget = nullptr;
    return result;
}

}  // namespace kff
