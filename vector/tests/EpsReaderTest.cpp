// DecodeEPS through the scripted interpreter and the test host: the host's
// stored options and what they give, the probe, the three modes and their
// deliveries, the options dialog and what it stores, and the requests that
// are refused (with the codes the reader gives them).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "platform/controls/UserInterface.h"
#include "platform/postscript/FakePostScript.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"
#include "vector/eps/EpsCodec.h"
#include "vector/eps/epsr.h"
#include "vector/tests/EpsReadSupport.h"

namespace {

using eps_read_test::CEpsReadTest;
using eps_read_test::ReadDib;
using kff_test::CTestHost;

// The options the host is set to answer with in lpfnGetEncodeParms. Four edges of -1 mean that no
// box is stored. A variant of 150 gives 1 bit, 151 gives 8 bits and grey, and 152 gives 24 bits,
// as long as the document's colour class does not decide otherwise.
struct SStored {
    int32_t nVariant = 152;
    float edges[4] = {-1, -1, -1, -1};  // left, bottom, right, top
    int32_t nResolution = 72;
    uint8_t bDeviceMode = 0;
    uint8_t bWithAlpha = 0;
};

// Runs DecodeEPS between two doubles. m_script plays the interpreter and logs the calls made to
// it, while m_host plays the caller, answering from m_stored and the thumbnail fields and
// recording what it is handed. A test sets these members, calls Decode, then reads the records.
// They pile up over several decodes in one test, so loops reset or clear what they check.
class EpsReader : public CEpsReadTest {
protected:
    void SetUp() override {
        CEpsReadTest::SetUp();
        m_host = std::make_unique<CTestHost>();
        // The request keeps a plain pointer to m_file, so a test that swaps in a local file has to
        // put this one back before that file goes out of scope.
        m_host->Request().pFile = &m_file;
        std::strcpy(m_host->Request().szFileName, "picture.eps");
        // The handlers capture the fixture and read its members at call time, so a test may change
        // m_stored between two decodes without registering anything again.
        m_host->On(&tSFILECALLBACKS::lpfnGetEncodeParms, [this](SEncodeParms* p) {
            p->nVariant = m_stored.nVariant;
            p->fEpsLeft = m_stored.edges[0];
            p->fEpsBottom = m_stored.edges[1];
            p->fEpsRight = m_stored.edges[2];
            p->fEpsTop = m_stored.edges[3];
            p->nEpsResolution = m_stored.nResolution;
            p->bEpsDeviceMode = m_stored.bDeviceMode;
            p->bEpsWithAlpha = m_stored.bWithAlpha;
            return CErrorAutoThrow();
        });
        m_host->On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
                   [this](SGraphicAttributes* a) {
                       // The attributes are recorded even when the answer is a refusal, so a test
                       // can look at what was offered and rejected.
                       m_attributes.push_back(*a);
                       return m_eAttributesAnswer;
                   });
        m_host->On(&tSFILECALLBACKS::lpfnPutEncodeParms, [this](SEncodeParms* p) {
            m_put.push_back(*p);
            return CErrorAutoThrow();
        });
        m_host->On(&tSFILECALLBACKS::lpfnGetRasterSize, [this](SRasterSize* s) {
            // The reader has to fill in the size of the record before it asks.
            EXPECT_EQ(s->dwSize, sizeof(SRasterSize));
            s->nWidth = m_nThumbWidth;
            s->nHeight = m_nThumbHeight;
            return CErrorAutoThrow();
        });
        m_host->On(&tSFILECALLBACKS::lpfnSetPageCount, [this](uint32_t n) {
            m_nPageCount = n;
            return CErrorAutoThrow();
        });
        // Full image is the starting mode. Tests of the other modes turn this answer off, and add
        // the thumbnail answer where they need it.
        m_host->SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    }
    void TearDown() override {
        // Delivered blocks are still held by the host, so they go before the leak report is read,
        // or they would count as leaks. The host itself goes before the base class tears down, so
        // nothing of it outlives that step.
        m_host->ReleaseDeliveries();
        EXPECT_EQ(m_host->LeakReport(), "");
        m_host.reset();
        CEpsReadTest::TearDown();
    }

