// The pre-scan over records built here byte by byte: the bounds with and
// without mapping records, the object table and the selected font with its
// substitute faces, text boxes, and records whose counts do not fit them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/identify/Module.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/language/ConnectLanguage.h"
#include "tests/support/Tools.h"
#include "vector/metafile/metaprescan.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A WMF record: size in words, function, 16-bit parameters.
Bytes Wmf(uint16_t function, std::initializer_list<int> params) {
    Bytes r;
    AppendLE32(r, uint32_t(3 + params.size()));
    AppendLE16(r, function);
    for (int p : params) AppendLE16(r, uint16_t(int16_t(p)));
    return r;
}

// A WMF record whose parameters are raw bytes (padded to words).
Bytes WmfRaw(uint16_t function, Bytes params) {
    if (params.size() % 2) params.push_back(0);
    Bytes r;
    AppendLE32(r, uint32_t(3 + params.size() / 2));
    AppendLE16(r, function);
    r.insert(r.end(), params.begin(), params.end());
    return r;
}

// An EMF record of 32-bit words after type and size.
Bytes Emf(uint32_t type, std::initializer_list<int64_t> words) {
    Bytes r;
    AppendLE32(r, type);
    AppendLE32(r, uint32_t(8 + 4 * words.size()));
    for (int64_t w : words) AppendLE32(r, uint32_t(w));
    return r;
}

Bytes LogFont16(int height, uint8_t charset, uint8_t pitchAndFamily, const std::string& face, int escapement = 0) {
    Bytes f;
    AppendLE16(f, uint16_t(int16_t(height)));
    AppendLE16(f, 0);
    AppendLE16(f, uint16_t(escapement));
    AppendLE16(f, 0);
    AppendLE16(f, 400);
    f.insert(f.end(), {0, 0, 0, charset, 0, 0, 0, pitchAndFamily});
    Bytes name(32, 0);
    std::memcpy(name.data(), face.data(), std::min<size_t>(face.size(), 32));
    f.insert(f.end(), name.begin(), name.end());
    return f;
}

Bytes EmfFont(uint32_t index, int height, uint8_t charset, uint8_t pitchAndFamily, const std::u16string& face,
              int escapement = 0, uint32_t size = 332) {
    Bytes r;
    AppendLE32(r, 82);
    AppendLE32(r, size);
    AppendLE32(r, index);
    AppendLE32(r, uint32_t(height));
    AppendLE32(r, 0);
    AppendLE32(r, uint32_t(escapement));
    AppendLE32(r, uint32_t(escapement));
    AppendLE32(r, 400);
    r.insert(r.end(), {0, 0, 0, charset, 0, 0, 0, pitchAndFamily});
    for (int i = 0; i < 32; ++i) AppendLE16(r, i < int(face.size()) ? uint16_t(face[i]) : 0);
    r.resize(size, 0);
    return r;
}

class MetaPrescanTest : public ::testing::Test {
protected:
    void SetUp() override {
        static CFileFormatsApp* volatile app = &theApp;  // links the module that binds the catalogue
        (void)app;
        CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources");
        std::memset(static_cast<void*>(&m_ctx), 0, sizeof(m_ctx));
        InitDCState(&m_ctx.oDC);
        m_hdc = GetDC(nullptr);
    }
    void TearDown() override {
        ClearMetaObjects(&m_ctx);
        ReleaseDC(nullptr, m_hdc);
        CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language");
    }
    // Each record in a block of exactly its size: a read past it shows
    // under the sanitizers.
    int RunWmf(const std::vector<Bytes>& records) {
        for (const Bytes& r : records) {
            std::unique_ptr<uint8_t[]> copy(new uint8_t[r.size()]);
            std::memcpy(copy.get(), r.data(), r.size());
            int go = WmfPrescanProc(m_hdc, nullptr, reinterpret_cast<METARECORD*>(copy.get()), 0,
                                    reinterpret_cast<LPARAM>(&m_ctx));
            if (!go) return 0;
        }
        return 1;
    }
    int RunEmf(const std::vector<Bytes>& records) {
        for (const Bytes& r : records) {
            std::unique_ptr<uint8_t[]> copy(new uint8_t[r.size()]);
            std::memcpy(copy.get(), r.data(), r.size());
            int go = EmfPrescanProc(m_hdc, nullptr, reinterpret_cast<const ENHMETARECORD*>(copy.get()), 0,
                                    reinterpret_cast<LPARAM>(&m_ctx));
            if (!go) return 0;
        }
        return 1;
    }
    void ExpectWindow(int32_t x, int32_t y, int32_t cx, int32_t cy) {
        EXPECT_EQ(m_ctx.oDC.nWindowOrgX, x);
        EXPECT_EQ(m_ctx.oDC.nWindowOrgY, y);
        EXPECT_EQ(m_ctx.oDC.nWindowExtX, cx);
        EXPECT_EQ(m_ctx.oDC.nWindowExtY, cy);
    }
    SMetaImportContext m_ctx;
    HDC m_hdc = nullptr;
};

