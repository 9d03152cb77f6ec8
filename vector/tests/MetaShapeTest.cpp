// The metafile shape builders: mapping, the DC's style and dash patterns,
// the curve tables of arcs, ellipses and rounded rectangles, the closing
// rules of the poly and path builders, and what happens without memory or
// without a usable mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory/LockedBlock.h"
#include "platform/memory/QmmTestHooks.h"
#include "vector/tests/MetaBuilderFixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct SPt {
    double x, y;
};

// Adds to the builder fixture the means to read a finished shape's blocks and to fill a point
// list. The tests set up Dc(), call a builder with m_ctx, and look at the result through Last()
// and Queued().
class MetaShapeTest : public CMetaBuilderTest {
protected:
    // Returns a copy, so the nodes can be inspected after the lock is gone. The block may be
    // larger than the nodes in use, hence the check for at least nNodeCount of them.
    std::vector<SShapeNode> Points(const SShapeData& shape) const {
        EXPECT_GE(_QMM_GlobalSize(shape.hNodes), shape.nNodeCount * sizeof(SShapeNode));
        CLockedBlock block(shape.hNodes);
        auto* p = reinterpret_cast<const SShapeNode*>(block.Data());
        return std::vector<SShapeNode>(p, p + shape.nNodeCount);
    }
    // A shape without a dash block reads as an empty list, which is what the solid cases compare
    // with.
    std::vector<uint32_t> Dashes(const SShapeData& shape) const {
        const SShapeDash& dash = shape.oStrokeGroup.dashStyle;
        if (!dash.hDashes) return {};
        CLockedBlock block(dash.hDashes);
        auto* p = reinterpret_cast<const uint32_t*>(block.Data());
        return std::vector<uint32_t>(p, p + dash.nDashCount);
    }
    // Straight SPathNodes appended to a list as one figure.
    static void Anchors(SPointList* list, const std::vector<SPt>& points, uint16_t kind = 0) {
        bool first = true;
        for (const SPt& p : points) {
            SPathNode* node = AllocListNode<SPathNode>(list);
            // Both handles lie on the anchor, which is what makes the segments straight.
            node->x = node->xIn = node->xOut = p.x;
            node->y = node->yIn = node->yOut = p.y;
            // Only the first point of a call opens a figure, so several calls on one list give
            // several figures.
            node->bFigureStart = first ? 1 : 0;
            node->wPointKind = kind;
            PointListAppend(list, node);
            first = false;
        }
    }
};

// Takes anchor, incoming and outgoing handle in that order. The tolerance absorbs the rounding of
// the sines and cosines in the arc tests.
void ExpectPoint(const SShapeNode& p, SPt anchor, SPt in, SPt out, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_NEAR(p.dX, anchor.x, 1e-9);
    EXPECT_NEAR(p.dY, anchor.y, 1e-9);
    EXPECT_NEAR(p.dInX, in.x, 1e-9);
    EXPECT_NEAR(p.dInY, in.y, 1e-9);
    EXPECT_NEAR(p.dOutX, out.x, 1e-9);
    EXPECT_NEAR(p.dOutY, out.y, 1e-9);
}

TEST_F(MetaShapeTest, MappingScalesTheViewportOriginAndDividesByTheWindowExtent) {
    Dc().nWindowOrgX = 10, Dc().nWindowOrgY = -20;
    Dc().nWindowExtX = 100, Dc().nWindowExtY = 50;
    Dc().nViewportOrgX = 5, Dc().nViewportOrgY = 7;
    Dc().nViewportExtX = 200, Dc().nViewportExtY = -25;
    Dc().dScaleX = 2.0, Dc().dScaleY = 0.5;
    double x = 0, y = 0;
    // The scale applies to the viewport origin only, not to the window part. x is 5 * 2 + (30 -
    // 10) * 200 / 100 = 50, and y is 7 * 0.5 + (0 + 20) * -25 / 50 = -6.5, so a negative viewport
    // extent flips the axis.
    MapToShape(&Dc(), 30, 0, &x, &y);
    EXPECT_EQ(x, 5 * 2.0 + 20.0 * 200 / 100);
    EXPECT_EQ(y, 7 * 0.5 + 20.0 * -25 / 50);
}

