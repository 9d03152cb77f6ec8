// The colour manager over LittleCMS: the working space, embedded and document
// profiles, and conversions checked against the primaries' own matrices.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/colormgr/ColorManager.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/ColorProfiles.h"
#include "tests/support/Tools.h"

namespace {

namespace fs = std::filesystem;

using kff_test::kD65;
using kff_test::kP3;
using kff_test::kSRGB;
using kff_test::LinearProfile;
using kff_test::MakeRGBProfile;
using kff_test::SaveProfile;
using kff_test::SPrimaries;

// LittleCMS's parametric type 4 takes gamma, a, b, c and d: (a*x + b)^gamma from d upwards and c*x
// below it. With these numbers an input of 0.5 becomes about 0.214 in linear light.
std::vector<uint8_t> SRGBCurveProfile(const char* description) {
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return MakeRGBProfile(kSRGB, cmsBuildParametricToneCurve(nullptr, 4, params), description);
}

std::vector<uint8_t> BuiltinSRGBBytes() { return SaveProfile(cmsCreate_sRGBProfile()); }

// A CMYK device link: enough for the manager's CMYK slot, which only checks the colour space.
std::vector<uint8_t> CMYKProfile() { return SaveProfile(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300)); }

// The RGB-to-XYZ matrix of a set of primaries under D65, row-major.
std::array<double, 9> ToXYZ(const SPrimaries& p) {
    const double* xy[3] = {p.red, p.green, p.blue};
    double m[9];
    // Each column is one primary's XYZ colour at luminance 1, found from its chromaticity: x 0.64,
    // y 0.33 gives X 1.939, Y 1 and Z 0.091. Every y must be non-zero.
    for (int c = 0; c < 3; ++c) {
        m[0 + c] = xy[c][0] / xy[c][1];
        m[3 + c] = 1.0;
        m[6 + c] = (1.0 - xy[c][0] - xy[c][1]) / xy[c][1];
    }
    const double w[3] = {kD65[0] / kD65[1], 1.0, (1.0 - kD65[0] - kD65[1]) / kD65[1]};
    // Scale each primary so that the three add up to the white point (Cramer's rule).
    auto det = [](const double a[9]) {
        return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
               a[2] * (a[3] * a[7] - a[4] * a[6]);
    };
    // The determinant is zero when the three primaries lie on one line, so the set must span a
    // real triangle.
    const double d = det(m);
    std::array<double, 9> out{};
    for (int c = 0; c < 3; ++c) {
        double replaced[9];
        std::copy(m, m + 9, replaced);
        // Putting the white point in place of column c and dividing the determinants gives the
        // amount of that primary in white. After scaling, the middle row holds the luminance
        // weights, which add up to 1.
        for (int r = 0; r < 3; ++r) replaced[r * 3 + c] = w[r];
        const double scale = det(replaced) / d;
        for (int r = 0; r < 3; ++r) out[r * 3 + c] = m[r * 3 + c] * scale;
    }
    return out;
}

// Solves m * x = v by Cramer's rule, so going from XYZ back to RGB needs no inverse matrix. The
// matrix must not be singular.
std::array<double, 3> Solve(const std::array<double, 9>& m, const std::array<double, 3>& v) {
    auto det = [](const std::array<double, 9>& a) {
        return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
               a[2] * (a[3] * a[7] - a[4] * a[6]);
    };
    const double d = det(m);
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c) {
        auto replaced = m;
        for (int r = 0; r < 3; ++r) replaced[r * 3 + c] = v[r];
        out[c] = det(replaced) / d;
    }
    return out;
}

// Linear light from one set of primaries into another of the same white.
std::array<double, 3> Convert(const SPrimaries& from, const SPrimaries& to, const std::array<double, 3>& rgb) {
    // Both matrices map RGB 1, 1, 1 to the same D65 white, so no chromatic adaptation is needed
    // between them, and equal channels stay equal. The result is not clamped to 0 to 1.
    const auto m = ToXYZ(from);
    const std::array<double, 3> xyz = {m[0] * rgb[0] + m[1] * rgb[1] + m[2] * rgb[2],
                                       m[3] * rgb[0] + m[4] * rgb[1] + m[5] * rgb[2],
                                       m[6] * rgb[0] + m[7] * rgb[1] + m[8] * rgb[2]};
    return Solve(ToXYZ(to), xyz);
}

