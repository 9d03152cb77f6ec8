// The render stand-in's colour arithmetic against published colorimetry
// (Bradford adaptation D65 to D50, the sRGB matrix adapted to D50), matrix
// inversion's refusals, the gamut clamp, and the colour lattice's
// interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/render/ColorMath.h"
#include "platform/render/Tetra.h"

namespace {

// Compares the adaptation and working-space matrices with published values listed row by row, then
// checks 3x3 inversion, the gamut clamp and the colour lattice. For the lattice, sample positions
// are built per channel first, the CTetra16 constructor evaluates a functor at those positions,
// and transform then interpolates between the stored results. The small functors give maps whose
// answers can be computed directly, two linear and one curved. Tolerances follow the source of the
// error: published digits, double rounding, or one step of a 16-bit value.
void ExpectMatrixNear(const CGenMatrix& m, const double (&want)[9], double tolerance) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.Values()[i], want[i], tolerance) << "entry " << i;
}

// Each primary is x, y and its luminance Y; the three luminances add up to the white's 1.0.
SColorSpecRGB SRGBSpec() {
    SColorSpecRGB spec{};
    spec.dwSize = sizeof(spec);
    const double red[3] = {0.64, 0.33, 0.2126}, green[3] = {0.30, 0.60, 0.7152}, blue[3] = {0.15, 0.06, 0.0722};
    const double white[3] = {0.3127, 0.3290, 1.0};
    std::copy(red, red + 3, spec.adRed);
    std::copy(green, green + 3, spec.adGreen);
    std::copy(blue, blue + 3, spec.adBlue);
    std::copy(white, white + 3, spec.adWhite);
    spec.adGamma[0] = spec.adGamma[1] = spec.adGamma[2] = 2.2;
    return spec;
}

}  // namespace

TEST(RenderColor, BradfordAndTheWorkingSpaceMatchPublishedMatrices) {
    CGenMatrix adapt;
    ASSERT_TRUE(CreateChromaticAdaptationMatrix(0.95047, 1.0, 1.08883, 0.96422, 1.0, 0.82521, adapt, eAdaptBradford));
    // The matrix must carry the first white to the second. For X: 1.0478112 * 0.95047 + 0.0228866
    // - 0.0501270 * 1.08883 = 0.96422.
    ExpectMatrixNear(adapt,
                     {1.0478112, 0.0228866, -0.0501270, 0.0295424, 0.9904844, -0.0170491, -0.0092345, 0.0150436,
                      0.7521316},
                     2e-5);
    SWorkingSpaceMatrices space;
    ASSERT_TRUE(BuildWorkingSpaceMatrices(SRGBSpec(), space));
    // Each row adds up to the D50 white, as 0.4360747 + 0.3850649 + 0.1430804 = 0.96422. The
    // tolerance is wider than above because the rounded chromaticity gives a white Z of 0.3583 /
    // 0.3290 = 1.08906 instead of 1.08883.
    ExpectMatrixNear(space.toXYZ,
                     {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786, 0.0606169, 0.0139322, 0.0971045,
                      0.7141733},
                     2e-4);
    // White goes to D50 and back to (1, 1, 1).
    const double d50[3] = {0.96422, 1.0, 0.82521};
    double rgby[4];
    XYZtoRGBY(space, d50, rgby);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgby[i], 1.0, 1e-4);
    EXPECT_EQ(rgby[3], 1.0);

    // Adapting a white to itself changes nothing.
    ASSERT_TRUE(CreateChromaticAdaptationMatrix(0.9, 1.0, 0.8, 0.9, 1.0, 0.8, adapt, eAdaptBradford));
    ExpectMatrixNear(adapt, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-12);
    // A white without cone response cannot be divided by.
    EXPECT_FALSE(CreateChromaticAdaptationMatrix(0, 0, 0, 0.9, 1.0, 0.8, adapt, eAdaptBradford));
}

