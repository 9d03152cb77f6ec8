// Affine geometry, the resamplers and the rectangle copy over small planes
// whose right answers are known by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/render/Affine.h"

namespace {

// Runs the affine matrix helpers, the two resamplers and the rectangle copy on tiny planes and
// compares the results with values worked out by hand. SPlane owns a zero-filled, tightly packed
// buffer and a descriptor pointing into it, so the calls under test write straight to the bytes
// that At reads back. A copied SPlane would still describe the first one's buffer, so pass its
// plane and keep the object alive.
struct SPlane {
    SPlane(int w, int h, int pixelBytes) : bytes(static_cast<size_t>(w) * h * pixelBytes, 0) {
        plane = {bytes.data(), w, h, static_cast<size_t>(w) * pixelBytes};
    }
    uint8_t& At(int x, int y, int pixelBytes = 1) { return bytes[plane.nStride * y + static_cast<size_t>(x) * pixelBytes]; }
    std::vector<uint8_t> bytes;
    SRenderPlane plane;
};

void Apply(const SAffineMatrix& m, double x, double y, double* ox, double* oy) {
    *ox = m.a * x + m.c * y + m.e;
    *oy = m.b * x + m.d * y + m.f;
}

TEST(RenderAffine, MatrixTakesTheCornersToThePointsAndInvertsBack) {
    // The layout of a sensor turned by 45 degrees, as a camera file stores it.
    const double W = 2944;
    const double points[3][2] = {{0.43 * W, W}, {0.0, 0.57 * W}, {0.57 * W, 0.0}};
    // The sides are the distances between the points: 0.57 * 2944 * sqrt(2) = 2373.16 and 0.43 *
    // 2944 * sqrt(2) = 1790.28, both rounded down here.
    const RECT rect = QGDI_SetRect(0, 0, 2373, 1790);
    SAffineMatrix m{}, inverse{};
    ASSERT_TRUE(QGDI_MatrixFromPoints(rect, points, &m));
    const struct {
        double x, y;
        int point;
    } kCorners[] = {{0, 1790, 0}, {0, 0, 1}, {2373, 0, 2}};
    // The three points stand for the bottom-left, top-left and top-right corners, in that order.
    for (const auto& c : kCorners) {
        double x = 0, y = 0;
        Apply(m, c.x, c.y, &x, &y);
        EXPECT_NEAR(x, points[c.point][0], 2.0);  // the size is the rounded distance
        EXPECT_NEAR(y, points[c.point][1], 2.0);
    }
    ASSERT_TRUE(QGDI_MatrixGetInverse(m, &inverse));
    double x = 0, y = 0, bx = 0, by = 0;
    Apply(m, 100, 200, &x, &y);
    Apply(inverse, x, y, &bx, &by);
    EXPECT_NEAR(bx, 100, 1e-9);
    EXPECT_NEAR(by, 200, 1e-9);

    // Degenerate input is refused.
    const double line[3][2] = {{0, 0}, {1, 1}, {2, 2}};
    // Collinear points still give a matrix: its axes are (0.25, 0.25) and (-0.25, -0.25), so the
    // determinant is 0 and only the inversion refuses.
    ASSERT_TRUE(QGDI_MatrixFromPoints(QGDI_SetRect(0, 0, 4, 4), line, &m));
    EXPECT_FALSE(QGDI_MatrixGetInverse(m, &inverse));
    EXPECT_FALSE(QGDI_MatrixFromPoints(QGDI_SetRect(0, 0, 0, 4), points, &m));
}

TEST(RenderAffine, QuarterTurnMovesEveryPixelExactly) {
    SPlane source(5, 3, 1), target(3, 5, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) source.At(x, y) = static_cast<uint8_t>(10 * y + x);
    // Source (x, y) goes to target (2 - y, x): a quarter turn clockwise.
    const SAffineMatrix toTarget{0, 1, -1, 0, 3, 0};
    // The offset is 3, not 2, because pixel centres lie at halves: source centre (0.5, 0.5) goes
    // to (2.5, 0.5), which is target pixel (2, 0).
    ASSERT_TRUE(AffineResample(source.plane, target.plane, toTarget, 1, 1));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(target.At(2 - y, x), source.At(x, y)) << x << "," << y;
}

TEST(RenderAffine, SixteenBitSamplesAndEdgesStayInRange) {
    SPlane source(2, 1, 6), target(4, 1, 6);
    const uint16_t samples[6] = {0, 1000, 65535, 65535, 1000, 0};
    std::memcpy(source.bytes.data(), samples, sizeof(samples));
    // Target pixel 1 has its centre at 1.5 / 2 = 0.75 in the source, between the source centres
    // 0.5 and 1.5, so it must blend.
    ASSERT_TRUE(ResampleToSize(source.plane, target.plane, 3, 2));
    uint16_t out[12];
    std::memcpy(out, target.bytes.data(), sizeof(out));
    // Outer pixels take the edge, inner ones blend between the two.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 65535);
    EXPECT_EQ(out[9], 65535);
    EXPECT_EQ(out[11], 0);
    EXPECT_GT(out[3], 0);
    EXPECT_LT(out[3], 65535);
    EXPECT_FALSE(ResampleToSize(source.plane, target.plane, 3, 3));  // no 3-byte samples
}

TEST(RenderAffine, RectangleCopyRefusesAnythingOutsideEitherPlane) {
    SPlane source(9, 9, 3), target(5, 5, 3);
    // The 9 * 9 * 3 = 243 bytes all get different values, so a shifted copy cannot match by
    // chance.
    for (size_t i = 0; i < source.bytes.size(); ++i) source.bytes[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(PixelIterator_CopyRect(source.plane, QGDI_SetRect(2, 2, 7, 7), target.plane, QGDI_SetRect(0, 0, 5, 5), 3));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(target.At(x, y, 3), source.At(x + 2, y + 2, 3));
    // In turn: past the right and bottom edges, a negative left edge, and a rectangle inside the
    // source but 4 wide against a target of 5.
    const RECT kBad[] = {QGDI_SetRect(5, 5, 10, 10), QGDI_SetRect(-1, 0, 4, 5), QGDI_SetRect(0, 0, 4, 5)};
    for (const RECT& from : kBad)
        EXPECT_FALSE(PixelIterator_CopyRect(source.plane, from, target.plane, QGDI_SetRect(0, 0, 5, 5), 3));
    EXPECT_FALSE(PixelIterator_CopyRect(source.plane, QGDI_SetRect(0, 0, 6, 6), target.plane, QGDI_SetRect(0, 0, 6, 6), 3));
}

}  // namespace
