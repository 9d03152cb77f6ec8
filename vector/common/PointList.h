// Point runs passed between the metafile record handlers, the shape builders,
// the curve fitter and the metafile converters: a singly linked list of
// nodes the user allocates (AllocListNode) and frees after taking them out
// (FreeListNode); the list itself only links. Also the Bezier flattener that
// the WMF writer, which has no curve record, draws curves with.
#pragma once

#include <cstdint>
#include <new>

#include "framework/host/ImageRecords.h"

struct SListNode {
    SListNode* pNext = nullptr;
};

#pragma pack(push, 1)
struct SIntPointNode : SListNode {
    int32_t x = 0;
    int32_t y = 0;
};

struct SPointNode : SListNode {
    double x = 0;
    double y = 0;
};

// One anchor of a path in list form, the content of a shape point.
struct SPathNode : SListNode {
    double x = 0;
    double y = 0;
    double xIn = 0;  // equal to x for a straight anchor
    double yIn = 0;
    double xOut = 0;
    double yOut = 0;
    uint8_t bFigureStart = 0;
    uint16_t wPointKind = 0;  // 0 straight, 1 curve; 0x80 closes the figure after this anchor
};
#pragma pack(pop)

constexpr uint16_t kPathPointCurve = 0x01;
constexpr uint16_t kPathPointClose = 0x80;

struct SPointList {
    uint32_t nCount = 0;
    SListNode* pHead = nullptr;
    SListNode* pTail = nullptr;
};

// Zero-filled nodes, null without memory.
template <typename Node>
Node* AllocListNode() {
    return new (std::nothrow) Node();
}
template <typename Node>
void FreeListNode(Node* node) {
    delete node;
}

void PointListInit(SPointList* list);
uint32_t PointListCount(const SPointList* list);
// Null (nothing changed) when the head or the tail is null.
SListNode* PointListPopFront(SPointList* list);
// A null node is ignored; into a list whose head or tail is null the node
// starts a new one-node list.
void PointListAppend(SPointList* list, SListNode* node);

// Pops the first node as the kind the user put in.
template <typename Node>
Node* PointListPop(SPointList* list) {
    return static_cast<Node*>(PointListPopFront(list));
}

// Pops and frees every node of the kind the list holds.
template <typename Node>
void PointListFree(SPointList* list) {
    while (Node* node = PointListPop<Node>(list)) FreeListNode(node);
}

// Subdivision level 0..9 (2^level points) for the cubic from (x0, y0) to
// (x3, y3) with controls (x1, y1) and (x2, y2).
int BezierFlatnessLevel(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3);

// Appends the 2^level points of the curve at the parameters k / 2^level,
// k = 1 .. 2^level, rounded half away from zero; level at least 1. A point
// whose node cannot be allocated is left out.
void SubdivideBezier(SPointList* list, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                     double y3, int level);

// Appends the points of the segment between two shape points (the start
// excluded): only the end when the curve is flat enough.
void AppendBezierSegment(SPointList* list, const SShapeNode* from, const SShapeNode* to);

// Rounds half away from zero: 2.5 gives 3, -2.5 gives -3, -0.5 gives -1.
// Values beyond the 32-bit range are clamped to it.
int32_t RoundHalfAway(double value);
