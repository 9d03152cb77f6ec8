/*
 * Runs the import options dialog and the document password dialog. The import dialog works on its
 * own copy of the options: OnInitDialog fills the controls from it, and ReadControls writes them
 * back to it. Changes that OnCommand handles lead to UpdateSizeText, which reads the controls and
 * shows the estimated size of the result. m_bReady keeps ReadControls from running until the
 * controls are filled.
 */
#include "vector/eps/epsdlg.h"

#include <clocale>
#include <cmath>

#include "platform/mfc/AfxModule.h"

namespace {

// A paper size in its customary unit; fDivisor brings it to inches, so 210 / 25.4 gives about
// 8.27.
struct SPreset {
    float fWidth;
    float fHeight;
    float fDivisor;
};

// Letter, legal, tabloid, A3, A4, B4 and B5 (the last four in millimetres).
constexpr SPreset kPresets[kEpsPresetCount] = {
    {8.5f, 11.0f, 1.0f},     {8.5f, 14.0f, 1.0f},     {11.0f, 17.0f, 1.0f},   {297.0f, 420.0f, 25.4f},
    {210.0f, 297.0f, 25.4f}, {257.0f, 364.0f, 25.4f}, {182.0f, 254.0f, 25.4f},
};

int BitsOfKind(int32_t kind) { return kind == 0 ? 1 : kind == 1 ? 8 : 24; }

}  // namespace

