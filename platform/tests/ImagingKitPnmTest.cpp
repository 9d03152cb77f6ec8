// The kit's PBM/PGM/PPM code against independent tools: files from netpbm,
// ImageMagick and Pillow load with the pixels those tools wrote, and what the
// kit writes opens in them with the same pixels. Hostile headers end in kit errors.
#include <gtest/gtest.h>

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

// Source pixels as raw files (16-bit little-endian), the Pillow files, and
// each file's samples as Pillow reads them back (`<file>.pil`).
const char* kMakeFixtures = R"PY(
y, x = np.mgrid[0:29, 0:43]
rgb = np.dstack([x*6, y*9, (x*y) % 256]).astype(np.uint8)
grey = ((x*5 + y*3) % 256).astype(np.uint8)
grey16 = ((x*1499 + y*977) % 65536).astype('<u2')
bits = ((x // 2 + y // 3) % 2).astype(np.uint8)
open(d + '/rgb.raw', 'wb').write(rgb.tobytes())
open(d + '/grey.raw', 'wb').write(grey.tobytes())
open(d + '/grey16.raw', 'wb').write(grey16.tobytes())
open(d + '/bits.raw', 'wb').write(np.packbits(bits, axis=1).tobytes())
Image.fromarray(rgb, 'RGB').save(d + '/pil.ppm')
Image.fromarray(grey, 'L').save(d + '/pil.pgm')
Image.fromarray(bits * 255, 'L').convert('1').save(d + '/pil.pbm')
with open(d + '/grey16.pgm', 'wb') as f:
    f.write(b'P5\n# sixteen bits\n43 29\n65535\n' + grey16.astype('>u2').tobytes())
)PY";

// The tools' files, made in the scratch folder `d` after the script has run.
std::vector<std::string> ToolCommands(const std::string& d) {
    const std::string im = std::string(kff_test::kConvert) + " ";
    return {
        "/usr/bin/pnmtoplainpnm " + d + "pil.ppm > " + d + "plain.ppm",
        "/usr/bin/pnmtoplainpnm " + d + "pil.pgm > " + d + "plain.pgm",
        "/usr/bin/pnmtoplainpnm " + d + "pil.pbm > " + d + "plain.pbm",
        "/usr/bin/pnmtoplainpnm " + d + "grey16.pgm > " + d + "plain16.pgm",
        im + d + "pil.ppm -compress none " + d + "im_plain.ppm",
        im + d + "pil.pgm " + d + "im.pgm",
        // Other maxvals, and netpbm's own scaling of them back to the full range.
        "/usr/bin/pamdepth 15 " + d + "pil.ppm > " + d + "m15.ppm",
        "/usr/bin/pamdepth 255 " + d + "m15.ppm > " + d + "m15back.ppm",
        "/usr/bin/pamdepth 1000 " + d + "pil.pgm > " + d + "m1000.pgm",
        "/usr/bin/pamdepth 65535 " + d + "m1000.pgm > " + d + "m1000back.pgm",
        "/usr/bin/pnmtoplainpnm " + d + "m15.ppm > " + d + "m15plain.ppm"
    };
}

using Fixtures = kff_test::CKitScriptFixtures<&kMakeFixtures, ToolCommands>;
using ImagingKitPnm = kff_test::CKitToolTest<Fixtures>;

// The raster of a raw netpbm file (after its header's three or four numbers),
// 16-bit samples turned little-endian.
std::vector<uint8_t> RawRaster(const std::string& path) {
    std::vector<uint8_t> b = ReadBytes(path);
    size_t at = 2;
    int numbers = b.size() > 1 && b[1] == '4' ? 2 : 3, maxval = 1;
    for (int i = 0; i < numbers; ++i) {
        while (at < b.size() && (b[at] == ' ' || b[at] == '\n' || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else
                ++at;
        }
        int v = 0;
        while (at < b.size() && b[at] >= '0' && b[at] <= '9') v = v * 10 + (b[at++] - '0');
        maxval = v;
    }
    std::vector<uint8_t> out(b.begin() + at + 1, b.end());
    if (numbers == 3 && maxval > 255)
        for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    return out;
}

TEST_F(ImagingKitPnm, FilesOfNetpbmImageMagickAndPillowLoadWithTheirPixels) {
    const struct {
        const char* file;
        const char* expect;  // raw source, or a netpbm file whose raster is the answer
        int space, depth;
    } cases[] = {
        {"pil.ppm", "rgb.raw", kit::kColorRgb, 8},          {"pil.pgm", "grey.raw", kit::kColorGrey, 8},
        {"pil.pbm", "bits.raw", kit::kColorGrey, 1},        {"grey16.pgm", "grey16.raw", kit::kColorGrey, 16},
        {"plain.ppm", "rgb.raw", kit::kColorRgb, 8},        {"plain.pgm", "grey.raw", kit::kColorGrey, 8},
        {"plain.pbm", "bits.raw", kit::kColorGrey, 1},      {"plain16.pgm", "grey16.raw", kit::kColorGrey, 16},
        {"im_plain.ppm", "rgb.raw", kit::kColorRgb, 8},     {"im.pgm", "grey.raw", kit::kColorGrey, 8},
        {"m15.ppm", "m15back.ppm", kit::kColorRgb, 8},      {"m15plain.ppm", "m15back.ppm", kit::kColorRgb, 8},
        {"m1000.pgm", "m1000back.pgm", kit::kColorGrey, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        HIGEAR image = 0;
        ASSERT_EQ(KitLoadFile(File(c.file).c_str(), &image), 0) << KitFirstError();
        const kit::Image* im = kit::FindImage(image);
        EXPECT_EQ(im->width, 43);
        EXPECT_EQ(im->height, 29);
        EXPECT_EQ(im->colorSpace, c.space);
        EXPECT_EQ(im->depth, c.depth);
        const std::string expect = c.expect;
        const std::vector<uint8_t> want = expect.size() > 4 && expect.substr(expect.size() - 4) == ".raw"
                                              ? ReadBytes(File(expect)) : RawRaster(File(expect));
        EXPECT_EQ(kff_test::KitRawPixels(image), want);
        KitImageDelete(image);
    }
}

TEST_F(ImagingKitPnm, SavesOpenInPillowAndNetpbm) {
    kff_test::CTempDir dir;
    const struct {
        const char* raw;
        int space, depth;
        int code;
        const char* magic;
        const char* pillow;  // how Pillow's samples become the raw form
    } cases[] = {
        {"rgb.raw", kit::kColorRgb, 8, 0x18001C, "P6", "a=np.asarray(im)"},
        {"rgb.raw", kit::kColorRgb, 8, 0x17001C, "P3", "a=np.asarray(im)"},
        {"grey.raw", kit::kColorGrey, 8, 0x18001C, "P5", "a=np.asarray(im)"},
        {"grey.raw", kit::kColorGrey, 8, 0x17001C, "P2", "a=np.asarray(im)"},
        {"grey16.raw", kit::kColorGrey, 16, 0x18001C, "P5", "a=np.asarray(im).astype('<u2')"},
        {"bits.raw", kit::kColorGrey, 1, 0x18001C, "P4", "a=np.packbits(np.asarray(im).astype(np.uint8),axis=1)"},
        {"bits.raw", kit::kColorGrey, 1, 0x17001C, "P1", "a=np.packbits(np.asarray(im).astype(np.uint8),axis=1)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.raw) + " " + c.magic);
        const std::vector<uint8_t> raw = ReadBytes(File(c.raw));
        HIGEAR image = kff_test::KitImageFromRaw(raw, 43, 29, c.space, c.depth);
        const std::string out = dir.File("save" + std::to_string(n++) + ".pnm");
        ASSERT_EQ(KitSaveFile(image, out.c_str(), c.code, 1, 1), 0) << KitFirstError();
        KitImageDelete(image);
        const std::vector<uint8_t> bytes = ReadBytes(out);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), c.magic);
        // netpbm accepts it; Pillow's samples (through netpbm's raw form for plain files) match.
        const std::string rawForm = out + ".raw.pnm";
        ASSERT_EQ(RunTool("/usr/bin/pnmtopnm " + out + " > " + rawForm), 0);
        const std::string dump = out + ".pil";
        ASSERT_EQ(RunTool(std::string(kff_test::kPython) + " -c \"import numpy as np; from PIL import Image; im=Image.open('" +
                          rawForm + "'); " + c.pillow + "; open('" + dump + "','wb').write(a.tobytes())\""), 0);
        EXPECT_EQ(ReadBytes(dump), raw);
        if (c.depth == 8) {
            const std::string magick = out + ".gray";
            ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " " + out + " -depth 8 " +
                              (c.space == kit::kColorRgb ? "rgb:" : "gray:") + magick), 0);
            EXPECT_EQ(ReadBytes(magick), raw);
        }
    }
}