TEST_F(MetaPrescanTest, NothingDrawnLeavesTheBoundsUnset) {
    ASSERT_EQ(RunWmf({Wmf(0x0201, {0xFF, 0xFF}), Wmf(0x0000, {})}), 1);
    EXPECT_EQ(m_ctx.nRecordTotal, 2u);
    ExpectWindow(kMetaOriginUnset, kMetaOriginUnset, 1, 1);
    EXPECT_EQ(m_ctx.wMapFlags, 0);
}

TEST_F(MetaPrescanTest, WmfDrawingGrowsTheBoundsUntilAMappingRecord) {
    ASSERT_EQ(RunWmf({Wmf(0x041B, {60, 50, 20, 10}),               // rectangle 10,20 - 50,60
                      Wmf(0x0325, {2, -5, 30, 70, 40}),            // polyline (-5,30) (70,40)
                      Wmf(0x0214, {0, 0}), Wmf(0x0213, {90, 0})}),  // line (0,0) - (0,90)
              1);
    ExpectWindow(-5, 0, 75, 90);

    // After SetWindowOrg/SetWindowExt the window is theirs; drawing changes nothing.
    ASSERT_EQ(RunWmf({Wmf(0x020B, {-10, -20}), Wmf(0x020C, {300, 400}), Wmf(0x041B, {900, 900, -500, -500})}), 1);
    ExpectWindow(-20, -10, 400, 300);
    EXPECT_EQ(m_ctx.nMaxWindowExtX, 400);
    EXPECT_EQ(m_ctx.nMaxWindowExtY, 300);
    EXPECT_TRUE(m_ctx.wMapFlags & kMetaMapSeen);

    // Scaling: a zero denominator leaves its extent.
    ASSERT_EQ(RunWmf({Wmf(0x0410, {0, 5, 2, 1})}), 1);
    ExpectWindow(-20, -10, 200, 300);
}

TEST_F(MetaPrescanTest, EmfDrawingStillLowersTheOrigin) {
    ASSERT_EQ(RunEmf({Emf(10, {0, 0}), Emf(9, {100, 100}), Emf(43, {-30, -40, 10, 10}),
                      Emf(9, {50, 500})}),  // the extent never shrinks
              1);
    ExpectWindow(-30, -40, 100, 500);
    EXPECT_EQ(m_ctx.wMapFlags & (kMetaMapSeen | kMetaWindowOrgSeen), kMetaMapSeen | kMetaWindowOrgSeen);
}

TEST_F(MetaPrescanTest, EmfPolyRecordsWithoutMapping) {
    Bytes poly16 = Emf(87, {0, 0, 0, 0, 2});  // bounds, count 2, then 16-bit points
    AppendLE16(poly16, uint16_t(int16_t(-7)));
    AppendLE16(poly16, 3);
    AppendLE16(poly16, 20);
    AppendLE16(poly16, 11);
    StoreLE32(poly16.data() + 4, uint32_t(poly16.size()));
    ASSERT_EQ(RunEmf({poly16, Emf(41, {100, 100, 5, 0, 0})}), 1);  // angle arc, radius 5
    ExpectWindow(-7, 3, 112, 102);
}

