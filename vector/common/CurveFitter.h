// Smoothing of polylines for the metafile import: a vertex list is
// rasterised into a chain of unit steps, and the chain is approximated by
// cubic Bezier segments (least squares with fixed end tangents, split at the
// point of largest error until every segment fits).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"
#include "vector/common/PointList.h"

// The longest chain the rasterisers build (about 24 MB of nodes): a polyline
// that would step through more points is passed on as its vertices.
constexpr uint64_t kMaxRasterisedChain = uint64_t(1) << 20;

// Appends SPointNodes of the digital line from (x0, y0) towards (x1, y1),
// start included, end excluded; unrounded, accumulated in double precision.
CErrorAutoThrow RasteriseSegment(SPointList* list, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Every segment, then the last point. A polyline whose chain would exceed
// kMaxRasterisedChain gets its vertices instead.
CErrorAutoThrow RasterisePolyline(SPointList* list, const POINT* points, int32_t count);
CErrorAutoThrow RasterisePolyline16(SPointList* list, const POINTS* points, int32_t count);
// One SPointNode per vertex.
CErrorAutoThrow AddVertices(SPointList* list, const POINT* points, int32_t count);
CErrorAutoThrow AddVertices16(SPointList* list, const POINTS* points, int32_t count);

// The number of points RasterisePolyline would append (64-bit: no overflow).
uint64_t RasterisedChainLength(const POINT* points, int32_t count);
uint64_t RasterisedChainLength16(const POINTS* points, int32_t count);

// Point visits of one fit, per input point, before the rest of the chain is
// drawn straight (a traced outline needs a few dozen at most).
constexpr uint64_t kFitVisitsPerPoint = 64;

struct SFitVector {
    double x = 0;
    double y = 0;
};

// One fit: the constructor runs it over count (x, y) pairs of `points`
// (compacted in place) when outList is set, appending SPathNodes to it.
// `error` is compared with squared distances. The subdivision runs on an
// explicit stack: its depth never grows with the recursion of the splits,
// and its work is bounded by kFitVisitsPerPoint.
class CCurveFitter {
public:
    CCurveFitter(double* points, int count, SPointList* outList, double error);
    ~CCurveFitter() = default;

    SFitVector tHat1;
    SFitVector tHat2;
    double* pPoints = nullptr;
    SPointList* pOutList = nullptr;
    SPathNode* pLastNode = nullptr;
    int32_t nLast = 0;
    int32_t bFirst = 1;
    SFitVector ptStart;
    SFitVector ptCurrent;
    double dAngleTolerance = 0.2;  // degrees
    double dFlatTolerance = 0.15;  // distance
    double dError = 0;

private:
    SFitVector P(int i) const { return {pPoints[2 * i], pPoints[2 * i + 1]}; }
    int RemoveRepeatedPoints(int count);
    SFitVector ComputeLeftTangent(int i) const;
    SFitVector ComputeRightTangent(int i) const;
    SFitVector ComputeCenterTangent(int i) const;
    void ChordLengthParameterize(int first, int last, std::vector<double>& u) const;
    void GenerateBezier(int first, int last, const std::vector<double>& u, SFitVector t1, SFitVector t2,
                        SFitVector q[4]) const;
    void Reparameterize(int first, int last, const std::vector<double>& u, const SFitVector q[4],
                        std::vector<double>& out) const;
    double ComputeMaxError(int first, int last, const SFitVector q[4], const std::vector<double>& u,
                           int* split) const;
    void FitCubic(int first, int last, SFitVector t1, SFitVector t2);
    void EmitBezier(const SFitVector q[4]);
    bool IsFlat(const SFitVector q[4]) const;
    void EmitSinglePoint();

    friend struct CurveFitterProbe;
};
