// The import context's object table, queues and saved states, the font
// measuring and default faces, the double-byte walks, the DIB sizes, the
// path-list helpers and the text group header.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/identify/Module.h"
#include "platform/language/ConnectLanguage.h"
#include "vector/common/CurveFitter.h"
#include "vector/metafile/metacommon.h"

namespace {

// Gives each test a zeroed import context with a fresh DC state. The object table and the saved
// states are freed afterwards, but not the shape and bitmap queues, so a test that fills those
// must empty them itself.
class MetaCommonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The static test program links the library's module (which binds
        // the catalogue) only when something refers to it.
        static CFileFormatsApp* volatile app = &theApp;
        (void)app;
        CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources");
        // The list heads and counts must be zero before anything is added, since the table and the
        // queues are followed from these pointers.
        std::memset(static_cast<void*>(&m_ctx), 0, sizeof(m_ctx));
        InitDCState(&m_ctx.oDC);
    }
    void TearDown() override {
        ClearMetaObjects(&m_ctx);
        FreeSavedDCStates(&m_ctx.oDC);
        // The language object is a singleton and outlives the fixture, so its path is turned away
        // from the resources again.
        CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language");
    }
    // Gives the indices in list order, unsorted, so the tests also see where a node was linked in.
    std::vector<int32_t> Indices() const {
        std::vector<int32_t> out;
        for (SMetaObjectNode* n = m_ctx.pObjectHead; n; n = n->pNext) out.push_back(n->nIndex);
        return out;
    }
    SMetaImportContext m_ctx;
};

TEST_F(MetaCommonTest, InitialStateHasTheDocumentedValues) {
    const SMetaDCState& dc = m_ctx.oDC;
    EXPECT_EQ(dc.nMapMode, 1);
    // The origin starts as a marker and not as 0, which keeps "never set" apart from a real origin
    // of 0.
    EXPECT_EQ(dc.nWindowOrgX, kMetaOriginUnset);
    EXPECT_EQ(dc.nWindowExtX, 1);
    EXPECT_EQ(dc.nViewportExtY, 1);
    EXPECT_EQ(dc.crTextColor, 7u);
    EXPECT_EQ(dc.nROP2, 13);
    EXPECT_FLOAT_EQ(dc.fMiterLimit, 10.0f);
    EXPECT_EQ(dc.dScaleX, 1.0);
    EXPECT_NE(dc.oFont.lfHeight, 0);
    EXPECT_NE(dc.oFont.lfFaceName[0], 0);
}

TEST_F(MetaCommonTest, WmfIndicesReuseTheLowestFreeOne) {
    // The arrays are handed over to the table; the test never deletes them. The index 0 passed
    // here leaves the choice to the table.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(AddMetaObject(new uint8_t[4](), kMetaObjPen, &m_ctx, 0), 1);
    EXPECT_EQ(Indices(), (std::vector<int32_t>{0, 1, 2}));
    DeleteMetaObject(1, &m_ctx);
    EXPECT_EQ(m_ctx.nObjectCount, 2u);
    // Index 1 is free between 0 and 2, so the brush gets 1, and the font after it gets 3.
    AddMetaObject(nullptr, kMetaObjBrush, &m_ctx, 0);
    AddMetaObject(nullptr, kMetaObjFont, &m_ctx, 0);
    // The reused index also stands in its sorted place in the list: the brush was linked between 0
    // and 2, not appended.
    EXPECT_EQ(Indices(), (std::vector<int32_t>{0, 1, 2, 3}));
    uint8_t* data = nullptr;
    uint32_t kind = 0;
    FindMetaObject(&data, &kind, 1, &m_ctx);
    EXPECT_EQ(kind, kMetaObjBrush);
    FindMetaObject(&data, &kind, 3, &m_ctx);
    EXPECT_EQ(kind, kMetaObjFont);
    EXPECT_EQ(m_ctx.pObjectTail->nIndex, 3);

    // Deleting the tail keeps the tail pointer right for the next append.
    DeleteMetaObject(3, &m_ctx);
    EXPECT_EQ(m_ctx.pObjectTail->nIndex, 2);
    DeleteMetaObject(42, &m_ctx);  // not in the table: nothing changes
    EXPECT_EQ(m_ctx.nObjectCount, 3u);
    ClearMetaObjects(&m_ctx);
    EXPECT_EQ(m_ctx.pObjectHead, nullptr);
    EXPECT_EQ(m_ctx.nObjectCount, 0u);
    // Both variables still hold values from the lookups above, so a failed lookup has to overwrite
    // them with null and kMetaObjNone.
    FindMetaObject(&data, &kind, 0, &m_ctx);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(kind, kMetaObjNone);
}

