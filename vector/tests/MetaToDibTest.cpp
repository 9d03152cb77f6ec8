// The metafile renderers: pictures from independent producers against
// Wine's playback of the same files, the size choice with and without the
// size dialog, the records the Windows metafile renderer drops, and the
// palette passes of a 256-colour display.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/host/WmfSizeDlg.h"
#include "platform/controls/UserInterface.h"
#include "platform/gdi/Metafile.h"
#include "platform/gdi/MetafileRecords.h"
#include "platform/tests/GdiTestSupport.h"
#include "platform/tests/MetafileTestSupport.h"
#include "platform/tests/WineMetafileFixtures.h"
#include "vector/common/MetaDibCodec.h"
#include "vector/tests/MetaDibTestSupport.h"

namespace {

using metafile_test::CEmfBuilder;
using metafile_test::CFields;
using metafile_test::CWmfBuilder;
using metafile_test::CWords;
using meta_dib_test::SPicture;
using wine_metafiles::Fixtures;
using wine_metafiles::ReadFile;

constexpr RECT kNoRect{0, 0, 0, 0};

class MetaToDib : public ::testing::Test {
protected:
    void SetUp() override { m_oCheck.Start(); }
    void TearDown() override {
        m_oCheck.Finish();
        gdi_test::Reset();
    }

    // A Windows metafile that fills (left, top)-(right, bottom) of its logical space red.
    static std::vector<uint8_t> RedBox(int left, int top, int right, int bottom, const CWords* before = nullptr,
                                       uint16_t function = 0) {
        CWmfBuilder b(1);
        if (before) b.Add(function, *before);
        b.Add(META_CREATEBRUSHINDIRECT, CWords{0}.Long(0x0000FF).Word(0));
        b.Add(META_SELECTOBJECT, {0});
        b.Add(META_PATBLT, CWords{}.Long(0x00F00021).Word(bottom - top).Word(right - left).Word(top).Word(left));
        return b.Bytes();
    }

    static SPicture Wmf(const std::vector<uint8_t>& bytes, RECT picture, int width, int height,
                        QuorErrorCode want = eErrNone) {
        HMETAFILE wmf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
        EXPECT_NE(wmf, nullptr);
        CDibIterator dib;
        EXPECT_EQ(MetaToDIB(nullptr, wmf, dib, picture, width, height, 0, 0, 0).GetCode(), want);
        DeleteMetaFile(wmf);
        return meta_dib_test::Read(dib);
    }

