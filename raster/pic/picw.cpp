/*
 * Writes a DIB of 1, 4 or 8 bits as a packed one-plane PIC. EncodeBody gathers header, palette and
 * block count in memory, then packs the rows from the bottom up with PackPicRow, one block each,
 * and sends them through a sink. The sink must be flushed before the output is committed; an error
 * throws before that point.
 */
#include "raster/pic/picw.h"

#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/pixels/PackBits.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "raster/common/LegacyCodec.h"
#include "raster/pic/picr.h"

namespace pic_writer {

// Appends to out, so the caller can put a block header there first. The bytes 5 5 5 0 7 become 0 3
// 5, 0 1 0, 7; a run of 300 becomes 0 0 0x2C 0x01 and the value. A single 0 needs the run form
// because 0 is the marker.
void PackPicRow(const uint8_t* row, size_t length, std::vector<uint8_t>& out) {
    size_t at = 0;
    while (at < length) {
        const uint8_t v = row[at];
        const size_t run = RunLength<1>(row + at, length - at, 1, 65535);
        if (run == 1 && v != 0) {
            out.push_back(v);
        } else if (run <= 255) {
            out.insert(out.end(), {0, static_cast<uint8_t>(run), v});
        } else {
            out.insert(out.end(), {0, 0, static_cast<uint8_t>(run), static_cast<uint8_t>(run >> 8), v});
        }
        at += run;
    }
}

}  // namespace pic_writer

namespace {

using namespace legacy;
using namespace pic_format;

void EncodeBody(tSFILEREQUEST& request) {
    CStatusControl& status = request.Status;
    const CHostDib dib = StartEncode(request);
    const uint32_t bits = dib.Bits();
    // 2 bits would make a file no reader of the format takes.
    if ((bits != 1 && bits != 4 && bits != 8) || dib.Width() > kMaxShortSide || dib.Height() > kMaxShortSide)
        ThrowQuorError(eErrInvalidParameter);
    const int32_t width = dib.Width(), height = dib.Height();
    const uint32_t colors = bits > 1 ? dib.TableEntries() : 0;

    std::vector<uint8_t> head;
    AppendLE16(head, kMagic);
    AppendLE16(head, uint32_t(width));
    AppendLE16(head, uint32_t(height));
    AppendLE16(head, 0);
    AppendLE16(head, 0);
    // The low four bits of the first byte hold the bits per pixel, the high four the planes less
    // one, here 0.
    head.insert(head.end(), {static_cast<uint8_t>(bits), 0xFF, 0x4C});
    AppendLE16(head, bits > 1 ? 4 : 0);
    AppendLE16(head, 3 * colors);
    for (uint32_t i = 0; i < colors; ++i) {
        const RGBQUAD& q = dib.Table()[i];
        // Palette values have 6 bits: 255 is stored as 63, which the reader shifts back up to 252.
        head.insert(head.end(), {uint8_t(q.rgbRed / 4), uint8_t(q.rgbGreen / 4), uint8_t(q.rgbBlue / 4)});
    }
    // One block per row; a count of 0 would tell the reader that the data is raw.
    AppendLE16(head, uint32_t(height));

    COutputFile output(*request.pFile);
    CByteSink sink(output.File());
    sink.Put(head);
    const size_t rowBytes = (size_t(width) * bits + 7) / 8;
    std::vector<uint8_t> block;
    for (int32_t r = 0; r < height; ++r) {
        Tick(status, r, height);
        // Reserves the block header. Its fifth byte stays 0 and is the marker that PackPicRow's
        // codes use.
        block.assign(kBlockHeaderSize, 0);
        pic_writer::PackPicRow(dib.RowFromTop(height - 1 - r), rowBytes, block);
        // The blocks go through a buffer of this size.
        if (block.size() >= kBufferSize) ThrowQuorError(eErrFileWrite);
        // The size counts the 5 header bytes too; the reader subtracts them.
        StoreLE16(block.data(), static_cast<uint16_t>(block.size()));
        StoreLE16(block.data() + 2, static_cast<uint16_t>(rowBytes));
        sink.Put(block);
    }
    sink.Flush();
    output.Commit();
    status.SetProgress(100);
}

}  // namespace

CErrorAutoThrow EncodePIC(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { EncodeBody(*request); });
}
