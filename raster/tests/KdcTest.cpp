// The camera picture reader over the fake camera driver: the reading
// sequence, the thumbnail and its fallbacks, every driver status, cancel,
// and a driver that answers more than its buffers hold.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <vector>

#include "raster/kdc/KdcCodec.h"
#include "raster/kdc/kdcdriver.h"
#include "raster/kdc/kdcr.h"
#include "raster/tests/DecodeRun.h"
#include "tests/support/modules/FakeDC120.h"

using raster_test::RunDecode;
using raster_test::SDecodeRun;

namespace {

using HostSetup = std::function<void(kff_test::CTestHost&)>;

// The whole file is one repeated byte. The fake driver derives its pixels from that seed, so a
// correct picture shows that the file's own bytes reached the driver.
std::vector<uint8_t> KdcBytes(uint8_t seed = 0x5A, size_t size = 64) { return std::vector<uint8_t>(size, seed); }

// Checks the DIB against the fake's rule.
void ExpectFakePicture(const bmp_test::SDib& dib, int width, int height, uint8_t seed, bool thumbnail) {
    // A failed ASSERT leaves just this helper, and the calling test goes on. The size is checked
    // first because the loops below index the pixel bytes with it.
    ASSERT_EQ(dib.bih.biWidth, width);
    ASSERT_EQ(dib.bih.biHeight, height);
    ASSERT_EQ(dib.bih.biBitCount, 24);
    // Here y counts from the top while DIB rows are stored bottom-up. For the 6 by 4 picture with
    // its 20-byte rows, the top row starts at byte 3 * 20 = 60.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(dib.bits[size_t(height - 1 - y) * dib.Stride() + 3 * x + c],
                          FakeDC120Pixel(seed, x, y, c, thumbnail))
                    << x << "," << y << "," << c;
}

class KdcTest : public ::testing::Test {
protected:
    // Points the reader at the fake driver and gets hold of the script, the structure through
    // which a test sets the driver's answers and reads back its counters. Each test starts from a
    // default script.
    void SetUp() override {
#ifndef KFF_TEST_DC120_DRIVER
        // A skip here keeps the test body from running, but TearDown still runs, so it has to cope
        // with a module that was not opened.
        GTEST_SKIP() << "no test driver";
#else
        kdc::SetDriverName(KFF_TEST_DC120_DRIVER);
        // Holding the module keeps the script alive across the reader's loads.
        m_pModule = dlopen(KFF_TEST_DC120_DRIVER, RTLD_NOW);
        ASSERT_NE(m_pModule, nullptr) << dlerror();
        // The function is looked up in the loaded module itself, so the script it returns is the
        // one that the reader's driver calls use.
        auto control = reinterpret_cast<PFNFAKEDC120CONTROL>(dlsym(m_pModule, "FakeDC120Control"));
        ASSERT_NE(control, nullptr);
        m_pScript = control();
        *m_pScript = SFakeDC120Script{};
#endif
    }
    void TearDown() override {
        kdc::SetDriverName(nullptr);
        // Null after a skip or a failed load. This call gives back the reference taken in SetUp,
        // and m_pScript must not be used after it.
        if (m_pModule) dlclose(m_pModule);
    }

    // Driver and camera were opened and closed again, as often as each other.
    void ExpectClosed() const {
        // Equal counts also hold when nothing was opened, so a test that needs proof of an open
        // has to check that count itself.
        EXPECT_EQ(m_pScript->nCameraOpens, m_pScript->nCameraCloses);
        EXPECT_EQ(m_pScript->nDriverOpens, m_pScript->nDriverCloses);
    }

    void* m_pModule = nullptr;
    // Points into the module's memory and is not owned here.
    SFakeDC120Script* m_pScript = nullptr;
};

// The thumbnail delivered through lpfnPutComposite, read back as a DIB.
struct SComposites {
    std::vector<bmp_test::SDib> dibs;
};

