// The PSD writer, byte for byte: packets, header and colour modes, the image
// resources, the layer records and their channels, the composite with its
// extra channels, and what a failure or a cancel leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "interchange/psd/psdr.h"
#include "interchange/tests/PsdWriteSupport.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/FailingDiskFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/modules/KitCodec.h"

using namespace psd_test;
using kff_test::CTempDir;

namespace {

Bytes Repeat(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes Distinct(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(i * 7 + 1));
    return b;
}
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) Append(b, p);
    return b;
}
Bytes Literal(const Bytes& row, size_t from, size_t n) {
    Bytes b{uint8_t(n - 1)};
    b.insert(b.end(), row.begin() + from, row.begin() + from + n);
    return b;
}

// One layer record and its place in the section.
struct SRecord {
    int32_t top, left, bottom, right;
    std::vector<std::pair<int16_t, uint32_t>> channels;
    std::string key;
    uint8_t opacity, clipping, flags;
    Bytes mask;
    Bytes ranges;
    std::string name;
    size_t nameBytes;
    Bytes extra;  // what follows the name
};
struct SLayerInfo {
    int16_t count = 0;
    std::vector<SRecord> records;
    size_t channelDataAt = 0;  // in the section body
    uint32_t infoLength = 0;
};

SLayerInfo ParseLayers(const Bytes& s) {
    SLayerInfo info;
    if (s.size() < 6) return info;
    info.infoLength = Get32(s, 0);
    info.count = int16_t(Get16(s, 4));
    size_t at = 6;
    for (int i = 0; i < info.count; ++i) {
        SRecord r;
        r.top = int32_t(Get32(s, at)), r.left = int32_t(Get32(s, at + 4));
        r.bottom = int32_t(Get32(s, at + 8)), r.right = int32_t(Get32(s, at + 12));
        const uint16_t n = Get16(s, at + 16);
        at += 18;
        for (uint16_t c = 0; c < n; ++c, at += 6) r.channels.push_back({int16_t(Get16(s, at)), Get32(s, at + 2)});
        EXPECT_EQ(std::string(s.begin() + at, s.begin() + at + 4), "8BIM");
        r.key.assign(s.begin() + at + 4, s.begin() + at + 8);
        r.opacity = s[at + 8], r.clipping = s[at + 9], r.flags = s[at + 10];
        const uint32_t extra = Get32(s, at + 12);
        const size_t extraAt = at + 16, extraEnd = extraAt + extra;
        const uint32_t maskLength = Get32(s, extraAt);
        r.mask.assign(s.begin() + extraAt + 4, s.begin() + extraAt + 4 + maskLength);
        const size_t rangesAt = extraAt + 4 + maskLength;
        const uint32_t rangesLength = Get32(s, rangesAt);
        r.ranges.assign(s.begin() + rangesAt + 4, s.begin() + rangesAt + 4 + rangesLength);
        const size_t nameAt = rangesAt + 4 + rangesLength;
        r.name.assign(s.begin() + nameAt + 1, s.begin() + nameAt + 1 + s[nameAt]);
        r.nameBytes = (1 + s[nameAt] + 3) / 4 * 4;
        r.extra.assign(s.begin() + nameAt + r.nameBytes, s.begin() + extraEnd);
        info.records.push_back(r);
        at = extraEnd;
    }
    info.channelDataAt = at;
    return info;
}

// Appends the packets of one coded row of `length` bytes at `at`; returns the end.
size_t DecodeRow(const Bytes& s, size_t at, size_t length, Bytes& out) {
    const size_t end = at + length;
    while (at < end) {
        const int8_t h = int8_t(s[at++]);
        if (h >= 0) {
            out.insert(out.end(), s.begin() + at, s.begin() + at + h + 1);
            at += h + 1;
        } else {
            out.insert(out.end(), size_t(1 - h), s[at++]);
        }
    }
    return at;
}

// Decodes one channel's data (compression 1) of `width` x `height`.
Bytes DecodeChannel(const Bytes& s, size_t at, uint32_t width, uint32_t height) {
    EXPECT_EQ(Get16(s, at), 1);
    size_t data = at + 2 + 2 * size_t(height);
    Bytes out;
    for (uint32_t y = 0; y < height; ++y) {
        Bytes row;
        data = DecodeRow(s, data, Get16(s, at + 2 + 2 * y), row);
        EXPECT_EQ(row.size(), width);
        Append(out, row);
    }
    return out;
}

// Decodes the composite section: `channels` planes of width x height.
std::vector<Bytes> DecodeComposite(const Bytes& s, size_t at, uint32_t width, uint32_t height, uint32_t channels) {
    EXPECT_EQ(Get16(s, at), 1);
    const size_t table = at + 2;
    size_t data = table + 2 * size_t(channels) * height;
    std::vector<Bytes> planes;
    for (uint32_t c = 0; c < channels; ++c) {
        Bytes plane;
        for (uint32_t y = 0; y < height; ++y) {
            data = DecodeRow(s, data, Get16(s, table + 2 * (size_t(height) * c + y)), plane);
        }
        EXPECT_EQ(plane.size(), size_t(width) * height);
        planes.push_back(plane);
    }
    EXPECT_EQ(data, s.size());
    return planes;
}

