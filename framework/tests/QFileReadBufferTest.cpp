// The read buffer over an open file: the same bytes as reading the file
// itself, wherever reads and seeks fall against the buffer's edges, with few
// calls to the file.
#include "framework/files/QFileReadBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/errors/QuorErrors.h"
#include "tests/support/BytesFile.h"

namespace {

// Counts the calls that reach the file.
class CCountingFile : public kff_test::CBytesFile {
public:
    using CBytesFile::CBytesFile;
    // Counted before the call is passed on, so a read that comes back short or throws still counts
    // as one.
    uint32_t Read(void* buffer, uint32_t count, bool exact) override {
        ++m_nReads;
        return CBytesFile::Read(buffer, count, exact);
    }
    uint32_t Seek(int32_t offset, OriginForSeek origin) override {
        // A seek by 0 from the current position only asks where the file stands. It is left out of
        // the count, so the expected numbers below stand for real moves.
        if (!(offset == 0 && origin == eSeekCurrent)) ++m_nSeeks;
        return CBytesFile::Seek(offset, origin);
    }
    int m_nReads = 0;
    int m_nSeeks = 0;
};

// i * 7 alone repeats every 256 bytes; adding i / 256 shifts each page by one. Byte 0 is 0 and
// byte 256 is 1, so data taken from a whole page too early or too late does not compare equal.
std::vector<uint8_t> Numbered(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return v;
}

TEST(QFileReadBuffer, ReadsAndSeeksGiveTheFilesBytes) {
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    kff_test::CBytesFile file(bytes);
    file.Open(vcQFile::eOpenRead);
    file.Seek(10, vcQFile::eSeekBegin);
    // The file already stands at 10 when the buffer is put over it, and reading must go on from
    // there, not from 0.
    CQFileReadBuffer buffered(file, 64);
    struct SStep {
        int32_t seek;  // from the start; -1: read on
        uint32_t count;
        uint32_t expected;  // bytes read
    } steps[] = {
        {-1, 5, 5},     // from where the file stood
        {-1, 100, 100},  // past the buffer's end
        {60, 4, 4},      // back inside what was read
        {-1, 64, 64},    // a read as large as the buffer goes straight through
        {990, 20, 10},   // the end
        {1200, 4, 0},    // past the end: nothing
        {0, 1, 1},
    };
    // Follows the expected position: 10, then 15, 115, 64, 128, 1000, 1200 and 1 after the seven
    // steps.
    uint32_t at = 10;
    for (const SStep& s : steps) {
        if (s.seek >= 0) {
            EXPECT_EQ(buffered.Seek(s.seek, vcQFile::eSeekBegin), uint32_t(s.seek));
            at = uint32_t(s.seek);
        }
        std::vector<uint8_t> got(s.count, 0xEE);
        ASSERT_EQ(buffered.Read(got.data(), s.count, false), s.expected) << at;
        for (uint32_t i = 0; i < s.expected; ++i) ASSERT_EQ(got[i], bytes[at + i]) << at << "+" << i;
        at += s.expected;
        // The buffer must report the reader's position, not that of the file below, which may have
        // been read ahead. After the step at 1200 it still says 1200, though nothing was read
        // there.
        EXPECT_EQ(buffered.Seek(0, vcQFile::eSeekCurrent), at);
    }
    EXPECT_EQ(buffered.Seek(-4, vcQFile::eSeekEnd), 996u);
    uint8_t four[8];
    // The seek before left the position at 996 of 1000. With exact set, a short read is an error
    // instead of a smaller count.
    EXPECT_THROW(buffered.Read(four, 8, true), CQException);  // only 4 are left
    EXPECT_THROW(buffered.Seek(-1, vcQFile::eSeekBegin), CQException);
    EXPECT_THROW(buffered.Write(four, 1), CQException);
    file.Close();
}

TEST(QFileReadBuffer, ExactReadsAndSeeksReachTheFileRarely) {
    const std::vector<uint8_t> data = Numbered(1000);
    struct SStep {
        int64_t seek;  // -1: read on
        uint32_t count;
    };
    // The counts follow from the 64-byte buffer. In the second case 50 bytes leave 14 in it, so
    // the remaining 86 of the next 100 cost one more read. In the fifth, 4 bytes leave 60, and the
    // other 240 of 300 come in one read, not in four buffer loads. Neither needs a seek, because
    // the file already stands where the buffer ends.
    struct SCase {
        const char* what;
        std::vector<SStep> steps;
        int reads, seeks;
    } cases[] = {
        {"small reads from one buffer", {{-1, 10}, {-1, 30}, {-1, 20}}, 1, 0},
        {"a read across the buffer's end", {{-1, 50}, {-1, 100}}, 2, 0},
        {"a seek back inside the buffer", {{-1, 60}, {10, 20}, {-1, 5}}, 1, 0},
        {"a seek past the buffer", {{-1, 8}, {900, 16}}, 2, 1},
        {"a read the size of the buffer goes straight to the file", {{-1, 4}, {-1, 300}}, 2, 0},
        {"to the last byte", {{990, 10}}, 1, 1},
    };
    for (const SCase& c : cases) {
        CCountingFile file(data);
        file.Open(vcQFile::eOpenRead);
        CQFileReadBuffer in(file, 64);
        for (const SStep& step : c.steps) {
            if (step.seek >= 0) in.SeekTo(static_cast<uint64_t>(step.seek));
            // Taken from the buffer itself, so that steps which read on need no expected position
            // in the table.
            const uint32_t at = in.Seek(0, vcQFile::eSeekCurrent);
            std::vector<uint8_t> got(step.count);
            in.Read(got.data(), step.count, true);
            EXPECT_EQ(got, std::vector<uint8_t>(data.begin() + at, data.begin() + at + step.count)) << c.what;
            EXPECT_EQ(in.Seek(0, vcQFile::eSeekCurrent), at + step.count) << c.what;
        }
        // Compared for equality: a change that saves calls fails here as well, and then the table
        // has to be changed with it.
        EXPECT_EQ(file.m_nReads, c.reads) << c.what;
        EXPECT_EQ(file.m_nSeeks, c.seeks) << c.what;
    }
}

TEST(QFileReadBuffer, ExactReadingPastTheEndIs202) {
    for (uint32_t count : {11u, 100u}) {  // through the buffer, and straight from the file
        CCountingFile file(Numbered(10));
        file.Open(vcQFile::eOpenRead);
        CQFileReadBuffer in(file, 64);
        std::vector<uint8_t> got(count);
        try {
            in.Read(got.data(), count, true);
            ADD_FAILURE() << count;
        } catch (const CQException& e) {
            EXPECT_EQ(e.GetCode(), eErrFileRead) << count;
        }
    }
    // Seeking exactly to the end is allowed; only the exact read of one byte from there fails.
    CCountingFile file(Numbered(10));
    file.Open(vcQFile::eOpenRead);
    CQFileReadBuffer in(file, 64);
    in.SeekTo(10);
    uint8_t byte;
    EXPECT_THROW(in.Read(&byte, 1, true), CQException);
}

// A file of nearly 4 GiB whose byte at each position is its low byte; it
// holds nothing, it only answers, and records where each read began.
class CHugeFile : public vcQFile {
public:
    void Open(OpenReason) override {}
    void Write(void* const, uint32_t) override { ThrowQuorError(eErrInvalidParameter); }
    void Flush() override {}
    uint32_t Read(void* buffer, uint32_t count, bool) override {
        m_reads.push_back(m_nPos);
        // Seek accepts positions up to 0xFFFFFFFF, which is past kSize. Without the min the
        // subtraction would wrap and the file would seem to have nearly endless data left.
        const uint64_t left = kSize - std::min(m_nPos, kSize);
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, count));
        for (uint32_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(m_nPos + i);
        m_nPos += n;
        return n;
    }
    void Close() override {}
    void Delete() override {}
    uint32_t GetFileSize() const override { return static_cast<uint32_t>(kSize); }
    uint32_t Seek(int32_t offset, OriginForSeek origin) override {
        // Worked out in 64 bits, so a sum below 0 or above 4 GiB is seen by the check below
        // instead of wrapping into a valid position.
        const int64_t base = origin == eSeekBegin ? 0 : origin == eSeekCurrent ? int64_t(m_nPos) : int64_t(kSize);
        const int64_t pos = base + offset;
        if (pos < 0 || pos > 0xFFFFFFFFll) ThrowQuorError(eErrFileSeek);
        m_nPos = static_cast<uint64_t>(pos);
        return static_cast<uint32_t>(pos);
    }
    const char* GetFilePathname() const override { return "huge"; }

