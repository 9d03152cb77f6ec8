// The host tool with PNG: its information, and conversions PNG to PNG, BMP
// to PNG and back, checked with libpng, pngcheck and ImageMagick. Its row in
// `kff formats` is checked with the other codecs' rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "raster/tests/PngReference.h"
#include "raster/tests/PngTestSupport.h"
#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using namespace png_test;
using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using kff_test::RunTool;
using kff_test::RunToolCapture;

// Each test gets a fresh fixture object and so its own temporary directory, which is why tests can
// reuse plain file names without meeting each other's files.
class PngKff : public ::testing::Test {
protected:
    // The quoted path is glued straight onto `command`, so a command has to end in a format
    // prefix: "... PNG24:" becomes "... PNG24:'<path>'", and the prefix, not the extension, picks
    // the variant written. EXPECT is used because ASSERT cannot return from a function with a
    // value; after a failed run the path still comes back and the test goes on.
    std::string Make(const std::string& name, const std::string& command) {
        const std::string path = m_dir.File(name);
        EXPECT_EQ(RunTool(std::string(kff_test::kConvert) + " " + command + "'" + path + "'"), 0) << name;
        return path;
    }
    // The expression is Python with the parsed output as `d`. Values separated by commas print
    // with spaces between them and a newline at the end, so expected strings end in "\n".
    std::string Json(const std::string& json, const std::string& expression) {
        return kff_run::JsonEval(m_dir, json, expression);
    }
    kff_test::CTempDir m_dir;
};

TEST_F(PngKff, InfoOfAPng) {
    const std::string path = Make("info.png", "-size 30x20 gradient:red-blue -density 300 -units PixelsPerInch "
                                              "-set comment x -set Title 'The title' -interlace PNG PNG24:");
    const SRun json = Kff("info --json '" + path + "'");
    ASSERT_EQ(json.status, 0) << json.out;
    // The top-level bitDepth counts the whole pixel: three samples of 8 bits make 24.
    EXPECT_EQ(Json(json.out, "d['format']['id'], d['width'], d['height'], d['bitDepth'], d['format']['compression']"),
              "41 30 20 24 9\n")
        << json.out;
    // 300 pixels per inch / 2.54 = 118.11 per cm. Rounding to two places hides the remainder left
    // by PNG's whole pixels per metre.
    EXPECT_EQ(Json(json.out, "round(d['resolution']['value'], 2), d['resolution']['unit']"), "118.11 cm\n") << json.out;
    EXPECT_TRUE(Contains(json.out, "The title")) << json.out;
}

TEST_F(PngKff, ConvertPngToPngKeepsPixelsAndTransparency) {
    const std::string src = m_dir.File("src.png");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 41x27 -seed 3 plasma:fractal '" + src + "'"), 0);
    struct SCase {
        const char* name;
        std::string command;
        // The colour type expected in the output's header: 0 grey, 2 RGB, 3 palette, 4 grey with
        // alpha, 6 RGB with alpha.
        int colorType;
    } cases[] = {
        {"keyed.png", "'" + src + "' -fill red -draw 'rectangle 2,2 9,9' -transparent red -colors 60 PNG8:", 3},
        {"rgba.png", "'" + src + "' -alpha set -channel A -fx 'i/w' +channel PNG32:", 6},
        {"grey16.png", "'" + src + "' -colorspace Gray -depth 16 -interlace PNG PNG:", 0},
        {"greyalpha.png", "'" + src + "' -colorspace Gray -alpha set -channel A -fx 'j/h' +channel -define png:color-type=4 PNG:", 4},
        {"rgb48.png", "'" + src + "' PNG48:", 2},
    };
    for (const auto& c : cases) {
        const std::string in = Make(c.name, c.command);
        // The prefix keeps the output apart from the input, which is decoded again below for the
        // comparison.
        const std::string out = m_dir.File(std::string("out-") + c.name);
        const SRun run = Kff("convert '" + in + "' '" + out + "'");
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.out;
        const Bytes written = kff_test::ReadBytes(out);
        // pngcheck judges the chunk structure and checksums on its own, apart from libpng's
        // decoding of the pixels.
        EXPECT_TRUE(Contains(RunToolCapture("pngcheck '" + out + "'"), "OK:")) << c.name;
        const SLibpngImage a = LibpngDecode(kff_test::ReadBytes(in));
        const SLibpngImage b = LibpngDecode(written);
        ASSERT_TRUE(a.ok && b.ok) << c.name;
        // The grey16 case is made interlaced, so this also shows that interlacing survives the
        // conversion.
        EXPECT_EQ(a.interlace, b.interlace) << c.name;
        EXPECT_EQ(b.colorType, c.colorType) << c.name;
        // 16-bit samples come back as their high byte, which is what libpng cuts them to.
        EXPECT_EQ(a.rgba, b.rgba) << c.name;
        // Equal pixels alone would not reveal an added tRNS chunk whose entries are fully opaque.
        EXPECT_EQ(a.hasTrns, b.hasTrns) << c.name;
    }
}

