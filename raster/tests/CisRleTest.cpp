// CompuServe RLE: the run stream read and written byte for byte, the stream's
// quirks (skipped control bytes, runs across rows and past the image, files
// without the end code), PickRLEType, the refusals, and both directions
// against netpbm's pbmtocis and cistopbm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "raster/cisrle/cisrler.h"
#include "raster/cisrle/cisrlew.h"
#include "raster/tests/BmpTestSupport.h"
#include "raster/tests/DecodeRun.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bmp_test::MakeDib;
using kff_test::CTestHost;
using kff_test::RunTool;
using raster_test::Bit;
using raster_test::RunDecode;

// Three-byte codes that frame a stream: ESC G H opens a picture of 256 x 192, ESC G M one of 128 x
// 96, and ESC G N ends the runs. A stream carries no other size, so the opening alone fixes the
// dimensions the reader delivers.
const Bytes kLarge = {0x1B, 'G', 'H'};
const Bytes kMedium = {0x1B, 'G', 'M'};
const Bytes kEnd = {0x1B, 'G', 'N'};

// Joins byte groups into one stream. Inside the braces {0x20} is a list holding the single byte
// 0x20, while Bytes(20, 0x21) in parentheses is twenty copies of 0x21; mixing up the two forms
// changes the stream without a compile error.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 1-bit DIB whose pixel (x, y), y from the top, is white when `white` says so.
template <class F>
QmmHandle MakeBitDib(int width, int height, F white) {
    // DIB rows are padded to 32 bits: 32 bytes for 256 pixels, 16 for 128. They are stored
    // bottom-up, so picture row 0 goes into the last element. The zero fill leaves every pixel
    // black until `white` sets its bit, the leftmost pixel being the high bit of its byte.
    std::vector<Bytes> rows(height, Bytes(((width + 31) / 32) * 4, 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (white(x, y)) rows[height - 1 - y][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return MakeDib(width, height, 1, rows);
}

// Runs EncodeCISRLE on a disk file with the DIB; its code.
QuorErrorCode Encode(const std::string& path, const QmmHandle& dib, CTestHost& host) {
    // The request is left pointing at this local file when the function returns. Afterwards the
    // host serves only for its call list and leak report; another run through it needs a new pFile
    // first.
    CQFileDisk file(path.c_str());
    host.Request().pFile = &file;
    raster_test::ServeDib(host, dib);
    return EncodeCISRLE(&host.Request()).GetCode();
}

// The pixels of a raw PBM (P4) file, 1 for black, row after row; empty when it is not one.
std::vector<int> PbmBits(const Bytes& pbm, int* width, int* height) {
    // The header is three tokens parted by white space: the magic, the width and the height. A
    // comment from # to the line's end may stand before a token, so it is skipped together with
    // the white space.
    size_t at = 0;
    std::string tokens[3];
    for (std::string& t : tokens) {
        while (at < pbm.size() && (std::isspace(pbm[at]) || pbm[at] == '#')) {
            if (pbm[at] == '#')
                while (at < pbm.size() && pbm[at] != '\n') ++at;
            else
                ++at;
        }
        while (at < pbm.size() && !std::isspace(pbm[at])) t += static_cast<char>(pbm[at++]);
    }
    // Tested before the numbers are parsed, because std::stoi throws on text without digits. On
    // this return width and height keep the zeros the callers set, so their ASSERT_EQ on the size
    // ends the test before a pixel is looked up.
    if (tokens[0] != "P4") return {};
    *width = std::stoi(tokens[1]);
    *height = std::stoi(tokens[2]);
    // Exactly one white space byte parts the height from the pixels. A loop over white space would
    // be wrong here, since the first pixel byte may itself be 0x20 or 0x0A.
    ++at;
    // PBM rows are padded to whole bytes only, unlike the 32-bit rows of a DIB.
    const size_t stride = (*width + 7) / 8;
    if (pbm.size() < at + stride * *height) return {};
    std::vector<int> bits;
    // The high bit is the leftmost pixel, as in a DIB, but the meaning is reversed: 1 is black
    // here and white in the DIBs of these tests. Callers therefore compare a DIB bit with 1 minus
    // this value.
    for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width; ++x) bits.push_back((pbm[at + y * stride + x / 8] >> (7 - x % 8)) & 1);
    return bits;
}

class CisRleTest : public kff_test::CNoLeakTest {};

// A run byte is 0x20 plus the pixel count, and colours alternate starting with black. The writer
// goes no higher than 94, byte 0x7E, so a longer run is split by empty runs, 0x20, of the other
// colour. The all-white picture thus opens with 0x20 for no black, repeats 0x7E 0x20 522 times and
// closes with 0x74 for the last 84 pixels.
TEST_F(CisRleTest, WriterPutsTheRunsByteForByte) {
    const auto repeat = [](int n, Bytes pair) {
        Bytes out;
        for (int i = 0; i < n; ++i) out.insert(out.end(), pair.begin(), pair.end());
        return out;
    };
    // Every stream ends with a BEL and then the end code. The reader skips the BEL like other
    // control bytes.
    const Bytes tail = Cat({{0x07}, kEnd});
    struct SCase {
        const char* what;
        QmmHandle dib;
        Bytes expected;
    } cases[] = {
        // 49152 = 522 x 94 + 84: full runs close with an empty run of the other kind.
        {"all white", MakeBitDib(256, 192, [](int, int) { return true; }),
         Cat({kLarge, {0x20}, repeat(522, {0x7E, 0x20}), {0x74}, tail})},
        {"all black", MakeBitDib(256, 192, [](int, int) { return false; }),
         Cat({kLarge, repeat(522, {0x7E, 0x20}), {0x74, 0x20}, tail})},
        // 12287 black after one white pixel = 130 x 94 + 67; a black run last gets an empty white one.
        {"white top-left pixel of 128 x 96", MakeBitDib(128, 96, [](int x, int y) { return x == 0 && y == 0; }),
         Cat({kMedium, {0x20, 0x21}, repeat(130, {0x7E, 0x20}), {0x63, 0x20}, tail})},
    };
    kff_test::CTempDir dir;
    // Each case gets a new host, so that the call list holds one encode only. The path is shared:
    // the last case writes 271 bytes over a file of 1053, and the comparison of the whole file
    // would show any bytes left from the longer one.
    for (SCase& c : cases) {
        CTestHost host;
        const std::string path = dir.File("out.rle");
        ASSERT_EQ(Encode(path, c.dib, host), eErrNone) << c.what;
        EXPECT_EQ(kff_test::ReadBytes(path), c.expected) << c.what;
        EXPECT_EQ(host.Calls(), (std::vector<std::string>{"lpfnGetDIB"})) << c.what;
        EXPECT_EQ(host.LeakReport(), "") << c.what;
    }
    // Checks the expected table itself: after the signature come 2 x 522 run bytes for the full
    // runs, then 2 bytes for the rest and the empty run, then 4 for the tail, which makes 1050.
    EXPECT_EQ(cases[0].expected.size(), 3u + 1050u);
    EXPECT_EQ(cases[1].expected.size(), 3u + 1050u);
}

// Each case states the expected bit of every pixel, so pixels no run reaches are checked too and
// must be black. In the ESC case, ESC 0x21 is dropped, the next 0x21 is one black pixel, ESC G
// 0x21 is dropped as a whole, and the last 0x21 is one white pixel.
TEST_F(CisRleTest, ReaderFollowsTheRunStream) {
    // Pixel 0 black, 1 white, the rest black, unless a case says otherwise.
    const Bytes two = {0x21, 0x21};
    struct SCase {
        const char* what;
        Bytes file;
        std::function<int(int x, int y)> white;  // expected bit
        std::vector<uint32_t> warnings;
    } cases[] = {
        {"one black, one white", Cat({kLarge, two, kEnd}), [](int x, int y) { return x == 1 && y == 0; }, {}},
        {"CR, LF and BEL between runs", Cat({kLarge, {0x0D, 0x21, 0x0A, 0x07, 0x21}, kEnd}),
         [](int x, int y) { return x == 1 && y == 0; }, {}},
        // ESC and the byte compared after it are skipped, whatever that byte is.
        {"ESC X and ESC G X skipped", Cat({kLarge, {0x1B, 0x21, 0x21, 0x1B, 'G', 0x21, 0x21}, kEnd}),
         [](int x, int y) { return x == 1 && y == 0; }, {}},
        // 0 black, 130 white: the first row of 128 and two pixels of the next.
        {"a run crosses the row end", Cat({kMedium, {0x20, 0x20 + 130}, kEnd}),
         [](int x, int y) { return y == 0 || (y == 1 && x < 2); }, {}},
        // 0 black then white runs of 223 without end: the image fills and the reader stops.
        {"more pixels than the image", Cat({kMedium, {0x20}, Bytes(200, 0xFF)}),
         [](int x, int y) {
             // Runs count pixels in reading order and ignore row ends, so the colour follows from
             // the position alone. Pixel (95, 1) is position 128 + 95 = 223, the first of the
             // second run, and is black. The 12288 pixels are used up 23 pixels into the 56th run;
             // the rest of the file is ignored without a warning.
             const int p = y * 128 + x;
             return (p / 223) % 2 == 0;  // white, black, white ... runs of 223
         },
         {}},
        {"stream without end code", Cat({kLarge, two}), [](int x, int y) { return x == 1 && y == 0; },
         {eWarnFileEndsEarly}},
        {"file ends after ESC G", Cat({kLarge, two, {0x1B, 'G'}}), [](int x, int y) { return x == 1 && y == 0; },
         {eWarnFileEndsEarly}},
        {"end code before any run", Cat({kLarge, kEnd}), [](int, int) { return 0; }, {}},
    };
    for (SCase& c : cases) {
        const raster_test::SDecodeRun run = RunDecode(&DecodeCISRLE, c.file);
        // A stream that stops early still counts as decoded: the code stays eErrNone, the DIB is
        // delivered, and only the warning list tells the difference.
        ASSERT_EQ(run.code, eErrNone) << c.what;
        ASSERT_TRUE(run.bHaveDib) << c.what;
        EXPECT_EQ(run.warnings, c.warnings) << c.what;
        const int width = run.dib.bih.biWidth, height = run.dib.bih.biHeight;
        int wrong = 0;
        // Counts the wrong pixels and checks the sum once, so a shifted run gives one failure
        // message instead of thousands.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) wrong += Bit(run.dib, x, y) != (c.white(x, y) ? 1 : 0);
        EXPECT_EQ(wrong, 0) << c.what;
        EXPECT_TRUE(run.bFileClosed) << c.what;
    }
}

TEST_F(CisRleTest, ReaderDeliversTheRecordsAndTheDibOfEachSize) {
    // The file is just the signature and the end code, six bytes. The records and the DIB's layout
    // must therefore come from the signature alone.
    for (const bool large : {true, false}) {
        const Bytes file = Cat({large ? kLarge : kMedium, kEnd});
        const raster_test::SDecodeRun run = RunDecode(&DecodeCISRLE, file);
        ASSERT_EQ(run.code, eErrNone);
        const int32_t w = large ? 256 : 128, h = large ? 192 : 96;
        // The list is compared in full, so order and number both count: the options are asked for
        // first, the records come before the pixels, and the report closes the decode.
        // lpfnWantThumbnail is absent because RunDecode has already answered that the image is
        // wanted.
        EXPECT_EQ(run.calls, (std::vector<std::string>{"lpfnGetDecodeOptions", "lpfnPutEncodeParms", "lpfnWantImage",
                                                       "lpfnPutGraphicAttributes", "lpfnPutDIB",
                                                       "lpfnPutDecodeReport"}));
        EXPECT_EQ(run.parms.nVariant, 100);
        EXPECT_EQ(run.parms.nCompression, 0);
        const SGraphicAttributes& a = run.attributes;
        EXPECT_EQ(a.nWidth, w);
        EXPECT_EQ(a.nHeight, h);
        EXPECT_EQ(a.wBitCount, 1);
        EXPECT_EQ(a.wStoredBitCount, 1);
        EXPECT_EQ(a.wPlanes, 1);
        EXPECT_EQ(a.wStoredPlanes, 1);
        EXPECT_EQ(a.nColors, 2u);
        // One bit per pixel gives 256 x 192 / 8 = 6144 and 128 x 96 / 8 = 1536 bytes. Both widths
        // are multiples of 32, so the rows have no padding.
        EXPECT_EQ(a.dwImageSize, large ? 6144u : 1536u);
        EXPECT_EQ(a.dwFileSize, file.size());
        EXPECT_EQ(a.nLayerCount, 1u);
        EXPECT_EQ(a.nResolutionUnit, 0u);
        const BITMAPINFOHEADER& bih = run.dib.bih;
        EXPECT_EQ(bih.biWidth, w);
        EXPECT_EQ(bih.biHeight, h);
        EXPECT_EQ(bih.biBitCount, 1);
        EXPECT_EQ(bih.biSizeImage, uint32_t(w * h / 8));
        EXPECT_EQ(bih.biClrUsed, 2u);
        // Entry 0 is black and entry 1 white, four bytes each. A set bit therefore means white,
        // which Bit and MakeBitDib rely on.
        EXPECT_EQ(run.dib.table, (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
        // 40 bytes of header and 8 of colour table come before the pixels.
        EXPECT_EQ(run.dib.nBlockSize, size_t(48 + w * h / 8));
    }
}

// An empty `setup` leaves RunDecode's host as it is; otherwise it runs after the defaults and can
// replace them. A file too short for the signature is a read error, while three wrong bytes are a
// bad signature. An image nobody wants is no error, so `delivered` is what tells that case from a
// full decode. A callback's own error code must come back unchanged.
TEST_F(CisRleTest, ReaderRefusesAndStopsAsAsked) {
    struct SCase {
        const char* what;
        Bytes file;
        std::function<void(CTestHost&)> setup;
        QuorErrorCode code;
        bool delivered;
    } cases[] = {
        {"ESC G X", Cat({{0x1B, 'G', 'X'}, kEnd}), {}, eErrCisRleBadSignature, false},
        {"a BMP", Cat({{'B', 'M', 0}, Bytes(60, 0)}), {}, eErrCisRleBadSignature, false},
        {"shorter than the signature", {0x1B, 'G'}, {}, eErrFileRead, false},
        {"image not wanted", Cat({kLarge, kEnd}),
         [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false); }, eErrNone, false},
        {"thumbnail wanted", Cat({kLarge, kEnd}),
         [](CTestHost& h) {
             h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
             h.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
         },
         eErrNone, true},
        {"no PutEncodeParms", Cat({kLarge, kEnd}),
         [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutEncodeParms); }, eErrInvalidParameter, false},
        {"PutGraphicAttributes fails", Cat({kLarge, kEnd}),
         [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutGraphicAttributes, eErrUserAbort); }, eErrUserAbort,
         false},
        {"no PutDIB", Cat({kLarge, kEnd}), [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutDIB); },
         eErrInvalidParameter, false},
        {"PutDIB fails", Cat({kLarge, kEnd}), [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutDIB, eErrOutOfMemory); },
         eErrOutOfMemory, false},
    };
    for (SCase& c : cases) {
        const raster_test::SDecodeRun run = RunDecode(&DecodeCISRLE, c.file, c.setup);
        EXPECT_EQ(run.code, c.code) << c.what;
        EXPECT_EQ(run.bHaveDib, c.delivered) << c.what;
        // Checked on every way out, refusals and host errors included: the decoder must close the
        // file it opened.
        EXPECT_TRUE(run.bFileClosed) << c.what;
    }
}

