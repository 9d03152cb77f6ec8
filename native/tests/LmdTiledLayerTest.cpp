// Tiled layers: documents with tiled images of every kind and a grey map
// written and read back pixel for pixel (empty tiles stay empty), the blocks
// byte for byte from the format's numbers, streams checked by Python's zlib
// both ways, and damaged tiled data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "native/lmdtiles.h"
#include "native/tests/LmdTestSupport.h"
#include "pixel/LmdTileImage.h"
#include "pixel/tests/TileImageSupport.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

using namespace lmd_test;
using pixel_test::ReadAll;
using pixel_test::SamePixels;

namespace {

class LmdTiledLayer : public kff_test::CNoLeakTest {};

constexpr EPixelFormat kKindFormats[5] = {ePixelRGBA32, ePixelGrey16, ePixelGrey8, ePixelGrey8, ePixelGrey16};
constexpr int kKindSlots[5] = {1, 0, 4, 3, 2};

// The tiled objects a serving test owns.
struct STiledSource {
    STiledSource() = default;
    STiledSource(const STiledSource&) = delete;
    ~STiledSource() {
        for (CLmdTileImage* image : images) delete image;
        delete greyMap;
    }
    CLmdTileImage* images[5] = {};
    CRowIterator* greyMap = nullptr;
};

// A tiled image of the kind whose tiles are filled where `filled` says, the rest left without pixels.
CLmdTileImage* MakeTiled(uint32_t kind, int w, int h, int seed, const std::function<bool(POINT)>& filled) {
    auto* image = new CLmdTileImage;
    const SIZE size{w, h};
    EXPECT_EQ(image->Create(&size, kKindFormats[kind], eQmmMethodZeroed), eErrNone);
    pixel_test::WriteTiles(*image, filled, [seed](int x, int y, int b) { return pixel_test::Pattern(x, y, b, seed); });
    return image;
}

bool HasPixels(CLmdTileImage& image, POINT tile) {
    SPixelBuffer pixels;
    EXPECT_EQ(image.LockTile(&tile, &pixels), eErrNone);
    if (!pixels.pTopRow) return false;
    image.UnlockTile(&tile);
    return true;
}

CRowIterator* MakeGreyMap(int w, int h, uint32_t seed) {
    auto* map = new CRowIterator;
    EXPECT_EQ(map->Create(w, h, ePixelGrey8), eErrNone);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        CLockedRow row(map, y);
        for (int x = 0; x < w; ++x) row.m_pRow[x] = uint8_t(random());
    }
    return map;
}

std::vector<Bytes> MapRows(const CRowIterator& it) {
    std::vector<Bytes> rows;
    for (int y = 0; y < it.GetHeight(); ++y) {
        CLockedConstRow row(&it, y);
        rows.emplace_back(row.m_pRow, row.m_pRow + it.GetWidth());
    }
    return rows;
}

// Serves the objects in a type-7 layer.
void Attach(SLayerData& l, STiledSource& s) {
    l.nLayerType = 7;
    for (int slot = 0; slot < 5; ++slot) l.apTiledImages[slot] = s.images[slot];
    l.pGreyMap = s.greyMap;
}

}  // namespace