// Makes a host that wants a thumbnail, answers the size question with accept and collects what it
// is given. The pointer out is kept in the callbacks, so the target must outlive the decode run.
HostSetup WantThumbnail(SComposites* out, bool accept, bool wantImage) {
    return [=](kff_test::CTestHost& host) {
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, wantImage);
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
        host.On(&tSFILECALLBACKS::lpfnIsCompositeSizeSufficient,
                [accept](SRasterSize* size, SRasterSize* full) {
                    // The thumbnail's size is offered alone; the reader passes no full size with
                    // it.
                    EXPECT_EQ(size->dwSize, sizeof(SRasterSize));
                    EXPECT_EQ(full, nullptr);
                    return accept;
                });
        host.On(&tSFILECALLBACKS::lpfnPutComposite,
                [out](SCompositeImage* composite) {
                    // The picture is exported and read inside the callback, while block still
                    // holds it.
                    CComQIPtr<IBinAccessor> block;
                    EXPECT_EQ(composite->itImage.ExportToDibHandle(&block), eErrNone);
                    out->dibs.push_back(bmp_test::ReadDib(block));
                    return CErrorAutoThrow();
                });
    };
}

}  // namespace

TEST_F(KdcTest, ReadsThePictureThroughTheDriver) {
    const SDecodeRun run = RunDecode(&DecodeKDC, KdcBytes(0x21));
    ASSERT_EQ(run.code, eErrNone);
    ASSERT_TRUE(run.bHaveAttributes);
    // 6 by 4 is the fake's default picture; nothing in the script was changed.
    EXPECT_EQ(run.attributes.nWidth, 6);
    EXPECT_EQ(run.attributes.nHeight, 4);
    EXPECT_EQ(run.attributes.wBitCount, 24);
    EXPECT_EQ(run.attributes.nColors, 16777216);
    // Six pixels of three bytes are 18, rounded up to 20 for a row, times four rows.
    EXPECT_EQ(run.attributes.dwImageSize, 20u * 4);
    EXPECT_EQ(run.attributes.dwFileSize, 64u);
    EXPECT_EQ(run.attributes.nLayerCount, 1);
    ASSERT_TRUE(run.bHaveDib);
    ExpectFakePicture(run.dib, 6, 4, 0x21, false);
    EXPECT_EQ(m_pScript->dwVersion, 0x154u);
    EXPECT_EQ(m_pScript->dwLastSourceSize, 64u);
    EXPECT_TRUE(m_pScript->bWorkZeroed);
    EXPECT_GT(m_pScript->nProgressCalls, 0);
    EXPECT_EQ(m_pScript->nCameraOpens, 1);
    ExpectClosed();
}

TEST_F(KdcTest, ThumbnailAndItsFallbacks) {
    struct SCase {
        const char* name;
        // Whether the file has a thumbnail, whether the host accepts its size, and whether the
        // host asks for the full picture too.
        bool hasThumb, accept, wantImage;
        size_t composites;
        // Whether the full picture must arrive: when it was asked for, or when no thumbnail could
        // be delivered in its place.
        bool picture;
    } cases[] = {
        {"accepted thumbnail only", true, true, false, 1, false},
        {"accepted thumbnail and image", true, true, true, 1, true},
        {"size refused: picture instead", true, false, false, 0, true},
        {"no thumbnail in the file: picture instead", false, true, false, 0, true},
        {"no thumbnail, image wanted too: picture once", false, true, true, 0, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        *m_pScript = SFakeDC120Script{};
        // The script lives in the module and would carry counters and settings over from the case
        // before, so it is reset first.
        m_pScript->bThumbnail = c.hasThumb;
        SComposites composites;
        const SDecodeRun run = RunDecode(&DecodeKDC, KdcBytes(0x33), WantThumbnail(&composites, c.accept, c.wantImage));
        ASSERT_EQ(run.code, eErrNone);
        ASSERT_EQ(composites.dibs.size(), c.composites);
        if (c.composites) ExpectFakePicture(composites.dibs[0], 3, 2, 0x33, true);
        ASSERT_EQ(run.bHaveDib, c.picture);
        if (c.picture) ExpectFakePicture(run.dib, 6, 4, 0x33, false);
        // Counts the calls, because a fallback and a picture that was wanted anyway could
        // otherwise deliver the same picture twice.
        EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), "lpfnPutDIB"), c.picture ? 1 : 0);
        ExpectClosed();
    }
}

