// Block 5 byte for byte, and the stored rows of every pixel layout written
// from and read back into pixel buffers.
#include <gtest/gtest.h>

#include <random>

#include "framework/QFileMemory.h"
#include "native/lmdchannel.h"
#include "native/lmdpixel.h"
#include "native/tests/LmdTestSupport.h"
#include "pixel/RowIterator.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

using namespace lmd_test;
using kff_test::CBytesFile;

namespace {

class LmdChannelBlock : public kff_test::CNoLeakTest {};

// A buffer whose bytes are a function of their place.
void FillPattern(CRowIterator& image, uint32_t seed) {
    const int rowBytes = (image.GetWidth() * image.GetBitsPerPixel() + 7) / 8;
    for (int y = 0; y < image.GetHeight(); ++y) {
        CLockedRow row(&image, y);
        for (int x = 0; x < rowBytes; ++x) row.m_pRow[x] = uint8_t(seed + 31 * y + 7 * x + (x * y) % 5);
    }
}

Bytes RowBytes(CRowIterator& image, int y, int from, int count) {
    CLockedRow row(&image, y);
    return Bytes(row.m_pRow + from, row.m_pRow + from + count);
}

// Writes the image's channels into a memory file and returns its bytes.
Bytes WriteChannels(CRowIterator& image, const RECT& rect, uint16_t code, uint16_t bitmapType, uint16_t* bitmaps,
                    uint16_t* channels) {
    CQFileMemory file;
    file.Open(vcQFile::eOpenWrite);
    lmd::SLmdWriteContext context;
    context.pFile = &file;
    for (uint16_t& c : context.wCompression) c = code;
    *bitmaps = *channels = 0;
    lmd::WriteImageChannels(context, bitmapType, image, rect, *bitmaps, *channels);
    const uint32_t size = file.GetFileSize();
    Bytes out(file.GetTempMemPtr(), file.GetTempMemPtr() + size);
    file.Close();
    return out;
}

// Reads `count` channel blocks into the target with the selector each channel type maps to.
void ReadChannels(const Bytes& bytes, uint16_t code, CRowIterator& target, const RECT& rect, int count,
                  EChannelAccess (*selector)(uint16_t)) {
    CBytesFile file(bytes);
    file.Open(vcQFile::eOpenRead);
    lmd::SLmdDecodeContext context;
    context.pFile = &file;
    context.dwFileSize = uint32_t(bytes.size());
    for (int i = 0; i < count; ++i) {
        const lmd::SChannelBlockInfo info = lmd::ReadChannelBlockInfo(context, bytes.size());
        lmd::SeekTo(file, info.dwDataStart);
        lmd::ReadChannelData(file, code, selector(info.wChannelType), target, rect, info.dwStoredLength);
        lmd::SeekTo(file, info.dwBlockEnd);
    }
    EXPECT_EQ(lmd::FilePosition(file), bytes.size());
}

EChannelAccess LayerSelector(uint16_t type) {
    static const EChannelAccess map[4] = {eChannelAlpha, eChannelByte2, eChannelByte1, eChannelByte0};
    return type < 4 ? map[type] : eChannelNone;
}

}  // namespace

