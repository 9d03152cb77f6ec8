// The kit's image model: layouts, DIB export and import, rows, conversions,
// channels and the image limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/tests/ImagingKitTestSupport.h"

namespace {

using ImagingKitImage = kff_test::CImagingKitTest;

using kff_test::KitFirstError;

// Asks the kit for the size first and allocates exactly that, so the returned vector's length is
// itself a checked result in the tests that follow. It uses EXPECT rather than ASSERT because a
// gtest ASSERT can only return from a void function; a failed call is recorded and the caller
// still gets a buffer.
std::vector<uint8_t> Export(HIGEAR image) {
    DWORD size = 0;
    const int32_t options[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(IG_image_DIB_export_size_calc(image, &size, options), 0);
    std::vector<uint8_t> dib(size);
    EXPECT_EQ(KitImageExportDib(image, dib.data(), size, options), 0);
    return dib;
}

// Copies the header out instead of casting the byte pointer, which avoids alignment trouble. The
// block must hold at least 40 bytes, since the length is not checked here.
BITMAPINFOHEADER HeaderOf(const std::vector<uint8_t>& dib) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), 40);
    return h;
}

TEST_F(ImagingKitImage, CreateExportImportRoundTripsEveryLayout) {
    // The first two columns are what the image is created with and the last two what its DIB must
    // say. They differ for 16 bits, created with compression 0 but exported as kDibGrey16. Both
    // 32-bit rows have four channels, and only the compression value tells CMYK from RGB with
    // alpha.
    const struct {
        int bpp;
        DWORD compression;
        int colorSpace;
        int channels;
        DWORD dibCompression;
        DWORD paletteEntries;
    } cases[] = {
        {1, 0, kit::kColorIndexed, 1, 0, 2},     {4, 0, kit::kColorIndexed, 1, 0, 16},
        {8, 0, kit::kColorIndexed, 1, 0, 256},   {16, 0, kit::kColorGrey, 1, kit::kDibGrey16, 0},
        {24, 0, kit::kColorRgb, 3, 0, 0},        {32, kit::kDibCmyk, kit::kColorCmyk, 4, kit::kDibCmyk, 0},
        {32, 0, kit::kColorRgb, 4, 0, 0},        {48, 0, kit::kColorRgb, 3, 0, 0},
        {64, kit::kDibCmyk, kit::kColorCmyk, 4, kit::kDibCmyk, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bpp);
        const int w = 13, h = 5;  // an odd width shows row padding
        HIGEAR image = 0;
        ASSERT_EQ(KitImageCreate(w, h, c.bpp, c.compression, 0, &image), 0);
        int cs = 0, channels = 0, gotW = 0, gotH = 0, bpp = 0;
        IG_image_colorspace_get(image, &cs);
        IG_image_channel_count_get(image, &channels);
        KitImageDimensions(image, &gotW, &gotH, &bpp);
        // Only the low byte names the base colour space. Higher bits can carry more, as in the
        // 0x201 of ChannelDescriptions, which gives one extra channel.
        EXPECT_EQ(cs & 0xFF, c.colorSpace);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(gotW, w);
        EXPECT_EQ(gotH, h);
        // Rows in DIB layout: write a pattern, read it back.
        const int dibBits = c.bpp == 32 && c.compression == 0 ? 24 : c.bpp;
        // Rows are rounded up to whole 32-bit words. At 24 bits, 13 pixels take 312 bits, so
        // stride is 40 bytes and used is 39; at 1 bit they take 13 bits, giving 4 and 2. An image
        // with alpha goes through here as 24 bits, because its DIB rows leave the alpha out.
        const DWORD stride = ((w * dibBits + 31) / 32) * 4;
        const DWORD used = (w * dibBits + 7) / 8;
        for (int y = 0; y < h; ++y) {
            std::vector<uint8_t> row(stride, 0);
            for (DWORD i = 0; i < used; ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 31);
            // Clears the bits after the last pixel, so the comparison does not depend on what the
            // kit does with them. At 1 bit per pixel 13 % 8 leaves 5 bits in use and the mask is
            // 0xF8; at 4 bits it is 0xF0.
            if (dibBits % 8) row[used - 1] &= static_cast<uint8_t>(0xFF << (8 - (w * dibBits) % 8));
            EXPECT_EQ(KitImageRowSet(image, 0, y, stride, row.data(), 2), 0);
            // The filler makes a call that reports success without writing anything show up.
            // Padding past `used` is left out of the comparison.
            std::vector<uint8_t> back(stride, 0xEE);
            EXPECT_EQ(KitImageRowGet(image, 0, y, stride, back.data(), 2), 0);
            EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + used),
                      std::vector<uint8_t>(row.begin(), row.begin() + used));
        }
        const std::vector<uint8_t> dib = Export(image);
        const BITMAPINFOHEADER hdr = HeaderOf(dib);
        EXPECT_EQ(hdr.biBitCount, dibBits);
        EXPECT_EQ(hdr.biCompression, c.dibCompression);
        EXPECT_EQ(hdr.biClrUsed, c.paletteEntries);
        // Header, colour table at 4 bytes an entry, then padded rows: 40 + 8 + 4 * 5 = 68 bytes at
        // 1 bit, and 40 + 0 + 40 * 5 = 240 at 24 bits.
        EXPECT_EQ(dib.size(), 40 + 4 * c.paletteEntries + stride * h);
        // Bottom-up: the DIB's first row is the image's last.
        std::vector<uint8_t> last(stride);
        KitImageRowGet(image, 0, h - 1, stride, last.data(), 2);
        EXPECT_EQ(0, std::memcmp(dib.data() + 40 + 4 * c.paletteEntries, last.data(), used));
        // Import gives the same DIB back (RGBA exports without its alpha, so it comes back as RGB).
        HIGEAR again = 0;
        // Import is given a pointer and no length, so the extent of the table and rows has to
        // follow from the header alone.
        ASSERT_EQ(KitImageImportDib(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), &again), 0);
        // This compares whole blocks, row padding included, so an export has to fill its padding
        // the same way each time.
        EXPECT_EQ(Export(again), dib);
        KitImageDelete(again);
        KitImageDelete(image);
    }
}

