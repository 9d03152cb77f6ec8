// PSD files written by ImageMagick and psd-tools, read here and by Pillow and
// psd-tools; image resources tagged by exiftool, read here and by exiftool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/files/QFileDisk.h"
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
    // Expects a positive biHeight; a height of zero or less would give no rows at all. Pixels go
    // out without row padding, the way Pillow's tobytes lays them out, so the two buffers can be
    // compared byte by byte.
    for (int y = 0; y < h.biHeight; ++y)
        for (int x = 0; x < h.biWidth; ++x) {
            const std::vector<uint8_t> p = d.Pixel(x, y);
            // Three-byte pixels are held as B, G, R and are turned round here: {10, 20, 30} is
            // appended as 30, 20, 10.
            if (p.size() == 3) {
                Append(out, {p[2], p[1], p[0]});
            } else {
                // A one-byte pixel is an index into four-byte table entries whose first three
                // bytes are B, G, R, so index 5 starts at table byte 20. Grey takes this path too,
                // which means a wrong grey table shows up as wrong colours.
                const uint8_t* e = &table[4 * p[0]];
                Append(out, {e[2], e[1], e[0]});
            }
        }
    // Each alpha plane follows whole, not interleaved, because kCompare builds its reference as
    // all the RGB bytes plus the alpha band. For a 37 x 19 image that is 2109 colour bytes and
    // then 703 alpha bytes. A missing or surplus plane is caught by the script's length check.
    for (const auto& alpha : d.alphaPixels) Append(out, alpha);
    return out;
}

SDecoded* DecodePath(const std::string& path, SDecoded& d, bool pixels = true) {
    const Bytes bytes = kff_test::ReadBytes(path);
    // The answer set for lpfnWantImage tells the decoder whether the host wants pixels. With false
    // the attributes can be read even from a file whose pixel layout is refused.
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

// Returns what the script prints: "same\n" if it runs to its end, otherwise a line naming the
// reader that differs. Python's own errors go to /dev/null, so an exception leaves a text other
// than "same\n" and the caller's check still fails. For CMYK the reference comes from the inks: c
// = 55 and k = 155 give 200 * 100 / 255, rounded to 78, and 77 to 79 are accepted.
std::string Compare(const CTempDir& dir, const std::string& file, const Bytes& ours) {
    // Both names are fixed, so each call overwrites the script and dump of the call before. That
    // is fine while the calls run one after another in a directory.
    const std::string script = dir.File("compare.py"), dump = dir.File("ours.bin");
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fputs(kCompare, f);
    // Closing flushes the script to disk, which has to happen before Python is started on it
    // below.
    std::fclose(f);
    kff_test::WriteBytes(dump, ours);
    return RunToolCapture(std::string(kff_test::kPython) + " " + script + " " + file + " " + dump + " 2>/dev/null");
}

}  // namespace

TEST(PsdInterop, ImageMagickAndPsdToolsFilesMatchPillow) {
    CTempDir dir;
    // Both pictures share the same colours. The first is saved before putalpha changes the image
    // in memory, so src.png is plain RGB and only alpha.png carries the gradient as a fourth band.
    const std::string src = dir.File("src.png"), alphaSrc = dir.File("alpha.png");
    // A pattern with every value in each channel, odd sizes (rows not a multiple of 4 or 8).
    ASSERT_EQ(RunTool(std::string(kff_test::kPython) + " -c \"from PIL import Image; im = Image.new('RGB', (37, 19)); "
                      "im.putdata([((x * 7 + y) % 256, (x * y * 3) % 256, (255 - x * 5 - y * 2) % 256) for y in "
                      "range(19) for x in range(37)]); im.save('" + src + "'); im.putalpha(Image.linear_gradient('L')"
                      ".resize((37, 19))); im.save('" + alphaSrc + "')\""),
              0);
    const std::string convert = kff_test::kConvert;
    // Each make is a command without its output file; the loop adds a space and the path. An entry
    // must therefore end where an output name can follow: for convert that is after the options,
    // for the Python one-liners after src, so that the path becomes sys.argv[2]. The names must
    // differ, as the files share one directory.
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
        // A fresh object for each case, so that no alpha planes or layers from the previous file
        // are left in the comparison.
        SDecoded d;
        DecodePath(file, d);
        // An unexpected result code ends the whole test, while a pixel difference below is
        // recorded and the remaining cases still run.
        ASSERT_EQ(d.result, c.code) << c.name;
        // For a layout that is refused the error code is the whole expectation; there are no
        // pixels to compare.
        if (c.code != eErrNone) continue;
        EXPECT_EQ(Compare(dir, file, ExpandToRgb(d)), "same\n") << c.name;
    }
}

