// The reader's header checks and the raw packed DIB it builds, before any
// normalisation.
#include <gtest/gtest.h>

#include <string>

#include "platform/progress/StatusControl.h"
#include "raster/bmp/bmpr.h"
#include "raster/tests/BmpTestSupport.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"

namespace {

using namespace bmp_test;
using bmp_reader::SBmpInfo;

// Builds small BMP files in memory, passes them through the header reader and the raw DIB builder,
// and checks the error code, the header fields and the bytes of the block. Read runs both stages
// in their fixed order, since ReadBmpRawDib works from the SBmpInfo that ReadBmpHeaders fills, and
// it turns a thrown CQException into a plain code. Without a raw handle it stops after the
// headers, which lets a test tell which stage refused a file. Locked then copies the block out, so
// that the checks can address it by byte offset.
class BmpHeaderTest : public kff_test::CNoLeakTest {
protected:
    // Reads headers and raw DIB; the code of the first failure, 0 on success.
    QuorErrorCode Read(const std::vector<uint8_t>& bytes, SBmpInfo* info, QmmHandle* raw = nullptr,
                       DWORD* masks = nullptr) {
        kff_test::CBytesFile file(bytes);
        CStatusControl status(nullptr);
        // Stands in when the caller passes no masks, because ReadBmpRawDib is handed an array on
        // every call.
        DWORD m[3];
        try {
            // Open sits inside the try as well, so a failure to open comes back as a code like the
            // others.
            file.Open(vcQFile::eOpenRead);
            bmp_reader::ReadBmpHeaders(file, info);
            // When this call throws, the assignment never happens and the caller's handle keeps
            // its old value. The refusal table relies on that to see that no block came out.
            if (raw) *raw = bmp_reader::ReadBmpRawDib(file, *info, status, masks ? masks : m);
        } catch (const CQException& e) {
            return e.GetCode();
        }
        return eErrNone;
    }
    static std::vector<uint8_t> Locked(const QmmHandle& block) {
        // The size comes from the memory manager, not from the DIB header, so the size checks in
        // the tests compare what was really allocated with what the header describes.
        const size_t size = _QMM_GlobalSize(block);
        const uint8_t* p = static_cast<const uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
        std::vector<uint8_t> copy(p, p + size);
        // The lock is released before returning; callers work on the copy and hold no pointer into
        // the block.
        _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
        return copy;
    }
};

TEST_F(BmpHeaderTest, EveryHeaderLayoutIsTurnedIntoTheWindowsLayout) {
    struct SCase {
        uint32_t headerSize;
        uint32_t compression;
        bmp_reader::EBmpHeaderKind kind;
    } cases[] = {
        {12, 0, bmp_reader::eBmpOs2V1}, {40, 0, bmp_reader::eBmpWindows}, {40, 3, bmp_reader::eBmpWindowsBitFields},
        {64, 0, bmp_reader::eBmpOs2V2}, {108, 0, bmp_reader::eBmpV4},     {124, 0, bmp_reader::eBmpV5},
    };
    for (const SCase& c : cases) {
        SBmpFields s;
        s.nHeaderSize = c.headerSize;
        s.nCompression = c.compression;
        // Bit fields need 16 or 32 bits, so the one case with compression 3 uses 16 and the others
        // 24.
        s.nBits = c.compression == 3 ? 16 : 24;
        s.nWidth = 3;
        s.nHeight = 5;
        s.nXPelsPerMeter = 2835;
        s.nYPelsPerMeter = 2835;
        // Rows are padded to 4 bytes: 3 pixels of 16 bits are 6 bytes, padded to 8, and 3 pixels
        // of 24 bits are 9 bytes, padded to 12. Five rows give 40 or 60 bytes, the image size
        // expected below.
        s.pixels.assign(s.nBits == 16 ? 8 * 5 : 12 * 5, 0x11);
        SBmpInfo info;
        ASSERT_EQ(Read(MakeBmp(s), &info), eErrNone) << c.headerSize;
        EXPECT_EQ(info.eKind, c.kind) << c.headerSize;
        EXPECT_EQ(info.nHeaderSize, c.headerSize);
        // The header in info is the 40-byte one whatever the file had; the file's own size
        // survives only in nHeaderSize.
        EXPECT_EQ(info.bih.biSize, 40u);
        EXPECT_EQ(info.bih.biWidth, 3);
        EXPECT_EQ(info.bih.biHeight, 5);
        EXPECT_EQ(info.bih.biBitCount, s.nBits);
        // OS/2 headers carry no resolution the reader keeps.
        const bool os2 = c.headerSize == 12 || c.headerSize == 64;
        EXPECT_EQ(info.bih.biXPelsPerMeter, os2 ? 0 : 2835) << c.headerSize;
        EXPECT_EQ(info.nImageSize, (s.nBits == 16 ? 8u : 12u) * 5) << c.headerSize;
    }
}

// Header values that are refused, and where: the headers (before any
// delivery) or the depth check after them.
TEST_F(BmpHeaderTest, HostileHeadersAreRefused) {
    struct SCase {
        const char* what;
        SBmpFields fields;
        QuorErrorCode headers;  // from ReadBmpHeaders
        QuorErrorCode raw;      // from ReadBmpRawDib, when the headers pass
        // 0 means uncut, so this table can't express an empty file; the test for short files does.
        size_t cut = 0;         // the file cut to this many bytes
    };
    // Starts each case from the same fields and applies one change, so that a refusal can be put
    // down to that change.
    auto with = [](auto change) {
        SBmpFields s;
        s.table = GreyTable(256);
        s.pixels.assign(8, 1);
        change(s);
        return s;
    };
    // Sides of zero or below are a bad signature, while sides past the limit have a code of their
    // own. Where the headers are refused the second code is not looked at, and eErrNone merely
    // fills the column.
    const SCase cases[] = {
        {"signature", with([](SBmpFields& s) { s.signature[0] = 'X'; }), eErrBadSignature, eErrNone},
        {"header size 52", with([](SBmpFields& s) { s.nHeaderSize = 52; }), eErrBadSignature, eErrNone},
        {"header size 56", with([](SBmpFields& s) { s.nHeaderSize = 56; }), eErrBadSignature, eErrNone},
        {"header size 0", with([](SBmpFields& s) { s.nHeaderSize = 0; }), eErrBadSignature, eErrNone},
        {"top-down", with([](SBmpFields& s) { s.nHeight = -100; }), eErrBadSignature, eErrNone},
        {"width 32768", with([](SBmpFields& s) { s.nWidth = 32768; }), eErrImageTooLarge, eErrNone},
        {"height 32768", with([](SBmpFields& s) { s.nHeight = 32768; }), eErrImageTooLarge, eErrNone},
        {"width 0", with([](SBmpFields& s) { s.nWidth = 0; }), eErrBadSignature, eErrNone},
        {"height 0", with([](SBmpFields& s) { s.nHeight = 0; }), eErrBadSignature, eErrNone},
        {"negative width", with([](SBmpFields& s) { s.nWidth = INT32_MIN; }), eErrBadSignature, eErrNone},
        {"OS/2 width 0", with([](SBmpFields& s) {
             s.nHeaderSize = 12;
             s.nWidth = 0;
             s.table.clear();
             // Keeps the file long enough to reach the width check: 14 + 12 + 64 = 90 bytes. With
             // the usual 8 pixel bytes it would be 34, under the 54 the reader needs, and would
             // fail with eErrFileRead instead.
             s.pixels.resize(64);
         }),
         eErrBadSignature, eErrNone},
        {"OS/2 width 65535", with([](SBmpFields& s) {
             s.nHeaderSize = 12;
             s.nWidth = 65535;
             s.table.clear();
             s.pixels.resize(64);
         }),
         eErrImageTooLarge, eErrNone},
        // RLE code that would start before it ends: the colour count eats the whole file.
        {"RLE size negative", with([](SBmpFields& s) {
             s.nCompression = 1;
             s.nClrUsed = 0xFFFFFFFF;
         }),
         eErrBadSignature, eErrNone},
        {"RLE size 0", with([](SBmpFields& s) {
             s.nCompression = 1;
             s.table.clear();
             // Without table and pixels the file ends with its 54 bytes of headers. Run-length
             // code has no size that follows from width and height, so an empty remainder is
             // refused with the headers.
             s.pixels.clear();
         }),
         eErrBadSignature, eErrNone},
        {"RLE data offset at end", with([](SBmpFields& s) {
             s.nCompression = 2;
             s.nBits = 4;
             s.nDataOffset = 2000;
             // No code is written, so none can follow the offset. For RLE this is caught with the
             // headers; for plain rows a far offset passes them and is refused by ReadBmpRawDib,
             // as the two offset cases below show.
             s.pixels.clear();
         }),
         eErrBadSignature, eErrNone},
        {"planes 2", with([](SBmpFields& s) { s.nPlanes = 2; }), eErrNone, eErrBadSignature},
        {"planes 0", with([](SBmpFields& s) { s.nPlanes = 0; }), eErrNone, eErrBadSignature},
        {"bits 2", with([](SBmpFields& s) { s.nBits = 2; }), eErrNone, eErrBadSignature},
        {"bits 0", with([](SBmpFields& s) { s.nBits = 0; }), eErrNone, eErrBadSignature},
        {"bits 65535", with([](SBmpFields& s) { s.nBits = 65535; }), eErrNone, eErrBadSignature},
        {"RLE8 at 24 bits", with([](SBmpFields& s) {
             s.nCompression = 1;
             s.nBits = 24;
         }),
         eErrNone, eErrBadSignature},
        {"RLE4 at 8 bits", with([](SBmpFields& s) { s.nCompression = 2; }), eErrNone, eErrBadSignature},
        {"data offset past the end", with([](SBmpFields& s) { s.nDataOffset = 0x7FFFFFF0; }), eErrNone,
         eErrBadSignature},
        {"data offset 0xFFFFFFFF", with([](SBmpFields& s) { s.nDataOffset = 0xFFFFFFFF; }), eErrNone, eErrBadSignature},
        {"colour table cut short", with([](SBmpFields& s) {
             s.table.resize(10);
             s.pixels.clear();
             // An offset of 54 lies inside the file, so the offset check passes and it is the read
             // of the table, with 10 of its entries present, that fails.
             s.nDataOffset = 54;
         }),
         eErrNone, eErrFileRead},
        {"bit-field masks cut short", with([](SBmpFields& s) {
             // The masks take bytes 54 to 65. Cut to 60 bytes, the file holds one and a half of
             // them, which is an error, whereas missing pixel bytes are tolerated.
             s.nBits = 16;
             s.nCompression = 3;
             s.table.clear();
         }),
         eErrNone, eErrFileRead, 60},
    };
    for (const SCase& c : cases) {
        std::vector<uint8_t> bytes = MakeBmp(c.fields);
        if (c.cut) bytes.resize(c.cut);
        SBmpInfo info;
        QmmHandle raw;
        // The first pass reads the headers alone. Once they have passed, a failure of the second
        // pass on the same bytes must come from the raw stage.
        const QuorErrorCode headers = Read(bytes, &info);
        EXPECT_EQ(headers, c.headers) << c.what;
        if (headers == eErrNone) {
            EXPECT_EQ(Read(bytes, &info, &raw), c.raw) << c.what;
            // A block exists exactly when no error was reported.
            EXPECT_EQ(!raw, c.raw != eErrNone) << c.what;
        }
    }
}

TEST_F(BmpHeaderTest, FilesShorterThanAWindowsHeaderFailWithTheFileLayersCode) {
    SBmpFields s;
    s.nHeaderSize = 12;
    s.nWidth = 1;
    s.nHeight = 1;
    s.nBits = 1;
    s.table = {0, 0xFFFFFF};
    s.pixels = {0x80, 0, 0, 0};
    // A complete 1 x 1 OS/2 file: 14 + 12 + 2 x 3 + 4 = 36 bytes. It is refused all the same,
    // because the reader asks for 54 bytes whatever header size the file names.
    const std::vector<uint8_t> bytes = MakeBmp(s);
    ASSERT_LT(bytes.size(), 54u);
    SBmpInfo info;
    EXPECT_EQ(Read(bytes, &info), eErrFileRead);
    // The signature is right here and absent in the next call, yet both give the read error: the
    // length fails before the signature is judged.
    EXPECT_EQ(Read({'B', 'M', 0, 0}, &info), eErrFileRead);
    EXPECT_EQ(Read({}, &info), eErrFileRead);
}

TEST_F(BmpHeaderTest, Os2ColourTableIsWidenedToFourByteEntries) {
    SBmpFields s;
    s.nHeaderSize = 12;
    s.nBits = 8;
    // Each channel follows a different rule, so swapped channels or a slip of one byte show up.
    // Entry 1 is 0x5BFE01, stored as 01 FE 5B.
    for (uint32_t i = 0; i < 256; ++i) s.table.push_back(i | ((255 - i) << 8) | ((i ^ 0x5A) << 16));
    s.pixels = {0, 1, 2, 255, 7, 8, 9, 10};
    const std::vector<uint8_t> bytes = MakeBmp(s);
    // Makes sure the test file really has 3-byte entries, 256 x 3 = 768; otherwise nothing would
    // be widened.
    ASSERT_EQ(Get32(bytes.data() + 10), 14u + 12 + 768);
    SBmpInfo info;
    QmmHandle raw;
    ASSERT_EQ(Read(bytes, &info, &raw), eErrNone);
    const std::vector<uint8_t> dib = Locked(raw);
    ASSERT_EQ(dib.size(), 40u + 1024 + 8);
    // The 12-byte header has no colour count, so this value is supplied by the reader from the
    // depth.
    EXPECT_EQ(Get32(&dib[32]), 256u);  // colours used
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t* e = &dib[40 + 4 * i];
        EXPECT_EQ(e[0], i);
        EXPECT_EQ(e[1], 255 - i);
        EXPECT_EQ(e[2], i ^ 0x5A);
        EXPECT_EQ(e[3], 0);
    }
    // The pixels start right after the widened table, at 40 + 1024 = 1064, and are unchanged.
    EXPECT_EQ(std::vector<uint8_t>(dib.end() - 8, dib.end()), s.pixels);
}

