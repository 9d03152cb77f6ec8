// The kit's format ids against EQuorFileFormats: every row of the map both
// ways under the first-match rule, the format groups, and the kit's own
// detection of files that independent tools wrote agreeing with the
// library's signature identification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/identify/FileFormats.h"
#include "framework/files/QFileDisk.h"
#include "imagegear/ImageGearCodec.h"
#include "imagegear/ImageGearFormat.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "platform/imagingkit/KitFake.h"

namespace {

using bridge_test::CBridgeFileTest;
using bridge_test::CBridgeTest;

// Row by row: the row's pair, then what each direction answers for it (the
// first row with the same kit id, the first row with the same library value).
const struct {
    // Kit ids repeat on purpose: 2 stands in the BMP, DIB and RLE rows, 28 in the PBM, PGM and PPM
    // rows. The rows must keep the order of g_aImageGearFormatMap, because the test compares the
    // two tables index by index.
    int kit;
    EQuorFileFormats format;
    // Differs from the row's own format when an earlier row has the same kit id: the row {2,
    // eFormatDIB} expects eFormatBMP, and the last row, {40, eFormat69}, expects eFormatTIFF.
    EQuorFileFormats kitToLibrary;
    // Differs from the row's own kit id when an earlier row has the same format: {74, eFormatTIFF}
    // expects 40 and {101, eFormatJPEG2000} expects 100. Every eFormatNone row expects 0, since
    // {0, eFormatNone} comes first.
    int libraryToKit;
} kRows[] = {
    {0, eFormatNone, eFormatNone, 0},
    {54, eFormatNone, eFormatNone, 0},
    {55, eFormatNone, eFormatNone, 0},
    {49, eFormat1, eFormat1, 49},
    {1, eFormatNone, eFormatNone, 0},
    {52, eFormat101, eFormat101, 52},
    {2, eFormatBMP, eFormatBMP, 2},
    {3, eFormat4, eFormat4, 3},
    {4, eFormat6, eFormat6, 4},
    {75, eFormatCGM, eFormatCGM, 75},
    {5, eFormatCLP, eFormatCLP, 5},
    {96, eFormat10, eFormat10, 96},
    {7, eFormatCUT, eFormatCUT, 7},
    {104, eFormatCameraRaw, eFormatCameraRaw, 104},
    {48, eFormatNone, eFormatNone, 0},
    {8, eFormatDCX, eFormatDCX, 8},
    {73, eFormatDGN, eFormatDGN, 73},
    {2, eFormatDIB, eFormatBMP, 2},
    {69, eFormatCAD69, eFormatCAD69, 69},
    {70, eFormatCAD70, eFormatCAD70, 70},
    {10, eFormat17, eFormat17, 10},
    {50, eFormatFPX, eFormatFPX, 50},
    {11, eFormatNone, eFormatNone, 0},
    {53, eFormatNone, eFormatNone, 0},
    {12, eFormatNone, eFormatNone, 0},
    {13, eFormat504, eFormat504, 13},
    {14, eFormatGIF, eFormatGIF, 14},
    {72, eFormatHPGL, eFormatHPGL, 72},
    {16, eFormatNone, eFormatNone, 0},
    {17, eFormat20, eFormat20, 17},
    {18, eFormatIFF, eFormatIFF, 18},
    {18, eFormatLBM, eFormatIFF, 18},
    {59, eFormatNone, eFormatNone, 0},
    {20, eFormatNone, eFormatNone, 0},
    {62, eFormatNone, eFormatNone, 0},
    {57, eFormatNone, eFormatNone, 0},
    {21, eFormatJPEG, eFormatJPEG, 21},
    {71, eFormatJPEG, eFormatJPEG, 21},
    {100, eFormatJPEG2000, eFormatJPEG2000, 100},
    {101, eFormatJPEG2000, eFormatJPEG2000, 100},
    {22, eFormat27, eFormat27, 22},
    {97, eFormatNone, eFormatNone, 0},
    {98, eFormatNone, eFormatNone, 0},
    {23, eFormat30, eFormat30, 23},
    {24, eFormatMAC, eFormatMAC, 24},
    {26, eFormatNone, eFormatNone, 0},
    {64, eFormatNone, eFormatNone, 0},
    {25, eFormatMSP, eFormatMSP, 25},
    {67, eFormatNone, eFormatNone, 0},
    {27, eFormat33, eFormat33, 27},
    {28, eFormatPBM, eFormatPBM, 28},
    {29, eFormatPCD, eFormatPCD, 29},
    {30, eFormatPICT, eFormatPICT, 30},
    {31, eFormatPCX, eFormatPCX, 31},
    {56, eFormat37, eFormat37, 56},
    {28, eFormatPGM, eFormatPBM, 28},
    {21, eFormatJPEG, eFormatJPEG, 21},
    {33, eFormatPNG, eFormatPNG, 33},
    {34, eFormatNone, eFormatNone, 0},
    {28, eFormatPPM, eFormatPBM, 28},
    {36, eFormatPSD, eFormatPSD, 36},
    {65, eFormatNone, eFormatNone, 0},
    {37, eFormatRAS, eFormatRAS, 37},
    {58, eFormatRAW, eFormatRAW, 58},
    {2, eFormatRLE, eFormatBMP, 2},
    {91, eFormatSCT, eFormatSCT, 91},
    {38, eFormat47, eFormat47, 38},
    {39, eFormatTGA, eFormatTGA, 39},
    {40, eFormatTIFF, eFormatTIFF, 40},
    {74, eFormatTIFF, eFormatTIFF, 40},
    {41, eFormat53, eFormat53, 41},
    {66, eFormat54, eFormat54, 66},
    {63, eFormatNone, eFormatNone, 0},
    {61, eFormatNone, eFormatNone, 0},
    {44, eFormatWMF, eFormatWMF, 44},
    {42, eFormatWPG, eFormatWPG, 42},
    {43, eFormat57, eFormat57, 43},
    {45, eFormat58, eFormat58, 45},
    {46, eFormatNone, eFormatNone, 0},
    {47, eFormat59, eFormat59, 47},
    {40, eFormat69, eFormatTIFF, 40},
};

TEST_F(CBridgeTest, EveryRowOfTheFormatMapAnswersTheFirstMatchBothWays) {
    // An assertion rather than an expectation, because the loop indexes both tables with the same
    // i and would run past the end of a shorter map. A row added to the map needs its counterpart
    // here at the same position.
    ASSERT_EQ(std::size(kRows), size_t(kImageGearFormatMapRows));
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        // The raw rows are checked as well as the lookups, so a swap of two rows is reported even
        // where both directions would still give the same answers.
        EXPECT_EQ(g_aImageGearFormatMap[i].nKitFormat, kRows[i].kit);
        EXPECT_EQ(g_aImageGearFormatMap[i].nFormat, kRows[i].format);
        EXPECT_EQ(CImageGearFormat(kRows[i].kit).ImageGearToFileFormat(), kRows[i].kitToLibrary);
        // No row holds 99, so a conversion that left the object unchanged could not pass for a
        // right answer.
        CImageGearFormat toKit(99);
        toKit.FileFormatToImageGear(kRows[i].format);
        EXPECT_EQ(toKit.m_nFormat, kRows[i].libraryToKit);
    }
}