TEST_F(MetaCommonTest, DeletingTheOnlyObjectStartsAgainAtZero) {
    AddMetaObject(nullptr, kMetaObjPen, &m_ctx, 0);
    DeleteMetaObject(0, &m_ctx);
    EXPECT_EQ(m_ctx.pObjectHead, nullptr);
    EXPECT_EQ(m_ctx.pObjectTail, nullptr);
    EXPECT_EQ(m_ctx.nObjectCount, 0u);
    AddMetaObject(nullptr, kMetaObjPen, &m_ctx, 0);
    EXPECT_EQ(Indices(), (std::vector<int32_t>{0}));

    // Explicit (EMF) indices are stored as given.
    AddMetaObject(nullptr, kMetaObjFont, &m_ctx, 7);
    AddMetaObject(nullptr, kMetaObjBrush, &m_ctx, 3);
    // Explicit indices are appended in the order of arrival and not sorted, so 7 stands before 3.
    EXPECT_EQ(Indices(), (std::vector<int32_t>{0, 7, 3}));
}

TEST_F(MetaCommonTest, QueuesNumberTheirNodes) {
    // The nodes live on the stack and the queue merely links them, so they must all be popped
    // before the test ends.
    SMetaShapeNode shapes[4] = {};
    for (int i = 0; i < 3; ++i) AppendShapeNode(&m_ctx, &shapes[i]);
    EXPECT_EQ(m_ctx.pShapeTail->nIndex, 3u);
    EXPECT_TRUE(m_ctx.wMapFlags & kMetaShapeBuilt);
    SMetaShapeNode* popped = nullptr;
    PopShapeNode(&m_ctx, &popped);
    EXPECT_EQ(popped, &shapes[0]);
    EXPECT_EQ(popped->pNext, nullptr);
    // Popping the head renumbers the shapes that stay: the tail goes from 3 to 2, and the next
    // node appended gets 3 again.
    EXPECT_EQ(m_ctx.pShapeTail->nIndex, 2u);
    AppendShapeNode(&m_ctx, &shapes[3]);
    EXPECT_EQ(shapes[3].nIndex, 3u);
    for (int i = 0; i < 3; ++i) PopShapeNode(&m_ctx, &popped);
    EXPECT_EQ(m_ctx.pShapeHead, nullptr);
    EXPECT_EQ(m_ctx.pShapeTail, nullptr);
    // An empty queue sets the result to null, replacing the pointer left by the pop before.
    PopShapeNode(&m_ctx, &popped);
    EXPECT_EQ(popped, nullptr);

    SBitmapNode bitmaps[2] = {};
    AppendBitmapNode(&m_ctx, &bitmaps[0]);
    AppendBitmapNode(&m_ctx, &bitmaps[1]);
    SBitmapNode* b = nullptr;
    PopBitmapNode(&m_ctx, &b);
    EXPECT_EQ(b, &bitmaps[0]);
    EXPECT_EQ(bitmaps[1].nIndex, 2u);  // the bitmap queue keeps its numbers
    PopBitmapNode(&m_ctx, &b);
    PopBitmapNode(&m_ctx, &b);
    EXPECT_EQ(b, nullptr);
}

TEST_F(MetaCommonTest, RestoreDCLevels) {
    // The state is marked by its text colour: 1 before any save, 2 after the
    // first, 3 after the second.
    struct {
        // A positive level names a save counted from 1, and a negative one goes back a single
        // save, however large it is. Zero goes back to the first save. A level above the depth
        // changes nothing.
        int32_t level;
        COLORREF colour;
        int32_t depth;
    } cases[] = {{-1, 2, 1}, {-5, 2, 1}, {1, 1, 0}, {2, 2, 1}, {0, 1, 0}, {3, 3, 2}};
    // After two saves the depth is 2 and the colour 3. Level 2 brings back the second save, so
    // colour 2 and depth 1; level 1 brings back the first, so colour 1 and depth 0; level 3 leaves
    // colour 3 and depth 2.
    for (const auto& c : cases) {
        m_ctx.hPlayDC = CreateCompatibleDC(nullptr);
        m_ctx.oDC.crTextColor = 1;
        ASSERT_TRUE(SaveDCState(&m_ctx));
        m_ctx.oDC.crTextColor = 2;
        ASSERT_TRUE(SaveDCState(&m_ctx));
        m_ctx.oDC.crTextColor = 3;
        RestoreDCState(&m_ctx, c.level);
        EXPECT_EQ(m_ctx.oDC.crTextColor, c.colour) << c.level;
        EXPECT_EQ(m_ctx.oDC.nSaveDepth, c.depth) << c.level;
        // Some levels leave states saved, and the next round counts on starting at depth 0.
        FreeSavedDCStates(&m_ctx.oDC);
        DeleteDC(m_ctx.hPlayDC);
    }
}

