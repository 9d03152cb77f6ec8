// Documents of versions 4 and 5: the same container and block code as the
// current versions, with their own block filter, block order and forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "framework/files/QFileDisk.h"
#include "native/tests/LmdTestSupport.h"
#include "native/lmdattributes.h"
#include "native/lmdcontainer.h"
#include "native/lmdlayers.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

class LmdVersion45 : public kff_test::CNoLeakTest {};

// A buffer whose byte at (x, y) of every row is seed + x + 7y.
void FillRows(CRowIterator& it, int w, int h, EPixelFormat format, uint8_t seed) {
    ASSERT_EQ(it.Create(w, h, format), eErrNone);
    const int bytes = (w * it.GetBitsPerPixel() + 7) / 8;
    for (int y = 0; y < h; ++y) {
        CLockedRow row(&it, y);
        for (int x = 0; x < bytes; ++x) row.m_pRow[x] = uint8_t(seed + x + 7 * y);
    }
}

// The creator block the writer makes for a host without creator texts.
Bytes EmptyCreator() {
    Bytes fields;
    for (uint16_t id : {1, 2, 6, 7}) Append(fields, Field(id, {0, 0, 0, 0}));
    return Block(1, fields);
}

// A layer block of versions 4 and 5: the name, 115 bytes of fixed part, then `rest`.
Bytes LayerBlockV4(const std::string& name, const RECT& rect, const RECT& stored, const Bytes& rest,
                   int64_t chunkSize = -1) {
    Bytes fixed(115, 0);
    auto putRect = [&](size_t at, const RECT& r) {
        const int32_t v[4] = {r.left, r.top, r.right, r.bottom};
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j) fixed[at + 4 * k + j] = uint8_t(uint32_t(v[k]) >> (8 * j));
    };
    fixed[0] = 1;
    putRect(1, rect);
    putRect(17, stored);
    fixed[33] = 255;
    Bytes body;
    Put32(body, chunkSize < 0 ? uint32_t(121 + name.size()) : uint32_t(chunkSize));
    Put16(body, uint32_t(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    Append(body, fixed);
    if (chunkSize >= 0) body.resize(size_t(chunkSize), 0);
    Append(body, rest);
    return Block(4, body);
}

// One plain raster layer of the name, rectangle and opacity, the only one of `layers`.
SLayerData& OneLayer(std::vector<SSource>& layers, const char* name, const RECT& rect, uint8_t opacity) {
    layers.assign(1, SSource());
    SLayerData& l = layers[0].layer;
    std::strcpy(l.szName, name);
    l.nLayerType = 1;
    l.rcImage = rect;
    l.bOpacity = opacity;
    return l;
}

// A host that serves the encoder one layer of a 2 x 2 grey image and the grey palette.
Bytes EncodeGreyDocument(uint16_t version, QuorErrorCode* code) {
    std::vector<SSource> layers;
    SLayerData& l = OneLayer(layers, "Ab", RECT{0, 0, 2, 2}, 255);
    FillRows(l.itImage, 2, 2, ePixelGrey8, 10);
    return EncodeLayers(layers, LayerAttributes(8, true, 256, 1, 2, 2), 1, version, code);
}

}  // namespace

// A whole document of each version from the numbers of the format: block 0
// with depth and colour count as stored, no blocks 10 and 11 for a host
// without their data, creator, palette, a bank of one layer in the 115-byte
// form. The reader takes it back.
TEST_F(LmdVersion45, WholeDocumentsByteForByte) {
    for (uint16_t version : {4, 5}) {
        QuorErrorCode code = eErrNone;
        const Bytes file = EncodeGreyDocument(version, &code);
        ASSERT_EQ(code, eErrNone) << version;

        SAttributes a;
        a.width = 2;
        a.height = 2;
        a.resolution = 72;
        a.compression = 0;
        a.depth = 8;
        a.colors = 256;
        a.grey = 1;
        a.imageSize = 8;
        a.layers = 1;
        Bytes blocks = EmptyCreator();
        Bytes palette;
        Put32(palette, 8);
        Put32(palette, 256);
        Append(palette, GreyPalette());
        Append(blocks, Block(2, palette));
        Bytes rest = InfoChunk(1, 1);
        Append(rest, RawChannel(0, 0, Bytes{10, 11, 17, 18}, 8));
        Append(blocks, Block(3, LayerBlockV4("Ab", RECT{0, 0, 2, 2}, RECT{0, 0, 2, 2}, rest)));
        EXPECT_EQ(Hex(file), Hex(Document(version, a, blocks))) << version;
        WriteSeed("version" + std::to_string(version), file);

        std::vector<std::unique_ptr<SKeptLayer>> kept;
        ASSERT_EQ(DecodeLayerRecords(file, kept), eErrNone) << version;
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_STREQ(kept[0]->layer.szName, "Ab");
        EXPECT_EQ(kept[0]->layer.itImageAlt.m_eAccessFormat, ePixelGrey8);
        EXPECT_EQ(RowsOf(kept[0]->layer.itImageAlt), (std::vector<Bytes>{{10, 11}, {17, 18}}));
    }
}

