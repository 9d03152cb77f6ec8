// The metafile players against Wine's playback of the same files: metafiles
// Wine recorded itself and ones fig2dev, Inkscape and LibreOffice wrote,
// played by the reference program of platform/gdi/tests/wine/metafiles.c into
// the same bitmap (fixtures/metafiles.bin.gz).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/gdi/Metafile.h"
#include "platform/tests/GdiTestSupport.h"
#include "platform/tests/MetafileTestSupport.h"
#include "platform/tests/WineMetafileFixtures.h"

namespace {

using wine_metafiles::Fixtures;
using wine_metafiles::ReadFile;
using wine_metafiles::WineRenderings;

// Plays every record as PlayEnhMetaFile and PlayMetaFile do, and names those not played.
int PlayEnhCollecting(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM data) {
    if (!PlayEnhMetaFileRecord(dc, table, record, UINT(objects))) {
        std::set<std::string>& names = *reinterpret_cast<std::set<std::string>*>(data);
        names.insert(U_emr_names(record->iType));
    }
    return 1;
}

int PlayCollecting(HDC dc, HANDLETABLE* table, METARECORD* record, int objects, LPARAM data) {
    if (!PlayMetaFileRecord(dc, table, record, UINT(objects))) {
        std::set<std::string>& names = *reinterpret_cast<std::set<std::string>*>(data);
        names.insert(U_wmr_names(record->rdFunction & 0xFF));
    }
    return 1;
}

// The reference program's harness, on this library: the kinds of records not played.
std::string Play(const std::vector<uint8_t>& bytes, metafile_test::CCanvas& canvas, bool whole, uint32_t uncounted) {
    HDC dc = canvas.DC();
    RECT all{0, 0, METAFILE_WIDTH, METAFILE_HEIGHT};
    std::set<std::string> failed;
    if (bytes.size() >= 4 && LoadLE32(bytes.data()) == EMR_HEADER) {
        HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
        EXPECT_NE(emf, nullptr);
        // The writer's record count agrees with the records found (LibreOffice
        // counts one fewer).
        ENHMETAHEADER header{};
        GetEnhMetaFileHeader(emf, sizeof header, &header);
        EXPECT_EQ(metafile_test::DumpEnh(emf).size(), header.nRecords + uncounted);
        EXPECT_EQ(EnumEnhMetaFile(dc, emf, PlayEnhCollecting, reinterpret_cast<LPARAM>(&failed), &all), BOOL(whole));
        DeleteEnhMetaFile(emf);
    } else {
        SaveDC(dc);
        SetMapMode(dc, MM_ANISOTROPIC);
        SetViewportExtEx(dc, METAFILE_WIDTH, METAFILE_HEIGHT, nullptr);
        SetWindowExtEx(dc, METAFILE_WIDTH, METAFILE_HEIGHT, nullptr);
        size_t skip = 0;
        // A placeable header is the caller's: its box becomes the window.
        if (bytes.size() >= 22 && LoadLE32(bytes.data()) == 0x9AC6CDD7u) {
            const int left = int16_t(LoadLE16(&bytes[6])), top = int16_t(LoadLE16(&bytes[8]));
            const int right = int16_t(LoadLE16(&bytes[10])), bottom = int16_t(LoadLE16(&bytes[12]));
            SetWindowOrgEx(dc, left, top, nullptr);
            SetWindowExtEx(dc, right - left, bottom - top, nullptr);
            skip = 22;
        }
        HMETAFILE wmf = SetMetaFileBitsEx(UINT(bytes.size() - skip), bytes.data() + skip);
        EXPECT_NE(wmf, nullptr);
        EXPECT_EQ(EnumMetaFile(dc, wmf, PlayCollecting, reinterpret_cast<LPARAM>(&failed)), BOOL(whole));
        DeleteMetaFile(wmf);
        RestoreDC(dc, -1);
    }
    std::string names;
    for (const std::string& n : failed) names += (names.empty() ? "" : " ") + n;
    return names;
}

struct SExpectation {
    const char* name;
    bool whole;             // false: a record does not fit its bytes, which stops playback
    const char* notPlayed;  // the kinds of records not played (not drawn yet, or not fitting)
    double tolerance;       // the share of pixels that may differ from Wine's
    const char* reason;
    uint32_t uncounted = 0;  // records the header's count leaves out
};

const SExpectation kExpectations[] = {
    {"wine-shapes.emf", true, "", 0.025, "edges of curves, wide pens and the turned rectangle"},
    // Wine records a one-bit DIB without its colour table and pixels; its
    // playback reads past the record (a black square), ours stops there.
    {"wine-shapes.wmf", false, "U_WMR_STRETCHDIB", 0.025, "the DIB Wine draws from bytes past the record"},
    // Wine's playback leaves the transparent blit out and paints the slanted
    // one black (about 2100 pixels); here both draw as the calls themselves
    // do (the unit tests hold them to that). Blends and shades agree.
    {"wine-blits.emf", true, "", 0.08, "Wine's playback of the transparent and slanted blits; edges of the ring"},
    {"wine-fills.wmf", true, "", 0.01, "edges of the ring the fill stops at"},
    {"fig2dev-shapes.emf", true, "", 0.015, "edges of the ellipse and the geometric pens"},
    // Wine leaves out this writer's geometric pens (its pen records fail there),
    // so the wide frame and the open V it strokes are ours alone.
    {"inkscape-shapes.emf", true, "", 0.03, "the pens Wine does not make; edges of the curves"},
    {"inkscape-shapes.wmf", true, "", 0.01, "edges of polygons in a scaled window"},
    {"libreoffice-shapes.emf", true, "", 0.002, "edges of the ellipse's curves", 1},
    {"libreoffice-shapes.wmf", true, "", 0.0, "none: the clip rectangle round the picture takes nothing off"},
    // A clip region selected from an empty slot takes the clip away.
    {"handmade-emptyclip.wmf", true, "", 0.0, "none: one rectangle, drawn whole"},
};

TEST(MetafileReference, PlaybackMatchesWine) {
    gdi_test_support::CObjectCheck check;
    check.Start();
    const std::map<std::string, std::vector<uint32_t>> wineImages = WineRenderings();
    ASSERT_EQ(wineImages.size(), std::size(wine::metafile_cases)) << Fixtures() << "/metafiles.bin.gz";
    const char* dump = std::getenv("KFF_GDI_DUMP");
    for (const SExpectation& e : kExpectations) {
        SCOPED_TRACE(e.name);
        const std::string name = e.name;
        const std::string path = wine_metafiles::CasePath(name);
        const std::vector<uint8_t> bytes = ReadFile(path, false);
        ASSERT_FALSE(bytes.empty()) << path;
        metafile_test::CCanvas canvas(METAFILE_WIDTH, METAFILE_HEIGHT);
        EXPECT_EQ(Play(bytes, canvas, e.whole, e.uncounted), e.notPlayed);
        const std::vector<uint32_t>& reference = wineImages.at(name);
        int differing = 0, inkOurs = 0, inkWine = 0;
        for (int y = 0; y < METAFILE_HEIGHT; ++y) {
            for (int x = 0; x < METAFILE_WIDTH; ++x) {
                const uint32_t ours = canvas.Bits()[size_t(y) * METAFILE_WIDTH + size_t(x)] & 0xFFFFFF;
                const uint32_t theirs = reference[size_t(y) * METAFILE_WIDTH + size_t(x)];
                differing += ours != theirs;
                inkOurs += ours != 0xFFFFFF;
                inkWine += theirs != 0xFFFFFF;
            }
        }
        const double share = double(differing) / (METAFILE_WIDTH * METAFILE_HEIGHT);
        EXPECT_LE(share, e.tolerance) << differing << " pixels differ (" << e.reason << "); ink " << inkOurs
                                      << " here, " << inkWine << " under Wine";
        if (dump && *dump) {
            for (int which = 0; which < 2; ++which) {
                std::ofstream f(std::string(dump) + "/" + name + (which ? ".wine.ppm" : ".ours.ppm"), std::ios::binary);
                f << "P6\n" << METAFILE_WIDTH << " " << METAFILE_HEIGHT << "\n255\n";
                for (size_t i = 0; i < size_t(METAFILE_WIDTH) * METAFILE_HEIGHT; ++i) {
                    const uint32_t p = which ? reference[i] : canvas.Bits()[i];
                    f.put(char(p >> 16)).put(char(p >> 8)).put(char(p));
                }
            }
        }
    }
    check.Finish();
}

}  // namespace
