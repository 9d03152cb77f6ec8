// The creator block (1) and the document palette (2): their bytes from the
// format's numbers, what the reader makes of fields in any order, of texts
// longer than their members and of numbers of another width, and hostile
// counts refused before anything is allocated.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/host/ImageRecords.h"
#include "native/lmdr.h"
#include "native/lmdw.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

// Tests blocks 1 and 2 through the complete encoder and decoder, with CTestHost in the role of the
// calling program. Encode writes a document to a temporary directory and returns its bytes, which
// BlocksOf and Find take apart for comparison with expected fields. Decode puts hand-made blocks
// into a document and collects in SRead what the host callbacks received. Both helpers install
// default callbacks first and run the test's setup afterwards, so a test can replace or remove
// single ones, and both check for leaks on success and failure alike.
class LmdCreatorPalette : public kff_test::CNoLeakTest {};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes U32(uint32_t v) {
    Bytes b;
    Put32(b, v);
    return b;
}

// The top-level blocks of a written document after block 0, by id.
std::vector<std::pair<uint16_t, Bytes>> BlocksOf(const Bytes& file) {
    std::vector<std::pair<uint16_t, Bytes>> blocks;
    // Skips the file header (36), the header of block 0 (10) and its body (46), so the walk starts
    // at byte 92. A shorter or empty file gives an empty list.
    size_t at = 36 + 10 + 46;
    while (at + 10 <= file.size()) {
        const uint16_t id = uint16_t(file[at + 4] | file[at + 5] << 8);
        const size_t length = LoadLE32(&file[at + 6]);
        blocks.emplace_back(id, Bytes(file.begin() + long(at + 10), file.begin() + long(at + 10 + length)));
        // Steps over the whole body, so blocks nested in a bank are not listed. The stated length
        // is taken as it is, which makes this a helper for complete encoder output and not for
        // damaged files.
        at += 10 + length;
    }
    return blocks;
}

// Returns the first body with this id as a pointer into the caller's list. The list must therefore
// be a named variable that outlives the pointer, as in the tests below.
const Bytes* Find(const std::vector<std::pair<uint16_t, Bytes>>& blocks, uint16_t id) {
    for (const auto& [i, body] : blocks)
        if (i == id) return &body;
    return nullptr;
}

using HostSetup = std::function<void(CTestHost&)>;

Bytes Encode(const SGraphicAttributes& a, const HostSetup& setup, QuorErrorCode expected = eErrNone,
             std::vector<std::string>* calls = nullptr) {
    CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, 8, 1, a);
    // Runs after ServeEncode so that its callbacks win over the defaults.
    if (setup) setup(host);
    EXPECT_EQ(EncodeLMD(&host.Request()), expected);
    // The call log belongs to the host and is copied out before the host goes away.
    if (calls) *calls = host.Calls();
    EXPECT_EQ(host.LeakReport(), "");
    // No file and an empty file both come back as no bytes, which is how a test sees that a failed
    // encode wrote nothing. The bytes are read before CTempDir goes out of scope.
    return std::filesystem::exists(path) ? kff_test::ReadBytes(path) : Bytes();
}

struct SRead {
    QuorErrorCode code = eErrNone;
    bool delivered = false;
    SCreatorData creator;
    std::vector<uint32_t> palette;  // the entries delivered, as u32
    // The start value means that no palette was delivered. It has to differ from 0, because a
    // palette without entries is a valid delivery.
    uint32_t paletteCount = 0xFFFFFFFF;
    SDecodeReport report{};
};

SRead Decode(const Bytes& more, const HostSetup& setup = nullptr) {
    SRead r;
    CTestHost host;
    CBytesFile file(Document(8, SAttributes(), more));
    host.Request().pFile = &file;
    // Without this answer the palette would not be handed over, so it is the default here and one
    // test turns it off.
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    CollectWarnings(host, r.report);
    host.On(&tSFILECALLBACKS::lpfnPutCreatorData, [&](SCreatorData* c) {
                r.delivered = true;
                // Copied inside the callback, because the pointer is an argument of that call and
                // the test looks at the record after decoding has ended.
                r.creator = *c;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutPalette, [&](SPaletteData* p) {
                r.paletteCount = p->nEntries;
                const auto* e = static_cast<const uint8_t*>(_QMM_GlobalLock(p->hPalette, 0, 0, QMM_HERE));
                // The entries are read byte by byte as little-endian numbers, independent of the
                // machine's byte order, and between the lock and unlock calls.
                for (uint32_t i = 0; i < p->nEntries; ++i) r.palette.push_back(LoadLE32(e + 4 * i));
                _QMM_GlobalUnlock(p->hPalette, 0, 0, QMM_HERE);
                p->hPalette->Release();  // the host takes the reference and drops it
                // The reference has been given up, so the record must not keep pointing at it.
                p->hPalette = nullptr;
                return CErrorAutoThrow();
            });
    if (setup) setup(host);
    r.code = DecodeLMD(&host.Request()).GetCode();
    EXPECT_EQ(host.LeakReport(), "");
    return r;
}

}  // namespace

