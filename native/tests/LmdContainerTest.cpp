// The container: the file header both ways, block and chunk framing with
// their bounds, fields, the block walk and the writer's progress steps.
#include <gtest/gtest.h>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "native/lmdcontainer.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;

namespace {

// Drives the lmd container functions over byte strings built in memory and compares the outcome
// with literal bytes, file positions and error codes. A reading test wraps its bytes in SReader,
// calls the function, often through CodeOf, which turns a thrown CQException into its code, and
// then checks where the file stands. A writing test lets the functions fill a CQFileMemory and
// compares what Written copies out with bytes from helpers such as Block and Field. The progress
// tests watch a CStatusControl, partly through the shared SProgressLog, which is unhooked again
// afterwards.
class LmdContainer : public kff_test::CNoLeakTest {};

// An open read context over bytes.
struct SReader {
    // The context points at the file member of this same object, so a reader has to stay where it
    // was built. The file is opened before its size is taken, because the context needs that size
    // as a bound for chunks.
    explicit SReader(Bytes bytes) : file(std::move(bytes)) {
        file.Open(vcQFile::eOpenRead);
        context.pFile = &file;
        context.dwFileSize = file.GetFileSize();
    }
    CBytesFile file;
    lmd::SLmdDecodeContext context;
};

// Runs f and gives the code of the CQException it throws, or eErrNone when it returns. Other
// exception types pass through and fail the test. A value f computes has to leave through a
// captured variable.
QuorErrorCode CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CQException& e) {
        return e.GetCode();
    }
    return eErrNone;
}

// What a memory file holds after a write.
Bytes Written(CQFileMemory& file) {
    const uint32_t size = file.GetFileSize();
    const uint8_t* p = file.GetTempMemPtr();
    // The bytes are copied, so the result stays valid after the file is gone.
    return Bytes(p, p + size);
}

}  // namespace

// The header byte for byte, as the format's table gives it.
TEST_F(LmdContainer, FileHeaderIsWrittenByteExact) {
    const Bytes expected = {
        0x4C, 0x75, 0x6D, 0x6F, 0x72, 0x61, 0x20, 0x41, 0x72, 0x74, 0x64, 0x65,  // "Lumora Arde"
        0x73, 0x6B, 0x20, 0x49, 0x6D, 0x61, 0x67, 0x65, 0x20, 0x46, 0x69, 0x6C,  // "sk Image Fil"
        0x65, 0x0A, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  // "e\n", 1A, 0, 0 x 4, 8, 0
    };
    CQFileMemory file(vcQFile::eOpenWrite);
    lmd::WriteFileHeader(file, 8);
    EXPECT_EQ(Written(file), expected);
    // The Header helper is held to the same literal bytes, since the other tests build their input
    // with it.
    EXPECT_EQ(Header(8), expected);
}

