// The pre-scan of a metafile import: one enumeration before the conversion
// or rendering pass that counts the records, gathers the picture's bounds in
// logical units, follows the mapping records, keeps the object table so the
// selected font is known (with a substitute face for fonts that name none)
// and measures every text. Every count and offset a record gives is checked
// against the record's size; a record too short for its fields is only counted.
#pragma once

#include <cstdint>

#include "vector/metafile/metacommon.h"

// The enumeration's record types (their layout is read from the bytes).
struct METARECORD;
struct ENHMETARECORD;
struct HANDLETABLE;
using LPARAM = intptr_t;

// EnumMetaFile and EnumEnhMetaFile callbacks; lParam is the SMetaImportContext.
int WmfPrescanProc(HDC hdc, HANDLETABLE* table, METARECORD* record, int objects, LPARAM lParam);
int EmfPrescanProc(HDC hdc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM lParam);

// One record as the enumeration hands it over: a WMF record whose first u32
// counts its 16-bit words, an EMF record whose second u32 is its byte size.
// 1 to go on; 0 when an object node cannot be allocated.
int PrescanWmfRecord(const uint8_t* record, SMetaImportContext* context, HDC hdc);
int PrescanEmfRecord(const uint8_t* record, SMetaImportContext* context, HDC hdc);

// The box, in logical units, of `count` characters drawn at `reference`
// with the state's font and alignment (rotated by its escapement): left,
// top, right, bottom, at least 1 wide and high.
void MeasureTextBox(const char* text, int count, const SMetaDCState* dc, RECT* box, const POINT* reference, HDC hdc);
void MeasureTextBox(const char16_t* text, int count, const SMetaDCState* dc, RECT* box, const POINT* reference,
                    HDC hdc);