// Block 0 as versions 4 and 5 store it: the depth unchanged, the colour count
// 1 << (depth x planes mod 32) whatever the grey flag says.
TEST_F(LmdVersion45, AttributesChunkOfVersions4And5) {
    struct SCase {
        uint16_t bits, planes;
        uint8_t grey;
        uint32_t colors;
        uint16_t version;
        uint16_t storedBits;
        uint32_t storedColors;
    } cases[] = {
        {16, 1, 1, 65536, 5, 16, 65536},  // version 6 and 7 would store 8 and 256
        {8, 1, 1, 256, 4, 8, 256},
        {8, 1, 0, 256, 4, 8, 256},
        {8, 2, 1, 256, 4, 8, 65536},
        {32, 1, 0, 0, 5, 32, 1},
    };
    for (const SCase& c : cases) {
        SGraphicAttributes a = LayerAttributes(c.bits, c.grey != 0, c.colors, 0, 4, 2);
        a.wPlanes = c.planes;
        uint8_t chunk[lmd::kAttributesChunkSize];
        lmd::ComposeAttributesChunk(a, 2, c.version, chunk);
        EXPECT_EQ(LoadLE16(chunk + 23), c.storedBits) << c.bits << "/" << c.planes;
        EXPECT_EQ(LoadLE32(chunk + 27), c.storedColors) << c.bits << "/" << c.planes;
    }
}

namespace {

struct SExtendedCase {
    const char* name;
    uint16_t version;
    int32_t index;
    uint32_t value1, value2;
    Bytes block;  // empty: no block 10
};

Bytes EncodeWithExtended(const SExtendedCase& c, QuorErrorCode* code) {
    CTempDir dir;
    const std::string path = dir.File("x.lmd");
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, c.version, 9, LayerAttributes(24, false, 0, 0, 2, 2));
    host.On(&tSFILECALLBACKS::lpfnGetExtendedInfo, [&](SExtendedInfo* i) {
                i->nTransparentIndex = c.index;
                i->dwExtValue1 = c.value1;
                i->dwExtValue2 = c.value2;
                return CErrorAutoThrow();
            });
    *code = EncodeLMD(&host.Request()).GetCode();
    return std::filesystem::exists(path) ? kff_test::ReadBytes(path) : Bytes();
}

// The blocks after block 0 up to the creator block.
Bytes BetweenAttributesAndCreator(const Bytes& file) {
    const size_t start = 36 + 10 + 46;
    const Bytes creator = EmptyCreator();
    const auto at = std::search(file.begin() + long(start), file.end(), creator.begin(), creator.end());
    return Bytes(file.begin() + long(start), at);
}

}  // namespace

// Version 4 keeps only the transparent index in block 10; version 5 the
// values and entries too; neither stores Exif. A host without the record
// cannot write either version.
TEST_F(LmdVersion45, ExtendedBlockByVersion) {
    Bytes index5 = Field(0, {5, 0});
    Bytes values;
    for (uint32_t v : {0u, 7u, 9u, 0u}) Put32(values, v);
    values.resize(14);
    const SExtendedCase cases[] = {
        {"version 4, values only", 4, -1, 7, 9, {}},
        {"version 4, index and values", 4, 5, 7, 9, Block(10, index5)},
        {"version 5, values only", 5, -1, 7, 9, Block(10, Field(1, values))},
        {"version 5, nothing", 5, 300, 7, 0, {}},
    };
    for (const SExtendedCase& c : cases) {
        QuorErrorCode code = eErrNone;
        const Bytes file = EncodeWithExtended(c, &code);
        ASSERT_EQ(code, eErrNone) << c.name;
        EXPECT_EQ(Hex(BetweenAttributesAndCreator(file)), Hex(c.block)) << c.name;
    }

    CTempDir dir;
    const std::string path = dir.File("x.lmd");
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, 5, 9, LayerAttributes(24, false, 0, 0, 2, 2));
    host.Remove(&tSFILECALLBACKS::lpfnGetExtendedInfo);
    EXPECT_EQ(EncodeLMD(&host.Request()), eErrInvalidParameter);
    EXPECT_FALSE(std::filesystem::exists(path));
}

