/*
 * Drives a file coder through reading, writing, skipping, attaching and DIB exchange, and checks
 * error codes, progress, file state and memory. A test puts a file object into a CTestHost request
 * and hands that request to a probe coder or to the tiny codec, which calls back into the host for
 * images, delivery and cancellation. The tests share a fake clock: progress reports are gated by
 * time, so a test that counts reports must move the clock before each one. Block counts and
 * allocation hooks then show who still owns a DIB after success, refusal or abort.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/files/FileCoder.h"
#include "framework/files/QFileDisk.h"
#include "framework/files/QFileMemory.h"
#include "framework/tests/TinyCodec.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/render/Timer.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kff_test::CBytesFile;
using kff_test::CTestHost;

// A coder whose bodies the test writes, with its state in view.
class CProbeCoder : public CFileCoder {
public:
    // Runs inside Encode or Decode, after the coder has attached the request, so a lambda can call
    // the coder's helpers in a real mode. An unset body counts as success, so any error then comes
    // from the steps around the body.
    std::function<CErrorAutoThrow(CProbeCoder&)> m_body;
    CErrorAutoThrow DoEncode() override { return m_body ? m_body(*this) : CErrorAutoThrow(); }
    CErrorAutoThrow DoDecode() override { return m_body ? m_body(*this) : CErrorAutoThrow(); }

    using CFileCoder::m_bWantImage;
    using CFileCoder::m_dib;
    using CFileCoder::m_dwFileSize;
    using CFileCoder::m_eMode;
    using CFileCoder::m_pFile;
    using CFileCoder::m_pStatus;
    using CFileCoder::m_pszPath;
};

// Bytes that record every read and let a second pass on the fake clock per read,
// so that each progress tick gets past the control's reporting gate.
class CTimedBytesFile : public CBytesFile {
public:
    using CBytesFile::CBytesFile;
    // The clock moves before the bytes are read, so the tick that follows this read already sees a
    // full second gone by. The requested count is recorded even if the read itself then fails.
    uint32_t Read(void* buffer, uint32_t count, bool exact) override {
        m_reads.push_back(count);
        timer_test::AdvanceFakeClock(1.0);
        return CBytesFile::Read(buffer, count, exact);
    }
    std::vector<uint32_t> m_reads;
};

// Deterministic filler: each step is a linear congruential one in uint32_t, where overflow wraps
// by definition. The byte comes from bits 16 to 23 because the lowest bits of such a generator
// repeat after very few steps. Chunks stored in the wrong place or order would therefore show up
// in a comparison.
Bytes Pattern(size_t n) {
    Bytes b(n);
    uint32_t x = 17;
    for (auto& v : b) {
        x = x * 1103515245u + 12345;
        v = uint8_t(x >> 16);
    }
    return b;
}

// Opens the file itself, so the caller must pass one that is closed, as it is after an encode. An
// empty file skips the read, since data() of an empty vector may be null.
Bytes ContentsOf(CQFileMemory& file) {
    file.Open(vcQFile::eOpenRead);
    Bytes bytes(file.GetFileSize());
    if (!bytes.empty()) file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    file.Close();
    return bytes;
}

// The host's lpfnGetDIB: hands out its image; a second passes meanwhile, so the
// encoder's next progress tick gets past the reporting gate.
std::function<CErrorAutoThrow(QmmHandle*)> HandOut(const QmmHandle& dib) {
    // Captures the handle by value, because the function is stored in the host and runs later,
    // during the encode.
    return [dib](QmmHandle* out) {
        timer_test::AdvanceFakeClock(1.0);
        *out = dib;
        return CErrorAutoThrow();
    };
}

// A 24-bit packed DIB holding the pixels of a tiny file, made by the tiny decoder.
QmmHandle DibOf(const Bytes& tinyFile) {
    // The image comes from decoding, so the encode tests start from a DIB laid out as the coder
    // itself builds it. A failed decode, or one that delivers anything but exactly one block,
    // gives an empty handle, which callers must test before use.
    CTestHost host;
    CBytesFile file(tinyFile);
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    if (tiny::DecodeTiny(&host.Request()).IsError() || host.DeliveredBlocks().size() != 1) return QmmHandle();
    return host.DeliveredBlocks()[0];
}

// Gives each test the base class's block accounting and a clock that stands still at 1000 until a
// test moves it. Teardown runs in reverse order, so the real clock is back before the base class
// finishes.
class FileCoder : public kff_test::CNoLeakTest {
protected:
    void SetUp() override {
        CNoLeakTest::SetUp();
        timer_test::UseFakeClock(1000.0);
    }
    void TearDown() override {
        timer_test::UseRealClock();
        CNoLeakTest::TearDown();
    }
};

// Runs the same 256000-byte read twice, once to the end (cancelAt 0) and once with a cancel at the
// second report.
TEST_F(FileCoder, ReadsInChunksWithATickAfterEachAndACancelEndsWith100) {
    const Bytes data = Pattern(256000);  // two and a half chunks
    for (const int cancelAt : {0, 2}) {
        CTestHost host;
        CTimedBytesFile file(data);
        host.Request().pFile = &file;
        host.CancelAfterReports(cancelAt);
        Bytes buffer(data.size());
        // The 7 is a marker: a successful read must overwrite it with the byte count, and an
        // aborted one must leave it alone.
        uint32_t read = 7;
        CProbeCoder coder;
        coder.m_body = [&](CProbeCoder& c) { return c.ReadBytes(uint32_t(buffer.size()), buffer.data(), &read); };
        const CErrorAutoThrow result = coder.Decode(&host.Request());
        if (cancelAt == 0) {
            EXPECT_EQ(result.GetCode(), eErrNone);
            // Chunks are at most 102400 bytes, so 256000 splits into 102400 + 102400 + 51200.
            // Three reads give three ticks, and the last one stands at 100 percent.
            EXPECT_EQ(file.m_reads, (std::vector<uint32_t>{102400, 102400, 51200}));
            EXPECT_EQ(host.ReportCount(), 3);
            EXPECT_EQ(host.Request().Status.m_nPosition, 100);
            EXPECT_EQ(read, data.size());
            EXPECT_EQ(buffer, data);
        } else {
            EXPECT_EQ(result.GetCode(), eErrUserAbort);
            // The second report follows the second read, so the cancel takes effect there and the
            // 51200-byte rest is not requested.
            EXPECT_EQ(file.m_reads.size(), 2u);
            EXPECT_EQ(read, 7u);  // nothing stored on failure
        }
        // Exactly one close is expected on both paths: an abort must release the file just as
        // success does, and neither may close it twice.
        EXPECT_EQ(file.m_nCloses, 1) << cancelAt;
    }
}

TEST_F(FileCoder, SkipReportsThePositionAndACancelThere100) {
    CTestHost host;
    CTimedBytesFile file(Bytes(1000, 0xAB));
    host.Request().pFile = &file;
    CProbeCoder coder;
    coder.m_body = [&](CProbeCoder& c) {
        // Only Read moves the clock in this file class, so a skip needs the clock advanced by hand
        // or its report would be held back by the gate.
        timer_test::AdvanceFakeClock(1.0);
        CErrorAutoThrow r = c.SkipBytes(250);
        if (r.IsError()) return r;
        // 250 of 1000 bytes skipped is 250 * 100 / 1000 = 25 percent.
        EXPECT_EQ(host.Request().Status.m_nPosition, 25);
        // Armed only after the first skip has passed, so that the abort belongs to the second one.
        host.CancelAfterReports(1);
        timer_test::AdvanceFakeClock(1.0);
        return c.SkipBytes(250);
    };
    EXPECT_EQ(coder.Decode(&host.Request()).GetCode(), eErrUserAbort);
    // The position has moved by 250 + 250 although the second call failed: the skip is done first
    // and the cancel is noticed in the tick after it.
    EXPECT_EQ(file.m_nPos, 500u);
}

TEST_F(FileCoder, ProgressOfAFileRecordedEmptyDividesByNothingAndStillCancels) {
    // An output file is empty when opened: its progress has no share to report.
    const QmmHandle dib = DibOf(tiny::Make(2, 2));
    ASSERT_TRUE(dib);
    for (const bool cancel : {false, true}) {
        CTestHost host;
        CQFileMemory file;
        host.Request().pFile = &file;
        host.On(&tSFILECALLBACKS::lpfnGetDIB, HandOut(dib));
        host.CancelOnQuery(cancel);
        // The eTick variant makes the encoder report progress while the recorded file size is
        // still 0. With no percentage to work out, the tick must still ask the host about
        // cancelling.
        const CErrorAutoThrow result = tiny::EncodeTiny(&host.Request(), tiny::EFault::eTick);
        EXPECT_EQ(result.GetCode(), cancel ? eErrUserAbort : eErrNone);
        // A 2 x 2 tiny file is an 8-byte header plus 2 * 2 * 3 = 12 pixel bytes. After a cancel
        // the memory file must be empty, with no partial header left in it.
        EXPECT_EQ(ContentsOf(file).size(), cancel ? 0u : 8u + 12u);
    }
}

TEST_F(FileCoder, WrongModeOrNoFileIs101WithoutTouchingTheFile) {
    uint8_t buffer[4] = {};
    {
        // No request is attached here, so there is neither a mode nor a file. Each helper must
        // answer with an error code instead of reaching through a null file pointer, and the size
        // reads as 0.
        CProbeCoder fresh;
        EXPECT_EQ(fresh.ReadBytes(4, buffer, nullptr).GetCode(), eErrInvalidParameter);
        EXPECT_EQ(fresh.WriteBytes(4, buffer, nullptr).GetCode(), eErrInvalidParameter);
        EXPECT_EQ(fresh.SkipBytes(4).GetCode(), eErrInvalidParameter);
        EXPECT_EQ(fresh.OpenFile().GetCode(), eErrInvalidParameter);
        EXPECT_EQ(fresh.CheckEncodeMode().GetCode(), eErrInvalidParameter);
        EXPECT_EQ(fresh.CheckDecodeMode().GetCode(), eErrInvalidParameter);
        EXPECT_EQ(fresh.GetDibFromHost().GetCode(), eErrInvalidParameter);
        EXPECT_EQ(fresh.GetFileSize(), 0u);
    }
    {
        CTestHost host;
        CTimedBytesFile file(Bytes(16, 1));
        host.Request().pFile = &file;
        CProbeCoder decoder;
        // Checks made inside the body collect the refusals without ending the decode, because only
        // the returned value decides its result.
        decoder.m_body = [&](CProbeCoder& c) {
            EXPECT_EQ(c.WriteBytes(4, buffer, nullptr).GetCode(), eErrInvalidParameter);
            EXPECT_EQ(c.CheckEncodeMode().GetCode(), eErrInvalidParameter);
            EXPECT_EQ(c.CheckDecodeMode().GetCode(), eErrNone);
            EXPECT_EQ(c.ReadBytes(4, nullptr, nullptr).GetCode(), eErrInvalidParameter);
            return c.ReadBytes(4, buffer, nullptr);
        };
        EXPECT_EQ(decoder.Decode(&host.Request()).GetCode(), eErrNone);
        // One recorded read means that the call with a null buffer was turned away before it
        // reached the file.
        EXPECT_EQ(file.m_reads.size(), 1u);
    }
    {
        CTestHost host;
        CQFileMemory file;
        host.Request().pFile = &file;
        CProbeCoder encoder;
        // The mirror image of the decoder block. The write succeeds first, so there is real output
        // to discard when the refused read becomes the result of the body.
        encoder.m_body = [&](CProbeCoder& c) {
            EXPECT_EQ(c.CheckEncodeMode().GetCode(), eErrNone);
            EXPECT_EQ(c.CheckDecodeMode().GetCode(), eErrInvalidParameter);
            uint32_t written = 0;
            EXPECT_EQ(c.WriteBytes(4, buffer, &written).GetCode(), eErrNone);
            EXPECT_EQ(written, 4u);
            return c.ReadBytes(4, buffer, nullptr);
        };
        // The refused read fails the body, and the output goes with it.
        EXPECT_EQ(encoder.Encode(&host.Request()).GetCode(), eErrInvalidParameter);
        EXPECT_EQ(ContentsOf(file).size(), 0u);
    }
}

TEST_F(FileCoder, AttachChecksTheRequestAndAsksForTheImageOnlyWhenDecoding) {
    // Each entry spoils one thing in an otherwise valid request. The sizes are off by a single
    // byte, one too large and one too small, so a coarse check would not catch both. Lambdas
    // without captures convert to the plain function pointer used here.
    const struct {
        const char* what;
        void (*damage)(tSFILEREQUEST&);
    } bad[] = {
        {"request size", [](tSFILEREQUEST& r) { r.dwSize = sizeof(tSFILEREQUEST) + 1; }},
        {"no file", [](tSFILEREQUEST& r) { r.pFile = nullptr; }},
        {"no table", [](tSFILEREQUEST& r) { r.pCallbacks = nullptr; }},
        {"table size", [](tSFILEREQUEST& r) { r.pCallbacks->dwSize = sizeof(tSFILECALLBACKS) - 1; }},
    };
    for (const auto& c : bad) {
        CTestHost host;
        kff_test::CNullFile file;
        host.Request().pFile = &file;
        c.damage(host.Request());
        CProbeCoder coder;
        EXPECT_EQ(coder.Decode(&host.Request()).GetCode(), eErrInvalidParameter) << c.what;
        EXPECT_TRUE(host.Calls().empty()) << c.what;
        // The file still says eNotOpen and the host saw no call, so validation comes before any
        // side effect. The mode also stays eCoderNone, which keeps the coder's helpers refusing
        // afterwards.
        EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen) << c.what;
        EXPECT_EQ(coder.m_eMode, eCoderNone) << c.what;
    }
    EXPECT_EQ(CProbeCoder().AttachRequest(nullptr, eCoderDecode).GetCode(), eErrInvalidParameter);

    // Wanting either the image or the thumbnail sets the one flag m_bWantImage, and an absent
    // entry counts as a no. An encode leaves the flag false even when both answers are yes. The
    // value 3 stands for a mode that is neither decode nor encode.
    const struct {
        EFileCoderMode mode;
        int image, thumbnail;  // answers; -1: entry absent
        bool report;
        QuorErrorCode code;
        bool wantImage;
    } cases[] = {
        {eCoderDecode, 1, 0, true, eErrNone, true},
        {eCoderDecode, 0, 1, true, eErrNone, true},
        {eCoderDecode, 0, 0, false, eErrNone, false},
        {eCoderDecode, -1, -1, true, eErrNone, false},
        {eCoderEncode, 1, 1, true, eErrNone, false},
        {eCoderNone, 1, 1, true, eErrInvalidParameter, false},
        {static_cast<EFileCoderMode>(3), 1, 1, true, eErrInvalidParameter, false},
    };
    for (const auto& c : cases) {
        CTestHost host;
        kff_test::CNullFile file;
        host.Request().pFile = &file;
        SetRequestPath(host.Request().szFileName, "picture.tny");
        host.Request().Status.m_bReport = c.report;
        if (c.image < 0) host.Remove(&tSFILECALLBACKS::lpfnWantImage);
        if (c.thumbnail < 0) host.Remove(&tSFILECALLBACKS::lpfnWantThumbnail);
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, c.image == 1);
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, c.thumbnail == 1);
        CProbeCoder coder;
        EXPECT_EQ(coder.AttachRequest(&host.Request(), c.mode).GetCode(), c.code) << c.mode;
        EXPECT_EQ(coder.m_bWantImage, c.wantImage) << c.mode << c.image << c.thumbnail;
        if (c.code != eErrNone) {
            // A refused attach must not leave the request's file behind in the coder.
            EXPECT_EQ(coder.m_pFile, nullptr);
            continue;
        }
        EXPECT_EQ(coder.m_eMode, c.mode);
        EXPECT_EQ(coder.m_pFile, &file);
        // This compares addresses, not text: the coder points into the request's own buffer, so
        // the request has to outlive the coder's use of the path.
        EXPECT_EQ(coder.m_pszPath, host.Request().szFileName);
        // With reporting switched off the coder holds a null status pointer, so code that reports
        // progress has to allow for null.
        EXPECT_EQ(coder.m_pStatus, c.report ? &host.Request().Status : nullptr);
        if (c.mode == eCoderEncode) {
            EXPECT_TRUE(host.Calls().empty());
        }
    }
}

// Uses a real disk file whose path does not exist beforehand. Whatever ends the encode early, be
// it an error code, an exception, a cancel or a refusal by the host, nothing may remain at that
// path.
TEST_F(FileCoder, EncodeThatFailsLeavesNoOutputFile) {
    const QmmHandle dib = DibOf(tiny::Make(3, 2));
    ASSERT_TRUE(dib);
    const struct {
        const char* what;
        tiny::EFault fault;
        QuorErrorCode hostFailure;  // of lpfnGetDIB
        bool cancel;
        QuorErrorCode code;
    } cases[] = {
        {"body fails", tiny::EFault::eReturnError, eErrNone, false, eErrFileWrite},
        {"body throws a bare code", tiny::EFault::eThrowBare, eErrNone, false, eErrFileWrite},
        {"user cancels", tiny::EFault::eTick, eErrNone, true, eErrUserAbort},
        {"host refuses the image", tiny::EFault::eNone, eErrFileRead, false, eErrFileRead},
        {"succeeds", tiny::EFault::eNone, eErrNone, false, eErrNone},
    };
    kff_test::CTempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.File("out.tny");
        CTestHost host;
        CQFileDisk file(path.c_str());
        host.Request().pFile = &file;
        host.On(&tSFILECALLBACKS::lpfnGetDIB, HandOut(dib));
        if (c.hostFailure != eErrNone) host.FailWith(&tSFILECALLBACKS::lpfnGetDIB, c.hostFailure);
        host.CancelOnQuery(c.cancel);
        EXPECT_EQ(tiny::EncodeTiny(&host.Request(), c.fault).GetCode(), c.code) << c.what;
        // Existence has to match success exactly, so a stray file after a failure and a missing
        // one after success are both caught.
        EXPECT_EQ(std::filesystem::exists(path), c.code == eErrNone) << c.what;
        if (c.code == eErrNone) {
            // The DIB was decoded from the same tiny file, so encoding it again must give back
            // identical bytes, row order and padding included.
            EXPECT_EQ(kff_test::ReadBytes(path), tiny::Make(3, 2)) << c.what;
        }
        // The path is shared by all cases, so the file of a successful one must go before another
        // case could find it.
        std::filesystem::remove(path);
    }
}

// The same failures over an existing file: it stays byte for byte, and the
// temporary file the encode wrote is gone; a success replaces it.
TEST_F(FileCoder, EncodeThatFailsLeavesAnExistingTargetWhole) {
    const QmmHandle dib = DibOf(tiny::Make(3, 2));
    ASSERT_TRUE(dib);
    // The old content has other dimensions than the new: 8 + 5 * 4 * 3 = 68 bytes against 8 + 3 *
    // 2 * 3 = 26. A partial overwrite therefore cannot pass for either version.
    const Bytes old = tiny::Make(5, 4, 7);
    const struct {
        const char* what;
        tiny::EFault fault;
        bool cancel;
        QuorErrorCode code;
    } cases[] = {
        {"body fails", tiny::EFault::eReturnError, false, eErrFileWrite},
        {"body throws a bare code", tiny::EFault::eThrowBare, false, eErrFileWrite},
        {"user cancels", tiny::EFault::eTick, true, eErrUserAbort},
        {"succeeds", tiny::EFault::eNone, false, eErrNone},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps the entry count below free of files from earlier
        // cases.
        kff_test::CTempDir dir;
        const std::string path = dir.File("out.tny");
        ASSERT_TRUE(kff_test::WriteBytes(path, old));
        CTestHost host;
        CQFileDisk file(path.c_str());
        host.Request().pFile = &file;
        host.On(&tSFILECALLBACKS::lpfnGetDIB, HandOut(dib));
        host.CancelOnQuery(c.cancel);
        EXPECT_EQ(tiny::EncodeTiny(&host.Request(), c.fault).GetCode(), c.code) << c.what;
        EXPECT_EQ(kff_test::ReadBytes(path), c.code == eErrNone ? tiny::Make(3, 2) : old) << c.what;
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++entries;
        // One entry is the target itself; a temporary file left behind would make it two.
        EXPECT_EQ(entries, 1u) << c.what;
        // Writing through a temporary file must not change the name that the file object reports
        // to its owner.
        EXPECT_STREQ(file.GetFilePathname(), path.c_str()) << c.what;
    }
}

TEST_F(FileCoder, FailuresLeaveAFileTheyWereNotAskedToReplaceUntouched) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("keep.tny");
    const Bytes original = tiny::Make(4, 3, 9);
    ASSERT_TRUE(kff_test::WriteBytes(path, original));
    const QmmHandle dib = DibOf(tiny::Make(2, 2));
    ASSERT_TRUE(dib);
    {
        // A malformed request: refused before the file is touched.
        CTestHost host;
        CQFileDisk file(path.c_str());
        host.Request().pFile = &file;
        // A zero table size fails the request check, which comes before the output is opened.
        host.Table().dwSize = 0;
        EXPECT_EQ(tiny::EncodeTiny(&host.Request()).GetCode(), eErrInvalidParameter);
    }
    {
        // The host's file object is already open, so the coder cannot open it for writing.
        CTestHost host;
        CQFileDisk file(path.c_str());
        file.Open(vcQFile::eOpenRead);
        host.Request().pFile = &file;
        host.On(&tSFILECALLBACKS::lpfnGetDIB, HandOut(dib));
        CProbeCoder coder;
        // This coder has no body, which would count as success, so the error can only come from
        // the attempt to open the file.
        EXPECT_EQ(coder.Encode(&host.Request()).GetCode(), eErrInvalidParameter);
        EXPECT_EQ(host.CallCount("lpfnGetDIB"), 0);
    }
    // Read back after both scopes have ended, so the check also covers whatever the destructors of
    // the coders and file objects did.
    EXPECT_EQ(kff_test::ReadBytes(path), original);
    {
        // A decode whose body fails leaves its input as it was, and closed.
        const std::string cut = dir.File("cut.tny");
        // One byte short: 8 + 4 * 3 * 3 = 44 bytes become 43. The header still promises all the
        // pixels, so the failure comes while pixel data is being read, and no DIB may reach the
        // host.
        Bytes shortened(original.begin(), original.end() - 1);
        ASSERT_TRUE(kff_test::WriteBytes(cut, shortened));
        CTestHost host;
        CQFileDisk file(cut.c_str());
        host.Request().pFile = &file;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        EXPECT_EQ(tiny::DecodeTiny(&host.Request()).GetCode(), eErrFileRead);
        EXPECT_EQ(kff_test::ReadBytes(cut), shortened);
        EXPECT_NO_THROW(file.Open(vcQFile::eOpenRead));  // it was closed
        EXPECT_EQ(host.CallCount("lpfnPutDIB"), 0);
    }
}

// Rows are padded to whole 32-bit words: stride = (width * bits + 31) / 32 * 4. A width of 33 at 1
// bit needs two words, 8 bytes, and 9 pixels at 4 bits are 36 bits, again 8 bytes. Depths up to 8
// bits carry a table of 2^bits colours of 4 bytes each.
TEST_F(FileCoder, CreateDibBuildsAZeroedNormalDib) {
    const struct {
        int32_t width, height;
        uint16_t bits;
        uint32_t stride, colours;
    } cases[] = {
        {3, 2, 24, 12, 0}, {1, 1, 1, 4, 2}, {33, 2, 1, 8, 2}, {5, 3, 4, 4, 16}, {9, 2, 4, 8, 16}, {2, 2, 8, 4, 256},
    };
    for (const auto& c : cases) {
        CProbeCoder coder;
        QmmHandle dib;
        ASSERT_EQ(coder.CreateDib(c.width, c.height, c.bits, dib).GetCode(), eErrNone) << c.bits;
        const uint32_t image = c.stride * uint32_t(c.height);
        // Header, colour table and pixels lie in one block. For 33 x 2 at 1 bit that is 40 + 4 * 2
        // + 8 * 2 = 64 bytes.
        ASSERT_EQ(_QMM_GlobalSize(dib), 40u + 4u * c.colours + image) << c.bits;
        auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
        ASSERT_NE(p, nullptr);
        BITMAPINFOHEADER h;
        std::memcpy(&h, p, sizeof(h));
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biHeight, c.height);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biCompression, BI_RGB);
        EXPECT_EQ(h.biSizeImage, image);
        EXPECT_EQ(h.biXPelsPerMeter, 0);
        EXPECT_EQ(h.biYPelsPerMeter, 0);
        EXPECT_EQ(h.biClrUsed, c.colours);
        EXPECT_EQ(h.biClrImportant, c.colours);
        bool zero = true;
        // Starts right behind the 40-byte header, so both the colour table and the pixels,
        // including row padding, are checked for zero.
        for (size_t i = 40; i < _QMM_GlobalSize(dib); ++i) zero = zero && p[i] == 0;
        EXPECT_TRUE(zero) << c.bits;
        _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
    }
}

TEST_F(FileCoder, CreateDibRefusesOtherDepthsAndImpossibleSizes) {
    // The two large sizes overflow at different steps. INT32_MAX at 24 bits is already too large
    // for one row, while 2^20 pixels make a row of 3145728 bytes that fits in 32 bits and only the
    // product with 2^20 rows does not.
    const struct {
        int32_t width, height;
        uint16_t bits;
    } cases[] = {
        {4, 4, 0}, {4, 4, 2}, {4, 4, 16}, {4, 4, 32}, {4, 4, 48},  // no colour table of 2^16 or 2^32 entries
        {0, 4, 24}, {4, 0, 24}, {-4, 4, 24}, {4, -4, 8}, {INT32_MAX, 1, 24}, {1 << 20, 1 << 20, 24},
    };
    for (const auto& c : cases) {
        CProbeCoder coder;
        QmmHandle dib;
        // Resets the hooks for each case, so the allocation count below belongs to this call
        // alone.
        qmm_test::Reset();
        EXPECT_EQ(coder.CreateDib(c.width, c.height, c.bits, dib).GetCode(), eErrInvalidParameter)
            << c.width << "x" << c.height << "x" << c.bits;
        EXPECT_FALSE(dib);
        // Zero allocations shows that the size is rejected before memory is requested, not by a
        // failed request for a huge block.
        EXPECT_EQ(qmm_test::AllocationCount(), 0);
    }
    CProbeCoder coder;
    QmmHandle dib;
    // 3 x 2 at 24 bits is a valid request, so only the forced allocation failure can make it fail.
    // The output handle must stay empty then as well.
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(coder.CreateDib(3, 2, 24, dib).GetCode(), eErrOutOfMemory);
    EXPECT_FALSE(dib);
}

// Writes each DIB out as a BMP file and lets Pillow read it, so the layout is judged by code that
// shares nothing with the coder. It needs a Python with Pillow installed.
TEST_F(FileCoder, CreatedDibsOpenInAnIndependentDecoder) {
    kff_test::CTempDir dir;
    const struct {
        int32_t width, height;
        uint16_t bits;
        const char* mode;
    } cases[] = {{3, 2, 24, "RGB"}, {13, 3, 1, "P"}, {5, 3, 4, "P"}, {7, 2, 8, "P"}};
    for (const auto& c : cases) {
        CProbeCoder coder;
        QmmHandle dib;
        ASSERT_EQ(coder.CreateDib(c.width, c.height, c.bits, dib).GetCode(), eErrNone);
        const size_t size = _QMM_GlobalSize(dib);
        // A BMP file header is 14 bytes, followed by the 40-byte info header and the colour table.
        // Pixels thus start at 54 for 24 bits, at 54 + 8 = 62 for 1 bit and at 54 + 1024 = 1078
        // for 8 bits.
        const uint32_t offBits = 14 + 40 + (c.bits <= 8 ? 4u << c.bits : 0);
        const uint32_t fileSize = uint32_t(14 + size);
        Bytes bmp = {'B', 'M'};
        // Together with the two letters this makes 2 + 3 * 4 = 14 bytes: file size, a reserved
        // zero and the pixel offset, all little-endian.
        for (uint32_t v : {fileSize, 0u, offBits}) AppendLE32(bmp, v);
        const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
        bmp.insert(bmp.end(), p, p + size);
        _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
        const std::string path = dir.File("dib.bmp");
        ASSERT_TRUE(kff_test::WriteBytes(path, bmp));
        const std::string out = kff_test::RunToolCapture(
            std::string(kff_test::kPython) +
            " -c \"from PIL import Image; im = Image.open('" + path +
            "'); print(im.size[0], im.size[1], im.mode, sorted(set(im.convert('RGB').getdata())))\"");
        // A zeroed DIB decodes to a single colour, black, at every depth. An all-zero colour table
        // is not a grey ramp, so Pillow keeps the palette images in mode P.
        EXPECT_EQ(out, std::to_string(c.width) + " " + std::to_string(c.height) + " " + c.mode + " [(0, 0, 0)]\n")
            << c.bits;
    }
}

TEST_F(FileCoder, DeliveredDibIsTheHostsAndARefusedOrUnfinishedOneIsFreed) {
    const Bytes data = tiny::Make(3, 2, 5);
    {
        CTestHost host;
        CBytesFile file(data);
        host.Request().pFile = &file;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        ASSERT_EQ(tiny::DecodeTiny(&host.Request()).GetCode(), eErrNone);
        ASSERT_EQ(host.DeliveredBlocks().size(), 1u);
        // Counted after the decode has returned: the coder has let go of its own reference and the
        // delivered block lives on in the host.
        EXPECT_EQ(BlocksNow(), 1);  // only the host's
        // Pixels bottom-up in padded rows.
        const QmmHandle& dib = host.DeliveredBlocks()[0];
        ASSERT_EQ(_QMM_GlobalSize(dib), 40u + 24u);
        const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
        // Tiny rows are 9 bytes without padding, stored top row first. The first DIB row is
        // therefore the second file row, at 8 + 9 = 17, and the next DIB row, 12 bytes on, is the
        // first file row at 8.
        EXPECT_EQ(0, std::memcmp(p + 40, data.data() + 8 + 9, 9));
        EXPECT_EQ(0, std::memcmp(p + 40 + 12, data.data() + 8, 9));
        _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
        EXPECT_EQ(host.LeakReport(), "");
    }
    // Covers a DIB that is complete but not accepted, one that has nowhere to go, one whose pixels
    // run out, and a file rejected by its signature.
    const struct {
        const char* what;
        Bytes file;
        bool removePut;
        QuorErrorCode hostFailure;
        QuorErrorCode code;
    } cases[] = {
        {"host refuses", data, false, eErrFileWrite, eErrFileWrite},
        {"no delivery entry", data, true, eErrNone, eErrInvalidParameter},
        {"file cut short", Bytes(data.begin(), data.end() - 2), false, eErrNone, eErrFileRead},
        {"not an image of this kind", Bytes{'X', 'N', 'Y', '1', 1, 0, 1, 0, 1, 2, 3}, false, eErrNone, eErrBadSignature},
    };
    for (const auto& c : cases) {
        CTestHost host;
        CBytesFile file(c.file);
        host.Request().pFile = &file;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        if (c.removePut) host.Remove(&tSFILECALLBACKS::lpfnPutDIB);
        if (c.hostFailure != eErrNone) host.FailWith(&tSFILECALLBACKS::lpfnPutDIB, c.hostFailure);
        EXPECT_EQ(tiny::DecodeTiny(&host.Request()).GetCode(), c.code) << c.what;
        EXPECT_TRUE(host.DeliveredBlocks().empty()) << c.what;
        // The host is still alive here and holds nothing, so any remaining block would be one the
        // coder had failed to free.
        EXPECT_EQ(BlocksNow(), 0) << c.what;
    }
    {
        // Nothing wanted: the header is read, nothing is built.
        CTestHost host;
        CBytesFile file(data);
        host.Request().pFile = &file;
        EXPECT_EQ(tiny::DecodeTiny(&host.Request()).GetCode(), eErrNone);
        EXPECT_EQ(host.CallCount("lpfnPutDIB"), 0);
        // Position 8 is the end of the header: no pixel byte has been read.
        EXPECT_EQ(file.m_nPos, 8u);
    }
    CProbeCoder idle;
    EXPECT_EQ(idle.PutDibToHost().GetCode(), eErrNone);  // nothing held: nothing to do
}

TEST_F(FileCoder, EncodeOnlyDropsItsReferenceToTheHostsDib) {
    const Bytes data = tiny::Make(3, 2, 8);
    const QmmHandle dib = DibOf(data);
    ASSERT_TRUE(dib);
    const size_t size = _QMM_GlobalSize(dib);
    // The same handle serves both rounds, so the second round also depends on the first having
    // left the image intact.
    for (const tiny::EFault fault : {tiny::EFault::eNone, tiny::EFault::eReturnError}) {
        CTestHost host;
        CQFileMemory file;
        host.Request().pFile = &file;
        host.On(&tSFILECALLBACKS::lpfnGetDIB, HandOut(dib));
        EXPECT_EQ(tiny::EncodeTiny(&host.Request(), fault).GetCode(),
                  fault == tiny::EFault::eNone ? eErrNone : eErrFileWrite);
        if (fault == tiny::EFault::eNone) {
            // The image was decoded from these very bytes, so the output must match them exactly.
            EXPECT_EQ(ContentsOf(file), data);
        }
        // The host's image is still whole and usable.
        EXPECT_EQ(_QMM_GlobalSize(dib), size);
        // Locking shows that the block still exists and is not just a handle with a remembered
        // size. The unlock depends on the lock having succeeded.
        void* p = _QMM_GlobalLock(dib, 0, 0, QMM_HERE);
        EXPECT_NE(p, nullptr);
        if (p) _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
    }
    {
        CTestHost host;
        CQFileMemory file;
        host.Request().pFile = &file;
        // Without this entry the encoder has no source for its image, and it must report that as
        // an invalid parameter instead of calling through a null pointer.
        host.Remove(&tSFILECALLBACKS::lpfnGetDIB);
        EXPECT_EQ(tiny::EncodeTiny(&host.Request()).GetCode(), eErrInvalidParameter);
    }
}

}  // namespace
