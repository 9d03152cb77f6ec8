// EncodeWPG through the test host: both versions byte for byte, the
// run-length packets and their limits, the colour tables, the picture size
// and resolution rules, the long record lengths, the 10240-byte blocks, and
// the refusals, failures and cancels, which leave no output behind and the
// host's pixels as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/render/Timer.h"
#include "tests/support/FailingDiskFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"
#include "vector/tests/EpsTestSupport.h"
#include "vector/wpg/wpgw.h"

namespace {

// The packed DIBs and the recording memory file of the EPS tests serve here too.
using eps_test::BlockBytes;
using eps_test::Bytes;
using eps_test::CMemoryOutput;
using eps_test::GreyTable;
using eps_test::MakeDib;
using eps_test::SDibSpec;
using kff_test::CTestHost;

class WpgWriterTest : public kff_test::CNoLeakTest {};

struct SWpgOptions {
    int32_t nVariant = kWpgVariantVersion2;
    double dResolution = 72.0;
    uint32_t nUnit = 1;
};

void ServeImage(CTestHost& host, const QmmHandle& dib, const SWpgOptions& options) {
    host.On(&tSFILECALLBACKS::lpfnGetDIB, [dib](QmmHandle* out) {
                *out = dib;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [=](SEncodeParms* p) {
                EXPECT_EQ(p->dwSize, sizeof(SEncodeParms));
                p->nVariant = options.nVariant;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes,
            [=](SGraphicAttributes* a) {
                EXPECT_EQ(a->dwSize, sizeof(SGraphicAttributes));
                a->dResolution = options.dResolution;
                a->nResolutionUnit = options.nUnit;
                return CErrorAutoThrow();
            });
}

QuorErrorCode WriteWpg(vcQFile& file, const QmmHandle& dib, const SWpgOptions& options = {}) {
    CTestHost host;
    host.Request().pFile = &file;
    ServeImage(host, dib, options);
    return EncodeWPG(&host.Request()).GetCode();
}

SWpgOptions Variant(int32_t variant) {
    SWpgOptions options;
    options.nVariant = variant;
    return options;
}

// One row of 8-bit indices over a grey table.
SDibSpec GreyRow(const Bytes& row) {
    SDibSpec s;
    s.nWidth = static_cast<int32_t>(row.size());
    s.nHeight = 1;
    s.nBits = 8;
    s.table = GreyTable(8);
    s.rows = {row};
    return s;
}

// The run-length stream of a file of one bitmap, read by the layout of the
// records before it: `colours` table entries in version 1, a palette record
// or none in version 2.
Bytes StreamOf(const Bytes& f, int32_t variant, uint32_t colours) {
    size_t start = 0;
    size_t tail = 0;
    if (variant == kWpgVariantVersion2) {
        // Header 26, Start 4 + 39, Bitmap 4 + 22, the palette, Bitmap Data 8 + 6.
        const size_t palette = colours == 0 ? 0 : 4 + (4 + 8 * colours < 0xFF ? 0 : 2) + 4 + 8 * colours;
        start = 26 + 43 + 26 + palette + 14;
        tail = 3;
    } else {
        // Header 16, Start 8, Colormap 8 + 3C, the bitmap record's 6 and its fields.
        start = 16 + 8 + 8 + 3 * colours + 6 + (variant == kWpgVariantBitmap2 ? 20 : 10);
        tail = 2;
    }
    if (f.size() < start + tail) return {};
    return Bytes(f.begin() + start, f.end() - tail);
}

Bytes Repeat(size_t n, uint8_t value) { return Bytes(n, value); }
Bytes Join(std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// n bytes, no two neighbours equal.
Bytes Distinct(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(i % 251));
    return b;
}
Bytes Literal(uint8_t code, const Bytes& all, size_t from, size_t count) {
    Bytes b = {code};
    b.insert(b.end(), all.begin() + from, all.begin() + from + count);
    return b;
}

// A three by two picture of 8-bit indices into a table of three.
QmmHandle SmallIndexed() {
    SDibSpec s;
    s.nWidth = 3;
    s.nHeight = 2;
    s.nBits = 8;
    s.nClrUsed = 3;
    s.table = {0x102030, 0x405060, 0x708090};
    s.rows = {{1, 1, 2}, {0, 1, 2}};
    return MakeDib(s);
}

TEST_F(WpgWriterTest, Version1ByteForByte) {
    // 3 px at 72 dpi: 300 / 72 = 4.17, 5 hundredths, 60 units; 2 px: 3 hundredths, 36 units.
    const Bytes head = {0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 0x16, 1, 0, 0, 0, 0, 0,
                        0x0F, 0x06, 1, 0, 60, 0, 36, 0,
                        0x0E, 0xFF, 13, 0, 0, 0, 3, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
    // Top row first: a run of two 1s and a literal 2; then a literal of 0, 1, 2.
    const Bytes stream = {0x82, 1, 1, 2, 3, 0, 1, 2};
    const Bytes fields = {3, 0, 2, 0, 8, 0, 72, 0, 72, 0};
    const Bytes type1 = Join({head, {0x0B, 0xFF, 0x00, 0x80, uint8_t(10 + stream.size()), 0}, fields, stream, {0x10, 0}});
    const Bytes type2 = Join({head, {0x14, 0xFF, 0x00, 0x80, uint8_t(20 + stream.size()), 0},
                              {0, 0, 0, 0, 0, 0, 60, 0, 36, 0}, fields, stream, {0x10, 0}});
    for (const int32_t variant : {kWpgVariantBitmap1, kWpgVariantBitmap2}) {
        CMemoryOutput file;
        ASSERT_EQ(WriteWpg(file, SmallIndexed(), Variant(variant)), eErrNone) << variant;
        EXPECT_EQ(file.m_data, variant == kWpgVariantBitmap1 ? type1 : type2) << variant;
        EXPECT_FALSE(file.m_bDeleted);
    }
}

TEST_F(WpgWriterTest, Version2ByteForByte) {
    // Two by two in 24 bits, blue first in the DIB; the top row is given first.
    SDibSpec s;
    s.nWidth = 2;
    s.nHeight = 2;
    s.rows = {{0x03, 0x02, 0x01, 0x03, 0x02, 0x01}, {0x30, 0x20, 0x10, 0x60, 0x50, 0x40}};
    const QmmHandle dib = MakeDib(s);
    const Bytes before = BlockBytes(dib);
    SWpgOptions options;
    options.dResolution = 300;
    CMemoryOutput file;
    ASSERT_EQ(WriteWpg(file, dib, options), eErrNone);
    // Red first, the top row first; no byte repeats its neighbour: a literal a row.
    const Bytes want = Join({
        {0xFF, 'W', 'P', 'C', 26, 0, 0, 0, 1, 0x16, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02},
        {0x04, 0x01, 0x00, 0x27, 0x2C, 0x01, 0x2C, 0x01, 1}, Repeat(10, 0), {2, 0, 0, 0, 2, 0, 0, 0}, Repeat(8, 0),
        {2, 0, 0, 0, 2, 0, 0, 0},
        {0x04, 0x1B, 1, 0x16}, Repeat(12, 0), {2, 0, 0, 0, 2, 0, 0x2C, 0x01, 0x2C, 0x01},
        {0x04, 0x0E, 0x00, 0xFF, 0x00, 0x80, 6 + 2 + 7 + 7, 0x00, 2, 0, 2, 0, 8, 1},
        {0x7D, 0x01},
        {5, 0x01, 0x02, 0x03, 0x01, 0x02, 0x03},
        {5, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60},
        {0x04, 0x02, 0x00},
    });
    EXPECT_EQ(file.m_data, want);
    EXPECT_EQ(BlockBytes(dib), before) << "the host's pixels were left turned";
}

// The packets of one row, in both versions, from the limits of each.
TEST_F(WpgWriterTest, RunLengthPackets) {
    const Bytes distinct300 = Distinct(300);
    const Bytes endsInRun = {9, 9, 9, 4};
    const Bytes runThenLiteral = Join({Repeat(5, 7), {1, 2}});
    struct SCase {
        const char* name;
        Bytes row;
        Bytes version1;
        Bytes version2;  // after the prefix 7D 01
    };
    const SCase cases[] = {
        {"130 equal bytes", Repeat(130, 0xAB), {0x80 + 127, 0xAB, 0x80 + 3, 0xAB}, {0x80 + 123, 0xAB, 0x80 + 5, 0xAB}},
        {"300 distinct bytes", distinct300,
         Join({Literal(126, distinct300, 0, 126), Literal(126, distinct300, 126, 126), Literal(48, distinct300, 252, 48)}),
         Join({Literal(123, distinct300, 0, 124), Literal(123, distinct300, 124, 124), Literal(51, distinct300, 248, 52)})},
        {"a run, then one different byte", endsInRun, {0x83, 9, 1, 4}, {0x82, 9, 0, 4}},
        {"a run, then literals", runThenLiteral, {0x85, 7, 2, 1, 2}, {0x84, 7, 1, 1, 2}},
        {"one byte", {42}, {1, 42}, {0, 42}},
        {"two equal bytes", {5, 5}, {0x82, 5}, {0x81, 5}},
        // The longest runs, exactly.
        {"127 equal bytes", Repeat(127, 3), {0x80 + 127, 3}, {0x80 + 123, 3, 0x80 + 2, 3}},
        {"124 equal bytes", Repeat(124, 3), {0x80 + 124, 3}, {0x80 + 123, 3}},
        // A run limit leaves one byte: it is a literal of its own.
        {"128 equal bytes", Repeat(128, 3), {0x80 + 127, 3, 1, 3}, {0x80 + 123, 3, 0x80 + 3, 3}},
    };
    for (const SCase& c : cases) {
        for (const int32_t variant : {kWpgVariantBitmap1, kWpgVariantVersion2}) {
            CMemoryOutput file;
            ASSERT_EQ(WriteWpg(file, MakeDib(GreyRow(c.row)), Variant(variant)), eErrNone) << c.name;
            const Bytes stream = StreamOf(file.m_data, variant, 256);
            if (variant == kWpgVariantBitmap1)
                EXPECT_EQ(stream, c.version1) << c.name;
            else
                EXPECT_EQ(stream, Join({{0x7D, 0x01}, c.version2})) << c.name;
        }
    }
}

// Rows from the top of the picture down, a packet never over two rows, and
// the same file whatever order the DIB stores its rows in.
TEST_F(WpgWriterTest, RowsTopDownAndApart) {
    SDibSpec s;
    s.nWidth = 3;
    s.nHeight = 3;
    s.nBits = 8;
    s.table = GreyTable(8);
    s.rows = {{1, 1, 1}, {1, 1, 2}, {2, 2, 2}};
    CMemoryOutput bottomUp;
    ASSERT_EQ(WriteWpg(bottomUp, MakeDib(s), Variant(kWpgVariantBitmap1)), eErrNone);
    EXPECT_EQ(StreamOf(bottomUp.m_data, kWpgVariantBitmap1, 256), (Bytes{0x83, 1, 0x82, 1, 1, 2, 0x83, 2}));
    s.bTopDown = true;
    CMemoryOutput topDown;
    ASSERT_EQ(WriteWpg(topDown, MakeDib(s), Variant(kWpgVariantBitmap1)), eErrNone);
    EXPECT_EQ(topDown.m_data, bottomUp.m_data);
}

// Row bytes by depth, without the DIB's padding; the colour tables of each version.
TEST_F(WpgWriterTest, DepthsAndColourTables) {
    struct SCase {
        const char* name;
        uint16_t bits;
        int32_t width;
        uint32_t clrUsed;
        size_t tableEntries;
        Bytes row;       // as stored, with the padding the test fills
        Bytes version1;  // the row's packets
        uint8_t colourFormat;
    };
    const SCase cases[] = {
        // 10 pixels in two bytes; the pad bytes after them are not written.
        {"1 bit", 1, 10, 0, 2, {0xA5, 0xC0, 0xEE, 0xEE}, {2, 0xA5, 0xC0}, 1},
        {"4 bits, odd width", 4, 3, 0, 16, {0x12, 0x30, 0xEE, 0xEE}, {2, 0x12, 0x30}, 3},
        {"8 bits", 8, 3, 0, 256, {7, 8, 9, 0xEE}, {3, 7, 8, 9}, 4},
        // Short tables: version 1 writes them as they are, version 2 pads them to the depth's size.
        {"1 bit, one colour", 1, 8, 1, 1, {0x00, 0xEE, 0xEE, 0xEE}, {1, 0x00}, 1},
        {"4 bits, five colours", 4, 2, 5, 5, {0x34, 0xEE, 0xEE, 0xEE}, {1, 0x34}, 3},
        {"8 bits, 100 colours", 8, 2, 100, 100, {99, 0, 0xEE, 0xEE}, {2, 99, 0}, 4},
    };
    for (const SCase& c : cases) {
        SDibSpec s;
        s.nWidth = c.width;
        s.nHeight = 1;
        s.nBits = c.bits;
        s.nClrUsed = c.clrUsed;
        for (size_t i = 0; i < c.tableEntries; ++i) s.table.push_back(0x010203u * uint32_t(i + 1) & 0xFFFFFF);
        s.rows = {c.row};
        const QmmHandle dib = MakeDib(s);

        CMemoryOutput one;
        ASSERT_EQ(WriteWpg(one, dib, Variant(kWpgVariantBitmap1)), eErrNone) << c.name;
        const Bytes& f1 = one.m_data;
        const size_t entries = c.tableEntries;
        ASSERT_GT(f1.size(), 32 + 3 * entries);
        EXPECT_EQ(LoadLE16(&f1[26]), 4 + 3 * entries) << c.name;
        EXPECT_EQ(LoadLE16(&f1[30]), entries) << c.name;
        EXPECT_EQ(Bytes(f1.begin() + 32, f1.begin() + 35), (Bytes{0x01, 0x02, 0x03})) << c.name;
        EXPECT_EQ(LoadLE16(&f1[32 + 3 * entries + 6 + 4]), c.bits) << c.name;
        EXPECT_EQ(StreamOf(f1, kWpgVariantBitmap1, uint32_t(entries)), c.version1) << c.name;

        CMemoryOutput two;
        ASSERT_EQ(WriteWpg(two, dib, Variant(kWpgVariantVersion2)), eErrNone) << c.name;
        const Bytes& f2 = two.m_data;
        const uint32_t padded = 1u << c.bits;
        const Bytes stream = StreamOf(f2, kWpgVariantVersion2, padded);
        ASSERT_GE(stream.size(), 3u) << c.name;
        EXPECT_EQ(f2[16], 3) << c.name;
        EXPECT_EQ(f2[26 + 43 + 2], 2) << c.name << ": the bitmap record announces its palette";
        // Palette record: first index 0, the padded count, 16-bit entries, black past the table.
        const size_t at = 26 + 43 + 26 + (padded == 256 ? 6 : 4);
        EXPECT_EQ(LoadLE16(&f2[at]), 0) << c.name;
        EXPECT_EQ(LoadLE16(&f2[at + 2]), padded) << c.name;
        for (uint32_t i = 0; i < padded; ++i) {
            const uint32_t colour = i < entries ? s.table[i] : 0;
            const uint8_t* e = &f2[at + 4 + 8 * i];
            EXPECT_EQ(LoadLE16(e), (colour >> 16 & 0xFF) << 8) << c.name << " entry " << i;
            EXPECT_EQ(LoadLE16(e + 2), (colour >> 8 & 0xFF) << 8) << c.name << " entry " << i;
            EXPECT_EQ(LoadLE16(e + 4), (colour & 0xFF) << 8) << c.name << " entry " << i;
            EXPECT_EQ(LoadLE16(e + 6), 0) << c.name << " entry " << i;
        }
        const size_t data = at + 4 + 8 * padded;
        EXPECT_EQ(f2[data + 12], c.colourFormat) << c.name;
        EXPECT_EQ(f2[data + 13], 1) << c.name;
        Bytes v2 = c.version1;
        v2[0] = uint8_t(v2[0] - 1);
        EXPECT_EQ(stream, Join({{0x7D, 0x01}, v2})) << c.name;
    }
}

// The colour map's and the palette's lengths for a full 8-bit table, and for a table of 100.
TEST_F(WpgWriterTest, ColourTableLengths) {
    for (const uint32_t entries : {256u, 100u}) {
        SDibSpec s = GreyRow({0, 1});
        s.nClrUsed = entries == 256 ? 0 : entries;
        s.table.resize(entries);
        const QmmHandle dib = MakeDib(s);
        CMemoryOutput one;
        ASSERT_EQ(WriteWpg(one, dib, Variant(kWpgVariantBitmap1)), eErrNone);
        // 772 (04 03) and 304 (30 01).
        EXPECT_EQ(Bytes(one.m_data.begin() + 24, one.m_data.begin() + 28),
                  entries == 256 ? (Bytes{0x0E, 0xFF, 0x04, 0x03}) : (Bytes{0x0E, 0xFF, 0x30, 0x01}));
        CMemoryOutput two;
        ASSERT_EQ(WriteWpg(two, dib, Variant(kWpgVariantVersion2)), eErrNone);
        // 2052 in the word form for both: the table of 100 is padded to 256.
        EXPECT_EQ(Bytes(two.m_data.begin() + 95, two.m_data.begin() + 101), (Bytes{0x04, 0x0D, 0x00, 0xFF, 0x04, 0x08}));
    }
    // Two and sixteen colours: one-byte lengths 14 and 84.
    SDibSpec bilevel;
    bilevel.nWidth = 8;
    bilevel.nBits = 1;
    bilevel.table = {0, 0xFFFFFF};
    bilevel.rows = {{0x0F}};
    SDibSpec sixteen;
    sixteen.nWidth = 2;
    sixteen.nBits = 4;
    sixteen.table = GreyTable(4);
    sixteen.rows = {{0x1F}};
    for (const SDibSpec& s : {bilevel, sixteen}) {
        CMemoryOutput two;
        ASSERT_EQ(WriteWpg(two, MakeDib(s), Variant(kWpgVariantVersion2)), eErrNone);
        EXPECT_EQ(Bytes(two.m_data.begin() + 95, two.m_data.begin() + 99),
                  (Bytes{0x04, 0x0D, 0x00, uint8_t(s.nBits == 1 ? 0x14 : 0x84)}));
    }
}

// The picture's size in 1/1200 inch and the dots per inch of the records.
TEST_F(WpgWriterTest, SizeAndResolution) {
    struct SCase {
        int32_t width;
        double resolution;
        uint32_t unit;
        uint16_t units;  // the Start WPG record's width
        uint16_t dpi;
    };
    const SCase cases[] = {
        {100, 72, 1, 1668, 72},  // 139 hundredths of an inch, rounded up, times 12
        {300, 300, 1, 1200, 300},
        {100, 28.346456692913385, 2, 1668, 72},
        {100, 118.11, 2, 408, 299},  // 299.9994 dpi: the whole dots, 34 hundredths
        // No resolution, one below a dot per inch, one of 65536, one past a double in dpi: 72.
        {100, 0, 0, 1668, 72},
        {100, 0.5, 1, 1668, 72},
        {100, 65536, 1, 1668, 72},
        {100, 1e308, 2, 1668, 72},
        // The low 16 bits of the dots per inch.
        {100, 65536 + 144, 1, 840, 144},
        // 32767 px at 1 dpi: the size's low 16 bits.
        {32767, 1, 1, uint16_t(3276700u * 12u), 1},
    };
    for (const SCase& c : cases) {
        SDibSpec s = GreyRow(Bytes(size_t(c.width), 0));
        SWpgOptions options = Variant(kWpgVariantBitmap1);
        options.dResolution = c.resolution;
        options.nUnit = c.unit;
        CMemoryOutput one;
        ASSERT_EQ(WriteWpg(one, MakeDib(s), options), eErrNone) << c.resolution;
        const Bytes& f = one.m_data;
        EXPECT_EQ(LoadLE16(&f[20]), c.units) << c.resolution;
        const size_t fields = 32 + 3 * 256 + 6;
        EXPECT_EQ(LoadLE16(&f[fields + 6]), c.dpi) << c.resolution;
        EXPECT_EQ(LoadLE16(&f[fields + 8]), c.dpi) << c.resolution;

        options.nVariant = kWpgVariantVersion2;
        CMemoryOutput two;
        ASSERT_EQ(WriteWpg(two, MakeDib(s), options), eErrNone) << c.resolution;
        EXPECT_EQ(LoadLE16(&two.m_data[30]), c.dpi) << c.resolution;
        EXPECT_EQ(LoadLE16(&two.m_data[69 + 4 + 18]), c.dpi) << c.resolution;
    }
}

// The long form of a record length: bit 15 of its first word set, for a
// short stream as for one longer than 65535 bytes.
TEST_F(WpgWriterTest, LongRecordLengths) {
    SDibSpec s;
    s.nWidth = 300;
    s.nHeight = 300;
    s.nBits = 8;
    s.table = GreyTable(8);
    s.rows.assign(300, Distinct(300));
    for (const SDibSpec& spec : {GreyRow({1, 2}), s}) {
        CMemoryOutput one;
        ASSERT_EQ(WriteWpg(one, MakeDib(spec), Variant(kWpgVariantBitmap1)), eErrNone);
        const Bytes& f1 = one.m_data;
        const size_t at1 = 32 + 3 * 256 + 2;
        const uint32_t length1 = (uint32_t(LoadLE16(&f1[at1])) << 16 | LoadLE16(&f1[at1 + 2])) & 0x7FFFFFFF;
        EXPECT_EQ(LoadLE16(&f1[at1]) & 0x8000, 0x8000);
        EXPECT_EQ(length1, f1.size() - at1 - 4 - 2);

        CMemoryOutput two;
        ASSERT_EQ(WriteWpg(two, MakeDib(spec), Variant(kWpgVariantVersion2)), eErrNone);
        const Bytes& f2 = two.m_data;
        const size_t at2 = 95 + 6 + 4 + 8 * 256 + 4;
        const uint32_t length2 = (uint32_t(LoadLE16(&f2[at2])) << 16 | LoadLE16(&f2[at2 + 2])) & 0x7FFFFFFF;
        EXPECT_EQ(LoadLE16(&f2[at2]) & 0x8000, 0x8000);
        EXPECT_EQ(length2, f2.size() - at2 - 4 - 3);
        if (spec.nHeight == 300) {
            EXPECT_EQ(LoadLE16(&f1[at1]), 0x8001);
            EXPECT_EQ(LoadLE16(&f2[at2]), 0x8001);
        }
    }
}

// The stream reaches the file in whole blocks of 10240 bytes, the rest last,
// before the length is patched and the End record written.
TEST_F(WpgWriterTest, StreamInWholeBlocks) {
    SDibSpec s;
    s.nWidth = 500;
    s.nHeight = 70;
    s.nBits = 8;
    s.table = GreyTable(8);
    s.rows.assign(70, Distinct(500));
    for (const int32_t variant : {kWpgVariantBitmap1, kWpgVariantVersion2}) {
        CMemoryOutput file;
        ASSERT_EQ(WriteWpg(file, MakeDib(s), Variant(variant)), eErrNone);
        const std::vector<uint32_t>& w = file.m_writes;
        ASSERT_GE(w.size(), 5u);
        uint64_t stream = 0;
        for (size_t i = 1; i + 2 < w.size(); ++i) {
            if (i + 3 < w.size()) {
                EXPECT_EQ(w[i], kWpgBufferBytes) << variant << " write " << i;
            }
            stream += w[i];
        }
        EXPECT_EQ(stream, StreamOf(file.m_data, variant, 256).size());
        EXPECT_EQ(w[w.size() - 2], 4u) << "the length, patched";
        EXPECT_EQ(w.back(), variant == kWpgVariantVersion2 ? 3u : 2u) << "the End record";
    }
}

TEST_F(WpgWriterTest, CallbacksInOrder) {
    CTestHost host;
    CMemoryOutput file;
    host.Request().pFile = &file;
    ServeImage(host, SmallIndexed(), {});
    ASSERT_EQ(EncodeWPG(&host.Request()), eErrNone);
    EXPECT_EQ(host.Calls(),
              (std::vector<std::string>{"lpfnGetEncodeParms", "lpfnGetGraphicAttributes", "lpfnGetDIB"}));
}

// Requests refused before the output is opened: nothing is created, and an
// existing file on disk stays as it was.
TEST_F(WpgWriterTest, RefusalsLeaveNoOutput) {
    auto header = [](int32_t width, int32_t height, uint16_t bits, uint32_t compression) {
        SDibSpec s;
        s.nWidth = width;
        s.nHeight = height;
        s.nBits = bits;
        s.nCompression = compression;
        s.rawBits = {0};
        return MakeDib(s);
    };
    auto rows = [](int32_t width, int32_t height, uint16_t bits) {
        SDibSpec s;
        s.nWidth = width;
        s.nHeight = height;
        s.nBits = bits;
        if (bits <= 8) s.table = GreyTable(bits);
        return MakeDib(s);
    };
    SDibSpec truncated;
    truncated.nWidth = 8;
    truncated.nHeight = 8;
    truncated.rawBits = Bytes(8 * 24 - 1, 0);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct SCase {
        const char* name;
        std::function<void(CTestHost&)> setup;
        QuorErrorCode code;
    };
    const auto serve = [](QmmHandle dib, SWpgOptions options = {}) {
        return [=](CTestHost& h) { ServeImage(h, dib, options); };
    };
    const auto resolution = [&](double value, uint32_t unit) {
        SWpgOptions options;
        options.dResolution = value;
        options.nUnit = unit;
        return serve(SmallIndexed(), options);
    };
    const std::vector<SCase> cases = {
        {"no parameters callback", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetEncodeParms); },
         eErrInvalidParameter},
        {"no attributes callback", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetGraphicAttributes); },
         eErrInvalidParameter},
        {"no image callback", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetDIB); }, eErrInvalidParameter},
        {"host error", [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetGraphicAttributes, eErrOutOfMemory); },
         eErrOutOfMemory},
        {"image error", [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetDIB, QuorErrorCode(555)); },
         QuorErrorCode(555)},
        {"no image", serve(QMM_NULL), eErrInvalidParameter},
        {"variant 0", serve(SmallIndexed(), Variant(0)), eErrInvalidParameter},
        {"variant 129", serve(SmallIndexed(), Variant(129)), eErrInvalidParameter},
        {"variant 133", serve(SmallIndexed(), Variant(133)), eErrInvalidParameter},
        {"negative resolution", resolution(-72, 1), eErrInvalidParameter},
        {"resolution not a number", resolution(nan, 1), eErrInvalidParameter},
        {"infinite resolution", resolution(inf, 1), eErrInvalidParameter},
        {"resolution below 0.0000001", resolution(0.00000009, 1), eErrInvalidParameter},
        {"resolution unit 0", resolution(72, 0), eErrInvalidParameter},
        {"resolution unit 3", resolution(72, 3), eErrInvalidParameter},
        {"no rows", serve(header(4, 0, 8, 0)), eErrInvalidParameter},
        {"width 0", serve(header(0, 4, 8, 0)), eErrInvalidParameter},
        {"width 32768", serve(rows(32768, 1, 1)), eErrInvalidParameter},
        {"height 32768", serve(rows(1, 32768, 1)), eErrInvalidParameter},
        {"24 bits in version 1", serve(rows(2, 2, 24), Variant(kWpgVariantBitmap1)), eErrInvalidParameter},
        {"24 bits in version 1, type 2", serve(rows(2, 2, 24), Variant(kWpgVariantBitmap2)), eErrInvalidParameter},
        {"2 bits", serve(rows(4, 1, 2)), eErrInvalidParameter},
        {"16 bits", serve(rows(2, 2, 16)), eErrInvalidParameter},
        {"32 bits", serve(rows(2, 2, 32)), eErrInvalidParameter},
        {"RLE rows", serve(header(2, 2, 8, BI_RLE8)), eErrInvalidParameter},
        {"rows cut short", serve(MakeDib(truncated)), eErrInvalidParameter},
    };
    for (const SCase& c : cases) {
        CTestHost host;
        CMemoryOutput file;
        host.Request().pFile = &file;
        ServeImage(host, SmallIndexed(), {});
        c.setup(host);
        EXPECT_EQ(EncodeWPG(&host.Request()), c.code) << c.name;
        EXPECT_EQ(file.m_nOpens, 0) << c.name;
    }

    // On disk: the file named stays whole.
    kff_test::CTempDir dir;
    const std::string path = dir.File("old.wpg");
    ASSERT_TRUE(kff_test::WriteBytes(path, Bytes{'o', 'l', 'd'}));
    for (const int32_t variant : {0, kWpgVariantBitmap1}) {
        CQFileDisk disk(path.c_str());
        // Version 1 refuses 24 bits.
        SDibSpec s;
        EXPECT_EQ(WriteWpg(disk, MakeDib(s), Variant(variant)), eErrInvalidParameter);
        EXPECT_EQ(kff_test::ReadBytes(path), (Bytes{'o', 'l', 'd'}));
    }

    CTestHost host;
    CMemoryOutput file;
    host.Request().pFile = &file;
    ServeImage(host, SmallIndexed(), {});
    EXPECT_EQ(EncodeWPG(nullptr), eErrInvalidParameter);
    host.Request().dwSize = 100;
    EXPECT_EQ(EncodeWPG(&host.Request()), eErrInvalidParameter);
    host.Request().dwSize = sizeof(tSFILEREQUEST);
    host.Table().dwSize = 12;
    EXPECT_EQ(EncodeWPG(&host.Request()), eErrInvalidParameter);
    host.Table().dwSize = sizeof(tSFILECALLBACKS);
    host.Request().pFile = nullptr;
    EXPECT_EQ(EncodeWPG(&host.Request()), eErrInvalidParameter);
    EXPECT_TRUE(host.Calls().empty());
}

