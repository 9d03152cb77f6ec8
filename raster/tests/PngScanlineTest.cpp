// The scanline engine: Adam7 geometry, the five filters both ways, the
// writer's filter choice, placement of every colour type and depth into the
// DIBs and the fetch of DIB rows, checked against the standard's own rules.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "raster/png/pngchunk.h"
#include "platform/progress/StatusControl.h"
#include "raster/png/pnglib.h"
#include "raster/tests/PngTestSupport.h"
#include "tests/support/NoLeakTest.h"

namespace {

using namespace png_test;

// The geometry and filter tests above and below use plain TEST, while the tests that allocate row
// buffers, DIBs or files run on this fixture.
class PngScanlines : public kff_test::CNoLeakTest {};

// Sizes up to 19 cover two full 8-pixel tiles and a partial one of 3 in both directions. Three
// bits per pixel is no real PNG format, but it makes rows end inside a byte, so the rounding up is
// exercised: a pass 3 pixels wide has 9 bits and takes 2 bytes.
TEST(PngScanlineGeometry, PassesFollowTheAdam7Pattern) {
    for (uint32_t w = 1; w <= 19; ++w)
        for (uint32_t h = 1; h <= 19; ++h) {
            SPngState s;
            s.nWidth = w;
            s.nHeight = h;
            s.nBitsPerPixel = 3;
            s.nInterlaceMethod = 1;
            ASSERT_TRUE(PngSetPassGeometry(s));
            ASSERT_EQ(s.nPassCount, 7u);
            const SPassLayout layout = Adam7Layout(w, h);
            // The reference layout numbers passes 1 to 7 and the state's arrays start at 0, hence
            // p - 1 on the state's side.
            for (int p = 1; p <= 7; ++p) {
                const auto& rows = layout.rows[p];
                // The layout drops rows without columns, so a pass that misses either dimension is
                // expected to be 0 wide and 0 high. At 3 x 4 the second pass is absent for lack of
                // a column 4, and its height must be 0 too.
                const uint32_t width = rows.empty() ? 0 : static_cast<uint32_t>(rows[0].size());
                EXPECT_EQ(s.nPassHeight[p - 1], rows.size()) << w << "x" << h << " pass " << p;
                EXPECT_EQ(s.nPassWidth[p - 1], width) << w << "x" << h << " pass " << p;
                EXPECT_EQ(s.nPassRowBytes[p - 1], (3 * width + 7) / 8);
                // PngImageRow maps a row within a pass back to its image row. Row 1 of the last
                // pass, for example, is image row 3.
                for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(PngImageRow(s, p - 1, uint32_t(r)), layout.rowY[p][r]);
            }
        }
}

TEST(PngScanlineGeometry, NamedCases) {
    // One state serves all the cases, so each PngSetPassGeometry call has to replace what the call
    // before it left.
    SPngState s;
    s.nWidth = s.nHeight = 1;
    s.nBitsPerPixel = 8;
    s.nInterlaceMethod = 1;
    ASSERT_TRUE(PngSetPassGeometry(s));
    EXPECT_EQ(s.nPassHeight[0], 1u);
    // A single pixel belongs to the first pass. The product is tested so that a pass counts as
    // empty when either factor is 0.
    for (int p = 1; p < 7; ++p) EXPECT_EQ(s.nPassRowBytes[p] * s.nPassHeight[p], 0u) << p;
    s.nWidth = 3;
    s.nHeight = 4;
    ASSERT_TRUE(PngSetPassGeometry(s));
    EXPECT_EQ(s.nPassWidth[1], 0u);   // starts at column 4
    EXPECT_EQ(s.nPassHeight[2], 0u);  // starts at row 4
    s.nInterlaceMethod = 0;
    // 32768 pixels of 64 bits are 2097152 bits, which gives the 262144 bytes per row expected
    // below.
    s.nWidth = 32768;
    s.nHeight = 32768;
    s.nBitsPerPixel = 64;
    ASSERT_TRUE(PngSetPassGeometry(s));
    EXPECT_EQ(s.nPassCount, 1u);
    EXPECT_EQ(s.nRowBytes, 262144u);
    EXPECT_EQ(s.nPassHeight[0], 32768u);
}

// Rows with kPngRowLead zero bytes in front, as the engine keeps them.
struct SRow {
    // The zero lead stands in for the left and upper-left neighbours of the first pixel, which
    // count as 0. The 32 extra bytes keep an access slightly past the row inside the vector.
    explicit SRow(size_t n) : m(kPngRowLead + n + 32, 0) {}
    uint8_t* p() { return m.data() + kPngRowLead; }
    Bytes v(size_t n) const { return Bytes(m.begin() + kPngRowLead, m.begin() + kPngRowLead + n); }
    Bytes m;
};

// The lengths include rows shorter than one pixel, the values around 16 and a long odd one, so
// that a filter which handles bytes in groups would also be tried on its remainder.
TEST(PngScanlineFilters, BothDirectionsAgreeWithTheStandard) {
    std::mt19937 rng(11);
    for (uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u})
        for (size_t n : {size_t(1), size_t(3), size_t(15), size_t(16), size_t(17), size_t(48), size_t(301)})
            for (bool first : {false, true})
                for (uint8_t type = 0; type <= 4; ++type) {
                    const std::string where = "bpp " + std::to_string(bpp) + " n " + std::to_string(n) + " type " +
                                              std::to_string(type) + (first ? " first" : "");
                    // In the first-row case prev stays all zero while the reference gets an empty
                    // row. Both must give the same result, since a missing row above counts as
                    // zeros.
                    SRow raw(n), prev(n), out(n);
                    for (size_t i = 0; i < n; ++i) {
                        raw.p()[i] = uint8_t(rng());
                        if (!first) prev.p()[i] = uint8_t(rng());
                    }
                    const Bytes expected = FilterReference(type, raw.v(n), first ? Bytes() : prev.v(n), bpp);
                    png_detail::FilterRow(type, raw.p(), prev.p(), out.p(), n, bpp);
                    ASSERT_EQ(out.v(n), expected) << where;
                    // The cost reads each filtered byte as a signed distance from 0: 3 costs 3,
                    // 255 costs 1 and 128 costs 128.
                    uint64_t sum = 0;
                    for (uint8_t b : expected) sum += b < 128 ? b : 256 - b;
                    // With the largest possible limit there is no early stop, so the full sum must
                    // come back.
                    EXPECT_EQ(png_detail::FilterCost(type, raw.p(), prev.p(), n, bpp, ~uint64_t(0)), sum) << where;
                    // A cost that reaches the limit may stop early, never below it.
                    EXPECT_GE(png_detail::FilterCost(type, raw.p(), prev.p(), n, bpp, sum / 2 + 1), sum / 2 + 1) << where;
                    // Unfiltering works in place: out holds the filtered bytes before the call and
                    // must hold the raw ones after it. prev is the raw row above, the same one
                    // that was used for filtering.
                    png_detail::UnfilterRow(type, out.p(), prev.p(), n, bpp);
                    EXPECT_EQ(out.v(n), raw.v(n)) << where;
                }
}

