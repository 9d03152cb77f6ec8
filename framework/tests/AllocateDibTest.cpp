// Blank packed DIBs: header, colour table and fill for every depth, the
// refused depths and sizes, and an outside decoder's reading of the result.
#include <gtest/gtest.h>

#include "platform/bytes/ByteOrder.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/NoLeakTest.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "framework/pixels/AllocateDib.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/QMemory.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::kPython;

class AllocateDibTest : public kff_test::CNoLeakTest {};

// Copies the whole block while it is locked, so the tests can go on reading after the unlock. The
// vector is as long as the size _QMM_GlobalSize reports, which lets a caller check the exact
// allocation. The block must be a live one: callers assert that the allocation succeeded first.
std::vector<uint8_t> BlockBytes(IBinAccessor* block) {
    const size_t size = _QMM_GlobalSize(block);
    auto* data = static_cast<const uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    std::vector<uint8_t> bytes(data, data + size);
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    return bytes;
}

// The copy avoids reading the byte vector through a struct pointer. It does no length check, so
// the vector must hold at least a full header.
BITMAPINFOHEADER HeaderOf(const std::vector<uint8_t>& dib) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib.data(), sizeof header);
    return header;
}

// What the colour table must hold. eBlackWhite is zero except for white at index 1, eGreyRamp has
// i in the first three bytes of entry i, and the fourth byte is zero throughout.
enum class ETable { eNone, eBlackWhite, eZero, eGreyRamp };

// colorsUsed is what the header must state and tableEntries is what the block must hold. They are
// separate because they can differ: 8 bits with palette bits 24 has 256 entries while the header
// says 0.
struct SDepthCase {
    uint16_t bits;
    uint16_t paletteBits;  // 0: through AllocateDib
    uint8_t fill;
    uint32_t colorsUsed;
    uint32_t tableEntries;
    ETable table;
};

// What an outside decoder must see at pixel x: red, green, blue.
std::vector<uint8_t> ExpectedPixel(const SDepthCase& c, int x) {
    auto grey = [](uint8_t v) { return std::vector<uint8_t>{v, v, v}; };
    switch (c.bits) {
        // The leftmost pixel is the highest bit. Fill 0xA5 is 10100101, so x = 0 is white, x = 1
        // black, x = 2 white, and x = 8 starts the pattern again.
        case 1: return grey(((c.fill >> (7 - x % 8)) & 1) ? 255 : 0);
        case 4: return grey(0);  // the 16 entries are zero
        case 8:
            if (c.table == ETable::eBlackWhite) return grey(c.fill ? 255 : 0);
            // With an all-zero table the index does not matter, so fill 0x55 still shows as black.
            // With the ramp, index and grey level are the same number.
            return grey(c.table == ETable::eZero ? 0 : c.fill);
        case 16: {
            // Both bytes of the pixel are the fill. For 0x42 the word is 0x4242, which splits into
            // red 16, green 18 and blue 2, and these widen to 131, 148 and 16. A colour table, if
            // present, plays no part at this depth.
            const unsigned v = c.fill | (c.fill << 8);  // 5-5-5, blue in the low bits
            auto widen = [](unsigned five) { return static_cast<uint8_t>(five * 255 / 31); };
            return {widen((v >> 10) & 31), widen((v >> 5) & 31), widen(v & 31)};
        }
        // At 24 and 32 bits each byte is the fill, so the three channels are equal whatever their
        // order.
        default: return grey(c.fill);
    }
}

// Shared by the header test and the outside decoder test, so a row added here is checked by both.
// It then needs a matching answer from ExpectedPixel.
const SDepthCase kDepths[] = {
    {1, 0, 0xA5, 2, 2, ETable::eBlackWhite},
    {4, 0, 0x3C, 16, 16, ETable::eZero},
    {8, 0, 0x7F, 256, 256, ETable::eGreyRamp},
    {24, 0, 0xC8, 0, 0, ETable::eNone},
    {32, 0, 0x11, 0, 0, ETable::eNone},
    // Other combinations of depth and palette bits.
    {8, 1, 0x01, 2, 2, ETable::eBlackWhite},
    {8, 24, 0x55, 0, 256, ETable::eZero},
    {16, 24, 0x42, 0, 0, ETable::eNone},
    {16, 8, 0x42, 256, 256, ETable::eGreyRamp},
    {24, 8, 0x90, 256, 256, ETable::eGreyRamp},
};

