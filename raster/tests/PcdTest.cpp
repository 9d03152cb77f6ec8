// The Photo CD reader: the choice of level (host, dialog, preview size), the
// library's statuses, and real files written by ImageMagick read at every
// plain level against ImageMagick's and Pillow's own reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "platform/controls/UserInterface.h"
#include "platform/photocd/PhotoCd.h"
#include "raster/pcd/PcdCodec.h"
#include "raster/pcd/PcdResolutionDlg.h"
#include "raster/pcd/pcdr.h"
#include "raster/tests/BmpTestSupport.h"
#include "raster/tests/DecodeRun.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

using kff_test::CTestHost;
using kff_test::CTempDir;
using kff_test::kConvert;
using kff_test::kPython;
using kff_test::RunTool;

namespace {

using Bytes = std::vector<uint8_t>;

using raster_test::SDecodeRun;

// Decodes `path` with the host answering `level`; `setup` changes the host first.
SDecodeRun RunPcd(const std::string& path, uint32_t level, const std::function<void(CTestHost&)>& setup = {}) {
    // Lives outside the lambda because the request keeps a pointer to it, which must stay valid
    // until RunDecode returns.
    CQFileDisk file;
    file.SetFilePathname(path.c_str());
    return raster_test::RunDecode(&DecodePCD, {}, [&](CTestHost& host) {
        // The reader opens the file by its name.
        host.Request().pFile = &file;
        EXPECT_TRUE(SetRequestPath(host.Request().szFileName, path.c_str()));
        // The handler checks the value the reader passes in before replacing it, so each run that
        // asks for a level also proves that the preset is Base.
        host.On(&tSFILECALLBACKS::lpfnGetResolutionLevel,
                [level](uint32_t* l) {
                    EXPECT_EQ(*l, 3u);  // the preset
                    *l = level;
                    return CErrorAutoThrow();
                });
        // Runs last so that a test can remove or replace what was installed above, the level
        // callback included.
        if (setup) setup(host);
    });
}

// Files written by ImageMagick, made once for the whole suite.
class PcdFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The fixtures and the tools' output share this directory, so Land(), Port() and Scratch()
        // may be called only between SetUpTestSuite and TearDownTestSuite.
        s_pDir = new CTempDir;
        // Smooth pictures: the levels' chroma is subsampled, and readers upsample it differently.
        const std::string land = s_pDir->File("land.pcd"), port = s_pDir->File("port.pcd");
        // The second picture is attempted only when the first succeeded, so the flag is true only
        // if both commands returned 0. The landscape multiplies a gradient running down by one
        // turned to run across; its colour therefore changes in both directions, and a mirrored or
        // turned reading would not match.
        s_bMade = RunTool(std::string(kConvert) +
                          " -size 768x512 gradient:'#d02030-#2040c0' \\( -size 512x768 gradient:'#ffffff-#000000' -rotate 90 \\)"
                          " -compose multiply -composite PCD:'" + land + "'") == 0 &&
                  RunTool(std::string(kConvert) + " -size 512x768 gradient:'#30c040-#f0e020' PCD:'" + port + "'") == 0;
    }
    static void TearDownTestSuite() {
        delete s_pDir;
        s_pDir = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to read
        // fixtures that were not made.
        if (!s_bMade) GTEST_FAIL() << "ImageMagick did not write the Photo CD files";
    }
    static std::string Land() { return s_pDir->File("land.pcd"); }
    static std::string Port() { return s_pDir->File("port.pcd"); }
    // Names are reused between cases, each write replacing the last, so a result has to be read
    // before the next tool runs.
    static std::string Scratch(const std::string& name) { return s_pDir->File(name); }

    static CTempDir* s_pDir;
    static bool s_bMade;
};
CTempDir* PcdFiles::s_pDir = nullptr;
bool PcdFiles::s_bMade = false;

// ImageMagick's reading of scene `level` (1 Base/16, 2 Base/4, 3 Base).
Bytes MagickLevel(const std::string& path, int level, const std::string& out) {
    // The scene number in brackets picks the level. The output is bare 8-bit RGB with no header,
    // so its length is width x height x 3. A failed command gives an empty vector, which the
    // caller's size assertion catches.
    if (RunTool(std::string(kConvert) + " '" + path + "[" + std::to_string(level) + "]' -depth 8 rgb:'" + out + "'") != 0)
        return {};
    return kff_test::ReadBytes(out);
}

