#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/MaskCopy.h"
#include "pixel/tests/PixelTestSupport.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

using pixel_test::RandomBytes;

class MaskCopy : public pixel_test::CNoLeakTest {
protected:
    static size_t Bytes(const CRowIterator& it) {
        return (size_t(it.m_nNativeBitsPerPixel) * size_t(it.GetWidth()) + 7) / 8;
    }
    static BYTE* Address(const CRowIterator& it, int row) {
        BYTE* address = nullptr;
        EXPECT_FALSE(it.GetRowAddress(&address, row));
        return address;
    }
    static void FillRandom(CRowIterator& it, uint32_t seed) {
        for (int row = 0; row < it.GetHeight(); ++row) {
            const std::vector<uint8_t> bytes = RandomBytes(Bytes(it), seed + uint32_t(row));
            std::memcpy(Address(it, row), bytes.data(), bytes.size());
        }
    }
    // One pixel as an integer, by the depth.
    static uint32_t Pixel(const CRowIterator& it, int x, int row) {
        const BYTE* p = Address(it, row);
        switch (it.m_nNativeBitsPerPixel) {
            case 1: return (p[x / 8] >> (7 - x % 8)) & 1;
            case 4: return x % 2 ? p[x / 2] & 15 : p[x / 2] >> 4;
            case 8: return p[x];
            default: return uint32_t(p[3 * x]) | uint32_t(p[3 * x + 1]) << 8 | uint32_t(p[3 * x + 2]) << 16;
        }
    }
    static std::vector<uint8_t> Snapshot(const CRowIterator& it) {
        std::vector<uint8_t> all;
        for (int row = 0; row < it.GetHeight(); ++row) {
            const BYTE* p = Address(it, row);
            all.insert(all.end(), p, p + Bytes(it));
        }
        return all;
    }
};

// Every placement, inside, across each edge and wholly outside, against a
// pixel model: offsets measured between the bottom-left corners.
TEST_F(MaskCopy, PlacementsAgainstAPixelModel) {
    const EPixelFormat formats[] = {ePixelIndexed1, ePixelIndexed4, ePixelGrey8, ePixelRGB24};
    for (EPixelFormat format : formats) {
        CRowIterator source;
        ASSERT_FALSE(source.Create(11, 5, format));
        FillRandom(source, 1);
        for (int x = -12; x <= 14; x += 1) {
            for (int y = -6; y <= 9; y += 3) {
                SCOPED_TRACE(testing::Message() << "format " << format << " at " << x << ", " << y);
                CRowIterator destination;
                ASSERT_FALSE(destination.Create(13, 8, format));
                FillRandom(destination, 50);
                CRowIterator before;
                ASSERT_FALSE(before.CreateCopy(destination));
                ASSERT_FALSE(CopyRowIteratorAt(&destination, &source, x, y));
                for (int row = 0; row < 8; ++row) {
                    for (int column = 0; column < 13; ++column) {
                        // The source pixel that lands here, if any.
                        const int sx = column - x;
                        const int sy = 5 - 1 - ((8 - 1 - row) - y);
                        const bool covered = sx >= 0 && sx < 11 && sy >= 0 && sy < 5;
                        const uint32_t expected = covered ? Pixel(source, sx, sy) : Pixel(before, column, row);
                        ASSERT_EQ(Pixel(destination, column, row), expected) << column << ", " << row;
                    }
                }
            }
        }
    }
}

