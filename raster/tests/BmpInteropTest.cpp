// Files written by independent tools (ImageMagick, Pillow, netpbm) decode to
// the pixels each tool itself decodes them to; what EncodeBMP writes opens in
// ImageMagick and Pillow with the pixels it was given. The files made here
// are also left as seeds for the BMP fuzz target.
#include <gtest/gtest.h>

#include <cmath>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "raster/bmp/bmpr.h"
#include "raster/bmp/bmpw.h"
#include "raster/tests/BmpTestSupport.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace {

using namespace bmp_test;
using Bytes = std::vector<uint8_t>;
using kff_test::kConvert;
using kff_test::kPython;
using kff_test::RunTool;

// Where the tests leave seed files for fuzz/bmp_decode.cpp.
const std::string kSeedDir = std::string(KFF_SOURCE_DIR) + "/build/fuzz-corpus/bmp_decode";

void KeepSeed(const std::string& name, const Bytes& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(kSeedDir, ignored);
    kff_test::WriteBytes(kSeedDir + "/" + name, bytes);
}

// Decodes through the entry point with the test host; the delivered image as
// top-down RGB (empty on failure).
Bytes DecodeRgb(const Bytes& file, int* width = nullptr, int* height = nullptr, QuorErrorCode* code = nullptr) {
    kff_test::CTestHost host;
    kff_test::CBytesFile input(file);
    host.Request().pFile = &input;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    const QuorErrorCode result = DecodeBMP(&host.Request()).GetCode();
    if (code) *code = result;
    if (result != eErrNone || host.DeliveredBlocks().size() != 1) return {};
    const SDib dib = ReadDib(host.DeliveredBlocks()[0]);
    if (width) *width = dib.bih.biWidth;
    if (height) *height = dib.bih.biHeight;
    return DibRgb(dib);
}

// ImageMagick's own reading of a file, as 8-bit RGB without alpha.
Bytes MagickRgb(const std::string& path, const std::string& out) {
    if (RunTool(std::string(kConvert) + " '" + path + "' -alpha off -depth 8 rgb:'" + out + "'") != 0) return {};
    return kff_test::ReadBytes(out);
}

// Pillow's own reading of a file, as RGB (alpha dropped, not composed).
Bytes PillowRgb(const std::string& path, const std::string& out) {
    const std::string script =
        "from PIL import Image; import sys; im = Image.open(sys.argv[1]); im.load(); "
        "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())";
    if (RunTool(std::string(kPython) + " -c \"" + script + "\" '" + path + "' '" + out + "'") != 0) return {};
    return kff_test::ReadBytes(out);
}

// netpbm's own reading, as the pixels of a P6 file.
Bytes NetpbmRgb(const std::string& path, const std::string& out) {
    if (RunTool("bmptopnm '" + path + "' 2>/dev/null | ppmtoppm > '" + out + "' 2>/dev/null") != 0) return {};
    const Bytes ppm = kff_test::ReadBytes(out);
    // P6, width, height, maxval, one whitespace byte: the pixels follow the fourth token.
    size_t at = 0;
    for (int token = 0; token < 4 && at < ppm.size(); ++token) {
        while (at < ppm.size() && std::isspace(ppm[at])) ++at;
        while (at < ppm.size() && !std::isspace(ppm[at])) ++at;
    }
    return at + 1 <= ppm.size() ? Bytes(ppm.begin() + at + 1, ppm.end()) : Bytes();
}

bool Near(const Bytes& a, const Bytes& b, int tolerance) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

