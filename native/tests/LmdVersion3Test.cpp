// Documents of version 3: 14-byte block headers whose chunks carry no size,
// the document blocks in their older forms, the in-place settings update,
// and the move of a version 3 document to the current version.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "native/lmdr.h"
#include "native/lmdw.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

// Checks the version 3 document format from both sides, by running the encoder and the decoder
// against a simulated host. One sample document, GreyDocument(), goes through the encoder in
// Write() and is compared with ExpectedGreyDocument(), whose bytes are put together independently
// from the format's numbers. Read() feeds bytes to the decoder and collects what the host is
// handed, so the two directions can be tested apart or as a round trip. The remaining tests vary
// that sample, damage it, rewrite its settings in place or ask for content the format has no room
// for. Several tests address bytes by fixed offsets, which hold as long as the sample's blocks
// keep their order and sizes.
class LmdVersion3 : public kff_test::CNoLeakTest {};

Bytes U32(uint32_t v) {
    Bytes b;
    Put32(b, v);
    return b;
}

// Everything a version 3 document can carry in this build, as a host holds it.
struct SDoc {
    SGraphicAttributes attributes;
    SCreatorData creator;
    Bytes palette;  // four bytes an entry
    // -1 means no transparent index. Read() starts from this default, so -1 after decoding shows
    // that the decoder supplied none.
    int32_t transparentIndex = -1;
    SEncodeParms parms;
};

// The sample's values are picked so that a lost or altered one shows up. The settings run from 10
// to 16, so each slot has its own number and a swapped or skipped element is visible.
SDoc GreyDocument() {
    SDoc d;
    SGraphicAttributes& a = d.attributes;
    a.nWidth = 5;
    a.nHeight = 3;
    a.dResolution = 300.0;
    // The encoder stores 2 for this value, and 2 is what comes back on reading, so the unit does
    // not survive a round trip unchanged.
    a.nResolutionUnit = 0x102;
    a.wBitCount = 8;
    a.wPlanes = 1;
    a.bGreyscale = 1;
    a.nActiveLayer = 0;
    // Differs on purpose from the 1 that reading returns, which shows that this value does not
    // travel through the document.
    a.dwContentFlags = 0x40;
    std::strcpy(d.creator.szTitle, "abc");
    d.palette = {1, 2, 3, 0, 4, 5, 6, 0};
    // Index 0 is a real index and must still produce block 10; an encoder that took zero for
    // "none" would fail the byte comparison.
    d.transparentIndex = 0;
    d.parms.wNativeSetting = 7;
    std::strcpy(d.parms.szNativeSettingText, "grain");
    for (int i = 0; i < 7; ++i) d.parms.adwNativeSettings[i] = 10 + i;
    return d;
}

