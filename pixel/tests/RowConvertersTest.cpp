/*
 * Checks the pixel row converters in two ways: against a slower reference model fed with seeded
 * random rows, and against small byte fixtures worked out by hand. Converters are either called
 * directly or fetched through the two lookup functions, which fill in a read and a write pointer
 * for a pair of formats. Destination rows mostly start from known junk and end in a guard area, so
 * a test sees both bytes that should have been kept and writes past the row. Seeds are fixed, so a
 * failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "pixel/RowConverters.h"
#include "pixel/tests/PixelReference.h"
#include "pixel/tests/PixelTestSupport.h"

namespace {

using pixel_test::RandomBytes;
using pixel_test::ReferenceRow;
using pixel_test::RowBytes;

// Formats are held as the plain numbers of EPixelFormat and cast at the lookup. A pair that is not
// writable still has a read converter, but its write pointer must be null.
struct SPairRow {
    int native, access;
    bool writable;
};

// The pairs every buffer converts, restated for the test.
const SPairRow kPairs[] = {
    {1, 3, true},  {1, 7, false}, {1, 8, false}, {2, 3, true}, {2, 7, false}, {2, 8, false}, {3, 4, true},
    {3, 7, false}, {3, 8, false}, {4, 8, false}, {5, 6, true}, {5, 7, true},  {5, 8, true},  {6, 8, true},
    {7, 5, true},  {7, 6, true},  {7, 8, true},  {8, 6, true}, {8, 7, true},  {8, 9, true},  {9, 8, true},
};

// Short, odd and just-past-a-power-of-two lengths reach the tails of block-wise loops and the
// partly used last byte of packed rows; 13 one-bit pixels, for instance, end five bits into the
// second byte.
const int kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 13, 15, 16, 17, 31, 33, 64, 100};

// 256 entries of four bytes make the 1024 bytes. The reserved byte of each entry is random as
// well, so it cannot be mistaken for an opaque alpha.
std::vector<RGBQUAD> RandomPalette(uint32_t seed) {
    const std::vector<uint8_t> bytes = RandomBytes(1024, seed);
    std::vector<RGBQUAD> palette(256);
    std::memcpy(palette.data(), bytes.data(), 1024);
    return palette;
}

// A row buffer with a guard area after it, so that a write past the row shows.
struct SGuardedRow {
    // Twice the width of a 16-byte vector store, so a loop that runs one store too far still lands
    // inside the vector and is noticed.
    static constexpr size_t kGuard = 32;
    std::vector<uint8_t> bytes;
    // Length of the row alone; the guard runs from this index to the end of bytes.
    size_t size;

    // Only the first rowBytes of fill are copied, so fill may be longer than the row but must not
    // be shorter.
    SGuardedRow(size_t rowBytes, const std::vector<uint8_t>& fill) : bytes(rowBytes + kGuard, 0xA5), size(rowBytes) {
        std::memcpy(bytes.data(), fill.data(), rowBytes);
    }
    uint8_t* data() { return bytes.data(); }
    bool GuardIntact() const {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
    // Leaves the guard out, so the result compares directly with an expected row of the same
    // length.
    std::vector<uint8_t> Row() const { return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(size)); }
};

// Exactness needs both directions: the scan over all number pairs rejects extra entries as well as
// missing ones, and the second loop checks which pairs can write. Equal formats such as 8 -> 8 are
// not listed, so the lookup has to refuse them.
TEST(RowConverters, TableHoldsExactlyTheListedPairs) {
    std::set<std::pair<int, int>> listed;
    for (const SPairRow& p : kPairs) listed.insert({p.native, p.access});
    // The listed formats run from 1 to 9; starting at -1 and going on to 20 makes the lookup face
    // values outside its table too.
    for (int n = -1; n <= 20; ++n) {
        for (int a = -1; a <= 20; ++a) {
            SRowConverterPair pair{nullptr, nullptr};
            const bool found =
                FindPixelFormatConverters(static_cast<EPixelFormat>(n), static_cast<EPixelFormat>(a), &pair);
            EXPECT_EQ(found, listed.count({n, a}) == 1) << n << " -> " << a;
            if (found) {
                EXPECT_NE(pair.pfnRead, nullptr);
            }
        }
    }
    for (const SPairRow& p : kPairs) {
        SRowConverterPair pair{nullptr, nullptr};
        ASSERT_TRUE(
            FindPixelFormatConverters(static_cast<EPixelFormat>(p.native), static_cast<EPixelFormat>(p.access), &pair));
        EXPECT_EQ(pair.pfnWrite != nullptr, p.writable) << p.native << " -> " << p.access;
    }
}

// Every pair, both directions, rows of many lengths and random pixels, against
// the reference model; no byte outside the destination row is touched.
TEST(RowConverters, EveryPairMatchesTheReferenceBothWays) {
    const std::vector<RGBQUAD> palette = RandomPalette(7);
    uint32_t seed = 100;
    for (const SPairRow& p : kPairs) {
        SRowConverterPair pair{nullptr, nullptr};
        ASSERT_TRUE(
            FindPixelFormatConverters(static_cast<EPixelFormat>(p.native), static_cast<EPixelFormat>(p.access), &pair));
        // The fields are the palette, its entry count and the byte offset of a channel. The offset
        // matters only to the channel views, so it stays 0 here.
        const SRowConvertContext context{palette.data(), 256, 0};
        for (int n : kLengths) {
            SCOPED_TRACE(testing::Message() << p.native << " -> " << p.access << ", " << n << " pixels");
            const std::vector<uint8_t> source = RandomBytes(RowBytes(p.native, n), ++seed);
            // Long enough for a destination row in either format, since the same junk fills the
            // read target and later the write target.
            const std::vector<uint8_t> junk = RandomBytes(RowBytes(p.access, n) + RowBytes(p.native, n), ++seed);

            SGuardedRow read(RowBytes(p.access, n), junk);
            pair.pfnRead(read.data(), source.data(), n, context);
            // The reference starts from the same junk as the converter. Bits a converter has to
            // leave alone, such as the unused end of a packed row, therefore match only if they
            // were really kept.
            std::vector<uint8_t> expected = std::vector<uint8_t>(junk.begin(), junk.begin() + long(read.size));
            ReferenceRow(p.native, p.access, source.data(), expected.data(), n, palette.data());
            EXPECT_EQ(read.Row(), expected);
            EXPECT_TRUE(read.GuardIntact());

            if (!p.writable) continue;
            // Fresh random bytes rather than the row just read, so the write converter also meets
            // values that reading would not have produced.
            const std::vector<uint8_t> copy = RandomBytes(RowBytes(p.access, n), ++seed);
            SGuardedRow written(RowBytes(p.native, n), junk);
            pair.pfnWrite(written.data(), copy.data(), n, context);
            // The write direction is checked with the same model by swapping the two formats;
            // expected is refilled because its length is now that of the native row.
            expected.assign(junk.begin(), junk.begin() + long(written.size));
            ReferenceRow(p.access, p.native, copy.data(), expected.data(), n, palette.data());
            EXPECT_EQ(written.Row(), expected);
            EXPECT_TRUE(written.GuardIntact());
        }
    }
}

// The first pixel sits in the highest bit. Thirteen pixels use all of the first byte and the top
// five bits of the second, and writing must merge those five with the three bits below them.
TEST(RowConverters, OneBitRowOfThirteenPixelsRoundTrips) {
    const SRowConvertContext context{nullptr, 0, 0};
    const uint8_t packed[2] = {0xB2, 0x6D};  // 1011 0010, 0110 1|101
    uint8_t indices[13];
    ConvertBitsToIndices(indices, packed, 13, context);
    const uint8_t expected[13] = {1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(indices, indices + 13), std::vector<uint8_t>(expected, expected + 13));

    uint8_t back[2] = {0x00, 0x02};  // the low three bits of the second byte: 010
    // Pixels 8 to 12 are 0, 1, 1, 0, 1, which gives 0x68 in the top five bits; with the kept 010
    // the byte becomes 0x6A.
    ConvertIndicesToBits(back, indices, 13, context);
    EXPECT_EQ(back[0], 0xB2);
    EXPECT_EQ(back[1], 0x6A);
    // Starting from the original bytes, the low bits are 101, so the same indices give 0x68 | 0x05
    // = 0x6D and the row is unchanged.
    uint8_t same[2] = {0xB2, 0x6D};
    ConvertIndicesToBits(same, indices, 13, context);
    EXPECT_EQ(same[1], 0x6D);
}

// The high nibble holds the first pixel of a byte. Five pixels end in the high nibble of the third
// byte, so the F below it is not read as a pixel.
TEST(RowConverters, FourBitRowOfOddLengthKeepsTheLastLowNibble) {
    const SRowConvertContext context{nullptr, 0, 0};
    const uint8_t packed[3] = {0x12, 0x34, 0x5F};
    uint8_t indices[5];
    ConvertNibblesToIndices(indices, packed, 5, context);
    EXPECT_EQ(std::vector<uint8_t>(indices, indices + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // A changed last index proves that the high nibble is written: 0xAC becomes 0x9C, with the C
    // still in place.
    indices[4] = 9;
    uint8_t back[3] = {0, 0, 0xAC};
    ConvertIndicesToNibbles(back, indices, 5, context);
    EXPECT_EQ(back[0], 0x12);
    EXPECT_EQ(back[1], 0x34);
    EXPECT_EQ(back[2], 0x9C);
}

TEST(RowConverters, PremultiplyFixturesAndEveryPair) {
    const SRowConvertContext context{nullptr, 0, 0};
    // Results are rounded, not cut: 199 * 128 / 255 is 99.89 and gives 100. Alpha 0 clears the
    // colour and alpha 255 leaves it as it was.
    struct {
        uint8_t in[4], out[4];
    } fixtures[] = {
        {{200, 100, 50, 128}, {100, 50, 25, 128}},
        {{199, 100, 0, 128}, {100, 50, 0, 128}},
        {{17, 255, 3, 0}, {0, 0, 0, 0}},
        {{17, 254, 3, 255}, {17, 254, 3, 255}},
    };
    for (const auto& f : fixtures) {
        uint8_t out[4];
        ConvertPremultiply(out, f.in, 1, context);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(f.out, f.out + 4));
    }

    // All 65536 (colour, alpha) pairs in one row, against the formula with its two special cases.
    std::vector<uint8_t> row(65536 * 4), premultiplied(row.size());
    // Each of the three colour bytes takes all 256 values for every alpha, but in a different
    // order, so mixing up channels would show as well as a wrong product.
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            uint8_t* px = &row[4 * size_t(a * 256 + c)];
            px[0] = uint8_t(c);
            px[1] = uint8_t(255 - c);
            px[2] = uint8_t(c ^ 0x5A);
            px[3] = uint8_t(a);
        }
    }
    ConvertPremultiply(premultiplied.data(), row.data(), 65536, context);
    for (size_t i = 0; i < 65536; ++i) {
        const uint8_t* in = &row[4 * i];
        const uint8_t* out = &premultiplied[4 * i];
        for (int k = 0; k < 3; ++k) ASSERT_EQ(out[k], pixel_test::Premultiplied(in[k], in[3])) << i << "/" << k;
        ASSERT_EQ(out[3], in[3]);
    }
}

TEST(RowConverters, UnpremultiplyTableAndRoundTrips) {
    // Indexed by alpha * 256 + colour. Repeated calls must return the same table.
    const BYTE* table = GetUnpremultiplyTable();
    ASSERT_EQ(table, GetUnpremultiplyTable());
    // 100 * 255 / 128 is 199.2, stored as 199. The next entry would be 510 and is held at 255, and
    // alpha 0 gives 0 because no colour can be recovered from it.
    EXPECT_EQ(table[128 * 256 + 100], 199);
    EXPECT_EQ(table[100 * 256 + 200], 255);
    EXPECT_EQ(table[0 * 256 + 77], 0);
    EXPECT_EQ(table[255 * 256 + 77], 77);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) ASSERT_EQ(table[a * 256 + c], pixel_test::Unpremultiplied(c, a)) << a << "," << c;

    const SRowConvertContext context{nullptr, 0, 0};
    const uint8_t in[4] = {100, 50, 0, 128};
    uint8_t out[4];
    ConvertUnpremultiply(out, in, 1, context);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{199, 100, 0, 128}));

    // Alpha 0 is left out: its colour is lost, and the tolerance below divides by alpha. With
    // alpha 128 that tolerance is 0 + 1, and colour 200 becomes 100 and comes back as 199.
    for (int a = 1; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            const uint8_t straight[4] = {uint8_t(c), uint8_t(c), uint8_t(c), uint8_t(a)};
            uint8_t pre[4], back[4];
            ConvertPremultiply(pre, straight, 1, context);
            ConvertUnpremultiply(back, pre, 1, context);
            // Premultiplying loses up to half a step of 255 / a.
            ASSERT_LE(std::abs(back[0] - c), 255 / (2 * a) + 1) << "c " << c << " a " << a;
            // A premultiplied colour cannot exceed its alpha. Beyond that the table clamps, so 200
            // at alpha 100 would go to 255 and return as 100 instead of 200.
            if (c <= a) {
                // A valid premultiplied value survives the way back and forth.
                const uint8_t stored[4] = {uint8_t(c), uint8_t(c), uint8_t(c), uint8_t(a)};
                ConvertUnpremultiply(back, stored, 1, context);
                ConvertPremultiply(pre, back, 1, context);
                ASSERT_EQ(pre[0], c) << "c " << c << " a " << a;
            }
        }
    }
}

TEST(RowConverters, GreyFixtures) {
    const SRowConvertContext context{nullptr, 0, 0};
    // Bytes lie in the order blue, green, red. Red gives 77 * 255 >> 8 = 76 and blue 28 * 255 >> 8
    // = 27, both cut rather than rounded.
    const uint8_t rgb[] = {0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0};  // red, blue, white, black
    uint8_t grey[4];
    ConvertRGB24ToGrey(grey, rgb, 4, context);
    EXPECT_EQ(std::vector<uint8_t>(grey, grey + 4), (std::vector<uint8_t>{76, 27, 255, 0}));
}

// Source and destination begin at the same address. Where the output pixel is wider, a plain
// forward loop would destroy input it has not read yet: the first RGB24 pixel covers the indices
// of pixels 1 and 2.
TEST(RowConverters, WideningConvertersWorkInPlace) {
    const std::vector<RGBQUAD> palette = RandomPalette(3);
    const SRowConvertContext context{palette.data(), 256, 0};
    struct {
        PFNROWCONVERTER convert;
        int from, to;
    } cases[] = {
        {ConvertPaletteToRGB24, 3, 7},   {ConvertPaletteToRGBA32, 3, 8}, {ConvertIndexAlphaToRGBA32, 4, 8},
        {ConvertGreyToRGB24, 5, 7},      {ConvertGreyToRGBA32, 5, 8},    {ConvertGreyAlphaToRGBA32, 6, 8},
        {ConvertGreyAlphaToRGB24, 6, 7}, {ConvertAddOpaqueAlpha8, 5, 6}, {ConvertAddOpaqueAlpha8, 3, 4},
        {ConvertPremultiply, 8, 9},      {ConvertUnpremultiply, 9, 8},
    };
    for (const auto& c : cases) {
        for (int n : kLengths) {
            SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " in place, " << n);
            const std::vector<uint8_t> source = RandomBytes(RowBytes(c.from, n), uint32_t(n * 31 + c.to));
            std::vector<uint8_t> expected(RowBytes(c.to, n));
            ReferenceRow(c.from, c.to, source.data(), expected.data(), n, palette.data());
            // Larger than the result needs; only the first expected.size() bytes are compared.
            std::vector<uint8_t> buffer(RowBytes(c.to, n) + RowBytes(c.from, n));
            std::memcpy(buffer.data(), source.data(), source.size());
            c.convert(buffer.data(), buffer.data(), n, context);
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + long(expected.size())), expected);
        }
    }
}

TEST(RowConverters, PaletteIndicesBeyondTheTableReadAsBlack) {
    const RGBQUAD four[4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
    // Index 3 is the last valid one, 4 the first beyond the count and 255 the largest possible.
    // Those beyond must give opaque black without reading past the four entries.
    const SRowConvertContext context{four, 4, 0};
    const uint8_t indices[3] = {3, 4, 255};
    uint8_t out[12];
    ConvertPaletteToRGBA32(out, indices, 3, context);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), (std::vector<uint8_t>{10, 11, 12, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(RowConverters, ChannelViewsExtractAndInsertOneByte) {
    struct {
        // offset is the channel's byte within a native pixel and step is the size of that pixel in
        // bytes.
        int native, channel, access, offset, step;
    } listed[] = {
        {4, 3, 5, 1, 2}, {4, 5, 3, 0, 2}, {6, 3, 5, 1, 2}, {6, 4, 5, 0, 2}, {7, 0, 5, 0, 3}, {7, 1, 5, 1, 3},
        {7, 2, 5, 2, 3}, {8, 0, 5, 0, 4}, {8, 1, 5, 1, 4}, {8, 2, 5, 2, 4}, {8, 3, 5, 3, 4},
    };
    // Counts every view the lookup offers. The known flag catches a view that is not listed, while
    // the final total catches a missing one: eleven listed rows and the colour view make 12.
    int found = 0;
    for (int n = 0; n <= 20; ++n) {
        for (int ch = -3; ch <= 6; ++ch) {
            SChannelConverters c{};
            if (!FindChannelConverters(static_cast<EPixelFormat>(n), static_cast<EChannelAccess>(ch), &c)) continue;
            ++found;
            // This view carries three bytes per pixel, so the one-byte comparison below does not
            // fit it and only its access format is checked.
            if (n == 8 && ch == -3) {
                EXPECT_EQ(c.eAccessFormat, ePixelRGB24);
                continue;
            }
            bool known = false;
            for (const auto& l : listed) {
                if (l.native != n || l.channel != ch) continue;
                known = true;
                EXPECT_EQ(c.eAccessFormat, l.access);
                EXPECT_EQ(c.nChannelOffset, l.offset);
                // The offset reported by the lookup has to travel in the context, because the
                // converter call has no other argument for it.
                const SRowConvertContext context{nullptr, 0, c.nChannelOffset};
                for (int count : kLengths) {
                    const std::vector<uint8_t> pixels = RandomBytes(size_t(count) * l.step, uint32_t(count + ch));
                    SGuardedRow extracted(size_t(count), RandomBytes(size_t(count), 1));
                    c.oPair.pfnRead(extracted.data(), pixels.data(), count, context);
                    const std::vector<uint8_t> values = RandomBytes(size_t(count), uint32_t(count * 7));
                    // Inserting starts from the original pixels, so the expected row differs from
                    // them only at the channel's own bytes.
                    SGuardedRow inserted(pixels.size(), pixels);
                    c.oPair.pfnWrite(inserted.data(), values.data(), count, context);
                    std::vector<uint8_t> expectedInserted = pixels;
                    for (int i = 0; i < count; ++i) {
                        ASSERT_EQ(extracted.data()[i], pixels[size_t(i) * l.step + l.offset]);
                        expectedInserted[size_t(i) * l.step + l.offset] = values[size_t(i)];
                    }
                    EXPECT_EQ(inserted.Row(), expectedInserted);
                    EXPECT_TRUE(extracted.GuardIntact());
                    EXPECT_TRUE(inserted.GuardIntact());
                }
            }
            EXPECT_TRUE(known) << "unexpected channel view " << n << "/" << ch;
        }
    }
    EXPECT_EQ(found, 12);
}

TEST(RowConverters, ColourViewOf32BitsKeepsAlphaOnWrite) {
    SChannelConverters c{};
    ASSERT_TRUE(FindChannelConverters(ePixelRGBA32, eChannelColor, &c));
    const SRowConvertContext context{nullptr, 0, 0};
    uint8_t pixel[4] = {1, 2, 3, 7};
    uint8_t colour[3];
    c.oPair.pfnRead(colour, pixel, 1, context);
    EXPECT_EQ(std::vector<uint8_t>(colour, colour + 3), (std::vector<uint8_t>{1, 2, 3}));
    const uint8_t written[3] = {10, 20, 30};
    // Only three of the four bytes may change; the 7 was never part of the colour view and has to
    // survive.
    c.oPair.pfnWrite(pixel, written, 1, context);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{10, 20, 30, 7}));
    // The 24-bit format view writes alpha 255 instead.
    SRowConverterPair pair{};
    ASSERT_TRUE(FindPixelFormatConverters(ePixelRGBA32, ePixelRGB24, &pair));
    // The pixel still holds alpha 7 before this call, so the 255 checked next can only come from
    // the converter.
    pair.pfnWrite(pixel, written, 1, context);
    EXPECT_EQ(pixel[3], 255);
}

TEST(RowConverters, SixteenBitSamplesGiveTheirHighBytes) {
    const SRowConvertContext context{nullptr, 0, 0};
    for (int n : kLengths) {
        const std::vector<uint8_t> samples = RandomBytes(size_t(n) * 2, uint32_t(n));
        SGuardedRow out(size_t(n), RandomBytes(size_t(n), 2));
        ConvertSamples16To8(out.data(), samples.data(), n, context);
        // The high byte of a little-endian sample is its second one. The low byte is dropped
        // without rounding, so 0x12FF gives 0x12.
        for (int i = 0; i < n; ++i) ASSERT_EQ(out.data()[i], samples[2 * size_t(i) + 1]);
        EXPECT_TRUE(out.GuardIntact());
    }
}

}  // namespace
