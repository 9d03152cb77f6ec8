#include "raster/png/pngw.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/limits/CheckedSize.h"
#include "framework/ChannelRecords.h"
#include "framework/EntryGuard.h"
#include "framework/FileGuards.h"
#include "framework/PathFunctions.h"
#include "framework/QFile.h"
#include "pixel/DibIterator.h"
#include "pixel/PixelFormat.h"
#include "platform/render/BlendTable.h"
#include "raster/png/pngchunk.h"

namespace {

constexpr uint32_t kDefaultGamma = 45455;

void ThrowIf(const CErrorAutoThrow& err) {
    if (err != eErrNone) ThrowQuorError(err.GetCode());
}

void ThrowIf(QuorErrorCode code) {
    if (code != eErrNone) ThrowQuorError(code);
}

// The deflate stream in a block of its own, ended and freed with the call.
class CDeflateBlock {
public:
    CDeflateBlock()
        : m_block(CLockedBlock::Allocate(sizeof(z_stream))), m_pStream(reinterpret_cast<z_stream*>(m_block.Data())) {}
    ~CDeflateBlock() {
        if (m_bStarted) deflateEnd(m_pStream);
    }
    CDeflateBlock(const CDeflateBlock&) = delete;
    CDeflateBlock& operator=(const CDeflateBlock&) = delete;

