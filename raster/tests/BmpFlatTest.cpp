// The flat entry points over paths: decoding into both pixel buffers, the CRC
// of a file's pixels, writing from a block or a buffer, and their conduit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "raster/bmp/bmpr.h"
#include "raster/bmp/bmpw.h"
#include "raster/tests/BmpTestSupport.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

namespace {

using namespace bmp_test;
using Bytes = std::vector<uint8_t>;

class BmpFlatTest : public kff_test::CNoLeakTest {
protected:
    // Uses EXPECT because a gtest ASSERT returns without a value and so cannot stand in a function
    // that returns the path.
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(kff_test::WriteBytes(path, bytes));
        return path;
    }
    kff_test::CTempDir m_dir;
};

SBmpFields Rgb24(int width, int height) {
    SBmpFields s;
    s.nBits = 24;
    s.nWidth = width;
    s.nHeight = height;
    // Rounds a row up to a multiple of 4: five pixels are 15 bytes, and (15 + 3) & ~3 is 16, which
    // leaves one byte of padding.
    const uint32_t stride = (width * 3 + 3) & ~3u;
    // Pixel byte x of file row y is 13x + 7y, cut to eight bits, and padding is 0. The CRC test
    // relies on that padding being part of the pixels.
    for (int y = 0; y < height; ++y)
        for (uint32_t x = 0; x < stride; ++x) s.pixels.push_back(x < uint32_t(width) * 3 ? uint8_t(x * 13 + y * 7) : 0);
    return s;
}

TEST_F(BmpFlatTest, DecodesIntoBothPixelBuffers) {
    const std::string path = Write("a.bmp", MakeBmp(Rgb24(5, 3)));
    {
        // The inner block ends the first image's life before the second decode, so that its pixels
        // are not among the blocks counted at the end.
        CDibIterator image;
        ASSERT_EQ(DecodeFlatBMP(path.c_str(), image).GetCode(), eErrNone);
        ASSERT_TRUE(image.IsValid());
        EXPECT_EQ(image.GetWidth(), 5);
        EXPECT_EQ(image.GetHeight(), 3);
        EXPECT_EQ(image.GetBitsPerPixel(), 24);
        BYTE* row = nullptr;
        ASSERT_EQ(image.GetRowConst(&row, 2).GetCode(), eErrNone);  // the file's first row is the image's last
        EXPECT_EQ(row[0], 0);
        EXPECT_EQ(row[1], 13);
        // Each row that was fetched is given back before the image goes away.
        image.ReleaseRow(2);
    }
    CRowIterator rows;
    ASSERT_EQ(DecodeFlatBMP(path.c_str(), rows).GetCode(), eErrNone);
    ASSERT_TRUE(rows.HasStorage());
    EXPECT_EQ(rows.GetWidth(), 5);
    EXPECT_EQ(rows.GetHeight(), 3);
    // The row buffer copied the pixels: once it is freed, no block is left.
    rows.FreeStorage();
    EXPECT_EQ(BlocksNow(), 0);
}

TEST_F(BmpFlatTest, FailuresOfTheFileAndOfTheAttachAreReported) {
    CDibIterator image;
    EXPECT_EQ(DecodeFlatBMP(m_dir.File("missing.bmp").c_str(), image).GetCode(), eErrFileOpen);
    EXPECT_EQ(DecodeFlatBMP(nullptr, image).GetCode(), eErrInvalidParameter);
    // A name of 600 characters is refused as a bad argument, like a null one, and not reported as
    // a file that fails to open.
    EXPECT_EQ(DecodeFlatBMP(std::string(600, 'a').c_str(), image).GetCode(), eErrInvalidParameter);
    EXPECT_FALSE(image.IsValid());

    // A buffer that already holds an image cannot take another: that is no success.
    const std::string first = Write("first.bmp", MakeBmp(Rgb24(2, 2)));
    const std::string second = Write("second.bmp", MakeBmp(Rgb24(7, 7)));
    ASSERT_EQ(DecodeFlatBMP(first.c_str(), image).GetCode(), eErrNone);
    EXPECT_EQ(DecodeFlatBMP(second.c_str(), image).GetCode(), eErrAlreadyOpen);
    // The refused decode left the first image in place: the width is still 2, not 7.
    EXPECT_EQ(image.GetWidth(), 2);

    // The decoder's own failures pass through.
    SBmpFields bad = Rgb24(2, 2);
    // Two bits per pixel is not a depth the decoder takes, and it reports this with the same code
    // as a bad signature.
    bad.nBits = 2;
    CRowIterator rows;
    EXPECT_EQ(DecodeFlatBMP(Write("bad.bmp", MakeBmp(bad)).c_str(), rows).GetCode(), eErrBadSignature);
    EXPECT_FALSE(rows.HasStorage());
}