// Progress on the fake clock: every report moves it on; from the Nth call of
// either hook on (0: never) the answer is "cancel".
struct SProgress {
    static int& Calls() {
        static int calls = 0;
        return calls;
    }
    static int& CancelAt() {
        static int at = 0;
        return at;
    }
    static int32_t Tick(CStatusControl*) {
        timer_test::AdvanceFakeClock(1);
        return CancelAt() > 0 && ++Calls() >= CancelAt() ? 1 : (CancelAt() > 0 ? 0 : (++Calls(), 0));
    }
    static void Attach(kff_test::CTestHost& host, int cancelAt) {
        Calls() = 0;
        CancelAt() = cancelAt;
        host.Request().Status.m_pfnProgress = &Tick;
        host.Request().Status.m_pfnQueryCancel = &Tick;
    }
};

class PsdEncode : public kff_test::CNoLeakTest {
protected:
    // Made before the leak count starts: the thumbnails go through the kit.
    CImageGearCodecScope m_codec;
    void SetUp() override {
        CNoLeakTest::SetUp();
        timer_test::UseFakeClock(1000);
    }
    void TearDown() override {
        timer_test::UseRealClock();
        CNoLeakTest::TearDown();
    }
};

}  // namespace

// The packet table: runs of two or more repeat (at most 73), single bytes
// gather into literals of at most 72, packets end with the row.
TEST(PsdRle, PacketsOfTheTable) {
    const Bytes hundred = Distinct(100);
    const struct {
        const char* what;
        Bytes row;
        uint32_t step;
        uint8_t flip;
        Bytes expected;
    } cases[] = {
        {"200 equal", Repeat(200, 9), 1, 0, {0xB8, 9, 0xB8, 9, 0xCB, 9}},
        {"73 equal", Repeat(73, 4), 1, 0, {0xB8, 4}},
        {"74 equal", Repeat(74, 4), 1, 0, {0xB8, 4, 0x00, 4}},
        {"100 distinct", hundred, 1, 0, Concat({Literal(hundred, 0, 72), Literal(hundred, 72, 28)})},
        {"A B B C", {0xA, 0xB, 0xB, 0xC}, 1, 0, {0x00, 0xA, 0xFF, 0xB, 0x00, 0xC}},
        {"one byte", {5}, 1, 0, {0x00, 5}},
        {"bitmap zeros", Repeat(5, 0), 1, 0xFF, {0xFC, 0xFF}},
        {"bitmap literal", {0x0F, 0xF0}, 1, 0xFF, {0x01, 0xF0, 0x0F}},
        {"every third byte", {1, 2, 3, 1, 2, 3, 7, 8, 9}, 3, 0, {0xFF, 1, 0x00, 7}},
    };
    for (const auto& c : cases) {
        const uint32_t count = uint32_t((c.row.size() + c.step - 1) / c.step);
        Bytes out(PackBitsWorstBytes(count));
        const uint32_t n = psd::EncodePsdRleRow(c.row.data(), count, c.step, c.flip, out.data());
        out.resize(n);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

// The coder against the packet rule step by step, on rows of few values (many
// short runs, runs at and past the limit, literals at and past theirs).
TEST(PsdRle, AgreesWithThePacketRuleOnRandomRows) {
    auto rule = [](const Bytes& row) {
        Bytes out, literal;
        auto flushLiteral = [&] {
            if (literal.empty()) return;
            out.push_back(uint8_t(literal.size() - 1));
            Append(out, literal);
            literal.clear();
        };
        for (size_t i = 0; i < row.size();) {
            size_t run = 1;
            while (i + run < row.size() && run < 73 && row[i + run] == row[i]) ++run;
            if (run >= 2) {
                flushLiteral();
                out.push_back(uint8_t(1 - int(run)));
                out.push_back(row[i]);
            } else {
                literal.push_back(row[i]);
                if (literal.size() == 72) flushLiteral();
            }
            i += run;
        }
        flushLiteral();
        return out;
    };
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes row(1 + next() % 400);
        const uint32_t values = 1 + next() % 4;
        const uint32_t stretch = next() % 3;  // 0: values change often, 2: long runs
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = i && next() % (1 + 40 * stretch) ? row[i - 1] : uint8_t(next() % values + (trial & 1) * 200);
        Bytes out(PackBitsWorstBytes(uint32_t(row.size())));
        out.resize(psd::EncodePsdRleRow(row.data(), uint32_t(row.size()), 1, 0, out.data()));
        ASSERT_EQ(out, rule(row)) << trial;
        // The same row as the middle byte of three-byte pixels.
        Bytes pixels;
        for (uint8_t v : row) Append(pixels, {uint8_t(next()), v, uint8_t(next())});
        Bytes strided(PackBitsWorstBytes(uint32_t(row.size())));
        strided.resize(psd::EncodePsdRleRow(pixels.data() + 1, uint32_t(row.size()), 3, 0, strided.data()));
        ASSERT_EQ(strided, out) << trial;
    }
}

// Mode, depth and channel count by the document's bits per pixel.
TEST_F(PsdEncode, HeaderFollowsTheDocument) {
    const struct {
        uint16_t bits;
        bool grey;
        uint32_t alphas;
        uint16_t dibBits;
        uint16_t mode, depth, channels;
        size_t colorMode;
    } cases[] = {
        {8, true, 0, 8, 1, 8, 1, 0},   {8, false, 0, 8, 2, 8, 1, 768}, {24, false, 2, 24, 3, 8, 5, 0},
        {1, false, 3, 1, 0, 1, 1, 0},  {48, false, 0, 24, 3, 8, 3, 0},
    };
    for (const auto& c : cases) {
        SWriteDoc doc(5, 3, c.bits, c.grey);
        doc.AddLayer({0, 0, 5, 3}, c.bits == 1 ? ePixelIndexed1 : c.grey ? ePixelGrey8 : ePixelRGB24);
        for (uint32_t a = 0; a < c.alphas; ++a) doc.AddAlpha("a" + std::to_string(a), {0, 0, 5, 3});
        doc.MakeComposite(c.dibBits, [](int x, int y, int) { return uint8_t(x + y); });
        doc.attributes.bFlatten = 1;
        const SWritten w = WriteAndParse(doc);
        EXPECT_EQ(w.mode, c.mode) << c.bits;
        EXPECT_EQ(w.depth, c.depth) << c.bits;
        EXPECT_EQ(w.channels, c.channels) << c.bits;
        EXPECT_EQ(w.width, 5u);
        EXPECT_EQ(w.height, 3u);
        EXPECT_EQ(w.colorMode.size(), c.colorMode) << c.bits;
        EXPECT_EQ(w.Resource(1006) != nullptr, c.bits != 1 && c.alphas > 0) << c.bits;
        // The composite's row table covers every channel written.
        const uint32_t planes = c.dibBits == 24 ? 3 : 1;
        const auto decoded = DecodeComposite(w.bytes, w.compositeAt, c.dibBits == 1 ? 1 : 5, 3,
                                             planes + (c.bits == 1 ? 0 : c.alphas));
        EXPECT_EQ(decoded[0][1], c.dibBits == 1 ? 0xFE : 1) << c.bits;  // bitmap rows inverted
    }
}

// What cannot be written is refused before the target is opened: an existing file stays as it was.
TEST_F(PsdEncode, RefusalsLeaveAnExistingFileWhole) {
    const struct {
        const char* what;
        std::function<void(SWriteDoc&)> change;
    } cases[] = {
        {"4 bits", [](SWriteDoc& d) { d.attributes.wBitCount = d.attributes.wStoredBitCount = 4; }},
        {"16 bits", [](SWriteDoc& d) { d.attributes.wBitCount = d.attributes.wStoredBitCount = 16; }},
        {"no layers", [](SWriteDoc& d) { d.attributes.nLayerCount = 0; }},
        {"no resolution unit", [](SWriteDoc& d) { d.attributes.nResolutionUnit = 0; }},
        {"too wide", [](SWriteDoc& d) { d.attributes.nWidth = 30001; }},
        {"no height", [](SWriteDoc& d) { d.attributes.nHeight = 0; }},
    };
    for (const auto& c : cases) {
        CTempDir dir;
        const std::string path = dir.File("keep.psd");
        ASSERT_TRUE(kff_test::WriteBytes(path, {1, 2, 3}));
        SWriteDoc doc(4, 2, 24);
        doc.AddLayer({0, 0, 4, 2});
        c.change(doc);
        Bytes after;
        EXPECT_EQ(WritePsd(doc, path, &after), eErrInvalidParameter) << c.what;
        EXPECT_EQ(after, Bytes({1, 2, 3})) << c.what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << c.what;
    }
}

// The palette goes out as 256 reds, greens and blues; entries the host's
// block does not hold are black, not read past its end.
TEST_F(PsdEncode, PaletteAsPlanes) {
    for (size_t entries : {size_t(256), size_t(2)}) {
        SWriteDoc doc(2, 2, 8);
        for (size_t i = 0; i < entries; ++i) doc.palette.push_back({uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), 0});
        doc.AddLayer({0, 0, 2, 2}, ePixelIndexed8);
        doc.MakeComposite(8, [](int x, int, int) { return uint8_t(x); });
        const SWritten w = WriteAndParse(doc);
        ASSERT_EQ(w.colorMode.size(), 768u);
        for (size_t i = 0; i < 256; ++i) {
            const bool held = i < entries;
            EXPECT_EQ(w.colorMode[i], held ? uint8_t(i + 2) : 0) << i;        // red
            EXPECT_EQ(w.colorMode[256 + i], held ? uint8_t(i + 1) : 0) << i;  // green
            EXPECT_EQ(w.colorMode[512 + i], held ? uint8_t(i) : 0) << i;      // blue
        }
    }
}

