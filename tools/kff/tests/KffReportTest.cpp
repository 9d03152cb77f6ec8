// What kff identify, info and tags say of a file, beside what exiftool and
// ImageMagick's identify say of it: one bits-per-pixel figure for every
// format, the Exif a user looks for, whole texts, texts that cannot steer a
// terminal, and JSON that every reader takes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using kff_test::RunTool;
using kff_test::RunToolCapture;

// The files the tests read, made once by Pillow, ImageMagick and exiftool.
struct SReportFiles {
    SReportFiles() {
        const std::string d = dir.Path() + "/";
        const std::string script = R"PY(
import sys, numpy as np
from PIL import Image, PngImagePlugin, ImageCms
d = sys.argv[1]
y, x = np.mgrid[0:30, 0:40]
rgb = np.dstack([x * 6, y * 8, (x + y) * 3]).astype(np.uint8)
alpha = ((x * 7 + y * 5) % 256).astype(np.uint8)
grey = ((x * 3 + y * 4) % 256).astype(np.uint8)
Image.fromarray(rgb, 'RGB').save(d + 'rgb.png')
Image.fromarray(np.dstack([rgb, alpha]), 'RGBA').save(d + 'rgba.png')
Image.fromarray(grey, 'L').save(d + 'grey.png')
Image.fromarray(np.dstack([grey, alpha]), 'LA').save(d + 'la.png')
Image.fromarray(rgb, 'RGB').save(d + 'rgb.tif')
Image.fromarray(np.dstack([rgb, alpha]), 'RGBA').save(d + 'rgba.tif')
Image.fromarray(rgb, 'RGB').quantize(16).save(d + 'pal.gif')
info = PngImagePlugin.PngInfo()
info.add_text('Title', 'evil\x1b]0;pwned\x07title')
info.add_text('Description', 'D' * 1990 + 'END')
Image.fromarray(rgb, 'RGB').save(d + 'texts.png', pnginfo=info)
Image.fromarray(rgb, 'RGB').save(d + 'utf8.jpg', quality=90, comment='Gr\u00fc\u00dfe aus K\u00f6ln'.encode('utf-8'))
Image.fromarray(rgb, 'RGB').save(d + 'long.jpg', quality=90, comment=('C' * 3000 + 'END').encode())
icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
Image.fromarray(rgb, 'RGB').save(d + 'icc.tif', icc_profile=icc)
Image.fromarray(rgb, 'RGB').save(d + 'camera.jpg', quality=90)
)PY";
        ok = kff_test::WriteBytes(d + "make.py", std::vector<uint8_t>(script.begin(), script.end())) &&
             RunTool(std::string(kff_test::kPython) + " " + d + "make.py " + d) == 0;
        const std::string im = std::string(kff_test::kConvert) + " ";
        ok = ok && RunTool(im + d + "rgb.png -compress RLE " + d + "rgb.psd") == 0 &&
             RunTool(im + d + "rgba.png -compress RLE " + d + "rgba.psd") == 0 &&
             RunTool(im + d + "rgb.png -depth 16 -define tiff:bits-per-sample=16 " + d + "rgb16.tif") == 0;
        // A camera's Exif: dates, exposure, aperture, ISO, focal length, GPS south and west, below the sea.
        ok = ok && RunTool("/usr/bin/exiftool -q -overwrite_original -DateTimeOriginal='2024:05:06 07:08:09' "
                           "-CreateDate='2024:05:06 07:08:10' -ModifyDate='2024:05:07 01:02:03' -ExposureTime=1/250 "
                           "-FNumber=5.6 -ISO=400 -FocalLength=35 -ExposureCompensation=-0.7 -GPSLatitude=33.8568 "
                           "-GPSLatitudeRef=S -GPSLongitude=151.2153 -GPSLongitudeRef=W -GPSAltitude=12.5 "
                           "-GPSAltitudeRef#=1 -Make=Kelm -Model='Testbench 1' -IPTC:ObjectName=Tower "
                           "-IPTC:Keywords=alpha " + d + "camera.jpg") == 0;
    }
    static SReportFiles& Get() {
        static SReportFiles made;
        return made;
    }
    std::string File(const std::string& name) const { return dir.File(name); }
    kff_test::CTempDir dir;
    bool ok = false;
};

