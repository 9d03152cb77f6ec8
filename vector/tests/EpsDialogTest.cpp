// The EPS import options and the password dialog as their users work them:
// the size text for a table of options, the page size the dialog opens on,
// what each control does to the options read back, and the checks on OK.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/controls/UserInterface.h"
#include "platform/mfc/AfxModule.h"
#include "platform/mfc/Dialog.h"
#include "vector/eps/epsdlg.h"
#include "vector/tests/EpsReadSupport.h"

namespace {

using eps_read_test::CEpsReadTest;

// The dialogs run with the library's module state current, so that their texts are found.
class EpsDialog : public CEpsReadTest {
protected:
    // The base fixture is set up first and the module state switched last; TearDown undoes the two
    // in reverse, so the base's own set-up and clean-up both run outside the switched state.
    void SetUp() override {
        CEpsReadTest::SetUp();
        m_pState = std::make_unique<AFX_MAINTAIN_STATE2>(AfxGetStaticModuleState());
    }
    void TearDown() override {
        m_pState.reset();
        CEpsReadTest::TearDown();
    }
    // Held by pointer because the switch has to outlast SetUp: the object's constructor makes the
    // state current and its destructor puts the former one back, which reset() triggers at a known
    // point.
    std::unique_ptr<AFX_MAINTAIN_STATE2> m_pState;
};

// Edges are in inches and the resolution in pixels per inch, the same both ways. The tables below
// use kind 0 for one bit, 1 for grey and 2 for colour of three bytes a pixel. Left and bottom stay
// 0 from the value initialisation, so a test that needs another origin sets it afterwards.
SEpsImportOptions Options(double right, double top, double resolution, int kind, bool alpha = false,
                          uint32_t fromDocument = 0) {
    SEpsImportOptions o{};
    o.dRight = right;
    o.dTop = top;
    o.dResolutionX = o.dResolutionY = resolution;
    o.nColorKind = kind;
    o.bWithAlpha = alpha;
    o.bBoxFromDocument = fromDocument;
    return o;
}

// Runs the options dialog with `user` working it; its result.
int RunImport(CEpsImportDlg& dialog, const std::function<void(CEpsImportDlg&)>& user) {
    CScriptedUserInterface ui;
    // The cast is unchecked, so the script may only ever meet the dialog passed in here. `user`
    // has to end the dialog itself, with OnOK or OnCancel.
    ui.SetDialogScript([&](CDialog& d) { user(static_cast<CEpsImportDlg&>(d)); });
    // Declared after `ui`, so it is destroyed first and the provider is no longer installed when
    // `ui` goes.
    CUserInterfaceScope scope(&ui);
    return dialog.DoModal();
}

std::string SizeText(CEpsImportDlg& d) { return d.GetDlgItemText(IDC_EPS_SIZE_TEXT); }

// Sizes count headers, palettes and rows padded to four bytes. Letter at 72 is 612 x 792 pixels:
// 1836 x 792 + 40 = 1,454,152 bytes. Transparency adds an 8-bit image of 612 x 792 + 1064 =
// 485,768. At one bit a row takes 77 bytes, padded to 80, giving 80 x 792 + 48 = 63,408. Tenths
// are cut, not rounded: 1,454,152 / 1,048,576 is 1.387 and shows as 1.3.
TEST_F(EpsDialog, SizeTextFollowsTheImageAndTheCLocalesPoint) {
    struct {
        SEpsImportOptions options;
        const char* text;
    } cases[] = {
        {Options(8.5, 11, 72, 2), "1.3 MB"},          // 1,454,152 bytes
        {Options(8.5, 11, 72, 2, true), "1.8 MB"},    // 1,939,920 with the transparency
        {Options(8.5, 11, 72, 0), "61.9 KB"},         // 63,408 at one bit
        {Options(8.5, 11, 72, 0, true), "61.9 KB"},   // no transparency below 8 bits
        {Options(1, 1, 10, 1), "1.1 KB"},             // 10 x 10 grey: 1184 bytes
        {Options(1, 1, 1, 2), "44 bytes"},            // one pixel
        {Options(1, 1, 8, 2), "232 bytes"},           // 8 x 8: 192 + 40
    };
    for (const auto& c : cases) {
        SEpsImportOptions o = c.options;
        CEpsImportDlg dialog(&o, nullptr);
        dialog.OnInitDialog();
        EXPECT_EQ(SizeText(dialog), c.text) << c.text;
    }
    // Exactly 2 MB has no tenth; 4 GB and more is a text of its own.
    EXPECT_EQ(EpsSizeText(2097152), "2 MB");
    // One byte below the limit is 4095.999 MB; cutting to tenths keeps it from reading 4096 MB.
    EXPECT_EQ(EpsSizeText(4294967295.0), "4095.9 MB");
    EXPECT_EQ(EpsSizeText(4294967296.0), "4 GB or more");
    EXPECT_EQ(EpsSizeText(1e300), "4 GB or more");
    // 3,276,700 pixels each way at three bytes is about 3.2e13 bytes, far beyond 32 bits, so the
    // size has to be worked out in a wider type to reach this text.
    SEpsImportOptions huge = Options(100, 100, 32767, 2);
    CEpsImportDlg dialog(&huge, nullptr);
    dialog.OnInitDialog();
    EXPECT_EQ(SizeText(dialog), "4 GB or more");
}

TEST_F(EpsDialog, OpensOnThePresetTheBoxMatches) {
    double a4Right, a4Top;
    // Taken from the preset table itself, because the match is exact: edges computed here in
    // double would miss, as the 210 / 25.4 row shows.
    EpsPresetEdges(4, &a4Right, &a4Top);
    struct {
        SEpsImportOptions options;
        int entry;
        int landscape;
    } cases[] = {
        {Options(8.5, 11, 72, 2), 0, 0},
        {Options(11, 8.5, 72, 2), 0, 1},   // exchanged: the preset turned
        {Options(8.5, 14, 72, 2), 1, 0},
        {Options(a4Right, a4Top, 72, 2), 4, 0},
        {Options(a4Top, a4Right, 72, 2), 4, 1},
        {Options(210 / 25.4, 297 / 25.4, 72, 2), 7, 0},  // the double quotient is not the table's float
        {Options(8.5, 11, 72, 2, false, 1), 7, 0},       // the document's box: always the last entry
        {Options(3, 4, 72, 2), 7, 0},
    };
    for (const auto& c : cases) {
        SEpsImportOptions o = c.options;
        o.dLeft = 5;  // left and bottom are not compared
        CEpsImportDlg dialog(&o, nullptr);
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.PageSizeCombo().GetCurSel(), c.entry) << o.dRight << " x " << o.dTop;
        EXPECT_EQ(dialog.LandscapeCheck().GetCheck(), c.landscape) << o.dRight << " x " << o.dTop;
        EXPECT_EQ(dialog.PageSizeCombo().GetCount(), 8);
        EXPECT_EQ(dialog.PageSizeCombo().GetLBText(0), "Letter (8.5 x 11 in)");
        EXPECT_TRUE(dialog.m_bReady);
    }
}

