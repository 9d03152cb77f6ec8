// Camera-raw development: the calibration and camera tables, white balance
// from a white point, the refusals of development, the levels it settles, a
// neutral patch that stays neutral, and a chart against an independent numpy
// computation of the same colour chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imagegear/CameraRaw.h"
#include "imagegear/tests/RawMosaic.h"
#include "pixel/RowIterator.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/progress/StatusControl.h"
#include "platform/render/Tetra.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

using namespace raw_test;

namespace {

// White with Y set to 1, in X, Y, Z order. The tests compare it with EXPECT_EQ, so these digits
// must equal the table's own to the last bit; a rounder value such as 0.9642 would fail.
constexpr double kD50[3] = {0.96422, 1.0, 0.82521};
constexpr double kD65[3] = {0.950467, 1.0, 1.088969};

// Adds nothing to its base. TEST_F takes the fixture's name as the suite name, so renaming it
// changes any test filter that selects these tests.
class CameraRaw : public kff_test::CNoLeakTest {};

// A camera-raw record for a 2 x 2 red-green-blue mosaic, its colour settled
// from two calibrations as the callback load settles it.
std::unique_ptr<SImageInfo> MakeInfo(int width, int height, const CfaPattern& cfa, DWORD illuminant1 = 17,
                                     DWORD illuminant2 = 21) {
    // The record comes back ready for DevelopRawImage except for black and white levels and white
    // balance, which a test sets itself if it needs them. The width and height given here must
    // equal the image's, since development refuses a mismatch.
    auto info = std::make_unique<SImageInfo>();
    SCameraRawData& d = info->oCameraRawData;
    d.nRawWidth = width;
    d.nRawHeight = height;
    d.nBitsPerSample = 16;
    d.wCFARepeatDim0 = d.wCFARepeatDim1 = 2;
    d.wCFAPatternCount = 4;
    for (int i = 0; i < 4; ++i) d.abCFAPattern[i] = cfa[i];
    d.wCFAColorCount = 3;
    d.bCFAHasRGB = 1;
    d.nCFAFourthColor = 7;
    // Both matrices are written in ten-thousandths and scaled below, so 9504 becomes 0.9504. Row
    // by row they turn XYZ into the camera's red, green and blue.
    const double m1[9] = {9504, -4310, 220, -6712, 14078, 2902, -318, 420, 7267};
    const double m2[9] = {7732, -2422, -789, -8238, 15884, 2498, -859, 783, 7730};
    for (int i = 0; i < 9; ++i) {
        d.adColorMatrix1[i] = m1[i] / 10000;
        d.adColorMatrix2[i] = m2[i] / 10000;
    }
    d.wColorMatrix1Count = d.wColorMatrix2Count = 9;
    d.wCalibrationIlluminant1 = static_cast<uint16_t>(illuminant1);
    d.wCalibrationIlluminant2 = static_cast<uint16_t>(illuminant2);
    // Fills the camera matrix and the reference white that CameraNeutral and DevelopRawImage read.
    // The default codes 17 and 21 lie either side of 5000 K and give a mixed matrix with a D50
    // white. A non-fatal EXPECT is used because gtest's ASSERT macros cannot return from a
    // function that yields a value.
    EXPECT_TRUE(InterpolateColorMatrix(d.adColorMatrix1, illuminant1, d.adColorMatrix2, illuminant2, d.adCameraMatrix,
                                       &d.dReferenceWhiteX, &d.dReferenceWhiteY, &d.dReferenceWhiteZ,
                                       &d.dReferenceTemperature));
    d.wCameraMatrixCount = 9;
    return info;
}

// The camera's raw response to the reference white, largest channel 1 (red, green, blue).
std::array<double, 3> CameraNeutral(const SCameraRawData& d) {
    // Multiplies the settled matrix by the settled white, so it needs a record whose interpolation
    // has already succeeded. The result is ordered red, green, blue, unlike the record's white
    // balance.
    const double w[3] = {d.dReferenceWhiteX, d.dReferenceWhiteY, d.dReferenceWhiteZ};
    std::array<double, 3> n{};
    for (int r = 0; r < 3; ++r)
        n[r] = d.adCameraMatrix[r * 3] * w[0] + d.adCameraMatrix[r * 3 + 1] * w[1] + d.adCameraMatrix[r * 3 + 2] * w[2];
    // Scaling by the largest channel keeps the ratios and caps the response at 1. A test can then
    // multiply by a level and know that no channel exceeds it: level 11000 over black 512 gives at
    // most 11512.
    const double top = std::max({n[0], n[1], n[2]});
    for (double& v : n) v /= top;
    return n;
}

// White balance from an as-shot neutral, as the collector derives it (blue, green, red).
void BalanceFor(SCameraRawData& d, const std::array<double, 3>& neutral) {
    // Each gain lifts its channel to green, which stays at 1. A neutral of red 0.5, green 1, blue
    // 0.75 gives blue 1.333, green 1, red 2. The red and blue members must not be 0, as they are
    // divisors.
    d.adWhiteBalance[0] = neutral[1] / neutral[2];
    d.adWhiteBalance[1] = 1.0;
    d.adWhiteBalance[2] = neutral[1] / neutral[0];
}

// A 48-bit buffer holding a mosaic's samples in all three channels.
void LoadImage(CRowIterator& image, const SImage& mosaic) {
    // An ASSERT that fails in this helper leaves the helper and not the calling test, which goes
    // on with the image as it stands.
    ASSERT_FALSE(image.Create(mosaic.nWidth, mosaic.nHeight, ePixelRGB48).IsError());
    for (int y = 0; y < mosaic.nHeight; ++y) {
        CLockedRow row(&image, y);
        ASSERT_TRUE(row.m_pRow);
        // Three 16-bit samples make 6 bytes a pixel. Copying row by row through the lock moves
        // just the pixel bytes, so the buffer's rows need not be packed as tightly as the
        // vector's.
        std::memcpy(row.m_pRow, mosaic.vPixels.data() + size_t(y) * mosaic.nWidth * 3, size_t(mosaic.nWidth) * 6);
    }
}

// The counterpart of LoadImage, giving pixels in blue, green, red order. A row that cannot be
// locked is reported as a failure and skipped, so the copy never reads through a null pointer.
SImage ReadImage(CRowIterator& image) {
    SImage out = MakeImage(image.GetWidth(), image.GetHeight());
    for (int y = 0; y < out.nHeight; ++y) {
        CLockedRow row(&image, y);
        EXPECT_TRUE(row.m_pRow);
        if (row.m_pRow)
            std::memcpy(out.vPixels.data() + size_t(y) * out.nWidth * 3, row.m_pRow, size_t(out.nWidth) * 6);
    }
    return out;
}

// Raw samples (red, green, blue) of uniform patches, `size` pixels square, in a row of patches.
SImage PatchMosaic(const std::vector<std::array<uint16_t, 3>>& patches, int size, const CfaPattern& cfa) {
    // Patches come in as red, green, blue while SImage holds blue first, hence the index 2 - c.
    // The patch is x / size: with patches 12 wide, column 25 falls in patch 2. The full-colour
    // source is then reduced to what the filter pattern lets through.
    SImage source = MakeImage(size * int(patches.size()), size);
    for (int y = 0; y < source.nHeight; ++y)
        for (int x = 0; x < source.nWidth; ++x)
            for (int c = 0; c < 3; ++c) source.At(x, y, 2 - c) = patches[x / size][c];
    return Mosaic(source, cfa);
}

}  // namespace

