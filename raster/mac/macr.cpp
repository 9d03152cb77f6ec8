#include "raster/mac/macr.h"

#include <cstring>

#include "framework/EntryGuard.h"
#include "framework/FileGuards.h"
#include "framework/ImageRecords.h"
#include "pixel/StatusControl.h"
#include "raster/common/LegacyCodec.h"

namespace {

using namespace legacy;
using namespace mac_format;

void DecodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    CStatusControl& status = request.Status;
    CDecodeWarnings warnings(host);
    status.SetTotal(100);
    vcQFile& file = *request.pFile;
    file.Open(vcQFile::eOpenRead);
    CFileCloser closer(file);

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
    CallHost(host, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
    SGraphicAttributes attributes;
    attributes.nHeight = kHeight;
    attributes.nWidth = kWidth;
    attributes.wBitCount = attributes.wStoredBitCount = 1;
    attributes.wPlanes = attributes.wStoredPlanes = 1;
    attributes.nColors = 2;
    attributes.dwImageSize = kRowBytes * kHeight;
    attributes.dwFileSize = file.GetFileSize();
    attributes.nLayerCount = 1;
    CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    if (!WantsImage(host)) {
        status.SetProgress(100);
        return;
    }

    CDecodedDib dib(kWidth, kHeight, 1);
    dib.SetColor(1, 255, 255, 255);
    CByteSource source(file);
    bool ended = false;
    for (int32_t y = 0; y < kHeight; ++y) {
        Tick(status, y + 1, kHeight);
        uint8_t* row = dib.RowFromTop(y);
        // A literal that passes the row's end is consumed: its bytes are pixels, not codes.
        if (!ended && !UnpackBitsRow(source, row, kRowBytes, true)) ended = true;
        // A set bit is black in the file and colour 0 in the DIB; what the file lacks stays white.
        for (uint32_t i = 0; i < kRowBytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
    if (ended) warnings.Add(eWarnFileEndsEarly);
    closer.Close();
    DeliverDib(host, dib.Block(), warnings);
    return;
}

}  // namespace

CErrorAutoThrow DecodeMAC(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { return DecodeBody(*request); });
}
