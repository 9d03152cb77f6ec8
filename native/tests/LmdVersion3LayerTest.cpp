// The layers, channels, selection, alpha channels and thumbnail of version 3
// documents: a whole document from the format's numbers, round trips of each
// block kind, the move to version 8, hostile blocks, and what the host tool
// makes of a layered document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "framework/host/ChannelRecords.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "native/lmdr.h"
#include "native/lmdrflat.h"
#include "native/lmdw.h"
#include "native/tests/LmdTestSupport.h"
#include "pixel/RowIterator.h"
#include "platform/memory/GlobalMemory.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

// The fixture adds nothing to CNoLeakTest; it gives the tests below one suite name and that base's
// checks. State is built anew inside a test or by the helpers it calls, so the tests can run in
// any order.
class LmdVersion3Layers : public kff_test::CNoLeakTest {};

using Rows = std::vector<Bytes>;

// Here k counts bytes within a row, not pixels: in a 24-bit image pixel x covers k = 3x to 3x + 2.
// The sum wraps at 256. Pattern(5, 0) is 17 + 55 = 72 and Pattern(5, 1) is 109, so neighbouring
// bytes and rows differ and a shifted or swapped channel shows up.
uint8_t Pattern(int k, int y) { return uint8_t(17 + 11 * k + 37 * y); }

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// An alpha channel as served to the writer and as kept from the reader. Copies share one image
// through the pointer, so a test can put an SAlpha in a document and still compare against its own
// variable. An image without storage stands for a channel that has a rectangle and no pixels.
struct SAlpha {
    std::string name;
    RECT rect{};
    std::shared_ptr<CRowIterator> image = std::make_shared<CRowIterator>();
};

// Everything a version 3 document carries beyond its document blocks, as a host holds it.
struct SDoc {
    // The layer count inside the attributes is what the encoder is told, while the vector is what
    // it is served. A test has to keep the two equal.
    SGraphicAttributes attributes;
    std::vector<SSource> layers;
    bool selection = false;
    RECT selectionRect{};
    std::shared_ptr<CRowIterator> selectionImage = std::make_shared<CRowIterator>();
    std::vector<SAlpha> alpha;
    std::shared_ptr<CRowIterator> thumbnail;  // null: no thumbnail saved
    int32_t compression = 1;
};

// The outcome of one encode. The bytes stay empty when no output file was left behind, which is
// how the refusal test sees that nothing was created. The release counters let a test demand
// exactly one release for each buffer handed out.
struct SWritten {
    QuorErrorCode code = eErrNone;
    Bytes bytes;
    int compositeReleases = 0, alphaReleases = 0;
};

// Runs EncodeLMD against a test host that answers from the document, writing into a temporary
// directory. The document can be encoded again and compared afterwards, because layers are served
// as copies and the other images by sharing their storage. The handlers capture locals by
// reference, so they are valid just for the call made inside this function.
SWritten Encode(SDoc& doc, uint16_t version = 3) {
    CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, version, doc.compression, doc.attributes);
    ServePalette(host, GreyPalette());
    host.On(&tSFILECALLBACKS::lpfnGetCreatorData, [](SCreatorData* c) {
                std::strcpy(c->szTitle, "abc");
                return CErrorAutoThrow();
            });
    // The cursor lives outside the handler so that successive calls get successive layers. A
    // request beyond the last layer is answered with eErrInvalidParameter, so an encoder that asks
    // too often gets an error instead of a read past the vector.
    size_t next = 0;
    host.On(&tSFILECALLBACKS::lpfnGetLayer, [&](SLayerData* out) {
                if (next >= doc.layers.size()) return CErrorAutoThrow(eErrInvalidParameter);
                kff_test::ServeLayerCopy(doc.layers[next++].layer, out);
                return CErrorAutoThrow();
            });
    // Each layer served above is a copy made for the encoder, so its release frees that copy and
    // leaves the document's own layer alone.
    host.On(&tSFILECALLBACKS::lpfnReleaseLayer,
            [](SLayerData* l) { return FreeLayer(l); });
    // Success with the structure left untouched is the answer for "no selection". A selection with
    // a rectangle but no storage sets the rectangle alone, a case the round trip test checks
    // separately.
    host.On(&tSFILECALLBACKS::lpfnGetSelection, [&](SSelectionData* s) {
                if (!doc.selection) return CErrorAutoThrow();
                s->rcSelection = doc.selectionRect;
                if (doc.selectionImage->HasStorage()) s->itSelection.ShareStorage(*doc.selectionImage);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetAlphaChannelCount,
            [&](uint32_t, uint32_t* n) {
                *n = uint32_t(doc.alpha.size());
                return CErrorAutoThrow();
            });
    // Channels are served in call order; the index the encoder passes is ignored. Asking for more
    // than the announced count makes at() throw instead of reading past the vector.
    size_t nextAlpha = 0;
    SWritten out;
    host.On(&tSFILECALLBACKS::lpfnGetAlphaChannel,
            [&](uint32_t, SAlphaChannelData* a) {
                const SAlpha& c = doc.alpha.at(nextAlpha++);
                // The copy stops one byte short of the array, so a long name never overwrites the
                // final byte. Shorter names are padded with zeros by strncpy and so end properly.
                std::strncpy(a->szName, c.name.c_str(), sizeof a->szName - 1);
                a->rcChannel = c.rect;
                if (c.image->HasStorage()) a->itChannel.ShareStorage(*c.image);
                return CErrorAutoThrow();
            });
    // Counted and not freed here: the channel's storage is shared with the document, which still
    // needs it for comparisons.
    host.On(&tSFILECALLBACKS::lpfnReleaseAlphaChannel,
            [&](SAlphaChannelData*) {
                ++out.alphaReleases;
                return CErrorAutoThrow();
            });
    // The composite handlers are installed just for a document with a thumbnail. The null pointer
    // thus means "do not save one", which differs from a thumbnail object that holds no storage.
    if (doc.thumbnail) {
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantSaveThumbnail, true);
        host.On(&tSFILECALLBACKS::lpfnGetComposite, [&](SCompositeImage* c) {
                    if (doc.thumbnail->HasStorage()) c->itImage.ShareStorage(*doc.thumbnail);
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnReleaseComposite, [&](SCompositeImage*) {
                    ++out.compositeReleases;
                    return CErrorAutoThrow();
                });
    }
    out.code = EncodeLMD(&host.Request()).GetCode();
    // A refused document may leave no file, so its absence is not an error here; the bytes just
    // stay empty.
    if (std::filesystem::exists(path)) out.bytes = kff_test::ReadBytes(path);
    // This is checked for failed encodes too, as it runs whatever the code was. It has to be an
    // EXPECT: the ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    EXPECT_EQ(host.LeakReport(), "");
    return out;
}

// What a decode delivered through the callbacks, kept after the host is gone. Results gathered
// before an error stay in place, so a test can see how far the reader got.
struct SDecoded {
    QuorErrorCode code = eErrNone;
    std::vector<std::unique_ptr<SKeptLayer>> layers;
    bool selection = false;
    RECT selectionRect{};
    CRowIterator selectionImage;
    std::vector<SAlpha> alpha;
    // The -1 tells "the count was never announced" apart from an announced count of 0.
    int64_t alphaCount = -1;
    CRowIterator thumbnail;
    // Filled in pairs, the stored thumbnail's size first and the document's second.
    std::vector<SRasterSize> offered;
    std::vector<std::string> calls;
};

// Bits to be combined. The first four answer the host's "want" questions; eDeclineThumbnail
// instead makes the size question answer no, so it has an effect just when the reader gets as far
// as offering a thumbnail.
enum EWants { eWantImage = 1, eWantSelection = 2, eWantAlpha = 4, eWantThumbnail = 8, eDeclineThumbnail = 16 };

