/*
 * Tests the colour type: storing a colour in one form and reading it in another, finding palette
 * entries, comparing colours, and the conversion from RGB to HSL. Most getters return an error
 * object that is false on success, hence the ASSERT_FALSE around them, while the single-channel
 * getters answer -1 for an invalid colour. A colour can also carry a palette index, which survives
 * even when the index lies outside the palette and the colour itself is invalid. IsSimilar takes
 * its mode with the call; Matches follows the rule set by SetCompareMode, which Assign leaves as
 * it is.
 */
#include <gtest/gtest.h>

#include "pixel/ColorRef.h"

namespace {

// RGBQUAD lists blue first: entry 1 is pure red, and entry 3 is red 30, green 20, blue 10.
const RGBQUAD kPalette[4] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}, {10, 20, 30, 0}};
// The first four entries repeat kPalette, so an index below 4 means the same colour in both; index
// 5 exists only here.
const RGBQUAD kPalette8[8] = {{0, 0, 0, 0}, {0, 0, 255, 0},  {255, 255, 255, 0}, {10, 20, 30, 0},
                              {1, 1, 1, 0}, {40, 50, 60, 0}, {2, 2, 2, 0},       {3, 3, 3, 0}};

TEST(ColorRef, SettersStoreSixteenBitChannels) {
    CColorRef c;
    // No alpha is given, so the colour becomes opaque. An 8-bit value v is read back as v * 257,
    // which takes 255 to exactly 65535.
    c.SetRGB(255, 0, 0);
    uint32_t r, g, b, a;
    c.GetRGBA16(&r, &g, &b, &a);
    EXPECT_EQ(r, 65535u);
    EXPECT_EQ(g, 0u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(a, 65535u);
    // The preset value shows that all four bytes are written: the top byte comes back 0 although
    // the colour's alpha is 255. Red is the lowest byte.
    COLORREF ref = 0xDEADBEEF;
    EXPECT_FALSE(c.GetCOLORREF(&ref).IsError());
    EXPECT_EQ(ref, 0x000000FFu);

    c.SetRGBA(1, 2, 3, 4);
    c.GetRGBA16(&r, &g, &b, &a);
    EXPECT_EQ(r, 257u);
    EXPECT_EQ(b, 3u * 257u);
    EXPECT_EQ(a, 4u * 257u);
}

TEST(ColorRef, EveryFormRoundTrips) {
    CColorRef c;
    c.SetCOLORREFAlpha(0x80302010u);  // alpha 0x80, blue 0x30, green 0x20, red 0x10
    uint32_t packed = 0;
    ASSERT_FALSE(c.GetCOLORREFAlpha(&packed));
    EXPECT_EQ(packed, 0x80302010u);
    RGBQUAD quad{};
    ASSERT_FALSE(c.GetRGBQuad(&quad));
    EXPECT_EQ(quad.rgbBlue, 0x30);
    EXPECT_EQ(quad.rgbGreen, 0x20);
    EXPECT_EQ(quad.rgbRed, 0x10);
    EXPECT_EQ(quad.rgbReserved, 0x80);
    RGBTRIPLE triple{};
    ASSERT_FALSE(c.GetRGBTriple(&triple));
    EXPECT_EQ(triple.rgbtBlue, 0x30);
    EXPECT_EQ(triple.rgbtRed, 0x10);
    int r, g, b, a;
    ASSERT_FALSE(c.GetRGBAInts(&r, &g, &b, &a));
    EXPECT_EQ(r, 0x10);
    EXPECT_EQ(g, 0x20);
    EXPECT_EQ(b, 0x30);
    EXPECT_EQ(a, 0x80);
    EXPECT_EQ(c.GetRed(), 0x10);
    EXPECT_EQ(c.GetGreen(), 0x20);
    EXPECT_EQ(c.GetBlue(), 0x30);
    EXPECT_EQ(c.GetAlpha(), 0x80);

    CColorRef d;
    // Here the reserved byte is taken as alpha, 0x80. A triple has no such byte, so the next
    // setter must make the colour opaque again.
    d.SetRGBQuad(&quad);
    EXPECT_EQ(d.GetAlpha(), 0x80);
    d.SetRGBTriple(&triple);
    EXPECT_EQ(d.GetAlpha(), 255);
    EXPECT_EQ(d.GetBlue(), 0x30);
    // Blue is the high byte and red the low one: 0x11 is blue, 0x22 green, 0x33 red.
    d.SetCOLORREF(0x00112233u);
    EXPECT_EQ(d.GetRed(), 0x33);
    EXPECT_EQ(d.GetBlue(), 0x11);
    EXPECT_EQ(CColorRef(0x00112233u).GetGreen(), 0x22);

    d.SetAlpha(9);
    EXPECT_EQ(d.GetAlpha(), 9);
    EXPECT_EQ(d.GetRed(), 0x33);
}

TEST(ColorRef, GreyFromColourUsesTheLuminanceWeights) {
    // The expected greys agree with (77 r + 151 g + 28 b) >> 8: red gives 19635 >> 8 = 76, blue
    // 7140 >> 8 = 27. The weights add up to 256, so white stays 255.
    struct {
        BYTE r, g, b;
        int grey;
    } cases[] = {{255, 0, 0, 76}, {0, 0, 255, 27}, {0, 255, 0, 150}, {255, 255, 255, 255}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        // Alpha has no part in the grey value and must come back unchanged.
        CColorRef colour(c.r, c.g, c.b, 77);
        BYTE grey = 0, alpha = 0;
        ASSERT_FALSE(colour.GetGreyAlpha(&grey, &alpha));
        EXPECT_EQ(grey, c.grey);
        EXPECT_EQ(alpha, 77);
        int gi = 0;
        ASSERT_FALSE(colour.GetGrey(&gi));
        EXPECT_EQ(gi, c.grey);
    }
    CColorRef c;
    c.SetGreyAlpha(90, 40);
    BYTE pair[2] = {};
    ASSERT_FALSE(c.GetGreyAlphaPair(pair));
    EXPECT_EQ(pair[0], 90);
    EXPECT_EQ(pair[1], 40);
    // In memory the pair is grey, then alpha, for the setter as for the getter above.
    const BYTE stored[2] = {12, 34};
    c.SetGreyAlpha(stored);
    EXPECT_EQ(c.GetRed(), 12);
    EXPECT_EQ(c.GetAlpha(), 34);
    // Setting grey alone replaces the alpha of 34 left by the call before with 255.
    c.SetGrey(200);
    EXPECT_EQ(c.GetAlpha(), 255);
    EXPECT_EQ(c.GetGrey16(), 200u * 257u);
}

TEST(ColorRef, InvalidColoursAnswer101OrMinusOne) {
    // A default-constructed colour is invalid and has no index, so even a palette in the last
    // check cannot give it a colour.
    const CColorRef empty;
    BYTE r, g, b, a;
    EXPECT_EQ(empty.GetRGBA(&r, &g, &b, &a), eErrInvalidParameter);
    EXPECT_EQ(empty.GetRed(), -1);
    EXPECT_EQ(empty.GetAlpha(), -1);
    EXPECT_EQ(empty.GetGreyAlpha(&g, &a), eErrInvalidParameter);
    int index;
    EXPECT_EQ(empty.GetIndex(&index), eErrInvalidParameter);
    EXPECT_EQ(empty.GetRGBA(&r, &g, &b, &a, 4, kPalette), eErrInvalidParameter);
}

TEST(ColorRef, PaletteSetterTakesTheNearestEntry) {
    CColorRef c(250, 5, 5, 128, 4, kPalette);  // nearest: pure red, entry 1
    int index = -1, alpha = -1;
    ASSERT_FALSE(c.GetIndexAlpha(&index, &alpha, 4, kPalette));
    EXPECT_EQ(index, 1);
    // Alpha is the caller's 128; the entry's reserved byte, 0, is not used.
    EXPECT_EQ(alpha, 128);
    // The colour itself became the entry's.
    EXPECT_EQ(c.GetRed(), 255);
    EXPECT_EQ(c.GetGreen(), 0);
    BYTE i8 = 0, a8 = 0;
    ASSERT_FALSE(c.GetIndexAlpha8(&i8, &a8, 4, kPalette));
    EXPECT_EQ(i8, 1);

    // Read against a palette, a valid colour answers its nearest entry's colour.
    CColorRef plain(9, 21, 31, 200);
    BYTE r, g, b, a;
    // (9, 21, 31) is 21, 1 and 21 away from entry 3 but 9, 21 and 31 from black, which makes
    // squares of 883 against 1483. Alpha stays the colour's own 200.
    ASSERT_FALSE(plain.GetRGBA(&r, &g, &b, &a, 4, kPalette));
    EXPECT_EQ(r, 30);
    EXPECT_EQ(g, 20);
    EXPECT_EQ(b, 10);
    EXPECT_EQ(a, 200);
    // Without an index it still finds the nearest entry.
    ASSERT_FALSE(plain.GetIndex(&index, 4, kPalette));
    EXPECT_EQ(index, 3);
    // The lookups above stored nothing: without a palette this colour still has no index to give.
    EXPECT_EQ(plain.GetIndex(&index), eErrInvalidParameter);
}

TEST(ColorRef, IndexOutsideThePaletteMakesTheColourInvalid) {
    CColorRef c;
    // The index is kept although the palette has four entries; only the colour becomes invalid.
    c.SetIndexAlpha(5, 255, 4, kPalette);
    int index = -1;
    ASSERT_FALSE(c.GetIndex(&index));
    EXPECT_EQ(index, 5);
    BYTE r, g, b, a;
    EXPECT_EQ(c.GetRGBA(&r, &g, &b, &a), eErrInvalidParameter);
    // With the palette, the stored index must lie inside it.
    EXPECT_EQ(c.GetRGBA(&r, &g, &b, &a, 4, kPalette), eErrInvalidParameter);
    // Against eight entries the stored index 5 is valid, and {40, 50, 60} reads as red 60, blue
    // 40.
    ASSERT_FALSE(c.GetRGBA(&r, &g, &b, &a, 8, kPalette8));
    EXPECT_EQ(r, 60);
    EXPECT_EQ(b, 40);

    // A valid index makes the colour valid again, opaque despite the entry's reserved 0.
    c.SetIndex(2, 4, kPalette);
    ASSERT_FALSE(c.GetRGBA(&r, &g, &b, &a));
    EXPECT_EQ(r, 255);
    EXPECT_EQ(a, 255);
    // A stored index whose entry matches is answered as it is.
    const RGBQUAD twins[3] = {{255, 255, 255, 0}, {0, 0, 0, 0}, {255, 255, 255, 0}};
    c.SetIndex(2, 3, twins);
    // Entries 0 and 2 are equal, so a search that keeps the first best entry would answer 0.
    ASSERT_FALSE(c.GetIndex(&index, 3, twins));
    EXPECT_EQ(index, 2);
}

TEST(ColorRef, EmptyPaletteReadsNoEntry) {
    // A palette of no entries has nothing to give; nothing outside it is read.
    const RGBQUAD none[1] = {{1, 2, 3, 0}};
    CColorRef c(40, 50, 60, 255, 0, none);
    EXPECT_EQ(c.GetRed(), 40);
    BYTE r, g, b, a;
    EXPECT_EQ(c.GetRGBA(&r, &g, &b, &a, 0, none), eErrInvalidParameter);
    int index = -1;
    // Unlike GetRGBA this succeeds, with 0, so a caller must not take the answer as proof that an
    // entry exists.
    ASSERT_FALSE(c.GetIndex(&index, 0, none));
    EXPECT_EQ(index, 0);
}

TEST(ColorRef, AssignKeepsTheComparisonRule) {
    CColorRef a(10, 10, 10, 255);
    a.SetCompareMode(3);
    CColorRef b(200, 200, 200, 255);
    // The index replaces the grey with entry 1, red, so Assign has a colour, an alpha and an index
    // to carry over.
    b.SetIndexAlpha(1, 7, 4, kPalette);
    a.Assign(b);
    EXPECT_EQ(a.GetRed(), 255);
    EXPECT_EQ(a.GetAlpha(), 7);
    // Rule 3 (luminance) still decides: these differ per channel but not in luminance.
    const CColorRef x(100, 100, 100, 255);
    CColorRef y(130, 87, 100, 255);  // 30 x 130 + 59 x 87 + 11 x 100 = 10133; x: 10000
    // The alphas, 7 and 9, differ, but the luminance rule does not compare them.
    EXPECT_TRUE(a.Matches(1, 1, CColorRef(255, 0, 0, 9)));
    a.Assign(x);
    EXPECT_FALSE(a.Matches(1, 1, y));  // 133 > 127
    EXPECT_TRUE(a.Matches(1, 2, y));   // within 255
}

// Values outside 0 to 255 would wrap: 256 becomes 0.
CColorRef Rgba(int r, int g, int b, int a) {
    return CColorRef(static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b), static_cast<BYTE>(a));
}