// The resources in their order, and the fields of each.
TEST_F(PsdEncode, ResourcesByteForByte) {
    setenv("TZ", "UTC", 1);
    tzset();
    SWriteDoc doc(4, 2, 8);
    doc.palette.assign(256, RGBQUAD{});
    doc.attributes.nColors = 256;
    doc.transparentIndex = 0;
    doc.attributes.nActiveLayer = 2;
    std::strcpy(doc.creator.szTitle, "Hello");
    std::strcpy(doc.creator.szCopyright, "(c)");
    doc.creator.tCreated = 1167566400;  // 31 December 2006, 12:00
    doc.guides = {{0, 100, 1}, {0, 200, 0}};
    for (uint8_t link : {1, 0, 2}) doc.AddLayer({0, 0, 4, 2}, ePixelIndexed8).bLinkSet = link;
    doc.AddAlpha("Seven77", {0, 0, 4, 2});
    doc.AddAlpha("Four", {0, 0, 4, 2});
    doc.MakeComposite(8, [](int, int, int) { return 0; });
    const SWritten w = WriteAndParse(doc);
    EXPECT_EQ(w.ResourceIds(), (std::vector<uint16_t>{1028, 1032, 1005, 1024, 1046, 1047, 1026, 1006}));
    const Bytes iptc = {0x1C, 2, 0,  0, 2, 0, 2, 0x1C, 2,   105, 0,   5,   'H', 'e', 'l', 'l', 'o', 0x1C, 2, 55, 0,
                        8,    '2', '0', '0', '6', '1', '2', '3', '1', 0x1C, 2, 116, 0, 3, '(', 'c', ')'};
    ASSERT_NE(w.Resource(1028), nullptr);
    EXPECT_EQ(w.Resource(1028)->size, iptc.size());
    EXPECT_EQ(w.Resource(1028)->data, iptc);  // even: no pad
    EXPECT_EQ(w.Resource(1032)->size, 26u);
    EXPECT_EQ(w.Resource(1032)->data, Bytes({0, 0, 0, 1, 0, 0, 2, 0x40, 0, 0, 2, 0x40, 0, 0, 0, 2, 0, 0, 0x0C, 0x80, 0,
                                             0, 0, 0x19, 0, 1}));
    EXPECT_EQ(w.Resource(1005)->data, Bytes({0, 0x48, 0, 0, 0, 1, 0, 1, 0, 0x48, 0, 0, 0, 1, 0, 1}));
    EXPECT_EQ(w.Resource(1024)->data, Bytes({0, 2}));
    EXPECT_EQ(w.Resource(1046)->data, Bytes({1, 0}));
    EXPECT_EQ(w.Resource(1047)->data, Bytes({0, 0}));
    EXPECT_EQ(w.Resource(1026)->data, Bytes({0, 1, 0, 0, 0, 2}));
    EXPECT_EQ(w.Resource(1006)->size, 14u);
    EXPECT_EQ(w.Resource(1006)->data, Concat({{7}, Bytes({'S', 'e', 'v', 'e', 'n', '7', '7'}), {4},
                                              Bytes({'F', 'o', 'u', 'r'}), {0}}));
    unsetenv("TZ");
    tzset();
}

