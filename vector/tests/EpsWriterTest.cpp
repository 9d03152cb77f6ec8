// EncodeEPS through the test host: the text byte for byte, the bounding box
// and scale arithmetic, the hexadecimal rows of every depth and mode, the
// 10240-byte blocks, the DOS binary header, and the refusals, failures and
// cancels, which leave no output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "platform/render/Timer.h"
#include "tests/support/FailingDiskFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"
#include "vector/eps/epsw.h"
#include "vector/tests/EpsTestSupport.h"

namespace {

using namespace eps_test;
using kff_test::CTestHost;

class EpsWriterTest : public kff_test::CNoLeakTest {};

// Three by two pixels, blue, green, red in the rows; the bottom row is stored first.
QmmHandle SmallRgb() {
    SDibSpec s;
    s.nWidth = 3;
    s.nHeight = 2;
    s.rows = {{0x56, 0x34, 0x12, 0x80, 0x00, 0xFF, 0x03, 0x02, 0x01}, {0xEF, 0xCD, 0xAB, 0, 0, 0, 0xFF, 0xFF, 0xFF}};
    return MakeDib(s);
}

TEST_F(EpsWriterTest, EveryTemplateLineByteForByte) {
    const std::string common =
        "%%BoundingBox: 0 0 3 2\n"
        "%%HiResBoundingBox: 0 0 3 2\n"
        "%%Creator: Halvo Software, Inc.\n"
        "%%Title: pic.eps\n"
        "%%CreationDate: 07/03/26\n"
        "%%EndComments\n"
        "/width 3 def\n"
        "/height 2 def\n"
        "/pixwidth 3 def\n"
        "/pixheight 2 def\n"
        "/picstr width string def\n"
        "/lmdpic {\n";
    const std::string tail = "3.000000000000000 2.000000000000000 scale\nlmdpic\n";
    const std::string colour = "%!PS-Adobe-2.0 EPSF-1.2\n" + common +
                               "gsave width height 8\n"
                               "[width 0 0 height 0 0 neg]\n"
                               "{currentfile picstr readhexstring pop}\n"
                               "false 3 colorimage grestore } def\n" +
                               tail + "ABCDEF000000FFFFFF\n123456FF0080010203\n%%Trailer\n";
    const std::string grey = "%!PS-Adobe-1.0 EPSF-1.2\n" + common +
                             "gsave width height 8\n"
                             "[width 0 0 height 0 0 neg]\n"
                             "{currentfile picstr readhexstring pop}\n"
                             "image grestore } def\n" +
                             tail + "C600FF\n2D5A01\n%%Trailer\n";
    const QmmHandle dib = SmallRgb();
    const Bytes before = BlockBytes(dib);
    for (const uint8_t level1 : {0, 1}) {
        CMemoryOutput file;
        SEpsOptions options;
        options.bLevel1 = level1;
        ASSERT_EQ(Encode(file, dib, options), eErrNone);
        EXPECT_EQ(file.Text(), level1 ? grey : colour);
        EXPECT_FALSE(file.m_bDeleted);
    }
    EXPECT_EQ(BlockBytes(dib), before) << "the host's image was written to";
}

TEST_F(EpsWriterTest, CallbacksInOrder) {
    CTestHost host;
    CMemoryOutput file;
    host.Request().pFile = &file;
    ServeImage(host, SmallRgb(), {});
    ASSERT_EQ(EncodeEpsOn(&host.Request(), TestDate()), eErrNone);
    EXPECT_EQ(host.Calls(),
              (std::vector<std::string>{"lpfnGetGraphicAttributes", "lpfnGetEncodeParms", "lpfnGetDIB"}));
}

// The box lines and the scale line, from the pixel size and the resolution.
TEST_F(EpsWriterTest, BoundingBoxAndScale) {
    struct SCase {
        int32_t width, height;
        double resolution;
        uint32_t unit;
        const char* box;
        const char* hires;
        const char* scale;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SCase cases[] = {
        {1001, 1, 300, 1, "0 0 240 0", "0 0 240.2 0.24", "240.240000000000009 0.240000000000000"},
        {720, 72, 72, 1, "0 0 720 72", "0 0 720 72", "720.000000000000000 72.000000000000000"},
        // Ten thousand points and more: the exponent form.
        {1000, 2, 5, 1, "0 0 14400 28", "0 0 1.44e+04 28.8", "14400.000000000000000 28.800000000000001"},
        {100, 50, 28.346456692913385, 2, "0 0 100 50", "0 0 100 50", "100.000000000000000 50.000000000000000"},
        {50, 25, 150, 1, "0 0 24 12", "0 0 24 12", "24.000000000000000 12.000000000000000"},
        // No usable resolution: 72 dpi.
        {30, 20, 0, 0, "0 0 30 20", "0 0 30 20", "30.000000000000000 20.000000000000000"},
        {30, 20, 0.5, 1, "0 0 30 20", "0 0 30 20", "30.000000000000000 20.000000000000000"},
        {30, 20, 65536, 1, "0 0 30 20", "0 0 30 20", "30.000000000000000 20.000000000000000"},
        {30, 20, -300, 1, "0 0 30 20", "0 0 30 20", "30.000000000000000 20.000000000000000"},
        {30, 20, nan, 1, "0 0 30 20", "0 0 30 20", "30.000000000000000 20.000000000000000"},
        // Only the low 16 bits of the dots per inch count.
        {30, 20, 65536 + 144, 1, "0 0 15 10", "0 0 15 10", "15.000000000000000 10.000000000000000"},
    };
    for (const SCase& c : cases) {
        SDibSpec s;
        s.nWidth = c.width;
        s.nHeight = c.height;
        s.nBits = 8;
        s.table = GreyTable(8);
        CMemoryOutput file;
        SEpsOptions options;
        options.dResolution = c.resolution;
        options.nUnit = c.unit;
        options.bLevel1 = 1;
        ASSERT_EQ(Encode(file, MakeDib(s), options), eErrNone) << c.width << " @ " << c.resolution;
        const std::string text = file.Text();
        EXPECT_EQ(LineStarting(text, "%%BoundingBox:"), std::string("%%BoundingBox: ") + c.box) << c.resolution;
        EXPECT_EQ(LineStarting(text, "%%HiResBoundingBox:"), std::string("%%HiResBoundingBox: ") + c.hires)
            << c.resolution;
        EXPECT_EQ(LineStarting(text, "lmdpic") == "lmdpic", true);
        EXPECT_NE(text.find(std::string("\n") + c.scale + " scale\n"), std::string::npos) << c.resolution;
    }
}

// The hexadecimal rows, bottom row first, of every depth in both modes.
TEST_F(EpsWriterTest, HexRowsByDepthAndMode) {
    std::vector<uint32_t> table16;
    for (uint32_t i = 0; i < 16; ++i) table16.push_back(i * 0x101010u + 0x010203u * (i & 1));
    auto spec = [](int32_t w, int32_t h, uint16_t bits, std::vector<uint32_t> table, std::vector<Bytes> rows) {
        SDibSpec s;
        s.nWidth = w;
        s.nHeight = h;
        s.nBits = bits;
        s.table = std::move(table);
        // A full table unless a case says otherwise.
        if (bits <= 8 && !s.table.empty()) s.table.resize(size_t(1) << bits, 0);
        s.rows = std::move(rows);
        return s;
    };
    struct SCase {
        const char* name;
        SDibSpec dib;
        uint8_t level1;
        const char* line1;      // the version line
        const char* sampleBits;  // line 14
        std::vector<std::string> rows;
    };
    const auto hex24 = [](uint32_t entry) {
        char t[8];
        std::snprintf(t, sizeof t, "%06X", entry);
        return std::string(t);
    };
    std::vector<SCase> cases;
    cases.push_back({"8-bit colour", spec(3, 2, 8, {0x102030, 0xA0B0C0, 0xFFFFFF}, {{0, 1, 2}, {2, 2, 0}}), 0,
                     "%!PS-Adobe-2.0", "8", {"FFFFFFFFFFFF102030", "102030A0B0C0FFFFFF"}});
    cases.push_back({"8-bit grey", spec(3, 2, 8, {0x102030, 0xA0B0C0, 0xFFFFFF}, {{0, 1, 2}, {2, 2, 0}}), 1,
                     "%!PS-Adobe-1.0", "8", {"FFFF1C", "1CACFF"}});
    // An odd width ends on the high nibble of the last byte; its low nibble (E) is padding.
    cases.push_back({"4-bit colour, odd width", spec(3, 2, 4, table16, {{0x12, 0x3E}, {0xF0, 0x7E}}), 0,
                     "%!PS-Adobe-2.0", "8",
                     {hex24(table16[15]) + hex24(table16[0]) + hex24(table16[7]),
                      hex24(table16[1]) + hex24(table16[2]) + hex24(table16[3])}});
    cases.push_back({"4-bit grey, odd width", spec(3, 2, 4, GreyTable(4), {{0x12, 0x3E}, {0xF0, 0x7E}}), 1,
                     "%!PS-Adobe-1.0", "4", {"F070", "1230"}});
    cases.push_back({"4-bit grey, even width", spec(4, 1, 4, GreyTable(4), {{0x9A, 0xBC}}), 1, "%!PS-Adobe-1.0", "4",
                     {"9ABC"}});
    // One bit: level 1 whatever the host asks, the row bytes as they are.
    cases.push_back({"1-bit", spec(10, 2, 1, {0x000000, 0xFFFFFF}, {{0xB3, 0x40}, {0x01, 0xC0}}), 0,
                     "%!PS-Adobe-1.0", "1", {"01C0", "B340"}});
    // Entry 0 the lighter: the bytes are complemented so that white stays white.
    cases.push_back({"1-bit, inverted table", spec(10, 2, 1, {0xFFFFFF, 0x000000}, {{0xB3, 0x40}, {0x01, 0xC0}}), 0,
                     "%!PS-Adobe-1.0", "1", {"FE3F", "4CBF"}});
    cases.push_back({"24-bit colour", spec(2, 1, 24, {}, {{0x03, 0x02, 0x01, 0xCC, 0xBB, 0xAA}}), 0,
                     "%!PS-Adobe-2.0", "8", {"010203AABBCC"}});
    cases.push_back({"24-bit grey", spec(2, 1, 24, {}, {{0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF}}), 1, "%!PS-Adobe-1.0",
                     "8", {"01FF"}});
    // Converted first: 2 bits as 4, 16 and 32 bits as 24.
    cases.push_back({"2-bit colour", spec(5, 1, 2, {0x111111, 0x2288CC, 0x0000FF, 0xFF0000}, {{0x1B, 0x40}}), 0,
                     "%!PS-Adobe-2.0", "8", {"1111112288CC0000FFFF00002288CC"}});
    cases.push_back({"2-bit grey", spec(5, 1, 2, {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}, {{0x1B, 0x40}}), 1,
                     "%!PS-Adobe-1.0", "4", {"05AF50"}});
    cases.push_back({"16-bit", spec(4, 1, 16, {}, {{0xFF, 0x7F, 0x00, 0x00, 0x00, 0x7C, 0x1F, 0x00}}), 0,
                     "%!PS-Adobe-2.0", "8", {"FFFFFF000000FF00000000FF"}});
    cases.push_back({"32-bit", spec(2, 1, 32, {}, {{0x56, 0x34, 0x12, 0xAA, 0x03, 0x02, 0x01, 0x00}}), 0,
                     "%!PS-Adobe-2.0", "8", {"123456010203"}});
    {
        // Rows as they are seen, whatever the order they are stored in.
        SDibSpec s = spec(1, 3, 24, {}, {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}});
        s.bTopDown = true;
        cases.push_back({"24-bit top-down", s, 0, "%!PS-Adobe-2.0", "8", {"030000", "020000", "010000"}});
    }
    {
        // A short table: the rows follow its two entries; an index past it has no colour.
        SDibSpec s = spec(3, 1, 8, {0x112233, 0x445566}, {{0, 1, 5}});
        s.nClrUsed = 2;
        s.table.resize(2);
        cases.push_back({"8-bit, short table", s, 0, "%!PS-Adobe-2.0", "8", {"112233445566000000"}});
    }
    {
        // RLE8: four pixels of index 7, then the end of the picture.
        std::vector<uint32_t> table(256, 0);
        table[7] = 0x0A0B0C;
        SDibSpec s = spec(4, 1, 8, table, {});
        s.nCompression = BI_RLE8;
        s.rawBits = {4, 7, 0, 1};
        cases.push_back({"8-bit RLE", s, 0, "%!PS-Adobe-2.0", "8", {"0A0B0C0A0B0C0A0B0C0A0B0C"}});
    }
    for (const SCase& c : cases) {
        const QmmHandle dib = MakeDib(c.dib);
        const Bytes before = BlockBytes(dib);
        CMemoryOutput file;
        SEpsOptions options;
        options.bLevel1 = c.level1;
        ASSERT_EQ(Encode(file, dib, options), eErrNone) << c.name;
        const std::string text = file.Text();
        EXPECT_EQ(HexRows(text), c.rows) << c.name;
        EXPECT_EQ(LineStarting(text, "%!PS-Adobe-"), std::string(c.line1) + " EPSF-1.2") << c.name;
        EXPECT_EQ(LineStarting(text, "gsave width height "), std::string("gsave width height ") + c.sampleBits)
            << c.name;
        EXPECT_EQ(BlockBytes(dib), before) << c.name << ": the host's image was written to";
    }
}

// The same rows wherever the blocks of 10240 bytes end, and blocks written whole.
TEST_F(EpsWriterTest, RowsIndependentOfBlockBoundaries) {
    struct SCase {
        int32_t width, height;
        uint16_t bits;
        uint8_t level1;
    };
    const SCase cases[] = {
        {2, 2050, 8, 1},   // rows of 5 bytes: a block ends right after a row's line feed
        {38, 140, 8, 1},   // rows of 77 bytes: a block ends right after a row's last digit
        {2000, 3, 24, 0},  // rows longer than a block
        {1, 1, 24, 0},     // all in one short block
    };
    for (const SCase& c : cases) {
        SDibSpec s;
        s.nWidth = c.width;
        s.nHeight = c.height;
        s.nBits = c.bits;
        if (c.bits == 8) s.table = GreyTable(8);
        const uint32_t bytesPerPixel = c.bits / 8;
        std::vector<std::string> expected(c.height);
        for (int32_t y = 0; y < c.height; ++y) {
            Bytes row(size_t(c.width) * bytesPerPixel);
            for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + y * 13);
            s.rows.push_back(row);
            std::string& line = expected[c.height - 1 - y];
            char digits[3];
            for (size_t x = 0; x < size_t(c.width); ++x) {
                if (c.bits == 8) {
                    std::snprintf(digits, sizeof digits, "%02X", row[x]);
                    line += digits;
                } else {
                    for (int k = 2; k >= 0; --k) {
                        std::snprintf(digits, sizeof digits, "%02X", row[3 * x + k]);
                        line += digits;
                    }
                }
            }
        }
        CMemoryOutput file;
        SEpsOptions options;
        options.bLevel1 = c.level1;
        ASSERT_EQ(Encode(file, MakeDib(s), options), eErrNone) << c.width;
        EXPECT_EQ(HexRows(file.Text()), expected) << c.width;
        // The prolog, the pixel text in whole blocks but the last, the trailer.
        const std::vector<uint32_t>& w = file.m_writes;
        ASSERT_GE(w.size(), 3u);
        uint64_t pixelBytes = 0;
        for (size_t i = 1; i + 1 < w.size(); ++i) {
            if (i + 2 < w.size()) {
                EXPECT_EQ(w[i], kEpsTextBlockBytes) << c.width << " write " << i;
            }
            pixelBytes += w[i];
        }
        EXPECT_EQ(pixelBytes, uint64_t(c.height) * (expected[0].size() + 1)) << c.width;
        EXPECT_EQ(w.back(), std::string("%%Trailer\n").size());
    }
}

