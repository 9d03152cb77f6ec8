// The layer bank: a layer block byte for byte from the format's numbers, the
// reader's handling of names, blend ranges, mask flags and damaged chunks,
// round trips of documents with several layers of every bitmap type in every
// compression, and colour conversion from a document profile.
#include <gtest/gtest.h>

#include <random>

#include "framework/host/ImageRecords.h"
#include "native/lmdchannel.h"
#include "native/lmdlayers.h"
#include "native/lmdr.h"
#include "native/lmdw.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/colormgr/ColorManager.h"
#include "tests/support/ColorProfiles.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

// Tests run layers through the real writer and reader: sources made by MakeLayers go to
// EncodeLayers, DecodeLayers collects what the reader hands the host, and the rows and fields are
// compared. Damaged or exact cases build their blocks byte by byte instead. Buffers moved into
// SKept records must be gone when a test body ends, because the base fixture looks for leaks.
class LmdLayer : public kff_test::CNoLeakTest {};

// What the host keeps of a delivered layer.
struct SKept {
    // Fields are copied by value and the buffers below are moved, so a record stays usable after
    // the callback's SLayerData is gone.
    std::string name;
    uint32_t type = 0;
    RECT rcImage{}, rcSaved{}, rcMask{};
    uint8_t opacity = 0, blend = 0, flags = 0, protect = 0, link = 0, maskOption = 0, maskDisabled = 0,
            maskWhite = 0, flag864 = 0;
    uint16_t rangeCount = 0;
    // Holds the whole 40-byte table whatever rangeCount says, so the defaults the reader fills in
    // for a count of 0 can be checked too.
    Bytes ranges;
    uint32_t value868 = 0;
    // Pixels arrive either in image and transparency together or in imageAlt alone, depending on
    // the layer's shape; the tests check that the other place stays without storage.
    CRowIterator image, transparency, imageAlt, mask;
};

// RECT is a plain C struct without an equality operator, so the edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The rows of a buffer as bytes, pixel bytes only.
std::vector<Bytes> Rows(const CRowIterator& it) {
    std::vector<Bytes> rows;
    // A buffer without storage gives no rows, so two absent buffers compare equal and an absent
    // one differs from a filled one.
    if (!it.HasStorage()) return rows;
    // Rounds up to whole bytes: 41 pixels at 1 bit give (41 + 7) / 8 = 6 bytes. The spare bits of
    // that last byte are therefore compared as well, while padding after it is left out.
    const int bytes = (it.GetWidth() * it.GetBitsPerPixel() + 7) / 8;
    for (int y = 0; y < it.GetHeight(); ++y) {
        CLockedConstRow row(&it, y);
        // The bytes are copied while the row object is alive; nothing returned points into the
        // buffer.
        rows.emplace_back(row.m_pRow, row.m_pRow + bytes);
    }
    return rows;
}

// Returns void because gtest's fatal assertions need that. A failed Create leaves this function
// only, and the caller goes on with an unfilled buffer.
void Fill(CRowIterator& it, int w, int h, EPixelFormat format, uint32_t seed) {
    ASSERT_EQ(it.Create(w, h, format), eErrNone);
    // The standard fixes the output of mt19937 for a given seed, so the same call fills the same
    // bytes on every run and a failure can be repeated.
    std::mt19937 random(seed);
    const int bytes = (w * it.GetBitsPerPixel() + 7) / 8;
    for (int y = 0; y < h; ++y) {
        CLockedRow row(&it, y);
        for (int x = 0; x < bytes; ++x) row.m_pRow[x] = uint8_t(random());
        // Non-zero corners keep a scanned transparency's used rectangle whole.
        row.m_pRow[0] |= 1;
        // In a row of one byte this is the same byte as the first, which does no harm.
        row.m_pRow[bytes - 1] |= 1;
    }
}

// The rows the reader builds from an image and a transparency that becomes its alpha.
std::vector<Bytes> Combined(const CRowIterator& image, const CRowIterator& alpha) {
    // Both buffers must have the same height and width, and the alpha must be 8 bits a pixel: the
    // loops index the alpha by the colour's rows and the colour by the alpha's bytes.
    std::vector<Bytes> colour = Rows(image), a = Rows(alpha), out;
    // Whole bytes a pixel, so this works for 8-bit formats and wider, not for packed ones.
    const int bytes = image.GetBitsPerPixel() / 8;
    for (size_t y = 0; y < colour.size(); ++y) {
        Bytes row;
        for (size_t x = 0; x < a[y].size(); ++x) {
            // For RGB24, pixel 2 takes colour bytes 6 to 8 and then alpha byte 2, so a row of 40
            // pixels grows from 120 to 160 bytes.
            row.insert(row.end(), colour[y].begin() + long(x) * bytes, colour[y].begin() + long(x + 1) * bytes);
            row.push_back(a[y][x]);
        }
        out.push_back(row);
    }
    return out;
}

