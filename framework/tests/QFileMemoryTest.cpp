#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/files/QFileMemory.h"
#include "framework/tests/FileTestSupport.h"
#include "platform/memory/GlobalMemory.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

using namespace file_test;

class MemoryFileTest : public LeakCheckedTest {};

size_t BlockSize(CQFileMemory& f) {
    QmmHandle block;
    f.GetMemoryBuffer(block);
    return block ? _QMM_GlobalSize(block) : 0;
}

void WriteBytes(vcQFile& f, const Bytes& b) { f.Write(const_cast<uint8_t*>(b.data()), static_cast<uint32_t>(b.size())); }

Bytes ReadBytes(vcQFile& f, uint32_t n) {
    Bytes b(n);
    b.resize(f.Read(b.data(), n, false));
    return b;
}

QmmHandle BlockWith(const Bytes& bytes) {
    QmmHandle block = _QMM_GlobalAlloc(GMEM_MOVEABLE, bytes.size(), QMM_HERE);
    void* p = _QMM_GlobalLock(block, 0, 0, QMM_HERE);
    std::memcpy(p, bytes.data(), bytes.size());
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    return block;
}

// One file per storage kind, open for reading and writing; lent storage is
// exactly as large as the round trip.
struct SModeCase {
    const char* name;
    vcQFile::FileMemoryMode mode;
};

class MemoryFileModeTest : public MemoryFileTest, public ::testing::WithParamInterface<SModeCase> {};