TEST_F(MetaShapeTest, StyleTakesPenBrushAndMiterFromTheDc) {
    Dc().crPenColor = 0x00112233;
    Dc().crBrushColor = 0x00445566;
    Dc().fMiterLimit = 4.5f;
    // A width of 1 under the fixture's mapping must come out as exactly 1.0 below.
    Dc().nPenWidthX = 1;
    SShapeData shape;
    SetShapeStyleFromDC(&shape, &Dc());
    const SStrokeGroup& g = shape.oStrokeGroup;
    EXPECT_EQ(shape.nShapeType, 4u);
    EXPECT_EQ(shape.cbTypeData, 0xCF0u);
    EXPECT_EQ(shape.bVisible, 1);
    EXPECT_EQ(shape.bShapeFlag0, 1);
    EXPECT_EQ(g.bStroked, 1);
    EXPECT_EQ(g.bFilled, 1);
    EXPECT_EQ(g.styStroke.wPaintKinds, 1);
    EXPECT_EQ(g.styStroke.dwColor, 0x00112233u);
    EXPECT_EQ(g.styStroke.dwColorExtra, 0xFFFFFFFFu);
    EXPECT_EQ(g.styFill.dwColor, 0x00445566u);
    EXPECT_EQ(g.styFill.dwColorExtra, 0xFFFFFFFFu);
    EXPECT_EQ(g.nStartCap, 1u);
    EXPECT_EQ(g.nEndCap, 1u);
    EXPECT_EQ(g.nJoin, 0u);
    EXPECT_EQ(g.dMiterLimit, 4.5);
    EXPECT_EQ(g.dLineWidth, 1.0);
    EXPECT_EQ(g.bDashed, 0);  // a solid pen

    Dc().nPenStyle = 5;  // PS_NULL
    // Brush style 1 paints nothing, so bFilled goes to 0 together with the stroke. With pen and
    // brush both off, bShapeFlag0 drops as well.
    Dc().nBrushStyle = 1;
    SShapeData hollow;
    SetShapeStyleFromDC(&hollow, &Dc());
    EXPECT_EQ(hollow.oStrokeGroup.bStroked, 0);
    EXPECT_EQ(hollow.bShapeFlag0, 0);
    EXPECT_EQ(hollow.oStrokeGroup.bFilled, 0);
    SetShapeStyleFromDC(nullptr, &Dc());  // nothing happens
}

TEST_F(MetaShapeTest, DashPatternsFollowTheViewportRatio) {
    struct SCase {
        uint32_t style;
        int32_t viewportExt, windowExt, penWidth;
        std::vector<uint32_t> dashes;
        bool dashed;
    };
    // Each pattern is a base multiplied by the ratio of viewport to window extent. Style 1 has the
    // base 18, 6, so ratio 2 gives 36, 12 and ratio 1/2, raised to 1, gives 18, 6. Style 2 has the
    // base 3, 3 and reaches 12, 12 at ratio 4. Styles 3 and 4 start from 9, 6, 3 and 9, 3, 3, 3,
    // 3.
    const SCase cases[] = {
        {1, 2, 1, 1, {36, 12}, true},
        {2, 2, 1, 1, {6, 6}, true},
        {3, 2, 1, 1, {18, 12, 6}, true},
        {4, 2, 1, 1, {18, 6, 6, 6, 6}, true},
        {1, 1, 2, 1, {18, 6}, true},   // a ratio below 1 counts as 1
        {2, 4, 1, 0, {12, 12}, true},  // width 0 is thin too
        {1, 2, 1, 3, {}, false},       // a wide pen draws solid
        {0, 2, 1, 1, {}, false},
        {6, 2, 1, 1, {}, false},
        {7, 2, 1, 1, {}, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " ratio " << c.viewportExt << "/" << c.windowExt);
        Dc().nPenStyle = c.style;
        Dc().nViewportExtX = c.viewportExt;
        Dc().nWindowExtX = c.windowExt;
        Dc().nPenWidthX = c.penWidth;
        SShapeData shape;
        SetShapeStyleFromDC(&shape, &Dc());
        EXPECT_EQ(shape.oStrokeGroup.bDashed, c.dashed ? 1 : 0);
        EXPECT_EQ(Dashes(shape), c.dashes);
        if (c.dashed) {
            EXPECT_EQ(shape.oStrokeGroup.dashStyle.nDashCap1, 1u);
            EXPECT_EQ(shape.oStrokeGroup.dashStyle.nDashCap2, 1u);
        }
        // These shapes are never queued, so the test has to release the dash block of each one
        // itself.
        FreeShape(&shape);
    }
}

TEST_F(MetaShapeTest, StrokeWidthIsMappedAndNeverBelowOne) {
    struct SCase {
        int32_t width, viewportExt, windowExt;
        double expected;
    };
    // The mapped width is cut to a whole number and then raised to at least 1: 5 * 1 / 2 gives 2,
    // and 3 * 1 / 2 gives 1. Only the low 16 bits of the pen width count, so 0x10005 is a width of
    // 5, while -4 stays negative and ends at 1.
    const SCase cases[] = {{3, 2, 1, 6.0}, {1, 1, 1, 1.0}, {0, 1, 1, 1.0}, {3, 1, 2, 1.0},
                           {5, 1, 2, 2.0}, {-4, 1, 1, 1.0}, {0x10005, 1, 1, 5.0}};
    for (const SCase& c : cases) {
        Dc().nPenWidthX = c.width;
        Dc().nViewportExtX = c.viewportExt;
        Dc().nWindowExtX = c.windowExt;
        SShapeData shape;
        SetShapeStyleFromDC(&shape, &Dc());
        EXPECT_EQ(shape.oStrokeGroup.dLineWidth, c.expected) << c.width << " " << c.viewportExt << "/" << c.windowExt;
        FreeShape(&shape);
    }
}

