// The kit's BMP code against independent tools: files from Pillow,
// ImageMagick and netpbm (core and Windows headers, 1 to 32 bits, RLE8, bit
// fields, alpha) load with the colours the test made them from; what the kit
// writes (uncompressed, RLE4 and RLE8, the core header) opens in Pillow,
// ImageMagick and netpbm with the same pixels. Hostile files end in kit errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::KitFirstError;
using kff_test::ReadBytes;
using kff_test::RunTool;

// The odd width brings row padding into play: 29 pixels take 87 bytes at 24 bits, padded to 88 in
// a file, and 15 bytes at 4 bits, padded to 16; at 1 bit the last byte has three spare bits. The
// script spells the same size out as 0:29 and 0:19, so both must change together.
constexpr int kW = 29, kH = 19;

// The script relies on its runner to define d, np and Image. The .raw files hold expected samples,
// with rows packed to whole bytes and not padded to four: index4 puts the left pixel in the high
// half of a byte, and its 29-pixel rows end in a zero half. rep5 widens 5 bits by repeating the
// top ones, so 31 becomes 255 and 1 becomes 8. In bmp() the 54 is a 14-byte file header plus a
// 40-byte info header; pixels follow the palette unless an offset is given, which lets a hostile
// file point elsewhere.
const char* kMakeFixtures = R"PY(
import struct
y, x = np.mgrid[0:19, 0:29]
rgb = np.dstack([x*8, y*13, (x*y*3) % 256]).astype(np.uint8)
rgba = np.dstack([rgb, (x*9 + y*4) % 256]).astype(np.uint8)
table = np.array([[i*16, 255 - i*16, (i*90) % 256] for i in range(16)], np.uint8)
index4 = ((x//3 + y//2) % 16).astype(np.uint8)
table40 = np.array([[i*6, (i*50) % 256, 255 - i*6] for i in range(40)], np.uint8)
index8 = ((x + y*3) % 40).astype(np.uint8)
bw = ((x + y) % 3 == 0)
grey = ((x*8 + y) % 256).astype(np.uint8)
rep5 = lambda v: (v << 3) | (v >> 2)
rgb565 = np.dstack([rep5(x % 32), ((y*5) % 64 << 2) | ((y*5) % 64 >> 4), rep5((x + y) % 32)]).astype(np.uint8)
def raw(name, a): open(d + '/' + name + '.raw', 'wb').write(a.tobytes())
raw('rgb', rgb); raw('rgba', rgba); raw('grey', grey); raw('index8', index8)
raw('index4', (index4[:, 0::2] << 4) | np.pad(index4[:, 1::2], ((0, 0), (0, 1))))
raw('bw', np.packbits(bw, axis=1))
raw('pal16_rgb', table[index4]); raw('pal40_rgb', table40[index8]); raw('bw_rgb', np.dstack([bw * 255] * 3).astype(np.uint8))
raw('grey_rgb', np.dstack([grey] * 3))
open(d + '/table16.raw', 'wb').write(table.tobytes()); open(d + '/table40.raw', 'wb').write(table40.tobytes())
Image.fromarray(rgb, 'RGB').save(d + '/rgb.ppm'); Image.fromarray(rgba, 'RGBA').save(d + '/rgba.png')
Image.fromarray(rgb565, 'RGB').save(d + '/rgb565.ppm')
Image.fromarray(table[index4], 'RGB').save(d + '/pal16.ppm'); Image.fromarray(table40[index8], 'RGB').save(d + '/pal40.ppm')
Image.fromarray(bw).convert('RGB').save(d + '/bw.ppm')
Image.fromarray(rgb, 'RGB').save(d + '/p_rgb.bmp')
Image.fromarray(grey, 'L').save(d + '/p_grey.bmp')
Image.fromarray(bw).save(d + '/p_bw.bmp')
p = Image.fromarray(index4, 'P'); p.putpalette(table.tobytes()); p.save(d + '/p_pal16.bmp')
# Hostile files.
def bmp(w, h, bits, data, comp=0, colours=0, offset=None, palette=b''):
    at = 54 + len(palette) if offset is None else offset
    return (b'BM' + struct.pack('<IHHI', 54 + len(palette) + len(data), 0, 0, at) +
            struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, comp, len(data), 2835, 2835, colours, 0) + palette + data)
def hostile(name, b): open(d + '/h_' + name + '.bmp', 'wb').write(b)
hostile('cut', bmp(8, 8, 24, bytes(100)))
hostile('huge', bmp(30000, 30000, 24, bytes(100)))
hostile('too_large', bmp(1 << 21, 1 << 21, 24, bytes(100)))
hostile('offset', bmp(8, 8, 24, bytes(192), offset=1 << 30))
hostile('index', bmp(8, 8, 8, bytes(range(64)), colours=2, palette=bytes(8)))
hostile('no_palette', bmp(8, 8, 8, bytes(64), offset=54))
hostile('rle_short', bmp(8, 8, 8, bytes([4, 1, 0, 0, 3, 1]), comp=1, colours=2, palette=bytes(8)))
hostile('rle_huge', bmp(60000, 60000, 8, bytes([255, 1] * 5), comp=1, colours=2, palette=bytes(8)))
hostile('bits', bmp(8, 8, 7, bytes(64)))
hostile('rle_on_24', bmp(8, 8, 24, bytes(192), comp=1))
)PY";