// The table is read for as many entries as the file names, but never beyond
// what the depth holds: a count of 65535 must not overrun the block.
TEST_F(BmpHeaderTest, ColourTableIsReadForAtMostTwoToTheBitsEntries) {
    struct SCase {
        uint32_t bits, clrUsed, written, expectRead;
    } cases[] = {
        {8, 2, 2, 2},       {8, 0, 256, 256},   {8, 65535, 300, 256},
        {4, 200, 200, 16},  {1, 0x10002, 2, 2},  // taken as a 16-bit count
        {1, 0x10000, 2, 2},                      // 16-bit 0: the full table
    };
    for (const SCase& c : cases) {
        SBmpFields s;
        s.nBits = c.bits;
        s.nClrUsed = c.clrUsed;
        // No entry is ever zero, even where the value wraps: entry 254 is 0xFFFFFF and entry 255
        // is 0x010101 again. A zero in the block therefore means an entry that was not read.
        for (uint32_t i = 0; i < c.written; ++i) s.table.push_back(0x010101 * ((i % 255) + 1));
        s.pixels.assign(8, 0);
        SBmpInfo info;
        QmmHandle raw;
        ASSERT_EQ(Read(MakeBmp(s), &info, &raw), eErrNone) << c.clrUsed;
        const std::vector<uint8_t> dib = Locked(raw);
        // The block has room for the full table of its depth, whatever the file names. With a
        // count of 2 at 8 bits it is still 40 + 1024 + 8 = 1072 bytes, and both colour counts in
        // the header say 256.
        const uint32_t full = 1u << c.bits;
        ASSERT_EQ(dib.size(), 40u + 4 * full + 8);
        EXPECT_EQ(Get32(&dib[32]), full);
        EXPECT_EQ(Get32(&dib[36]), full);
        for (uint32_t i = 0; i < full; ++i) {
            // Entries past those read must be zero, not left over memory.
            const uint32_t expected = i < c.expectRead ? 0x010101 * ((i % 255) + 1) : 0;
            EXPECT_EQ(Get32(&dib[40 + 4 * i]), expected) << c.clrUsed << " entry " << i;
        }
    }
}

