// Reading files written by others, pixel for pixel against libpng: every
// colour type and depth from ImageMagick and Pillow, plain and interlaced,
// with and without tRNS, their texts and resolution, and the PngSuite images
// that Debian ships (with their .sng descriptions), including the invalid
// files, which are refused.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/host/ImageRecords.h"
#include "raster/png/pngr.h"
#include "raster/tests/PngReference.h"
#include "raster/tests/PngTestSupport.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace {

using namespace png_test;
namespace fs = std::filesystem;

// Both suite tests read from this fixed place, so they depend on the installed package and not on
// a copy in the source tree. The .sng descriptions are looked up next to their images.
const std::string kSuite = "/usr/share/go-1.19/src/image/png/testdata";
// Lies in the build folder under the source tree, not in a test's temporary folder, so what is
// written here outlives the run.
const std::string kSeedDir = std::string(KFF_SOURCE_DIR) + "/build/fuzz-corpus/png_decode";

// Saves a test image as a starting input for the fuzzer. Files above 65536 bytes are passed over.
// The error_code overload keeps create_directories from throwing, so a folder that can't be made
// does not by itself end the test.
void KeepSeed(const std::string& name, const Bytes& bytes) {
    if (bytes.size() > 65536) return;
    std::error_code ignored;
    fs::create_directories(kSeedDir, ignored);
    kff_test::WriteBytes(kSeedDir + "/" + name, bytes);
}

struct SOurs {
    // What one decode produced. rgba stays empty when the decode fails or no block is delivered.
    QuorErrorCode code = eErrNone;
    Bytes rgba;
    // -2 is a value ExpectedTransparent never returns (it gives -1 or a colour or index from 0
    // up), so a decode that never calls lpfnPutExtendedInfo fails the comparison instead of
    // passing as "no transparency".
    int32_t transparent = -2;
    SGraphicAttributes attributes;
    SCreatorData creator;
    uint8_t interlaced = 0;
    std::vector<uint32_t> warnings;
};