// Pins the table by exact equality and the contract for unknown codes: the function returns false
// and writes nothing, so a caller's earlier values survive.
TEST_F(CameraRaw, CalibrationIlluminantsByLightSourceCode) {
    struct SCase {
        DWORD dwCode;
        bool bFound;
        double dTemperature, dX, dZ;
    } cases[] = {
        {17, true, 2856, 1.09828, 0.35547}, {21, true, 6500, 0.950467, 1.088969}, {24, true, 3200, 1.061181, 0.445385},
        {14, true, 4370, 0.996198, 0.729591}, {2, true, 3600, 1.030768, 0.547157}, {11, true, 5000, 0.96422, 0.82521},
        {0, false, 0, 0, 0},                {16, false, 0, 0, 0},                {255, false, 0, 0, 0},
    };
    for (const SCase& c : cases) {
        // The outputs start at -1, a value no entry holds, so that an untouched output can be told
        // from a written one.
        double t = -1, x = -1, y = -1, z = -1;
        ASSERT_EQ(FindCalibrationIlluminant(c.dwCode, &t, &x, &y, &z), c.bFound) << c.dwCode;
        if (c.bFound) {
            EXPECT_EQ(t, c.dTemperature);
            EXPECT_EQ(x, c.dX);
            EXPECT_EQ(y, 1.0);
            EXPECT_EQ(z, c.dZ);
        } else {
            EXPECT_EQ(t, -1);  // outputs untouched
            EXPECT_EQ(x, -1);
        }
    }
}

