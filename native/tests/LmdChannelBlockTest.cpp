// Block 5 byte for byte, and the stored rows of every pixel layout written
// from and read back into pixel buffers.
#include <gtest/gtest.h>

#include <random>

#include "framework/files/QFileMemory.h"
#include "native/lmdchannel.h"
#include "native/lmdpixel.h"
#include "native/tests/LmdTestSupport.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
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
    // A zlib stream's bytes are the compressor's own: whatever they are, another zlib inflates them to the rows.
    uint16_t b = 0, ch = 0;
    const Bytes written = WriteChannels(image, RECT{0, 0, 3, 2}, 2, lmd::eBitmapLayerMask, &b, &ch);
    ASSERT_GT(written.size(), 26u);
    const Bytes zlibData(written.begin() + 26, written.end());
    EXPECT_EQ(kff_test::RunToolCapture(std::string(kff_test::kPython) + " -c \"import zlib; print(zlib.decompress(bytes.fromhex('" +
                                       Hex(zlibData) + "')).hex())\""),
              "414243434343\n");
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

namespace {

// Where the channels of written blocks lie, with the selector of their types.
std::vector<lmd::SChannelSource> SourcesOf(const Bytes& bytes, size_t base = 0) {
    std::vector<lmd::SChannelSource> sources;
    for (size_t at = 0; at + 26 <= bytes.size();) {
        const uint32_t stored = LoadLE32(&bytes[at + 14]);
        sources.push_back({LayerSelector(uint16_t(bytes[at + 24] | bytes[at + 25] << 8)), uint32_t(base + at + 26), stored});
        at += 26 + stored;
    }
    return sources;
}

}  // namespace

// The channels of one image read side by side, in a band of rows at a time
// over several bands: in any order they make the image; a later channel of
// a component stands; a component the target lacks is read and dropped, so
// that its damage still tells; a damaged channel fails the read.
TEST_F(LmdChannelBlock, ChannelsReadSideBySide) {
    const int w = 700, h = 200;  // a band holds 64 KiB of a channel's rows: three bands here
    const RECT whole{0, 0, w, h};
    for (uint16_t code : {0, 1, 2}) {
        for (EPixelFormat format : {ePixelRGB24, ePixelRGBA32}) {
            SCOPED_TRACE(std::to_string(format) + " code " + std::to_string(code));
            CRowIterator a, b;
            ASSERT_EQ(a.Create(w, h, format), eErrNone);
            ASSERT_EQ(b.Create(w, h, format), eErrNone);
            FillPattern(a, 3);
            FillPattern(b, 100);
            uint16_t bitmaps = 0, channels = 0;
            Bytes file = WriteChannels(a, whole, code, lmd::eBitmapLayerImage, &bitmaps, &channels);
            const std::vector<lmd::SChannelSource> ofA = SourcesOf(file);
            const Bytes more = WriteChannels(b, whole, code, lmd::eBitmapLayerImage, &bitmaps, &channels);
            const std::vector<lmd::SChannelSource> ofB = SourcesOf(more, file.size());
            Append(file, more);
            auto read = [&](const std::vector<lmd::SChannelSource>& sources, CRowIterator& target) {
                CBytesFile bytes(file);
                bytes.Open(vcQFile::eOpenRead);
                try {
                    lmd::ReadChannels(bytes, code, sources, target, whole);
                } catch (const CQException& e) {
                    return e.GetCode();
                }
                return eErrNone;
            };
            const int rowBytes = w * a.GetBitsPerPixel() / 8;
            auto same = [&](CRowIterator& x, CRowIterator& y) {
                for (int r = 0; r < h; ++r)
                    if (RowBytes(x, r, 0, rowBytes) != RowBytes(y, r, 0, rowBytes)) return false;
                return true;
            };

            const std::vector<lmd::SChannelSource> reversed(ofA.rbegin(), ofA.rend());
            for (const auto* order : {&ofA, &reversed}) {
                CRowIterator back;
                ASSERT_EQ(back.Create(w, h, format), eErrNone);
                ASSERT_EQ(read(*order, back), eErrNone);
                EXPECT_TRUE(same(back, a));
            }

            // Red from b after a's red: b's stands, the rest is a's.
            std::vector<lmd::SChannelSource> twice = ofA;
            twice.push_back(ofB[0]);
            CRowIterator mixed;
            ASSERT_EQ(mixed.Create(w, h, format), eErrNone);
            ASSERT_EQ(read(twice, mixed), eErrNone);
            {
                CLockedRow m(&mixed, 77), x(&a, 77), y(&b, 77);
                const int bytes = a.GetBitsPerPixel() / 8;
                for (int px = 0; px < w; px += 13) {
                    EXPECT_EQ(m.m_pRow[bytes * px + 2], y.m_pRow[bytes * px + 2]) << px;
                    EXPECT_EQ(m.m_pRow[bytes * px + 1], x.m_pRow[bytes * px + 1]) << px;
                    EXPECT_EQ(m.m_pRow[bytes * px], x.m_pRow[bytes * px]) << px;
                }
            }

            if (format == ePixelRGBA32) {
                // The alpha into an RGB target: read and dropped; cut short, it fails the read.
                CRowIterator rgb, full;
                ASSERT_EQ(rgb.Create(w, h, ePixelRGB24), eErrNone);
                ASSERT_EQ(read(ofA, rgb), eErrNone);
                ASSERT_EQ(full.Create(w, h, ePixelRGB24), eErrNone);
                std::vector<lmd::SChannelSource> cut = ofA;
                cut[3].dwStoredLength /= 2;
                EXPECT_EQ(read(cut, full), eErrBadNativeData);
            }
            // A colour channel cut short fails the read.
            std::vector<lmd::SChannelSource> cut = ofA;
            cut[1].dwStoredLength -= 1;
            CRowIterator target;
            ASSERT_EQ(target.Create(w, h, format), eErrNone);
            EXPECT_EQ(read(cut, target), eErrBadNativeData);
        }
    }
}

