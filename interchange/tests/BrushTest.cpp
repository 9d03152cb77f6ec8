// The brush-file reader on hand-made version-1 files: where each tip shape
// lands in its square, the PackBits rows, the brushes it skips, and the files
// it refuses whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "interchange/brush/BrushCodec.h"
#include "interchange/tests/BigEndianBytes.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

namespace {

using CBytes = interchange_test::CBigEndianBytes;

// A sampled brush of width x height: its pixels as raw rows, or its PackBits
// code (then `code` holds the rows' code and the row-length table is made up).
struct SBrush {
    int width, height;
    std::vector<uint8_t> data;
    bool packed = false;
    int16_t value = 25;
    int top = 3, left = -2;  // the rectangle's origin; only the size matters
};

// The block after the type and length: fields, compression, pixel data.
std::vector<uint8_t> SampledBlock(const SBrush& b) {
    CBytes block;
    block.DWord(0x11223344).Word(uint16_t(b.value)).Byte(1);
    block.Word(uint16_t(b.top)).Word(uint16_t(b.left)).Word(uint16_t(b.top + b.height)).Word(uint16_t(b.left + b.width));
    for (int i = 0; i < 16; ++i) block.Byte(0xEE);
    block.Word(8).Byte(b.packed ? 1 : 0);
    if (b.packed)
        for (int row = 0; row < b.height; ++row) block.Word(0x7777);
    block.Append(b.data);
    return block.m_bytes;
}

CBytes& Entry(CBytes& file, uint16_t type, const std::vector<uint8_t>& block) {
    return file.Word(type).DWord(uint32_t(block.size())).Append(block);
}

std::vector<uint8_t> BrushFile(const std::vector<SBrush>& brushes) {
    CBytes file;
    file.Word(1).Word(uint16_t(brushes.size()));
    for (const SBrush& b : brushes) Entry(file, 2, SampledBlock(b));
    return file.m_bytes;
}

// Raw rows of a brush whose pixel (x, y) is 1 + x + 16 y.
SBrush Raw(int width, int height) {
    SBrush b{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.data.push_back(uint8_t(1 + x + 16 * y));
    return b;
}

// The tip's rows from the top.
std::vector<std::vector<uint8_t>> Pixels(const CRowIterator& tip) {
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < tip.GetHeight(); ++y) {
        BYTE* row = nullptr;
        EXPECT_EQ(tip.GetRowConst(&row, y), eErrNone);
        rows.emplace_back(row, row + tip.GetWidth());
        tip.ReleaseRow(y);
    }
    return rows;
}

class BrushTest : public kff_test::CNoLeakTest {
protected:
    // Loads bytes written to a file; the arrays stay for inspection.
    int Load(const std::vector<uint8_t>& bytes) {
        Release();
        EXPECT_TRUE(kff_test::WriteBytes(m_dir.File("b.abr"), bytes));
        return LoadBrushesFromFile(m_dir.File("b.abr").c_str(), &m_pTips, &m_pValues);
    }
    void Release() {
        delete[] m_pTips;
        delete[] m_pValues;
        m_pTips = nullptr;
        m_pValues = nullptr;
    }
    void TearDown() override {
        Release();
        CNoLeakTest::TearDown();
    }