TEST_F(CisRleTest, PickRleTypeTellsTheTwoKindsApart) {
    struct SCase {
        const char* what;
        Bytes file;
        QuorErrorCode code;
        unsigned char type;
    } cases[] = {
        {"CompuServe 256 x 192", Cat({kLarge, Bytes(20, 0x21), kEnd}), eErrNone, 10},
        {"CompuServe 128 x 96", Cat({kMedium, Bytes(20, 0x21), kEnd}), eErrNone, 10},
        {"BMx", Cat({{'B', 'M', 'x'}, Bytes(40, 0)}), eErrNone, 1},
        {"GIF", Cat({{'G', 'I', 'F', '8', '9', 'a'}, Bytes(40, 0)}), eErrNotRleFile, 0},
        {"ESC G X", Cat({{0x1B, 'G', 'X'}, Bytes(40, 0x21)}), eErrNotRleFile, 0},
        {"empty file", {}, eErrFileRead, 0},
    };
    for (SCase& c : cases) {
        CTestHost host;
        kff_test::CBytesFile file(c.file);
        host.Request().pFile = &file;
        // Starts at a value no case expects, so the check also shows that the function writes the
        // type when it fails: 0 then, not the old 77.
        unsigned char type = 77;
        EXPECT_EQ(PickRLEType(&host.Request(), &type).GetCode(), c.code) << c.what;
        EXPECT_EQ(type, c.type) << c.what;
        // PickRLEType must leave the file closed so that a decoder can open it afterwards, and
        // must find its answer without calling the host.
        EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen) << c.what;
        EXPECT_TRUE(host.Calls().empty()) << c.what;
    }
    CTestHost host;
    unsigned char type = 0;
    EXPECT_EQ(PickRLEType(nullptr, &type).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(PickRLEType(&host.Request(), &type).GetCode(), eErrInvalidParameter);  // no file
    // The file is a valid one here, so the null type pointer is the only reason left for the
    // refusal.
    kff_test::CBytesFile file(Cat({kLarge, Bytes(20, 0x21)}));
    host.Request().pFile = &file;
    EXPECT_EQ(PickRLEType(&host.Request(), nullptr).GetCode(), eErrInvalidParameter);
}

