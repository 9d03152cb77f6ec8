// The write-side entry points: block 0 byte for byte, the target versions,
// refusals before the output exists, progress and cancel, the removal of a
// failed new file, and the in-place update of the settings block.
#include <gtest/gtest.h>

#include "framework/host/ImageRecords.h"
#include "native/lmdattributes.h"
#include "native/lmdr.h"
#include "native/lmdw.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/modules/KitCodec.h"
#include "tests/support/Tools.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

class LmdEncode : public kff_test::CNoLeakTest {
protected:
    // Made before the leak count starts: a thumbnail may go through the kit's JPEG coder.
    CImageGearCodecScope m_codec;
    // Unhooks here and not only at the end of a test, because a failed ASSERT leaves the test
    // early and the log would stay hooked for the next one. The base class runs last.
    void TearDown() override {
        SProgressLog::Unhook();
        kff_test::CNoLeakTest::TearDown();
    }
};

// A 640 x 480 RGB document without layers, as the host describes it.
SGraphicAttributes Attributes() {
    SGraphicAttributes a;
    a.nWidth = 640;
    a.nHeight = 480;
    a.dResolution = 72.0;
    a.nResolutionUnit = 1;
    a.wBitCount = 24;
    a.wPlanes = 1;
    a.nColors = 16777216;
    a.dwContentFlags = 0x12345678;
    return a;
}

struct SEncodeCase {
    uint16_t version = 8;
    int32_t compression = 9;
    SGraphicAttributes attributes = Attributes();
    std::function<void(CTestHost&)> setup;
    CErrorAutoThrow (*entry)(tSFILEREQUEST*) = &EncodeLMD;
};

struct SEncoded {
    QuorErrorCode code = eErrNone;
    std::vector<std::string> calls;
    bool exists = false;
    Bytes bytes;
    std::vector<std::string> folder;  // what the target's folder holds afterwards
};

// Encodes into `target` (a disk file in `dir`; `existing` is written there first when given).
SEncoded Encode(const SEncodeCase& c, const CTempDir& dir, const Bytes* existing = nullptr, vcQFile* file = nullptr) {
    const std::string path = dir.File("target.lmd");
    if (existing) kff_test::WriteBytes(path, *existing);
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = file ? file : &disk;
    ServeEncode(host, c.version, c.compression, c.attributes);
    // Runs after ServeEncode, so a case can remove, replace or fail the answers that were just
    // installed.
    if (c.setup) c.setup(host);
    SEncoded out;
    out.code = c.entry(&host.Request()).GetCode();
    out.calls = host.Calls();
    out.exists = std::filesystem::exists(path);
    if (out.exists) out.bytes = kff_test::ReadBytes(path);
    // The whole folder is listed, so a temporary file left beside the target is noticed as well.
    out.folder = FolderEntries(dir.Path());
    EXPECT_EQ(host.LeakReport(), "");
    return out;
}

int Count(const std::vector<std::string>& calls, const char* name) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// Header, block 0, the creator block of a host without texts (its four
// numbers stored as 0) and the empty layer bank of what the default case
// writes, from the format's numbers.
// The creator fields of a host without texts.
Bytes EmptyCreatorFields() {
    Bytes creator;
    for (uint16_t id : {1, 2, 6, 7}) Append(creator, Field(id, {0, 0, 0, 0}));
    return creator;
}

// Spells out the document expected for the default attributes in the versions framed alike, 4 to
// 8. The compression argument is the stored code, 0 to 2, and not the number the host uses. The
// image size is 0 because it is multiplied by the layer count, and there are no layers.
Bytes ExpectedDocument(uint16_t version, uint16_t compression) {
    SAttributes a;
    a.compression = compression;
    a.layers = 0;
    a.imageSize = 0;
    a.flags = 0x12345678;
    Bytes blocks = Block(1, EmptyCreatorFields());
    Append(blocks, Block(3, {}));
    return Document(version, a, blocks);
}

}  // namespace

