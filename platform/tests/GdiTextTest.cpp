// Text of the drawing interface where the Wine reference does not reach it:
// arguments it must refuse, the code pages the "A" calls read, the coverage
// the glyphs reach the span writer with, every depth, rotated backgrounds,
// sizes and coordinates no page needs, and the layout the path and metafile
// code build on.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiTextOut.h"
#include "platform/tests/GdiTestSupport.h"

namespace {

HFONT Font(const char* face, int height, int escapement = 0, BYTE charset = ANSI_CHARSET,
           BYTE quality = DEFAULT_QUALITY) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfEscapement = lf.lfOrientation = escapement;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = charset;
    lf.lfQuality = quality;
    std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectA(&lf);
}

// A memory context on a top-down DIB section of `bits`, filled white; grey
// colour tables for the indexed depths.
class CSurface {
public:
    CSurface(int width, int height, int bits) : m_nWidth(width), m_nHeight(height) {
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD c[256];
        } bi{};
        bi.h.biSize = sizeof bi.h;
        bi.h.biWidth = width;
        bi.h.biHeight = -height;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = WORD(bits);
        const int colours = bits <= 8 ? 1 << bits : 0;
        for (int i = 0; i < colours; ++i) {
            const BYTE v = BYTE(i * 255 / (colours - 1));
            bi.c[i] = RGBQUAD{v, v, v, 0};
        }
        m_hDC = CreateCompatibleDC(nullptr);
        void* pixels = nullptr;
        m_hBitmap = CreateDIBSection(m_hDC, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &pixels, nullptr, 0);
        m_hOld = SelectObject(m_hDC, m_hBitmap);
        PatBlt(m_hDC, 0, 0, width, height, WHITENESS);
    }
    ~CSurface() {
        DeleteObject(SelectObject(m_hDC, m_hOld));
        DeleteDC(m_hDC);
    }
    HDC DC() const { return m_hDC; }
    // Pixels that are not white.
    int Ink() const { return Count([](COLORREF c) { return c != RGB(255, 255, 255); }); }
    int Count(bool (*wanted)(COLORREF)) const {
        int n = 0;
        for (int y = 0; y < m_nHeight; ++y)
            for (int x = 0; x < m_nWidth; ++x) n += wanted(GetPixel(m_hDC, x, y));
        return n;
    }
    // The box of the pixels of one colour: left, top, right, bottom (right and bottom excluded).
    RECT Box(COLORREF colour) const {
        RECT r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (int y = 0; y < m_nHeight; ++y)
            for (int x = 0; x < m_nWidth; ++x)
                if (GetPixel(m_hDC, x, y) == colour) {
                    r.left = std::min<LONG>(r.left, x), r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1), r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
        return r;
    }

private:
    int m_nWidth, m_nHeight;
    HDC m_hDC;
    HBITMAP m_hBitmap;
    HGDIOBJ m_hOld;
};

class GdiText : public ::testing::Test {
protected:
    void SetUp() override {
        m_oCheck.Start();
        m_nAcp = GetSystemACP();
    }
    void TearDown() override {
        SetSystemACP(m_nAcp);
        m_oCheck.Finish();
    }
    gdi_test_support::CObjectCheck m_oCheck;
    UINT m_nAcp = 0;
};