TEST_F(ImagingKitImage, ExportRefusesAShortBufferAndBadHandles) {
    HIGEAR image = 0;
    ASSERT_EQ(KitImageCreate(4, 4, 24, 0, 0, &image), 0);
    DWORD size = 0;
    IG_image_DIB_export_size_calc(image, &size, nullptr);
    std::vector<uint8_t> dib(size);
    // One byte short is enough to be refused: 4 x 4 at 24 bits needs 40 + 12 * 4 = 88 bytes and 87
    // are offered.
    EXPECT_EQ(KitImageExportDib(image, dib.data(), size - 1, nullptr), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrBufferTooSmall);
    EXPECT_EQ(KitImageExportDib(0, dib.data(), size, nullptr), 1);
    // The previous call failed with another code, so this also shows that an older error does not
    // hide the new one.
    EXPECT_EQ(KitFirstError(), kit::kErrInvalidHandle);
    EXPECT_EQ(KitImageRowGet(image, 0, 4, size, dib.data(), 2), 1);  // row past the end
    KitImageDelete(image);
}

TEST_F(ImagingKitImage, SizesAreCheckedBeforeAnyAllocation) {
    // The fourth case would need 2^20 * 2^20 * 6 bytes, far beyond 32 bits, so the size check must
    // not wrap around. The last case has a harmless size and fails for its depth alone, hence the
    // different code.
    const struct {
        int w, h, bpp;
        int code;
    } cases[] = {
        {0, 10, 24, kit::kErrImageTooLarge},
        {10, -1, 24, kit::kErrImageTooLarge},
        {(1 << 20) + 1, 1, 24, kit::kErrImageTooLarge},
        {1 << 20, 1 << 20, 48, kit::kErrImageTooLarge},  // past the library's image bytes
        {10, 10, 12, kit::kErrBadArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        const int64_t before = qmm_test::AllocationCount();
        // Starts as a non-zero value so that the check below proves a failed create writes 0 to
        // the handle.
        HIGEAR image = 99;
        EXPECT_EQ(KitImageCreate(c.w, c.h, c.bpp, 0, 0, &image), 1);
        EXPECT_EQ(image, 0u);
        EXPECT_EQ(KitFirstError(), c.code);
        EXPECT_EQ(qmm_test::AllocationCount(), before);
    }
    // Memory that cannot be had is the kit's out-of-memory error, and nothing is left behind.
    qmm_test::FailAllocationAfter(1);
    HIGEAR image = 0;
    EXPECT_EQ(KitImageCreate(10, 10, 24, 0, 0, &image), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrOutOfMemory);
}

TEST_F(ImagingKitImage, ConversionsAndChannels) {
    HIGEAR image = 0;
    ASSERT_EQ(KitImageCreate(2, 1, 48, 0, 0, &image), 0);
    // 16-bit samples, little-endian, blue first in the DIB row.
    const uint8_t row48[12] = {0x00, 0x10, 0x00, 0x20, 0x00, 0x30, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00};
    KitImageRowSet(image, 0, 0, 12, row48, 2);
    // Converts in place, under the same handle. Each expected byte is the high byte of its 16-bit
    // sample: 0x1000 becomes 0x10 and 0x8000 becomes 0x80.
    EXPECT_EQ(KitImageConvertDepth(image), 0);
    int w = 0, h = 0, bpp = 0;
    KitImageDimensions(image, &w, &h, &bpp);
    EXPECT_EQ(bpp, 24);
    uint8_t row24[8] = {};
    KitImageRowGet(image, 0, 0, 8, row24, 2);
    const uint8_t expected24[6] = {0x10, 0x20, 0x30, 0xFF, 0x80, 0x00};
    EXPECT_EQ(0, std::memcmp(row24, expected24, 6));

    EXPECT_EQ(KitImageToGrey(image), 0);
    int grey = 0;
    KitImageIsGrey(image, &grey);
    EXPECT_EQ(grey, 1);
    uint8_t g[4] = {};
    // The weights are 299, 587 and 114 thousandths: (48 * 299 + 32 * 587 + 16 * 114) / 1000 is
    // 34.96, cut to 34 by the integer division. The tolerance of 1 admits a kit that rounds to 35.
    KitImageRowGet(image, 0, 0, 4, g, 2);
    // Pixel 0 is red 0x30, green 0x20, blue 0x10.
    EXPECT_NEAR(g[0], (0x30 * 299 + 0x20 * 587 + 0x10 * 114) / 1000, 1);

    EXPECT_EQ(KitImageResize(image, 4, 3, 0, 0xFFFFFF), 0);
    KitImageDimensions(image, &w, &h, &bpp);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    uint8_t g4[4] = {};
    // Only the two ends of the last row are checked; they must keep the values of the two source
    // pixels. What the resize puts between them is left open.
    KitImageRowGet(image, 0, 2, 4, g4, 2);
    EXPECT_EQ(g4[0], g[0]);
    EXPECT_EQ(g4[3], g[1]);
    KitImageDelete(image);

    // Alpha: added as an extra channel, copied out as channel 4 of an RGB image.
    ASSERT_EQ(KitImageCreate(3, 2, 24, 0, 0, &image), 0);
    // Channels are counted from 1, so 4 is the first place after the three colours. The 200 is the
    // constant that fills the new channel, as the copied mask shows.
    EXPECT_EQ(IG_image_channel_add(image, 4, {1, 200}), 0);
    int channels = 0, cs = 0, alpha = 0, colour = 0;
    IG_image_channel_count_get(image, &channels);
    EXPECT_EQ(channels, 4);
    IG_image_colorspace_get(image, &cs);
    IG_util_colorspace_alpha_count_get(cs, &alpha);
    IG_util_colorspace_color_count_get(cs, &colour);
    EXPECT_EQ(alpha, 1);
    EXPECT_EQ(colour, 3);
    HIGEAR mask = 0;
    ASSERT_EQ(IG_image_channel_copy_create({image, 4}, &mask), 0);
    uint8_t m[4] = {};
    KitImageRowGet(mask, 0, 1, 4, m, 2);
    EXPECT_EQ(m[0], 200);
    EXPECT_EQ(m[2], 200);
    EXPECT_EQ(IG_image_channel_copy_create({image, 5}, &mask), 1);
    EXPECT_EQ(mask, 0u);

    // A second channel from an image: an index by its table's grey, at the image's depth.
    HIGEAR source = 0;
    ASSERT_EQ(KitImageCreate(3, 2, 8, 0, 0, &source), 0);
    // In an RGBQUAD the second byte is green, so entry 1 has green 90 and no red or blue. The
    // channel is expected to hold 90, which is neither the index 1 nor the weighted grey of about
    // 52 that KitImageToGrey's formula would give.
    EXPECT_EQ(KitImagePaletteEntrySet(source, 1, {0, 90, 0, 0}), 0);
    // Three pixels and one byte of padding. Index 0 keeps its entry from the fresh grey ramp, so
    // it reads back as 0.
    const uint8_t indices[4] = {1, 0, 1, 0};
    EXPECT_EQ(KitImageRowStore(source, 0, indices, 2), 0);
    EXPECT_EQ(IG_image_channel_add(image, 5, {1, 0, source}), 0);
    IG_image_channel_count_get(image, &channels);
    EXPECT_EQ(channels, 5);
    HIGEAR second = 0;
    ASSERT_EQ(IG_image_channel_copy_create({image, 5}, &second), 0);
    KitImageRowGet(second, 0, 0, 4, m, 2);
    EXPECT_EQ(m[0], 90);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[2], 90);
    // A source of another size, or of colours, is no channel.
    HIGEAR wide = 0;
    ASSERT_EQ(KitImageCreate(4, 2, 8, 0, 0, &wide), 0);
    // Position 6 is the next free one after five channels, so the refusals come from the source:
    // `wide` is 4 pixels across against 3, while `image` has the right size but several channels.
    EXPECT_EQ(IG_image_channel_add(image, 6, {1, 0, wide}), 1);
    EXPECT_EQ(IG_image_channel_add(image, 6, {1, 0, image}), 1);
    for (HIGEAR h : {mask, second, source, wide, image}) KitImageDelete(h);
}

