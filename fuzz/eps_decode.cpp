// The PostScript reader over arbitrary bytes: the comment probe reads them as
// a document, and DecodeEPS renders through the scripted interpreter, whose
// answers the first bytes pick. Byte 0: bits 0-1 the colour kind, bit 2 the
// transparency, bit 3 a thumbnail, bit 4 a protected PDF (no dialogs: the
// empty password), bit 5 an interpreter error from the start, bit 6 a PDF,
// bit 7 the attributes only. Byte 1 the pages, byte 2 the page after which
// the interpreter fails, byte 3 page 1's rotation, byte 4 the resolution;
// then the stored box (four 32-bit floats, any bits) and the document's box
// (four more). What follows is the document.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "fuzz/FuzzDeliveries.h"
#include "platform/postscript/DscProbe.h"
#include "platform/postscript/FakePostScript.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestHost.h"
#include "vector/eps/EpsCodec.h"

namespace {

constexpr size_t kHeaderBytes = 5 + 8 * 4;

const std::string& ScratchPath() {
    static const std::string path = MakeScratchPath("eps");
    return path;
}

float FloatAt(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LimitAllocations();
    // The error text the reader keeps goes nowhere outside the process.
    static const bool hermetic = [] {
        UseMemoryRegistry();
        return true;
    }();
    (void)hermetic;
    if (size < kHeaderBytes) return 0;
    const uint8_t* document = data + kHeaderBytes;
    const size_t documentBytes = size - kHeaderBytes;

    SDscInfo dsc;
    ProbeDscBytes(document, documentBytes, &dsc);
    if (dsc.nPsOffset > documentBytes || dsc.nPsLength > documentBytes - dsc.nPsOffset) __builtin_trap();
    if (dsc.bHasBox && !(std::isfinite(dsc.adBox[0]) && std::isfinite(dsc.adBox[1]) && std::isfinite(dsc.adBox[2]) &&
                         std::isfinite(dsc.adBox[3])))
        __builtin_trap();

    std::FILE* f = std::fopen(ScratchPath().c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(document, 1, documentBytes, f) == documentBytes;
    std::fclose(f);
    if (!written) return 0;

    const uint8_t options = data[0];
    SFakePsScript script;
    script.file.nKind = options & 64 ? kVpsKindPdf : kVpsKindEps;
    script.file.nPageCount = data[1] % 16;
    script.nPages = data[1] % 16;
    script.nErrorAfterPage = data[2] % 16;
    script.bError = (options & 32) != 0;
    script.sErrText = data[2] & 128 ? "/undefined in nosuchthing" : "";
    if (options & 16) {
        script.file.dwFlags = kVpsFlagProtected;
        script.passwords.push_back("");
        if (data[2] & 64) script.passwords.clear();
    }
    static constexpr int32_t kTurns[8] = {0, 90, 180, 270, -90, 45, -180, 360};
    script.pages[1].nRotation = kTurns[data[3] % 8];
    script.file.bHasBox = 1;
    script.file.dLeft = FloatAt(data + 21);
    script.file.dBottom = FloatAt(data + 25);
    script.file.dRight = FloatAt(data + 29);
    script.file.dTop = FloatAt(data + 33);
    script.pages[1].bHasBox = 1;
    script.pages[1].dLeft = script.file.dLeft;
    script.pages[1].dBottom = script.file.dBottom;
    script.pages[1].dRight = script.file.dRight;
    script.pages[1].dTop = script.file.dTop;
    CFakePostScriptScope fake(script);

    CQFileDisk file(ScratchPath().c_str());
    kff_test::CTestHost host;
    host.Request().pFile = &file;
    SetRequestPath(host.Request().szFileName, ScratchPath().c_str());
    static constexpr int32_t kVariants[4] = {150, 151, 152, 152};
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [&](SEncodeParms* p) {
                p->nVariant = kVariants[options & 3];
                p->fEpsLeft = FloatAt(data + 5);
                p->fEpsBottom = FloatAt(data + 9);
                p->fEpsRight = FloatAt(data + 13);
                p->fEpsTop = FloatAt(data + 17);
                p->nEpsResolution = 1 + data[4] % 24;
                p->bEpsWithAlpha = (options & 4) != 0;
                return CErrorAutoThrow();
            });
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, (options & 128) == 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, (options & 8) != 0);
    DecodeEPS(&host.Request());
    if (script.nLive != 0) __builtin_trap();
    for (const QmmHandle& block : host.DeliveredBlocks()) ReadWholeBlock(block);
    host.ReleaseDeliveries();
    if (!host.LeakReport().empty()) __builtin_trap();
    return 0;
}
