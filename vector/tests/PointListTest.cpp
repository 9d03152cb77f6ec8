// The point list's linking rules, the flattener's level table and its points,
// and the rounding every coordinate goes through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "vector/common/PointList.h"

namespace {

std::vector<SIntPointNode> Drain(SPointList* list) {
    std::vector<SIntPointNode> out;
    while (SIntPointNode* n = PointListPop<SIntPointNode>(list)) {
        out.push_back(*n);
        FreeListNode(n);
    }
    return out;
}

SShapeNode Anchor(double x, double y, double inX, double inY, double outX, double outY) {
    SShapeNode n{};
    n.dX = x, n.dY = y, n.dInX = inX, n.dInY = inY, n.dOutX = outX, n.dOutY = outY;
    return n;
}

TEST(PointListTest, PopAndAppendKeepCountAndEnds) {
    SPointList list;
    PointListInit(&list);
    EXPECT_EQ(PointListPopFront(&list), nullptr);
    PointListAppend(&list, nullptr);
    EXPECT_EQ(PointListCount(&list), 0u);

    SPointNode a, b, c;
    PointListAppend(&list, &a);
    PointListAppend(&list, &b);
    PointListAppend(&list, &c);
    EXPECT_EQ(PointListCount(&list), 3u);
    EXPECT_EQ(list.pTail, &c);
    EXPECT_EQ(PointListPopFront(&list), &a);
    EXPECT_EQ(PointListPopFront(&list), &b);
    EXPECT_EQ(PointListCount(&list), 1u);
    EXPECT_EQ(PointListPopFront(&list), &c);
    EXPECT_EQ(PointListCount(&list), 0u);
    EXPECT_EQ(list.pHead, nullptr);
    EXPECT_EQ(list.pTail, nullptr);
    EXPECT_EQ(PointListPopFront(&list), nullptr);

    // A half-empty list (head without tail) starts again with the new node.
    list.pHead = &a;
    list.pTail = nullptr;
    list.nCount = 5;
    PointListAppend(&list, &b);
    EXPECT_EQ(list.pHead, &b);
    EXPECT_EQ(list.pTail, &b);
    EXPECT_EQ(list.nCount, 1u);
    EXPECT_EQ(b.pNext, nullptr);
}

TEST(PointListTest, FlatnessLevelFollowsTheBoundTable) {
    struct {
        double d;
        int level;
    } cases[] = {{0, 0},  {1.0, 0},  {1.5, 1},  {4, 1},    {4.01, 2},  {16, 2},   {32, 3},   {33, 4},
                 {64, 4}, {96, 5},   {97, 6},   {128, 6},  {256, 7},   {257, 8},  {512, 8},  {512.5, 9},
                 {1e9, 9}, {std::numeric_limits<double>::quiet_NaN(), 9}};
    for (const auto& c : cases) {
        // d1 = |x1 + x2 - x0 - x3| with the controls lifted along x only.
        EXPECT_EQ(BezierFlatnessLevel(0, 0, c.d, 0, 0, 0, 0, 0), c.level) << c.d;
    }
    // d2 alone decides as well (d1 = 0 here).
    EXPECT_EQ(BezierFlatnessLevel(0, 0, 50, 0, 0, 0, 50, 0), 6);  // d2 = 100
}

TEST(PointListTest, SegmentPointsAreTheCurveAtEvenParameters) {
    SPointList list;
    PointListInit(&list);
    SShapeNode from = Anchor(0, 0, 0, 0, 0, 100);
    SShapeNode to = Anchor(100, 0, 100, 100, 100, 0);
    AppendBezierSegment(&list, &from, &to);
    std::vector<SIntPointNode> pts = Drain(&list);
    ASSERT_EQ(pts.size(), 128u);
    EXPECT_EQ(pts[63].x, 50);
    EXPECT_EQ(pts[63].y, 75);
    EXPECT_EQ(pts.back().x, 100);
    EXPECT_EQ(pts.back().y, 0);
    for (size_t k = 0; k < pts.size(); ++k) {
        double t = double(k + 1) / 128;
        double x = 3 * t * t * (1 - t) * 100 + t * t * t * 100;
        double y = 3 * t * (1 - t) * (1 - t) * 100 + 3 * t * t * (1 - t) * 100;
        EXPECT_EQ(pts[k].x, RoundHalfAway(x)) << k;
        EXPECT_EQ(pts[k].y, RoundHalfAway(y)) << k;
    }
}

TEST(PointListTest, FlatSegmentsGiveTheirEndOnly) {
    SPointList list;
    PointListInit(&list);
    // Controls on the anchors: one point, the end; the start is never appended.
    SShapeNode a = Anchor(-7.5, 2.5, -7.5, 2.5, -7.5, 2.5);
    SShapeNode b = Anchor(-2.5, 2.5, -2.5, 2.5, -2.5, 2.5);
    AppendBezierSegment(&list, &a, &b);
    std::vector<SIntPointNode> one = Drain(&list);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].x, -3);
    EXPECT_EQ(one[0].y, 3);

    // d = 1.5: level 1, the middle and the end.
    SShapeNode c = Anchor(0, 0, 0, 0, 1.5, 0);
    SShapeNode d = Anchor(10, 0, 10, 0, 10, 0);
    AppendBezierSegment(&list, &c, &d);
    std::vector<SIntPointNode> two = Drain(&list);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].x, RoundHalfAway(0.375 * 1.5 + 0.375 * 10 + 0.125 * 10));
    EXPECT_EQ(two[1].x, 10);
}