// Appends to kept without clearing it. When decoding fails part way, the layers delivered before
// the error remain there, which the damage tests count.
QuorErrorCode DecodeLayers(const Bytes& bytes, std::vector<SKept>& kept) {
    CBytesFile file(bytes);
    CTestHost host;
    // The request holds a bare pointer, so file has to outlive the decode; both are locals of this
    // function.
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    host.On(&tSFILECALLBACKS::lpfnPutLayer, [&](SLayerData* l) {
                // The reference is valid until the next emplace_back, which may move the vector's
                // elements. It is used within this one callback only.
                SKept& k = kept.emplace_back();
                k.name = l->szName;
                k.type = l->nLayerType;
                k.rcImage = l->rcImage;
                k.rcSaved = l->rcSaved;
                k.rcMask = l->rcMask;
                k.opacity = l->bOpacity;
                k.blend = l->bBlendMode;
                k.flags = l->bLayerFlags;
                k.protect = l->bTransparencyProtected;
                k.link = l->bLinkSet;
                k.maskOption = l->bMaskOption0;
                k.maskDisabled = l->bMaskDisabled;
                k.maskWhite = l->bMaskDefaultWhite;
                k.flag864 = l->bFlag864;
                k.rangeCount = l->wBlendRangeCount;
                // Flattens the two-dimensional table from the address of its first element, all 40
                // bytes in stored order.
                k.ranges.assign(&l->abBlendRanges[0][0], &l->abBlendRanges[0][0] + 40);
                k.value868 = l->dwValue868;
                // Moving takes the storage out of the reader's record, so the pixels can be
                // examined after decoding without a copy.
                k.image.MoveFrom(l->itImage);
                k.transparency.MoveFrom(l->itTransparency);
                k.imageAlt.MoveFrom(l->itImageAlt);
                k.mask.MoveFrom(l->itMask);
                return CErrorAutoThrow();
            });
    // The kept layers hold their blocks: the fixture checks for leaks at the end.
    return DecodeLMD(&host.Request()).GetCode();
}


// Three differently set layers of one pixel shape.
std::vector<SSource> MakeLayers(EPixelFormat format, bool transparency, bool mask, uint32_t seed) {
    // The three layers differ in size, flags, ranges and mask, so a reader that mixed up
    // neighbouring layers or kept state from the previous one would fail a comparison.
    std::vector<SSource> layers(3);
    for (int i = 0; i < 3; ++i) {
        SLayerData& l = layers[i].layer;
        std::snprintf(l.szName, sizeof l.szName, "Layer %d of %d", i + 1, int(format));
        l.nLayerType = i == 2 ? 0 : 1;
        // Gives 40x30 at -5, 0, then 41x32 at 15, 3, then 42x34 at 35, 6. The negative left edge
        // exercises signed coordinates, and the width of 41 makes rows of 1 and 4 bits end inside
        // a byte.
        l.rcImage = RECT{-5 + 20 * i, 3 * i, 35 + 20 * i + i, 30 + 3 * i + 2 * i};
        l.bOpacity = uint8_t(255 - 60 * i);
        l.bBlendMode = uint8_t(i * 7);
        l.bLayerFlags = uint8_t(i == 1 ? 0 : 1);
        l.bTransparencyProtected = uint8_t(i == 1);
        l.bLinkSet = uint8_t(i * 3);
        l.bMaskOption0 = uint8_t(i == 2);
        l.bFlag864 = uint8_t(i == 0);
        l.dwValue868 = 0xA5A50000u + uint32_t(i);
        // The middle layer alone has blend ranges; the other two take the path where the reader
        // supplies defaults. The largest value, 39 * 5 = 195, still fits a byte.
        if (i == 1) {
            l.wBlendRangeCount = 5;
            for (int k = 0; k < 40; ++k) (&l.abBlendRanges[0][0])[k] = uint8_t(k * 5);
        }
        const int w = l.rcImage.right - l.rcImage.left, h = l.rcImage.bottom - l.rcImage.top;
        // Image, transparency and mask use seeds at offsets 0, 10 and 20 plus the layer's index,
        // so no two buffers of a set share a seed and swapped buffers show up.
        Fill(l.itImage, w, h, format, seed + uint32_t(i));
        if (transparency) Fill(l.itTransparency, w, h, ePixelGrey8, seed + 10 + uint32_t(i));
        // The first layer stays without a mask even in the mask cases, so layers with and without
        // one are mixed in the same document.
        if (mask && i != 0) {
            // 11x7 for the second layer and 22x14 for the third. The rectangle must match the size
            // given to Fill below.
            l.rcMask = RECT{2, 2, 2 + 11 * i, 2 + 7 * i};
            // Bit 2 marks a mask as present. The reader sets it for a mask rectangle that is not
            // empty, so the source needs it for the flags to compare equal.
            l.bLayerFlags |= 2;
            l.bMaskDisabled = uint8_t(i == 2);
            l.bMaskDefaultWhite = 1;
            Fill(l.itMask, 11 * i, 7 * i, ePixelGrey8, seed + 20 + uint32_t(i));
        }
    }
    return layers;
}

}  // namespace

