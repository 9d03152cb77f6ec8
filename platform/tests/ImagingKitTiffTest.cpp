// The kit's TIFF back end against independent tools: files that Pillow,
// tiffcp, tiffcrop and ImageMagick made from the test's own source pixels load
// with those pixels; saves read back in Pillow and ImageMagick, and tiffinfo
// shows the layout asked for. Hostile files end in kit errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/imagingkit/KitInternal.h"
#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::KitFirstError;
using kff_test::ReadBytes;
using kff_test::RunTool;
using kff_test::RunToolCapture;

// The first error's code and module, for failure messages.
std::string FirstErrorText() {
    // The array has one byte more than the length passed on and starts zeroed, so the text stays
    // terminated even if all 512 bytes are filled. Outputs that aren't wanted are passed as null.
    // The result reads as code, module, colon and line.
    char module[513] = {};
    int code = 0;
    KitErrorRecordGet(0, module, 512, nullptr, &code, nullptr, nullptr);
    int line = 0;
    KitErrorRecordGet(0, nullptr, 0, &line, nullptr, nullptr, nullptr);
    return std::to_string(code) + " " + module + ":" + std::to_string(line);
}

// The script repeats these numbers in np.mgrid and in the P5 and P6 headers, so all of them have
// to change together. At 67 pixels a row of single bits takes 9 bytes with 5 bits of padding, and
// neither the 16 nor the 32 pixel tiles made below fit the picture evenly.
constexpr int kW = 67, kH = 45;