// The sizes 256 x 96 and 128 x 192 mix sides that are each allowed, so width and height have to be
// tested as a pair. A writer that emptied its output first and looked at the DIB later would
// return the same codes; only `kept`, read back from the disk, tells the two apart.
TEST_F(CisRleTest, WriterRefusalsLeaveAnExistingFileWhole) {
    struct SCase {
        const char* what;
        QmmHandle dib;
        std::function<void(CTestHost&)> setup;
        QuorErrorCode code;
    } cases[] = {
        {"24 bits", MakeDib(256, 192, 24, {}), {}, eErrInvalidParameter},
        {"1 bit, 256 x 96", MakeDib(256, 96, 1, {}), {}, eErrInvalidParameter},
        {"1 bit, 128 x 192", MakeDib(128, 192, 1, {}), {}, eErrInvalidParameter},
        {"top-down 256 x 192", MakeDib(256, -192, 1, {}), {}, eErrInvalidParameter},
        {"block cut short", MakeDib(256, 192, 1, {}, 0, 1000), {}, eErrInvalidParameter},
        {"empty handle", QmmHandle(), {}, eErrInvalidParameter},
        {"no GetDIB", MakeDib(256, 192, 1, {}), [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetDIB); },
         eErrInvalidParameter},
        {"GetDIB fails", MakeDib(256, 192, 1, {}),
         [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetDIB, eErrOutOfMemory); }, eErrOutOfMemory},
    };
    for (SCase& c : cases) {
        bool kept = false;
        EXPECT_EQ(raster_test::EncodeOverExisting(&EncodeCISRLE, c.dib, c.setup, &kept), c.code) << c.what;
        EXPECT_TRUE(kept) << c.what;
    }
}

