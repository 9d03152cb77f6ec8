#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "framework/files/QFileMemory.h"
#include "framework/tests/FileTestSupport.h"
#include "platform/progress/StatusControl.h"

namespace {

using namespace file_test;

class DiskFileTest : public LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        ASSERT_TRUE(m_dir.Ok());
    }
    std::string Path(const std::string& name) { return m_dir.Path(name); }
    CTempDir m_dir;
};

// A file that records the counts of the reads and writes passed to a memory file.
class CRecordingFile : public CQFileMemory {
public:
    void Write(void* const buffer, uint32_t count) override {
        m_writes.push_back(count);
        CQFileMemory::Write(buffer, count);
    }
    std::vector<uint32_t> m_writes;
};

int32_t AlwaysCancel(CStatusControl*) { return 1; }

TEST_F(DiskFileTest, PathOfAtMost512Characters) {
    const std::string longest(512, 'a');
    const std::string tooLong(513, 'a');
    CQFileDisk a(longest.c_str());
    EXPECT_EQ(std::string(a.GetFilePathname()), longest);
    EXPECT_EQ(CQCode([&] { CQFileDisk b(tooLong.c_str()); }), eErrInvalidParameter);

    CQFileDisk c;
    EXPECT_STREQ(c.GetFilePathname(), "");
    EXPECT_EQ(CQCode([&] { c.SetFilePathname(tooLong.c_str()); }), eErrInvalidParameter);
    EXPECT_STREQ(c.GetFilePathname(), "");
    c.SetFilePathname("x");
    // A second path is refused, even the same one.
    EXPECT_EQ(CQCode([&] { c.SetFilePathname("x"); }), eErrInvalidParameter);
    EXPECT_EQ(CQCode([&] { c.SetFilePathname("y"); }), eErrInvalidParameter);
    EXPECT_STREQ(c.GetFilePathname(), "x");
}

TEST_F(DiskFileTest, RoundTripThroughEveryOriginAndByteOrder) {
    CQFileDisk f(Path("rt.bin").c_str());
    f.Open(vcQFile::eOpenReadWrite);
    CheckRoundTrip(f);
    f.Flush();
    f.Close();
    EXPECT_EQ(ReadAll(Path("rt.bin")), RoundTripBytes());

    // Reading and writing keeps the contents; seeking past the end is allowed and reads nothing there.
    f.Open(vcQFile::eOpenReadWrite);
    EXPECT_EQ(f.GetFileSize(), kRoundTripSize);
    EXPECT_EQ(f.Seek(100, vcQFile::eSeekBegin), 100u);
    uint8_t b[4];
    EXPECT_EQ(f.Read(b, 4, false), 0u);
    f.Close();
    EXPECT_EQ(ReadAll(Path("rt.bin")), RoundTripBytes());
}

TEST_F(DiskFileTest, OpenRulesAndReasons) {
    const std::string missing = Path("missing.bin");
    CQFileDisk reader(missing.c_str());
    EXPECT_EQ(CQCode([&] { reader.Open(vcQFile::eOpenRead); }), eErrFileOpen);
    EXPECT_EQ(CQCode([&] { reader.GetFileSize(); }), eErrInvalidParameter);  // still closed

    // Reading and writing creates a missing file; a second Open fails and leaves the first intact.
    CQFileDisk rw(missing.c_str());
    rw.Open(vcQFile::eOpenReadWrite);
    rw.WriteByte(7);
    EXPECT_EQ(CQCode([&] { rw.Open(vcQFile::eOpenRead); }), eErrInvalidParameter);
    EXPECT_EQ(rw.Seek(0, vcQFile::eSeekBegin), 0u);
    uint8_t b = 0;
    EXPECT_EQ(rw.Read(&b, 1, true), 1u);
    EXPECT_EQ(b, 7);
    rw.Close();
    rw.Close();  // closing a closed file is harmless

    // Writing truncates.
    WriteAll(Path("full.bin"), Pattern(100));
    CQFileDisk writer(Path("full.bin").c_str());
    writer.Open(vcQFile::eOpenWrite);
    EXPECT_EQ(writer.GetFileSize(), 0u);
    writer.Close();

    // Reasons outside 1 to 3 open nothing and count as a failed creation.
    EXPECT_EQ(CQCode([&] { writer.Open(vcQFile::eNotOpen); }), eErrFileCreate);
    EXPECT_EQ(CQCode([&] { writer.Open(static_cast<vcQFile::OpenReason>(4)); }), eErrFileCreate);
    EXPECT_EQ(CQCode([&] { writer.GetFileSize(); }), eErrInvalidParameter);

    CQFileDisk noPath;
    EXPECT_EQ(CQCode([&] { noPath.Open(vcQFile::eOpenRead); }), eErrInvalidParameter);
    CQFileDisk inMissingFolder(Path("no/such.bin").c_str());
    EXPECT_EQ(CQCode([&] { inMissingFolder.Open(vcQFile::eOpenWrite); }), eErrFileCreate);
    EXPECT_EQ(CQCode([&] { inMissingFolder.Open(vcQFile::eOpenReadWrite); }), eErrFileCreate);

    // A folder is no file, also for reading (Linux would open it).
    CQFileDisk folder(Path("").c_str());
    EXPECT_EQ(CQCode([&] { folder.Open(vcQFile::eOpenRead); }), eErrFileOpen);
}

