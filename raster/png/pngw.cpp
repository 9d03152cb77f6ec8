/*
 * Turns a DIB handed over by a host's callbacks into a PNG file. The host's blocks and records are
 * gathered first, then PlanPngWrite chooses the PNG layout, and locking, checking and buffer
 * allocation follow before the output is opened, filled chunk by chunk and committed. One
 * SPngState carries the locked DIBs, the palette remap, the running CRC and the output file
 * through these steps. The flat functions put a caller's iterators into a conduit that plays the
 * host, so they run through the same encoder.
 */
#include "raster/png/pngw.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "framework/host/ChannelRecords.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/files/PathFunctions.h"
#include "framework/files/QFile.h"
#include "pixel/DibIterator.h"
#include "pixel/PixelFormat.h"
#include "platform/render/BlendTable.h"
#include "raster/png/pngchunk.h"

namespace {

void ThrowIf(const CErrorAutoThrow& err) {
    if (err != eErrNone) ThrowQuorError(err.GetCode());
}

void ThrowIf(QuorErrorCode code) {
    if (code != eErrNone) ThrowQuorError(code);
}

// Writes the image as a single IDAT chunk. The length field goes out as zero, the compressors add
// up the real size in dwIdatLength, and the field is patched before the CRC is appended.
void WriteImageData(SPngState& s, uint8_t filterMode) {
    vcQFile* file = s.pFile;
    const uint32_t start = file->Seek(0, vcQFile::eSeekCurrent);
    uint8_t head[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    file->Write(head, sizeof head);
    // A PNG CRC covers the chunk type and data but not the length, so patching the length later
    // does not disturb it.
    PngCrcReset(s);
    PngCrcUpdate(s, head + 4, 4);
    s.dwIdatLength = 0;
    // A filtered size equal to the limit still takes the whole-image path; only a larger one is
    // compressed by rows.
    if (PngFilteredSize(s) <= kPngWholeImageLimit) {
        ThrowIf(PngCompressImage(s, filterMode));
    } else {
        ThrowIf(PngCompressRows(s, filterMode));
    }
    // The length is known only now: it goes back into the frame.
    const uint32_t end = file->Seek(0, vcQFile::eSeekCurrent);
    // Seek takes a signed 32-bit offset. The start lies before the end, so this one check covers
    // both casts below.
    if (end > 0x7FFFFFFFu) ThrowQuorError(eErrFileWrite);
    uint8_t length[4];
    StoreBE32(length, s.dwIdatLength);
    file->Seek(static_cast<int32_t>(start), vcQFile::eSeekBegin);
    file->Write(length, 4);
    // After the patch the file stands at start + 4, on the chunk type. Without this seek the CRC
    // would overwrite it.
    file->Seek(static_cast<int32_t>(end), vcQFile::eSeekBegin);
    uint8_t crc[4];
    StoreBE32(crc, PngCrcValue(s));
    file->Write(crc, 4);
}

// What the host gave, before anything is decided.
struct SWriteSources {
    SEncodeParms parms;
    SCreatorData creator;
    SGraphicAttributes attributes;
    SExtendedInfo extended;
};

// The host's answers and blocks; the DIB handles go into the state.
void GatherSources(tSFILECALLBACKS* cb, SPngState& s, QmmHandle& exportedAlpha, SWriteSources& in) {
    // The parameters come first because bAlphaFromChannel decides which DIB callback is asked
    // next.
    CallHost(cb, &tSFILECALLBACKS::lpfnGetEncodeParms, &in.parms);
    if (in.parms.bAlphaFromChannel == 0) {
        CallHost(cb, &tSFILECALLBACKS::lpfnGetDIBAndAlpha, &s.hColorDib, &s.hAlphaDib);
    } else {
        CallHost(cb, &tSFILECALLBACKS::lpfnGetDIB, &s.hColorDib);
        uint32_t count = 0;
        // A host that cannot give a count is treated as having no channels: the image is then
        // written without transparency.
        if (TryCallHost(cb, &tSFILECALLBACKS::lpfnGetAlphaChannelCount, 0u, &count) != eErrNone) count = 0;
        if (count != 0) {
            SAlphaChannelData channel;
            CallHost(cb, &tSFILECALLBACKS::lpfnGetTransparencyChannel, 1u, &channel);
            // A channel without a valid iterator is no error either; hAlphaDib stays empty.
            if (CRowIterator::IsValid(&channel.itChannel)) {
                ThrowIf(channel.itChannel.ExportToDibHandle(&exportedAlpha));
                if (!exportedAlpha) ThrowQuorError(eErrOutOfMemory);
                // The state gets only a second handle to the block. The caller's exportedAlpha
                // remains the one through which it is freed.
                s.hAlphaDib = exportedAlpha;
            }
        }
    }
    CallHost(cb, &tSFILECALLBACKS::lpfnGetCreatorData, &in.creator);
    CallHost(cb, &tSFILECALLBACKS::lpfnGetGraphicAttributes, &in.attributes);
    // The result is kept and thrown only after the entries are released; throwing at once would
    // leak a reference that a failing host had already handed out.
    const CErrorAutoThrow gotExtended = TryCallHost(cb, &tSFILECALLBACKS::lpfnGetExtendedInfo, &in.extended);
    if (in.extended.hExtEntries) {  // nothing of it is written; the reference is ours to drop
        in.extended.hExtEntries->Release();
        in.extended.hExtEntries = nullptr;
    }
    ThrowIf(gotExtended);
}

// The PNG layout of the image, then the chunks around it.
void ApplyPlan(SPngState& s, const SPngWritePlan& plan) {
    // Only the layout fields move into the state. Filter mode, palette count, resolution, gamma
    // and transparency stay in the plan, where EmitFile reads them.
    s.nColorType = plan.colorType;
    s.nBitDepth = plan.bitDepth;
    s.nGreySourceBits = plan.greySourceBits;
    s.nBitsPerPixel = plan.bitsPerPixel;
    s.nInterlaceMethod = plan.interlace;
}

// Everything from the signature to IEND, as the plan says.
void EmitFile(SPngState& s, const SPngWritePlan& plan, const SWriteSources& in, const BITMAPINFOHEADER& header) {
    const SCreatorData& creator = in.creator;
    char creationText[64] = {};
    // The host's own date text wins over the binary time; with neither, the text stays empty. The
    // bounded length check copes with a field that has no terminator.
    if (strnlen(creator.szDateText, sizeof creator.szDateText) > 0) {
        std::memcpy(creationText, creator.szDateText, sizeof creationText);
        // A text of 64 characters or more is cut to 63 so that it ends in a zero.
        creationText[sizeof creationText - 1] = 0;
    } else if (creator.tCreated != 0) {
        FormatCreationTime(static_cast<time_t>(creator.tCreated), creationText, sizeof creationText);
    }
    // The order below matters to PNG readers: the header comes first, gamma precedes the palette,
    // the palette precedes the transparency, and all of these precede the image data.
    PngCrcInit(s);
    PngWriteSignature(s);
    PngWriteHeader(s);
    PngWriteText(s, "Title", creator.szTitle, sizeof creator.szTitle);
    PngWriteText(s, "Description", creator.szDescription, sizeof creator.szDescription);
    PngWriteText(s, "Author", creator.szArtist, sizeof creator.szArtist);
    PngWriteText(s, "Copyright", creator.szCopyright, sizeof creator.szCopyright);
    PngWriteText(s, "Creation Time", creationText, sizeof creationText);
    // This is the moment of writing, not the creation time handled above.
    PngWriteTime(s, std::time(nullptr));
    PngWriteResolution(s, plan.pixelsPerUnit, plan.unitByte);
    PngWriteGamma(s, plan.gamma);
    if (s.nColorType == ePngColorIndexed) {
        RGBQUAD entries[256] = {};
        uint32_t count = plan.paletteEntries;
        // The colour table starts biSize bytes after the header's start, so longer header variants
        // are stepped over correctly.
        const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(&header) + header.biSize);
        const uint32_t stored = std::min(PngDibTableEntries(header), plan.paletteEntries);
        if (s.bRemapPalette) {
            count = s.oRemap.nUsedCount;
            for (uint32_t i = 0; i < s.oRemap.nEntryCount; ++i) {
                // Unused entries carry -1 and are skipped. A used one moves to its new place: old
                // entry 200 with new index 1 lands in entries[1].
                const int32_t j = s.oRemap.pEntries[i].nNewIndex;
                if (j >= 0 && static_cast<uint32_t>(j) < count) entries[j] = s.oRemap.pEntries[i].rgbColor;
            }
        } else {
            // Entries the DIB's table does not hold are written black.
            std::memcpy(entries, table, 4 * size_t(stored));
        }
        PngWritePalette(s, entries, count);
    }
    // The remapped palette numbers the transparent entry first.
    if (plan.transparency) PngWriteTransparency(s, s.nColorType, s.bRemapPalette ? 0 : plan.transparentColor);
    WriteImageData(s, plan.filterMode);
    PngWriteEnd(s);
}

void EncodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    request.Status.SetTotal(100);
    // A transparency exported from a channel is the writer's own and goes with
    // the call (after the state has let go of it).
    QmmHandle exportedAlpha;
    // Declared before the state, so it is destroyed after it, also when an exception unwinds the
    // call.
    struct SFreeExported {
        QmmHandle& block;
        ~SFreeExported() {
            if (block) _QMM_GlobalFree(block, QMM_HERE);
        }
    } freeExported{exportedAlpha};
    SPngState s;
    s.bOwnsDibs = false;  // the host's blocks; an exported channel is held apart
    s.pStatus = &request.Status;
    SWriteSources in;
    GatherSources(cb, s, exportedAlpha, in);