// The smaller cases of the same resources: an empty IPTC record, the
// resolution per centimetre, an indexed document without a transparent index.
TEST_F(PsdEncode, ResourceVariants) {
    SWriteDoc doc(2, 2, 8);
    doc.attributes.dResolution = 28.35;
    doc.attributes.nResolutionUnit = 2;
    doc.AddLayer({0, 0, 2, 2}, ePixelIndexed8);
    doc.MakeComposite(8, [](int, int, int) { return 0; });
    const SWritten w = WriteAndParse(doc);
    EXPECT_EQ(w.ResourceIds(), (std::vector<uint16_t>{1028, 1005, 1024, 1046, 1026}));
    EXPECT_EQ(w.Resource(1028)->size, 7u);
    EXPECT_EQ(w.Resource(1028)->data, Bytes({0x1C, 2, 0, 0, 2, 0, 2, 0}));
    EXPECT_EQ(w.Resource(1005)->data, Bytes({0, 0x48, 0, 0, 0, 2, 0, 2, 0, 0x48, 0, 0, 0, 2, 0, 2}));
}

// Each layer record as the reader's table lays it out, the channel data
// behind them, and the lengths patched into the records.
TEST_F(PsdEncode, LayerRecordsAndChannels) {
    SWriteDoc doc(8, 6, 24);
    // A background: image without transparency.
    SLayerData& back = doc.AddLayer({0, 0, 8, 6});
    std::strcpy(back.szName, "Bgd");
    FillLayer(back.itImage, [](int x, int y, int c) { return uint8_t(10 * c + x + y); });
    // A hidden, half-opaque layer whose transparency covers a 2 x 3 area, with a white-default mask.
    SLayerData& top = doc.AddLayer({2, 1, 7, 5});
    std::strcpy(top.szName, "Four");
    top.bOpacity = 128;
    top.bLayerFlags = 2;  // hidden, with a mask
    top.bBlendMode = 19;
    top.abBlendRanges[0][3] = 0xFF;
    FillLayer(top.itImage, [](int x, int, int c) { return uint8_t(c == 2 ? 200 : x); });
    ASSERT_EQ(top.itTransparency.Create(5, 4, ePixelGrey8), eErrNone);
    FillLayer(top.itTransparency, [](int x, int y, int) { return uint8_t(x >= 1 && x < 3 && y >= 1 ? 255 : 0); });
    top.rcMask = {1, 1, 7, 6};
    top.bMaskDefaultWhite = 1;
    ASSERT_EQ(top.itMask.Create(6, 5, ePixelGrey8), eErrNone);
    FillLayer(top.itMask, [](int x, int y, int) { return uint8_t(x == 2 && y == 3 ? 0 : 255); });
    // A layer whose transparency is all clear.
    SLayerData& clear = doc.AddLayer({0, 0, 3, 3});
    ASSERT_EQ(clear.itTransparency.Create(3, 3, ePixelGrey8), eErrNone);
    // An adjustment layer: no pixels.
    doc.layers.push_back(std::make_unique<SLayerSource>());
    SLayerData& adjust = doc.layers.back()->layer;
    adjust.nLayerType = 4;
    adjust.rcImage = {0, 0, 8, 6};
    adjust.bOpacity = 255;
    adjust.bLayerFlags = 1;
    doc.attributes.nLayerCount = 4;
    doc.MakeComposite(24, [](int, int, int) { return 0; });

    const SWritten w = WriteAndParse(doc);
    const SLayerInfo info = ParseLayers(w.layers);
    ASSERT_EQ(info.count, 4);
    EXPECT_EQ(info.infoLength + 4, w.layers.size());

    const SRecord& b = info.records[0];
    EXPECT_EQ((std::vector<int32_t>{b.top, b.left, b.bottom, b.right}), (std::vector<int32_t>{0, 0, 6, 8}));
    ASSERT_EQ(b.channels.size(), 3u);
    EXPECT_EQ(b.channels[0].first, 0);
    EXPECT_EQ(b.channels[2].first, 2);
    EXPECT_EQ(b.key, "norm");
    EXPECT_EQ(b.flags, 1);  // a background is protected
    EXPECT_TRUE(b.mask.empty());
    EXPECT_EQ(b.ranges.size(), 40u);
    EXPECT_EQ(b.name, "Bgd");
    EXPECT_EQ(b.nameBytes, 4u);
    EXPECT_TRUE(b.extra.empty());

    const SRecord& t = info.records[1];
    // The used area of the transparency, moved to the layer's place.
    EXPECT_EQ((std::vector<int32_t>{t.top, t.left, t.bottom, t.right}), (std::vector<int32_t>{2, 3, 5, 5}));
    ASSERT_EQ(t.channels.size(), 5u);
    EXPECT_EQ(t.channels[0].first, -1);
    EXPECT_EQ(t.channels[4].first, -2);
    EXPECT_EQ(t.key, "colr");
    EXPECT_EQ(t.opacity, 128);
    EXPECT_EQ(t.flags, 2);  // hidden
    EXPECT_EQ(t.mask, Bytes({0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 4, 255, 1, 0, 0}));
    EXPECT_EQ(t.ranges[3], 0xFF);
    EXPECT_EQ(t.nameBytes, 8u);

    const SRecord& c = info.records[2];
    EXPECT_EQ((std::vector<int32_t>{c.top, c.left, c.bottom, c.right}), (std::vector<int32_t>{0, 0, 0, 0}));
    for (const auto& ch : c.channels) EXPECT_EQ(ch.second, 2u);

    // No pixels: an empty rectangle and channels of the compression word alone.
    const SRecord& a = info.records[3];
    EXPECT_EQ((std::vector<int32_t>{a.top, a.left, a.bottom, a.right}), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(a.channels.size(), 4u);
    for (const auto& ch : a.channels) EXPECT_EQ(ch.second, 2u);

    // The channel data: each channel where its length says, decoding to the pixels.
    size_t at = info.channelDataAt;
    const Bytes red = DecodeChannel(w.layers, at, 8, 6);
    EXPECT_EQ(red[0], 20);
    EXPECT_EQ(red[8 * 5 + 7], 32);
    for (const auto& ch : b.channels) at += ch.second;
    const Bytes alpha = DecodeChannel(w.layers, at, 2, 3);
    EXPECT_EQ(alpha, Bytes(6, 255));
    size_t maskAt = at;
    for (size_t i = 0; i < 4; ++i) maskAt += t.channels[i].second;
    const Bytes blue = DecodeChannel(w.layers, at + t.channels[0].second + t.channels[1].second +
                                                   t.channels[2].second, 2, 3);
    EXPECT_EQ(blue, Bytes({1, 2, 1, 2, 1, 2}));
    const Bytes mask = DecodeChannel(w.layers, maskAt, 1, 1);
    EXPECT_EQ(mask, Bytes({0}));
    size_t end = maskAt + t.channels[4].second;
    for (const SRecord* r : {&c, &a})
        for (const auto& ch : r->channels) end += ch.second;
    EXPECT_EQ(end, w.layers.size());
}

// Every mode the writer knows has its key: 0 to 16 in the order of the
// reader's table, 17 to 20 with the keys of 3 to 6; one outside the table
// fails the write.
TEST_F(PsdEncode, BlendKeys) {
    const char* const keys[] = {"norm", "dark", "lite", "hue ", "sat ", "colr", "lum ", "mul ", "scrn", "diss", "over",
                                "hLit", "sLit", "diff", "div ", "idiv", "smud", "hue ", "sat ", "colr", "lum "};
    for (uint8_t mode = 0; mode < 21; ++mode) {
        char key[5] = {};
        EXPECT_EQ(psd::BlendModeToPsdKey(mode, key), eErrNone) << int(mode);
        EXPECT_STREQ(key, keys[mode]) << int(mode);
        uint8_t back = 0xFF;
        EXPECT_EQ(psd::PsdBlendKeyToIndex(key, &back), eErrNone) << int(mode);
        EXPECT_EQ(back, mode <= 16 ? mode : mode - 14) << int(mode);
    }
    char key[5];
    EXPECT_EQ(psd::BlendModeToPsdKey(21, key), eErrInvalidParameter);
    SWriteDoc doc(2, 2, 24);
    doc.AddLayer({0, 0, 2, 2}).bBlendMode = 21;
    doc.MakeComposite(24, [](int, int, int) { return 0; });
    CTempDir dir;
    EXPECT_EQ(WritePsd(doc, dir.File("x.psd")), eErrFileWrite);
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.psd")));
}

// A flattened document: the section is one zero length, and the layers are
// fetched only for their link sets.
TEST_F(PsdEncode, FlattenedDocumentHasNoLayerRecords) {
    SWriteDoc doc(3, 2, 24);
    doc.AddLayer({0, 0, 3, 2});
    doc.attributes.bFlatten = 1;
    doc.MakeComposite(24, [](int, int, int) { return 7; });
    CTempDir dir;
    Bytes bytes;
    std::vector<std::string> calls;
    ASSERT_EQ(WritePsd(doc, dir.File("f.psd"), &bytes, nullptr, &calls), eErrNone);
    const SWritten w = Parse(bytes);
    EXPECT_TRUE(w.layers.empty());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "lpfnGetLayer"), 1);
}

