// EncodePNG against a scripted host and the flat encoders: what is written
// for every supported input passes pngcheck and decodes with libpng to the
// same pixels; the chunks the writer chooses; texts, time and resolution as
// exiftool reads them; refusals before the file is touched; failures after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>

#include "framework/host/ChannelRecords.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "framework/files/QFileMemory.h"
#include "pixel/DibIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/QmmTestHooks.h"
#include "raster/png/pngchunk.h"
#include "raster/png/pngr.h"
#include "raster/png/pngw.h"
#include "raster/tests/PngReference.h"
#include "raster/tests/PngTestSupport.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace {

using namespace png_test;
using kff_test::CTestHost;

class PngWriter : public kff_test::CNoLeakTest {};

// What the host hands the writer.
struct SInput {
    QmmHandle color, alpha;
    uint8_t grey = 0;
    uint8_t interlaced = 0, reduce = 0;
    uint32_t gamma = 0;
    int32_t transparent = -1;
    SResolution resolution{72.0, 1, 0};
    SCreatorData creator;
    std::function<void(CTestHost&)> setup;
};

struct SOutput {
    QuorErrorCode code = eErrNone;
    Bytes png;
    std::vector<std::string> calls;
    bool deleted = false;
    int opens = 0;
};

SOutput Encode(SInput& in, png_test::CVectorFile* useFile = nullptr) {
    SOutput out;
    CTestHost host;
    CVectorFile own;
    CVectorFile& file = useFile ? *useFile : own;
    host.Request().pFile = &file;
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [&](SEncodeParms* p) {
                p->bInterlaced = in.interlaced;
                p->bReducePalette = in.reduce;
                p->dwGamma = in.gamma;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetDIBAndAlpha,
            [&](QmmHandle* c, QmmHandle* a) {
                *c = in.color;
                *a = in.alpha;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes,
            [&](SGraphicAttributes* a) {
                a->bGreyscale = in.grey;
                a->oResolution = in.resolution;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetExtendedInfo, [&](SExtendedInfo* x) {
                x->nTransparentIndex = in.transparent;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetCreatorData, [&](SCreatorData* c) {
                std::memcpy(static_cast<void*>(c), &in.creator, sizeof *c);
                return CErrorAutoThrow();
            });
    if (in.setup) in.setup(host);
    out.code = EncodePNG(&host.Request()).GetCode();
    out.png = file.m_data;
    out.calls = host.Calls();
    out.deleted = file.m_bDeleted;
    out.opens = file.m_nOpens;
    EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen);
    return out;
}

// The chunks of a file: type and data, in order.
std::vector<std::pair<std::string, Bytes>> Chunks(const Bytes& png) {
    std::vector<std::pair<std::string, Bytes>> chunks;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t n = LoadBE32(&png[at]);
        if (at + 12 + n > png.size()) break;
        chunks.emplace_back(std::string(png.begin() + at + 4, png.begin() + at + 8),
                            Bytes(png.begin() + at + 8, png.begin() + at + 8 + n));
        at += 12 + n;
    }
    return chunks;
}

Bytes ChunkData(const Bytes& png, const std::string& type) {
    for (auto& [t, d] : Chunks(png))
        if (t == type) return d;
    return {};
}

int CountChunks(const Bytes& png, const std::string& type) {
    int n = 0;
    for (auto& c : Chunks(png)) n += c.first == type;
    return n;
}

std::string Pngcheck(const Bytes& png) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("out.png");
    kff_test::WriteBytes(path, png);
    const std::string report = kff_test::RunToolCapture("pngcheck -v " + path + " 2>&1; echo status=$?");
    return report;
}

// The image a DIB holds as 8-bit RGBA, top row first; grey samples are levels.
Bytes DibAsRgba(const SExpectedDib& dib, uint32_t w, uint32_t h, bool grey, const Bytes* alpha) {
    Bytes out(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = dib.color.data() + size_t(h - 1 - y) * dib.stride;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* q = out.data() + (size_t(y) * w + x) * 4;
            if (dib.bits >= 24) {
                const uint32_t n = dib.bits / 8;
                q[0] = row[n * x + 2], q[1] = row[n * x + 1], q[2] = row[n * x];
            } else {
                const uint32_t v = dib.bits == 8 ? row[x] : dib.bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                                                         : (row[x / 8] >> (7 - x % 8)) & 1;
                if (grey) {
                    q[0] = q[1] = q[2] = uint8_t(v * 255 / ((1u << dib.bits) - 1));
                } else {
                    q[0] = dib.table[v].rgbRed, q[1] = dib.table[v].rgbGreen, q[2] = dib.table[v].rgbBlue;
                }
            }
            q[3] = alpha ? (*alpha)[size_t(h - 1 - y) * ((w + 3) / 4 * 4) + x] : 255;
        }
    }
    return out;
}

// A DIB of random pixels at a bit count, grey tables for grey images.
SExpectedDib RandomDib(uint32_t w, uint32_t h, uint16_t bits, bool grey, uint32_t seed) {
    std::mt19937 rng(seed);
    SExpectedDib d;
    d.bits = bits;
    d.stride = ((bits * w + 31) / 32) * 4;
    d.color.assign(size_t(d.stride) * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (size_t i = 0; i < (size_t(bits) * w + 7) / 8; ++i)
            d.color[size_t(y) * d.stride + i] = uint8_t((i * 5 + y * 3) % 251 + (rng() % 4 == 0 ? rng() % 5 : 0));
    // Pad bits past the width stay clear, as DIBs keep them.
    if ((bits * w) % 8)
        for (uint32_t y = 0; y < h; ++y) d.color[size_t(y) * d.stride + (bits * w) / 8] &= uint8_t(0xFF << (8 - (bits * w) % 8));
    if (bits <= 8) {
        const uint32_t n = 1u << bits;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t v = uint8_t(i * 255 / (n - 1));
            d.table.push_back(grey ? RGBQUAD{v, v, v, 0} : RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0});
        }
    }
    return d;
}

