// What we record, read by readers nobody here wrote: Wine's players (the
// reference program of platform/gdi/tests/wine/recordings.c plays the kept
// recordings and draws the same calls straight into a bitmap), LibreOffice's
// enhanced metafile import and libwmf's converter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/gdi/Metafile.h"
#include "platform/tests/GdiTestSupport.h"
#include "platform/tests/MetafileTestSupport.h"
#include "platform/tests/WineMetafileFixtures.h"
#include "tests/support/Tools.h"

namespace wine {
#include "platform/gdi/tests/wine/recording_cases.h"
}  // namespace wine

namespace {

constexpr int kW = RECORDING_WIDTH, kH = RECORDING_HEIGHT;

using wine_metafiles::Fixtures;

class RecordingReference : public ::testing::Test {
protected:
    void SetUp() override {
        m_oCheck.Start();
        m_oProfile = gdi_test::GetScreenProfile();
        // The reference device the kept recordings name.
        gdi_test::SetScreenProfile(SScreenProfile{1280, 960, 320, 240, 0});
    }
    void TearDown() override {
        gdi_test::SetScreenProfile(m_oProfile);
        m_oCheck.Finish();
    }
    gdi_test_support::CObjectCheck m_oCheck;
    SScreenProfile m_oProfile;
};

// A case recorded: an enhanced metafile whose frame is the case's pixels on the reference device.
std::vector<uint8_t> Record(const wine::recording_case& c, bool enhanced) {
    std::vector<uint8_t> bytes;
    if (enhanced) {
        const RECT frame{0, 0, kW * 25, kH * 25};
        HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, "kff\0recording\0");
        c.draw(dc);
        HENHMETAFILE emf = CloseEnhMetaFile(dc);
        bytes.resize(GetEnhMetaFileBits(emf, 0, nullptr));
        GetEnhMetaFileBits(emf, UINT(bytes.size()), bytes.data());
        DeleteEnhMetaFile(emf);
    } else {
        HDC dc = CreateMetaFileA(nullptr);
        c.draw(dc);
        HMETAFILE wmf = CloseMetaFile(dc);
        bytes.resize(GetMetaFileBitsEx(wmf, 0, nullptr));
        GetMetaFileBitsEx(wmf, UINT(bytes.size()), bytes.data());
        DeleteMetaFile(wmf);
    }
    return bytes;
}

std::string KeptName(const wine::recording_case& c, bool enhanced) {
    return std::string(c.name) + (enhanced ? ".emf" : ".wmf");
}

// The kept recordings Wine plays are what the recorder makes now. After a
// change to the recorder: KFF_GDI_WRITE_RECORDINGS=<fixtures>/recordings
// writes them afresh, and make-fixtures.sh has Wine play them again.
TEST_F(RecordingReference, KeptRecordingsAreWhatTheRecorderMakes) {
    const char* write = std::getenv("KFF_GDI_WRITE_RECORDINGS");
    for (const wine::recording_case& c : wine::recording_cases) {
        for (bool enhanced : {true, false}) {
            if (!enhanced && !c.wmf) continue;
            const std::string name = KeptName(c, enhanced);
            SCOPED_TRACE(name);
            const std::vector<uint8_t> made = Record(c, enhanced);
            ASSERT_GT(made.size(), 200u);
            if (write && *write) {
                FILE* f = std::fopen((std::string(write) + "/" + name).c_str(), "wb");
                ASSERT_NE(f, nullptr);
                std::fwrite(made.data(), 1, made.size(), f);
                std::fclose(f);
            }
            EXPECT_EQ(kff_test::ReadBytes(Fixtures() + "/recordings/" + name), made)
                << "the recorder's output changed: write the recordings afresh and run make-fixtures.sh";
        }
    }
}

// Wine's renderings by name.
std::map<std::string, std::vector<uint32_t>> WineRenderings() {
    return metafile_test::ReadRenderings(Fixtures() + "/recordings.bin.gz", kW, kH);
}

// Pixels of `a` whose colour `b` has nowhere within `radius` pixels.
int Unmatched(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int radius) {
    int count = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const uint32_t colour = a[size_t(y) * kW + size_t(x)];
            bool found = false;
            for (int dy = -radius; dy <= radius && !found; ++dy) {
                for (int dx = -radius; dx <= radius && !found; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    found = xx >= 0 && yy >= 0 && xx < kW && yy < kH && b[size_t(yy) * kW + size_t(xx)] == colour;
                }
            }
            count += !found;
        }
    }
    return count;
}

struct SWineExpectation {
    const char* name;  // the recording
    int radius;        // how far a pixel may find its colour
    int unmatched;     // pixels that may find it nowhere there
    const char* reason;
};

