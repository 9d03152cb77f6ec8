// DecodeEPS on documents other programs wrote (ImageMagick, Ghostscript's
// eps2write, epstool's DOS binary EPS, fig2dev, multi-page and encrypted PDF
// from qpdf), each page compared with Ghostscript's own rendering of the
// document at the same size; the password and the interpreter's failures;
// and documents that try to hang the interpreter, to take more memory than
// any image may, or to write files and run commands.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "platform/controls/UserInterface.h"
#include "platform/mfc/Dialog.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/postscript/VordaPS.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"
#include "vector/eps/EpsCodec.h"
#include "vector/tests/EpsReadSupport.h"
#include "vector/tests/EpsTestSupport.h"

namespace {

using eps_read_test::CEpsReadTest;
using eps_read_test::ReadDib;
using eps_read_test::SDib;
using eps_test::Bytes;
using eps_test::ReadPnm;
using eps_test::SPicture;
using kff_test::RunTool;

constexpr const char* kGs = "/usr/bin/gs -q -dSAFER -dBATCH -dNOPAUSE";
// The smoothing the reader asks for unless in device mode.
constexpr const char* kSmooth = " -dTextAlphaBits=4 -dGraphicsAlphaBits=4";

// The defaults ask for colour at 72 dpi, one pixel a point. The tests use variant 151 for grey and
// 150 for one bit. bDialogs is the answer the host gives to the import flag query, and the
// password test needs it true before anything can be typed.
struct SRequest {
    int32_t nVariant = 152;
    int32_t nResolution = 72;
    uint8_t bWithAlpha = 0;
    uint8_t bDeviceMode = 0;
    bool bDialogs = false;
};

// alpha is filled only by deliveries of two blocks, a page and its transparency; when each page
// comes that way, alpha[i] belongs to pages[i]. nPageCount is the last number the decoder
// reported, 0 if it reported none, and is kept apart from pages.size() so that tests can check
// both.
struct SDecoded {
    QuorErrorCode eCode = eErrNone;
    std::vector<SDib> pages;
    std::vector<SDib> alpha;
    uint32_t nPageCount = 0;
};

// The pages of a DIB as RGB, top row first.
SPicture PictureOf(const SDib& dib) {
    SPicture p;
    p.nWidth = dib.header.biWidth;
    p.nHeight = dib.header.biHeight;
    // A DIB with a positive height starts with its bottom line, so the rows are taken from the
    // last one down to Row(0).
    for (int y = p.nHeight - 1; y >= 0; --y) {
        const uint8_t* row = dib.Row(y);
        for (int x = 0; x < p.nWidth; ++x) {
            // RGBQUAD lists blue, green, red, the order of a 24-bit pixel. Depths other than 24, 8
            // and 1 come out black.
            RGBQUAD c{};
            if (dib.header.biBitCount == 24) c = RGBQUAD{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
            if (dib.header.biBitCount == 8) c = dib.table[row[x]];
            if (dib.header.biBitCount == 1) c = dib.table[(row[x / 8] >> (7 - x % 8)) & 1];
            p.rgb.push_back(c.rgbRed);
            p.rgb.push_back(c.rgbGreen);
            p.rgb.push_back(c.rgbBlue);
        }
    }
    return p;
}

// How far two pictures of the same size are apart: the largest difference
// of a sample and the share of pixels that differ at all.
struct SDifference {
    bool bSameSize = false;
    int nLargest = 0;
    double dShare = 0;
};

SDifference Compare(const SPicture& a, const SPicture& b) {
    SDifference d;
    // Two empty pictures do not count as the same size, so a decoding and a reference that both
    // failed cannot pass as a match.
    d.bSameSize = a.nWidth == b.nWidth && a.nHeight == b.nHeight && a.rgb.size() == b.rgb.size() && !a.rgb.empty();
    if (!d.bSameSize) return d;
    size_t differing = 0;
    // nLargest looks at single samples, while a pixel counts once for dShare however many of its
    // samples differ: 10 differing pixels on a 200 by 100 page are a share of 0.0005.
    for (size_t i = 0; i < a.rgb.size(); i += 3) {
        int largest = 0;
        for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
        if (largest) ++differing;
        d.nLargest = std::max(d.nLargest, largest);
    }
    d.dShare = double(differing) / double(a.rgb.size() / 3);
    return d;
}

void ExpectExact(const SPicture& ours, const SPicture& reference, const std::string& what) {
    const SDifference d = Compare(ours, reference);
    // The ASSERT leaves this function only; the calling test goes on after a size mismatch.
    ASSERT_TRUE(d.bSameSize) << what << ": " << ours.nWidth << " x " << ours.nHeight << " against "
                             << reference.nWidth << " x " << reference.nHeight;
    EXPECT_EQ(d.nLargest, 0) << what << ": " << d.dShare * 100 << "% of the pixels differ";
}

// The box the document's comments give, in points (the finer one when it has both).
std::vector<double> BoxOf(const std::string& path) {
    const Bytes bytes = kff_test::ReadBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    // The finer key is tried first, and neither key is part of the other. A key whose value is not
    // four numbers, such as "(atend)", falls through to the next one.
    for (const char* key : {"%%HiResBoundingBox:", "%%BoundingBox:"}) {
        const size_t at = text.find(key);
        if (at == std::string::npos) continue;
        double b[4];
        if (std::sscanf(text.c_str() + at + std::strlen(key), "%lf %lf %lf %lf", &b[0], &b[1], &b[2], &b[3]) == 4)
            return {b[0], b[1], b[2], b[3]};
    }
    return {};
}

// The resolution that fits the box into the page's pixels, as Ghostscript takes it ("-rXxY").
std::string FittedResolution(const std::vector<double>& box, const SDib& page) {
    char text[96];
    // Each axis gets its own resolution. A box 100.5 points wide on a page of 101 pixels needs 101
    // / (100.5 / 72) = 72.358 dpi, not 72. `box` must hold its four numbers, so BoxOf's empty
    // result may not be passed on.
    std::snprintf(text, sizeof text, "-r%.9gx%.9g", page.header.biWidth / ((box[2] - box[0]) / 72.0),
                  page.header.biHeight / ((box[3] - box[1]) / 72.0));
    return text;
}

// The children this process has (none should outlive a request).
std::vector<std::string> Children() {
    std::vector<std::string> children;
    // Linux lists children under the thread that started them, so each task's file has to be read,
    // not only the main thread's.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return children;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const Bytes list = kff_test::ReadBytes(std::string("/proc/self/task/") + task->d_name + "/children");
        std::string text(list.begin(), list.end());
        if (text.find_first_not_of(" \n") != std::string::npos) children.push_back(text);
    }
    closedir(tasks);
    return children;
}

// The picture tests follow one path: a helper or an outside tool writes a document into m_dir,
// Decode passes it to DecodeEPS through a scripted host, Reference has Ghostscript render it, and
// ExpectExact compares the two.
class EpsReadInterop : public CEpsReadTest {
protected:
    void SetUp() override {
        CEpsReadTest::SetUp();
        eps_read_test::MakeProductKey();
    }

