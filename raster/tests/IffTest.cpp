// The IFF reader: the chunk walk, every refusal, ByteRun1, the depths,
// half-bright palettes, HAM6 and HAM8, damaged and hostile files, and files
// written by netpbm's ppmtoilbm read against netpbm's own ilbmtoppm.
#include <gtest/gtest.h>

#include "platform/bytes/ByteOrder.h"
#include "raster/iff/iffr.h"
#include "raster/tests/LegacyTestSupport.h"
#include "tests/support/NoLeakTest.h"

namespace {

using namespace legacy_test;

// Builds one IFF chunk: four-letter id, big-endian size, data, padding. The size field holds the
// unpadded length, while the pad byte still counts toward the enclosing group, because Form sums
// whole chunks. Three data bytes give a size field of 3 and 12 bytes in the file: 8 of header, 3
// of data, 1 of padding.
Bytes Chunk(const char* id, const Bytes& data) {
    // Takes exactly four characters, so a shorter id has to be filled out with blanks, as in "PBM
    // ".
    Bytes c(id, id + 4);
    AppendBE32(c, uint32_t(data.size()));
    c.insert(c.end(), data.begin(), data.end());
    if (data.size() & 1) c.push_back(0);
    return c;
}

// Lays out the 20 bytes of a BMHD. Masking stands before compression in the file but after it in
// the parameter list, so Bmhd(5, 1, 24, 0, 1) is uncompressed with masking 1. Width and height are
// cut to 16 bits, which still lets 32768 through as 0x80 0x00.
Bytes Bmhd(int width, int height, int planes, int compression = 0, int masking = 0) {
    Bytes b{uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height), 0, 0, 0, 0, uint8_t(planes),
            uint8_t(masking), uint8_t(compression), 0, 0, 0, 1, 1, 0, 0, 0, 0};
    return b;
}

