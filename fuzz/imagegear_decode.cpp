// DecodeImageGear over arbitrary bytes in a memory file, as a host drives it.
// The first byte picks the request: bits 0-3 the format the host names, bits
// 4-5 what it asks for (the image; the description and metadata only; a
// thumbnail; the image with its alpha channels). Every delivered byte is read.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "framework/host/ChannelRecords.h"
#include "framework/files/QFileMemory.h"
#include "fuzz/FuzzDeliveries.h"
#include "imagegear/ImageGearEntry.h"
#include "pixel/RowIterator.h"
#include "tests/support/TestHost.h"

namespace {

// Indexed by the low four bits of the first byte, so all sixteen values hit an entry. The format
// named is independent of the bytes that follow, so a mismatch between the two is exercised as
// well.
const EQuorFileFormats kFormats[16] = {eFormatJPEG, eFormatTIFF, eFormatGIF, eFormatJPEG2000, eFormatPPM,
                                       eFormatPGM,  eFormatPBM,  eFormatTGA, eFormatPCX,      eFormatRAS,
                                       eFormatBMP,  eFormatPNG,  eFormatCameraRaw, eFormatPSD, eFormatNone,
                                       eFormatFPX};

void ReadRows(const CRowIterator* rows) {
    if (!rows || !rows->HasStorage()) return;
    // Rounds a row up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2. Widening to size_t
    // first keeps the product out of int arithmetic.
    const size_t bytes = (size_t(rows->GetBitsPerPixel()) * rows->GetWidth() + 7) / 8;
    for (int y = 0; y < rows->GetHeight(); ++y) {
        BYTE* row = nullptr;
        // A row that could not be had is skipped without a release; one that was had is released
        // even when its pointer is null.
        if (rows->GetRowConst(&row, y) != eErrNone) continue;
        if (row) ReadEveryByte(row, bytes);
        rows->ReleaseRow(y);
    }
}

CErrorAutoThrow Rows(CRowIterator* rows) {
    ReadRows(rows);
    return CErrorAutoThrow();
}

}  // namespace

// A first byte of 0x31 names TIFF (low bits 1) and asks for the image with its alpha channels (ask
// 3).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LimitAllocations();
    if (!StartKitCodec() || size < 2) return 0;
    const uint8_t options = data[0];
    const EQuorFileFormats format = kFormats[options & 15];
    const int ask = (options >> 4) & 3;

    CQFileMemory file;
    file.SetPointerMemoryMode(const_cast<uint8_t*>(data + 1), static_cast<uint32_t>(size - 1));
    kff_test::CTestHost host;
    host.On(&tSFILECALLBACKS::lpfnGetFileFormat, [format](EQuorFileFormats* f) {
        *f = format;
        return CErrorAutoThrow();
    });
    // Ask 3 answers yes here and to the alpha question, while asks 1 and 2 turn the image down.
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, ask == 0 || ask == 3);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantExtendedData, ask == 1);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, ask == 2);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, ask == 3);
    host.On(&tSFILECALLBACKS::lpfnPutImageRows, Rows);
    host.On(&tSFILECALLBACKS::lpfnPutPageRows, Rows);
    host.On(&tSFILECALLBACKS::lpfnPutImageRowsAndAlpha,
            [](CRowIterator* rows, CRowIterator* alpha) {
                // Either pointer may be null or without storage; ReadRows returns at once for
                // those.
                ReadRows(rows);
                ReadRows(alpha);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutAlphaChannel,
            [](SAlphaChannelData* channel) {
                if (channel) ReadRows(&channel->itChannel);
                return CErrorAutoThrow();
            });
    tSFILEREQUEST& request = host.Request();
    request.pFile = &file;
    request.nSourceMode = eFileTypeMemory;
    (void)DecodeImageGear(&request);
    // Blocks are read whatever the decode returned, so those delivered before a failure are
    // checked too. This comes before the release, after which their bytes may no longer be read.
    for (const QmmHandle& block : host.DeliveredBlocks()) ReadWholeBlock(block);
    host.ReleaseDeliveries();
    return 0;
}
