// The colour manager's CMYK row conversions, with a CMYK profile made here
// from the textbook ink model (r = (1 - c)(1 - k) and full black
// generation), so that every expected colour is known without the manager.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "platform/progress/StatusControl.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/ColorProfiles.h"
#include "tests/support/InkProfile.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::Cmyk;
using kff_test::InkModelProfile;
using kff_test::InkToRgb;
using kff_test::Rgb;
using kff_test::RgbToInk;
using kff_test::SaveProfile;

// Interpolation over the tables, and their 8-bit ends, move colours by a few levels.
constexpr int kTolerance = 2;

// A nonzero answer asks the running conversion to stop. ProgressTicksPerRowAndACancelLeavesNoImage
// installs this and expects eErrUserAbort in both directions.
int32_t QueryCancel(CStatusControl*) { return 1; }

// All tests work on the one object that CColorManager::Instance() returns, so it is reset before
// and after each of them; otherwise a directory or profile name set by one test would still be in
// force in the next.
class ColorManagerCMYKTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pManager = CColorManager::Instance();
        m_pManager->Reset();
        qmm_test::Reset();
        // The baseline is taken after the reset, so TearDown compares like with like and blocks
        // that were alive before the test are not counted against it.
        m_nBlocks = qmm_test::LiveBlocks();
        m_inkModel = InkModelProfile();
        ASSERT_TRUE(kff_test::WriteBytes(m_dir.File("ink.icc"), m_inkModel));
        // A device link maps ink straight to ink and has no side that describes colour, so it
        // cannot serve as a CMYK profile although its data is CMYK.
        // ProfileOfTheCallerOrOfTheManager uses it for that refusal.
        ASSERT_TRUE(kff_test::WriteBytes(m_dir.File("link.icc"),
                                         SaveProfile(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300))));
        m_pManager->SetColorDirectory(m_dir.Path().c_str());
        // Perceptual transforms of version 4 profiles move black to the reference medium's.
        m_pManager->SetLCSIntent(LCS_GM_GRAPHICS);
    }
    void TearDown() override {
        // The reset has to come before the count, so that blocks the manager still holds are given
        // back first. The iterators of a test are locals of its body and are already gone here.
        m_pManager->Reset();
        EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks) << "memory-manager blocks left behind";
        EXPECT_EQ(qmm_test::OpenLocks(), 0);
    }

    // A one-row image of the given pixels.
    static void MakeRow(CRowIterator& rows, EPixelFormat format, const std::vector<std::vector<uint8_t>>& pixels) {
        // The number of pixels sets the width. The inner vectors must each be exactly one pixel of
        // the format long, because the write position advances by their sizes: RGB48 needs 6 bytes
        // apiece, Grey8 one.
        const int width = static_cast<int>(pixels.size());
        ASSERT_FALSE(rows.Create(width, 1, format).IsError());
        BYTE* row = nullptr;
        ASSERT_FALSE(rows.GetRow(&row, 0).IsError());
        size_t offset = 0;
        for (const auto& p : pixels) {
            std::memcpy(row + offset, p.data(), p.size());
            offset += p.size();
        }
        rows.ReleaseRow(0);
    }

    // Copies one pixel's bytes out of the row: at 24 bits, x = 2 gives bytes 6 to 8. ASSERT macros
    // cannot be used in a function that returns a value, so a missing address yields an empty
    // vector, which ExpectNear then reports as a wrong size.
    static std::vector<uint8_t> Pixel(const CRowIterator& rows, int x, int row = 0) {
        const int bytes = rows.GetBitsPerPixel() / 8;
        BYTE* address = nullptr;
        EXPECT_FALSE(rows.GetRowAddress(&address, row).IsError());
        if (!address) return {};
        return std::vector<uint8_t>(address + x * bytes, address + (x + 1) * bytes);
    }

    static void ExpectNear(const std::vector<uint8_t>& got, const std::vector<int>& want, int tolerance,
                           const std::string& what) {
        // The sizes must agree before the loop, which indexes both vectors by the length of the
        // first.
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_LE(std::abs(int(got[i]) - want[i]), tolerance) << what << ", sample " << i << ": " << int(got[i])
                                                                  << " for " << want[i];
    }

    CColorManager* m_pManager = nullptr;
    kff_test::CTempDir m_dir;
    std::vector<uint8_t> m_inkModel;
    int64_t m_nBlocks = 0;
};

