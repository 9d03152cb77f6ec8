// A read-only file over bytes held by the test, counting opens and closes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/files/QFile.h"
#include "platform/errors/QuorErrors.h"

namespace kff_test {

// Serves reads and seeks from a byte vector through the file interface, so that decoders run
// without a disk. Open must come before reading, seeking or asking the size, and a second Open
// without a Close throws. Writing and flushing throw in any state. The bytes, position, open state
// and counters are public, so a test can check them after a run.
class CBytesFile : public vcQFile {
public:
    explicit CBytesFile(std::vector<uint8_t> bytes) : m_data(std::move(bytes)) {}
    CBytesFile(const uint8_t* data, size_t size) : m_data(data, data + size) {}

    void Open(OpenReason reason) override {
        if (m_eReason != eNotOpen) ThrowQuorError(eErrInvalidParameter);
        if (reason != eOpenRead) ThrowQuorError(eErrFileCreate);
        m_eReason = reason;
        m_nPos = 0;
        ++m_nOpens;
    }
    void Write(void* const, uint32_t) override { ThrowQuorError(eErrInvalidParameter); }
    void Flush() override { ThrowQuorError(eErrInvalidParameter); }
    uint32_t Read(void* buffer, uint32_t count, bool exact) override {
        if (m_eReason == eNotOpen || !buffer) ThrowQuorError(eErrInvalidParameter);
        // Seek may leave the position beyond the end; the test keeps the unsigned subtraction from
        // wrapping and makes nothing left to read.
        const size_t left = m_nPos < m_data.size() ? m_data.size() - m_nPos : 0;
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, count));
        // Throws before copying, so the position stays. With 10 bytes and the position at 8, a
        // read of 4 returns 2, or throws if exact.
        if (exact && n < count) ThrowQuorError(eErrFileRead);
        if (n) std::memcpy(buffer, m_data.data() + m_nPos, n);
        m_nPos += n;
        return n;
    }
    void Close() override {
        m_eReason = eNotOpen;
        ++m_nCloses;
    }
    void Delete() override {}
    uint32_t GetFileSize() const override {
        if (m_eReason == eNotOpen) ThrowQuorError(eErrInvalidParameter);
        return static_cast<uint32_t>(m_data.size());
    }
    uint32_t Seek(int32_t offset, OriginForSeek origin) override {
        if (m_eReason == eNotOpen) ThrowQuorError(eErrInvalidParameter);
        // An unknown origin is taken as the end here and rejected below, before the position
        // changes. The 64-bit sum cannot overflow.
        const int64_t base = origin == eSeekBegin ? 0 : origin == eSeekCurrent ? int64_t(m_nPos) : int64_t(m_data.size());
        const int64_t pos = base + offset;
        if (origin < eSeekBegin || origin > eSeekEnd || pos < 0 || pos > 0xFFFFFFFELL) ThrowQuorError(eErrFileSeek);
        m_nPos = static_cast<size_t>(pos);
        return static_cast<uint32_t>(pos);
    }
    const char* GetFilePathname() const override { return "bytes"; }

    std::vector<uint8_t> m_data;
    size_t m_nPos = 0;
    OpenReason m_eReason = eNotOpen;
    int m_nOpens = 0;
    int m_nCloses = 0;
};

}  // namespace kff_test
