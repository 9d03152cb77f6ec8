// The demosaic of 2 x 2 filter mosaics: flat fields come back exactly in
// every filter order and at every border, hand-worked pixels show the
// direction choice and its fallback, and a colour chart comes back within a
// stated tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "imagegear/RawInterpolator.h"
#include "imagegear/tests/RawMosaic.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/NoLeakTest.h"

using namespace raw_test;

namespace {

class RawInterpolator : public kff_test::CNoLeakTest {};

SImage Flat(int width, int height, uint16_t red, uint16_t green, uint16_t blue) {
    SImage image = MakeImage(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            image.At(x, y, 0) = blue;
            image.At(x, y, 1) = green;
            image.At(x, y, 2) = red;
        }
    return image;
}

// A flat field with one sample changed: the raw value at (x, y) becomes `value`.
SImage MosaicWithSample(const SImage& flat, const CfaPattern& cfa, int x, int y, uint16_t value) {
    SImage mosaic = Mosaic(flat, cfa);
    for (int c = 0; c < 3; ++c) mosaic.At(x, y, c) = value;
    return mosaic;
}

}  // namespace

TEST_F(RawInterpolator, FlatFieldsComeBackExactlyInEveryOrderAndAtEveryBorder) {
    struct SCase {
        int nWidth, nHeight;
        uint16_t r, g, b;
    } cases[] = {
        {2, 3, 1000, 500, 200},     // the smallest image the window takes
        {5, 7, 1000, 500, 200},     // odd sizes: the last column and row have the other phase
        {12, 10, 65535, 0, 65535},  // the extremes: no estimate leaves 0 .. 65535
        {9, 4, 0, 65535, 0},
        {16, 16, 300, 301, 302},    // colours one apart: every gradient 0 or 1
        {6, 6, 4000, 4000, 4000},
    };
    for (const CfaPattern& cfa : kAllOrders) {
        for (const SCase& c : cases) {
            const SImage source = Flat(c.nWidth, c.nHeight, c.r, c.g, c.b);
            SImage out;
            ASSERT_TRUE(Demosaic(Mosaic(source, cfa), cfa, out));
            for (int y = 0; y < c.nHeight; ++y)
                for (int x = 0; x < c.nWidth; ++x)
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_EQ(out.At(x, y, ch), source.At(x, y, ch))
                            << "order " << int(cfa[0]) << int(cfa[1]) << int(cfa[2]) << int(cfa[3]) << ", "
                            << c.nWidth << "x" << c.nHeight << " at " << x << "," << y << " channel " << ch;
        }
    }
}

// Hand-worked centres of a flat field (red 100, green 50, blue 20, RGGB)
// whose centre sample alone is changed.
TEST_F(RawInterpolator, DirectionChoiceAndFallbackFollowTheGradients) {
    struct SCase {
        const char* pszWhat;
        CfaPattern cfa;
        uint16_t red, green, blue;  // the flat field
        int x, y;                   // the changed sample
        uint16_t value;
        uint16_t expect[3];         // blue, green, red at (x, y)
    } cases[] = {
        // Every gradient 2: all eight directions, own estimates (102 + 100) / 2 = 101,
        // green 102 + (8 * 50 - 8 * 101) / 8 = 51, blue 102 + (8 * 20 - 808) / 8 = 21.
        {"red centre, gradients all 2", kRGGB, 100, 50, 20, 6, 6, 102, {21, 51, 102}},
        // Every gradient 1: no direction; green from the right, blue from below right.
        {"red centre, gradients all 1", kRGGB, 100, 50, 20, 6, 6, 101, {20, 50, 101}},
        // The same on a blue centre of the other order.
        {"blue centre, gradients all 2", kBGGR, 100, 50, 20, 6, 6, 22, {22, 51, 101}},
        // Green centre with red = blue = 80: gradients all 2; own estimates four
        // of (52 + 50) / 2 = 51 and four three-value ones (152 / 3 = 50), so
        // red = blue = 52 + (640 - 404) / 8 = 81 (the division truncates).
        {"green centre, gradients all 2", kGRBG, 80, 50, 80, 6, 6, 52, {81, 52, 81}},
    };
    for (const SCase& c : cases) {
        const SImage flat = Flat(13, 13, c.red, c.green, c.blue);
        SImage out;
        ASSERT_TRUE(Demosaic(MosaicWithSample(flat, c.cfa, c.x, c.y, c.value), c.cfa, out));
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.At(c.x, c.y, ch), c.expect[ch]) << c.pszWhat << ", channel " << ch;
    }

    // The fallback takes the right-hand neighbour itself, not an average: with
    // the sample right of a red centre raised by one, the largest gradient is 1.
    const SImage flat = Flat(13, 13, 100, 50, 20);
    SImage out;
    ASSERT_TRUE(Demosaic(MosaicWithSample(flat, kRGGB, 7, 6, 51), kRGGB, out));
    EXPECT_EQ(out.At(6, 6, 1), 51);
    EXPECT_EQ(out.At(6, 6, 0), 20);
}

