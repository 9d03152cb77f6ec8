/*
 * Writes a black-and-white DIB as a MacPaint file: the picture is fetched and checked, the headers
 * are built in memory, and the rows follow in PackBits code. The data length in the MacBinary
 * header is known only after the last row, so it is written into place at the end.
 */
#include "raster/mac/macw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/pixels/PackBits.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "raster/common/LegacyCodec.h"
#include "raster/mac/macr.h"

namespace {

using namespace legacy;
using namespace mac_format;

void EncodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    CStatusControl& status = request.Status;
    status.SetTotal(100);
    // Everything is fetched and checked before the output is created.
    const CHostDib dib(host);
    SEncodeParms parms;
    CallHost(host, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    if (dib.Bits() != 1 || dib.Width() != kWidth || dib.Height() != kHeight) ThrowQuorError(eErrInvalidParameter);

    uint8_t head[kMacBinarySize + kHeaderSize] = {};
    // The name a Macintosh shows: the last part of the path, at most 63 characters.
    const char* name = std::strrchr(request.szFileName, '/');
    name = name ? name + 1 : request.szFileName;
    const size_t length = std::min<size_t>(std::strlen(name), 63);
    head[1] = static_cast<uint8_t>(length);
    // The longest name, 63 characters, fills bytes 2 to 64 and ends just before the type at 65.
    std::memcpy(head + 2, name, length);
    std::memcpy(head + 65, "PNTG", 4);
    std::memcpy(head + 69, "MPNT", 4);
    head[kMacBinarySize + 3] = 2;
    const bool macBinary = parms.bMacBinary != 0;

    COutputFile output(*request.pFile);
    vcQFile& file = output.File();
    CByteSink sink(file);
    if (macBinary) sink.Put(head, sizeof head);
    else sink.Put(head + kMacBinarySize, kHeaderSize);
    uint64_t written = macBinary ? sizeof head : kHeaderSize;
    std::vector<uint8_t> code;
    uint8_t row[kRowBytes];
    for (int32_t y = 0; y < kHeight; ++y) {
        Tick(status, y + 1, kHeight);
        const uint8_t* source = dib.RowFromTop(y);
        // A set bit is black in the file and colour 0 in the DIB, so the bits are inverted, in a
        // copy that leaves the host's rows alone.
        for (uint32_t i = 0; i < kRowBytes; ++i) row[i] = static_cast<uint8_t>(~source[i]);
        code.clear();
        AppendPackBits(row, kRowBytes, kPackBitsRunsOf3, code);
        sink.Put(code);
        written += code.size();
    }
    // The buffered codes must reach the file before the seek below moves its position.
    sink.Flush();
    if (macBinary) {
        // The length leaves out the MacBinary header: 10000 bytes written give 9872.
        const uint32_t data = static_cast<uint32_t>(written - kMacBinarySize);
        uint8_t be[4];
        StoreBE32(be, data);
        file.Seek(83, vcQFile::eSeekBegin);
        file.Write(be, 4);
    }
    output.Commit();
    status.SetProgress(100);
}

}  // namespace

CErrorAutoThrow EncodeMAC(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { EncodeBody(*request); });
}