namespace {

struct SDecoded45 {
    QuorErrorCode code = eErrNone;
    SDecodeReport report{};
    SEncodeParms parms{};
    std::vector<std::string> calls;
};

SDecoded45 DecodeBlocks(uint16_t version, const Bytes& blocks, const SAttributes& a = SAttributes(),
                        bool wantImage = true) {
    const Bytes bytes = Document(version, a, blocks);
    CBytesFile file(bytes);
    CTestHost host;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, wantImage);
    SDecoded45 d;
    CollectWarnings(host, d.report);
    host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, [&](SEncodeParms* p) {
                d.parms = *p;
                return CErrorAutoThrow();
            });
    d.code = DecodeLMD(&host.Request()).GetCode();
    d.calls = host.Calls();
    return d;
}

bool HasWarning(const SDecodeReport& r, uint32_t code) {
    for (uint32_t i = 0; i < r.nWarnings && i < 5; ++i)
        if (r.dwWarnings[i] == code) return true;
    return false;
}

}  // namespace

// What the block loop of versions 4 and 5 reads: no value pair or profile
// block (skipped with a warning), no composite standing in for the image, the
// short settings form with its fifth element at 100.
TEST_F(LmdVersion45, BlockFilterAndDocumentBlocks) {
    Bytes pair;
    for (uint32_t v : {12u, 3u, 4u}) Put32(pair, v);
    Bytes profile(20, 0);
    profile[0] = 20;
    for (uint16_t version : {4, 5}) {
        SDecoded45 d = DecodeBlocks(version, Block(27, pair));
        EXPECT_EQ(d.code, eErrNone);
        EXPECT_TRUE(HasWarning(d.report, eErrUnknownBlockSkipped)) << version;
        EXPECT_EQ(d.parms.dwNativeValue1, 0u) << version;
        d = DecodeBlocks(version, Block(32, profile));
        EXPECT_EQ(d.code, eErrNone);
        EXPECT_TRUE(HasWarning(d.report, eErrUnknownBlockSkipped)) << version;
    }
    // The same value pair is read by version 6.
    EXPECT_EQ(DecodeBlocks(6, Block(27, pair)).parms.dwNativeValue1, 3u);

    // Block 16 with the composite-as-image flag: skipped when only the image is wanted.
    SAttributes flagged;
    flagged.flags = 0x00800000;
    Bytes bank;
    Put32(bank, 8);
    Put32(bank, 0);
    // Read, the bank's short length would fail the document, as it does in version 8.
    SDecoded45 d = DecodeBlocks(5, Block(16, bank, 2), flagged);
    EXPECT_EQ(d.code, eErrNone);
    EXPECT_NE(DecodeBlocks(8, Block(16, bank, 2), flagged).code, eErrNone);

    // Settings: 30 bytes, the fifth element defaulted whatever was stored.
    Bytes settings;
    Put32(settings, 30);
    Put16(settings, 7);
    for (uint32_t v = 1; v <= 6; ++v) Put32(settings, v);
    d = DecodeBlocks(5, Block(11, settings));
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.parms.wNativeSetting, 7);
    EXPECT_EQ(d.parms.adwNativeSettings[0], 1);
    EXPECT_EQ(d.parms.adwNativeSettings[3], 4);
    EXPECT_EQ(d.parms.adwNativeSettings[4], 100);
    EXPECT_EQ(d.parms.adwNativeSettings[6], 6);
    EXPECT_EQ(DecodeBlocks(5, Block(11, Prefix(settings, 29))).code, eErrBadNativeData);

    // Block 10: the Exif field is unknown here; a broken field fails the document.
    Bytes extended = Field(0, {4, 0});
    Append(extended, Field(3, {1, 2, 3}));
    d = DecodeBlocks(5, Block(10, extended));
    EXPECT_EQ(d.code, eErrNone);
    EXPECT_TRUE(HasWarning(d.report, eErrUnknownBlockSkipped));
    Bytes broken = Field(0, {4, 0});
    Bytes second = Field(1, Bytes(14, 0));
    second[1] = 'X';
    Append(broken, second);
    EXPECT_EQ(DecodeBlocks(5, Block(10, broken)).code, eErrFileRead);
    EXPECT_EQ(DecodeBlocks(6, Block(10, broken)).code, eErrNone);
}