TEST_F(CameraRaw, TwoCalibrationsGiveTheMatrixNearestTo5000K) {
    double a[9], b[9];
    // Indices 0, 4 and 8 are the diagonal, kept above 0 so that both matrices count as usable. Off
    // the diagonal the signs differ, so a mix cannot pass for either source: element 1 is 0.1 in
    // one, -0.2 in the other and about -0.077 when mixed.
    for (int i = 0; i < 9; ++i) {
        a[i] = i % 4 == 0 ? 1.0 + i : 0.1 * i;
        b[i] = i % 4 == 0 ? 2.0 + i : -0.2 * i;
    }
    double bad[9] = {1, 0, 0, 0, -1, 0, 0, 0, 1};  // a diagonal value not above 0
    // Which outcome a case expects: one input matrix taken whole, a blend of the two, or a refusal
    // when neither calibration can be used.
    enum EPick { kFirst, kSecond, kMixed, kNone };
    struct SCase {
        const double* m1;
        DWORD i1;
        const double* m2;
        DWORD i2;
        EPick pick;
        double dTemperature;
    } cases[] = {
        {a, 17, b, 21, kMixed, 5000},   // 2856 K and 6500 K: weight 2144 / 3644, white D50
        {a, 21, b, 17, kMixed, 5000},
        {a, 21, b, 22, kFirst, 6500},   // both above 5000 K: the lower
        {a, 22, b, 21, kSecond, 6500},
        {a, 17, b, 24, kSecond, 3200},  // both below: the higher
        {a, 11, b, 21, kFirst, 5000},   // 5000 K counts as above ...
        {a, 17, b, 23, kSecond, 5000},  // ... and as below
        {a, 21, b, 1, kFirst, 6500},    // equal temperatures: the first
        {a, 0, b, 21, kSecond, 6500},   // a code outside the table
        {a, 17, b, 255, kFirst, 2856},
        {bad, 17, b, 21, kSecond, 6500},
        {a, 0, b, 255, kNone, 0},
        {bad, 21, bad, 17, kNone, 0},
    };
    for (const SCase& c : cases) {
        double m[9], x = -1, y = -1, z = -1, t = -1;
        // A sentinel in the whole matrix lets the refused cases show that nothing was written on
        // failure.
        std::fill(m, m + 9, -7.0);
        const bool ok = InterpolateColorMatrix(c.m1, c.i1, c.m2, c.i2, m, &x, &y, &z, &t);
        SCOPED_TRACE(testing::Message() << c.i1 << " + " << c.i2);
        if (c.pick == kNone) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(m[0], -7.0);
            EXPECT_EQ(t, -1);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(t, c.dTemperature);
        if (c.pick == kMixed) {
            // The weight runs from the cooler calibration to the warmer number, whichever argument
            // holds it. The mixed cases pair code 17 (2856 K) with 21 (6500 K), so finding 17 is
            // enough to tell which matrix is the low one.
            const double* lo = c.i1 == 17 ? c.m1 : c.m2;
            const double* hi = c.i1 == 17 ? c.m2 : c.m1;
            // 5000 K lies 2144 / 3644, about 0.588, of the way from 2856 K to 6500 K, linearly in
            // temperature. The same weight in either argument order proves that order does not
            // matter.
            const double w = (5000.0 - 2856.0) / (6500.0 - 2856.0);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], lo[i] + (hi[i] - lo[i]) * w, 1e-12);
            EXPECT_EQ(x, kD50[0]);
            EXPECT_EQ(z, kD50[2]);
        } else {
            // A matrix taken whole must be bit-identical to its input, so equality is exact here,
            // whereas the mixed case allows for rounding.
            const double* want = c.pick == kFirst ? c.m1 : c.m2;
            for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], want[i]);
            // With one calibration chosen, the reference white is that illuminant's own and not
            // D50. For 21 with 22 it is the 6500 K white, which development then has to adapt.
            double tt, wx, wy, wz;
            ASSERT_TRUE(FindCalibrationIlluminant(c.pick == kFirst ? c.i1 : c.i2, &tt, &wx, &wy, &wz));
            EXPECT_EQ(x, wx);
            EXPECT_EQ(z, wz);
        }
    }
}