// Extra channels follow the colour channels at the image's size: a smaller
// channel is placed at its rectangle, one without pixels is all zero.
TEST_F(PsdEncode, CompositeWithExtraChannels) {
    SWriteDoc doc(4, 3, 24);
    doc.AddLayer({0, 0, 4, 3});
    doc.attributes.bFlatten = 1;
    doc.MakeComposite(24, [](int x, int y, int c) { return uint8_t(c == 2 ? 100 + x : c == 1 ? 50 + y : 9); });
    FillLayer(doc.AddAlpha("full", {0, 0, 4, 3}).pixels, [](int x, int, int) { return uint8_t(x * 10); });
    FillLayer(doc.AddAlpha("part", {1, 1, 3, 2}).pixels, [](int, int, int) { return uint8_t(77); });
    doc.AddAlpha("none", {0, 0, 4, 3}, false);
    const SWritten w = WriteAndParse(doc);
    ASSERT_EQ(w.channels, 6);
    const std::vector<Bytes> planes = DecodeComposite(w.bytes, w.compositeAt, 4, 3, 6);
    EXPECT_EQ(planes[0], Bytes({100, 101, 102, 103, 100, 101, 102, 103, 100, 101, 102, 103}));  // red first
    EXPECT_EQ(planes[1], Bytes({50, 50, 50, 50, 51, 51, 51, 51, 52, 52, 52, 52}));
    EXPECT_EQ(planes[2], Bytes(12, 9));
    EXPECT_EQ(planes[3], Bytes({0, 10, 20, 30, 0, 10, 20, 30, 0, 10, 20, 30}));
    EXPECT_EQ(planes[4], Bytes({0, 0, 0, 0, 0, 77, 77, 0, 0, 0, 0, 0}));
    EXPECT_EQ(planes[5], Bytes(12, 0));
}

