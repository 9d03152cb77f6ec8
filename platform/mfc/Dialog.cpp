#include "platform/mfc/Dialog.h"

#include "platform/controls/UserInterface.h"
#include "platform/mfc/CString.h"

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
    // Nobody to ask: the dialog is accepted as it was set up, so that a host
    // without a user still gets what the defaults give.
    if (provider)
        provider->RunDialog(*this);
    else
        OnOK();
    if (!m_bEnded) OnCancel();
    return m_nResult;
}

int AfxMessageBox(UINT id, UINT, UINT) {
    CString text;
    text.LoadString(id);
    return ShowMessage(text.GetString());
}

namespace {
uintptr_t g_helpData = 0;
UINT g_helpCommand = 0;
}  // namespace

void AfxWinHelp(uintptr_t data, UINT command) {
    g_helpData = data;
    g_helpCommand = command;
}

namespace dialog_test {
void LastHelp(uintptr_t* data, UINT* command) {
    *data = g_helpData;
    *command = g_helpCommand;
}
}  // namespace dialog_test
