/*
 * Turns arcs, ellipses, rectangles and point lists into path shapes with cubic control points and
 * queues them on the import context. A builder tests the mapping before anything is divided by the
 * window extent, then has CShapeBuild allocate a node, copy the DC's pen and brush into it and
 * allocate a zeroed block of points. It fills the points, settles the shape type and calls Queue,
 * which hands node and block over together. A return before Queue leaves both to the destructor.
 * The list builders take the caller's nodes off and free them as they map them.
 */
#include "vector/metafile/metashape.h"

#include <cmath>
#include <cstring>
#include <new>

#include "platform/memory/QMemory.h"

namespace {

constexpr uint32_t kPenStyleSolid = 0;
constexpr uint32_t kPenStyleDash = 1;
constexpr uint32_t kPenStyleDot = 2;
constexpr uint32_t kPenStyleDashDot = 3;
constexpr uint32_t kPenStyleDashDotDot = 4;
constexpr uint32_t kPenStyleNull = 5;
constexpr uint32_t kPenStyleInsideFrame = 6;
constexpr uint32_t kBrushStyleNull = 1;

// ConvertShape in metashapes.cpp switches on these values, so the two places must change together.
constexpr uint32_t kShapeOpenPath = 2;
constexpr uint32_t kShapeEllipse = 3;
constexpr uint32_t kShapeClosedPath = 4;
constexpr uint32_t kPathTypeData = 0xCF0;

// Point kinds of the built paths.
constexpr uint16_t kKindLine = 1;
constexpr uint16_t kKindArcEnd = 2;
constexpr uint16_t kKindCurve = 3;
// A flag OR-ed onto a kind, clear of the low bits: 0x80 | 3 = 0x83 is a curve point that closes
// its figure. The drawing code in metashapes.cpp tests the same bit.
constexpr uint16_t kKindClose = 0x80;

constexpr double kPi = 3.14159265358979323846;

void SetPaint(SShapeStyle& style, COLORREF color) {
    style.wPaintKinds = 1;
    style.dwColor = color;
    style.dwColorExtra = 0xFFFFFFFF;
}

// Viewport over window extent in x, 1.0 without a usable extent.
double ExtentRatioX(const SMetaDCState* dc) {
    return dc->nWindowExtX ? double(dc->nViewportExtX) / double(dc->nWindowExtX) : 1.0;
}

// 6 * n can pass 32 bits for extreme extents; the length then stops at UINT32_MAX instead of
// wrapping round to a short one.
uint32_t SaturatedU32(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : uint32_t(value); }

// Dash lengths grow with the x mapping. Viewport 2000 over window 1000 gives a ratio of 2 and n =
// 6, so a dash pen gets {36, 12}; at a ratio of 1, n is 3 and the pen gets {18, 6}. StrokePen in
// metashapes.cpp tells the styles apart by the number of lengths, and dots from dashes by whether
// the two are equal, so these patterns must keep that form.
void SetDashPattern(SStrokeGroup& group, const SMetaDCState* dc) {
    double ratio = ExtentRatioX(dc);
    // A mirrored mapping gives a negative ratio, which must not reach the unsigned cast below; it
    // counts as 1, like any ratio under 1.
    if (!(ratio >= 1.0)) ratio = 1.0;
    // The ratio comes from 32-bit extents: at most 2^31, so n fits 64 bits.
    const uint64_t n = uint64_t(std::trunc(3.0 * ratio));
    uint32_t lengths[5];
    uint32_t count = 0;
    switch (dc->nPenStyle) {
    case kPenStyleDash: lengths[0] = SaturatedU32(6 * n), lengths[1] = SaturatedU32(2 * n), count = 2; break;
    case kPenStyleDot: lengths[0] = lengths[1] = SaturatedU32(n), count = 2; break;
    case kPenStyleDashDot:
        lengths[0] = SaturatedU32(3 * n), lengths[1] = SaturatedU32(2 * n), lengths[2] = SaturatedU32(n), count = 3;
        break;
    case kPenStyleDashDotDot:
        lengths[0] = SaturatedU32(3 * n);
        for (int i = 1; i < 5; ++i) lengths[i] = SaturatedU32(n);
        count = 5;
        break;
    // Leaves before bDashed is set, so the stroke stays solid.
    default: return;
    }
    group.bDashed = 1;
    group.dashStyle.nDashCap1 = uint32_t(dc->nFillRule);
    group.dashStyle.bDashCap1Flag = 0;
    group.dashStyle.nDashCap2 = uint32_t(dc->nFillRule);
    group.dashStyle.bDashCap2Flag = 0;
    CLockedBlock block(_QMM_GlobalAlloc(GHND, count * sizeof(uint32_t), QMM_HERE).Get());
    if (!block) return;  // dashed without a pattern
    std::memcpy(block.Data(), lengths, count * sizeof(uint32_t));
    group.dashStyle.nDashCount = count;
    group.dashStyle.hDashes = block.Detach().Detach();
}

// The pen width is cut to a signed 16-bit value, scaled in 64 bits so that the product cannot
// overflow, and cut again. A width of 10 with viewport 3000 over window 1000 gives 30. Results of
// 1 or less, the negative ones of a mirrored mapping included, become 1.0, so a stroke always has
// a width.
double StrokeWidth(const SMetaDCState* dc) {
    const int64_t width = int16_t(uint16_t(uint32_t(dc->nPenWidthX) & 0xFFFF));
    const int64_t mapped = dc->nWindowExtX ? width * dc->nViewportExtX / dc->nWindowExtX : width;
    const int16_t narrow = int16_t(uint16_t(uint64_t(mapped) & 0xFFFF));
    return narrow <= 1 ? 1.0 : double(narrow);
}

// Frees the SPathNodes of a list.
void EmptyList(SPointList* list) { PointListFree<SPathNode>(list); }

// A path shape being built: the node with the DC's style, and its points.
class CShapeBuild {
public:
    // The capacity counts points. The block comes zeroed and builders rely on it:
    // BuildEllipseShape, for one, sets bFigureStart on its first point alone. After a false return
    // the destructor frees the node if it was already allocated.
    bool Begin(const SMetaDCState* dc, size_t capacity) {
        if (!m_oBuild.AllocNode()) return false;
        SShapeData& shape = m_oBuild.Shape();
        SetShapeStyleFromDC(&shape, dc);
        if (!m_oBuild.AllocBlock(capacity * sizeof(SShapeNode))) return false;
        // Painted by the DC's pen and brush, before a builder clears the fill.
        shape.bVisible = (shape.oStrokeGroup.bFilled || shape.oStrokeGroup.bStroked) ? 1 : 0;
        return true;
    }
    SShapeData& Shape() { return m_oBuild.Shape(); }
    SShapeNode* Points() { return reinterpret_cast<SShapeNode*>(m_oBuild.Block()); }
    // The count may be lower than the capacity given to Begin, as when a ring's repeated point is
    // dropped; the block keeps its size.
    void Queue(SMetaImportContext* context, uint32_t count, UINT nameId) {
        Shape().nNodeCount = count;
        m_oBuild.Queue(context, Shape().hNodes, nameId);
    }

private:
    CShapeNodeBuild m_oBuild;
};

// Anchor and controls go through the same affine mapping, so the mapped controls describe exactly
// the mapped curve.
void SetMapped(const SMetaDCState* dc, SShapeNode& point, double x, double y, double xIn, double yIn, double xOut,
               double yOut) {
    MapToShape(dc, x, y, &point.dX, &point.dY);
    MapToShape(dc, xIn, yIn, &point.dInX, &point.dInY);
    MapToShape(dc, xOut, yOut, &point.dOutX, &point.dOutY);
}

// A straight point: both controls on the anchor.
void SetMapped(const SMetaDCState* dc, SShapeNode& point, double x, double y) {
    SetMapped(dc, point, x, y, x, y, x, y);
}

// bFigureStart is not copied here; TakeAnchors decides it.
void SetFromNode(const SMetaDCState* dc, SShapeNode& point, const SPathNode& node) {
    SetMapped(dc, point, node.x, node.y, node.xIn, node.yIn, node.xOut, node.yOut);
    point.wNodeFlags = node.wPointKind;
}

struct SPt {
    double x, y;
};

// Up to `limit` nodes of the list into points, mapped, and freed; the first
// point a figure start, or the nodes' own starts. The first and last
// logical anchors go to `first` and `last`. Returns the points written.
uint32_t TakeAnchors(const SMetaDCState* dc, SPointList* anchors, uint32_t limit, SShapeNode* points,
                     bool keepStarts, SPt* first, SPt* last) {
    uint32_t count = 0;
    for (; count < limit; ++count) {
        SPathNode* node = PointListPop<SPathNode>(anchors);
        if (!node) break;
        SetFromNode(dc, points[count], *node);
        points[count].bFigureStart = keepStarts ? node->bFigureStart : count == 0 ? 1 : 0;
        // The logical anchors are handed back, not the mapped ones: the callers' ring test
        // compares them for exact equality, and WidenDot maps them again itself.
        if (first && count == 0) *first = {node->x, node->y};
        if (last) *last = {node->x, node->y};
        FreeListNode(node);
    }
    return count;
}

// Filled paths become type 4, unfilled ones type 2. The difference matters when a Windows metafile
// is drawn: a single figure of type 4 is closed there even if its last point has no close flag.
uint32_t ShapeTypeByFill(const SShapeData& shape) {
    return shape.oStrokeGroup.bFilled ? kShapeClosedPath : kShapeOpenPath;
}

// A dot as a horizontal segment one logical unit long, so that it still draws.
void WidenDot(const SMetaDCState* dc, SShapeNode* points, double x, double y) {
    // Only coordinates change; the kinds and figure start already written to the two points stay.
    SetMapped(dc, points[0], x - 0.5, y);
    SetMapped(dc, points[1], x + 0.5, y);
}

}  // namespace