TEST_F(GdiText, CallsRefuseWhatTheyCannotUse) {
    CSurface s(16, 16, 32);
    HDC dc = s.DC(), unknown = reinterpret_cast<HDC>(uintptr_t(0x7777770));
    SIZE size{-1, -1};
    TEXTMETRICA tm{};
    INT widths[4] = {};
    char face[8] = "x";
    const std::vector<char> longText(gdi::kMaxTextLength + 1, 'a');
    const std::u16string longWide(gdi::kMaxTextLength + 1, u'a');
    const struct {
        const char* what;
        BOOL result;
    } cases[] = {
        {"metrics of an unknown context", GetTextMetricsA(unknown, &tm)},
        {"metrics to nowhere", GetTextMetricsA(dc, nullptr)},
        {"extent of an unknown context", GetTextExtentPoint32A(unknown, "a", 1, &size)},
        {"extent to nowhere", GetTextExtentPoint32A(dc, "a", 1, nullptr)},
        {"negative count", GetTextExtentPoint32A(dc, "a", -1, &size)},
        {"no text", GetTextExtentPoint32W(dc, nullptr, 1, &size)},
        {"longer than any output", GetTextExtentPoint32A(dc, longText.data(), int(longText.size()), &size)},
        {"wide, longer than any output", GetTextExtentPoint32W(dc, longWide.data(), int(longWide.size()), &size)},
        {"widths the wrong way round", GetCharWidth32A(dc, 'b', 'a', widths)},
        {"widths beyond 16 bits", GetCharWidth32W(dc, 0xFFFF, 0x10000, widths)},
        {"widths to nowhere", GetCharWidth32A(dc, 'a', 'b', nullptr)},
        {"justification of an unknown context", SetTextJustification(unknown, 4, 1)},
        {"output to an unknown context", TextOutA(unknown, 0, 0, "a", 1)},
        {"output of a negative count", TextOutA(dc, 0, 0, "a", -1)},
        {"output of no text", ExtTextOutA(dc, 0, 0, 0, nullptr, nullptr, 2, nullptr)},
        {"output longer than any", ExtTextOutA(dc, 0, 0, 0, nullptr, longText.data(), UINT(longText.size()), nullptr)},
        {"wide output longer than any", ExtTextOutW(dc, 0, 0, 0, nullptr, longWide.data(), UINT(longWide.size()), nullptr)},
        {"count that is negative as an int", ExtTextOutW(dc, 0, 0, 0, nullptr, u"a", 0xFFFFFFFFu, nullptr)},
    };
    for (const auto& c : cases) EXPECT_FALSE(c.result) << c.what;
    EXPECT_EQ(size.cx, -1) << "a refused call leaves the size alone";
    EXPECT_EQ(CreateFontIndirectA(nullptr), nullptr);
    EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
    EXPECT_EQ(GetTextFaceA(unknown, sizeof face, face), 0);
    EXPECT_EQ(GetTextFaceA(dc, 0, face), 0);
    EXPECT_STREQ(face, "x") << "no room: nothing written";
    // What is allowed: the longest output there is, and nothing at all.
    EXPECT_TRUE(GetTextExtentPoint32A(dc, longText.data(), int(gdi::kMaxTextLength), &size));
    EXPECT_GT(size.cx, 0);
    EXPECT_TRUE(ExtTextOutA(dc, 0, 0, ETO_OPAQUE, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(s.Ink(), 0);
}

// The bytes of the "A" calls are read in the code page of the selected font's
// character set, whatever the render module's code page is switched to; a
// lead byte that ends the text stands alone.
TEST_F(GdiText, AnsiCallsReadTheCodePageOfTheFontsCharacterSet) {
    const struct {
        const char* face;
        BYTE charset;
        std::string bytes;
        std::u16string wide;
    } cases[] = {
        {"Arial", ANSI_CHARSET, "\xC0\xE9\x80", u"\u00C0\u00E9\u20AC"},
        {"Arial", DEFAULT_CHARSET, "\xC0\xE9", u"\u00C0\u00E9"},
        {"Arial", GREEK_CHARSET, "\xC1\xE1\xD9", u"\u0391\u03B1\u03A9"},
        {"Arial", RUSSIAN_CHARSET, "\xC0\xFF", u"\u0410\u044F"},
        {"Arial", EASTEUROPE_CHARSET, "\xA5\xB9", u"\u0104\u0105"},
        {"Symbol", SYMBOL_CHARSET, "ab", u"\uF061\uF062"},
        {"MS Gothic", SHIFTJIS_CHARSET, "\x82\xA0\x8A\xBF", u"\u3042\u6F22"},
        {"MS Gothic", SHIFTJIS_CHARSET, "a\x82", u"a\uFFFD"},
        {"Batang", HANGUL_CHARSET, "\xB0\xA1", u"\uAC00"},
    };
    CSurface s(16, 16, 32);
    for (UINT acp : {1252u, 1251u, 932u}) {
        ASSERT_TRUE(SetSystemACP(acp));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.face) + " " + std::to_string(c.charset) + " in " + std::to_string(acp));
            HGDIOBJ old = SelectObject(s.DC(), Font(c.face, -20, 0, c.charset));
            // Exactly the bytes: a lead byte at the end has nothing after it to read.
            const std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
            SIZE a{}, w{};
            ASSERT_TRUE(GetTextExtentPoint32A(s.DC(), bytes.data(), int(bytes.size()), &a));
            ASSERT_TRUE(GetTextExtentPoint32W(s.DC(), c.wide.data(), int(c.wide.size()), &w));
            EXPECT_EQ(a.cx, w.cx);
            EXPECT_GT(a.cx, 0);
            INT first = -1, wide = -2;
            const UINT code = bytes.size() >= 2 && IsDBCSLeadByteEx(CharsetToCodepage(c.charset), BYTE(bytes[0]))
                                  ? UINT(BYTE(bytes[0])) << 8 | BYTE(bytes[1])
                                  : BYTE(bytes[0]);
            EXPECT_TRUE(GetCharWidth32A(s.DC(), code, code, &first));
            EXPECT_TRUE(GetCharWidth32W(s.DC(), c.wide[0], c.wide[0], &wide));
            EXPECT_EQ(first, wide);
            DeleteObject(SelectObject(s.DC(), old));
        }
    }
}