TEST_F(LmdCreatorPalette, CreatorBlockIsWrittenByteExact) {
    SCreatorData in;
    std::strcpy(in.szTitle, "Harbour");
    in.tCreated = 0x01020304;
    // A time of 0 is still written, as field 2 with four zero bytes.
    in.tModified = 0;
    std::strcpy(in.szCopyright, "(c) K");
    std::strcpy(in.szDescription, "at dusk");
    std::strcpy(in.szSoftware, "not stored");
    std::strcpy(in.szDateText, "not stored either");
    in.dwCreatorField6 = 6;
    in.dwCreatorField7 = 0xFFFFFFFF;
    // A host artist without its terminator ends at the member's end.
    std::memset(in.szArtist, 'a', sizeof in.szArtist);
    const Bytes file = Encode(LayerAttributes(24, false, 16777216, 0), [&](CTestHost& h) {
        h.On(&tSFILECALLBACKS::lpfnGetCreatorData, [&](SCreatorData* c) {
                 *c = in;
                 return CErrorAutoThrow();
             });
    });
    // Built from field ids and values and not by the writer, so both the ids 0 to 7 and their
    // order are pinned.
    Bytes expected = Field(0, Text("Harbour"));
    Append(expected, Field(1, U32(0x01020304)));
    Append(expected, Field(2, U32(0)));
    Append(expected, Field(3, Bytes(256, 'a')));
    Append(expected, Field(4, Text("(c) K")));
    Append(expected, Field(5, Text("at dusk")));
    Append(expected, Field(6, U32(6)));
    Append(expected, Field(7, U32(0xFFFFFFFF)));
    const auto blocks = BlocksOf(file);
    // An assertion that ends the test, because the pointer is followed on the next line.
    ASSERT_NE(Find(blocks, 1), nullptr);
    EXPECT_EQ(Hex(*Find(blocks, 1)), Hex(expected));
    // Block 1 stands after blocks 0 and 10 and before the layer bank.
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[blocks.size() - 2].first, 1);
    EXPECT_EQ(blocks.back().first, 3);

    // Read back: the 256 bytes of the artist keep 255 and a terminator.
    const SRead r = Decode(Block(1, *Find(blocks, 1)));
    ASSERT_EQ(r.code, eErrNone);
    EXPECT_STREQ(r.creator.szTitle, "Harbour");
    EXPECT_EQ(std::string(r.creator.szArtist), std::string(255, 'a'));
    EXPECT_EQ(r.creator.tCreated, 0x01020304u);
    EXPECT_EQ(r.creator.dwCreatorField7, 0xFFFFFFFFu);
    EXPECT_STREQ(r.creator.szSoftware, "");
    EXPECT_STREQ(r.creator.szDateText, "");
}