    // Puts the scripted interpreter in place for one decode. The live count is checked on success
    // and failure alike, so a path that returns early without giving back its interpreter objects
    // fails whichever test took it.
    QuorErrorCode Decode() {
        CFakePostScriptScope fake(m_script);
        const QuorErrorCode code = DecodeEPS(&m_host->Request());
        EXPECT_EQ(m_script.nLive, 0);
        return code;
    }
    // The setDeviceInfo line of the last rendering ("" when nothing was rendered).
    std::string DeviceInfo() const {
        std::string line;
        // There is no early exit, so the last match wins. In a loop that does not clear the calls,
        // an earlier case's line would still be found if the current one rendered nothing.
        for (const std::string& c : m_script.calls)
            if (c.rfind("setDeviceInfo", 0) == 0) line = c;
        return line;
    }
    bool Rendered() const {
        // The space after the name keeps out longer call names that merely begin with the same
        // letters.
        for (const std::string& c : m_script.calls)
            if (c.rfind("getPage ", 0) == 0) return true;
        return false;
    }

    // The content is filler, since pages and boxes come from m_script. Only the length matters:
    // 1234 comes back as dwFileSize in the attributes.
    kff_test::CBytesFile m_file{std::vector<uint8_t>(1234, 'x')};
    std::unique_ptr<CTestHost> m_host;
    // Holds both the document to play and the log of calls, so assigning a fresh SFakePsScript
    // clears the two together.
    SFakePsScript m_script;
    SStored m_stored;
    std::vector<SGraphicAttributes> m_attributes;
    std::vector<SEncodeParms> m_put;
    // As constructed it means success. A test assigns an error code to make the host refuse the
    // attributes.
    CErrorAutoThrow m_eAttributesAnswer;
    int m_nThumbWidth = 0;
    int m_nThumbHeight = 0;
    uint32_t m_nPageCount = 0;
};

// A box less than 0.01 inch wide or high counts as no box, and the page falls back to 8.5 x 11
// inches, which is 612 x 792 pixels at 72 per inch. Pixel sizes are rounded, not cut: 2.25 inches
// at 10 per inch is 22.5 and becomes 23.
TEST_F(EpsReader, StoredOptionsGiveTheRenderedSize) {
    struct {
        float edges[4];
        int32_t resolution;
        const char* device;  // box, then pixels
    } cases[] = {
        {{-1, -1, -1, -1}, 72, "setDeviceInfo 0 0 8.5 11 612 792"},  // no box stored, none in the document
        {{0, 0, 0.005f, 2}, 72, "setDeviceInfo 0 0 8.5 11 612 792"},  // narrower than 0.01 inch
        {{1, 1, 3, 1.001f}, 72, "setDeviceInfo 0 0 8.5 11 612 792"},
        {{0, 0, 8.5, 11}, 0, "setDeviceInfo 0 0 8.5 11 612 792"},      // resolution 0 reads 72
        {{0, 0, 2.25, 1}, 10, "setDeviceInfo 0 0 2.25 1 23 10"},        // 22.5 rounds up
        {{0.5, 0.25, 1.5, 0.75}, 100, "setDeviceInfo 0.5 0.25 1.5 0.75 100 50"},
    };
    for (const auto& c : cases) {
        m_script = SFakePsScript{};
        std::copy(c.edges, c.edges + 4, m_stored.edges);
        m_stored.nResolution = c.resolution;
        ASSERT_EQ(Decode(), eErrNone);
        // Only the start of the line is compared, because the transform and mode values that
        // follow are not the subject here.
        EXPECT_EQ(DeviceInfo().substr(0, std::string(c.device).size()), c.device);
        m_host->ReleaseDeliveries();
    }
}