// Wraps finished chunks in a group whose size counts the four type letters and the chunks, but not
// the group's own 8 header bytes. The result again starts with an id and a size, so it can be
// nested in another Form call as if it were a chunk.
Bytes Form(const char* type, const std::vector<Bytes>& chunks, const char* group = "FORM") {
    Bytes body(type, type + 4);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes f(group, group + 4);
    AppendBE32(f, uint32_t(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// The viewing mode as one big-endian long. The tests below set 0x800 for hold-and-modify and 0x80
// for half-bright.
Bytes Camg(uint32_t mode) {
    Bytes b;
    AppendBE32(b, mode);
    return Chunk("CAMG", b);
}

// Asks the callback for one colour per index and stores red, green, blue. An odd number of colours
// gives an odd length, which Chunk pads.
Bytes Cmap(int colors, const std::function<SRgb(int)>& color) {
    Bytes b;
    for (int i = 0; i < colors; ++i) {
        const SRgb c = color(i);
        b.insert(b.end(), {c.r, c.g, c.b});
    }
    return Chunk("CMAP", b);
}

// Stored planar rows for values pixel(x, y), `planes` planes (plane 0 the lowest bit).
Bytes PlanarBody(int width, int height, int planes, const std::function<uint32_t(int, int)>& pixel) {
    // Plane rows are padded to 16-bit words: 13 pixels take 2 bytes and 37 pixels take 6.
    const int planeBytes = 2 * ((width + 15) / 16);
    Bytes b;
    for (int y = 0; y < height; ++y)
        for (int p = 0; p < planes; ++p) {
            // The rows of a line's planes follow one another before the next line starts. A fresh
            // zeroed row per plane keeps the padding bits at 0.
            Bytes row(planeBytes, 0);
            // The leftmost pixel is the top bit, so x = 8 lands on 0x80 of the second byte. The
            // callback runs again for each plane and must give the same value each time.
            for (int x = 0; x < width; ++x)
                if ((pixel(x, y) >> p) & 1) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            b.insert(b.end(), row.begin(), row.end());
        }
    // The rows are stored unpacked, so the BMHD that goes with them must say compression 0.
    return Chunk("BODY", b);
}

// Wraps from index 32 on, since 32 * 8 is 256 and becomes 0. Tests with longer tables that use it
// compare indices, not colours.
SRgb Grey(int i) { return {uint8_t(i * 8), uint8_t(i * 8), uint8_t(i * 8)}; }

class IffTest : public kff_test::CNoLeakTest {};

TEST_F(IffTest, Refusals) {
    const Bytes bmhd = Chunk("BMHD", Bmhd(8, 1, 1));
    const Bytes cmap = Cmap(2, Grey);
    // One 8-pixel row of one plane, padded to a word.
    const Bytes body = Chunk("BODY", {0xF0, 0x00});
    struct SCase {
        const char* name;
        Bytes file;
        QuorErrorCode code;
    };
    // A copy of the good file in which the first letter of the group id is then spoiled.
    Bytes notIff = Form("ILBM", {bmhd, cmap, body});
    notIff[0] = 'X';
    // The plain row is the control: it shows that the parts shared by the refused files decode
    // when put together normally. In the LIST row the inner ILBM is complete and the answer is
    // still "no header", so the walk does not look for a picture inside a nested group.
    const SCase cases[] = {
        {"plain", Form("ILBM", {bmhd, cmap, body}), eErrNone},
        {"not a group", notIff, eErrIffBadSignature},
        {"picture nested in a LIST", Form("ILBM", {Form("ILBM", {bmhd, cmap, body})}, "LIST"), eErrIffNoHeader},
        {"no colour map", Form("ILBM", {bmhd, body}), eErrIffNoColorMap},
        {"no body", Form("ILBM", {bmhd, cmap}), eErrIffNoBody},
        {"per-line palettes", Form("ILBM", {bmhd, cmap, Chunk("SHAM", {1, 2}), body}), eErrIffUnsupported},
        {"destination chunk", Form("ILBM", {bmhd, cmap, Chunk("DEST", {1}), body}), eErrIffUnsupported},
        {"HAM of 7 planes", Form("ILBM", {Chunk("BMHD", Bmhd(8, 1, 7)), cmap, Camg(0x800), body}), eErrIffUnsupported},
        {"12 planes", Form("ILBM", {Chunk("BMHD", Bmhd(8, 1, 12)), cmap, body}), eErrIffUnsupported},
        {"no planes", Form("ILBM", {Chunk("BMHD", Bmhd(8, 1, 0)), cmap, body}), eErrIffUnsupported},
        {"chunky of 4 planes", Form("PBM ", {Chunk("BMHD", Bmhd(8, 1, 4)), cmap, body}), eErrIffUnsupported},
        {"width 32768", Form("ILBM", {Chunk("BMHD", Bmhd(32768, 1, 1)), cmap, body}), eErrImageTooLarge},
        {"vertical compression", Form("ILBM", {Chunk("BMHD", Bmhd(8, 1, 1, 2)), cmap, body}), eErrCompressionUnsupported},
        {"header cut short", Form("ILBM", {Chunk("BMHD", {0, 8})}), eErrFileRead},
    };
    for (const SCase& c : cases) EXPECT_EQ(Decode(&DecodeIFF, c.file).code, c.code) << c.name;

    // Only the pixels are refused: the attributes of such a file still reach the host.
    const SDecoded d = Decode(&DecodeIFF, Form("ILBM", {bmhd, cmap, Chunk("SHAM", {1, 2}), body}), false);
    // The same SHAM file gave eErrIffUnsupported in the table above; with the third argument false
    // it succeeds.
    EXPECT_EQ(d.code, eErrNone);
    // 50 is reported for an ILBM; the chunky PBM file in DepthsAndPalettes reports 51.
    EXPECT_EQ(d.parms.nVariant, 50);
    // BMHD compression 0 is reported as 1, and ByteRun1 as 8 in the next test.
    EXPECT_EQ(d.parms.nCompression, 1);
    EXPECT_EQ(d.attributes.nWidth, 8);
}

TEST_F(IffTest, ChunkWalkAndByteRun) {
    // Odd chunks are padded; an empty chunk takes 8 bytes; a later BMHD wins.
    const Bytes f = Form("ILBM", {Chunk("BMHD", Bmhd(99, 99, 3)), Chunk("ANNO", {'o', 'd', 'd'}), Chunk("JUNK", {}),
                                  Chunk("BMHD", Bmhd(16, 2, 1, 1)), Cmap(2, Grey),
                                  Chunk("BODY", {0x80, 0xFF, 0xAA, 0x01, 0x12, 0x34, 0xFE, 0x0F})});
    // Two rows of two bytes need four bytes of output, which the first runs supply: 0xFF 0xAA
    // repeats 257 - 255 = 2 times, and 0x01 copies the two bytes after it. The closing 0xFE 0x0F
    // would add three more, and this surplus must not turn into an error.
    const SDecoded d = Decode(&DecodeIFF, f);
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.parms.nCompression, 8);
    ASSERT_EQ(d.picture.width, 16);
    // Packs eight 1-bit pixels back into the byte they came from, leftmost pixel highest, so that
    // the checks can be read against the BODY bytes.
    auto rowByte = [&](int y, int i) {
        uint8_t v = 0;
        for (int x = 0; x < 8; ++x) v = uint8_t(v << 1 | d.picture.At(8 * i + x, y));
        return v;
    };
    EXPECT_EQ(rowByte(0, 0), 0xAA);  // 0x80 wrote nothing; 0xFF repeated 0xAA twice
    EXPECT_EQ(rowByte(0, 1), 0xAA);
    EXPECT_EQ(rowByte(1, 0), 0x12);
    EXPECT_EQ(rowByte(1, 1), 0x34);
}

TEST_F(IffTest, DepthsAndPalettes) {
    // Varies along both axes, so swapped rows or columns show. Reduced by mask, pixel (3, 1) has
    // value 18 and becomes 0 with one plane, 2 with three and 18 with five.
    auto value = [](int x, int y) { return uint32_t(x * 5 + y * 3); };
    struct SCase {
        const char* name;
        int planes;
        // Depth of the delivered picture: plane counts between the DIB depths are rounded up, 3 to
        // 4 bits and 5 to 8.
        int bits;
    };
    for (const SCase c : {SCase{"1 plane", 1, 1}, SCase{"3 planes", 3, 4}, SCase{"5 planes", 5, 8}, SCase{"8 planes", 8, 8}}) {
        // One map entry per possible index, so the modulo in mask keeps each pixel inside the
        // table.
        const uint32_t colors = 1u << c.planes;
        auto mask = [&](int x, int y) { return value(x, y) % colors; };
        // A width of 13 leaves three unused bits in each 16-bit plane row, which the reader has to
        // skip.
        const Bytes f = Form("ILBM", {Chunk("BMHD", Bmhd(13, 3, c.planes)), Cmap(int(colors), [](int i) { return SRgb{uint8_t(i), 7, uint8_t(255 - i)}; }),
                                      PlanarBody(13, 3, c.planes, mask)});
        const SDecoded d = Decode(&DecodeIFF, f);
        ASSERT_EQ(d.code, eErrNone) << c.name;
        EXPECT_EQ(d.picture.bits, c.bits) << c.name;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 13; ++x) {
                // The raw index is compared as well as the colour, so an error in the planes can
                // be told from one in the palette.
                EXPECT_EQ(d.picture.At(x, y), mask(x, y)) << c.name;
                EXPECT_EQ(d.picture.RgbAt(x, y), (SRgb{uint8_t(mask(x, y)), 7, uint8_t(255 - mask(x, y))})) << c.name;
            }
    }
    // Chunky rows: a byte per pixel, padded to an even length.
    const Bytes chunky = Form("PBM ", {Chunk("BMHD", Bmhd(3, 2, 8)), Cmap(256, Grey), Chunk("BODY", {1, 2, 3, 0, 4, 5, 6, 0})});
    const SDecoded p = Decode(&DecodeIFF, chunky);
    ASSERT_EQ(p.code, eErrNone);
    EXPECT_EQ(p.parms.nVariant, 51);
    EXPECT_EQ(p.picture.At(2, 0), 3u);
    // The fifth stored byte is 4, behind the pad byte of the first row. A reader that missed the
    // padding would give 0 here.
    EXPECT_EQ(p.picture.At(0, 1), 4u);
    // 24 planes need no colour map, and a HAM mode on them is ignored; a mask plane is skipped.
    const Bytes deep = Form("ILBM", {Chunk("BMHD", Bmhd(5, 1, 24, 0, 1)), Camg(0x800),
                                     PlanarBody(5, 1, 25, [](int x, int) { return 0x1000000u | uint32_t(x * 40) << 16 | 0x8000u | uint32_t(x + 1); })});
    // The body carries 25 planes: bit 24 is set in each pixel and stands for the mask plane. If
    // the mask were not skipped, the planes of later rows in a taller picture would shift.
    const SDecoded t = Decode(&DecodeIFF, deep);
    ASSERT_EQ(t.code, eErrNone);
    EXPECT_EQ(t.picture.bits, 24);
    // For x = 3 the low eight planes hold 3 + 1 = 4 for red, the next eight 0x80 for green, and
    // the top eight 3 * 40 = 120 for blue.
    EXPECT_EQ(t.picture.RgbAt(3, 0), (SRgb{4, 0x80, 120}));
}

TEST_F(IffTest, ExtraHalfBrite) {
    const Bytes f = Form("ILBM", {Chunk("BMHD", Bmhd(64, 1, 6)), Camg(0x80), Cmap(32, [](int i) { return SRgb{uint8_t(8 * i), 200, 3}; }),
                                  PlanarBody(64, 1, 6, [](int x, int) { return uint32_t(x); })});
    const SDecoded d = Decode(&DecodeIFF, f);
    ASSERT_EQ(d.code, eErrNone);
    ASSERT_EQ(d.picture.bits, 8);
    // The file stores 32 colours and the reader adds 32 more at half strength, rounding down: 200
    // becomes 100 and 3 becomes 1.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(d.picture.table[i], (SRgb{uint8_t(8 * i), 200, 3}));
        EXPECT_EQ(d.picture.table[32 + i], (SRgb{uint8_t(4 * i), 100, 1}));
    }
    // Six planes use 64 entries of a 256-entry table; the rest must be black, not left unset.
    for (int i = 64; i < 256; ++i) EXPECT_EQ(d.picture.table[i], (SRgb{0, 0, 0}));
    // Index 40 is 32 + 8, so it shows half of colour 8: {64, 200, 3} becomes {32, 100, 1}.
    EXPECT_EQ(d.picture.RgbAt(40, 0), (SRgb{32, 100, 1}));
}