// The source pixels as raw files (16-bit samples little-endian), and every
// fixture made from them.
const char* kMakeFixtures = R"PY(
import sys, numpy as np
from PIL import Image
d = sys.argv[1]
y, x = np.mgrid[0:45, 0:67]
rgb = np.dstack([x*255//66, y*255//44, (x+2*y)*255//154]).astype(np.uint8)
rgba = np.dstack([rgb, ((x+y)*4) % 256]).astype(np.uint8)
grey = ((x*3 + y*5) % 256).astype(np.uint8)
grey16 = ((x*977 + y*331) % 65536).astype('<u2')
rgb16 = np.dstack([(x*977) % 65536, (y*1451) % 65536, (x*y*37) % 65536]).astype('<u2')
cmyk = np.dstack([x*3, y*5, x+y, (x*y) % 256]).astype(np.uint8)
index = ((x // 5 + y // 4) % 16).astype(np.uint8)
bits = ((x // 3 + y // 2) % 2).astype(np.uint8)
pal = [(i*16, 255 - i*16, (i*40) % 256) for i in range(16)]
for name, a in [('rgb', rgb), ('rgba', rgba), ('grey', grey), ('grey16', grey16), ('rgb16', rgb16),
                ('cmyk', cmyk), ('index', index)]:
    open(d + '/' + name + '.raw', 'wb').write(a.tobytes())
open(d + '/bits.raw', 'wb').write(np.packbits(bits, axis=1).tobytes())
open(d + '/pal.raw', 'wb').write(bytes(v for e in pal for v in e))
im = Image.fromarray(rgb, 'RGB')
im.save(d + '/rgb.ppm')
Image.fromarray(rgba, 'RGBA').save(d + '/rgba.png')
Image.fromarray(grey, 'L').save(d + '/grey.pgm')
with open(d + '/rgb16.ppm', 'wb') as f:
    f.write(b'P6 67 45 65535\n' + rgb16.astype('>u2').tobytes())
with open(d + '/grey16.pgm', 'wb') as f:
    f.write(b'P5 67 45 65535\n' + grey16.astype('>u2').tobytes())
for c in ['raw', 'tiff_lzw', 'tiff_adobe_deflate', 'packbits']:
    im.save(d + '/p_rgb_' + c + '.tif', compression=c)
im.save(d + '/p_rgb_jpeg.tif', compression='jpeg', quality=95)
Image.fromarray(rgba, 'RGBA').save(d + '/p_rgba.tif', compression='tiff_lzw')
Image.fromarray(grey, 'L').save(d + '/p_grey.tif')
Image.fromarray(grey16, 'I;16').save(d + '/p_grey16.tif')
Image.fromarray(cmyk, 'CMYK').save(d + '/p_cmyk.tif', compression='tiff_lzw')
p = Image.fromarray(index, 'P'); p.putpalette([v for e in pal for v in e]); p.save(d + '/p_pal.tif')
b = Image.fromarray(bits * 255, 'L').convert('1')
b.save(d + '/p_bits.tif'); b.save(d + '/p_bits_g4.tif', compression='group4')
pages = [Image.fromarray(rgb, 'RGB'), Image.fromarray(rgb[::-1].copy(), 'RGB'), Image.fromarray(255 - rgb, 'RGB')]
pages[0].save(d + '/p_multi.tif', save_all=True, append_images=pages[1:], compression='tiff_lzw')
for i, pg in enumerate(pages):
    open(d + '/page%d.raw' % (i + 1), 'wb').write(np.asarray(pg).tobytes())
)PY";

// Makes every input file once for the tests that share it. The script has to run first, because
// the tiffcp, tiffcrop and ImageMagick commands convert the files it writes.
class Fixtures : public kff_test::CKitToolFixtures<Fixtures> {
private:
    // The constructor is private, and this lets the base class template create the object.
    friend class kff_test::CKitToolFixtures<Fixtures>;
    Fixtures() {
        const std::string d = m_dir.Path();
        const std::string cp = "/usr/bin/tiffcp ", crop = "/usr/bin/tiffcrop ", im = std::string(kff_test::kConvert) + " ";
        // The uncompressed Pillow file is the source for most conversions, so the tools add the
        // only compression involved.
        const std::string rgb = d + "/p_rgb_raw.tif";
        // The chain stops at the first command that fails and leaves ok false. The strip sizes are
        // chosen values: -r 7 splits 45 rows into six strips of 7 and one of 3, and -r 5 with
        // separate planes gives 9 strips for each of the three samples. JPEG strips need a
        // multiple of 8 rows, which 16 satisfies.
        ok = kff_test::WriteBytes(d + "/make.py", kff_test::TextBytes(kMakeFixtures)) &&
             RunTool(std::string(kff_test::kPython) + " " + d + "/make.py " + d) == 0 &&
             RunTool(cp + "-c lzw:2 " + rgb + " " + d + "/t_lzw2.tif") == 0 &&
             RunTool(cp + "-c zip:2 " + rgb + " " + d + "/t_zip2.tif") == 0 &&
             RunTool(cp + "-c lzw -t -w 32 -l 32 " + rgb + " " + d + "/t_tiles.tif") == 0 &&
             RunTool(cp + "-p separate -r 5 " + rgb + " " + d + "/t_separate.tif") == 0 &&
             RunTool(cp + "-c packbits -r 7 " + d + "/p_grey.tif " + d + "/t_grey.tif") == 0 &&
             RunTool(cp + "-c lzw:2 " + d + "/p_grey16.tif " + d + "/t_grey16.tif") == 0 &&
             RunTool(cp + "-t -w 16 -l 16 " + d + "/p_rgba.tif " + d + "/t_rgba_tiles.tif") == 0 &&
             RunTool(cp + "-c zip " + d + "/p_cmyk.tif " + d + "/t_cmyk.tif") == 0 &&
             RunTool(cp + "-c packbits " + d + "/p_pal.tif " + d + "/t_pal.tif") == 0 &&
             RunTool(cp + "-c jpeg:95 -r 16 " + rgb + " " + d + "/t_jpeg.tif") == 0 &&
             RunTool(cp + rgb + " " + d + "/p_grey.tif " + d + "/p_cmyk.tif " + d + "/t_multi.tif") == 0 &&
             RunTool(crop + "-c lzw " + rgb + " " + d + "/tc_lzw.tif") == 0 &&
             RunTool(im + d + "/rgb16.ppm -compress LZW " + d + "/im_rgb16.tif") == 0 &&
             RunTool(im + d + "/grey16.pgm -compress Zip " + d + "/im_grey16.tif") == 0 &&
             RunTool(im + d + "/rgb.ppm -compress Zip -define tiff:tile-geometry=32x32 " + d + "/im_tiles.tif") == 0 &&
             RunTool(im + d + "/rgba.png -compress LZW " + d + "/im_rgba.tif") == 0 &&
             RunTool(im + d + "/grey.pgm -compress RLE " + d + "/im_grey.tif") == 0 &&
             RunTool(im + d + "/rgb.ppm -compress JPEG -quality 95 " + d + "/im_jpeg.tif") == 0;
    }
};

using ImagingKitTiff = kff_test::CKitToolTest<Fixtures>;

// The largest and the average difference between two buffers, counted per byte. For 16-bit samples
// the two halves count separately, and for 1-bit pictures one byte covers eight pixels, so only
// zero has a direct meaning there.
struct Diff {
    int worst = 0;
    double mean = 0;
};
Diff Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Diff d;
    // Buffers of different size, and two empty ones, get a value far above the 255 a byte can
    // differ by. A file that could not be read therefore can't pass as equal, and a wrong layout
    // shows as a mismatch in size.
    if (a.size() != b.size() || a.empty()) return {100000, 100000};
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // For {10, 20} against {13, 20} the differences are 3 and 0, which gives worst 3 and mean
        // 1.5.
        const int v = std::abs(int(a[i]) - int(b[i]));
        d.worst = std::max(d.worst, v);
        sum += v;
    }
    d.mean = sum / double(a.size());
    return d;
}

// The depth is in bits per sample, not per pixel, and extra counts the channels beyond those of
// the colour space. An RGBA picture is thus RGB with depth 8 and extra 1, and a bilevel one is
// grey with depth 1.
struct Layout {
    int space, depth, extra;
};
constexpr Layout kRgb{kit::kColorRgb, 8, 0}, kRgba{kit::kColorRgb, 8, 1}, kGrey{kit::kColorGrey, 8, 0},
    kGrey16{kit::kColorGrey, 16, 0}, kRgb16{kit::kColorRgb, 16, 0}, kCmyk{kit::kColorCmyk, 8, 0},
    kIndexed{kit::kColorIndexed, 8, 0}, kBits{kit::kColorGrey, 1, 0};

// Files with the same source pixels but different compression, tiling, plane order or predictor
// must all load to the same bytes. No format is passed to the load, so the kit has to recognise
// each file itself.
TEST_F(ImagingKitTiff, FilesOfIndependentWritersLoadWithTheSourcePixels) {
    const struct {
        const char* file;
        const char* raw;
        Layout layout;
        bool lossy;
    } cases[] = {
        {"p_rgb_raw.tif", "rgb.raw", kRgb, false},        {"p_rgb_tiff_lzw.tif", "rgb.raw", kRgb, false},
        {"p_rgb_tiff_adobe_deflate.tif", "rgb.raw", kRgb, false},
        {"p_rgb_packbits.tif", "rgb.raw", kRgb, false},   {"p_rgb_jpeg.tif", "rgb.raw", kRgb, true},
        {"p_rgba.tif", "rgba.raw", kRgba, false},         {"p_grey.tif", "grey.raw", kGrey, false},
        {"p_grey16.tif", "grey16.raw", kGrey16, false},   {"p_cmyk.tif", "cmyk.raw", kCmyk, false},
        {"p_pal.tif", "index.raw", kIndexed, false},      {"p_bits.tif", "bits.raw", kBits, false},
        {"p_bits_g4.tif", "bits.raw", kBits, false},      {"t_lzw2.tif", "rgb.raw", kRgb, false},
        {"t_zip2.tif", "rgb.raw", kRgb, false},           {"t_tiles.tif", "rgb.raw", kRgb, false},
        {"t_separate.tif", "rgb.raw", kRgb, false},       {"t_grey.tif", "grey.raw", kGrey, false},
        {"t_grey16.tif", "grey16.raw", kGrey16, false},   {"t_rgba_tiles.tif", "rgba.raw", kRgba, false},
        {"t_cmyk.tif", "cmyk.raw", kCmyk, false},         {"t_pal.tif", "index.raw", kIndexed, false},
        {"t_jpeg.tif", "rgb.raw", kRgb, true},            {"tc_lzw.tif", "rgb.raw", kRgb, false},
        {"im_rgb16.tif", "rgb16.raw", kRgb16, false},     {"im_grey16.tif", "grey16.raw", kGrey16, false},
        {"im_tiles.tif", "rgb.raw", kRgb, false},         {"im_rgba.tif", "rgba.raw", kRgba, false},
        {"im_grey.tif", "grey.raw", kGrey, false},        {"im_jpeg.tif", "rgb.raw", kRgb, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        HIGEAR image = 0;
        ASSERT_EQ(KitLoadFile(File(c.file).c_str(), &image), 0) << FirstErrorText();
        const kit::Image* im = kit::FindImage(image);
        // The lookup is asserted because the following checks read through the pointer. It is used
        // only while the image exists, and the delete comes last in the pass.
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->width, kW);
        EXPECT_EQ(im->height, kH);
        EXPECT_EQ(im->colorSpace, c.layout.space);
        EXPECT_EQ(im->depth, c.layout.depth);
        EXPECT_EQ(im->extraChannels, c.layout.extra);
        const Diff d = Compare(kff_test::KitRawPixels(image), ReadBytes(File(c.raw)));
        // JPEG doesn't return the exact source, so two limits apply: the mean catches a shift over
        // the whole picture, and the worst value catches damage in one place that an average would
        // hide. All other files must match exactly.
        if (c.lossy) {
            EXPECT_LE(d.mean, 2.0);
            EXPECT_LE(d.worst, 24);
        } else {
            EXPECT_EQ(d.worst, 0);
        }
        if (c.layout.space == kit::kColorIndexed) {
            const std::vector<uint8_t> pal = ReadBytes(File("pal.raw"));
            // The size is asserted first because the loop indexes without a check. A TIFF colour
            // map stores 16-bit values, while the expected ones are 8-bit: entry 2 is 32, 223, 80.
            ASSERT_GE(im->palette.size(), 16u);
            for (size_t i = 0; i < 16; ++i) {
                EXPECT_EQ(im->palette[i].rgbRed, pal[i * 3]);
                EXPECT_EQ(im->palette[i].rgbGreen, pal[i * 3 + 1]);
                EXPECT_EQ(im->palette[i].rgbBlue, pal[i * 3 + 2]);
            }
        }
        KitImageDelete(image);
    }
}

// Page numbers start at 1. Page 2 is page 1 with its rows in reverse order and page 3 is its
// negative, so all three have the same size and only the pixels reveal a wrong page.
TEST_F(ImagingKitTiff, MultiPageFilesGiveEveryPage) {
    int pages = 0;
    EXPECT_EQ(KitPageCountFile(File("p_multi.tif").c_str(), &pages), 0);
    EXPECT_EQ(pages, 3);
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        HIGEAR image = 0;
        ASSERT_EQ(KitLoadPageFile(File("p_multi.tif").c_str(), page, &image), 0) << FirstErrorText();
        EXPECT_EQ(Compare(kff_test::KitRawPixels(image), ReadBytes(File("page" + std::to_string(page) + ".raw"))).worst, 0);
        KitImageDelete(image);
    }
    HIGEAR image = 0;
    // One page past the end must give exactly one error and the code for a missing page, not a
    // repeat of the last page.
    EXPECT_EQ(KitLoadPageFile(File("p_multi.tif").c_str(), 4, &image), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrNoSuchPage);
    // Pages of different layouts in one file (tiffcp).
    const char* raws[] = {"rgb.raw", "grey.raw", "cmyk.raw"};
    EXPECT_EQ(KitPageCountFile(File("t_multi.tif").c_str(), &pages), 0);
    EXPECT_EQ(pages, 3);
    // The order of raws is the order of the tiffcp arguments. The pages take 3, 1 and 4 bytes per
    // pixel, that is 9045, 3015 and 12060 bytes, so a layout carried over from the previous page
    // fails on size alone.
    for (int page = 1; page <= 3; ++page) {
        ASSERT_EQ(KitLoadPageFile(File("t_multi.tif").c_str(), page, &image), 0) << FirstErrorText();
        EXPECT_EQ(Compare(kff_test::KitRawPixels(image), ReadBytes(File(raws[page - 1]))).worst, 0) << page;
        KitImageDelete(image);
    }
}

// The raw data must hold kW x kH pixels of the given layout. The caller owns the returned handle
// and has to delete it.
HIGEAR ImageFromRaw(const std::vector<uint8_t>& raw, Layout layout) {
    return kff_test::KitImageFromRaw(raw, kW, kH, layout.space, layout.depth, layout.extra);
}

// The list of text fields together with the position of the enumeration. Nothing resets next, so
// one object serves one save.
struct SFields {
    std::vector<std::pair<int, std::string>> texts;
    size_t next = 0;
};
// Hands out one field per call and returns 1, then returns 0 at the end without touching the
// outputs.
int EnumFields(void* record, int* tag, int* type, void** data, int* count) {
    auto* f = static_cast<SFields*>(record);
    if (f->next >= f->texts.size()) return 0;
    // This has to be a reference: the data pointer given out below must point into the string
    // owned by the record, not into a copy that ends with the call. Type 2 is TIFF's ASCII, whose
    // count includes the terminator, so "(c) Kelm" with 8 characters is reported as 9.
    auto& t = f->texts[f->next++];
    *tag = t.first;
    *type = 2;
    *data = t.second.data();
    *count = static_cast<int>(t.second.size() + 1);
    return 1;
}

TEST_F(ImagingKitTiff, SavesOpenInPillowAndImageMagickWithTheLayoutAskedFor) {
    kff_test::CTempDir dir;
    // The low 16 bits of every code are 40 (0x28), the number the control settings below use, and
    // the part above goes with the scheme that tiffinfo should name. Strips, predictor and byte
    // order vary between the rows so that different combinations are covered.
    const struct {
        const char* raw;
        Layout layout;
        const char* pilMode;
        int code;
        int strips;
        bool predictor;
        bool bigEndian;
        const char* scheme;  // tiffinfo's name of the compression
    } cases[] = {
        {"rgb.raw", kRgb, "RGB", 40, 1, false, false, "None"},
        {"rgb.raw", kRgb, "RGB", 0x80028, 6, true, false, "LZW"},
        {"rgb.raw", kRgb, "RGB", 0x10028, 3, true, true, "AdobeDeflate"},
        {"rgb.raw", kRgb, "RGB", 0x30028, 1, false, false, "PackBits"},
        {"rgba.raw", kRgba, "RGBA", 0x80028, 9, false, false, "LZW"},
        {"cmyk.raw", kCmyk, "CMYK", 0x80028, 2, true, true, "LZW"},
        {"grey16.raw", kGrey16, "I;16", 0x10028, 4, true, false, "AdobeDeflate"},
        {"rgb16.raw", kRgb16, "RGB16", 0x80028, 5, true, true, "LZW"},
        {"index.raw", kIndexed, "P", 0x30028, 3, false, false, "PackBits"},
        {"bits.raw", kBits, "1", 40, 2, false, true, "None"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.raw) + " " + c.scheme);
        const std::vector<uint8_t> raw = ReadBytes(File(c.raw));
        HIGEAR image = ImageFromRaw(raw, c.layout);
        ASSERT_NE(image, 0u);
        if (c.layout.space == kit::kColorIndexed) {
            const std::vector<uint8_t> pal = ReadBytes(File("pal.raw"));
            for (int i = 0; i < 16; ++i) KitImagePaletteEntrySet(image, i, RGBQUAD{pal[i * 3 + 2], pal[i * 3 + 1], pal[i * 3], 0});
        }
        // All three settings are made for each case, so no value from the case before can take
        // effect.
        IG_fltr_ctrl_set(40, "NUMBER_OF_STRIPS", c.strips, 4);
        IG_fltr_ctrl_set(40, "SAVE_DIFF_PREDICTOR", c.predictor, 4);
        IG_fltr_ctrl_set(40, "BIG_ENDIAN", c.bigEndian, 4);
        // A new record for each save, because the enumeration position isn't rewound. It is local
        // to the pass, and so the callback is removed right after the save.
        SFields fields{{{270, "kit description"}, {33432, "(c) Kelm"}}};
        KitSaveFieldCallbackSet(nullptr, EnumFields, &fields);
        const std::string out = dir.File("save" + std::to_string(n++) + ".tif");
        ASSERT_EQ(KitSaveFile(image, out.c_str(), c.code, 1, 1), 0) << FirstErrorText();
        KitSaveFieldCallbackSet(nullptr, nullptr, nullptr);
        KitImageDelete(image);

        const std::string info = RunToolCapture("/usr/bin/tiffinfo " + out + " 2>&1");
        EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.scheme), std::string::npos) << info;
        // The strip count is turned into rows by rounding up. With 6 strips this is (45 + 5) / 6 =
        // 8 rows, which makes five strips of 8 and a last one of 5.
        const int rowsPerStrip = (kH + c.strips - 1) / c.strips;
        EXPECT_NE(info.find("Rows/Strip: " + std::to_string(rowsPerStrip)), std::string::npos) << info;
        // The comparison works both ways: the predictor has to be there when asked for and absent
        // when not.
        EXPECT_EQ(info.find("horizontal differencing") != std::string::npos, c.predictor) << info;
        // A TIFF file begins with II for little-endian and MM for big-endian. The call to at()
        // throws if the file is empty.
        EXPECT_EQ(ReadBytes(out).at(0), c.bigEndian ? 'M' : 'I');
        EXPECT_NE(info.find("ImageDescription: kit description"), std::string::npos) << info;
        EXPECT_NE(info.find("Copyright: (c) Kelm"), std::string::npos) << info;

        // Pillow's samples (its own reading of the file) against the source.
        const std::string dump = out + ".pil";
        const std::string mode = c.pilMode;
        std::string py = "import numpy as np; from PIL import Image; im=Image.open('" + out + "');";
        if (mode == "RGB16") {
            // Pillow has no 16-bit RGB mode: tiffinfo's layout and ImageMagick's samples stand in.
            py = "";
        } else if (mode == "1") {
            // Pillow gives one value per pixel here. Packing them row by row pads each row to 9
            // bytes, the same form as bits.raw.
            py += "a=np.packbits(np.asarray(im).astype(np.uint8),axis=1);";
        } else if (mode == "I;16") {
            // A big-endian file may open as I;16B. The conversion brings the samples to low byte
            // first, as in grey16.raw, so one comparison serves both byte orders.
            py += "assert im.mode in ('I;16','I;16B'), im.mode; a=np.asarray(im).astype('<u2');";
        } else {
            py += "assert im.mode=='" + mode + "', im.mode; a=np.asarray(im);";
        }
        if (!py.empty()) {
            py += "open('" + dump + "','wb').write(a.tobytes())";
            ASSERT_EQ(RunTool(std::string(kff_test::kPython) + " -c \"" + py + "\""), 0);
            EXPECT_EQ(Compare(ReadBytes(dump), raw).worst, 0);
        }
        if (c.layout.space == kit::kColorRgb) {
            const std::string magick = out + ".rgb";
            const char* form = c.layout.extra ? "rgba" : "rgb";
            // The raw output must have the low byte first like rgb16.raw, whatever the order in
            // the TIFF. No depth is given, so samples keep the size found in the file; a different
            // size would make Compare return its mismatch value.
            ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " " + out + " -endian LSB " + form + ":" + magick), 0);
            EXPECT_EQ(Compare(ReadBytes(magick), raw).worst, 0);
        }
    }
}

