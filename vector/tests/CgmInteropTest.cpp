// CGM files written by GNU plotutils, read by DecodeCGM and compared with
// plotutils' own rendering of the same drawing to PNG; fig2dev's clear-text
// CGM is refused. The comparison is of ink (any pixel that is not white):
// each side's ink lies within two pixels of the other's, for all but a small
// share of it, and the ink's bounds agree within three pixels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "platform/memory/LockedBlock.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"
#include "vector/cgm/CgmCodec.h"

namespace {

using kff_test::CTempDir;
using kff_test::ReadBytes;
using kff_test::RunTool;

// Shell commands turn each drawing recipe into a reference PNG and a series of CGM files in one
// temporary folder. The reference comes back through ReadPpm and each CGM through DecodeFile, and
// both end as an SImage with the same layout, so InkBounds and StrayInk can compare them in either
// order. A decode that fails or has the wrong size stops the test before any pixel is compared.
// The fixture skips its tests, the clear-text one included, where plot or pic2plot cannot be run.
class CgmInteropTest : public kff_test::CNoLeakTest {
protected:
    void SetUp() override {
        // The base runs first because GTEST_SKIP returns from SetUp, while googletest still calls
        // TearDown for a skipped test.
        CNoLeakTest::SetUp();
        if (access("/usr/bin/plot", X_OK) != 0 || access("/usr/bin/pic2plot", X_OK) != 0)
            GTEST_SKIP() << "plotutils is not installed";
    }
};

struct SImage {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // top row first
    // There is no range check, so callers keep x and y inside the image. The mask drops the top
    // byte, leaving only the colour to decide.
    bool Ink(int x, int y) const { return (rgb[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF) != 0xFFFFFF; }
};

// A binary PPM (P6, maxval 255) as pngtopnm writes it.
SImage ReadPpm(const std::string& path) {
    // A failure below returns an image of 0 x 0 without pixels, which the test's check for a width
    // of 600 then catches.
    SImage im;
    const std::vector<uint8_t> b = ReadBytes(path);
    size_t at = 0;
    std::vector<int> fields;
    if (b.size() < 2 || b[0] != 'P' || b[1] != '6') return im;
    at = 2;
    while (fields.size() < 3 && at < b.size()) {
        while (at < b.size() && std::isspace(b[at])) ++at;
        if (at < b.size() && b[at] == '#') {
            while (at < b.size() && b[at] != '\n') ++at;
            continue;
        }
        // A field without digits counts as 0 and is still pushed, so the loop cannot stall on a
        // stray character.
        int v = 0;
        while (at < b.size() && std::isdigit(b[at])) v = v * 10 + (b[at++] - '0');
        fields.push_back(v);
    }
    // Exactly one whitespace byte ends the header. Skipping more would eat pixel bytes that happen
    // to have a whitespace code, such as 0x20.
    ++at;
    if (fields.size() != 3 || fields[2] != 255) return im;
    im.width = fields[0];
    im.height = fields[1];
    // im already has its size here, so a fresh SImage goes back instead: a width without pixels
    // would send Ink past the vector.
    if (b.size() < at + size_t(im.width) * size_t(im.height) * 3) return SImage();
    for (size_t i = 0; i < size_t(im.width) * size_t(im.height); ++i)
        im.rgb.push_back(uint32_t(b[at + 3 * i]) << 16 | b[at + 3 * i + 1] << 8 | b[at + 3 * i + 2]);
    return im;
}

struct SDecoded {
    int code = -1;
    SImage image;
};

SDecoded DecodeFile(const std::string& path) {
    SDecoded d;
    kff_test::CBytesFile file(ReadBytes(path));
    kff_test::CTestHost host;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    d.code = DecodeCGM(&host.Request()).GetCode();
    // With no block delivered the image stays 0 x 0. The lock ends with this branch, before
    // ReleaseDeliveries is called.
    if (!host.DeliveredBlocks().empty()) {
        const CLockedBlock lock = CLockedBlock::Lock(host.DeliveredBlocks().front());
        BITMAPINFOHEADER h;
        std::memcpy(&h, lock.Data(), sizeof h);
        const auto* base = static_cast<const uint8_t*>(lock.Data());
        const auto* table = reinterpret_cast<const uint32_t*>(base + h.biSize);
        // The pixels start after the header and biClrUsed table entries of four bytes; a count of
        // 0 puts them right behind the header.
        const uint8_t* bits = base + h.biSize + 4 * h.biClrUsed;
        // DIB rows are padded to four bytes: 601 pixels at 24 bits are 1803 bytes, and (14424 +
        // 31) / 32 * 4 gives 1804.
        const size_t row = ((size_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
        d.image.width = h.biWidth;
        d.image.height = std::abs(h.biHeight);
        for (int y = 0; y < d.image.height; ++y) {
            // A positive biHeight means the bottom row is stored first, so with 600 rows y = 0
            // reads stored row 599. A negative one is already top-down.
            const uint8_t* r = bits + row * size_t(h.biHeight > 0 ? d.image.height - 1 - y : y);
            for (int x = 0; x < d.image.width; ++x)
                d.image.rgb.push_back(h.biBitCount == 24 ? uint32_t(r[3 * x + 2]) << 16 | r[3 * x + 1] << 8 | r[3 * x]
                                                         : table[r[x]] & 0xFFFFFF);
        }
    }
    host.ReleaseDeliveries();
    return d;
}

// The starting values are inside out, so the first ink pixel replaces all four. An image without
// ink keeps them, and a left of 1 << 30 then fails against any real drawing.
struct SBounds {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

SBounds InkBounds(const SImage& im) {
    SBounds b;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if (im.Ink(x, y)) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

// The share of a's ink with no ink of b within `reach` pixels.
double StrayInk(const SImage& a, const SImage& b, int reach) {
    // The measure is one-sided: a blank a gives 0.0 whatever b holds, while a blank b gives 1.0
    // for an inked a. The test therefore runs it both ways round.
    size_t ink = 0, stray = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (!a.Ink(x, y)) continue;
            ++ink;
            bool near = false;
            // The window is a square, 5 x 5 pixels for a reach of 2, and both loops stop at the
            // first hit.
            for (int dy = -reach; dy <= reach && !near; ++dy)
                for (int dx = -reach; dx <= reach && !near; ++dx) {
                    const int u = x + dx, v = y + dy;
                    // The range tests must stand before Ink, which indexes unchecked. Places
                    // outside b count as no ink.
                    near = u >= 0 && v >= 0 && u < b.width && v < b.height && b.Ink(u, v);
                }
            if (!near) ++stray;
        }
    return ink ? double(stray) / double(ink) : 0.0;
}

struct SDrawing {
    const char* name;
    const char* make;  // writes drawing.meta in the current folder
    // The test loop raises CGM_MAX_VERSION from 1 up to this value.
    int maxVersion = 4;
};

// Lines, a filled box, polygons (graph's filled curves), markers, circles,
// ellipses (also turned, from a metafile written out here) and arcs. From
// version 2 on plotutils writes a clockwise arc as the reversed circular arc,
// and from version 3 on splines as Bezier curves, which the reader skips.
const SDrawing kDrawings[] = {
    {"pic shapes", "printf '.PS\\nbox wid 1 ht 0.5\\ncircle rad 0.3 at (2,0)\\nellipse wid 1 ht 0.4 at (3.5,0)\\n"
                   "arc from (0,1) to (1,1.5)\\narc from (3,1.5) to (2,1)\\n"
                   "line from (0,-1) to (3,-1.5) then to (3.5,-0.5)\\n.PE\\n' > d.pic && "
                   "pic2plot -T meta d.pic > drawing.meta"},
    {"pic clockwise arc and spline",
     "printf '.PS\\narc cw from (2,1) to (3,1.5)\\nspline from (0,-2) to (1,-2.5) to (2,-2)\\n.PE\\n' > s.pic && "
     "pic2plot -T meta s.pic > drawing.meta",
     1},
    {"graph markers and filled polygon",
     "printf '0 0\\n1 3\\n2 1\\n3 4\\n4 2\\n' > p.txt && "
     "graph -T meta -N x -N y -x -1 5 -y -1 5 -q 0.3 p.txt -q -1 -m 2 -S 4 0.06 p.txt -m 4 -S 5 0.04 p.txt "
     "> drawing.meta"},
    {"turned ellipses", "printf '#PLOT 2\\no\\ne\\nj 0.125 0 0 0.125 0.4125 0.43125\\n{ 0 0 1 0.3 30\\n"
                        "{ 1.5 1.5 0.8 0.4 -50\\n5 2 1 0.4\\nx\\n' > drawing.meta"},
};

TEST_F(CgmInteropTest, PlotutilsDrawingsMatchTheirOwnRendering) {
    for (const SDrawing& drawing : kDrawings) {
        CTempDir dir;
        const std::string cd = "cd '" + dir.Path() + "' && ";
        ASSERT_EQ(RunTool(cd + drawing.make), 0) << drawing.name;
        // ppmtoppm turns a bitmap or greymap from pngtopnm into a PPM, since ReadPpm accepts P6
        // alone.
        ASSERT_EQ(RunTool(cd + "plot -T png --bitmap-size 600x600 drawing.meta > ref.png && pngtopnm ref.png | ppmtoppm > ref.ppm"),
                  0);
        const SImage reference = ReadPpm(dir.File("ref.ppm"));
        ASSERT_EQ(reference.width, 600) << drawing.name;
        for (int version = 1; version <= drawing.maxVersion; ++version) {
            const std::string cgm = "v" + std::to_string(version) + ".cgm";
            ASSERT_EQ(RunTool(cd + "CGM_MAX_VERSION=" + std::to_string(version) + " plot -T cgm drawing.meta > " + cgm),
                      0);
            const SDecoded ours = DecodeFile(dir.File(cgm));
            SCOPED_TRACE(std::string(drawing.name) + ", version " + std::to_string(version));
            ASSERT_EQ(ours.code, eErrNone);
            ASSERT_EQ(ours.image.width, 600);
            ASSERT_EQ(ours.image.height, 600);
            const SBounds a = InkBounds(ours.image), b = InkBounds(reference);
            EXPECT_NEAR(a.left, b.left, 3);
            EXPECT_NEAR(a.top, b.top, 3);
            EXPECT_NEAR(a.right, b.right, 3);
            EXPECT_NEAR(a.bottom, b.bottom, 3);
            // Of 1000 ink pixels up to 20 may stray. This direction finds ink we drew too much,
            // the next one ink we missed.
            EXPECT_LE(StrayInk(ours.image, reference, 2), 0.02);
            EXPECT_LE(StrayInk(reference, ours.image, 2), 0.02);
            // Only drawings that reach version 4 leave a seed; the one capped at 1 gives none.
            if (version == 4) kff_test::KeepFuzzSeed(KFF_SOURCE_DIR, "cgm_decode", cgm, ReadBytes(dir.File(cgm)));
        }
    }
}

TEST_F(CgmInteropTest, ClearTextCgmIsRefused) {
    if (access("/usr/bin/fig2dev", X_OK) != 0) GTEST_SKIP() << "fig2dev is not installed";
    CTempDir dir;
    const std::string fig =
        "#FIG 3.2\\nLandscape\\nCenter\\nInches\\nLetter\\n100.00\\nSingle\\n-2\\n1200 2\\n"
        "2 1 0 1 0 7 50 -1 -1 0.000 0 0 -1 0 0 2\\n\\t 1200 1200 4800 3600\\n";
    ASSERT_EQ(RunTool("cd '" + dir.Path() + "' && printf '" + fig + "' > a.fig && fig2dev -L cgm a.fig a.cgm"), 0);
    const std::vector<uint8_t> bytes = ReadBytes(dir.File("a.cgm"));
    ASSERT_GE(bytes.size(), 14u);
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "BEGMF");
    // Read as a binary command word, the letters BE (0x4245) are class 4, element 18, where a
    // binary metafile opens with class 0, element 1.
    EXPECT_EQ(DecodeFile(dir.File("a.cgm")).code, eErrUnsupportedCGM);
}

}  // namespace
