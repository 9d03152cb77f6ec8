// The BMP reader: Windows and OS/2 bitmaps (info headers of 12, 40, 64, 108
// and 124 bytes; 1 to 32 bits; uncompressed, RLE8, RLE4 and bit fields) into
// one normalised packed DIB, and the flat entry points over a path.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"
#include "raster/bmp/BmpCodec.h"

class CStatusControl;
class vcQFile;

// The reader's steps, for the tests and the fuzz target.
namespace bmp_reader {

// Which info header the file has; kinds 2 to 4 carry bit masks.
enum EBmpHeaderKind : int32_t {
    eBmpOs2V1 = 0,             // 12 bytes
    eBmpWindows = 1,           // 40 bytes
    eBmpWindowsBitFields = 2,  // 40 bytes, compression 3, masks at offset 54
    eBmpV4 = 3,                // 108 bytes
    eBmpV5 = 4,                // 124 bytes
    eBmpOs2V2 = 5,             // 64 bytes
};

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kReadChunk = 262144;

// What the headers say, with the info header turned into the 40-byte layout.
struct SBmpInfo {
    BITMAPINFOHEADER bih;
    uint32_t nHeaderSize;  // as stored
    EBmpHeaderKind eKind;
    uint32_t dwDataOffset;
    uint32_t dwFileSize;
    uint64_t nImageSize;  // computed: the rows, or the RLE code bounded by the file
};

// Reads and checks the file and info headers of an open file and computes the
// image size: 300 for a bad signature, header size or dimension, and for RLE
// data that leaves no bytes; 602 for a side past 32767; 202 from the file when
// a header is cut short.
void ReadBmpHeaders(vcQFile& file, SBmpInfo* info);

// Checks planes, depth and compression (732 for one the reader does not
// decode) and that the file can fill the image (202), then reads the colour table, the masks
// and the pixel data of an open file into a raw packed DIB (40-byte header,
// 2^bits colour entries below 16 bits, the pixel bytes as stored). `masks`
// receives red, green and blue (0 where the header has none). `endsEarly`
// (optional) is set when the file holds fewer pixel bytes than the rows need
// (the missing rows stay 0).
QmmHandle ReadBmpRawDib(vcQFile& file, const SBmpInfo& info, CStatusControl& status, DWORD masks[3],
                        bool* endsEarly = nullptr);

}  // namespace bmp_reader
