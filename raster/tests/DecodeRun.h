// One decode through the test host over bytes in memory, keeping what the
// decoder delivered: attributes, options, the decode report's warnings and
// the DIB read back from its block; and the DIB an encoder is served.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "raster/tests/BmpTestSupport.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace raster_test {

struct SDecodeRun {
    QuorErrorCode code = eErrNone;
    bool bHaveAttributes = false;
    SGraphicAttributes attributes;
    bool bHaveParms = false;
    SEncodeParms parms;
    std::vector<uint32_t> warnings;
    bool bHaveDib = false;
    bmp_test::SDib dib;
    bool bFileClosed = false;
    std::vector<std::string> calls;
};

// Runs `decode` on the bytes with the image wanted and warnings collected;
// `setup` may change the host first.
inline SDecodeRun RunDecode(CErrorAutoThrow (*decode)(tSFILEREQUEST*), const std::vector<uint8_t>& bytes,
                            const std::function<void(kff_test::CTestHost&)>& setup = {}) {
    SDecodeRun run;
    kff_test::CTestHost host;
    kff_test::CBytesFile file(bytes);
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [](SDecodeReport* r) {
                r->nWarningMode = 1;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, [&](SDecodeReport* r) {
                run.warnings.assign(r->dwWarnings, r->dwWarnings + std::min(r->nWarnings, kMaxDecodeWarnings));
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
            [&](SGraphicAttributes* a) {
                run.attributes = *a;
                run.bHaveAttributes = true;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, [&](SEncodeParms* p) {
                run.parms = *p;
                run.bHaveParms = true;
                return CErrorAutoThrow();
            });
    if (setup) setup(host);
    run.code = decode(&host.Request()).GetCode();
    if (!host.DeliveredBlocks().empty()) {
        run.dib = bmp_test::ReadDib(host.DeliveredBlocks()[0]);
        run.bHaveDib = true;
    }
    run.bFileClosed = file.m_eReason == vcQFile::eNotOpen;
    run.calls = host.Calls();
    host.ReleaseDeliveries();
    EXPECT_EQ(host.LeakReport(), "");
    return run;
}

// The host hands out this DIB from lpfnGetDIB (an empty handle too).
inline void ServeDib(kff_test::CTestHost& host, const QmmHandle& dib) {
    host.On(&tSFILECALLBACKS::lpfnGetDIB, [dib](QmmHandle* out) {
                *out = dib;
                return CErrorAutoThrow();
            });
}

// Runs an encoder served `dib` (and what `setup` adds) over a disk file that
// already holds other bytes; its code, and whether the file still holds them.
inline QuorErrorCode EncodeOverExisting(CErrorAutoThrow (*encode)(tSFILEREQUEST*), const QmmHandle& dib,
                                        const std::function<void(kff_test::CTestHost&)>& setup, bool* kept) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("existing");
    const std::vector<uint8_t> original = {'k', 'e', 'e', 'p'};
    kff_test::WriteBytes(path, original);
    kff_test::CTestHost host;
    CQFileDisk file(path.c_str());
    host.Request().pFile = &file;
    ServeDib(host, dib);
    if (setup) setup(host);
    const QuorErrorCode code = encode(&host.Request()).GetCode();
    *kept = kff_test::ReadBytes(path) == original;
    EXPECT_EQ(host.LeakReport(), "");
    return code;
}

// Bit (x, y) of a 1-bit DIB, y counted from the picture's top.
inline int Bit(const bmp_test::SDib& d, int x, int y) {
    const uint8_t* row = d.bits.data() + size_t(d.bih.biHeight - 1 - y) * d.Stride();
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

}  // namespace raster_test
