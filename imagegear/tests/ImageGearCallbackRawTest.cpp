// Camera-raw images through the DIB row callbacks: the mosaic must have the
// size the file's tags give, the camera matrix, its white and the white
// balance are settled before the first row, and each sample goes, held to its
// depth, into all three channels of a 16-bit RGB buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagegear/CameraRaw.h"
#include "imagegear/ImageGearCallbackIO.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "platform/imagingkit/KitFake.h"

namespace {

using bridge_test::CBridgeTest;

// Shared state for the tests below: an SImageInfo describing a 4 x 3 mosaic that the callbacks
// accept, and a context pointing at it. Tests that need a fresh start for each case copy m_info
// and pair the copy with a context of their own.
class CallbackRaw : public CBridgeTest {
protected:
    void SetUp() override {
        CBridgeTest::SetUp();
        m_ctx.pImageInfo = &m_info;
        SCameraRawData& raw = Raw();
        raw.nRawWidth = 4;
        raw.nRawHeight = 3;
        raw.wCFARepeatDim0 = 2;
        raw.wCFARepeatDim1 = 2;
        raw.wCFAPatternCount = 4;
        // The cell is 2 x 2, which gives the four entries of wCFAPatternCount; their three
        // distinct values agree with wCFAColorCount.
        const uint8_t pattern[4] = {0, 1, 1, 2};
        std::memcpy(raw.abCFAPattern, pattern, 4);
        raw.wCFAColorCount = 3;
        raw.bCFAHasRGB = 1;
        // 7 stands for "no fourth colour" here: harmless with three colours, refused once the
        // count is four.
        raw.nCFAFourthColor = 7;
        // Make and model are the key to the camera table when the tags carry no calibration
        // matrices.
        std::strcpy(raw.szMake, "NIKON");
        std::strcpy(raw.szModel, "D50");
    }
    void TearDown() override {
        m_ctx.FreeBuffers();
        CBridgeTest::TearDown();
    }
    SCameraRawData& Raw() { return m_info.oCameraRawData; }
    static BITMAPINFOHEADER Header(int width, int height, int bits) {
        return bridge_test::DibHeader(width, height, bits, 0, 503);
    }
    // Declared before m_ctx and therefore destroyed after it, so the context's pointer stays valid
    // for the context's whole life.
    SImageInfo m_info;
    SCallbackIOContext m_ctx;
};

TEST_F(CallbackRaw, AMosaicOfAnotherSizeStopsTheKitAtItsDescription) {
    // One column too many, one row too few, and the right width with its sign turned: comparing
    // magnitudes alone would let the last one through.
    for (const auto& [w, h] : {std::pair{5, 3}, std::pair{4, 2}, std::pair{-4, 3}}) {
        const BITMAPINFOHEADER header = Header(w, h, 16);
        EXPECT_EQ(OnLoadDibInfo(&m_ctx, &header, nullptr), 1) << w << " x " << h;
        EXPECT_FALSE(m_ctx.oImage.HasStorage());
    }
    // The refusals show only in the return value; none of the three adds an entry to the kit's
    // error list.
    EXPECT_EQ(KitErrorCount(), 0);

    // Through the driver: the kit's load fails and is counted.
    kit::FakeScript script;
    script.colorSpace = kit::kColorGrey;
    script.depth = 16;
    // 5 columns against the 4 in the tags, so the description callback refuses this image too.
    script.width = 5;
    script.height = 3;
    kit::InstallFake(script);
    kff_test::CTempDir dir;
    ASSERT_TRUE(kff_test::WriteBytes(dir.File("x.raw"), {'F', 'A', 'K', 'E'}));
    ASSERT_TRUE(m_ctx.SetPath(dir.File("x.raw").c_str()));
    EXPECT_EQ(LoadImageThroughCallbacks(&m_ctx), eErrFileRead);
    EXPECT_EQ(m_ctx.nErrorCount, 1u);
}

TEST_F(CallbackRaw, TheCameraMatrixComesFromTheCalibrationsOrElseTheCameraTable) {
    // Nine of the twelve places are given and the language sets the rest to zero, in step with the
    // counts of 9 below.
    const double matrix1[12] = {0.9, -0.3, -0.1, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6};
    const double matrix2[12] = {0.8, -0.2, -0.1, -0.5, 1.3, 0.2, -0.1, 0.3, 0.7};
    for (bool calibrated : {true, false}) {
        SCOPED_TRACE(calibrated ? "calibrated" : "camera table");
        // The callback writes the matrix, white and depth back into the record, so each pass works
        // on its own copy and the camera-table pass cannot see results of the calibrated one.
        SImageInfo info = m_info;
        SCameraRawData& raw = info.oCameraRawData;
        if (calibrated) {
            std::copy(matrix1, matrix1 + 12, raw.adColorMatrix1);
            std::copy(matrix2, matrix2 + 12, raw.adColorMatrix2);
            raw.wColorMatrix1Count = raw.wColorMatrix2Count = 9;
            raw.wCalibrationIlluminant1 = 17;  // standard light A
            raw.wCalibrationIlluminant2 = 21;  // D65
        }
        // Without an as-shot white the balance would not be computed at all, as the next test
        // shows.
        raw.dAsShotWhiteX = 0.3457;
        raw.dAsShotWhiteY = 0.3585;
        SCallbackIOContext ctx;
        ctx.pImageInfo = &info;
        // 12 bits per sample still lead to a 16-bit RGB buffer; the true depth is kept apart in
        // nBitsPerSample.
        const BITMAPINFOHEADER header = Header(4, 3, 12);
        ASSERT_EQ(OnLoadDibInfo(&ctx, &header, nullptr), 0);
        EXPECT_EQ(ctx.oImage.m_eNativeFormat, ePixelRGB48);
        EXPECT_EQ(raw.nBitsPerSample, 12u);
        EXPECT_EQ(raw.wCameraMatrixCount, 9);

        // The expected values come from the same helpers the library offers, so this checks which
        // source the callback picks and where it stores the results, not the arithmetic of the
        // helpers.
        double want[12] = {}, x = 0, y = 0, z = 0, t = 0;
        if (calibrated) {
            ASSERT_TRUE(InterpolateColorMatrix(matrix1, 17, matrix2, 21, want, &x, &y, &z, &t));
        } else {
            const SCameraColorView* entry = GetCameraColorEntry("NIKON", "D50");
            std::copy(entry->pMatrix, entry->pMatrix + 12, want);
            x = *entry->pX, y = *entry->pY, z = *entry->pZ, t = *entry->pTemperature;
        }
        for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(raw.adCameraMatrix[i], want[i]) << i;
        EXPECT_DOUBLE_EQ(raw.dReferenceWhiteX, x);
        EXPECT_DOUBLE_EQ(raw.dReferenceWhiteY, y);
        EXPECT_DOUBLE_EQ(raw.dReferenceWhiteZ, z);
        EXPECT_DOUBLE_EQ(raw.dReferenceTemperature, t);
        double red = 0, green = 0, blue = 0;
        ASSERT_TRUE(WhiteBalanceFromWhiteXY(0.3457, 0.3585, want, &red, &green, &blue));
        // The helper hands back red, green, blue, but the record holds the balance blue first.
        EXPECT_DOUBLE_EQ(raw.adWhiteBalance[0], blue);
        EXPECT_DOUBLE_EQ(raw.adWhiteBalance[1], green);
        EXPECT_DOUBLE_EQ(raw.adWhiteBalance[2], red);
    }
}

TEST_F(CallbackRaw, SamplesAreHeldToTheirDepthInAllThreeChannels) {
    const BITMAPINFOHEADER header = Header(4, 3, 12);
    ASSERT_EQ(OnLoadDibInfo(&m_ctx, &header, nullptr), 0);
    EXPECT_DOUBLE_EQ(Raw().adWhiteBalance[0], 0.0);  // no as-shot white: left as it was
    // Four samples, low byte first: 0x0234 passes unchanged, 0x0FFF is the largest 12-bit value,
    // and 0x1000 and 0xFFFF lie above it and are both held to 0x0FFF.
    const uint8_t row[8] = {0x34, 0x02, 0xFF, 0x0F, 0x00, 0x10, 0xFF, 0xFF};
    ASSERT_EQ(OnLoadRow(&m_ctx, row, 1, 8), 0);
    // A row shorter than the image fills only the samples it holds.
    ASSERT_EQ(OnLoadRow(&m_ctx, row, 2, 3), 0);
    // Row 2 was given 3 bytes: one whole sample and half of another. Only pixel 0 is filled, the
    // odd byte is dropped and the other pixels read as zero.
    CLockedConstRow got(&m_ctx.oImage, 1), shortRow(&m_ctx.oImage, 2);
    const uint16_t want[4] = {0x0234, 0x0FFF, 0x0FFF, 0x0FFF};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c) {
            // A pixel takes 6 bytes, two per channel with the low byte first; channel 2 of pixel 1
            // is at bytes 10 and 11.
            EXPECT_EQ(got.m_pRow[6 * x + 2 * c] | (got.m_pRow[6 * x + 2 * c + 1] << 8), want[x]) << x << "," << c;
            EXPECT_EQ(shortRow.m_pRow[6 * x + 2 * c] | (shortRow.m_pRow[6 * x + 2 * c + 1] << 8), x == 0 ? 0x0234 : 0);
        }
}