// The one place antialiased glyphs reach a surface: the clip and the raster
// operation apply, coverage counts in sixteenths (the faintest not drawn) and
// mixes as Wine's text does (its values, within one level), indexed pixels
// take half or more.
TEST_F(GdiText, CoverageGoesThroughTheClipAndTheRasterOperation) {
    using namespace gdi;
    // Sixteenths 0, 1, 2, 8, 16, 16, 13, 16.
    const uint8_t coverage[8] = {0, 16, 40, 128, 255, 255, 200, 255};
    const struct {
        const char* what;
        int bits, rop;
        uint32_t pen, dest;
        bool restrict;
        std::vector<uint32_t> expected;
        int tolerance;
    } cases[] = {
        {"white on black", 32, R2_COPYPEN, 0xFFFFFF, 0, false,
         {0, 0, 0x686868, 0xBDBDBD, 0xFFFFFF, 0xFFFFFF, 0xE9E9E9, 0xFFFFFF}, 1},
        {"black on white", 32, R2_COPYPEN, 0, 0xFFFFFF, false,
         {0xFFFFFF, 0xFFFFFF, 0xF0F0F0, 0xBDBDBD, 0, 0, 0x7C7C7C, 0}, 1},
        {"the raster operation's result mixed in, the fourth byte kept", 32, R2_XORPEN, 0x00FF00, 0xAA00FF00, false,
         {0xAA00FF00, 0xAA00FF00, 0xAA00F000, 0xAA00BD00, 0xAA000000, 0xAA000000, 0xAA007C00, 0xAA000000}, 1},
        {"nothing drawn", 32, R2_NOP, 0xFFFFFF, 0, false, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"clipped to columns 2 to 5", 32, R2_COPYPEN, 0xFFFFFF, 0, true,
         {0, 0, 0x686868, 0xBDBDBD, 0xFFFFFF, 0xFFFFFF, 0, 0}, 1},
        {"5-6-5 channels", 16, R2_COPYPEN, 0xFFFF, 0, false,
         {0, 0, 0x686868, 0xBDBDBD, 0xFFFFFF, 0xFFFFFF, 0xE9E9E9, 0xFFFFFF}, 8},
        {"indexed pixels", 8, R2_COPYPEN, 200, 7, false, {7, 7, 7, 200, 200, 200, 200, 200}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CBitmap> surface;
        CBitmap* bitmap = NewBitmapObject(8, 1, c.bits, &surface);
        ASSERT_TRUE(bitmap);
        if (c.bits == 16) bitmap->m_oFormat = SPixelFormat::Direct(16, 0xF800, 0x07E0, 0x001F);
        for (int x = 0; x < 8; ++x) WritePixel(*bitmap, x, 0, c.dest);
        CClip clip(*bitmap);
        if (c.restrict) clip.Restrict(SBox{2, -5, 6, 5});
        const SPaint paint = SPaint::Solid(c.pen);
        CSpanWriter writer(*bitmap, clip, paint, c.rop);
        writer.Coverage(0, 0, coverage, 8);
        writer.Coverage(1, 0, coverage, 8);   // below the surface
        writer.Coverage(0, -8, coverage, 8);  // left of it
        for (int x = 0; x < 8; ++x) {
            const uint32_t got = ReadPixel(*bitmap, x, 0), want = c.expected[size_t(x)];
            if (c.bits == 8) {
                EXPECT_EQ(got, want) << "x " << x;
                continue;
            }
            int g[3], w[3] = {int(want >> 16 & 255), int(want >> 8 & 255), int(want & 255)};
            UnpackDirect(bitmap->m_oFormat, got, &g[0], &g[1], &g[2]);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[i], w[i], c.tolerance) << "x " << x << " channel " << i;
            if (c.bits == 32) {
                EXPECT_EQ(got >> 24, want >> 24) << "x " << x;
            }
        }
    }
}

