// Shape records and bytes the shape tests share: a path and a text with
// every field set, the f64 and empty-style bytes of hand-made data.
#pragma once

#include <cstring>

#include "framework/ImageRecords.h"
#include "native/lmdpathshape.h"
#include "native/lmdtextshape.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/memory/LockedBlock.h"

namespace lmd_test {

inline Bytes operator+(Bytes a, const Bytes& b) {
    Append(a, b);
    return a;
}

inline void PutF64(Bytes& b, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    Put32(b, uint32_t(bits));
    Put32(b, uint32_t(bits >> 32));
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

}  // namespace lmd_test
