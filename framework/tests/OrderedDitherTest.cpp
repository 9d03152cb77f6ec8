/*
 * Checks OrderedDither2, which turns a packed DIB of 4, 8 or 24 bits per pixel into a 1-bit one by
 * comparing each grey value with an 8 x 8 threshold matrix. MakeDib builds the source block, the
 * function fills a second handle, and OutBit reads single pixels from the locked result. The cases
 * cover exact pixels, grey modes, palettes, refused input, failing allocation, progress and
 * cancelling. The last test repeats the calculation in a Python script and compares the two
 * images. Blocks have to be unlocked after each look, and the fixture puts the real clock back
 * after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/pixels/OrderedDither.h"
#include "pixel/tests/PixelTestSupport.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/render/Timer.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

namespace {

// Holds the thresholds 0 to 63, each once, and is indexed by x first: [x % 8][y % 8], with y
// counting stored rows. A pixel is white when its grey value shifted right by 2 reaches the
// threshold. Grey 76 gives 19, so the 20 cells from 0 to 19 turn white and the other 44 stay
// black.
const int kMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// A packed DIB in a block: header, `colours` palette entries, rows of `fill`
// bytes (or of the given stored rows).
QmmHandle MakeDib(int width, int height, int bits, const std::vector<RGBQUAD>& palette, uint8_t fill,
                  DWORD clrUsed = 0, DWORD compression = BI_RGB) {
    // Rows are padded to a multiple of four bytes: 33 pixels of 24 bits are 792 bits or 99 bytes,
    // and (792 + 31) / 32 * 4 gives 100.
    const uint32_t stride = uint32_t((int64_t(width) * bits + 31) / 32 * 4);
    // A negative height stands for rows stored from the top down and takes the same room, so its
    // sign is dropped.
    const size_t bytes = 40 + 4 * palette.size() + size_t(stride) * size_t(height < 0 ? -height : height);
    QmmHandle block = _QMM_GlobalAlloc(GHND, bytes, QMM_HERE);
    BYTE* p = static_cast<BYTE*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    // Only the header changes with this value; the rows are sized and filled as uncompressed ones
    // in any case.
    h.biCompression = compression;
    // Independent of the palette really written, so a test can store 256 entries and leave the
    // count at 0.
    h.biClrUsed = clrUsed;
    std::memcpy(p, &h, 40);
    if (!palette.empty()) std::memcpy(p + 40, palette.data(), 4 * palette.size());
    std::memset(p + 40 + 4 * palette.size(), fill, bytes - 40 - 4 * palette.size());
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    return block;
}

BYTE* Bits(const QmmHandle& block, size_t paletteEntries) {
    // The block stays locked on return, so the caller has to unlock it once the bytes are written.
    // paletteEntries must equal the number of entries given to MakeDib, or the pointer misses the
    // rows.
    return static_cast<BYTE*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE)) + 40 + 4 * paletteEntries;
}

// Output bit (x, stored row y).
int OutBit(const BYTE* dib, int width, int x, int y) {
    const size_t stride = size_t(width + 31) / 32 * 4;
    // Skips the 40-byte header and two palette entries of four bytes. The leftmost pixel is the
    // top bit of its byte: x = 32 lies in byte 4 of the row, shifted by 7.
    return (dib[40 + 8 + size_t(y) * stride + size_t(x / 8)] >> (7 - x % 8)) & 1;
}

class OrderedDither : public kff_test::CNoLeakTest {
protected:
    void TearDown() override {
        // Runs even when a test stopped at a fatal assertion, so a fake clock cannot pass into the
        // next test.
        timer_test::UseRealClock();
        CNoLeakTest::TearDown();
    }
};

TEST_F(OrderedDither, BlackWhiteAndTheMatrix) {
    // All white: all white, the fill bits of each row 0.
    QmmHandle white = MakeDib(33, 16, 24, {}, 0xFF);
    QmmHandle out;
    // The call returns an error code that converts to false on success, hence ASSERT_FALSE here
    // and comparisons with a code where a refusal is expected.
    ASSERT_FALSE(OrderedDither2(nullptr, white, out, 0));
    const BYTE* dib = static_cast<const BYTE*>(_QMM_GlobalLock(out, 0, 0, QMM_HERE));
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, 40);
    EXPECT_EQ(h.biBitCount, 1);
    EXPECT_EQ(h.biClrUsed, 2u);
    EXPECT_EQ(h.biClrImportant, 2u);
    EXPECT_EQ(h.biSizeImage, 8u * 16u);  // width 33: rows of 8 bytes
    EXPECT_EQ(_QMM_GlobalSize(out), 40u + 8u + 8u * 16u);
    // Entry 0 is black and entry 1 white, so a set bit in the result means a white pixel.
    const BYTE palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    EXPECT_EQ(std::memcmp(dib + 40, palette, 8), 0);
    EXPECT_EQ(dib[48 + 4], 0x80);  // the last pixel in the top bit of the fifth byte
    EXPECT_EQ(dib[48 + 5], 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 33; ++x) ASSERT_EQ(OutBit(dib, 33, x, y), 1);
    _QMM_GlobalUnlock(out, 0, 0, QMM_HERE);

    // All black: one white pixel per 8 x 8 cell, where the matrix holds 0.
    QmmHandle black = MakeDib(24, 16, 24, {}, 0);
    // out still holds the white result and is handed in again, so a handle that is already in use
    // must be accepted and given the new block.
    ASSERT_FALSE(OrderedDither2(nullptr, black, out, 0));
    dib = static_cast<const BYTE*>(_QMM_GlobalLock(out, 0, 0, QMM_HERE));
    int whites = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            whites += OutBit(dib, 24, x, y);
            ASSERT_EQ(OutBit(dib, 24, x, y), x % 8 == 0 && y % 8 == 0 ? 1 : 0) << x << ", " << y;
        }
    }
    // 24 x 16 pixels are 3 x 2 cells of the matrix, with one white pixel in each.
    EXPECT_EQ(whites, 6);
    _QMM_GlobalUnlock(out, 0, 0, QMM_HERE);
}

TEST_F(OrderedDither, GreyModesAndPalettes) {
    // Pure red, 24 bits: red mode white everywhere, green and blue only where M is 0.
    QmmHandle red = MakeDib(8, 8, 24, {}, 0);
    BYTE* bits = Bits(red, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) bits[y * 24 + 3 * x + 2] = 255;
    _QMM_GlobalUnlock(red, 0, 0, QMM_HERE);
    struct {
        unsigned char mode;
        int grey;
    } modes[] = {{0, 30 * 255 / 100}, {1, 255}, {2, 0}, {3, 0}, {4, 0}};
    // For pure red, mode 0 weighs red with 30 percent: 7650 / 100 = 76, which shifted by 2 is 19.
    // Mode 1 gives 255 and so 63, which reaches the highest threshold. Modes 2, 3 and 4 give 0 and
    // leave only the cell with threshold 0 white.
    for (const auto& m : modes) {
        QmmHandle out;
        ASSERT_FALSE(OrderedDither2(nullptr, red, out, m.mode));
        const BYTE* dib = static_cast<const BYTE*>(_QMM_GlobalLock(out, 0, 0, QMM_HERE));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(OutBit(dib, 8, x, y), (m.grey >> 2) >= kMatrix[x][y] ? 1 : 0) << int(m.mode);
        _QMM_GlobalUnlock(out, 0, 0, QMM_HERE);
    }

    // 8 bits with a header count of 0: all 256 entries; entry 200 is white.
    std::vector<RGBQUAD> entries(256, RGBQUAD{0, 0, 0, 0});
    entries[200] = RGBQUAD{255, 255, 255, 0};
    // The fill byte is the palette index, so all pixels point at entry 200. It is found only if a
    // header count of 0 is read as the full 256 entries.
    QmmHandle indexed = MakeDib(8, 2, 8, entries, 200, 0);
    QmmHandle out;
    ASSERT_FALSE(OrderedDither2(nullptr, indexed, out, 0));
    const BYTE* dib = static_cast<const BYTE*>(_QMM_GlobalLock(out, 0, 0, QMM_HERE));
    EXPECT_EQ(dib[48], 0xFF);
    // Byte 4 after the palette is the start of the second row, as eight 1-bit pixels still take a
    // row of four bytes.
    EXPECT_EQ(dib[48 + 4], 0xFF);
    _QMM_GlobalUnlock(out, 0, 0, QMM_HERE);

    // 4 bits: the high nibble is the first pixel.
    std::vector<RGBQUAD> two(16, RGBQUAD{0, 0, 0, 0});
    two[1] = RGBQUAD{255, 255, 255, 0};
    // 0x10 holds index 1 in the high nibble and index 0 in the low one. Reading the nibbles the
    // other way round would make the first pixel black.
    QmmHandle nibbles = MakeDib(2, 1, 4, two, 0x10, 16);
    ASSERT_FALSE(OrderedDither2(nullptr, nibbles, out, 0));
    dib = static_cast<const BYTE*>(_QMM_GlobalLock(out, 0, 0, QMM_HERE));
    // Pixel 0 white; pixel 1 black, and 0 is below M[1][0] = 48.
    EXPECT_EQ(dib[48], 0x80);
    _QMM_GlobalUnlock(out, 0, 0, QMM_HERE);
}

TEST_F(OrderedDither, Refusals) {
    QmmHandle empty, out;
    EXPECT_EQ(OrderedDither2(nullptr, empty, out, 0), eErrInvalidParameter);
    QmmHandle one = MakeDib(8, 8, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, 0);
    EXPECT_EQ(OrderedDither2(nullptr, one, out, 0), eErrInvalidParameter);
    // 16 and 32 bits are refused, not answered with a black image.
    QmmHandle sixteen = MakeDib(8, 8, 16, {}, 0xFF);
    QmmHandle thirtyTwo = MakeDib(8, 8, 32, {}, 0xFF);
    EXPECT_EQ(OrderedDither2(nullptr, sixteen, out, 0), eErrInvalidParameter);
    EXPECT_EQ(OrderedDither2(nullptr, thirtyTwo, out, 0), eErrInvalidParameter);
    // Compressed rows, and a header that promises more than the block holds.
    QmmHandle rle = MakeDib(8, 8, 8, std::vector<RGBQUAD>(256), 0, 0, BI_RLE8);
    EXPECT_EQ(OrderedDither2(nullptr, rle, out, 0), eErrInvalidParameter);
    // Room for the header and 8 more bytes, while 100 x 100 pixels of 24 bits need 300 * 100 =
    // 30000. The size has to be checked against the block before a row is read.
    QmmHandle shortBlock = _QMM_GlobalAlloc(GHND, 48, QMM_HERE);
    BITMAPINFOHEADER h{40, 100, 100, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(_QMM_GlobalLock(shortBlock, 0, 0, QMM_HERE), &h, 40);
    _QMM_GlobalUnlock(shortBlock, 0, 0, QMM_HERE);
    EXPECT_EQ(OrderedDither2(nullptr, shortBlock, out, 0), eErrInvalidParameter);
    // None of the refused calls above may leave a block in out.
    EXPECT_FALSE(out);

    // Wider than 32767: refused before anything is allocated.
    QmmHandle wide = MakeDib(32768, 1, 24, {}, 0);
    // Read after the source has been made, so that only allocations of the refused call itself
    // could change the count.
    const int64_t allocations = qmm_test::AllocationCount();
    EXPECT_EQ(OrderedDither2(nullptr, wide, out, 0), eErrInvalidParameter);
    EXPECT_EQ(qmm_test::AllocationCount(), allocations);
    QmmHandle widest = MakeDib(32767, 1, 24, {}, 0);
    // 32767 is the greatest width that is accepted, one below the refused 32768.
    EXPECT_FALSE(OrderedDither2(nullptr, widest, out, 0));

    // No room for the result.
    QmmHandle small = MakeDib(8, 8, 24, {}, 0);
    // Set only after the source exists, so the failure hits the allocation inside OrderedDither2
    // and not the one in MakeDib.
    qmm_test::FailAllocationAfter(1);
    QmmHandle none;
    EXPECT_EQ(OrderedDither2(nullptr, small, none, 0), eErrOutOfMemory);
    // Switches the failure off again, so that it does not reach allocations made afterwards.
    qmm_test::FailAllocationAfter(0);
    EXPECT_FALSE(none);
}

TEST_F(OrderedDither, ProgressTicksAndCancel) {
    timer_test::UseFakeClock(100.0);
    // Static because the callback is a plain function pointer: a lambda that converts to one
    // cannot capture local variables. For the same reason both are given their values again on
    // entry.
    static std::vector<int> ticks;
    static int cancelAt;
    ticks.clear();
    cancelAt = -1;
    CStatusControl root;
    // Each tick moves the clock on, so that every one passes the time gate.
    root.m_pfnQueryCancel = [](CStatusControl* control) -> int32_t {
        ticks.push_back(control->m_nValue);
        timer_test::AdvanceFakeClock(1.0);
        // A non-zero answer asks for cancelling. With cancelAt at -1 none of the values 1 to 6
        // matches, and the run goes to its end.
        return control->m_nValue == cancelAt ? 1 : 0;
    };
    QmmHandle source = MakeDib(5, 6, 24, {}, 0x40), out;
    ASSERT_FALSE(OrderedDither2(&root, source, out, 0));
    // One tick for each of the six rows, counted from 1.
    EXPECT_EQ(ticks, (std::vector<int>{1, 2, 3, 4, 5, 6}));

    cancelAt = 3;
    QmmHandle cancelled;
    // Stopped at the third of six rows, the call reports the abort and hands out no partly filled
    // result.
    EXPECT_EQ(OrderedDither2(&root, source, cancelled, 0), eErrUserAbort);
    EXPECT_FALSE(cancelled);
    // One handle for both sides: the source is replaced by the result.
    cancelAt = -1;
    QmmHandle same = MakeDib(5, 6, 8, std::vector<RGBQUAD>(256), 0);
    ASSERT_FALSE(OrderedDither2(nullptr, same, same, 0));
    BITMAPINFOHEADER h;
    std::memcpy(&h, _QMM_GlobalLock(same, 0, 0, QMM_HERE), 40);
    _QMM_GlobalUnlock(same, 0, 0, QMM_HERE);
    // The source had 8 bits per pixel, so a depth of 1 shows that the handle now refers to the
    // result.
    EXPECT_EQ(h.biBitCount, 1);
}

// A random 24-bit image against an independent numpy dither of Pillow's
// decoding, and the result decoded by Pillow as a 1-bit BMP.
TEST_F(OrderedDither, AgreesWithNumpy) {
    kff_test::CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const int width = 21, height = 11;
    QmmHandle source = MakeDib(width, height, 24, {}, 0);
    // 21 pixels take 63 bytes, padded to 64. The random data covers the padding byte as well,
    // which must have no effect on the result.
    const uint32_t stride = (width * 24 + 31) / 32 * 4;
    const std::vector<uint8_t> random = pixel_test::RandomBytes(size_t(stride) * height, 3);
    std::memcpy(Bits(source, 0), random.data(), random.size());
    _QMM_GlobalUnlock(source, 0, 0, QMM_HERE);
    QmmHandle out;
    ASSERT_FALSE(OrderedDither2(nullptr, source, out, 0));

    auto writeBmp = [&](const QmmHandle& block, const std::string& path) {
        const size_t size = _QMM_GlobalSize(block);
        const BYTE* p = static_cast<const BYTE*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
        BITMAPINFOHEADER h;
        std::memcpy(&h, p, 40);
        // The pixel rows begin after the 14-byte file header and the 40-byte info header, at 54,
        // or at 62 when the two palette entries of the 1-bit result come between.
        const uint32_t offset = 14 + 40 + (h.biBitCount == 1 ? 8 : 0);
        const uint32_t total = uint32_t(14 + size);
        std::vector<uint8_t> file(14 + size, 0);
        file[0] = 'B';
        file[1] = 'M';
        for (int k = 0; k < 4; ++k) {
            // Written low byte first: the 24-bit file has 14 + 40 + 704 = 758 bytes, 0x02F6,
            // stored as F6 02 00 00.
            file[size_t(2 + k)] = uint8_t(total >> (8 * k));
            file[size_t(10 + k)] = uint8_t(offset >> (8 * k));
        }
        // A packed DIB already has the layout that a BMP file has after its file header, so the
        // block is copied as it is.
        std::memcpy(file.data() + 14, p, size);
        _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
        ASSERT_TRUE(kff_test::WriteBytes(path, file));
    };
    const std::string in = dir.File("in.bmp"), result = dir.File("out.bmp");
    writeBmp(source, in);
    writeBmp(out, result);
    // The script has its own copy of the matrix and of the grey formula. Values are widened to int
    // first, since 59 * 255 does not fit a byte. Pillow delivers the top row first, so with 11
    // rows image row 0 is stored row 10 and uses matrix index 10 % 8 = 2.
    const std::string script =
        "import numpy as np\n"
        "from PIL import Image\n"
        "M = np.array([[0,32,8,40,2,34,10,42],[48,16,56,24,50,18,58,26],[12,44,4,36,14,46,6,38],\n"
        "              [60,28,52,20,62,30,54,22],[3,35,11,43,1,33,9,41],[51,19,59,27,49,17,57,25],\n"
        "              [15,47,7,39,13,45,5,37],[63,31,55,23,61,29,53,21]])\n"
        "rgb = np.asarray(Image.open('" + in + "').convert('RGB')).astype(int)\n"
        "h, w = rgb.shape[:2]\n"
        "g = (59 * rgb[:, :, 1] + 30 * rgb[:, :, 0] + 11 * rgb[:, :, 2]) // 100\n"
        "x = np.arange(w)[None, :] % 8\n"
        "y = (h - 1 - np.arange(h))[:, None] % 8\n"  // stored rows count from the bottom
        "expected = ((g >> 2) >= M[x, y]).astype(int)\n"
        "got = (np.asarray(Image.open('" + result + "').convert('L')) > 127).astype(int)\n"
        "print('same' if (expected == got).all() else 'differs')\n";
    const std::string scriptPath = dir.File("dither.py");
    ASSERT_TRUE(kff_test::WriteBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end())));
    // The exact output is compared, so a script that stops with an error and never prints "same"
    // fails the test as well.
    EXPECT_EQ(kff_test::RunToolCapture(std::string(kff_test::kPython) + " " + scriptPath), "same\n");
}

}  // namespace
