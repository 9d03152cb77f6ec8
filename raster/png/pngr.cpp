#include "raster/png/pngr.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "framework/pixels/Crc32.h"
#include "framework/pixels/Crc32Update.h"
#include "framework/host/DecodeWarnings.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "framework/files/QFileMemory.h"
#include "framework/files/QFileReadBuffer.h"
#include "pixel/DibIterator.h"
#include "platform/bytes/ByteOrder.h"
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
    return LoadBE32(stored) == crc;
}

// A chunk whose CRC does not match: a critical one makes the file invalid, an
// ancillary one is dropped. True when the chunk may be used.
bool ChunkUsable(vcQFile* file, SPngState& s, const uint8_t* type, uint32_t length) {
    if (ReadChunkChecked(file, type, length)) return true;
    if (IsCritical(type)) ThrowQuorError(eErrPngInvalid);
    PngNote(s, eWarnChunkDropped);
    return false;
}

void ThrowIf(const CErrorAutoThrow& err) {
    if (err != eErrNone) ThrowQuorError(err.GetCode());
}

// An optional chunk that its handler refused is dropped; the image stays.
// Only a lack of memory is the call's failure.
void DropIfRefused(SPngState& s, const CErrorAutoThrow& err) {
    if (err == eErrNone) return;
    if (err == eErrOutOfMemory) ThrowQuorError(eErrOutOfMemory);
    PngNote(s, eWarnChunkDropped);
}

// Owns the inflate state's block for the length of the chunk loop.
class CInflateBlock {
public:
    CInflateBlock()
        : m_block(CLockedBlock::Allocate(sizeof(inflate_state))),
          m_pStream(reinterpret_cast<inflate_state*>(m_block.Data())) {}
    CInflateBlock(const CInflateBlock&) = delete;
    CInflateBlock& operator=(const CInflateBlock&) = delete;

    inflate_state& Stream() { return *m_pStream; }

private:
    CLockedBlock m_block;
    inflate_state* m_pStream;
};

