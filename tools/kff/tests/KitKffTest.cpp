// The host tool with the formats the imaging kit serves: their rows in
// `kff formats`, conversions between every pair of them and the library's
// own PNG and BMP on files that independent tools wrote, pages, the
// multi-frame warning and identification by the kit's own detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using kff_test::ReadBytes;
using kff_test::RunTool;

// The source pixels hold 12 colours, so a GIF keeps them all; ImageMagick
// writes every input but the TGA, which Pillow writes (ImageMagick reads
// bottom-up TGA rows the other way round from Pillow and the format's rule).
struct SKitFiles {
    SKitFiles() {
        const std::string script =
            "import sys, numpy as np\nfrom PIL import Image\nd = sys.argv[1]\n"
            "y, x = np.mgrid[0:29, 0:37]\n"
            "pal = np.array([(i * 20, 255 - i * 21, (i * 67) % 256) for i in range(12)], np.uint8)\n"
            "rgb = pal[(x // 4 + y // 3) % 12]\n"
            "Image.fromarray(rgb, 'RGB').save(d + '/src.ppm')\n"
            "Image.fromarray(rgb, 'RGB').save(d + '/in.tga')\n"
            "open(d + '/src.raw', 'wb').write(rgb.tobytes())\n";
        ok = kff_test::WriteBytes(dir.File("make.py"), std::vector<uint8_t>(script.begin(), script.end())) &&
             RunTool(std::string(kff_test::kPython) + " " + dir.File("make.py") + " " + dir.Path()) == 0;
        const std::string c = std::string(kff_test::kConvert) + " " + dir.File("src.ppm") + " ";
        for (const char* e : {"jpg", "tif", "gif", "png", "bmp", "ppm", "jp2"})
            ok = ok && RunTool(c + (std::string(e) == "jpg" ? "-quality 95 " : "") + dir.File(std::string("in.") + e)) == 0;
        ok = ok && RunTool(c + "\\( " + dir.File("src.ppm") + " -negate \\) \\( " + dir.File("src.ppm") +
                           " -flip \\) -compress lzw " + dir.File("multi.tif")) == 0;
        ok = ok && RunTool(std::string(kff_test::kConvert) + " -delay 10 " + dir.File("src.ppm") + " \\( " +
                           dir.File("src.ppm") + " -negate \\) " + dir.File("anim.gif")) == 0;
    }
    static SKitFiles& Get() {
        static SKitFiles made;
        return made;
    }
    std::string File(const std::string& name) const { return dir.File(name); }
    kff_test::CTempDir dir;
    bool ok = false;
};

int MaxSampleDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// The mean absolute difference of two sample lists of one size; 1000 when the sizes differ.
double MeanSampleDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1000;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// A file's RGB pixels as an independent reader sees them: Pillow for TGA, ImageMagick for the rest.
std::vector<uint8_t> Pixels(const std::string& path) {
    kff_test::CTempDir scratch;
    const std::string raw = scratch.File("p.rgb");
    const bool tga = path.size() > 4 && path.substr(path.size() - 4) == ".tga";
    const std::string command =
        tga ? std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; open(sys.argv[2], 'wb')"
                                               ".write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" +
                  path + "' '" + raw + "'"
            : std::string(kff_test::kConvert) + " '" + path + "[0]' -depth 8 rgb:'" + raw + "'";
    if (RunTool(command) != 0) return {};
    return ReadBytes(raw);
}

class KitKff : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SKitFiles::Get().ok) << "the fixture tools failed"; }
    kff_test::CTempDir m_dir;
};

