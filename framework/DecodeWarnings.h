// The decode report a codec fills while it delivers what it can of a damaged image.
#pragma once

#include "framework/FileRequest.h"

// The decode report of one decode, for every codec that can deliver part of a
// damaged image: the host is asked for its options when the decode begins;
// warnings are kept by the native readers' rule (only while it collects them);
// a host that collects gets the report back at the end. A host without the
// two entries is never asked and never told.
class CDecodeWarnings {
public:
    // Asks the host (lpfnGetDecodeOptions); a failing host ends the decode.
    explicit CDecodeWarnings(tSFILECALLBACKS* host);
    CDecodeWarnings(const CDecodeWarnings&) = delete;
    CDecodeWarnings& operator=(const CDecodeWarnings&) = delete;

    void Add(QuorErrorCode code) { AddDecodeWarning(m_report, code); }
    // Whether the host collects warnings; one that does not gets an error for damage.
    bool Collects() const { return m_report.nWarningMode == 1; }
    // Hands the report back (lpfnPutDecodeReport) when the host collects; its failure is thrown.
    void Deliver();

private:
    tSFILECALLBACKS* m_pHost;
    SDecodeReport m_report;
};