// The cast truncates, so the added half rounds positive sides to the nearest: 8.5 inches at 300
// gives 2550.5 and so 2550. NaN gives 0.
int32_t EpsPixelSide(double inches, double resolution) {
    const double pixels = inches * resolution + 0.5;
    // Sides that no int holds are refused by the callers' checks: they are held at the int's end here.
    if (!(pixels > -2147483648.0)) return pixels != pixels ? 0 : INT32_MIN;
    if (pixels >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(pixels);
}

// The division is done in float and then widened. OnInitDialog compares for equality with these
// values, so a change in the arithmetic would stop stored boxes from matching. `index` is not
// checked here.
void EpsPresetEdges(int index, double* right, double* top) {
    const SPreset& p = kPresets[index];
    *right = static_cast<double>(p.fWidth / p.fDivisor);
    *top = static_cast<double>(p.fHeight / p.fDivisor);
}

std::string EpsSizeText(double bytes) {
    CString unit;
    // Written as a negation so that NaN also gets the "too large" text; below the limit the value
    // fits the 32-bit cast.
    if (!(bytes < 4294967296.0)) {
        unit.LoadString(IDS_SIZE_TOO_LARGE);
        return unit.GetString();
    }
    const uint32_t n = static_cast<uint32_t>(bytes);
    uint32_t whole = n, tenth = 0;
    UINT unitId = IDS_SIZE_BYTES;
    if (n >= 1048576) {
        whole = n >> 20;
        // Tenths are cut off, not rounded: 1600000 bytes leave 551424 past the first megabyte,
        // which gives 5 and the number 1.5.
        tenth = static_cast<uint32_t>((uint64_t(n & 0xFFFFF) * 10) >> 20);
        unitId = IDS_SIZE_MB;
    } else if (n >= 1024) {
        whole = n >> 10;
        tenth = static_cast<uint32_t>((uint64_t(n & 0x3FF) * 10) >> 10);
        unitId = IDS_SIZE_KB;
    }
    unit.LoadString(unitId);
    std::string text = std::to_string(whole);
    // A zero tenth is left out, so 2048 bytes show as 2 and not 2.0.
    if (tenth != 0) {
        const lconv* conventions = std::localeconv();
        text += conventions && conventions->decimal_point ? conventions->decimal_point : ".";
        text += static_cast<char>('0' + tenth);
    }
    return text + " " + unit.GetString();
}

// ---- The import options ------------------------------------------------------

CEpsImportDlg::CEpsImportDlg(SEpsImportOptions* pOptions, CWnd* pParent)
    : CDialog(IDD_EPS_IMPORT, pParent), m_bReady(false), m_oGivenBox{}, m_oOptions{} {
    if (pOptions) m_oOptions = *pOptions;
    // ReadControls overwrites the box in m_oOptions when a preset is chosen; this copy lets the
    // user return to the box that was given.
    m_oGivenBox[0] = m_oOptions.dLeft;
    m_oGivenBox[1] = m_oOptions.dBottom;
    m_oGivenBox[2] = m_oOptions.dRight;
    m_oGivenBox[3] = m_oOptions.dTop;
}

void CEpsImportDlg::DoDataExchange() {
    m_oLandscape.Bind(this, IDC_EPS_LANDSCAPE);
    m_oDeviceMode.Bind(this, IDC_EPS_DEVICE_MODE);
    m_oTransparency.Bind(this, IDC_EPS_TRANSPARENCY);
    m_oColorKind.Bind(this, IDC_EPS_COLOR_KIND);
    m_oPageSize.Bind(this, IDC_EPS_PAGE_SIZE);
}

BOOL CEpsImportDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Filling the controls can send change notifications, and reading half-filled controls would
    // overwrite the options still to be shown.
    m_bReady = false;
    // The system's highlight and button-face colours.
    m_oPainter.SetForeColor(0x8000000D);
    m_oPainter.SetBackColor(0x8000000F);
    // Only the horizontal resolution is shown, cut to a whole number; ReadControls later writes
    // the one value to both directions.
    m_oResolution.Setup(IDC_EPS_RESOLUTION, this, kMinEpsResolution, kMaxEpsResolution,
                        static_cast<int>(m_oOptions.dResolutionX), &m_oPainter, 200, 4, 500, 1, 3, 1, 0);

    m_oColorKind.ResetContent();
    for (UINT i = 0; i < 3; ++i) {
        CString text;
        text.LoadString(IDS_EPS_COLOR_KIND_FIRST + i);
        m_oColorKind.AddString(text.GetString());
    }
    const int kind = m_oOptions.nColorKind == 0 ? 0 : m_oOptions.nColorKind == 1 ? 1 : 2;
    m_oColorKind.SetCurSel(kind);

    m_oDeviceMode.SetCheck(m_oOptions.bDeviceMode ? BST_CHECKED : BST_UNCHECKED);
    m_oTransparency.SetCheck(m_oOptions.bWithAlpha ? BST_CHECKED : BST_UNCHECKED);
    // Transparency is offered only with 8 or 24 bits, not with the 1-bit kind.
    m_oTransparency.EnableWindow(kind != 0);

    m_oPageSize.ResetContent();
    // The given-box entry is itself included in the list.
    for (UINT i = 0; i <= kEpsGivenBoxEntry; ++i) {
        CString text;
        text.LoadString(IDS_EPS_PAGE_SIZE_FIRST + i);
        m_oPageSize.AddString(text.GetString());
    }
    int entry = kEpsGivenBoxEntry;
    bool landscape = false;
    // A box taken from the document keeps the given-box entry. Otherwise upright presets are tried
    // first, then the same with the sides swapped: right 11 and top 8.5 matches no upright preset
    // and becomes letter in landscape.
    if (m_oOptions.bBoxFromDocument != 1) {
        // Only the right and top edges are compared, exactly.
        for (int i = 0; i < kEpsPresetCount && entry == kEpsGivenBoxEntry; ++i) {
            double right, top;
            EpsPresetEdges(i, &right, &top);
            if (right == m_oOptions.dRight && top == m_oOptions.dTop) entry = i;
        }
        for (int i = 0; i < kEpsPresetCount && entry == kEpsGivenBoxEntry; ++i) {
            double right, top;
            EpsPresetEdges(i, &right, &top);
            if (right == m_oOptions.dTop && top == m_oOptions.dRight) {
                entry = i;
                landscape = true;
            }
        }
    }
    m_oPageSize.SetCurSel(entry);
    m_oLandscape.SetCheck(landscape ? BST_CHECKED : BST_UNCHECKED);

    // Still before m_bReady is set, so this size comes from the options as given and not from the
    // controls.
    UpdateSizeText();
    m_bReady = true;
    return TRUE;
}

// The landscape and device mode boxes have no branch here; their state is picked up at the next
// ReadControls, at the latest in OnOK.
void CEpsImportDlg::OnCommand(UINT id, UINT code) {
    if (id == IDC_EPS_COLOR_KIND && code == CBN_SELCHANGE) {
        OnColorKindChange();
    } else if ((id == IDC_EPS_TRANSPARENCY && code == BN_CLICKED) ||
               (id == IDC_EPS_PAGE_SIZE && code == CBN_SELCHANGE) || (id == IDC_EPS_RESOLUTION && code == EN_CHANGE)) {
        OnSettingChange();
    }
}

void CEpsImportDlg::OnColorKindChange() {
    m_oTransparency.EnableWindow(m_oColorKind.GetCurSel() != 0);
    UpdateSizeText();
}

void CEpsImportDlg::OnSettingChange() { UpdateSizeText(); }