TEST_F(LmdContainer, FileHeaderChecks) {
    Bytes badSignature = Header(7);
    // Each damaged copy differs from a good version 7 header in one place, so a refusal can have
    // just one cause. Index 5 is the last letter of the first word, 26 the 0x1A byte and 27 the
    // zero after it. The cut copy has 35 of 36 bytes and so fails as a read error, not as bad
    // data.
    badSignature[5] = 'b';
    Bytes noEof = Header(7);
    noEof[26] = 0x1B;
    Bytes noZero = Header(7);
    noZero[27] = 0x20;
    Bytes cut = Header(7);
    cut.pop_back();
    const struct {
        const char* name;
        Bytes bytes;
        QuorErrorCode code;
        uint16_t version;
    } cases[] = {
        {"version 3", Header(3), eErrNone, 3},
        {"version 8", Header(8), eErrNone, 8},
        {"bytes 28 to 31 are not checked", Header(6, 0, 0xDEADBEEF), eErrNone, 6},
        {"minor version 1", Header(7, 1), eErrBadNativeData, 0},
        {"major version 2", Header(2), eErrBadNativeData, 0},
        {"major version 9", Header(9), eErrBadNativeData, 0},
        {"major version 0", Header(0), eErrBadNativeData, 0},
        {"signature text", badSignature, eErrBadNativeData, 0},
        {"end-of-file mark", noEof, eErrBadNativeData, 0},
        {"zero after the mark", noZero, eErrBadNativeData, 0},
        {"35 bytes", cut, eErrFileRead, 0},
        {"empty", Bytes(), eErrFileRead, 0},
    };
    for (const auto& c : cases) {
        SReader r(c.bytes);
        uint8_t copy[36] = {};
        // Stays 0 when CheckFileHeader throws, because the assignment in the lambda is then not
        // reached. The failing rows therefore expect version 0.
        uint16_t version = 0;
        EXPECT_EQ(CodeOf([&] { version = lmd::CheckFileHeader(r.file, copy); }), c.code) << c.name;
        EXPECT_EQ(version, c.version) << c.name;
        if (c.code == eErrNone) {
            EXPECT_EQ(Bytes(copy, copy + 36), c.bytes) << c.name;
            // A good header leaves the file at byte 36, where the first block begins. Tests that
            // call CheckFileHeader and then walk the blocks depend on this.
            EXPECT_EQ(r.file.m_nPos, 36u) << c.name;
        }
    }
}

// Every chunk size is bounded by its block and the file before anything is allocated.
TEST_F(LmdContainer, BlockChunkBounds) {
    // Builds a chunk whose size field says one thing while the body holds another. Both numbers
    // include the four bytes of the size field: chunk(20, 20) is the field and 16 filler bytes,
    // and chunk(64, 20) claims 64 bytes but has 20.
    auto chunk = [](uint32_t size, size_t have) {
        Bytes b;
        Put32(b, size);
        b.resize(have, 0x55);
        return b;
    };
    const struct {
        const char* name;
        // The third argument of Block, where given, is the body length the header states in place
        // of the real one. That separates the two bounds: chunk(24, 30) with 20 stated has enough
        // bytes in the file but breaks the body limit, while chunk(64, 20) with 64 stated fits the
        // body but runs past the file.
        Bytes bytes;  // block header and body
        QuorErrorCode code;
        uint32_t loaded;  // chunk size loaded, 0 for none
    } cases[] = {
        {"chunk fills the body", Block(9, chunk(20, 20)), eErrNone, 20},
        {"chunk shorter than the body", Block(9, chunk(12, 20)), eErrNone, 12},
        {"size 0 loads nothing", Block(9, chunk(0, 8)), eErrNone, 0},
        {"size 4: the size field alone", Block(9, chunk(4, 4)), eErrNone, 4},
        {"size 3 is inside its own field", Block(9, chunk(3, 8)), eErrBadNativeData, 0},
        {"size 1", Block(9, chunk(1, 8)), eErrBadNativeData, 0},
        {"size past the body", Block(9, chunk(24, 30), 20), eErrBadNativeData, 0},
        {"size past the file", Block(9, chunk(64, 20), 64), eErrBadNativeData, 0},
        {"4 GiB asked of a tiny file", Block(9, chunk(0xFFFFFFFF, 8), 0xFFFFFFFF), eErrBadNativeData, 0},
        {"body shorter than the size field", Block(9, Bytes{1, 0}), eErrFileRead, 0},
        {"header cut short", Bytes{'~', 'B', 'K', 0, 9, 0, 8}, eErrFileRead, 0},
        {"wrong marker", Bytes{'~', 'B', 'L', 0, 9, 0, 4, 0, 0, 0, 4, 0, 0, 0}, eErrFileRead, 0},
    };
    for (const auto& c : cases) {
        SReader r(c.bytes);
        lmd::SLmdBlockHeader header;
        // Taken after the reader exists, so the later comparison covers what ReadBlock itself
        // allocated.
        const int64_t before = BlocksNow();
        EXPECT_EQ(CodeOf([&] { lmd::ReadBlock(r.context, header); }), c.code) << c.name;
        EXPECT_EQ(lmd::ChunkSize(header.hBody), c.loaded) << c.name;
        if (c.code == eErrNone) {
            EXPECT_EQ(header.wBlockId, 9) << c.name;
            // The header takes 10 bytes: marker 4, id 2, length 4. ReadBlock stops behind the
            // chunk and not behind the body, so a 12 byte chunk in a 20 byte body ends at 22 with
            // 8 bytes still unread. With size 0 just the size field is consumed and the file
            // stands at 14.
            EXPECT_EQ(r.file.m_nPos, 10u + (c.loaded ? c.loaded : 4)) << c.name;
        }
        // The handle keeps the loaded chunk alive, so it has to be dropped before the block count
        // is compared. After a failed read the count must be back at its old value too.
        header.hBody = QMM_NULL;
        EXPECT_EQ(BlocksNow(), before) << c.name;
    }
}

