// The kit decoder object: what making and destroying one does to the kit's
// process-wide state, the three tables that turn kit codes into the library's,
// and the attribute, parameter, resolution, channel and page-count queries
// answered from what an open or load left in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagegear/ImageGearDecoder.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "platform/imagingkit/KitFake.h"

namespace {

using bridge_test::CBridgeFileTest;
using bridge_test::CBridgeTest;

// Shared helpers for the decoder tests. The tests set the decoder's members directly and then ask
// its queries, so a state that a real open or load would leave can be made in a line or two.
class ImageGearDecoder : public CBridgeTest {
protected:
    // A decoder as GetDecoder hands it out, released at the end.
    struct SDecoder {
        // The AddRef here is paired with the one Release in the destructor, so each scope holds
        // exactly one reference and the decoder's teardown can be observed right after the closing
        // brace.
        SDecoder() : p(new CImageGearDecoder) { p->AddRef(); }
        ~SDecoder() {
            if (p) p->Release();
        }
        CImageGearDecoder* operator->() { return p; }
        CImageGearDecoder* p;
    };
    // The caller owns the returned image. Most tests store it in m_hImage and leave the deletion
    // to the decoder's destructor. A failed creation is reported but the test goes on with
    // whatever handle came back, 0 at the start.
    static HIGEAR Image(int bits, DWORD compression = 0) {
        HIGEAR image = 0;
        EXPECT_EQ(KitImageCreate(4, 3, bits, compression, 0, &image), 0);
        return image;
    }
};

// Serves only as a non-null address to register, so that a later null in the kit's state shows
// that the decoder removed it.
int Progress(void*, int, unsigned) { return 1; }

TEST_F(ImageGearDecoder, MakingOneClearsTheKitCallbacksAndResetsReducedSizeLoads) {
    kit::InstallFake(kit::FakeScript());
    KitProgressCallbackSet(Progress, this);
    // Values 8 and 3 differ from the 1 and 0 expected below, so the checks can tell a real reset
    // from a control nobody had touched. Format 71 is not seeded, yet is expected to hold 1 as
    // well.
    IG_fltr_ctrl_set(21, "LOAD_SCALE_DENOM", 8, 4);
    IG_fltr_ctrl_set(100, "DISCARD_LEVELS", 3, 4);
    // Drops the setup calls, so that the list compared below holds what the constructor alone
    // asked of the kit.
    kit::ClearFakeLog();
    {
        SDecoder decoder;
        EXPECT_EQ(kit::GetState().callbacks.progress, nullptr);
        EXPECT_EQ(kit::ControlInt(21, "LOAD_SCALE_DENOM", 0), 1);
        EXPECT_EQ(kit::ControlInt(71, "LOAD_SCALE_DENOM", 0), 1);
        EXPECT_EQ(kit::ControlInt(100, "DISCARD_LEVELS", 0), 0);
        std::vector<std::string> calls;
        for (const kit::FakeCall& call : kit::FakeLog()) calls.push_back(call.function + "(" + call.args + ")");
        // Compares names, arguments and order together. A kit call added to the constructor,
        // removed from it or moved within it has to be matched here, including the JPEG2K
        // component check that comes before DISCARD_LEVELS is set.
        EXPECT_EQ(calls, (std::vector<std::string>{
                             "KitProgressCallbackSet(null,null)", "KitTagCallbackSet(null,null)",
                             "IG_fltr_metad_callback_set(null,null,null,null)",
                             "IG_fltr_ctrl_set(21,LOAD_SCALE_DENOM,1,4)", "IG_fltr_ctrl_set(71,LOAD_SCALE_DENOM,1,4)",
                             "IG_comm_comp_check(JPEG2K)", "IG_fltr_ctrl_set(100,DISCARD_LEVELS,0,4)",
                             "IG_comm_comp_check(CAD)", "IG_comm_comp_check(DGN)", "IG_comm_comp_check(HPGL)"}));

        // What a new decoder answers before any open.
        WORD count = 9;
        // The count starts at 9, so a 0 afterwards proves that the query wrote its answer and did
        // not merely return success.
        EXPECT_EQ(decoder->GetPageCount(&count), eErrNone);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(decoder->GetAlphaChannelCount(&count), eErrNone);
        EXPECT_EQ(count, 0);
        QmmHandle tree;
        EXPECT_EQ(decoder->GetExifTree(&tree), eErrNone);
        EXPECT_EQ(tree, QMM_NULL);
        // An address that must never be dereferenced; it is there so that the null expected below
        // can only come from the call.
        CMetadataItemList* items = reinterpret_cast<CMetadataItemList*>(1);
        EXPECT_EQ(decoder->GetMetadataItems(&items), eErrNone);
        EXPECT_EQ(items, nullptr);
        EXPECT_FALSE(decoder->IsColorConverted());
        SExtendedInfo extended;
        // Both members get wrong values first. The query has to fill in the record's size itself
        // and answer -1 for no transparent index, whatever the caller's record held.
        extended.dwSize = 0;
        extended.nTransparentIndex = 7;
        EXPECT_EQ(decoder->GetExtendedInfo(&extended), eErrNone);
        EXPECT_EQ(extended.dwSize, sizeof(SExtendedInfo));
        EXPECT_EQ(extended.nTransparentIndex, -1);
        // A negative tm_isdst is the C library's way of leaving the daylight saving question to
        // mktime, so a creation time filled in later is not forced to either answer.
        EXPECT_EQ(decoder->m_infoRead.tmCreated.tm_isdst, -1);
        EXPECT_EQ(decoder->m_rasterSize.dwSize, 16u);
        // Registers a callback again while the decoder is alive, since the constructor has already
        // cleared the first one. With the log emptied too, what is checked after the brace belongs
        // to the destructor.
        KitProgressCallbackSet(Progress, this);
        kit::ClearFakeLog();
    }
    // Going away deletes nothing it never loaded, and takes the callbacks away again.
    EXPECT_EQ(kit::FakeLoggedFunctions(),
              (std::vector<std::string>{"KitProgressCallbackSet", "KitTagCallbackSet", "IG_fltr_metad_callback_set"}));
    EXPECT_EQ(kit::GetState().callbacks.progress, nullptr);
}

// Two images and a document are planted in the decoder's members. The validity checks stand
// outside the inner scope because the handles are still in use until the decoder's last reference
// goes.
TEST_F(ImageGearDecoder, GoingAwayDeletesItsKitImagesAndDocument) {
    HIGEAR image = Image(24), thumbnail = Image(8);
    HIGDOC doc = 0;
    ASSERT_EQ(KitDocCreate(2, &doc), 0);
    {
        SDecoder decoder;
        decoder->m_hImage = image;
        decoder->m_hThumbnail = thumbnail;
        decoder->m_hPageDocument = doc;
    }
    EXPECT_FALSE(KitImageIsValid(image));
    EXPECT_FALSE(KitImageIsValid(thumbnail));
    EXPECT_FALSE(KitDocIsValid(doc));
}

TEST_F(ImageGearDecoder, KitErrorsMapToTheLibrarysCodes) {
    SDecoder decoder;
    // Most rows give one answer for both formats. Where the columns differ the file's format
    // decides: -2460 is 531 for a TIFF but 202 for the JPEG tried here. Code 0 maps to 0 even
    // though the caller reports errors.
    const struct {
        int kit;
        int tiff, other;
    } kCases[] = {
        {-3450, 210, 210}, {-9700, 596, 596}, {-3443, 211, 211}, {-3442, 204, 204}, {-3441, 217, 217},
        {-3440, 201, 201}, {-2460, 531, 202}, {-4700, 537, 202}, {-2413, 537, 202}, {-2394, 213, 213},
        {-2113, 100, 100}, {-2010, 103, 103}, {-1000, 102, 102}, {-2002, 603, 603}, {-2001, 603, 603},
        {-2000, 603, 603}, {-4100, 202, 202}, {0, 0, 0},
    };
    for (const auto& c : kCases) {
        for (int format : {kit::kFormatTiff, kit::kFormatJpeg}) {
            decoder->m_format.m_nFormat = format;
            // Without the clear, the record left by the previous round would come first and decide
            // the answer for this one.
            KitErrorListClear();
            KitErrorRecordAdd("Kit", 1, c.kit, 0, 0);
            KitErrorRecordAdd("Kit", 2, -1000, 0, 0);  // only the first counts
            EXPECT_EQ(decoder->CheckKitError(2).GetCode(), format == kit::kFormatTiff ? c.tiff : c.other)
                << c.kit << " for kit format " << format;
            // No errors reported: success, whatever the list holds.
            EXPECT_EQ(decoder->CheckKitError(0), eErrNone);
            // A negative error count is treated like 0, although the list still holds two records
            // at this point.
            EXPECT_EQ(decoder->CheckKitError(-3), eErrNone);
        }
    }
}

TEST_F(ImageGearDecoder, CompressionAndFormatErrorTablesAnswerTheirRows) {
    SDecoder decoder;
    // Pairs of the kit's code and the expected answer. Several kit codes can share one answer: 1
    // and 7 both give 8, 22 and 25 both give 13. Codes without a row of their own, such as 99,
    // give 0.
    const std::pair<uint32_t, uint32_t> kCompression[] = {{0, 1},  {1, 8},   {2, 6},   {3, 3},  {4, 5},
                                                          {5, 4},  {6, 12},  {7, 8},   {8, 10}, {22, 13},
                                                          {25, 13}, {9, 0},  {23, 0},  {99, 0}};
    for (const auto& [kit, ours] : kCompression) {
        decoder->m_nKitCompression = kit;
        EXPECT_EQ(decoder->GetCompression(), ours) << kit;
    }
    // The three portable map formats share 326. Formats without a code of their own, here none,
    // RAW and 53, get 103.
    const std::pair<EQuorFileFormats, int> kFormatCodes[] = {
        {eFormatBMP, 300},  {eFormatCGM, 332},  {eFormatCISRLE, 301}, {eFormatJPEG, 309}, {eFormatJPEG2000, 344},
        {eFormatPNG, 551},  {eFormat50, 571},   {eFormatTIFF, 318},   {eFormatPBM, 326},  {eFormatPGM, 326},
        {eFormatPPM, 326},  {eFormat101, 322},  {eFormat108, 324},    {eFormat500, 328},  {eFormatGIF, 304},
        {eFormatNone, 103}, {eFormatLMD, 331},  {eFormatRAW, 103},    {eFormatTGA, 317},  {eFormat53, 103},
    };
    for (const auto& [format, code] : kFormatCodes) {
        EXPECT_EQ(decoder->GetFormatErrorCode(format), code) << format;
    }
}

TEST_F(ImageGearDecoder, FormatParametersFollowTheFilesFormat) {
    SDecoder decoder;
    // Stored values that the cases then keep or drop. JPEG rows must answer 0 for compression
    // math, subsampling and colour order, while the others hand 3, 0x0201 and 1 through.
    decoder->m_info.oEncodeParms.nVariant = 5;
    decoder->m_info.oEncodeParms.nCompression = 77;
    decoder->m_info.oEncodeParms.nCompressionMath = 3;
    decoder->m_info.oEncodeParms.wChromaSubsampling = 0x0201;
    decoder->m_info.oEncodeParms.nColorOrder = 1;
    decoder->m_nKitCompression = 2;
    // Kit compression 2 becomes 6 by the table tested above. For the portable maps the variant is
    // derived from it: code 23 gives compression 0 and variant 90, code 2 gives 6 and variant 91.
    // JPEG 2000 reports version 1 unless the file is a bare codestream, and format 66 reports
    // compression 1 whatever the kit said.
    const struct {
        int kit;
        uint32_t kitCompression;
        bool codestream;
        EQuorFileFormats format;
        int32_t compression, variant;
        uint16_t version;
    } kCases[] = {
        {kit::kFormatTiff, 2, false, eFormatTIFF, 6, 5, 0},
        {kit::kFormatJpegExif, 2, false, eFormatJPEG, 77, 5, 0},  // the file's own compression kept
        {kit::kFormatJpeg2000, 2, false, eFormatJPEG2000, 6, 5, 1},
        {kit::kFormatJpeg2000, 2, true, eFormatJPEG2000, 6, 5, 0},
        {kit::kFormatPnm, 23, false, eFormatPBM, 0, 90, 0},
        {kit::kFormatPnm, 2, false, eFormatPBM, 6, 91, 0},
        {66, 2, false, eFormat54, 1, 5, 0},
    };
    // One decoder serves all rows. The last one expects variant 5 again after two rows answered 90
    // and 91, so the derived variant goes into the caller's record and not back into the stored
    // parameters.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kit);
        decoder->m_format.m_nFormat = c.kit;
        decoder->m_nKitCompression = c.kitCompression;
        decoder->m_info.oEncodeParms.bCodestream = c.codestream;
        SEncodeParms parms;
        ASSERT_EQ(decoder->GetEncodeParms(&parms), eErrNone);
        EXPECT_EQ(parms.nFormat, c.format);
        EXPECT_EQ(parms.nCompression, c.compression);
        EXPECT_EQ(parms.nVariant, c.variant);
        EXPECT_EQ(parms.nVersion, c.version);
        const bool jpeg = c.format == eFormatJPEG;
        EXPECT_EQ(parms.bSaveExif, jpeg ? 1 : 0);
        EXPECT_EQ(parms.bJpegFlag, jpeg ? 1 : 0);
        EXPECT_EQ(parms.nCompressionMath, jpeg ? 0 : 3);
        EXPECT_EQ(parms.wChromaSubsampling, jpeg ? 0 : 0x0201);
        EXPECT_EQ(parms.nColorOrder, jpeg ? 0u : 1u);
    }
}

