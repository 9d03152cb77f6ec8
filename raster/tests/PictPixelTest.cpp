// Bitmaps, pixel maps and direct pixels of PICT pictures: row packing, pixel
// expansion, colour tables, clipping and the no-scaling rule, and the colour
// hash behind the palette.
#include <gtest/gtest.h>

#include "raster/tests/PictTestSupport.h"

namespace {

using namespace pict_test;

// 33023 % 20023 is 13000. The hash of black, 0, and of white, 15627, also fix the bucket order
// that CollectColours relies on below.
TEST(PictPixel, ColourHash) {
    EXPECT_EQ(pict_reader::ColorHash(255, 255, 255), 15627u);
    EXPECT_EQ(pict_reader::ColorHash(0, 0, 0), 0u);
    EXPECT_EQ(pict_reader::ColorHash(1, 0, 0), 33023u % 20023u);
    // The index hash answers each colour's place in the list, -1 for others, and refuses a colour twice.
    const std::vector<pict_reader::SColorEntry> list = {{0, 0, 0, 1}, {255, 255, 255, 1}, {9, 8, 7, 1}};
    const pict_reader::CColorIndex index(list);
    EXPECT_EQ(index.Lookup(9, 8, 7), 2);
    EXPECT_EQ(index.Lookup(255, 255, 255), 1);
    EXPECT_EQ(index.Lookup(1, 2, 3), -1);
    const std::vector<pict_reader::SColorEntry> twice = {{5, 5, 5, 1}, {5, 5, 5, 1}};
    // The constructor itself throws, so a list with a repeated colour never becomes an index.
    EXPECT_THROW(pict_reader::CColorIndex{twice}, CQException);
}

TEST(PictPixel, CollectColoursStopsPastTheLimit) {
    std::vector<uint8_t> r(300), g(300, 1), b(300, 2);
    // Reds run 0 to 255, then 0 again at i = 256 and 1 to 43 after it, so the first 256 pixels are
    // all different. With a limit of 256 they still pass: the limit is inclusive. The second call
    // has a limit of 3 and fails on the fourth colour.
    for (int i = 0; i < 300; ++i) r[i] = static_cast<uint8_t>(i % 257 == 256 ? 0 : i % 256);
    std::vector<pict_reader::SColorEntry> out;
    EXPECT_TRUE(pict_reader::CollectColors(r.data(), g.data(), b.data(), 256, 256, &out));
    EXPECT_EQ(out.size(), 256u);
    EXPECT_FALSE(pict_reader::CollectColors(r.data(), g.data(), b.data(), 300, 3, &out));
    // Counts per colour, in bucket order.
    const uint8_t planes[3][4] = {{255, 0, 255, 255}, {255, 0, 255, 255}, {255, 0, 255, 255}};
    ASSERT_TRUE(pict_reader::CollectColors(planes[0], planes[1], planes[2], 4, 256, &out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].red, 0);
    EXPECT_EQ(out[0].count, 1u);
    EXPECT_EQ(out[1].count, 3u);
}

// A code byte n up to 127 is followed by n + 1 literal units; from 128 on, the next unit is
// repeated 257 - n times. So 0xFE gives 3 copies and 0x80 gives 129. Capacity and result count
// bytes, not units: the case with units of two returns 6. Code that ends early keeps the whole
// literals it had and is no error here.
TEST(PictPixel, UnpackRow) {
    struct SCase {
        const char* name;
        Bytes code;
        uint32_t unit;
        size_t capacity;
        Bytes expected;
    };
    const std::vector<SCase> cases = {
        {"literal", {0x02, 1, 2, 3}, 1, 10, {1, 2, 3}},
        {"run", {0xFE, 7}, 1, 10, {7, 7, 7}},
        {"0x80 is 129 copies", {0x80, 5}, 1, 200, Bytes(129, 5)},
        {"a run is cut at the row", {0xFD, 9, 0x00, 4}, 1, 3, {9, 9, 9}},
        {"a literal is cut at the row", {0x03, 1, 2, 3, 4}, 1, 2, {1, 2}},
        {"units of two", {0xFF, 0x12, 0x34, 0x00, 0xAB, 0xCD}, 2, 10, {0x12, 0x34, 0x12, 0x34, 0xAB, 0xCD}},
        {"a literal that runs out of code", {0x05, 1, 2}, 1, 10, {1, 2}},
        {"a run without its value", {0xFE}, 1, 10, {}},
    };
    for (const SCase& c : cases) {
        // Four guard bytes follow the row, so a write just past the capacity lands inside the
        // vector and shows up as a changed 0xEE.
        Bytes out(c.capacity + 4, 0xEE);
        const size_t n = pict_reader::UnpackRow(c.code.data(), c.code.size(), c.unit, out.data(), c.capacity);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.expected) << c.name;
        EXPECT_EQ(out[c.capacity], 0xEE) << c.name;  // nothing past the row
    }
}