    z_stream& Stream() { return *m_pStream; }
    void Start(uint8_t* output) {
        if (deflateInit_(m_pStream, 7, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK)
            ThrowQuorError(eErrOutOfMemory);
        m_bStarted = true;
        m_pStream->next_in = nullptr;
        m_pStream->avail_in = 0;
        m_pStream->next_out = output;
        m_pStream->avail_out = kPngStreamBufferSize;
    }

private:
    CLockedBlock m_block;
    z_stream* m_pStream;
    bool m_bStarted = false;
};

// Everything the writer decided before the file is touched.
struct SWritePlan {
    uint8_t filterMode = ePngFilterNone;
    uint32_t pixelsPerUnit = 0;
    uint8_t unitByte = 0;
    bool transparency = false;
    int32_t transparentColor = -1;
    uint32_t gamma = kDefaultGamma;
};

void WriteImageData(SPngState& s, CDeflateBlock& deflater, uint8_t filterMode) {
    vcQFile* file = s.pFile;
    const uint32_t start = file->Seek(0, vcQFile::eSeekCurrent);
    uint8_t head[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    file->Write(head, sizeof head);
    PngCrcReset(s);
    PngCrcUpdate(s, head + 4, 4);
    s.dwIdatLength = 0;
    ThrowIf(PngCompressRows(s, deflater.Stream(), filterMode));
    // The length is known only now: it goes back into the frame.
    const uint32_t end = file->Seek(0, vcQFile::eSeekCurrent);
    if (end > 0x7FFFFFFFu) ThrowQuorError(eErrFileWrite);
    uint8_t length[4];
    PutBE32(length, s.dwIdatLength);
    file->Seek(static_cast<int32_t>(start), vcQFile::eSeekBegin);
    file->Write(length, 4);
    file->Seek(static_cast<int32_t>(end), vcQFile::eSeekBegin);
    uint8_t crc[4];
    PutBE32(crc, PngCrcValue(s));
    file->Write(crc, 4);
}

void EncodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    request.Status.SetTotal(100);
    // A transparency exported from a channel is the writer's own and goes with
    // the call (after the state has let go of it).
    QmmHandle exportedAlpha;
    struct SFreeExported {
        QmmHandle& block;
        ~SFreeExported() {
            if (block) _QMM_GlobalFree(block, QMM_HERE);
        }
    } freeExported{exportedAlpha};
    SPngState s;
    s.bOwnsDibs = false;  // the host's blocks; an exported channel is held apart
    s.pStatus = &request.Status;

    SEncodeParms parms;
    CallHost(cb, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    if (parms.bAlphaFromChannel == 0) {
        CallHost(cb, &tSFILECALLBACKS::lpfnGetDIBAndAlpha, &s.hColorDib, &s.hAlphaDib);
    } else {
        CallHost(cb, &tSFILECALLBACKS::lpfnGetDIB, &s.hColorDib);
        uint32_t count = 0;
        if (TryCallHost(cb, &tSFILECALLBACKS::lpfnGetAlphaChannelCount, 0u, &count) != eErrNone) count = 0;
        if (count != 0) {
            SAlphaChannelData channel;
            CallHost(cb, &tSFILECALLBACKS::lpfnGetTransparencyChannel, 1u, &channel);
            if (CRowIterator::IsValid(&channel.itChannel)) {
                ThrowIf(channel.itChannel.ExportToDibHandle(&exportedAlpha));
                if (!exportedAlpha) ThrowQuorError(eErrOutOfMemory);
                s.hAlphaDib = exportedAlpha;
            }
        }
    }
    SCreatorData creator;
    CallHost(cb, &tSFILECALLBACKS::lpfnGetCreatorData, &creator);
    SGraphicAttributes attributes;
    CallHost(cb, &tSFILECALLBACKS::lpfnGetGraphicAttributes, &attributes);
    SExtendedInfo extended;
    const CErrorAutoThrow gotExtended = TryCallHost(cb, &tSFILECALLBACKS::lpfnGetExtendedInfo, &extended);
    if (extended.hExtEntries) {  // nothing of it is written; the reference is ours to drop
        extended.hExtEntries->Release();
        extended.hExtEntries = nullptr;
    }
    ThrowIf(gotExtended);

    // Everything is checked and prepared before the file is opened, so that a
    // refused image leaves an existing file as it was.
    if (!s.hColorDib) ThrowQuorError(eErrInvalidParameter);
    ThrowIf(PngLockDib(s, false));
    const BITMAPINFOHEADER& header = *s.pColorHeader;
    const uint16_t bits = header.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) ThrowQuorError(eErrInvalidParameter);
    const bool grey = attributes.bGreyscale != 0;
    bool withAlpha = s.hAlphaDib && (bits >= 24 || grey);
    if (withAlpha) {
        ThrowIf(PngLockDib(s, true));
        if (s.pAlphaHeader->biBitCount != 8 || s.pAlphaHeader->biWidth != header.biWidth ||
            s.pAlphaHeader->biHeight != header.biHeight)
            ThrowQuorError(eErrInvalidParameter);
    }
    SWritePlan plan;
    s.nWidth = static_cast<uint32_t>(header.biWidth);
    s.nHeight = static_cast<uint32_t>(header.biHeight);
    s.nImageWidth = header.biWidth;
    s.nImageHeight = header.biHeight;
    if (bits < 24) {
        if (!grey) {
            s.nColorType = ePngColorIndexed;
            s.nBitDepth = static_cast<uint8_t>(bits);
        } else if (!withAlpha) {
            s.nColorType = ePngColorGrey;
            s.nBitDepth = static_cast<uint8_t>(bits);
            plan.filterMode = bits == 8 ? kPngFilterAdaptive : uint8_t(ePngFilterNone);
        } else {
            // Grey with alpha exists only at 8 and 16 bits: narrower grey is widened.
            s.nColorType = ePngColorGreyAlpha;
            s.nBitDepth = 8;
            s.nGreySourceBits = bits == 8 ? 0 : static_cast<uint8_t>(bits);
            plan.filterMode = kPngFilterAdaptive;
        }
    } else {
        s.nColorType = withAlpha ? ePngColorRGBA : ePngColorRGB;
        s.nBitDepth = 8;
        plan.filterMode = bits == 24 ? kPngFilterAdaptive : uint8_t(ePngFilterNone);
    }
    const uint32_t channels = s.nColorType == ePngColorRGB ? 3 : s.nColorType == ePngColorRGBA ? 4
                              : s.nColorType == ePngColorGreyAlpha ? 2 : 1;
    s.nBitsPerPixel = static_cast<uint8_t>(channels * s.nBitDepth);
    s.nInterlaceMethod = parms.bInterlaced ? 1 : 0;
    if (!PngSetPassGeometry(s)) ThrowQuorError(eErrInvalidParameter);
    if (!PngResolutionToPhys(attributes.oResolution, &plan.pixelsPerUnit, &plan.unitByte))
        ThrowQuorError(eErrInvalidParameter);

    const int32_t color = extended.nTransparentIndex;
    const uint32_t paletteEntries = bits <= 8 ? 1u << bits : 0;
    if (color >= 0) {
        if (s.nColorType == ePngColorIndexed) {
            // An index that names no entry of the palette cannot be marked.
            if (static_cast<uint32_t>(color) >= paletteEntries) ThrowQuorError(eErrInvalidParameter);
            plan.transparency = true;
        } else if (s.nColorType == ePngColorGrey) {
            plan.transparency = attributes.bGreyscale == 1;
        } else if (s.nColorType == ePngColorRGB) {
            plan.transparency = bits == 24;
        }
        plan.transparentColor = color;
    }
    if (parms.bReducePalette == 1 && s.nColorType == ePngColorIndexed &&
        BuildPaletteRemap(s.oRemap, s.pColorHeader, static_cast<int16_t>(color & 0xFFFF)) == eErrNone)
        s.bRemapPalette = 1;
    if (s.bRemapPalette && plan.transparency) plan.transparentColor = 0;  // numbered first
    plan.gamma = parms.dwGamma ? parms.dwGamma : kDefaultGamma;

    char creationText[64] = {};
    if (strnlen(creator.szDateText, sizeof creator.szDateText) > 0) {
        std::memcpy(creationText, creator.szDateText, sizeof creationText);
        creationText[sizeof creationText - 1] = 0;
    } else if (creator.tCreated != 0) {
        FormatCreationTime(static_cast<time_t>(creator.tCreated), creationText, sizeof creationText);
    }

    CDeflateBlock deflater;
    ThrowIf(PngAllocBuffers(s));
    deflater.Start(s.pOutput);

    COutputFile output(*request.pFile);  // a write that does not complete leaves the target as it was
    s.pFile = &output.File();
    PngCrcInit(s);
    PngWriteSignature(s);
    PngWriteHeader(s);
    PngWriteText(s, "Title", creator.szTitle, sizeof creator.szTitle);
    PngWriteText(s, "Description", creator.szDescription, sizeof creator.szDescription);
    PngWriteText(s, "Author", creator.szArtist, sizeof creator.szArtist);
    PngWriteText(s, "Copyright", creator.szCopyright, sizeof creator.szCopyright);
    PngWriteText(s, "Creation Time", creationText, sizeof creationText);
    PngWriteTime(s, std::time(nullptr));
    PngWriteResolution(s, plan.pixelsPerUnit, plan.unitByte);
    PngWriteGamma(s, plan.gamma);
    if (s.nColorType == ePngColorIndexed) {
        RGBQUAD entries[256] = {};
        uint32_t count = paletteEntries;
        const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(&header) + header.biSize);
        const uint32_t stored = std::min(PngDibTableEntries(header), paletteEntries);
        if (s.bRemapPalette) {
            count = s.oRemap.nUsedCount;
            for (uint32_t i = 0; i < s.oRemap.nEntryCount; ++i) {
                const int32_t j = s.oRemap.pEntries[i].nNewIndex;
                if (j >= 0 && static_cast<uint32_t>(j) < count) entries[j] = s.oRemap.pEntries[i].rgbColor;
            }
        } else {
            // Entries the DIB's table does not hold are written black.
            std::memcpy(entries, table, 4 * size_t(stored));
        }
        PngWritePalette(s, entries, count);
    }
    if (plan.transparency) PngWriteTransparency(s, s.nColorType, plan.transparentColor);
    WriteImageData(s, deflater, plan.filterMode);
    PngWriteEnd(s);
    output.Commit();
}

}  // namespace

