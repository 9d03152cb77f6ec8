// EncodeBMP through the test host: the bytes of both header layouts, the
// resolution, RLE, and the refusals, which leave an existing file whole.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "pixel/DibIterator.h"
#include "raster/bmp/bmpw.h"
#include "raster/png/pngw.h"
#include "raster/tests/BmpTestSupport.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace bmp_test;
using kff_test::CTestHost;
using Bytes = std::vector<uint8_t>;

// An output file in memory that can fail its Nth write and notes its deletion.
class CMemoryOutput : public vcQFile {
public:
    // A second Open without a Close between is refused. Opening empties the data and goes back to
    // the start, but the write count carries on, so m_nFailWrite counts writes over the object's
    // whole life.
    void Open(OpenReason reason) override {
        if (m_eReason != eNotOpen) ThrowQuorError(eErrInvalidParameter);
        m_eReason = reason;
        m_data.clear();
        m_nPos = 0;
        ++m_nOpens;
    }
    void Write(void* const buffer, uint32_t count) override {
        if (m_eReason == eNotOpen) ThrowQuorError(eErrInvalidParameter);
        // The count rises before the comparison, so 1 fails the first write and the default 0
        // fails none. The throw comes before a byte is stored, so a failed write leaves the data
        // as it was.
        if (++m_nWrites == m_nFailWrite) ThrowQuorError(eErrFileWrite);
        const auto* p = static_cast<const uint8_t*>(buffer);
        // Grows only when the write runs past the end. Four bytes written at position 2 of a
        // 54-byte file replace bytes 2 to 5 and keep the size at 54.
        if (m_data.size() < m_nPos + count) m_data.resize(m_nPos + count);
        std::copy(p, p + count, m_data.begin() + m_nPos);
        m_nPos += count;
    }
    void Flush() override {}
    uint32_t Read(void*, uint32_t, bool) override { ThrowQuorError(eErrInvalidParameter); }
    // The data stays after Close, which lets a test read m_data once the encoder has finished.
    void Close() override { m_eReason = eNotOpen; }
    // Leaves m_eReason alone: a test that expects both a deletion and eNotOpen is asking for a
    // Close as well.
    void Delete() override {
        m_bDeleted = true;
        m_data.clear();
    }
    uint32_t GetFileSize() const override { return static_cast<uint32_t>(m_data.size()); }
    // The base is 64-bit so that adding a signed offset cannot overflow. A position past the end
    // leaves the size unchanged until the next Write, whose resize fills the gap with zeros.
    uint32_t Seek(int32_t offset, OriginForSeek origin) override {
        const int64_t base = origin == eSeekBegin     ? 0
                             : origin == eSeekCurrent ? int64_t(m_nPos)
                                                      : int64_t(m_data.size());
        m_nPos = static_cast<size_t>(base + offset);
        return static_cast<uint32_t>(m_nPos);
    }
    const char* GetFilePathname() const override { return "memory"; }

    Bytes m_data;
    size_t m_nPos = 0;
    OpenReason m_eReason = eNotOpen;
    int m_nOpens = 0;
    int m_nWrites = 0;
    int m_nFailWrite = 0;
    bool m_bDeleted = false;
};