// Tiled layers of every kind, larger than 1000 x 1000 with empty tiles, in
// each compression: the record's fields and every pixel come back, tiles
// without pixels stay without, and the layer's own channels follow them.
TEST_F(LmdTiledLayer, DocumentsRoundTripPixelForPixel) {
    const struct {
        const char* what;
        int32_t compression;
        uint16_t code;  // the tiles' code in block 29
        std::vector<uint32_t> kinds;
        int w, h;
        bool greyMap;
    } cases[] = {
        {"RGBA 1100 x 1030, zlib", 9, 2, {0}, 1100, 1030, true},
        {"every kind, run-length document", 8, 2, {0, 1, 2, 3, 4}, 300, 200, true},
        {"grey kinds uncompressed", 1, 0, {1, 2}, 129, 257, false},
        {"no images, no grey map", 9, 2, {}, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        STiledSource source;
        for (uint32_t kind : c.kinds)
            source.images[kKindSlots[kind]] =
                MakeTiled(kind, c.w, c.h, int(kind) + 3, [kind](POINT t) { return (t.x + 2 * t.y + int(kind)) % 3 != 0; });
        if (c.greyMap) source.greyMap = MakeGreyMap(37, 23, 5);
        std::vector<SSource> layers(2);
        SLayerData& l = layers[0].layer;
        std::strcpy(l.szName, "Tiled");
        Attach(l, source);
        l.bTiledFlag = 1;
        l.dwTiledFlagValue = 0xFEEDF00D;
        l.dwTiledValue = 77;
        l.dwGreyMapValue1 = 0x01020304;
        l.dwGreyMapValue2 = 0xA0B0C0D0;
        for (int i = 0; i < 256; ++i) l.abGreyMapTable[i] = uint8_t(255 - i);
        l.rcImage = RECT{0, 0, 20, 10};
        ASSERT_EQ(l.itImage.Create(20, 10, ePixelRGB24), eErrNone);
        l.itImage.Fill(CColorRef(BYTE(9), BYTE(8), BYTE(7), 255));
        // A plain layer after it: the tiled data must end where the reader stops.
        std::strcpy(layers[1].layer.szName, "After");
        layers[1].layer.nLayerType = 1;
        layers[1].layer.rcImage = RECT{0, 0, 3, 3};
        ASSERT_EQ(layers[1].layer.itImage.Create(3, 3, ePixelRGB24), eErrNone);
        layers[1].layer.itImage.Fill(CColorRef(BYTE(1), BYTE(2), BYTE(3), 255));

        QuorErrorCode code;
        const Bytes file = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 2), c.compression, 8, &code);
        ASSERT_EQ(code, eErrNone);
        if (c.w < 1000) WriteSeed("tiled_layer_" + std::to_string(&c - cases), file);
        const Bytes ext = AfterLayerInfo(file);
        ASSERT_GT(ext.size(), 29u + 56u);
        if (!c.kinds.empty()) {
            EXPECT_EQ(ext[29 + 10 + 44], c.code);
        }

        std::vector<std::unique_ptr<SKeptLayer>> kept;
        ASSERT_EQ(DecodeLayerRecords(file, kept), eErrNone);
        ASSERT_EQ(kept.size(), 2u);
        SLayerData& out = kept[0]->layer;
        EXPECT_EQ(out.nLayerType, 7u);
        EXPECT_EQ(out.bTiledFlag, 1);
        EXPECT_EQ(out.dwTiledFlagValue, 0xFEEDF00Du);
        EXPECT_EQ(out.dwTiledValue, 77u);
        for (int slot = 0; slot < 5; ++slot) {
            SCOPED_TRACE("member " + std::to_string(slot));
            CLmdTileImage* in = source.images[slot];
            CLmdTileImage* back = out.apTiledImages[slot];
            ASSERT_EQ(back != nullptr, in != nullptr);
            if (!in) continue;
            EXPECT_EQ(back->GetPixelFormat(), in->GetPixelFormat());
            EXPECT_EQ(back->GetMemMethod(), in->GetMemMethod());
            EXPECT_EQ(back->GetWidth(), c.w);
            EXPECT_EQ(back->GetHeight(), c.h);
            EXPECT_TRUE(SamePixels(ReadAll(*back), ReadAll(*in)));
            const SIZE count = back->GetTileCount();
            for (int r = 0; r < count.cy; ++r)
                for (int col = 0; col < count.cx; ++col)
                    EXPECT_EQ(HasPixels(*back, POINT{col, r}), HasPixels(*in, POINT{col, r})) << col << ", " << r;
        }
        ASSERT_EQ(out.pGreyMap != nullptr, c.greyMap);
        if (c.greyMap) {
            EXPECT_EQ(out.pGreyMap->m_eAccessFormat, ePixelGrey8);
            EXPECT_EQ(MapRows(*out.pGreyMap), MapRows(*source.greyMap));
            EXPECT_EQ(out.dwGreyMapValue1, 0x01020304u);
            EXPECT_EQ(out.dwGreyMapValue2, 0xA0B0C0D0u);
            EXPECT_EQ(Bytes(out.abGreyMapTable, out.abGreyMapTable + 256), Bytes(l.abGreyMapTable, l.abGreyMapTable + 256));
        }
        ASSERT_TRUE(out.itImageAlt.HasStorage());
        {
            CLockedConstRow row(&out.itImageAlt, 9);
            EXPECT_EQ(Bytes(row.m_pRow, row.m_pRow + 3), (Bytes{7, 8, 9}));
        }
        EXPECT_EQ(kept[1]->layer.nLayerType, 1u);
        ASSERT_TRUE(kept[1]->layer.itImageAlt.HasStorage());
    }

    // Below version 7 the same layer is a plain one without its tiled data.
    STiledSource source;
    source.images[1] = MakeTiled(0, 200, 100, 1, [](POINT) { return true; });
    std::vector<SSource> layers(1);
    Attach(layers[0].layer, source);
    QuorErrorCode code;
    const Bytes file = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 1), 9, 6, &code);
    ASSERT_EQ(code, eErrNone);
    EXPECT_EQ(Hex(AfterLayerInfo(file)), Hex(NoChannels()));
    std::vector<std::unique_ptr<SKeptLayer>> kept;
    ASSERT_EQ(DecodeLayerRecords(file, kept), eErrNone);
    EXPECT_EQ(kept[0]->layer.nLayerType, 1u);
    EXPECT_EQ(kept[0]->layer.apTiledImages[1], nullptr);
}

