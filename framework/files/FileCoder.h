// Base of the codecs that read or write a whole file sequentially and exchange
// the image with the host as one packed DIB. A subclass supplies the format's
// bodies (DoEncode, DoDecode); the base checks and attaches the request, opens
// and closes the file, reads, writes and skips with progress and cancel, builds
// zero-filled DIBs and passes the DIB to or from the host.
//
// One coder serves one request: constructed, Encode or Decode once, destroyed.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/host/FileRequest.h"
#include "framework/files/QFile.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

class COutputFile;

class CStatusControl;

enum EFileCoderMode : int32_t {
    eCoderNone = 0,    // nothing attached
    eCoderEncode = 1,  // writing a file from the host's image
    eCoderDecode = 2,  // reading a file for the host
};

class CFileCoder {
public:
    // Largest piece ReadBytes reads at once; progress ticks after each.
    static constexpr uint32_t kReadChunk = 102400;

    CFileCoder();
    // No virtual destructor: a coder is destroyed as the subclass it was built as.
    ~CFileCoder();
    CFileCoder(const CFileCoder&) = delete;
    CFileCoder& operator=(const CFileCoder&) = delete;

    virtual CErrorAutoThrow Encode(tSFILEREQUEST* request);
    virtual CErrorAutoThrow Decode(tSFILEREQUEST* request);
    virtual CErrorAutoThrow Open();
    // Closes the file; a failed encode also deletes the half-written output.
    virtual CErrorAutoThrow Close(bool bFailed);
    virtual CErrorAutoThrow DoEncode() = 0;
    virtual CErrorAutoThrow DoDecode() = 0;
    virtual CErrorAutoThrow CheckEncodeMode();
    virtual CErrorAutoThrow CheckDecodeMode();

    CErrorAutoThrow AttachRequest(tSFILEREQUEST* request, EFileCoderMode mode);
    CErrorAutoThrow OpenFile();
    CErrorAutoThrow CloseFile();
    CErrorAutoThrow CloseAndDeleteFile();
    // The held file's current size; 0 without a file.
    uint32_t GetFileSize();

    CErrorAutoThrow SkipBytes(int32_t count);
    CErrorAutoThrow ReadBytes(uint32_t count, void* buffer, uint32_t* pnRead);
    CErrorAutoThrow WriteBytes(uint32_t count, const void* buffer, uint32_t* pnWritten);

    // A zero-filled packed DIB: 40-byte header, a colour table up to 8 bits, rows.
    CErrorAutoThrow CreateDib(int32_t width, int32_t height, uint16_t bitCount, QmmHandle& out);
    CErrorAutoThrow GetDibFromHost();
    CErrorAutoThrow PutDibToHost();

protected:
    EFileCoderMode m_eMode;
    const char* m_pszPath;
    vcQFile* m_pFile;
    uint32_t m_dwFileSize;
    bool m_bWantImage;
    CStatusControl* m_pStatus;
    tSFILEREQUEST* m_pRequest;
    QmmHandle m_dib;
    // An encode's output: a disk target is written under a temporary name and
    // takes the target's place only when the encode completes.
    std::unique_ptr<COutputFile> m_pOutput;

private:
    // Reports the position as a share of the size recorded at opening; true on cancel.
    bool TickCancelled(uint32_t position);
    // Lets go of m_dib: frees a block of the coder's own, only drops one fetched from the host.
    void DropDib();
};