int UsedIndices(const SExpectedDib& dib, uint32_t w, uint32_t h) {
    std::vector<bool> used(256, false);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* row = dib.color.data() + size_t(y) * dib.stride;
            used[dib.bits == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 15] = true;
        }
    return static_cast<int>(std::count(used.begin(), used.end(), true));
}

Bytes RandomAlpha(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes a(size_t((w + 3) / 4 * 4) * h, 0);
    for (auto& b : a) b = uint8_t(rng());
    return a;
}

TEST_F(PngWriter, EveryInputIsAValidPngWithTheSamePixels) {
    struct SCase {
        uint16_t bits;
        bool grey, alpha, reduce;
        int colorType, depth;
    } cases[] = {
        {1, false, false, false, 3, 1}, {4, false, false, false, 3, 4}, {8, false, false, false, 3, 8},
        {4, false, false, true, 3, 4},  {8, false, false, true, 3, 8},  {8, false, true, false, 3, 8},
        {1, true, false, false, 0, 1},  {4, true, false, false, 0, 4},  {8, true, false, false, 0, 8},
        {1, true, true, false, 4, 8},   {4, true, true, false, 4, 8},   {8, true, true, false, 4, 8},
        {24, false, false, false, 2, 8}, {32, false, false, false, 2, 8}, {24, false, true, false, 6, 8},
        {32, false, true, false, 6, 8},  {24, true, false, false, 2, 8},
    };
    uint32_t seed = 100;
    for (const auto& c : cases)
        for (bool interlaced : {false, true}) {
            const uint32_t w = 29, h = 13;
            const std::string what = "bits " + std::to_string(c.bits) + (c.grey ? " grey" : "") + (c.alpha ? " alpha" : "") +
                                     (c.reduce ? " reduced" : "") + (interlaced ? " interlaced" : "");
            const SExpectedDib dib = RandomDib(w, h, c.bits, c.grey, seed++);
            const Bytes alphaRows = RandomAlpha(w, h, seed++);
            SInput in;
            in.color = MakeDib(w, h, c.bits, dib.table, dib.color, static_cast<uint32_t>(dib.table.size()));
            if (c.alpha) in.alpha = MakeAlphaDib(w, h, alphaRows);
            in.grey = c.grey;
            in.interlaced = interlaced;
            in.reduce = c.reduce;
            const SOutput out = Encode(in);
            ASSERT_EQ(out.code, eErrNone) << what;
            const std::string report = Pngcheck(out.png);
            EXPECT_NE(report.find("No errors detected"), std::string::npos) << what << "\n" << report;
            EXPECT_NE(report.find("status=0"), std::string::npos) << what;
            const SLibpngImage ref = LibpngDecode(out.png);
            ASSERT_TRUE(ref.ok) << what << ": " << ref.error;
            EXPECT_EQ(ref.colorType, c.colorType) << what;
            EXPECT_EQ(ref.bitDepth, c.depth) << what;
            EXPECT_EQ(ref.interlace, interlaced ? 1 : 0) << what;
            const bool keepsAlpha = c.alpha && (c.bits >= 24 || c.grey);
            const Bytes expected = DibAsRgba(dib, w, h, c.grey && c.bits < 24, keepsAlpha ? &alphaRows : nullptr);
            EXPECT_EQ(ref.rgba, expected) << what;
            if (c.reduce) {
                EXPECT_EQ(ref.paletteEntries, UsedIndices(dib, w, h)) << what;
            }
            // And the library reads back what it wrote.
            SPngState s;
            EXPECT_EQ(ReadChunks(out.png, s), eErrNone) << what;
        }
}


TEST_F(PngWriter, NoisyAndPatternedImagesEachTakeTheSmallerCompression) {
    // Noise packs best as runs (zlib's header says level 0), a repeated motif
    // as matches (libdeflate's header says the default level).
    const uint32_t w = 300, h = 200;
    SExpectedDib noisy = RandomDib(w, h, 24, false, 71);
    SExpectedDib motif = noisy;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 3; ++x)
            motif.color[size_t(y) * motif.stride + x] = noisy.color[(x % 111) + (y % 3) * noisy.stride];
    struct SCase {
        const char* what;
        const SExpectedDib* dib;
        uint8_t flags;
    } cases[] = {{"noise", &noisy, 0x01}, {"motif", &motif, 0x9C}};
    for (const auto& c : cases) {
        SInput in;
        in.color = MakeDib(w, h, 24, c.dib->table, c.dib->color, 0);
        const SOutput out = Encode(in);
        ASSERT_EQ(out.code, eErrNone) << c.what;
        const std::string report = Pngcheck(out.png);
        EXPECT_NE(report.find("No errors detected"), std::string::npos) << c.what << "\n" << report;
        const SLibpngImage ref = LibpngDecode(out.png);
        ASSERT_TRUE(ref.ok) << c.what << ": " << ref.error;
        EXPECT_EQ(ref.rgba, DibAsRgba(*c.dib, w, h, false, nullptr)) << c.what;
        const auto idat = std::search(out.png.begin(), out.png.end(), std::begin("IDAT"), std::end("IDAT") - 1);
        ASSERT_NE(idat, out.png.end()) << c.what;
        EXPECT_EQ(idat[4], 0x78) << c.what;
        EXPECT_EQ(idat[5], c.flags) << c.what;
    }
}

