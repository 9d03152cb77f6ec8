// The buffered reader over any file: the bytes of every read and seek as the
// file holds them, with few calls to the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/FileGuards.h"
#include "tests/support/BytesFile.h"

namespace {

// Counts the calls that reach the file.
class CCountingFile : public kff_test::CBytesFile {
public:
    using CBytesFile::CBytesFile;
    uint32_t Read(void* buffer, uint32_t count, bool exact) override {
        ++m_nReads;
        return CBytesFile::Read(buffer, count, exact);
    }
    uint32_t Seek(int32_t offset, OriginForSeek origin) override {
        // A seek by 0 from the current position only asks where the file stands, so it is not
        // counted as a move.
        if (!(offset == 0 && origin == eSeekCurrent)) ++m_nSeeks;
        return CBytesFile::Seek(offset, origin);
    }
    int m_nReads = 0;
    int m_nSeeks = 0;
};

std::vector<uint8_t> Numbered(size_t n) {
    std::vector<uint8_t> v(n);
    // The factor 7 is odd, so 256 neighbouring bytes all differ, and i / 256 shifts the next run:
    // index 0 gives 0, index 256 gives 1. Data taken from the wrong place is therefore noticed.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return v;
}

TEST(FileReader, ReadsAndSeeksGiveTheFilesBytesWithFewCalls) {
    const std::vector<uint8_t> data = Numbered(1000);
    struct SStep {
        int64_t seek;  // -1: read on
        uint32_t count;
    };
    // The counts follow from the 64-byte buffer. Reading 50 and then 100 takes 14 bytes left in
    // the buffer and 86 from the file in one call, so two reads. At 990 only 10 bytes remain, so a
    // refill must accept fewer than 64.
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
        CFileReader in(file, 64);
        for (const SStep& step : c.steps) {
            if (step.seek >= 0) in.SeekTo(static_cast<uint64_t>(step.seek));
            // Taken after the seek, this is also where the previous step ended when the step reads
            // on, so it picks the expected bytes in both cases.
            const uint64_t at = in.Position();
            std::vector<uint8_t> got(step.count);
            in.Read(got.data(), step.count);
            EXPECT_EQ(got, std::vector<uint8_t>(data.begin() + at, data.begin() + at + step.count)) << c.what;
            EXPECT_EQ(in.Position(), at + step.count) << c.what;
        }
        EXPECT_EQ(file.m_nReads, c.reads) << c.what;
        EXPECT_EQ(file.m_nSeeks, c.seeks) << c.what;
    }
}

TEST(FileReader, ReadingPastTheEndIs202) {
    for (uint32_t count : {11u, 100u}) {  // through the buffer, and straight from the file
        CCountingFile file(Numbered(10));
        file.Open(vcQFile::eOpenRead);
        CFileReader in(file, 64);
        std::vector<uint8_t> got(count);
        try {
            in.Read(got.data(), count);
            // Reached only if the read did not throw.
            ADD_FAILURE() << count;
        } catch (const CQException& e) {
            EXPECT_EQ(e.GetCode(), eErrFileRead) << count;
        }
    }
    CCountingFile file(Numbered(10));
    file.Open(vcQFile::eOpenRead);
    CFileReader in(file, 64);
    // Moving to the end itself is allowed; the failure comes with the first byte read there.
    in.SeekTo(10);
    uint8_t byte;
    EXPECT_THROW(in.Read(&byte, 1), CQException);
}

}  // namespace
