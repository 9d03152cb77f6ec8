// The kit's JPEG 2000 back end against independent tools: lossless files
// from opj_compress, Pillow and ffmpeg's own encoder load with the pixels the
// test made them from, and reduced loads give the sizes and pixels ffmpeg's
// own decoder gives; what the kit writes decodes in ffmpeg to the source
// pixels, and its markers carry the levels, filter, tiles and byte budget
// asked. Hostile files end in kit errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::KitFirstError;
using kff_test::ReadBytes;
using kff_test::RunTool;

constexpr int kW = 45, kH = 33;

const char* kMakeFixtures = R"PY(
import struct
y, x = np.mgrid[0:33, 0:45]
rgb = np.dstack([x*5, y*7, (x*y) % 256]).astype(np.uint8)
rgba = np.dstack([rgb, (x*3 + y*5) % 256]).astype(np.uint8)
grey = ((x*5 + y*2) % 256).astype(np.uint8)
grey16 = (x*1400 + y*37).astype(np.uint16)
rgb16 = np.dstack([x*1400 + 1, y*1900 + 7, (x*y*40) % 65536]).astype(np.uint16)
def raw(name, a): open(d + '/' + name + '.raw', 'wb').write(a.tobytes())
raw('rgb', rgb); raw('rgba', rgba); raw('grey', grey); raw('grey16', grey16); raw('rgb16', rgb16)
Image.fromarray(rgb, 'RGB').save(d + '/rgb.ppm')
Image.fromarray(rgba, 'RGBA').save(d + '/rgba.png')
Image.fromarray(grey, 'L').save(d + '/grey.pgm')
open(d + '/grey16.pgm', 'wb').write(b'P5\n45 33\n65535\n' + grey16.astype('>u2').tobytes())
Image.fromarray(rgb, 'RGB').save(d + '/p_rgb.jp2')
Image.fromarray(rgba, 'RGBA').save(d + '/p_rgba.jp2')
Image.fromarray(grey, 'L').save(d + '/p_grey.j2k')
)PY";

std::vector<std::string> ToolCommands(const std::string& d) {
    const std::string oc = "/usr/bin/opj_compress ";
    const std::string ff = "/usr/bin/ffmpeg -loglevel error -y -i ";
    return {
        oc + "-i " + d + "rgb.ppm -o " + d + "oc_rgb.jp2 > /dev/null",
        oc + "-i " + d + "rgb.ppm -o " + d + "oc_rgb.j2k > /dev/null",
        oc + "-i " + d + "rgba.png -o " + d + "oc_rgba.jp2 > /dev/null",
        oc + "-i " + d + "grey16.pgm -o " + d + "oc_grey16.jp2 > /dev/null",
        oc + "-i " + d + "rgb.ppm -t 16,16 -n 3 -o " + d + "oc_tiled.j2k > /dev/null",
        oc + "-i " + d + "rgb.ppm -I -r 20 -o " + d + "oc_lossy.jp2 > /dev/null",
        ff + d + "rgb.ppm -c:v jpeg2000 -pred dwt53 -f image2 " + d + "ff_rgb.jp2",
        ff + d + "grey.pgm -c:v jpeg2000 -pred dwt53 -format j2k -f image2 " + d + "ff_grey.j2k",
    };
}

using Fixtures = kff_test::CKitScriptFixtures<&kMakeFixtures, ToolCommands>;
using ImagingKitJpeg2000 = kff_test::CKitToolTest<Fixtures>;

// The pixels ffmpeg's own decoder (not OpenJPEG) gives for a file, at a reduce factor.
std::vector<uint8_t> FfmpegPixels(const std::string& file, const char* pixelFormat, int lowres = 0) {
    const std::string dump = file + "." + pixelFormat + std::to_string(lowres);
    if (RunTool("/usr/bin/ffmpeg -loglevel error -y -c:v jpeg2000 -lowres " + std::to_string(lowres) + " -i " + file +
                " -f rawvideo -pix_fmt " + pixelFormat + " " + dump) != 0)
        return {};
    return ReadBytes(dump);
}