Bytes PillowBase(const std::string& path, const std::string& out) {
    // tile_post_rotate is cleared before load() so that Pillow does not turn the picture itself;
    // the saved angle is applied afterwards, with expand=True so that width and height change
    // places. The script sits between double quotes on the command line, so it may contain only
    // single quotes.
    const std::string script =
        "from PIL import Image; import sys; im = Image.open(sys.argv[1]); "
        "r = im.tile_post_rotate; im.tile_post_rotate = None; im.load(); "
        "im = im.rotate(r, expand=True) if r else im; "
        "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())";
    if (RunTool(std::string(kPython) + " -c \"" + script + "\" '" + path + "' '" + out + "'") != 0) return {};
    return kff_test::ReadBytes(out);
}

// Counted over single colour samples, three to a pixel, not over whole pixels.
struct SDifference {
    double mean = 0;
    int p99 = 0;  // 99 in 100 samples differ by at most this
    int max = 0;
};

// Compares sample i with sample i, so both arrays need the same order and length, and at least one
// sample: the mean divides by the count and the maximum is the last sorted entry. The callers
// assert equal sizes first.
SDifference Compare(const Bytes& ours, const Bytes& theirs, double theirScale) {
    SDifference d;
    std::vector<int> all(ours.size());
    double sum = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        // Scaling can pass the top of a byte, so the result is capped: with 346/255, a sample of
        // 100 becomes 136, while 200 would become 271 and is held at 255.
        const int t = static_cast<int>(std::min(255.0, std::round(theirs[i] * theirScale)));
        all[i] = std::abs(ours[i] - t);
        sum += all[i];
    }
    d.mean = sum / static_cast<double>(ours.size());
    std::sort(all.begin(), all.end());
    // After the sort, the entry 99 hundredths of the way up is the percentile. For Base/16 there
    // are 192 x 128 x 3 = 73728 samples, so the index is 72990; the division rounds down and keeps
    // it below the size.
    d.p99 = all[all.size() * 99 / 100];
    d.max = all.back();
    return d;
}

}  // namespace

// ImageMagick keeps its own samples in 0..255 of Photo YCC's 0..346 range
// (255/346 below the standard conversion); scaled back, and with its
// interpolated chroma against our replicated chroma, it agrees within a mean
// of 1.5 and 6 for 99 in 100 samples. Pillow converts as we do, in integers:
// within 3, a mean of 1. (Pillow 9.4 fails to turn a portrait picture itself,
// so the script turns it.)
TEST_F(PcdFiles, EveryPlainLevelMatchesImageMagickAndTheBaseLevelPillow) {
    // Each level doubles both sides of the one before it, and a portrait picture swaps them.
    struct SCase {
        const char* name;
        bool portrait;
        int level;
        int width, height;
    } cases[] = {
        {"landscape Base/16", false, 1, 192, 128}, {"landscape Base/4", false, 2, 384, 256},
        {"landscape Base", false, 3, 768, 512},    {"portrait Base/16", true, 1, 128, 192},
        {"portrait Base/4", true, 2, 256, 384},    {"portrait Base", true, 3, 512, 768},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.portrait ? Port() : Land();
        const SDecodeRun run = RunPcd(path, static_cast<uint32_t>(c.level));
        // These are assertions rather than expectations because the code below reads the DIB,
        // which is there only after a successful decode.
        ASSERT_EQ(run.code, eErrNone);
        ASSERT_TRUE(run.bHaveDib);
        EXPECT_EQ(run.attributes.nWidth, c.width);
        EXPECT_EQ(run.attributes.nHeight, c.height);
        ASSERT_EQ(run.dib.bih.biWidth, c.width);
        ASSERT_EQ(run.dib.bih.biHeight, c.height);
        const Bytes ours = bmp_test::DibRgb(run.dib);
        const Bytes magick = MagickLevel(path, c.level, Scratch("magick.rgb"));
        ASSERT_EQ(magick.size(), ours.size());
        // The factor undoes ImageMagick's narrower scale before the samples are compared; without
        // it bright areas would differ by far more than the limits allow.
        const SDifference m = Compare(ours, magick, 346.0 / 255.0);
        EXPECT_LE(m.mean, 1.5);
        EXPECT_LE(m.p99, 6);
        if (c.level == 3) {
            const Bytes pillow = PillowBase(path, Scratch("pillow.rgb"));
            ASSERT_EQ(pillow.size(), ours.size());
            // No scaling here, as Pillow uses the same conversion. That is also why the largest
            // single difference can be bounded, not just the 99th percentile.
            const SDifference p = Compare(ours, pillow, 1.0);
            EXPECT_LE(p.mean, 1.0);
            EXPECT_LE(p.max, 3);
        }
    }
}