TEST(RenderColor, InversionChecksTheDeterminant) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // No fixed limit on the determinant can satisfy this table: "small but regular" has 6e-18 and
    // must invert, while "nearly singular" has about -1e-13 and must not. The test has to be
    // relative to the size of the entries. It must also refuse NaN, for which every ordered
    // comparison is false.
    struct SCase {
        const char* pszWhat;
        double m[9];
        bool bInvertible;
    } cases[] = {
        {"well conditioned", {2, 1, 0, 0, 3, 1, 1, 0, 4}, true},
        {"small but regular", {1e-6, 0, 0, 0, 2e-6, 0, 0, 0, 3e-6}, true},
        {"camera matrix scale", {9504, -4310, 220, -6712, 14078, 2902, -318, 420, 7267}, true},
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"two equal rows", {1, 2, 3, 1, 2, 3, 0, 0, 1}, false},
        {"rank 2 by a sum", {1, 0, 1, 0, 1, 1, 1, 1, 2}, false},
        {"nearly singular", {1, 2, 3, 2, 4, 6.0000000000001, 0, 1, 1}, false},
        {"not a number", {1, 0, 0, 0, nan, 0, 0, 0, 1}, false},
    };
    for (const SCase& c : cases) {
        // invert works in place, so m keeps the input for the product below.
        CGenMatrix m(c.m), inverse(c.m);
        ASSERT_EQ(inverse.invert(), c.bInvertible) << c.pszWhat;
        if (!c.bInvertible) {
            for (int i = 0; i < 9; ++i) {
                // NaN never equals itself, so that entry cannot be compared.
                if (std::isnan(c.m[i])) continue;
                EXPECT_EQ(inverse.Values()[i], c.m[i]) << c.pszWhat << ": unchanged";
            }
            continue;
        }
        const CGenMatrix product = m * inverse;
        ExpectMatrixNear(product, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-9);
    }
}

TEST(RenderColor, GamutClampPullsTowardTheAnchorAlongAStraightLine) {
    const double anchor = 0.184187;
    double inside[4] = {0.2, 0.9, 0.0, 0.5};
    ClampRGBColor3D(inside, anchor);
    EXPECT_EQ(inside[0], 0.2);
    EXPECT_EQ(inside[1], 0.9);
    EXPECT_EQ(inside[2], 0.0);
    // The third colour leaves the cube on both sides; the channel needing the stronger pull
    // decides, here -1.0 with t = 0.184187 / 1.184187 = 0.156 against 0.449 for 2.0.
    const double outside[][3] = {{1.5, 0.5, 0.2}, {-0.3, 0.4, 0.6}, {2.0, -1.0, 0.5}, {1.2, 1.2, 1.2}};
    for (const auto& o : outside) {
        double c[4] = {o[0], o[1], o[2], 0.5};
        ClampRGBColor3D(c, anchor);
        double lo = 1, hi = 0;
        for (int i = 0; i < 3; ++i) {
            lo = std::min(lo, c[i]);
            hi = std::max(hi, c[i]);
        }
        EXPECT_GE(lo, 0.0);
        EXPECT_LE(hi, 1.0);
        // A clamp that pulled further than needed would pass the range checks but fail here. For
        // {1.5, 0.5, 0.2}, t = 0.815813 / 1.315813 = 0.62 gives about {1, 0.38, 0.194}.
        EXPECT_TRUE(std::fabs(lo) < 1e-12 || std::fabs(hi - 1) < 1e-12) << "on the cube's surface";
        // Collinear with the anchor: the same t for every channel.
        const double t = (c[0] - anchor) / (o[0] - anchor);
        for (int i = 1; i < 3; ++i) EXPECT_NEAR(c[i] - anchor, t * (o[i] - anchor), 1e-12);
    }
}