    SDecoded Decode(const std::string& path, const SRequest& r = {}) {
        SDecoded out;
        kff_test::CTestHost host;
        CQFileDisk file(path.c_str());
        host.Request().pFile = &file;
        std::snprintf(host.Request().szFileName, sizeof host.Request().szFileName, "%s", path.c_str());
        // The callbacks capture r and out by reference, which holds because the host does not
        // outlive this call. With -1 for the four edges, the tests expect the box the document
        // states.
        host.On(&tSFILECALLBACKS::lpfnGetEncodeParms,
                [&](SEncodeParms* p) {
                    p->nVariant = r.nVariant;
                    p->fEpsLeft = p->fEpsRight = p->fEpsBottom = p->fEpsTop = -1;
                    p->nEpsResolution = r.nResolution;
                    p->bEpsWithAlpha = r.bWithAlpha;
                    p->bEpsDeviceMode = r.bDeviceMode;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnSetPageCount, [&](uint32_t n) {
                    out.nPageCount = n;
                    return CErrorAutoThrow();
                });
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        host.SetAnswer(&tSFILECALLBACKS::lpfnQueryImportFlag, r.bDialogs);
        out.eCode = DecodeEPS(&host.Request());
        const std::vector<std::string>& calls = host.Calls();
        // The delivered blocks do not say which call brought them, so the call names are replayed
        // in order to tell them apart. A memory block is one page; a data buffer is a page and
        // then its transparency. Three pages with transparency use blocks 0 to 5, the pages being
        // 0, 2 and 4.
        size_t block = 0;
        for (const std::string& call : calls) {
            if (call == "lpfnPutMemoryBlock") {
                out.pages.push_back(ReadDib(host.DeliveredBlocks()[block++]));
            } else if (call == "lpfnPutDataBuffer") {
                out.pages.push_back(ReadDib(host.DeliveredBlocks()[block++]));
                out.alpha.push_back(ReadDib(host.DeliveredBlocks()[block++]));
            }
        }
        // Only after the blocks have been read into SDibs: the callers go on using the pages once
        // the deliveries are released.
        host.ReleaseDeliveries();
        // Runs for each Decode, failed ones included, so the tests of the time and memory limits
        // also show that the stopped interpreter is gone.
        EXPECT_TRUE(Children().empty()) << "an interpreter process outlived the request";
        return out;
    }

    // Ghostscript's rendering of `document`, with `options`, read back.
    SPicture Reference(const std::string& document, const std::string& options, const std::string& device = "ppmraw",
                       int page = 1) {
        const std::string out = m_dir.File("reference.pnm");
        // The references share one file name. Removing the old file keeps a failed run from being
        // compared with the previous picture; the empty result then counts as a mismatch in
        // Compare.
        std::remove(out.c_str());
        const std::string command = std::string(kGs) + " -sDEVICE=" + device + " " + options +
                                    " -dFirstPage=" + std::to_string(page) + " -dLastPage=" + std::to_string(page) +
                                    " -sOutputFile='" + out + "' '" + document + "'";
        EXPECT_EQ(RunTool(command), 0) << command;
        return ReadPnm(kff_test::ReadBytes(out));
    }

    // A picture ImageMagick makes, written by ImageMagick as `kind` ("eps2", "eps3").
    std::string ImageMagickEps(const std::string& kind) {
        const std::string png = m_dir.File("picture.png"), eps = m_dir.File(kind + ".eps");
        EXPECT_EQ(RunTool(std::string(kff_test::kConvert) +
                          " -size 64x48 gradient:red-blue -fill yellow -draw 'circle 32,24 40,30' "
                          "-fill black -draw 'rectangle 2,2 9,40' '" + png + "'"),
                  0);
        EXPECT_EQ(RunTool(std::string(kff_test::kConvert) + " '" + png + "' " + kind + ":'" + eps + "'"), 0);
        return eps;
    }

    // A PostScript document of text, curves and colours.
    std::string PostScript(const std::string& name, int pages = 1) {
        std::string ps = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 200 100\n%%Pages: " + std::to_string(pages) +
                         "\n%%EndComments\n<< /PageSize [200 100] >> setpagedevice\n";
        // Pages differ in text, circle and blue: page 3 has its text at y = 40, its circle at x =
        // 160 and a blue of 0.75. Swapped pages are therefore caught when the pictures are
        // compared.
        for (int p = 1; p <= pages; ++p) {
            ps += "%%Page: " + std::to_string(p) + " " + std::to_string(p) + "\n";
            ps += "/Times-Roman findfont 14 scalefont setfont 10 " + std::to_string(70 - 10 * p) +
                  " moveto (Page " + std::to_string(p) + " of a test) show\n";
            ps += "0.2 0.5 " + std::to_string(p / 4.0) + " setrgbcolor newpath " + std::to_string(100 + 20 * p) +
                  " 50 30 0 360 arc fill 0 0 1 setrgbcolor 3 setlinewidth 5 5 moveto 190 95 lineto stroke showpage\n";
        }
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(kff_test::WriteBytes(path, Bytes(ps.begin(), ps.end())));
        return path;
    }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(kff_test::WriteBytes(path, Bytes(text.begin(), text.end())));
        return path;
    }