TEST_F(ImageGearDecoder, AttributesComeFromThePageHeader) {
    SDecoder decoder;
    BITMAPINFOHEADER& h = decoder->m_bmihFirstPage;
    h.biWidth = 640;
    h.biHeight = 480;
    h.biPlanes = 1;
    h.biSizeImage = 921600;
    // 2835 per metre times 0.0254 is 72.009 per inch; the exact 72.0 expected below shows that the
    // answer is rounded.
    h.biXPelsPerMeter = 2835;
    // Up to 24 bits the count is two to the power of the depth. 32 bits answers 1 and 48 bits
    // answers 65536, so the value cannot be had by a plain shift.
    const std::pair<int, uint32_t> kColours[] = {{1, 2}, {8, 256}, {16, 65536}, {24, 16777216}, {32, 1}, {48, 65536}};
    for (const auto& [bits, colours] : kColours) {
        h.biBitCount = static_cast<WORD>(bits);
        // Three pages for the 8-bit row alone, so that bMultiPage is seen both set and clear.
        decoder->m_nPageCount = bits == 8 ? 3 : 1;
        SGraphicAttributes a;
        ASSERT_EQ(decoder->GetGraphicAttributes(&a), eErrNone);
        EXPECT_EQ(a.dwSize, sizeof(SGraphicAttributes));
        EXPECT_EQ(a.nWidth, 640);
        EXPECT_EQ(a.nHeight, 480);
        EXPECT_EQ(a.wBitCount, bits);
        EXPECT_EQ(a.wStoredBitCount, bits);
        EXPECT_EQ(a.wPlanes, 1);
        EXPECT_EQ(a.nColors, colours) << bits;
        EXPECT_EQ(a.dwImageSize, 921600u);
        EXPECT_EQ(a.nLayerCount, 1u);
        EXPECT_EQ(a.bMultiPage, bits == 8);
        EXPECT_EQ(a.bGreyscale, 0);
        // No kit image and nothing stored: the header's pixels per metre, per inch.
        EXPECT_DOUBLE_EQ(a.dResolution, 72.0);
        EXPECT_EQ(a.nResolutionUnit, 1u);
    }
    // A stored resolution wins while there is no kit image.
    decoder->m_info.oAttributes.dResolution = 150.0;
    decoder->m_info.oAttributes.nResolutionUnit = 2;
    SResolution r{};
    ASSERT_EQ(decoder->GetResolution(&r), eErrNone);
    EXPECT_DOUBLE_EQ(r.dResolution, 150.0);
    EXPECT_EQ(r.nResolutionUnit, 2u);

    // With a grey kit image, 8 and 16 bits are reported as grey.
    decoder->m_hImage = Image(16);
    // The loop above left 48 here. The reported depth comes from this header and not from the kit
    // image, so both have to say 16 for the grey answer.
    h.biBitCount = 16;
    SGraphicAttributes a;
    ASSERT_EQ(decoder->GetGraphicAttributes(&a), eErrNone);
    EXPECT_EQ(a.bGreyscale, 1);
}

