// The readers of the older raster formats over arbitrary bytes: the first
// byte picks the reader (PIC, IFF, Scitex CT, CUT, IMG, MacPaint, MSP), the
// last chooses the host's answers, the bytes between are the file. Every
// byte of a delivered image is read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/host/FileRequest.h"
#include "fuzz/DibDecodeFuzz.h"
#include "raster/cut/cutr.h"
#include "raster/iff/iffr.h"
#include "raster/img/imgr.h"
#include "raster/mac/macr.h"
#include "raster/msp/mspr.h"
#include "raster/pic/picr.h"
#include "raster/sct/sctr.h"
#include "tests/support/TestHost.h"

namespace {
using Entry = CErrorAutoThrow (*)(tSFILEREQUEST*);
constexpr Entry kReaders[] = {&DecodePIC, &DecodeIFF, &DecodeSCT, &DecodeCUT, &DecodeIMG, &DecodeMAC, &DecodeMSP};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Entry decode = kReaders[data[0] % (sizeof kReaders / sizeof kReaders[0])];
    // A companion palette is looked for next to the name: there is none.
    return FuzzDibDecoderOn(decode, data + 1, size - 2, data[size - 1], [](kff_test::CTestHost& host) {
        std::strcpy(host.Request().szFileName, "/nonexistent/fuzz.cut");
    });
}