// Pixels come from the high bits down: 0xB4 is 10110100, which in pairs is 10, 11, 01, 00, or 2,
// 3, 1, 0. A depth other than 1, 2, 4 or 8, such as 3, throws.
TEST(PictPixel, ExpandPixels) {
    const uint8_t b[] = {0xB4};
    EXPECT_EQ(pict_reader::ExpandPixels(1, b, 1), Bytes({1, 0, 1, 1, 0, 1, 0, 0}));
    EXPECT_EQ(pict_reader::ExpandPixels(2, b, 1), Bytes({2, 3, 1, 0}));
    EXPECT_EQ(pict_reader::ExpandPixels(4, b, 1), Bytes({0xB, 0x4}));
    EXPECT_EQ(pict_reader::ExpandPixels(8, b, 1), Bytes({0xB4}));
    EXPECT_THROW(pict_reader::ExpandPixels(3, b, 1), CQException);
}

// An 8-bit PackBitsRect of `width` x `height` with a table of grey levels.
CPict& Indexed(CPict& p, uint16_t rowBytes, int16_t height, int16_t width, const std::vector<uint16_t>& greys,
               const std::function<void(CPict&)>& rows, uint16_t opcode = 0x0098, uint16_t pixelSize = 8) {
    // Bit 15 of the rowBytes word marks a pixel map rather than a bitmap. The table stores its
    // last index, not its length, so `greys` must not be empty: 0 - 1 would be written as 0xFFFF.
    // Table flag 0x8000 makes entries count by position. Source and target rectangles are equal to
    // avoid scaling, and `rows` must write any byte counts itself. The caller adds End.
    p.Op(opcode).U16(0x8000 | rowBytes).PixMap(height, width, 0, pixelSize, 1, pixelSize);
    p.U32(0).U16(0x8000).U16(static_cast<uint16_t>(greys.size() - 1));
    for (size_t i = 0; i < greys.size(); ++i) p.U16(static_cast<uint16_t>(i)).U16(greys[i]).U16(greys[i]).U16(greys[i]);
    p.Rect(0, 0, height, width).Rect(0, 0, height, width).U16(0);
    rows(p);
    return p;
}

// The multiplication repeats the byte in all three channels: 0x40 becomes 0x404040, which is what
// a table level of 0x4000 decodes to.
uint32_t Grey(uint8_t v) { return uint32_t(v) * 0x010101u; }

