// Selection masks: the byte-run code, the header's checks and what each
// failure leaves in the rectangle, hostile sizes and DIBs, and every
// allocation failure reported without leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pixel/RowIterator.h"
#include "raster/sel/selr.h"
#include "raster/tests/BmpTestSupport.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bmp_test::Put32;

// An 8-bit grey mask DIB of width x 1 with the given row bytes (padded to 4).
Bytes MaskDib(uint32_t width, uint32_t height = 1) {
    // Builds the header and the grey table, 40 + 256 x 4 = 1064 bytes; the tests add the packed
    // pixel rows behind it.
    Bytes dib;
    const uint32_t stride = ((width + 3) / 4) * 4;
    Put32(dib, 40);
    Put32(dib, width);
    Put32(dib, height);
    bmp_test::Put16(dib, 1);
    bmp_test::Put16(dib, 8);
    Put32(dib, 0);
    Put32(dib, stride * height);
    Put32(dib, 0);
    Put32(dib, 0);
    Put32(dib, 256);
    Put32(dib, 256);
    for (int i = 0; i < 256; ++i) dib.insert(dib.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    return dib;
}

// The bytes as literal packets of at most 128.
Bytes Literals(const Bytes& bytes) {
    // A control byte from 1 to 128 is followed by that many bytes to copy. The 1064 bytes of
    // MaskDib become eight packets of 128 and one of 40, 1073 bytes in all.
    Bytes out;
    for (size_t at = 0; at < bytes.size(); at += 128) {
        const size_t n = std::min<size_t>(128, bytes.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + n);
    }
    return out;
}

// Lays out the 48 bytes before the packed data: 26 of signature, 2 of version, 16 of rectangle and
// 4 of size. The size is the length of the unpacked DIB, not of the packets. Tests that cut or
// alter a file rely on these offsets.
Bytes Header(uint32_t size, uint16_t version = 1, const RECT& rc = RECT{10, 20, 30, 40}) {
    Bytes out(sel::kSignature, sel::kSignature + sel::kSignatureSize);
    bmp_test::Put16(out, version);
    for (LONG v : {rc.left, rc.top, rc.right, rc.bottom}) Put32(out, static_cast<uint32_t>(v));
    Put32(out, size);
    return out;
}

// What one decoding gave. The rectangle starts at -1 so that a failure which leaves it alone can
// be told from one that empties it.
struct SResult {
    QuorErrorCode code;
    CRect rect{-1, -1, -1, -1};
    Bytes pixels;  // the first row of the mask as delivered
    int width = 0, height = 0;
};

// Goes through a temporary file because DecodeSEL takes a path. Pixels and size are filled on
// success alone and stay empty after a failure.
SResult DecodeFile(const Bytes& file) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("mask.sel");
    kff_test::WriteBytes(path, file);
    SResult r;
    CRowIterator mask;
    r.code = DecodeSEL(path.c_str(), &r.rect, mask).GetCode();
    if (r.code == eErrNone && mask.HasStorage()) {
        r.width = mask.GetWidth();
        r.height = mask.GetHeight();
        QmmHandle dib;
        if (mask.ExportToDibHandle(&dib) == eErrNone && dib) {
            const bmp_test::SDib d = bmp_test::ReadDib(dib);
            // A DIB of positive height is stored bottom row first, so the mask's top row is the
            // last one in the bits. The padding at its end is left out.
            const size_t top = size_t(d.bih.biHeight - 1) * d.Stride();
            r.pixels.assign(d.bits.begin() + top, d.bits.begin() + top + d.bih.biWidth);
        }
    }
    return r;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class SelTest : public kff_test::CNoLeakTest {};

// Control bytes 1 to 128 copy that many bytes; 0x81 to 0xFF repeat the next byte as often as their
// low seven bits say. So 83 07 gives three 7s and 01 09 adds a 9. Unpacking ends once the size
// from the header is reached.
TEST_F(SelTest, ByteRunsUnpackIntoTheMask) {
    Bytes literal128(128);
    for (int i = 0; i < 128; ++i) literal128[i] = static_cast<uint8_t>(i * 3 + 1);
    struct SCase {
        const char* what;
        uint32_t width;
        Bytes packed;  // the pixel row's packets, after the DIB header's
        Bytes row;     // what the mask's top row holds
    } cases[] = {
        {"83 07 repeats", 4, {0x83, 0x07, 0x01, 0x09}, {7, 7, 7, 9}},
        {"02 11 22 copies", 4, {0x02, 0x11, 0x22, 0x82, 0x00}, {0x11, 0x22, 0, 0}},
        {"80 copies 128 bytes", 128, Cat({{0x80}, literal128}), literal128},
        {"FF repeats 127 times", 128, {0xFF, 0x05, 0x01, 0x06}, Cat({Bytes(127, 5), {6}})},
        // Nothing past the data is read: a control byte 0 there is no error.
        {"bytes after the data ignored", 4, {0x84, 0x44, 0x00, 0x00, 0x17}, {0x44, 0x44, 0x44, 0x44}},
        // A run past the end is cut at the block's last byte.
        {"a repeat past the end is cut", 4, {0xFF, 0x33}, {0x33, 0x33, 0x33, 0x33}},
        {"a literal past the end is cut", 4, {0x06, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}},
    };
    for (SCase& c : cases) {
        const Bytes dib = MaskDib(c.width);
        // The unpacked length with the row padded to 4 bytes: 1064 + 4 = 1068 at width 4.
        const uint32_t size = static_cast<uint32_t>(dib.size() + ((c.width + 3) / 4) * 4);
        const SResult r = DecodeFile(Cat({Header(size), Literals(dib), c.packed}));
        ASSERT_EQ(r.code, eErrNone) << c.what;
        EXPECT_EQ(r.pixels, Bytes(c.row.begin(), c.row.begin() + std::min<size_t>(c.row.size(), c.width))) << c.what;
        EXPECT_EQ(r.width, int(c.width)) << c.what;
        EXPECT_EQ(r.height, 1) << c.what;
        EXPECT_EQ(r.rect.left, 10) << c.what;
        EXPECT_EQ(r.rect.top, 20) << c.what;
        EXPECT_EQ(r.rect.right, 30) << c.what;
        EXPECT_EQ(r.rect.bottom, 40) << c.what;
    }
}

// Cuts or alters a good file at successive places. The rectangle stays untouched until signature
// and version are accepted, then takes the file's values as they are read, and is emptied by a
// failure after that.
TEST_F(SelTest, HeaderChecksAndWhatTheyLeaveInTheRectangle) {
    const Bytes dib = MaskDib(4);
    const uint32_t size = static_cast<uint32_t>(dib.size() + 4);
    const Bytes good = Cat({Header(size), Literals(dib), {0x84, 0x00}});
    Bytes upper = good;
    upper[5] = 'S';  // "QUOR SElection ..." differs in letter case only
    upper[6] = 'E';
    Bytes noNul = good;
    noNul[25] = ' ';
    const CRect untouched{-1, -1, -1, -1};
    struct SCase {
        const char* what;
        Bytes file;
        QuorErrorCode code;
        // What the rectangle must hold afterwards. A cut after 38 bytes leaves 10 of its 16: left
        // and top are whole, and right gets 30 in its low half while the high half keeps FFFF from
        // the -1 it started with.
        CRect rect;
    } cases[] = {
        {"letter case", upper, eErrBadSignature, untouched},
        {"no NUL after the line feed", noNul, eErrBadSignature, untouched},
        {"version 2", Cat({Header(size, 2), Literals(dib)}), eErrBadSignature, untouched},
        {"ends in the signature", Bytes(good.begin(), good.begin() + 20), eErrFileRead, untouched},
        {"ends in the version", Bytes(good.begin(), good.begin() + 27), eErrFileRead, untouched},
        // 10 bytes of the rectangle: left, top, and the low half of right.
        {"ends in the rectangle", Bytes(good.begin(), good.begin() + 38), eErrFileRead,
         CRect{10, 20, static_cast<LONG>(0xFFFF0000u | 30), -1}},
        {"ends in the size", Bytes(good.begin(), good.begin() + 46), eErrFileRead, CRect{}},
        {"ends in the packed data", Bytes(good.begin(), good.end() - 30), eErrFileRead, CRect{}},
        {"a control byte 0", Cat({Header(size), Literals(dib), {0x00, 0x84, 0x00}}), eErrFileRead, CRect{}},
        {"ends after a repeat control", Cat({Header(size), Literals(dib), {0x84}}), eErrFileRead, CRect{}},
    };
    for (SCase& c : cases) {
        const SResult r = DecodeFile(c.file);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.rect.left, c.rect.left) << c.what;
        EXPECT_EQ(r.rect.top, c.rect.top) << c.what;
        EXPECT_EQ(r.rect.right, c.rect.right) << c.what;
        EXPECT_EQ(r.rect.bottom, c.rect.bottom) << c.what;
    }
    // No rectangle pointer, no file name, no file.
    kff_test::CTempDir dir;
    const std::string path = dir.File("good.sel");
    kff_test::WriteBytes(path, good);
    CRowIterator mask;
    EXPECT_EQ(DecodeSEL(path.c_str(), nullptr, mask).GetCode(), eErrNone);
    EXPECT_TRUE(mask.HasStorage());
    // Shared by both failing calls and checked after them: neither may leave storage in it.
    CRowIterator other;
    EXPECT_EQ(DecodeSEL(nullptr, nullptr, other).GetCode(), eErrFileOpen);
    EXPECT_EQ(DecodeSEL(dir.File("missing.sel").c_str(), nullptr, other).GetCode(), eErrFileOpen);
    EXPECT_FALSE(other.HasStorage());
}