TEST(PngScanlineFilters, FirstRowOfAPass) {
    // Average in a first row takes half the left neighbour and nothing else.
    SRow raw(4), prev(4), out(4);
    const uint8_t bytes[4] = {10, 20, 31, 7};
    std::memcpy(raw.p(), bytes, 4);
    png_detail::FilterRow(ePngFilterAverage, raw.p(), prev.p(), out.p(), 4, 1);
    // Half of the left byte is subtracted, rounded down: 10 - 0 = 10, 20 - 5 = 15, 31 - 10 = 21,
    // and 7 - 15 = -8, which is stored as 248.
    EXPECT_EQ(out.v(4), (Bytes{10, 15, 21, uint8_t(7 - 15)}));
    png_detail::FilterRow(ePngFilterUp, raw.p(), prev.p(), out.p(), 4, 1);
    EXPECT_EQ(out.v(4), raw.v(4));  // Up reproduces the raw bytes
}

// The writer's choice by the letter: smallest sum, starting from 268435455, ties to the lower type.
uint8_t ReferenceChoice(const Bytes& raw, const Bytes& prev, uint32_t bpp) {
    // If no sum falls below this start value, type 0 stays. A byte adds at most 128, so that takes
    // a row of at least 2097152 bytes.
    uint64_t best = 268435455;
    uint8_t chosen = 0;
    for (uint8_t type = 0; type <= 4; ++type) {
        uint64_t sum = 0;
        for (uint8_t b : FilterReference(type, raw, prev, bpp)) sum += b < 128 ? b : 256 - b;
        // The strict comparison is what settles ties. In a first row Up has exactly the sum of
        // None, so it cannot replace it.
        if (sum < best) best = sum, chosen = type;
    }
    return chosen;
}

