#include "vector/common/CurveFitter.h"

#include <cmath>
#include <cstdlib>

namespace {

SFitVector Add(SFitVector a, SFitVector b) { return {a.x + b.x, a.y + b.y}; }
SFitVector Sub(SFitVector a, SFitVector b) { return {a.x - b.x, a.y - b.y}; }
SFitVector Mul(SFitVector a, double s) { return {a.x * s, a.y * s}; }
double Dot(SFitVector a, SFitVector b) { return a.x * b.x + a.y * b.y; }
double Length(SFitVector a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// v scaled to length len; a zero vector stays as it is.
SFitVector ScaleTo(SFitVector v, double len) {
    double l = Length(v);
    return l != 0 ? Mul(v, len / l) : v;
}

SFitVector Normalize(SFitVector v) { return ScaleTo(v, 1.0); }

SFitVector BezierPoint(int degree, const SFitVector* control, double t) {
    SFitVector q[4];
    for (int i = 0; i <= degree; ++i) q[i] = control[i];
    for (int r = 1; r <= degree; ++r) {
        for (int j = 0; j <= degree - r; ++j) q[j] = Add(Mul(q[j], 1 - t), Mul(q[j + 1], t));
    }
    return q[0];
}

double B0(double t) { return (1 - t) * (1 - t) * (1 - t); }
double B1(double t) { return 3 * t * (1 - t) * (1 - t); }
double B2(double t) { return 3 * t * t * (1 - t); }
double B3(double t) { return t * t * t; }

void AppendPoint(SPointList* list, double x, double y) {
    SPointNode* node = AllocListNode<SPointNode>(list);
    if (!node) return;
    node->x = x;
    node->y = y;
    PointListAppend(list, node);
}

template <typename Point>
uint64_t ChainLength(const Point* points, int32_t count) {
    if (!points || count <= 0) return 0;
    uint64_t total = 1;
    for (int32_t i = 0; i + 1 < count; ++i) {
        uint64_t dx = uint64_t(std::llabs(int64_t(points[i + 1].x) - points[i].x));
        uint64_t dy = uint64_t(std::llabs(int64_t(points[i + 1].y) - points[i].y));
        total += dx > dy ? dx : dy;
    }
    return total;
}

template <typename Point>
CErrorAutoThrow AddVerticesOf(SPointList* list, const Point* points, int32_t count) {
    if (!points || count < 1) return {};
    for (int32_t i = 0; i < count; ++i) AppendPoint(list, points[i].x, points[i].y);
    return {};
}

template <typename Point>
CErrorAutoThrow RasteriseOf(SPointList* list, const Point* points, int32_t count) {
    if (!points || count <= 0) return {};
    if (ChainLength(points, count) > kMaxRasterisedChain) return AddVerticesOf(list, points, count);
    for (int32_t i = 0; i + 1 < count; ++i) {
        RasteriseSegment(list, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y);
    }
    AppendPoint(list, points[count - 1].x, points[count - 1].y);
    return {};
}

}  // namespace

CErrorAutoThrow RasteriseSegment(SPointList* list, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    double dx = double(x1) - double(x0);
    double dy = double(y1) - double(y0);
    // One unit along the major axis per point, |minor / major| along the
    // other; the diagonal counts as x-major.
    bool yMajor = std::fabs(dx) < std::fabs(dy);
    double steps = yMajor ? std::fabs(dy) : std::fabs(dx);
    if (steps == 0) return {};
    double signX = dx < 0 ? -1 : 1, signY = dy < 0 ? -1 : 1;
    double stepX = yMajor ? std::fabs(dx / dy) * signX : signX;
    double stepY = yMajor ? signY : std::fabs(dy / dx) * signY;
    double x = x0, y = y0;
    for (double n = steps; n > 0; --n) {
        AppendPoint(list, x, y);
        x += stepX;
        y += stepY;
    }
    return {};
}

CErrorAutoThrow RasterisePolyline(SPointList* list, const POINT* points, int32_t count) {
    return RasteriseOf(list, points, count);
}
CErrorAutoThrow RasterisePolyline16(SPointList* list, const POINTS* points, int32_t count) {
    return RasteriseOf(list, points, count);
}
CErrorAutoThrow AddVertices(SPointList* list, const POINT* points, int32_t count) {
    return AddVerticesOf(list, points, count);
}
CErrorAutoThrow AddVertices16(SPointList* list, const POINTS* points, int32_t count) {
    return AddVerticesOf(list, points, count);
}
uint64_t RasterisedChainLength(const POINT* points, int32_t count) { return ChainLength(points, count); }
uint64_t RasterisedChainLength16(const POINTS* points, int32_t count) { return ChainLength(points, count); }

CCurveFitter::CCurveFitter(double* points, int count, SPointList* outList, double error)
    : pPoints(points), pOutList(outList), dError(error) {
    if (!outList || !points || count < 1) return;
    nLast = RemoveRepeatedPoints(count);
    if (nLast < 1) {
        // One distinct point: no tangent to fit with.
        EmitSinglePoint();
        return;
    }
    tHat1 = ComputeLeftTangent(0);
    tHat2 = ComputeRightTangent(nLast);
    FitCubic(0, nLast, tHat1, tHat2);
}

int CCurveFitter::RemoveRepeatedPoints(int count) {
    if (count == 2) {
        if (pPoints[0] == pPoints[2] && pPoints[1] == pPoints[3]) {
            pPoints[2] += 1.0;
            pPoints[3] += 1.0;
        }
        return 1;
    }
    int kept = 0;
    for (int i = 1; i < count; ++i) {
        if (pPoints[2 * i] != pPoints[2 * kept] || pPoints[2 * i + 1] != pPoints[2 * kept + 1]) {
            ++kept;
            pPoints[2 * kept] = pPoints[2 * i];
            pPoints[2 * kept + 1] = pPoints[2 * i + 1];
        }
    }
    return kept;
}

SFitVector CCurveFitter::ComputeLeftTangent(int i) const { return Normalize(Sub(P(i + 1), P(i))); }
SFitVector CCurveFitter::ComputeRightTangent(int i) const { return Normalize(Sub(P(i - 1), P(i))); }
SFitVector CCurveFitter::ComputeCenterTangent(int i) const {
    SFitVector v = Mul(Add(Sub(P(i - 1), P(i)), Sub(P(i), P(i + 1))), 0.5);
    return Normalize(v);
}

void CCurveFitter::ChordLengthParameterize(int first, int last, std::vector<double>& u) const {
    int n = last - first;
    u.resize(size_t(n) + 1);
    u[0] = 0;
    for (int k = 1; k <= n; ++k) u[k] = u[k - 1] + Length(Sub(P(first + k), P(first + k - 1)));
    double total = u[n];
    if (total == 0) return;  // cannot happen once repeated points are gone
    for (int k = 1; k <= n; ++k) u[k] /= total;
}

void CCurveFitter::GenerateBezier(int first, int last, const std::vector<double>& u, SFitVector t1, SFitVector t2,
                                  SFitVector q[4]) const {
    double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
    SFitVector pFirst = P(first), pLast = P(last);
    for (int k = 0; k <= last - first; ++k) {
        double t = u[k];
        SFitVector a0 = ScaleTo(t1, B1(t));
        SFitVector a1 = ScaleTo(t2, B2(t));
        c00 += Dot(a0, a0);
        c01 += Dot(a0, a1);
        c11 += Dot(a1, a1);
        SFitVector tmp = Sub(P(first + k), Add(Mul(pFirst, B0(t) + B1(t)), Mul(pLast, B2(t) + B3(t))));
        x0 += Dot(tmp, a0);
        x1 += Dot(tmp, a1);
    }
    double det = c00 * c11 - c01 * c01;
    if (det == 0) det = c00 * c11 * 9.999999960041972e-12;
    double alphaL = 0, alphaR = 0;
    if (det != 0) {
        alphaL = (x0 * c11 - x1 * c01) / det;
        alphaR = (c00 * x1 - c01 * x0) / det;
    }
    if (alphaL < 0 || alphaR < 0 || !std::isfinite(alphaL) || !std::isfinite(alphaR)) {
        alphaL = alphaR = Length(Sub(pLast, pFirst)) * 0.3333333333333333;
    }
    q[0] = pFirst;
    q[1] = Add(pFirst, ScaleTo(t1, alphaL));
    q[2] = Add(pLast, ScaleTo(t2, alphaR));
    q[3] = pLast;
}

void CCurveFitter::Reparameterize(int first, int last, const std::vector<double>& u, const SFitVector q[4],
                                  std::vector<double>& out) const {
    SFitVector q1[3], q2[2];
    for (int i = 0; i < 3; ++i) q1[i] = Mul(Sub(q[i + 1], q[i]), 3.0);
    for (int i = 0; i < 2; ++i) q2[i] = Mul(Sub(q1[i + 1], q1[i]), 2.0);
    out.resize(u.size());
    for (int i = first; i <= last; ++i) {
        double t = u[i - first];
        SFitVector p = BezierPoint(3, q, t);
        SFitVector d1 = BezierPoint(2, q1, t);
        SFitVector d2 = Add(Mul(q2[0], 1 - t), Mul(q2[1], t));
        SFitVector diff = Sub(p, P(i));
        double numerator = Dot(diff, d1);
        double denominator = Dot(d1, d1) + Dot(diff, d2);
        double next = denominator != 0 ? t - numerator / denominator : t;
        out[i - first] = std::isfinite(next) ? next : t;
    }
}

double CCurveFitter::ComputeMaxError(int first, int last, const SFitVector q[4], const std::vector<double>& u,
                                     int* split) const {
    *split = (last - first + 1) / 2;
    double maxDist = 0;
    for (int i = first + 1; i < last; ++i) {
        SFitVector d = Sub(BezierPoint(3, q, u[i - first]), P(i));
        double dist = Dot(d, d);
        if (dist >= maxDist) {  // ties go to the later point
            maxDist = dist;
            *split = i;
        }
    }
    return maxDist;
}

void CCurveFitter::FitCubic(int first, int last, SFitVector t1, SFitVector t2) {
    struct SFrame {
        int first, last;
        SFitVector t1, t2;
    };
    // The first half of a split is fitted before the second: push the second
    // below it. The stack holds at most one entry per split, never a frame
    // per level of recursion.
    std::vector<SFrame> stack;
    stack.push_back({first, last, t1, t2});
    std::vector<double> u, uPrime;
    double e = dError, e2 = dError * dError;
    SFitVector q[4];
    // Splits next to an end make each pass over a range find one point less:
    // quadratic time on a zig-zag chain. Past this budget of point visits the
    // remaining ranges are drawn straight through their points.
    uint64_t budget = uint64_t(last - first + 1) * kFitVisitsPerPoint;
    uint64_t visits = 0;
    while (!stack.empty()) {
        SFrame f = stack.back();
        stack.pop_back();
        if (visits > budget) {
            for (int i = f.first; i < f.last; ++i) {
                q[0] = P(i);
                q[3] = P(i + 1);
                q[1] = Add(q[0], Mul(Sub(q[3], q[0]), 1.0 / 3));
                q[2] = Add(q[0], Mul(Sub(q[3], q[0]), 2.0 / 3));
                EmitBezier(q);
            }
            continue;
        }
        visits += uint64_t(f.last - f.first + 1);
        if (f.last - f.first == 1) {
            double dist = Length(Sub(P(f.last), P(f.first))) * 0.3333333333333333;
            q[0] = P(f.first);
            q[1] = Add(q[0], ScaleTo(f.t1, dist));
            q[3] = P(f.last);
            q[2] = Add(q[3], ScaleTo(f.t2, dist));
            EmitBezier(q);
            continue;
        }
        ChordLengthParameterize(f.first, f.last, u);
        GenerateBezier(f.first, f.last, u, f.t1, f.t2, q);
        int split = 0;
        double m = ComputeMaxError(f.first, f.last, q, u, &split);
        if (m < e) {
            EmitBezier(q);
            continue;
        }
        bool done = false;
        if (m < e2) {
            for (int i = 0; i < 4; ++i) {
                visits += uint64_t(f.last - f.first + 1);
                Reparameterize(f.first, f.last, u, q, uPrime);
                GenerateBezier(f.first, f.last, uPrime, f.t1, f.t2, q);
                m = ComputeMaxError(f.first, f.last, q, uPrime, &split);
                if (m < e) {
                    EmitBezier(q);
                    done = true;
                    break;
                }
                u.swap(uPrime);
            }
        }
        if (done) continue;
        // The split point always lies strictly inside (first, last).
        if (split <= f.first) split = f.first + 1;
        if (split >= f.last) split = f.last - 1;
        SFitVector tc = ComputeCenterTangent(split);
        stack.push_back({split, f.last, Mul(tc, -1.0), f.t2});
        stack.push_back({f.first, split, f.t1, tc});
    }
}

bool CCurveFitter::IsFlat(const SFitVector q[4]) const {
    auto distanceWithin = [](SFitVector p0, SFitVector p3, SFitVector p, double tol) {
        SFitVector chord = Sub(p3, p0);
        double len2 = Dot(chord, chord);
        if (len2 == 0) return false;
        SFitVector v = Sub(p, p0);
        double cross = chord.x * v.y - chord.y * v.x;
        return std::sqrt(cross * cross / len2) < tol;
    };
    auto angle = [](SFitVector v) {
        if (v.x == 0 || v.y == 0) return 0.0;
        return std::atan2(v.y, v.x) * 57.29577951308232;
    };
    auto angleWithin = [&](SFitVector p0, SFitVector p3, SFitVector p, double tol) {
        double diff = angle(Sub(p, p0)) - angle(Sub(p3, p0));
        return diff > -tol && diff < tol;
    };
    bool d1 = distanceWithin(q[0], q[3], q[1], dFlatTolerance);
    bool d2 = distanceWithin(q[0], q[3], q[2], dFlatTolerance);
    if (d1 && d2) return true;
    if (!d1 && !d2) return false;
    return angleWithin(q[0], q[3], q[1], dAngleTolerance) && angleWithin(q[0], q[3], q[2], dAngleTolerance);
}

void CCurveFitter::EmitBezier(const SFitVector q[4]) {
    if (bFirst) {
        bFirst = 0;
        ptStart = ptCurrent = q[0];
        SPathNode* first = AllocListNode<SPathNode>(pOutList);
        if (first) {
            first->x = first->xIn = first->xOut = q[0].x;
            first->y = first->yIn = first->yOut = q[0].y;
            first->bFigureStart = 1;
            PointListAppend(pOutList, first);
        }
        pLastNode = first;
    }
    ptCurrent = q[3];
    SPathNode* node = AllocListNode<SPathNode>(pOutList);
    if (IsFlat(q)) {
        if (node) {
            node->x = node->xIn = node->xOut = q[3].x;
            node->y = node->yIn = node->yOut = q[3].y;
        }
    } else {
        if (pLastNode) {
            pLastNode->xOut = q[1].x;
            pLastNode->yOut = q[1].y;
            pLastNode->wPointKind = uint16_t((pLastNode->wPointKind | 1) & ~2);
        }
        if (node) {
            node->x = node->xOut = q[3].x;
            node->y = node->yOut = q[3].y;
            node->xIn = q[2].x;
            node->yIn = q[2].y;
            node->wPointKind = 1;
        }
    }
    if (node) PointListAppend(pOutList, node);
    pLastNode = node;
}

void CCurveFitter::EmitSinglePoint() {
    SPathNode* node = AllocListNode<SPathNode>(pOutList);
    if (!node) return;
    node->x = node->xIn = node->xOut = pPoints[0];
    node->y = node->yIn = node->yOut = pPoints[1];
    node->bFigureStart = 1;
    PointListAppend(pOutList, node);
    bFirst = 0;
}
