#include "raster/png/pngr.h"

#include <algorithm>
#include <cstring>

#include "framework/Crc32.h"
#include "framework/Crc32Update.h"
#include "framework/EntryGuard.h"
#include "framework/FileGuards.h"
#include "framework/ImageRecords.h"
#include "framework/QFile.h"
#include "framework/QFileMemory.h"
#include "pixel/DibIterator.h"
#include "raster/png/pngchunk.h"

namespace {

enum EChunkStage { eStageStart = 0, eStageHeader = 1, eStagePalette = 2, eStageTransparency = 3, eStageImage = 4 };

bool IsType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }
bool IsCritical(const uint8_t* type) { return (type[0] & 0x20) == 0; }

uint32_t Position(vcQFile* file) { return file->Seek(0, vcQFile::eSeekCurrent); }

void SeekTo(vcQFile* file, uint64_t position) {
    if (position > 0x7FFFFFFFu) ThrowQuorError(eErrFileRead);
    file->Seek(static_cast<int32_t>(position), vcQFile::eSeekBegin);
}

// Reads a chunk's data and CRC; true when the CRC matches. The file ends after the CRC.
bool ReadChunkChecked(vcQFile* file, const uint8_t* type, uint32_t length) {
    uint32_t crc = UpdateCrc(0, type, 4);
    uint8_t piece[kPngChunkBufferSize];
    for (uint32_t left = length; left > 0;) {
        const uint32_t k = std::min<uint32_t>(left, sizeof piece);
        ReadExact(file, piece, k);
        crc = UpdateCrc(crc, piece, k);
        left -= k;
    }
    uint8_t stored[4];
    ReadExact(file, stored, 4);
    return GetBE32(stored) == crc;
}

// A chunk whose CRC does not match: a critical one makes the file invalid, an
// ancillary one is dropped. True when the chunk may be used.
bool ChunkUsable(vcQFile* file, const uint8_t* type, uint32_t length) {
    if (ReadChunkChecked(file, type, length)) return true;
    if (IsCritical(type)) ThrowQuorError(eErrPngInvalid);
    return false;
}

void ThrowIf(const CErrorAutoThrow& err) {
    if (err != eErrNone) ThrowQuorError(err.GetCode());
}

// Owns the inflate stream's block for the length of the chunk loop.
class CInflateBlock {
public:
    CInflateBlock()
        : m_block(CLockedBlock::Allocate(sizeof(z_stream))), m_pStream(reinterpret_cast<z_stream*>(m_block.Data())) {}
    ~CInflateBlock() {
        if (m_bStarted) inflateEnd(m_pStream);
    }
    CInflateBlock(const CInflateBlock&) = delete;
    CInflateBlock& operator=(const CInflateBlock&) = delete;

    z_stream& Stream() { return *m_pStream; }
    void SetStarted() { m_bStarted = true; }

private:
    CLockedBlock m_block;
    z_stream* m_pStream;
    bool m_bStarted = false;
};

void ReadChunksBody(vcQFile* file, SPngState& s, CInflateBlock& inflate) {
    uint8_t buffer[kPngChunkBufferSize];
    int stage = eStageStart;
    for (;;) {
        uint8_t head[8];
        // The file must end with IEND: running out of bytes anywhere is a read error.
        ReadExact(file, head, sizeof head);
        const uint32_t length = GetBE32(head);
        const uint8_t* type = head + 4;
        if (length > kPngMaxChunkLength) ThrowQuorError(eErrPngInvalid);
        const uint32_t start = Position(file);
        const uint64_t end = uint64_t(start) + length + 4;

        if (IsType(type, "IDAT")) {
            if (stage == eStageStart) ThrowQuorError(eErrPngNoHeader);
            ThrowIf(PngReadImageData(file, s, length, inflate.Stream()));
            stage = eStageImage;
            continue;
        }
        if (IsType(type, "IEND")) {
            if (stage == eStageStart) ThrowQuorError(eErrPngNoHeader);
            ChunkUsable(file, type, length);
            if (!s.bImageComplete) ThrowQuorError(eErrFileRead);
            return;
        }
        const bool header = IsType(type, "IHDR"), palette = IsType(type, "PLTE"), alpha = IsType(type, "tRNS");
        if (header && stage != eStageStart) ThrowQuorError(eErrPngChunkOrder);
        if (palette && stage != eStageHeader) ThrowQuorError(eErrPngChunkOrder);
        if (alpha && stage != eStageHeader && stage != eStagePalette) ThrowQuorError(eErrPngChunkOrder);
        const bool text = IsType(type, "tEXt"), ztext = IsType(type, "zTXt"), time = IsType(type, "tIME"),
                   phys = IsType(type, "pHYs");
        const bool handled = header || palette || alpha || text || ztext || time || phys;
        // Every chunk is checked before it is used: its CRC, then its contents.
        if (!ChunkUsable(file, type, length) || !handled) continue;
        SeekTo(file, start);
        if (header) {
            ThrowIf(PngReadHeader(file, s, length, &inflate.Stream()));
            inflate.SetStarted();
            stage = eStageHeader;
        } else if (palette) {
            ThrowIf(PngReadPalette(file, s, length));
            stage = eStagePalette;
        } else if (alpha) {
            ThrowIf(PngReadTransparency(file, s, length));
            stage = eStageTransparency;
        } else if (ztext) {
            CErrorAutoThrow err = PngReadCompressedText(file, buffer, s, length);
            if (err != eErrFileRead) ThrowIf(err);  // a text that does not inflate is dropped
        } else if (text) {
            ThrowIf(PngReadText(file, length, buffer, s.oCreator));
        } else if (time) {
            ThrowIf(PngReadTime(file, length, buffer, s.oCreator));
        } else {
            ThrowIf(PngReadResolution(s.oResolution, file, length, buffer));
        }
        SeekTo(file, end);
    }
}

void ScanInfoBody(vcQFile* file, SPngState& s) {
    uint8_t buffer[kPngChunkBufferSize];
    bool header = false, phys = false;
    while (!(header && phys)) {
        uint8_t head[8];
        ReadExact(file, head, sizeof head);
        const uint32_t length = GetBE32(head);
        const uint8_t* type = head + 4;
        if (length > kPngMaxChunkLength) ThrowQuorError(eErrPngInvalid);
        if (IsType(type, "IDAT") || IsType(type, "IEND")) {
            if (!header) ThrowQuorError(eErrPngNoHeader);
            return;
        }
        const uint32_t start = Position(file);
        const bool isHeader = IsType(type, "IHDR"), isPhys = IsType(type, "pHYs");
        if (isHeader && header) ThrowQuorError(eErrPngChunkOrder);
        if (!ChunkUsable(file, type, length) || !(isHeader || isPhys)) continue;
        SeekTo(file, start);
        if (isHeader) {
            ThrowIf(PngReadHeader(file, s, length, nullptr));
            header = true;
        } else {
            ThrowIf(PngReadResolution(s.oResolution, file, length, buffer));
            phys = true;
        }
        // Every chunk is passed by its length, whatever its handler read.
        SeekTo(file, uint64_t(start) + length + 4);
    }
}

}  // namespace