// Compares the writer's choice with ReferenceChoice over 300 rows. The state is set up in the
// order the engine needs: sizes, geometry, then buffers.
TEST_F(PngScanlines, ChooserTakesTheSmallestSumAndNeverUpInAFirstRow) {
    std::mt19937 rng(5);
    SPngState s;
    s.nWidth = 200;
    s.nHeight = 2;
    s.nBitsPerPixel = 24;
    ASSERT_TRUE(PngSetPassGeometry(s));
    ASSERT_EQ(PngAllocBuffers(s), eErrNone);
    const size_t n = s.nRowBytes;
    for (int round = 0; round < 300; ++round) {
        // First rows come every third round and the kinds of data repeat every fourth, so within
        // 12 rounds each kind is met both with and without a row above.
        const bool first = round % 3 == 0;
        // Row 0 within the pass marks a first row. The zeroed pRowC alone would not tell it apart
        // from a later row under a black one.
        s.nRowInPass = first ? 0 : 1;
        Bytes raw(n), prev(n, 0);
        const int kind = round % 4;  // noise, ramps, flat, copies of the previous row
        for (size_t i = 0; i < n; ++i) {
            if (!first) prev[i] = uint8_t(rng());
            // When a first row copies the previous row, the result is all zeros, as in round 3,
            // and the choice rests on the tie rule alone.
            raw[i] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t(i * 3 + rng() % 3) : kind == 2 ? 77 : prev[i];
        }
        // pRowB takes the raw row and pRowC the raw row above it, before any filtering.
        std::memcpy(s.pRowB, raw.data(), n);
        std::memcpy(s.pRowC, prev.data(), n);
        const uint8_t choice = PngChooseFilter(s);
        EXPECT_EQ(choice, ReferenceChoice(raw, first ? Bytes() : prev, 3)) << round;
        if (first) {
            EXPECT_NE(choice, ePngFilterUp) << round;
        }
    }
    // Equal sums for all five (a zero row under a zero row): None.
    std::memset(s.pRowB, 0, n);
    std::memset(s.pRowC, 0, n);
    // The last round left nRowInPass at 1, so this is not a first row, and Up takes part in the
    // tie as well.
    EXPECT_EQ(PngChooseFilter(s), ePngFilterNone);
}