TEST_F(LmdEncode, HeaderAndAttributesAreWrittenByteExactAndReadBack) {
    CTempDir dir;
    const SEncoded out = Encode(SEncodeCase(), dir);
    ASSERT_EQ(out.code, eErrNone);
    EXPECT_EQ(out.bytes, ExpectedDocument(8, 2));
    EXPECT_EQ(out.folder, std::vector<std::string>{"target.lmd"});

    // What was written reads back as the host described it.
    CTestHost host;
    CBytesFile file(out.bytes);
    host.Request().pFile = &file;
    SGraphicAttributes read;
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
            [&](SGraphicAttributes* a) {
                read = *a;
                return CErrorAutoThrow();
            });
    ASSERT_EQ(DecodeLMD(&host.Request()), eErrNone);
    // Starts from what the host gave the encoder and adds the three values that only the read side
    // fills in: the stored bit and plane counts and the file size.
    SGraphicAttributes expected = Attributes();
    expected.wStoredBitCount = 24;
    expected.wStoredPlanes = 1;
    expected.dwFileSize = static_cast<uint32_t>(out.bytes.size());
    // Compares the records byte for byte, so a field the decoder newly fills must also be set in
    // expected.
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0);
}

// The values the writer computes for block 0.
TEST_F(LmdEncode, AttributesChunkValues) {
    struct SCase {
        const char* name;
        uint16_t bits, planes;
        uint32_t colors;
        uint8_t grey;
        int32_t width, height;
        uint32_t layers;
        uint16_t version;
        uint16_t storedBits;
        uint32_t storedColors;
        uint32_t imageSize;
    };
    // Rows are padded to four bytes: 3 pixels at 24 bits are 9 bytes, stored as 12, so 2 rows and
    // 2 layers give 48. Likewise 33 pixels at 1 bit need 5 bytes and take 8. Planes do not count
    // in the size, and 16-bit grey goes down to 8 bits for version 7, which halves its size.
    const SCase cases[] = {
        {"16-bit grey as version 7", 16, 1, 65536, 1, 4, 2, 1, 7, 8, 256, 8},
        {"16-bit grey as version 8", 16, 1, 65536, 1, 4, 2, 1, 8, 16, 65536, 16},
        {"8-bit grey as version 6, 2 planes", 8, 2, 256, 1, 4, 1, 1, 6, 8, 256, 4},
        {"8-bit grey as version 8, 2 planes", 8, 2, 256, 1, 4, 1, 1, 8, 8, 65536, 4},
        {"32 bits", 32, 1, 0, 0, 1, 1, 1, 8, 32, 1, 4},
        {"24 bits, 3 x 2, 2 layers", 24, 1, 0, 0, 3, 2, 2, 8, 24, 16777216, 48},
        {"1 bit", 1, 1, 2, 0, 33, 1, 1, 8, 1, 2, 8},
        {"65536 layers are stored as 0", 8, 1, 256, 0, 1, 1, 65536, 8, 8, 256, 4 * 65536},
        // 64-bit arithmetic, the low 32 bits kept: 40000 x 40000 at 32 bits is 6.4 GB.
        {"image size beyond 32 bits", 32, 1, 0, 0, 40000, 40000, 1, 8, 32, 1, 2105032704},
    };
    for (const SCase& c : cases) {
        SGraphicAttributes a;
        a.wBitCount = c.bits;
        a.wPlanes = c.planes;
        a.nColors = c.colors;
        a.bGreyscale = c.grey;
        a.nWidth = c.width;
        a.nHeight = c.height;
        a.nLayerCount = c.layers;
        a.nResolutionUnit = 0x102;
        uint8_t chunk[46];
        lmd::ComposeAttributesChunk(a, 1, c.version, chunk);
        EXPECT_EQ(LoadLE32(chunk), 46u) << c.name;
        EXPECT_EQ(chunk[20], 2) << c.name << ": only the unit's low byte";
        EXPECT_EQ(LoadLE16(chunk + 21), 1) << c.name;
        EXPECT_EQ(LoadLE16(chunk + 23), c.storedBits) << c.name;
        // The colour count is computed and not copied from the host: the 24-bit case passes 0 and
        // stores 16777216. In the version 8 rows it is two to the power of bits times planes, so 8
        // bits in 2 planes give 65536, except that 32 bits are stored as 1.
        EXPECT_EQ(LoadLE32(chunk + 27), c.storedColors) << c.name;
        EXPECT_EQ(chunk[31], c.grey ? 1 : 0) << c.name;
        EXPECT_EQ(LoadLE32(chunk + 32), c.imageSize) << c.name;
        // The field has 16 bits, so 65536 layers leave 0 in it, while the image size above is
        // still computed with the full count.
        EXPECT_EQ(LoadLE16(chunk + 40), uint16_t(c.layers)) << c.name;
    }
}

