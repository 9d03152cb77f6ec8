// The TIFF preview: the four layouts part by part and entry by entry, the
// strips (one of them stored in the entries), the pixels sampled from the
// source in TIFF's order, the resolution, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/NoLeakTest.h"
#include "vector/eps/epspreview.h"
#include "vector/tests/EpsTestSupport.h"

namespace {

using namespace eps_test;

class EpsPreviewTest : public kff_test::CNoLeakTest {};

// A source whose pixels come in 2 x 2 blocks: at half size each block is one
// preview pixel, whatever the resampler's rounding. `value(bx, by)` gives a
// block's byte (an index, or the red of a 24-bit pixel whose green and blue are fixed).
SDibSpec BlockSource(int32_t width, int32_t height, uint16_t bits, std::vector<uint32_t> table,
                     uint32_t (*value)(uint32_t, uint32_t)) {
    SDibSpec s;
    s.nWidth = width;
    s.nHeight = height;
    s.nBits = bits;
    s.table = std::move(table);
    for (int32_t y = 0; y < height; ++y) {
        // Zeroed, since the 4-bit and 1-bit branches OR their pixels in. At those depths only the
        // low four bits or the lowest bit of the value survive: 31 is stored as 15 or as 1.
        Bytes row((size_t(width) * bits + 7) / 8, 0);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = value(uint32_t(x) / 2, uint32_t(y) / 2);
            if (bits == 24) {
                // DIB order: blue, green, red. The two fixed bytes differ from each other, so a
                // preview that kept this order or swapped two channels would show.
                row[3 * x] = 0x5A;
                row[3 * x + 1] = 0x33;
                row[3 * x + 2] = uint8_t(v);
            } else if (bits == 8) {
                row[x] = uint8_t(v);
            } else if (bits == 4) {
                row[x / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4));
            } else {
                row[x / 8] |= uint8_t((v & 1) << (7 - x % 8));
            }
        }
        s.rows.push_back(row);
    }
    return s;
}

// One block to the right adds 1 and one block down adds 3, so a shifted or upside-down preview
// does not match: block (10, 7) gives 31. Values wrap at 256, as at bx = 256 in the first row.
uint32_t Diagonal(uint32_t bx, uint32_t by) { return (bx + 3 * by) & 255; }
// Alternates 0 and 1 from column to column; eight of them packed from the high bit give 01010101,
// the 0x55 that LayoutsPartByPart expects.
uint32_t Columns(uint32_t bx, uint32_t) { return bx & 1; }
uint32_t Across(uint32_t bx, uint32_t) { return bx & 255; }

// Returns an empty vector for a refusal; `code` is filled before that early return, which is how
// Refusals learns the reason.
Bytes Preview(const SDibSpec& spec, uint32_t grey, uint8_t level1, uint32_t dpi, QuorErrorCode* code = nullptr) {
    QmmHandle out;
    const QuorErrorCode result = BuildEpsTiffPreview(MakeDib(spec), &out, grey, level1, dpi, nullptr).GetCode();
    if (code) *code = result;
    if (result != eErrNone || !out) return {};
    return BlockBytes(out);
}

std::vector<uint32_t> ColourTable(uint32_t entries) {
    std::vector<uint32_t> t;
    // Three different ramps, so that swapped colour planes are noticed: entry 10 is red 10, green
    // 245, blue 5, or 0x0AF505.
    for (uint32_t i = 0; i < entries; ++i) t.push_back(i << 16 | (255 - i) << 8 | (i / 2));
    return t;
}

