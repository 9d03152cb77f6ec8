// What kff asks of and tells its user: the encode options of the lossy
// writers and their defaults, pages left out, help and clear errors, the
// progress line of long work, and the files only the library read before
// (selection masks, DNG camera files).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TiffWriterScript.h"
#include "tests/support/Tools.h"
#include "tools/kff/KffProgress.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using kff_test::RunTool;
using kff_test::RunToolCapture;

// A selection mask of 13 x 7 grey levels at (5, 3), in byte runs of literals,
// and a DNG of 16-bit RGGB samples with the tags LibRaw and dcraw need.
const std::string kMakeFiles = std::string(kff_test::kTiffWriterPython) + R"PY(
import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
W, H = 13, 7
rows = [bytes(((x * 40 + y * 30) % 256) for x in range(W)) for y in range(H)]
open(d + 'mask.grey', 'wb').write(b''.join(rows))
stride = (W + 3) & ~3
dib = struct.pack('<IiiHHIIiiII', 40, W, H, 1, 8, 0, stride * H, 0, 0, 256, 256)
dib += b''.join(bytes([i, i, i, 0]) for i in range(256))
dib += b''.join(r.ljust(stride, b'\0') for r in reversed(rows))
packed = b''.join(bytes([len(dib[i:i + 128])]) + dib[i:i + 128] for i in range(0, len(dib), 128))
head = b'QUOR Selection Mask File\n\0' + struct.pack('<H', 1) + struct.pack('<iiii', 5, 3, 5 + W, 3 + H)
open(d + 'mask.sel', 'wb').write(head + struct.pack('<I', len(dib)) + packed)

Hd, Wd = 32, 48
y, x = np.mgrid[0:Hd, 0:Wd]
strip = ((x * 1000 + y * 700) % 60000 + 2048).astype('<u2').tobytes()
e = [ent(254, 4, [0]), ent(256, 4, [Wd]), ent(257, 4, [Hd]), ent(258, 3, [16]), ent(259, 3, [1]),
     ent(262, 3, [32803]), ent(271, 2, 'Kelm'), ent(272, 2, 'Testbench'), ent(277, 3, [1]), ent(278, 4, [Hd]),
     ent(284, 3, [1]), ent(33421, 3, [2, 2]), ent(33422, 1, [0, 1, 1, 2]), ent(50706, 1, [1, 4, 0, 0]),
     ent(50707, 1, [1, 1, 0, 0]), ent(50708, 2, 'Kelm Testbench'), ent(50714, 4, [2048]), ent(50717, 4, [62047]),
     ent(50721, 10, [(v, 10000) for v in [7171, -1986, -648, -8085, 15555, 2718, -2170, 2512, 7457]]),
     ent(50728, 5, [(1, 2), (1, 1), (1, 2)]), ent(50778, 3, [21])]
write_tiff(d + 'camera.dng', [(e, strip)])

yy, xx = np.mgrid[0:60, 0:80]
Image.fromarray(np.dstack([xx * 3, yy * 4, (xx + yy) * 2]).astype(np.uint8), 'RGB').save(d + 'photo.png')
)PY";

struct SOptionFiles {
    SOptionFiles() {
        const std::string d = dir.Path() + "/";
        const std::string script(kMakeFiles);
        ok = kff_test::WriteBytes(d + "make.py", std::vector<uint8_t>(script.begin(), script.end())) &&
             RunTool(std::string(kff_test::kPython) + " " + d + "make.py " + d) == 0 &&
             RunTool(std::string(kff_test::kConvert) + " " + d + "photo.png \\( " + d + "photo.png -negate \\) \\( " + d +
                     "photo.png -flip \\) " + d + "pages.tif") == 0;
    }
    static SOptionFiles& Get() {
        static SOptionFiles made;
        return made;
    }
    kff_test::CTempDir dir;
    bool ok = false;
};

class KffOptions : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SOptionFiles::Get().ok) << "the fixture tools failed"; }
    static std::string File(const std::string& name) { return SOptionFiles::Get().dir.File(name); }
    static std::string Identify(const std::string& format, const std::string& path) {
        return RunToolCapture("/usr/bin/identify -format '" + format + "' '" + path + "'");
    }
    kff_test::CTempDir m_dir;
};

