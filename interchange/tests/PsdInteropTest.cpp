// PSD files written by ImageMagick and psd-tools, read here and by Pillow and
// psd-tools; image resources tagged by exiftool, read here and by exiftool.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/QFileDisk.h"
#include "interchange/tests/PsdTestSupport.h"
#include "metadata/CExif.h"
#include "tests/support/Tools.h"

using namespace psd_test;
using kff_test::CTempDir;
using kff_test::RunTool;
using kff_test::RunToolCapture;

namespace {

// The decoded composite as RGB bytes, top row first (indices through the table,
// grey as three equal bytes), and each alpha channel after it.
Bytes ExpandToRgb(const SDecoded& d) {
    const BITMAPINFOHEADER h = d.Header();
    const std::vector<uint8_t> table = d.Table();
    Bytes out;
    for (int y = 0; y < h.biHeight; ++y)
        for (int x = 0; x < h.biWidth; ++x) {
            const std::vector<uint8_t> p = d.Pixel(x, y);
            if (p.size() == 3) {
                Append(out, {p[2], p[1], p[0]});
            } else {
                const uint8_t* e = &table[4 * p[0]];
                Append(out, {e[2], e[1], e[0]});
            }
        }
    for (const auto& alpha : d.alphaPixels) Append(out, alpha);
    return out;
}

SDecoded* DecodePath(const std::string& path, SDecoded& d, bool pixels = true) {
    const Bytes bytes = kff_test::ReadBytes(path);
    Decode(bytes, d, [&](kff_test::CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, pixels); });
    return &d;
}

// Pillow's and psd-tools' reading of `file` against the bytes in `ours`:
// RGB rows, then the extra channels; CMYK by the inks Pillow reports. Pillow
// 9.4 reads bitmap files with the bits inverted (a set bit is black, as
// ImageMagick and psd-tools read it), so those are held to psd-tools alone;
// psd-tools reads a layered file's layers, so those are held to Pillow alone.
const char* const kCompare = R"PY(
import sys
from PIL import Image
from psd_tools import PSDImage
f, ours = sys.argv[1], open(sys.argv[2], 'rb').read()
im = Image.open(f); im.load()
doc = PSDImage.open(f)
extra = b''
tol = 0
if im.mode == 'CMYK':
    px = list(im.getdata())
    ref = bytes(v for c, m, y, k in px for v in (round((255 - c) * (255 - k) / 255), round((255 - m) * (255 - k) / 255), round((255 - y) * (255 - k) / 255)))
    tol = 1
else:
    if 'A' in im.getbands():
        extra = im.getchannel('A').tobytes()
    ref = im.convert('RGB').tobytes() + extra
bad = [i for i, (a, b) in enumerate(zip(ours, ref)) if abs(a - b) > tol]
if im.mode != '1' and (len(ours) != len(ref) or bad):
    print('pillow differs', len(ours), len(ref), bad[:5]); sys.exit(1)
if im.mode in ('1', 'L', 'P', 'RGB') and len(doc) == 0:
    if doc.topil().convert('RGB').tobytes() != ours:
        print('psd-tools differs'); sys.exit(1)
print('same')
)PY";

std::string Compare(const CTempDir& dir, const std::string& file, const Bytes& ours) {
    const std::string script = dir.File("compare.py"), dump = dir.File("ours.bin");
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fputs(kCompare, f);
    std::fclose(f);
    kff_test::WriteBytes(dump, ours);
    return RunToolCapture(std::string(kff_test::kPython) + " " + script + " " + file + " " + dump + " 2>/dev/null");
}

}  // namespace

TEST(PsdInterop, ImageMagickAndPsdToolsFilesMatchPillow) {
    CTempDir dir;
    const std::string src = dir.File("src.png"), alphaSrc = dir.File("alpha.png");
    // A pattern with every value in each channel, odd sizes (rows not a multiple of 4 or 8).
    ASSERT_EQ(RunTool(std::string(kff_test::kPython) + " -c \"from PIL import Image; im = Image.new('RGB', (37, 19)); "
                      "im.putdata([((x * 7 + y) % 256, (x * y * 3) % 256, (255 - x * 5 - y * 2) % 256) for y in "
                      "range(19) for x in range(37)]); im.save('" + src + "'); im.putalpha(Image.linear_gradient('L')"
                      ".resize((37, 19))); im.save('" + alphaSrc + "')\""),
              0);
    const std::string convert = kff_test::kConvert;
    const struct {
        const char* name;
        std::string make;
        QuorErrorCode code;
    } cases[] = {
        {"rgb_rle.psd", convert + " " + src + " -depth 8 -compress RLE", eErrNone},
        {"rgb_raw.psd", convert + " " + src + " -depth 8 -compress none", eErrNone},
        {"grey_rle.psd", convert + " " + src + " -colorspace gray -depth 8 -compress RLE", eErrNone},
        {"grey_raw.psd", convert + " " + src + " -colorspace gray -depth 8 -compress none", eErrNone},
        {"cmyk_rle.psd", convert + " " + src + " -colorspace cmyk -depth 8 -compress RLE", eErrNone},
        {"indexed_rle.psd", convert + " " + src + " -depth 8 -colors 13 -type palette -compress RLE", eErrNone},
        {"indexed_raw.psd", convert + " " + src + " -depth 8 -colors 13 -type palette -compress none", eErrNone},
        {"bitmap_raw.psd", convert + " " + src + " -monochrome -depth 1 -compress none", eErrNone},
        {"rgba_rle.psd", convert + " " + alphaSrc + " -depth 8 -compress RLE", eErrNone},
        {"pt_rgb_rle.psd",
         std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; from psd_tools import PSDImage; "
             "from psd_tools.constants import Compression; PSDImage.frompil(Image.open(sys.argv[1]), "
             "compression=Compression.RLE).save(sys.argv[2])\" " + src,
         eErrNone},
        {"pt_grey_raw.psd",
         std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; from psd_tools import PSDImage; "
             "from psd_tools.constants import Compression; PSDImage.frompil(Image.open(sys.argv[1]).convert('L'), "
             "compression=Compression.RAW).save(sys.argv[2])\" " + src,
         eErrNone},
        // Inks stored raw, and 16 bits per channel, are not read (Pillow reads neither).
        {"cmyk_raw.psd", convert + " " + src + " -colorspace cmyk -depth 8 -compress none", eErrPsdUnsupportedLayout},
        {"rgb16_rle.psd", convert + " " + src + " -depth 16 -compress RLE", eErrPsdUnsupportedLayout},
    };
    for (const auto& c : cases) {
        const std::string file = dir.File(c.name);
        ASSERT_EQ(RunTool(c.make + " " + file), 0) << c.name;
        SDecoded d;
        DecodePath(file, d);
        ASSERT_EQ(d.result, c.code) << c.name;
        if (c.code != eErrNone) continue;
        EXPECT_EQ(Compare(dir, file, ExpandToRgb(d)), "same\n") << c.name;
    }
}