TEST_F(PcdFiles, LevelChoice) {
    // Builds a setup for a host that refuses the full image, accepts a thumbnail and gives w x h
    // as its raster size. The inner lambdas copy w and h because they run after this call has
    // returned.
    const auto preview = [](int32_t w, int32_t h) {
        return [=](CTestHost& host) {
            host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
            host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
            host.On(&tSFILECALLBACKS::lpfnGetRasterSize, [=](SRasterSize* s) {
                        // The reader has to fill in dwSize before it asks, so that the host can
                        // tell which structure it was handed.
                        EXPECT_EQ(s->dwSize, sizeof(SRasterSize));
                        s->nWidth = w;
                        s->nHeight = h;
                        return CErrorAutoThrow();
                    });
        };
    };
    // The fixtures offer levels 1 to 3. A higher host level drops to 3, and level 0 has nothing
    // below it and fails. For a preview the DIB takes the level that suits the raster size, never
    // above the host's, while the attributes keep the size of the host's level: raster 5000 x 5000
    // with host level 2 still gives 384 x 256.
    struct SCase {
        const char* name;
        bool portrait;
        uint32_t hostLevel;
        std::function<void(CTestHost&)> setup;
        QuorErrorCode code;
        // attrWidth 0 means that the attributes must not have been delivered. The two lpfnPutDIB
        // failures still expect 768 x 512, since the attributes go out before the DIB.
        int attrWidth, attrHeight, dibWidth, dibHeight;  // dibWidth 0: no DIB
    } cases[] = {
        {"host level 3", false, 3, {}, eErrNone, 768, 512, 768, 512},
        {"-1 asks for the largest: Base here", false, 0xFFFFFFFFu, {}, eErrNone, 768, 512, 768, 512},
        {"64Base falls to Base", false, 6, {}, eErrNone, 768, 512, 768, 512},
        {"beyond the last level", false, 40, {}, eErrNone, 768, 512, 768, 512},
        {"4Base falls to Base", true, 4, {}, eErrNone, 512, 768, 512, 768},
        {"Base/64 is not offered", false, 0, {}, eErrPcdNoResolution, 0, 0, 0, 0},
        {"preview 100 x 100: Base/16 pixels, Base attributes", false, 3, preview(100, 100), eErrNone, 768, 512, 192,
         128},
        {"preview 300 x 200 portrait", true, 3, preview(300, 200), eErrNone, 512, 768, 256, 384},
        {"preview larger than the host level", false, 2, preview(5000, 5000), eErrNone, 384, 256, 384, 256},
        {"preview 10 x 10: Base/64 not offered, none below", false, 3, preview(10, 10), eErrPcdNoResolution, 0, 0, 0,
         0},
        {"image not wanted: attributes only", false, 2,
         [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false); }, eErrNone, 384, 256, 0, 0},
        {"no lpfnGetResolutionLevel", false, 3,
         [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetResolutionLevel); }, eErrInvalidParameter, 0, 0, 0, 0},
        {"its failure ends the read", false, 3,
         [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetResolutionLevel, eErrFileRead); }, eErrFileRead, 0, 0,
         0, 0},
        {"no lpfnGetRasterSize for a preview", false, 3,
         [&](CTestHost& h) {
             // preview() installs lpfnGetRasterSize, so the removal must follow it. The 1 x 1 size
             // is never handed over: the missing callback ends the read before a level is picked.
             preview(1, 1)(h);
             h.Remove(&tSFILECALLBACKS::lpfnGetRasterSize);
         },
         eErrInvalidParameter, 0, 0, 0, 0},
        {"no lpfnPutGraphicAttributes", false, 3,
         [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutGraphicAttributes); }, eErrInvalidParameter, 0, 0, 0,
         0},
        {"no lpfnPutDIB", false, 3, [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutDIB); },
         eErrInvalidParameter, 768, 512, 0, 0},
        {"lpfnPutDIB fails", false, 3, [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutDIB, eErrOutOfMemory); },
         eErrOutOfMemory, 768, 512, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SDecodeRun run = RunPcd(c.portrait ? Port() : Land(), c.hostLevel, c.setup);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.bHaveAttributes, c.attrWidth != 0);
        if (c.attrWidth) {
            EXPECT_EQ(run.attributes.nWidth, c.attrWidth);
            EXPECT_EQ(run.attributes.nHeight, c.attrHeight);
            EXPECT_EQ(run.attributes.wBitCount, 24);
            EXPECT_EQ(run.attributes.nColors, 16777216);
            // DIB rows are rounded up to four bytes. The widths used here are multiples of four,
            // so nothing is added: 768 x 3 = 2304 bytes a row, times 512 rows is 1179648.
            EXPECT_EQ(run.attributes.dwImageSize, uint32_t((c.attrWidth * 3 + 3) / 4 * 4 * c.attrHeight));
            // Both fixtures are 385 sectors of 2048 bytes, whatever level is read.
            EXPECT_EQ(run.attributes.dwFileSize, 788480u);
        }
        // A DIB counts only when the read succeeded, so the case where lpfnPutDIB fails does not
        // depend on whether the run recorded one.
        EXPECT_EQ(run.bHaveDib && c.code == eErrNone, c.dibWidth != 0);
        if (c.dibWidth && run.bHaveDib) {
            EXPECT_EQ(run.dib.bih.biWidth, c.dibWidth);
            EXPECT_EQ(run.dib.bih.biHeight, c.dibHeight);
            EXPECT_EQ(run.dib.bih.biSizeImage, uint32_t(c.dibWidth * 3 * c.dibHeight));
        }
    }
}