namespace {

Bytes TiledData(uint16_t images, uint32_t greyMap, uint8_t flag, uint32_t flagValue, uint32_t value, uint32_t size = 19) {
    Bytes b;
    Put32(b, size);
    Put16(b, images);
    Put32(b, greyMap);
    b.push_back(flag);
    Put32(b, flagValue);
    if (size >= 19) Put32(b, value);
    b.resize(size, 0);
    return Block(28, b);
}

Bytes TiledImage(const RECT& r, uint32_t kind, uint32_t method, uint32_t columns, uint32_t rows, uint16_t code,
                 uint32_t size = 46) {
    Bytes b;
    Put32(b, size);
    for (int32_t v : {r.left, r.top, r.right, r.bottom}) Put32(b, uint32_t(v));
    Put32(b, kind);
    Put32(b, method);
    Put32(b, columns);
    Put32(b, rows);
    Put32(b, 128);
    Put32(b, 128);
    Put16(b, code);
    b.resize(size, 0);
    return Block(29, b);
}

Bytes Tile(uint32_t flag, uint32_t rowBytes, uint32_t size = 12) {
    Bytes b;
    Put32(b, size);
    Put32(b, flag);
    Put32(b, rowBytes);
    b.resize(size, 0);
    return Block(30, b);
}

Bytes GreyMapBlock(uint32_t w, uint32_t h, uint32_t size = 276) {
    Bytes b;
    Put32(b, size);
    Put32(b, w);
    Put32(b, h);
    Put32(b, 5);
    Put32(b, 6);
    for (int i = 0; i < 256; ++i) b.push_back(uint8_t(i));
    b.resize(size, 0);
    return Block(31, b);
}

// One zlib stream of the bytes at the level, made without the library's compressor.
Bytes Zlib(const Bytes& data, int level = 6) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), level), Z_OK);
    out.resize(size);
    return out;
}

// A document with one tiled layer of these tiled blocks and no channels.
Bytes TiledDocument(const Bytes& tiled) {
    Bytes rest = tiled;
    Append(rest, NoChannels());
    return BankDocument(1, LayerBlock(7, RECT{0, 0, 0, 0}, rest));
}

// A 300 x 200 RGBA image's tiles in file order, every one empty but the first
// (uncompressed rows of `first`, 128 rows of 512 bytes).
Bytes SixTiles(const Bytes& first, uint32_t rowBytes = 512) {
    Bytes b = Tile(1, rowBytes);
    Append(b, first);
    for (int i = 0; i < 5; ++i) Append(b, Tile(0, 0));
    return b;
}

}  // namespace