TEST_F(CBridgeTest, IdsAndFormatsWithoutARowMapToNothing) {
    // These ids fall in gaps of the table, beyond its largest id (104) or below zero; a lookup
    // that finds no row has to answer eFormatNone for all of them.
    for (int kit : {6, 9, 15, 19, 60, 99, 102, 105, -1})
        EXPECT_EQ(CImageGearFormat(kit).ImageGearToFileFormat(), eFormatNone) << kit;
    for (EQuorFileFormats format : {eFormatLMD, eFormatPIC, eFormatIMG, eFormatLMDAlternate, eFormat32766}) {
        // Starts from 40, an id that has a row, to show that a failed lookup overwrites the old id
        // with 0 and does not keep it.
        CImageGearFormat kit(40);
        kit.FileFormatToImageGear(format);
        EXPECT_EQ(kit.m_nFormat, 0) << format;
    }
}

TEST_F(CBridgeTest, FormatGroupsAreFixedSetsOfKitIds) {
    // The groups go by kit id, not by the library format it maps to. Ids 21 and 71 both map to
    // eFormatJPEG, yet only 71 is an Exif format; 40 and 74 both map to eFormatTIFF, yet only 40
    // is multi-page. Id 9 has no row in the map and still uses the metadata callbacks, while 41
    // has a row and belongs to no group.
    const struct {
        int kit;
        bool extra, exif, items, multiPage, metadata, vector, scaled;
    } kGroups[] = {
        {0, true, false, false, false, false, false, false},    {2, false, false, false, false, true, false, false},
        {8, false, false, false, true, true, false, false},     {9, false, false, false, false, true, false, false},
        {14, false, false, true, false, false, false, false},   {21, false, false, false, false, true, false, true},
        {33, true, false, false, false, false, false, false},   {39, true, false, true, false, false, false, false},
        {40, true, false, false, true, true, false, false},     {69, false, false, false, false, false, true, true},
        {71, false, true, false, false, true, false, true},     {74, true, true, false, false, true, false, false},
        {75, false, false, false, false, false, true, true},    {100, true, false, true, false, false, false, true},
        {104, false, true, true, false, true, false, true},     {41, false, false, false, false, false, false, false},
    };
    for (const auto& g : kGroups) {
        const CImageGearFormat f(g.kit);
        SCOPED_TRACE(g.kit);
        EXPECT_EQ(f.HasExtraChannels(), g.extra);
        EXPECT_EQ(f.IsExifFormat(), g.exif);
        EXPECT_EQ(f.UsesItemCallback(), g.items);
        EXPECT_EQ(f.IsMultiPageFormat(), g.multiPage);
        EXPECT_EQ(f.UsesMetadataCallbacks(), g.metadata);
        EXPECT_EQ(f.IsVectorFormat(), g.vector);
        EXPECT_EQ(f.CanLoadScaled(), g.scaled);
    }
}