TEST_F(LmdCreatorPalette, CreatorFieldsAsStored) {
    // One byte of each member is kept for the terminator. The sizes come from the record itself,
    // so the expected texts follow if a member changes.
    const size_t titleRoom = sizeof(SCreatorData::szTitle) - 1;
    const size_t descriptionRoom = sizeof(SCreatorData::szDescription) - 1;
    struct {
        const char* name;
        Bytes body;
        QuorErrorCode code;
        std::string title, description;
        uint32_t created, field7, warnings;
    } cases[] = {
        {"empty block: a record of zeros", {}, eErrNone, "", "", 0, 0, 0},
        {"fields in the order 7, 0, 5",
         [] {
             Bytes b = Field(7, U32(77));
             Append(b, Field(0, Text("T")));
             Append(b, Field(5, Text("D")));
             return b;
         }(),
         eErrNone, "T", "D", 0, 77, 0},
        {"texts longer than their members are cut and terminated",
         [] {
             // Field 1 behind the two long texts shows that the reader passes over the part it
             // cuts off. If it stopped after the bytes it keeps, the next field marker would be
             // missed.
             Bytes b = Field(0, Bytes(300, 't'));
             Append(b, Field(5, Bytes(3000, 'd')));
             Append(b, Field(1, U32(5)));
             return b;
         }(),
         eErrNone, std::string(titleRoom, 't'), std::string(descriptionRoom, 'd'), 5, 0, 0},
        {"a number of two bytes is passed over, the fields after it are read",
         [] {
             // Field 1 needs four bytes. With two it is ignored without a warning, the time stays
             // 0, and field 7 is still found.
             Bytes b = Field(1, {9, 9});
             Append(b, Field(7, U32(3)));
             return b;
         }(),
         eErrNone, "", "", 0, 3, 0},
        {"unknown fields: one warning however many",
         [] {
             // Three unknown fields with two different ids, one of them without data, raise a
             // single warning, and the title after them is still read.
             Bytes b = Field(9, Bytes(6, 1));
             Append(b, Field(9, Bytes(2, 1)));
             Append(b, Field(12, {}));
             Append(b, Field(0, Text("after")));
             return b;
         }(),
         eErrNone, "after", "", 0, 0, 1},
        {"a field past the block", Field(0, Text("abc"), 40), eErrBadNativeData, "", "", 0, 0, 0},
        {"bytes that are no field", Bytes(12, 0), eErrFileRead, "", "", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const SRead r = Decode(Block(1, c.body));
        EXPECT_EQ(r.code, c.code) << c.name;
        if (c.code != eErrNone) {
            // A damaged block must not hand over a half-filled record, so the callback is not
            // reached at all and there is nothing more to compare.
            EXPECT_FALSE(r.delivered) << c.name;
            continue;
        }
        ASSERT_TRUE(r.delivered) << c.name;
        EXPECT_EQ(r.creator.dwSize, sizeof(SCreatorData)) << c.name;
        EXPECT_EQ(std::string(r.creator.szTitle), c.title) << c.name;
        EXPECT_EQ(std::string(r.creator.szDescription), c.description) << c.name;
        EXPECT_EQ(r.creator.tCreated, c.created) << c.name;
        EXPECT_EQ(r.creator.dwCreatorField7, c.field7) << c.name;
        EXPECT_EQ(r.report.nWarnings, c.warnings) << c.name;
        if (c.warnings) { EXPECT_EQ(r.report.dwWarnings[0], uint32_t(eErrUnknownBlockSkipped)) << c.name; }
    }
    // The block is read for every host, and the record must find one.
    EXPECT_EQ(Decode(Block(1, {}), [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutCreatorData); }).code,
              eErrInvalidParameter);
    // An error returned by the host's callback becomes the result of the whole decode.
    EXPECT_EQ(Decode(Block(1, {}), [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutCreatorData, eErrUserAbort); })
                  .code,
              eErrUserAbort);
}

TEST_F(LmdCreatorPalette, CreatorFetchIsRequiredBeforeAnythingIsWritten) {
    std::vector<std::string> calls;
    // The creator data is fetched before the first byte goes out, so even the file header is
    // absent. A removed callback gives eErrInvalidParameter, a failing one its own code.
    EXPECT_TRUE(Encode(LayerAttributes(24, false, 16777216, 0),
                       [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetCreatorData); }, eErrInvalidParameter)
                    .empty());
    EXPECT_TRUE(Encode(LayerAttributes(24, false, 16777216, 0),
                       [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetCreatorData, eErrUserAbort); },
                       eErrUserAbort)
                    .empty());
}

TEST_F(LmdCreatorPalette, DocumentPaletteIsWrittenForDepthsBelow24ButNot16) {
    Bytes entries;
    // The 256 values are all different, so a swapped or shifted entry shows up in the comparison.
    for (uint32_t i = 0; i < 256; ++i) Put32(entries, 0x00010203u * i);
    struct {
        uint16_t depth;
        bool palette;
    } cases[] = {{1, true}, {4, true}, {8, true}, {16, false}, {24, false}, {48, false}};
    for (const auto& c : cases) {
        // The remainder keeps the shift below 32, since shifting a 32-bit number by 48 is
        // undefined. For depth 48 the result is 1 << 16.
        const Bytes file = Encode(LayerAttributes(c.depth, c.depth == 16, 1u << (c.depth % 32), 0),
                                  [&](CTestHost& h) { ServePalette(h, entries); });
        const auto blocks = BlocksOf(file);
        const Bytes* palette = Find(blocks, 2);
        EXPECT_EQ(palette != nullptr, c.palette) << c.depth;
        if (!palette) continue;
        // Size and count are little-endian: 8 and 0x100. With 1024 bytes of entries the body is
        // 1032 bytes. Depths 1 and 4 expect the same, so the count comes from the host and is not
        // derived from the depth.
        Bytes expected = {8, 0, 0, 0, 0, 1, 0, 0};  // chunk {8, 256}
        Append(expected, entries);
        EXPECT_EQ(palette->size(), 1032u);
        EXPECT_EQ(Hex(*palette), Hex(expected)) << c.depth;
        // After the table bank's place, before the layer bank.
        EXPECT_EQ(blocks.back().first, 3);
        EXPECT_EQ(blocks[blocks.size() - 2].first, 2);
    }
    // No entries: the chunk alone, read back as a palette of none.
    const Bytes empty = Encode(LayerAttributes(8, false, 256, 0), [](CTestHost& h) { ServePalette(h, {}); });
    const auto emptyBlocks = BlocksOf(empty);
    const Bytes* none = Find(emptyBlocks, 2);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(Hex(*none), "0800000000000000");
    const SRead r = Decode(Block(2, *none));
    EXPECT_EQ(r.code, eErrNone);
    // 0 and not the start value 0xFFFFFFFF: the empty palette did reach the host.
    EXPECT_EQ(r.paletteCount, 0u);
}

