// The kit decoder's opens, loads and exports over files that independent
// tools made, and the kit's process-wide state after each of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "imagegear/ImageGearDecoder.h"
#include "metadata/CExif.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "imagegear/tests/EntryTestSupport.h"
#include "pixel/DibIterator.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/imagingkit/KitFake.h"
#include "platform/memory/LockedBlock.h"

namespace {

using bridge_test::Fixture;
using bridge_test::kH;
using bridge_test::kW;
using bridge_test::Raw;

// SMoreFiles embeds this profile in adobe.tif, and the colour test gives the same path to transicc
// as its input profile. Both sides of that comparison must use the same file, or the expected
// pixels would describe a different conversion from the one the decoder makes.
constexpr const char* kAdobeProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

// Files made here from the bridge's fixtures.
struct SMoreFiles {
    // Runs four convert commands joined by &&, so the first non-zero exit stops the rest and
    // leaves ok false. The commands write adobe.tif (rgb.ppm with the profile embedded), big.jpg
    // (forced to 400 x 300, the ! dropping the aspect ratio), anim.gif (the pages of multi.tif as
    // frames) and trans.gif (black made transparent).
    SMoreFiles() {
        const std::string c = std::string(kff_test::kConvert) + " ";
        const std::string ppm = Fixture("rgb.ppm");
        ok = kff_test::RunTool(c + ppm + " -profile " + kAdobeProfile + " " + dir.File("adobe.tif")) == 0 &&
             kff_test::RunTool(c + ppm + " -resize 400x300! -quality 92 " + dir.File("big.jpg")) == 0 &&
             kff_test::RunTool(c + Fixture("multi.tif") + " -delay 10 " + dir.File("anim.gif")) == 0 &&
             kff_test::RunTool(c + ppm + " -transparent black " + dir.File("trans.gif")) == 0;
    }
    // The local static is built on the first call, so the tools run once per test process and the
    // tests share the files. Tests must treat these files as read-only, because a change would
    // carry over to whichever test runs next.
    static SMoreFiles& Get() {
        static SMoreFiles made;
        return made;
    }
    std::string Path(const std::string& name) const { return dir.File(name); }
    // Declared ahead of ok and built before the constructor body runs, so the directory exists by
    // the time the tools write into it.
    kff_test::CTempDir dir;
    bool ok = false;
};

// Holds one counted reference to a decoder for the length of a scope: AddRef straight after new,
// Release in the destructor. Tests that leave early through an ASSERT still give the reference
// back. The operator-> lets tests call the decoder and read its public members as through a plain
// pointer.
struct SDecoder {
    SDecoder() : p(new CImageGearDecoder) { p->AddRef(); }
    ~SDecoder() { p->Release(); }
    CImageGearDecoder* operator->() { return p; }
    CImageGearDecoder* p;
};

// What a tool says of a file's first frame: width, height, depth per channel, frames.
std::vector<int> Identify(const std::string& path) {
    // The format prints one line per frame, and the stream is read for four numbers, so the lines
    // of later frames are ignored. The doubled backslash reaches identify as \n, which it turns
    // into the line break itself.
    std::istringstream in(kff_test::RunToolCapture("/usr/bin/identify -format '%w %h %z %n\\n' '" + path + "'"));
    // Starts from -1 so that a tool that printed nothing leaves values no real width, height or
    // page count can match, and the comparison fails instead of passing on zeros.
    std::vector<int> values(4, -1);
    for (int& v : values) in >> v;
    return values;
}

// Pixels of a DIB block as rows of blue, green, red (top row first), and its size.
std::vector<uint8_t> DibPixels(const QmmHandle& block, int* width = nullptr, int* height = nullptr,
                               EPixelFormat format = ePixelRGB24) {
    // The iterator opened here checks that the block is readable in the wanted format and supplies
    // the size; the samples come from entry_test::DibPixels. On failure the result is empty and
    // the width and height outputs are not written, so callers that need a picture check for
    // emptiness or compare with non-empty data.
    CDibIterator dib;
    if (dib.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, format) != eErrNone) return {};
    if (width) *width = dib.GetWidth();
    if (height) *height = dib.GetHeight();
    return entry_test::DibPixels(block, format);
}

using entry_test::Bgr;
using entry_test::RowPixels;

using kff_test::MaxSampleDifference;

// The kit as no decoder call left it: no callbacks, option 7 at 1, full-size loads.
void ExpectKitAtRest() {
    // Reads the kit's global state directly, since callbacks, option 7 and the load controls
    // outlive any one decoder. Tests call this while their decoder is still in scope, so the state
    // has to be restored by the time the call under test returns and not when the decoder is
    // released.
    const kit::Callbacks& cb = kit::GetState().callbacks;
    EXPECT_EQ(cb.progress, nullptr);
    EXPECT_EQ(cb.tag, nullptr);
    EXPECT_EQ(cb.metaAdd, nullptr);
    EXPECT_EQ(cb.iccLoad, nullptr);
    int option7 = 0;
    KitGlobalOptionGet(7, &option7);
    EXPECT_EQ(option7, 1);
    // Formats 21 and 71 are the two whose LOAD_SCALE_DENOM a JPEG load sets, and 100 is the one
    // whose DISCARD_LEVELS a JPEG 2000 load sets, as the cases of
    // ReducedSizeControlsFollowTheRasterSize show. A denominator of 1 and 0 dropped levels mean
    // full size; a value left behind would shrink the next load in the process.
    EXPECT_EQ(kit::ControlInt(21, "LOAD_SCALE_DENOM", 1), 1);
    EXPECT_EQ(kit::ControlInt(71, "LOAD_SCALE_DENOM", 1), 1);
    EXPECT_EQ(kit::ControlInt(100, "DISCARD_LEVELS", 0), 0);
}

// Fixture for tests that read real files. It adds the files of SMoreFiles to those of the bridge's
// own fixture, and puts the process-wide colour manager back to its start before each test.
class DecoderLoad : public bridge_test::CBridgeFileTest {
protected:
    void SetUp() override {
        // The base set-up runs first. A failed ASSERT below makes googletest skip the test body,
        // so no test runs against files that were not made.
        bridge_test::CBridgeFileTest::SetUp();
        ASSERT_TRUE(SMoreFiles::Get().ok) << "the fixture tools failed";
        // EmbeddedProfileConvertsAsLittleCmsDoes ends with the shared colour manager ignoring
        // embedded profiles. Without this reset the outcome of later tests would depend on the
        // order they run in.
        CColorManager::Instance()->Reset();
    }
    static std::string More(const std::string& name) { return SMoreFiles::Get().Path(name); }
};