// Entry 1 is also used by itself as a colour that the conversion must visibly change, so it cannot
// be a grey. The expected values are not clamped, so a colour added here must stay within 0 to 255
// after going from P3 to sRGB.
constexpr std::array<std::array<uint8_t, 3>, 7> kColors = {{
    {128, 128, 128}, {200, 100, 50}, {60, 180, 90}, {30, 60, 200}, {255, 255, 255}, {90, 200, 160}, {150, 120, 100},
}};

class CTempFolder : public kff_test::CTempDir {
public:
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const { kff_test::WriteBytes(File(name), bytes); }
};

// Gives each test a freshly reset manager and a temporary colour directory with two sRGB-like
// profiles, a P3 one and a CMYK one. The manager is a single shared instance, so it is reset both
// before and after a test to keep settings from reaching the next one.
class ColorManager : public ::testing::Test {
protected:
    void SetUp() override {
        m_pManager = CColorManager::Instance();
        m_pManager->Reset();
        m_folder.Write("srgb-like.icc", SRGBCurveProfile("Another sRGB"));
        m_folder.Write("linear-srgb.icc", LinearProfile(kSRGB, "Linear sRGB primaries"));
        m_folder.Write("p3.icc", LinearProfile(kP3, "Linear P3 primaries"));
        m_cmykBytes = CMYKProfile();  // profiles carry their creation time: keep the bytes written
        m_folder.Write("cmyk.icc", m_cmykBytes);
        // Set after the files are written, so the profiles are in place however early the manager
        // looks into the directory.
        m_pManager->SetColorDirectory(m_folder.Path().c_str());
    }
    void TearDown() override { m_pManager->Reset(); }

    // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one. A failed load is reported and the test goes on with the profile
    // object as it is.
    static CICCReadColorProfile FromBytes(std::vector<uint8_t> bytes) {
        CICCReadColorProfile profile;
        EXPECT_TRUE(profile.CreateFromRawData(bytes.data(), static_cast<DWORD>(bytes.size())));
        return profile;
    }

    CColorManager* m_pManager = nullptr;
    CTempFolder m_folder;
    std::vector<uint8_t> m_cmykBytes;
};

// With no profile chosen, the manager must report sRGB as its working space, yet have no profile
// file name to give.
TEST_F(ColorManager, DefaultWorkingSpaceIsSRGB) {
    EXPECT_TRUE(m_pManager->IsLoaded());
    CString name;
    EXPECT_TRUE(m_pManager->GetColorWorkingSpace(name));
    EXPECT_NE(std::string(name).find("sRGB"), std::string::npos) << name;
    EXPECT_FALSE(m_pManager->GetRGBProfileName(name));
    EXPECT_EQ(m_pManager->GetExifColorSpace(), kExifColorSpaceSRGB);

    SColorSpecRGB spec;
    // Filling the structure with 0xCD first reveals any field the call leaves unwritten; the size,
    // the reserved word and the reserved bytes are all checked below.
    std::memset(&spec, 0xCD, sizeof spec);
    ASSERT_TRUE(m_pManager->GetColorSpecRGB(spec));
    EXPECT_EQ(spec.dwSize, sizeof(SColorSpecRGB));
    EXPECT_EQ(spec.dwReserved, 0u);
    const double* got[4] = {spec.adRed, spec.adGreen, spec.adBlue, spec.adWhite};
    // The standard sRGB chromaticities for red, green and blue, then the D65 white, each as x and
    // y.
    const double want[4][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i][0], want[i][0], 0.002) << i;
        EXPECT_NEAR(got[i][1], want[i][1], 0.002) << i;
    }
    // Luminance of the primaries: the grey weights of the working space.
    EXPECT_NEAR(spec.adRed[2], 0.2126, 0.003);
    EXPECT_NEAR(spec.adGreen[2], 0.7152, 0.003);
    EXPECT_NEAR(spec.adBlue[2], 0.0722, 0.003);
    EXPECT_NEAR(spec.adWhite[2], 1.0, 0.001);
    // The sRGB curve is not a pure power, so a single exponent can only come near it; hence the
    // wide tolerance.
    for (double gamma : spec.adGamma) EXPECT_NEAR(gamma, 2.2, 0.1);
    for (uint8_t b : spec.abReserved) EXPECT_EQ(b, 0);
}