// The in-place update of versions 4 and 5 rewrites a block 11 where it
// stands and refuses a document without one, leaving it as it was.
TEST_F(LmdVersion45, InPlaceUpdateOfTheSettings) {
    Bytes settings;
    Put32(settings, 30);
    Put16(settings, 1);
    for (uint32_t v = 1; v <= 6; ++v) Put32(settings, v);
    const Bytes with = Document(5, SAttributes(), Block(11, settings));
    const Bytes without = Document(5, SAttributes(), EmptyCreator());
    for (const Bytes* start : {&with, &without}) {
        CTempDir dir;
        const std::string path = dir.File("u.lmd");
        kff_test::WriteBytes(path, *start);
        CQFileDisk disk(path.c_str());
        CTestHost host;
        host.Request().pFile = &disk;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantUpdateInPlace, true);
        host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [](SEncodeParms* p) {
                    p->nVersion = 5;
                    p->wNativeSetting = 9;
                    p->adwNativeSettings[6] = 77;
                    return CErrorAutoThrow();
                });
        const QuorErrorCode code = EncodeLMD(&host.Request()).GetCode();
        const Bytes after = kff_test::ReadBytes(path);
        if (start == &without) {
            EXPECT_EQ(code, eErrFileRead);
            EXPECT_EQ(after, without);
            continue;
        }
        ASSERT_EQ(code, eErrNone);
        Bytes expected;
        Put32(expected, 30);
        Put16(expected, 9);
        for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 77u}) Put32(expected, v);
        EXPECT_EQ(after, Document(5, SAttributes(), Block(11, expected)));
    }
}