TEST_F(LmdEncode, TargetVersions) {
    // The last two columns show which path ran. EncodeLMD calls lpfnBeforeWrite once it has
    // accepted the version, and EncodeLMD6 does not call it. Version 6 through EncodeLMD is handed
    // on to EncodeLMD6, which fetches the parameters a second time.
    const struct {
        uint16_t version;
        CErrorAutoThrow (*entry)(tSFILEREQUEST*);
        QuorErrorCode code;
        int beforeWrite;
        int parmsFetches;
    } cases[] = {
        {2, &EncodeLMD, eErrInvalidParameter, 0, 1},
        {9, &EncodeLMD, eErrInvalidParameter, 0, 1},
        {3, &EncodeLMD, eErrNone, 1, 1},
        {4, &EncodeLMD, eErrNone, 1, 1},
        {5, &EncodeLMD, eErrNone, 1, 1},
        {6, &EncodeLMD, eErrNone, 1, 2},
        {7, &EncodeLMD, eErrNone, 1, 1},
        {8, &EncodeLMD, eErrNone, 1, 1},
        // A header of another version would make a file no reader opens.
        {2, &EncodeLMD6, eErrInvalidParameter, 0, 1},
        {5, &EncodeLMD6, eErrInvalidParameter, 0, 1},
        {300, &EncodeLMD6, eErrInvalidParameter, 0, 1},
        {6, &EncodeLMD6, eErrNone, 0, 1},
        {8, &EncodeLMD6, eErrNone, 0, 1},
    };
    for (const auto& c : cases) {
        CTempDir dir;
        SEncodeCase e;
        e.version = c.version;
        e.entry = c.entry;
        const SEncoded out = Encode(e, dir);
        EXPECT_EQ(out.code, c.code) << c.version;
        EXPECT_EQ(Count(out.calls, "lpfnBeforeWrite"), c.beforeWrite) << c.version;
        EXPECT_EQ(Count(out.calls, "lpfnGetEncodeParms"), c.parmsFetches) << c.version;
        // A refused version must not leave even an empty file behind.
        EXPECT_EQ(out.exists, c.code == eErrNone) << c.version;
        if (c.code == eErrNone && c.version == 3) {
            // The same document in the frame of its generation.
            SAttributes a = AttributesV3();
            a.layers = 0;
            a.imageSize = 0;
            Bytes blocks = BlockV3(1, EmptyCreatorFields());
            Append(blocks, BlockV3(3, {}));
            EXPECT_EQ(out.bytes, DocumentV3(a, blocks));
        } else if (c.code == eErrNone) {
            EXPECT_EQ(out.bytes, ExpectedDocument(c.version, 2)) << c.version;
        }
    }
}