class BmpInteropTest : public kff_test::CNoLeakTest {
protected:
    void SetUp() override {
        CNoLeakTest::SetUp();
        // Odd sizes: padded rows and half-filled bytes at every depth.
        m_source = m_dir.File("source.ppm");
        ASSERT_EQ(RunTool(std::string(kConvert) + " -size 37x23 gradient:red-blue -swirl 120 '" + m_source + "'"), 0);
    }
    // Reads a tool's file with the decoder and with the tool; both must agree.
    void Check(const std::string& name, const std::string& file,
               const std::function<Bytes(const std::string&, const std::string&)>& reference) {
        const Bytes bytes = kff_test::ReadBytes(file);
        ASSERT_FALSE(bytes.empty()) << name;
        KeepSeed(name + ".bmp", bytes);
        int width = 0, height = 0;
        QuorErrorCode code = eErrNone;
        const Bytes ours = DecodeRgb(bytes, &width, &height, &code);
        ASSERT_EQ(code, eErrNone) << name;
        const Bytes theirs = reference(file, file + ".rgb");
        ASSERT_EQ(theirs.size(), size_t(37) * 23 * 3) << name;
        EXPECT_EQ(width, 37) << name;
        EXPECT_EQ(height, 23) << name;
        EXPECT_TRUE(ours == theirs) << name << ": pixels differ";
    }

    kff_test::CTempDir m_dir;
    std::string m_source;
};

TEST_F(BmpInteropTest, ImageMagickFiles) {
    struct SCase {
        const char* name;
        const char* options;  // between the source and the output
        uint32_t headerSize, bits, compression;
    } cases[] = {
        {"im-bmp3-24", "bmp3:", 40, 24, 0},
        {"im-bmp3-8", "-colors 200 -type Palette -compress none bmp3:", 40, 8, 0},
        {"im-bmp3-4", "-colors 14 -type Palette -compress none bmp3:", 40, 4, 0},
        {"im-bmp3-1", "-type Bilevel -compress none bmp3:", 40, 1, 0},
        {"im-rle8", "-colors 200 -type Palette -compress RLE bmp3:", 40, 8, 1},
        {"im-rle8-few", "-colors 5 -type Palette -compress RLE bmp3:", 40, 8, 1},
        {"im-bmp2-24", "bmp2:", 12, 24, 0},
        {"im-bmp2-8", "-colors 200 -type Palette bmp2:", 12, 8, 0},
        {"im-bmp2-1", "-type Bilevel bmp2:", 12, 1, 0},
        {"im-alpha", "-alpha set -channel A -fx 'i/w' +channel bmp:", 124, 32, 3},
        {"im-565", "-define bmp:subtype=RGB565 bmp:", 124, 16, 3},
        {"im-555", "-define bmp:subtype=RGB555 bmp:", 124, 16, 3},
    };
    for (const SCase& c : cases) {
        const std::string out = m_dir.File(std::string(c.name) + ".bmp");
        const std::string options = c.options;
        const size_t colon = options.rfind(' ');
        const std::string prefix = colon == std::string::npos ? options : options.substr(colon + 1);
        const std::string flags = colon == std::string::npos ? "" : options.substr(0, colon);
        ASSERT_EQ(RunTool(std::string(kConvert) + " '" + m_source + "' " + flags + " " + prefix + "'" + out + "'"), 0)
            << c.name;
        // The file is the variant asked for.
        const Bytes f = kff_test::ReadBytes(out);
        ASSERT_GE(f.size(), 30u);
        EXPECT_EQ(Get32(&f[14]), c.headerSize) << c.name;
        EXPECT_EQ(c.headerSize == 12 ? Get16(&f[24]) : Get16(&f[28]), c.bits) << c.name;
        if (c.headerSize != 12) {
            EXPECT_EQ(Get32(&f[30]), c.compression) << c.name;
        }
        Check(c.name, out, MagickRgb);
    }
}

