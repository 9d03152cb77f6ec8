// The host tool on BMP files made by independent tools: it names their
// format, reports what the decoder delivers, and converts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "raster/tests/BmpTestSupport.h"
#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using kff_test::kConvert;
using kff_test::RunTool;
using kff_test::RunToolCapture;

// Each test here runs the built tool as a separate process and judges it by exit status, printed
// text and the files it leaves. googletest makes a new fixture object for each test, so each one
// starts with its own m_dir and its own source picture. The usual path is: Make turns m_source
// into an input file, Kff runs a command on it, and Pixels or JsonField reads the result with a
// program other than the tool, so that an error in the tool's own reading cannot hide one in its
// writing.
class KffToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_source = m_dir.File("source.ppm");
        // The width of 37 makes BMP rows need padding at each depth used here: 111 bytes become
        // 112 at 24 bits, 37 become 40 at 8 bits, 19 become 20 at 4 bits and 5 become 8 at 1 bit.
        // A failed ASSERT in SetUp keeps the test body from running without its source.
        ASSERT_EQ(RunTool(std::string(kConvert) + " -size 37x23 gradient:red-blue -swirl 120 '" + m_source + "'"), 0);
    }
    // Writes the source picture to a new file in m_dir with ImageMagick and returns its path. A
    // failure is recorded but does not stop the test, since a fatal assertion cannot be used in a
    // function that returns a value.
    std::string Make(const std::string& name, const std::string& options) {
        const std::string path = m_dir.File(name);
        // No space is put between the options and the quoted path, so options have to end in a
        // format prefix: "bmp3:" and a.bmp become bmp3:'.../a.bmp', which fixes the format
        // whatever the extension is. Options ending in anything else would run into the file name.
        EXPECT_EQ(RunTool(std::string(kConvert) + " '" + m_source + "' " + options + "'" + path + "'"), 0) << name;
        return path;
    }
    // ImageMagick's reading of a file as RGB bytes.
    std::vector<uint8_t> Pixels(const std::string& path) {
        const std::string out = path + ".rgb";
        // Alpha is switched off so that a file with an alpha channel compares by its colours
        // alone. The output is bare samples without a header, 37 x 23 x 3 = 2553 bytes for the
        // usual picture, and an empty vector means that ImageMagick failed.
        if (RunTool(std::string(kConvert) + " '" + path + "' -alpha off -depth 8 rgb:'" + out + "'") != 0) return {};
        return kff_test::ReadBytes(out);
    }
    // A field of the JSON object kff printed, as Python's json module reads it.
    std::string JsonField(const std::string& json, const std::string& expression) {
        // An expression with several parts separated by commas comes back as one line, the values
        // divided by spaces and closed by a newline, so expected strings have the form "3 11 8\n".
        return kff_run::JsonEval(m_dir, json, expression);
    }

    kff_test::CTempDir m_dir;
    std::string m_source;
};

TEST_F(KffToolTest, FormatsListsEachCodecAsReadAndWritten) {
    const SRun run = Kff("formats");
    ASSERT_EQ(run.status, 0) << run.out;
    struct SCase {
        int format;
        const char* name;
        const char* extensions;
    } cases[] = {
        {3, "Windows Bitmap", "bmp rle"},
        {14, "Windows Bitmap", "dib"},
        {41, "Portable Network Graphics", "png"},
    };
    for (const SCase& c : cases) {
        // The checks look at the row of one format number, not at the whole listing, because
        // formats 3 and 14 share a name and differ in their extensions.
        const std::string line = kff_run::FormatsLine(run.out, c.format);
        EXPECT_TRUE(Contains(line, "rw")) << run.out;
        EXPECT_TRUE(Contains(line, c.name)) << line;
        EXPECT_TRUE(Contains(line, c.extensions)) << line;
    }
}

TEST_F(KffToolTest, IdentifyNamesEachFilesFormat) {
    const std::string bmp = Make("a.bmp", "bmp3:");
    const std::string os2 = Make("b.bmp", "bmp2:");
    // The OS/2 variant has no number of its own and is reported as format 3 like the Windows one.
    // The PPM source is there for the exit status: one file of unknown format would turn it into
    // 1.
    const SRun run = Kff("identify '" + bmp + "' '" + os2 + "' '" + m_source + "'");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, bmp + ": Windows Bitmap (3)")) << run.out;
    EXPECT_TRUE(Contains(run.out, os2 + ": Windows Bitmap (3)")) << run.out;
    const SRun missing = Kff("identify '" + m_dir.File("missing.bmp") + "'");
    EXPECT_NE(missing.status, 0);
    EXPECT_TRUE(Contains(missing.out, "error 201")) << missing.out;
}

