// The flat JPEG entry points: streams that ImageMagick and Pillow wrote,
// compared with stb_image's pixels; streams written here, read by Pillow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "framework/files/QFileMemory.h"
#include "imagegear/jpgrwi.h"
#include "imagegear/tests/EntryTestSupport.h"
#include "pixel/DibIterator.h"

namespace {

using bridge_test::Fixture;
using bridge_test::kH;
using bridge_test::kW;
using bridge_test::Raw;
using entry_test::Bgr;
using kff_test::MaxSampleDifference;
using kff_test::ReadBytes;

// Adds nothing to the shared fixture. The last test of the file stands outside it, under another
// suite name, because it has to run without the codec and gtest does not let TEST and TEST_F share
// a suite.
class FlatJpeg : public entry_test::CEntryTest {};

// JPEGs of the fixtures' pixels by other encoders.
struct SFlatFiles {
    SFlatFiles() {
        // The trailing spaces matter: options and file names are appended to this prefix with no
        // other separator.
        const std::string c = std::string(kff_test::kConvert) + " " + Fixture("rgb.ppm") + " ";
        // The && chain stops at the first command that does not exit with 0, which leaves ok
        // false. Sampling 2x2 halves the chroma in both directions, so this file is the one
        // compared under the looser limits.
        ok = kff_test::RunTool(c + "-quality 90 -sampling-factor 2x2 " + dir.File("im420.jpg")) == 0 &&
             kff_test::RunTool(c + "-quality 97 -sampling-factor 1x1 -interlace JPEG " + dir.File("improg.jpg")) == 0 &&
             kff_test::RunTool(std::string(kff_test::kConvert) + " " + Fixture("grey.pgm") + " -quality 92 " +
                               dir.File("grey.jpg")) == 0;
    }
    // The function-local static runs the commands once, on the first call, and keeps their
    // temporary directory until the program ends.
    static SFlatFiles& Get() {
        static SFlatFiles made;
        return made;
    }
    // Initialised before the constructor's body runs, which already builds its output paths from
    // it.
    kff_test::CTempDir dir;
    bool ok = false;
};

// The format supplies just the bytes per pixel and must be the image's own. At 24 bits a row
// yields 24 / 8 * width = 3 * width bytes, which leaves out padding at the row's end; below 8 bits
// the division would give 0.
std::vector<uint8_t> Pixels(const CDibIterator& image, EPixelFormat format) {
    std::vector<uint8_t> out;
    CDibIterator view(image);
    for (int y = 0; y < view.GetHeight(); ++y) {
        BYTE* row = nullptr;
        // One row that cannot be had empties the whole result, so a caller that compares sizes
        // sees a failure and not a partial picture.
        if (view.GetRow(&row, y) != eErrNone) return {};
        out.insert(out.end(), row, row + GetFormatBitsPerPixel(format) / 8 * view.GetWidth());
    }
    return out;
}

// Opens the file for reading and closes it again, so the caller can pass the same object to
// another encode or decode afterwards.
std::vector<uint8_t> Stream(CQFileMemory& file) {
    file.Open(vcQFile::eOpenRead);
    std::vector<uint8_t> bytes(file.GetFileSize());
    if (!bytes.empty()) file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    file.Close();
    return bytes;
}

// Samples within 2 of stb_image's, a few in a thousand 3 off where chroma is subsampled.
void ExpectCloseToStb(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& stb, bool subsampled) {
    // A fatal failure here returns from this helper, not from the calling test. It keeps the loop
    // below from indexing past a shorter second vector.
    ASSERT_EQ(ours.size(), stb.size());
    size_t beyond = 0;
    for (size_t i = 0; i < ours.size(); ++i) beyond += std::abs(int(ours[i]) - int(stb[i])) > 2;
    EXPECT_LE(MaxSampleDifference(ours, stb), subsampled ? 3 : 2);
    // The allowance is an integer division: 12000 samples may have 12 beyond the limit, fewer than
    // 1000 may have none.
    EXPECT_LE(beyond, subsampled ? ours.size() / 1000 : 0u);
}

TEST_F(FlatJpeg, StreamsOfOtherEncodersDecodeInBothColourOrders) {
    ASSERT_TRUE(SFlatFiles::Get().ok);
    const struct {
        std::string path;
        bool subsampled;
    } cases[] = {{Fixture("q95.jpg"), false},
                 {SFlatFiles::Get().dir.File("im420.jpg"), true},
                 {SFlatFiles::Get().dir.File("improg.jpg"), false}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = ReadBytes(c.path);
        const std::vector<uint8_t> stb = entry_test::StbRgb(bytes);
        // The reference is decoded once per file, red first; for the blue-first pass it is
        // swapped, so both orders are held against the same picture.
        for (EColorOrder order : {eColorOrderBGR, eColorOrderRGB}) {
            CDibIterator out;
            ASSERT_EQ(DecodeFlatJPG(bytes.data(), static_cast<uint32_t>(bytes.size()), out, order), eErrNone)
                << c.path;
            ASSERT_EQ(out.GetWidth(), kW);
            ASSERT_EQ(out.GetHeight(), kH);
            ASSERT_EQ(out.GetNativePixelFormat(), ePixelRGB24);
            ExpectCloseToStb(Pixels(out, ePixelRGB24), order == eColorOrderRGB ? stb : Bgr(stb), c.subsampled);
        }
    }
    // A grey stream stays grey, in one byte a pixel.
    std::vector<uint8_t> grey = ReadBytes(SFlatFiles::Get().dir.File("grey.jpg"));
    CDibIterator out;
    ASSERT_EQ(DecodeFlatJPG(grey.data(), static_cast<uint32_t>(grey.size()), out, eColorOrderRGB), eErrNone);
    ASSERT_EQ(out.GetBitsPerPixel(), 8);
    std::vector<uint8_t> stbGrey;
    const std::vector<uint8_t> stb = entry_test::StbRgb(grey);
    // The reference comes as three bytes a pixel even for a grey stream, with equal values, so the
    // first of each triple is enough.
    for (size_t i = 0; i < stb.size(); i += 3) stbGrey.push_back(stb[i]);
    ExpectCloseToStb(Pixels(out, ePixelGrey8), stbGrey, false);
}

TEST_F(FlatJpeg, DecodeFailuresAreReported) {
    std::vector<uint8_t> bytes = ReadBytes(Fixture("q95.jpg"));
    CDibIterator held;
    ASSERT_EQ(DecodeFlatJPG(bytes.data(), static_cast<uint32_t>(bytes.size()), held, eColorOrderBGR), eErrNone);
    // Into a buffer that already holds an image: refused after decoding.
    EXPECT_EQ(DecodeFlatJPG(bytes.data(), static_cast<uint32_t>(bytes.size()), held, eColorOrderBGR),
              eErrAlreadyOpen);
    // Bytes that are no image, a stream cut short, nothing at all.
    std::vector<uint8_t> junk(300, 0x5A);
    // Unlike the junk, this keeps the opening marker of a valid stream, so a check of the
    // signature alone would not catch it.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 200);
    for (std::vector<uint8_t>* b : {&junk, &cut}) {
        CDibIterator out;
        // The exact code is left open for damaged data; what counts is that the call fails and the
        // output stays without an image.
        EXPECT_NE(DecodeFlatJPG(b->data(), static_cast<uint32_t>(b->size()), out, eColorOrderBGR), eErrNone);
        EXPECT_FALSE(out.IsValid());
    }
    CDibIterator out;
    // The length is 10 and not 0, so the null pointer is the one thing wrong with the stream.
    EXPECT_EQ(DecodeFlatJPG(nullptr, 10, out, eColorOrderBGR), eErrInvalidParameter);
    EXPECT_EQ(DecodeFlatJPGFromMemFile(nullptr, out, eColorOrderBGR), eErrInvalidParameter);
}

TEST_F(FlatJpeg, InformationWithoutPixels) {
    std::vector<uint8_t> bytes = ReadBytes(Fixture("q95.jpg"));
    SGraphicAttributes fromMemory, byName;
    ASSERT_EQ(DecodeFlatJPGInfo(bytes.data(), static_cast<uint32_t>(bytes.size()), &fromMemory), eErrNone);
    ASSERT_EQ(DecodeFlatJPGInfo(Fixture("q95.jpg").c_str(), &byName), eErrNone);
    for (const SGraphicAttributes* a : {&fromMemory, &byName}) {
        EXPECT_EQ(a->nWidth, kW);
        EXPECT_EQ(a->nHeight, kH);
        EXPECT_EQ(a->wBitCount, 24);
        EXPECT_EQ(a->dwFileSize, bytes.size());
    }
    // The cast selects the overload that takes a path; the same name also accepts bytes in memory
    // and a file object.
    EXPECT_EQ(DecodeFlatJPGInfo(static_cast<const char*>(nullptr), &byName), eErrInvalidParameter);
    EXPECT_EQ(DecodeFlatJPGInfo("", &byName), eErrInvalidParameter);
    // A name of 600 characters is turned down as a parameter, like the empty one, and not reported
    // as a missing file.
    EXPECT_EQ(DecodeFlatJPGInfo(std::string(600, 'a').c_str(), &byName), eErrInvalidParameter);
    EXPECT_EQ(DecodeFlatJPGInfo(bytes.data(), 0, &byName), eErrInvalidParameter);
    CQFileMemory file;
    EXPECT_EQ(DecodeFlatJPGInfo(&file, &byName, static_cast<QFILE_TYPE>(3)), eErrInvalidParameter);
}

TEST_F(FlatJpeg, RoundTripInBothColourOrders) {
    kff_test::CTempDir dir;
    const std::vector<uint8_t> rgb = Raw("rgb");
    for (EColorOrder order : {eColorOrderBGR, eColorOrderRGB}) {
        // The caller's bytes in its own order.
        const std::vector<uint8_t> mine = order == eColorOrderRGB ? rgb : Bgr(rgb);
        CDibIterator source;
        QmmHandle block = entry_test::MakeDib(kW, kH, ePixelRGB24, mine);
        ASSERT_EQ(source.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone), eErrNone);
        CQFileMemory file;
        ASSERT_EQ(EncodeFlatJPGMem(&file, source, 5, eVariantJpegStandard, eCompressionMathDefault, 1, order),
                  eErrNone);
        // The source is as it was; the file holds one whole stream.
        EXPECT_EQ(Pixels(source, ePixelRGB24), mine);
        const std::vector<uint8_t> stream = Stream(file);
        ASSERT_GT(stream.size(), 4u);
        // A JPEG stream starts with the marker FF D8 and ends with FF D9, so bytes after the end
        // marker would show here too.
        EXPECT_EQ(stream[0], 0xFF);
        EXPECT_EQ(stream[1], 0xD8);
        EXPECT_EQ(stream[stream.size() - 2], 0xFF);
        EXPECT_EQ(stream.back(), 0xD9);
        ASSERT_TRUE(kff_test::WriteBytes(dir.File("out.jpg"), stream));
        // Pillow sees the image's own colours at quality 95.
        EXPECT_LE(MaxSampleDifference(entry_test::PillowRgb(dir.File("out.jpg")), rgb), 8);

        CDibIterator back;
        // Encoder and decoder get the same order, so a swap missing from both would cancel out
        // here; the comparison through Pillow above is what would reveal it.
        ASSERT_EQ(DecodeFlatJPGFromMemFile(&file, back, order), eErrNone);
        EXPECT_LE(MaxSampleDifference(Pixels(back, ePixelRGB24), mine), 8);
    }
}