TEST_F(ImagingKitTiff, ItemsTagsAndProfileOfALoad) {
    kff_test::CTempDir dir;
    const std::string file = dir.File("meta.tif");
    // The fixture file is shared with other tests and exiftool rewrites its target in place, so it
    // works on a copy.
    ASSERT_EQ(RunTool("cp " + File("p_rgb_tiff_lzw.tif") + " " + file), 0);
    ASSERT_EQ(RunTool("/usr/bin/exiftool -q -overwrite_original -Artist=Kelm -ImageDescription=scene "
                      "'-DateTimeOriginal=2024:05:06 07:08:09' -IPTC:Keywords=alpha " + file), 0);
    // Collects what both callbacks deliver. Its address travels through the private pointer of
    // each, so the lambdas need no capture.
    struct Seen {
        std::vector<kit::MetaItem> items;
        std::vector<std::pair<unsigned, std::string>> tags;
    } seen;
    IG_fltr_metad_callback_set(&seen, nullptr, nullptr,
                               [](void* priv, int, const char* name, int id, int kind, const void* data, int type,
                                  int count, unsigned) {
                                   kit::MetaItem item;
                                   item.name = name ? name : "";
                                   item.id = id, item.kind = kind, item.type = type, item.count = count;
                                   // Only ASCII values are kept. Items of other types are recorded
                                   // with their id and kind but with empty data, so a text search
                                   // can't match them.
                                   if (data && type == kit::kTypeAscii)
                                       item.data.assign(static_cast<const uint8_t*>(data),
                                                        static_cast<const uint8_t*>(data) + count);
                                   static_cast<Seen*>(priv)->items.push_back(item);
                                   return 0;
                               });
    // The count is taken as a number of bytes, so the stored string may include a terminator or
    // other zero bytes.
    KitTagCallbackSet([](void* priv, unsigned id, int, const void* data, unsigned count) {
        static_cast<Seen*>(priv)->tags.push_back({id, std::string(static_cast<const char*>(data), count)});
    }, &seen);
    HIGEAR image = 0;
    ASSERT_EQ(KitLoadFile(file.c_str(), &image), 0) << FirstErrorText();
    // Both callbacks are removed before the second load further down, which would otherwise add
    // its items to the same lists.
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    KitTagCallbackSet(nullptr, nullptr);
    // Must be an assert, because front() and back() on an empty vector are undefined. The first
    // and last items have to be the start and end of the group that encloses all the others.
    ASSERT_FALSE(seen.items.empty());
    EXPECT_EQ(seen.items.front().id, kit::kFormatTiffExif);
    EXPECT_EQ(seen.items.front().kind, kit::kItemGroupStart);
    EXPECT_EQ(seen.items.back().kind, kit::kItemGroupEnd);
    // An empty text matches any data, which suits group items. Otherwise the text may appear
    // anywhere in the value. The id and kind are compared, but not the group in which the item
    // lies.
    auto has = [&](int id, int kind, const std::string& text = "") {
        return std::any_of(seen.items.begin(), seen.items.end(), [&](const kit::MetaItem& i) {
            return i.id == id && i.kind == kind &&
                   (text.empty() || std::string(i.data.begin(), i.data.end()).find(text) != std::string::npos);
        });
    };
    EXPECT_TRUE(has(kit::kGroupIfd0, kit::kItemGroupStart));
    EXPECT_TRUE(has(kit::kGroupExifIfd, kit::kItemGroupStart));
    // The numbers are the standard ones for the values exiftool wrote: 315 is Artist, 36867 is
    // DateTimeOriginal, and 25 is the IPTC keyword dataset.
    EXPECT_TRUE(has(315, kit::kItemValue, "Kelm"));
    EXPECT_TRUE(has(36867, kit::kItemValue, "2024:05:06"));
    EXPECT_TRUE(has(kit::kGroupIptc, kit::kItemGroupStart));
    EXPECT_TRUE(has(25, kit::kItemValue, "alpha"));
    // The description, TIFF tag 270, is expected from the tag callback under id 10270. Testing
    // only the start of the text allows for a terminator after it.
    EXPECT_TRUE(std::any_of(seen.tags.begin(), seen.tags.end(),
                            [](const auto& t) { return t.first == 10270 && t.second.find("scene") == 0; }));
    KitImageDelete(image);

    // An embedded profile loads, and a saved one is embedded for other readers.
    std::vector<uint8_t> icc(300);
    // A byte pattern, not a valid ICC profile, so it passes only if it is carried unchanged and
    // uninterpreted. The values wrap at 256: byte 37 is 259 - 256 = 3.
    for (size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<uint8_t>(i * 7);
    HIGEAR withIcc = ImageFromRaw(ReadBytes(File("rgb.raw")), kRgb);
    ASSERT_EQ(IG_cpm_image_profile_set(withIcc, icc.data(), static_cast<DWORD>(icc.size()), 0), 0);
    const std::string saved = dir.File("icc.tif");
    ASSERT_EQ(KitSaveFile(withIcc, saved.c_str(), 40, 1, 1), 0) << FirstErrorText();
    KitImageDelete(withIcc);
    const std::string dumped = dir.File("icc.bin");
    ASSERT_EQ(RunTool(std::string(kff_test::kPython) + " -c \"from PIL import Image; open('" + dumped +
                      "','wb').write(Image.open('" + saved + "').info['icc_profile'])\""), 0);
    // The profile is checked through Pillow first and then through the kit's own load, so a
    // matching error in the kit's writer and reader would not go unnoticed.
    EXPECT_EQ(ReadBytes(dumped), icc);
    ASSERT_EQ(KitLoadFile(saved.c_str(), &image), 0);
    EXPECT_EQ(kit::FindImage(image)->icc, icc);
    KitImageDelete(image);
}

// ---- Hostile files -------------------------------------------------------------------

// A little-endian classic TIFF: header, then the directories, each entry {tag, type, count, value}.
struct Entry {
    // On disk an entry takes 12 bytes: 2 for the tag, 2 for the type, 4 for the count and 4 for
    // the value. The value field can also be an offset, as it is for strips and sub-directories.
    uint16_t tag, type;
    uint32_t count, value;
};
// Neither this nor Put32 enlarges the vector, so the bytes at the given position must already
// exist. Both write the low byte first, to match the II header.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Appends a directory to the end of b and returns its offset, which the caller then writes into
// the header or into another directory. The entries are written in the order given, so the caller
// has to supply them in ascending tag order as TIFF demands. Nine entries take 2 + 9 * 12 + 4 =
// 114 bytes.
size_t AddIfd(std::vector<uint8_t>& b, const std::vector<Entry>& entries, uint32_t next) {
    const size_t at = b.size();
    b.resize(at + 2 + entries.size() * 12 + 4);
    Put16(b, at, uint16_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = at + 2 + i * 12;
        Put16(b, e, entries[i].tag);
        Put16(b, e + 2, entries[i].type);
        Put32(b, e + 4, entries[i].count);
        // A single SHORT occupies the first two of the four value bytes. The other two are already
        // zero from the resize.
        if (entries[i].type == 3 && entries[i].count == 1) Put16(b, e + 8, uint16_t(entries[i].value));
        else Put32(b, e + 8, entries[i].value);
    }
    Put32(b, at + 2 + entries.size() * 12, next);
    return at;
}
// The nine entries describe an 8-bit, one-sample picture in which 0 is black. Rows per strip
// equals the height, so there is a single strip at the given offset. Tests that patch the
// next-directory field rely on the count of nine: the field lies 2 + 9 * 12 = 110 bytes into the
// directory.
std::vector<Entry> GreyEntries(uint32_t w, uint32_t h, uint32_t compression, uint32_t offset, uint32_t bytes) {
    return {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 8}, {259, 3, 1, compression}, {262, 3, 1, 1},
            {273, 4, 1, offset}, {277, 3, 1, 1}, {278, 4, 1, h}, {279, 4, 1, bytes}};
}
// The last four bytes point to the first directory and say 8 for now. Tests that place pixels at
// offset 8 must overwrite them through Put32 at position 4.
std::vector<uint8_t> Header() { return {'I', 'I', 42, 0, 8, 0, 0, 0}; }

