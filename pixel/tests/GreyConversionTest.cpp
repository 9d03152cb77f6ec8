/*
 * Checks the conversion of DIBs to grey, the replacement of grey palettes by the 256-step ramp,
 * and the increase of colour depth. Two helpers reduce a pixel of any tested format to its colour
 * and its alpha, so source and target can be compared although they store pixels differently. The
 * grey formula is tested first by itself; the image tests then use the same functor and colour
 * space as their reference, so they test row handling, alpha and formats rather than the formula.
 * Refused, cancelled and failed calls are checked for their error code and, in most cases, for an
 * empty target.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/GreyConversion.h"
#include "pixel/PackedDib.h"
#include "pixel/Palette.h"
#include "pixel/tests/PixelOpsTestSupport.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/render/GreyFunctor.h"
#include "platform/render/Timer.h"
#include "tests/support/NoLeakTest.h"

namespace {

using dib_test::MakeImage;
using dib_test::Pixel;

SColorSpecRGB WorkingSpace() {
    SColorSpecRGB spec{};
    // EXPECT, because ASSERT cannot be used in a function that returns a value. On failure the
    // test is marked as failed and goes on with a zeroed spec.
    EXPECT_TRUE(CColorManager::Instance()->GetColorSpecRGB(spec));
    return spec;
}

// Blue, green, red of pixel (x, y), through the palette for indexed and grey formats.
RGBQUAD Colour(const CDibIterator& image, int x, int y) {
    const uint64_t p = Pixel(image, x, y);
    // The access format describes what Pixel returns. It can differ from the native format when a
    // single channel is viewed.
    const EPixelFormat f = image.GetAccessPixelFormat();
    // The first byte of a pixel is the lowest of the value, so blue comes first. Alpha is dropped;
    // Alpha below reads it.
    if (f == ePixelRGB24 || f == ePixelRGBA32) return RGBQUAD{BYTE(p), BYTE(p >> 8), BYTE(p >> 16), 0};
    // With alpha, the index or grey level is the low byte and alpha the one above it.
    const uint32_t index = f == ePixelIndexedAlpha8 || f == ePixelGreyAlpha8 ? uint32_t(p & 0xFF) : uint32_t(p);
    if (f == ePixelGrey8 || f == ePixelGreyAlpha8) return RGBQUAD{BYTE(index), BYTE(index), BYTE(index), 0};
    // An index beyond the palette counts as black instead of reading past the table.
    return index < uint32_t(image.GetPaletteEntryCount()) ? image.GetPalette()[index] : RGBQUAD{0, 0, 0, 0};
}

// Formats without alpha count as opaque, so callers can compare any two formats without a special
// case.
int Alpha(const CDibIterator& image, int x, int y) {
    const uint64_t p = Pixel(image, x, y);
    switch (image.GetAccessPixelFormat()) {
        case ePixelIndexedAlpha8:
        case ePixelGreyAlpha8: return int(p >> 8);
        case ePixelRGBA32: return int(p >> 24);
        default: return 255;
    }
}

class GreyConversion : public kff_test::CNoLeakTest {
protected:
    // The cancel test installs a fake clock; it is taken out here even if that test stops early.
    void TearDown() override {
        timer_test::UseRealClock();
        CNoLeakTest::TearDown();
    }
};

TEST_F(GreyConversion, GreyOfTheWorkingSpace) {
    const RGBtoGrey8 grey(WorkingSpace());
    for (int v = 0; v < 256; ++v) {
        const BYTE neutral[3] = {BYTE(v), BYTE(v), BYTE(v)};
        // A neutral colour must keep its level exactly, so the tone curve and its inverse may not
        // lose a step anywhere from 0 to 255.
        ASSERT_EQ(grey(neutral), v);
    }
    // Bytes are in DIB order, blue, green, red, so red is the last of the three.
    const BYTE red[3] = {0, 0, 255}, green[3] = {0, 255, 0}, blue[3] = {255, 0, 0};
    EXPECT_GT(grey(green), grey(red));
    EXPECT_GT(grey(red), grey(blue));
    // sRGB: 255 x 0.2126 ^ (1 / 2.2) is about 126.
    EXPECT_NEAR(grey(red), 126, 3);

    // Linear tone curves and chosen weights: the levels are the weighted sums.
    SColorSpecRGB linear{};
    // Element 2 of each primary is its weight in the grey level. The three add up to 1, so white
    // stays 255.
    linear.adRed[2] = 0.2;
    linear.adGreen[2] = 0.72;
    linear.adBlue[2] = 0.08;
    linear.adGamma[0] = linear.adGamma[1] = linear.adGamma[2] = 1.0;
    const RGBtoGrey8 weighted(linear);
    // 255 x 0.2 = 51, 255 x 0.72 = 183.6 and 255 x 0.08 = 20.4: the levels are rounded to the
    // nearest, not truncated.
    EXPECT_EQ(weighted(red), 51);
    EXPECT_EQ(weighted(green), 184);
    EXPECT_EQ(weighted(blue), 20);
    BYTE out[2] = {};
    const BYTE row[6] = {0, 0, 255, 255, 255, 255};
    // Two pixels, read 3 bytes apart and written 1 byte apart: a red one, then a white one.
    weighted.Transform(row, out, 2, 3, 1);
    EXPECT_EQ(out[0], 51);
    EXPECT_EQ(out[1], 255);
}

// Every source depth: each target pixel is the grey of its source colour,
// alpha is kept, and the result is a grey format with the ramp.
TEST_F(GreyConversion, EverySourceDepth) {
    const SColorSpecRGB spec = WorkingSpace();
    const RGBtoGrey8 grey(spec);
    const EPixelFormat formats[] = {ePixelIndexed1, ePixelIndexed4, ePixelIndexed8, ePixelIndexedAlpha8,
                                    ePixelRGB24,    ePixelRGBA32};
    for (EPixelFormat format : formats) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        CDibIterator source, target;
        // Nine pixels run one bit into a second byte at 1 bit and half a byte into a fifth at 4
        // bits.
        MakeImage(source, 9, 5, format, 20 + uint32_t(format));
        ASSERT_FALSE(ConvertDibToGreyscale(nullptr, &source, &target, &spec));
        const bool alpha = CPixelFormat(format).HasAlpha();
        EXPECT_EQ(target.GetNativePixelFormat(), alpha ? ePixelGreyAlpha8 : ePixelGrey8);
        // Compares pointers: the target must use the shared ramp table itself, not a copy with
        // equal entries.
        EXPECT_EQ(target.GetPalette(), GetGreyRampPalette());
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 9; ++x) {
                const RGBQUAD c = Colour(source, x, y);
                // RGBQUAD begins with blue, green and red, so the address of rgbBlue serves as the
                // three-byte pixel the functor expects. The mask removes alpha from the target.
                EXPECT_EQ(Pixel(target, x, y) & 0xFF, grey(&c.rgbBlue)) << x << ", " << y;
                if (alpha) {
                    EXPECT_EQ(Alpha(target, x, y), Alpha(source, x, y));
                }
            }
        }
    }
    // Grey already, no pixels, no colour space, formats outside 1 to 8.
    CDibIterator grey8, greyAlpha, premultiplied, empty, target;
    ASSERT_FALSE(grey8.CreateGrey8(3, 3));
    ASSERT_FALSE(greyAlpha.CreateGreyAlpha8(3, 3));
    ASSERT_FALSE(premultiplied.CreatePremultipliedRGBA32(3, 3));
    EXPECT_EQ(ConvertDibToGreyscale(nullptr, &grey8, &target, &spec), eErrInvalidParameter);
    EXPECT_EQ(ConvertDibToGreyscale(nullptr, &greyAlpha, &target, &spec), eErrInvalidParameter);
    EXPECT_EQ(ConvertDibToGreyscale(nullptr, &empty, &target, &spec), eErrInvalidParameter);
    // A format the conversion does not serve has its own error code, unlike the grey and empty
    // sources above.
    EXPECT_EQ(ConvertDibToGreyscale(nullptr, &premultiplied, &target, &spec), eErrUnsupportedPixelFormat);
    CDibIterator rgb;
    ASSERT_FALSE(rgb.CreateRGB24(3, 3));
    EXPECT_EQ(ConvertDibToGreyscale(nullptr, &rgb, &target, nullptr), eErrInvalidParameter);
    // Grey sources are copied by the inner function; packed ones are for the outer.
    ASSERT_FALSE(MakeGreyscaleDib(nullptr, &greyAlpha, &target, nullptr));
    // This call had no colour space, which is accepted because a grey source needs no weights.
    EXPECT_EQ(target.GetAccessPixelFormat(), ePixelGreyAlpha8);
    CDibIterator bits;
    ASSERT_FALSE(bits.Create(3, 3, ePixelIndexed1));
    // The outer function took this same format in the loop above; the inner one refuses it even
    // with a valid colour space.
    EXPECT_EQ(MakeGreyscaleDib(nullptr, &bits, &target, &spec), eErrInvalidParameter);
}

TEST_F(GreyConversion, GreyPaletteToRamp) {
    // Black and white: index 1 becomes 255.
    const RGBQUAD blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    CDibIterator image;
    ASSERT_FALSE(image.Create(4, 2, ePixelIndexed8, nullptr, blackWhite, 2));
    BYTE* row = nullptr;
    ASSERT_FALSE(image.GetRow(&row, 0));
    row[0] = 1;
    row[1] = 0;
    image.ReleaseRow(0);
    // The pixels have to be remapped together with the palette: index 1 stood for white, but under
    // the ramp it would be nearly black, so it must become 255.
    EXPECT_TRUE(ConvertGreyPaletteToRamp(&image));
    EXPECT_EQ(image.GetNativePixelFormat(), ePixelGrey8);
    EXPECT_EQ(image.GetPaletteEntryCount(), 256);
    EXPECT_EQ(Pixel(image, 0, 0), 255u);
    EXPECT_EQ(Pixel(image, 1, 0), 0u);
    // True means that the image is grey on return, not that something was changed.
    EXPECT_TRUE(ConvertGreyPaletteToRamp(&image));  // grey already

    // One colour among greys: nothing changes.
    const RGBQUAD mixed[3] = {{0, 0, 0, 0}, {9, 9, 9, 0}, {1, 2, 3, 0}};
    CDibIterator colour;
    ASSERT_FALSE(colour.Create(4, 2, ePixelIndexed8, nullptr, mixed, 3));
    // All or nothing: two of the three entries are grey, but the last is not, so neither format
    // nor palette may change.
    EXPECT_FALSE(ConvertGreyPaletteToRamp(&colour));
    EXPECT_EQ(colour.GetNativePixelFormat(), ePixelIndexed8);
    EXPECT_EQ(colour.GetPalette()[2].rgbRed, 3);

    // The ramp already: grey without touching a pixel.
    CDibIterator ramp;
    ASSERT_FALSE(ramp.Create(300, 3, ePixelIndexed8, nullptr, GetGreyRampPalette(), 256));
    MakeImage(ramp, 300, 3, ePixelIndexed8, 4);
    // Set again after MakeImage, so that the case rests on the ramp and not on the palette that
    // call leaves.
    ramp.SetPalette(GetGreyRampPalette(), 256);
    const uint64_t before = Pixel(ramp, 123, 2);
    EXPECT_TRUE(ConvertGreyPaletteToRamp(&ramp));
    EXPECT_EQ(Pixel(ramp, 123, 2), before);

    // Indexed with alpha: the first byte of each pixel is mapped, alpha kept.
    const RGBQUAD greys[2] = {{50, 50, 50, 0}, {80, 80, 80, 0}};
    CDibIterator withAlpha;
    ASSERT_FALSE(withAlpha.Create(2, 1, ePixelIndexedAlpha8, nullptr, greys, 2));
    ASSERT_FALSE(withAlpha.GetRow(&row, 0));
    row[0] = 1;
    row[1] = 77;
    withAlpha.ReleaseRow(0);
    EXPECT_TRUE(ConvertGreyPaletteToRamp(&withAlpha));
    EXPECT_EQ(withAlpha.GetNativePixelFormat(), ePixelGreyAlpha8);
    // Index 1 becomes its grey 80 in the low byte, and alpha 77 stays in the byte above.
    EXPECT_EQ(Pixel(withAlpha, 0, 0), 77u << 8 | 80u);
    // Pixel 1 was not written, so this relies on Create returning zeroed pixels: index 0 becomes
    // 50 and alpha stays 0.
    EXPECT_EQ(Pixel(withAlpha, 1, 0), 50u);

    // A DIB whose colour table holds 16 entries has no room for the ramp.
    std::vector<uint8_t> dib(40 + 64 + 4, 0);
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = 4;
    header.biHeight = 1;
    header.biPlanes = 1;
    header.biBitCount = 8;
    header.biClrUsed = 16;
    std::memcpy(dib.data(), &header, sizeof header);
    // Entry i is the grey 17 x i, from 0 to 255. The palette is entirely grey, so the missing room
    // is the only reason for the refusal.
    for (int i = 0; i < 16; ++i) std::memset(dib.data() + 40 + 4 * i, 17 * i, 3);
    dib[40 + 64] = 3;
    CDibIterator short16;
    ASSERT_FALSE(short16.CreateFromPackedDib(reinterpret_cast<BITMAPINFOHEADER*>(dib.data()),
                                             CDibIterator::kWholeImage, 0, 0, ePixelNone));
    EXPECT_FALSE(ConvertGreyPaletteToRamp(&short16));
    // The pixel would have become 17 x 3 = 51; the refusal must come before any pixel is remapped.
    EXPECT_EQ(dib[40 + 64], 3);
    EXPECT_EQ(short16.GetNativePixelFormat(), ePixelIndexed8);

    // A colour image seen through its alpha channel (grey rows) stays a colour image.
    const RGBQUAD colours[2] = {{0, 0, 255, 0}, {0, 255, 0, 0}};
    CDibIterator channel;
    ASSERT_FALSE(channel.Create(2, 1, ePixelIndexedAlpha8, nullptr, colours, 2));
    ASSERT_FALSE(channel.SetChannelAccess(eChannelAlpha));
    // Only the access format turns grey; the native one remains indexed with alpha. A decision
    // based on the access format would overwrite the colours of the image behind the view.
    EXPECT_EQ(channel.GetAccessPixelFormat(), ePixelGrey8);
    EXPECT_FALSE(ConvertGreyPaletteToRamp(&channel));
    EXPECT_EQ(channel.GetNativePixelFormat(), ePixelIndexedAlpha8);
    // Read from the member, to see the stored palette and not what the channel view presents.
    EXPECT_EQ(channel.m_pPalette[0].rgbRed, 255);
    EXPECT_FALSE(ConvertGreyPaletteToRamp(nullptr));
}

// Every pair the depth increase serves, against the pixel model: the
// colours (and for indexed targets the indices) and alpha of every pixel.
TEST_F(GreyConversion, EveryDepthIncrease) {
    // Both sides of a pair either have alpha or lack it. Some pairs keep the format: they are
    // served for 4-bit and 8-bit indexed images, with or without alpha, but not for Indexed1 or
    // RGB24, as the refusals below show.
    const EPixelFormat pairs[][2] = {
        {ePixelIndexed1, ePixelIndexed4}, {ePixelIndexed1, ePixelIndexed8}, {ePixelIndexed1, ePixelRGB24},
        {ePixelIndexed4, ePixelIndexed4}, {ePixelIndexed4, ePixelIndexed8}, {ePixelIndexed4, ePixelRGB24},
        {ePixelIndexed8, ePixelRGB24},    {ePixelGrey8, ePixelIndexed8},    {ePixelGrey8, ePixelRGB24},
        {ePixelIndexedAlpha8, ePixelRGBA32}, {ePixelGreyAlpha8, ePixelRGBA32}, {ePixelIndexed8, ePixelIndexed8},
        {ePixelIndexedAlpha8, ePixelIndexedAlpha8},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << p[0] << " to " << p[1]);
        CDibIterator source, target;
        MakeImage(source, 11, 4, p[0], 60 + uint32_t(p[0]));
        ASSERT_FALSE(IncreaseColorDepthToFormat(nullptr, &source, &target, p[1]));
        ASSERT_EQ(target.GetAccessPixelFormat(), p[1]);
        ASSERT_EQ(target.GetWidth(), 11);
        const bool indexedTarget = CPixelFormat(p[1]).IsIndexed();
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 11; ++x) {
                const RGBQUAD in = Colour(source, x, y), out = Colour(target, x, y);
                // Three bytes only: the fourth of an RGBQUAD is not part of the colour.
                ASSERT_EQ(std::memcmp(&in, &out, 3), 0) << x << ", " << y;
                EXPECT_EQ(Alpha(target, x, y), Alpha(source, x, y));
                // Equal colours could hide a reordered palette, so indexed sources must keep their
                // indices as well.
                if (indexedTarget && CPixelFormat(p[0]).IsIndexed()) {
                    EXPECT_EQ(Pixel(target, x, y) & 0xFF, Pixel(source, x, y) & 0xFF);
                }
            }
        }
    }
    // The bit counts and the refused pairs.
    CDibIterator rgb, bits, target;
    ASSERT_FALSE(rgb.CreateRGB24(3, 3));
    ASSERT_FALSE(bits.Create(3, 3, ePixelIndexed1));
    EXPECT_EQ(IncreaseColorDepth(nullptr, &bits, &target, 16), eErrInvalidParameter);
    EXPECT_EQ(IncreaseColorDepth(nullptr, &rgb, &target, 32), eErrInvalidParameter);  // alpha mismatch
    EXPECT_EQ(IncreaseColorDepth(nullptr, &rgb, &target, 8), eErrInvalidParameter);
    EXPECT_EQ(IncreaseColorDepth(nullptr, &rgb, &target, 24), eErrInvalidParameter);  // not a pair
    EXPECT_EQ(IncreaseColorDepthToFormat(nullptr, &bits, &target, ePixelGrey8), eErrInvalidParameter);
    EXPECT_EQ(IncreaseColorDepthToFormat(nullptr, &bits, &target, ePixelIndexed1), eErrInvalidParameter);
    // One target served all the refusals, so none of them may have left an image in it.
    EXPECT_FALSE(target.IsValid());
    ASSERT_FALSE(IncreaseColorDepth(nullptr, &bits, &target, 4));
    EXPECT_EQ(target.GetAccessPixelFormat(), ePixelIndexed4);
}

TEST_F(GreyConversion, CancelAndOutOfMemory) {
    CDibIterator source, target;
    MakeImage(source, 6, 6, ePixelIndexed4, 1);
    qmm_test::FailAllocationAfter(2);  // the work row, after the target
    EXPECT_EQ(IncreaseColorDepth(nullptr, &source, &target, 24), eErrOutOfMemory);
    // Switched off before the cancel checks, which need their allocations to succeed.
    qmm_test::FailAllocationAfter(0);
    EXPECT_FALSE(target.IsValid());

    timer_test::UseFakeClock(500.0);
    CStatusControl root;
    root.m_pfnQueryCancel = [](CStatusControl*) -> int32_t { return 1; };
    EXPECT_EQ(IncreaseColorDepth(&root, &source, &target, 24), eErrUserAbort);
    EXPECT_FALSE(target.IsValid());
    const SColorSpecRGB spec = WorkingSpace();
    CDibIterator rgb;
    MakeImage(rgb, 6, 6, ePixelRGB24, 2);
    // A fresh control, so that this abort comes from its own query and not from state left in root
    // by the first one.
    CStatusControl again;
    again.m_pfnQueryCancel = root.m_pfnQueryCancel;
    EXPECT_EQ(ConvertDibToGreyscale(&again, &rgb, &target, &spec), eErrUserAbort);
    EXPECT_FALSE(target.IsValid());
}

}  // namespace