class BmpEncodeTest : public kff_test::CNoLeakTest {
protected:
    // Serves the DIB, variant, compression and resolution; returns EncodeBMP's code.
    QuorErrorCode Encode(CTestHost& host, vcQFile& file, const QmmHandle& dib, int32_t variant = 11,
                         int32_t compression = 1, double resolution = 0.0, uint32_t unit = 0) {
        host.Request().pFile = &file;
        // The answers capture their values by copy, so they do not depend on Encode's parameters
        // once it has returned.
        host.On(&tSFILECALLBACKS::lpfnGetDIB, [dib](QmmHandle* out) {
            *out = dib;
            return CErrorAutoThrow();
        });
        host.On(&tSFILECALLBACKS::lpfnGetEncodeParms,
                [=](SEncodeParms* p) {
                    // The caller has to fill in the size before it asks. A mismatch fails the
                    // test, but the callback still answers and the encode runs on.
                    EXPECT_EQ(p->dwSize, sizeof(SEncodeParms));
                    p->nVariant = variant;
                    p->nCompression = compression;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes,
                [=](SGraphicAttributes* a) {
                    EXPECT_EQ(a->dwSize, sizeof(SGraphicAttributes));
                    a->dResolution = resolution;
                    a->nResolutionUnit = unit;
                    return CErrorAutoThrow();
                });
        return EncodeBMP(&host.Request()).GetCode();
    }
};

// Byte x of row y is seed + 31y + 7x, cut to eight bits: with seed 1, byte 2 of row 1 is 1 + 31 +
// 14 = 46. Neighbouring bytes and neighbouring rows differ, so swapped or shifted data shows up in
// a comparison.
std::vector<Bytes> Rows(int height, size_t bytes, uint8_t seed) {
    std::vector<Bytes> rows;
    for (int y = 0; y < height; ++y) {
        Bytes row(bytes);
        for (size_t x = 0; x < bytes; ++x) row[x] = static_cast<uint8_t>(seed + y * 31 + x * 7);
        rows.push_back(row);
    }
    return rows;
}

TEST_F(BmpEncodeTest, WindowsLayout) {
    // Three pixels of 8 bits pad to a row of 4 bytes, so two rows take 8. Sixteen colours of 4
    // bytes take 64.
    QmmHandle dib = MakeDib(3, 2, 8, Rows(2, 4, 1), 16);
    CTestHost host;
    CMemoryOutput file;
    ASSERT_EQ(Encode(host, file, dib, 11, 1, 72.0, 1), eErrNone);
    // Pins the order of the calls too: first the DIB, then the parameters, then the resolution,
    // each asked for once.
    EXPECT_EQ(host.Calls(), (std::vector<std::string>{"lpfnGetDIB", "lpfnGetEncodeParms", "lpfnGetGraphicAttributes"}));
    const Bytes& f = file.m_data;
    // File header 14, information header 40, colour table 64 and pixels 8 make 126 bytes; the
    // pixels start at 118.
    ASSERT_EQ(f.size(), 14u + 40 + 64 + 8);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(Get32(&f[2]), f.size());
    EXPECT_EQ(Get32(&f[6]), 0u);
    EXPECT_EQ(Get32(&f[10]), 14u + 40 + 64);
    EXPECT_EQ(Get32(&f[14]), 40u);
    EXPECT_EQ(Get32(&f[18]), 3u);
    EXPECT_EQ(Get32(&f[22]), 2u);
    EXPECT_EQ(Get16(&f[26]), 1u);
    EXPECT_EQ(Get16(&f[28]), 8u);
    // The host's compression code 1 means uncompressed and is stored as 0, the format's own value
    // for that.
    EXPECT_EQ(Get32(&f[30]), 0u);
    EXPECT_EQ(Get32(&f[34]), 8u);
    // 72 per inch is 28.346 per centimetre or 2834.6 per metre, which is written as 2835 on both
    // axes.
    EXPECT_EQ(Get32(&f[38]), 2835u);
    EXPECT_EQ(Get32(&f[42]), 2835u);
    // The table holds 16 entries rather than the 256 that 8 bits allow, so the header has to give
    // the count for a reader to find where the table ends.
    EXPECT_EQ(Get32(&f[46]), 16u);
    const SDib d = ReadDib(dib);
    // The table starts at 54, after both headers, and has to match the DIB's own table byte for
    // byte, the fourth byte of each entry included.
    EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 54 + 64), d.table);
    EXPECT_EQ(Bytes(f.begin() + 118, f.end()), d.bits);
    EXPECT_FALSE(file.m_bDeleted);
    EXPECT_EQ(host.LeakReport(), "");
}