TEST(PsdInterop, HeaderAttributesAgreeWithPsdTools) {
    CTempDir dir;
    const std::string file = dir.File("deep.psd");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 11x6 gradient:red-blue -alpha set -depth 16 " + file), 0);
    SDecoded d;
    // Asks for no pixels. This is what lets a 16-bit file succeed here, although the rgb16_rle
    // case above gets eErrPsdUnsupportedLayout when its image is wanted.
    DecodePath(file, d, false);
    ASSERT_EQ(d.result, eErrNone);
    const std::string tools = RunToolCapture(
        std::string(kff_test::kPython) +
        " -c \"import sys; from psd_tools import PSDImage; p = PSDImage.open(sys.argv[1]); "
        "print(p.width, p.height, p.depth, p.channels)\" " + file);
    char ours[64];
    // psd-tools counts the alpha channel among its channels and wStoredPlanes does not, hence the
    // added one: three colours and one alpha should read as "11 6 16 4". The newline matches the
    // one Python's print adds.
    std::snprintf(ours, sizeof ours, "%d %d %u %u\n", d.attributes.nWidth, d.attributes.nHeight,
                  d.attributes.wStoredBitCount, d.attributes.wStoredPlanes + 1u);
    EXPECT_EQ(tools, ours);
    // Colour bits only: 3 channels of 16 bits. Counting the alpha channel as well would give 64.
    EXPECT_EQ(d.attributes.wBitCount, 48);
}

TEST(PsdInterop, ResourcesEqualExiftool) {
    CTempDir dir;
    const std::string file = dir.File("tagged.psd");
    // The image has to exist first, since exiftool then adds its tags to this same file in place.
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 7x5 xc:teal -depth 8 -compress RLE " + file), 0);
    ASSERT_EQ(RunTool("/usr/bin/exiftool -q -overwrite_original -IPTC:Headline=Hello -IPTC:By-line='Ann Other' "
                      "-IPTC:CopyrightNotice='(c) Kelm' -IPTC:Caption-Abstract='A longer caption' "
                      "-IPTC:DateCreated=2006:12:31 -EXIF:Make=Kelm -EXIF:Model=M1 -EXIF:Artist=Ann "
                      "-Photoshop:XResolution=150 -Photoshop:YResolution=150 " + file),
              0);
    // Exiftool's reading is reduced to one line with the values joined by '|', in the order of the
    // key list. A tag that exiftool doesn't report raises a KeyError in the one-liner, so nothing
    // is printed and the comparison at the end fails.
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
    // Checked before CExif is built on the handle, so a file without an EXIF block stops the test
    // here.
    ASSERT_TRUE(d.exif);
    CExif exif(d.exif);
    // Takes the getter as a pointer to member, so make, model and artist share the same lock, copy
    // and unlock steps.
    auto text = [&](CErrorAutoThrow (CExif::*get)(CComQIPtr<IBinAccessor>&, uint32_t&)) {
        QmmHandle block;
        uint32_t count = 0;
        // A getter that fails or leaves the block empty yields "?", which then shows in the
        // compared line exactly which field was missing.
        if ((exif.*get)(block, count) != eErrNone || !block) return std::string("?");
        const auto* p = static_cast<const char*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
        // The text is copied while the block is locked, because p must not be used after the
        // unlock. strnlen stops at the first zero byte or at count, so it makes no difference
        // whether count includes a terminator, and nothing past count is read.
        std::string s(p, strnlen(p, count));
        _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
        return s;
    };
    char date[16];
    const time_t created = d.creator.tCreated;
    // Formats in local time, so the day agrees only if tCreated was also formed as a local date.
    // Midnight UTC would print as 2006:12:30 in a zone west of Greenwich.
    std::strftime(date, sizeof date, "%Y:%m:%d", std::localtime(&created));
    char resolution[16];
    // %g drops trailing zeros, so 150.0 prints as "150", just as Python prints the number from
    // exiftool's JSON.
    std::snprintf(resolution, sizeof resolution, "%g", d.attributes.dResolution);
    // The order must follow the key list of the exiftool one-liner. It also fixes which IPTC field
    // belongs where: Headline in szTitle, By-line in szArtist, Caption-Abstract in szDescription.
    const std::string ours = std::string(d.creator.szTitle) + "|" + d.creator.szArtist + "|" + d.creator.szCopyright +
                             "|" + d.creator.szDescription + "|" + date + "|" + resolution + "|" +
                             text(&CExif::GetMake) + "|" + text(&CExif::GetModel) + "|" + text(&CExif::GetArtist) +
                             "\n";
    EXPECT_EQ(json, ours);
    EXPECT_EQ(d.attributes.nResolutionUnit, 1u);
}

