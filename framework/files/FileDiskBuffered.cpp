#include "framework/files/FileDiskBuffered.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "platform/bytes/ByteOrder.h"

namespace {

// Runs a throwing body and returns its CQException as the error object.
template <class Body>
CErrorAutoThrow Guarded(Body&& body) {
    try {
        body();
        return CErrorAutoThrow();
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
}

}  // namespace

CFileDiskBuffered::CFileDiskBuffered()
    : m_pBuffer(nullptr), m_dwBufferOffset(0), m_dwBufferSize(0), m_dwPosition(0), m_dwBytesWritten(0), m_dwValid(0) {}

CFileDiskBuffered::~CFileDiskBuffered() { delete[] m_pBuffer; }

CErrorAutoThrow CFileDiskBuffered::Open(const char* path, uint32_t bufferSize, EFileOpenMode mode) {
    return Guarded([&] {
        m_oFile.SetFilePathname(path);
        m_oFile.Open(mode == eFileModeWrite ? vcQFile::eOpenWrite : vcQFile::eOpenRead);
        if (m_pBuffer) ThrowQuorError(eErrAlreadyOpen);
        if (bufferSize < kMinBufferSize) ThrowQuorError(eErrInvalidParameter);
        m_pBuffer = new (std::nothrow) uint8_t[bufferSize];
        if (!m_pBuffer) ThrowQuorError(eErrOutOfMemory);
        m_dwBufferSize = bufferSize;
        // Reading starts with an empty window, so that the first read fills it.
        m_dwBufferOffset = 0;
        m_dwPosition = 0;
        m_dwValid = 0;
    });
}

void CFileDiskBuffered::Close() { m_oFile.Close(); }

const char* CFileDiskBuffered::GetFilePathname() const { return m_oFile.GetFilePathname(); }

uint32_t CFileDiskBuffered::GetFileSize() const { return m_oFile.GetFileSize(); }

uint32_t CFileDiskBuffered::GetCurrentReadPosition() const { return m_dwBufferOffset + m_dwPosition; }

uint32_t CFileDiskBuffered::GetBytesWritten() const { return m_dwBytesWritten; }

void CFileDiskBuffered::FillBuffer() {
    if (!m_pBuffer) ThrowQuorError(eErrInvalidParameter);
    const uint32_t offset = m_oFile.Seek(0, vcQFile::eSeekCurrent);
    const uint32_t size = m_oFile.GetFileSize();
    const uint32_t n = offset < size ? std::min(size - offset, m_dwBufferSize) : 0;
    m_dwBufferOffset = offset;
    // Until the read succeeds the window holds nothing, so no old byte is handed out.
    m_dwPosition = 0;
    m_dwValid = 0;
    if (n) m_oFile.Read(m_pBuffer, n, true);
    m_dwValid = n;
}

void CFileDiskBuffered::ReadByte(uint8_t& value, bool advance) {
    if (m_dwPosition >= m_dwValid) {
        FillBuffer();
        if (m_dwValid == 0) ThrowQuorError(eErrFileRead);
    }
    value = m_pBuffer[m_dwPosition];
    if (advance) ++m_dwPosition;
}

void CFileDiskBuffered::ReadBytes(uint8_t* data, uint32_t count) {
    if (!data && count) ThrowQuorError(eErrInvalidParameter);
    while (count) {
        if (m_dwPosition >= m_dwValid) {
            FillBuffer();
            if (m_dwValid == 0) ThrowQuorError(eErrFileRead);
        }
        const uint32_t n = std::min(count, m_dwValid - m_dwPosition);
        std::memcpy(data, m_pBuffer + m_dwPosition, n);
        m_dwPosition += n;
        data += n;
        count -= n;
    }
}

void CFileDiskBuffered::WriteBuffer() {
    if (!m_pBuffer) ThrowQuorError(eErrInvalidParameter);
    m_oFile.Write(m_pBuffer, m_dwPosition);
    m_dwBytesWritten += m_dwPosition;
    m_dwPosition = 0;
}

void CFileDiskBuffered::WriteBytes(const uint8_t* data, uint32_t count) {
    if (!m_pBuffer || (!data && count)) ThrowQuorError(eErrInvalidParameter);
    // A buffer filled exactly waits for the next write or an explicit flush.
    while (count) {
        if (m_dwPosition == m_dwBufferSize) WriteBuffer();
        const uint32_t n = std::min(count, m_dwBufferSize - m_dwPosition);
        std::memcpy(m_pBuffer + m_dwPosition, data, n);
        m_dwPosition += n;
        data += n;
        count -= n;
    }
}

CErrorAutoThrow CFileDiskBuffered::GetBuffer() {
    return Guarded([&] { FillBuffer(); });
}

CErrorAutoThrow CFileDiskBuffered::SkipBytes(uint32_t count) {
    return Guarded([&] {
        if (!m_pBuffer) ThrowQuorError(eErrInvalidParameter);
        if (count <= m_dwValid - m_dwPosition) {
            m_dwPosition += count;
            return;
        }
        // Seek straight to the window that holds the target.
        const uint64_t target = uint64_t(m_dwBufferOffset) + m_dwPosition + count;
        const uint64_t window = target / m_dwBufferSize * m_dwBufferSize;
        if (window > 0xFFFFFFFEu) ThrowQuorError(eErrFileSeek);
        if (window <= uint64_t(INT32_MAX)) {
            m_oFile.Seek(static_cast<int32_t>(window), vcQFile::eSeekBegin);
        } else {
            m_oFile.Seek(INT32_MAX, vcQFile::eSeekBegin);
            m_oFile.Seek(static_cast<int32_t>(window - INT32_MAX), vcQFile::eSeekCurrent);
        }
        FillBuffer();
        const auto inWindow = static_cast<uint32_t>(target - window);
        if (inWindow > m_dwValid) {
            m_dwPosition = m_dwValid;
            ThrowQuorError(eErrFileRead);
        }
        m_dwPosition = inWindow;
    });
}

CErrorAutoThrow CFileDiskBuffered::GetBytes(uint8_t* data, uint32_t count) {
    return Guarded([&] { ReadBytes(data, count); });
}

CErrorAutoThrow CFileDiskBuffered::GetDWord(uint32_t& value) {
    value = 0;
    return Guarded([&] {
        uint8_t b[4];
        ReadBytes(b, 4);
        value = LoadLE32(b);
    });
}

CErrorAutoThrow CFileDiskBuffered::GetWord(uint16_t& value) {
    value = 0;
    return Guarded([&] {
        uint8_t b[2];
        ReadBytes(b, 2);
        value = LoadLE16(b);
    });
}

CErrorAutoThrow CFileDiskBuffered::GetByte(uint8_t& value) {
    return Guarded([&] { ReadByte(value, true); });
}

CErrorAutoThrow CFileDiskBuffered::PeekByte(uint8_t& value) {
    // Refills like GetByte: a used-up buffer has no byte at its position.
    return Guarded([&] { ReadByte(value, false); });
}

CErrorAutoThrow CFileDiskBuffered::PutBuffer() {
    return Guarded([&] { WriteBuffer(); });
}

CErrorAutoThrow CFileDiskBuffered::Flush() {
    return Guarded([&] {
        WriteBuffer();
        m_oFile.Flush();
    });
}

CErrorAutoThrow CFileDiskBuffered::PutBytes(const uint8_t* data, uint32_t count) {
    return Guarded([&] { WriteBytes(data, count); });
}

CErrorAutoThrow CFileDiskBuffered::PutDWord(uint32_t value) {
    return Guarded([&] {
        uint8_t b[4];
        StoreLE32(b, value);
        WriteBytes(b, 4);
    });
}

CErrorAutoThrow CFileDiskBuffered::PutWord(uint16_t value) {
    return Guarded([&] {
        uint8_t b[2];
        StoreLE16(b, value);
        WriteBytes(b, 2);
    });
}

CErrorAutoThrow CFileDiskBuffered::PutByte(uint8_t value) {
    return Guarded([&] { WriteBytes(&value, 1); });
}

uint32_t CFileDiskBufferedTagged::ReadLength() {
    uint8_t b[4];
    ReadBytes(b, 1);
    if (b[0] < 0xFF) return b[0];
    ReadBytes(b, 2);
    const uint16_t word = LoadLE16(b);
    if (word < 0xFFFF) return word;
    ReadBytes(b, 4);
    return LoadLE32(b);
}

void CFileDiskBufferedTagged::WriteLength(uint32_t length) {
    uint8_t b[7];
    uint32_t n;
    if (length < 0xFF) {
        b[0] = static_cast<uint8_t>(length);
        n = 1;
    } else if (length < 0xFFFF) {
        b[0] = 0xFF;
        StoreLE16(b + 1, static_cast<uint16_t>(length));
        n = 3;
    } else {
        b[0] = b[1] = b[2] = 0xFF;
        StoreLE32(b + 3, length);
        n = 7;
    }
    WriteBytes(b, n);
}

CErrorAutoThrow CFileDiskBufferedTagged::GetLength(uint32_t& length) {
    length = 0;
    return Guarded([&] { length = ReadLength(); });
}

CErrorAutoThrow CFileDiskBufferedTagged::PutLength(uint32_t length) {
    return Guarded([&] { WriteLength(length); });
}

CErrorAutoThrow CFileDiskBufferedTagged::GetTaggedField(uint8_t* data, uint32_t capacity, uint32_t& length) {
    length = 0;
    return Guarded([&] {
        length = ReadLength();
        if (length > capacity) ThrowQuorError(eErrFileRead);
        ReadBytes(data, length);
    });
}

CErrorAutoThrow CFileDiskBufferedTagged::PutTaggedField(uint8_t tag, uint32_t length, const uint8_t* data) {
    return Guarded([&] {
        if (!data && length) ThrowQuorError(eErrInvalidParameter);
        WriteBytes(&tag, 1);
        WriteLength(length);
        WriteBytes(data, length);
    });
}

CErrorAutoThrow CFileDiskBufferedTagged::PutString(uint8_t tag, const char* text) {
    if (!text) return CErrorAutoThrow(eErrInvalidParameter);
    const size_t length = std::strlen(text);
    if (length > 0xFFFFFFFFu) return CErrorAutoThrow(eErrInvalidParameter);
    return PutTaggedField(tag, static_cast<uint32_t>(length), reinterpret_cast<const uint8_t*>(text));
}