TEST_F(ColorManager, WorkingProfileComesInAGlobalBlockAndMatchesItself) {
    // Live handles are counted against this starting value, since others may already exist.
    // Getting the profile must add exactly one, and freeing it must bring the count back.
    const int64_t globals = qmm_test::LiveGlobalHandles();
    BYTE* bytes = nullptr;
    int size = 0;
    CString name;
    ASSERT_TRUE(m_pManager->GetWorkingProfile(&bytes, size, name));
    ASSERT_NE(bytes, nullptr);
    EXPECT_GT(size, 128);
    EXPECT_EQ(qmm_test::LiveGlobalHandles(), globals + 1);
    CString working;
    m_pManager->GetColorWorkingSpace(working);
    EXPECT_STREQ(name, working);

    CICCReadColorProfile copy;
    ASSERT_TRUE(copy.CreateFromRawData(bytes, static_cast<DWORD>(size)));
    // Freed before the copy is used again: the comparison and description below only work if the
    // object kept its own bytes.
    CColorManager::FreeProfileData(bytes);
    EXPECT_EQ(qmm_test::LiveGlobalHandles(), globals);
    EXPECT_TRUE(m_pManager->CompareProfileVersusWorkingSpace(copy));
    CString description;
    EXPECT_TRUE(copy.GetDescription(description));
    EXPECT_STREQ(description, working);
}

// Matching must depend on both primaries and curve: a different description still matches, while
// sRGB primaries with a linear curve do not. A CMYK profile and an empty object count as no match.
TEST_F(ColorManager, ComparisonLooksAtColoursNotBytes) {
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool matches;
    } cases[] = {
        {"the built-in sRGB made again", BuiltinSRGBBytes(), true},
        {"sRGB made again under another name", SRGBCurveProfile("Another sRGB"), true},
        {"sRGB primaries with a linear curve", LinearProfile(kSRGB, "linear"), false},
        {"P3 primaries", LinearProfile(kP3, "p3"), false},
        {"CMYK", CMYKProfile(), false},
    };
    for (auto& c : cases) {
        CICCReadColorProfile profile = FromBytes(c.bytes);
        EXPECT_EQ(m_pManager->CompareProfileVersusWorkingSpace(profile), c.matches) << c.what;
    }
    CICCReadColorProfile empty;
    EXPECT_FALSE(m_pManager->CompareProfileVersusWorkingSpace(empty));
}

// Both profiles have linear curves, so the expected result is a matrix product alone and can be
// worked out here without LittleCMS.
TEST_F(ColorManager, PaletteConversionBetweenGeneratedProfilesFollowsThePrimaries) {
    ASSERT_TRUE(m_pManager->SetWorkingProfileName("linear-srgb.icc"));
    CICCReadColorProfile embedded = FromBytes(LinearProfile(kP3, "Linear P3 primaries"));
    void* handle = nullptr;
    ASSERT_TRUE(embedded.GetProfileHandle(handle));

    std::vector<RGBQUAD> palette;
    // RGBQUAD holds blue, green, red and then the reserved byte, so the channels go in reversed.
    // The 0x5A in the reserved byte must come through unchanged.
    for (const auto& c : kColors) palette.push_back({c[2], c[1], c[0], 0x5A});
    ASSERT_TRUE(m_pManager->TransformPaletteColors(handle, palette.data(), static_cast<int>(palette.size())));
    for (size_t i = 0; i < kColors.size(); ++i) {
        const auto& c = kColors[i];
        const auto want = Convert(kP3, kSRGB, {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0});
        SCOPED_TRACE(testing::Message() << int(c[0]) << "," << int(c[1]) << "," << int(c[2]));
        // The margin of 1.5 leaves room for rounding to whole bytes and for the limited precision
        // of numbers stored in a profile.
        EXPECT_NEAR(palette[i].rgbRed, want[0] * 255.0, 1.5);
        EXPECT_NEAR(palette[i].rgbGreen, want[1] * 255.0, 1.5);
        EXPECT_NEAR(palette[i].rgbBlue, want[2] * 255.0, 1.5);
        EXPECT_EQ(palette[i].rgbReserved, 0x5A);
    }
    EXPECT_NE(palette[1].rgbRed, kColors[1][0]);  // a real conversion took place

    // Handles the module does not know change nothing.
    const std::vector<RGBQUAD> before = palette;
    // The address of a local variable plays a handle that is not null but belongs to no profile. A
    // null handle and a count of 0 must be refused as well.
    int local = 0;
    EXPECT_FALSE(m_pManager->TransformPaletteColors(&local, palette.data(), static_cast<int>(palette.size())));
    EXPECT_FALSE(m_pManager->TransformPaletteColors(nullptr, palette.data(), 1));
    EXPECT_FALSE(m_pManager->TransformPaletteColors(handle, palette.data(), 0));
    // Compares whole entries, reserved bytes included, to show that the three refused calls wrote
    // nothing.
    EXPECT_EQ(std::memcmp(before.data(), palette.data(), before.size() * sizeof(RGBQUAD)), 0);
}

