// The Scitex CT reader and writer: the header's numbers (in any locale), the
// header checks, padded lines, both separation counts, and ImageMagick
// reading what the writer writes.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

#include "raster/sct/sctr.h"
#include "raster/tests/LegacyTestSupport.h"
#include "tests/support/NoLeakTest.h"

namespace {

using namespace legacy_test;
using namespace sct_format;

// Header fields and pixel bytes of one test file. The defaults describe a valid picture 3 pixels
// wide and 2 high in three separations; its lines take 3 x 3 x 2 = 18 bytes when they are not
// padded. The lines start empty, so a test fills them before it expects a picture.
struct SSctFields {
    std::string text = "picture                                                                         CT";
    uint8_t units = 1;
    uint8_t separations = 3;
    uint16_t mask = 0x07;
    std::string heightUnits = "+.10000000E+01";
    std::string widthUnits = "+.10000000E+01";
    std::string heightPixels = "+00000000002";
    std::string widthPixels = "+00000000003";
    Bytes lines;
};

// Lays the fields out as a 2048-byte header followed by the line data. The header starts as zeros,
// which end a text shorter than 1024 bytes; a text of 1024 bytes leaves no terminator. The number
// texts are copied at their own length, so a replacement must keep 14 characters for a size and 12
// for a pixel count, or it runs into the next field.
Bytes SctFile(const SSctFields& f) {
    Bytes b(2048 + f.lines.size(), 0);
    std::memcpy(b.data(), f.text.data(), std::min<size_t>(f.text.size(), 1024));
    b[1024] = f.units;
    b[1025] = f.separations;
    b[1026] = uint8_t(f.mask >> 8);
    b[1027] = uint8_t(f.mask);
    // The four number fields lie back to back from 1028 to 1080 with no separator, so a reader
    // must go by their lengths.
    std::memcpy(&b[1028], f.heightUnits.data(), f.heightUnits.size());
    std::memcpy(&b[1042], f.widthUnits.data(), f.widthUnits.size());
    std::memcpy(&b[1056], f.heightPixels.data(), f.heightPixels.size());
    std::memcpy(&b[1068], f.widthPixels.data(), f.widthPixels.size());
    std::copy(f.lines.begin(), f.lines.end(), b.begin() + 2048);
    return b;
}

class SctTest : public kff_test::CNoLeakTest {};

// A size is written as a sign, a point, eight digits and an exponent: 123.456 is .123456 times
// 10^3, hence +.12345600E+03. The exponent does not go below zero here, so 0.05 keeps its leading
// zero in the digits.
TEST_F(SctTest, NumberTexts) {
    struct SUnits {
        double value;
        const char* text;
    };
    for (const SUnits c : {SUnits{0.05, "+.05000000E+00"}, SUnits{123.456, "+.12345600E+03"}, SUnits{10.0, "+.10000000E+02"},
                           SUnits{0.0, "+.00000000E+00"}, SUnits{1.0 / 3, "+.33333333E+00"}, SUnits{0.000123456789, "+.00012346E+00"},
                           SUnits{32767.0, "+.32767000E+05"}}) {
        EXPECT_EQ(FormatUnits(c.value), c.text) << c.value;
        // Zero and the very small value are checked as text only; with the exponent held at zero,
        // 0.000123456789 keeps just .00012346.
        if (c.value > 0.001) {
            EXPECT_NEAR(ParseUnits(c.text, 14), c.value, 1e-7) << c.text;
        }
    }
    EXPECT_EQ(FormatPixels(480), "+00000000480");
    EXPECT_EQ(FormatPixels(32767), "+00000032767");
    struct SPixels {
        const char* text;
        int64_t value;
    };
    // Leading blanks are accepted, and text without a number gives 0, which HeaderChecks expects
    // to be refused as a width.
    for (const SPixels c : {SPixels{"+00000000480", 480}, SPixels{"  480", 480}, SPixels{"-00000000007", -7}, SPixels{"junk", 0},
                            SPixels{"", 0}})
        EXPECT_EQ(ParsePixels(c.text, std::strlen(c.text)), c.value) << c.text;
    EXPECT_DOUBLE_EQ(ParseUnits("+.25E+01", 8), 2.5);
    EXPECT_DOUBLE_EQ(ParseUnits("xyz", 3), 0.0);
}

// A locale whose decimal separator is a comma changes nothing (one is built
// for the test when the system has none installed).
TEST_F(SctTest, NumbersIgnoreTheLocale) {
    // Copied into a string, because a later setlocale call may overwrite the text this one
    // returned.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    kff_test::CTempDir dir;
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        ASSERT_EQ(kff_test::RunTool("localedef -i de_DE -f UTF-8 '" + dir.File("de_DE.UTF-8") + "'"), 0);
        setenv("LOCPATH", dir.Path().c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    }
    // Without a comma in force the checks below would also pass for code that follows the locale.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(FormatUnits(123.456), "+.12345600E+03");
    EXPECT_EQ(FormatUnits(0.05), "+.05000000E+00");
    // A parser that followed the locale would stop at the point and lose the digits after it.
    EXPECT_NEAR(ParseUnits("+.12345600E+03", 14), 123.456, 1e-9);
    // The locale and LOCPATH belong to the whole process, so they are put back for the tests that
    // run later.
    std::setlocale(LC_ALL, before.c_str());
    unsetenv("LOCPATH");
}

// Starts from a valid file, lets a case change at most one field and expects its code. Bad header
// values, a width past the limit and data one byte short give three different codes.
TEST_F(SctTest, HeaderChecks) {
    struct SCase {
        const char* name;
        std::function<void(SSctFields&)> change;
        QuorErrorCode code;
    };
    const SCase cases[] = {
        {"plain", [](SSctFields&) {}, eErrNone},
        {"lower-case ct", [](SSctFields& f) { f.text = "name ct"; }, eErrNone},
        {"no terminator", [](SSctFields& f) { f.text = std::string(1024, 'x'); }, eErrSctBadHeader},
        {"too short a text", [](SSctFields& f) { f.text = "CT"; }, eErrSctBadHeader},
        {"not CT", [](SSctFields& f) { f.text = "name CX"; }, eErrSctBadHeader},
        {"units 2", [](SSctFields& f) { f.units = 2; }, eErrSctBadHeader},
        {"one separation", [](SSctFields& f) { f.separations = 1; }, eErrSctBadHeader},
        {"four without black in the mask", [](SSctFields& f) { f.separations = 4; }, eErrSctBadHeader},
        {"mask without green", [](SSctFields& f) { f.mask = 0x05; }, eErrSctBadHeader},
        {"width 0", [](SSctFields& f) { f.widthPixels = "+00000000000"; }, eErrSctBadHeader},
        {"height negative", [](SSctFields& f) { f.heightPixels = "-00000000002"; }, eErrSctBadHeader},
        {"height in units 0", [](SSctFields& f) { f.heightUnits = "+.00000000E+00"; }, eErrSctBadHeader},
        {"width beyond the limit", [](SSctFields& f) { f.widthPixels = "+99999999999"; }, eErrImageTooLarge},
        {"lines cut short", [](SSctFields& f) { f.lines.resize(17); }, eErrFileRead},
    };
    for (const SCase& c : cases) {
        SSctFields f;
        // Filled before the change runs, since the last case shortens them from the 18 bytes
        // needed to 17.
        f.lines = Bytes(18, 200);
        c.change(f);
        const SDecoded d = Decode(&DecodeSCT, SctFile(f));
        EXPECT_EQ(d.code, c.code) << c.name;
        // Nothing may be delivered on failure, even when the header was good and the data ended
        // early.
        EXPECT_EQ(d.delivered, c.code == eErrNone) << c.name;
    }
}

// Decodes one picture unpadded, then padded, then a single four-ink pixel. All steps reuse f, so a
// field set for one step stays in force until it is changed.
TEST_F(SctTest, SeparationsPaddingAndAttributes) {
    // Three separations, odd width, no pad: the file is exactly its lines.
    SSctFields f;
    f.units = 0;
    f.heightUnits = "+.20000000E+01";  // 2 pixels in 2 mm
    f.lines = {10, 20, 30, 40, 50, 60, 70, 80, 90,  // row 0: red, green, blue separations
               11, 21, 31, 41, 51, 61, 71, 81, 91};
    SDecoded d = Decode(&DecodeSCT, SctFile(f));
    ASSERT_EQ(d.code, eErrNone);
    // A row is its whole red line, then green, then blue, so pixel 0 takes bytes 0, 3 and 6 of the
    // row.
    EXPECT_EQ(d.picture.RgbAt(0, 0), (SRgb{10, 40, 70}));
    EXPECT_EQ(d.picture.RgbAt(2, 1), (SRgb{31, 61, 91}));
    EXPECT_EQ(d.parms.nColorModel, 3);
    EXPECT_EQ(d.attributes.nResolutionUnit, 2u);
    // The resolution comes from the height: 2 pixels in 2 mm are 10 per cm. The width, 3 pixels in
    // 1 mm, would have given 30.
    EXPECT_DOUBLE_EQ(d.attributes.dResolution, 10.0);
    EXPECT_EQ(d.attributes.wStoredBitCount, 24);
    // With one byte more per separation the lines are padded.
    f.lines = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 11, 21, 31, 0, 41, 51, 61, 0, 71, 81, 91, 0};
    // The header is the same as before; what differs is the data behind it, 24 bytes instead of
    // 18.
    d = Decode(&DecodeSCT, SctFile(f));
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.picture.RgbAt(2, 1), (SRgb{31, 61, 91}));
    // Four separations hold 255 minus the ink.
    f.separations = 4;
    f.mask = 0x0F;
    f.widthPixels = "+00000000001";
    f.heightPixels = "+00000000001";
    f.lines = {255, 0, 0, 0, 0, 0, 0, 0};  // no cyan, full magenta, yellow and black; padded
    d = Decode(&DecodeSCT, SctFile(f));
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.parms.nColorModel, 2);
    // Full black makes the pixel black whatever the other inks are, so the missing cyan does not
    // show.
    EXPECT_EQ(d.picture.RgbAt(0, 0), (SRgb{0, 0, 0}));
    // Only the attributes when the pixels are not wanted.
    d = Decode(&DecodeSCT, SctFile(f), false);
    EXPECT_EQ(d.code, eErrNone);
    EXPECT_FALSE(d.delivered);
    EXPECT_EQ(d.attributes.nWidth, 1);
    EXPECT_EQ(d.parms.nColorModel, 2);
}