// The CRC covers the normalised rows, padding included: for a 24-bit file
// those are the file's own pixel bytes.
TEST_F(BmpFlatTest, CrcOfTheDecodedPixels) {
    const SBmpFields s = Rgb24(5, 3);
    const std::string path = Write("crc.bmp", MakeBmp(s));
    // Starts at a value other than the expected CRC, so a call that reports success without
    // storing its result is noticed.
    unsigned long crc = 1;
    ASSERT_EQ(CalculateCrcBMP(path.c_str(), &crc).GetCode(), eErrNone);
    // Three rows of 16 bytes make 48, run through zlib's crc32 from a start of 0.
    EXPECT_EQ(crc, crc32(0, s.pixels.data(), static_cast<uInt>(s.pixels.size())));

    // An OS/2 file and a Windows file with the same pixels have the same CRC.
    SBmpFields grey;
    grey.nWidth = 3;
    grey.nHeight = 2;
    grey.table = GreyTable(256);
    // Two rows of three 8-bit pixels, each padded with a 0 to 4 bytes.
    grey.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
    SBmpFields os2 = grey;
    os2.nHeaderSize = 12;
    unsigned long a = 0, b = 0;
    ASSERT_EQ(CalculateCrcBMP(Write("w.bmp", MakeBmp(grey)).c_str(), &a).GetCode(), eErrNone);
    ASSERT_EQ(CalculateCrcBMP(Write("o.bmp", MakeBmp(os2)).c_str(), &b).GetCode(), eErrNone);
    // The headers and the sizes of the colour table entries differ, yet the sums agree, because
    // neither is part of the CRC.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, crc32(0, grey.pixels.data(), 8));

    crc = 7;
    EXPECT_EQ(CalculateCrcBMP(m_dir.File("missing.bmp").c_str(), &crc).GetCode(), eErrFileOpen);
    // A failed open sets the result to 0, so the 7 from before cannot be taken for a CRC.
    EXPECT_EQ(crc, 0u);
    EXPECT_EQ(CalculateCrcBMP(nullptr, &crc).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(CalculateCrcBMP(path.c_str(), nullptr).GetCode(), eErrInvalidParameter);
}

TEST_F(BmpFlatTest, ModesChooseTheLayout) {
    // Mode 0 writes the Windows layout, 1 the OS/2 layout and 2 RLE, whose stored kind follows the
    // depth. Mode 7 acts like 0. RLE for 24 bits is refused.
    struct SCase {
        unsigned char mode;
        int bits;
        uint32_t headerSize, compression;
        QuorErrorCode code;
    } cases[] = {
        {0, 8, 40, 0, eErrNone}, {1, 8, 12, 0, eErrNone},  {2, 8, 40, 1, eErrNone},
        {2, 4, 40, 2, eErrNone}, {7, 24, 40, 0, eErrNone}, {2, 24, 0, 0, eErrInvalidParameter},
    };
    for (const SCase& c : cases) {
        // Rounds the bits of a row up to whole 32-bit words: 48 bits at depth 8 give 2 words or 8
        // bytes, 24 bits at depth 4 give 4 bytes, and 144 bits at depth 24 give 20.
        const size_t stride = ((6 * c.bits + 31) / 32) * 4;
        QmmHandle dib = MakeDib(6, 2, c.bits, {Bytes(stride, 0x33), Bytes(stride, 0x44)});
        const std::string path = m_dir.File("mode.bmp");
        // Without this the file of the case before would still be there, and the refused case
        // could not show that it wrote nothing.
        std::remove(path.c_str());
        EXPECT_EQ(EncodeFlatBMP(path.c_str(), dib, c.mode).GetCode(), c.code) << int(c.mode) << " " << c.bits;
        const Bytes f = kff_test::ReadBytes(path);
        if (c.code != eErrNone) {
            EXPECT_TRUE(f.empty());
            continue;
        }
        // Guards the reads below, which go as far as offset 41.
        ASSERT_GT(f.size(), 54u);
        EXPECT_EQ(Get32(&f[14]), c.headerSize);
        // In the OS/2 layout the colour table starts at 26, so offsets 30 and 38 would read
        // colours there.
        if (c.headerSize == 40) {
            EXPECT_EQ(Get32(&f[30]), c.compression);
            EXPECT_EQ(Get32(&f[38]), 2835u);  // no resolution in the DIB: 72 per inch
        }
        // What was written reads back as the same image.
        CDibIterator back;
        ASSERT_EQ(DecodeFlatBMP(path.c_str(), back).GetCode(), eErrNone);
        EXPECT_EQ(back.GetWidth(), 6);
        EXPECT_EQ(back.GetBitsPerPixel(), c.bits);
    }
    QmmHandle empty;
    EXPECT_EQ(EncodeFlatBMP(m_dir.File("x.bmp").c_str(), empty, 0).GetCode(), eErrInvalidParameter);
    QmmHandle dib = MakeDib(2, 2, 24, {});
    EXPECT_EQ(EncodeFlatBMP(std::string(600, 'a').c_str(), dib, 0).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(EncodeFlatBMP(nullptr, dib, 0).GetCode(), eErrInvalidParameter);
}

TEST_F(BmpFlatTest, ImagesWithAlphaAreLaidOverWhite) {
    CDibIterator image;
    ASSERT_EQ(image.CreateRGBA32(3, 1).GetCode(), eErrNone);
    BYTE* row = nullptr;
    ASSERT_EQ(image.GetRow(&row, 0).GetCode(), eErrNone);
    // The bytes are in the order blue, green, red, alpha, which is why 0, 0, 255 is red and 255,
    // 0, 0 is blue.
    const uint8_t pixels[12] = {0, 0, 255, 0, 255, 0, 0, 255, 0, 0, 0, 128};  // clear red, opaque blue, half black
    std::copy(pixels, pixels + 12, row);
    image.ReleaseRow(0);
    const std::string path = m_dir.File("alpha.bmp");
    ASSERT_EQ(EncodeFlatBMP(path.c_str(), image, 0).GetCode(), eErrNone);
    EXPECT_TRUE(image.IsValid());  // the caller's buffer stays as it was
    const Bytes f = kff_test::ReadBytes(path);
    // The alpha is dropped and three 24-bit pixels take 9 bytes, padded to 12.
    ASSERT_EQ(f.size(), 54u + 12);
    EXPECT_EQ(Get16(&f[28]), 24u);
    // Alpha 0 gives pure white and 255 keeps the blue. Black at 128 lets through 255 - 128 = 127
    // of the white. Only the nine pixel bytes are compared, not the padding.
    EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 63), (Bytes{255, 255, 255, 255, 0, 0, 127, 127, 127}));
}

