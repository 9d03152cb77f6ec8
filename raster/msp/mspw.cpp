/*
 * Writes a 1-bit DIB as a version-2 MSP file: header, row-length table, coded rows. A row's length
 * is known only once it is coded, so EncodeBody first writes a table of zeros to hold the space
 * and overwrites it after the last row.
 */
#include "raster/msp/mspw.h"

#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/pixels/PackBits.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "raster/common/LegacyCodec.h"

namespace msp_writer {

// Appends to out, which the caller clears for each row. Bytes 5 5 5 7 9 become 0 3 5, then 2 7 9;
// a count of 0 marks a run, so a literal's count must not be 0.
void PackMspRow(const uint8_t* row, size_t length, std::vector<uint8_t>& out) {
    SplitRuns(
        row, length, 2, 255, 255,
        [&](const uint8_t* bytes, size_t count) {
            out.push_back(static_cast<uint8_t>(count));
            out.insert(out.end(), bytes, bytes + count);
        },
        [&](uint8_t value, size_t count) { out.insert(out.end(), {0, static_cast<uint8_t>(count), value}); });
}

}  // namespace msp_writer

namespace {

using namespace legacy;

void EncodeBody(tSFILEREQUEST& request) {
    CStatusControl& status = request.Status;
    const CHostDib dib = StartEncode(request);
    const int32_t width = dib.Width();
    const int32_t height = dib.Height();
    if (dib.Bits() != 1 || width > kMaxShortSide || height > kMaxShortSide) ThrowQuorError(eErrInvalidParameter);

    std::vector<uint8_t> head;
    head.insert(head.end(), {'L', 'i', 'n', 'S'});
    for (int i = 0; i < 4; ++i) {
        AppendLE16(head, uint32_t(width));
        AppendLE16(head, uint32_t(height));
    }
    AppendLE16(head, 0);
    AppendLE16(head, 0);
    // The checksum makes the exclusive or of the first thirteen words 0.
    uint16_t checksum = 0;
    // The header holds twelve words here; appending their exclusive or as the thirteenth cancels
    // them to 0.
    for (size_t i = 0; i < head.size(); i += 2) checksum ^= LoadLE16(&head[i]);
    AppendLE16(head, checksum);
    head.resize(32, 0);

    COutputFile output(*request.pFile);
    vcQFile& file = output.File();
    file.Write(head.data(), static_cast<uint32_t>(head.size()));
    std::vector<uint8_t> table(2 * size_t(height), 0);
    file.Write(table.data(), static_cast<uint32_t>(table.size()));

    CByteSink sink(file);
    const size_t rowBytes = (size_t(width) + 7) / 8;
    std::vector<uint8_t> code;
    for (int32_t y = 0; y < height; ++y) {
        Tick(status, y + 1, height);
        code.clear();
        msp_writer::PackMspRow(dib.RowFromTop(y), rowBytes, code);
        // Low byte first: a row of 300 code bytes is stored as 44, 1.
        table[2 * y] = static_cast<uint8_t>(code.size());
        table[2 * y + 1] = static_cast<uint8_t>(code.size() >> 8);
        sink.Put(code);
    }
    // Buffered codes must be out before the seek back to the table at offset 32.
    sink.Flush();
    file.Seek(32, vcQFile::eSeekBegin);
    file.Write(table.data(), static_cast<uint32_t>(table.size()));
    output.Commit();
    status.SetProgress(100);
}

}  // namespace

CErrorAutoThrow EncodeMSP(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { EncodeBody(*request); });
}