// Opens each file with no format named and compares size and page count with what identify prints.
// The bit count comes from the table and not from the tool, because identify gives depth per
// channel while the header holds bits per pixel: 8 per channel is 24 for q95.jpg but 8 for the
// indexed pal.gif.
TEST_F(DecoderLoad, OpenReportsWhatTheToolsReport) {
    const struct {
        std::string path;
        int bits;  // the header's bits per pixel
    } kCases[] = {
        {Fixture("q95.jpg"), 24}, {Fixture("multi.tif"), 24}, {Fixture("pal.gif"), 8}, {Fixture("rgb.ppm"), 24},
        {Fixture("grey.pgm"), 8}, {Fixture("rgba.tif"), 32}, {Fixture("grey16.tif"), 16}, {More("anim.gif"), 8},
        {Fixture("cmyk.tif"), 24},  // CMYK is reported as 24 bits
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        SDecoder decoder;
        ASSERT_EQ(decoder->OpenFile(c.path.c_str(), eFormatNone, false, false), eErrNone);
        const std::vector<int> tool = Identify(c.path);
        EXPECT_EQ(decoder->m_bmihFirstPage.biWidth, tool[0]);
        EXPECT_EQ(decoder->m_bmihFirstPage.biHeight, tool[1]);
        EXPECT_EQ(decoder->m_bmihFirstPage.biBitCount, c.bits);
        EXPECT_EQ(static_cast<int>(decoder->m_nPageCount), tool[3]);
        ExpectKitAtRest();
    }
}

// A null name and an empty name are refused with the same code, even though a format is given. A
// real JPEG named as TIFF fails with code 318, and the same decoder then opens the file under its
// right format, so a failed open does not spoil the object for the next one.
TEST_F(DecoderLoad, OpenChecksTheFormatTheHostNamed) {
    SDecoder decoder;
    const std::string jpeg = Fixture("q95.jpg");
    EXPECT_EQ(decoder->OpenFile(nullptr, eFormatJPEG, false, false), eErrNoFileName);
    EXPECT_EQ(decoder->OpenFile("", eFormatJPEG, false, false), eErrNoFileName);
    EXPECT_EQ(decoder->OpenFile(jpeg.c_str(), eFormatTIFF, false, false).GetCode(), 318);
    ExpectKitAtRest();
    ASSERT_EQ(decoder->OpenFile(jpeg.c_str(), eFormatJPEG, false, false), eErrNone);
    EXPECT_EQ(decoder->GetFileFormat(), eFormatJPEG);
    // Detected as whatever it is when no format is named.
    ASSERT_EQ(decoder->OpenFile(Fixture("multi.tif").c_str(), eFormatNone, false, false), eErrNone);
    EXPECT_EQ(decoder->GetFileFormat(), eFormatTIFF);
}

// The load keeps the profile's description string in the encode parameters but leaves the data
// pointer null and the size 0. Code that reads these parameters after a load can show the name,
// but cannot find the profile's bytes there.
TEST_F(DecoderLoad, LoadNamesTheEmbeddedProfileAndKeepsNoCopyOfIt) {
    SDecoder decoder;
    ASSERT_EQ(decoder->LoadFile(More("adobe.tif").c_str(), nullptr, false, false, nullptr, nullptr, false), eErrNone);
    const SEncodeParms& parms = decoder->m_info.oEncodeParms;
    EXPECT_STREQ(parms.szProfileName, "Compatible with Adobe RGB (1998)");
    EXPECT_EQ(parms.aProfileData.Get(), nullptr);
    EXPECT_EQ(parms.nProfileSize, 0u);
    ExpectKitAtRest();
}

TEST_F(DecoderLoad, WholeLoadsGiveTheToolsPixels) {
    const struct {
        std::string path;
        std::vector<uint8_t> expected;
        // Largest difference allowed for one sample. Lossless sources must match exactly; the JPEG
        // may be off by 6 because its compression changes the samples.
        int tolerance;
    } kCases[] = {
        {Fixture("rgb.ppm"), Bgr(Raw("rgb")), 0},
        {Fixture("q95.jpg"), Bgr(Raw("rgb")), 6},
        {Fixture("rgba.tif"), {}, 0},  // checked against its colour samples below
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        SDecoder decoder;
        ASSERT_EQ(decoder->LoadFile(c.path.c_str(), nullptr, false, false, nullptr, nullptr, false), eErrNone);
        std::vector<uint8_t> pixels;
        // A load leaves its picture in one of two places: a kit image in m_hImage, or rows held by
        // the decoder. The test asks for whichever is there, GetDib for the first and GetImageRows
        // for the second, and brings both to the same blue, green, red layout before comparing.
        if (decoder->m_hImage) {
            QmmHandle dib;
            ASSERT_EQ(decoder->GetDib(&dib, true), eErrNone);
            pixels = DibPixels(dib);
        } else {
            CRowIterator rows;
            ASSERT_EQ(decoder->GetImageRows(rows, true), eErrNone);
            pixels = RowPixels(rows, ePixelRGB24);
        }
        std::vector<uint8_t> expected = c.expected;
        // An empty expectation stands for the file with alpha. Its raw samples are red, green,
        // blue, alpha, so every fourth byte is dropped and the other three are turned round: 10,
        // 20, 30, 255 becomes 30, 20, 10.
        if (expected.empty()) {
            const std::vector<uint8_t> rgba = Raw("rgba");
            for (size_t i = 0; i + 3 < rgba.size(); i += 4) expected.insert(expected.end(), {rgba[i + 2], rgba[i + 1], rgba[i]});
        }
        EXPECT_LE(MaxSampleDifference(pixels, expected), c.tolerance);
        EXPECT_EQ(decoder->m_bmihFirstPage.biWidth, kW);
        EXPECT_EQ(decoder->m_bmihFirstPage.biHeight, kH);
        ExpectKitAtRest();
    }
}

// The alpha channel of an RGBA file is counted apart from the colour and comes out as an 8-bit
// grey DIB of its own. Channel indexes start at 0, so a count of 1 means index 0 is the one that
// exists.
TEST_F(DecoderLoad, AlphaChannelsComeOutByIndex) {
    SDecoder decoder;
    ASSERT_EQ(decoder->LoadFile(Fixture("rgba.tif").c_str(), nullptr, false, false, nullptr, nullptr, false), eErrNone);
    ASSERT_TRUE(decoder->m_hImage);
    WORD count = 0;
    ASSERT_EQ(decoder->GetAlphaChannelCount(&count), eErrNone);
    ASSERT_EQ(count, 1);
    QmmHandle alpha;
    ASSERT_EQ(decoder->GetAlphaChannelDib(0, alpha), eErrNone);
    CDibIterator mask;
    ASSERT_EQ(mask.CreateFromDibHandle(alpha, CDibIterator::kWholeImage, 0, 0, ePixelGrey8), eErrNone);
    std::vector<uint8_t> got;
    // Copies exactly GetWidth() bytes from each row, so any padding at the end of a DIB row stays
    // out of the comparison with the tightly packed raw samples.
    for (int y = 0; y < mask.GetHeight(); ++y) {
        BYTE* row = nullptr;
        ASSERT_EQ(mask.GetRow(&row, y), eErrNone);
        got.insert(got.end(), row, row + mask.GetWidth());
    }
    EXPECT_EQ(got, Raw("alpha"));
    // A second index is another channel, and this image has none.
    QmmHandle second;
    // Asking for a channel past the last one succeeds and leaves the handle empty. A caller
    // therefore has to test the handle as well as the return code, unlike GetPageDib and GetFrame,
    // which return an error for an index out of range.
    EXPECT_EQ(decoder->GetAlphaChannelDib(1, second), eErrNone);
    EXPECT_FALSE(second);
}