// The host answers level 2 while the dialog opens on 3, the highest available, so the resulting
// width shows whose choice was used: 768 for the untouched dialog, 384 for the host.
TEST_F(PcdFiles, DialogChoicesThroughTheRequest) {
    struct SCase {
        const char* name;
        std::function<void(CDialog&)> user;  // null: no provider installed
        bool preview;
        QuorErrorCode code;
        int dibWidth;  // 0: none
        int attrWidth;
    } cases[] = {
        {"OK keeps the highest available level", [](CDialog& d) { d.OnOK(); }, false, eErrNone, 768, 768},
        {"the user picks Base/4",
         [](CDialog& d) {
             // The preselected button is cleared by hand before another is checked, so that
             // exactly one is checked when OnOK() runs.
             d.CheckDlgButton(IDC_PCD_LEVEL0 + 3, BST_UNCHECKED);
             d.CheckDlgButton(IDC_PCD_LEVEL0 + 2, BST_CHECKED);
             d.OnOK();
         },
         false, eErrNone, 384, 384},
        {"cancel delivers nothing", [](CDialog& d) { d.OnCancel(); }, false, eErrUserAbort, 0, 0},
        {"a dialog left open is cancelled", [](CDialog&) {}, false, eErrUserAbort, 0, 0},
        {"no provider: the host's level", nullptr, false, eErrNone, 384, 384},
        // With a preview the attributes tell the host's level, not level 0's.
        {"preview: Base/16 chosen, the host's size told",
         [](CDialog& d) {
             d.CheckDlgButton(IDC_PCD_LEVEL0 + 3, BST_UNCHECKED);
             d.CheckDlgButton(IDC_PCD_LEVEL0 + 1, BST_CHECKED);
             d.OnOK();
         },
         true, eErrNone, 192, 384},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so that DialogCount() starts at zero; it is declared before
        // the scope and so outlives it.
        CScriptedUserInterface ui;
        if (c.user) ui.SetDialogScript(c.user);
        // A null provider is installed on purpose when there is no script, which tests the path
        // where no dialog can be shown.
        CUserInterfaceScope scope(c.user ? &ui : nullptr);
        const SDecodeRun run = RunPcd(Land(), 2, [&](CTestHost& h) {
            // With this flag true and a provider installed, the reader asks the user for the
            // level; the dialog count below confirms it.
            h.SetAnswer(&tSFILECALLBACKS::lpfnQueryImportFlag, true);
            if (c.preview) {
                h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
                h.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
            }
        });
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.bHaveDib, c.dibWidth != 0);
        if (c.dibWidth) {
            EXPECT_EQ(run.dib.bih.biWidth, c.dibWidth);
        }
        // Zero means that the width is not checked, so the cancelled cases make no claim about the
        // attributes.
        if (c.attrWidth) {
            EXPECT_EQ(run.attributes.nWidth, c.attrWidth);
        }
        // The dialog must come up exactly once for a read, also for a preview, and not at all
        // without a provider.
        EXPECT_EQ(ui.DialogCount(), c.user ? 1u : 0u);
    }
}

