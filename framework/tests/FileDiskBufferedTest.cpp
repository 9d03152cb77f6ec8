/*
 * Checks the buffered disk file and its tagged-field variant by comparing what they write with raw
 * bytes read back through plain streams, and what they read with files written the same way. The
 * buffers that open for use are 64 bytes, so the data sizes sit around multiples of 64 to force
 * overflows, refills and values split between two windows. Written bytes reach the disk only on
 * overflow, PutBuffer or Flush, so a writer is flushed before its file is compared. Results come
 * back as return codes, and readers start on a fresh object because one object opens one path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/files/FileDiskBuffered.h"
#include "framework/tests/FileTestSupport.h"

namespace {

using namespace file_test;

class BufferedFileTest : public LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        // When the folder could not be made, Path would give names directly under the root, such
        // as "/a.bin"; the ASSERT ends the test before its body can use them.
        ASSERT_TRUE(m_dir.Ok());
    }
    std::string Path(const std::string& name) { return m_dir.Path(name); }
    CTempDir m_dir;
};

// Joins the parts in the order given, so an expected file can be spelled out as short literal
// headers followed by generated blocks.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(BufferedFileTest, OpenChecksPathBufferAndFile) {
    WriteAll(Path("a.bin"), Pattern(10));
    CFileDiskBuffered small;
    // 63 is one byte below the size accepted further down. The size error does not undo the
    // opening, so the object is already tied to this path when the next call is made.
    EXPECT_EQ(small.Open(Path("a.bin").c_str(), 63, CFileDiskBuffered::eFileModeRead), eErrInvalidParameter);
    EXPECT_EQ(small.GetFileSize(), 10u);  // the file stayed open
    // Opened once: the path is taken.
    EXPECT_EQ(small.Open(Path("a.bin").c_str(), 64, CFileDiskBuffered::eFileModeRead), eErrInvalidParameter);

    CFileDiskBuffered ok;
    EXPECT_EQ(ok.Open(Path("a.bin").c_str(), 64, CFileDiskBuffered::eFileModeRead), eErrNone);
    EXPECT_EQ(ok.GetCurrentReadPosition(), 0u);
    EXPECT_EQ(std::string(ok.GetFilePathname()), Path("a.bin"));

    CFileDiskBuffered missing;
    // The two failures keep separate codes: reading a file that does not exist is an open error,
    // while writing into a folder that does not exist is a create error.
    EXPECT_EQ(missing.Open(Path("none.bin").c_str(), 64, CFileDiskBuffered::eFileModeRead), eErrFileOpen);
    CFileDiskBuffered noFolder;
    EXPECT_EQ(noFolder.Open(Path("no/x.bin").c_str(), 64, CFileDiskBuffered::eFileModeWrite), eErrFileCreate);
    // Any mode other than writing reads.
    CFileDiskBuffered odd;
    EXPECT_EQ(odd.Open(Path("a.bin").c_str(), 64, static_cast<CFileDiskBuffered::EFileOpenMode>(5)), eErrNone);
    uint8_t b = 0;
    EXPECT_EQ(odd.GetByte(b), eErrNone);
    EXPECT_EQ(b, Pattern(10)[0]);
}

TEST_F(BufferedFileTest, WritesWaitInTheBufferUntilItOverflowsOrIsFlushed) {
    const std::string path = Path("w.bin");
    CFileDiskBuffered w;
    ASSERT_EQ(w.Open(path.c_str(), 64, CFileDiskBuffered::eFileModeWrite), eErrNone);
    const Bytes full = Pattern(64);
    // Exactly 64 bytes fill the buffer without overflowing it, so nothing is on disk yet; the next
    // single byte is what pushes the full buffer out.
    EXPECT_EQ(w.PutBytes(full.data(), 64), eErrNone);
    EXPECT_EQ(w.GetBytesWritten(), 0u);
    EXPECT_EQ(ReadAll(path).size(), 0u);
    EXPECT_EQ(w.PutByte(0x77), eErrNone);
    // The counter covers bytes handed to the file, not bytes accepted: 65 were put, 64 are counted
    // and one still waits.
    EXPECT_EQ(w.GetBytesWritten(), 64u);
    EXPECT_EQ(ReadAll(path), full);
    const Bytes big = Pattern(1000, 2);
    EXPECT_EQ(w.PutBytes(big.data(), 1000), eErrNone);  // 1 + 1000 bytes: 15 more buffers go out
    // The waiting byte and the 1000 new ones make 1001 = 15 * 64 + 41, so 960 go out on top of the
    // first 64 and 41 stay in the buffer.
    EXPECT_EQ(w.GetBytesWritten(), 64u * 16);
    // PutBuffer sends a partly filled buffer too: 1024 + 41 = 1065.
    EXPECT_EQ(w.PutBuffer(), eErrNone);
    EXPECT_EQ(w.GetBytesWritten(), 1065u);
    EXPECT_EQ(w.PutWord(0x0102), eErrNone);
    EXPECT_EQ(w.Flush(), eErrNone);
    // The word 0x0102 is stored low byte first, hence 0x02, 0x01 at the end.
    EXPECT_EQ(ReadAll(path), Concat({full, {0x77}, big, {0x02, 0x01}}));

    // Neither Close nor the destructor writes what is still waiting.
    {
        // The inner scope destroys the writer before the file is read, so the check covers the
        // destructor and not just a pending write.
        CFileDiskBuffered lost;
        ASSERT_EQ(lost.Open(Path("lost.bin").c_str(), 64, CFileDiskBuffered::eFileModeWrite), eErrNone);
        lost.PutDWord(1);
    }
    EXPECT_EQ(ReadAll(Path("lost.bin")).size(), 0u);
}

TEST_F(BufferedFileTest, RoundTripAcrossBufferBoundaries) {
    const std::string path = Path("rt.bin");
    const Bytes block = Pattern(200, 3);
    {
        CFileDiskBuffered w;
        ASSERT_EQ(w.Open(path.c_str(), 64, CFileDiskBuffered::eFileModeWrite), eErrNone);
        // These three writes take 1 + 2 + 4 = 7 bytes, which keeps the following block off the
        // buffer's boundaries.
        EXPECT_EQ(w.PutByte(0x11), eErrNone);
        EXPECT_EQ(w.PutWord(0x2233), eErrNone);
        EXPECT_EQ(w.PutDWord(0x44556677), eErrNone);
        EXPECT_EQ(w.PutBytes(block.data(), 200), eErrNone);
        // A word and a double word split by the buffer's end (207 % 64 = 15; 64 - 15 - 47 = 2 bytes left).
        EXPECT_EQ(w.PutBytes(block.data(), 47), eErrNone);
        // It starts at offset 254, so two of its bytes end the fourth buffer (up to 256) and the
        // other two begin the fifth.
        EXPECT_EQ(w.PutDWord(0xA1B2C3D4), eErrNone);
        EXPECT_EQ(w.PutWord(0xE5F6), eErrNone);
        EXPECT_EQ(w.Flush(), eErrNone);
        // 7 + 200 + 47 + 4 + 2 = 260; the last 4 bytes are counted only because Flush has run.
        EXPECT_EQ(w.GetBytesWritten(), 260u);
    }
    const Bytes expected =
        Concat({{0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44}, block, Bytes(block.begin(), block.begin() + 47),
                {0xD4, 0xC3, 0xB2, 0xA1, 0xF6, 0xE5}});
    // The stored bytes are checked before anything is read through the class, so an error in
    // writing cannot be cancelled out by a matching error in reading.
    ASSERT_EQ(ReadAll(path), expected);

    CFileDiskBuffered r;
    ASSERT_EQ(r.Open(path.c_str(), 64, CFileDiskBuffered::eFileModeRead), eErrNone);
    EXPECT_EQ(r.GetFileSize(), 260u);
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t d = 0;
    // Peeking must not move the position: the GetByte that follows has to return the same 0x11.
    EXPECT_EQ(r.PeekByte(b), eErrNone);
    EXPECT_EQ(b, 0x11);
    EXPECT_EQ(r.GetByte(b), eErrNone);
    EXPECT_EQ(b, 0x11);
    EXPECT_EQ(r.GetWord(w), eErrNone);
    EXPECT_EQ(w, 0x2233);
    EXPECT_EQ(r.GetDWord(d), eErrNone);
    EXPECT_EQ(d, 0x44556677u);
    Bytes back(247);
    // One call covers both blocks, 200 + 47 bytes, and so has to refill the buffer several times
    // on its way from offset 7 to 254.
    EXPECT_EQ(r.GetBytes(back.data(), 247), eErrNone);
    EXPECT_EQ(back, Concat({block, Bytes(block.begin(), block.begin() + 47)}));
    EXPECT_EQ(r.GetCurrentReadPosition(), 254u);
    // The read side of the split: two bytes come from the window ending at 256 and two from the
    // next one.
    EXPECT_EQ(r.GetDWord(d), eErrNone);
    EXPECT_EQ(d, 0xA1B2C3D4u);
    EXPECT_EQ(r.GetWord(w), eErrNone);
    EXPECT_EQ(w, 0xE5F6);
    // At the end of the file every reader fails with 202 and sets word outputs to 0.
    EXPECT_EQ(r.GetByte(b), eErrFileRead);
    EXPECT_EQ(r.PeekByte(b), eErrFileRead);
    // A nonzero start value shows that the failing call itself sets the output to 0.
    w = 9;
    EXPECT_EQ(r.GetWord(w), eErrFileRead);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(r.GetBytes(back.data(), 1), eErrFileRead);
}

TEST_F(BufferedFileTest, SkipBytesLandsOnTheRightByte) {
    const Bytes data = Pattern(1000, 8);
    WriteAll(Path("s.bin"), data);
    struct Case {
        uint32_t start, skip;
    };
    // The pairs aim at the edges of a 64-byte window. From 10, a skip of 53 lands on its last byte
    // (63), 54 on the first byte after it and 55 one further. 100 + 500 passes over whole windows,
    // and 0 + 999 and 500 + 499 reach the last byte of the file.
    const std::vector<Case> cases = {{0, 0},   {0, 1},    {0, 63},   {0, 64},   {0, 65},   {10, 53},
                                     {10, 54}, {10, 55},  {63, 1},   {64, 64},  {100, 500}, {1, 127},
                                     {0, 999}, {500, 499}};
    for (const auto& c : cases) {
        CFileDiskBuffered r;
        ASSERT_EQ(r.Open(Path("s.bin").c_str(), 64, CFileDiskBuffered::eFileModeRead), eErrNone);
        Bytes head(c.start);
        // For a start of 0 this asks for zero bytes with a pointer that may be null, and it must
        // still succeed.
        ASSERT_EQ(r.GetBytes(head.data(), c.start), eErrNone);
        EXPECT_EQ(r.SkipBytes(c.skip), eErrNone) << c.start << "+" << c.skip;
        EXPECT_EQ(r.GetCurrentReadPosition(), c.start + c.skip) << c.start << "+" << c.skip;
        uint8_t b = 0;
        EXPECT_EQ(r.GetByte(b), eErrNone);
        // The position alone could be right while the buffer holds the wrong window, so the byte
        // found there is compared as well.
        EXPECT_EQ(b, data[c.start + c.skip]) << c.start << "+" << c.skip;
    }
    // To the end is fine; past it is not.
    CFileDiskBuffered r;
    ASSERT_EQ(r.Open(Path("s.bin").c_str(), 64, CFileDiskBuffered::eFileModeRead), eErrNone);
    // Skipping exactly to the end succeeds and leaves nothing to read; from there even a skip of 1
    // fails.
    EXPECT_EQ(r.SkipBytes(1000), eErrNone);
    uint8_t b = 0;
    EXPECT_EQ(r.GetByte(b), eErrFileRead);
    EXPECT_EQ(r.SkipBytes(1), eErrFileRead);
}

TEST_F(BufferedFileTest, LengthEncodings) {
    struct Case {
        uint32_t length;
        Bytes stored;
    };
    // Three forms, each escaped by the largest value of the one before. Up to 254 the length is
    // one byte; from 255 to 65534 it is 0xFF and a word; from 65535 it is 0xFF, the word 0xFFFF
    // and a double word. Numbers are low byte first: 70000 is 0x00011170, stored as 70 11 01 00.
    // The values 255 and 65535 need the longer form because their short form is the escape itself.
    const std::vector<Case> cases = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {65534, {0xFF, 0xFE, 0xFF}},
        {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        const std::string path = Path("len" + std::to_string(c.length));
        {
            CFileDiskBufferedTagged w;
            ASSERT_EQ(w.Open(path.c_str(), 64, CFileDiskBuffered::eFileModeWrite), eErrNone);
            EXPECT_EQ(w.PutLength(c.length), eErrNone);
            EXPECT_EQ(w.Flush(), eErrNone);
        }
        EXPECT_EQ(ReadAll(path), c.stored) << c.length;
        CFileDiskBufferedTagged r;
        ASSERT_EQ(r.Open(path.c_str(), 64, CFileDiskBuffered::eFileModeRead), eErrNone);
        // Starting from 1 shows that the stored length 0 is really written to the output.
        uint32_t length = 1;
        EXPECT_EQ(r.GetLength(length), eErrNone);
        EXPECT_EQ(length, c.length);
    }
}

// A file of six fields, made by hand from the stored form: tag, length, data.
TEST_F(BufferedFileTest, TaggedFieldsMatchAHandMadeFile) {
    // With the 3-byte string and the empty field, these sizes reach all three length forms and
    // both sides of the step from 254 to 255.
    const Bytes f3 = Pattern(300, 3), f4 = Pattern(70000, 4), f5 = Pattern(254, 5), f6 = Pattern(255, 6);
    // The last header is easy to misread: its first 0xFF is the tag, which is not escaped, the
    // second announces a word, and FF 00 is the length 255.
    const Bytes fixture = Concat({{0x07, 0x03, 'a', 'b', 'c'},
                                  {0x02, 0x00},
                                  {0x03, 0xFF, 0x2C, 0x01},
                                  f3,
                                  {0x04, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00},
                                  f4,
                                  {0x05, 0xFE},
                                  f5,
                                  {0xFF, 0xFF, 0xFF, 0x00},
                                  f6});
    const std::string path = Path("tagged.bin");
    {
        CFileDiskBufferedTagged w;
        ASSERT_EQ(w.Open(path.c_str(), 64, CFileDiskBuffered::eFileModeWrite), eErrNone);
        // The string's field holds its three letters and no terminating zero.
        EXPECT_EQ(w.PutString(7, "abc"), eErrNone);
        // A null pointer is accepted with length 0 but refused below with length 5. The refused
        // calls must leave no tag or length behind, or the file would no longer match the fixture.
        EXPECT_EQ(w.PutTaggedField(2, 0, nullptr), eErrNone);
        EXPECT_EQ(w.PutTaggedField(3, 300, f3.data()), eErrNone);
        EXPECT_EQ(w.PutTaggedField(4, 70000, f4.data()), eErrNone);
        EXPECT_EQ(w.PutTaggedField(5, 254, f5.data()), eErrNone);
        EXPECT_EQ(w.PutTaggedField(0xFF, 255, f6.data()), eErrNone);
        EXPECT_EQ(w.PutTaggedField(1, 5, nullptr), eErrInvalidParameter);
        EXPECT_EQ(w.PutString(1, nullptr), eErrInvalidParameter);
        EXPECT_EQ(w.Flush(), eErrNone);
    }
    ASSERT_EQ(ReadAll(path), fixture);

    CFileDiskBufferedTagged r;
    ASSERT_EQ(r.Open(path.c_str(), 64, CFileDiskBuffered::eFileModeRead), eErrNone);
    const std::vector<std::pair<uint8_t, Bytes>> fields = {
        {7, {'a', 'b', 'c'}}, {2, {}}, {3, f3}, {4, f4}, {5, f5}, {0xFF, f6}};
    Bytes data(70000);
    for (const auto& [tag, expected] : fields) {
        uint8_t t = 0;
        // The caller reads the tag itself; GetTaggedField starts at the length, so leaving out
        // this read would take the tag for a length.
        ASSERT_EQ(r.GetByte(t), eErrNone);
        EXPECT_EQ(t, tag);
        uint32_t length = 0;
        ASSERT_EQ(r.GetTaggedField(data.data(), 70000, length), eErrNone) << int(tag);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + length), expected) << int(tag);
    }
    uint8_t t = 0;
    EXPECT_EQ(r.GetByte(t), eErrFileRead);
    EXPECT_EQ(r.GetCurrentReadPosition(), fixture.size());
}

// The reader is told the destination's size: a longer field is refused before
// a byte is copied, and its length lets the caller skip it.
TEST_F(BufferedFileTest, FieldLongerThanTheDestinationIsRefused) {
    WriteAll(Path("f.bin"), Concat({{0x01, 10}, Pattern(10), {0x02, 2, 'o', 'k'}}));
    CFileDiskBufferedTagged r;
    ASSERT_EQ(r.Open(Path("f.bin").c_str(), 64, CFileDiskBuffered::eFileModeRead), eErrNone);
    uint8_t tag = 0;
    ASSERT_EQ(r.GetByte(tag), eErrNone);
    // The 0xEE filler makes any byte written by the refused call visible.
    Bytes buffer(8, 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(r.GetTaggedField(buffer.data(), 4, length), eErrFileRead);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(buffer, Bytes(8, 0xEE));
    // The refusal leaves the reader just behind the length, on the first data byte, so skipping 10
    // bytes lands on the next tag.
    ASSERT_EQ(r.SkipBytes(length), eErrNone);
    ASSERT_EQ(r.GetByte(tag), eErrNone);
    EXPECT_EQ(tag, 2);
    // A destination of exactly the field's length is enough.
    EXPECT_EQ(r.GetTaggedField(buffer.data(), 2, length), eErrNone);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buffer[0], 'o');
    EXPECT_EQ(buffer[1], 'k');
}

// A field cut short by the end of the file: the last refill brought 5 bytes,
// the rest of the buffer still holds the previous window's 'A's.
TEST_F(BufferedFileTest, FieldCutShortFailsAndHandsOutNoOldBytes) {
    WriteAll(Path("c.bin"), Concat({Bytes(64, 'A'), {0x09, 10, 'x', 'y', 'z'}}));
    CFileDiskBufferedTagged r;
    ASSERT_EQ(r.Open(Path("c.bin").c_str(), 64, CFileDiskBuffered::eFileModeRead), eErrNone);
    Bytes filler(64);
    // Uses up the first window, so reading the tag brings in the short second one: tag, length and
    // three of the ten promised bytes.
    ASSERT_EQ(r.GetBytes(filler.data(), 64), eErrNone);
    uint8_t tag = 0;
    ASSERT_EQ(r.GetByte(tag), eErrNone);
    Bytes buffer(16, 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(r.GetTaggedField(buffer.data(), 16, length), eErrFileRead);
    // Only old bytes are ruled out here; what the failed call does with 'x', 'y' and 'z' is left
    // open.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 'A'), 0);
}

// PeekByte on a used-up buffer refills it, as GetByte does, instead of reading
// the byte after the buffer.
TEST_F(BufferedFileTest, PeekByteRefillsAUsedUpBuffer) {
    const Bytes data = Pattern(100);
    WriteAll(Path("p.bin"), data);
    CFileDiskBuffered r;
    ASSERT_EQ(r.Open(Path("p.bin").c_str(), 64, CFileDiskBuffered::eFileModeRead), eErrNone);
    Bytes first(64);
    // Reading exactly 64 bytes leaves the buffer used up but not yet refilled, which is the state
    // under test.
    ASSERT_EQ(r.GetBytes(first.data(), 64), eErrNone);
    uint8_t peeked = 0, got = 0;
    EXPECT_EQ(r.PeekByte(peeked), eErrNone);
    EXPECT_EQ(peeked, data[64]);
    EXPECT_EQ(r.GetByte(got), eErrNone);
    EXPECT_EQ(got, data[64]);
    // 64 bytes and one GetByte give 65; the peek, although it refilled the buffer, adds nothing.
    EXPECT_EQ(r.GetCurrentReadPosition(), 65u);
}

}  // namespace
