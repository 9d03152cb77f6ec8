// The kit's JPEG back end against independent tools: files from cjpeg,
// Pillow, ImageMagick and exiftool load with stb_image's pixels and their
// markers as items; saves read back in Pillow, stb_image and exiftool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/imagingkit/KitJpegMarkers.h"
#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using kff_test::ReadBytes;
using kff_test::RunTool;
using kff_test::RunToolCapture;

// Neither side is a multiple of 8 (97 = 12 x 8 + 1, 61 = 7 x 8 + 5), so partial blocks occur on
// both edges, and a 24-bit row of 291 bytes needs a padding byte.
constexpr int kW = 97, kH = 61;

// The fixtures of every test, made once by the independent tools.
class Fixtures : public kff_test::CKitToolFixtures<Fixtures> {
private:
    // The constructor is private, so the base template needs this friendship to create the one set
    // of fixtures that Get() hands out.
    friend class kff_test::CKitToolFixtures<Fixtures>;
    Fixtures() {
        const std::string d = m_dir.Path();
        // A gradient with red growing along x, green along y and blue along the diagonal. The
        // top-left pixel is black, which the CMYK test relies on, and 61 rows by 97 columns must
        // agree with kW and kH.
        const std::string py = std::string(kff_test::kPython) + " -c \"" +
                               "import numpy as np; from PIL import Image, ImageCms;"
                               "y,x=np.mgrid[0:61,0:97];"
                               "r=(x*255//96); g=(y*255//60); b=((x+y)*255//156);"
                               "a=np.dstack([r,g,b]).astype(np.uint8);"
                               "im=Image.fromarray(a,'RGB'); im.save('" + d + "/src.ppm');"
                               "im.save('" + d + "/pil422.jpg',quality=85,subsampling=1);"
                               "im.save('" + d + "/pilprog.jpg',quality=90,progressive=True,subsampling=2);"
                               "im.convert('CMYK').save('" + d + "/pilcmyk.jpg',quality=95);"
                               "open('" + d + "/icc.icc','wb').write(ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())\"";
        const std::string cj = "/usr/bin/cjpeg -quality 92 ";
        const std::string src = d + "/src.ppm";
        // The chain stops at the first tool that fails, so ok means that each file was made. The
        // order matters: src.ppm comes before the encoders that read it, and b444.jpg and icc.icc
        // before the tagged copy that is built from them.
        ok = RunTool(py) == 0 &&
             RunTool(cj + "-sample 2x2 " + src + " > " + d + "/b420.jpg") == 0 &&
             RunTool(cj + "-sample 2x1 " + src + " > " + d + "/b422.jpg") == 0 &&
             RunTool(cj + "-sample 1x1 " + src + " > " + d + "/b444.jpg") == 0 &&
             RunTool(cj + "-sample 4x2,1x1,1x1 " + src + " > " + d + "/b410.jpg") == 0 &&
             RunTool(cj + "-sample 2x1,1x2,1x1 " + src + " > " + d + "/mixed.jpg") == 0 &&
             RunTool(cj + "-progressive " + src + " > " + d + "/prog.jpg") == 0 &&
             RunTool(cj + "-grayscale " + src + " > " + d + "/grey.jpg") == 0 &&
             RunTool(cj + "-restart 1 " + src + " > " + d + "/restart.jpg") == 0 &&
             RunTool(std::string(kff_test::kConvert) + " " + src + " -colorspace CMYK -quality 95 " + d + "/cmyk.jpg") == 0 &&
             RunTool("cp " + d + "/b444.jpg " + d + "/meta.jpg") == 0 &&
             RunTool("/usr/bin/exiftool -q -overwrite_original -Artist=Kelm '-DateTimeOriginal=2024:05:06 07:08:09' "
                     "-GPSLatitude=12.5 -GPSLatitudeRef=N -IPTC:Keywords=alpha -IPTC:By-line=Someone "
                     "'-Comment=hello kit' '-ICC_Profile<=" + d + "/icc.icc' " + d + "/meta.jpg") == 0;
    }
};

using ImagingKitJpeg = kff_test::CKitToolTest<Fixtures>;

using kff_test::KitFirstError;

// Pixels of a kit image top first, in R, G, B (or grey) order.
std::vector<uint8_t> KitPixels(HIGEAR image, int* w, int* h, int* channels) {
    // Rows are read one at a time into a padded buffer and copied out without the padding, so the
    // result holds exactly w * h * channels bytes and compares directly with what StbDecode
    // returns.
    int bpp = 0;
    KitImageDimensions(image, w, h, &bpp);
    *channels = bpp / 8;
    // Rows are padded to four bytes: 97 pixels of 24 bits are 2328 bits, which round up to 73
    // words or 292 bytes; at 8 bits the same width takes 100.
    const DWORD stride = static_cast<DWORD>(((*w * bpp + 31) / 32) * 4);
    std::vector<uint8_t> out, row(stride);
    for (int y = 0; y < *h; ++y) {
        KitImageRowGet(image, 0, y, stride, row.data(), 2);
        for (int x = 0; x < *w; ++x)
            for (int c = 0; c < *channels; ++c) {
                // DIB rows are blue first; CMYK and grey keep their order.
                const int from = *channels == 3 ? 2 - c : c;
                out.push_back(row[x * *channels + from]);
            }
    }
    return out;
}

// The result of a reference decode. Empty pixels mean that stb_image refused the data.
struct Stb {
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
};
// Decodes with stb_image, converting to the number of channels asked for; n receives the file's
// own count and is not used. On failure p is null and pixels stays empty, so the size checks and
// Psnr in the callers fail instead of passing by accident.
Stb StbDecode(const std::vector<uint8_t>& bytes, int channels) {
    Stb s;
    int n = 0;
    unsigned char* p = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &s.w, &s.h, &n, channels);
    // The product is taken in size_t, and the pixels are copied so that stb_image's buffer can be
    // freed right away; freeing null does nothing.
    if (p) s.pixels.assign(p, p + size_t(s.w) * s.h * channels);
    stbi_image_free(p);
    return s;
}

using kff_test::MaxSampleDifference;

// Within 2 per sample. Where chroma is subsampled, libjpeg's and stb_image's
// upsampling round differently: a few samples in a thousand may be 3 off
// (djpeg itself shows the same against stb_image).
void ExpectClose(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool subsampled) {
    // The sizes must agree first, as the loop indexes b by the length of a. ASSERT returns from
    // this helper alone; the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    size_t beyond = 0;
    // Counts the samples more than 2 off. A 97 x 61 RGB image has 17751 samples, so up to 17 of
    // them may be 3 off when chroma is subsampled, and none otherwise.
    for (size_t i = 0; i < a.size(); ++i) beyond += std::abs(int(a[i]) - int(b[i])) > 2;
    EXPECT_LE(MaxSampleDifference(a, b), subsampled ? 3 : 2);
    EXPECT_LE(beyond, subsampled ? a.size() / 1000 : 0);
}