TEST_F(MetaShapeTest, FailedDashBlockLeavesADashedShapeWithoutPattern) {
    Dc().nPenStyle = 1;
    // The argument is the position of the allocation that fails, counted from 1. Only that one
    // fails: the point block is requested after the dashes and still arrives, so the ellipse is
    // built.
    qmm_test::FailAllocationAfter(2);  // the node first, then the dashes
    ASSERT_EQ(BuildEllipseShape(&Dc(), &m_ctx, 0, 0, 10, 10), 1);
    ASSERT_EQ(Queued(), 1u);
    // The flag stays set although the pattern is lost, so code that reads a dashed shape must
    // check hDashes and not rely on bDashed alone.
    EXPECT_EQ(Last().oStrokeGroup.bDashed, 1);
    EXPECT_EQ(Last().oStrokeGroup.dashStyle.nDashCount, 0u);
    EXPECT_EQ(Last().oStrokeGroup.dashStyle.hDashes, nullptr);
}

// Box (0, 0)-(180, 180): centre (90, 90), radius 90, handle length 50.
SPt OnCircle(double degrees) {
    const double a = degrees * kPi / 180;
    // Angles run anticlockwise from the right-hand side. The sine is subtracted because y grows
    // downwards: 0 degrees is (180, 90) and 90 degrees is (90, 0).
    return {90 + 90 * std::cos(a), 90 - 90 * std::sin(a)};
}

TEST_F(MetaShapeTest, ArcPointCountAndHandleFactorFollowTheSweep) {
    struct SCase {
        double from, to;
        uint32_t points;
        double factor;
    };
    // The sweep is split into equal segments of at most 90 degrees, and the point count is one
    // more than the segments. 100 degrees makes two segments of 50, so 3 points and a factor of
    // 50/90; 300 degrees makes four of 75. Equal start and end angles mean the whole circle, four
    // segments and 5 points.
    const SCase cases[] = {
        {0, 90, 2, 1.0}, {0, 100, 3, 50.0 / 90}, {30, 30, 5, 1.0}, {0, 180, 3, 1.0},
        {0, 270, 4, 1.0}, {350, 20, 2, 30.0 / 90}, {0, 300, 5, 75.0 / 90},
    };
    const double box[4] = {0, 0, 180, 180};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        const SPt s = OnCircle(c.from), e = OnCircle(c.to);
        const double start[2] = {s.x, s.y}, end[2] = {e.x, e.y};
        ASSERT_EQ(BuildArcShape(&Dc(), &m_ctx, kMetaArc, box, start, end), 1);
        const std::vector<SShapeNode> p = Points(Last());
        ASSERT_EQ(p.size(), c.points);
        double sweep = c.to - c.from;
        // Brings the sweep into the range above 0 up to 360: from 350 to 20 it is -330 + 360 = 30,
        // and from 30 to 30 it is 360.
        if (sweep <= 0) sweep += 360;
        const double step = sweep / (c.points - 1);
        for (uint32_t i = 0; i < c.points; ++i) {
            const double deg = c.from + i * step, a = deg * kPi / 180;
            const SPt at = OnCircle(deg);
            // The handle follows the tangent, at a length of 50 for a full quarter and
            // proportionally less for a shorter segment. The arc runs anticlockwise, so the
            // outgoing handle is the anchor minus this offset: for a quarter starting at (180, 90)
            // the offset is (0, 50) and the handle lies at (180, 40).
            const double dx = c.factor * 50 * std::sin(a), dy = c.factor * 50 * std::cos(a);
            const bool first = i == 0, last = i + 1 == c.points;
            // The first point has no incoming curve and the last no outgoing one, so those handles
            // fall back on the anchor.
            ExpectPoint(p[i], at, first ? at : SPt{at.x + dx, at.y + dy}, last ? at : SPt{at.x - dx, at.y - dy},
                        "point " + std::to_string(i));
            EXPECT_EQ(p[i].bFigureStart, first ? 1 : 0);
            // The two ends carry 2 and the points between them 3.
            EXPECT_EQ(p[i].wNodeFlags, first || last ? 2 : 3);
        }
    }
}

