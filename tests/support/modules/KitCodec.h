// The process-wide kit codec, made as a host makes it before its first
// request, for the tests of codecs whose embedded JPEG pictures go through the
// flat JPEG entry points.
#pragma once

#include "imagegear/ImageGearCodec.h"

namespace kff_test {

class CKitCodecScope {
public:
    CKitCodecScope() {
        m_bOwn = CImageGearCodec::CreateSingleton() == eErrNone;
        m_bReady = CImageGearCodec::InstanceExists() && CImageGearCodec::Instance()->Initialize() == eErrNone;
    }
    ~CKitCodecScope() {
        if (!m_bOwn) return;
        CImageGearCodec::Instance()->Shutdown();
        CImageGearCodec::DeleteSingleton();
    }
    CKitCodecScope(const CKitCodecScope&) = delete;
    CKitCodecScope& operator=(const CKitCodecScope&) = delete;
    bool Ready() const { return m_bReady; }

private:
    bool m_bOwn = false;
    bool m_bReady = false;
};

}  // namespace kff_test
