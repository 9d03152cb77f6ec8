// The kit's TGA code against independent tools: files from Pillow,
// ImageMagick and netpbm load with the pixels those tools wrote; what the kit
// writes (uncompressed and run-length coded, with its extension fields) opens
// in Pillow and ImageMagick with the same pixels. Hostile files end in kit errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::KitFirstError;
using kff_test::ReadBytes;
using kff_test::RunTool;

// These must equal the bounds of np.mgrid[0:27, 0:41] in the script below, which lists rows first.
// An RGB row is 41 * 3 = 123 bytes, and the raw files hold such rows back to back without padding.
constexpr int kW = 41, kH = 27;

// The script uses np, Image and d without defining them, so whatever runs it has to supply all
// three first. The index picture stays within the 16 palette entries: its largest value is 40 // 5
// + 26 // 4 = 14. Grey changes only every third pixel, which gives the run-length files real runs
// to code.
const char* kMakeFixtures = R"PY(
y, x = np.mgrid[0:27, 0:41]
rgb = np.dstack([x*6, y*9, ((x//4)*40) % 256]).astype(np.uint8)
rgba = np.dstack([rgb, ((x + y) * 7) % 256]).astype(np.uint8)
grey = ((x//3)*20 % 256).astype(np.uint8)
index = ((x // 5 + y // 4) % 16).astype(np.uint8)
pal = [v for i in range(16) for v in (i*16, 255 - i*16, (i*40) % 256)]
for name, a in [('rgb', rgb), ('rgba', rgba), ('grey', grey), ('index', index)]:
    open(d + '/' + name + '.raw', 'wb').write(a.tobytes())
open(d + '/pal.raw', 'wb').write(bytes(pal))
Image.fromarray(rgb, 'RGB').save(d + '/rgb.ppm')
Image.fromarray(rgba, 'RGBA').save(d + '/rgba.png')
for c in [None, 'tga_rle']:
    s = '_rle' if c else ''
    Image.fromarray(rgb, 'RGB').save(d + '/p_rgb%s.tga' % s, compression=c)
    Image.fromarray(rgba, 'RGBA').save(d + '/p_rgba%s.tga' % s, compression=c)
    Image.fromarray(grey, 'L').save(d + '/p_grey%s.tga' % s, compression=c)
    p = Image.fromarray(index, 'P'); p.putpalette(pal); p.save(d + '/p_pal%s.tga' % s, compression=c)
Image.fromarray(rgb, 'RGB').save(d + '/p_rgb_bottom.tga', orientation=-1)
)PY";

// The tools' files, made in the scratch folder `d` after the script has run.
std::vector<std::string> ToolCommands(const std::string& d) {
    // File names are appended to d with no separator, so d has to end in a slash. The last command
    // reads the TGA files that the first three write and must stay behind them. The pamtotga lines
    // redirect their output, so they need a shell.
    const std::string im = std::string(kff_test::kConvert) + " ";
    return {
        im + d + "rgb.ppm " + d + "im_rgb.tga",
        im + d + "rgb.ppm -compress RLE " + d + "im_rgb_rle.tga",
        im + d + "rgba.png " + d + "im_rgba.tga",
        "/usr/bin/pamtotga " + d + "rgb.ppm > " + d + "nb_rgb.tga",
        "/usr/bin/pamtotga -norle " + d + "rgb.ppm > " + d + "nb_rgb_raw.tga",
        // ImageMagick marks its rows bottom-up: Pillow's reading of them is the answer.
        std::string(kff_test::kPython) + " -c \"import numpy as np; from PIL import Image\n"
            "for f in ['im_rgb', 'im_rgb_rle', 'im_rgba']: open('" + d + "' + f + '.pil', 'wb')"
            ".write(np.asarray(Image.open('" + d + "' + f + '.tga')).tobytes())\""
    };
}

using Fixtures = kff_test::CKitScriptFixtures<&kMakeFixtures, ToolCommands>;
using ImagingKitTga = kff_test::CKitToolTest<Fixtures>;

// The loaded pixels must match byte for byte, because none of these files is coded with loss. Each
// row names the file, the raw pixels expected from it, and the colour space and extra channel
// count that the load should report.
TEST_F(ImagingKitTga, FilesOfPillowImageMagickAndNetpbmLoadWithTheirPixels) {
    const struct {
        const char* file;
        const char* raw;
        int space, extra;
    } cases[] = {
        {"p_rgb.tga", "rgb.raw", kit::kColorRgb, 0},      {"p_rgb_rle.tga", "rgb.raw", kit::kColorRgb, 0},
        {"p_rgba.tga", "rgba.raw", kit::kColorRgb, 1},    {"p_rgba_rle.tga", "rgba.raw", kit::kColorRgb, 1},
        {"p_grey.tga", "grey.raw", kit::kColorGrey, 0},   {"p_grey_rle.tga", "grey.raw", kit::kColorGrey, 0},
        {"p_pal.tga", "index.raw", kit::kColorIndexed, 0}, {"p_pal_rle.tga", "index.raw", kit::kColorIndexed, 0},
        {"p_rgb_bottom.tga", "rgb.raw", kit::kColorRgb, 0}, {"im_rgb.tga", "im_rgb.pil", kit::kColorRgb, 0},
        {"im_rgb_rle.tga", "im_rgb_rle.pil", kit::kColorRgb, 0}, {"im_rgba.tga", "im_rgba.pil", kit::kColorRgb, 1},
        {"nb_rgb.tga", "rgb.raw", kit::kColorRgb, 0},     {"nb_rgb_raw.tga", "rgb.raw", kit::kColorRgb, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        HIGEAR image = 0;
        // The format is passed explicitly because a TGA file has no signature at its start to
        // recognise it by.
        ASSERT_EQ(KitLoadPageFileFormat(kit::kFormatTga, File(c.file).c_str(), 1, &image), 0) << KitFirstError();
        const kit::Image* im = kit::FindImage(image);
        EXPECT_EQ(im->width, kW);
        EXPECT_EQ(im->height, kH);
        EXPECT_EQ(im->colorSpace, c.space);
        EXPECT_EQ(im->extraChannels, c.extra);
        EXPECT_EQ(kff_test::KitRawPixels(image), ReadBytes(File(c.raw)));
        if (c.space == kit::kColorIndexed) {
            const std::vector<uint8_t> pal = ReadBytes(File("pal.raw"));
            // Green is 255 - i * 16, a different value for each of the 16 entries (entry 3 has
            // 207), so a shifted or reordered map shows up here. The call to at() throws on a
            // palette that is too short instead of reading past its end.
            for (size_t i = 0; i < 16; ++i) EXPECT_EQ(im->palette.at(i).rgbGreen, pal[i * 3 + 1]) << i;
        }
        KitImageDelete(image);
    }
}

TEST_F(ImagingKitTga, SavesOpenInPillowAndImageMagick) {
    kff_test::CTempDir dir;
    // The low 16 bits of 0x70027 are 0x27, which is 39, the same number the control settings below
    // are addressed to. The two codes differ only in the part above that.
    const struct {
        const char* raw;
        int space, extra;
        int code;
        const char* mode;
    } cases[] = {
        {"rgb.raw", kit::kColorRgb, 0, 39, "RGB"},          {"rgb.raw", kit::kColorRgb, 0, 0x70027, "RGB"},
        {"rgba.raw", kit::kColorRgb, 1, 0x70027, "RGBA"},   {"grey.raw", kit::kColorGrey, 0, 39, "L"},
        {"index.raw", kit::kColorIndexed, 0, 0x70027, "P"},
    };
    // Each length passed below is the full size of its array, terminator included, and the rest of
    // each array is zero. The arrays live outside the loop so that they are still there for every
    // save.
    char author[41] = "Kelm Author", comment[324] = "a comment", software[41] = "Kelm Kit", imageId[256] = "image one";
    IG_fltr_ctrl_set(39, "AUTHOR_NAME", reinterpret_cast<intptr_t>(author), 41);
    IG_fltr_ctrl_set(39, "AUTHOR_COMMENT", reinterpret_cast<intptr_t>(comment), 324);
    IG_fltr_ctrl_set(39, "SOFTWARE_ID", reinterpret_cast<intptr_t>(software), 41);
    IG_fltr_ctrl_set(39, "IMAGE_ID", reinterpret_cast<intptr_t>(imageId), 256);
    // Numbers travel in the argument itself, whereas the texts above pass an address in the same
    // place. The last argument is the size in bytes.
    IG_fltr_ctrl_set(39, "STAMP_YEAR", 2026, 2);
    IG_fltr_ctrl_set(39, "STAMP_MONTH", 12, 2);
    // Two cases start from rgb.raw, so a counter rather than the source name keeps the output
    // files apart.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.raw) + " " + std::to_string(c.code));
        const std::vector<uint8_t> raw = ReadBytes(File(c.raw));
        HIGEAR image = kff_test::KitImageFromRaw(raw, kW, kH, c.space, 8, c.extra);
        ASSERT_NE(image, 0u);
        if (c.space == kit::kColorIndexed) {
            const std::vector<uint8_t> pal = ReadBytes(File("pal.raw"));
            // RGBQUAD starts with blue, but pal.raw is stored red first, hence the reversed
            // offsets. Entry 1 is 16, 239, 40 in the file and becomes {40, 239, 16, 0}.
            for (int i = 0; i < 16; ++i) KitImagePaletteEntrySet(image, i, RGBQUAD{pal[i * 3 + 2], pal[i * 3 + 1], pal[i * 3], 0});
        }
        const std::string out = dir.File("save" + std::to_string(n++) + ".tga");
        ASSERT_EQ(KitSaveFile(image, out.c_str(), c.code, 1, 1), 0) << KitFirstError();
        KitImageDelete(image);
        const std::string dump = out + ".pil";
        // A failed Python assert gives a non-zero exit code, so mode and image id are checked
        // through the result of RunTool. For mode P the array holds the indices and not the
        // colours, which is what index.raw contains. The script sits in double quotes for the
        // shell and therefore uses single quotes inside.
        ASSERT_EQ(RunTool(std::string(kff_test::kPython) + " -c \"import numpy as np; from PIL import Image; im=Image.open('" +
                          out + "'); assert im.mode=='" + c.mode + "', im.mode; assert im.info.get('id_section')==b'image one'; "
                          "open('" + dump + "','wb').write(np.asarray(im).tobytes())\""), 0);
        EXPECT_EQ(ReadBytes(dump), raw);
        // The rgb: output has three samples per pixel, so it can't be compared with the one-byte
        // pixels of the grey and indexed sources.
        if (c.space == kit::kColorRgb) {
            const std::string magick = out + ".rgb";
            ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " " + out + " -depth 8 " + (c.extra ? "rgba:" : "rgb:") + magick), 0);
            EXPECT_EQ(ReadBytes(magick), raw);
        }
        // The extension fields come back as the load's items.
        std::vector<kit::MetaItem> items;
        // A lambda that becomes a plain function pointer can't capture, and the private pointer
        // passed here is null. The static pointer gives it a way to the list, and it is set anew
        // in each pass because items is a new vector each time.
        static std::vector<kit::MetaItem>* sink;
        sink = &items;
        IG_fltr_metad_callback_set(nullptr, nullptr, nullptr,
                                   [](void*, int, const char* name, int id, int kind, const void* data, int type, int count, unsigned) {
                                       kit::MetaItem i;
                                       i.name = name ? name : "", i.id = id, i.kind = kind, i.type = type, i.count = count;
                                       const int size = kit::KitTypeSize(type);
                                       // An item without data, or of a type with no known size, is
                                       // still recorded, only with empty bytes.
                                       if (data && size > 0)
                                           i.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size_t(size) * count);
                                       sink->push_back(i);
                                       return 0;
                                   });
        ASSERT_EQ(KitLoadPageFileFormat(kit::kFormatTga, out.c_str(), 1, &image), 0);
        // The callback goes as soon as the load is over, since items ends with this pass while
        // sink would still hold its address.
        IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(kff_test::KitRawPixels(image), raw);
        KitImageDelete(image);
        // Gives the text of the first item with that name, up to its first zero byte. An absent
        // item yields "missing", which then appears in the failure message.
        auto text = [&](const char* name) {
            for (const kit::MetaItem& i : items)
                if (i.name == name) return std::string(reinterpret_cast<const char*>(i.data.data()));
            return std::string("missing");
        };
        EXPECT_EQ(text("AUTHOR_NAME"), "Kelm Author");
        EXPECT_EQ(text("AUTHOR_COMMENT"), "a comment");
        EXPECT_EQ(text("SOFTWARE_ID"), "Kelm Kit");
        EXPECT_EQ(text("IMAGE_ID"), "image one");
        for (const kit::MetaItem& i : items)
            if (i.name == "STAMP") {
                // The size is asserted before the indexed reads. The fields are 16-bit values with
                // the low byte first: 2026 is stored as 0xEA, 0x07, and 234 + 7 * 256 = 2026.
                ASSERT_EQ(i.data.size(), 12u);
                EXPECT_EQ(i.data[0], 12);                       // month
                EXPECT_EQ(i.data[4] | i.data[5] << 8, 2026);    // year
            }
    }
}

// These tests build their input in memory, so they derive from the plain kit fixture and need no
// external tools.
class ImagingKitTgaHostile : public kff_test::CImagingKitTest {};

// Builds the 18-byte TGA header, with 16-bit values low byte first. The id length, map start and
// origin are zero, so a colour map or pixel data follows directly. The final 0x20 marks the rows
// as running from the top down.
std::vector<uint8_t> TgaHeader(int type, int mapType, int mapLength, int mapBits, int w, int h, int bits) {
    return {0, uint8_t(mapType), uint8_t(type), 0, 0, uint8_t(mapLength), uint8_t(mapLength >> 8), uint8_t(mapBits),
            0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t(bits), 0x20};
}

TEST_F(ImagingKitTgaHostile, DamagedFilesGiveKitErrorsOrWarnings) {
    std::vector<uint8_t> pixels(64, 7);
    // Takes the header by value and appends at most 64 bytes, each of them 7. The cases below
    // depend on that value.
    auto with = [&](std::vector<uint8_t> header, size_t extra) {
        header.insert(header.end(), pixels.begin(), pixels.begin() + std::min(extra, pixels.size()));
        return header;
    };
    // The first case needs 8 * 8 * 3 = 192 bytes and has 30. In the fourth, the byte 7 announces
    // eight literal pixels, but only 7 bytes follow. In the last, 6 bytes fill the two-entry map
    // and the other 4 are pixels of index 7, beyond that map.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;  // an error, or 0 for a load with a warning
    } cases[] = {
        {"raw pixels cut short", with(TgaHeader(2, 0, 0, 0, 8, 8, 24), 30), kit::kErrCorruptData},
        {"huge RLE image from a few bytes", with(TgaHeader(10, 0, 0, 0, 65535, 65535, 24), 20), kit::kErrCorruptData},
        {"colour map beyond the file", with(TgaHeader(1, 1, 256, 24, 2, 2, 8), 10), kit::kErrCorruptData},
        {"RLE packets stop early", with(TgaHeader(10, 0, 0, 0, 8, 8, 24), 8), 0},
        {"indices beyond the map", with(TgaHeader(1, 1, 2, 24, 2, 2, 8), 10), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kff_test::CTempDir dir;
        ASSERT_TRUE(kff_test::WriteBytes(dir.File("x.tga"), c.bytes));
        HIGEAR image = 0;
        const int errors = KitLoadPageFileFormat(kit::kFormatTga, dir.File("x.tga").c_str(), 1, &image);
        kff_test::ExpectKitLoadOutcome(errors, image, c.code);
    }
}

}  // namespace
