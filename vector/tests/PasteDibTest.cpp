// The clipboard paste: each clipboard format, an RLE DIB, the refusals, and
// a clipboard closed on every way out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/host/WmfSizeDlg.h"
#include "platform/controls/UserInterface.h"
#include "platform/gdi/Clipboard.h"
#include "platform/gdi/KffHandles.h"
#include "platform/gdi/MetafileRecords.h"
#include "platform/memory/GlobalMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/tests/GdiTestSupport.h"
#include "platform/tests/MetafileTestSupport.h"
#include "vector/common/MetaDibCodec.h"
#include "vector/tests/MetaDibTestSupport.h"

namespace {

using meta_dib_test::SPicture;
using metafile_test::CWmfBuilder;
using metafile_test::CWords;

HWND Window() { return reinterpret_cast<HWND>(uintptr_t(0x1234)); }

void Put16(std::vector<uint8_t>& out, uint32_t v) { metafile_test::Put16(out, v); }
void Put32(std::vector<uint8_t>& out, uint32_t v) { metafile_test::Put32(out, v); }

// A packed DIB: header of `headerBytes`, `colours` table entries, then `pixels`.
std::vector<uint8_t> Dib(int width, int height, int bits, uint32_t compression, const std::vector<uint32_t>& colours,
                         const std::vector<uint8_t>& pixels, uint32_t headerBytes = 40) {
    std::vector<uint8_t> out;
    Put32(out, headerBytes);
    Put32(out, uint32_t(width));
    Put32(out, uint32_t(height));
    Put16(out, 1);
    Put16(out, uint32_t(bits));
    Put32(out, compression);
    Put32(out, uint32_t(pixels.size()));
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, uint32_t(colours.size()));
    Put32(out, 0);
    while (out.size() < headerBytes) out.push_back(0);
    for (uint32_t c : colours) Put32(out, c);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// 4 x 2, 8 bits: the top row colours 1, 2, 1, 2 and the bottom row 0.
std::vector<uint8_t> Indexed8() {
    return Dib(4, 2, 8, BI_RGB, {0x000000, 0xFF0000, 0x0000FF}, {0, 0, 0, 0, 1, 2, 1, 2});
}

class PasteDib : public ::testing::Test {
protected:
    void SetUp() override {
        clipboard_test::Reset();
        m_oCheck.Start();
    }
    void TearDown() override {
        EXPECT_FALSE(clipboard_test::IsOpen()) << "the clipboard was left open";
        clipboard_test::Reset();
        m_oCheck.Finish();
    }
    static SPicture Paste(QuorErrorCode want = eErrNone) {
        CComQIPtr<IBinAccessor> dib;
        EXPECT_EQ(PasteDIB(Window(), nullptr, dib).GetCode(), want);
        EXPECT_EQ(dib != nullptr, want == eErrNone);
        EXPECT_FALSE(clipboard_test::IsOpen());
        return meta_dib_test::ReadBlock(dib);
    }
    gdi_test_support::CObjectCheck m_oCheck;
};

TEST_F(PasteDib, AClipboardWithADibOffersItAsABitmap) {
    ASSERT_TRUE(KffClipboardSetDib(Indexed8().data(), uint32_t(Indexed8().size())));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    const SPicture p = Paste();
    EXPECT_EQ(p.nBits, 24);  // through a bitmap of the true-colour screen
    EXPECT_EQ(p.nWidth, 4);
    EXPECT_EQ(p.nHeight, 2);
    EXPECT_EQ(p.At(0, 0), 0xFF0000u);
    EXPECT_EQ(p.At(1, 0), 0x0000FFu);
    EXPECT_EQ(p.At(3, 1), 0x000000u);
}

TEST_F(PasteDib, ABitmapComesWithTheClipboardsPalette) {
    gdi_test::SetScreenPaletteSize(256);
    ASSERT_TRUE(OpenClipboard(Window()));
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 3, 3);
    ReleaseDC(nullptr, screen);
    struct {
        WORD version, count;
        PALETTEENTRY entries[2];
    } logical{0x300, 2, {{12, 34, 56, 0}, {200, 0, 0, 0}}};
    HPALETTE palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&logical));
    ASSERT_TRUE(SetClipboardData(CF_BITMAP, bitmap));
    ASSERT_TRUE(SetClipboardData(CF_PALETTE, palette));
    CloseClipboard();
    const SPicture p = Paste();
    EXPECT_EQ(p.nBits, 8);
    ASSERT_GE(p.aTable.size(), 2u);
    EXPECT_EQ(p.aTable[0], 0x0C2238u);
    EXPECT_EQ(p.aTable[1], 0xC80000u);
}

