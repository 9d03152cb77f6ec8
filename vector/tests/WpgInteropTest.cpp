// What EncodeWPG writes, read by others: libwpg (wpg2raw's embedded image and
// wpg2svg's picture) reads every depth of both versions back to the source's
// pixels and size, and ImageMagick does where its reader can (it shows the
// palette images of version 2 as grey, so of those only the size is compared).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "platform/bytes/ByteOrder.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"
#include "vector/tests/EpsTestSupport.h"
#include "vector/wpg/wpgw.h"

namespace {

using eps_test::Bytes;
using eps_test::MakeDib;
using eps_test::SDibSpec;

class WpgInteropTest : public kff_test::CNoLeakTest {};

constexpr const char* kWpg2Raw = "/usr/bin/wpg2raw";
constexpr const char* kWpg2Svg = "/usr/bin/wpg2svg";

// A picture as 0xRRGGBB values, top row first.
struct SPicture {
    // Zero by zero is also how the readers below report input they can't use. Compare then fails
    // on the size, so a tool that printed nothing can't pass for a match.
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint32_t> pixels;
};

// Gives the picture the tools have to return. It expects s.rows to hold nHeight rows with the top
// one first, and the table to have an entry for every index the rows use; neither is checked.
SPicture PixelsOf(const SDibSpec& s) {
    SPicture p;
    p.nWidth = s.nWidth;
    p.nHeight = s.nHeight;
    for (int y = 0; y < s.nHeight; ++y) {
        const Bytes& row = s.rows[y];
        for (int x = 0; x < s.nWidth; ++x) {
            switch (s.nBits) {
                // The leftmost pixel is the highest bit: x = 9 reads row[1] shifted right by 6.
                case 1: p.pixels.push_back(s.table[(row[x / 8] >> (7 - x % 8)) & 1]); break;
                // Even columns take the high half of the byte, odd ones the low half: x = 3 is the
                // low half of row[1].
                case 4: p.pixels.push_back(s.table[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15]); break;
                case 8: p.pixels.push_back(s.table[row[x]]); break;
                default:
                    // Blue comes first in a DIB, so the bytes 03 02 01 give 0x010203.
                    p.pixels.push_back(uint32_t(row[3 * x + 2]) << 16 | row[3 * x + 1] << 8 | row[3 * x]);
                    break;
            }
        }
    }
    return p;
}

// Collects six bits per character and emits a byte whenever eight are there. "QUI=" gives 41 after
// the U and 42 after the I; the two bits left over are dropped.
Bytes Base64(const std::string& text) {
    Bytes out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        if (c >= '0' && c <= '9') v = c - '0' + 52;
        if (c == '+') v = 62;
        if (c == '/') v = 63;
        // Padding and anything else outside the alphabet is skipped, not treated as an error.
        if (v < 0) continue;
        bits = bits << 6 | uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // The cast keeps the eight bits just completed; bits already written still sit above
            // them.
            out.push_back(uint8_t(bits >> count));
        }
    }
    return out;
}

// The base64 text that follows `marker` in a tool's output, up to the first character outside it.
std::string Base64After(const std::string& text, const std::string& marker) {
    const size_t at = text.find(marker);
    // An empty text decodes to no bytes, which ReadBmp turns into an empty picture, so a missing
    // marker shows up as a size mismatch.
    if (at == std::string::npos) return "";
    size_t end = at + marker.size();
    // A line break ends the text too, so base64 folded over several lines would be cut at the
    // first one. The cast matters because isalnum is undefined for negative values.
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '+' ||
                                 text[end] == '/' || text[end] == '='))
        ++end;
    return text.substr(at + marker.size(), end - at - marker.size());
}

// A BMP of 24 or 32 bits (libwpg's embedded image), either row order.
SPicture ReadBmp(const Bytes& f) {
    SPicture p;
    // 54 bytes are the file header of 14 and the info header of 40, so the fixed offsets read
    // below lie inside the data.
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return p;
    const uint32_t offset = LoadLE32(&f[10]);
    const int32_t width = int32_t(LoadLE32(&f[18]));
    const int32_t height = int32_t(LoadLE32(&f[22]));
    const uint32_t bits = LoadLE16(&f[28]);
    if ((bits != 24 && bits != 32) || width <= 0 || height == 0) return p;
    const int rows = height < 0 ? -height : height;
    // Rows are padded to four bytes: 37 pixels of 24 bits take 111 bytes and are stored in 112.
    const size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
    // The size is stored only after this check, so a file cut short comes back as an empty picture
    // and not as a partly filled one.
    if (offset + stride * rows > f.size()) return p;
    p.nWidth = width;
    p.nHeight = rows;
    for (int y = 0; y < rows; ++y) {
        // A negative height means the top row is stored first; otherwise the last stored row is
        // the top one.
        const uint8_t* row = &f[offset + stride * size_t(height < 0 ? y : rows - 1 - y)];
        for (int x = 0; x < width; ++x) {
            // With 32 bits the step is four bytes and the fourth is ignored.
            const uint8_t* px = row + x * (bits / 8);
            p.pixels.push_back(uint32_t(px[2]) << 16 | px[1] << 8 | px[0]);
        }
    }
    return p;
}