TEST_F(KitKff, FormatsListsTheKitFormatsWithWhatTheKitDoes) {
    const std::string listing = kff_run::KffOut("formats");
    const struct {
        int id;
        const char* rw;
    } rows[] = {{25, "rw"}, {52, "rw"}, {19, "rw"}, {24, "rw"}, {42, "rw"}, {38, "rw"},
                {34, "rw"}, {51, "rw"}, {36, "rw"}, {45, "rw"}, {5, "r-"}, {18, "--"}};
    for (const auto& r : rows) {
        const std::string line = kff_run::FormatsLine(listing, r.id);
        ASSERT_FALSE(line.empty()) << r.id;
        EXPECT_EQ(line.substr(7, 2), r.rw) << line;
    }
}

TEST_F(KitKff, ConvertsBetweenEveryPair) {
    const std::vector<std::string> kinds = {"jpg", "tif", "gif", "png", "bmp", "tga", "ppm", "jp2"};
    const std::vector<uint8_t> source = ReadBytes(SKitFiles::Get().File("src.raw"));
    for (const std::string& in : kinds) {
        const std::string input = SKitFiles::Get().File("in." + in);
        const std::vector<uint8_t> seen = Pixels(input);
        ASSERT_EQ(seen.size(), source.size()) << in;
        for (const std::string& out : kinds) {
            const std::string output = m_dir.File(in + "-to." + out);
            const SRun run = Kff("convert '" + input + "' '" + output + "'");
            ASSERT_EQ(run.status, 0) << in << " -> " << out << ": " << run.out;
            const std::vector<uint8_t> written = Pixels(output);
            ASSERT_EQ(written.size(), seen.size()) << in << " -> " << out;
            // Exact where neither side is lossy: JPEG 2000 is written losslessly. A JPEG or
            // JPEG 2000 input is within a few levels a sample of what ImageMagick reads.
            // JPEG is written at quality 90 with 4:2:0 chroma, as ImageMagick writes it
            // when asked for the same (this image's sharp colour edges lose much to 4:2:0).
            if (out == "jpg") {
                // ImageMagick turns this TGA's rows over: its twin in PPM stands in.
                const std::string from = in == "tga" ? SKitFiles::Get().File("src.ppm") : input;
                const std::string reference = m_dir.File(in + "-im.jpg");
                ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " '" + from +
                                  "' -quality 90 -sampling-factor 2x2 '" + reference + "'"),
                          0);
                EXPECT_LE(MeanSampleDifference(written, Pixels(reference)), 2.5) << in << " -> " << out;
                EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/identify -format '%Q %[jpeg:sampling-factor]' '" +
                                         output + "'"),
                          "90 2x2,1x1,1x1")
                    << in << " -> " << out;
                continue;
            }
            const int tolerance = in == "jpg" || in == "jp2" ? 8 : 0;
            EXPECT_LE(MaxSampleDifference(written, seen), tolerance) << in << " -> " << out;
        }
    }
}

TEST_F(KitKff, PagesAndFrames) {
    const std::string multi = SKitFiles::Get().File("multi.tif");
    SRun info = Kff("info '" + multi + "'");
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_TRUE(Contains(info.out, "pages:          3")) << info.out;
    for (int page : {1, 2, 3}) {
        const std::string out = m_dir.File("page" + std::to_string(page) + ".png");
        ASSERT_EQ(Kff("convert --page " + std::to_string(page) + " '" + multi + "' '" + out + "'").status, 0);
        kff_test::CTempDir scratch;
        ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " '" + multi + "[" + std::to_string(page - 1) +
                          "]' " + scratch.File("p.png")),
                  0);
        EXPECT_EQ(Pixels(out), Pixels(scratch.File("p.png"))) << page;
    }
    const SRun past = Kff("convert --page 4 '" + multi + "' '" + m_dir.File("p4.png") + "'");
    EXPECT_EQ(past.status, 1) << past.out;
    EXPECT_TRUE(Contains(past.out, "has 3")) << past.out;
    EXPECT_EQ(Kff("info --page 0 '" + multi + "'").status, 1);

    // An animation: its first frame, with the warning said and status 2.
    const std::string anim = SKitFiles::Get().File("anim.gif");
    const SRun converted = Kff("convert '" + anim + "' '" + m_dir.File("frame.png") + "'");
    EXPECT_EQ(converted.status, 2) << converted.out;
    EXPECT_TRUE(Contains(converted.out, "warning 597")) << converted.out;
    EXPECT_EQ(Pixels(m_dir.File("frame.png")), ReadBytes(SKitFiles::Get().File("src.raw")));
    info = Kff("info --json '" + anim + "'");
    EXPECT_EQ(info.status, 2);
    EXPECT_TRUE(Contains(info.out, "\"code\": 597")) << info.out;
}