TEST_F(ImageGearDecoder, ResolutionOfAKitImageByItsUnit) {
    SDecoder decoder;
    decoder->m_hImage = Image(24);
    // Unit 3 is per inch and 4 per centimetre; the other units are scaled to one of these, as 2835
    // per metre gives 28.35 per centimetre. When both pairs are usable the first wins, 300 over
    // 150. A BMP is turned into inches and rounded to one decimal: 118 times 2.54 is 299.72,
    // reported as 299.7.
    const struct {
        int kitFormat;
        int xNum, xDen, yNum, yDen, unit;
        double value;
        uint32_t ours;
    } kCases[] = {
        {kit::kFormatTiff, 300, 1, 150, 1, 3, 300.0, 1},
        {kit::kFormatTiff, 1181, 10, 0, 1, 4, 118.1, 2},
        {kit::kFormatTiff, 2835, 1, 0, 0, 2, 28.35, 2},   // per metre
        {kit::kFormatTiff, 5, 1, 0, 0, 5, 0.5, 1},        // per ten inches
        {kit::kFormatTiff, 25, 1, 0, 0, 6, 2.5, 2},       // per ten centimetres
        {kit::kFormatTiff, 72, 1, 72, 1, 1, 72.0, 0},     // no unit
        {kit::kFormatTiff, 72, 0, 96, 1, 3, 96.0, 1},     // the first pair unusable: the second
        {kit::kFormatTiff, 0, 1, 0, 1, 3, 0.0, 1},
        {kit::kFormatBmp, 2835, 1, 0, 0, 2, 72.0, 1},     // per centimetre shown per inch
        {kit::kFormatBmp, 118, 1, 0, 0, 4, 299.7, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.xNum) + "/" + std::to_string(c.xDen) + " unit " + std::to_string(c.unit));
        decoder->m_format.m_nFormat = c.kitFormat;
        // Straight into the kit's image: the stand-in's own setter knows fewer units than the bridge reads.
        kit::Image* im = kit::FindImage(decoder->m_hImage);
        ASSERT_NE(im, nullptr);
        im->xResNum = c.xNum, im->xResDen = c.xDen, im->yResNum = c.yNum, im->yResDen = c.yDen, im->resUnit = c.unit;
        SResolution r{};
        ASSERT_EQ(decoder->GetResolution(&r), eErrNone);
        EXPECT_NEAR(r.dResolution, c.value, 1e-9);
        EXPECT_EQ(r.nResolutionUnit, c.ours);
    }
}