TEST_F(LmdEncode, CompressionCodes) {
    // The host's numbers 1, 8 and 9 are stored as 0, 1 and 2, the reverse of what the decoder
    // delivers. Other numbers, such as the stored code 2 given as a host number, are refused.
    const struct {
        int32_t parms;
        QuorErrorCode code;
        uint16_t stored;
    } cases[] = {{1, eErrNone, 0}, {8, eErrNone, 1}, {9, eErrNone, 2}, {2, eErrInvalidParameter, 0},
                 {0, eErrInvalidParameter, 0}};
    for (const auto& c : cases) {
        CTempDir dir;
        SEncodeCase e;
        e.compression = c.parms;
        const SEncoded out = Encode(e, dir);
        EXPECT_EQ(out.code, c.code) << c.parms;
        if (c.code == eErrNone) {
            EXPECT_EQ(out.bytes, ExpectedDocument(8, c.stored)) << c.parms;
        }
    }
}

// Everything that can be refused is refused before the output is created:
// an existing document stays as it was and nothing else appears beside it.
TEST_F(LmdEncode, RefusalsLeaveAnExistingDocumentAlone) {
    const Bytes existing = Document(7);
    auto layers = [](uint32_t n) {
        SGraphicAttributes a = Attributes();
        a.nLayerCount = n;
        return a;
    };
    // Builds a setup whose host reports n alpha channels. The number is captured by value at both
    // levels, because the handler runs after this lambda has returned.
    auto alpha = [](uint32_t n) {
        return [n](CTestHost& h) {
            h.On(&tSFILECALLBACKS::lpfnGetAlphaChannelCount,
                 [n](uint32_t, uint32_t* count) {
                     *count = n;
                     return CErrorAutoThrow();
                 });
        };
    };
    const struct {
        const char* name;
        SEncodeCase e;
        QuorErrorCode code;
    } cases[] = {
        {"version 9", [] { SEncodeCase e; e.version = 9; return e; }(), eErrInvalidParameter},
        {"compression 2", [] { SEncodeCase e; e.compression = 2; return e; }(), eErrInvalidParameter},
        {"no encode parameters",
         [] { SEncodeCase e; e.setup = [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetEncodeParms); }; return e; }(),
         eErrInvalidParameter},
        {"attributes fail",
         [] {
             SEncodeCase e;
             e.setup = [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetGraphicAttributes, eErrFileRead); };
             return e;
         }(),
         eErrFileRead},
        {"no alpha count",
         [] { SEncodeCase e; e.setup = [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetAlphaChannelCount); }; return e; }(),
         eErrInvalidParameter},
        {"65536 layers", [&] { SEncodeCase e; e.attributes = layers(65536); return e; }(), eErrInvalidParameter},
        {"65536 alpha channels", [&] { SEncodeCase e; e.setup = alpha(65536); return e; }(), eErrInvalidParameter},
        {"a thumbnail without pixels",
         [] {
             SEncodeCase e;
             e.setup = [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantSaveThumbnail, true); };
             return e;
         }(),
         eErrOutOfMemory},
    };
    for (const auto& c : cases) {
        CTempDir dir;
        const SEncoded out = Encode(c.e, dir, &existing);
        EXPECT_EQ(out.code, c.code) << c.name;
        // The bytes and the folder are both compared: the first shows that the document was not
        // rewritten, the second that no temporary file was left.
        EXPECT_EQ(out.bytes, existing) << c.name;
        EXPECT_EQ(out.folder, std::vector<std::string>{"target.lmd"}) << c.name;
    }
}