    // Everything is checked and prepared before the file is opened, so that a
    // refused image leaves an existing file as it was.
    if (!s.hColorDib) ThrowQuorError(eErrInvalidParameter);
    // The second argument picks the block: false locks the colour DIB, true the transparency DIB.
    ThrowIf(PngLockDib(s, false));
    // This refers into the locked block and is valid only while the state holds the lock. EmitFile
    // also finds the colour table through it.
    const BITMAPINFOHEADER& header = *s.pColorHeader;
    SPngWriteInput input;
    input.dibBits = header.biBitCount;
    input.greyscale = in.attributes.bGreyscale;
    input.hasAlpha = static_cast<bool>(s.hAlphaDib);
    input.interlaced = in.parms.bInterlaced != 0;
    input.resolution = in.attributes.oResolution;
    input.transparentColor = in.extended.nTransparentIndex;
    input.gamma = in.parms.dwGamma;
    SPngWritePlan plan;
    ThrowIf(PlanPngWrite(input, &plan));
    // A transparency the plan does not use is neither locked nor checked, so a mismatched one
    // beside a palette image does not fail the call.
    if (plan.withAlpha) {
        ThrowIf(PngLockDib(s, true));
        if (s.pAlphaHeader->biBitCount != 8 || s.pAlphaHeader->biWidth != header.biWidth ||
            s.pAlphaHeader->biHeight != header.biHeight)
            ThrowQuorError(eErrInvalidParameter);
    }
    s.nWidth = static_cast<uint32_t>(header.biWidth);
    s.nHeight = static_cast<uint32_t>(header.biHeight);
    s.nImageWidth = header.biWidth;
    s.nImageHeight = header.biHeight;
    ApplyPlan(s, plan);
    if (!PngSetPassGeometry(s)) ThrowQuorError(eErrInvalidParameter);
    // Reduction is optional. If the remap is refused, as for a 1-bit DIB, or memory runs out, the
    // full palette is written. The cast keeps the low 16 bits with their sign, so 0xFFFF becomes
    // -1, no transparent entry.
    if (in.parms.bReducePalette == 1 && s.nColorType == ePngColorIndexed &&
        BuildPaletteRemap(s.oRemap, s.pColorHeader, static_cast<int16_t>(input.transparentColor & 0xFFFF)) == eErrNone)
        s.bRemapPalette = 1;
    ThrowIf(PngAllocBuffers(s));