// A long chunk is read in slices of 102400 bytes with a report after each,
// and a cancel in a slice frees what was allocated.
TEST_F(LmdContainer, ChunkSlicesProgressAndCancel) {
    for (uint32_t size : {102400u, 102401u, 250000u}) {
        Bytes body;
        Put32(body, size);
        body.resize(size, 7);
        SReader r(Block(5, body));
        CStatusControl status;
        SProgressLog::Hook(status);
        // The total is the file size because the reports are file positions: the last one equals
        // dwFileSize, which is 250010 for the largest chunk, 10 bytes of header included.
        status.SetTotal(static_cast<int>(r.context.dwFileSize));
        r.context.pStatus = &status;
        lmd::SLmdBlockHeader header;
        lmd::ReadBlock(r.context, header);
        // Division rounded up: 102400 gives 1 slice, 102401 gives 2 and 250000 gives 3. The size
        // field counts towards the slices, since 102401 needs a second one although 102397 bytes
        // follow the field.
        const size_t slices = (size + 102399) / 102400;
        EXPECT_EQ(SProgressLog::Get().values.size(), slices) << size;
        EXPECT_EQ(SProgressLog::Get().values.back(), int32_t(r.context.dwFileSize)) << size;
        EXPECT_EQ(lmd::ChunkSize(header.hBody), size);
    }
    Bytes body;
    Put32(body, 250000);
    body.resize(250000, 7);
    SReader r(Block(5, body));
    CStatusControl status;
    r.context.pStatus = &status;
    // The second argument makes the log ask for a cancel. The chunk needs three slices, so the
    // cancel arrives while memory for it is already held.
    SProgressLog::Hook(status, 2);
    lmd::SLmdBlockHeader header;
    EXPECT_EQ(CodeOf([&] { lmd::ReadBlock(r.context, header); }), eErrUserAbort);
    // An aborted read leaves the header without a body, so a caller cannot mistake a half-filled
    // chunk for a loaded one.
    EXPECT_FALSE(header.hBody);
    SProgressLog::Unhook();
}

TEST_F(LmdContainer, FurtherChunksAreBoundedByTheirBody) {
    // Two chunks in a row: 12 bytes at offset 0, made of the size field and 8 filler bytes, then a
    // bare size field of 0 at offset 12.
    Bytes b;
    Put32(b, 12);
    b.resize(12, 1);
    Put32(b, 0);
    const struct {
        const char* name;
        // The file position where the enclosing body ends, not a length. The chunk runs from 0 to
        // 12, so an end of 16 admits it and 11 does not.
        uint64_t end;
        uint32_t minimum;
        QuorErrorCode code;
    } cases[] = {
        {"fits", 16, 12, eErrNone},
        {"below the minimum", 16, 13, eErrBadNativeData},
        {"past the enclosing body", 11, 4, eErrBadNativeData},
    };
    for (const auto& c : cases) {
        SReader r(b);
        // 99 is a value no row expects, so the test notices if LoadChunk leaves the size
        // untouched. On failure it has to be set to 0, not kept.
        uint32_t size = 99;
        QmmHandle chunk;
        EXPECT_EQ(CodeOf([&] { chunk = lmd::LoadChunk(r.context, c.end, c.minimum, &size); }), c.code) << c.name;
        EXPECT_EQ(size, c.code == eErrNone ? 12u : 0u) << c.name;
    }
    SReader zero(b);
    // Size 0 is refused here even with a minimum of 0, whereas ReadBlock accepts it as a block
    // without a chunk. A caller that allows an absent chunk cannot leave that case to LoadChunk.
    zero.file.Seek(12, vcQFile::eSeekBegin);
    EXPECT_EQ(CodeOf([&] { lmd::LoadChunk(zero.context, 20, 0); }), eErrBadNativeData) << "size 0";
}