// Returns the handle and passes the error out through result, because the ASSERT macros work only
// in functions returning void. The caller has to check result before it uses the handle.
QmmHandle Allocate(const SDepthCase& c, int32_t width, int32_t height, CErrorAutoThrow* result) {
    QmmHandle dib;
    *result = c.paletteBits == 0 ? AllocateDib(width, height, c.bits, c.fill, dib)
                                 : AllocateDibAnyDepth(width, height, c.bits, c.paletteBits, c.fill, dib);
    return dib;
}

TEST_F(AllocateDibTest, EveryDepthHasItsHeaderTableAndFill) {
    const int32_t width = 13;  // rows end inside a DWORD at every depth
    const int32_t height = 5;
    for (const SDepthCase& c : kDepths) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, palette bits " << c.paletteBits);
        CErrorAutoThrow result;
        QmmHandle dib = Allocate(c, width, height, &result);
        ASSERT_EQ(result, eErrNone);
        ASSERT_TRUE(dib);
        const std::vector<uint8_t> bytes = BlockBytes(dib);
        const BITMAPINFOHEADER h = HeaderOf(bytes);
        // Rows are rounded up to whole DWORDs. Thirteen pixels at 24 bits are 312 bits, and (312 +
        // 31) / 32 = 10 DWORDs gives 40 bytes, one of them padding.
        const uint32_t stride = ((c.bits * width + 31) / 32) * 4;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, width);
        EXPECT_EQ(h.biHeight, height);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biCompression, BI_RGB);
        EXPECT_EQ(h.biSizeImage, stride * height);
        EXPECT_EQ(h.biXPelsPerMeter, 0);
        EXPECT_EQ(h.biYPelsPerMeter, 0);
        EXPECT_EQ(h.biClrUsed, c.colorsUsed);
        EXPECT_EQ(h.biClrImportant, c.colorsUsed);
        // This has to stop the test on a mismatch, since the loops below index the vector by these
        // same sizes. For 8 bits with a ramp it is 40 + 1024 + 16 * 5 = 1144 bytes.
        ASSERT_EQ(bytes.size(), 40 + 4 * c.tableEntries + stride * height);

        const uint8_t* table = bytes.data() + 40;
        for (uint32_t i = 0; i < c.tableEntries; ++i) {
            uint8_t v = 0;
            if (c.table == ETable::eBlackWhite) v = i == 1 ? 255 : 0;
            if (c.table == ETable::eGreyRamp) v = static_cast<uint8_t>(i);
            const uint8_t expected[4] = {v, v, v, 0};
            ASSERT_EQ(std::memcmp(table + 4 * i, expected, 4), 0) << "entry " << i;
        }
        const uint8_t* pixels = table + 4 * c.tableEntries;
        // The loop runs over whole strides, so the padding at the end of a row must carry the fill
        // value too.
        for (uint32_t i = 0; i < stride * height; ++i) ASSERT_EQ(pixels[i], c.fill) << "byte " << i;
    }
}

TEST_F(AllocateDibTest, SmallestTrueColourDibIsOnePaddedRow) {
    QmmHandle dib;
    ASSERT_EQ(AllocateDib(1, 1, 24, 255, dib), eErrNone);
    // Three bytes of pixel are padded to four, and there is no table: 40 + 4 = 44.
    EXPECT_EQ(_QMM_GlobalSize(dib), 44u);
    EXPECT_EQ(HeaderOf(BlockBytes(dib)).biSizeImage, 4u);
}