TEST_F(MetaShapeTest, ArcKindsDecideClosingFillAndName) {
    struct SCase {
        int kind;
        uint32_t points, type;
        uint16_t lastKind;
        uint8_t filled;
        const char* name;
    };
    // The half circle needs two segments and therefore three points; the pie adds the centre as a
    // fourth. Only chord and pie are closed, which shows in the 0x80 bit on the last point, in
    // type 4 and in the fill. The other three stay open and unfilled although the DC has a brush.
    const SCase cases[] = {
        {kMetaArc, 3, 2, 2, 0, "Arc"},       {kMetaChord, 3, 4, 0x82, 1, "Chord"},
        {kMetaPie, 4, 4, 0x82, 1, "Pie"},    {kMetaArcTo, 3, 2, 2, 0, "Arc to"},
        {kMetaAngleArc, 3, 2, 2, 0, "Angle arc"},
    };
    // Reversed box corners are normalised.
    const double box[4] = {180, 180, 0, 0};
    const SPt s = OnCircle(0), e = OnCircle(180);
    const double start[2] = {s.x, s.y}, end[2] = {e.x, e.y};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(BuildArcShape(&Dc(), &m_ctx, c.kind, box, start, end), 1);
        const SShapeData& shape = Last();
        const std::vector<SShapeNode> p = Points(shape);
        ASSERT_EQ(p.size(), c.points);
        EXPECT_EQ(shape.nShapeType, c.type);
        EXPECT_EQ(shape.oStrokeGroup.bFilled, c.filled);
        EXPECT_EQ(shape.bVisible, 1);  // painted by the brush, whatever the fill
        EXPECT_EQ(p.back().wNodeFlags, c.lastKind);
        EXPECT_STREQ(shape.szName, c.name);
        if (c.kind == kMetaPie) {
            ExpectPoint(p[3], {90, 90}, {90, 90}, {90, 90}, "centre");
            EXPECT_EQ(p[3].bFigureStart, 0);
            // In a pie the arc's own end is an ordinary end point; the closing bit sits on the
            // centre after it.
            EXPECT_EQ(p[2].wNodeFlags, 2);
        }
    }
    EXPECT_EQ(Queued(), 5u);
    // The queue numbers its shapes from 1, so the tail's index equals the count.
    EXPECT_EQ(m_ctx.pShapeTail->nIndex, 5u);
    EXPECT_TRUE(m_ctx.wMapFlags & kMetaShapeBuilt);
}

TEST_F(MetaShapeTest, ArcToMovesTheCurrentPositionToTheArcsEnd) {
    const double box[4] = {0, 0, 180, 90};
    // Only the direction from the centre (90, 45) matters. The start lies to its right, the end
    // straight above it, so the arc ends at the top of the ellipse, (90, 0).
    const double start[2] = {500, 45}, end[2] = {90, -300};  // radials, not on the ellipse
    ASSERT_EQ(BuildArcShape(&Dc(), &m_ctx, kMetaArcTo, box, start, end), 1);
    EXPECT_NEAR(Dc().dCurX, 90, 1e-9);
    EXPECT_NEAR(Dc().dCurY, 0, 1e-9);
    // This arc ends on the left at (0, 45). A current position still at x = 90 proves that the
    // plain arc did not write it.
    const double other[2] = {0, 45};
    ASSERT_EQ(BuildArcShape(&Dc(), &m_ctx, kMetaArc, box, start, other), 1);
    EXPECT_NEAR(Dc().dCurX, 90, 1e-9);  // only arc-to moves it
}

TEST_F(MetaShapeTest, EllipseIsAClosedFourPointCurveOfTypeThree) {
    Dc().nBrushStyle = 1;  // no brush: still type 3
    ASSERT_EQ(BuildEllipseShape(&Dc(), &m_ctx, 0, 0, 90, 180), 1);
    const SShapeData& shape = Last();
    EXPECT_EQ(shape.nShapeType, 3u);
    EXPECT_STREQ(shape.szName, "Ellipse");
    const std::vector<SShapeNode> p = Points(shape);
    ASSERT_EQ(p.size(), 4u);
    // k = 2/9: 20 of the width 90, 40 of the height 180.
    ExpectPoint(p[0], {0, 90}, {0, 140}, {0, 40}, "0");
    ExpectPoint(p[1], {45, 0}, {20, 0}, {70, 0}, "1");
    ExpectPoint(p[2], {90, 90}, {90, 40}, {90, 140}, "2");
    ExpectPoint(p[3], {45, 180}, {70, 180}, {20, 180}, "3");
    EXPECT_EQ(p[0].bFigureStart, 1);
    EXPECT_EQ(p[1].bFigureStart + p[2].bFigureStart + p[3].bFigureStart, 0);
    EXPECT_EQ(p[0].wNodeFlags, 3);
    EXPECT_EQ(p[2].wNodeFlags, 3);
    // The last point carries the closing bit on top of the 3 that the others have, so no repeated
    // start point is needed.
    EXPECT_EQ(p[3].wNodeFlags, 0x83);
}