TEST_F(PasteDib, AMetafilePictureIsRenderedAtTheSizeTheUserChooses) {
    CWmfBuilder b(1);
    b.Add(META_CREATEBRUSHINDIRECT, CWords{0}.Long(0x00FF00).Word(0));
    b.Add(META_SELECTOBJECT, {0});
    b.Add(META_SETWINDOWEXT, {100, 100});
    b.Add(META_PATBLT, CWords{}.Long(0x00F00021).Word(50).Word(100).Word(0).Word(0));
    const std::vector<uint8_t> bytes = b.Bytes();
    const struct {
        const char* what;
        int32_t xExt, yExt;
        int offeredWidth, offeredHeight;
    } cases[] = {
        {"2707 x 1354 (0.01 mm): 100 x 50 pixels", 2707, 1354, 100, 50},
        {"zero extents: the default", 0, 0, 100, 100},
        {"negative extents: the default", -2707, -1354, 100, 100},
        {"extents past a 16-bit side: the largest side", 2000000, 1354, 32767, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HMETAFILE wmf = KffMetaFileFromBytes(bytes.data(), uint32_t(bytes.size()));
        ASSERT_TRUE(KffClipboardSetMetaFilePict(MM_ANISOTROPIC, c.xExt, c.yExt, wmf));
        CScriptedUserInterface ui;
        CUserInterfaceScope scope(&ui);
        int offeredWidth = 0, offeredHeight = 0;
        ui.SetDialogScript([&](CDialog& d) {
            auto& dialog = static_cast<CWmfSizeDlg&>(d);
            offeredWidth = dialog.WidthEdit().GetValue();
            offeredHeight = dialog.HeightEdit().GetValue();
            dialog.CheckDlgButton(IDC_KEEP_PROPORTIONS, BST_UNCHECKED);
            dialog.WidthEdit().Type(40);
            dialog.HeightEdit().Type(20);
            d.OnOK();
        });
        const SPicture p = Paste();
        EXPECT_EQ(offeredWidth, c.offeredWidth);
        EXPECT_EQ(offeredHeight, c.offeredHeight);
        EXPECT_EQ(p.nWidth, 40);
        EXPECT_EQ(p.nHeight, 20);
        // The picture's own window fits it whole: the top half green.
        EXPECT_EQ(p.Count(0x00FF00, 0, 0, 40, 10), 400);
        EXPECT_EQ(p.Count(0xFFFFFF, 0, 10, 40, 20), 400);
    }
    // Cancel: 100, the clipboard closed and its picture still there.
    CScriptedUserInterface ui;
    CUserInterfaceScope scope(&ui);
    ui.SetDialogScript([](CDialog& d) { d.OnCancel(); });
    Paste(eErrUserAbort);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_METAFILEPICT));
}