    COutputFile output(*request.pFile);  // a write that does not complete leaves the target as it was
    // The chunk writers take their file from the state, so this must be set before EmitFile.
    s.pFile = &output.File();
    EmitFile(s, plan, in, header);
    // Reached only when nothing above threw; otherwise the output is destroyed uncommitted.
    output.Commit();
}

}  // namespace

// Chooses the PNG layout from the input alone. The plan is built in a local and copied at the end,
// so the caller's record is untouched on error. Example: a 4-bit grey DIB with alpha gives
// grey-alpha at depth 8, greySourceBits 4 and 16 bits per pixel.
CErrorAutoThrow PlanPngWrite(const SPngWriteInput& in, SPngWritePlan* plan) {
    if (!plan) return eErrInvalidParameter;
    SPngWritePlan p;
    const uint16_t bits = in.dibBits;
    // A 16-bit DIB is refused here along with every other depth not listed.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return eErrInvalidParameter;
    const bool grey = in.greyscale != 0;
    // A palette image cannot carry an alpha channel, so an 8-bit DIB that is not grey loses its
    // transparency DIB here.
    p.withAlpha = in.hasAlpha && (bits >= 24 || grey);
    if (bits < 24) {
        if (!grey) {
            p.colorType = ePngColorIndexed;
            p.bitDepth = static_cast<uint8_t>(bits);
        } else if (!p.withAlpha) {
            p.colorType = ePngColorGrey;
            p.bitDepth = static_cast<uint8_t>(bits);
            // Only whole-byte samples get adaptive filtering; packed 1-bit and 4-bit grey goes out
            // unfiltered.
            p.filterMode = bits == 8 ? kPngFilterAdaptive : uint8_t(ePngFilterNone);
        } else {
            // Grey with alpha exists only at 8 and 16 bits: narrower grey is widened.
            p.colorType = ePngColorGreyAlpha;
            p.bitDepth = 8;
            // Nonzero means the samples must be widened from this depth; 8-bit grey needs no
            // widening and gives 0.
            p.greySourceBits = bits == 8 ? 0 : static_cast<uint8_t>(bits);
            p.filterMode = kPngFilterAdaptive;
        }
    } else {
        // A 32-bit DIB without a transparency DIB becomes plain RGB: three channels, 24 bits per
        // pixel.
        p.colorType = p.withAlpha ? ePngColorRGBA : ePngColorRGB;
        p.bitDepth = 8;
        // The filter follows the DIB's depth, not the colour type: 24-bit colour with a
        // transparency DIB is RGBA and still filtered adaptively.
        p.filterMode = bits == 24 ? kPngFilterAdaptive : uint8_t(ePngFilterNone);
    }
    const uint32_t channels = p.colorType == ePngColorRGB ? 3 : p.colorType == ePngColorRGBA ? 4
                              : p.colorType == ePngColorGreyAlpha ? 2 : 1;
    p.bitsPerPixel = static_cast<uint8_t>(channels * p.bitDepth);
    p.interlace = in.interlaced ? 1 : 0;
    if (!PngResolutionToPhys(in.resolution, &p.pixelsPerUnit, &p.unitByte)) return eErrInvalidParameter;
    // Depths 1, 4 and 8 give 2, 16 and 256 entries; true colour has none.
    p.paletteEntries = bits <= 8 ? 1u << bits : 0;
    const int32_t color = in.transparentColor;
    // A negative value means no transparent colour. Types with an alpha channel match no branch
    // below, as PNG does not allow a tRNS chunk beside one.
    if (color >= 0) {
        if (p.colorType == ePngColorIndexed) {
            // An index that names no entry of the palette cannot be marked.
            if (static_cast<uint32_t>(color) >= p.paletteEntries) return eErrInvalidParameter;
            p.transparency = true;
        } else if (p.colorType == ePngColorGrey) {
            // Any nonzero greyscale value makes the image grey, but only the value 1 lets a
            // transparent grey be marked.
            p.transparency = in.greyscale == 1;
        } else if (p.colorType == ePngColorRGB) {
            p.transparency = bits == 24;
        }
        // Stored even when transparency is not set; EmitFile looks at it only when it is.
        p.transparentColor = color;
    }
    p.gamma = in.gamma ? in.gamma : kPngDefaultGamma;
    *plan = p;
    return CErrorAutoThrow();
}