TEST_F(CisRleTest, ProgressGoesByRowsAndACancelStopsBothDirections) {
    using bmp_test::SProgressProbe;
    // One run per row of 128: every run starts a row, so every row ticks.
    const Bytes rows = Cat({kMedium, Bytes(96, 0x20 + 128), kEnd});
    // Integer percentages by row: row 23 gives 2300 / 96 = 23, row 24 gives 25, row 96 gives 100.
    // The values skip 24, so the list has to be computed the way the reader computes it.
    std::vector<int> expected;
    for (int i = 1; i <= 96; ++i) expected.push_back(i * 100 / 96);
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    raster_test::SDecodeRun run = RunDecode(&DecodeCISRLE, rows, [](CTestHost& h) {
        h.Request().Status.m_bReport = 1;
        SProgressProbe::Attach(h.Request().Status);
    });
    EXPECT_EQ(run.code, eErrNone);
    EXPECT_EQ(SProgressProbe::Positions(), expected);

    // The same stream with a probe that cancels during the rows. The reader must pass the cancel
    // on as eErrUserAbort, deliver no half-filled DIB and still close its file.
    run = RunDecode(&DecodeCISRLE, rows, [](CTestHost& h) {
        h.Request().Status.m_bReport = 1;
        SProgressProbe::Attach(h.Request().Status, 3);
    });
    EXPECT_EQ(run.code, eErrUserAbort);
    EXPECT_FALSE(run.bHaveDib);
    EXPECT_TRUE(run.bFileClosed);

    // A cancel after the output was opened leaves no file.
    kff_test::CTempDir dir;
    const std::string path = dir.File("cancelled.rle");
    CTestHost host;
    host.Request().Status.m_bReport = 1;
    SProgressProbe::Attach(host.Request().Status, 2);
    EXPECT_EQ(Encode(path, MakeBitDib(128, 96, [](int x, int) { return x % 3 == 0; }), host), eErrUserAbort);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Puts the real clock back for the tests that follow. The checks above are EXPECTs, which do
    // not leave the test, so this line is reached after a failed one too.
    timer_test::UseRealClock();
}