namespace {

class CIdentity : public VUserFunctor16 {
public:
    void Transform(const WORD* in, WORD* out) override {
        for (int i = 0; i < 3; ++i) out[i] = in[i];
    }
};

// Each output a different mix of the inputs, so that the choice of tetrahedron shows.
class CMix : public VUserFunctor16 {
public:
    void Transform(const WORD* in, WORD* out) override {
        out[0] = static_cast<WORD>((in[0] + in[1]) / 2);
        out[1] = static_cast<WORD>((in[1] + 3 * in[2]) / 4);
        out[2] = static_cast<WORD>(65535 - in[0]);
    }
};

class CSquare : public VUserFunctor16 {
public:
    void Transform(const WORD* in, WORD* out) override {
        // The product is taken in double because 65535 * 65535 does not fit a 32-bit int.
        for (int i = 0; i < 3; ++i) out[i] = static_cast<WORD>(double(in[i]) * in[i] / 65535.0);
        ++m_nCalls;
    }
    int m_nCalls = 0;
};

}  // namespace

TEST(RenderColor, LatticeReproducesLinearMapsAndItsOwnPoints) {
    CTetraSamples16 samples(30, 30, 30, 1, 1);
    for (int c = 0; c < 3; ++c) BuildTetraSamples(samples, c, 0, 40000);
    for (int c = 0; c < 3; ++c) {
        const auto& s = samples.Samples(c);
        ASSERT_EQ(s.size(), 30u);
        EXPECT_EQ(s.front(), 0);
        EXPECT_EQ(s.back(), 40000);
        // Positions must rise strictly, since two equal neighbours would enclose a cell of zero
        // width.
        for (size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1], s[i]);
        // Even spacing would put sample 15 at 40000 * 15 / 29 = 20690.
        EXPECT_LT(s[15], 20000) << "denser toward the first sample";
    }
    CIdentity identity;
    CMix mix;
    const CTetra16 same(3, 3, samples, identity), mixed(3, 3, samples, mix);
    // Linear maps come back to within rounding anywhere inside the lattice.
    const WORD probes[][3] = {{0, 0, 0}, {123, 4567, 39999}, {20000, 100, 30000}, {40000, 40000, 40000},
                              {7, 39000, 15000}, {31000, 31000, 2}};
    for (const auto& p : probes) {
        WORD a[3], b[3], want[3];
        same.transform(p, a, 1, 3, 3);
        mixed.transform(p, b, 1, 3, 3);
        mix.Transform(p, want);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(a[i], p[i], 1);
            EXPECT_NEAR(b[i], want[i], 1);
        }
    }
    // Beyond the last sample the lattice holds its edge.
    const WORD above[3] = {65535, 50000, 40001};
    WORD held[3];
    same.transform(above, held, 1, 3, 3);
    for (WORD v : held) EXPECT_EQ(v, 40000);

    // A curved map: exact at the points, evaluated only there (30^3 calls).
    CSquare square;
    const CTetra16 curved(3, 3, samples, square);
    // Count before the direct square.Transform call below, which raises the counter too.
    EXPECT_EQ(square.m_nCalls, 30 * 30 * 30);
    // Index 29 is the last sample, so the upper edge is covered as well.
    const WORD point[3] = {samples.Samples(0)[7], samples.Samples(1)[20], samples.Samples(2)[29]};
    WORD got[3], want[3];
    curved.transform(point, got, 1, 3, 3);
    square.Transform(point, want);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], want[i]);

    // Rows in place with a pixel step.
    WORD row[2 * 4] = {100, 200, 300, 9, 400, 500, 600, 9};
    // In place, all three inputs of a pixel must be read before its first output is written:
    // output 2 needs input 0, which output 0 overwrites. For the second pixel that would turn
    // 65535 - 400 into 65535 - 450.
    mixed.transform(row, row, 2, 4, 4);
    EXPECT_NEAR(row[0], 150, 1);
    // The fourth word of a pixel is skipped by the step and must survive.
    EXPECT_EQ(row[3], 9);
    EXPECT_NEAR(row[6], 65535 - 400, 1);
}
