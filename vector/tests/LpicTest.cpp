// The LPIC chart reader: the stream replayed on a recording context, against
// the same calls made directly, and the entry point as a host drives it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"
#include "platform/gdi/MetafileRecords.h"
#include "platform/render/Timer.h"
#include "platform/tests/MetafileTestSupport.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "vector/cgm/cgmr.h"
#include "vector/lpic/lpic.h"

namespace {

using kff_test::CBytesFile;
using metafile_test::DumpWmf;

// An opcode stream after the signature.
class CStream {
public:
    CStream& B(int b) { return m_bytes.push_back(uint8_t(b)), *this; }
    CStream& W(int w) { return B((w >> 8) & 0xFF).B(w & 0xFF); }
    CStream& Text(const std::string& s) {
        for (char c : s) B(uint8_t(c));
        return B(0);
    }
    std::vector<uint8_t> File(bool signature = true) const {
        std::vector<uint8_t> out;
        if (signature) out.assign(kLpicFileSignature, kLpicFileSignature + kLpicSignatureBytes);
        out.insert(out.end(), m_bytes.begin(), m_bytes.end());
        return out;
    }

private:
    std::vector<uint8_t> m_bytes;
};

// The recording context set up as the reader sets it up.
HDC StartRecording() {
    HDC dc = CreateMetaFileA(nullptr);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    SetWindowExtEx(dc, kLpicPageWidth, kLpicPageHeight, nullptr);
    SetBkMode(dc, TRANSPARENT);
    return dc;
}

std::vector<uint8_t> Bits(HMETAFILE metafile) {
    std::vector<uint8_t> bits(GetMetaFileBitsEx(metafile, 0, nullptr));
    GetMetaFileBitsEx(metafile, UINT(bits.size()), bits.data());
    return bits;
}

// Replays a whole file's opcodes; the metafile and the last step.
struct SReplay {
    HMETAFILE hMeta = nullptr;
    int nLast = eLpicDone;
    SLPICState state;
};

void Replay(const std::vector<uint8_t>& file, SReplay& out) {
    CBytesFile source(file);
    source.Open(vcQFile::eOpenRead);
    InitLPICState(out.state, &source);
    out.state.oBuffer = CLockedBlock::Allocate(kLpicBlockBytes);
    ASSERT_GE(FillLPICBuffer(out.state, kLpicBlockBytes), kLpicSignatureBytes);
    out.state.wPosition = kLpicSignatureBytes;
    HDC dc = StartRecording();
    while ((out.nLast = DecodeLPICOpcode(out.state, dc)) == eLpicDone) {
    }
    out.hMeta = CloseMetaFile(dc);
    source.Close();
    out.state.pFile = nullptr;
}

// The records of one kind, their parameter words.
std::vector<std::vector<WORD>> RecordsOf(HMETAFILE metafile, WORD function) {
    struct SCollect {
        WORD wFunction;
        std::vector<std::vector<WORD>> found;
    } collect{function, {}};
    EnumMetaFile(
        nullptr, metafile,
        [](HDC, HANDLETABLE*, METARECORD* record, int, LPARAM data) {
            auto* c = reinterpret_cast<SCollect*>(data);
            if (record->rdFunction == c->wFunction) {
                const size_t words = record->rdSize - 3;
                c->found.emplace_back(record->rdParm, record->rdParm + words);
            }
            return 1;
        },
        reinterpret_cast<LPARAM>(&collect));
    return collect.found;
}

class LpicTest : public kff_test::CNoLeakTest {
protected:
    void SetUp() override {
        CNoLeakTest::SetUp();
        m_nObjects = gdi_test::LiveObjects();
        m_nDCs = gdi_test::OpenDCs();
    }
    void TearDown() override {
        EXPECT_EQ(gdi_test::LiveObjects(), m_nObjects) << "drawing objects left behind";
        EXPECT_EQ(gdi_test::OpenDCs(), m_nDCs) << "contexts left open";
        CNoLeakTest::TearDown();
    }
    int64_t m_nObjects = 0, m_nDCs = 0;
};

// Every opcode of the table, each drawing nothing but what its row says:
// the replay records exactly what the calls made directly record.
TEST_F(LpicTest, ChartOfEveryOpcodeRecordsAsTheSameCallsMadeDirectly) {
    CStream s;
    s.B(0xB1).B(0x30).B(2).W(100).W(100).W(1600).W(100).W(800).W(1100);  // red, no outline
    s.B(0xB3).B(0xD0).B(3).W(1700).W(200).W(3000).W(200).W(3000).W(1000).W(1700).W(1000);
    s.B(0xB2).B(0xA0).W(100).W(2000).B(0xA2).W(3100).W(2000);
    for (int colour = 0xB0; colour <= 0xB6; ++colour) s.B(colour);
    s.B(0xA7).B(1).B(0xAC).W(100).W(40).B(0xA8).B(0x05).Text("Sales");
    s.B(0x60);
    SReplay replay;
    Replay(s.File(), replay);
    ASSERT_EQ(replay.nLast, eLpicEnd);
    // The current colour is the last chosen, cyan.
    EXPECT_EQ(replay.state.crColour, COLORREF(0xFFFF00));
    EXPECT_EQ(replay.state.oFont.lfWidth, 40);
    EXPECT_EQ(replay.state.oFont.lfHeight, 40);
    EXPECT_STREQ(replay.state.oFont.lfFaceName, "Arial");

    HDC dc = StartRecording();
    auto polygon = [&](COLORREF colour, int style, std::vector<POINT> points) {
        HBRUSH brush = CreateSolidBrush(colour);
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        HPEN pen = CreatePen(style, 1, colour);
        HGDIOBJ oldPen = SelectObject(dc, pen);
        Polygon(dc, points.data(), int(points.size()));
        SelectObject(dc, oldPen);
        DeleteObject(pen);
        SelectObject(dc, oldBrush);
        DeleteObject(brush);
    };
    polygon(0x0000FF, PS_NULL, {{100, 2211}, {1600, 2211}, {800, 1211}});
    polygon(0xFF0000, PS_SOLID, {{1700, 2111}, {3000, 2111}, {3000, 1311}, {1700, 1311}});
    MoveToEx(dc, 100, 311, nullptr);
    HPEN pen = CreatePen(PS_SOLID, 1, 0x00FF00);
    HGDIOBJ old = SelectObject(dc, pen);
    LineTo(dc, 3100, 311);
    SelectObject(dc, old);
    DeleteObject(pen);
    LOGFONTA font{};
    font.lfHeight = 40;
    font.lfWidth = 40;
    font.lfOutPrecision = OUT_TT_PRECIS;
    font.lfClipPrecision = 0x30;
    std::strcpy(font.lfFaceName, "Arial");
    HFONT hFont = CreateFontIndirectA(&font);
    old = SelectObject(dc, hFont);
    const UINT align = SetTextAlign(dc, TA_TOP | TA_LEFT);
    const COLORREF colour = SetTextColor(dc, 0xFFFF00);
    TextOutA(dc, 3100, 311, "Sales", 5);
    SetTextAlign(dc, align);
    SetTextColor(dc, colour);
    SelectObject(dc, old);
    DeleteObject(hFont);
    HMETAFILE direct = CloseMetaFile(dc);

    EXPECT_EQ(DumpWmf(replay.hMeta), DumpWmf(direct));
    EXPECT_EQ(Bits(replay.hMeta), Bits(direct));
    DeleteMetaFile(replay.hMeta);
    DeleteMetaFile(direct);
}

// File y values are mirrored on the page in 16 bits: 0 lands on 2311, 2312 near 65535.
TEST_F(LpicTest, YIsMirroredInSixteenBits) {
    const struct {
        int y;
        int expected;
    } cases[] = {{0, 2311}, {2311, 0}, {1000, 1311}, {2312, 65535}, {65535, 2312}};
    for (const auto& c : cases) {
        SReplay replay;
        Replay(CStream().B(0xA0).W(3000).W(c.y).B(0x60).File(), replay);
        EXPECT_EQ(replay.nLast, eLpicEnd);
        EXPECT_EQ(replay.state.nX, 3000);
        EXPECT_EQ(replay.state.nY, c.expected) << c.y;
        const auto moves = RecordsOf(replay.hMeta, META_MOVETO);
        if (c.expected <= 32767) {
            EXPECT_EQ(moves.size(), 1u);
            if (!moves.empty()) EXPECT_EQ(moves[0][0], WORD(c.expected));  // y comes first
        }
        DeleteMetaFile(replay.hMeta);
    }
}

// Character size (a 100, b 40 → 40 x 40; the width truncated toward zero,
// negative sizes kept), font faces, and the polygon's point count from 1 to 256.
TEST_F(LpicTest, FontStateAndPolygonCounts) {
    const struct {
        int a, b;
        LONG width, height;
    } sizes[] = {{100, 40, 40, 40}, {7, 12, 2, 12}, {-7, -20, -2, -20}, {32767, 1, 13106, 1}};
    for (const auto& c : sizes) {
        SReplay replay;
        Replay(CStream().B(0xAC).W(c.a).W(c.b).B(0xA7).B(0).B(0x60).File(), replay);
        EXPECT_EQ(replay.state.oFont.lfWidth, c.width) << c.a;
        EXPECT_EQ(replay.state.oFont.lfHeight, c.height) << c.b;
        EXPECT_STREQ(replay.state.oFont.lfFaceName, "Times New Roman");
        DeleteMetaFile(replay.hMeta);
    }
    for (int last : {0, 1, 255}) {
        CStream s;
        s.B(0xD0).B(last);
        for (int i = 0; i <= last; ++i) s.W(i * 10).W(i);
        SReplay replay;
        Replay(s.B(0x60).File(), replay);
        ASSERT_EQ(replay.nLast, eLpicEnd);
        const auto polygons = RecordsOf(replay.hMeta, META_POLYGON);
        ASSERT_EQ(polygons.size(), 1u);
        EXPECT_EQ(polygons[0][0], WORD(last + 1));
        EXPECT_EQ(polygons[0].back(), WORD(2311 - last));
        DeleteMetaFile(replay.hMeta);
    }
}

// Text: the anchor flags by the low bits, the direction by the high bits
// (kept for later text), a bottom anchor moved half a line, and a string
// past 255 characters cut at 255 while the stream goes on after its zero.
TEST_F(LpicTest, TextAnchorsDirectionsAndLongStrings) {
    const struct {
        int attributes;
        WORD align;
        WORD escapement;
        bool moved;
    } cases[] = {{0x00, 14, 0, true},   {0x01, 8, 0, true},     {0x02, 6, 0, false},   {0x03, 10, 0, true},
                 {0x04, 30, 0, false},  {0x05, 0, 0, false},    {0x06, 2, 0, false},   {0x07, 24, 0, false},
                 {0x08, 26, 0, false},  {0x0F, 6, 0, false},    {0x11, 8, 900, true},  {0x25, 0, 1800, false},
                 {0x31, 8, 2700, true}, {0x45, 0, 0, false}};
    for (const auto& c : cases) {
        SReplay replay;
        Replay(CStream().B(0xA0).W(1000).W(1311).B(0xAC).W(50).W(60).B(0xA8).B(c.attributes).Text("Q").B(0x60).File(),
               replay);
        EXPECT_EQ(replay.nLast, eLpicEnd) << c.attributes;
        const auto aligns = RecordsOf(replay.hMeta, META_SETTEXTALIGN);
        ASSERT_GE(aligns.size(), 1u) << c.attributes;
        EXPECT_EQ(aligns[0][0], c.align) << c.attributes;
        const auto fonts = RecordsOf(replay.hMeta, META_CREATEFONTINDIRECT);
        // The first is the picture's font; the context's own comes back after it.
        ASSERT_GE(fonts.size(), 1u);
        EXPECT_EQ(fonts[0][2], c.escapement) << c.attributes;  // after height and width
        EXPECT_EQ(fonts[0][3], c.escapement) << c.attributes;
        const bool moved = replay.state.nX != 1000 || replay.state.nY != 1000;
        EXPECT_EQ(moved, c.moved) << c.attributes;
        if (c.moved && (c.escapement == 0 || c.escapement == 1800)) {
            EXPECT_EQ(replay.state.nX, 1000);
            EXPECT_GT(replay.state.nY, 1000);
        }
        DeleteMetaFile(replay.hMeta);
    }
    const std::string text(300, 'x');
    SReplay replay;
    Replay(CStream().B(0xA8).B(0x05).Text(text).B(0xB1).B(0x60).File(), replay);
    ASSERT_EQ(replay.nLast, eLpicEnd);
    EXPECT_EQ(replay.state.crColour, COLORREF(0x0000FF)) << "the opcode after the long string";
    const auto texts = RecordsOf(replay.hMeta, META_TEXTOUT);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0][0], 255u);
    DeleteMetaFile(replay.hMeta);
}