TEST_F(BmpInteropTest, PillowFiles) {
    const std::string script = m_dir.File("write.py");
    ASSERT_TRUE(kff_test::WriteBytes(script, [] {
        const std::string text =
            "import sys\n"
            "from PIL import Image\n"
            "src = Image.open(sys.argv[1]).convert('RGB')\n"
            "out = sys.argv[2]\n"
            "src.convert('1').save(out + '/pil-1.bmp')\n"
            "src.convert('L').save(out + '/pil-L.bmp')\n"
            "src.convert('P', palette=Image.ADAPTIVE, colors=100).save(out + '/pil-P.bmp')\n"
            "src.save(out + '/pil-RGB.bmp')\n"
            "rgba = src.copy(); rgba.putalpha(src.convert('L')); rgba.save(out + '/pil-RGBA.bmp')\n";
        return Bytes(text.begin(), text.end());
    }()));
    ASSERT_EQ(RunTool(std::string(kPython) + " '" + script + "' '" + m_source + "' '" + m_dir.Path() + "'"), 0);
    for (const char* name : {"pil-1", "pil-L", "pil-P", "pil-RGB", "pil-RGBA"})
        Check(name, m_dir.File(std::string(name) + ".bmp"), PillowRgb);
}

TEST_F(BmpInteropTest, NetpbmFiles) {
    struct SCase {
        const char* name;
        const char* pipeline;  // from the source PPM to ppmtobmp's input
        const char* options;
    } cases[] = {
        {"pbm-windows-24", "cat", "-windows"},
        {"pbm-os2-24", "cat", "-os2"},
        {"pbm-windows-8", "pnmquant 200", "-windows -bpp=8"},
        {"pbm-os2-8", "pnmquant 200", "-os2 -bpp=8"},
        {"pbm-windows-4", "pnmquant 16", "-windows -bpp=4"},
        {"pbm-windows-1", "pnmquant 2", "-windows -bpp=1"},
    };
    for (const SCase& c : cases) {
        const std::string out = m_dir.File(std::string(c.name) + ".bmp");
        ASSERT_EQ(RunTool(std::string(c.pipeline) + " < '" + m_source + "' 2>/dev/null | ppmtobmp " + c.options +
                          " > '" + out + "' 2>/dev/null"),
                  0)
            << c.name;
        Check(c.name, out, NetpbmRgb);
    }
}

// No tool at hand writes RLE4, a V4 header or bit fields behind a 40-byte
// header: hand-made files, read by ImageMagick as the second opinion.
TEST_F(BmpInteropTest, HandMadeRle4AndBitFieldFiles) {
    struct SCase {
        const char* name;
        SBmpFields fields;
    };
    std::vector<SCase> cases;
    {
        // 5 x 4, RLE4: encoded runs, an absolute run with its pad nibble, a delta, and an end that leaves rows 0.
        const SBmpFields s =
            Rle4Fields(5, 4,
                       {5, 0x1F, 0,    0,                       // row 0: 1 F 1 F 1
                        0, 5,    0x23, 0x45, 0x60, 0,    0, 0,  // row 1: 2 3 4 5 6 (absolute, 3 bytes, padded)
                        0, 2,    2,    1,    3,    0x78,        // delta 2 right, 1 up: row 2 stays 0, row 3: _ _ 7 8 7
                        0, 1});
        cases.push_back({"rle4", s});
    }
    {
        SBmpFields s;  // 40-byte header with bit fields 5-6-5 after it
        s.nWidth = 3;
        s.nHeight = 2;
        s.nBits = 16;
        s.nCompression = 3;
        s.masks[0] = 0xF800, s.masks[1] = 0x7E0, s.masks[2] = 0x1F;
        s.pixels = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0, 0xFF, 0xFF, 0x10, 0x84, 0x00, 0x00, 0, 0};
        cases.push_back({"bitfields-565", s});
    }
    {
        SBmpFields s;  // the same 5-5-5 masks in a V4 header
        s.nHeaderSize = 108;
        s.nWidth = 3;
        s.nHeight = 2;
        s.nBits = 16;
        s.nCompression = 3;
        s.masks[0] = 0x7C00, s.masks[1] = 0x3E0, s.masks[2] = 0x1F;
        s.pixels = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0, 0xFF, 0x7F, 0x10, 0x42, 0x00, 0x00, 0, 0};
        cases.push_back({"v4-555", s});
    }
    {
        SBmpFields s;  // V4, 8 bits, a short colour table
        s.nHeaderSize = 108;
        s.nWidth = 3;
        s.nHeight = 1;
        s.nBits = 8;
        s.nClrUsed = 3;
        s.table = {0x0000FF, 0x00FF00, 0xFF0000};
        s.pixels = {0, 1, 2, 0};
        cases.push_back({"v4-8", s});
    }
    for (const SCase& c : cases) {
        const Bytes bytes = MakeBmp(c.fields);
        KeepSeed(std::string(c.name) + ".bmp", bytes);
        const std::string path = m_dir.File(std::string(c.name) + ".bmp");
        ASSERT_TRUE(kff_test::WriteBytes(path, bytes));
        QuorErrorCode code = eErrNone;
        const Bytes ours = DecodeRgb(bytes, nullptr, nullptr, &code);
        ASSERT_EQ(code, eErrNone) << c.name;
        const Bytes theirs = MagickRgb(path, path + ".rgb");
        ASSERT_EQ(theirs.size(), ours.size()) << c.name;
        EXPECT_TRUE(ours == theirs) << c.name;
    }
    // The RLE4 file's pixels, as the code says.
    const Bytes rle4 = DecodeRgb(MakeBmp(cases[0].fields));
    Bytes grey;
    for (int v : {0, 0, 7, 8, 7, 0, 0, 0, 0, 0, 2, 3, 4, 5, 6, 1, 15, 1, 15, 1})
        for (int k = 0; k < 3; ++k) grey.push_back(static_cast<uint8_t>(v * 17));
    EXPECT_EQ(rle4, grey);
}