bool HasUsableMapping(const SMetaDCState* dc) { return dc->nWindowExtX != 0 && dc->nWindowExtY != 0; }

// With viewport origin 0, window origin 100, window extent 1000 and viewport extent 500, x = 300
// gives (300 - 100) * 500 / 1000 = 100. The difference is a double, so the product cannot overflow
// as 32-bit integers would.
void MapToShape(const SMetaDCState* dc, double x, double y, double* shapeX, double* shapeY) {
    *shapeX = dc->nViewportOrgX * dc->dScaleX + (x - dc->nWindowOrgX) * dc->nViewportExtX / dc->nWindowExtX;
    *shapeY = dc->nViewportOrgY * dc->dScaleY + (y - dc->nWindowOrgY) * dc->nViewportExtY / dc->nWindowExtY;
}

void SetShapeStyleFromDC(SShapeData* shape, const SMetaDCState* dc) {
    if (!shape) return;
    SStrokeGroup& group = shape->oStrokeGroup;
    shape->bShapeFlag0 = 0;
    shape->nShapeType = kShapeClosedPath;
    shape->cbTypeData = kPathTypeData;
    shape->bPathShared = 0;
    // Every brush style but the null one fills with the plain brush colour.
    group.bFilled = dc->nBrushStyle != kBrushStyleNull ? 1 : 0;
    group.bStroked = dc->nPenStyle != kPenStyleNull ? 1 : 0;
    if (group.bStroked) shape->bShapeFlag0 = 1;
    group.nJoin = 0;
    group.dMiterLimit = double(dc->fMiterLimit);
    group.nStartCap = uint32_t(dc->nFillRule);
    group.bStartCapFlag = 0;
    group.nEndCap = uint32_t(dc->nFillRule);
    group.bEndCapFlag = 0;
    SetPaint(group.styFill, dc->crBrushColor);
    SetPaint(group.styStroke, dc->crPenColor);
    group.dashStyle.bDashFlag = 0;
    // The test uses the pen width before mapping, so a styled pen of width 2 or more is drawn
    // solid however small it maps.
    if (dc->nPenWidthX <= 1 && dc->nPenStyle != kPenStyleSolid && dc->nPenStyle != kPenStyleNull &&
        dc->nPenStyle != kPenStyleInsideFrame)
        SetDashPattern(group, dc);
    group.dLineWidth = StrokeWidth(dc);
    // The default for direct callers; CShapeBuild::Begin replaces it with a value taken from pen
    // and brush.
    shape->bVisible = 1;
}

