// The drawing the PICT reader does itself: transfer modes, the pen (size,
// pattern, mode), lines, framed and painted rectangles, painted polygons, the
// clip rectangle and the text opcodes that only move the pen.
#include <gtest/gtest.h>

#include <string>

#include "raster/tests/PictTestSupport.h"

namespace {

using namespace pict_test;
using pict_reader::SRgbColor;

// The canvas as text: '#' black, '.' white, '?' anything else.
std::string Art(const SDecoded& d) {
    std::string s;
    for (int y = 0; y < d.bih.biHeight; ++y) {
        for (int x = 0; x < d.bih.biWidth; ++x) {
            const uint32_t c = d.At(x, y);
            s += c == kBlack ? '#' : c == kWhite ? '.' : '?';
        }
        s += '\n';
    }
    return s;
}

TEST(PictDraw, TransferModes) {
    pict_reader::SPictContext ctx;
    ctx.foreground = {0x1000, 0x2000, 0x3000};
    ctx.background = {0xA000, 0xB000, 0xC000};
    ctx.opColor = {0x8000, 0x4000, 0x0100};
    const SRgbColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF}, grey{0x4000, 0x9000, 0xF000};
    const SRgbColor dst{0x3000, 0x8000, 0x0200};
    struct SCase {
        uint16_t mode;
        SRgbColor source;
        SRgbColor expected;
    };
    const SCase cases[] = {
        {0, black, ctx.foreground}, {0, grey, ctx.background}, {8, black, ctx.foreground}, {40, white, ctx.background},
        {1, black, ctx.foreground}, {1, grey, dst},
        {2, grey, {0x3000 ^ 0xBFFF, 0x8000 ^ 0x6FFF, 0x0200 ^ 0x0FFF}},
        {3, black, ctx.background}, {3, white, dst},
        {4, white, ctx.foreground}, {4, black, ctx.background}, {4, grey, dst},
        {5, white, ctx.foreground}, {5, black, dst},
        {6, grey, {0x3000 ^ 0x4000, 0x8000 ^ 0x9000, 0x0200 ^ 0xF000}},
        {7, white, ctx.background}, {7, grey, dst},
        // ((65536 - w) d) / 65536 + (w s) / 65536, each quotient cut.
        {32, grey, {0x1800 + 0x2000, 0x6000 + 0x2400, 510 + 240}},
        {33, grey, {0x7000, 0x4000, 0x0100}},  // pinned where the sum passes the op colour
        {34, grey, {0x7000, 0x1000, 0xF200}},  // modulo 65536
        {35, grey, {0x8000, 0x4000, 0x0100}},  // below the pin: the op colour's channel
        {36, grey, grey}, {36, ctx.background, dst},
        {37, grey, {0x4000, 0x9000, 0xF000}},
        {38, grey, {0xF000, 0xF000, 0x1200}},
        {39, grey, {0x3000, 0x8000, 0x0200}},
    };
    for (const SCase& c : cases) {
        SRgbColor d = dst;
        pict_reader::TransferForMode(c.mode)(c.source, d, ctx);
        EXPECT_EQ(d.red, c.expected.red) << c.mode;
        EXPECT_EQ(d.green, c.expected.green) << c.mode;
        EXPECT_EQ(d.blue, c.expected.blue) << c.mode;
    }
}