// A picture that nobody asked for is not a failed thumbnail, so the fallback of the previous test
// must not start here.
TEST_F(KdcTest, NeitherWantedDeliversOnlyTheAttributes) {
    const SDecodeRun run = RunDecode(&DecodeKDC, KdcBytes(), [](kff_test::CTestHost& host) {
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
    });
    EXPECT_EQ(run.code, eErrNone);
    EXPECT_TRUE(run.bHaveAttributes);
    EXPECT_FALSE(run.bHaveDib);
    ExpectClosed();
}

TEST_F(KdcTest, EveryDriverStatusOfEveryEntry) {
    // Known driver statuses map to their own error codes, three of them to out of memory. Others,
    // even the positive 7, become a read error, so any status in this table other than success
    // stops the decoding.
    struct SStatus {
        int16_t status;
        QuorErrorCode code;
    } statuses[] = {{-1000, eErrInvalidParameter}, {-1004, eErrUserAbort}, {-1011, eErrOutOfMemory},
                    {-1022, eErrOutOfMemory},      {-1026, eErrOutOfMemory}, {-1, eErrFileRead},
                    {-1005, eErrFileRead},         {7, eErrFileRead}};
    struct SEntry {
        const char* name;
        // Selects the script field that holds the return value of one driver entry, so a single
        // loop can make them fail in turn.
        int16_t SFakeDC120Script::*field;
        bool attributes;  // delivered before the failing entry
    } entries[] = {
        {"open driver", &SFakeDC120Script::nOpenDriver, false},
        {"open camera", &SFakeDC120Script::nOpenCamera, false},
        {"camera type", &SFakeDC120Script::nCameraType, false},
        {"picture information", &SFakeDC120Script::nPictInfo, false},
        {"picture", &SFakeDC120Script::nPicture, true},
        {"close camera", &SFakeDC120Script::nCloseCamera, true},
        {"close driver", &SFakeDC120Script::nCloseDriver, true},
    };
    // Runs the 7 entries with the 8 statuses, 56 decodes in all, each with a single failure.
    for (const SEntry& e : entries) {
        for (const SStatus& s : statuses) {
            SCOPED_TRACE(std::string(e.name) + " " + std::to_string(s.status));
            *m_pScript = SFakeDC120Script{};
            m_pScript->*e.field = s.status;
            const SDecodeRun run = RunDecode(&DecodeKDC, KdcBytes());
            EXPECT_EQ(run.code, s.code);
            EXPECT_EQ(run.bHaveAttributes, e.attributes);
            // Holds for the two close entries as well. The picture is therefore handed over only
            // after camera and driver have closed without error.
            EXPECT_FALSE(run.bHaveDib);
            EXPECT_TRUE(run.bFileClosed);
            // Whatever was opened is closed again (a failing close stays failed).
            if (e.field != &SFakeDC120Script::nCloseCamera) {
                // More closes than opens would pass here, unlike in ExpectClosed, since the
                // failing entry may be an open.
                EXPECT_GE(m_pScript->nCameraCloses, m_pScript->nCameraOpens);
            }
            if (e.field != &SFakeDC120Script::nCloseDriver) {
                EXPECT_GE(m_pScript->nDriverCloses, m_pScript->nDriverOpens);
            }
        }
    }
}

TEST_F(KdcTest, ThumbnailStatusStandsUnlessTheImageIsWantedToo) {
    for (const bool wantImage : {false, true}) {
        SCOPED_TRACE(wantImage);
        *m_pScript = SFakeDC120Script{};
        // This status is the out-of-memory one from the table above.
        m_pScript->nThumbnail = -1011;
        SComposites composites;
        const SDecodeRun run = RunDecode(&DecodeKDC, KdcBytes(), WantThumbnail(&composites, true, wantImage));
        // An error while reading the thumbnail is not treated like a missing thumbnail: without a
        // wanted image it is the result and no picture takes its place. If the image is wanted
        // too, the reader goes on and the error is dropped.
        EXPECT_EQ(run.code, wantImage ? eErrNone : eErrOutOfMemory);
        EXPECT_EQ(run.bHaveDib, wantImage);
        EXPECT_TRUE(composites.dibs.empty());
        ExpectClosed();
    }
}