TEST_F(MetaCommonTest, MeasuredHeightReplacesTheRequestedOne) {
    SMetaDCState& dc = m_ctx.oDC;
    std::strcpy(dc.oFont.lfFaceName, "Arial");
    for (int32_t requested : {-20, 20}) {
        // Set anew in each round, because MeasureDCFont overwrites it with the measured height. A
        // negative height asks for the character height, a positive one for the cell height.
        dc.oFont.lfHeight = requested;
        dc.oFont.lfWidth = 0;
        MeasureDCFont(&dc);
        EXPECT_GT(dc.nFontAscent, 0);
        EXPECT_GT(dc.nFontDescent, 0);
        // Both ask for 20: a character height of 20, or a cell of 20.
        EXPECT_EQ(dc.oFont.lfHeight, 20) << requested;
    }
    // A zero window extent from a file is measured as 1, not divided by.
    dc.nWindowExtX = 0;
    dc.nWindowExtY = 0;
    dc.oFont.lfHeight = -20;
    MeasureDCFont(&dc);
    // The viewport extent is still 1, so taking the zero extents as 1 gives a scale of one and the
    // same 20 as before.
    EXPECT_EQ(dc.oFont.lfHeight, 20);
}

TEST_F(MetaCommonTest, DefaultFacesComeFromTheCatalogueAndResolve) {
    struct {
        BYTE charset, family;
        UINT id;
        const char* face;
    } cases[] = {{0, 0x10, 9537, "Times New Roman"}, {1, 0x30, 9538, "Courier New"}, {255, 0x20, 9539, "Arial"},
                 {2, 0x10, 9540, "Symbol"},          {128, 0x10, 9539, "Arial"}};
    // The matching below passes a null configuration, which means fontconfig's current one, so the
    // library is set up first.
    FcInit();
    for (const auto& c : cases) {
        // The charset is weighed before the family: 2 gives Symbol and 128 gives Arial, though
        // both come with family 0x10, which gives Times New Roman for charset 0.
        EXPECT_EQ(DefaultFaceTextId(c.charset, c.family), c.id);
        LOGFONTA font{};
        font.lfCharSet = c.charset;
        font.lfPitchAndFamily = c.family;
        ApplyDefaultFace(&font);
        EXPECT_STREQ(font.lfFaceName, c.face);

        // fontconfig has a face for it, not only its last-resort fallback.
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(c.face));
        // fontconfig wants both substitutions made on the pattern before it is matched, the
        // configured rules first and the defaults second.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        ASSERT_NE(match, nullptr);
        FcChar8* family = nullptr;
        FcPatternGetString(match, FC_FAMILY, 0, &family);
        // The string belongs to the matched pattern, so it is copied before that pattern is
        // destroyed.
        std::string got = reinterpret_cast<const char*>(family);
        // FcFontMatch returns the nearest font it has, however poor, so a match alone proves
        // little and the family name is checked too.
        EXPECT_TRUE(got.find("Liberation") != std::string::npos || got.find("Symbol") != std::string::npos ||
                    got == c.face)
            << c.face << " -> " << got;
        FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    // A named face is kept; a missing text leaves the face empty.
    LOGFONTA named{};
    std::strcpy(named.lfFaceName, "Courier New");
    ApplyDefaultFace(&named);
    EXPECT_STREQ(named.lfFaceName, "Courier New");
    char buffer[64];
    // An unknown id gives null instead of the buffer, so callers have to test the result before
    // using it.
    EXPECT_EQ(LoadResourceText(65000, buffer, sizeof(buffer)), nullptr);
    EXPECT_STREQ(LoadResourceText(9529, buffer, sizeof(buffer)), "Rectangle");
}