// Runs DecodeLMD on bytes in memory and gathers what the host is given. It fills a caller's object
// instead of returning one, and it judges nothing itself: the caller has to check the code, as
// several tests expect an error.
void Decode(const Bytes& bytes, SDecoded& d, int wants = eWantImage | eWantSelection | eWantAlpha | eWantThumbnail) {
    CTestHost host;
    CBytesFile file(bytes);
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, (wants & eWantImage) != 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantSelection, (wants & eWantSelection) != 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, (wants & eWantAlpha) != 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, (wants & eWantThumbnail) != 0);
    // The plain fields are copied, but the four images are moved one by one, so the buffers belong
    // to the kept layer and outlive the callback. A new image member would need its own line here.
    // A layer counts as delivered even if a later block fails.
    host.On(&tSFILECALLBACKS::lpfnPutLayer, [&](SLayerData* l) {
                auto k = std::make_unique<SKeptLayer>();
                CopyLayerFields(k->layer, *l);
                k->layer.itImage.MoveFrom(l->itImage);
                k->layer.itTransparency.MoveFrom(l->itTransparency);
                k->layer.itImageAlt.MoveFrom(l->itImageAlt);
                k->layer.itMask.MoveFrom(l->itMask);
                d.layers.push_back(std::move(k));
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutSelection, [&](SSelectionData* s) {
                d.selection = true;
                d.selectionRect = s->rcSelection;
                d.selectionImage.MoveFrom(s->itSelection);
                return CErrorAutoThrow();
            });
    // The count arrives separately from the channels: a host that does not want alpha channels
    // still hears it, which the host question test relies on.
    host.On(&tSFILECALLBACKS::lpfnSetAlphaChannelCount, [&](uint32_t n) {
                d.alphaCount = n;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutAlphaChannel, [&](SAlphaChannelData* a) {
                SAlpha kept;
                kept.name = a->szName;
                kept.rect = a->rcChannel;
                kept.image->MoveFrom(a->itChannel);
                d.alpha.push_back(kept);
                return CErrorAutoThrow();
            });
    // Records both sizes before answering, so they are available even for a thumbnail that is then
    // declined.
    host.On(&tSFILECALLBACKS::lpfnIsCompositeSizeSufficient,
            [&](SRasterSize* stored, SRasterSize* document) {
                d.offered.push_back(*stored);
                d.offered.push_back(*document);
                return (wants & eDeclineThumbnail) == 0;
            });
    host.On(&tSFILECALLBACKS::lpfnPutComposite, [&](SCompositeImage* c) {
                d.thumbnail.MoveFrom(c->itImage);
                return CErrorAutoThrow();
            });
    d.code = DecodeLMD(&host.Request()).GetCode();
    d.calls = host.Calls();
}

// --- The document from the format's numbers ----------------------------------

// A 24-bit document of 4 x 2 with one layer (colour and a transparency whose
// first column is clear), a selection, one alpha channel and an 8-bit grey
// thumbnail of 2 x 1, stored without compression.
SDoc SmallDocument() {
    // The input side of a pair: ExpectedSmallDocument spells out the same document as bytes. A
    // change to a value here needs the matching change there.
    SDoc d;
    d.attributes = LayerAttributes(24, false, 16777216, 1, 4, 2);
    d.compression = 1;
    SSource s;
    SLayerData& l = s.layer;
    std::strcpy(l.szName, "L1");
    l.nLayerType = 1;
    // Four columns wide but starting at 1, so the right edge of 5 lies one column beyond the
    // document's width of 4. Layer rectangles need not lie inside the document.
    l.rcImage = {1, 0, 5, 2};
    l.bOpacity = 200;
    l.bBlendMode = 3;
    l.bLayerFlags = 1;
    Make(l.itImage, ePixelRGB24, 4, 2, Pattern);
    // Column 0 is fully clear; columns 1 to 3 hold 110, 120, 130 in the top row and one more in
    // the second. The clear column is what makes the stored rectangle smaller than the layer.
    Make(l.itTransparency, ePixelGrey8, 4, 2, [](int x, int y) { return uint8_t(x == 0 ? 0 : 100 + 10 * x + y); });
    d.layers.push_back(std::move(s));
    d.selection = true;
    d.selectionRect = {0, 0, 4, 2};
    // A single nonzero pixel at (2, 1), so the used part shrinks to the rectangle 2, 1, 3, 2.
    Make(*d.selectionImage, ePixelGrey8, 4, 2, [](int x, int y) { return uint8_t(x == 2 && y == 1 ? 0x55 : 0); });
    SAlpha a;
    a.name = "Sky";
    a.rect = {0, 0, 4, 2};
    Make(*a.image, ePixelGrey8, 4, 2, [](int x, int y) { return uint8_t(0x80 + x + 4 * y); });
    d.alpha.push_back(a);
    d.thumbnail = std::make_shared<CRowIterator>();
    Make(*d.thumbnail, ePixelGrey8, 2, 1, [](int x, int) { return uint8_t(0x40 + x); });
    return d;
}

// Builds the bytes by hand, without the encoder, so writer and reader are each tested against an
// independent source. The block order matters for the exact comparison: creator, thumbnail, layer
// bank, selection, alpha bank. The thumbnail stands before the layers, which lets a reader that
// wants just the thumbnail stop early.
Bytes ExpectedSmallDocument() {
    SAttributes a = AttributesV3();
    a.width = 4;
    a.height = 2;
    // The host's compression value 1 appears in the file as 0; the two numberings differ.
    a.compression = 0;
    // Two rows of four 3-byte pixels: 2 x 12 = 24, with no padding because 12 is already a
    // multiple of 4.
    a.imageSize = 24;
    a.layers = 1;
    Bytes blocks;
    Append(blocks, BlockV3(1, CreatorFieldsWithTitle("abc")));
    // The thumbnail: its chunk, the grey ramp, one channel of its one row.
    Bytes thumb;
    // The fields follow the order ThumbnailChunk uses further down: width 2, height 1, 8 bits,
    // code 0, a 1, 1 << 8 = 256 colours, 256 palette entries and one channel. That makes 24 bytes,
    // and the damaged case of 23 bytes is one short of it.
    Put32(thumb, 2);
    Put32(thumb, 1);
    Put16(thumb, 8);
    Put16(thumb, 0);
    Put16(thumb, 1);
    Put32(thumb, 256);
    Put32(thumb, 256);
    Put16(thumb, 1);
    Bytes count;
    // The palette is a block of type 2 nested in the thumbnail block, with its own entry count,
    // and it must come before the pixel channel.
    Put32(count, 256);
    Bytes thumbRest = BlockV3(2, count, GreyPalette());
    Append(thumbRest, ChannelV3(5, 0, {0x40, 0x41}, 4));
    Append(blocks, BlockV3(9, thumb, thumbRest));
    // The layer: columns 1 to 3 are stored (the transparency's used part),
    // red, green and blue, then the transparency.
    Bytes channels;
    // Pixels lie in memory as blue, green, red, while the channels go out red first. Byte 2
    // therefore becomes channel 1, byte 1 channel 2 and byte 0 channel 3. The red data starts with
    // Pattern(5, 0) = 72, then 105 and 138 for the rest of the top row.
    for (int byte : {2, 1, 0}) {
        Bytes data;
        for (int y = 0; y < 2; ++y)
            for (int x = 1; x < 4; ++x) data.push_back(Pattern(3 * x + byte, y));
        Append(channels, ChannelV3(0, uint16_t(3 - byte), data, 24));
    }
    Bytes transparency;
    for (int y = 0; y < 2; ++y)
        for (int x = 1; x < 4; ++x) transparency.push_back(uint8_t(100 + 10 * x + y));
    Append(channels, ChannelV3(1, 0, transparency, 8));
    // The second rectangle counts within the layer's own buffer, not in the document: 1 to 4 are
    // buffer columns, which lie at document columns 2 to 5. The final 4 is the channel count,
    // three colours and one transparency.
    const Bytes layer = BlockV3(4, LayerChunkV3("L1", 0, Rect(1, 0, 5, 2), Rect(1, 0, 4, 2), 200, 3, 1, 2, 4), channels);
    Append(blocks, BlockV3(3, {}, layer));
    // The selection stores its one used pixel, the alpha channel all of it.
    Bytes selection = Rect(0, 0, 4, 2);
    // The first rectangle is the selection's own, the second the part whose pixels are stored.
    // With the four bytes that follow, the chunk is 36 bytes long.
    Append(selection, Rect(2, 1, 3, 2));
    Append(selection, {1, 0, 1, 0});
    Append(blocks, BlockV3(6, selection, ChannelV3(3, 0, {0x55}, 8)));
    Bytes alpha = {'S', 'k', 'y'};
    // The name takes a fixed 256 bytes filled up with zeros. Two rectangles of 16 bytes and four
    // more bytes bring the chunk to 292, one more than the damaged case that is refused.
    alpha.resize(256, 0);
    Append(alpha, Rect(0, 0, 4, 2));
    Append(alpha, Rect(0, 0, 4, 2));
    Append(alpha, {1, 0, 1, 0});
    Bytes alphaData;
    for (int i = 0; i < 8; ++i) alphaData.push_back(uint8_t(0x80 + i));
    // The bank's two-byte chunk is the number of channel blocks nested in it, here 1.
    Append(blocks, BlockV3(7, {1, 0}, BlockV3(8, alpha, ChannelV3(4, 0, alphaData, 8))));
    return DocumentV3(a, blocks);
}

}  // namespace