CErrorAutoThrow EncodePNG(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { EncodeBody(*request); });
}

// Numbers the palette entries in the order the pixels first use them, with the transparent entry
// always at 0. Example: transparent index 5 and pixels 7, 7, 2, 5 give 5 to 0, 7 to 1, 2 to 2, and
// nUsedCount 3.
CErrorAutoThrow BuildPaletteRemap(SPaletteRemap& remap, BITMAPINFOHEADER* header, int32_t transparentIndex) {
    if (!header || (header->biBitCount != 4 && header->biBitCount != 8)) return eErrInvalidParameter;
    const uint32_t bits = header->biBitCount;
    const uint32_t entries = 1u << bits;
    // A remap is built once; one that already holds entries is refused before anything in it
    // changes.
    if (remap.oEntries) return eErrInvalidParameter;
    remap.oEntries = CLockedBlock(_QMM_GlobalAlloc(GHND, entries * sizeof(SPaletteRemapEntry), QMM_HERE));
    if (!remap.oEntries) return eErrOutOfMemory;
    remap.pEntries = reinterpret_cast<SPaletteRemapEntry*>(remap.oEntries.Data());
    remap.nEntryCount = entries;
    remap.nUsedCount = 0;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(header) + header->biSize);
    // The stored table may be shorter than the depth allows, while pixels can still name the
    // higher indexes. Those entries are filled with black.
    const uint32_t stored = std::min(PngDibTableEntries(*header), entries);
    for (uint32_t i = 0; i < entries; ++i) {
        remap.pEntries[i].nNewIndex = -1;
        remap.pEntries[i].rgbColor = i < stored ? table[i] : RGBQUAD{0, 0, 0, 0};
    }
    // Reserved before the scan, whether or not a pixel uses it, because EmitFile then writes 0 as
    // the transparent index. A negative or too large index reserves nothing.
    if (transparentIndex >= 0 && static_cast<uint32_t>(transparentIndex) < entries) {
        remap.pEntries[transparentIndex].nNewIndex = 0;
        remap.nUsedCount = 1;
    }
    const uint8_t* pixels = PngDibPixels(header);
    // DIB rows are padded to four bytes: 5 pixels at 4 bits fill 3 bytes but take 4.
    const uint64_t stride = AlignedRowBytes(header->biWidth, bits);
    // A number is handed out at first sight only, so nUsedCount cannot exceed the entry count.
    auto use = [&](uint32_t index) {
        if (remap.pEntries[index].nNewIndex < 0) remap.pEntries[index].nNewIndex = static_cast<int32_t>(remap.nUsedCount++);
    };
    for (int32_t row = 0; row < header->biHeight; ++row) {
        const uint8_t* p = pixels + static_cast<size_t>(row) * stride;
        // At 4 bits the left pixel is the high half of the byte: 0x2F gives 2 for even x and 15
        // for odd x. Either depth yields only indexes inside the entry array.
        for (int32_t x = 0; x < header->biWidth; ++x) use(bits == 8 ? p[x] : (x & 1 ? p[x >> 1] & 0x0F : p[x >> 1] >> 4));
    }
    return CErrorAutoThrow();
}

