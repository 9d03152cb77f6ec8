/*
 * Records drawing calls into Windows and enhanced metafiles and checks what comes out. The helpers
 * turn a finished metafile into a list of record names, its raw bytes or pointers to its records,
 * so a test can compare the order of records, single fields and the result of the library's own
 * checks. A typical test creates a recording context, draws, closes it to get the metafile,
 * inspects that and deletes it. Further tests cover files on disk, failed writes and abandoned
 * contexts. The last test plays recordings back and compares the pixels with the same calls drawn
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/files/FileReplacement.h"
#include "platform/gdi/Metafile.h"
#include "platform/gdi/MetafileRecords.h"
#include "platform/tests/GdiTestSupport.h"
#include "platform/tests/MetafileTestSupport.h"
#include "tests/support/Tools.h"

using namespace metafile_test;
using namespace gdi;

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 160, 0);

// Brackets each test with an object check and gives it a known screen, because frames and
// millimetre sizes in enhanced metafiles are computed from the reference device.
class MetafileRecording : public ::testing::Test {
protected:
    void SetUp() override {
        m_oCheck.Start();
        // 1280 x 960 pixels on 320 x 240 mm makes 4 pixels per millimetre, or 25 hundredths of a
        // millimetre per pixel. The expected frames below depend on this ratio.
        gdi_test::SetScreenProfile(SScreenProfile{1280, 960, 320, 240, 0});
    }
    void TearDown() override { m_oCheck.Finish(); }
    gdi_test_support::CObjectCheck m_oCheck;
};

// Each record by libUEMF's name, with the object index it names where it names one.
std::vector<std::string> WmfRecords(HMETAFILE metafile) {
    // The callback has to convert to a plain function pointer, so it captures nothing and reaches
    // this vector through the LPARAM argument.
    std::vector<std::string> out;
    EnumMetaFile(
        nullptr, metafile,
        [](HDC, HANDLETABLE*, METARECORD* record, int, LPARAM data) {
            // The low byte of the function number identifies the record; the high byte relates to
            // its parameters. A rectangle's 0x041B is therefore looked up as 0x1B.
            std::string name = U_wmr_names(record->rdFunction & 0xFF);
            // Only these two get an index appended, so palette selections appear by bare name in
            // the expected lists.
            if (record->rdFunction == META_SELECTOBJECT || record->rdFunction == META_DELETEOBJECT) {
                name += " " + std::to_string(record->rdParm[0]);
            }
            reinterpret_cast<std::vector<std::string>*>(data)->push_back(name);
            // A non-zero result continues the enumeration; zero would cut the list short.
            return 1;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

std::vector<std::string> EmfRecords(HENHMETAFILE metafile) {
    std::vector<std::string> out;
    EnumEnhMetaFile(
        nullptr, metafile,
        [](HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM data) {
            std::string name = U_emr_names(record->iType);
            const DWORD t = record->iType;
            // Pen and solid or hatched brush creations show the index they fill. Fonts, palettes
            // and monochrome brushes are listed by name alone.
            if (t == EMR_SELECTOBJECT || t == EMR_DELETEOBJECT || t == EMR_CREATEPEN || t == EMR_CREATEBRUSHINDIRECT) {
                char index[16];
                // Hexadecimal makes stock objects easy to recognise: their high bit is set, as in
                // 80000007.
                std::snprintf(index, sizeof index, " %X", unsigned(record->dParm[0]));
                name += index;
            }
            reinterpret_cast<std::vector<std::string>*>(data)->push_back(name);
            return 1;
        },
        reinterpret_cast<LPARAM>(&out), nullptr);
    return out;
}

std::vector<uint8_t> WmfBytes(HMETAFILE metafile) {
    // The first call, with no buffer, only returns the size; the second fills a buffer of exactly
    // that size.
    std::vector<uint8_t> bytes(GetMetaFileBitsEx(metafile, 0, nullptr));
    GetMetaFileBitsEx(metafile, UINT(bytes.size()), bytes.data());
    return bytes;
}

std::vector<uint8_t> EmfBytes(HENHMETAFILE metafile) {
    std::vector<uint8_t> bytes(GetEnhMetaFileBits(metafile, 0, nullptr));
    GetEnhMetaFileBits(metafile, UINT(bytes.size()), bytes.data());
    return bytes;
}

// Where each record of an enhanced metafile starts (the header first).
std::vector<const uint8_t*> EnhRecordStarts(const std::vector<uint8_t>& bytes) {
    // The pointers lead into the caller's byte vector, so that vector must outlive the result and
    // must not be resized.
    std::vector<const uint8_t*> out;
    // Eight bytes must remain so that the type and the size can both be read.
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const uint32_t size = LoadLE32(bytes.data() + at + 4);
        // A size below 8 cannot cover the record's own type and size fields, and a size of 0 would
        // keep the loop at the same place for ever.
        if (size < 8) break;
        out.push_back(bytes.data() + at);
        at += size;
    }
    return out;
}

// Every record passes libUEMF's own checks.
void ExpectRecordsPassLibraryChecks(const std::vector<uint8_t>& bytes, bool enhanced) {
    // An enhanced metafile's header is itself a record, so the walk starts at 0. A Windows
    // metafile's header is not, so it is skipped.
    size_t offset = enhanced ? 0 : kMetaHeaderBytes, size = 0;
    bool bad = false;
    int records = 0;
    while (enhanced ? NextEnhRecord(bytes.data(), bytes.size(), offset, &size, &bad)
                    : NextMetaRecord(bytes.data(), bytes.size(), offset, &size, &bad)) {
        const uint8_t* record = bytes.data() + offset;
        // The enhanced check receives the record's own size, the other one all the bytes left from
        // the record on.
        EXPECT_TRUE(enhanced ? EnhRecordPassesLibraryCheck(record, size)
                             : MetaRecordPassesLibraryCheck(record, bytes.size() - offset))
            << "record " << records;
        offset += size;
        ++records;
    }
    EXPECT_FALSE(bad);
    // Ending exactly at the last byte shows that no bytes follow the final record.
    EXPECT_EQ(offset, bytes.size());
}

TEST_F(MetafileRecording, WindowsMetafileRecordsCallsInOrderAtTheLowestFreeIndex) {
    HDC dc = CreateMetaFileA(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetObjectType(dc), OBJ_METADC);
    HPEN pen = CreatePen(PS_SOLID, 3, kRed);
    HBRUSH brush = CreateSolidBrush(kBlue);
    HBRUSH hatch = CreateHatchBrush(HS_CROSS, kGreen);
    // The setter returns the previous mode, and a new context starts opaque.
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 200, 100, nullptr);
    // Creating the pen above recorded nothing. The first selection writes the creation record and
    // then the selection, which puts the pen at index 0.
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    Rectangle(dc, 1, 2, 30, 40);
    // The stock pen needs a creation record of its own. Index 0 is still held by the red pen and 1
    // by the brush, so it gets 2.
    SelectObject(dc, oldPen);
    EXPECT_TRUE(DeleteObject(pen));  // frees index 0
    SelectObject(dc, hatch);         // takes it again
    SelectObject(dc, brush);         // already index 1
    const POINT triangle[] = {{0, 0}, {10, 0}, {5, 8}};
    Polygon(dc, triangle, 3);
    SaveDC(dc);
    MoveToEx(dc, 4, 4, nullptr);
    LineTo(dc, 9, 9);
    RestoreDC(dc, -1);
    // By now 0, 1 and 2 are taken by the hatch, the blue brush and the stock pen, so the stock
    // brush becomes 3.
    SelectObject(dc, oldBrush);
    HMETAFILE metafile = CloseMetaFile(dc);
    ASSERT_NE(metafile, nullptr);
    // Closing uses the context up, and its handle no longer names an object.
    EXPECT_EQ(GetObjectType(dc), 0u);
    const std::vector<std::string> expected = {
        "U_WMR_SETBKMODE", "U_WMR_SETMAPMODE", "U_WMR_SETWINDOWEXT",
        "U_WMR_CREATEPENINDIRECT", "U_WMR_SELECTOBJECT 0",  // the pen
        "U_WMR_CREATEBRUSHINDIRECT", "U_WMR_SELECTOBJECT 1",  // the blue brush
        "U_WMR_RECTANGLE",
        "U_WMR_CREATEPENINDIRECT", "U_WMR_SELECTOBJECT 2",  // the stock pen: the format has no stock objects
        "U_WMR_DELETEOBJECT 0",
        "U_WMR_CREATEBRUSHINDIRECT", "U_WMR_SELECTOBJECT 0",  // the hatched brush
        "U_WMR_SELECTOBJECT 1",
        "U_WMR_POLYGON", "U_WMR_SAVEDC", "U_WMR_MOVETO", "U_WMR_LINETO", "U_WMR_RESTOREDC",
        "U_WMR_CREATEBRUSHINDIRECT", "U_WMR_SELECTOBJECT 3",  // the stock brush
        "U_WMR_EOF"};
    EXPECT_EQ(WmfRecords(metafile), expected);
    const std::vector<uint8_t> bytes = WmfBytes(metafile);
    SMetaHeader header;
    ASSERT_TRUE(ReadMetaHeader(bytes.data(), bytes.size(), &header));
    EXPECT_EQ(header.nType, 1);  // in memory
    // This is the size of the object table, not the number of creation records: five objects were
    // created, but index 0 served twice, so indices 0 to 3 are enough.
    EXPECT_EQ(header.nObjects, 4);
    // Sizes count 16-bit words: three for size and function, one for the point count and two for
    // each of three points, 10 in all.
    EXPECT_EQ(header.nMaxRecordWords, 3u + 1 + 2 * 3);  // the polygon
    ExpectRecordsPassLibraryChecks(bytes, false);
    // The rectangle's words, last argument first.
    const uint8_t rectangle[] = {7, 0, 0, 0, 0x1B, 0x04, 40, 0, 30, 0, 2, 0, 1, 0};
    // The record is 7 words long, three for size and function and four for the arguments, stored
    // with the low byte first.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(rectangle), std::end(rectangle)), bytes.end());
    DeleteMetaFile(metafile);
    DeleteObject(brush);
    DeleteObject(hatch);
}

// What the format has no record for fails and leaves no record.
TEST_F(MetafileRecording, WindowsMetafileRefusesCallsItHasNoRecordFor) {
    const POINT curve[] = {{0, 0}, {5, 9}, {9, 5}, {12, 12}};
    // 40000 does not fit a signed 16-bit coordinate, whose largest value is 32767.
    const POINT far[] = {{0, 0}, {40000, 3}};
    struct SCase {
        const char* name;
        // Returns whether the context accepted the call; each case must give false.
        std::function<BOOL(HDC)> call;
    };
    const SCase cases[] = {
        {"PolyBezier", [&](HDC dc) { return PolyBezier(dc, curve, 4); }},
        {"PolyBezierTo", [&](HDC dc) { return PolyBezierTo(dc, curve + 1, 3); }},
        {"PolylineTo", [&](HDC dc) { return PolylineTo(dc, curve, 4); }},
        {"ArcTo", [](HDC dc) { return ArcTo(dc, 0, 0, 9, 9, 0, 0, 9, 9); }},
        {"AngleArc", [](HDC dc) { return AngleArc(dc, 5, 5, 4, 0, 90); }},
        {"a coordinate past 16 bits", [&](HDC dc) { return Polyline(dc, far, 2); }},
        {"a rectangle past 16 bits", [](HDC dc) { return Rectangle(dc, -40000, 0, 5, 5); }},
        {"SetArcDirection", [](HDC dc) { return BOOL(SetArcDirection(dc, AD_CLOCKWISE) != 0); }},
        {"a blit past 16 bits", [](HDC dc) { return PatBlt(dc, 40000, 0, 5, 5, PATCOPY); }},
        {"SetWorldTransform", [](HDC dc) {
             // World transforms require the advanced mode, so it is set first; otherwise the call
             // could fail for that reason alone. The mode change must leave no record either.
             SetGraphicsMode(dc, GM_ADVANCED);
             const XFORM xf{2, 0, 0, 2, 0, 0};
             return SetWorldTransform(dc, &xf);
         }},
        {"ModifyWorldTransform", [](HDC dc) { return ModifyWorldTransform(dc, nullptr, MWT_IDENTITY); }},
        {"BeginPath", [](HDC dc) { return BeginPath(dc); }},
        {"SetMiterLimit", [](HDC dc) { return SetMiterLimit(dc, 4.0f, nullptr); }},
        {"ExtSelectClipRgn", [](HDC dc) { return BOOL(SelectClipRgn(dc, nullptr) != ERROR); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own context, so a stray record can be traced to one call.
        HDC dc = CreateMetaFileA(nullptr);
        EXPECT_FALSE(c.call(dc));
        HMETAFILE metafile = CloseMetaFile(dc);
        // The end record is written by the close itself, so a list of just that means that the
        // refused call left nothing behind.
        EXPECT_EQ(WmfRecords(metafile), std::vector<std::string>{"U_WMR_EOF"});
        DeleteMetaFile(metafile);
    }
}

TEST_F(MetafileRecording, ARecordingToAPathTakesTheNameOnlyWhenWhole) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("picture.wmf");
    HDC dc = CreateMetaFileA(path.c_str());
    ASSERT_NE(dc, nullptr);
    Ellipse(dc, 0, 0, 20, 10);
    // The read helper gives no bytes for a file that does not exist, so this also covers a missing
    // file.
    EXPECT_TRUE(kff_test::ReadBytes(path).empty());  // nothing there before the close
    HMETAFILE metafile = CloseMetaFile(dc);
    ASSERT_NE(metafile, nullptr);
    const std::vector<uint8_t> written = kff_test::ReadBytes(path);
    // The file and the metafile in memory must agree byte for byte.
    EXPECT_EQ(written, WmfBytes(metafile));
    EXPECT_EQ(LoadLE16(written.data()), 1);  // the memory form, as Wine's own recordings to a file hold
    DeleteMetaFile(metafile);

    // A close whose write fails gives no metafile and leaves the file there as it was.
    for (bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced);
        dc = enhanced ? CreateEnhMetaFileA(nullptr, path.c_str(), nullptr, nullptr) : CreateMetaFileA(path.c_str());
        ASSERT_NE(dc, nullptr);
        Rectangle(dc, 0, 0, 5, 5);
        // The failure is armed after the drawing and just before the close, so it hits the step
        // that writes the file. Passing 0 afterwards switches it off again for the next round.
        file_replacement_test::FailStep(1);
        const bool closed = enhanced ? CloseEnhMetaFile(dc) != nullptr : CloseMetaFile(dc) != nullptr;
        file_replacement_test::FailStep(0);
        EXPECT_FALSE(closed);
        // The context is gone even though the close failed, so the caller cannot try again with
        // it.
        EXPECT_EQ(GetObjectType(dc), 0u);
        // The file still holds the ellipse recorded first, after the failed Windows recording as
        // well as after the failed enhanced one.
        EXPECT_EQ(kff_test::ReadBytes(path), written);
    }
    // A folder that is not there: no context at all.
    EXPECT_EQ(CreateMetaFileA(dir.File("missing/picture.wmf").c_str()), nullptr);
    // The missing folder is reported at creation, before any drawing could be lost.
    EXPECT_EQ(CreateEnhMetaFileA(nullptr, dir.File("missing/picture.emf").c_str(), nullptr, nullptr), nullptr);
}

// A copy to a path goes through a replacement: a failed write leaves the file there whole.
TEST_F(MetafileRecording, CopyMetaFileToAPathReplacesTheFileWholeOrNotAtAll) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("copy.wmf");
    HDC dc = CreateMetaFileA(nullptr);
    Rectangle(dc, 0, 0, 9, 9);
    HMETAFILE first = CloseMetaFile(dc);
    dc = CreateMetaFileA(nullptr);
    // A different shape gives the second metafile different bytes, so the file's contents tell
    // which of the two was written.
    Ellipse(dc, 0, 0, 20, 20);
    HMETAFILE second = CloseMetaFile(dc);

    HMETAFILE copy = CopyMetaFile(first, path.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(kff_test::ReadBytes(path), WmfBytes(first));
    // The copy is a metafile of its own and has to be deleted separately from first.
    DeleteMetaFile(copy);
    file_replacement_test::FailStep(1);
    // This would replace the first picture; the comparison below shows that the old bytes survive
    // the failed write.
    EXPECT_EQ(CopyMetaFile(second, path.c_str()), nullptr);
    file_replacement_test::FailStep(0);
    EXPECT_EQ(kff_test::ReadBytes(path), WmfBytes(first));
    EXPECT_EQ(CopyMetaFile(first, dir.File("missing/copy.wmf").c_str()), nullptr);
    DeleteMetaFile(first);
    DeleteMetaFile(second);
}

// The description and the Windows metafile's face names are in the ANSI code page, as the "A" calls' text.
TEST_F(MetafileRecording, DescriptionAndFaceNamesFollowTheAnsiCodePage) {
    // The two code pages give different meanings to high bytes: 0xC0 is U+0410 in 1251, and U+0416
    // becomes the byte 0xC6 there.
    struct SCase {
        UINT codePage;
        const char* description;  // one character, then the two NULs
        char16_t expected;
        const char16_t* face;
        uint8_t faceByte;  // the face's first byte in the record
    };
    const SCase cases[] = {
        {1252, "\x80", u'\u20AC', u"\u00C9cole", 0xC9},
        {1251, "\xC0", u'\u0410', u"\u0416ирный", 0xC6},
    };
    // The code page is a setting that outlasts one case, so the value found here is put back after
    // the loop.
    const UINT saved = GetSystemACP();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.codePage);
        ASSERT_TRUE(SetSystemACP(c.codePage));
        // The text is built piecewise because it contains NULs. The string's own terminator serves
        // as the second closing NUL, which ends the description.
        std::string description = std::string(c.description) + std::string(1, '\0') + "b";
        description.push_back('\0');
        HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, description.c_str());
        ASSERT_NE(dc, nullptr);
        HENHMETAFILE emf = CloseEnhMetaFile(dc);
        const std::vector<uint8_t> bytes = EmfBytes(emf);
        // Offset 60 holds the description's length in characters and offset 64 its position in
        // bytes from the start of the header.
        ASSERT_EQ(LoadLE32(bytes.data() + 60), 5u);  // x, NUL, b, NUL, NUL
        // The description is stored as UTF-16, so one 16-bit read gives the converted first
        // character.
        EXPECT_EQ(LoadLE16(bytes.data() + LoadLE32(bytes.data() + 64)), c.expected);
        DeleteEnhMetaFile(emf);

        LOGFONTW lf{};
        lf.lfHeight = -12;
        // The copy leaves out the terminator; the zeroed structure already supplies it.
        std::char_traits<char16_t>::copy(lf.lfFaceName, c.face, std::char_traits<char16_t>::length(c.face));
        HFONT font = CreateFontIndirectW(&lf);
        dc = CreateMetaFileA(nullptr);
        // Selecting the font is enough to make its creation the first record after the header.
        SelectObject(dc, font);
        HMETAFILE wmf = CloseMetaFile(dc);
        const std::vector<uint8_t> w = WmfBytes(wmf);
        // The face follows the header, the record's size and function, and nine words of fields.
        EXPECT_EQ(w[kMetaHeaderBytes + 6 + 18], c.faceByte);
        DeleteMetaFile(wmf);
        DeleteObject(font);
    }
    SetSystemACP(saved);
}

TEST_F(MetafileRecording, EnhancedHeaderHoldsFrameReferenceDeviceDescriptionAndBounds) {
    HDC screen = GetDC(nullptr);
    // A 640 x 480 picture on the 1280 x 960 pixel, 320 x 240 mm screen.
    const int w = 640, h = 480;
    // Frames are in hundredths of a millimetre: 640 * 320 * 100 / 1280 = 16000. Multiplying before
    // dividing keeps the integer arithmetic exact.
    const RECT frame{0, 0, w * GetDeviceCaps(screen, HORZSIZE) * 100 / GetDeviceCaps(screen, HORZRES),
                     h * GetDeviceCaps(screen, VERTSIZE) * 100 / GetDeviceCaps(screen, VERTRES)};
    EXPECT_EQ(frame.right, 16000);
    EXPECT_EQ(frame.bottom, 12000);
    HDC dc = CreateEnhMetaFileA(screen, nullptr, &frame, "Kelm\0Picture\0");
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetObjectType(dc), OBJ_ENHMETADC);
    Rectangle(dc, 10, 20, 110, 70);
    HENHMETAFILE metafile = CloseEnhMetaFile(dc);
    ReleaseDC(nullptr, screen);
    ASSERT_NE(metafile, nullptr);
    ENHMETAHEADER header{};
    ASSERT_EQ(GetEnhMetaFileHeader(metafile, sizeof header, &header), sizeof header);
    // Gathers four values of possibly different integer types into one vector, so a mismatch
    // prints all four together.
    auto fields = [](auto a, auto b, auto c, auto d) { return std::vector<int64_t>{a, b, c, d}; };
    EXPECT_EQ(fields(header.rclFrame.left, header.rclFrame.top, header.rclFrame.right, header.rclFrame.bottom),
              fields(0, 0, 16000, 12000));
    EXPECT_EQ(fields(header.rclBounds.left, header.rclBounds.top, header.rclBounds.right, header.rclBounds.bottom),
              fields(10, 20, 110, 70));
    EXPECT_EQ(fields(header.szlDevice.cx, header.szlDevice.cy, header.szlMillimeters.cx, header.szlMillimeters.cy),
              fields(1280, 960, 320, 240));
    EXPECT_EQ(header.szlMicrometers.cx, 320000);
    EXPECT_EQ(header.nRecords, 3u);  // header, rectangle, end
    // Index 0 is reserved for the metafile itself, so the count is 1 even with no object created.
    EXPECT_EQ(header.nHandles, 1);
    EXPECT_EQ(header.nPalEntries, 0u);
    // 4 + 1 + 7 + 1 + 1 = 14. The final NUL is the one the compiler adds to the literal.
    EXPECT_EQ(header.nDescription, 14u);  // both strings and their NULs, and the closing NUL
    char description[32] = {};
    EXPECT_EQ(GetEnhMetaFileDescriptionA(metafile, 0, nullptr), 14u);
    GetEnhMetaFileDescriptionA(metafile, sizeof description, description);
    // The explicit length of 13 is needed because the text has a NUL in the middle; it also takes
    // in the NUL after the second string.
    EXPECT_EQ(std::string(description, 13), std::string("Kelm\0Picture", 13));
    EXPECT_EQ(header.nBytes, EmfBytes(metafile).size());
    ExpectRecordsPassLibraryChecks(EmfBytes(metafile), true);
    DeleteEnhMetaFile(metafile);

    // No frame: the bounds through the reference device's millimetres; nothing drawn: empty.
    dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    Ellipse(dc, 0, 0, 640, 480);
    metafile = CloseEnhMetaFile(dc);
    GetEnhMetaFileHeader(metafile, sizeof header, &header);
    // At 25 hundredths of a millimetre per pixel, 640 pixels give 16000 and 480 give 12000, the
    // same frame as the explicit one above.
    EXPECT_EQ(header.rclFrame.right, 16000);
    EXPECT_EQ(header.rclFrame.bottom, 12000);
    EXPECT_EQ(header.nDescription, 0u);
    DeleteEnhMetaFile(metafile);
    dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    metafile = CloseEnhMetaFile(dc);
    GetEnhMetaFileHeader(metafile, sizeof header, &header);
    // A right edge of -1 marks bounds that no drawing has touched.
    EXPECT_EQ(header.rclBounds.right, -1);
    EXPECT_EQ(EmfRecords(metafile), (std::vector<std::string>{"U_EMR_HEADER", "U_EMR_EOF"}));
    DeleteEnhMetaFile(metafile);
}

TEST_F(MetafileRecording, EnhancedRecordsNameStockObjectsAndReuseFreedIndices) {
    HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    HPEN pen = CreatePen(PS_DASH, 1, kRed);
    HBRUSH brush = CreateSolidBrush(kBlue);
    // Numbering starts at 1 here, as index 0 belongs to the metafile; the pen gets 1 and the brush
    // 2.
    SelectObject(dc, pen);
    SelectObject(dc, brush);
    const POINT curve[] = {{0, 0}, {5, 9}, {9, 5}, {12, 12}};
    // All the points fit 16 bits, so the compact form of the record is used.
    PolyBezier(dc, curve, 4);
    // A stock object is named by its number with the high bit set. BLACK_PEN is 7, so the record
    // says 80000007 and no creation record is needed.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    DeleteObject(pen);
    HPEN wide = CreatePen(PS_SOLID, 5, kGreen);
    // The red pen's deletion freed index 1, and the wide pen takes it while the brush keeps 2.
    SelectObject(dc, wide);
    // 70000 does not fit 16 bits. Unlike the Windows metafile, which refuses such a point, the
    // enhanced one changes to the wider record.
    const POINT far[] = {{0, 0}, {70000, 3}};
    Polyline(dc, far, 2);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    SelectObject(dc, GetStockObject(BLACK_PEN));
    HENHMETAFILE metafile = CloseEnhMetaFile(dc);
    const std::vector<std::string> expected = {"U_EMR_HEADER",
                                               "U_EMR_CREATEPEN 1", "U_EMR_SELECTOBJECT 1",
                                               "U_EMR_CREATEBRUSHINDIRECT 2", "U_EMR_SELECTOBJECT 2",
                                               "U_EMR_POLYBEZIER16",
                                               "U_EMR_SELECTOBJECT 80000007",
                                               "U_EMR_DELETEOBJECT 1",
                                               "U_EMR_CREATEPEN 1", "U_EMR_SELECTOBJECT 1",
                                               "U_EMR_POLYLINE",  // past 16 bits: 32-bit points
                                               "U_EMR_SELECTOBJECT 80000005",
                                               "U_EMR_SELECTOBJECT 80000007",
                                               "U_EMR_EOF"};
    EXPECT_EQ(EmfRecords(metafile), expected);
    ENHMETAHEADER header{};
    GetEnhMetaFileHeader(metafile, sizeof header, &header);
    // The highest index used was 2, and the reserved index 0 counts too.
    EXPECT_EQ(header.nHandles, 3);
    ExpectRecordsPassLibraryChecks(EmfBytes(metafile), true);
    DeleteEnhMetaFile(metafile);
    DeleteObject(brush);
    DeleteObject(wide);
}

// Text records: the bytes or units as given, the rectangle only where an option asks for it,
// and in enhanced records the advances in logical units with the character extra in them.
TEST_F(MetafileRecording, TextRecordsCarryTheStringRectangleAndAdvances) {
    LOGFONTA lf{};
    lf.lfHeight = -20;
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirectA(&lf);
    // Three different advances, so a wrong order in the record would show.
    const INT dx[] = {12, 11, 10};

    HDC dc = CreateMetaFileA(nullptr);
    SelectObject(dc, font);
    TextOutA(dc, 5, 6, "abc", 3);
    ExtTextOutA(dc, 7, 8, ETO_CLIPPED, nullptr, "abc", 3, dx);  // no rectangle: the option goes
    const RECT box{1, 2, 90, 40};
    ExtTextOutW(dc, 9, 10, ETO_OPAQUE, &box, u"\u00E9t\u00E9", 3, dx);
    SetTextJustification(dc, 6, 2);
    HMETAFILE wmf = CloseMetaFile(dc);
    EXPECT_EQ(WmfRecords(wmf), (std::vector<std::string>{"U_WMR_CREATEFONTINDIRECT", "U_WMR_SELECTOBJECT 0",
                                                         "U_WMR_TEXTOUT", "U_WMR_EXTTEXTOUT", "U_WMR_EXTTEXTOUT",
                                                         "U_WMR_SETTEXTJUSTIFICATION", "U_WMR_EOF"}));
    const std::vector<uint8_t> wbytes = WmfBytes(wmf);
    ExpectRecordsPassLibraryChecks(wbytes, false);
    // TEXTOUT: count, the string padded to a word, y, x.
    const uint8_t textOut[] = {8, 0, 0, 0, 0x21, 0x05, 3, 0, 'a', 'b', 'c', 0, 6, 0, 5, 0};
    // Eight words: three for size and function, one for the count, two for the padded string and
    // two for the position.
    EXPECT_NE(std::search(wbytes.begin(), wbytes.end(), std::begin(textOut), std::end(textOut)), wbytes.end());
    // EXTTEXTOUT without a rectangle: y, x, count, options, string, advances.
    const uint8_t plain[] = {12, 0, 0, 0, 0x32, 0x0A, 8, 0, 7, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 12, 0, 11, 0, 10, 0};
    // Twelve words: three for size and function, four for position, count and options, two for the
    // string and three for the advances. The options word is 0 although the call asked for
    // clipping.
    EXPECT_NE(std::search(wbytes.begin(), wbytes.end(), std::begin(plain), std::end(plain)), wbytes.end());
    // The wide call in the font's code page (1252), with its rectangle.
    const uint8_t wide[] = {16, 0, 0, 0, 0x32, 0x0A, 10, 0, 9, 0, 3, 0, 2, 0, 1, 0, 2, 0, 90, 0, 40, 0,
                            0xE9, 't', 0xE9, 0, 12, 0, 11, 0, 10, 0};
    // The rectangle adds four words, which makes 16. Each accented letter is the single byte 0xE9,
    // so the three characters still fill two words with padding.
    EXPECT_NE(std::search(wbytes.begin(), wbytes.end(), std::begin(wide), std::end(wide)), wbytes.end());
    DeleteMetaFile(wmf);

    // The advances a plain context lays the text out with.
    HDC screen = GetDC(nullptr);
    // The same font is measured on the screen to get an expected width for a call that passes no
    // advances.
    HGDIOBJ old = SelectObject(screen, font);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32A(screen, "abc", 3, &extent));
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);

    dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    SelectObject(dc, font);
    TextOutA(dc, 5, 6, "abc", 3);
    // The return value is the previous extra, and 0x80000000 is the error value.
    EXPECT_NE(SetTextCharacterExtra(dc, 3), int(0x80000000));  // kept, with no record of its own
    ExtTextOutW(dc, 7, 8, ETO_OPAQUE, &box, u"ab", 2, dx);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    HENHMETAFILE emf = CloseEnhMetaFile(dc);
    EXPECT_EQ(EmfRecords(emf), (std::vector<std::string>{"U_EMR_HEADER", "U_EMR_EXTCREATEFONTINDIRECTW",
                                                         "U_EMR_SELECTOBJECT 1", "U_EMR_EXTTEXTOUTA",
                                                         "U_EMR_EXTTEXTOUTW", "U_EMR_SELECTOBJECT 8000000D",
                                                         "U_EMR_EOF"}));
    const std::vector<uint8_t> ebytes = EmfBytes(emf);
    ExpectRecordsPassLibraryChecks(ebytes, true);
    std::vector<const uint8_t*> texts;
    // Text records are picked out by type, so their positions in the metafile do not matter.
    for (const uint8_t* record : EnhRecordStarts(ebytes)) {
        const uint32_t type = LoadLE32(record);
        if (type == EMR_EXTTEXTOUTA || type == EMR_EXTTEXTOUTW) texts.push_back(record);
    }
    ASSERT_EQ(texts.size(), 2u);
    const uint8_t* a = texts[0];
    // Offsets 36 and 40 hold the reference point, x before y, the reverse of the Windows
    // metafile's order.
    EXPECT_EQ(LoadLE32(a + 36), 5u);
    EXPECT_EQ(LoadLE32(a + 40), 6u);
    EXPECT_EQ(LoadLE32(a + 44), 3u);   // characters
    EXPECT_EQ(LoadLE32(a + 48), 76u);  // the string
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a + 76), 3), "abc");
    // The string starts at 76 and takes 3 bytes, padded to 4, so the advances start at 80.
    ASSERT_EQ(LoadLE32(a + 72), 80u);  // the advances, after the padded string
    int sum = 0;
    // Text recorded without advances still carries them: one 32-bit value per character, adding up
    // to the measured width.
    for (int i = 0; i < 3; ++i) sum += int(LoadLE32(a + 80 + 4 * i));
    EXPECT_EQ(sum, extent.cx);
    // Its bounds reach from the reference point across the text.
    EXPECT_EQ(int32_t(LoadLE32(a + 8)), 5);
    // Offset 16 is the right edge of the bounds. One unit of tolerance covers an inclusive or
    // exclusive edge.
    EXPECT_NEAR(int32_t(LoadLE32(a + 16)), 5 + extent.cx, 1);
    const uint8_t* w = texts[1];
    EXPECT_EQ(LoadLE32(w + 52), ETO_OPAQUE);
    EXPECT_EQ(int32_t(LoadLE32(w + 64)), 90);  // the rectangle's right
    EXPECT_EQ(LoadLE16(w + 76), u'a');
    // Two UTF-16 units also take 4 bytes, so the advances again start at 80.
    ASSERT_EQ(LoadLE32(w + 72), 80u);
    // The extra of 3 is folded into each advance, 12 to 15 and 11 to 14, because no other record
    // carries it.
    EXPECT_EQ(LoadLE32(w + 80), 12u + 3);  // the caller's advances with the extra
    EXPECT_EQ(LoadLE32(w + 84), 11u + 3);
    ENHMETAHEADER header{};
    GetEnhMetaFileHeader(emf, sizeof header, &header);
    // The header's bounds join those of all drawing: the rectangle starts at 1, left of the text
    // at 5 and 7, and reaches down to 40.
    EXPECT_EQ(header.rclBounds.left, 1);  // the opaque rectangle
    EXPECT_EQ(header.rclBounds.bottom, 40);
    DeleteEnhMetaFile(emf);
    DeleteObject(font);
}

// libwmf's converter reads what we record: the shapes, their colours and their places.
TEST_F(MetafileRecording, AnotherReaderDrawsTheRecordedShapes) {
    const char* kWmf2Svg = "/usr/bin/wmf2svg";
    // The external program is optional on a test machine, so its absence skips the test instead of
    // failing it.
    if (::access(kWmf2Svg, X_OK) != 0) GTEST_SKIP() << "wmf2svg is not installed";
    kff_test::CTempDir dir;
    const std::string path = dir.File("shapes.wmf");
    HDC dc = CreateMetaFileA(path.c_str());
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 200, 100, nullptr);
    HBRUSH red = CreateSolidBrush(kRed);
    HBRUSH blue = CreateSolidBrush(kBlue);
    HGDIOBJ old = SelectObject(dc, red);
    Rectangle(dc, 10, 10, 90, 60);
    // The blue brush replaces the red one before that is deleted, so the recording contains a
    // deletion between the two shapes.
    SelectObject(dc, blue);
    DeleteObject(red);
    const POINT triangle[] = {{100, 10}, {190, 10}, {145, 90}};
    Polygon(dc, triangle, 3);
    SelectObject(dc, old);
    DeleteObject(blue);
    // The close writes the file; the deletion drops only the metafile in memory, and the converter
    // then reads the file.
    DeleteMetaFile(CloseMetaFile(dc));
    const std::string svg = dir.File("shapes.svg");
    ASSERT_EQ(kff_test::RunTool(std::string(kWmf2Svg) + " -o '" + svg + "' '" + path + "'"), 0);
    const std::vector<uint8_t> bytes = kff_test::ReadBytes(svg);
    const std::string text(bytes.begin(), bytes.end());
    const size_t rect = text.find("<rect"), polygon = text.find("<polygon");
    ASSERT_NE(rect, std::string::npos) << text;
    ASSERT_NE(polygon, std::string::npos) << text;
    EXPECT_LT(rect, polygon);  // in call order
    // Each colour is searched for from its own shape onward, so text earlier in the output cannot
    // satisfy the check.
    EXPECT_NE(text.find("fill:red", rect), std::string::npos);
    EXPECT_NE(text.find("fill:blue", polygon), std::string::npos);
}

// A context deleted instead of closed records nothing more, and deletions after it reach no recorder.
TEST_F(MetafileRecording, ADeletedRecordingContextLeavesNothingBehind) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("dropped.emf");
    HBRUSH brush = CreateSolidBrush(kRed);
    // Both kinds are dropped halfway, the enhanced one with a path so that the test can see
    // whether a file appears.
    for (bool enhanced : {false, true}) {
        HDC dc = enhanced ? CreateEnhMetaFileA(nullptr, path.c_str(), nullptr, nullptr) : CreateMetaFileA(nullptr);
        SelectObject(dc, brush);
        // The brush has been selected and is then replaced, so the recorder has met it but it is
        // no longer in use when it is deleted.
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        EXPECT_TRUE(DeleteDC(dc));
        // Neither closing function accepts the handle of a deleted context, whichever kind it was.
        EXPECT_EQ(CloseMetaFile(dc), nullptr);
        EXPECT_EQ(CloseEnhMetaFile(dc), nullptr);
    }
    // The brush was known to two recordings that no longer exist, and deleting it now must still
    // succeed.
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(kff_test::ReadBytes(path).empty());
    // A context of the other kind is refused.
    HDC dc = CreateMetaFileA(nullptr);
    EXPECT_EQ(CloseEnhMetaFile(dc), nullptr);
    // The refused close left the context intact, so the matching function can still finish it.
    DeleteMetaFile(CloseMetaFile(dc));
}

// Where two canvases differ: none, or the first pixel and how many.
// How many pixels differ, and the first of them in words.
struct SPixelDifference {
    // While this is 0 the text below stays empty.
    int count = 0;
    std::string first;
};

// The first canvas is the expected one and sets the range compared, so both need the same size. In
// the text the value found comes before the one expected.
SPixelDifference Difference(const CCanvas& a, const CCanvas& b) {
    SPixelDifference d;
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            if (a.At(x, y) == b.At(x, y)) continue;
            // The counter is tested before it is raised, so only the first difference is put into
            // words while the rest are counted.
            if (d.count++ == 0) {
                char text[64];
                std::snprintf(text, sizeof text, "(%d, %d): %06X, not %06X", x, y, unsigned(b.At(x, y)),
                              unsigned(a.At(x, y)));
                d.first = text;
            }
        }
    }
    return d;
}

// A 4 x 4 DIB of 8 bits, bottom-up, whose rows are four colours.
struct SSmallDib {
    SSmallDib() {
        info.h.biSize = sizeof(BITMAPINFOHEADER);
        info.h.biWidth = 4;
        // A positive height means that the rows are stored from the bottom up.
        info.h.biHeight = 4;
        info.h.biPlanes = 1;
        info.h.biBitCount = 8;
        info.h.biCompression = BI_RGB;
        // This limits the colour table to the four entries that follow the header; 0 would mean
        // 256 for 8 bits.
        info.h.biClrUsed = 4;
        // The members run blue, green, red, so this first entry is red.
        info.table[0] = RGBQUAD{0, 0, 255, 0};
        info.table[1] = RGBQUAD{0, 255, 0, 0};
        info.table[2] = RGBQUAD{255, 0, 0, 0};
        info.table[3] = RGBQUAD{0, 200, 200, 0};
        for (int y = 0; y < 4; ++y) {
            // Each row is shifted by one: the lowest is 0 1 2 3 and the next 1 2 3 0, so a flipped
            // or misplaced row shows. Four bytes per row need no padding.
            for (int x = 0; x < 4; ++x) bits[4 * y + x] = uint8_t((x + y) % 4);
        }
    }
    // The structure repeats the layout of BITMAPINFO, a header directly followed by colours, but
    // with room for four of them.
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(&info); }
    struct {
        BITMAPINFOHEADER h{};
        RGBQUAD table[4];
    } info;
    uint8_t bits[16];
};

// A source context of four coloured quarters.
struct SSource {
    SSource() : canvas(16, 12) {
        const COLORREF colours[] = {RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 160, 0), RGB(250, 200, 0)};
        for (int i = 0; i < 4; ++i) {
            HBRUSH brush = CreateSolidBrush(colours[i]);
            // The remainder picks the column and the quotient the row of an 8 x 6 quarter: number
            // 2 is the bottom left, from (0, 6) to (8, 12).
            const RECT r{(i % 2) * 8, (i / 2) * 6, (i % 2) * 8 + 8, (i / 2) * 6 + 6};
            FillRect(canvas.DC(), &r, brush);
            DeleteObject(brush);
        }
    }
    CCanvas canvas;
};

// Blits carry their source as a DIB; a fill selects its brush around the blit; palettes come with their
// entries, and the enhanced metafile keeps the one it realised in its end record.
TEST_F(MetafileRecording, BlitPatternAndPaletteRecordsCarryTheirPixelsAndEntries) {
    SSource source;
    const SSmallDib dib;
    // LOGPALETTE declares a single entry, so this matching layout makes room for two.
    struct {
        WORD version = 0x300, count = 2;
        PALETTEENTRY entries[2] = {{1, 2, 3, 0}, {4, 5, 6, PC_RESERVED}};
    } log;
    HPALETTE palette = CreatePalette(reinterpret_cast<const LOGPALETTE*>(&log));
    // One word per row, as CreateBitmap expects rows padded to 16 bits; 0x55 and 0xAA alternate to
    // form a checkerboard.
    const WORD monoRows[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    HBITMAP monoBitmap = CreateBitmap(8, 8, 1, 1, monoRows);
    HBRUSH mono = CreatePatternBrush(monoBitmap);
    // One set of calls serves both formats, so the two expected lists can be compared record by
    // record.
    auto draw = [&](HDC dc) {
        BitBlt(dc, 0, 0, 16, 12, source.canvas.DC(), 0, 0, SRCCOPY);
        StretchBlt(dc, 0, 0, 32, 24, source.canvas.DC(), 0, 0, 16, 12, SRCCOPY);
        StretchDIBits(dc, 0, 0, 8, 8, 0, 0, 4, 4, dib.bits, dib.Info(), DIB_RGB_COLORS, SRCCOPY);
        // The call hands over two scan lines starting at number 1; adding 4 to the pointer skips
        // the lowest row.
        SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 1, 2, dib.bits + 4, dib.Info(), DIB_RGB_COLORS);
        PatBlt(dc, 0, 0, 5, 5, BLACKNESS);
        const RECT r{0, 0, 9, 9};
        FillRect(dc, &r, mono);
        SelectPalette(dc, palette, FALSE);
        RealizePalette(dc);
        // Putting the default palette back releases the test's own, which can then be deleted at
        // the end.
        SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    };
    HDC dc = CreateMetaFileA(nullptr);
    draw(dc);
    HMETAFILE wmf = CloseMetaFile(dc);
    const std::vector<std::string> wmfExpected = {
        "U_WMR_DIBBITBLT", "U_WMR_DIBSTRETCHBLT", "U_WMR_STRETCHDIB", "U_WMR_SETDIBTODEV", "U_WMR_PATBLT",
        "U_WMR_DIBCREATEPATTERNBRUSH", "U_WMR_SELECTOBJECT 0", "U_WMR_PATBLT",
        "U_WMR_CREATEBRUSHINDIRECT", "U_WMR_SELECTOBJECT 1",  // the context's own brush again
        "U_WMR_CREATEPALETTE", "U_WMR_SELECTPALETTE", "U_WMR_REALIZEPALETTE",
        "U_WMR_CREATEPALETTE", "U_WMR_SELECTPALETTE", "U_WMR_EOF"};  // the stock palette: no stock objects here
    EXPECT_EQ(WmfRecords(wmf), wmfExpected);
    ExpectRecordsPassLibraryChecks(WmfBytes(wmf), false);
    DeleteMetaFile(wmf);

    dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    draw(dc);
    HENHMETAFILE emf = CloseEnhMetaFile(dc);
    // The enhanced format has no separate record for a fill, so it appears as a blit. The
    // context's own brush returns as stock object 80000000 and needs no creation.
    EXPECT_EQ(EmfRecords(emf),
              (std::vector<std::string>{"U_EMR_HEADER", "U_EMR_BITBLT", "U_EMR_STRETCHBLT", "U_EMR_STRETCHDIBITS",
                                        "U_EMR_SETDIBITSTODEVICE", "U_EMR_BITBLT", "U_EMR_CREATEMONOBRUSH",
                                        "U_EMR_SELECTOBJECT 1", "U_EMR_BITBLT", "U_EMR_SELECTOBJECT 80000000",
                                        "U_EMR_CREATEPALETTE", "U_EMR_SELECTPALETTE", "U_EMR_REALIZEPALETTE",
                                        "U_EMR_SELECTPALETTE", "U_EMR_EOF"}));
    const std::vector<uint8_t> bytes = EmfBytes(emf);
    ExpectRecordsPassLibraryChecks(bytes, true);
    const std::vector<const uint8_t*> records = EnhRecordStarts(bytes);
    // The BitBlt's source: a 16 x 12 DIB of 24 bits, bottom-up: its first pixel the source's bottom left (green).
    const uint8_t* blit = records[1];
    // A blit record stores offsets from its own start: 84 leads to the bitmap header and 92 to the
    // pixels, with the pixels' size at 96.
    const uint8_t* head = blit + LoadLE32(blit + 84);
    EXPECT_EQ(int32_t(LoadLE32(head + 4)), 16);
    EXPECT_EQ(int32_t(LoadLE32(head + 8)), 12);
    EXPECT_EQ(LoadLE16(head + 14), 24);
    const uint8_t* pixels = blit + LoadLE32(blit + 92);
    // A row of 16 pixels takes 48 bytes, already a multiple of four, so 12 rows come to 576 bytes
    // with no padding.
    EXPECT_EQ(LoadLE32(blit + 96), 16u * 3 * 12);
    // Pixels are stored blue, green, red, so the second byte is the green value 160 and the third
    // is red.
    EXPECT_EQ(pixels[1], 160);
    EXPECT_EQ(pixels[2], 0);
    // SetDIBitsToDevice keeps only the two scan lines it was given.
    const uint8_t* toDevice = records[4];
    EXPECT_EQ(LoadLE32(toDevice + 72), 2u);
    // The stored bitmap header says 2 rows, not the 4 of the caller's header, to match the pixels
    // that were kept.
    EXPECT_EQ(int32_t(LoadLE32(LoadLE32(toDevice + 48) + toDevice + 8)), 2);
    // Two rows of four 8-bit pixels.
    EXPECT_EQ(LoadLE32(toDevice + 60), 8u);
    // A blit without a source has no bitmap.
    EXPECT_EQ(LoadLE32(records[5] + 88), 0u);
    // The stock palette by its stock index.
    EXPECT_EQ(LoadLE32(records[13] + 8), 0x8000000Fu);
    ENHMETAHEADER header{};
    GetEnhMetaFileHeader(emf, sizeof header, &header);
    // The entries come from the palette that was realised, although the default palette was
    // selected again before the close.
    EXPECT_EQ(header.nPalEntries, 2u);
    PALETTEENTRY entries[2] = {};
    EXPECT_EQ(GetEnhMetaFilePaletteEntries(emf, 2, entries), 2u);
    EXPECT_EQ(entries[1].peBlue, 6);
    EXPECT_EQ(entries[1].peFlags, PC_RESERVED);
    DeleteEnhMetaFile(emf);
    DeleteObject(palette);
    DeleteObject(mono);
    DeleteObject(monoBitmap);
}

// Enhanced metafiles record the world transform, the path bracket with what uses the path, and the clip
// calls; an offset origin goes in as the origin it makes; path calls out of order fail and leave no record.
TEST_F(MetafileRecording, EnhancedRecordsTransformsPathsAndClipping) {
    HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    // No path has been started, so these three calls fail, and the record list below shows no
    // trace of them.
    EXPECT_FALSE(EndPath(dc));
    EXPECT_FALSE(StrokePath(dc));
    EXPECT_FALSE(CloseFigure(dc));
    SetGraphicsMode(dc, GM_ADVANCED);
    const XFORM shift{1, 0, 0, 1, 5, 7};
    EXPECT_TRUE(SetWorldTransform(dc, &shift));
    // The identity mode ignores the matrix argument, so null is allowed. It also removes the
    // shift, which would otherwise move the bounds checked below.
    EXPECT_TRUE(ModifyWorldTransform(dc, nullptr, MWT_IDENTITY));
    SetWindowOrgEx(dc, 10, 20, nullptr);
    // A relative move is recorded with its absolute result, while the scaling call below keeps a
    // record of its own kind.
    EXPECT_TRUE(OffsetWindowOrgEx(dc, 3, -4, nullptr));
    EXPECT_TRUE(ScaleViewportExtEx(dc, 2, 1, 3, 1, nullptr));
    // With the origin back at zero, the rectangle's logical coordinates equal its device
    // coordinates.
    SetWindowOrgEx(dc, 0, 0, nullptr);
    EXPECT_TRUE(BeginPath(dc));
    Rectangle(dc, 10, 20, 30, 40);
    EXPECT_FALSE(FillPath(dc));  // the bracket is still open
    // Only a closed bracket gives a path that can be stroked or filled.
    EXPECT_TRUE(EndPath(dc));
    EXPECT_TRUE(StrokePath(dc));
    EXPECT_FALSE(SelectClipPath(dc, RGN_AND));  // the stroke used the path up
    EXPECT_NE(IntersectClipRect(dc, 1, 2, 3, 4), ERROR);
    EXPECT_NE(OffsetClipRgn(dc, 5, 6), ERROR);
    HRGN region = CreateRectRgn(0, 0, 8, 9);
    EXPECT_NE(ExtSelectClipRgn(dc, region, RGN_OR), ERROR);
    DeleteObject(region);
    // A null region removes the clipping, which is recorded as another region selection with no
    // data.
    EXPECT_NE(SelectClipRgn(dc, nullptr), ERROR);
    EXPECT_TRUE(SetMiterLimit(dc, 3.0f, nullptr));
    HENHMETAFILE emf = CloseEnhMetaFile(dc);
    EXPECT_EQ(EmfRecords(emf),
              (std::vector<std::string>{"U_EMR_HEADER", "U_EMR_SETWORLDTRANSFORM", "U_EMR_MODIFYWORLDTRANSFORM",
                                        "U_EMR_SETWINDOWORGEX", "U_EMR_SETWINDOWORGEX", "U_EMR_SCALEVIEWPORTEXTEX",
                                        "U_EMR_SETWINDOWORGEX", "U_EMR_BEGINPATH", "U_EMR_RECTANGLE",
                                        "U_EMR_ENDPATH", "U_EMR_STROKEPATH", "U_EMR_INTERSECTCLIPRECT",
                                        "U_EMR_OFFSETCLIPRGN", "U_EMR_EXTSELECTCLIPRGN", "U_EMR_EXTSELECTCLIPRGN",
                                        "U_EMR_SETMITERLIMIT", "U_EMR_EOF"}));
    const std::vector<uint8_t> bytes = EmfBytes(emf);
    ExpectRecordsPassLibraryChecks(bytes, true);
    const std::vector<const uint8_t*> records = EnhRecordStarts(bytes);
    // The transform as six floats.
    float dx, dy;
    // The matrix starts at offset 8 and its two shifts are the fifth and sixth floats. Copying the
    // bytes avoids reading a float through a byte pointer.
    std::memcpy(&dx, records[1] + 24, 4);
    std::memcpy(&dy, records[1] + 28, 4);
    EXPECT_EQ(dx, 5.0f);
    EXPECT_EQ(dy, 7.0f);
    // The mode comes after the 24 bytes of the matrix, at 8 + 24 = 32.
    EXPECT_EQ(LoadLE32(records[2] + 32), uint32_t(MWT_IDENTITY));
    // The offset origin: 10 + 3, 20 - 4.
    EXPECT_EQ(int32_t(LoadLE32(records[4] + 8)), 13);
    EXPECT_EQ(int32_t(LoadLE32(records[4] + 12)), 16);
    // The stroke's bounds: the rectangle on the device (the text mode's extents do not scale).
    const uint8_t* stroke = records[10];
    EXPECT_EQ(int32_t(LoadLE32(stroke + 8)), 10);
    EXPECT_EQ(int32_t(LoadLE32(stroke + 12)), 20);
    EXPECT_EQ(int32_t(LoadLE32(stroke + 16)), 30);
    EXPECT_EQ(int32_t(LoadLE32(stroke + 20)), 40);
    // The region's data, in device pixels, then nothing for the clip's removal.
    const uint8_t* select = records[13];
    EXPECT_EQ(LoadLE32(select + 12), uint32_t(RGN_OR));
    // A 32-byte region header and one rectangle of 16 bytes.
    ASSERT_EQ(LoadLE32(select + 8), 32u + 16);
    EXPECT_EQ(LoadLE32(select + 16 + 8), 1u);  // one rectangle
    // The region data starts at 16, its rectangles 32 bytes later, and the bottom edge is 12 bytes
    // into a rectangle.
    EXPECT_EQ(int32_t(LoadLE32(select + 16 + 32 + 12)), 9);
    EXPECT_EQ(LoadLE32(records[14] + 8), 0u);
    DeleteEnhMetaFile(emf);
}

// The same calls drawn straight into a bitmap, and recorded then played into another, give the same pixels.
TEST_F(MetafileRecording, ARecordingPlayedBackEqualsDirectDrawing) {
    struct SCase {
        const char* name;
        // Also decides whether the Windows metafile half of the comparison runs.
        bool wmf;  // the Windows metafile has every record the calls need
        std::function<void(HDC)> draw;
        // Pixels the enhanced playback may differ by: a scaled ellipse's extreme points fall on
        // pixel-centre ties, which the player's frame transform can round the other way.
        int enhancedSlack = 0;
    };
    // The outline crosses itself, so the two fill modes can give different interiors.
    const POINT star[] = {{30, 2}, {40, 40}, {4, 14}, {56, 14}, {20, 40}};
    const POINT twin[] = {{2, 2}, {20, 2}, {10, 20}, {30, 30}, {50, 30}, {40, 46}};
    // Splits the six points into two triangles.
    const INT twinCounts[] = {3, 3};
    const POINT curve[] = {{2, 40}, {20, 0}, {40, 60}, {60, 10}};
    // Curve points come in threes, two controls and an end point, so these five entries make one
    // move, one line and one curve.
    const BYTE types[] = {PT_MOVETO, PT_LINETO, PT_BEZIERTO, PT_BEZIERTO, PT_BEZIERTO};
    const POINT drawn[] = {{5, 5}, {30, 5}, {40, 30}, {10, 45}, {5, 20}};
    const SCase cases[] = {
        {"filled shapes with objects made, selected and deleted", true,
         [](HDC dc) {
             HPEN pen = CreatePen(PS_SOLID, 3, kRed);
             HBRUSH brush = CreateSolidBrush(kBlue);
             HGDIOBJ oldPen = SelectObject(dc, pen);
             HGDIOBJ oldBrush = SelectObject(dc, brush);
             Rectangle(dc, 2, 2, 30, 20);
             RoundRect(dc, 34, 2, 62, 26, 10, 8);
             // The pen goes out of use and is deleted in the middle of the drawing, so the hatched
             // brush created next can reuse its index during recording.
             SelectObject(dc, oldPen);
             DeleteObject(pen);
             HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, kGreen);
             SelectObject(dc, hatch);
             SetBkMode(dc, TRANSPARENT);
             Ellipse(dc, 4, 24, 40, 46);
             Pie(dc, 30, 20, 62, 46, 62, 33, 46, 20);
             SelectObject(dc, oldBrush);
             DeleteObject(brush);
             DeleteObject(hatch);
         }},
        {"polygons, fill modes, lines and pixels", true,
         [&](HDC dc) {
             HBRUSH brush = CreateSolidBrush(kGreen);
             HGDIOBJ old = SelectObject(dc, brush);
             SetPolyFillMode(dc, WINDING);
             Polygon(dc, star, 5);
             SetPolyFillMode(dc, ALTERNATE);
             PolyPolygon(dc, twin, twinCounts, 2);
             MoveToEx(dc, 0, 47, nullptr);
             LineTo(dc, 63, 40);
             Polyline(dc, star, 5);
             Arc(dc, 10, 10, 50, 40, 50, 25, 10, 25);
             Chord(dc, 40, 30, 62, 46, 62, 38, 40, 38);
             SetPixel(dc, 1, 1, kRed);
             SelectObject(dc, old);
             DeleteObject(brush);
         }},
        {"mapping, saved states and raster operations", true,
         [](HDC dc) {
             // The state is saved before the mapping changes, so the restore below undoes the
             // mapping and the raster mode together.
             SaveDC(dc);
             SetMapMode(dc, MM_ANISOTROPIC);
             SetWindowOrgEx(dc, 0, 0, nullptr);
             SetWindowExtEx(dc, 100, 100, nullptr);
             SetViewportOrgEx(dc, 4, 4, nullptr);
             // 100 logical units become 50 pixels across and 40 down from (4, 4), so the 60 x 60
             // rectangle reaches (34, 28).
             SetViewportExtEx(dc, 50, 40, nullptr);
             HBRUSH brush = CreateSolidBrush(kRed);
             HGDIOBJ old = SelectObject(dc, brush);
             Rectangle(dc, 0, 0, 60, 60);
             // This mode inverts what is already there, so the result depends on the rectangle
             // having been played first.
             SetROP2(dc, R2_NOT);
             Ellipse(dc, 30, 30, 100, 100);
             SelectObject(dc, old);
             DeleteObject(brush);
             RestoreDC(dc, -1);
             // Drawn after the restore, in plain pixels; a lost saved state would move or invert
             // it.
             Rectangle(dc, 50, 2, 62, 12);
         },
         2},
        {"fonts and text: advances, rectangles, the character extra and the current position", true,
         [](HDC dc) {
             LOGFONTA lf{};
             lf.lfHeight = -14;
             std::strcpy(lf.lfFaceName, "Arial");
             HFONT font = CreateFontIndirectA(&lf);
             HGDIOBJ old = SelectObject(dc, font);
             SetTextColor(dc, kBlue);
             SetBkColor(dc, RGB(255, 255, 0));
             TextOutA(dc, 2, 2, "Kelm", 4);
             const INT dx[] = {9, 7, 9, 5};
             const RECT box{30, 2, 62, 18};
             ExtTextOutA(dc, 32, 3, ETO_OPAQUE | ETO_CLIPPED, &box, "Wave", 4, dx);
             SetTextCharacterExtra(dc, 2);
             SetBkMode(dc, TRANSPARENT);
             ExtTextOutW(dc, 2, 20, 0, nullptr, u"Zo\u00EB", 3, nullptr);
             SetTextCharacterExtra(dc, 0);
             // From here text starts at the current position and moves it on. The 0, 0 arguments
             // are ignored, and the second string continues where the first ended.
             SetTextAlign(dc, TA_UPDATECP);
             MoveToEx(dc, 30, 30, nullptr);
             TextOutA(dc, 0, 0, "ab", 2);
             TextOutA(dc, 0, 0, "cd", 2);
             SetTextAlign(dc, TA_LEFT);
             SelectObject(dc, old);
             DeleteObject(font);
         }},
        {"blits from a context and from DIBs, pattern brushes and fills", true,
         [](HDC dc) {
             // The source lives only as long as this call. The recording is played after it is
             // gone, so the blits must have copied its pixels.
             SSource source;
             BitBlt(dc, 1, 1, 16, 12, source.canvas.DC(), 0, 0, SRCCOPY);
             StretchBlt(dc, 18, 1, 24, 18, source.canvas.DC(), 0, 0, 16, 12, SRCCOPY);
             BitBlt(dc, 44, 1, 8, 6, source.canvas.DC(), 8, 6, SRCINVERT);
             PatBlt(dc, 2, 16, 12, 6, DSTINVERT);
             const SSmallDib dib;
             StretchDIBits(dc, 1, 24, 16, 16, 0, 0, 4, 4, dib.bits, dib.Info(), DIB_RGB_COLORS, SRCCOPY);
             // Takes the inner 2 x 2 pixels of the bitmap and doubles their size four times over
             // in each direction, which tests a source offset.
             StretchDIBits(dc, 18, 24, 8, 8, 1, 1, 2, 2, dib.bits, dib.Info(), DIB_RGB_COLORS, SRCCOPY);
             // Only scan lines 1 and 2, counted from the bottom.
             SetDIBitsToDevice(dc, 28, 24, 4, 4, 0, 0, 1, 2, dib.bits + 4, dib.Info(), DIB_RGB_COLORS);
             // A colour pattern and a monochrome one.
             struct {
                 BITMAPINFOHEADER h{};
                 uint8_t rows[4 * 4 * 4];
             } pattern;
             pattern.h = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
             for (int i = 0; i < 16; ++i) {
                 // A pixel holds red in bits 16 to 23, so the colours are red, green and a dark
                 // blue. Repeating every third pixel in rows of four shifts each row.
                 const uint32_t c = (i % 3 == 0) ? 0xFF0000 : (i % 3 == 1) ? 0x00FF00 : 0x202080;
                 std::memcpy(pattern.rows + 4 * i, &c, 4);
             }
             // Takes a packed bitmap, with the pixels directly after the header, which is why both
             // sit in one structure.
             HBRUSH colour = CreateDIBPatternBrushPt(&pattern, DIB_RGB_COLORS);
             const WORD monoRows[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
             HBITMAP monoBitmap = CreateBitmap(8, 8, 1, 1, monoRows);
             HBRUSH mono = CreatePatternBrush(monoBitmap);
             HGDIOBJ old = SelectObject(dc, colour);
             Rectangle(dc, 36, 22, 62, 34);
             SelectObject(dc, mono);
             Ellipse(dc, 36, 34, 62, 47);
             // The original brush is selected again before the others are deleted, since a brush
             // in use must not be deleted.
             SelectObject(dc, old);
             const RECT fill{52, 1, 62, 20};
             FillRect(dc, &fill, colour);
             DeleteObject(colour);
             DeleteObject(mono);
             DeleteObject(monoBitmap);
         }},
        {"a monochrome source and pattern in the text and background colours", false,
         [](HDC dc) {
             // The set half changes sides after four rows, so a mirrored or flipped result would
             // differ.
             const WORD rows[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F};
             HBITMAP bitmap = CreateBitmap(8, 8, 1, 1, rows);
             HDC memory = CreateCompatibleDC(nullptr);
             HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
             SetTextColor(dc, kRed);
             SetBkColor(dc, kBlue);
             // With a one-bit source on a colour target, clear bits take the target's text colour
             // and set bits its background colour. Both must therefore be right at playback.
             StretchBlt(dc, 2, 2, 24, 24, memory, 0, 0, 8, 8, SRCCOPY);
             HBRUSH brush = CreatePatternBrush(bitmap);
             HGDIOBJ oldBrush = SelectObject(dc, brush);
             PatBlt(dc, 30, 2, 30, 40, PATCOPY);
             SelectObject(dc, oldBrush);
             DeleteObject(brush);
             // The bitmap has to leave the memory context before it can be deleted.
             SelectObject(memory, oldBitmap);
             DeleteDC(memory);
             DeleteObject(bitmap);
         }},
        {"a palette made, selected and realised, and palette colours", true,
         [](HDC dc) {
             struct {
                 WORD version = 0x300, count = 3;
                 PALETTEENTRY entries[3] = {{200, 0, 0, 0}, {0, 120, 0, 0}, {10, 20, 230, 0}};
             } log;
             HPALETTE palette = CreatePalette(reinterpret_cast<const LOGPALETTE*>(&log));
             HPALETTE old = SelectPalette(dc, palette, FALSE);
             RealizePalette(dc);
             // The brush names an entry, not a colour, so it is right only if the palette is in
             // effect: entry 2 is (10, 20, 230).
             HBRUSH brush = CreateSolidBrush(PALETTEINDEX(2));
             HGDIOBJ oldBrush = SelectObject(dc, brush);
             Rectangle(dc, 4, 4, 40, 30);
             SelectObject(dc, oldBrush);
             DeleteObject(brush);
             // The palette is replaced in the context before it is deleted.
             SelectPalette(dc, old, FALSE);
             DeleteObject(palette);
         }},
        {"origins offset and extents scaled", true,
         [](HDC dc) {
             SetMapMode(dc, MM_ANISOTROPIC);
             SetWindowExtEx(dc, 100, 100, nullptr);
             SetViewportExtEx(dc, 64, 48, nullptr);
             OffsetWindowOrgEx(dc, -10, -6, nullptr);
             // Logical x = 40 now lies at (40 + 10) * 64 / 100 + 3 = 35 pixels.
             OffsetViewportOrgEx(dc, 3, 2, nullptr);
             HBRUSH brush = CreateSolidBrush(kBlue);
             HGDIOBJ old = SelectObject(dc, brush);
             Rectangle(dc, 0, 0, 40, 40);
             // The window extent grows to 200 x 150; the next call shrinks the viewport's width
             // from 64 to 48 and leaves its height.
             ScaleWindowExtEx(dc, 2, 1, 3, 2, nullptr);
             ScaleViewportExtEx(dc, 3, 4, 1, 1, nullptr);
             Ellipse(dc, 20, 20, 120, 110);
             SelectObject(dc, old);
             DeleteObject(brush);
         }},
        {"world transforms, paths and clipping", false,
         [](HDC dc) {
             HBRUSH brush = CreateSolidBrush(kGreen);
             HPEN pen = CreatePen(PS_SOLID, 3, kRed);
             HGDIOBJ oldBrush = SelectObject(dc, brush);
             HGDIOBJ oldPen = SelectObject(dc, pen);
             SetGraphicsMode(dc, GM_ADVANCED);
             // A pure rotation, as 0.8 and 0.6 squared add up to 1, followed by a move to (30, 2).
             const XFORM turn{0.8f, 0.6f, -0.6f, 0.8f, 30, 2};
             SetWorldTransform(dc, &turn);
             Rectangle(dc, 0, 0, 20, 12);
             const XFORM twice{1.5f, 0, 0, 1.5f, 0, 0};
             // Multiplying from the left applies the new matrix first: shapes are scaled by 1.5
             // and then turned and moved.
             ModifyWorldTransform(dc, &twice, MWT_LEFTMULTIPLY);
             Ellipse(dc, 0, 10, 10, 18);
             // Back to plain coordinates for the paths and clip calls that follow.
             ModifyWorldTransform(dc, nullptr, MWT_IDENTITY);
             const POINT curve[] = {{30, 20}, {10, 46}, {4, 40}};
             BeginPath(dc);
             MoveToEx(dc, 4, 24, nullptr);
             LineTo(dc, 20, 24);
             PolyBezierTo(dc, curve, 3);
             CloseFigure(dc);
             EndPath(dc);
             // Filling uses the path up, so the next shape opens a new bracket.
             FillPath(dc);
             BeginPath(dc);
             Ellipse(dc, 36, 26, 60, 46);
             EndPath(dc);
             StrokeAndFillPath(dc);
             IntersectClipRect(dc, 2, 2, 62, 46);
             ExcludeClipRect(dc, 40, 10, 50, 20);
             HRGN region = CreateRectRgn(0, 0, 64, 30);
             // Each clip call narrows or moves the result of the one before, so their order in the
             // recording matters. The hatched rectangle then covers the whole canvas and makes the
             // final clip visible.
             ExtSelectClipRgn(dc, region, RGN_AND);
             DeleteObject(region);
             OffsetClipRgn(dc, 2, 1);
             HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, kBlue);
             SelectObject(dc, hatch);
             Rectangle(dc, 0, 0, 64, 48);
             // Removes the clipping so that the next path is not limited by it.
             SelectClipRgn(dc, nullptr);
             BeginPath(dc);
             Ellipse(dc, 2, 30, 30, 47);
             EndPath(dc);
             // The ellipse becomes the clip, so the inversion of the whole canvas shows only
             // inside it.
             SelectClipPath(dc, RGN_COPY);
             PatBlt(dc, 0, 0, 64, 48, DSTINVERT);
             SelectClipRgn(dc, nullptr);
             SelectObject(dc, oldBrush);
             SelectObject(dc, oldPen);
             DeleteObject(brush);
             DeleteObject(hatch);
             DeleteObject(pen);
         }},
        {"curves and the current position", false,
         [&](HDC dc) {
             HPEN pen = CreatePen(PS_SOLID, 2, kBlue);
             HGDIOBJ old = SelectObject(dc, pen);
             PolyBezier(dc, curve, 4);
             MoveToEx(dc, 2, 2, nullptr);
             // The curve starts at the current position, so only two controls and an end point are
             // passed. The next three calls also start where the previous one stopped.
             PolyBezierTo(dc, curve + 1, 3);
             PolylineTo(dc, star, 3);
             ArcTo(dc, 10, 10, 50, 40, 50, 25, 10, 25);
             AngleArc(dc, 32, 24, 14, 30, 200);
             LineTo(dc, 60, 46);
             PolyDraw(dc, drawn, types, 5);
             // Reverses which way round arcs run, so the following arc draws the opposite half
             // from the default one.
             SetArcDirection(dc, AD_CLOCKWISE);
             Arc(dc, 4, 4, 60, 44, 60, 24, 4, 24);
             SelectObject(dc, old);
             DeleteObject(pen);
         }},
    };
    constexpr int kW = 64, kH = 48;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCanvas direct(kW, kH);
        c.draw(direct.DC());
        // Two empty canvases would compare as equal, so at least one pixel has to differ from
        // white first.
        EXPECT_LT(direct.Count(RGB(255, 255, 255)), kW * kH) << "the calls drew nothing";
        // Enhanced: a frame of exactly the canvas on the reference device, played onto the canvas.
        const RECT frame{0, 0, kW * 25, kH * 25};
        // At 25 hundredths of a millimetre per pixel, the frame of 1600 x 1200 stands for exactly
        // 64 x 48 pixels, so playing it onto the canvas needs no scaling.
        HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
        c.draw(dc);
        HENHMETAFILE emf = CloseEnhMetaFile(dc);
        ASSERT_NE(emf, nullptr);
        ExpectRecordsPassLibraryChecks(EmfBytes(emf), true);
        // The enhanced player draws through the world transform, so in the advanced mode's edge rules.
        CCanvas advanced(kW, kH);
        SetGraphicsMode(advanced.DC(), GM_ADVANCED);
        // The calls run again, since the image in the default mode can differ along edges from
        // what the enhanced player draws.
        c.draw(advanced.DC());
        CCanvas played(kW, kH);
        const RECT onto{0, 0, kW, kH};
        EXPECT_TRUE(PlayEnhMetaFile(played.DC(), emf, &onto));
        const SPixelDifference enhanced = Difference(advanced, played);
        EXPECT_LE(enhanced.count, c.enhancedSlack) << enhanced.first << ", " << enhanced.count << " pixels (enhanced, advanced)";
        DeleteEnhMetaFile(emf);
        // Cases that use calls the Windows metafile refuses end here, after their enhanced half
        // has been cleaned up.
        if (!c.wmf) continue;
        dc = CreateMetaFileA(nullptr);
        c.draw(dc);
        HMETAFILE wmf = CloseMetaFile(dc);
        ASSERT_NE(wmf, nullptr);
        ExpectRecordsPassLibraryChecks(WmfBytes(wmf), false);
        CCanvas playedWmf(kW, kH);
        EXPECT_TRUE(PlayMetaFile(playedWmf.DC(), wmf));
        const SPixelDifference windows = Difference(direct, playedWmf);
        // Compared with the plain drawing and with no slack; the allowance for ties applies to the
        // enhanced player alone.
        EXPECT_EQ(windows.count, 0) << windows.first << ", " << windows.count << " pixels (Windows metafile)";
        DeleteMetaFile(wmf);
    }
}

}  // namespace