CErrorAutoThrow EncodePNG(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { EncodeBody(*request); });
}

CErrorAutoThrow BuildPaletteRemap(SPaletteRemap& remap, BITMAPINFOHEADER* header, int32_t transparentIndex) {
    if (!header || (header->biBitCount != 4 && header->biBitCount != 8)) return eErrInvalidParameter;
    const uint32_t bits = header->biBitCount;
    const uint32_t entries = 1u << bits;
    if (remap.oEntries) return eErrInvalidParameter;
    remap.oEntries = CLockedBlock(_QMM_GlobalAlloc(GHND, entries * sizeof(SPaletteRemapEntry), QMM_HERE));
    if (!remap.oEntries) return eErrOutOfMemory;
    remap.pEntries = reinterpret_cast<SPaletteRemapEntry*>(remap.oEntries.Data());
    remap.nEntryCount = entries;
    remap.nUsedCount = 0;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(header) + header->biSize);
    const uint32_t stored = std::min(PngDibTableEntries(*header), entries);
    for (uint32_t i = 0; i < entries; ++i) {
        remap.pEntries[i].nNewIndex = -1;
        remap.pEntries[i].rgbColor = i < stored ? table[i] : RGBQUAD{0, 0, 0, 0};
    }
    if (transparentIndex >= 0 && static_cast<uint32_t>(transparentIndex) < entries) {
        remap.pEntries[transparentIndex].nNewIndex = 0;
        remap.nUsedCount = 1;
    }
    const uint8_t* pixels = PngDibPixels(header);
    const uint64_t stride = AlignedRowBytes(header->biWidth, bits);
    auto use = [&](uint32_t index) {
        if (remap.pEntries[index].nNewIndex < 0) remap.pEntries[index].nNewIndex = static_cast<int32_t>(remap.nUsedCount++);
    };
    for (int32_t row = 0; row < header->biHeight; ++row) {
        const uint8_t* p = pixels + static_cast<size_t>(row) * stride;
        for (int32_t x = 0; x < header->biWidth; ++x) use(bits == 8 ? p[x] : (x & 1 ? p[x >> 1] & 0x0F : p[x >> 1] >> 4));
    }
    return CErrorAutoThrow();
}