// --- The flat entry points -------------------------------------------------------

CFlatPngEncodeConduit::CFlatPngEncodeConduit()
    : m_bInterlaced(0), m_bReducePalette(0), m_alpha(QMM_NULL), m_oResolution{0.0, 0, 0}, m_nTransparentColor(-1),
      m_dwGamma(0) {
    m_eFormat = eFormatPNG;
    // Stays 0 unless a caller's record is copied in; GetCreatorData hands the record out as it is,
    // this field included.
    m_oCreator.dwSize = 0;
}

CFlatPngEncodeConduit::~CFlatPngEncodeConduit() { m_alpha = QMM_NULL; }

// The conduit keeps its own handles; EncodeBody clears bOwnsDibs because it only borrows the
// blocks. Either pointer may be null, but a missing colour DIB is an error.
CErrorAutoThrow CFlatPngEncodeConduit::GetDIBAndAlpha(QmmHandle* dib, QmmHandle* alpha) {
    if (!m_dib) return eErrInvalidParameter;
    if (dib) *dib = m_dib;
    if (alpha) *alpha = m_alpha;
    return CErrorAutoThrow();
}

CErrorAutoThrow CFlatPngEncodeConduit::GetGraphicAttributes(SGraphicAttributes* attributes) {
    if (!attributes || attributes->dwSize != sizeof(SGraphicAttributes)) return eErrInvalidParameter;
    // Succeeds with the record untouched; the missing DIB is reported by GetDIBAndAlpha instead.
    if (!m_dib) return CErrorAutoThrow();
    BITMAPINFOHEADER h;
    {
        // The header is copied out so that the lock ends with this scope, before the iterator
        // below opens the same block.
        const CLockedBlock lock(m_dib);
        if (!lock) return eErrOutOfMemory;
        if (lock.Size() < sizeof(BITMAPINFOHEADER)) return eErrInvalidParameter;
        std::memcpy(&h, lock.Data(), sizeof h);
    }
    attributes->nWidth = h.biWidth;
    attributes->nHeight = h.biHeight;
    attributes->wBitCount = attributes->wStoredBitCount = h.biBitCount;
    attributes->wPlanes = attributes->wStoredPlanes = h.biPlanes;
    attributes->nColors = ColorCountOfDepth(uint32_t(h.biPlanes) * h.biBitCount);
    attributes->dwImageSize = h.biSizeImage;
    // The caller's resolution counts only with both a value and a unit. Otherwise the DIB's two
    // densities are averaged and turned from per metre to per centimetre: 2835 both ways gives
    // 28.35. A zero mean takes the fixed value.
    if (m_oResolution.dResolution != 0.0 && m_oResolution.nResolutionUnit != 0) {
        attributes->oResolution = m_oResolution;
    } else {
        const double mean = (h.biXPelsPerMeter * 0.01 + h.biYPelsPerMeter * 0.01) / 2;
        attributes->dResolution = mean != 0.0 ? mean : 28.346456692913385;
        attributes->nResolutionUnit = 2;
    }
    CDibIterator view;
    // A DIB the iterator cannot open is reported as not grey, which makes PlanPngWrite treat
    // depths up to 8 as palette images.
    attributes->bGreyscale =
        view.CreateFromDibHandle(m_dib, CDibIterator::kWholeImage, 0, 0, ePixelNone) == eErrNone && IsGreyImage(&view);
    return CErrorAutoThrow();
}