TEST_P(MemoryFileModeTest, RoundTripAndDataStaysAcrossClose) {
    // Lent blocks move whenever they are not locked: a stale address would show.
    qmm_test::SetMoveOnLock(true);
    const auto mode = GetParam().mode;
    CQFileMemory f;
    QmmHandle lent;
    Bytes pointerStorage(kRoundTripSize, 0x11);
    if (mode == vcQFile::eMemoryAttached) {
        lent = BlockWith(Bytes(kRoundTripSize, 0x11));
        EXPECT_EQ(f.SetMemoryMode(mode, lent), 1);
    } else if (mode == vcQFile::eMemoryPointer) {
        EXPECT_EQ(f.SetPointerMemoryMode(pointerStorage.data(), kRoundTripSize), 1);
    } else {
        EXPECT_EQ(f.SetMemoryMode(mode, QmmHandle()), 1);
    }
    f.Open(vcQFile::eOpenReadWrite);
    CheckRoundTrip(f);
    f.Close();
    EXPECT_EQ(qmm_test::OpenLocks(), m_nLocks) << "Close keeps no lock";

    f.Open(vcQFile::eOpenRead);
    EXPECT_EQ(f.GetFileSize(), kRoundTripSize);
    EXPECT_EQ(ReadBytes(f, 100), RoundTripBytes());
    EXPECT_EQ(0, std::memcmp(f.GetTempMemPtr(), RoundTripBytes().data(), kRoundTripSize));
    f.Close();
    if (mode == vcQFile::eMemoryPointer) {
        EXPECT_EQ(pointerStorage, RoundTripBytes());
    }

    // Delete drops lent storage and frees owned storage.
    f.Delete();
    if (mode == vcQFile::eMemoryAttached) {
        void* p = _QMM_GlobalLock(lent, 0, 0, QMM_HERE);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(0, std::memcmp(p, RoundTripBytes().data(), kRoundTripSize));
        _QMM_GlobalUnlock(lent, 0, 0, QMM_HERE);
    }
    f.Open(vcQFile::eOpenRead);
    EXPECT_EQ(f.GetFileSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, MemoryFileModeTest,
                         ::testing::Values(SModeCase{"Heap", vcQFile::eMemoryHeap},
                                           SModeCase{"Attached", vcQFile::eMemoryAttached},
                                           SModeCase{"Managed", vcQFile::eMemoryManaged},
                                           SModeCase{"ManagedAlt", vcQFile::eMemoryManagedAlt},
                                           SModeCase{"Pointer", vcQFile::eMemoryPointer}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryFileTest, HeapFileGrowsToWhatIsWrittenAndOpenDoesNotTruncate) {
    CQFileMemory f(vcQFile::eOpenWrite);
    EXPECT_EQ(CQCode([&] { f.GetTempMemPtr(); }), eErrAlreadyOpen);  // nothing written yet
    WriteBytes(f, Pattern(5));
    EXPECT_EQ(f.GetFileSize(), 5u);
    EXPECT_EQ(BlockSize(f), 0u);  // no memory-manager block in heap mode
    WriteBytes(f, Pattern(95, 2));
    f.Close();
    f.Open(vcQFile::eOpenWrite);
    WriteBytes(f, Bytes(10, 0xEE));
    EXPECT_EQ(f.GetFileSize(), 100u);
    f.Close();
    f.Open(vcQFile::eOpenRead);
    Bytes expected(10, 0xEE);
    const Bytes rest = Pattern(95, 2);
    expected.insert(expected.end(), rest.begin() + 5, rest.end());
    EXPECT_EQ(ReadBytes(f, 200), expected);
}

TEST_F(MemoryFileTest, ReadsOfAnEmptyHeapFileFail) {
    CQFileMemory f(vcQFile::eOpenRead);
    uint8_t b[4];
    EXPECT_EQ(CQCode([&] { f.Read(b, 4, false); }), eErrFileRead);
    EXPECT_EQ(CQCode([&] { f.Read(b, 0, false); }), eErrFileRead);
    EXPECT_EQ(f.GetFileSize(), 0u);
    EXPECT_EQ(f.Seek(0, vcQFile::eSeekEnd), 0u);
    EXPECT_EQ(CQCode([&] { f.Seek(1, vcQFile::eSeekEnd); }), eErrFileSeek);
}

TEST_F(MemoryFileTest, ManagedBlocksGrowInWholeGranules) {
    CQFileMemory f;
    f.SetMemoryMode(vcQFile::eMemoryManaged, QmmHandle());
    f.Open(vcQFile::eOpenWrite);
    uint8_t one = 1;
    f.Write(&one, 1);
    EXPECT_EQ(BlockSize(f), 10240u);
    WriteBytes(f, Bytes(10239, 2));  // ends at 10240: no growth
    EXPECT_EQ(BlockSize(f), 10240u);
    f.Write(&one, 1);  // ends at 10241
    EXPECT_EQ(BlockSize(f), 20480u);
    EXPECT_EQ(f.GetFileSize(), 10241u);

    // Growth at another granularity keeps the contents, also when the block moves.
    qmm_test::SetMoveOnLock(true);
    f.SetGranularity(1000);
    EXPECT_EQ(CQCode([&] { f.SetGranularity(0); }), eErrAlreadyOpen);
    const Bytes more = Pattern(30000, 4);
    for (size_t i = 0; i < more.size(); i += 777) {
        const size_t n = std::min<size_t>(777, more.size() - i);
        f.Write(const_cast<uint8_t*>(more.data() + i), static_cast<uint32_t>(n));
    }
    EXPECT_EQ(f.GetFileSize(), 40241u);
    EXPECT_EQ(BlockSize(f), 41000u);
    f.Close();
    f.Open(vcQFile::eOpenRead);
    EXPECT_EQ(f.Seek(10241, vcQFile::eSeekBegin), 10241u);
    EXPECT_EQ(ReadBytes(f, 30000), more);
}

TEST_F(MemoryFileTest, FailedGrowthKeepsTheContents) {
    CQFileMemory f;
    f.SetMemoryMode(vcQFile::eMemoryManagedAlt, QmmHandle());
    f.Open(vcQFile::eOpenReadWrite);
    WriteBytes(f, Pattern(10000));
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(CQCode([&] { WriteBytes(f, Pattern(1000)); }), eErrOutOfMemory);
    qmm_test::Reset();
    EXPECT_EQ(f.GetFileSize(), 10000u);
    EXPECT_EQ(BlockSize(f), 10240u);
    f.Seek(0, vcQFile::eSeekBegin);
    EXPECT_EQ(ReadBytes(f, 20000), Pattern(10000));

    // The first block of an empty file failing to come.
    CQFileMemory g;
    g.SetMemoryMode(vcQFile::eMemoryManaged, QmmHandle());
    g.Open(vcQFile::eOpenWrite);
    qmm_test::FailAllocationAfter(1);
    uint8_t b = 0;
    EXPECT_EQ(CQCode([&] { g.Write(&b, 1); }), eErrOutOfMemory);
}

TEST_F(MemoryFileTest, AttachedBlockNeverGrows) {
    const Bytes data = Pattern(1000);
    QmmHandle block = BlockWith(data);
    CQFileMemory f;
    EXPECT_EQ(f.SetMemoryMode(vcQFile::eMemoryAttached, QmmHandle()), 0);  // an empty handle changes nothing
    EXPECT_EQ(f.SetMemoryMode(vcQFile::eMemoryAttached, block), 1);
    f.Open(vcQFile::eOpenReadWrite);
    EXPECT_EQ(f.GetFileSize(), 1000u);
    EXPECT_EQ(ReadBytes(f, 2000), data);
    f.Seek(990, vcQFile::eSeekBegin);
    WriteBytes(f, Bytes(10, 0xAB));  // up to byte 1000
    EXPECT_EQ(CQCode([&] { WriteBytes(f, Bytes(1, 0xAB)); }), eErrOutOfMemory);
    EXPECT_EQ(CQCode([&] { f.SetSize(1001); }), eErrAlreadyOpen);
    f.Seek(0, vcQFile::eSeekBegin);
    f.SetSize(500);
    EXPECT_EQ(f.GetFileSize(), 500u);
    EXPECT_EQ(CQCode([&] { f.DetachGlobal(); }), eErrAlreadyOpen);
    f.Close();
    EXPECT_EQ(_QMM_GlobalSize(block), 1000u);
}

TEST_F(MemoryFileTest, OriginMovesTheFilesByteZero) {
    Bytes storage = Pattern(100);
    CQFileMemory f;
    f.SetPointerMemoryMode(storage.data(), 100);
    EXPECT_EQ(f.SetMemoryOrigin(16), 1);
    f.Open(vcQFile::eOpenRead);
    EXPECT_EQ(f.GetFileSize(), 84u);
    EXPECT_EQ(f.GetTempMemPtr(), storage.data() + 16);
    EXPECT_EQ(f.Seek(0, vcQFile::eSeekBegin), 0u);
    EXPECT_EQ(ReadBytes(f, 1), Bytes{storage[16]});
    EXPECT_EQ(f.Seek(0, vcQFile::eSeekEnd), 84u);
    f.Close();
    f.Open(vcQFile::eOpenRead);  // starts at the origin again
    EXPECT_EQ(f.Seek(0, vcQFile::eSeekCurrent), 0u);
    EXPECT_EQ(CQCode([&] { f.SetMemoryOrigin(0); }), eErrAlreadyOpen);
    f.Close();
    // In pointer mode the origin stays inside the data.
    EXPECT_EQ(BareCode([&] { f.SetMemoryOrigin(100); }), eErrInvalidParameter);
    f.SetMemoryOrigin(99);
}

TEST_F(MemoryFileTest, SetSizeGrowsAndShrinks) {
    CQFileMemory f(vcQFile::eOpenReadWrite);
    WriteBytes(f, Pattern(50));
    f.SetSize(50);  // unchanged
    EXPECT_EQ(f.GetFileSize(), 50u);
    EXPECT_EQ(CQCode([&] { f.SetSize(49); }), eErrAlreadyOpen);  // below the position
    f.Seek(10, vcQFile::eSeekBegin);
    f.SetSize(10);
    EXPECT_EQ(f.GetFileSize(), 10u);
    f.SetSize(30);
    EXPECT_EQ(f.GetFileSize(), 30u);
    f.Seek(0, vcQFile::eSeekBegin);
    Bytes expected = Pattern(50);
    expected.resize(10);
    expected.resize(30, 0);  // what was cut off does not come back
    EXPECT_EQ(ReadBytes(f, 100), expected);
    f.Close();
    EXPECT_EQ(CQCode([&] { f.SetSize(1); }), eErrAlreadyOpen);

    // A lent pointer cannot grow.
    Bytes storage(20);
    CQFileMemory p;
    p.SetPointerMemoryMode(storage.data(), 20);
    p.Open(vcQFile::eOpenWrite);
    EXPECT_EQ(CQCode([&] { p.SetSize(21); }), eErrAlreadyOpen);
    p.SetSize(5);
    EXPECT_EQ(p.GetFileSize(), 5u);
}

TEST_F(MemoryFileTest, WrongStatesAndTheirCodes) {
    uint8_t b[4] = {};
    CQFileMemory closed;
    EXPECT_EQ(CQCode([&] { closed.GetFileSize(); }), eErrAlreadyOpen);
    EXPECT_EQ(CQCode([&] { closed.Seek(0, vcQFile::eSeekBegin); }), eErrAlreadyOpen);
    EXPECT_EQ(CQCode([&] { closed.Read(b, 1, false); }), eErrAlreadyOpen);
    EXPECT_EQ(CQCode([&] { closed.Write(b, 1); }), eErrAlreadyOpen);
    EXPECT_EQ(CQCode([&] { closed.GetTempMemPtr(); }), eErrAlreadyOpen);
    EXPECT_STREQ(closed.GetFilePathname(), "");

    CQFileMemory reading(vcQFile::eOpenRead);
    EXPECT_EQ(CQCode([&] { reading.Open(vcQFile::eOpenRead); }), eErrAlreadyOpen);
    EXPECT_EQ(CQCode([&] { reading.Write(b, 1); }), eErrAlreadyOpen);
    EXPECT_EQ(CQCode([&] { reading.SetMemoryMode(vcQFile::eMemoryManaged, QmmHandle()); }), eErrAlreadyOpen);
    reading.Flush();
    CQFileMemory writing(vcQFile::eOpenWrite);
    EXPECT_EQ(CQCode([&] { writing.Read(b, 1, false); }), eErrAlreadyOpen);

    // A managed file without a block yet: reads find no block; an empty write needs none.
    CQFileMemory managed;
    managed.SetMemoryMode(vcQFile::eMemoryManaged, QmmHandle());
    managed.Open(vcQFile::eOpenReadWrite);
    EXPECT_EQ(CQCode([&] { managed.Read(b, 1, false); }), eErrAlreadyOpen);
    managed.Write(b, 0);
    EXPECT_EQ(managed.GetFileSize(), 0u);
    EXPECT_EQ(CQCode([&] { managed.GetTempMemPtr(); }), eErrAlreadyOpen);
    EXPECT_EQ(managed.DetachGlobal(), nullptr);
}

TEST_F(MemoryFileTest, BareCodesAreThrownWhereTheHostExpectsThem) {
    CQFileMemory f;
    uint8_t storage[8] = {};
    EXPECT_EQ(BareCode([&] { f.SetPointerMemoryMode(nullptr, 8); }), eErrInvalidParameter);
    EXPECT_EQ(BareCode([&] { f.SetPointerMemoryMode(storage, 0); }), eErrInvalidParameter);
    EXPECT_EQ(BareCode([&] { f.SetMemoryMode(vcQFile::eMemoryPointer, QmmHandle()); }), eErrInvalidParameter);
    f.Open(vcQFile::eOpenRead);
    EXPECT_EQ(BareCode([&] { f.SetPointerMemoryMode(storage, 8); }), eErrAlreadyOpen);
    // Not a CQException.
    EXPECT_EQ(CQCode([&] { f.SetPointerMemoryMode(storage, 8); }), -2);
    f.Close();

    // A lent block freed by its owner cannot be locked: the bare 102.
    QmmHandle block = BlockWith(Pattern(10));
    CQFileMemory a;
    a.SetMemoryMode(vcQFile::eMemoryAttached, block);
    QmmHandle ownersCopy = block;
    _QMM_GlobalFree(ownersCopy, QMM_HERE);
    a.Open(vcQFile::eOpenReadWrite);
    uint8_t b[2];
    EXPECT_EQ(BareCode([&] { a.Read(b, 2, false); }), eErrOutOfMemory);
    EXPECT_EQ(BareCode([&] { a.Write(b, 2); }), eErrOutOfMemory);
    EXPECT_EQ(CQCode([&] { a.GetTempMemPtr(); }), eErrOutOfMemory);
}

TEST_F(MemoryFileTest, DetachGlobalHandsTheBlockOver) {
    CQFileMemory heap(vcQFile::eOpenWrite);
    EXPECT_EQ(CQCode([&] { heap.DetachGlobal(); }), eErrAlreadyOpen);

    CQFileMemory f;
    f.SetMemoryMode(vcQFile::eMemoryManaged, QmmHandle());
    f.Open(vcQFile::eOpenWrite);
    const Bytes data = Pattern(300);
    WriteBytes(f, data);
    EXPECT_EQ(f.GetFileSize(), 300u);
    HGLOBAL global = f.DetachGlobal();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
    EXPECT_EQ(GlobalSize(global), 10240u);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(global));
    EXPECT_EQ(Bytes(p, p + 300), data);
    GlobalUnlock(global);
    GlobalFree(global);

    // The file is empty, closed, and still managed.
    EXPECT_EQ(CQCode([&] { f.GetFileSize(); }), eErrAlreadyOpen);
    f.Open(vcQFile::eOpenReadWrite);
    EXPECT_EQ(f.GetFileSize(), 0u);
    WriteBytes(f, data);
    EXPECT_EQ(BlockSize(f), 10240u);
}

TEST_F(MemoryFileTest, GlobalHandleStaysTheCallers) {
    const Bytes data = Pattern(64);
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE, 64);
    std::memcpy(GlobalLock(global), data.data(), 64);
    GlobalUnlock(global);
    {
        CQFileMemory f;
        EXPECT_EQ(f.SetMemoryMode(vcQFile::eMemoryAttached, global), 1);
        f.Open(vcQFile::eOpenReadWrite);
        EXPECT_EQ(ReadBytes(f, 100), data);
        f.Seek(0, vcQFile::eSeekBegin);
        uint8_t x = 0x5A;
        f.Write(&x, 1);
    }
    // The file is gone, the handle and its memory are still there, with the write.
    EXPECT_EQ(GlobalSize(global), 64u);
    EXPECT_EQ(static_cast<const uint8_t*>(GlobalLock(global))[0], 0x5A);
    GlobalUnlock(global);

    // A mode other than attached ignores the handle.
    CQFileMemory managed;
    EXPECT_EQ(managed.SetMemoryMode(vcQFile::eMemoryManaged, global), 1);
    EXPECT_EQ(BlockSize(managed), 0u);
    GlobalFree(global);
}