    kff_test::CTempDir m_dir;
};

TEST_F(EpsReadInterop, ImageMagickEpsIsGhostscriptsPicture) {
    for (const std::string kind : {"eps2", "eps3"}) {
        const std::string eps = ImageMagickEps(kind);
        // ImageMagick writes the box as "-0 -0 64 48".
        const SDecoded colour = Decode(eps);
        ASSERT_EQ(colour.eCode, eErrNone) << kind;
        ASSERT_EQ(colour.pages.size(), 1u);
        EXPECT_EQ(colour.pages[0].header.biWidth, 64);
        ExpectExact(PictureOf(colour.pages[0]), Reference(eps, "-r72 -dEPSCrop" + std::string(kSmooth)), kind);
        SRequest grey;
        grey.nVariant = 151;
        grey.nResolution = 144;
        const SDecoded g = Decode(eps, grey);
        ASSERT_EQ(g.eCode, eErrNone);
        ExpectExact(PictureOf(g.pages[0]), Reference(eps, "-r144 -dEPSCrop" + std::string(kSmooth), "pgmraw"),
                    kind + " grey");
        // One bit is compared with a rendering without the smoothing options, unlike the colour
        // and grey ones.
        SRequest mono;
        mono.nVariant = 150;
        const SDecoded m = Decode(eps, mono);
        ASSERT_EQ(m.eCode, eErrNone);
        ExpectExact(PictureOf(m.pages[0]), Reference(eps, "-r72 -dEPSCrop", "pbmraw"), kind + " one bit");
    }
}

TEST_F(EpsReadInterop, Eps2WriteAndItsDosBinaryFormAreGhostscriptsPicture) {
    const std::string ps = PostScript("source.ps");
    const std::string eps = m_dir.File("eps2write.eps"), dos = m_dir.File("dos.eps");
    ASSERT_EQ(RunTool(std::string(kGs) + " -sDEVICE=eps2write -sOutputFile='" + eps + "' '" + ps + "'"), 0);
    ASSERT_EQ(RunTool("epstool --quiet --add-tiff-preview --device tiffg3 '" + eps + "' '" + dos + "'"), 0);
    // The DOS header begins with C5 D0 D3 C6, plain EPS with a percent sign. Without this check, a
    // wrapping that left the file plain would let the comparison below pass without touching the
    // binary form.
    ASSERT_EQ(kff_test::ReadBytes(dos)[0], 0xC5);
    const SDecoded plain = Decode(eps), binary = Decode(dos);
    ASSERT_EQ(plain.eCode, eErrNone);
    ASSERT_EQ(binary.eCode, eErrNone);
    // The same PostScript behind the binary header.
    ExpectExact(PictureOf(binary.pages[0]), PictureOf(plain.pages[0]), "DOS binary EPS");
    // eps2write's box is fractional: the page's whole pixels hold it at a
    // resolution of their own, at which Ghostscript cuts it out the same.
    const std::vector<double> box = BoxOf(eps);
    ASSERT_EQ(box.size(), 4u);
    // Guards the premise: with a box of whole points the fitted resolution could be plain 72, and
    // the last comparison would say nothing about fitting.
    EXPECT_NE(box[0], std::floor(box[0]));
    ExpectExact(PictureOf(plain.pages[0]),
                Reference(eps, FittedResolution(box, plain.pages[0]) + " -dEPSCrop" + kSmooth), "eps2write");
}

TEST_F(EpsReadInterop, Fig2devEpsIsGhostscriptsPicture) {
    const std::string fig = Write("drawing.fig",
                                  "#FIG 3.2\nLandscape\nCenter\nInches\nLetter\n100.00\nSingle\n-2\n1200 2\n"
                                  "2 2 0 1 0 4 50 -1 20 0.000 0 0 -1 0 0 5\n"
                                  "\t 1200 1200 3600 1200 3600 2400 1200 2400 1200 1200\n"
                                  "1 3 0 2 1 2 50 -1 20 0.000 1 0.0000 2400 1800 500 500 2400 1800 2900 1800\n"
                                  "4 0 0 50 -1 0 24 0.0000 4 270 1200 1200 3000 Hello\\001\n");
    const std::string eps = m_dir.File("drawing.eps");
    ASSERT_EQ(RunTool("fig2dev -L eps '" + fig + "' '" + eps + "'"), 0);
    for (int dpi : {72, 150}) {
        SRequest r;
        r.nResolution = dpi;
        const SDecoded d = Decode(eps, r);
        ASSERT_EQ(d.eCode, eErrNone);
        // At 150 the box is not whole pixels: the resolution that fits them is Ghostscript's too.
        ExpectExact(PictureOf(d.pages[0]),
                    Reference(eps, FittedResolution(BoxOf(eps), d.pages[0]) + " -dEPSCrop" + kSmooth),
                    "fig2dev at " + std::to_string(dpi));
    }
}

TEST_F(EpsReadInterop, DeviceModeRendersWithoutSmoothing) {
    // The document sets its own page to 200 by 100 points, so the reference needs no -dEPSCrop.
    const std::string ps = PostScript("source.ps");
    SRequest r;
    r.bDeviceMode = 1;
    const SDecoded d = Decode(ps, r);
    ASSERT_EQ(d.eCode, eErrNone);
    ExpectExact(PictureOf(d.pages[0]), Reference(ps, "-r72"), "device mode");
}

TEST_F(EpsReadInterop, MultiPagePdfWithRotationIsGhostscriptsPages) {
    // Three pages of 200 by 100 points. One copy has all of them turned by 90 degrees, the other
    // only page 2, so that there page 1's rotation and the page's own disagree.
    const std::string ps = PostScript("three.ps", 3);
    const std::string pdf = m_dir.File("three.pdf"), turned = m_dir.File("turned.pdf"), mixed = m_dir.File("mixed.pdf");
    ASSERT_EQ(RunTool(std::string(kGs) + " -sDEVICE=pdfwrite -sOutputFile='" + pdf + "' '" + ps + "'"), 0);
    ASSERT_EQ(RunTool("qpdf '" + pdf + "' --rotate=+90 '" + turned + "'"), 0);
    ASSERT_EQ(RunTool("qpdf '" + pdf + "' --rotate=+90:2 '" + mixed + "'"), 0);
    // Every page turned: as Ghostscript shows them (the warning has no user to ask: it goes on).
    const SDecoded t = Decode(turned);
    ASSERT_EQ(t.eCode, eErrNone);
    ASSERT_EQ(t.pages.size(), 3u);
    EXPECT_EQ(t.nPageCount, 3u);
    for (int p = 1; p <= 3; ++p) {
        EXPECT_EQ(t.pages[size_t(p - 1)].header.biWidth, 100);
        ExpectExact(PictureOf(t.pages[size_t(p - 1)]), Reference(turned, "-r72" + std::string(kSmooth), "ppmraw", p),
                    "turned page " + std::to_string(p));
    }
    // Page 1's rotation is every page's: page 2 of the mixed document comes
    // unturned. Ghostscript smoothed it turned, so a few edge pixels differ.
    const SDecoded m = Decode(mixed);
    ASSERT_EQ(m.eCode, eErrNone);
    ASSERT_EQ(m.pages.size(), 3u);
    // The reference is page 2 of the unturned PDF. The limits allow a difference of 64 levels, on
    // at most 0.2% of the pixels: 40 of the 20000.
    const SDifference mixedPage = Compare(PictureOf(m.pages[1]), Reference(pdf, "-r72" + std::string(kSmooth), "ppmraw", 2));
    ASSERT_TRUE(mixedPage.bSameSize);
    EXPECT_LE(mixedPage.nLargest, 64);
    EXPECT_LE(mixedPage.dShare, 0.002);
    // With the transparency: opaque where Ghostscript painted, clear elsewhere.
    SRequest alpha;
    alpha.bWithAlpha = 1;
    const SDecoded a = Decode(turned, alpha);
    ASSERT_EQ(a.eCode, eErrNone);
    ASSERT_EQ(a.alpha.size(), 3u);
    // The alpha channel of Ghostscript's PNG is pulled out as a grey picture, so that the
    // transparency can be compared like a page: 255 is opaque, 0 is clear.
    const std::string png = m_dir.File("alpha.png"), extracted = m_dir.File("alpha.pgm");
    ASSERT_EQ(RunTool(std::string(kGs) + " -sDEVICE=pngalpha -r72" + kSmooth + " -dFirstPage=2 -dLastPage=2 "
                      "-sOutputFile='" + png + "' '" + turned + "'"),
              0);
    ASSERT_EQ(RunTool(std::string(kff_test::kConvert) + " '" + png + "' -alpha extract '" + extracted + "'"), 0);
    ExpectExact(PictureOf(a.alpha[1]), ReadPnm(kff_test::ReadBytes(extracted)), "transparency of page 2");
    ExpectExact(PictureOf(a.pages[1]), PictureOf(t.pages[1]), "page 2 with its transparency");
}

TEST_F(EpsReadInterop, EncryptedPdfOpensWithItsPasswordOnly) {
    const std::string ps = PostScript("source.ps");
    const std::string pdf = m_dir.File("plain.pdf"), locked = m_dir.File("locked.pdf");
    ASSERT_EQ(RunTool(std::string(kGs) + " -sDEVICE=pdfwrite -sOutputFile='" + pdf + "' '" + ps + "'"), 0);
    ASSERT_EQ(RunTool("qpdf --encrypt user owner 256 -- '" + pdf + "' '" + locked + "'"), 0);
    // Three ways through the password question: no dialog to ask with, a wrong answer, the right
    // one. The first two end with different codes and deliver no page.
    struct {
        bool dialogs;
        const char* typed;
        QuorErrorCode code;
    } cases[] = {{false, "", eErrPasswordRefused}, {true, "wrong", eErrFileRead}, {true, "user", eErrNone}};
    for (const auto& c : cases) {
        // The script types into control 5001 only in the dialog with template 5000 and confirms
        // any other dialog as it is. It holds a reference to c, so it may not outlive this pass of
        // the loop. ui is declared before scope, so that scope is destroyed first.
        CScriptedUserInterface ui;
        ui.SetDialogScript([&](CDialog& d) {
            if (d.GetTemplateId() == 5000) d.SetDlgItemText(5001, c.typed);
            d.OnOK();
        });
        CUserInterfaceScope scope(&ui);
        SRequest r;
        r.bDialogs = c.dialogs;
        const SDecoded d = Decode(locked, r);
        EXPECT_EQ(d.eCode, c.code) << c.typed;
        if (c.code != eErrNone) {
            EXPECT_TRUE(d.pages.empty());
            continue;
        }
        // Behind its password the document's box is not known beforehand: it takes the Letter page.
        ASSERT_EQ(d.pages.size(), 1u);
        ExpectExact(PictureOf(d.pages[0]),
                    Reference(locked, "-sPDFPassword=user -r72 -g612x792 -dFIXEDMEDIA" + std::string(kSmooth)),
                    "encrypted page");
    }
}

TEST_F(EpsReadInterop, InterpreterFailureKeepsItsTextAndThePagesBefore) {
    // An interpreter error before the first page gives eErrPasswordRefused. The tests of the time,
    // memory and file limits expect the same code, so they tell the causes apart by the stored
    // text.
    const std::string first = Write("first.ps", "%!PS\n/Helvetica findfont 12 scalefont setfont\nnosuchthing\n");
    const SDecoded f = Decode(first);
    EXPECT_EQ(f.eCode, eErrPasswordRefused);
    EXPECT_EQ(eps_read_test::StoredErrorText(), "undefined in nosuchthing");
    // The page shown before the error is kept: adding a string to a number fails after showpage,
    // yet the request ends with eErrNone and a count of one.
    const std::string second = Write("second.ps", "%!PS\n0 0 72 72 rectfill showpage\n1 0 add (x) add\n");
    const SDecoded s = Decode(second);
    EXPECT_EQ(s.eCode, eErrNone);
    EXPECT_EQ(s.pages.size(), 1u);
    EXPECT_EQ(s.nPageCount, 1u);
    // Runs to its end without an error but also without a page, which gives eErrFileRead and not
    // the code of an interpreter error.
    const std::string empty = Write("empty.ps", "%!PS\n% nothing is shown\n");
    EXPECT_EQ(Decode(empty).eCode, eErrFileRead);
}

TEST_F(EpsReadInterop, HangingDocumentIsStoppedAtTheTimeLimit) {
    // The old limit is put back at the end of the test. The checks in between are EXPECTs; an
    // ASSERT would return early and leave 1.5 seconds to the tests that follow.
    const auto before = postscript_test::SetTimeLimit(std::chrono::milliseconds(1500));
    const std::string loop = Write("loop.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 72 72\n%%EndComments\n{ } loop\n");
    const std::string nobox = Write("nobox.ps", "%!PS\n{ 1 pop } loop\n");
    for (const std::string& path : {loop, nobox}) {
        const auto start = std::chrono::steady_clock::now();
        const SDecoded d = Decode(path);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(d.eCode, eErrPasswordRefused) << path;
        // One step's limit (the box of the second is looked for first, and
        // takes the limit; the page is then not tried again).
        EXPECT_LT(took, std::chrono::milliseconds(6000)) << path;
        EXPECT_NE(eps_read_test::StoredErrorText().find("busy for more than"), std::string::npos);
    }
    postscript_test::SetTimeLimit(before);
}

TEST_F(EpsReadInterop, GreedyDocumentIsStoppedAtTheMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The condition is nested and not joined with &&, because a compiler without __has_feature
    // could not parse the call.
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit allows";
#endif
#endif
    // 256 << 20 is 256 MB. The document below puts the previous chain and a new 60000-byte string
    // into an array 20000 times, so the strings stay reachable and garbage collection cannot free
    // them. The old value is put back before the checks.
    const uint64_t memoryBefore = postscript_test::SetWorkingMemory(uint64_t(256) << 20);
    // Keeps every string it makes: 1.2 GB if nothing stops it, then a page.
    const std::string greedy =
        Write("greedy.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 72 72\n%%EndComments\n"
                            "/chain null def 1 1 20000 { pop /chain [ chain 60000 string ] def } for\n"
                            "0 0 72 72 rectfill showpage\n");
    const auto start = std::chrono::steady_clock::now();
    const SDecoded d = Decode(greedy);
    const auto took = std::chrono::steady_clock::now() - start;
    postscript_test::SetWorkingMemory(memoryBefore);
    EXPECT_EQ(d.eCode, eErrPasswordRefused);
    EXPECT_TRUE(d.pages.empty());
    EXPECT_NE(eps_read_test::StoredErrorText().find("VMerror"), std::string::npos) << eps_read_test::StoredErrorText();
    // Refused when the memory ran out, long before the time limit (a minute).
    EXPECT_LT(took, std::chrono::milliseconds(30000));
    // No interpreter process this program has had grew much past the limit
    // (the page buffers the interpreter is given come on top).
    rusage children{};
    // Covers the children already waited for, reference runs of earlier tests among them, and
    // reports the largest one, in kilobytes on Linux: 600 * 1024 is 600 MB.
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 600L * 1024) << "kilobytes";
}