// Layers as versions 4 and 5 store them: the 115-byte fixed part (bytes 115 to
// 119 of the current form are neither stored nor read), the minimum chunk of
// 119 bytes, and images of 8 bits a component only.
TEST_F(LmdVersion45, LayersRoundTripAndDamage) {
    struct SCase {
        const char* name;
        uint16_t depth;
        bool grey;
        EPixelFormat image;
        bool transparency, mask;
        EPixelFormat expected;  // of itImageAlt
    } cases[] = {
        {"RGB with transparency and mask", 24, false, ePixelRGB24, true, true, ePixelRGBA32},
        {"RGB with mask", 24, false, ePixelRGB24, false, true, ePixelRGB24},
        {"indexed with transparency", 8, false, ePixelIndexed8, true, false, ePixelIndexedAlpha8},
        {"grey with transparency and mask", 8, true, ePixelGrey8, true, true, ePixelGreyAlpha8},
        {"RGBA", 32, false, ePixelRGBA32, false, false, ePixelRGBA32},
    };
    for (const SCase& c : cases) {
        for (uint16_t version : {4, 5}) {
            std::vector<SSource> layers;
            SLayerData& l = OneLayer(layers, "layer", RECT{3, 4, 9, 8}, 128);
            l.bFlag864 = 1;
            l.dwValue868 = 0x11223344;
            FillRows(l.itImage, 6, 4, c.image, 40);
            if (c.transparency) FillRows(l.itTransparency, 6, 4, ePixelGrey8, 200);
            if (c.mask) {
                l.rcMask = RECT{0, 0, 3, 2};
                FillRows(l.itMask, 3, 2, ePixelGrey8, 90);
            }
            QuorErrorCode code = eErrNone;
            const Bytes file =
                EncodeLayers(layers, LayerAttributes(c.depth, c.grey, c.grey ? 256 : 0, 1, 12, 12), 9, version, &code);
            ASSERT_EQ(code, eErrNone) << c.name << " " << version;
            std::vector<std::unique_ptr<SKeptLayer>> kept;
            ASSERT_EQ(DecodeLayerRecords(file, kept), eErrNone) << c.name << " " << version;
            ASSERT_EQ(kept.size(), 1u);
            const SLayerData& back = kept[0]->layer;
            EXPECT_EQ(back.bOpacity, 128);
            EXPECT_EQ(back.bFlag864, 0) << c.name;
            EXPECT_EQ(back.dwValue868, 0u) << c.name;
            ASSERT_EQ(back.itImageAlt.m_eAccessFormat, c.expected) << c.name << " " << version;
            const std::vector<Bytes> rows = RowsOf(back.itImageAlt);
            const std::vector<Bytes> image = RowsOf(l.itImage);
            const int bpp = back.itImageAlt.GetBitsPerPixel() / 8;
            const int source = l.itImage.GetBitsPerPixel() / 8;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 6; ++x) {
                    for (int k = 0; k < source && k < bpp; ++k)
                        EXPECT_EQ(rows[y][x * bpp + k], image[y][x * source + k]) << c.name;
                    if (c.transparency) {
                        EXPECT_EQ(rows[y][x * bpp + bpp - 1], RowsOf(l.itTransparency)[y][x]) << c.name;
                    }
                }
            EXPECT_EQ(back.itMask.HasStorage(), c.mask) << c.name;
            if (c.mask) {
                EXPECT_EQ(RowsOf(back.itMask), RowsOf(l.itMask)) << c.name;
            }
        }
    }

    // 16 bits a component have no layout here.
    for (EPixelFormat wide : {ePixelRGB48, ePixelGrey16}) {
        std::vector<SSource> layers(1);
        SLayerData& l = layers[0].layer;
        l.nLayerType = 1;
        l.rcImage = RECT{0, 0, 2, 2};
        FillRows(l.itImage, 2, 2, wide, 1);
        QuorErrorCode code = eErrNone;
        const uint16_t depth = wide == ePixelRGB48 ? 48 : 16;
        (void)EncodeLayers(layers, LayerAttributes(depth, wide == ePixelGrey16, 0, 1, 2, 2), 9, 5, &code);
        EXPECT_EQ(code, eErrNotSupported) << depth;
    }

    // A vector layer carries its block of shapes, an empty one here, and is read back as a vector layer.
    for (uint16_t version : {4, 5}) {
        std::vector<SSource> layers;
        SLayerData& l = OneLayer(layers, "vector", RECT{0, 0, 4, 4}, 255);
        l.nLayerType = 3;
        QuorErrorCode code = eErrNone;
        const Bytes file = EncodeLayers(layers, LayerAttributes(24, false, 0, 1, 4, 4), 9, version, &code);
        ASSERT_EQ(code, eErrNone) << version;
        const Bytes after = AfterLayerInfo(file);
        ASSERT_GE(after.size(), 18u);
        EXPECT_EQ(Hex(Bytes(after.begin(), after.begin() + 18)), Hex(Block(13, {8, 0, 0, 0, 0, 0, 0, 0}))) << version;
        std::vector<std::unique_ptr<SKeptLayer>> kept;
        ASSERT_EQ(DecodeLayerRecords(file, kept), eErrNone) << version;
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0]->layer.nLayerType, 3u) << version;
    }

    // The layer info chunk: 119 bytes with an empty name read; 118, or a
    // name that pushes the fixed part past the chunk, refused.
    SAttributes a;
    a.layers = 1;
    const struct {
        std::string name;
        int64_t chunk;
        QuorErrorCode code;
    } chunks[] = {
        {"", 121, eErrNone},
        {"", 119, eErrBadNativeData},  // holds 6 + 113 bytes of the 115-byte part
        {"", 118, eErrBadNativeData},
        {"abc", 123, eErrBadNativeData},
        {"abc", 124, eErrNone},
    };
    for (const auto& c : chunks) {
        const Bytes layer = LayerBlockV4(c.name, RECT{0, 0, 0, 0}, RECT{0, 0, 0, 0}, InfoChunk(0, 0), c.chunk);
        std::vector<std::unique_ptr<SKeptLayer>> kept;
        EXPECT_EQ(DecodeLayerRecords(Document(5, a, Block(3, layer)), kept), c.code) << c.name << " " << c.chunk;
    }
}

