/*
 * Releases what layer and shape records own: pixel storage for layers, and counted memory blocks
 * for shapes. A shape's type selects the path: text goes through its elements, paths drop their
 * nodes, and both end in the same stroke group cleanup, which empties two paints and a dash list.
 * Handles are nulled and counts zeroed along the way, so a second pass over the same record finds
 * nothing to release.
 */
#include "framework/host/ImageRecords.h"

#include "framework/host/EntryGuard.h"
#include "framework/host/ShapeStyle.h"
#include "platform/memory/LockedBlock.h"

namespace {

// Drops the one reference a record field holds.
void ReleaseHandle(IBinAccessor*& handle) {
    if (handle) handle->Release();
    handle = nullptr;
}

// Both paints are emptied whatever bStroked and bFilled say, since a paint that is switched off
// can still hold gradient blocks.
void FreeStrokeGroup(SStrokeGroup& group) {
    ReleaseHandle(group.dashStyle.hDashes);
    group.dashStyle.nDashCount = 0;
    FreeShapeStyle(&group.styStroke);
    FreeShapeStyle(&group.styFill);
}

void FreeBuffer(CRowIterator& buffer) {
    if (buffer.HasStorage()) buffer.FreeStorage();
}

// The elements of a text shape. The count comes from the record, so only as
// many elements as the block holds are visited.
void FreeTextElements(SShapeData& shape) {
    IBinAccessor* block = shape.hElements;
    const uint64_t held = _QMM_GlobalSize(block) / sizeof(STextElement);
    // With a recorded count of 5 and room for 3 whole elements, 3 are visited.
    const uint64_t count = shape.nElementCount < held ? shape.nElementCount : held;
    if (count > 0) {
        if (const CLockedBlock locked{block}) {
            auto* elements = reinterpret_cast<STextElement*>(locked.Data());
            // Nested handles must go before the block that stores them, or their references would
            // be lost.
            for (uint64_t i = 0; i < count; ++i)
                if (elements[i].nKind == 2) FreeStrokeGroup(elements[i].oStrokeGroup);
        }
    }
    ReleaseHandle(shape.hElements);
    shape.nElementCount = 0;
}

}  // namespace

// Colour, paint kinds and the other gradient values stay as they were.
CErrorAutoThrow FreeShapeStyle(SShapeStyle* style) {
    if (!style) return eErrInvalidParameter;
    ReleaseHandle(style->oGradient.hColorStops);
    ReleaseHandle(style->oGradient.hOpacityStops);
    style->oGradient.wColorStopCount = 0;
    style->oGradient.wOpacityStopCount = 0;
    return eErrNone;
}

CErrorAutoThrow FreeLayer(SLayerData* layer) {
    if (!layer) return eErrInvalidParameter;
    return GuardService(eErrInvalidParameter, [&] {
        FreeBuffer(layer->itImageAlt);
        FreeBuffer(layer->itImage);
        FreeBuffer(layer->itTransparency);
        FreeBuffer(layer->itMask);
    });
}

CErrorAutoThrow FreeShape(SShapeData* shape) {
    if (!shape) return eErrInvalidParameter;
    return GuardService(eErrInvalidParameter, [&] {
        // Text and path members overlap in a union, so the type must be known before a shared flag
        // or handle is read.
        switch (shape->nShapeType) {
            case 1:
                if (!shape->bTextShared && shape->hElements) FreeTextElements(*shape);
                break;
            case 2:
            case 3:
            case 4:
            case 6:
            case 7:
                if (!shape->bPathShared) {
                    ReleaseHandle(shape->hNodes);
                    shape->nNodeCount = 0;
                    FreeStrokeGroup(shape->oStrokeGroup);
                }
                break;
            // Type 5 and unknown types are left untouched and still report success.
            default:
                break;
        }
    });
}

// Judged by storage alone; nLayerType plays no part.
bool IsBackgroundLayer(const SLayerData* layer) {
    return layer && layer->itImage.HasStorage() && !layer->itTransparency.HasStorage();
}
