#include "framework/files/FileCoder.h"

#include <cstring>
#include <new>

#include "framework/files/FileGuards.h"
#include "platform/limits/CheckedSize.h"
#include "platform/progress/StatusControl.h"
#include "platform/windows/WinTypes.h"
#include "platform/memory/LockedBlock.h"

namespace {

// Turns what the file object (or the operation) throws into the operation's
// code. The memory file's bare codes are not caught here: like every handler
// of the library this one does not name that type, so such a throw ends the
// request with the entry point's own code.
template <class Body>
CErrorAutoThrow Guarded(Body&& body) {
    try {
        return body();
    } catch (const CQException& e) {
        return CErrorAutoThrow(e.GetCode() != eErrNone ? e.GetCode() : eErrInvalidParameter);
    } catch (const std::bad_alloc&) {
        return CErrorAutoThrow(eErrOutOfMemory);
    }
}

bool IsDibBitCount(uint16_t bitCount) { return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24; }

}  // namespace

CFileCoder::CFileCoder()
    : m_eMode(eCoderNone),
      m_pszPath(nullptr),
      m_pFile(nullptr),
      m_dwFileSize(0),
      m_bWantImage(false),
      m_pStatus(nullptr),
      m_pRequest(nullptr),
      m_dib(QMM_NULL) {}

CFileCoder::~CFileCoder() {
    // An output never committed goes, and an existing target stays whole.
    m_pOutput.reset();
    if (m_pFile) {
        try {
            m_pFile->Close();
        } catch (...) {
        }
        m_pFile = nullptr;
    }
    DropDib();
}

void CFileCoder::DropDib() {
    // A block fetched from the host stays the host's: an encoder only lets go of
    // its reference. A decoder's own undelivered block is freed.
    if (m_eMode != eCoderEncode && m_dib) _QMM_GlobalFree(m_dib, QMM_HERE);
    m_dib = QMM_NULL;
}

CErrorAutoThrow CFileCoder::Encode(tSFILEREQUEST* request) {
    CErrorAutoThrow result = AttachRequest(request, eCoderEncode);
    if (result.IsError()) return result;
    if (m_pStatus) {
        m_pStatus->SetTotal(100);
        m_pStatus->SetProgress(0);
    }
    result = Open();
    if (result.IsError()) return result;
    try {
        result = Guarded([&] { return DoEncode(); });
    } catch (...) {
        // Whatever ends the body, the half-written output goes.
        Close(true);
        throw;
    }
    // The output takes the target's place only now: a failure of that is the encode's.
    const CErrorAutoThrow closed = Close(result.IsError());
    if (!result.IsError() && closed.IsError()) result = closed;
    return result;
}

CErrorAutoThrow CFileCoder::Decode(tSFILEREQUEST* request) {
    CErrorAutoThrow result = AttachRequest(request, eCoderDecode);
    if (result.IsError()) return result;
    if (m_pStatus) {
        m_pStatus->SetTotal(100);
        m_pStatus->SetProgress(0);
    }
    result = Open();
    if (result.IsError()) return result;
    try {
        result = Guarded([&] { return DoDecode(); });
    } catch (...) {
        Close(false);
        throw;
    }
    // The input file is never deleted.
    Close(false);
    return result;
}

CErrorAutoThrow CFileCoder::Open() { return OpenFile(); }

