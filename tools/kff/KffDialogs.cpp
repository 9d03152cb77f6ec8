/*
 * Stands in for a user at the library's dialogs: RunDialog picks the answer by template id, fills
 * in the controls and closes the dialog itself through OnOK or OnCancel. Only a password not given
 * beforehand is asked for, by TypePassword. When that fails, the dialog is cancelled and a flag
 * stays set, so the caller can tell a missing password from other failures.
 */
#include "tools/kff/KffDialogs.h"

#include <termios.h>
#include <unistd.h>

#include "framework/host/WmfSizeDlg.h"
#include "vector/eps/epsdlg.h"

namespace kff {

int CKffUserInterface::PresentOptionalWarning(const SOptionalWarningRequest& request) {
    return request.bQuestion ? IDYES : IDOK;
}

int CKffUserInterface::PresentMessage(const std::string& text) {
    std::fprintf(m_pErr, "kff: %s\n", text.c_str());
    return IDOK;
}

void CKffUserInterface::RunDialog(CDialog& dialog) {
    if (dialog.GetTemplateId() == IDD_EPS_IMPORT) {
        auto& options = static_cast<CEpsImportDlg&>(dialog);
        if (m_oAnswers.nDpi > 0) options.ResolutionEdit().Type(m_oAnswers.nDpi);
        options.OnOK();
        return;
    }
    if (dialog.GetTemplateId() == IDD_DOCUMENT_PASSWORD) {
        std::string password;
        if (m_oAnswers.bPassword) {
            password = m_oAnswers.sPassword;
        } else if (!TypePassword(&password)) {
            // Cancelled: the request ends without trying a password.
            m_bPasswordMissing = true;
            dialog.OnCancel();
            return;
        }
        dialog.SetDlgItemText(IDC_DOCUMENT_PASSWORD, password.c_str());
        dialog.OnOK();
        return;
    }
    if (dialog.GetTemplateId() == IDD_WMF_SIZE && m_oAnswers.nWidth > 0) {
        auto& size = static_cast<CWmfSizeDlg&>(dialog);
        // Cleared before typing, so that width and height are entered as two independent numbers.
        size.CheckDlgButton(IDC_KEEP_PROPORTIONS, BST_UNCHECKED);
        size.WidthEdit().Type(m_oAnswers.nWidth);
        size.HeightEdit().Type(m_oAnswers.nHeight);
        size.OnOK();
        return;
    }
    // A dialog the tool has no answers for keeps what it proposes.
    dialog.OnOK();
}

bool CKffUserInterface::TypePassword(std::string* password) {
    // With input from a pipe or file there is no prompt, and the request counts as cancelled.
    if (!isatty(STDIN_FILENO)) return false;
    termios before{};
    if (tcgetattr(STDIN_FILENO, &before) != 0) return false;
    termios quiet = before;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // ECHONL still shows the newline of Enter while ECHO is off, so later messages start on their
    // own line.
    quiet.c_lflag |= ECHONL;
    std::fprintf(m_pErr, "password for %s: ", m_sDocument.c_str());
    std::fflush(m_pErr);
    // TCSAFLUSH also discards input typed before this point.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return false;
    password->clear();
    bool ended = false;
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        if (c == '\n') {
            ended = true;
            break;
        }
        password->push_back(char(c));
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    // An empty line is a valid, empty password; input ending before a newline is a cancel.
    return ended;
}

}  // namespace kff
