/*
 * Reads both versions of the MSP format into a 1-bit DIB. The first 8 bytes give version and size,
 * which go to the host before the limits are checked and the rest of the header is read. Version 1
 * rows are then copied as they stand. Version 2 rows are expanded from run codes, and where those
 * end early the picture is filled up with white and a warning is given.
 */
#include "raster/msp/mspr.h"

#include <algorithm>
#include <cstring>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "platform/limits/CheckedSize.h"
#include "raster/common/LegacyCodec.h"

namespace {

using namespace legacy;

constexpr uint32_t kHeaderSize = 32;

void DecodeBody(tSFILEREQUEST& request) {
    CDecodeSession session(request, kDecodeReportRule);
    CStatusControl& status = session.Status();
    vcQFile& file = session.File();

    uint8_t head[kHeaderSize];
    ReadExact(&file, head, 8);
    int version = 0;
    if (std::memcmp(head, "DanM", 4) == 0) version = 1;
    else if (std::memcmp(head, "LinS", 4) == 0) version = 2;
    else ThrowQuorError(eErrMspBadKey);
    const int32_t width = LoadLE16(head + 4);
    const int32_t height = LoadLE16(head + 6);
    const uint32_t fileSize = session.FileSize();

    SEncodeParms parms;
    parms.nCompression = version == 1 ? 1 : 8;
    parms.nVersion = static_cast<uint16_t>(version);
    CallHost(session.Host(), &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
    SGraphicAttributes attributes = FlatAttributes(width, height, 1, 1, 1, fileSize);
    if (!session.DeliverAttributes(attributes)) return;
    if (width > kMaxShortSide || height > kMaxShortSide) ThrowQuorError(eErrImageTooLarge);
    // No picture has no pixels; the header is the only one the file has.
    if (width == 0 || height == 0) ThrowQuorError(eErrMspBadKey);
    // These 24 bytes are read to bring the file to offset 32, where the data begins; nothing in
    // them is used.
    ReadExact(&file, head + 8, kHeaderSize - 8);

    // Rows of whole bytes: the independent readers and writers store the last
    // pixels of a width that is no multiple of 8 in a byte of their own.
    const uint32_t rowBytes = (uint32_t(width) + 7) / 8;
    const uint64_t left = fileSize > kHeaderSize ? fileSize - kHeaderSize : 0;
    // Checked before the DIB is built, so that a tiny file cannot claim a huge picture. Version 2
    // has its own ratio because three code bytes can stand for 255 row bytes.
    RequireFileJustifies(uint64_t(rowBytes) * height, left, version == 1 ? kMaxBytesPerFileByte : kMaxBytesPerCodeByte);

    CDecodedDib dib(width, height, 1);
    // Colour 1 is white, so the file's bits need no inversion and 0xFF is a white fill.
    dib.SetColor(1, 255, 255, 255);
    if (version == 1) {
        for (int32_t y = 0; y < height; ++y) {
            Tick(status, y + 1, height);
            ReadExact(&file, dib.RowFromTop(y), rowBytes);
        }
    } else {
        CByteSource source(file);
        // The row-length table, two bytes a row, is skipped, as a row ends when its rowBytes are
        // filled. If the table itself is cut, y stays 0 and the whole picture turns white.
        bool ended = !source.Skip(2 * uint64_t(height));
        int32_t y = 0;
        for (; y < height && !ended; ++y) {
            Tick(status, y + 1, height);
            uint8_t* row = dib.RowFromTop(y);
            uint32_t at = 0;
            while (at < rowBytes) {
                uint8_t n, v;
                if (!source.Next(n)) {
                    ended = true;
                    break;
                }
                if (n == 0) {
                    if (!source.Next(n) || !source.Next(v)) {
                        ended = true;
                        break;
                    }
                    // A run stops at the row's end: 0, 200, v with 50 bytes left fills 50 and
                    // drops 150.
                    const uint32_t count = std::min<uint32_t>(n, rowBytes - at);
                    std::memset(row + at, v, count);
                    at += count;
                } else {
                    // A literal is read to its end even when the row is full, so that the next row
                    // starts on a code and not on pixel bytes.
                    for (uint32_t i = 0; i < n; ++i) {
                        if (!source.Next(v)) {
                            ended = true;
                            break;
                        }
                        if (at < rowBytes) row[at++] = v;
                    }
                    if (ended) break;
                }
            }
            if (ended) {
                // A blank row is white: the rest of this row and every row below.
                std::memset(row + at, 0xFF, rowBytes - at);
            }
        }
        if (ended) {
            // y is past the row that ended.
            for (; y < height; ++y) std::memset(dib.RowFromTop(y), 0xFF, rowBytes);
            session.Warn(eWarnFileEndsEarly);
        }
    }
    session.Deliver(dib);
}

}  // namespace

CErrorAutoThrow DecodeMSP(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { return DecodeBody(*request); });
}
