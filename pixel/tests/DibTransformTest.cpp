/*
 * Checks flips, mirrors, quarter and half turns and the nearest-neighbour resize of DIBs. A table
 * gives five transforms a coordinate map, and the tests compare results with that map, with
 * ImageMagick's output and with small hand-computed pixels. The resize is compared with the same
 * integer arithmetic written out in the test. Pixels are read back through one helper that yields
 * the raw value, so indexed images need their palettes compared as well. The fake clock and the
 * allocation counter are process-wide test hooks: the fixture restores the clock, while the tests
 * switch the allocation failures off themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pixel/DibTransform.h"
#include "pixel/Palette.h"
#include "pixel/tests/PixelOpsTestSupport.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/render/Timer.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

namespace {

using dib_test::MakeImage;
using dib_test::Pixel;

using FTransform = CErrorAutoThrow (*)(CStatusControl*, const CDibIterator*, CDibIterator*);

// Where source pixel (x, y) of a w x h image lands, for each transform.
struct STransformCase {
    const char* name;
    // Placed as it stands between the input and output paths of the convert command line.
    const char* convertArgs;
    FTransform transform;
    // True for the quarter turns, whose result is h wide and w high.
    bool swapsSides;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*map)(int w, int h, int x, int y, int* dx, int* dy);
};

// The turns are clockwise. For a 3 x 2 image rotate90 sends (0, 1) to dx = 2 - 1 - 1 = 0, dy = 0,
// so the bottom left pixel becomes the top left. Rotate270 sends (2, 0) to dx = 0, dy = 3 - 1 - 2
// = 0, so the top right pixel does.
const STransformCase kTransforms[] = {
    {"flip", "-flip", FlipDib, false, [](int, int h, int x, int y, int* dx, int* dy) { *dx = x, *dy = h - 1 - y; }},
    {"mirror", "-flop", MirrorDib, false,
     [](int w, int, int x, int y, int* dx, int* dy) { *dx = w - 1 - x, *dy = y; }},
    {"rotate180", "-rotate 180", RotateDib180, false,
     [](int w, int h, int x, int y, int* dx, int* dy) { *dx = w - 1 - x, *dy = h - 1 - y; }},
    {"rotate90", "-rotate 90", RotateDib90, true,
     [](int, int h, int x, int y, int* dx, int* dy) { *dx = h - 1 - y, *dy = x; }},
    {"rotate270", "-rotate 270", RotateDib270, true,
     [](int w, int, int x, int y, int* dx, int* dy) { *dx = y, *dy = w - 1 - x; }},
};

// Only depths that all five transforms accept. GreyAlpha8 is left out because just the flip serves
// it; RefusalsAndDepthsWithoutATurn covers that case.
const EPixelFormat kTurnFormats[] = {ePixelIndexed1, ePixelIndexed4, ePixelIndexed8, ePixelGrey8, ePixelRGB24,
                                     ePixelRGBA32};

class DibTransform : public kff_test::CNoLeakTest {
protected:
    // Runs even when an ASSERT has left the test body early, so a fake clock cannot leak into the
    // next test.
    void TearDown() override {
        timer_test::UseRealClock();
        CNoLeakTest::TearDown();
    }

    // Every pixel where the map says, and the palette and format kept.
    static void ExpectMapped(const STransformCase& t, const CDibIterator& source, const CDibIterator& result) {
        const int w = source.GetWidth(), h = source.GetHeight();
        // The sizes are asserted, not just expected, because the loops below read the result at
        // mapped coordinates and would leave an image of another shape. A failed ASSERT returns
        // from this helper only; the calling test goes on.
        ASSERT_EQ(result.GetWidth(), t.swapsSides ? h : w);
        ASSERT_EQ(result.GetHeight(), t.swapsSides ? w : h);
        EXPECT_EQ(result.GetAccessPixelFormat(), source.GetAccessPixelFormat());
        // Pixel gives the index for these formats, so equal pixels mean equal colours only if the
        // palettes agree. The count is asserted first because it bounds the memcmp.
        if (source.IsIndexed()) {
            ASSERT_EQ(result.GetPaletteEntryCount(), source.GetPaletteEntryCount());
            EXPECT_EQ(std::memcmp(result.GetPalette(), source.GetPalette(),
                                  sizeof(RGBQUAD) * size_t(source.GetPaletteEntryCount())),
                      0);
        }
        // The map is one to one, so walking the source visits each result pixel exactly once and
        // no stray pixel goes unseen.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int dx = 0, dy = 0;
                t.map(w, h, x, y, &dx, &dy);
                ASSERT_EQ(Pixel(result, dx, dy), Pixel(source, x, y)) << t.name << " at " << x << ", " << y;
            }
        }
    }
};

// The turns, flips and mirrors of every served depth against ImageMagick:
// both results are decoded by Pillow and compared pixel for pixel.
TEST_F(DibTransform, AgreesWithImageMagick) {
    kff_test::CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string pairs;
    // Counts on across formats and transforms, 6 x 5 = 30 pairs, so no output file overwrites
    // another.
    int n = 0;
    for (EPixelFormat format : kTurnFormats) {
        CDibIterator source;
        // Odd sizes leave the last byte of a packed row partly used: 13 pixels take 1 byte and 5
        // bits at 1 bit, and 6 and a half bytes at 4 bits.
        MakeImage(source, 13, 7, format, 40 + uint32_t(format));
        const std::string in = dir.File("in" + std::to_string(format) + ".bmp");
        dib_test::WriteBmp(source, in);
        for (const auto& t : kTransforms) {
            CDibIterator result;
            ASSERT_FALSE(t.transform(nullptr, &source, &result)) << t.name << " format " << format;
            const std::string ours = dir.File("ours" + std::to_string(n) + ".bmp");
            const std::string theirs = dir.File("theirs" + std::to_string(n) + ".bmp");
            dib_test::WriteBmp(result, ours);
            // The BMP3: prefix selects ImageMagick's version 3 BMP writer, whatever the file name
            // says.
            ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " " + in + " " + t.convertArgs + " BMP3:" +
                                        theirs),
                      0);
            // The script takes its arguments two by two, so ours and theirs must be added together
            // and in step.
            pairs += " " + ours + " " + theirs;
            ++n;
        }
    }
    // Converting to RGB resolves palettes, so the two files may store their colours differently.
    // It also drops alpha, which is left to the pixel model test below. The loop goes on after a
    // difference, so the output names each bad pair before the exit status turns 1.
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "a = sys.argv[1:]\n"
        "bad = 0\n"
        "for i in range(0, len(a), 2):\n"
        "    x, y = Image.open(a[i]).convert('RGB'), Image.open(a[i + 1]).convert('RGB')\n"
        "    if x.size != y.size or x.tobytes() != y.tobytes():\n"
        "        print('differs:', a[i], a[i + 1], x.size, y.size)\n"
        "        bad += 1\n"
        "sys.exit(1 if bad else 0)\n";
    const std::string scriptPath = dir.File("compare.py");
    ASSERT_TRUE(kff_test::WriteBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end())));
    // One Python process compares all the pairs, after every file has been written.
    EXPECT_EQ(kff_test::RunTool(std::string(kff_test::kPython) + " " + scriptPath + pairs), 0);
}

// Also against the pixel model, including views that start inside a byte
// and a destination that is the source itself.
TEST_F(DibTransform, EveryDepthAgainstThePixelModel) {
    for (EPixelFormat format : kTurnFormats) {
        for (const auto& t : kTransforms) {
            SCOPED_TRACE(testing::Message() << t.name << " format " << format);
            CDibIterator source, result;
            MakeImage(source, 11, 6, format, 3 + uint32_t(format));
            ASSERT_FALSE(t.transform(nullptr, &source, &result));
            ExpectMapped(t, source, result);

            // A view 3 columns into its rows: packed pixels start inside a byte.
            CDibIterator view;
            // The rectangle leaves 8 x 5 pixels. Column 3 is the fourth bit of the first byte at 1
            // bit and the low half of the second byte at 4 bits, so a transform that assumes rows
            // start on a byte boundary fails here.
            ASSERT_FALSE(view.CreateFromDibHandle(source.m_pBlock, RECT{3, 1, 11, 6}, 0, 0, ePixelNone));
            CDibIterator fromView;
            ASSERT_FALSE(t.transform(nullptr, &view, &fromView));
            ExpectMapped(t, view, fromView);

            // In place: the result replaces the source.
            CDibIterator copy, self;
            // A transform in place overwrites its own reference, so copy keeps the pixels to
            // compare with. A quarter turn must also change the shape of self, from 11 x 6 to 6 x
            // 11.
            ASSERT_FALSE(copy.CreateCopy(source));
            ASSERT_FALSE(self.CreateCopy(source));
            ASSERT_FALSE(t.transform(nullptr, &self, &self));
            ExpectMapped(t, copy, self);
        }
    }
}

TEST_F(DibTransform, FixturesOfTheTurns) {
    // 3 x 2 turned clockwise: the top row holds source pixels (0, 1) and (0, 0).
    CDibIterator source, turned;
    ASSERT_FALSE(source.CreateGrey8(3, 2));
    for (int y = 0; y < 2; ++y) {
        BYTE* row = nullptr;
        ASSERT_FALSE(source.GetRow(&row, y));
        // The value tells the position: pixel (2, 1) holds 21. A wrong result therefore shows
        // which source pixel it came from.
        for (int x = 0; x < 3; ++x) row[x] = BYTE(10 * x + y);
        source.ReleaseRow(y);
    }
    ASSERT_FALSE(RotateDib90(nullptr, &source, &turned));
    EXPECT_EQ(turned.GetWidth(), 2);
    EXPECT_EQ(turned.GetHeight(), 3);
    EXPECT_EQ(Pixel(turned, 0, 0), 1u);
    EXPECT_EQ(Pixel(turned, 1, 0), 0u);

    // One set bit at x = 0 of a 1-bit row ends at x = width - 1.
    CDibIterator bits, mirrored, half;
    ASSERT_FALSE(bits.Create(10, 1, ePixelIndexed1));
    BYTE* row = nullptr;
    ASSERT_FALSE(bits.GetRow(&row, 0));
    // The leftmost pixel of a 1-bit row is the highest bit of its byte.
    row[0] = 0x80;
    row[1] = 0;
    bits.ReleaseRow(0);
    ASSERT_FALSE(MirrorDib(nullptr, &bits, &mirrored));
    ASSERT_FALSE(RotateDib180(nullptr, &bits, &half));
    // With a single row there is no vertical move to see, so the half turn must give the same
    // bytes as the mirror.
    for (CDibIterator* image : {&mirrored, &half}) {
        ASSERT_FALSE(image->GetRow(&row, 0));
        EXPECT_EQ(row[0], 0);
        // Pixel 9 lies in byte 9 / 8 = 1 at bit 7 - 9 % 8 = 6, which is 0x40. Comparing the whole
        // byte also requires the six unused bits to be zero.
        EXPECT_EQ(row[1], 0x40);
        image->ReleaseRow(0);
    }

    // A one-row flip copies the row.
    CDibIterator flipped;
    ASSERT_FALSE(FlipDib(nullptr, &bits, &flipped));
    EXPECT_EQ(Pixel(flipped, 0, 0), 1u);
}

TEST_F(DibTransform, RotateTakesOnlyQuarterTurns) {
    CDibIterator source, direct90, direct270, direct180;
    MakeImage(source, 5, 3, ePixelRGB24, 9);
    ASSERT_FALSE(RotateDib90(nullptr, &source, &direct90));
    ASSERT_FALSE(RotateDib270(nullptr, &source, &direct270));
    ASSERT_FALSE(RotateDib180(nullptr, &source, &direct180));
    // Counter-clockwise 90 is clockwise 270 and the other way round, while 180 is the same both
    // ways. The refused angles show that nothing is rounded or wrapped: 90.0001 is not taken as
    // 90, -90 not as 270, and 0 and 360 are not served as plain copies. NAN compares unequal to
    // any number, so it must end in the refusal too.
    struct {
        double angle;
        bool clockwise;
        const CDibIterator* expected;  // null: refused
    } cases[] = {
        {90, true, &direct90},    {90, false, &direct270}, {270, false, &direct90}, {180, false, &direct180},
        {270, true, &direct270},  {45, true, nullptr},     {0, true, nullptr},      {360, true, nullptr},
        {-90, true, nullptr},     {0.005, true, nullptr},  {90.0001, true, nullptr}, {NAN, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << (c.clockwise ? " clockwise" : " counter-clockwise"));
        CDibIterator result;
        const CErrorAutoThrow error = RotateDib(nullptr, &source, &result, c.angle, c.clockwise);
        if (!c.expected) {
            EXPECT_EQ(error, eErrInvalidParameter);
            continue;
        }
        ASSERT_FALSE(error);
        // The 5 x 3 source gives width 3 after a quarter turn and 5 after a half turn, so this
        // catches a mix-up before pixels are read.
        ASSERT_EQ(result.GetWidth(), c.expected->GetWidth());
        for (int y = 0; y < result.GetHeight(); ++y)
            for (int x = 0; x < result.GetWidth(); ++x) ASSERT_EQ(Pixel(result, x, y), Pixel(*c.expected, x, y));
    }
    CDibIterator empty, result;
    EXPECT_EQ(RotateDib(nullptr, &empty, &result, 90, true), eErrInvalidParameter);
}

TEST_F(DibTransform, RefusalsAndDepthsWithoutATurn) {
    CDibIterator greyAlpha, empty, result;
    ASSERT_FALSE(greyAlpha.CreateGreyAlpha8(4, 4));
    for (FTransform t : {MirrorDib, RotateDib180, RotateDib90, RotateDib270}) {
        // Here eErrAlreadyOpen answers the depth, not the destination: result is empty in each
        // round, as the next check confirms.
        EXPECT_EQ(t(nullptr, &greyAlpha, &result), eErrAlreadyOpen);
        EXPECT_FALSE(result.IsValid());
    }
    // A flip moves whole rows of any depth.
    ASSERT_FALSE(FlipDib(nullptr, &greyAlpha, &result));
    EXPECT_EQ(result.GetAccessPixelFormat(), ePixelGreyAlpha8);
    // By now result holds the flipped image, so the parameter errors must also come back when the
    // destination is in use.
    for (FTransform t : {FlipDib, MirrorDib, RotateDib180, RotateDib90, RotateDib270}) {
        EXPECT_EQ(t(nullptr, &empty, &result), eErrInvalidParameter);
        EXPECT_EQ(t(nullptr, nullptr, &result), eErrInvalidParameter);
        EXPECT_EQ(t(nullptr, &greyAlpha, nullptr), eErrInvalidParameter);
    }
}

TEST_F(DibTransform, CancelAndOutOfMemory) {
    // TearDown puts the real clock back.
    timer_test::UseFakeClock(1000.0);
    CStatusControl root;
    root.m_pfnQueryCancel = [](CStatusControl*) -> int32_t { return 1; };
    CDibIterator source, result;
    MakeImage(source, 8, 8, ePixelIndexed1, 2);
    // Only the error code is checked for these five; the empty result is asserted after the
    // resize.
    for (FTransform t : {FlipDib, MirrorDib, RotateDib180, RotateDib90, RotateDib270})
        EXPECT_EQ(t(&root, &source, &result), eErrUserAbort);
    EXPECT_EQ(ResizeDib(&root, &source, &result, 16, 16), eErrUserAbort);
    EXPECT_FALSE(result.IsValid());  // the resize frees what it made

    // The 1-bit scratch row of a quarter turn and the resize's step table.
    qmm_test::FailAllocationAfter(2);
    EXPECT_EQ(RotateDib90(nullptr, &source, &result), eErrOutOfMemory);
    qmm_test::FailAllocationAfter(2);
    EXPECT_EQ(ResizeDib(nullptr, &source, &result, 3, 3), eErrOutOfMemory);
    qmm_test::FailAllocationAfter(0);
    EXPECT_FALSE(result.IsValid());
}

// Nearest-neighbour sampling against a reference of the same arithmetic:
// factors in 1/10000, source positions truncated and kept inside the source.
TEST_F(DibTransform, ResizeAgainstAReference) {
    const EPixelFormat formats[] = {ePixelIndexed1, ePixelIndexed4,    ePixelIndexed8, ePixelGrey8,
                                    ePixelGreyAlpha8, ePixelRGB24, ePixelRGBA32};
    // Source width and height, then target width and height: three times larger, smaller,
    // unchanged, down to one pixel, and a different factor for each direction.
    const int sizes[][4] = {{7, 5, 21, 15}, {13, 9, 5, 4}, {10, 10, 10, 10}, {3, 3, 1, 1}, {17, 3, 40, 7}};
    for (EPixelFormat format : formats) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << "format " << format << " " << s[0] << "x" << s[1] << " to " << s[2]
                                            << "x" << s[3]);
            CDibIterator source, result;
            // Three entries are fewer than 4-bit and 8-bit indices can address, so a resize that
            // fills the palette up instead of keeping its count is noticed.
            const int entries = format == ePixelIndexed1 ? 2 : 3;
            MakeImage(source, s[0], s[1], format, 5 + uint32_t(format), CPixelFormat(format).IsIndexed() ? entries : -1);
            ASSERT_FALSE(ResizeDib(nullptr, &source, &result, s[2], s[3]));
            ASSERT_EQ(result.GetWidth(), s[2]);
            ASSERT_EQ(result.GetHeight(), s[3]);
            EXPECT_EQ(result.GetAccessPixelFormat(), format);
            if (CPixelFormat(format).IsIndexed()) {
                ASSERT_EQ(result.GetPaletteEntryCount(), entries);
                EXPECT_EQ(std::memcmp(result.GetPalette(), source.GetPalette(), sizeof(RGBQUAD) * entries), 0);
            }
            // The factor is truncated before it is used, and the expected pixels depend on that.
            // From 13 to 5 columns, 3846.15 becomes 3846, and column 4 reads 40000 / 3846 = 10.
            const int xs = static_cast<int>(double(s[2]) / s[0] * 10000.0);
            const int ys = static_cast<int>(double(s[3]) / s[1] * 10000.0);
            for (int r = 0; r < s[3]; ++r) {
                // None of the sizes above reaches this limit; ResizeFixtures has the sizes that
                // do.
                const int sy = std::min(r * 10000 / ys, s[1] - 1);
                for (int i = 0; i < s[2]; ++i) {
                    const int sx = std::min(i * 10000 / xs, s[0] - 1);
                    ASSERT_EQ(Pixel(result, i, r), Pixel(source, sx, sy)) << i << ", " << r;
                }
            }
        }
    }
}

TEST_F(DibTransform, ResizeFixtures) {
    // 100 to 300: every source pixel and row three times.
    CDibIterator source, result;
    MakeImage(source, 100, 100, ePixelGrey8, 1);
    ASSERT_FALSE(ResizeDib(nullptr, &source, &result, 300, 300));
    // Neither step is a multiple of 3, so the samples fall on the first, middle and last copy of a
    // source pixel.
    for (int r = 0; r < 300; r += 37)
        for (int i = 0; i < 300; i += 7) ASSERT_EQ(Pixel(result, i, r), Pixel(source, i / 3, r / 3));

    // 300 to 100: xs = 3333, column 99 takes source pixel 297.
    CDibIterator wide, narrow;
    MakeImage(wide, 300, 1, ePixelRGB24, 2);
    ASSERT_FALSE(ResizeDib(nullptr, &wide, &narrow, 100, 1));
    EXPECT_EQ(Pixel(narrow, 99, 0), Pixel(wide, 297, 0));
    // Shows that the check before it can tell column 297 from the last one, where a sampler
    // aligned to the right edge would land.
    EXPECT_NE(Pixel(wide, 297, 0), Pixel(wide, 299, 0));

    // Past 10000 source pixels the truncated factor would step beyond the
    // source: 30000 to 29999 gives xs = 9999 and sx(29998) = 30001.
    CDibIterator huge, resized;
    MakeImage(huge, 30000, 2, ePixelGrey8, 3);
    ASSERT_FALSE(ResizeDib(nullptr, &huge, &resized, 29999, 2));
    // 29998 x 10000 / 9999 is 30001, two past the last column, and is held at 29999.
    EXPECT_EQ(Pixel(resized, 29998, 0), Pixel(huge, 29999, 0));
    CDibIterator tall, shorter;
    // The same numbers for rows, which have their own factor and limit.
    MakeImage(tall, 1, 30000, ePixelIndexed1, 4);
    ASSERT_FALSE(ResizeDib(nullptr, &tall, &shorter, 1, 29999));
    EXPECT_EQ(Pixel(shorter, 0, 29998), Pixel(tall, 0, 29999));

    // Sizes outside 1 to 32767, a factor that truncates to 0, formats without a sampler.
    CDibIterator indexedAlpha, out;
    ASSERT_FALSE(indexedAlpha.Create(4, 4, ePixelIndexedAlpha8));
    CDibIterator twentyThousand;
    // One column from 20000 gives a factor of 0.5, truncated to 0. It must be refused because
    // source positions are found by dividing by it.
    MakeImage(twentyThousand, 20000, 1, ePixelGrey8, 5);
    EXPECT_EQ(ResizeDib(nullptr, &source, &out, 32768, 10), eErrInvalidParameter);
    EXPECT_EQ(ResizeDib(nullptr, &source, &out, 10, -1), eErrInvalidParameter);
    EXPECT_EQ(ResizeDib(nullptr, &source, &out, 0, 10), eErrInvalidParameter);
    EXPECT_EQ(ResizeDib(nullptr, &twentyThousand, &out, 1, 1), eErrInvalidParameter);
    EXPECT_EQ(ResizeDib(nullptr, &indexedAlpha, &out, 8, 8), eErrInvalidParameter);
    // The refusals share one destination, so this covers all five.
    EXPECT_FALSE(out.IsValid());
    // The largest side accepted. Its last column gives 32766 x 10000 = 327660000, which still fits
    // in a 32-bit int.
    ASSERT_FALSE(ResizeDib(nullptr, &source, &out, 32767, 1));
    EXPECT_EQ(out.GetWidth(), 32767);
}

}  // namespace