// Every bitmap type the format stores layers in, several layers a document,
// each compression: fields and pixels come back as the reader's shapes say.
TEST_F(LmdLayer, DocumentsOfEveryBitmapTypeRoundTrip) {
    const struct {
        const char* name;
        EPixelFormat format;
        bool transparency;
        bool mask;
        // The document's depth, which is not always the layer's bits per pixel: grey with alpha
        // sits in a document of 8, and 64 with alpha in one of 48.
        uint16_t depth;
        bool grey;
        uint32_t colors;
        EPixelFormat delivered;  // the buffer the pixels come back in
        bool separate;           // itImage and itTransparency, not itImageAlt
    } cases[] = {
        {"1 bit with transparency", ePixelIndexed1, true, true, 1, false, 2, ePixelIndexed1, true},
        {"4 bit", ePixelIndexed4, false, false, 4, false, 16, ePixelIndexed4, false},
        {"8 grey with transparency", ePixelGrey8, true, true, 8, true, 256, ePixelGreyAlpha8, false},
        {"8 grey", ePixelGrey8, false, true, 8, true, 256, ePixelGrey8, false},
        {"8 indexed", ePixelIndexed8, false, false, 8, false, 256, ePixelIndexed8, false},
        {"8 indexed with transparency", ePixelIndexed8, true, false, 8, false, 256, ePixelIndexedAlpha8, false},
        {"grey with alpha", ePixelGreyAlpha8, false, true, 8, true, 256, ePixelGreyAlpha8, false},
        {"24 with transparency", ePixelRGB24, true, true, 24, false, 16777216, ePixelRGBA32, false},
        {"24", ePixelRGB24, false, false, 24, false, 16777216, ePixelRGB24, false},
        {"32 with alpha", ePixelRGBA32, false, true, 32, false, 16777216, ePixelRGBA32, false},
        {"16 grey", ePixelGrey16, false, true, 16, true, 65536, ePixelGrey16, false},
        {"16 grey with alpha", ePixelGreyAlpha16, false, false, 16, true, 65536, ePixelGreyAlpha16, false},
        {"48", ePixelRGB48, false, true, 48, false, 0, ePixelRGB48, false},
        {"64 with alpha", ePixelRGBA64, false, false, 48, false, 0, ePixelRGBA64, false},
    };
    for (int32_t compression : {1, 8, 9}) {
        for (const auto& c : cases) {
            // Names the case and compression in any failure message, since the assertions below
            // are shared by all combinations.
            SCOPED_TRACE(std::string(c.name) + " compression " + std::to_string(compression));
            std::vector<SSource> layers = MakeLayers(c.format, c.transparency, c.mask, uint32_t(c.format) * 7);
            QuorErrorCode code;
            const Bytes file = EncodeLayers(layers, LayerAttributes(c.depth, c.grey, c.colors, 3), compression, 8, &code);
            ASSERT_EQ(code, eErrNone);
            if (c.transparency || c.mask) WriteSeed("layers_" + std::to_string(c.format) + "_" + std::to_string(compression), file);
            std::vector<SKept> kept;
            ASSERT_EQ(DecodeLayers(file, kept), eErrNone);
            // Has to stop the test when it fails, because the loop indexes kept up to 2.
            ASSERT_EQ(kept.size(), 3u);
            for (size_t i = 0; i < 3; ++i) {
                const SLayerData& l = layers[i].layer;
                const SKept& k = kept[i];
                EXPECT_EQ(k.name, l.szName);
                EXPECT_EQ(k.type, l.nLayerType);
                EXPECT_TRUE(SameRect(k.rcImage, l.rcImage));
                EXPECT_TRUE(SameRect(k.rcSaved, l.rcImage));  // the bounding rectangle
                EXPECT_TRUE(SameRect(k.rcMask, l.rcMask));
                EXPECT_EQ(k.opacity, l.bOpacity);
                EXPECT_EQ(k.blend, l.bBlendMode);
                EXPECT_EQ(k.flags, l.bLayerFlags);
                EXPECT_EQ(k.protect, l.bTransparencyProtected);
                EXPECT_EQ(k.link, l.bLinkSet);
                EXPECT_EQ(k.maskOption, l.bMaskOption0);
                EXPECT_EQ(k.maskDisabled, l.bMaskDisabled);
                EXPECT_EQ(k.maskWhite, l.bMaskDefaultWhite);
                EXPECT_EQ(k.flag864, l.bFlag864);
                EXPECT_EQ(k.value868, l.dwValue868);
                EXPECT_EQ(k.rangeCount, l.wBlendRangeCount);
                // The count written may be 5, yet the full table of 40 bytes must come back, not
                // just a part of it.
                if (l.wBlendRangeCount) {
                    EXPECT_EQ(k.ranges, Bytes(&l.abBlendRanges[0][0], &l.abBlendRanges[0][0] + 40));
                } else {
                    // Byte 2 is the first 255 of the default pattern 0, 0, 255, 255, so a table
                    // left at zero fails here.
                    EXPECT_EQ(k.ranges[2], 255);
                }

                // Picks the buffer this shape is delivered in; the branches below also check that
                // the unused one has no storage.
                const CRowIterator& pixels = c.separate ? k.image : k.imageAlt;
                ASSERT_TRUE(pixels.HasStorage()) << i;
                EXPECT_EQ(pixels.m_eAccessFormat, c.delivered);
                if (c.separate) {
                    EXPECT_FALSE(k.imageAlt.HasStorage());
                    EXPECT_EQ(Rows(k.image), Rows(l.itImage));
                    EXPECT_EQ(Rows(k.transparency), Rows(l.itTransparency));
                } else {
                    EXPECT_FALSE(k.transparency.HasStorage());
                    // A transparency written as its own buffer comes back interleaved as alpha, so
                    // the expected rows are built from both sources. Without one the image's rows
                    // must return unchanged.
                    EXPECT_EQ(Rows(pixels), c.transparency ? Combined(l.itImage, l.itTransparency) : Rows(l.itImage));
                }
                // Compares presence both ways: a lost mask fails, and so does one invented for a
                // layer that had none.
                EXPECT_EQ(k.mask.HasStorage(), l.itMask.HasStorage());
                if (l.itMask.HasStorage()) {
                    EXPECT_EQ(Rows(k.mask), Rows(l.itMask));
                }
            }
        }
    }
}