// A P6 file.
SPicture ReadPpm(const Bytes& f) {
    SPicture p;
    int width = 0, height = 0, top = 0, used = 0;
    const std::string head(f.begin(), f.begin() + std::min<size_t>(f.size(), 64));
    // %n isn't counted in the result, hence 3. A top value of 255 means one byte per sample, which
    // the loop below relies on.
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &width, &height, &top, &used) != 3 || top != 255) return p;
    // Just one whitespace byte separates the header from the pixels: for "P6 37 23 255" used is 12
    // and the pixels start at 13.
    const size_t start = size_t(used) + 1;
    if (start + size_t(width) * height * 3 > f.size()) return p;
    p.nWidth = width;
    p.nHeight = height;
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        const uint8_t* px = &f[start + 3 * i];
        p.pixels.push_back(uint32_t(px[0]) << 16 | px[1] << 8 | px[2]);
    }
    return p;
}

// Random pixels, with runs in every other row, over a random table of the depth's size.
SDibSpec RandomImage(int width, int height, uint16_t bits, uint32_t seed) {
    // The standard fixes this generator's sequence, so a seed gives the same picture on every run
    // and a failure can be repeated.
    std::mt19937 random(seed);
    SDibSpec s;
    s.nWidth = width;
    s.nHeight = height;
    s.nBits = bits;
    if (bits <= 8)
        for (uint32_t i = 0; i < (1u << bits); ++i) s.table.push_back(random() & 0xFFFFFF);
    const size_t rowBytes = (size_t(width) * bits + 7) / 8;
    for (int y = 0; y < height; ++y) {
        Bytes row(rowBytes);
        // Even rows hold runs of nine equal bytes: row 2 starts with nine times 2, then nine times
        // 39. Odd rows are random, so both runs and literals get encoded.
        for (size_t i = 0; i < rowBytes; ++i) row[i] = y % 2 ? uint8_t(random()) : uint8_t(i / 9 * 37 + y);
        // The bits past the last pixel are the DIB's padding.
        if (bits < 8 && (size_t(width) * bits) % 8) row.back() &= uint8_t(0xFF << (8 - (size_t(width) * bits) % 8));
        s.rows.push_back(row);
    }
    return s;
}

