// Point runs passed between the metafile record handlers, the shape builders,
// the curve fitter and the metafile converters: a singly linked list of
// nodes the user allocates for a list (AllocListNode) and frees after taking
// them out (FreeListNode). Also the Bezier flattener that the WMF writer,
// which has no curve record, draws curves with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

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

// Flattening makes hundreds of nodes per curve, so nodes are carved from
// aligned blocks instead of one heap allocation each. A list takes blocks in
// runs, each run twice the last (up to 64); a run counts its live nodes plus
// the list still carving from it and goes when both are gone. A node finds
// its block, and the block its run, from the node's address, so the node
// layout stays as is.
struct SNodeBlock {
    std::atomic<uint32_t> nRefs;  // in the run's first block only
    uint32_t nBlocks;             // likewise
    SNodeBlock* pFirst;
};
constexpr size_t kNodeBlockBytes = 4096;
constexpr size_t kNodeBlockFirst = 16;  // past the header, 8-aligned
constexpr uint32_t kNodeRunMaxBlocks = 64;
// Held by a run for its carving list: it never runs out before the list's
// own nodes, which number fewer than the run's bytes.
constexpr uint32_t kNodeBlockCarver = 0x80000000u;

struct SPointList {
    uint32_t nCount = 0;
    SListNode* pHead = nullptr;
    SListNode* pTail = nullptr;
    // The block new nodes come from, its next free byte, and the nodes carved
    // from its run so far.
    SNodeBlock* pBlock = nullptr;
    uint32_t nBlockUsed = 0;
    uint32_t nBlockNodes = 0;

    SPointList() = default;
    // The list's hold on its run goes with it, however it was emptied; a
    // copy would drop that hold twice.
    ~SPointList();
    SPointList(const SPointList&) = delete;
    SPointList& operator=(const SPointList&) = delete;
};

// Room for a node of stride bytes from the next block; null without memory.
void* PointListCarveBlock(SPointList* list, uint32_t stride);
// Gives up the list's hold on its block; the block goes once its nodes do.
void PointListDropBlock(SPointList* list);
void FreeNodeBlock(SNodeBlock* first);

// A zero-filled node for the list, null without memory. It must be appended
// to that list (or freed) before the list is emptied for good.
template <typename Node>
Node* AllocListNode(SPointList* list) {
    static_assert(std::is_trivially_destructible_v<Node>);
    constexpr uint32_t stride = (sizeof(Node) + 7) & ~uint32_t(7);
    static_assert(stride <= kNodeBlockBytes - kNodeBlockFirst);
    void* at;
    if (list->pBlock && list->nBlockUsed <= kNodeBlockBytes - stride) {
        at = reinterpret_cast<unsigned char*>(list->pBlock) + list->nBlockUsed;
        list->nBlockUsed += stride;
        ++list->nBlockNodes;
    } else {
        at = PointListCarveBlock(list, stride);
        if (!at) return nullptr;
    }
    return new (at) Node();
}

// Any node AllocListNode gave, from any list, on any thread.
template <typename Node>
void FreeListNode(Node* node) {
    static_assert(std::is_trivially_destructible_v<Node>);
    if (!node) return;
    auto* block = reinterpret_cast<SNodeBlock*>(reinterpret_cast<uintptr_t>(node) & ~uintptr_t(kNodeBlockBytes - 1));
    block = block->pFirst;
    if (block->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeNodeBlock(block);
}

// Empties the links and gives up the list's block; nodes still linked stay the caller's to free.
void PointListInit(SPointList* list);
uint32_t PointListCount(const SPointList* list);
// Null (nothing changed) when the head or the tail is null. Taking the last
// node lets the list's block go once its nodes are freed.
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
