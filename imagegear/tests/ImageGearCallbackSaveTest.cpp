// Saves through the kit's row callbacks: the header and channel description
// each kind of rows gets, channel rows in the kit's order that never pass the
// kit's row or a buffer's, the kit format chosen, and the driver's refusals.
// Whole files from these saves are read by the tools in the encoder's tests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagegear/ImageGearCallbackIO.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "platform/imagingkit/KitFake.h"

namespace {

using bridge_test::CBridgeTest;
using bridge_test::CallbackEntries;
using kff_test::CTempDir;

// Rows of one format, each byte set to its position in the row plus the row number.
CRowIterator Rows(int width, int height, EPixelFormat format, const RGBQUAD* palette = nullptr, int entries = -1) {
    CRowIterator rows;
    EXPECT_FALSE(rows.Create(width, height, format, nullptr, palette, entries).IsError());
    const size_t bytes = (static_cast<size_t>(width) * rows.GetBitsPerPixel() + 7) / 8;
    for (int y = 0; y < height; ++y) {
        CLockedRow row(&rows, y);
        for (size_t i = 0; i < bytes && row.m_pRow; ++i) row.m_pRow[i] = static_cast<uint8_t>(i * 7 + y);
    }
    return rows;
}

CRowIterator Filled(int width, int height, uint8_t value) {
    CRowIterator rows;
    EXPECT_FALSE(rows.Create(width, height, ePixelGrey8).IsError());
    for (int y = 0; y < height; ++y) {
        CLockedRow row(&rows, y);
        if (row.m_pRow) std::memset(row.m_pRow, value, static_cast<size_t>(width));
    }
    return rows;
}

class CallbackSave : public CBridgeTest {
protected:
    void TearDown() override {
        ctx.FreeBuffers();
        CBridgeTest::TearDown();
    }
    // The context of a save of `rows` with `extras` (the first also as the alpha).
    void Prepare(const CRowIterator& rows, std::vector<CRowIterator> extras, EQuorFileFormats format,
                 bool cmyk = false) {
        ASSERT_FALSE(ctx.oImage.ShareStorage(rows).IsError());
        if (!extras.empty()) {
            ASSERT_FALSE(ctx.oAlpha.ShareStorage(extras[0]).IsError());
        }
        ctx.nExtraChannels = static_cast<uint32_t>(extras.size());
        ctx.vecExtraChannels = std::move(extras);
        ctx.nFileFormat = format;
        info.oEncodeParms.nColorModel = cmyk ? 2 : 1;
        ctx.pImageInfo = &info;
    }
    // The description the callback makes: colour space, channel count and depths.
    std::string Describe() {
        HIGDIBINFO made = nullptr;
        if (OnSaveDibInfo(&ctx, &made) != 0) return "stopped";
        if (!made) return "none";
        const int channels = IG_DIB_channel_count_get(made);
        std::vector<int> depths(static_cast<size_t>(channels));
        IG_DIB_channel_depths_get(made, channels, depths.data());
        char text[64];
        std::snprintf(text, sizeof(text), "%#x %d x %d", IG_DIB_colorspace_get(made), channels, depths[0]);
        kit::FreeDibInfo(made);
        return text;
    }
    SCallbackIOContext ctx;
    SImageInfo info;
};

TEST_F(CallbackSave, DibHeaderCarriesTheDepthSizeAndPaletteOfTheRows) {
    std::vector<RGBQUAD> palette(256);
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = {uint8_t(255 - i), uint8_t(i / 2), uint8_t(i), 0};
    struct Case {
        EPixelFormat format;
        int bits, entries;
        bool ramp;  // the palette is the grey ramp, else the rows' own
    } cases[] = {
        {ePixelIndexed8, 8, 256, false}, {ePixelIndexed4, 4, 16, false}, {ePixelIndexed1, 1, 2, false},
        {ePixelGrey8, 8, 256, true},     {ePixelGrey16, 16, 0, false},   {ePixelRGB24, 24, 0, false},
        {ePixelRGB48, 48, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        SCallbackIOContext save;
        const bool indexed = c.format == ePixelIndexed8 || c.format == ePixelIndexed4 || c.format == ePixelIndexed1;
        CRowIterator rows = Rows(13, 5, c.format, indexed ? palette.data() : nullptr, indexed ? c.entries : -1);
        ASSERT_FALSE(save.oImage.ShareStorage(rows).IsError());
        BITMAPINFOHEADER header{};
        std::vector<RGBQUAD> out(256, RGBQUAD{1, 1, 1, 1});
        ASSERT_EQ(OnSaveDibHeader(&save, &header, out.data()), 0);
        EXPECT_EQ(header.biBitCount, c.bits);
        EXPECT_EQ(header.biWidth, 13);
        EXPECT_EQ(header.biHeight, 5);
        EXPECT_EQ(header.biSizeImage, DWORD((c.bits * 13 + 31) / 32 * 5 * 4));
        EXPECT_EQ(header.biXPelsPerMeter, 3600);
        EXPECT_EQ(header.biClrUsed, DWORD(c.entries));
        for (int i = 0; i < c.entries; ++i) {
            const RGBQUAD want = c.ramp ? RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0} : palette[size_t(i)];
            EXPECT_EQ(std::memcmp(&out[size_t(i)], &want, 4), 0) << i;
        }
        // Entries beyond the palette's are not the callback's to touch.
        if (c.entries < 256) {
            EXPECT_EQ(out[size_t(c.entries)].rgbBlue, 1);
        }
    }
    EXPECT_EQ(OnSaveDibHeader(nullptr, nullptr, nullptr), 1);
}

TEST_F(CallbackSave, ChannelDescriptionsFollowRowsAlphaFormatAndInk) {
    struct Case {
        EPixelFormat format;
        int extras;
        EQuorFileFormats file;
        bool cmyk;
        const char* expected;
    } cases[] = {
        {ePixelRGB48, 0, eFormatTIFF, false, "0x1 3 x 16"},
        {ePixelRGB24, 1, eFormatTGA, false, "0x101 4 x 8"},
        {ePixelRGB24, 1, eFormatTIFF, false, "0x201 4 x 8"},
        {ePixelRGB24, 2, eFormatTIFF, false, "0x601 5 x 8"},
        {ePixelRGBA32, 2, eFormatTIFF, true, "0x409 6 x 8"},
        {ePixelRGBA32, 0, eFormatTIFF, true, "0x9 4 x 8"},
        {ePixelRGBA64, 0, eFormatTIFF, true, "0x9 4 x 16"},
        {ePixelRGBA64, 0, eFormatTIFF, false, "0x101 4 x 16"},
        {ePixelGrey8, 1, eFormatTIFF, false, "0x202 2 x 8"},
        {ePixelGrey8, 1, eFormatTGA, false, "0x102 2 x 8"},
        {ePixelGrey16, 1, eFormatTIFF, false, "0x202 2 x 16"},
        {ePixelRGB48, 1, eFormatTIFF, false, "0x201 4 x 16"},
        // Four 8-bit samples that are not ink have no description: the kit refuses the save.
        {ePixelRGBA32, 0, eFormatTGA, false, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ctx.FreeBuffers();
        CRowIterator rows = Rows(6, 3, c.format);
        std::vector<CRowIterator> extras;
        for (int k = 0; k < c.extras; ++k) extras.push_back(Filled(6, 3, 0x80));
        Prepare(rows, extras, c.file, c.cmyk);
        EXPECT_EQ(Describe(), c.expected);
    }
}

TEST_F(CallbackSave, ChannelRowsAreInTheKitsOrderAndStayInsideEveryRow) {
    // 16-bit grey with one 8-bit extra: the extra widened to 16 bits.
    CRowIterator grey = Rows(3, 2, ePixelGrey16);
    Prepare(grey, {Filled(3, 2, 0x80)}, eFormatTIFF);
    std::vector<uint8_t> row(12, 0xEE);
    ASSERT_EQ(OnSaveChannelRow(&ctx, row.data(), 1, 12), 0);
    EXPECT_EQ(row, (std::vector<uint8_t>{1, 8, 0x80, 0x80, 15, 22, 0x80, 0x80, 29, 36, 0x80, 0x80}));

    // Ink with two extras: C, M, Y, K as stored, then the extras.
    ctx.FreeBuffers();
    CRowIterator ink = Rows(2, 1, ePixelRGBA32);
    Prepare(ink, {Filled(2, 1, 5), Filled(2, 1, 6)}, eFormatTIFF, true);
    row.assign(12, 0xEE);
    ASSERT_EQ(OnSaveChannelRow(&ctx, row.data(), 0, 12), 0);
    EXPECT_EQ(row, (std::vector<uint8_t>{0, 7, 14, 21, 5, 6, 28, 35, 42, 49, 5, 6}));

    // Colour rows, blue first in the buffer, go out red first; a kit row too
    // short for a pixel gets none of it.
    ctx.FreeBuffers();
    CRowIterator colour = Rows(2, 1, ePixelRGB24);
    Prepare(colour, {}, eFormatTIFF);
    row.assign(8, 0xEE);
    ASSERT_EQ(OnSaveChannelRow(&ctx, row.data(), 0, 5), 0);
    EXPECT_EQ(row, (std::vector<uint8_t>{14, 7, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    // 16-bit colour with alpha, not ink: red, green, blue, alpha.
    ctx.FreeBuffers();
    CRowIterator deep = Rows(1, 1, ePixelRGBA64);
    Prepare(deep, {}, eFormatTIFF);
    row.assign(8, 0xEE);
    ASSERT_EQ(OnSaveChannelRow(&ctx, row.data(), 0, 8), 0);
    EXPECT_EQ(row, (std::vector<uint8_t>{28, 35, 14, 21, 0, 7, 42, 49}));

    // A row the buffers do not have, or more extras than there are buffers,
    // stops the kit with the entry; nothing is written.
    ctx.FreeBuffers();
    Prepare(grey, {Filled(3, 2, 0x80)}, eFormatTIFF);
    row.assign(12, 0xEE);
    KitErrorListClear();
    EXPECT_EQ(OnSaveChannelRow(&ctx, row.data(), 2, 12), 1);
    ctx.nExtraChannels = 2;
    EXPECT_EQ(OnSaveChannelRow(&ctx, row.data(), 0, 12), 1);
    EXPECT_EQ(CallbackEntries(callback_io::kSiteSaveChannelException), 2);
    EXPECT_EQ(row, std::vector<uint8_t>(12, 0xEE));
    EXPECT_EQ(OnSaveRow(&ctx, row.data(), -1, 12), 1);
    EXPECT_EQ(CallbackEntries(callback_io::kSiteSaveRowException), 1);
}

TEST_F(CallbackSave, DriverChoosesTheKitFormatAndRefusesWhatItCannotWrite) {
    CTempDir dir;
    CRowIterator rows = Rows(4, 2, ePixelRGB24);
    struct Case {
        int compression, exifFlag;
        bool deep;
        const char* function;
        int kitFormat;
    } cases[] = {
        {1, 0, false, "KitSaveDibCallbacks", kit::kFormatTiff},
        {10, 0, false, "KitSaveDibCallbacks", 0x80028},
        {10, 1, false, "KitSaveDibCallbacks", kit::kFormatTiffExif},
        {1, 0, true, "IG_save_FD_CB_ex", kit::kFormatTiff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kitFormat);
        SCallbackIOContext save;
        SImageInfo record;
        record.oEncodeParms.nCompression = c.compression;
        record.oEncodeParms.bSaveExif = static_cast<uint8_t>(c.exifFlag);
        ASSERT_FALSE(save.oImage.ShareStorage(rows).IsError());
        save.nFileFormat = eFormatTIFF;
        save.pImageInfo = &record;
        save.nBitsPerChannel = c.deep ? 16 : 8;
        ASSERT_TRUE(save.SetPath(dir.File("out.tif").c_str()));
        kit::FakeScript script;
        script.format = kit::FormatOf(c.kitFormat);
        kit::InstallFake(script);
        EXPECT_EQ(SaveImageThroughCallbacks(&save), eErrNone);
        std::string args;
        for (const kit::FakeCall& call : kit::FakeLog())
            if (call.function == c.function) args = call.args;
        kit::RemoveFake();
        ASSERT_FALSE(args.empty());
        // (descriptor, 1, 1, kit format, ...)
        const size_t third = args.find(',', args.find(',', args.find(',') + 1) + 1);
        EXPECT_EQ(args.substr(third + 1, args.find(',', third + 1) - third - 1), std::to_string(c.kitFormat));
        EXPECT_EQ(kff_test::ReadBytes(dir.File("out.tif")), (std::vector<uint8_t>{'F', 'A', 'K', 'E'}));
    }

    SCallbackIOContext save;
    EXPECT_EQ(SaveImageThroughCallbacks(nullptr), eErrInvalidParameter);
    EXPECT_EQ(SaveImageThroughCallbacks(&save), eErrInvalidParameter);  // no path
    ASSERT_FALSE(save.oImage.ShareStorage(rows).IsError());
    save.nFileFormat = eFormatTIFF;
    // A folder in the way, or a folder that is not there: the file cannot be created.
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    ASSERT_TRUE(save.SetPath(dir.File("folder").c_str()));
    EXPECT_EQ(SaveImageThroughCallbacks(&save), eErrFileCreate);
    ASSERT_TRUE(save.SetPath(dir.File("missing/out.tif").c_str()));
    EXPECT_EQ(SaveImageThroughCallbacks(&save), eErrFileCreate);
}

}  // namespace