// Single colours are converted only while a document profile is set: the test goes from none, to a
// P3 one, to reset, and then tries data that must not set one.
TEST_F(ColorManager, DocumentProfileConvertsSingleColoursUntilReset) {
    ASSERT_TRUE(m_pManager->SetWorkingProfileName("linear-srgb.icc"));
    std::vector<uint8_t> document = LinearProfile(kP3, "document");
    int size = static_cast<int>(document.size());
    EXPECT_FALSE(m_pManager->LMDColorProfile());
    ASSERT_TRUE(m_pManager->SetLMDColorProfile(document.data(), size));
    EXPECT_TRUE(m_pManager->LMDColorProfile());

    const auto& c = kColors[1];
    // Red sits in the lowest byte, then green, then blue, so 200, 100, 50 becomes 0xAB3264C8. The
    // 0xAB on top is no colour and must survive the conversion.
    DWORD color = 0xAB000000u | c[0] | (DWORD(c[1]) << 8) | (DWORD(c[2]) << 16);
    EXPECT_TRUE(m_pManager->TransformColor(color));
    const auto want = Convert(kP3, kSRGB, {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0});
    EXPECT_NEAR(color & 0xFF, want[0] * 255.0, 1.5);
    EXPECT_NEAR((color >> 8) & 0xFF, want[1] * 255.0, 1.5);
    EXPECT_NEAR((color >> 16) & 0xFF, want[2] * 255.0, 1.5);
    EXPECT_EQ(color >> 24, 0xABu);

    m_pManager->ResetLMDColorProfile();
    EXPECT_FALSE(m_pManager->LMDColorProfile());
    DWORD kept = 0x00336699;
    // Without a document profile the call reports false and must leave the colour as it was.
    EXPECT_FALSE(m_pManager->TransformColor(kept));
    EXPECT_EQ(kept, 0x00336699u);

    // What is no RGB profile sets nothing.
    std::vector<uint8_t> cmyk = CMYKProfile();
    size = static_cast<int>(cmyk.size());
    // A valid profile of the wrong colour space, bytes that are no profile, and a negative size
    // with good bytes are each refused. The last check shows that none of them left a profile set.
    EXPECT_FALSE(m_pManager->SetLMDColorProfile(cmyk.data(), size));
    uint8_t garbage[200] = {1, 2, 3};
    size = sizeof garbage;
    EXPECT_FALSE(m_pManager->SetLMDColorProfile(garbage, size));
    size = -5;
    EXPECT_FALSE(m_pManager->SetLMDColorProfile(document.data(), size));
    EXPECT_FALSE(m_pManager->LMDColorProfile());
}

