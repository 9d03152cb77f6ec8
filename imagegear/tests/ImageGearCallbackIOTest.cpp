// Loads through the kit's row callbacks into banded buffers: the drivers'
// results and the kit calls around them, the format chosen for each image
// description, row copies and channel spreading that never pass a row, the
// progress ticks and the cancel, and files from independent tools arriving
// with the pixels of their sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imagegear/ImageGearCallbackIO.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "platform/imagingkit/KitFake.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

using bridge_test::CBridgeFileTest;
using bridge_test::CBridgeTest;
using bridge_test::CTickRecorder;
using bridge_test::Fixture;
using bridge_test::kH;
using bridge_test::kW;
using bridge_test::Raw;

// A buffer's pixels, rows top first, each cut to its pixels' bytes.
std::vector<uint8_t> Pixels(const CRowIterator& buffer) {
    std::vector<uint8_t> out;
    // Rounded up to whole bytes: 5 pixels of 4 bits are 20 bits, (20 + 7) / 8 = 3 bytes. Padding
    // beyond that is left out.
    const size_t rowBytes = (static_cast<size_t>(buffer.GetWidth()) * buffer.GetBitsPerPixel() + 7) / 8;
    for (int y = 0; y < buffer.GetHeight(); ++y) {
        CLockedConstRow row(&buffer, y);
        // A missing row empties the whole result, which then differs from any expected picture
        // that has pixels.
        if (!row.m_pRow) return {};
        out.insert(out.end(), row.m_pRow, row.m_pRow + rowBytes);
    }
    return out;
}

// Sources in the kit's order, rearranged as the buffers keep them.
std::vector<uint8_t> SwapRedBlue(std::vector<uint8_t> v, size_t pixelBytes, size_t sampleBytes) {
    // Exchanges the first and third sample and keeps the byte order inside each. With 6-byte
    // pixels of 2-byte samples, bytes 0 and 1 trade places with 4 and 5 while 2 and 3 stay. An
    // incomplete pixel at the end is left alone.
    for (size_t i = 0; i + pixelBytes <= v.size(); i += pixelBytes)
        for (size_t b = 0; b < sampleBytes; ++b) std::swap(v[i + b], v[i + 2 * sampleBytes + b]);
    return v;
}
// Every `stride`-th byte from `first`: one channel, or the high bytes of samples.
std::vector<uint8_t> Every(const std::vector<uint8_t>& v, size_t first, size_t stride) {
    // With first 3 and stride 4 this takes bytes 3, 7, 11 and so on, the alpha of 8-bit RGBA. With
    // 7 and 8 it takes the high byte of the fourth little-endian 16-bit sample.
    std::vector<uint8_t> out;
    for (size_t i = first; i < v.size(); i += stride) out.push_back(v[i]);
    return out;
}
// Keeps the first `keep` bytes of each group of `stride` and leaves out the rest: 3 of 4 turns
// RGBA into RGB, 6 of 8 does the same for 16-bit samples. An incomplete group at the end is
// dropped.
std::vector<uint8_t> Drop(const std::vector<uint8_t>& v, size_t keep, size_t stride) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + stride <= v.size(); i += stride) out.insert(out.end(), v.begin() + i, v.begin() + i + keep);
    return out;
}

// Owns the kit descriptions that tests build through Description and frees them after each test,
// so a test can pass one straight into a callback without keeping the handle.
class CallbackIO : public CBridgeTest {
protected:
    void TearDown() override {
        for (HIGDIBINFO info : m_infos) kit::FreeDibInfo(info);
        // The override replaces the base version, so the base has to be called by hand; the
        // descriptions are released before it runs.
        CBridgeTest::TearDown();
    }
    // The number of channels is the length of depths, one entry per channel in the order of the
    // row's samples. The vector is taken by value, which gives the kit a writable array. EXPECT is
    // used because a fatal assertion cannot stand in a function that returns a value.
    HIGDIBINFO Description(int width, int height, int colorSpace, std::vector<int> depths) {
        HIGDIBINFO info = nullptr;
        EXPECT_EQ(IG_DIB_info_create(&info, width, height, colorSpace, static_cast<int>(depths.size()), depths.data()),
                  0);
        m_infos.push_back(info);
        return info;
    }
    static BITMAPINFOHEADER Header(int width, int height, int bits, DWORD clrUsed = 0, DWORD compression = 0) {
        return bridge_test::DibHeader(width, height, bits, clrUsed, compression);
    }
    std::vector<HIGDIBINFO> m_infos;
    SImageInfo m_info;
};

// ---- Drivers -----------------------------------------------------------------------------