TEST_F(DecoderLoad, MultiPageTiffPagesByIndex) {
    SDecoder decoder;
    ASSERT_EQ(decoder->LoadFile(Fixture("multi.tif").c_str(), nullptr, false, false, nullptr, nullptr, false),
              eErrNone);
    // A multi-page file loaded this way is held as a page document, from which GetPageDib takes
    // pages one at a time in any order.
    ASSERT_TRUE(decoder->m_hPageDocument);
    EXPECT_EQ(decoder->m_nPageCount, 3u);
    for (WORD page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        QmmHandle dib;
        ASSERT_EQ(decoder->GetPageDib(page, &dib), eErrNone);
        // Page indexes start at 0 while the raw fixtures are numbered from 1, so index 0 is
        // compared with page1 and index 2 with page3.
        EXPECT_EQ(DibPixels(dib), Bgr(Raw("page" + std::to_string(page + 1))));
    }
    QmmHandle none;
    // Index 3 equals the page count and is the first invalid one. The call must leave the handle
    // empty as well as return the error.
    EXPECT_EQ(decoder->GetPageDib(3, &none), eErrInvalidParameter);
    EXPECT_FALSE(none);
    ExpectKitAtRest();
}

// Takes the same three pages by the other route: the kit delivers them through page callbacks, the
// decoder keeps them as frames, and GetFrame hands each out as rows. The open comes first, as in
// the animation test, and its page count of 3 is checked before the load.
TEST_F(DecoderLoad, CallbackPagesComeOutAsFramesByIndex) {
    SDecoder decoder;
    const std::string path = Fixture("multi.tif");
    ASSERT_EQ(decoder->OpenFile(path.c_str(), eFormatNone, false, false), eErrNone);
    ASSERT_EQ(decoder->m_nPageCount, 3u);
    ASSERT_EQ(decoder->LoadThroughPageCallbacks(path.c_str(), nullptr, nullptr, false), eErrNone);
    for (WORD frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        CRowIterator rows;
        ASSERT_EQ(decoder->GetFrame(frame, rows), eErrNone);
        EXPECT_EQ(RowPixels(rows, ePixelRGB24), Bgr(Raw("page" + std::to_string(frame + 1))));
    }
    CRowIterator beyond;
    EXPECT_EQ(decoder->GetFrame(3, beyond), eErrInvalidParameter);
    // 0xFFFF is the largest WORD, so an index check that added one to it in 16 bits would wrap to
    // 0 and let it through.
    EXPECT_EQ(decoder->GetFrame(0xFFFF, beyond), eErrInvalidParameter);
    ExpectKitAtRest();
}

// Pillow's frames of an animation as red, green, blue, alpha, one line of
// numbers per frame.
std::vector<std::vector<int>> PillowFrames(const std::string& path) {
    // Each frame is converted to RGBA and its bytes printed as decimal numbers on one line; an 8 x
    // 6 frame gives 8 * 6 * 4 = 192 numbers. The script goes into a file so that its own quotes
    // need no escaping for the shell.
    const std::string script =
        "import sys\nfrom PIL import Image, ImageSequence\n"
        "for f in ImageSequence.Iterator(Image.open(sys.argv[1])):\n"
        "    print(' '.join(map(str, f.convert('RGBA').tobytes())))\n";
    kff_test::CTempDir dir;
    kff_test::WriteBytes(dir.File("frames.py"), std::vector<uint8_t>(script.begin(), script.end()));
    std::istringstream lines(
        kff_test::RunToolCapture(std::string(kff_test::kPython) + " " + dir.File("frames.py") + " '" + path + "'"));
    std::vector<std::vector<int>> frames;
    // One line becomes one frame, so the number of vectors is the number of frames Pillow found.
    // The caller checks that count before it indexes the result.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        frames.emplace_back();
        for (int v = 0; in >> v;) frames.back().push_back(v);
    }
    return frames;
}

// The kit hands the first page of an animation as stored (indexed) and each
// later one composed over the earlier ones, as a viewer shows it; Pillow's
// frames are the same pictures. Transparent pixels have no colour to compare.
TEST_F(DecoderLoad, AnimatedGifFramesByIndexAreThePicturesPillowShows) {
    // The frames text is pasted into a shell command, which is why the parentheses and the colours
    // that start with # carry quotes. -repage 8x6+2+1 puts a smaller frame at column 2, row 1 of
    // an 8 x 6 canvas, so a decoder that ignored offsets or returned the bare frame would fail the
    // size or pixel checks.
    const struct {
        const char* name;
        const char* frames;  // convert's arguments
    } kCases[] = {
        {"three colours", "-delay 10 -size 8x6 xc:red xc:lime xc:blue"},
        {"smaller frames at offsets, colours no fixed palette holds",
         "-delay 10 -size 8x6 xc:red '(' -size 4x3 xc:'#3a7bc8' -repage 8x6+2+1 ')' '(' -size 3x2 xc:'#c86432' -repage 8x6+5+4 ')'"},
        {"transparent areas",
         "-delay 10 -size 8x6 xc:none -fill red -draw 'rectangle 0,0 3,5' "
         "'(' -size 5x4 xc:none -fill lime -draw 'rectangle 0,0 1,3' -repage 8x6+3+1 ')' "
         "'(' -size 8x6 xc:none -fill blue -draw 'rectangle 2,2 5,3' ')'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        kff_test::CTempDir dir;
        const std::string path = dir.File("anim.gif");
        ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " " + c.frames + " " + path), 0);
        const std::vector<std::vector<int>> expected = PillowFrames(path);
        ASSERT_EQ(expected.size(), 3u);
        SDecoder decoder;
        ASSERT_EQ(decoder->OpenFile(path.c_str(), eFormatNone, false, false), eErrNone);
        ASSERT_EQ(decoder->m_nPageCount, 3u);
        // The kit's error count is process-wide, so it is noted first and compared afterwards.
        // This catches errors the kit recorded during the load even when the load itself returned
        // success.
        const int errorsBefore = KitErrorCount();
        ASSERT_EQ(decoder->LoadThroughPageCallbacks(path.c_str(), nullptr, nullptr, false), eErrNone);
        EXPECT_EQ(KitErrorCount(), errorsBefore);
        for (WORD frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            CRowIterator rows;
            ASSERT_EQ(decoder->GetFrame(frame, rows), eErrNone);
            ASSERT_EQ(rows.GetWidth(), 8);
            ASSERT_EQ(rows.GetHeight(), 6);
            const std::vector<uint8_t> got = RowPixels(rows, ePixelRGB24);
            const std::vector<int>& want = expected[frame];
            // Rows have three bytes a pixel and Pillow's frames four, so the sizes are brought to
            // the same pixel count: 144 / 3 * 4 = 192. This must hold before the loop below
            // indexes both vectors.
            ASSERT_EQ(got.size() / 3 * 4, want.size());
            int compared = 0;
            for (size_t i = 0; i < got.size() / 3; ++i) {
                // Compares fully opaque pixels and skips the others. The decoder's bytes are blue,
                // green, red and Pillow's are red, green, blue, alpha, hence the crossed indexes
                // below: got[3 * i + 2] against want[4 * i].
                if (want[4 * i + 3] != 255) continue;
                ++compared;
                EXPECT_EQ(got[3 * i + 2], want[4 * i]) << "pixel " << i;
                EXPECT_EQ(got[3 * i + 1], want[4 * i + 1]) << "pixel " << i;
                EXPECT_EQ(got[3 * i], want[4 * i + 2]) << "pixel " << i;
            }
            // A frame in which every pixel was skipped would pass without having tested anything,
            // so at least one comparison is required.
            EXPECT_GT(compared, 0);
        }
        ExpectKitAtRest();
    }
}

