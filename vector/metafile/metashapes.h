// Shapes of the host's vector layers turned into drawing calls on a metafile
// recording context, one family per metafile kind: the enhanced members keep
// Bezier curves (PolyBezier, paths), the Windows metafile members flatten
// them, as that format has no curve record. Coordinates are image pixels.
#pragma once

#include "framework/host/ImageRecords.h"
#include "platform/errors/QuorErrors.h"
#include "platform/gdi/Gdi.h"

// The dispatchers: every shape kind the layers hold. A shape whose counts do
// not fit its blocks, or a member that fails, draws nothing; the result is
// always success.
CErrorAutoThrow EmfConvertShape(HDC dc, const SShapeData* shape, int width, int height);
CErrorAutoThrow WmfConvertShape(HDC dc, const SShapeData* shape, int width, int height);

// The members, for the tests.
CErrorAutoThrow EmfSetTextAlign(const SShapeData* shape, HDC dc);
CErrorAutoThrow WmfSetTextAlign(const SShapeData* shape, HDC dc);
CErrorAutoThrow EmfSetCharExtra(HDC dc, int extra);
CErrorAutoThrow WmfSetCharExtra(HDC dc, int extra);
CErrorAutoThrow EmfCreateFillBrush(const SShapeData* shape, HBRUSH* brush);
CErrorAutoThrow WmfCreateFillBrush(const SShapeData* shape, HBRUSH* brush);
CErrorAutoThrow SetFillBkColor(const SShapeData* shape, HDC dc);
CErrorAutoThrow EmfSetTextColor(HDC dc, const SShapeData* shape);
CErrorAutoThrow WmfSetTextColor(HDC dc, const SShapeData* shape);
CErrorAutoThrow EmfCreateTextFont(const SShapeData* shape, HFONT* font, int* extra, int width, int height);
CErrorAutoThrow WmfCreateTextFont(const SShapeData* shape, HFONT* font, int* extra, int width, int height);
CErrorAutoThrow EmfCreateStrokePen(const SShapeData* shape, HPEN* pen);
CErrorAutoThrow WmfCreateStrokePen(const SShapeData* shape, HPEN* pen);
CErrorAutoThrow EmfDrawText(const SShapeData* shape, HDC dc, int width, int height);
CErrorAutoThrow WmfDrawText(const SShapeData* shape, HDC dc, int width, int height);
// Selects `object` and deletes the one it replaced (unless the same).
CErrorAutoThrow SelectReplacingObject(HDC dc, HGDIOBJ object);
CErrorAutoThrow EmfDrawPathShape(HDC dc, const SShapeData* shape);
CErrorAutoThrow WmfDrawPathShape(HDC dc, const SShapeData* shape, bool closeByFlag);
CErrorAutoThrow EmfFillFigures(HDC dc, const SShapeData* shape);
CErrorAutoThrow WmfFillFigures(HDC dc, const SShapeData* shape);
CErrorAutoThrow EmfStrokeFigures(HDC dc, const SShapeData* shape);
CErrorAutoThrow WmfStrokeFigures(HDC dc, const SShapeData* shape);
CErrorAutoThrow EmfEmitBezierFigures(HDC dc, const SShapeData* shape, bool closeFigures);