namespace {

// Our layers as JSON: the record's values, and each channel's bytes as psd-tools
// names them (0, 1, 2 ... the colours as R G B or grey, -1 transparency), the
// mask as delivered with its rectangle.
std::string LayersJson(const SDecoded& d) {
    // Two digits for each byte, with a leading zero (10 becomes "0a"), because bytes.fromhex in
    // the script needs whole pairs. The quotes are included, so the result is a complete JSON
    // string.
    const auto hex = [](const Bytes& b) {
        std::string s;
        char two[3];
        for (uint8_t v : b) {
            std::snprintf(two, sizeof two, "%02x", v);
            s += two;
        }
        return "\"" + s + "\"";
    };
    // Left, top, right, bottom: the script compares this list directly with psd-tools' values in
    // that order.
    const auto rect = [](const RECT& r) {
        return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
               std::to_string(r.bottom) + "]";
    };
    std::string j = "[";
    // Layers are written in the order they were delivered. The script pairs them with psd-tools'
    // records by position, so a changed order fails even if each layer is right.
    for (const SLayerCopy& l : d.layers) {
        // Anything beyond the opening bracket means a layer has already been written and a comma
        // is due.
        if (j.size() > 1) j += ", ";
        // The name is pasted in as it is, so layer names in these tests must hold no quotes or
        // backslashes. The blend value is an index into the script's keys list and both must keep
        // the same order: 7 is 'mul ' and 8 is 'scrn'.
        j += "{\"name\": \"" + l.name + "\", \"rect\": " + rect(l.image) + ", \"opacity\": " + std::to_string(l.opacity) +
             ", \"blend\": " + std::to_string(l.blend) + ", \"visible\": " + std::to_string(l.flags & 1) +
             ", \"protected\": " + std::to_string(l.protectedFlag) + ", \"channels\": {";
        const size_t n = l.imageFormat == ePixelRGB24 ? 3 : 1;
        for (size_t c = 0; c < n && !l.pixels.empty(); ++c) {
            Bytes plane;
            // Splits interleaved B, G, R into planes, with plane 0 being red: for c = 0 and pixel
            // i = 2 it takes byte 2 * 3 + 2 = 8. Single-channel layers are copied straight. Rows
            // are taken as packed, since any padding byte would land in a plane and make it too
            // long.
            for (size_t i = 0; i < l.pixels.size() / n; ++i) plane.push_back(l.pixels[i * n + (n == 3 ? 2 - c : 0)]);
            j += std::string(c ? ", " : "") + "\"" + std::to_string(c) + "\": " + hex(plane);
        }
        // Written only if there is transparency. The script compares the whole set of channels, so
        // a plane present on one side alone is a failure.
        if (!l.transparency.empty()) j += ", \"-1\": " + hex(l.transparency);
        j += "}";
        // The script wants the mask's rectangle to cover both the whole image and the stored mask,
        // with the background value around the stored part. For the mask kModify adds to the 9 x 7
        // image, x 6 to 11 and y -1 to 3, that means at least 11 x 8 = 88 bytes, 20 of them stored
        // and 68 equal to 255. "follows" turns maskOption0 round: 0 there means the mask moves
        // with its layer.
        if (!l.maskPixels.empty())
            j += ", \"mask\": {\"rect\": " + rect(l.mask) + ", \"pixels\": " + hex(l.maskPixels) +
                 ", \"white\": " + std::to_string(l.maskWhite) + ", \"disabled\": " + std::to_string(l.maskDisabled) +
                 ", \"follows\": " + std::to_string(1 - l.maskOption0) + "}";
        j += "}";
    }
    return j + "]";
}

// psd-tools' reading of the layer records and channels against ours; CMYK
// layers by the inks turned into RGB (255 minus each ink stored), within 1.
const char* const kCompareLayers = R"PY(
import json, sys
from psd_tools import PSDImage
doc = PSDImage.open(sys.argv[1])
ours = json.load(open(sys.argv[2]))
keys = ['norm', 'dark', 'lite', 'hue ', 'sat ', 'colr', 'lum ', 'mul ', 'scrn', 'diss', 'over', 'hLit', 'sLit',
        'diff', 'div ', 'idiv', 'smud']
info = doc._record.layer_and_mask_information.layer_info
def fail(*what):
    print(*what); sys.exit(1)
if len(ours) != len(info.layer_records): fail('count', len(ours), len(info.layer_records))
for rec, data, o in zip(info.layer_records, info.channel_image_data, ours):
    theirs = dict(name=rec.name, rect=[rec.left, rec.top, rec.right, rec.bottom], opacity=rec.opacity,
                  blend=rec.blend_mode.value.decode(), visible=int(rec.flags.visible),
                  protected=int(rec.flags.transparency_protected))
    mine = dict(name=o['name'], rect=o['rect'], opacity=o['opacity'], blend=keys[o['blend']], visible=o['visible'],
                protected=o['protected'])
    if mine != theirs: fail('record', mine, theirs)
    w, h = rec.right - rec.left, rec.bottom - rec.top
    planes = {int(i.id): ch.get_data(*((rec.mask_data.right - rec.mask_data.left, rec.mask_data.bottom - rec.mask_data.top) if int(i.id) == -2 else (w, h)), doc.depth)
              for i, ch in zip(rec.channel_info, data)}
    got = {int(k): bytes.fromhex(v) for k, v in o['channels'].items()}
    if doc.color_mode == 4:
        inks = [planes[i] for i in range(4)]
        rgb = [bytes(round(inks[c][i] * inks[3][i] / 255) for i in range(w * h)) for c in range(3)]
        for c in range(3):
            if any(abs(a - b) > 1 for a, b in zip(got[c], rgb[c])) or len(got[c]) != len(rgb[c]): fail('ink', c)
        planes = {k: v for k, v in planes.items() if k < 0}
        got = {k: v for k, v in got.items() if k < 0}
    mask = planes.pop(-2, None)
    if got != planes: fail('pixels', rec.name, sorted(got), sorted(planes))
    if mask is not None:
        m, md = o['mask'], rec.mask_data
        left, top, right, bottom = m['rect']
        px = bytes.fromhex(m['pixels'])
        mw = right - left
        window = bytes(px[(y - top) * mw + (x - left)] for y in range(md.top, md.bottom) for x in range(md.left, md.right))
        inside = lambda x, y: md.left <= x < md.right and md.top <= y < md.bottom
        rest = set(px[(y - top) * mw + (x - left)] for y in range(top, bottom) for x in range(left, right) if not inside(x, y))
        if window != mask or rest - {md.background_color}: fail('mask', rec.name)
        if left > 0 or top > 0 or right < doc.width or bottom < doc.height: fail('mask covers the image')
        if (m['white'], m['disabled'], m['follows']) != (int(md.background_color == 255), int(md.flags.mask_disabled), int(md.flags.pos_relative_to_layer)):
            fail('mask flags')
    elif 'mask' in o: fail('mask we made up')
print('same')
)PY";