TEST_F(ImagingKitJpeg2000, LosslessFilesOfOpjCompressPillowAndFfmpegLoadWithTheirSourcePixels) {
    const struct {
        const char* file;
        const char* raw;
        int format, space, depth, extra;
    } cases[] = {
        {"oc_rgb.jp2", "rgb.raw", kit::kFormatJpeg2000, kit::kColorRgb, 8, 0},
        {"oc_rgb.j2k", "rgb.raw", kit::kFormatJpeg2000Stream, kit::kColorRgb, 8, 0},
        {"oc_rgba.jp2", "rgba.raw", kit::kFormatJpeg2000, kit::kColorRgb, 8, 1},
        {"oc_grey16.jp2", "grey16.raw", kit::kFormatJpeg2000, kit::kColorGrey, 16, 0},
        {"oc_tiled.j2k", "rgb.raw", kit::kFormatJpeg2000Stream, kit::kColorRgb, 8, 0},
        {"p_rgb.jp2", "rgb.raw", kit::kFormatJpeg2000, kit::kColorRgb, 8, 0},
        {"p_rgba.jp2", "rgba.raw", kit::kFormatJpeg2000, kit::kColorRgb, 8, 1},
        {"p_grey.j2k", "grey.raw", kit::kFormatJpeg2000Stream, kit::kColorGrey, 8, 0},
        {"ff_rgb.jp2", "rgb.raw", kit::kFormatJpeg2000, kit::kColorRgb, 8, 0},
        {"ff_grey.j2k", "grey.raw", kit::kFormatJpeg2000Stream, kit::kColorGrey, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int format = 0;
        ASSERT_EQ(KitDetectFile(File(c.file).c_str(), &format), 0);
        EXPECT_EQ(format, c.format);
        const HIGEAR image = kff_test::KitLoadExpecting(0, File(c.file), kW, kH, c.space, c.depth, c.extra);
        ASSERT_NE(image, 0u);
        EXPECT_EQ(kff_test::KitRawPixels(image), ReadBytes(File(c.raw)));
        KitImageDelete(image);
    }
}

// The 32-bit values of the items a load reports, by id.
std::vector<std::pair<int, uint32_t>> g_items;
int CollectItem(void*, int, const char*, int id, int kind, const void* data, int type, int count, unsigned) {
    if (kind == kit::kItemValue && type == kit::kTypeLong && count == 1 && data) {
        uint32_t v;
        std::memcpy(&v, data, 4);
        g_items.emplace_back(id, v);
    }
    return 0;
}

TEST_F(ImagingKitJpeg2000, LoadsReportTheFileFormAndFilter) {
    const struct {
        const char* file;
        uint32_t jp2, reversible;
    } cases[] = {
        {"oc_rgb.jp2", 1, 1}, {"p_grey.j2k", 0, 1}, {"oc_lossy.jp2", 1, 0},
    };
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, CollectItem);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        g_items.clear();
        HIGEAR image = 0;
        ASSERT_EQ(KitLoadFile(File(c.file).c_str(), &image), 0) << KitFirstError();
        KitImageDelete(image);
        EXPECT_EQ(g_items, (std::vector<std::pair<int, uint32_t>>{{5, c.jp2}, {6, c.reversible}}));
    }
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(ImagingKitJpeg2000, DiscardLevelsReduceAsFfmpegDoes) {
    const struct {
        const char* file;
        int levels;
        int width, height;
        int lowres;  // what ffmpeg is asked for the same pixels
    } cases[] = {
        {"oc_rgb.jp2", 1, 23, 17, 1},
        {"oc_rgb.jp2", 2, 12, 9, 2},
        {"oc_rgb.j2k", 5, 2, 2, 5},
        // More levels than the file has give its smallest resolution.
        {"oc_tiled.j2k", 7, 12, 9, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.levels));
        ASSERT_EQ(IG_fltr_ctrl_set(kit::kFormatJpeg2000, "DISCARD_LEVELS", c.levels, 4), 0);
        HIGEAR image = 0;
        ASSERT_EQ(KitLoadFile(File(c.file).c_str(), &image), 0) << KitFirstError();
        const kit::Image* im = kit::FindImage(image);
        EXPECT_EQ(im->width, c.width);
        EXPECT_EQ(im->height, c.height);
        EXPECT_EQ(kff_test::KitRawPixels(image), FfmpegPixels(File(c.file), "rgb24", c.lowres));
        KitImageDelete(image);
    }
}

// The first marker segment `marker` of a code stream inside `file`, from its marker bytes; empty when none.
std::vector<uint8_t> Segment(const std::vector<uint8_t>& file, uint8_t marker) {
    for (size_t i = 0; i + 4 <= file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == marker) {
            const size_t length = size_t(file[i + 2]) << 8 | file[i + 3];
            if (i + 2 + length > file.size()) return {};
            return std::vector<uint8_t>(file.begin() + long(i), file.begin() + long(i + 2 + length));
        }
    return {};
}