// The wrapper of a global handle owns it until it is unwrapped: dropping it
// unwrapped after a failure would free the caller's memory.
TEST_F(MemoryFileTest, FailedSetMemoryModeLeavesTheGlobalHandleAlive) {
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE, 32);
    const int64_t globals = qmm_test::LiveGlobalHandles();
    CQFileMemory f(vcQFile::eOpenRead);
    EXPECT_EQ(CQCode([&] { f.SetMemoryMode(vcQFile::eMemoryAttached, global); }), eErrAlreadyOpen);
    f.Close();
    EXPECT_EQ(BareCode([&] { f.SetMemoryMode(vcQFile::eMemoryPointer, global); }), eErrInvalidParameter);
    EXPECT_EQ(qmm_test::LiveGlobalHandles(), globals);
    EXPECT_EQ(GlobalSize(global), 32u);
    GlobalFree(global);
}

// Without a check the end of a write near 4 GiB wraps to a small value inside
// the storage, and the bytes land 4 GiB past it.
TEST_F(MemoryFileTest, PositionsThatWrapAroundAreRefused) {
    uint8_t storage[32] = {};
    CQFileMemory f;
    f.SetPointerMemoryMode(storage, 16);
    f.Open(vcQFile::eOpenReadWrite);
    // Lent storage cannot grow to these positions; they stay set, as after any failed growth.
    EXPECT_EQ(CQCode([&] { f.Seek(INT32_MAX, vcQFile::eSeekBegin); }), eErrOutOfMemory);
    EXPECT_EQ(CQCode([&] { f.Seek(INT32_MAX, vcQFile::eSeekCurrent); }), eErrOutOfMemory);
    uint8_t data[16];
    std::memset(data, 0xCC, sizeof data);
    EXPECT_EQ(CQCode([&] { f.Write(data, 16); }), eErrOutOfMemory);
    EXPECT_EQ(f.Read(data, 16, false), 0u);
    // A seek past 4 GiB is refused and leaves the position.
    EXPECT_EQ(CQCode([&] { f.Seek(2, vcQFile::eSeekCurrent); }), eErrFileSeek);
    EXPECT_EQ(CQCode([&] { f.Seek(0, vcQFile::eSeekCurrent); }), eErrOutOfMemory);  // still 0xFFFFFFFE
    for (uint8_t v : storage) ASSERT_EQ(v, 0);
}

