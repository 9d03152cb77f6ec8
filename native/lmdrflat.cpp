#include "native/lmdrflat.h"

#include <cstring>

#include "framework/EntryGuard.h"
#include "framework/FileFormats.h"
#include "framework/FileRequest.h"
#include "framework/ImageRecords.h"

namespace {

// The record as the reader hands it back: cleared, size fields set, the
// format number of the native format and no transparent index.
void ResetInfo(SImageInfo& info) {
    info.oAttributes = SGraphicAttributes();
    info.oEncodeParms = SEncodeParms();
    info.oEncodeParms.nFormat = eFormatLMD;
    info.oExtendedInfo = SExtendedInfo();
    info.oCreatorData = SCreatorData();
    info.nAlphaChannelCount = 0;
    info.hExifMain = QMM_NULL;
}

}  // namespace

CErrorAutoThrow DecodeThumbnailLMD(const char* path, void** picture, SImageInfo* info) {
    return GuardService(eErrFileRead, [&]() -> CErrorAutoThrow {
        if (!path || !*path) return eErrNoFileName;
        // A longer path would be cut to another file's name.
        if (std::strlen(path) > kMaxRequestPath) return eErrInvalidParameter;
        if (picture) *picture = nullptr;
        if (info) ResetInfo(*info);
        return CErrorAutoThrow();
    });
}
