/*
 * Checks the nearest-colour search in a palette and the contents of the built-in palette tables.
 * The search tests hand FindNearestPaletteIndex raw palette bytes with an entry count and a byte
 * stride, and compare the index it returns. The table tests first compare the pointers returned
 * for different pairs of count and format, then the colours behind them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pixel/Palette.h"

namespace {

// The search takes bytes and a stride, so callers pair this view with a stride of 4, the size of
// an RGBQUAD.
const BYTE* Bytes(const RGBQUAD* palette) { return reinterpret_cast<const BYTE*>(palette); }

TEST(Palette, NearestEntryCases) {
    // RGBQUAD initialisers run blue, green, red, reserved, so {0, 0, 255, 0} is red, while the
    // queries below are given red first.
    const RGBQUAD blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // Entries 2 and 5 are both pure red; 3 and 4 are at equal distance from (0, 0, 100).
    const RGBQUAD ties[6] = {{0, 0, 0, 0},   {255, 0, 0, 0}, {0, 0, 255, 0},
                             {120, 0, 0, 0}, {80, 0, 0, 0},  {0, 0, 255, 0}};
    struct {
        const RGBQUAD* palette;
        int n;
        int r, g, b;
        int expected;
    } cases[] = {
        {blackWhite, 2, 100, 100, 100, 0}, {blackWhite, 2, 200, 200, 200, 1},
        {blackWhite, 2, 128, 128, 128, 1},                           // 3 x 127^2 against 3 x 128^2
        {blackWhite, 2, 127, 128, 127, 0}, {ties, 6, 255, 0, 0, 2},  // exact at 2 and 5: the lower index
        {ties, 6, 0, 0, 100, 3},  // distance 20^2 to entries 3 and 4: the lower index
        {ties, 6, 250, 10, 10, 2},         {ties, 6, 0, 0, 0, 0},
        {blackWhite, 0, 255, 255, 255, 0}, {blackWhite, -3, 255, 255, 255, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindNearestPaletteIndex(c.r, c.g, c.b, Bytes(c.palette), c.n, 4), c.expected)
            << c.r << "," << c.g << "," << c.b;
    }
    // A null palette gives index 0 even though the count claims five entries.
    EXPECT_EQ(FindNearestPaletteIndex(1, 2, 3, nullptr, 5, 4), 0);
}

TEST(Palette, NearestEntryOfThreeByteEntries) {
    const BYTE triples[] = {0, 0, 0, 10, 20, 30, 30, 20, 10};  // blue, green, red
    // With red and blue swapped this would find entry 2; the next query is one red step away from
    // entry 2.
    EXPECT_EQ(FindNearestPaletteIndex(30, 20, 10, triples, 3, 3), 1);
    EXPECT_EQ(FindNearestPaletteIndex(10, 20, 31, triples, 3, 3), 2);
}

TEST(Palette, ExactMatchEndsTheSearch) {
    // A count far beyond the one real entry: only an exit at the exact match
    // keeps the search inside the array (the sanitizer build would see it).
    const RGBQUAD one[1] = {{7, 8, 9, 0}};
    EXPECT_EQ(FindNearestPaletteIndex(9, 8, 7, Bytes(one), 1 << 20, 4), 0);
}

TEST(Palette, GreyRampAndDefaultTables) {
    const RGBQUAD* ramp = GetGreyRampPalette();
    ASSERT_EQ(ramp, GetGreyRampPalette());
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(ramp[i].rgbBlue, i);
        EXPECT_EQ(ramp[i].rgbGreen, i);
        EXPECT_EQ(ramp[i].rgbRed, i);
        EXPECT_EQ(ramp[i].rgbReserved, 0);
    }

    // With a count of -1 the format picks the table; the pointer checks below show a count of 2,
    // 16 or 256 overriding the format.
    const RGBQUAD* bw = GetDefaultPalette(-1, ePixelIndexed1);
    EXPECT_EQ(bw[0].rgbRed, 0);
    EXPECT_EQ(bw[1].rgbBlue, 255);
    EXPECT_EQ(GetDefaultPalette(2, ePixelIndexed8), bw);

    // Sixteen colours as (red, green, blue).
    const int sixteen[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    const RGBQUAD* sixteenTable = GetDefaultPalette(-1, ePixelIndexed4);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(sixteenTable[i].rgbRed, sixteen[i][0]) << i;
        EXPECT_EQ(sixteenTable[i].rgbGreen, sixteen[i][1]) << i;
        EXPECT_EQ(sixteenTable[i].rgbBlue, sixteen[i][2]) << i;
    }
    EXPECT_EQ(GetDefaultPalette(16, ePixelIndexed8), sixteenTable);

    const RGBQUAD* cube = GetDefaultPalette(100, ePixelIndexedAlpha8);
    EXPECT_EQ(GetDefaultPalette(256, ePixelIndexed4), cube);
    for (int i = 0; i < 256; ++i) {
        // Blue varies fastest and red slowest, in six levels 51 apart: entry 100 is 2 * 36 + 4 * 6
        // + 4, so red 102, green 204, blue 204. Entries from 216 on are black.
        const int blue = i < 216 ? (i % 6) * 51 : 0;
        const int green = i < 216 ? ((i / 6) % 6) * 51 : 0;
        const int red = i < 216 ? (i / 36) * 51 : 0;
        EXPECT_EQ(cube[i].rgbBlue, blue) << i;
        EXPECT_EQ(cube[i].rgbGreen, green) << i;
        EXPECT_EQ(cube[i].rgbRed, red) << i;
    }
    EXPECT_EQ(GetDefaultPalette(-1, ePixelRGB24), nullptr);
}

}  // namespace