TEST_F(LmdEncode, ThumbnailCompositeIsFetchedAndReleased) {
    CTempDir dir;
    SEncodeCase e;
    e.setup = [](CTestHost& h) {
        h.SetAnswer(&tSFILECALLBACKS::lpfnWantSaveThumbnail, true);
        h.On(&tSFILECALLBACKS::lpfnGetComposite, [](SCompositeImage* c) {
                 return c->itImage.Create(8, 8, ePixelRGB24);
             });
    };
    const SEncoded out = Encode(e, dir);
    ASSERT_EQ(out.code, eErrNone);
    // The composite is fetched before the blocks are written and handed back once
    // lpfnWantSaveComposite has been asked. Questions about the tables and the selection come
    // after the release, so they cannot count on its pixels.
    EXPECT_EQ(out.calls, (std::vector<std::string>{"lpfnGetEncodeParms", "lpfnBeforeWrite", "lpfnWantUpdateInPlace",
                                                   "lpfnGetGraphicAttributes", "lpfnGetAlphaChannelCount",
                                                   "lpfnWantSaveThumbnail", "lpfnGetComposite", "lpfnGetCreatorData",
                                                   "lpfnGetExifData",
                                                   "lpfnGetExtendedInfo", "lpfnGetMetadataObject", "lpfnWantSaveComposite",
                                                   "lpfnReleaseComposite", "lpfnGetTableEntryCountA",
                                                   "lpfnGetTableEntryCountB", "lpfnGetTableEntryCountC",
                                                   "lpfnGetSelection"}));
    // The composite is handed back on a failure too.
    SEncodeCase failing = e;
    // Wraps the first setup instead of replacing it, so the composite is still supplied, and then
    // cancels at the first progress step. The composite has been fetched by that time, and exactly
    // one release is expected.
    failing.setup = [&](CTestHost& h) {
        e.setup(h);
        SProgressLog::Hook(h.Request().Status, 1);
    };
    const SEncoded cancelled = Encode(failing, dir);
    EXPECT_EQ(cancelled.code, eErrUserAbort);
    EXPECT_EQ(Count(cancelled.calls, "lpfnReleaseComposite"), 1);
}

TEST_F(LmdEncode, ProgressStepsAndCancel) {
    CTempDir dir;
    SEncodeCase e;
    e.setup = [](CTestHost& h) { SProgressLog::Hook(h.Request().Status); };
    SEncoded out = Encode(e, dir);
    ASSERT_EQ(out.code, eErrNone);
    // The four steps: block 0, block 10, block 1 and the one after the table bank.
    EXPECT_EQ(SProgressLog::Get().values.size(), 4u);

    // A cancel after block 0 removes the new file.
    CTempDir fresh;
    e.setup = [](CTestHost& h) { SProgressLog::Hook(h.Request().Status, 1); };
    out = Encode(e, fresh);
    // The folder is new, so there is no earlier target to fall back on: after a cancel nothing may
    // remain in it.
    EXPECT_EQ(out.code, eErrUserAbort);
    EXPECT_FALSE(out.exists);
    EXPECT_TRUE(out.folder.empty());
    // The steps of blocks 10 and 1 are examined; that after the table bank is not.
    for (int at : {2, 3}) {
        e.setup = [at](CTestHost& h) { SProgressLog::Hook(h.Request().Status, at); };
        out = Encode(e, fresh);
        EXPECT_EQ(out.code, eErrUserAbort) << at;
    }
    // The fourth step also answers with a cancel, yet the encode succeeds, because the result of
    // that step is not looked at.
    e.setup = [](CTestHost& h) { SProgressLog::Hook(h.Request().Status, 4); };
    out = Encode(e, fresh);
    EXPECT_EQ(out.code, eErrNone);
}

TEST_F(LmdEncode, WriteFailuresRemoveTheNewFile) {
    // The second argument of the file is how many writes succeed before one fails. Failing at 0,
    // 1, 2 and 3 covers the stages of this small document, and each must leave the folder empty.
    for (int writes = 0; writes < 4; ++writes) {
        CTempDir dir;
        // Uses the same name that Encode looks for, so that its folder listing covers this file.
        CFailingDiskFile file(dir.File("target.lmd").c_str(), writes);
        const SEncoded out = Encode(SEncodeCase(), dir, nullptr, &file);
        EXPECT_EQ(out.code, eErrFileWrite) << writes;
        EXPECT_TRUE(out.folder.empty()) << writes;
    }
}