// A picture with shapes, dots and stripes, so that runs of every length and
// runs across row ends occur.
std::string MakePattern(const std::string& path, int width, int height) {
    // The points at (127, 0) and (0, 1) are neighbours in reading order when the width is 128, so
    // they form a run over a row end. Parts of the drawing outside the smaller picture are
    // clipped. A failed tool gives an empty path, which the caller has to test.
    const std::string command = std::string(kff_test::kConvert) + " -size " + std::to_string(width) + "x" +
                                std::to_string(height) +
                                " xc:white -fill black -draw 'circle 60,45 60,5' -draw 'rectangle 3,3 9,90'"
                                " -draw 'line 0,0 255,191' -draw 'point 127,0' -draw 'point 0,1'"
                                " -monochrome '" +
                                path + "'";
    return RunTool(command) == 0 ? path : "";
}

TEST_F(CisRleTest, PicturesFromPbmtocisDecodeWithTheirPixels) {
    kff_test::CTempDir dir;
    for (const auto& [width, height] : {std::pair{256, 192}, std::pair{128, 96}}) {
        const std::string pbm = MakePattern(dir.File("source.pbm"), width, height);
        ASSERT_FALSE(pbm.empty());
        const std::string rle = dir.File("source.rle");
        ASSERT_EQ(RunTool("pbmtocis '" + pbm + "' > '" + rle + "'"), 0);
        int w = 0, h = 0;
        const std::vector<int> black = PbmBits(kff_test::ReadBytes(pbm), &w, &h);
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
        const raster_test::SDecodeRun run = RunDecode(&DecodeCISRLE, kff_test::ReadBytes(rle));
        ASSERT_EQ(run.code, eErrNone);
        EXPECT_TRUE(run.warnings.empty());
        int wrong = 0, blackCount = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Counts black pixels as well, because a blank source would match a decoder that
                // drew nothing.
                blackCount += black[y * w + x];
                wrong += Bit(run.dib, x, y) != 1 - black[y * w + x];
            }
        EXPECT_EQ(wrong, 0) << width;
        EXPECT_GT(blackCount, 100) << "the pattern has black and white";
    }
}