// Skipping moves by the body length; a body past the end of the file is a read error.
TEST_F(LmdContainer, SkipBlock) {
    Bytes file = Block(40, Bytes(20, 3));
    // The second block states 9 bytes but has 8. It starts at 30 and the file ends at 48, so
    // skipping it would lead to 49. Its header can still be read, and the error comes from
    // SkipBlock.
    Append(file, Block(41, Bytes(8, 4), 9));
    SReader r(file);
    lmd::SLmdBlockHeader header;
    lmd::ReadBlockHeader(r.file, header);
    lmd::SkipBlock(r.context, header);
    EXPECT_EQ(r.file.m_nPos, 30u);
    lmd::ReadBlockHeader(r.file, header);
    EXPECT_EQ(CodeOf([&] { lmd::SkipBlock(r.context, header); }), eErrFileRead);
}

// A field list never walks past its body, whatever the lengths say.
TEST_F(LmdContainer, FieldListBoundsAndWarnings) {
    const Bytes known = Field(1, Bytes{1, 2, 3, 4});
    const Bytes unknown = Field(77, Bytes{9, 9});
    Bytes fieldsWithUnknown = known;
    Append(fieldsWithUnknown, unknown);
    Append(fieldsWithUnknown, Field(78, Bytes{}));
    Bytes overrun = known;
    // In 32 bits 10 + 0xFFFFFFF8 becomes 2, which would look like a tiny field that fits. The
    // check has to hold without that wrap.
    Append(overrun, Field(2, Bytes(4, 0), 0xFFFFFFF8));  // 10 + length wraps a 32-bit count
    const struct {
        const char* name;
        Bytes body;
        // The known field takes 14 bytes, a 10 byte header and 4 of data, so a stated length of 13
        // or 12 cuts into the data. The mixed list is 14 + 12 + 10 = 36 bytes.
        uint32_t length;  // the body length the block states
        QuorErrorCode code;
        uint32_t warnings;
    } cases[] = {
        {"one known field", known, 14, eErrNone, 0},
        {"unknown fields warn once", fieldsWithUnknown, 36, eErrNone, 1},
        {"field length past the body", overrun, static_cast<uint32_t>(overrun.size()), eErrBadNativeData, 0},
        {"field header past the body", known, 13, eErrBadNativeData, 0},
        {"field data past the body", known, 12, eErrBadNativeData, 0},
        {"no field marker", Bytes{'~', 'F', 'X', 0, 1, 0, 0, 0, 0, 0}, 10, eErrFileRead, 0},
    };
    for (const auto& c : cases) {
        SReader r(c.body);
        r.context.oReport.Report().nWarningMode = 1;
        std::vector<uint32_t> values;
        // The callback's contract with ReadFieldList: true means the field was recognised and its
        // data read here, false leaves the data to the list walk, which passes over it and warns.
        // The file must not be moved before false is returned.
        auto reader = [&](const lmd::SLmdFieldHeader& h) {
            if (h.wFieldId != 1) return false;
            uint8_t v[4];
            lmd::ReadBytes(r.file, v, 4);
            values.push_back(LoadLE32(v));
            return true;
        };
        EXPECT_EQ(CodeOf([&] { lmd::ReadFieldList(r.context, c.length, reader); }), c.code) << c.name;
        EXPECT_EQ(r.context.oReport.Report().nWarnings, c.warnings) << c.name;
        if (c.warnings) {
            EXPECT_EQ(r.context.oReport.Report().dwWarnings[0], 342u) << c.name;
        }
        if (c.code == eErrNone) {
            EXPECT_EQ(values, std::vector<uint32_t>{0x04030201}) << c.name;
            // The walk ends exactly at the stated body length, also when the last fields were
            // unknown or had no data.
            EXPECT_EQ(r.file.m_nPos, c.length) << c.name;
        }
    }
}