// Runs DecodePNG on bytes in memory with a host whose callbacks copy what they are handed into r.
// The callbacks hold references to r, so r is declared before the host and outlives it. They must
// all be in place before DecodePNG is called, since the answers arrive during that call.
SOurs DecodeOurs(const Bytes& png) {
    SOurs r;
    kff_test::CTestHost host;
    kff_test::CBytesFile file(png);
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    CollectWarnings(host, r.warnings);
    host.On(&tSFILECALLBACKS::lpfnPutExtendedInfo, [&](SExtendedInfo* x) {
                r.transparent = x->nTransparentIndex;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes, [&](SGraphicAttributes* a) {
        r.attributes = *a;
        return CErrorAutoThrow();
    });
    host.On(&tSFILECALLBACKS::lpfnPutCreatorData, [&](SCreatorData* c) {
                r.creator = *c;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, [&](SEncodeParms* p) {
                r.interlaced = p->bInterlaced;
                return CErrorAutoThrow();
            });
    r.code = DecodePNG(&host.Request()).GetCode();
    const auto& blocks = host.DeliveredBlocks();
    // The first delivered block holds the colours; a second, if there is one, holds the alpha
    // channel. With a single block RgbaFromDibs gets a null pointer for alpha.
    if (r.code == eErrNone && !blocks.empty()) {
        const SDibContents color = ReadDib(blocks[0]);
        SDibContents alpha;
        if (blocks.size() > 1) alpha = ReadDib(blocks[1]);
        r.rgba = RgbaFromDibs(color, blocks.size() > 1 ? &alpha : nullptr);
    }
    // Checked while the host still exists, and for refused files too, so the error paths are held
    // to the same standard as the good ones.
    EXPECT_EQ(host.LeakReport(), "");
    return r;
}

// The transparent colour this reader must report for libpng's view of tRNS.
int32_t ExpectedTransparent(const SLibpngImage& ref) {
    // -1 means that no transparent colour is expected.
    if (!ref.hasTrns) return -1;
    switch (ref.colorType) {
        case PNG_COLOR_TYPE_PALETTE:
            // Only a fully transparent entry counts, and the first one wins: alphas 255, 128, 0, 0
            // give index 2, while 255, 128 give -1.
            for (size_t i = 0; i < ref.trnsAlpha.size(); ++i)
                if (ref.trnsAlpha[i] == 0) return static_cast<int32_t>(i);
            return -1;
        case PNG_COLOR_TYPE_GRAY: {
            // 16-bit samples are reduced to their high byte, so a grey of 0x1234 is expected as
            // 0x12.
            const uint16_t g = ref.trnsColor.gray;
            return ref.bitDepth == 16 ? g >> 8 : (g > 255 ? g & 0xFF : g);
        }
        case PNG_COLOR_TYPE_RGB: {
            // Each part becomes 8 bits and is packed with red lowest, as in a COLORREF. The Pillow
            // case with transparency (1, 2, 3) gives 1 + 2 * 256 + 3 * 65536 = 197121.
            auto part = [&](uint16_t v) { return ref.bitDepth == 16 ? v >> 8 : v & 0xFF; };
            return part(ref.trnsColor.red) | (part(ref.trnsColor.green) << 8) | (part(ref.trnsColor.blue) << 16);
        }
        default: return -1;
    }
}

// Pixels of ours and libpng's, first difference described.
// Alpha is compared only for colour types that carry it: libpng turns a tRNS
// into alpha, this reader reports it as the transparent colour.
std::string CompareRgba(const Bytes& ours, const Bytes& theirs, uint32_t width, bool alpha) {
    // Must come first: the loop indexes both buffers by the length of ours.
    if (ours.size() != theirs.size()) return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
    for (size_t i = 0; i < ours.size(); ++i)
        if (ours[i] != theirs[i] && (alpha || i % 4 != 3)) {
            // Four bytes make a pixel, row after row. At width 37, byte 154 is pixel 38, channel
            // 2, reported as (1, 1) channel 2. The width serves only this message.
            const size_t pixel = i / 4;
            return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) + ") channel " +
                   std::to_string(i % 4) + ": " + std::to_string(ours[i]) + " against " + std::to_string(theirs[i]);
        }
    return "";
}

class PngInterop : public kff_test::CNoLeakTest {};

struct SToolCase {
    // One file for ImageMagick to write, with the layout it must have. The command holds the
    // arguments after the program name, with the source path already in it; the loop puts the
    // output path in place of OUT.
    const char* name;
    std::string command;  // IN and OUT replaced
    int colorType, bitDepth;
    bool trns;
};

// Decodes one file with libpng and with this reader and compares the two. The expected layout is
// checked on libpng's result first, so a tool that picks another layout shows up as such and not
// as a reader error. A failed ASSERT leaves only this function; the calling loop goes on with its
// next file.
void CheckAgainstLibpng(const std::string& what, const Bytes& png, int colorType, int bitDepth, int interlace, bool trns) {
    const SLibpngImage ref = LibpngDecode(png);
    ASSERT_TRUE(ref.ok) << what << ": " << ref.error;
    // The tool must have written what the case means.
    EXPECT_EQ(ref.colorType, colorType) << what;
    EXPECT_EQ(ref.bitDepth, bitDepth) << what;
    EXPECT_EQ(ref.interlace, interlace) << what;
    EXPECT_EQ(ref.hasTrns, trns) << what;
    const SOurs ours = DecodeOurs(png);
    ASSERT_EQ(ours.code, eErrNone) << what;
    // Bit 4 of the PNG colour type marks an alpha channel: types 4 and 6 compare alpha, types 0, 2
    // and 3 do not.
    EXPECT_EQ(CompareRgba(ours.rgba, ref.rgba, ref.width, colorType & 4), "") << what;
    EXPECT_EQ(ours.transparent, ExpectedTransparent(ref)) << what;
    EXPECT_EQ(ours.interlaced, interlace) << what;
    EXPECT_EQ(ours.attributes.nWidth, int32_t(ref.width)) << what;
}

TEST_F(PngInterop, ImageMagickEveryLayout) {
    kff_test::CTempDir dir;
    const std::string im = kff_test::kConvert;
    // Three sources feed the cases: src is plain colour, alpha has a gradient as its alpha
    // channel, and keyed has one colour made transparent. The width of 37 leaves packed rows
    // ending inside a byte: at 1 bit a row takes 5 bytes with 3 bits unused, at 4 bits 19 bytes
    // with half of the last unused.
    const std::string src = dir.File("src.png"), alpha = dir.File("alpha.png"), keyed = dir.File("keyed.png");
    ASSERT_EQ(kff_test::RunTool(im + " -size 37x23 -seed 7 plasma:fractal " + src), 0);
    ASSERT_EQ(kff_test::RunTool(im + " -size 37x23 gradient:white-black " + dir.File("grad.png")), 0);
    ASSERT_EQ(kff_test::RunTool(im + " " + src + " " + dir.File("grad.png") +
                                " -alpha off -compose CopyOpacity -composite " + alpha),
              0);
    ASSERT_EQ(kff_test::RunTool(im + " " + src + " -fill red -draw 'rectangle 3,3 10,10' -transparent red " + keyed), 0);
    const std::string noBkgd = " -define png:exclude-chunk=bKGD";
    const std::string grey = " -colorspace Gray -define png:color-type=0";
    // Colour types are PNG's numbers: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. The
    // last column is true only where transparency is stored as tRNS; an image with a full alpha
    // channel has false there.
    const SToolCase cases[] = {
        {"png8", src + " PNG8:OUT", 3, 8, false},
        {"png8 keyed", keyed + " PNG8:OUT", 3, 8, true},
        {"png8 alpha", alpha + " -colors 8" + noBkgd + " PNG8:OUT", 3, 8, true},
        {"png24", src + " PNG24:OUT", 2, 8, false},
        {"png24 keyed", keyed + " PNG24:OUT", 2, 8, true},
        {"png32", alpha + " PNG32:OUT", 6, 8, false},
        {"png48", src + " PNG48:OUT", 2, 16, false},
        {"png64", alpha + " PNG64:OUT", 6, 16, false},
        {"grey 1", src + grey + " -define png:bit-depth=1 OUT", 0, 1, false},
        {"grey 2", src + grey + " -define png:bit-depth=2 OUT", 0, 2, false},
        {"grey 4", src + grey + " -define png:bit-depth=4 OUT", 0, 4, false},
        {"grey 8", src + grey + " -define png:bit-depth=8 OUT", 0, 8, false},
        {"grey 16", src + grey + " -depth 16 -define png:bit-depth=16 OUT", 0, 16, false},
        {"grey 8 keyed", keyed + grey + " -define png:bit-depth=8 OUT", 0, 8, true},
        {"grey alpha 8", alpha + " -colorspace Gray -define png:color-type=4 -define png:bit-depth=8 OUT", 4, 8, false},
        {"grey alpha 16", alpha + " -colorspace Gray -depth 16 -define png:color-type=4 -define png:bit-depth=16 OUT", 4, 16,
         false},
        {"palette 1", src + " -colors 2 +dither" + noBkgd + " -define png:bit-depth=1 -define png:color-type=3 OUT", 3, 1, false},
        {"palette 2", src + " -colors 4 +dither" + noBkgd + " -define png:bit-depth=2 -define png:color-type=3 OUT", 3, 2, false},
        {"palette 4", src + " -colors 16 +dither" + noBkgd + " -define png:bit-depth=4 -define png:color-type=3 OUT", 3, 4, false},
    };
    // Counts across all cases and both interlace modes. It is raised when the output name is made,
    // so out0.png is kept as seed im-1.png.
    int n = 0;
    for (const auto& c : cases)
        for (bool interlaced : {false, true}) {
            const std::string out = dir.File("out" + std::to_string(n++) + ".png");
            std::string command = c.command;
            // Replaces the first OUT in the string, so the source path in front of it must not
            // contain those letters. A command without OUT would make replace throw.
            command.replace(command.find("OUT"), 3, out);
            if (interlaced) command = "-interlace PNG " + command;
            ASSERT_EQ(kff_test::RunTool(im + " " + command), 0) << c.name;
            const Bytes png = kff_test::ReadBytes(out);
            const std::string what = std::string("ImageMagick ") + c.name + (interlaced ? " interlaced" : "");
            // The bool turns into 0 or 1, which are the interlace values in the PNG header for
            // none and Adam7.
            CheckAgainstLibpng(what, png, c.colorType, c.bitDepth, interlaced, c.trns);
            KeepSeed(std::string("im-") + std::to_string(n) + ".png", png);
        }
}

TEST_F(PngInterop, PillowLayoutsTextsAndResolution) {
    kff_test::CTempDir dir;
    const std::string script = dir.File("make.py");
    std::ofstream(script) << R"PY(
import sys
from PIL import Image, PngImagePlugin
out = sys.argv[1]
w, h = 41, 19
base = Image.new('RGB', (w, h))
base.putdata([((x * 37 + y * 11) % 256, (x * y * 3) % 256, (255 - x * 5 - y * 7) % 256) for y in range(h) for x in range(w)])
alpha = Image.new('L', (w, h))
alpha.putdata([(x * 13 + y * 29) % 256 for y in range(h) for x in range(w)])
base.save(out + '/rgb.png')
rgba = base.copy(); rgba.putalpha(alpha); rgba.save(out + '/rgba.png')
base.convert('L').save(out + '/l.png')
la = base.convert('L'); la = Image.merge('LA', (la, alpha)); la.save(out + '/la.png')
base.convert('1').save(out + '/one.png')
pal = base.convert('P', palette=Image.ADAPTIVE, colors=200); pal.save(out + '/p.png')
pal.save(out + '/pt.png', transparency=3)
base.convert('L').save(out + '/lt.png', transparency=70)
base.save(out + '/rgbt.png', transparency=(1, 2, 3))
i16 = Image.new('I;16', (w, h)); i16.putdata([(x * 1601 + y * 3001) % 65536 for y in range(h) for x in range(w)]); i16.save(out + '/i16.png')
p4 = base.convert('P', palette=Image.ADAPTIVE, colors=16); p4.save(out + '/p4.png', bits=4)
info = PngImagePlugin.PngInfo()
info.add_text('Title', 'Pillow title')
info.add_text('Author', 'Someone\nElse', zip=True)
info.add_text('Description', 'x' * 3000, zip=True)
info.add_text('Copyright', 'plain')
base.save(out + '/text.png', pnginfo=info, dpi=(300, 300))
)PY";
    // The script writes its images into the folder given as its argument; the table below names
    // them without their extension.
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kPython) + " " + script + " " + dir.Path()), 0);
    struct SCase {
        const char* file;
        int colorType, bitDepth;
        bool trns;
    } cases[] = {{"rgb", 2, 8, false}, {"rgba", 6, 8, false}, {"l", 0, 8, false},  {"la", 4, 8, false},
                 {"one", 0, 1, false}, {"p", 3, 8, false},    {"pt", 3, 8, true},  {"lt", 0, 8, true},
                 {"rgbt", 2, 8, true}, {"i16", 0, 16, false}, {"p4", 3, 4, false}, {"text", 2, 8, false}};
    for (const auto& c : cases) {
        const Bytes png = kff_test::ReadBytes(dir.File(std::string(c.file) + ".png"));
        // None of these files is interlaced, hence the fixed 0.
        CheckAgainstLibpng(std::string("Pillow ") + c.file, png, c.colorType, c.bitDepth, 0, c.trns);
        KeepSeed(std::string("pillow-") + c.file + ".png", png);
    }
    // Decoded a second time because CheckAgainstLibpng looks only at pixels, layout and
    // transparency, not at texts or resolution.
    const SOurs text = DecodeOurs(kff_test::ReadBytes(dir.File("text.png")));
    ASSERT_EQ(text.code, eErrNone);
    EXPECT_EQ(std::string(text.creator.szTitle), "Pillow title");
    EXPECT_EQ(std::string(text.creator.szArtist), "Someone\r\nElse");  // zTXt, line ends converted
    // 3000 characters were written and 2047 are expected back: an overlong text is cut, not
    // refused.
    EXPECT_EQ(std::string(text.creator.szDescription), std::string(2047, 'x'));
    EXPECT_EQ(std::string(text.creator.szCopyright), "plain");
    // Unit 2 goes with a value per centimetre here: 11811 pixels per metre / 100 = 118.11, which
    // is 300 / 2.54.
    EXPECT_EQ(text.attributes.nResolutionUnit, 2u);
    EXPECT_NEAR(text.attributes.dResolution, 118.11, 0.001);  // 300 dpi as 11811 pixels per metre
}