TEST_F(BmpHeaderTest, V4AndV5TablesFollowTheirLongerHeaders) {
    for (uint32_t size : {108u, 124u}) {
        SBmpFields s;
        s.nHeaderSize = size;
        s.nBits = 4;
        s.nClrUsed = 3;
        s.table = {0x112233, 0x445566, 0x778899};
        s.pixels = {0x12, 0, 0, 0, 0x21, 0, 0, 0};
        SBmpInfo info;
        QmmHandle raw;
        DWORD masks[3];
        ASSERT_EQ(Read(MakeBmp(s), &info, &raw, masks), eErrNone);
        const std::vector<uint8_t> dib = Locked(raw);
        // In the file the table begins at 14 + 108 = 122 or 14 + 124 = 138; in the block it always
        // begins at 40, because the longer header is cut down.
        EXPECT_EQ(Get32(&dib[40]), 0x112233u);
        EXPECT_EQ(Get32(&dib[48]), 0x778899u);
        // Entry 3, the first one the file does not name.
        EXPECT_EQ(Get32(&dib[52]), 0u);
        // The 4-bit table takes 16 x 4 = 64 bytes even though three entries were given, so the
        // pixels start at 104.
        EXPECT_EQ(dib[40 + 64], 0x12);
    }
}

TEST_F(BmpHeaderTest, MasksComeFromOffset54AndBitFieldsWithoutMasksReadAsPlainRows) {
    struct SCase {
        uint32_t headerSize, compression;
        uint32_t masks[3];
        uint32_t expectCompression;
    } cases[] = {
        {40, 3, {0xF800, 0x7E0, 0x1F}, 3},
        {108, 3, {0x7C00, 0x3E0, 0x1F}, 3},
        {124, 0, {0xF800, 0x7E0, 0x1F}, 0},
        {40, 3, {0, 0, 0}, 0},  // no masks to read by: the default layout
    };
    for (const SCase& c : cases) {
        SBmpFields s;
        s.nHeaderSize = c.headerSize;
        s.nBits = 16;
        s.nCompression = c.compression;
        std::copy(std::begin(c.masks), std::end(c.masks), s.masks);
        s.pixels.assign(16, 0xAB);
        SBmpInfo info;
        QmmHandle raw;
        // Preset to a value no case expects, so masks that the reader leaves unwritten are
        // noticed.
        DWORD masks[3] = {9, 9, 9};
        ASSERT_EQ(Read(MakeBmp(s), &info, &raw, masks), eErrNone);
        const bool carried = c.headerSize != 40 || c.compression == 3;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(masks[i], carried ? c.masks[i] : 0u) << c.headerSize;
        const std::vector<uint8_t> dib = Locked(raw);
        // Header and pixels only: the masks are handed over in the separate array and take no room
        // in the block.
        ASSERT_EQ(dib.size(), 40u + 16);
        // Zero masks turn compression 3 into 0. The V5 case shows the reverse: its masks are
        // reported, but compression 0 stays 0.
        EXPECT_EQ(Get32(&dib[16]), c.expectCompression);
        EXPECT_EQ(Get32(&dib[32]), 0u);
        EXPECT_EQ(dib[40], 0xAB);
    }
}