TEST_F(BmpEncodeTest, Os2LayoutHasThreeByteEntries) {
    CTestHost host;
    CMemoryOutput file;
    // Five pixels of 8 bits pad to 8 bytes a row. With no colour count given, the table has the
    // full 256 entries.
    QmmHandle dib = MakeDib(5, 3, 8, Rows(3, 8, 9));
    ASSERT_EQ(Encode(host, file, dib, 10, 1, 300.0, 1), eErrNone);
    const Bytes& f = file.m_data;
    // 14 + 12 + 256 * 3 = 794. The 12-byte header has no field for a resolution, so the 300 per
    // inch passed above appears nowhere in the file.
    EXPECT_EQ(Get32(&f[10]), 794u);
    EXPECT_EQ(Get32(&f[14]), 12u);
    // Width and height are 16-bit fields in this header, at 18 and 20, where the 40-byte header
    // has a 32-bit width.
    EXPECT_EQ(Get16(&f[18]), 5u);
    EXPECT_EQ(Get16(&f[20]), 3u);
    EXPECT_EQ(Get16(&f[22]), 1u);
    EXPECT_EQ(Get16(&f[24]), 8u);
    const SDib d = ReadDib(dib);
    for (int i = 0; i < 256; ++i) {
        // Each 4-byte entry of the DIB loses its last byte: entry 10 goes from table offset 40 to
        // file offset 56 as three bytes.
        EXPECT_EQ(f[26 + 3 * i], d.table[4 * i]);
        EXPECT_EQ(f[27 + 3 * i], d.table[4 * i + 1]);
        EXPECT_EQ(f[28 + 3 * i], d.table[4 * i + 2]);
    }
    EXPECT_EQ(Bytes(f.begin() + 794, f.end()), d.bits);
    EXPECT_EQ(Get32(&f[2]), f.size());
}

TEST_F(BmpEncodeTest, ResolutionIsWrittenAsPixelsPerMetre) {
    // Unit 2 counts per centimetre and unit 1 per inch; other units, here 0 and 7, are taken as
    // per inch. Values too large for a signed 32-bit field stop at its limits, and a NaN becomes
    // 0.
    struct SCase {
        double resolution;
        uint32_t unit;
        uint32_t perMetre;
    } cases[] = {
        {28.346456692913385, 2, 2835},
        {72.0, 1, 2835},
        {72.0, 0, 2835},
        {72.0, 7, 2835},
        {0.0, 2, 0},
        {37.8, 2, 3780},  // 3780.4 truncated
        {1e300, 1, 0x7FFFFFFF},
        {-1e300, 1, 0x80000000},
        {std::nan(""), 1, 0},
    };
    for (const SCase& c : cases) {
        CTestHost host;
        CMemoryOutput file;
        ASSERT_EQ(Encode(host, file, MakeDib(1, 1, 24, {}), 11, 1, c.resolution, c.unit), eErrNone);
        // The two axes have a field each, at 38 and 42, and both get the one resolution the host
        // gives.
        EXPECT_EQ(Get32(&file.m_data[38]), c.perMetre) << c.resolution << " " << c.unit;
        EXPECT_EQ(Get32(&file.m_data[42]), c.perMetre) << c.resolution << " " << c.unit;
    }
}

TEST_F(BmpEncodeTest, RleIsChosenByDepthWhicheverCodeWasAsked) {
    // Codes 7 and 8 both ask for RLE. The depth of the DIB decides which kind is written, so each
    // code is tried with each depth.
    for (int32_t asked : {7, 8}) {
        for (int bits : {4, 8}) {
            // Eight pixels take 4 bytes at 4 bits and 8 bytes at 8 bits, so neither row needs
            // padding.
            const size_t stride = bits == 4 ? 4 : 8;
            QmmHandle dib = MakeDib(8, 2, bits, {Bytes(stride, 0x11), Bytes(stride, 0x22)});
            CTestHost host;
            CMemoryOutput file;
            ASSERT_EQ(Encode(host, file, dib, 11, asked), eErrNone);
            const Bytes& f = file.m_data;
            // The format stores 2 for 4-bit RLE and 1 for 8-bit RLE.
            EXPECT_EQ(Get32(&f[30]), bits == 4 ? 2u : 1u);
            // Read from the header because the colour table, and with it the start of the pixels,
            // changes with the depth.
            const size_t dataOffset = Get32(&f[10]);
            // 8, 0x11 is a run of eight pixels and 0, 0 ends the row; after the second run 0, 1
            // ends the bitmap, with no end of row before it.
            const Bytes code = {8, 0x11, 0, 0, 8, 0x22, 0, 1};  // eight pixels a row either way
            EXPECT_EQ(Bytes(f.begin() + dataOffset, f.end()), code) << bits;
            // With RLE the image size is the length of the code, 8 bytes, and not rows times
            // stride.
            EXPECT_EQ(Get32(&f[34]), code.size());
            EXPECT_EQ(Get32(&f[2]), f.size());
            EXPECT_EQ(host.LeakReport(), "");
        }
    }
}