void SetShapeName(SShapeData* shape, UINT id) {
    char text[64];
    std::memset(shape->szName, 0, sizeof(shape->szName));
    if (LoadResourceText(id, text, sizeof(text))) {
        text[sizeof(text) - 1] = 0;
        std::strcpy(shape->szName, text);
    }
}

// The node is constructed inside its own locked block and carries the handle to that block, which
// FreeShapeNodeBlock needs to release it.
SMetaShapeNode* AllocShapeNode() {
    QmmHandle block;
    void* address = AllocateLockedForLife(sizeof(SMetaShapeNode), block);
    if (!address) return nullptr;
    auto* node = new (address) SMetaShapeNode();
    node->hSelf = block.Detach();
    return node;
}

void FreeShapeNodeBlock(SMetaShapeNode* node) {
    if (!node) return;
    // Read before the destructor runs, since the node's members may not be used afterwards.
    IBinAccessor* self = node->hSelf;
    node->~SMetaShapeNode();
    FreeLockedForLife(self);
}

// After Queue both members are empty and nothing happens here. Before it, the shape's handle does
// not yet name the block, so FreeShape could not reach it and the block is released on its own.
CShapeNodeBuild::~CShapeNodeBuild() {
    m_oBlock.Reset();
    if (m_pNode) {
        FreeShape(&m_pNode->oShape);
        FreeShapeNodeBlock(m_pNode);
    }
}