TEST_F(EpsDialog, ControlsSetTheOptionsReadBackOnOk) {
    SEpsImportOptions o = Options(2, 3, 150, 2, true, 1);
    o.dLeft = 0.5;
    o.dBottom = 0.25;
    CEpsImportDlg dialog(&o, nullptr);
    ASSERT_EQ(RunImport(dialog,
                        [](CEpsImportDlg& d) {
                            EXPECT_EQ(d.ResolutionEdit().GetValue(), 150);
                            EXPECT_EQ(d.ResolutionEdit().GetMinimum(), 1);
                            EXPECT_EQ(d.ResolutionEdit().GetMaximum(), 32767);
                            EXPECT_EQ(d.Painter().GetForeColor(), 0x8000000Du);
                            EXPECT_EQ(d.Painter().GetBackColor(), 0x8000000Fu);
                            EXPECT_TRUE(d.TransparencyCheck().IsWindowEnabled());
                            // The dialog opens on the last entry, since the box came from the
                            // document. The preset is therefore chosen before the landscape click,
                            // which has no effect on that entry.
                            d.PageSizeCombo().Select(4);
                            d.LandscapeCheck().Click();
                            d.DeviceModeCheck().Click();
                            d.ResolutionEdit().Type(300);
                            d.ColorKindCombo().Select(1);
                            d.OnOK();
                        }),
              IDOK);
    const SEpsImportOptions& r = dialog.m_oOptions;
    // Choosing a preset moves the origin to 0, 0, replacing the 0.5 and 0.25 the dialog opened
    // with.
    EXPECT_EQ(r.dLeft, 0);
    EXPECT_EQ(r.dBottom, 0);
    // Landscape exchanges the A4 edges. The quotient is formed in float and only then widened, as
    // the exact comparison needs the table's own value.
    EXPECT_EQ(r.dRight, static_cast<double>(297.0f / 25.4f));
    EXPECT_EQ(r.dTop, static_cast<double>(210.0f / 25.4f));
    EXPECT_EQ(r.dResolutionX, 300);
    EXPECT_EQ(r.dResolutionY, 300);
    EXPECT_EQ(r.nColorKind, 1);
    EXPECT_EQ(r.bDeviceMode, 1);
    EXPECT_EQ(r.bWithAlpha, 1);
    // What the caller passed is not touched.
    EXPECT_EQ(o.dRight, 2);
}