// Registers the answers the encoder asks for. The handlers capture copies, so they do not depend
// on the caller's document staying alive. The version argument and compression 9 replace whatever
// the document's own settings say, which lets a document read as version 3 be written as version 8
// without editing it first.
void Serve(CTestHost& host, uint16_t version, const SDoc& d) {
    SEncodeParms parms = d.parms;
    parms.nVersion = version;
    parms.nCompression = 9;
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [parms](SEncodeParms* p) {
                *p = parms;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes,
            [d](SGraphicAttributes* a) {
                *a = d.attributes;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetCreatorData, [d](SCreatorData* c) {
                *c = d.creator;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetExtendedInfo, [d](SExtendedInfo* e) {
                e->nTransparentIndex = d.transparentIndex;
                return CErrorAutoThrow();
            });
    ServePalette(host, d.palette);
}

// Result of one encoder run. The file's existence is kept apart from the error code, so a test can
// tell a refusal that left no file from a failure halfway through the output.
struct SWritten {
    QuorErrorCode code = eErrNone;
    bool exists = false;
    Bytes bytes;
};

// Encodes into a fresh directory, so a file found afterwards was created by this run. The optional
// setup is called after Serve(), which lets a test replace one of the standard answers, as the
// unknown compression case does with the encode parameters. The leak check also runs when encoding
// fails.
SWritten Write(uint16_t version, const SDoc& d, const std::function<void(CTestHost&)>& setup = {}) {
    CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = &disk;
    Serve(host, version, d);
    if (setup) setup(host);
    SWritten out;
    out.code = EncodeLMD(&host.Request()).GetCode();
    out.exists = std::filesystem::exists(path);
    if (out.exists) out.bytes = kff_test::ReadBytes(path);
    EXPECT_EQ(host.LeakReport(), "");
    return out;
}

// What the decoder delivered. The flags record that a handler was called at all, which the values
// alone cannot show: an empty palette that was delivered and a palette that never arrived both
// leave the vector empty.
struct SRead {
    QuorErrorCode code = eErrNone;
    SDoc doc;
    bool attributes = false, creator = false, palette = false, extended = false;
};

// Decodes from memory and copies each record as the decoder hands it over. The handlers write into
// the local result by reference, which works because decoding finishes before this function
// returns. The leak check applies to damaged input too, so each refused document also proves that
// the error path gave back what it had taken.
SRead Read(const Bytes& bytes) {
    CTestHost host;
    CBytesFile file(bytes);
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    SRead r;
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
            [&](SGraphicAttributes* a) {
                r.attributes = true;
                r.doc.attributes = *a;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutCreatorData, [&](SCreatorData* c) {
                r.creator = true;
                r.doc.creator = *c;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutExtendedInfo, [&](SExtendedInfo* e) {
                r.extended = true;
                r.doc.transparentIndex = e->nTransparentIndex;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, [&](SEncodeParms* p) {
                r.doc.parms = *p;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutPalette, [&](SPaletteData* p) {
                r.palette = true;
                // The handler takes over the palette handle: it copies the entries while the
                // memory is locked, then unlocks, releases its reference and clears the member.
                // Two entries give 8 bytes; zero entries give an empty vector with the flag set.
                const auto* e = static_cast<const uint8_t*>(_QMM_GlobalLock(p->hPalette, 0, 0, QMM_HERE));
                r.doc.palette.assign(e, e + 4 * p->nEntries);
                _QMM_GlobalUnlock(p->hPalette, 0, 0, QMM_HERE);
                p->hPalette->Release();
                p->hPalette = nullptr;
                return CErrorAutoThrow();
            });
    r.code = DecodeLMD(&host.Request()).GetCode();
    EXPECT_EQ(host.LeakReport(), "");
    return r;
}

// The settings chunk of version 3: the setting, the 513-byte text, elements 0-3, 5 and 6.
Bytes SettingsChunkV3(const SEncodeParms& p) {
    Bytes b;
    Put16(b, p.wNativeSetting);
    // Copies the full 513 bytes, including those behind the text's terminator, because the field
    // has a fixed size. The chunk is therefore 2 + 513 + 6 x 4 = 539 bytes whatever the text's
    // length.
    b.insert(b.end(), p.szNativeSettingText, p.szNativeSettingText + 513);
    for (int i : {0, 1, 2, 3, 5, 6}) Put32(b, uint32_t(p.adwNativeSettings[i]));
    return b;
}

// GreyDocument() from the format's numbers: blocks 0, 10, 11, 1, 2 and the empty layer bank.
Bytes ExpectedGreyDocument() {
    const SDoc d = GreyDocument();
    SAttributes a = AttributesV3();
    a.width = 5;
    a.height = 3;
    a.resolution = 300.0;
    a.unit = 2;
    // The file's code 2 corresponds to the host's compression value 9: Serve() asks for 9, this
    // code is written, and reading it gives 9 again.
    a.compression = 2;
    a.depth = 8;
    a.colors = 256;
    a.grey = 1;
    a.imageSize = 0;  // no layers
    a.layers = 0;
    // The order of the appended blocks is part of the expectation, since the comparison is byte
    // for byte and other tests compute positions from it. The field of block 10 holds index 0 in
    // two bytes, behind a 10-byte field header.
    Bytes blocks = BlockV3(10, Field(0, {0, 0}));
    Append(blocks, BlockV3(11, SettingsChunkV3(d.parms)));
    Append(blocks, BlockV3(1, CreatorFieldsWithTitle("abc")));
    // Just the entry count belongs to the chunk; the entries follow it in the body. Two entries
    // make a 4-byte chunk and a 12-byte body.
    Append(blocks, BlockV3(2, U32(2), d.palette));
    Append(blocks, BlockV3(3, {}));
    return DocumentV3(a, blocks);
}

}  // namespace

TEST_F(LmdVersion3, DocumentIsWrittenByteExact) {
    const SWritten out = Write(3, GreyDocument());
    ASSERT_EQ(out.code, eErrNone);
    const Bytes expected = ExpectedGreyDocument();
    EXPECT_EQ(Hex(out.bytes), Hex(expected));
    WriteSeed("v3_document", expected);
    // The frame's numbers: 14-byte headers, chunk lengths 38 and 539, a creator
    // list of (10 + 3) + 4 x (10 + 4) bytes whose chunk is its body.
    ASSERT_GE(out.bytes.size(), 36u + 14 + 38);
    EXPECT_EQ(LoadLE32(out.bytes.data() + 36 + 6), 38u);
    EXPECT_EQ(LoadLE32(out.bytes.data() + 36 + 10), 38u);
    // Position of block 1, 667 in this sample: the 36-byte file header, block 0 with 14 + 38,
    // block 10 with 14 + 10 + 2 and block 11 with 14 + 539 bytes. Within a block header the id is
    // at offset 4 and the two lengths are at 6 and 10.
    const size_t creatorAt = 36 + 52 + 26 + 553;
    EXPECT_EQ(out.bytes[creatorAt + 4], 1);
    EXPECT_EQ(LoadLE32(out.bytes.data() + creatorAt + 6), 69u);
    EXPECT_EQ(LoadLE32(out.bytes.data() + creatorAt + 10), 69u);
}

TEST_F(LmdVersion3, EveryDocumentBlockReadsBack) {
    const SDoc in = GreyDocument();
    const SRead r = Read(ExpectedGreyDocument());
    ASSERT_EQ(r.code, eErrNone);
    // Checked before the values, because a record that was not delivered would otherwise be judged
    // by its defaults.
    ASSERT_TRUE(r.attributes && r.creator && r.palette && r.extended);
    const SGraphicAttributes& a = r.doc.attributes;
    EXPECT_EQ(a.nWidth, 5);
    EXPECT_EQ(a.nHeight, 3);
    EXPECT_EQ(a.dResolution, 300.0);
    EXPECT_EQ(a.nResolutionUnit, 2);
    EXPECT_EQ(a.wBitCount, 8);
    EXPECT_EQ(a.wStoredBitCount, 8);
    EXPECT_EQ(a.nColors, 256u);
    EXPECT_EQ(a.bGreyscale, 1);
    // The generation stores no content flags.
    EXPECT_EQ(a.dwContentFlags, 1u);
    EXPECT_EQ(a.dwFileSize, uint32_t(ExpectedGreyDocument().size()));
    EXPECT_STREQ(r.doc.creator.szTitle, "abc");
    EXPECT_EQ(r.doc.palette, in.palette);
    EXPECT_EQ(r.doc.transparentIndex, 0);
    EXPECT_EQ(r.doc.parms.nVersion, 3);
    EXPECT_EQ(r.doc.parms.nCompression, 9);
    EXPECT_EQ(r.doc.parms.wNativeSetting, 7);
    EXPECT_STREQ(r.doc.parms.szNativeSettingText, "grain");
    // Element 4 is not stored: its default comes back.
    const int32_t settings[7] = {10, 11, 12, 13, 100, 15, 16};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(r.doc.parms.adwNativeSettings[i], settings[i]) << i;
}

// What each block writes, table by table: absent blocks stay absent and the
// texts and sizes come back as written.
TEST_F(LmdVersion3, BlocksRoundTrip) {
    const struct {
        const char* name;
        // Alters a fresh copy of the sample, so the cases do not influence each other.
        std::function<void(SDoc&)> change;
        // Receives the decoded document and also the raw bytes, for facts the decoder does not
        // report, such as whether a block was written.
        std::function<void(const SRead&, const Bytes&)> check;
    } cases[] = {
        {"24 bits: no palette block, colour count 2^24",
         [](SDoc& d) { d.attributes.wBitCount = 24, d.attributes.bGreyscale = 0; },
         [](const SRead& r, const Bytes&) {
             EXPECT_FALSE(r.palette);
             EXPECT_EQ(r.doc.attributes.nColors, 16777216u);
         }},
        {"16 bits keep their depth", [](SDoc& d) { d.attributes.wBitCount = 16; },
         [](const SRead& r, const Bytes&) {
             EXPECT_EQ(r.doc.attributes.wBitCount, 16);
             EXPECT_EQ(r.doc.attributes.nColors, 65536u);
         }},
        {"an empty palette", [](SDoc& d) { d.palette.clear(); },
         [](const SRead& r, const Bytes&) {
             // An empty palette is still written as a block with count 0, so the host is called
             // with no entries. That differs from the 24-bit case, where the host gets no call.
             EXPECT_TRUE(r.palette);
             EXPECT_TRUE(r.doc.palette.empty());
         }},
        {"no transparent index: no block 10", [](SDoc& d) { d.transparentIndex = 256; },
         [](const SRead& r, const Bytes&) {
             EXPECT_FALSE(r.extended);
             // Index 256 lies just above the range of an 8-bit pixel. The -1 is the initial value
             // of SDoc, left untouched because the extended record is not delivered.
             EXPECT_EQ(r.doc.transparentIndex, -1);
         }},
        {"all-zero settings: no block 11", [](SDoc& d) { d.parms = SEncodeParms(); },
         [](const SRead& r, const Bytes&) { EXPECT_EQ(r.doc.parms.adwNativeSettings[0], 0); }},
        {"only element 4 set: block 11 is written, the value is not",
         [](SDoc& d) {
             d.parms = SEncodeParms();
             d.parms.adwNativeSettings[4] = 55;
         },
         [](const SRead& r, const Bytes& bytes) {
             EXPECT_EQ(r.doc.parms.adwNativeSettings[4], 100);
             // Looks for the start of a block header: the four marker bytes followed by id 11 as a
             // 16-bit little-endian number. This tells a written block from default settings,
             // which the value 100 alone would not.
             EXPECT_NE(Hex(bytes).find(Hex(Bytes{'~', 'B', 'K', 0, 11, 0})), std::string::npos);
         }},
        {"every creator text and number",
         [](SDoc& d) {
             std::strcpy(d.creator.szArtist, "me");
             std::strcpy(d.creator.szCopyright, "(c)");
             // Fills the text up to its last byte, so the longest text that still leaves room for
             // a terminator, 2047 characters, has to survive.
             std::memset(d.creator.szDescription, 'd', sizeof d.creator.szDescription - 1);
             d.creator.tCreated = 1, d.creator.tModified = 2, d.creator.dwCreatorField6 = 6;
             d.creator.dwCreatorField7 = 0xFFFFFFFF;
         },
         [](const SRead& r, const Bytes&) {
             EXPECT_STREQ(r.doc.creator.szArtist, "me");
             EXPECT_STREQ(r.doc.creator.szCopyright, "(c)");
             EXPECT_EQ(std::string(r.doc.creator.szDescription), std::string(2047, 'd'));
             EXPECT_EQ(r.doc.creator.tCreated, 1u);
             EXPECT_EQ(r.doc.creator.tModified, 2u);
             EXPECT_EQ(r.doc.creator.dwCreatorField6, 6u);
             EXPECT_EQ(r.doc.creator.dwCreatorField7, 0xFFFFFFFFu);
         }},
    };
    for (const auto& c : cases) {
        SDoc d = GreyDocument();
        c.change(d);
        const SWritten out = Write(3, d);
        ASSERT_EQ(out.code, eErrNone) << c.name;
        const SRead r = Read(out.bytes);
        ASSERT_EQ(r.code, eErrNone) << c.name;
        EXPECT_EQ(r.doc.parms.nVersion, 3) << c.name;
        c.check(r, out.bytes);
    }
}

// A version 3 document written again as version 8 keeps what both hold.
TEST_F(LmdVersion3, DocumentMovesToVersion8) {
    const SRead old = Read(ExpectedGreyDocument());
    ASSERT_EQ(old.code, eErrNone);
    // The copy still says version 3, but Write() passes 8 to Serve(), which overrides it.
    SDoc again = old.doc;
    const SWritten out = Write(8, again);
    ASSERT_EQ(out.code, eErrNone);
    EXPECT_EQ(out.bytes[32], 8);
    const SRead now = Read(out.bytes);
    ASSERT_EQ(now.code, eErrNone);
    const SGraphicAttributes& a = old.doc.attributes;
    const SGraphicAttributes& b = now.doc.attributes;
    EXPECT_EQ(b.nWidth, a.nWidth);
    EXPECT_EQ(b.nHeight, a.nHeight);
    EXPECT_EQ(b.dResolution, a.dResolution);
    EXPECT_EQ(b.nResolutionUnit, a.nResolutionUnit);
    EXPECT_EQ(b.wBitCount, a.wBitCount);
    EXPECT_EQ(b.bGreyscale, a.bGreyscale);
    EXPECT_EQ(b.dwContentFlags, a.dwContentFlags);
    // Compares the whole record, so bytes behind the text terminators count as well as the visible
    // texts.
    EXPECT_EQ(std::memcmp(&now.doc.creator, &old.doc.creator, sizeof(SCreatorData)), 0);
    EXPECT_EQ(now.doc.palette, old.doc.palette);
    EXPECT_EQ(now.doc.transparentIndex, old.doc.transparentIndex);
    EXPECT_EQ(now.doc.parms.nCompression, old.doc.parms.nCompression);
    // Element 4 takes part with 100, the default given by the first read, and not with the
    // sample's 14.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(now.doc.parms.adwNativeSettings[i], old.doc.parms.adwNativeSettings[i]) << i;
}

// Damaged and hostile documents end with an error, never a read past what the file holds.
TEST_F(LmdVersion3, DamagedDocumentsAreRefused) {
    SAttributes longer = AttributesV3();
    // Block 0 needs 38 bytes. A chunk of 40 is accepted and its surplus ignored, while 37 is
    // refused, so the size is a minimum and not an exact match.
    longer.chunkSize = 40;
    SAttributes shorter = AttributesV3();
    shorter.chunkSize = 37;
    SAttributes badCompression = AttributesV3();
    badCompression.compression = 3;
    const Bytes settings = SettingsChunkV3(GreyDocument().parms);
    const struct {
        const char* name;
        // The last two arguments of BlockV3 replace the stated chunk and body lengths: one row
        // claims a 100-byte body for a 539-byte chunk. The palette count 0x40000001 is chosen for
        // its overflow: times four it is 0x100000004, which becomes 4 in 32 bits and would seem to
        // fit the 8 bytes present. The creator list is stated as 10 bytes, enough for a field's
        // header but not for its 4-byte value, although those bytes do exist in the body.
        Bytes bytes;
        // In these rows, lengths or counts that contradict each other give eErrBadNativeData,
        // while a wrong marker or a body reaching beyond the file gives eErrFileRead. A
        // compression code that is unknown gives eErrInvalidParameter.
        QuorErrorCode code;
    } cases[] = {
        {"block 0 with a longer chunk", DocumentV3(longer), eErrNone},
        {"block 0 with 37 bytes", DocumentV3(shorter), eErrBadNativeData},
        {"compression code 3", DocumentV3(badCompression), eErrInvalidParameter},
        {"another first block", [] { Bytes b = Header(3); Append(b, BlockV3(1, {})); return b; }(),
         eErrBadNativeData},
        {"a chunk longer than its body", DocumentV3(AttributesV3(), BlockV3(11, settings, {}, -1, 100)),
         eErrBadNativeData},
        {"a body past the end of the file", DocumentV3(AttributesV3(), BlockV3(7, {0, 0}, {}, -1, 5000)),
         eErrFileRead},
        {"a damaged block marker", [] { Bytes b = DocumentV3(AttributesV3(), BlockV3(7, {0, 0})); b[36 + 52 + 1] = 'X';
                                        return b; }(),
         eErrFileRead},
        {"a palette count beyond its block", DocumentV3(AttributesV3(), BlockV3(2, U32(0x40000001), Bytes(8, 1))),
         eErrBadNativeData},
        {"a palette chunk of 3 bytes", DocumentV3(AttributesV3(), BlockV3(2, {0, 0, 0})), eErrBadNativeData},
        {"a settings chunk of 538 bytes",
         DocumentV3(AttributesV3(), BlockV3(11, Bytes(settings.begin(), settings.end() - 1))), eErrBadNativeData},
        {"a creator field past its list",
         DocumentV3(AttributesV3(), BlockV3(1, Field(1, U32(5)), Bytes(20, 0), 10, 34)), eErrBadNativeData},
        {"a creator field header of wrong marker",
         DocumentV3(AttributesV3(), BlockV3(1, Bytes(14, 'x'))), eErrFileRead},
        {"an extended field with a huge length",
         DocumentV3(AttributesV3(), BlockV3(10, Field(0, {1, 0}, 0xFFFFFFF0))), eErrBadNativeData},
        {"unknown blocks are passed over", DocumentV3(AttributesV3(), BlockV3(12, {1, 2}, {3})), eErrNone},
        {"a cut header at the end is ignored", [] { Bytes b = DocumentV3(); Append(b, Bytes(13, '~')); return b; }(),
         eErrNone},
    };
    for (const auto& c : cases) {
        const SRead r = Read(c.bytes);
        EXPECT_EQ(r.code, c.code) << c.name;
        // The number in the seed's name is the row's position in the table, so inserting a row
        // renames the seeds of those after it.
        WriteSeed("v3_damaged_" + std::to_string(&c - cases), c.bytes);
    }
    // A creator text longer than its member is cut and stays terminated.
    const Bytes title(300, 't');
    const SRead r = Read(DocumentV3(AttributesV3(), BlockV3(1, Field(0, title))));
    ASSERT_EQ(r.code, eErrNone);
    EXPECT_EQ(std::string(r.doc.creator.szTitle), std::string(255, 't'));
}

TEST_F(LmdVersion3, SettingsAreUpdatedInPlace) {
    const Bytes existing = ExpectedGreyDocument();
    SDoc changed = GreyDocument();
    changed.parms.adwNativeSettings[0] = 99;
    Bytes updated = existing;
    {
        const Bytes chunk = SettingsChunkV3(changed.parms);
        // Start of the settings chunk, byte 128: file header, block 0, block 10, then the 14-byte
        // header of block 11. The expected file differs from the existing one in the chunk alone,
        // so a changed header or a moved block fails the comparison.
        const size_t at = 36 + 52 + 26 + 14;
        std::copy(chunk.begin(), chunk.end(), updated.begin() + long(at));
    }
    Bytes noSettings = DocumentV3(AttributesV3(), BlockV3(3, {}));
    // One byte more than the 539 needed. The new settings would fit, yet the update is refused,
    // since the stored length has to match exactly.
    Bytes longerSettings = DocumentV3(AttributesV3(), BlockV3(11, Bytes(540, 1)));
    const struct {
        const char* name;
        Bytes before;
        SEncodeParms parms;
        QuorErrorCode code;
        // The whole file expected afterwards. For the refused cases it equals the original, so a
        // failed update must not have touched a byte.
        Bytes after;
    } cases[] = {
        {"same room", existing, changed.parms, eErrNone, updated},
        {"all-zero settings leave the document", existing, SEncodeParms(), eErrNone, existing},
        {"no settings block", noSettings, changed.parms, eErrFileRead, noSettings},
        {"a settings block of another length", longerSettings, changed.parms, eErrBadNativeData, longerSettings},
        {"a later version's frame", Document(8), changed.parms, eErrBadNativeData, Document(8)},
    };
    for (const auto& c : cases) {
        CTempDir dir;
        const std::string path = dir.File("doc.lmd");
        kff_test::WriteBytes(path, c.before);
        CQFileDisk disk(path.c_str());
        CTestHost host;
        host.Request().pFile = &disk;
        SDoc d;
        d.parms = c.parms;
        // The document holds nothing but settings here; the other answers are defaults, and none
        // of them may reach the file during an in-place update.
        Serve(host, 3, d);
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantUpdateInPlace, true);
        EXPECT_EQ(EncodeLMD(&host.Request()).GetCode(), c.code) << c.name;
        EXPECT_EQ(Hex(kff_test::ReadBytes(path)), Hex(c.after)) << c.name;
        EXPECT_EQ(host.LeakReport(), "") << c.name;
    }
}

// What this generation cannot store is refused before the output exists.
TEST_F(LmdVersion3, UnstoredContentIsRefused) {
    const struct {
        const char* name;
        std::function<void(SDoc&)> change;
        // Changes the host's answers for content that SDoc does not carry. Either function may be
        // left empty, which the loop and Write() test before calling.
        std::function<void(CTestHost&)> setup;
        QuorErrorCode code;
    } cases[] = {
        {"a layer count beyond 16 bits", [](SDoc& d) { d.attributes.nLayerCount = 0x10000; }, {},
         eErrInvalidParameter},
        {"an alpha count beyond 16 bits", {},
         [](CTestHost& h) {
             h.On(&tSFILECALLBACKS::lpfnGetAlphaChannelCount,
                  [](uint32_t, uint32_t* n) {
                      *n = 0x10000;
                      return CErrorAutoThrow();
                  });
         },
         eErrInvalidParameter},
        {"a thumbnail without pixels", {},
         [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantSaveThumbnail, true); }, eErrOutOfMemory},
        {"an unknown compression", {},
         [](CTestHost& h) {
             h.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [](SEncodeParms* p) {
                      p->nVersion = 3;
                      // This is the host's compression value, not the file's code. The file's code
                      // 2 is valid, but the host's 2 has no counterpart in this version.
                      p->nCompression = 2;
                      return CErrorAutoThrow();
                  });
         },
         eErrInvalidParameter},
    };
    for (const auto& c : cases) {
        SDoc d = GreyDocument();
        if (c.change) c.change(d);
        const SWritten out = Write(3, d, c.setup);
        EXPECT_EQ(out.code, c.code) << c.name;
        // The refusal has to come before the output file is created, so the error code alone is
        // not enough.
        EXPECT_FALSE(out.exists) << c.name;
    }
}