bool CShapeNodeBuild::AllocNode() {
    m_pNode = AllocShapeNode();
    return m_pNode != nullptr;
}

bool CShapeNodeBuild::AllocBlock(size_t bytes) {
    m_oBlock = CLockedBlock(_QMM_GlobalAlloc(GHND, bytes, QMM_HERE).Get());
    return bool(m_oBlock);
}

// The order matters. Handle and name are written while this object still owns the node; from
// AppendShapeNode on the queue owns it, and clearing m_pNode keeps the destructor from freeing a
// queued node.
void CShapeNodeBuild::Queue(SMetaImportContext* context, IBinAccessor*& handle, UINT nameId) {
    handle = m_oBlock.Detach().Detach();
    SetShapeName(&m_pNode->oShape, nameId);
    AppendShapeNode(context, m_pNode);
    m_pNode = nullptr;
}

void FreeQueuedShapes(SMetaImportContext* context) {
    SMetaShapeNode* node = nullptr;
    for (PopShapeNode(context, &node); node; PopShapeNode(context, &node)) {
        // The shape lies inside the node, so its blocks must go before the node's own block does.
        FreeShape(&node->oShape);
        FreeShapeNodeBlock(node);
    }
}

// Draws the ellipse from the start angle counterclockwise (y pointing down) to the end angle, in
// at most four cubic segments of up to 90 degrees each. A sweep of 200 degrees takes m = 4 points,
// three steps of 66.7 degrees. The radial points need not lie on the ellipse: only their direction
// from the centre counts.
int BuildArcShape(SMetaDCState* dc, SMetaImportContext* context, int kind, const double rect[4],
                  const double start[2], const double end[2]) {
    if (kind < kMetaArc || kind > kMetaAngleArc || !HasUsableMapping(dc)) return 1;
    double left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
    // Edges given in reverse are put in order, so that the radii are not negative.
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    const double width = right - left, height = bottom - top;
    const double rx = width / 2, ry = height / 2;
    const double cx = left + rx, cy = top + ry;
    // The control distance of a full quarter turn: a width of 200 gives kx = 55.6 for a radius of
    // 100, close to the usual 0.5523 of the radius for a circle.
    const double kx = width * 0.2777777777777778, ky = height * 0.2777777777777778;

    // The y difference is taken as centre minus point, which turns the downward axis up; a
    // negative angle then gains a full turn, so both angles start from 0 to 360 degrees.
    double a0 = std::atan2(cy - start[1], start[0] - cx);
    if (a0 < 0) a0 += 2 * kPi;
    double a1 = std::atan2(cy - end[1], end[0] - cx);
    if (a1 < 0) a1 += 2 * kPi;
    // Equal angles mean the whole ellipse, not an empty arc: with both at 90 degrees the end
    // becomes 450, the sweep 360, and m is 5.
    if (a1 <= a0) a1 += 2 * kPi;
    const double sweep = a1 - a0;
    const int m = sweep <= kPi / 2 ? 2 : sweep <= kPi ? 3 : sweep <= 3 * kPi / 2 ? 4 : 5;
    // m is at least 2, so this never divides by zero.
    const double step = sweep / (m - 1);
    // The factor is 2/pi, so the control distance shrinks in proportion to the step: a quarter
    // turn gives 1.0, a step of 45 degrees 0.5.
    const double f = step >= kPi / 2 ? 1.0 : step * 0.6366197723675814;

    CShapeBuild build;
    // One point more than the arc itself needs, for the centre of a pie.
    if (!build.Begin(dc, size_t(m) + 1)) return 0;
    SShapeNode* points = build.Points();
    for (int i = 0; i < m; ++i) {
        // The last point takes a1 itself, so that rounding in i * step cannot shift the arc's end.
        const double a = i == m - 1 ? a1 : a0 + i * step;
        const double s = std::sin(a), c = std::cos(a);
        const double x = cx + rx * c, y = cy - ry * s;
        // (dx, dy) points against the direction of travel, so the incoming control adds it and the
        // outgoing one subtracts it. At angle 0, on the right edge, dx is 0 and the curve leaves
        // upwards by dy. The outer controls of the two end points stay on their anchors.
        const double dx = f * kx * s, dy = f * ky * c;
        const bool first = i == 0, last = i == m - 1;
        SetMapped(dc, points[i], x, y, first ? x : x + dx, first ? y : y + dy, last ? x : x - dx, last ? y : y - dy);
        points[i].bFigureStart = first ? 1 : 0;
        points[i].wNodeFlags = first || last ? kKindArcEnd : kKindCurve;
    }
    SShapeData& shape = build.Shape();
    uint32_t count = uint32_t(m);
    UINT name = kIdsArc;
    switch (kind) {
    case kMetaChord:
        points[m - 1].wNodeFlags = kKindArcEnd | kKindClose;
        shape.nShapeType = kShapeClosedPath;
        name = kIdsChord;
        break;
    case kMetaPie:
        // The centre has both controls on itself and the arc's ends keep their outer controls on
        // the anchor, so both edges of the pie are straight.
        SetMapped(dc, points[m], cx, cy);
        points[m].wNodeFlags = kKindArcEnd | kKindClose;
        shape.nShapeType = kShapeClosedPath;
        name = kIdsPie;
        ++count;
        break;
    default:
        // The open kinds lose their fill whatever the brush is.
        shape.nShapeType = kShapeOpenPath;
        shape.oStrokeGroup.bFilled = 0;
        name = kind == kMetaArcTo ? kIdsArcTo : kind == kMetaAngleArc ? kIdsAngleArc : kIdsArc;
        break;
    }
    // Both allocations have succeeded by now, so the current position moves only along with an arc
    // that is queued.
    if (kind == kMetaArcTo) {
        dc->dCurX = cx + rx * std::cos(a1);
        dc->dCurY = cy - ry * std::sin(a1);
    }
    build.Queue(context, count, name);
    return 1;
}