TEST_F(PngKff, ConvertBmpToPngAndBack) {
    const std::string bmp = Make("in.bmp", "-size 33x21 -seed 9 plasma:fractal -colors 50 -type Palette bmp3:");
    const std::string png = m_dir.File("mid.png"), back = m_dir.File("back.bmp");
    ASSERT_EQ(Kff("convert '" + bmp + "' '" + png + "'").status, 0);
    ASSERT_EQ(Kff("convert '" + png + "' '" + back + "'").status, 0);
    EXPECT_TRUE(Contains(RunToolCapture("pngcheck '" + png + "'"), "OK:"));
    // Dumps bare 8-bit RGB samples with no header, so files of different formats compare byte for
    // byte. For 33x21 pixels that is 33 * 21 * 3 = 2079 bytes.
    auto pixels = [&](const std::string& path) {
        const std::string raw = path + ".rgb";
        EXPECT_EQ(RunTool(std::string(kff_test::kConvert) + " '" + path + "' -alpha off -depth 8 rgb:'" + raw + "'"), 0);
        return kff_test::ReadBytes(raw);
    };
    const Bytes expected = pixels(bmp);
    // Without this, dumps that all came out empty would compare equal and the test would pass.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(pixels(png), expected);
    EXPECT_EQ(pixels(back), expected);
}

}  // namespace

namespace {

// Texts, palette facts and several files at once, against what exiftool reads
// from the same files.
class PngKffInfo : public PngKff {
protected:
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = m_dir.File(name);
        kff_test::WriteBytes(path, bytes);
        return path;
    }
    // exiftool's JSON of the files, as a list of objects, evaluated as `e`.
    std::string Exiftool(const std::string& files, const std::string& expression) {
        // `files` holds paths already quoted and separated by spaces. The -j option gives one
        // object per file, even for a single file, hence e[0]; -n gives plain numbers instead of
        // descriptive text.
        const std::string json = RunToolCapture("exiftool -q -j -n " + files);
        const std::string file = m_dir.File("exif.json");
        // The same file is overwritten by each call, so a result has to be evaluated before the
        // next call.
        kff_test::WriteBytes(file, Bytes(json.begin(), json.end()));
        // The expression sits inside a double-quoted shell argument, so it must use single quotes
        // for its own strings.
        return RunToolCapture(std::string(kff_test::kPython) +
                              " -c \"import json,sys; e = json.load(open(sys.argv[1], encoding='utf-8')); print(" +
                              expression + ")\" '" + file + "'");
    }
};