// Ink values (C, M, Y, K) against the colour the model gives them.
const struct {
    // Stored in the order C, M, Y, K, the order in which InputFromCMYKtoRGB reads its source.
    uint8_t ink[4];
} kInks[] = {
    {{0, 0, 0, 0}},     {{255, 0, 0, 0}},     {{0, 255, 0, 0}},    {{0, 0, 255, 0}},   {{0, 0, 0, 255}},
    {{0, 0, 0, 128}},   {{200, 100, 50, 0}},  {{30, 160, 90, 60}}, {{128, 128, 0, 0}}, {{10, 20, 230, 40}},
};

// The last null argument of the conversion means that no profile comes from the caller, so the one
// named here is used. The 32-bit RGBA format only supplies four bytes a pixel; they hold C, M, Y
// and K.
TEST_F(ColorManagerCMYKTest, InkRowsBecomeTheColoursOfTheProfile) {
    ASSERT_TRUE(m_pManager->SetCMYKProfileName("ink.icc"));
    std::vector<std::vector<uint8_t>> pixels;
    for (const auto& c : kInks) pixels.push_back({c.ink[0], c.ink[1], c.ink[2], c.ink[3]});
    CRowIterator source, rgb;
    MakeRow(source, ePixelRGBA32, pixels);
    ASSERT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, source, rgb, nullptr), eErrNone);
    ASSERT_TRUE(rgb.HasStorage());
    EXPECT_EQ(rgb.m_eNativeFormat, ePixelRGB24);
    EXPECT_EQ(rgb.GetWidth(), source.GetWidth());
    EXPECT_EQ(rgb.GetHeight(), 1);
    for (size_t i = 0; i < std::size(kInks); ++i) {
        const auto& ink = kInks[i].ink;
        // For ink {30, 160, 90, 60} red is (225/255)(195/255), level 172, green is 95 * 195 / 255,
        // level 73, and blue is level 126, so the row should hold 126, 73, 172.
        const Rgb want = InkToRgb({ink[0] / 255.0, ink[1] / 255.0, ink[2] / 255.0, ink[3] / 255.0});
        // Rows hold blue, green, red.
        ExpectNear(Pixel(rgb, int(i)),
                   {int(std::lround(want[2] * 255)), int(std::lround(want[1] * 255)), int(std::lround(want[0] * 255))},
                   kTolerance, "ink " + std::to_string(i));
    }
}