// The order is the document's box, then that of page one, then the stored one. With 5 x 5 stored
// and 3 x 3 on the page, the width is 3 x 72 = 216. Once the document has its own 2 x 1 box, the
// result is 144 x 72.
TEST_F(EpsReader, DocumentBoxWinsOverPageOnesAndTheStoredOne) {
    m_stored.edges[0] = 0;
    m_stored.edges[1] = 0;
    m_stored.edges[2] = 5;
    m_stored.edges[3] = 5;
    m_script.pages[1] = VPS_Pageinfo{0, 1, 0, 0, 3, 3};
    ASSERT_EQ(Decode(), eErrNone);
    // The closing space in the expected text ends the number, so 2160 would not pass for 216.
    EXPECT_EQ(DeviceInfo().substr(0, 26), "setDeviceInfo 0 0 3 3 216 ");
    m_script = SFakePsScript{};
    m_script.file.bHasBox = 1;
    m_script.file.dRight = 2;
    m_script.file.dTop = 1;
    m_script.pages[1] = VPS_Pageinfo{0, 1, 0, 0, 3, 3};
    m_host->ReleaseDeliveries();
    ASSERT_EQ(Decode(), eErrNone);
    EXPECT_EQ(DeviceInfo().substr(0, 29), "setDeviceInfo 0 0 2 1 144 72 ");
}

// Classes 0, 1, 2 and 5 fix the bit depth whatever is stored, while class 6 leaves it to the
// stored variant, where an unknown one such as 7 gives 24 bits.
TEST_F(EpsReader, ColourClassOverridesTheStoredKind) {
    struct {
        int32_t colorClass;
        int32_t variant;
        int bits;
    } cases[] = {{0, 152, 1}, {1, 152, 8}, {2, 150, 24}, {5, 151, 24}, {6, 150, 1}, {6, 151, 8}, {6, 7, 24}};
    for (const auto& c : cases) {
        m_script = SFakePsScript{};
        m_script.file.nColorClass = c.colorClass;
        m_stored.nVariant = c.variant;
        m_attributes.clear();
        ASSERT_EQ(Decode(), eErrNone);
        ASSERT_EQ(m_attributes.size(), 1u);
        EXPECT_EQ(m_attributes[0].wBitCount, c.bits) << c.colorClass << " " << c.variant;
        // The grey flag follows the stored variant, not the depth: class 5 with variant 151 is 24
        // bits and still flagged grey, while class 1 with 152 is 8 bits and not.
        EXPECT_EQ(m_attributes[0].bGreyscale, c.variant == 151) << c.colorClass << " " << c.variant;
        m_host->ReleaseDeliveries();
    }
}

// The stored box of 2 x 1 inches gives 144 x 72 pixels. An odd quarter turn of a PDF swaps the
// sides, and -270 counts as one. A half turn, an angle of 45 and a rotation in an EPS document
// leave them alone.
TEST_F(EpsReader, AttributesOnlyTurnWithAPdfsRotation) {
    m_host->SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
    m_stored.edges[0] = m_stored.edges[1] = 0;
    m_stored.edges[2] = 2;
    m_stored.edges[3] = 1;
    struct {
        int32_t kind;
        int32_t rotation;
        int32_t width;
    } cases[] = {{kVpsKindPdf, 90, 72}, {kVpsKindPdf, -270, 72}, {kVpsKindPdf, 180, 144}, {kVpsKindPdf, 45, 144},
                 {kVpsKindEps, 90, 144}};
    for (const auto& c : cases) {
        m_script = SFakePsScript{};
        m_script.file.nKind = c.kind;
        m_script.pages[1].nRotation = c.rotation;
        m_attributes.clear();
        ASSERT_EQ(Decode(), eErrNone);
        EXPECT_FALSE(Rendered());
        ASSERT_EQ(m_attributes.size(), 1u);
        const SGraphicAttributes& a = m_attributes[0];
        EXPECT_EQ(a.nWidth, c.width) << c.rotation;
        // The two sides add up to 144 + 72 = 216 whichever way the page is turned.
        EXPECT_EQ(a.nHeight, 216 - c.width) << c.rotation;
        EXPECT_EQ(a.wBitCount, 24);
        EXPECT_EQ(a.wStoredBitCount, 24);
        EXPECT_EQ(a.wPlanes, 1);
        EXPECT_EQ(a.nColors, 1u << 24);
        // A row of 144 pixels at 3 bytes is 432 bytes, and there are 72 rows.
        EXPECT_EQ(a.dwImageSize, 432u * 72);  // of the unturned page
        EXPECT_EQ(a.dResolution, 72);
        EXPECT_EQ(a.nResolutionUnit, 1u);
        EXPECT_EQ(a.dwFileSize, 1234u);
        EXPECT_EQ(a.nLayerCount, 1u);
    }
    EXPECT_EQ(m_host->CallCount("lpfnSetPageCount"), 0);
    // The host's failure is the answer.
    m_eAttributesAnswer = eErrFileWrite;
    EXPECT_EQ(Decode(), eErrFileWrite);
}