TEST_F(CallbackIO, DriversRefuseABadContextAPathThatDoesNotFitAndAMissingFile) {
    SCallbackIOContext ctx;
    EXPECT_EQ(LoadImageThroughCallbacks(nullptr), eErrInvalidParameter);
    // The first character of the tag marks the context as foreign; the S put back further down
    // makes it acceptable again.
    ctx.dwMagicStream[0] = 'X';
    EXPECT_EQ(LoadImageThroughCallbacks(&ctx), eErrInvalidParameter);
    EXPECT_EQ(LoadPagesThroughCallbacks(&ctx), eErrInvalidParameter);
    // Callbacks with a stranger's context touch nothing.
    BITMAPINFOHEADER h = Header(4, 4, 24);
    const uint8_t row[12] = {};
    // The two pairs of callbacks answer a foreign context differently: the DIB pair returns 0, the
    // page pair returns 1.
    EXPECT_EQ(OnLoadDibInfo(&ctx, &h, nullptr), 0);
    EXPECT_EQ(OnLoadRow(&ctx, row, 0, 12), 0);
    EXPECT_EQ(OnLoadPageInfo(&ctx, Description(4, 4, kit::kColorRgb, {8, 8, 8})), 1);
    EXPECT_EQ(OnLoadPageRow(&ctx, row, 0, 12), 1);
    EXPECT_FALSE(ctx.oImage.HasStorage());
    ctx.dwMagicStream[0] = 'S';

    // A path the field cannot hold is refused whole, never cut to another file's name.
    ASSERT_TRUE(ctx.SetPath("/tmp/short"));
    // The field must also hold the terminator: 260 characters would need 261 bytes and are
    // refused, 259 need 260 and fit.
    EXPECT_FALSE(ctx.SetPath(std::string(260, 'a').c_str()));
    // A refused path leaves the earlier one in place.
    EXPECT_STREQ(ctx.szPath, "/tmp/short");
    EXPECT_TRUE(ctx.SetPath(std::string(259, 'a').c_str()));
    // Fills the field to its last byte, so no terminator is left. The driver has to notice this
    // before it treats the field as a string.
    std::memset(ctx.szPath, 'a', sizeof(ctx.szPath));
    EXPECT_EQ(LoadImageThroughCallbacks(&ctx), eErrInvalidParameter);
    ctx.szPath[0] = 0;
    EXPECT_EQ(LoadPagesThroughCallbacks(&ctx), eErrInvalidParameter);
    ASSERT_TRUE(ctx.SetPath("/nonexistent/file.tif"));
    // A missing file comes back from both drivers as the raw value 222 and does not raise
    // nErrorCount, in contrast to a load that fails inside the kit.
    EXPECT_EQ(LoadImageThroughCallbacks(&ctx), static_cast<QuorErrorCode>(222));
    EXPECT_EQ(LoadPagesThroughCallbacks(&ctx), static_cast<QuorErrorCode>(222));
    EXPECT_EQ(ctx.nErrorCount, 0u);
}

TEST_F(CallbackIO, TheProfileCallbackIsHeldOnlyForTheKitCallAndTheKitStateStaysAsItWas) {
    kit::FakeScript script;
    script.width = 3;
    script.height = 2;
    script.pages = 2;
    script.icc = {1, 2, 3, 4, 5};
    kit::InstallFake(script);
    // Both settings are given values of their own before the loads, so a driver that changed them
    // and did not put them back would show up in the logged states.
    IG_fltr_ctrl_set(21, "LOAD_SCALE_DENOM", 4, 4);
    KitGlobalOptionSet(7, 2);
    kff_test::CTempDir dir;
    // The file has to exist, since a missing path ends in 222. Its four bytes carry no picture;
    // size, pages and profile come from the script.
    ASSERT_TRUE(kff_test::WriteBytes(dir.File("x.fake"), {'F', 'A', 'K', 'E'}));

    for (bool pages : {false, true}) {
        SCOPED_TRACE(pages ? "pages" : "one image");
        SCallbackIOContext ctx;
        ctx.pImageInfo = &m_info;
        ctx.nPageCount = 2;
        ASSERT_TRUE(ctx.SetPath(dir.File("x.fake").c_str()));
        // Cleared for each pass, so that front and back of the log are the first and last calls of
        // this driver.
        kit::ClearFakeLog();
        EXPECT_EQ(pages ? LoadPagesThroughCallbacks(&ctx) : LoadImageThroughCallbacks(&ctx), eErrNone);
        const std::string load = pages ? "IG_load_FD_CB_ex" : "KitLoadDibCallbacks";
        // The load sits between two calls that set and remove the profile callback. One image
        // gives three entries; two pages give four, because the page driver calls the kit once per
        // page.
        std::vector<std::string> expected = {"IG_fltr_ICC_callback_set", load};
        if (pages) expected.push_back(load);
        expected.push_back("IG_fltr_ICC_callback_set");
        EXPECT_EQ(kit::FakeLoggedFunctions(), expected);
        const auto& log = kit::FakeLog();
        EXPECT_EQ(log.front().args, "ptr,ptr,null,null");
        EXPECT_EQ(log.back().args, "null,null,null,null");
        if (pages) {
            // Cutting at the first comma leaves out the first argument. The two page calls then
            // differ in one place, the page number, which counts from 1.
            EXPECT_EQ(log[1].args.substr(log[1].args.find(',')), ",0,1,0,ptr,ptr,ptr");
            EXPECT_EQ(log[2].args.substr(log[2].args.find(',')), ",0,2,0,ptr,ptr,ptr");
        } else {
            EXPECT_EQ(log[1].args.substr(log[1].args.find(',')), ",0,1,1,ptr,ptr,ptr");
        }
        for (const kit::FakeCall& call : log) {
            // Option 7 must read 2 on both sides of each kit call, and the filter controls after
            // each call must equal those before the first.
            EXPECT_EQ(call.option7Before, 2);
            EXPECT_EQ(call.option7After, 2);
            EXPECT_EQ(call.controlsAfter, log.front().controlsBefore);
        }
        // m_info is shared by both passes, so the second pass also shows that a profile already
        // held is replaced and not added to.
        EXPECT_EQ(m_info.oEncodeParms.nProfileSize, 5u);
        ASSERT_NE(m_info.oEncodeParms.aProfileData.Get(), nullptr);
        EXPECT_EQ(m_info.oEncodeParms.aProfileData[4], 5);
        // The page driver fills vecPages, the single-image driver fills oImage; the bool is turned
        // into 0 or 1 so that both can be compared as counts.
        EXPECT_EQ(pages ? ctx.vecPages.size() : size_t(ctx.oImage.HasStorage()), pages ? 2u : 1u);
    }

    // A failing load removes the callback as well, counts the failure and keeps no buffer.
    script.loadErrors = {kit::kErrCorruptData};
    // Installed again because the fake has to be given the changed script.
    kit::InstallFake(script);
    SCallbackIOContext ctx;
    ctx.pImageInfo = &m_info;
    ASSERT_TRUE(ctx.SetPath(dir.File("x.fake").c_str()));
    // The kit's corrupt-data error reaches the caller as eErrFileRead.
    EXPECT_EQ(LoadImageThroughCallbacks(&ctx), eErrFileRead);
    EXPECT_EQ(kit::FakeLog().back().args, "null,null,null,null");
    EXPECT_EQ(ctx.nErrorCount, 1u);
    EXPECT_FALSE(ctx.oImage.HasStorage());
    // With no pages the callback is still set and removed, with no load in between, and the result
    // counts as success.
    ctx.nPageCount = 0;
    kit::ClearFakeLog();
    EXPECT_EQ(LoadPagesThroughCallbacks(&ctx), eErrNone);  // nothing to load
    EXPECT_EQ(kit::FakeLoggedFunctions(),
              (std::vector<std::string>{"IG_fltr_ICC_callback_set", "IG_fltr_ICC_callback_set"}));
}