TEST_F(MetaCommonTest, DoubleByteWalksStayInsideTheLength) {
    const char text[] = {'a', 'b', char(0x82), char(0xA0)};
    // 0x82 0xA0 is one Shift-JIS character in two bytes, so the four bytes hold three characters;
    // under the ANSI charset each byte counts.
    EXPECT_EQ(CountDbcsChars(text, 4, SHIFTJIS_CHARSET), 3);
    EXPECT_EQ(CountDbcsChars(text, 4, ANSI_CHARSET), 4);
    const char early[] = {'a', 0, 'b', 'c'};
    // A zero byte ends the count before the length is reached.
    EXPECT_EQ(CountDbcsChars(early, 4, SHIFTJIS_CHARSET), 1);

    // A lead byte in the last position is one character, and its trail byte
    // (outside the length) is never read: the buffer ends with the lead.
    std::unique_ptr<char[]> tail(new char[3]{'x', 'y', char(0x82)});
    EXPECT_EQ(CountDbcsChars(tail.get(), 3, SHIFTJIS_CHARSET), 3);
    char out[8] = {};
    EXPECT_EQ(CopyDbcsText(out, tail.get(), 3, SHIFTJIS_CHARSET), 3u);
    EXPECT_EQ(out[2], char(0x82));
    EXPECT_EQ(out[3], 0);
    // The result is a number of bytes, not characters: 4 here, where CountDbcsChars gives 3 for
    // the same text.
    EXPECT_EQ(CopyDbcsText(out, text, 4, SHIFTJIS_CHARSET), 4u);
    // The render module's code page is back as it was.
    EXPECT_EQ(GetSystemACP(), 1252u);
}

TEST_F(MetaCommonTest, DibSizes) {
    struct {
        int32_t width;
        uint16_t bits;
        uint32_t used;
        uint32_t row, palette;
    } cases[] = {{33, 1, 0, 8, 8},      {1, 8, 0, 4, 1024},   {3, 24, 0, 12, 0},     {10, 4, 5, 8, 20},
                 {-5, 8, 0, 0, 1024},   {0x7FFFFFFF, 32, 0, 0, 0}, {100, 8, 0x40000000, 100, 0xFFFFFFFF}};
    // Rows are padded to 4 bytes: 33 pixels of 1 bit take 8. A negative width, or a row too large
    // for 32 bits, gives 0, while the palette is still counted: 1024 for width -5. A table of
    // 0x40000000 entries would need 2^32 bytes and is held at 0xFFFFFFFF instead of wrapping to 0.
    for (const auto& c : cases) {
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = c.width;
        h.biBitCount = c.bits;
        h.biClrUsed = c.used;
        EXPECT_EQ(DibRowBytes(&h), c.row) << c.width << "x" << c.bits;
        EXPECT_EQ(DibPaletteBytes(&h), c.palette) << c.width << "x" << c.bits;
    }
}

TEST_F(MetaCommonTest, PathListsCountEveryFigure) {
    SPointList path, points;
    PointListInit(&path);
    PointListInit(&points);
    EXPECT_EQ(PointsToPath(&path, &points), 0u);
    AppendLinePath(0, 0, 5, 5, &path);
    AppendLinePath(5, 5, 9, 0, &path);
    POINT p[] = {{1, 2}, {3, 4}, {5, 6}};
    AddVertices(&points, p, 3);
    // The result counts the whole path and not just the nodes added: each line gave two nodes, and
    // the three points bring it to 7.
    EXPECT_EQ(PointsToPath(&path, &points), 7u);
    // The points are moved, not copied, so the list is empty and can be filled again.
    EXPECT_EQ(PointListCount(&points), 0u);
    struct SCopy {
        double x, xIn;
        int bFigureStart;
    };
    std::vector<SCopy> nodes;  // aligned copies of the packed nodes
    // A popped node belongs to the caller and is freed here, after its values have been copied
    // out.
    while (SPathNode* n = PointListPop<SPathNode>(&path)) {
        nodes.push_back({n->x, n->xIn, n->bFigureStart});
        FreeListNode(n);
    }
    ASSERT_EQ(nodes.size(), 7u);
    EXPECT_EQ(nodes[3].bFigureStart, 0);  // the line nodes are no figure starts
    EXPECT_EQ(nodes[4].bFigureStart, 1);
    EXPECT_EQ(nodes[5].bFigureStart, 0);
    EXPECT_EQ(nodes[4].x, 1);
    // The incoming handle lies on the anchor itself, which makes the segment straight.
    EXPECT_EQ(nodes[4].xIn, 1);

    // Curve fitting a straight run: two straight anchors.
    RasteriseSegment(&points, 0, 0, 20, 0);
    // The loop above emptied the path, so 2 is the count of the fitted anchors alone.
    EXPECT_EQ(FitPointsToPath(&path, &points), 2u);
    EXPECT_EQ(PointListCount(&points), 0u);
    PointListFree<SPathNode>(&path);
    EXPECT_EQ(FitPointsToPath(&path, &points), 0u);
}