    kff_test::CTempDir m_dir;
    CRowIterator* m_pTips = nullptr;
    int* m_pValues = nullptr;
};

TEST_F(BrushTest, EachTipShapeIsCentredInItsSquare) {
    struct SCase {
        int width, height;
        int side, firstRow, firstColumn;
    } cases[] = {
        {10, 4, 10, 3, 0},  // wider than high: rows 3 to 6
        {4, 10, 10, 0, 3},  // higher than wide: columns 3 to 6
        {5, 2, 5, 1, 0},    // an odd difference leaves the extra row at the bottom
        {2, 5, 5, 0, 1},
        {3, 3, 3, 0, 0},
        {1, 1, 1, 0, 0},
    };
    for (const bool packed : {false, true}) {
        for (const SCase& c : cases) {
            SBrush brush = Raw(c.width, c.height);
            if (packed) {
                // Each row as one literal run.
                std::vector<uint8_t> code;
                for (int y = 0; y < c.height; ++y) {
                    code.push_back(uint8_t(c.width - 1));
                    code.insert(code.end(), brush.data.begin() + y * c.width, brush.data.begin() + (y + 1) * c.width);
                }
                brush.data = code;
                brush.packed = true;
            }
            ASSERT_EQ(Load(BrushFile({brush})), 1) << c.width << " x " << c.height;
            const CRowIterator& tip = m_pTips[0];
            ASSERT_TRUE(tip.HasStorage());
            EXPECT_EQ(tip.GetWidth(), c.side);
            EXPECT_EQ(tip.GetHeight(), c.side);
            EXPECT_EQ(tip.GetBitsPerPixel(), 8);
            EXPECT_EQ(tip.m_eNativeFormat, ePixelGrey8);
            const auto rows = Pixels(tip);
            for (int y = 0; y < c.side; ++y)
                for (int x = 0; x < c.side; ++x) {
                    const int bx = x - c.firstColumn, by = y - c.firstRow;
                    const bool inside = bx >= 0 && bx < c.width && by >= 0 && by < c.height;
                    ASSERT_EQ(rows[y][x], inside ? 1 + bx + 16 * by : 0)
                        << c.width << " x " << c.height << (packed ? " packed" : " raw") << " at " << x << ", " << y;
                }
            EXPECT_EQ(m_pValues[0], 25);
        }
    }
}

TEST_F(BrushTest, PackBitsRowsAreCutAtTheWidth) {
    const uint8_t a = 0xA1, b = 0xB2, c = 0xC3, d = 0xD4, e = 0xE5;
    struct SCase {
        const char* what;
        int width, height;
        std::vector<uint8_t> code;
        std::vector<std::vector<uint8_t>> rows;  // of the brush, from the top
    } cases[] = {
        {"literal and repeat", 7, 1, {2, a, b, c, 0xFD, d}, {{a, b, c, d, d, d, d}}},
        {"a no-op code between them", 7, 1, {2, a, b, c, 0x80, 0xFD, d}, {{a, b, c, d, d, d, d}}},
        // A repeat past the width fills the row; the next row starts with a new code.
        {"repeat cut", 3, 2, {0xF9, e, 0x02, a, b, c}, {{e, e, e}, {a, b, c}}},
        // The rest of a literal past the width is read and dropped.
        {"literal cut", 2, 2, {0x03, a, b, c, d, 0xFF, e}, {{a, b}, {e, e}}},
    };
    for (const SCase& k : cases) {
        SBrush brush{k.width, k.height, k.code, true};
        ASSERT_EQ(Load(BrushFile({brush})), 1) << k.what;
        const auto rows = Pixels(m_pTips[0]);
        const int side = std::max(k.width, k.height);
        const int firstRow = k.width > k.height ? (k.width - k.height) / 2 : 0;
        for (int y = 0; y < k.height; ++y)
            EXPECT_EQ(std::vector<uint8_t>(rows[firstRow + y].begin(), rows[firstRow + y].begin() + k.width), k.rows[y])
                << k.what << " row " << y;
        EXPECT_EQ(int(rows.size()), side);
    }
}

TEST_F(BrushTest, OnlySampledBrushesWithinTheLimitAreLoaded) {
    CBytes file;
    file.Word(1).Word(6);
    Entry(file, 1, std::vector<uint8_t>(14, 0x55));  // a computed brush
    SBrush first = Raw(2, 2);
    first.value = -2;
    Entry(file, 2, SampledBlock(first));
    Entry(file, 2, SampledBlock(Raw(501, 10)));  // too wide: skipped by its block
    SBrush empty = Raw(0, 4);
    Entry(file, 2, SampledBlock(empty));  // nothing to build
    Entry(file, 2, SampledBlock(Raw(500, 500)));
    // A block longer than its pixels: the next brush starts at the block's end.
    std::vector<uint8_t> padded = SampledBlock(Raw(3, 1));
    padded.resize(padded.size() + 9, 0x99);
    Entry(file, 2, padded);
    ASSERT_EQ(Load(file.m_bytes), 3);
    EXPECT_EQ(m_pTips[0].GetWidth(), 2);
    EXPECT_EQ(m_pValues[0], -2);  // the value word, sign-extended
    EXPECT_EQ(m_pTips[1].GetWidth(), 500);
    EXPECT_EQ(Pixels(m_pTips[1])[499][499], uint8_t(1 + 499 + 16 * 499));
    EXPECT_EQ(m_pTips[2].GetWidth(), 3);
    EXPECT_EQ(Pixels(m_pTips[2])[1][2], 3);
    // The array has the file's brush count; the elements after the loaded tips stay empty.
    for (int i = 3; i < 6; ++i) EXPECT_FALSE(m_pTips[i].HasStorage()) << i;
}

TEST_F(BrushTest, VersionsAndCountsWithoutBrushes) {
    CRowIterator* const hostTips = reinterpret_cast<CRowIterator*>(0x10);
    int* const hostValues = reinterpret_cast<int*>(0x20);
    CRowIterator* tips = hostTips;
    int* values = hostValues;
    EXPECT_EQ(LoadBrushesFromFile(m_dir.File("missing.abr").c_str(), &tips, &values), kBrushFileError);
    EXPECT_EQ(tips, nullptr);
    EXPECT_EQ(values, nullptr);
    tips = hostTips;
    values = hostValues;
    EXPECT_TRUE(kff_test::WriteBytes(m_dir.File("v2.abr"), CBytes().Word(2).Word(1).m_bytes));
    EXPECT_EQ(LoadBrushesFromFile(m_dir.File("v2.abr").c_str(), &tips, &values), kBrushFileWrongVersion);
    EXPECT_EQ(tips, hostTips);  // untouched
    EXPECT_EQ(values, hostValues);
    EXPECT_EQ(LoadBrushesFromFile(m_dir.Path().c_str(), &tips, &values), kBrushFileError);  // a folder
    // A FIFO without a writer is refused at once, not waited on.
    ASSERT_EQ(mkfifo(m_dir.File("fifo.abr").c_str(), 0600), 0);
    EXPECT_EQ(LoadBrushesFromFile(m_dir.File("fifo.abr").c_str(), &tips, &values), kBrushFileError);
    EXPECT_EQ(LoadBrushesFromFile(m_dir.File("v2.abr").c_str(), nullptr, &values), kBrushFileError);
    // No brushes, or a negative count: empty arrays.
    for (const uint16_t count : {uint16_t(0), uint16_t(0x8000)}) {
        EXPECT_EQ(Load(CBytes().Word(1).Word(count).m_bytes), 0) << count;
        EXPECT_NE(m_pTips, nullptr);
        EXPECT_NE(m_pValues, nullptr);
    }
}

TEST_F(BrushTest, FilesThatEndEarlyOrLieAboutTheirSizesAreRefusedWhole) {
    SBrush packed{4, 2, {0xFD, 7, 0xFD, 8}, true};
    std::vector<uint8_t> shortBlock = SampledBlock(Raw(4, 4));
    shortBlock.resize(shortBlock.size() - 1);  // a block that ends inside its pixels
    CBytes lyingBlock;
    lyingBlock.Word(1).Word(1);
    Entry(lyingBlock, 2, shortBlock);
    CBytes beyond;
    beyond.Word(1).Word(2);
    Entry(beyond, 2, SampledBlock(Raw(2, 2)));
    beyond.Word(1).DWord(1000).Append(std::vector<uint8_t>(10, 0));  // a block past the file's end
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"version only", CBytes().Word(1).m_bytes},
        {"a count the file cannot hold", CBytes().Word(1).Word(32767).DWord(0).m_bytes},
        {"a block shorter than its pixels", lyingBlock.m_bytes},
        {"a block past the end", beyond.m_bytes},
        // PackBits code that runs out before the rows are whole.
        {"code ends early", BrushFile({{4, 2, {0xFD, 7, 0xFD}, true}})},
        {"code of no-ops", BrushFile({{4, 2, {0x80, 0x80, 0x80}, true}})},
        {"literal without its bytes", BrushFile({{4, 2, {0x7F, 1, 2, 3, 4}, true}})},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(Load(c.bytes), kBrushFileError) << c.what;
        EXPECT_EQ(m_pTips, nullptr) << c.what;
        EXPECT_EQ(m_pValues, nullptr) << c.what;
        EXPECT_EQ(BlocksNow(), 0) << c.what;
    }
    // A file cut anywhere is refused, and nothing is left allocated.
    const std::vector<uint8_t> whole = BrushFile({Raw(3, 2), packed});
    ASSERT_EQ(Load(whole), 2);
    for (size_t size = 0; size < whole.size(); ++size) {
        ASSERT_EQ(Load(std::vector<uint8_t>(whole.begin(), whole.begin() + size)), kBrushFileError) << size;
        ASSERT_EQ(BlocksNow(), 0) << size;
    }
}

TEST_F(BrushTest, ATipWithoutMemoryIsLeftOutAndTheNextOneLoaded) {
    const std::vector<uint8_t> bytes = BrushFile({Raw(3, 3), Raw(2, 1)});
    qmm_test::FailAllocationAfter(1);
    ASSERT_EQ(Load(bytes), 1);
    qmm_test::Reset();
    EXPECT_EQ(m_pTips[0].GetWidth(), 2);
    EXPECT_FALSE(m_pTips[1].HasStorage());
}

}  // namespace