TEST_F(BmpFlatTest, ConduitAnswersFromTheModeAndTheDibHeader) {
    struct SCase {
        unsigned char mode;
        // Modes above 2, here 3 and 255, get the same answer as 0: Windows layout, uncompressed.
        int32_t variant, compression;
    } modes[] = {{0, 11, 1}, {1, 10, 1}, {2, 11, 8}, {3, 11, 1}, {255, 11, 1}};
    for (const SCase& c : modes) {
        CBmpEncodeConduit conduit;
        conduit.m_bMode = c.mode;
        SEncodeParms parms;
        // A marker that differs from the format this conduit stands for, so that a write to the
        // field would show.
        parms.nFormat = eFormatPNG;
        ASSERT_EQ(conduit.GetEncodeParms(&parms).GetCode(), eErrNone);
        EXPECT_EQ(parms.nVariant, c.variant);
        EXPECT_EQ(parms.nCompression, c.compression);
        EXPECT_EQ(parms.nFormat, eFormatPNG);  // nothing else is touched
    }

    CBmpEncodeConduit conduit;
    EQuorFileFormats format = eFormatNone;
    ASSERT_EQ(conduit.GetFileFormat(&format).GetCode(), eErrNone);
    EXPECT_EQ(format, eFormatBMP);
    SGraphicAttributes attributes;
    EXPECT_EQ(conduit.GetGraphicAttributes(nullptr).GetCode(), eErrInvalidParameter);
    // The caller states the size of its structure; 71 is refused and the full size accepted.
    attributes.dwSize = 71;
    EXPECT_EQ(conduit.GetGraphicAttributes(&attributes).GetCode(), eErrInvalidParameter);
    attributes.dwSize = sizeof(SGraphicAttributes);
    ASSERT_EQ(conduit.GetGraphicAttributes(&attributes).GetCode(), eErrNone);
    EXPECT_EQ(attributes.nWidth, 0);  // no DIB: nothing filled

    QmmHandle dib = MakeDib(7, 3, 4, {});
    conduit.m_dib = dib;
    ASSERT_EQ(conduit.GetGraphicAttributes(&attributes).GetCode(), eErrNone);
    EXPECT_EQ(attributes.nWidth, 7);
    EXPECT_EQ(attributes.nHeight, 3);
    EXPECT_EQ(attributes.wBitCount, 4);
    EXPECT_EQ(attributes.wStoredBitCount, 4);
    EXPECT_EQ(attributes.wPlanes, 1);
    EXPECT_EQ(attributes.nColors, 16u);
    // Seven pixels of 4 bits are 28 bits, padded to 4 bytes a row; three rows make 12.
    EXPECT_EQ(attributes.dwImageSize, 12u);
    EXPECT_EQ(attributes.nResolutionUnit, 2u);
    // This DIB carries no resolution, so 72 per inch is given in unit 2, per centimetre: 72 /
    // 2.54.
    EXPECT_DOUBLE_EQ(attributes.dResolution, 28.346456692913385);

    auto* p = static_cast<uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
    // Offsets 24 and 28 of the header hold the horizontal and the vertical pixels per metre.
    Set32Raw(p + 24, 3780);
    Set32Raw(p + 28, 2000);
    _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
    ASSERT_EQ(conduit.GetGraphicAttributes(&attributes).GetCode(), eErrNone);
    // One value stands for both axes, their mean: (3780 + 2000) / 2 = 2890 per metre, or 28.9 per
    // centimetre.
    EXPECT_DOUBLE_EQ(attributes.dResolution, 28.9);
    conduit.m_dib = QMM_NULL;
}

}  // namespace
