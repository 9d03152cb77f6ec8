#include "framework/host/WmfSizeDlg.h"

#include <cstdio>
#include <new>

#include "platform/mfc/AfxModule.h"

int RoundRasterSide(double value) {
    const double rounded = value + 0.5;
    if (!(rounded >= kMinRasterSide)) return kMinRasterSide;  // also NaN
    if (rounded >= kMaxShortSide) return kMaxShortSide;
    return static_cast<int>(rounded);
}

namespace {
// Sizes are compared as unsigned numbers: a negative one counts as large.
bool AtLeastFive(int v) { return static_cast<unsigned>(v) >= 5; }
}  // namespace

CWmfSizeDlg::CWmfSizeDlg(int width, int height, int pictureWidth, int pictureHeight, CWnd* parent)
    : CDialog(IDD_WMF_SIZE, parent), m_bKeepProportions(true) {
    const bool useRequested = AtLeastFive(width) && AtLeastFive(height);
    int w = useRequested ? width : pictureWidth;
    int h = useRequested ? height : pictureHeight;
    if (w == 0) w = 100;
    if (h == 0) h = 100;
    m_nWidth = static_cast<uint32_t>(w);
    m_nHeight = static_cast<uint32_t>(h);
    m_dRatio = static_cast<double>(m_nHeight) / static_cast<double>(m_nWidth);
    m_oPainter.SetForeColor(0x8000000D);
    m_oPainter.SetBackColor(0x8000000F);
}

BOOL CWmfSizeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(m_nWidth));
    SetDlgItemText(IDC_START_WIDTH, text);
    std::snprintf(text, sizeof text, "%d", static_cast<int>(m_nHeight));
    SetDlgItemText(IDC_START_HEIGHT, text);
    m_oWidthEdit.Setup(IDC_WIDTH_EDIT, this, kMinRasterSide, kMaxShortSide, static_cast<int>(m_nWidth), &m_oPainter,
                       200, 4, 500, 1, 3, 1, 0);
    m_oHeightEdit.Setup(IDC_HEIGHT_EDIT, this, kMinRasterSide, kMaxShortSide, static_cast<int>(m_nHeight),
                        &m_oPainter, 200, 4, 500, 1, 3, 1, 0);
    CheckDlgButton(IDC_KEEP_PROPORTIONS, BST_CHECKED);
    return TRUE;
}

void CWmfSizeDlg::OnCommand(UINT id, UINT code) {
    if (code != EN_CHANGE && code != EN_KILLFOCUS) return;
    if (id == IDC_WIDTH_EDIT) OnChangeWidth();
    if (id == IDC_HEIGHT_EDIT) OnChangeHeight();
}

void CWmfSizeDlg::OnChangeWidth() {
    if (!Keeping()) return;
    m_oHeightEdit.SetValue(RoundRasterSide(m_oWidthEdit.GetValue() * m_dRatio), 0, 1);
}

void CWmfSizeDlg::OnChangeHeight() {
    if (!Keeping()) return;
    m_oWidthEdit.SetValue(RoundRasterSide(m_oHeightEdit.GetValue() / m_dRatio), 0, 1);
}

void CWmfSizeDlg::OnOK() {
    m_bKeepProportions = Keeping();
    int width = m_oWidthEdit.GetValue();
    width = width < kMinRasterSide ? kMinRasterSide : width > kMaxShortSide ? kMaxShortSide : width;
    m_nWidth = static_cast<uint32_t>(width);
    const int height = m_bKeepProportions ? RoundRasterSide(width * m_dRatio) : m_oHeightEdit.GetValue();
    m_nHeight = static_cast<uint32_t>(height < kMinRasterSide ? kMinRasterSide : height > kMaxShortSide ? kMaxShortSide : height);
    CDialog::OnOK();
}

CErrorAutoThrow OpenWmfSizeDlg(HWND parent, WORD& width, WORD& height, bool& keepProportions, WORD pictureWidth,
                               WORD pictureHeight) {
    try {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        CWnd parentWindow(parent);
        CWmfSizeDlg dialog(width, height, pictureWidth, pictureHeight, parent ? &parentWindow : nullptr);
        if (dialog.DoModal() != CDialog::IDOK_RESULT) return eErrUserAbort;
        width = static_cast<WORD>(dialog.m_nWidth);
        height = static_cast<WORD>(dialog.m_nHeight);
        keepProportions = dialog.m_bKeepProportions;
        return CErrorAutoThrow();
    } catch (const std::bad_alloc&) {
        return eErrOutOfMemory;
    }
}