TEST_F(DiskFileTest, OperationsInTheWrongStateFailWith101) {
    WriteAll(Path("a.bin"), Pattern(10));
    CQFileDisk f(Path("a.bin").c_str());
    uint8_t b[4] = {};
    struct Case {
        const char* what;
        vcQFile::OpenReason reason;  // eNotOpen: closed
        std::function<void()> op;
    };
    const std::vector<Case> cases = {
        {"GetFileSize closed", vcQFile::eNotOpen, [&] { f.GetFileSize(); }},
        {"Seek closed", vcQFile::eNotOpen, [&] { f.Seek(0, vcQFile::eSeekBegin); }},
        {"Read closed", vcQFile::eNotOpen, [&] { f.Read(b, 1, false); }},
        {"Write closed", vcQFile::eNotOpen, [&] { f.Write(b, 1); }},
        {"Flush closed", vcQFile::eNotOpen, [&] { f.Flush(); }},
        {"Write when reading", vcQFile::eOpenRead, [&] { f.Write(b, 1); }},
        {"Flush when reading", vcQFile::eOpenRead, [&] { f.Flush(); }},
        {"Read when writing", vcQFile::eOpenWrite, [&] { f.Read(b, 1, false); }},
        {"Read into null", vcQFile::eOpenReadWrite, [&] { f.Read(nullptr, 1, false); }},
        {"Write from null", vcQFile::eOpenReadWrite, [&] { f.Write(nullptr, 0); }},
    };
    for (const auto& c : cases) {
        if (c.reason != vcQFile::eNotOpen) f.Open(c.reason);
        EXPECT_EQ(CQCode(c.op), eErrInvalidParameter) << c.what;
        f.Close();
    }
    CQFileDisk noPath;
    EXPECT_EQ(CQCode([&] { noPath.Delete(); }), eErrInvalidParameter);
}

TEST_F(DiskFileTest, DeleteClosesFirstAndKeepsThePath) {
    const std::string path = Path("d.bin");
    CQFileDisk f(path.c_str());
    f.Open(vcQFile::eOpenWrite);
    f.WriteByte(1);
    f.Delete();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(CQCode([&] { f.GetFileSize(); }), eErrInvalidParameter);
    EXPECT_EQ(std::string(f.GetFilePathname()), path);
    EXPECT_EQ(CQCode([&] { f.Delete(); }), eErrFileDelete);
    // The object opens again.
    f.Open(vcQFile::eOpenReadWrite);
    EXPECT_EQ(f.GetFileSize(), 0u);
}