// A stream that ends inside an opcode's operands, or is cut by block
// boundaries: the operands come across blocks, an end inside them is 2.
TEST_F(LpicTest, OperandsAcrossBlocksAndCutShort) {
    CStream s;
    // Moves to the block's end, so that the last move's operands straddle it.
    const int moves = (kLpicBlockBytes - kLpicSignatureBytes) / 5;
    for (int i = 0; i < moves; ++i) s.B(0xA0).W(i).W(0);
    s.B(0xA2).W(7).W(11).B(0x60);
    SReplay replay;
    Replay(s.File(), replay);
    ASSERT_EQ(replay.nLast, eLpicEnd);
    EXPECT_EQ(replay.state.nBlocksRead, 2u);
    EXPECT_EQ(replay.state.nX, 7);
    EXPECT_EQ(replay.state.nY, 2300);
    DeleteMetaFile(replay.hMeta);
    for (const std::vector<uint8_t>& cut : {CStream().B(0xA0).W(1).B(0x00).File(), CStream().B(0x30).B(3).W(1).W(2).File(),
                                            CStream().B(0xA8).B(0).B('a').File(), CStream().B(0xAC).File()}) {
        SReplay r;
        Replay(cut, r);
        EXPECT_EQ(r.nLast, eLpicDataEnded);
        DeleteMetaFile(r.hMeta);
    }
    SReplay bad;
    Replay(CStream().B(0xB0).B(0xA1).File(), bad);
    EXPECT_EQ(bad.nLast, eLpicBadOpcode);
    DeleteMetaFile(bad.hMeta);
}

