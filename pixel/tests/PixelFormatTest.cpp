/*
 * Checks pixel format descriptors, the choice of a format from a DIB header, and the mapping from
 * channel select codes to channels. Formats go in as plain integers cast to the enum, so the tests
 * pin the numeric values as well as the behaviour. The DIB tests build header and colour table in
 * one block, because the grey ramp check reaches the table from the header pointer alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/Palette.h"
#include "pixel/PixelFormat.h"

namespace {

// Expected answers for one format number. The last two rows of the table, 20 and -1, expect the
// same empty answers as format 0.
struct SFormatRow {
    int format;
    int bpp, bpc;
    bool has8, has16, alpha, indexed, grey;
    // The 8-bit format with the same kind of channels: 13, with four 16-bit channels, gives 8, and
    // the 1-bit and 4-bit indexed formats give 3.
    int equivalent;
    // Codes in the order GetChannelList must return them: grey with alpha is 4 then 3, and indexed
    // formats list colour channels, not an index.
    std::vector<int> channels;
};

// The format table, restated independently of the implementation.
const SFormatRow kFormatTable[] = {
    {0, 0, 0, false, false, false, false, false, 0, {}},
    {1, 1, 1, false, false, false, true, false, 3, {0, 1, 2}},
    {2, 4, 4, false, false, false, true, false, 3, {0, 1, 2}},
    {3, 8, 8, true, false, false, true, false, 3, {0, 1, 2}},
    {4, 16, 8, true, false, true, true, false, 4, {0, 1, 2, 3}},
    {5, 8, 8, true, false, false, false, true, 5, {4}},
    {6, 16, 8, true, false, true, false, true, 6, {4, 3}},
    {7, 24, 8, true, false, false, false, false, 7, {0, 1, 2}},
    {8, 32, 8, true, false, true, false, false, 8, {0, 1, 2, 3}},
    {9, 32, 8, true, false, true, false, false, 9, {0, 1, 2, 3}},
    {10, 16, 16, false, true, false, false, true, 5, {4}},
    {11, 32, 16, false, true, true, false, true, 6, {4, 3}},
    {12, 48, 16, false, true, false, false, false, 7, {0, 1, 2}},
    {13, 64, 16, false, true, true, false, false, 8, {0, 1, 2, 3}},
    {14, 64, 16, false, true, true, false, false, 9, {0, 1, 2, 3}},
    {15, 32, 32, false, false, false, false, true, 5, {4}},
    {16, 64, 32, false, false, true, false, true, 6, {4, 3}},
    {17, 96, 32, false, false, false, false, false, 7, {0, 1, 2}},
    {18, 128, 32, false, false, true, false, false, 8, {0, 1, 2, 3}},
    {19, 128, 32, false, false, true, false, false, 9, {0, 1, 2, 3}},
    {20, 0, 0, false, false, false, false, false, 0, {}},
    {-1, 0, 0, false, false, false, false, false, 0, {}},
};

TEST(PixelFormat, DescriptorsFollowTheFormatTable) {
    for (const SFormatRow& row : kFormatTable) {
        SCOPED_TRACE(row.format);
        const CPixelFormat f(static_cast<EPixelFormat>(row.format));
        EXPECT_EQ(f.GetBitsPerPixel(), row.bpp);
        EXPECT_EQ(GetFormatBitsPerPixel(static_cast<EPixelFormat>(row.format)), row.bpp);
        EXPECT_EQ(f.GetBitsPerChannel(), row.bpc);
        EXPECT_EQ(f.Has8BitChannels(), row.has8);
        EXPECT_EQ(f.Has16BitChannels(), row.has16);
        EXPECT_EQ(f.HasAlpha(), row.alpha);
        EXPECT_EQ(f.IsIndexed(), row.indexed);
        EXPECT_EQ(f.IsGrey(), row.grey);
        EXPECT_EQ(f.Get8BitEquivalent(), row.equivalent);
        // Both outputs start with values that an empty row rejects, -1 and a non-null pointer, so
        // a call that leaves either one untouched fails.
        int count = -1;
        const int* codes = reinterpret_cast<const int*>(&count);
        f.GetChannelList(&count, &codes);
        EXPECT_EQ(f.GetChannelCount(), count);
        // Ends the test on a mismatch, since count bounds the read through codes below.
        ASSERT_EQ(count, static_cast<int>(row.channels.size()));
        if (count == 0) {
            EXPECT_EQ(codes, nullptr);
        } else {
            EXPECT_EQ(std::vector<int>(codes, codes + count), row.channels);
        }
    }
}

TEST(PixelFormat, ChannelIndexCountsChannelsFromThePixelStart) {
    // The index counts channels, not bytes: channel 1 of the 16-bit format 12 is at 1. A channel
    // the format lacks also gives 0, so 0 alone does not show that the channel is present.
    struct {
        int format, channel, index;
    } cases[] = {
        {7, 3, 0},  {8, 3, 3},  {6, 3, 1},  {6, 4, 0},  {4, 3, 1}, {4, 0, 0},  {11, 3, 1},
        {16, 3, 1}, {7, 2, 2},  {12, 1, 1}, {17, 0, 0}, {9, 2, 2}, {14, 3, 3}, {19, 1, 1},
        {8, 4, 0},  {8, -3, 0}, {8, -2, 0}, {5, 4, 0},  {3, 2, 0}, {0, 1, 0},  {13, 5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPixelFormat(static_cast<EPixelFormat>(c.format)).GetChannelIndex(c.channel), c.index)
            << "format " << c.format << " channel " << c.channel;
    }
}

// A packed-DIB header followed by a full 256-entry table.
struct SDibHead {
    BITMAPINFOHEADER header;
    RGBQUAD table[256];
};

// Fills all 256 entries whatever the colour count says, so a case with fewer colours differs only
// in biClrUsed and not in the table.
SDibHead GreyRampDib(int bits, uint32_t colours) {
    SDibHead dib;
    std::memset(&dib, 0, sizeof dib);
    dib.header.biSize = sizeof(BITMAPINFOHEADER);
    dib.header.biWidth = 4;
    dib.header.biHeight = 4;
    dib.header.biPlanes = 1;
    dib.header.biBitCount = static_cast<WORD>(bits);
    dib.header.biClrUsed = colours;
    for (int i = 0; i < 256; ++i) {
        const BYTE v = static_cast<BYTE>(i);
        dib.table[i] = RGBQUAD{v, v, v, static_cast<BYTE>(255 - i)};  // reserved bytes are ignored
    }
    return dib;
}

TEST(PixelFormat, DibHeaderGivesFormatByBitCountAndGreyRamp) {
    // Only 8 and 16 bits depend on the table: a full ramp with a count of exactly 256 gives grey
    // (5 or 6), anything else indexed (3 or 4). Counts of 0 and 255 therefore stay indexed
    // although the ramp is there. Unlisted depths such as 2 or 48 give 0.
    struct {
        int bits;
        uint32_t colours;
        bool offRamp;
        uint32_t compression;
        int format;
    } cases[] = {
        {1, 2, false, 0, 1},   {4, 16, false, 0, 2},   {24, 0, false, 0, 7},  {32, 0, false, 0, 8},
        {32, 0, false, 3, 8},  {8, 256, false, 0, 5},  {8, 256, true, 0, 3},  {8, 0, false, 0, 3},
        {8, 255, false, 0, 3}, {16, 256, false, 0, 6}, {16, 256, true, 0, 4}, {16, 256, false, 3, 6},
        {16, 0, false, 3, 4},  {2, 4, false, 0, 0},    {0, 0, false, 0, 0},   {48, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        SDibHead dib = GreyRampDib(c.bits, c.colours);
        dib.header.biCompression = c.compression;
        // One byte that is off by one in a single entry is enough to lose the grey format.
        if (c.offRamp) dib.table[200].rgbGreen = 201;
        EXPECT_EQ(CPixelFormat(&dib.header).GetFormat(), c.format)
            << c.bits << " bits, " << c.colours << " colours, off ramp " << c.offRamp;
    }
    EXPECT_EQ(CPixelFormat(static_cast<const BITMAPINFOHEADER*>(nullptr)).GetFormat(), ePixelNone);
}

TEST(PixelFormat, GreyRampTestReadsTheTableAfterALongerHeader) {
    // The table starts biSize bytes after the header's start.
    struct {
        BITMAPINFOHEADER header;
        BYTE extra[68];
        RGBQUAD table[256];
    } dib;
    std::memset(&dib, 0, sizeof dib);
    // The table now starts at byte 108. A reader that assumed the plain 40-byte header would land
    // in the zeroed extra bytes and find no ramp.
    dib.header.biSize = sizeof(BITMAPINFOHEADER) + sizeof dib.extra;
    dib.header.biBitCount = 8;
    dib.header.biClrUsed = 256;
    for (int i = 0; i < 256; ++i) dib.table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    EXPECT_TRUE(CPixelFormat::IsGreyRampPalette(&dib.header));
    dib.table[0].rgbRed = 1;
    EXPECT_FALSE(CPixelFormat::IsGreyRampPalette(&dib.header));
}

TEST(PixelFormat, ChannelSelectCodesMapByNativeFormat) {
    // Only code 5 depends on the native format: grey formats give 4, indexed ones 5, and the rest,
    // format 0 included, -3. Code 4 gives 4 even on format 7, which is not grey.
    struct {
        int code, native, channel;
    } cases[] = {
        {0, 7, 0}, {1, 7, 1},  {2, 8, 2},  {3, 8, 3},  {4, 7, 4},   {6, 8, -2}, {7, 7, 5}, {5, 5, 4},
        {5, 6, 4}, {5, 10, 4}, {5, 11, 4}, {5, 15, 4}, {5, 16, 4},  {5, 1, 5},  {5, 2, 5}, {5, 3, 5},
        {5, 4, 5}, {5, 7, -3}, {5, 8, -3}, {5, 9, -3}, {5, 12, -3}, {5, 0, -3},
    };
    for (const auto& c : cases) {
        EChannelAccess channel = eChannelByte2;
        EXPECT_TRUE(
            ChannelFromSelect(static_cast<EChannelSelect>(c.code), static_cast<EPixelFormat>(c.native), &channel));
        EXPECT_EQ(channel, c.channel) << "code " << c.code << " on " << c.native;
    }
    // Codes just outside 0 to 7 and one far beyond must fail and leave the caller's channel as it
    // was.
    for (int code : {-1, 8, 100}) {
        EChannelAccess channel = eChannelByte2;
        EXPECT_FALSE(ChannelFromSelect(static_cast<EChannelSelect>(code), ePixelRGB24, &channel));
        EXPECT_EQ(channel, eChannelByte2);
    }
}

}  // namespace
