// The records of adjustment layers and of layer types 5 and 6: every
// adjustment kind written and read back field for field with its chunk sizes,
// the blocks byte for byte from the format's numbers, the reader's short and
// missing forms, and damaged blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "framework/host/ImageRecords.h"
#include "native/tests/LmdTestSupport.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;

namespace {

class LmdLayerExt : public kff_test::CNoLeakTest {};

// Copying bytes lets p stand at any offset of the parameter array, with no demand on alignment.
void Set32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The parts of the adjustment record each kind stores, as (offset, bytes) from +880.
struct SRegion {
    size_t offset, bytes;
};
// Bytes between the regions are not stored. For kind 4, bytes 1 to 3 are left out, so 1 + 36 bytes
// and the 4-byte size make a chunk of 41. Kind 7 has no parameters and falls to the empty default.
std::vector<SRegion> StoredRegions(uint32_t kind) {
    switch (kind) {
        case 1: return {{0, 96}};
        case 2: return {{0, 1200}};
        case 3: return {{0, 8}};
        case 4: return {{0, 1}, {4, 36}};
        case 5: return {{0, 1}, {4, 192}};
        case 6: return {{0, 1}, {4, 48}};
        case 8:
        case 9: return {{0, 4}};
        default: return {};
    }
}

// Parameters of the kind that survive a round trip: random in the stored
// parts, flags of 1, curve modes of 0 or 1, curve point counts of 16 bits.
void FillAdjustment(SLayerData& l, uint32_t kind, uint32_t seed) {
    l.nLayerType = 4;
    l.dwAdjustmentKind = kind;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(seed);
    for (const SRegion& r : StoredRegions(kind))
        for (size_t i = 0; i < r.bytes; ++i) l.abAdjustmentParams[r.offset + i] = uint8_t(random());
    // The first 32 bytes are four doubles. Random bytes there could form a NaN or an absurd value,
    // so fixed numbers replace them after the fill.
    if (kind == 1) {
        const double gamma[4] = {1.0, 0.25, 2.2, 9.99};
        std::memcpy(l.abAdjustmentParams, gamma, sizeof gamma);
    }
    if (kind == 4 || kind == 5 || kind == 6) l.abAdjustmentParams[0] = 1;
    // In memory a curve takes 300 bytes: mode (4), point count (4), 36 and 256 bytes. The file
    // keeps one byte of mode and two of count, hence 295 bytes plus the size. Counts 0xFF00 to
    // 0xFF03 use the full 16 bits without losing anything.
    if (kind == 2)
        for (int c = 0; c < 4; ++c) {
            uint8_t* curve = l.abAdjustmentParams + 300 * c;
            Set32(curve, uint32_t(c & 1));
            Set32(curve + 4, 0xFF00u + uint32_t(c));
        }
}

// The size counts its own four bytes and is written as given, not worked out from the fields. That
// lets the tests below declare sizes that are wrong for a kind or don't match the data.
Bytes Chunk(uint32_t size, const Bytes& fields) {
    Bytes b;
    Put32(b, size);
    Append(b, fields);
    return b;
}

}  // namespace