TEST_F(LmdVersion3Layers, LayeredDocumentIsWrittenByteExact) {
    // ExpectedSmallDocument leaves the resolution as AttributesV3 gives it, so the input is set to
    // match before the bytes are compared.
    SDoc doc = SmallDocument();
    doc.attributes.dResolution = 72.0;
    const SWritten out = Encode(doc);
    ASSERT_EQ(out.code, eErrNone);
    const Bytes expected = ExpectedSmallDocument();
    // Compared as hex text so that a mismatch prints readable bytes.
    EXPECT_EQ(Hex(out.bytes), Hex(expected));
    EXPECT_EQ(out.compositeReleases, 1);
    EXPECT_EQ(out.alphaReleases, 1);
    // The seed is the hand-built document, not the encoder's output, and it is written even if the
    // comparison above has failed, since that check does not stop the test.
    WriteSeed("v3_layered", expected);
}

TEST_F(LmdVersion3Layers, LayeredDocumentReadsBack) {
    // SmallDocument serves as the reference for the pixels; the bytes decoded come from the
    // hand-built document and never pass through Encode.
    const SDoc in = SmallDocument();
    SDecoded d;
    Decode(ExpectedSmallDocument(), d);
    ASSERT_EQ(d.code, eErrNone);
    ASSERT_EQ(d.layers.size(), 1u);
    const SLayerData& l = d.layers[0]->layer;
    EXPECT_STREQ(l.szName, "L1");
    EXPECT_EQ(l.nLayerType, 1u);
    EXPECT_TRUE(SameRect(l.rcImage, RECT{1, 0, 5, 2}));
    EXPECT_EQ(l.bOpacity, 200);
    EXPECT_EQ(l.bBlendMode, 3);
    EXPECT_EQ(l.bLayerFlags, 1);
    // A blend range count of 0 gives the open ranges.
    for (const auto& range : l.abBlendRanges) EXPECT_EQ(Bytes(range, range + 8), (Bytes{0, 0, 255, 255, 0, 0, 255, 255}));
    // Colour and transparency come back as one 32-bit image; the clear column is not stored.
    ASSERT_FALSE(l.itImage.HasStorage());
    ASSERT_EQ(l.itImageAlt.m_eAccessFormat, ePixelRGBA32);
    const Rows source = RowsOf(in.layers[0].layer.itImage), alpha = RowsOf(in.layers[0].layer.itTransparency);
    const Rows got = RowsOf(l.itImageAlt);
    // Column 0 has colour in the source, for example 17 in its first byte, but comes back as 0: it
    // was clear, so it was not stored and the reader leaves it zero. The other columns must match
    // byte by byte, three source bytes against four in the result.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(got[y][4 * x + k], x == 0 ? 0 : source[y][3 * x + k]) << x << "," << y << "," << k;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(got[y][4 * x + 3], alpha[y][x]);
    ASSERT_TRUE(d.selection);
    EXPECT_TRUE(SameRect(d.selectionRect, RECT{0, 0, 4, 2}));
    EXPECT_EQ(RowsOf(d.selectionImage), RowsOf(*in.selectionImage));
    EXPECT_EQ(d.alphaCount, 1);
    ASSERT_EQ(d.alpha.size(), 1u);
    EXPECT_EQ(d.alpha[0].name, "Sky");
    EXPECT_EQ(RowsOf(*d.alpha[0].image), RowsOf(*in.alpha[0].image));
    ASSERT_TRUE(d.thumbnail.HasStorage());
    // Saved as grey, the thumbnail comes back as indexed pixels with a palette. The values are
    // unchanged and the grey ramp gives them their meaning: entry 0x41 is 0x414141.
    EXPECT_EQ(d.thumbnail.m_eAccessFormat, ePixelIndexed8);
    EXPECT_EQ(RowsOf(d.thumbnail), RowsOf(*in.thumbnail));
    EXPECT_EQ(PaletteOf(d.thumbnail)[0x41], 0x414141u);
    // The stored size and the document's are offered.
    ASSERT_EQ(d.offered.size(), 2u);
    EXPECT_EQ(d.offered[0].nWidth, 2);
    EXPECT_EQ(d.offered[0].wBitsPerPixel, 8);
    EXPECT_EQ(d.offered[1].nWidth, 4);
    EXPECT_EQ(d.offered[1].wBitsPerPixel, 24);
}