// Returns the number of errors and deletes any image, including one delivered along with errors.
// The error list remains for the caller to examine.
int LoadBytes(const std::vector<uint8_t>& b, int page = 1) {
    HIGEAR image = 0;
    const int errors = KitLoadPageMemory(b.data(), static_cast<DWORD>(b.size()), page, 0, &image);
    if (image) KitImageDelete(image);
    return errors;
}

class ImagingKitTiffHostile : public kff_test::CImagingKitTest {};

TEST_F(ImagingKitTiffHostile, DamagedDirectoriesGiveKitErrors) {
    std::vector<uint8_t> pixels(16, 0x55);
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        int code;
    };
    // Apart from the damage named, the inputs are kept plain. The strip at 100000 lies in a file
    // of 8 + 16 + 114 = 138 bytes. The LZW case claims 3.6 billion pixels from 16 bytes. The float
    // case has all of its 2 * 2 * 4 = 16 bytes, so it is refused for its sample format (tag 339,
    // value 3) and not for missing data.
    const Case cases[] = {
        {"huge dimensions", GreyEntries(1u << 30, 1u << 30, 1, 8, 16), kit::kErrImageTooLarge},
        {"LZW stream too short for its size", GreyEntries(60000, 60000, 5, 8, 16), kit::kErrCorruptData},
        {"strip beyond the file", GreyEntries(4, 4, 1, 100000, 16), kit::kErrCorruptData},
        {"zero width", GreyEntries(0, 4, 1, 8, 16), kit::kErrCorruptData},
        {"unknown compression", GreyEntries(4, 4, 49999, 8, 16), kit::kErrCorruptData},
        {"32-bit float samples", {{256, 4, 1, 2}, {257, 4, 1, 2}, {258, 3, 1, 32}, {262, 3, 1, 1}, {273, 4, 1, 8},
                                  {278, 4, 1, 2}, {279, 4, 1, 16}, {339, 3, 1, 3}}, kit::kErrCorruptData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = Header();
        b.insert(b.end(), pixels.begin(), pixels.end());
        // The pixels fill offsets 8 to 23, so the directory lands at 24 and the header is then
        // pointed there.
        const size_t ifd = AddIfd(b, c.entries, 0);
        Put32(b, 4, uint32_t(ifd));
        // More than one error may be recorded for a file, so only a minimum is required, but the
        // first record must carry the expected code.
        EXPECT_GE(LoadBytes(b), 1);
        EXPECT_EQ(KitFirstError(), c.code);
    }
}