TEST_F(CameraRaw, WhiteBalanceFromAWhitePoint) {
    // With the identity as camera matrix the gains follow from the chromaticity alone: red is y /
    // x, about 1.052, and blue is y / (1 - x - y), about 0.918, with green fixed at 1.
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double r = -1, g = -1, b = -1;
    // Through the identity the camera sees X/Y, 1, Z/Y of the white.
    ASSERT_TRUE(WhiteBalanceFromWhiteXY(0.3127, 0.3290, identity, &r, &g, &b));
    EXPECT_NEAR(r, 0.3290 / 0.3127, 1e-12);
    EXPECT_EQ(g, 1.0);
    EXPECT_NEAR(b, 0.3290 / (1 - 0.3127 - 0.3290), 1e-12);

    // The reference white's own chromaticity balances to the camera's neutral.
    auto info = MakeInfo(8, 8, kRGGB, 21, 22);
    // Codes 21 and 22 are both above 5000 K, so the first matrix is taken with its own 6500 K
    // white, and the round trip is tried with a white other than D50.
    const SCameraRawData& d = info->oCameraRawData;
    // Dividing X and Y by the sum gives the chromaticity and drops the brightness. That loses
    // nothing, because the gains are ratios to green, as are the neutral's ratios they are
    // compared with.
    const double sum = d.dReferenceWhiteX + d.dReferenceWhiteY + d.dReferenceWhiteZ;
    ASSERT_TRUE(WhiteBalanceFromWhiteXY(d.dReferenceWhiteX / sum, d.dReferenceWhiteY / sum, d.adCameraMatrix, &r, &g,
                                        &b));
    const std::array<double, 3> neutral = CameraNeutral(d);
    EXPECT_NEAR(r, neutral[1] / neutral[0], 1e-9);
    EXPECT_NEAR(b, neutral[1] / neutral[2], 1e-9);

    // Each matrix spoils one channel's response: a row of zeros gives 0 for any white, and the
    // negated blue row gives a value below 0. No usable gain can be formed from either.
    const double blindGreen[9] = {1, 0, 0, 0, 0, 0, 0, 0, 1};
    const double blindRed[9] = {0, 0, 0, 0, 1, 0, 0, 0, 1};
    const double negativeBlue[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    struct SCase {
        double x, y;
        const double* m;
    } refused[] = {
        {0.6, 0.5, identity},  // x + y above 1
        {0.0, 0.3, identity},  {0.3, 0.0, identity}, {-0.1, 0.3, identity},
        {0.3127, 0.3290, blindGreen},
        {0.3127, 0.3290, blindRed},      // would divide by 0
        {0.3127, 0.3290, negativeBlue},  // would give a negative multiplier
    };
    // The variables are reset for each case because the accepted calls above have filled them. Red
    // and blue still at -1 shows that a refusal comes before those outputs are written.
    for (const SCase& c : refused) {
        r = g = b = -1;
        EXPECT_FALSE(WhiteBalanceFromWhiteXY(c.x, c.y, c.m, &r, &g, &b)) << c.x << "," << c.y;
        EXPECT_EQ(r, -1);
        EXPECT_EQ(b, -1);
    }
}

TEST_F(CameraRaw, CameraTableMatchesByNamePrefixAndSettlesOnce) {
    // The entries are compared by address, so lookups must hand out the same stored object each
    // time and not a fresh copy.
    const SCameraColorView* nikon = GetCameraColorEntry("NIKON", "D50");
    const SCameraColorView* fallback = GetCameraColorEntry("Canon", "EOS");
    ASSERT_NE(nikon, nullptr);
    ASSERT_NE(fallback, nullptr);
    EXPECT_NE(nikon, fallback);
    EXPECT_EQ(GetCameraColorEntry("NIKON", "D50 extra"), nikon);  // a longer key that begins with the name
    // The match runs one way: the table's name must be a prefix of the key. "D50 extra" begins
    // with "D50", but "D5" is shorter than the name and falls through to the default entry, as do
    // null names.
    EXPECT_EQ(GetCameraColorEntry("NIKON", "D5"), fallback);
    EXPECT_EQ(GetCameraColorEntry(nullptr, nullptr), fallback);
    // A make far longer than a real one must end at the default entry too, and the next lookup
    // shows that it has not disturbed the table.
    const std::string longMake(400, 'N');
    EXPECT_EQ(GetCameraColorEntry(longMake.c_str(), "D50"), fallback);
    EXPECT_EQ(GetCameraColorEntry("NIKON", "D50"), nikon);
    EXPECT_EQ(nikon->pMatrix, GetCameraColorEntry("NIKON", "D50")->pMatrix);

    // The table keeps its matrices unscaled, so the expected values are in the thousands. Element
    // 0 is 9504 + (7732 - 9504) * 0.588, about 8461.4.
    const double m1[9] = {9504, -4310, 220, -6712, 14078, 2902, -318, 420, 7267};
    const double m2[9] = {7732, -2422, -789, -8238, 15884, 2498, -859, 783, 7730};
    const double w = 2144.0 / 3644.0;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(nikon->pMatrix[i], m1[i] + (m2[i] - m1[i]) * w, 1e-9);
    EXPECT_EQ(*nikon->pTemperature, 5000);
    EXPECT_EQ(*nikon->pX, kD50[0]);
    EXPECT_EQ(*nikon->pZ, kD50[2]);
    EXPECT_EQ(fallback->pMatrix[0], 10660);  // both calibrations alike: the matrix itself
    EXPECT_EQ(fallback->pMatrix[8], 6579);
    EXPECT_EQ(*fallback->pTemperature, 5000);
}

TEST_F(CameraRaw, DevelopmentRefusesWhatItCannotDevelopAndLeavesTheImage) {
    // One valid mosaic serves all the cases, so that the single change each case makes to the
    // record is what causes its refusal.
    const SImage mosaic = PatchMosaic({{20000, 30000, 10000}}, 8, kRGGB);
    struct SCase {
        // The change is a plain function pointer, to which a lambda converts only if it captures
        // nothing. A new case must therefore use constants and the record it is given.
        const char* pszWhat;
        void (*change)(SCameraRawData&);
        QuorErrorCode code;
    } cases[] = {
        {"cyan-magenta-yellow", [](SCameraRawData& d) { d.bCFAHasCMY = 1; }, eErrNotSupported},
        {"no red-green-blue", [](SCameraRawData& d) { d.bCFAHasRGB = 0; }, eErrNotSupported},
        {"four colours", [](SCameraRawData& d) { d.wCFAColorCount = 4; }, eErrNotSupported},
        {"1 x 4 cell", [](SCameraRawData& d) { d.wCFARepeatDim0 = 4, d.wCFARepeatDim1 = 1; }, eErrNotSupported},
        {"3 x 3 cell", [](SCameraRawData& d) { d.wCFARepeatDim0 = 3, d.wCFARepeatDim1 = 3; }, eErrNotSupported},
        // 2 x 32770 is 4 in 16 bits, and would index the pattern far past its end.
        {"cell of 4 in 16 bits", [](SCameraRawData& d) { d.wCFARepeatDim1 = 32770; }, eErrNotSupported},
        {"greens in one row", [](SCameraRawData& d) { d.abCFAPattern[1] = 1, d.abCFAPattern[2] = 2; },
         eErrNotSupported},
        {"one column", [](SCameraRawData& d) { d.nRawWidth = 1; }, eErrNotSupported},
        {"size other than the image", [](SCameraRawData& d) { d.nRawHeight = 7; }, eErrNotSupported},
        {"zero white-balance member",
         [](SCameraRawData& d) { d.adWhiteBalance[0] = 1, d.adWhiteBalance[1] = 1, d.adWhiteBalance[2] = 0; },
         eErrNotSupported},
        {"negative white balance",
         [](SCameraRawData& d) { d.adWhiteBalance[0] = 1, d.adWhiteBalance[1] = -1, d.adWhiteBalance[2] = 1; },
         eErrNotSupported},
        {"infinite white balance",
         [](SCameraRawData& d) { d.adWhiteBalance[0] = 1, d.adWhiteBalance[1] = 1, d.adWhiteBalance[2] = HUGE_VAL; },
         eErrNotSupported},
        {"singular camera matrix", [](SCameraRawData& d) { std::fill(d.adCameraMatrix, d.adCameraMatrix + 3, 0.0); },
         eErrNotSupported},
        {"rows twice the first", [](SCameraRawData& d) {
             // The third row becomes exactly twice the first, so the matrix has no inverse
             // although no row is zero. This catches a check that looks only for empty rows.
             for (int i = 0; i < 3; ++i) d.adCameraMatrix[6 + i] = 2 * d.adCameraMatrix[i];
         }, eErrNotSupported},
    };
    for (const SCase& c : cases) {
        // Record and image are built anew for each case, so one case's change cannot reach the
        // next.
        auto info = MakeInfo(mosaic.nWidth, mosaic.nHeight, kRGGB);
        c.change(info->oCameraRawData);
        CRowIterator image;
        LoadImage(image, mosaic);
        EXPECT_EQ(DevelopRawImage(&image, info.get(), nullptr).GetCode(), c.code) << c.pszWhat;
        // The samples must be unchanged after a refusal. A check made only after some rows had
        // been written back would fail here, even with the right error code.
        EXPECT_EQ(ReadImage(image).vPixels, mosaic.vPixels) << c.pszWhat;
    }
    // Fewer than 3 rows, and a buffer that is not 48-bit.
    {
        // Two rows are too few even though the 2 x 2 size agrees with the record, so the refusal
        // is for the height and not for a mismatch.
        const SImage two = PatchMosaic({{100, 100, 100}}, 2, kRGGB);
        auto info = MakeInfo(2, 2, kRGGB);
        CRowIterator image;
        LoadImage(image, two);
        EXPECT_EQ(DevelopRawImage(&image, info.get(), nullptr).GetCode(), eErrNotSupported);
        CRowIterator rgb24;
        ASSERT_FALSE(rgb24.Create(8, 8, ePixelRGB24).IsError());
        // This record is valid for 8 x 8, which leaves the 24-bit format as the only ground for
        // refusal. A null image is a caller's error and has its own code.
        auto info8 = MakeInfo(8, 8, kRGGB);
        EXPECT_EQ(DevelopRawImage(&rgb24, info8.get(), nullptr).GetCode(), eErrNotSupported);
        EXPECT_EQ(DevelopRawImage(nullptr, info8.get(), nullptr).GetCode(), eErrInvalidParameter);
    }
}

TEST_F(CameraRaw, DevelopmentSettlesBlackAndWhiteLevels) {
    // Development reduces the level patterns to one black and one white and writes them back to
    // the record. The black 100, 101, 102, 104 sums to 407 and averages 101.75, kept as 101. A
    // missing or zero white becomes the top of the sample range, 4095 for 12 bits, and 70000 in 14
    // bits is held to 16383.
    struct SCase {
        const char* pszWhat;
        uint16_t wBlackDims[2];
        uint32_t adwBlack[4];
        uint16_t wWhiteDims[2];
        uint32_t adwWhite[4];
        uint32_t nBits;
        uint16_t wBlack, wWhite;
    } cases[] = {
        {"no levels", {0, 0}, {}, {0, 0}, {}, 12, 0, 4095},
        {"averages truncate", {2, 2}, {100, 101, 102, 104}, {1, 1}, {4000}, 12, 101, 4000},
        {"white above the samples' range", {1, 1}, {64}, {1, 1}, {70000}, 14, 64, 16383},
        {"white of 0", {0, 0}, {}, {1, 1}, {0}, 16, 0, 65535},
        {"black above white", {1, 1}, {5000}, {1, 1}, {4000}, 16, 5000, 4000},
        {"no bit count", {0, 0}, {}, {0, 0}, {}, 0, 0, 65535},
        // Large levels: the sum does not wrap at 32 bits.
        {"large black", {2, 2}, {4000000000u, 4000000000u, 4000000000u, 4000000000u}, {0, 0}, {}, 16, 65535, 65535},
    };
    // Flat and small, since this test reads the settled levels and not the pixels.
    const SImage mosaic = PatchMosaic({{2000, 2000, 2000}}, 6, kRGGB);
    for (const SCase& c : cases) {
        auto info = MakeInfo(mosaic.nWidth, mosaic.nHeight, kRGGB);
        SCameraRawData& d = info->oCameraRawData;
        d.wBlackRepeatDim0 = c.wBlackDims[0];
        d.wBlackRepeatDim1 = c.wBlackDims[1];
        d.wWhiteRepeatDim0 = c.wWhiteDims[0];
        d.wWhiteRepeatDim1 = c.wWhiteDims[1];
        // All four entries are copied, but the repeat dimensions decide how many count. Dimensions
        // of 0 mean that no level was given.
        std::copy(c.adwBlack, c.adwBlack + 4, d.adwBlackLevel);
        std::copy(c.adwWhite, c.adwWhite + 4, d.adwWhiteLevel);
        d.nBitsPerSample = c.nBits;
        CRowIterator image;
        LoadImage(image, mosaic);
        // Each case must also succeed, including black above white (5000 over 4000): odd levels
        // are settled and not refused.
        ASSERT_FALSE(DevelopRawImage(&image, info.get(), nullptr).IsError()) << c.pszWhat;
        EXPECT_EQ(d.wBlackLevel, c.wBlack) << c.pszWhat;
        EXPECT_EQ(d.wWhiteLevel, c.wWhite) << c.pszWhat;
    }
}

TEST_F(CameraRaw, SamplesAtOrBelowBlackDevelopToBlack) {
    // Red sits at the black level, green 1 below and blue 20 below. Subtracting must stop at 0: in
    // unsigned 16 bits, 480 - 500 would wrap to 65516 and turn black into near white.
    const SImage mosaic = PatchMosaic({{500, 499, 480}}, 8, kGBRG);
    auto info = MakeInfo(mosaic.nWidth, mosaic.nHeight, kGBRG);
    SCameraRawData& d = info->oCameraRawData;
    d.wBlackRepeatDim0 = d.wBlackRepeatDim1 = 1;
    d.adwBlackLevel[0] = 500;
    BalanceFor(d, CameraNeutral(d));
    CRowIterator image;
    LoadImage(image, mosaic);
    ASSERT_FALSE(DevelopRawImage(&image, info.get(), nullptr).IsError());
    // Exactly 0 is required in all channels, border pixels included, with white-balance gains in
    // force.
    for (uint16_t v : ReadImage(image).vPixels) ASSERT_EQ(v, 0);
}

TEST_F(CameraRaw, NeutralPatchDevelopsNeutral) {
    // A grey patch whose raw samples are the as-shot neutral: balanced, every
    // channel is the same camera value, which must leave as a grey, under
    // three calibrations (interpolated to D50, and 6500 K and 3200 K whites
    // adapted to D50) and in every filter order.
    const DWORD calibrations[][2] = {{17, 21}, {21, 22}, {17, 24}};
    for (const auto& cal : calibrations) {
        for (const CfaPattern& cfa : kAllOrders) {
            SCOPED_TRACE(testing::Message() << "illuminants " << cal[0] << " + " << cal[1]);
            auto info = MakeInfo(24, 12, cfa, cal[0], cal[1]);
            SCameraRawData& d = info->oCameraRawData;
            d.nBitsPerSample = 14;
            d.wBlackRepeatDim0 = d.wBlackRepeatDim1 = 1;
            d.adwBlackLevel[0] = 512;
            d.wWhiteRepeatDim0 = d.wWhiteRepeatDim1 = 1;
            d.adwWhiteLevel[0] = 15000;
            // Taken after MakeInfo has settled this calibration pair, because the camera's answer
            // to white changes with the matrix and the reference white chosen.
            const std::array<double, 3> camera = CameraNeutral(d);
            // A dark and a bright level. The brightest raw sample is 512 + 11000 = 11512, below
            // the white level of 15000, so nothing clips and hides a tint.
            for (double level : {3000.0, 11000.0}) {
                std::array<uint16_t, 3> raw;
                std::array<double, 3> neutral;
                for (int ch = 0; ch < 3; ++ch) {
                    raw[ch] = static_cast<uint16_t>(std::lround(512 + level * camera[ch]));
                    // The balance is worked out from the rounded samples and not from the ideal
                    // ratios. Otherwise the rounding to whole raw values would itself leave a
                    // small tint.
                    neutral[ch] = raw[ch] - 512.0;
                }
                BalanceFor(d, neutral);
                CRowIterator image;
                LoadImage(image, PatchMosaic({raw, raw}, 12, cfa));
                ASSERT_FALSE(DevelopRawImage(&image, info.get(), nullptr).IsError());
                const SImage out = ReadImage(image);
                // The borders are checked too: in a uniform mosaic the demosaic has no edge to
                // blur, so the frame's outer pixels must be as neutral as the inner ones.
                for (int y = 0; y < out.nHeight; ++y)
                    for (int x = 0; x < out.nWidth; ++x) {
                        const int b = out.At(x, y, 0), g = out.At(x, y, 1), r = out.At(x, y, 2);
                        ASSERT_LE(std::abs(r - g), 1) << level << " at " << x << "," << y;
                        ASSERT_LE(std::abs(b - g), 1) << level << " at " << x << "," << y;
                        // An all-black result would pass the two neutrality checks, so green must
                        // be above 0.
                        ASSERT_GT(g, 0);
                    }
            }
        }
    }
}

namespace {

// The developed colours (red, green, blue) of uniform raw patches, as the
// independent numpy computation gives them from the record's values.
std::vector<std::array<int, 3>> ReferenceDevelopment(const SCameraRawData& d, const SColorSpecRGB& spec,
                                                     const std::vector<std::array<uint16_t, 3>>& patches) {
    // Builds the job as JSON text, runs the Python script on it and reads whole numbers back. The
    // record must already have been through DevelopRawImage, because the black and white sent are
    // the levels that development settles.
    std::ostringstream job;
    // 17 significant digits carry a double through text without loss, so both sides start from the
    // same values.
    job.precision(17);
    auto triple = [&](const double* v) { job << "[" << v[0] << "," << v[1] << "," << v[2] << "]"; };
    job << "{\"space\":{\"red\":";
    triple(spec.adRed);
    job << ",\"green\":";
    triple(spec.adGreen);
    job << ",\"blue\":";
    triple(spec.adBlue);
    job << ",\"white\":";
    triple(spec.adWhite);
    job << ",\"gamma\":";
    triple(spec.adGamma);
    job << "},\"camera_matrix\":[";
    for (int i = 0; i < 9; ++i) job << (i ? "," : "") << d.adCameraMatrix[i];
    // The white balance is sent in reverse index order: the record holds blue first, while the
    // script's job lists red, green, blue like the patches.
    job << "],\"reference_white\":[" << d.dReferenceWhiteX << "," << d.dReferenceWhiteY << "," << d.dReferenceWhiteZ
        << "],\"black\":" << d.wBlackLevel << ",\"white\":" << d.wWhiteLevel << ",\"white_balance\":["
        << d.adWhiteBalance[2] << "," << d.adWhiteBalance[1] << "," << d.adWhiteBalance[0] << "],\"patches\":[";
    for (size_t p = 0; p < patches.size(); ++p)
        job << (p ? "," : "") << "[" << patches[p][0] << "," << patches[p][1] << "," << patches[p][2] << "]";
    job << "]}";
    kff_test::CTempDir dir;
    const std::string text = job.str();
    EXPECT_TRUE(kff_test::WriteBytes(dir.File("job.json"), std::vector<uint8_t>(text.begin(), text.end())));
    const std::string reply = kff_test::RunToolCapture(std::string(kff_test::kPython) + " " + KFF_SOURCE_DIR +
                                                       "/imagegear/tests/develop_reference.py < " +
                                                       dir.File("job.json"));
    std::vector<int> numbers;
    // Reading starts at the first "[[", so any text printed before the result is passed over. If
    // the marker is missing the loop does not run, and the count check below fails and shows the
    // reply.
    for (size_t i = reply.find("[["); i != std::string::npos && i < reply.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(reply[i]))) {
            size_t used = 0;
            numbers.push_back(std::stoi(reply.substr(i), &used));
            // Moves to the number's last digit, and the loop's own step then goes past it. Without
            // this, 123 would be read as 123, 23 and 3.
            i += used - 1;
        }
    }
    std::vector<std::array<int, 3>> out;
    EXPECT_EQ(numbers.size(), patches.size() * 3) << reply;
    // Takes whole triples only, so 7 numbers would give 2 patches and nothing is read past the
    // end. The count check has by then already recorded the failure.
    for (size_t p = 0; p + 1 < numbers.size() / 3 + 1 && p * 3 + 2 < numbers.size(); ++p)
        out.push_back({numbers[p * 3], numbers[p * 3 + 1], numbers[p * 3 + 2]});
    return out;
}

