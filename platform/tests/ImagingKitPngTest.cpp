// The kit's PNG back end against independent tools: files from Pillow,
// ImageMagick and netpbm in every colour type load with the pixels the test
// made them from; what the kit writes opens in Pillow (its own PNG decoder)
// and ffmpeg with the same pixels, profile and resolution. Hostile files end
// in kit errors or warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::KitFirstError;
using kff_test::ReadBytes;
using kff_test::RunTool;

constexpr int kW = 37, kH = 23;

const char* kMakeFixtures = R"PY(
import zlib, struct
y, x = np.mgrid[0:23, 0:37]
rgb = np.dstack([x*7, y*11, (x*y) % 256]).astype(np.uint8)
rgba = np.dstack([rgb, (x*5 + y*3) % 256]).astype(np.uint8)
grey = ((x*7 + y) % 256).astype(np.uint8)
la = np.dstack([grey, (x*9) % 256]).astype(np.uint8)
grey16 = (x*1771 + y*97).astype(np.uint16)
rgb16 = np.dstack([x*1700 + 3, y*2800 + 5, (x*y*60) % 65536]).astype(np.uint16)
bits = ((x + y) % 3 == 0)
grey2 = ((x + 2*y) % 4).astype(np.uint8)
index4 = ((x//3 + y//2) % 16).astype(np.uint8)
index8 = ((x*3 + y*5) % 200).astype(np.uint8)
pal = [v for i in range(256) for v in (i, 255 - i, (i*37) % 256)]
alphas = [(i*13) % 256 for i in range(200)]
def raw(name, a): open(d + '/' + name + '.raw', 'wb').write(a.tobytes())
raw('rgb', rgb); raw('rgba', rgba); raw('grey', grey); raw('la', la); raw('grey16', grey16); raw('rgb16', rgb16)
raw('bits', np.packbits(bits, axis=1)); raw('grey2x85', grey2 * 85); raw('index8', index8)
raw('index4', (index4[:, 0::2] << 4) | np.pad(index4[:, 1::2], ((0, 0), (0, 1))))
p = np.array(pal).reshape(256, 3)
raw('trns', np.dstack([p[index8][:, :, 0], p[index8][:, :, 1], p[index8][:, :, 2], np.array(alphas)[index8]]).astype(np.uint8))
Image.fromarray(rgb, 'RGB').save(d + '/p_rgb.png')
Image.fromarray(rgba, 'RGBA').save(d + '/p_rgba.png')
Image.fromarray(grey, 'L').save(d + '/p_grey.png', dpi=(300, 300))
Image.fromarray(la, 'LA').save(d + '/p_la.png')
Image.fromarray(grey16).save(d + '/p_grey16.png')
Image.fromarray(bits).save(d + '/p_bits.png')
i4 = Image.fromarray(index4, 'P'); i4.putpalette(pal[:48]); i4.save(d + '/p_index4.png', bits=4)
i8 = Image.fromarray(index8, 'P'); i8.putpalette(pal); i8.save(d + '/p_index8.png')
i8.save(d + '/p_trns.png', transparency=bytes(alphas))
from PIL import ImageCms
icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
open(d + '/srgb.icc', 'wb').write(icc)
Image.fromarray(rgb, 'RGB').save(d + '/p_icc.png', icc_profile=icc)
open(d + '/rgb16.ppm', 'wb').write(b'P6 37 23 65535\n' + rgb16.astype('>u2').tobytes())
open(d + '/grey2.pgm', 'wb').write(b'P5 37 23 3\n' + grey2.tobytes())
Image.fromarray(rgb, 'RGB').save(d + '/rgb.ppm')
# Hostile files, chunk by chunk.
def chunk(t, data): return struct.pack('>I', len(data)) + t + data + struct.pack('>I', zlib.crc32(t + data))
sig = b'\x89PNG\r\n\x1a\n'
def ihdr(w, h, bits, ctype): return chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, bits, ctype, 0, 0, 0))
end = chunk(b'IEND', b'')
good = open(d + '/p_rgb.png', 'rb').read()
open(d + '/h_cut.png', 'wb').write(good[:len(good) * 3 // 5])
open(d + '/h_huge.png', 'wb').write(sig + ihdr(1 << 20, 1 << 20, 8, 2) + chunk(b'IDAT', zlib.compress(b'\0' * 4000)) + end)
open(d + '/h_wide.png', 'wb').write(sig + ihdr(3000000, 1, 8, 0) + chunk(b'IDAT', zlib.compress(b'\0' * 10)) + end)
bad = bytearray(sig + ihdr(4, 4, 8, 2)); bad[-1] ^= 0xFF
open(d + '/h_crc.png', 'wb').write(bytes(bad) + chunk(b'IDAT', zlib.compress(b'\0' * 52)) + end)
rows = b''.join(b'\0' + bytes(range(250, 254)) for _ in range(4))
open(d + '/h_index.png', 'wb').write(sig + ihdr(4, 4, 8, 3) + chunk(b'PLTE', bytes(6)) + chunk(b'IDAT', zlib.compress(rows)) + end)
open(d + '/h_noidat.png', 'wb').write(sig + ihdr(4, 4, 8, 2) + end)
)PY";

std::vector<std::string> ToolCommands(const std::string& d) {
    const std::string im = std::string(kff_test::kConvert) + " ";
    return {
        im + d + "rgb.ppm -interlace PNG " + d + "im_rgb_interlaced.png",
        im + d + "rgb16.ppm " + d + "im_rgb16.png",
        "/usr/bin/pnmtopng -interlace " + d + "rgb16.ppm > " + d + "nb_rgb16_interlaced.png",
        "/usr/bin/pnmtopng " + d + "grey2.pgm > " + d + "nb_grey2.png",
    };
}

using Fixtures = kff_test::CKitScriptFixtures<&kMakeFixtures, ToolCommands>;
using ImagingKitPng = kff_test::CKitToolTest<Fixtures>;

TEST_F(ImagingKitPng, FilesOfPillowImageMagickAndNetpbmLoadWithTheirSourcePixels) {
    const struct {
        const char* file;
        const char* raw;
        int space, depth, extra;
    } cases[] = {
        {"p_rgb.png", "rgb.raw", kit::kColorRgb, 8, 0},
        {"p_rgba.png", "rgba.raw", kit::kColorRgb, 8, 1},
        {"p_grey.png", "grey.raw", kit::kColorGrey, 8, 0},
        {"p_la.png", "la.raw", kit::kColorGrey, 8, 1},
        {"p_grey16.png", "grey16.raw", kit::kColorGrey, 16, 0},
        {"p_bits.png", "bits.raw", kit::kColorGrey, 1, 0},
        {"p_index4.png", "index4.raw", kit::kColorIndexed, 4, 0},
        {"p_index8.png", "index8.raw", kit::kColorIndexed, 8, 0},
        // A palette with transparency has no indexed kit form: it loads as RGBA.
        {"p_trns.png", "trns.raw", kit::kColorRgb, 8, 1},
        {"im_rgb_interlaced.png", "rgb.raw", kit::kColorRgb, 8, 0},
        {"im_rgb16.png", "rgb16.raw", kit::kColorRgb, 16, 0},
        {"nb_rgb16_interlaced.png", "rgb16.raw", kit::kColorRgb, 16, 0},
        // 2-bit grey is spread over 8 bits.
        {"nb_grey2.png", "grey2x85.raw", kit::kColorGrey, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const HIGEAR image = kff_test::KitLoadExpecting(kit::kFormatPng, File(c.file), kW, kH, c.space, c.depth, c.extra);
        ASSERT_NE(image, 0u);
        EXPECT_EQ(kff_test::KitRawPixels(image), ReadBytes(File(c.raw)));
        if (c.space == kit::kColorIndexed) {
            const RGBQUAD q = kit::FindImage(image)->palette.at(5);
            EXPECT_EQ(q.rgbRed, 5);
            EXPECT_EQ(q.rgbGreen, 250);
            EXPECT_EQ(q.rgbBlue, 185);
        }
        KitImageDelete(image);
    }
}

TEST_F(ImagingKitPng, ProfileAndResolutionLoad) {
    std::vector<uint8_t> reported;
    static std::vector<uint8_t>* sink;
    sink = &reported;
    IG_fltr_ICC_callback_set(nullptr, [](void*, const BYTE* p, DWORD n) -> DWORD { sink->assign(p, p + n); return n; },
                             nullptr, nullptr);
    HIGEAR image = 0;
    ASSERT_EQ(KitLoadFile(File("p_icc.png").c_str(), &image), 0);
    IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(reported, ReadBytes(File("srgb.icc")));
    EXPECT_EQ(kit::FindImage(image)->icc, reported);
    KitImageDelete(image);
    ASSERT_EQ(KitLoadFile(File("p_grey.png").c_str(), &image), 0);
    int xn = 0, xd = 0, yn = 0, yd = 0, unit = 0;
    ASSERT_EQ(KitImageResolutionGet(image, &xn, &xd, &yn, &yd, &unit), 0);
    EXPECT_EQ(unit, kit::kResCentimetre);
    EXPECT_NEAR(double(xn) / xd, 300 / 2.54, 0.01);
    EXPECT_NEAR(double(yn) / yd, 300 / 2.54, 0.01);
    KitImageDelete(image);
}

TEST_F(ImagingKitPng, SavesOpenInPillowAndFfmpegWithTheSamePixels) {
    kff_test::CTempDir dir;
    const struct {
        const char* raw;
        int space, depth, extra;
        const char* mode;  // Pillow's, or null for 16-bit colour (checked with ffmpeg)
    } cases[] = {
        {"rgb.raw", kit::kColorRgb, 8, 0, "RGB"},       {"rgba.raw", kit::kColorRgb, 8, 1, "RGBA"},
        {"grey.raw", kit::kColorGrey, 8, 0, "L"},       {"la.raw", kit::kColorGrey, 8, 1, "LA"},
        {"grey16.raw", kit::kColorGrey, 16, 0, "I"},    {"bits.raw", kit::kColorGrey, 1, 0, "1"},
        {"index4.raw", kit::kColorIndexed, 4, 0, "P"},  {"index8.raw", kit::kColorIndexed, 8, 0, "P"},
        {"rgb16.raw", kit::kColorRgb, 16, 0, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::vector<uint8_t> raw = ReadBytes(File(c.raw));
        HIGEAR image = kff_test::KitImageFromRaw(raw, kW, kH, c.space, c.depth, c.extra);
        ASSERT_NE(image, 0u);
        if (c.space == kit::kColorIndexed)
            for (int i = 0; i < (1 << c.depth); ++i)
                KitImagePaletteEntrySet(image, i, RGBQUAD{BYTE(i * 37), BYTE(255 - i), BYTE(i), 0});
        const std::string out = dir.File("save" + std::to_string(n++) + ".png");
        ASSERT_EQ(KitSaveFile(image, out.c_str(), kit::kFormatPng, 1, 1), 0) << KitFirstError();
        if (!c.mode) {
            const std::string dump = out + ".rgb48";
            ASSERT_EQ(RunTool("/usr/bin/ffmpeg -loglevel error -y -i " + out + " -f rawvideo -pix_fmt rgb48le " + dump), 0);
            EXPECT_EQ(ReadBytes(dump), raw);
        } else if (c.depth == 16) {
            // Pillow widens 16-bit grey to 32-bit samples.
            const std::vector<uint8_t> wide = kff_test::PillowSamples(out, c.mode);
            ASSERT_EQ(wide.size(), raw.size() * 2);
            for (size_t i = 0; i < raw.size() / 2; ++i) {
                EXPECT_EQ(wide[4 * i], raw[2 * i]) << i;
                EXPECT_EQ(wide[4 * i + 1], raw[2 * i + 1]) << i;
            }
        } else {
            EXPECT_EQ(kff_test::PillowSamples(out, c.mode), kff_test::KitSamples8(image));
        }
        if (c.space == kit::kColorIndexed) {
            EXPECT_EQ(RunTool(std::string(kff_test::kPython) + " -c \"from PIL import Image; p=Image.open('" + out +
                              "').getpalette(); assert p[15:18]==[5,250,185], p[15:18]\""),
                      0);
        }
        KitImageDelete(image);
    }
}

TEST_F(ImagingKitPng, SavesCarryTheProfileAndResolution) {
    kff_test::CTempDir dir;
    HIGEAR image = kff_test::KitImageFromRaw(ReadBytes(File("rgb.raw")), kW, kH, kit::kColorRgb, 8);
    ASSERT_NE(image, 0u);
    ASSERT_EQ(KitImageResolutionSet(image, 200, 1, 200, 1, kit::kResInch), 0);
    kff_test::SKitItemFeed feed;
    feed.icc = ReadBytes(File("srgb.icc"));
    IG_fltr_ICC_callback_set(&feed, nullptr, kff_test::KitFeedIcc, nullptr);
    const std::string out = dir.File("icc.png");
    ASSERT_EQ(KitSaveFile(image, out.c_str(), kit::kFormatPng, 1, 1), 0) << KitFirstError();
    IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(KitWarningCount(), 0);
    // A profile libpng refuses (here: an RGB profile on grey pixels) is left out with a warning.
    HIGEAR grey = kff_test::KitImageFromRaw(ReadBytes(File("grey.raw")), kW, kH, kit::kColorGrey, 8);
    IG_fltr_ICC_callback_set(&feed, nullptr, kff_test::KitFeedIcc, nullptr);
    ASSERT_EQ(KitSaveFile(grey, dir.File("grey.png").c_str(), kit::kFormatPng, 1, 1), 0) << KitFirstError();
    IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(KitWarningCount(), 1);
    KitImageDelete(grey);
    KitImageDelete(image);
    EXPECT_EQ(RunTool(std::string(kff_test::kPython) + " -c \"from PIL import Image; im=Image.open('" + out +
                      "'); assert im.info['icc_profile']==open('" + File("srgb.icc") + "','rb').read(); assert abs(im.info['dpi'][0]-200)<0.5, im.info\""),
              0);
}

TEST_F(ImagingKitPng, HostileFilesGiveKitErrorsOrWarnings) {
    const struct {
        const char* file;
        int code;  // an error, or 0 for a load with a warning
    } cases[] = {
        {"h_cut.png", 0},                              // rows past the cut are black
        {"h_huge.png", kit::kErrImageTooLarge},        // 2^20 square from a few bytes
        {"h_wide.png", kit::kErrCorruptData},          // past libpng's side limit
        {"h_crc.png", kit::kErrCorruptData},
        {"h_index.png", 0},                            // indices beyond a 2-entry palette
        {"h_noidat.png", kit::kErrCorruptData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        HIGEAR image = 0;
        const int errors = KitLoadPageFileFormat(kit::kFormatPng, File(c.file).c_str(), 1, &image);
        kff_test::ExpectKitLoadOutcome(errors, image, c.code);
    }
}

}  // namespace