// An uncompressed DIB whose header says image size 0 still has its rows written.
TEST_F(BmpEncodeTest, ZeroImageSizeInTheHeaderStillWritesTheRows) {
    CTestHost host;
    CMemoryOutput file;
    QmmHandle dib = MakeDib(2, 2, 24, Rows(2, 8, 3));
    auto* p = static_cast<uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
    // Bytes 20 to 23 of the information header hold the image size. The format allows 0 there for
    // uncompressed pixels, so a DIB like this is valid input.
    std::fill(p + 20, p + 24, 0);
    _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
    ASSERT_EQ(Encode(host, file, dib), eErrNone);
    // Two pixels of 24 bits take 6 bytes, padded to 8; two rows make 16. The size comes from the
    // dimensions, and the written header carries that 16 instead of the 0.
    EXPECT_EQ(file.m_data.size(), 54u + 16);
    EXPECT_EQ(Get32(&file.m_data[34]), 16u);
}

// What the host hands over is checked before the output is created: a refused
// request leaves an existing file as it was.
TEST_F(BmpEncodeTest, RefusalsLeaveAnExistingFileWhole) {
    // Edits the header bytes of a finished DIB in place and hands back the same handle, so that a
    // malformed DIB can be made inside the table below.
    auto setDib = [](std::function<void(uint8_t*)> change, QmmHandle dib) {
        auto* p = static_cast<uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
        change(p);
        _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
        return dib;
    };
    // The sizes are picked at the limits: 32768 is one more than a signed 16-bit field holds, 300
    // colours exceed the 256 of 8 bits, and 64 rows of 192 bytes need 12288 where the block has
    // 1000. For bit fields, byte 14 is the depth and byte 16 the compression, 3.
    struct SCase {
        const char* what;
        QmmHandle dib;
        int32_t variant, compression;
        std::function<void(CTestHost&)> setup;
        QuorErrorCode code;
    } cases[] = {
        {"RLE for 24 bits", MakeDib(4, 4, 24, {}), 11, 8, nullptr, eErrInvalidParameter},
        {"RLE for 1 bit", MakeDib(4, 4, 1, {}), 11, 7, nullptr, eErrInvalidParameter},
        {"OS/2 with RLE", MakeDib(4, 4, 8, {}), 10, 8, nullptr, eErrInvalidParameter},
        {"OS/2 width 32768", MakeDib(32768, 1, 1, {}), 10, 1, nullptr, eErrInvalidParameter},
        {"OS/2 height 32768", MakeDib(1, 32768, 1, {}), 10, 1, nullptr, eErrInvalidParameter},
        {"OS/2 top-down", MakeDib(4, -4, 8, {}), 10, 1, nullptr, eErrInvalidParameter},
        {"block shorter than its rows", MakeDib(64, 64, 24, {}, 0, 1000), 11, 1, nullptr, eErrInvalidParameter},
        {"colour count past the depth", MakeDib(4, 4, 8, {}, 300), 11, 1, nullptr, eErrInvalidParameter},
        {"bit fields", setDib([](uint8_t* p) { p[14] = 16, p[16] = 3; }, MakeDib(4, 4, 16, {})), 11, 1, nullptr,
         eErrInvalidParameter},
        {"header of 108 bytes", setDib([](uint8_t* p) { p[0] = 108; }, MakeDib(4, 4, 24, {}, 0, 2000)), 11, 1, nullptr,
         eErrInvalidParameter},
        {"empty DIB", QmmHandle(), 11, 1, nullptr, eErrInvalidParameter},
        {"no GetDIB", MakeDib(4, 4, 8, {}), 11, 1, [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetDIB); },
         eErrInvalidParameter},
        {"GetDIB fails", MakeDib(4, 4, 8, {}), 11, 1,
         [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetDIB, eErrOutOfMemory); }, eErrOutOfMemory},
        {"no GetEncodeParms", MakeDib(4, 4, 8, {}), 11, 1,
         [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetEncodeParms); }, eErrInvalidParameter},
        {"GetGraphicAttributes fails", MakeDib(4, 4, 8, {}), 11, 1,
         [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetGraphicAttributes, eErrUserAbort); }, eErrUserAbort},
    };
    kff_test::CTempDir dir;
    const std::string path = dir.File("kept.bmp");
    const Bytes original = {'k', 'e', 'e', 'p'};
    for (SCase& c : cases) {
        // Written afresh for each case, so that a file damaged by one case cannot make the next
        // ones fail.
        ASSERT_TRUE(kff_test::WriteBytes(path, original));
        CTestHost host;
        CQFileDisk file(path.c_str());
        // The setup runs before Encode registers its answers, so the expected codes depend on a
        // removal or a failure outlasting those later On calls.
        if (c.setup) c.setup(host);
        EXPECT_EQ(Encode(host, file, c.dib, c.variant, c.compression), c.code) << c.what;
        EXPECT_EQ(kff_test::ReadBytes(path), original) << c.what;
        EXPECT_EQ(host.LeakReport(), "") << c.what;
    }
}