CErrorAutoThrow PngReadImageData(vcQFile* file, SPngState& s, uint32_t length, z_stream& z) {
    try {
        uint32_t crc = UpdateCrc(0, reinterpret_cast<const uint8_t*>("IDAT"), 4);
        uint32_t remaining = length;
        while (remaining > 0 || z.avail_in > 0) {
            if (z.avail_in == 0) {
                const uint32_t k = std::min(remaining, kPngStreamBufferSize);
                ReadExact(file, s.pInput, k);
                crc = UpdateCrc(crc, s.pInput, k);
                remaining -= k;
                z.next_in = s.pInput;
                z.avail_in = k;
            }
            if (s.bStreamEnded) {
                z.avail_in = 0;  // data after the end of the stream is read and ignored
                continue;
            }
            const int ret = ::inflate(&z, Z_NO_FLUSH);
            if (ret != Z_OK && ret != Z_STREAM_END) {
                // Damage after the last row costs nothing; before it, the image.
                if (!s.bImageComplete) ThrowQuorError(eErrFileRead);
                s.bStreamEnded = true;
                z.avail_in = 0;
                continue;
            }
            if (ret == Z_STREAM_END) s.bStreamEnded = true;
            ThrowIf(PngConsumeInflated(s, z));
            z.next_out = s.pOutput;
            z.avail_out = kPngStreamBufferSize;
        }
        uint8_t stored[4];
        ReadExact(file, stored, 4);
        if (GetBE32(stored) != crc) ThrowQuorError(eErrPngInvalid);
        return CErrorAutoThrow();
    } catch (const CQException& e) {
        return CErrorAutoThrow(e.GetCode());
    }
}

CErrorAutoThrow PngReadChunks(vcQFile* file, SPngState& s) {
    CErrorAutoThrow result;
    try {
        CInflateBlock inflate;
        ReadChunksBody(file, s, inflate);
    } catch (const CQException& e) {
        result = CErrorAutoThrow(e.GetCode());
    }
    PngFreeBuffers(s);
    PngUnlockDibs(s);
    // A failure leaves no image; a transparency not wanted goes as well. The
    // state is their only holder, so dropping the handles frees them.
    if (result != eErrNone) s.hColorDib = QMM_NULL;
    if (result != eErrNone || !s.bKeepAlpha) s.hAlphaDib = QMM_NULL;
    return result;
}

CErrorAutoThrow PngScanInfo(vcQFile* file, SPngState& s) {
    try {
        ScanInfoBody(file, s);
        return CErrorAutoThrow();
    } catch (const CQException& e) {
        return CErrorAutoThrow(e.GetCode());
    }
}

// --- Entry points ----------------------------------------------------------------

namespace {

void DecodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    request.Status.SetTotal(100);
    SEncodeParms parms;
    CallHost(cb, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    const bool image =
        AskHost(cb, &tSFILECALLBACKS::lpfnWantImage) || AskHost(cb, &tSFILECALLBACKS::lpfnWantThumbnail);

    SPngState s;
    s.bWantImage = s.bKeepAlpha = image ? 1 : 0;
    s.pStatus = &request.Status;
    vcQFile* file = request.pFile;
    file->Open(vcQFile::eOpenRead);
    CFileCloser closer(*file);
    const uint32_t fileSize = file->GetFileSize();
    uint8_t signature[8];
    if (file->Read(signature, sizeof signature, false) != sizeof signature) ThrowQuorError(eErrFileRead);
    if (std::memcmp(signature, kPngSignature, sizeof signature) != 0) ThrowQuorError(eErrPngInvalid);
    CErrorAutoThrow err = image ? PngReadChunks(file, s) : PngScanInfo(file, s);
    if (image && err == eErrNone) err = TryCallHost(cb, &tSFILECALLBACKS::lpfnPutCreatorData, &s.oCreator);
    closer.Close();  // before anything more goes to the host
    ThrowIf(err);

    parms.bInterlaced = s.nInterlaceMethod != 0;
    parms.nCompression = 9;
    CallHost(cb, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);

    SGraphicAttributes attributes;
    attributes.nHeight = s.nImageHeight;
    attributes.nWidth = s.nImageWidth;
    attributes.wBitCount = attributes.wStoredBitCount = s.wDibBitCount;
    attributes.wPlanes = attributes.wStoredPlanes = 1;
    attributes.nColors = ColorCountOfDepth(s.wDibBitCount);
    attributes.dwImageSize = s.dwDibImageSize;
    attributes.nLayerCount = 1;
    attributes.oResolution = s.oResolution;
    attributes.dwFileSize = fileSize;
    attributes.bGreyscale =
        (s.nColorType == ePngColorGrey || s.nColorType == ePngColorGreyAlpha) && s.wDibBitCount == 8;
    CallHost(cb, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);

    SExtendedInfo extended;
    extended.nTransparentIndex = s.nTransparentColor;
    CallHost(cb, &tSFILECALLBACKS::lpfnPutExtendedInfo, &extended);

    if (s.hColorDib) {
        CallHost(cb, &tSFILECALLBACKS::lpfnPutDIBAndAlpha, s.hColorDib.Get(), s.hAlphaDib.Get());
        // Delivered: the host holds the blocks now.
        s.hColorDib.Release();
        s.hAlphaDib.Release();
    }
}

}  // namespace

