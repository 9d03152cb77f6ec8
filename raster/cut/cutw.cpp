/*
 * Packs an 8-bit DIB into a CUT file and its colours into a palette file named after the image.
 * EncodeBody writes a 6-byte header, then for each row from the top a 16-bit count and the codes
 * PackCutRow appends, and last the four 512-byte blocks that PaletteBytes builds. Both files sit
 * in COutputFile guards, so an error thrown before the two commits leaves neither committed.
 */
#include "raster/cut/cutw.h"

#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/pixels/PackBits.h"
#include "framework/files/QFileDisk.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "raster/common/LegacyCodec.h"
#include "raster/cut/cutr.h"

namespace cut_writer {

// Appends to out, so the two count bytes the caller put there stay in front. In hex, five pixels
// of value 7 become 85 07, and the literal pixels 1, 2, 3 become 03 01 02 03.
void PackCutRow(const uint8_t* row, size_t length, std::vector<uint8_t>& out) {
    SplitRuns(
        row, length, 3, 127, 125,
        [&](const uint8_t* bytes, size_t count) {
            out.push_back(static_cast<uint8_t>(count));
            out.insert(out.end(), bytes, bytes + count);
        },
        [&](uint8_t value, size_t count) { out.insert(out.end(), {static_cast<uint8_t>(0x80 + count), value}); });
    out.push_back(0);
}

}  // namespace cut_writer

namespace {

using namespace legacy;
using namespace cut_format;

// The longest row code the writer builds.
constexpr size_t kMaxRowCode = 32000;

std::vector<uint8_t> PaletteBytes(const CHostDib& dib) {
    std::vector<uint8_t> bytes(4 * kPaletteBlockSize, 0);
    bytes[0] = 0x41;
    bytes[1] = 0x48;
    bytes[2] = 0xE3;
    bytes[6] = 0x0A;
    for (size_t at : {12, 14, 16, 18}) bytes[at] = 255;
    // Entries past the end of the DIB's table stay 0. Each component fills the low byte of a
    // little-endian pair whose high byte is left 0.
    for (uint32_t i = 0; i < 256 && i < dib.TableEntries(); ++i) {
        uint8_t* e = &bytes[PaletteEntryOffset(i)];
        e[0] = dib.Table()[i].rgbRed;
        e[2] = dib.Table()[i].rgbGreen;
        e[4] = dib.Table()[i].rgbBlue;
    }
    return bytes;
}

void EncodeBody(tSFILEREQUEST& request) {
    CStatusControl& status = request.Status;
    const CHostDib dib = StartEncode(request);
    const int32_t width = dib.Width(), height = dib.Height();
    if (dib.Bits() != 8 || width > kMaxShortSide || height > kMaxShortSide) ThrowQuorError(eErrInvalidParameter);
    const char* imageName = request.szDestFileName[0] ? request.szDestFileName : request.szFileName;
    // A name without room for the suffix would put the palette somewhere else.
    const std::string paletteName = PaletteName(imageName);
    if (paletteName.empty()) ThrowQuorError(eErrInvalidParameter);

    // The image first, the palette after it, and either kept only when both
    // are complete: a failure leaves an existing palette as it was.
    COutputFile output(*request.pFile);
    vcQFile& file = output.File();
    std::vector<uint8_t> head;
    AppendLE16(head, uint32_t(width));
    AppendLE16(head, uint32_t(height));
    AppendLE16(head, 0);
    file.Write(head.data(), static_cast<uint32_t>(head.size()));
    std::vector<uint8_t> code;
    for (int32_t y = 0; y < height; ++y) {
        Tick(status, y, height);
        // Two bytes are held for the count, which is known only after packing and leaves itself
        // out: 302 bytes in code give 300, stored as 2C 01.
        code.assign(2, 0);
        cut_writer::PackCutRow(dib.RowFromTop(y), size_t(width), code);
        // The limit also keeps the count within its 16 bits.
        if (code.size() - 2 > kMaxRowCode) ThrowQuorError(eErrFileWrite);
        code[0] = static_cast<uint8_t>(code.size() - 2);
        code[1] = static_cast<uint8_t>((code.size() - 2) >> 8);
        file.Write(code.data(), static_cast<uint32_t>(code.size()));
    }

    CQFileDisk palette;
    palette.SetFilePathname(paletteName.c_str());
    COutputFile paletteOutput(palette);
    std::vector<uint8_t> bytes = PaletteBytes(dib);
    paletteOutput.File().Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    paletteOutput.Commit();
    output.Commit();
    status.SetProgress(100);
}

}  // namespace

CErrorAutoThrow EncodeCUT(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { return EncodeBody(*request); });
}