TEST_F(PngWriter, LargeImagesAreCompressedInSlices) {
    // Past the one-piece limit the rows go out in slices as they are
    // filtered: the writer holds a slice, its output and the compressors'
    // tables beside the image, never a second copy of it.
    const uint32_t w = 1400, h = 1100;
    const uint64_t filtered = uint64_t(w * 3 + 1) * h;
    ASSERT_GT(filtered, kPngWholeImageLimit);
    const SExpectedDib dib = RandomDib(w, h, 24, false, 12);
    for (bool interlaced : {false, true}) {
        SInput in;
        in.color = MakeDib(w, h, 24, dib.table, dib.color, 0);
        in.interlaced = interlaced;
        const int64_t held = qmm_test::LiveBytes();
        qmm_test::ResetPeakBytes();
        const SOutput out = Encode(in);
        ASSERT_EQ(out.code, eErrNone) << interlaced;
        EXPECT_LT(qmm_test::PeakBytes() - held, int64_t(filtered / 4)) << interlaced;
        const std::string report = Pngcheck(out.png);
        EXPECT_NE(report.find("No errors detected"), std::string::npos) << interlaced << "\n" << report;
        const SLibpngImage ref = LibpngDecode(out.png);
        ASSERT_TRUE(ref.ok) << ref.error;
        EXPECT_EQ(ref.rgba, DibAsRgba(dib, w, h, false, nullptr)) << interlaced;
    }
}

// Pillow's decode of a PNG as 8-bit RGBA, top row first; empty when it fails.
Bytes PillowRgba(const Bytes& png) {
    kff_test::CTempDir dir;
    const std::string in = dir.File("in.png"), out = dir.File("out.rgba");
    kff_test::WriteBytes(in, png);
    const std::string script =
        "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
        "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())";
    if (kff_test::RunTool(std::string(kff_test::kPython) + " -c \"" + script + "\" '" + in + "' '" + out + "'") != 0)
        return {};
    return kff_test::ReadBytes(out);
}

TEST_F(PngWriter, LargeImagesOfNoiseAndMotifJoinTheirSlicesIntoOneStream) {
    // Bands of noise (packed as runs) and of a repeated motif (packed as
    // matches, in slices longer than one deflate block) alternate down the
    // image, so one stream joins slices of both kinds, each slice's end
    // falling at any bit.
    const uint32_t w = 2000, h = 1500;
    ASSERT_GT(uint64_t(w * 3 + 1) * h, 2 * kPngWholeImageLimit);
    SExpectedDib dib = RandomDib(w, h, 24, false, 23);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = dib.color.data() + size_t(y) * dib.stride;
        if ((y / 150) % 2 == 1)
            for (uint32_t x = 0; x < w * 3; ++x) row[x] = uint8_t((x % 97) * 3 + (y % 5) * 11 + (x / 700));
    }
    for (bool interlaced : {false, true}) {
        SInput in;
        in.color = MakeDib(w, h, 24, dib.table, dib.color, 0);
        in.interlaced = interlaced;
        const SOutput out = Encode(in);
        ASSERT_EQ(out.code, eErrNone) << interlaced;
        const std::string report = Pngcheck(out.png);
        EXPECT_NE(report.find("No errors detected"), std::string::npos) << interlaced << "\n" << report;
        const Bytes expected = DibAsRgba(dib, w, h, false, nullptr);
        const SLibpngImage ref = LibpngDecode(out.png);
        ASSERT_TRUE(ref.ok) << ref.error;
        EXPECT_EQ(ref.rgba, expected) << interlaced;
        EXPECT_EQ(PillowRgba(out.png), expected) << interlaced;
    }
}

TEST_F(PngWriter, RowsPastAShortCounter) {
    // 40000 rows: no 16-bit row count wraps.
    for (bool interlaced : {false, true}) {
        const SExpectedDib dib = RandomDib(3, 40000, 8, true, 6);
        SInput in;
        in.color = MakeDib(3, 40000, 8, dib.table, dib.color, 256);
        in.grey = 1;
        in.interlaced = interlaced;
        const SOutput out = Encode(in);
        ASSERT_EQ(out.code, eErrNone);
        const SLibpngImage ref = LibpngDecode(out.png);
        ASSERT_TRUE(ref.ok) << ref.error;
        EXPECT_EQ(ref.height, 40000u);
        EXPECT_EQ(ref.rgba, DibAsRgba(dib, 3, 40000, true, nullptr)) << interlaced;
    }
}

