// The EPS reader's render options and its two dialogs: the import options
// (resolution, colour kind, page size and orientation, device mode,
// transparency, with the memory the image will take) and the password of a
// protected document. Both are models run by the user-interface provider.
#pragma once

#include <cstdint>
#include <string>

#include "platform/controls/NumEdit.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Dialog.h"

struct SEpsImportOptions {
    uint8_t bDeviceMode;  // the interpreter renders to the device's pixels, without smoothing
    uint8_t bWithAlpha;   // each page comes with its transparency
    double dLeft;         // the box rendered, in inches
    double dBottom;
    double dRight;
    double dTop;
    double dResolutionX;  // pixels per inch (both the same)
    double dResolutionY;
    int32_t nColorKind;  // 0 one bit, 1 8-bit grey, 2 24-bit colour
    int32_t nPixelWidth;
    int32_t nPixelHeight;
    uint32_t bBoxFromDocument;
};

constexpr UINT IDD_EPS_IMPORT = 5003;
constexpr UINT IDD_DOCUMENT_PASSWORD = 5000;
constexpr int IDC_EPS_TRANSPARENCY = 5011;
constexpr int IDC_EPS_RESOLUTION = 5012;
constexpr int IDC_EPS_LANDSCAPE = 5013;
constexpr int IDC_EPS_PAGE_SIZE = 5014;
constexpr int IDC_EPS_COLOR_KIND = 5015;
constexpr int IDC_EPS_DEVICE_MODE = 5016;
constexpr int IDC_EPS_SIZE_TEXT = 5017;
constexpr int IDC_DOCUMENT_PASSWORD = 5001;

// Texts: the page sizes (2000 to 2006, then 2007 for the box the dialog
// opened with), the colour kinds, the size units and the message of a
// resolution that cannot be taken.
constexpr UINT IDS_EPS_PAGE_SIZE_FIRST = 2000;
constexpr UINT IDS_EPS_COLOR_KIND_FIRST = 2010;
constexpr UINT IDS_EPS_BAD_RESOLUTION = 9023;
constexpr UINT IDS_SIZE_MB = 9637;
constexpr UINT IDS_SIZE_KB = 9638;
constexpr UINT IDS_SIZE_BYTES = 9639;
constexpr UINT IDS_SIZE_TOO_LARGE = 9640;

constexpr int kEpsPresetCount = 7;
constexpr int kEpsGivenBoxEntry = 7;
constexpr int kMinEpsResolution = 1;
constexpr int kMaxEpsResolution = 32767;
constexpr int kDefaultEpsResolution = 72;

// Pixels of a side: truncate(inches x resolution + 0.5), toward zero.
int32_t EpsPixelSide(double inches, double resolution);
// Preset `index`'s right and top edges in inches, as the table's 32-bit floats give them.
void EpsPresetEdges(int index, double* right, double* top);

class CEpsImportDlg : public CDialog {
public:
    CEpsImportDlg(SEpsImportOptions* pOptions, CWnd* pParent);
    ~CEpsImportDlg() override = default;

    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(UINT id, UINT code) override;
    void OnColorKindChange();
    void OnSettingChange();
    void ReadControls();
    void UpdateSizeText();

    // The controls, as the user works them.
    CButton& DeviceModeCheck() { return m_oDeviceMode; }
    CButton& LandscapeCheck() { return m_oLandscape; }
    CButton& TransparencyCheck() { return m_oTransparency; }
    CComboBox& ColorKindCombo() { return m_oColorKind; }
    CComboBox& PageSizeCombo() { return m_oPageSize; }
    CQNumEdit& ResolutionEdit() { return m_oResolution; }
    const CQnePainterVolumeHorz& Painter() const { return m_oPainter; }

    bool m_bReady;
    double m_oGivenBox[4];  // left, bottom, right, top
    SEpsImportOptions m_oOptions;

private:
    // Destroyed in the reverse order: the edit first, the buttons last.
    CButton m_oDeviceMode;
    CButton m_oLandscape;
    CButton m_oTransparency;
    CComboBox m_oColorKind;
    CComboBox m_oPageSize;
    CQnePainterVolumeHorz m_oPainter;
    CQNumEdit m_oResolution;
};

// The text the size control shows for a rendered image of `bytes` bytes:
// "1.3 MB" (the C runtime's decimal point), "61.9 KB", "512 bytes", or the
// text of an image of 4 GB or more.
std::string EpsSizeText(double bytes);

class CDocumentPasswordDlg : public CDialog {
public:
    explicit CDocumentPasswordDlg(CWnd* pParent);
    ~CDocumentPasswordDlg() override = default;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(UINT id, UINT code) override;
    void OnHelp();

    CString m_strPassword;
};

// The help context of the password dialog: the application's dialog range plus its template.
constexpr uintptr_t kDocumentPasswordHelp = 0x20000 + IDD_DOCUMENT_PASSWORD;
