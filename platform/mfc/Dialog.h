// Stand-in for MFC windows and modal dialogs, headless: a dialog is a model
// (its controls' texts and check states, its handlers); the user-interface
// provider runs it, typing into controls and pressing OK or Cancel. Without
// a provider a dialog ends at once with IDCANCEL.
#pragma once

#include <map>
#include <string>

#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT EN_KILLFOCUS = 0x0200;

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
    virtual BOOL OnInitDialog() { return TRUE; }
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

    static constexpr int IDOK_RESULT = 1;
    static constexpr int IDCANCEL_RESULT = 2;

private:
    UINT m_nTemplateId;
    CWnd* m_pParent;
    int m_nResult = IDCANCEL_RESULT;
    bool m_bEnded = false;
    std::map<int, std::string> m_texts;
    std::map<int, UINT> m_checks;
};