TEST_F(DiskFileTest, CopyMovesWholeBlocksAndEndsWithAShortRead) {
    // Sizes around the block of 32767 bytes; a multiple ends with a read and a write of 0 bytes.
    struct Case {
        uint32_t size;
        std::vector<uint32_t> writes;
    };
    const std::vector<Case> cases = {
        {0, {0}},
        {1, {1}},
        {32766, {32766}},
        {32767, {32767, 0}},
        {32768, {32767, 1}},
        {65534, {32767, 32767, 0}},
        {100000, {32767, 32767, 32767, 1699}},
    };
    for (const auto& c : cases) {
        const Bytes data = Pattern(c.size, c.size);
        WriteAll(Path("src.bin"), data);
        CQFileDisk source(Path("src.bin").c_str());
        CRecordingFile target;
        target.SetMemoryMode(vcQFile::eMemoryManaged, QmmHandle());
        target.Copy(&source, nullptr);
        EXPECT_EQ(target.m_writes, c.writes) << c.size;
        EXPECT_EQ(CQCode([&] { source.GetFileSize(); }), eErrInvalidParameter) << "source left open";
        EXPECT_EQ(CQCode([&] { target.GetFileSize(); }), eErrAlreadyOpen) << "target left open";

        // Disk to disk, over a longer file that is truncated.
        WriteAll(Path("dst.bin"), Pattern(c.size + 500, 99));
        CQFileDisk dest(Path("dst.bin").c_str());
        dest.Copy(&source, nullptr);
        EXPECT_EQ(ReadAll(Path("dst.bin")), data) << c.size;
    }
}

TEST_F(DiskFileTest, CopyBetweenMemoryAndDisk) {
    const Bytes data = Pattern(70000, 3);
    CQFileMemory memory(vcQFile::eOpenWrite);
    memory.Write(const_cast<uint8_t*>(data.data()), 70000);
    memory.Close();
    CQFileDisk disk(Path("m.bin").c_str());
    disk.Copy(&memory, nullptr);
    EXPECT_EQ(ReadAll(Path("m.bin")), data);

    CQFileMemory back;
    back.Copy(&disk, nullptr);
    back.Open(vcQFile::eOpenRead);
    ASSERT_EQ(back.GetFileSize(), 70000u);
    Bytes read(70000);
    back.Read(read.data(), 70000, true);
    EXPECT_EQ(read, data);
}

TEST_F(DiskFileTest, AppendAddsAtThePositionAndLeavesTheTargetOpen) {
    WriteAll(Path("part.bin"), Pattern(40000, 5));
    CQFileDisk source(Path("part.bin").c_str());
    CQFileDisk target(Path("whole.bin").c_str());
    target.Open(vcQFile::eOpenWrite);
    target.WriteDWord(0xCAFEBABE, vcQFile::eBigEndian);
    CStatusControl root;
    target.Append(&source, &root);
    target.WriteByte(0xEE);  // still open for writing
    target.Close();
    Bytes expected = {0xCA, 0xFE, 0xBA, 0xBE};
    const Bytes part = Pattern(40000, 5);
    expected.insert(expected.end(), part.begin(), part.end());
    expected.push_back(0xEE);
    EXPECT_EQ(ReadAll(Path("whole.bin")), expected);
    EXPECT_EQ(CQCode([&] { source.GetFileSize(); }), eErrInvalidParameter);
}

TEST_F(DiskFileTest, CancelStopsCopyAndAppendWith100AndClosesBoth) {
    WriteAll(Path("src.bin"), Pattern(100000));
    CStatusControl root;
    root.m_pfnQueryCancel = AlwaysCancel;

    CQFileDisk source(Path("src.bin").c_str());
    CQFileDisk dest(Path("dst.bin").c_str());
    EXPECT_EQ(CQCode([&] { dest.Copy(&source, &root); }), eErrUserAbort);
    EXPECT_EQ(CQCode([&] { source.GetFileSize(); }), eErrInvalidParameter);
    EXPECT_EQ(CQCode([&] { dest.GetFileSize(); }), eErrInvalidParameter);
    EXPECT_EQ(ReadAll(Path("dst.bin")).size(), 32767u);  // the first block went out before the tick

    CStatusControl root2;
    root2.m_pfnQueryCancel = AlwaysCancel;
    dest.Open(vcQFile::eOpenWrite);
    EXPECT_EQ(CQCode([&] { dest.Append(&source, &root2); }), eErrUserAbort);
    EXPECT_EQ(CQCode([&] { source.GetFileSize(); }), eErrInvalidParameter);
    EXPECT_EQ(CQCode([&] { dest.GetFileSize(); }), eErrInvalidParameter);
}