TEST_F(PngKffInfo, Latin1TextsComeOutAsUtf8Json) {
    // tEXt holds Latin-1: 0xE9 is e acute, 0xA9 the copyright sign.
    const std::string latin1 = "Caf\xE9 \xA9 2026";
    Bytes text = Text("Title");
    // A zero byte separates the keyword from the text in a tEXt chunk.
    text.push_back(0);
    Append(text, Text(latin1));
    const std::string path = Write("latin1.png", PngFile(RandomImage(6, 5, 2, 8, 1), false, {Chunk("tEXt", text)}));
    const SRun run = Kff("info --json '" + path + "'");
    ASSERT_EQ(run.status, 0) << run.out;
    // Python reads the bytes as UTF-8 (strict) and finds the same characters exiftool does.
    const std::string ours = Json(run.out, "d['creator']['title'].encode('unicode_escape').decode()");
    // unicode_escape turns the accented characters into ASCII, so the comparison does not depend
    // on the output encoding: U+00E9 prints as the four characters \xe9.
    EXPECT_EQ(ours, "Caf\\xe9 \\xa9 2026\n") << run.out;
    EXPECT_EQ(Exiftool("'" + path + "'", "e[0]['Title'].encode('unicode_escape').decode()"), ours);
    // The text form is UTF-8 too.
    EXPECT_TRUE(Contains(kff_run::KffOut("info '" + path + "'"), "Caf\xC3\xA9 \xC2\xA9 2026"));
}

TEST_F(PngKffInfo, SeveralFilesMakeAnArrayWithDepthsAndTransparentIndex) {
    // Twelve palette entries at 4 bits. The tRNS chunk below covers the first three, and PNG
    // treats entries beyond its end as opaque, so index 2 is the single transparent one.
    SImage palette = RandomImage(7, 5, 3, 4, 2, 12);
    struct SCase {
        std::string name;
        Bytes bytes;
        int bitsPerPixel, bitsPerSample;
        // Written as Python prints it: a JSON null shows as None.
        std::string transparentIndex;
    } cases[] = {
        {"rgb.png", PngFile(RandomImage(7, 5, 2, 8, 3), false), 24, 8, "None"},
        {"grey.png", PngFile(RandomImage(7, 5, 0, 8, 4), false), 8, 8, "None"},
        // Entries 0 and 1 opaque, entry 2 fully transparent.
        {"palette4.png", PngFile(palette, false, {Chunk("tRNS", {255, 255, 0})}), 4, 4, "2"},
        {"palette8.png", PngFile(RandomImage(7, 5, 3, 8, 5, 200), false), 8, 8, "None"},
        {"bilevel.png", PngFile(RandomImage(7, 5, 3, 1, 6), false), 1, 1, "None"},
    };
    std::string files;
    // The order of the arguments matters: entry i of the tool's array and of exiftool's list are
    // both matched with cases[i].
    for (const SCase& c : cases) files += " '" + Write(c.name, c.bytes) + "'";
    const SRun run = Kff("info --json" + files);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(Json(run.out, "len(d)"), std::to_string(std::size(cases)) + "\n") << run.out;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const SCase& c = cases[i];
        const std::string at = "d[" + std::to_string(i) + "]";
        // The name is matched by its ending because the files are passed with their directory in
        // front. For palette images both depths are the index width, while RGB has 3 * 8 = 24 bits
        // per pixel against 8 per sample.
        EXPECT_EQ(Json(run.out, at + "['file'].endswith('" + c.name + "'), " + at + "['image']['bitsPerPixel'], " +
                                    at + "['image']['bitsPerSample'], " + at + "['transparentIndex']"),
                  "True " + std::to_string(c.bitsPerPixel) + " " + std::to_string(c.bitsPerSample) + " " +
                      c.transparentIndex + "\n")
            << c.name;
        // exiftool reads each file's own width, height and sample depth.
        EXPECT_EQ(Exiftool(files, "e[" + std::to_string(i) + "]['ImageWidth'], e[" + std::to_string(i) +
                                      "]['ImageHeight'], e[" + std::to_string(i) + "]['BitDepth']"),
                  Json(run.out, at + "['width'], " + at + "['height'], " + at + "['image']['bitsPerSample']"))
            << c.name;
    }
}

}  // namespace