TEST_F(EpsPreviewTest, LayoutsPartByPart) {
    // After the source and the two arguments come the expected figures. The entry count goes with
    // the layout: 13 for bilevel, one more for a colour map or for RGB's planar tag, two more for
    // the grey curve and its unit.
    struct SCase {
        const char* name;
        SDibSpec source;
        uint32_t grey;
        uint8_t level1;
        uint32_t entries;
        uint32_t photometric;
        uint32_t bits;
        uint32_t rows;
        uint32_t strips;
        uint32_t rowBytes;
    };
    std::vector<uint32_t> inverted = {0xFFFFFF, 0x000000};
    // The preview is 300 pixels wide with the height in proportion, truncated: 600 by 403 gives
    // 201 rows. Strips hold eight rows, so 201 rows make 26. A row is rounded up to whole bytes:
    // 300 pixels take 150 bytes at 4 bits and 38 at 1 bit.
    const std::vector<SCase> cases = {
        {"palette, 8 bits", BlockSource(600, 400, 8, ColourTable(256), Diagonal), 0, 0, 14, 3, 8, 200, 25, 300},
        {"palette, 4 bits", BlockSource(600, 400, 4, ColourTable(16), Diagonal), 0, 0, 14, 3, 4, 200, 25, 150},
        {"grey, 8 bits", BlockSource(600, 400, 8, GreyTable(8), Diagonal), 1, 0, 15, 1, 8, 200, 25, 300},
        // Only the flag's low byte counts.
        {"grey, 4 bits", BlockSource(600, 400, 4, GreyTable(4), Diagonal), 0x101, 0, 15, 1, 4, 200, 25, 150},
        {"palette, flag's high byte", BlockSource(600, 400, 8, ColourTable(256), Diagonal), 0x100, 0, 14, 3, 8, 200,
         25, 300},
        // 201 rows: the last of 26 strips holds one.
        {"RGB", BlockSource(600, 403, 24, {}, Across), 0, 0, 14, 2, 8, 201, 26, 900},
        // At most eight rows: one strip, stored in the entries themselves.
        {"bilevel", BlockSource(600, 16, 1, {0x000000, 0xFFFFFF}, Columns), 0, 0, 13, 1, 1, 8, 1, 38},
        {"bilevel, level 1 asked", BlockSource(600, 16, 1, {0x000000, 0xFFFFFF}, Columns), 0, 1, 13, 1, 1, 8, 1, 38},
        {"bilevel, inverted table", BlockSource(600, 16, 1, inverted, Columns), 0, 0, 13, 1, 1, 8, 1, 38},
        {"dithered colour", BlockSource(600, 400, 24, {}, Diagonal), 1, 1, 13, 1, 1, 200, 25, 38},
    };
    for (const SCase& c : cases) {
        QuorErrorCode code;
        const Bytes f = Preview(c.source, c.grey, c.level1, 0, &code);
        ASSERT_EQ(code, eErrNone) << c.name;
        const STiff t = ParseTiff(f);
        ASSERT_TRUE(t.bValid) << c.name;
        EXPECT_EQ(t.nNext, 0u);
        EXPECT_EQ(t.entries.size(), c.entries) << c.name;
        // TIFF wants the directory on an even offset. Its size in the next check is a two-byte
        // count, 12 bytes an entry and a four-byte link.
        EXPECT_EQ(t.nDirectory % 2, 0u);
        // The block ends with the directory: nothing planned is missing, nothing extra.
        EXPECT_EQ(f.size(), t.nDirectory + 2 + 12 * t.entries.size() + 4) << c.name;
        for (size_t i = 1; i < t.entries.size(); ++i) EXPECT_LT(t.entries[i - 1].nTag, t.entries[i].nTag) << c.name;
        EXPECT_EQ(t.Value(254), 0u);
        EXPECT_EQ(t.Value(256), 300u);
        EXPECT_EQ(t.Value(257), c.rows) << c.name;
        EXPECT_EQ(t.Value(259), 1u);
        EXPECT_EQ(t.Value(262), c.photometric) << c.name;
        EXPECT_EQ(t.Value(278), 8u);
        EXPECT_EQ(t.Value(296), 2u);
        EXPECT_EQ(t.Find(277)->nValue, c.photometric == 2 ? 3u : 1u);
        if (c.photometric == 2) {
            // Three 16-bit values need six bytes and an entry has room for four, so nValue is an
            // offset to them.
            const STiffEntry* bps = t.Find(258);
            ASSERT_EQ(bps->nCount, 3u);
            EXPECT_EQ(LoadLE16(&f[bps->nValue]), 8u);
            EXPECT_EQ(LoadLE16(&f[bps->nValue + 2]), 8u);
            EXPECT_EQ(LoadLE16(&f[bps->nValue + 4]), 8u);
            EXPECT_EQ(t.Value(284), 1u);
        } else {
            EXPECT_EQ(t.Value(258), c.bits) << c.name;
            EXPECT_EQ(t.Find(284), nullptr);
        }

        // The strips: eight rows each, the last what remains, back to back.
        const STiffEntry* offsets = t.Find(273);
        const STiffEntry* counts = t.Find(279);
        ASSERT_EQ(offsets->nCount, c.strips) << c.name;
        ASSERT_EQ(counts->nCount, c.strips) << c.name;
        std::vector<uint32_t> stripOffsets, stripCounts;
        for (uint32_t i = 0; i < c.strips; ++i) {
            // A single 32-bit value fits the entry and is stored in it; with more, nValue is the
            // offset of an array. Reading the one-strip case as an offset would fetch unrelated
            // bytes.
            stripOffsets.push_back(c.strips == 1 ? offsets->nValue : LoadLE32(&f[offsets->nValue + 4 * i]));
            stripCounts.push_back(c.strips == 1 ? counts->nValue : LoadLE32(&f[counts->nValue + 4 * i]));
        }
        const uint32_t data = stripOffsets[0];
        for (uint32_t i = 0; i < c.strips; ++i) {
            EXPECT_EQ(stripOffsets[i], data + i * 8 * c.rowBytes) << c.name;
            // For 201 rows of 900 bytes, strip 25 starts 25 * 8 * 900 = 180000 bytes after the
            // first and has min(8, 201 - 200) = 1 row.
            const uint32_t rows = std::min(8u, c.rows - 8 * i);
            EXPECT_EQ(stripCounts[i], rows * c.rowBytes) << c.name << " strip " << i;
        }
        EXPECT_LE(uint64_t(data) + uint64_t(c.rows) * c.rowBytes, t.nDirectory);

        // The rows from the top, each block of the source one pixel.
        for (uint32_t r = 0; r < c.rows; r += 7) {
            // The steps of 7 rows and 13 pixels are odd, so the samples fall on different rows of
            // the strips and on both nibbles of a byte.
            const uint8_t* row = &f[data + r * c.rowBytes];
            for (uint32_t i = 0; i < 300; i += 13) {
                const uint32_t v = c.photometric == 2 ? Across(i, r) : Diagonal(i, r);
                if (c.photometric == 2) {
                    EXPECT_EQ(row[3 * i], uint8_t(v)) << c.name;  // red first
                    EXPECT_EQ(row[3 * i + 1], 0x33) << c.name;
                    EXPECT_EQ(row[3 * i + 2], 0x5A) << c.name;
                } else if (c.bits == 8) {
                    EXPECT_EQ(row[i], uint8_t(v)) << c.name << " " << i << ", " << r;
                } else if (c.bits == 4) {
                    EXPECT_EQ((row[i / 2] >> (i % 2 ? 0 : 4)) & 15, v & 15) << c.name << " " << i << ", " << r;
                }
            }
        }
        // The dithered picture's bits depend on the dithering, so only its layout is checked.
        if (c.bits == 1 && std::string(c.name) != "dithered colour") {
            // Alternate columns sampled; with 0 as black, the inverted table is complemented.
            const uint8_t expected = c.source.table[0] == 0xFFFFFF ? 0xAA : 0x55;
            // 300 pixels fill 37 bytes and half of the 38th; that one, with its four padding bits,
            // is left out.
            for (uint32_t r = 0; r < c.rows; ++r)
                for (uint32_t i = 0; i < 37; ++i) EXPECT_EQ(f[data + r * 38 + i], expected) << c.name;
        }

        const STiffEntry* map = t.Find(320);
        const STiffEntry* curve = t.Find(291);
        if (c.photometric == 3) {
            // TIFF stores the map by plane, the reds, then the greens, then the blues, 16 bits
            // each. The 8-bit value goes into the high byte: 255 is written as 0xFF00. With 256
            // colours the map takes 1536 bytes from offset 8, and the horizontal resolution
            // follows at 1544.
            const uint32_t n = 1u << c.bits;
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(map->nCount, 3 * n);
            EXPECT_EQ(map->nValue, 8u);
            const std::vector<uint32_t> table = ColourTable(n);
            for (uint32_t i = 0; i < n; ++i) {
                EXPECT_EQ(LoadLE16(&f[8 + 2 * i]), (table[i] >> 16 & 255) << 8) << c.name << " red " << i;
                EXPECT_EQ(LoadLE16(&f[8 + 2 * (n + i)]), (table[i] >> 8 & 255) << 8) << c.name << " green " << i;
                EXPECT_EQ(LoadLE16(&f[8 + 2 * (2 * n + i)]), (table[i] & 255) << 8) << c.name << " blue " << i;
            }
            EXPECT_EQ(t.Find(282)->nValue, 8 + 6 * n);
        } else {
            EXPECT_EQ(map, nullptr);
        }
        if (c.entries == 15) {
            const uint32_t n = 1u << c.bits;
            ASSERT_NE(curve, nullptr);
            EXPECT_EQ(curve->nCount, n);
            EXPECT_EQ(curve->nValue, 8u);
            EXPECT_EQ(t.Value(290), 3u);
            // Optical density in thousandths from the blue of each entry: black is 2007.
            EXPECT_EQ(LoadLE16(&f[8]), 2007u) << c.name;
            EXPECT_EQ(LoadLE16(&f[8 + 2 * (n - 1)]), 0u) << c.name;
            // The division truncates: a blue of 0 gives 255000 / 127 = 2007, 128 gives exactly
            // 1000, and 255 gives 0.
            const std::vector<uint32_t> ramp = GreyTable(c.bits);
            for (uint32_t i = 0; i < n; ++i)
                EXPECT_EQ(LoadLE16(&f[8 + 2 * i]), (255 - (ramp[i] & 255)) * 1000 / 127) << c.name;
        } else {
            EXPECT_EQ(curve, nullptr);
            EXPECT_EQ(t.Find(290), nullptr);
        }
    }
}