TEST_F(EpsWriterTest, PlainFileIsTextFromStartToEnd) {
    CMemoryOutput file;
    ASSERT_EQ(Encode(file, SmallRgb()), eErrNone);
    const std::string text = file.Text();
    EXPECT_EQ(text.rfind("%!PS-Adobe-2.0 EPSF-1.2\n", 0), 0u);
    ASSERT_GE(text.size(), 10u);
    EXPECT_EQ(text.substr(text.size() - 10), "%%Trailer\n");
}

// The binary header: where the PostScript and the preview lie, with the pad
// line feed that puts the preview on an even offset.
TEST_F(EpsWriterTest, DosHeaderOffsetsAndLengths) {
    // The title's length decides whether the PostScript ends on an odd offset.
    for (const char* name : {"a.eps", "ab.eps"}) {
        CMemoryOutput plain;
        ASSERT_EQ(Encode(plain, SmallRgb(), {}, name), eErrNone);
        const std::string postscript = plain.Text();

        CMemoryOutput file;
        SEpsOptions options;
        options.bPreview = 1;
        ASSERT_EQ(Encode(file, SmallRgb(), options, name), eErrNone) << name;
        const Bytes& f = file.m_data;
        ASSERT_GT(f.size(), 32u);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0xC5, 0xD0, 0xD3, 0xC6}));
        const uint32_t start = LoadLE32(&f[4]);
        const uint32_t length = LoadLE32(&f[8]);
        const uint32_t tiffOffset = LoadLE32(&f[20]);
        const uint32_t tiffLength = LoadLE32(&f[24]);
        EXPECT_EQ(start, 32u);
        EXPECT_EQ(LoadLE32(&f[12]), 0u);
        EXPECT_EQ(LoadLE32(&f[16]), 0u);
        EXPECT_EQ(Bytes(f.begin() + 28, f.begin() + 32), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
        const bool odd = postscript.size() % 2 == 1;
        EXPECT_EQ(length, postscript.size() + (odd ? 1 : 0)) << name;
        EXPECT_EQ(tiffOffset, start + length);
        EXPECT_EQ(tiffOffset % 2, 0u);
        EXPECT_EQ(uint64_t(tiffOffset) + tiffLength, f.size());
        // The section is the plain file, and its pad line feed.
        EXPECT_EQ(std::string(f.begin() + start, f.begin() + start + postscript.size()), postscript) << name;
        if (odd) {
            EXPECT_EQ(f[start + postscript.size()], '\n');
        }
        EXPECT_EQ(Bytes(f.begin() + tiffOffset, f.begin() + tiffOffset + 4), (Bytes{'I', 'I', 42, 0}));
    }
}