TEST_F(KitKff, InfoAndIdentifyThroughTheKit) {
    // Pillow's RGBA TIFF: its alpha as a separate channel; Pillow's Exif JPEG: its Exif.
    const std::string script = "import sys, numpy as np\nfrom PIL import Image\nd = sys.argv[1]\n"
                               "a = np.zeros((20, 30, 4), np.uint8); a[..., 0] = 200; a[..., 3] = np.arange(30) * 8\n"
                               "Image.fromarray(a, 'RGBA').save(d + '/rgba.tif')\n"
                               "e = Image.Exif(); e[0x010F] = 'Maker'\n"
                               "Image.fromarray(a[..., :3].copy(), 'RGB').save(d + '/exif.jpg', exif=e.tobytes())\n";
    ASSERT_TRUE(kff_test::WriteBytes(m_dir.File("make.py"), std::vector<uint8_t>(script.begin(), script.end())));
    ASSERT_EQ(RunTool(std::string(kff_test::kPython) + " " + m_dir.File("make.py") + " " + m_dir.Path()), 0);
    SRun info = Kff("info --json '" + m_dir.File("rgba.tif") + "'");
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_EQ(kff_run::JsonEval(m_dir, info.out, "d['alphaChannelCount'], len(d['alphaChannels']), d['pages']"),
              "1 1 1\n")
        << info.out;
    info = Kff("info '" + m_dir.File("exif.jpg") + "'");
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_TRUE(Contains(info.out, "exif")) << info.out;
    EXPECT_TRUE(Contains(info.out, "Maker")) << info.out;

    // A 16-bit PPM (ImageMagick's own kind) goes through the kit's deep-image route.
    const std::string deep = m_dir.File("deep.ppm");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 37x23 gradient:red-blue -depth 16 '" + deep + "'"), 0);
    ASSERT_EQ(Kff("convert '" + deep + "' '" + m_dir.File("deep.png") + "'").status, 0);
    EXPECT_LE(MaxSampleDifference(Pixels(m_dir.File("deep.png")), Pixels(deep)), 1);

    // PNM has no entry in the signature table: the kit's detection names it.
    const SRun identify = Kff("identify '" + SKitFiles::Get().File("in.ppm") + "'");
    ASSERT_EQ(identify.status, 0) << identify.out;
    EXPECT_TRUE(Contains(identify.out, "37 x 29")) << identify.out;

    // The three portable maps share one kit code; each is named for its own
    // kind, a bitmap shorter than any signed file as well (8 x 8: 15 bytes).
    const struct {
        const char* file;
        const char* make;
        const char* name;
    } maps[] = {{"tiny.pbm", "-size 8x8 xc:black -monochrome", "Portable Bitmap (34), 8 x 8"},
                {"grey.pgm", "-size 9x7 xc:gray -depth 8", "Portable Greymap (38), 9 x 7"},
                {"colour.ppm", "-size 9x7 xc:red -depth 8", "Portable Pixmap (42), 9 x 7"}};
    for (const auto& m : maps) {
        const std::string path = m_dir.File(m.file);
        ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " " + m.make + " '" + path + "'"), 0);
        const SRun named = Kff("identify '" + path + "'");
        EXPECT_EQ(named.status, 0) << named.out;
        EXPECT_TRUE(Contains(named.out, m.name)) << named.out;
    }
}

}  // namespace