TEST_F(AllocateDibTest, RefusedDepthsAndSizesAllocateNothing) {
    // Made before the count is taken, so the comparison at the end of the test concerns the
    // refused calls alone.
    QmmHandle earlier = _QMM_GlobalAlloc(GHND, 8, QMM_HERE);
    const int64_t before = qmm_test::AllocationCount();
    // The rows go from bad depths and palette bits, through bad sides, to sizes that are too large
    // in total. The last one needs 2^34 bytes of pixels, which would come out as 0 in 32 bits.
    const struct {
        int32_t width, height;
        uint16_t bits, paletteBits;  // paletteBits 0: through AllocateDib
    } cases[] = {
        {8, 8, 0, 0},   {8, 8, 2, 0},   {8, 8, 16, 0},  {8, 8, 48, 0},  {8, 8, 3, 3},   {8, 8, 0, 24},
        {8, 8, 8, 2},   {8, 8, 8, 16},  {8, 8, 16, 16}, {8, 8, 8, 33},  {8, 8, 24, 12},
        {0, 8, 24, 0},  {8, 0, 24, 0},  {-1, 8, 24, 0}, {8, -8, 24, 0},  // top-down DIBs are not made here
        {int32_t(kMaxImageSide) + 1, 1, 8, 0},
        {40000, 40000, 24, 0},  // 4.8 GB: wraps in 32 bits
        {65536, 65536, 32, 0},  // within the image limit, but beyond what a DIB header describes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", " << c.bits << "/" << c.paletteBits);
        // Each case starts with a handle that already refers to a block, so a refusal that cleared
        // or replaced it would show.
        QmmHandle dib = earlier;
        const CErrorAutoThrow result = c.paletteBits == 0 ? AllocateDib(c.width, c.height, c.bits, 0, dib)
                                                          : AllocateDibAnyDepth(c.width, c.height, c.bits,
                                                                                c.paletteBits, 0, dib);
        EXPECT_EQ(result, eErrInvalidParameter);
        EXPECT_EQ(dib.Get(), earlier.Get()) << "the handle changed";
    }
    EXPECT_EQ(qmm_test::AllocationCount(), before);
}

TEST_F(AllocateDibTest, HeaderFillerFollowsItsRules) {
    BITMAPINFOHEADER h;
    EXPECT_EQ(FillBitmapInfoHeader(nullptr, 8, 8, 24, 24), eErrInvalidParameter);
    // Palette bits other than 1, 4, 8, 24 and 32 are refused at every depth.
    EXPECT_EQ(FillBitmapInfoHeader(&h, 8, 8, 16, 16), eErrInvalidParameter);
    // Seven 16-bit pixels are 112 bits, which round up to 4 DWORDs or 16 bytes a row.
    ASSERT_EQ(FillBitmapInfoHeader(&h, 7, 3, 16, 32), eErrNone);
    EXPECT_EQ(h.biSizeImage, 16u * 3);
    EXPECT_EQ(h.biClrUsed, 0u);
    // The colour count follows the palette bits, not the depth: 4 gives 16 colours although the
    // pixels have 1 bit. The 33rd pixel pushes each row into a second DWORD, hence 8 bytes.
    ASSERT_EQ(FillBitmapInfoHeader(&h, 33, 2, 1, 4), eErrNone);
    EXPECT_EQ(h.biSizeImage, 8u * 2);
    EXPECT_EQ(h.biClrUsed, 16u);
    EXPECT_EQ(h.biClrImportant, 16u);
    // A depth of 64 is accepted here, and three pixels fill 24 bytes with no padding.
    ASSERT_EQ(FillBitmapInfoHeader(&h, 3, 1, 64, 24), eErrNone);
    EXPECT_EQ(h.biSizeImage, 24u);
}

TEST_F(AllocateDibTest, FailedAllocationLeavesTheHandleEmpty) {
    QmmHandle dib;
    ASSERT_EQ(AllocateDib(4, 4, 8, 0, dib), eErrNone);
    qmm_test::FailAllocationAfter(1);
    // The handle holds a good block going in and must be empty afterwards. This differs from a
    // refused parameter, which leaves the handle as it was.
    EXPECT_EQ(AllocateDib(4, 4, 8, 0, dib), eErrOutOfMemory);
    EXPECT_FALSE(dib);
}