struct SLayoutCase {
    uint8_t type, depth;
};
// The fifteen pairs of colour type and bit depth that the PNG standard allows.
const SLayoutCase kAllLayouts[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                   {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

TEST_F(PngScanlines, EveryLayoutLandsInTheDibsPlainAndInterlaced) {
    // The small sizes leave some Adam7 passes empty, 9 x 1 and 1 x 9 just reach into a second
    // tile, and the odd widths need padding at the end of the DIB rows.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 4}, {13, 7}, {33, 17}, {9, 1}, {1, 9}};
    uint32_t seed = 1;
    for (const auto& c : kAllLayouts)
        for (const auto& [w, h] : sizes)
            for (bool interlaced : {false, true}) {
                const std::string where = "type " + std::to_string(c.type) + " depth " + std::to_string(c.depth) + " " +
                                          std::to_string(w) + "x" + std::to_string(h) + (interlaced ? " adam7" : "");
                // The seed grows with every case, so each has its own pixels, yet a failing case
                // comes out the same on the next run.
                const SImage im = RandomImage(w, h, c.type, c.depth, seed++);
                // Every row with a filter of its own, all five in turn.
                const Bytes png = PngFile(im, interlaced, {}, 5);
                SPngState s;
                ASSERT_EQ(ReadChunks(png, s), eErrNone) << where;
                const SExpectedDib e = ExpectedDib(im);
                const SDibContents color = ReadDib(s.hColorDib);
                ASSERT_TRUE(color.valid) << where;
                EXPECT_EQ(color.header.biBitCount, e.bits) << where;
                EXPECT_EQ(color.header.biHeight, int32_t(h)) << where;
                // The size counts whole padded rows: stride times height.
                EXPECT_EQ(color.header.biSizeImage, e.color.size()) << where;
                EXPECT_EQ(color.bits, e.color) << where;
                for (size_t i = 0; i < e.table.size(); ++i)
                    EXPECT_EQ(std::memcmp(&color.table[i], &e.table[i], 4), 0) << where << " entry " << i;
                // Only types 4 and 6 have expected alpha rows. For the others the reader must not
                // create a transparency DIB.
                if (!e.alpha.empty()) {
                    const SDibContents alpha = ReadDib(s.hAlphaDib);
                    ASSERT_TRUE(alpha.valid) << where;
                    EXPECT_EQ(alpha.header.biBitCount, 8) << where;
                    EXPECT_EQ(alpha.bits, e.alpha) << where;
                } else {
                    EXPECT_FALSE(s.hAlphaDib) << where;
                }
            }
}

TEST_F(PngScanlines, NarrowAndWideSamples) {
    // 2-bit grey 0, 1, 2, 3 becomes the 4-bit values 0 to 3; a 16-bit 0xABCD becomes 0xAB.
    SImage two = RandomImage(4, 1, 0, 2, 1);
    // RandomImage only supplies the dimensions and type here, and its samples are replaced by
    // known values.
    two.samples = {0, 1, 2, 3};
    SPngState a;
    ASSERT_EQ(ReadChunks(PngFile(two, false), a), eErrNone);
    // Two pixels share a byte, the left one in the high half. The four pixels fill 2 bytes and the
    // row is padded to 4.
    EXPECT_EQ(ReadDib(a.hColorDib).bits, (Bytes{0x01, 0x23, 0, 0}));
    SImage wide = RandomImage(1, 1, 0, 16, 1);
    wide.samples = {0xABCD};
    SPngState b;
    // The single pixel goes through the interlaced path, where only the first pass has data.
    ASSERT_EQ(ReadChunks(PngFile(wide, true), b), eErrNone);
    EXPECT_EQ(ReadDib(b.hColorDib).bits[0], 0xAB);
}

TEST_F(PngScanlines, UnknownFilterTypeStopsTheDecode) {
    const SImage im = RandomImage(5, 3, 0, 8, 3);
    Bytes lines = Scanlines(im, false, [](size_t) { return uint8_t(0); });
    // Each row takes 1 filter byte and 5 pixel bytes, so offset 6 starts the second row. Types run
    // from 0 to 4, which makes 5 the lowest unknown one.
    lines[6] = 5;  // the second row's filter byte
    Bytes f = Signature();
    Append(f, Chunk("IHDR", IhdrData(5, 3, 8, 0)));
    // The chunk is built after the change, so its CRC matches and the filter byte is the only
    // error the reader can meet.
    Append(f, Chunk("IDAT", Deflate(lines)));
    Append(f, Chunk("IEND", {}));
    SPngState s;
    EXPECT_EQ(ReadChunks(f, s), eErrPngBadFilter);
    EXPECT_FALSE(s.hColorDib);
}

// --- Writer side ----------------------------------------------------------------

struct SEncoded {
    QuorErrorCode code = eErrNone;
    Bytes stream;  // inflated
};

// Runs the writer's row engine over DIBs and returns the inflated stream.
SEncoded CompressDibs(const QmmHandle& color, const QmmHandle& alpha, uint8_t type, uint8_t depth, bool interlaced,
                      uint8_t filterMode, uint8_t greySourceBits = 0) {
    // The state is filled by hand in a fixed order: file and DIBs, locks, sizes and format,
    // geometry, buffers, then the rows.
    SEncoded result;
    SPngState s;
    CVectorFile file;
    file.Open(vcQFile::eOpenWrite);
    s.pFile = &file;
    s.hColorDib = color;
    s.hAlphaDib = alpha;
    // The handles stay with the caller, and one test passes the same colour DIB to two runs.
    s.bOwnsDibs = false;
    EXPECT_EQ(PngLockDib(s, false), eErrNone);
    if (alpha) {
        EXPECT_EQ(PngLockDib(s, true), eErrNone);
    }
    // The header pointer is read only after PngLockDib has succeeded on the colour DIB.
    s.nWidth = s.pColorHeader->biWidth;
    s.nHeight = s.pColorHeader->biHeight;
    s.nImageWidth = s.pColorHeader->biWidth;
    s.nImageHeight = s.pColorHeader->biHeight;
    s.nColorType = type;
    s.nBitDepth = depth;
    s.nGreySourceBits = greySourceBits;
    s.nInterlaceMethod = interlaced;
    s.nBitsPerPixel = static_cast<uint8_t>(Channels(type) * depth);
    EXPECT_TRUE(PngSetPassGeometry(s));
    EXPECT_EQ(PngAllocBuffers(s), eErrNone);
    // The code is handed back instead of being checked here, so that each test can report it with
    // its own case.
    result.code = PngCompressRows(s, filterMode).GetCode();
    PngUnlockDibs(s);
    result.stream = Inflate(file.m_data);
    // The row engine writes the bare zlib stream without a chunk frame. The length and CRC it
    // keeps in the state must therefore match the written bytes alone, without the chunk type.
    EXPECT_EQ(s.dwIdatLength, file.m_data.size());
    EXPECT_EQ(s.dwCrc, crc32(0, file.m_data.data(), static_cast<uInt>(file.m_data.size())));
    return result;
}

// The stream is inflated, split, unfiltered and compared with rows packed straight from the image,
// which checks channel order, bit packing and pass order together.
TEST_F(PngScanlines, FetchedRowsCarryTheDibPixelsInPngOrder) {
    struct SWriteCase {
        uint8_t type, depth;
        uint16_t dibBits;
    } cases[] = {{0, 1, 1}, {0, 4, 4}, {0, 8, 8}, {3, 1, 1}, {3, 4, 4}, {3, 8, 8},
                 {2, 8, 24}, {2, 8, 32}, {4, 8, 8}, {6, 8, 24}};
    uint32_t seed = 40;
    for (const auto& c : cases)
        for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {3, 4}, {29, 11}})
            for (bool interlaced : {false, true})
                for (uint8_t mode : {uint8_t(0), kPngFilterAdaptive}) {
                    const std::string where = "type " + std::to_string(c.type) + " bits " + std::to_string(c.dibBits) +
                                              " " + std::to_string(w) + "x" + std::to_string(h) +
                                              (interlaced ? " adam7" : "") + " mode " + std::to_string(mode);
                    // The image as a reader would deliver it is the DIB the writer gets.
                    const SImage im = RandomImage(w, h, c.type, c.depth, seed++);
                    SExpectedDib e = ExpectedDib(im);
                    // The 24-bit rows are spread to 4 bytes per pixel. A stride of w * 4 needs no
                    // padding, whereas the source rows may have some, so the two offsets are
                    // computed separately.
                    if (c.dibBits == 32) {
                        const uint32_t stride = w * 4;
                        Bytes rows(size_t(stride) * h);
                        for (uint32_t y = 0; y < h; ++y)
                            for (uint32_t x = 0; x < w; ++x) {
                                std::memcpy(&rows[size_t(y) * stride + 4 * x], &e.color[size_t(y) * e.stride + 3 * x], 3);
                                // A writer that took this byte for a sample would put 0x5A into
                                // the stream and fail the row comparison.
                                rows[size_t(y) * stride + 4 * x + 3] = 0x5A;  // never written
                            }
                        e.color = rows;
                    }
                    const QmmHandle color =
                        MakeDib(w, h, c.dibBits, e.table, e.color, static_cast<uint32_t>(e.table.size()));
                    const QmmHandle alpha = e.alpha.empty() ? QmmHandle() : MakeAlphaDib(w, h, e.alpha);
                    const SEncoded out = CompressDibs(color, alpha, c.type, c.depth, interlaced, mode);
                    ASSERT_EQ(out.code, eErrNone) << where;
                    const std::vector<SStreamRow> rows = StreamRows(out.stream, w, h, BitsPerPixel(im), interlaced);
                    // StreamRows returns nothing when the stream is too short for the image.
                    ASSERT_FALSE(rows.empty()) << where;
                    size_t total = 0;
                    for (const SStreamRow& r : rows) {
                        EXPECT_EQ(r.raw, PackRow(im, r.y, r.xs)) << where << " row " << r.y;
                        if (mode == 0) {
                            EXPECT_EQ(r.filter, 0) << where;
                        }
                        total += 1 + r.raw.size();
                    }
                    // Surplus bytes at the end show up only here, because StreamRows ignores them.
                    EXPECT_EQ(total, out.stream.size()) << where;
                }
}