TEST_F(KffToolTest, InfoReportsWhatTheDecoderDelivered) {
    struct SCase {
        const char* name;
        const char* options;
        // bits is the depth of the pixels as delivered, stored the depth in the file. They part
        // where the decoder converts: the alpha file stores 32 bits and the RGB565 file 16, and
        // both arrive as 24. The OS/2 file differs from the others in its variant, the RLE file in
        // its compression.
        int bits, stored, variant, compression;
    } cases[] = {
        {"rle8.bmp", "-colors 100 -type Palette -compress RLE -density 72 -units PixelsPerInch bmp3:", 8, 8, 11, 8},
        {"os2.bmp", "bmp2:", 24, 24, 10, 1},
        {"alpha.bmp", "-alpha set bmp:", 24, 32, 11, 1},
        {"565.bmp", "-define bmp:subtype=RGB565 bmp:", 24, 16, 11, 1},
    };
    for (const SCase& c : cases) {
        const std::string path = Make(c.name, c.options);
        const SRun text = Kff("info '" + path + "'");
        ASSERT_EQ(text.status, 0) << text.out;
        EXPECT_TRUE(Contains(text.out, "37 x 23")) << text.out;
        EXPECT_TRUE(Contains(text.out, "Windows Bitmap")) << text.out;

        const SRun json = Kff("info --json '" + path + "'");
        ASSERT_EQ(json.status, 0) << json.out;
        EXPECT_EQ(JsonField(json.out, "d['width'], d['height'], d['bitDepth'], d['storedBitDepth']"),
                  "37 23 " + std::to_string(c.bits) + " " + std::to_string(c.stored) + "\n")
            << c.name << ": " << json.out;
        EXPECT_EQ(JsonField(json.out, "d['format']['id'], d['format']['variant'], d['format']['compression']"),
                  "3 " + std::to_string(c.variant) + " " + std::to_string(c.compression) + "\n")
            << c.name;
        // The depth under 'image' has to agree with the top-level bitDepth. The other fields must
        // be present though empty, also for alpha.bmp, whose fourth byte per pixel is not reported
        // as an alpha channel.
        EXPECT_EQ(JsonField(json.out,
                            "d['image']['bitsPerPixel'], d['layers'], d['alphaChannels'], d['selection'], "
                            "d['creator'], d['exif']"),
                  std::to_string(c.bits) + " [] [] None {} []\n")
            << c.name;
    }
    // ImageMagick stores 72 per inch as 2834 per metre, delivered as 2834 x 0.0254 + 0.4.
    const SRun json = Kff("info --json '" + m_dir.File("rle8.bmp") + "'");
    // 2834 x 0.0254 is 71.9836, and adding 0.4 gives 72.3836. Rounding to four places keeps
    // floating-point noise out of the comparison. The file is the one the loop above made for its
    // first case.
    EXPECT_EQ(JsonField(json.out, "round(d['resolution']['value'], 4), d['resolution']['unit']"), "72.3836 inch\n")
        << json.out;
}