TEST_F(MetaPrescanTest, CountsThatDoNotFitTheirRecordSkipIt) {
    Bytes shortText = Wmf(0x0521, {40, 0x6261});  // 40 bytes announced, 2 present
    Bytes extText = Wmf(0x0A32, {10, 10, 300, 0, 0x6261});
    Bytes polyPolygon = Wmf(0x0538, {2, 2, 30000, 1, 1, 2, 2});
    Bytes polyline = Wmf(0x0325, {0x7FFF, 1, 1});
    Bytes emfPoly = Emf(4, {0, 0, 0, 0, 0x40000000, 5, 5});
    Bytes emfPolyPoly = Emf(8, {0, 0, 0, 0, 0x3FFFFFFF, 2, 1, 1});
    Bytes emfText = Emf(84, {0, 0, 0, 0, 1, 0, 0, 5, 5, 1000, 76, 0, 0, 0, 0, 0, 0});
    Bytes emfTextFar = Emf(84, {0, 0, 0, 0, 1, 0, 0, 5, 5, 2, 0x7FFFFFF0, 0, 0, 0, 0, 0, 0});
    Bytes truncated = Emf(43, {1});  // a rectangle without its box
    ASSERT_EQ(RunWmf({shortText, extText, polyPolygon, polyline}), 1);
    ASSERT_EQ(RunEmf({emfPoly, emfPolyPoly, emfText, emfTextFar, truncated}), 1);
    EXPECT_EQ(m_ctx.nRecordTotal, 9u);
    ExpectWindow(kMetaOriginUnset, kMetaOriginUnset, 1, 1);
}

TEST_F(MetaPrescanTest, WmfFontsWithoutAFaceGetASubstitute) {
    struct {
        uint8_t charset, family;
        const char* face;
    } cases[] = {{0, 0x10, "Times New Roman"}, {255, 0x30, "Courier New"}, {1, 0x20, "Arial"},
                 {2, 0x10, "Symbol"},          {128, 0x10, "Arial"}};
    for (const auto& c : cases) {
        ClearMetaObjects(&m_ctx);
        ASSERT_EQ(RunWmf({WmfRaw(0x02FB, LogFont16(-24, c.charset, c.family, "")), Wmf(0x012D, {0})}), 1);
        EXPECT_STREQ(m_ctx.oDC.oFont.lfFaceName, c.face);
        EXPECT_EQ(m_ctx.oDC.oFont.lfHeight, -24);
        EXPECT_EQ(m_ctx.oDC.oFont.lfCharSet, c.charset);
    }
    // A face of 32 bytes without its zero keeps 31 of them and a zero.
    ClearMetaObjects(&m_ctx);
    ASSERT_EQ(RunWmf({WmfRaw(0x02FB, LogFont16(-24, 0, 0, std::string(32, 'Q'))), Wmf(0x012D, {0})}), 1);
    EXPECT_EQ(std::string(m_ctx.oDC.oFont.lfFaceName), std::string(31, 'Q'));
    // Other objects are not loaded as fonts; deleted objects free their index.
    ASSERT_EQ(RunWmf({WmfRaw(0x02FA, Bytes(10, 1)), Wmf(0x01F0, {1}), WmfRaw(0x02FC, Bytes(8, 2))}), 1);
    uint8_t* data = nullptr;
    uint32_t kind = 0;
    FindMetaObject(&data, &kind, 1, &m_ctx);
    EXPECT_EQ(kind, kMetaObjBrush);
    FindMetaObject(&data, &kind, 0, &m_ctx);
    EXPECT_EQ(kind, kMetaObjFont);
}

TEST_F(MetaPrescanTest, EmfFontsTakeTheirSubstituteFromTheCatalogue) {
    kff_test::CTempDir dir;
    std::ofstream(dir.File("KelmFileFormatsrc.txt"))
        << "9537\tLiberation Serif\n9538\tLiberation Mono\n9539\tLiberation Sans\n9540\tStandard Symbols PS\n";
    CConnectLanguage::Instance()->SetPath(dir.Path().c_str());
    struct {
        uint8_t charset, family;
        const char* face;
    } cases[] = {{0, 0x10, "Liberation Serif"}, {0, 0x30, "Liberation Mono"}, {2, 0x10, "Standard Symbols PS"},
                 {128, 0x10, "Liberation Sans"}};
    int32_t index = 1;
    for (const auto& c : cases) {
        ASSERT_EQ(RunEmf({EmfFont(uint32_t(index), -20, c.charset, c.family, u""), Emf(37, {index})}), 1);
        EXPECT_STREQ(m_ctx.oDC.oFont.lfFaceName, c.face);
        EXPECT_EQ(m_ctx.oDC.oFont.lfHeight, 20);  // the measured character height
        EXPECT_GT(m_ctx.oDC.nFontAscent, 0);
        ++index;
    }
    // A named face converts from UTF-16; a short record is zero-filled;
    // stock objects are ignored.
    ASSERT_EQ(RunEmf({EmfFont(9, 30, 0, 0, u"Arial", 900, 104), Emf(37, {9}), Emf(37, {int64_t(0x8000000D)})}), 1);
    EXPECT_STREQ(m_ctx.oDC.oFont.lfFaceName, "Arial");
    EXPECT_EQ(m_ctx.oDC.oFont.lfEscapement, 900);
    EXPECT_EQ(m_ctx.oDC.oFont.lfHeight, 30);
}