TEST_F(ImagingKitJpeg2000, LosslessSavesDecodeInFfmpegToTheSourcePixels) {
    kff_test::CTempDir dir;
    const struct {
        const char* raw;
        int space, depth, extra;
        const char* pixelFormat;
        int code, fileFormat;
        bool codestream;
    } cases[] = {
        {"rgb.raw", kit::kColorRgb, 8, 0, "rgb24", kit::kFormatJpeg2000, 1, false},
        {"rgba.raw", kit::kColorRgb, 8, 1, "rgba", kit::kFormatJpeg2000, 1, false},
        {"grey.raw", kit::kColorGrey, 8, 0, "gray", kit::kFormatJpeg2000, 0, true},
        {"grey16.raw", kit::kColorGrey, 16, 0, "gray16le", kit::kFormatJpeg2000, 1, false},
        {"rgb16.raw", kit::kColorRgb, 16, 0, "rgb48le", kit::kFormatJpeg2000Stream, 1, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::vector<uint8_t> raw = ReadBytes(File(c.raw));
        HIGEAR image = kff_test::KitImageFromRaw(raw, kW, kH, c.space, c.depth, c.extra);
        ASSERT_NE(image, 0u);
        // The bridge's lossless settings.
        IG_fltr_ctrl_set(kit::kFormatJpeg2000, "FILE_FORMAT", c.fileFormat, 4);
        IG_fltr_ctrl_set(kit::kFormatJpeg2000, "WAVELET_LEVELS", 5, 4);
        IG_fltr_ctrl_set(kit::kFormatJpeg2000, "WAVELET_FILTER", 0, 4);
        IG_fltr_ctrl_set(kit::kFormatJpeg2000, "RATE_BYTES", 0, 4);
        const std::string out = dir.File("save" + std::to_string(n++) + (c.codestream ? ".j2k" : ".jp2"));
        ASSERT_EQ(KitSaveFile(image, out.c_str(), c.code, 1, 1), 0) << KitFirstError();
        KitImageDelete(image);
        const std::vector<uint8_t> file = ReadBytes(out);
        ASSERT_GE(file.size(), 12u);
        EXPECT_EQ(file[0] == 0xFF && file[1] == 0x4F, c.codestream);
        const std::vector<uint8_t> cod = Segment(file, 0x52);
        ASSERT_GE(cod.size(), 14u);
        EXPECT_EQ(cod[9], 5);   // decomposition levels
        EXPECT_EQ(cod[13], 1);  // the reversible 5/3 filter
        EXPECT_EQ(FfmpegPixels(out, c.pixelFormat), raw);
    }
}

TEST_F(ImagingKitJpeg2000, SavesTakeLevelsTilesBudgetAndProfile) {
    kff_test::CTempDir dir;
    const std::vector<uint8_t> raw = ReadBytes(File("rgb.raw"));
    HIGEAR image = kff_test::KitImageFromRaw(raw, kW, kH, kit::kColorRgb, 8);
    ASSERT_NE(image, 0u);

    // Levels and tiles; more levels than a 16-pixel tile holds are cut to what it does.
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "FILE_FORMAT", 0, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "TILE_WIDTH", 16, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "TILE_HEIGHT", 16, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "WAVELET_LEVELS", 9, 4);
    const std::string tiled = dir.File("tiled.j2k");
    ASSERT_EQ(KitSaveFile(image, tiled.c_str(), kit::kFormatJpeg2000, 1, 1), 0) << KitFirstError();
    std::vector<uint8_t> file = ReadBytes(tiled);
    const std::vector<uint8_t> siz = Segment(file, 0x51);
    ASSERT_GE(siz.size(), 30u);
    EXPECT_EQ(LoadBE32(&siz[22]), 16u);
    EXPECT_EQ(LoadBE32(&siz[26]), 16u);
    ASSERT_GE(Segment(file, 0x52).size(), 10u);
    EXPECT_EQ(Segment(file, 0x52)[9], 4);
    EXPECT_EQ(FfmpegPixels(tiled, "rgb24"), raw);

    // A byte budget with the irreversible filter: a smaller file, close to the source.
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "TILE_WIDTH", 0, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "TILE_HEIGHT", 0, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "WAVELET_LEVELS", 3, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "WAVELET_FILTER", -1, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "RATE_BYTES", 1500, 4);
    DWORD budgeted = 0, smallest = 0, largest = 0;
    ASSERT_EQ(KitSaveSize(image, kit::kFormatJpeg2000, &budgeted), 0) << KitFirstError();
    EXPECT_LE(budgeted, 1500u + 200u);  // the budget counts the code stream's data, not every marker
    const std::string lossy = dir.File("lossy.j2k");
    ASSERT_EQ(KitSaveFile(image, lossy.c_str(), kit::kFormatJpeg2000, 1, 1), 0);
    file = ReadBytes(lossy);
    EXPECT_EQ(Segment(file, 0x52)[13], 0);  // the irreversible 9/7 filter
    EXPECT_TRUE(kff_test::SamplesWithin(FfmpegPixels(lossy, "rgb24"), raw, 48));
    // The sizes the bridge asks for to find its range.
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "RATE_BYTES", 1, 4);
    ASSERT_EQ(KitSaveSize(image, kit::kFormatJpeg2000, &smallest), 0);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "RATE_BYTES", 0x7FFFFFFF, 4);
    ASSERT_EQ(KitSaveSize(image, kit::kFormatJpeg2000, &largest), 0);
    EXPECT_LT(smallest, budgeted);
    EXPECT_LT(budgeted, largest);

    // A profile offered by the host goes into the JP2 colour box.
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "FILE_FORMAT", 1, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "RATE_BYTES", 0, 4);
    kff_test::SKitItemFeed feed;
    for (int i = 0; i < 200; ++i) feed.icc.push_back(static_cast<uint8_t>(i * 7));
    IG_fltr_ICC_callback_set(&feed, nullptr, kff_test::KitFeedIcc, nullptr);
    const std::string withIcc = dir.File("icc.jp2");
    ASSERT_EQ(KitSaveFile(image, withIcc.c_str(), kit::kFormatJpeg2000, 1, 1), 0) << KitFirstError();
    IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr);
    KitImageDelete(image);
    file = ReadBytes(withIcc);
    const auto colr = std::search(file.begin(), file.end(), std::begin("colr"), std::end("colr") - 1);
    ASSERT_NE(colr, file.end());
    EXPECT_EQ(*(colr + 4), 2);  // method: a restricted profile
    EXPECT_TRUE(std::equal(feed.icc.begin(), feed.icc.end(), colr + 7));
}