// One layer block from the format's numbers: a grey layer at 100, 100 whose
// stored rectangle is 10, 20, 30, 40, stored uncompressed.
TEST_F(LmdLayer, LayerBlockFixture) {
    std::vector<SSource> layers(1);
    SLayerData& l = layers[0].layer;
    std::strcpy(l.szName, "Ink");
    l.nLayerType = 1;
    l.rcImage = RECT{100, 100, 140, 150};
    // In document coordinates. The block stores it relative to the layer's corner at 100, 100, so
    // 110, 120, 130, 140 becomes 10, 20, 30, 40.
    l.rcSaved = RECT{110, 120, 130, 140};
    l.bOpacity = 200;
    l.bBlendMode = 7;
    l.bLayerFlags = 1;
    l.bTransparencyProtected = 9;  // written as 1
    l.bLinkSet = 0x42;
    // Any non-zero value is stored as 1, which the block below and the decoded layer both confirm.
    l.bMaskDisabled = 3;
    l.wBlendRangeCount = 0;
    l.dwValue868 = 0x01020304;
    Fill(l.itImage, 40, 50, ePixelGrey8, 3);
    QuorErrorCode code;
    const Bytes file = EncodeLayers(layers, LayerAttributes(8, true, 256, 1), 1, 8, &code);
    ASSERT_EQ(code, eErrNone);

    // Starts from zeros, so every byte not set below is also checked to be written as zero.
    Bytes fixed(120, 0);
    // Writes four 32-bit values, lowest byte first, from a byte offset that need not be aligned.
    // The cast to unsigned keeps the shift well defined for negative coordinates.
    auto rect = [&](size_t at, int32_t a, int32_t b, int32_t c, int32_t d) {
        const int32_t v[4] = {a, b, c, d};
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j) fixed[at + 4 * k + j] = uint8_t(uint32_t(v[k]) >> (8 * j));
    };
    fixed[0] = 1;
    rect(1, 100, 100, 140, 150);
    // The two rectangles follow the type byte without padding: bytes 1 to 16, then 17 to 32, with
    // the opacity at 33.
    rect(17, 10, 20, 30, 40);
    fixed[33] = 200;
    fixed[34] = 7;
    fixed[35] = 1;
    fixed[36] = 1;
    fixed[37] = 0x42;
    fixed[71] = 1;
    // 0x01020304 with its lowest byte first.
    fixed[116] = 4, fixed[117] = 3, fixed[118] = 2, fixed[119] = 1;
    Bytes body;
    // The chunk size counts its own field: 4 for the size, 2 for the name length, 120 fixed bytes
    // and 3 letters make 129.
    Put32(body, 126 + 3);
    Put16(body, 3);
    Append(body, Bytes{'I', 'n', 'k'});
    Append(body, fixed);
    // A second chunk of 8 bytes, again counting its size field: 4 + 2 + 2, with one bitmap and one
    // channel.
    Put32(body, 8);
    Put16(body, 1);
    Put16(body, 1);
    Bytes channel;
    Put32(channel, 16);
    // Bytes stored for the 20x20 saved rectangle, while the next field gives the 40 * 50 = 2000
    // bytes of the whole layer.
    Put32(channel, 400);
    Put32(channel, 40 * 50);
    Put16(channel, 0);
    Put16(channel, 0);
    const std::vector<Bytes> rows = Rows(l.itImage);
    // Takes rows 20 to 39 and columns 10 to 29, the saved rectangle within the layer's buffer,
    // with no padding between rows.
    for (int y = 20; y < 40; ++y) channel.insert(channel.end(), rows[y].begin() + 10, rows[y].begin() + 30);
    Append(body, Block(5, channel));
    // The channel block lies inside the layer block, and that inside the bank, so an error in any
    // inner size changes the outer ones too.
    const Bytes bank = Block(3, Block(4, body));
    // The bank is compared with the tail of the file, so the file must be at least that long
    // before the iterator is moved back.
    ASSERT_GE(file.size(), bank.size());
    EXPECT_EQ(Bytes(file.end() - long(bank.size()), file.end()), bank);

    // Read back: the stored rows land at 10, 20 of the layer's buffer, the rest stays zero.
    std::vector<SKept> kept;
    ASSERT_EQ(DecodeLayers(file, kept), eErrNone);
    ASSERT_EQ(kept.size(), 1u);
    const std::vector<Bytes> back = Rows(kept[0].imageAlt);
    ASSERT_EQ(back.size(), 50u);
    EXPECT_EQ(Bytes(back[20].begin() + 10, back[20].begin() + 30), Bytes(rows[20].begin() + 10, rows[20].begin() + 30));
    // The row just above the stored rectangle; the next line checks the pixel just left of it. A
    // shift by one row or column would put data there.
    EXPECT_EQ(back[19], Bytes(40, 0));
    EXPECT_EQ(back[25][9], 0);
    EXPECT_EQ(kept[0].protect, 1);
    EXPECT_EQ(kept[0].maskDisabled, 1);
    // A range count of 0 makes the reader fill the table with ten groups of 0, 0, 255, 255.
    EXPECT_EQ(kept[0].ranges, (Bytes{0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255,
                                     0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255}));
}