TEST_F(BmpEncodeTest, FailuresAfterOpeningDeleteTheOutput) {
    // Fails the first write and then the second, so the clean-up is tried both with nothing
    // written and with part of the file there.
    for (int failing : {1, 2}) {
        CTestHost host;
        CMemoryOutput file;
        file.m_nFailWrite = failing;
        EXPECT_EQ(Encode(host, file, MakeDib(8, 8, 24, {})), eErrFileWrite);
        EXPECT_TRUE(file.m_bDeleted);
        // Delete in CMemoryOutput does not close, so this holds only if the encoder closes the
        // file as well as deleting it.
        EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen);
    }
    // A cancel while the pixels are written.
    CTestHost host;
    CMemoryOutput file;
    // The 1 cancels at the first progress report, which comes once part of the pixels has been
    // written.
    SProgressProbe::Attach(host.Request().Status, 1);
    EXPECT_EQ(Encode(host, file, MakeDib(400, 256, 32, {})), eErrUserAbort);
    EXPECT_TRUE(file.m_bDeleted);
    timer_test::UseRealClock();
}

TEST_F(BmpEncodeTest, ProgressTicksPerChunkOnlyWhenTheControlReports) {
    CTestHost host;
    CMemoryOutput file;
    SProgressProbe::Attach(host.Request().Status);
    // Four chunks of 102400 bytes; the first tick, 0, changes nothing and is not reported.
    ASSERT_EQ(Encode(host, file, MakeDib(400, 256, 32, {})), eErrNone);
    // The image is 256 rows of 1600 bytes, 409600 in all, so each chunk of 102400 is a quarter.
    EXPECT_EQ(SProgressProbe::Positions(), (std::vector<int>{25, 50, 75, 100}));

    CTestHost quiet;
    CMemoryOutput other;
    // The probe would cancel at its first report. With reporting switched off no report is made,
    // so the encode has to run to its end.
    SProgressProbe::Attach(quiet.Request().Status, 1);
    quiet.Request().Status.m_bReport = 0;
    ASSERT_EQ(Encode(quiet, other, MakeDib(400, 256, 32, {})), eErrNone);
    EXPECT_TRUE(SProgressProbe::Positions().empty());

    // RLE: compression fills 0 to 50, the write follows.
    CTestHost rle;
    CMemoryOutput third;
    SProgressProbe::Attach(rle.Request().Status);
    ASSERT_EQ(Encode(rle, third, MakeDib(8, 2, 8, {}), 11, 8), eErrNone);
    // Two rows share the first half, 25 each. The write then starts again from 0, so the position
    // goes back once before it reaches 100.
    EXPECT_EQ(SProgressProbe::Positions(), (std::vector<int>{25, 50, 0, 100}));
    timer_test::UseRealClock();
}