CErrorAutoThrow CFlatPngEncodeConduit::GetExtendedInfo(SExtendedInfo* info) {
    if (!info || info->dwSize != sizeof(SExtendedInfo)) return eErrInvalidParameter;
    info->nTransparentIndex = m_nTransparentColor;
    return CErrorAutoThrow();
}

// Sets only these three fields; others, such as bAlphaFromChannel, keep what the encoder put
// there.
CErrorAutoThrow CFlatPngEncodeConduit::GetEncodeParms(SEncodeParms* parms) {
    if (!parms || parms->dwSize != sizeof(SEncodeParms)) return eErrInvalidParameter;
    parms->bInterlaced = m_bInterlaced;
    parms->bReducePalette = m_bReducePalette;
    parms->dwGamma = m_dwGamma;
    return CErrorAutoThrow();
}

CErrorAutoThrow CFlatPngEncodeConduit::GetCreatorData(SCreatorData* creator) {
    if (!creator || creator->dwSize != sizeof(SCreatorData)) return eErrInvalidParameter;
    std::memcpy(static_cast<void*>(creator), &m_oCreator, sizeof(SCreatorData));
    return CErrorAutoThrow();
}

namespace {

// True when every pixel of a packed DIB has all its bits set (fully opaque).
bool IsOpaqueEverywhere(const QmmHandle& block) {
    // The probe borrows the block in its colour slot just to use PngLockDib's locking and row
    // layout; without ownership it leaves the block alive.
    SPngState probe;
    probe.bOwnsDibs = false;
    probe.hColorDib = block;
    // A block that cannot be locked counts as not opaque, so the caller keeps it.
    if (PngLockDib(probe, false) != eErrNone) return false;
    const BITMAPINFOHEADER& h = *probe.pColorHeader;
    // Only the pixels' own bits are compared, since row padding may hold anything. At 4 bits, 5
    // pixels are 20 bits: two whole bytes, then the mask 0xF0 for the last pixel.
    const uint64_t bits = uint64_t(h.biWidth) * h.biBitCount;
    for (int32_t y = 0; y < h.biHeight; ++y) {
        const uint8_t* row = probe.pColorBits + static_cast<size_t>(y) * probe.nColorStride;
        for (uint64_t i = 0; i < bits / 8; ++i)
            if (row[i] != 0xFF) return false;
        if (bits % 8) {
            const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - bits % 8));
            if ((row[bits / 8] & mask) != mask) return false;
        }
    }
    return true;
}