// The first case traced: 270 x 0.9^24 is about 21.54 pixels per inch, so 8.5 x 11 inches become
// 183 x 237. The last case stays at the full 270, giving 2295 x 2970. Without a usable size the
// longer side is 160 and the other 160 x 8.5 / 11, rounded to 124.
TEST_F(EpsReader, ThumbnailFitsTheHostsSize) {
    m_host->SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
    m_host->SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
    // This flag, the 1-bit variant, the alpha option and the three pages would each change a full
    // import. They are set here to show that a thumbnail ignores them.
    m_host->SetAnswer(&tSFILECALLBACKS::lpfnQueryImportFlag, true);
    m_stored.nVariant = 150;
    m_stored.bWithAlpha = 1;
    m_script.nPages = 3;
    struct {
        int width;
        int height;
        const char* device;
    } cases[] = {
        {100, 100, "setDeviceInfo 0 0 8.5 11 183 237 1 0 0 1 0.75 0"},  // 270 x 0.9^24
        {0, 0, "setDeviceInfo 0 0 8.5 11 124 160 1 0 0 1 0.75 0"},      // no size: 160 on the longer side
        {-5, -5, "setDeviceInfo 0 0 8.5 11 124 160 1 0 0 1 0.75 0"},
        {0, 100, "setDeviceInfo 0 0 8.5 11 148 192 1 0 0 1 0.75 0"},  // a side given: it alone counts
        {5000, 5000, "setDeviceInfo 0 0 8.5 11 2295 2970 1 0 0 1 0.75 0"},
    };
    CScriptedUserInterface ui;
    CUserInterfaceScope scope(&ui);
    for (const auto& c : cases) {
        // Only the log is cleared, as a fresh script would lose the three pages. Without this the
        // search for setDelivery could find an earlier case's entry.
        m_script.calls.clear();
        m_nThumbWidth = c.width;
        m_nThumbHeight = c.height;
        m_attributes.clear();
        ASSERT_EQ(Decode(), eErrNone);
        EXPECT_EQ(DeviceInfo(), c.device) << c.width << " x " << c.height;
        // One page, in colour, no transparency and no dialog.
        EXPECT_NE(std::find(m_script.calls.begin(), m_script.calls.end(), "setDelivery 3 0 8"), m_script.calls.end());
        EXPECT_EQ(m_nPageCount, 1u);
        EXPECT_EQ(ui.DialogCount(), 0u);
        EXPECT_EQ(m_attributes.size(), 1u);
        m_host->ReleaseDeliveries();
    }
    // A host that refuses the attributes gets its refusal back, and nothing is rendered.
    m_script.calls.clear();
    m_eAttributesAnswer = eErrOutOfMemory;
    EXPECT_EQ(Decode(), eErrOutOfMemory);
    EXPECT_FALSE(Rendered());
}

// The import flag is queried even in this mode, but the sequence ends with the attributes: no page
// count is announced and no raster size requested.
TEST_F(EpsReader, NeitherImageNorThumbnailDeliversAttributesOnly) {
    m_host->SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
    ASSERT_EQ(Decode(), eErrNone);
    EXPECT_FALSE(Rendered());
    const std::vector<std::string> expected = {"lpfnGetEncodeParms", "lpfnWantImage", "lpfnWantThumbnail",
                                               "lpfnQueryImportFlag", "lpfnPutGraphicAttributes"};
    EXPECT_EQ(m_host->Calls(), expected);
}