TEST_F(ImagingKitTiffHostile, CutFilesEndInAnErrorOrAWarning) {
    const std::vector<uint8_t> whole = ReadBytes(Fixtures::Get().Path("t_lzw2.tif"));
    ASSERT_FALSE(whole.empty());
    // The cuts fall inside the 8-byte header, right after it, shortly behind it, at a third and at
    // half of the file, and 20 bytes before its end.
    for (size_t cut : {size_t(4), size_t(8), size_t(12), whole.size() / 3, whole.size() / 2, whole.size() - 20}) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
        HIGEAR image = 0;
        const int errors = KitLoadPageMemory(part.data(), static_cast<DWORD>(part.size()), 1, 0, &image);
        // Where the cut falls decides whether anything can still be decoded, so both outcomes are
        // accepted. A load that reports neither an error nor a warning fails the test.
        EXPECT_TRUE(errors >= 1 || KitWarningCount() >= 1);
        if (image) KitImageDelete(image);
    }
}

TEST_F(ImagingKitTiffHostile, DirectoryLoopsAndLongChainsEnd) {
    // IFD0 names itself as the next directory.
    std::vector<uint8_t> loop = Header();
    // Resizing keeps the 8 header bytes and adds sixteen pixels of 0x80, so the directory starts
    // at 24.
    loop.resize(24, 0x80);
    const size_t ifd = AddIfd(loop, GreyEntries(4, 4, 1, 8, 16), 0);
    Put32(loop, 4, uint32_t(ifd));
    // The next-directory field lies behind the entry count and nine entries, at 24 + 2 + 108 =
    // 134. It is patched afterwards because the offset is known only once the directory exists.
    Put32(loop, ifd + 2 + 9 * 12, uint32_t(ifd));
    int pages = 0;
    // The repeated directory counts once and isn't an error. Page 1 loads normally, and page 2
    // must be reported as missing instead of returning page 1 again.
    EXPECT_EQ(KitPageCountMemory(loop.data(), DWORD(loop.size()), &pages), 0);
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(LoadBytes(loop, 1), 0);
    EXPECT_GE(LoadBytes(loop, 2), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrNoSuchPage);

    // Three thousand one-pixel pages: every one counted and the last one loads.
    std::vector<uint8_t> chain = Header();
    chain.push_back(0x42);
    const int kPages = 3000;
    // Position of the link to fill in next. It starts at the header's pointer to the first
    // directory and then moves to the next field of each directory added. Offsets are used because
    // the vector may move as it grows.
    uint32_t previousNext = 4;
    for (int i = 0; i < kPages; ++i) {
        // All pages share the one pixel at offset 8. The first directory is at 9 and the second at
        // 9 + 114 = 123, and the last one keeps its next field at 0, which ends the chain.
        const size_t at = AddIfd(chain, GreyEntries(1, 1, 1, 8, 1), 0);
        Put32(chain, previousNext, uint32_t(at));
        previousNext = uint32_t(at + 2 + 9 * 12);
    }
    EXPECT_EQ(KitPageCountMemory(chain.data(), DWORD(chain.size()), &pages), 0);
    EXPECT_EQ(pages, kPages);
    EXPECT_EQ(LoadBytes(chain, kPages), 0) << FirstErrorText();
    EXPECT_GE(LoadBytes(chain, kPages + 1), 1);
}

