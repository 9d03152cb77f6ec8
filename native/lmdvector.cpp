#include "native/lmdvector.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/files/QFile.h"
#include "native/lmdpathshape.h"
#include "native/lmdtextshape.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"

namespace lmd {

namespace {

constexpr uint32_t kCountChunkSize = 8;
constexpr uint32_t kHeaderFixed = 20;  // the header chunk's bytes besides the name
constexpr uint32_t kHeaderFixed4 = 18;  // version 4's header chunk, which has no name
constexpr uint32_t kType5ChunkSize = 8;

bool IsPathType(uint32_t type) { return type == 2 || type == 3 || type == 4 || type == 6 || type == 7; }

// Error code of a host call or a shape read, as a code.
template <class F>
QuorErrorCode CodeOf(F&& f) {
    try {
        f();
    } catch (const CQException& e) {
        return e.GetCode();
    } catch (QuorErrorCode bare) {
        return bare;
    }
    return eErrNone;
}

}  // namespace

void ReadShapeBlock(SLmdDecodeContext& context, SShapeData& shape, uint64_t end) {
    const uint16_t version = context.wVersion;
    // Version 4's header has no name: a path's name travels with its line settings.
    const bool four = version == 4;
    SLmdBlockHeader header;
    const uint32_t size = ReadNestedBlock(context, header, kShapeBlock, end, four ? kHeaderFixed4 : 6);
    {
        CLockedBlock chunk = CLockedBlock::Lock(header.hBody);
        header.hBody = QMM_NULL;
        const uint8_t* p = chunk.Data();
        const uint8_t* f = p + 4;
        if (!four) {
            const uint32_t n = LoadLE16(p + 4);
            // The type, flags and values follow the whole name inside the chunk.
            if (size < kHeaderFixed || size - kHeaderFixed < n) ThrowQuorError(eErrBadNativeData);
            const uint32_t kept = std::min<uint32_t>(n, sizeof shape.szName - 1);
            std::memcpy(shape.szName, p + 6, kept);
            shape.szName[kept] = '\0';
            f = p + 6 + n;
        }
        shape.nShapeType = LoadLE16(f);
        const uint32_t flags = LoadLE32(f + 2);
        shape.bShapeFlag0 = flags & 1;
        shape.bShapeFlag1 = (flags >> 1) & 1;
        shape.bVisible = (flags >> 2) & 1;
        shape.dwShapeValue1 = LoadLE32(f + 6);
        shape.dwShapeValue2 = LoadLE32(f + 10);
    }
    const uint64_t blockEnd = header.BodyEnd();
    const uint32_t type = shape.nShapeType;
    // Version 4 stores types 1 to 4, version 5 types 1 to 5.
    const uint32_t lastType = four ? 4 : version == 5 ? 5 : 7;
    if (type < 1 || type > lastType) ThrowQuorError(eErrBadNativeData);
    if (version == 5 && type == 5 && !shape.bShapeFlag0) shape.bVisible = 1;
    if (type == 1) {
        ReadTextShape(context, shape, shape.bShapeFlag0 != 0, blockEnd);
    } else if (IsPathType(type)) {
        ReadPathShape(context, shape, type, blockEnd);
    } else {
        shape.cbTypeData = kType5TypeData;
        CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, blockEnd, kType5ChunkSize));
        shape.dwType5Value = LoadLE32(chunk.Data() + 4);
    }
    MoveToBodyEnd(context, header);
}

void ReadVectorBlock(SLmdDecodeContext& context, tSFILEREQUEST& request, uint64_t end) {
    SLmdBlockHeader header;
    ReadNestedBlock(context, header, kVectorBlock, end, kCountChunkSize);
    uint32_t count = 0;
    {
        CLockedBlock chunk = CLockedBlock::Lock(header.hBody);
        header.hBody = QMM_NULL;
        count = LoadLE32(chunk.Data() + 4);
    }
    const uint64_t blockEnd = header.BodyEnd();
    for (uint32_t i = 0; i < count; ++i) {
        SShapeData shape;
        QuorErrorCode code = CodeOf([&] { ReadShapeBlock(context, shape, blockEnd); });
        if (code == eErrNone) {
            code = TryCallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutShape, &shape).GetCode();
            // A shape the host refused is not the host's: it goes here.
            if (code != eErrNone) (void)FreeShape(&shape);
        } else {
            (void)FreeShape(&shape);
        }
        if (code != eErrNone) ThrowQuorError(code);
        ReportPosition(context);
    }
    if (count > 0) CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnEndShapes);
    MoveToBodyEnd(context, header);
}

