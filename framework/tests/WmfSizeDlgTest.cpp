/*
 * Checks how the size dialog picks its starting size, keeps the two sides in proportion and hands
 * the result back through OpenWmfSizeDlg. The first tests build the dialog directly, call
 * OnInitDialog where the edits matter and type into them. The later ones go through
 * OpenWmfSizeDlg, with a script playing the user or with no provider at all. Width, height and the
 * keep flag are passed by reference, so one call's result can be the next call's request.
 */
#include <gtest/gtest.h>

#include "framework/host/WmfSizeDlg.h"
#include "platform/controls/UserInterface.h"

namespace {

TEST(WmfSizeDialog, StartingSizeAndRatio) {
    struct {
        int w, h, pw, ph;
        // The ratio is height / width of the starting size. Two requested sides of at least 5 win;
        // otherwise the picture's size counts, with 100 standing in for a side of 0, so 0 x 50
        // starts as 100 x 50.
        uint32_t startW, startH;
        double ratio;
    } cases[] = {
        {4, 300, 640, 480, 640, 480, 0.75},   // a requested side below 5: the picture's size
        {0, 0, 0, 0, 100, 100, 1.0},          // nothing known: 100 x 100
        {200, 100, 640, 480, 200, 100, 0.5},  // the requested size
        {5, 5, 640, 480, 5, 5, 1.0},
        {-1, 20, 640, 480, static_cast<uint32_t>(-1), 20, 20.0 / 4294967295.0},  // negative counts as large
        {3, 3, 0, 50, 100, 50, 0.5},
    };
    for (const auto& c : cases) {
        CWmfSizeDlg dialog(c.w, c.h, c.pw, c.ph, nullptr);
        EXPECT_EQ(dialog.m_nWidth, c.startW) << c.w << "x" << c.h;
        EXPECT_EQ(dialog.m_nHeight, c.startH) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(dialog.m_dRatio, c.ratio) << c.w << "x" << c.h;
        EXPECT_TRUE(dialog.m_bKeepProportions);
    }
}

TEST(WmfSizeDialog, SetUpShowsTheStartingSizeAndLimitsTheEdits) {
    CWmfSizeDlg dialog(4, 300, 640, 480, nullptr);
    // Fills the controls from the starting size, so it has to run before the edits are read or
    // typed into.
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.GetDlgItemText(IDC_START_WIDTH), "640");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_START_HEIGHT), "480");
    EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_KEEP_PROPORTIONS), BST_CHECKED);
    EXPECT_EQ(dialog.WidthEdit().GetValue(), 640);
    EXPECT_EQ(dialog.WidthEdit().GetMinimum(), 1);
    EXPECT_EQ(dialog.HeightEdit().GetMaximum(), 32767);
    EXPECT_EQ(dialog.Painter().GetForeColor(), 0x8000000Du);
    EXPECT_EQ(dialog.Painter().GetBackColor(), 0x8000000Fu);
}

TEST(WmfSizeDialog, KeptProportionsFollowTheTypedSide) {
    struct {
        bool typeWidth;
        int typed;
        int otherExpected;
    } cases[] = {
        {true, 3, 2},          // 2.25 + 0.5 truncated
        {true, 50000, 24575},  // the edit limits the width to 32767
        {true, 1, 1},          // 0.75 + 0.5: at least 1
        {false, 3, 4},         // 4 + 0.5
        {false, 30000, 32767}, // 40000 limited
    };
    for (const auto& c : cases) {
        // The ratio is 480 / 640 = 0.75: a typed width is multiplied by it, a typed height divided
        // by it. Width 50000 is first cut to 32767, and 32767 x 0.75 + 0.5 = 24575.75 truncates to
        // 24575.
        CWmfSizeDlg dialog(640, 480, 0, 0, nullptr);
        dialog.OnInitDialog();
        if (c.typeWidth) {
            dialog.WidthEdit().Type(c.typed);
            EXPECT_EQ(dialog.HeightEdit().GetValue(), c.otherExpected) << c.typed;
        } else {
            dialog.HeightEdit().Type(c.typed);
            EXPECT_EQ(dialog.WidthEdit().GetValue(), c.otherExpected) << c.typed;
        }
    }
}

