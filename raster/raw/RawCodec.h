// The headerless RAW codec's entry points, as a host calls them, and
// CRawStatus, the process-wide flags kept for the host.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

template <class T>
class TSharedPtr;

KFF_API CErrorAutoThrow DecodeRAW(tSFILEREQUEST* request);
KFF_API CErrorAutoThrow EncodeRAW(tSFILEREQUEST* request);

// Three flags the host keeps between files (busy, user aborted, abort the next
// file); the codecs neither read nor set them. One instance lives until the
// library is unloaded.
class KFF_API CRawStatus {
public:
    static CRawStatus* Instance();
    ~CRawStatus() = default;
    // The flags belong to the class, so assignment has nothing to copy.
    CRawStatus& operator=(const CRawStatus&) { return *this; }

    void SetStatus(bool busy);
    bool GetStatus();
    void SetAbort(bool aborted);
    bool UserAborted();
    void SetAbortNextFile(bool abort);
    bool AbortNext();

protected:
    CRawStatus() = default;

private:
    static bool m_bBusy;
    static bool m_bUserAborted;
    static bool m_bAbortNextFile;
    static TSharedPtr<CRawStatus> m_pInstance;
};