TEST_F(PngWriter, PaletteAndTransparencyChunks) {
    // An 8-bit indexed image using entries 5, 7, 9 and 200.
    const uint32_t w = 8, h = 2;
    SExpectedDib dib = RandomDib(w, h, 8, false, 3);
    const uint8_t pixels[16] = {7, 9, 200, 7, 9, 7, 7, 7, 200, 200, 9, 9, 9, 7, 7, 7};
    for (uint32_t y = 0; y < h; ++y) std::memcpy(dib.color.data() + y * dib.stride, pixels + y * 8, 8);
    SInput in;
    in.color = MakeDib(w, h, 8, dib.table, dib.color, 256);
    in.transparent = 5;
    SOutput out = Encode(in);
    ASSERT_EQ(out.code, eErrNone);
    EXPECT_EQ(ChunkData(out.png, "PLTE").size(), 768u);
    EXPECT_EQ(ChunkData(out.png, "tRNS"), (Bytes{255, 255, 255, 255, 255, 0}));
    // With reduction the transparent entry comes first, the others in pixel order.
    in.reduce = 1;
    out = Encode(in);
    ASSERT_EQ(out.code, eErrNone);
    const Bytes plte = ChunkData(out.png, "PLTE");
    ASSERT_EQ(plte.size(), 12u);
    const int order[4] = {5, 7, 9, 200};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(plte[3 * j], dib.table[order[j]].rgbRed) << j;
        EXPECT_EQ(plte[3 * j + 2], dib.table[order[j]].rgbBlue) << j;
    }
    EXPECT_EQ(ChunkData(out.png, "tRNS"), Bytes{0});
    const SLibpngImage ref = LibpngDecode(out.png);
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ(ref.rgba, DibAsRgba(dib, w, h, false, nullptr));
    // A 1-bit image is never reduced.
    SInput one;
    const SExpectedDib bw = RandomDib(20, 3, 1, false, 4);
    one.color = MakeDib(20, 3, 1, bw.table, bw.color, 2);
    one.reduce = 1;
    out = Encode(one);
    ASSERT_EQ(out.code, eErrNone);
    EXPECT_EQ(ChunkData(out.png, "PLTE").size(), 6u);
    // A DIB with a short colour table: the entries it lacks are written black.
    SExpectedDib few = RandomDib(4, 1, 4, false, 5);
    few.color = {0x01, 0x23, 0, 0};
    std::vector<RGBQUAD> table(few.table.begin(), few.table.begin() + 4);
    SInput shortTable;
    shortTable.color = MakeDib(4, 1, 4, table, few.color, 4);
    out = Encode(shortTable);
    ASSERT_EQ(out.code, eErrNone);
    const Bytes shortPlte = ChunkData(out.png, "PLTE");
    ASSERT_EQ(shortPlte.size(), 48u);
    EXPECT_EQ(shortPlte[9], table[3].rgbRed);
    EXPECT_EQ(Bytes(shortPlte.begin() + 12, shortPlte.end()), Bytes(36, 0));
}

TEST_F(PngWriter, TransparentColourByImageKind) {
    struct SCase {
        const char* what;
        uint16_t bits;
        uint8_t grey;
        bool alpha;
        int32_t transparent;
        QuorErrorCode code;
        Bytes trns;
        int colorType;
    } cases[] = {
        {"grey 300 without alpha", 8, 1, false, 300, eErrNone, {0, 255}, 0},
        {"grey 200", 8, 1, false, 200, eErrNone, {0, 200}, 0},
        {"grey flag other than 1", 8, 2, false, 200, eErrNone, {}, 0},
        {"grey with alpha", 8, 1, true, 200, eErrNone, {}, 4},
        {"RGB 1 2 3", 24, 0, false, 0x00030201, eErrNone, {0, 1, 0, 2, 0, 3}, 2},
        {"32-bit RGB", 32, 0, false, 0x00030201, eErrNone, {}, 2},
        {"RGBA", 24, 0, true, 0x00030201, eErrNone, {}, 6},
        {"index 255 of 256", 8, 0, false, 255, eErrNone, Bytes(255, 255), 3},
        {"index 256 of 256", 8, 0, false, 256, eErrInvalidParameter, {}, -1},
        {"index 2 of a 1-bit palette", 1, 0, false, 2, eErrInvalidParameter, {}, -1},
    };
    for (const auto& c : cases) {
        const SExpectedDib dib = RandomDib(6, 5, c.bits, c.grey != 0, 7);
        SInput in;
        in.color = MakeDib(6, 5, c.bits, dib.table, dib.color, static_cast<uint32_t>(dib.table.size()));
        if (c.alpha) in.alpha = MakeAlphaDib(6, 5, RandomAlpha(6, 5, 1));
        in.grey = c.grey;
        in.transparent = c.transparent;
        const SOutput out = Encode(in);
        EXPECT_EQ(out.code, c.code) << c.what;
        if (c.code != eErrNone) {
            EXPECT_EQ(out.opens, 0) << c.what;  // refused before the file was touched
            continue;
        }
        Bytes expected = c.trns;
        if (c.colorType == 3) expected.push_back(0);
        EXPECT_EQ(ChunkData(out.png, "tRNS"), expected) << c.what;
        EXPECT_EQ(ChunkData(out.png, "IHDR")[9], c.colorType) << c.what;
    }
}

