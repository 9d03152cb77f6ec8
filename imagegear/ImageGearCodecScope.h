// The process-wide kit codec for the length of a host's work: made and
// initialised when it does not exist yet, shut down and deleted at the end by
// the scope that made it. The kit formats and the JPEG pictures inside other
// formats' files go through it.
#pragma once

#include "imagegear/ImageGearCodec.h"

class CImageGearCodecScope {
public:
    CImageGearCodecScope() {
        m_bOwn = CImageGearCodec::CreateSingleton() == eErrNone;
        m_bReady = CImageGearCodec::InstanceExists() && CImageGearCodec::Instance()->Initialize() == eErrNone;
    }
    ~CImageGearCodecScope() {
        if (!m_bOwn) return;
        CImageGearCodec::Instance()->Shutdown();
        CImageGearCodec::DeleteSingleton();
    }
    CImageGearCodecScope(const CImageGearCodecScope&) = delete;
    CImageGearCodecScope& operator=(const CImageGearCodecScope&) = delete;
    bool Ready() const { return m_bReady; }

private:
    bool m_bOwn = false;
    bool m_bReady = false;
};
