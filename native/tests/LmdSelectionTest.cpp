// The selection (block 6) and the alpha bank (blocks 7 and 8): their bytes
// from the format's numbers, round trips of a selection and named channels,
// the host that does not want the channels, and hostile blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/host/ChannelRecords.h"
#include "framework/host/ImageRecords.h"
#include "native/lmdr.h"
#include "native/lmdw.h"
#include "native/tests/LmdTestSupport.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

// Runs the whole encoder and decoder against a test host whose callbacks supply or collect the
// selection and the channels. Encode serves an SDocument and returns the file's bytes; Decode
// turns bytes back into an SDecoded, and both check that the host reports no leak. AfterLayerBank
// cuts out the blocks under test, so the tests can compare them without regard to what comes
// before. Hostile input is put together from small block builders instead, since the writer would
// not produce it.
class LmdSelection : public kff_test::CNoLeakTest {};

using Rows = std::vector<Bytes>;

// An image without storage gives no rows, which is how the tests tell "no pixels" from an all-zero
// image. One byte is taken per pixel, so the image must be 8-bit grey.
Rows RowsOf(const CRowIterator& it) {
    Rows rows;
    if (!it.HasStorage()) return rows;
    for (int y = 0; y < it.GetHeight(); ++y) {
        CLockedConstRow row(&it, y);
        rows.emplace_back(row.m_pRow, row.m_pRow + it.GetWidth());
    }
    return rows;
}

// A grey image of w x h, zero but for the value v inside `used`.
Rows Mask(int w, int h, const RECT& used, uint8_t v) {
    // Each pixel gets v + x + y, not a flat value, so pixels that land in the wrong place are
    // noticed. The sum is cut to a byte; with the sizes used here it stays well below 256 and
    // above 0, so the edges of `used` really are the edges of the non-zero part.
    Rows rows(size_t(h), Bytes(size_t(w), 0));
    for (int y = used.top; y < used.bottom; ++y)
        for (int x = used.left; x < used.right; ++x) rows[size_t(y)][size_t(x)] = uint8_t(v + x + y);
    return rows;
}

// Takes the size from the first row, so `rows` must not be empty; both callers check that first. A
// failed Create leaves only this function, as ASSERT does, and the calling callback carries on.
void Fill(CRowIterator& it, const Rows& rows) {
    ASSERT_EQ(it.Create(int(rows[0].size()), int(rows.size()), ePixelGrey8), eErrNone);
    for (size_t y = 0; y < rows.size(); ++y) {
        CLockedRow row(&it, int(y));
        std::memcpy(row.m_pRow, rows[y].data(), rows[y].size());
    }
}

// When encoding, `pixels` has the size of `rect`, not of the document. After decoding, both cover
// the whole document.
struct SChannel {
    std::string name;
    RECT rect;
    Rows pixels;  // empty: none
};

struct SDocument {
    bool selection = false;
    RECT selectionRect{};
    Rows selectionPixels;
    std::vector<SChannel> channels;
};

constexpr int kW = 40, kH = 30;

Bytes Encode(const SDocument& doc, int32_t compression = 1, QuorErrorCode expected = eErrNone, uint16_t version = 8) {
    CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, version, compression, LayerAttributes(24, false, 16777216, 0, kW, kH));
    // Without a selection this callback is left unset, so the document is written with the host's
    // own default answer.
    if (doc.selection)
        host.On(&tSFILECALLBACKS::lpfnGetSelection, [&](SSelectionData* s) {
                    s->rcSelection = doc.selectionRect;
                    if (!doc.selectionPixels.empty()) Fill(s->itSelection, doc.selectionPixels);
                    return CErrorAutoThrow();
                });
    host.On(&tSFILECALLBACKS::lpfnGetAlphaChannelCount,
            [&](uint32_t, uint32_t* count) {
                *count = uint32_t(doc.channels.size());
                return CErrorAutoThrow();
            });
    size_t next = 0;
    int released = 0;
    host.On(&tSFILECALLBACKS::lpfnGetAlphaChannel,
            [&](uint32_t, SAlphaChannelData* a) {
                // Channels are served in order of the calls and the index argument is ignored. One
                // call too many makes at() throw instead of reading past the end.
                const SChannel& c = doc.channels.at(next++);
                std::strncpy(a->szName, c.name.c_str(), sizeof a->szName - 1);
                a->rcChannel = c.rect;
                if (!c.pixels.empty()) Fill(a->itChannel, c.pixels);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnReleaseAlphaChannel, [&](SAlphaChannelData*) {
                ++released;
                return CErrorAutoThrow();
            });
    EXPECT_EQ(EncodeLMD(&host.Request()).GetCode(), expected);
    // Each channel handed out must be released exactly once, also when the encoder fails half way.
    EXPECT_EQ(released, int(next));
    EXPECT_EQ(host.LeakReport(), "");
    // A missing file is returned as no bytes, so a failed encode does not stop the helper.
    return std::filesystem::exists(path) ? kff_test::ReadBytes(path) : Bytes();
}

