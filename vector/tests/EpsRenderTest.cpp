// The render driver through the scripted interpreter: the calls it makes and
// their order, the page blocks it builds from the rows, the password and the
// multi-page question, rotation, progress and cancel, the error text kept in
// the registry, and the sizes it refuses before anything is rendered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/controls/UserInterface.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/postscript/FakePostScript.h"
#include "platform/progress/StatusControl.h"
#include "vector/eps/epsrender.h"
#include "tests/support/TestHost.h"
#include "vector/tests/EpsReadSupport.h"

namespace {

using eps_read_test::CEpsReadTest;
using eps_read_test::ReadDib;
using eps_read_test::SDib;

// Each test scripts a fake interpreter in m_script, fills an options record, and lets Render run
// the real driver against that script. The driver leaves its result in the fixture's page list,
// transparency list and count, while the fake logs its calls as text lines, so a test can check
// both what came back and what was asked for. The blocks belong to the fixture: a test that loops
// over cases has to call Release between them, and TearDown frees what the last render left. Tests
// that need answers, dialogs or a cancel install a scripted user interface or a test host first,
// since the driver consults them during the render.
class EpsRender : public CEpsReadTest {
protected:
    // A failed ASSERT leaves a test at once and skips its own Release, so the blocks are freed
    // here too. The beta switch lives outside the fixture and would carry over into the next test
    // if it were not put back.
    void TearDown() override {
        Release();
        postscript_test::SetBetaVersion(false);
        CEpsReadTest::TearDown();
    }
    // Clearing after freeing matters twice: TearDown calls this again and must not meet the freed
    // handles, and the size checks of the next case must not count the blocks of the last one.
    void Release() {
        for (QmmHandle& p : m_pages) _QMM_GlobalFree(p, QMM_HERE);
        for (QmmHandle& p : m_alpha) _QMM_GlobalFree(p, QMM_HERE);
        m_pages.clear();
        m_alpha.clear();
    }
    // The script is installed only for the length of this call. The count starts at -7, a value no
    // page count can have, so a test can tell a driver that wrote 0 from one that wrote nothing.
    // The live-context check runs on each return code, so a refused or cancelled request must also
    // have destroyed its context.
    QuorErrorCode Render(SEpsImportOptions& options, int limit = 2000, bool dialogs = false,
                         CStatusControl* status = nullptr) {
        CFakePostScriptScope fake(m_script);
        m_nCount = -7;
        const QuorErrorCode code =
            RenderPostScriptPages("doc.ps", &options, m_pages, m_alpha, limit, &m_nCount, dialogs, status);
        EXPECT_EQ(m_script.nLive, 0) << "the context outlives the driver";
        return code;
    }
    // Matches only at the start of a logged call. The blank in "getPage " therefore matters:
    // without it the prefix would also count "getPageinfo 1 MediaBox".
    int Count(const std::string& prefix) const {
        return static_cast<int>(std::count_if(m_script.calls.begin(), m_script.calls.end(),
                                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    bool Called(const std::string& prefix) const { return Count(prefix) > 0; }

    SFakePsScript m_script;
    EpsPageList m_pages;
    EpsPageList m_alpha;
    int m_nCount = 0;
};

// Keeps the box and the pixel size consistent at 10 pixels per unit: a width of 13 gives dRight
// 1.3, and 1.3 times the resolution of 10 is 13 again. The left and bottom edges stay 0 from the
// value initialisation.
SEpsImportOptions Options(int width, int height, int kind, bool alpha = false) {
    SEpsImportOptions o{};
    o.dRight = width / 10.0;
    o.dTop = height / 10.0;
    o.dResolutionX = o.dResolutionY = 10;
    o.nPixelWidth = width;
    o.nPixelHeight = height;
    o.nColorKind = kind;
    o.bWithAlpha = alpha;
    return o;
}

TEST_F(EpsRender, CallsTheInterpreterInItsOrder) {
    m_script.file.nKind = kVpsKindPdf;
    m_script.pages[1].nRotation = 0;
    m_script.nPages = 2;
    m_script.file.nPageCount = 2;
    SEpsImportOptions o = Options(3, 2, 2, true);
    o.bDeviceMode = 1;
    // The limit of 1 is below the two pages of the PDF, so only page 1 is fetched and no
    // multi-page question is involved.
    ASSERT_EQ(Render(o, 1), eErrNone);
    EXPECT_EQ(m_nCount, 1);
    const std::vector<std::string> expected = {
        "construct doc.ps",
        "addEmbeddedFiles 0",
        "getFileinfo",
        "getPageinfo 1 MediaBox",
        "setBufferMem 104857600",
        "setDelivery 3 1 8",
        "setInitialBackdrop 0 1 1 1 1",
        "setComposite 1 1 1 1",
        "setDeviceInfo 0 0 0.3 0.2 3 2 1 0 0 1 0.75 2",
        "getPage 1",
        "hitError",
        "hitError",
        "destroy",
    };
    // Compares the whole log, so an added, missing or reordered call fails here even when the
    // rendered page would be the same.
    EXPECT_EQ(m_script.calls, expected);
}

// The width of 13 makes padding show in each kind: the pixels take 2, 13 and 39 bytes and the
// strides are 4, 16 and 40. With three rows the blocks come to 60, 1112 and 160 bytes, header and
// colour table included.
TEST_F(EpsRender, PageBlocksHoldTheRowsInTheirKind) {
    struct {
        int kind;
        int bits;
        uint32_t colours;
        const char* delivery;
        const char* backdrop;
    } cases[] = {
        {0, 1, 2, "setDelivery 0 1 8", "setComposite 1 0 0 0"},
        {1, 8, 256, "setDelivery 1 0 8", "setComposite 1 0 0 0"},
        {2, 24, 0, "setDelivery 3 0 8", "setComposite 1 1 1 1"},
    };
    for (const auto& c : cases) {
        m_script = SFakePsScript{};
        // Transparency is requested only for the one-bit case, where the driver has to clear the
        // flag in the caller's options; the other two never ask for it.
        SEpsImportOptions o = Options(13, 3, c.kind, c.kind == 0);
        ASSERT_EQ(Render(o), eErrNone) << c.kind;
        ASSERT_EQ(m_pages.size(), 1u);
        EXPECT_TRUE(m_alpha.empty()) << "a one-bit page has no transparency";
        EXPECT_EQ(o.bWithAlpha, 0);
        EXPECT_TRUE(Called(c.delivery)) << c.delivery;
        EXPECT_TRUE(Called(c.backdrop)) << c.backdrop;
        const SDib dib = ReadDib(m_pages[0]);
        EXPECT_EQ(dib.header.biSize, 40u);
        EXPECT_EQ(dib.header.biWidth, 13);
        EXPECT_EQ(dib.header.biHeight, 3);
        EXPECT_EQ(dib.header.biPlanes, 1);
        EXPECT_EQ(dib.header.biBitCount, c.bits);
        EXPECT_EQ(dib.header.biCompression, 0u);
        EXPECT_EQ(dib.header.biClrUsed, c.colours);
        EXPECT_EQ(dib.header.biClrImportant, c.colours);
        EXPECT_EQ(dib.header.biSizeImage, dib.Stride() * 3);
        EXPECT_EQ(dib.nBlockBytes, 40 + 4 * c.colours + dib.Stride() * 3);
        EXPECT_EQ(dib.header.biXPelsPerMeter, 394);  // 10 per inch
        if (c.bits == 1) {
            // Entry 0 is black and entry 1 white, so a bit delivered as 1 becomes 0 after the
            // complement and selects black.
            EXPECT_EQ(dib.table[0].rgbRed, 0);
            EXPECT_EQ(dib.table[1].rgbBlue, 255);
        }
        if (c.bits == 8) {
            EXPECT_EQ(dib.table[200].rgbGreen, 200);
        }
        // Scanline r is row r in memory; one-bit rows are complemented over the whole stride.
        for (int r = 0; r < 3; ++r) {
            const size_t pixelBytes = (13u * c.bits + 7) / 8;
            for (size_t i = 0; i < dib.Stride(); ++i) {
                // Bytes past the pixels are expected as delivered zeros. In the one-bit case the
                // complement turns them into 0xFF, so bytes 2 and 3 of each 4-byte row must be
                // 0xFF, while the other kinds keep zero padding.
                const uint8_t delivered = i < pixelBytes ? FakePsRowByte(1, r, i) : 0;
                const uint8_t expected = c.bits == 1 ? static_cast<uint8_t>(~delivered) : delivered;
                ASSERT_EQ(dib.Row(r)[i], expected) << "kind " << c.kind << " row " << r << " byte " << i;
            }
        }
        Release();
    }
}

TEST_F(EpsRender, TransparencyBlocksComeWithEveryPage) {
    m_script.nPages = 3;
    SEpsImportOptions o = Options(5, 4, 1, true);
    ASSERT_EQ(Render(o), eErrNone);
    EXPECT_EQ(m_nCount, 3);
    ASSERT_EQ(m_alpha.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        // The list counts from 0 and the interpreter's pages from 1, so block p is compared with
        // the mask of page p + 1. A width of 5 at 8 bits pads to a stride of 8, which gives 32
        // bytes for the four rows.
        const SDib alpha = ReadDib(m_alpha[size_t(p)]);
        EXPECT_EQ(alpha.header.biBitCount, 8);
        EXPECT_EQ(alpha.header.biClrUsed, 256u);
        EXPECT_EQ(alpha.header.biSizeImage, 8u * 4);
        EXPECT_EQ(alpha.table[7].rgbRed, 7);
        EXPECT_EQ(alpha.Row(2)[4], FakePsAlphaByte(p + 1, 2, 4));
    }
}

TEST_F(EpsRender, MultiPagePdfAsksFirstAndReportsEachPage) {
    m_script.file.nKind = kVpsKindPdf;
    m_script.file.nPageCount = 3;
    m_script.nPages = 3;
    struct {
        int answer;
        QuorErrorCode code;
        // IDOK is listed to show that IDYES alone lets the render go on; another positive-looking
        // answer still aborts.
        size_t pages;
    } cases[] = {{IDYES, eErrNone, 3}, {IDNO, eErrUserAbort, 0}, {IDOK, eErrUserAbort, 0}};
    for (const auto& c : cases) {
        // Only the log is cleared, because the page setup above serves all three answers. The
        // accepted case runs first and logs its "getPage " calls, which would otherwise break the
        // check that a declined request fetches none.
        m_script.calls.clear();
        CScriptedUserInterface ui;
        ui.QueueAnswer(c.answer);
        CUserInterfaceScope scope(&ui);
        kff_test::CTestHost host;
        CStatusControl& status = host.Request().Status;
        status.m_bReport = 1;
        SEpsImportOptions o = Options(4, 4, 2);
        EXPECT_EQ(Render(o, 2000, false, &status), c.code);
        EXPECT_EQ(m_pages.size(), c.pages);
        ASSERT_EQ(ui.Warnings().size(), 1u);
        const SOptionalWarningRequest& w = ui.Warnings()[0];
        EXPECT_EQ(w.nType, 10);
        EXPECT_TRUE(w.bQuestion);
        EXPECT_EQ(w.sHeading, "Multi-page document");
        EXPECT_NE(w.sText.find("has 3 pages"), std::string::npos) << w.sText;
        if (c.code == eErrNone) {
            // Steps 1 (the question) to 4 (the last page) of 4.
            EXPECT_EQ(status.m_nTotal, 4);
            EXPECT_EQ(m_nCount, 3);
        } else {
            EXPECT_FALSE(Called("getPage "));
            EXPECT_EQ(m_nCount, -7) << "the count is left on any other failure";
        }
        Release();
    }
}

// No user interface is installed here, so the question has nobody to go to; the driver then goes
// on with all three pages instead of aborting.
TEST_F(EpsRender, WithoutAProviderAMultiPageRequestIsRendered) {
    m_script.file.nKind = kVpsKindPdf;
    m_script.file.nPageCount = 3;
    m_script.nPages = 3;
    SEpsImportOptions o = Options(4, 4, 2);
    ASSERT_EQ(Render(o), eErrNone);
    EXPECT_EQ(m_pages.size(), 3u);
}

TEST_F(EpsRender, OnlyPdfDocumentsOfSeveralPagesAreAskedAbout) {
    struct {
        int32_t kind;
        int limit;
        size_t pages;
    } cases[] = {{kVpsKindPostScript, 2000, 3}, {kVpsKindEps, 2000, 3}, {kVpsKindPdf, 1, 1}};
    for (const auto& c : cases) {
        m_script = SFakePsScript{};
        m_script.file.nKind = c.kind;
        m_script.file.nPageCount = 3;
        m_script.nPages = 3;
        CScriptedUserInterface ui;
        // A question asked by mistake would be answered no and abort the render, so the success
        // code below already proves that none was asked. In the PDF case it is the limit of 1 that
        // prevents it, although the document has three pages.
        ui.SetDefaultAnswer(IDNO);
        CUserInterfaceScope scope(&ui);
        SEpsImportOptions o = Options(4, 4, 2);
        ASSERT_EQ(Render(o, c.limit), eErrNone);
        EXPECT_TRUE(ui.Warnings().empty()) << c.kind;
        EXPECT_EQ(m_pages.size(), c.pages);
        Release();
    }
}

// The codes tell the failures apart: a password that was typed and is wrong gives eErrFileRead,
// the empty one tried without a dialog gives eErrPasswordRefused, and a cancelled dialog gives
// eErrUserAbort without any setPassword call.
TEST_F(EpsRender, ProtectedDocumentPassword) {
    struct {
        bool dialogs;
        int dialogAnswer;  // 0: no dialog expected
        const char* typed;
        QuorErrorCode code;
        const char* tried;  // the setPassword call, or "" for none
    } cases[] = {
        {false, 0, "", eErrPasswordRefused, "setPassword \"\" 1"},  // the empty one, refused
        {true, IDCANCEL, "", eErrUserAbort, ""},
        {true, IDOK, "wrong", eErrFileRead, "setPassword \"wrong\" 1"},
        {true, IDOK, "user", eErrNone, "setPassword \"user\" 1"},
    };
    for (const auto& c : cases) {
        m_script = SFakePsScript{};
        m_script.file.nKind = kVpsKindPdf;
        m_script.file.dwFlags = kVpsFlagProtected;
        m_script.passwords = {"user"};
        CScriptedUserInterface ui;
        // Stands in for the person at the dialog: it fills the edit field and closes the dialog in
        // one go. The lambda holds c by reference, which works because the dialog runs inside the
        // Render call of the same pass.
        ui.SetDialogScript([&](CDialog& d) {
            EXPECT_EQ(d.GetTemplateId(), 5000u);
            EXPECT_EQ(d.GetParent(), nullptr);
            d.SetDlgItemText(5001, c.typed);
            if (c.dialogAnswer == IDOK)
                d.OnOK();
            else
                d.OnCancel();
        });
        CUserInterfaceScope scope(&ui);
        SEpsImportOptions o = Options(4, 4, 2);
        EXPECT_EQ(Render(o, 2000, c.dialogs), c.code) << c.typed;
        EXPECT_EQ(ui.DialogCount(), c.dialogs ? 1u : 0u);
        // One try and no more.
        EXPECT_EQ(Count("setPassword"), *c.tried ? 1 : 0) << c.typed;
        if (*c.tried) {
            EXPECT_TRUE(Called(c.tried));
        }
        EXPECT_EQ(m_pages.size(), c.code == eErrNone ? 1u : 0u);
        Release();
    }
    // Dialogs allowed but nobody to ask: the empty password, refused as without dialogs.
    m_script = SFakePsScript{};
    m_script.file.nKind = kVpsKindPdf;
    m_script.file.dwFlags = kVpsFlagProtected;
    m_script.passwords = {"user"};
    CUserInterfaceScope none(nullptr);
    SEpsImportOptions o = Options(4, 4, 2);
    EXPECT_EQ(Render(o, 2000, true), eErrPasswordRefused);
    EXPECT_EQ(Count("setPassword"), 1);
    EXPECT_TRUE(Called("setPassword \"\" 1"));
    Release();
}

// A quarter turn in either direction swaps 5 x 3 into 3 x 5; 180 and 45 degrees leave the sides
// alone, and so does a 90 on a PostScript file. The rotation is set on page 1 only, yet both pages
// and their transparency blocks must come out turned.
TEST_F(EpsRender, PagesTurnByPageOnesRotation) {
    struct {
        int32_t kind;
        int32_t rotation;
        int width;
    } cases[] = {
        {kVpsKindPdf, 90, 3},     {kVpsKindPdf, -90, 3},   {kVpsKindPdf, 270, 3}, {kVpsKindPdf, 180, 5},
        {kVpsKindPdf, 45, 5},     {kVpsKindPostScript, 90, 5},
    };
    for (const auto& c : cases) {
        m_script = SFakePsScript{};
        m_script.file.nKind = c.kind;
        m_script.pages[1].nRotation = c.rotation;
        m_script.nPages = 2;
        SEpsImportOptions o = Options(5, 3, 1, true);
        ASSERT_EQ(Render(o), eErrNone);
        ASSERT_EQ(m_pages.size(), 2u);
        for (const EpsPageList* list : {&m_pages, &m_alpha}) {
            for (const QmmHandle& block : *list) {
                const SDib dib = ReadDib(block);
                EXPECT_EQ(dib.header.biWidth, c.width) << c.rotation;
                // The two sides add up to 8 whichever way the page lies, so the expected height
                // follows from the width: 8 - 3 = 5 or 8 - 5 = 3.
                EXPECT_EQ(dib.header.biHeight, 8 - c.width) << c.rotation;
            }
        }
        Release();
    }
}

TEST_F(EpsRender, FailureAfterAPageKeepsThePagesBefore) {
    // Page 2 fails: one page, success.
    m_script.nPages = 3;
    m_script.nErrorAfterPage = 2;
    SEpsImportOptions o = Options(4, 4, 2);
    EXPECT_EQ(Render(o), eErrNone);
    // The count, not the length of the list, says how many pages are usable: here it is 1 while
    // the list holds two blocks. Page 3 is never fetched.
    EXPECT_EQ(m_nCount, 1);
    // The failed page's block stays in the list for the reader to free.
    EXPECT_EQ(m_pages.size(), 2u);
    EXPECT_EQ(Count("getPage "), 2);
}

TEST_F(EpsRender, FailureBeforeThePageKeepsTheErrorText) {
    // The key has to exist before the render, since the error text is not stored without it.
    eps_read_test::MakeProductKey();
    m_script.nPages = 0;
    m_script.bError = true;
    m_script.sErrText = "/undefined in foo";
    SEpsImportOptions o = Options(4, 4, 2);
    EXPECT_EQ(Render(o), eErrPasswordRefused);
    // Unlike a declined question, this failure does write the count: 0 replaces the -7.
    EXPECT_EQ(m_nCount, 0);
    EXPECT_EQ(eps_read_test::StoredErrorText(), "undefined in foo");
    // No page and no error: success with no page (the reader's 202).
    m_script = SFakePsScript{};
    m_script.nPages = 0;
    EXPECT_EQ(Render(o), eErrNone);
    EXPECT_EQ(m_nCount, 0);
}

TEST_F(EpsRender, ErrorTextGoesOnlyUnderAnExistingProductKey) {
    EXPECT_EQ(GetProductRegistryPath(), "Software\\Halvo\\Lumora Artdesk\\10");
    // This has to run before MakeProductKey: with no key the call fails and must not create one,
    // which the "(none)" read back confirms.
    EXPECT_EQ(StorePostScriptErrorText("/typecheck"), eErrInvalidParameter);
    EXPECT_EQ(eps_read_test::StoredErrorText(), "(none)");
    eps_read_test::MakeProductKey();
    EXPECT_EQ(StorePostScriptErrorText(nullptr), eErrInvalidParameter);
    // One leading slash is dropped and the rest is kept as it is; the text without a slash further
    // down is stored unchanged.
    EXPECT_EQ(StorePostScriptErrorText("/typecheck in --add--"), eErrNone);
    EXPECT_EQ(eps_read_test::StoredErrorText(), "typecheck in --add--");
    EXPECT_EQ(StorePostScriptErrorText("rangecheck"), eErrNone);
    EXPECT_EQ(eps_read_test::StoredErrorText(), "rangecheck");
}

TEST_F(EpsRender, ProgressAndCancel) {
    kff_test::CTestHost host;
    CStatusControl& status = host.Request().Status;
    status.m_bReport = 1;
    // A cancel ends the request, its block freed.
    host.CancelOnQuery(true);
    SEpsImportOptions o = Options(4, 400, 2, true);
    EXPECT_EQ(Render(o, 2000, false, &status), eErrUserAbort);
    // The total is twice the 400 rows of this request, which asks for transparency as well as
    // colour.
    EXPECT_EQ(status.m_nTotal, 800);
    EXPECT_TRUE(m_pages.empty());
    // Without reports nothing is asked.
    m_script = SFakePsScript{};
    // The host is still set to cancel, so success here shows it was not consulted; the query count
    // stays at the 1 from the first render.
    status.m_bReport = 0;
    EXPECT_EQ(Render(o, 2000, false, &status), eErrNone);
    EXPECT_EQ(host.QueryCancelCount(), 1);
    EXPECT_EQ(m_pages.size(), 1u);
}

TEST_F(EpsRender, EscapeStopsAMultiPageDocument) {
    m_script.file.nKind = kVpsKindPdf;
    m_script.file.nPageCount = 3;
    m_script.nPages = 3;
    CScriptedUserInterface ui;
    // The yes gets the request past the multi-page question, so the abort must come from the
    // Escape key during the render; no cancel is armed on the host.
    ui.QueueAnswer(IDYES);
    ui.SetEscapePressed(true);
    CUserInterfaceScope scope(&ui);
    kff_test::CTestHost host;
    host.Request().Status.m_bReport = 1;
    SEpsImportOptions o = Options(4, 4, 2);
    EXPECT_EQ(Render(o, 2000, false, &host.Request().Status), eErrUserAbort);
    EXPECT_TRUE(m_pages.empty());
}

TEST_F(EpsRender, BetaInterpreterIsSaidOnce) {
    postscript_test::SetBetaVersion(true);
    CScriptedUserInterface ui;
    CUserInterfaceScope scope(&ui);
    SEpsImportOptions o = Options(4, 4, 2);
    EXPECT_EQ(Render(o), eErrNone);
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].find("beta version"), std::string::npos);
}

// 32768 is one more than a signed 16-bit number can hold. Sides that are too large and sides that
// are zero or negative get different codes, and both are refused before the device is set up.
TEST_F(EpsRender, SidesNoBlockCanTakeAreRefusedBeforeRendering) {
    struct {
        int width;
        int height;
        QuorErrorCode code;
    } cases[] = {{32768, 10, eErrImageTooLarge}, {10, 40000, eErrImageTooLarge}, {0, 10, eErrInvalidParameter},
                 {10, -3, eErrInvalidParameter}};
    for (const auto& c : cases) {
        m_script = SFakePsScript{};
        SEpsImportOptions o = Options(c.width, c.height, 2);
        EXPECT_EQ(Render(o), c.code) << c.width << " x " << c.height;
        EXPECT_FALSE(Called("getPage "));
        EXPECT_FALSE(Called("setDeviceInfo"));
    }
}

TEST_F(EpsRender, BlockThatCannotBeMadeIs102) {
    qmm_test::FailAllocationAfter(1);
    SEpsImportOptions o = Options(4, 4, 2);
    EXPECT_EQ(Render(o), eErrOutOfMemory);
    // Has to run even when the render returned the wrong code, which is why the line above uses
    // EXPECT and not ASSERT: an early exit would leave the allocation failure armed for later
    // tests.
    qmm_test::Reset();
    EXPECT_TRUE(m_pages.empty());
}

}  // namespace