// A 14 byte record is three 32-bit numbers and one 16-bit number. The test reads a field that is
// too short, one that is longer than the record, and then a following header to show that the
// position stayed right.
TEST_F(LmdContainer, Record14Fields) {
    Bytes record;
    Put32(record, 11);
    Put32(record, 22);
    Put32(record, 33);
    Put16(record, 0xBEEF);
    Bytes longer = record;
    longer.resize(20, 0xAA);
    Bytes file = Field(1, Bytes(10, 5));  // too short for the record: skipped whole
    Append(file, Field(1, longer));
    Append(file, Field(9, {}));
    SReader r(file);
    // Start values that show whether the short field writes anything: they must survive it
    // unchanged.
    uint32_t out[4] = {1, 2, 3, 4};
    lmd::SLmdFieldHeader h;
    lmd::ReadFieldHeader(r.file, h);
    lmd::ReadFieldRecord14(r.file, h, out);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[3], 4u);
    EXPECT_EQ(r.file.m_nPos, 20u);
    lmd::ReadFieldHeader(r.file, h);
    lmd::ReadFieldRecord14(r.file, h, out);
    // The fourth number is widened from 16 bits, so it is 0xBEEF with none of the 0xAA filler
    // behind it mixed in.
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{11, 22, 33, 0xBEEF}));
    // The second field starts at 20 and takes 10 + 20 bytes. The 6 bytes beyond the record are
    // skipped as well, otherwise the next header would be read from the filler.
    EXPECT_EQ(r.file.m_nPos, 50u);
    lmd::ReadFieldHeader(r.file, h);
    EXPECT_EQ(h.wFieldId, 9);
}

TEST_F(LmdContainer, FieldWriters) {
    CQFileMemory file(vcQFile::eOpenWrite);
    lmd::WriteUInt32Field(file, 3, 0x01020304);
    lmd::WriteUInt16Field(file, 4, 0x0506);
    lmd::WriteStringField(file, 5, "");  // an empty text writes no field
    lmd::WriteStringField(file, 6, "ab");
    // The record writers take no field id. The arguments are the record's numbers, and the ids 1
    // and 2 in the expected bytes are set by the writers themselves: 4 + 4 + 4 + 2 bytes for the
    // first, 4 + 4 + 2 for the second.
    lmd::WriteFieldRecord14(file, 7, 8, 9, 10);
    lmd::WriteFieldRecord10(file, 11, 12, 13);
    Bytes expected = Field(3, {4, 3, 2, 1});
    Append(expected, Field(4, {6, 5}));
    Append(expected, Field(6, {'a', 'b'}));
    Append(expected, Field(1, {7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 10, 0}));
    Append(expected, Field(2, {11, 0, 0, 0, 12, 0, 0, 0, 13, 0}));
    EXPECT_EQ(Written(file), expected);
    // A null text is an error, unlike an empty one.
    EXPECT_EQ(CodeOf([&] { lmd::WriteStringField(file, 6, nullptr); }), eErrInvalidParameter);
}