TEST_F(ImagingKitJpeg, FilesOfIndependentEncodersMatchStbImage) {
    // The subsampled column follows how each file was made: prog.jpg and restart.jpg keep cjpeg's
    // default, which halves chroma both ways, while meta.jpg is a tagged copy of the 4:4:4 file.
    const struct {
        const char* file;
        int channels;
        bool subsampled;
    } cases[] = {
        {"b420.jpg", 3, true},    {"b422.jpg", 3, true},   {"b444.jpg", 3, false},
        {"prog.jpg", 3, true},    {"grey.jpg", 1, false},  {"restart.jpg", 3, true},
        {"pil422.jpg", 3, true},  {"pilprog.jpg", 3, true}, {"meta.jpg", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        HIGEAR image = 0;
        ASSERT_EQ(KitLoadFile(File(c.file).c_str(), &image), 0);
        EXPECT_EQ(KitWarningCount(), 0);
        int w = 0, h = 0, channels = 0;
        // Size and channel count come from the kit's image, so a wrong colour model shows up here
        // before any pixel is compared.
        const std::vector<uint8_t> kitPixels = KitPixels(image, &w, &h, &channels);
        EXPECT_EQ(w, kW);
        EXPECT_EQ(h, kH);
        EXPECT_EQ(channels, c.channels);
        // The reference is asked for the expected channel count, so that the grey file is compared
        // as one byte per pixel and not as expanded RGB.
        const Stb stb = StbDecode(ReadBytes(File(c.file)), c.channels);
        ExpectClose(kitPixels, stb.pixels, c.subsampled);
        KitImageDelete(image);
    }
}

TEST_F(ImagingKitJpeg, AdobeCmykLoadsAsCmykWithoutInversion) {
  for (const char* file : {"cmyk.jpg", "pilcmyk.jpg"}) {
    SCOPED_TRACE(file);
    HIGEAR image = 0;
    ASSERT_EQ(KitLoadFile(File(file).c_str(), &image), 0);
    int w = 0, h = 0, channels = 0;
    const std::vector<uint8_t> cmyk = KitPixels(image, &w, &h, &channels);
    ASSERT_EQ(channels, 4);
    int cs = 0;
    // The low byte holds the colour model; other bits may be set above it, as SaveDesc below does
    // with 0x100.
    IG_image_colorspace_get(image, &cs);
    EXPECT_EQ(cs & 0xFF, kit::kColorCmyk);
    // stb_image turns the same file into RGB: ink removes light.
    const Stb stb = StbDecode(ReadBytes(File(file)), 3);
    ASSERT_EQ(stb.pixels.size(), size_t(w) * h * 3);
    std::vector<uint8_t> rgb;
    // Turns the kit's CMYK into RGB the way stb_image does, so that the two can be compared: full
    // ink or full black gives 0, no ink at all gives 255.
    for (size_t i = 0; i < cmyk.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            // stb_image's rounding of the product of the stored (inverted) samples.
            const unsigned t = (255u - cmyk[i + c]) * (255u - cmyk[i + 3]) + 128;
            // Division by 255 with rounding, done by shifts. With no ink t is 255 * 255 + 128 =
            // 65153; t >> 8 is 254, and (65153 + 254) >> 8 is 255.
            rgb.push_back(static_cast<uint8_t>((t + (t >> 8)) >> 8));
        }
    EXPECT_LE(MaxSampleDifference(rgb, stb.pixels), 2);
    // The source's top-left pixel is black: in the kit's terms ink that leaves no light.
    EXPECT_LT(rgb[0] + rgb[1] + rgb[2], 30);
    KitImageDelete(image);
  }
}

// What a load hands to CollectItem and CollectIcc. The item tree arrives flat, as group starts,
// values and group ends; stack follows the open groups so that each entry can be stored with its
// full path.
struct Collected {
    struct Entry {
        std::string path;  // ids of the open groups, outermost first
        int id, kind, type, count;
        std::vector<uint8_t> data;
    };
    std::vector<Entry> entries;
    std::vector<int> stack;
    std::vector<uint8_t> icc;
    int format = 0;

    // Returns the first value with this path and id, skipping group starts and ends, or null. The
    // pointer leads into entries, so it holds until another item is added.
    const Entry* Find(const std::string& path, int id) const {
        for (const Entry& e : entries)
            if (e.kind == kit::kItemValue && e.path == path && e.id == id) return &e;
        return nullptr;
    }
    std::string Text(const std::string& path, int id) const {
        const Entry* e = Find(path, id);
        if (!e) return "<none>";
        std::string s(e->data.begin(), e->data.end());
        return s.substr(0, s.find('\0'));
    }
};

// Add-item callback for loads; priv is the Collected to fill. A group's id is pushed before its
// start is recorded and popped after its end is, so both entries carry the group's own id in their
// path. Value 315 inside groups 71, 65505 and 0 gets the path "71/65505/0".
int CollectItem(void* priv, int format, const char*, int id, int kind, const void* data, int type, int count, unsigned) {
    auto* c = static_cast<Collected*>(priv);
    c->format = format;
    if (kind == kit::kItemGroupStart) c->stack.push_back(id);
    std::string path;
    for (int g : c->stack) path += (path.empty() ? "" : "/") + std::to_string(g);
    std::vector<uint8_t> bytes;
    // The byte length is the count times the size of the type: three rationals of 8 bytes are 24.
    // Null data, a count of 0 or a type without a size is stored as an item with no bytes.
    const int size = kit::KitTypeSize(type);
    if (data && count > 0 && size > 0)
        bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size_t(count) * size);
    c->entries.push_back({path, id, kind, type, count, bytes});
    // An end without an open group leaves the stack alone, so a badly nested walk shows up in the
    // test's checks and not as a pop from an empty vector.
    if (kind == kit::kItemGroupEnd && !c->stack.empty()) c->stack.pop_back();
    return 0;
}

// Profile callback for loads. assign replaces what was there, so one call has to deliver the whole
// profile; pieces would leave just the last one. The return value reports the full length as
// taken.
DWORD CollectIcc(void* priv, const BYTE* data, DWORD length) {
    static_cast<Collected*>(priv)->icc.assign(data, data + length);
    return length;
}

TEST_F(ImagingKitJpeg, ExiftoolMarkersArriveAsItems) {
    Collected seen;
    // Collectors go in the last slot of the metadata callbacks and the second of the profile ones.
    // The save tests put their feeds in the third slot of each.
    IG_fltr_metad_callback_set(&seen, nullptr, nullptr, CollectItem);
    IG_fltr_ICC_callback_set(&seen, CollectIcc, nullptr, nullptr);
    HIGEAR image = 0;
    ASSERT_EQ(KitLoadFile(File("meta.jpg").c_str(), &image), 0);
    KitImageDelete(image);
    ASSERT_FALSE(seen.entries.empty());
    // The outermost group is the file's format, so its id tells an Exif JPEG from a plain one, and
    // it has to be the first to open and the last to close.
    EXPECT_EQ(seen.entries.front().id, kit::kFormatJpegExif);
    EXPECT_EQ(seen.entries.front().kind, kit::kItemGroupStart);
    EXPECT_EQ(seen.entries.back().kind, kit::kItemGroupEnd);
    EXPECT_TRUE(seen.stack.empty()) << "every group closes";
    // Path parts are marker values in decimal where a segment opens: 65505 is 0xFFE1 (APP1), 65517
    // is 0xFFED (APP13) and 65534 is 0xFFFE (COM). Below APP1 come the directory 0 and the Exif
    // and GPS directories, 34665 and 34853, named by their pointer tags.
    EXPECT_EQ(seen.Text("71/65505/0", 315), "Kelm");
    EXPECT_EQ(seen.Text("71/65505/0/34665", 36867), "2024:05:06 07:08:09");
    EXPECT_EQ(seen.Text("71/65505/0/34853", 1), "N");
    const Collected::Entry* lat = seen.Find("71/65505/0/34853", 2);
    ASSERT_NE(lat, nullptr);
    ASSERT_EQ(lat->type, kit::kTypeRational);
    ASSERT_EQ(lat->count, 3);
    // Three rationals are six 32-bit words. Copying them out avoids reading words through a byte
    // pointer, and the values are expected in the host's byte order.
    uint32_t words[6];
    std::memcpy(words, lat->data.data(), 24);
    // Degrees, minutes and seconds, each a numerator and a denominator: 12 + 30 / 60 + 0 / 3600 =
    // 12.5.
    EXPECT_DOUBLE_EQ(words[0] / double(words[1]) + words[2] / double(words[3]) / 60 + words[4] / double(words[5]) / 3600,
                     12.5);
    EXPECT_EQ(seen.Text("71/65517/1028/7168/2", 25), "alpha");
    EXPECT_EQ(seen.Text("71/65517/1028/7168/2", 80), "Someone");
    EXPECT_EQ(seen.Text("71/65534", 65534), "hello kit");
    const Collected::Entry* comSize = seen.Find("71/65534", kit::kItemComSize);
    ASSERT_NE(comSize, nullptr);
    // The nine characters of "hello kit", without the two length bytes that the segment itself
    // counts.
    EXPECT_EQ(comSize->data[0], 9);
    EXPECT_EQ(seen.icc, ReadBytes(File("icc.icc")));
    // A file without Exif is a plain JPEG walk.
    Collected plain;
    // A second collector replaces the first, so nothing from meta.jpg can satisfy the checks that
    // follow.
    IG_fltr_metad_callback_set(&plain, nullptr, nullptr, CollectItem);
    ASSERT_EQ(KitLoadFile(File("b420.jpg").c_str(), &image), 0);
    KitImageDelete(image);
    ASSERT_FALSE(plain.entries.empty());
    EXPECT_EQ(plain.entries.front().id, kit::kFormatJpeg);
    EXPECT_EQ(plain.Find("21/65504", 201) != nullptr, true);  // JFIF units
}