// --- The flat entry points -------------------------------------------------------

CFlatPngEncodeConduit::CFlatPngEncodeConduit()
    : m_bInterlaced(0), m_bReducePalette(0), m_alpha(QMM_NULL), m_oResolution{0.0, 0, 0}, m_nTransparentColor(-1),
      m_dwGamma(0) {
    m_eFormat = eFormatPNG;
    m_oCreator.dwSize = 0;
}

CFlatPngEncodeConduit::~CFlatPngEncodeConduit() { m_alpha = QMM_NULL; }

CErrorAutoThrow CFlatPngEncodeConduit::GetDIBAndAlpha(QmmHandle* dib, QmmHandle* alpha) {
    if (!m_dib) return eErrInvalidParameter;
    if (dib) *dib = m_dib;
    if (alpha) *alpha = m_alpha;
    return CErrorAutoThrow();
}

CErrorAutoThrow CFlatPngEncodeConduit::GetGraphicAttributes(SGraphicAttributes* attributes) {
    if (!attributes || attributes->dwSize != sizeof(SGraphicAttributes)) return eErrInvalidParameter;
    if (!m_dib) return CErrorAutoThrow();
    BITMAPINFOHEADER h;
    {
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
    if (m_oResolution.dResolution != 0.0 && m_oResolution.nResolutionUnit != 0) {
        attributes->oResolution = m_oResolution;
    } else {
        const double mean = (h.biXPelsPerMeter * 0.01 + h.biYPelsPerMeter * 0.01) / 2;
        attributes->dResolution = mean != 0.0 ? mean : 28.346456692913385;
        attributes->nResolutionUnit = 2;
    }
    CDibIterator view;
    attributes->bGreyscale =
        view.CreateFromDibHandle(m_dib, CDibIterator::kWholeImage, 0, 0, ePixelNone) == eErrNone && IsGreyImage(&view);
    return CErrorAutoThrow();
}

CErrorAutoThrow CFlatPngEncodeConduit::GetExtendedInfo(SExtendedInfo* info) {
    if (!info || info->dwSize != sizeof(SExtendedInfo)) return eErrInvalidParameter;
    info->nTransparentIndex = m_nTransparentColor;
    return CErrorAutoThrow();
}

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
    SPngState probe;
    probe.bOwnsDibs = false;
    probe.hColorDib = block;
    if (PngLockDib(probe, false) != eErrNone) return false;
    const BITMAPINFOHEADER& h = *probe.pColorHeader;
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

CErrorAutoThrow EncodeFlatPNG(vcQFile* file, CDibIterator& colour, CDibIterator& transparency, SResolution* resolution,
                              int32_t transparentColor, SCreatorData* creatorData, bool interlaced, bool reducePalette,
                              uint32_t gamma) {
    return GuardService(eErrFileWrite, [&]() -> CErrorAutoThrow {
        if (!file || !colour.IsValid()) return eErrInvalidParameter;
        CFlatPngEncodeConduit conduit;
        if (CPixelFormat(colour.GetAccessPixelFormat()).HasAlpha()) {
            // Laid over white; a failure leaves the iterator empty, which the encode refuses.
            CDibIterator copy(colour);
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
        if (conduit.m_alpha && IsOpaqueEverywhere(conduit.m_alpha)) conduit.m_alpha = QMM_NULL;
        return RunFlatEncode(conduit, file);
    });
}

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