TEST(PictPixel, RowFormats) {
    const std::vector<uint16_t> greys = {0x0000, 0x4000, 0x8000, 0xC000};
    struct SCase {
        const char* name;
        std::function<Bytes()> make;
        std::vector<uint32_t> row0;
    };
    const std::vector<SCase> cases = {
        {"rowBytes 4: unpacked, no counts",
         [&] {
             CPict p(2, 0, 0, 1, 4);
             Indexed(p, 4, 1, 4, greys, [](CPict& q) { q.U8(3).U8(2).U8(1).U8(0); });
             return p.End().Data();
         },
         {Grey(0xC0), Grey(0x80), Grey(0x40), Grey(0)}},
        {"rowBytes 250: byte counts",
         [&] {
             CPict p(2, 0, 0, 1, 250);
             // Four bytes of code: 0xFF 1 is two pixels of index 1, and 0x86 2 is 257 - 134 = 123
             // pixels of index 2. 250 is the largest rowBytes with a one-byte count; the next case
             // needs a word for the same 4.
             Indexed(p, 250, 1, 250, greys, [](CPict& q) { q.U8(4).U8(0xFF).U8(1).U8(0x86).U8(2); });
             return p.End().Data();
         },
         {Grey(0x40), Grey(0x40), Grey(0x80)}},
        {"rowBytes 251: word counts",
         [&] {
             CPict p(2, 0, 0, 1, 251);
             Indexed(p, 251, 1, 251, greys, [](CPict& q) { q.U16(4).U8(0xFF).U8(3).U8(0x86).U8(2); });
             return p.End().Data();
         },
         {Grey(0xC0), Grey(0xC0), Grey(0x80)}},
        {"2-bit pixels",
         [&] {
             CPict p(2, 0, 0, 1, 4);
             // 0x1B is 00 01 10 11, one pixel for each table entry in order. The second byte only
             // fills the row to its rowBytes of 2.
             Indexed(p, 2, 1, 4, greys, [](CPict& q) { q.U8(0x1B).U8(0); }, 0x0098, 2);
             return p.End().Data();
         },
         {Grey(0), Grey(0x40), Grey(0x80), Grey(0xC0)}},
        {"BitsRect rows are stored unpacked at any rowBytes",
         [&] {
             CPict p(2, 0, 0, 1, 10);
             // With opcode 0x0098 a rowBytes of 10 would mean packed rows with counts; 0x0090
             // takes the ten bytes as they are.
             Indexed(p, 10, 1, 10, greys, [](CPict& q) { q.Raw({1, 2, 3, 0, 1, 2, 3, 0, 1, 2}); }, 0x0090);
             return p.End().Data();
         },
         {Grey(0x40), Grey(0x80), Grey(0xC0), Grey(0)}},
    };
    for (const SCase& c : cases) {
        const SDecoded d = Decode(c.make());
        ASSERT_EQ(d.code, eErrNone) << c.name;
        for (size_t x = 0; x < c.row0.size(); ++x) EXPECT_EQ(d.At(int(x), 0), c.row0[x]) << c.name << " x " << x;
        EXPECT_TRUE(d.warnings.empty()) << c.name;
    }
}

TEST(PictPixel, ColourTables) {
    // A table whose entries name their own indices; pixels past the table are black.
    CPict p(2, 0, 0, 1, 3);
    p.Op(0x0098).U16(0x8000 | 3).PixMap(1, 3, 0, 8, 1, 8);
    // Flags 0, last index 1, then index 1 as red and index 0 as green. The entries are stored in
    // reverse, so reading them by position would swap the first two pixels.
    p.U32(0).U16(0).U16(1).U16(1).U16(0xFFFF).U16(0).U16(0).U16(0).U16(0).U16(0xFFFF).U16(0);
    p.Rect(0, 0, 1, 3).Rect(0, 0, 1, 3).U16(0).Raw({1, 0, 9});
    const SDecoded d = Decode(p.End().Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.At(0, 0), kRed);
    EXPECT_EQ(d.At(1, 0), 0x00FF00u);
    EXPECT_EQ(d.At(2, 0), kBlack);
    // An entry whose index is past the table's size: 103.
    CPict bad(2, 0, 0, 1, 3);
    bad.Op(0x0098).U16(0x8000 | 3).PixMap(1, 3, 0, 8, 1, 8);
    // The table has one entry, so index 4 lies outside it.
    bad.U32(0).U16(0).U16(0).U16(4).U16(0).U16(0).U16(0);
    EXPECT_EQ(Decode(bad.End().Data()).code, eErrNotSupported);
}

