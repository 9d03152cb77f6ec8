// The in-memory Windows metafile the CGM and LPIC readers draw their
// pictures into: the recording context and the metafile it gives, closed and
// deleted exactly once, whatever is left at the end.
#pragma once

#include "platform/gdi/Metafile.h"

class CMetaRecording {
public:
    CMetaRecording() : m_dc(CreateMetaFileA(nullptr)) {}
    ~CMetaRecording() {
        Stop();
        Delete();
    }
    CMetaRecording(const CMetaRecording&) = delete;
    CMetaRecording& operator=(const CMetaRecording&) = delete;
    // Null when the context could not be made.
    HDC Dc() const { return m_dc; }
    // Ends the recording; the metafile stays this object's.
    HMETAFILE Stop() {
        if (m_dc) m_meta = CloseMetaFile(m_dc);
        m_dc = nullptr;
        return m_meta;
    }
    void Delete() {
        if (m_meta) DeleteMetaFile(m_meta);
        m_meta = nullptr;
    }

private:
    HDC m_dc;
    HMETAFILE m_meta = nullptr;
};