// Changes an ImageMagick file as psd-tools writes it back: the first layer
// multiplied, at 100, hidden, a unicode name block first and a mask of its own
// partly outside the image; the second screened, protected, stored raw.
const char* const kModify = R"PY(
import sys
from psd_tools import PSDImage
from psd_tools.psd.layer_and_mask import MaskData, ChannelInfo, ChannelData
from psd_tools.constants import ChannelID, BlendMode, Compression, Tag
p = PSDImage.open(sys.argv[1])
info = p._record.layer_and_mask_information.layer_info
recs, data = info.layer_records, info.channel_image_data
l = recs[0]
l.blend_mode = BlendMode.MULTIPLY
l.opacity = 100
l.flags.visible = False
l.name = 'Multiplied'
l.tagged_blocks.set_data(Tag.UNICODE_LAYER_NAME, 'Multiplied')
l.mask_data = MaskData(top=-1, left=p.width - 3, bottom=3, right=p.width + 2, background_color=255)
l.mask_data.flags.pos_relative_to_layer = True
mask = bytes((x * 40 + y * 9) % 256 for y in range(4) for x in range(5))
cd = ChannelData(Compression.RLE)
cd.set_data(mask, 5, 4, p.depth)
data[0].append(cd)
l.channel_info.append(ChannelInfo(id=ChannelID.USER_LAYER_MASK, length=len(cd.data) + 2))
l = recs[1]
l.blend_mode = BlendMode.SCREEN
l.flags.transparency_protected = True
w, h = l.right - l.left, l.bottom - l.top
for i, ch in enumerate(data[1]):
    raw = ch.get_data(w, h, p.depth)
    ch.compression = Compression.RAW
    ch.set_data(raw, w, h, p.depth)
    l.channel_info[i].length = len(ch.data) + 2