// A version-5 document read and written again as version 8 keeps its layers
// and channels, and the version-8 document reads back the same.
TEST_F(LmdVersion45, Version5WrittenAsVersion8KeepsTheLayers) {
    std::vector<SSource> layers(2);
    for (int i = 0; i < 2; ++i) {
        SLayerData& l = layers[size_t(i)].layer;
        std::snprintf(l.szName, sizeof l.szName, "layer %d", i);
        l.nLayerType = 1;
        l.rcImage = RECT{i, 2 * i, 5 + i, 4 + 2 * i};
        l.bOpacity = uint8_t(100 + i);
        l.bBlendMode = uint8_t(i + 2);
        FillRows(l.itImage, 5, 4, ePixelRGB24, uint8_t(30 * i));
        FillRows(l.itTransparency, 5, 4, ePixelGrey8, uint8_t(70 + i));
        l.rcMask = RECT{1, 1, 3, 3};
        FillRows(l.itMask, 2, 2, ePixelGrey8, uint8_t(5 + i));
    }
    const SGraphicAttributes attributes = LayerAttributes(24, false, 0, 2, 8, 8);
    QuorErrorCode code = eErrNone;
    const Bytes v5 = EncodeLayers(layers, attributes, 8, 5, &code);
    ASSERT_EQ(code, eErrNone);
    std::vector<std::unique_ptr<SKeptLayer>> first;
    ASSERT_EQ(DecodeLayerRecords(v5, first), eErrNone);
    ASSERT_EQ(first.size(), 2u);

    // The layers as read go out as version 8.
    std::vector<SSource> again(2);
    for (size_t i = 0; i < 2; ++i) {
        SLayerData& to = again[i].layer;
        const SLayerData& from = first[i]->layer;
        CopyLayerFields(to, from);
        // The writer takes an image with its alpha as the image.
        ASSERT_EQ(to.itImage.ShareStorage(from.itImageAlt), eErrNone);
        ASSERT_EQ(to.itMask.ShareStorage(from.itMask), eErrNone);
    }
    const Bytes v8 = EncodeLayers(again, attributes, 9, 8, &code);
    ASSERT_EQ(code, eErrNone);
    EXPECT_EQ(LoadLE16(v8.data() + 32), 8);
    std::vector<std::unique_ptr<SKeptLayer>> second;
    ASSERT_EQ(DecodeLayerRecords(v8, second), eErrNone);
    ASSERT_EQ(second.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const SLayerData& a = first[i]->layer;
        const SLayerData& b = second[i]->layer;
        EXPECT_STREQ(a.szName, b.szName);
        EXPECT_EQ(a.bOpacity, b.bOpacity);
        EXPECT_EQ(a.bBlendMode, b.bBlendMode);
        EXPECT_EQ(std::memcmp(&a.rcImage, &b.rcImage, sizeof(RECT)), 0);
        EXPECT_EQ(std::memcmp(&a.rcMask, &b.rcMask, sizeof(RECT)), 0);
        EXPECT_EQ(b.itImageAlt.m_eAccessFormat, ePixelRGBA32);
        EXPECT_EQ(RowsOf(a.itImageAlt), RowsOf(b.itImageAlt));
        EXPECT_EQ(RowsOf(a.itMask), RowsOf(b.itMask));
        EXPECT_EQ(RowsOf(a.itImageAlt), [&] {
            // What the host first gave: the colours with the transparency as alpha.
            std::vector<Bytes> rows;
            const std::vector<Bytes> colour = RowsOf(layers[i].layer.itImage);
            const std::vector<Bytes> alpha = RowsOf(layers[i].layer.itTransparency);
            for (size_t y = 0; y < colour.size(); ++y) {
                Bytes row;
                for (size_t x = 0; x < alpha[y].size(); ++x)
                    row.insert(row.end(), {colour[y][3 * x], colour[y][3 * x + 1], colour[y][3 * x + 2], alpha[y][x]});
                rows.push_back(row);
            }
            return rows;
        }());
    }
}