// What LittleCMS's own tool gives for the pixels, from the embedded profile into sRGB.
std::vector<uint8_t> TransiccIntoSrgb(const std::string& profile, const std::vector<uint8_t>& rgb) {
    // transicc reads one colour per line as three numbers. The pixels are written that way,
    // converted with intent 0 (perceptual) in the terse form -n selects, and read back as a flat
    // list of numbers in the same red, green, blue order.
    std::string input;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        input += std::to_string(rgb[i]) + " " + std::to_string(rgb[i + 1]) + " " + std::to_string(rgb[i + 2]) + "\n";
    kff_test::CTempDir dir;
    kff_test::WriteBytes(dir.File("in.txt"), std::vector<uint8_t>(input.begin(), input.end()));
    std::istringstream out(kff_test::RunToolCapture("/usr/bin/transicc -i " + profile + " -o '*sRGB' -t 0 -n < " +
                                                    dir.File("in.txt") + " 2>/dev/null"));
    // The tool prints fractions, so each value is clamped to 0..255 and rounded to the nearest
    // integer. If the tool fails or stops early the result is short, which the caller's size check
    // reports before any pixels are compared.
    std::vector<uint8_t> result;
    double v = 0;
    while (out >> v) result.push_back(static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))));
    return result;
}

// Loads a file with an embedded profile twice, once converted to sRGB and once with conversion
// turned off. A difference of 1 from transicc is allowed for rounding, and a difference above 10
// from the stored pixels is required, since an unconverted image could otherwise be taken for a
// close match.
TEST_F(DecoderLoad, EmbeddedProfileConvertsAsLittleCmsDoes) {
    SDecoder decoder;
    ASSERT_EQ(decoder->LoadFile(More("adobe.tif").c_str(), nullptr, false, false, nullptr, nullptr, false), eErrNone);
    ASSERT_TRUE(decoder->m_hImage);
    EXPECT_TRUE(decoder->m_bUseEmbeddedProfile);
    QmmHandle dib;
    ASSERT_EQ(decoder->GetDib(&dib, true), eErrNone);
    EXPECT_TRUE(decoder->IsColorConverted());
    const std::vector<uint8_t> source = Raw("rgb");
    const std::vector<uint8_t> want = Bgr(TransiccIntoSrgb(kAdobeProfile, source));
    ASSERT_EQ(want.size(), source.size());
    EXPECT_LE(MaxSampleDifference(DibPixels(dib), want), 1);
    EXPECT_GT(MaxSampleDifference(DibPixels(dib), Bgr(source)), 10);  // it did convert

    // The colour manager told to ignore embedded profiles: the pixels as stored.
    CColorManager::Instance()->SetEmbeddedMode(eQcmEmbeddedIgnore);
    SDecoder ignoring;
    ASSERT_EQ(ignoring->LoadFile(More("adobe.tif").c_str(), nullptr, false, false, nullptr, nullptr, false), eErrNone);
    QmmHandle plain;
    ASSERT_EQ(ignoring->GetDib(&plain, true), eErrNone);
    EXPECT_EQ(DibPixels(plain), Bgr(source));
    EXPECT_FALSE(ignoring->IsColorConverted());
}

// The source is 400 x 300. For a 100 x 80 raster, an eighth would give 50 x 38, below the raster
// both ways, so a quarter is used: 100 x 75, where reaching one side is enough. For 30 x 30 the
// reduction stops at an eighth, and 300 / 8 = 37.5 comes out as 38. A raster larger than the
// picture loads it at full size and never enlarges it.
TEST_F(DecoderLoad, ScaledJpegLoadPicksTheDenominatorAndPutsItBack) {
    const struct {
        int rasterW, rasterH;
        int width, height;
    } kCases[] = {
        {100, 80, 100, 75},   // 400 / 4 reaches the raster width
        {30, 30, 50, 38},     // an eighth is the smallest
        {5000, 5000, 400, 300},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.rasterW);
        SDecoder decoder;
        // The first member carries the structure's own size, followed by the raster's width and
        // height.
        const SRasterSize size{sizeof(SRasterSize), c.rasterW, c.rasterH, 24, 0};
        ASSERT_EQ(decoder->LoadScaled(More("big.jpg").c_str(), &size, nullptr, nullptr), eErrNone);
        int w = 0, h = 0, bits = 0;
        // The size is checked twice: on the kit's thumbnail image, which shows what the kit was
        // told to load, and on the DIB built from it, which shows the conversion kept that size.
        ASSERT_EQ(KitImageDimensions(decoder->m_hThumbnail, &w, &h, &bits), 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        QmmHandle thumbnail;
        ASSERT_EQ(decoder->GetThumbnailDib(thumbnail), eErrNone);
        int tw = 0, th = 0;
        EXPECT_FALSE(DibPixels(thumbnail, &tw, &th).empty());
        EXPECT_EQ(tw, c.width);
        ExpectKitAtRest();
    }
    // A raster with a zero side is refused as a bad parameter. A TIFF, for which there is no
    // reduced load, gives eErrCameraNotSupported, and so does asking for the thumbnail of a
    // decoder that has none; the code is not limited to camera files.
    SDecoder decoder;
    const SRasterSize bad{sizeof(SRasterSize), 0, 10, 24, 0};
    EXPECT_EQ(decoder->LoadScaled(More("big.jpg").c_str(), &bad, nullptr, nullptr), eErrInvalidParameter);
    const SRasterSize size{sizeof(SRasterSize), 10, 10, 24, 0};
    EXPECT_EQ(decoder->LoadScaled(Fixture("multi.tif").c_str(), &size, nullptr, nullptr), eErrCameraNotSupported);
    ExpectKitAtRest();
    QmmHandle none;
    EXPECT_EQ(decoder->GetThumbnailDib(none), eErrCameraNotSupported);
}