// The tags of one load by id. A tag that arrives twice keeps its last value.
struct Tags {
    std::map<unsigned, std::pair<int, std::string>> seen;  // id -> type, bytes
};
// count is taken as a number of bytes, and embedded zeros are kept, so the checks below can tell a
// terminated text from an unterminated one.
void CollectTag(void* priv, unsigned id, int type, const void* data, unsigned count) {
    static_cast<Tags*>(priv)->seen[id] = {type, std::string(static_cast<const char*>(data), count)};
}

TEST_F(ImagingKitJpeg, TagCallbackGetsFrameTextsAndIptcResource) {
    Tags tags;
    KitTagCallbackSet(CollectTag, &tags);
    HIGEAR image = 0;
    ASSERT_EQ(KitLoadFile(File("meta.jpg").c_str(), &image), 0);
    KitImageDelete(image);
    EXPECT_EQ(tags.seen[253].second, std::string("\xC0\xFF", 2));  // baseline frame, as a host-order u16
    // Length 5 includes the terminating zero of the Exif string; the comment on the next line has
    // none.
    EXPECT_EQ(tags.seen[10315], std::make_pair(2, std::string("Kelm", 5)));
    EXPECT_EQ(tags.seen[207], std::make_pair(2, std::string("hello kit")));
    // Presence is tested with count() first, because operator[] would insert an empty entry for a
    // missing id. The checks for absent tags below use count() for the same reason.
    ASSERT_EQ(tags.seen.count(34377), 1u);
    EXPECT_EQ(tags.seen[34377].second.substr(0, 8), std::string("8BIM\x04\x04\0\0", 8));
    // A progressive frame, and no resolution from a JFIF aspect ratio.
    Tags prog;
    KitTagCallbackSet(CollectTag, &prog);
    ASSERT_EQ(KitLoadFile(File("prog.jpg").c_str(), &image), 0);
    KitImageDelete(image);
    EXPECT_EQ(prog.seen[253].second, std::string("\xC2\xFF", 2));
    EXPECT_EQ(prog.seen.count(10282), 0u);
    EXPECT_EQ(prog.seen.count(207), 0u);
}