// File names are appended straight to d, so it must end in a separator. The commands need a shell
// for their redirections, and they depend on order: the last one reads im_565.bmp, which an
// earlier one writes. They also read the .ppm and .png files of the script, so that has to run
// first.
std::vector<std::string> ToolCommands(const std::string& d) {
    const std::string im = std::string(kff_test::kConvert) + " ";
    return {
        im + d + "rgb.ppm bmp3:" + d + "im_rgb.bmp",
        im + d + "rgba.png " + d + "im_rgba.bmp",
        im + d + "pal40.ppm -type Palette -compress RLE bmp3:" + d + "im_rle8.bmp",
        im + d + "rgb.ppm bmp2:" + d + "im_v2.bmp",
        im + d + "rgb565.ppm -define bmp:subtype=RGB565 " + d + "im_565.bmp",
        "/usr/bin/ppmtobmp -bpp 4 " + d + "pal16.ppm > " + d + "nb_pal16.bmp",
        "/usr/bin/ppmtobmp -bpp 1 " + d + "bw.ppm > " + d + "nb_bw.bmp",
        "/usr/bin/ppmtobmp -os2 " + d + "rgb.ppm > " + d + "nb_os2.bmp",
        "/usr/bin/ppmtobmp -os2 -bpp 8 " + d + "pal40.ppm > " + d + "nb_os2_pal.bmp",
        // ImageMagick's 5- and 6-bit fields are not the source's: Pillow's reading of them is the answer.
        std::string(kff_test::kPython) + " -c \"import numpy as np; from PIL import Image\n"
            "open('" + d + "im_565.pil', 'wb').write(np.asarray(Image.open('" + d + "im_565.bmp')).tobytes())\"",
    };
}

using Fixtures = kff_test::CKitScriptFixtures<&kMakeFixtures, ToolCommands>;
using ImagingKitBmp = kff_test::CKitToolTest<Fixtures>;

