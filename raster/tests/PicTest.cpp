// The PIC reader and writer: the packed rows, palettes of every kind, plane
// layouts, damaged and hostile files, and round trips (no independent tool
// reads or writes PC Paint pictures, so the fixtures are made here).
#include <gtest/gtest.h>

#include <filesystem>

#include "raster/pic/picr.h"
#include "raster/pic/picw.h"
#include "raster/tests/LegacyTestSupport.h"
#include "tests/support/NoLeakTest.h"

namespace {

using namespace legacy_test;

// The defaults make a small valid file: 8 x 1 pixels, one plane of one bit, no palette and no
// packed blocks. Each test changes only the fields it is about.
struct SPicFields {
    int width = 8;
    int height = 1;
    // The low four bits are the bits per plane and the high four the number of planes less one:
    // 0x08 is one plane of 8 bits, 0x31 four planes of 1 bit.
    uint8_t planeByte = 0x01;
    uint16_t paletteType = 0;
    Bytes palette;
    // Zero means that the data holds raw rows rather than packed blocks.
    uint16_t blocks = 0;
    Bytes data;
};

// Writes the fields in little-endian order: width at byte 2, height at 4, the plane byte at 10,
// palette type at 13 and palette length at 15. The palette starts at 17, followed by the block
// count and the data. Nothing is checked, so that tests can build bad headers too.
Bytes PicFile(const SPicFields& f) {
    Bytes b{0x34, 0x12, uint8_t(f.width), uint8_t(f.width >> 8), uint8_t(f.height), uint8_t(f.height >> 8), 0, 0, 0, 0,
            f.planeByte, 0xFF, 0x4C, uint8_t(f.paletteType), uint8_t(f.paletteType >> 8), uint8_t(f.palette.size()),
            uint8_t(f.palette.size() >> 8)};
    b.insert(b.end(), f.palette.begin(), f.palette.end());
    b.push_back(uint8_t(f.blocks));
    b.push_back(uint8_t(f.blocks >> 8));
    b.insert(b.end(), f.data.begin(), f.data.end());
    return b;
}

// One packed block with the given marker and data.
Bytes Block(uint8_t marker, const Bytes& data) {
    // The stored size counts the five header bytes as well, so 8 bytes of data give 13. Bytes 2
    // and 3 stay zero, and the reader is expected to manage without them.
    const size_t size = data.size() + 5;
    Bytes b{uint8_t(size), uint8_t(size >> 8), 0, 0, marker};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class PicTest : public kff_test::CNoLeakTest {};

TEST_F(PicTest, RowCodeBytes) {
    // The writer's marker is 0. A run is marker, count, value, so three 5s become 0, 3, 5. A lone
    // 0 would look like a marker and has to be written as a run of one. Above 255 the count byte
    // is 0 and a 16-bit count follows, low byte first: 0x90, 0x01 is 400.
    const SCodeCase cases[] = {
        {"run, single 0, single byte", {5, 5, 5, 0, 7}, {0, 3, 5, 0, 1, 0, 7}},
        {"400 equal", Bytes(400, 9), {0, 0, 0x90, 0x01, 9}},
        {"255 equal", Bytes(255, 2), {0, 255, 2}},
    };
    ExpectCodes(&pic_writer::PackPicRow, cases);
}

TEST_F(PicTest, PackedRunsAndRawRows) {
    SPicFields f;
    f.width = 600;
    f.planeByte = 0x08;
    f.blocks = 1;
    // The marker belongs to the block: here it is 0xAB, so 0 is an ordinary value. The data uses
    // both the 16-bit and the one-byte count, and the two runs fill the 600 pixels exactly.
    f.data = Block(0xAB, {0xAB, 0, 0x00, 0x02, 7, 0xAB, 0x58, 3});  // 512 of 7, then 88 of 3
    SDecoded d = Decode(&DecodePIC, PicFile(f));
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_TRUE(d.warnings.empty());
    EXPECT_EQ(d.picture.At(511, 0), 7u);
    EXPECT_EQ(d.picture.At(512, 0), 3u);
    EXPECT_EQ(d.picture.At(599, 0), 3u);

    SPicFields raw;
    raw.width = 4;
    raw.height = 2;
    raw.planeByte = 0x08;
    raw.data = {1, 2, 3, 4, 5, 6, 7, 8};  // bottom row first
    d = Decode(&DecodePIC, PicFile(raw));
    ASSERT_EQ(d.code, eErrNone);
    // At() counts rows from the top, so the first stored byte appears in row 1 and the last in row
    // 0.
    EXPECT_EQ(d.picture.At(0, 1), 1u);
    EXPECT_EQ(d.picture.At(3, 0), 8u);
}

TEST_F(PicTest, Palettes) {
    struct SCase {
        const char* name;
        uint8_t planeByte;
        uint16_t type;
        Bytes palette;
        std::vector<SRgb> expected;  // the first entries; the rest black
    };
    // Each EGA value has two bits for a colour: bits 0 to 2 add 0xAA to blue, green and red, and
    // bits 3 to 5 add 0x55. So 20 (bits 2 and 4) is red 0xAA with green 0x55, a brown, while a
    // plain 6 gives red and green 0xAA.
    Bytes ega{0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    std::vector<SRgb> egaColors{{0, 0, 0}, {0, 0, 0xAA}, {0, 0xAA, 0}, {0, 0xAA, 0xAA}, {0xAA, 0, 0}, {0xAA, 0, 0xAA},
                                {0xAA, 0x55, 0}, {0xAA, 0xAA, 0xAA}, {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF},
                                {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF}, {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF},
                                {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
    Bytes plain16;
    for (int i = 0; i < 16; ++i) plain16.push_back(uint8_t(i));
    // VGA entries hold six bits a colour and are multiplied by four, so 63 becomes 252, not 255.
    // Without a palette, entry 0 is black and entry 1 white at either depth.
    const SCase cases[] = {
        {"1 bit, no palette", 0x01, 0, {}, {{0, 0, 0}, {255, 255, 255}}},
        {"4 bits, no palette", 0x04, 0, {}, {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}}},
        {"EGA with brown", 0x04, 3, ega, egaColors},
        {"EGA 0 to 15: entry 6 dark yellow", 0x04, 3, plain16, {{0, 0, 0}, {0, 0, 0xAA}, {0, 0xAA, 0}, {0, 0xAA, 0xAA},
                                                               {0xAA, 0, 0}, {0xAA, 0, 0xAA}, {0xAA, 0xAA, 0}}},
        {"VGA triples", 0x08, 4, {63, 0, 1, 2, 3, 4}, {{252, 0, 4}, {8, 12, 16}, {0, 0, 0}}},
    };
    for (const SCase& c : cases) {
        SPicFields f;
        f.planeByte = c.planeByte;
        f.paletteType = c.type;
        f.palette = c.palette;
        // Enough for one row of 8 pixels at the deepest setting; the pixel values play no part,
        // only the table is compared.
        f.data = Bytes(8, 0);
        const SDecoded d = Decode(&DecodePIC, PicFile(f));
        ASSERT_EQ(d.code, eErrNone) << c.name;
        // Past the entries listed: black, except where the EGA bytes go on.
        const size_t checked = c.type == 3 ? c.expected.size() : d.picture.table.size();
        for (size_t i = 0; i < checked; ++i)
            EXPECT_EQ(d.picture.table[i], i < c.expected.size() ? c.expected[i] : (SRgb{0, 0, 0})) << c.name << " " << i;
    }
}

TEST_F(PicTest, HeaderChecks) {
    struct SCase {
        const char* name;
        uint8_t planeByte;
        size_t paletteLength;
        int width;
        QuorErrorCode code;
        int bits;
    };
    // Only 1, 4 or 8 bits in all are expected to pass, as one plane or as four planes of 1 bit.
    // The palette may hold at most 256 x 3 = 768 bytes, which is checked even with palette type 0.
    // Width 32768 has its own code, eErrImageTooLarge.
    const SCase cases[] = {
        {"four planes of 1 bit", 0x31, 0, 8, eErrNone, 4},
        {"four planes of 0 bits", 0x30, 0, 8, eErrPicBadHeader, 0},
        {"one plane of 8 bits", 0x08, 768, 8, eErrNone, 8},
        {"palette of 769 bytes", 0x08, 769, 8, eErrPicBadHeader, 0},
        {"2 bits", 0x02, 0, 8, eErrPicBadHeader, 0},
        {"eight planes of 1 bit", 0x70, 0, 8, eErrPicBadHeader, 0},
        {"two planes of 4 bits", 0x14, 0, 8, eErrPicBadHeader, 0},
        {"width 32768", 0x01, 0, 32768, eErrImageTooLarge, 0},
        {"width 0", 0x01, 0, 0, eErrPicBadHeader, 0},
    };
    for (const SCase& c : cases) {
        SPicFields f;
        f.planeByte = c.planeByte;
        f.palette = Bytes(c.paletteLength, 1);
        f.width = c.width;
        // More data than the accepted cases need, so a failure here can come only from the header.
        f.data = Bytes(64, 0);
        const SDecoded d = Decode(&DecodePIC, PicFile(f));
        EXPECT_EQ(d.code, c.code) << c.name;
        if (c.code == eErrNone) {
            EXPECT_EQ(d.picture.bits, c.bits) << c.name;
        }
    }
    Bytes bad = PicFile(SPicFields{});
    // Spoils the first byte of the file's mark. The three-byte file after it has the mark right
    // but ends inside the header, so it counts as a read error, not a bad header.
    bad[0] = 0x35;
    EXPECT_EQ(Decode(&DecodePIC, bad).code, eErrPicBadHeader);
    EXPECT_EQ(Decode(&DecodePIC, Bytes{0x34, 0x12, 8}).code, eErrFileRead);
}

// Plane p gives bit p: plane 0 the lowest.
TEST_F(PicTest, FourPlanesMerge) {
    SPicFields f;
    f.planeByte = 0x31;
    // Each byte sets one pixel, one place further right than the plane before, so pixel p gets the
    // value 1 << p: 1, 2, 4 and 8.
    f.data = {0x80, 0x40, 0x20, 0x10};  // planes 0 to 3, one row each
    const SDecoded d = Decode(&DecodePIC, PicFile(f));
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.picture.At(0, 0), 1u);
    EXPECT_EQ(d.picture.At(1, 0), 2u);
    EXPECT_EQ(d.picture.At(2, 0), 4u);
    EXPECT_EQ(d.picture.At(3, 0), 8u);
    EXPECT_EQ(d.picture.At(4, 0), 0u);
}

// Each plane starts with a block of its own: what a block holds past its
// plane's end is dropped, not carried into the next plane.
TEST_F(PicTest, ABlockEndsWithItsPlane) {
    SPicFields f;
    f.planeByte = 0x31;
    f.blocks = 4;
    // A plane is one byte here, so the first and last blocks hold too much; the third codes its
    // byte as a run of one. If the extra 0xFF bytes were carried on, plane 1 would be 0xFF and set
    // bit 1 in all eight pixels. The surplus must not raise a warning either.
    for (const Bytes& data : {Bytes{0x80, 0xFF, 0xFF}, Bytes{0x40}, Bytes{0xAB, 1, 0x20}, Bytes{0x10, 0x10}}) {
        const Bytes b = Block(0xAB, data);
        f.data.insert(f.data.end(), b.begin(), b.end());
    }
    const SDecoded d = Decode(&DecodePIC, PicFile(f));
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_TRUE(d.warnings.empty());
    const uint32_t expected[8] = {1, 2, 4, 8, 0, 0, 0, 0};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(d.picture.At(x, 0), expected[x]) << x;
}

// The host is asked what it wants before it is told what the file holds.
TEST_F(PicTest, QuestionsComeBeforeTheAttributes) {
    for (const bool want : {true, false}) {
        SPicFields f;
        f.data = {0x5A};
        std::vector<std::string> before;
        const SDecoded d = Decode(&DecodePIC, PicFile(f), want, true, [&](kff_test::CTestHost& host) {
            host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
                    [&](SGraphicAttributes*) {
                        // Copies the list of calls at the moment the attributes arrive, so it ends
                        // with that very call and holds nothing that came later.
                        before = host.Calls();
                        return CErrorAutoThrow();
                    });
        });
        ASSERT_EQ(d.code, eErrNone) << want;
        EXPECT_EQ(d.delivered, want) << want;
        // The decode options (whether warnings are collected) come first of all.
        std::vector<std::string> questions = {"lpfnGetDecodeOptions", "lpfnWantImage"};
        // The thumbnail question is asked only after the host has refused the image.
        if (!want) questions.push_back("lpfnWantThumbnail");
        questions.push_back("lpfnPutGraphicAttributes");
        EXPECT_EQ(before, questions) << want;
    }
}

TEST_F(PicTest, DamagedAndCutFiles) {
    struct SCase {
        const char* name;
        uint16_t blocks;
        Bytes data;
        uint32_t warning;
    };
    // The picture needs 8 x 2 = 16 bytes. In the second case the block claims 20 bytes, 15 of them
    // data, but only 2 follow. In the last, a size of 7 leaves 2 data bytes, the marker and the
    // count, so the run's value lies outside the block.
    const SCase cases[] = {
        {"raw rows cut short", 0, {1, 2, 3}, eWarnFileEndsEarly},
        {"block cut short", 1, {20, 0, 0, 0, 0xAB, 1, 2}, eWarnFileEndsEarly},
        {"block smaller than its header", 1, {3, 0, 0, 0, 0xAB, 1, 2, 3}, eWarnDamagedData},
        {"run past its block", 1, {7, 0, 0, 0, 0xAB, 0xAB, 4, 9, 9, 9}, eWarnDamagedData},
    };
    for (const SCase& c : cases) {
        SPicFields f;
        f.planeByte = 0x08;
        f.height = 2;
        f.blocks = c.blocks;
        f.data = c.data;
        const SDecoded d = Decode(&DecodePIC, PicFile(f));
        EXPECT_EQ(d.code, eErrNone) << c.name;
        EXPECT_TRUE(d.delivered) << c.name;
        // Comparing the whole list means one warning and no more, however many rows the damage
        // leaves unfilled.
        EXPECT_EQ(d.warnings, std::vector<uint32_t>{c.warning}) << c.name;
    }
    // A palette cut short is an error.
    SPicFields f;
    f.palette = Bytes(30, 1);
    Bytes cut = PicFile(f);
    // The palette starts at byte 17, so 13 of its 30 bytes remain.
    cut.resize(30);
    EXPECT_EQ(Decode(&DecodePIC, cut).code, eErrFileRead);
}

TEST_F(PicTest, HostileSizes) {
    SPicFields f;
    f.width = 32767;
    f.height = 32767;
    f.planeByte = 0x08;
    f.blocks = 1;
    // One run of 65535 pixels for a picture of 32767 x 32767, about a thousand million bytes at 8
    // bits.
    f.data = Block(0, {0, 0, 0xFF, 0xFF, 1});
    qmm_test::Reset();
    EXPECT_EQ(Decode(&DecodePIC, PicFile(f)).code, eErrFileRead);
    // The reader has to see that the file is too small before it allocates the picture: no single
    // allocation may pass 1 MiB.
    EXPECT_LE(qmm_test::LargestAllocation(), size_t(1) << 20);
    // Runs of 65535 over a small image stop at its end.
    f.width = 40;
    // Now 40 x 3 = 120 pixels, and f.blocks is still 1. The first run alone covers the three rows;
    // the top row is stored last, so a 1 at its right end shows that the run went on across rows
    // to the end of the picture.
    f.height = 3;
    f.data.clear();
    for (int i = 0; i < 3; ++i) {
        const Bytes b = Block(0, {0, 0, 0xFF, 0xFF, uint8_t(i + 1)});
        f.data.insert(f.data.end(), b.begin(), b.end());
    }
    const SDecoded d = Decode(&DecodePIC, PicFile(f));
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.picture.At(39, 0), 1u);
}

TEST_F(PicTest, WriterRoundTrips) {
    kff_test::CTempDir dir;
    struct SCase {
        int bits;
        int width;
    };
    // None of the widths fills its DIB row exactly, so padding that leaked into the file or the
    // pixels would show.
    for (const SCase c : {SCase{1, 37}, SCase{4, 33}, SCase{8, 301}}) {
        std::vector<SRgb> table;
        // Blue takes i itself, whose low two bits are often set, so the loss to six bits a colour
        // becomes visible.
        for (int i = 0; i < (1 << c.bits); ++i) table.push_back({uint8_t(i * 4 % 256), uint8_t(255 - i * 4 % 256), uint8_t(i)});
        // Gives runs of three equal pixels, shifted from row to row, so a swapped or slipped row
        // would not match.
        auto value = [&](int x, int y) { return uint32_t(x / 3 + y * 5) % (1u << c.bits); };
        const QmmHandle dib = MakeDib(c.width, 7, c.bits, table, value);
        ASSERT_EQ(EncodeToPath(&EncodePIC, dib, dir.File("a.pic")), eErrNone) << c.bits;
        const Bytes f = kff_test::ReadBytes(dir.File("a.pic"));
        EXPECT_EQ(f[10], c.bits);
        EXPECT_EQ(f[13], c.bits > 1 ? 4 : 0);
        // Three bytes for each of 2^bits colours: 48 at 4 bits and 768 at 8. A 1-bit file stores
        // no palette.
        EXPECT_EQ(f[15] | (f[16] << 8), c.bits > 1 ? 3 << c.bits : 0);
        const SDecoded d = Decode(&DecodePIC, f);
        ASSERT_EQ(d.code, eErrNone) << c.bits;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < c.width; ++x) ASSERT_EQ(d.picture.At(x, y), value(x, y)) << c.bits;
        // The DIB's own two colours are lost at 1 bit, and reading gives plain black and white. At
        // the other depths each colour comes back with its low two bits cleared, for example 251
        // as 248.
        if (c.bits == 1) {
            EXPECT_EQ(d.picture.table, BlackWhite());
        } else {
            for (size_t i = 0; i < table.size(); ++i)
                EXPECT_EQ(d.picture.table[i], (SRgb{uint8_t(table[i].r & 0xFC), uint8_t(table[i].g & 0xFC), uint8_t(table[i].b & 0xFC)}));
        }
    }
}