// With a 14-byte file header in front, every DIB made here is a BMP file
// that Pillow and ImageMagick read with the pixels the test expects.
TEST_F(AllocateDibTest, OutsideDecodersReadEveryDibAsBmp) {
    kff_test::CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const int32_t width = 11;
    const int32_t height = 3;
    std::vector<std::string> paths;
    for (size_t k = 0; k < std::size(kDepths); ++k) {
        const SDepthCase& c = kDepths[k];
        CErrorAutoThrow result;
        QmmHandle dib = Allocate(c, width, height, &result);
        ASSERT_EQ(result, eErrNone);
        const std::vector<uint8_t> packed = BlockBytes(dib);
        const uint32_t fileSize = static_cast<uint32_t>(14 + packed.size());
        // Counts the entries really present, not the header's colour count. For 8 bits with
        // palette bits 24 the pixels start at 14 + 40 + 1024 = 1078, though the header says 0
        // colours.
        const uint32_t bitsOffset = 14 + 40 + 4 * c.tableEntries;
        std::vector<uint8_t> file = {'B', 'M'};
        // File size, a reserved zero and the pixel offset, which with the two letters make up the
        // 14 bytes.
        for (uint32_t v : {fileSize, 0u, bitsOffset}) AppendLE32(file, v);
        file.insert(file.end(), packed.begin(), packed.end());
        paths.push_back(dir.File("dib" + std::to_string(k) + ".bmp"));
        ASSERT_TRUE(kff_test::WriteBytes(paths.back(), file));
    }

    // Prints one line for each file, in argument order: width, height and the RGB bytes in hex,
    // without row padding.
    const std::string script =
        "import sys\nfrom PIL import Image\n"
        "for p in sys.argv[1:]:\n"
        "    im = Image.open(p)\n"
        "    print(im.size[0], im.size[1], im.convert('RGB').tobytes().hex())\n";
    ASSERT_TRUE(kff_test::WriteBytes(dir.File("read.py"), std::vector<uint8_t>(script.begin(), script.end())));
    std::string arguments;
    for (const std::string& path : paths) arguments += " " + path;
    // One Python run serves all the files. The loop below must therefore take exactly one answer
    // per case, in the order of kDepths.
    std::istringstream pillow(kff_test::RunToolCapture(std::string(kPython) + " " + dir.File("read.py") + arguments));

    for (size_t k = 0; k < std::size(kDepths); ++k) {
        const SDepthCase& c = kDepths[k];
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, palette bits " << c.paletteBits);
        // Three bytes per pixel with no padding, 99 in all. Every row is the same, so this
        // comparison does not show whether rows come out top-down or bottom-up.
        std::vector<uint8_t> want;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto p = ExpectedPixel(c, x);
                want.insert(want.end(), p.begin(), p.end());
            }
        // The two decoders widen 5-bit samples with different rounding.
        const int tolerance = c.bits == 16 ? 1 : 0;
        // The lengths are compared first, so want is never indexed past its end and a short answer
        // counts as a mismatch.
        auto matches = [&](const std::vector<uint8_t>& got) {
            if (got.size() != want.size()) return false;
            for (size_t i = 0; i < got.size(); ++i)
                if (std::abs(int(got[i]) - int(want[i])) > tolerance) return false;
            return true;
        };

        int w = 0, h = 0;
        std::string hex;
        ASSERT_TRUE(pillow >> w >> h >> hex) << "Pillow gave no answer";
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        std::vector<uint8_t> got;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            got.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // Pillow reads 8-bit pixels with a two-entry black and white table as 1-bit rows.
        if (!(c.bits == 8 && c.table == ETable::eBlackWhite)) {
            EXPECT_TRUE(matches(got)) << "Pillow: " << hex;
        }

        const std::string raw = dir.File("dib" + std::to_string(k) + ".rgb");
        ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " " + paths[k] + " -depth 8 " + raw), 0);
        // Applies to every case, including the one left out of the Pillow comparison above.
        EXPECT_TRUE(matches(kff_test::ReadBytes(raw))) << "ImageMagick";
    }
}

}  // namespace
