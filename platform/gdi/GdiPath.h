// A context's path: the figures the primitives add between BeginPath and
// EndPath, in device pixels and whole numbers as the interface keeps them,
// and what becomes of them after.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/gdi/FontCache.h"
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

// Glyph outlines as figures: what text shown inside a bracket adds in place
// of its pixels (the font's outlines are already in device pixels). A line
// back to a figure's start is left to the closing, as the interface leaves it.
class CGlyphFigures : public gdi_font::IGlyphPathSink {
public:
    void MoveTo(double x, double y) override {
        oOutline.MoveTo(SPointD{x, y});
        m_nStart = oOutline.aPoints.size() - 1;
    }
    void LineTo(double x, double y) override { oOutline.LineTo(SPointD{x, y}); }
    void BezierTo(double x1, double y1, double x2, double y2, double x3, double y3) override {
        oOutline.BezierTo(SPointD{x1, y1}, SPointD{x2, y2}, SPointD{x3, y3});
    }
    void CloseFigure() override;
    SOutline oOutline;

private:
    size_t m_nStart = 0;
};

// Adds figures of their own (glyph outlines) to the open path; the next
// call that goes on from the current position starts a new figure. False
// when no bracket is open or the path would pass its size limit.
bool AddFiguresToPath(CDC& dc, const SOutline& figures);

}  // namespace gdi