// A packet of two bytes yields at most 127, so FF 00 cannot fill 200 bytes. Twenty bytes of 0x81
// could reach 1000 at best, 10 x 127 = 1270, but are ten repeats of a single byte and run out.
TEST_F(SelTest, HostileSizesAndDibsAreRefusedBeforeTheyAreUsed) {
    const Bytes dib = MaskDib(4);
    const uint32_t size = static_cast<uint32_t>(dib.size() + 4);
    Bytes wide = MaskDib(4);
    // Offset 4 is the width: 100000 bytes a row, while the unpacked size leaves 4 for pixels.
    bmp_test::Set32(wide, 4, 100000);  // the header claims far more rows than the data holds
    Bytes badBits = MaskDib(4);
    bmp_test::Set32(badBits, 12, 1 | (7 << 16));  // one plane of 7 bits
    Bytes hugeTable = MaskDib(4);
    // Offset 32 is the number of colours used; times 4 bytes an entry it no longer fits in 32
    // bits.
    bmp_test::Set32(hugeTable, 32, 0xFFFFFFFF);
    struct SCase {
        const char* what;
        Bytes file;
        QuorErrorCode code;
    } cases[] = {
        {"size 4 GiB, a few bytes of data", Cat({Header(0xFFFFFFFF), Literals(dib), {0x84, 0}}), eErrFileRead},
        {"size more than two bytes can unpack to", Cat({Header(200), {0xFF, 0x00}}), eErrFileRead},
        {"size below a DIB header", Cat({Header(12), Bytes(40, 0x81)}), eErrBadSignature},
        {"DIB wider than its data", Cat({Header(size), Literals(wide), {0x84, 0}}), eErrBadSignature},
        {"DIB of 7 bits", Cat({Header(size), Literals(badBits), {0x84, 0}}), eErrBadSignature},
        {"colour count beyond the block", Cat({Header(size), Literals(hugeTable), {0x84, 0}}), eErrBadSignature},
        {"repeats of garbage", Cat({Header(1000), Bytes(20, 0x81)}), eErrFileRead},
    };
    for (SCase& c : cases) {
        qmm_test::Reset();
        const SResult r = DecodeFile(c.file);
        EXPECT_EQ(r.code, c.code) << c.what;
        // These headers all carry the rectangle 10, 20, 30, 40, so zeros show that it was emptied
        // after being read.
        EXPECT_EQ(r.rect.left, 0) << c.what;
        EXPECT_EQ(r.rect.bottom, 0) << c.what;
        EXPECT_LE(qmm_test::LargestAllocation(), size_t(1) << 20) << c.what;
    }
}