// Hostile documents of both versions: every cut of a whole document and
// bytes flipped across it end with a code, never a crash or an overrun.
TEST_F(LmdVersion45, CutAndDamagedDocumentsFailCleanly) {
    QuorErrorCode code = eErrNone;
    const Bytes whole = EncodeGreyDocument(5, &code);
    ASSERT_EQ(code, eErrNone);
    for (uint16_t version : {4, 5}) {
        Bytes base = whole;
        base[32] = uint8_t(version);
        for (size_t n = 36; n < base.size(); n += 7) {
            std::vector<std::unique_ptr<SKeptLayer>> kept;
            (void)DecodeLayerRecords(Prefix(base, n), kept);
        }
        for (size_t at = 36; at < base.size(); at += 3) {
            for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F)}) {
                Bytes damaged = base;
                damaged[at] = v;
                std::vector<std::unique_ptr<SKeptLayer>> kept;
                (void)DecodeLayerRecords(damaged, kept);
            }
        }
    }
    // A layer count the bank cannot hold, and a huge layer, are refused.
    SAttributes a;
    a.layers = 0xFFFF;
    std::vector<std::unique_ptr<SKeptLayer>> kept;
    EXPECT_NE(DecodeLayerRecords(Document(5, a, Block(3, {})), kept), eErrNone);
    a.layers = 1;
    Bytes rest = InfoChunk(1, 1);
    Append(rest, RawChannel(0, 0, Bytes{1, 2, 3, 4}, 8));
    const Bytes huge = LayerBlockV4("h", RECT{0, 0, 0x7FFFFFFF, 0x7FFFFFFF}, RECT{0, 0, 2, 2}, rest);
    EXPECT_NE(DecodeLayerRecords(Document(4, a, Block(3, huge)), kept), eErrNone);
}

namespace {

// Encodes a document of no layers whose host hands over the composite as
// packed DIBs (the colour DIB empty when `colour` has no pixels).
Bytes EncodeComposite(uint16_t version, CRowIterator& colour, CRowIterator* alpha, QuorErrorCode* code) {
    CTempDir dir;
    const std::string path = dir.File("c.lmd");
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, version, 9, LayerAttributes(24, false, 0, 0, colour.GetWidth(), colour.GetHeight()));
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantSaveComposite, true);
    host.On(&tSFILECALLBACKS::lpfnGetDIBAndAlpha,
            [&](QmmHandle* dib, QmmHandle* mask) {
                if (colour.HasStorage()) {
                    CErrorAutoThrow err = colour.ExportToDibHandle(dib);
                    if (err.IsError()) return err;
                }
                if (alpha) return alpha->ExportToDibHandle(mask);
                return CErrorAutoThrow();
            });
    *code = EncodeLMD(&host.Request()).GetCode();
    EXPECT_EQ(host.LeakReport(), "");
    return std::filesystem::exists(path) ? kff_test::ReadBytes(path) : Bytes();
}

}  // namespace