TEST_F(CallbackRaw, RowsOfAFilterArrayDevelopmentCannotUseAreRefused) {
    const struct {
        const char* name;
        // Each case breaks one thing in an otherwise usable pattern; the oversized cell, for
        // example, is 5 x 4 = 20 places against a limit of 16.
        void (*spoil)(SCameraRawData&);
    } kCases[] = {
        {"no columns", [](SCameraRawData& r) { r.wCFARepeatDim0 = 0; }},
        {"a cell over 16", [](SCameraRawData& r) { r.wCFARepeatDim0 = 5, r.wCFARepeatDim1 = 4; }},
        {"two colours", [](SCameraRawData& r) { r.wCFAColorCount = 2; }},
        {"both kinds of colour", [](SCameraRawData& r) { r.bCFAHasCMY = 1; }},
        {"neither kind", [](SCameraRawData& r) { r.bCFAHasRGB = 0; }},
        {"four colours, no fourth", [](SCameraRawData& r) { r.wCFAColorCount = 4, r.nCFAFourthColor = 7; }},
    };
    const uint8_t row[8] = {};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SCallbackIOContext ctx;
        SImageInfo info = m_info;
        ctx.pImageInfo = &info;
        const BITMAPINFOHEADER header = Header(4, 3, 16);
        ASSERT_EQ(OnLoadDibInfo(&ctx, &header, nullptr), 0);
        // Spoiled only after the description was accepted, so the refusal has to come from
        // OnLoadRow, which reads the tags again through pImageInfo.
        c.spoil(info.oCameraRawData);
        // Clearing the list first makes the count of 1 below belong to this row alone.
        KitErrorListClear();
        EXPECT_EQ(OnLoadRow(&ctx, row, 0, 8), 1);
        EXPECT_EQ(bridge_test::CallbackEntries(callback_io::kSiteRawPattern), 1);
    }
    // A four-colour cell with its fourth colour is usable.
    SImageInfo info = m_info;
    info.oCameraRawData.wCFAColorCount = 4;
    // Only this value, 6 in place of 7, separates the record from the refused four-colour case
    // above.
    info.oCameraRawData.nCFAFourthColor = 6;
    SCallbackIOContext ctx;
    ctx.pImageInfo = &info;
    const BITMAPINFOHEADER header = Header(4, 3, 16);
    ASSERT_EQ(OnLoadDibInfo(&ctx, &header, nullptr), 0);
    EXPECT_EQ(OnLoadRow(&ctx, row, 0, 8), 0);
    // A depth the 16-bit buffer was not made for.
    ctx.oDibInfo.biBitCount = 8;
    KitErrorListClear();
    EXPECT_EQ(OnLoadRow(&ctx, row, 0, 8), 1);
    EXPECT_EQ(bridge_test::CallbackEntries(callback_io::kSiteRawDepth), 1);
}

}  // namespace