int BuildEllipseShape(SMetaDCState* dc, SMetaImportContext* context, double left, double top, double right,
                      double bottom) {
    if (!HasUsableMapping(dc)) return 1;
    CShapeBuild build;
    if (!build.Begin(dc, 4)) return 0;
    // k places the controls 2/9 of a side away from the corner: a width of 180 puts them 40 from
    // the corner and 50 from the middle, 0.556 of the radius of 90.
    const double w = right - left, h = bottom - top, k = 0.2222222222222222;
    const double midX = left + w / 2, midY = top + h / 2;
    SShapeNode* p = build.Points();
    SetMapped(dc, p[0], left, midY, left, bottom - k * h, left, top + k * h);
    SetMapped(dc, p[1], midX, top, left + k * w, top, right - k * w, top);
    SetMapped(dc, p[2], right, midY, right, top + k * h, right, bottom - k * h);
    SetMapped(dc, p[3], midX, bottom, right - k * w, bottom, left + k * w, bottom);
    for (int i = 0; i < 4; ++i) p[i].wNodeFlags = kKindCurve;
    // The closing segment runs through this point's outgoing control and the incoming control of
    // p[0].
    p[3].wNodeFlags = kKindCurve | kKindClose;
    p[0].bFigureStart = 1;
    build.Shape().nShapeType = kShapeEllipse;
    build.Queue(context, 4, kIdsEllipse);
    return 1;
}