TEST_F(MaskCopy, FixturesOfThePlacedCopy) {
    // x = -2 of a 5 x 3 source in a 10 x 10 destination: source columns 2 to 4
    // in destination columns 0 to 2 of the bottom three rows.
    CRowIterator source, destination;
    ASSERT_FALSE(source.Create(5, 3, ePixelGrey8));
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 5; ++x) Address(source, row)[x] = BYTE(10 * row + x + 1);
    ASSERT_FALSE(destination.Create(10, 10, ePixelGrey8));
    ASSERT_FALSE(CopyRowIteratorAt(&destination, &source, -2, 0));
    for (int row = 7; row < 10; ++row) {
        const BYTE* p = Address(destination, row);
        EXPECT_EQ(p[0], 10 * (row - 7) + 3);
        EXPECT_EQ(p[2], 10 * (row - 7) + 5);
        EXPECT_EQ(p[3], 0);
    }
    EXPECT_EQ(Address(destination, 6)[0], 0);

    // Reaching above the top: only the lower source rows that fit.
    CRowIterator top;
    ASSERT_FALSE(top.Create(10, 10, ePixelGrey8));
    ASSERT_FALSE(CopyRowIteratorAt(&top, &source, 0, 8));
    EXPECT_EQ(Address(top, 0)[0], 11);  // source row 1
    EXPECT_EQ(Address(top, 1)[0], 21);  // source row 2, the bottom one
    EXPECT_EQ(Address(top, 2)[0], 0);

    // 4 bits to an odd column: the low nibble of that column's byte, the high one kept.
    CRowIterator nibbles, target;
    ASSERT_FALSE(nibbles.Create(1, 1, ePixelIndexed4));
    Address(nibbles, 0)[0] = 0xA0;
    ASSERT_FALSE(target.Create(4, 1, ePixelIndexed4));
    Address(target, 0)[1] = 0x5F;
    ASSERT_FALSE(CopyRowIteratorAt(&target, &nibbles, 3, 0));
    EXPECT_EQ(Address(target, 0)[1], 0x5A);
}

