// The curve through the control points of a curves adjustment, sampled at
// every input level.
#include <cmath>

#include "interchange/psd/psdr.h"

namespace psd {
namespace {

// The cast would be undefined for NaN or a value outside the int range, so both tests come before
// it. BuildCurve and FillTables use the result as an index into 256 entries.
int ClampIndex(double x) {
    if (!(x >= 0)) return 0;  // also NaN
    if (x > 255) return 255;
    return static_cast<int>(x);
}

// The table's stored level of a curve value; NaN and overshoot are clamped.
int32_t StoredLevel(double v) {
    if (!(v >= 0)) return 0;
    if (v > 255) return 255;
    // The cast drops the fraction: an output of 154.5 is held as 100.5, stored as 100 and returned
    // by GetTable as 155.
    return static_cast<int32_t>(v);
}

// A slope whose run is zero has no value; the segment's own slope stands in.
double Slope(double rise, double run, double fallback) { return run != 0 ? rise / run : fallback; }

}  // namespace

// Starts as the straight line from input 0, output 0 to input 255, output 255, with the table
// already filled.
CToneCurve::CToneCurve() {
    for (int i = 0; i < kMaxPoints; ++i) aPoints[i] = aActive[i] = SPoint{0, 0, 1};
    nPointCount = 2;
    aPoints[0] = SPoint{0, 255, 1};
    aPoints[1] = SPoint{255, 0, 1};
    CollectActivePoints();
    BuildCurve();
    FillTables();
}

// Only stores the points. CollectActivePoints, BuildCurve and FillTables must follow in that order
// before GetTable reflects them.
void CToneCurve::SetPoints(int count, const int32_t (*points)[2]) {
    if (count < 0) count = 0;
    if (count > kMaxPoints) count = kMaxPoints;
    nPointCount = count;
    for (int i = 0; i < count; ++i) aPoints[i] = SPoint{double(points[i][0]), 255.0 - points[i][1], 1};
}

void CToneCurve::CollectActivePoints() {
    nActiveCount = 0;
    for (int i = 0; i < nPointCount; ++i)
        if (aPoints[i].bActive) aActive[nActiveCount++] = aPoints[i];
}

void CToneCurve::BuildCurve() {
    for (int i = 0; i + 1 < nActiveCount; ++i) {
        X1 = aActive[i].x;
        Y1 = aActive[i].y;
        X2 = aActive[i + 1].x;
        Y2 = aActive[i + 1].y;
        const int from = ClampIndex(X1), to = ClampIndex(X2);
        if (X2 == X1) {
            // No width to bend over: the later point's level holds.
            for (int x = from; x <= to; ++x) adCurve[x] = Y2;
            continue;
        }
        const double length = std::hypot(X2 - X1, Y2 - Y1);
        const double dx = 255 * (X2 - X1) / length, dy = 255 * (Y2 - Y1) / length;
        // An end segment has no outer neighbour, so one is placed on its own line. The end slope
        // then equals s, and two points alone give a straight line.
        if (i == 0) {
            X0 = X1 - dx;
            Y0 = Y1 - dy;
        } else {
            X0 = aActive[i - 1].x;
            Y0 = aActive[i - 1].y;
        }
        if (i + 2 >= nActiveCount) {
            X3 = X2 + dx;
            Y3 = Y2 + dy;
        } else {
            X3 = aActive[i + 2].x;
            Y3 = aActive[i + 2].y;
        }
        const double s = (Y2 - Y1) / (X2 - X1);
        // The slope at a point is that of the chord between its two neighbours. Adjoining segments
        // compute the same chord, so they meet without a kink unless a zero run forces the
        // fallback.
        const double m1 = Slope(Y2 - Y0, X2 - X0, s), m2 = Slope(Y3 - Y1, X3 - X1, s);
        // C and D are the values a * x + b must have at X1 and X2 to give the slopes m1 and m2.
        // The cubic term vanishes at both ends, so the curve still passes through the points.
        const double C = (m1 - s) / (X1 - X2), D = (m2 - s) / (X2 - X1);
        const double a = (C - D) / (X1 - X2), b = C - a * X1;
        for (int x = from; x <= to; ++x)
            adCurve[x] = (x - X2) / (X1 - X2) * Y1 + (x - X1) / (X2 - X1) * Y2 + (a * x + b) * (x - X1) * (x - X2);
    }
}

void CToneCurve::FillTables() {
    // Without points the table maps each input to itself.
    if (nActiveCount == 0) {
        for (int x = 0; x < 256; ++x) {
            anLevel[x] = 255 - x;
            anInput[x] = x;
        }
        return;
    }
    const SPoint& first = aActive[0];
    const SPoint& last = aActive[nActiveCount - 1];
    const int firstX = ClampIndex(first.x), lastX = ClampIndex(last.x);
    for (int x = 0; x < firstX; ++x) {
        anLevel[x] = StoredLevel(first.y);
        anInput[x] = x;
    }
    for (int x = firstX; x <= lastX; ++x) {
        anLevel[x] = x == 255 ? StoredLevel(last.y) : StoredLevel(adCurve[x]);
        anInput[x] = x;
    }
    // Starts at lastX, not after it, so a single point, for which BuildCurve writes nothing, still
    // gives a flat table at its level.
    for (int x = lastX; x < 256; ++x) {
        anLevel[x] = StoredLevel(last.y);
        anInput[x] = x;
    }
}

int CToneCurve::GetTable(int32_t (*table)[2]) const {
    if (table)
        for (int i = 0; i < 256; ++i) {
            table[i][0] = anInput[i];
            table[i][1] = 255 - anLevel[i];
        }
    return 256;
}

}  // namespace psd
