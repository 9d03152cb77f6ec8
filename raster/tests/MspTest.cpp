// The MSP reader and writer: the writer's bytes, the reader's codes and
// versions, damaged and hostile files, and Pillow in both directions.
#include <gtest/gtest.h>

#include <filesystem>

#include "raster/msp/mspr.h"
#include "raster/msp/mspw.h"
#include "raster/tests/LegacyTestSupport.h"
#include "tests/support/NoLeakTest.h"

namespace {

using namespace legacy_test;

// Builds a header by hand: the key, then width and height four times over, low byte first, so the
// size fields end at byte 20. The checksum word at 24 stays zero, so the cases that decode also
// show that the reader accepts that.
Bytes MspFile(const char* key, int width, int height, const Bytes& body) {
    Bytes f(key, key + 4);
    for (int i = 0; i < 4; ++i) {
        f.push_back(uint8_t(width));
        f.push_back(uint8_t(width >> 8));
        f.push_back(uint8_t(height));
        f.push_back(uint8_t(height >> 8));
    }
    // Fills the header up to 32 bytes; the body, a row table or plain rows, starts right behind
    // it.
    f.resize(32, 0);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// Row bytes of the picture's first row, 1 = white as the file holds it.
Bytes FirstRow(const SPicture& p) {
    // Bits past the width stay 0, so for a width of 20 the low half of the third expected byte
    // must be 0.
    Bytes row((p.width + 7) / 8, 0);
    for (int x = 0; x < p.width; ++x)
        if (p.At(x, 0)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    return row;
}

class MspTest : public kff_test::CNoLeakTest {};

TEST_F(MspTest, RowCodeBytes) {
    const Bytes distinct = Distinct(300);
    // A literal is a count and its bytes, and a count ends at 255. The 300 bytes therefore split
    // into 255 and 45, giving 1 + 255 + 1 + 45 = 302. Runs are a 0, a count and the value, with
    // the same limit: 256 equal bytes become a run of 255 and a literal of one.
    Bytes distinctCode{255};
    distinctCode.insert(distinctCode.end(), distinct.begin(), distinct.begin() + 255);
    distinctCode.push_back(45);
    distinctCode.insert(distinctCode.end(), distinct.begin() + 255, distinct.end());
    const SCodeCase cases[] = {
        {"run then literal", {0xFF, 0xFF, 0x12}, {0x00, 0x02, 0xFF, 0x01, 0x12}},
        {"300 distinct", distinct, distinctCode},
        {"run of 256", Bytes(256, 7), {0x00, 0xFF, 7, 0x01, 7}},
        {"literal, run, literal", {1, 2, 2, 3}, {0x01, 1, 0x00, 0x02, 2, 0x01, 3}},
    };
    ExpectCodes(&msp_writer::PackMspRow, cases);
    EXPECT_EQ(distinctCode.size(), 302u);
}

TEST_F(MspTest, WrittenHeaderTableAndRows) {
    kff_test::CTempDir dir;
    // Row 0 is FF FF 12, the last byte taken bit by bit from 0x12, and row 1 is black. At 24
    // pixels a row has 3 bytes but the DIB stores 4, so a writer that coded the padding would give
    // a run of 4 for row 1.
    const QmmHandle dib = MakeDib(24, 2, 1, BlackWhite(), [](int x, int y) { return y == 0 ? (x < 16 ? 1u : (0x12 >> (23 - x)) & 1) : 0u; });
    ASSERT_EQ(EncodeToPath(&EncodeMSP, dib, dir.File("a.msp")), eErrNone);
    const Bytes f = kff_test::ReadBytes(dir.File("a.msp"));
    // Header, two table entries of two bytes, then codes of 5 and 3 bytes.
    ASSERT_EQ(f.size(), 32u + 4 + 5 + 3);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), Bytes({'L', 'i', 'n', 'S'}));
    // The two words of the key, 0x694C and 0x536E, already give 0x3A22 when xor-ed; the size words
    // between them and the checksum must cancel out.
    EXPECT_EQ(f[24] | (f[25] << 8), 0x3A22);
    uint16_t x = 0;
    // The word at 24 is the xor of the twelve before it, so all thirteen together must give 0.
    for (int i = 0; i < 13; ++i) x ^= uint16_t(f[2 * i] | (f[2 * i + 1] << 8));
    EXPECT_EQ(x, 0);
    // The table holds the coded length of each row, as 16-bit values with the low byte first.
    EXPECT_EQ(Bytes(f.begin() + 32, f.begin() + 36), Bytes({5, 0, 3, 0}));
    EXPECT_EQ(Bytes(f.begin() + 36, f.end()), Bytes({0x00, 0x02, 0xFF, 0x01, 0x12, 0x00, 0x03, 0x00}));
    const SDecoded back = Decode(&DecodeMSP, f);
    ASSERT_EQ(back.code, eErrNone);
    EXPECT_EQ(back.parms.nVersion, 2);
    EXPECT_EQ(back.parms.nCompression, 8);
    EXPECT_EQ(FirstRow(back.picture), Bytes({0xFF, 0xFF, 0x12}));
}

TEST_F(MspTest, DecodedRows) {
    struct SCase {
        const char* name;
        Bytes file;
        QuorErrorCode code;
        Bytes firstRow;
        // Compared for failing files too. It is 0 when the key is bad or the header is cut, but 1
        // for a DanM file refused for its size, so the parameters must reach the host before that
        // refusal.
        int compression;
    };
    // A run of 5 in a row of 2 bytes must be clipped, without a warning. A width of 32768 is too
    // large, while 32767 passes that check in the test of hostile sizes below.
    const SCase cases[] = {
        {"version 1, width 16", MspFile("DanM", 16, 1, {0xAA, 0x55}), eErrNone, {0xAA, 0x55}, 1},
        {"version 1, width 20: whole bytes", MspFile("DanM", 20, 1, {0xAA, 0x55, 0xF0}), eErrNone, {0xAA, 0x55, 0xF0}, 1},
        {"version 2 run", MspFile("LinS", 16, 1, {3, 0, 0x00, 0x02, 0xFF}), eErrNone, {0xFF, 0xFF}, 8},
        {"version 2 literal", MspFile("LinS", 16, 1, {3, 0, 0x02, 0xAA, 0x55}), eErrNone, {0xAA, 0x55}, 8},
        {"run past the row", MspFile("LinS", 16, 2, {3, 0, 3, 0, 0x00, 0x05, 0xFF, 0x02, 0x11, 0x22}), eErrNone, {0xFF, 0xFF}, 8},
        {"bad key", MspFile("DanX", 16, 1, {0, 0}), eErrMspBadKey, {}, 0},
        {"too wide", MspFile("DanM", 32768, 1, {0, 0}), eErrImageTooLarge, {}, 1},
        {"no width", MspFile("DanM", 0, 1, {}), eErrMspBadKey, {}, 1},
        {"version 1 cut short", MspFile("DanM", 16, 2, {0xAA, 0x55, 0x00}), eErrFileRead, {}, 1},
        {"header cut short", Bytes{'D', 'a', 'n', 'M', 16}, eErrFileRead, {}, 0},
    };
    for (const SCase& c : cases) {
        const SDecoded d = Decode(&DecodeMSP, c.file);
        EXPECT_EQ(d.code, c.code) << c.name;
        EXPECT_EQ(d.parms.nCompression, c.compression) << c.name;
        if (c.code == eErrNone) {
            ASSERT_TRUE(d.delivered) << c.name;
            EXPECT_EQ(d.picture.bits, 1);
            EXPECT_EQ(d.picture.table, BlackWhite());
            EXPECT_EQ(FirstRow(d.picture), c.firstRow) << c.name;
            EXPECT_TRUE(d.warnings.empty()) << c.name;
        } else {
            EXPECT_FALSE(d.delivered) << c.name;
        }
    }
}

TEST_F(MspTest, AttributesOnlyWhenThePixelsAreNotWanted) {
    // The body is empty, without even a row table, so success shows that the reader needs nothing
    // past the header here.
    const SDecoded d = Decode(&DecodeMSP, MspFile("LinS", 40, 3, {}), false);
    EXPECT_EQ(d.code, eErrNone);
    EXPECT_FALSE(d.delivered);
    EXPECT_EQ(d.attributes.nWidth, 40);
    EXPECT_EQ(d.attributes.nHeight, 3);
    // 40 pixels take 5 bytes, padded to 8 as in a DIB, times 3 rows.
    EXPECT_EQ(d.attributes.dwImageSize, 8u * 3);
}

// A version-2 file that ends early is shown with white rows below, and never as a clean success.
TEST_F(MspTest, CutShortVersionTwoWarns) {
    // The table promises three rows of 3 bytes but 4 bytes follow: a complete black run for row 0,
    // then a literal count whose byte is absent.
    const Bytes f = MspFile("LinS", 16, 3, {3, 0, 3, 0, 3, 0, 0x00, 0x02, 0x00, 0x01});
    const SDecoded collected = Decode(&DecodeMSP, f, true, true);
    EXPECT_EQ(collected.code, eErrNone);
    EXPECT_EQ(collected.warnings, std::vector<uint32_t>{eWarnFileEndsEarly});
    ASSERT_TRUE(collected.delivered);
    // Row 0 was whole and must survive; the rows below it must be white.
    EXPECT_EQ(collected.picture.At(0, 0), 0u);
    for (int y = 1; y < 3; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(collected.picture.At(x, y), 1u) << x << "," << y;
    // A host that does not collect warnings gets the read error, not a damaged picture.
    const SDecoded plain = Decode(&DecodeMSP, f, true, false);
    EXPECT_EQ(plain.code, eErrFileRead);
    EXPECT_FALSE(plain.delivered);
    EXPECT_TRUE(plain.warnings.empty());
}

TEST_F(MspTest, HostileSizesAllocateNothingLarge) {
    for (const char* key : {"DanM", "LinS"}) {
        // Reset for each key, so that the largest allocation measured below belongs to this
        // decode.
        qmm_test::Reset();
        // At 1 bit this size needs 4096 bytes a row, about 128 MB in all, from a body of 4 bytes.
        // The reader must notice the shortage before it allocates the image. For LinS the row
        // table itself is cut, which is an error even when warnings are collected.
        const SDecoded d = Decode(&DecodeMSP, MspFile(key, 32767, 32767, {0, 0, 0, 0}));
        EXPECT_EQ(d.code, eErrFileRead) << key;
        EXPECT_LE(qmm_test::LargestAllocation(), size_t(1) << 20) << key;
    }
}

TEST_F(MspTest, RefusalsLeaveNoFile) {
    kff_test::CTempDir dir;
    // Depth 8 is what gets refused; the size is harmless and the table may stay empty.
    const QmmHandle grey = MakeDib(8, 8, 8, {}, [](int x, int) { return uint32_t(x); });
    EXPECT_EQ(EncodeToPath(&EncodeMSP, grey, dir.File("a.msp")), eErrInvalidParameter);
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.msp")));
}

// Pillow writes version 1 and reads both; its pixels must be ours.
TEST_F(MspTest, PillowInBothDirections) {
    kff_test::CTempDir dir;
    // The widths cover a partial last byte (20), whole bytes that still need DIB padding (24), and
    // 5 file bytes against 8 in the DIB (37).
    for (int width : {20, 24, 37}) {
        const int height = 5;
        // The pattern shifts from row to row, so swapped rows or a sideways offset show up as
        // wrong pixels.
        auto white = [](int x, int y) { return ((x * 3 + y * 5) % 7) < 3; };
        kff_test::WriteBytes(dir.File("in.pbm"), MakePbm(width, height, white));
        const std::string script =
            "from PIL import Image; Image.open('in.pbm').convert('1').save('pil.msp')";
        const Bytes pil = Tool(dir, std::string(kff_test::kPython) + " -c \"" + script + "\"", "pil.msp");
        ASSERT_FALSE(pil.empty());
        const SDecoded d = Decode(&DecodeMSP, pil);
        ASSERT_EQ(d.code, eErrNone) << width;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) ASSERT_EQ(d.picture.At(x, y), white(x, y) ? 1u : 0u) << width << ":" << x << "," << y;

        const QmmHandle dib = MakeDib(width, height, 1, BlackWhite(), [&](int x, int y) { return white(x, y) ? 1u : 0u; });
        ASSERT_EQ(EncodeToPath(&EncodeMSP, dib, dir.File("ours.msp")), eErrNone);
        const std::string back = "from PIL import Image; Image.open('ours.msp').convert('L').save('back.pgm')";
        // Converted to grey, white arrives as 255 and not as index 1, which is why the loop below
        // compares colours.
        const SPicture p = ReadPnm(Tool(dir, std::string(kff_test::kPython) + " -c \"" + back + "\"", "back.pgm"));
        // Must stop the test on a mismatch: a failed tool run gives an empty picture, and RgbAt
        // would read outside it.
        ASSERT_EQ(p.width, width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) ASSERT_EQ(p.RgbAt(x, y).r, white(x, y) ? 255 : 0) << width << ":" << x << "," << y;
    }
}

}  // namespace