// --- The in-place update of the settings block --------------------------------

namespace {

// Stands in for the settings block's writer: `size` bytes of `fill` behind the chunk size.
uint32_t g_nPlannedSize = 34;
// Is handed over as a plain function pointer and can capture nothing, so the wanted size comes
// through g_nPlannedSize, which a test sets before the call. A size of 0 means there is nothing to
// write and returns false. Other sizes must be at least 4, because the size field is written over
// the first four bytes.
bool TestPlanner(const SEncodeParms&, uint16_t, std::vector<uint8_t>& body) {
    if (g_nPlannedSize == 0) return false;
    body.assign(g_nPlannedSize, 0x5A);
    StoreLE32(body.data(), g_nPlannedSize);
    return true;
}

// Makes a body of the same form as the planner's. With the fill 0x5A it equals the planner's
// output for that size; the tests use other fills for old content, so an update can be told from
// no change.
Bytes Settings(uint32_t size, uint8_t fill) {
    Bytes body(size, fill);
    StoreLE32(body.data(), size);
    return body;
}

}  // namespace

TEST_F(LmdEncode, FailedOrCancelledEncodeLeavesAnExistingTargetWhole) {
    // Differs from the new document in version, length and blocks, so even a partly overwritten
    // target would not compare equal.
    const Bytes existing = Document(7, SAttributes(), Block(40, Bytes(100, 9)));
    for (int writes = 0; writes < 4; ++writes) {
        CTempDir dir;
        const std::string path = dir.File("target.lmd");
        kff_test::WriteBytes(path, existing);
        CFailingDiskFile file(path.c_str(), writes);
        const SEncoded out = Encode(SEncodeCase(), dir, nullptr, &file);
        EXPECT_EQ(out.code, eErrFileWrite) << writes;
        // The same failures as for a new file, but here the old document must survive complete and
        // must not be removed.
        EXPECT_EQ(out.bytes, existing) << writes;
        EXPECT_EQ(out.folder, std::vector<std::string>{"target.lmd"}) << writes;
    }
    CTempDir dir;
    SEncodeCase e;
    e.setup = [](CTestHost& h) { SProgressLog::Hook(h.Request().Status, 1); };
    const SEncoded out = Encode(e, dir, &existing);
    EXPECT_EQ(out.code, eErrUserAbort);
    EXPECT_EQ(out.bytes, existing);
    EXPECT_EQ(out.folder, std::vector<std::string>{"target.lmd"});

    // The settings block rewritten with the whole document, failing on the way.
    const Bytes withSettings = Document(8, SAttributes(), Block(11, Bytes{30, 0, 0, 0, 0, 0}));
    // Two writes: what comes before the block, and the block (nothing follows it).
    for (int writes = 0; writes < 2; ++writes) {
        CTempDir folder;
        const std::string path = folder.File("doc.lmd");
        kff_test::WriteBytes(path, withSettings);
        CFailingDiskFile file(path.c_str(), writes);
        g_nPlannedSize = 34;
        // The update reports failure by throwing and not by a returned code, so the test calls it
        // directly inside the check.
        EXPECT_THROW(lmd::UpdateSettingsInPlace(file, SEncodeParms(), &TestPlanner), CQException) << writes;
        EXPECT_EQ(kff_test::ReadBytes(path), withSettings) << writes;
        EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"doc.lmd"}) << writes;
    }
}