// Bit fields are read by their masks, whatever the layout: each channel by its
// shift and width, widened to 8 bits (5 and 6 bits repeat their top bits,
// other narrow channels scale to full range, rounded, wide ones keep the top
// 8). ImageMagick shifts narrow channels without scaling them and rounds wide
// ones, so it agrees within one step of the channel.
TEST_F(BmpInteropTest, BitFieldsAreReadByTheirMasks) {
    struct SCase {
        const char* name;
        uint32_t headerSize, bits;
        uint32_t masks[3];  // red, green, blue
    } cases[] = {
        {"16-bit 4-4-4-4", 40, 16, {0x0F00, 0x00F0, 0x000F}},
        {"16-bit 2-3-1", 40, 16, {0x0030, 0x000E, 0x0001}},
        {"16-bit 4-4-4-4 in a V5 header", 124, 16, {0x0F00, 0x00F0, 0x000F}},
        {"32-bit 10-10-10", 40, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}},
        {"32-bit x-b-g-r", 40, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}},
        {"32-bit 7-18-7", 40, 32, {0xFE000000, 0x01FFFF80, 0x0000007F}},
        {"32-bit 7-18-7 in a V4 header", 108, 32, {0xFE000000, 0x01FFFF80, 0x0000007F}},
    };
    auto widthOf = [](uint32_t mask) {
        int n = 0;
        for (uint32_t m = mask; m; m &= m - 1) ++n;
        return n;
    };
    auto shiftOf = [](uint32_t mask) { return __builtin_ctz(mask); };
    // The rule written out: bit repetition at 5 and 6 bits, rounded scaling
    // below 8, truncation above.
    auto widen = [](uint32_t v, int width) {
        if (width >= 8) return static_cast<int>(v >> (width - 8));
        if (width == 5 || width == 6) {
            uint32_t copies = 0;
            int bits = 0;
            for (; bits < 8; bits += width) copies = (copies << width) | v;
            return static_cast<int>(copies >> (bits - 8));  // the top 8 bits of the copies side by side
        }
        const double most = (1 << width) - 1;
        return static_cast<int>(std::lround(v * 255 / most));
    };
    constexpr int kPixels = 8;
    for (const SCase& c : cases) {
        SBmpFields s;
        s.nHeaderSize = c.headerSize;
        s.nWidth = kPixels;
        s.nHeight = 1;
        s.nBits = c.bits;
        s.nCompression = 3;
        std::copy(std::begin(c.masks), std::end(c.masks), s.masks);
        Bytes expected;
        for (int i = 0; i < kPixels; ++i) {
            uint32_t pixel = 0;
            uint8_t rgb[3];
            for (int ch = 0; ch < 3; ++ch) {
                const int width = widthOf(c.masks[ch]);
                const uint32_t most = (1u << width) - 1;
                // Every channel from 0 to its largest value, each in its own order.
                const uint32_t v = most * static_cast<uint32_t>((i * (ch + 1) * 3) % kPixels) / (kPixels - 1);
                pixel |= v << shiftOf(c.masks[ch]);
                rgb[ch] = static_cast<uint8_t>(widen(v, width));
            }
            expected.insert(expected.end(), rgb, rgb + 3);
            for (uint32_t b = 0; b < c.bits / 8; ++b) s.pixels.push_back(static_cast<uint8_t>(pixel >> (8 * b)));
        }
        const Bytes bytes = MakeBmp(s);
        QuorErrorCode code = eErrNone;
        const Bytes ours = DecodeRgb(bytes, nullptr, nullptr, &code);
        ASSERT_EQ(code, eErrNone) << c.name;
        EXPECT_EQ(ours, expected) << c.name;

        const std::string path = m_dir.File("bitfields.bmp");
        ASSERT_TRUE(kff_test::WriteBytes(path, bytes));
        const Bytes theirs = MagickRgb(path, path + ".rgb");
        ASSERT_EQ(theirs.size(), ours.size()) << c.name;
        for (size_t i = 0; i < ours.size(); ++i) {
            const int width = widthOf(c.masks[i % 3]);
            const int step = width >= 8 ? 1 : (255 >> width) + 1;
            EXPECT_LE(std::abs(int(ours[i]) - int(theirs[i])), step) << c.name << " byte " << i;
        }
    }
}