TEST_F(PngScanlines, AdaptiveRowsUseTheReferenceChoice) {
    const SImage im = RandomImage(64, 24, 2, 8, 9);
    const SExpectedDib e = ExpectedDib(im);
    const QmmHandle color = MakeDib(64, 24, 24, {}, e.color, 0);
    for (bool interlaced : {false, true}) {
        const SEncoded out = CompressDibs(color, QmmHandle(), 2, 8, interlaced, kPngFilterAdaptive);
        const std::vector<SStreamRow> rows = StreamRows(out.stream, 64, 24, 24, interlaced);
        ASSERT_FALSE(rows.empty());
        Bytes prev;
        int used[5] = {};
        for (size_t i = 0; i < rows.size(); ++i) {
            // The rows carry no pass number, so a new pass is recognised by a changed column count
            // or a y that does not grow. The first two passes are both 8 columns wide here, but y
            // falls from 16 back to 0 between them.
            const bool first = i == 0 || rows[i].xs.size() != rows[i - 1].xs.size() || rows[i].y <= rows[i - 1].y;
            EXPECT_EQ(rows[i].filter, ReferenceChoice(rows[i].raw, first ? Bytes() : prev, 3)) << i;
            ++used[rows[i].filter];
            prev = rows[i].raw;
        }
        // Keeps the test meaningful: if every row had chosen None, the comparison would prove
        // little.
        EXPECT_GT(used[1] + used[2] + used[3] + used[4], 0);
    }
}