TEST_F(ImagingKitJpeg, DetectionAndInformationByName) {
    const struct {
        const char* file;
        int format;
        int bits;
    } cases[] = {{"b420.jpg", kit::kFormatJpeg, 24}, {"meta.jpg", kit::kFormatJpegExif, 24},
                 {"grey.jpg", kit::kFormatJpeg, 8}, {"cmyk.jpg", kit::kFormatJpeg, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // format is given to both calls, so detection and the information query have to agree on
        // the Exif id for the tagged file and on the plain one for the rest.
        int format = 0, compression = 0, pages = 0;
        EXPECT_EQ(KitDetectFile(File(c.file).c_str(), &format), 0);
        EXPECT_EQ(format, c.format);
        BITMAPINFOHEADER h{};
        EXPECT_EQ(KitFileInfo(File(c.file).c_str(), &format, &compression, &h), 0);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(h.biWidth, kW);
        EXPECT_EQ(h.biHeight, kH);
        EXPECT_EQ(h.biBitCount, c.bits);
        // A CMYK file is told apart in the DIB header by its compression field, as 32 bits alone
        // would not say what the four channels are.
        EXPECT_EQ(h.biCompression, c.bits == 32 ? kit::kDibCmyk : 0u);
        EXPECT_EQ(KitPageCountFile(File(c.file).c_str(), &pages), 0);
        EXPECT_EQ(pages, 1);
    }
    // Starts at -1, a value that no check below expects, so a call that leaves it untouched fails.
    // After the PNM file it holds that format's id, and the 0 expected for plain text shows that a
    // failed detection resets it.
    int format = -1;
    EXPECT_EQ(KitDetectFile(File("src.ppm").c_str(), &format), 0);
    EXPECT_EQ(format, kit::kFormatPnm);
    const std::string notImage = File("not-an-image.txt");
    ASSERT_TRUE(kff_test::WriteBytes(notImage, {'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(KitDetectFile(notImage.c_str(), &format), 1);
    EXPECT_EQ(format, 0);
}

TEST_F(ImagingKitJpeg, ScaledLoadsHaveLibjpegsScaledSizes) {
    for (int denom : {1, 2, 4, 8}) {
        SCOPED_TRACE(denom);
        IG_fltr_ctrl_set(kit::kFormatJpeg, "LOAD_SCALE_DENOM", denom, 4);
        HIGEAR image = 0;
        ASSERT_EQ(KitLoadFile(File("b420.jpg").c_str(), &image), 0);
        int w = 0, h = 0, bpp = 0;
        KitImageDimensions(image, &w, &h, &bpp);
        // Scaled sizes round up: at 8 the image is (97 + 7) / 8 = 13 wide and (61 + 7) / 8 = 8
        // high; at 2 it is 49 x 31.
        EXPECT_EQ(w, (kW + denom - 1) / denom);
        EXPECT_EQ(h, (kH + denom - 1) / denom);
        KitImageDelete(image);
    }
    // The Exif id has its own control; an odd value loads at full size.
    IG_fltr_ctrl_set(kit::kFormatJpeg, "LOAD_SCALE_DENOM", 1, 4);
    IG_fltr_ctrl_set(kit::kFormatJpegExif, "LOAD_SCALE_DENOM", 4, 4);
    HIGEAR image = 0;
    ASSERT_EQ(KitLoadFile(File("meta.jpg").c_str(), &image), 0);
    int w = 0, h = 0, bpp = 0;
    KitImageDimensions(image, &w, &h, &bpp);
    // 97 / 4 rounded up.
    EXPECT_EQ(w, 25);
    KitImageDelete(image);
    IG_fltr_ctrl_set(kit::kFormatJpeg, "LOAD_SCALE_DENOM", 3, 4);
    ASSERT_EQ(KitLoadFile(File("b420.jpg").c_str(), &image), 0);
    KitImageDimensions(image, &w, &h, &bpp);
    EXPECT_EQ(w, kW);
    KitImageDelete(image);
}

// Receives a callback load. OnDesc fills the five numbers, OnDibInfo fills header, and OnRow
// appends to pixels in both kinds of load. With stopAfter at -1 the rows never ask to stop.
struct Rows {
    int width = 0, height = 0, colorSpace = 0, channels = 0, depth0 = 0;
    BITMAPINFOHEADER header{};
    std::vector<uint8_t> pixels;
    int stopAfter = -1;
};

// Description callback. The values are read out here because the test looks at them after the load
// has returned, when info is no longer at hand; 0 lets the load go on.
int OnDesc(void* ctx, HIGDIBINFO info) {
    auto* r = static_cast<Rows*>(ctx);
    r->width = IG_DIB_width_get(info);
    r->height = IG_DIB_height_get(info);
    r->colorSpace = IG_DIB_colorspace_get(info);
    r->channels = IG_DIB_channel_count_get(info);
    int depths[8] = {};
    // Asks for as many depths as there are channels, so the array's eight places bound the channel
    // count this callback can take.
    IG_DIB_channel_depths_get(info, r->channels, depths);
    r->depth0 = depths[0];
    return 0;
}
int OnRow(void* ctx, const BYTE* row, int y, DWORD bytes) {
    auto* r = static_cast<Rows*>(ctx);
    // The bytes collected so far give the next row number: after three rows of 291 bytes, 873 /
    // 291 = 3. A skipped, repeated or reversed row returns 1 and ends the load, so the test sees
    // an error.
    if (y != static_cast<int>(r->pixels.size() / bytes)) return 1;  // rows in order from 0
    r->pixels.insert(r->pixels.end(), row, row + bytes);
    // The row is stored before the stop is reported, so stopAfter = 3 leaves rows 0 to 3, four in
    // all.
    return r->stopAfter >= 0 && y >= r->stopAfter ? 1 : 0;
}
// Copies the header, which the caller may reuse after the call, and ignores the palette, since the
// file loaded here has 24 bits per pixel.
int OnDibInfo(void* ctx, const BITMAPINFOHEADER* h, const RGBQUAD*) {
    static_cast<Rows*>(ctx)->header = *h;
    return 0;
}

TEST_F(ImagingKitJpeg, CallbackLoadsHandOutDescriptionAndRows) {
    const int fd = open(File("b420.jpg").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Rows rows;
    // The same descriptor serves three loads with no seek between them, so a load must not depend
    // on where the last one left the file position.
    EXPECT_EQ(IG_load_FD_CB_ex(fd, 0, 1, 0, OnRow, OnDesc, &rows), 0);
    EXPECT_EQ(rows.width, kW);
    EXPECT_EQ(rows.height, kH);
    EXPECT_EQ(rows.colorSpace & 0xFF, kit::kColorRgb);
    EXPECT_EQ(rows.channels, 3);
    EXPECT_EQ(rows.depth0, 8);
    const Stb stb = StbDecode(ReadBytes(File("b420.jpg")), 3);
    // ExpectClose also compares lengths, which shows that channel rows come without padding: 291
    // bytes each, where the DIB rows below have 292.
    ExpectClose(rows.pixels, stb.pixels, true);  // channel rows are red first

    Rows dib;
    EXPECT_EQ(KitLoadDibCallbacks(fd, 0, 1, 1, OnRow, OnDibInfo, &dib), 0);
    EXPECT_EQ(dib.header.biBitCount, 24);
    EXPECT_EQ(dib.header.biWidth, kW);
    const size_t stride = ((kW * 24 + 31) / 32) * 4;
    // 292 bytes by 61 rows is 17812. The check has to be an ASSERT because the next lines index
    // into pixels.
    ASSERT_EQ(dib.pixels.size(), stride * kH);
    EXPECT_EQ(dib.pixels[0], rows.pixels[2]);  // blue first
    EXPECT_EQ(dib.pixels[2], rows.pixels[0]);

    // A row callback that stops ends the load with an error.
    Rows stopped;
    stopped.stopAfter = 3;
    EXPECT_EQ(IG_load_FD_CB_ex(fd, 0, 1, 0, OnRow, OnDesc, &stopped), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrUserAbort);
    // Rows 0 to 3 arrived, the last of them together with the request to stop, and none came after
    // it.
    EXPECT_EQ(stopped.pixels.size(), 4u * kW * 3);
    close(fd);
    // An invalid descriptor is reported as an ordinary single error.
    EXPECT_EQ(IG_load_FD_CB_ex(-1, 0, 1, 0, OnRow, OnDesc, &stopped), 1);
}

// ---- Saves ----------------------------------------------------------------------------

using Feed = kff_test::SKitItemFeed;
using kff_test::KitFeedIcc;
using kff_test::KitFeedNextItem;

// A group start or end: an id and a kind, with no type, count or data of its own.
kit::MetaItem G(int id, int kind) {
    kit::MetaItem item;
    item.id = id;
    item.kind = kind;
    return item;
}
// A text value. The count includes the terminator when there is one, so "Kelm Artist" counts 12 as
// an Exif string. IPTC values and the comment are passed with terminated = false, as their length
// is stored beside them.
kit::MetaItem Text(int id, const std::string& text, bool terminated = true) {
    kit::MetaItem item;
    item.id = id;
    item.kind = kit::kItemValue;
    item.type = kit::kTypeAscii;
    item.data.assign(text.begin(), text.end());
    if (terminated) item.data.push_back(0);
    item.count = static_cast<int>(item.data.size());
    return item;
}

// What the bridge's writer hands over for an Exif JPEG with IPTC and a comment.
std::vector<kit::MetaItem> WriterItems() {
    using namespace kit;
    // The tree written out depth first: G(id, 1) opens a group and G(id, 3) closes the same one,
    // so the order and the pairing carry the nesting. The Exif directory sits inside directory 0,
    // and the IPTC record inside its resource in APP13. An item moved across a G changes its place
    // in the file.
    std::vector<MetaItem> items = {G(71, 1), G(kSegmentApp1, 1), Text(kItemExifHeader, "Exif"), G(0, 1),
                                   Text(315, "Kelm Artist"), Text(306, "2025:01:02 03:04:05"), G(kGroupExifIfd, 1),
                                   Text(36867, "2024:05:06 07:08:09"), G(kGroupExifIfd, 3), G(0, 3),
                                   G(kSegmentApp1, 3), G(kSegmentApp13, 1), G(kGroupResourceIptc, 1), G(kGroupIptc, 1),
                                   G(2, 1), Text(25, "beta", false), Text(80, "Writer", false), G(2, 3),
                                   G(kGroupIptc, 3), G(kGroupResourceIptc, 3), G(kSegmentApp13, 3), G(kSegmentCom, 1),
                                   Text(kSegmentCom, "saved by the kit", false), G(kSegmentCom, 3), G(71, 3)};
    return items;
}

// Builds a kit image from src.ppm; the caller deletes it. The pixels are taken as the last 97 * 61
// * 3 = 17751 bytes of the file, so the text header before them need not be parsed.
HIGEAR SourceImage() {
    const std::vector<uint8_t> src = ReadBytes(Fixtures::Get().Path("src.ppm"));
    HIGEAR image = 0;
    EXPECT_EQ(KitImageCreate(kW, kH, 24, 0, 0, &image), 0);
    const size_t start = src.size() - size_t(kW) * kH * 3;
    // Four spare bytes cover the padding of a DIB row: 295 bytes are on hand where the stride is
    // 292.
    std::vector<uint8_t> row(size_t(kW) * 3 + 4);
    for (int y = 0; y < kH; ++y) {
        // The source is red first and the kit's rows are blue first, so channel c goes to place 2
        // - c.
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + (2 - c)] = src[start + (size_t(y) * kW + x) * 3 + c];
        KitImageRowSet(image, 0, y, static_cast<DWORD>(row.size()), row.data(), 2);
    }
    return image;
}

// Peak signal-to-noise ratio in decibels. Different sizes or empty input give 0, which fails each
// minimum used here, and equal data gives 99 instead of a division by zero. A mean squared error
// of 6.5 comes to about 40.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

TEST_F(ImagingKitJpeg, SavesReadBackInPillowStbAndExiftool) {
    // In the pillow column the first digit is 1 for a progressive file and the second is the
    // sampling: 0 for 4:4:4, 1 for 4:2:2, 2 for 4:2:0. The minimum PSNR drops with lower quality
    // and coarser chroma, so a new row needs a limit of its own.
    const struct {
        int quality, saveType, decimation, optimize;
        const char* pillow;  // progressive flag and sampling as Pillow reports them
        double minPsnr;
    } cases[] = {
        {90, 0, 3, 0, "0 2", 32}, {90, 2, 0, 1, "1 0", 34}, {60, 0, 1, 0, "0 1", 28}, {98, 2, 3, 1, "1 2", 36},
    };
    kff_test::CTempDir dir;
    const std::vector<uint8_t> src = ReadBytes(Fixtures::Get().Path("src.ppm"));
    const std::vector<uint8_t> srcPixels(src.end() - size_t(kW) * kH * 3, src.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality * 100 + c.decimation);
        HIGEAR image = SourceImage();
        // Each case sets all four controls, since they stay set for the format and would otherwise
        // carry over from the case before.
        IG_fltr_ctrl_set(kit::kFormatJpeg, "QUALITY", c.quality, 4);
        IG_fltr_ctrl_set(kit::kFormatJpeg, "SAVE_TYPE", c.saveType, 4);
        IG_fltr_ctrl_set(kit::kFormatJpeg, "ENTROPY_OPTIMIZE", c.optimize, 4);
        IG_fltr_ctrl_set(kit::kFormatJpeg, "DECIMATION_TYPE", c.decimation, 2);
        Feed feed;
        feed.items = WriterItems();
        // A profile of three APP2 chunks; exiftool reassembles it.
        feed.icc = ReadBytes(Fixtures::Get().Path("icc.icc"));
        // A segment's length field stops at 65535; less its own 2 bytes and the 14 of the chunk
        // header, 65519 are left for data, so 150000 bytes need three chunks.
        feed.icc.resize(150000, 0x5A);
        // A profile starts with its size, high byte first: 0x000249F0 is 150000. Without it the
        // header would still give the size before the resize.
        feed.icc[0] = 0, feed.icc[1] = 0x02, feed.icc[2] = 0x49, feed.icc[3] = 0xF0;  // its new length
        IG_fltr_metad_callback_set(&feed, nullptr, KitFeedNextItem, nullptr);
        IG_fltr_ICC_callback_set(&feed, nullptr, KitFeedIcc, nullptr);
        const std::string out = dir.File("save.jpg");
        ASSERT_EQ(KitSaveFile(image, out.c_str(), kit::kFormatJpegExif, 1, 1), 0);
        EXPECT_EQ(feed.next, feed.items.size()) << "every item pulled";
        // feed lives inside this loop pass, so the callbacks must be cleared before it goes away,
        // and before the later load and the next case.
        IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
        IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr);

        // load() makes Pillow decode the whole file and not just its header, so damaged scan data
        // would fail here. The printed line is compared as one string: size, mode, progressive
        // flag and sampling.
        const std::string pil = RunToolCapture(std::string(kff_test::kPython) + " -c \"from PIL import Image, JpegImagePlugin as J;"
                                               "im=Image.open('" + out + "'); im.load();"
                                               "print(im.size[0], im.size[1], im.mode, int(bool(im.info.get('progressive'))), J.get_sampling(im))\"");
        EXPECT_EQ(pil, std::to_string(kW) + " " + std::to_string(kH) + " RGB " + c.pillow + "\n");
        const Stb stb = StbDecode(ReadBytes(out), 3);
        EXPECT_GE(Psnr(stb.pixels, srcPixels), c.minPsnr);

        // Values are printed one per line in the order asked for, which covers Exif, IPTC and the
        // comment in a single comparison.
        const std::string tags = RunToolCapture("/usr/bin/exiftool -s -s -s -Artist -DateTimeOriginal -Keywords -By-line -Comment " + out);
        EXPECT_EQ(tags, "Kelm Artist\n2024:05:06 07:08:09\nbeta\nWriter\nsaved by the kit\n");
        // The string is built from the byte range, not from a C string, because the profile
        // contains zero bytes.
        EXPECT_EQ(RunToolCapture("/usr/bin/exiftool -b -ICC_Profile " + out), std::string(feed.icc.begin(), feed.icc.end()));
        // The kit reads its own file back with the same profile.
        Collected seen;
        IG_fltr_metad_callback_set(&seen, nullptr, nullptr, CollectItem);
        IG_fltr_ICC_callback_set(&seen, CollectIcc, nullptr, nullptr);
        HIGEAR back = 0;
        ASSERT_EQ(KitLoadFile(out.c_str(), &back), 0);
        EXPECT_EQ(seen.icc, feed.icc);
        EXPECT_EQ(seen.Text("71/65505/0", 315), "Kelm Artist");
        IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
        IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr);
        KitImageDelete(back);
        KitImageDelete(image);
    }
}

// A 24-bit DIB of the source keeps its blue-first rows in the kit until a
// call needs the kit's order: saved as JPEG straight away, after a row was
// read, or from a copy, the file has the source's colours, and the DIB the
// image exports afterwards is the one imported.
TEST_F(ImagingKitJpeg, ImportedDibsSaveWithTheirColoursWhateverReadTheRowsFirst) {
    const std::vector<uint8_t> src = ReadBytes(Fixtures::Get().Path("src.ppm"));
    const std::vector<uint8_t> srcPixels(src.end() - size_t(kW) * kH * 3, src.end());
    // Rounds 291 up to 292, the length of a DIB row.
    const size_t stride = (size_t(kW) * 3 + 3) & ~size_t(3);
    // Zero filling fixes the padding byte of each row. Later comparisons cover whole strides, so
    // the padding has to come back as zero too.
    std::vector<uint8_t> dib(40 + stride * kH, 0);
    BITMAPINFOHEADER h{};
    h.biSize = 40, h.biWidth = kW, h.biHeight = kH, h.biPlanes = 1, h.biBitCount = 24;
    std::memcpy(dib.data(), &h, 40);
    // A positive biHeight means that the bottom row comes first: image row 0 lands at 40 + 60 *
    // 292, and row 60 directly after the header.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                dib[40 + size_t(kH - 1 - y) * stride + size_t(x) * 3 + (2 - c)] = srcPixels[(size_t(y) * kW + x) * 3 + c];
    // High quality without chroma subsampling leaves so little loss that 40 dB can be asked for;
    // swapped red and blue would fall far below it.
    IG_fltr_ctrl_set(kit::kFormatJpeg, "QUALITY", 98, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg, "DECIMATION_TYPE", 0, 2);
    for (const char* touch : {"none", "row read", "copy"}) {
        SCOPED_TRACE(touch);
        HIGEAR image = 0, saved = 0;
        ASSERT_EQ(KitImageImportDib(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), &image), 0);
        // saved is the same handle as image unless the copy case replaces it, so the clean-up at
        // the end of the loop compares the two and does not delete one image twice.
        saved = image;
        if (std::string(touch) == "row read") {
            std::vector<uint8_t> row(stride);
            ASSERT_EQ(KitImageRowGet(image, 0, 3, static_cast<DWORD>(stride), row.data(), 2), 0);
            // Row 3 from the top is stored as row 57 of the DIB. Reading it must give the imported
            // bytes, blue first and with padding.
            EXPECT_EQ(0, std::memcmp(row.data(), dib.data() + 40 + size_t(kH - 1 - 3) * stride, stride));
        } else if (std::string(touch) == "copy") {
            ASSERT_EQ(KitImageCopy(image, &saved), 0);
        }
        DWORD size = 0;
        ASSERT_EQ(KitSaveSize(saved, kit::kFormatJpeg, &size), 0);
        std::vector<uint8_t> bytes(size);
        DWORD written = 0;
        ASSERT_EQ(KitSaveMemory(saved, bytes.data(), 0, size, 1, 0, kit::kFormatJpeg, &written), 0);
        bytes.resize(written);
        const Stb stb = StbDecode(bytes, 3);
        EXPECT_GE(Psnr(stb.pixels, srcPixels), 40);
        const int32_t options[6] = {};
        DWORD exportSize = 0;
        // The export is taken from image, not from saved, and after the save, so it shows that
        // neither saving, reading a row nor copying changed the original.
        ASSERT_EQ(IG_image_DIB_export_size_calc(image, &exportSize, options), 0);
        std::vector<uint8_t> exported(exportSize);
        ASSERT_EQ(KitImageExportDib(image, exported.data(), exportSize, options), 0);
        // Keeps the subtraction in the next check from wrapping. The pixels are compared from the
        // end of the export, so the length of the header before them does not matter.
        ASSERT_GE(exported.size(), dib.size());
        EXPECT_EQ(0, std::memcmp(exported.data() + exported.size() - stride * kH, dib.data() + 40, stride * kH));
        if (saved != image) KitImageDelete(saved);
        KitImageDelete(image);
    }
}