void CEpsImportDlg::ReadControls() {
    if (!m_bReady) return;
    int resolution = m_oResolution.GetValue();
    // A number still being typed can be out of range; the default stands in for it so that the
    // size text has something to work with. OnOK makes its own test.
    if (resolution < kMinEpsResolution || resolution > kMaxEpsResolution) resolution = kDefaultEpsResolution;
    m_oOptions.dResolutionX = resolution;
    m_oOptions.dResolutionY = resolution;
    const int kind = m_oColorKind.GetCurSel();
    // No selection (-1) counts as kind 2.
    m_oOptions.nColorKind = kind == 0 ? 0 : kind == 1 ? 1 : 2;
    m_oOptions.bDeviceMode = m_oDeviceMode.GetCheck() == 1;
    // A disabled check box is still read.
    m_oOptions.bWithAlpha = m_oTransparency.GetCheck() == 1;
    const int entry = m_oPageSize.GetCurSel();
    if (entry >= 0 && entry < kEpsPresetCount) {
        double right, top;
        EpsPresetEdges(entry, &right, &top);
        // Landscape applies to presets only; the given box below is used as it stands.
        if (m_oLandscape.GetCheck() == 1) std::swap(right, top);
        m_oOptions.dLeft = 0;
        m_oOptions.dBottom = 0;
        m_oOptions.dRight = right;
        m_oOptions.dTop = top;
    } else {
        m_oOptions.dLeft = m_oGivenBox[0];
        m_oOptions.dBottom = m_oGivenBox[1];
        m_oOptions.dRight = m_oGivenBox[2];
        m_oOptions.dTop = m_oGivenBox[3];
    }
}

// Adds up padded rows, colour table and the 40-byte header. Letter at 300 with 24 bits is 2550 by
// 3300: rows of 7652 bytes, 25251640 in all, shown as 24 megabytes. For 1 bit the table is 4 << 1
// = 8 bytes, for 8 bits 1024.
void CEpsImportDlg::UpdateSizeText() {
    ReadControls();
    const int bits = BitsOfKind(m_oOptions.nColorKind);
    const double width = EpsPixelSide(m_oOptions.dRight - m_oOptions.dLeft, m_oOptions.dResolutionX);
    const double height = EpsPixelSide(m_oOptions.dTop - m_oOptions.dBottom, m_oOptions.dResolutionY);
    // In floating point: a box far beyond any image still gets its text.
    double size = std::floor((width * bits + 31) / 32) * 4 * height + (bits <= 8 ? double(4 << bits) : 0.0) + 40;
    // The transparency counts as a separate 8-bit image, 1064 being its 1024-byte table and
    // 40-byte header. The test on `bits` is needed because the check box can stay ticked while
    // disabled.
    if (m_oOptions.bWithAlpha && bits >= 8) size += std::floor((width * 8 + 31) / 32) * 4 * height + 1064;
    SetDlgItemText(IDC_EPS_SIZE_TEXT, EpsSizeText(size).c_str());
}

void CEpsImportDlg::OnOK() {
    const int resolution = m_oResolution.GetValue();
    // Tested before ReadControls, which would quietly replace a bad resolution with the default.
    // On failure the dialog stays open after the message.
    if (resolution >= kMinEpsResolution && resolution <= kMaxEpsResolution) {
        ReadControls();
        CDialog::OnOK();
        return;
    }
    AfxMessageBox(IDS_EPS_BAD_RESOLUTION, MB_ICONEXCLAMATION, IDS_EPS_BAD_RESOLUTION);
}

// ---- The document password ---------------------------------------------------

CDocumentPasswordDlg::CDocumentPasswordDlg(CWnd* pParent) : CDialog(IDD_DOCUMENT_PASSWORD, pParent) {}

BOOL CDocumentPasswordDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The field starts empty each time; the test covers a dialog template without it.
    if (HasDlgItem(IDC_DOCUMENT_PASSWORD)) SetDlgItemText(IDC_DOCUMENT_PASSWORD, "");
    return TRUE;
}

void CDocumentPasswordDlg::OnOK() {
    // Read before CDialog::OnOK ends the dialog. Leaving by any way other than OK does not set
    // m_strPassword here.
    if (HasDlgItem(IDC_DOCUMENT_PASSWORD)) m_strPassword = GetDlgItemText(IDC_DOCUMENT_PASSWORD).c_str();
    CDialog::OnOK();
}

void CDocumentPasswordDlg::OnCommand(UINT id, UINT code) {
    if (id == IDHELP && code == BN_CLICKED) OnHelp();
}

void CDocumentPasswordDlg::OnHelp() {
    // The help is the application's.
    AFX_MANAGE_STATE(AfxGetAppModuleState());
    // Runs under the application's module state, which the macro above holds until the function
    // returns.
    AfxWinHelp(kDocumentPasswordHelp, HELP_CONTEXT);
}