// Encodes known pictures, checks the bytes at their offsets and decodes them again. A width of 720
// is even and needs no padding; 5 is odd and gets one byte per separation.
TEST_F(SctTest, WrittenHeaderAndLines) {
    kff_test::CTempDir dir;
    const QmmHandle dib = MakeDib(720, 3, 24, {}, [](int x, int y) { return uint32_t(x % 256) << 16 | uint32_t(y * 50) << 8 | 7u; });
    auto inches = [](SGraphicAttributes* a) {
        a->dResolution = 72.0;
        a->nResolutionUnit = 1;
    };
    ASSERT_EQ(EncodeToPath(&EncodeSCT, dib, dir.File("a.sct"), [](SEncodeParms* p) { p->nColorModel = 3; }, inches), eErrNone);
    const Bytes f = kff_test::ReadBytes(dir.File("a.sct"));
    ASSERT_EQ(f.size(), 2048u + 720 * 3 * 3);
    // The length 3 is given so that the NUL after CT is compared too.
    EXPECT_EQ(std::string(f.begin() + 80, f.begin() + 83), std::string("CT\0", 3));
    EXPECT_EQ(f[1024], 1);
    EXPECT_EQ(f[1025], 3);
    EXPECT_EQ(f[1027], 0x07);
    // 720 pixels at 72 per inch are 10 inches, written as .1 x 10^2.
    EXPECT_EQ(std::string(f.begin() + 1042, f.begin() + 1056), "+.10000000E+02");
    EXPECT_EQ(std::string(f.begin() + 1056, f.begin() + 1068), "+00000000003");
    EXPECT_EQ(std::string(f.begin() + 1068, f.begin() + 1080), "+00000000720");
    EXPECT_EQ(f[2048 + 5], 5);            // red of pixel 5
    EXPECT_EQ(f[2048 + 720 + 5], 0);      // green of row 0
    EXPECT_EQ(f[2048 + 1440 + 5], 7);     // blue
    const SDecoded back = Decode(&DecodeSCT, f);
    ASSERT_EQ(back.code, eErrNone);
    EXPECT_EQ(back.picture.RgbAt(300, 2), (SRgb{300 % 256, 100, 7}));
    // The height of 3 / 72 inch is stored as .04166667, and 3 / .04166667 is about 71.999994,
    // hence the tolerance.
    EXPECT_NEAR(back.attributes.dResolution, 72.0, 1e-4);  // through 8 digits of size

    // A name longer than 80 characters is cut, so that "CT" stays at 80.
    const std::string longName(200, 'n');
    ASSERT_EQ(EncodeToPath(&EncodeSCT, dib, dir.File("long.sct"), [](SEncodeParms* p) { p->nColorModel = 3; }, inches,
                           [&](tSFILEREQUEST& r) { std::strcpy(r.szFileName, longName.c_str()); }),
              eErrNone);
    const Bytes named = kff_test::ReadBytes(dir.File("long.sct"));
    EXPECT_EQ(std::string(named.begin(), named.begin() + 80), std::string(80, 'n'));
    EXPECT_EQ(std::string(named.begin() + 80, named.begin() + 83), std::string("CT\0", 3));
    EXPECT_EQ(Decode(&DecodeSCT, named).code, eErrNone);

    // Odd widths pad every separation.
    const QmmHandle odd = MakeDib(5, 2, 24, {}, [](int, int) { return 0x102030u; });
    ASSERT_EQ(EncodeToPath(&EncodeSCT, odd, dir.File("b.sct"), [](SEncodeParms* p) { p->nColorModel = 2; }, inches), eErrNone);
    // 5 is padded to 6, so 6 x 4 separations x 2 rows = 48 bytes follow the header.
    EXPECT_EQ(kff_test::ReadBytes(dir.File("b.sct")).size(), 2048u + 6 * 4 * 2);
}