// ImageMagick's bits per pixel: its depth times the samples its channels name.
int ImageMagickBits(const std::string& depthAndChannels) {
    const size_t space = depthAndChannels.find(' ');
    if (space == std::string::npos) return -1;
    const std::string channels = depthAndChannels.substr(space + 1);
    const struct {
        const char* name;
        int samples;
    } known[] = {{"gray", 1}, {"graya", 2}, {"srgb", 3}, {"srgba", 4}, {"cmyk", 4}, {"cmyka", 5}};
    for (const auto& k : known)
        if (channels == k.name) return std::atoi(depthAndChannels.c_str()) * k.samples;
    return -1;
}

class KffReport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SReportFiles::Get().ok) << "the fixture tools failed"; }
    static std::string File(const std::string& name) { return SReportFiles::Get().File(name); }
    std::string Json(const std::string& json, const std::string& expression) {
        return kff_run::JsonEval(m_dir, json, expression);
    }
    // A Python expression over exiftool's `-j -n` reading of a file (`e`) and kff's JSON (`d`).
    std::string Compare(const std::string& path, const std::string& kffArgs, const std::string& expression) {
        const std::string exif = m_dir.File("exiftool.json");
        RunTool("/usr/bin/exiftool -j -n -G1 -D '" + path + "' > '" + exif + "'");
        const std::string json = Kff(kffArgs + " '" + path + "'").out;
        const std::string mine = m_dir.File("kff.json");
        kff_test::WriteBytes(mine, std::vector<uint8_t>(json.begin(), json.end()));
        return RunToolCapture(std::string(kff_test::kPython) +
                              " -c \"import json,sys; e = json.load(open(sys.argv[1]))[0]; "
                              "d = json.load(open(sys.argv[2], encoding='utf-8')); print(" +
                              expression + ")\" '" + exif + "' '" + mine + "'");
    }
    kff_test::CTempDir m_dir;
};

// Every format alike: the bits of a sample times the samples of a pixel,
// alpha included, as ImageMagick counts them (its depth times its channels).
TEST_F(KffReport, IdentifyGivesOneBitsPerPixelForEveryFormat) {
    struct SCase {
        const char* name;
        const char* format;
        int bits;
    } cases[] = {
        {"rgb.png", "Portable Network Graphics (41)", 24}, {"rgba.png", "Portable Network Graphics (41)", 32},
        {"grey.png", "Portable Network Graphics (41)", 8},  {"la.png", "Portable Network Graphics (41)", 16},
        {"rgb.tif", "Tagged Image File (52)", 24},         {"rgba.tif", "Tagged Image File (52)", 32},
        {"rgb16.tif", "Tagged Image File (52)", 48},       {"rgb.psd", "Photoshop Document (43)", 24},
        {"rgba.psd", "Photoshop Document (43)", 32},       {"utf8.jpg", "JPEG (25)", 24},
    };
    for (const SCase& c : cases) {
        const std::string path = File(c.name);
        const SRun run = Kff("identify '" + path + "'");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, path + ": " + c.format + ", 40 x 30, " + std::to_string(c.bits) + " bits per pixel\n");
        const std::string im = RunToolCapture("/usr/bin/identify -format '%z %[channels]' '" + path + "[0]'");
        EXPECT_EQ(ImageMagickBits(im), c.bits) << c.name << ": ImageMagick says " << im;
        EXPECT_EQ(Json(Kff("info --json '" + path + "'").out, "d['bitsPerPixel']"), std::to_string(c.bits) + "\n")
            << c.name;
    }
    // A palette image: its index, whatever colours the palette holds.
    EXPECT_TRUE(Contains(Kff("identify '" + File("pal.gif") + "'").out, ", 40 x 30, 8 bits per pixel\n"));
}