// The output order differs from the input order of the other direction: black comes first. With
// full black generation, {200, 120, 40} has K = 255 - 200 = 55, no cyan, M = 80/200 and Y =
// 160/200, which makes the bytes 55, 0, 102, 204.
TEST_F(ColorManagerCMYKTest, RgbRowsBecomeInkInTheOrderKCMY) {
    ASSERT_TRUE(m_pManager->SetCMYKProfileName("ink.icc"));
    const std::vector<std::array<uint8_t, 3>> colours = {
        {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {200, 120, 40}};
    std::vector<std::vector<uint8_t>> pixels;
    for (const auto& c : colours) pixels.push_back({c[2], c[1], c[0]});  // blue, green, red
    CRowIterator source, ink;
    MakeRow(source, ePixelRGB24, pixels);
    ASSERT_EQ(m_pManager->OutputFromRGBToCMYK(nullptr, source, ink), eErrNone);
    EXPECT_EQ(ink.m_eNativeFormat, ePixelRGBA32);
    for (size_t i = 0; i < colours.size(); ++i) {
        const Cmyk want = RgbToInk({colours[i][0] / 255.0, colours[i][1] / 255.0, colours[i][2] / 255.0});
        auto level = [](double v) { return int(std::lround(v * 255)); };
        // RgbToInk gives C, M, Y, K, so its last element is the first byte expected.
        ExpectNear(Pixel(ink, int(i)), {level(want[3]), level(want[0]), level(want[1]), level(want[2])}, kTolerance,
                   "colour " + std::to_string(i));
    }
}

// OutputFromRGBToCMYK writes K, C, M, Y while InputFromCMYKtoRGB reads C, M, Y, K, so its result
// cannot be fed straight back. One rotation per pixel bridges the two orders.
TEST_F(ColorManagerCMYKTest, InkTurnedByOnePositionComesBackAsTheColour) {
    ASSERT_TRUE(m_pManager->SetCMYKProfileName("ink.icc"));
    std::vector<std::vector<uint8_t>> pixels;
    // The factors are odd, so within each channel the 64 values modulo 256 are all different;
    // pixel 1 is 37, 91, 53.
    for (int i = 0; i < 64; ++i)
        pixels.push_back({uint8_t(i * 37 % 256), uint8_t(i * 91 % 256), uint8_t(i * 53 % 256), 255});
    CRowIterator source, ink, back;
    MakeRow(source, ePixelRGBA32, pixels);  // alpha plays no part
    ASSERT_EQ(m_pManager->OutputFromRGBToCMYK(nullptr, source, ink), eErrNone);
    // What the banded writer does before the samples reach a file.
    for (int x = 0; x < ink.GetWidth(); ++x) {
        BYTE* row = nullptr;
        ASSERT_FALSE(ink.GetRowAddress(&row, 0).IsError());
        // Moves the first of the four bytes to the end: 55, 0, 102, 204 becomes 0, 102, 204, 55.
        std::rotate(row + 4 * x, row + 4 * x + 1, row + 4 * x + 4);
    }
    ASSERT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, ink, back, nullptr), eErrNone);
    for (int x = 0; x < source.GetWidth(); ++x) {
        const auto& p = pixels[size_t(x)];
        // Both conversions add their own error, hence twice the tolerance of a single one.
        ExpectNear(Pixel(back, x), {p[0], p[1], p[2]}, 2 * kTolerance, "pixel " + std::to_string(x));
    }
}

// The depth of the source decides the depth of the ink: three 16-bit samples in, four 16-bit
// samples out, still with K first.
TEST_F(ColorManagerCMYKTest, SixteenBitRgbGivesSixteenBitInk) {
    ASSERT_TRUE(m_pManager->SetCMYKProfileName("ink.icc"));
    CRowIterator source, ink;
    // Red and mid grey, blue first, 16-bit samples.
    MakeRow(source, ePixelRGB48, {{0, 0, 0, 0, 0xFF, 0xFF}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}});
    ASSERT_EQ(m_pManager->OutputFromRGBToCMYK(nullptr, source, ink), eErrNone);
    EXPECT_EQ(ink.m_eNativeFormat, ePixelRGBA64);
    auto high = [](const std::vector<uint8_t>& p) {
        // Samples are little-endian, so the high bytes sit at the odd offsets. Comparing these
        // alone lets the 8-bit tolerance serve here too.
        return std::vector<uint8_t>{p[1], p[3], p[5], p[7]};  // the high byte of each sample
    };
    ExpectNear(high(Pixel(ink, 0)), {0, 0, 255, 255}, kTolerance, "red");
    // Grey 0x8080 has high byte 128. Its three equal channels need no coloured ink, which leaves K
    // = 255 - 128 = 127.
    ExpectNear(high(Pixel(ink, 1)), {127, 0, 0, 0}, kTolerance, "grey");
}

TEST_F(ColorManagerCMYKTest, IndexedAndGreyRowsAreReadAsColour) {
    ASSERT_TRUE(m_pManager->SetCMYKProfileName("ink.icc"));
    CRowIterator grey, ink;
    // A grey level g should come out as black ink alone, at 255 - g: level 64 gives K = 191.
    MakeRow(grey, ePixelGrey8, {{0}, {255}, {64}});
    ASSERT_EQ(m_pManager->OutputFromRGBToCMYK(nullptr, grey, ink), eErrNone);
    ExpectNear(Pixel(ink, 0), {255, 0, 0, 0}, kTolerance, "black");
    ExpectNear(Pixel(ink, 1), {0, 0, 0, 0}, kTolerance, "white");
    ExpectNear(Pixel(ink, 2), {191, 0, 0, 0}, kTolerance, "dark grey");
    EXPECT_EQ(grey.m_eAccessFormat, ePixelGrey8);  // the caller's view is left as it was
}

