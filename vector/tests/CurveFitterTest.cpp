// Rasterising of vertex lists and the curve fit: the digital lines, the
// handling of repeated points, flat runs, the split rule, a traced circle,
// and a long chain fitted on a thread with a small stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <vector>

#include "vector/common/CurveFitter.h"

struct CurveFitterProbe {
    static double MaxError(CCurveFitter& f, int first, int last, const SFitVector q[4], const std::vector<double>& u,
                           int* split) {
        return f.ComputeMaxError(first, last, q, u, split);
    }
};

namespace {

struct SXY {
    double x, y;
};

std::vector<SXY> DrainPoints(SPointList* list) {
    std::vector<SXY> out;
    while (SPointNode* n = PointListPop<SPointNode>(list)) {
        out.push_back({n->x, n->y});
        FreeListNode(n);
    }
    return out;
}

// The packed nodes' fields copied out: references to them (as the
// assertions take) need aligned storage.
struct SPathCopy {
    double x, y, xIn, yIn, xOut, yOut;
    int bFigureStart, wPointKind;
};

std::vector<SPathCopy> DrainPath(SPointList* list) {
    std::vector<SPathCopy> out;
    while (SPathNode* n = PointListPop<SPathNode>(list)) {
        out.push_back({n->x, n->y, n->xIn, n->yIn, n->xOut, n->yOut, n->bFigureStart, n->wPointKind});
        FreeListNode(n);
    }
    return out;
}

std::vector<SPathCopy> Fit(std::vector<double> xy) {
    SPointList out;
    PointListInit(&out);
    int count = int(xy.size() / 2);
    xy.push_back(0);
    xy.push_back(0);
    CCurveFitter fitter(xy.data(), count, &out, 0.78125);
    return DrainPath(&out);
}

TEST(CurveFitterTest, RasteriseSegmentSteps) {
    struct {
        int x0, y0, x1, y1;
        std::vector<SXY> expected;
    } cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 1.0 / 3}, {2, 2.0 / 3}}},
        {0, 0, 2, 2, {{0, 0}, {1, 1}}},  // the diagonal is x-major
        {0, 0, 0, -2, {{0, 0}, {0, -1}}},
        {5, 5, 5, 5, {}},
        {3, 0, 0, 0, {{3, 0}, {2, 0}, {1, 0}}},
    };
    for (const auto& c : cases) {
        SPointList list;
        PointListInit(&list);
        RasteriseSegment(&list, c.x0, c.y0, c.x1, c.y1);
        std::vector<SXY> got = DrainPoints(&list);
        ASSERT_EQ(got.size(), c.expected.size()) << c.x1 << "," << c.y1;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].x, c.expected[i].x);
            EXPECT_DOUBLE_EQ(got[i].y, c.expected[i].y);
        }
    }
}

TEST(CurveFitterTest, PolylineAndVertices) {
    SPointList list;
    PointListInit(&list);
    POINT one[] = {{7, -3}};
    RasterisePolyline(&list, one, 1);
    std::vector<SXY> got = DrainPoints(&list);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].x, 7);
    EXPECT_EQ(got[0].y, -3);

    RasterisePolyline(&list, nullptr, 3);
    AddVertices(&list, one, 0);
    EXPECT_EQ(PointListCount(&list), 0u);

    POINTS path[] = {{0, 0}, {3, 0}, {3, 2}};
    RasterisePolyline16(&list, path, 3);
    EXPECT_EQ(PointListCount(&list), 6u);  // 3 + 2 steps, then the last point
    PointListFree<SPointNode>(&list);

    // A chain beyond the bound (32-bit coordinates allow billions of steps)
    // is passed on as its vertices, never stepped through.
    POINT far[] = {{-2000000000, 0}, {2000000000, 5}};
    EXPECT_GT(RasterisedChainLength(far, 2), kMaxRasterisedChain);
    RasterisePolyline(&list, far, 2);
    EXPECT_EQ(PointListCount(&list), 2u);
    PointListFree<SPointNode>(&list);
}

TEST(CurveFitterTest, EqualPairBecomesADiagonalStep) {
    std::vector<SPathCopy> out = Fit({4, 4, 4, 4});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bFigureStart, 1);
    EXPECT_EQ(out[0].wPointKind, 0);
    EXPECT_EQ(out[1].wPointKind, 0);
    EXPECT_EQ(out[1].x, 5);
    EXPECT_EQ(out[1].y, 5);
}

TEST(CurveFitterTest, StraightRunIsOneFlatSegment) {
    SPointList chain;
    PointListInit(&chain);
    RasteriseSegment(&chain, 0, 0, 40, 10);
    std::vector<double> xy;
    for (const SXY& p : DrainPoints(&chain)) xy.insert(xy.end(), {p.x, p.y});
    xy.insert(xy.end(), {40, 10});
    // Repeated consecutive points are dropped before the fit.
    xy.insert(xy.end(), {40, 10, 40, 10});
    std::vector<SPathCopy> out = Fit(xy);
    ASSERT_EQ(out.size(), 2u);
    for (const SPathCopy& n : out) {
        EXPECT_EQ(n.wPointKind, 0);
        EXPECT_EQ(n.xIn, n.x);
        EXPECT_EQ(n.xOut, n.x);
        EXPECT_EQ(n.yIn, n.y);
        EXPECT_EQ(n.yOut, n.y);
    }
    EXPECT_EQ(out[1].x, 40);
    EXPECT_EQ(out[1].y, 10);
}