// The order of the host's calls is part of what is checked: attributes first, then the page count,
// then one delivery for each page.
TEST_F(EpsReader, FullImageDeliversEveryPageInOrder) {
    m_script.nPages = 3;
    m_stored.bWithAlpha = 1;
    m_stored.nVariant = 151;
    ASSERT_EQ(Decode(), eErrNone);
    const std::vector<std::string> expected = {
        "lpfnGetEncodeParms",       "lpfnWantImage",    "lpfnWantThumbnail", "lpfnQueryImportFlag",
        "lpfnPutGraphicAttributes", "lpfnSetPageCount", "lpfnPutDataBuffer", "lpfnPutDataBuffer",
        "lpfnPutDataBuffer"};
    EXPECT_EQ(m_host->Calls(), expected);
    EXPECT_EQ(m_nPageCount, 3u);
    // Three pages with alpha make six blocks, image and alpha in turn, so indexes 2 and 3 belong
    // to page 2. With alpha a page arrives through lpfnPutDataBuffer; the refusal test below
    // stores no alpha and watches lpfnPutMemoryBlock instead.
    ASSERT_EQ(m_host->DeliveredBlocks().size(), 6u);
    const auto page = ReadDib(m_host->DeliveredBlocks()[2]);
    EXPECT_EQ(page.header.biBitCount, 8);
    EXPECT_EQ(page.Row(5)[7], FakePsRowByte(2, 5, 7));
    const auto alpha = ReadDib(m_host->DeliveredBlocks()[3]);
    EXPECT_EQ(alpha.Row(5)[7], FakePsAlphaByte(2, 5, 7));
    ASSERT_EQ(m_attributes.size(), 1u);
    EXPECT_EQ(m_attributes[0].nWidth, 612);
    EXPECT_EQ(m_attributes[0].bGreyscale, 1);
    EXPECT_EQ(m_attributes[0].nColors, 256u);
    // At 8 bits a row of 612 pixels is 612 bytes, already a multiple of 4, so no padding is added.
    EXPECT_EQ(m_attributes[0].dwImageSize, 612u * 792);
}

TEST_F(EpsReader, HostsRefusalOfAPageStopsTheDelivery) {
    m_script.nPages = 3;
    m_host->FailWith(&tSFILECALLBACKS::lpfnPutMemoryBlock, eErrOutOfMemory);
    EXPECT_EQ(Decode(), eErrOutOfMemory);
    // Three pages were ready, but the refusal of the first keeps the other two from being offered.
    EXPECT_EQ(m_host->CallCount("lpfnPutMemoryBlock"), 1);
    // The page count's answer gives way to the pages'.
    m_host->FailWith(&tSFILECALLBACKS::lpfnSetPageCount, eErrFileWrite);
    // Failing with eErrNone lifts the earlier refusal, so the page count is now the one callback
    // set to fail.
    m_host->FailWith(&tSFILECALLBACKS::lpfnPutMemoryBlock, eErrNone);
    EXPECT_EQ(Decode(), eErrNone);
}

