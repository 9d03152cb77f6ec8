// The dialog that lets the user choose which of a Photo CD file's resolutions
// to open: one radio button and label per level, the unavailable ones
// disabled, the highest available one chosen at the start.
#pragma once

#include <cstdint>

#include "platform/mfc/Dialog.h"
#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

constexpr UINT IDD_PCD_RESOLUTION = 101;
constexpr int IDC_PCD_LEVEL0 = 1000;  // radio buttons 1000..1006
constexpr int IDC_PCD_LABEL0 = 1007;  // labels 1007..1013

class CPcdResolutionDlg : public CDialog {
public:
    static constexpr int kLevels = 7;

    CPcdResolutionDlg(uint32_t available, CWnd* parent)
        : CDialog(IDD_PCD_RESOLUTION, parent), m_dwAvailable(available), m_nLevel(0) {}

    BOOL OnInitDialog() override;
    void OnOK() override;

    // Whether a control takes input; the controls of unavailable levels do not.
    void EnableItem(int id, bool enable);
    bool IsItemEnabled(int id) const;

    uint32_t m_dwAvailable;
    int32_t m_nLevel;

private:
    bool m_bEnabled[2 * kLevels] = {};
};