TEST_F(PngWriter, ChunkOrderGammaTimeAndResolution) {
    SInput in;
    const SExpectedDib dib = RandomDib(5, 5, 8, false, 2);
    in.color = MakeDib(5, 5, 8, dib.table, dib.color, 256);
    in.transparent = 1;
    std::strcpy(in.creator.szTitle, "T");
    std::strcpy(in.creator.szDescription, "D");
    std::strcpy(in.creator.szArtist, "A");
    std::strcpy(in.creator.szCopyright, "C");
    std::strcpy(in.creator.szDateText, "Sat 17 Feb 2007 10:30:00 +0100");
    const time_t before = std::time(nullptr);
    SOutput out = Encode(in);
    const time_t after = std::time(nullptr);
    ASSERT_EQ(out.code, eErrNone);
    std::vector<std::string> order;
    for (auto& [type, data] : Chunks(out.png)) order.push_back(type);
    EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "tEXt", "tEXt", "tEXt", "tIME", "pHYs", "gAMA",
                                               "PLTE", "tRNS", "IDAT", "IEND"}));
    EXPECT_EQ(ChunkData(out.png, "gAMA"), (Bytes{0, 0, 0xB1, 0x8F}));
    EXPECT_EQ(ChunkData(out.png, "pHYs"), (Bytes{0, 0, 0x0B, 0x12, 0, 0, 0x0B, 0x12, 1}));  // 72 dpi: 2834
    const uint32_t written = PngTimeFromBytes(ChunkData(out.png, "tIME").data());
    EXPECT_GE(written, uint32_t(before) - 1);  // the time of writing, not the document's
    EXPECT_LE(written, uint32_t(after));
    EXPECT_EQ(CountChunks(out.png, "IDAT"), 1);
    in.gamma = 100000;
    in.resolution = {28.346456692913385, 2, 0};
    in.creator = SCreatorData();
    out = Encode(in);
    ASSERT_EQ(out.code, eErrNone);
    EXPECT_EQ(ChunkData(out.png, "gAMA"), (Bytes{0, 1, 0x86, 0xA0}));
    EXPECT_EQ(ChunkData(out.png, "pHYs"), (Bytes{0, 0, 0x0B, 0x12, 0, 0, 0x0B, 0x12, 1}));
    EXPECT_EQ(CountChunks(out.png, "tEXt"), 0);
    in.resolution = {300.0, 0, 0};
    out = Encode(in);
    EXPECT_EQ(ChunkData(out.png, "pHYs"), (Bytes{0, 0, 1, 0x2C, 0, 0, 1, 0x2C, 0}));
}

TEST_F(PngWriter, TextsTimeAndResolutionAsExiftoolReadsThem) {
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        setenv("TZ", zone, 1);
        tzset();
        SInput in;
        const SExpectedDib dib = RandomDib(9, 4, 24, false, 2);
        in.color = MakeDib(9, 4, 24, {}, dib.color, 0);
        in.resolution = {300.0, 1, 0};
        std::strcpy(in.creator.szTitle, "A title");
        std::strcpy(in.creator.szDescription, "Line one\r\nline two");
        std::strcpy(in.creator.szArtist, "The author");
        std::strcpy(in.creator.szCopyright, "(c) nobody");
        in.creator.tCreated = 1171708200;  // no date text: the time is formatted
        const SOutput out = Encode(in);
        ASSERT_EQ(out.code, eErrNone);
        kff_test::CTempDir dir;
        const std::string path = dir.File("texts.png");
        kff_test::WriteBytes(path, out.png);
        const std::string tags = kff_test::RunToolCapture(
            "exiftool -s -s -s -PNG:Title -PNG:Description -PNG:Author -PNG:Copyright -PNG:CreationTime "
            "-PNG:ModifyDate -PixelsPerUnitX -PixelUnits -Gamma -d '%Y-%m-%d %H:%M' " + path);
        std::istringstream lines(tags);
        std::vector<std::string> got;
        for (std::string line; std::getline(lines, line);) got.push_back(line);
        ASSERT_EQ(got.size(), 9u) << tags;
        EXPECT_EQ(got[0], "A title");
        EXPECT_EQ(got[1], "Line one.line two");  // exiftool shows the line feed as a dot
        EXPECT_EQ(got[2], "The author");
        EXPECT_EQ(got[3], "(c) nobody");
        const bool berlin = std::string(zone) == "Europe/Berlin";
        EXPECT_EQ(got[4], berlin ? "2007-02-17 11:30" : "2007-02-17 10:30") << zone;  // local time with its zone
        EXPECT_EQ(got[5].substr(0, 2), "20");
        EXPECT_EQ(got[6], "11811");
        EXPECT_EQ(got[7], "meters");
        EXPECT_EQ(got[8], "2.2");
        // The library reads its own texts back with CR LF.
        SPngState s;
        ASSERT_EQ(ReadChunks(out.png, s), eErrNone);
        EXPECT_EQ(std::string(s.oCreator.szDescription), "Line one\r\nline two");
        EXPECT_EQ(s.oCreator.tCreated, 1171708200u) << zone;
    }
    unsetenv("TZ");
    tzset();
}

