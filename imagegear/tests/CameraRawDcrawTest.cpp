// Development against dcraw on the same samples: a DNG written with the
// mosaic and the camera data of the record, developed by dcraw, compared in
// linear light (dcraw's pipeline and tone curve differ from ours, so this is
// a check of overall colour with a stated tolerance, not of pixels).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagegear/CameraRaw.h"
#include "imagegear/tests/RawMosaic.h"
#include "pixel/RowIterator.h"
#include "platform/colormgr/ColorManager.h"
#include "tests/support/Tools.h"

using namespace raw_test;

namespace {

constexpr const char* kDcraw = "/usr/bin/dcraw";
constexpr int kPatch = 32;
constexpr uint32_t kBlack = 512;
constexpr uint32_t kWhite = 15000;

struct SCamera {
    CfaPattern cfa;
    float afMatrix[9];  // XYZ to camera
    uint16_t wIlluminant;
    float afNeutral[3];  // as shot, red green blue
};

// A one-IFD DNG of 16-bit CFA samples with its colour tags.
bool WriteDng(const std::string& path, const SImage& mosaic, const SCamera& cam) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, mosaic.nWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, mosaic.nHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // CFA
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, mosaic.nHeight);
    TIFFSetField(tif, TIFFTAG_MAKE, "Testmaker");
    TIFFSetField(tif, TIFFTAG_MODEL, "Mosaic 1");
    const uint16_t dims[2] = {2, 2};
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dims);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, cam.cfa.data());
    const uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Testmaker Mosaic 1");
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, cam.afMatrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, cam.wIlluminant);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, cam.afNeutral);
    const float black[1] = {float(kBlack)};
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black);
    const uint32_t white[1] = {kWhite};
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
    std::vector<uint16_t> row(mosaic.nWidth);
    bool ok = true;
    for (int y = 0; y < mosaic.nHeight && ok; ++y) {
        for (int x = 0; x < mosaic.nWidth; ++x) row[x] = mosaic.At(x, y, 0);
        ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// dcraw's 16-bit RGB TIFF as blue, green, red pixels.
bool ReadRgb16(const std::string& path, SImage& out) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, spp = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    bool ok = bits == 16 && spp == 3 && w > 0 && h > 0 && w < 10000 && h < 10000;
    if (ok) {
        out = MakeImage(int(w), int(h));
        std::vector<uint16_t> row(size_t(w) * 3);
        for (uint32_t y = 0; y < h && ok; ++y) {
            ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) out.At(int(x), int(y), c) = row[x * 3 + 2 - c];
        }
    }
    TIFFClose(tif);
    return ok;
}

// The mean of a patch's inner pixels, one channel.
double PatchMean(const SImage& image, int patch, int channel) {
    double sum = 0;
    int n = 0;
    for (int y = 8; y < kPatch - 8; ++y)
        for (int x = patch * kPatch + 8; x < (patch + 1) * kPatch - 8; ++x, ++n) sum += image.At(x, y, channel);
    return sum / n;
}

}  // namespace

