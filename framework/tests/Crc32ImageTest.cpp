/*
 * Checks the checksum of whole images against values worked out elsewhere: zlib over rows
 * collected through the iterator, and Python's zlib over Pillow's decoding of a BMP file. Both
 * references take the rows from the bottom up, each padded to a multiple of four bytes, since the
 * checksum depends on that layout. The last test shows that the value follows the pixels and the
 * access format, not the direction in which rows are stored, and that it is 0 when nothing can be
 * computed.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/pixels/Crc32.h"
#include "pixel/tests/PixelOpsTestSupport.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

namespace {

class Crc32Image : public kff_test::CNoLeakTest {
protected:
    // The rows of the access format from the bottom up, each filled to 4 bytes.
    static uint32_t ZlibCrcOfRows(const CDibIterator& image) {
        const size_t rowBytes = size_t(image.GetRowByteCount());
        // Rounds up to a multiple of four: 13 pixels of 24 bits take 39 bytes and a stride of 40,
        // a single byte becomes 4.
        const size_t stride = (rowBytes + 3) / 4 * 4;
        std::vector<uint8_t> all;
        for (int y = image.GetHeight() - 1; y >= 0; --y) {
            BYTE* row = nullptr;
            EXPECT_FALSE(image.GetRowSpan(&row, y, 0, -1));
            // Only the row's own bytes are copied over the zeros, so the padding counts as zero
            // whatever the image's memory holds there.
            std::vector<uint8_t> padded(stride, 0);
            std::memcpy(padded.data(), row, rowBytes);
            image.ReleaseRow(y);
            all.insert(all.end(), padded.begin(), padded.end());
        }
        return uint32_t(crc32(0L, all.data(), uInt(all.size())));
    }
};

TEST_F(Crc32Image, EqualsZlibOverTheStoredRows) {
    const EPixelFormat formats[] = {ePixelIndexed1, ePixelIndexed4, ePixelIndexed8, ePixelGrey8,
                                    ePixelGreyAlpha8, ePixelRGB24, ePixelRGBA32};
    for (EPixelFormat format : formats) {
        // Widths 1, 3 and 13 end inside a byte in the 1-bit format, where 13 pixels take 2 bytes;
        // 64 pixels fill exactly 8 and need no padding.
        for (int width : {1, 3, 13, 64}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " width " << width);
            CDibIterator image;
            dib_test::MakeImage(image, width, 5, format, uint32_t(width) + 3 * uint32_t(format));
            EXPECT_EQ(CalculateCrc(image), ZlibCrcOfRows(image));
        }
    }
}

// Against Pillow's decoding of the same image written as a BMP: its rows
// bottom-up and padded, checked with Python's zlib.
TEST_F(Crc32Image, EqualsPillowAndZlib) {
    kff_test::CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    struct {
        EPixelFormat format;
        const char* raw;
        int bytesPerPixel;
    } cases[] = {{ePixelRGB24, "BGR", 3}, {ePixelIndexed8, "P", 1}, {ePixelGrey8, "L", 1}};
    for (const auto& c : cases) {
        CDibIterator image;
        dib_test::MakeImage(image, 13, 6, c.format, 77);
        const std::string path = dir.File("image.bmp");
        dib_test::WriteBmp(image, path);
        // Pillow has to be told the padded row length: 40 for 13 pixels of 3 bytes, 16 for one
        // byte a pixel. The -1 in the script asks for the bottom row first.
        const int stride = (13 * c.bytesPerPixel + 3) / 4 * 4;
        const std::string script = std::string(kff_test::kPython) +
                                   " -c \"import zlib; from PIL import Image; im = Image.open('" + path +
                                   "'); print(zlib.crc32(im.tobytes('raw', '" + c.raw + "', " +
                                   std::to_string(stride) + ", -1)))\"";
        // Python's print ends its output with a newline, so the expected text needs one too.
        EXPECT_EQ(kff_test::RunToolCapture(script), std::to_string(CalculateCrc(image)) + "\n") << c.raw;
    }
}

TEST_F(Crc32Image, StorageOrderAndViews) {
    // The same pixels stored top-down give the same value.
    CDibIterator image;
    dib_test::MakeImage(image, 10, 4, ePixelRGB24, 5);
    // A 40-byte header and four rows: 10 pixels of 3 bytes are 30, padded to 32, which makes 168
    // bytes in all.
    std::vector<uint8_t> topDown(40 + 32 * 4);
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = 10;
    // In a DIB header a negative height means that the first row in memory is the top one.
    header.biHeight = -4;
    header.biPlanes = 1;
    header.biBitCount = 24;
    std::memcpy(topDown.data(), &header, 40);
    for (int y = 0; y < 4; ++y) {
        BYTE* row = nullptr;
        ASSERT_FALSE(image.GetRow(&row, y));
        // Copies 30 of the 32 bytes; the last two keep the zeros from the vector's construction.
        std::memcpy(topDown.data() + 40 + 32 * y, row, 30);
        image.ReleaseRow(y);
    }
    CDibIterator other;
    ASSERT_FALSE(other.CreateFromPackedDib(reinterpret_cast<BITMAPINFOHEADER*>(topDown.data()),
                                           CDibIterator::kWholeImage, 0, 0, ePixelNone));
    EXPECT_EQ(CalculateCrc(other), CalculateCrc(image));

    // A grey view is checked in its grey rows; the image keeps its own state.
    CDibIterator grey(image);
    ASSERT_FALSE(grey.SetAccessPixelFormat(ePixelGrey8, eAccessRead));
    // The helper reads rows in the access format too, so both sides see one byte a pixel and not
    // the stored three.
    EXPECT_EQ(CalculateCrc(grey), ZlibCrcOfRows(grey));
    EXPECT_EQ(grey.GetAccessPixelFormat(), ePixelGrey8);

    // No pixels, or no block for a converted export: 0.
    CDibIterator empty;
    // The result has no separate error value: a caller cannot tell this 0 from a checksum that
    // happens to be 0.
    EXPECT_EQ(CalculateCrc(empty), 0u);
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(CalculateCrc(grey), 0u);
    qmm_test::FailAllocationAfter(0);
}

}  // namespace