// JPEG at quality 90 with 4:2:0 chroma unless asked otherwise, as ImageMagick
// reads the tables back (the writer's highest quality is 99); JPEG 2000
// lossless unless a quality is asked for.
TEST_F(KffOptions, QualityOfTheLossyWriters) {
    const std::string photo = File("photo.png");
    struct SCase {
        const char* options;
        const char* expected;
    } jpeg[] = {{"", "90 2x2,1x1,1x1"}, {"--quality 50", "50 2x2,1x1,1x1"}, {"--quality 100", "99 2x2,1x1,1x1"}};
    for (const SCase& c : jpeg) {
        const std::string out = m_dir.File("q.jpg");
        const SRun run = Kff("convert " + std::string(c.options) + " '" + photo + "' '" + out + "'");
        ASSERT_EQ(run.status, 0) << c.options << run.out;
        EXPECT_EQ(Identify("%Q %[jpeg:sampling-factor]", out), c.expected) << c.options;
    }
    const std::string lossless = m_dir.File("lossless.jp2"), lossy = m_dir.File("lossy.jp2");
    ASSERT_EQ(Kff("convert '" + photo + "' '" + lossless + "'").status, 0);
    ASSERT_EQ(Kff("convert --quality 20 '" + photo + "' '" + lossy + "'").status, 0);
    // OpenJPEG's own decoder reads them back: the default exact, the asked-for quality not.
    const auto same = [&](const std::string& jp2) {
        const std::string back = jp2 + ".png";
        if (RunTool("/usr/bin/opj_decompress -quiet -i '" + jp2 + "' -o '" + back + "' >/dev/null 2>&1") != 0) return std::string("?");
        return RunToolCapture(std::string(kff_test::kConvert) + " '" + photo + "' '" + back +
                              "' -metric AE -compare -format '%[distortion]' info:");
    };
    EXPECT_EQ(same(lossless), "0");
    EXPECT_NE(same(lossy), "0");
    EXPECT_LT(kff_test::ReadBytes(lossy).size(), kff_test::ReadBytes(lossless).size());
    // A quality for a writer that has none is a usage error.
    const SRun png = Kff("convert --quality 50 '" + photo + "' '" + m_dir.File("q.png") + "'");
    EXPECT_EQ(png.status, 1);
    EXPECT_TRUE(Contains(png.out, "--quality is for JPEG and JPEG 2000 output")) << png.out;
    EXPECT_EQ(Kff("convert --quality 0 '" + photo + "' '" + m_dir.File("q0.jpg") + "'").status, 1);
}

// A file takes one page: the others are named as left out unless a page was picked.
TEST_F(KffOptions, PagesLeftOutAreSaid) {
    const SRun all = Kff("convert '" + File("pages.tif") + "' '" + m_dir.File("first.png") + "'");
    EXPECT_EQ(all.status, 2) << all.out;
    EXPECT_TRUE(Contains(all.out, "warning: left out: 2 of the input's 3 pages")) << all.out;
    const SRun picked = Kff("convert --page 2 '" + File("pages.tif") + "' '" + m_dir.File("second.png") + "'");
    EXPECT_EQ(picked.status, 0) << picked.out;
    EXPECT_EQ(Kff("convert '" + File("photo.png") + "' '" + m_dir.File("one.png") + "'").status, 0);
}

TEST_F(KffOptions, HelpIsHelpAndErrorsSayWhat) {
    for (const char* args : {"help", "--help", "-h", "info --help", "convert a b --help", "tags -h"}) {
        const SRun run = kff_run::Shell(std::string("'") + KFF_TOOL + "' " + args + " 2>/dev/null");
        EXPECT_EQ(run.status, 0) << args;
        EXPECT_TRUE(Contains(run.out, "usage: kff formats")) << args << ": " << run.out;
    }
    // A path the request record cannot hold, on either side of a conversion.
    std::string folder = m_dir.Path();
    for (int i = 0; i < 3; ++i) folder += "/" + std::string(200, 'd');
    ASSERT_EQ(RunTool("mkdir -p '" + folder + "' && cp '" + File("photo.png") + "' '" + folder + "/in.png'"), 0);
    const std::string longPath = folder + "/in.png";
    for (const std::string& args : {"info '" + longPath + "'", "convert '" + longPath + "' '" + m_dir.File("o.png") + "'",
                                    "convert '" + File("photo.png") + "' '" + folder + "/out.png'"}) {
        const SRun run = Kff(args);
        EXPECT_EQ(run.status, 1) << args;
        EXPECT_TRUE(Contains(run.out, "the path is too long: ")) << run.out;
        EXPECT_TRUE(Contains(run.out, "the library takes paths of at most 512")) << run.out;
    }
    // A writer that does not take the image says which writer and what image.
    const SRun mac = Kff("convert '" + File("photo.png") + "' '" + m_dir.File("x.mac") + "'");
    EXPECT_EQ(mac.status, 1);
    EXPECT_TRUE(Contains(mac.out, "error 101: invalid parameter (the MacPaint writer does not write this image "
                                  "(80 x 60, 24 bits per pixel))"))
        << mac.out;
}

// Without its catalogue the tool says where it looked for it.
TEST_F(KffOptions, AMissingCatalogueIsSaid) {
    const std::string copy = m_dir.File("bin/kff");
    ASSERT_EQ(RunTool("mkdir -p '" + m_dir.File("bin") + "' && cp '" + std::string(KFF_TOOL) + "' '" + copy + "'"), 0);
    const SRun alone = kff_run::Shell("env -u KFF_LANGUAGE_DIR '" + copy + "' formats");
    EXPECT_EQ(alone.status, 2) << alone.out;
    EXPECT_TRUE(Contains(alone.out, "kff: warning: the text catalogue KelmFileFormatsrc.txt was not found in " +
                                        m_dir.File("bin/../share/KelmFileFormats")))
        << alone.out;
    const SRun named = kff_run::Shell("KFF_LANGUAGE_DIR='" + m_dir.Path() + "' '" + copy + "' formats");
    EXPECT_TRUE(Contains(named.out, "not found in KFF_LANGUAGE_DIR=" + m_dir.Path() + ":")) << named.out;
    // Beside the tool as installed, it is found.
    ASSERT_EQ(RunTool("mkdir -p '" + m_dir.File("share/KelmFileFormats") + "' && cp '" + std::string(KFF_SOURCE_DIR) +
                      "/resources/KelmFileFormatsrc.txt' '" + m_dir.File("share/KelmFileFormats/") + "'"),
              0);
    const SRun found = kff_run::Shell("env -u KFF_LANGUAGE_DIR '" + copy + "' formats");
    EXPECT_EQ(found.status, 0) << found.out;
    EXPECT_TRUE(Contains(found.out, "Portable Network Graphics")) << found.out;
}