void ReadChunksBody(vcQFile* file, SPngState& s, CInflateBlock& inflate) {
    uint8_t buffer[kPngChunkBufferSize];
    int stage = eStageStart;
    bool waiting = false;  // image data in the input buffer, not yet inflated
    for (;;) {
        uint8_t head[8];
        // The file must end with IEND: running out of bytes anywhere is a read error.
        ReadExact(file, head, sizeof head);
        const uint32_t length = LoadBE32(head);
        const uint8_t* type = head + 4;
        if (length > kPngMaxChunkLength) ThrowQuorError(eErrPngInvalid);
        const uint32_t start = Position(file);
        const uint64_t end = uint64_t(start) + length + 4;

        if (IsType(type, "IDAT")) {
            if (stage == eStageStart) ThrowQuorError(eErrPngNoHeader);
            ThrowIf(PngReadImageData(file, s, length, inflate.Stream()));
            stage = eStageImage;
            waiting = true;
            continue;
        }
        if (waiting) {
            ThrowIf(PngFinishImageData(s, inflate.Stream()));
            waiting = false;
        }
        if (IsType(type, "IEND")) {
            if (stage == eStageStart) ThrowQuorError(eErrPngNoHeader);
            ChunkUsable(file, s, type, length);
            if (!s.bImageComplete) {
                // Rows that arrived are shown; the rest stays blank.
                if (s.nRowsDelivered == 0) ThrowQuorError(eErrFileRead);
                PngDamage(s, s.bDamagedData ? eWarnDamagedData : eWarnFileEndsEarly);
            }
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
        if (!ChunkUsable(file, s, type, length) || !handled) continue;
        SeekTo(file, start);
        if (header) {
            ThrowIf(PngReadHeader(file, s, length, &inflate.Stream()));
            stage = eStageHeader;
        } else if (palette) {
            ThrowIf(PngReadPalette(file, s, length));
            stage = eStagePalette;
        } else if (alpha) {
            ThrowIf(PngReadTransparency(file, s, length));
            stage = eStageTransparency;
        } else if (ztext) {
            DropIfRefused(s, PngReadCompressedText(file, buffer, s, length));
        } else if (text) {
            DropIfRefused(s, PngReadText(file, length, buffer, s.oCreator));
        } else if (time) {
            DropIfRefused(s, PngReadTime(file, length, buffer, s.oCreator));
        } else {
            DropIfRefused(s, PngReadResolution(s.oResolution, file, length, buffer));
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
        const uint32_t length = LoadBE32(head);
        const uint8_t* type = head + 4;
        if (length > kPngMaxChunkLength) ThrowQuorError(eErrPngInvalid);
        if (IsType(type, "IDAT") || IsType(type, "IEND")) {
            if (!header) ThrowQuorError(eErrPngNoHeader);
            return;
        }
        const uint32_t start = Position(file);
        const bool isHeader = IsType(type, "IHDR"), isPhys = IsType(type, "pHYs");
        if (isHeader && header) ThrowQuorError(eErrPngChunkOrder);
        if (!ChunkUsable(file, s, type, length) || !(isHeader || isPhys)) continue;
        SeekTo(file, start);
        if (isHeader) {
            ThrowIf(PngReadHeader(file, s, length, nullptr));
            header = true;
        } else {
            const CErrorAutoThrow err = PngReadResolution(s.oResolution, file, length, buffer);
            DropIfRefused(s, err);
            phys = err == eErrNone;
        }
        // Every chunk is passed by its length, whatever its handler read.
        SeekTo(file, uint64_t(start) + length + 4);
    }
}

}  // namespace

namespace {

// Inflates the waiting input into rows, as far as it goes.
void InflateWaiting(SPngState& s, inflate_state& z) {
    // Output held back by a full buffer comes out on the next call, input or not.
    bool outputFull = true;
    while (!s.bStreamEnded && (z.avail_in > 0 || outputFull)) {
        const uint32_t before = z.avail_in;
        const int ret = isal_inflate(&z);
        const uint32_t produced = kPngStreamBufferSize - z.avail_out;
        outputFull = z.avail_out == 0;
        if (produced) {
            ThrowIf(PngConsumeInflated(s, produced));
            z.next_out = s.pOutput;
            z.avail_out = kPngStreamBufferSize;
        }
        if (ret < 0 || ret == ISAL_NEED_DICT) {
            // Damage after the last row costs nothing; before it, the rest of the
            // image. A checksum that fails at the end says the rows are wrong.
            if (!s.bImageComplete) s.bDamagedData = true;
            if (ret == ISAL_INCORRECT_CHECKSUM) PngDamage(s, eWarnDamagedData);
            s.bStreamEnded = true;
        } else if (z.block_state == ISAL_BLOCK_FINISH) {
            s.bStreamEnded = true;
        }
        if (s.bDataAfterImage) {
            // The image is whole: what the stream holds beyond it is not inflated.
            PngNote(s, eWarnDataAfterImage);
            s.bStreamEnded = true;
        }
        if (!produced && z.avail_in == before) {
            // It needs more input; a full buffer that it does not take is damage.
            if (z.avail_in >= kPngStreamBufferSize) {
                s.bDamagedData = !s.bImageComplete;
                s.bStreamEnded = true;
            }
            break;
        }
    }
    if (s.bStreamEnded) z.avail_in = 0;
}

}  // namespace

CErrorAutoThrow PngReadImageData(vcQFile* file, SPngState& s, uint32_t length, inflate_state& z) {
    try {
        uint32_t crc = UpdateCrc(0, reinterpret_cast<const uint8_t*>("IDAT"), 4);
        uint32_t remaining = length;
        // A file that ends inside the chunk still has its bytes so far inflated.
        bool cut = false;
        while (remaining > 0) {
            // Small chunks gather in the input buffer: the inflater runs on full buffers.
            if (z.avail_in > 0 && z.next_in != s.pInput) std::memmove(s.pInput, z.next_in, z.avail_in);
            z.next_in = s.pInput;
            const uint32_t k = std::min(remaining, kPngStreamBufferSize - z.avail_in);
            const uint32_t got = file->Read(s.pInput + z.avail_in, k, false);
            crc = UpdateCrc(crc, s.pInput + z.avail_in, got);
            cut = got < k;
            remaining = cut ? 0 : remaining - k;
            if (s.bStreamEnded) continue;  // data after the end of the stream, or of the image, is read and ignored
            z.avail_in += got;
            if (z.avail_in == kPngStreamBufferSize || cut) InflateWaiting(s, z);
        }
        if (cut) ThrowQuorError(eErrFileRead);
        uint8_t stored[4];
        ReadExact(file, stored, 4);
        if (LoadBE32(stored) != crc) ThrowQuorError(eErrPngInvalid);
        return CErrorAutoThrow();
    } catch (const CQException& e) {
        return CErrorAutoThrow(e.GetCode());
    }
}

CErrorAutoThrow PngFinishImageData(SPngState& s, inflate_state& z) {
    try {
        InflateWaiting(s, z);
        return CErrorAutoThrow();
    } catch (const CQException& e) {
        return CErrorAutoThrow(e.GetCode());
    }
}

CErrorAutoThrow PngReadChunks(vcQFile* file, SPngState& s) {
    CErrorAutoThrow result;
    std::unique_ptr<CInflateBlock> inflate;
    try {
        inflate = std::make_unique<CInflateBlock>();
        ReadChunksBody(file, s, *inflate);
    } catch (const CQException& e) {
        result = CErrorAutoThrow(e.GetCode());
        // A file that ends once rows have arrived is shown as far as it goes.
        if (result == eErrFileRead && s.pInput) PngFinishImageData(s, inflate->Stream());
        if (result == eErrFileRead && s.nRowsDelivered > 0) {
            PngDamage(s, eWarnFileEndsEarly);
            result = CErrorAutoThrow();
        }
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

    // The PNG rule: image data cut short or corrupt is no error; what has no data stays zero.
    CDecodeWarnings warnings(cb, kDecodeReportDamageNoError);

    SPngState s;
    s.pWarnings = &warnings;
    s.bWantImage = s.bKeepAlpha = image ? 1 : 0;
    s.pStatus = &request.Status;
    vcQFile* disk = request.pFile;
    disk->Open(vcQFile::eOpenRead);
    CFileCloser closer(*disk);
    const uint32_t fileSize = disk->GetFileSize();
    // A memory file is read in place; any other through a buffer.
    std::unique_ptr<CQFileReadBuffer> buffered;
    if (!dynamic_cast<CQFileMemory*>(disk)) buffered = std::make_unique<CQFileReadBuffer>(*disk);
    vcQFile* file = buffered ? static_cast<vcQFile*>(buffered.get()) : disk;
    uint8_t signature[8];
    if (file->Read(signature, sizeof signature, false) != sizeof signature) ThrowQuorError(eErrFileRead);
    if (std::memcmp(signature, kPngSignature, sizeof signature) != 0) ThrowQuorError(eErrPngInvalid);
    CErrorAutoThrow err = image ? PngReadChunks(file, s) : PngScanInfo(file, s);
    if (image && err == eErrNone) err = TryCallHost(cb, &tSFILECALLBACKS::lpfnPutCreatorData, &s.oCreator);
    buffered.reset();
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
    // The report follows the image; a scan for attributes has none to give.
    if (image) warnings.Deliver();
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