TEST_F(ImageGearDecoder, AlphaChannelsAndPagesByWhatTheLoadLeft) {
    SDecoder decoder;
    WORD count = 0;
    // A kit image of a format with extra channels: the kit's count.
    decoder->m_format.m_nFormat = kit::kFormatTiff;
    // The same 32-bit image answers 1 under TIFF and 0 under GIF below, so the format is what
    // decides whether the kit is asked.
    decoder->m_hImage = Image(32);
    ASSERT_EQ(decoder->GetAlphaChannelCount(&count), eErrNone);
    EXPECT_EQ(count, 1);
    // A format without: what the callback loads made.
    decoder->m_format.m_nFormat = kit::kFormatGif;
    ASSERT_EQ(decoder->GetAlphaChannelCount(&count), eErrNone);
    EXPECT_EQ(count, 0);
    // The handle is zeroed after the delete because the decoder's destructor deletes whatever
    // m_hImage still names.
    KitImageDelete(decoder->m_hImage);
    decoder->m_hImage = 0;
    decoder->m_io.oAlpha.Create(2, 2, ePixelGrey8);
    ASSERT_EQ(decoder->GetAlphaChannelCount(&count), eErrNone);
    EXPECT_EQ(count, 1);
    // The alpha made above is still there, yet the answer is 2 and not 3: the list of extra
    // channels replaces the single alpha in the count.
    decoder->m_io.vecExtraChannels.resize(2);
    ASSERT_EQ(decoder->GetAlphaChannelCount(&count), eErrNone);
    EXPECT_EQ(count, 2);

    // Without an image the stored count is the answer for TIFF and GIF, while a JPEG is held to
    // one page, 5 becoming 1 and 0 staying 0. Once an image is loaded, a TIFF counts as one page
    // but a GIF keeps its 4.
    const struct {
        int kitFormat;
        uint32_t pages;
        bool image;
        WORD expected;
    } kPages[] = {
        {kit::kFormatTiff, 5, false, 5}, {kit::kFormatGif, 4, false, 4}, {kit::kFormatJpeg, 5, false, 1},
        {kit::kFormatJpeg, 0, false, 0}, {kit::kFormatTiff, 5, true, 1}, {kit::kFormatGif, 4, true, 4},
        {kit::kFormatGif, 1, true, 1},
    };
    for (const auto& c : kPages) {
        decoder->m_format.m_nFormat = c.kitFormat;
        decoder->m_nPageCount = c.pages;
        decoder->m_hImage = c.image ? Image(24) : 0;
        ASSERT_EQ(decoder->GetPageCount(&count), eErrNone);
        EXPECT_EQ(count, c.expected) << c.kitFormat << " with " << c.pages;
        if (c.image) KitImageDelete(decoder->m_hImage);
        decoder->m_hImage = 0;
    }
    // A page document answers for itself.
    ASSERT_EQ(KitDocCreate(7, &decoder->m_hPageDocument), 0);
    // The last row left a GIF with one page, so a 7 can only come from the document. The decoder
    // deletes that document when it goes.
    ASSERT_EQ(decoder->GetPageCount(&count), eErrNone);
    EXPECT_EQ(count, 7);
}