TEST_F(MetaShapeTest, RoundRectHasEightCornerPointsAndItsTypeFollowsTheBrush) {
    // The share of the corner ellipse's size between the box corner and the handle. With corners
    // of 20 by 10 the handles stop about 4.52 and 2.26 short of the box corner.
    const double k = 0.22624434389140272;
    ASSERT_EQ(BuildRoundRectShape(&Dc(), &m_ctx, 0, 0, 100, 60, 20, 10), 1);
    const SShapeData& shape = Last();
    EXPECT_EQ(shape.nShapeType, 4u);
    EXPECT_STREQ(shape.szName, "Rounded rectangle");
    const std::vector<SShapeNode> p = Points(shape);
    ASSERT_EQ(p.size(), 8u);
    const double kw = 20 * k, kh = 10 * k;
    // Each corner curve begins and ends half a corner size from the box corner, here 10 along and
    // 5 down. The list starts on the left edge below the top left corner and goes round by way of
    // the top.
    ExpectPoint(p[0], {0, 5}, {0, 10 - kh}, {0, kh}, "0");
    ExpectPoint(p[1], {10, 0}, {kw, 0}, {20 - kw, 0}, "1");
    ExpectPoint(p[2], {90, 0}, {80 + kw, 0}, {100 - kw, 0}, "2");
    ExpectPoint(p[3], {100, 5}, {100, kh}, {100, 10 - kh}, "3");
    ExpectPoint(p[4], {100, 55}, {100, 50 + kh}, {100, 60 - kh}, "4");
    ExpectPoint(p[5], {90, 60}, {100 - kw, 60}, {80 + kw, 60}, "5");
    ExpectPoint(p[6], {10, 60}, {20 - kw, 60}, {kw, 60}, "6");
    ExpectPoint(p[7], {0, 55}, {0, 60 - kh}, {0, 50 + kh}, "7");
    for (int i = 0; i < 7; ++i) EXPECT_EQ(p[i].wNodeFlags, 1) << i;
    EXPECT_EQ(p[7].wNodeFlags, 0x81);

    // Without a brush the same outline becomes type 2 instead of 4. The ellipse, in contrast,
    // keeps its type.
    Dc().nBrushStyle = 1;
    ASSERT_EQ(BuildRoundRectShape(&Dc(), &m_ctx, 0, 0, 100, 60, 20, 10), 1);
    EXPECT_EQ(Last().nShapeType, 2u);
}

TEST_F(MetaShapeTest, RectangleIsSevenStraightPointsClosedAtTheLast) {
    // The last argument selects the shape's name; 9508 gives the one checked below.
    ASSERT_EQ(BuildRectangleShape(&Dc(), &m_ctx, 1, 2, 11, 22, 9508), 1);
    const SShapeData& shape = Last();
    EXPECT_STREQ(shape.szName, "Pattern rectangle");
    EXPECT_EQ(shape.nShapeType, 4u);
    const std::vector<SShapeNode> p = Points(shape);
    // Each corner after the first appears twice, as the end of one side and the start of the next.
    // The seventh point is the second (1, 22), and the closing bit on it supplies the left side
    // back to (1, 2).
    const SPt expected[] = {{1, 2}, {11, 2}, {11, 2}, {11, 22}, {11, 22}, {1, 22}, {1, 22}};
    ASSERT_EQ(p.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        ExpectPoint(p[i], expected[i], expected[i], expected[i], std::to_string(i));
        EXPECT_EQ(p[i].bFigureStart, i == 0 ? 1 : 0);
        EXPECT_EQ(p[i].wNodeFlags, i == 6 ? 0x80 : 0);
    }
}

