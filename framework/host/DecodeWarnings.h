// The decode report a codec fills while it delivers what it can of a damaged
// or partly supported file, and the rules by which each codec asks for it,
// keeps its warnings and hands it back.
#pragma once

#include "framework/host/FileRequest.h"

// How the report's two host entries are called.
enum class EReportCalls {
    eRequired,  // a missing entry is 101, a failing one ends the decode
    eOptional,  // a missing entry is skipped, a failing one ends the decode
    eOffered,   // a missing or failing entry is passed over
};

// What damage gives a host that collects no warnings.
enum class EUncollectedDamage {
    eError,            // an error instead of the damaged image (202 unless the call names another)
    eNoError,          // nothing: the format's rule makes that damage no error
    eErrorInModeZero,  // the error in mode 0 only; other modes pass the damage over
};

struct SDecodeReportPolicy {
    EReportCalls eCalls;
    bool bDeliverAlways;  // the report goes back whatever the mode, not only to a host that collects
    EUncollectedDamage eUncollected;
};

// The rule where a format's own gives none: entries optional, the report back
// to a host that collects, and for one that does not an error instead of damage.
constexpr SDecodeReportPolicy kDecodeReportRule{EReportCalls::eOptional, false, EUncollectedDamage::eError};
// The same, for a format whose rule makes damage (a file cut short) no error.
constexpr SDecodeReportPolicy kDecodeReportDamageNoError{EReportCalls::eOptional, false, EUncollectedDamage::eNoError};

// The decode report of one decode. Warnings are kept by the native readers'
// rule (only while the host collects them, each code once, at most five).
class CDecodeWarnings {
public:
    // A zeroed report with its presets; the host is not asked yet.
    explicit CDecodeWarnings(const SDecodeReportPolicy& policy);
    // The same, the host asked at once.
    CDecodeWarnings(tSFILECALLBACKS* host, const SDecodeReportPolicy& policy);
    CDecodeWarnings(const CDecodeWarnings&) = delete;
    CDecodeWarnings& operator=(const CDecodeWarnings&) = delete;

    // Asks the host for its options (lpfnGetDecodeOptions), as the policy calls it.
    void Ask(tSFILECALLBACKS* host);

    // Whether the host collects warnings.
    bool Collects() const { return m_report.nWarningMode == 1; }
    uint32_t Option(EDecodeOptionWord word) const { return m_report.dwOptionWords[word]; }

    // Something left out that is no damage (a block skipped, bytes after the image).
    void Note(QuorErrorCode code) { AddDecodeWarning(m_report, code); }
    // A warning kept whatever the mode, once, while there is room (the kit's own).
    void Append(QuorErrorCode code);
    // Damage the decode works around: kept while the host collects; otherwise
    // the policy decides between `error` and nothing.
    void Damage(QuorErrorCode code, QuorErrorCode error = eErrFileRead);
    // Hands the report back (lpfnPutDecodeReport) when the policy says so.
    void Deliver();

    SDecodeReport& Report() { return m_report; }

private:
    tSFILECALLBACKS* m_pHost = nullptr;
    SDecodeReportPolicy m_policy;
    SDecodeReport m_report;
};
