/*
 * Writes a DIB of 1, 4 or 8 bits as a GEM IMG file. EncodeBody puts out a 16-byte header, then
 * takes each row from the top, splits it into one inverted line per bit, and has PackImgLine turn
 * each line into codes. The bytes go through a sink that must be flushed before the output is
 * committed. The DIB's colour table is not written.
 */
#include "raster/img/imgw.h"

#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/pixels/PackBits.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "raster/common/LegacyCodec.h"

namespace img_writer {

// Appends to out. In hex, three bytes FF become 83, five bytes 00 become 05, two bytes 55 become
// 00 02 55, and the literal bytes 12 34 become 80 02 12 34.
void PackImgLine(const uint8_t* line, size_t length, std::vector<uint8_t>& out) {
    SplitRuns(
        line, length, 2, 127, 127,
        [&](const uint8_t* bytes, size_t count) {
            out.insert(out.end(), {0x80, static_cast<uint8_t>(count)});
            out.insert(out.end(), bytes, bytes + count);
        },
        [&](uint8_t value, size_t count) {
            // Solid runs of ink or of none; any other byte as a pattern of one byte.
            if (value == 0xFF) out.push_back(static_cast<uint8_t>(0x80 + count));
            else if (value == 0x00) out.push_back(static_cast<uint8_t>(count));
            else out.insert(out.end(), {0x00, static_cast<uint8_t>(count), value});
        });
}

}  // namespace img_writer

namespace {

using namespace legacy;

void EncodeBody(tSFILEREQUEST& request) {
    CStatusControl& status = request.Status;
    const CHostDib dib = StartEncode(request);
    const uint32_t bits = dib.Bits();
    // Plane lines are built for 1, 4 and 8 bits.
    if (bits != 1 && bits != 4 && bits != 8) ThrowQuorError(eErrInvalidParameter);
    const int32_t width = dib.Width(), height = dib.Height();
    if (width > kMaxShortSide || height > kMaxShortSide) ThrowQuorError(eErrImageTooLarge);

    std::vector<uint8_t> head;
    // Eight big-endian words. The second is the header's own length in words, and the fourth is
    // the pattern length, which must stay 1 because PackImgLine writes patterns of one byte.
    for (uint32_t word : {1u, 8u, bits, 1u, 85u, 85u, uint32_t(width), uint32_t(height)}) AppendBE16(head, word);
    COutputFile output(*request.pFile);
    vcQFile& file = output.File();
    CByteSink sink(file);
    sink.Put(head);

    const size_t lineBytes = (size_t(width) + 7) / 8;
    std::vector<uint8_t> line(lineBytes);
    std::vector<uint8_t> code;
    for (int32_t y = 0; y < height; ++y) {
        Tick(status, y + 1, height);
        const uint8_t* row = dib.RowFromTop(y);
        // The first plane is the lowest bit, as the reader (and the independent readers) take it.
        for (uint32_t plane = 0; plane < bits; ++plane) {
            if (bits == 1) {
                for (size_t i = 0; i < lineBytes; ++i) line[i] = static_cast<uint8_t>(~row[i]);
            } else {
                // The loop below only sets bits, so the previous plane's must be cleared.
                std::fill(line.begin(), line.end(), 0);
                for (int32_t x = 0; x < width; ++x) {
                    // At 4 bits the even pixel is the high nibble: a byte 0x3A holds 3, then 10.
                    const uint32_t v = bits == 8 ? row[x] : (x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4);
                    // Ink where the pixel's bit is clear: the reader inverts every byte.
                    if (!((v >> plane) & 1)) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
            // Each line is packed by itself, so no run crosses into the next plane or row; the
            // reader stops a line once it is full.
            code.clear();
            img_writer::PackImgLine(line.data(), lineBytes, code);
            sink.Put(code);
        }
    }
    sink.Flush();
    output.Commit();
    status.SetProgress(100);
}

}  // namespace

CErrorAutoThrow EncodeIMG(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { EncodeBody(*request); });
}