// POSIX opens a file for writing while it is open for reading, and truncates
// it: a copy onto itself would leave it empty.
TEST_F(DiskFileTest, CopyOntoItselfIsRefusedBeforeTruncation) {
    const Bytes data = Pattern(5000);
    const std::string path = Path("self.bin");
    WriteAll(path, data);
    ASSERT_EQ(::link(path.c_str(), Path("hard.bin").c_str()), 0);
    ASSERT_EQ(::symlink(path.c_str(), Path("soft.bin").c_str()), 0);
    for (const std::string& other : {path, Path("hard.bin"), Path("soft.bin")}) {
        CQFileDisk source(path.c_str());
        CQFileDisk target(other.c_str());
        EXPECT_EQ(CQCode([&] { target.Copy(&source, nullptr); }), eErrFileCreate) << other;
        EXPECT_EQ(ReadAll(path), data) << other;
        EXPECT_EQ(CQCode([&] { source.GetFileSize(); }), eErrInvalidParameter);
        EXPECT_EQ(CQCode([&] { target.GetFileSize(); }), eErrInvalidParameter);
    }
}

// Appending a file to itself would read what it has just written, without end.
TEST_F(DiskFileTest, AppendToItselfIsRefused) {
    const Bytes data = Pattern(70000);
    const std::string path = Path("self.bin");
    WriteAll(path, data);
    CQFileDisk source(path.c_str());
    CQFileDisk target(path.c_str());
    target.Open(vcQFile::eOpenReadWrite);
    target.Seek(0, vcQFile::eSeekEnd);
    EXPECT_EQ(CQCode([&] { target.Append(&source, nullptr); }), eErrFileOpen);
    EXPECT_EQ(ReadAll(path), data);
}

// Sizes and positions from 4 GiB on cannot be handed out in 32 bits; cutting
// them would give a wrong size (5 GiB reads as 1 GiB) or position.
TEST_F(DiskFileTest, SizesAndPositionsBeyond32BitsFailWith208) {
    const std::string path = Path("huge.bin");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const bool sparse = ::ftruncate(fd, off_t(5) << 30) == 0;
        ::close(fd);
        if (!sparse) GTEST_SKIP() << "no sparse 5 GiB file here";
    }
    CQFileDisk f(path.c_str());
    f.Open(vcQFile::eOpenRead);
    EXPECT_EQ(CQCode([&] { f.GetFileSize(); }), eErrFileSeek);
    EXPECT_EQ(f.Seek(INT32_MAX, vcQFile::eSeekBegin), 0x7FFFFFFFu);
    EXPECT_EQ(f.Seek(INT32_MAX, vcQFile::eSeekCurrent), 0xFFFFFFFEu);
    EXPECT_EQ(CQCode([&] { f.Seek(2, vcQFile::eSeekCurrent); }), eErrFileSeek);
    EXPECT_EQ(CQCode([&] { f.Seek(0, vcQFile::eSeekEnd); }), eErrFileSeek);
    // The failed seeks left the position where it was.
    EXPECT_EQ(f.Seek(0, vcQFile::eSeekCurrent), 0xFFFFFFFEu);
    f.Close();
    // A copy of it stops at the size, before any data moves.
    CQFileDisk dest(Path("copy.bin").c_str());
    EXPECT_EQ(CQCode([&] { dest.Copy(&f, nullptr); }), eErrFileSeek);
    EXPECT_EQ(ReadAll(Path("copy.bin")).size(), 0u);
}

// A read that fails with nothing read is an error, not the end of the file.
TEST_F(DiskFileTest, ReadFailureWithNothingReadIsAnError) {
    // Address 0 of the process is never mapped: reading it there fails with EIO.
    CQFileDisk f("/proc/self/mem");
    if (CQCode([&] { f.Open(vcQFile::eOpenRead); }) != -1) GTEST_SKIP() << "no /proc/self/mem";
    uint8_t b[16];
    EXPECT_EQ(CQCode([&] { f.Read(b, 16, false); }), eErrFileRead);
    EXPECT_EQ(CQCode([&] { f.Read(b, 16, true); }), eErrFileRead);
}

}  // namespace