TEST_F(MaskCopy, RefusalsLeaveTheDestinationUnchanged) {
    CRowIterator rgb, grey, rgba, grey16, empty;
    ASSERT_FALSE(rgb.Create(4, 4, ePixelRGB24));
    FillRandom(rgb, 2);
    ASSERT_FALSE(grey.Create(4, 4, ePixelGrey8));
    FillRandom(grey, 3);
    ASSERT_FALSE(rgba.Create(4, 4, ePixelRGBA32));
    ASSERT_FALSE(grey16.Create(4, 4, ePixelGrey16));
    const std::vector<uint8_t> before = Snapshot(grey);
    struct {
        CRowIterator* destination;
        const CRowIterator* source;
    } cases[] = {
        {&grey, &rgb},       // 3 bytes a pixel into 1: an overrun
        {&rgba, &rgba},      // depths the copy does not serve
        {&grey16, &grey16},  //
        {&grey, &empty},     //
        {&empty, &grey},     //
        {nullptr, &grey},    //
        {&grey, nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(CopyRowIteratorAt(c.destination, c.source, 0, 0), eErrInvalidParameter);
    EXPECT_EQ(Snapshot(grey), before);
}

TEST_F(MaskCopy, ConvertedSpansAreCopiedInTheAccessFormat) {
    // A 1-bit source seen as 8-bit indices goes into an 8-bit destination.
    CRowIterator bits, destination;
    ASSERT_FALSE(bits.Create(10, 2, ePixelIndexed1));
    Address(bits, 0)[0] = 0xA5;
    Address(bits, 0)[1] = 0xC0;
    CRowIterator indices(bits);
    ASSERT_FALSE(indices.SetAccessPixelFormat(ePixelIndexed8, eAccessRead));
    ASSERT_FALSE(destination.Create(12, 2, ePixelIndexed8));
    ASSERT_FALSE(CopyRowIteratorAt(&destination, &indices, 3, 0));
    const BYTE* p = Address(destination, 0);
    const BYTE expected[] = {0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1};
    EXPECT_EQ(std::memcmp(p, expected, 12), 0);
}

TEST_F(MaskCopy, GreyMaskFromAnImage) {
    CRowIterator source;
    ASSERT_FALSE(source.Create(4, 3, ePixelGrey8));
    for (int row = 0; row < 3; ++row) std::memset(Address(source, row), 200 + row, 4);
    CRowIterator mask;
    // Right and bottom of the place are not used.
    ASSERT_FALSE(CopyIntoGreyRowIterator(&source, &mask, 10, 6, RECT{2, 1, -100, -100}));
    ASSERT_TRUE(CRowIterator::IsValid(&mask));
    EXPECT_EQ(mask.m_eNativeFormat, ePixelGrey8);
    EXPECT_EQ(mask.GetWidth(), 10);
    EXPECT_EQ(mask.GetHeight(), 6);
    for (int row = 0; row < 6; ++row) {
        for (int x = 0; x < 10; ++x) {
            // Bottom-left of the source 2 right of and 1 above the mask's.
            const bool inside = x >= 2 && x < 6 && row >= 2 && row < 5;
            EXPECT_EQ(Address(mask, row)[x], inside ? 200 + (row - 2) : 0) << x << ", " << row;
        }
    }

    // A source of another depth: refused, the mask destroyed.
    CRowIterator rgb;
    ASSERT_FALSE(rgb.Create(4, 3, ePixelRGB24));
    EXPECT_EQ(CopyIntoGreyRowIterator(&rgb, &mask, 10, 6, RECT{0, 0, 0, 0}), eErrInvalidParameter);
    EXPECT_FALSE(CRowIterator::IsValid(&mask));
    CRowIterator empty;
    EXPECT_EQ(CopyIntoGreyRowIterator(&empty, &mask, 10, 6, RECT{0, 0, 0, 0}), eErrInvalidParameter);
    EXPECT_EQ(CopyIntoGreyRowIterator(nullptr, &mask, 10, 6, RECT{0, 0, 0, 0}), eErrInvalidParameter);

    // A mask that cannot be made: success and an empty mask, for the caller to test.
    qmm_test::FailAllocationAfter(1);
    EXPECT_FALSE(CopyIntoGreyRowIterator(&source, &mask, 10, 6, RECT{0, 0, 0, 0}));
    qmm_test::FailAllocationAfter(0);
    EXPECT_FALSE(CRowIterator::IsValid(&mask));
}

TEST_F(MaskCopy, MaskOverWhite) {
    // Every (value, weight) pair over 8 bits: the blend with white, exact in integers.
    CDibIterator image, mask;
    ASSERT_FALSE(image.CreateGrey8(256, 256));
    ASSERT_FALSE(mask.CreateGrey8(256, 256));
    for (int y = 0; y < 256; ++y) {
        BYTE* row = nullptr;
        ASSERT_FALSE(image.GetRow(&row, y));
        for (int x = 0; x < 256; ++x) row[x] = BYTE(x);
        image.ReleaseRow(y);
        ASSERT_FALSE(mask.GetRow(&row, y));
        std::memset(row, y, 256);
        mask.ReleaseRow(y);
    }
    ASSERT_FALSE(ApplyMaskOverWhite(&image, &mask));
    for (int m = 0; m < 256; ++m) {
        BYTE* row = nullptr;
        ASSERT_FALSE(image.GetRow(&row, m));
        for (int c = 0; c < 256; ++c) ASSERT_EQ(row[c], (c * m + 255 * (255 - m)) / 255) << c << " under " << m;
        image.ReleaseRow(m);
    }
    BYTE* row = nullptr;
    ASSERT_FALSE(image.GetRow(&row, 128));
    EXPECT_EQ(row[0], 127);  // 128 over 0: entry 32385
    image.ReleaseRow(128);

    // 24 bits: the three bytes of a pixel under one weight.
    CDibIterator rgb, small;
    ASSERT_FALSE(rgb.CreateRGB24(2, 1));
    ASSERT_FALSE(rgb.GetRow(&row, 0));
    const BYTE colours[6] = {10, 100, 200, 10, 100, 200};
    std::memcpy(row, colours, 6);
    rgb.ReleaseRow(0);
    ASSERT_FALSE(small.CreateGrey8(2, 1));
    ASSERT_FALSE(small.GetRow(&row, 0));
    row[0] = 0;
    row[1] = 255;
    small.ReleaseRow(0);
    ASSERT_FALSE(ApplyMaskOverWhite(&rgb, &small));
    ASSERT_FALSE(rgb.GetRow(&row, 0));
    const BYTE expected[6] = {255, 255, 255, 10, 100, 200};
    EXPECT_EQ(std::memcmp(row, expected, 6), 0);
    rgb.ReleaseRow(0);

    // Refused: a mask of another size or depth, images of other depths, missing ones.
    CDibIterator rgba, wide, deep, empty;
    ASSERT_FALSE(rgba.CreateRGBA32(2, 1));
    ASSERT_FALSE(wide.CreateGrey8(3, 1));
    ASSERT_FALSE(deep.CreateRGB24(2, 1));
    EXPECT_EQ(ApplyMaskOverWhite(&rgb, &wide), eErrInvalidParameter);
    EXPECT_EQ(ApplyMaskOverWhite(&rgb, &deep), eErrInvalidParameter);
    EXPECT_EQ(ApplyMaskOverWhite(&rgba, &small), eErrInvalidParameter);
    EXPECT_EQ(ApplyMaskOverWhite(&empty, &small), eErrInvalidParameter);
    EXPECT_EQ(ApplyMaskOverWhite(&rgb, nullptr), eErrInvalidParameter);
}

}  // namespace
