// Circles, arcs and ellipses of the CGM reader: the calls they become, the
// outline of a turned ellipse and its cut into arcs, pies and chords.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/errors/QuorErrors.h"
#include "platform/gdi/MetafileRecords.h"
#include "vector/cgm/cgmr.h"
#include "vector/tests/CgmTestSupport.h"

namespace {

using cgm_test::CRecordedElements;
using cgm_test::Only;
using cgm_test::Words;

TEST(CgmCurvesTest, ArcPointLeavesTheBoxAlongTheVector) {
    struct SCase {
        int vx, vy;
        SCGMArcPoint expected;
    } cases[] = {
        {0, 0, {500, 500}},   {0, -1, {500, 550}}, {0, 1, {500, 450}},  {-1, 0, {400, 500}},
        {1, 0, {600, 500}},   {1, 1, {550, 450}},  {2, -1, {600, 550}}, {-4, 1, {400, 475}},
    };
    for (const auto& c : cases) {
        const SCGMArcPoint p = GetCGMArcPoint(100, 50, c.vx, c.vy, 500, 500);
        EXPECT_EQ(p.x, c.expected.x) << c.vx << "," << c.vy;
        EXPECT_EQ(p.y, c.expected.y) << c.vx << "," << c.vy;
    }
}

TEST(CgmCurvesTest, VectorAnglesRunFromStraightDown) {
    EXPECT_EQ(GetCGMVectorAngle(0, -1), 0);
    EXPECT_EQ(GetCGMVectorAngle(1, 0), 90);
    EXPECT_EQ(GetCGMVectorAngle(0, 1), 180);
    EXPECT_EQ(GetCGMVectorAngle(-1, 0), 270);
    EXPECT_EQ(GetCGMVectorAngle(-1, -1000), 0);
}

// A turned ellipse: half-axes 100 (along 45 degrees) and 50.
struct STurned {
    POINT p[4];
};
STurned Turned(POINT start, POINT end) {
    return STurned{{{1000 + 71, 1000 + 71}, {1000 - 35, 1000 + 35}, start, end}};
}

TEST(CgmCurvesTest, TurnedEllipseOutlineIsClosedAndStartsBelowTheCentre) {
    std::vector<POINT> outline;
    const STurned t = Turned({}, {});
    ASSERT_EQ(BuildCGMEllipsePolygon(1000, 1000, t.p, outline, ECGMOutline::eFull), 0);
    ASSERT_FALSE(outline.empty());
    EXPECT_EQ(outline.size() % 4, 0u);
    EXPECT_EQ(outline[0].x, 1000);
    EXPECT_GT(outline[0].y, 1000);
    // Every point lies on the ellipse (within the column rounding), and angles grow along the outline.
    int previous = -1;
    for (const POINT& p : outline) {
        const double u = ((p.x - 1000) + (p.y - 1000)) / std::sqrt(2.0), v = ((p.y - 1000) - (p.x - 1000)) / std::sqrt(2.0);
        const double r = (u / 100.4) * (u / 100.4) + (v / 49.5) * (v / 49.5);
        EXPECT_NEAR(r, 1.0, 0.06) << p.x << "," << p.y;
        // (The last points may round to 360, which is 0.)
        const int a = GetCGMVectorAngle(p.x - 1000, 1000 - p.y);
        if (!(previous > 350 && a < 5)) {
            EXPECT_GE(a + 2, previous);
        }
        previous = a;
    }
}

TEST(CgmCurvesTest, ArcsOfATurnedEllipseCutTheOutline) {
    std::vector<POINT> full, arc, pie, chord, wrap;
    const STurned t = Turned({1, 0}, {0, 1});
    ASSERT_EQ(BuildCGMEllipsePolygon(1000, 1000, t.p, full, ECGMOutline::eFull), 0);
    ASSERT_EQ(BuildCGMEllipsePolygon(1000, 1000, t.p, arc, ECGMOutline::eArc), 0);
    ASSERT_EQ(BuildCGMEllipsePolygon(1000, 1000, t.p, pie, ECGMOutline::ePie), 0);
    ASSERT_EQ(BuildCGMEllipsePolygon(1000, 1000, t.p, chord, ECGMOutline::eChord), 0);
    // The quarter from the right-hand point up to the top.
    ASSERT_GT(arc.size(), 10u);
    EXPECT_LT(arc.size(), full.size() / 2);
    EXPECT_NEAR(GetCGMVectorAngle(arc.front().x - 1000, 1000 - arc.front().y), 90, 1);
    EXPECT_NEAR(GetCGMVectorAngle(arc.back().x - 1000, 1000 - arc.back().y), 180, 1);
    EXPECT_EQ(pie.size(), arc.size() + 1);
    EXPECT_EQ(pie.front().x, 1000);
    EXPECT_EQ(pie.front().y, 1000);
    EXPECT_EQ(chord.size(), arc.size());
    // Start past the end: the cut wraps past the outline's first point and keeps the end point.
    const STurned w = Turned({-1, 0}, {1, 0});
    ASSERT_EQ(BuildCGMEllipsePolygon(1000, 1000, w.p, wrap, ECGMOutline::eArc), 0);
    EXPECT_GT(wrap.size(), full.size() / 3);
    EXPECT_NEAR(GetCGMVectorAngle(wrap.back().x - 1000, 1000 - wrap.back().y), 90, 1);
    // No slot past the outline is ever taken: no point at the origin.
    for (const std::vector<POINT>* v : {&arc, &chord, &wrap})
        for (const POINT& p : *v) EXPECT_FALSE(p.x == 0 && p.y == 0);
    // A target angle of 359, past every angle of the outline.
    const STurned last = Turned({-17, -1000}, {-17, -1000});
    std::vector<POINT> tail;
    ASSERT_EQ(BuildCGMEllipsePolygon(1000, 1000, last.p, tail, ECGMOutline::eArc), 0);
    for (const POINT& p : tail) EXPECT_FALSE(p.x == 0 && p.y == 0);
    EXPECT_EQ(GetCGMVectorAngle(-17, -1000), 359);
    EXPECT_LT(FindCGMOutlineIndex(full, POINT{1000, 1000}, POINT{-17, -1000}), int(full.size()));
}

TEST(CgmCurvesTest, DegenerateAndHugeEllipsesAreRefusedOrBuiltSafely) {
    std::vector<POINT> outline;
    // The first diameter end on the centre: no direction for the axis.
    const POINT flat[4] = {{500, 500}, {520, 530}, {1, 0}, {0, 1}};
    EXPECT_EQ(BuildCGMEllipsePolygon(500, 500, flat, outline, ECGMOutline::eFull), eErrInvalidParameter);
    EXPECT_TRUE(outline.empty());
    // Half-axes near 46 000: their squares' product does not fit 32 bits.
    const POINT big[4] = {{32767, 32767}, {-32768, 32767}, {1, 0}, {0, 1}};
    ASSERT_EQ(BuildCGMEllipsePolygon(0, 0, big, outline, ECGMOutline::eFull), 0);
    ASSERT_FALSE(outline.empty());
    EXPECT_LE(outline.size(), 16384u);
    for (const POINT& p : outline) EXPECT_LE(std::hypot(double(p.x), double(p.y)), 46341.0 * 1.01);
    EXPECT_EQ(FindCGMOutlineIndex({}, POINT{}, POINT{1, 0}), 0);
}

TEST(CgmCurvesTest, CurvedElementsBecomeArcCalls) {
    CRecordedElements e;
    e.Do(2, 6, Words({0, 0, 1000, 1000}));
    e.Do(4, 15, Words({500, 500, 1, 0, 0, 1, 100}));        // CIRCULAR ARC CENTRE
    e.Do(4, 16, Words({500, 500, 1, 0, 0, 1, 100, 0}));     // ... CLOSE as a pie
    e.Do(4, 16, Words({500, 500, 1, 0, 0, 1, 100, 1}));     // ... as a chord
    e.Do(4, 17, Words({500, 500, 600, 500, 500, 550}));     // axis-aligned ELLIPSE
    e.Do(4, 18, Words({500, 500, 600, 500, 500, 550, 1, 0, 0, 1}));
    e.Do(4, 17, Words({500, 500, 571, 571, 465, 535}));     // turned: an outline polygon
    e.Do(4, 18, Words({500, 500, 571, 571, 465, 535, 1, 0, 0, 1}));
    const auto records = e.Records();
    const auto arcs = Only(records, META_ARC);
    ASSERT_EQ(arcs.size(), 2u);
    // Words: end y, end x, start y, start x, bottom, right, top, left.
    EXPECT_EQ(arcs[0].words, (std::vector<int16_t>{499, 500, 500, 501, 600, 600, 400, 400}));
    EXPECT_EQ(arcs[1].words, (std::vector<int16_t>{450, 500, 500, 600, 550, 600, 450, 400}));
    EXPECT_EQ(Only(records, META_PIE).size(), 1u);
    EXPECT_EQ(Only(records, META_CHORD).size(), 1u);
    const auto ellipses = Only(records, META_ELLIPSE);
    ASSERT_EQ(ellipses.size(), 1u);
    EXPECT_EQ(ellipses[0].words, (std::vector<int16_t>{550, 600, 450, 400}));
    ASSERT_EQ(Only(records, META_POLYGON).size(), 1u);
    EXPECT_EQ(Only(records, META_POLYGON)[0].words[0] % 4, 0);
    EXPECT_EQ(Only(records, META_POLYLINE).size(), 1u);
}

TEST(CgmCurvesTest, ThreePointArcLiesOnTheCircleThroughItsPoints) {
    CRecordedElements e;
    e.Do(2, 6, Words({0, 0, 1000, 1000}));
    // (600, 500), (500, 600), (400, 500): the upper half of the circle of centre (500, 500), radius 100.
    e.Do(4, 13, Words({600, 500, 500, 600, 400, 500}));
    // The same points the other way round draw the same arc.
    e.Do(4, 13, Words({400, 500, 500, 600, 600, 500}));
    // Collinear points: a straight line from the first to the last.
    e.Do(4, 13, Words({0, 0, 50, 50, 100, 100}));
    e.Do(4, 14, Words({600, 500, 500, 600, 400, 500, 0}));
    const auto records = e.Records();
    const auto arcs = Only(records, META_ARC);
    ASSERT_EQ(arcs.size(), 2u);
    // Page coordinates: centre (500, 500), box 400..600; counterclockwise on the page from (600, 500) to (400, 500).
    EXPECT_EQ(arcs[0].words, (std::vector<int16_t>{500, 400, 500, 600, 600, 600, 400, 400}));
    EXPECT_EQ(arcs[1].words, arcs[0].words);
    const auto lines = Only(records, META_POLYLINE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].words, (std::vector<int16_t>{2, 0, 1000, 100, 900}));
    EXPECT_EQ(Only(records, META_PIE).size(), 1u);
}

}  // namespace