TEST_F(ImagingKitImage, PaletteResolutionAndProfile) {
    HIGEAR image = 0;
    ASSERT_EQ(KitImageCreate(4, 1, 8, 0, 0, &image), 0);
    int grey = 0;
    KitImageIsGrey(image, &grey);
    EXPECT_EQ(grey, 1);  // a fresh 8-bit image has the grey ramp
    // Unequal blue, green and red in a single entry are enough for the image to stop counting as
    // grey.
    EXPECT_EQ(KitImagePaletteEntrySet(image, 5, {10, 20, 30, 0}), 0);
    KitImageIsGrey(image, &grey);
    EXPECT_EQ(grey, 0);
    // Entries run from 0 to 255 at 8 bits, so 256 is the first one refused.
    EXPECT_EQ(KitImagePaletteEntrySet(image, 256, {0, 0, 0, 0}), 1);
    const std::vector<uint8_t> dib = Export(image);
    // Entry 5 starts at byte 40 + 20 = 60 of the DIB and is stored blue, green, red, so 10 comes
    // first and 30 two bytes later.
    EXPECT_EQ(dib[40 + 5 * 4], 10);
    EXPECT_EQ(dib[40 + 5 * 4 + 2], 30);

    // Each resolution is a fraction, numerator then denominator, which is why a zero denominator
    // is refused further down.
    EXPECT_EQ(KitImageResolutionSet(image, 300, 1, 150, 1, kit::kResInch), 0);
    int xn = 0, xd = 0, yn = 0, yd = 0, unit = 0;
    KitImageResolutionGet(image, &xn, &xd, &yn, &yd, &unit);
    EXPECT_EQ(xn, 300);
    EXPECT_EQ(yn, 150);
    EXPECT_EQ(unit, kit::kResInch);
    // The header counts pixels per metre: 300 per inch / 0.0254 is 11811.02, stored as 11811.
    EXPECT_EQ(HeaderOf(Export(image)).biXPelsPerMeter, 11811);
    EXPECT_EQ(KitImageResolutionSet(image, 300, 0, 150, 1, kit::kResInch), 1);

    const BYTE profile[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(IG_cpm_image_profile_set(image, profile, 5, 0), 0);
    DWORD length = 0;
    char name[255];
    // With no data buffer the call succeeds and only reports the length. With a buffer, `length`
    // goes in as its capacity, so the test sets it again before each of the later calls.
    EXPECT_EQ(IG_cpm_image_profile_get(image, nullptr, nullptr, name, &length, nullptr), 0);
    EXPECT_EQ(length, 5u);
    BYTE back[5] = {};
    length = 4;
    EXPECT_EQ(IG_cpm_image_profile_get(image, nullptr, nullptr, name, &length, back), 1);  // too small
    length = 5;
    EXPECT_EQ(IG_cpm_image_profile_get(image, nullptr, nullptr, name, &length, back), 0);
    EXPECT_EQ(0, std::memcmp(back, profile, 5));
    KitImageDelete(image);
}

TEST_F(ImagingKitImage, ChannelDescriptions) {
    HIGDIBINFO info = nullptr;
    const int depths[4] = {16, 16, 16, 16};
    ASSERT_EQ(IG_DIB_info_create(&info, 7, 3, 0x201, 4, depths), 0);
    EXPECT_EQ(IG_DIB_width_get(info), 7);
    EXPECT_EQ(IG_DIB_height_get(info), 3);
    EXPECT_EQ(IG_DIB_channel_count_get(info), 4);
    EXPECT_EQ(IG_DIB_colorspace_get(info), 0x201);
    int got[4] = {};
    EXPECT_EQ(IG_DIB_channel_depths_get(info, 4, got), 0);
    EXPECT_EQ(got[3], 16);
    int error = 0;
    auto im = kit::ImageFromDibInfo(info, &error);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->extraChannels, 1);
    // 7 pixels of 4 channels at 2 bytes each make 56 bytes; the alpha is counted in the row along
    // with the colours.
    EXPECT_EQ(im->RowBytes(), 7u * 4 * 2);
    kit::FreeDibInfo(info);
    // A description the kit did not make is refused, not read.
    KitDibInfo* bogus = reinterpret_cast<KitDibInfo*>(&error);
    // `error` is a mere int, so taking a width from it as a description would read something else.
    // The refusal shows as 0, where the real description gave 7.
    EXPECT_EQ(IG_DIB_width_get(bogus), 0);
}

}  // namespace

