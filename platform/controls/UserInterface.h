// Stand-in for the editor's controls module, headless: dialogs and optional
// warnings reach the user through one provider that the host (or a test)
// installs. Without a provider nothing is shown, every question takes its
// non-interactive answer and every dialog is accepted with its defaults.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/mfc/CString.h"
#include "platform/windows/WinTypes.h"

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// One optional warning as the library presents it.
struct SOptionalWarningRequest {
    int32_t nType;  // which warning (22: the file's colour profile differs from the working space)
    bool bFlagA;
    bool bFlagB;
    std::string sText;
    // A question the user answers yes (IDYES) or no, under a heading of its own.
    bool bQuestion = false;
    std::string sHeading;
};

class CDialog;

class IUserInterfaceProvider {
public:
    virtual ~IUserInterfaceProvider() = default;
    // Shows the warning; returns the button chosen (IDOK, IDCANCEL ...).
    virtual int PresentOptionalWarning(const SOptionalWarningRequest& request) = 0;
    // Runs a modal dialog after its set-up: the user works its controls and
    // ends it (OnOK, OnCancel); a dialog not ended is cancelled.
    virtual void RunDialog(CDialog&) {}
    // Shows a text in the application's message box (default buttons); returns the button chosen.
    virtual int PresentMessage(const std::string&) { return IDOK; }
    // Whether Escape is down while the application's window is the active one.
    virtual bool IsEscapePressed() { return false; }
};

// Installs the provider (null: none); returns the one installed before.
IUserInterfaceProvider* SetUserInterfaceProvider(IUserInterfaceProvider* provider);
IUserInterfaceProvider* GetUserInterfaceProvider();

// The message box: without a provider nothing is shown and the answer is IDOK.
int ShowMessage(const std::string& text);
// The keyboard test of long kit calls: false without a provider.
bool IsEscapePressed();

// Installs a provider for its lifetime, then restores the previous one.
class CUserInterfaceScope {
public:
    explicit CUserInterfaceScope(IUserInterfaceProvider* provider)
        : m_pPrevious(SetUserInterfaceProvider(provider)) {}
    ~CUserInterfaceScope() { SetUserInterfaceProvider(m_pPrevious); }
    CUserInterfaceScope(const CUserInterfaceScope&) = delete;
    CUserInterfaceScope& operator=(const CUserInterfaceScope&) = delete;

private:
    IUserInterfaceProvider* m_pPrevious;
};

// A scripted provider: records what was presented and answers from its
// script, then with the default answer.
class CScriptedUserInterface : public IUserInterfaceProvider {
public:
    int PresentOptionalWarning(const SOptionalWarningRequest& request) override {
        m_warnings.push_back(request);
        if (m_answers.empty()) return m_nDefaultAnswer;
        int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    void RunDialog(CDialog& dialog) override {
        m_dialogs.push_back(&dialog);
        if (m_dialogScript) m_dialogScript(dialog);
    }
    int PresentMessage(const std::string& text) override {
        m_messages.push_back(text);
        return IDOK;
    }
    bool IsEscapePressed() override { return m_bEscape; }
    void QueueAnswer(int answer) { m_answers.push_back(answer); }
    void SetEscapePressed(bool pressed) { m_bEscape = pressed; }
    const std::vector<std::string>& Messages() const { return m_messages; }
    // What the user does in the next dialogs.
    void SetDialogScript(std::function<void(CDialog&)> script) { m_dialogScript = std::move(script); }
    size_t DialogCount() const { return m_dialogs.size(); }
    void SetDefaultAnswer(int answer) { m_nDefaultAnswer = answer; }
    const std::vector<SOptionalWarningRequest>& Warnings() const { return m_warnings; }

private:
    std::deque<int> m_answers;
    int m_nDefaultAnswer = IDOK;
    std::vector<SOptionalWarningRequest> m_warnings;
    std::function<void(CDialog&)> m_dialogScript;
    std::vector<CDialog*> m_dialogs;
    std::vector<std::string> m_messages;
    bool m_bEscape = false;
};

// A warning the user may switch off; `table` lists the warnings that can be
// switched off (the library passes none).
class COptionalWarning {
public:
    COptionalWarning(const void* table, int count) : m_pTable(table), m_nCount(count) {}
    // Shows warning `type` with `text`; without a provider nothing is shown and the answer is IDOK.
    int Present(int type, bool flagA, bool flagB, const CString& text);
    // Asks question `type`: `text` under `heading`; IDYES to go on. Without a
    // provider nothing is shown and the answer is IDYES, so that work a host
    // asked for without a user goes on. `helpKey` (may be null) is the
    // module's own.
    int Present(int type, const char* heading, const char* text, bool flagA, bool flagB, const char* helpKey);

private:
    [[maybe_unused]] const void* m_pTable;
    [[maybe_unused]] int m_nCount;
};