CErrorAutoThrow DecodePNG(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { DecodeBody(*request); });
}

CFlatPngDecodeConduit::CFlatPngDecodeConduit() : m_bInterlaced(0), m_alpha(QMM_NULL), m_nTransparentColor(-1) {
    m_eFormat = eFormatPNG;
}

CFlatPngDecodeConduit::~CFlatPngDecodeConduit() {
    if (m_alpha) _QMM_GlobalFree(m_alpha, QMM_HERE);
}

CErrorAutoThrow CFlatPngDecodeConduit::GetEncodeParms(SEncodeParms* parms) {
    if (!parms || parms->dwSize != sizeof(SEncodeParms)) return eErrInvalidParameter;
    SEncodeParms cleared;
    // The record keeps its own shared holder; only the plain fields are cleared.
    std::memcpy(static_cast<void*>(parms), &cleared, offsetof(SEncodeParms, aProfileData));
    return CErrorAutoThrow();
}

CErrorAutoThrow CFlatPngDecodeConduit::PutExtendedInfo(SExtendedInfo* info) {
    if (!info || info->dwSize != sizeof(SExtendedInfo)) return eErrInvalidParameter;
    m_nTransparentColor = static_cast<int16_t>(info->nTransparentIndex & 0xFFFF);
    return CErrorAutoThrow();
}

CErrorAutoThrow CFlatPngDecodeConduit::PutEncodeParms(SEncodeParms* parms) {
    if (!parms || parms->dwSize != sizeof(SEncodeParms)) return eErrInvalidParameter;
    m_bInterlaced = parms->bInterlaced;
    return CErrorAutoThrow();
}

CErrorAutoThrow CFlatPngDecodeConduit::PutCreatorData(SCreatorData*) { return CErrorAutoThrow(); }

CErrorAutoThrow CFlatPngDecodeConduit::PutDIBAndAlpha(IBinAccessor* dib, IBinAccessor* alpha) {
    if (!dib) return eErrInvalidParameter;
    m_dib = dib;
    m_alpha = alpha;
    return CErrorAutoThrow();
}

CErrorAutoThrow DecodeFlatPNGFromMemFile(CQFileMemory* file, CDibIterator& colour, CDibIterator& transparency,
                                         short* transparentColor, bool* interlaced) {
    return GuardService(eErrFileRead, [&]() -> CErrorAutoThrow {
        if (!file || !transparentColor || !interlaced) return eErrInvalidParameter;
        CFlatPngDecodeConduit conduit;
        tSFILEREQUEST request;
        request.pFile = file;
        request.pCallbacks = conduit.GetTable();
        CErrorAutoThrow err = DecodePNG(&request);
        if (err != eErrNone) return err;
        // A caller's iterator that cannot take the image is an error, and
        // neither iterator then changes.
        err = colour.CreateFromDibHandle(conduit.m_dib, CDibIterator::kWholeImage, 0, 0, ePixelNone);
        if (err != eErrNone) return err;
        if (conduit.m_alpha) {
            err = transparency.CreateFromDibHandle(conduit.m_alpha, CDibIterator::kWholeImage, 0, 0, ePixelNone);
            if (err != eErrNone) {
                colour.FreeStorage();
                return err;
            }
            conduit.m_alpha = QMM_NULL;  // the iterator holds it now
        }
        conduit.m_dib = QMM_NULL;
        *interlaced = conduit.m_bInterlaced != 0;
        *transparentColor = static_cast<short>(conduit.m_nTransparentColor);
        return CErrorAutoThrow();
    });
}