// The blocks as written, from the format's numbers: a 300 x 200 RGBA image at
// 0, 0 stores 3 columns and 2 rows and six tile blocks row by row; empty tiles
// are 12-byte chunks; a flag of 0 stores no flag value; the short block 28
// reads with a value of 0.
TEST_F(LmdTiledLayer, BlocksByteForByte) {
    STiledSource source;
    source.images[1] = MakeTiled(0, 300, 200, 4, [](POINT t) { return t.x == 0 && t.y == 0; });
    std::vector<SSource> layers(1);
    SLayerData& l = layers[0].layer;
    Attach(l, source);
    l.bTiledFlag = 0;
    l.dwTiledFlagValue = 0x12345678;  // not stored without the flag
    l.dwTiledValue = 0x0A0B0C0D;
    QuorErrorCode code;
    const Bytes file = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 1), 1, 8, &code);
    ASSERT_EQ(code, eErrNone);

    // The first tile's rows, top row first, from the image's own pixels.
    Bytes rows;
    const pixel_test::SPixels pixels = ReadAll(*source.images[1]);
    for (int y = 0; y < 128; ++y) rows.insert(rows.end(), pixels.At(0, y), pixels.At(0, y) + 512);
    Bytes expected = TiledData(1, 0, 0, 0, 0x0A0B0C0D);
    Append(expected, TiledImage(RECT{0, 0, 300, 200}, 0, 0, 3, 2, 0));
    Append(expected, SixTiles(rows));
    Append(expected, NoChannels());
    EXPECT_EQ(Hex(AfterLayerInfo(file)), Hex(expected));

    // The edge tiles hold only the image's part: 44 pixels of 4 bytes, 72 rows.
    STiledSource edge;
    edge.images[1] = MakeTiled(0, 300, 200, 4, [](POINT t) { return t.x == 2 && t.y == 1; });
    Attach(layers[0].layer, edge);
    const Bytes edgeFile = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 1), 1, 8, &code);
    ASSERT_EQ(code, eErrNone);
    const Bytes ext = AfterLayerInfo(edgeFile);
    const size_t sixth = 29 + 56 + 5 * 22;
    ASSERT_GE(ext.size(), sixth + 22 + 176 * 72 + 8);
    EXPECT_EQ(Bytes(ext.begin() + long(sixth), ext.begin() + long(sixth + 22)), Tile(1, 176));
    EXPECT_EQ(ext.size(), sixth + 22 + 176 * 72 + 8);

    // Read: the short form of block 28, and an image taken back from the fixture's rows.
    Bytes tiled = TiledData(1, 0, 3, 9, 0, 15);
    Append(tiled, TiledImage(RECT{0, 0, 300, 200}, 0, 0, 3, 2, 0));
    Append(tiled, SixTiles(rows));
    std::vector<std::unique_ptr<SKeptLayer>> kept;
    ASSERT_EQ(DecodeLayerRecords(TiledDocument(tiled), kept), eErrNone);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->layer.bTiledFlag, 3);
    EXPECT_EQ(kept[0]->layer.dwTiledFlagValue, 9u);
    EXPECT_EQ(kept[0]->layer.dwTiledValue, 0u);
    ASSERT_NE(kept[0]->layer.apTiledImages[1], nullptr);
    EXPECT_TRUE(SamePixels(ReadAll(*kept[0]->layer.apTiledImages[1]), pixels));
}