CErrorAutoThrow CFileCoder::Close(bool bFailed) {
    try {
        if (bFailed && m_eMode == eCoderEncode) {
            CloseAndDeleteFile();
        } else {
            const CErrorAutoThrow closed = CloseFile();
            if (m_eMode == eCoderEncode) return closed;
        }
    } catch (...) {
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow CFileCoder::CheckEncodeMode() {
    if (!m_pRequest || m_eMode != eCoderEncode) return CErrorAutoThrow(eErrInvalidParameter);
    return CErrorAutoThrow();
}

CErrorAutoThrow CFileCoder::CheckDecodeMode() {
    if (!m_pRequest || m_eMode != eCoderDecode) return CErrorAutoThrow(eErrInvalidParameter);
    return CErrorAutoThrow();
}

CErrorAutoThrow CFileCoder::AttachRequest(tSFILEREQUEST* request, EFileCoderMode mode) {
    if (!IsValidFileRequest(request) || (mode != eCoderEncode && mode != eCoderDecode))
        return CErrorAutoThrow(eErrInvalidParameter);
    m_eMode = mode;
    m_pRequest = request;
    m_pszPath = request->szFileName;
    m_pFile = request->pFile;
    tSFILECALLBACKS* table = request->pCallbacks;
    m_bWantImage = mode == eCoderDecode && (AskHost(table, &tSFILECALLBACKS::lpfnWantImage) ||
                                            AskHost(table, &tSFILECALLBACKS::lpfnWantThumbnail));
    m_pStatus = request->Status.m_bReport ? &request->Status : nullptr;
    return CErrorAutoThrow();
}

CErrorAutoThrow CFileCoder::OpenFile() {
    vcQFile::OpenReason reason;
    switch (m_eMode) {
        case eCoderEncode: reason = vcQFile::eOpenWrite; break;
        case eCoderDecode: reason = vcQFile::eOpenRead; break;
        default: return CErrorAutoThrow(eErrInvalidParameter);
    }
    if (!m_pFile) return CErrorAutoThrow(eErrInvalidParameter);
    return Guarded([&] {
        if (m_eMode == eCoderEncode)
            m_pOutput = std::make_unique<COutputFile>(*m_pFile);
        else
            m_pFile->Open(reason);
        m_dwFileSize = m_pFile->GetFileSize();
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow CFileCoder::CloseFile() {
    if (!m_pFile) return CErrorAutoThrow();
    vcQFile* file = m_pFile;
    m_pFile = nullptr;
    if (m_pOutput) {
        std::unique_ptr<COutputFile> output = std::move(m_pOutput);
        return Guarded([&] {
            output->Commit();
            return CErrorAutoThrow();
        });
    }
    return Guarded([&] {
        file->Close();
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow CFileCoder::CloseAndDeleteFile() {
    if (!m_pFile) return CErrorAutoThrow();
    vcQFile* file = m_pFile;
    m_pFile = nullptr;
    if (m_pOutput) {
        // The temporary file goes; an existing target was never touched.
        m_pOutput.reset();
        return CErrorAutoThrow();
    }
    CErrorAutoThrow closed = Guarded([&] {
        file->Close();
        return CErrorAutoThrow();
    });
    // Deleted even when the close failed: a failed encode leaves no output behind.
    CErrorAutoThrow deleted = Guarded([&] {
        file->Delete();
        return CErrorAutoThrow();
    });
    return closed.IsError() ? closed : deleted;
}

uint32_t CFileCoder::GetFileSize() { return m_pFile ? m_pFile->GetFileSize() : 0; }

bool CFileCoder::TickCancelled(uint32_t position) {
    if (!m_pStatus) return false;
    // A file recorded empty (every file being written) has no share to report;
    // the tick still lets the user cancel.
    int percent = 0;
    if (m_dwFileSize != 0) {
        const uint64_t share = static_cast<uint64_t>(position) * 100 / m_dwFileSize;
        percent = share > 100 ? 100 : static_cast<int>(share);
    }
    return m_pStatus->SetProgress(percent) != 0;
}

CErrorAutoThrow CFileCoder::SkipBytes(int32_t count) {
    if (!m_pFile) return CErrorAutoThrow(eErrInvalidParameter);
    return Guarded([&] {
        const uint32_t position = m_pFile->Seek(count, vcQFile::eSeekCurrent);
        if (TickCancelled(position)) return CErrorAutoThrow(eErrUserAbort);
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow CFileCoder::ReadBytes(uint32_t count, void* buffer, uint32_t* pnRead) {
    if (!m_pFile || m_eMode == eCoderEncode) return CErrorAutoThrow(eErrInvalidParameter);
    if (count != 0 && !buffer) return CErrorAutoThrow(eErrInvalidParameter);
    return Guarded([&] {
        auto* out = static_cast<uint8_t*>(buffer);
        uint32_t done = 0;
        while (done < count) {
            const uint32_t chunk = count - done < kReadChunk ? count - done : kReadChunk;
            m_pFile->Read(out + done, chunk, true);
            done += chunk;
            if (TickCancelled(m_pFile->Seek(0, vcQFile::eSeekCurrent))) return CErrorAutoThrow(eErrUserAbort);
        }
        if (pnRead) *pnRead = done;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow CFileCoder::WriteBytes(uint32_t count, const void* buffer, uint32_t* pnWritten) {
    if (!m_pFile || m_eMode == eCoderDecode) return CErrorAutoThrow(eErrInvalidParameter);
    if (count != 0 && !buffer) return CErrorAutoThrow(eErrInvalidParameter);
    return Guarded([&] {
        m_pFile->Write(const_cast<void*>(buffer), count);
        if (pnWritten) *pnWritten = count;
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow CFileCoder::CreateDib(int32_t width, int32_t height, uint16_t bitCount, QmmHandle& out) {
    // Only the depths a packed DIB of this kind can hold; a colour table only up to 8 bits.
    if (!IsDibBitCount(bitCount) || !IsImageSizeAllowed(width, height, bitCount))
        return CErrorAutoThrow(eErrInvalidParameter);
    const uint64_t stride = AlignedRowBytes(width, bitCount);
    const uint32_t colours = bitCount <= 8 ? 1u << bitCount : 0;
    uint64_t imageBytes = 0;
    uint64_t total = 0;
    if (!CheckedMul(stride, static_cast<uint64_t>(height), &imageBytes) || imageBytes > UINT32_MAX ||
        !CheckedAdd(sizeof(BITMAPINFOHEADER) + uint64_t(colours) * sizeof(RGBQUAD), imageBytes, &total))
        return CErrorAutoThrow(eErrInvalidParameter);

    QmmHandle block = _QMM_GlobalAlloc(GHND, static_cast<size_t>(total), QMM_HERE);
    if (!block) return CErrorAutoThrow(eErrOutOfMemory);
    CLockedBlock locked(block.Get());
    if (!locked) return CErrorAutoThrow(eErrOutOfMemory);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bitCount;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(imageBytes);
    header.biClrUsed = colours;
    header.biClrImportant = colours;
    std::memcpy(locked.Data(), &header, sizeof(header));
    locked.Reset();

    out = std::move(block);
    return CErrorAutoThrow();
}

CErrorAutoThrow CFileCoder::GetDibFromHost() {
    if (!m_pRequest) return CErrorAutoThrow(eErrInvalidParameter);
    // The reference held before is dropped; a host block is never freed here.
    m_dib = QMM_NULL;
    return TryCallHost(m_pRequest->pCallbacks, &tSFILECALLBACKS::lpfnGetDIB, &m_dib);
}

CErrorAutoThrow CFileCoder::PutDibToHost() {
    if (!m_dib) return CErrorAutoThrow();
    CErrorAutoThrow result(eErrInvalidParameter);
    if (m_pRequest) result = TryCallHost(m_pRequest->pCallbacks, &tSFILECALLBACKS::lpfnPutDIB, m_dib.Get());
    // Delivered, the block is the host's; refused, it goes, so nothing leaks.
    if (result.IsError()) DropDib();
    m_dib = QMM_NULL;
    return result;
}