// Every depth and the monochrome device bitmap: the same glyphs in the same
// place, antialiased only where pixels can be mixed.
TEST_F(GdiText, TextOnEveryDepthLandsInOnePlace) {
    RECT reference{};
    for (int bits : {32, 24, 16, 8, 4, 1}) {
        SCOPED_TRACE(bits);
        CSurface s(80, 30, bits);
        HGDIOBJ old = SelectObject(s.DC(), Font("Arial", -20));
        SetBkMode(s.DC(), TRANSPARENT);
        EXPECT_TRUE(TextOutA(s.DC(), 4, 2, "Hxg", 3));
        const RECT box = s.Box(RGB(0, 0, 0));
        if (bits == 32) reference = box;
        EXPECT_EQ(box.top, reference.top);
        EXPECT_EQ(box.bottom, reference.bottom);
        EXPECT_NEAR(box.left, reference.left, 1);
        EXPECT_NEAR(box.right, reference.right, 1);
        const int grey = s.Count([](COLORREF c) { return c != RGB(0, 0, 0) && c != RGB(255, 255, 255); });
        if (bits >= 16) {
            EXPECT_GT(grey, 20) << "antialiased";
        } else if (bits == 1) {
            EXPECT_EQ(grey, 0) << "two levels";
        }
        DeleteObject(SelectObject(s.DC(), old));
    }
    // A fresh memory context draws on its monochrome bitmap: black text on white.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP mono = CreateCompatibleBitmap(dc, 40, 24);
    HGDIOBJ oldBitmap = SelectObject(dc, mono);
    PatBlt(dc, 0, 0, 40, 24, WHITENESS);
    HGDIOBJ old = SelectObject(dc, Font("Arial", -20));
    EXPECT_TRUE(TextOutA(dc, 2, 0, "H", 1));
    EXPECT_EQ(GetPixel(dc, 4, 10), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 30, 10), RGB(255, 255, 255));
    DeleteObject(SelectObject(dc, old));
    SelectObject(dc, oldBitmap);
    DeleteObject(mono);
    DeleteDC(dc);
}

// Turned text's background is its cell turned with it, whatever the angle
// (Wine fills the upright box of a point near it, or nothing).
TEST_F(GdiText, TurnedTextFillsItsTurnedCell) {
    // "Wide" in the background colour on its background at (x, 60), TA_TOP | TA_LEFT.
    auto draw = [](CSurface& s, int escapement, int x, TEXTMETRICA* tm, SIZE* size) {
        HGDIOBJ old = SelectObject(s.DC(), Font("Arial", -18, escapement));
        SetBkColor(s.DC(), RGB(255, 255, 0));
        SetTextColor(s.DC(), RGB(255, 255, 0));
        GetTextMetricsA(s.DC(), tm);
        GetTextExtentPoint32A(s.DC(), "Wide", 4, size);
        EXPECT_TRUE(TextOutA(s.DC(), x, 60, "Wide", 4));
        DeleteObject(SelectObject(s.DC(), old));
    };
    for (int escapement : {0, 900, 1800, 2700}) {
        SCOPED_TRACE(escapement);
        CSurface s(120, 120, 32);
        TEXTMETRICA tm{};
        SIZE size{};
        draw(s, escapement, 60, &tm, &size);
        // The cell spans the width along the baseline and the height across it.
        const bool across = escapement % 1800 != 0;
        const LONG w = across ? tm.tmHeight : size.cx, h = across ? size.cx : tm.tmHeight;
        const LONG left = escapement == 0 || escapement == 900 ? 60 : 60 - w;
        const LONG top = escapement == 0 || escapement == 2700 ? 60 : 60 - h;
        const RECT box = s.Box(RGB(255, 255, 0));
        EXPECT_EQ(box.left, left);
        EXPECT_EQ(box.top, top);
        EXPECT_EQ(box.right, left + w);
        EXPECT_EQ(box.bottom, top + h);
    }
    // At 30 degrees: a parallelogram of about the cell's area, the reference point its corner.
    CSurface s(120, 120, 32);
    TEXTMETRICA tm{};
    SIZE size{};
    draw(s, 300, 30, &tm, &size);
    EXPECT_NEAR(s.Count([](COLORREF c) { return c == RGB(255, 255, 0); }), size.cx * tm.tmHeight, size.cx + tm.tmHeight);
    const RECT box = s.Box(RGB(255, 255, 0));
    EXPECT_NEAR(box.left, 30, 1) << "the corner's own pixel is on its edges";
    EXPECT_NEAR(box.top, 60 - size.cx / 2, 1);
}

