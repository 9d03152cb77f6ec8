/*
 * Converts path shapes between the shape record, with its separate block of nodes, and a run of
 * chunks in the file: line fields, stroke styles, a node count, then one chunk for each node.
 * Reader and writer must keep that order, since each part begins where the one before it stopped.
 * The version selects the line chunk: version 4 has a layout of its own, while the others share
 * one set of fields in three lengths. The writers for versions before 7 apply the shape's matrix
 * to the node coordinates, because their chunks don't carry it.
 */
#include "native/lmdpathshape.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/files/QFile.h"
#include "native/lmdshapestyle.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"

namespace lmd {

namespace {

// The sizes follow from the layout: the line fields end at 54 with a two-byte width and at 60 with
// an eight-byte one. Six parameters then take 48 bytes up to 108, and nine matrix values take 72
// up to 180.
constexpr uint32_t kOldPathChunk = 54;
constexpr uint32_t kShortPathChunk = 60;
constexpr uint32_t kFullPathChunk = 180;
constexpr uint32_t kCountChunkSize = 8;
// Version 4's line chunk: the shape's name and 14 bytes after it.
constexpr uint32_t kPathChunk4Fixed = 20;
// Covers the name length at offset 4, which has to be read first; GetLineChunk4 then tests for the
// 20 fixed bytes and the name.
constexpr uint32_t kPathChunk4Minimum = 14;
constexpr uint32_t kMaxPathName = 255;

// From version 7 on these types use the 180-byte chunk, the one form with the parameters and the
// matrix.
bool HasMatrix(uint32_t type) { return type == 3 || type == 6 || type == 7; }

// The stored order of the six parameters.
constexpr int kParamOrder[6] = {1, 0, 2, 3, 5, 4};

// p points at the chunk's size field, so the fields start at offset 4. Whatever follows the width
// is addressed from c, because a width of 2 or 8 bytes shifts the rest by 6: the join is at 9 + 36
// = 45 or at 15 + 36 = 51.
void GetLineFields(const uint8_t* p, SStrokeGroup& g, bool wholeWidth) {
    g.bStroked = OneIfSet(p[4]);
    g.bFilled = OneIfSet(p[5]);
    g.bDashed = OneIfSet(p[6]);
    // The oldest form keeps the width as a whole number, two bytes.
    const uint8_t* c = p + (wholeWidth ? 9 : 15);
    g.dLineWidth = wholeWidth ? double(LoadLE16(p + 7)) : LoadLEDouble(p + 7);
    g.nStartCap = c[0];
    g.bStartCapFlag = OneIfSet(c[1]);
    g.dStartCap1 = LoadLEDouble(c + 2);
    g.dStartCap2 = LoadLEDouble(c + 10);
    g.nEndCap = c[18];
    g.bEndCapFlag = OneIfSet(c[19]);
    g.dEndCap1 = LoadLEDouble(c + 20);
    g.dEndCap2 = LoadLEDouble(c + 28);
    g.nJoin = c[36];
    g.dMiterLimit = LoadLEDouble(c + 37);
}

// Mirrors GetLineFields offset by offset, so a change to one needs the same change in the other.
// The caller stores the size at offset 0. Cap and join kinds are cut to one byte.
void PutLineFields(uint8_t* p, const SStrokeGroup& g, bool wholeWidth) {
    p[4] = OneIfOne(g.bStroked);
    p[5] = OneIfOne(g.bFilled);
    p[6] = OneIfOne(g.bDashed);
    uint8_t* c = p + (wholeWidth ? 9 : 15);
    if (wholeWidth)
        StoreLE16(p + 7, WholeWidth(g.dLineWidth));
    else
        StoreLEDouble(p + 7, g.dLineWidth);
    c[0] = uint8_t(g.nStartCap);
    c[1] = OneIfOne(g.bStartCapFlag);
    StoreLEDouble(c + 2, g.dStartCap1);
    StoreLEDouble(c + 10, g.dStartCap2);
    c[18] = uint8_t(g.nEndCap);
    c[19] = OneIfOne(g.bEndCapFlag);
    StoreLEDouble(c + 20, g.dEndCap1);
    StoreLEDouble(c + 28, g.dEndCap2);
    c[36] = uint8_t(g.nJoin);
    StoreLEDouble(c + 37, g.dMiterLimit);
}

// Version 4 numbers the cap and join kinds its own way: kind 0 is code 2,
// kind 1 code 0, kind 2 code 1.
uint8_t CodeOfKind(uint32_t kind) { return kind == 0 ? 2 : kind == 2 ? 1 : 0; }
// Undoes CodeOfKind for kinds 0 to 2: kind 2 is written as code 1 and read back as 2. A code above
// 1 reads as kind 0.
uint32_t KindOfCode(uint8_t code) { return code == 0 ? 1 : code == 1 ? 2 : 0; }

// Version 4's line chunk, which also carries the shape's name; one cap for both ends, no dash.
void GetLineChunk4(const uint8_t* p, uint32_t size, SShapeData& shape) {
    const uint32_t n = LoadLE16(p + 4);
    // The first test keeps the subtraction from wrapping. A four-byte name needs a chunk of at
    // least 24 bytes.
    if (size < kPathChunk4Fixed || size - kPathChunk4Fixed < n) ThrowQuorError(eErrBadNativeData);
    const uint32_t kept = std::min(n, kMaxPathName);
    std::memcpy(shape.szName, p + 6, kept);
    shape.szName[kept] = '\0';
    // Skips the stored length n, not the shortened one: a name of 300 bytes is kept to 255, yet
    // the fields still start at 6 + 300.
    const uint8_t* f = p + 6 + n;
    SStrokeGroup& g = shape.oStrokeGroup;
    g.bStroked = OneIfSet(f[0]);
    g.dLineWidth = double(LoadLE16(f + 1));
    g.bFilled = OneIfSet(f[3]);
    g.nStartCap = g.nEndCap = KindOfCode(f[4]);
    g.nJoin = KindOfCode(f[5]);
    g.dMiterLimit = LoadLEDouble(f + 6);
    // The chunk holds no cap sizes, so all four get 1.0.
    g.dStartCap1 = g.dStartCap2 = g.dEndCap1 = g.dEndCap2 = 1.0;
}

std::vector<uint8_t> LineChunk4(const SShapeData& shape) {
    const SStrokeGroup& g = shape.oStrokeGroup;
    // strnlen stops at 255 bytes, so a name without a terminator in that range is cut there
    // instead of being read past it.
    const uint32_t n = uint32_t(strnlen(shape.szName, kMaxPathName));
    std::vector<uint8_t> chunk(kPathChunk4Fixed + n);
    StoreLE32(chunk.data(), uint32_t(chunk.size()));
    StoreLE16(chunk.data() + 4, uint16_t(n));
    std::memcpy(chunk.data() + 6, shape.szName, n);
    uint8_t* f = chunk.data() + 6 + n;
    f[0] = g.bStroked;
    StoreLE16(f + 1, WholeWidth(g.dLineWidth));
    f[3] = g.bFilled;
    // The single cap code comes from the end cap; a different start cap is not kept in this form,
    // and the reader gives both ends the same kind.
    f[4] = CodeOfKind(g.nEndCap);
    f[5] = CodeOfKind(g.nJoin);
    StoreLEDouble(f + 6, g.dMiterLimit);
    return chunk;
}

// Maps a point through the matrix, the point taken as a column (x, y, 1).
void TransformPoint(const double m[9], double& x, double& y) {
    // All three sums are formed before x or y changes, since each needs the old pair. With a first
    // row of 2, 0, 10 and x = 3, tx is 16.
    const double tx = m[0] * x + m[1] * y + m[2];
    const double ty = m[3] * x + m[4] * y + m[5];
    const double w = m[6] * x + m[7] * y + m[8];
    // Only a projective matrix gives a w other than 1. A w of 0 can't be divided by, so the point
    // then keeps tx and ty as they are.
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
    // The comparison is exact: a matrix that differs from the identity by a rounding error is
    // still applied.
    for (int i = 0; i < 9; ++i) {
        isIdentity = isIdentity && m[i] == identity[i];
        isZero = isZero && m[i] == 0.0;
    }
    return isIdentity || isZero;
}

// `version` picks the line chunk and style forms: 4 and 5 their own, 6 the
// short form, and from 7 the full form where `full` asks for it.
void WritePath(SLmdWriteContext& context, const SShapeData& shape, uint16_t version, bool full,
               const double* transform) {
    if (shape.cbTypeData != kPathTypeData) ThrowQuorError(eErrInvalidParameter);
    CLockedBlock nodes;
    if (shape.nNodeCount > 0) {
        nodes = CLockedBlock(shape.hNodes);
        // The count is tested against the 32-bit limit before it is multiplied, then the block
        // must really hold that many nodes.
        if (!nodes || shape.nNodeCount > 0xFFFFFFFFu / kNodeSize ||
            nodes.Size() < size_t(shape.nNodeCount) * kNodeSize)
            ThrowQuorError(eErrInvalidParameter);
    }
    vcQFile& file = *context.pFile;
    const SStrokeGroup& g = shape.oStrokeGroup;
    if (version == 4) {
        const std::vector<uint8_t> chunk = LineChunk4(shape);
        WriteBytes(file, chunk.data(), uint32_t(chunk.size()));
    } else {
        uint8_t chunk[kFullPathChunk] = {};
        // Version 5 gets 54 bytes whatever `full` says; the other versions handled here get 180 or
        // 60.
        const uint32_t size = version == 5 ? kOldPathChunk : full ? kFullPathChunk : kShortPathChunk;
        StoreLE32(chunk, size);
        PutLineFields(chunk, g, size == kOldPathChunk);
        if (size == kFullPathChunk) {
            // Slot i takes parameter kParamOrder[i], so slot 0 holds parameter 1 and slot 4 holds
            // parameter 5. The reader indexes its target the same way, which puts each value back
            // in its place.
            for (int i = 0; i < 6; ++i) StoreLEDouble(chunk + 60 + 8 * i, shape.adShapeParams[kParamOrder[i]]);
            for (int i = 0; i < 9; ++i) StoreLEDouble(chunk + 108 + 8 * i, shape.adMatrix[i]);
        }
        WriteBytes(file, chunk, size);
    }
    WriteStrokeStyles(file, g, version);
    uint8_t count[kCountChunkSize];
    StoreLE32(count, kCountChunkSize);
    StoreLE32(count + 4, shape.nNodeCount);
    WriteBytes(file, count, sizeof count);
    for (uint32_t i = 0; i < shape.nNodeCount; ++i) {
        SShapeNode node;
        // Works on a copy, so the transform reaches the file but not the caller's node block.
        std::memcpy(&node, nodes.Data() + size_t(i) * kNodeSize, sizeof node);
        if (transform) {
            TransformPoint(transform, node.dX, node.dY);
            // The control points are positions like the node itself, so they go through the same
            // matrix; otherwise the curve would change shape.
            TransformPoint(transform, node.dInX, node.dInY);
            TransformPoint(transform, node.dOutX, node.dOutY);
        }
        uint8_t n[kNodeChunkSize];
        StoreLE32(n, kNodeChunkSize);
        const double xy[6] = {node.dX, node.dY, node.dInX, node.dInY, node.dOutX, node.dOutY};
        for (int k = 0; k < 6; ++k) StoreLEDouble(n + 4 + 8 * k, xy[k]);
        n[52] = node.bFigureStart;
        StoreLE16(n + 53, node.wNodeFlags);
        WriteBytes(file, n, sizeof n);
    }
}

}  // namespace

void ReadPathShape(SLmdDecodeContext& context, SShapeData& shape, uint32_t type, uint64_t end) {
    shape.cbTypeData = kPathTypeData;
    SStrokeGroup& g = shape.oStrokeGroup;
    if (context.wVersion == 4) {
        uint32_t size = 0;
        CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, end, kPathChunk4Minimum, &size));
        GetLineChunk4(chunk.Data(), size, shape);
    } else {
        // Versions 5 and 6 may hold the 54-byte form. From version 7 on the minimum depends on the
        // type: 180 for those with a matrix, 60 for the rest.
        const uint32_t minimum =
            context.wVersion < 7 ? kOldPathChunk : HasMatrix(type) ? kFullPathChunk : kShortPathChunk;
        uint32_t size = 0;
        CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, end, minimum, &size));
        const uint8_t* p = chunk.Data();
        // Version 5 knows the oldest form only, whatever the chunk's size.
        const bool oldest = context.wVersion == 5 || size == kOldPathChunk;
        // Any size but the two short forms is the full form, which must then be whole.
        if (!oldest && size != kShortPathChunk && size < kFullPathChunk) ThrowQuorError(eErrBadNativeData);
        GetLineFields(p, g, oldest);
        // The size decides here, not the type, so a 180-byte chunk fills the parameters and matrix
        // for other types too. With a shorter chunk both stay as the caller set them.
        if (!oldest && size >= kFullPathChunk) {
            for (int i = 0; i < 6; ++i) shape.adShapeParams[kParamOrder[i]] = LoadLEDouble(p + 60 + 8 * i);
            for (int i = 0; i < 9; ++i) shape.adMatrix[i] = LoadLEDouble(p + 108 + 8 * i);
        }
    }
    ReadStrokeStyles(context, g, end);
    {
        CLockedBlock count = CLockedBlock::Lock(LoadChunk(context, end, kCountChunkSize));
        shape.nNodeCount = LoadLE32(count.Data() + 4);
    }
    // Without nodes hNodes is left untouched.
    if (shape.nNodeCount == 0) return;
    // Every node needs its chunk before the end: a count the data cannot hold allocates nothing.
    const uint64_t need = uint64_t(shape.nNodeCount) * kNodeChunkSize;
    // Both the stored size and the size in memory must fit 32 bits. `need` is tested first, so its
    // cast in the last test loses nothing.
    if (need > 0xFFFFFFFFu || uint64_t(shape.nNodeCount) * kNodeSize > 0xFFFFFFFFu ||
        FewerBytesLeft(*context.pFile, uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu)), uint32_t(need)))
        ThrowQuorError(eErrBadNativeData);
    CLockedBlock nodes = CLockedBlock::Allocate(size_t(shape.nNodeCount) * kNodeSize);
    for (uint32_t i = 0; i < shape.nNodeCount; ++i) {
        CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, end, kNodeChunkSize));
        const uint8_t* p = chunk.Data();
        SShapeNode node{};
        node.dX = LoadLEDouble(p + 4);
        node.dY = LoadLEDouble(p + 12);
        node.dInX = LoadLEDouble(p + 20);
        node.dInY = LoadLEDouble(p + 28);
        node.dOutX = LoadLEDouble(p + 36);
        node.dOutY = LoadLEDouble(p + 44);
        node.bFigureStart = OneIfSet(p[52]);
        node.wNodeFlags = LoadLE16(p + 53);
        // A control point that is not a number falls back on its node.
        if (std::isnan(node.dInX)) node.dInX = node.dX;
        if (std::isnan(node.dInY)) node.dInY = node.dY;
        if (std::isnan(node.dOutX)) node.dOutX = node.dX;
        if (std::isnan(node.dOutY)) node.dOutY = node.dY;
        std::memcpy(nodes.Data() + size_t(i) * kNodeSize, &node, sizeof node);
    }
    // The shape gets the block only after the last node has been read. The first Detach takes the
    // handle out of the lock, the second takes the plain reference out of the handle, and the
    // shape's owner must release it.
    shape.hNodes = nodes.Detach().Detach();
}

// Nodes are written untransformed; for types 3, 6 and 7 the matrix is stored beside them.
void WritePathShape(SLmdWriteContext& context, const SShapeData& shape, uint32_t type) {
    WritePath(context, shape, kCurrentStyleForm, HasMatrix(type), nullptr);
}

void WritePathShape6(SLmdWriteContext& context, const SShapeData& shape) { WritePathShapeBefore7(context, shape, 6); }

// Passing false for `full` keeps the matrix out of the chunk, so its effect goes into the
// coordinates instead. A matrix that moves x by 10 writes a node at x = 5 as 15.
void WritePathShapeBefore7(SLmdWriteContext& context, const SShapeData& shape, uint16_t version) {
    WritePath(context, shape, version, false, LeavesNodes(shape.adMatrix) ? nullptr : shape.adMatrix);
}

}  // namespace lmd
