/*
 * Runs a tiny codec, and single callback entries, against the flat conduits, which stand between a
 * codec and a caller who works with whole DIBs. A request carries the file and the conduit's
 * callback table; decoding leaves the image in the conduit's m_dib, and encoding takes it from
 * there. The conduits differ in ownership: a decode conduit frees the DIB it still holds when it
 * is destroyed, even if others refer to it, while an encode conduit only lets go of its reference.
 * Block counts and locks on old handles make that difference visible.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/files/FlatDecodeConduit.h"
#include "framework/files/QFileMemory.h"
#include "framework/tests/ConduitTestSupport.h"
#include "framework/tests/TinyCodec.h"
#include "pixel/RowIterator.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"

namespace {

using namespace conduit_test;
using Bytes = std::vector<uint8_t>;
using kff_test::CBytesFile;

// The private request of a flat entry point: zero-filled, then the size, the
// path, the file and the conduit's table.
class CFlatRequest {
public:
    // The request keeps plain pointers to the file and to the conduit's table, so both must
    // outlive it; the helpers below declare them first for that reason.
    CFlatRequest(vcQFile* file, CFileConduit& conduit) {
        m_request.pFile = file;
        m_request.pCallbacks = conduit.GetTable();
        SetRequestPath(m_request.szFileName, "flat.tny");
    }
    // Overloaded so that &request gives the codec the address of the inner structure and not of
    // this wrapper.
    tSFILEREQUEST* operator&() { return &m_request; }

private:
    tSFILEREQUEST m_request;
};

// Flat decode of a tiny file: the image comes out as the conduit's DIB.
CErrorAutoThrow FlatDecodeTiny(const Bytes& bytes, QmmHandle& out) {
    CBytesFile file(bytes);
    CFlatDecodeConduit conduit;
    CFlatRequest request(&file, conduit);
    CErrorAutoThrow result = tiny::DecodeTiny(&request);
    // The handle is moved out because the conduit frees the block it still holds when this
    // function returns; a copy would leave the caller with a freed block. On failure out is not
    // touched.
    if (!result.IsError()) out = std::move(conduit.m_dib);
    return result;
}

// Flat encode of a caller's DIB into a memory file.
CErrorAutoThrow FlatEncodeTiny(const QmmHandle& dib, CQFileMemory& file) {
    CFlatEncodeConduit conduit;
    // The conduit gets a further reference to the caller's block, which must still be whole after
    // the encode.
    conduit.m_dib = dib;
    CFlatRequest request(&file, conduit);
    return tiny::EncodeTiny(&request);
}

Bytes ContentsOf(CQFileMemory& file) {
    file.Open(vcQFile::eOpenRead);
    Bytes bytes(file.GetFileSize());
    // An empty file is skipped, since there is nothing to read and the vector's pointer may be
    // null.
    if (!bytes.empty()) file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    file.Close();
    return bytes;
}

QmmHandle Block(size_t size) { return _QMM_GlobalAlloc(GHND, size, QMM_HERE); }

// Tells a freed block from a live one while the test still holds a handle to it: locking a freed
// block gives null, and the size is then not asked for. A successful lock is undone at once, so
// the check leaves no lock behind.
bool IsWhole(const QmmHandle& block, size_t size) {
    void* p = _QMM_GlobalLock(block, 0, 0, QMM_HERE);
    if (p) _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    return p && _QMM_GlobalSize(block) == size;
}

using FlatConduit = kff_test::CNoLeakTest;

TEST_F(FlatConduit, ATinyFileDecodesIntoTheConduitAndEncodesBackFromIt) {
    const Bytes original = tiny::Make(5, 3, 4);
    QmmHandle dib;
    ASSERT_EQ(FlatDecodeTiny(original, dib).GetCode(), eErrNone);
    ASSERT_TRUE(dib);
    // A normal 24-bit DIB: header, no table, bottom-up rows padded to 16 bytes.
    ASSERT_EQ(_QMM_GlobalSize(dib), 40u + 3 * 16);
    const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
    // The file's rows run from the top, the DIB's from the bottom. Row 0 is at 8 in the file and
    // at 40 + 2 * 16 = 72 in the DIB; only the 15 pixel bytes are compared, not the padding byte.
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(p + 40 + (2 - y) * 16, original.data() + 8 + y * 15, 15)) << y;
    _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);

    CQFileMemory file;
    ASSERT_EQ(FlatEncodeTiny(dib, file).GetCode(), eErrNone);
    // Byte equality shows that the encoder undid both the row order and the padding.
    EXPECT_EQ(ContentsOf(file), original);
    EXPECT_TRUE(IsWhole(dib, 40u + 3 * 16));  // the caller's image survives the encode
    // The one block left is the caller's DIB.
    EXPECT_EQ(BlocksNow(), 1);

    // A decode that fails half-way leaves nothing behind.
    QmmHandle none;
    // Without its last byte the file ends inside the last row, so the failure comes after decoding
    // has begun.
    EXPECT_EQ(FlatDecodeTiny(Bytes(original.begin(), original.end() - 1), none).GetCode(), eErrFileRead);
    EXPECT_FALSE(none);
    EXPECT_EQ(BlocksNow(), 1);
}

TEST_F(FlatConduit, EachFamilyGivesItsFixedAnswers) {
    // The negative values are markers and not error codes: T and F are the bool answers, and -3
    // excludes a slot whose answer depends on content. The other numbers are compared with GetCode
    // directly.
    constexpr int T = -1, F = -2;  // question answers
    // slot: {decode conduit, encode conduit}; the operations with content are tested apart.
    const std::map<int, std::pair<int, int>> expected = {
        {1, {F, F}},       {2, {F, F}},       {3, {T, F}},       {4, {F, F}},       {5, {T, F}},
        {6, {F, F}},       {7, {202, 202}},   {8, {F, F}},       {9, {F, F}},       {10, {F, F}},
        {11, {F, T}},      {12, {0, 651}},    {13, {202, 651}},  {14, {202, 651}},  {15, {202, 651}},
        {16, {0, 651}},    {17, {202, 202}},  {18, {202, 651}},  {19, {202, 651}},  {20, {202, 651}},
        {21, {-3, 651}},   {22, {-3, 651}},   {25, {202, 651}},  {26, {202, 651}},  {27, {202, 651}},
        {28, {202, 651}},  {29, {202, 651}},  {30, {202, 651}},  {31, {F, F}},      {32, {202, 651}},
        {33, {202, 651}},  {34, {202, 651}},  {35, {650, 202}},  {36, {650, 202}},  {37, {650, -3}},
        {38, {650, -3}},   {39, {650, -3}},   {40, {650, -3}},   {41, {650, 202}},  {42, {650, 202}},
        {43, {650, 202}},  {44, {650, 202}},  {45, {650, 202}},  {46, {650, 202}},  {47, {650, 202}},
        {48, {650, 202}},  {49, {650, 202}},  {50, {650, 202}},  {51, {650, 202}},  {52, {650, 202}},
        {53, {650, 202}},  {54, {650, 202}},  {55, {650, 202}},  {56, {-3, -3}},    {57, {650, 202}},
        {58, {650, 202}},  {59, {650, 202}},  {60, {0, 0}},      {61, {0, 0}},      {62, {0, 0}},
    };
    CFlatDecodeConduit decoder;
    CFlatBmpDecodeConduit bmpDecoder;
    CFlatEncodeConduit encoder;
    const struct {
        const char* what;
        CFileConduit* conduit;
        bool encode;
    } families[] = {{"decode", &decoder, false}, {"bmp decode", &bmpDecoder, false}, {"encode", &encoder, true}};
    for (const auto& family : families) {
        tSFILECALLBACKS& table = *family.conduit->GetTable();
        int checked = 0;
        ForEachEntry(table, [&](const std::string& name, int offset, auto entry) {
            // Slots that a table leaves empty are passed over here; the count after the loop keeps
            // this from hiding a missing entry.
            if (!entry) return;
            const int slot = kSlotByOffset.at(offset);
            // The lookup uses at, so an entry that is filled but not listed throws instead of
            // passing unnoticed.
            const auto& answers = expected.at(slot);
            const int want = family.encode ? answers.second : answers.first;
            if (want == -3) return;  // content: below
            ++checked;
            std::vector<uintptr_t> sent;
            using R = decltype(ResultOfEntry(entry));
            // The fixed answers never follow their made-up arguments.
            const R result = CallWithSamples(entry, &table.Context, sent);
            // The entries do not share one return type, so the branch is chosen at compile time;
            // GetCode would not compile for a bool.
            if constexpr (std::is_same_v<R, bool>) {
                EXPECT_EQ(result, want == T) << family.what << " " << name;
            } else {
                EXPECT_EQ(int(result.GetCode()), want) << family.what << " " << name;
            }
        });
        // The map lists 60 slots. Encoding leaves out five marked -3 (37 to 40 and 56), which
        // gives 55; decoding leaves out three (21, 22 and 56), which gives 57. Adding a slot or
        // changing a marker changes these totals.
        EXPECT_EQ(checked, family.encode ? 55 : 57) << family.what;
    }

    const struct {
        CFileConduit* conduit;
        EQuorFileFormats format;
    } formats[] = {{&decoder, eFormatNone}, {&bmpDecoder, eFormatBMP}, {&encoder, eFormatNone}};
    for (const auto& f : formats) {
        // The start value matches none of the expected formats, so a call that wrote nothing would
        // be noticed.
        auto format = static_cast<EQuorFileFormats>(99);
        tSFILECALLBACKS& table = *f.conduit->GetTable();
        EXPECT_EQ(table.lpfnGetFileFormat(&table.Context, &format).GetCode(), eErrNone);
        EXPECT_EQ(format, f.format);
        // A null output is accepted and still reports success.
        EXPECT_EQ(table.lpfnGetFileFormat(&table.Context, nullptr).GetCode(), eErrNone);
    }
    // The encode conduit's answer follows this field, whereas the decode conduits above give a
    // fixed one.
    encoder.m_eFormat = eFormatPNG;
    EQuorFileFormats format = eFormatNone;
    encoder.GetFileFormat(&format);
    EXPECT_EQ(format, eFormatPNG);
}

TEST_F(FlatConduit, DecodeConduitKeepsTheLastDibAndFreesItOnce) {
    // The test keeps its own reference to each block, so a block that disappears was freed
    // outright and not merely released.
    QmmHandle first = Block(64), second = Block(80), alpha = Block(96);
    {
        CFlatDecodeConduit conduit;
        tSFILECALLBACKS& table = *conduit.GetTable();
        EXPECT_EQ(table.lpfnPutDIB(&table.Context, first).GetCode(), eErrNone);
        // The second delivery replaces the first as the conduit's image.
        EXPECT_EQ(table.lpfnPutDIBAndAlpha(&table.Context, second, alpha).GetCode(), eErrNone);
        EXPECT_EQ(conduit.m_dib.Get(), second.Get());
        // The first is let go but not freed; the alpha DIB is not kept at all.
        EXPECT_TRUE(IsWhole(first, 64));
    }
    EXPECT_TRUE(IsWhole(first, 64));
    EXPECT_TRUE(IsWhole(alpha, 96));
    // The one still held went with the conduit, though another reference remained.
    EXPECT_FALSE(IsWhole(second, 80));
    // The block of second is already gone, so dropping its handle must not free it again; the
    // other two are freed here with their last reference.
    first = second = alpha = QMM_NULL;
    EXPECT_EQ(BlocksNow(), 0);

    {
        // Holding the only reference, the conduit frees the block exactly once.
        CFlatDecodeConduit conduit;
        // The temporary handle is gone after this call, which leaves the conduit with the only
        // reference.
        conduit.PutDIB(Block(32));
        EXPECT_EQ(BlocksNow(), 1);
    }
    EXPECT_EQ(BlocksNow(), 0);
}

TEST_F(FlatConduit, EncodeConduitHandsOutReferencesAndNeverTheAlpha) {
    QmmHandle image = Block(64);
    QmmHandle earlier = Block(16);
    {
        CFlatEncodeConduit conduit;
        conduit.m_dib = image;
        tSFILECALLBACKS& table = *conduit.GetTable();
        // The output starts with another block in it, to show that overwriting the handle releases
        // that block without freeing it.
        QmmHandle out = earlier;
        EXPECT_EQ(table.lpfnGetDIB(&table.Context, &out).GetCode(), eErrNone);
        EXPECT_EQ(out.Get(), image.Get());
        EXPECT_TRUE(IsWhole(earlier, 16));  // released, not freed

        QmmHandle colour, alpha;
        EXPECT_EQ(table.lpfnGetDIBAndAlpha(&table.Context, &colour, &alpha).GetCode(), eErrNone);
        EXPECT_EQ(colour.Get(), image.Get());
        EXPECT_FALSE(alpha);
        // A handle already set for the alpha must come back unchanged: the call does not clear it
        // either.
        QmmHandle preset = earlier;
        EXPECT_EQ(table.lpfnGetDIBAndAlpha(&table.Context, &colour, &preset).GetCode(), eErrNone);
        EXPECT_EQ(preset.Get(), earlier.Get());
        EXPECT_EQ(table.lpfnGetDIB(&table.Context, nullptr).GetCode(), eErrNone);
    }
    // Checked after the conduit is gone: unlike a decode conduit, it does not free the image it
    // held.
    EXPECT_TRUE(IsWhole(image, 64));
    EXPECT_TRUE(IsWhole(earlier, 16));
}

TEST_F(FlatConduit, RowsGoIntoAndComeOutOfTheDib) {
    CRowIterator rows;
    ASSERT_EQ(rows.Create(3, 2, ePixelRGB24).GetCode(), eErrNone);
    for (int y = 0; y < 2; ++y) {
        BYTE* row = nullptr;
        ASSERT_EQ(rows.GetRow(&row, y).GetCode(), eErrNone);
        // Each byte names its place: row 0 holds 1 to 9 and row 1 holds 11 to 19, so swapped rows
        // or shifted pixels show up.
        for (int i = 0; i < 9; ++i) row[i] = BYTE(10 * y + i + 1);
        // Each GetRow is paired with a ReleaseRow for the same row before the iterator is used
        // further.
        rows.ReleaseRow(y);
    }

    CFlatDecodeConduit decoder;
    ASSERT_EQ(decoder.PutImageRows(&rows).GetCode(), eErrNone);
    ASSERT_TRUE(decoder.m_dib);
    {
        const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(decoder.m_dib, 0, 0, QMM_HERE));
        BITMAPINFOHEADER h;
        // The header is copied out of the block, so its fields are read from a properly typed
        // object.
        std::memcpy(&h, p, sizeof(h));
        EXPECT_EQ(h.biWidth, 3);
        EXPECT_EQ(h.biHeight, 2);
        EXPECT_EQ(h.biBitCount, 24);
        // Row 1 starts with 10 * 1 + 0 + 1 = 11 and comes first after the 40-byte header. Nine
        // bytes per row are padded to 12, so row 0 starts at 52.
        EXPECT_EQ(p[40], 11);      // bottom row first
        EXPECT_EQ(p[40 + 12], 1);  // rows of 12 bytes
        _QMM_GlobalUnlock(decoder.m_dib, 0, 0, QMM_HERE);
    }
    CRowIterator alpha;
    // An alpha iterator without storage is accepted, and the colour rows are delivered as before.
    ASSERT_EQ(decoder.PutImageRowsAndAlpha(&rows, &alpha).GetCode(), eErrNone);

    CFlatEncodeConduit encoder;
    // Both conduits now refer to one block. The encoder is declared later and destroyed first, so
    // it lets go before the decoder frees the block.
    encoder.m_dib = decoder.m_dib;
    CRowIterator back, untouched;
    tSFILECALLBACKS& table = *encoder.GetTable();
    ASSERT_EQ(table.lpfnGetImageRowsAndAlpha(&table.Context, &back, &untouched).GetCode(), eErrNone);
    EXPECT_FALSE(untouched.HasStorage());
    ASSERT_EQ(back.GetWidth(), 3);
    ASSERT_EQ(back.GetHeight(), 2);
    for (int y = 0; y < 2; ++y) {
        BYTE* row = nullptr;
        ASSERT_EQ(back.GetRowConst(&row, y).GetCode(), eErrNone);
        // The rows are back in top-down order and without padding, equal to those put in.
        for (int i = 0; i < 9; ++i) EXPECT_EQ(row[i], BYTE(10 * y + i + 1)) << y << "," << i;
        back.ReleaseRow(y);
    }
}

TEST_F(FlatConduit, ARowFailureReachesTheCodecWithItsCode) {
    CFlatDecodeConduit decoder;
    CRowIterator empty;
    // Rows that were never created and a null pointer get different codes, and the conduit passes
    // both on unchanged.
    EXPECT_EQ(decoder.PutImageRows(&empty).GetCode(), eErrAlreadyOpen);
    EXPECT_EQ(decoder.PutImageRows(nullptr).GetCode(), eErrInvalidParameter);
    CRowIterator rows;
    ASSERT_EQ(rows.Create(4, 4, ePixelGrey8).GetCode(), eErrNone);
    // Set only after the rows have their storage, so the failure strikes the conduit's work and
    // not the test's own preparation.
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(decoder.PutImageRows(&rows).GetCode(), eErrOutOfMemory);
    // Without the reset the injected failure could reach later allocations.
    qmm_test::Reset();
    EXPECT_FALSE(decoder.m_dib);

    CFlatEncodeConduit encoder;
    tSFILECALLBACKS& table = *encoder.GetTable();
    CRowIterator target;
    EXPECT_EQ(table.lpfnGetImageRows(&table.Context, &target).GetCode(), eErrInvalidParameter);  // no DIB held
    EXPECT_EQ(table.lpfnGetImageRows(&table.Context, nullptr).GetCode(), eErrInvalidParameter);
}

TEST_F(FlatConduit, CodecsRunAgainstTheWrongFamilyGet650Or651AndLeaveNothing) {
    {
        // An encoder fetching from a decode conduit: 650, and its output goes.
        CQFileMemory file;
        CFlatDecodeConduit conduit;
        CFlatRequest request(&file, conduit);
        EXPECT_EQ(tiny::EncodeTiny(&request).GetCode(), eErrDecodeConduitUnsupported);
        // The output is opened again and must be empty: a failed encode leaves no partly written
        // data.
        EXPECT_TRUE(ContentsOf(file).empty());
    }
    {
        // A decoder delivering to an encode conduit: 651, and its DIB is freed.
        struct CEagerDecoder : CFileCoder {
            CErrorAutoThrow DoEncode() override { return eErrInvalidParameter; }
            CErrorAutoThrow DoDecode() override {
                // Delivers its DIB without first asking WantImage, to which this conduit answers
                // no; that is how the refusal of the delivery itself gets reached.
                CErrorAutoThrow r = CreateDib(2, 2, 24, m_dib);
                return r.IsError() ? r : PutDibToHost();
            }
        } decoder;
        CBytesFile file(tiny::Make(2, 2));
        CFlatEncodeConduit conduit;
        CFlatRequest request(&file, conduit);
        EXPECT_FALSE(conduit.WantImage());
        EXPECT_EQ(decoder.Decode(&request).GetCode(), eErrEncodeConduitUnsupported);
        // The refused DIB is not kept by the conduit either, so the decoder has to free it; the
        // fixture's leak check covers that.
        EXPECT_FALSE(conduit.m_dib);
        // The file is closed exactly once although the decode failed.
        EXPECT_EQ(file.m_nCloses, 1);
    }
    {
        // A decoder finds the row deliveries absent, as with any host that lacks them.
        CFlatDecodeConduit conduit;
        // The same absence is reported in two ways: the required call turns it into an error, the
        // optional one below into success.
        EXPECT_EQ(TryCallHost(conduit.GetTable(), &tSFILECALLBACKS::lpfnPutImageRows, nullptr).GetCode(),
                  eErrInvalidParameter);
        EXPECT_EQ(TryCallHostOptional(conduit.GetTable(), &tSFILECALLBACKS::lpfnPutImageRowsAndAlpha, nullptr,
                                      nullptr)
                      .GetCode(),
                  eErrNone);
    }
}

}  // namespace