// The release callback must be called once whatever happened to the fetch, even when it failed or
// was removed. A writer that released only after a successful fetch would fail four of the five
// rows or leave their outcome to chance.
TEST_F(LmdCreatorPalette, PaletteIsHandedBackAfterEveryWrite) {
    struct {
        const char* name;
        HostSetup setup;
        QuorErrorCode code;
        int releases;
    } cases[] = {
        {"written", [](CTestHost& h) { ServePalette(h, {1, 2, 3, 0}); }, eErrNone, 1},
        {"a host without entries", nullptr, eErrInvalidParameter, 1},
        {"the fetch fails", [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetPalette, eErrOutOfMemory); },
         eErrOutOfMemory, 1},
        {"no fetch", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetPalette); }, eErrInvalidParameter, 1},
        {"a count past the host's block",
         [](CTestHost& h) {
             // Called first for its other answers. Just the fetch is then replaced by one that
             // claims 2 entries, 8 bytes, in a block of 4.
             ServePalette(h, {1, 2, 3, 0});
             h.On(&tSFILECALLBACKS::lpfnGetPalette, [](SPaletteData* p) {
                      // Detach passes the reference to the record, so the handle is not freed when
                      // the callback returns and has to be dropped later. The leak check in Encode
                      // covers that.
                      p->hPalette = _QMM_GlobalAlloc(GHND, 4, QMM_HERE).Detach();
                      p->nEntries = 2;
                      return CErrorAutoThrow();
                  });
         },
         eErrInvalidParameter, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        Encode(LayerAttributes(8, false, 256, 0), c.setup, c.code, &calls);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "lpfnReleasePalette"), c.releases) << c.name;
    }
}

TEST_F(LmdCreatorPalette, PaletteBlocksAsStored) {
    // Builds the chunk with its size and count, pads it with zeros up to chunkSize and appends
    // entry bytes counting up from 0. The count n is free to disagree with entryBytes, which is
    // what the hostile rows need.
    auto palette = [](uint32_t chunkSize, uint32_t n, size_t entryBytes) {
        Bytes b;
        Put32(b, chunkSize);
        Put32(b, n);
        if (chunkSize > 8) b.resize(chunkSize, 0);
        for (size_t i = 0; i < entryBytes; ++i) b.push_back(uint8_t(i));
        return b;
    };
    struct {
        const char* name;
        Bytes body;
        QuorErrorCode code;
        uint32_t count;
    } cases[] = {
        {"two entries", palette(8, 2, 8), eErrNone, 2},
        {"a longer chunk: the entries follow it", palette(12, 1, 4), eErrNone, 1},
        {"a count the block cannot hold", palette(8, 3, 8), eErrBadNativeData, 0},
        {"a count whose bytes wrap 32 bits", palette(8, 0x40000001, 4), eErrBadNativeData, 0},
        {"a chunk below 8 bytes", {4, 0, 0, 0}, eErrBadNativeData, 0},
        {"a body below 8 bytes", {8, 0, 0, 0, 0}, eErrBadNativeData, 0},
    };
    for (const auto& c : cases) {
        const SRead r = Decode(Block(2, c.body));
        EXPECT_EQ(r.code, c.code) << c.name;
        if (c.code == eErrNone) {
            EXPECT_EQ(r.paletteCount, c.count) << c.name;
            EXPECT_EQ(r.palette.size(), c.count) << c.name;
        } else {
            EXPECT_EQ(r.paletteCount, 0xFFFFFFFFu) << c.name;  // nothing reached the host
        }
    }
    EXPECT_EQ(Decode(Block(2, palette(8, 2, 8)))
                  .palette,
              (std::vector<uint32_t>{0x03020100u, 0x07060504u}));
    // Only a host that wants the image gets the palette.
    const SRead unwanted = Decode(Block(2, palette(8, 2, 8)), [](CTestHost& h) {
        h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
    });
    EXPECT_EQ(unwanted.code, eErrNone);
    EXPECT_EQ(unwanted.paletteCount, 0xFFFFFFFFu);
    // A refusing host keeps nothing: the entries are freed (the leak check above).
    EXPECT_EQ(Decode(Block(2, palette(8, 2, 8)), [](CTestHost& h) {
                  // This replaces the callback that releases the handle, so the decoder still owns
                  // the entries after the refusal and has to free them itself.
                  h.FailWith(&tSFILECALLBACKS::lpfnPutPalette, eErrOutOfMemory);
              }).code,
              eErrOutOfMemory);
}