// What Python's zlib makes, the reader takes: tile streams at levels 0 and 9
// with and without a flush after every row, one far longer than the reader's
// window; and what the writer stores, Python inflates to the grey map's rows,
// ending exactly where the next data begins.
TEST_F(LmdTiledLayer, StreamsAgainstPythonZlib) {
    // Grey 16-bit 128 x 128 tile: 256 bytes a row.
    Bytes rows(128 * 256);
    std::mt19937 random(11);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i % 7 == 0 ? random() : i / 256);
    const std::string hex = Hex(rows);
    for (const char* maker : {"zlib.compress(d, 0)", "zlib.compress(d, 9)",
                              "(lambda c: b''.join(c.compress(d[i:i+256]) + c.flush(zlib.Z_SYNC_FLUSH) for i in "
                              "range(0, len(d), 256)) + c.flush())(zlib.compressobj(1))",
                              "(lambda c: b''.join(c.compress(d[i:i+256]) + c.flush(zlib.Z_FULL_FLUSH) for i in "
                              "range(0, len(d), 256)) + c.flush())(zlib.compressobj(9))"}) {
        SCOPED_TRACE(maker);
        const std::string script = "import sys, zlib; d = bytes.fromhex(sys.stdin.read().strip()); "
                                   "sys.stdout.write(" + std::string(maker) + ".hex())";
        kff_test::CTempDir dir;
        const std::string input = dir.File("rows.hex");
        std::ofstream(input) << hex;
        const Bytes stream = FromHex(kff_test::RunToolCapture(std::string(kff_test::kPython) + " -c \"" + script +
                                                              "\" < " + input));
        ASSERT_FALSE(stream.empty());
        Bytes tiled = TiledData(1, 0, 0, 0, 0);
        Append(tiled, TiledImage(RECT{0, 0, 128, 128}, 1, 0, 1, 1, 2));
        Append(tiled, Tile(1, 256));
        Append(tiled, stream);
        std::vector<std::unique_ptr<SKeptLayer>> kept;
        ASSERT_EQ(DecodeLayerRecords(TiledDocument(tiled), kept), eErrNone);
        ASSERT_EQ(kept.size(), 1u);
        CLmdTileImage* image = kept[0]->layer.apTiledImages[0];
        ASSERT_NE(image, nullptr);
        const pixel_test::SPixels back = ReadAll(*image);
        EXPECT_EQ(back.aData, rows);
    }

    STiledSource source;
    source.greyMap = MakeGreyMap(300, 70, 8);
    std::vector<SSource> layers(1);
    Attach(layers[0].layer, source);
    QuorErrorCode code;
    // A run-length document: the grey map is zlib all the same.
    const Bytes file = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 1), 8, 8, &code);
    ASSERT_EQ(code, eErrNone);
    const Bytes ext = AfterLayerInfo(file);
    ASSERT_GT(ext.size(), 29u + 286u);
    EXPECT_EQ(Bytes(ext.begin() + 29, ext.begin() + 29 + 18), Prefix(GreyMapBlock(300, 70), 18));
    kff_test::CTempDir dir;
    const std::string input = dir.File("stream.hex");
    std::ofstream(input) << Hex(Bytes(ext.begin() + 29 + 286, ext.end()));
    const std::string out = kff_test::RunToolCapture(
        std::string(kff_test::kPython) +
        " -c \"import sys, zlib; o = zlib.decompressobj(); d = o.decompress(bytes.fromhex(sys.stdin.read().strip())); "
        "sys.stdout.write(d.hex() + ' ' + o.unused_data.hex())\" < " + input);
    const size_t space = out.find(' ');
    ASSERT_NE(space, std::string::npos);
    Bytes expected;
    for (const Bytes& row : MapRows(*source.greyMap)) Append(expected, row);
    EXPECT_EQ(FromHex(out.substr(0, space)), expected);
    EXPECT_EQ(out.substr(space + 1), Hex(NoChannels()));  // the stream ends where the channels begin
}