// Positions between the storage's start and the origin are not the file's:
// reads would return bytes before byte 0, and Seek would hand out a wrapped value.
TEST_F(MemoryFileTest, PositionsBeforeTheOriginAreRefused) {
    Bytes storage = Pattern(100);
    CQFileMemory f;
    f.SetPointerMemoryMode(storage.data(), 100);
    f.SetMemoryOrigin(16);
    f.Open(vcQFile::eOpenRead);
    EXPECT_EQ(f.Seek(10, vcQFile::eSeekBegin), 10u);
    EXPECT_EQ(CQCode([&] { f.Seek(-11, vcQFile::eSeekCurrent); }), eErrFileSeek);
    EXPECT_EQ(CQCode([&] { f.Seek(-85, vcQFile::eSeekEnd); }), eErrFileSeek);
    EXPECT_EQ(f.Seek(0, vcQFile::eSeekCurrent), 10u);  // unchanged by the failures
    EXPECT_EQ(f.Seek(-10, vcQFile::eSeekCurrent), 0u);
    EXPECT_EQ(f.Seek(-84, vcQFile::eSeekEnd), 0u);
}

// An origin set on an empty file lies past the data end until something is
// written; the size is 0 then, not data end minus origin wrapped.
TEST_F(MemoryFileTest, SizeIsZeroWhileTheDataEndIsBelowTheOrigin) {
    CQFileMemory f;
    f.SetMemoryOrigin(16);
    f.Open(vcQFile::eOpenReadWrite);
    EXPECT_EQ(f.GetFileSize(), 0u);
    EXPECT_EQ(f.Seek(0, vcQFile::eSeekEnd), 0u);
    WriteBytes(f, Pattern(5));
    EXPECT_EQ(f.GetFileSize(), 5u);
    EXPECT_EQ(0, std::memcmp(f.GetTempMemPtr(), Pattern(5).data(), 5));
}