// Loads from a caller's buffer. A null pointer with a size and a valid pointer with size 0 are
// both refused. The full image and then the thumbnail are loaded from the same bytes into the same
// decoder, and the thumbnail goes to m_hThumbnail, apart from the main image.
TEST_F(DecoderLoad, MemoryLoadsReportAndPutOptionSevenBack) {
    const std::vector<uint8_t> bytes = kff_test::ReadBytes(Fixture("q95.jpg"));
    SDecoder decoder;
    EXPECT_EQ(decoder->LoadMemory(nullptr, 10, nullptr), eErrInvalidParameter);
    EXPECT_EQ(decoder->LoadMemory(bytes.data(), 0, nullptr), eErrInvalidParameter);
    kit::ClearFakeLog();
    ASSERT_EQ(decoder->LoadMemory(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr), eErrNone);
    EXPECT_EQ(decoder->m_bmihFirstPage.biWidth, kW);
    EXPECT_EQ(decoder->m_bmihFirstPage.biBitCount, 24);
    EXPECT_EQ(decoder->m_nPageCount, 1u);
    QmmHandle dib;
    ASSERT_EQ(decoder->GetDib(&dib, true), eErrNone);
    EXPECT_LE(MaxSampleDifference(DibPixels(dib), Bgr(Raw("rgb"))), 6);
    ASSERT_EQ(decoder->LoadThumbnailMemory(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr), eErrNone);
    EXPECT_TRUE(KitImageIsValid(decoder->m_hThumbnail));
    ExpectKitAtRest();
    // Damaged data: no image, and the option is back.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 20);
    SDecoder damaged;
    EXPECT_NE(damaged->LoadMemory(cut.data(), static_cast<DWORD>(cut.size()), nullptr), eErrNone);
    ExpectKitAtRest();
}

// A 16-bit grey kit image whose samples are `value` everywhere.
HIGEAR Grey16(uint16_t value) {
    // Builds a 5 x 3 image straight through the kit. The caller owns the handle; the test below
    // hands it to a decoder by storing it in m_hImage.
    HIGEAR image = 0;
    EXPECT_EQ(KitImageCreate(5, 3, 16, 0, 0, &image), 0);
    // Five samples of two bytes take 10 bytes, rounded up to 12 so that the row ends on a
    // four-byte boundary. Samples are stored low byte first: 0x1234 becomes 0x34, 0x12.
    std::vector<uint8_t> row(12, 0);
    for (int i = 0; i < 5; ++i) row[2 * i] = value & 0xFF, row[2 * i + 1] = value >> 8;
    for (int y = 0; y < 3; ++y) EXPECT_EQ(KitImageRowSet(image, 0, y, 12, row.data(), 2), 0);
    return image;
}

TEST_F(DecoderLoad, DeepImagesReduceToEightBitsOrAreRefused) {
    SDecoder decoder;
    // The image is put into the decoder directly, without a load, so the test covers GetDib's
    // depth conversion alone.
    decoder->m_hImage = Grey16(0x1234);
    QmmHandle dib;
    ASSERT_EQ(decoder->GetDib(&dib, true), eErrNone);
    {
        CLockedBlock block(dib.Get());
        ASSERT_TRUE(block);
        BITMAPINFOHEADER h;
        // The header is copied out of the locked block before its fields are read. The colour
        // table follows at biSize bytes and the pixels follow the table. The inner scope ends the
        // lock before the decoder's image is replaced.
        std::memcpy(&h, block.Data(), sizeof(h));
        EXPECT_EQ(h.biBitCount, 8);
        const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(block.Data() + h.biSize);
        // The table is a grey ramp in which entry i holds the value i, so an index of 0x12 shows
        // as grey 0x12.
        EXPECT_EQ(palette[0x12].rgbRed, 0x12);
        EXPECT_EQ(palette[255].rgbBlue, 255);
        // In a DIB header, biClrUsed of 0 with 8 bits a pixel means the full 256 entries. With a
        // 40-byte header the pixels then start at 40 + 4 * 256 = 1064. The first one is 0x12, the
        // high byte of 0x1234, so the reduction keeps the top eight bits.
        const int entries = h.biClrUsed ? static_cast<int>(h.biClrUsed) : 256;
        EXPECT_EQ(block.Data()[h.biSize + 4 * entries], 0x12);
    }
    // 48-bit colour: reported, not silently cut to 24 bits.
    HIGEAR deep = 0;
    ASSERT_EQ(KitImageCreate(4, 2, 48, 0, 0, &deep), 0);
    // The old image is deleted before its handle is overwritten. Otherwise nothing would refer to
    // it any more, and the count of live images at the end would be 2.
    KitImageDelete(decoder->m_hImage);
    decoder->m_hImage = deep;
    QmmHandle none;
    EXPECT_EQ(decoder->GetDib(&none, true), eErrOperationUnsupported);
    EXPECT_FALSE(none);
    // Only the decoder's image remains: the temporary copies went.
    EXPECT_EQ(kit::GetState().images.size(), 1u);
}

// Before any load, the getters for the image, pages, frames, alpha and flattened DIB return
// eErrAlreadyOpen, whatever the name suggests. GetAlphaChannelRows differs and returns code 223,
// so callers cannot test for a single "nothing loaded" value.
TEST_F(DecoderLoad, GettersWithoutALoadRefuse) {
    SDecoder decoder;
    QmmHandle dib;
    CRowIterator rows;
    EXPECT_EQ(decoder->GetDib(&dib, true), eErrAlreadyOpen);
    EXPECT_EQ(decoder->GetPageDib(0, &dib), eErrAlreadyOpen);
    EXPECT_EQ(decoder->GetImageRows(rows, true), eErrAlreadyOpen);
    EXPECT_EQ(decoder->GetFrame(0, rows), eErrAlreadyOpen);
    EXPECT_EQ(decoder->GetAlphaChannelDib(0, dib), eErrAlreadyOpen);
    EXPECT_EQ(decoder->GetFlattenedDib(dib), eErrAlreadyOpen);
    EXPECT_EQ(decoder->GetAlphaChannelRows(0, rows).GetCode(), 223);
    EXPECT_EQ(decoder->LoadPageDocument(""), eErrNoFileName);
}

TEST_F(DecoderLoad, FailedFileLoadsLeaveTheKitAsTheyFoundIt) {
    SDecoder decoder;
    // No fixture tool writes a file of this name. The test accepts any error here, since it is
    // concerned with the kit's state afterwards and not with which code is returned.
    EXPECT_EQ(decoder->LoadFile(More("nothing-here.jpg").c_str(), nullptr, false, false, nullptr, nullptr, false) ==
                  eErrNone,
              false);
    ExpectKitAtRest();
    SEncodeParms wrong;
    // A dwSize that does not fit the structure makes the load refuse the parameters, though the
    // file itself is good.
    wrong.dwSize = 12;
    EXPECT_EQ(decoder->LoadFile(Fixture("q95.jpg").c_str(), &wrong, false, false, nullptr, nullptr, false),
              eErrInvalidParameter);
    // A path the stream context cannot hold whole is refused, not cut.
    kff_test::CTempDir deep;
    std::string longPath = deep.Path();
    // Three directories of 100 characters make the path longer than 300 characters while each name
    // stays within what file systems allow. A valid picture is then written there, so the refusal
    // can come from the path's length and not from a missing or damaged file.
    for (int i = 0; i < 3; ++i) {
        longPath += "/" + std::string(100, 'a');
        ASSERT_EQ(kff_test::RunTool("mkdir -p " + longPath), 0);
    }
    longPath += "/rgb.ppm";
    ASSERT_TRUE(kff_test::WriteBytes(longPath, kff_test::ReadBytes(Fixture("rgb.ppm"))));
    EXPECT_EQ(decoder->LoadFile(longPath.c_str(), nullptr, false, false, nullptr, nullptr, false),
              eErrInvalidParameter);
    ExpectKitAtRest();

    // A scripted load that fails: the progress callback it registered is gone afterwards.
    kit::FakeScript script;
    script.loadErrors = {kit::kErrFileRead};
    kit::InstallFake(script);
    kff_test::CTempDir dir;
    // Tests with a scripted kit write these same six bytes to disk. The file has to exist to be
    // opened, but size, pixels and errors come from the script.
    kff_test::WriteBytes(dir.File("x.fake"), {'F', 'A', 'K', 'E', 0, 0});
    bridge_test::CTickRecorder ticks;
    // The recorder's control is set to report with a total of 100, so the load has a reason to
    // register a progress callback. Without one registered, the check below would prove nothing
    // about its removal.
    ticks.Control()->m_bReport = 1;
    ticks.Control()->m_nTotal = 100;
    EXPECT_NE(decoder->LoadFile(dir.File("x.fake").c_str(), nullptr, false, false, ticks.Control(), nullptr, false),
              eErrNone);
    ExpectKitAtRest();
}

