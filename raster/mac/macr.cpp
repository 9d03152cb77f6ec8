#include "raster/mac/macr.h"

#include <cstring>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/pixels/PackBits.h"
#include "platform/progress/StatusControl.h"
#include "raster/common/LegacyCodec.h"

namespace {

using namespace legacy;
using namespace mac_format;

void DecodeBody(tSFILEREQUEST& request) {
    // The MacPaint rule: rows a file cut short does not hold are white, and that is no error.
    CDecodeSession session(request, kDecodeReportDamageNoError);
    CStatusControl& status = session.Status();
    vcQFile& file = session.File();

    uint8_t head[kMacBinarySize + kHeaderSize];
    ReadExact(&file, head, sizeof head);
    const bool macBinary = std::memcmp(head + 65, "PNTG", 4) == 0;
    uint8_t version = head[kMacBinarySize + 3];
    if (!macBinary) {
        file.Seek(0, vcQFile::eSeekBegin);
        ReadExact(&file, head, kHeaderSize);
        version = head[3];
    }

    SEncodeParms parms;
    parms.bMacBinary = macBinary ? 1 : 0;
    parms.nVersion = version;
    CallHost(session.Host(), &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
    SGraphicAttributes attributes = FlatAttributes(kWidth, kHeight, 1, 1, 1, session.FileSize());
    if (!session.DeliverAttributes(attributes)) return;

    CDecodedDib dib(kWidth, kHeight, 1);
    dib.SetColor(1, 255, 255, 255);
    CByteSource source(file);
    bool ended = false;
    for (int32_t y = 0; y < kHeight; ++y) {
        Tick(status, y + 1, kHeight);
        uint8_t* row = dib.RowFromTop(y);
        // A literal that passes the row's end is consumed: its bytes are pixels, not codes.
        SPackBitsRow packed{row, kRowBytes};
        if (!ended && !DecodePackBitsRow<kPackBitsDropCut>(source, packed)) ended = true;
        // A set bit is black in the file and colour 0 in the DIB; what the file lacks stays white.
        for (uint32_t i = 0; i < kRowBytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
    if (ended) session.Warn(eWarnFileEndsEarly);
    session.Deliver(dib);
}

}  // namespace

CErrorAutoThrow DecodeMAC(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { return DecodeBody(*request); });
}