TEST_F(PasteDib, ADibIsCheckedAgainstItsBlockAndRleIsExpanded) {
    // RLE8: a run of 3 of colour 1, then colour 2; a row end; 4 of colour 0;
    // the end. No bitmap is made of it, so the DIB itself is pasted.
    const std::vector<uint8_t> rle{3, 1, 1, 2, 0, 0, 4, 0, 0, 1};
    const std::vector<uint8_t> compressed = Dib(4, 2, 8, BI_RLE8, {0x000000, 0xFF0000, 0x0000FF}, rle);
    ASSERT_TRUE(KffClipboardSetDib(compressed.data(), uint32_t(compressed.size())));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
    const SPicture p = Paste();
    EXPECT_EQ(p.nCompression, BI_RGB);
    EXPECT_EQ(p.nBits, 8);
    EXPECT_EQ(p.At(0, 1), 0xFF0000u);  // the first row is the bottom one
    EXPECT_EQ(p.At(3, 1), 0x0000FFu);
    EXPECT_EQ(p.At(2, 0), 0x000000u);

    // Headers that claim more than their block holds, or are not the plain
    // 40-byte one-plane header, are refused whether or not a bitmap is offered.
    std::vector<uint8_t> claimsMore = Indexed8();
    claimsMore[4] = 200;  // width 200: rows the block does not hold
    std::vector<uint8_t> manyColours = Indexed8();
    manyColours[32] = 0xFF;  // 255 table entries
    std::vector<uint8_t> twoPlanes = Indexed8();
    twoPlanes[12] = 2;
    std::vector<uint8_t> shortHeader = Indexed8();
    shortHeader.resize(20);
    const std::vector<uint8_t> v4 = Dib(4, 2, 8, BI_RGB, {0, 0xFF0000, 0x0000FF}, {0, 0, 0, 0, 1, 2, 1, 2}, 108);
    for (bool offer : {true, false}) {
        clipboard_test::OfferBitmapForDib(offer);
        for (const std::vector<uint8_t>* bad : {&claimsMore, &manyColours, &twoPlanes, &shortHeader}) {
            ASSERT_TRUE(KffClipboardSetDib(bad->data(), uint32_t(bad->size())));
            Paste(eErrClipboardNoFormat);
        }
    }
    // A larger header is refused as a DIB, though a bitmap made from it is taken.
    ASSERT_TRUE(KffClipboardSetDib(v4.data(), uint32_t(v4.size())));
    Paste(eErrClipboardNoFormat);
    clipboard_test::OfferBitmapForDib(true);
    EXPECT_EQ(Paste().At(0, 0), 0xFF0000u);

    // 16 bits come back as 24.
    const std::vector<uint8_t> rgb16 = Dib(2, 1, 16, BI_RGB, {}, {0x00, 0x7C, 0x1F, 0x00});
    ASSERT_TRUE(KffClipboardSetDib(rgb16.data(), uint32_t(rgb16.size())));
    const SPicture deep = Paste();
    EXPECT_EQ(deep.nBits, 24);
    EXPECT_GE(deep.At(0, 0), 0xF80000u);  // red, however five bits widen
    EXPECT_EQ(deep.At(0, 0) & 0xFFFF, 0u);
    EXPECT_EQ(deep.At(1, 0) & 0xFFFF00, 0u);
    EXPECT_GE(deep.At(1, 0), 0xF8u);
}

TEST_F(PasteDib, RefusalsCloseTheClipboard) {
    CComQIPtr<IBinAccessor> dib;
    EXPECT_EQ(PasteDIB(nullptr, nullptr, dib).GetCode(), eErrInvalidParameter);
    Paste(eErrClipboardNoFormat);  // empty
    ASSERT_TRUE(KffClipboardSetDib(Indexed8().data(), uint32_t(Indexed8().size())));
    clipboard_test::FailOpen(true);
    Paste(eErrClipboardOpen);
    clipboard_test::FailOpen(false);
    // A format offered without its data.
    ASSERT_TRUE(OpenClipboard(Window()));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL tooShort = GlobalAlloc(GHND, 4);
    ASSERT_TRUE(SetClipboardData(CF_METAFILEPICT, tooShort));
    CloseClipboard();
    Paste(eErrClipboardNoData);
    // A picture already pasted stays the caller's when a later paste fails.
    ASSERT_TRUE(KffClipboardSetDib(Indexed8().data(), uint32_t(Indexed8().size())));
    ASSERT_EQ(PasteDIB(Window(), nullptr, dib).GetCode(), eErrNone);
    IBinAccessor* first = dib;
    ASSERT_TRUE(KffClipboardEmpty());
    EXPECT_EQ(PasteDIB(Window(), nullptr, dib).GetCode(), eErrClipboardNoFormat);
    EXPECT_EQ(static_cast<IBinAccessor*>(dib), first);
}

}  // namespace