// Items as the add-item callback saw them, ready to be handed back.
std::vector<kit::MetaItem> AsItems(const Collected& seen) {
    // One item for each entry, in the same order, so an index into entries also fits the result;
    // the metadata update relies on that. The path is left out, because the group items carry the
    // nesting.
    std::vector<kit::MetaItem> items;
    for (const Collected::Entry& e : seen.entries) {
        kit::MetaItem item;
        item.id = e.id;
        item.kind = e.kind;
        item.type = e.type;
        item.count = e.count;
        item.data = e.data;
        items.push_back(item);
    }
    return items;
}

// The bytes from the first scan header to the end of the file, including later scans and the end
// marker. Two files with equal results carry the same coded image whatever segments come before
// it. Without a scan the result is empty.
std::vector<uint8_t> FromScan(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return std::vector<uint8_t>(jpeg.begin() + i, jpeg.end());
    return {};
}

TEST_F(ImagingKitJpeg, MetadataUpdateRewritesSegmentsAndKeepsTheScan) {
    // The items of the file come with its information, as the in-place update reads them.
    Collected seen;
    IG_fltr_metad_callback_set(&seen, nullptr, nullptr, CollectItem);
    int format = 0, compression = 0;
    BITMAPINFOHEADER info{};
    // Asking for the file's information is enough to run the add-item callback; no pixels are
    // loaded.
    ASSERT_EQ(KitFileInfo(File("meta.jpg").c_str(), &format, &compression, &info), 0);
    EXPECT_EQ(format, kit::kFormatJpegExif);
    EXPECT_EQ(info.biWidth, kW);
    EXPECT_EQ(info.biBitCount, 24);
    ASSERT_FALSE(seen.entries.empty());
    Feed feed;
    feed.items = AsItems(seen);
    // Replaces just the artist in directory 0, found by kind, path and id together, as the same
    // number can occur in another group. The rest goes back as it was read.
    for (size_t i = 0; i < seen.entries.size(); ++i)
        if (seen.entries[i].kind == kit::kItemValue && seen.entries[i].path == "71/65505/0" && seen.entries[i].id == 315)
            feed.items[i] = Text(315, "Updated");
    // Puts the feed in the slot for writing and clears the collector, so reading the source again
    // during the update adds nothing to seen.
    IG_fltr_metad_callback_set(&feed, nullptr, KitFeedNextItem, nullptr);
    kff_test::CTempDir dir;
    const std::string out = dir.File("updated.jpg");
    ASSERT_EQ(IG_fltr_metad_update_file(File("meta.jpg").c_str(), out.c_str(), kit::kFormatJpegExif, 1), 0);
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(feed.next, feed.items.size());
    EXPECT_EQ(RunToolCapture("/usr/bin/exiftool -s -s -s -n -Artist -DateTimeOriginal -GPSLatitude -Keywords -Comment " + out),
              "Updated\n2024:05:06 07:08:09\n12.5\nalpha\nhello kit\n");
    // The profile is not among the items fed back and no profile callback is set, so the update
    // has to carry it over from the source itself.
    EXPECT_EQ(RunToolCapture("/usr/bin/exiftool -b -ICC_Profile " + out),
              RunToolCapture("/usr/bin/exiftool -b -ICC_Profile " + File("meta.jpg")));
    EXPECT_EQ(FromScan(ReadBytes(out)), FromScan(ReadBytes(File("meta.jpg"))));
    // Two empty results would compare equal above, so the scan must also be shown to exist.
    EXPECT_FALSE(FromScan(ReadBytes(out)).empty());
    // Not a JPEG: refused, nothing written.
    EXPECT_EQ(IG_fltr_metad_update_file(File("src.ppm").c_str(), dir.File("x.jpg").c_str(), kit::kFormatJpeg, 1), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrFormatUnsupported);
    EXPECT_TRUE(ReadBytes(dir.File("x.jpg")).empty());
}