// Sizes no page needs, and coordinates, advances, extras and justifications
// at the ends of their ranges: bounded, and quick.
TEST_F(GdiText, SizesAndCoordinatesNoPageNeedsStayBounded) {
    CSurface s(64, 64, 32);
    const auto start = std::chrono::steady_clock::now();
    const INT hugeDx[3] = {INT_MAX, INT_MIN, INT_MAX};
    for (int height : {-16384, INT_MIN, INT_MAX, -300}) {
        for (int escapement : {0, 450, INT_MAX}) {
            SCOPED_TRACE(std::to_string(height) + " " + std::to_string(escapement));
            HGDIOBJ old = SelectObject(s.DC(), Font("Times New Roman", height, escapement));
            SIZE size{};
            EXPECT_TRUE(GetTextExtentPoint32A(s.DC(), "Wg", 2, &size));
            EXPECT_GE(size.cx, 0);
            EXPECT_TRUE(TextOutA(s.DC(), 0, 0, "Wg", 2));
            EXPECT_TRUE(TextOutA(s.DC(), INT_MIN, INT_MAX, "Wg", 2));
            EXPECT_TRUE(ExtTextOutA(s.DC(), INT_MAX, 0, ETO_CLIPPED | ETO_OPAQUE,
                                    std::data({RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}}), "abc", 3, hugeDx));
            DeleteObject(SelectObject(s.DC(), old));
        }
    }
    SetTextCharacterExtra(s.DC(), INT_MAX);
    EXPECT_TRUE(SetTextJustification(s.DC(), INT_MIN, 1));
    SetTextAlign(s.DC(), TA_UPDATECP | TA_RIGHT);
    EXPECT_TRUE(TextOutA(s.DC(), 0, 0, "a b c", 5));
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32A(s.DC(), "a b c", 5, &size));
    SetMapMode(s.DC(), MM_ANISOTROPIC);
    SetViewportExtEx(s.DC(), INT_MAX, 1, nullptr);
    EXPECT_TRUE(TextOutA(s.DC(), 1, 1, "scaled", 6));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A font keeps drawing while selected after it is deleted, goes when let