TEST(CameraRawDcraw, OverallColourAgreesWithDcrawInLinearLight) {
    // Raw samples above black of each patch: red, green, blue.
    const uint16_t patches[][3] = {{4000, 6000, 5000}, {4500, 5000, 3000}, {2500, 4500, 7000}, {3000, 9000, 4000},
                                   {1500, 1800, 1600}, {5000, 8000, 6000}, {7000, 5000, 3000}};
    const int count = int(std::size(patches));
    const SCamera cameras[] = {
        {kRGGB, {0.9504f, -0.4310f, 0.0220f, -0.6712f, 1.4078f, 0.2902f, -0.0318f, 0.0420f, 0.7267f}, 21,
         {0.5f, 1.0f, 0.75f}},
        {kGBRG, {0.7732f, -0.2422f, -0.0789f, -0.8238f, 1.5884f, 0.2498f, -0.0859f, 0.0783f, 0.7730f}, 21,
         {0.45f, 1.0f, 0.6f}},
    };
    SColorSpecRGB spec{};
    ASSERT_TRUE(CColorManager::Instance()->GetColorSpecRGB(spec));
    for (const SCamera& cam : cameras) {
        SImage source = MakeImage(kPatch * count, kPatch);
        for (int y = 0; y < source.nHeight; ++y)
            for (int x = 0; x < source.nWidth; ++x)
                for (int c = 0; c < 3; ++c) source.At(x, y, 2 - c) = uint16_t(patches[x / kPatch][c]);
        // Raw samples as the camera stores them: above the black level.
        SImage mosaic = Mosaic(source, cam.cfa);
        for (uint16_t& v : mosaic.vPixels) v = uint16_t(v + kBlack);

        kff_test::CTempDir dir;
        ASSERT_TRUE(WriteDng(dir.File("chart.dng"), mosaic, cam));
        // -4: linear 16-bit output without auto-brightening, so that neither
        // tone curve enters the comparison.
        ASSERT_EQ(kff_test::RunTool(std::string(kDcraw) + " -w -T -4 -c " + dir.File("chart.dng") + " > " +
                                    dir.File("dcraw.tiff")),
                  0);
        SImage theirs;
        ASSERT_TRUE(ReadRgb16(dir.File("dcraw.tiff"), theirs));
        ASSERT_EQ(theirs.nWidth, mosaic.nWidth);

        // The same data in the record, as the collector and the callback load settle it.
        auto info = std::make_unique<SImageInfo>();
        SCameraRawData& d = info->oCameraRawData;
        DescribeMosaic(d, mosaic.nWidth, mosaic.nHeight, cam.cfa, 16);
        d.wBlackRepeatDim0 = d.wBlackRepeatDim1 = 1;
        d.adwBlackLevel[0] = kBlack;
        d.wWhiteRepeatDim0 = d.wWhiteRepeatDim1 = 1;
        d.adwWhiteLevel[0] = kWhite;
        for (int i = 0; i < 9; ++i) d.adColorMatrix1[i] = cam.afMatrix[i];
        ASSERT_TRUE(InterpolateColorMatrix(d.adColorMatrix1, cam.wIlluminant, d.adColorMatrix2, 0, d.adCameraMatrix,
                                           &d.dReferenceWhiteX, &d.dReferenceWhiteY, &d.dReferenceWhiteZ,
                                           &d.dReferenceTemperature));
        for (int c = 0; c < 3; ++c) d.adWhiteBalance[2 - c] = 1.0 / cam.afNeutral[c];
        CRowIterator image;
        ASSERT_TRUE(LoadImage(image, mosaic));
        ASSERT_FALSE(DevelopRawImage(&image, info.get(), nullptr).IsError());
        const SImage ours = ReadImage(image);
        int compared = 0;
        for (int p = 0; p < count; ++p) {
            // Colours outside the working gamut are clamped differently (dcraw
            // clips each channel, we pull toward grey): left out.
            bool clipped = false;
            for (int c = 0; c < 3; ++c) clipped |= PatchMean(theirs, p, c) >= 0.99 * 65535;
            if (clipped) continue;
            ++compared;
            for (int c = 0; c < 3; ++c) {
                const double gamma = c == 0 ? spec.adGamma[2] : c == 1 ? spec.adGamma[1] : spec.adGamma[0];
                const double mine = std::pow(PatchMean(ours, p, c) / 65535.0, gamma);
                const double other = PatchMean(theirs, p, c) / 65535.0;
                // Within 5 % of the value or 0.005 of full scale, whichever is larger
                // (the lattice and the two programs' matrix arithmetic differ).
                EXPECT_NEAR(mine, other, std::max(0.05 * other, 0.005))
                    << "patch " << p << " channel " << c << " (blue, green, red)";
            }
        }
        EXPECT_GE(compared, 5);
    }
}