// Answers the three callbacks EncodeWPG makes and returns its code. The file object is gone on
// return, before a tool opens the path.
QuorErrorCode WriteWpgFile(const std::string& path, const SDibSpec& spec, int32_t variant) {
    kff_test::CTestHost host;
    CQFileDisk file(path.c_str());
    host.Request().pFile = &file;
    const QmmHandle dib = MakeDib(spec);
    host.On(&tSFILECALLBACKS::lpfnGetDIB, [dib](QmmHandle* out) {
                *out = dib;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [=](SEncodeParms* p) {
                p->nVariant = variant;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes,
            [](SGraphicAttributes* a) {
                // Unit 1 is dots per inch. The page width the test looks for is computed from
                // these 72 dpi, so the two must change together.
                a->dResolution = 72;
                a->nResolutionUnit = 1;
                return CErrorAutoThrow();
            });
    return EncodeWPG(&host.Request()).GetCode();
}

// The first pixel that differs, as text; "" when the pictures are the same.
std::string Compare(const SPicture& got, const SPicture& want) {
    if (got.nWidth != want.nWidth || got.nHeight != want.nHeight)
        return "size " + std::to_string(got.nWidth) + " x " + std::to_string(got.nHeight) + ", not " +
               std::to_string(want.nWidth) + " x " + std::to_string(want.nHeight);
    // Indexing got is in range because the sizes are equal by now and the readers store width
    // times height pixels.
    for (size_t i = 0; i < want.pixels.size(); ++i)
        if (got.pixels[i] != want.pixels[i]) {
            char text[96];
            // In a picture 37 wide, index 40 is reported as pixel (3, 1).
            std::snprintf(text, sizeof text, "pixel (%zu, %zu): %06X, not %06X", i % want.nWidth, i / want.nWidth,
                          got.pixels[i], want.pixels[i]);
            return text;
        }
    return "";
}

TEST_F(WpgInteropTest, EveryDepthOfBothVersionsReadBack) {
    if (kff_test::RunTool(std::string("test -x ") + kWpg2Raw + " && test -x " + kWpg2Svg) != 0)
        GTEST_SKIP() << "libwpg's tools are not installed";
    // Without ImageMagick the libwpg checks still run; only its own part of each case is left out.
    const bool magick = kff_test::RunTool(std::string("test -x ") + kff_test::kConvert) == 0;
    struct SCase {
        uint16_t bits;
        int32_t variant;
        int width, height;
    };
    // A width of 37 leaves the last byte of a row partly used at 1 and 4 bits. 24 bits appears
    // with version 2 only, as EncodeWPG refuses it for version 1.
    const SCase cases[] = {
        {1, kWpgVariantBitmap1, 37, 23},   {4, kWpgVariantBitmap1, 37, 23},  {8, kWpgVariantBitmap1, 37, 23},
        {1, kWpgVariantBitmap2, 37, 23},   {4, kWpgVariantBitmap2, 37, 23},  {8, kWpgVariantBitmap2, 37, 23},
        {1, kWpgVariantVersion2, 37, 23},  {4, kWpgVariantVersion2, 37, 23}, {8, kWpgVariantVersion2, 37, 23},
        {24, kWpgVariantVersion2, 37, 23},
        // Streams of many blocks and lengths past 65535.
        {8, kWpgVariantBitmap1, 700, 300}, {24, kWpgVariantVersion2, 500, 200},
    };
    kff_test::CTempDir dir;
    uint32_t seed = 1;
    for (const SCase& c : cases) {
        const std::string name = std::to_string(c.bits) + " bits, variant " + std::to_string(c.variant) + ", " +
                                 std::to_string(c.width) + " x " + std::to_string(c.height);
        SDibSpec spec = RandomImage(c.width, c.height, c.bits, seed++);
        // libwpg draws a version 1 bilevel bitmap in black and white, whatever its colour map says.
        if (c.bits == 1 && c.variant != kWpgVariantVersion2) spec.table = {0x000000, 0xFFFFFF};
        // Taken after the table may have been replaced above, so that it matches what is written.
        const SPicture want = PixelsOf(spec);
        const std::string path = dir.File("out.wpg");
        ASSERT_EQ(WriteWpgFile(path, spec, c.variant), eErrNone) << name;

        const std::string raw = kff_test::RunToolCapture(std::string(kWpg2Raw) + " " + path + " 2>&1");
        EXPECT_EQ(Compare(ReadBmp(Base64(Base64After(raw, "office:binary-data: "))), want), "") << name << ": wpg2raw";
        const std::string svg = kff_test::RunToolCapture(std::string(kWpg2Svg) + " " + path + " 2>&1");
        EXPECT_EQ(Compare(ReadBmp(Base64(Base64After(svg, "base64,"))), want), "") << name << ": wpg2svg";
        // The page is the picture's size at 72 dpi; version 1 rounds it up to hundredths of an inch.
        char width[48];
        // The version 1 branch divides in whole numbers first: 37 pixels give 3771 / 72 = 52, so
        // 0.5200in, where version 2 has 0.5139in.
        const double inches = c.variant == kWpgVariantVersion2 ? c.width / 72.0 : (c.width * 100 + 71) / 72 / 100.0;
        std::snprintf(width, sizeof width, "width=\"%.4fin\"", inches);
        EXPECT_NE(svg.find(width), std::string::npos) << name << ": " << svg.substr(0, 400);

        if (!magick) continue;
        const std::string ppm = dir.File("out.ppm");
        // The depth of 8 gives the top value of 255 that ReadPpm insists on.
        ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " " + path + " -depth 8 PPM:" + ppm), 0)
            << name;
        const SPicture read = ReadPpm(kff_test::ReadBytes(ppm));
        if (c.variant == kWpgVariantVersion2 && c.bits <= 8) {
            EXPECT_EQ(read.nWidth, c.width) << name << ": ImageMagick";
            EXPECT_EQ(read.nHeight, c.height) << name << ": ImageMagick";
        } else {
            EXPECT_EQ(Compare(read, want), "") << name << ": ImageMagick";
        }
    }
}

}  // namespace