TEST_F(DecoderLoad, RafSensorRowsTurnUprightAndLoseTheirEdges) {
    // A square image through the callback path, named as a camera's file.
    kit::FakeScript script;
    script.format = kit::kFormatBmp;
    script.width = 100;
    script.height = 100;
    // Each row is 300 bytes, three for each of 100 pixels. The first byte of a pixel holds x + y,
    // at most 198, so it never wraps, and the other two stay 0.
    script.rows.assign(100, std::vector<uint8_t>(300, 0));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) script.rows[y][3 * x] = static_cast<uint8_t>(x + y);
    kit::InstallFake(script);
    kff_test::CTempDir dir;
    const struct {
        const char* name;
        int width, height;
    } kCases[] = {
        {"a.RAF", 81, 54},  // 0.806 and 0.608 of the width, then 3 rows off the top and 4 off the bottom
        {"a.raf", 81, 54},
        {"a.nef", 100, 100},  // no make and model: as loaded
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        kff_test::WriteBytes(dir.File(c.name), {'F', 'A', 'K', 'E', 0, 0});
        SDecoder decoder;
        ASSERT_EQ(decoder->LoadFile(dir.File(c.name).c_str(), nullptr, false, false, nullptr, nullptr, false), eErrNone);
        EXPECT_EQ(decoder->m_io.oImage.GetWidth(), c.width);
        EXPECT_EQ(decoder->m_io.oImage.GetHeight(), c.height);
        // The first-page header has to follow the crop, or callers that size buffers from it would
        // disagree with the image they get.
        EXPECT_EQ(decoder->m_bmihFirstPage.biWidth, c.width);
        ExpectKitAtRest();
    }
}

}  // namespace

namespace {

using DecoderScaledControls = bridge_test::CBridgeTest;

// Opens no file: the page size and raster size are set by hand, and ConfigureScaledLoad is called
// alone to see which kit control it writes. JPEG at 4000 x 3000 for 600 x 400 uses 4, giving 1000
// x 750, because 8 would give 500 x 375. JPEG 2000 at 4096 for 300 drops 3 levels to reach 512,
// because a fourth would give 256. The first two cases show the same value set for kit formats 21
// and 71.
TEST_F(DecoderScaledControls, ReducedSizeControlsFollowTheRasterSize) {
    const struct {
        EQuorFileFormats format;
        int width, height;      // the file's first page
        int rasterW, rasterH;
        // False means the raster size is not used to reduce the picture: the same JPEG and raster
        // that give 4 when fitted give 1 here.
        bool fit;
        int kitFormat;
        const char* control;
        int value;
    } kCases[] = {
        {eFormatJPEG, 4000, 3000, 600, 400, true, 21, "LOAD_SCALE_DENOM", 4},
        {eFormatJPEG, 4000, 3000, 600, 400, true, 71, "LOAD_SCALE_DENOM", 4},
        {eFormatJPEG, 4000, 3000, 5000, 5000, true, 21, "LOAD_SCALE_DENOM", 1},
        {eFormatJPEG, 4000, 3000, 600, 400, false, 21, "LOAD_SCALE_DENOM", 1},
        {eFormatJPEG2000, 4096, 4096, 300, 300, true, 100, "DISCARD_LEVELS", 3},
        {eFormatJPEG2000, 100, 100, 300, 300, true, 100, "DISCARD_LEVELS", 0},
        {eFormatCGM, 578, 1156, 120, 120, true, 75, "WIDTH", 300},
        {eFormatDGN, 578, 1156, 800, 120, true, 73, "WIDTH", 800},
        // Not fitted: a drawing 578 wide and twice as high is brought to 289 by 578.
        {eFormatCAD69, 578, 1156, 120, 120, false, 69, "WIDTH", 289},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.control) + " " + std::to_string(c.kitFormat));
        SDecoder decoder;
        decoder->m_bmihFirstPage.biWidth = c.width;
        decoder->m_bmihFirstPage.biHeight = c.height;
        decoder->m_rasterSize.nWidth = c.rasterW;
        decoder->m_rasterSize.nHeight = c.rasterH;
        SEncodeParms parms;
        parms.nFormat = c.format;
        ASSERT_EQ(decoder->ConfigureScaledLoad(&parms, c.fit, false, nullptr, nullptr, nullptr, nullptr), eErrNone);
        EXPECT_EQ(kit::ControlInt(c.kitFormat, c.control, -1), c.value);
    }
}

// OpenFile reports 3 pages for this same file, but an open from memory reports 1 at this depth.
// Code that needs the real page count of such a file cannot take it from OpenMemory.
TEST_F(DecoderLoad, MemoryOpenCountsOnePageOfDeepMultiPageFiles) {
    const std::vector<uint8_t> bytes = kff_test::ReadBytes(Fixture("multi.tif"));
    SDecoder decoder;
    EXPECT_EQ(decoder->OpenMemory(nullptr, 4, false), eErrInvalidParameter);
    ASSERT_EQ(decoder->OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()), false), eErrNone);
    EXPECT_EQ(decoder->m_nPageCount, 1u);  // 24 bits a pixel: one page
    EXPECT_EQ(decoder->GetFileFormat(), eFormatTIFF);
    ExpectKitAtRest();
}

}  // namespace