// The composite must be the image the header announced.
TEST_F(PsdEncode, CompositeOfAnotherShapeIsRefused) {
    const struct {
        int32_t width;
        uint16_t bits;
    } cases[] = {{5, 24}, {4, 8}, {4, 1}};
    for (const auto& c : cases) {
        SWriteDoc doc(4, 2, 24);
        doc.AddLayer({0, 0, 4, 2});
        doc.attributes.nWidth = c.width;
        doc.MakeComposite(c.bits, [](int, int, int) { return 0; });
        doc.attributes.nWidth = 4;
        CTempDir dir;
        EXPECT_EQ(WritePsd(doc, dir.File("x.psd")), eErrInvalidParameter) << c.width << " " << c.bits;
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.psd")));
    }
}

// Without a flat image from the host the composite comes from one more layer,
// fetched after the layer records.
TEST_F(PsdEncode, CompositeFromALayerWhenNoImageIsHanded) {
    SWriteDoc doc(3, 2, 24);
    FillLayer(doc.AddLayer({0, 0, 3, 2}).itImage, [](int x, int, int c) { return uint8_t(c * 40 + x); });
    CTempDir dir;
    Bytes bytes;
    std::vector<std::string> calls;
    ASSERT_EQ(WritePsd(doc, dir.File("c.psd"), &bytes, nullptr, &calls), eErrNone);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "lpfnGetLayer"), 4);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "lpfnReleaseLayer"), 4);
    const SWritten w = Parse(bytes);
    EXPECT_EQ(DecodeComposite(w.bytes, w.compositeAt, 3, 2, 3)[0], Bytes({80, 81, 82, 80, 81, 82}));
}