// Selection masks read by their signature, whatever their name, as the grey
// mask the library gives, with the selection's place.
TEST_F(KffOptions, SelectionMasksAreRead) {
    const std::string unnamed = m_dir.File("mask.dat");
    ASSERT_EQ(RunTool("cp '" + File("mask.sel") + "' '" + unnamed + "'"), 0);
    const SRun identify = Kff("identify '" + File("mask.sel") + "' '" + unnamed + "'");
    EXPECT_EQ(identify.status, 0) << identify.out;
    EXPECT_TRUE(Contains(identify.out, File("mask.sel") + ": Selection mask, 13 x 7, 8 bits per pixel\n")) << identify.out;
    EXPECT_TRUE(Contains(identify.out, unnamed + ": Selection mask, 13 x 7, 8 bits per pixel\n")) << identify.out;
    const std::string json = kff_run::KffOut("info --json '" + unnamed + "'");
    EXPECT_EQ(kff_run::JsonEval(m_dir, json, "d['format']['name'], d['selection']['rect']"),
              "Selection mask {'left': 5, 'top': 3, 'right': 18, 'bottom': 10}\n");
    const std::string png = m_dir.File("mask.png");
    ASSERT_EQ(Kff("convert '" + unnamed + "' '" + png + "'").status, 0);
    EXPECT_EQ(RunToolCapture(std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; "
                             "print(Image.open(sys.argv[1]).convert('L').tobytes() == open(sys.argv[2], 'rb').read())\" '" +
                             png + "' '" + File("mask.grey") + "'"),
              "True\n");
    EXPECT_TRUE(Contains(kff_run::KffOut("formats"), "Selection mask")) << kff_run::KffOut("formats");
}

// A DNG file is a TIFF to the signature table; kff takes it as camera raw, by
// its DNG version tag whatever its name, as dcraw does.
TEST_F(KffOptions, DngFilesAreCameraRaw) {
    const std::string tiff = m_dir.File("camera.tif");
    ASSERT_EQ(RunTool("cp '" + File("camera.dng") + "' '" + tiff + "'"), 0);
    ASSERT_TRUE(Contains(RunToolCapture("/usr/bin/dcraw -i -v '" + tiff + "'"), "Camera: Kelm Testbench"));
    for (const std::string& path : {File("camera.dng"), tiff}) {
        const SRun run = Kff("identify '" + path + "'");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(Contains(run.out, path + ": Camera Raw (5), ")) << run.out;
        const std::string out = path + ".tif";
        ASSERT_EQ(Kff("convert '" + path + "' '" + out + "'").status, 0);
        // Developed as the kit's camera-raw path does, to the size kff reports.
        const std::string size = kff_run::JsonEval(m_dir, kff_run::KffOut("info --json '" + path + "'"),
                                                   "'%dx%d' % (d['width'], d['height'])");
        EXPECT_EQ(Identify("%[channels] %wx%h", out) + "\n", "srgb " + size) << path;
    }
}

// The progress line appears on a terminal once work has run a while, also
// when the codec reports no position, and goes when the work is done.
TEST(KffProgress, ShownOnATerminalOnlyAfterTheDelay) {
    int controller = -1, terminal = -1;
    ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    FILE* err = fdopen(terminal, "w");
    ASSERT_NE(err, nullptr);
    {
        kff::CProgressLine quick("reading quick", err, std::chrono::milliseconds(2000));
        quick.Callback()(50);
    }
    {
        kff::CProgressLine slow("writing slow.jp2", err, std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // no position reported
        slow.Callback()(40);
    }
    std::fflush(err);
    std::string shown;
    fcntl(controller, F_SETFL, fcntl(controller, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = read(controller, buffer, sizeof buffer)) > 0;) shown.append(buffer, size_t(n));
    EXPECT_FALSE(Contains(shown, "quick")) << shown;
    EXPECT_TRUE(Contains(shown, "writing slow.jp2 0s")) << shown;
    EXPECT_TRUE(Contains(shown, "writing slow.jp2  40% 0s")) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");
    std::fclose(err);
    close(controller);
    // Not a terminal: nothing at all.
    FILE* file = std::tmpfile();
    {
        kff::CProgressLine line("reading", file, std::chrono::milliseconds(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        line.Callback()(10);
    }
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
}

}  // namespace