TEST_F(EpsPreviewTest, Resolution) {
    // Only the low 16 bits count, and zero there means 300: 0x10000 therefore gives 300, and
    // 0x10000 + 96 gives 96.
    const struct {
        uint32_t dpi, expected;
    } cases[] = {{0, 300}, {150, 150}, {0x10000, 300}, {0x10000 + 96, 96}, {72, 72}};
    const SDibSpec source = BlockSource(600, 16, 8, GreyTable(8), Diagonal);
    for (const auto& c : cases) {
        const Bytes f = Preview(source, 0, 0, c.dpi);
        const STiff t = ParseTiff(f);
        ASSERT_TRUE(t.bValid);
        // Both tags hold a RATIONAL (type 5), two 32-bit numbers that do not fit the entry, so
        // nValue points at the numerator and the denominator lies four bytes on.
        for (const uint16_t tag : {282, 283}) {
            const STiffEntry* e = t.Find(tag);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->nType, 5u);
            EXPECT_EQ(LoadLE32(&f[e->nValue]), c.expected) << c.dpi;
            EXPECT_EQ(LoadLE32(&f[e->nValue + 4]), 1u) << c.dpi;
        }
    }
}

TEST_F(EpsPreviewTest, Refusals) {
    SDibSpec twoBit;
    twoBit.nBits = 2;
    twoBit.table = GreyTable(2);
    SDibSpec rle;
    rle.nWidth = 4;
    rle.nBits = 8;
    rle.nCompression = BI_RLE8;
    rle.table = GreyTable(8);
    rle.rawBits = {4, 7, 0, 1};
    struct SCase {
        const char* name;
        SDibSpec source;
        QuorErrorCode code;
    };
    // The preview's height is 300 * height / width: 301 by 1 truncates to 0, and 1 by 110 gives
    // 33000.
    const SCase cases[] = {
        // More than 300 times wider than tall: no rows.
        {"301 x 1", BlockSource(301, 1, 24, {}, Diagonal), eErrInvalidParameter},
        // 33000 rows: more than the resampler makes.
        {"1 x 110", BlockSource(1, 110, 24, {}, Diagonal), eErrInvalidParameter},
        {"2 bits", twoBit, eErrInvalidParameter},
        {"RLE", rle, eErrInvalidParameter},
    };
    for (const SCase& c : cases) {
        QuorErrorCode code;
        EXPECT_TRUE(Preview(c.source, 0, 0, 0, &code).empty()) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
    QmmHandle out;
    EXPECT_EQ(BuildEpsTiffPreview(QMM_NULL, &out, 0, 0, 0, nullptr), eErrInvalidParameter);
    const QmmHandle image = MakeDib(BlockSource(600, 16, 8, GreyTable(8), Diagonal));
    EXPECT_EQ(BuildEpsTiffPreview(image, nullptr, 0, 0, 0, nullptr), eErrInvalidParameter);
    // The output handle must come in empty. One that already holds a block is refused and left
    // alone: the accessor is compared before and after, by address only.
    QmmHandle full = MakeDib(BlockSource(2, 2, 24, {}, Diagonal));
    IBinAccessor* before = full.Get();
    EXPECT_EQ(BuildEpsTiffPreview(image, &full, 0, 0, 0, nullptr), eErrInvalidParameter);
    EXPECT_EQ(full.Get(), before);
}

}  // namespace