// Rows 41 to 49 are white throughout, at least 9 x 128 = 1152 pixels in one run, so the writer
// must split it with empty black runs. The foreign reader has to join the pieces again without a
// gap.
TEST_F(CisRleTest, CistopbmReadsWhatTheWriterWrites) {
    kff_test::CTempDir dir;
    for (const auto& [width, height] : {std::pair{256, 192}, std::pair{128, 96}}) {
        // Every 7th pixel white, plus long runs: both run kinds cross rows and reach 94.
        const auto white = [](int x, int y) { return (x * 7 + y * 3) % 11 == 0 || (y > 40 && y < 50); };
        const std::string rle = dir.File("ours.rle");
        CTestHost host;
        ASSERT_EQ(Encode(rle, MakeBitDib(width, height, white), host), eErrNone);
        const std::string pbm = dir.File("theirs.pbm");
        ASSERT_EQ(RunTool("cistopbm '" + rle + "' > '" + pbm + "'"), 0);
        int w = 0, h = 0;
        const std::vector<int> black = PbmBits(kff_test::ReadBytes(pbm), &w, &h);
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) wrong += black[y * w + x] != (white(x, y) ? 0 : 1);
        EXPECT_EQ(wrong, 0) << width;
        // And our own reader gives the picture back.
        const raster_test::SDecodeRun run = RunDecode(&DecodeCISRLE, kff_test::ReadBytes(rle));
        // Decoding the same file here tells which side is at fault: if cistopbm agrees with the
        // source and this comparison fails, the reader is wrong and not the writer.
        ASSERT_EQ(run.code, eErrNone);
        int back = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) back += Bit(run.dib, x, y) != (white(x, y) ? 1 : 0);
        EXPECT_EQ(back, 0) << width;
    }
}

}  // namespace
