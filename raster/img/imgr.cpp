/*
 * Decodes a GEM IMG picture into a 1-, 4- or 8-bit DIB with a grey palette. DecodeBody checks the
 * header, passes the encode parameters and attributes to the host, and builds the DIB only if the
 * image is wanted. ReadLine then unpacks one plane line at a time, already inverted, and
 * DecodeBody merges it into the current row, counting through the planes before it moves to the
 * next row. Data that runs out ends the loop with a warning, and the DIB is delivered with what
 * was decoded.
 */
#include "raster/img/imgr.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "platform/limits/CheckedSize.h"
#include "raster/common/LegacyCodec.h"

namespace {

using namespace legacy;

constexpr uint32_t kHeaderSize = 16;
// The longest pattern the independent readers accept.
constexpr uint32_t kMaxPattern = 8;

// Decodes the codes of one plane line into `line` (inverted: ink is 0 in the
// DIB); a replication code sets `repeat`. False when the data ends first.
bool ReadLine(CByteSource& source, uint8_t* line, uint32_t length, uint32_t patternLength, uint32_t& repeat) {
    uint32_t at = 0;
    // Bytes beyond the line's end are dropped, so a code that is too long can't write past the
    // buffer, yet its data is still read from the source.
    auto put = [&](uint8_t value) {
        if (at < length) line[at++] = static_cast<uint8_t>(~value);
    };
    // Each pass reads at least one byte, so codes that put nothing, such as a pattern of length 0,
    // still bring the loop to an end.
    while (at < length) {
        uint8_t c, n;
        if (!source.Next(c)) return false;
        if (c == 0x00) {
            if (!source.Next(n)) return false;
            if (n == 0) {
                uint8_t flag;
                if (!source.Next(flag) || !source.Next(n)) return false;
                // A replication code fills no part of the line; the loop goes on to the codes of
                // the line itself.
                repeat = n;
                continue;
            }
            uint8_t pattern[kMaxPattern];
            for (uint32_t i = 0; i < patternLength; ++i)
                if (!source.Next(pattern[i])) return false;
            // The count is of whole patterns, not bytes: length 2 and count 3 fill 6 bytes.
            for (uint32_t k = 0; k < n && at < length; ++k)
                for (uint32_t i = 0; i < patternLength; ++i) put(pattern[i]);
        } else if (c == 0x80) {
            if (!source.Next(n)) return false;
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t b;
                if (!source.Next(b)) return false;
                put(b);
            }
        } else {
            // The high bit picks ink or none, the low seven bits the number of bytes: 0x83 is
            // three bytes of ink, 0x05 five bytes without.
            const uint8_t value = (c & 0x80) ? 0xFF : 0x00;
            for (uint32_t i = 0; i < (c & 0x7Fu); ++i) put(value);
        }
    }
    return true;
}

void DecodeBody(tSFILEREQUEST& request) {
    // The IMG rule: image data that ends early is no error for the reader.
    CDecodeSession session(request, kDecodeReportDamageNoError);
    tSFILECALLBACKS* host = session.Host();
    CStatusControl& status = session.Status();
    vcQFile& file = session.File();

    uint8_t head[kHeaderSize];
    ReadExact(&file, head, kHeaderSize);
    const uint32_t version = LoadBE16(head), headerWords = LoadBE16(head + 2), planes = LoadBE16(head + 4);
    const uint32_t patternLength = LoadBE16(head + 6);
    const int32_t width = LoadBE16(head + 12), height = LoadBE16(head + 14);
    if (version != 1 || (headerWords != 8 && headerWords != 9)) ThrowQuorError(eErrImgBadHeader);

    SEncodeParms parms;
    parms.nVariant = headerWords == 8 ? 60 : 61;
    // Sent before the size checks, so the host also gets it for a picture those checks refuse.
    CallHost(host, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
    if (width == 0 || width > kMaxShortSide || height == 0 || height > kMaxShortSide || planes == 0 || planes > 8 ||
        patternLength > kMaxPattern)
        ThrowQuorError(eErrImgBadHeader);
    const uint16_t depth = planes == 1 ? 1 : planes <= 4 ? 4 : 8;
    const uint32_t stride = DibStride(width, depth);

    // The colours are those of the table the DIB carries.
    SGraphicAttributes attributes = FlatAttributes(width, height, depth, 1, static_cast<uint16_t>(planes), session.FileSize());
    if (!session.DeliverAttributes(attributes)) return;
    const uint64_t left = attributes.dwFileSize > kHeaderSize ? attributes.dwFileSize - kHeaderSize : 0;
    RequireFileJustifies(uint64_t(stride) * height, left, kMaxBytesPerCodeByte);

    CDecodedDib dib(width, height, depth);
    // Greys rise in even steps and the last entry is forced to full white. With 4 planes the step
    // is 16: entry 1 is 16, entry 14 is 224, and entry 15 is 255 instead of 240. One plane sets
    // only entry 1.
    const uint32_t n = 1u << planes;
    for (uint32_t i = 1; i + 1 < n; ++i) {
        const uint8_t grey = static_cast<uint8_t>(i * (256 / n));
        dib.SetColor(i, grey, grey, grey);
    }
    dib.SetColor(n - 1, 255, 255, 255);

    CByteSource source(file);
    // The first 16 bytes are already read; a 9-word header has 2 more before the image data.
    bool ended = headerWords == 9 && !source.Skip(2);
    const uint32_t lineBytes = (uint32_t(width) + 7) / 8;
    std::vector<uint8_t> line(lineBytes);
    int32_t y = 0;
    uint32_t plane = 0;  // from 0: plane 0 is the first in the file and the lowest bit
    while (y < height && !ended) {
        Tick(status, y + 1, height);
        uint32_t repeat = 1;
        // A line that ends early is thrown away, even if part of it was decoded.
        if (!ReadLine(source, line.data(), lineBytes, patternLength, repeat)) {
            ended = true;
            break;
        }
        for (uint32_t r = 0; r < repeat && y < height; ++r) {
            uint8_t* row = dib.RowFromTop(y);
            if (depth == 1) {
                std::memcpy(row, line.data(), lineBytes);
            } else {
                for (int32_t x = 0; x < width; ++x) {
                    if (!((line[x / 8] >> (7 - x % 8)) & 1)) continue;
                    // Planes are merged by OR, each adding its own bit to the pixel's index; the
                    // left pixel of a pair has the high nibble.
                    if (depth == 4) row[x / 2] |= static_cast<uint8_t>((1u << plane) << (x % 2 ? 0 : 4));
                    else row[x] |= static_cast<uint8_t>(1u << plane);
                }
            }
            // A row is complete only after its last plane: with 4 planes, y moves on after every
            // fourth line.
            if (++plane == planes) {
                plane = 0;
                ++y;
            }
        }
    }
    if (ended) session.Warn(eWarnFileEndsEarly);
    session.Deliver(dib);
}

}  // namespace

CErrorAutoThrow DecodeIMG(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { return DecodeBody(*request); });
}