// Every layer layout the generation keeps, at every compression: the pixels,
// the fields and the buffer the reader builds.
TEST_F(LmdVersion3Layers, LayersRoundTrip) {
    // The table pairs a stored layout with the buffer the reader builds. At 8 and 24 bits a
    // transparency is woven into the image's format. At 1 and 4 bits the image keeps its format
    // and the transparency stays a buffer of its own, which is what "separate" marks. A mask never
    // changes the image's format.
    const struct {
        const char* name;
        uint16_t depth;
        bool grey;
        EPixelFormat image;
        bool transparency, mask;
        EPixelFormat built;  // the format the image comes back in
        bool separate;       // the transparency comes back as a buffer of its own
    } cases[] = {
        {"24 bits", 24, false, ePixelRGB24, false, false, ePixelRGB24, false},
        {"24 bits with transparency", 24, false, ePixelRGB24, true, false, ePixelRGBA32, false},
        {"24 bits with a mask and no transparency", 24, false, ePixelRGB24, false, true, ePixelRGB24, false},
        {"8-bit grey with transparency and mask", 8, true, ePixelGrey8, true, true, ePixelGreyAlpha8, false},
        {"8-bit indexed with transparency", 8, false, ePixelIndexed8, true, false, ePixelIndexedAlpha8, false},
        {"8-bit grey", 8, true, ePixelGrey8, false, false, ePixelGrey8, false},
        {"4 bits with transparency", 4, false, ePixelIndexed4, true, false, ePixelIndexed4, true},
        {"1 bit with transparency and mask", 1, false, ePixelIndexed1, true, true, ePixelIndexed1, true},
    };
    int32_t compressions[] = {1, 8, 9};
    // Numbers the seed files across both loops, so the 8 layouts and 3 compressions give 24 names,
    // 0 to 23. Reordering the table changes which document a name holds.
    int round = 0;
    for (const auto& c : cases) {
        for (int32_t compression : compressions) {
            SCOPED_TRACE(std::string(c.name) + " compression " + std::to_string(compression));
            SDoc doc;
            doc.compression = compression;
            // The colour count is 1 << depth: 2, 16, 256 or 16777216. The 2 is the number of
            // layers built below and must stay in step with that loop.
            doc.attributes = LayerAttributes(c.depth, c.grey, 1u << std::min<int>(c.depth, 24), 2, 40, 30);
            // One layer of every field; one of type 2 with a name that fills its room.
            for (int i = 0; i < 2; ++i) {
                SSource s;
                SLayerData& l = s.layer;
                if (i == 0) {
                    std::strcpy(l.szName, "Background");
                    l.nLayerType = 1;
                } else {
                    // Fills all but the last byte, which has to be zero already for the name to
                    // end. This is the longest name the field can hold and it must come back
                    // whole.
                    std::memset(l.szName, 'n', sizeof l.szName - 1);
                    l.nLayerType = 2;
                }
                // Both layers are 19 x 13 and the second sits one column further right: 3 to 22,
                // then 4 to 23. At 1 and 4 bits a width of 19 ends inside a byte, so the end of a
                // row is tested as well.
                l.rcImage = {3 + i, 2, 3 + i + 19, 2 + 13};
                l.bOpacity = uint8_t(90 + i);
                l.bBlendMode = uint8_t(4 + i);
                l.bLayerFlags = 1;
                l.bTransparencyProtected = uint8_t(i);
                l.bLinkSet = 7;
                // The count says 2, yet all five ranges are filled with 0 to 39 and the whole
                // array is compared later. Ranges beyond the count must therefore survive the trip
                // too.
                l.wBlendRangeCount = 2;
                for (int r = 0; r < 5; ++r)
                    for (int k = 0; k < 8; ++k) l.abBlendRanges[r][k] = uint8_t(r * 8 + k);
                // Shifting the pattern by the layer's index gives the two layers different pixels,
                // so mixing them up is noticed.
                Make(l.itImage, c.image, 19, 13, [i](int k, int y) { return Pattern(k + i, y); });
                // The first three columns are clear, so the used part starts at x = 3 and the
                // reader has to put the stored pixels back at that offset.
                if (c.transparency)
                    Make(l.itTransparency, ePixelGrey8, 19, 13, [](int x, int y) { return uint8_t(x < 3 ? 0 : 40 + x + y); });
                if (c.mask) {
                    // The mask has a size of its own, unrelated to the layer's 19 x 13, and its
                    // used part starts at column 3 and row 2. It comes back with its full 9 x 7
                    // pixels.
                    l.rcMask = {0, 0, 9, 7};
                    l.bMaskDisabled = 1;
                    Make(l.itMask, ePixelGrey8, 9, 7, [](int x, int y) { return uint8_t(x > 2 && y > 1 ? 200 : 0); });
                }
                doc.layers.push_back(std::move(s));
            }
            const SWritten out = Encode(doc);
            ASSERT_EQ(out.code, eErrNone);
            WriteSeed("v3_layers_" + std::to_string(round++), out.bytes);
            SDecoded d;
            Decode(out.bytes, d);
            ASSERT_EQ(d.code, eErrNone);
            ASSERT_EQ(d.layers.size(), 2u);
            for (int i = 0; i < 2; ++i) {
                const SLayerData& in = doc.layers[i].layer;
                const SLayerData& l = d.layers[i]->layer;
                EXPECT_EQ(std::string(l.szName), std::string(in.szName));
                EXPECT_EQ(l.nLayerType, in.nLayerType);
                EXPECT_TRUE(SameRect(l.rcImage, in.rcImage));
                EXPECT_EQ(l.bOpacity, in.bOpacity);
                EXPECT_EQ(l.bBlendMode, in.bBlendMode);
                EXPECT_EQ(l.bTransparencyProtected, in.bTransparencyProtected);
                EXPECT_EQ(l.bLinkSet, 7);
                EXPECT_EQ(l.wBlendRangeCount, 2);
                EXPECT_EQ(std::memcmp(l.abBlendRanges, in.abBlendRanges, sizeof l.abBlendRanges), 0);
                // A mask rectangle marks the layer as masked.
                EXPECT_EQ(l.bLayerFlags, c.mask ? 3 : 1);
                EXPECT_EQ(l.bMaskDisabled, c.mask ? 1 : 0);
                const CRowIterator& image = ImageOf(l);
                ASSERT_EQ(image.m_eAccessFormat, c.built);
                // The image arrives in itImage just for the layouts with a separate transparency.
                // In the other cases it is in itImageAlt, even where the layer had no transparency
                // at all, so the pixels are read through ImageOf.
                EXPECT_EQ(l.itImage.HasStorage(), c.separate);
                const Rows src = RowsOf(in.itImage), got = RowsOf(image);
                // Bytes per pixel, rounded up, in the source and in the result. For a 24-bit layer
                // with transparency they are 3 and 4: pixel 5 is read from source bytes 15 to 17
                // and result bytes 20 to 22, with its transparency in byte 23. Depths of 1 and 4
                // bits both round up to 1, hence the extra test on the bit count below.
                const int bytes = (in.itImage.GetBitsPerPixel() + 7) / 8;
                const int stride = (image.GetBitsPerPixel() + 7) / 8;
                for (int y = 0; y < 13; ++y) {
                    // Below 8 bits whole rows come back; otherwise the clear columns are not stored.
                    if (bytes == 1 && in.itImage.GetBitsPerPixel() < 8) {
                        // Several pixels share a byte here, so the clear columns cannot be checked
                        // on their own; the row is compared as a whole and must equal the source
                        // even under clear pixels.
                        EXPECT_EQ(got[y], src[y]) << y;
                        continue;
                    }
                    for (int x = 0; x < 19; ++x) {
                        const bool stored = !c.transparency || x >= 3;
                        for (int k = 0; k < bytes; ++k)
                            ASSERT_EQ(got[y][stride * x + k], stored ? src[y][bytes * x + k] : 0) << x << "," << y;
                        // In a combined format the transparency is the last byte of each pixel. It
                        // is compared in the clear columns too, where both sides are 0.
                        if (c.transparency && !c.separate) {
                            ASSERT_EQ(got[y][stride * x + stride - 1], RowsOf(in.itTransparency)[y][x]) << x << "," << y;
                        }
                    }
                }
                if (c.separate) {
                    EXPECT_EQ(RowsOf(l.itTransparency), RowsOf(in.itTransparency));
                }
                EXPECT_EQ(l.itMask.HasStorage(), c.mask);
                if (c.mask) {
                    EXPECT_EQ(RowsOf(l.itMask), RowsOf(in.itMask));
                }
            }
        }
    }
}

