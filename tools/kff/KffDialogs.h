// The tool's answers to the library's dialogs: the EPS reader's options (the
// resolution from the command line), the password of a protected document
// (from the command line, else typed at the terminal without echo), and
// questions, which go on.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "platform/controls/UserInterface.h"

namespace kff {

struct SDialogAnswers {
    int nDpi = 0;  // 0: the options as the reader proposes them
    bool bPassword = false;
    std::string sPassword;
    // The pixel size a metafile picture is rendered at; 0: the picture's own.
    int nWidth = 0;
    int nHeight = 0;
};

class CKffUserInterface final : public IUserInterfaceProvider {
public:
    // `err` gets the prompt; `document` names the file in it.
    CKffUserInterface(const SDialogAnswers& answers, std::string document, std::FILE* err)
        : m_oAnswers(answers), m_sDocument(std::move(document)), m_pErr(err) {}

    int PresentOptionalWarning(const SOptionalWarningRequest& request) override;
    void RunDialog(CDialog& dialog) override;
    int PresentMessage(const std::string& text) override;

    // Whether a password was needed and none could be had.
    bool PasswordMissing() const { return m_bPasswordMissing; }

private:
    bool TypePassword(std::string* password);

    SDialogAnswers m_oAnswers;
    std::string m_sDocument;
    std::FILE* m_pErr;
    bool m_bPasswordMissing = false;
};

}  // namespace kff