TEST_F(KdcTest, CancelThroughTheProgressCallbackClosesCameraAndDriver) {
    // The file read reports once; the driver's third position hears the cancel.
    const SDecodeRun run = RunDecode(&DecodeKDC, KdcBytes(), [](kff_test::CTestHost& host) {
        // The probe is set to cancel at the third position it is given.
        bmp_test::SProgressProbe::Attach(host.Request().Status, 3);
    });
    timer_test::UseRealClock();
    EXPECT_EQ(run.code, eErrUserAbort);
    // No further position may be reported once the cancel has been given.
    EXPECT_EQ(bmp_test::SProgressProbe::Positions().size(), 3u);
    EXPECT_FALSE(run.bHaveDib);
    EXPECT_GT(m_pScript->nProgressCalls, 0);
    ExpectClosed();
}

TEST_F(KdcTest, InputGrowsZeroFilledWhenTheDriverAsksForMore) {
    // The file has 64 bytes and the driver asks for 200, so 136 bytes have to be added.
    m_pScript->dwInputBytes = 200;
    const SDecodeRun run = RunDecode(&DecodeKDC, KdcBytes(0x44, 64));
    ASSERT_EQ(run.code, eErrNone);
    EXPECT_EQ(m_pScript->dwLastSourceSize, 200u);
    // The added bytes must be zero rather than leftover memory, and the picture must still follow
    // from the real 64.
    EXPECT_TRUE(m_pScript->bSourceTailZero);
    ExpectFakePicture(run.dib, 6, 4, 0x44, false);
}

TEST_F(KdcTest, DriverAnswersBeyondItsBuffersAreBounded) {
    struct SCase {
        const char* name;
        // The lambdas in the table capture nothing, which is what lets them convert to a plain
        // function pointer.
        void (*script)(SFakeDC120Script&);
        QuorErrorCode code;
    } cases[] = {
        {"data past the picture's rows is dropped", [](SFakeDC120Script& s) { s.bOverrun = true; }, eErrNone},
        {"absurd input size", [](SFakeDC120Script& s) { s.dwInputBytes = 0xFFFFFFF0u; }, eErrFileRead},
        {"absurd work size", [](SFakeDC120Script& s) { s.dwWorkBytes = 0xFFFFFFF0u; }, eErrOutOfMemory},
        {"negative width", [](SFakeDC120Script& s) { s.nWidth = -5; }, eErrFileRead},
        {"huge height", [](SFakeDC120Script& s) { s.nHeight = 0x7FFFFFFF; }, eErrFileRead},
        {"zero height", [](SFakeDC120Script& s) { s.nHeight = 0; }, eErrFileRead},
    };
    // Sizes reported by the driver are checked before they are used. With 20-byte rows a height of
    // 0x7FFFFFFF would overflow a 32-bit product. An impossible input size or dimension is a read
    // error, an impossible work size is out of memory.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        *m_pScript = SFakeDC120Script{};
        c.script(*m_pScript);
        const SDecodeRun run = RunDecode(&DecodeKDC, KdcBytes(0x10));
        EXPECT_EQ(run.code, c.code);
        // When the driver writes more than the picture's rows hold, the rows themselves must still
        // be right.
        if (c.code == eErrNone) ExpectFakePicture(run.dib, 6, 4, 0x10, false);
        ExpectClosed();
    }
}

TEST_F(KdcTest, ThumbnailOfNoSizeFallsBackToThePicture) {
    // An empty thumbnail counts as no thumbnail, not as an error, so the picture is delivered
    // although the host did not ask for it.
    m_pScript->nThumbWidth = 0;
    SComposites composites;
    const SDecodeRun run = RunDecode(&DecodeKDC, KdcBytes(), WantThumbnail(&composites, true, false));
    EXPECT_EQ(run.code, eErrNone);
    EXPECT_TRUE(composites.dibs.empty());
    EXPECT_TRUE(run.bHaveDib);
}

TEST(KdcDriverTest, MissingDriverIs104WithItsText) {
    kdc::SetDriverName("libDC120-not-installed.so");
    const SDecodeRun run = RunDecode(&DecodeKDC, KdcBytes());
    // The name is shared state that later tests would inherit, so it is reset before the checks.
    kdc::SetDriverName(nullptr);
    EXPECT_EQ(run.code, eErrModuleMissing);
    // The attributes depend on the driver's picture information, so without a driver none can be
    // delivered.
    EXPECT_FALSE(run.bHaveAttributes);
    EXPECT_STREQ(QuorErrorText(eErrModuleMissing), "a required module is missing");
}