TEST_F(ColorManager, ProfileTextsAndBytes) {
    std::vector<uint8_t> bytes = LinearProfile(kP3, "Linear P3 primaries");
    CICCReadColorProfile profile = FromBytes(bytes);
    CString description;
    EXPECT_TRUE(profile.GetDescription(description));
    EXPECT_STREQ(description, "Linear P3 primaries");

    void* handle = nullptr;
    ASSERT_TRUE(profile.GetProfileHandle(handle));
    std::string text;
    EXPECT_TRUE(profile.GetTextString(handle, kIccTagDescription, text));
    EXPECT_EQ(text, "Linear P3 primaries");
    // The red colorant tag holds XYZ numbers, so asking for it as text must fail even though the
    // handle is valid.
    EXPECT_FALSE(profile.GetTextString(handle, cmsSigRedColorantTag, text));  // not a text tag

    DWORD size = 0;
    // A null buffer asks for the size only. A buffer that is too small makes the call fail but
    // still reports the size needed, so a caller can allocate and try again.
    ASSERT_TRUE(profile.GetProfile(handle, nullptr, &size));
    EXPECT_EQ(size, bytes.size());
    // One byte short is the tightest case that must still be refused.
    std::vector<BYTE> small(size - 1);
    DWORD capacity = static_cast<DWORD>(small.size());
    EXPECT_FALSE(profile.GetProfile(handle, small.data(), &capacity));
    EXPECT_EQ(capacity, bytes.size());
    std::vector<BYTE> out(size);
    ASSERT_TRUE(profile.GetProfile(handle, out.data(), &size));
    EXPECT_EQ(out, bytes);

    // Bytes that are no profile, or a profile cut short, leave an empty object or no description.
    uint8_t garbage[300] = {0, 0, 1, 44};
    CICCReadColorProfile bad;
    EXPECT_FALSE(bad.CreateFromRawData(garbage, sizeof garbage));
    EXPECT_TRUE(bad.IsEmpty());
    EXPECT_FALSE(bad.GetDescription(description));
    EXPECT_TRUE(description.IsEmpty());
    // The cuts fall one byte short of the 128-byte ICC header, shortly after it, halfway, and one
    // byte before the end. Loading may accept or refuse each one; nothing is asserted, and the
    // calls that follow only have to cope with what was accepted.
    for (size_t cut : {size_t(127), size_t(200), bytes.size() / 2, bytes.size() - 1}) {
        CICCReadColorProfile shortened;
        if (shortened.CreateFromRawData(bytes.data(), static_cast<DWORD>(cut))) {
            CString any;
            shortened.GetDescription(any);
            void* h = nullptr;
            shortened.GetProfileHandle(h);
            RGBQUAD entry = {1, 2, 3, 0};
            m_pManager->TransformPaletteColors(h, &entry, 1);
        }
    }
}

// Covers assignment and copy construction: each copy must get a handle of its own while holding
// the same raw bytes.
TEST_F(ColorManager, CopiesHoldTheirOwnProfile) {
    void* originalHandle = nullptr;
    CICCReadColorProfile copy;
    {
        // The inner scope ends the original's life before the copy is used again, so a copy that
        // merely shared its handle would fail below.
        CICCReadColorProfile original = FromBytes(LinearProfile(kP3, "original"));
        original.GetProfileHandle(originalHandle);
        copy = original;
        CICCReadColorProfile constructed(original);
        void* a = nullptr;
        void* b = nullptr;
        copy.GetProfileHandle(a);
        constructed.GetProfileHandle(b);
        EXPECT_NE(a, originalHandle);
        EXPECT_NE(b, originalHandle);
        EXPECT_EQ(copy.RawData(), original.RawData());
    }
    CString description;
    EXPECT_TRUE(copy.GetDescription(description));
    EXPECT_STREQ(description, "original");
    // The original's handle went with it.
    DWORD size = 0;
    // originalHandle is stale by now, and asking for its profile must return false.
    EXPECT_FALSE(copy.GetProfile(originalHandle, nullptr, &size));
}

