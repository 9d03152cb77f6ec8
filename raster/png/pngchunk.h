// The PNG byte stream: signature, chunk frames with their CRC, and every chunk
// the codec reads or writes, with the keyword mapping of the document texts,
// the creation-time text and the line-end conversions. Numbers are big-endian.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/bytes/ByteOrder.h"
#include "platform/errors/QuorErrors.h"
#include "raster/png/pnglib.h"

class vcQFile;

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Work buffer of the ancillary chunk handlers: they look at no more than this.
constexpr uint32_t kPngChunkBufferSize = 1024;
// Largest chunk length the format allows.
constexpr uint32_t kPngMaxChunkLength = 0x7FFFFFFF;

// The running CRC of a chunk: reset before the type, updated with type and data.
void PngCrcInit(SPngState& state);
void PngCrcReset(SPngState& state);
void PngCrcUpdate(SPngState& state, const uint8_t* bytes, uint32_t count);
// The CRC of type and data as the frame stores it.
inline uint32_t PngCrcValue(const SPngState& state) { return state.dwCrc; }

// --- Reading; the file stands at the chunk's first data byte -------------------

// IHDR. With the image wanted it also builds the DIBs and the work buffers and
// sets up the inflate stream. A side past kMaxPngSide is 602.
CErrorAutoThrow PngReadHeader(vcQFile* file, SPngState& state, uint32_t length, inflate_state* inflate);
CErrorAutoThrow PngReadPalette(vcQFile* file, SPngState& state, uint32_t length);
// tRNS; reads the whole chunk data.
CErrorAutoThrow PngReadTransparency(vcQFile* file, SPngState& state, uint32_t length);
// The ancillary handlers read at most kPngChunkBufferSize bytes of the chunk
// into `buffer` (which has that size); the caller skips the chunk afterwards.
CErrorAutoThrow PngReadResolution(SResolution& resolution, vcQFile* file, uint32_t length, uint8_t* buffer);
CErrorAutoThrow PngReadTime(vcQFile* file, uint32_t length, uint8_t* buffer, SCreatorData& creator);
CErrorAutoThrow PngReadText(vcQFile* file, uint32_t length, uint8_t* buffer, SCreatorData& creator);
// zTXt, inflated on its own stream so that it never touches the image's.
CErrorAutoThrow PngReadCompressedText(vcQFile* file, uint8_t* buffer, SPngState& state, uint32_t length);

// A creation-time text ("Sat 17 Feb 2007 10:30:00 +0100", the weekday and the
// zone optional) as local time; 101 and a time of 0 when it does not parse.
CErrorAutoThrow ParsePngDateText(const char* text, uint32_t* time);
// Lone line feeds become CR LF, within `capacity` bytes (terminator included).
void ConvertLineEndsToCrLf(char* text, uint16_t* length, uint16_t capacity);
// CR LF becomes LF; the destination (length + 1 bytes) is terminated.
void StripCarriageReturns(const char* source, uint16_t length, char* destination);

// Stores the text of a keyword into its field of the creator data (the
// keyword matches a field when it begins with the field's keyword).
void PngStoreText(const char* keyword, char* text, uint16_t length, SCreatorData& creator);
// Seven tIME bytes as a universal time; 0 when they make no time after 1970.
uint32_t PngTimeFromBytes(const uint8_t* bytes);

// --- Writing; each chunk goes to the state's file in one piece -------------------

void PngWriteChunk(SPngState& state, const char* type, const uint8_t* data, uint32_t length);
void PngWriteSignature(SPngState& state);
void PngWriteHeader(SPngState& state);
// tEXt: nothing for an empty text; carriage returns before line feeds are dropped.
void PngWriteText(SPngState& state, const char* keyword, const char* text, size_t capacity);
// tIME of the given moment; false (and nothing written) when it cannot be converted.
bool PngWriteTime(SPngState& state, time_t now);
// Pixels per metre and the unit byte of pHYs for a resolution; false for a unit
// other than 0 (none), 1 (per inch) and 2 (per centimetre).
bool PngResolutionToPhys(const SResolution& resolution, uint32_t* pixelsPerUnit, uint8_t* unit);
void PngWriteResolution(SPngState& state, uint32_t pixelsPerUnit, uint8_t unit);
void PngWriteGamma(SPngState& state, uint32_t gamma);
void PngWritePalette(SPngState& state, const RGBQUAD* entries, uint32_t count);
// tRNS for a colour type: an index (0 to 255), a grey level or a 0x00BBGGRR colour.
void PngWriteTransparency(SPngState& state, uint8_t colorType, int32_t color);
void PngWriteEnd(SPngState& state);