TEST_F(PcdFiles, CancelDuringTheReadEndsWith100) {
    const SDecodeRun run = RunPcd(Land(), 3, [](CTestHost& h) { bmp_test::SProgressProbe::Attach(h.Request().Status, 2); });
    timer_test::UseRealClock();
    EXPECT_EQ(run.code, eErrUserAbort);
    EXPECT_FALSE(run.bHaveDib);
    // At least two positions must have been reported, which shows that the read was under way when
    // it was cancelled.
    EXPECT_GE(bmp_test::SProgressProbe::Positions().size(), 2u);
}

TEST_F(PcdFiles, HostileFiles) {
    const Bytes good = kff_test::ReadBytes(Land());
    // The cuts and patches below use fixed offsets into this file. Asserting the size first keeps
    // the iterators inside the vector.
    ASSERT_EQ(good.size(), 788480u);
    struct SCase {
        const char* name;
        // Each call returns its own damaged copy, leaving the shared good bytes unchanged for the
        // next case.
        std::function<Bytes()> make;
        uint32_t level;
        QuorErrorCode code;
    } cases[] = {
        {"empty", [] { return Bytes(); }, 3, eErrPcdLibrary112},
        {"cut before the signature", [&] { return Bytes(good.begin(), good.begin() + 0x803); }, 3, eErrPcdLibrary112},
        {"no signature", [&] {
             Bytes b = good;
             b[0x800] = 'X';
             return b;
         }, 3, eErrPcdLibrary112},
        {"cut inside Base", [&] { return Bytes(good.begin(), good.begin() + 96 * 2048 + 1000); }, 3, eErrFileRead},
        {"cut one byte short of Base", [&] { return Bytes(good.begin(), good.begin() + 96 * 2048 + 589823); }, 3,
         eErrFileRead},
        {"cut inside Base/16", [&] { return Bytes(good.begin(), good.begin() + 4 * 2048 + 100); }, 1, eErrFileRead},
        {"cut before Base/4", [&] { return Bytes(good.begin(), good.begin() + 4 * 2048); }, 2, eErrFileRead},
        {"all rotation bits set", [&] {
             Bytes b = good;
             // Sets every bit of the byte that holds the rotation, not just the rotation bits. The
             // read must still succeed and deliver a DIB; its size is not checked here.
             b[0xE02] = 0xFF;
             return b;
         }, 3, eErrNone},
        {"only the header sectors", [&] { return Bytes(good.begin(), good.begin() + 2 * 2048); }, 3, eErrFileRead},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Scratch("hostile.pcd");
        // The same name is overwritten each time, so a failed write must stop the test; otherwise
        // the previous case's file would be read.
        ASSERT_TRUE(kff_test::WriteBytes(path, c.make()));
        const SDecodeRun run = RunPcd(path, c.level);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.bHaveDib, c.code == eErrNone);
    }
    // This name is never written. A file that cannot be opened must be told apart from an empty
    // one, which opens and then fails on its signature.
    EXPECT_EQ(RunPcd(Scratch("missing.pcd"), 3).code, eErrFileOpen);
}

TEST(PcdReader, StatusMap) {
    // The codes do not follow the numbers: 3006 maps to 114, while 3004 and 3005 map to 115 and
    // 116. Status 3003 is the user's cancel, and the unlisted -1 gives eErrFileRead.
    const struct {
        int16_t status;
        QuorErrorCode code;
    } cases[] = {{0, eErrNone},          {3000, eErrPcdLibrary111}, {3001, eErrPcdLibrary112},
                 {3002, eErrPcdLibrary113}, {3003, eErrUserAbort},  {3004, eErrPcdLibrary115},
                 {3005, eErrPcdLibrary116}, {3006, eErrPcdLibrary114}, {3007, eErrFileRead},
                 {3009, eErrFileRead},      {3010, eErrFileOpen},      {-1, eErrFileRead}};
    for (const auto& c : cases) EXPECT_EQ(pcd::TranslateStatus(c.status), c.code) << c.status;
}