TEST_F(KffToolTest, ConvertKeepsPixelsAndTheSourcesOptions) {
    struct SCase {
        const char* name;
        const char* options;
        // A palette file stays a palette file of the same kind: the RLE input must come out with
        // compression 1, the uncompressed ones with 0, and the OS/2 input with its 12-byte header
        // instead of the 40-byte one.
        uint32_t headerSize, compression;  // of the converted file
    } cases[] = {
        {"c24.bmp", "bmp3:", 40, 0},
        {"c8.bmp", "-colors 100 -type Palette -compress none bmp3:", 40, 0},
        {"crle.bmp", "-colors 100 -type Palette -compress RLE bmp3:", 40, 1},
        {"c4.bmp", "-colors 12 -type Palette -compress none bmp3:", 40, 0},
        {"c1.bmp", "-type Bilevel bmp3:", 40, 0},
        {"cos2.bmp", "-colors 100 -type Palette bmp2:", 12, 0},
        {"calpha.bmp", "-alpha set bmp:", 40, 0},
    };
    for (const SCase& c : cases) {
        const std::string in = Make(c.name, c.options);
        const std::string out = m_dir.File(std::string("out-") + c.name);
        const SRun run = Kff("convert '" + in + "' '" + out + "'");
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.out;
        const std::vector<uint8_t> f = kff_test::ReadBytes(out);
        // 54 bytes are the 14-byte file header and a 40-byte info header. The check is fatal
        // because the reads at offsets 14 and 30 below index the vector directly.
        ASSERT_GT(f.size(), 54u) << c.name;
        EXPECT_EQ(bmp_test::Get32(&f[14]), c.headerSize) << c.name;
        // Only the 40-byte header has a compression field at offset 30. With the 12-byte header
        // the headers end at 14 + 12 = 26, so the same offset already lies in the palette.
        if (c.headerSize == 40) {
            EXPECT_EQ(bmp_test::Get32(&f[30]), c.compression) << c.name;
        }
        const std::vector<uint8_t> expected = Pixels(in);
        // An empty vector stands for a failed reading, and two of them would compare equal, so the
        // input's pixels must be there before the comparison counts.
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(Pixels(out) == expected) << c.name;
    }
    // The format by name, whatever the extension.
    const std::string named = m_dir.File("named.dat");
    const SRun run = Kff("convert '" + m_dir.File("c24.bmp") + "' '" + named + "' --format bmp");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Pixels(named) == Pixels(m_dir.File("c24.bmp")));
}

