// The GEM IMG reader and writer: every code, the plane order in both
// directions, the header checks, damaged and hostile files, and netpbm.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "raster/img/imgr.h"
#include "raster/img/imgw.h"
#include "raster/tests/LegacyTestSupport.h"
#include "tests/support/NoLeakTest.h"

namespace {

using namespace legacy_test;

// Builds a GEM image: big-endian header words, then the codes as given. The header takes the plane
// count before the pattern length, unlike the parameter list's order of arguments.
Bytes ImgFile(int planes, int width, int height, const Bytes& codes, int patternLength = 1, int headerWords = 8,
              int version = 1) {
    Bytes f;
    for (int w : {version, headerWords, planes, patternLength, 85, 85, width, height}) {
        f.push_back(uint8_t(w >> 8));
        f.push_back(uint8_t(w));
    }
    // The ninth word is really written, so that the codes start where the header says. For a count
    // of 10 just the field changes, which is enough because that file is refused.
    if (headerWords == 9) f.insert(f.end(), {0, 0});
    f.insert(f.end(), codes.begin(), codes.end());
    return f;
}

// The DIB bytes of row y of a 1-bit picture.
Bytes RowBytes(const SPicture& p, int y) {
    // Holds the bytes in use without DIB row padding: 19 pixels give 3 bytes. The bits after the
    // last pixel stay 0.
    Bytes row((p.width + 7) / 8, 0);
    for (int x = 0; x < p.width; ++x)
        if (p.At(x, y)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    return row;
}

class ImgTest : public kff_test::CNoLeakTest {};

TEST_F(ImgTest, LineCodeBytes) {
    // The low seven bits of a solid run are the byte count and the top bit is the colour: 0x83 is
    // three bytes of 0xFF and 0x02 two of 0x00. 0x80 starts a literal string and 0x00 a pattern
    // run, which is why a solid run stops at 127 and 130 zero bytes become 127 + 3. The packer
    // takes bytes already in file polarity; no inversion happens here.
    const SCodeCase cases[] = {
        {"solid runs, bit string, pattern", {0xFF, 0xFF, 0xFF, 0x12, 0x00, 0x00}, {0x83, 0x80, 0x01, 0x12, 0x02}},
        {"pattern run of one byte", {0x5A, 0x5A, 0x5A}, {0x00, 0x03, 0x5A}},
        {"runs of 127 at most", Bytes(130, 0x00), {0x7F, 0x03}},
    };
    ExpectCodes(&img_writer::PackImgLine, cases);
}

TEST_F(ImgTest, DecodedCodes) {
    struct SCase {
        const char* name;
        Bytes file;
        // Expected rows from the top down, in DIB polarity; their number is also the expected
        // height.
        std::vector<Bytes> rows;
    };
    // Set bits in the file come out as 0 in the DIB, so the rows are the complement of the codes.
    // In the replicated line, 00 00 FF 04 makes the next line count four times: 0x0F appears as
    // 0xF0 in rows 0 to 3, and 0x81 then fills row 4. In the cut case 0x85 offers five bytes to a
    // two-byte line; three are dropped and the next line starts at the next code.
    const SCase cases[] = {
        {"bit string, inverted", ImgFile(1, 16, 1, {0x80, 0x02, 0xF0, 0x0F}), {{0x0F, 0xF0}}},
        {"solid runs", ImgFile(1, 48, 1, {0x83, 0x03}), {{0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}}},
        {"pattern of two bytes", ImgFile(1, 48, 1, {0x00, 0x03, 0xAA, 0x55}, 2), {{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA}}},
        {"replicated line", ImgFile(1, 8, 5, {0x00, 0x00, 0xFF, 0x04, 0x80, 0x01, 0x0F, 0x81}),
         {{0xF0}, {0xF0}, {0xF0}, {0xF0}, {0x00}}},
        {"code past the line is cut", ImgFile(1, 16, 2, {0x85, 0x82}), {{0x00, 0x00}, {0x00, 0x00}}},
        {"nine-word header", ImgFile(1, 8, 1, {0x81}, 1, 9), {{0x00}}},
    };
    for (const SCase& c : cases) {
        const SDecoded d = Decode(&DecodeIMG, c.file);
        ASSERT_EQ(d.code, eErrNone) << c.name;
        // A run that goes past its line is accepted silently; it does not count as damage.
        EXPECT_TRUE(d.warnings.empty()) << c.name;
        ASSERT_EQ(d.picture.height, int(c.rows.size())) << c.name;
        for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(RowBytes(d.picture, int(y)), c.rows[y]) << c.name << " row " << y;
    }
}

TEST_F(ImgTest, HeaderChecksAndVariants) {
    struct SCase {
        const char* name;
        Bytes file;
        QuorErrorCode code;
        // The variant reported even when the file is refused. It is 0 if the version or header
        // length already failed, and 60 if a later check did, which fixes the order of the checks.
        int variant;
    };
    // 32768 is one above the largest accepted size; the 32767 by 32767 header in
    // CutShortAndHostile passes these checks and fails later, on its data.
    const SCase cases[] = {
        {"eight words", ImgFile(1, 8, 1, {0x81}), eErrNone, 60},
        {"nine words", ImgFile(1, 8, 1, {0x81}, 1, 9), eErrNone, 61},
        {"version 2", ImgFile(1, 8, 1, {0x81}, 1, 8, 2), eErrImgBadHeader, 0},
        {"ten words", ImgFile(1, 8, 1, {0x81}, 1, 10), eErrImgBadHeader, 0},
        {"nine planes", ImgFile(9, 8, 1, {0x81}), eErrImgBadHeader, 60},
        {"no planes", ImgFile(0, 8, 1, {0x81}), eErrImgBadHeader, 60},
        {"width 0", ImgFile(1, 0, 1, {0x81}), eErrImgBadHeader, 60},
        {"height 32768", ImgFile(1, 8, 32768, {0x81}), eErrImgBadHeader, 60},
        {"pattern of 9 bytes", ImgFile(1, 8, 1, {0x81}, 9), eErrImgBadHeader, 60},
        {"header cut short", Bytes{0, 1, 0, 8, 0}, eErrFileRead, 0},
    };
    for (const SCase& c : cases) {
        const SDecoded d = Decode(&DecodeIMG, c.file);
        EXPECT_EQ(d.code, c.code) << c.name;
        EXPECT_EQ(d.parms.nVariant, c.variant) << c.name;
    }
}

TEST_F(ImgTest, GreyTables) {
    struct SCase {
        int planes;
        int bits;
        std::vector<uint8_t> greys;  // then black up to the table's end
    };
    // Greys rise in equal steps from black, but the last one is raised to full white: with 3
    // planes the step is 32 and entry 7 is 255 instead of 224, with 4 planes the step is 16 and
    // entry 15 is 255 instead of 240.
    const SCase cases[] = {
        {1, 1, {0, 255}},
        {3, 4, {0, 32, 64, 96, 128, 160, 192, 255}},
        {4, 4, {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 255}},
    };
    for (const SCase& c : cases) {
        // One code per plane: 0x81 fills the single byte that 8 pixels need, and a line is
        // complete when its planes have all been read.
        const SDecoded d = Decode(&DecodeIMG, ImgFile(c.planes, 8, 1, Bytes(c.planes, 0x81)));
        ASSERT_EQ(d.code, eErrNone) << c.planes;
        EXPECT_EQ(d.picture.bits, c.bits);
        // Three planes are delivered with 4 bits, so entries 8 to 15 have no grey of their own and
        // must be black.
        for (size_t i = 0; i < d.picture.table.size(); ++i) {
            const uint8_t g = i < c.greys.size() ? c.greys[i] : 0;
            EXPECT_EQ(d.picture.table[i], (SRgb{g, g, g})) << c.planes << " entry " << i;
        }
    }
    const SDecoded eight = Decode(&DecodeIMG, ImgFile(8, 8, 1, Bytes(8, 0x81)));
    // With 256 greys the step is 1, so each entry equals its index.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(eight.picture.table[i].r, i);
}

// Each plane's bit lands at its own place, the first plane lowest, and survives a round trip.
TEST_F(ImgTest, PlaneOrderRoundTrips) {
    kff_test::CTempDir dir;
    for (int bits : {4, 8}) {
        // The largest value is 18 * 7 + 2 = 128, so the 8-bit run uses the top plane too. A width
        // of 19 leaves five unused bits in the last byte of a plane row.
        const QmmHandle dib = MakeDib(19, 3, bits, {}, [&](int x, int y) { return uint32_t(x * 7 + y) % (1u << bits); });
        ASSERT_EQ(EncodeToPath(&EncodeIMG, dib, dir.File("p.img")), eErrNone);
        const SDecoded d = Decode(&DecodeIMG, kff_test::ReadBytes(dir.File("p.img")));
        ASSERT_EQ(d.code, eErrNone);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 19; ++x) ASSERT_EQ(d.picture.At(x, y), uint32_t(x * 7 + y) % (1u << bits)) << bits;
    }
    // Plane 1 alone: value 1.
    const SDecoded one = Decode(&DecodeIMG, ImgFile(4, 8, 1, {0x81, 0x01, 0x01, 0x01}));
    // A round trip cannot notice a plane order reversed alike in reader and writer, so these
    // hand-made bytes fix it: 0x81 inverts to 0 in the lowest bit, and three times 0x01 inverts to
    // 2 + 4 + 8 = 14.
    EXPECT_EQ(one.picture.At(0, 0), 14u);  // inverted: planes 2 to 4 set
}

TEST_F(ImgTest, WrittenHeader) {
    kff_test::CTempDir dir;
    // In the DIB this row is 0x0F, four black pixels and then four white.
    const QmmHandle dib = MakeDib(8, 1, 1, BlackWhite(), [](int x, int) { return x < 4 ? 0u : 1u; });
    ASSERT_EQ(EncodeToPath(&EncodeIMG, dib, dir.File("a.img")), eErrNone);
    // Sixteen header bytes, then a literal string of one byte. It holds 0xF0, the row inverted,
    // because a set bit is black in the file.
    EXPECT_EQ(kff_test::ReadBytes(dir.File("a.img")),
              Bytes({0, 1, 0, 8, 0, 1, 0, 1, 0, 85, 0, 85, 0, 8, 0, 1, 0x80, 0x01, 0xF0}));
    const QmmHandle rgb = MakeDib(8, 1, 24, {}, [](int, int) { return 0u; });
    EXPECT_EQ(EncodeToPath(&EncodeIMG, rgb, dir.File("b.img")), eErrInvalidParameter);
    // A refused depth must not leave an empty or half-written file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("b.img")));
}

TEST_F(ImgTest, CutShortAndHostile) {
    // Two codes for four lines, so the last two lines have no data.
    const Bytes cut = ImgFile(1, 8, 4, {0x81, 0x81});
    const SDecoded collected = Decode(&DecodeIMG, cut);
    EXPECT_EQ(collected.code, eErrNone);
    EXPECT_EQ(collected.warnings, std::vector<uint32_t>{eWarnFileEndsEarly});
    // The largest header over a few bytes builds nothing.
    qmm_test::Reset();
    // Eight planes at this size make a picture of about 1 GB, while the four bytes announce a
    // repeated line and then end. The answer is an error, unlike the short file above, which still
    // decodes with a warning.
    EXPECT_EQ(Decode(&DecodeIMG, ImgFile(8, 32767, 32767, {0x00, 0x00, 0xFF, 0xFF})).code, eErrFileRead);
    EXPECT_LE(qmm_test::LargestAllocation(), size_t(1) << 20);
    // Replications of 0 and endless pattern runs end with the data.
    Bytes spin;
    // With pattern length 0, the pairs of zeros are runs of no copies of an empty pattern. They
    // add nothing to the line, so a loop that waits for the line to fill can end only when the
    // input does.
    for (int i = 0; i < 3000; ++i) spin.insert(spin.end(), {0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(Decode(&DecodeIMG, ImgFile(1, 64, 64, spin, 0)).warnings, std::vector<uint32_t>{eWarnFileEndsEarly});
}

// netpbm writes 1-plane files and reads 1- and 4-plane files.
TEST_F(ImgTest, Netpbm) {
    kff_test::CTempDir dir;
    // The XOR part gives irregular bytes and the black rectangle long solid runs, so both kinds of
    // code are likely to be used. At 77 pixels the last byte of a row has three unused bits.
    auto white = [](int x, int y) { return ((x ^ y) % 5) != 0 && !(x > 30 && y > 10 && y < 20); };
    kff_test::WriteBytes(dir.File("in.pbm"), MakePbm(77, 33, white));
    const SDecoded d = Decode(&DecodeIMG, Tool(dir, "pbmtogem in.pbm > theirs.img", "theirs.img"));
    ASSERT_EQ(d.code, eErrNone);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 77; ++x) ASSERT_EQ(d.picture.At(x, y), white(x, y) ? 1u : 0u) << x << "," << y;

    // The opposite direction: the same picture through our writer and netpbm's reader.
    const QmmHandle dib = MakeDib(77, 33, 1, BlackWhite(), [&](int x, int y) { return white(x, y) ? 1u : 0u; });
    ASSERT_EQ(EncodeToPath(&EncodeIMG, dib, dir.File("ours.img")), eErrNone);
    const SPicture p = ReadPnm(Tool(dir, "gemtopnm ours.img > back.pnm", "back.pnm"));
    ASSERT_EQ(p.width, 77);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 77; ++x) ASSERT_EQ(p.At(x, y), white(x, y) ? 1u : 0u) << x << "," << y;

    // Four planes: gemtopnm gives each of our 16 values its own colour, the
    // first plane the lowest bit (red, green, blue, then intensity, in steps of 3).
    const QmmHandle four = MakeDib(16, 2, 4, {}, [](int x, int) { return uint32_t(x); });
    ASSERT_EQ(EncodeToPath(&EncodeIMG, four, dir.File("four.img")), eErrNone);
    const SPicture q = ReadPnm(Tool(dir, "gemtopnm four.img > four.ppm", "four.ppm"));
    ASSERT_EQ(q.width, 16);
    std::map<std::tuple<int, int, int>, int> seen;
    for (int x = 0; x < 16; ++x) {
        const SRgb c = q.RgbAt(x, 0);
        // The colour is the key, so two pixel values shown in one colour would share an entry and
        // the size check below would fall short of 16.
        seen[{c.r, c.g, c.b}] = x;
        EXPECT_EQ(q.RgbAt(x, 1), c);
    }
    EXPECT_EQ(seen.size(), 16u);
    // Its last plane is intensity: 8 (only that bit) is the light grey, 7 the dark one.
    EXPECT_EQ(q.RgbAt(0, 0), (SRgb{0, 0, 0}));
    // The samples are compared as stored in the file, not scaled to 255.
    EXPECT_EQ(q.RgbAt(7, 0), (SRgb{1, 1, 1}));
    EXPECT_EQ(q.RgbAt(8, 0), (SRgb{2, 2, 2}));
    EXPECT_EQ(q.RgbAt(15, 0), (SRgb{3, 3, 3}));
}

}  // namespace