// What the four save callbacks below hand out. One set of pixels serves both kinds of rows;
// colorSpace is a field so that a test can pass a value that the kit refuses.
struct SaveRows {
    std::vector<uint8_t> pixels;  // R, G, B top first
    int colorSpace = kit::kColorRgb;
};

// Creates the description through info, with three channels of 8 bits. A failure of the create
// call is passed on as 1, which stops the save.
int SaveDesc(void* ctx, HIGDIBINFO* info) {
    const int depths[3] = {8, 8, 8};
    return IG_DIB_info_create(info, kW, kH, static_cast<SaveRows*>(ctx)->colorSpace | 0x100, 3, depths) ? 1 : 0;
}
// Copies one row, red first and with no padding. The smaller of the two lengths keeps the copy
// within both the kit's buffer and the row of pixels.
int SaveChannelRow(void* ctx, BYTE* row, int y, DWORD bytes) {
    const auto* r = static_cast<SaveRows*>(ctx);
    std::memcpy(row, r->pixels.data() + size_t(y) * kW * 3, std::min<size_t>(bytes, size_t(kW) * 3));
    return 0;
}
int SaveHeader(void*, BITMAPINFOHEADER* h, RGBQUAD*) {
    *h = BITMAPINFOHEADER{};
    // The height is positive, yet SaveDibRow is asked for rows counted from the top, so the
    // callbacks do not follow the bottom-up order of a DIB in memory.
    h->biSize = 40;
    h->biWidth = kW;
    h->biHeight = kH;
    h->biPlanes = 1;
    h->biBitCount = 24;
    return 0;
}
int SaveDibRow(void* ctx, BYTE* row, int y, DWORD bytes) {
    const auto* r = static_cast<SaveRows*>(ctx);
    // Swaps each pixel to blue first. The second condition stops at the last whole pixel that fits
    // in bytes; padding bytes are left as the kit passed them.
    for (int x = 0; x < kW && size_t(x) * 3 + 2 < bytes; ++x)
        for (int c = 0; c < 3; ++c) row[x * 3 + c] = r->pixels[(size_t(y) * kW + x) * 3 + (2 - c)];
    return 0;
}