// A 24-bit picture for the failure tests: wide rows of distinct bytes, so
// that the stream takes several blocks.
SDibSpec WideRgb() {
    SDibSpec s;
    s.nWidth = 2000;
    s.nHeight = 12;
    for (int y = 0; y < 12; ++y) {
        Bytes row(6000);
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + y);
        s.rows.push_back(row);
    }
    return s;
}

// Writes that fail once the output is open: the code, no output, and the host's pixels as they were.
TEST_F(WpgWriterTest, FailedWritesLeaveNoOutput) {
    const QmmHandle dib = MakeDib(WideRgb());
    const Bytes before = BlockBytes(dib);
    CMemoryOutput counted;
    ASSERT_EQ(WriteWpg(counted, dib), eErrNone);
    ASSERT_GE(counted.m_nWrites, 6);
    struct SCase {
        int failWrite;  // from the end when not above 0
        QuorErrorCode fileCode;
        QuorErrorCode code;
    };
    const SCase cases[] = {
        {1, eErrFileWrite, eErrFileWrite},  // the records before the stream
        {1, eErrFileSeek, eErrFileSeek},    // ... with the file's own code
        {2, eErrFileWrite, eErrFileWrite},  // the first block of the stream
        {3, eErrFileSeek, eErrFileWrite},   // a block: 203, whatever the file says
        {-2, eErrFileWrite, eErrFileWrite},  // the last block
        {-1, eErrFileSeek, eErrFileSeek},    // the patched length
        {0, eErrFileWrite, eErrFileWrite},   // the End record
    };
    for (const int32_t variant : {kWpgVariantVersion2, kWpgVariantBitmap2}) {
        SDibSpec grey = WideRgb();
        grey.nBits = 8;
        grey.nWidth = 6000;
        grey.table = GreyTable(8);
        const QmmHandle image = variant == kWpgVariantVersion2 ? dib : MakeDib(grey);
        CMemoryOutput all;
        ASSERT_EQ(WriteWpg(all, image, Variant(variant)), eErrNone);
        for (const SCase& c0 : cases) {
            SCase c = c0;
            if (c.failWrite <= 0) c.failWrite += all.m_nWrites;
            CMemoryOutput file;
            file.m_nFailWrite = c.failWrite;
            file.m_eFailCode = c.fileCode;
            EXPECT_EQ(WriteWpg(file, image, Variant(variant)), c.code) << variant << " write " << c.failWrite;
            EXPECT_TRUE(file.m_bDeleted) << c.failWrite;
        }
    }
    EXPECT_EQ(BlockBytes(dib), before) << "the host's pixels were left turned";

    // On disk: the existing file stays as it was, and no temporary file is left.
    kff_test::CTempDir dir;
    const std::string path = dir.File("old.wpg");
    ASSERT_TRUE(kff_test::WriteBytes(path, Bytes{'o', 'l', 'd'}));
    for (const int allowed : {0, 1, 2}) {
        kff_test::CFailingDiskFile disk(path.c_str(), allowed);
        EXPECT_EQ(WriteWpg(disk, dib), eErrFileWrite) << allowed;
        EXPECT_EQ(kff_test::ReadBytes(path), (Bytes{'o', 'l', 'd'})) << allowed;
        int entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
        EXPECT_EQ(entries, 1) << allowed;
    }
    EXPECT_EQ(BlockBytes(dib), before);
    // And a write that succeeds replaces it.
    CQFileDisk disk(path.c_str());
    ASSERT_EQ(WriteWpg(disk, dib), eErrNone);
    EXPECT_EQ(kff_test::ReadBytes(path), counted.m_data);
}