TEST_F(PicTest, WriterLimits) {
    kff_test::CTempDir dir;
    // The pixels alternate between 1 and 2, so there are no runs and no byte equal to the marker
    // 0, and the row packs to one byte a pixel. A row of 10000 such bytes must be accepted, one of
    // 10240 refused.
    const QmmHandle fits = MakeDib(10000, 1, 8, {}, [](int x, int) { return uint32_t(x % 2 + 1); });
    EXPECT_EQ(EncodeToPath(&EncodePIC, fits, dir.File("a.pic")), eErrNone);
    const QmmHandle tooLong = MakeDib(10240, 1, 8, {}, [](int x, int) { return uint32_t(x % 2 + 1); });
    EXPECT_EQ(EncodeToPath(&EncodePIC, tooLong, dir.File("b.pic")), eErrFileWrite);
    // A failed write must not leave a partial file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("b.pic")));
    // 24 bits, and 2 bits, which would make a file no reader takes.
    for (int bits : {24, 2}) {
        const QmmHandle dib = MakeDib(4, 1, bits, {}, [](int, int) { return 0u; });
        EXPECT_EQ(EncodeToPath(&EncodePIC, dib, dir.File("c.pic")), eErrInvalidParameter) << bits;
        EXPECT_FALSE(std::filesystem::exists(dir.File("c.pic"))) << bits;
    }
}

}  // namespace
