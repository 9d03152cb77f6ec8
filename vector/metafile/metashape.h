// The shape builders of a metafile import: each turns one record's geometry,
// in logical coordinates, into a shape in shape space with the pen and brush
// of the tracked DC, and queues it on the import context.
//
// Builders return 1 when they queued a shape or the input makes none, and 0
// when a memory block could not be had (nothing is queued then). A DC whose
// window extent is zero has no usable mapping: the shape is skipped.
#pragma once

#include <cstdint>

#include "platform/memory/LockedBlock.h"
#include "vector/metafile/metacommon.h"

// Kinds of BuildArcShape.
constexpr int kMetaArc = 2;
constexpr int kMetaChord = 3;
constexpr int kMetaPie = 4;
constexpr int kMetaArcTo = 5;
constexpr int kMetaAngleArc = 6;

// Names of the builders that choose their own.
constexpr UINT kIdsAngleArc = 9501;
constexpr UINT kIdsArc = 9502;
constexpr UINT kIdsArcTo = 9503;
constexpr UINT kIdsChord = 9504;
constexpr UINT kIdsPie = 9505;
constexpr UINT kIdsEllipse = 9506;
constexpr UINT kIdsRoundRect = 9530;

// False when the window extent is zero in either direction.
bool HasUsableMapping(const SMetaDCState* dc);
// Logical to shape space: viewport origin (scaled) + (p - window origin) x
// viewport extent / window extent. Needs a usable mapping.
void MapToShape(const SMetaDCState* dc, double x, double y, double* shapeX, double* shapeY);

// The style of a zeroed shape from the DC: pen, brush, miter limit, stroke
// width and the dash pattern of a thin styled pen. Null: nothing happens.
void SetShapeStyleFromDC(SShapeData* shape, const SMetaDCState* dc);

// rect: left, top, right, bottom of the ellipse; start and end: the radial
// points. Arc-to also moves the DC's current position to the arc's end.
int BuildArcShape(SMetaDCState* dc, SMetaImportContext* context, int kind, const double rect[4],
                  const double start[2], const double end[2]);
int BuildEllipseShape(SMetaDCState* dc, SMetaImportContext* context, double left, double top, double right,
                      double bottom);
int BuildRoundRectShape(SMetaDCState* dc, SMetaImportContext* context, double left, double top, double right,
                        double bottom, double cornerWidth, double cornerHeight);
int BuildRectangleShape(SMetaDCState* dc, SMetaImportContext* context, double left, double top, double right,
                        double bottom, UINT nameId);

// The list builders take SPathNodes and empty the list (its nodes freed),
// whether or not a shape comes of it; when a block cannot be had they leave
// it as it was.
int BuildPolyShape(SMetaDCState* dc, SMetaImportContext* context, SPointList* anchors, bool closed, UINT nameId);
// figureSizes: the nodes of each figure in list order. Sizes that add up to
// more than the list holds make no shape. closeMode false (poly-polylines)
// closes no figure and drops figures of fewer than two distinct points.
int BuildPolyPolyShape(SMetaDCState* dc, SMetaImportContext* context, SPointList* anchors, bool closeMode,
                       UINT nameId, uint32_t figureCount, const uint32_t figureSizes[]);
// The nodes as they stand: figure starts and kinds copied, nothing closed.
int BuildPathShape(SMetaDCState* dc, SMetaImportContext* context, SPointList* anchors, UINT nameId);

// szName from the language module's text `id` (empty when it has none).
void SetShapeName(SShapeData* shape, UINT id);

// A zeroed node in its own block, which stays locked while the node is
// queued; its handle in hSelf. Null without memory.
SMetaShapeNode* AllocShapeNode();
// A node's own block, unlocked and freed. The shape's blocks are not
// touched: they went to the host, or FreeShape released them.
void FreeShapeNodeBlock(SMetaShapeNode* node);
// A shape node being built with its one block of points or text elements;
// both are freed (with what the shape holds) unless the node is queued.
class CShapeNodeBuild {
public:
    CShapeNodeBuild() = default;
    ~CShapeNodeBuild();
    CShapeNodeBuild(const CShapeNodeBuild&) = delete;
    CShapeNodeBuild& operator=(const CShapeNodeBuild&) = delete;

    bool AllocNode();
    // A zeroed block, locked until Queue; false without memory.
    bool AllocBlock(size_t bytes);
    SShapeData& Shape() { return m_pNode->oShape; }
    uint8_t* Block() { return m_oBlock.Data(); }
    // The block goes to `handle` with one reference and the node, named, to
    // the context's queue.
    void Queue(SMetaImportContext* context, IBinAccessor*& handle, UINT nameId);

private:
    SMetaShapeNode* m_pNode = nullptr;
    CLockedBlock m_oBlock;
};

// Every node of the shape queue, with its shape's blocks.
void FreeQueuedShapes(SMetaImportContext* context);