// Through the entry point: what the file holds decides the code.
TEST_F(LpicTest, EntryPointCodes) {
    std::vector<uint8_t> changed = CStream().B(0x60).File();
    changed[9] ^= 1;
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        QuorErrorCode code;
    } cases[] = {
        {"16 bytes", std::vector<uint8_t>(kLpicFileSignature, kLpicFileSignature + 16), eErrFileRead},
        {"one byte changed", changed, eErrBadLPICSignature},
        {"signature alone", CStream().File(), eErrFileRead},
        {"cut inside operands", CStream().B(0xA2).W(3).File(), eErrFileRead},
        {"opcode outside the table", CStream().B(0xB0).B(0xA1).B(0x60).File(), eErrBadLPICOpcode},
        {"end", CStream().B(0x60).File(), eErrNone},
        {"end 0x6F", CStream().B(0xB2).B(0x6F).File(), eErrNone},
    };
    for (const auto& c : cases) {
        kff_test::CTestHost host;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        CBytesFile file(c.file);
        host.Request().pFile = &file;
        EXPECT_EQ(DecodeLPIC(&host.Request()), c.code) << c.name;
        EXPECT_EQ(host.CallCount("lpfnPutDIB"), c.code == eErrNone ? 1 : 0) << c.name;
    }
}