namespace {

// A JPEG of 7 x 5 pixels (odd: padded rows) from the kit's own save.
std::vector<uint8_t> SmallJpeg(int bpp) {
    HIGEAR image = 0;
    EXPECT_EQ(KitImageCreate(7, 5, bpp, 0, 0, &image), 0);
    for (int y = 0; y < 5; ++y) {
        uint8_t row[24] = {};
        // 21 bytes are 7 pixels of 3 samples, padded to 24. An 8-bit image uses just the first 7
        // and accepts the longer stride. Values wrap at 256: the last one, 4 * 40 + 20 * 9 = 340,
        // is stored as 84.
        for (int i = 0; i < 21; ++i) row[i] = static_cast<uint8_t>(y * 40 + i * 9);
        KitImageRowSet(image, 0, y, sizeof row, row, 2);
    }
    std::vector<uint8_t> out(4096);
    DWORD written = 0;
    EXPECT_EQ(KitSaveMemory(image, out.data(), 0, static_cast<DWORD>(out.size()), 0, 0, kit::kFormatJpeg, &written), 0)
        << KitFirstError();
    KitImageDelete(image);
    out.resize(written);
    return out;
}

}  // namespace

// A decoded image whose rows are stored as a DIB's hands out its own block,
// the same bytes an export writes; the image copies its pixels before it
// changes them, and the block outlives the image.
TEST_F(ImagingKitImage, ADibLayoutImageSharesItsBlockAndCopiesOnWrite) {
    for (int bpp : {24, 8}) {
        SCOPED_TRACE(bpp);
        const std::vector<uint8_t> jpeg = SmallJpeg(bpp);
        HIGEAR image = 0;
        ASSERT_EQ(KitLoadMemory(jpeg.data(), static_cast<DWORD>(jpeg.size()), &image), 0) << KitFirstError();
        DWORD bytes = 0;
        // The last two options are the picture's own width and height. The size calculation and
        // both exports get the same array, so their blocks can be compared.
        const int32_t options[6] = {0, 0, 0, 0, 7, 5};
        ASSERT_EQ(IG_image_DIB_export_size_calc(image, &bytes, options), 0);
        std::vector<uint8_t> exported(bytes);
        ASSERT_EQ(KitImageExportDib(image, exported.data(), bytes, options), 0);
        QmmHandle shared;
        ASSERT_EQ(KitImageShareDib(image, &shared), 0);
        ASSERT_TRUE(shared);
        ASSERT_EQ(_QMM_GlobalSize(shared.Get()), bytes);
        // Copies the block out between a lock and its unlock, so no lock is held while the image
        // is changed or deleted, and each call sees the block as it is at that moment.
        const auto bytesOf = [&](const QmmHandle& block) {
            const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(block.Get(), 0, 0, QMM_HERE));
            std::vector<uint8_t> v(p, p + bytes);
            _QMM_GlobalUnlock(block.Get(), 0, 0, QMM_HERE);
            return v;
        };
        EXPECT_EQ(bytesOf(shared), exported);
        BITMAPINFOHEADER header{};
        ASSERT_EQ(KitImageDibHeader(image, &header), 0);
        EXPECT_EQ(std::memcmp(&header, exported.data(), 40), 0);
        // A change after the hand-out is the image's alone.
        const uint8_t white[24] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                   255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
        // Row 0 was made from values between 0 and 180, so white is sure to change it. Without a
        // visible change the later inequality would prove nothing about copying.
        ASSERT_EQ(KitImageRowSet(image, 0, 0, sizeof white, white, 2), 0);
        EXPECT_EQ(bytesOf(shared), exported);
        std::vector<uint8_t> changed(bytes);
        ASSERT_EQ(KitImageExportDib(image, changed.data(), bytes, options), 0);
        EXPECT_NE(changed, exported);
        ASSERT_EQ(KitImageDelete(image), 0);
        // The image is gone by now, so the handle in `shared` alone has to keep the block alive.
        EXPECT_EQ(bytesOf(shared), exported);
    }
    // An image not stored as a DIB (16-bit grey) shares nothing.
    HIGEAR deep = 0;
    ASSERT_EQ(KitImageCreate(3, 3, 16, 0, 0, &deep), 0);
    QmmHandle none;
    // Having nothing to share is not an error: the call returns 0 and leaves the handle empty, so
    // a caller has to test the handle as well as the result.
    ASSERT_EQ(KitImageShareDib(deep, &none), 0);
    EXPECT_FALSE(none);
    KitImageDelete(deep);
}
