#include "raster/cisrle/cisrler.h"

#include <algorithm>

#include "framework/pixels/AllocateDib.h"
#include "framework/host/DecodeWarnings.h"
#include "framework/host/EntryGuard.h"
#include "framework/identify/FileFormats.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "framework/files/QFileReadBuffer.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"
#include "raster/common/LegacyCodec.h"

namespace {

using namespace cisrle;

// The run stream: bytes up to the end of the file, which ends the picture.
class CStreamReader {
public:
    CStreamReader(vcQFile& file, uint64_t fileSize) : m_reader(file, kBufferSize), m_nFileSize(fileSize) {}
    // False at the end of the file.
    bool Next(uint8_t* b) {
        if (m_reader.Position() >= m_nFileSize) return false;
        m_reader.Read(b, 1, true);
        return true;
    }

private:
    CQFileReadBuffer m_reader;
    uint64_t m_nFileSize;
};

// Sets `count` bits from pixel `pos` on, rows running from the picture's top,
// which the bottom-up DIB stores last.
void SetWhite(uint8_t* rows, uint32_t width, uint32_t height, uint32_t pos, uint32_t count) {
    const uint32_t stride = width / 8;
    for (uint32_t end = pos + count; pos < end; ++pos) {
        const uint32_t y = pos / width, x = pos % width;
        rows[(height - 1 - y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
}

// Decodes the run stream into the DIB's rows. False when the file ended before
// both the end code and the last pixel.
bool DecodeRuns(CStreamReader& stream, uint8_t* rows, uint32_t width, uint32_t height, CStatusControl& status) {
    const uint32_t total = width * height;
    const bool report = status.m_bReport != 0;
    uint32_t pos = 0;
    bool white = false;
    uint8_t b;
    while (pos < total) {
        if (!stream.Next(&b)) return false;
        if (b < kRunBase) {
            if (b != kEsc) continue;
            // ESC "G" "N" ends the picture; the bytes of any other ESC sequence are skipped.
            if (!stream.Next(&b)) return false;
            if (b != 'G') continue;
            if (!stream.Next(&b)) return false;
            if (b == kEnd) return true;
            continue;
        }
        if (report && pos % width == 0) {
            const uint32_t r = height - 1 - pos / width;
            TickOrAbort(status, static_cast<int>((height - r) * 100 / height));
        }
        // The run is cut at the image's last pixel, here where the bits are written.
        const uint32_t run = std::min<uint32_t>(b - kRunBase, total - pos);
        if (white) SetWhite(rows, width, height, pos, run);
        pos += run;
        white = !white;
    }
    return true;
}

void DecodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    CStatusControl& status = request.Status;
    status.SetTotal(100);
    // The format's rule: a stream without its end code is no error.
    CDecodeWarnings warnings(host, kDecodeReportDamageNoError);

    vcQFile& file = *request.pFile;
    file.Open(vcQFile::eOpenRead);
    CFileCloser closer(file);
    uint8_t signature[3];
    file.Read(signature, sizeof signature, true);
    if (signature[0] != kEsc || signature[1] != 'G' || (signature[2] != kLarge && signature[2] != kMedium))
        ThrowQuorError(eErrCisRleBadSignature);
    const bool large = signature[2] == kLarge;
    const uint32_t width = large ? 256 : 128;
    const uint32_t height = large ? 192 : 96;

    SEncodeParms parms;
    parms.nVariant = 100;
    SGraphicAttributes attributes;
    attributes.nWidth = static_cast<int32_t>(width);
    attributes.nHeight = static_cast<int32_t>(height);
    attributes.wBitCount = attributes.wStoredBitCount = 1;
    attributes.wPlanes = attributes.wStoredPlanes = 1;
    attributes.nColors = 2;
    attributes.dwImageSize = width * height / 8;
    attributes.dwFileSize = file.GetFileSize();
    attributes.nLayerCount = 1;

    CallHost(host, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
    if (!legacy::OfferAttributes(host, status, attributes)) return;

    QmmHandle dib;
    const CErrorAutoThrow made = AllocateDib(static_cast<int32_t>(width), static_cast<int32_t>(height), 1, 0, dib);
    if (made != eErrNone) ThrowQuorError(made);
    bool complete;
    {
        const CLockedBlock block = CLockedBlock::Lock(dib);
        uint8_t* rows = block.Data() + sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD);
        CStreamReader stream(file, attributes.dwFileSize);
        complete = DecodeRuns(stream, rows, width, height, status);
    }
    status.SetProgress(100);
    closer.Close();
    // A picture cut short is shown as far as it goes, black below, with the warning.
    if (!complete) warnings.Damage(eWarnFileEndsEarly);
    CallHost(host, &tSFILECALLBACKS::lpfnPutDIB, dib.Get());
    warnings.Deliver();
}

}  // namespace

CErrorAutoThrow DecodeCISRLE(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { DecodeBody(*request); });
}

CErrorAutoThrow PickRLEType(tSFILEREQUEST* request, unsigned char* type) {
    if (!request || !request->pFile || !type) return CErrorAutoThrow(eErrInvalidParameter);
    *type = 0;
    return GuardService(eErrFileRead, [&]() -> CErrorAutoThrow {
        // Identification knows both signatures; it opens and closes the file itself.
        EQuorFileFormats format = eFormatNone;
        const CErrorAutoThrow err = ImageTypeByQFile(request->pFile, &format);
        if (err != eErrNone) return err;
        if (format == eFormatCISRLE) {
            *type = 10;
        } else if (format == eFormatBMP) {
            *type = 1;
        } else {
            return eErrNotRleFile;
        }
        return CErrorAutoThrow();
    });
}
