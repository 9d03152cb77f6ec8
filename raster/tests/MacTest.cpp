// The MacPaint reader and writer: PackBits rows in both directions, the
// MacBinary header, damaged and cut files, and netpbm and ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/pixels/PackBits.h"
#include "framework/files/QFileDisk.h"
#include "platform/bytes/ByteOrder.h"
#include "raster/common/LegacyCodec.h"
#include "raster/mac/macr.h"
#include "raster/mac/macw.h"
#include "raster/tests/LegacyTestSupport.h"
#include "tests/support/NoLeakTest.h"

namespace {

using namespace legacy_test;

// A MacPaint file: optional MacBinary header, the 512-byte header, then the codes.
Bytes MacFile(bool macBinary, const Bytes& codes) {
    Bytes f;
    if (macBinary) {
        f.resize(128, 0);
        std::memcpy(&f[65], "PNTG", 4);
    }
    Bytes head(512, 0);
    head[3] = 2;
    f.insert(f.end(), head.begin(), head.end());
    f.insert(f.end(), codes.begin(), codes.end());
    return f;
}

// Codes for `rows` rows of 72 equal bytes v (black bits set).
Bytes Rows(int rows, uint8_t v) {
    Bytes codes;
    for (int i = 0; i < rows; ++i) codes.insert(codes.end(), {0xB9, v});
    return codes;
}

// Index of pixel x of row y: 1 white, 0 black.
int BlackBits(const SPicture& p, int y) {
    int black = 0;
    for (int x = 0; x < p.width; ++x) black += p.At(x, y) == 0;
    return black;
}

class MacTest : public kff_test::CNoLeakTest {};

TEST_F(MacTest, PackBitsRowBytes) {
    Bytes mixed{0x01, 0x02, 0x02, 0x03, 0x03, 0x03};
    mixed.resize(72, 0x00);
    const SCodeCase cases[] = {
        {"white row", Bytes(72, 0x00), {0xB9, 0x00}},
        {"literal, run, run", mixed, {0x02, 0x01, 0x02, 0x02, 0xFE, 0x03, 0xBF, 0x00}},
        {"pairs stay literal", {5, 5, 6, 6}, {0x03, 5, 5, 6, 6}},
    };
    ExpectCodes([](const uint8_t* row, size_t length, Bytes& out) {
        AppendPackBits(row, uint32_t(length), kPackBitsRunsOf3, out);
    }, cases);
}

TEST_F(MacTest, DecodedRows) {
    struct SCase {
        const char* name;
        Bytes firstCodes;  // then white rows
        int black;         // black pixels of the first row
        int blackSecond;   // and of the second
    };
    Bytes overrun{0xBA, 0x00, 0x05, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};  // 71 white, then 6 literal bytes
    const SCase cases[] = {
        {"repeat of 72 white bytes", {0xB9, 0x00}, 0, 0},
        {"no-op then black", {0x80, 0xB9, 0xFF}, 576, 0},
        {"repeat cut at the row's end", {0xBA, 0x00, 0xFF, 0xFF}, 8, 0},
        {"literal past the row's end is consumed", overrun, 8, 0},
    };
    for (const SCase& c : cases) {
        Bytes codes = c.firstCodes;
        const Bytes rest = Rows(719, 0x00);
        codes.insert(codes.end(), rest.begin(), rest.end());
        const SDecoded d = Decode(&DecodeMAC, MacFile(false, codes));
        ASSERT_EQ(d.code, eErrNone) << c.name;
        EXPECT_TRUE(d.warnings.empty()) << c.name;
        EXPECT_EQ(BlackBits(d.picture, 0), c.black) << c.name;
        EXPECT_EQ(BlackBits(d.picture, 1), c.blackSecond) << c.name;
        EXPECT_EQ(BlackBits(d.picture, 719), 0) << c.name;
    }
}

TEST_F(MacTest, MacBinaryHeaderIsFoundAndReported) {
    for (bool macBinary : {false, true}) {
        const SDecoded d = Decode(&DecodeMAC, MacFile(macBinary, Rows(720, 0xFF)));
        ASSERT_EQ(d.code, eErrNone);
        EXPECT_EQ(d.parms.bMacBinary, macBinary ? 1 : 0);
        EXPECT_EQ(d.parms.nVersion, 2);
        EXPECT_EQ(d.attributes.nWidth, 576);
        EXPECT_EQ(d.attributes.nHeight, 720);
        EXPECT_EQ(BlackBits(d.picture, 719), 576);
        EXPECT_EQ(d.picture.table, BlackWhite());
    }
}

TEST_F(MacTest, CutAndShortFiles) {
    // Half the rows: the rest is white, with the warning.
    const Bytes half = MacFile(false, Rows(360, 0xFF));
    const SDecoded collected = Decode(&DecodeMAC, half);
    EXPECT_EQ(collected.code, eErrNone);
    EXPECT_EQ(collected.warnings, std::vector<uint32_t>{eWarnFileEndsEarly});
    EXPECT_EQ(BlackBits(collected.picture, 359), 576);
    EXPECT_EQ(BlackBits(collected.picture, 360), 0);
    // Rows a file does not hold are no error for a host that collects no warnings either.
    const SDecoded plain = Decode(&DecodeMAC, half, true, false);
    EXPECT_EQ(plain.code, eErrNone);
    EXPECT_TRUE(plain.delivered);
    // Shorter than the headers: an error.
    EXPECT_EQ(Decode(&DecodeMAC, Bytes(600, 0)).code, eErrFileRead);
}

TEST_F(MacTest, WriterRefusesOtherImagesAndLeavesTheFile) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("keep.mac");
    kff_test::WriteBytes(path, Bytes{1, 2, 3});
    struct SCase {
        int width, height, bits;
    };
    for (const SCase& c : {SCase{576, 719, 1}, SCase{576, 720, 8}, SCase{575, 720, 1}}) {
        const QmmHandle dib = MakeDib(c.width, c.height, c.bits, BlackWhite(), [](int, int) { return 0u; });
        EXPECT_EQ(EncodeToPath(&EncodeMAC, dib, path), eErrInvalidParameter) << c.width << "x" << c.height;
        EXPECT_EQ(kff_test::ReadBytes(path), Bytes({1, 2, 3}));
    }
}