namespace {

TEST_F(DecoderLoad, OpenForMetadataCollectsAndTakesItsCallbacksAway) {
    {
        // Exif data as the kit walks it: a tree whose make is the one exiftool reads.
        SDecoder decoder;
        const std::string path = Fixture("exif.jpg");
        // The two true arguments ask for the metadata that the other opens in these tests leave
        // out. The callbacks that collect it must be gone when the call returns, which is checked
        // with the decoder still alive.
        ASSERT_EQ(decoder->OpenFile(path.c_str(), eFormatNone, true, true), eErrNone);
        ASSERT_TRUE(decoder->m_exifMain);
        CExif exif;
        QmmHandle copy;
        // CopyExifMain fills a handle owned by the caller, and PutExifMain is called on that same
        // handle, so the pair runs on a copy and not on the decoder's own m_exifMain.
        ASSERT_EQ(exif.CopyExifMain(decoder->m_exifMain, copy), eErrNone);
        ASSERT_EQ(exif.PutExifMain(copy), eErrNone);
        const std::string make = kff_test::RunToolCapture("/usr/bin/exiftool -s3 -Make '" + path + "'");
        EXPECT_EQ(make, "Maker\n");
        ExpectKitAtRest();
    }
    {
        // GIF items while the file loads: the transparent colour, or none.
        const struct {
            std::string path;
            bool transparent;
        } kCases[] = {{More("trans.gif"), true}, {More("anim.gif"), false}};
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.path);
            SDecoder decoder;
            ASSERT_EQ(decoder->LoadFile(c.path.c_str(), nullptr, false, false, nullptr, nullptr, false), eErrNone);
            EXPECT_EQ(decoder->m_infoRead.bHasTransparency, c.transparent);
            // An index of -1 means no transparent colour. 0 is a valid palette index, so it cannot
            // serve as the "none" value.
            const int index = decoder->m_info.oExtendedInfo.nTransparentIndex;
            if (!c.transparent) {
                EXPECT_EQ(index, -1);
            } else {
                // Both bounds are asserted before the index is used on the palette, since a wrong
                // value would read outside the table. The three components cannot be negative, so
                // a sum of 0 means each is 0, which is the black convert was told to make
                // transparent.
                ASSERT_GE(index, 0);
                ASSERT_LT(index, decoder->m_io.oImage.GetPaletteEntryCount());
                const RGBQUAD entry = decoder->m_io.oImage.GetPalette()[index];
                EXPECT_EQ(entry.rgbRed + entry.rgbGreen + entry.rgbBlue, 0);  // the colour made transparent
            }
            ExpectKitAtRest();
        }
    }
}

}  // namespace

namespace {

// Builds one metadata item for a scripted kit. count is the number of values, not of bytes: a
// single long has 4 bytes and count 1, two shorts have 4 bytes and count 2.
kit::MetaItem RawItem(int id, int type, std::vector<uint8_t> data, int count) {
    kit::MetaItem item;
    item.name = "raw";
    item.id = id;
    item.type = type;
    item.count = count;
    item.data = std::move(data);
    return item;
}

// Copies the terminating zero as well, so "D50" gives 4 bytes. The count passed next to it in
// CameraScript is strlen + 1 for the same reason, and the two must stay in step.
std::vector<uint8_t> Text(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text) + 1); }

// Lays the value out low byte first: 9 becomes 9, 0, 0, 0.
std::vector<uint8_t> Long(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A 4 x 4 mosaic from a camera, as the kit's raw items describe it.
kit::FakeScript CameraScript(const char* make, const char* model, int side = 4) {
    // The picture is one 16-bit grey sample per pixel, so a row is 2 * side bytes, and with every
    // byte 0x40 each sample is 0x4040. A flat picture is enough, since the tests that use it check
    // sizes and return codes and not colours.
    kit::FakeScript script;
    script.format = kit::kFormatCameraRaw;
    script.colorSpace = kit::kColorGrey;
    script.depth = 16;
    script.width = side;
    script.height = side;
    script.rows.assign(side, std::vector<uint8_t>(2 * side, 0x40));
    // Items 2001 and 2002 repeat the side length given above as width and height, and must agree
    // with it. Item 2010 holds two shorts of 2, which the decoder reports as wCFARepeatDim1, and
    // item 2011 the four entries of that 2 x 2 pattern. The make and model let a test choose how
    // the decoder treats the camera.
    script.items = {
        RawItem(2001, kit::kTypeLong, Long(side), 1),
        RawItem(2002, kit::kTypeLong, Long(side), 1),
        RawItem(2007, kit::kTypeAscii, Text(make), static_cast<int>(std::strlen(make) + 1)),
        RawItem(2008, kit::kTypeAscii, Text(model), static_cast<int>(std::strlen(model) + 1)),
        RawItem(2010, kit::kTypeShort, {2, 0, 2, 0}, 2),
        RawItem(2011, kit::kTypeByte, {0, 1, 1, 2}, 4),
    };
    return script;
}

// JPEG 2000 files that openjpeg's own tool and Pillow write losslessly from a
// smooth picture: opened with what identify reports, loaded whole exactly, and
// loaded scaled at the resolution the raster size asks for. A reduced image is
// the low band of the wavelet: near the picture's samples at every 2^level-th
// pixel (the transform keeps a ramp's even samples).
TEST_F(DecoderLoad, Jpeg2000FilesOpenAndLoadWholeAndScaled) {
    constexpr int kJw = 64, kJh = 48;
    kff_test::CTempDir dir;
    std::vector<uint8_t> rgb, grey;
    for (int y = 0; y < kJh; ++y)
        for (int x = 0; x < kJw; ++x) {
            // The factors keep each sample below 256 so that no ramp wraps: 63 * 4 = 252, 47 * 5 =
            // 235, 63 + 2 * 47 = 157, and for grey 3 * 63 + 47 = 236. A wrap would put a sharp
            // edge into the picture, and the reduced images would no longer stay close to the
            // source samples.
            rgb.insert(rgb.end(), {uint8_t(x * 4), uint8_t(y * 5), uint8_t(x + 2 * y)});
            grey.push_back(uint8_t(3 * x + y));
        }
    // Writes a binary PNM file: the magic number, the size and the maximum value as text, then the
    // raw samples. For the colour picture the header is P6, 64 48 and 255, each on its own line.
    auto pnm = [&](const char* name, const char* magic, const std::vector<uint8_t>& samples) {
        const std::string header = std::string(magic) + "\n" + std::to_string(kJw) + " " + std::to_string(kJh) + "\n255\n";
        std::vector<uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), samples.begin(), samples.end());
        ASSERT_TRUE(kff_test::WriteBytes(dir.File(name), bytes));
    };
    pnm("rgb.ppm", "P6", rgb);
    pnm("grey.pgm", "P5", grey);
    const std::string opj = "/usr/bin/opj_compress -i ";
    const std::string pillow = std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; "
                                                                 "Image.open(sys.argv[1]).save(sys.argv[2])\" ";
    ASSERT_EQ(kff_test::RunTool(opj + dir.File("rgb.ppm") + " -o " + dir.File("opj.jp2") + " >/dev/null"), 0);
    // -n 4 stores four resolutions, which is three halvings, so the level of 2 this file is tested
    // at lies within what it holds.
    ASSERT_EQ(kff_test::RunTool(opj + dir.File("grey.pgm") + " -n 4 -o " + dir.File("opj.j2k") + " >/dev/null"), 0);
    ASSERT_EQ(kff_test::RunTool(pillow + dir.File("rgb.ppm") + " " + dir.File("pillow.jp2")), 0);

    const struct {
        const char* name;
        bool colour;
        int rasterW, rasterH;  // the scaled load's raster size
        // For a 10 x 10 raster, three halvings of 64 x 48 give 8 x 6, which is too small, so two
        // are dropped and 16 x 12 is loaded. For 5000 x 5000 none is dropped, and the scaled load
        // must then equal the source exactly.
        int level;             // the resolutions it drops
    } kCases[] = {
        {"opj.jp2", true, 20, 20, 1},   // 64 / 4 is the first below 20: one level fewer
        {"opj.j2k", false, 10, 10, 2},  // 8 x 6 fits: 16 x 12
        {"pillow.jp2", true, 10, 10, 2},
        {"pillow.jp2", true, 5000, 5000, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rasterW));
        const std::string path = dir.File(c.name);
        const std::vector<uint8_t>& source = c.colour ? rgb : grey;
        const size_t channels = c.colour ? 3 : 1;
        const EPixelFormat format = c.colour ? ePixelRGB24 : ePixelGrey8;
        {
            SDecoder decoder;
            ASSERT_EQ(decoder->OpenFile(path.c_str(), eFormatNone, false, false), eErrNone);
            EXPECT_EQ(decoder->GetFileFormat(), eFormatJPEG2000);
            const std::vector<int> tool = Identify(path);
            EXPECT_EQ(decoder->m_bmihFirstPage.biWidth, tool[0]);
            EXPECT_EQ(decoder->m_bmihFirstPage.biHeight, tool[1]);
            // identify gives the depth of one channel, so it is multiplied by the channel count: 8
            // * 3 = 24 for colour and 8 * 1 = 8 for grey.
            EXPECT_EQ(decoder->m_bmihFirstPage.biBitCount, tool[2] * static_cast<int>(channels));
            EXPECT_EQ(static_cast<int>(decoder->m_nPageCount), tool[3]);
            ExpectKitAtRest();
        }
        {
            SDecoder decoder;
            ASSERT_EQ(decoder->LoadFile(path.c_str(), nullptr, false, false, nullptr, nullptr, false), eErrNone);
            QmmHandle dib;
            ASSERT_EQ(decoder->GetDib(&dib, true), eErrNone);
            EXPECT_EQ(DibPixels(dib, nullptr, nullptr, format), c.colour ? Bgr(source) : source);
            ExpectKitAtRest();
        }
        SDecoder decoder;
        const SRasterSize size{sizeof(SRasterSize), c.rasterW, c.rasterH, 24, 0};
        ASSERT_EQ(decoder->LoadScaled(path.c_str(), &size, nullptr, nullptr), eErrNone);
        QmmHandle thumbnail;
        ASSERT_EQ(decoder->GetThumbnailDib(thumbnail), eErrNone);
        int w = 0, h = 0;
        const std::vector<uint8_t> got = DibPixels(thumbnail, &w, &h, format);
        // Each dropped resolution halves both sides, rounding up: level 2 gives a step of 4, and
        // (48 + 3) / 4 = 12 rows.
        const int step = 1 << c.level;
        ASSERT_EQ(w, (kJw + step - 1) / step);
        ASSERT_EQ(h, (kJh + step - 1) / step);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (size_t k = 0; k < channels; ++k) {
                    // The DIB's blue, green, red against the picture's red, green, blue.
                    const size_t at = (size_t(y) * step * kJw + size_t(x) * step) * channels + (channels - 1 - k);
                    worst = std::max(worst, std::abs(int(got[(size_t(y) * w + x) * channels + k]) - int(source[at])));
                }
        // A reduced image is filtered and not merely sampled, so it may differ by up to 3. At
        // level 0 nothing was reduced and the match must be exact.
        EXPECT_LE(worst, c.level ? 3 : 0);
        ExpectKitAtRest();
    }
}