TEST_F(KffReport, AFileThatIsNoImageFailsIdentifyAsImageMagicksDoes) {
    const std::string text = m_dir.File("notes.txt");
    kff_test::WriteBytes(text, std::vector<uint8_t>(200, 'x'));
    const SRun run = Kff("identify '" + File("rgb.png") + "' '" + text + "'");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(Contains(run.out, File("rgb.png") + ": Portable Network Graphics (41), 40 x 30")) << run.out;
    EXPECT_TRUE(Contains(run.out, "kff: " + text + ": error 103: not supported (not a known image format)")) << run.out;
    EXPECT_NE(RunTool("/usr/bin/identify '" + text + "' >/dev/null 2>&1"), 0);
}

// The Exif a user looks for, with the values exiftool gives them (-n: numbers,
// positions in signed degrees, an altitude below the sea negative).
TEST_F(KffReport, InfoGivesTheExifAUserLooksForAsExiftoolDoes) {
    const std::string path = File("camera.jpg");
    struct SPair {
        const char* mine;
        const char* theirs;
    } pairs[] = {
        {"DateTime", "IFD0:ModifyDate"},          {"DateTimeOriginal", "ExifIFD:DateTimeOriginal"},
        {"DateTimeDigitized", "ExifIFD:CreateDate"}, {"ExposureTime", "ExifIFD:ExposureTime"},
        {"FNumber", "ExifIFD:FNumber"},           {"ISOSpeedRatings", "ExifIFD:ISO"},
        {"FocalLength", "ExifIFD:FocalLength"},   {"ExposureBiasValue", "ExifIFD:ExposureCompensation"},
        {"GPSLatitude", "Composite:GPSLatitude"}, {"GPSLongitude", "Composite:GPSLongitude"},
        {"GPSAltitude", "Composite:GPSAltitude"}, {"Make", "IFD0:Make"},
        {"Model", "IFD0:Model"},
    };
    for (const SPair& p : pairs) {
        const std::string expression = "(lambda m, t: (m == t or (type(m) is float and abs(m - t) < 1e-6), m, t))("
                                       "{x['tag']: x['value'] for x in d['exif']}.get('" +
                                       std::string(p.mine) + "'), (lambda v: v['val'] if isinstance(v, dict) else v)(e.get('" +
                                       p.theirs + "')))";
        const std::string answer = Compare(path, "info --json", expression);
        EXPECT_EQ(answer.rfind("(True,", 0), 0u) << p.mine << ": " << answer;
    }
    const SRun text = Kff("info '" + path + "'");
    for (const char* line : {"exif ExposureTime: 0.004\n", "exif FNumber: 5.6\n", "exif ISOSpeedRatings: 400\n",
                             "exif GPSLatitude: -33.8568\n", "exif GPSAltitude: -12.5\n"})
        EXPECT_TRUE(Contains(text.out, line)) << line << text.out;
}

TEST_F(KffReport, InfoSaysWhetherAColourProfileIsEmbedded) {
    const std::string answer = Compare(File("icc.tif"), "info --json",
                                       "d['colorProfile']['description'] == e['ICC_Profile:ProfileDescription']['val'], "
                                       "d['colorProfile']['description']");
    EXPECT_EQ(answer, "True sRGB built-in\n");
    EXPECT_TRUE(Contains(Kff("info '" + File("icc.tif") + "'").out, "colour profile: embedded, sRGB built-in")) << answer;
    EXPECT_TRUE(Contains(Kff("info '" + File("rgb.png") + "'").out, "colour profile: none embedded\n"));
    EXPECT_EQ(Json(Kff("info --json '" + File("rgb.png") + "'").out, "d['colorProfile']"), "None\n");
}

