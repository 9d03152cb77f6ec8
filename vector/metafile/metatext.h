// The text builders of a metafile import: one text output becomes a text
// group (a marker, the font run, one element per character in the font's
// code page), placed by the DC's alignment, font metrics and escapement.
//
// Both return 1 when they queued a group or the text is empty, 0 when a
// memory block could not be had (nothing queued). Texts longer than
// kMetaTextMaxChars characters are cut there: the group's element index is
// 16 bits wide.
#pragma once

#include <cstdint>

#include "vector/metafile/metacommon.h"

constexpr uint32_t kMetaTextMaxChars = 32765;

// byteCount bytes in the code page of the DC font's character set; the text
// ends early at a zero byte. options are the record's and not used.
int BuildTextShape(SMetaDCState* dc, SMetaImportContext* context, uint32_t byteCount, const char* text,
                   uint32_t options, double x, double y, UINT nameId);
// UTF-16 text; charCount 0xFFFFFFFF: up to the terminator. Characters the
// font's code page lacks become its default character.
int BuildWideTextShape(SMetaDCState* dc, SMetaImportContext* context, uint32_t charCount, const char16_t* text,
                       uint32_t options, double x, double y, UINT nameId);
