// Curve fitting of traced circle outlines of 10 000 and 100 000 chain points
// (the fit alone, points per second), and the flattening of 10 000 random
// cubic segments (wide and narrow) into point lists beside cairo_copy_path_flat flattening the
// same path at the tolerance our level table reaches on it.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <random>
#include <vector>

#include "vector/common/CurveFitter.h"
#include "vector/common/PointList.h"

namespace {

// A 720-gon circle rasterised into unit steps, about `points` of them.
std::vector<double> TracedCircle(int points) {
    double radius = points / (2 * M_PI) / 0.9;
    std::vector<POINT> poly;
    for (int i = 0; i <= 720; ++i) {
        double a = 2 * M_PI * i / 720;
        poly.push_back({LONG(std::lround(radius * std::cos(a))), LONG(std::lround(radius * std::sin(a)))});
    }
    SPointList chain;
    PointListInit(&chain);
    RasterisePolyline(&chain, poly.data(), int32_t(poly.size()));
    std::vector<double> xy;
    while (SPointNode* n = PointListPop<SPointNode>(&chain)) {
        xy.push_back(n->x);
        xy.push_back(n->y);
        FreeListNode(n);
    }
    return xy;
}

void BM_CurveFitTracedCircle(benchmark::State& state) {
    const std::vector<double> source = TracedCircle(int(state.range(0)));
    int count = int(source.size() / 2);
    std::vector<double> work(source.size() + 2);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), work.begin());
        SPointList out;
        PointListInit(&out);
        CCurveFitter fitter(work.data(), count, &out, 0.78125);
        benchmark::DoNotOptimize(out.nCount);
        PointListFree<SPathNode>(&out);
    }
    state.counters["chain"] = count;
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_CurveFitTracedCircle)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

constexpr int kSegments = 10000;

// Segments whose anchors and controls lie within `span` units of each other:
// 1000 gives mostly 512-point segments, 40 a few dozen points each.
std::vector<SShapeNode> RandomPath(int span) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> step(-span / 2.0, span / 2.0);
    std::vector<SShapeNode> p(kSegments + 1);
    double x = 5000, y = 5000;
    for (SShapeNode& n : p) {
        x += step(rng), y += step(rng);
        n.dX = x, n.dY = y;
        n.dInX = x + step(rng), n.dInY = y + step(rng);
        n.dOutX = x + step(rng), n.dOutY = y + step(rng);
    }
    return p;
}

double CurveAt(double a, double b, double c, double d, double t) {
    double s = 1 - t;
    return s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d;
}

// The largest distance between a curve and the chords of our subdivision,
// measured at the middle of each parameter interval: cairo gets the same.
double OurTolerance(const std::vector<SShapeNode>& p) {
        double worst = 0;
        for (int i = 0; i < kSegments; ++i) {
            const SShapeNode& a = p[i];
            const SShapeNode& b = p[i + 1];
            int level = BezierFlatnessLevel(a.dX, a.dY, a.dOutX, a.dOutY, b.dInX, b.dInY, b.dX, b.dY);
            int steps = 1 << level;
            for (int k = 0; k < steps; ++k) {
                double t0 = double(k) / steps, t1 = double(k + 1) / steps, tm = (t0 + t1) / 2;
                double x0 = CurveAt(a.dX, a.dOutX, b.dInX, b.dX, t0), y0 = CurveAt(a.dY, a.dOutY, b.dInY, b.dY, t0);
                double x1 = CurveAt(a.dX, a.dOutX, b.dInX, b.dX, t1), y1 = CurveAt(a.dY, a.dOutY, b.dInY, b.dY, t1);
                double xm = CurveAt(a.dX, a.dOutX, b.dInX, b.dX, tm), ym = CurveAt(a.dY, a.dOutY, b.dInY, b.dY, tm);
                double len = std::hypot(x1 - x0, y1 - y0);
                double dist = len > 0 ? std::fabs((x1 - x0) * (ym - y0) - (y1 - y0) * (xm - x0)) / len
                                      : std::hypot(xm - x0, ym - y0);
                worst = std::max(worst, dist);
            }
        }
        return worst;
}

void BM_FlattenPointList(benchmark::State& state) {
    const std::vector<SShapeNode> p = RandomPath(int(state.range(0)));
    int64_t points = 0;
    for (auto _ : state) {
        SPointList list;
        PointListInit(&list);
        for (int i = 0; i < kSegments; ++i) AppendBezierSegment(&list, &p[i], &p[i + 1]);
        points = list.nCount;
        // What a converter does with them: take them out into an array.
        std::vector<POINT> out;
        out.reserve(list.nCount);
        while (SIntPointNode* n = PointListPop<SIntPointNode>(&list)) {
            out.push_back({n->x, n->y});
            FreeListNode(n);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["points"] = double(points);
    state.counters["tolerance"] = OurTolerance(p);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSegments);
}
BENCHMARK(BM_FlattenPointList)->Arg(1000)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_FlattenCairoCopyPathFlat(benchmark::State& state) {
    const std::vector<SShapeNode> p = RandomPath(int(state.range(0)));
    double tolerance = OurTolerance(p);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    cairo_set_tolerance(cr, tolerance);
    cairo_move_to(cr, p[0].dX, p[0].dY);
    for (int i = 0; i < kSegments; ++i)
        cairo_curve_to(cr, p[i].dOutX, p[i].dOutY, p[i + 1].dInX, p[i + 1].dInY, p[i + 1].dX, p[i + 1].dY);
    int64_t points = 0;
    for (auto _ : state) {
        cairo_path_t* flat = cairo_copy_path_flat(cr);
        points = flat->num_data / 2;
        benchmark::DoNotOptimize(flat->data);
        cairo_path_destroy(flat);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    state.counters["points"] = double(points);
    state.counters["tolerance"] = tolerance;
    state.SetItemsProcessed(int64_t(state.iterations()) * kSegments);
}
BENCHMARK(BM_FlattenCairoCopyPathFlat)->Arg(1000)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace
