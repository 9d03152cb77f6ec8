// The host tool reading EPS, PostScript and PDF: documents found by their
// headers whatever their names, rendered at --dpi and compared with
// Ghostscript's own rendering; the pages of a PDF as the native format's
// layers or one by one with --page; a protected PDF with --password, and
// without one when no terminal can ask for it; and nothing of what a
// document prints reaches the tool's own output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::KffOut;
using kff_run::SRun;
using kff_test::RunTool;
using Bytes = std::vector<uint8_t>;

constexpr const char* kGs = "gs -q -dSAFER -dBATCH -dNOPAUSE";
// The smoothing the reader asks for.
constexpr const char* kSmooth = " -dTextAlphaBits=4 -dGraphicsAlphaBits=4";

class EpsReadKff : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(kff_test::WriteBytes(path, Bytes(text.begin(), text.end())));
        return path;
    }

    // Three pages of 200 x 100 points, each with its number in it, as a PDF.
    std::string ThreePagePdf() {
        std::string ps = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 200 100\n%%Pages: 3\n%%EndComments\n"
                         "<< /PageSize [200 100] >> setpagedevice\n";
        for (int p = 1; p <= 3; ++p)
            ps += "%%Page: " + std::to_string(p) + " " + std::to_string(p) + "\n/Helvetica findfont 40 scalefont "
                  "setfont " + std::to_string(20 * p) + " 30 moveto (" + std::to_string(p) + ") show 0 0 1 "
                  "setrgbcolor 0 0 " + std::to_string(40 * p) + " 10 rectfill showpage\n";
        const std::string source = Write("three.ps", ps), pdf = m_dir.File("three.pdf");
        EXPECT_EQ(RunTool(std::string(kGs) + " -sDEVICE=pdfwrite -sOutputFile='" + pdf + "' '" + source + "'"), 0);
        return pdf;
    }

    // The RGB bytes of an image file, as ImageMagick reads it.
    Bytes Rgb(const std::string& image) {
        const std::string rgb = m_dir.File("pixels.rgb");
        EXPECT_EQ(RunTool(std::string(kff_test::kConvert) + " '" + image + "' -depth 8 rgb:'" + rgb + "'"), 0);
        return kff_test::ReadBytes(rgb);
    }

    // Ghostscript's rendering of one page with `options`, as RGB bytes.
    Bytes Reference(const std::string& document, const std::string& options, int page = 1) {
        const std::string ppm = m_dir.File("reference.ppm");
        EXPECT_EQ(RunTool(std::string(kGs) + " -sDEVICE=ppmraw " + options + " -dFirstPage=" + std::to_string(page) +
                          " -dLastPage=" + std::to_string(page) + " -sOutputFile='" + ppm + "' '" + document + "'"),
                  0);
        return Rgb(ppm);
    }

    kff_test::CTempDir m_dir;
};

TEST_F(EpsReadKff, DocumentsAreKnownByTheirHeaders) {
    const std::string eps = Write("drawing.dat", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 30 20\n%%EndComments\n"
                                                 "1 0 0 setrgbcolor 5 5 20 10 rectfill\n");
    const std::string ps = Write("letter", "%!PS\n0 0 10 10 rectfill showpage\n");
    const std::string pdf = ThreePagePdf();
    const std::string named = m_dir.File("named.bin");
    ASSERT_EQ(RunTool("cp '" + pdf + "' '" + named + "'"), 0);
    const SRun run = Kff("identify '" + eps + "' '" + ps + "' '" + named + "'");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "drawing.dat: Encapsulated PostScript, 30 x 20, 24 bits per pixel")) << run.out;
    EXPECT_TRUE(Contains(run.out, "letter: PostScript, ")) << run.out;
    EXPECT_TRUE(Contains(run.out, "named.bin: Portable Document Format, 200 x 100")) << run.out;
}

TEST_F(EpsReadKff, WhatTheDocumentPrintsStaysOutOfTheToolsStreams) {
    // Standard output carries the image itself here: a word of the interpreter's would spoil it.
    const std::string ps = Write("talk.ps", "%!PS\n(hello) print flush (%stderr) (w) file (there) writestring "
                                            "0 0 10 10 rectfill showpage (again) = /nosuchthing\n");
    const std::string bmp = m_dir.File("out.bmp"), err = m_dir.File("err.txt");
    ASSERT_EQ(kff_run::Shell("'" + std::string(KFF_TOOL) + "' convert '" + ps + "' - --format bmp > '" + bmp +
                             "' 2> '" + err + "'")
                  .status,
              0);
    EXPECT_TRUE(kff_test::ReadBytes(err).empty());
    EXPECT_EQ(kff_test::RunToolCapture(std::string(kff_test::kConvert) + " '" + bmp + "' -format '%w %h' info:"),
              "10 10");
}

