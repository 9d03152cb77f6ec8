#include "framework/host/DecodeWarnings.h"

CDecodeWarnings::CDecodeWarnings(const SDecodeReportPolicy& policy) : m_policy(policy) { InitDecodeReport(m_report); }

CDecodeWarnings::CDecodeWarnings(tSFILECALLBACKS* host, const SDecodeReportPolicy& policy) : CDecodeWarnings(policy) {
    Ask(host);
}

namespace {

void Call(EReportCalls calls, tSFILECALLBACKS* host, CallbackEntry<SDecodeReport*> entry, SDecodeReport& report) {
    switch (calls) {
        case EReportCalls::eRequired: CallHost(host, entry, &report); break;
        case EReportCalls::eOptional: CallHostOptional(host, entry, &report); break;
        case EReportCalls::eOffered: (void)TryCallHostOptional(host, entry, &report); break;
    }
}

}  // namespace

void CDecodeWarnings::Ask(tSFILECALLBACKS* host) {
    m_pHost = host;
    Call(m_policy.eCalls, host, &tSFILECALLBACKS::lpfnGetDecodeOptions, m_report);
}

void CDecodeWarnings::Append(QuorErrorCode code) {
    for (uint32_t i = 0; i < m_report.nWarnings && i < kMaxDecodeWarnings; ++i)
        if (m_report.dwWarnings[i] == static_cast<uint32_t>(code)) return;
    AppendDecodeWarning(m_report, code);
}

void CDecodeWarnings::Damage(QuorErrorCode code, QuorErrorCode error) {
    if (Collects()) {
        AddDecodeWarning(m_report, code);
        return;
    }
    switch (m_policy.eUncollected) {
        case EUncollectedDamage::eError: ThrowQuorError(error);
        case EUncollectedDamage::eErrorInModeZero:
            if (m_report.nWarningMode == 0) ThrowQuorError(error);
            return;
        case EUncollectedDamage::eNoError: return;
    }
}

void CDecodeWarnings::Deliver() {
    if (!m_policy.bDeliverAlways && !Collects()) return;
    Call(m_policy.eCalls, m_pHost, &tSFILECALLBACKS::lpfnPutDecodeReport, m_report);
}
