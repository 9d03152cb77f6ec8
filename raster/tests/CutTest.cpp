// The CUT reader and writer with the companion palette: the row codes, the
// colours with and without a palette, the palette file's layout, damaged and
// hostile files, and ImageMagick reading what the writer writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "raster/cut/cutr.h"
#include "raster/cut/cutw.h"
#include "raster/tests/LegacyTestSupport.h"
#include "tests/support/NoLeakTest.h"

namespace {

using namespace legacy_test;

// Builds a file from a header of width, height and two zero bytes, then each row as a 16-bit byte
// count and its code, low byte first. Nothing ties the number of rows to `height` or the codes to
// `width`, which lets the tests build damaged files.
Bytes CutFile(int width, int height, const std::vector<Bytes>& rows) {
    Bytes f{uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), 0, 0};
    for (const Bytes& r : rows) {
        f.push_back(uint8_t(r.size()));
        f.push_back(uint8_t(r.size() >> 8));
        f.insert(f.end(), r.begin(), r.end());
    }
    return f;
}

// Decodes with the request naming `path`, so that its companion palette is found.
SDecoded DecodeAt(const std::string& path, bool collect = true) {
    // The pixels are decoded from memory, but the palette is a separate file on disk. The decoder
    // can find it only through szFileName, so a plain Decode of the same bytes gives the colours
    // without a palette.
    return Decode(&DecodeCUT, kff_test::ReadBytes(path), true, collect,
                  [&](kff_test::CTestHost& host) { std::strcpy(host.Request().szFileName, path.c_str()); });
}

class CutTest : public kff_test::CNoLeakTest {};

// A code byte with the high bit set repeats the next byte as often as its low seven bits say;
// without it, that many literal bytes follow; 0 ends the row. Three equal pixels become a run, two
// stay in the literal. Runs stop at 127, so 128 equal pixels leave one over as the literal 0x01 4.
// Literals stop at 125, so 300 pixels become 125, 125 and 50.
TEST_F(CutTest, RowCodeBytes) {
    const Bytes distinct = Distinct(300);
    Bytes distinctCode{125};
    distinctCode.insert(distinctCode.end(), distinct.begin(), distinct.begin() + 125);
    distinctCode.push_back(125);
    distinctCode.insert(distinctCode.end(), distinct.begin() + 125, distinct.begin() + 250);
    distinctCode.push_back(50);
    distinctCode.insert(distinctCode.end(), distinct.begin() + 250, distinct.end());
    distinctCode.push_back(0);
    Bytes with128{0xFF, 4, 0x01, 4, 0x00};
    const SCodeCase cases[] = {
        {"run then literal", {3, 3, 3, 7}, {0x83, 3, 0x01, 7, 0x00}},
        {"127 equal", Bytes(127, 4), {0xFF, 4, 0x00}},
        {"128 equal", Bytes(128, 4), with128},
        {"300 distinct", distinct, distinctCode},
        {"pairs join the literal", {1, 1, 2, 2}, {0x04, 1, 1, 2, 2, 0x00}},
    };
    ExpectCodes(&cut_writer::PackCutRow, cases);
}