TEST_F(MacTest, WrittenMacBinaryHeader) {
    kff_test::CTempDir dir;
    const QmmHandle dib = MakeDib(576, 720, 1, BlackWhite(), [](int, int) { return 1u; });
    ASSERT_EQ(EncodeToPath(&EncodeMAC, dib, dir.File("white.mac"), [](SEncodeParms* p) { p->bMacBinary = 1; }), eErrNone);
    const Bytes f = kff_test::ReadBytes(dir.File("white.mac"));
    ASSERT_EQ(f.size(), 640u + 720 * 2);
    EXPECT_EQ(f[1], 9);
    EXPECT_EQ(std::string(f.begin() + 2, f.begin() + 11), "white.mac");
    EXPECT_EQ(std::string(f.begin() + 65, f.begin() + 73), "PNTGMPNT");
    EXPECT_EQ(LoadBE32(&f[83]), f.size() - 128);
    EXPECT_EQ(LoadBE32(&f[128]), 2u);
    EXPECT_EQ(Bytes(f.begin() + 640, f.begin() + 642), Bytes({0xB9, 0x00}));
    ASSERT_EQ(EncodeToPath(&EncodeMAC, dib, dir.File("plain.mac")), eErrNone);
    EXPECT_EQ(kff_test::ReadBytes(dir.File("plain.mac")).size(), 512u + 720 * 2);
}

TEST_F(MacTest, HostileCodesStayInTheImage) {
    // Every code byte 0xFF: repeats that would pass every row end.
    const SDecoded d = Decode(&DecodeMAC, MacFile(false, Bytes(5000, 0xFF)));
    EXPECT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.warnings, std::vector<uint32_t>{eWarnFileEndsEarly});
    // Literals of 128 bytes whose last row ends inside one.
    const SDecoded e = Decode(&DecodeMAC, MacFile(true, Bytes(200000, 0x7F)));
    EXPECT_EQ(e.code, eErrNone);
}

// netpbm writes and reads MacPaint: the pixels must agree with ours. (ImageMagick's MacPaint
// reader misplaces pixels of netpbm's files too, so it is no second opinion.)
TEST_F(MacTest, NetpbmInBothDirections) {
    kff_test::CTempDir dir;
    auto white = [](int x, int y) { return ((x / 3 + y / 5) % 4) != 0 && !(x > 100 && x < 300 && y > 200 && y < 260); };
    kff_test::WriteBytes(dir.File("in.pbm"), MakePbm(576, 720, white));
    for (const char* options : {"", "-norle"}) {
        const Bytes theirs = Tool(dir, std::string("pbmtomacp ") + options + " in.pbm > theirs.mac", "theirs.mac");
        ASSERT_FALSE(theirs.empty()) << options;
        const SDecoded d = Decode(&DecodeMAC, theirs);
        ASSERT_EQ(d.code, eErrNone) << options;
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 576; ++x) ASSERT_EQ(d.picture.At(x, y), white(x, y) ? 1u : 0u) << x << "," << y;
    }
    const QmmHandle dib = MakeDib(576, 720, 1, BlackWhite(), [&](int x, int y) { return white(x, y) ? 1u : 0u; });
    for (bool macBinary : {false, true}) {
        ASSERT_EQ(EncodeToPath(&EncodeMAC, dib, dir.File("ours.mac"), [&](SEncodeParms* p) { p->bMacBinary = macBinary; }),
                  eErrNone);
        const std::string skip = macBinary ? "-extraskip 128 " : "";
        const SPicture p = ReadPnm(Tool(dir, "macptopbm " + skip + "ours.mac > back.pbm", "back.pbm"));
        ASSERT_EQ(p.width, 576) << macBinary;
        ASSERT_EQ(p.height, 720);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 576; ++x) ASSERT_EQ(p.At(x, y), white(x, y) ? 1u : 0u) << macBinary << ":" << x << "," << y;
    }
}

}  // namespace
