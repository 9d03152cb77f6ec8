#include "platform/mfc/Dialog.h"

#include "platform/controls/UserInterface.h"

std::string CDialog::GetDlgItemText(int id) const {
    auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string() : it->second;
}

UINT CDialog::IsDlgButtonChecked(int id) const {
    auto it = m_checks.find(id);
    return it == m_checks.end() ? BST_UNCHECKED : it->second;
}

int CDialog::DoModal() {
    m_bEnded = false;
    m_nResult = IDCANCEL_RESULT;
    OnInitDialog();
    IUserInterfaceProvider* provider = GetUserInterfaceProvider();
    if (!provider) return IDCANCEL_RESULT;
    provider->RunDialog(*this);
    if (!m_bEnded) OnCancel();
    return m_nResult;
}