TEST(PcdReader, PreviewLevelAndFallback) {
    // The expected level is the smallest whose width or height reaches the request; one side is
    // enough. Level 0 is 96 x 64, so 96 x 1000 gives 0, but 97 x 65 passes both sides and gives 1.
    // Orientations 1 and 2 swap the sides: 65 x 97 then exceeds 64 x 96 and gives 1. A request
    // beyond the largest level stays at 6.
    const struct {
        int32_t w, h;
        uint32_t orientation;
        int level;
    } cases[] = {{100, 100, 0, 1}, {96, 1000, 0, 0},  {1000, 64, 0, 0},   {97, 65, 0, 1},    {100, 100, 1, 1},
                 {64, 1000, 1, 0}, {65, 97, 2, 1},    {6145, 4097, 0, 6}, {3073, 2049, 3, 6}, {3072, 5000, 0, 5},
                 {0, 0, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(pcd::PreviewLevel(c.w, c.h, c.orientation), c.level) << c.w << "x" << c.h << " o" << c.orientation;
    // Bit n of the mask stands for level n, so 0x0E holds levels 1, 2 and 3. The search goes
    // downwards only: from 6 it stops at 3, and from 0 it finds nothing and returns -1. A start
    // above the last level, such as 9, counts as 6.
    EXPECT_EQ(pcd::AvailableAtOrBelow(0x0E, 6), 3);
    EXPECT_EQ(pcd::AvailableAtOrBelow(0x0E, 0), -1);
    EXPECT_EQ(pcd::AvailableAtOrBelow(0x7F, 9), 6);
    EXPECT_EQ(pcd::AvailableAtOrBelow(0, 6), -1);
    int32_t w = 0, h = 0;
    // A level measures 96 x 64 doubled once per level: level 3 is 768 x 512, turned to 512 x 768
    // by orientation 1, while orientation 3 keeps level 6 lying at 6144 x 4096.
    pcd::LevelSize(3, 1, &w, &h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 768);
    pcd::LevelSize(6, 3, &w, &h);
    EXPECT_EQ(w, 6144);
    EXPECT_EQ(h, 4096);
}

// Drives the dialog by calling its handlers directly: OnInitDialog() sets the buttons and m_nLevel
// from the mask, and OnOK() turns the checked button back into m_nLevel.
TEST(PcdReader, ResolutionDialogModel) {
    const struct {
        const char* name;
        uint32_t available;
        int preselected;
        int check;  // -1: the user changes nothing
        int result;
    } cases[] = {
        {"plain levels", 0x0E, 3, -1, 3},
        {"everything", 0x7F, 6, 0, 0},
        {"only Base/16", 0x02, 1, -1, 1},
        {"a disabled level cannot be chosen", 0x0E, 3, 5, 3},
        {"nothing available", 0x00, 0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPcdResolutionDlg dialog(c.available, nullptr);
        EXPECT_EQ(dialog.GetTemplateId(), 101u);
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.m_nLevel, c.preselected);
        for (int level = 0; level < 7; ++level) {
            // With a mask of 0 this is false for all seven levels, so no button may be checked
            // although m_nLevel is 0.
            const bool on = (c.available >> level) & 1u;
            EXPECT_EQ(dialog.IsItemEnabled(IDC_PCD_LEVEL0 + level), on) << level;
            EXPECT_EQ(dialog.IsItemEnabled(IDC_PCD_LABEL0 + level), on) << level;
            EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_PCD_LEVEL0 + level) == BST_CHECKED,
                      on && level == c.preselected)
                << level;
        }
        if (c.check >= 0) {
            // Checking level 5 under mask 0x0E leaves only a disabled button checked; OnOK() must
            // then keep the earlier level 3.
            dialog.CheckDlgButton(IDC_PCD_LEVEL0 + c.preselected, BST_UNCHECKED);
            dialog.CheckDlgButton(IDC_PCD_LEVEL0 + c.check, BST_CHECKED);
        }
        dialog.OnOK();
        EXPECT_EQ(dialog.m_nLevel, c.result);
        // OK closes the dialog even when no level was available or the checked one was refused.
        EXPECT_TRUE(dialog.HasEnded());
    }
}

// A null request has to be turned down before anything is read through it.
TEST(PcdReader, RequestCheck) { EXPECT_EQ(DecodePCD(nullptr), eErrInvalidParameter); }