// Each case departs from the accepted type 0, size 8, count 1, component size 8. The component
// size must equal the pixel size, and 16 bits are refused for an indexed map even when both agree.
TEST(PictPixel, UnsupportedPixelMaps) {
    const struct {
        uint16_t type, size, count, cmpSize;
    } cases[] = {{16, 8, 1, 8}, {0, 8, 3, 8}, {0, 8, 1, 4}, {0, 16, 1, 16}, {0, 3, 1, 3}};
    for (const auto& c : cases) {
        CPict p(2, 0, 0, 1, 3);
        p.Op(0x0098).U16(0x8000 | 3).PixMap(1, 3, c.type, c.size, c.count, c.cmpSize).U32(0).U16(0).U16(0);
        EXPECT_EQ(Decode(p.End().Data()).code, eErrNotSupported) << c.type << " " << c.size << " " << c.count;
    }
}

// A DirectBitsRect of `height` x `width`, rows as given.
CPict& Direct(CPict& p, uint16_t pixelSize, uint16_t cmpCount, int16_t height, int16_t width, uint16_t rowBytes,
              const std::function<void(CPict&)>& rows, uint16_t mode = 0) {
    // Direct maps have a four-byte base address before rowBytes and no colour table. A 16-bit
    // pixel has components of 5 bits, a 32-bit one of 8.
    p.Op(0x009A).U32(0xFF).U16(0x8000 | rowBytes).PixMap(height, width, 16, pixelSize, cmpCount, pixelSize == 16 ? 5 : 8);
    p.Rect(0, 0, height, width).Rect(0, 0, height, width).U16(mode);
    rows(p);
    return p;
}

TEST(PictPixel, DirectPixels) {
    {
        // 16 bits: 5 bits a channel, shifted to the top: 0x7FFF is 248, 248, 248.
        CPict p(2, 0, 0, 1, 2);
        Direct(p, 16, 3, 1, 2, 4, [](CPict& q) { q.U16(0x7FFF).U16(0x7C00); });
        const SDecoded d = Decode(p.End().Data());
        ASSERT_EQ(d.code, eErrNone);
        EXPECT_EQ(d.At(0, 0), 0xF8F8F8u);
        EXPECT_EQ(d.At(1, 0), 0xF80000u);
    }
    {
        // 16 bits: packed rows in runs of 2-byte units. The byte counts are words
        // only for rowBytes above 250, as for every other depth: 200 has byte counts, 252 words.
        for (const uint16_t rowBytes : {200, 252}) {
            const int16_t width = static_cast<int16_t>(rowBytes / 2);
            const uint8_t rest = static_cast<uint8_t>(width - 50);  // the second run
            CPict p(2, 0, 0, 1, width);
            Direct(p, 16, 3, 1, width, rowBytes, [&](CPict& q) {
                if (rowBytes > 250)
                    q.U16(9);
                else
                    q.U8(9);
                // 0xD0 is 49 blue pixels (0 to 48), 0x00 is one red literal (49), and 257 - rest
                // gives green from 50 to the end: 50 pixels at width 100, 76 at width 126. That is
                // 9 bytes of code in both cases, hence the count.
                q.U8(0xD0).U16(0x001F).U8(0x00).U16(0x7C00).U8(static_cast<uint8_t>(257 - rest)).U16(0x03E0);
            });
            const SDecoded d = Decode(p.End().Data());
            ASSERT_EQ(d.code, eErrNone) << rowBytes;
            EXPECT_EQ(d.At(0, 0), 0x0000F8u) << rowBytes;
            EXPECT_EQ(d.At(48, 0), 0x0000F8u) << rowBytes;
            EXPECT_EQ(d.At(49, 0), 0xF80000u) << rowBytes;
            EXPECT_EQ(d.At(50, 0), 0x00F800u) << rowBytes;
            EXPECT_EQ(d.At(width - 1, 0), 0x00F800u) << rowBytes;
        }
    }
    {
        // 32 bits: planes of red, green, blue; with four components the alpha plane comes first and is dropped.
        // A later map with three components in the same picture reads three planes again.
        CPict p(2, 0, 0, 2, 3);
        // Count 13 covers the code byte 11 and its 12 literals, four planes of three pixels. The
        // 9s are the alpha plane; read as red they would spoil all three colours.
        Direct(p, 32, 4, 1, 3, 12, [](CPict& q) { q.U8(13).U8(11).Raw({9, 9, 9, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}); });
        p.Op(0x009A).U32(0xFF).U16(0x8000 | 12).PixMap(1, 3, 16, 32, 3, 8);
        // Nine literals in planes: pixel 0 takes 1, 4, 7 and pixel 2 takes 3, 6, 9. The target
        // rectangle puts the row on the second line.
        p.Rect(0, 0, 1, 3).Rect(1, 0, 2, 3).U16(0).U8(10).U8(8).Raw({1, 2, 3, 4, 5, 6, 7, 8, 9});
        const SDecoded d = Decode(p.End().Data());
        ASSERT_EQ(d.code, eErrNone);
        EXPECT_EQ(d.At(0, 0), kRed);
        EXPECT_EQ(d.At(1, 0), 0x00FF00u);
        EXPECT_EQ(d.At(2, 0), 0x0000FFu);
        EXPECT_EQ(d.At(0, 1), 0x010407u);
        EXPECT_EQ(d.At(2, 1), 0x030609u);
        EXPECT_EQ(d.bih.biXPelsPerMeter, 2808);
    }
    {
        // The map's resolution is the picture's.
        CPict p(2, 0, 0, 1, 1);
        // The resolution is 16.16 fixed point: 0x0096 in the high word is 150. The DIB holds it
        // times 39, as 2808 above is 72 * 39.
        p.Op(0x009A).U32(0xFF).U16(0x8004).PixMap(1, 1, 16, 32, 3, 8, 0x00960000);
        // Rows below 8 bytes are stored unpacked, each pixel as x, red, green, blue.
        p.Rect(0, 0, 1, 1).Rect(0, 0, 1, 1).U16(0).Raw({0, 1, 2, 3});
        const SDecoded d = Decode(p.End().Data());
        ASSERT_EQ(d.code, eErrNone);
        EXPECT_EQ(d.bih.biXPelsPerMeter, 150 * 39);
        EXPECT_EQ(d.At(0, 0), 0x010203u);
    }
}