TEST_F(PngScanlines, GreyWithAlphaFromNarrowGreyIsWidened) {
    // 1- and 4-bit grey samples go out as 8-bit levels beside their alpha.
    for (uint16_t bits : {uint16_t(1), uint16_t(4)}) {
        const uint32_t w = 10, h = 3;
        SImage grey = RandomImage(w, h, 0, static_cast<uint8_t>(bits), 2);
        const SExpectedDib e = ExpectedDib(grey);
        // Ten alpha bytes per row are padded to 12.
        Bytes alphaRows(size_t(12) * h, 0);
        // The padding bytes get values too, so a writer that ran past column 9 would be noticed.
        for (size_t i = 0; i < alphaRows.size(); ++i) alphaRows[i] = uint8_t(i * 13);
        const QmmHandle color = MakeDib(w, h, bits, e.table, e.color, static_cast<uint32_t>(e.table.size()));
        const QmmHandle alpha = MakeAlphaDib(w, h, alphaRows);
        const SEncoded out = CompressDibs(color, alpha, 4, 8, false, kPngFilterAdaptive, static_cast<uint8_t>(bits));
        const std::vector<SStreamRow> rows = StreamRows(out.stream, w, h, 16, false);
        ASSERT_EQ(rows.size(), h);
        // The factor stretches the largest sample to 255: 1 * 255 for one bit and 15 * 17 for
        // four.
        const uint32_t scale = bits == 1 ? 255 : 17;
        for (const SStreamRow& r : rows)
            for (uint32_t x = 0; x < w; ++x) {
                EXPECT_EQ(r.raw[2 * x], grey.At(x, r.y, 0) * scale) << bits << " " << x;
                // DIB rows run from the bottom up, so image row 0 reads its alpha from offset 24,
                // the third row.
                EXPECT_EQ(r.raw[2 * x + 1], alphaRows[size_t(h - 1 - r.y) * 12 + x]);
            }
    }
}

TEST_F(PngScanlines, ProgressCancelStopsTheRows) {
    const SImage im = RandomImage(16, 40, 0, 8, 4);
    const Bytes png = PngFile(im, false);
    // Declared before the state that points to it, so it is destroyed after it.
    CStatusControl root(nullptr);
    // The query answers 1 from the first call on, so the decode has to stop at whichever point it
    // first asks.
    root.m_pfnQueryCancel = [](CStatusControl*) -> int32_t { return 1; };
    SPngState s;
    s.pStatus = &root;
    EXPECT_EQ(ReadChunks(png, s), eErrUserAbort);
    EXPECT_FALSE(s.hColorDib);
}

}  // namespace