TEST_F(CallbackIO, ProfilesAreCopiedAndReplaced) {
    SEncodeParms& parms = m_info.oEncodeParms;
    const uint8_t first[3] = {7, 8, 9}, second[2] = {1, 2};
    EXPECT_EQ(OnIccProfile(&parms, first, 3), 3u);
    // The second profile is shorter than the first, so a size left at 3 or bytes left from the
    // first would be noticed.
    EXPECT_EQ(OnIccProfile(&parms, second, 2), 2u);
    EXPECT_EQ(parms.nProfileSize, 2u);
    EXPECT_EQ(parms.aProfileData[0], 1);
    EXPECT_EQ(parms.aProfileData[1], 2);
    // Each missing pointer is tried alone; the answer is the number of bytes taken, here 0.
    EXPECT_EQ(OnIccProfile(nullptr, first, 3), 0u);
    EXPECT_EQ(OnIccProfile(&parms, nullptr, 3), 0u);
}

// ---- One image through DIB rows ----------------------------------------------------------

TEST_F(CallbackIO, EachDibDescriptionGetsItsPixelFormat) {
    std::vector<RGBQUAD> ramp(256), offRamp(256);
    for (int i = 0; i < 256; ++i) {
        ramp[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
        offRamp[i] = ramp[i];
    }
    // One entry off the ramp is enough: an 8-bit image with this palette is indexed, with the
    // plain ramp it is grey.
    offRamp[200].rgbGreen = 3;
    const struct {
        int bits;
        DWORD clrUsed, compression;
        const std::vector<RGBQUAD>* palette;
        int answer;
        EPixelFormat format;
    } kCases[] = {
        {1, 2, 0, &ramp, 0, ePixelIndexed1},        {4, 16, 0, &ramp, 0, ePixelIndexed4},
        {8, 256, 0, &ramp, 0, ePixelGrey8},         {8, 256, 0, &offRamp, 0, ePixelIndexed8},
        {8, 0, 0, &ramp, 0, ePixelGrey8},           {12, 0, 503, nullptr, 0, ePixelGrey16},
        {16, 256, 0, &ramp, 0, ePixelGreyAlpha8},   {16, 256, 0, &offRamp, 0, ePixelIndexedAlpha8},
        {16, 0, 503, nullptr, 0, ePixelGrey16},     {24, 0, 0, nullptr, 0, ePixelRGB24},
        {32, 0, 501, nullptr, 0, ePixelRGBA32},     {24, 0, 1024, nullptr, 0, ePixelRGB24},
        {2, 0, 0, nullptr, 1, ePixelNone},          {7, 0, 0, nullptr, 1, ePixelNone},
        {48, 0, 0, nullptr, 1, ePixelNone},         {64, 0, 0, nullptr, 1, ePixelNone},
    };
    // The bit count alone does not settle the format. With 16 bits, a palette means an 8-bit index
    // or grey with alpha, while compression 503 without a palette means 16-bit grey. Answer 0
    // accepts the description, 1 refuses it.
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.clrUsed) + " entries");
        SCallbackIOContext ctx;
        const BITMAPINFOHEADER h = Header(5, 3, c.bits, c.clrUsed, c.compression);
        EXPECT_EQ(OnLoadDibInfo(&ctx, &h, c.palette ? c.palette->data() : nullptr), c.answer);
        // Storage exists exactly when the description was accepted, so a refused one leaves no
        // half-made buffer behind.
        EXPECT_EQ(ctx.oImage.HasStorage(), c.answer == 0);
        if (c.answer == 0) {
            EXPECT_EQ(ctx.oImage.m_eNativeFormat, c.format);
        }
        // The palette must arrive in the buffer with the odd entry intact, not replaced by a ramp.
        if (c.format == ePixelIndexed8) {
            EXPECT_EQ(ctx.oImage.GetPalette()[200].rgbGreen, 3);
        }
    }
    // The four refused descriptions are answered without adding to the kit's error count.
    EXPECT_EQ(KitErrorCount(), 0);

    // A compression the bridge has no pixel format for: the buffer cannot be
    // made, which is an exception inside the callback.
    SCallbackIOContext ctx;
    const BITMAPINFOHEADER rle = Header(5, 3, 8, 256, 2);
    // The exception ends inside the callback, which returns 1 and leaves one entry under its own
    // site.
    EXPECT_EQ(OnLoadDibInfo(&ctx, &rle, ramp.data()), 1);
    EXPECT_EQ(bridge_test::CallbackEntries(callback_io::kSiteInfoException), 1);
}