    gdi_test_support::CObjectCheck m_oCheck;
};

TEST_F(MetaToDib, IndependentProducersRenderAsWinePlaysThem) {
    const std::map<std::string, std::vector<uint32_t>> wineImages = wine_metafiles::WineRenderings();
    ASSERT_EQ(wineImages.size(), std::size(wine::metafile_cases)) << Fixtures() << "/metafiles.bin.gz";
    // The share of pixels that may differ: what the players' own comparison
    // with Wine allows, for the same reasons (edges of curves and wide pens;
    // Wine draws a DIB of its own recording from bytes past the record).
    // Wine's own recording also sets a viewport for one rounded rectangle,
    // which the renderer drops: that shape comes out larger here.
    const struct {
        const char* name;
        double tolerance;
    } cases[] = {
        {"wine-shapes.emf", 0.025},    {"wine-shapes.wmf", 0.065},     {"fig2dev-shapes.emf", 0.015},
        {"inkscape-shapes.emf", 0.03}, {"inkscape-shapes.wmf", 0.01},  {"libreoffice-shapes.emf", 0.002},
        {"libreoffice-shapes.wmf", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::vector<uint8_t> bytes = ReadFile(wine_metafiles::CasePath(name), false);
        ASSERT_FALSE(bytes.empty());
        CDibIterator dib;
        if (LoadLE32(bytes.data()) == EMR_HEADER) {
            HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
            ASSERT_NE(emf, nullptr);
            ASSERT_EQ(EnhancedMetaToDIB(nullptr, emf, dib, kNoRect, METAFILE_WIDTH, METAFILE_HEIGHT, 0, 0, 0).GetCode(),
                      eErrNone);
            DeleteEnhMetaFile(emf);
        } else {
            // The placeable header's box is the picture's window, as a decoder passes it.
            RECT box{0, 0, METAFILE_WIDTH, METAFILE_HEIGHT};
            size_t skip = 0;
            if (LoadLE32(bytes.data()) == 0x9AC6CDD7u) {
                box = RECT{int16_t(LoadLE16(&bytes[6])), int16_t(LoadLE16(&bytes[8])), int16_t(LoadLE16(&bytes[10])),
                           int16_t(LoadLE16(&bytes[12]))};
                skip = 22;
            }
            HMETAFILE wmf = SetMetaFileBitsEx(UINT(bytes.size() - skip), bytes.data() + skip);
            ASSERT_NE(wmf, nullptr);
            ASSERT_EQ(MetaToDIB(nullptr, wmf, dib, box, METAFILE_WIDTH, METAFILE_HEIGHT, 0, 0, 0).GetCode(), eErrNone);
            DeleteMetaFile(wmf);
        }
        const SPicture ours = meta_dib_test::Read(dib);
        ASSERT_EQ(ours.nWidth, METAFILE_WIDTH);
        ASSERT_EQ(ours.nHeight, METAFILE_HEIGHT);
        EXPECT_EQ(ours.nBits, 24);  // a true-colour screen
        const std::vector<uint32_t>& reference = wineImages.at(name);
        int differing = 0;
        for (int y = 0; y < METAFILE_HEIGHT; ++y)
            for (int x = 0; x < METAFILE_WIDTH; ++x)
                differing += ours.At(x, y) != reference[size_t(y) * METAFILE_WIDTH + size_t(x)];
        EXPECT_LE(double(differing) / (METAFILE_WIDTH * METAFILE_HEIGHT), c.tolerance) << differing << " differ";
    }
}

// The enhanced renderer gives exactly what the player draws into a bitmap of
// that size, whatever picture rectangle the caller passes.
TEST_F(MetaToDib, EnhancedIsThePlayersPictureForAnyRectangle) {
    const std::vector<uint8_t> bytes = ReadFile(Fixtures() + "/metafiles/fig2dev-shapes.emf", false);
    HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
    ASSERT_NE(emf, nullptr);
    metafile_test::CCanvas canvas(160, 90);
    const RECT all{0, 0, 160, 90};
    PlayEnhMetaFile(canvas.DC(), emf, &all);
    for (const RECT& r : {kNoRect, RECT{0, 0, 160, 90}, RECT{-500, 7, 20000, 9}, RECT{10, 10, 5, 5}}) {
        CDibIterator dib;
        ASSERT_EQ(EnhancedMetaToDIB(nullptr, emf, dib, r, 160, 90, 0, 0, 0).GetCode(), eErrNone);
        const SPicture ours = meta_dib_test::Read(dib);
        int differing = 0;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 160; ++x) differing += ours.At(x, y) != (canvas.Bits()[y * 160 + x] & 0xFFFFFF);
        EXPECT_EQ(differing, 0) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    DeleteEnhMetaFile(emf);
}

TEST_F(MetaToDib, SizesBelowOneBecome100AndAnEmptyRectangleShowsUnitsAsPixels) {
    const struct {
        int width, height, wantWidth, wantHeight;
    } sizes[] = {{0, 0, 100, 100}, {-5, 30, 100, 30}, {40, -2147483647 - 1, 40, 100}, {1, 1, 1, 1}};
    for (const auto& s : sizes) {
        const SPicture p = Wmf(RedBox(10, 10, 20, 20), kNoRect, s.width, s.height);
        EXPECT_EQ(p.nWidth, s.wantWidth);
        EXPECT_EQ(p.nHeight, s.wantHeight);
    }
    // No window of its own, an empty rectangle at (5, 5): the area from
    // there, one unit per pixel; white where nothing is drawn.
    const SPicture at = Wmf(RedBox(10, 10, 20, 20), RECT{5, 5, 5, 5}, 50, 40);
    EXPECT_EQ(at.Count(0xFF0000), 100);
    EXPECT_EQ(at.Count(0xFF0000, 5, 5, 15, 15), 100);
    EXPECT_EQ(at.Count(0xFFFFFF), 50 * 40 - 100);
    // A rectangle of twice the bitmap's size halves the picture.
    const SPicture half = Wmf(RedBox(10, 10, 30, 30), RECT{0, 0, 100, 80}, 50, 40);
    EXPECT_EQ(half.Count(0xFF0000, 5, 5, 15, 15), 100);
    EXPECT_EQ(half.Count(0xFF0000), 100);
    // A window of the picture's own replaces the rectangle: fitted whole.
    CWords window{100, 100};
    const SPicture own = Wmf(RedBox(0, 0, 50, 100, &window, META_SETWINDOWEXT), RECT{0, 0, 7, 9}, 60, 60);
    EXPECT_EQ(own.Count(0xFF0000), 30 * 60);
}

TEST_F(MetaToDib, MappingModeAndViewportRecordsAreDropped) {
    const std::vector<uint8_t> plain = RedBox(10, 10, 20, 20);
    const SPicture reference = Wmf(plain, RECT{0, 0, 40, 40}, 40, 40);
    ASSERT_EQ(reference.Count(0xFF0000), 100);
    const struct {
        uint16_t function;
        CWords parms;
    } records[] = {
        {META_SETMAPMODE, {MM_TEXT}},
        {META_SETMAPMODE, {MM_LOMETRIC}},
        {META_SETVIEWPORTORG, {17, 23}},
        {META_SETVIEWPORTEXT, {3, 500}},
    };
    for (const auto& r : records) {
        const SPicture p = Wmf(RedBox(10, 10, 20, 20, &r.parms, r.function), RECT{0, 0, 40, 40}, 40, 40);
        EXPECT_EQ(p.aPixels, reference.aPixels) << std::hex << r.function;
    }
}

TEST_F(MetaToDib, ANullHandleOrAFullIteratorIsRefusedBeforeDrawing) {
    CDibIterator dib;
    EXPECT_EQ(MetaToDIB(nullptr, nullptr, dib, kNoRect, 10, 10, 0, 0, 0).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(EnhancedMetaToDIB(nullptr, nullptr, dib, kNoRect, 10, 10, 0, 0, 0).GetCode(), eErrInvalidParameter);
    const std::vector<uint8_t> bytes = RedBox(1, 1, 2, 2);
    HMETAFILE wmf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
    ASSERT_EQ(MetaToDIB(nullptr, wmf, dib, kNoRect, 10, 10, 0, 0, 0).GetCode(), eErrNone);
    EXPECT_EQ(MetaToDIB(nullptr, wmf, dib, kNoRect, 20, 20, 0, 0, 0).GetCode(), eErrAlreadyOpen);
    EXPECT_EQ(dib.GetWidth(), 10);
    // A size no bitmap can have.
    CDibIterator huge;
    EXPECT_EQ(MetaToDIB(nullptr, wmf, huge, kNoRect, 2000000, 10, 0, 0, 0).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(MetaToDIB(nullptr, wmf, huge, kNoRect, 100000, 100000, 0, 0, 0).GetCode(), eErrInvalidParameter);
    EXPECT_FALSE(huge.IsValid());
    DeleteMetaFile(wmf);
    // A bitmap that cannot be made is 102, with nothing left behind.
    gdi_test::FailBitmapAllocation(true);
    CDibIterator none;
    HENHMETAFILE emf = CEmfBuilder().Make();
    EXPECT_EQ(EnhancedMetaToDIB(nullptr, emf, none, kNoRect, 10, 10, 0, 0, 0).GetCode(), eErrOutOfMemory);
    EXPECT_FALSE(none.IsValid());
    gdi_test::FailBitmapAllocation(false);
    DeleteEnhMetaFile(emf);
}

// The size dialog through a scripted user: both renderers ask the same way.
TEST_F(MetaToDib, TheSizeDialogsAnswersSetTheSize) {
    const std::vector<uint8_t> bytes = RedBox(0, 0, 10, 10);
    HMETAFILE wmf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
    HENHMETAFILE emf = CEmfBuilder().Make();
    const struct {
        const char* what;
        std::function<void(CDialog&)> script;
        int width, height;  // requested
        QuorErrorCode want;
        int wantWidth, wantHeight;
    } cases[] = {
        {"OK as offered: the request", [](CDialog& d) { d.OnOK(); }, 64, 32, eErrNone, 64, 32},
        {"OK as offered: a side below 5 offers the picture", [](CDialog& d) { d.OnOK(); }, 64, 4, eErrNone, 30, 20},
        {"typed width, proportions kept",
         [](CDialog& d) {
             static_cast<CWmfSizeDlg&>(d).WidthEdit().Type(128);
             d.OnOK();
         },
         64, 32, eErrNone, 128, 64},
        {"at the bounds, proportions off",
         [](CDialog& d) {
             auto& dialog = static_cast<CWmfSizeDlg&>(d);
             dialog.CheckDlgButton(IDC_KEEP_PROPORTIONS, BST_UNCHECKED);
             dialog.WidthEdit().TypeUnlimited(40000);
             dialog.HeightEdit().TypeUnlimited(0);
             d.OnOK();
         },
         64, 32, eErrNone, 32767, 1},
        {"cancel", [](CDialog& d) { d.OnCancel(); }, 64, 32, eErrUserAbort, 0, 0},
        {"closed without an answer", [](CDialog&) {}, 64, 32, eErrUserAbort, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CScriptedUserInterface ui;
        CUserInterfaceScope scope(&ui);
        ui.SetDialogScript(c.script);
        for (int enhanced = 0; enhanced < 2; ++enhanced) {
            CDibIterator dib;
            const CErrorAutoThrow err = enhanced
                ? EnhancedMetaToDIB(nullptr, emf, dib, kNoRect, c.width, c.height, 1, 30, 20)
                : MetaToDIB(nullptr, wmf, dib, kNoRect, c.width, c.height, 1, 30, 20);
            EXPECT_EQ(err.GetCode(), c.want) << enhanced;
            EXPECT_EQ(dib.IsValid(), c.want == eErrNone);
            if (dib.IsValid()) {
                EXPECT_EQ(dib.GetWidth(), c.wantWidth) << enhanced;
                EXPECT_EQ(dib.GetHeight(), c.wantHeight) << enhanced;
            }
        }
        EXPECT_EQ(ui.DialogCount(), 2u);
    }
    // Without a provider the dialog takes what it offers.
    {
        CUserInterfaceScope none(nullptr);
        CDibIterator dib;
        ASSERT_EQ(MetaToDIB(nullptr, wmf, dib, kNoRect, 0, 0, 1, 30, 20).GetCode(), eErrNone);
        EXPECT_EQ(dib.GetWidth(), 30);
        EXPECT_EQ(dib.GetHeight(), 20);
    }
    DeleteMetaFile(wmf);
    DeleteEnhMetaFile(emf);
}

// A WMF that creates a palette of `colours`, then runs `tail` (select and realize records).
std::vector<uint8_t> PaletteWmf(const std::vector<PALETTEENTRY>& colours,
                                const std::vector<std::pair<uint16_t, CWords>>& tail) {
    CWmfBuilder b(4);
    CWords palette{0x300, int(colours.size())};
    for (const PALETTEENTRY& e : colours) palette.Word(e.peRed | e.peGreen << 8).Word(e.peBlue | e.peFlags << 8);
    b.Add(META_CREATEPALETTE, palette);
    for (const auto& [function, parms] : tail) b.Add(function, parms);
    return b.Bytes();
}

TEST_F(MetaToDib, APaletteDisplayTakesTheRealizedPalette) {
    gdi_test::SetScreenPaletteSize(256);
    const std::vector<PALETTEENTRY> colours{{10, 20, 30, 0}, {200, 100, 50, 0}, {1, 2, 3, 0}};
    const struct {
        const char* what;
        std::vector<std::pair<uint16_t, CWords>> records;
        bool taken;  // the DIB's colour table begins with the metafile's palette
    } cases[] = {
        {"select, realize", {{META_SELECTPALETTE, {0}}, {META_REALIZEPALETTE, {}}}, true},
        {"realized twice: the last one", {{META_SELECTPALETTE, {0}}, {META_REALIZEPALETTE, {}}, {META_REALIZEPALETTE, {}}},
         true},
        {"realize before any select", {{META_REALIZEPALETTE, {}}}, false},
        {"an index past the handle table", {{META_SELECTPALETTE, {40000}}, {META_REALIZEPALETTE, {}}}, false},
        {"an empty slot of the table", {{META_SELECTPALETTE, {3}}, {META_REALIZEPALETTE, {}}}, false},
        {"a select record without its index", {{META_SELECTPALETTE, {}}, {META_REALIZEPALETTE, {}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SPicture p = Wmf(PaletteWmf(colours, c.records), RECT{0, 0, 8, 8}, 8, 8);
        EXPECT_EQ(p.nBits, 8);
        ASSERT_GE(p.aTable.size(), 3u);
        bool same = true;
        for (size_t i = 0; i < colours.size(); ++i)
            same = same && p.aTable[i] == (uint32_t(colours[i].peRed) << 16 | colours[i].peGreen << 8 | colours[i].peBlue);
        EXPECT_EQ(same, c.taken);
        // Without the picture's palette the white background stays white.
        if (!c.taken) {
            EXPECT_EQ(p.Count(0xFFFFFF), 64);
        }
    }
}

TEST_F(MetaToDib, AnEnhancedPaletteIsTakenAndItsCountBoundedByTheFile) {
    gdi_test::SetScreenPaletteSize(256);
    const std::vector<PALETTEENTRY> colours{{9, 8, 7, 0}, {250, 0, 250, 0}};
    HENHMETAFILE emf = CEmfBuilder().Make(colours);
    CDibIterator dib;
    ASSERT_EQ(EnhancedMetaToDIB(nullptr, emf, dib, kNoRect, 8, 8, 0, 0, 0).GetCode(), eErrNone);
    DeleteEnhMetaFile(emf);
    const SPicture p = meta_dib_test::Read(dib);
    EXPECT_EQ(p.nBits, 8);
    ASSERT_GE(p.aTable.size(), 2u);
    EXPECT_EQ(p.aTable[0], 0x090807u);
    EXPECT_EQ(p.aTable[1], 0xFA00FAu);

    // An end record that claims more entries than it holds is no usable
    // metafile; nothing is allocated for its count.
    std::vector<uint8_t> bytes = CEmfBuilder().Bytes(colours);
    const size_t end = bytes.size() - 28;  // the end record: 20 bytes and 2 entries
    ASSERT_EQ(LoadLE32(&bytes[end]), EMR_EOF);
    for (const uint32_t claimed : {4u, 0x40000000u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> bad = bytes;
        for (int i = 0; i < 4; ++i) bad[end + 8 + i] = uint8_t(claimed >> (8 * i));
        HENHMETAFILE hostile = SetEnhMetaFileBits(UINT(bad.size()), bad.data());
        if (!hostile) continue;  // refused as a whole: as good
        CDibIterator none;
        EXPECT_EQ(EnhancedMetaToDIB(nullptr, hostile, none, kNoRect, 8, 8, 0, 0, 0).GetCode(), eErrBadMetafile)
            << claimed;
        EXPECT_FALSE(none.IsValid());
        DeleteEnhMetaFile(hostile);
    }
}

}  // namespace