TEST_F(RawInterpolator, ChartInEveryOrderKeepsOwnSamplesAndStaysWithinTolerance) {
    // Six colours in 8 x 8 patches, strong contrasts between neighbours.
    const uint16_t palette[6][3] = {{40000, 30000, 20000}, {1000, 60000, 5000}, {9000, 2000, 40000},
                                    {65535, 65535, 65535}, {0, 0, 0},          {30000, 12000, 12000}};
    const int w = 48, h = 32, patch = 8;
    SImage source = MakeImage(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) source.At(x, y, c) = palette[((y / patch) * 6 + x / patch) % 6][c];
    for (const CfaPattern& cfa : kAllOrders) {
        SImage out;
        ASSERT_TRUE(Demosaic(Mosaic(source, cfa), cfa, out));
        uint64_t error = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int own = Component(cfa[(y & 1) * 2 + (x & 1)]);
                ASSERT_EQ(out.At(x, y, own), source.At(x, y, own)) << "own sample at " << x << "," << y;
                // A window wholly inside one patch is a flat field: exact.
                const bool inside = x % patch >= 2 && x % patch < patch - 2 && y % patch >= 2 && y % patch < patch - 2;
                for (int c = 0; c < 3; ++c) {
                    const int v = out.At(x, y, c);
                    error += std::abs(v - source.At(x, y, c));
                    if (inside) {
                        ASSERT_EQ(v, source.At(x, y, c)) << x << "," << y;
                    }
                    // Elsewhere each estimate stays within the range of the source
                    // around it, widened by an eighth of that range.
                    int lo = 65535, hi = 0;
                    for (int dy = -2; dy <= 2; ++dy)
                        for (int dx = -2; dx <= 2; ++dx) {
                            const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
                            lo = std::min<int>(lo, source.At(xx, yy, c));
                            hi = std::max<int>(hi, source.At(xx, yy, c));
                        }
                    EXPECT_GE(v, lo - (hi - lo) / 8) << x << "," << y << " channel " << c;
                    EXPECT_LE(v, hi + (hi - lo) / 8) << x << "," << y << " channel " << c;
                }
            }
        }
        // Mean error over the whole chart under 1.5 % of full scale.
        EXPECT_LT(double(error) / (w * h * 3), 0.015 * 65535);
    }
}

TEST_F(RawInterpolator, GreyEdgesAreFollowedNotSmeared) {
    // A grey step, vertical and horizontal: pixels two or more away from the
    // step are exact, and none leaves the range of the two sides.
    for (const CfaPattern& cfa : kAllOrders) {
        for (bool vertical : {true, false}) {
            const int w = 16, h = 16;
            SImage source = MakeImage(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) source.At(x, y, c) = (vertical ? x : y) < 8 ? 10000 : 50000;
            SImage out;
            ASSERT_TRUE(Demosaic(Mosaic(source, cfa), cfa, out));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int across = vertical ? x : y;
                    for (int c = 0; c < 3; ++c) {
                        const int v = out.At(x, y, c);
                        EXPECT_GE(v, 10000);
                        EXPECT_LE(v, 50000);
                        if (across <= 5 || across >= 10) {
                            EXPECT_EQ(v, source.At(x, y, c)) << x << "," << y;
                        }
                    }
                }
        }
    }
}

TEST_F(RawInterpolator, InitRefusesSmallImagesAndFailsWholeWhenMemoryIsShort) {
    const std::vector<uint16_t> row(3 * 8, 100);
    CRawInterpolator interpolator;
    EXPECT_FALSE(interpolator.Init(1, 8, 2, 1, row.data(), row.data(), row.data()));
    EXPECT_FALSE(interpolator.Init(8, 2, 2, 1, row.data(), row.data(), row.data()));
    EXPECT_FALSE(interpolator.Init(8, 8, 2, 1, row.data(), nullptr, row.data()));
    const int64_t handles = qmm_test::LiveGlobalHandles();
    for (int failing = 1; failing <= 5; ++failing) {
        qmm_test::FailAllocationAfter(failing);
        EXPECT_FALSE(interpolator.Init(8, 8, 2, 1, row.data(), row.data(), row.data())) << "allocation " << failing;
        EXPECT_EQ(qmm_test::LiveGlobalHandles(), handles) << "allocation " << failing;
        qmm_test::FailAllocationAfter(0);
    }
    // Usable again afterwards, and estimates nothing before Init or past the row.
    uint16_t px[3] = {7, 7, 7};
    interpolator.InterpolatePixel(&px[0], &px[1], &px[2]);
    EXPECT_EQ(px[0], 7);
    ASSERT_TRUE(interpolator.Init(8, 8, 2, 1, row.data(), row.data(), row.data()));
    EXPECT_EQ(qmm_test::LiveGlobalHandles(), handles + 5);
    interpolator.Free();
    EXPECT_EQ(qmm_test::LiveGlobalHandles(), handles);
}