// A 1-bit layer whose used part starts at x = 3 is stored in whole rows:
// rows from the byte that holds pixels 0 to 7 with the padded length of the
// used width would leave out pixels at their end.
TEST_F(LmdVersion3Layers, OneBitRowsAreStoredWhole) {
    SDoc doc;
    doc.attributes = LayerAttributes(1, false, 2, 1, 16, 2);
    SSource s;
    s.layer.nLayerType = 1;
    s.layer.rcImage = {0, 0, 16, 2};
    Make(s.layer.itImage, ePixelIndexed1, 33, 2, [](int k, int y) { return uint8_t(0xA5 ^ (k + y)); });
    Make(s.layer.itTransparency, ePixelGrey8, 33, 2, [](int x, int) { return uint8_t(x < 3 ? 0 : 9); });
    // This rectangle and the width set next replace the 16 columns given above; the layer and the
    // document are encoded as 33 x 2. That width is the point of the test: 33 bits need 5 bytes,
    // which pad to 8, while the 30 used bits would fit in 4.
    s.layer.rcImage = {0, 0, 33, 2};
    doc.attributes.nWidth = 33;
    doc.layers.push_back(std::move(s));
    const SWritten out = Encode(doc);
    ASSERT_EQ(out.code, eErrNone);
    // The image channel: 33 pixels stored as one 8-byte row each, from byte 0;
    // from x = 3 with the used width, 4 bytes would leave out pixel 32.
    Bytes data;
    for (int y = 0; y < 2; ++y) {
        Bytes row = RowsOf(doc.layers[0].layer.itImage)[y];
        // Extends the row to its padded length with zeros, so the padding bytes in the file are
        // expected to be zero as well.
        row.resize(8, 0);
        Append(data, row);
    }
    const Bytes channel = ChannelV3(0, 0, data, 16);
    EXPECT_NE(Hex(out.bytes).find(Hex(channel)), std::string::npos);
    EXPECT_NE(Hex(out.bytes).find(Hex(Rect(0, 0, 33, 2))), std::string::npos);
    // The later versions store such rows the same way.
    for (uint16_t version : {3, 8}) {
        // Encodes the same document again for each version, which works because Encode leaves it
        // unchanged. The decoded row must still hold pixel 32, the one a shortened row would lose.
        const SWritten written = Encode(doc, version);
        ASSERT_EQ(written.code, eErrNone);
        SDecoded d;
        Decode(written.bytes, d);
        ASSERT_EQ(d.code, eErrNone) << version;
        ASSERT_EQ(d.layers.size(), 1u) << version;
        EXPECT_EQ(RowsOf(d.layers[0]->layer.itImage), RowsOf(doc.layers[0].layer.itImage)) << version;
    }
}

// The selection, the alpha channels and the thumbnail of every kind.
TEST_F(LmdVersion3Layers, SelectionAlphaAndThumbnailRoundTrip) {
    SDoc doc;
    doc.attributes = LayerAttributes(24, false, 16777216, 0, 60, 40);
    doc.compression = 9;
    doc.selection = true;
    // The rectangle is 8 x 6, the size of the image made next: the pixels are addressed from the
    // rectangle's corner, not from the document's.
    doc.selectionRect = {2, 1, 10, 7};
    Make(*doc.selectionImage, ePixelGrey8, 8, 6, [](int x, int y) { return uint8_t(x > 1 && y > 2 ? 7 * x + y : 0); });
    SAlpha whole;
    whole.name = "Whole";
    whole.rect = {0, 0, 60, 40};
    Make(*whole.image, ePixelGrey8, 60, 40, [](int x, int y) { return uint8_t(x > 10 && x < 20 && y > 5 ? x + y : 0); });
    SAlpha part;
    part.name = "Part";
    // The bottom edge works out to 40, so this channel covers 40 x 30 pixels at (10, 10), inside
    // the 60 x 40 document.
    part.rect = {10, 10, 50, 50 - 10};
    // Never 0, so the whole part counts as used, and a pixel placed wrongly cannot be taken for
    // the empty surroundings.
    Make(*part.image, ePixelGrey8, 40, 30, [](int x, int y) { return uint8_t(1 + x + y); });
    SAlpha empty;
    empty.name = "Empty";
    empty.rect = {0, 0, 60, 40};
    // Three kinds in one bank: the document's size with a small used part, a rectangle of its own,
    // and one without pixels. The copies share their images with the variables above, which are
    // used for the comparison later.
    doc.alpha = {whole, part, empty};
    const struct {
        const char* name;
        EPixelFormat format;
        std::vector<uint32_t> palette;  // 0x00RRGGBB; empty: none expected back
    } thumbnails[] = {
        {"24 bits: no palette, three channels", ePixelRGB24, {}},
        {"8-bit grey: the grey ramp", ePixelGrey8, {}},
        {"4 bits with its palette", ePixelIndexed4, {0x102030, 0x405060}},
    };
    for (const auto& t : thumbnails) {
        SCOPED_TRACE(t.name);
        doc.thumbnail = std::make_shared<CRowIterator>();
        Make(*doc.thumbnail, t.format, 12, 9, Pattern);
        if (!t.palette.empty()) {
            RGBQUAD entries[16] = {};
            // An RGBQUAD lists blue, green, red, so the lowest byte goes first: 0x102030 becomes
            // blue 0x30, green 0x20, red 0x10. The entries not named in the table stay black.
            for (size_t i = 0; i < t.palette.size(); ++i)
                entries[i] = {uint8_t(t.palette[i]), uint8_t(t.palette[i] >> 8), uint8_t(t.palette[i] >> 16), 0};
            doc.thumbnail->SetPalette(entries, 16);
        }
        const SWritten out = Encode(doc);
        ASSERT_EQ(out.code, eErrNone);
        WriteSeed(std::string("v3_selection_alpha_thumbnail_") + char('0' + (&t - thumbnails)), out.bytes);
        SDecoded d;
        Decode(out.bytes, d);
        ASSERT_EQ(d.code, eErrNone);
        ASSERT_TRUE(d.selection);
        EXPECT_TRUE(SameRect(d.selectionRect, doc.selectionRect));
        EXPECT_EQ(RowsOf(d.selectionImage), RowsOf(*doc.selectionImage));
        ASSERT_EQ(d.alpha.size(), 3u);
        EXPECT_EQ(d.alpha[0].name, "Whole");
        EXPECT_EQ(RowsOf(*d.alpha[0].image), RowsOf(*whole.image));
        // A channel of its own rectangle comes back in a buffer of the
        // document's size with its pixels at its place.
        EXPECT_EQ(d.alpha[1].name, "Part");
        EXPECT_TRUE(SameRect(d.alpha[1].rect, RECT{0, 0, 60, 40}));
        const Rows back = RowsOf(*d.alpha[1].image), source = RowsOf(*part.image);
        ASSERT_EQ(back.size(), 40u);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                // The document pixel (10, 10) must be the channel's first, value 1, and (49, 39)
                // its last, 1 + 39 + 29 = 69. Everything around it has to be 0.
                const bool inside = x >= 10 && x < 50 && y >= 10 && y < 40;
                ASSERT_EQ(back[y][x], inside ? source[y - 10][x - 10] : 0) << x << "," << y;
            }
        EXPECT_EQ(d.alpha[2].name, "Empty");
        // A channel without pixels is still delivered, with its name and in its place in the
        // order, but no buffer is made for it.
        EXPECT_FALSE(d.alpha[2].image->HasStorage());
        ASSERT_TRUE(d.thumbnail.HasStorage());
        EXPECT_EQ(RowsOf(d.thumbnail), RowsOf(*doc.thumbnail));
        if (!t.palette.empty()) {
            const std::vector<uint32_t> got = PaletteOf(d.thumbnail);
            ASSERT_EQ(got.size(), 16u);
            EXPECT_EQ(got[0], t.palette[0]);
            EXPECT_EQ(got[1], t.palette[1]);
        }
    }
    // A selection of a rectangle and no pixels stores the rectangle alone.
    doc.thumbnail.reset();
    // A new object is needed here, not a change to the old one: the selection keeps its rectangle
    // but has no storage to share.
    doc.selectionImage = std::make_shared<CRowIterator>();
    const SWritten out = Encode(doc);
    ASSERT_EQ(out.code, eErrNone);
    SDecoded d;
    Decode(out.bytes, d);
    ASSERT_EQ(d.code, eErrNone);
    ASSERT_TRUE(d.selection);
    EXPECT_TRUE(SameRect(d.selectionRect, doc.selectionRect));
    EXPECT_FALSE(d.selectionImage.HasStorage());
}

