// Stand-in for MFC windows and modal dialogs, headless: a dialog is a model
// (its controls' texts and check states, its handlers); the user-interface
// provider runs it, typing into controls and pressing OK or Cancel. Without
// a provider a dialog is accepted with its defaults (OnOK), unless its OnOK
// refuses them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT EN_KILLFOCUS = 0x0200;
constexpr UINT BN_CLICKED = 0;
constexpr UINT CBN_SELCHANGE = 1;
constexpr int CB_ERR = -1;
constexpr int IDHELP = 9;
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
// Help on a context number.
constexpr UINT HELP_CONTEXT = 0x0001;

class CWnd {
public:
    CWnd() = default;
    explicit CWnd(HWND handle) : m_hWnd(handle) {}
    virtual ~CWnd() = default;
    HWND GetSafeHwnd() const { return m_hWnd; }

    HWND m_hWnd = nullptr;
};

class CDialog : public CWnd {
public:
    CDialog(UINT templateId, CWnd* parent) : m_nTemplateId(templateId), m_pParent(parent) {}

    // Runs the dialog modally: set-up, then the provider; IDOK or IDCANCEL.
    virtual int DoModal();
    // Binds the controls (the base set-up calls it).
    virtual void DoDataExchange() {}
    virtual BOOL OnInitDialog() {
        DoDataExchange();
        return TRUE;
    }
    virtual void OnOK() { EndDialog(IDOK_RESULT); }
    virtual void OnCancel() { EndDialog(IDCANCEL_RESULT); }
    // A control's notification (EN_CHANGE ...), dispatched by the dialog's message map.
    virtual void OnCommand(UINT, UINT) {}

    void EndDialog(int result) {
        m_nResult = result;
        m_bEnded = true;
    }
    bool HasEnded() const { return m_bEnded; }

    UINT GetTemplateId() const { return m_nTemplateId; }
    CWnd* GetParent() const { return m_pParent; }

    // Controls bound by data exchange, by id.
    void SetDlgItemText(int id, const char* text) { m_texts[id] = text ? text : ""; }
    std::string GetDlgItemText(int id) const;
    void CheckDlgButton(int id, UINT check) { m_checks[id] = check; }
    UINT IsDlgButtonChecked(int id) const;
    // Whether the dialog's template has control `id` (all have, unless a
    // test takes one away to stand for a template without it).
    bool HasDlgItem(int id) const { return m_missing.count(id) == 0; }
    void RemoveDlgItem(int id) { m_missing.insert(id); }

    static constexpr int IDOK_RESULT = 1;
    static constexpr int IDCANCEL_RESULT = 2;

private:
    UINT m_nTemplateId;
    CWnd* m_pParent;
    int m_nResult = IDCANCEL_RESULT;
    bool m_bEnded = false;
    std::map<int, std::string> m_texts;
    std::map<int, UINT> m_checks;
    std::set<int> m_missing;
};

// A check box or button of a dialog, bound to it by its id: its check state
// is the dialog's (IsDlgButtonChecked), its enabled state its own.
class CButton : public CWnd {
public:
    void Bind(CDialog* dialog, int id) {
        m_pDialog = dialog;
        m_nId = id;
    }
    void SetCheck(int state) {
        if (m_pDialog) m_pDialog->CheckDlgButton(m_nId, static_cast<UINT>(state));
    }
    int GetCheck() const { return m_pDialog ? static_cast<int>(m_pDialog->IsDlgButtonChecked(m_nId)) : 0; }
    void EnableWindow(BOOL enable) { m_bEnabled = enable != 0; }
    BOOL IsWindowEnabled() const { return m_bEnabled; }
    // The user clicks it: a check box that is enabled turns over, and the dialog is told.
    void Click() {
        if (!m_bEnabled || !m_pDialog) return;
        SetCheck(GetCheck() == 1 ? 0 : 1);
        m_pDialog->OnCommand(static_cast<UINT>(m_nId), BN_CLICKED);
    }

private:
    CDialog* m_pDialog = nullptr;
    int m_nId = 0;
    bool m_bEnabled = true;
};

// A drop-down list of a dialog: its entries and the one selected.
class CComboBox : public CWnd {
public:
    void Bind(CDialog* dialog, int id) {
        m_pDialog = dialog;
        m_nId = id;
    }
    void ResetContent() {
        m_entries.clear();
        m_nSelected = CB_ERR;
    }
    int AddString(const char* text) {
        m_entries.emplace_back(text ? text : "");
        return static_cast<int>(m_entries.size()) - 1;
    }
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    int GetCurSel() const { return m_nSelected; }
    int SetCurSel(int index) {
        m_nSelected = index >= 0 && index < GetCount() ? index : CB_ERR;
        return m_nSelected;
    }
    std::string GetLBText(int index) const {
        return index >= 0 && index < GetCount() ? m_entries[static_cast<size_t>(index)] : std::string();
    }
    // The user picks entry `index`, and the dialog is told.
    void Select(int index) {
        SetCurSel(index);
        if (m_pDialog) m_pDialog->OnCommand(static_cast<UINT>(m_nId), CBN_SELCHANGE);
    }

private:
    CDialog* m_pDialog = nullptr;
    int m_nId = 0;
    std::vector<std::string> m_entries;
    int m_nSelected = CB_ERR;
};

// The framework's message box for text `id` of the current resource module:
// shown through the user-interface provider (none: nothing is shown, IDOK).
// `type` gives the buttons and the icon, `help` the help context.
int AfxMessageBox(UINT id, UINT type = MB_OK, UINT help = 0);

// The application's help for a context number; with `command` HELP_CONTEXT.
// Headless, it is recorded for the tests and shows nothing.
void AfxWinHelp(uintptr_t data, UINT command);
namespace dialog_test {
// The last help asked for: its data and command (0, 0 when none).
void LastHelp(uintptr_t* data, UINT* command);
}  // namespace dialog_test