TEST_F(EpsReadKff, ConvertRendersAtTheResolutionAsked) {
    const std::string png = m_dir.File("picture.png"), eps = m_dir.File("picture.eps");
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " -size 40x30 gradient:red-blue -fill yellow -draw "
                                                        "'circle 20,15 26,20' '" + png + "'"),
              0);
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " '" + png + "' eps2:'" + eps + "'"), 0);
    const std::string out = m_dir.File("out.png");
    const SRun run = Kff("convert '" + eps + "' '" + out + "' --dpi 144");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(KffOut("identify '" + out + "'").find("80 x 60") != std::string::npos, true);
    EXPECT_EQ(Rgb(out), Reference(eps, "-r144 -dEPSCrop" + std::string(kSmooth)));
    for (const char* bad : {"0", "40000", "x"}) {
        const SRun refused = Kff("convert '" + eps + "' '" + out + "' --dpi " + bad);
        EXPECT_EQ(refused.status, 1) << bad;
        EXPECT_TRUE(Contains(refused.out, "--dpi needs a resolution")) << refused.out;
    }
}

TEST_F(EpsReadKff, PdfPagesBecomeLayersOrOnePageWithPage) {
    const std::string pdf = ThreePagePdf();
    const std::string lmd = m_dir.File("pages.lmd");
    const SRun run = Kff("convert '" + pdf + "' '" + lmd + "'");
    ASSERT_EQ(run.status, 0) << run.out;
    // A layered copy keeps the layers as they came.
    const std::string psd = m_dir.File("pages.psd");
    ASSERT_EQ(Kff("convert '" + lmd + "' '" + psd + "'").status, 0);
    const std::string json = KffOut("info --json '" + psd + "'");
    EXPECT_EQ(kff_run::JsonEval(m_dir, json, "[(l['name'], l['visible']) for l in d['layers']]"),
              "[('Page 1', True), ('Page 2', False), ('Page 3', False)]\n")
        << json;
    // The document shows its first page.
    const std::string shown = m_dir.File("shown.png");
    ASSERT_EQ(Kff("convert '" + lmd + "' '" + shown + "'").status, 0);
    EXPECT_EQ(Rgb(shown), Reference(pdf, "-r72" + std::string(kSmooth), 1));
    for (int page : {2, 3}) {
        const std::string one = m_dir.File("page.png");
        ASSERT_EQ(Kff("convert '" + pdf + "' '" + one + "' --page " + std::to_string(page)).status, 0);
        EXPECT_EQ(Rgb(one), Reference(pdf, "-r72" + std::string(kSmooth), page)) << "page " << page;
    }
    const SRun beyond = Kff("convert '" + pdf + "' '" + m_dir.File("none.png") + "' --page 4");
    EXPECT_EQ(beyond.status, 1);
    EXPECT_TRUE(Contains(beyond.out, "no page 4: the file has 3")) << beyond.out;
}

TEST_F(EpsReadKff, ProtectedPdfTakesItsPassword) {
    const std::string pdf = ThreePagePdf(), locked = m_dir.File("locked.pdf");
    ASSERT_EQ(RunTool("qpdf --encrypt user owner 256 -- '" + pdf + "' '" + locked + "'"), 0);
    const std::string out = m_dir.File("out.png");
    const SRun opened = Kff("convert '" + locked + "' '" + out + "' --page 2 --password user");
    ASSERT_EQ(opened.status, 0) << opened.out;
    EXPECT_EQ(Rgb(out), Reference(locked, "-sPDFPassword=user -r72 -g612x792 -dFIXEDMEDIA" + std::string(kSmooth), 2));
    const SRun wrong = Kff("convert '" + locked + "' '" + out + "' --password guess");
    EXPECT_EQ(wrong.status, 1) << wrong.out;
    // No terminal to ask at: the tool says what it needs.
    const SRun none = Kff("convert '" + locked + "' '" + out + "' < /dev/null");
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_TRUE(Contains(none.out, "give its password with --password")) << none.out;
}

}  // namespace