// go of, and comes back with the state it was saved in.
TEST_F(GdiText, FontsFollowSelectionDeletionAndSavedStates) {
    CSurface s(16, 16, 32);
    HDC dc = s.DC();
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
    for (int id = OEM_FIXED_FONT; id <= DEFAULT_GUI_FONT; ++id) {
        if (id == DEFAULT_PALETTE) continue;
        EXPECT_EQ(GetObjectType(GetStockObject(id)), OBJ_FONT) << id;
        EXPECT_TRUE(DeleteObject(GetStockObject(id)));
        EXPECT_EQ(GetObjectType(GetStockObject(id)), OBJ_FONT) << "stock fonts stay";
    }
    HFONT small = Font("Arial", -10), large = Font("Arial", -30);
    const int64_t objects = gdi_test::LiveObjects();
    HGDIOBJ old = SelectObject(dc, small);
    SIZE a{}, b{};
    GetTextExtentPoint32A(dc, "Hello", 5, &a);
    EXPECT_EQ(SaveDC(dc), 1);
    EXPECT_EQ(SelectObject(dc, large), small);
    GetTextExtentPoint32A(dc, "Hello", 5, &b);
    EXPECT_GT(b.cx, 2 * a.cx);
    EXPECT_TRUE(RestoreDC(dc, -1));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), small);
    GetTextExtentPoint32A(dc, "Hello", 5, &b);
    EXPECT_EQ(b.cx, a.cx);
    // Deleted while selected: still drawn with, gone once deselected.
    EXPECT_TRUE(DeleteObject(small));
    EXPECT_TRUE(GetTextExtentPoint32A(dc, "Hello", 5, &b));
    EXPECT_EQ(b.cx, a.cx);
    SelectObject(dc, old);
    EXPECT_EQ(GetObjectType(small), 0u);
    EXPECT_EQ(gdi_test::LiveObjects(), objects - 1);
    DeleteObject(large);
    // A mapping changed after the font was selected reaches the next call.
    SelectObject(dc, large = Font("Arial", -20));
    TEXTMETRICA upright{}, tall{};
    GetTextMetricsA(dc, &upright);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetViewportExtEx(dc, 1, 2, nullptr);
    GetTextMetricsA(dc, &tall);
    EXPECT_EQ(tall.tmHeight, upright.tmHeight);
    EXPECT_GT(tall.tmAveCharWidth, upright.tmAveCharWidth + upright.tmAveCharWidth / 2) << "twice the pixels, the same logical height";
    DeleteObject(SelectObject(dc, old));
    gdi_test::Reset();  // the font deleted while selected was a misuse on purpose
}

// A face name that fills its field without a zero is read to its end and no further.
TEST_F(GdiText, FaceNamesFillingTheirFieldAreCut) {
    LOGFONTA a{};
    std::memset(a.lfFaceName, 'A', LF_FACESIZE);
    LOGFONTW w{};
    for (WCHAR& c : w.lfFaceName) c = u'W';
    CSurface s(16, 16, 32);
    for (HFONT font : {CreateFontIndirectA(&a), CreateFontIndirectW(&w)}) {
        ASSERT_NE(font, nullptr);
        HGDIOBJ old = SelectObject(s.DC(), font);
        char face[64] = {};
        EXPECT_GT(GetTextFaceA(s.DC(), sizeof face, face), 0);
        EXPECT_STREQ(face, "Liberation Sans") << "no such face: one by pitch and family";
        DeleteObject(SelectObject(s.DC(), old));
    }
}

// What the path and metafile code build on: the layout of an output spans
// what the extent calls measure, and ends where the current position goes.
TEST_F(GdiText, LayoutSpansWhatTheExtentMeasures) {
    CSurface s(16, 16, 32);
    HDC dc = s.DC();
    HGDIOBJ old = SelectObject(dc, Font("Times New Roman", -22));
    const struct {
        int extra, breakExtra, breaks;
        UINT align;
    } cases[] = {{0, 0, 0, TA_UPDATECP}, {3, 0, 0, TA_UPDATECP}, {0, 17, 3, TA_UPDATECP}, {-2, 9, 2, TA_UPDATECP | TA_RIGHT}};
    const char text[] = "a bc de f";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        SetTextCharacterExtra(dc, c.extra);
        SetTextJustification(dc, c.breakExtra, c.breaks);
        SetTextAlign(dc, c.align);
        MoveToEx(dc, 100, 50, nullptr);
        SIZE size{};
        ASSERT_TRUE(GetTextExtentPoint32A(dc, text, 9, &size));
        gdi::STextCall call;
        call.pBytes = text;
        call.nCount = 9;
        gdi::STextLayout layout;
        gdi::CGdiLock lock;
        ASSERT_TRUE(gdi::LayoutText(*gdi::FindDC(dc), call, &layout));
        EXPECT_EQ(layout.nWidth, size.cx);
        EXPECT_EQ(layout.aPens.back(), size.cx);
        ASSERT_TRUE(layout.bMovesCurrent);
        EXPECT_EQ(layout.ptNewCurrent.x, c.align & TA_RIGHT ? 100 - size.cx : 100 + size.cx);
        EXPECT_EQ(layout.ptNewCurrent.y, 50);
    }
    SetTextJustification(dc, 0, 0);
    DeleteObject(SelectObject(dc, old));
}

}  // namespace