void WriteShapeBlock(SLmdWriteContext& context, SShapeData& shape, uint16_t version) {
    if (shape.nShapeType < 1 || shape.nShapeType > 7) ThrowQuorError(eErrInvalidParameter);
    const bool four = version == 4;
    const uint32_t given = shape.nShapeType;
    // Version 4 keeps a visible path with neither outline nor fill as a hidden outline.
    if (four && (given == 2 || given == 3 || given == 4 || given == 7)) {
        SStrokeGroup& g = shape.oStrokeGroup;
        if (shape.bVisible == 1 && g.bFilled == 0 && g.bStroked == 0) {
            shape.bVisible = 0;
            g.bStroked = 1;
        }
    }
    // Before version 7 the paths with a matrix are stored as type 2.
    const bool flat = version < 7;
    if (flat && (given == 3 || given == 6 || given == 7)) shape.nShapeType = 2;
    if ((four && given == 5) || (given == 5 && shape.cbTypeData != kType5TypeData))
        ThrowQuorError(eErrInvalidParameter);
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    InitBlockHeader(header, kShapeBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    const uint32_t n = four ? 0 : uint32_t(strnlen(shape.szName, sizeof shape.szName - 1));
    const uint32_t nameBytes = four ? 0 : 2 + n;
    std::vector<uint8_t> chunk(kHeaderFixed4 + nameBytes);
    StoreLE32(chunk.data(), uint32_t(chunk.size()));
    if (!four) {
        StoreLE16(chunk.data() + 4, uint16_t(n));
        std::memcpy(chunk.data() + 6, shape.szName, n);
    }
    uint8_t* f = chunk.data() + 4 + nameBytes;
    StoreLE16(f, uint16_t(shape.nShapeType));
    StoreLE32(f + 2, (shape.bShapeFlag0 ? 1u : 0u) | (shape.bShapeFlag1 ? 2u : 0u) | (shape.bVisible ? 4u : 0u));
    StoreLE32(f + 6, shape.dwShapeValue1);
    StoreLE32(f + 10, shape.dwShapeValue2);
    WriteBytes(file, chunk.data(), uint32_t(chunk.size()));
    const uint32_t type = shape.nShapeType;
    if (type == 1) {
        if (flat)
            WriteTextShapeBefore7(context, shape, version);
        else
            WriteTextShape(context, shape);
    } else if (type == 5) {
        uint8_t value[kType5ChunkSize];
        StoreLE32(value, kType5ChunkSize);
        StoreLE32(value + 4, shape.dwType5Value);
        WriteBytes(file, value, sizeof value);
    } else if (flat) {
        WritePathShapeBefore7(context, shape, version);
    } else {
        WritePathShape(context, shape, type);
    }
    EndBlock(file, start, header);
}

void WriteVectorBlock(SLmdWriteContext& context, tSFILEREQUEST& request, const SLayerData& layer) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    InitBlockHeader(header, kVectorBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    const uint32_t count = layer.nShapeCount > 0 ? uint32_t(layer.nShapeCount) : 0;
    const uint32_t countAt = FilePosition(file) + 4;
    uint8_t chunk[kCountChunkSize];
    StoreLE32(chunk, kCountChunkSize);
    StoreLE32(chunk + 4, count);
    WriteBytes(file, chunk, sizeof chunk);
    // Versions 4 and 5 take their form from the document being written, the
    // later ones from the host's parameters.
    const bool older = IsVersion4Or5(context.wVersion);
    uint16_t version = context.wVersion;
    if (!older) {
        SEncodeParms parms;
        CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
        version = parms.nVersion;
    }
    uint32_t written = 0;
    for (uint32_t i = 0; i < count; ++i) {
        SShapeData shape;
        QuorErrorCode code = TryCallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnGetShapes, &shape).GetCode();
        if (code == eErrNone) {
            if (!older && (version < 6 || version > 8)) {
                code = eErrAlreadyOpen;  // no shape form for that version: the wrong state
            } else if (version == 4 && shape.nShapeType == 5) {
                // Version 4 has no such shape: it is released unwritten and not counted.
            } else {
                code = CodeOf([&] { WriteShapeBlock(context, shape, version); });
                ++written;
            }
        }
        // Each fetched shape is released before the next is fetched, whatever happened.
        (void)FreeShape(&shape);
        if (code != eErrNone) ThrowQuorError(code);
    }
    if (written != count) {
        // The count says what the block holds.
        const uint32_t at = FilePosition(file);
        uint8_t held[4];
        StoreLE32(held, written);
        SeekTo(file, countAt);
        WriteBytes(file, held, sizeof held);
        SeekTo(file, at);
    }
    EndBlock(file, start, header);
}

}  // namespace lmd