TEST(PointListTest, RoundHalfAwayFromZero) {
    struct {
        double in;
        int32_t out;
    } cases[] = {{2.5, 3},        {-2.5, -3},          {-0.5, -1},     {0.49, 0},    {0, 0},
                 {-0.49, 0},      {1e12, INT32_MAX},   {-1e12, INT32_MIN},
                 {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(RoundHalfAway(c.in), c.out) << c.in;
}

// Nodes share blocks: across many blocks, two lists carving in turn, nodes
// outliving their list and freed in any order, each node keeps its own bytes.
// The sanitizer build catches a block freed early or never.
TEST(PointListTest, NodesFromSharedBlocksStayApartAndAllGo) {
    SPointList ints, paths;
    PointListInit(&ints);
    PointListInit(&paths);
    const int n = 3000;  // several blocks of each kind
    for (int i = 0; i < n; ++i) {
        SIntPointNode* a = AllocListNode<SIntPointNode>(&ints);
        SPathNode* b = AllocListNode<SPathNode>(&paths);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->x | a->y, 0);
        EXPECT_EQ(b->x + b->yOut + b->bFigureStart + b->wPointKind, 0);
        a->x = i, a->y = -i;
        b->x = i, b->yOut = 2.0 * i, b->wPointKind = uint16_t(i);
        PointListAppend(&ints, a);
        PointListAppend(&paths, b);
    }
    std::vector<SIntPointNode*> kept;
    for (int i = 0; i < n; ++i) {
        SIntPointNode* a = PointListPop<SIntPointNode>(&ints);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->x, i);
        EXPECT_EQ(a->y, -i);
        if (i % 3) {
            FreeListNode(a);
        } else {
            kept.push_back(a);
        }
    }
    EXPECT_EQ(ints.pBlock, nullptr);
    // The list carves again after it emptied; the nodes it gave up stay good.
    SShapeNode from = Anchor(0, 0, 0, 0, 0, 100);
    SShapeNode to = Anchor(100, 0, 100, 100, 100, 0);
    AppendBezierSegment(&ints, &from, &to);
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        EXPECT_EQ((*it)->x, -(*it)->y);
        FreeListNode(*it);
    }
    std::vector<SIntPointNode> curve = Drain(&ints);
    ASSERT_EQ(curve.size(), 128u);
    EXPECT_EQ(curve.back().x, 100);
    // Half taken out, the rest freed with the list.
    for (int i = 0; i < n / 2; ++i) {
        SPathNode* b = PointListPop<SPathNode>(&paths);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->x, i);
        EXPECT_EQ(b->yOut, 2.0 * i);
        uint16_t kind = b->wPointKind;  // packed: compared as a copy
        EXPECT_EQ(kind, uint16_t(i));
        FreeListNode(b);
    }
    EXPECT_EQ(PointListCount(&paths), uint32_t(n - n / 2));
    PointListFree<SPathNode>(&paths);
    EXPECT_EQ(PointListCount(&paths), 0u);
    EXPECT_EQ(paths.pBlock, nullptr);
}

// A list that carved and is gone, or is set up again, without ever popping to
// empty lets its run go once the nodes it gave out are freed (the sanitizer
// build reports the run otherwise).
TEST(PointListTest, RunGoesWithTheListHoweverItWasEmptied) {
    std::vector<SPointNode*> moved;
    {
        SPointList carver;
        for (int i = 0; i < 600; ++i) moved.push_back(AllocListNode<SPointNode>(&carver));
        ASSERT_NE(carver.pBlock, nullptr);
    }
    SPointList other;
    for (SPointNode* node : moved) PointListAppend(&other, node);
    moved.clear();
    // Relinked by hand, never popped: setting the list up again gives up its
    // hold; the nodes go one by one.
    SPointList again;
    SPointNode* stray = AllocListNode<SPointNode>(&again);
    PointListInit(&again);
    EXPECT_EQ(again.pBlock, nullptr);
    FreeListNode(stray);
    PointListFree<SPointNode>(&other);
}

}  // namespace
