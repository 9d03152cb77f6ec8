#include "native/lmdpathshape.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/QFile.h"
#include "native/lmdshapestyle.h"
#include "platform/memory/LockedBlock.h"

namespace lmd {

namespace {

constexpr uint32_t kOldPathChunk = 54;
constexpr uint32_t kShortPathChunk = 60;
constexpr uint32_t kFullPathChunk = 180;
constexpr uint32_t kCountChunkSize = 8;

bool HasMatrix(uint32_t type) { return type == 3 || type == 6 || type == 7; }

// The stored order of the six parameters.
constexpr int kParamOrder[6] = {1, 0, 2, 3, 5, 4};

void GetLineFields(const uint8_t* p, SStrokeGroup& g, bool wholeWidth) {
    g.bStroked = OneIfSet(p[4]);
    g.bFilled = OneIfSet(p[5]);
    g.bDashed = OneIfSet(p[6]);
    // The oldest form keeps the width as a whole number, two bytes.
    const uint8_t* c = p + (wholeWidth ? 9 : 15);
    g.dLineWidth = wholeWidth ? double(GetLE16(p + 7)) : GetLEDouble(p + 7);
    g.nStartCap = c[0];
    g.bStartCapFlag = OneIfSet(c[1]);
    g.dStartCap1 = GetLEDouble(c + 2);
    g.dStartCap2 = GetLEDouble(c + 10);
    g.nEndCap = c[18];
    g.bEndCapFlag = OneIfSet(c[19]);
    g.dEndCap1 = GetLEDouble(c + 20);
    g.dEndCap2 = GetLEDouble(c + 28);
    g.nJoin = c[36];
    g.dMiterLimit = GetLEDouble(c + 37);
}

void PutLineFields(uint8_t* p, const SStrokeGroup& g) {
    p[4] = OneIfOne(g.bStroked);
    p[5] = OneIfOne(g.bFilled);
    p[6] = OneIfOne(g.bDashed);
    PutLEDouble(p + 7, g.dLineWidth);
    p[15] = uint8_t(g.nStartCap);
    p[16] = OneIfOne(g.bStartCapFlag);
    PutLEDouble(p + 17, g.dStartCap1);
    PutLEDouble(p + 25, g.dStartCap2);
    p[33] = uint8_t(g.nEndCap);
    p[34] = OneIfOne(g.bEndCapFlag);
    PutLEDouble(p + 35, g.dEndCap1);
    PutLEDouble(p + 43, g.dEndCap2);
    p[51] = uint8_t(g.nJoin);
    PutLEDouble(p + 52, g.dMiterLimit);
}

// Maps a point through the matrix, the point taken as a column (x, y, 1).
void TransformPoint(const double m[9], double& x, double& y) {
    const double tx = m[0] * x + m[1] * y + m[2];
    const double ty = m[3] * x + m[4] * y + m[5];
    const double w = m[6] * x + m[7] * y + m[8];
    if (w != 0.0 && w != 1.0) {
        x = tx / w;
        y = ty / w;
    } else {
        x = tx;
        y = ty;
    }
}

// A matrix that moves nothing: the identity, and also the all-zero matrix
// that paths without one carry, which would otherwise collapse every node.
bool LeavesNodes(const double m[9]) {
    static const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool isIdentity = true, isZero = true;
    for (int i = 0; i < 9; ++i) {
        isIdentity = isIdentity && m[i] == identity[i];
        isZero = isZero && m[i] == 0.0;
    }
    return isIdentity || isZero;
}

void WritePath(SLmdWriteContext& context, const SShapeData& shape, bool full, const double* transform) {
    if (shape.cbTypeData != kPathTypeData) ThrowQuorError(eErrInvalidParameter);
    CLockedBlock nodes;
    if (shape.nNodeCount > 0) {
        nodes = CLockedBlock(shape.hNodes);
        if (!nodes || shape.nNodeCount > 0xFFFFFFFFu / kNodeSize ||
            nodes.Size() < size_t(shape.nNodeCount) * kNodeSize)
            ThrowQuorError(eErrInvalidParameter);
    }
    vcQFile& file = *context.pFile;
    const SStrokeGroup& g = shape.oStrokeGroup;
    uint8_t chunk[kFullPathChunk] = {};
    const uint32_t size = full ? kFullPathChunk : kShortPathChunk;
    PutLE32(chunk, size);
    PutLineFields(chunk, g);
    if (full) {
        for (int i = 0; i < 6; ++i) PutLEDouble(chunk + 60 + 8 * i, shape.adShapeParams[kParamOrder[i]]);
        for (int i = 0; i < 9; ++i) PutLEDouble(chunk + 108 + 8 * i, shape.adMatrix[i]);
    }
    WriteBytes(file, chunk, size);
    WriteStrokeStyles(file, g);
    uint8_t count[kCountChunkSize];
    PutLE32(count, kCountChunkSize);
    PutLE32(count + 4, shape.nNodeCount);
    WriteBytes(file, count, sizeof count);
    for (uint32_t i = 0; i < shape.nNodeCount; ++i) {
        SShapeNode node;
        std::memcpy(&node, nodes.Data() + size_t(i) * kNodeSize, sizeof node);
        if (transform) {
            TransformPoint(transform, node.dX, node.dY);
            TransformPoint(transform, node.dInX, node.dInY);
            TransformPoint(transform, node.dOutX, node.dOutY);
        }
        uint8_t n[kNodeChunkSize];
        PutLE32(n, kNodeChunkSize);
        const double xy[6] = {node.dX, node.dY, node.dInX, node.dInY, node.dOutX, node.dOutY};
        for (int k = 0; k < 6; ++k) PutLEDouble(n + 4 + 8 * k, xy[k]);
        n[52] = node.bFigureStart;
        PutLE16(n + 53, node.wNodeFlags);
        WriteBytes(file, n, sizeof n);
    }
}

}  // namespace

void ReadPathShape(SLmdDecodeContext& context, SShapeData& shape, uint32_t type, uint64_t end) {
    shape.cbTypeData = kPathTypeData;
    const uint32_t minimum = context.wVersion < 7 ? kOldPathChunk : HasMatrix(type) ? kFullPathChunk : kShortPathChunk;
    uint32_t size = 0;
    SStrokeGroup& g = shape.oStrokeGroup;
    {
        CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, end, minimum, &size));
        const uint8_t* p = chunk.Data();
        // Any size but the two short forms is the full form, which must then be whole.
        if (size != kOldPathChunk && size != kShortPathChunk && size < kFullPathChunk)
            ThrowQuorError(eErrBadNativeData);
        GetLineFields(p, g, size == kOldPathChunk);
        if (size >= kFullPathChunk) {
            for (int i = 0; i < 6; ++i) shape.adShapeParams[kParamOrder[i]] = GetLEDouble(p + 60 + 8 * i);
            for (int i = 0; i < 9; ++i) shape.adMatrix[i] = GetLEDouble(p + 108 + 8 * i);
        }
    }
    ReadStrokeStyles(context, g, end);
    {
        CLockedBlock count = CLockedBlock::Lock(LoadChunk(context, end, kCountChunkSize));
        shape.nNodeCount = GetLE32(count.Data() + 4);
    }
    if (shape.nNodeCount == 0) return;
    // Every node needs its chunk before the end: a count the data cannot hold allocates nothing.
    const uint64_t need = uint64_t(shape.nNodeCount) * kNodeChunkSize;
    if (need > 0xFFFFFFFFu || uint64_t(shape.nNodeCount) * kNodeSize > 0xFFFFFFFFu ||
        FewerBytesLeft(*context.pFile, uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu)), uint32_t(need)))
        ThrowQuorError(eErrBadNativeData);
    CLockedBlock nodes = CLockedBlock::Allocate(size_t(shape.nNodeCount) * kNodeSize);
    for (uint32_t i = 0; i < shape.nNodeCount; ++i) {
        CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, end, kNodeChunkSize));
        const uint8_t* p = chunk.Data();
        SShapeNode node{};
        node.dX = GetLEDouble(p + 4);
        node.dY = GetLEDouble(p + 12);
        node.dInX = GetLEDouble(p + 20);
        node.dInY = GetLEDouble(p + 28);
        node.dOutX = GetLEDouble(p + 36);
        node.dOutY = GetLEDouble(p + 44);
        node.bFigureStart = OneIfSet(p[52]);
        node.wNodeFlags = GetLE16(p + 53);
        // A control point that is not a number falls back on its node.
        if (std::isnan(node.dInX)) node.dInX = node.dX;
        if (std::isnan(node.dInY)) node.dInY = node.dY;
        if (std::isnan(node.dOutX)) node.dOutX = node.dX;
        if (std::isnan(node.dOutY)) node.dOutY = node.dY;
        std::memcpy(nodes.Data() + size_t(i) * kNodeSize, &node, sizeof node);
    }
    shape.hNodes = nodes.Detach().Detach();
}

void WritePathShape(SLmdWriteContext& context, const SShapeData& shape, uint32_t type) {
    WritePath(context, shape, HasMatrix(type), nullptr);
}

void WritePathShape6(SLmdWriteContext& context, const SShapeData& shape) {
    WritePath(context, shape, false, LeavesNodes(shape.adMatrix) ? nullptr : shape.adMatrix);
}

}  // namespace lmd