// Every inner pixel of each patch (12 pixels square) against the reference, within `tolerance`.
void ExpectPatches(const SImage& out, const std::vector<std::array<int, 3>>& expected, int tolerance) {
    // Must equal the patch size the chart is built with. Skipping 3 pixels on each side leaves the
    // inner 6 x 6, clear of the edges where the demosaic blends neighbouring patches.
    const int size = 12;
    for (size_t p = 0; p < expected.size(); ++p)
        for (int y = 3; y < size - 3; ++y)
            for (int x = int(p) * size + 3; x < int(p + 1) * size - 3; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(out.At(x, y, 2 - ch), expected[p][ch], tolerance)
                        << "patch " << p << " channel " << ch << " (red, green, blue)";
}

}  // namespace

// Uniform patches 12 pixels square: their inner pixels demosaic exactly, so
// they carry the colour chain alone.
TEST_F(CameraRaw, ChartMatchesAnIndependentComputation) {
    const int size = 12;
    // The same description of the working space is handed to the reference, so the expected
    // colours follow whatever space the colour manager reports.
    SColorSpecRGB spec{};
    ASSERT_TRUE(CColorManager::Instance()->GetColorSpecRGB(spec));

    // Samples on the lattice's own points meet the chain exactly: within 1.
    // Neither black nor white balance, so the raw values are the points;
    // the last rows leave the working gamut and take the clamp.
    {
        // Code 21 comes first here, so the higher temperature belongs to the first matrix and the
        // mix to 5000 K is taken in the other argument order. The width allows for exactly the 10
        // points listed below.
        auto info = MakeInfo(size * 10, size, kRGGB, 21, 17);
        info->oCameraRawData.nBitsPerSample = 14;
        // This lattice must have the same points as the one development uses. It runs from 0 to
        // 16383 because that is what 14 bits without levels settle to; changing the bit count or
        // adding a level here would move the samples off the points.
        CTetraSamples16 lattice(30, 30, 30, 1, 1);
        for (int c = 0; c < 3; ++c) BuildTetraSamples(lattice, c, 0, 16383);
        const int points[][3] = {{18, 18, 18}, {25, 20, 14}, {12, 22, 16}, {15, 17, 27}, {29, 29, 29},
                                 {6, 7, 9},    {22, 14, 12}, {20, 26, 26}, {3, 20, 29},  {29, 4, 2}};
        // Channel 2 of the lattice is red and channel 0 blue, so a point written red, green, blue
        // takes its samples in reverse channel order.
        std::vector<std::array<uint16_t, 3>> patches;
        for (const auto& p : points)
            patches.push_back({lattice.Samples(2)[p[0]], lattice.Samples(1)[p[1]], lattice.Samples(0)[p[2]]});
        CRowIterator image;
        LoadImage(image, PatchMosaic(patches, size, kRGGB));
        // Has to come before ReferenceDevelopment, which reads the levels this call writes into
        // the record.
        ASSERT_FALSE(DevelopRawImage(&image, info.get(), nullptr).IsError());
        ExpectPatches(ReadImage(image), ReferenceDevelopment(info->oCameraRawData, spec, patches), 1);
    }

    // Anywhere else the lattice interpolates: within 1 of 255 (257 of 65535).
    // A black pattern and white balance from the camera's neutral.
    const double levels[][3] = {{3000, 3000, 3000}, {4000, 2500, 2000}, {2000, 3500, 2600}, {1800, 2200, 4200},
                                {9000, 8500, 8000}, {600, 650, 700},    {5000, 3000, 3200}, {2500, 4200, 4400},
                                {12000, 12500, 11800}, {350, 300, 320}, {1500, 2600, 3400}, {6500, 6000, 2500}};
    for (const CfaPattern& cfa : {kRGGB, kGBRG}) {
        auto info = MakeInfo(size * int(std::size(levels)), size, cfa, 21, 17);
        SCameraRawData& d = info->oCameraRawData;
        d.nBitsPerSample = 14;
        d.wBlackRepeatDim0 = d.wBlackRepeatDim1 = 2;
        // The pattern 510, 511, 512, 513 averages 511.5, which is cut to 511. The raw samples
        // below are therefore built on 511.
        for (int i = 0; i < 4; ++i) d.adwBlackLevel[i] = 510 + i;
        const std::array<double, 3> camera = CameraNeutral(d);
        BalanceFor(d, camera);
        std::vector<std::array<uint16_t, 3>> patches;
        for (const auto& l : levels) {
            std::array<uint16_t, 3> raw;
            // Scaling by the camera's neutral undoes the balance in advance: after the gains,
            // channel c holds its level times the green response. Equal levels thus come out grey,
            // and unequal ones keep their ratios. The highest raw value is at most 511 + 12500 =
            // 13011, below 16383.
            for (int c = 0; c < 3; ++c) raw[c] = static_cast<uint16_t>(std::lround(511 + l[c] * camera[c]));
            patches.push_back(raw);
        }
        CRowIterator image;
        LoadImage(image, PatchMosaic(patches, size, cfa));
        ASSERT_FALSE(DevelopRawImage(&image, info.get(), nullptr).IsError());
        ExpectPatches(ReadImage(image), ReferenceDevelopment(d, spec, patches), 257);
    }
}