TEST_F(CutTest, WrittenFileAndPalette) {
    kff_test::CTempDir dir;
    std::vector<SRgb> table;
    // The three channels run differently, so a swapped channel or a shifted entry shows up in the
    // comparisons below.
    for (int i = 0; i < 256; ++i) table.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    const uint8_t pixels[4] = {3, 3, 3, 7};
    const QmmHandle dib = MakeDib(4, 1, 8, table, [&](int x, int) { return pixels[x]; });
    ASSERT_EQ(EncodeToPath(&EncodeCUT, dib, dir.File("a.cut")), eErrNone);
    EXPECT_EQ(kff_test::ReadBytes(dir.File("a.cut")), Bytes({4, 0, 1, 0, 0, 0, 5, 0, 0x83, 3, 0x01, 7, 0x00}));
    const Bytes pal = kff_test::ReadBytes(dir.File("a.pal"));
    // The palette is four blocks of 512 bytes, and an entry of three 16-bit values never crosses
    // from one block into the next. After the 40 header bytes the first block holds 78 entries,
    // the following ones 85 each, with the bytes left over at a block's end unused.
    ASSERT_EQ(pal.size(), 2048u);
    EXPECT_EQ(Bytes(pal.begin(), pal.begin() + 20), Bytes({0x41, 0x48, 0xE3, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0}));
    // Entries by block: 0 at 40, 77 ends at 508, 78 at 512, 163 at 1024, 248 at 1536.
    struct SEntry {
        int index;
        size_t offset;
    };
    // Entries on both sides of the block borders, where a wrong offset would show first. Entry 162
    // is the 85th of its block: 512 + 84 x 6 = 1016.
    for (const SEntry e : {SEntry{0, 40}, SEntry{77, 502}, SEntry{78, 512}, SEntry{162, 1016}, SEntry{163, 1024},
                           SEntry{248, 1536}, SEntry{255, 1578}}) {
        EXPECT_EQ(Bytes(pal.begin() + e.offset, pal.begin() + e.offset + 6),
                  Bytes({uint8_t(e.index), 0, uint8_t(255 - e.index), 0, uint8_t(e.index / 2), 0}))
            << e.index;
    }
    const SDecoded back = DecodeAt(dir.File("a.cut"));
    ASSERT_EQ(back.code, eErrNone);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(back.picture.RgbAt(x, 0), table[pixels[x]]);
    // The whole table must come back, including the entries that no pixel uses.
    EXPECT_EQ(back.picture.table, table);
}