// The dialog opens because the import flag is set in full image mode. The script runs inside
// Decode, and what it chooses must show up both in the options handed back to the host and in the
// rendering.
TEST_F(EpsReader, DialogChoicesAreRenderedAndStored) {
    m_host->SetAnswer(&tSFILECALLBACKS::lpfnQueryImportFlag, true);
    m_script.file.bHasBox = 1;
    m_script.file.dRight = 3;
    m_script.file.dTop = 2;
    CScriptedUserInterface ui;
    ui.SetDialogScript([](CDialog& d) {
        // The cast is unchecked, so the template id is compared right after it to show that this
        // is the expected dialog.
        auto& dialog = static_cast<CEpsImportDlg&>(d);
        EXPECT_EQ(dialog.GetTemplateId(), IDD_EPS_IMPORT);
        // The document's 3 x 2 inch box shows up as entry 7, whereas a box of 11 x 8.5 selects
        // entry 0 in the next test.
        EXPECT_EQ(dialog.PageSizeCombo().GetCurSel(), 7);
        dialog.PageSizeCombo().Select(4);
        dialog.LandscapeCheck().Click();
        dialog.ResolutionEdit().Type(10);
        dialog.ColorKindCombo().Select(0);
        dialog.DeviceModeCheck().Click();
        dialog.OnOK();
    });
    CUserInterfaceScope scope(&ui);
    ASSERT_EQ(Decode(), eErrNone);
    ASSERT_EQ(m_put.size(), 1u);
    const SEncodeParms& p = m_put[0];
    // The box came from the document: the next import starts from it again.
    EXPECT_EQ(p.fEpsLeft, -1.0f);
    EXPECT_EQ(p.fEpsRight, -1.0f);
    EXPECT_EQ(p.fEpsBottom, -1.0f);
    EXPECT_EQ(p.fEpsTop, -1.0f);
    EXPECT_EQ(p.nEpsResolution, 10);
    EXPECT_EQ(p.nVariant, 150);
    EXPECT_EQ(p.bEpsDeviceMode, 1);
    EXPECT_EQ(p.bEpsWithAlpha, 0);
    // Rendered with the preset turned: 297 x 210 millimetres at 10 per inch.
    EXPECT_EQ(DeviceInfo(), "setDeviceInfo 0 0 11.6929 8.26772 117 83 1 0 0 1 0.75 2");
}

// A stored box of 11 x 8.5 is recognised as the first preset lying on its side, hence the ticked
// landscape box. With no box in the document, the edges go back to the host as they were, not as
// -1.
TEST_F(EpsReader, StoredBoxOfAPresetIsStoredAsIs) {
    m_host->SetAnswer(&tSFILECALLBACKS::lpfnQueryImportFlag, true);
    m_stored.edges[0] = m_stored.edges[1] = 0;
    m_stored.edges[2] = 11;
    m_stored.edges[3] = 8.5;
    CScriptedUserInterface ui;
    ui.SetDialogScript([](CDialog& d) {
        auto& dialog = static_cast<CEpsImportDlg&>(d);
        EXPECT_EQ(dialog.PageSizeCombo().GetCurSel(), 0);
        EXPECT_EQ(dialog.LandscapeCheck().GetCheck(), 1);
        dialog.OnOK();
    });
    CUserInterfaceScope scope(&ui);
    ASSERT_EQ(Decode(), eErrNone);
    ASSERT_EQ(m_put.size(), 1u);
    EXPECT_EQ(m_put[0].fEpsRight, 11.0f);
    EXPECT_EQ(m_put[0].fEpsTop, 8.5f);
}

// The dialog comes before the attributes are delivered, so a cancelled import leaves the host with
// neither attributes nor new options.
TEST_F(EpsReader, CancelledDialogStopsAtOnce) {
    m_host->SetAnswer(&tSFILECALLBACKS::lpfnQueryImportFlag, true);
    CScriptedUserInterface ui;
    ui.SetDialogScript([](CDialog& d) { d.OnCancel(); });
    CUserInterfaceScope scope(&ui);
    EXPECT_EQ(Decode(), eErrUserAbort);
    EXPECT_TRUE(m_put.empty());
    EXPECT_FALSE(Rendered());
    EXPECT_EQ(m_host->CallCount("lpfnPutGraphicAttributes"), 0);
}