TEST_F(EpsReadInterop, HugeBoxesAreRefusedBeforeAnythingIsMade) {
    const std::string huge = Write("huge.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 900000 900000\n"
                                               "%%EndComments\n0 0 moveto 900000 900000 lineto stroke\n");
    // Cleared just before Decode so that the largest allocation is this request's own. At 72 dpi
    // the page would need 900000 * 900000 * 3 bytes, about 2.4 TB; the refusal must come without a
    // single allocation of 1 MB.
    qmm_test::Reset();
    const SDecoded d = Decode(huge);
    EXPECT_EQ(d.eCode, eErrImageTooLarge);
    EXPECT_LT(qmm_test::LargestAllocation(), size_t(1) << 20);
    // What the driver refuses for all pages together holds for a page the host may not take.
    SRequest r;
    // 6000 points at 400 dpi are 33333 pixels, while 10 points are about 56 rows. The page would
    // take only a few megabytes and is still refused, so its bytes alone do not decide.
    r.nResolution = 400;
    const std::string wide = Write("wide.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 6000 10\n%%EndComments\n");
    EXPECT_EQ(Decode(wide, r).eCode, eErrImageTooLarge);
}

TEST_F(EpsReadInterop, DocumentsMayNotWriteFilesOrRunCommands) {
    const std::string target = m_dir.File("written.txt"), ran = m_dir.File("ran.txt");
    const std::string writes =
        Write("writes.ps", "%!PS\n(" + target + ") (w) file dup (x) writestring closefile 0 0 9 9 rectfill showpage\n");
    const std::string commands =
        Write("commands.ps", "%!PS\n(%pipe%touch " + ran + ") (w) file closefile 0 0 9 9 rectfill showpage\n");
    const std::string reads = Write("reads.ps", "%!PS\n(/etc/passwd) (r) file 99 string readstring pop pop showpage\n");
    for (const std::string& path : {writes, commands, reads}) {
        const SDecoded d = Decode(path);
        EXPECT_EQ(d.eCode, eErrPasswordRefused) << path;
        // The error code is the one other interpreter errors give, so the stored text has to name
        // the refused access.
        EXPECT_NE(eps_read_test::StoredErrorText().find("invalidfileaccess"), std::string::npos)
            << path << ": " << eps_read_test::StoredErrorText();
    }
    // Looks for the effects themselves: an error reported only after the file was made or the
    // command had run would still fail here.
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    EXPECT_NE(access(ran.c_str(), F_OK), 0);
    // Scratch files go into the interpreter's own folder, which goes with it.
    const std::string scratch =
        Write("scratch.ps", "%!PS\n(scratch) (w) .tempfile exch pop closefile 0 0 9 9 rectfill showpage\n");
    // TMPDIR is pointed at an empty folder of the test's own, so that any file found there
    // afterwards comes from this request.
    const std::string temp = m_dir.File("temp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    const char* before = std::getenv("TMPDIR");
    // Copied at once, since setenv may invalidate the pointer getenv gave. A TMPDIR that was empty
    // is put back as unset.
    const std::string saved = before ? before : "";
    setenv("TMPDIR", temp.c_str(), 1);
    const SDecoded d = Decode(scratch);
    if (saved.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_EQ(d.eCode, eErrNone);
    DIR* folder = opendir(temp.c_str());
    ASSERT_NE(folder, nullptr);
    int entries = 0;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') ++entries;
    closedir(folder);
    EXPECT_EQ(entries, 0) << "the interpreter left files behind";
}

TEST_F(EpsReadInterop, OwnEpsComesBackAsItsPixels) {
    eps_test::SDibSpec spec;
    spec.nWidth = 40;
    spec.nHeight = 24;
    spec.nBits = 24;
    for (int y = 0; y < spec.nHeight; ++y) {
        Bytes row(3 * size_t(spec.nWidth));
        // Neighbouring bytes differ by 7 and rows by 29, modulo 256, so a shifted, flipped or
        // colour-swapped picture does not match: i = 3 in row 1 gives 21 + 29 = 50.
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + y * 29);
        spec.rows.push_back(row);
    }
    const std::string eps = m_dir.File("own.eps");
    {
        // The inner scope ends host and file before Decode opens the same path.
        kff_test::CTestHost host;
        CQFileDisk file(eps.c_str());
        host.Request().pFile = &file;
        eps_test::ServeImage(host, eps_test::MakeDib(spec), eps_test::SEpsOptions{});
        ASSERT_EQ(EncodeEPS(&host.Request()), eErrNone);
    }
    const SDecoded d = Decode(eps);
    ASSERT_EQ(d.eCode, eErrNone);
    SPicture source;
    source.nWidth = spec.nWidth;
    source.nHeight = spec.nHeight;
    // Turns blue, green, red into red, green, blue, with rows[0] staying the top line. The sizes
    // agree only if the default options write one pixel a point, since Decode reads at 72 dpi.
    for (const Bytes& row : spec.rows)
        for (size_t x = 0; x < row.size(); x += 3) source.rgb.insert(source.rgb.end(), {row[x + 2], row[x + 1], row[x]});
    ExpectExact(PictureOf(d.pages[0]), source, "the writer's picture");
}

}  // namespace