// A 1-bit BitsRect, one row of 8 pixels, drawn at (0, 0) with `mode`.
Bytes Bitmap(uint8_t bits, uint16_t mode, int16_t dstBottom = 1, int16_t dstRight = 8, int16_t dstTop = 0,
             int16_t dstLeft = 0) {
    // The target starts white on the left and black on the right, so a mode that leaves pixels
    // alone shows both. Black is painted before the colours change to red and green. The target's
    // bottom and right come first among the parameters so that its origin can default to 0.
    CPict p(2, 0, 0, 1, 8);
    p.PaintRect(0, 4, 1, 8);  // the right half black
    p.Fore(0xFFFF, 0, 0).Op(0x001B).U16(0).U16(0xFFFF).U16(0);
    p.Op(0x0090).U16(1).Rect(0, 0, 1, 8).Rect(0, 0, 1, 8).Rect(dstTop, dstLeft, dstBottom, dstRight).U16(mode).U8(bits);
    return p.End().Data();
}

TEST(PictPixel, BitmapModesAndScaling) {
    struct SCase {
        const char* name;
        Bytes picture;
        QuorErrorCode code;
        std::vector<uint32_t> row;
    };
    const uint32_t R = kRed, W = kWhite, K = kBlack;
    // 0xA5 is 10100101. Mode 0 ignores red and green; srcOr colours the set bits and keeps the
    // target under the clear ones, white then black. The last two targets are 8 wide like the
    // source, at 4 to 12 and 20 to 28, yet leaving the 8-wide frame gives the scaling code too.
    const std::vector<SCase> cases = {
        {"mode 0 copies white and black", Bitmap(0xA5, 0), eErrNone, {K, W, K, W, W, K, W, K}},
        {"dither bit ignored", Bitmap(0xA5, 64), eErrNone, {K, W, K, W, W, K, W, K}},
        {"srcOr draws the set bits in the foreground", Bitmap(0xA5, 1), eErrNone, {R, W, R, W, K, R, K, R}},
        {"half the size is scaling", Bitmap(0xFF, 0, 1, 4), eErrPictScaledBitmap, {}},
        {"partly outside the frame", Bitmap(0xFF, 0, 1, 12, 0, 4), eErrPictScaledBitmap, {}},
        {"wholly right of the frame", Bitmap(0xFF, 0, 1, 28, 0, 20), eErrPictScaledBitmap, {}},
    };
    for (const SCase& c : cases) {
        const SDecoded d = Decode(c.picture);
        if (!Shown(d, c.code, c.name)) continue;
        for (size_t x = 0; x < c.row.size(); ++x) EXPECT_EQ(d.At(int(x), 0), c.row[x]) << c.name << " x " << x;
    }
}