TEST_F(ImagingKitJpeg, CallbackSavesWriteWhatTheCallbacksHandOver) {
    const std::vector<uint8_t> src = ReadBytes(Fixtures::Get().Path("src.ppm"));
    SaveRows rows;
    rows.pixels.assign(src.end() - size_t(kW) * kH * 3, src.end());
    // With high quality and full chroma both kinds of rows can meet the 38 dB limit, so a swapped
    // channel or a shifted row stands out.
    IG_fltr_ctrl_set(kit::kFormatJpeg, "QUALITY", 95, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg, "DECIMATION_TYPE", 0, 2);
    kff_test::CTempDir dir;
    for (bool channels : {true, false}) {
        SCOPED_TRACE(channels ? "channel rows" : "DIB rows");
        const std::string out = dir.File(channels ? "channels.jpg" : "dib.jpg");
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const int errors = channels ? IG_save_FD_CB_ex(fd, 1, 1, kit::kFormatJpeg, SaveChannelRow, SaveDesc, &rows)
                                    : KitSaveDibCallbacks(fd, 1, 1, kit::kFormatJpeg, SaveDibRow, SaveHeader, &rows);
        // Closed before the ASSERT, which would leave the test and the descriptor open, and before
        // the file is read back.
        close(fd);
        ASSERT_EQ(errors, 0);
        const Stb stb = StbDecode(ReadBytes(out), 3);
        EXPECT_EQ(stb.w, kW);
        EXPECT_GE(Psnr(stb.pixels, rows.pixels), 38);
    }
    // A description that does not describe an image the kit can make stops the save.
    rows.colorSpace = 77;
    const int fd = open(dir.File("bad.jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The colour space 77 is used when the description is made, so the save ends with one error
    // before any row counts.
    EXPECT_EQ(IG_save_FD_CB_ex(fd, 1, 1, kit::kFormatJpeg, SaveChannelRow, SaveDesc, &rows), 1);
    close(fd);
}

TEST_F(ImagingKitJpeg, DocumentLoadFillsEveryPage) {
    HIGDOC doc = 0;
    ASSERT_EQ(KitDocCreate(0, &doc), 0);
    ASSERT_EQ(KitLoadDocument(File("b420.jpg").c_str(), doc, kit::kFormatJpeg, 1), 0);
    int pages = 0;
    KitDocPageCount(doc, &pages);
    EXPECT_EQ(pages, 1);
    // Documents count their pages from 0, while the page query and the option load below count
    // from 1.
    EXPECT_TRUE(KitDocPagePresent(doc, 0));
    int count = 0;
    EXPECT_EQ(KitPageCountFileFormat(kit::kFormatJpeg, File("b420.jpg").c_str(), &count), 0);
    EXPECT_EQ(count, 1);
    KitDocDelete(doc);
    // The per-page query asks for no options; the option load loads the page.
    int v1 = -1, v2 = -1;
    EXPECT_EQ(KitPageQuery(File("b420.jpg").c_str(), 1, &v1, &v2), 0);
    EXPECT_EQ(v1, 0);
    EXPECT_EQ(v2, 0);
    // The file has one page, so page 2 is an error and not an empty answer.
    EXPECT_EQ(KitPageQuery(File("b420.jpg").c_str(), 2, &v1, &v2), 1);
    HIGEAR image = 0;
    // The two values from the query go into the options after the leading 1, as a host would pass
    // them on.
    EXPECT_EQ(KitLoadPageOptions(File("b420.jpg").c_str(), 1, {1, v1, v2}, &image), 0);
    EXPECT_TRUE(KitImageIsValid(image));
    KitImageDelete(image);
}

TEST_F(ImagingKitJpeg, JfifSegmentSwitchAndResolution) {
    HIGEAR image = SourceImage();
    // The resolution is given as two fractions, 300 / 1 across and 150 / 1 down. Different values
    // show whether the axes are swapped.
    KitImageResolutionSet(image, 300, 1, 150, 1, kit::kResInch);
    kff_test::CTempDir dir;
    const struct {
        int format;
        int jfifControl;  // SAVE_JFIF_SEGMENT of the Exif id, -1 unset
        const char* expected;  // Pillow's JFIF flag and dpi
    } cases[] = {
        {kit::kFormatJpeg, -1, "1 (300, 150)"},
        {kit::kFormatJpegExif, 1, "1 (300, 150)"},
        {kit::kFormatJpegExif, 0, "0 None"},
        {kit::kFormatJpegExif, -1, "0 None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format * 10 + c.jfifControl);
        // -1 leaves the control out altogether, which tests the default: the Exif id then writes
        // no JFIF segment, just as with 0, and Pillow finds no dpi.
        if (c.jfifControl >= 0) IG_fltr_ctrl_set(kit::kFormatJpegExif, "SAVE_JFIF_SEGMENT", c.jfifControl, 4);
        const std::string out = dir.File("jfif.jpg");
        ASSERT_EQ(KitSaveFile(image, out.c_str(), c.format, 1, 1), 0);
        const std::string pil = RunToolCapture(std::string(kff_test::kPython) + " -c \"from PIL import Image;"
                                               "im=Image.open('" + out + "');"
                                               "print(int('jfif' in im.info), tuple(round(v) for v in im.info['dpi']) if 'dpi' in im.info else None)\"");
        EXPECT_EQ(pil, std::string(c.expected) + "\n");
        // Clears the controls set in this pass. Otherwise the 0 of the third case would still
        // stand in the fourth, which is meant to run with the control unset.
        kit::GetState().controls.clear();
    }
    KitImageDelete(image);
}

TEST_F(ImagingKitJpeg, LosslessTransformsCarryTheItemsAcross) {
    const Stb source = StbDecode(ReadBytes(File("meta.jpg")), 3);
    // 4:4:4 blocks are 8 x 8: a partial column or row that would move inside the image is trimmed.
    const int tw = kW / 8 * 8, th = kH / 8 * 8;
    kff_test::CTempDir dir;
    const struct {
        unsigned long transform;
        int w, h;
        int (*from)(int x, int y, int tw, int th);  // source index of target pixel (x, y)
    } cases[] = {
        {0, kW, kH, [](int x, int y, int, int) { return y * kW + x; }},
        {1, th, kW, [](int x, int y, int, int th) { return (th - 1 - x) * kW + y; }},
        {2, tw, th, [](int x, int y, int tw, int th) { return (th - 1 - y) * kW + (tw - 1 - x); }},
        {4, tw, kH, [](int x, int y, int tw, int) { return y * kW + (tw - 1 - x); }},
        {6, kH, kW, [](int x, int y, int, int) { return x * kW + y; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transform);
        Collected seen;
        IG_fltr_metad_callback_set(&seen, nullptr, nullptr, CollectItem);
        // The items are read before the target is written: hand them back from a feed.
        Feed feed;
        const std::string out = dir.File("t.jpg");
        // Both callbacks get the same priv pointer, so it has to lead to the collector and the
        // feed together.
        struct Both {
            Collected* seen;
            Feed* feed;
        } both{&seen, &feed};
        // Rebuilds the feed after each item read, so it is complete when the first item is asked
        // for. That works because reading ends before writing begins; items asked for earlier
        // would come from a partial list.
        auto add = [](void* p, int f, const char* n, int id, int kind, const void* d, int t, int count, unsigned fl) {
            auto* b = static_cast<Both*>(p);
            CollectItem(b->seen, f, n, id, kind, d, t, count, fl);
            b->feed->items = AsItems(*b->seen);
            return 0;
        };
        auto next = [](void* p, int f, const char** n, int* id, int* kind, BYTE** d, int* t, int* count, int* fl) {
            return KitFeedNextItem(static_cast<Both*>(p)->feed, f, n, id, kind, d, t, count, fl);
        };
        IG_fltr_metad_callback_set(&both, nullptr, next, add);
        ASSERT_EQ(KitJpegTransform(File("meta.jpg").c_str(), out.c_str(), 0, c.transform, 1), 0);
        // seen, feed and both end with this loop pass, so the callbacks must not outlive it.
        IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(seen.entries.front().id, kit::kFormatJpegExif);
        EXPECT_EQ(feed.next, feed.items.size());
        const Stb t = StbDecode(ReadBytes(out), 3);
        // The sizes are checked with ASSERT because the loops below use them to index the source
        // through from(), which stays in range for the expected size alone.
        ASSERT_EQ(t.w, c.w);
        ASSERT_EQ(t.h, c.h);
        int worst = 0;
        double total = 0;
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const int d = std::abs(int(t.pixels[(size_t(y) * t.w + x) * 3 + ch]) -
                                           int(source.pixels[size_t(c.from(x, y, tw, th)) * 3 + ch]));
                    // Keeps the largest difference and the sum, so one badly placed block is
                    // caught by the first limit and a small shift over the whole image by the
                    // second.
                    worst = std::max(worst, d);
                    total += d;
                }
        // The same coefficients, moved: only the decoder's rounding differs, a little more
        // where rows and columns swap and its two passes run in the other order.
        EXPECT_LE(worst, 3);
        EXPECT_LT(total / (double(t.w) * t.h * 3), 0.5);
        EXPECT_EQ(RunToolCapture("/usr/bin/exiftool -s -s -s -Artist -Keywords -Comment " + out),
                  "Kelm\nalpha\nhello kit\n");
    }
    // Transforms run from 0 to 7, so 8 is refused, and so is an input that is not a JPEG.
    EXPECT_EQ(KitJpegTransform(File("meta.jpg").c_str(), dir.File("x.jpg").c_str(), 0, 8, 1), 1);
    EXPECT_EQ(KitJpegTransform(File("src.ppm").c_str(), dir.File("x.jpg").c_str(), 0, 1, 1), 1);
}

TEST_F(ImagingKitJpeg, TransformsMatchJpegtranTrimByteForByteInTheScan) {
    // 97 x 61: partial blocks on both edges at every sampling; 4:1:0 and
    // components of mixed factors are samplings TurboJPEG does not name.
    const char* const sources[] = {"b420.jpg", "b422.jpg", "b444.jpg", "prog.jpg", "grey.jpg", "restart.jpg",
                                   "b410.jpg", "mixed.jpg"};
    // The index is the kit's transform number, so entry 3 means that the kit's 3 must equal
    // jpegtran's turn by 270 degrees. Entry 0 passes no option and has jpegtran copy the image.
    const char* const jpegtran[8] = {"", "-rotate 90", "-rotate 180", "-rotate 270", "-flip horizontal",
                                     "-flip vertical", "-transpose", "-transverse"};
    kff_test::CTempDir dir;
    for (const char* source : sources)
        for (unsigned long transform = 0; transform < 8; ++transform) {
            SCOPED_TRACE(std::string(source) + " " + jpegtran[transform]);
            const std::string ours = dir.File("kit.jpg"), theirs = dir.File("tran.jpg");
            ASSERT_EQ(KitJpegTransform(File(source).c_str(), ours.c_str(), 0, transform, 1), 0) << KitFirstError();
            ASSERT_EQ(RunTool(std::string("/usr/bin/jpegtran -trim ") + jpegtran[transform] + " -outfile " + theirs +
                              " " + File(source)),
                      0);
            // Just the bytes from the first scan on are compared; the segments before it may
            // differ between the two programs without any change to the image.
            const std::vector<uint8_t> a = ReadBytes(ours), b = ReadBytes(theirs);
            // Guards the comparison after it, since two files without a scan would count as equal.
            ASSERT_FALSE(FromScan(b).empty());
            EXPECT_TRUE(FromScan(a) == FromScan(b));
            // The frame header lies before the scan and so outside that comparison. Its size is
            // checked separately, which shows that both programs trimmed the same edges.
            const kit::JpegWalk wa = kit::WalkJpeg(a.data(), a.size()), wb = kit::WalkJpeg(b.data(), b.size());
            EXPECT_EQ(wa.frame.width, wb.frame.width);
            EXPECT_EQ(wa.frame.height, wb.frame.height);
        }
}

TEST_F(ImagingKitJpeg, SavedSizeAndSaveToMemoryAgree) {
    HIGEAR image = SourceImage();
    DWORD size = 0;
    ASSERT_EQ(KitSaveSize(image, kit::kFormatJpeg, &size), 0);
    ASSERT_GT(size, 100u);
    std::vector<uint8_t> buffer(size);
    DWORD written = 0;
    EXPECT_EQ(KitSaveMemory(image, buffer.data(), 0, size, 1, 0, kit::kFormatJpeg, &written), 0);
    // The size query gives the exact length and not an upper bound, so a buffer of that size is
    // filled completely.
    EXPECT_EQ(written, size);
    EXPECT_EQ(StbDecode(buffer, 3).w, kW);
    // One byte short has to fail, and written, which still holds the full size from the save
    // above, has to go back to 0.
    EXPECT_EQ(KitSaveMemory(image, buffer.data(), 0, size - 1, 1, 0, kit::kFormatJpeg, &written), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrBufferTooSmall);
    EXPECT_EQ(written, 0u);
    // Grey and CMYK images save, and so does an indexed one whose palette is
    // the grey ramp (its indices are grey levels); one of other colours is refused.
    for (int bpp : {16, 32}) {
        // The pixels are never set: these images test which formats a save accepts, not what it
        // writes.
        HIGEAR other = 0;
        KitImageCreate(9, 9, bpp, bpp == 32 ? kit::kDibCmyk : 0, 0, &other);
        EXPECT_EQ(KitSaveSize(other, kit::kFormatJpeg, &size), 0);
        KitImageDelete(other);
    }
    HIGEAR indexed = 0;
    KitImageCreate(9, 9, 8, 0, 0, &indexed);
    EXPECT_EQ(KitSaveSize(indexed, kit::kFormatJpeg, &size), 0);
    // A single entry whose three parts differ is enough to make the palette something other than
    // the grey ramp, so the indices can no longer be stored as grey levels.
    KitImagePaletteEntrySet(indexed, 7, RGBQUAD{200, 10, 10, 0});
    EXPECT_EQ(KitSaveSize(indexed, kit::kFormatJpeg, &size), 1);
    KitImageDelete(indexed);
    KitImageDelete(image);
}

// A JPEG with APP2 profile chunks inserted after SOI.
std::vector<uint8_t> WithChunks(const std::vector<uint8_t>& jpeg, const std::vector<std::vector<int>>& chunks) {
    // Starts with the two bytes of SOI, which has to stay first in the file; the chunks follow and
    // the rest of the file is appended unchanged.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& c : chunks) {  // {sequence, count, payload byte}
        const char id[] = "ICC_PROFILE";
        // The length field counts itself, the 12-byte identifier with its terminating zero,
        // sequence and count, and three payload bytes: 2 + 12 + 2 + 3 = 19. It fits in the low
        // byte, so the high byte is written as 0.
        const size_t length = 2 + 12 + 2 + 3;
        out.insert(out.end(), {0xFF, 0xE2, 0, static_cast<uint8_t>(length)});
        out.insert(out.end(), id, id + 12);
        out.insert(out.end(), {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]),
                               static_cast<uint8_t>(c[2]), static_cast<uint8_t>(c[2])});
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST_F(ImagingKitJpeg, ProfileChunksReassembleInOrderOrAreRefused) {
    const std::vector<uint8_t> jpeg = ReadBytes(File("b420.jpg"));
    // Each chunk is sequence, count and payload byte, numbered from 1. The profile is expected
    // whole or not at all: a gap, a repeat, differing counts or a number outside the range drops
    // it.
    const struct {
        const char* what;
        std::vector<std::vector<int>> chunks;
        std::vector<uint8_t> profile;
        bool warned;
    } cases[] = {
        {"in order", {{1, 2, 0xA}, {2, 2, 0xB}}, {0xA, 0xA, 0xA, 0xB, 0xB, 0xB}, false},
        {"out of order", {{2, 2, 0xB}, {1, 2, 0xA}}, {0xA, 0xA, 0xA, 0xB, 0xB, 0xB}, false},
        {"one missing", {{1, 3, 0xA}, {3, 3, 0xC}}, {}, true},
        {"one twice", {{1, 2, 0xA}, {1, 2, 0xA}}, {}, true},
        {"counts differ", {{1, 2, 0xA}, {2, 3, 0xB}}, {}, true},
        {"sequence 0", {{0, 1, 0xA}}, {}, true},
        {"past the count", {{2, 1, 0xA}}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Collected seen;
        IG_fltr_ICC_callback_set(&seen, CollectIcc, nullptr, nullptr);
        const std::vector<uint8_t> file = WithChunks(jpeg, c.chunks);
        HIGEAR image = 0;
        // A bad profile costs a warning and not the image, so the load must succeed in every case.
        ASSERT_EQ(KitLoadMemory(file.data(), static_cast<DWORD>(file.size()), &image), 0);
        EXPECT_EQ(seen.icc, c.profile);
        // Starts at 0 and is expected to stay there when no warning is recorded.
        int code = 0;
        KitWarningRecordGet(0, nullptr, 0, nullptr, &code);
        EXPECT_EQ(code, c.warned ? kit::kWarnIccDropped : 0);
        DWORD length = 0;
        // Asks for the length alone. The image itself must hold the same profile as the callback
        // received, or none when it was dropped.
        IG_cpm_image_profile_get(image, nullptr, nullptr, nullptr, &length, nullptr);
        EXPECT_EQ(length, c.profile.size());
        KitImageDelete(image);
    }
}

TEST_F(ImagingKitJpeg, ATruncatedFileLoadsWithAWarning) {
    std::vector<uint8_t> jpeg = ReadBytes(File("b444.jpg"));
    // Keeps the first two thirds. The file still has to load, with the missing part reported as a
    // warning and not as an error.
    jpeg.resize(jpeg.size() * 2 / 3);
    HIGEAR image = 0;
    ASSERT_EQ(KitLoadMemory(jpeg.data(), static_cast<DWORD>(jpeg.size()), &image), 0);
    // An ASSERT, because the next lines read record 0, which exists only if a warning was
    // recorded.
    ASSERT_GE(KitWarningCount(), 1);
    int code = 0;
    KitWarningRecordGet(0, nullptr, 0, nullptr, &code);
    EXPECT_EQ(code, kit::kWarnDataEndsEarly);
    KitImageDelete(image);
}

TEST_F(ImagingKitJpeg, ProgressCallbackCanStopALoad) {
    struct Count {
        int calls = 0;
    } count;
    // Here 1 means go on and 0 means stop, the reverse of the row callbacks above. Calls 1 to 9
    // return 1 and the tenth returns 0.
    auto stopAtTen = [](void* priv, int, unsigned) { return ++static_cast<Count*>(priv)->calls < 10 ? 1 : 0; };
    KitProgressCallbackSet(stopAtTen, &count);
    HIGEAR image = 0;
    EXPECT_EQ(KitLoadFile(File("b420.jpg").c_str(), &image), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrUserAbort);
    EXPECT_EQ(image, 0u);
    // Exactly ten calls: the load stops at the first refusal and does not call back again on its
    // way out.
    EXPECT_EQ(count.calls, 10);
}

}  // namespace