TEST_F(PngWriter, RefusalsLeaveAnExistingFileAlone) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("keep.png");
    const Bytes original = Text("an existing file");
    struct SCase {
        const char* what;
        std::function<void(SInput&)> change;
    } cases[] = {
        {"resolution unit 3", [](SInput& in) { in.resolution.nResolutionUnit = 3; }},
        {"transparent index past the palette", [](SInput& in) { in.transparent = 256; }},
        {"16-bit DIB", [](SInput& in) { in.color = MakeDib(4, 4, 16, {}, Bytes(32, 0), 0); }},
        {"DIB shorter than its rows", [](SInput& in) { in.color = MakeDib(40, 40, 8, GreyTable(), Bytes(100, 0), 256); }},
        {"top-down DIB", [](SInput& in) { in.color = MakeDib(4, -4, 8, GreyTable(), Bytes(16, 0), 256); }},
        {"header size 200, the block long enough for it", [](SInput& in) {
             // Refused like every other consumer of a DIB refuses it.
             in.color = MakeDib(4, 4, 24, {}, Bytes(48 + 160, 0), 0);
             auto* h = static_cast<BITMAPINFOHEADER*>(_QMM_GlobalLock(in.color, 0, 0, QMM_HERE));
             h->biSize = 200;
             h->biSizeImage = 48;
             _QMM_GlobalUnlock(in.color, 0, 0, QMM_HERE);
         }},
        {"alpha of another size", [](SInput& in) {
             in.grey = 1;
             in.alpha = MakeAlphaDib(5, 4, Bytes(32, 0));
         }},
        {"no colour DIB", [](SInput& in) { in.color = QmmHandle(); }},
        {"no GetCreatorData", [](SInput& in) { in.setup = [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetCreatorData); }; }},
        {"GetExtendedInfo fails", [](SInput& in) {
             in.setup = [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetExtendedInfo, eErrFileOpen); };
         }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(kff_test::WriteBytes(path, original));
        SInput in;
        in.color = MakeDib(4, 4, 8, GreyTable(), Bytes(16, 9), 256);
        c.change(in);
        CTestHost host;
        CQFileDisk file(path.c_str());
        host.Request().pFile = &file;
        host.On(&tSFILECALLBACKS::lpfnGetDIBAndAlpha,
                [&](QmmHandle* d, QmmHandle* a) {
                    *d = in.color;
                    *a = in.alpha;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes,
                [&](SGraphicAttributes* a) {
                    a->bGreyscale = in.grey;
                    a->oResolution = in.resolution;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnGetExtendedInfo, [&](SExtendedInfo* x) {
                    x->nTransparentIndex = in.transparent;
                    return CErrorAutoThrow();
                });
        if (in.setup) in.setup(host);
        const CErrorAutoThrow result = EncodePNG(&host.Request());
        EXPECT_NE(result, eErrNone) << c.what;
        EXPECT_EQ(kff_test::ReadBytes(path), original) << c.what;
    }
    // A refusal for a file that did not exist leaves none.
    const std::string fresh = dir.File("fresh.png");
    SInput in;
    in.color = MakeDib(4, 4, 8, GreyTable(), Bytes(16, 9), 256);
    in.resolution.nResolutionUnit = 3;
    CVectorFile unused;
    EXPECT_EQ(Encode(in, &unused).code, eErrInvalidParameter);
    EXPECT_EQ(unused.m_nOpens, 0);
}

TEST_F(PngWriter, FailuresAfterOpeningDeleteTheFile) {
    const SExpectedDib dib = RandomDib(300, 200, 24, false, 9);
    SInput first;
    first.color = MakeDib(300, 200, 24, {}, dib.color, 0);
    CVectorFile counting;
    ASSERT_EQ(Encode(first, &counting).code, eErrNone);
    const int total = counting.m_nWrites;
    ASSERT_GT(total, 8);
    for (int writes = 0; writes < total; ++writes) {
        SInput in;
        in.color = MakeDib(300, 200, 24, {}, dib.color, 0);
        CVectorFile file;
        file.m_nFailWritesAfter = writes;
        const SOutput out = Encode(in, &file);
        EXPECT_EQ(out.code, eErrFileWrite) << writes;
        EXPECT_TRUE(out.deleted) << writes;
    }
    // A cancel while the rows are written.
    SInput in;
    in.color = MakeDib(300, 200, 24, {}, dib.color, 0);
    in.setup = [](CTestHost& h) { h.CancelOnQuery(true); };
    const SOutput cancelled = Encode(in);
    EXPECT_EQ(cancelled.code, eErrUserAbort);
    EXPECT_TRUE(cancelled.deleted);
    // Each allocation failing in turn: 102 or success, nothing left behind.
    bool succeeded = false;
    for (int n = 1; n < 40 && !succeeded; ++n) {
        SInput again;
        again.color = MakeDib(30, 20, 8, GreyTable(), Bytes(32 * 20, 7), 256);
        again.reduce = 1;
        qmm_test::FailAllocationAfter(n);
        const SOutput out = Encode(again);
        qmm_test::FailAllocationAfter(0);
        EXPECT_TRUE(out.code == eErrOutOfMemory || out.code == eErrNone) << n << ": " << out.code;
        succeeded = out.code == eErrNone;
    }
    EXPECT_TRUE(succeeded);
}