// A 3 x 2 grey image, rows 41 42 43 and 43 43 43, in each code.
TEST_F(LmdChannelBlock, FixtureInEachCompression) {
    CRowIterator image;
    ASSERT_EQ(image.Create(3, 2, ePixelGrey8), eErrNone);
    {
        CLockedRow r0(&image, 0), r1(&image, 1);
        const uint8_t a[3] = {0x41, 0x42, 0x43}, b[3] = {0x43, 0x43, 0x43};
        std::memcpy(r0.m_pRow, a, 3);
        std::memcpy(r1.m_pRow, b, 3);
    }
    const Bytes zlibData = FromHex(kff_test::RunToolCapture(
        std::string(kff_test::kPython) +
        " -c \"import zlib; c=zlib.compressobj(-1); o=c.compress(bytes([0x41,0x42,0x43,0x43,0x43,0x43]))+"
        "c.flush(zlib.Z_FULL_FLUSH)+c.flush(); print(o.hex())\""));
    const struct {
        uint16_t code;
        Bytes data;
    } cases[] = {
        {0, {0x41, 0x42, 0x43, 0x43, 0x43, 0x43}},
        {1, {0x03, 0x41, 0x42, 0x43, 0x83, 0x43}},
        {2, zlibData},
    };
    for (const auto& c : cases) {
        Bytes body;
        Put32(body, 16);
        Put32(body, uint32_t(c.data.size()));
        Put32(body, 8);  // two rows of 4 bytes: the whole image's aligned size
        Put16(body, 2);  // a layer's mask
        Put16(body, 0);
        Append(body, c.data);
        uint16_t bitmaps = 0, channels = 0;
        EXPECT_EQ(WriteChannels(image, RECT{0, 0, 3, 2}, c.code, lmd::eBitmapLayerMask, &bitmaps, &channels),
                  Block(5, body))
            << c.code;
        EXPECT_EQ(bitmaps, 1);
        EXPECT_EQ(channels, 1);
        CRowIterator back;
        ASSERT_EQ(back.Create(3, 2, ePixelGrey8), eErrNone);
        ReadChannels(Block(5, body), c.code, back, RECT{0, 0, 3, 2}, 1, &LayerSelector);
        EXPECT_EQ(RowBytes(back, 0, 0, 3), RowBytes(image, 0, 0, 3));
        EXPECT_EQ(RowBytes(back, 1, 0, 3), RowBytes(image, 1, 0, 3));
    }
}

// Every layout: the channel types written in order, the stored row sizes,
// and the pixels back in the rectangle (outside it the target stays zero).
TEST_F(LmdChannelBlock, EveryPixelLayoutRoundTrips) {
    const struct {
        EPixelFormat format;
        std::vector<uint16_t> types;
        uint32_t rowBytes;  // stored per row of the 33-pixel-wide rectangle
    } cases[] = {
        {ePixelIndexed1, {0}, 8},          {ePixelIndexed4, {0}, 20},      {ePixelIndexed8, {0}, 33},
        {ePixelGrey8, {0}, 33},            {ePixelGrey16, {0}, 66},        {ePixelIndexedAlpha8, {0, 1}, 33},
        {ePixelGreyAlpha8, {0, 1}, 33},    {ePixelGreyAlpha16, {0, 1}, 66}, {ePixelRGB24, {1, 2, 3}, 33},
        {ePixelRGBA32, {1, 2, 3, 0}, 33},  {ePixelRGB48, {1, 2, 3}, 66},   {ePixelRGBA64, {1, 2, 3, 0}, 66},
    };
    for (uint16_t code : {0, 1, 2}) {
        for (const auto& c : cases) {
            CRowIterator image;
            ASSERT_EQ(image.Create(40, 5, c.format), eErrNone);
            FillPattern(image, uint32_t(c.format) * 3 + code);
            const bool packed = c.format == ePixelIndexed1 || c.format == ePixelIndexed4;
            const RECT rect = packed ? RECT{0, 1, 33, 4} : RECT{4, 1, 37, 4};
            uint16_t bitmaps = 0, channels = 0;
            const Bytes bytes = WriteChannels(image, rect, code, lmd::eBitmapLayerImage, &bitmaps, &channels);
            ASSERT_EQ(channels, c.types.size()) << c.format;
            // The channel types in the blocks, and for code 0 the stored size.
            size_t at = 0;
            for (uint16_t type : c.types) {
                ASSERT_LT(at + 26, bytes.size());
                EXPECT_EQ(bytes[at + 24] | bytes[at + 25] << 8, type) << c.format;
                const uint32_t stored = bytes[at + 14] | bytes[at + 15] << 8 | bytes[at + 16] << 16;
                if (code == 0) {
                    EXPECT_EQ(stored, c.rowBytes * 3) << c.format;
                }
                at += 10 + 16 + stored;
            }
            EXPECT_EQ(at, bytes.size());

            CRowIterator back;
            ASSERT_EQ(back.Create(40, 5, c.format), eErrNone);
            const bool grey = c.format == ePixelGreyAlpha8 || c.format == ePixelIndexedAlpha8 ||
                              c.format == ePixelGreyAlpha16 || c.format == ePixelGrey16;
            ReadChannels(bytes, code, back, rect, channels,
                         grey ? +[](uint16_t t) { return t == 1 ? eChannelAlpha : eChannelGrey; } : &LayerSelector);
            const int bpp = image.GetBitsPerPixel();
            const int from = packed ? 0 : rect.left * bpp / 8;
            const int count = packed ? int(c.rowBytes) : (rect.right - rect.left) * bpp / 8;
            for (int y = 0; y < 5; ++y) {
                const Bytes want = y >= rect.top && y < rect.bottom ? RowBytes(image, y, from, count) : Bytes(count, 0);
                EXPECT_EQ(RowBytes(back, y, from, count), want) << c.format << " code " << code << " row " << y;
            }
        }
    }
}