// A file may name any number of channels for one image: they are read a few
// at a time, so that the readers' buffers never add up with their number,
// and in order, so that the last channel of a component stands.
TEST_F(LmdChannelBlock, ManyChannelsOfOneComponentAreReadAFewAtATime) {
    Bytes file;
    std::vector<lmd::SChannelSource> sources;
    for (int i = 0; i < 40; ++i) {
        CRowIterator plane;
        ASSERT_EQ(plane.Create(8, 2, ePixelGrey8), eErrNone);
        FillPattern(plane, uint32_t(i));
        uint16_t bitmaps = 0, channels = 0;
        const Bytes block = WriteChannels(plane, RECT{0, 0, 8, 2}, 2, lmd::eBitmapLayerMask, &bitmaps, &channels);
        for (lmd::SChannelSource s : SourcesOf(block, file.size())) {
            s.eSelector = eChannelByte2;
            sources.push_back(s);
        }
        Append(file, block);
    }
    CRowIterator target, last;
    ASSERT_EQ(target.Create(8, 2, ePixelRGB24), eErrNone);
    ASSERT_EQ(last.Create(8, 2, ePixelGrey8), eErrNone);
    FillPattern(last, 39);
    CBytesFile bytes(file);
    bytes.Open(vcQFile::eOpenRead);
    qmm_test::ResetPeakBytes();
    const int64_t before = qmm_test::LiveBytes();
    lmd::ReadChannels(bytes, 2, sources, target, RECT{0, 0, 8, 2});
    // Four readers' state at most, whatever the count.
    EXPECT_LT(qmm_test::PeakBytes() - before, int64_t(1) << 20);
    CLockedRow row(&target, 1), want(&last, 1);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(row.m_pRow[3 * x + 2], want.m_pRow[x]) << x;
}