TEST_F(KffToolTest, ErrorsGoToStandardErrorWithTheirCode) {
    std::vector<uint8_t> bad = bmp_test::MakeBmp(bmp_test::SBmpFields{});
    // Offset 28 is the low byte of the 16-bit depth field, 14 bytes into the info header that
    // starts at offset 14. The rest of the file stays as MakeBmp built it, so the depth is the one
    // thing changed.
    bad[28] = 2;  // two bits per pixel
    const std::string badPath = m_dir.File("bad.bmp");
    kff_test::WriteBytes(badPath, bad);
    // A placeable metafile's header: a format identification knows and this build does not read.
    const std::string unread = m_dir.File("unread.wmf");
    kff_test::WriteBytes(unread, {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x10, 0, 0xA0, 5, 0, 0, 0, 0,
                                  0, 0, 1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The last two cases pair the undecodable BMP with an output whose format cannot be settled.
    // They expect 103 for the output and not the 300 that the same input gives elsewhere, so the
    // choice of output format must not depend on decoding the input first.
    struct SCase {
        std::string args;
        std::string message;
    } cases[] = {
        {"info '" + badPath + "'", "error 300"},
        {"convert '" + badPath + "' '" + m_dir.File("x.bmp") + "'", "error 300"},
        {"info '" + m_dir.File("missing.bmp") + "'", "error 201"},
        {"info '" + unread + "'", "error 103"},
        {"convert '" + unread + "' '" + m_dir.File("y.bmp") + "'", "error 103"},
        {"convert '" + badPath + "' '" + m_dir.File("z.xyz") + "'", "error 103"},
        {"convert '" + badPath + "' '" + m_dir.File("z.bmp") + "' --format nothing", "error 103"},
    };
    for (const SCase& c : cases) {
        const SRun run = Kff(c.args);
        EXPECT_NE(run.status, 0) << c.args;
        EXPECT_TRUE(Contains(run.out, c.message)) << c.args << ": " << run.out;
    }
    // Standard output stays clean: the message is on standard error.
    const std::string out = RunToolCapture(std::string("'") + KFF_TOOL + "' info '" + badPath + "' 2>/dev/null");
    // Kff's captured text holds the error messages too, so it cannot tell the two streams apart.
    // This run goes to the tool directly with standard error discarded, and anything left would
    // have come through standard output.
    EXPECT_TRUE(out.empty()) << out;
    // A usage error is an error (status 2 means written with warnings).
    EXPECT_EQ(Kff("").status, 1);
    EXPECT_EQ(Kff("frobnicate").status, 1);
}

}  // namespace

namespace {

using kff_run::FormatsLine;

TEST_F(KffToolTest, FormatsListsNamedFormatsAndAllOfThemOnRequest) {
    const SRun named = Kff("formats");
    const SRun all = Kff("formats --all");
    ASSERT_EQ(named.status, 0) << named.out;
    ASSERT_EQ(all.status, 0) << all.out;
    // Placeholders ("Format 1", and those named "None", shown by their number) only with --all.
    for (const char* placeholder : {"Format 1 ", "format 107 "}) {
        // The space at the end of each placeholder is part of the check: without it "Format 1"
        // would also be found in a name such as "Format 12".
        EXPECT_FALSE(Contains(named.out, placeholder)) << named.out;
        EXPECT_TRUE(Contains(all.out, placeholder)) << all.out;
    }
    // FormatsLine gives an empty string when no row has the number, so this pair checks the row
    // itself and not just the text of its name.
    EXPECT_TRUE(FormatsLine(named.out, 1).empty());
    EXPECT_FALSE(FormatsLine(all.out, 1).empty());
    // Every row listed by default has extensions; a format with only a filter name keeps it.
    EXPECT_TRUE(Contains(FormatsLine(named.out, 106), "MPEG Audio")) << named.out;
    EXPECT_TRUE(Contains(FormatsLine(named.out, 14), "rw")) << named.out;
    EXPECT_TRUE(Contains(FormatsLine(named.out, 14), "dib")) << named.out;
    EXPECT_EQ(Kff("formats --bogus").status, 1);
}

// The extensions `formats` shows for a written format are the ones convert writes, and no other.
TEST_F(KffToolTest, ConvertWritesExactlyTheExtensionsFormatsLists) {
    const std::string listing = Kff("formats").out;
    struct SCase {
        const char* extension;
        int format;  // whose row must list the extension as written; 0: none writes it
        // This need not be the number of the row that wrote the file: a .DIB is written by format
        // 14, yet its contents are those of a BMP and are identified as format 3.
        const char* identified;
        bool bilevel = false;  // from a picture of the size and kind a CompuServe picture holds
    } cases[] = {
        {"bmp", 3, "Windows Bitmap (3)"},
        // The extension a BMP may carry as well names a CompuServe picture first.
        {"rle", 48, "CompuServe RLE (48)", true},
        {"DIB", 14, "Windows Bitmap (3)"},
        {"png", 41, "Portable Network Graphics (41)"},
        {"tif", 52, "Tagged Image File (52)"},
        {"cgm", 0, nullptr},
    };
    const std::string colour = Make("src.bmp", "bmp3:");
    const std::string bilevel = m_dir.File("bilevel.bmp");
    // The fixture's 37 x 23 colour gradient does not suit the CompuServe case, so it gets its own
    // black and white picture of 256 x 192. The circle has its centre at 128,96 and passes through
    // 128,30, a radius of 66, so it spans rows 30 to 162 and stays inside the frame.
    ASSERT_EQ(RunTool(std::string(kConvert) + " -size 256x192 xc:white -fill black -draw 'circle 128,96 128,30' " +
                      "-monochrome -type bilevel bmp3:'" + bilevel + "'"),
              0);
    for (const SCase& c : cases) {
        const std::string& bmp = c.bilevel ? bilevel : colour;
        const std::string out = m_dir.File(std::string("written.") + c.extension);
        const SRun run = Kff("convert '" + bmp + "' '" + out + "'");
        // Nothing is written in this case, so the checks on the listing, the identification and
        // the pixels are passed over; identified is null here and must not be reached. The message
        // has to point to --format as the way on.
        if (c.format == 0) {
            EXPECT_EQ(run.status, 1) << c.extension;
            EXPECT_TRUE(Contains(run.out, "--format")) << run.out;
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.extension << ": " << run.out;
        const std::string line = FormatsLine(listing, c.format);
        EXPECT_TRUE(Contains(line, "rw")) << line;
        // The listing shows extensions in lower case, while the output keeps the case of the
        // table. "DIB" therefore also shows that convert picks the format whatever the case of the
        // extension.
        std::string lower = c.extension;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, and plain char may be signed.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The leading space ties the match to the start of a word, so an extension is not found at
        // the end of a longer one.
        EXPECT_TRUE(Contains(line, " " + lower)) << line;
        EXPECT_TRUE(Contains(Kff("identify '" + out + "'").out, c.identified)) << c.extension;
        // netpbm reads CompuServe pictures; ImageMagick takes .rle for another format.
        const std::string readable = c.bilevel ? out + ".pbm" : out;
        if (c.bilevel) {
            ASSERT_EQ(RunTool("cistopbm '" + out + "' > '" + readable + "'"), 0);
        }
        EXPECT_TRUE(Pixels(readable) == Pixels(bmp)) << c.extension;
    }
}

TEST_F(KffToolTest, VersionAndUsage) {
    const SRun version = Kff("--version");
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, newline included, so a change of the version number has to be
    // made here as well.
    EXPECT_EQ(version.out, "kff 10.1.0 (KelmFileFormats 10.1.0)\n");
    const SRun help = Kff("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Contains(help.out, "kff --version")) << help.out;
}

TEST_F(KffToolTest, IdentifyGivesFormatSizeAndDepthOfEachFile) {
    struct SCase {
        const char* name;
        const char* options;
        // The text after the file name: format with its number, size, then depth. The depth is
        // worded by count, "1 bit" but "8 bits".
        const char* expected;
    } cases[] = {
        {"i24.bmp", "bmp3:", "Windows Bitmap (3), 37 x 23, 24 bits per pixel"},
        {"i8.bmp", "-colors 100 -type Palette bmp3:", "Windows Bitmap (3), 37 x 23, 8 bits per pixel"},
        {"i1.bmp", "-type Bilevel bmp3:", "Windows Bitmap (3), 37 x 23, 1 bit per pixel"},
        // The pixels as delivered: RGB565 comes as 24-bit colour.
        {"i565.bmp", "-define bmp:subtype=RGB565 bmp:", "Windows Bitmap (3), 37 x 23, 24 bits per pixel"},
        {"i24.png", "PNG24:", "Portable Network Graphics (41), 37 x 23, 24 bits per pixel"},
        {"i8.png", "-colors 60 PNG8:", "Portable Network Graphics (41), 37 x 23, 8 bits per pixel"},
    };
    std::string files;
    // Each path gets its own quotes and a leading space, so the string can be put after the
    // command name or between other arguments, as both runs below do.
    for (const SCase& c : cases) files += " '" + Make(c.name, c.options) + "'";
    const SRun run = Kff("identify" + files);
    EXPECT_EQ(run.status, 0) << run.out;
    // The newline at the end of the expected text makes sure that nothing follows the depth on the
    // line.
    for (const SCase& c : cases)
        EXPECT_TRUE(Contains(run.out, m_dir.File(c.name) + ": " + c.expected + "\n")) << run.out;
    // A file too short for any signature, and one that is no image: errors, as
    // ImageMagick's identify has them, and the files around them are still named.
    const std::string tiny = m_dir.File("tiny");
    // These three bytes begin with the letters of a BMP file, so the case shows that the two
    // letters alone are not enough to be taken for one.
    kff_test::WriteBytes(tiny, {'B', 'M', 1});
    const std::string text = m_dir.File("notes.txt");
    kff_test::WriteBytes(text, std::vector<uint8_t>(100, 'x'));
    // The bad files stand first and last, so the good ones in between are reached only if the tool
    // carries on after an error. The status is still 1, although all the pictures are named.
    const SRun mixed = Kff("identify '" + tiny + "'" + files + " '" + text + "'");
    EXPECT_EQ(mixed.status, 1) << mixed.out;
    EXPECT_TRUE(Contains(mixed.out, "kff: " + tiny + ": error 103: not supported (not a known image format)\n"))
        << mixed.out;
    EXPECT_TRUE(Contains(mixed.out, "kff: " + text + ": error 103: not supported (not a known image format)\n"))
        << mixed.out;
    for (const SCase& c : cases) EXPECT_TRUE(Contains(mixed.out, m_dir.File(c.name) + ": " + c.expected)) << mixed.out;
}

// Inputs that are not readable image files: the system's reason, or a skip
// instead of a read that would block.
TEST_F(KffToolTest, InputsThatAreNotImageFilesSayWhy) {
    const std::string fifo = m_dir.File("pipe.bmp");
    // Nothing ever writes to this FIFO, so a plain open for reading would wait without end.
    // /dev/zero in the table is the opposite case: it opens at once, but its data never ends.
    ASSERT_EQ(RunTool("mkfifo '" + fifo + "'"), 0);
    const std::string tiny = m_dir.File("tiny.bmp");
    kff_test::WriteBytes(tiny, {'B', 'M'});
    const std::string text = m_dir.File("text.bmp");
    kff_test::WriteBytes(text, std::vector<uint8_t>(100, 'x'));
    struct SCase {
        std::string path;
        std::string message;
    } cases[] = {
        {m_dir.File("missing.bmp"), "error 201: cannot open the file (No such file or directory)"},
        {m_dir.Path(), "error 201: cannot open the file (Is a directory)"},
        {fifo, "skipped: a FIFO, not a regular file"},
        {"/dev/zero", "skipped: a character device, not a regular file"},
        {tiny, "error 103: not supported (not a known image format)"},
        {text, "error 103: not supported (not a known image format)"},
    };
    for (const SCase& c : cases)
        for (const std::string command : {"info", "convert"}) {
            // info takes the input alone, while convert also needs an output. That output has a
            // valid name, so the message must come from the input.
            const std::string out = command == "convert" ? " '" + m_dir.File("out.bmp") + "'" : "";
            // The timeout turns a blocking read into a failure instead of a hung test.
            const SRun run =
                kff_run::Shell("timeout 20 '" + std::string(KFF_TOOL) + "' " + command + " '" + c.path + "'" + out);
            // timeout ends with status 124 when the time runs out, so a status of 1 also shows
            // that the tool finished by itself.
            EXPECT_EQ(run.status, 1) << command << " " << c.path << ": " << run.out;
            EXPECT_TRUE(Contains(run.out, "kff: " + c.path + ": " + c.message)) << command << ": " << run.out;
        }
    // identify says the same of each of them.
    const SRun identify = Kff("identify '" + fifo + "' '" + m_dir.Path() + "' '" + tiny + "'");
    EXPECT_EQ(identify.status, 1);
    EXPECT_TRUE(Contains(identify.out, "skipped: a FIFO")) << identify.out;
    EXPECT_TRUE(Contains(identify.out, "(Is a directory)")) << identify.out;
    EXPECT_TRUE(Contains(identify.out, tiny + ": error 103: not supported (not a known image format)")) << identify.out;
}

TEST_F(KffToolTest, UnreadableFileGivesPermissionDenied) {
    const std::string path = Make("locked.bmp", "bmp3:");
    // The folder has to be open to other users. If nobody could not enter it, the tool would
    // report the same "Permission denied" because of the folder, and the test would pass without
    // ever touching the file's own mode.
    ASSERT_EQ(RunTool("chmod 0644 '" + path + "' && chmod 0755 '" + m_dir.Path() + "'"), 0);
    // Mode 0000 takes reading away from the owner too, so an ordinary user who runs the tests is
    // refused on a file of their own.
    ASSERT_EQ(RunTool("chmod 0000 '" + path + "'"), 0);
    // As root every file is readable: run the tool as nobody then.
    const std::string as = getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // Shell is used instead of Kff because the setpriv prefix has to come before the tool's path.
    // For an ordinary user the prefix is empty and the tool runs as that user.
    const SRun run = kff_run::Shell(as + "'" + KFF_TOOL + "' info '" + path + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.out, "kff: " + path + ": error 201: cannot open the file (Permission denied)")) << run.out;
}

TEST_F(KffToolTest, OutputsWithoutAFormatSuggestFormatOption) {
    const std::string in = Make("o.bmp", "bmp3:");
    struct SCase {
        std::string out;
        std::string message;
    } cases[] = {
        {m_dir.Path(),
         "error 201: cannot open the file (a directory: give the output a file name, whose extension or --format "
         "NAME picks the format)"},
        {m_dir.File("sub/"), "(a directory"},
        {m_dir.File("noext"), "(the name has no extension; name the format with --format NAME"},
        {m_dir.File(".hidden"), "(the name has no extension; name the format with --format NAME"},
        {m_dir.File("x.xyz"), "(no format of this build writes .xyz files; name the format with --format NAME"},
    };
    // The input is a good BMP throughout, so each failure comes from the output name. "sub/"
    // counts as a directory because of its final slash, though no such folder was made, and the
    // leading dot of ".hidden" does not start an extension.
    for (const SCase& c : cases) {
        const SRun run = Kff("convert '" + in + "' '" + c.out + "'");
        EXPECT_EQ(run.status, 1) << c.out;
        EXPECT_TRUE(Contains(run.out, c.message)) << run.out;
    }
    // The quotes hand the tool an empty argument. Without them the shell would drop it, and the
    // tool would see a missing output instead of an empty name.
    const SRun empty = Kff("convert '" + in + "' ''");
    EXPECT_EQ(empty.status, 1);
    EXPECT_TRUE(Contains(empty.out, "the output needs a name")) << empty.out;
    // With --format a name without extension is written.
    EXPECT_EQ(Kff("convert '" + in + "' '" + m_dir.File("noext") + "' --format png").status, 0);
    // With no extension to go by, identify has to find the format from the contents. The same path
    // was refused in the loop above, so the file comes from the run with --format.
    EXPECT_TRUE(Contains(Kff("identify '" + m_dir.File("noext") + "'").out, "Portable Network Graphics"));
    // A folder that is not there: the system's reason.
    const SRun missing = Kff("convert '" + in + "' '" + m_dir.File("none/x.bmp") + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Contains(missing.out, "(No such file or directory)")) << missing.out;
}

// A write cut off by the system (here a file-size limit, as a full disk would)
// says the system's reason, and the file it would have replaced stays whole.
TEST_F(KffToolTest, AWriteTheSystemCutsOffSaysWhyAndKeepsTheTarget) {
    // The converted file must be larger than the limit of one block set below. At 24 bits it takes
    // about 54 + 23 x 112 = 2630 bytes, which is past the limit whether the shell counts blocks of
    // 512 or 1024 bytes. The ignored signal is inherited by the programs the shell starts, so the
    // trap also holds for the tool.
    const std::string in = Make("w.bmp", "bmp3:");
    const std::string out = m_dir.File("kept.bmp");
    const std::vector<uint8_t> old = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
    ASSERT_TRUE(kff_test::WriteBytes(out, old));
    // Past the limit the write fails with EFBIG instead of the process being killed.
    const SRun run = kff_run::Shell("trap '' XFSZ; ulimit -f 1; '" + std::string(KFF_TOOL) + "' convert '" + in + "' '" +
                                    out + "'");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(Contains(run.out, "error 203: write error (File too large)")) << run.out;
    // The old contents are seven bytes that are no picture, so even a partly written BMP in their
    // place would be noticed.
    EXPECT_EQ(kff_test::ReadBytes(out), old);
    // The -A option also lists names that start with a dot, where a temporary file could hide.
    // grep ends with status 1 when it finds nothing, so the printed count is compared and not the
    // status.
    EXPECT_EQ(kff_test::RunToolCapture("ls -A '" + m_dir.Path() + "' | grep -c tmp"), "0\n");
}

TEST_F(KffToolTest, InfoTakesSeveralFiles) {
    const std::string a = Make("s1.bmp", "bmp3:");
    const std::string b = Make("s2.bmp", "-colors 100 -type Palette bmp3:");
    const SRun text = Kff("info '" + a + "' '" + b + "'");
    EXPECT_EQ(text.status, 0) << text.out;
    // Each file's block opens with its path on a line of its own, followed at once by the format
    // line, so the text of two files can be told apart.
    EXPECT_TRUE(Contains(text.out, a + "\n  format:")) << text.out;
    EXPECT_TRUE(Contains(text.out, b + "\n  format:")) << text.out;
    const SRun json = Kff("info --json '" + a + "' '" + b + "'");
    EXPECT_EQ(json.status, 0) << json.out;
    // With several files the JSON is an array in the order of the arguments, while a single file
    // gives a bare object, as in the other tests. The split drops the folder, whose name changes
    // from run to run. Both files have 8 bits per sample; only the bits per pixel tell colour (24)
    // from palette (8).
    EXPECT_EQ(JsonField(json.out,
                        "[(f['file'].split('/')[-1], f['width'], f['image']['bitsPerPixel'], "
                        "f['image']['bitsPerSample']) for f in d]"),
              "[('s1.bmp', 37, 24, 8), ('s2.bmp', 37, 8, 8)]\n")
        << json.out;
}

}  // namespace