TEST_F(EpsDialog, LastEntryRestoresTheBoxTheDialogOpenedWith) {
    SEpsImportOptions o = Options(2, 3, 72, 2);
    o.dLeft = 0.5;
    CEpsImportDlg dialog(&o, nullptr);
    RunImport(dialog, [](CEpsImportDlg& d) {
        d.PageSizeCombo().Select(2);
        d.PageSizeCombo().Select(5);
        d.LandscapeCheck().Click();  // ignored for the last entry
        d.PageSizeCombo().Select(7);
        d.OnOK();
    });
    // The box returns whole, left edge included, and as 2 x 3 rather than 3 x 2 although landscape
    // was clicked on the way.
    EXPECT_EQ(dialog.m_oOptions.dLeft, 0.5);
    EXPECT_EQ(dialog.m_oOptions.dRight, 2);
    EXPECT_EQ(dialog.m_oOptions.dTop, 3);
}

TEST_F(EpsDialog, OneBitDisablesTransparencyWhoseStateIsStillRead) {
    SEpsImportOptions o = Options(1, 1, 10, 2, true);
    CEpsImportDlg dialog(&o, nullptr);
    RunImport(dialog, [](CEpsImportDlg& d) {
        d.ColorKindCombo().Select(0);
        EXPECT_FALSE(d.TransparencyCheck().IsWindowEnabled());
        d.TransparencyCheck().Click();  // a disabled box does not turn over
        // 10 pixels at one bit pad to 4 bytes a row, so 4 x 10 + 48 = 88. The transparency box is
        // still ticked but adds nothing at this depth.
        EXPECT_EQ(d.GetDlgItemText(IDC_EPS_SIZE_TEXT), "88 bytes");
        d.ColorKindCombo().Select(2);
        EXPECT_TRUE(d.TransparencyCheck().IsWindowEnabled());
        d.ColorKindCombo().Select(0);
        d.OnOK();
    });
    EXPECT_EQ(dialog.m_oOptions.nColorKind, 0);
    EXPECT_EQ(dialog.m_oOptions.bWithAlpha, 1);
}