TEST_F(FlatJpeg, LevelsAndVariants) {
    kff_test::CTempDir dir;
    CDibIterator source;
    QmmHandle block = entry_test::MakeDib(kW, kH, ePixelRGB24, Bgr(Raw("rgb")));
    ASSERT_EQ(source.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone), eErrNone);
    CQFileMemory file;
    // The accepted range is 0 to 100 inclusive; these are the nearest values on either side.
    for (short level : {-1, 101}) {
        EXPECT_EQ(EncodeFlatJPGMem(&file, source, level, eVariantJpegStandard, eCompressionMathDefault, 1,
                                   eColorOrderBGR),
                  eErrInvalidParameter);
        // The refusal comes without output: the file is still empty afterwards.
        EXPECT_TRUE(Stream(file).empty());
    }
    CDibIterator empty;
    EXPECT_EQ(EncodeFlatJPGMem(&file, empty, 5, eVariantJpegStandard, eCompressionMathDefault, 1, eColorOrderBGR),
              eErrInvalidParameter);
    EXPECT_EQ(EncodeFlatJPGMem(nullptr, source, 5, eVariantJpegStandard, eCompressionMathDefault, 1, eColorOrderBGR),
              eErrInvalidParameter);

    // Level 100 is the lowest quality, 0 the highest; the progressive variant
    // makes a progressive stream, which Pillow reads as the same picture.
    size_t sizes[2] = {};
    int i = 0;
    // The order of the levels fixes the meaning of the slots: sizes[0] belongs to level 100,
    // sizes[1] to level 0, and the coarser stream must be the smaller.
    for (short level : {100, 0}) {
        CQFileMemory out;
        ASSERT_EQ(EncodeFlatJPGMem(&out, source, level, eVariantJpegStandard, eCompressionMathDefault, 1,
                                   eColorOrderBGR),
                  eErrNone);
        sizes[i++] = Stream(out).size();
    }
    EXPECT_LT(sizes[0], sizes[1]);
    CQFileMemory progressive;
    ASSERT_EQ(EncodeFlatJPGMem(&progressive, source, 10, eVariantJpegProgressive, eCompressionMathDefault, 0,
                               eColorOrderBGR),
              eErrNone);
    ASSERT_TRUE(kff_test::WriteBytes(dir.File("p.jpg"), Stream(progressive)));
    // Pillow sets this entry to 1 for a progressive stream; the default 0 is what a baseline
    // stream would print. The newline comes from print.
    EXPECT_EQ(kff_test::RunToolCapture(std::string(kff_test::kPython) +
                                       " -c \"import sys; from PIL import Image; "
                                       "print(Image.open(sys.argv[1]).info.get('progressive', 0))\" " +
                                       dir.File("p.jpg")),
              "1\n");
    // Level 10 is coarser than the 5 used for the round trip, hence a bound of 12 in place of 8.
    EXPECT_LE(MaxSampleDifference(entry_test::PillowRgb(dir.File("p.jpg")), Raw("rgb")), 12);

    // A 24-bit source only can be taken as red first.
    CDibIterator grey;
    QmmHandle greyBlock = entry_test::MakeDib(kW, kH, ePixelGrey8, Raw("grey"));
    ASSERT_EQ(grey.CreateFromDibHandle(greyBlock, CDibIterator::kWholeImage, 0, 0, ePixelNone), eErrNone);
    // The same source and level succeed just below with the other order, so the refusal is due to
    // the order.
    EXPECT_NE(EncodeFlatJPGMem(&file, grey, 5, eVariantJpegStandard, eCompressionMathDefault, 1, eColorOrderRGB),
              eErrNone);
    // An 8-bit grey picture is coded as a grey stream.
    ASSERT_EQ(EncodeFlatJPGMem(&file, grey, 5, eVariantJpegStandard, eCompressionMathDefault, 1, eColorOrderBGR),
              eErrNone);
    ASSERT_TRUE(kff_test::WriteBytes(dir.File("g.jpg"), Stream(file)));
    // L is Pillow's mode for a single 8-bit grey channel; a stream coded in colour would print
    // RGB.
    EXPECT_EQ(kff_test::RunToolCapture(std::string(kff_test::kPython) +
                                       " -c \"import sys; from PIL import Image; print(Image.open(sys.argv[1]).mode)\" " +
                                       dir.File("g.jpg")),
              "L\n");
    std::vector<uint8_t> pillowGrey;
    const std::vector<uint8_t> pillow = entry_test::PillowRgb(dir.File("g.jpg"));
    for (size_t i = 0; i < pillow.size(); i += 3) pillowGrey.push_back(pillow[i]);
    EXPECT_LE(MaxSampleDifference(pillowGrey, Raw("grey")), 12);
}