TEST_F(CutTest, DestinationNameCarriesThePalette) {
    kff_test::CTempDir dir;
    const QmmHandle dib = MakeDib(2, 1, 8, {}, [](int, int) { return 0u; });
    const std::string dest = dir.File("dest.cut");
    ASSERT_EQ(EncodeToPath(&EncodeCUT, dib, dir.File("a.cut"), {}, {},
                           [&](tSFILEREQUEST& r) { std::strcpy(r.szDestFileName, dest.c_str()); }),
              eErrNone);
    // The palette takes its name from szDestFileName when that is set, not from the path being
    // written.
    EXPECT_TRUE(std::filesystem::exists(dir.File("dest.pal")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.pal")));
}

TEST_F(CutTest, ColoursWithoutAPalette) {
    struct SCase {
        const char* name;
        uint8_t largest;
        std::vector<uint8_t> greys;  // the first entries
    };
    // Without a palette the largest pixel value chooses the colours. Up to 1, entry 1 becomes
    // white; up to 15, the first sixteen entries go in steps of 16 with the last raised from 240
    // to 255; at 16 the table is a plain ramp. Entries past the stretched part keep their own
    // index as grey.
    const SCase cases[] = {
        {"two levels", 1, {0, 255, 2, 3}},
        {"sixteen levels", 15, {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 255, 16, 17}},
        {"full ramp", 16, {0, 1, 2, 3, 14, 15, 16, 17}},
    };
    for (const SCase& c : cases) {
        const SDecoded d = Decode(&DecodeCUT, CutFile(2, 1, {{0x02, 0, c.largest, 0x00}}));
        ASSERT_EQ(d.code, eErrNone) << c.name;
        if (c.largest == 16) {
            for (int i = 0; i < 256; ++i) EXPECT_EQ(d.picture.table[i].r, i) << c.name;
        } else {
            for (size_t i = 0; i < c.greys.size(); ++i) EXPECT_EQ(d.picture.table[i].g, c.greys[i]) << c.name << " " << i;
        }
    }
}

TEST_F(CutTest, DecodedRows) {
    struct SCase {
        const char* name;
        Bytes file;
        QuorErrorCode code;
        Bytes firstRow;
        std::vector<uint32_t> warnings;
    };
    // A row's byte count bounds its codes: {0x05, 1} promises five literals but holds one, so one
    // pixel is set, the others stay 0, and the next row still starts in the right place without a
    // warning. A file that ends too soon is different: it warns, and keeps the pixels read so far.
    const SCase cases[] = {
        {"repeat 0x80 produces nothing", CutFile(3, 1, {{0x80, 9, 0x83, 5, 0x00}}), eErrNone, {5, 5, 5}, {}},
        {"pixels past the width are dropped", CutFile(2, 1, {{0x85, 5, 0x02, 1, 2, 0x00}}), eErrNone, {5, 5}, {}},
        {"short row keeps zeros", CutFile(4, 1, {{0x01, 6, 0x00}}), eErrNone, {6, 0, 0, 0}, {}},
        {"codes bounded by the count", CutFile(3, 2, {{0x05, 1}, {0x83, 2}}), eErrNone, {1, 0, 0}, {}},
        {"row without pixels", CutFile(2, 1, {{0x00}}), eErrFileRead, {}, {}},
        {"row count 0", CutFile(2, 1, {{}}), eErrFileRead, {}, {}},
        {"file ends in a row", Bytes{2, 0, 2, 0, 0, 0, 5, 0, 0x82, 7}, eErrNone, {7, 7}, {eWarnFileEndsEarly}},
        {"file ends before a row", CutFile(2, 2, {{0x82, 1}}), eErrNone, {1, 1}, {eWarnFileEndsEarly}},
        {"too wide", CutFile(32768, 1, {{0x82, 1}}), eErrImageTooLarge, {}, {}},
        {"header cut short", Bytes{2, 0, 2}, eErrFileRead, {}, {}},
    };
    for (const SCase& c : cases) {
        const SDecoded d = Decode(&DecodeCUT, c.file);
        EXPECT_EQ(d.code, c.code) << c.name;
        EXPECT_EQ(d.warnings, c.warnings) << c.name;
        if (!c.warnings.empty()) {
            // A host that does not collect warnings gets the read error, not a damaged picture.
            const SDecoded plain = Decode(&DecodeCUT, c.file, true, false);
            EXPECT_EQ(plain.code, eErrFileRead) << c.name;
            EXPECT_FALSE(plain.delivered) << c.name;
        }
        // A refused file has no picture to look at.
        if (c.code != eErrNone) continue;
        Bytes row;
        for (int x = 0; x < d.picture.width; ++x) row.push_back(uint8_t(d.picture.At(x, 0)));
        EXPECT_EQ(row, c.firstRow) << c.name;
    }
}

TEST_F(CutTest, CompanionPaletteCases) {
    kff_test::CTempDir dir;
    const std::string cut = dir.File("p.cut");
    // The pixels are 0 and 1. Without a palette pixel 1 would come out white, so the colour 10,
    // 20, 30 can only come from p.pal.
    kff_test::WriteBytes(cut, CutFile(2, 1, {{0x02, 0, 1, 0x00}}));
    Bytes pal(2048, 0);
    pal[0] = 0x41, pal[1] = 0x48, pal[2] = 0xE3, pal[6] = 0x0A;
    pal[46] = 10, pal[48] = 20, pal[50] = 30;  // entry 1
    kff_test::WriteBytes(dir.File("p.pal"), pal);
    SDecoded d = DecodeAt(cut);
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.picture.RgbAt(1, 0), (SRgb{10, 20, 30}));
    // The 1584 bytes it reads are enough; fewer fail the decode.
    pal.resize(1584);
    kff_test::WriteBytes(dir.File("p.pal"), pal);
    EXPECT_EQ(DecodeAt(cut).code, eErrNone);
    // The last entry, 255, ends at 1578 + 6 = 1584. One byte less cuts it, and a recognised
    // palette that is cut short fails the whole decode although the picture itself is intact.
    pal.resize(1583);
    kff_test::WriteBytes(dir.File("p.pal"), pal);
    EXPECT_EQ(DecodeAt(cut).code, eErrFileRead);
    // Another kind of file under the name is no palette: the values choose the colours.
    pal[2] = 0;
    // The file is still one byte short here. That the decode now succeeds shows that the header
    // decides first whether the file is a palette at all.
    kff_test::WriteBytes(dir.File("p.pal"), pal);
    d = DecodeAt(cut);
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.picture.RgbAt(1, 0), (SRgb{255, 255, 255}));
}