int BuildRoundRectShape(SMetaDCState* dc, SMetaImportContext* context, double left, double top, double right,
                        double bottom, double cornerWidth, double cornerHeight) {
    if (!HasUsableMapping(dc)) return 1;
    CShapeBuild build;
    if (!build.Begin(dc, 8)) return 0;
    const double cw = cornerWidth, ch = cornerHeight;
    const double hw = cw / 2, hh = ch / 2;
    // Distance of a control from the corner of the box. With a corner width of 100 the curve meets
    // the edge 50 from the corner and its control lies 22.6 from it. The point's other control
    // lies at 77.4 on the same edge, which keeps the edge between two corners straight.
    const double kw = cw * 0.22624434389140272, kh = ch * 0.22624434389140272;
    SShapeNode* p = build.Points();
    // Two points to a side, clockwise from the upper point of the left edge.
    SetMapped(dc, p[0], left, top + hh, left, top + ch - kh, left, top + kh);
    SetMapped(dc, p[1], left + hw, top, left + kw, top, left + cw - kw, top);
    SetMapped(dc, p[2], right - hw, top, right - cw + kw, top, right - kw, top);
    SetMapped(dc, p[3], right, top + hh, right, top + kh, right, top + ch - kh);
    SetMapped(dc, p[4], right, bottom - hh, right, bottom - ch + kh, right, bottom - kh);
    SetMapped(dc, p[5], right - hw, bottom, right - kw, bottom, right - cw + kw, bottom);
    SetMapped(dc, p[6], left + hw, bottom, left + cw - kw, bottom, left + kw, bottom);
    SetMapped(dc, p[7], left, bottom - hh, left, bottom - kh, left, bottom - ch + kh);
    for (int i = 0; i < 8; ++i) p[i].wNodeFlags = kKindLine;
    p[7].wNodeFlags = kKindLine | kKindClose;
    p[0].bFigureStart = 1;
    SShapeData& shape = build.Shape();
    shape.nShapeType = ShapeTypeByFill(shape);
    build.Queue(context, 8, kIdsRoundRect);
    return 1;
}

int BuildRectangleShape(SMetaDCState* dc, SMetaImportContext* context, double left, double top, double right,
                        double bottom, UINT nameId) {
    SPointList corners;
    PointListInit(&corners);
    AppendLinePath(left, top, right, top, &corners);
    AppendLinePath(right, top, right, bottom, &corners);
    AppendLinePath(right, bottom, left, bottom, &corners);
    // Ends on the first corner again, which makes the outline a ring for BuildPolyShape.
    AppendLinePath(left, bottom, left, top, &corners);
    const int result = BuildPolyShape(dc, context, &corners, true, nameId);
    EmptyList(&corners);  // left over only when a block could not be had
    return result;
}

int BuildPolyShape(SMetaDCState* dc, SMetaImportContext* context, SPointList* anchors, bool closed, UINT nameId) {
    if (!HasUsableMapping(dc)) {
        EmptyList(anchors);
        return 1;
    }
    const uint32_t n = PointListCount(anchors);
    CShapeBuild build;
    // Allocated before any node is taken, so that a failure leaves the caller's list whole.
    if (!build.Begin(dc, size_t(n) + 1)) return 0;
    SShapeNode* points = build.Points();
    SPt first{}, last{};
    uint32_t count = TakeAnchors(dc, anchors, n, points, false, &first, &last);
    EmptyList(anchors);  // a count that fell short of the nodes
    if (count < 2) return 1;
    const bool ringed = first.x == last.x && first.y == last.y;
    // Two points are never closed. If they coincide, say both at (5, 5), they become a segment
    // from 4.5 to 5.5.
    if (count == 2) {
        if (ringed) WidenDot(dc, points, first.x, first.y);
    } else if (ringed) {
        // The last point only repeats the first, so it is dropped: its incoming control goes to
        // the first point and its kind, with the close flag, to the point before it. A B C A
        // becomes A B C, closed. This happens even when `closed` is false.
        const SShapeNode& dropped = points[count - 1];
        points[0].dInX = dropped.dInX;
        points[0].dInY = dropped.dInY;
        points[count - 2].wNodeFlags = uint16_t(dropped.wNodeFlags | kKindClose);
        --count;
    } else if (closed) {
        points[count - 1].wNodeFlags |= kKindClose;
    }
    SShapeData& shape = build.Shape();
    // Replaces the caps that SetShapeStyleFromDC took from the DC.
    shape.oStrokeGroup.nStartCap = 1;
    shape.oStrokeGroup.nEndCap = 1;
    shape.nShapeType = ShapeTypeByFill(shape);
    build.Queue(context, count, nameId);
    return 1;
}