// Which blocks a host gets by what it asks for.
TEST_F(LmdVersion3Layers, HostQuestionsChooseTheBlocks) {
    // One document serves for all three questions, so the differences come from the host's answers
    // alone. Its block order, thumbnail first and layers after it, is what the second and third
    // case depend on.
    const Bytes doc = ExpectedSmallDocument();
    {
        // Alpha channels not wanted: announced, passed over block by block.
        SDecoded d;
        Decode(doc, d, eWantImage);
        ASSERT_EQ(d.code, eErrNone);
        EXPECT_EQ(d.alphaCount, 1);
        EXPECT_TRUE(d.alpha.empty());
        EXPECT_FALSE(d.selection);
        EXPECT_FALSE(d.thumbnail.HasStorage());
        // The layer being delivered shows that the reader kept its place after passing over the
        // thumbnail block that comes before it.
        EXPECT_EQ(d.layers.size(), 1u);
    }
    {
        // Only the thumbnail: once delivered, the layers that follow are not read.
        SDecoded d;
        Decode(doc, d, eWantThumbnail);
        ASSERT_EQ(d.code, eErrNone);
        EXPECT_TRUE(d.thumbnail.HasStorage());
        EXPECT_TRUE(d.layers.empty());
    }
    {
        // A declined thumbnail: no composite, success, and the layers stand in for it.
        SDecoded d;
        Decode(doc, d, eWantThumbnail | eDeclineThumbnail);
        ASSERT_EQ(d.code, eErrNone);
        EXPECT_FALSE(d.thumbnail.HasStorage());
        // The call list is searched as well, because an empty thumbnail by itself could also come
        // from a composite delivered without an image.
        EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "lpfnPutComposite"), 0);
        EXPECT_EQ(d.layers.size(), 1u);
    }
}

// What this generation's blocks cannot hold is refused before the output exists.
TEST_F(LmdVersion3Layers, UnstoredLayersAreRefused) {
    // Each case changes one thing in a fresh SmallDocument, which is otherwise accepted, so the
    // refusal can be put down to that change.
    const struct {
        const char* name;
        std::function<void(SDoc&)> change;
        QuorErrorCode code;
    } cases[] = {
        {"a vector layer", [](SDoc& d) { d.layers[0].layer.nLayerType = 3; }, eErrNotSupported},
        {"an adjustment layer", [](SDoc& d) { d.layers[0].layer.nLayerType = 4; }, eErrNotSupported},
        {"16-bit grey pixels",
         [](SDoc& d) {
             // The document's depth is changed along with the layer's pixels so that the two
             // agree, and the transparency is dropped. What remains is a consistent 16-bit grey
             // layer, refused for its depth.
             d.attributes.wBitCount = 16;
             d.attributes.bGreyscale = 1;
             d.layers[0].layer.itTransparency.Destroy();
             Make(d.layers[0].layer.itImage, ePixelGrey16, 4, 2, Pattern);
         },
         eErrNotSupported},
        {"a 16-bit thumbnail",
         [](SDoc& d) { Make(*d.thumbnail, ePixelGrey16, 2, 1, Pattern); }, eErrNotSupported},
    };
    for (const auto& c : cases) {
        SDoc doc = SmallDocument();
        c.change(doc);
        const SWritten out = Encode(doc);
        EXPECT_EQ(out.code, c.code) << c.name;
        // Encode leaves the bytes empty when it finds no output file, or an empty one.
        EXPECT_TRUE(out.bytes.empty()) << c.name;
    }
}

// A version 3 document read and written again as version 8 keeps what both versions hold.
TEST_F(LmdVersion3Layers, LayeredDocumentMovesToVersion8) {
    SDecoded old;
    Decode(ExpectedSmallDocument(), old);
    ASSERT_EQ(old.code, eErrNone);
    ASSERT_EQ(old.layers.size(), 1u);
    SDoc again;
    again.attributes = LayerAttributes(24, false, 16777216, 1, 4, 2);
    again.compression = 9;
    SSource s;
    // Copies the plain fields, the rectangles included; the images have to be handed over
    // separately.
    CopyLayerFields(s.layer, old.layers[0]->layer);
    // The host hands the 32-bit image it got back as image and transparency.
    s.layer.itImage.ShareStorage(old.layers[0]->layer.itImageAlt);
    again.layers.push_back(std::move(s));
    again.selection = true;
    again.selectionRect = old.selectionRect;
    // The storage is shared and not moved, here and for the other images, because the old pixels
    // are needed again for the comparisons at the end.
    again.selectionImage->ShareStorage(old.selectionImage);
    SAlpha a;
    a.name = old.alpha.at(0).name;
    a.rect = old.alpha[0].rect;
    a.image->ShareStorage(*old.alpha[0].image);
    again.alpha.push_back(a);
    again.thumbnail = std::make_shared<CRowIterator>();
    again.thumbnail->ShareStorage(old.thumbnail);
    const SWritten out = Encode(again, 8);
    ASSERT_EQ(out.code, eErrNone);
    // Checks the version in the file itself. Without this, a document written as version 3 again
    // would pass the comparisons that follow.
    EXPECT_EQ(out.bytes[32], 8);
    SDecoded now;
    Decode(out.bytes, now);
    ASSERT_EQ(now.code, eErrNone);
    ASSERT_EQ(now.layers.size(), 1u);
    const SLayerData& x = old.layers[0]->layer;
    const SLayerData& y = now.layers[0]->layer;
    EXPECT_STREQ(y.szName, x.szName);
    EXPECT_EQ(y.nLayerType, x.nLayerType);
    EXPECT_TRUE(SameRect(y.rcImage, x.rcImage));
    EXPECT_EQ(y.bOpacity, x.bOpacity);
    EXPECT_EQ(y.bBlendMode, x.bBlendMode);
    EXPECT_EQ(y.bLayerFlags, x.bLayerFlags);
    EXPECT_EQ(std::memcmp(y.abBlendRanges, x.abBlendRanges, sizeof x.abBlendRanges), 0);
    EXPECT_EQ(RowsOf(ImageOf(y)), RowsOf(ImageOf(x)));
    EXPECT_TRUE(SameRect(now.selectionRect, old.selectionRect));
    EXPECT_EQ(RowsOf(now.selectionImage), RowsOf(old.selectionImage));
    ASSERT_EQ(now.alpha.size(), 1u);
    EXPECT_EQ(now.alpha[0].name, old.alpha[0].name);
    EXPECT_EQ(RowsOf(*now.alpha[0].image), RowsOf(*old.alpha[0].image));
    EXPECT_EQ(RowsOf(now.thumbnail), RowsOf(old.thumbnail));
    EXPECT_EQ(PaletteOf(now.thumbnail), PaletteOf(old.thumbnail));
}