TEST_F(EpsDialog, ResolutionOutsideTheLimitsCannotBeConfirmed) {
    SEpsImportOptions o = Options(8.5, 11, 300, 2);
    CEpsImportDlg dialog(&o, nullptr);
    CScriptedUserInterface ui;
    std::string whileTyping;
    ui.SetDialogScript([&](CDialog& d) {
        auto& eps = static_cast<CEpsImportDlg&>(d);
        // TypeUnlimited gets values past the edit's own range of 1 to 32767, which leaves the
        // check in OnOK to refuse them.
        eps.ResolutionEdit().TypeUnlimited(0);
        whileTyping = eps.GetDlgItemText(IDC_EPS_SIZE_TEXT);
        eps.OnOK();
        EXPECT_FALSE(eps.HasEnded());
        eps.ResolutionEdit().TypeUnlimited(40000);
        eps.OnOK();
        EXPECT_FALSE(eps.HasEnded());
        // The upper limit itself is accepted, so this third OnOK ends the dialog and adds no
        // message.
        eps.ResolutionEdit().TypeUnlimited(32767);
        eps.OnOK();
    });
    CUserInterfaceScope scope(&ui);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // While typed, the value counts as 72.
    EXPECT_EQ(whileTyping, "1.3 MB");
    // One message for each refused value, 0 and 40000. The count is asserted first because the
    // next line indexes the list.
    ASSERT_EQ(ui.Messages().size(), 2u);
    EXPECT_EQ(ui.Messages()[0], "The resolution must lie between 1 and 32767 pixels per inch.");
    EXPECT_EQ(dialog.m_oOptions.dResolutionX, 32767);
}

TEST_F(EpsDialog, CancelLeavesTheOptionsAndWithoutAProviderTheDialogTakesThem) {
    SEpsImportOptions o = Options(8.5, 11, 300, 2);
    CEpsImportDlg dialog(&o, nullptr);
    {
        // With no provider installed DoModal runs no script and returns IDOK with the options as
        // they were passed in. The block ends this scope before RunImport installs its own
        // provider.
        CUserInterfaceScope none(nullptr);
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.m_oOptions.dResolutionX, 300);
    }
    EXPECT_EQ(RunImport(dialog, [](CEpsImportDlg& d) { d.OnCancel(); }), IDCANCEL);
    EXPECT_EQ(o.dResolutionX, 300);
}

TEST_F(EpsDialog, PasswordDialogTakesTheTypedTextAndGivesItsHelp) {
    CScriptedUserInterface ui;
    CUserInterfaceScope scope(&ui);
    {
        CDocumentPasswordDlg dialog(nullptr);
        // Setting a script replaces the one before, so both dialogs of this test share one
        // provider.
        ui.SetDialogScript([](CDialog& d) {
            EXPECT_EQ(d.GetTemplateId(), IDD_DOCUMENT_PASSWORD);
            EXPECT_EQ(d.GetDlgItemText(IDC_DOCUMENT_PASSWORD), "");
            d.SetDlgItemText(IDC_DOCUMENT_PASSWORD, "s3cret");
            // Help is asked for while the dialog is still open and does not end it; the OnOK that
            // follows does.
            d.OnCommand(IDHELP, BN_CLICKED);
            d.OnOK();
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.m_strPassword, "s3cret");
        uintptr_t data = 0;
        UINT command = 0;
        dialog_test::LastHelp(&data, &command);
        EXPECT_EQ(data, 136072u);
        EXPECT_EQ(command, HELP_CONTEXT);
    }
    {
        // A template without the edit leaves the password empty.
        CDocumentPasswordDlg dialog(nullptr);
        // Removed before DoModal, so both the script's SetDlgItemText and the reading on OK meet a
        // missing control; neither may fail, and the result is still IDOK.
        dialog.RemoveDlgItem(IDC_DOCUMENT_PASSWORD);
        ui.SetDialogScript([](CDialog& d) {
            d.SetDlgItemText(IDC_DOCUMENT_PASSWORD, "typed into nothing");
            d.OnOK();
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.m_strPassword, "");
    }
}

}  // namespace