TEST_F(BmpHeaderTest, ShortPixelDataLeavesTheMissingRowsZero) {
    SBmpFields s;
    s.nBits = 24;
    s.nWidth = 2;
    s.nHeight = 3;
    // A row is 2 x 3 = 6 bytes padded to 8, so three rows need 24 bytes and 11 are present. Bytes
    // 11 to 23 of the pixels must read as zero.
    s.pixels.assign(8 + 3, 0x7F);  // one row and three bytes of the next
    SBmpInfo info;
    QmmHandle raw;
    ASSERT_EQ(Read(MakeBmp(s), &info, &raw), eErrNone);
    const std::vector<uint8_t> dib = Locked(raw);
    ASSERT_EQ(dib.size(), 40u + 24);
    EXPECT_EQ(Get32(&dib[20]), 24u);  // the computed size, whatever the header said
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(dib[40 + i], i < 11 ? 0x7F : 0) << i;
}

// The RLE code size is what follows the data offset, never what the colour
// count alone suggests (a V5 header is 84 bytes longer than the formula knows).
TEST_F(BmpHeaderTest, RleCodeSizeIsBoundedByTheBytesAfterTheDataOffset) {
    SBmpFields s;
    s.nHeaderSize = 124;
    s.nBits = 8;
    s.nCompression = 1;
    s.table = GreyTable(256);
    // A run of four 9s, end of line, a run of four 3s, end of bitmap.
    s.pixels = {4, 9, 0, 0, 4, 3, 0, 1};
    SBmpInfo info;
    QmmHandle raw;
    ASSERT_EQ(Read(MakeBmp(s), &info, &raw), eErrNone);
    // The file is 14 + 124 + 1024 + 8 = 1170 bytes. The formula for 256 colours gives 1170 - 1024
    // - 54 = 92, which is 84 more than the 8 bytes that follow the offset.
    EXPECT_EQ(info.nImageSize, 8u);
    const std::vector<uint8_t> dib = Locked(raw);
    ASSERT_EQ(dib.size(), 40u + 1024 + 8);
    // The raw block still holds the code as it stood in the file, so compression stays 1 and the
    // size is that of the code, not of the expanded rows.
    EXPECT_EQ(Get32(&dib[16]), 1u);
    EXPECT_EQ(Get32(&dib[20]), 8u);
    EXPECT_EQ(std::vector<uint8_t>(dib.end() - 8, dib.end()), s.pixels);

    // A 40-byte header keeps the formula's size: file size - 4 x colours used - 54.
    SBmpFields w;
    w.nBits = 8;
    w.nCompression = 1;
    w.nClrUsed = 2;
    w.table = {0, 0xFFFFFF};
    w.pixels = {2, 1, 0, 1};
    const std::vector<uint8_t> bytes = MakeBmp(w);
    ASSERT_EQ(Read(bytes, &info), eErrNone);
    // In numbers: 14 + 40 + 8 + 4 = 66 bytes, and 66 - 8 - 54 = 4, the whole code.
    EXPECT_EQ(info.nImageSize, bytes.size() - 8 - 54);
}

}  // namespace