// Every kind in a document of adjustment layers with their masks: the block's
// chunk sizes are the format's, and the record comes back byte for byte.
TEST_F(LmdLayerExt, EveryAdjustmentKindRoundTrips) {
    // Indexed by kind, with entry 0 unused. Each size is the stored parameter bytes plus four: 96
    // + 4 = 100 for kind 1, and a bare 4 for kind 7. For kind 2 it is the size of one curve, and
    // there are four.
    const uint32_t sizes[10] = {0, 100, 299, 12, 41, 197, 53, 4, 8, 8};
    std::vector<SSource> layers(9);
    for (uint32_t kind = 1; kind <= 9; ++kind) {
        SLayerData& l = layers[kind - 1].layer;
        std::snprintf(l.szName, sizeof l.szName, "Adjustment %u", kind);
        FillAdjustment(l, kind, kind * 31);
        l.rcImage = RECT{0, 0, 64, 48};
        // The rectangle is kind pixels wide and 8 high, the same as the mask image created next.
        // Width and grey level differ from layer to layer, so a mask given to the wrong layer
        // would show.
        l.rcMask = RECT{4, 4, 4 + int32_t(kind), 12};
        ASSERT_EQ(l.itMask.Create(int(kind), 8, ePixelGrey8), eErrNone);
        l.itMask.Fill(CColorRef(BYTE(40 + kind), BYTE(40 + kind), BYTE(40 + kind), 255));
    }
    QuorErrorCode code;
    const Bytes file = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 9), 9, 8, &code);
    ASSERT_EQ(code, eErrNone);
    WriteSeed("adjustment_layers", file);

    for (uint32_t kind = 1; kind <= 9; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const Bytes ext = AfterLayerInfo(file, kind - 1);
        ASSERT_GE(ext.size(), 26u);
        const uint32_t chunks = kind == 2 ? 4 : 1;
        // Sixteen bytes are the 10-byte block header and the 6-byte kind chunk. The block's length
        // covers the kind chunk and all parameter chunks: 6 + 4 * 299 = 1202 for curves, 6 + 4 =
        // 10 for kind 7.
        EXPECT_EQ(Bytes(ext.begin(), ext.begin() + 16),
                  Prefix(Block(12, Chunk(6, {uint8_t(kind), 0}), 6 + chunks * sizes[kind]), 16));
        // Only the size at the head of each chunk is compared here; the parameters themselves are
        // checked through the decoded record below.
        for (uint32_t i = 0; i < chunks; ++i)
            EXPECT_EQ(Bytes(ext.begin() + 16 + i * sizes[kind], ext.begin() + 20 + i * sizes[kind]),
                      Chunk(sizes[kind], {}));
    }

    std::vector<std::unique_ptr<SKeptLayer>> kept;
    ASSERT_EQ(DecodeLayerRecords(file, kept), eErrNone);
    ASSERT_EQ(kept.size(), 9u);
    for (uint32_t kind = 1; kind <= 9; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const SLayerData& in = layers[kind - 1].layer;
        const SLayerData& out = kept[kind - 1]->layer;
        EXPECT_EQ(out.nLayerType, 4u);
        EXPECT_EQ(out.dwAdjustmentKind, kind);
        // All 1200 bytes are compared, not just the stored regions, so a reader that left stray
        // values in the gaps or behind the parameters would fail too.
        EXPECT_EQ(Bytes(out.abAdjustmentParams, out.abAdjustmentParams + 1200),
                  Bytes(in.abAdjustmentParams, in.abAdjustmentParams + 1200));
        // The mask is stored as an adjustment mask and read back into a buffer of its own.
        ASSERT_TRUE(out.itMask.HasStorage());
        CLockedConstRow row(&out.itMask, 0);
        EXPECT_EQ(row.m_pRow[0], uint8_t(40 + kind));
    }
}

