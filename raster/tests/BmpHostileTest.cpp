// Hostile BMP files through the entry point: each is refused with its code,
// or read within bounds, without a crash, a leak or an unbounded allocation.
// The sanitizer build runs this table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory/QmmTestHooks.h"
#include "raster/bmp/bmpr.h"
#include "raster/tests/BmpTestSupport.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"

namespace {

using namespace bmp_test;
using Bytes = std::vector<uint8_t>;

// The production limits: no test cap on allocations. What each case asks of
// the memory manager is bounded instead.
class BmpHostileTest : public kff_test::CNoLeakTest {};

// Far above what any case's file justifies, far below what its header asks for.
constexpr size_t kLargestAllowed = size_t(64) << 20;

// Makes a consistent file for the depth and size asked for, with a full grey table up to 8 bits
// and none above. Cases change fields afterwards and the pixels are not resized to match, which is
// how a header comes to claim more than the file holds.
SBmpFields Base(uint32_t bits = 8, int width = 4, int height = 4) {
    SBmpFields s;
    s.nBits = bits;
    s.nWidth = width;
    s.nHeight = height;
    if (bits <= 8) s.table = GreyTable(1u << bits);
    // Bits per row are rounded up to whole 32-bit words: 4 pixels at 8 bits make 4 bytes a row and
    // 16 in all; 3 x 3 at 4 bits has 12 bits a row, still 4 bytes, so 12 in all.
    s.pixels.assign(((width * bits + 31) / 32) * 4 * height, 0x5A);
    return s;
}

SBmpFields Rle(uint32_t bits, Bytes code, int width = 4, int height = 4) {
    SBmpFields s = Base(bits, width, height);
    // Depth 8 gets compression 1 and anything else 2, so this helper makes matching pairs only.
    // The mismatched case, RLE at 1 bit, is built from Base instead.
    s.nCompression = bits == 8 ? 1 : 2;
    // The code replaces the plain rows entirely; its length has no tie to width and height.
    s.pixels = std::move(code);
    return s;
}

TEST_F(BmpHostileTest, HostileFilesAreRefusedOrReadWithinBounds) {
    struct SCase {
        const char* what;
        Bytes file;
        QuorErrorCode code;
    };
    // Takes the fields by value, so a change made for one case can't reach another.
    auto with = [](SBmpFields s, auto change) {
        change(s);
        return MakeBmp(s);
    };
    auto cut = [](Bytes b, size_t n) {
        // n has to be below the file's size, since resize would otherwise append zeros instead of
        // cutting.
        b.resize(n);
        return b;
    };
    Bytes code300(300);
    // 150 runs of 255 pixels each, with a first byte that is never 0, so no escape and no end code
    // occurs. That is 38,250 pixels for a picture of 16, and the decoder has to stop by the
    // picture's bounds and the end of the data.
    for (size_t i = 0; i < code300.size(); i += 2) code300[i] = 0xFF, code300[i + 1] = static_cast<uint8_t>(i);
    // The code is compared exactly, so a case refused for another reason than its name says fails
    // too. Several malformed files expect eErrNone: faulty run-length code, all-zero bit fields
    // and an odd data offset still yield a picture.
    const std::vector<SCase> cases = {
        // Headers.
        {"empty file", {}, eErrFileRead},
        {"signature only", {'B', 'M'}, eErrFileRead},
        {"wrong signature", with(Base(), [](SBmpFields& s) { s.signature[1] = 'A'; }), eErrBadSignature},
        {"header size 0xFFFFFFFF", with(Base(), [](SBmpFields& s) { s.nHeaderSize = 0xFFFFFFFF; }), eErrBadSignature},
        {"header size 64, file cut inside it", cut(with(Base(), [](SBmpFields& s) { s.nHeaderSize = 64; }), 60),
         eErrFileRead},
        {"width -1", with(Base(), [](SBmpFields& s) { s.nWidth = -1; }), eErrBadSignature},
        {"height INT32_MIN", with(Base(), [](SBmpFields& s) { s.nHeight = INT32_MIN; }), eErrBadSignature},
        {"width 0", with(Base(), [](SBmpFields& s) { s.nWidth = 0; }), eErrBadSignature},
        {"height 0", with(Base(), [](SBmpFields& s) { s.nHeight = 0; }), eErrBadSignature},
        {"planes 65535", with(Base(), [](SBmpFields& s) { s.nPlanes = 65535; }), eErrBadSignature},
        {"bits 65535", with(Base(), [](SBmpFields& s) { s.nBits = 65535; }), eErrBadSignature},
        {"bits 3", with(Base(), [](SBmpFields& s) { s.nBits = 3; }), eErrBadSignature},
        {"data offset 0xFFFFFFFF", with(Base(), [](SBmpFields& s) { s.nDataOffset = 0xFFFFFFFF; }), eErrBadSignature},
        {"data offset inside the header", with(Base(), [](SBmpFields& s) { s.nDataOffset = 2; }), eErrNone},
        {"32767 x 32767 x 32 in a few bytes",
         with(Base(32),
              [](SBmpFields& s) {
                  // 32767 is the largest side that passes the size check. The picture would take
                  // 32767 x 32767 x 4 = 4,294,705,156 bytes, just below 2^32, against 16 bytes of
                  // pixels in the file.
                  s.nWidth = s.nHeight = 32767;
                  s.pixels.resize(16);
              }),
         eErrFileRead},
        {"30000 x 30000 x 32 in 54 bytes",
         with(Base(32),
              [](SBmpFields& s) {
                  // 30000 x 30000 x 4 = 3,600,000,000 bytes, more than a signed 32-bit size can
                  // hold, with no pixel byte behind the headers.
                  s.nWidth = s.nHeight = 30000;
                  s.pixels.clear();
              }),
         eErrFileRead},
        {"RLE8 30000 x 30000 from an end code", with(Rle(8, {0, 1}), [](SBmpFields& s) { s.nWidth = s.nHeight = 30000; }),
         eErrFileRead},
        // Colour tables.
        {"colour count 65535 in a short file",
         with(Base(),
              [](SBmpFields& s) {
                  s.nClrUsed = 65535;
                  s.table.resize(300);
                  // The 8-bit table takes 256 of the 300 entries and no pixels follow. A small
                  // picture without its rows is still delivered, unlike the huge ones above.
                  s.pixels.clear();
              }),
         eErrNone},
        {"colour count 0xFFFFFFFF", with(Base(), [](SBmpFields& s) { s.nClrUsed = 0xFFFFFFFF; }), eErrNone},
        {"table cut short", cut(MakeBmp(Base()), 54 + 500), eErrFileRead},
        {"OS/2 table cut short", cut(with(Base(), [](SBmpFields& s) { s.nHeaderSize = 12; }), 26 + 400), eErrFileRead},
        // Bit fields.
        {"16-bit fields all zero", with(Base(16), [](SBmpFields& s) { s.nCompression = 3; }), eErrNone},
        {"32-bit fields all zero", with(Base(32), [](SBmpFields& s) { s.nCompression = 3; }), eErrNone},
        {"fields at 8 bits",
         with(Base(8),
              [](SBmpFields& s) {
                  s.nCompression = 3;
                  // One mask is set so that this is not another all-zero case. Masks mean nothing
                  // at 8 bits, and the picture must still come out as an uncompressed DIB.
                  s.masks[1] = 0xFF;
              }),
         eErrNone},
        {"masks cut short", cut(with(Base(16), [](SBmpFields& s) { s.nCompression = 3; }), 58), eErrFileRead},
        // Compressions the reader does not decode.
        {"embedded JPEG", with(Base(24), [](SBmpFields& s) { s.nCompression = 4; }), eErrCompressionUnsupported},
        {"embedded PNG", with(Base(24), [](SBmpFields& s) { s.nCompression = 5; }), eErrCompressionUnsupported},
        {"unknown compression 0xFFFFFFFF", with(Base(32), [](SBmpFields& s) { s.nCompression = 0xFFFFFFFF; }),
         eErrCompressionUnsupported},
        {"OS/2 Huffman 1D", with(Base(1), [](SBmpFields& s) { s.nHeaderSize = 64, s.nCompression = 3; }),
         eErrCompressionUnsupported},
        {"OS/2 RLE24", with(Base(24), [](SBmpFields& s) { s.nHeaderSize = 64, s.nCompression = 4; }),
         eErrCompressionUnsupported},
        // Sides past the reader's.
        {"width 32768", with(Base(1, 4, 1), [](SBmpFields& s) { s.nWidth = 32768; }), eErrImageTooLarge},
        {"height 40000", with(Base(1, 4, 1), [](SBmpFields& s) { s.nHeight = 40000; }), eErrImageTooLarge},
        {"OS/2 1.x width 65535", with(Base(1, 4, 8), [](SBmpFields& s) { s.nHeaderSize = 12, s.nWidth = 65535; }),
         eErrImageTooLarge},
        // Run-length code.
        {"RLE8 run past the row", MakeBmp(Rle(8, {0xFF, 7, 0xFF, 7, 0, 1})), eErrNone},
        {"RLE8 absolute run past the row", MakeBmp(Rle(8, {0, 0xFF, 1, 2, 3, 4, 5, 0, 1})), eErrNone},
        {"RLE8 absolute run past the data", MakeBmp(Rle(8, {0, 200, 1, 2, 3})), eErrNone},
        {"RLE8 rows past the top", MakeBmp(Rle(8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1})), eErrNone},
        {"RLE8 delta past the corner", MakeBmp(Rle(8, {0, 2, 0xFF, 0xFF, 2, 9, 0, 1})), eErrNone},
        {"RLE8 delta cut short", MakeBmp(Rle(8, {0, 2, 1})), eErrNone},
        {"RLE8 without an end", MakeBmp(Rle(8, code300)), eErrNone},
        {"RLE8 one odd byte", MakeBmp(Rle(8, {9})), eErrNone},
        {"RLE4 run past the row", MakeBmp(Rle(4, {0xFF, 0x12, 0, 1}, 3, 3)), eErrNone},
        {"RLE4 absolute run past the data", MakeBmp(Rle(4, {0, 0xFE, 0x12}, 3, 3)), eErrNone},
        {"RLE4 delta onto a low nibble past the row", MakeBmp(Rle(4, {0, 2, 5, 0, 3, 0x34, 0, 1}, 3, 3)), eErrNone},
        {"RLE with a colour count eating the file",
         with(Rle(8, {4, 1, 0, 1}), [](SBmpFields& s) { s.nClrUsed = 1u << 30; }), eErrBadSignature},
        {"RLE data offset at the end", with(Rle(8, {}), [](SBmpFields& s) { s.nDataOffset = 54 + 1024; }),
         eErrBadSignature},
        {"RLE at 1 bit", with(Base(1), [](SBmpFields& s) { s.nCompression = 1; }), eErrBadSignature},
        {"RLE in an OS/2 2.x header", with(Rle(4, {4, 0x11, 0, 1}), [](SBmpFields& s) { s.nHeaderSize = 64; }),
         eErrNone},
    };
    for (const SCase& c : cases) {
        // Clears the memory manager's records for each case; otherwise LargestAllocation could
        // report a block that an earlier case asked for.
        qmm_test::Reset();
        kff_test::CTestHost host;
        kff_test::CBytesFile file(c.file);
        // The request holds only a pointer, so file has to stay alive until the checks on it below
        // are done.
        host.Request().pFile = &file;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        const QuorErrorCode code = DecodeBMP(&host.Request()).GetCode();
        EXPECT_EQ(code, c.code) << c.what;
        // The decoder must close the file on success and on failure alike.
        EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen) << c.what;
        // Catches a block sized from the header alone. The two-byte RLE8 code that claims 30000 x
        // 30000 pixels would ask for 900,000,000 bytes, over thirteen times this limit.
        EXPECT_LE(qmm_test::LargestAllocation(), kLargestAllowed) << c.what;
        if (code == eErrNone) {
            // What was delivered is a whole normalised DIB; every byte of it is read.
            ASSERT_EQ(host.DeliveredBlocks().size(), 1u) << c.what;
            const SDib d = ReadDib(host.DeliveredBlocks()[0]);
            EXPECT_EQ(d.bih.biSize, 40u) << c.what;
            // Run-length code and bit fields must be gone by now: the host is handed plain rows,
            // whatever the file used.
            EXPECT_EQ(d.bih.biCompression, 0u) << c.what;
            // Holds for short files as well, so missing pixel data never makes the delivered block
            // shorter.
            EXPECT_EQ(d.bits.size(), size_t(d.Stride()) * d.bih.biHeight) << c.what;
            // The total is not compared with anything. The loops are there for the reads
            // themselves, which give the sanitizer build something to check.
            unsigned sum = 0;
            for (uint8_t b : d.bits) sum += b;
            for (uint8_t b : d.table) sum += b;
            (void)sum;
        } else {
            // A refused file must not have delivered a picture before the error was found.
            EXPECT_EQ(host.CallCount("lpfnPutDIB"), 0) << c.what;
        }
        // Asked inside the loop, so that a leak is reported under the name of the case that caused
        // it.
        EXPECT_EQ(host.LeakReport(), "") << c.what;
    }
}

}  // namespace