class ImagingKitPnmHostile : public kff_test::CImagingKitTest {};

TEST_F(ImagingKitPnmHostile, BadHeadersAndShortRastersGiveKitErrors) {
    const struct {
        const char* what;
        std::string bytes;
        int code;  // 0: loads with a warning
    } cases[] = {
        {"huge dimensions", "P5\n1048577 1048577\n255\n" + std::string(16, 'x'), kit::kErrImageTooLarge},
        {"more pixels than the file holds", "P6\n30000 30000\n255\n" + std::string(64, 'x'), kit::kErrCorruptData},
        {"plain samples missing", "P2\n4 4\n255\n1 2 3", kit::kErrCorruptData},
        {"plain sample above maxval", "P2\n2 1\n15\n3 99999999999", kit::kErrCorruptData},
        {"maxval zero", "P5\n2 2\n0\nabcd", kit::kErrCorruptData},
        {"maxval above 65535", "P5\n2 2\n65536\nabcdefgh", kit::kErrCorruptData},
        {"width zero", "P5\n0 2\n255\nab", kit::kErrCorruptData},
        {"dimension beyond 32 bits", "P5\n99999999999 2\n255\nab", kit::kErrCorruptData},
        {"no space after the magic", "P5x 2 2 255\nabcd", kit::kErrFormatUnsupported},
        {"raw raster cut short", "P5\n4 4\n255\n" + std::string(9, 'x'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HIGEAR image = 0;
        const int errors = KitLoadMemory(reinterpret_cast<const BYTE*>(c.bytes.data()), DWORD(c.bytes.size()), &image);
        if (c.code) {
            EXPECT_EQ(errors, 1);
            EXPECT_EQ(KitFirstError(), c.code);
        } else {
            EXPECT_EQ(errors, 0);
            EXPECT_EQ(KitWarningCount(), 1);
        }
        if (image) KitImageDelete(image);
    }
}

}  // namespace
