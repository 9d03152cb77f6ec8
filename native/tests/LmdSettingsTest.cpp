// The settings blocks (11 and 27) and the colour profile block (32): their
// bytes from the format's numbers, both ways; the in-place rewrite of the
// settings; hostile profile blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/host/ImageRecords.h"
#include "native/lmdr.h"
#include "native/lmdw.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/colormgr/ColorManager.h"
#include "tests/support/ColorProfiles.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

// Drives whole encodes and decodes through a test host and compares the resulting bytes and
// delivered parameters with hand-built blocks. Encode turns a parameter setup into a file on disk,
// and BlocksAfterAttributes cuts out the stretch of blocks under test. Decode runs a file held in
// memory and records what the host was handed. SettingsChunk34 and ProfileBody build the expected
// or damaged content of blocks 11 and 32. The colour manager is a process-wide singleton, so a
// test that embeds a profile must set its colour directory and working profile before it calls
// Encode.
class LmdSettings : public CColorManagerTest {};

// Outcome of one decode. If the decode fails before the parameters are delivered, parms and
// profileInForce keep their defaults, so callers check code before they look at the other members.
struct SDecoded {
    QuorErrorCode code = eErrNone;
    SEncodeParms parms;  // as the second delivery carried it
    SDecodeReport report{};
    bool profileInForce = false;  // the colour manager held a document profile at the delivery
};

// Runs DecodeLMD over the bytes and hands back the error code instead of asserting it, because
// many cases expect a refusal. The leak check applies to refused files too.
SDecoded Decode(const Bytes& bytes) {
    SDecoded d;
    CTestHost host;
    CBytesFile file(bytes);
    host.Request().pFile = &file;
    CollectWarnings(host, d.report);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    // A later delivery overwrites an earlier one, so the struct ends up with the last. The colour
    // manager has to be asked inside this callback: once the decode has returned, it no longer
    // holds the document's profile.
    host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, [&](SEncodeParms* p) {
                d.parms = *p;
                d.profileInForce = CColorManager::Instance()->LMDColorProfile();
                return CErrorAutoThrow();
            });
    d.code = DecodeLMD(&host.Request()).GetCode();
    EXPECT_EQ(host.LeakReport(), "");
    return d;
}

using ParmsSetup = std::function<void(SEncodeParms&)>;

// Encodes a document without layers whose host hands these parameters.
Bytes Encode(uint16_t version, const ParmsSetup& setup, CErrorAutoThrow (*entry)(tSFILEREQUEST*) = &EncodeLMD,
             const Bytes* existing = nullptr, bool inPlace = false, QuorErrorCode* code = nullptr) {
    // The temporary directory is declared before the disk file and so is destroyed after it. The
    // document is written and read back within its lifetime, and callers receive only the bytes.
    CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    // An in-place run needs a document to update, so the old bytes must be on disk before the
    // encoder is called.
    if (existing) kff_test::WriteBytes(path, *existing);
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, version, 9, LayerAttributes(24, false, 16777216, 0));
    // The setup runs after the version and compression are filled in, so a case can change
    // anything in the parameters, and an empty setup leaves them as the host supplied them. It is
    // captured by value together with the version.
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms,
            [version, setup](SEncodeParms* p) {
                p->nVersion = version;
                p->nCompression = 9;
                if (setup) setup(*p);
                return CErrorAutoThrow();
            });
    if (inPlace) host.SetAnswer(&tSFILECALLBACKS::lpfnWantUpdateInPlace, true);
    const QuorErrorCode result = entry(&host.Request()).GetCode();
    if (code) *code = result;
    // The result is stored through the pointer and also expected to be eErrNone here, so a failing
    // encode is reported even when the caller passes no pointer.
    EXPECT_EQ(result, eErrNone);
    EXPECT_EQ(host.LeakReport(), "");
    return kff_test::ReadBytes(path);
}