TEST_F(ImageGearDecoder, AGifOfVariant40NeverNamesATransparentIndex) {
    SDecoder decoder;
    decoder->m_info.oExtendedInfo.nTransparentIndex = 5;
    decoder->m_format.m_nFormat = kit::kFormatGif;
    SExtendedInfo info;
    // Variant 41 goes first to show that the stored index 5 is handed out, so the -1 for variant
    // 40 is due to the variant. GIF 87a, the version the encoder writes for variant 40, has no
    // transparent index.
    decoder->m_info.oEncodeParms.nVariant = 41;
    ASSERT_EQ(decoder->GetExtendedInfo(&info), eErrNone);
    EXPECT_EQ(info.nTransparentIndex, 5);
    decoder->m_info.oEncodeParms.nVariant = 40;
    ASSERT_EQ(decoder->GetExtendedInfo(&info), eErrNone);
    EXPECT_EQ(info.nTransparentIndex, -1);
    EXPECT_EQ(decoder->GetExtendedInfo(nullptr), eErrInvalidParameter);
}

using ImageGearDecoderFiles = CBridgeFileTest;

TEST_F(ImageGearDecoderFiles, ExifFilesAreThoseTheKitTakesForExifJpegOrTiffOrRaw) {
    // The reference is kept by hand because SDecoder is a protected member of the other fixture.
    // The checks are EXPECTs, which do not return early, so the Release at the end is reached even
    // after one fails.
    CImageGearDecoder* decoder = new CImageGearDecoder;
    decoder->AddRef();
    EXPECT_TRUE(decoder->IsExifFile(bridge_test::Fixture("exif.jpg").c_str()));
    EXPECT_FALSE(decoder->IsExifFile(bridge_test::Fixture("q95.jpg").c_str()));
    EXPECT_FALSE(decoder->IsExifFile(bridge_test::Fixture("pal.gif").c_str()));
    // A missing file and a null path answer plain false, so callers can ask without testing the
    // path first.
    EXPECT_FALSE(decoder->IsExifFile(bridge_test::Fixture("missing.jpg").c_str()));
    EXPECT_FALSE(decoder->IsExifFile(nullptr));
    decoder->Release();
}

}  // namespace