TEST(PictDraw, PaintRectDefaultAndForeground) {
    CPict p(2, 0, 0, 3, 4);
    p.PaintRect(0, 0, 1, 4).Fore(0xFFFF, 0, 0).PaintRect(1, 1, 2, 3);
    const SDecoded d = Decode(p.End().Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(Art(d), "####\n.??.\n....\n");
    EXPECT_EQ(d.At(1, 1), kRed);
}

TEST(PictDraw, PenPatternAnchoredAtPictureOrigin) {
    // Alternate bits, pattern copy (8, taken as 0): the checkerboard follows the
    // picture's coordinates, not the rectangle's corner; in a frame that starts
    // at (10, 10) too.
    CPict p(2, 10, 10, 14, 16);
    p.Op(0x0009).Raw({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55});
    p.Op(0x0008).U16(8);
    p.PaintRect(11, 11, 14, 15);
    const SDecoded d = Decode(p.End().Data());
    ASSERT_EQ(d.code, eErrNone);
    // Picture (x, y) is black where (x + y) is even: 0xAA has bit 0 (the leftmost) set in even rows.
    EXPECT_EQ(Art(d),
              "......\n"
              ".#.#..\n"
              "..#.#.\n"
              ".#.#..\n");
}

TEST(PictDraw, PenModes) {
    // notPatBic (15) is taken as notSrcBic (7): white pattern bits become the background.
    CPict p(2, 0, 0, 1, 4);
    p.PaintRect(0, 0, 1, 4);  // black
    p.Op(0x001B).U16(0xFFFF).U16(0).U16(0);
    p.Op(0x0009).Raw({0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0});
    p.Op(0x0008).U16(15).PaintRect(0, 0, 1, 4);
    const SDecoded d = Decode(p.End().Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.At(0, 0), kBlack);
    EXPECT_EQ(d.At(1, 0), kRed);
    EXPECT_EQ(d.At(2, 0), kBlack);
    EXPECT_EQ(d.At(3, 0), kRed);
    // srcXor (2) with a black pen inverts.
    CPict x(2, 0, 0, 1, 2);
    x.PaintRect(0, 0, 1, 1).Op(0x0008).U16(10).PaintRect(0, 0, 1, 2);
    EXPECT_EQ(Art(Decode(x.End().Data())), ".#\n");
}

TEST(PictDraw, FrameRect) {
    // Pen 2 x 2: on (0, 0, 10, 10) closed borders; on (0, 0, 9, 9) the stamps sit
    // at 0, 2, 4, 6, leaving column 8 of the top and bottom and row 8 of the sides.
    CPict a(2, 0, 0, 10, 10);
    a.Op(0x0007).U16(2).U16(2).Op(0x0030).Rect(0, 0, 10, 10);
    EXPECT_EQ(Art(Decode(a.End().Data())),
              "##########\n##########\n##......##\n##......##\n##......##\n"
              "##......##\n##......##\n##......##\n##########\n##########\n");
    CPict b(2, 0, 0, 10, 10);
    b.Op(0x0007).U16(2).U16(2).Op(0x0030).Rect(0, 0, 9, 9);
    EXPECT_EQ(Art(Decode(b.End().Data())),
              "#########.\n#########.\n##.....##.\n##.....##.\n##.....##.\n"
              "##.....##.\n##.....##.\n#########.\n########..\n..........\n");
    // frameSameRect frames the last rectangle again, in the pen as it is now:
    // inverting, the corners are stamped twice.
    CPict c(2, 0, 0, 3, 3);
    c.Op(0x0030).Rect(0, 0, 3, 3).Op(0x0008).U16(2).Op(0x0038);
    EXPECT_EQ(Art(Decode(c.End().Data())), "#.#\n...\n#.#\n");
    // A pen of width 0 draws no frame and no line.
    CPict z(2, 0, 0, 3, 3);
    z.Op(0x0007).U16(1).U16(0).Op(0x0030).Rect(0, 0, 3, 3).Op(0x0020).Point(0, 0).Point(2, 2);
    EXPECT_EQ(Art(Decode(z.End().Data())), "...\n...\n...\n");
}

TEST(PictDraw, Lines) {
    struct SCase {
        const char* name;
        std::function<void(CPict&)> draw;
        const char* art;
    };
    const SCase cases[] = {
        {"Line", [](CPict& p) { p.Op(0x0020).Point(0, 0).Point(4, 2); }, "#....\n.##..\n...##\n"},
        {"steep", [](CPict& p) { p.Op(0x0020).Point(1, 0).Point(1, 2); }, ".#...\n.#...\n.#...\n"},
        {"LineFrom uses the pen location",
         [](CPict& p) { p.Op(0x0020).Point(0, 0).Point(0, 0).Op(0x0021).Point(4, 0); }, "#####\n.....\n.....\n"},
        {"ShortLine dh -1 goes left", [](CPict& p) { p.Op(0x0022).Point(3, 1).U8(0xFF).U8(0x01); },
         ".....\n...#.\n..#..\n"},
        {"ShortLineFrom", [](CPict& p) { p.Op(0x0020).Point(0, 2).Point(0, 2).Op(0x0023).U8(2).U8(0xFE); },
         "..#..\n.#...\n#....\n"},
        {"DHText 0xFF moves 255 right",
         [](CPict& p) {
             p.Op(0x0020).Point(0, 0).Point(-252, 1).Op(0x0029).U8(0xFF).U8(2).U8('h').U8('i');
             p.Op(0x0021).Point(3, 2);
         },
         "#....\n...#.\n...#.\n"},
        {"DHDVText moves both",
         [](CPict& p) {
             p.Op(0x0020).Point(0, 0).Point(0, 0).Op(0x002B).U8(4).U8(2).U8(0).Op(0x0021).Point(4, 2);
         },
         "#....\n.....\n....#\n"},
        {"pen 2 x 1", [](CPict& p) { p.Op(0x0007).U16(1).U16(2).Op(0x0020).Point(0, 1).Point(2, 1); },
         ".....\n####.\n.....\n"},
    };
    for (const SCase& c : cases) {
        CPict p(2, 0, 0, 3, 5);
        c.draw(p);
        const SDecoded d = Decode(p.End().Data());
        ASSERT_EQ(d.code, eErrNone) << c.name;
        EXPECT_EQ(Art(d), c.art) << c.name;
    }
}

TEST(PictDraw, ClipRectangle) {
    // A 10-byte region limits everything after it; a larger region leaves the clip as it was.
    CPict p(2, 0, 0, 6, 6);
    p.Op(0x0001).U16(10).Rect(0, 0, 3, 3);
    p.PaintRect(1, 1, 6, 6);
    p.Op(0x0001).U16(12).Rect(0, 0, 6, 6).U16(0);
    p.Op(0x0020).Point(0, 5).Point(5, 0);
    const SDecoded d = Decode(p.End().Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(Art(d), "......\n.##...\n.##...\n......\n......\n......\n");
    // A clip wider than the frame draws nothing outside it.
    CPict w(2, 0, 0, 2, 2);
    w.Op(0x0001).U16(10).Rect(-1, -5, 30000, 30000).PaintRect(-100, -100, 30000, 30000);
    EXPECT_EQ(Art(Decode(w.End().Data())), "##\n##\n");
}

TEST(PictDraw, PaintPolygon) {
    // A square, a triangle, a record with bytes beyond its points.
    CPict sq(2, 0, 0, 6, 6);
    sq.Op(0x0071).U16(10 + 4 * 4).Rect(1, 1, 4, 4).Point(1, 1).Point(4, 1).Point(4, 4).Point(1, 4);
    EXPECT_EQ(Art(Decode(sq.End().Data())), "......\n.####.\n.####.\n.####.\n.####.\n......\n");
    CPict tri(2, 0, 0, 5, 7);
    tri.Op(0x0071).U16(10 + 3 * 4).Rect(0, 0, 4, 6).Point(3, 0).Point(6, 4).Point(0, 4);
    const std::string triangle = Art(Decode(tri.End().Data()));
    // The crossing before the closing vertex goes with the turn, so the left edge's top row has no span.
    EXPECT_EQ(triangle, "...#...\n..##...\n.####..\n######.\n#######\n");
    CPict odd(2, 0, 0, 5, 7);
    odd.Op(0x0071).U16(10 + 3 * 4 + 2).Rect(0, 0, 4, 6).Point(3, 0).Point(6, 4).Point(0, 4).U16(0x0031);
    EXPECT_EQ(Art(Decode(odd.End().Data())), triangle);
    // Polygons that only outline, fill or erase are skipped whole.
    CPict f(2, 0, 0, 2, 2);
    f.Op(0x0070).U16(14).Rect(0, 0, 2, 2).Point(0, 0).Op(0x0074).U16(10).Rect(0, 0, 2, 2);
    EXPECT_EQ(Art(Decode(f.End().Data())), "..\n..\n");
}

// A 1 x 1 black BitsRect at (x, y) of the picture.
void Dot(CPict& p, int16_t x, int16_t y) {
    p.Op(0x0090).U16(2).Rect(0, 0, 1, 1).Rect(0, 0, 1, 1).Rect(y, x, y + 1, x + 1).U16(0).U16(0x8000);
}

TEST(PictDraw, TextCommentsSwitchBitmapsOff) {
    CPict p(2, 0, 0, 1, 5);
    Dot(p, 0, 0);
    p.Op(0x00A1).U16(150).U16(6).Raw({0, 0, 0, 0, 0, 0x99});  // TextBegin
    Dot(p, 1, 0);
    p.Op(0x00A0).U16(151);  // TextEnd
    Dot(p, 2, 0);
    p.Op(0x00A0).U16(150);  // TextBegin without data: no effect
    Dot(p, 3, 0);
    p.Op(0x00A1).U16(154).U16(10).Raw(Bytes(10, 0x31));  // TextCenter and 2 more bytes
    Dot(p, 4, 0);
    const SDecoded d = Decode(p.End().Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(Art(d), "#.###\n");
}

}  // namespace