// --- PngSuite ------------------------------------------------------------------

// The pixels of an .sng description as 8-bit RGBA, top row first.
struct SSng {
    uint32_t width = 0, height = 0, depth = 0;
    // The words after "using" in the IHDR block, such as "color palette"; they decide how the rows
    // are read.
    std::string kind;
    std::vector<RGBQUAD> palette;
    Bytes rgba;
    // Set only at the very end of ReadSng, so each early return reports failure.
    bool ok = false;
};

// Reads the description line by line, remembering which block it is in, and decodes the pixels
// only after the whole file is read, when size, kind and palette are known. It handles just IHDR,
// PLTE and IMAGE; transparency chunks are not read.
SSng ReadSng(const std::string& path) {
    SSng s;
    std::ifstream in(path);
    std::string line, block;
    std::vector<std::string> hexRows;
    while (std::getline(in, line)) {
        // A line with an opening brace names the block by its first word and is not searched for
        // values itself.
        if (line.find('{') != std::string::npos) {
            block = line.substr(0, line.find(' '));
            continue;
        }
        if (line.find('}') != std::string::npos) {
            block.clear();
            continue;
        }
        if (block == "IHDR") {
            // Several keys may share a line, so each is searched for separately; stoul skips the
            // blanks after the key and stops at the first character that is no digit.
            auto value = [&](const char* key, uint32_t& out) {
                const size_t at = line.find(key);
                if (at != std::string::npos) out = static_cast<uint32_t>(std::stoul(line.substr(at + std::strlen(key))));
            };
            value("width:", s.width);
            value("height:", s.height);
            value("bitdepth:", s.depth);
            const size_t using_ = line.find("using ");
            // Skips the 6 characters of "using " and stops before the semicolon. With "using" at 1
            // and the semicolon at 18, the length is 18 - 1 - 6 = 11, which fits "color alpha".
            if (using_ != std::string::npos) s.kind = line.substr(using_ + 6, line.find(';', using_) - using_ - 6);
        } else if (block == "PLTE") {
            int r, g, b;
            if (std::sscanf(line.c_str(), " ( %d , %d , %d )", &r, &g, &b) == 3)
                s.palette.push_back({uint8_t(b), uint8_t(g), uint8_t(r), 0});
        } else if (block == "IMAGE" && line.find("pixels") == std::string::npos) {
            std::string hex;
            for (char c : line)
                if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
            if (!hex.empty()) hexRows.push_back(hex);
        }
    }
    // One row of hex digits is needed per image line. The check for width 0 also protects the
    // division by the width below.
    if (s.width == 0 || hexRows.size() != s.height) return s;
    const int channels = s.kind == "grayscale" ? 1 : s.kind == "grayscale alpha" ? 2 : s.kind == "color" ? 3
                       : s.kind == "color alpha" ? 4 : 1;
    const bool indexed = s.kind == "color palette";
    // Filling with 255 makes each pixel opaque unless a channel overwrites its alpha.
    s.rgba.assign(size_t(s.width) * s.height * 4, 255);
    for (uint32_t y = 0; y < s.height; ++y) {
        const std::string& row = hexRows[y];
        // Palette rows are the packed indices; other rows list whole samples.
        const size_t perPixel = row.size() / s.width;
        const size_t perSample = perPixel / channels;
        if (!indexed && perSample == 0) return s;
        // Reads count bits starting at a bit offset, highest bit first. In the row "1B" at depth
        // 2, pixel 2 starts at bit 4, the first digit bit of B (1011), and yields binary 10, index
        // 2.
        auto bitsAt = [&](size_t bit, size_t count) {
            uint32_t v = 0;
            for (size_t i = 0; i < count; ++i) {
                const size_t b = bit + i;
                const uint32_t digit = static_cast<uint32_t>(std::stoul(row.substr(b / 4, 1), nullptr, 16));
                v = (v << 1) | ((digit >> (3 - b % 4)) & 1);
            }
            return v;
        };
        for (uint32_t x = 0; x < s.width; ++x) {
            uint8_t v[4];
            if (indexed) {
                v[0] = static_cast<uint8_t>(bitsAt(size_t(x) * s.depth, s.depth));
            } else {
                for (int c = 0; c < channels; ++c) {
                    const uint32_t sample = bitsAt((x * perPixel + c * perSample) * 4, perSample * 4);
                    // Keeps the top two hex digits of a 16-bit sample: with 4 digits the shift is
                    // 8, so 0xABCD becomes 0xAB. Shorter samples are taken as they stand, without
                    // scaling.
                    v[c] = static_cast<uint8_t>(perSample >= 4 ? sample >> (4 * (perSample - 2)) : sample);
                }
            }
            uint8_t* q = s.rgba.data() + (size_t(y) * s.width + x) * 4;
            if (indexed) {
                // An index beyond the palette yields black instead of reading outside the vector.
                const RGBQUAD e = v[0] < s.palette.size() ? s.palette[v[0]] : RGBQUAD{0, 0, 0, 0};
                q[0] = e.rgbRed, q[1] = e.rgbGreen, q[2] = e.rgbBlue;
            } else if (channels <= 2) {
                q[0] = q[1] = q[2] = v[0];
                if (channels == 2) q[3] = v[1];
            } else {
                q[0] = v[0], q[1] = v[1], q[2] = v[2];
                if (channels == 4) q[3] = v[3];
            }
        }
    }
    s.ok = true;
    return s;
}