TEST_F(MetaShapeTest, PolyClosingRules) {
    struct SCase {
        const char* what;
        std::vector<SPt> in;
        bool closed;
        std::vector<SPt> out;
        uint16_t lastKind;
    };
    // Two equal points would draw nothing, so they are moved half a unit apart on x. Two points
    // are never closed, even on request. From three points on, an end equal to the start closes
    // the figure by itself and the repeat is dropped; otherwise the closed argument decides.
    const SCase cases[] = {
        {"a dot widens to one unit", {{5, 5}, {5, 5}}, false, {{4.5, 5}, {5.5, 5}}, 1},
        {"two points stay", {{0, 0}, {9, 9}}, true, {{0, 0}, {9, 9}}, 1},
        {"a ring drops its repeat", {{0, 0}, {9, 0}, {9, 9}, {0, 0}}, false, {{0, 0}, {9, 0}, {9, 9}}, 0x81},
        {"closed on request", {{0, 0}, {9, 0}, {9, 9}}, true, {{0, 0}, {9, 0}, {9, 9}}, 0x81},
        {"open polyline", {{0, 0}, {9, 0}, {9, 9}}, false, {{0, 0}, {9, 0}, {9, 9}}, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SPointList list;
        Anchors(&list, c.in, 1);
        ASSERT_EQ(BuildPolyShape(&Dc(), &m_ctx, &list, c.closed, 9520), 1);
        // A successful build consumes the list, so the caller has nothing left to free.
        EXPECT_EQ(PointListCount(&list), 0u);
        const std::vector<SShapeNode> p = Points(Last());
        ASSERT_EQ(p.size(), c.out.size());
        for (size_t i = 0; i < p.size(); ++i) ExpectPoint(p[i], c.out[i], c.out[i], c.out[i], std::to_string(i));
        EXPECT_EQ(p.back().wNodeFlags, c.lastKind);
        EXPECT_EQ(p[0].bFigureStart, 1);
        EXPECT_EQ(Last().oStrokeGroup.nStartCap, 1u);
    }

    // The dropped repeat hands its incoming control to the first point.
    SPointList ring;
    Anchors(&ring, {{0, 0}, {9, 0}, {9, 9}, {0, 0}});
    // Gives the repeated point a handle of its own. Dropping that point without passing the handle
    // on would change the shape of the last segment.
    static_cast<SPathNode*>(ring.pTail)->xIn = 3;
    ASSERT_EQ(BuildPolyShape(&Dc(), &m_ctx, &ring, false, 9520), 1);
    EXPECT_EQ(Points(Last())[0].dInX, 3);

    SPointList one;
    // A single point makes no shape. The builder still reports success and empties the list, so
    // only the unchanged queue length shows the skip.
    Anchors(&one, {{1, 1}});
    const size_t before = Queued();
    EXPECT_EQ(BuildPolyShape(&Dc(), &m_ctx, &one, true, 9520), 1);
    EXPECT_EQ(Queued(), before);
    EXPECT_EQ(PointListCount(&one), 0u);
}

TEST_F(MetaShapeTest, PolyTypeFollowsTheBrush) {
    Dc().nBrushStyle = 1;
    SPointList list;
    Anchors(&list, {{0, 0}, {9, 0}, {9, 9}});
    ASSERT_EQ(BuildPolyShape(&Dc(), &m_ctx, &list, true, 9520), 1);
    EXPECT_EQ(Last().nShapeType, 2u);
    EXPECT_EQ(Last().bVisible, 1);  // the pen still draws
    // With neither pen nor brush the build still succeeds, and the shape is marked invisible.
    Dc().nPenStyle = 5;
    // The list can be filled again at once because the build before has emptied it.
    Anchors(&list, {{0, 0}, {9, 0}, {9, 9}});
    ASSERT_EQ(BuildPolyShape(&Dc(), &m_ctx, &list, true, 9520), 1);
    EXPECT_EQ(Last().bVisible, 0);
}

TEST_F(MetaShapeTest, PolyPolyFiguresByCloseMode) {
    // Figures: a lone point, a dot, a segment, a ring, an open triangle.
    const std::vector<std::vector<SPt>> figures = {
        {{1, 1}},
        {{5, 5}, {5, 5}},
        {{0, 0}, {9, 0}},
        {{0, 0}, {9, 0}, {9, 9}, {0, 0}},
        {{20, 0}, {29, 0}, {29, 9}},
    };
    struct SExpect {
        SPt at;
        uint8_t start;
        uint16_t kind;
    };
    // With closing on, the lone point is kept, the dot is widened as in a single poly, the segment
    // stays open, the ring loses its repeat and the triangle is closed. One dropped point leaves
    // 11 of 12.
    const std::vector<SExpect> closedPolygons = {
        {{1, 1}, 1, 1},
        {{4.5, 5}, 1, 1}, {{5.5, 5}, 0, 1},
        {{0, 0}, 1, 1}, {{9, 0}, 0, 1},
        {{0, 0}, 1, 1}, {{9, 0}, 0, 1}, {{9, 9}, 0, 0x81},
        {{20, 0}, 1, 1}, {{29, 0}, 0, 1}, {{29, 9}, 0, 0x81},
    };
    // With closing off, the lone point and the dot vanish altogether, while the ring keeps its
    // repeated point and gets no closing bit. That leaves 2 + 4 + 3 = 9 points.
    const std::vector<SExpect> openPolylines = {
        {{0, 0}, 1, 1}, {{9, 0}, 0, 1},
        {{0, 0}, 1, 1}, {{9, 0}, 0, 1}, {{9, 9}, 0, 1}, {{0, 0}, 0, 1},
        {{20, 0}, 1, 1}, {{29, 0}, 0, 1}, {{29, 9}, 0, 1},
    };
    for (bool closeMode : {true, false}) {
        SCOPED_TRACE(closeMode ? "poly-polygon" : "poly-polyline");
        SPointList list;
        PointListInit(&list);
        std::vector<uint32_t> sizes;
        for (const auto& figure : figures) {
            Anchors(&list, figure, 1);
            // The list alone does not tell the builder where the figures are divided; the sizes
            // must add up to no more than its length.
            sizes.push_back(uint32_t(figure.size()));
        }
        ASSERT_EQ(BuildPolyPolyShape(&Dc(), &m_ctx, &list, closeMode, 9524, uint32_t(sizes.size()), sizes.data()), 1);
        EXPECT_EQ(PointListCount(&list), 0u);
        const std::vector<SExpect>& expected = closeMode ? closedPolygons : openPolylines;
        const SShapeData& shape = Last();
        // The block is sized for the incoming list before any point is dropped, so it holds 12
        // nodes while 11 or 9 are used. Its size must not be taken for the node count.
        EXPECT_EQ(_QMM_GlobalSize(shape.hNodes), 12 * sizeof(SShapeNode));  // exactly the list
        const std::vector<SShapeNode> p = Points(shape);
        ASSERT_EQ(p.size(), expected.size());
        for (size_t i = 0; i < p.size(); ++i) {
            EXPECT_EQ(p[i].dX, expected[i].at.x) << i;
            EXPECT_EQ(p[i].dY, expected[i].at.y) << i;
            EXPECT_EQ(p[i].bFigureStart, expected[i].start) << i;
            EXPECT_EQ(p[i].wNodeFlags, expected[i].kind) << i;
        }
    }
}

TEST_F(MetaShapeTest, PolyPolyRefusesSizesBeyondTheListAndSkipsEmptyResults) {
    SPointList list;
    Anchors(&list, {{0, 0}, {9, 9}, {3, 3}});
    // In 32 bits 2 + 0xFFFFFFFF is 1, which would pass as fitting the three points. The refusal
    // counts as a skip: the result is 1 and the list is emptied.
    const uint32_t tooMany[] = {2, 0xFFFFFFFF};  // would wrap a 32-bit sum
    EXPECT_EQ(BuildPolyPolyShape(&Dc(), &m_ctx, &list, true, 9524, 2, tooMany), 1);
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(PointListCount(&list), 0u);

    Anchors(&list, {{0, 0}, {9, 9}});
    const uint32_t none[] = {2};
    EXPECT_EQ(BuildPolyPolyShape(&Dc(), &m_ctx, &list, true, 9524, 0, none), 1);
    EXPECT_EQ(PointListCount(&list), 2u);  // no figures: the list is not touched
    // Since the call with no figures leaves the list alone, its points have to be released here
    // before it is filled again.
    PointListFree<SPathNode>(&list);

    Anchors(&list, {{4, 4}, {4, 4}});
    // The array's single entry, 2, is now used as the size of the one figure.
    EXPECT_EQ(BuildPolyPolyShape(&Dc(), &m_ctx, &list, false, 9526, 1, none), 1);
    EXPECT_EQ(Queued(), 0u);  // the only figure was a dot
    EXPECT_EQ(PointListCount(&list), 0u);
}

TEST_F(MetaShapeTest, PathCopiesKindsAndFigureStartsUnchanged) {
    SPointList list;
    Anchors(&list, {{0, 0}, {9, 0}, {9, 9}, {0, 0}, {20, 20}, {30, 30}}, 1);
    int i = 0;
    for (SListNode* n = list.pHead; n; n = n->pNext, ++i) {
        auto* node = static_cast<SPathNode*>(n);
        // Splits the list into two figures, points 0 to 3 and 4 to 5, with the closing bit on
        // point 3. The path builder has to take this over as it stands, not derive it from the
        // coordinates.
        node->bFigureStart = i == 0 || i == 4;
        node->wPointKind = i == 3 ? 0x81 : 1;
        node->xOut = node->x + 1;
    }
    ASSERT_EQ(BuildPathShape(&Dc(), &m_ctx, &list, 9509), 1);
    const std::vector<SShapeNode> p = Points(Last());
    // Point 3 equals point 0, and the poly builder would have dropped it. A path arrives with its
    // closing already marked, so nothing is removed.
    ASSERT_EQ(p.size(), 6u);  // the repeated point stays
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(p[k].bFigureStart, k == 0 || k == 4 ? 1 : 0) << k;
        EXPECT_EQ(p[k].wNodeFlags, k == 3 ? 0x81 : 1) << k;
        EXPECT_EQ(p[k].dOutX, p[k].dX + 1) << k;
    }
    EXPECT_EQ(Last().oStrokeGroup.nStartCap, 1u);
    EXPECT_STREQ(Last().szName, "Stroked path");
}