const SWineExpectation kWine[] = {
    {"shapes.emf", 0, 0, "none"},
    {"shapes.wmf", 0, 0, "none"},
    // The advances are the recorder's, laid out here; Wine's own fall a pixel apart in places.
    {"text.emf", 1, 0, "glyphs on the recorded advances"},
    {"text.wmf", 0, 0, "none"},
    {"bitmaps.emf", 0, 0, "none"},
    {"bitmaps.wmf", 0, 0, "none"},
    {"mapping.emf", 0, 0, "none"},
    {"mapping.wmf", 0, 0, "none"},
    {"transforms.emf", 0, 0, "none"},
};

// Wine plays each recording as it draws the calls themselves.
TEST_F(RecordingReference, WinePlaysTheRecordingsAsItDrawsTheCalls) {
    const std::map<std::string, std::vector<uint32_t>> images = WineRenderings();
    ASSERT_FALSE(images.empty()) << Fixtures() << "/recordings.bin.gz";
    for (const SWineExpectation& e : kWine) {
        SCOPED_TRACE(e.name);
        const std::string name = e.name;
        // Enhanced metafiles play in the advanced mode's edge rules.
        const bool enhanced = name.find(".emf") != std::string::npos;
        const std::string direct = name.substr(0, name.find('.')) + (enhanced ? ".advanced" : ".direct");
        ASSERT_EQ(images.count(name), 1u);
        ASSERT_EQ(images.count(direct), 1u);
        const std::vector<uint32_t>& played = images.at(name);
        const std::vector<uint32_t>& drawn = images.at(direct);
        int ink = 0;
        for (uint32_t p : drawn) ink += p != 0xFFFFFF;
        EXPECT_GT(ink, kW * kH / 20) << "the calls drew little under Wine";
        EXPECT_LE(Unmatched(played, drawn, e.radius), e.unmatched) << e.reason;
        EXPECT_LE(Unmatched(drawn, played, e.radius), e.unmatched) << e.reason;
    }
}

// An image as rows of 0xRRGGBB, read from a binary PPM.
struct SImage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

bool ReadPpm(const std::string& path, SImage* out) {
    const std::vector<uint8_t> bytes = kff_test::ReadBytes(path);
    int w = 0, h = 0, max = 0, used = 0;
    const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255 || w < 1 || h < 1) {
        return false;
    }
    const size_t at = size_t(used) + 1;
    if (bytes.size() < at + size_t(w) * size_t(h) * 3) return false;
    out->width = w, out->height = h;
    out->pixels.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < out->pixels.size(); ++i) {
        out->pixels[i] = uint32_t(bytes[at + 3 * i]) << 16 | uint32_t(bytes[at + 3 * i + 1]) << 8 | bytes[at + 3 * i + 2];
    }
    return true;
}

int Distance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {16, 8, 0}) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    return d;
}

// The share of `a`'s inked pixels that `b` has no near colour for within `radius`.
double UnmatchedInk(const SImage& a, const SImage& b, int radius, int closeness) {
    int ink = 0, unmatched = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const uint32_t colour = a.At(x, y);
            if (Distance(colour, 0xFFFFFF) < closeness) continue;
            ++ink;
            bool found = false;
            for (int dy = -radius; dy <= radius && !found; ++dy) {
                for (int dx = -radius; dx <= radius && !found; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    found = xx >= 0 && yy >= 0 && xx < b.width && yy < b.height && Distance(b.At(xx, yy), colour) < closeness;
                }
            }
            unmatched += !found;
        }
    }
    return ink ? double(unmatched) / ink : 1.0;
}

struct SLibreOfficeExpectation {
    const char* name;
    double unmatched;  // the share of inked pixels either side may not find in the other; < 0: not compared
    const char* reason;
};

// LibreOffice's import is a loose reader: Wine's playback is the exact check.
const SLibreOfficeExpectation kLibreOffice[] = {
    {"shapes", 0.30, "hatched brushes filled solid, the winding fill mode not kept, antialiased edges"},
    {"text", 0.36, "its own glyph rasteriser and hinting"},
    {"mapping", 0.12, "antialiased edges"},
    // Only that it reads the file and draws in the picture:
    {"bitmaps", -1, "it smooths stretched DIBs and leaves DIB pattern brushes out"},
    {"transforms", -1, "it leaves excluded rectangles and clip regions out"},
};

