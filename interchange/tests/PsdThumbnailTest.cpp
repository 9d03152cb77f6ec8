// The PSD reader's JPEG thumbnails (resources 1033 and 1036): files that
// exiftool tagged, their streams against exiftool's and their pixels against
// Pillow's; and hand-made files for who gets the thumbnail and what follows it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "imagegear/jpgrwi.h"
#include "interchange/tests/PsdTestSupport.h"
#include "interchange/tests/PsdWriteSupport.h"
#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "tests/support/Tools.h"
#include "tests/support/modules/KitCodec.h"

using namespace psd_test;
using kff_test::CTempDir;
using kff_test::CTestHost;
using kff_test::RunTool;

namespace {

class PsdThumbnail : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_codec.Ready()); }
    CImageGearCodecScope m_codec;
};

// A 16 x 12 picture of distinct colours as JPEG by Pillow, and the same with
// red and blue exchanged, as the older resource stores it.
const char* const kMakeJpegs = R"PY(
import sys
from PIL import Image
im = Image.new('RGB', (16, 12))
im.putdata([(x * 15, y * 20, 255 - x * 8) for y in range(12) for x in range(16)])
im.save(sys.argv[1], quality=90)
r, g, b = im.split()
Image.merge('RGB', (b, g, r)).save(sys.argv[2], quality=90)
)PY";

struct SJpegs {
    SJpegs() {
        const std::string script = dir.File("make.py");
        std::FILE* f = std::fopen(script.c_str(), "w");
        std::fputs(kMakeJpegs, f);
        std::fclose(f);
        ok = RunTool(std::string(kff_test::kPython) + " " + script + " " + Rgb() + " " + Bgr()) == 0;
        rgb = kff_test::ReadBytes(Rgb());
    }
    std::string Rgb() const { return dir.File("rgb.jpg"); }
    std::string Bgr() const { return dir.File("bgr.jpg"); }
    static const SJpegs& Get() {
        static const SJpegs made;
        return made;
    }
    CTempDir dir;
    bool ok = false;
    Bytes rgb;
};

// Pillow's RGB pixels of a JPEG file.
Bytes PillowRgb(const std::string& path) {
    const std::string text = kff_test::RunToolCapture(
        std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; "
                                         "sys.stdout.write(Image.open(sys.argv[1]).convert('RGB').tobytes().hex())\" " +
        path);
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The thumbnail a host receives: width, height and RGB bytes, top row first.
struct SThumbnail {
    int width = 0, height = 0;
    Bytes rgb;
    std::vector<SRasterSize> asked;
};

// A host that takes the thumbnail when `sufficient`, and records the sizes it is asked about.
Setup ThumbnailHost(SThumbnail& t, bool image, bool sufficient = true) {
    return [&t, image, sufficient](CTestHost& h) {
        h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, image);
        h.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
        h.On(&tSFILECALLBACKS::lpfnIsCompositeSizeSufficient,
             [&t, sufficient](SRasterSize* s, SRasterSize*) {
                 t.asked.push_back(*s);
                 return sufficient;
             });
        h.On(&tSFILECALLBACKS::lpfnPutComposite, [&t](SCompositeImage* c) {
                 CRowIterator& it = c->itImage;
                 t.width = it.GetWidth();
                 t.height = it.GetHeight();
                 EXPECT_EQ(it.GetBitsPerPixel(), 24);
                 for (int y = 0; y < it.GetHeight(); ++y) {
                     CLockedRow row(&it, y);
                     for (int x = 0; x < it.GetWidth(); ++x)
                         Append(t.rgb, {row.m_pRow[3 * x + 2], row.m_pRow[3 * x + 1], row.m_pRow[3 * x]});
                 }
                 return CErrorAutoThrow();
             });
    };
}

int MaxDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

// Resource data of a thumbnail: the 28-byte header, then the stream.
Bytes ThumbnailData(const Bytes& jpeg, uint32_t format = 1, uint32_t width = 16, uint32_t height = 12) {
    Bytes d;
    Put32(d, format);
    Put32(d, width);
    Put32(d, height);
    Put32(d, ((24 * width + 31) / 32) * 4);
    Put32(d, ((24 * width + 31) / 32) * 4 * height);
    Put32(d, uint32_t(jpeg.size()));
    Put16(d, 24);
    Put16(d, 1);
    Append(d, jpeg);
    return d;
}

}  // namespace