// The blocks between block 0 and the creator block (or the layer bank) of a written document.
Bytes BlocksAfterAttributes(const Bytes& file) {
    // Skips the 36 bytes in front of block 0, its 10-byte head and its 46 bytes of content, so the
    // walk starts at offset 92.
    const size_t start = 36 + 10 + 46;
    size_t at = start;
    // A block head is 10 bytes: a 4-byte mark, a 16-bit id at offset 4 and a 32-bit length at
    // offset 6 that leaves the head out. The condition checks that a whole head is left before it
    // reads the id, and stops at id 3 or 1.
    while (at + 10 <= file.size() && !((file[at + 4] == 3 || file[at + 4] == 1) && file[at + 5] == 0))
        at += 10 + LoadLE32(&file[at + 6]);
    // A stated length can carry the position past the end of the file, so the end of the copied
    // range is limited to the file size.
    return Bytes(file.begin() + long(start), file.begin() + long(std::min(at, file.size())));
}

// Builds the long form: 4 bytes of size, 2 of setting and seven 4-byte elements, 4 + 2 + 28 = 34.
// The parameters stand in file order, so element 4 comes after 6 and lies at offset 30. The
// setting is fixed at 1, and tests that need another value patch byte 4.
Bytes SettingsChunk34(uint32_t e0, uint32_t e1, uint32_t e2, uint32_t e3, uint32_t e5, uint32_t e6, uint32_t e4) {
    Bytes b;
    Put32(b, 34);
    Put16(b, 1);
    for (uint32_t v : {e0, e1, e2, e3, e5, e6, e4}) Put32(b, v);
    return b;
}

// Builds the content of block 32. The chunk covers its own size, the name length, the name and the
// profile size, 4 + 2 + n + 4 = 10 + n, and the profile bytes follow outside it. A negative
// override means the true value is used. The overrides are 64 bits wide so that 0xFFFFFFFF can be
// passed without being taken for -1.
Bytes ProfileBody(const std::string& name, const Bytes& profile, int64_t sizeField = -1, int64_t chunkSize = -1,
                  int64_t nameLength = -1) {
    Bytes b;
    Put32(b, chunkSize < 0 ? uint32_t(10 + name.size()) : uint32_t(chunkSize));
    Put16(b, nameLength < 0 ? uint32_t(name.size()) : uint32_t(nameLength));
    b.insert(b.end(), name.begin(), name.end());
    Put32(b, sizeField < 0 ? uint32_t(profile.size()) : uint32_t(sizeField));
    Append(b, profile);
    return b;
}

}  // namespace