    // 16 bytes short of 4 GiB, so the size still fits the 32-bit result of GetFileSize.
    static constexpr uint64_t kSize = 0xFFFFFFF0u;
    uint64_t m_nPos = 0;
    std::vector<uint64_t> m_reads;
};

TEST(QFileReadBuffer, PositionsPastTwoGigabytesAreReached) {
    CHugeFile file;
    CQFileReadBuffer in(file, 64);
    // The first two positions are too large for a single int32_t offset from the start. From
    // 0xFFFFFFE0 only 16 bytes are left, fewer than a buffer load but enough for the 8 read. The
    // last one goes backwards, and its 8 bytes run across the 2 GiB line.
    for (uint64_t position : {uint64_t(0x80000005u), uint64_t(0xFFFFFFE0u), uint64_t(0x7FFFFFFEu)}) {
        in.SeekTo(position);
        uint8_t got[8];
        in.Read(got, sizeof got, true);
        for (uint32_t i = 0; i < sizeof got; ++i) EXPECT_EQ(got[i], static_cast<uint8_t>(position + i)) << position;
        // The low byte alone would also match at a position 256 bytes off; the recorded start of
        // the last read rules that out.
        EXPECT_EQ(file.m_reads.back(), position);
    }
    in.SeekTo(0xFFFFFFF0u);  // the end: nothing more
    uint8_t byte;
    EXPECT_EQ(in.Read(&byte, 1, false), 0u);
    // 2^32 does not fit a 32-bit position. Cut to 32 bits it would become 0 and silently go to the
    // start.
    EXPECT_THROW(in.SeekTo(uint64_t(1) << 32), CQException);
}

}  // namespace