TEST(KdcDriverTest, BindingRules) {
    // Entries are requested by their 32-bit stdcall names, an underscore in front and the argument
    // bytes after the @. The plain name remains when both are removed, and a name without them
    // passes unchanged.
    EXPECT_EQ(kdc::PlainEntryName("_DCOpenDriver@8"), "DCOpenDriver");
    EXPECT_EQ(kdc::PlainEntryName("_DCGetNativeCameraType@12"), "DCGetNativeCameraType");
    EXPECT_EQ(kdc::PlainEntryName("Plain"), "Plain");
    kdc::CDC120Driver empty("");
    EXPECT_EQ(empty.Load(), eErrInvalidParameter);
    FARPROC proc = nullptr;
    kdc::CDC120Driver missing("libDC120-not-installed.so");
    // The library does not exist, and still the answer is a bad parameter: arguments are checked
    // before loading is tried. The valid request two lines down gets as far as the load.
    EXPECT_EQ(missing.GetProc("", &proc), eErrInvalidParameter);
    EXPECT_EQ(missing.GetProc("_DCOpenDriver@8", nullptr), eErrInvalidParameter);
    EXPECT_EQ(missing.GetProc("_DCOpenDriver@8", &proc), eErrModuleMissing);
#ifdef KFF_TEST_DC120_DRIVER
    kdc::CDC120Driver driver(KFF_TEST_DC120_DRIVER);
    uint32_t lastError = 0;
    // No Load call comes first, so GetProc loads the library itself. That is why the explicit Load
    // at the end counts as the second.
    EXPECT_EQ(driver.GetProc("_DCOpenDriver@8", &proc), eErrNone);
    EXPECT_NE(proc, nullptr);
    // A missing entry gives the same code as a missing library. The optional last argument
    // receives the system's error number.
    EXPECT_EQ(driver.GetProc("_DCNotThere@4", &proc, &lastError), eErrModuleMissing);
    EXPECT_NE(lastError, 0u);
    // Loaded, the name is fixed, and a second load is refused.
    EXPECT_EQ(driver.SetLibraryName("other.so"), eErrInvalidParameter);
    EXPECT_EQ(driver.Load(), eErrInvalidParameter);
#endif
}

TEST(KdcDriverTest, RequestCheckAndNoWriting) {
    // A null request is refused with an error code rather than followed.
    EXPECT_EQ(DecodeKDC(nullptr), eErrInvalidParameter);
    kdc::CKdcFileCoder coder;
    EXPECT_EQ(coder.DoEncode(), eErrEncodeNotSupported);
}

TEST_F(KdcTest, HostCallbacksThatAreMissingOrFail) {
    struct SCase {
        const char* name;
        // Changes the host before the run by removing a callback or making it fail.
        HostSetup setup;
        QuorErrorCode code;
    } cases[] = {
        {"no lpfnPutGraphicAttributes",
         [](kff_test::CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutGraphicAttributes); }, eErrInvalidParameter},
        {"lpfnPutGraphicAttributes fails",
         [](kff_test::CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutGraphicAttributes, eErrUserAbort); },
         eErrUserAbort},
        {"no lpfnPutDIB", [](kff_test::CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutDIB); },
         eErrInvalidParameter},
        {"lpfnPutDIB fails", [](kff_test::CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutDIB, eErrOutOfMemory); },
         eErrOutOfMemory},
    };
    // A missing callback is a bad parameter, while a failing one passes its own error code through
    // as the result.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        *m_pScript = SFakeDC120Script{};
        const SDecodeRun run = RunDecode(&DecodeKDC, KdcBytes(), c.setup);
        EXPECT_EQ(run.code, c.code);
        EXPECT_FALSE(run.bHaveDib);
        EXPECT_TRUE(run.bFileClosed);
        // Host failures must release the camera and driver just as driver failures do, even when
        // they strike before the picture is read.
        ExpectClosed();
    }
}