// A composite taken from a layer wider than the document fails (101), but the
// layer's release fails too: the release's error is the write's.
TEST_F(PsdEncode, ReleaseOfTheCompositeLayerComesFirst) {
    SWriteDoc doc(3, 2, 24);
    doc.AddLayer({0, 0, 4, 2});
    CTempDir dir;
    for (int failingRelease : {0, 4}) {
        int releases = 0;
        const QuorErrorCode code = WritePsd(doc, dir.File("x.psd"), nullptr, [&](kff_test::CTestHost& h) {
            h.On(&tSFILECALLBACKS::lpfnReleaseLayer, [&](SLayerData* l) {
                     FreeLayer(l);
                     return CErrorAutoThrow(++releases == failingRelease ? eErrNotSupported : eErrNone);
                 });
        });
        EXPECT_EQ(code, failingRelease ? eErrNotSupported : eErrInvalidParameter);
        EXPECT_EQ(releases, 4);
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.psd")));
    }
}

// Failures from the host: each ends the write with its code and leaves no file.
TEST_F(PsdEncode, HostFailuresLeaveNoFile) {
    const struct {
        const char* what;
        std::function<void(kff_test::CTestHost&)> setup;
        QuorErrorCode expected;
    } cases[] = {
        {"no ReleasePalette", [](kff_test::CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnReleasePalette); },
         eErrInvalidParameter},
        {"no BeforeGetLayer", [](kff_test::CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnBeforeGetLayer); },
         eErrInvalidParameter},
        {"GetLayer fails", [](kff_test::CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetLayer, eErrOutOfMemory); },
         eErrOutOfMemory},
        {"GetDIB fails", [](kff_test::CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetDIB, eErrFileRead); },
         eErrFileRead},
        {"GetAlphaChannel fails",
         [](kff_test::CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetAlphaChannel, eErrNotSupported); },
         eErrNotSupported},
        {"no GetCreatorData", [](kff_test::CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetCreatorData); },
         eErrInvalidParameter},
    };
    for (const auto& c : cases) {
        SWriteDoc doc(4, 2, 24);
        doc.AddLayer({0, 0, 4, 2});
        doc.AddAlpha("a", {0, 0, 4, 2});
        doc.MakeComposite(24, [](int, int, int) { return 1; });
        CTempDir dir;
        EXPECT_EQ(WritePsd(doc, dir.File("x.psd"), nullptr, c.setup), c.expected) << c.what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 0) << c.what;
    }
}

namespace {

// A document that exercises every section, over an existing target.
struct SFullWrite {
    CTempDir dir;
    std::string path = dir.File("doc.psd");
    SWriteDoc doc{40, 30, 24};
    SFullWrite() {
        EXPECT_TRUE(kff_test::WriteBytes(path, {'o', 'l', 'd'}));
        std::strcpy(doc.creator.szTitle, "T");
        doc.guides = {{0, 5, 1}};
        FillLayer(doc.AddLayer({0, 0, 40, 30}).itImage, [](int x, int y, int c) { return uint8_t(x * y + c); });
        SLayerData& l = doc.AddLayer({5, 5, 25, 25});
        EXPECT_EQ(l.itTransparency.Create(20, 20, ePixelGrey8), eErrNone);
        FillLayer(l.itTransparency, [](int x, int, int) { return uint8_t(x * 12); });
        FillLayer(doc.AddAlpha("sel", {0, 0, 40, 30}).pixels, [](int x, int, int) { return uint8_t(x); });
        doc.MakeComposite(24, [](int x, int y, int c) { return uint8_t(x + y * c); });
        EXPECT_EQ(doc.thumbnail.Create(8, 6, ePixelRGB24), eErrNone);
        FillLayer(doc.thumbnail, [](int x, int y, int c) { return uint8_t(30 * x + 40 * y + c); });
    }
    void ExpectTargetWhole(const char* what) {
        EXPECT_EQ(kff_test::ReadBytes(path), Bytes({'o', 'l', 'd'})) << what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << what;
    }
};

}  // namespace