// A picture larger than a tile on either side is written in tiles of 1024
// without being asked, the edge tiles cut to the picture, and decodes in
// ffmpeg to every source sample: 8-bit colour, indexed colours shown as
// their colours, and 16-bit grey.
TEST_F(ImagingKitJpeg2000, LargePicturesAreWrittenInTilesThatDecodeToTheSource) {
    kff_test::CTempDir dir;
    const int w = 1100, h = 1060;
    const struct {
        int space, depth;
        const char* pixelFormat;
    } cases[] = {
        {kit::kColorRgb, 8, "rgb24"},
        {kit::kColorIndexed, 8, "rgb24"},
        {kit::kColorGrey, 16, "gray16le"},
    };
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "FILE_FORMAT", 1, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "WAVELET_LEVELS", 5, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "WAVELET_FILTER", 0, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg2000, "RATE_BYTES", 0, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixelFormat + std::to_string(c.space));
        const bool indexed = c.space == kit::kColorIndexed;
        const int samples = c.space == kit::kColorRgb ? 3 : 1;
        const int bytes = c.depth / 8;
        std::vector<uint8_t> raw(size_t(w) * h * samples * bytes), expected;
        // Smooth within a tile, with a step at each tile edge, so that a tile
        // put in the wrong place shows.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < samples; ++s) {
                    const unsigned v = unsigned(x / 4 + y / 3 + 37 * (x / 1024) + 91 * (y / 1024) + 60 * s);
                    const size_t at = ((size_t(y) * w + x) * samples + s) * bytes;
                    raw[at] = static_cast<uint8_t>(bytes == 2 ? x : v);
                    if (bytes == 2) raw[at + 1] = static_cast<uint8_t>(v);
                }
        HIGEAR image = kff_test::KitImageFromRaw(raw, w, h, c.space, c.depth);
        ASSERT_NE(image, 0u);
        if (indexed)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(KitImagePaletteEntrySet(image, i, RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0}), 0);
        // 16-bit samples as they are; 8-bit ones as the colours they show.
        expected = c.depth == 16 ? raw : kff_test::KitRgb8(image);
        const std::string out = dir.File("large" + std::to_string(c.space) + "-" + std::to_string(c.depth) + ".jp2");
        ASSERT_EQ(KitSaveFile(image, out.c_str(), kit::kFormatJpeg2000, 1, 1), 0) << KitFirstError();
        KitImageDelete(image);
        const std::vector<uint8_t> file = ReadBytes(out);
        const std::vector<uint8_t> siz = Segment(file, 0x51);
        ASSERT_GE(siz.size(), 30u);
        EXPECT_EQ(LoadBE32(&siz[22]), 1024u);
        EXPECT_EQ(LoadBE32(&siz[26]), 1024u);
        EXPECT_EQ(FfmpegPixels(out, c.pixelFormat), expected);
    }
}

