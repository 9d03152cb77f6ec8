// The kit's PCX code against independent tools: files from Pillow,
// ImageMagick and netpbm (1-bit planes, packed 2 and 4 bits, 8-bit indices,
// three planes) load with the colours the test made them from; what the kit
// writes opens in Pillow, ImageMagick and netpbm with the same pixels, with
// the version byte the host answers. Hostile files end in kit errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::KitFirstError;
using kff_test::ReadBytes;

// The size must match the grid in the script below, which spans 17 rows by 31 columns. The odd
// width leaves every packed row with padding: 31 one-bit pixels take 4 bytes with one bit spare,
// and 31 four-bit pixels take 16 bytes with the last low nibble zero.
constexpr int kW = 31, kH = 17;

// The script uses np, Image and d without defining them, so whatever runs it has to supply them.
// The raw files ending in _rgb are the expected colours for the load test, and the other raw files
// are the pixels the save test starts from. Palettes are cut to fit each layout: index4 % 8 leaves
// 8 colours for three 1-bit planes, and index2 * 5 picks entries 0, 5, 10 and 15 for packed 2
// bits. The pcx helper fills 70 header bytes and pads to 128. The window file sets the left edge
// to 20 while the right edge stays at 7.
const char* kMakeFixtures = R"PY(
import struct
y, x = np.mgrid[0:17, 0:31]
rgb = np.dstack([x*8, y*15, (x*y*3) % 256]).astype(np.uint8)
table = np.array([[i*16, 255 - i*16, (i*90) % 256] for i in range(16)], np.uint8)
index4 = ((x//3 + y//2) % 16).astype(np.uint8)
index2 = ((x + y) % 4).astype(np.uint8)
table40 = np.array([[i*6, (i*50) % 256, 255 - i*6] for i in range(40)], np.uint8)
index8 = ((x + y*3) % 40).astype(np.uint8)
bw = ((x + 2*y) % 3 == 0)
grey = ((x*8 + y) % 256).astype(np.uint8)
def raw(name, a): open(d + '/' + name + '.raw', 'wb').write(a.tobytes())
raw('rgb', rgb); raw('grey', grey); raw('index8', index8); raw('bw', np.packbits(bw, axis=1))
raw('index4', (index4[:, 0::2] << 4) | np.pad(index4[:, 1::2], ((0, 0), (0, 1))))
raw('pal16_rgb', table[index4]); raw('pal8_rgb', table[index4 % 8]); raw('pal4_rgb', table[index2 * 5]); raw('pal40_rgb', table40[index8])
raw('bw_rgb', np.dstack([bw * 255] * 3).astype(np.uint8)); raw('grey_rgb', np.dstack([grey] * 3))
open(d + '/table16.raw', 'wb').write(table.tobytes()); open(d + '/table40.raw', 'wb').write(table40.tobytes())
Image.fromarray(rgb, 'RGB').save(d + '/rgb.ppm')
Image.fromarray(table[index4], 'RGB').save(d + '/pal16.ppm'); Image.fromarray(table[index4 % 8], 'RGB').save(d + '/pal8.ppm')
Image.fromarray(table[index2 * 5], 'RGB').save(d + '/pal4.ppm')
Image.fromarray(table40[index8], 'RGB').save(d + '/pal40.ppm'); Image.fromarray(bw).convert('RGB').save(d + '/bw.ppm')
Image.fromarray(rgb, 'RGB').save(d + '/p_rgb.pcx')
Image.fromarray(grey, 'L').save(d + '/p_grey.pcx')
Image.fromarray(bw).save(d + '/p_bw.pcx')
p = Image.fromarray(index8, 'P'); p.putpalette(table40.tobytes()); p.save(d + '/p_pal40.pcx')
# Hostile files.
def pcx(w, h, bits, planes, line, data, version=5):
    head = struct.pack('<BBBBHHHHHH', 10, version, 1, bits, 0, 0, w - 1, h - 1, 72, 72) + bytes(48)
    head += struct.pack('<BBHH', 0, planes, line, 1)
    return head + bytes(128 - len(head)) + data
def hostile(name, b): open(d + '/h_' + name + '.pcx', 'wb').write(b)
good = open(d + '/p_rgb.pcx', 'rb').read()
hostile('cut', good[:len(good) // 2])
hostile('huge', pcx(65535, 65535, 8, 3, 65535, bytes([0xFF, 7]) * 8))
hostile('planes', pcx(8, 8, 8, 2, 8, bytes(128)))
hostile('short_line', pcx(64, 8, 8, 1, 16, bytes(1024)))
w = bytearray(pcx(8, 8, 8, 1, 8, bytes(64))); w[4] = 20; hostile('window', bytes(w))
)PY";

// These commands read the ppm files the script writes, so they can only run after it. Here d is
// joined straight to the file names and must end in a slash, and the redirections need a shell.
std::vector<std::string> ToolCommands(const std::string& d) {
    const std::string im = std::string(kff_test::kConvert) + " ";
    return {
        im + d + "rgb.ppm " + d + "im_rgb.pcx",
        im + d + "pal40.ppm -type Palette " + d + "im_pal40.pcx",
        "/usr/bin/ppmtopcx " + d + "pal16.ppm > " + d + "nb_planes4.pcx",
        "/usr/bin/ppmtopcx -packed " + d + "pal16.ppm > " + d + "nb_packed4.pcx",
        "/usr/bin/ppmtopcx -planes 3 " + d + "pal8.ppm > " + d + "nb_planes3.pcx",
        "/usr/bin/ppmtopcx -packed " + d + "pal4.ppm > " + d + "nb_packed2.pcx",
        "/usr/bin/ppmtopcx -8bit " + d + "pal40.ppm > " + d + "nb_8bit.pcx",
        "/usr/bin/ppmtopcx -24bit " + d + "rgb.ppm > " + d + "nb_24bit.pcx",
        "/usr/bin/ppmtopcx " + d + "bw.ppm > " + d + "nb_bw.pcx",
    };
}

using Fixtures = kff_test::CKitScriptFixtures<&kMakeFixtures, ToolCommands>;
using ImagingKitPcx = kff_test::CKitToolTest<Fixtures>;

// Colours are compared as expanded RGB rather than as indices, because a tool may order its
// palette differently from the source table. Space and depth are checked separately: palette files
// below 8 bits are expected at depth 4, so three planes (indices 0 to 7) and packed 2 bits both
// appear as 4.
TEST_F(ImagingKitPcx, FilesOfPillowImageMagickAndNetpbmLoadWithTheirSourceColours) {
    const struct {
        const char* file;
        const char* rgb;
        int space, depth;
    } cases[] = {
        {"p_rgb.pcx", "rgb.raw", kit::kColorRgb, 8},
        {"p_grey.pcx", "grey_rgb.raw", kit::kColorIndexed, 8},
        {"p_bw.pcx", "bw_rgb.raw", kit::kColorGrey, 1},
        {"p_pal40.pcx", "pal40_rgb.raw", kit::kColorIndexed, 8},
        {"im_rgb.pcx", "rgb.raw", kit::kColorRgb, 8},
        {"im_pal40.pcx", "pal40_rgb.raw", kit::kColorIndexed, 8},
        {"nb_planes4.pcx", "pal16_rgb.raw", kit::kColorIndexed, 4},
        {"nb_packed4.pcx", "pal16_rgb.raw", kit::kColorIndexed, 4},
        {"nb_planes3.pcx", "pal8_rgb.raw", kit::kColorIndexed, 4},  // three 1-bit planes, not three 8-bit ones
        {"nb_packed2.pcx", "pal4_rgb.raw", kit::kColorIndexed, 4},
        {"nb_8bit.pcx", "pal40_rgb.raw", kit::kColorIndexed, 8},
        {"nb_24bit.pcx", "rgb.raw", kit::kColorRgb, 8},
        {"nb_bw.pcx", "bw_rgb.raw", kit::kColorGrey, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const HIGEAR image = kff_test::KitLoadExpecting(kit::kFormatPcx, File(c.file), kW, kH, c.space, c.depth, 0);
        ASSERT_NE(image, 0u);
        EXPECT_EQ(kff_test::KitRgb8(image), ReadBytes(File(c.rgb)));
        KitImageDelete(image);
    }
}

// The host's answer to the version question, as the bridge gives it.
int g_versionAsked = 0;
// Answers one id and returns 0 for others or when the buffer has no room, so the single byte is
// written only where it fits. The counter lets the save test prove that the question was really
// asked.
int AnswerVersion(void*, unsigned id, unsigned* type, BYTE* buffer, unsigned size) {
    if (id != 401 || !size) return 0;
    ++g_versionAsked;
    *type = 1;
    buffer[0] = 2;
    return 1;
}

// The host answers 2 throughout, yet the 8-bit rows expect 5, since a 256-colour palette and
// 24-bit colour both belong to version 5. Only the files made of 1-bit planes keep the 2. A 4-bit
// indexed image is expected as four planes of one bit, not as packed nibbles.
TEST_F(ImagingKitPcx, SavesOpenInPillowImageMagickAndNetpbm) {
    kff_test::CTempDir dir;
    const struct {
        const char* raw;
        int space, depth;
        const char* mode;  // Pillow's
        int version, bits, planes;  // what the file must say, with the host answering version 2
    } cases[] = {
        {"rgb.raw", kit::kColorRgb, 8, "RGB", 5, 8, 3},
        {"grey.raw", kit::kColorGrey, 8, "L", 5, 8, 1},
        {"bw.raw", kit::kColorGrey, 1, "1", 2, 1, 1},
        {"index4.raw", kit::kColorIndexed, 4, "P", 2, 1, 4},
        {"index8.raw", kit::kColorIndexed, 8, "P", 5, 8, 1},
    };
    // Set before the loop so that every save below can ask it.
    KitSaveFieldCallbackSet(AnswerVersion, nullptr, nullptr);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        HIGEAR image = kff_test::KitImageFromRaw(ReadBytes(File(c.raw)), kW, kH, c.space, c.depth);
        ASSERT_NE(image, 0u);
        // The raw file holds indices only, so the palette has to be attached before the save and
        // before the image is expanded to RGB for comparison.
        if (c.space == kit::kColorIndexed) {
            kff_test::KitSetPalette(image, ReadBytes(File(c.depth == 4 ? "table16.raw" : "table40.raw")));
        }
        const std::string out = dir.File("save" + std::to_string(n++) + ".pcx");
        ASSERT_EQ(KitSaveFile(image, out.c_str(), kit::kFormatPcx, 1, 1), 0) << KitFirstError();
        const std::vector<uint8_t> file = ReadBytes(out);
        // A PCX header is 128 bytes; stopping here on a shorter file keeps the reads of bytes 1, 3
        // and 65 in bounds.
        ASSERT_GE(file.size(), 128u);
        EXPECT_EQ(file[1], c.version);
        EXPECT_EQ(file[3], c.bits);
        EXPECT_EQ(file[65], c.planes);
        const std::vector<uint8_t> shown = kff_test::KitRgb8(image);
        // Pillow is compared on samples in the mode given by the table, while the other two
        // readers are compared on RGB.
        EXPECT_EQ(kff_test::PillowSamples(out, c.mode), kff_test::KitSamples8(image));
        // ImageMagick reads a set bit of a 1-bit file as black whatever its palette; Pillow and netpbm as white.
        if (c.bits * c.planes > 1) {
            // Only bw.raw is skipped, with 1 * 1 = 1; index4.raw gives 1 * 4 = 4 and is checked.
            EXPECT_EQ(kff_test::MagickRgb8(out), shown);
        }
        EXPECT_EQ(kff_test::NetpbmRgb8("pcxtoppm", out), shown);
        KitImageDelete(image);
    }
    // The callback is cleared so that later saves in this process do not reach it.
    KitSaveFieldCallbackSet(nullptr, nullptr, nullptr);
    EXPECT_GT(g_versionAsked, 0);
}

// The planes and short_line files carry enough data for their headers (8 * 2 * 8 = 128 bytes, and
// 1024 against 16 * 8 = 128), so the layout itself must be refused, not a lack of bytes. The huge
// header would describe about 12.9 GB of pixels. The cut file keeps a valid header and the first
// half of its data, hence a load with a warning.
TEST_F(ImagingKitPcx, HostileFilesGiveKitErrorsOrWarnings) {
    const struct {
        const char* file;
        int code;  // an error, or 0 for a load with a warning
    } cases[] = {
        {"h_cut.pcx", 0},
        {"h_huge.pcx", kit::kErrCorruptData},        // 65535 square from sixteen bytes of runs
        {"h_planes.pcx", kit::kErrCorruptData},      // two 8-bit planes
        {"h_short_line.pcx", kit::kErrCorruptData},  // a plane line shorter than the pixels
        {"h_window.pcx", kit::kErrCorruptData},      // the window's right edge left of its left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Starts at zero so that the outcome check sees a known value if the load never sets it.
        HIGEAR image = 0;
        const int errors = KitLoadPageFileFormat(kit::kFormatPcx, File(c.file).c_str(), 1, &image);
        kff_test::ExpectKitLoadOutcome(errors, image, c.code);
    }
}

}  // namespace