TEST_F(MetaPrescanTest, TextBoxesFollowAlignmentAndEscapement) {
    SMetaDCState& dc = m_ctx.oDC;
    std::strcpy(dc.oFont.lfFaceName, "Arial");
    dc.oFont.lfHeight = -40;
    POINT reference{1000, 1000};
    RECT box{};
    dc.nTextAlign = 0;
    MeasureTextBox("Hello world", 11, &dc, &box, &reference, m_hdc);
    EXPECT_EQ(box.left, 1000);
    EXPECT_EQ(box.top, 1000);
    int width = box.right - box.left, height = box.bottom - box.top;
    EXPECT_GT(width, height);

    dc.nTextAlign = 2 | 8;  // right, bottom
    MeasureTextBox("Hello world", 11, &dc, &box, &reference, m_hdc);
    EXPECT_EQ(box.right, 1000);
    EXPECT_EQ(box.bottom, 1000);

    // Centred on the baseline, turned by 90 degrees: taller than wide, around the point.
    dc.nTextAlign = 6 | 0x18;
    dc.oFont.lfEscapement = 900;
    MeasureTextBox("Hello world", 11, &dc, &box, &reference, m_hdc);
    EXPECT_GT(box.bottom - box.top, box.right - box.left);
    EXPECT_LT(box.top, 1000);
    EXPECT_GT(box.bottom, 1000);
    EXPECT_LT(box.left, 1000);
    EXPECT_GT(box.right, 1000);
    EXPECT_NEAR(box.bottom - box.top, width, 2);

    // The same text as UTF-16 measures the same.
    RECT wide{};
    MeasureTextBox(u"Hello world", 11, &dc, &wide, &reference, m_hdc);
    EXPECT_EQ(wide.top, box.top);
    EXPECT_EQ(wide.bottom, box.bottom);

    // An alignment outside the known ones: a unit box.
    dc.nTextAlign = 4;
    dc.oFont.lfEscapement = 0;
    MeasureTextBox("Hello", 5, &dc, &box, &reference, m_hdc);
    EXPECT_EQ(box.right - box.left, 1);
    EXPECT_EQ(box.bottom - box.top, 1);
}

TEST_F(MetaPrescanTest, TextRecordsIncludeTheirBoxes) {
    // TEXTOUT "Hi" at (100, 200), top-left aligned.
    ASSERT_EQ(RunWmf({Wmf(0x0521, {2, 0x6948, 200, 100})}), 1);
    EXPECT_EQ(m_ctx.oDC.nWindowOrgX, 100);
    EXPECT_EQ(m_ctx.oDC.nWindowOrgY, 200);
    EXPECT_GT(m_ctx.oDC.nWindowExtX, 1);
    EXPECT_GT(m_ctx.oDC.nWindowExtY, 1);

    // EXTTEXTOUTW at (-50, -60).
    Bytes text = Emf(84, {0, 0, 0, 0, 1, 0, 0, -50, -60, 3, 76, 0, 0, 0, 0, 0, 0});
    for (char16_t ch : std::u16string(u"abc")) AppendLE16(text, ch);
    AppendLE16(text, 0);
    StoreLE32(text.data() + 4, uint32_t(text.size()));
    ASSERT_EQ(RunEmf({text}), 1);
    EXPECT_EQ(m_ctx.oDC.nWindowOrgX, -50);
    EXPECT_EQ(m_ctx.oDC.nWindowOrgY, -60);
    EXPECT_GT(m_ctx.oDC.nWindowExtX, 150);
}

TEST_F(MetaPrescanTest, StretchedBitmapsAreFlagged) {
    // DIBSTRETCHBLT: rop (2 words), source height, width, y, x, then destination height, width, y, x.
    ASSERT_EQ(RunWmf({Wmf(0x0B41, {0x20, 0xCC, 0, 0, 10, 10, 80, 120, 5, 6})}), 1);
    EXPECT_TRUE(m_ctx.wMapFlags & kMetaStretchSeen);
    ExpectWindow(6, 5, 120, 80);
}

}  // namespace