namespace {

// A hand-built document of 2 x 1 pixels, 8-bit grey, stored without
// compression, with the blocks given after block 0.
Bytes SmallV3(uint16_t layers, const Bytes& blocks) {
    // The layer count goes into the attributes as given and is not derived from the blocks. A case
    // can therefore claim more layers than it holds, as the one with a count of 2 and a single
    // layer block does.
    SAttributes a = AttributesV3();
    a.width = 2;
    a.height = 1;
    a.depth = 8;
    a.grey = 1;
    a.colors = 256;
    a.compression = 0;
    a.layers = layers;
    return DocumentV3(a, blocks);
}

// Nests a layer block, type 4, in a bank block, type 3. The bank has an empty chunk, and a bank
// with even one chunk byte is among the refused cases.
Bytes OneLayer(const Bytes& chunk, const Bytes& channels) { return BlockV3(3, {}, BlockV3(4, chunk, channels)); }

// A 2 x 1 layer that stores all its pixels in one channel. Both parameters are claims the caller
// can make untrue: a stored rectangle wider than the layer, or a channel count that has to match
// the blocks appended.
Bytes PlainLayerChunk(uint16_t channels = 1, const Bytes& stored = Rect(0, 0, 2, 1)) {
    return LayerChunkV3("L", 0, Rect(0, 0, 2, 1), stored, 255, 0, 1, 1, channels);
}

// Builds the 24-byte chunk without checking that the fields agree, so a case can combine sizes,
// counts and codes freely. The remainder keeps the shift below 32 for whatever depth is passed, as
// a larger shift is undefined; 8 gives 256 and 24 gives 16777216.
Bytes ThumbnailChunk(uint32_t width, uint32_t height, uint16_t bits, uint16_t code, uint32_t paletteCount,
                     uint16_t channels) {
    Bytes c;
    Put32(c, width);
    Put32(c, height);
    Put16(c, bits);
    Put16(c, code);
    Put16(c, 1);
    Put32(c, 1u << (bits % 32));
    Put32(c, paletteCount);
    Put16(c, channels);
    return c;
}

// The name is "A" in 256 bytes of zeros, followed by the channel's rectangle, the stored
// rectangle, a fixed 1 and the channel count, 292 bytes in all. Nothing ties the stored rectangle
// to the first one, which the case with a width of 3 against 2 uses.
Bytes AlphaChunk(const Bytes& rect, const Bytes& stored, uint16_t channels = 1) {
    Bytes c(256, 0);
    c[0] = 'A';
    Append(c, rect);
    Append(c, stored);
    Append(c, {1, 0});
    Put16(c, channels);
    return c;
}

}  // namespace

// Damaged and hostile layer, selection, alpha and thumbnail blocks end with
// an error, never with a read past what the file holds or a buffer it could
// not fill; the blocks the reader passes over leave it in step.
TEST_F(LmdVersion3Layers, DamagedBlocksAreRefused) {
    // One row of two grey pixels, exactly what PlainLayerChunk announces. Cases that damage
    // something else use it as the intact part.
    const Bytes pixel2 = ChannelV3(0, 0, {1, 2}, 4);
    const Bytes selectionChunk = [] {
        Bytes c = Rect(0, 0, 2, 1);
        Append(c, Rect(0, 0, 2, 1));
        Append(c, {1, 0, 1, 0});
        return c;
    }();
    // Valid blocks stand next to their damaged forms, so a reader that refuses too much fails as
    // well. A longer layer chunk is accepted while one of 374 bytes is not. The code separates
    // blocks that contradict themselves from the 60000 x 60000 sizes, 3.6 billion pixels backed by
    // one byte, which end as a read error. The layer count shows what was delivered before the
    // error: one, where the bank ends before its second layer.
    const struct {
        const char* name;
        Bytes bytes;
        QuorErrorCode code;
        size_t layers;  // delivered
    } cases[] = {
        {"a plain layer", SmallV3(1, OneLayer(PlainLayerChunk(), pixel2)), eErrNone, 1},
        {"a layer chunk of 380 bytes", SmallV3(1, OneLayer([] { Bytes c = PlainLayerChunk(); c.resize(380, 9); return c; }(), pixel2)),
         eErrNone, 1},
        {"a layer chunk of 374 bytes", SmallV3(1, OneLayer(Prefix(PlainLayerChunk(), 374), pixel2)), eErrBadNativeData, 0},
        {"a bank with a chunk", SmallV3(1, BlockV3(3, {0}, BlockV3(4, PlainLayerChunk(), pixel2))), eErrBadNativeData, 0},
        {"a bank holding a channel block", SmallV3(1, BlockV3(3, {}, pixel2)), eErrBadNativeData, 0},
        {"more layers counted than the bank holds", SmallV3(2, OneLayer(PlainLayerChunk(), pixel2)), eErrBadNativeData, 1},
        {"a layer whose body runs past the bank",
         SmallV3(1, BlockV3(3, {}, BlockV3(4, PlainLayerChunk(), pixel2, -1, 375 + 40))), eErrBadNativeData, 0},
        {"a channel chunk of 11 bytes",
         SmallV3(1, OneLayer(PlainLayerChunk(), BlockV3(5, Bytes(11, 0)))), eErrBadNativeData, 0},
        {"a compressed length past the channel block",
         SmallV3(1, OneLayer(PlainLayerChunk(), ChannelV3(0, 0, {1, 2}, 4, 3))), eErrBadNativeData, 0},
        {"channel data shorter than the rows",
         SmallV3(1, OneLayer(PlainLayerChunk(), ChannelV3(0, 0, {1}, 4))), eErrBadNativeData, 0},
        {"a channel of another bitmap type is passed over",
         SmallV3(1, OneLayer(PlainLayerChunk(2), [&] { Bytes b = ChannelV3(9, 0, {7, 7, 7}, 4); Append(b, pixel2); return b; }())),
         eErrNone, 1},
        {"a stored rectangle past the layer",
         SmallV3(1, OneLayer(PlainLayerChunk(1, Rect(0, 0, 3, 1)), ChannelV3(0, 0, {1, 2, 3}, 4))), eErrBadNativeData, 0},
        {"a layer of gigapixels in a small file",
         SmallV3(1, OneLayer(LayerChunkV3("L", 0, Rect(0, 0, 60000, 60000), Rect(0, 0, 1, 1), 255, 0, 1, 1, 1),
                             ChannelV3(0, 0, {1}, 4))),
         eErrFileRead, 0},
        {"a selection chunk of 35 bytes", SmallV3(0, BlockV3(6, Prefix(selectionChunk, 35))), eErrBadNativeData, 0},
        {"a selection stored past its rectangle",
         SmallV3(0, BlockV3(6, [] { Bytes c = Rect(0, 0, 2, 1); Append(c, Rect(0, 0, 2, 5)); Append(c, {1, 0, 1, 0}); return c; }(),
                            ChannelV3(3, 0, {1, 2}, 4))),
         eErrBadNativeData, 0},
        {"a selection", SmallV3(0, BlockV3(6, selectionChunk, ChannelV3(3, 0, {1, 2}, 4))), eErrNone, 0},
        {"an alpha bank of no channels", SmallV3(0, BlockV3(7, {0, 0})), eErrBadNativeData, 0},
        {"an alpha bank chunk of 1 byte", SmallV3(0, BlockV3(7, {1})), eErrBadNativeData, 0},
        {"an alpha chunk of 291 bytes",
         SmallV3(0, BlockV3(7, {1, 0}, BlockV3(8, Prefix(AlphaChunk(Rect(0, 0, 2, 1), Rect(0, 0, 2, 1)), 291)))),
         eErrBadNativeData, 0},
        {"an alpha channel stored past its rectangle",
         SmallV3(0, BlockV3(7, {1, 0}, BlockV3(8, AlphaChunk(Rect(0, 0, 2, 1), Rect(0, 0, 3, 1)), ChannelV3(4, 0, {1, 2, 3}, 4)))),
         eErrBadNativeData, 0},
        {"an alpha bank counting more channels than it holds",
         SmallV3(0, BlockV3(7, {2, 0}, BlockV3(8, AlphaChunk(Rect(0, 0, 2, 1), Rect(0, 0, 2, 1)), ChannelV3(4, 0, {1, 2}, 4)))),
         eErrBadNativeData, 0},
        {"a thumbnail chunk of 23 bytes", SmallV3(0, BlockV3(9, Prefix(ThumbnailChunk(2, 1, 24, 0, 0, 3), 23))),
         eErrBadNativeData, 0},
        {"a thumbnail palette count beyond its block",
         SmallV3(0, BlockV3(9, ThumbnailChunk(2, 1, 8, 0, 256, 1), BlockV3(2, {0, 0, 0, 0x40}, Bytes(8, 1)))),
         eErrBadNativeData, 0},
        {"a thumbnail whose palette is another block",
         SmallV3(0, BlockV3(9, ThumbnailChunk(2, 1, 8, 0, 256, 1), ChannelV3(5, 0, {1, 2}, 4))), eErrBadNativeData, 0},
        {"a thumbnail of code 3", SmallV3(0, BlockV3(9, ThumbnailChunk(2, 1, 24, 3, 0, 3))), eErrBadNativeData, 0},
        {"a thumbnail of gigapixels",
         SmallV3(0, BlockV3(9, ThumbnailChunk(60000, 60000, 8, 0, 0, 1), ChannelV3(5, 0, {1}, 4))), eErrFileRead, 0},
        {"a thumbnail whose channels fit no layout", SmallV3(0, BlockV3(9, ThumbnailChunk(2, 1, 24, 0, 0, 1), ChannelV3(5, 1, {1, 2}, 4))),
         eErrNone, 0},
        {"a thumbnail without palette entries", SmallV3(0, BlockV3(9, ThumbnailChunk(2, 1, 8, 0, 0, 1), ChannelV3(5, 0, {1, 2}, 4))),
         eErrNone, 0},
        {"blocks 4, 5 and 8 at top level are passed over",
         SmallV3(0, [&] { Bytes b = BlockV3(4, {1}); Append(b, pixel2); Append(b, BlockV3(8, {})); return b; }()), eErrNone, 0},
    };
    // The checks do not stop the loop, so one run reports every failing case by name. The seed
    // files are numbered by table position, so a row inserted in the middle renames those after
    // it.
    for (const auto& c : cases) {
        SDecoded d;
        Decode(c.bytes, d);
        EXPECT_EQ(d.code, c.code) << c.name;
        EXPECT_EQ(d.layers.size(), c.layers) << c.name;
        WriteSeed("v3_layered_damaged_" + std::to_string(&c - cases), c.bytes);
    }
    // A name that fills its 256 bytes comes back cut and terminated.
    Bytes chunk = PlainLayerChunk();
    // The name is the first field of the chunk, and filling its 256 bytes leaves no zero to end
    // it. The reader must keep 255 characters and add the terminator itself.
    std::fill(chunk.begin(), chunk.begin() + 256, 'x');
    SDecoded d;
    Decode(SmallV3(1, OneLayer(chunk, pixel2)), d);
    ASSERT_EQ(d.code, eErrNone);
    ASSERT_EQ(d.layers.size(), 1u);
    EXPECT_EQ(std::string(d.layers[0]->layer.szName), std::string(255, 'x'));
}