TEST_F(PsdThumbnail, ExiftoolsThumbnailsReadAsPillowDecodesThem) {
    const SJpegs& jpegs = SJpegs::Get();
    ASSERT_TRUE(jpegs.ok);
    const struct {
        const char* tag;
        uint16_t id;
        std::string jpeg;
        bool swapped;  // the stream's red is the picture's blue
    } cases[] = {
        {"PhotoshopThumbnail", 1036, jpegs.Rgb(), false},
        {"PhotoshopBGRThumbnail", 1033, jpegs.Bgr(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        CTempDir dir;
        const std::string file = dir.File("tagged.psd"), out = dir.File("out.jpg");
        ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 40x30 gradient:red-blue -depth 8 " + file), 0);
        ASSERT_EQ(RunTool("/usr/bin/exiftool -q -overwrite_original '-" + std::string(c.tag) + "<=" + c.jpeg + "' " +
                          file),
                  0);
        ASSERT_EQ(RunTool("/usr/bin/exiftool -b -" + std::string(c.tag) + " " + file + " > " + out), 0);
        const Bytes extracted = kff_test::ReadBytes(out);
        ASSERT_FALSE(extracted.empty());

        // The stream the reader decodes is exiftool's, byte for byte.
        const SWritten w = Parse(kff_test::ReadBytes(file));
        const SWritten::SResource* r = w.Resource(c.id);
        ASSERT_NE(r, nullptr);
        uint32_t length = 0;
        const uint8_t* stream = psd::PsdThumbnailStream(r->data.data(), r->size, length);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(Bytes(stream, stream + length), extracted);

        // Its pixels are Pillow's, red first for the older resource too; the
        // host asked only for the thumbnail and gets nothing after it.
        SThumbnail t;
        SDecoded d;
        Decode(kff_test::ReadBytes(file), d, ThumbnailHost(t, false));
        ASSERT_EQ(d.result, eErrNone);
        ASSERT_EQ(t.asked.size(), 1u);
        EXPECT_EQ(t.asked[0].nWidth, 16);
        EXPECT_EQ(t.asked[0].nHeight, 12);
        EXPECT_EQ(t.asked[0].wBitsPerPixel, 24);
        EXPECT_EQ(t.width, 16);
        EXPECT_EQ(t.height, 12);
        Bytes pillow = PillowRgb(out);
        if (c.swapped)
            for (size_t i = 0; i + 2 < pillow.size(); i += 3) std::swap(pillow[i], pillow[i + 2]);
        EXPECT_LE(MaxDifference(t.rgb, pillow), 1);
        EXPECT_EQ(d.calls.back(), "lpfnPutComposite");
        EXPECT_FALSE(d.dib);
        EXPECT_EQ(d.leaks, "");
    }
}

TEST_F(PsdThumbnail, WhoGetsItAndWhatFollows) {
    const SJpegs& jpegs = SJpegs::Get();
    ASSERT_TRUE(jpegs.ok);
    // The start of an image marker, then no JPEG at all: the read ends with the decoder's own error.
    Bytes broken = {0xFF, 0xD8};
    broken.insert(broken.end(), 200, 0x55);
    CDibIterator scrap;
    const QuorErrorCode brokenCode = DecodeFlatJPG(broken.data(), uint32_t(broken.size()), scrap, eColorOrderBGR).GetCode();
    ASSERT_NE(brokenCode, eErrNone);
    // The thumbnail, then the active layer, the alpha channel's name and Exif data (a Make of "Kel").
    const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x0F, 0, 2, 0, 0, 0, 4, 'K', 'e', 'l', 0, 0, 0, 0, 0};
    auto file = [&exif](const Bytes& thumbnailResources) {
        SPsdSpec s = SPsdSpec();
        s.channels = 4;
        s.width = 3;
        s.height = 1;
        s.resources = thumbnailResources;
        Append(s.resources, Resource(1024, {0, 1}));
        Append(s.resources, Resource(1006, {4, 'm', 'a', 's', 'k'}));
        Append(s.resources, Resource(1058, exif));
        s.image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        return Build(s);
    };
    const Bytes good = Resource(1036, ThumbnailData(jpegs.rgb));
    // A seed of the fuzz target whose last byte asks for the image and the thumbnail.
    Bytes seed = file(good);
    seed.push_back(3);
    kff_test::KeepFuzzSeed(KFF_SOURCE_DIR, "psd_decode", "thumbnail_options_3", seed);
    Bytes both = Resource(1033, ThumbnailData(jpegs.rgb));
    Append(both, good);
    const struct {
        const char* what;
        Bytes resources;
        bool image, sufficient;
        QuorErrorCode code;
        size_t asked;
        bool thumbnail, rest;  // the thumbnail reached the host; so did the image and the resources after it
    } cases[] = {
        {"only the thumbnail wanted", good, false, true, eErrNone, 1, true, false},
        {"image and thumbnail wanted", good, true, true, eErrNone, 1, true, true},
        {"a size the host finds too small", good, true, false, eErrNone, 1, false, true},
        {"too small, and only the thumbnail wanted", good, false, false, eErrNone, 1, false, true},
        {"a stream that does not decode", Resource(1036, ThumbnailData(broken)), true, true, brokenCode, 1, false,
         false},
        {"a format other than JPEG", Resource(1036, ThumbnailData(jpegs.rgb, 0)), true, true, eErrNone, 0, false, true},
        {"a header and no stream", Resource(1036, Bytes(28, 0)), true, true, eErrNone, 0, false, true},
        {"both resources: the first one taken", both, true, true, eErrNone, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SThumbnail t;
        SDecoded d;
        Decode(file(c.resources), d, ThumbnailHost(t, c.image, c.sufficient));
        ASSERT_EQ(d.result, c.code);
        EXPECT_EQ(d.leaks, "");
        EXPECT_EQ(t.asked.size(), c.asked);
        EXPECT_EQ(t.width, c.thumbnail ? 16 : 0);
        EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "lpfnPutComposite"), c.thumbnail ? 1 : 0);
        if (c.code != eErrNone) continue;
        EXPECT_EQ(bool(d.dib), c.rest);
        EXPECT_EQ(bool(d.exif), c.rest);
        EXPECT_EQ(d.alphaNames, c.rest ? std::vector<std::string>{"mask"} : std::vector<std::string>{});
        if (c.rest) { EXPECT_EQ(d.attributes.nActiveLayer, 1u); }
    }
    // A host that wants no thumbnail is never asked about one.
    SThumbnail t;
    SDecoded d;
    Decode(file(good), d);
    ASSERT_EQ(d.result, eErrNone);
    EXPECT_TRUE(t.asked.empty());
    EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "lpfnIsCompositeSizeSufficient"), 0);
    EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "lpfnPutComposite"), 0);
}