struct SDecoded {
    QuorErrorCode code = eErrNone;
    bool selection = false;
    RECT selectionRect{};
    Rows selectionPixels;
    std::vector<SChannel> channels;
    // Stays -1 if the decoder never reports a count, which differs from a reported 0.
    int64_t reportedCount = -1;
};

SDecoded Decode(const Bytes& bytes, bool wantChannels = true) {
    SDecoded d;
    CTestHost host;
    CBytesFile file(bytes);
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantSelection, true);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, wantChannels);
    host.On(&tSFILECALLBACKS::lpfnPutSelection, [&](SSelectionData* s) {
                d.selection = true;
                d.selectionRect = s->rcSelection;
                // The rows are copied inside the callback, so the tests do not depend on how long
                // the decoder keeps its images.
                d.selectionPixels = RowsOf(s->itSelection);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnSetAlphaChannelCount, [&](uint32_t n) {
                d.reportedCount = n;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutAlphaChannel, [&](SAlphaChannelData* a) {
                d.channels.push_back({a->szName, a->rcChannel, RowsOf(a->itChannel)});
                return CErrorAutoThrow();
            });
    d.code = DecodeLMD(&host.Request()).GetCode();
    EXPECT_EQ(host.LeakReport(), "");
    return d;
}

size_t GetLE32Of(const Bytes& b, size_t at) { return LoadLE32(b.data() + at); }
uint32_t GetLE16Of(const Bytes& b, size_t at) { return LoadLE16(b.data() + at); }

// Left, top, right, bottom, four bytes each; a negative value is stored as its two's complement,
// which the hostile cases use.
Bytes RectBytes(int32_t l, int32_t t, int32_t r, int32_t b) {
    Bytes out;
    for (int32_t v : {l, t, r, b}) Put32(out, uint32_t(v));
    return out;
}

// The blocks after the layer bank of a written document.
Bytes AfterLayerBank(const Bytes& file) {
    // Blocks start at offset 36. Each has a 10-byte head: four signature bytes, a 16-bit id and a
    // 32-bit length that leaves the head out. Every step is therefore at least 10 bytes, and the
    // loop ends even on a zero length.
    for (size_t at = 36; at + 10 <= file.size();) {
        const size_t length = LoadLE32(&file[at + 6]);
        if (file[at + 4] == 3 && file[at + 5] == 0) return Bytes(file.begin() + long(at + 10 + length), file.end());
        at += 10 + length;
    }
    // Reached when no block with id 3 is found; the result is the same as for a bank that ends the
    // file.
    return {};
}

// The tests write EXPECT_TRUE(a == b) for rectangles, so that the comparison is looked up in this
// file, where this operator is visible.
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// Blocks 6, 7 and 8 as the writer stores them, from the tabled numbers:
// only the used part of each image is stored, the rest read back as zero.
TEST_F(LmdSelection, BlocksAreWrittenAsTabled) {
    SDocument doc;
    doc.selection = true;
    doc.selectionRect = {10, 5, 30, 25};
    // The used part is given within the 20 x 20 image, not in the document: its corner (2, 3) is
    // document point (12, 8).
    doc.selectionPixels = Mask(20, 20, {2, 3, 12, 8}, 1);
    doc.channels.push_back({"Mask", {0, 0, kW, kH}, Mask(kW, kH, {4, 4, 8, 6}, 9)});
    const Bytes after = AfterLayerBank(Encode(doc));
    ASSERT_GE(after.size(), 54u);
    Bytes head = {'~', 'B', 'K', 0, 6, 0};
    // The block's length depends on the compressed pixels, so it is taken from the file. A wrong
    // one is still caught, because the bank is looked for right after it.
    const size_t selectionLength = GetLE32Of(after, 6);
    Put32(head, uint32_t(selectionLength));
    // The chunk length counts itself and the two rectangles: 4 + 16 + 16 = 36. With the 10-byte
    // head and the 8-byte bitmap chunk, the next block starts at 54.
    Put32(head, 36);
    Append(head, RectBytes(10, 5, 30, 25));
    Append(head, RectBytes(2, 3, 12, 8));
    Append(head, {8, 0, 0, 0, 1, 0, 1, 0});  // one bitmap, one channel
    EXPECT_EQ(Prefix(after, head.size()), head);
    // Then block 5 of bitmap type 3.
    EXPECT_EQ(Bytes(after.begin() + 54, after.begin() + 60), (Bytes{'~', 'B', 'K', 0, 5, 0}));
    EXPECT_EQ(GetLE16Of(after, 54 + 10 + 12), 3u);

    const Bytes bank(after.begin() + long(10 + selectionLength), after.end());
    Bytes expected = {'~', 'B', 'K', 0, 7, 0};
    // Block 7 must reach to the end of the file, so its length is all that follows its own head.
    Put32(expected, uint32_t(bank.size() - 10));
    Append(expected, {6, 0, 0, 0, 1, 0});
    Append(expected, {'~', 'B', 'K', 0, 8, 0});
    // Block 8 starts at 10 + 6 = 16 and its body at 26; being the only channel, it also runs to
    // the end.
    Put32(expected, uint32_t(bank.size() - 26));
    // 42 = 4 for the length, 2 for the name's length, 4 for "Mask" and 32 for the two rectangles.
    // The name has no closing zero.
    Append(expected, {42, 0, 0, 0, 4, 0, 'M', 'a', 's', 'k'});
    Append(expected, RectBytes(0, 0, kW, kH));
    Append(expected, RectBytes(4, 4, 8, 6));
    Append(expected, {8, 0, 0, 0, 1, 0, 1, 0});
    EXPECT_EQ(Prefix(bank, expected.size()), expected);
    EXPECT_EQ(GetLE16Of(bank, expected.size() + 10 + 12), 4u);  // bitmap type 4

    // Without a selection or channels, nothing follows the layer bank.
    EXPECT_EQ(AfterLayerBank(Encode(SDocument())), Bytes());
}

// A selection and three named channels come back field for field.
TEST_F(LmdSelection, SelectionAndNamedChannelsRoundTrip) {
    SDocument doc;
    doc.selection = true;
    doc.selectionRect = {3, 4, 23, 14};
    doc.selectionPixels = Mask(20, 10, {0, 0, 20, 10}, 5);
    const RECT document{0, 0, kW, kH};
    doc.channels.push_back({"Whole", document, Mask(kW, kH, {1, 2, 30, 20}, 7)});
    doc.channels.push_back({"Part", {10, 12, 18, 16}, Mask(8, 4, {0, 0, 8, 4}, 3)});
    // 255 bytes is the longest name that comes back whole; HostileBlocks shows a longer one being
    // cut. This channel also has no pixels, and must come back without any.
    doc.channels.push_back({std::string(255, 'n'), document, {}});
    for (int32_t compression : {1, 8, 9}) {
        const SDecoded d = Decode(Encode(doc, compression));
        ASSERT_EQ(d.code, eErrNone) << compression;
        ASSERT_TRUE(d.selection);
        EXPECT_TRUE(d.selectionRect == doc.selectionRect);
        EXPECT_EQ(d.selectionPixels, doc.selectionPixels) << compression;
        EXPECT_EQ(d.reportedCount, 3);
        ASSERT_EQ(d.channels.size(), 3u);
        EXPECT_EQ(d.channels[0].name, "Whole");
        EXPECT_EQ(d.channels[0].pixels, doc.channels[0].pixels) << compression;
        EXPECT_EQ(d.channels[1].name, "Part");
        // A smaller channel comes back document-sized, its pixels at its rectangle.
        Rows part(kH, Bytes(kW, 0));
        // The channel's pixel (0, 0) belongs at column 10, row 12 of the document, and everything
        // outside its rectangle is zero.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) part[size_t(12 + y)][size_t(10 + x)] = doc.channels[1].pixels[size_t(y)][size_t(x)];
        EXPECT_EQ(d.channels[1].pixels, part) << compression;
        EXPECT_EQ(d.channels[2].name, doc.channels[2].name);
        EXPECT_TRUE(d.channels[2].pixels.empty());
        // The rectangle that comes back is the document's even for "Part", whose own was {10, 12,
        // 18, 16}. The selection, in contrast, keeps its rectangle.
        for (const SChannel& c : d.channels) EXPECT_TRUE(c.rect == document) << c.name;
    }
    // A selection with a rectangle and no pixels.
    SDocument bare;
    bare.selection = true;
    bare.selectionRect = {1, 1, 5, 5};
    const SDecoded d = Decode(Encode(bare));
    EXPECT_TRUE(d.selection);
    EXPECT_TRUE(d.selectionRect == bare.selectionRect);
    EXPECT_TRUE(d.selectionPixels.empty());
    // A host that does not want the channels still hears the count.
    const SDecoded skipped = Decode(Encode(doc), false);
    EXPECT_EQ(skipped.code, eErrNone);
    EXPECT_EQ(skipped.reportedCount, 3);
    EXPECT_TRUE(skipped.channels.empty());
    WriteSeed("selection_alpha", Encode(doc, 9));
}

// Versions 4 and 5 store the selection and the channels as version 7 does:
// the same blocks, read back to the same records.
TEST_F(LmdSelection, Versions4And5StoreTheSameBlocks) {
    SDocument doc;
    doc.selection = true;
    doc.selectionRect = {2, 3, 12, 9};
    doc.selectionPixels = Mask(10, 6, {1, 1, 9, 5}, 4);
    doc.channels.push_back({"One", {0, 0, kW, kH}, Mask(kW, kH, {2, 2, 20, 10}, 6)});
    doc.channels.push_back({"Two", {5, 5, 9, 8}, Mask(4, 3, {0, 0, 4, 3}, 2)});
    const Bytes v7 = Encode(doc, 9, eErrNone, 7);
    const SDecoded want = Decode(v7);
    ASSERT_EQ(want.code, eErrNone);
    for (uint16_t version : {4, 5}) {
        const Bytes file = Encode(doc, 9, eErrNone, version);
        // Only the part after the layer bank is compared, so differences in the header or the
        // layers do not matter. Both files use the same compression, without which the bytes could
        // not be equal.
        EXPECT_EQ(AfterLayerBank(file), AfterLayerBank(v7)) << version;
        const SDecoded d = Decode(file);
        ASSERT_EQ(d.code, eErrNone) << version;
        EXPECT_TRUE(d.selectionRect == want.selectionRect);
        EXPECT_EQ(d.selectionPixels, want.selectionPixels) << version;
        ASSERT_EQ(d.channels.size(), want.channels.size());
        for (size_t i = 0; i < d.channels.size(); ++i) {
            EXPECT_EQ(d.channels[i].name, want.channels[i].name);
            EXPECT_EQ(d.channels[i].pixels, want.channels[i].pixels) << version;
        }
    }
}

// Hostile blocks are refused with 331; a long name is cut to 255 bytes.
TEST_F(LmdSelection, HostileBlocks) {
    // `a` is the channel's rectangle and `b` the one its stored pixels cover. A chunkSize of -1
    // gives the true length, 38 + the name's bytes; any other value is written as it is, to make
    // the length lie.
    auto channel = [](const std::string& name, const Bytes& a, const Bytes& b, int64_t chunkSize = -1) {
        Bytes body;
        Put32(body, chunkSize < 0 ? uint32_t(38 + name.size()) : uint32_t(chunkSize));
        Put16(body, uint32_t(name.size()));
        body.insert(body.end(), name.begin(), name.end());
        Append(body, a);
        Append(body, b);
        Append(body, {8, 0, 0, 0, 0, 0, 0, 0});
        return Block(8, body);
    };
    // The count is independent of the channel blocks passed in, so a bank can promise more than it
    // holds.
    auto bank = [](uint16_t count, const Bytes& channels) {
        Bytes body = {6, 0, 0, 0};
        Put16(body, count);
        Append(body, channels);
        return Block(7, body);
    };
    auto selection = [](const Bytes& rect, const Bytes& data) {
        Bytes body = {36, 0, 0, 0};
        Append(body, rect);
        Append(body, data);
        Append(body, {8, 0, 0, 0, 0, 0, 0, 0});
        return Block(6, body);
    };
    const Bytes a = RectBytes(0, 0, 40, 30);
    // Each case changes one thing against a well-formed block. The name "abcdef" needs a chunk of
    // 38 + 6 = 44, so 40 is too short. The huge selection has an empty data rectangle and no
    // bitmaps, and must be accepted without an image of that size being made.
    const struct {
        const char* name;
        Bytes blocks;
        QuorErrorCode code;
    } cases[] = {
        {"a good bank", bank(1, channel("x", a, RectBytes(0, 0, 0, 0))), eErrNone},
        {"count 0", bank(0, {}), eErrBadNativeData},
        {"stored pixels outside the document", bank(1, channel("x", a, RectBytes(0, 0, 41, 30))), eErrBadNativeData},
        {"a negative stored rectangle", bank(1, channel("x", a, RectBytes(-1, 0, 4, 4))), eErrBadNativeData},
        {"a chunk short of its name", bank(1, channel("abcdef", a, RectBytes(0, 0, 0, 0), 40)), eErrBadNativeData},
        {"more channels than blocks", bank(2, channel("x", a, RectBytes(0, 0, 0, 0))), eErrBadNativeData},
        {"a selection's data outside it", selection(RectBytes(0, 0, 10, 10), RectBytes(0, 0, 11, 10)),
         eErrBadNativeData},
        {"an inverted selection", selection(RectBytes(10, 10, 0, 0), RectBytes(0, 0, 0, 0)), eErrBadNativeData},
        {"a short selection chunk", Block(6, Bytes{20, 0, 0, 0, 0, 0}), eErrBadNativeData},
        {"a huge selection without pixels", selection(RectBytes(0, 0, 0x7FFFFFFF, 0x7FFFFFFF), RectBytes(0, 0, 0, 0)),
         eErrNone},
    };
    for (const auto& c : cases) {
        const Bytes file = Document(8, SAttributes(), c.blocks);
        EXPECT_EQ(Decode(file).code, c.code) << c.name;
    }
    // A 300-byte name is delivered as its first 255 bytes, the rectangles still found after it.
    const SDecoded d = Decode(Document(8, SAttributes(), bank(1, channel(std::string(300, 'q'), a, RectBytes(1, 1, 2, 2)))));
    ASSERT_EQ(d.code, eErrNone);
    ASSERT_EQ(d.channels.size(), 1u);
    // The reader must step over all 300 stored bytes and not just the 255 it keeps; otherwise the
    // rectangles would be read from the rest of the name.
    EXPECT_EQ(d.channels[0].name, std::string(255, 'q'));
    EXPECT_TRUE(d.channels[0].rect == (RECT{0, 0, 40, 30}));
    WriteSeed("alpha_hostile", Document(8, SAttributes(), bank(2, channel("x", a, RectBytes(0, 0, 0, 0)))));
}