TEST_F(MetaShapeTest, ZeroWindowExtentSkipsEveryShape) {
    const double box[4] = {0, 0, 10, 10}, start[2] = {10, 5}, end[2] = {0, 5};
    // Each axis is zeroed alone, because a zero in either one makes the division in the mapping
    // impossible.
    for (int axis = 0; axis < 2; ++axis) {
        Dc().nWindowExtX = axis == 0 ? 0 : 1;
        Dc().nWindowExtY = axis == 1 ? 0 : 1;
        Dc().nPenStyle = 1;  // a dash ratio would divide too
        // A skipped shape reports 1, the same as a built one; 0 is kept for running out of memory.
        // Only the empty queue at the end of the round tells the two apart.
        EXPECT_EQ(BuildArcShape(&Dc(), &m_ctx, kMetaPie, box, start, end), 1);
        EXPECT_EQ(BuildEllipseShape(&Dc(), &m_ctx, 0, 0, 10, 10), 1);
        EXPECT_EQ(BuildRoundRectShape(&Dc(), &m_ctx, 0, 0, 10, 10, 2, 2), 1);
        EXPECT_EQ(BuildRectangleShape(&Dc(), &m_ctx, 0, 0, 10, 10, 9508), 1);
        SPointList list;
        Anchors(&list, {{0, 0}, {9, 9}, {3, 3}});
        EXPECT_EQ(BuildPolyShape(&Dc(), &m_ctx, &list, true, 9520), 1);
        // A skip consumes the list just as a build does.
        EXPECT_EQ(PointListCount(&list), 0u);
        Anchors(&list, {{0, 0}, {9, 9}, {3, 3}});
        const uint32_t sizes[] = {3};
        EXPECT_EQ(BuildPolyPolyShape(&Dc(), &m_ctx, &list, true, 9524, 1, sizes), 1);
        Anchors(&list, {{0, 0}, {9, 9}, {3, 3}});
        EXPECT_EQ(BuildPathShape(&Dc(), &m_ctx, &list, 9509), 1);
        EXPECT_EQ(Queued(), 0u);
    }
}