// The composite of versions 4 and 5 travels as packed DIBs both ways, its
// transparency a picture of its own; the bank holds the same blocks as the
// current versions.
TEST_F(LmdVersion45, CompositeTravelsAsPackedDibs) {
    CRowIterator colour, alpha;
    FillRows(colour, 5, 3, ePixelRGB24, 20);
    FillRows(alpha, 5, 3, ePixelGrey8, 150);
    for (uint16_t version : {4, 5}) {
        QuorErrorCode code = eErrNone;
        const Bytes file = EncodeComposite(version, colour, &alpha, &code);
        ASSERT_EQ(code, eErrNone) << version;
        // The host tool lists the stored picture.
        CTempDir dir;
        const std::string path = dir.File("c.lmd");
        ASSERT_TRUE(kff_test::WriteBytes(path, file));
        const std::string info = RunKff("info '" + path + "'");
        EXPECT_NE(info.find("composite:      5 x 3, 24 bits per pixel"), std::string::npos) << info;

        CBytesFile in(file);
        CTestHost host;
        host.Request().pFile = &in;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantComposite, true);
        ASSERT_EQ(DecodeLMD(&host.Request()), eErrNone) << version;
        EXPECT_EQ(host.CallCount("lpfnPutDIBAndAlpha"), 1) << version;
        EXPECT_EQ(host.CallCount("lpfnPutImageRowsAndAlpha"), 0) << version;
        ASSERT_EQ(host.DeliveredBlocks().size(), 2u) << version;
        CRowIterator back, backAlpha;
        QmmHandle colourBlock = host.DeliveredBlocks()[0], alphaBlock = host.DeliveredBlocks()[1];
        ASSERT_EQ(back.CreateFromDibHandle(CQmmBinPtr(colourBlock), ePixelNone), eErrNone);
        ASSERT_EQ(backAlpha.CreateFromDibHandle(CQmmBinPtr(alphaBlock), ePixelNone), eErrNone);
        EXPECT_EQ(back.m_eAccessFormat, ePixelRGB24);
        EXPECT_EQ(RowsOf(back), RowsOf(colour));
        EXPECT_EQ(backAlpha.m_eAccessFormat, ePixelGrey8);
        EXPECT_EQ(RowsOf(backAlpha), RowsOf(alpha));

        // Without the DIB entry the composite cannot be delivered.
        CBytesFile again(file);
        CTestHost bare;
        bare.Request().pFile = &again;
        bare.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        bare.SetAnswer(&tSFILECALLBACKS::lpfnWantComposite, true);
        bare.Remove(&tSFILECALLBACKS::lpfnPutDIBAndAlpha);
        EXPECT_EQ(DecodeLMD(&bare.Request()), eErrInvalidParameter) << version;
    }
    // A host that hands over no colour DIB writes nothing.
    CRowIterator none;
    QuorErrorCode code = eErrNone;
    EXPECT_TRUE(EncodeComposite(5, none, nullptr, &code).empty());
    EXPECT_EQ(code, eErrInvalidParameter);
}

// The host tool reads documents of both versions, and keeps a version-5
// document's version when it writes one again; Pillow reads what it makes.
TEST_F(LmdVersion45, KffReadsAndRewritesOlderDocuments) {
    for (uint16_t version : {4, 5}) {
        std::vector<SSource> layers(1);
        SLayerData& l = layers[0].layer;
        l.nLayerType = 1;
        l.rcImage = RECT{0, 0, 3, 2};
        l.bOpacity = 255;
        l.bLayerFlags = 1;  // shown
        ASSERT_EQ(l.itImage.Create(3, 2, ePixelRGB24), eErrNone);
        for (int y = 0; y < 2; ++y) {
            CLockedRow row(&l.itImage, y);
            for (int x = 0; x < 3; ++x) row.m_pRow[3 * x] = 50, row.m_pRow[3 * x + 1] = 100, row.m_pRow[3 * x + 2] = 200;
        }
        QuorErrorCode code = eErrNone;
        const Bytes doc = EncodeLayers(layers, LayerAttributes(24, false, 0, 1, 3, 2), 9, version, &code);
        ASSERT_EQ(code, eErrNone);
        CTempDir dir;
        const std::string path = dir.File("old.lmd"), png = dir.File("flat.png"), copy = dir.File("copy.lmd");
        ASSERT_TRUE(kff_test::WriteBytes(path, doc));
        const std::string info = RunKff("info '" + path + "'");
        EXPECT_NE(info.find("version " + std::to_string(version)), std::string::npos) << info;
        ASSERT_NE(RunKff("convert '" + path + "' '" + png + "'").find("exit 0"), std::string::npos) << version;
        const std::string pixels = kff_test::RunToolCapture(
            std::string(kff_test::kPython) +
            " -c \"import sys; from PIL import Image; i=Image.open(sys.argv[1]).convert('RGB'); "
            "print(i.size, i.getpixel((0,0)), i.getpixel((2,1)))\" '" +
            png + "'");
        EXPECT_EQ(pixels, "(3, 2) (200, 100, 50) (200, 100, 50)\n") << version;
        ASSERT_NE(RunKff("convert '" + path + "' '" + copy + "'").find("exit 0"), std::string::npos) << version;
        const Bytes rewritten = kff_test::ReadBytes(copy);
        ASSERT_GE(rewritten.size(), 36u);
        EXPECT_EQ(LoadLE16(rewritten.data() + 32), version);
        std::vector<std::unique_ptr<SKeptLayer>> kept;
        ASSERT_EQ(DecodeLayerRecords(rewritten, kept), eErrNone);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(RowsOf(kept[0]->layer.itImageAlt), RowsOf(l.itImage));
    }
}