TEST(PictPixel, TwiceTheSizeIsScaling) {
    CPict p(2, 0, 0, 4, 16);
    p.Op(0x0090).U16(1).Rect(0, 0, 1, 8).Rect(0, 0, 1, 8).Rect(0, 0, 2, 16).U16(0).U8(0xFF);
    EXPECT_EQ(Decode(p.End().Data()).code, eErrPictScaledBitmap);
}

TEST(PictPixel, PixelPatternsAreReadNotDrawn) {
    // Patterns of both types must be consumed to their exact length, or the PaintRect after them
    // would be read from the wrong place. The black pixel shows that the pen still paints as
    // before.
    CPict p(2, 0, 0, 1, 2);
    // Type 2: an RGB colour.
    p.Op(0x0013).U16(2).Raw(Bytes(8, 0xFF)).U16(0xFFFF).U16(0).U16(0);
    // Type 1: a pixel map with its table and rows.
    p.Op(0x0012).U16(1).Raw(Bytes(8, 0)).U16(0x8000 | 2).PixMap(2, 2, 0, 8, 1, 8);
    // One black table entry, then two unpacked rows of 2 bytes; a pattern has no rectangles or
    // mode.
    p.U32(0).U16(0x8000).U16(0).U16(0).U16(0).U16(0).U16(0).Raw({0, 0, 0, 0});
    p.PaintRect(0, 0, 1, 1);
    const SDecoded d = Decode(p.End().Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.At(0, 0), kBlack);
    EXPECT_EQ(d.At(1, 0), kWhite);
    CPict bad(2, 0, 0, 1, 2);
    bad.Op(0x0014).U16(3).Raw(Bytes(8, 0));
    EXPECT_EQ(Decode(bad.End().Data()).code, eErrNotSupported);
}

TEST(PictPixel, RegionOpcodes) {
    // PackBitsRgn and DirectBitsRgn carry a mask region after the mode; it is skipped.
    CPict p(2, 0, 0, 2, 2);
    p.Op(0x0099).U16(0x8000 | 2).PixMap(1, 2, 0, 8, 1, 8).U32(0).U16(0x8000).U16(0).U16(0).U16(0).U16(0).U16(0);
    // The region size counts its own word: 2 + 8 for the rectangle + 2 more is 12. Were the region
    // not skipped by that size, its bytes would be taken for pixels.
    p.Rect(0, 0, 1, 2).Rect(0, 0, 1, 2).U16(0).U16(12).Rect(0, 0, 1, 2).U16(0x7FFF).Raw({0, 0});
    p.Op(0x009B).U32(0xFF).U16(0x8008).PixMap(1, 2, 16, 32, 3, 8);
    // A rowBytes of 8 is already packed: count 7 covers code byte 5 and six literals, red plane FF
    // 0, then green and blue of zeros, so the row is red, black.
    p.Rect(0, 0, 1, 2).Rect(1, 0, 2, 2).U16(0).U16(10).Rect(1, 0, 2, 2).U8(7).U8(5).Raw({0xFF, 0, 0, 0, 0, 0});
    const SDecoded d = Decode(p.End().Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.At(0, 0), kBlack);
    EXPECT_EQ(d.At(0, 1), kRed);
    EXPECT_EQ(d.At(1, 1), kBlack);
}

}  // namespace