TEST_F(ImagingKitJpeg2000, HostileFilesGiveKitErrors) {
    kff_test::CTempDir dir;
    const std::vector<uint8_t> good = ReadBytes(File("oc_rgb.j2k"));
    // A code stream header: SOC, then SIZ for a w x h image of `components` 8-bit components.
    auto stream = [](uint32_t w, uint32_t h, int components) {
        std::vector<uint8_t> b = {0xFF, 0x4F, 0xFF, 0x51};
        const int length = 38 + 3 * components;
        b.insert(b.end(), {uint8_t(length >> 8), uint8_t(length), 0, 0});
        for (uint32_t v : {w, h, 0u, 0u, w, h, 0u, 0u}) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        b.insert(b.end(), {uint8_t(components >> 8), uint8_t(components)});
        for (int i = 0; i < components; ++i) b.insert(b.end(), {7, 1, 1});
        // COD, QCD and an empty tile.
        b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 1});
        b.insert(b.end(), {0xFF, 0x5C, 0, 4, 0x40, 0x40});
        b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 14, 0, 1, 0xFF, 0x93, 0xFF, 0xD9});
        return b;
    };
    // The same with 1 x 1 tiles, and with the layer count of the coding style set.
    auto tiny = [&](uint32_t w, uint32_t h, int components) {
        std::vector<uint8_t> b = stream(w, h, components);
        for (int i : {24, 25, 26, 28, 29, 30}) b[i] = 0;
        b[27] = 1, b[31] = 1;
        return b;
    };
    auto layers = [&](int count) {
        std::vector<uint8_t> b = stream(9, 6, 3);
        const size_t cod = 2 + 2 + 38 + 9;  // after SOC, the SIZ marker and its segment
        b[cod + 6] = uint8_t(count >> 8), b[cod + 7] = uint8_t(count);
        return b;
    };
    // A tile-part that claims three gigabytes.
    std::vector<uint8_t> longPart = good;
    for (size_t i = 0; i + 10 < longPart.size(); ++i)
        if (longPart[i] == 0xFF && longPart[i + 1] == 0x90) {
            longPart[i + 6] = 0xBD;
            break;
        }
    // Two 4 x 4 tiles: an empty first tile-part, then one that claims two gigabytes.
    std::vector<uint8_t> laterPart = stream(8, 4, 3);
    for (size_t i : {24u, 28u}) laterPart[i + 3] = 4;
    laterPart.resize(laterPart.size() - 2);
    laterPart.insert(laterPart.end(), {0xFF, 0x90, 0, 10, 0, 1, 0x80, 0, 0, 0x4C, 0, 1, 0xFF, 0x93});
    laterPart.insert(laterPart.end(), 200, 0x5A);
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
    std::vector<uint8_t> jp2Garbage = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 99, 'f', 't'};
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;  // an error, or 0 for a load with a warning
    } cases[] = {
        {"code stream cut in half", cut, 0},
        {"60000 square in a few bytes", stream(60000, 60000, 3), kit::kErrImageTooLarge},
        {"more components than a kit image has", stream(8, 8, 20), kit::kErrFormatUnsupported},
        {"JP2 signature, then a box past the end", jp2Garbage, kit::kErrCorruptData},
        {"SIZ with no image", stream(0, 0, 3), kit::kErrCorruptData},
        {"more tiles than the file can hold", tiny(400, 400, 1), kit::kErrCorruptData},
        {"more layers than the file can hold", layers(46081), kit::kErrCorruptData},
        {"a tile-part far longer than the file", longPart, kit::kErrCorruptData},
        {"a later tile-part far longer than the file", laterPart, kit::kErrCorruptData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kff_test::WriteBytes(dir.File("x"), c.bytes));
        HIGEAR image = 0;
        const int errors = KitLoadFile(dir.File("x").c_str(), &image);
        kff_test::ExpectKitLoadOutcome(errors, image, c.code);
    }
}

}  // namespace