TEST_F(CBridgeTest, AvailabilityAsksTheKitExceptForNoFormatAndTheRefusedId) {
    kit::FakeScript script;
    script.format = kit::kFormatGif;
    // The fake has to be in place before the first query, since the log it keeps is what shows
    // which ids reached the kit.
    kit::InstallFake(script);
    EXPECT_TRUE(CImageGearFormat(0).IsAvailable());
    EXPECT_FALSE(CImageGearFormat(41).IsAvailable());
    // Checked before any other id is asked: an empty log proves that both answers above, the true
    // for 0 and the false for 41, were given without a kit call.
    EXPECT_TRUE(kit::FakeLog().empty());
    EXPECT_TRUE(CImageGearFormat(kit::kFormatGif).IsAvailable());
    // The script names GIF only, but TIFF is available too, so the answer does not hang on the
    // scripted format.
    EXPECT_TRUE(CImageGearFormat(kit::kFormatTiff).IsAvailable());
    // Drawings have no component in this kit.
    EXPECT_FALSE(CImageGearFormat(kit::kFormatCgm).IsAvailable());
    // Exactly one call for each of the three ids asked since the log was found empty. The refusal
    // of the CGM id therefore came from the kit, unlike that of 41.
    EXPECT_EQ(kit::FakeLoggedFunctions(),
              (std::vector<std::string>{"KitFormatInfo", "KitFormatInfo", "KitFormatInfo"}));
}

using FormatMapFiles = CBridgeFileTest;

// Whatever the kit detects, the map turns into the value the library's own
// signature identification gives the same file, where both know it (the kit
// names every netpbm file by one id, which the map gives as PBM).
TEST_F(FormatMapFiles, KitDetectionAgreesWithTheLibrarysIdentification) {
    ASSERT_EQ(CImageGearCodec::CreateSingleton(), eErrNone);
    CImageGearCodec* codec = CImageGearCodec::Instance();
    // Counts the files that both sides could name, as the others leave the loop early without
    // being compared.
    int compared = 0;
    for (const char* name : {"q95.jpg", "rgba.tif", "multi.tif", "cmyk16.tif", "pal.gif", "rgb.ppm", "grey.pgm",
                             "bits.pbm", "rgb.ras", "rgb.tga"}) {
        SCOPED_TRACE(name);
        const std::string path = bridge_test::Fixture(name);
        int kitId = 0;
        ASSERT_EQ(KitDetectFile(path.c_str(), &kitId), 0);
        EQuorFileFormats byKit = eFormatNone;
        ASSERT_EQ(codec->IdentifyFile(path.c_str(), byKit), eErrNone);
        // The codec's answer must be the plain map lookup of the id the kit detected, which ties
        // IdentifyFile to the table tested above.
        EXPECT_EQ(byKit, CImageGearFormat(kitId).ImageGearToFileFormat());
        CQFileDisk file;
        file.SetFilePathname(path.c_str());
        EQuorFileFormats bySignature = eFormatNone;
        ASSERT_EQ(ImageTypeByQFile(&file, &bySignature), eErrNone);
        // eFormatNone from either side means it does not know the file, which is no disagreement,
        // so the file is passed over.
        if (byKit == eFormatNone || bySignature == eFormatNone) continue;
        ++compared;
        // Plain equality would fail here: for a PPM file the signature can say eFormatPPM, while
        // the map's first row for the shared kit id gives eFormatPBM. Each side is therefore
        // checked against what it is able to tell.
        if (kitId == kit::kFormatPnm) {
            EXPECT_TRUE(bySignature == eFormatPBM || bySignature == eFormatPGM || bySignature == eFormatPPM)
                << bySignature;
            EXPECT_EQ(byKit, eFormatPBM);
        } else {
            EXPECT_EQ(byKit, bySignature);
        }
    }
    // Keeps the test from passing on nothing: if one side answered eFormatNone for all ten files,
    // no comparison would have run. At least half of them must have been compared.
    EXPECT_GE(compared, 5);
    CImageGearCodec::DeleteSingleton();
}

}  // namespace