// Cancelling is not rolled back: the caller gets the abort code with an image that is part
// developed and part raw.
TEST_F(CameraRaw, CancelStopsDevelopmentWithTheRowsSoFarDeveloped) {
    const SImage mosaic = PatchMosaic({{3000, 3000, 3000}}, 16, kRGGB);
    auto info = MakeInfo(mosaic.nWidth, mosaic.nHeight, kRGGB);
    CRowIterator image;
    LoadImage(image, mosaic);
    CStatusControl status;
    // Dates the last report back beyond the 0.2-second rule. Without this, so small an image could
    // finish before the control asked whether to cancel.
    status.m_dLastReport = -1.0;
    status.m_pfnQueryCancel = [](CStatusControl*) -> int32_t { return 1; };
    EXPECT_EQ(DevelopRawImage(&image, info.get(), &status).GetCode(), eErrUserAbort);
    const SImage out = ReadImage(image);
    // Row 0 must differ from its raw value, which shows that work was done before the stop, and
    // the last row must equal it, which shows that the loop really ended early.
    EXPECT_NE(out.At(0, 0, 1), mosaic.At(0, 0, 1));                        // row 0 developed
    EXPECT_EQ(out.At(0, mosaic.nHeight - 1, 1), mosaic.At(0, mosaic.nHeight - 1, 1));  // the last still raw
}
