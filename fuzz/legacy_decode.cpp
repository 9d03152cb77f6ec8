// The readers of the older raster formats over arbitrary bytes: the first
// byte picks the reader (PIC, IFF, Scitex CT, CUT, IMG, MacPaint, MSP), the
// last chooses the host's answers, the bytes between are the file. Every
// byte of a delivered image is read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/FileRequest.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "raster/cut/cutr.h"
#include "raster/iff/iffr.h"
#include "raster/img/imgr.h"
#include "raster/mac/macr.h"
#include "raster/msp/mspr.h"
#include "raster/pic/picr.h"
#include "raster/sct/sctr.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"

namespace {
using Entry = CErrorAutoThrow (*)(tSFILEREQUEST*);
constexpr Entry kReaders[] = {&DecodePIC, &DecodeIFF, &DecodeSCT, &DecodeCUT, &DecodeIMG, &DecodeMAC, &DecodeMSP};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    qmm_test::SetAllocationLimit(size_t(256) << 20);
    const Entry decode = kReaders[data[0] % (sizeof kReaders / sizeof kReaders[0])];
    const uint8_t options = data[size - 1];

    kff_test::CBytesFile file(data + 1, size - 2);
    {
        kff_test::CTestHost host;
        host.Request().pFile = &file;
        // A companion palette is looked for next to the name: there is none.
        std::strcpy(host.Request().szFileName, "/nonexistent/fuzz.cut");
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, (options & 1) != 0);
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, (options & 2) != 0);
        if (options & 4) host.FailWith(&tSFILECALLBACKS::lpfnPutDIB, eErrOutOfMemory);
        if (options & 8) host.CancelAfterReports(1 + (options >> 4));

        const CErrorAutoThrow err = decode(&host.Request());
        if (file.m_eReason != vcQFile::eNotOpen) __builtin_trap();
        if (err != eErrNone && host.CallCount("lpfnPutDIB") > 0 && !(options & 4)) __builtin_trap();

        for (const QmmHandle& block : host.DeliveredBlocks()) {
            const size_t bytes = _QMM_GlobalSize(block);
            const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
            if (!p) __builtin_trap();
            BITMAPINFOHEADER bih;
            if (bytes < sizeof bih) __builtin_trap();
            std::memcpy(&bih, p, sizeof bih);
            const uint64_t stride = ((uint64_t(bih.biWidth) * bih.biBitCount + 31) / 32) * 4;
            const uint64_t table = bih.biBitCount <= 8 ? 4ull << bih.biBitCount : 0;
            if (bih.biSize != 40 || bih.biCompression != 0 || bih.biHeight < 1 ||
                bytes < 40 + table + stride * uint64_t(bih.biHeight))
                __builtin_trap();
            volatile uint8_t sink = 0;
            uint8_t sum = 0;
            for (size_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + p[i]);
            sink = sum;
            (void)sink;
            _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
        }
        if (!host.LeakReport().empty()) __builtin_trap();
    }
    qmm_test::Reset();
    return 0;
}