// Each case breaks a condition of the writer and must be refused while the two bytes already at
// the path stay as they are.
TEST_F(SctTest, WriterRefusalsLeaveAnExistingFile) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("keep.sct");
    kff_test::WriteBytes(path, Bytes{9, 9});
    const QmmHandle rgb = MakeDib(4, 4, 24, {}, [](int, int) { return 0u; });
    const QmmHandle grey = MakeDib(4, 4, 8, {}, [](int, int) { return 0u; });
    struct SCase {
        const char* name;
        QmmHandle dib;
        int model;
        uint32_t unit;
        double resolution;
    };
    // The header stores a size, pixels divided by resolution, which cannot be worked out without a
    // unit or with a resolution of 0.
    const SCase cases[] = {
        {"8 bits", grey, 3, 1, 72.0},
        {"colour model RGB", rgb, 1, 1, 72.0},
        {"no resolution unit", rgb, 3, 0, 72.0},
        {"resolution 0", rgb, 3, 2, 0.0},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(EncodeToPath(&EncodeSCT, c.dib, path, [&](SEncodeParms* p) { p->nColorModel = c.model; },
                               [&](SGraphicAttributes* a) {
                                   a->nResolutionUnit = c.unit;
                                   a->dResolution = c.resolution;
                               }),
                  eErrInvalidParameter)
            << c.name;
        EXPECT_EQ(kff_test::ReadBytes(path), Bytes({9, 9})) << c.name;
    }
}