TEST_F(EpsWriterTest, TitleAndDate) {
    struct SCase {
        const char* path;
        const char* title;
    };
    const SCase titles[] = {
        {"pic.eps", "pic.eps"},
        {"/tmp/some dir/pic.eps", "pic.eps"},
        {"C:\\pictures\\pic.eps", "pic.eps"},
        // A path ending in a separator names no file: it stands whole.
        {"/tmp/dir/", "/tmp/dir/"},
        {"", ""},
        // A line feed in a name would end the comment and run the rest as PostScript.
        {"a\nshowpage\r.eps", "a?showpage?.eps"},
    };
    for (const SCase& c : titles) {
        CMemoryOutput file;
        ASSERT_EQ(Encode(file, SmallRgb(), {}, c.path), eErrNone) << c.path;
        EXPECT_EQ(LineStarting(file.Text(), "%%Title:"), std::string("%%Title: ") + c.title) << c.path;
        EXPECT_EQ(Lines(file.Text()).size(), 22u) << c.path;
    }
    struct SDate {
        int year, month, day;
        const char* text;
    };
    const SDate dates[] = {{2026, 7, 3, "07/03/26"}, {1999, 12, 31, "12/31/99"}, {2000, 1, 9, "01/09/00"}};
    for (const SDate& d : dates) {
        std::tm date{};
        date.tm_year = d.year - 1900;
        date.tm_mon = d.month - 1;
        date.tm_mday = d.day;
        CTestHost host;
        CMemoryOutput file;
        host.Request().pFile = &file;
        ServeImage(host, SmallRgb(), {});
        ASSERT_EQ(EncodeEpsOn(&host.Request(), date), eErrNone);
        EXPECT_EQ(LineStarting(file.Text(), "%%CreationDate:"), std::string("%%CreationDate: ") + d.text);
    }
}

