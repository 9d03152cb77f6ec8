/*
 * Checks the scans that find the bounding rectangle of the pixels in an 8-bit image that are not
 * zero or not white, and the variant that looks at one channel of a colour image. SMask stores the
 * same pixels in a CRowIterator and a CDibIterator, so one expectation can be run on both buffer
 * kinds. Expected values come from hand-worked cases and from ImageMagick's trim box, which needs
 * its convert tool and a temporary directory. Rectangles are half-open: right and bottom lie one
 * past the last used pixel.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pixel/UsedRect.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

namespace {

// One 8-bit image in both buffer kinds.
struct SMask {
    // Copies row by row, as the buffers may space their rows differently from the packed input,
    // which must hold width * height bytes. Error results convert to true on failure, hence
    // EXPECT_FALSE for a call that should succeed.
    SMask(int width, int height, const std::vector<uint8_t>& pixels) {
        EXPECT_FALSE(banded.Create(width, height, ePixelGrey8));
        EXPECT_FALSE(contiguous.CreateGrey8(width, height));
        for (int y = 0; y < height; ++y) {
            BYTE* row = nullptr;
            EXPECT_FALSE(banded.GetRow(&row, y));
            std::memcpy(row, pixels.data() + size_t(y) * width, size_t(width));
            banded.ReleaseRow(y);
            EXPECT_FALSE(contiguous.GetRow(&row, y));
            std::memcpy(row, pixels.data() + size_t(y) * width, size_t(width));
            contiguous.ReleaseRow(y);
        }
    }
    CRowIterator banded;
    CDibIterator contiguous;
};

void ExpectRect(const RECT& r, LONG left, LONG top, LONG right, LONG bottom) {
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, bottom);
}

class UsedRect : public kff_test::CNoLeakTest {};

TEST_F(UsedRect, Fixtures) {
    // Width 13 is three 32-bit words and one byte over, so pixel 12 tests the bytes after the last
    // full word; width 6 leaves two such bytes, pixels 4 and 5. In the 7 x 5 case the pixels (4,
    // 0) and (1, 4) give left 1, top 0, right 4 + 1 = 5 and bottom 4 + 1 = 5. In the white scans
    // both 0x80 and 254 count as used.
    struct {
        const char* name;
        int width, height;
        std::vector<std::pair<int, int>> used;  // pixels set to `value`
        int fill, value;
        bool white;
        RECT expected;
        bool smaller;
    } cases[] = {
        {"all zero", 10, 10, {}, 0, 0, false, {0, 0, 0, 0}, true},
        {"one pixel", 10, 10, {{3, 7}}, 0, 1, false, {3, 7, 4, 8}, true},
        {"in the tail of 6", 6, 3, {{5, 1}}, 0, 9, false, {5, 1, 6, 2}, true},
        {"in the tail of 13", 13, 2, {{12, 0}}, 0, 9, false, {12, 0, 13, 1}, true},
        {"tail and groups", 7, 5, {{4, 0}, {1, 4}}, 0, 2, false, {1, 0, 5, 5}, true},
        {"all white", 9, 4, {}, 255, 0, true, {0, 0, 0, 0}, true},
        {"all grey", 9, 4, {}, 0x80, 0, true, {0, 0, 9, 4}, false},
        {"white with one dark", 8, 8, {{0, 7}}, 255, 254, true, {0, 7, 1, 8}, true},
        {"corners", 12, 6, {{0, 0}, {11, 5}}, 0, 1, false, {0, 0, 12, 6}, false},
        {"one column", 1, 5, {{0, 2}}, 0, 1, false, {0, 2, 1, 3}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pixels(size_t(c.width) * c.height, uint8_t(c.fill));
        for (const auto& p : c.used) pixels[size_t(p.second) * c.width + p.first] = uint8_t(c.value);
        SMask mask(c.width, c.height, pixels);
        // Both outputs start with values the scan must not return, so an output left unwritten
        // fails the checks.
        RECT r{-1, -1, -1, -1};
        bool smaller = !c.smaller;
        using FBanded = CErrorAutoThrow (*)(const CRowIterator*, RECT*, bool*);
        using FContiguous = CErrorAutoThrow (*)(const CDibIterator*, RECT*, bool*);
        // The scan names are overloaded for the two iterator types. The casts pick one overload
        // each and give both branches of the conditional the same type.
        const FBanded scanBanded = c.white ? FBanded(FindUsedRectNonWhite) : FBanded(FindUsedRectNonZero);
        const FContiguous scanContiguous =
            c.white ? FContiguous(FindUsedRectNonWhite) : FContiguous(FindUsedRectNonZero);
        ASSERT_FALSE(scanBanded(&mask.banded, &r, &smaller));
        ExpectRect(r, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom);
        EXPECT_EQ(smaller, c.smaller);
        r = RECT{-1, -1, -1, -1};
        smaller = !c.smaller;
        ASSERT_FALSE(scanContiguous(&mask.contiguous, &r, &smaller));
        ExpectRect(r, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom);
        EXPECT_EQ(smaller, c.smaller);
        // The last argument is the value that counts as unused. The two zeros are the size
        // reported for an iterator without storage, which does not apply to this mask.
        ASSERT_FALSE(GetUsedRect(mask.banded, 0, 0, &r, c.white ? 255 : 0));
        ExpectRect(r, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom);
    }
}

TEST_F(UsedRect, OriginsErrorsAndEmptyIterators) {
    std::vector<uint8_t> pixels(8 * 4, 0);
    pixels[2 * 8 + 5] = 7;
    SMask mask(8, 4, pixels);
    // Results are moved by the image's position.
    mask.banded.m_rcImage = RECT{100, 200, 108, 204};
    RECT r{};
    ASSERT_FALSE(GetUsedRect(mask.banded, 0, 0, &r, 0));
    ExpectRect(r, 105, 202, 106, 203);
    CDibIterator view;
    // The view is given the origin (30, 40), so the pixel at column 5, row 2 is expected at (35,
    // 42).
    ASSERT_FALSE(view.CreateFromDibHandle(mask.contiguous.m_pBlock, CDibIterator::kWholeImage, 30, 40, ePixelNone));
    ASSERT_FALSE(GetUsedRect(view, 0, 0, &r, 0));
    ExpectRect(r, 35, 42, 36, 43);
    // Nothing used: no position added.
    std::vector<uint8_t> zeros(16, 0);
    SMask empty(4, 4, zeros);
    empty.banded.m_rcImage = RECT{50, 50, 54, 54};
    ASSERT_FALSE(GetUsedRect(empty.banded, 0, 0, &r, 0));
    ExpectRect(r, 0, 0, 0, 0);

    // Without storage: the size passed in.
    CRowIterator none;
    CDibIterator noDib;
    ASSERT_FALSE(GetUsedRect(none, 17, 9, &r, 0));
    ExpectRect(r, 0, 0, 17, 9);
    ASSERT_FALSE(GetUsedRect(noDib, 3, 4, &r, 255));
    ExpectRect(r, 0, 0, 3, 4);

    // Not 8 bits a pixel, or no output.
    CRowIterator rgb;
    ASSERT_FALSE(rgb.Create(4, 4, ePixelRGB24));
    CDibIterator rgbDib;
    ASSERT_FALSE(rgbDib.CreateRGB24(4, 4));
    bool smaller;
    EXPECT_EQ(GetUsedRect(rgb, 4, 4, &r, 0), eErrInvalidParameter);
    EXPECT_EQ(GetUsedRect(rgbDib, 4, 4, &r, 0), eErrInvalidParameter);
    // The cast selects the CRowIterator overload; a bare nullptr would fit both and not compile.
    EXPECT_EQ(FindUsedRectNonZero(static_cast<const CRowIterator*>(nullptr), &r, &smaller), eErrInvalidParameter);
    EXPECT_EQ(FindUsedRectNonZero(&mask.banded, nullptr, &smaller), eErrInvalidParameter);
    EXPECT_EQ(FindUsedRectNonWhite(&mask.contiguous, &r, nullptr), eErrInvalidParameter);
    EXPECT_EQ(GetUsedRect(mask.banded, 0, 0, nullptr, 0), eErrInvalidParameter);

    // A grey view of an RGB image has 8-bit rows and is scanned through its copies.
    CRowIterator grey(rgb);
    ASSERT_FALSE(grey.SetAccessPixelFormat(ePixelGrey8, eAccessRead));
    ASSERT_FALSE(FindUsedRectNonZero(&grey, &r, &smaller));
    ExpectRect(r, 0, 0, 0, 0);
}

TEST_F(UsedRect, WordTests) {
    for (int count = 0; count <= 9; ++count) {
        for (int at = -1; at < count; ++at) {
            std::vector<uint32_t> zeros(size_t(count) + 1, 0), ones(size_t(count) + 1, 0xFFFFFFFFu);
            // One word beyond the count is set and must not be seen.
            zeros[size_t(count)] = 1;
            ones[size_t(count)] = 0;
            if (at >= 0) {
                // The set bit lies outside the lowest byte, so a test that looked at that byte
                // alone would miss it. The white pattern clears the same bit.
                zeros[size_t(at)] = 0x100;
                ones[size_t(at)] = 0xFFFFFEFFu;
            }
            EXPECT_EQ(RowHasNonZero(zeros.data(), count), at >= 0) << count << " " << at;
            EXPECT_EQ(RowHasNonWhite(ones.data(), count), at >= 0) << count << " " << at;
        }
    }
    // Column tests: bytes 1 and 2 of the word at pixel 4 in two different rows.
    std::vector<uint8_t> pixels(12 * 3, 0);
    pixels[0 * 12 + 4 + 2] = 1;
    pixels[2 * 12 + 4 + 1] = 1;
    SMask mask(12, 3, pixels);
    // The result is a byte position within the four-byte column, taken over all the rows given,
    // not a row number. Row 0 has byte 2 set and row 2 has byte 1: over three rows the first is 1
    // and the last 2, while over two rows row 2 drops out and the first becomes 2. A column with
    // nothing set gives -1.
    EXPECT_EQ(FirstNonZeroByteInColumn(mask.banded, 4, 3), 1);
    EXPECT_EQ(LastNonZeroByteInColumn(mask.contiguous, 4, 3), 2);
    EXPECT_EQ(FirstNonZeroByteInColumn(mask.contiguous, 4, 2), 2);
    EXPECT_EQ(FirstNonZeroByteInColumn(mask.banded, 0, 3), -1);
    std::vector<uint8_t> white(12 * 3, 255);
    white[1 * 12 + 8 + 3] = 0;
    SMask light(12, 3, white);
    EXPECT_EQ(FirstNonWhiteByteInColumn(light.banded, 8, 3), 3);
    EXPECT_EQ(LastNonWhiteByteInColumn(light.contiguous, 8, 3), 3);
    EXPECT_EQ(LastNonWhiteByteInColumn(light.banded, 4, 3), -1);
}

// Random sparse masks of widths 1 to 13 (every tail length) against
// ImageMagick's trim box of the same image with a one-pixel border.
TEST_F(UsedRect, AgreesWithImageMagickTrim) {
    kff_test::CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::mt19937 engine(17);
    struct SCase {
        int width, height;
        bool white;
        std::vector<uint8_t> pixels;
    };
    std::vector<SCase> cases;
    for (int width = 1; width <= 13; ++width) {
        for (bool white : {false, true}) {
            for (int k = 0; k < 3; ++k) {
                const int height = 1 + int(engine() % 9);
                SCase c{width, height, white, std::vector<uint8_t>(size_t(width) * height, white ? 255 : 0)};
                const int count = 1 + int(engine() % 3);
                for (int i = 0; i < count; ++i) {
                    // Values run from 1 to 254, so a drawn pixel counts as used on a black and on
                    // a white background, and with at least one drawn the result is not empty.
                    const uint8_t value = uint8_t(1 + engine() % 254);
                    c.pixels[engine() % c.pixels.size()] = value;
                }
                cases.push_back(std::move(c));
            }
        }
    }
    // One convert run per background, as the border colour is a setting for the whole command.
    // `listed` keeps the cases in the order of the file arguments, so line i of the output belongs
    // to listed[i].
    for (bool white : {false, true}) {
        std::string files;
        std::vector<const SCase*> listed;
        for (const SCase& c : cases) {
            if (c.white != white) continue;
            const std::string path = dir.File("m" + std::to_string(listed.size()) + (white ? "w" : "b") + ".pgm");
            const std::string head = "P5\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
            std::vector<uint8_t> file(head.begin(), head.end());
            file.insert(file.end(), c.pixels.begin(), c.pixels.end());
            ASSERT_TRUE(kff_test::WriteBytes(path, file));
            files += " " + path;
            listed.push_back(&c);
        }
        // The border frames the image in the background colour, so trim removes that colour even
        // when used pixels touch the edge. %@ prints the trim box as width, height, x and y, here
        // one line per image.
        const std::string out = kff_test::RunToolCapture(std::string(kff_test::kConvert) + files + " -bordercolor " +
                                                         (white ? "white" : "black") +
                                                         " -border 1 -format \"%@\\n\" info:");
        std::istringstream lines(out);
        std::string line;
        size_t i = 0;
        for (; std::getline(lines, line) && i < listed.size(); ++i) {
            int w = 0, h = 0, x = 0, y = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y), 4) << line;
            const SCase& c = *listed[i];
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (white ? " white" : " black"));
            SMask mask(c.width, c.height, c.pixels);
            RECT banded{}, contiguous{};
            ASSERT_FALSE(GetUsedRect(mask.banded, 0, 0, &banded, white ? 255 : 0));
            ASSERT_FALSE(GetUsedRect(mask.contiguous, 0, 0, &contiguous, white ? 255 : 0));
            // The border moved everything by one pixel, so 1 is taken off: a lone used pixel at
            // (0, 0) is reported as 1x1+1+1 and gives (0, 0, 1, 1).
            ExpectRect(banded, x - 1, y - 1, x - 1 + w, y - 1 + h);
            ExpectRect(contiguous, x - 1, y - 1, x - 1 + w, y - 1 + h);
        }
        EXPECT_EQ(i, listed.size()) << out;
    }
}

TEST_F(UsedRect, ChannelRectangles) {
    RECT r{};
    // No alpha to ask for: the whole image.
    CDibIterator rgb;
    ASSERT_FALSE(rgb.CreateRGB24(6, 4));
    EXPECT_TRUE(GetChannelUsedRect(&rgb, &r, eChannelAlpha));
    ExpectRect(r, 0, 0, 6, 4);

    // Alpha 0 everywhere: nothing, and the starting rectangle.
    CDibIterator rgba;
    ASSERT_FALSE(rgba.CreateRGBA32(6, 4));
    EXPECT_FALSE(GetChannelUsedRect(&rgba, &r, eChannelAlpha));
    // With nothing found, the start values remain: left and top at the last pixel, right and
    // bottom at 0. Callers must go by the return value, while the scans tested above give an
    // all-zero rectangle.
    ExpectRect(r, 5, 3, 0, 0);
    // Alpha at (4, 1) and (1, 2); green at (5, 3).
    BYTE* row = nullptr;
    ASSERT_FALSE(rgba.GetRow(&row, 1));
    row[4 * 4 + 3] = 9;
    rgba.ReleaseRow(1);
    ASSERT_FALSE(rgba.GetRow(&row, 2));
    row[1 * 4 + 3] = 9;
    rgba.ReleaseRow(2);
    ASSERT_FALSE(rgba.GetRow(&row, 3));
    row[5 * 4 + 1] = 9;
    rgba.ReleaseRow(3);
    EXPECT_TRUE(GetChannelUsedRect(&rgba, &r, eChannelAlpha));
    ExpectRect(r, 1, 1, 5, 3);
    EXPECT_TRUE(GetChannelUsedRect(&rgba, &r, eChannelByte1));
    ExpectRect(r, 5, 3, 6, 4);
    EXPECT_FALSE(GetChannelUsedRect(&rgba, &r, eChannelByte2));

    // An indexed image is read as colours: red of the palette entries.
    CDibIterator indexed;
    const RGBQUAD palette[2] = {{0, 0, 0, 0}, {0, 0, 200, 0}};
    ASSERT_FALSE(indexed.Create(9, 3, ePixelIndexed4, nullptr, palette, 2));
    ASSERT_FALSE(indexed.GetRow(&row, 1));
    // Two pixels share a byte, the left one in the high half, so byte 3 holds pixels 6 and 7, and
    // 0x01 gives pixel 7 the palette entry with red 200.
    row[3] = 0x01;  // pixel 7
    indexed.ReleaseRow(1);
    EXPECT_TRUE(GetChannelUsedRect(&indexed, &r, eChannelByte2));
    ExpectRect(r, 7, 1, 8, 2);
    EXPECT_EQ(indexed.GetAccessPixelFormat(), ePixelIndexed4);  // the image's own access is unchanged
    EXPECT_FALSE(GetChannelUsedRect(nullptr, &r, eChannelAlpha));
}

}  // namespace
