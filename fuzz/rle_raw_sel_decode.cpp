// DecodeCISRLE, DecodeRAW and DecodeSEL over arbitrary bytes. The first byte
// picks the reader and the host's answers; for RAW the next ten bytes are the
// layout the host gives (model, width, height, header size, flags). Every
// byte of what is delivered is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "fuzz/FuzzDeliveries.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "raster/cisrle/cisrler.h"
#include "raster/raw/rawr.h"
#include "raster/sel/selr.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"

namespace {

// Runs one decoder against a scripted host, then checks what it leaves behind. Bit 2 of options
// declines the image, bit 3 asks for the thumbnail, bit 4 makes lpfnPutDIB fail, and bit 5 cancels
// after 1 to 4 reports, counted from bits 6-7: 0xA0 gives 1 + 2 = 3.
void HostDecode(CErrorAutoThrow (*decode)(tSFILEREQUEST*), uint8_t options, const uint8_t* data, size_t size,
                const raw::SRawLayout* layout) {
    kff_test::CBytesFile file(data, size);
    kff_test::CTestHost host;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, (options & 4) == 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, (options & 8) != 0);
    if (options & 16) host.FailWith(&tSFILECALLBACKS::lpfnPutDIB, eErrOutOfMemory);
    if (options & 32) {
        host.Request().Status.m_bReport = 1;
        host.CancelAfterReports(1 + (options >> 6));
    }
    if (layout)
        host.On(&tSFILECALLBACKS::lpfnGetEncodeParms,
                [layout](SEncodeParms* p) {
                    raw::SetRawLayout(*layout, p);
                    return CErrorAutoThrow();
                });
    const CErrorAutoThrow err = decode(&host.Request());
    if (file.m_eReason != vcQFile::eNotOpen) __builtin_trap();
    // Once lpfnPutDIB has been called the decoder may not fail, not even through a cancel, unless
    // that call was set to refuse.
    if (err != eErrNone && host.CallCount("lpfnPutDIB") > 0 && !(options & 16)) __builtin_trap();
    for (const QmmHandle& block : host.DeliveredBlocks()) ReadWholeBlock(block);
    if (!host.LeakReport().empty()) __builtin_trap();
}

void SelDecode(const uint8_t* data, size_t size) {
    // The reader takes a path: the bytes go to an anonymous file named through /proc.
    const int fd = memfd_create("sel", MFD_CLOEXEC);
    if (fd < 0) return;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return;
    }
    char path[64];
    // Opening this name gives a new file description at offset 0, so the position left by write
    // does not matter. The descriptor must stay open until DecodeSEL is done, or the name stops
    // resolving.
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    {
        CRowIterator mask;
        CRect rect;
        const CErrorAutoThrow err = DecodeSEL(path, &rect, mask);
        if (err == eErrNone && !mask.HasStorage()) __builtin_trap();
        // A failed read has to leave the rectangle all zero; inputs under 48 bytes are exempt.
        if (err != eErrNone && (rect.left || rect.top || rect.right || rect.bottom) && size >= 48) __builtin_trap();
        if (mask.HasStorage()) {
            QmmHandle dib;
            if (mask.ExportToDibHandle(&dib) == eErrNone && dib) ReadWholeBlock(dib);
        }
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmm_test::SetAllocationLimit(size_t(256) << 20);
    const int64_t blocks = qmm_test::LiveBlocks();
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    switch (pick % 3) {
        case 0:
            HostDecode(&DecodeCISRLE, pick, data + 1, size - 1, nullptr);
            break;
        case 1: {
            // One byte of choice and ten of layout come before the samples; a shorter input still
            // goes through the block count below.
            if (size < 11) break;
            const uint8_t* o = data + 1;
            raw::SRawLayout layout;
            layout.nColorModel = o[0] % 6;
            layout.nWidth = static_cast<int16_t>(LoadLE16(o + 1));
            layout.nHeight = static_cast<int16_t>(LoadLE16(o + 3));
            // Bits 16-23 stay clear, so the size is either below 65536 or very large or negative:
            // bytes 0x10, 0, 0x80 give -2147483632. The unsigned cast keeps the shift out of an
            // int's sign bit.
            layout.nHeaderSize = static_cast<int32_t>(o[5] | (o[6] << 8) | (uint32_t(o[7]) << 24));
            layout.bInterleaved = o[8] & 1;
            layout.bBottomUp = o[8] & 2;
            layout.bRgbOrder = o[8] & 4;
            // The first byte is tied to remainder 1 here, so o[9] is mixed in to let the options
            // take any value.
            HostDecode(&DecodeRAW, static_cast<uint8_t>(pick ^ o[9]), data + 11, size - 11, &layout);
            break;
        }
        default:
            SelDecode(data + 1, size - 1);
            break;
    }
    // The host, file and mask were locals of the calls above and are gone, so the count must be
    // back where it started.
    if (qmm_test::LiveBlocks() != blocks) __builtin_trap();
    qmm_test::Reset();
    return 0;
}