// Damaged tiled data, hand-made: every case is refused with its code, nothing
// is delivered and nothing made for the layer is left behind. Two images of
// one kind: the later one is kept.
TEST_F(LmdTiledLayer, DamagedTiledDataIsRefused) {
    const RECT r300{0, 0, 300, 200};
    Bytes zeros(128 * 512, 0);
    auto image = [&](const Bytes& tiles, uint16_t code = 0, uint32_t kind = 0, uint32_t method = 0) {
        Bytes b = TiledImage(r300, kind, method, 3, 2, code);
        Append(b, tiles);
        return b;
    };
    auto doc = [&](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) Append(b, p);
        return TiledDocument(b);
    };
    const Bytes good = image(SixTiles(zeros));
    Bytes shortStream = Zlib(zeros);
    shortStream.resize(shortStream.size() / 2);
    Bytes fewerRows = Zlib(Bytes(zeros.begin(), zeros.begin() + 127 * 512));
    Bytes moreRows = Zlib(Bytes(129 * 512, 0));
    Bytes zlibTile = Tile(1, 512);
    Append(zlibTile, shortStream);

    const struct {
        const char* what;
        Bytes file;
        QuorErrorCode code;
    } cases[] = {
        {"block 28 of 16 bytes", doc({TiledData(0, 0, 0, 0, 0, 16)}), eErrBadNativeData},
        {"block 28 of 14 bytes", doc({TiledData(0, 0, 0, 0, 0, 14)}), eErrBadNativeData},
        {"another block for block 28", doc({Tile(0, 0)}), eErrBadNativeData},
        {"block 29 of 45 bytes", doc({TiledData(1, 0, 0, 0, 0), Prefix(TiledImage(r300, 0, 0, 3, 2, 0, 45), 55)}),
         eErrBadNativeData},
        {"block 30 of 11 bytes", doc({TiledData(1, 0, 0, 0, 0), image(Tile(0, 0, 11))}), eErrBadNativeData},
        {"block 31 of 100 bytes", doc({TiledData(0, 1, 0, 0, 0), GreyMapBlock(4, 4, 100)}), eErrBadNativeData},
        {"image kind 5", doc({TiledData(1, 0, 0, 0, 0), image(SixTiles(zeros), 0, 5)}), eErrBadNativeData},
        {"memory method 4", doc({TiledData(1, 0, 0, 0, 0), image(SixTiles(zeros), 0, 0, 4)}), eErrBadNativeData},
        {"tile code 3", doc({TiledData(1, 0, 0, 0, 0), image(SixTiles(zeros), 3)}), eErrBadNativeData},
        {"more columns than the grid", doc({TiledData(1, 0, 0, 0, 0), TiledImage(r300, 0, 0, 4, 2, 0)}),
         eErrBadNativeData},
        {"fewer rows than the grid", doc({TiledData(1, 0, 0, 0, 0), TiledImage(r300, 0, 0, 3, 1, 0)}),
         eErrBadNativeData},
        {"a grid larger than the file", doc({TiledData(1, 0, 0, 0, 0), TiledImage(RECT{0, 0, 1 << 17, 1 << 17}, 2, 0,
                                                                                 1024, 1024, 0)}),
         eErrBadNativeData},
        {"an image past the size limit", doc({TiledData(1, 0, 0, 0, 0), TiledImage(RECT{0, 0, (1 << 20) + 1, 1}, 2,
                                                                                   0, 8193, 1, 0)}),
         eErrBadNativeData},
        {"a negative rectangle", doc({TiledData(1, 0, 0, 0, 0), TiledImage(RECT{10, 0, 0, 10}, 2, 0, 0, 0, 0)}),
         eErrBadNativeData},
        // Rows of the wrong length, with just the data they ask for.
        {"rows longer than the tile's", doc({TiledData(1, 0, 0, 0, 0), image(SixTiles(Bytes(128 * 1024, 7), 1024))}),
         eErrBadNativeData},
        {"rows shorter than the tile's", doc({TiledData(1, 0, 0, 0, 0), image(SixTiles(Bytes(128 * 256, 7), 256))}),
         eErrBadNativeData},
        {"tile data cut short", doc({TiledData(1, 0, 0, 0, 0), image(Prefix(SixTiles(zeros), 22 + 1000))}),
         eErrBadNativeData},
        {"a zlib tile cut short", doc({TiledData(1, 0, 0, 0, 0), image(zlibTile, 2)}), eErrBadNativeData},
        {"a zlib tile of fewer rows", doc({TiledData(1, 0, 0, 0, 0), image([&] {
                                              Bytes b = Tile(1, 512);
                                              Append(b, fewerRows);
                                              return b;
                                          }(), 2)}),
         eErrBadNativeData},
        {"a zlib tile of more rows", doc({TiledData(1, 0, 0, 0, 0), image([&] {
                                             Bytes b = Tile(1, 512);
                                             Append(b, moreRows);
                                             for (int i = 0; i < 5; ++i) Append(b, Tile(0, 0));
                                             return b;
                                         }(), 2)}),
         eErrBadNativeData},
        {"fewer images than counted", doc({TiledData(2, 0, 0, 0, 0), good}), eErrBadNativeData},
        {"a grey map after a good image, without its rows", doc({TiledData(1, 1, 0, 0, 0), good, GreyMapBlock(40, 30)}),
         eErrBadNativeData},
        {"a grey map past the size limit", doc({TiledData(0, 1, 0, 0, 0), GreyMapBlock((1 << 20) + 1, 1)}),
         eErrBadNativeData},
        {"a grey map the file cannot fill", doc({TiledData(0, 1, 0, 0, 0), GreyMapBlock(1 << 16, 1 << 16), Zlib({1})}),
         eErrFileRead},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<SKeptLayer>> kept;
        EXPECT_EQ(DecodeLayerRecords(c.file, kept), c.code) << c.what;
        EXPECT_TRUE(kept.empty()) << c.what;
        WriteSeed(std::string("tiled_damaged_") + std::to_string(&c - cases), c.file);
    }

    // Two images of kind 0: the second replaces the first in the record.
    Bytes ones(128 * 512, 1);
    std::vector<std::unique_ptr<SKeptLayer>> kept;
    ASSERT_EQ(DecodeLayerRecords(doc({TiledData(2, 0, 0, 0, 0), good, image(SixTiles(ones))}), kept), eErrNone);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_NE(kept[0]->layer.apTiledImages[1], nullptr);
    EXPECT_EQ(ReadAll(*kept[0]->layer.apTiledImages[1]).At(5, 5)[0], 1);
}