// Requests refused before the output is opened: nothing is created.
TEST_F(EpsWriterTest, RefusalsLeaveNoOutput) {
    auto header = [](int32_t width, int32_t height, uint16_t bits, uint32_t compression) {
        SDibSpec s;
        s.nWidth = width;
        s.nHeight = height;
        s.nBits = bits;
        s.nCompression = compression;
        s.rawBits = {0};  // the block holds the header and one byte
        return MakeDib(s);
    };
    SDibSpec truncated;
    truncated.nWidth = 8;
    truncated.nHeight = 8;
    truncated.rawBits = Bytes(8 * 24 - 1, 0);
    SDibSpec twoBitTable;
    twoBitTable.nBits = 2;
    twoBitTable.nClrUsed = 5;
    twoBitTable.table = {0, 0, 0, 0, 0};
    SDibSpec twoBitShort;
    twoBitShort.nWidth = 20;
    twoBitShort.nHeight = 4;
    twoBitShort.nBits = 2;
    twoBitShort.table = GreyTable(2);
    twoBitShort.rawBits = Bytes(15, 0);

    struct SCase {
        const char* name;
        std::function<void(CTestHost&)> setup;
        QuorErrorCode code;
    };
    const std::vector<SCase> cases = {
        {"no attributes callback", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetGraphicAttributes); },
         eErrInvalidParameter},
        {"no parameters callback", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetEncodeParms); },
         eErrInvalidParameter},
        {"no image callback", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetDIB); }, eErrInvalidParameter},
        {"host error", [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetEncodeParms, eErrOutOfMemory); },
         eErrOutOfMemory},
        {"image error", [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetDIB, QuorErrorCode(555)); },
         QuorErrorCode(555)},
        {"no image", [](CTestHost& h) { ServeImage(h, QMM_NULL, {}); }, eErrInvalidParameter},
        {"width 0", [&](CTestHost& h) { ServeImage(h, header(0, 4, 24, 0), {}); }, eErrInvalidParameter},
        {"height 0", [&](CTestHost& h) { ServeImage(h, header(4, 0, 24, 0), {}); }, eErrInvalidParameter},
        {"width 65536", [&](CTestHost& h) { ServeImage(h, header(65536, 1, 24, 0), {}); }, eErrImageTooLarge},
        {"height 65536", [&](CTestHost& h) { ServeImage(h, header(1, 65536, 1, 0), {}); }, eErrImageTooLarge},
        {"width -70000", [&](CTestHost& h) { ServeImage(h, header(-70000, 1, 24, 0), {}); }, eErrImageTooLarge},
        {"48 bits", [&](CTestHost& h) { ServeImage(h, header(1, 1, 48, 0), {}); }, eErrInvalidParameter},
        {"JPEG rows", [&](CTestHost& h) { ServeImage(h, header(1, 1, 24, 4), {}); }, eErrInvalidParameter},
        {"rows cut short", [&](CTestHost& h) { ServeImage(h, MakeDib(truncated), {}); }, eErrInvalidParameter},
        {"2 bits, 5 colours", [&](CTestHost& h) { ServeImage(h, MakeDib(twoBitTable), {}); }, eErrInvalidParameter},
        {"2 bits, rows cut short", [&](CTestHost& h) { ServeImage(h, MakeDib(twoBitShort), {}); },
         eErrInvalidParameter},
    };
    for (const SCase& c : cases) {
        CTestHost host;
        CMemoryOutput file;
        host.Request().pFile = &file;
        ServeImage(host, SmallRgb(), {});
        c.setup(host);
        EXPECT_EQ(EncodeEpsOn(&host.Request(), TestDate()), c.code) << c.name;
        EXPECT_EQ(file.m_nOpens, 0) << c.name;
    }

    CTestHost host;
    CMemoryOutput file;
    host.Request().pFile = &file;
    ServeImage(host, SmallRgb(), {});
    EXPECT_EQ(EncodeEPS(nullptr), eErrInvalidParameter);
    host.Request().dwSize = 100;
    EXPECT_EQ(EncodeEPS(&host.Request()), eErrInvalidParameter);
    host.Request().dwSize = sizeof(tSFILEREQUEST);
    host.Table().dwSize = 12;
    EXPECT_EQ(EncodeEPS(&host.Request()), eErrInvalidParameter);
    host.Table().dwSize = sizeof(tSFILECALLBACKS);
    host.Request().pFile = nullptr;
    EXPECT_EQ(EncodeEPS(&host.Request()), eErrInvalidParameter);
    EXPECT_TRUE(host.Calls().empty());
}