TEST_F(CutTest, FailedWritesKeepAnExistingPalette) {
    kff_test::CTempDir dir;
    const Bytes old{1, 2, 3};
    kff_test::WriteBytes(dir.File("k.pal"), old);
    const QmmHandle four = MakeDib(4, 1, 4, {}, [](int, int) { return 0u; });
    EXPECT_EQ(EncodeToPath(&EncodeCUT, four, dir.File("k.cut")), eErrInvalidParameter);
    // A row whose code passes the writer's buffer.
    const QmmHandle wide = MakeDib(32700, 1, 8, {}, [](int x, int) { return uint32_t(x % 2); });
    // Alternating pixels have no runs, so the row takes 262 literals: 32700 bytes, 262 counts and
    // the closing 0, together 32963. The failure comes while rows are being written, yet the old
    // palette must survive and no partial k.cut may remain.
    EXPECT_EQ(EncodeToPath(&EncodeCUT, wide, dir.File("k.cut")), eErrFileWrite);
    EXPECT_EQ(kff_test::ReadBytes(dir.File("k.pal")), old);
    EXPECT_FALSE(std::filesystem::exists(dir.File("k.cut")));
    // A name without room for the suffix.
    const QmmHandle dib = MakeDib(2, 1, 8, {}, [](int, int) { return 0u; });
    EXPECT_EQ(EncodeToPath(&EncodeCUT, dib, dir.File("k.cut"), {}, {},
                           [](tSFILEREQUEST& r) { std::strcpy(r.szDestFileName, "a.c"); }),
              eErrInvalidParameter);
}

TEST_F(CutTest, HostileSizes) {
    // Clears the allocation record, so the limit below measures this decode alone. The header
    // claims about 1 GB of pixels with hardly any data behind it; the decoder must not reserve
    // that on the header's word.
    qmm_test::Reset();
    EXPECT_EQ(Decode(&DecodeCUT, CutFile(32767, 32767, {{0xFF, 1}})).code, eErrFileRead);
    EXPECT_LE(qmm_test::LargestAllocation(), size_t(1) << 20);
    // Rows that claim more bytes than the file holds end with the data.
    EXPECT_EQ(Decode(&DecodeCUT, CutFile(64, 64, {{0xFF, 0xFF, 0xFF}})).warnings, std::vector<uint32_t>{eWarnFileEndsEarly});
}

// ImageMagick reads the writer's file with its companion palette.
TEST_F(CutTest, ImageMagickReadsTheWriter) {
    kff_test::CTempDir dir;
    std::vector<SRgb> table;
    // The factors 5 and 11 are odd, so even after wrapping at 256 each channel takes a different
    // value for every index, and a wrong entry cannot pass as the right one.
    for (int i = 0; i < 256; ++i) table.push_back({uint8_t(i * 5), uint8_t(i * 11), uint8_t(255 - i)});
    // Steps of four equal pixels give runs, and the jump after x = 50 breaks one of them. The
    // values lie in 0 to 39 and 100 to 139, so entries from the first two palette blocks are used.
    auto value = [](int x, int y) { return uint32_t((x / 4 + y * 3) % 40 + (x > 50 ? 100 : 0)); };
    const QmmHandle dib = MakeDib(83, 21, 8, table, value);
    ASSERT_EQ(EncodeToPath(&EncodeCUT, dib, dir.File("ours.cut")), eErrNone);
    const SPicture p = ReadPnm(Tool(dir, std::string(kff_test::kConvert) + " ours.cut -depth 8 back.ppm", "back.ppm"));
    ASSERT_EQ(p.width, 83);
    ASSERT_EQ(p.height, 21);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 83; ++x) ASSERT_EQ(p.RgbAt(x, y), table[value(x, y)]) << x << "," << y;
}

}  // namespace