TEST_F(IffTest, HoldAndModify) {
    // The low nibbles of red and blue are filled on purpose, to show that HAM6 drops them: entry 2
    // is {0x2F, 0xD0, 0x37} but appears as {0x20, 0xD0, 0x30}.
    auto color = [](int i) { return SRgb{uint8_t(0x10 * i + 0x0F), uint8_t(0xF0 - 0x10 * i), 0x37}; };
    // HAM6: set entry 2, then modify blue, red and green in turn.
    const uint32_t ham6[] = {0x02, 0x10 | 0x0F, 0x20 | 0x01, 0x30 | 0x08, 0x00};
    const SDecoded d = Decode(&DecodeIFF, Form("ILBM", {Chunk("BMHD", Bmhd(5, 1, 6)), Camg(0x800), Cmap(16, color),
                                                        PlanarBody(5, 1, 6, [&](int x, int) { return ham6[x]; })}));
    ASSERT_EQ(d.code, eErrNone);
    ASSERT_EQ(d.picture.bits, 24);
    // The top two bits choose the action: 0 loads an entry, 1 changes blue, 2 red, 3 green, and
    // the other components are held from the pixel to the left. So 0x1F makes blue 0xF0, 0x21
    // makes red 0x10, 0x38 makes green 0x80, and the final 0x00 loads entry 0 and ends the chain.
    const SRgb expected6[] = {{0x20, 0xD0, 0x30}, {0x20, 0xD0, 0xF0}, {0x10, 0xD0, 0xF0}, {0x10, 0x80, 0xF0}, {0x00, 0xF0, 0x30}};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d.picture.RgbAt(x, 0), expected6[x]) << x;
    // HAM8: 64 base colours and 6-bit components.
    const uint32_t ham8[] = {0x21, 0x40 | 0x3F, 0x80 | 0x01, 0xC0 | 0x20};
    const SDecoded e = Decode(&DecodeIFF, Form("ILBM", {Chunk("BMHD", Bmhd(4, 1, 8)), Camg(0x800),
                                                        Cmap(64, [](int i) { return SRgb{uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)}; }),
                                                        PlanarBody(4, 1, 8, [&](int x, int) { return ham8[x]; })}));
    ASSERT_EQ(e.code, eErrNone);
    // Base colours keep their full 8 bits here. A 6-bit component is widened by repeating its top
    // bits below: 0x3F gives 0xFF and 0x20 gives 0x80 + 0x02 = 0x82. Red 0x01 gives 0x04 although
    // the held red was 33, so the old low bits do not survive.
    const SRgb expected8[] = {{33, 66, 99}, {33, 66, 0xFF}, {0x04, 66, 0xFF}, {0x04, 0x82, 0xFF}};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(e.picture.RgbAt(x, 0), expected8[x]) << x;
}