int BuildPolyPolyShape(SMetaDCState* dc, SMetaImportContext* context, SPointList* anchors, bool closeMode,
                       UINT nameId, uint32_t figureCount, const uint32_t figureSizes[]) {
    if (figureCount == 0) return 1;
    const uint32_t n = PointListCount(anchors);
    // Summed in 64 bits, so that huge figure sizes cannot wrap round and pass the test against n.
    uint64_t total = 0;
    for (uint32_t i = 0; i < figureCount; ++i) total += figureSizes[i];
    if (total > n || !HasUsableMapping(dc)) {
        EmptyList(anchors);
        return 1;
    }
    CShapeBuild build;
    if (!build.Begin(dc, n)) return 0;
    SShapeNode* points = build.Points();
    uint32_t count = 0;
    for (uint32_t f = 0; f < figureCount; ++f) {
        const uint32_t m = figureSizes[f];
        // Points dropped from earlier figures have already been taken off count, so the figures
        // lie in the block without gaps.
        const uint32_t begin = count;
        SPt first{}, last{};
        // The figure starts come from the nodes' own flags, not from the sizes.
        const uint32_t size = TakeAnchors(dc, anchors, m, points + begin, true, &first, &last);
        count += size;
        const bool ringed = first.x == last.x && first.y == last.y;
        if (size < 2 || (size == 2 && ringed)) {
            // A figure of no extent: a dot drawn as a short segment in a
            // poly-polygon, and nothing at all in a poly-polyline.
            if (!closeMode) {
                // Taken back and zeroed; the next figure, if there is one, writes over the same
                // slots.
                std::memset(static_cast<void*>(points + begin), 0, size * sizeof(SShapeNode));
                count = begin;
            } else if (size == 2) {
                WidenDot(dc, points + begin, first.x, first.y);
            }
        } else if (!closeMode || size == 2) {
            // Poly-polylines stay open; so does a two-point poly-polygon figure.
        } else if (ringed) {
            // The same merge as in BuildPolyShape, within this figure. The slot is zeroed because
            // it may remain beyond the last point.
            SShapeNode& dropped = points[count - 1];
            points[begin].dInX = dropped.dInX;
            points[begin].dInY = dropped.dInY;
            points[count - 2].wNodeFlags = uint16_t(dropped.wNodeFlags | kKindClose);
            std::memset(static_cast<void*>(&dropped), 0, sizeof(SShapeNode));
            --count;
        } else {
            points[count - 1].wNodeFlags |= kKindClose;
        }
    }
    EmptyList(anchors);  // nodes beyond the figures
    if (count < 2) return 1;
    SShapeData& shape = build.Shape();
    shape.nShapeType = ShapeTypeByFill(shape);
    build.Queue(context, count, nameId);
    return 1;
}

int BuildPathShape(SMetaDCState* dc, SMetaImportContext* context, SPointList* anchors, UINT nameId) {
    if (!HasUsableMapping(dc)) {
        EmptyList(anchors);
        return 1;
    }
    const uint32_t n = PointListCount(anchors);
    CShapeBuild build;
    if (!build.Begin(dc, size_t(n) + 1)) return 0;
    // Without first and last anchors there is no ring test: a closing point that repeats the start
    // stays in the path.
    const uint32_t count = TakeAnchors(dc, anchors, n, build.Points(), true, nullptr, nullptr);
    EmptyList(anchors);
    if (count < 2) return 1;
    SShapeData& shape = build.Shape();
    shape.oStrokeGroup.nStartCap = 1;
    shape.oStrokeGroup.nEndCap = 1;
    shape.nShapeType = ShapeTypeByFill(shape);
    build.Queue(context, count, nameId);
    return 1;
}
