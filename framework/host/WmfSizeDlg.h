// The dialog that asks for the pixel size of a vector drawing before it is
// rendered, keeping the drawing's proportions when asked to.
#pragma once

#include <cstdint>

#include "framework/host/WmfSize.h"
#include "platform/controls/NumEdit.h"
#include "platform/errors/QuorErrors.h"
#include "platform/limits/CheckedSize.h"
#include "platform/mfc/Dialog.h"
#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

constexpr UINT IDD_WMF_SIZE = 5001;
constexpr int IDC_KEEP_PROPORTIONS = 5005;
constexpr int IDC_START_WIDTH = 5006;
constexpr int IDC_START_HEIGHT = 5007;
constexpr int IDC_WIDTH_EDIT = 5008;
constexpr int IDC_HEIGHT_EDIT = 5009;

constexpr int kMinRasterSide = 1;

class CWmfSizeDlg : public CDialog {
public:
    // Starts at the requested size when both sides are at least 5, else at the
    // picture's; a side of 0 starts at 100.
    CWmfSizeDlg(int width, int height, int pictureWidth, int pictureHeight, CWnd* parent);
    ~CWmfSizeDlg() override = default;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(UINT id, UINT code) override;
    void OnChangeWidth();
    void OnChangeHeight();

    CQNumEdit& WidthEdit() { return m_oWidthEdit; }
    CQNumEdit& HeightEdit() { return m_oHeightEdit; }
    const CQnePainterVolumeHorz& Painter() const { return m_oPainter; }
    bool m_bKeepProportions;
    double m_dRatio;  // height / width of the starting size
    uint32_t m_nHeight;
    uint32_t m_nWidth;

private:
    bool Keeping() const { return IsDlgButtonChecked(IDC_KEEP_PROPORTIONS) == BST_CHECKED; }

    CQnePainterVolumeHorz m_oPainter;
    CQNumEdit m_oHeightEdit;
    CQNumEdit m_oWidthEdit;
};

// Rounds value by adding 0.5 and truncating, then limits it to 1..32767.
int RoundRasterSide(double value);