// An empty picture renders white at 600 x 434; a drawn one has its colours
// where the page puts them; the host sees its questions in order.
TEST_F(LpicTest, RendersAtTheFixedSize) {
    CStream s;
    // Red over the page's left half (file y 0..2311 covers it all).
    s.B(0xB1).B(0x30).B(3).W(0).W(0).W(1605).W(0).W(1605).W(2311).W(0).W(2311);
    s.B(0x60);
    kff_test::CTestHost host;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    CBytesFile file(s.File());
    host.Request().pFile = &file;
    ASSERT_EQ(DecodeLPIC(&host.Request()), eErrNone);
    const std::vector<std::string> expected = {"lpfnWantImage", "lpfnQueryImportFlag", "lpfnPutGraphicAttributes",
                                               "lpfnPutDIB"};
    std::vector<std::string> calls;
    for (const std::string& call : host.Calls())
        if (call.rfind("lpfnWant", 0) == 0 || call == "lpfnQueryImportFlag" || call.rfind("lpfnPut", 0) == 0)
            calls.push_back(call);
    EXPECT_EQ(calls, expected);
    ASSERT_EQ(host.DeliveredBlocks().size(), 1u);
    const CLockedBlock dib = CLockedBlock::Lock(host.DeliveredBlocks()[0].Get());
    BITMAPINFOHEADER header{};
    std::memcpy(&header, dib.Data(), sizeof header);
    EXPECT_EQ(header.biWidth, 600);
    EXPECT_EQ(std::abs(header.biHeight), 434);
    ASSERT_EQ(header.biBitCount, 24);
    const uint8_t* bits = dib.Data() + header.biSize + header.biClrUsed * 4;
    const size_t stride = (600 * 3 + 3) / 4 * 4;
    auto pixel = [&](int x, int y) {
        const int row = header.biHeight > 0 ? 433 - y : y;
        const uint8_t* p = bits + row * stride + x * 3;
        return COLORREF(p[2] | p[1] << 8 | p[0] << 16);
    };
    EXPECT_EQ(pixel(100, 200), COLORREF(0x0000FF));
    EXPECT_EQ(pixel(500, 200), COLORREF(0xFFFFFF));
    host.ReleaseDeliveries();
}