#ifdef KFF_TOOL
// The host tool flattens a version 3 layered document; Pillow reads the result.
TEST_F(LmdVersion3Layers, KffConvertsALayeredDocument) {
    // Two 4 x 4 layers in a 6 x 6 document overlap in the square from 2 to 4. The corners at the
    // upper right and lower left stay uncovered, so one picture shows a single layer, a blend and
    // the bare background.
    SDoc doc;
    doc.attributes = LayerAttributes(24, false, 16777216, 2, 6, 6);
    doc.compression = 8;
    const struct {
        RECT rect;
        uint8_t opacity;
        uint8_t blue, green, red;
    } specs[] = {{{0, 0, 4, 4}, 255, 0, 0, 255}, {{2, 2, 6, 6}, 128, 255, 0, 0}};
    for (const auto& spec : specs) {
        SSource s;
        s.layer.nLayerType = 1;
        s.layer.rcImage = spec.rect;
        s.layer.bOpacity = spec.opacity;
        s.layer.bLayerFlags = 1;
        // The colours are chosen by byte position, k % 3, because 24-bit pixels lie in memory as
        // blue, green, red.
        Make(s.layer.itImage, ePixelRGB24, 4, 4, [&](int k, int) {
            return k % 3 == 0 ? spec.blue : k % 3 == 1 ? spec.green : spec.red;
        });
        doc.layers.push_back(std::move(s));
    }
    const SWritten out = Encode(doc);
    ASSERT_EQ(out.code, eErrNone);
    CTempDir dir;
    const std::string path = dir.File("layers.lmd"), png = dir.File("flat.png");
    ASSERT_TRUE(kff_test::WriteBytes(path, out.bytes));
    ASSERT_NE(RunKff("convert '" + path + "' '" + png + "'").find("exit 0"), std::string::npos);
    // Red over white; blue at 128/255 over red and over white; white where nothing is.
    const std::string pixels = kff_test::RunToolCapture(
        std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; i=Image.open(sys.argv[1]).convert('RGB'); "
        "print(i.size, i.getpixel((0,0)), i.getpixel((3,3)), i.getpixel((5,5)), i.getpixel((5,0)))\" '" + png + "'");
    // The blue layer's weight is 128/255. Over red at (3, 3) that leaves 255 x 127/255 = 127 of
    // red and adds 128 of blue. Over white at (5, 5) red and green drop to 127 and blue stays at
    // 255. No layer covers (5, 0), so it is white.
    EXPECT_EQ(pixels, "(6, 6) (255, 0, 0) (127, 0, 128) (127, 127, 255) (255, 255, 255)\n");
}
#endif

// The thumbnail entry point takes a version 3 document's thumbnail as a packed DIB.
TEST_F(LmdVersion3Layers, ThumbnailEntryReadsBlock9) {
    SDoc doc = SmallDocument();
    // Replaces the 2 x 1 grey thumbnail by 4 x 2 pixels of 24 bits. A row is then exactly 12
    // bytes, so the packed picture has no row padding and no palette to step over.
    Make(*doc.thumbnail, ePixelRGB24, 4, 2, Pattern);
    const SWritten out = Encode(doc);
    ASSERT_EQ(out.code, eErrNone);
    CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(path, out.bytes));
    // Receives a global memory handle that passes to the caller: it must be locked for reading,
    // and unlocked and freed afterwards.
    void* picture = nullptr;
    SImageInfo info;
    ASSERT_EQ(DecodeThumbnailLMD(path.c_str(), &picture, &info).GetCode(), eErrNone);
    ASSERT_NE(picture, nullptr);
    BITMAPINFOHEADER header{};
    const auto* p = static_cast<const uint8_t*>(GlobalLock(picture));
    // The header takes 40 bytes and the pixels follow at once. Of the two 12-byte rows the second,
    // bytes 52 to 63, is copied into a buffer of its own, because the memory is freed before the
    // checks run.
    std::memcpy(&header, p, sizeof header);
    // Bottom-up rows of 12 bytes: the top row of the thumbnail comes last.
    const Bytes top(p + sizeof header + 12, p + sizeof header + 24);
    GlobalUnlock(picture);
    GlobalFree(picture);
    EXPECT_EQ(header.biWidth, 4);
    EXPECT_EQ(std::abs(header.biHeight), 2);
    EXPECT_EQ(header.biBitCount, 24);
    // A positive height means the rows run bottom-up, and just then is the last row in memory the
    // top of the picture. With a negative height the copied row would be the bottom one, so the
    // comparison is left out.
    if (header.biHeight > 0) {
        EXPECT_EQ(top, RowsOf(*doc.thumbnail)[0]);
    }
    EXPECT_EQ(info.oAttributes.nWidth, 4);
}