// The make and model come from the scripted items, so the refusal depends on reading them from the
// file before the scaled load. The extension matches in either case, but the make must match in
// case too: "MINOLTA" is let through. With a .CR2 name the same make and model load normally.
TEST_F(DecoderLoad, ScaledLoadsRefuseTwoCameraModelsAfterAProbe) {
    const struct {
        const char* name;
        const char* make;
        const char* model;
        QuorErrorCode result;
    } kCases[] = {
        {"a.MRW", "Minolta", "DiMAGE 7", eErrCameraNotSupported},
        {"a.mrw", "Minolta", "DiMAGE 5", eErrCameraNotSupported},
        {"a.MRW", "MINOLTA", "DiMAGE 7", eErrNone},  // the make compared whole
        {"a.CR2", "Minolta", "DiMAGE 7", eErrNone},  // no probe for other files
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.make + " " + c.model);
        kit::InstallFake(CameraScript(c.make, c.model));
        kff_test::CTempDir dir;
        kff_test::WriteBytes(dir.File(c.name), {'F', 'A', 'K', 'E', 0, 0});
        SDecoder decoder;
        const SRasterSize size{sizeof(SRasterSize), 2, 2, 24, 0};
        EXPECT_EQ(decoder->LoadScaled(dir.File(c.name).c_str(), &size, nullptr, nullptr).GetCode(), c.result);
        ExpectKitAtRest();
        // Removes the script at the end of each case, so the next one installs its own make and
        // model on a kit with no fake in it.
        kit::RemoveFake();
    }
}

// Two pixels from each edge take 4 off a side: 9 becomes 5 and 12 becomes 8. A side of 8 stays 8,
// so 9 is the smallest side shown here to be cropped. Because 12 and 8 both end at 8, the size of
// the result alone does not tell whether a crop took place.
TEST_F(DecoderLoad, DevelopedRawImagesLoseTwoPixelsAtEachEdge) {
    const struct {
        int side, developed;
    } kCases[] = {{9, 5}, {8, 8}, {12, 8}};  // too small to crop stays whole
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.side);
        kit::InstallFake(CameraScript("NIKON", "D50", c.side));
        kff_test::CTempDir dir;
        kff_test::WriteBytes(dir.File("a.nef"), {'F', 'A', 'K', 'E', 0, 0});
        SDecoder decoder;
        ASSERT_EQ(decoder->LoadFile(dir.File("a.nef").c_str(), nullptr, false, false, nullptr, nullptr, false), eErrNone);
        EXPECT_EQ(decoder->m_io.oImage.GetWidth(), c.developed);
        EXPECT_EQ(decoder->m_io.oImage.GetHeight(), c.developed);
        EXPECT_EQ(decoder->m_info.oCameraRawData.wCFARepeatDim1, 2);
        ExpectKitAtRest();
        kit::RemoveFake();
    }
}

TEST_F(DecoderLoad, MemoryLoadsReadTheResolutionTagAndTakeTheCallbackAway) {
    kit::FakeScript script;  // a TIFF whose resolution tag says 150 / 1
    // The tag's eight bytes are two 32-bit numbers, low byte first, a numerator of 150 and a
    // denominator of 1, so the resolution read must be 150 / 1 = 150.0. The decoder receives it
    // through a tag callback during the load, and that callback must be gone once LoadMemory
    // returns.
    script.tags = {{10282, 5, {150, 0, 0, 0, 1, 0, 0, 0}}};
    kit::InstallFake(script);
    const std::vector<uint8_t> bytes = {'F', 'A', 'K', 'E', 0, 0};
    SDecoder decoder;
    // The format is known from an earlier open, as the host's decode does it.
    ASSERT_EQ(decoder->OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()), false), eErrNone);
    ASSERT_EQ(decoder->LoadMemory(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr), eErrNone);
    EXPECT_DOUBLE_EQ(decoder->m_info.oAttributes.dResolution, 150.0);
    ExpectKitAtRest();
}

}  // namespace