// The narrow layouts of the BMP suite's rgb16-231, rgb16-3103 and
// rgba16-4444, made here: every channel from 0 to its largest value reaches
// 0 to 255, each value v of n bits as v x 255 / (2^n - 1), rounded. netpbm
// scales the same way but truncates; ImageMagick shifts (a 4-bit 15 is 240).
TEST_F(BmpInteropTest, NarrowBitFieldsReachFullRange) {
    struct SCase {
        const char* name;
        uint32_t masks[3];  // red, green, blue
        int widths[3];
    } cases[] = {
        {"rgb16-231", {0x0030, 0x000E, 0x0001}, {2, 3, 1}},
        {"rgb16-3103", {0xE000, 0x1FF8, 0x0007}, {3, 10, 3}},
        {"rgba16-4444", {0x0F00, 0x00F0, 0x000F}, {4, 4, 4}},
    };
    for (const SCase& c : cases) {
        SBmpFields s;
        s.nHeaderSize = 108;
        s.nWidth = 16;
        s.nHeight = 1;
        s.nBits = 16;
        s.nCompression = 3;
        std::copy(std::begin(c.masks), std::end(c.masks), s.masks);
        Bytes expected;
        for (uint32_t i = 0; i < 16; ++i) {
            uint32_t pixel = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const uint32_t most = (1u << c.widths[ch]) - 1;
                const uint32_t v = (i * (ch + 1)) % (most + 1);
                pixel |= v << __builtin_ctz(c.masks[ch]);
                expected.push_back(static_cast<uint8_t>(
                    c.widths[ch] >= 8 ? v >> (c.widths[ch] - 8) : (v * 255 + most / 2) / most));
            }
            s.pixels.push_back(static_cast<uint8_t>(pixel));
            s.pixels.push_back(static_cast<uint8_t>(pixel >> 8));
        }
        const Bytes bytes = MakeBmp(s);
        EXPECT_EQ(DecodeRgb(bytes), expected) << c.name;
        const std::string path = m_dir.File(std::string(c.name) + ".bmp");
        ASSERT_TRUE(kff_test::WriteBytes(path, bytes));
        EXPECT_TRUE(Near(NetpbmRgb(path, path + ".ppm"), expected, 1)) << c.name;
    }
    // The largest value of every width below 8 is white; one step up from 0 is never 0.
    for (int width = 1; width < 8; ++width) {
        SBmpFields s;
        s.nWidth = 2;
        s.nHeight = 1;
        s.nBits = 16;
        s.nCompression = 3;
        const uint32_t most = (1u << width) - 1;
        s.masks[0] = s.masks[1] = s.masks[2] = most;
        s.pixels = {uint8_t(most), uint8_t(most >> 8), 1, 0};
        const Bytes rgb = DecodeRgb(MakeBmp(s));
        ASSERT_EQ(rgb.size(), 6u) << width;
        EXPECT_EQ(rgb[0], 255) << width;
        EXPECT_EQ(rgb[3], std::lround(255.0 / most)) << width;
    }
}