// Makes an allocation fail in each pass, a later one every time, until the decoding succeeds, so
// the failure paths are run one after another.
TEST_F(SelTest, EveryAllocationFailureIsReported) {
    const Bytes dib = MaskDib(5, 3);
    const uint32_t size = static_cast<uint32_t>(dib.size() + 8 * 3);
    // Rows of 5 pixels take 8 bytes, 24 for three rows; 0x98 is 0x80 + 24, so 98 80 fills them all
    // with 0x80.
    const Bytes file = Cat({Header(size), Literals(dib), {0x98, 0x80}});
    kff_test::CTempDir dir;
    const std::string path = dir.File("mask.sel");
    kff_test::WriteBytes(path, file);
    int failures = 0;
    for (int64_t n = 1; n < 50; ++n) {
        qmm_test::Reset();
        qmm_test::FailAllocationAfter(n);
        CRowIterator mask;
        CRect rect;
        const QuorErrorCode code = DecodeSEL(path.c_str(), &rect, mask).GetCode();
        // Switches the injected failure off before the checks, so that it cannot strike outside
        // the decoding.
        qmm_test::Reset();
        if (code == eErrNone) {
            EXPECT_TRUE(mask.HasStorage()) << n;
            break;
        }
        ++failures;
        EXPECT_EQ(code, eErrOutOfMemory) << n;
        EXPECT_FALSE(mask.HasStorage()) << n;
        // The file's right edge is 30, so 0 shows that no rectangle is handed out with a failure.
        EXPECT_EQ(rect.right, 0) << n;
    }
    EXPECT_GE(failures, 2) << "the work block and the mask's own storage";
}

}  // namespace