TEST_F(LmdEncode, SettingsRewrittenInPlace) {
    const Bytes layers = Block(3, Block(4, Bytes(20, 7)));
    // Puts the settings in front of the layer bank, so that a block of another length also moves
    // the bytes behind it. The expected documents show that these bytes must arrive unchanged.
    auto document = [&](uint16_t version, const Bytes& settings) {
        Bytes more = settings;
        Append(more, layers);
        return Document(version, SAttributes(), more);
    };
    const Bytes block34 = Block(11, Settings(34, 0x11));
    const Bytes block30 = Block(11, Settings(30, 0x11));
    // Three ways to store the block: over the old one when the length is the same, by writing the
    // document again when it differs, and behind the last block when there is none. In the damaged
    // walk 36 + 56 is the end of block 0, so offset 2 from there is the third byte of the settings
    // block's marker. A single stray byte behind the last block is enough to refuse adding one.
    const struct {
        const char* name;
        Bytes before;
        uint32_t planned;
        QuorErrorCode code;
        Bytes after;
    } cases[] = {
        {"same room: overwritten where it stands", document(8, block34), 34, eErrNone,
         document(8, Block(11, Settings(34, 0x5A)))},
        {"another length: the document is written again", document(8, block30), 34, eErrNone,
         document(8, Block(11, Settings(34, 0x5A)))},
        {"no block yet: added at the end", document(7, {}), 34, eErrNone,
         [&] { Bytes b = document(7, {}); Append(b, Block(11, Settings(34, 0x5A))); return b; }()},
        {"nothing to write", document(8, block34), 0, eErrNone, document(8, block34)},
        {"a damaged block walk", [&] { Bytes b = document(8, block34); b[36 + 56 + 2] = 'X'; return b; }(), 34,
         eErrBadNativeData, {}},
        {"no block, bytes after the last one", [&] { Bytes b = document(8, {}); b.push_back(0); return b; }(), 34,
         eErrBadNativeData, {}},
        {"version 3 frames its blocks otherwise", document(3, block34), 34, eErrBadNativeData, {}},
        {"not a document", Bytes(80, 1), 34, eErrBadNativeData, {}},
    };
    for (const auto& c : cases) {
        CTempDir dir;
        const std::string path = dir.File("doc.lmd");
        kff_test::WriteBytes(path, c.before);
        CQFileDisk file(path.c_str());
        // The planner reads this global, so it must be set anew for each case before the update
        // runs.
        g_nPlannedSize = c.planned;
        QuorErrorCode code = eErrNone;
        try {
            lmd::UpdateSettingsInPlace(file, SEncodeParms(), &TestPlanner);
        } catch (const CQException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, c.code) << c.name;
        // After a refusal the file must equal what it was before, so the after column stays empty
        // in those rows.
        EXPECT_EQ(kff_test::ReadBytes(path), c.code == eErrNone ? c.after : c.before) << c.name;
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"doc.lmd"}) << c.name;
    }
}

// Through the entry: only the parameters are fetched, and with an all-zero
// settings area the document stays as it was.
TEST_F(LmdEncode, InPlaceUpdateThroughTheEntry) {
    // The old block is filled with 1s, so rewriting it with the host's empty settings would change
    // the bytes.
    const Bytes existing = Document(8, SAttributes(), Block(11, Settings(34, 1)));
    for (auto entry : {&EncodeLMD, &EncodeLMD6}) {
        CTempDir dir;
        SEncodeCase e;
        e.entry = entry;
        e.setup = [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantUpdateInPlace, true); };
        const SEncoded out = Encode(e, dir, &existing);
        EXPECT_EQ(out.code, eErrNone);
        EXPECT_EQ(out.bytes, existing);
        // The attributes are not asked for, which shows that the entry returned after the update
        // and did not go on to encode the document.
        EXPECT_EQ(Count(out.calls, "lpfnGetGraphicAttributes"), 0);
    }
    CTempDir dir;
    SEncodeCase e;
    e.setup = [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantUpdateInPlace, true); };
    // The parameters still ask for version 8, so the refusal comes from the version in the file on
    // disk. It is given although the settings are empty and there would be nothing to write.
    const Bytes version3 = Document(3);
    const SEncoded out = Encode(e, dir, &version3);
    EXPECT_EQ(out.code, eErrBadNativeData);
    EXPECT_EQ(out.bytes, version3);
}