p.save(sys.argv[2])
)PY";

// Writes the text to a file in dir and closes it, so the returned path can be handed to Python at
// once. The file lasts no longer than the temporary directory.
std::string Script(const CTempDir& dir, const char* name, const char* text) {
    const std::string path = dir.File(name);
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    return path;
}

}  // namespace

TEST(PsdInterop, LayersEqualPsdTools) {
    CTempDir dir;
    // Both scripts are written once and serve all the runs below. For CMYK layers the comparison
    // works out its own RGB from the stored inks, such as 200 * 100 / 255 = 78, and allows a
    // difference of 1.
    const std::string compare = Script(dir, "layers.py", kCompareLayers), modify = Script(dir, "modify.py", kModify);
    // A background, a labelled layer with graded transparency and one partly outside the image.
    const std::string convert = std::string(kff_test::kConvert) +
                                " -size 9x7 xc:red '(' -size 8x6 gradient:cyan-yellow -alpha set -channel A -fx "
                                "'(i+j)/14' +channel -set page +3+2 -set label 'Top one' ')' '(' -size 5x5 "
                                "gradient:navy-gold -set page +6+4 ')' -endian MSB -depth 8 ";
    const struct {
        const char* name;
        std::string make;
    } cases[] = {
        {"rgb_rle.psd", convert + "-compress RLE"},
        {"rgb_raw.psd", convert + "-compress none"},
        {"grey_rle.psd", convert + "-colorspace gray -compress RLE"},
        {"cmyk_rle.psd", convert + "-colorspace cmyk -compress RLE"},
    };
    for (const auto& c : cases) {
        const std::string file = dir.File(c.name);
        ASSERT_EQ(RunTool(c.make + " " + file), 0) << c.name;
        // The unchanged file goes first and then a copy rewritten by kModify, which adds what the
        // plain one lacks: a user mask, other blend modes, a hidden and a protected layer, and a
        // layer stored raw next to one that keeps its compression.
        for (const bool changed : {false, true}) {
            std::string path = file;
            if (changed) {
                // The copy gets its own name, leaving the ImageMagick file as it was.
                path = dir.File(std::string("pt_") + c.name);
                ASSERT_EQ(RunTool(std::string(kff_test::kPython) + " " + modify + " " + file + " " + path +
                                  " 2>/dev/null"),
                          0)
                    << c.name;
            }
            // Cuts the four characters of ".psd", so "rgb_rle.psd" is kept as "im_rgb_rle" or
            // "pt_rgb_rle". It comes before the decoding, so the bytes are handed over even if a
            // check below ends the test.
            KeepSeed(std::string(changed ? "pt_" : "im_") + std::string(c.name).substr(0, std::strlen(c.name) - 4),
                     kff_test::ReadBytes(path));
            SDecoded d;
            DecodePath(path, d);
            ASSERT_EQ(d.result, eErrNone) << path;
            // Three pictures went into convert, but the first, the red one of canvas size, is the
            // merged image and not a layer. The script and kModify both rely on the two that
            // remain.
            ASSERT_EQ(d.layers.size(), 2u) << path;
            const std::string ours = dir.File("ours.json");
            const std::string json = LayersJson(d);
            kff_test::WriteBytes(ours, Bytes(json.begin(), json.end()));
            // Error output is merged in here, so a Python traceback appears in the failure
            // message. The grep removes lines containing "broken" before the comparison. As the
            // pipe hides the script's exit status, the verdict rests on the printed text alone.
            EXPECT_EQ(RunToolCapture(std::string(kff_test::kPython) + " " + compare + " " + path + " " + ours +
                                     " 2>&1 | grep -v broken"),
                      "same\n")
                << path;
        }
    }
}
