// Shape records and bytes the shape tests share: a path and a text with
// every field set, the f64 and empty-style bytes of hand-made data, and
// documents of one vector layer written and read through the entry points.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "native/lmdpathshape.h"
#include "native/lmdr.h"
#include "native/lmdvector.h"
#include "native/lmdw.h"
#include "native/lmdtextshape.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"

namespace lmd_test {

inline Bytes operator+(Bytes a, const Bytes& b) {
    Append(a, b);
    return a;
}

inline void PutF64(Bytes& b, double v) { AppendLE64(b, std::bit_cast<uint64_t>(v)); }

// A block holding the bytes, and the bytes a block holds.
inline QmmHandle BlockOf(const Bytes& bytes) {
    CLockedBlock block = CLockedBlock::Allocate(bytes.size());
    std::memcpy(block.Data(), bytes.data(), bytes.size());
    return block.Detach();
}
inline Bytes BytesOf(IBinAccessor* block) {
    CLockedBlock locked(block);
    return locked ? Bytes(locked.Data(), locked.Data() + locked.Size()) : Bytes();
}

// Two empty paint styles and an empty dash style.
inline Bytes NoStyles() {
    Bytes paint = Block(15, {6, 0, 0, 0, 0, 0});
    Bytes dash(45, 0);
    dash[0] = 45;
    return paint + paint + Block(19, dash);
}

// A path of the type with two nodes, line settings and, for the matrix
// types, parameters 0.5 .. 3.0 and a matrix of 10 .. 18.
inline void FillPath(SShapeData& s, uint32_t type) {
    s.nShapeType = type;
    s.cbTypeData = lmd::kPathTypeData;
    SStrokeGroup& g = s.oStrokeGroup;
    g.bStroked = 1;
    g.bFilled = 2;  // only exactly 1 is written as set
    g.dLineWidth = 2.5;
    g.nStartCap = 0x101;
    g.bStartCapFlag = 1;
    g.dStartCap1 = 1.0;
    g.dStartCap2 = 2.0;
    g.nEndCap = 3;
    g.dEndCap1 = 4.0;
    g.dEndCap2 = 5.0;
    g.nJoin = 2;
    g.dMiterLimit = 10.0;
    g.styStroke.wPaintKinds = 1;
    g.styStroke.dwColor = 0x0000FF;
    for (int i = 0; i < 6; ++i) s.adShapeParams[i] = 0.5 * (i + 1);
    for (int i = 0; i < 9; ++i) s.adMatrix[i] = 10.0 + i;
    CLockedBlock nodes = CLockedBlock::Allocate(2 * sizeof(SShapeNode));
    SShapeNode n[2] = {};
    n[0] = {1, 2, 3, 4, 5, 6, 1, 0, 0, 0};
    n[1] = {7, 8, 9, 10, 11, 12, 0, 0, 0x81, 0};
    std::memcpy(nodes.Data(), n, sizeof n);
    s.hNodes = nodes.Detach().Detach();
    s.nNodeCount = 2;
}

// A marker of value 2, a format element, 'A', a line feed and a double-byte character.
inline void FillText(SShapeData& s, double height) {
    s.nShapeType = 1;
    s.cbTypeData = lmd::kTextTypeData;
    s.nAlignment = 2;
    s.dwTextValue1 = 0x11;
    s.dwTextValue2 = 0x22;
    for (int i = 0; i < 9; ++i) s.adTextMatrix[i] = i - 4.0;
    s.bTextFlag = 1;
    s.dTextValue = 6.5;
    STextElement e[5];
    e[0].nKind = 3;
    e[0].dwCode = 2;
    e[1].nKind = 2;
    e[1].bItalic = 1;
    e[1].bUnderline = 3;
    e[1].bFormatFlag4 = 1;
    e[1].dwFormatValue12 = 0x1F5;  // one byte in the file
    e[1].dwFormatValue32 = 7;
    e[1].dwFormatValue72 = 8;
    e[1].bFormatFlag76 = 1;
    e[1].dFontHeight = height;
    e[1].nWeight = 700;
    e[1].nCharSet = 128;
    e[1].dCharSpacing = 0.5;
    e[1].dFormatValue56 = 1.25;
    e[1].dFormatValue64 = 2.25;
    std::strcpy(e[1].szFaceName, "Serif");
    e[1].oStrokeGroup.bFilled = 1;
    e[1].oStrokeGroup.styFill.wPaintKinds = 1;
    e[1].oStrokeGroup.styFill.dwColor = 0x123456;
    e[1].oStrokeGroup.dLineWidth = 1.5;
    e[1].oStrokeGroup.nJoin = 2;
    e[1].oStrokeGroup.dMiterLimit = 10.0;
    e[2].nKind = 1;
    e[2].dwCode = 'A';
    e[3].nKind = 1;
    e[3].dwCode = 10;
    e[4].nKind = 1;
    e[4].dwCode = 0x82A0;
    CLockedBlock block = CLockedBlock::Allocate(sizeof e);
    std::memcpy(block.Data(), static_cast<const void*>(e), sizeof e);
    s.hElements = block.Detach().Detach();
    s.nElementCount = 5;
}

// What `write` puts into a memory file through a write context of the
// version; its error code, 0 on success, in `code`.
inline Bytes WriteShapePart(uint16_t version, const std::function<void(lmd::SLmdWriteContext&)>& write,
                            QuorErrorCode* code = nullptr) {
    CQFileMemory file(vcQFile::eOpenWrite);
    lmd::SLmdWriteContext context;
    context.pFile = &file;
    context.wVersion = version;
    if (code) *code = eErrNone;
    try {
        write(context);
    } catch (const CQException& e) {
        if (code) *code = e.GetCode();
    }
    Bytes out;
    if (file.GetFileSize()) out.assign(file.GetTempMemPtr(), file.GetTempMemPtr() + file.GetFileSize());
    file.Close();
    return out;
}

// Runs `read` over the bytes through a decode context of the version, with
// their end as the end; 101 when it stops short of it.
inline QuorErrorCode ReadShapePart(const Bytes& bytes, uint16_t version,
                                   const std::function<void(lmd::SLmdDecodeContext&, uint64_t)>& read) {
    kff_test::CBytesFile file(bytes);
    file.Open(vcQFile::eOpenRead);
    lmd::SLmdDecodeContext context;
    context.pFile = &file;
    context.dwFileSize = file.GetFileSize();
    context.wVersion = version;
    QuorErrorCode code = eErrNone;
    try {
        read(context, bytes.size());
        if (lmd::FilePosition(file) != bytes.size()) code = eErrInvalidParameter;
    } catch (const CQException& e) {
        code = e.GetCode();
    }
    file.Close();
    return code;
}

// The header fields every version keeps, as the reader gives them back.
inline void ExpectHeaderKept(const SShapeData& out, const SShapeData& in) {
    EXPECT_EQ(out.bShapeFlag0, in.bShapeFlag0 ? 1 : 0);
    EXPECT_EQ(out.bShapeFlag1, in.bShapeFlag1 ? 1 : 0);
    EXPECT_EQ(out.dwShapeValue1, in.dwShapeValue1);
    EXPECT_EQ(out.dwShapeValue2, in.dwShapeValue2);
    EXPECT_EQ(out.cbTypeData, in.cbTypeData);
}

// The shapes a host keeps; released with the list.
struct SShapes {
    std::vector<std::unique_ptr<SShapeData>> list;
    ~SShapes() {
        for (auto& s : list) (void)FreeShape(s.get());
    }
};

// The i'th shape of the test layer: one of every type, named after it.
inline void MakeShape(uint32_t i, SShapeData& s) {
    const uint32_t type = i + 1;
    if (type == 1) {
        FillText(s, 12.0);
    } else if (type == 5) {
        s.nShapeType = 5;
        s.cbTypeData = lmd::kType5TypeData;
        s.dwType5Value = 0xC0FFEE;
    } else {
        FillPath(s, type);
    }
    std::snprintf(s.szName, sizeof s.szName, "shape %u", type);
    s.bShapeFlag0 = uint8_t(type & 1);
    s.bShapeFlag1 = uint8_t(type == 2 ? 2 : 0);  // any nonzero byte is a set bit
    s.bVisible = 1;
    s.dwShapeValue1 = 0x1000 + type;
    s.dwShapeValue2 = 0x2000 + type;
}

// A document of one vector layer holding `count` shapes made by `make`;
// `layer` changes the layer record after it is filled.
inline Bytes EncodeVector(uint16_t version, int32_t count, QuorErrorCode* code = nullptr,
                   const std::function<CErrorAutoThrow(uint32_t, SShapeData*)>& make = nullptr,
                   std::vector<std::string>* calls = nullptr,
                   const std::function<CErrorAutoThrow(SLayerData*)>& layer = nullptr) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("vector.lmd");
    CQFileDisk disk(path.c_str());
    kff_test::CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, version, 9, LayerAttributes(24, false, 0, 1, 16, 12));
    ServePalette(host, GreyPalette());
    host.On(&tSFILECALLBACKS::lpfnGetLayer, [&](SLayerData* l) {
                std::strcpy(l->szName, "Shapes");
                l->nLayerType = 3;
                l->rcImage = RECT{0, 0, 16, 12};
                l->bOpacity = 255;
                l->nShapeCount = count;
                return layer ? layer(l) : CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnReleaseLayer,
            [](SLayerData* l) { return FreeLayer(l); });
    uint32_t next = 0;
    host.On(&tSFILECALLBACKS::lpfnGetShapes, [&](SShapeData* s) {
                const uint32_t i = next++;
                if (make) return make(i, s);
                MakeShape(i, *s);
                return CErrorAutoThrow();
            });
    const QuorErrorCode result = EncodeLMD(&host.Request()).GetCode();
    if (code) *code = result;
    if (calls) *calls = host.Calls();
    EXPECT_EQ(host.LeakReport(), "");
    return std::filesystem::exists(path) ? kff_test::ReadBytes(path) : Bytes();
}