TEST(CurveFitterTest, SinglePointGivesOneNode) {
    std::vector<SPathCopy> lone = Fit({3, 9});
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(lone[0].x, 3);
    EXPECT_EQ(lone[0].bFigureStart, 1);
    std::vector<SPathCopy> same = Fit({1, 1, 1, 1, 1, 1});
    ASSERT_EQ(same.size(), 1u);
}

TEST(CurveFitterTest, SplitTiesGoToTheLaterPoint) {
    std::vector<double> xy = {0, 0, 1, 1, 2, 1, 3, 0, 0, 0};
    CCurveFitter fitter(xy.data(), 4, nullptr, 0.78125);
    SFitVector q[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    std::vector<double> u = {0, 1.0 / 3, 2.0 / 3, 1};
    int split = -1;
    double m = CurveFitterProbe::MaxError(fitter, 0, 3, q, u, &split);
    EXPECT_DOUBLE_EQ(m, 1.0);
    EXPECT_EQ(split, 2);
}

// Every input point lies within the tolerance of the fitted path.
double WorstDistance(const std::vector<SPathCopy>& path, const std::vector<SXY>& points) {
    std::vector<SXY> samples;
    for (size_t i = 1; i < path.size(); ++i) {
        const SPathCopy& a = path[i - 1];
        const SPathCopy& b = path[i];
        for (int k = 0; k <= 200; ++k) {
            double t = k / 200.0, s = 1 - t;
            samples.push_back({s * s * s * a.x + 3 * s * s * t * a.xOut + 3 * s * t * t * b.xIn + t * t * t * b.x,
                               s * s * s * a.y + 3 * s * s * t * a.yOut + 3 * s * t * t * b.yIn + t * t * t * b.y});
        }
    }
    double worst = 0;
    for (const SXY& p : points) {
        double best = 1e300;
        for (const SXY& s : samples) best = std::min(best, std::hypot(s.x - p.x, s.y - p.y));
        worst = std::max(worst, best);
    }
    return worst;
}

std::vector<POINT> CirclePolygon(int radius, int vertices) {
    std::vector<POINT> poly;
    for (int i = 0; i <= vertices; ++i) {
        double a = 2 * M_PI * i / vertices;
        poly.push_back({LONG(std::lround(radius * std::cos(a))), LONG(std::lround(radius * std::sin(a)))});
    }
    return poly;
}

TEST(CurveFitterTest, TracedCircleFitsWithinTolerance) {
    std::vector<POINT> poly = CirclePolygon(60, 48);
    SPointList chain;
    PointListInit(&chain);
    RasterisePolyline(&chain, poly.data(), int32_t(poly.size()));
    std::vector<SXY> points = DrainPoints(&chain);
    std::vector<double> xy;
    for (const SXY& p : points) xy.insert(xy.end(), {p.x, p.y});
    std::vector<SPathCopy> path = Fit(xy);
    // Far fewer anchors than chain points, and curves among them.
    ASSERT_GE(path.size(), 4u);
    EXPECT_LT(path.size(), points.size() / 4);
    int curves = 0;
    for (const SPathCopy& n : path) curves += (n.wPointKind & 1);
    EXPECT_GT(curves, 0);
    EXPECT_EQ(path.front().bFigureStart, 1);
    // Squared error below 0.78125 means distance below about 0.884.
    EXPECT_LT(WorstDistance(path, points), 0.9);
}

struct SLongChainJob {
    size_t nodes = 0;
    bool finite = true;
};

void* FitLongChain(void* arg) {
    auto* job = static_cast<SLongChainJob*>(arg);
    // 65 535 points of a one-unit zig-zag: every tie of the error goes to
    // the later point, so first halves nest tens of thousands deep.
    const int n = 65535;
    std::vector<double> xy(size_t(n + 1) * 2, 0);
    for (int i = 0; i < n; ++i) {
        xy[2 * i] = i;
        xy[2 * i + 1] = i % 2;
    }
    SPointList out;
    PointListInit(&out);
    CCurveFitter fitter(xy.data(), n, &out, 0.78125);
    while (SPathNode* node = PointListPop<SPathNode>(&out)) {
        job->finite = job->finite && std::isfinite(node->x) && std::isfinite(node->xIn) && std::isfinite(node->xOut) &&
                      std::isfinite(node->yIn) && std::isfinite(node->yOut);
        ++job->nodes;
        FreeListNode(node);
    }
    return nullptr;
}

TEST(CurveFitterTest, LongChainFitsOnASmallStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Small enough that a frame per point would overflow it many times over
    // (the sanitizer build's frames are larger).
    pthread_attr_setstacksize(&attr, 256 * 1024);
    SLongChainJob job;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, FitLongChain, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_GT(job.nodes, 100u);
    EXPECT_TRUE(job.finite);
}

}  // namespace