namespace {

// A layer block by hand: name, fixed part, no channels.
Bytes HandLayer(const std::string& name, uint32_t chunkSize, uint8_t flags, const RECT& mask, Bytes fixed = {}) {
    // An empty fixed part means 120 zero bytes. The flags and mask rectangle are written over
    // whatever was passed in, at offsets 35 and 38.
    if (fixed.empty()) fixed.assign(120, 0);
    fixed[35] = flags;
    for (int k = 0; k < 4; ++k) {
        const int32_t v[4] = {mask.left, mask.top, mask.right, mask.bottom};
        for (int j = 0; j < 4; ++j) fixed[38 + 4 * k + j] = uint8_t(uint32_t(v[k]) >> (8 * j));
    }
    Bytes body;
    // Written as given, without a check against the real length, so a caller can make a chunk that
    // claims too little.
    Put32(body, chunkSize);
    Put16(body, uint32_t(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    Append(body, fixed);
    // A claim larger than the name and fixed part is padded with zeros, so the next chunk starts
    // where the size says. A smaller claim leaves the bytes as they are.
    if (body.size() < chunkSize) body.resize(chunkSize, 0);
    // The chunk after it has 8 bytes, and its zero word declares no bitmaps and no channels.
    Put32(body, 8);
    Put32(body, 0);
    return Block(4, body);
}

// The count goes into the document's attributes independently of the blocks in the bank, which
// lets a test make the two disagree.
Bytes DocumentWithBank(uint16_t layers, const Bytes& bank) {
    SAttributes a;
    a.layers = layers;
    return Document(8, a, Block(3, bank));
}

}  // namespace

TEST_F(LmdLayer, ReaderTakesNamesFlagsAndRefusesDamage) {
    const std::string longName(300, 'n');
    std::vector<SKept> kept;
    // 426 is 4 + 2 + 300 + 120, a valid chunk, so the long name is no damage. The flags are 0
    // while the mask rectangle is 4x4.
    Bytes bank = HandLayer(longName, 426, 0, RECT{0, 0, 4, 4});
    Append(bank, HandLayer("b", 127, 1, RECT{0, 0, 0, 0}));
    ASSERT_EQ(DecodeLayers(DocumentWithBank(2, bank), kept), eErrNone);
    ASSERT_EQ(kept.size(), 2u);
    // The name is cut to 255 characters, and the second layer still decodes, so the reader went
    // past all 300 stored ones.
    EXPECT_EQ(kept[0].name, std::string(255, 'n'));
    EXPECT_EQ(kept[0].flags, 2);  // a mask rectangle marks the mask present
    EXPECT_EQ(kept[1].name, "b");
    EXPECT_EQ(kept[1].flags, 1);

    const struct {
        const char* what;
        Bytes file;
        QuorErrorCode code;
        // Layers the host received before the error. With two counted and one present, the first
        // still arrives although the decode fails.
        size_t delivered;
    } cases[] = {
        {"an empty bank", DocumentWithBank(0, {}), eErrNone, 0},
        {"fewer layers than counted", DocumentWithBank(2, HandLayer("a", 127, 1, {})), eErrBadNativeData, 1},
        {"a chunk shorter than its name and fixed part", DocumentWithBank(1, HandLayer("abcdef", 130, 1, {})),
         eErrBadNativeData, 0},
        {"a chunk under 124 bytes", DocumentWithBank(1, Block(4, [] { Bytes b; Put32(b, 100); b.resize(100); return b; }())),
         eErrBadNativeData, 0},
        {"another block", DocumentWithBank(1, Block(5, Bytes(20, 0))), eErrBadNativeData, 0},
        {"a layer past the bank", DocumentWithBank(1, Prefix(HandLayer("a", 127, 1, {}), 60)), eErrBadNativeData, 0},
    };
    for (const auto& c : cases) {
        // A fresh vector for each case, since DecodeLayers appends.
        std::vector<SKept> k;
        EXPECT_EQ(DecodeLayers(c.file, k), c.code) << c.what;
        EXPECT_EQ(k.size(), c.delivered) << c.what;
        // The case's index serves as the seed's number. The subtraction works because c is a
        // reference into the array, not a copy.
        WriteSeed(std::string("layer_bank_damaged_") + std::to_string(&c - cases), c.file);
    }
}

// Layers the reader would not build back, and those whose extension cannot
// be stored, are refused before anything of them is written.
TEST_F(LmdLayer, WriterRefusesShapesItCannotStore) {
    const struct {
        const char* what;
        EPixelFormat format;
        bool transparency;
        uint16_t depth;
        bool grey;
        uint32_t type;
        QuorErrorCode code;
    } cases[] = {
        {"grey in an RGB document", ePixelGrey8, false, 24, false, 1, eErrInvalidParameter},
        {"16-bit grey with an 8-bit transparency", ePixelGrey16, true, 16, true, 1, eErrInvalidParameter},
        {"premultiplied", ePixelRGBA32Premultiplied, false, 32, false, 1, eErrInvalidParameter},
        {"an adjustment kind no block carries", ePixelRGB24, false, 24, false, 4, eErrInvalidParameter},
    };
    for (const auto& c : cases) {
        std::vector<SSource> layers = MakeLayers(c.format, c.transparency, false, 5);
        // Replaces the types from MakeLayers, whose third layer would otherwise be of type 0, so
        // all three layers have the shape under test.
        for (SSource& s : layers) s.layer.nLayerType = c.type;
        for (SSource& s : layers) s.layer.dwAdjustmentKind = 10;
        QuorErrorCode code;
        std::vector<std::string> calls;
        EncodeLayers(layers, LayerAttributes(c.depth, c.grey, 0, 3), 9, 8, &code, &calls);
        EXPECT_EQ(code, c.code) << c.what;
        // The layer fetched is handed back.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "lpfnGetLayer"), 1) << c.what;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "lpfnReleaseLayer"), 1) << c.what;
    }
    // A fetch that fails for the second layer: that record is handed back too, and the error returned.
    {
        // The attributes still promise three layers while the source has one, so the second fetch
        // fails. That gives two fetches and two releases.
        std::vector<SSource> one = MakeLayers(ePixelRGB24, false, false, 5);
        one.resize(1);
        QuorErrorCode code;
        std::vector<std::string> calls;
        EncodeLayers(one, LayerAttributes(24, false, 16777216, 3), 9, 8, &code, &calls);
        EXPECT_EQ(code, eErrInvalidParameter);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "lpfnGetLayer"), 2);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "lpfnReleaseLayer"), 2);
    }
    // A tiled layer below version 7 is written as a plain one.
    std::vector<SSource> tiled = MakeLayers(ePixelRGB24, false, false, 5);
    for (SSource& s : tiled) s.layer.nLayerType = 7;
    QuorErrorCode code;
    const Bytes file = EncodeLayers(tiled, LayerAttributes(24, false, 16777216, 3), 9, 6, &code);
    EXPECT_EQ(code, eErrNone);
    std::vector<SKept> kept;
    ASSERT_EQ(DecodeLayers(file, kept), eErrNone);
    ASSERT_EQ(kept.size(), 3u);
    // Type 7 went in and type 1 comes back from a version 6 file.
    EXPECT_EQ(kept[0].type, 1u);
}

