// The conversion pass over a Windows metafile: each record either updates
// the tracked DC state and object table, is played on the import's play
// context (the clip records), becomes a shape or a bitmap placement through
// the record layer's builders, or is skipped.
#pragma once

#include <cstdint>

#include "platform/gdi/Metafile.h"
#include "vector/metafile/metacommon.h"

// Shape names the handler passes to the builders.
constexpr UINT kIdsLine = 9507;
constexpr UINT kIdsPatternRect = 9508;
constexpr UINT kIdsPolygon = 9518;
constexpr UINT kIdsPolyline = 9520;
constexpr UINT kIdsPolyPolygon = 9524;
constexpr UINT kIdsPixel = 9528;
constexpr UINT kIdsRectangle = 9529;
constexpr UINT kIdsText = 9532;

// EnumMetaFile callback; lParam is the SMetaImportContext.
int EnumWmfRecordProc(HDC hdc, HANDLETABLE* table, METARECORD* record, int objects, LPARAM lParam);
// 1 to go on; 0 (the import fails) when an object node, a point list or a
// shape could not be had. Records too short for what they name are skipped.
int HandleWmfRecord(SMetaImportContext* context, HANDLETABLE* table, int objects, const METARECORD* record);