// The output buffer cannot be had: 102, and nothing was opened.
TEST_F(WpgWriterTest, NoBufferIsOutOfMemory) {
    const QmmHandle dib = SmallIndexed();
    // The image's lock takes no block; the buffer is the first allocation.
    qmm_test::FailAllocationAfter(1);
    CMemoryOutput file;
    EXPECT_EQ(WriteWpg(file, dib), eErrOutOfMemory);
    qmm_test::Reset();
    EXPECT_EQ(file.m_nOpens, 0);
}

// Progress on a clock that moves with every read: the positions the host saw, and its cancel.
struct SProgressProbe {
    static std::vector<int>& Positions() {
        static std::vector<int> positions;
        return positions;
    }
    static int32_t Report(CStatusControl* control) {
        Positions().push_back(control->m_nPosition);
        return 0;
    }
};

TEST_F(WpgWriterTest, ProgressAndCancel) {
    const QmmHandle dib = MakeDib(WideRgb());
    const Bytes before = BlockBytes(dib);
    timer_test::UseFakeClock(1000.0, 1.0);
    {
        CTestHost host;
        CMemoryOutput file;
        host.Request().pFile = &file;
        ServeImage(host, dib, {});
        SProgressProbe::Positions().clear();
        host.Request().Status.m_pfnProgress = &SProgressProbe::Report;
        ASSERT_EQ(EncodeWPG(&host.Request()), eErrNone);
        const std::vector<int>& p = SProgressProbe::Positions();
        // 0, then one a row: 8, 16, 25 ... 100.
        ASSERT_EQ(p.size(), 12u);
        EXPECT_EQ(p.front(), 8);
        EXPECT_EQ(p[2], 25);
        EXPECT_EQ(p.back(), 100);
    }
    for (const int32_t variant : {kWpgVariantVersion2, kWpgVariantBitmap1}) {
        SDibSpec grey = WideRgb();
        grey.nBits = 8;
        grey.nWidth = 6000;
        grey.table = GreyTable(8);
        CTestHost host;
        CMemoryOutput file;
        host.Request().pFile = &file;
        ServeImage(host, variant == kWpgVariantVersion2 ? dib : MakeDib(grey), Variant(variant));
        host.CancelAfterReports(3);
        EXPECT_EQ(EncodeWPG(&host.Request()), eErrUserAbort) << variant;
        EXPECT_TRUE(file.m_bDeleted) << variant;
    }
    EXPECT_EQ(BlockBytes(dib), before) << "the host's pixels were left turned";
    // Without the reporting flag: no report and no question, whatever the host would answer.
    {
        CTestHost host;
        CMemoryOutput file;
        host.Request().pFile = &file;
        host.Request().Status.m_bReport = 0;
        ServeImage(host, dib, {});
        host.CancelAfterReports(1);
        host.CancelOnQuery(true);
        EXPECT_EQ(EncodeWPG(&host.Request()), eErrNone);
        EXPECT_EQ(host.ReportCount(), 0);
        EXPECT_EQ(host.QueryCancelCount(), 0);
    }
    timer_test::UseRealClock();
}

}  // namespace
