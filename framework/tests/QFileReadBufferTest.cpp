// The read buffer over an open file: the same bytes as reading the file
// itself, wherever reads and seeks fall against the buffer's edges.
#include "framework/QFileReadBuffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/errors/QuorErrors.h"
#include "tests/support/BytesFile.h"

namespace {

TEST(QFileReadBuffer, ReadsAndSeeksGiveTheFilesBytes) {
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    kff_test::CBytesFile file(bytes);
    file.Open(vcQFile::eOpenRead);
    file.Seek(10, vcQFile::eSeekBegin);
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
        EXPECT_EQ(buffered.Seek(0, vcQFile::eSeekCurrent), at);
    }
    EXPECT_EQ(buffered.Seek(-4, vcQFile::eSeekEnd), 996u);
    uint8_t four[8];
    EXPECT_THROW(buffered.Read(four, 8, true), CQException);  // only 4 are left
    EXPECT_THROW(buffered.Seek(-1, vcQFile::eSeekBegin), CQException);
    EXPECT_THROW(buffered.Write(four, 1), CQException);
    file.Close();
}

}  // namespace