TEST_F(IffTest, CutAndHostileFiles) {
    // Four rows of two bytes need 8 bytes and the BODY holds 4, so rows 2 and 3 are missing.
    Bytes f = Form("ILBM", {Chunk("BMHD", Bmhd(16, 4, 1)), Cmap(2, Grey), Chunk("BODY", {0xFF, 0xFF, 0x0F, 0x0F})});
    const SDecoded cut = Decode(&DecodeIFF, f);
    EXPECT_EQ(cut.code, eErrNone);
    // Exactly one warning is expected, although two rows are missing.
    EXPECT_EQ(cut.warnings, std::vector<uint32_t>{eWarnFileEndsEarly});
    EXPECT_EQ(cut.picture.At(0, 0), 1u);
    // Missing rows come out as index 0.
    EXPECT_EQ(cut.picture.At(15, 2), 0u);
    // A BODY that ends early is no error for a host that collects no warnings either.
    const SDecoded plain = Decode(&DecodeIFF, f, true, false);
    EXPECT_EQ(plain.code, eErrNone);
    EXPECT_TRUE(plain.delivered);
    // A BODY that claims gigabytes of a largest image over a few bytes.
    Bytes body = Chunk("BODY", {0x81, 0x00});
    // Raises the top byte of the chunk's size field, which turns a length of 2 into 0x7F000002,
    // about 2 GB.
    body[4] = 0x7F;
    qmm_test::Reset();
    // No CMAP is needed with 24 planes, so the missing data is what stops the file. Unpacked, the
    // header asks for 4096 * 24 * 32767 bytes, about 3 GB, while the two stored bytes unpack to
    // 128. Unlike the cut file above, this one is an error and not a warning.
    EXPECT_EQ(Decode(&DecodeIFF, Form("ILBM", {Chunk("BMHD", Bmhd(32767, 32767, 24, 1)), body})).code, eErrFileRead);
    // A reader that allocated the picture from the header before looking at the data would go over
    // this 1 MiB limit.
    EXPECT_LE(qmm_test::LargestAllocation(), size_t(1) << 20);
    // Chunk sizes that run past the end and loops of empty chunks end the walk.
    Bytes huge = Chunk("XXXX", {});
    // 0xFFFFFFFF is odd, and padded to an even length it wraps to 0 in 32 bits. A walk computed
    // that way would take the chunk for an empty one.
    huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
    EXPECT_EQ(Decode(&DecodeIFF, Form("ILBM", {huge})).code, eErrIffNoHeader);
}