// A document profile converts every layer into the working space, and the
// host hears of it after each layer.
TEST_F(LmdLayer, LayersAreConvertedFromTheDocumentProfile) {
    std::vector<SSource> layers = MakeLayers(ePixelRGB24, false, false, 9);
    QuorErrorCode code;
    const Bytes file = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 3), 9, 8, &code);
    ASSERT_EQ(code, eErrNone);
    const std::vector<uint8_t> profile = kff_test::LinearProfile(kff_test::kP3, "wide");
    // The host is expected to be told three times with the request's flag at 0 as well as at 1, so
    // the conversion alone is enough to cause the calls.
    for (uint8_t flagLayers : {0, 1}) {
        CBytesFile bytes(file);
        bytes.Open(vcQFile::eOpenRead);
        CTestHost host;
        host.Request().bFlagLayers = flagLayers;
        std::vector<std::vector<Bytes>> delivered;
        // Copies the rows during the callback and leaves the buffers with the layer, unlike
        // DecodeLayers.
        host.On(&tSFILECALLBACKS::lpfnPutLayer, [&](SLayerData* l) {
                    delivered.push_back(Rows(l->itImageAlt));
                    return CErrorAutoThrow();
                });
        // ReadLayerBank is called directly here, so the test sets up the context itself; the layer
        // count must agree with the three layers in the file.
        lmd::SLmdDecodeContext context;
        context.pFile = &bytes;
        context.dwFileSize = uint32_t(file.size());
        context.wCompression = 2;
        context.wBitDepth = 24;
        context.nLayerCount = 3;
        SEncodeParms parms;
        // Allocated as an array and handed over through Attach, so this function does not delete
        // it.
        BYTE* data = new BYTE[profile.size()];
        std::memcpy(data, profile.data(), profile.size());
        parms.aProfileData.Attach(data);
        parms.nProfileSize = uint32_t(profile.size());
        // The bank is the last block of the file.
        size_t at = file.size();
        // Looks for the block marker followed by id 3, lowest byte first, and leaves room for a
        // 10-byte header. If nothing matches, at stays at the file's size and the assertion below
        // stops the test.
        for (size_t i = 36; i + 10 <= file.size(); ++i)
            if (file[i] == '~' && file[i + 1] == 'B' && file[i + 4] == 3 && file[i + 5] == 0) {
                at = i;
                break;
            }
        ASSERT_LT(at, file.size());
        lmd::SeekTo(bytes, uint32_t(at));
        lmd::SLmdBlockHeader header;
        // Reading the header moves the file on to the bank's contents, where ReadLayerBank expects
        // to start.
        lmd::ReadBlockHeader(bytes, header);
        lmd::ReadLayerBank(context, parms, host.Request(), header);
        EXPECT_EQ(parms.bProfileConverted, 1);
        ASSERT_EQ(delivered.size(), 3u);
        EXPECT_NE(delivered[0], Rows(layers[0].layer.itImage));
        const auto& calls = host.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "lpfnPutLayerFlag"), 3);
        EXPECT_EQ(host.LeakReport(), "");
    }
    // Without an embedded profile, or with embedded profiles ignored, nothing changes.
    CColorManager* manager = CColorManager::Instance();
    // The manager is a single shared instance, so the mode set here governs the decode below and
    // has to be set again afterwards for later tests.
    manager->SetEmbeddedMode(eQcmEmbeddedIgnore);
    std::vector<SKept> kept;
    ASSERT_EQ(DecodeLayers(file, kept), eErrNone);
    manager->SetEmbeddedMode(eQcmEmbeddedUse);
    EXPECT_EQ(Rows(kept[0].imageAlt), Rows(layers[0].layer.itImage));
}

