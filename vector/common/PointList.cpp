/*
 * Keeps singly linked lists whose nodes are carved from runs of aligned blocks, and flattens cubic
 * curves into such lists. AppendBezierSegment picks a level with BezierFlatnessLevel, and
 * SubdivideBezier halves the curve that many times less one, then appends points in curve order. A
 * run's nRefs starts at kNodeBlockCarver; each freed node takes one off and PointListDropBlock
 * settles the rest, so whichever comes last frees the run.
 */
#include "vector/common/PointList.h"

#include <cmath>

SPointList::~SPointList() { PointListDropBlock(this); }

void PointListInit(SPointList* list) {
    // Must precede the clearing of pBlock, or the hold on the run could no longer be given up.
    PointListDropBlock(list);
    list->nCount = 0;
    list->pHead = nullptr;
    list->pTail = nullptr;
    list->pBlock = nullptr;
    list->nBlockUsed = 0;
    list->nBlockNodes = 0;
}

// Called when the current block has no room or there is none. It moves to the next block of the
// run, or starts a new run: after the last block of a 4-block run comes a run of 8.
void* PointListCarveBlock(SPointList* list, uint32_t stride) {
    unsigned char* at = reinterpret_cast<unsigned char*>(list->pBlock);
    uint32_t blocks = 1;
    if (at) {
        SNodeBlock* first = list->pBlock->pFirst;
        size_t index = size_t(at - reinterpret_cast<unsigned char*>(first)) / kNodeBlockBytes;
        if (index + 1 < first->nBlocks) {
            auto* next = reinterpret_cast<SNodeBlock*>(at + kNodeBlockBytes);
            // Later blocks get only pFirst, which is all FreeListNode reads there before it goes
            // to the run's first block.
            next->pFirst = first;
            list->pBlock = next;
            list->nBlockUsed = uint32_t(kNodeBlockFirst + stride);
            ++list->nBlockNodes;
            return at + kNodeBlockBytes + kNodeBlockFirst;
        }
        blocks = first->nBlocks < kNodeRunMaxBlocks ? 2 * first->nBlocks : kNodeRunMaxBlocks;
    }
    // The alignment lets FreeListNode find the block by masking the node's address.
    void* memory = ::operator new(blocks * kNodeBlockBytes, std::align_val_t(kNodeBlockBytes), std::nothrow);
    if (!memory) return nullptr;
    // The old run is given up only once the new memory exists, so a failed allocation leaves the
    // list as it was. `first` may be gone after this, which is why its nBlocks was read earlier.
    PointListDropBlock(list);
    auto* first = new (memory) SNodeBlock{{kNodeBlockCarver}, blocks, nullptr};
    first->pFirst = first;
    list->pBlock = first;
    list->nBlockUsed = uint32_t(kNodeBlockFirst + stride);
    list->nBlockNodes = 1;
    return static_cast<unsigned char*>(memory) + kNodeBlockFirst;
}

void PointListDropBlock(SPointList* list) {
    SNodeBlock* block = list->pBlock;
    if (!block) return;
    SNodeBlock* first = block->pFirst;
    list->pBlock = nullptr;
    // With 3 nodes carved and 1 already freed, nRefs is kNodeBlockCarver - 1; taking off
    // kNodeBlockCarver - 3 leaves 2, the live nodes. Had all 3 been freed, nRefs would equal
    // `hold` and the run goes here.
    uint32_t hold = kNodeBlockCarver - list->nBlockNodes;
    list->nBlockUsed = 0;
    list->nBlockNodes = 0;
    if (first->nRefs.fetch_sub(hold, std::memory_order_acq_rel) == hold) FreeNodeBlock(first);
}

void FreeNodeBlock(SNodeBlock* first) {
    first->~SNodeBlock();
    ::operator delete(first, std::align_val_t(kNodeBlockBytes));
}

uint32_t PointListCount(const SPointList* list) { return list->nCount; }

SListNode* PointListPopFront(SPointList* list) {
    if (!list->pHead || !list->pTail) return nullptr;
    SListNode* node = list->pHead;
    list->pHead = node->pNext;
    --list->nCount;
    if (!list->pHead) {
        list->pTail = nullptr;
        list->nCount = 0;
        // The node being returned still counts in nRefs, so its memory lasts until the caller
        // frees it.
        PointListDropBlock(list);
    }
    return node;
}

