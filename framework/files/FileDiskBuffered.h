// A disk file read or written through a buffer of the caller's size, and on
// top of it a file of tagged fields: a tag byte, a length (one byte below 255;
// FF and a word below 65535; FF, FFFF and a double word otherwise) and the
// data. Words and double words are least significant byte first.
//
// Every operation returns its error instead of throwing.
#pragma once

#include <cstdint>

#include "framework/files/QFileDisk.h"
#include "platform/errors/QuorErrors.h"

class KFF_API CFileDiskBuffered {
public:
    enum EFileOpenMode : int32_t { eFileModeRead = 0, eFileModeWrite = 1 };

    static constexpr uint32_t kMinBufferSize = 64;

    CFileDiskBuffered();
    // Bytes still waiting in the buffer are not written: writers call Flush first.
    virtual ~CFileDiskBuffered();
    CFileDiskBuffered(const CFileDiskBuffered&) = delete;
    CFileDiskBuffered& operator=(const CFileDiskBuffered&) = delete;

    // Once per object; any mode other than eFileModeWrite reads.
    CErrorAutoThrow Open(const char* path, uint32_t bufferSize, EFileOpenMode mode);
    // Closes the disk file; waiting bytes are not written.
    void Close();
    // Forwarded to the disk file, which throws (101 while closed).
    const char* GetFilePathname() const;
    uint32_t GetFileSize() const;
    uint32_t GetCurrentReadPosition() const;
    // Bytes handed to the disk file; bytes waiting in the buffer do not count.
    uint32_t GetBytesWritten() const;

    // Reading. Reads past the end of the file fail with 202.
    CErrorAutoThrow GetBuffer();
    CErrorAutoThrow SkipBytes(uint32_t count);
    CErrorAutoThrow GetBytes(uint8_t* data, uint32_t count);
    CErrorAutoThrow GetDWord(uint32_t& value);
    CErrorAutoThrow GetWord(uint16_t& value);
    CErrorAutoThrow GetByte(uint8_t& value);
    CErrorAutoThrow PeekByte(uint8_t& value);

    // Writing.
    CErrorAutoThrow PutBuffer();
    CErrorAutoThrow Flush();
    CErrorAutoThrow PutBytes(const uint8_t* data, uint32_t count);
    CErrorAutoThrow PutDWord(uint32_t value);
    CErrorAutoThrow PutWord(uint16_t value);
    CErrorAutoThrow PutByte(uint8_t value);

protected:
    void ReadBytes(uint8_t* data, uint32_t count);
    void WriteBytes(const uint8_t* data, uint32_t count);
    void ReadByte(uint8_t& value, bool advance);
    void FillBuffer();
    void WriteBuffer();

private:
    CQFileDisk m_oFile;
    uint8_t* m_pBuffer;
    uint32_t m_dwBufferOffset;  // file offset of the buffer's first byte
    uint32_t m_dwBufferSize;
    uint32_t m_dwPosition;      // reading: next byte; writing: bytes waiting
    uint32_t m_dwBytesWritten;
    uint32_t m_dwValid;         // reading: bytes the last refill brought in
};

class KFF_API CFileDiskBufferedTagged : public CFileDiskBuffered {
public:
    CErrorAutoThrow GetLength(uint32_t& length);
    CErrorAutoThrow PutLength(uint32_t length);
    // Reads a field's length and data; the caller has read the tag byte. A field
    // longer than `capacity` fails with 202 before anything is copied, with
    // `length` holding its length so that the caller can skip it.
    CErrorAutoThrow GetTaggedField(uint8_t* data, uint32_t capacity, uint32_t& length);
    CErrorAutoThrow PutTaggedField(uint8_t tag, uint32_t length, const uint8_t* data);
    // The text without its terminator.
    CErrorAutoThrow PutString(uint8_t tag, const char* text);

private:
    uint32_t ReadLength();
    void WriteLength(uint32_t length);
};