// Heap and fresh blocks hold leftovers of other data; bytes that nothing wrote
// (after a seek past the end, or a larger size) read as zero.
TEST_F(MemoryFileTest, BytesNothingWroteReadAsZero) {
    for (auto mode : {vcQFile::eMemoryHeap, vcQFile::eMemoryManaged}) {
        CQFileMemory f;
        f.SetMemoryMode(mode, QmmHandle());
        f.Open(vcQFile::eOpenReadWrite);
        uint8_t a = 'A';
        f.Write(&a, 1);
        f.Seek(3000, vcQFile::eSeekBegin);
        f.Write(&a, 1);
        f.SetSize(6000);
        f.Seek(0, vcQFile::eSeekBegin);
        const Bytes back = ReadBytes(f, 10000);
        ASSERT_EQ(back.size(), 6000u) << mode;
        for (size_t i = 1; i < back.size(); ++i) {
            if (i == 3000) continue;
            ASSERT_EQ(back[i], 0) << "mode " << mode << " byte " << i;
        }
    }
}

// A file changing its kind of storage frees or drops what it held, instead of
// leaking a heap block or growing and freeing a block by the wrong rules.
TEST_F(MemoryFileTest, ChangingTheModeReleasesTheOldStorage) {
    CQFileMemory f(vcQFile::eOpenWrite);
    WriteBytes(f, Pattern(100));
    f.Close();
    EXPECT_EQ(f.SetMemoryMode(vcQFile::eMemoryManaged, QmmHandle()), 1);
    f.Open(vcQFile::eOpenReadWrite);
    EXPECT_EQ(f.GetFileSize(), 0u);
    WriteBytes(f, Pattern(10));
    EXPECT_EQ(BlockSize(f), 10240u);
    f.Close();
    // The same kind keeps its data.
    f.SetMemoryMode(vcQFile::eMemoryManagedAlt, QmmHandle());
    f.Open(vcQFile::eOpenRead);
    EXPECT_EQ(f.GetFileSize(), 10u);
    f.Close();
    uint8_t storage[4] = {};
    f.SetPointerMemoryMode(storage, 4);
    EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
}

}  // namespace
