#include "framework/files/QFileReadBuffer.h"

#include <algorithm>
#include <cstring>

#include "platform/errors/QuorErrors.h"

CQFileReadBuffer::CQFileReadBuffer(vcQFile& file, uint32_t size) : m_file(file), m_buffer(std::max<uint32_t>(size, 64)) {
    m_nPosition = m_nFilePosition = m_nStart = file.Seek(0, eSeekCurrent);
}

void CQFileReadBuffer::Write(void* const, uint32_t) { ThrowQuorError(eErrInvalidParameter); }

void CQFileReadBuffer::Delete() { ThrowQuorError(eErrInvalidParameter); }

void CQFileReadBuffer::SyncFile() {
    if (m_nFilePosition == m_nPosition) return;
    if (m_nPosition <= 0x7FFFFFFFu) {
        m_file.Seek(static_cast<int32_t>(m_nPosition), eSeekBegin);
    } else {
        // A seek's offset reaches only 2^31 - 1: farther positions take two.
        if (m_nPosition > 0xFFFFFFFEu) ThrowQuorError(eErrFileSeek);
        m_file.Seek(0x7FFFFFFF, eSeekBegin);
        m_file.Seek(static_cast<int32_t>(m_nPosition - 0x7FFFFFFFu), eSeekCurrent);
    }
    m_nFilePosition = m_nPosition;
}

uint32_t CQFileReadBuffer::Read(void* buffer, uint32_t count, bool exact) {
    if (!buffer && count) ThrowQuorError(eErrInvalidParameter);
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        if (m_nPosition >= m_nStart && m_nPosition < m_nStart + m_nValid) {
            const uint32_t at = static_cast<uint32_t>(m_nPosition - m_nStart);
            const uint32_t k = std::min(count - done, m_nValid - at);
            std::memcpy(out + done, m_buffer.data() + at, k);
            done += k;
            m_nPosition += k;
            continue;
        }
        SyncFile();
        const uint32_t left = count - done;
        if (left >= m_buffer.size()) {
            // Large reads go straight to the caller.
            const uint32_t n = m_file.Read(out + done, left, false);
            done += n;
            m_nPosition = m_nFilePosition = m_nFilePosition + n;
            break;
        }
        const uint32_t n = m_file.Read(m_buffer.data(), static_cast<uint32_t>(m_buffer.size()), false);
        m_nStart = m_nFilePosition;
        m_nValid = n;
        m_nFilePosition += n;
        if (n == 0) break;
    }
    if (exact && done < count) ThrowQuorError(eErrFileRead);
    return done;
}

uint32_t CQFileReadBuffer::Seek(int32_t offset, OriginForSeek origin) {
    int64_t base;
    switch (origin) {
        case eSeekBegin: base = 0; break;
        case eSeekCurrent: base = static_cast<int64_t>(m_nPosition); break;
        case eSeekEnd: base = m_file.GetFileSize(); break;
        default: ThrowQuorError(eErrFileSeek);
    }
    const int64_t target = base + offset;
    if (target < 0 || target > 0xFFFFFFFFll) ThrowQuorError(eErrFileSeek);
    m_nPosition = static_cast<uint64_t>(target);
    return static_cast<uint32_t>(target);
}

void CQFileReadBuffer::SeekTo(uint64_t position) {
    if (position > 0xFFFFFFFFu) ThrowQuorError(eErrFileSeek);
    m_nPosition = position;
}