// A write that fails after the output was opened: the code, and no output.
TEST_F(EpsWriterTest, FailedWritesLeaveNoOutput) {
    SDibSpec s;
    s.nWidth = 2000;
    s.nHeight = 20;
    const QmmHandle dib = MakeDib(s);
    struct SCase {
        int failWrite;
        QuorErrorCode fileCode;
        uint8_t preview;
        QuorErrorCode code;
    };
    const SCase cases[] = {
        {1, eErrFileWrite, 0, eErrFileWrite},  // the prolog
        {3, eErrFileWrite, 0, eErrFileWrite},  // a block of pixel text
        // Whatever the file says, a failed block of text is 203.
        {3, eErrFileSeek, 0, eErrFileWrite},
        {1, eErrFileSeek, 0, eErrFileSeek},  // the prolog: the file's own code
        {-1, eErrFileWrite, 1, eErrFileWrite},  // the preview
        {0, eErrFileWrite, 1, eErrFileWrite},   // the header's values, the last write
    };
    CMemoryOutput counted;
    SEpsOptions withPreview;
    withPreview.bPreview = 1;
    ASSERT_EQ(Encode(counted, dib, withPreview), eErrNone);
    for (const SCase& c0 : cases) {
        SCase c = c0;
        if (c.failWrite <= 0) c.failWrite += counted.m_nWrites;
        CMemoryOutput file;
        file.m_nFailWrite = c.failWrite;
        file.m_eFailCode = c.fileCode;
        SEpsOptions options;
        options.bPreview = c.preview;
        EXPECT_EQ(Encode(file, dib, options), c.code) << c.failWrite;
        EXPECT_TRUE(file.m_bDeleted) << c.failWrite;
    }

    // On disk: the existing file stays as it was, and no temporary file is left.
    kff_test::CTempDir dir;
    const std::string path = dir.File("old.eps");
    ASSERT_TRUE(kff_test::WriteBytes(path, Bytes{'o', 'l', 'd'}));
    kff_test::CFailingDiskFile disk(path.c_str(), 3);
    EXPECT_EQ(Encode(disk, dib, {}, path.c_str()), eErrFileWrite);
    EXPECT_EQ(kff_test::ReadBytes(path), (Bytes{'o', 'l', 'd'}));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
    EXPECT_EQ(entries, 1);
}