void PointListAppend(SPointList* list, SListNode* node) {
    if (!node) return;
    node->pNext = nullptr;
    if (list->pHead && list->pTail) {
        node->pNext = list->pTail->pNext;
        list->pTail->pNext = node;
        list->pTail = node;
        ++list->nCount;
    } else {
        list->pHead = node;
        list->pTail = node;
        list->nCount = 1;
    }
}

int32_t RoundHalfAway(double value) {
    // Caught here because NaN would pass both range tests below and reach the cast, which is
    // undefined for it. The range tests guard the cast likewise.
    if (std::isnan(value)) return 0;
    double r = value > 0 ? value + 0.5 : value - 0.5;
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);  // truncates toward zero
}

// Handles resting on their anchors give 0 for both sums, so level 0. Evenly spaced points on a
// line do not: x of 0, 10, 20, 30 gives d2 = 20, so level 3.
int BezierFlatnessLevel(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    double d1 = std::fabs(x1 + x2 - x0 - x3) + std::fabs(y1 + y2 - y0 - y3);
    double d2 = std::fabs(x0 + x2 - x1 - x3) + std::fabs(y0 + y2 - y1 - y3);
    double d = d1 > d2 ? d1 : d2;
    // Not a regular progression: four times up to 16, twice up to 64, steps
    // of 32 up to 128, then twice again.
    static constexpr double kBounds[] = {1, 4, 16, 32, 64, 96, 128, 256, 512};
    for (int level = 0; level < 9; ++level) {
        if (d <= kBounds[level]) return level;
    }
    return 9;  // above 512, or not a number
}

namespace {

void AppendIntPoint(SPointList* list, double x, double y) {
    SIntPointNode* node = AllocListNode<SIntPointNode>(list);
    if (!node) return;
    node->x = RoundHalfAway(x);
    node->y = RoundHalfAway(y);
    PointListAppend(list, node);
}

}  // namespace

void SubdivideBezier(SPointList* list, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                     double y3, int level) {
    if (level < 1) level = 1;
    // The first half recurses, the second continues here: at most level - 1
    // nested calls.
    while (level != 1) {
        // The halving at the middle parameter: (mx, my) lies on the curve and ends the first half
        // and starts the second. All the points are worked out before x0 to y2 are overwritten
        // below.
        double ax = (x0 + x1) / 2, ay = (y0 + y1) / 2;
        double bx = (x0 + 2 * x1 + x2) / 4, by = (y0 + 2 * y1 + y2) / 4;
        double mx = (x0 + 3 * x1 + 3 * x2 + x3) / 8, my = (y0 + 3 * y1 + 3 * y2 + y3) / 8;
        double cx = (x1 + 2 * x2 + x3) / 4, cy = (y1 + 2 * y2 + y3) / 4;
        double dx = (x2 + x3) / 2, dy = (y2 + y3) / 2;
        // The first half must be appended before the loop goes on, or the points would be out of
        // order. Level 3 makes two halves of level 2, four of level 1, and 8 points.
        SubdivideBezier(list, x0, y0, ax, ay, bx, by, mx, my, level - 1);
        x0 = mx, y0 = my, x1 = cx, y1 = cy, x2 = dx, y2 = dy;
        --level;
    }
    AppendIntPoint(list, 0.125 * x0 + 0.375 * x1 + 0.375 * x2 + 0.125 * x3,
                   0.125 * y0 + 0.375 * y1 + 0.375 * y2 + 0.125 * y3);
    AppendIntPoint(list, x3, y3);
}

void AppendBezierSegment(SPointList* list, const SShapeNode* from, const SShapeNode* to) {
    int level = BezierFlatnessLevel(from->dX, from->dY, from->dOutX, from->dOutY, to->dInX, to->dInY, to->dX, to->dY);
    // Handled apart because SubdivideBezier raises level 0 to 1 and would add a midpoint.
    if (level == 0) {
        AppendIntPoint(list, to->dX, to->dY);
        return;
    }
    SubdivideBezier(list, from->dX, from->dY, from->dOutX, from->dOutY, to->dInX, to->dInY, to->dX, to->dY, level);
}