TEST_F(ImagingKitTiffHostile, LibtiffMessagesGoToTheErrorList) {
    std::vector<uint8_t> b = Header();
    b.resize(24, 0);
    const size_t ifd = AddIfd(b, GreyEntries(4, 4, 1, 100000, 16), 0);
    Put32(b, 4, uint32_t(ifd));
    // By default libtiff prints its messages to stderr. The capture has to begin before the load
    // and is ended by fetching the text, which must be empty.
    testing::internal::CaptureStderr();
    EXPECT_GE(LoadBytes(b), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    char module[513] = {};
    int code = 0;
    KitErrorRecordGet(0, module, 512, nullptr, &code, nullptr, nullptr);
    EXPECT_EQ(code, kit::kErrCorruptData);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // module name begins with "libtiff".
    EXPECT_EQ(std::string(module).rfind("libtiff", 0), 0u) << module;
}

}  // namespace

namespace {

TEST_F(ImagingKitTiffHostile, SubIfdPathPicksTheSubDirectory) {
    // IFD0 a 4 x 4 grey image of 0x55 with one sub-IFD, a 2 x 2 image of 0xAA.
    std::vector<uint8_t> b = Header();
    b.insert(b.end(), 16, 0x55);
    b.insert(b.end(), 4, 0xAA);
    // The main pixels lie at 8 to 23 and the small picture's at 24 to 27, so this directory is at
    // 28 and the main one at 142. The sub-directory isn't linked into the chain of pages and is
    // reachable only through tag 330.
    const size_t sub = AddIfd(b, GreyEntries(2, 2, 1, 24, 4), 0);
    std::vector<Entry> main = GreyEntries(4, 4, 1, 8, 16);
    // Tag 330 goes behind 279, which keeps the entries in ascending order.
    main.push_back({330, 4, 1, uint32_t(sub)});
    const size_t ifd = AddIfd(b, main, 0);
    Put32(b, 4, uint32_t(ifd));
    // An empty path means the page itself, and "0" its first sub-directory. The others must fail:
    // "1" because there is only one, "x" because it isn't a number, and "0:0" because the
    // sub-directory has none of its own.
    const struct {
        const char* path;
        int width;
        uint8_t value;
        int errors;
    } cases[] = {{"", 4, 0x55, 0}, {"0", 2, 0xAA, 0}, {"1", 0, 0, 1}, {"x", 0, 0, 1}, {"0:0", 0, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char path[32] = {};
        // Copying at most 31 characters into a zeroed array keeps the path terminated. The setting
        // is made again in each pass and so replaces the path of the case before.
        std::strncpy(path, c.path, sizeof path - 1);
        IG_fltr_ctrl_set(40, "SUBIFD_PATH", reinterpret_cast<intptr_t>(path), 32);
        HIGEAR image = 0;
        EXPECT_EQ(KitLoadPageMemory(b.data(), DWORD(b.size()), 1, 0, &image), c.errors) << FirstErrorText();
        if (image) {
            EXPECT_EQ(kit::FindImage(image)->width, c.width);
            EXPECT_EQ(kit::FindImage(image)->Row(0)[0], c.value);
            KitImageDelete(image);
        } else {
            // Each path that leads nowhere must give the missing-page code, the same as a page
            // number past the end.
            EXPECT_EQ(KitFirstError(), kit::kErrNoSuchPage);
        }
    }
}

}  // namespace

namespace {

// Grey pixels held as indices of the grey ramp are written as grey, not as a palette.
TEST_F(ImagingKitTiff, GreyRampIndicesAreWrittenAsMinIsBlack) {
    HIGEAR image = 0;
    ASSERT_EQ(KitImageCreate(9, 4, 8, 0, 0, &image), 0);  // 8-bit indices over the grey ramp
    for (int y = 0; y < 4; ++y) {
        // A row of 9 pixels is padded to 12 bytes, the next multiple of four, and the size of the
        // whole array is passed on.
        uint8_t row[12] = {};
        // The largest value is 3 * 60 + 8 * 5 = 220, so nothing wraps in a byte. It belongs to the
        // pixel at x = 8, y = 3, which Pillow reads back at the end.
        for (int x = 0; x < 9; ++x) row[x] = static_cast<uint8_t>(y * 60 + x * 5);
        ASSERT_EQ(KitImageRowSet(image, 0, y, sizeof row, row, 2), 0);
    }
    kff_test::CTempDir dir;
    const std::string out = dir.File("grey.tif");
    ASSERT_EQ(KitSaveFile(image, out.c_str(), kit::kFormatTiff, 1, 1), 0) << kff_test::KitFirstError();
    KitImageDelete(image);
    const std::string info = kff_test::RunToolCapture("/usr/bin/tiffinfo " + out + " 2>&1");
    // Both checks are needed: the photometric type has to be grey, and no colour map may be in the
    // file. Pillow's mode L then confirms that an independent reader sees grey values instead of
    // palette indices.
    EXPECT_NE(info.find("min-is-black"), std::string::npos) << info;
    EXPECT_EQ(info.find("Color Map"), std::string::npos) << info;
    EXPECT_EQ(kff_test::RunToolCapture(std::string(kff_test::kPython) +
                                       " -c \"from PIL import Image; im = Image.open('" + out +
                                       "'); print(im.mode, im.getpixel((8, 3)))\""),
              "L 220\n");
}

}  // namespace