// Follows the choice of profile: a handle from the caller is used first, a null handle falls back
// to the manager's own profile, and with neither the answer is eErrNotSupported. A profile that is
// present but unsuitable gives eErrInvalidParameter instead.
TEST_F(ColorManagerCMYKTest, ProfileOfTheCallerOrOfTheManager) {
    CRowIterator source, rgb;
    MakeRow(source, ePixelRGBA32, {{255, 0, 0, 0}});

    // No CMYK profile anywhere.
    EXPECT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, source, rgb, nullptr), eErrNotSupported);
    // The same four-byte row is also a valid RGB source, so the missing profile is the only reason
    // left for this refusal.
    EXPECT_EQ(m_pManager->OutputFromRGBToCMYK(nullptr, source, rgb), eErrNotSupported);
    // A refused conversion must not create the destination.
    EXPECT_FALSE(rgb.HasStorage());

    // The caller's profile, while the manager has none.
    CICCReadColorProfile embedded;
    ASSERT_TRUE(embedded.CreateFromRawData(m_inkModel.data(), static_cast<DWORD>(m_inkModel.size())));
    void* handle = nullptr;
    ASSERT_TRUE(embedded.GetProfileHandle(handle));
    ASSERT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, source, rgb, handle), eErrNone);
    // Full cyan removes red only, so blue and green stay at 255.
    ExpectNear(Pixel(rgb, 0), {255, 255, 0}, kTolerance, "cyan");

    // A handle the manager does not know, an RGB profile, a device link.
    int unknown = 0;
    EXPECT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, source, rgb, &unknown), eErrInvalidParameter);
    CICCReadColorProfile srgb;
    const std::vector<uint8_t> srgbBytes = SaveProfile(cmsCreate_sRGBProfile());
    // The cast is there because CreateFromRawData takes a pointer to non-const bytes.
    ASSERT_TRUE(srgb.CreateFromRawData(const_cast<BYTE*>(srgbBytes.data()), static_cast<DWORD>(srgbBytes.size())));
    srgb.GetProfileHandle(handle);
    // This handle is a real one that the manager can look up; it is refused because the profile's
    // colours are RGB, not ink.
    EXPECT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, source, rgb, handle), eErrInvalidParameter);
    // Setting the name succeeds even for a device link. The refusal comes when a conversion wants
    // to use the profile.
    ASSERT_TRUE(m_pManager->SetCMYKProfileName("link.icc"));
    EXPECT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, source, rgb, nullptr), eErrInvalidParameter);
    EXPECT_EQ(m_pManager->OutputFromRGBToCMYK(nullptr, source, rgb), eErrInvalidParameter);
}

// A usable profile is set first, so each refusal is due to the source. All four calls share one
// destination, which must still be without storage at the end.
TEST_F(ColorManagerCMYKTest, SourcesOfOtherFormatsAreRefused) {
    ASSERT_TRUE(m_pManager->SetCMYKProfileName("ink.icc"));
    CRowIterator empty, rgb24, grey16, out;
    EXPECT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, empty, out, nullptr), eErrInvalidParameter);
    EXPECT_EQ(m_pManager->OutputFromRGBToCMYK(nullptr, empty, out), eErrInvalidParameter);
    // Three bytes a pixel leave no room for the fourth ink.
    MakeRow(rgb24, ePixelRGB24, {{1, 2, 3}});
    EXPECT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, rgb24, out, nullptr), eErrInvalidParameter);
    // Grey of 8 bits is accepted as a source of ink, see IndexedAndGreyRowsAreReadAsColour, but
    // grey of 16 bits is not.
    MakeRow(grey16, ePixelGrey16, {{1, 2}});
    EXPECT_EQ(m_pManager->OutputFromRGBToCMYK(nullptr, grey16, out), eErrInvalidParameter);
    EXPECT_FALSE(out.HasStorage());
}