TEST_F(MetaShapeTest, WithoutMemoryNothingIsQueuedAndTheListStays) {
    // With a solid pen a build asks for two blocks, so these two values cover both places where it
    // can fail.
    for (int64_t failing : {1, 2}) {  // the node block, then the point block
        SCOPED_TRACE(failing);
        // The round before ended with a dashed pen. Left in place, it would put the dash block
        // second, and losing that block does not stop a build.
        Dc().nPenStyle = 0;
        // Set before the list is filled, yet all three points arrive, so the list's nodes do not
        // count towards the failing allocation.
        qmm_test::FailAllocationAfter(failing);
        SPointList list;
        Anchors(&list, {{0, 0}, {9, 0}, {9, 9}});
        EXPECT_EQ(BuildPolyShape(&Dc(), &m_ctx, &list, true, 9520), 0);
        // On failure the points remain the caller's. The same list can therefore go through the
        // next two builders, and it is freed by hand afterwards.
        EXPECT_EQ(PointListCount(&list), 3u);
        // Set again before each build, so that every builder meets the failure at the same
        // allocation.
        qmm_test::FailAllocationAfter(failing);
        const uint32_t sizes[] = {3};
        EXPECT_EQ(BuildPolyPolyShape(&Dc(), &m_ctx, &list, true, 9524, 1, sizes), 0);
        qmm_test::FailAllocationAfter(failing);
        EXPECT_EQ(BuildPathShape(&Dc(), &m_ctx, &list, 9509), 0);
        EXPECT_EQ(PointListCount(&list), 3u);
        PointListFree<SPathNode>(&list);
        qmm_test::FailAllocationAfter(failing);
        EXPECT_EQ(BuildEllipseShape(&Dc(), &m_ctx, 0, 0, 10, 10), 0);
        qmm_test::FailAllocationAfter(failing);
        EXPECT_EQ(BuildRectangleShape(&Dc(), &m_ctx, 0, 0, 10, 10, 9508), 0);
        // With a dashed pen the dash block sits between the two.
        Dc().nPenStyle = 2;
        // The order is now node, dashes, points, so the fatal positions are 1 and 3. Position 2
        // would only cost the pattern, and the build would return 1.
        qmm_test::FailAllocationAfter(failing == 1 ? 1 : 3);
        const double box[4] = {0, 0, 10, 10}, start[2] = {10, 5}, end[2] = {0, 5};
        EXPECT_EQ(BuildArcShape(&Dc(), &m_ctx, kMetaChord, box, start, end), 0);
        EXPECT_EQ(Queued(), 0u);
        qmm_test::FailAllocationAfter(0);
    }
}

}  // namespace
