/*
 * Builds device-independent bitmaps byte by byte, passes them to the functions that validate,
 * normalise, expand, create and describe them, and checks the results at fixed offsets. The usual
 * path is from an SDibSpec through DibBytes to a block, through one function, and back to a byte
 * vector. The offsets are those of the 40-byte header: 8 is the height, 14 the bit count, 16 the
 * compression, 20 the image size, 32 and 36 the colour counts, and the table follows at 40 with 4
 * bytes an entry. Lock and block counts check that failures leave nothing held. The allocation
 * hook is shared state and has to be reset before later steps allocate again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/limits/CheckedSize.h"
#include "pixel/DibIterator.h"
#include "pixel/PackedDib.h"
#include "pixel/Palette.h"
#include "pixel/RowIterator.h"
#include "platform/progress/StatusControl.h"
#include "pixel/tests/DibTestSupport.h"
#include "pixel/tests/PixelTestSupport.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/windows/WinDefs.h"

namespace {

using namespace pixel_test;

class PackedDib : public CNoLeakTest {
protected:
    // Spreads n greys evenly from 0 to 255, so n must be at least 2. The reserved byte is 0x55
    // rather than 0, so that a test can tell whether it was cleared or copied.
    static std::vector<RGBQUAD> Grey(int n) {
        std::vector<RGBQUAD> t(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            t[size_t(i)] = RGBQUAD{BYTE(i * 255 / (n - 1)), BYTE(i * 255 / (n - 1)), BYTE(i * 255 / (n - 1)), 0x55};
        return t;
    }
    // FixDib into a fresh handle; the bytes of the result.
    static std::vector<uint8_t> Fixed(const std::vector<uint8_t>& dib, QuorErrorCode expected = eErrNone, DWORD r = 0,
                                      DWORD g = 0, DWORD b = 0) {
        // FixDib may rework the block it is given, so it gets a fresh one and the caller's bytes
        // remain as the original to compare with.
        QmmHandle source = BlockFromBytes(dib);
        QmmHandle out;
        EXPECT_EQ(FixDib(source, &out, r, g, b), expected);
        return BytesOfBlock(out);
    }
    static std::vector<uint8_t> Expanded(const std::vector<uint8_t>& dib, QuorErrorCode expected = eErrNone) {
        QmmHandle source = BlockFromBytes(dib);
        QmmHandle out;
        EXPECT_EQ(ExpandRleDib(nullptr, source, &out), expected);
        EXPECT_EQ(BytesOfBlock(source), dib);  // the source stays as it was
        return BytesOfBlock(out);
    }
    // Finds the rows behind a 40-byte header. A colour count of 0 stands for a full table up to 8
    // bits and for no table above, so 8-bit rows start at 40 + 4 * 256 = 1064. Longer headers and
    // stored colour masks are not allowed for.
    static std::vector<uint8_t> Rows(const std::vector<uint8_t>& dib) {
        const uint32_t bits = GetU16(dib, 14);
        const uint32_t entries = GetU32(dib, 32) ? GetU32(dib, 32) : (bits <= 8 ? 1u << bits : 0);
        const size_t at = 40 + 4 * size_t(entries);
        return std::vector<uint8_t>(dib.begin() + long(at), dib.end());
    }
};

// ---------------------------------------------------------------------------
// Hostile headers

struct SHostile {
    const char* name;
    SDibSpec spec;
    // This and pixelBytes say what is really put into the block, whatever the header in spec
    // claims.
    size_t tableEntries;
    size_t pixelBytes;
};

SDibSpec Spec(int width, int height, int bits, uint32_t compression = 0) {
    SDibSpec s;
    s.width = width;
    s.height = height;
    s.bits = uint16_t(bits);
    s.compression = compression;
    return s;
}

// The spec is taken by value, so the change is made to a copy and a table entry can be written as
// one expression.
template <class F>
SDibSpec With(SDibSpec s, F change) {
    change(s);
    return s;
}

// Headers that ValidatePackedDib must refuse, with the bytes that follow them. Some miss by very
// little: 4 x 3 pixels at 24 bits need 12 * 3 = 36 bytes and get 35, and an image size of 17 is
// refused with 16 bytes present, although the rows themselves need 12.
const SHostile kHostile[] = {
    {"huge width", Spec(INT32_MAX, 1, 8), 256, 64},
    {"huge height", Spec(4, INT32_MAX, 8), 256, 64},
    {"most negative height", Spec(4, INT32_MIN, 24), 0, 64},
    {"width beyond the limit", Spec(int32_t(kMaxImageSide) + 1, 1, 1), 2, 64},
    {"product beyond the limit", Spec(1 << 20, 1 << 20, 32), 0, 64},
    {"zero width", Spec(0, 4, 24), 0, 64},
    {"zero height", Spec(4, 0, 24), 0, 64},
    {"negative width", Spec(-4, 4, 24), 0, 64},
    {"no planes", With(Spec(4, 1, 24), [](SDibSpec& s) { s.planes = 0; }), 0, 16},
    {"bit count 2", Spec(4, 1, 2), 4, 16},
    {"bit count 0", Spec(4, 1, 0), 0, 16},
    {"JPEG compression", Spec(4, 1, 24, 4), 0, 16},
    {"RLE8 at 4 bits", Spec(4, 1, 4, 1), 16, 16},
    {"RLE4 at 8 bits", Spec(4, 1, 8, 2), 256, 16},
    {"bit fields at 8 bits", Spec(4, 1, 8, 3), 256, 16},
    {"top-down RLE", Spec(4, -1, 8, 1), 256, 16},
    {"257 colours at 8 bits", With(Spec(4, 1, 8), [](SDibSpec& s) { s.clrUsed = 257; }), 257, 4},
    {"17 colours at 4 bits", With(Spec(4, 1, 4), [](SDibSpec& s) { s.clrUsed = 17; }), 17, 4},
    {"3 colours at 1 bit", With(Spec(4, 1, 1), [](SDibSpec& s) { s.clrUsed = 3; }), 3, 4},
    {"300 colours at 24 bits", With(Spec(4, 1, 24), [](SDibSpec& s) { s.clrUsed = 300; }), 300, 16},
    {"huge colour count", With(Spec(4, 1, 8), [](SDibSpec& s) { s.clrUsed = 0xFFFFFFF0u; }), 256, 4},
    {"table beyond the block", Spec(4, 1, 8), 100, 0},
    {"rows beyond the block", Spec(4, 3, 24), 0, 12 * 3 - 1},
    {"image size beyond the block", With(Spec(4, 1, 24), [](SDibSpec& s) { s.sizeImage = 17; }), 0, 16},
    {"RLE size beyond the block", With(Spec(4, 1, 8, 1), [](SDibSpec& s) { s.sizeImage = 100; }), 256, 8},
    {"12-byte header", With(Spec(4, 1, 24), [](SDibSpec& s) { s.size = 12; }), 0, 16},
    {"huge header", With(Spec(4, 1, 24), [](SDibSpec& s) { s.size = 0x7FFFFFFF; }), 0, 16},
    {"header beyond the block", With(Spec(4, 1, 24), [](SDibSpec& s) { s.size = 124; }), 0, 0},
};

TEST_F(PackedDib, HostileHeadersAreRefusedByEveryConsumer) {
    for (const SHostile& h : kHostile) {
        SCOPED_TRACE(h.name);
        std::vector<uint8_t> bytes = DibBytes(h.spec, std::vector<RGBQUAD>(h.tableEntries, RGBQUAD{1, 2, 3, 0}),
                                              std::vector<uint8_t>(h.pixelBytes, 0x11));
        // A 124-byte header is cut to 120 bytes, so that the header itself runs past the block.
        // The case with the size 0x7FFFFFFF needs no cut.
        if (h.spec.size > 40 && h.spec.size < 0x1000) bytes.resize(std::min<size_t>(bytes.size(), h.spec.size - 4));
        QmmHandle block = BlockFromBytes(bytes);
        SPackedDibInfo info;
        EXPECT_EQ(ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(bytes.data()), bytes.size(),
                                    eDibTableWindows, &info),
                  eErrInvalidParameter);
        QmmHandle out;
        EXPECT_EQ(FixDib(block, &out, 0, 0, 0), eErrInvalidParameter);
        EXPECT_EQ(ExpandRleDib(nullptr, block, &out), eErrInvalidParameter);
        EXPECT_EQ(ConvertDibTo24Bit(block, &out, 0, 0, 0), eErrInvalidParameter);
        // The three calls share one handle, so a partial result left in it by the last of them
        // would show here.
        EXPECT_FALSE(out);
        CDibIterator dib;
        // Just the failure is required here, not a particular error code.
        EXPECT_NE(dib.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone), eErrNone);
        EXPECT_FALSE(dib.IsValid());
        CRowIterator rows;
        const CErrorAutoThrow imported = rows.CreateFromDibHandle(block, ePixelNone);
        // An empty DIB is the one case the banded import takes in, as a 1 x 1 image.
        if (h.spec.width == 0 || h.spec.height == 0) {
            EXPECT_EQ(imported, eErrNone);
        } else {
            EXPECT_EQ(imported, eErrInvalidParameter);
            EXPECT_FALSE(rows.HasStorage());
        }
        // A refusal has to release its locks and must come before the first write, since FixDib
        // works in place on some DIBs.
        EXPECT_EQ(block->GetLockCount(), 0u);
        EXPECT_EQ(BytesOfBlock(block), bytes);
    }
    // An empty DIB whose table is missing.
    SDibSpec noTable = Spec(0, 1, 8);
    noTable.clrUsed = 256;
    // The leniency towards empty DIBs does not extend to their table: 256 entries are declared and
    // nothing follows the header.
    QmmHandle headerOnly = BlockFromBytes(DibBytes(noTable, {}, {}));
    CRowIterator rows;
    EXPECT_EQ(rows.CreateFromDibHandle(headerOnly, ePixelNone), eErrInvalidParameter);
    // A block shorter than a header.
    QmmHandle tiny = BlockFromBytes(std::vector<uint8_t>(39, 40));
    // The block is one byte short of a header and filled with the value 40, so its size field
    // would read 0x28282828; the block length has to be checked first.
    QmmHandle out;
    EXPECT_EQ(FixDib(tiny, &out, 0, 0, 0), eErrInvalidParameter);
    EXPECT_EQ(ExpandRleDib(nullptr, tiny, &out), eErrInvalidParameter);
    EXPECT_EQ(ConvertDibTo24Bit(tiny, &out, 0, 0, 0), eErrInvalidParameter);
    EXPECT_EQ(rows.CreateFromDibHandle(tiny, ePixelNone), eErrInvalidParameter);
    CDibIterator view;
    EXPECT_EQ(view.CreateFromDibHandle(tiny, CDibIterator::kWholeImage, 0, 0, ePixelNone), eErrInvalidParameter);
    // A handle without a block is an invalid parameter as well, not something to dereference.
    QmmHandle none;
    EXPECT_EQ(FixDib(none, &out, 0, 0, 0), eErrInvalidParameter);
    EXPECT_EQ(ExpandRleDib(nullptr, none, &out), eErrInvalidParameter);
    EXPECT_EQ(ConvertDibTo24Bit(none, &out, 0, 0, 0), eErrInvalidParameter);
}

TEST_F(PackedDib, LongHeadersAreRefusedByTheNormalisationButExpandedByRle) {
    // The 108-byte header comes with plain 8-bit rows, the 124-byte one with an RLE8 stream;
    // normalisation refuses both.
    for (uint32_t size : {108u, 124u}) {
        SDibSpec s = Spec(4, 2, 8, size == 108 ? 0 : 1);
        s.size = size;
        // The stream reads: four times 9, end of line, four times 8, end of bitmap.
        std::vector<uint8_t> pixels =
            size == 108 ? std::vector<uint8_t>(8, 1) : std::vector<uint8_t>{4, 9, 0, 0, 4, 8, 0, 1};
        const std::vector<uint8_t> dib = DibBytes(s, Grey(256), pixels);
        // Called for the check of the error code inside Fixed; the returned bytes are not used.
        Fixed(dib, eErrInvalidParameter);
        if (size == 124) {
            const std::vector<uint8_t> out = Expanded(dib);
            ASSERT_EQ(out.size(), 40u + 1024u + 8u);
            EXPECT_EQ(GetU32(out, 0), 40u);
            // The result has a 40-byte header again, so the last entry moves from 124 + 1020 to 40
            // + 1020. It is compared with its reserved byte, which expansion copies as it is,
            // whereas normalisation clears it.
            EXPECT_EQ(GetU32(out, 40 + 4 * 255), GetU32(dib, 124 + 4 * 255));
            EXPECT_EQ(Rows(out), (std::vector<uint8_t>{9, 9, 9, 9, 8, 8, 8, 8}));
        }
    }
}

// ---------------------------------------------------------------------------
// Normalisation

TEST_F(PackedDib, ShortAndLongTablesBecomeFullOnes) {
    // 8 bits with 16 entries: 256 entries, the rows 960 bytes further on.
    SDibSpec s = Spec(3, 2, 8);
    s.clrUsed = 16;
    // Set so that the zero expected at offset 24 shows that the resolution is dropped.
    s.xPels = 3780;
    const std::vector<uint8_t> rows = {1, 2, 3, 0xAA, 4, 5, 6, 0xBB};
    const std::vector<uint8_t> out = Fixed(DibBytes(s, Grey(16), rows));
    // A lower bound, since the block may be larger than the DIB in it.
    ASSERT_GE(out.size(), 40u + 1024u + 8u);
    EXPECT_EQ(GetU32(out, 32), 256u);
    EXPECT_EQ(GetU32(out, 36), 256u);
    EXPECT_EQ(GetU32(out, 24), 0u);
    // The image size is filled in: two rows of 3 bytes, each padded to 4.
    EXPECT_EQ(GetU32(out, 20), 8u);
    EXPECT_EQ(out[40 + 4 * 15], 255);
    EXPECT_EQ(out[40 + 4 * 15 + 3], 0);  // reserved bytes cleared
    // Entries 16 to 255 are new and black: 240 * 4 = 960 bytes.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 40 + 64, out.begin() + 40 + 1024), std::vector<uint8_t>(960, 0));
    // The rows now start at 40 + 1024 = 1064, and their alignment bytes 0xAA and 0xBB have become
    // 0.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1064, out.begin() + 1072),
              (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}));

    // 24 bits with an optional table of 16: the table goes, the rows move 64 bytes towards the header.
    SDibSpec t = Spec(1, 2, 24);
    t.clrUsed = 16;
    const std::vector<uint8_t> out24 = Fixed(DibBytes(t, Grey(16), {1, 2, 3, 0xCC, 4, 5, 6, 0xDD}));
    EXPECT_EQ(GetU32(out24, 32), 0u);
    // The rows started at 40 + 64 = 104 and now follow the header directly.
    EXPECT_EQ(std::vector<uint8_t>(out24.begin() + 40, out24.begin() + 48),
              (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}));
}

TEST_F(PackedDib, NormalFormOfEveryDepthAndRowOrder) {
    struct SCase {
        int bits;
        int width;
    } cases[] = {{1, 13}, {4, 5}, {8, 3}, {24, 3}};
    for (const SCase& c : cases) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, " << (topDown ? "top-down" : "bottom-up"));
            const int height = 3;
            const size_t stride = Stride(c.width, c.bits);
            std::vector<uint8_t> pixels = RandomBytes(stride * height, uint32_t(c.bits * 10 + topDown));
            SDibSpec s = Spec(c.width, topDown ? -height : height, c.bits);
            const int entries = c.bits <= 8 ? 1 << c.bits : 0;
            std::vector<RGBQUAD> table(static_cast<size_t>(entries));
            // The 4 extra bytes keep the request above zero at 24 bits, where there is no table.
            const std::vector<uint8_t> colours = RandomBytes(4 * table.size() + 4, 99);
            if (entries) std::memcpy(table.data(), colours.data(), 4 * table.size());
            // Black comes first here, which is the order of the normal form anyway; swapping the
            // entries has a test of its own.
            if (c.bits == 1) {
                table[0] = RGBQUAD{0, 0, 0, 0};
                table[1] = RGBQUAD{255, 255, 255, 0};
            }
            const std::vector<uint8_t> dib = DibBytes(s, table, pixels);
            QmmHandle block = BlockFromBytes(dib);
            QmmHandle out;
            ASSERT_FALSE(FixDib(block, &out, 0, 0, 0));
            // Uncompressed DIBs of these depths are normalised in place.
            EXPECT_EQ(out.Get(), block.Get());
            const std::vector<uint8_t> fixed = BytesOfBlock(out);
            // The height comes out positive for both row orders, so a top-down DIB has its rows
            // turned over.
            EXPECT_EQ(GetI32(fixed, 8), height);
            EXPECT_EQ(GetU32(fixed, 32), uint32_t(entries));
            // Compared as decoded colours, because the bytes of a top-down source lie in another
            // order than those of the result.
            EXPECT_EQ(DecodeDibRGB(fixed), DecodeDibRGB(dib));
            // Nothing past the last pixel of a row.
            const size_t start = 40 + 4 * size_t(entries);
            const size_t usedBits = size_t(c.width) * c.bits;
            for (int r = 0; r < height; ++r) {
                const size_t row = start + stride * size_t(r);
                // 13 pixels of 1 bit fill one byte and 5 bits of the next, so 0xFF >> 5 = 0x07
                // selects the 3 unused bits. When the pixels end on a byte boundary there is
                // nothing to mask.
                if (usedBits % 8) {
                    EXPECT_EQ(fixed[row + usedBits / 8] & (0xFF >> (usedBits % 8)), 0);
                }
                // The whole alignment bytes: with 13 pixels of 1 bit, bytes 2 and 3 of a 4-byte
                // row.
                for (size_t i = (usedBits + 7) / 8; i < stride; ++i) EXPECT_EQ(fixed[row + i], 0) << r << " " << i;
            }
        }
    }
}

TEST_F(PackedDib, OneBitTablesHaveTheirDarkerEntryFirst) {
    SDibSpec s = Spec(10, 1, 1);
    // Ten pixels: 0xA5 and the top two bits of 0xC0. Inverting 0xC0 gives 0x3F, and clearing its 6
    // tail bits leaves 0x00.
    const std::vector<uint8_t> pixels = {0xA5, 0xC0, 0, 0};
    const std::vector<uint8_t> whiteFirst =
        Fixed(DibBytes(s, {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}}, pixels));
    EXPECT_EQ(GetU32(whiteFirst, 40), 0u);
    EXPECT_EQ(GetU32(whiteFirst, 44), 0x00FFFFFFu);
    EXPECT_EQ(Rows(whiteFirst), (std::vector<uint8_t>{0x5A, 0x00, 0, 0}));  // inverted, the 6 tail bits 0
    // The same bits with the entries already in order must pass through unchanged, so the
    // inversion depends on the table alone.
    const std::vector<uint8_t> blackFirst =
        Fixed(DibBytes(s, {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}}, pixels));
    EXPECT_EQ(Rows(blackFirst), (std::vector<uint8_t>{0xA5, 0xC0, 0, 0}));
}

TEST_F(PackedDib, SixteenAndThirtyTwoBitDibsBecomeTwentyFour) {
    struct SCase {
        const char* name;
        uint32_t compression;
        // Written between the header and the pixels, as compression 3 stores them.
        std::vector<uint32_t> storedMasks;
        // Passed to FixDib as red, green and blue. Zeros mean not given: the masks are then the
        // stored ones at compression 3 and the 5-5-5 ones at compression 0. When they are given,
        // the pixels follow the header directly.
        DWORD masks[3];
        uint32_t pixel;
        // Channels are stretched to the full 8 bits: 31 becomes 255, where a plain shift would
        // stop at 248, and 17 becomes 0x8C = 140, which is 17 * 255 / 31 rounded. A 6-bit 1
        // becomes 4.
        uint8_t b, g, r;
    } cases[] = {
        {"5-5-5 plain", 0, {}, {0, 0, 0}, 0x7C00, 0, 0, 255},
        {"5-5-5 plain, blue", 0, {}, {0, 0, 0}, 0x0011, 0x8C, 0, 0},
        {"5-6-5 stored", 3, {0xF800, 0x7E0, 0x1F}, {0, 0, 0}, 0xFFFF, 255, 255, 255},
        {"5-6-5 green", 3, {0xF800, 0x7E0, 0x1F}, {0, 0, 0}, 0x0020, 0, 4, 0},
        {"5-5-5 stored", 3, {0x7C00, 0x3E0, 0x1F}, {0, 0, 0}, 0x03E0, 0, 255, 0},
        {"5-6-5 given", 3, {}, {0xF800, 0x7E0, 0x1F}, 0x07E0, 0, 255, 0},
        {"5-5-5 given", 3, {}, {0x7C00, 0x3E0, 0x1F}, 0x7C00, 0, 0, 255},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool topDown : {false, true}) {
            SDibSpec s = Spec(3, topDown ? -2 : 2, 16, c.compression);
            std::vector<uint8_t> dib = DibBytes(s, {}, {});
            for (uint32_t m : c.storedMasks)
                for (int i = 0; i < 4; ++i) dib.push_back(uint8_t(m >> (8 * i)));
            // Top row: the pixel under test three times; bottom row: black.
            std::vector<uint8_t> top = {uint8_t(c.pixel),
                                        uint8_t(c.pixel >> 8),
                                        uint8_t(c.pixel),
                                        uint8_t(c.pixel >> 8),
                                        uint8_t(c.pixel),
                                        uint8_t(c.pixel >> 8),
                                        0,
                                        0};
            std::vector<uint8_t> bottom(8, 0);
            // A top-down DIB stores its top row first, a bottom-up one its bottom row, so both
            // variants describe the same picture.
            const std::vector<uint8_t>& first = topDown ? top : bottom;
            const std::vector<uint8_t>& second = topDown ? bottom : top;
            dib.insert(dib.end(), first.begin(), first.end());
            dib.insert(dib.end(), second.begin(), second.end());
            const std::vector<uint8_t> out = Fixed(dib, eErrNone, c.masks[0], c.masks[1], c.masks[2]);
            // Three pixels of 3 bytes are padded from 9 to 12 bytes a row. The two masks, when
            // stored, leave no trace in the size.
            ASSERT_EQ(out.size(), 40u + 12u * 2);
            EXPECT_EQ(GetU16(out, 14), 24u);
            EXPECT_EQ(GetI32(out, 8), 2);
            EXPECT_EQ(GetU32(out, 16), 0u);
            const std::vector<uint8_t> expectedTop = {c.b, c.g, c.r, c.b, c.g, c.r, c.b, c.g, c.r, 0, 0, 0};
            // The result is bottom-up for either source order, so the top row is the second one,
            // at 40 + 12 = 52.
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 52, out.begin() + 64), expectedTop);
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 40, out.begin() + 52), std::vector<uint8_t>(12, 0));
        }
    }

    // 32 bits: the alpha bytes go; an optional colour table before the pixels is skipped.
    SDibSpec s = Spec(2, 1, 32);
    s.clrUsed = 2;
    const std::vector<uint8_t> out32 =
        Fixed(DibBytes(s, {RGBQUAD{9, 9, 9, 9}, RGBQUAD{8, 8, 8, 8}}, {1, 2, 3, 4, 5, 6, 7, 8}));
    // Dropping bytes 4 and 8 leaves 6 bytes of colour, padded to a row of 8.
    EXPECT_EQ(Rows(out32), (std::vector<uint8_t>{1, 2, 3, 5, 6, 7, 0, 0}));
    EXPECT_EQ(GetU32(out32, 32), 0u);

    // Other depths are not converted.
    QmmHandle eight = BlockFromBytes(DibBytes(Spec(4, 1, 8), Grey(256), std::vector<uint8_t>(4, 1)));
    QmmHandle out;
    // FixDib accepts 8 bits, but this function refuses them and must leave the block unlocked.
    EXPECT_EQ(ConvertDibTo24Bit(eight, &out, 0, 0, 0), eErrInvalidParameter);
    EXPECT_EQ(eight->GetLockCount(), 0u);
}

TEST_F(PackedDib, TheDestinationMayBeTheSourceHandle) {
    QmmHandle handle = BlockFromBytes(DibBytes(Spec(1, 1, 32), {}, {1, 2, 3, 4}));
    // Kept for the comparison alone; after FixDib the block behind it is gone.
    IBinAccessor* original = handle.Get();
    const int64_t blocks = qmm_test::LiveBlocks();
    // The result replaces the last reference to the source, so the source must be read to the end
    // before the handle is assigned. Both blocks exist together for a while, which is why the
    // addresses differ.
    ASSERT_FALSE(FixDib(handle, &handle, 0, 0, 0));
    EXPECT_NE(handle.Get(), original);
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks);  // the old block went with its last reference
    EXPECT_EQ(Rows(BytesOfBlock(handle)), (std::vector<uint8_t>{1, 2, 3, 0}));
}

TEST_F(PackedDib, AWorkRowThatCannotBeHadLeavesTheDibAsItWas) {
    SDibSpec s = Spec(3, 2, 8);
    s.clrUsed = 16;
    const std::vector<uint8_t> dib = DibBytes(s, Grey(16), std::vector<uint8_t>(8, 7));
    QmmHandle block = BlockFromBytes(dib);
    QmmHandle out;
    // Armed after the blocks are made, so that the failure falls inside FixDib.
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(FixDib(block, &out, 0, 0, 0), eErrOutOfMemory);
    qmm_test::Reset();
    EXPECT_FALSE(out);
    // This DIB would be reworked in place, so unchanged bytes mean that the work row is obtained
    // before anything is written.
    EXPECT_EQ(BytesOfBlock(block), dib);
    EXPECT_EQ(block->GetLockCount(), 0u);

    // A conversion that fails frees what it made.
    QmmHandle wide = BlockFromBytes(DibBytes(Spec(3, 2, 32), {}, std::vector<uint8_t>(24, 7)));
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(FixDib(wide, &out, 0, 0, 0), eErrOutOfMemory);
    qmm_test::Reset();
    EXPECT_FALSE(out);
}

// ---------------------------------------------------------------------------
// RLE expansion

struct SRleCase {
    const char* name;
    int width, height, bits;
    // The stream holds pairs of a count and a value. After a count of 0, the next byte is 0 for
    // end of line, 1 for end of bitmap, 2 for a move by the two bytes that follow, or from 3
    // upwards the number of literal pixels.
    std::vector<uint8_t> data;
    std::vector<uint8_t> rows;  // expanded rows, bottom row first
};

// Literal runs are filled up to an even number of bytes: 3 pixels at 8 bits bring a fill byte, 4
// do not. In the RLE8 delta case, one pixel leaves the position at column 1, the move by (2, 1)
// leads to column 3 of row 1, and 7 lands at byte 4 + 3 = 7. Runs are cut at the stride, not at
// the width, so nine 5s in a row 2 pixels wide fill its 4 bytes and go no further. A stream that
// breaks off keeps what was decoded so far, and untouched pixels are 0.
const SRleCase kRle[] = {
    {"RLE8 runs past the row", 4, 2, 8, {0x03, 0x04, 0x05, 0x06, 0x00, 0x00, 0x00, 0x01}, {4, 4, 4, 6, 0, 0, 0, 0}},
    {"RLE4 alternating nibbles", 5, 1, 4, {0x05, 0x12, 0x00, 0x01}, {0x12, 0x12, 0x10, 0}},
    {"RLE8 absolute run of 3 and its fill byte",
     4,
     1,
     8,
     {0x00, 0x03, 7, 8, 9, 0xEE, 0x01, 0x05, 0x00, 0x01},
     {7, 8, 9, 5}},
    {"RLE8 absolute run of 4 without fill",
     5,
     1,
     8,
     {0x00, 0x04, 7, 8, 9, 10, 0x01, 0x05, 0x00, 0x01},
     {7, 8, 9, 10, 5, 0, 0, 0}},
    {"RLE4 absolute run of 3", 6, 1, 4, {0x00, 0x03, 0x12, 0x30, 0x02, 0x45, 0x00, 0x01}, {0x12, 0x34, 0x50, 0}},
    {"RLE4 absolute run of 5",
     8,
     1,
     4,
     {0x00, 0x05, 0x12, 0x34, 0x50, 0xEE, 0x01, 0x66, 0x00, 0x01},
     {0x12, 0x34, 0x56, 0x00}},
    {"RLE8 delta",
     4,
     3,
     8,
     {0x01, 0x09, 0x00, 0x02, 0x02, 0x01, 0x01, 0x07, 0x00, 0x01},
     {9, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0}},
    {"RLE4 delta onto the low nibble", 4, 1, 4, {0x00, 0x02, 0x01, 0x00, 0x01, 0x50, 0x00, 0x01}, {0x05, 0, 0, 0}},
    {"end of line", 2, 2, 8, {0x01, 0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x01}, {1, 0, 0, 0, 2, 2, 0, 0}},
    {"end of bitmap stops early", 2, 2, 8, {0x01, 0x01, 0x00, 0x01, 0x02, 0x02}, {1, 0, 0, 0, 0, 0, 0, 0}},
    {"the last row ends the data", 2, 1, 8, {0x02, 0x03, 0x00, 0x00, 0x02, 0x09}, {3, 3, 0, 0}},
    {"cut inside a pair", 2, 1, 8, {0x02, 0x03, 0x00}, {3, 3, 0, 0}},
    {"cut inside an absolute run", 8, 1, 8, {0x00, 0x06, 1, 2, 3}, {1, 2, 3, 0, 0, 0, 0, 0}},
    {"cut inside a delta", 2, 2, 8, {0x01, 0x04, 0x00, 0x02, 0x01}, {4, 0, 0, 0, 0, 0, 0, 0}},
    {"no data", 2, 1, 8, {}, {0, 0, 0, 0}},
    {"run past the stride is dropped", 2, 1, 8, {0x09, 0x05, 0x00, 0x01}, {5, 5, 5, 5}},
    {"delta beyond the image", 2, 1, 8, {0x00, 0x02, 0x00, 0x05, 0x01, 0x01}, {0, 0, 0, 0}},
};

TEST_F(PackedDib, RleStreamsExpandByteForByte) {
    for (const SRleCase& c : kRle) {
        SCOPED_TRACE(c.name);
        SDibSpec s = Spec(c.width, c.height, c.bits, c.bits == 8 ? 1 : 2);
        // Two entries put the expanded rows at 40 + 8 = 48, which the offsets below rely on.
        s.clrUsed = 2;
        s.sizeImage = uint32_t(c.data.size());
        const std::vector<uint8_t> dib = DibBytes(s, {RGBQUAD{1, 2, 3, 0}, RGBQUAD{4, 5, 6, 0}}, c.data);
        // The stream is followed by bytes the decoder must never reach.
        std::vector<uint8_t> padded = dib;
        padded.insert(padded.end(), {0x00, 0x00, 0x04, 0x0B, 0x00, 0x01});
        // Each stream runs once at the very end of its block and once with more bytes behind it,
        // with the same result expected. The cast gives both pointers one type, without which the
        // braced list has no type to deduce.
        for (const std::vector<uint8_t>* bytes : {&dib, static_cast<const std::vector<uint8_t>*>(&padded)}) {
            const std::vector<uint8_t> out = Expanded(*bytes);
            ASSERT_EQ(out.size(), 48u + c.rows.size());
            EXPECT_EQ(GetU32(out, 16), 0u);
            EXPECT_EQ(GetU32(out, 20), uint32_t(c.rows.size()));
            EXPECT_EQ(GetU32(out, 40), 0x00030201u);
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 48, out.end()), c.rows);
        }
    }
}

TEST_F(PackedDib, RleExpansionWithoutAnImageSizeReadsToTheBlockEnd) {
    // The block is exactly the stream: the sanitizer would see any read past it.
    SDibSpec s = Spec(4, 2, 8, 1);
    // Three literal pixels with their fill byte, an end of line, then half a pair. The second row
    // is therefore never written and stays 0.
    const std::vector<uint8_t> dib = DibBytes(s, Grey(256), {0x00, 0x03, 1, 2, 3, 0x00, 0x00, 0x00, 0x02});
    const std::vector<uint8_t> out = Expanded(dib);
    EXPECT_EQ(Rows(out), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
    // Expansion keeps the source's colour count of 0, although the 256 entries are there, as the
    // total size shows. Normalisation writes the count out as 256.
    EXPECT_EQ(GetU32(out, 32), 0u);
    EXPECT_EQ(out.size(), 40u + 1024u + 8u);

    // Normalising an RLE DIB gives the expanded rows and a full table.
    const std::vector<uint8_t> fixed = Fixed(dib);
    EXPECT_EQ(GetU32(fixed, 32), 256u);
    EXPECT_EQ(Rows(fixed), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));

    // A DIB that is valid but not compressed gets an error code of its own, which callers can tell
    // from a damaged one.
    Expanded(DibBytes(Spec(4, 1, 8), Grey(256), std::vector<uint8_t>(4, 0)), eErrNotRleCompressed);
}

// A result other than 0 asks for the operation to stop, so the first query already cancels.
int32_t CancelAlways(CStatusControl*) { return 1; }

TEST_F(PackedDib, CancelledExpansionFreesTheNewBlock) {
    const std::vector<uint8_t> dib =
        DibBytes(Spec(2, 3, 8, 1), Grey(256), {0x02, 0x01, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01});
    QmmHandle source = BlockFromBytes(dib);
    QmmHandle out;
    CStatusControl root;
    root.m_pfnQueryCancel = CancelAlways;
    // Counted when the source already exists, so an equal count afterwards means that the
    // unfinished result was freed.
    const int64_t blocks = qmm_test::LiveBlocks();
    EXPECT_EQ(ExpandRleDib(&root, source, &out), eErrUserAbort);
    EXPECT_FALSE(out);
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks);
    EXPECT_EQ(source->GetLockCount(), 0u);
}

// ---------------------------------------------------------------------------
// New DIBs and image information

TEST_F(PackedDib, NewDibsAreInTheNormalForm) {
    QmmHandle block;
    // At 24 bits there is no table: 40 bytes of header and 3 rows of 12 make 76.
    ASSERT_FALSE(NewDib(&block, 4, 3, 24, false, nullptr, nullptr, 0));
    std::vector<uint8_t> d = BytesOfBlock(block);
    EXPECT_EQ(d.size(), 76u);
    EXPECT_EQ(GetU32(d, 32), 0u);
    EXPECT_EQ(GetU32(d, 20), 36u);
    EXPECT_EQ(GetI32(d, 8), 3);

    // The handle is used again for each new DIB, and the result takes the place of the block it
    // held.
    ASSERT_FALSE(NewDib(&block, 2, 2, 8, false, nullptr, nullptr, 0));
    d = BytesOfBlock(block);
    EXPECT_EQ(GetU32(d, 36), 256u);
    // The default table is a colour cube of 6 * 6 * 6 = 216 entries, so white is entry 215 and
    // what follows from 216 on is black.
    EXPECT_EQ(GetU32(d, 40 + 4 * 215), 0x00FFFFFFu);  // the cube's white
    EXPECT_EQ(GetU32(d, 40 + 4 * 1), 0x00000033u);    // blue fastest, steps of 51
    EXPECT_EQ(GetU32(d, 40 + 4 * 216), 0u);

    ASSERT_FALSE(NewDib(&block, 2, 2, 4, false, nullptr, nullptr, 2));
    d = BytesOfBlock(block);
    // The table has its full 16 entries, while the 2 colours asked for appear in the second count.
    // Entries 2 to 15, 56 bytes from offset 48, are black.
    EXPECT_EQ(GetU32(d, 32), 16u);
    EXPECT_EQ(GetU32(d, 36), 2u);
    EXPECT_EQ(GetU32(d, 44), 0x00FFFFFFu);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 48, d.begin() + 104), std::vector<uint8_t>(56, 0));

    // With the grey flag, entry i has the value i in its three colour bytes.
    ASSERT_FALSE(NewDib(&block, 2, 2, 8, true, nullptr, nullptr, 256));
    d = BytesOfBlock(block);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(GetU32(d, 40 + 4 * size_t(i)), uint32_t(i) * 0x010101u);

    // Filled with index 1: every pixel byte 0xFF, the alignment bytes 0.
    const CColorRef white(255, 255, 255, 255);
    ASSERT_FALSE(NewDib(&block, 10, 3, 1, false, &white, nullptr, 0));
    d = BytesOfBlock(block);
    // Ten pixels need 2 bytes of each 4-byte row. The second is filled whole, including its 6
    // unused bits, unlike in the output of FixDib, which clears them.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + 48 + 4 * r, d.begin() + 52 + 4 * r),
                  (std::vector<uint8_t>{0xFF, 0xFF, 0, 0}));

    // Given as red, green, blue and alpha, but stored with blue first, hence FF 80 40 20. At 24
    // bits the alpha is dropped.
    const CColorRef colour(0x40, 0x80, 0xFF, 0x20);
    ASSERT_FALSE(NewDib(&block, 3, 2, 32, false, &colour, nullptr, 0));
    d = BytesOfBlock(block);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + 40 + 4 * long(i), d.begin() + 44 + 4 * long(i)),
                  (std::vector<uint8_t>{0xFF, 0x80, 0x40, 0x20}));
    ASSERT_FALSE(NewDib(&block, 3, 2, 24, false, &colour, nullptr, 0));
    d = BytesOfBlock(block);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 40, d.begin() + 52),
              (std::vector<uint8_t>{0xFF, 0x80, 0x40, 0xFF, 0x80, 0x40, 0xFF, 0x80, 0x40, 0, 0, 0}));
    // With the grey flag, a 16-bit pixel is a grey byte followed by alpha. A table of 256 entries
    // comes first, so the row starts at 1064.
    ASSERT_FALSE(NewDib(&block, 3, 1, 16, true, &colour, nullptr, 0));
    d = BytesOfBlock(block);
    // The weights add up to 256, so the shift divides by their sum: (4928 + 19328 + 7140) >> 8 =
    // 31396 >> 8 = 122.
    const uint8_t grey = uint8_t((77 * 0x40 + 151 * 0x80 + 28 * 0xFF) >> 8);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 1064, d.begin() + 1072),
              (std::vector<uint8_t>{grey, 0x20, grey, 0x20, grey, 0x20, 0, 0}));
    const CColorRef index3(128, 0, 0, 255);  // entry 1 of the sixteen colours
    // The table index goes into both halves of a byte, giving 0x11. Three pixels take a byte and a
    // half, and the spare half is filled as well.
    ASSERT_FALSE(NewDib(&block, 3, 1, 4, false, &index3, nullptr, 16));
    d = BytesOfBlock(block);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 104, d.begin() + 108), (std::vector<uint8_t>{0x11, 0x11, 0, 0}));

    const int64_t blocks = qmm_test::LiveBlocks();
    QmmHandle none;
    EXPECT_EQ(NewDib(&none, 4, 4, 12, false, nullptr, nullptr, 0), eErrInvalidParameter);
    // The grey flag is not accepted together with 24 bits.
    EXPECT_EQ(NewDib(&none, 4, 4, 24, true, nullptr, nullptr, 0), eErrInvalidParameter);
    EXPECT_EQ(NewDib(&none, 0, 4, 24, false, nullptr, nullptr, 0), eErrInvalidParameter);
    EXPECT_EQ(NewDib(&none, 4, -1, 24, false, nullptr, nullptr, 0), eErrInvalidParameter);
    // The rows would need 2^42 bytes, which wraps to 0 in 32 bits, so the size has to be worked
    // out in a wider type.
    EXPECT_EQ(NewDib(&none, 1 << 20, 1 << 20, 32, false, nullptr, nullptr, 0), eErrInvalidParameter);
    EXPECT_EQ(NewDib(&none, 40000, 40000, 32, false, nullptr, nullptr, 0), eErrInvalidParameter);  // over 4 GiB
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(NewDib(&none, 4, 4, 24, false, nullptr, nullptr, 0), eErrOutOfMemory);
    qmm_test::Reset();
    EXPECT_FALSE(none);
    // None of the refusals, nor the failed allocation, may leave a block behind.
    EXPECT_EQ(qmm_test::LiveBlocks(), blocks);
}

TEST_F(PackedDib, ImageInformationOfBothBuffers) {
    CRowIterator rows;
    ASSERT_FALSE(rows.Create(70000, 2, ePixelGrey8));
    WORD width = 0, height = 0, bits = 0;
    BOOL grey = FALSE;
    ASSERT_FALSE(GetImageInfo(&rows, &width, &height, &bits, &grey));
    // The size is returned in 16 bits and wraps without an error: 70000 is reported as 4464.
    EXPECT_EQ(width, 70000 % 65536);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(grey, TRUE);
    // What is reported is the access format, not the stored one: the same grey rows now count as
    // 24-bit colour. Null outputs are skipped.
    ASSERT_FALSE(rows.SetAccessPixelFormat(ePixelRGB24, eAccessRead));
    ASSERT_FALSE(GetImageInfo(&rows, nullptr, nullptr, &bits, &grey));
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(grey, FALSE);

    CDibIterator dib;
    ASSERT_FALSE(dib.Create(70001, 3, ePixelIndexed1));
    ASSERT_FALSE(GetImageInfo(&dib, &width, &height, &bits, &grey));
    EXPECT_EQ(width, 70001 % 65536);
    EXPECT_EQ(height, 3);
    EXPECT_EQ(bits, 1);
    // One bit per pixel does not count as grey.
    EXPECT_EQ(grey, FALSE);
    CDibIterator empty;
    CRowIterator none;
    EXPECT_EQ(GetImageInfo(&empty, &width, nullptr, nullptr, nullptr), eErrInvalidParameter);
    // The cast selects the overload, since a bare nullptr would fit both buffer types.
    EXPECT_EQ(GetImageInfo(static_cast<const CDibIterator*>(nullptr), nullptr, nullptr, nullptr, nullptr),
              eErrInvalidParameter);
    EXPECT_EQ(GetImageInfo(&none, nullptr, nullptr, nullptr, nullptr), eErrInvalidParameter);
}

}  // namespace