// Lengths are back-patched per block: an empty body gets 0, nested blocks their own.
TEST_F(LmdContainer, EndBlockPatchesEachLength) {
    CQFileMemory file(vcQFile::eOpenWrite);
    lmd::SLmdBlockHeader outer, inner, empty;
    uint32_t outerStart = 0, innerStart = 0, emptyStart = 0;
    lmd::InitBlockHeader(outer, 3);
    // BeginBlock notes in the start variable where the block lies, and EndBlock uses it to go back
    // and fill in the length. Each open block needs its own start variable and header until it is
    // closed.
    lmd::BeginBlock(file, outer, outerStart);
    lmd::InitBlockHeader(inner, 4);
    lmd::BeginBlock(file, inner, innerStart);
    lmd::WriteZeroBytes(file, 5);
    lmd::EndBlock(file, innerStart, inner);
    lmd::InitBlockHeader(empty, 5);
    lmd::BeginBlock(file, empty, emptyStart);
    lmd::EndBlock(file, emptyStart, empty);
    // The outer block is closed last, because its length covers the inner ones with their headers:
    // (10 + 5) + (10 + 0) = 25.
    lmd::EndBlock(file, outerStart, outer);
    Bytes body = Block(4, Bytes(5, 0));
    Append(body, Block(5, {}));
    EXPECT_EQ(Written(file), Block(3, body));
    EXPECT_EQ(outer.dwLength, 25u);
    EXPECT_EQ(inner.dwLength, 5u);
    EXPECT_EQ(empty.dwLength, 0u);
}

TEST_F(LmdContainer, FindBlockWalksTheTopLevel) {
    Bytes nested = Block(3, Block(11, Bytes(4, 0)));  // a block 11 inside a bank is not found
    Bytes withBlock = Header(8);
    Append(withBlock, Block(0, Bytes(46, 0)));
    Append(withBlock, nested);
    Append(withBlock, Block(11, Bytes(34, 1)));
    Bytes without = Header(8);
    Append(without, Block(0, Bytes(46, 0)));
    Append(without, nested);
    Bytes damaged = without;
    // Byte 92 is where the bank begins, after 36 bytes of file header and 56 of block 0. The
    // change hits the second byte of its marker.
    damaged[36 + 56 + 1] = 'X';
    Bytes overlong = Header(8);
    Append(overlong, Block(0, Bytes(46, 0), 47));
    Bytes tail = without;
    Append(tail, Bytes(5, 0));
    const struct {
        const char* name;
        Bytes bytes;
        lmd::EBlockWalk walk;
        // The start of the found block's header, not of its body: 36 + 56 + 24 = 116. A caller can
        // therefore read the header again from there.
        uint32_t position;
    } cases[] = {
        {"found after a bank", withBlock, lmd::EBlockWalk::eFound, 36 + 56 + 24},
        {"not found at the end", without, lmd::EBlockWalk::eNotFound, 0},
        {"a bad marker", damaged, lmd::EBlockWalk::eDamaged, 0},
        {"a body past the end", overlong, lmd::EBlockWalk::eDamaged, 0},
        {"bytes after the last block", tail, lmd::EBlockWalk::eDamaged, 0},
    };
    for (const auto& c : cases) {
        SReader r(c.bytes);
        lmd::CheckFileHeader(r.file);
        lmd::SLmdBlockHeader found;
        EXPECT_EQ(lmd::FindBlock(r.file, 11, &found), c.walk) << c.name;
        if (c.walk == lmd::EBlockWalk::eFound) {
            EXPECT_EQ(r.file.m_nPos, c.position) << c.name;
            EXPECT_EQ(found.dwLength, 34u) << c.name;
        }
    }
}