// Without an image wanted, the attributes come from the screen's depth and
// the file's content is not read (a wrong signature passes).
TEST_F(LpicTest, AttributesOnlyReadNothing) {
    kff_test::CTestHost host;
    SGraphicAttributes seen;
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes, [&](SGraphicAttributes* a) {
        seen = *a;
        return CErrorAutoThrow();
    });
    CBytesFile file(std::vector<uint8_t>(40, 0x55));
    host.Request().pFile = &file;
    ASSERT_EQ(DecodeLPIC(&host.Request()), eErrNone);
    const int depth = GetScreenColorDepth();
    EXPECT_EQ(seen.nWidth, 600);
    EXPECT_EQ(seen.nHeight, 434);
    EXPECT_EQ(seen.wBitCount, depth);
    EXPECT_EQ(seen.wStoredBitCount, depth);
    EXPECT_EQ(seen.wPlanes, 1);
    EXPECT_EQ(seen.dwImageSize, uint32_t((600 * depth + 31) / 32 * 1736));
    EXPECT_EQ(seen.dwFileSize, 40u);
    EXPECT_EQ(seen.nColors, 1u << depth);
    EXPECT_EQ(seen.nLayerCount, 1u);
    EXPECT_EQ(host.CallCount("lpfnPutDIB"), 0);
    EXPECT_EQ(host.CallCount("lpfnWantThumbnail"), 1) << "asked when no image is wanted";
    // The host's code is the decode's.
    kff_test::CTestHost failing;
    failing.FailWith(&tSFILECALLBACKS::lpfnPutGraphicAttributes, eErrUnexpected);
    CBytesFile again(std::vector<uint8_t>(40, 0x55));
    failing.Request().pFile = &again;
    EXPECT_EQ(DecodeLPIC(&failing.Request()), eErrUnexpected);
}

// A cancel at a progress tick gives 100; missing required entries 101; a
// host that refuses the DIB frees nothing it did not take. Nothing is left.
TEST_F(LpicTest, CancelAndMissingEntries) {
    CStream s;
    for (int i = 0; i < 50; ++i) s.B(0xA0).W(i).W(i);
    s.B(0x60);
    {
        // A clock that moves past the reporting gate at every tick.
        timer_test::UseFakeClock(10.0, 1.0);
        kff_test::CTestHost host;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        host.CancelAfterReports(3);
        CBytesFile file(s.File());
        host.Request().pFile = &file;
        EXPECT_EQ(DecodeLPIC(&host.Request()), eErrUserAbort);
        EXPECT_EQ(host.ReportCount(), 3);
        EXPECT_EQ(host.CallCount("lpfnPutDIB"), 0);
        timer_test::UseRealClock();
    }
    for (int missing = 0; missing < 2; ++missing) {
        kff_test::CTestHost host;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        if (missing == 0)
            host.Remove(&tSFILECALLBACKS::lpfnPutDIB);
        else
            host.Remove(&tSFILECALLBACKS::lpfnPutGraphicAttributes);
        CBytesFile file(s.File());
        host.Request().pFile = &file;
        EXPECT_EQ(DecodeLPIC(&host.Request()), eErrInvalidParameter) << missing;
    }
    {
        kff_test::CTestHost host;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        host.FailWith(&tSFILECALLBACKS::lpfnPutDIB, eErrUnexpected);
        CBytesFile file(s.File());
        host.Request().pFile = &file;
        EXPECT_EQ(DecodeLPIC(&host.Request()), eErrUnexpected);
    }
    EXPECT_EQ(DecodeLPIC(nullptr), eErrInvalidParameter);
}

}  // namespace