// The expected space and depth describe how the file stores its pixels, not the picture: Pillow's
// grey file comes back indexed because BMP keeps grey as a palette, and the same 16 colours load
// at depth 8 from Pillow but at depth 4 from ppmtobmp. Colours are therefore compared after
// conversion to 8-bit RGB.
TEST_F(ImagingKitBmp, FilesOfPillowImageMagickAndNetpbmLoadWithTheirSourceColours) {
    const struct {
        const char* file;
        const char* rgb;
        int space, depth, extra;
        int tolerance;  // 5- and 6-bit fields widen to 8 bits by rounding or by repeating their top bits
    } cases[] = {
        {"p_rgb.bmp", "rgb.raw", kit::kColorRgb, 8, 0, 0},
        {"p_grey.bmp", "grey_rgb.raw", kit::kColorIndexed, 8, 0, 0},
        {"p_bw.bmp", "bw_rgb.raw", kit::kColorIndexed, 1, 0, 0},
        {"p_pal16.bmp", "pal16_rgb.raw", kit::kColorIndexed, 8, 0, 0},
        {"im_rgb.bmp", "rgb.raw", kit::kColorRgb, 8, 0, 0},
        {"im_rgba.bmp", "rgb.raw", kit::kColorRgb, 8, 1, 0},
        {"im_rle8.bmp", "pal40_rgb.raw", kit::kColorIndexed, 8, 0, 0},
        {"im_v2.bmp", "rgb.raw", kit::kColorRgb, 8, 0, 0},
        {"im_565.bmp", "im_565.pil", kit::kColorRgb, 8, 0, 1},
        {"nb_pal16.bmp", "pal16_rgb.raw", kit::kColorIndexed, 4, 0, 0},
        {"nb_bw.bmp", "bw_rgb.raw", kit::kColorIndexed, 1, 0, 0},
        {"nb_os2.bmp", "rgb.raw", kit::kColorRgb, 8, 0, 0},
        {"nb_os2_pal.bmp", "pal40_rgb.raw", kit::kColorIndexed, 8, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const HIGEAR image = kff_test::KitLoadExpecting(kit::kFormatBmp, File(c.file), kW, kH, c.space, c.depth, c.extra);
        ASSERT_NE(image, 0u);
        EXPECT_TRUE(kff_test::SamplesWithin(kff_test::KitRgb8(image), ReadBytes(File(c.rgb)), c.tolerance));
        // The RGB comparison says nothing about the extra channel, so a file with alpha is also
        // compared byte for byte with its four-channel source, 29 * 19 * 4 = 2204 bytes.
        if (c.extra) {
            EXPECT_EQ(kff_test::KitRawPixels(image), ReadBytes(File("rgba.raw")));
        }
        KitImageDelete(image);
    }
}

// Each case builds an image from raw samples, saves it, checks the header bytes, and then has
// three independent readers decode the file. The expected samples are taken from the kit's image,
// not from the raw file, so indexed cases depend on the palette set before saving.
TEST_F(ImagingKitBmp, SavesOpenInPillowImageMagickAndNetpbm) {
    kff_test::CTempDir dir;
    const struct {
        const char* what;
        const char* raw;
        int space, depth, extra;
        int code;
        int header;  // numbered option 258, or -1 when not set
        const char* mode;
        int headerSize, compression;  // what the file must say
    } cases[] = {
        {"24-bit", "rgb.raw", kit::kColorRgb, 8, 0, 2, -1, "RGB", 40, 0},
        {"alpha", "rgba.raw", kit::kColorRgb, 8, 1, 2, 1, "RGBA", 108, 3},
        {"grey", "grey.raw", kit::kColorGrey, 8, 0, 2, 1, "L", 40, 0},
        {"bilevel", "bw.raw", kit::kColorGrey, 1, 0, 2, -1, "1", 40, 0},
        {"RLE8", "index8.raw", kit::kColorIndexed, 8, 0, 0x70002, 2, "P", 40, 1},
        {"RLE4", "index4.raw", kit::kColorIndexed, 4, 0, 0x70002, 2, "P", 40, 2},
        {"4-bit", "index4.raw", kit::kColorIndexed, 4, 0, 2, 1, "P", 40, 0},
        {"core 24-bit", "rgb.raw", kit::kColorRgb, 8, 0, 2, 0, "RGB", 12, -1},
        {"core 8-bit", "index8.raw", kit::kColorIndexed, 8, 0, 2, 0, "P", 12, -1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HIGEAR image = kff_test::KitImageFromRaw(ReadBytes(File(c.raw)), kW, kH, c.space, c.depth, c.extra);
        ASSERT_NE(image, 0u);
        if (c.space == kit::kColorIndexed) {
            kff_test::KitSetPalette(image, ReadBytes(File(c.depth == 4 ? "table16.raw" : "table40.raw")));
        }
        // Save options live in shared state and outlast a case. Without the erase, the bilevel
        // case, which wants the option unset, would inherit the 1 set by the grey case before it.
        kit::GetState().saveOptions.erase(258);
        if (c.header >= 0) KitSaveOptionSet(258, c.header);
        const std::string out = dir.File("save" + std::to_string(n++) + ".bmp");
        ASSERT_EQ(KitSaveFile(image, out.c_str(), c.code, 1, 1), 0) << KitFirstError();
        const std::vector<uint8_t> file = ReadBytes(out);
        // This guards the fixed offsets read below. Even the core files, whose headers end at byte
        // 26, exceed 54 bytes once their pixels are added.
        ASSERT_GE(file.size(), 54u);
        // The header size is a little-endian 32-bit field right after the 14-byte file header; 12,
        // 40 and 108 all fit its low byte.
        EXPECT_EQ(file[14], c.headerSize);
        // Compression sits 16 bytes into the info header, at 14 + 16 = 30. A core header is only
        // 12 bytes long, so in those files byte 30 belongs to the palette or the pixels, and -1
        // skips the check.
        if (c.compression >= 0) {
            EXPECT_EQ(file[30], c.compression);
        }
        const std::vector<uint8_t> shown = kff_test::KitRgb8(image);
        // Pillow is compared in the file's own mode, so for "P" the samples are palette indices
        // and for "RGBA" they include alpha. The two RGB comparisons that follow cover the
        // palette's colours.
        EXPECT_EQ(kff_test::PillowSamples(out, c.mode), kff_test::KitSamples8(image));
        EXPECT_EQ(kff_test::MagickRgb8(out), shown);
        EXPECT_EQ(kff_test::NetpbmRgb8("bmptopnm", out), shown);
        KitImageDelete(image);
    }
}

// Damage that still leaves a usable picture loads with a warning: h_rle_short codes 4 + 3 of its
// 64 pixels and then stops. Sizes the data cannot back are errors: the five runs of h_rle_huge
// cover 5 * 255 = 1275 pixels of 3.6 billion. h_too_large, 2097152 pixels square, has its own
// error code.
TEST_F(ImagingKitBmp, HostileFilesGiveKitErrorsOrWarnings) {
    const struct {
        const char* file;
        int code;  // an error, or 0 for a load with a warning
    } cases[] = {
        {"h_cut.bmp", kit::kErrCorruptData},
        {"h_huge.bmp", kit::kErrCorruptData},        // 30000 square in a hundred bytes
        {"h_too_large.bmp", kit::kErrImageTooLarge},
        {"h_offset.bmp", kit::kErrCorruptData},
        {"h_index.bmp", 0},                          // indices beyond a 2-entry palette
        {"h_no_palette.bmp", kit::kErrCorruptData},
        {"h_rle_short.bmp", 0},
        {"h_rle_huge.bmp", kit::kErrCorruptData},    // 60000 square from ten bytes of codes
        {"h_bits.bmp", kit::kErrCorruptData},
        {"h_rle_on_24.bmp", kit::kErrCorruptData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Starting from zero keeps a handle of the previous case from passing for a result of this
        // one.
        HIGEAR image = 0;
        const int errors = KitLoadPageFileFormat(kit::kFormatBmp, File(c.file).c_str(), 1, &image);
        kff_test::ExpectKitLoadOutcome(errors, image, c.code);
    }
}

}  // namespace