// netpbm's writer against netpbm's reader: the same pixels through ours.
TEST_F(IffTest, PpmtoilbmAgainstIlbmtoppm) {
    kff_test::CTempDir dir;
    // At most 8 * 4 * 3 = 96 colours, few enough for an 8-plane palette to hold them without loss.
    auto few = [](int x, int y) { return SRgb{uint8_t((x / 5) * 40), uint8_t((y / 3) * 60), uint8_t(((x + y) % 3) * 100)}; };
    // The 407 pixels all differ in colour, because red alone gives x and green alone gives y. That
    // is more than a 256-entry palette can hold.
    auto many = [](int x, int y) { return SRgb{uint8_t(x * 7), uint8_t(y * 23), uint8_t((x + y) * 13)}; };
    kff_test::WriteBytes(dir.File("few.ppm"), MakePpm(37, 11, few));
    kff_test::WriteBytes(dir.File("many.ppm"), MakePpm(37, 11, many));
    struct SCase {
        const char* source;
        const char* options;
        int tolerance;  // HAM6 keeps 4-bit components in the high nibble
    };
    const SCase cases[] = {
        {"few.ppm", "-maxplanes 8", 0},        {"few.ppm", "-maxplanes 8 -nocompress", 0},
        {"many.ppm", "-24force", 0},           {"many.ppm", "-24force -nocompress", 0},
        {"many.ppm", "-ham6 -hamforce", 15},   {"many.ppm", "-ham8 -hamforce", 3},
        {"few.ppm", "-maxplanes 8 -cmethod none", 0},
    };
    for (const SCase& c : cases) {
        const std::string name = std::string(c.source) + " " + c.options;
        const Bytes iff = Tool(dir, std::string("ppmtoilbm ") + c.options + " " + c.source + " > t.iff 2>/dev/null", "t.iff");
        // Stops before decoding, so a tool that gave no output is not mistaken for a reader error.
        ASSERT_FALSE(iff.empty()) << name;
        // Reads the t.iff that this round's ppmtoilbm left in the directory. Comparing with
        // netpbm's decoding rather than with the source picture keeps the losses of HAM encoding
        // out of the result.
        const SPicture theirs = ReadPnm(Tool(dir, "ilbmtoppm t.iff > t.ppm 2>/dev/null", "t.ppm"));
        const SDecoded ours = Decode(&DecodeIFF, iff);
        ASSERT_EQ(ours.code, eErrNone) << name;
        // Both widths are settled before the loops address 37 pixels in a row.
        ASSERT_EQ(theirs.width, 37) << name;
        ASSERT_EQ(ours.picture.width, 37) << name;
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 37; ++x) {
                const SRgb a = ours.picture.RgbAt(x, y), b = theirs.RgbAt(x, y);
                // The tolerance is per component and the differences are summed, so HAM6 may be
                // off by 45 in total, HAM8 by 9, and the other cases not at all.
                ASSERT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 3 * c.tolerance)
                    << name << " at " << x << "," << y;
            }
    }
}

}  // namespace