TEST(PsdInterop, HeaderAttributesAgreeWithPsdTools) {
    CTempDir dir;
    const std::string file = dir.File("deep.psd");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 11x6 gradient:red-blue -alpha set -depth 16 " + file), 0);
    SDecoded d;
    DecodePath(file, d, false);
    ASSERT_EQ(d.result, eErrNone);
    const std::string tools = RunToolCapture(
        std::string(kff_test::kPython) +
        " -c \"import sys; from psd_tools import PSDImage; p = PSDImage.open(sys.argv[1]); "
        "print(p.width, p.height, p.depth, p.channels)\" " + file);
    char ours[64];
    std::snprintf(ours, sizeof ours, "%d %d %u %u\n", d.attributes.nWidth, d.attributes.nHeight,
                  d.attributes.wStoredBitCount, d.attributes.wStoredPlanes + 1u);
    EXPECT_EQ(tools, ours);
    EXPECT_EQ(d.attributes.wBitCount, 48);
}

TEST(PsdInterop, ResourcesEqualExiftool) {
    CTempDir dir;
    const std::string file = dir.File("tagged.psd");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 7x5 xc:teal -depth 8 -compress RLE " + file), 0);
    ASSERT_EQ(RunTool("/usr/bin/exiftool -q -overwrite_original -IPTC:Headline=Hello -IPTC:By-line='Ann Other' "
                      "-IPTC:CopyrightNotice='(c) Kelm' -IPTC:Caption-Abstract='A longer caption' "
                      "-IPTC:DateCreated=2006:12:31 -EXIF:Make=Kelm -EXIF:Model=M1 -EXIF:Artist=Ann "
                      "-Photoshop:XResolution=150 -Photoshop:YResolution=150 " + file),
              0);
    const std::string json = RunToolCapture(
        "/usr/bin/exiftool -j -Headline -By-line -CopyrightNotice -Caption-Abstract -DateCreated "
        "-Photoshop:XResolution -EXIF:Make -EXIF:Model -EXIF:Artist " + file +
        " | " + kff_test::kPython +
        " -c \"import json,sys; j = json.load(sys.stdin)[0]; print('|'.join(str(j[k]) for k in ('Headline', "
        "'By-line', 'CopyrightNotice', 'Caption-Abstract', 'DateCreated', 'XResolution', 'Make', 'Model', "
        "'Artist')))\"");

    SDecoded d;
    DecodePath(file, d);
    ASSERT_EQ(d.result, eErrNone);
    ASSERT_TRUE(d.exif);
    CExif exif(d.exif);
    auto text = [&](CErrorAutoThrow (CExif::*get)(CComQIPtr<IBinAccessor>&, uint32_t&)) {
        QmmHandle block;
        uint32_t count = 0;
        if ((exif.*get)(block, count) != eErrNone || !block) return std::string("?");
        const auto* p = static_cast<const char*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
        std::string s(p, strnlen(p, count));
        _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
        return s;
    };
    char date[16];
    const time_t created = d.creator.tCreated;
    std::strftime(date, sizeof date, "%Y:%m:%d", std::localtime(&created));
    char resolution[16];
    std::snprintf(resolution, sizeof resolution, "%g", d.attributes.dResolution);
    const std::string ours = std::string(d.creator.szTitle) + "|" + d.creator.szArtist + "|" + d.creator.szCopyright +
                             "|" + d.creator.szDescription + "|" + date + "|" + resolution + "|" +
                             text(&CExif::GetMake) + "|" + text(&CExif::GetModel) + "|" + text(&CExif::GetArtist) +
                             "\n";
    EXPECT_EQ(json, ours);
    EXPECT_EQ(d.attributes.nResolutionUnit, 1u);
}