// The step total: 4, (c + 3) per layer with c = 1 below 24 bits else 3,
// 2 for flag bit 29, the extra steps, 1 for a composite (1 more with bit 25),
// c for bit 26 and 1 more with bit 27. Versions 4 and 5 start from 3 (version
// 4) or 4, take c = 3 for exactly 24 bits, and count 1 for bit 26. Version 3
// starts from 3 and counts a thumbnail by its channels.
TEST_F(LmdContainer, ProgressStepTotals) {
    // The rows that pass this RGB24 image have depth 8, and for version 8 it adds one step, not
    // three: 4 + 4 + 1 + 1 = 10 with bit 25 set.
    CRowIterator composite;
    ASSERT_EQ(composite.Create(4, 4, ePixelRGB24), eErrNone);
    const struct {
        uint16_t depth;
        uint32_t layers;
        uint32_t flags;
        uint32_t extra;
        bool withComposite;
        uint32_t steps;
        // Rows that leave out the last value are version 8.
        uint16_t version = 8;
    } cases[] = {
        {8, 0, 0, 0, false, 4},
        {8, 2, 0, 0, false, 12},
        {24, 2, 0, 0, false, 16},
        {24, 1, 1u << 29, 3, false, 15},
        {8, 1, 1u << 25, 0, true, 10},
        {8, 1, 1u << 25, 0, false, 8},
        {24, 0, (1u << 26) | (1u << 27), 0, false, 8},
        {24, 0, 1u << 27, 0, false, 4},
        // Versions 4 and 5: three fixed steps for version 4, colour steps for 24 bits only.
        {8, 0, 0, 0, false, 3, 4},
        {8, 0, 0, 0, false, 4, 5},
        {24, 2, 0, 0, false, 16, 5},
        {32, 2, 0, 0, false, 12, 5},
        {24, 1, 1u << 29, 2, false, 13, 4},
        {24, 0, (1u << 26) | (1u << 27), 0, false, 6, 5},
        // Version 3: three fixed steps, a 24-bit thumbnail's three channels, no composite flags.
        {24, 2, 0, 0, false, 15, 3},
        {24, 2, 1u << 29, 0, false, 17, 3},
        {8, 1, (1u << 25) | (1u << 26), 2, true, 3 + 4 + 2 + 3, 3},
    };
    for (const auto& c : cases) {
        SGraphicAttributes a;
        a.wBitCount = c.depth;
        a.nLayerCount = c.layers;
        a.dwContentFlags = c.flags;
        CStatusControl status;
        lmd::SLmdWriteContext context;
        context.wVersion = c.version;
        context.pStatus = &status;
        lmd::SetupProgress(a, c.withComposite ? &composite : nullptr, context, c.extra);
        EXPECT_EQ(context.nStepsTotal, c.steps);
        // The count starts at 1 as soon as the progress is set up, before a step has been taken.
        EXPECT_EQ(context.nStepsDone, 1u);
        EXPECT_EQ(status.m_nStepCount, int(c.steps));
    }
    // Without a control nothing is set up and a step does nothing.
    lmd::SLmdWriteContext silent;
    // Without pStatus both counters stay 0, so writers can call the step functions without asking
    // whether anyone is listening.
    lmd::SetupProgress(SGraphicAttributes(), nullptr, silent, 0);
    EXPECT_FALSE(lmd::StepProgress(silent, 3));
    EXPECT_EQ(silent.nStepsTotal, 0u);
    EXPECT_EQ(silent.nStepsDone, 0u);
}

TEST_F(LmdContainer, StepProgressAdvancesAndHearsACancel) {
    CStatusControl status;
    SProgressLog::Hook(status);
    lmd::SLmdWriteContext context;
    context.pStatus = &status;
    lmd::SetupProgress(SGraphicAttributes(), nullptr, context, 0);  // 4 steps
    EXPECT_FALSE(lmd::StepProgress(context, 2));
    EXPECT_EQ(context.nStepsDone, 3u);
    // The control shows the last step taken while nStepsDone is one ahead: after two steps they
    // are 2 and 3.
    EXPECT_EQ(status.m_nStep, 2);
    // Ticks beyond the total change nothing on the control.
    EXPECT_FALSE(lmd::StepProgress(context, 5));
    EXPECT_EQ(context.nStepsDone, 8u);
    EXPECT_EQ(status.m_nStep, 4);

    CStatusControl cancelled;
    SProgressLog::Hook(cancelled, 1);
    lmd::SLmdWriteContext other;
    other.pStatus = &cancelled;
    lmd::SetupProgress(SGraphicAttributes(), nullptr, other, 0);
    EXPECT_TRUE(lmd::StepProgress(other, 3));
    // StepProgress reports a cancel by returning true, and its caller has to act on it.
    // StepOrAbort turns the same answer into an eErrUserAbort exception.
    EXPECT_EQ(CodeOf([&] { lmd::StepOrAbort(other, 1); }), eErrUserAbort);
    SProgressLog::Unhook();
}