// The steps share one host, so each undoes its own fault before the next begins. The check for an
// empty call list works only while no decode has got past the size check.
TEST_F(EpsReader, RequestsRefusedWithTheirOwnCodes) {
    // A request of the wrong size is refused before anything is asked.
    m_host->Request().dwSize = 1783;
    EXPECT_EQ(Decode(), eErrInvalidParameter);
    EXPECT_TRUE(m_host->Calls().empty());
    m_host->Request().dwSize = sizeof(tSFILEREQUEST);
    // The host's own failure to give the options.
    m_host->FailWith(&tSFILECALLBACKS::lpfnGetEncodeParms, eErrFileWrite);
    EXPECT_EQ(Decode(), eErrFileWrite);
    m_host->FailWith(&tSFILECALLBACKS::lpfnGetEncodeParms, eErrNone);
    // A file that cannot be opened.
    kff_test::CNullFile null;
    struct CUnopenable : kff_test::CNullFile {
        // Opening fails by throwing, and the test expects the thrown code as a return value, so
        // DecodeEPS must not let the exception through to its caller.
        void Open(OpenReason) override { ThrowQuorError(eErrFileOpen); }
    } unopenable;
    m_host->Request().pFile = &unopenable;
    EXPECT_EQ(Decode(), eErrFileOpen);
    EXPECT_FALSE(Rendered());
    // The local file dies with this function while the host lives on until TearDown, so the
    // request must stop pointing at it.
    m_host->Request().pFile = &m_file;
}

// A NaN compares false with everything, so a minimum-size test alone would not catch it. Minus
// infinity on the right edge makes a width below 0.01 inch, yet it has to be refused and not
// replaced by the 8.5 x 11 page.
TEST_F(EpsReader, StoredEdgesThatAreNoNumbersAreRefused) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        for (int edge = 0; edge < 4; ++edge) {
            // Starting again from a good box of 1 x 1 inch leaves exactly one bad edge in each
            // round.
            m_stored = SStored{};
            m_stored.edges[0] = m_stored.edges[1] = 0;
            m_stored.edges[2] = m_stored.edges[3] = 1;
            m_stored.edges[edge] = bad;
            EXPECT_EQ(Decode(), eErrInvalidParameter) << edge;
        }
    }
    EXPECT_FALSE(Rendered());
}

// The host still learns the size of a page that will not be rendered. The widths are inches times
// resolution, for instance 100 x 32767 = 3276700, and must arrive uncut.
TEST_F(EpsReader, PagesTooLargeAreRefusedAfterTheirAttributesBeforeRendering) {
    struct {
        float right;
        float top;
        int32_t resolution;
        int32_t width;
    } cases[] = {{40000, 1, 1, 40000}, {1, 2, 32768, 32768}, {100, 100, 32767, 3276700}};
    for (const auto& c : cases) {
        m_script = SFakePsScript{};
        m_stored.edges[0] = m_stored.edges[1] = 0;
        m_stored.edges[2] = c.right;
        m_stored.edges[3] = c.top;
        m_stored.nResolution = c.resolution;
        m_attributes.clear();
        EXPECT_EQ(Decode(), eErrImageTooLarge);
        ASSERT_EQ(m_attributes.size(), 1u);
        EXPECT_EQ(m_attributes[0].nWidth, c.width);
        EXPECT_FALSE(Rendered());
        // The interpreter was consulted about the document, so the refusal falls between that and
        // the first getPage.
        EXPECT_FALSE(m_script.calls.empty());
    }
}

// An empty document and a failed interpreter both end without a page, and the script's error flag
// is what tells them apart. A protected document gives the same code as a failed interpreter, even
// though it has a page.
TEST_F(EpsReader, NothingRenderedMakesItsCodes) {
    struct {
        int pages;
        bool error;
        bool protectedDocument;
        QuorErrorCode code;
    } cases[] = {
        {0, false, false, eErrFileRead},         // an empty document
        {0, true, false, eErrPasswordRefused},   // the interpreter failed
        {1, false, true, eErrPasswordRefused},   // a password wanted, none may be asked
    };
    for (const auto& c : cases) {
        m_script = SFakePsScript{};
        m_script.nPages = c.pages;
        m_script.bError = c.error;
        if (c.protectedDocument) m_script.file.dwFlags = kVpsFlagProtected;
        EXPECT_EQ(Decode(), c.code);
        // The count runs over the whole test, so zero here also covers the cases before. No alpha
        // is stored, which makes lpfnPutMemoryBlock the callback a page would have come through.
        EXPECT_EQ(m_host->CallCount("lpfnPutMemoryBlock"), 0);
    }
}

}  // namespace
