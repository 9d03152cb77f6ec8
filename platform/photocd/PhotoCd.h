// Stand-in for the Photo CD library: opens Photo CD image files and decodes a
// chosen resolution into 24-bit rows. The operations keep the library's roles
// (its ordinal in the comment); each returns a 16-bit status, 0 for success.
// Behind them sits an own decoder of the uncompressed levels (Base/16, Base/4
// and Base); the Huffman-coded higher levels and the overview's Base/64 are
// not offered in the resolution mask.
#pragma once

#include <cstdint>

namespace photocd {

using PCDHANDLE = void*;

// Statuses.
constexpr int16_t kPcdOk = 0;
constexpr int16_t kPcdBadParameter = 3000;   // null handle or pointer, or a stride too small for a row
constexpr int16_t kPcdNotPhotoCd = 3001;     // no Photo CD image file
constexpr int16_t kPcdNoSuchLevel = 3002;    // a level the file does not offer, or none selected
constexpr int16_t kPcdCancelled = 3003;      // a callback asked to stop
constexpr int16_t kPcdBadSetting = 3004;     // an output setting this decoder does not give
constexpr int16_t kPcdNoMemory = 3006;
constexpr int16_t kPcdDataEnds = 3007;       // the file ends inside the level's data
constexpr int16_t kPcdCannotOpen = 3010;

// The output the reader asks for: setting 11 (24-bit rows in DIB order) and
// format (1, 3) (RGB with three bytes a pixel).
constexpr int32_t kPcdOutputDib = 11;
constexpr int32_t kPcdFormatRgb = 1;
constexpr int32_t kPcdFormatBytes = 3;

// Progress: (current, total, context) -> nonzero to stop.
using PFNPCDPROGRESS = int32_t (*)(int16_t current, int16_t total, void* context);
// Check: (record) -> nonzero to stop; the record's byte 26 is the decoder's
// stop request (always 0 here), the other bytes are reserved.
using PFNPCDCHECK = int32_t (*)(const uint8_t* record);
constexpr uint32_t kPcdCheckRecordBytes = 32;

// Level sizes of a landscape picture: the short side 64 x 2^level, the long 96 x 2^level.
constexpr int kPcdLevelCount = 7;
inline int32_t PcdLongSide(int level) { return 96 << level; }
inline int32_t PcdShortSide(int level) { return 64 << level; }

int16_t PcdOpen(const char* path, PCDHANDLE* handle);                                     // 5
int16_t PcdGetResolutions(PCDHANDLE handle, uint32_t* mask, uint32_t* reserved);         // 14
// 0 upright landscape, 3 landscape turned half round, 1 and 2 portrait.
int16_t PcdGetOrientation(PCDHANDLE handle, uint32_t* orientation);                      // 79
int16_t PcdSelectResolution(PCDHANDLE handle, int16_t level);                            // 28
int16_t PcdSetOutput(PCDHANDLE handle, int32_t setting);                                 // 30
int16_t PcdSetOutputFormat(PCDHANDLE handle, int32_t model, int32_t bytes);              // 17
int16_t PcdSetProgress(PCDHANDLE handle, PFNPCDPROGRESS progress, void* context);        // 4
int16_t PcdSetCheck(PCDHANDLE handle, PFNPCDCHECK check, void* context);                 // 73
// Writes the selected level's rows, bottom row first, blue-green-red, `stride`
// bytes apart, into `pixels` (stride x height bytes).
int16_t PcdReadPicture(PCDHANDLE handle, int32_t reserved, uint8_t* pixels, uint32_t stride);  // 2
void PcdClose(PCDHANDLE handle);                                                         // 6

// Photo YCC to RGB as this decoder converts it (the standard Photo YCC
// matrix on 8-bit samples, limited to 0..255).
void PcdYccToRgb(uint8_t y, uint8_t c1, uint8_t c2, uint8_t rgb[3]);

}  // namespace photocd
