// What EncodeEPS writes, read by others: Ghostscript renders every depth in
// both modes back to the source's pixels and finds the bounding box the file
// states; epstool takes the DOS binary form apart, and the preview it
// extracts opens in tiffinfo, Pillow and netpbm with the pixels it samples.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"
#include "vector/eps/EpsCodec.h"
#include "vector/tests/EpsTestSupport.h"

namespace {

using namespace eps_test;
using kff_test::RunTool;
using kff_test::RunToolCapture;

class EpsInteropTest : public kff_test::CNoLeakTest {};

// The pixels a packed DIB spec stands for, read here on its own terms.
SPicture PixelsOf(const SDibSpec& s) {
    // The rows are walked in order and bTopDown is not looked at, so rows[0] is the picture's top
    // line whichever way the DIB stores it. The result holds three bytes a pixel, red first, to
    // match the pictures ReadPnm returns.
    SPicture p;
    p.nWidth = s.nWidth;
    p.nHeight = s.nHeight;
    for (int y = 0; y < s.nHeight; ++y) {
        const Bytes& row = s.rows[y];
        for (int x = 0; x < s.nWidth; ++x) {
            uint32_t c = 0;
            switch (s.nBits) {
                // The leftmost pixel sits in the highest bits of its byte. At 1 bit, x = 10 reads
                // byte 1 shifted right by 5; at 2 bits, x = 5 reads byte 1 shifted by 4; at 4 bits
                // an even x takes the high nibble.
                case 1: c = s.table[(row[x / 8] >> (7 - x % 8)) & 1]; break;
                case 2: c = s.table[(row[x / 4] >> (6 - 2 * (x % 4))) & 3]; break;
                case 4: c = s.table[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15]; break;
                case 8: c = s.table[row[x]]; break;
                case 16: {
                    // Two bytes, the low one first, holding five bits each of red, green and blue
                    // from bit 14 down; bit 15 is ignored.
                    const uint32_t v = row[2 * x] | row[2 * x + 1] << 8;
                    // Copies the top bits of the five into the low ones, so that both ends of the
                    // range are reached: 31 becomes 248 | 7 = 255, 16 becomes 128 | 4 = 132, and 0
                    // stays 0.
                    const auto widen = [](uint32_t five) { return (five << 3) | (five >> 2); };
                    c = widen(v >> 10 & 31) << 16 | widen(v >> 5 & 31) << 8 | widen(v & 31);
                    break;
                }
                case 24: c = uint32_t(row[3 * x + 2]) << 16 | row[3 * x + 1] << 8 | row[3 * x]; break;
                case 32: c = uint32_t(row[4 * x + 2]) << 16 | row[4 * x + 1] << 8 | row[4 * x]; break;
            }
            p.rgb.push_back(uint8_t(c >> 16));
            p.rgb.push_back(uint8_t(c >> 8));
            p.rgb.push_back(uint8_t(c));
        }
    }
    return p;
}

// The weights add up to 100, so white stays 255, and the division truncates: pure red gives 7650 /
// 100 = 76. An encoder that rounded would miss such a level by one.
uint8_t GreyOf(const uint8_t* rgb) { return uint8_t((30 * rgb[0] + 59 * rgb[1] + 11 * rgb[2]) / 100); }

// Writes the EPS through a disk file, as a host would.
QuorErrorCode WriteEps(const std::string& path, const SDibSpec& spec, const SEpsOptions& options) {
    // The file object is destroyed on return, so callers open the path by name only once it is
    // gone. A path longer than szFileName is cut by snprintf and still ends in a zero.
    kff_test::CTestHost host;
    CQFileDisk file(path.c_str());
    host.Request().pFile = &file;
    std::snprintf(host.Request().szFileName, sizeof host.Request().szFileName, "%s", path.c_str());
    ServeImage(host, MakeDib(spec), options);
    return EncodeEPS(&host.Request()).GetCode();
}

// Ghostscript's rendering at the written resolution, cropped to the box.
SPicture Render(const std::string& eps, const std::string& out, int dpi, const std::string& device) {
    // Rendering at the resolution the EPS was written with makes one source pixel one device
    // pixel: 13 pixels at 72 dpi are 13 points, and 13 pixels again here. The paths stand in
    // single quotes for the shell, so they must not contain one.
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r" + std::to_string(dpi) +
                                " -sDEVICE=" + device + " -sOutputFile='" + out + "' '" + eps + "'";
    // A failed run gives an empty picture instead of whatever an earlier case left in `out`; the
    // caller's size check then ends the test before it indexes the pixels.
    if (RunTool(command) != 0) return {};
    return ReadPnm(kff_test::ReadBytes(out));
}

SDibSpec Random(int width, int height, uint16_t bits, std::vector<uint32_t> table, uint32_t seed) {
    std::mt19937 rng(seed);
    SDibSpec s;
    s.nWidth = width;
    s.nHeight = height;
    s.nBits = bits;
    s.table = std::move(table);
    for (int y = 0; y < height; ++y) {
        // Rounded up to whole bytes with no further padding: 13 pixels at 2 bits take (26 + 7) / 8
        // = 4 bytes. The unused bits at the end of a row are random too, not zero.
        Bytes row((size_t(width) * bits + 7) / 8);
        for (uint8_t& b : row) b = uint8_t(rng());
        // The odd bytes are the high ones; this clears bit 15, which belongs to no colour.
        if (bits == 16)
            for (size_t i = 1; i < row.size(); i += 2) row[i] &= 0x7F;
        s.rows.push_back(row);
    }
    return s;
}

std::vector<uint32_t> RandomTable(uint32_t entries, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> t;
    for (uint32_t i = 0; i < entries; ++i) t.push_back(rng() & 0xFFFFFF);
    return t;
}

TEST_F(EpsInteropTest, GhostscriptRendersEveryDepth) {
    struct SCase {
        const char* name;
        SDibSpec dib;
        uint8_t level1;
        int dpi;
    };
    // 13 pixels make the rows end inside a byte at 1, 2 and 4 bits, where a wrong row length would
    // skew the picture.
    std::vector<SCase> cases = {
        {"1 bit", Random(13, 7, 1, {0x000000, 0xFFFFFF}, 1), 0, 72},
        {"1 bit, inverted table", Random(13, 7, 1, {0xFFFFFF, 0x000000}, 2), 0, 72},
        {"2 bits colour", Random(13, 7, 2, RandomTable(4, 3), 3), 0, 72},
        {"2 bits grey", Random(13, 7, 2, GreyTable(2), 4), 1, 72},
        {"4 bits colour", Random(13, 7, 4, RandomTable(16, 5), 5), 0, 72},
        {"4 bits grey", Random(13, 7, 4, GreyTable(4), 6), 1, 72},
        {"8 bits colour", Random(13, 7, 8, RandomTable(256, 7), 7), 0, 72},
        {"8 bits grey", Random(13, 7, 8, RandomTable(256, 8), 8), 1, 72},
        {"16 bits", Random(13, 7, 16, {}, 9), 0, 72},
        {"16 bits grey", Random(13, 7, 16, {}, 10), 1, 72},
        {"24 bits", Random(13, 7, 24, {}, 11), 0, 72},
        {"24 bits grey", Random(13, 7, 24, {}, 12), 1, 72},
        {"32 bits", Random(13, 7, 32, {}, 13), 0, 72},
        {"32 bits grey", Random(13, 7, 32, {}, 14), 1, 72},
        // 25 pixels at 150 dpi: 12 points.
        {"24 bits at 150 dpi", Random(25, 25, 24, {}, 15), 0, 150},
    };
    {
        // Held to the same comparison as the other cases: PixelsOf ignores the flag, so the
        // rendering must come out upright.
        SDibSpec s = Random(13, 7, 24, {}, 16);
        s.bTopDown = true;
        cases.push_back({"24 bits top-down", s, 0, 72});
    }
    kff_test::CTempDir dir;
    for (const SCase& c : cases) {
        const std::string eps = dir.File("in.eps");
        SEpsOptions options;
        options.dResolution = c.dpi;
        options.bLevel1 = c.level1;
        ASSERT_EQ(WriteEps(eps, c.dib, options), eErrNone) << c.name;
        // A 1-bit picture goes the grey way whatever level1 says; black and white pass through
        // GreyOf unchanged as 0 and 255, so the comparison stays exact.
        const bool grey = c.level1 || c.dib.nBits == 1;
        // Ghostscript's pgmraw drops the low bit of some levels; its RGB device is exact.
        const SPicture rendered = Render(eps, dir.File("out.ppm"), c.dpi, "ppmraw");
        const SPicture source = PixelsOf(c.dib);
        ASSERT_EQ(rendered.nWidth, source.nWidth) << c.name;
        ASSERT_EQ(rendered.nHeight, source.nHeight) << c.name;
        int wrong = 0;
        for (size_t i = 0; i < source.rgb.size(); i += 3) {
            const uint8_t* s = &source.rgb[i];
            const uint8_t* r = &rendered.rgb[i];
            if (!grey) {
                wrong += s[0] != r[0] || s[1] != r[1] || s[2] != r[2];
                continue;
            }
            // Pure red is level 76 here; at 2 or 4 bits the step below turns it into (76 >> 4) *
            // 17 = 68, while the other depths keep 76.
            uint8_t expected = GreyOf(s);
            // Four bits of grey: the level's top nibble, spread over 0 to 255 again.
            if (c.dib.nBits == 2 || c.dib.nBits == 4) expected = uint8_t((expected >> 4) * 17);
            wrong += r[0] != expected || r[1] != expected || r[2] != expected;
        }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

// Ghostscript's own bounding box rounds outwards; the file's is truncated.
TEST_F(EpsInteropTest, GhostscriptFindsTheBoundingBox) {
    struct SCase {
        int width, height;
        double dpi;
    };
    // Three of the sizes do not come to whole points: 1001 pixels at 300 dpi are 240.24 points, 37
    // at 50 dpi are 53.28 and 2 at 5 dpi are 28.8. The 13 by 7 case is exact.
    const SCase cases[] = {{1001, 500, 300}, {13, 7, 72}, {100, 37, 50}, {1000, 2, 5}};
    kff_test::CTempDir dir;
    for (const SCase& c : cases) {
        const std::string eps = dir.File("box.eps");
        SEpsOptions options;
        options.dResolution = c.dpi;
        ASSERT_EQ(WriteEps(eps, Random(c.width, c.height, 24, {}, 21), options), eErrNone);
        const Bytes file = kff_test::ReadBytes(eps);
        const std::string stated = LineStarting(std::string(file.begin(), file.end()), "%%BoundingBox:");
        // The bbox device reports on stderr, so that is sent into the pipe. The pattern is tied to
        // the start of the line and so leaves out the %%HiResBoundingBox line.
        const std::string found =
            RunToolCapture("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox '" + eps + "' 2>&1 | grep '^%%BoundingBox'");
        int a[4] = {}, b[4] = {};
        ASSERT_EQ(std::sscanf(stated.c_str(), "%%%%BoundingBox: %d %d %d %d", &a[0], &a[1], &a[2], &a[3]), 4);
        ASSERT_EQ(std::sscanf(found.c_str(), "%%%%BoundingBox: %d %d %d %d", &b[0], &b[1], &b[2], &b[3]), 4)
            << found;
        // For 240.24 points, 240 in the file against 241 from Ghostscript is the expected gap; two
        // points would be an error in the box.
        for (int i = 0; i < 4; ++i) EXPECT_LE(std::abs(a[i] - b[i]), 1) << c.width << " @ " << c.dpi << ": " << found;
    }
}

// The preview as epstool extracts it, read by three TIFF readers.
TEST_F(EpsInteropTest, PreviewExtractedAndRead) {
    // 2 x 2 blocks: at half size each block is one pixel of the preview.
    auto blocks = [](uint16_t bits, std::vector<uint32_t> table, uint32_t seed) {
        // Builds a small random picture and from it a source twice its size; the small one's
        // pixels are then the expected preview.
        SDibSpec s = Random(300, 200, bits, std::move(table), seed);
        SDibSpec big;
        big.nWidth = 600;
        big.nHeight = 400;
        big.nBits = bits;
        big.table = s.table;
        for (int y = 0; y < 400; ++y) {
            // Zeroed because the 1-bit branch only ORs bits in.
            Bytes row((600 * size_t(bits) + 7) / 8, 0);
            for (int x = 0; x < 600; ++x) {
                const Bytes& from = s.rows[y / 2];
                const int sx = x / 2;
                if (bits == 24) {
                    for (int k = 0; k < 3; ++k) row[3 * x + k] = from[3 * sx + k];
                } else if (bits == 8) {
                    row[x] = from[sx];
                } else {
                    const uint32_t v = (from[sx / 8] >> (7 - sx % 8)) & 1;
                    row[x / 8] |= uint8_t(v << (7 - x % 8));
                }
            }
            big.rows.push_back(row);
        }
        return std::make_pair(big, PixelsOf(s));
    };
    struct SCase {
        const char* name;
        std::pair<SDibSpec, SPicture> image;
        uint8_t greyscale;
        const char* photometric;  // as tiffinfo names it
    };
    // For the inverted bilevel source the TIFF is still expected to call 0 black, so the pixel
    // bits must be complemented; the comparison of colours further down checks that.
    const SCase cases[] = {
        {"RGB", blocks(24, {}, 31), 0, "RGB color"},
        {"palette", blocks(8, RandomTable(256, 32), 33), 0, "palette color"},
        {"grey", blocks(8, GreyTable(8), 34), 1, "min-is-black"},
        {"bilevel, inverted table", blocks(1, {0xFFFFFF, 0x000000}, 35), 0, "min-is-black"},
    };
    kff_test::CTempDir dir;
    // Handed to the shell inside double quotes, so the script must not contain a double quote, a
    // dollar sign or a backtick. im.load() forces the pixels to be decoded, and the conversion
    // gives three bytes a pixel whatever the mode.
    const std::string script =
        "from PIL import Image; import sys; im = Image.open(sys.argv[1]); im.load(); "
        "sys.stdout.write('%d %d %s\\n' % (im.size[0], im.size[1], im.mode)); "
        "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())";
    for (const SCase& c : cases) {
        const std::string eps = dir.File("p.eps");
        const std::string tiff = dir.File("p.tif");
        SEpsOptions options;
        options.bPreview = 1;
        options.bGreyscale = c.greyscale;
        options.dResolution = 150;
        ASSERT_EQ(WriteEps(eps, c.image.first, options), eErrNone) << c.name;

        const std::string dump = RunToolCapture("epstool --dump '" + eps + "' 2>&1");
        EXPECT_NE(dump.find("DOSEPS"), std::string::npos) << dump;
        EXPECT_NE(dump.find("preview type TIFF"), std::string::npos) << dump;
        // Its warning about lines longer than 255 characters is expected.
        ASSERT_EQ(RunTool("epstool --extract-preview '" + eps + "' '" + tiff + "' >/dev/null 2>&1"), 0) << c.name;

        const std::string info = RunToolCapture("tiffinfo '" + tiff + "' 2>&1");
        EXPECT_NE(info.find("Image Width: 300 Image Length: 200"), std::string::npos) << info;
        EXPECT_NE(info.find("Resolution: 150, 150 pixels/inch"), std::string::npos) << info;
        EXPECT_NE(info.find(c.photometric), std::string::npos) << info;
        // Without its first letter the word is found as "Error" and as "error"; the next line does
        // the same for warnings.
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        EXPECT_EQ(info.find("arning"), std::string::npos) << info;

        const SPicture& expected = c.image.second;
        const std::string pillowOut = dir.File("pillow.rgb");
        const std::string pillow =
            RunToolCapture(std::string(kff_test::kPython) + " -c \"" + script + "\" '" + tiff + "' '" + pillowOut + "'");
        EXPECT_EQ(pillow.substr(0, 8), "300 200 ") << pillow;
        EXPECT_EQ(kff_test::ReadBytes(pillowOut), expected.rgb) << c.name << ": Pillow";

        const std::string pnm = dir.File("p.pnm");
        ASSERT_EQ(RunTool("tifftopnm '" + tiff + "' > '" + pnm + "' 2>/dev/null"), 0) << c.name;
        // expected.rgb holds three samples a pixel even for grey and bilevel, so ReadPnm has to
        // widen pictures that tifftopnm writes with one.
        const SPicture netpbm = ReadPnm(kff_test::ReadBytes(pnm));
        EXPECT_EQ(netpbm.nWidth, 300);
        EXPECT_EQ(netpbm.nHeight, 200);
        EXPECT_EQ(netpbm.rgb, expected.rgb) << c.name << ": tifftopnm";
    }
}

}  // namespace
