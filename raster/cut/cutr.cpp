/*
 * Decodes an 8-bit run-length image whose colours live in a separate palette file beside it. The
 * six-byte header gives the size; the attributes go to the host first, and the size checks and the
 * DIB follow only if it wants pixels. Each row is a 16-bit count of code bytes and then the code,
 * which UnpackCutRow expands. The table starts as a grey ramp, which the palette file replaces;
 * without one, the largest pixel value decides whether the ramp is stretched.
 */
#include "raster/cut/cutr.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "platform/limits/CheckedSize.h"
#include "raster/common/LegacyCodec.h"

namespace cut_format {

// The last three characters are replaced whatever they are: "image.cut" gives "image.pal". A name
// of three characters or fewer gives an empty one, which ReadCompanionPalette takes as no palette.
std::string PaletteName(const char* imageName) {
    const size_t length = std::strlen(imageName);
    if (length <= 3) return std::string();
    return std::string(imageName, length - 3) + "pal";
}

// Entries take 6 bytes and do not straddle blocks: 78 follow the header in the first block, then
// 85 in each of the next two, and the last 8 open the fourth. Entry 100 lies 6 x 22 = 132 bytes
// into the second block.
uint32_t PaletteEntryOffset(uint32_t index) {
    if (index < 78) return kPaletteHeaderSize + 6 * index;
    if (index < 163) return kPaletteBlockSize + 6 * (index - 78);
    if (index < 248) return 2 * kPaletteBlockSize + 6 * (index - 163);
    return 3 * kPaletteBlockSize + 6 * (index - 248);
}

}  // namespace cut_format

namespace {

using namespace legacy;
using namespace cut_format;

// Reads the companion palette into the table; false when there is none (no
// such file, or not one). A palette file that ends early is 202.
bool ReadCompanionPalette(const std::string& name, CDecodedDib& dib) {
    if (name.empty()) return false;
    CQFileDisk palette;
    try {
        palette.SetFilePathname(name.c_str());
        palette.Open(vcQFile::eOpenRead);
    } catch (const CQException&) {
        // Only a failure to name or open the file means "no palette"; a failed read further down
        // leaves this function as an error and ends the decode.
        return false;
    }
    CFileCloser closer(palette);
    uint8_t bytes[4 * kPaletteBlockSize] = {};
    ReadExact(&palette, bytes, kPaletteHeaderSize);
    if (bytes[0] != 0x41 || bytes[1] != 0x48 || bytes[2] != 0xE3 || bytes[6] != 0x0A) return false;
    // Reads just to the end of entry 255, so the rest of the fourth block may be absent.
    ReadExact(&palette, bytes + kPaletteHeaderSize, PaletteEntryOffset(255) + 6 - kPaletteHeaderSize);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t* e = bytes + PaletteEntryOffset(i);
        // One byte is used from each pair: offsets 0, 2 and 4 of the entry are red, green and
        // blue.
        dib.SetColor(i, e[0], e[2], e[4]);
    }
    return true;
}

// Decodes the row's `count` code bytes; the pixels produced (at most the
// width). `ended` when the data ran out first.
uint32_t UnpackCutRow(CByteSource& source, uint32_t count, uint8_t* row, uint32_t width, bool& ended) {
    uint32_t produced = 0;
    // Charges each byte to the row's count, so a code cannot read into the next row. At the end of
    // the data the count is cleared too, which stops the loops below.
    auto next = [&](uint8_t& b) {
        if (count == 0) return false;
        --count;
        if (!source.Next(b)) {
            ended = true;
            count = 0;
            return false;
        }
        return true;
    };
    uint8_t c, v;
    while (next(c)) {
        // The high bit marks a run: 83 05 gives three pixels of 5, while 02 07 09 gives the two
        // pixels 7 and 9.
        const uint32_t n = c & 0x7Fu;
        if (c & 0x80) {
            if (!next(v)) break;
            const uint32_t k = std::min(n, width - produced);
            std::memset(row + produced, v, k);
            produced += k;
        } else {
            // Pixels beyond the width are dropped but their bytes are still consumed, so the next
            // row's count is read from the right place.
            for (uint32_t i = 0; i < n && next(v); ++i)
                if (produced < width) row[produced++] = v;
        }
    }
    return produced;
}

void DecodeBody(tSFILEREQUEST& request) {
    // The name is needed to find the palette, even though the pixels come from the request's file.
    if (request.szFileName[0] == '\0') ThrowQuorError(eErrInvalidParameter);
    CDecodeSession session(request, kDecodeReportRule);
    CStatusControl& status = session.Status();
    vcQFile& file = session.File();

    uint8_t head[6];
    ReadExact(&file, head, sizeof head);
    const int32_t width = LoadLE16(head), height = LoadLE16(head + 2);
    const uint32_t stride = DibStride(width, 8);
    SGraphicAttributes attributes = FlatAttributes(width, height, 8, 8, 1, session.FileSize());
    if (!session.DeliverAttributes(attributes)) return;
    // These checks come before the DIB is allocated, yet after the attributes, so a host that
    // wants only those gets them for such sizes too.
    if (width > kMaxShortSide || height > kMaxShortSide) ThrowQuorError(eErrImageTooLarge);
    if (width == 0 || height == 0) ThrowQuorError(eErrBadSignature);
    const uint64_t left = attributes.dwFileSize > 6 ? attributes.dwFileSize - 6 : 0;
    RequireFileJustifies(uint64_t(stride) * height, left, kMaxBytesPerCodeByte);

    CDecodedDib dib(width, height, 8);
    for (uint32_t i = 0; i < 256; ++i) dib.SetColor(i, uint8_t(i), uint8_t(i), uint8_t(i));
    const bool fromFile = ReadCompanionPalette(PaletteName(request.szFileName), dib);

    CByteSource source(file);
    bool ended = false;
    for (int32_t y = 0; y < height && !ended; ++y) {
        Tick(status, y + 1, height);
        uint8_t lo, hi;
        if (!source.Next(lo) || !source.Next(hi)) {
            ended = true;
            break;
        }
        const uint32_t produced = UnpackCutRow(source, lo | (hi << 8), dib.RowFromTop(y), uint32_t(width), ended);
        // A row that yields no pixel while data remains, such as one with a count of 0, is an
        // error. A short row is accepted and its remaining pixels stay 0.
        if (produced == 0 && !ended) ThrowQuorError(eErrFileRead);
    }
    if (ended) session.Warn(eWarnFileEndsEarly);

    if (!fromFile) {
        // Without colours, the values tell: two levels, sixteen, or the full ramp.
        uint8_t largest = 0;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = dib.RowFromTop(y);
            largest = std::max(largest, *std::max_element(row, row + width));
        }
        // On the plain ramp values up to 15 would be nearly black. With a largest value of 1,
        // entry 1 becomes white; otherwise entry 1 becomes 16, entry 14 becomes 224 and entry 15
        // white.
        if (largest <= 15) {
            if (largest == 1) {
                dib.SetColor(1, 255, 255, 255);
            } else {
                for (uint32_t i = 1; i < 15; ++i) dib.SetColor(i, uint8_t(i * 16), uint8_t(i * 16), uint8_t(i * 16));
                dib.SetColor(15, 255, 255, 255);
            }
        }
    }
    session.Deliver(dib);
}

}  // namespace

CErrorAutoThrow DecodeCUT(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { return DecodeBody(*request); });
}