// LibreOffice's import draws the enhanced recordings as we draw the calls: both
// cut to what they inked and brought to one size, each inked pixel finds its
// colour near it in the other.
TEST_F(RecordingReference, LibreOfficeDrawsTheEnhancedRecordings) {
    const char* kSoffice = "/usr/bin/soffice";
    if (::access(kSoffice, X_OK) != 0) GTEST_SKIP() << "LibreOffice is not installed";
    kff_test::CTempDir dir;
    std::string files;
    for (const wine::recording_case& c : wine::recording_cases) {
        const std::vector<uint8_t> bytes = Record(c, true);
        const std::string path = dir.File(std::string(c.name) + ".emf");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        files += " '" + path + "'";
        // Our own drawing of the calls, as a PPM.
        metafile_test::CCanvas canvas(kW, kH);
        c.draw(canvas.DC());
        std::string ppm = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const COLORREF p = canvas.At(x, y);
                ppm.push_back(char(GetRValue(p))), ppm.push_back(char(GetGValue(p))), ppm.push_back(char(GetBValue(p)));
            }
        }
        f = std::fopen(dir.File(std::string(c.name) + ".ours.ppm").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(ppm.data(), 1, ppm.size(), f);
        std::fclose(f);
    }
    // One start for every file; a profile of its own, so that runs side by side do not meet.
    const std::string command = std::string(kSoffice) + " --headless -env:UserInstallation=file://" + dir.File("profile") +
                                " --convert-to png --outdir '" + dir.File("out") + "'" + files + " >/dev/null 2>&1";
    ASSERT_EQ(kff_test::RunTool(command), 0);
    for (const SLibreOfficeExpectation& e : kLibreOffice) {
        SCOPED_TRACE(e.name);
        const std::string name = e.name;
        const std::string theirs = dir.File(name + ".lo.ppm");
        SImage ours, lo;
        ASSERT_TRUE(ReadPpm(dir.File(name + ".ours.ppm"), &ours));
        // The picture sits in the middle of the page at 96 dots an inch: its frame of 0.25 mm a pixel
        // there is 91 x 61 dots, brought back to the recording's pixels.
        const std::string crop = std::to_string(int(std::lround(kW * 0.25 / 25.4 * 96))) + "x" +
                                 std::to_string(int(std::lround(kH * 0.25 / 25.4 * 96))) + "+0+0";
        const std::string size = std::to_string(kW) + "x" + std::to_string(kH) + "!";
        ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " '" + dir.File("out/" + name + ".png") +
                                    "' -background white -flatten -gravity center -crop " + crop +
                                    " +repage -resize " + size + " '" + theirs + "'"),
                  0);
        ASSERT_TRUE(ReadPpm(theirs, &lo));
        if (e.unmatched < 0) {
            int ink = 0;
            for (uint32_t p : lo.pixels) ink += Distance(p, 0xFFFFFF) >= 120;
            EXPECT_GT(ink, kW * kH / 10) << e.reason;
            continue;
        }
        const double missing = UnmatchedInk(ours, lo, 2, 120), extra = UnmatchedInk(lo, ours, 2, 120);
        EXPECT_LE(missing, e.unmatched) << "of our ink, LibreOffice lacks this share (" << e.reason << ")";
        EXPECT_LE(extra, e.unmatched) << "of LibreOffice's ink, we lack this share (" << e.reason << ")";
    }
    // KFF_GDI_DUMP=<folder> keeps both sides' images there.
    const char* dump = std::getenv("KFF_GDI_DUMP");
    if (dump && *dump) kff_test::RunTool("cp '" + dir.Path() + "'/*.ppm '" + dir.Path() + "'/out/*.png '" + dump + "'/");
}

// libwmf's converter finds in each Windows metafile recording what the calls drew.
TEST_F(RecordingReference, LibwmfConvertsTheWindowsMetafileRecordings) {
    const char* kWmf2Svg = "/usr/bin/wmf2svg";
    if (::access(kWmf2Svg, X_OK) != 0) GTEST_SKIP() << "wmf2svg is not installed";
    struct SCase {
        const char* name;
        std::vector<std::string> expected;  // in the SVG, in this order
    };
    const SCase cases[] = {
        {"shapes", {"<rect", "<rect", "<polygon", "<ellipse", "<path", "<path", "<line"}},
        // Advances put each character of "Wave" on its own; the wide text keeps the bytes recorded.
        {"text", {">Kelm<", ">W<", ">a<", ">v<", ">e<", ">Zo\xEB<", ">right<"}},
        {"bitmaps", {"<image", "<image", "<image", "<rect"}},
        {"mapping", {"<rect", "<ellipse", "<rect"}},
    };
    kff_test::CTempDir dir;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const wine::recording_case* recording = nullptr;
        for (const wine::recording_case& r : wine::recording_cases) {
            if (std::string(r.name) == c.name) recording = &r;
        }
        ASSERT_NE(recording, nullptr);
        const std::vector<uint8_t> bytes = Record(*recording, false);
        const std::string path = dir.File(std::string(c.name) + ".wmf"), svg = dir.File(std::string(c.name) + ".svg");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        const std::string messages =
            kff_test::RunToolCapture(std::string(kWmf2Svg) + " -o '" + svg + "' '" + path + "' 2>&1");
        EXPECT_EQ(messages, "");
        const std::vector<uint8_t> out = kff_test::ReadBytes(svg);
        const std::string text(out.begin(), out.end());
        size_t at = 0;
        for (const std::string& e : c.expected) {
            at = text.find(e, at);
            ASSERT_NE(at, std::string::npos) << e << " in\n" << text;
            at += e.size();
        }
    }
}

}  // namespace