// ImageMagick reads Scitex CT (it does not write it): what the writer writes, it sees.
TEST_F(SctTest, ImageMagickReadsTheWriter) {
    kff_test::CTempDir dir;
    // The channels change at different rates, 9 per column, 17 per row and 5 per step in either,
    // so shifted or swapped samples do not match.
    auto color = [](int x, int y) { return uint32_t((x * 9) % 256) << 16 | uint32_t((y * 17) % 256) << 8 | uint32_t((x + y) * 5 % 256); };
    for (int model : {3, 2}) {
        // 31 is written with a padding byte per separation, 32 without.
        for (int width : {31, 32}) {
            const QmmHandle dib = MakeDib(width, 9, 24, {}, color);
            ASSERT_EQ(EncodeToPath(&EncodeSCT, dib, dir.File("o.sct"), [&](SEncodeParms* p) { p->nColorModel = model; },
                                   [](SGraphicAttributes* a) {
                                       a->dResolution = 100.0;
                                       a->nResolutionUnit = 1;
                                   }),
                      eErrNone);
            const SPicture p = ReadPnm(Tool(dir, std::string(kff_test::kConvert) + " SCT:o.sct -depth 8 o.ppm", "o.ppm"));
            ASSERT_EQ(p.width, width) << model;
            ASSERT_EQ(p.height, 9);
            const SDecoded ours = Decode(&DecodeSCT, kff_test::ReadBytes(dir.File("o.sct")));
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint32_t c = color(x, y);
                    const SRgb want{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
                    const SRgb a = p.RgbAt(x, y), b = ours.picture.RgbAt(x, y);
                    // The sum of the three channel differences, so a limit of 3 leaves room for
                    // one step in each channel.
                    auto distance = [](SRgb u, SRgb v) { return std::abs(u.r - v.r) + std::abs(u.g - v.g) + std::abs(u.b - v.b); };
                    // Three separations are the samples. Four inks: the CMYK service's way from RGB to
                    // inks is not the inverse of its (and ImageMagick's) way back, so only what the
                    // file means is compared, and the two readers round differently by a step.
                    if (model == 3) {
                        ASSERT_EQ(a, want) << width << " at " << x << "," << y;
                    }
                    ASSERT_LE(distance(a, b), model == 3 ? 0 : 3) << model << " " << width << " at " << x << "," << y;
                }
        }
    }
}

}  // namespace