// The blocks as written, from the format's numbers: kind and parameter
// chunks, flags as the record holds them, and the records of types 5 and 6.
TEST_F(LmdLayerExt, BlocksByteForByte) {
    auto le = [](std::initializer_list<uint32_t> values) {
        Bytes b;
        for (uint32_t v : values) Put32(b, v);
        return b;
    };
    SLayerData brightness, invert, colour, curves, type5, type6;
    brightness.nLayerType = invert.nLayerType = colour.nLayerType = curves.nLayerType = 4;
    brightness.dwAdjustmentKind = 3;
    // Negative values are stored in two's complement: -20 becomes EC FF FF FF in the file.
    Set32(brightness.abAdjustmentParams, uint32_t(-20));
    Set32(brightness.abAdjustmentParams + 4, 35);
    invert.dwAdjustmentKind = 7;
    colour.dwAdjustmentKind = 4;
    colour.abAdjustmentParams[0] = 7;  // stored as it stands
    for (int i = 0; i < 9; ++i) Set32(colour.abAdjustmentParams + 4 + 4 * i, uint32_t(i - 4));
    curves.dwAdjustmentKind = 2;
    Set32(curves.abAdjustmentParams, 2);  // a mode other than 1 is stored as 0
    // Only the low 16 bits of the count reach the file, so 0x12345 is expected as 0x2345.
    Set32(curves.abAdjustmentParams + 4, 0x12345);
    // This byte and the next one mark the two ends of the curve's data: offset 8 follows mode and
    // count directly, and 44 + 255 = 299 is the last byte of the 300. In the file they land at 3
    // and 294 of the chunk's fields.
    curves.abAdjustmentParams[8] = 0xAB;
    curves.abAdjustmentParams[44 + 255] = 0xCD;
    Set32(curves.abAdjustmentParams + 300, 1);
    type5.nLayerType = 5;
    type5.dwType5Value = 0x11223344;
    // Unlike the colour balance flag above, which keeps its 7, this flag is reduced to 1 on
    // writing.
    type5.bType5Flag = 5;
    type6.nLayerType = 6;
    type6.dwType6Value = 0xAABBCCDD;
    type6.bType6Value = 0x7F;

    Bytes colourFields{7};
    for (int i = 0; i < 9; ++i) Put32(colourFields, uint32_t(i - 4));
    Bytes curve0 = {0};
    Put16(curve0, 0x2345);
    curve0.push_back(0xAB);
    curve0.resize(1 + 2 + 36 + 256, 0);
    curve0.back() = 0xCD;
    Bytes curve1 = {1};
    curve1.resize(1 + 2 + 36 + 256, 0);
    Bytes curveBody = Chunk(6, {2, 0});
    Append(curveBody, Chunk(299, curve0));
    Append(curveBody, Chunk(299, curve1));
    // The third and fourth curves were never set, yet they are still written in full as zeros,
    // since the block holds four chunks whatever their content.
    for (int i = 0; i < 2; ++i) Append(curveBody, Chunk(299, Prefix(Bytes(1, 0), 295)));
    Bytes brightnessBody = Chunk(6, {3, 0});
    Append(brightnessBody, Chunk(12, le({uint32_t(-20), 35})));
    Bytes invertBody = Chunk(6, {7, 0});
    // Invert has no parameters, but a chunk of nothing except its own size still follows the kind.
    Append(invertBody, le({4}));
    Bytes colourBody = Chunk(6, {4, 0});
    Append(colourBody, Chunk(41, colourFields));

    const struct {
        const char* what;
        SLayerData* layer;
        Bytes block;
    } cases[] = {
        {"brightness/contrast", &brightness, Block(12, brightnessBody)},
        {"invert: the kind and a bare size", &invert, Block(12, invertBody)},
        {"colour balance", &colour, Block(12, colourBody)},
        {"curves", &curves, Block(12, curveBody)},
        {"type 5: flag written as 1", &type5, Block(25, Chunk(9, {0x44, 0x33, 0x22, 0x11, 1}))},
        {"type 6: value then byte", &type6, Block(26, Chunk(9, {0xDD, 0xCC, 0xBB, 0xAA, 0x7F}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SSource> layers(1);
        SLayerData& l = layers[0].layer;
        // The kind, the adjustment parameters and the values of types 5 and 6 all travel in
        // abTypeData; only the layer type has to be set apart from it.
        std::memcpy(l.abTypeData, c.layer->abTypeData, sizeof l.abTypeData);
        l.nLayerType = c.layer->nLayerType;
        QuorErrorCode code;
        const Bytes file = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 1), 9, 8, &code);
        ASSERT_EQ(code, eErrNone);
        Bytes expected = c.block;
        // These layers have no image, so the data for a layer without channels must follow the
        // block directly. This also catches a block that is written too long or too short.
        Append(expected, NoChannels());
        EXPECT_EQ(Hex(AfterLayerInfo(file)), Hex(expected));
    }
}

// Hand-made layers: the short and missing forms the reader accepts, a
// longer block passed over whole, and damaged blocks refused.
TEST_F(LmdLayerExt, ReaderFormsAndDamagedBlocks) {
    const RECT none{0, 0, 0, 0};
    // Puts the given bytes where a layer's extra block belongs, between the layer block and the
    // channel data. Empty bytes make a layer without that block.
    auto layer = [&](uint8_t type, const Bytes& ext) {
        Bytes rest = ext;
        Append(rest, NoChannels());
        return BankDocument(1, LayerBlock(type, none, rest));
    };
    Bytes brightness = Chunk(6, {3, 0});
    Append(brightness, Chunk(12, Bytes(8, 0x11)));
    // The block's length includes the three extra bytes. The reader has to go on from the end of
    // the block and not from the end of the last chunk it knows, or it would take 0xEE for the
    // start of the channel data.
    Bytes longer = brightness;
    Append(longer, Bytes{0xEE, 0xEE, 0xEE});  // a tail inside the block
    // Declared size and data agree in this chunk, 4 + 95 = 99, so the one thing wrong is that
    // levels need 100.
    Bytes level99 = Chunk(6, {1, 0});
    Append(level99, Chunk(99, Bytes(95, 0)));
    // Three good curves come first, so the size check must reach the fourth chunk to find the
    // fault.
    Bytes curveShort = Chunk(6, {2, 0});
    for (int i = 0; i < 3; ++i) Append(curveShort, Chunk(299, Bytes(295, 0)));
    Append(curveShort, Chunk(298, Bytes(294, 0)));
    Bytes curveThree = Chunk(6, {2, 0});
    for (int i = 0; i < 3; ++i) Append(curveThree, Chunk(299, Bytes(295, 0)));
    // The chunk has the size that kinds 8 and 9 use, so the kind number alone must cause the
    // refusal. Kind 0 below likewise borrows the bare size that is valid for kind 7.
    Bytes kind10 = Chunk(6, {10, 0});
    Append(kind10, Chunk(8, Bytes(4, 0)));
    Bytes kind0 = Chunk(6, {0, 0});
    Append(kind0, Chunk(4, {}));

    {
        std::vector<std::unique_ptr<SKeptLayer>> kept;
        // Eight bytes hold the size and the value but no flag. The bytes 1, 2, 3, 4 read
        // little-endian give 0x04030201.
        ASSERT_EQ(DecodeLayerRecords(layer(5, Block(25, Chunk(8, {1, 2, 3, 4}))), kept), eErrNone);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0]->layer.dwType5Value, 0x04030201u);
        EXPECT_EQ(kept[0]->layer.bType5Flag, 1);  // the short form stands for a set flag
    }
    {
        std::vector<std::unique_ptr<SKeptLayer>> kept;
        // With the ninth byte present its value counts, so a stored 0 must not be replaced by the
        // short form's default of 1.
        ASSERT_EQ(DecodeLayerRecords(layer(5, Block(25, Chunk(9, {1, 2, 3, 4, 0}))), kept), eErrNone);
        EXPECT_EQ(kept[0]->layer.bType5Flag, 0);
    }
    {
        // No block 26: the defaults, and the image-info chunk is read where the block would be.
        std::vector<std::unique_ptr<SKeptLayer>> kept;
        ASSERT_EQ(DecodeLayerRecords(layer(6, {}), kept), eErrNone);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0]->layer.dwType6Value, 255u);
        EXPECT_EQ(kept[0]->layer.bType6Value, 50);
    }
    {
        std::vector<std::unique_ptr<SKeptLayer>> kept;
        ASSERT_EQ(DecodeLayerRecords(layer(4, Block(12, longer)), kept), eErrNone);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0]->layer.dwAdjustmentKind, 3u);
        // Offset 7 is the last of the eight parameter bytes, so the whole chunk was copied in
        // spite of the tail.
        EXPECT_EQ(kept[0]->layer.abAdjustmentParams[7], 0x11);
    }

    // Every form here must end in the same error. In the last case the block declares 8 bytes
    // while its chunk claims 9, so the chunk has to be checked against the block's length and not
    // just against the bytes left in the file.
    const struct {
        const char* what;
        Bytes file;
        QuorErrorCode code;
    } cases[] = {
        {"a levels chunk of 99 bytes", layer(4, Block(12, level99)), eErrBadNativeData},
        {"a curve chunk of 298 bytes", layer(4, Block(12, curveShort)), eErrBadNativeData},
        {"three curves in the block", layer(4, Block(12, curveThree)), eErrBadNativeData},
        {"kind 10", layer(4, Block(12, kind10)), eErrBadNativeData},
        {"kind 0", layer(4, Block(12, kind0)), eErrBadNativeData},
        {"a kind chunk of 5 bytes", layer(4, Block(12, Chunk(5, {3}))), eErrBadNativeData},
        {"another block in place of block 12", layer(4, Block(25, Chunk(9, Bytes(5, 0)))), eErrBadNativeData},
        {"an adjustment layer without its block", layer(4, {}), eErrBadNativeData},
        {"a type-5 chunk of 7 bytes", layer(5, Block(25, Chunk(7, {1, 2, 3}))), eErrBadNativeData},
        {"a type-6 chunk of 8 bytes", layer(6, Block(26, Chunk(8, {1, 2, 3, 4}))), eErrBadNativeData},
        {"another block in place of block 26", layer(6, Block(25, Chunk(9, Bytes(5, 0)))), eErrBadNativeData},
        {"a chunk past its block", layer(5, Block(25, Chunk(9, Bytes(5, 0)), 8)), eErrBadNativeData},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<SKeptLayer>> kept;
        EXPECT_EQ(DecodeLayerRecords(c.file, kept), c.code) << c.what;
        // A refused layer must not reach the host, not even half filled.
        EXPECT_TRUE(kept.empty()) << c.what;
        // The address difference gives the case's index, which works only because c is a reference
        // into the array; with a copy it would be meaningless.
        WriteSeed(std::string("layer_ext_damaged_") + std::to_string(&c - cases), c.file);
    }
}