TEST_F(PngWriter, TransparencyFromAStoredChannel) {
    const uint32_t w = 10, h = 6;
    const SExpectedDib dib = RandomDib(w, h, 24, false, 3);
    const Bytes alphaRows = RandomAlpha(w, h, 4);
    SInput in;
    in.color = MakeDib(w, h, 24, {}, dib.color, 0);
    in.setup = [&](CTestHost& host) {
        host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [](SEncodeParms* p) {
                    p->bAlphaFromChannel = 1;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnGetDIB, [&](QmmHandle* d) {
                    *d = in.color;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnGetAlphaChannelCount,
                [](uint32_t, uint32_t* n) {
                    *n = 1;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnGetTransparencyChannel,
                [&](uint32_t flag, SAlphaChannelData* ch) {
                    EXPECT_EQ(flag, 1u);
                    EXPECT_EQ(ch->dwSize, sizeof(SAlphaChannelData));
                    const QmmHandle block = MakeAlphaDib(w, h, alphaRows);
                    return ch->itChannel.CreateFromDibHandle(CQmmBinPtr(const_cast<QmmHandle&>(block)), ePixelNone);
                });
    };
    const SOutput out = Encode(in);
    ASSERT_EQ(out.code, eErrNone);
    EXPECT_EQ(std::count(out.calls.begin(), out.calls.end(), "lpfnGetDIBAndAlpha"), 0);
    const SLibpngImage ref = LibpngDecode(out.png);
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ(ref.colorType, 6);
    EXPECT_EQ(ref.rgba, DibAsRgba(dib, w, h, false, &alphaRows));
    // Without a channel count the image has no transparency.
    SInput plain = in;
    auto base = in.setup;
    plain.setup = [&](CTestHost& host) {
        base(host);
        host.FailWith(&tSFILECALLBACKS::lpfnGetAlphaChannelCount, eErrFileRead);
    };
    const SOutput noAlpha = Encode(plain);
    ASSERT_EQ(noAlpha.code, eErrNone);
    EXPECT_EQ(ChunkData(noAlpha.png, "IHDR")[9], 2);
}

// --- Flat encoders --------------------------------------------------------------

TEST_F(PngWriter, FlatEncoderOnAFileObject) {
    const int w = 12, h = 7;
    // RGBA is laid over white.
    CDibIterator rgba, none;
    ASSERT_EQ(rgba.CreateRGBA32(w, h), eErrNone);
    for (int y = 0; y < h; ++y) {
        BYTE* row = nullptr;
        ASSERT_EQ(rgba.GetRow(&row, y), eErrNone);
        for (int x = 0; x < w; ++x) {
            row[4 * x] = uint8_t(10 * x), row[4 * x + 1] = uint8_t(20 * y), row[4 * x + 2] = 200;
            row[4 * x + 3] = uint8_t(x * 21);
        }
        rgba.ReleaseRow(y);
    }
    Bytes expected(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = x * 21;
            uint8_t* q = expected.data() + (size_t(y) * w + x) * 4;
            const int rgb[3] = {200, 20 * y, 10 * x};
            for (int c = 0; c < 3; ++c) q[c] = uint8_t((rgb[c] * a + 255 * (255 - a)) / 255);
            q[3] = 255;
        }
    CVectorFile file;
    SCreatorData creator;
    std::strcpy(creator.szTitle, "flat");
    SResolution resolution{150.0, 1, 0};
    ASSERT_EQ(EncodeFlatPNG(&file, rgba, none, &resolution, -1, &creator, true, false, 0), eErrNone);
    EXPECT_FALSE(rgba.IsValid());
    const SLibpngImage ref = LibpngDecode(file.m_data);
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ(ref.colorType, 2);
    EXPECT_EQ(ref.interlace, 1);
    EXPECT_EQ(ref.rgba, expected);
    EXPECT_EQ(ChunkData(file.m_data, "tEXt"), Text(std::string("Title\0flat", 10)));
    EXPECT_EQ(ChunkData(file.m_data, "pHYs"), (Bytes{0, 0, 0x17, 0x11, 0, 0, 0x17, 0x11, 1}));  // 150 dpi: 5905

    // A transparency that is opaque everywhere is left out; one that is not stays.
    for (uint8_t corner : {uint8_t(255), uint8_t(17)}) {
        CDibIterator grey, alpha;
        ASSERT_EQ(grey.CreateGrey8(w, h), eErrNone);
        ASSERT_EQ(alpha.CreateGrey8(w, h), eErrNone);
        for (int y = 0; y < h; ++y) {
            BYTE* row = nullptr;
            ASSERT_EQ(alpha.GetRow(&row, y), eErrNone);
            std::memset(row, 255, w);
            if (y == h - 1) row[w - 1] = corner;
            alpha.ReleaseRow(y);
        }
        CVectorFile out;
        ASSERT_EQ(EncodeFlatPNG(&out, grey, alpha, nullptr, -1, nullptr, false, false, 0), eErrNone);
        EXPECT_FALSE(grey.IsValid());
        EXPECT_FALSE(alpha.IsValid());
        EXPECT_EQ(ChunkData(out.m_data, "IHDR")[9], corner == 255 ? 0 : 4) << int(corner);
        EXPECT_EQ(CountChunks(out.m_data, "tEXt"), 0);
    }
    CDibIterator empty;
    EXPECT_EQ(EncodeFlatPNG(&file, empty, none, nullptr, -1, nullptr, false, false, 0), eErrInvalidParameter);
    CDibIterator some;
    ASSERT_EQ(some.CreateGrey8(2, 2), eErrNone);
    EXPECT_EQ(EncodeFlatPNG(nullptr, some, none, nullptr, -1, nullptr, false, false, 0), eErrInvalidParameter);
    EXPECT_TRUE(some.IsValid());
}

TEST_F(PngWriter, FlatEncoderOnAPathRoundTrips) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("flat.png");
    const int w = 33, h = 9;
    CDibIterator indexed, none;
    RGBQUAD palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    ASSERT_EQ(indexed.Create(w, h, ePixelIndexed8, nullptr, palette, 256), eErrNone);
    for (int y = 0; y < h; ++y) {
        BYTE* row = nullptr;
        ASSERT_EQ(indexed.GetRow(&row, y), eErrNone);
        for (int x = 0; x < w; ++x) row[x] = uint8_t((x * 3 + y) % 40 + 10);
        indexed.ReleaseRow(y);
    }
    CDibIterator copy;
    ASSERT_EQ(copy.CreateCopy(indexed), eErrNone);
    const Bytes before = RgbaFromIterator(copy, nullptr);
    ASSERT_EQ(EncodeFlatPNG(path.c_str(), indexed, none, 12, true, true, 100000), eErrNone);
    EXPECT_FALSE(indexed.IsValid());
    const Bytes png = kff_test::ReadBytes(path);
    EXPECT_NE(Pngcheck(png).find("No errors detected"), std::string::npos);
    EXPECT_EQ(ChunkData(png, "tRNS"), Bytes{0});        // index 12, numbered first
    EXPECT_EQ(ChunkData(png, "PLTE").size(), 40u * 3);  // the 40 entries used
    EXPECT_EQ(ChunkData(png, "gAMA"), (Bytes{0, 1, 0x86, 0xA0}));
    EXPECT_EQ(CountChunks(png, "tEXt"), 0);
    // The resolution comes from the DIB: none, so 72 dpi's 2834 pixels per metre.
    EXPECT_EQ(ChunkData(png, "pHYs"), (Bytes{0, 0, 0x0B, 0x12, 0, 0, 0x0B, 0x12, 1}));
    CQFileMemory file;
    Bytes bytes = png;
    file.SetPointerMemoryMode(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CDibIterator back, backAlpha;
    short transparent = 0;
    bool interlaced = false;
    ASSERT_EQ(DecodeFlatPNGFromMemFile(&file, back, backAlpha, &transparent, &interlaced), eErrNone);
    EXPECT_TRUE(interlaced);
    EXPECT_EQ(transparent, 0);
    EXPECT_EQ(RgbaFromIterator(back, nullptr), before);
    CDibIterator some;
    ASSERT_EQ(some.CreateGrey8(2, 2), eErrNone);
    EXPECT_EQ(EncodeFlatPNG(static_cast<const char*>(nullptr), some, none, -1, false, false, 0), eErrInvalidParameter);
    EXPECT_EQ(EncodeFlatPNG(std::string(600, 'x').c_str(), some, none, -1, false, false, 0), eErrInvalidParameter);
}

}  // namespace

namespace {

TEST(PngWritePlan, LayoutFilterAndTransparencyFromTheInput) {
    const SResolution perInch{300.0, 1, 0}, none{0.0, 0, 0}, badUnit{72.0, 7, 0};
    struct SCase {
        const char* what;
        uint16_t bits;
        uint32_t grey;
        bool alpha;
        int32_t key;
        SResolution resolution;
        QuorErrorCode code;
        uint8_t type, depth, greyBits, filter;
        bool withAlpha, transparency;
    } cases[] = {
        {"RGB", 24, 0, false, -1, perInch, eErrNone, 2, 8, 0, kPngFilterAdaptive, false, false},
        {"RGB with a key", 24, 0, false, 0x102030, perInch, eErrNone, 2, 8, 0, kPngFilterAdaptive, false, true},
        {"RGBA", 24, 0, true, -1, perInch, eErrNone, 6, 8, 0, kPngFilterAdaptive, true, false},
        {"32 bits", 32, 0, false, -1, none, eErrNone, 2, 8, 0, ePngFilterNone, false, false},
        {"32 bits with a key", 32, 0, false, 5, none, eErrNone, 2, 8, 0, ePngFilterNone, false, false},
        {"palette 8", 8, 0, false, 3, none, eErrNone, 3, 8, 0, ePngFilterNone, false, true},
        {"palette 4 ignores alpha", 4, 0, true, -1, none, eErrNone, 3, 4, 0, ePngFilterNone, false, false},
        {"palette key past the entries", 4, 0, false, 16, none, eErrInvalidParameter, 0, 0, 0, 0, false, false},
        {"grey 8", 8, 1, false, 7, none, eErrNone, 0, 8, 0, kPngFilterAdaptive, false, true},
        {"grey 8, flag 2 keeps no key", 8, 2, false, 7, none, eErrNone, 0, 8, 0, kPngFilterAdaptive, false, false},
        {"grey 1", 1, 1, false, -1, none, eErrNone, 0, 1, 0, ePngFilterNone, false, false},
        {"grey 4 with alpha widens", 4, 1, true, -1, none, eErrNone, 4, 8, 4, kPngFilterAdaptive, true, false},
        {"grey 8 with alpha", 8, 1, true, -1, none, eErrNone, 4, 8, 0, kPngFilterAdaptive, true, false},
        {"16 bits", 16, 0, false, -1, none, eErrInvalidParameter, 0, 0, 0, 0, false, false},
        {"resolution unit 7", 24, 0, false, -1, badUnit, eErrInvalidParameter, 0, 0, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SPngWriteInput in;
        in.dibBits = c.bits;
        in.greyscale = c.grey;
        in.hasAlpha = c.alpha;
        in.transparentColor = c.key;
        in.resolution = c.resolution;
        SPngWritePlan plan;
        ASSERT_EQ(PlanPngWrite(in, &plan), c.code) << c.what;
        if (c.code != eErrNone) continue;
        EXPECT_EQ(plan.colorType, c.type) << c.what;
        EXPECT_EQ(plan.bitDepth, c.depth) << c.what;
        EXPECT_EQ(plan.greySourceBits, c.greyBits) << c.what;
        EXPECT_EQ(plan.filterMode, c.filter) << c.what;
        EXPECT_EQ(plan.withAlpha, c.withAlpha) << c.what;
        EXPECT_EQ(plan.transparency, c.transparency) << c.what;
        const uint32_t channels = c.type == 2 ? 3 : c.type == 6 ? 4 : c.type == 4 ? 2 : 1;
        EXPECT_EQ(plan.bitsPerPixel, channels * c.depth) << c.what;
        EXPECT_EQ(plan.gamma, kPngDefaultGamma) << c.what;
    }
    // The host's gamma, interlacing and resolution pass through.
    SPngWriteInput in;
    in.gamma = 100000;
    in.interlaced = true;
    in.resolution = perInch;
    SPngWritePlan plan;
    ASSERT_EQ(PlanPngWrite(in, &plan), eErrNone);
    EXPECT_EQ(plan.gamma, 100000u);
    EXPECT_EQ(plan.interlace, 1);
    EXPECT_EQ(plan.unitByte, 1);
    EXPECT_EQ(plan.pixelsPerUnit, 11811u);
}

}  // namespace