// Progress on a clock of the test's: what the host saw, and its cancel.
struct SProgressProbe {
    static std::vector<int>& Positions() {
        static std::vector<int> positions;
        return positions;
    }
    static int& CancelAt() {
        static int n = 0;
        return n;
    }
    static int32_t Report(CStatusControl* control) {
        Positions().push_back(control->m_nPosition);
        timer_test::AdvanceFakeClock(1.0);
        return CancelAt() > 0 && int(Positions().size()) >= CancelAt() ? 1 : 0;
    }
    static int32_t Query(CStatusControl*) {
        timer_test::AdvanceFakeClock(1.0);
        return 0;
    }
    static void Attach(CStatusControl& control, int cancelAt) {
        timer_test::UseFakeClock(1000.0);
        Positions().clear();
        CancelAt() = cancelAt;
        control.m_pfnProgress = &Report;
        control.m_pfnQueryCancel = &Query;
    }
};

TEST_F(EpsWriterTest, ProgressAndCancel) {
    SDibSpec s;
    s.nWidth = 600;
    s.nHeight = 40;
    s.rows.assign(40, Bytes(1800, 0x80));
    const QmmHandle dib = MakeDib(s);

    // Rows in the first half, the preview's dithering in the second, then the end.
    {
        CTestHost host;
        CMemoryOutput file;
        host.Request().pFile = &file;
        SEpsOptions options;
        options.bPreview = 1;
        options.bLevel1 = 1;
        ServeImage(host, dib, options);
        SProgressProbe::Attach(host.Request().Status, 0);
        ASSERT_EQ(EncodeEpsOn(&host.Request(), TestDate()), eErrNone);
        timer_test::UseRealClock();
        const std::vector<int>& p = SProgressProbe::Positions();
        ASSERT_GE(p.size(), 3u);
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
        EXPECT_EQ(p.back(), 100);
        EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](int v) { return v > 0 && v < 50; }));
        EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](int v) { return v >= 50 && v < 100; }));
    }
    // A cancel among the rows: 100, and the output is gone.
    {
        CTestHost host;
        CMemoryOutput file;
        host.Request().pFile = &file;
        ServeImage(host, dib, {});
        SProgressProbe::Attach(host.Request().Status, 3);
        EXPECT_EQ(EncodeEpsOn(&host.Request(), TestDate()), eErrUserAbort);
        timer_test::UseRealClock();
        EXPECT_TRUE(file.m_bDeleted);
    }
}

}  // namespace
