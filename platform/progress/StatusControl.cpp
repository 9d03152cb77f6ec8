/*
 * Turns progress through nested operations into one position and passes cancel answers back to the
 * caller. A child spreads its own steps over one step of its parent, starting from the parent's
 * base and using the parent's callbacks. Set the step count, then the total, then tick with values
 * up to that total; destroying the child moves the parent on by one step.
 */
#include "platform/progress/StatusControl.h"

#include "platform/errors/QuorErrors.h"
#include "platform/render/Timer.h"

namespace {
constexpr double kReportInterval = 0.2;

int32_t Trunc(double v) { return static_cast<int32_t>(v); }
}  // namespace

CStatusControl::CStatusControl(CStatusControl* parent) {
    m_dLastReport = 0.0;
    m_wUnused = 0;
    if (parent) {
        m_pParent = parent;
        // The fraction is dropped: a parent step of 33.33 gives the child a range of 33.
        m_nRange = Trunc(parent->m_dStepSize);
        m_dStepSize = static_cast<double>(m_nRange);
        m_dwHost1 = parent->m_dwHost1;
        m_dwHost2 = parent->m_dwHost2;
        m_dwHost3 = parent->m_dwHost3;
        m_dwHost4 = parent->m_dwHost4;
        m_pfnProgress = parent->m_pfnProgress;
        m_pfnQueryCancel = parent->m_pfnQueryCancel;
        m_nStepBase = parent->m_nStepBase;
        m_bReport = parent->m_bReport;
        m_bHostFlagD = parent->m_bHostFlagD;
        m_bIgnoreCancel = parent->m_bIgnoreCancel;
        m_nPosition = parent->m_nPosition;
        m_nTotal = parent->m_nTotal;
        parent->m_pChild = this;
    } else {
        // A root: positions are percentages; it never calls a host.
        m_pParent = this;
        m_nRange = 100;
        m_dStepSize = 100.0;
        m_nStepBase = 0;
        m_nPosition = 0;
        m_nTotal = 100;
        m_pfnProgress = nullptr;
        m_pfnQueryCancel = nullptr;
        // The host words at 4 and 80 stay as the host set them.
        m_dwHost1 = 0;
        m_dwHost3 = 0;
        m_bIgnoreCancel = 0;
        m_bReport = 1;
        m_bHostFlagD = 1;
    }
    m_bHostFlagA = 0;
    m_bHostFlagB = 1;
    m_bHostFlagC = 0;
    m_nStep = 0;
    m_nValue = 0;
    m_nStepCount = 1;
    m_pChild = nullptr;
}

CStatusControl::~CStatusControl() {
    if (m_pParent) {
        // The parent must outlive the child. A root is its own parent, so it only steps itself
        // here.
        m_pParent->SetStep(m_pParent->m_nStep + 1);
        m_pParent->m_pChild = nullptr;
    }
}

int CStatusControl::SetStepCount(int count) {
    // A count below 1 would divide by zero; callers mean one step.
    if (count < 1) count = 1;
    m_nStepCount = count;
    m_dStepSize = static_cast<double>(m_nRange) / count;
    return count;
}

void CStatusControl::SetTotal(int total) { m_nTotal = total; }

void CStatusControl::SetStep(int step) {
    const double s = m_dStepSize;
    // Truncating the products keeps rounding from adding up: with a range of 100 in 3 steps, the
    // bases are 33, then 66. The step size must be the one the current step was added with.
    m_nStepBase = m_nStepBase - Trunc(m_nStep * s) + Trunc(step * s);
    m_nStep = step;
    m_nValue = 0;
}

int32_t CStatusControl::GetPosition() {
    if (m_nTotal == 0) return 0;
    // With base 33, step size 33.33 and value 50 of 200, this adds 33 * 50 / 200 = 8, giving 41.
    const int64_t span = static_cast<int64_t>(Trunc(m_dStepSize)) * m_nValue / m_nTotal;
    m_nPosition = static_cast<int32_t>(static_cast<uint32_t>(m_nStepBase) + static_cast<uint32_t>(span));
    return m_nPosition;
}

int32_t CStatusControl::SetProgress(int value) {
    const double now = GetTimer(nullptr);
    // A tick that comes too soon drops its value and does not ask about cancelling.
    if (now < m_dLastReport + kReportInterval) return 0;
    m_dLastReport = now;
    m_nValue = value;
    if (m_bReport && m_pfnProgress) {
        const int32_t before = m_nPosition;
        // GetPosition stores the new position, so the old one is saved first.
        if (GetPosition() != before) {
            const int32_t answer = m_pfnProgress(this);
            return m_bIgnoreCancel ? 0 : answer;
        }
    }
    if (m_bIgnoreCancel || !m_pfnQueryCancel) return 0;
    return m_pfnQueryCancel(this) != 0 ? 1 : 0;
}

void TickOrAbort(CStatusControl& control, int value) {
    if (control.SetProgress(value)) ThrowQuorError(eErrUserAbort);
}