// What the writer makes, at every depth, with and without RLE and in both
// layouts, opens in ImageMagick and Pillow with the pixels of the DIB.
TEST_F(BmpInteropTest, WrittenFilesOpenInImageMagickAndPillow) {
    struct SCase {
        int bits;
        unsigned char mode;  // 0 Windows, 1 OS/2 1.x, 2 Windows with RLE
        int width;
        bool noisyEnd;  // rows end in different bytes (an absolute run under RLE)
        bool pillow;
    } cases[] = {
        {1, 0, 37, false, true},
        {4, 0, 37, false, true},
        {8, 0, 37, false, true},
        {16, 0, 37, false, true},
        {24, 0, 37, false, true},
        {32, 0, 37, false, true},
        {1, 1, 37, false, true},
        {4, 1, 37, false, true},
        {8, 1, 37, false, true},
        {24, 1, 37, false, true},
        {8, 2, 37, false, true},
        {8, 2, 37, true, true},
        {4, 2, 36, true, true},
        {4, 2, 37, false, true},
        // Pillow 9.4 puts the pad nibble that an absolute run at an odd row end
        // carries into the next row; ImageMagick drops it, as GDI does.
        {4, 2, 37, true, false},
    };
    uint32_t seed = 7;
    for (const SCase& c : cases) {
        const int height = 9;
        const size_t stride = ((c.width * c.bits + 31) / 32) * 4;
        const size_t used = (size_t(c.width) * c.bits + 7) / 8;
        std::vector<Bytes> rows;
        for (int y = 0; y < height; ++y) {
            Bytes row(stride, 0);
            for (size_t x = 0; x < used; ++x) {
                seed = seed * 1103515245 + 12345;
                // Runs as well as noise, so that RLE uses both of its codes.
                const bool noise = (x / 5) % 2 == 0 || (c.noisyEnd && x + 3 >= used);
                row[x] = noise ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>(y * 3);
                if (c.bits == 16) row[x] &= (x % 2) ? 0x7F : 0xFF;
            }
            rows.push_back(row);
        }
        QmmHandle dib = MakeDib(c.width, height, c.bits, rows);
        const Bytes expected = DibRgb(ReadDib(dib));
        const std::string name = "w" + std::to_string(c.bits) + "-m" + std::to_string(c.mode) + "-" +
                                 std::to_string(c.width) + (c.noisyEnd ? "n" : "");
        const std::string path = m_dir.File(name + ".bmp");
        ASSERT_EQ(EncodeFlatBMP(path.c_str(), dib, c.mode).GetCode(), eErrNone) << name;
        KeepSeed(name + ".bmp", kff_test::ReadBytes(path));
        EXPECT_TRUE(MagickRgb(path, path + ".im") == expected) << name << ": ImageMagick reads other pixels";
        if (c.pillow) {
            // Pillow widens 5-bit channels as v x 255 / 31, one below the bit repetition at some values.
            const int tolerance = c.bits == 16 ? 1 : 0;
            EXPECT_TRUE(Near(PillowRgb(path, path + ".pil"), expected, tolerance))
                << name << ": Pillow reads other pixels";
        }
        // And the reader reads its own files.
        EXPECT_TRUE(DecodeRgb(kff_test::ReadBytes(path)) == expected) << name;
    }
}

}  // namespace