// Layer blocks past the count of block 0 are not delivered, and the host
// that collects warnings hears of them (342); a count that matches, or no
// layers in an empty bank, says nothing.
TEST_F(LmdLayer, LayerBlocksPastTheCountAreWarned) {
    const Bytes one = LayerBlock(1, RECT{0, 0, 2, 2}, NoChannels());
    // The second bank repeats the first block and adds a 3x3 layer, so both banks begin with the
    // same bytes.
    Bytes two = one;
    Append(two, LayerBlock(1, RECT{0, 0, 3, 3}, NoChannels()));
    const struct {
        const char* what;
        uint16_t count;
        // Null stands for an empty bank; the others point at the locals above.
        const Bytes* bank;
        size_t delivered;
        bool warned;
    } cases[] = {
        {"one counted of two", 1, &two, 1, true},
        {"none counted of one", 0, &one, 0, true},
        {"two of two", 2, &two, 2, false},
        {"none in an empty bank", 0, nullptr, 0, false},
    };
    for (const auto& c : cases) {
        const Bytes file = BankDocument(c.count, c.bank ? *c.bank : Bytes());
        WriteSeed(std::string("layers_past_count_") + std::to_string(&c - cases), file);
        CBytesFile bytes(file);
        CTestHost host;
        host.Request().pFile = &bytes;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        SDecodeReport report{};
        CollectWarnings(host, report);
        size_t delivered = 0;
        host.On(&tSFILECALLBACKS::lpfnPutLayer, [&](SLayerData* l) {
                    ++delivered;
                    // This test keeps no layer, so each is freed in the callback; the leak report
                    // at the end depends on it.
                    return FreeLayer(l);
                });
        // Surplus blocks are no error: decoding succeeds and the warning is the only sign of them.
        ASSERT_EQ(DecodeLMD(&host.Request()), eErrNone) << c.what;
        EXPECT_EQ(delivered, c.delivered) << c.what;
        // Must hold before the first warning is read. Cases that agree with their count expect
        // exactly zero.
        ASSERT_EQ(report.nWarnings, c.warned ? 1u : 0u) << c.what;
        if (c.warned) {
            EXPECT_EQ(report.dwWarnings[0], uint32_t(eErrUnknownBlockSkipped)) << c.what;
        }
        EXPECT_EQ(host.LeakReport(), "") << c.what;
    }
}