TEST_F(PngInterop, PngSuiteAgainstLibpngAndItsDescriptions) {
    // Stops here with the package name, since directory_iterator would throw on a missing folder.
    ASSERT_TRUE(fs::exists(kSuite + "/pngsuite")) << "package golang-1.19-src";
    int files = 0, described = 0;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(kSuite + "/pngsuite"))
        if (entry.path().extension() == ".png") paths.push_back(entry.path());
    for (const auto& entry : fs::directory_iterator(kSuite))
        if (entry.path().extension() == ".png" && entry.path().filename().string().rfind("invalid-", 0) != 0)
            paths.push_back(entry.path());
    // Directory order is unspecified; sorting makes runs go through the files in the same order.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        const std::string name = path.filename().string();
        const Bytes png = kff_test::ReadBytes(path.string());
        const SLibpngImage ref = LibpngDecode(png);
        ASSERT_TRUE(ref.ok) << name << ": " << ref.error;
        const SOurs ours = DecodeOurs(png);
        ASSERT_EQ(ours.code, eErrNone) << name;
        ++files;
        const bool alpha = ref.colorType & PNG_COLOR_MASK_ALPHA;
        EXPECT_EQ(CompareRgba(ours.rgba, ref.rgba, ref.width, alpha), "") << name;
        EXPECT_EQ(ours.transparent, ExpectedTransparent(ref)) << name;
        EXPECT_EQ(ours.interlaced, ref.interlace) << name;
        KeepSeed("suite-" + name, png);
        fs::path sng = path;
        sng.replace_extension(".sng");
        // The description is optional, but the count at the end requires enough of them to be
        // found.
        if (!fs::exists(sng)) continue;
        // The descriptions were made from 8-bit or RGBA versions of some files;
        // their pixels, as 8 bits per channel, still are the image.
        const SSng s = ReadSng(sng.string());
        ASSERT_TRUE(s.ok) << sng;
        ++described;
        EXPECT_EQ(s.width, ref.width) << name;
        EXPECT_EQ(CompareRgba(ours.rgba, s.rgba, s.width, alpha), "") << name << " against its description";
    }
    // Lower bounds, so that an emptied or moved set of files can't let the loop pass without
    // testing anything.
    EXPECT_GE(files, 35);
    EXPECT_GE(described, 35);
}

