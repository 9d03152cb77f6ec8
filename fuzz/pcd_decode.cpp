// DecodePCD over arbitrary bytes. The reader opens its file by path, so the
// bytes go to a scratch file first. The first byte picks the host's answers:
// bits 0-1 the level (Base/16, Base/4, Base, the largest), bit 2 pads the
// file with zeros to a whole image pack (so that small inputs reach the
// pixel loops), bit 3 a preview of the size in the next two bytes, bit 4 a
// failing lpfnPutDIB. Every byte of what is delivered is read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "fuzz/FuzzDeliveries.h"
#include "raster/pcd/PcdCodec.h"
#include "tests/support/TestHost.h"

namespace {

constexpr off_t kImagePackBytes = 788480;

const std::string& ScratchPath() {
    static const std::string path = MakeScratchPath("pcd");
    return path;
}

bool WriteScratch(const uint8_t* data, size_t size, bool pad) {
    std::FILE* f = std::fopen(ScratchPath().c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (pad && static_cast<off_t>(size) < kImagePackBytes && truncate(ScratchPath().c_str(), kImagePackBytes) != 0)
        return false;
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t options = data[0];
    const int32_t previewW = data[1] * 16, previewH = data[2] * 16;
    if (!WriteScratch(data + 3, size - 3, (options & 4) != 0)) return 0;

    CQFileDisk file(ScratchPath().c_str());
    kff_test::CTestHost host;
    host.Request().pFile = &file;
    SetRequestPath(host.Request().szFileName, ScratchPath().c_str());
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    static constexpr uint32_t kLevels[4] = {1, 2, 3, 0xFFFFFFFFu};
    const uint32_t level = kLevels[options & 3];
    host.On(&tSFILECALLBACKS::lpfnGetResolutionLevel, [level](uint32_t* l) {
                *l = level;
                return CErrorAutoThrow();
            });
    if (options & 8) {
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
        host.On(&tSFILECALLBACKS::lpfnGetRasterSize, [=](SRasterSize* s) {
                    s->nWidth = previewW;
                    s->nHeight = previewH;
                    return CErrorAutoThrow();
                });
    }
    if (options & 16) host.FailWith(&tSFILECALLBACKS::lpfnPutDIB, eErrOutOfMemory);
    const CErrorAutoThrow err = DecodePCD(&host.Request());
    if (err != eErrNone && host.CallCount("lpfnPutDIB") > 0 && !(options & 16)) __builtin_trap();
    for (const QmmHandle& block : host.DeliveredBlocks()) ReadWholeBlock(block);
    host.ReleaseDeliveries();
    if (!host.LeakReport().empty()) __builtin_trap();
    return 0;
}