// Block 11 and 27 read from their tabled bytes: element 4 last, and replaced
// by 100 below 1; version 6 stores no element 4.
TEST_F(LmdSettings, SettingsAndValuePairFixturesAreRead) {
    const Bytes chunk34 = {34, 0, 0, 0, 7,    0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0,
                           0,  4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 150, 0, 0, 0};
    // Ties the typed bytes to the builder that other tests rely on. The builder writes 1 as the
    // setting, so byte 4 is patched to the 7 used here.
    ASSERT_EQ(chunk34, [] { Bytes b = SettingsChunk34(1, 2, 3, 4, 5, 6, 150); b[4] = 7; return b; }());
    const Bytes pair = {12, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    Bytes zeroElement4 = chunk34;
    // Offset 30 is the low byte of element 4. Its value 150 fits in that byte, so clearing it
    // makes the whole element 0.
    zeroElement4[30] = 0;
    // The version decides which form is expected, not the chunk's own size: 30 bytes are accepted
    // in version 6 and refused in version 7. The last two cases break one length at a time, first
    // the size inside the chunk, then the length of the block around it.
    const struct {
        const char* name;
        uint16_t version;
        Bytes blocks;
        QuorErrorCode code;
        int32_t element4;
    } cases[] = {
        {"version 8, 34 bytes", 8, Block(11, chunk34), eErrNone, 150},
        {"version 7, element 4 of 0 reads 100", 7, Block(11, zeroElement4), eErrNone, 100},
        {"version 6, 30 bytes", 6, Block(11, [&] { Bytes b = Prefix(chunk34, 30); b[0] = 30; return b; }()), eErrNone,
         0},
        {"version 7 with the 30-byte form", 7, Block(11, [&] { Bytes b = Prefix(chunk34, 30); b[0] = 30; return b; }()),
         eErrBadNativeData, 0},
        {"chunk size below the form", 8, Block(11, [&] { Bytes b = chunk34; b[0] = 30; return b; }()),
         eErrBadNativeData, 0},
        {"block shorter than the form", 8, Block(11, Prefix(chunk34, 20)), eErrBadNativeData, 0},
    };
    for (const auto& c : cases) {
        Bytes more = c.blocks;
        // The value pair follows in the refused cases too, so a reader that wrongly skipped a bad
        // settings block would find valid data after it and return success.
        Append(more, Block(27, pair));
        const Bytes file = Document(c.version, SAttributes(), more);
        WriteSeed(std::string("settings_v") + char('0' + c.version), file);
        const SDecoded d = Decode(file);
        ASSERT_EQ(d.code, c.code) << c.name;
        if (c.code != eErrNone) continue;
        EXPECT_EQ(d.parms.wNativeSetting, 7) << c.name;
        // Listed by array index, while the file order is 0, 1, 2, 3, 5, 6, 4. A reader that filled
        // the array straight through would put 5 at index 4 and fail here.
        const int32_t expected[7] = {1, 2, 3, 4, c.element4, 5, 6};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(d.parms.adwNativeSettings[i], expected[i]) << c.name << " " << i;
        EXPECT_EQ(d.parms.dwNativeValue1, 0u) << c.name;
        EXPECT_EQ(d.parms.dwNativeValue2, 7u) << c.name;
    }
    // Two ways to break the 12-byte pair: the first cuts the block to 8 bytes while the chunk
    // still states 12, the second keeps the 12 bytes but states 8.
    for (const Bytes& bad : {Block(27, Prefix(pair, 8)), Block(27, [&] { Bytes b = pair; b[0] = 8; return b; }())})
        EXPECT_EQ(Decode(Document(8, SAttributes(), bad)).code, eErrBadNativeData);
}

// What the writer stores for the settings area and the value pair.
TEST_F(LmdSettings, SettingsAndValuePairAreWrittenAsTabled) {
    const auto values = [](SEncodeParms& p) {
        p.wNativeSetting = 9;
        const int32_t e[7] = {1, 2, 3, 4, 150, 5, 6};
        std::memcpy(p.adwNativeSettings, e, sizeof e);
    };
    // The short form is the long one without its last 4 bytes, which hold element 4. The size byte
    // must then say 30, and byte 4 carries the host's setting of 9, because version 6 stores that
    // value as it is.
    Bytes chunk30 = Prefix(SettingsChunk34(1, 2, 3, 4, 5, 6, 0), 30);
    chunk30[0] = 30;
    chunk30[4] = 9;
    // The block is left out when there is nothing to store. One character at index 512 of the text
    // is enough to bring it in, though the text itself does not appear in the block. In versions 7
    // and 8 the setting is written as 1 whatever the host gave, 9 in the version 8 case.
    const struct {
        const char* name;
        uint16_t version;
        ParmsSetup setup;
        Bytes blocks;
    } cases[] = {
        {"all zero: nothing", 8, nullptr, {}},
        {"version 8: the long form, the setting as 1", 8, values, Block(11, SettingsChunk34(1, 2, 3, 4, 5, 6, 150))},
        {"version 6: the short form keeps the setting", 6, values, Block(11, chunk30)},
        {"only the text: zeros, the setting as 1", 7, [](SEncodeParms& p) { p.szNativeSettingText[512] = 'x'; },
         Block(11, SettingsChunk34(0, 0, 0, 0, 0, 0, 0))},
        {"value pair 0 and 7", 8, [](SEncodeParms& p) { p.dwNativeValue2 = 7; },
         Block(27, {12, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BlocksAfterAttributes(Encode(c.version, c.setup)), c.blocks) << c.name;
        // For version 8 parameters the version-6 entry point must produce the same settings
        // blocks, so the choice of form follows the version in the parameters and not the function
        // called.
        if (c.version == 8) {
            EXPECT_EQ(BlocksAfterAttributes(Encode(c.version, c.setup, &EncodeLMD6)), c.blocks) << c.name;
        }
    }
}

// Rewriting the settings of a written document touches its block 11 only.
TEST_F(LmdSettings, InPlaceRewriteChangesOnlyTheSettingsBlock) {
    kff_test::CTempDir folder;
    const std::vector<uint8_t> profile = kff_test::LinearProfile(kff_test::kP3, "Wide primaries");
    ASSERT_TRUE(kff_test::WriteBytes(folder.File("wide.icc"), profile));
    CColorManager::Instance()->SetColorDirectory(folder.Path().c_str());
    ASSERT_TRUE(CColorManager::Instance()->SetWorkingProfileName("wide.icc"));
    // The first document carries blocks 11, 27 and 32, so the rewrite has neighbours that it could
    // damage.
    const Bytes before = Encode(8, [](SEncodeParms& p) {
        p.bEmbedProfile = 1;
        p.adwNativeSettings[0] = 11;
        p.dwNativeValue1 = 5;
    });
    // The second host asks for version 7, no profile and no value pair. The file keeps what it has
    // of these; from the new parameters only the settings are taken over.
    const Bytes after = Encode(7, [](SEncodeParms& p) { p.adwNativeSettings[6] = -2; }, &EncodeLMD, &before, true);
    ASSERT_EQ(after.size(), before.size());
    // Element 0 held 11 and is now 0, so the block is replaced as a whole and not merged. The
    // value -2 for element 6 is stored as 0xFFFFFFFE.
    const Bytes newBlock = Block(11, SettingsChunk34(0, 0, 0, 0, 0, 0xFFFFFFFE, 0));
    size_t at = 0;
    // Searches for the mark and id 11 instead of walking the blocks. The bound i + 6 keeps the
    // read of the id's second byte inside the file.
    for (size_t i = 0; i + 6 <= before.size(); ++i)
        if (before[i] == '~' && before[i + 1] == 'B' && before[i + 4] == 11 && before[i + 5] == 0) at = i;
    // Offset 0 doubles as "not found", which works because the file begins with its header and not
    // with a block.
    ASSERT_NE(at, 0u);
    for (size_t i = 0; i < before.size(); ++i) {
        if (i >= at && i < at + newBlock.size())
            EXPECT_EQ(after[i], newBlock[i - at]) << i;
        else
            EXPECT_EQ(after[i], before[i]) << i;
    }
    // A version-6 document keeps its short form whatever version the host asks for.
    const Bytes v6 = Encode(6, [](SEncodeParms& p) { p.adwNativeSettings[0] = 1; });
    // Writing the 34-byte form here would need 4 more bytes than the old block has and would
    // overwrite the head of what follows.
    const Bytes v6After = Encode(8, [](SEncodeParms& p) { p.adwNativeSettings[0] = 2; }, &EncodeLMD, &v6, true);
    ASSERT_EQ(v6After.size(), v6.size());
    EXPECT_EQ(BlocksAfterAttributes(v6After), [] {
        Bytes b = Prefix(SettingsChunk34(2, 0, 0, 0, 0, 0, 0), 30);
        b[0] = 30;
        b[4] = 0;
        return Block(11, b);
    }());
}

// Block 32 from the tabled numbers: a 4-character name gives chunk 14 and a
// block of 10 + 4 + s; an empty name a chunk of 10.
TEST_F(LmdSettings, ProfileBlockIsWrittenAsTabled) {
    kff_test::CTempDir folder;
    const std::vector<uint8_t> profile = kff_test::LinearProfile(kff_test::kP3, "wide");
    ASSERT_TRUE(kff_test::WriteBytes(folder.File("wide.icc"), profile));
    CColorManager* manager = CColorManager::Instance();
    manager->SetColorDirectory(folder.Path().c_str());
    ASSERT_TRUE(manager->SetWorkingProfileName("wide.icc"));
    const auto embed = [](SEncodeParms& p) { p.bEmbedProfile = 1; };
    // The mark, id 32 and a length of 14 plus the profile size, which counts the chunk and the
    // profile but not this 10-byte head.
    Bytes expected = {'~', 'B', 'K', 0, 32, 0};
    Put32(expected, uint32_t(14 + profile.size()));
    Append(expected, {14, 0, 0, 0, 4, 0, 'w', 'i', 'd', 'e'});
    Put32(expected, uint32_t(profile.size()));
    Append(expected, profile);
    EXPECT_EQ(BlocksAfterAttributes(Encode(8, embed)), expected);
    EXPECT_EQ(BlocksAfterAttributes(Encode(7, embed)), expected);
    // Version 6, the version-6 writer, or no wish to embed: no block.
    EXPECT_EQ(BlocksAfterAttributes(Encode(6, embed)), Bytes());
    EXPECT_EQ(BlocksAfterAttributes(Encode(8, embed, &EncodeLMD6)), Bytes());
    EXPECT_EQ(BlocksAfterAttributes(Encode(8, nullptr)), Bytes());
    // A working space named beyond the member is cut to 62 bytes.
    const std::string longName(80, 'L');
    ASSERT_TRUE(kff_test::WriteBytes(folder.File("long.icc"), kff_test::LinearProfile(kff_test::kP3, longName.c_str())));
    ASSERT_TRUE(manager->SetWorkingProfileName("long.icc"));
    const Bytes cut = BlocksAfterAttributes(Encode(8, embed));
    // The name begins at offset 16, after 10 bytes of block head, 4 of chunk size and 2 of name
    // length. The check comes first because the next lines use iterators up to offset 78.
    ASSERT_GE(cut.size(), 16u + 62u);
    // The chunk size is 10 + 62 = 72, so it is computed from the cut name and not from the 80
    // characters. The stored name is the one inside the profile; the file is called long.icc.
    EXPECT_EQ(Bytes(cut.begin() + 10, cut.begin() + 16), (Bytes{72, 0, 0, 0, 62, 0}));
    EXPECT_EQ(std::string(cut.begin() + 16, cut.begin() + 78), std::string(62, 'L'));
}

// A document with settings, values and a profile reads back field for field.
TEST_F(LmdSettings, SettingsValuesAndProfileRoundTrip) {
    kff_test::CTempDir folder;
    const std::vector<uint8_t> profile = kff_test::LinearProfile(kff_test::kP3, "Wide primaries");
    ASSERT_TRUE(kff_test::WriteBytes(folder.File("Wide primaries"), profile));
    CColorManager::Instance()->SetColorDirectory(folder.Path().c_str());
    ASSERT_TRUE(CColorManager::Instance()->SetWorkingProfileName("Wide primaries"));
    // Uses -1 and the largest 32-bit value to show that the elements survive with sign and full
    // range. Element 4 is 250, which is not below 1 and so is not replaced by 100 on reading.
    const int32_t e[7] = {-1, 0x7FFFFFFF, 3, 4, 250, 6, 7};
    for (uint16_t version : {6, 7, 8}) {
        const Bytes file = Encode(version, [&](SEncodeParms& p) {
            p.bEmbedProfile = 1;
            p.wNativeSetting = 1;
            std::memcpy(p.adwNativeSettings, e, sizeof e);
            p.dwNativeValue1 = 0xDEADBEEF;
            p.dwNativeValue2 = 2;
        });
        const SDecoded d = Decode(file);
        ASSERT_EQ(d.code, eErrNone) << version;
        EXPECT_EQ(d.parms.wNativeSetting, 1) << version;
        // Version 6 has no room for element 4, so it comes back as 0 while the other six elements
        // match.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(d.parms.adwNativeSettings[i], version == 6 && i == 4 ? 0 : e[i]) << version << " " << i;
        EXPECT_EQ(d.parms.dwNativeValue1, 0xDEADBEEFu);
        EXPECT_EQ(d.parms.dwNativeValue2, 2u);
        // The wish to embed is not given back to the host: the delivered flag is 0 even where the
        // document did carry a profile.
        EXPECT_EQ(d.parms.bEmbedProfile, 0);
        EXPECT_STREQ(d.parms.szProfileName, version == 6 ? "" : "Wide primaries");
        EXPECT_EQ(d.parms.nProfileSize, version == 6 ? 0u : profile.size());
        EXPECT_EQ(d.profileInForce, version != 6);
        // The bytes went to the colour manager, which the decode left without them.
        EXPECT_EQ(d.parms.aProfileData.Get(), nullptr);
        EXPECT_FALSE(CColorManager::Instance()->LMDColorProfile());
    }
}

// Hostile profile blocks: refused when the frame is wrong, dropped with a
// warning when the bytes are no profile; the name is cut to fit its member.
TEST_F(LmdSettings, HostileProfileBlocks) {
    const std::vector<uint8_t> profile = kff_test::LinearProfile(kff_test::kSRGB, "Plain");
    const std::string longName(300, 'n');
    Bytes garbage(200, 0x41);
    // Half a profile whose size field states that same half. The frame is therefore consistent,
    // and only a look at the profile's contents can reject it.
    Bytes truncated = Prefix(profile, profile.size() / 2);
    // A name of 3 needs a chunk of 13, so 12 is refused. The 600-character name sits in a
    // consistent chunk of 610 and fails on the limit of 512 alone. A stated size one byte too
    // large is enough for a refusal.
    const struct {
        const char* name;
        Bytes body;
        QuorErrorCode code;
        uint32_t warning;  // 0: none
        const char* storedName;
        size_t size;
    } cases[] = {
        {"a good profile", ProfileBody("doc", profile), eErrNone, 0, "doc", profile.size()},
        {"no name: a chunk of 10", ProfileBody("", profile), eErrNone, 0, "", profile.size()},
        {"a name longer than the member", ProfileBody(longName, profile), eErrNone, 0, "", profile.size()},
        {"bytes that are no profile", ProfileBody("x", garbage), eErrNone, 734, "", 0},
        {"a profile cut short inside its block", ProfileBody("x", truncated), eErrNone, 734, "", 0},
        {"an empty profile", ProfileBody("x", {}), eErrNone, 734, "", 0},
        {"chunk below 10", ProfileBody("", profile, -1, 8), eErrBadNativeData, 0, "", 0},
        {"name past the chunk", ProfileBody("abc", profile, -1, 12), eErrBadNativeData, 0, "", 0},
        {"name length above 512", ProfileBody(std::string(600, 'a'), profile), eErrBadNativeData, 0, "", 0},
        {"profile size past the block", ProfileBody("x", profile, int64_t(profile.size()) + 1), eErrBadNativeData, 0,
         "", 0},
        {"profile size of 4 GiB", ProfileBody("x", profile, 0xFFFFFFFF), eErrBadNativeData, 0, "", 0},
        {"name length of 65535", ProfileBody("x", profile, -1, -1, 0xFFFF), eErrBadNativeData, 0, "", 0},
    };
    for (const auto& c : cases) {
        const Bytes file = Document(8, SAttributes(), Block(32, c.body));
        const SDecoded d = Decode(file);
        ASSERT_EQ(d.code, c.code) << c.name;
        if (c.code != eErrNone) continue;
        EXPECT_EQ(d.report.nWarnings, c.warning ? 1u : 0u) << c.name;
        if (c.warning) {
            EXPECT_EQ(d.report.dwWarnings[0], c.warning) << c.name;
        }
        // Picks out the 300-character name by the size of its body, 10 + 300 + s against a
        // threshold of 300 + s. The 600-character case also exceeds it but has already left the
        // loop body with its error code. The expected name is the first 62 characters.
        const std::string stored = c.body.size() > longName.size() + profile.size() ? std::string(62, 'n')
                                                                                     : c.storedName;
        EXPECT_EQ(std::string(d.parms.szProfileName), stored) << c.name;
        // With 62 characters kept, index 62 must hold the terminating zero.
        EXPECT_EQ(d.parms.szProfileName[62], 0) << c.name;
        EXPECT_EQ(d.parms.nProfileSize, c.size) << c.name;
        EXPECT_EQ(d.profileInForce, c.warning == 0) << c.name;
    }
    // The file ends inside the block: nothing is allocated for the stated size.
    Bytes cut = Document(8, SAttributes(), Block(32, ProfileBody("x", profile)));
    // The block head still states the full length, so the shortage shows up as a read error and
    // not as bad native data.
    cut.resize(cut.size() - 100);
    EXPECT_EQ(Decode(cut).code, eErrFileRead);
    WriteSeed("profile_v8", Document(8, SAttributes(), Block(32, ProfileBody("doc", profile))));
    WriteSeed("profile_garbage", Document(8, SAttributes(), Block(32, ProfileBody("x", garbage))));
}