TEST_F(PngInterop, PngSuiteInvalidFilesAreRefusedOrShownWithAWarning) {
    struct SCase {
        const char* file;
        QuorErrorCode code;
        // 0 stands for no warning expected.
        uint32_t warning;
    } cases[] = {
        {"invalid-crc32.png", eErrPngInvalid, 0},                // IHDR's CRC
        {"invalid-noend.png", eErrNone, eWarnFileEndsEarly},     // no IEND
        {"invalid-trunc.png", eErrNone, eWarnFileEndsEarly},     // IEND's CRC cut short
        {"invalid-zlib.png", eErrNone, eWarnDamagedData},        // the image data stops inflating
        {"invalid-palette.png", eErrPngPaletteSize, 0},          // an index past the 255 entries
    };
    for (const auto& c : cases) {
        const Bytes png = kff_test::ReadBytes(kSuite + "/" + c.file);
        ASSERT_FALSE(png.empty()) << c.file;
        // Pixels of the damaged files are not compared; only the result code, the warnings and the
        // leak check inside DecodeOurs count.
        const SOurs ours = DecodeOurs(png);
        EXPECT_EQ(ours.code, c.code) << c.file;
        // Compares the whole list, so a warning given twice, or an extra one beside the expected
        // one, fails as well.
        EXPECT_EQ(ours.warnings, c.warning ? std::vector<uint32_t>{c.warning} : std::vector<uint32_t>{}) << c.file;
        KeepSeed(c.file, png);
    }
}

}  // namespace
