#include "raster/pcd/PcdResolutionDlg.h"

BOOL CPcdResolutionDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    for (int level = 0; level < kLevels; ++level) {
        const bool available = (m_dwAvailable >> level) & 1u;
        EnableItem(IDC_PCD_LEVEL0 + level, available);
        EnableItem(IDC_PCD_LABEL0 + level, available);
        CheckDlgButton(IDC_PCD_LEVEL0 + level, BST_UNCHECKED);
        if (available) m_nLevel = level;
    }
    // Radio buttons of one group: only the preselected one is checked.
    if ((m_dwAvailable >> m_nLevel) & 1u) CheckDlgButton(IDC_PCD_LEVEL0 + m_nLevel, BST_CHECKED);
    return TRUE;
}

void CPcdResolutionDlg::OnOK() {
    // The checked button of an available level; a disabled one cannot be chosen.
    for (int level = kLevels - 1; level >= 0; --level) {
        if (IsDlgButtonChecked(IDC_PCD_LEVEL0 + level) == BST_CHECKED && IsItemEnabled(IDC_PCD_LEVEL0 + level)) {
            m_nLevel = level;
            break;
        }
    }
    CDialog::OnOK();
}

void CPcdResolutionDlg::EnableItem(int id, bool enable) {
    const int index = id - IDC_PCD_LEVEL0;
    if (index >= 0 && index < 2 * kLevels) m_bEnabled[index] = enable;
}

bool CPcdResolutionDlg::IsItemEnabled(int id) const {
    const int index = id - IDC_PCD_LEVEL0;
    return index >= 0 && index < 2 * kLevels && m_bEnabled[index];
}