TEST(WmfSizeDialog, OpenReturnsTheChosenSizeOrCancels) {
    CScriptedUserInterface ui;
    CUserInterfaceScope scope(&ui);
    // A width of 4 is below 5, so the dialog starts from the picture's 640 x 480.
    WORD width = 4, height = 300;
    bool keep = true;

    // Uncheck, type a height, OK: the typed height comes back, proportions off.
    ui.SetDialogScript([](CDialog& d) {
        // The cast holds because OpenWmfSizeDlg is what runs the script; the template check backs
        // it up.
        auto& dialog = static_cast<CWmfSizeDlg&>(d);
        EXPECT_EQ(dialog.GetTemplateId(), IDD_WMF_SIZE);
        dialog.CheckDlgButton(IDC_KEEP_PROPORTIONS, BST_UNCHECKED);
        dialog.HeightEdit().Type(123);
        dialog.OnOK();
    });
    ASSERT_EQ(OpenWmfSizeDlg(nullptr, width, height, keep, 640, 480).GetCode(), eErrNone);
    // With the box unchecked, typing the height leaves the width at its starting 640.
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 123);
    EXPECT_FALSE(keep);

    // With proportions kept, OK recomputes the height from the width.
    ui.SetDialogScript([](CDialog& d) {
        auto& dialog = static_cast<CWmfSizeDlg&>(d);
        dialog.WidthEdit().Type(320);
        dialog.OnOK();
    });
    // Requests the 640 x 123 left by the first call. keep goes in false and comes out true, since
    // the box starts checked whatever was passed.
    ASSERT_EQ(OpenWmfSizeDlg(nullptr, width, height, keep, 640, 480).GetCode(), eErrNone);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 62);  // 320 x 123 / 640 + 0.5: the ratio of the starting 640 x 123
    EXPECT_TRUE(keep);

    // Cancel, or a user who just closes it: 100, sizes untouched.
    ui.SetDialogScript([](CDialog& d) { d.OnCancel(); });
    WORD w = 10, h = 20;
    EXPECT_EQ(OpenWmfSizeDlg(nullptr, w, h, keep, 640, 480).GetCode(), eErrUserAbort);
    // A script that presses neither button counts as a cancel.
    ui.SetDialogScript([](CDialog&) {});
    EXPECT_EQ(OpenWmfSizeDlg(nullptr, w, h, keep, 640, 480).GetCode(), eErrUserAbort);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 20);
    // The cancelled dialogs count too: two confirmed and two aborted.
    EXPECT_EQ(ui.DialogCount(), 4u);
}

TEST(WmfSizeDialog, WithoutAProviderTheDialogTakesWhatItOffers) {
    // With no provider nobody can answer, so the call succeeds at once with the starting size.
    CUserInterfaceScope none(nullptr);
    const struct {
        WORD width, height;  // requested
        WORD wantWidth, wantHeight;
    } cases[] = {
        {0, 0, 640, 480},      // nothing requested: the picture's size
        {300, 4, 640, 480},    // a side below 5: the picture's size
        {300, 200, 300, 200},  // the request
        {32767, 32767, 32767, 32767},
    };
    for (const auto& c : cases) {
        WORD w = c.width, h = c.height;
        // Starts false so that the true expected below must come from the call.
        bool keep = false;
        ASSERT_EQ(OpenWmfSizeDlg(nullptr, w, h, keep, 640, 480).GetCode(), eErrNone) << c.width << " x " << c.height;
        EXPECT_EQ(w, c.wantWidth);
        EXPECT_EQ(h, c.wantHeight);
        EXPECT_TRUE(keep);
    }
}

}  // namespace