// Formats no reader takes back are refused, not stored as empty channels;
// rectangles outside the image are refused on both sides.
TEST_F(LmdChannelBlock, RefusedFormatsAndRectangles) {
    for (EPixelFormat format : {ePixelRGBA32Premultiplied, ePixelRGBA64Premultiplied}) {
        CRowIterator image;
        ASSERT_EQ(image.Create(4, 4, format), eErrNone);
        uint16_t b = 0, c = 0;
        try {
            WriteChannels(image, RECT{0, 0, 4, 4}, 0, 0, &b, &c);
            ADD_FAILURE() << format;
        } catch (const CQException& e) {
            EXPECT_EQ(e.GetCode(), eErrNotSupported);
        }
    }
    CRowIterator image;
    ASSERT_EQ(image.Create(4, 4, ePixelGrey8), eErrNone);
    for (const RECT& r : {RECT{0, 0, 5, 4}, RECT{-1, 0, 2, 2}, RECT{2, 0, 1, 4}, RECT{0, 3, 4, 5}}) {
        uint16_t b = 0, c = 0;
        EXPECT_THROW(WriteChannels(image, r, 0, 0, &b, &c), CQException);
        CBytesFile file(Bytes(64, 0));
        file.Open(vcQFile::eOpenRead);
        try {
            lmd::ReadChannelData(file, 0, eChannelGrey, image, r, 64);
            ADD_FAILURE();
        } catch (const CQException& e) {
            EXPECT_EQ(e.GetCode(), eErrBadNativeData);
        }
    }
    // An empty rectangle stores nothing and reads nothing.
    uint16_t b = 0, c = 0;
    const Bytes empty = WriteChannels(image, RECT{0, 0, 0, 0}, 2, 0, &b, &c);
    EXPECT_EQ(empty.size(), 26u);
    // A selector the format lacks reads the rows and leaves the pixels.
    CRowIterator rgb;
    ASSERT_EQ(rgb.Create(3, 2, ePixelRGB24), eErrNone);
    CBytesFile file(Bytes(6, 0x77));
    file.Open(vcQFile::eOpenRead);
    lmd::ReadChannelData(file, 0, eChannelAlpha, rgb, RECT{0, 0, 3, 2}, 6);
    EXPECT_EQ(lmd::FilePosition(file), 6u);
    EXPECT_EQ(RowBytes(rgb, 1, 0, 9), Bytes(9, 0));
}

// Damaged block framing: another id, no chunk, a short chunk, stored bytes past the block.
TEST_F(LmdChannelBlock, DamagedBlocksAreBadData) {
    auto chunk = [](uint32_t size, uint32_t stored) {
        Bytes b;
        Put32(b, size);
        Put32(b, stored);
        Put32(b, 0);
        Put32(b, 0);
        if (size > 16) b.resize(size, 0);
        return b;
    };
    const Bytes cases[] = {
        Block(6, chunk(16, 0)), Block(5, {}), Block(5, Bytes{0, 0, 0, 0}), Block(5, Prefix(chunk(12, 0), 12)),
        Block(5, chunk(16, 5)), Block(5, chunk(16, 0), 30),
    };
    for (const Bytes& bytes : cases) {
        CBytesFile file(bytes);
        file.Open(vcQFile::eOpenRead);
        lmd::SLmdDecodeContext context;
        context.pFile = &file;
        context.dwFileSize = uint32_t(bytes.size());
        try {
            lmd::ReadChannelBlockInfo(context, bytes.size());
            ADD_FAILURE() << Hex(bytes);
        } catch (const CQException& e) {
            EXPECT_EQ(e.GetCode(), eErrBadNativeData) << Hex(bytes);
        }
    }
}