// Tiled data the reader would not take back is refused before the layer is written.
TEST_F(LmdTiledLayer, WriterRefusesTiledDataItCannotStore) {
    const struct {
        const char* what;
        int slot;
        EPixelFormat format;
        bool greyMap16;
    } cases[] = {
        {"an RGBA image in a grey member", 0, ePixelRGBA32, false},
        {"a grey image in the RGBA member", 1, ePixelGrey8, false},
        {"a 16-bit grey map", -1, ePixelNone, true},
    };
    for (const auto& c : cases) {
        STiledSource source;
        if (c.slot >= 0) {
            source.images[c.slot] = new CLmdTileImage;
            const SIZE size{10, 10};
            ASSERT_EQ(source.images[c.slot]->Create(&size, c.format, eQmmMethodZeroed), eErrNone);
        }
        if (c.greyMap16) {
            source.greyMap = new CRowIterator;
            ASSERT_EQ(source.greyMap->Create(4, 4, ePixelGrey16), eErrNone);
        }
        std::vector<SSource> layers(1);
        Attach(layers[0].layer, source);
        QuorErrorCode code;
        const Bytes file = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 1), 9, 8, &code);
        EXPECT_EQ(code, eErrInvalidParameter) << c.what;
        EXPECT_TRUE(file.empty()) << c.what;
    }
}

// Writing tiles reports progress within the layer's step, and a cancel there ends the write with 100.
TEST_F(LmdTiledLayer, TileWritingReportsProgressAndCancels) {
    STiledSource source;
    source.images[1] = MakeTiled(0, 300, 200, 2, [](POINT) { return true; });
    SLayerData layer;
    Attach(layer, source);
    for (int cancelAt : {0, 3}) {
        SCOPED_TRACE(cancelAt);
        CQFileMemory file;
        file.Open(vcQFile::eOpenWrite);
        lmd::SLmdWriteContext context;
        context.pFile = &file;
        for (uint16_t& c : context.wCompression) c = 2;
        CStatusControl status;
        SProgressLog::Hook(status, cancelAt);
        context.pStatus = &status;
        QuorErrorCode code = eErrNone;
        try {
            lmd::WriteTiledLayerData(context, layer);
        } catch (const CQException& e) {
            code = e.GetCode();
        }
        SProgressLog::Unhook();
        file.Close();
        if (cancelAt == 0) {
            EXPECT_EQ(code, eErrNone);
            EXPECT_EQ(SProgressLog::Get().values.size(), 5u);  // one for each tile after the first
        } else {
            EXPECT_EQ(code, eErrUserAbort);
            EXPECT_EQ(SProgressLog::Get().values.size(), 3u);
        }
    }
    EXPECT_EQ(qmm_test::OpenLocks(), m_nLocks);  // the cancelled tile is unlocked
}
