// The kit's Sun raster code against independent tools: files from netpbm,
// ImageMagick and Pillow load with the pixels those tools wrote; what the kit
// writes opens in Pillow and netpbm with the same pixels. Hostile files end in kit errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::KitFirstError;
using kff_test::ReadBytes;
using kff_test::RunTool;

constexpr int kW = 39, kH = 21;

const char* kMakeFixtures = R"PY(
y, x = np.mgrid[0:21, 0:39]
rgb = np.dstack([x*6, y*12, ((x//4)*40) % 256]).astype(np.uint8)
grey = ((x//3)*20 % 256).astype(np.uint8)
bits = ((x // 2 + y // 3) % 2).astype(np.uint8)
open(d + '/rgb.raw', 'wb').write(rgb.tobytes())
open(d + '/grey.raw', 'wb').write(grey.tobytes())
open(d + '/bits.raw', 'wb').write(np.packbits(bits, axis=1).tobytes())
Image.fromarray(rgb, 'RGB').save(d + '/rgb.ppm')
Image.fromarray(grey, 'L').save(d + '/grey.pgm')
Image.fromarray(bits * 255, 'L').convert('1').save(d + '/bits.pbm')
)PY";

// The tools' files, made in the scratch folder `d` after the script has run.
std::vector<std::string> ToolCommands(const std::string& d) {
    const std::string im = std::string(kff_test::kConvert) + " ";
    return {
        "/usr/bin/pnmtorast " + d + "rgb.ppm > " + d + "nb_rgb.ras",
        "/usr/bin/pnmtorast -rle " + d + "rgb.ppm > " + d + "nb_rgb_rle.ras",
        "/usr/bin/pnmtorast " + d + "grey.pgm > " + d + "nb_grey.ras",
        "/usr/bin/pnmtorast -rle " + d + "grey.pgm > " + d + "nb_grey_rle.ras",
        im + d + "rgb.ppm " + d + "im_rgb.ras",
        im + d + "grey.pgm " + d + "im_grey.ras"
    };
}

using Fixtures = kff_test::CKitScriptFixtures<&kMakeFixtures, ToolCommands>;
using ImagingKitRas = kff_test::CKitToolTest<Fixtures>;

// Colour samples of a page: indexed pages through their palette; an RGB page
// whose channels agree as grey when grey is asked for.
std::vector<uint8_t> Samples(HIGEAR handle, bool grey) {
    const kit::Image* im = kit::FindImage(handle);
    if (im && im->colorSpace == kit::kColorRgb && grey) {
        std::vector<uint8_t> out;
        for (int y = 0; y < im->height; ++y)
            for (int x = 0; x < im->width; ++x) {
                const uint8_t* p = im->Row(y) + x * 3;
                out.push_back(p[0] == p[1] && p[1] == p[2] ? p[0] : uint8_t(p[0] ^ 1));
            }
        return out;
    }
    if (!im || im->colorSpace != kit::kColorIndexed) return kff_test::KitRawPixels(handle);
    std::vector<uint8_t> out;
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x) {
            const RGBQUAD q = im->palette.at(im->Row(y)[x]);
            if (grey) out.push_back(q.rgbRed);
            else out.insert(out.end(), {q.rgbRed, q.rgbGreen, q.rgbBlue});
        }
    return out;
}

TEST_F(ImagingKitRas, FilesOfNetpbmAndImageMagickLoadWithTheirPixels) {
    const struct {
        const char* file;
        const char* raw;
    } cases[] = {
        {"nb_rgb.ras", "rgb.raw"},   {"nb_rgb_rle.ras", "rgb.raw"}, {"nb_grey.ras", "grey.raw"},
        {"nb_grey_rle.ras", "grey.raw"}, {"im_rgb.ras", "rgb.raw"},
        {"im_grey.ras", "grey.raw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        HIGEAR image = 0;
        ASSERT_EQ(KitLoadFile(File(c.file).c_str(), &image), 0) << KitFirstError();
        EXPECT_EQ(kit::FindImage(image)->width, kW);
        EXPECT_EQ(Samples(image, std::string(c.raw) == "grey.raw"), ReadBytes(File(c.raw)));
        KitImageDelete(image);
    }
}

TEST_F(ImagingKitRas, SavesOpenInPillowAndNetpbm) {
    kff_test::CTempDir dir;
    const struct {
        const char* raw;
        int space, depth;
        const char* mode;
    } cases[] = {
        {"rgb.raw", kit::kColorRgb, 8, "RGB"},
        {"grey.raw", kit::kColorGrey, 8, "L"},
        {"bits.raw", kit::kColorGrey, 1, "1"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::vector<uint8_t> raw = ReadBytes(File(c.raw));
        HIGEAR image = kff_test::KitImageFromRaw(raw, kW, kH, c.space, c.depth);
        const std::string out = dir.File("save" + std::to_string(n++) + ".ras");
        ASSERT_EQ(KitSaveFile(image, out.c_str(), kit::kFormatRas, 1, 1), 0) << KitFirstError();
        KitImageDelete(image);
        const std::string mode = c.mode;
        const std::string dump = out + ".pil";
        const std::string array = mode == "1" ? "np.packbits(np.asarray(im.convert('L')) > 127, axis=1)"
                                : "np.asarray(im.convert('" + mode + "'))";
        ASSERT_EQ(RunTool(std::string(kff_test::kPython) + " -c \"import numpy as np; from PIL import Image; im=Image.open('" +
                          out + "'); open('" + dump + "','wb').write(" + array + ".tobytes())\""), 0);
        EXPECT_EQ(ReadBytes(dump), raw);
        const std::string back = out + ".pnm";
        ASSERT_EQ(RunTool("/usr/bin/rasttopnm " + out + " > " + back), 0);
        HIGEAR again = 0;
        ASSERT_EQ(KitLoadFile(back.c_str(), &again), 0);
        EXPECT_EQ(kff_test::KitRawPixels(again), raw);
        KitImageDelete(again);
    }
}

class ImagingKitRasHostile : public kff_test::CImagingKitTest {};

std::vector<uint8_t> Ras(uint32_t w, uint32_t h, uint32_t depth, uint32_t type, uint32_t mapType, uint32_t mapLength,
                         size_t data) {
    std::vector<uint8_t> b;
    for (uint32_t v : {0x59A66A95u, w, h, depth, 0u, type, mapType, mapLength}) AppendBE32(b, v);
    b.insert(b.end(), data, 0x80);
    return b;
}

TEST_F(ImagingKitRasHostile, DamagedFilesGiveKitErrorsOrWarnings) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;  // 0: loads with a warning
    } cases[] = {
        {"huge dimensions", Ras(1u << 30, 1u << 30, 8, 1, 0, 0, 64), kit::kErrImageTooLarge},
        {"rows beyond the file", Ras(100, 100, 24, 1, 0, 0, 64), kit::kErrCorruptData},
        {"run-length image far beyond its bytes", Ras(10000, 10000, 8, 2, 0, 0, 64), kit::kErrCorruptData},
        {"colour map beyond the file", Ras(2, 2, 8, 1, 1, 768, 16), kit::kErrCorruptData},
        {"depth 7", Ras(2, 2, 7, 1, 0, 0, 16), kit::kErrCorruptData},
        {"runs stop early", Ras(64, 64, 8, 2, 0, 0, 20), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HIGEAR image = 0;
        const int errors = KitLoadMemory(c.bytes.data(), DWORD(c.bytes.size()), &image);
        kff_test::ExpectKitLoadOutcome(errors, image, c.code);
    }
}

}  // namespace