TEST(ColorRef, IsSimilarByMode) {
    const CColorRef invalid;
    // Tolerance is a percentage of 255, cut to a whole number: 10 gives 25, 99 gives 252. Half of
    // that bounds the hue, 12 for tolerance 10. Luminance uses the weights 30, 59 and 11 unscaled,
    // with a limit of 127 for tolerance 1: red 4 higher is 120 and passes, 5 higher is 150 and
    // fails.
    struct {
        int mode, tolerance;
        // Two colours of alpha 0 are similar in modes 1 to 6 whatever their channels. With just
        // one of them transparent, modes 1 and 4 say no even at tolerance 100, while mode 5
        // compares the alphas alone.
        CColorRef a, b;
        bool similar;
        const char* what;
    } cases[] = {
        {1, 10, Rgba(100, 100, 100, 255), Rgba(125, 75, 100, 255), true, "channels within t = 25"},
        {1, 10, Rgba(100, 100, 100, 255), Rgba(126, 100, 100, 255), false, "red 26 away"},
        {1, 10, Rgba(100, 100, 100, 255), Rgba(100, 100, 74, 255), false, "blue 26 away"},
        {1, 200, invalid, invalid, true, "tolerance 200, invalid colours"},
        {2, 250, invalid, Rgba(1, 2, 3, 4), true, "tolerance above 200"},
        {4, 200, invalid, invalid, false, "mode 4 still compares"},
        {4, 200, Rgba(1, 2, 3, 4), Rgba(250, 0, 0, 9), true, "mode 4: both opaque enough"},
        {0, 0, invalid, invalid, true, "mode 0"},
        {1, 50, invalid, Rgba(0, 0, 0, 255), false, "one invalid"},
        {1, 0, Rgba(0, 0, 0, 0), Rgba(255, 255, 255, 0), true, "both transparent, mode 1"},
        {2, 0, Rgba(0, 0, 0, 0), Rgba(255, 0, 255, 0), true, "both transparent, mode 2"},
        {3, 0, Rgba(0, 0, 0, 0), Rgba(255, 0, 255, 0), true, "both transparent, mode 3"},
        {4, 0, Rgba(0, 0, 0, 0), Rgba(255, 0, 255, 0), true, "both transparent, mode 4"},
        {5, 0, Rgba(0, 0, 0, 0), Rgba(255, 0, 255, 0), true, "both transparent, mode 5"},
        {6, 0, Rgba(0, 0, 0, 0), Rgba(255, 0, 255, 0), true, "both transparent, mode 6"},
        {1, 100, Rgba(0, 0, 0, 0), Rgba(0, 0, 0, 255), false, "one transparent, mode 1"},
        {4, 100, Rgba(0, 0, 0, 0), Rgba(0, 0, 0, 255), false, "one transparent, mode 4"},
        {5, 100, Rgba(0, 0, 0, 0), Rgba(0, 0, 0, 255), true, "one transparent, mode 5 within t"},
        {5, 99, Rgba(0, 0, 0, 0), Rgba(0, 0, 0, 255), false, "one transparent, mode 5 beyond t = 252"},
        {5, 10, Rgba(0, 0, 0, 100), Rgba(9, 9, 9, 125), true, "alpha 25 away"},
        {5, 10, Rgba(0, 0, 0, 100), Rgba(0, 0, 0, 126), false, "alpha 26 away"},
        {3, 1, Rgba(100, 100, 100, 255), Rgba(104, 100, 100, 255), true, "luminance 120 <= 127"},
        {3, 1, Rgba(100, 100, 100, 255), Rgba(105, 100, 100, 255), false, "luminance 150 > 127"},
        {2, 10, Rgba(255, 0, 0, 255), Rgba(255, 40, 0, 255), true, "hue 7 <= 12, same saturation"},
        {2, 10, Rgba(255, 0, 0, 255), Rgba(255, 80, 0, 255), false, "hue 13 > 12"},
        {2, 10, Rgba(255, 0, 0, 255), Rgba(255, 0, 50, 255), true, "hue wraps: 0 against 248"},
        {2, 10, Rgba(255, 0, 0, 255), Rgba(200, 100, 100, 255), false, "same hue, saturation apart"},
        {6, 10, Rgba(255, 0, 0, 255), Rgba(255, 0, 50, 255), false, "hue without wrap: 248 away"},
        {6, 10, Rgba(255, 0, 0, 255), Rgba(200, 100, 100, 255), true, "hue only"},
        {7, 10, Rgba(1, 1, 1, 255), Rgba(1, 1, 1, 255), false, "mode outside 1 to 6"},
        {-1, 10, Rgba(1, 1, 1, 255), Rgba(1, 1, 1, 255), false, "negative mode"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a.IsSimilar(c.mode, c.tolerance, c.b), c.similar) << c.what;
}

TEST(ColorRef, MatchesUsesTheStoredRule) {
    CColorRef a = Rgba(100, 100, 100, 255);
    const CColorRef lumaTwin = Rgba(130, 87, 100, 255);  // luminance 133 away, red 30 away
    EXPECT_FALSE(a.Matches(1, 10, lumaTwin));            // rule 1 by default
    // Under this rule tolerance 2 allows 255, so the 133 between the two colours passes.
    EXPECT_EQ(a.SetCompareMode(3, 12345), 3);
    EXPECT_TRUE(a.Matches(1, 2, lumaTwin));  // the mode argument plays no part
    EXPECT_TRUE(a.Matches(6, 2, lumaTwin));
    // The return value repeats the argument even for a rule that is not taken, so it does not tell
    // whether the call had an effect.
    EXPECT_EQ(a.SetCompareMode(9), 9);  // unknown: the rule stays
    EXPECT_TRUE(a.Matches(1, 2, lumaTwin));
    // The special cases come first.
    EXPECT_TRUE(a.Matches(0, 0, Rgba(0, 255, 0, 255)));
    EXPECT_TRUE(a.Matches(1, 200, Rgba(0, 255, 0, 255)));
    // The channels are equal, yet one transparent side is enough for a refusal before the stored
    // rule is asked.
    EXPECT_FALSE(a.Matches(1, 100, Rgba(100, 100, 100, 0)));
    // This colour still has rule 1; the match at tolerance 0 comes from both alphas being 0.
    CColorRef clear = Rgba(1, 2, 3, 0);
    EXPECT_TRUE(clear.Matches(1, 0, Rgba(200, 0, 0, 0)));
    // Rule 4: this colour's alpha above 0.
    a.SetCompareMode(4);
    // The channels are 100 apart and the tolerance is 0: neither counts under this rule.
    EXPECT_TRUE(a.Matches(1, 0, Rgba(0, 0, 0, 1)));
    // Rule 5 lets one transparent colour through its alpha tolerance.
    clear.SetCompareMode(5);
    EXPECT_TRUE(clear.Matches(5, 100, Rgba(0, 0, 0, 255)));
    // Tolerance 50 allows an alpha difference of 127, and here it is 255.
    EXPECT_FALSE(clear.Matches(5, 50, Rgba(0, 0, 0, 255)));
}

TEST(ColorRef, RgbToHslCases) {
    // Hue runs round a circle of 256, so green lies at 85 and blue at 171. Lightness is half the
    // sum of the largest and smallest channel: red has 255 / 2 and an odd xor, hence 128; yellow
    // has the same half but an even xor, hence 127.
    struct {
        int r, g, b;
        int h, s, l;
    } cases[] = {
        {255, 0, 0, 0, 255, 128},
        {0, 255, 0, 85, 255, 128},
        {0, 0, 255, 171, 255, 128},
        {128, 128, 128, 0, 0, 128},
        {0, 0, 0, 0, 0, 0},
        // Lightness rounds up only when r xor g xor b is odd.
        {255, 255, 0, 43, 255, 127},
        {0, 255, 255, 128, 255, 127},
        {255, 0, 255, 213, 255, 127},
        {255, 0, 1, 0, 255, 127},  // hue 256 wraps to 0
        {200, 100, 100, 0, 122, 150},
    };
    for (const auto& c : cases) {
        // Starting from 1 shows that the zeros expected for greys and black are really written.
        BYTE h = 1, s = 1, l = 1;
        RgbToHsl(c.r, c.g, c.b, &h, &s, &l);
        EXPECT_EQ(h, c.h) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(s, c.s) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(l, c.l) << c.r << "," << c.g << "," << c.b;
    }
}

}  // namespace