// Decodes, keeping the shapes; `refuseAt` (1-based) makes the host refuse that shape.
inline QuorErrorCode DecodeVector(const Bytes& bytes, SShapes& shapes, std::vector<std::string>* calls = nullptr,
                           uint32_t refuseAt = 0) {
    kff_test::CBytesFile file(bytes);
    kff_test::CTestHost host;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    host.On(&tSFILECALLBACKS::lpfnPutLayer,
            [](SLayerData* l) { return FreeLayer(l); });
    host.On(&tSFILECALLBACKS::lpfnPutShape, [&](SShapeData* s) {
                if (shapes.list.size() + 1 == refuseAt) return CErrorAutoThrow(eErrInvalidParameter);
                shapes.list.push_back(std::make_unique<SShapeData>(*s));
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnEndShapes, [] { return CErrorAutoThrow(); });
    const QuorErrorCode code = DecodeLMD(&host.Request()).GetCode();
    if (calls) *calls = host.Calls();
    return code;
}

inline size_t CountOf(const std::vector<std::string>& calls, const char* name) {
    return size_t(std::count(calls.begin(), calls.end(), name));
}

inline std::vector<SShapeNode> NodesOf(const SShapeData& s) {
    std::vector<SShapeNode> out(s.nNodeCount);
    CLockedBlock block(s.hNodes);
    if (block) std::memcpy(out.data(), block.Data(), out.size() * sizeof(SShapeNode));
    return out;
}

// The elements of a text shape, copied out.
inline std::vector<STextElement> Elements(const SShapeData& s) {
    std::vector<STextElement> out(s.nElementCount);
    CLockedBlock block(s.hElements);
    if (block) std::memcpy(static_cast<void*>(out.data()), block.Data(), out.size() * sizeof(STextElement));
    return out;
}

}  // namespace lmd_test