TEST_F(FlatJpeg, ToANamedFile) {
    kff_test::CTempDir dir;
    CDibIterator source;
    QmmHandle block = entry_test::MakeDib(kW, kH, ePixelRGB24, Bgr(Raw("rgb")));
    ASSERT_EQ(source.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone), eErrNone);
    // The test does not open the file itself; the encoder is handed an object that just carries a
    // name.
    CQFileDisk file(dir.File("named.jpg").c_str());
    ASSERT_EQ(EncodeFlatJPG(&file, source, 5, eVariantJpegStandard, eCompressionMathDefault, 1, eColorOrderBGR),
              eErrNone);
    // Pillow reads the file while the object is still in scope, so the encoder must have written
    // everything out by the time it returns.
    EXPECT_LE(MaxSampleDifference(entry_test::PillowRgb(dir.File("named.jpg")), Raw("rgb")), 8);
}

TEST(FlatJpegWithoutCodec, FailsWithoutTheProcessWideCodec) {
    std::vector<uint8_t> bytes = ReadBytes(Fixture("q95.jpg"));
    CDibIterator out;
    // The stream is valid and out is empty, so this is not the case of a buffer that already holds
    // an image, although the code returned is the same. The code alone does not tell a caller
    // which of the two happened.
    EXPECT_EQ(DecodeFlatJPG(bytes.data(), static_cast<uint32_t>(bytes.size()), out, eColorOrderBGR),
              eErrAlreadyOpen);
}

}  // namespace
