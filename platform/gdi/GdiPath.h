// A context's path: the figures the primitives add between BeginPath and
// EndPath, in device pixels and whole numbers as the interface keeps them,
// and what becomes of them after.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/gdi/GdiDraw.h"

namespace gdi {

// Paths beyond this many points are refused: no picture needs them, and
// every one is copied when the path is used.
constexpr size_t kMaxPathPoints = size_t(1) << 22;
// The limit in force (tests may lower it).
size_t PathPointLimit();

struct SPathData {
    bool bClosed = false;    // EndPath has closed the bracket
    bool bNewStroke = true;  // the next call that goes on from the current position starts a figure
    SOutline oOutline;
    SPointD ptFigureStart{0, 0};  // where the last figure began
};

// The path of an open bracket, ready to change (no saved state shares it);
// null when no bracket is open.
SPathData* OpenPath(CDC& dc);
// Adds an outline (device coordinates, rounded here). A call that goes on
// from the current position (`continues`) joins the last figure unless a new
// stroke is due; `returns` are the outline's moves back to its figure's
// start, which become moves to the path figure's start. False when the path
// would pass its size limit.
bool AppendToPath(SPathData& path, const SOutline& outline, bool continues, const std::vector<size_t>& returns);

}  // namespace gdi