// A JPEG comment in UTF-8 is shown as UTF-8, as exiftool reads it; one longer
// than the creator record's 2047 bytes is shown whole.
TEST_F(KffReport, InfoShowsTextsWholeAndAsTheirEncodingSays) {
    EXPECT_EQ(Compare(File("utf8.jpg"), "info --json", "d['creator']['description'] == e['File:Comment']['val']"),
              "True\n");
    EXPECT_TRUE(Contains(Kff("info '" + File("utf8.jpg") + "'").out, "description:    Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\n"));
    EXPECT_EQ(Compare(File("long.jpg"), "info --json", "d['creator']['description'] == e['File:Comment']['val'], "
                                                       "len(d['creator']['description'])"),
              "True 3003\n");
    // A PNG text past the chunk buffer's kilobyte, whole in the record.
    EXPECT_EQ(Json(Kff("info --json '" + File("texts.png") + "'").out,
                   "len(d['creator']['description']), d['creator']['description'][-3:]"),
              "1993 END\n");
}

// A title that would set the terminal's window title reaches the terminal as
// escapes; JSON keeps the text itself.
TEST_F(KffReport, ControlCharactersReachNoTerminal) {
    const SRun text = Kff("info '" + File("texts.png") + "'");
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_TRUE(Contains(text.out, "title:          evil\\x1B]0;pwned\\x07title\n")) << text.out;
    for (char c : text.out) EXPECT_FALSE((c >= 0 && c < 0x20 && c != '\n') || c == 0x7F) << int(c);
    EXPECT_EQ(Json(Kff("info --json '" + File("texts.png") + "'").out, "d['creator']['title'] == 'evil\\x1b]0;pwned\\x07title'"),
              "True\n");
    // A file name with a C1 control and an escape is escaped in messages and listings alike.
    const std::string odd = m_dir.File("a\x1b[2J\xC2\x9B" "b.png");
    ASSERT_EQ(RunTool("cp '" + File("rgb.png") + "' '" + odd + "'"), 0);
    const SRun named = Kff("identify '" + odd + "'");
    EXPECT_TRUE(Contains(named.out, "a\\x1B[2J\\u009Bb.png: ")) << named.out;
    // ... and so is a command line the usage message repeats.
    const SRun unknown = Kff("'\x1b]0;pwned\x07'");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(Contains(unknown.out, "unknown command '\\x1B]0;pwned\\x07'")) << unknown.out;
}

TEST_F(KffReport, JsonIsValidWithOneSpellingAndExactFileNames) {
    // One spelling of keys: camel case, and colour as "color".
    const std::string keys =
        "(lambda walk: walk(walk, d))(lambda w, v: [k for k, x in v.items() for k in [k] + w(w, x)] if isinstance(v, dict) "
        "else [k for x in v for k in w(w, x)] if isinstance(v, list) else [])";
    const std::string found = Json(Kff("info --json '" + File("camera.jpg") + "'").out,
                                   "sorted(set(k for k in " + keys + " if 'colour' in k or not k[:1].islower() or '_' in k))");
    EXPECT_EQ(found, "[]\n");
    // A single file that fails gives its object too, with the error, as several do.
    const std::string text = m_dir.File("notes.txt");
    kff_test::WriteBytes(text, std::vector<uint8_t>(200, 'x'));
    const SRun failed = Kff("info --json '" + text + "'");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(Json(kff_run::KffOut("info --json '" + text + "'"), "sorted(d), d['error']['code']"),
              "['error', 'file'] 103\n");
    EXPECT_EQ(Json(kff_run::KffOut("info --json '" + text + "' '" + File("rgb.png") + "'"), "[sorted(x)[:2] for x in d]"),
              "[['error', 'file'], ['alphaChannelCount', 'alphaChannels']]\n");
    // A name that is no UTF-8 comes back byte for byte (surrogate escapes, as Python reads file names).
    const std::string latin = m_dir.File("caf\xE9\xFF.png");
    ASSERT_EQ(RunTool("cp '" + File("rgb.png") + "' '" + latin + "'"), 0);
    EXPECT_EQ(Json(kff_run::KffOut("info --json '" + latin + "'"),
                   "d['file'].encode('utf-8', 'surrogateescape') == b'" + m_dir.Path() + "/caf\\xe9\\xff.png'"),
              "True\n");
    // A value JSON has no number for is null: an aperture of 0/0.
    const std::string zero = m_dir.File("zero.jpg");
    ASSERT_EQ(RunTool("cp '" + File("camera.jpg") + "' '" + zero + "' && /usr/bin/python3 -c \"import sys; p = sys.argv[1]; "
                      "b = bytearray(open(p, 'rb').read()); i = b.find(bytes([0, 0, 0, 28, 0, 0, 0, 5])); "
                      "b[i:i + 8] = bytes(8); open(p, 'wb').write(b)\" '" + zero + "'"),
              0);
    const std::string strict = RunToolCapture(
        std::string("'") + KFF_TOOL + "' info --json '" + zero + "' | " + kff_test::kPython +
        " -c \"import json,sys; d = json.loads(sys.stdin.read(), parse_constant=lambda c: "
        "sys.exit('not JSON: ' + c)); print([x['value'] for x in d['exif'] if x['tag'] == 'FNumber'])\"");
    EXPECT_EQ(strict, "[None]\n");
}