// The names in a folder.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // A directory iterator gives names in no set order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A disk target is replaced only by a write that completes: until then the
// write goes to a temporary file beside it, which a failure removes.
TEST_F(BmpEncodeTest, WritesReplaceTheTargetOnlyWhenTheyComplete) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("keep.bmp");
    const Bytes original = {'a', 'n', ' ', 'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    struct SCase {
        const char* what;
        int cancelAt;  // progress report that cancels (0: none)
        QuorErrorCode code;
    } cases[] = {
        {"cancelled after the first chunk is written", 1, eErrUserAbort},
        {"cancelled after the third", 3, eErrUserAbort},
        {"completed", 0, eErrNone},
    };
    for (const SCase& c : cases) {
        ASSERT_TRUE(kff_test::WriteBytes(path, original));
        // Sets a mode that a newly created file would not normally get, so that the check after a
        // completed write shows whether the old permissions were carried over.
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        CTestHost host;
        CQFileDisk file(path.c_str());
        SProgressProbe::Attach(host.Request().Status, c.cancelAt);
        EXPECT_EQ(Encode(host, file, MakeDib(400, 256, 32, {})), c.code) << c.what;
        timer_test::UseRealClock();
        // One name in the folder, whatever the outcome, shows that the temporary file is gone:
        // renamed over the target or removed.
        EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"keep.bmp"}) << c.what;
        const Bytes now = kff_test::ReadBytes(path);
        if (c.code != eErrNone) {
            EXPECT_EQ(now, original) << c.what;
        } else {
            // 54 bytes of headers and 409600 of pixels; a 32-bit image has no colour table.
            EXPECT_EQ(now.size(), 54u + 400 * 256 * 4) << c.what;
            struct stat st;
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
        }
    }

    // A cancelled write of a new file leaves no file.
    {
        CTestHost host;
        CQFileDisk file(dir.File("new.bmp").c_str());
        SProgressProbe::Attach(host.Request().Status, 1);
        EXPECT_EQ(Encode(host, file, MakeDib(400, 256, 32, {})), eErrUserAbort);
        timer_test::UseRealClock();
        EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"keep.bmp"});
    }
    // Through a link: the file it names is replaced and the link stays.
    const std::string link = dir.File("link.bmp");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    {
        CTestHost host;
        CQFileDisk file(link.c_str());
        EXPECT_EQ(Encode(host, file, MakeDib(2, 2, 24, {})), eErrNone);
        struct stat st;
        // lstat looks at the link itself, where stat would follow it and report the file behind
        // it.
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // Read through the real path: two rows of 8 bytes after the headers make 70 bytes, so the
        // new image went to the file the link names.
        EXPECT_EQ(kff_test::ReadBytes(path).size(), 54u + 2 * 8);
    }
    // A folder in the target's place, or a folder that does not exist: 200, nothing made.
    for (const std::string& target : {dir.Path(), dir.File("none/x.bmp")}) {
        CTestHost host;
        CQFileDisk file(target.c_str());
        EXPECT_EQ(Encode(host, file, MakeDib(2, 2, 24, {})), eErrFileCreate) << target;
    }
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"keep.bmp", "link.bmp"}));
}

// A full disk, as a file-size limit in a child process: both writers fail with
// 203 and leave the target byte for byte, and no temporary file.
TEST_F(BmpEncodeTest, AFullDiskLeavesTheTargetAndNoTemporaryFile) {
    kff_test::CTempDir dir;
    const Bytes original = {'o', 'l', 'd'};
    for (const char* name : {"full.bmp", "full.png"}) {
        const std::string path = dir.File(name);
        ASSERT_TRUE(kff_test::WriteBytes(path, original));
        const bool png = std::string(name).find(".png") != std::string::npos;
        // The limit holds for a whole process, and a lowered hard limit cannot normally be raised
        // again, so it is set in a child that ends after one encode.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG, as on a full disk
            // 8192 bytes is far below the 409654 of the finished BMP, so the writer fails partway
            // through.
            const rlimit limit{8192, 8192};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // Noise, which no compression brings under the limit.
            std::vector<Bytes> rows(256, Bytes(1600));
            // A xorshift generator: from a seed other than 0 it does not reach 0, where it would
            // stay. Each step gives one byte, its lowest.
            uint32_t x = 2463534242u;
            for (Bytes& row : rows)
                for (uint8_t& b : row) x ^= x << 13, x ^= x >> 17, x ^= x << 5, b = static_cast<uint8_t>(x);
            QmmHandle dib = MakeDib(400, 256, 32, rows);
            // Only the exit status gets back to the parent: 0 for eErrFileWrite and 1 for other
            // results, success included. _exit leaves without running the exit handlers inherited
            // from the test program.
            CErrorAutoThrow result;
            if (png) {
                CDibIterator colour, none;
                colour.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, ePixelNone);
                result = EncodeFlatPNG(path.c_str(), colour, none, -1, false, false, 0);
            } else {
                result = EncodeFlatBMP(path.c_str(), dib, 0);
            }
            ::_exit(result.GetCode() == eErrFileWrite ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // WIFEXITED comes first because a child killed by a signal has no exit status to read.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": not 203";
        EXPECT_EQ(kff_test::ReadBytes(path), original) << name;
    }
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"full.bmp", "full.png"}));
}

}  // namespace
