// How a primitive call becomes pixels: the call's arguments (SPrimitive), its
// outline in device space (SOutline, figures of lines and cubic Beziers in the
// point types a path holds), then the fill with the brush and the stroke with
// the pen. DrawPrimitive is the one road every primitive takes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/GdiRaster.h"

namespace gdi {

// Device coordinates: integral values are pixel centres.
struct SOutline {
    std::vector<SPointD> aPoints;
    std::vector<uint8_t> aTypes;  // PT_MOVETO, PT_LINETO, PT_BEZIERTO, each maybe | PT_CLOSEFIGURE
    void MoveTo(SPointD p);
    void LineTo(SPointD p);
    void BezierTo(SPointD c1, SPointD c2, SPointD p);
    void Close();
    bool IsEmpty() const { return aPoints.empty(); }
    SBox Bounds(double margin) const;
};

enum class EPrimitive {
    eLineTo,
    ePolyline,
    ePolylineTo,
    ePolygon,
    ePolyPolygon,
    ePolyPolyline,
    ePolyBezier,
    ePolyBezierTo,
    ePolyDraw,
    eRectangle,
    eRoundRect,
    eEllipse,
    eArc,
    eArcTo,
    eAngleArc,
    eChord,
    ePie,
};

// One primitive call as the caller made it, in logical coordinates.
struct SPrimitive {
    EPrimitive eKind;
    const POINT* pPoints = nullptr;
    size_t nPoints = 0;
    const INT* pPolygonCounts = nullptr;  // PolyPolygon
    const DWORD* pLineCounts = nullptr;   // PolyPolyline
    size_t nFigures = 0;
    const BYTE* pTypes = nullptr;  // PolyDraw
    int aArgs[8] = {};             // a rectangle, then radial points or corner sizes; LineTo and AngleArc: x, y
    DWORD nRadius = 0;
    FLOAT fStartAngle = 0, fSweepAngle = 0;
};

// Draws the primitive, or adds its outline to the open path.
bool DrawPrimitive(CDC& dc, const SPrimitive& primitive);

// Fills the closed figures with the selected brush and the polygon fill mode.
void FillOutline(CDC& dc, const SOutline& outline);
// Strokes every figure with the selected pen.
void StrokeOutline(CDC& dc, const SOutline& outline);

// The figures with their curves as lines, flat to a quarter pixel where
// they come within `view`; nothing, and *overflow set, beyond `limit` points.
struct SFlatFigure {
    std::vector<SPointD> aPoints;
    bool bClosed = false;
};
std::vector<SFlatFigure> FlattenFigures(const SOutline& outline, const SBox& view, size_t limit = SIZE_MAX,
                                        bool* overflow = nullptr);

// A pen's width in device pixels, and whether it draws wider than a cosmetic line.
double PenDeviceWidth(CDC& dc, const CPen& pen);
bool IsWidePen(CDC& dc, const CPen& pen);
// A device point in logical units, rounded and held within 32 bits.
POINT DeviceToLogical(CDC& dc, SPointD device);

}  // namespace gdi