TEST_F(CallbackIO, DibRowsCopyNoMoreThanTheKitGaveOrTheRowHolds) {
    const struct {
        int width, bits;
        DWORD kitBytes;
        size_t copied;  // of the buffer row
    } kCases[] = {
        {5, 4, 8, 3},    // an odd last pixel kept: (5 + 1) / 2
        {9, 1, 8, 2},    // ceil(9 / 8)
        {9, 1, 1, 1},    // but never past the kit's row
        {3, 24, 9, 9},
        {3, 24, 4000, 12},  // a kit count beyond the buffer's padded row
        {3, 24, 5, 5},
        {2, 12, 4, 4},   // 9 to 16 bits, not camera raw: 16-bit grey, copied by count
    };
    std::vector<uint8_t> kitRow(4000);
    // The top bit is set in each byte, so no source byte is 0 and a copied byte can be told from
    // an untouched one.
    for (size_t i = 0; i < kitRow.size(); ++i) kitRow[i] = static_cast<uint8_t>(0x80 | (i % 100));
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.bits) + ", " + std::to_string(c.kitBytes));
        SCallbackIOContext ctx;
        // The palette is one colour throughout and no grey ramp, so the images of 1 and 4 bits
        // stay indexed.
        std::vector<RGBQUAD> palette(256, RGBQUAD{1, 2, 3, 0});
        const BITMAPINFOHEADER h = Header(c.width, 2, c.bits, c.bits <= 8 ? 1u << c.bits : 0, c.bits == 12 ? 503 : 0);
        ASSERT_EQ(OnLoadDibInfo(&ctx, &h, palette.data()), 0);
        ASSERT_EQ(OnLoadRow(&ctx, kitRow.data(), 1, c.kitBytes), 0);
        CLockedConstRow row(&ctx.oImage, 1);
        ASSERT_NE(row.m_pRow, nullptr);
        // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words,
        // 12 bytes. That is the limit for the kit count of 4000. The buffer's own bit count is
        // used, since 12-bit input is stored in 16.
        const size_t rowBytes = ((size_t(c.width) * ctx.oImage.GetBitsPerPixel() + 31) / 32) * 4;
        for (size_t i = 0; i < rowBytes; ++i) {
            // The rest of the row, padding included, must still be zero: the copy ends at the
            // smaller of the two lengths and the buffer starts out cleared.
            EXPECT_EQ(row.m_pRow[i], i < c.copied ? kitRow[i] : 0) << i;
        }
        // Rows run bottom-up in their band: a copy past row 1 would land in row 0.
        CLockedConstRow neighbour(&ctx.oImage, 0);
        EXPECT_TRUE(std::all_of(neighbour.m_pRow, neighbour.m_pRow + rowBytes, [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(CallbackIO, DibRowsTickEveryTenthRowAndACancelStopsAfterItsRow) {
    CTickRecorder recorder(4);
    SCallbackIOContext ctx;
    ctx.pStatus = recorder.Control();
    const BITMAPINFOHEADER h = Header(2, 50, 24);
    ASSERT_EQ(OnLoadDibInfo(&ctx, &h, nullptr), 0);
    // The total for the progress display is the image height and is set when the description
    // arrives, before the first row.
    EXPECT_EQ(recorder.Control()->m_nTotal, 50);
    // Two 24-bit pixels take 6 bytes; the last two are padding up to 8.
    const uint8_t kitRow[8] = {9, 9, 9, 9, 9, 9, 0, 0};
    int stoppedAt = -1;
    for (int y = 0; y < 50 && stoppedAt < 0; ++y)
        if (OnLoadRow(&ctx, kitRow, y, 8) != 0) stoppedAt = y;
    // Ticks fall on rows 0, 10, 20 and 30 and report the row number plus one. The recorder cancels
    // on its fourth tick, so row 30 is the one that returns non-zero.
    EXPECT_EQ(stoppedAt, 30);
    EXPECT_EQ(recorder.Ticks(), (std::vector<int>{1, 11, 21, 31}));
    EXPECT_TRUE(ctx.bCancelled);
    EXPECT_EQ(bridge_test::CallbackEntries(callback_io::kSiteRowCancel), 1);
    // Row 30 is already copied when its tick reports the cancel. Row 31 was not delivered, because
    // the loop ended.
    CLockedConstRow row30(&ctx.oImage, 30), row31(&ctx.oImage, 31);
    EXPECT_EQ(row30.m_pRow[0], 9);
    EXPECT_EQ(row31.m_pRow[0], 0);
    // A row the buffer does not have ends in the callback's exception entry.
    EXPECT_EQ(OnLoadRow(&ctx, kitRow, 50, 8), 1);
    EXPECT_EQ(OnLoadRow(&ctx, kitRow, -1, 8), 1);
    EXPECT_EQ(bridge_test::CallbackEntries(callback_io::kSiteRowException), 2);
}

// ---- Pages through channel rows ----------------------------------------------------------

struct SSpread {
    const char* name;
    int width;
    int colorSpace;
    // Bits per channel, in the order in which the samples follow each other in row.
    std::vector<int> depths;
    std::vector<uint8_t> row;  // the kit's channel row (16-bit samples little-endian)
    EPixelFormat format;
    std::vector<uint8_t> image;  // the main buffer's row as packed bytes
    // One row per extra buffer, at 8 bits a pixel; 16-bit extra channels are expected as their
    // high bytes.
    std::vector<std::vector<uint8_t>> extras;
    // A row of zeros means that the buffer was made but not written, as when the extra channel
    // went to an extra buffer.
    std::vector<uint8_t> alpha;  // oAlpha's row; empty: none made
    // The value expected in oDibInfo afterwards: 501 for the CMYK case, 0 for the others.
    DWORD compression;
};

TEST_F(CallbackIO, ChannelRowsAreSpreadOverImageAlphaAndExtraBuffers) {
    const SSpread kCases[] = {
        {"RGB with one 8-bit alpha", 2, 0x201, {8, 8, 8, 8}, {10, 20, 30, 40, 11, 21, 31, 41},
         ePixelRGB24, {30, 20, 10, 31, 21, 11}, {{40, 41}}, {0, 0}, 0},
        {"16-bit CMYK keeps the high bytes in order", 1, kit::kColorCmyk, {16, 16, 16, 16},
         {0x01, 0xC1, 0x02, 0xC2, 0x03, 0xC3, 0x04, 0xC4}, ePixelRGBA32, {0xC1, 0xC2, 0xC3, 0xC4}, {}, {}, 501},
        {"12-bit RGB with alpha, shifted to 16", 1, kit::kColorRgb, {12, 12, 12, 12},
         {0xFF, 0x0F, 0x01, 0x00, 0x00, 0x08, 0xFF, 0x0F}, ePixelRGB48, {0x00, 0x80, 0x10, 0x00, 0xF0, 0xFF}, {},
         {0xF0, 0xFF}, 0},
        {"5-bit RGB shifted by 3", 2, kit::kColorRgb, {5, 5, 5}, {31, 1, 16, 2, 3, 4}, ePixelRGB24,
         {128, 8, 248, 32, 24, 16}, {}, {}, 0},
        {"4-bit indices with an 8-bit alpha, packed, odd width", 5, kit::kColorIndexed, {4, 8},
         {1, 0xA1, 2, 0xA2, 3, 0xA3, 4, 0xA4, 5, 0xA5}, ePixelIndexed4, {0x12, 0x34, 0x50},
         {{0xA1, 0xA2, 0xA3, 0xA4, 0xA5}}, {0, 0, 0, 0, 0}, 0},
        {"grey with two 16-bit extra channels", 2, kit::kColorGrey, {16, 16, 16},
         {0x34, 0x12, 0xAA, 0xBB, 0xCC, 0xDD, 0x78, 0x56, 0x11, 0x22, 0x33, 0x44}, ePixelGrey16,
         {0x34, 0x12, 0x78, 0x56}, {{0xBB, 0x22}, {0xDD, 0x44}}, {0, 0}, 0},
        {"a short row fills only the pixels it holds", 4, kit::kColorRgb, {8, 8, 8, 8},
         {10, 20, 30, 40, 11, 21, 31, 41, 99}, ePixelRGB24, {30, 20, 10, 31, 21, 11, 0, 0, 0, 0, 0, 0},
         {{40, 41, 0, 0}}, {0, 0, 0, 0}, 0},
        {"one indexed channel keeps its index", 3, kit::kColorIndexed, {8}, {5, 6, 7}, ePixelIndexed8, {5, 6, 7},
         {}, {}, 0},
        {"1-bit grey unpacked to full range", 10, kit::kColorGrey, {1}, {0xA5, 0xC0}, ePixelGrey8,
         {255, 0, 255, 0, 0, 255, 0, 255, 255, 255}, {}, {}, 0},
        {"9 to 15 bits, two channels: the second is the 16-bit alpha", 1, kit::kColorGrey, {10, 10},
         {0x23, 0x01, 0x45, 0x03}, ePixelGrey16, {0x23, 0x01}, {}, {0x45, 0x03}, 0},
    };
    // Low-depth samples are shifted, not scaled. Five-bit 31 becomes 31 << 3 = 248, not 255, and
    // twelve-bit 0x0FFF becomes 0xFFF0, stored as F0 FF. One-bit grey does reach 255. Four-bit
    // indices 1 to 5 pack high half first into 12 34 50.
    for (const SSpread& c : kCases) {
        SCOPED_TRACE(c.name);
        SCallbackIOContext ctx;
        ASSERT_EQ(OnLoadPageInfo(&ctx, Description(c.width, 1, c.colorSpace, c.depths)), 0);
        ASSERT_EQ(ctx.oImage.m_eNativeFormat, c.format);
        EXPECT_EQ(ctx.oDibInfo.biCompression, c.compression);
        // Fatal, because the loop below indexes the extra buffers by the number of expected rows.
        ASSERT_EQ(ctx.vecExtraChannels.size(), c.extras.size());
        ASSERT_EQ(ctx.oAlpha.HasStorage(), !c.alpha.empty());
        // The length is in bytes, not pixels. The short case passes 9 bytes of 4-channel pixels:
        // two whole pixels are written, the ninth byte is ignored and the remaining pixels stay 0.
        ASSERT_EQ(OnLoadPageRow(&ctx, c.row.data(), 0, static_cast<DWORD>(c.row.size())), 0);
        EXPECT_EQ(Pixels(ctx.oImage), c.image);
        for (size_t k = 0; k < c.extras.size(); ++k) {
            EXPECT_EQ(Pixels(ctx.vecExtraChannels[k]), c.extras[k]) << k;
        }
        if (!c.alpha.empty()) {
            EXPECT_EQ(Pixels(ctx.oAlpha), c.alpha);
        }
    }
    EXPECT_EQ(KitErrorCount(), 0);
}

TEST_F(CallbackIO, PageDescriptionsWithoutAnImageStopTheKit) {
    const struct {
        const char* name;
        int colorSpace;
        std::vector<int> depths;
    } kCases[] = {
        {"RGB with two channels", kit::kColorRgb, {8, 8}},
        {"CMYK with three", kit::kColorCmyk, {16, 16, 16}},
        {"32 bits a channel", kit::kColorGrey, {32}},
        {"an unknown colour space", 7, {8, 8}},
        {"mixed depths of grey", kit::kColorGrey, {8, 16}},
    };
    // Too few channels for the colour space, a depth of 32 and unequal grey depths are refused
    // alike. Unequal depths are not wrong in themselves: an indexed page with 4-bit indices and
    // 8-bit alpha is accepted in the test above.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SCallbackIOContext ctx;
        EXPECT_EQ(OnLoadPageInfo(&ctx, Description(3, 2, c.colorSpace, c.depths)), 1);
        EXPECT_FALSE(ctx.oImage.HasStorage());
    }
    SCallbackIOContext ctx;
    // A null description is answered like an unusable one.
    EXPECT_EQ(OnLoadPageInfo(&ctx, nullptr), 1);
}

TEST_F(CallbackIO, LaterPagesFillOnlyTheirOwnExtraBuffers) {
    SCallbackIOContext ctx;
    ctx.nPageCount = 2;
    const std::vector<uint8_t> first = {1, 2, 3, 0x11}, second = {4, 5, 6, 0x22};
    // The page number is set by hand here, as the callbacks are called without a driver. It counts
    // from 1, so page 1 lands in vecPages[0].
    ctx.nCurrentPage = 1;
    ASSERT_EQ(OnLoadPageInfo(&ctx, Description(1, 1, 0x201, {8, 8, 8, 8})), 0);
    ASSERT_EQ(OnLoadPageRow(&ctx, first.data(), 0, 4), 0);
    ctx.nCurrentPage = 2;
    ASSERT_EQ(OnLoadPageInfo(&ctx, Description(1, 1, 0x201, {8, 8, 8, 8})), 0);
    ASSERT_EQ(OnLoadPageRow(&ctx, second.data(), 0, 4), 0);
    ASSERT_EQ(ctx.vecPages.size(), 2u);
    // The extra buffers of all pages share one list in page order; with one extra channel a page,
    // page 2 owns entry 1.
    ASSERT_EQ(ctx.vecExtraChannels.size(), 2u);
    // Read after page 2 has been written, so an overwrite of the first page would show. The bytes
    // are reversed because the buffers keep blue first.
    EXPECT_EQ(Pixels(ctx.vecPages[0]), (std::vector<uint8_t>{3, 2, 1}));
    EXPECT_EQ(Pixels(ctx.vecPages[1]), (std::vector<uint8_t>{6, 5, 4}));
    EXPECT_EQ(Pixels(ctx.vecExtraChannels[0]), (std::vector<uint8_t>{0x11}));
    EXPECT_EQ(Pixels(ctx.vecExtraChannels[1]), (std::vector<uint8_t>{0x22}));
    // A page without a buffer of its own.
    ctx.nCurrentPage = 3;
    // Two buffers exist, so page 3 has nowhere to go: the row is refused with 1 and one page
    // failure is recorded.
    EXPECT_EQ(OnLoadPageRow(&ctx, second.data(), 0, 4), 1);
    EXPECT_EQ(bridge_test::CallbackEntries(callback_io::kSitePageFailure), 1);
}

TEST_F(CallbackIO, ChannelRowsTickAndCancel) {
    // Cancels on the second tick. Channel rows tick in the same rhythm as DIB rows, on rows 0 and
    // 10, so the load stops at row 10.
    CTickRecorder recorder(2);
    SCallbackIOContext ctx;
    ctx.pStatus = recorder.Control();
    ASSERT_EQ(OnLoadPageInfo(&ctx, Description(1, 20, kit::kColorGrey, {8})), 0);
    EXPECT_EQ(recorder.Control()->m_nTotal, 20);
    const uint8_t value = 7;
    int stoppedAt = -1;
    for (int y = 0; y < 20 && stoppedAt < 0; ++y)
        if (OnLoadPageRow(&ctx, &value, y, 1) != 0) stoppedAt = y;
    EXPECT_EQ(stoppedAt, 10);
    EXPECT_EQ(bridge_test::CallbackEntries(callback_io::kSitePageCancel), 1);
    EXPECT_TRUE(ctx.bCancelled);
}

// ---- Files from independent tools -----------------------------------------------------------

using CallbackIOFiles = CBridgeFileTest;

// The context holds a pointer to the info beside it once LoadFile has run, so an object must stay
// where it is from then on; a copy would still point into the original.
struct SLoaded {
    SCallbackIOContext ctx;
    SImageInfo info;
    QuorErrorCode result = eErrNone;
};

// Leaves the outcome in loaded.result for the test to judge, since some callers expect a failure.
// A status control has to be put into the context before this call, because the load runs here.
void LoadFile(SLoaded& loaded, const std::string& name, uint32_t pages, bool throughPages) {
    loaded.ctx.pImageInfo = &loaded.info;
    loaded.ctx.nPageCount = pages;
    ASSERT_TRUE(loaded.ctx.SetPath(Fixture(name).c_str()));
    loaded.result = throughPages ? LoadPagesThroughCallbacks(&loaded.ctx) : LoadImageThroughCallbacks(&loaded.ctx);
}

TEST_F(CallbackIOFiles, TiffPagesArriveWithTheirSourcePixels) {
    const std::vector<uint8_t> rgb = Raw("rgb"), rgba = Raw("rgba"), rgb16 = Raw("rgb16"), rgba16 = Raw("rgba16"),
                               cmyk16 = Raw("cmyk16"), grey = Raw("grey"), alpha = Raw("alpha");
    std::vector<uint8_t> la;
    for (size_t i = 0; i < grey.size(); ++i) la.insert(la.end(), {grey[i], alpha[i]});
    std::vector<uint8_t> bits;
    // The source has one byte per bit; the bridge unpacks 1-bit grey to full range, so a set bit
    // is expected as 255.
    for (uint8_t b : Raw("bits")) bits.push_back(b ? 255 : 0);
    const struct {
        const char* file;
        EPixelFormat format;
        std::vector<uint8_t> image;
        std::vector<uint8_t> extra;  // of the first extra buffer; empty: none
        DWORD compression;
    } kCases[] = {
        {"rgba.tif", ePixelRGB24, SwapRedBlue(Drop(rgba, 3, 4), 3, 1), Every(rgba, 3, 4), 0},
        {"la.tif", ePixelGrey8, grey, alpha, 0},
        {"grey16.tif", ePixelGrey16, Raw("grey16"), {}, 0},
        {"rgb16.tif", ePixelRGB48, SwapRedBlue(rgb16, 6, 2), {}, 0},
        {"rgba16.tif", ePixelRGB48, SwapRedBlue(Drop(rgba16, 6, 8), 6, 2), Every(rgba16, 7, 8), 0},
        {"cmyk.tif", ePixelRGBA32, Raw("cmyk"), {}, 501},
        {"cmyk16.tif", ePixelRGBA32, Every(cmyk16, 1, 2), {}, 501},
        {"bits.tif", ePixelGrey8, bits, {}, 0},
        {"pal.tif", ePixelIndexed8, Raw("index"), {}, 0},
    };
    // The expected pictures are derived from the raw sources: red and blue exchanged for RGB, CMYK
    // left in its order, 16-bit CMYK cut to high bytes. A fourth RGB channel is expected in the
    // extra buffer, at 8 bits even if the file has 16.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        SLoaded loaded;
        LoadFile(loaded, c.file, 1, true);
        ASSERT_EQ(loaded.result, eErrNone);
        const SCallbackIOContext& ctx = loaded.ctx;
        ASSERT_EQ(ctx.oImage.m_eNativeFormat, c.format);
        EXPECT_EQ(ctx.oImage.GetWidth(), kW);
        EXPECT_EQ(ctx.oImage.GetHeight(), kH);
        EXPECT_TRUE(Pixels(ctx.oImage) == c.image);
        EXPECT_EQ(ctx.oDibInfo.biCompression, c.compression);
        // Fatal, because the first extra buffer is read below whenever one is expected.
        ASSERT_EQ(ctx.vecExtraChannels.size(), c.extra.empty() ? 0u : 1u);
        EXPECT_EQ(ctx.nExtraChannels, c.extra.empty() ? 0u : 1u);
        if (!c.extra.empty()) {
            EXPECT_TRUE(Pixels(ctx.vecExtraChannels[0]) == c.extra);
        }
    }
    // The palette of an indexed page comes along.
    SLoaded pal;
    LoadFile(pal, "pal.tif", 1, true);
    const std::vector<uint8_t> colours = Raw("pal");
    // Checked before the loop reads 16 entries.
    ASSERT_GE(pal.ctx.oImage.GetPaletteEntryCount(), 16);
    for (int i = 0; i < 16; ++i) {
        const RGBQUAD e = pal.ctx.oImage.GetPalette()[i];
        // The source lists red, green, blue in triples while RGBQUAD stores blue first, so the
        // fields are compared by name and not as raw bytes.
        EXPECT_EQ((std::vector<int>{e.rgbRed, e.rgbGreen, e.rgbBlue}),
                  (std::vector<int>{colours[3 * i], colours[3 * i + 1], colours[3 * i + 2]}))
            << i;
    }
}

TEST_F(CallbackIOFiles, EveryPageOfAMultiPageTiffGetsItsOwnBuffer) {
    SLoaded loaded;
    LoadFile(loaded, "multi.tif", 3, true);
    ASSERT_EQ(loaded.result, eErrNone);
    ASSERT_EQ(loaded.ctx.vecPages.size(), 3u);
    for (int page = 0; page < 3; ++page)
        EXPECT_TRUE(Pixels(loaded.ctx.vecPages[page]) == SwapRedBlue(Raw("page" + std::to_string(page + 1)), 3, 1))
            << page;
    // With several pages the pictures go to vecPages alone; a load of one page, as in the test
    // above, uses oImage.
    EXPECT_FALSE(loaded.ctx.oImage.HasStorage());
}

TEST_F(CallbackIOFiles, AFailedPageFailsTheLoadThoughLaterPagesLoad) {
    SLoaded loaded;
    LoadFile(loaded, "badfirst.tif", 4, true);
    // Without the first page the later three would still load, each into its own page's buffer.
    EXPECT_EQ(loaded.result, eErrFileRead);
    // The one failing page counts once, and the three after it add nothing.
    EXPECT_EQ(loaded.ctx.nErrorCount, 1u);
    // The pages that did load are discarded with the failed one, so the caller does not receive a
    // list with a gap.
    EXPECT_TRUE(loaded.ctx.vecPages.empty());
    EXPECT_EQ(bridge_test::CallbackEntries(callback_io::kSitePageFailure), 0) << "a later page wrote to another page's buffer";
}

TEST_F(CallbackIOFiles, ACancelStopsTheLoadWith100AndLeavesNothingBehind) {
    for (bool pages : {false, true}) {
        SCOPED_TRACE(pages ? "pages" : "one image");
        {
            // Cancels on the second tick, so each driver is stopped after it has already allocated
            // and filled part of a buffer.
            CTickRecorder recorder(2);
            SLoaded loaded;
            // Set before LoadFile, which fills in the other fields and leaves this one alone.
            loaded.ctx.pStatus = recorder.Control();
            LoadFile(loaded, pages ? "multi.tif" : "q95.jpg", 3, pages);
            EXPECT_EQ(loaded.result, eErrUserAbort);
            // Exactly two ticks: none follows the cancel, not even from a later page of the
            // multi-page file.
            EXPECT_EQ(recorder.Ticks().size(), 2u);
            EXPECT_TRUE(loaded.ctx.bCancelled);
            EXPECT_FALSE(loaded.ctx.oImage.HasStorage());
            EXPECT_TRUE(loaded.ctx.vecPages.empty());
            // Counted while loaded is still alive, so the buffers must have been released by the
            // load itself and not by the context's destructor.
            EXPECT_EQ(BlocksNow(), 0) << "the cancelled load's buffers are gone";
            EXPECT_EQ(qmm_test::OpenLocks(), m_nLocks);
        }
    }
}

TEST_F(CallbackIOFiles, JpegAndGifLoadThroughDibRows) {
    SLoaded jpeg;
    LoadFile(jpeg, "q95.jpg", 1, false);
    ASSERT_EQ(jpeg.result, eErrNone);
    ASSERT_EQ(jpeg.ctx.oImage.m_eNativeFormat, ePixelRGB24);
    const std::vector<uint8_t> got = Pixels(jpeg.ctx.oImage), want = SwapRedBlue(Raw("rgb"), 3, 1);
    // Fatal, because the loop reads both vectors up to the length of the first.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(int(got[i]) - int(want[i]));
        worst = std::max(worst, d);
        sum += d;
    }
    // JPEG loses detail, so single samples may be off by up to 16, while the mean must stay below
    // 1.5. The mean would catch a small shift of the whole picture that the worst case lets
    // through.
    EXPECT_LE(worst, 16);
    EXPECT_LT(sum / double(got.size()), 1.5);

    SLoaded gif;
    LoadFile(gif, "pal.gif", 1, false);
    ASSERT_EQ(gif.result, eErrNone);
    ASSERT_EQ(gif.ctx.oImage.m_eNativeFormat, ePixelIndexed8);
    const std::vector<uint8_t> index = Raw("index"), colours = Raw("pal"), pixels = Pixels(gif.ctx.oImage);
    ASSERT_EQ(pixels.size(), index.size());
    const RGBQUAD* palette = gif.ctx.oImage.GetPalette();
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Colours are compared, not indices, so the file may number its palette differently from
        // the source: the loaded index looks up the loaded palette, the source index its own
        // triple.
        const RGBQUAD e = palette[pixels[i]];
        const uint8_t* want = &colours[3 * index[i]];
        ASSERT_TRUE(e.rgbRed == want[0] && e.rgbGreen == want[1] && e.rgbBlue == want[2]) << i;
    }
}

TEST_F(CallbackIOFiles, AnEmbeddedProfileIsCaptured) {
    const std::vector<uint8_t> icc = Raw("icc");
    // Without this an empty source would match a load that captured nothing.
    ASSERT_FALSE(icc.empty());
    for (const char* file : {"icc.jpg", "icc.tif"}) {
        SCOPED_TRACE(file);
        SLoaded loaded;
        // The name decides the driver: the TIFF goes through the page driver, the JPEG through the
        // single-image one, so capture is checked in both.
        LoadFile(loaded, file, 1, std::string(file).find(".tif") != std::string::npos);
        ASSERT_EQ(loaded.result, eErrNone);
        const SEncodeParms& parms = loaded.info.oEncodeParms;
        // The sizes must agree before std::equal, which reads as many bytes from the captured
        // profile as the source has.
        ASSERT_EQ(parms.nProfileSize, icc.size());
        EXPECT_TRUE(std::equal(icc.begin(), icc.end(), parms.aProfileData.Get()));
    }
}

}  // namespace