CErrorAutoThrow RunFlatEncode(CFlatPngEncodeConduit& conduit, vcQFile* file) {
    tSFILEREQUEST request;
    request.pFile = file;
    request.pCallbacks = conduit.GetTable();
    return EncodePNG(&request);
}

}  // namespace

// Encodes the caller's iterators to an open file object. Both are detached into the conduit, so
// the caller must not count on them afterwards, even when the encode fails.
CErrorAutoThrow EncodeFlatPNG(vcQFile* file, CDibIterator& colour, CDibIterator& transparency, SResolution* resolution,
                              int32_t transparentColor, SCreatorData* creatorData, bool interlaced, bool reducePalette,
                              uint32_t gamma) {
    return GuardService(eErrFileWrite, [&]() -> CErrorAutoThrow {
        if (!file || !colour.IsValid()) return eErrInvalidParameter;
        CFlatPngEncodeConduit conduit;
        if (CPixelFormat(colour.GetAccessPixelFormat()).HasAlpha()) {
            // Laid over white; a failure leaves the iterator empty, which the encode refuses.
            CDibIterator copy(colour);
            // The copy keeps the source pixels while the caller's iterator is emptied to receive
            // the flattened image.
            colour.FreeStorage();
            FlattenAlpha(copy, colour, GetMask64KLUT(), 0xFFFFFF);
        }
        colour.Detach(&conduit.m_dib, nullptr);
        if (transparency.IsValid()) transparency.Detach(&conduit.m_alpha, nullptr);
        conduit.m_nTransparentColor = transparentColor;
        conduit.m_bInterlaced = interlaced;
        conduit.m_bReducePalette = reducePalette;
        conduit.m_dwGamma = gamma;
        if (creatorData) std::memcpy(static_cast<void*>(&conduit.m_oCreator), creatorData, sizeof(SCreatorData));
        if (resolution) conduit.m_oResolution = *resolution;
        // A fully opaque transparency adds nothing: without it a 24-bit image is written as RGB
        // instead of RGBA, and its transparent colour can be marked, which an alpha channel rules
        // out.
        if (conduit.m_alpha && IsOpaqueEverywhere(conduit.m_alpha)) conduit.m_alpha = QMM_NULL;
        return RunFlatEncode(conduit, file);
    });
}

// The path variant passes the image on as it is: it neither flattens pixel alpha nor drops an
// opaque transparency. With no resolution argument, the density comes from the DIB's header.
CErrorAutoThrow EncodeFlatPNG(const char* path, CDibIterator& colour, CDibIterator& transparency, short transparentColor,
                              bool interlaced, bool reducePalette, uint32_t gamma) {
    return GuardService(eErrFileWrite, [&]() -> CErrorAutoThrow {
        if (!path || !colour.IsValid()) return eErrInvalidParameter;
        CFlatPngEncodeConduit conduit;
        colour.Detach(&conduit.m_dib, nullptr);
        if (transparency.IsValid()) transparency.Detach(&conduit.m_alpha, nullptr);
        conduit.m_nTransparentColor = transparentColor;
        conduit.m_bInterlaced = interlaced;
        conduit.m_bReducePalette = reducePalette;
        conduit.m_dwGamma = gamma;
        return RunEntryOnPath(&EncodePNG, path, conduit.GetTable());
    });
}