// The tags under their names from the library's table, every one exiftool
// names in IFD0, the Exif and GPS directories and the IPTC record, and the
// format named as info names it.
TEST_F(KffReport, TagsAreNamedAndTheFormatAsInfoNamesIt) {
    const std::string path = File("camera.jpg");
    const SRun text = Kff("tags '" + path + "'");
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_TRUE(Contains(text.out, path + ": JPEG (25) (kit format 71), ")) << text.out;
    for (const char* line : {"Make (271) type 28", "ExposureTime (33434) type 29", "GPSLatitude (2) type 29",
                             "ObjectName (5) type 28", "Keywords (25) type 28"})
        EXPECT_TRUE(Contains(text.out, line)) << line << text.out;
    const std::string answer = Compare(
        path, "tags --json",
        "sorted((k.split(':')[0], v['id']) for k, v in e.items() if k.split(':')[0] in ('IFD0', 'ExifIFD', 'GPS', "
        "'IPTC') and isinstance(v, dict) and v.get('id') is not None and (v['id'] not in [t['id'] for t in d['tags'] "
        "if t['kind'] == 'value' and t['name']])), d['format']['name']");
    EXPECT_EQ(answer, "[] JPEG\n");
}

// The metadata without decoding the pixels: a JPEG that claims 65535 x 65535
// pixels, far more than its bytes hold, is refused as a picture but gives its
// size and Exif.
TEST_F(KffReport, MetadataAloneDecodesNoPixels) {
    const std::string huge = m_dir.File("huge.jpg");
    std::vector<uint8_t> bytes = kff_test::ReadBytes(File("camera.jpg"));
    for (size_t i = 0; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            for (size_t k = 5; k < 9; ++k) bytes[i + k] = 0xFF;
            break;
        }
    ASSERT_TRUE(kff_test::WriteBytes(huge, bytes));
    EXPECT_EQ(Kff("info '" + huge + "'").status, 1);
    const SRun metadata = Kff("info --metadata '" + huge + "'");
    EXPECT_EQ(metadata.status, 0) << metadata.out;
    for (const char* line : {"size:           65535 x 65535\n", "exif FNumber: 5.6\n", "exif GPSLongitude: -151.2153\n"})
        EXPECT_TRUE(Contains(metadata.out, line)) << line << metadata.out;
    EXPECT_FALSE(Contains(metadata.out, "image:")) << metadata.out;
    EXPECT_EQ(Json(kff_run::KffOut("info --json --metadata '" + huge + "'"), "d['image'], d['bitsPerPixel'], d['width']"),
              "None None 65535\n");
}

}  // namespace