TEST_F(MetaCommonTest, TextGroupHeader) {
    SMetaDCState& dc = m_ctx.oDC;
    std::strcpy(dc.oFont.lfFaceName, "Arial");
    dc.oFont.lfHeight = -30;
    dc.oFont.lfItalic = 5;
    dc.oFont.lfWeight = 700;
    dc.oFont.lfCharSet = 0;
    dc.nWindowExtY = 100;
    dc.nViewportExtY = 50;
    dc.nWindowExtX = 10;
    dc.nViewportExtX = 20;
    dc.nTextCharExtra = 0x10003;  // only the low 16 bits count
    dc.crTextColor = 0x123456;
    struct {
        uint32_t align;
        uint8_t justify;
    } aligns[] = {{0, 0}, {2, 2}, {6, 1}, {0x18 | 6, 1}, {4, 0}};
    // The low bits choose the justification: 2 gives 2 and 6 gives 1. The vertical bits 0x18 do
    // not disturb that, and 4 without 2 counts as left.
    for (const auto& a : aligns) {
        dc.nTextAlign = a.align;
        auto group = std::make_unique<SShapeData>();
        STextElement run;
        InitTextGroup(group.get(), &run, &dc);
        EXPECT_EQ(group->nAlignment, a.justify) << a.align;
        EXPECT_EQ(group->nShapeType, 1u);
        EXPECT_EQ(run.nKind, 2u);
        // The height is scaled by viewport over window extent: 30 x 50 / 100 = 15, stored without
        // the minus sign of lfHeight.
        EXPECT_EQ(run.dFontHeight, 15.0);
        EXPECT_EQ(run.bItalic, 1);
        EXPECT_EQ(run.nWeight, 700u);
        // The low 16 bits of the spacing are 3, scaled across by 20 / 10 to 6.
        EXPECT_EQ(run.dCharSpacing, 6.0);
        EXPECT_STREQ(run.szFaceName, "Arial");
        EXPECT_EQ(run.oStrokeGroup.styFill.dwColor, 0x123456u);
        EXPECT_EQ(run.oStrokeGroup.styFill.dwColorExtra, 0xFFFFFFFFu);
    }
    // A tiny scaled height becomes -1 (character height); zero extents divide nothing.
    dc.oFont.lfHeight = -1;
    dc.nViewportExtY = 1;
    dc.nWindowExtX = 0;
    auto group = std::make_unique<SShapeData>();
    STextElement run;
    InitTextGroup(group.get(), &run, &dc);
    EXPECT_EQ(run.dFontHeight, -1.0);
    // With a window extent of zero the spacing stays at 3; taking the extent as 1 would have given
    // 3 x 20 = 60.
    EXPECT_EQ(run.dCharSpacing, 3.0);
    // A face of 32 bytes without a zero still leaves a terminated name.
    std::memset(dc.oFont.lfFaceName, 'F', sizeof(dc.oFont.lfFaceName));
    InitTextGroup(group.get(), &run, &dc);
    EXPECT_EQ(std::strlen(run.szFaceName), 31u);
}

TEST_F(MetaCommonTest, RasterSizeWithoutTheDialogAndTheCopy) {
    CErrorAutoThrow result;
    WORD width = 0, height = 250;
    // Without the dialog a zero size becomes 100 and a given one is kept; 640 and 480 do not show
    // in the result.
    AskRasterSize(&result, nullptr, false, width, height, 640, 480);
    EXPECT_EQ(result.GetCode(), 0);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 250);

    HDC source = CreateCompatibleDC(nullptr);
    HBITMAP surface = CreateCompatibleBitmap(source, 40, 30);
    HGDIOBJ previous = SelectObject(source, surface);
    // Right and bottom are exclusive, so the copy is 25 - 5 = 20 wide and 16 - 6 = 10 high.
    RECT r = {5, 6, 25, 16};
    HBITMAP copy = nullptr;
    EXPECT_EQ(CopyDCRectToBitmap(&r, source, &copy).GetCode(), 0);
    BITMAP info{};
    ASSERT_GT(GetObjectA(copy, sizeof(info), &info), 0);
    EXPECT_EQ(info.bmWidth, 20);
    EXPECT_EQ(info.bmHeight, 10);
    // The copy belongs to the caller, who has to delete it apart from the source surface.
    DeleteObject(copy);
    SelectObject(source, previous);
    DeleteObject(surface);
    DeleteDC(source);
}

}  // namespace
