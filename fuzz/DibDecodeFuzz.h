// The body of the fuzz targets of decoders that deliver one packed DIB: the
// host's answers chosen by an option byte (bit 0 want the image, bit 1
// a thumbnail, bit 2 a failing lpfnPutDIB, bit 3 a cancel after the report
// given by the high bits); every byte of a delivered image is read, and the
// file must be closed and nothing left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/host/EntryGuard.h"
#include "framework/host/FileRequest.h"
#include "fuzz/FuzzDeliveries.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"

// Decodes `size` bytes at `data` with the host's answers from `options`;
// `prepare` may set up the request further.
inline int FuzzDibDecoderOn(FileEntryPoint decode, const uint8_t* data, size_t size, uint8_t options,
                            void (*prepare)(kff_test::CTestHost&) = nullptr) {
    // A header may ask for gigabytes that a short input never fills; the
    // decoder must turn a refused allocation into 102, not crash.
    qmm_test::SetAllocationLimit(size_t(256) << 20);

    kff_test::CBytesFile file(data, size);
    {
        kff_test::CTestHost host;
        host.Request().pFile = &file;
        if (prepare) prepare(host);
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
            // A whole normalised DIB: header, full table, every row.
            const uint64_t stride = ((uint64_t(bih.biWidth) * bih.biBitCount + 31) / 32) * 4;
            const uint64_t table = bih.biBitCount <= 8 ? 4ull << bih.biBitCount : 0;
            if (bih.biSize != 40 || bih.biCompression != 0 || bih.biHeight < 1 ||
                bytes < 40 + table + stride * uint64_t(bih.biHeight))
                __builtin_trap();
            ReadEveryByte(p, bytes);
            _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
        }
        if (!host.LeakReport().empty()) __builtin_trap();
    }
    qmm_test::Reset();
    return 0;
}

// The whole input is the file; its last byte also gives the host's answers.
inline int FuzzDibDecoder(FileEntryPoint decode, const uint8_t* data, size_t size) {
    return FuzzDibDecoderOn(decode, data, size, size ? data[size - 1] : 0);
}