TEST_F(ColorManagerCMYKTest, TheSourceMayBeTheDestination) {
    ASSERT_TRUE(m_pManager->SetCMYKProfileName("ink.icc"));
    CRowIterator rows;
    MakeRow(rows, ePixelRGBA32, {{0, 0, 0, 255}, {0, 255, 0, 0}});
    // The same object goes in with 4 bytes a pixel and comes out with 3, so the ink has to be read
    // before its storage gives way to the result.
    ASSERT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, rows, rows, nullptr), eErrNone);
    EXPECT_EQ(rows.m_eNativeFormat, ePixelRGB24);
    ExpectNear(Pixel(rows, 0), {0, 0, 0}, kTolerance, "black");
    ExpectNear(Pixel(rows, 1), {255, 0, 255}, kTolerance, "magenta");
}

TEST_F(ColorManagerCMYKTest, ProgressTicksPerRowAndACancelLeavesNoImage) {
    ASSERT_TRUE(m_pManager->SetCMYKProfileName("ink.icc"));
    CRowIterator source, out;
    // The pixels are never filled in: this test looks at result codes, size and progress, not at
    // colours.
    ASSERT_FALSE(source.Create(5, 300, ePixelRGBA32).IsError());
    CStatusControl root;
    root.m_pfnQueryCancel = QueryCancel;
    EXPECT_EQ(m_pManager->InputFromCMYKtoRGB(&root, source, out, nullptr), eErrUserAbort);
    EXPECT_FALSE(out.HasStorage());
    EXPECT_EQ(m_pManager->OutputFromRGBToCMYK(&root, source, out), eErrUserAbort);
    EXPECT_FALSE(out.HasStorage());
    // After an abort no child control may stay attached to the caller's, or the caller would keep
    // a pointer to one whose conversion is over.
    EXPECT_EQ(root.m_pChild, nullptr);

    // No cancel callback is installed on this control, so the conversion runs to its end. However
    // many rows there are, the caller's step count goes up by one only.
    CStatusControl quiet;
    EXPECT_EQ(m_pManager->InputFromCMYKtoRGB(&quiet, source, out, nullptr), eErrNone);
    EXPECT_EQ(out.GetHeight(), 300);
    EXPECT_EQ(quiet.m_nStep, 1);  // the conversion was one step of the caller's
}

}  // namespace

// Takes the row conversion as the reference, whose colours InkRowsBecomeTheColoursOfTheProfile
// checks against the model, and demands identical bytes from the overload for DIBs, with no
// tolerance.
TEST_F(ColorManagerCMYKTest, InkDibsConvertLikeInkRows) {
    ASSERT_TRUE(m_pManager->SetCMYKProfileName("ink.icc"));
    std::vector<std::vector<uint8_t>> pixels;
    for (const auto& c : kInks) pixels.push_back({c.ink[0], c.ink[1], c.ink[2], c.ink[3]});
    CRowIterator rowSource, rowResult;
    MakeRow(rowSource, ePixelRGBA32, pixels);
    ASSERT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, rowSource, rowResult, nullptr), eErrNone);

    CDibIterator dib, converted;
    ASSERT_EQ(dib.Create(static_cast<int>(pixels.size()), 1, ePixelRGBA32).GetCode(), eErrNone);
    BYTE* row = nullptr;
    ASSERT_EQ(dib.GetRow(&row, 0).GetCode(), eErrNone);
    // One RGBA32 pixel is four bytes, so pixel i starts at 4 * i; in the converted 24-bit row it
    // starts at 3 * i.
    for (size_t i = 0; i < pixels.size(); ++i) std::memcpy(row + 4 * i, pixels[i].data(), 4);
    dib.ReleaseRow(0);
    ASSERT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, dib, converted, nullptr), eErrNone);
    ASSERT_TRUE(converted.IsValid());
    EXPECT_EQ(converted.GetBitsPerPixel(), 24);
    ASSERT_EQ(converted.GetRow(&row, 0).GetCode(), eErrNone);
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_EQ(std::vector<uint8_t>(row + 3 * i, row + 3 * i + 3), Pixel(rowResult, int(i))) << i;
    converted.ReleaseRow(0);

    CDibIterator rgb24, out;
    ASSERT_EQ(rgb24.Create(2, 2, ePixelRGB24).GetCode(), eErrNone);
    // The DIB overload refuses a 24-bit source just as the row overload does.
    EXPECT_EQ(m_pManager->InputFromCMYKtoRGB(nullptr, rgb24, out, nullptr), eErrInvalidParameter);
}