// Every allocation of a complete write made to fail in turn: each ends with an
// error, and the existing target stays whole with no temporary file beside it.
TEST_F(PsdEncode, EachFailedAllocationLeavesTheTargetWhole) {
    int64_t total = 0;
    {
        SFullWrite full;
        qmm_test::Reset();
        ASSERT_EQ(WritePsd(full.doc, full.path), eErrNone);
        total = qmm_test::AllocationCount();
    }
    ASSERT_GT(total, 5);
    for (int64_t n = 1; n <= total; ++n) {
        SFullWrite full;
        qmm_test::Reset();
        qmm_test::FailAllocationAfter(n);
        const QuorErrorCode code = WritePsd(full.doc, full.path);
        qmm_test::Reset();
        if (code == eErrNone) continue;  // an allocation of the host's, whose failure it absorbed
        EXPECT_EQ(code, eErrOutOfMemory) << n;
        full.ExpectTargetWhole(std::to_string(n).c_str());
    }
}

// A cancel at any progress report but the last, after the file is complete,
// ends with 100 and leaves the target whole.
TEST_F(PsdEncode, CancelLeavesTheTargetWhole) {
    int total = 0;
    {
        SFullWrite full;
        ASSERT_EQ(WritePsd(full.doc, full.path, nullptr, [](kff_test::CTestHost& h) { SProgress::Attach(h, 0); }),
                  eErrNone);
        total = SProgress::Calls();
    }
    ASSERT_GT(total, 10);
    for (int n : {1, 2, total / 4, total / 2, total - 1}) {
        SFullWrite full;
        const QuorErrorCode code =
            WritePsd(full.doc, full.path, nullptr, [n](kff_test::CTestHost& h) { SProgress::Attach(h, n); });
        EXPECT_EQ(code, eErrUserAbort) << n << " of " << total;
        full.ExpectTargetWhole(("cancel " + std::to_string(n)).c_str());
    }
}

// A disk that fills up after N writes, anywhere from the header to the
// composite: 203, and the target as it was.
TEST_F(PsdEncode, FailedWritesLeaveTheTargetWhole) {
    int failures = 0;
    for (int writes = 0;; writes += writes < 40 ? 1 : 25) {
        SFullWrite full;
        kff_test::CTestHost host;
        kff_test::CFailingDiskFile disk(full.path.c_str(), writes);
        host.Request().pFile = &disk;
        Serve(host, full.doc);
        const QuorErrorCode code = EncodePSD(&host.Request()).GetCode();
        EXPECT_EQ(host.LeakReport(), "");
        if (code == eErrNone) break;
        ++failures;
        EXPECT_EQ(code, eErrFileWrite) << writes;
        full.ExpectTargetWhole(("writes " + std::to_string(writes)).c_str());
    }
    EXPECT_GT(failures, 40);
}

// Pixels that do not cover what the records promise are refused, not read
// past their end: a layer smaller than its rectangle, a host whose second
// pass hands out another layer than its first.
TEST_F(PsdEncode, LayersThatDisagreeAreRefused) {
    {
        SWriteDoc doc(4, 2, 24);
        SLayerData& l = doc.AddLayer({0, 0, 4, 2});
        l.rcImage = {0, 0, 6, 2};
        doc.MakeComposite(24, [](int, int, int) { return 0; });
        CTempDir dir;
        EXPECT_EQ(WritePsd(doc, dir.File("x.psd")), eErrInvalidParameter);
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.psd")));
    }
    {
        SWriteDoc doc(4, 2, 24);
        SLayerData& l = doc.AddLayer({0, 0, 4, 2});
        ASSERT_EQ(l.itTransparency.Create(4, 2, ePixelGrey8), eErrNone);
        doc.MakeComposite(24, [](int, int, int) { return 0; });
        int fetched = 0;
        CTempDir dir;
        EXPECT_EQ(WritePsd(doc, dir.File("x.psd"), nullptr,
                           [&](kff_test::CTestHost& h) {
                               h.On(&tSFILECALLBACKS::lpfnGetLayer,
                                    [&](SLayerData* out) {
                                        out->rcImage = {0, 0, 4, 2};
                                        out->bLayerFlags = 1;
                                        CErrorAutoThrow err = out->itImage.ShareStorage(l.itImage);
                                        // The records' pass sees the transparency, the pixels' pass does not.
                                        if (++fetched <= 2 && err == eErrNone) err = out->itTransparency.ShareStorage(l.itTransparency);
                                        return err;
                                    });
                           }),
                  eErrInvalidParameter);
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.psd")));
    }
}
