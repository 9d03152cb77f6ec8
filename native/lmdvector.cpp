#include "native/lmdvector.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/QFile.h"
#include "native/lmdpathshape.h"
#include "native/lmdtextshape.h"
#include "platform/memory/LockedBlock.h"

namespace lmd {

namespace {

constexpr uint32_t kCountChunkSize = 8;
constexpr uint32_t kHeaderFixed = 20;  // the header chunk's bytes besides the name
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
    SLmdBlockHeader header;
    const uint32_t size = ReadNestedBlock(context, header, kShapeBlock, end, 6);
    {
        CLockedBlock chunk = CLockedBlock::Lock(header.hBody);
        header.hBody = QMM_NULL;
        const uint8_t* p = chunk.Data();
        const uint32_t n = GetLE16(p + 4);
        // The type, flags and values follow the whole name inside the chunk.
        if (size < kHeaderFixed || size - kHeaderFixed < n) ThrowQuorError(eErrBadNativeData);
        const uint32_t kept = std::min<uint32_t>(n, sizeof shape.szName - 1);
        std::memcpy(shape.szName, p + 6, kept);
        shape.szName[kept] = '\0';
        const uint8_t* f = p + 6 + n;
        shape.nShapeType = GetLE16(f);
        const uint32_t flags = GetLE32(f + 2);
        shape.bShapeFlag0 = flags & 1;
        shape.bShapeFlag1 = (flags >> 1) & 1;
        shape.bVisible = (flags >> 2) & 1;
        shape.dwShapeValue1 = GetLE32(f + 6);
        shape.dwShapeValue2 = GetLE32(f + 10);
    }
    const uint64_t blockEnd = header.BodyEnd();
    const uint32_t type = shape.nShapeType;
    if (type == 1) {
        ReadTextShape(context, shape, shape.bShapeFlag0 != 0, blockEnd);
    } else if (IsPathType(type)) {
        ReadPathShape(context, shape, type, blockEnd);
    } else if (type == 5) {
        shape.cbTypeData = kType5TypeData;
        CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, blockEnd, kType5ChunkSize));
        shape.dwType5Value = GetLE32(chunk.Data() + 4);
    } else {
        ThrowQuorError(eErrBadNativeData);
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
        count = GetLE32(chunk.Data() + 4);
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
    const bool six = version == 6;
    if (six && (shape.nShapeType == 3 || shape.nShapeType == 6 || shape.nShapeType == 7)) shape.nShapeType = 2;
    if (shape.nShapeType == 5 && shape.cbTypeData != kType5TypeData) ThrowQuorError(eErrInvalidParameter);
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    InitBlockHeader(header, kShapeBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    const uint32_t n = uint32_t(strnlen(shape.szName, sizeof shape.szName - 1));
    std::vector<uint8_t> chunk(kHeaderFixed + n);
    PutLE32(chunk.data(), kHeaderFixed + n);
    PutLE16(chunk.data() + 4, uint16_t(n));
    std::memcpy(chunk.data() + 6, shape.szName, n);
    uint8_t* f = chunk.data() + 6 + n;
    PutLE16(f, uint16_t(shape.nShapeType));
    PutLE32(f + 2, (shape.bShapeFlag0 ? 1u : 0u) | (shape.bShapeFlag1 ? 2u : 0u) | (shape.bVisible ? 4u : 0u));
    PutLE32(f + 6, shape.dwShapeValue1);
    PutLE32(f + 10, shape.dwShapeValue2);
    WriteBytes(file, chunk.data(), uint32_t(chunk.size()));
    const uint32_t type = shape.nShapeType;
    if (type == 1) {
        if (six)
            WriteTextShape6(context, shape);
        else
            WriteTextShape(context, shape);
    } else if (type == 5) {
        uint8_t value[kType5ChunkSize];
        PutLE32(value, kType5ChunkSize);
        PutLE32(value + 4, shape.dwType5Value);
        WriteBytes(file, value, sizeof value);
    } else if (six) {
        WritePathShape6(context, shape);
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
    uint8_t chunk[kCountChunkSize];
    PutLE32(chunk, kCountChunkSize);
    PutLE32(chunk + 4, count);
    WriteBytes(file, chunk, sizeof chunk);
    SEncodeParms parms;
    CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    for (uint32_t i = 0; i < count; ++i) {
        SShapeData shape;
        QuorErrorCode code = TryCallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnGetShapes, &shape).GetCode();
        if (code == eErrNone) {
            if (parms.nVersion < 6 || parms.nVersion > 8)
                code = eErrAlreadyOpen;  // no shape form for that version: the wrong state
            else
                code = CodeOf([&] { WriteShapeBlock(context, shape, parms.nVersion); });
        }
        // Each fetched shape is released before the next is fetched, whatever happened.
        (void)FreeShape(&shape);
        if (code != eErrNone) ThrowQuorError(code);
    }
    EndBlock(file, start, header);
}

}  // namespace lmd