// Goes through the working space, CMYK and monitor slots in turn, on one manager. Later parts rely
// on the state the earlier ones leave behind.
TEST_F(ColorManager, ProfilesOfTheColourDirectory) {
    CString text;
    EXPECT_TRUE(m_pManager->GetColorDirectoryA(text));
    EXPECT_STREQ(text, m_folder.Path().c_str());

    // Working space.
    EXPECT_FALSE(m_pManager->SetWorkingProfileName("missing.icc"));
    EXPECT_FALSE(m_pManager->SetWorkingProfileName("cmyk.icc"));
    EXPECT_EQ(m_pManager->GetExifColorSpace(), kExifColorSpaceSRGB);  // unchanged
    ASSERT_TRUE(m_pManager->SetWorkingProfileName("p3.icc"));
    EXPECT_TRUE(m_pManager->GetRGBProfileName(text));
    EXPECT_STREQ(text, "p3.icc");
    EXPECT_TRUE(m_pManager->GetColorWorkingSpace(text));
    EXPECT_STREQ(text, "Linear P3 primaries");
    // The Exif value follows the colours rather than the file name: P3 is reported as
    // uncalibrated, while the sRGB-like file below counts as sRGB again.
    EXPECT_EQ(m_pManager->GetExifColorSpace(), kExifColorSpaceUncalibrated);
    SColorSpecRGB spec{};
    ASSERT_TRUE(m_pManager->GetColorSpecRGB(spec));
    EXPECT_NEAR(spec.adRed[0], 0.68, 0.002);
    EXPECT_NEAR(spec.adGreen[0], 0.265, 0.002);
    EXPECT_NEAR(spec.adGreen[1], 0.69, 0.002);
    EXPECT_NEAR(spec.adWhite[0], 0.3127, 0.002);
    // The profile's curve is linear, so its gamma must come out as 1.
    for (double gamma : spec.adGamma) EXPECT_NEAR(gamma, 1.0, 0.01);
    ASSERT_TRUE(m_pManager->SetWorkingProfileName("srgb-like.icc"));
    EXPECT_EQ(m_pManager->GetExifColorSpace(), kExifColorSpaceSRGB);
    ASSERT_TRUE(m_pManager->SetWorkingProfileName(""));
    EXPECT_FALSE(m_pManager->GetRGBProfileName(text));

    // CMYK profile.
    BYTE* bytes = reinterpret_cast<BYTE*>(&text);
    // The pointer and size start with meaningless values, so the checks below prove that a failed
    // call resets them to null and 0.
    int size = 7;
    EXPECT_FALSE(m_pManager->GetRawCMYKProfile(&bytes, size, text));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(m_pManager->GetCMYKProfile(text));
    // The CMYK slot refuses an RGB profile, just as the working space refuses a CMYK one.
    EXPECT_FALSE(m_pManager->SetCMYKProfileName("p3.icc"));
    ASSERT_TRUE(m_pManager->SetCMYKProfileName("cmyk.icc"));
    EXPECT_TRUE(m_pManager->GetCMYKProfile(text));
    EXPECT_STREQ(text, (m_folder.Path() + "/cmyk.icc").c_str());
    EXPECT_TRUE(m_pManager->GetCMYKProfileName(text));
    EXPECT_STREQ(text, "cmyk.icc");
    ASSERT_TRUE(m_pManager->GetRawCMYKProfile(&bytes, size, text));
    // The block must hold the file's exact bytes, which is why the fixture kept them instead of
    // building the profile a second time.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), m_cmykBytes);
    CColorManager::FreeProfileData(bytes);

    // Monitor profile: a path that the profile classes open.
    EXPECT_FALSE(m_pManager->GetDefaultMonitorProfile(text));
    EXPECT_FALSE(m_pManager->SetMonitorProfileName("cmyk.icc"));
    ASSERT_TRUE(m_pManager->SetMonitorProfileName("srgb-like.icc"));
    ASSERT_TRUE(m_pManager->GetDefaultMonitorProfile(text));
    CICCReadColorProfile monitor;
    void* handle = nullptr;
    // SetProfile is handed a pointer to writable characters, which the std::string copy provides.
    std::string path(text);
    EXPECT_TRUE(monitor.SetProfile(handle, path.data()));
    EXPECT_NE(handle, nullptr);
    // The working space is back to sRGB at this point, so the sRGB-like monitor profile must match
    // it. Leaving P3 in force above would break this check.
    EXPECT_TRUE(m_pManager->CompareProfileVersusWorkingSpace(monitor));
    std::string missing = m_folder.Path() + "/missing.icc";
    // The object already holds a profile here. A failed open must null the handle and empty the
    // object rather than keep the earlier profile.
    EXPECT_FALSE(monitor.SetProfile(handle, missing.data()));
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(monitor.IsEmpty());
}

// Checks the values after a reset first, then sets each one to something different, so a setter
// that did nothing would be noticed. TearDown resets the shared manager afterwards.
TEST_F(ColorManager, ExportedGettersReturnTheirFields) {
    EXPECT_EQ(m_pManager->GetMode(), eQcmModeOn);
    EXPECT_EQ(m_pManager->GetEmbeddedMode(), eQcmEmbeddedUse);
    EXPECT_EQ(m_pManager->GetLCSIntent(), LCS_GM_IMAGES);
    m_pManager->SetMode(eQcmModeOff);
    m_pManager->SetEmbeddedMode(eQcmEmbeddedIgnore);
    m_pManager->SetLCSIntent(LCS_GM_GRAPHICS);
    EXPECT_EQ(m_pManager->GetMode(), eQcmModeOff);
    EXPECT_EQ(m_pManager->GetEmbeddedMode(), eQcmEmbeddedIgnore);
    EXPECT_EQ(m_pManager->GetLCSIntent(), LCS_GM_GRAPHICS);
    EXPECT_TRUE(m_pManager->IsLoaded());
}

}  // namespace
