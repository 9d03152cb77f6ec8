// The host's progress and cancel control, embedded in every request and
// built on the stack as a child by every long operation.
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

class CStatusControl;
using PFNSTATUSCALLBACK = int32_t (*)(CStatusControl* control);

class KFF_API CStatusControl {
public:
    explicit CStatusControl(CStatusControl* parent = nullptr);
    ~CStatusControl();
    CStatusControl(const CStatusControl&) = delete;
    CStatusControl& operator=(const CStatusControl&) = delete;

    int SetStepCount(int count);
    void SetTotal(int total);
    void SetStep(int step);
    int32_t GetPosition();
    // The tick: nonzero when the caller must stop because the user cancelled.
    int32_t SetProgress(int value);

    uint32_t m_dwHost1;
    uint32_t m_dwHost2;
    uint8_t m_bHostFlagA;
    uint8_t m_bHostFlagB;
    uint8_t m_bHostFlagC;
    uint8_t m_bIgnoreCancel;
    uint8_t m_bReport;
    uint8_t m_bHostFlagD;
    uint16_t m_wUnused;
    CStatusControl* m_pParent;
    CStatusControl* m_pChild;
    double m_dLastReport;
    double m_dStepSize;
    int32_t m_nPosition;
    int32_t m_nRange;
    int32_t m_nStep;
    int32_t m_nValue;
    int32_t m_nTotal;
    int32_t m_nStepBase;
    int32_t m_nStepCount;
    uint32_t m_dwHost3;
    PFNSTATUSCALLBACK m_pfnProgress;
    PFNSTATUSCALLBACK m_pfnQueryCancel;
    uint32_t m_dwHost4;
};

// Ticks a control and throws 100 when the user cancelled.
KFF_API void TickOrAbort(CStatusControl& control, int value);
