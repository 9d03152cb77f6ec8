// DecodePNG against a scripted host, and the flat decoder over a memory file:
// the callbacks and what they carry, the refusals of damaged and hostile
// files, cancels and allocation failures without leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "pixel/DibIterator.h"
#include "platform/memory/QmmTestHooks.h"
#include "raster/png/pngchunk.h"
#include "raster/png/pngr.h"
#include "raster/tests/PngTestSupport.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"

namespace {

using namespace png_test;
using kff_test::CTestHost;

class PngReader : public kff_test::CNoLeakTest {};

// What a decode delivered to the host.
struct SDelivery {
    QuorErrorCode code = eErrNone;
    std::vector<std::string> calls;
    SGraphicAttributes attributes;
    SCreatorData creator;
    // Starts at -2 because -1 is a real answer, the one given for an image without a transparent
    // index; -2 after a decode shows that the callback never ran.
    int32_t transparent = -2;
    // 0 and 1 are what a decode reports, so 0xFF stands for "not told".
    uint8_t interlaced = 0xFF;
    int32_t compression = -1;
    SDibContents color, alpha;
    // Kept apart from the contents of alpha, so that a test can ask whether a second block came at
    // all.
    bool hadAlphaBlock = false;
    int opens = 0, closes = 0;
    bool leftOpen = false;
    std::vector<uint32_t> warnings;
};

// Runs DecodePNG once with a host and a file of its own and copies the results out before both go
// out of scope. The tests then compare plain values and need no host.
SDelivery Decode(const Bytes& png, bool wantImage = true, bool wantThumbnail = false,
                 const std::function<void(CTestHost&)>& setup = nullptr) {
    SDelivery d;
    CTestHost host;
    kff_test::CBytesFile file(png);
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, wantImage);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, wantThumbnail);
    // The handlers copy the structures by value, since the delivery is read after the host is
    // gone.
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes, [&](SGraphicAttributes* a) {
        d.attributes = *a;
        return CErrorAutoThrow();
    });
    host.On(&tSFILECALLBACKS::lpfnPutCreatorData, [&](SCreatorData* c) {
                d.creator = *c;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutExtendedInfo, [&](SExtendedInfo* x) {
                d.transparent = x->nTransparentIndex;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, [&](SEncodeParms* p) {
                d.interlaced = p->bInterlaced;
                d.compression = p->nCompression;
                return CErrorAutoThrow();
            });
    CollectWarnings(host, d.warnings);
    // Comes after the default handlers and just before the decode, so a test can replace, remove
    // or fail a callback that was set up above.
    if (setup) setup(host);
    d.code = DecodePNG(&host.Request()).GetCode();
    d.calls = host.Calls();
    // The blocks count by position: the first is the colour DIB, the second the alpha DIB. A
    // refused decode may deliver none, and color then stays empty.
    const auto& blocks = host.DeliveredBlocks();
    if (!blocks.empty()) d.color = ReadDib(blocks[0]);
    if (blocks.size() > 1) {
        d.hadAlphaBlock = true;
        d.alpha = ReadDib(blocks[1]);
    }
    d.opens = file.m_nOpens;
    d.closes = file.m_nCloses;
    // Taken from the file's own state after the decode, so it holds for early refusals as well as
    // for complete runs.
    d.leftOpen = file.m_eReason != vcQFile::eNotOpen;
    // Checked here while the host still exists, so a test that only looks at the error code also
    // fails on a leaked block.
    EXPECT_EQ(host.LeakReport(), "");
    return d;
}

// The regular payload is nine bytes: four for x, four for y and one for the unit. A greater length
// pads with zeros and leaves those fields valid, which gives an oversized chunk with usable
// values.
Bytes PhysChunk(uint32_t ppu, uint8_t unit, size_t length = 9) {
    Bytes d;
    AppendBE32(d, ppu);
    AppendBE32(d, ppu);
    d.push_back(unit);
    d.resize(length, 0);
    return Chunk("pHYs", d);
}

// A single zero byte separates keyword and text; the text itself has no terminator and runs to the
// end of the chunk.
Bytes TextChunk(const std::string& keyword, const std::string& text) {
    Bytes d = Text(keyword);
    d.push_back(0);
    Append(d, Text(text));
    return Chunk("tEXt", d);
}

TEST_F(PngReader, ImageModeDeliversEverythingInOrder) {
    const SImage im = RandomImage(7, 5, 6, 8, 3);
    const SDelivery d = Decode(PngFile(im, true, {PhysChunk(2835, 1), TextChunk("Title", "T")}, 5));
    ASSERT_EQ(d.code, eErrNone);
    // The questions come first, then the facts, then the pixels. lpfnWantThumbnail is missing
    // because the host has already asked for the image; AttributesOnlyStopsAtTheImageData shows it
    // being called after a "no".
    const std::vector<std::string> expected = {"lpfnGetEncodeParms",       "lpfnWantImage",       "lpfnGetDecodeOptions",
                                               "lpfnPutCreatorData",       "lpfnPutEncodeParms",  "lpfnPutGraphicAttributes",
                                               "lpfnPutExtendedInfo",      "lpfnPutDIBAndAlpha",  "lpfnPutDecodeReport"};
    EXPECT_EQ(d.calls, expected);
    EXPECT_EQ(d.interlaced, 1);
    EXPECT_EQ(d.compression, 9);
    EXPECT_EQ(d.transparent, -1);
    EXPECT_EQ(std::string(d.creator.szTitle), "T");
    const SGraphicAttributes& a = d.attributes;
    EXPECT_EQ(a.nWidth, 7);
    EXPECT_EQ(a.nHeight, 5);
    // The file has four channels, but the colour DIB holds three: 3 * 8 = 24 bits. The fourth goes
    // into the alpha block checked below.
    EXPECT_EQ(a.wBitCount, 24);
    EXPECT_EQ(a.wStoredBitCount, 24);
    EXPECT_EQ(a.wPlanes, 1);
    EXPECT_EQ(a.nColors, 1u << 24);
    // A row of 7 pixels takes 21 bytes, padded to 24 for the DIB's four-byte alignment; 5 rows
    // make 120. The alpha block is not counted.
    EXPECT_EQ(a.dwImageSize, 24u * 5);
    EXPECT_EQ(a.nLayerCount, 1u);
    // pHYs unit 1 means pixels per metre, so 2835 arrives as 2835 / 100 = 28.35 per centimetre.
    EXPECT_DOUBLE_EQ(a.dResolution, 28.35);
    EXPECT_EQ(a.nResolutionUnit, 2u);
    EXPECT_EQ(a.bGreyscale, 0);
    EXPECT_EQ(d.opens, 1);
    EXPECT_FALSE(d.leftOpen);
    const SExpectedDib e = ExpectedDib(im);
    EXPECT_EQ(d.color.bits, e.color);
    ASSERT_TRUE(d.hadAlphaBlock);
    EXPECT_EQ(d.alpha.bits, e.alpha);
}

TEST_F(PngReader, GreyscaleFlagAndSizesByLayout) {
    // The grey flag goes with eight delivered bits: 16-bit grey is cut to 8 and still counts,
    // while 1-bit and 4-bit grey are delivered without the flag, as the 8-bit palette image is.
    struct SCase {
        uint8_t type, depth;
        bool grey;
        uint16_t bits;
    } cases[] = {{0, 8, true, 8}, {0, 16, true, 8}, {4, 8, true, 8}, {0, 4, false, 4}, {0, 1, false, 1}, {3, 8, false, 8}};
    for (const auto& c : cases) {
        const SDelivery d = Decode(PngFile(RandomImage(9, 2, c.type, c.depth, 1), false));
        ASSERT_EQ(d.code, eErrNone);
        EXPECT_EQ(d.attributes.bGreyscale != 0, c.grey) << int(c.type) << "/" << int(c.depth);
        EXPECT_EQ(d.attributes.wBitCount, c.bits);
        // The colour count follows the delivered depth and not the stored one: 16-bit grey gives 1
        // << 8 = 256.
        EXPECT_EQ(d.attributes.nColors, 1u << c.bits);
        // Of these layouts only type 4, grey with alpha, brings a second block.
        EXPECT_EQ(d.hadAlphaBlock, c.type == 4);
    }
}

TEST_F(PngReader, AttributesOnlyStopsAtTheImageData) {
    // A pHYs longer than the handler's buffer comes first: the scan passes it by its length.
    Bytes f = Signature();
    Append(f, PhysChunk(3780, 1, 2000));
    // The final 1 marks the image as interlaced, which the encode parameters must report although
    // no pixel is decoded.
    Append(f, Chunk("IHDR", IhdrData(300, 200, 8, 2, 1)));
    Append(f, Chunk("IDAT", Bytes(10, 0xEE)));  // never looked at
    const SDelivery d = Decode(f, false, false);
    ASSERT_EQ(d.code, eErrNone);
    // Both questions are asked, as the first is answered with no. Creator data, pixels and the
    // decode report are left out of this mode.
    const std::vector<std::string> expected = {"lpfnGetEncodeParms",       "lpfnWantImage",      "lpfnWantThumbnail",
                                               "lpfnGetDecodeOptions",     "lpfnPutEncodeParms", "lpfnPutGraphicAttributes",
                                               "lpfnPutExtendedInfo"};
    EXPECT_EQ(d.calls, expected);
    EXPECT_EQ(d.attributes.nWidth, 300);
    // 300 pixels of 3 bytes give 900, already a multiple of four, so no padding is added.
    EXPECT_EQ(d.attributes.dwImageSize, 900u * 200);
    EXPECT_DOUBLE_EQ(d.attributes.dResolution, 37.8);
    // The size is that of the whole file, although the scan stops before its end.
    EXPECT_EQ(d.attributes.dwFileSize, f.size());
    EXPECT_EQ(d.interlaced, 1);
    // Without a pHYs before the image data the resolution is 0; a thumbnail means the image.
    const SDelivery t = Decode(PngFile(RandomImage(4, 4, 0, 8, 1), false, {}), false, true);
    ASSERT_EQ(t.code, eErrNone);
    EXPECT_EQ(t.attributes.dResolution, 0.0);
    EXPECT_EQ(t.color.header.biWidth, 4);
}

TEST_F(PngReader, RefusalsOfTheRequestAndTheCallbacks) {
    const Bytes good = PngFile(RandomImage(3, 3, 0, 8, 1), false);
    {
        CTestHost host;
        // A size that does not match the structure must be refused before the request is used any
        // further: the file is not opened and no callback runs.
        host.Request().dwSize = 1000;
        kff_test::CBytesFile file(good);
        host.Request().pFile = &file;
        EXPECT_EQ(DecodePNG(&host.Request()), eErrInvalidParameter);
        EXPECT_EQ(file.m_nOpens, 0);
        EXPECT_TRUE(host.Calls().empty());
        EXPECT_EQ(DecodePNG(nullptr), eErrInvalidParameter);
    }
    // Two rules are tabulated: a required callback that is absent gives eErrInvalidParameter, and
    // an error returned by a callback comes back unchanged as the result of the decode.
    struct SCase {
        const char* what;
        std::function<void(CTestHost&)> setup;
        QuorErrorCode code;
    } cases[] = {
        {"no GetEncodeParms", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetEncodeParms); }, eErrInvalidParameter},
        {"GetEncodeParms fails", [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetEncodeParms, eErrFileOpen); }, eErrFileOpen},
        {"no PutCreatorData", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutCreatorData); }, eErrInvalidParameter},
        {"no PutEncodeParms", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutEncodeParms); }, eErrInvalidParameter},
        {"PutGraphicAttributes fails", [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutGraphicAttributes, eErrUserAbort); }, eErrUserAbort},
        {"no PutExtendedInfo", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutExtendedInfo); }, eErrInvalidParameter},
        {"PutDIBAndAlpha fails", [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutDIBAndAlpha, eErrFileWrite); }, eErrFileWrite},
        {"no PutDIBAndAlpha", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutDIBAndAlpha); }, eErrInvalidParameter},
    };
    for (const auto& c : cases) {
        // Decode checks that no block is left behind.
        const SDelivery d = Decode(good, true, false, c.setup);
        EXPECT_EQ(d.code, c.code) << c.what;
        EXPECT_FALSE(d.leftOpen) << c.what;
    }
}

// A small valid image file assembled from pieces, for the damage table.
struct SPieces {
    SPieces() : im(RandomImage(12, 9, 0, 8, 6)) {
        // Row r gets filter r % 5, so the nine rows run through all five PNG filter types, and the
        // undamaged cases also prove the unfiltering.
        lines = Scanlines(im, false, [](size_t r) { return uint8_t(r % 5); });
        z = Deflate(lines);
    }
    // Repeats the size, depth and type of im by hand, so they must change together. The result is
    // 33 bytes long: 8 of signature and 25 of IHDR chunk (length 4, name 4, data 13, CRC 4).
    Bytes Head() const {
        Bytes f = Signature();
        Append(f, Chunk("IHDR", IhdrData(12, 9, 8, 0)));
        return f;
    }
    SImage im;
    Bytes lines, z;
};

TEST_F(PngReader, DamagedAndHostileFiles) {
    const SPieces p;
    // Joins the chunks as given, without checking order or completeness; head = false leaves out
    // the IHDR so that a case can supply its own or none.
    auto file = [&](const std::vector<Bytes>& chunks, bool head = true) {
        Bytes f = head ? p.Head() : Signature();
        for (const Bytes& c : chunks) Append(f, c);
        return f;
    };
    const Bytes idat = Chunk("IDAT", p.z), iend = Chunk("IEND", {});
    Bytes badIhdrCrc = p.Head();
    // Byte 29 is the first of the header's CRC: 8 of signature, 4 of length, 4 of name and 13 of
    // data precede it. The header fields themselves stay correct.
    badIhdrCrc[29] ^= 1;
    Append(badIhdrCrc, idat);
    Append(badIhdrCrc, iend);
    Bytes badTextCrc = TextChunk("Title", "lost");
    // A chunk ends with its CRC, so changing the last byte spoils the checksum and leaves the data
    // intact.
    badTextCrc.back() ^= 1;
    Bytes badIdatCrc = idat;
    badIdatCrc.back() ^= 1;
    Bytes corrupt = p.z;
    // Begins at byte 10, past the two-byte zlib header, so that inflating starts normally and
    // fails on the way. Damage from the first byte on is a separate case with a different result.
    for (size_t i = 10; i < 20 && i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;
    // A well-formed zlib stream that simply holds too little. Nine scanlines of 1 + 12 bytes make
    // 117; half of that is 58, which is four whole rows and six bytes of the fifth.
    const Bytes shortStream = Deflate(Bytes(p.lines.begin(), p.lines.begin() + p.lines.size() / 2));
    Bytes extra = p.z;
    Append(extra, Bytes(40, 0xAB));
    Bytes hugeLength;
    // One more than the greatest length PNG allows. No data follows the name, so the error
    // expected in the table shows that the length itself is refused, not the missing bytes.
    AppendBE32(hugeLength, 0x80000000u);
    Append(hugeLength, Text("tEXt"));
    Bytes cutText = TextChunk("Title", "abcdef");
    // Six bytes off the end take the four of the CRC and the last two of the text.
    cutText.resize(cutText.size() - 6);
    // Also the source of the cut files. For the end inside the image data, 33 bytes of head and 8
    // of IDAT length and name are kept, then half of the compressed stream.
    const Bytes complete = file({idat, iend});
    Bytes surplus = p.lines;
    surplus.resize(surplus.size() + 300000, 0);  // rows the image has no room for
    Bytes badZtxt = Text("Title");
    Append(badZtxt, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF});  // terminator, method 0, no zlib stream
    // Even the two-byte zlib header is split here, so the inflater must carry its state across
    // chunk borders.
    Bytes oneByteChunks;
    for (uint8_t b : p.z) Append(oneByteChunks, Chunk("IDAT", {b}));
    const Bytes noCrcEnd(complete.begin(), complete.end() - 1);

    // What can be shown is delivered, with a warning; the rest stays blank.
    enum EImage { eNone, eWhole, eTopRows, eSomeRows };
    const uint32_t none = 0, early = eWarnFileEndsEarly, damaged = eWarnDamagedData, dropped = eWarnChunkDropped;
    // A case names at most one warning, and 0 means that the list must be empty. A refused file
    // expects no warning and no image; the error code alone tells the host.
    struct SCase {
        const char* what;
        Bytes bytes;
        QuorErrorCode code;
        uint32_t warning;
        EImage image;
    } cases[] = {
        {"complete", complete, eErrNone, none, eWhole},
        {"extra bytes after the stream", file({Chunk("IDAT", extra), iend}), eErrNone, none, eWhole},
        {"unknown critical chunk before the data", file({Chunk("ABCD", Bytes(7, 1)), idat, iend}), eErrNone, none, eWhole},
        {"ancillary chunk with a bad CRC", file({badTextCrc, idat, iend}), eErrNone, dropped, eWhole},
        {"stream in three chunks", file({Chunk("IDAT", Bytes(p.z.begin(), p.z.begin() + 5)),
                                         Chunk("IDAT", Bytes(p.z.begin() + 5, p.z.end() - 3)),
                                         Chunk("IDAT", Bytes(p.z.end() - 3, p.z.end())), iend}),
         eErrNone, none, eWhole},
        {"empty", Bytes(), eErrFileRead, none, eNone},
        {"short signature", Bytes(kPngSignature, kPngSignature + 5), eErrFileRead, none, eNone},
        {"wrong signature", Text("GIF89a.. and more"), eErrPngInvalid, none, eNone},
        {"signature only", Signature(), eErrFileRead, none, eNone},
        {"IDAT before IHDR", file({idat, iend}, false), eErrPngNoHeader, none, eNone},
        {"IEND before IHDR", file({iend}, false), eErrPngNoHeader, none, eNone},
        {"two headers", file({Chunk("IHDR", IhdrData(12, 9, 8, 0)), idat, iend}), eErrPngChunkOrder, none, eNone},
        {"tRNS after the data", file({idat, Chunk("tRNS", {0, 1}), iend}), eErrPngChunkOrder, none, eNone},
        {"header of 12 bytes", file({Chunk("IHDR", Bytes(12, 0))}, false), eErrPngHeaderSize, none, eNone},
        {"header CRC", badIhdrCrc, eErrPngInvalid, none, eNone},
        {"image data CRC", file({badIdatCrc, iend}), eErrPngInvalid, none, eNone},
        {"chunk length above 2^31 - 1", file({hugeLength}), eErrPngInvalid, none, eNone},
        {"corrupt stream", file({Chunk("IDAT", corrupt), iend}), eErrNone, damaged, eSomeRows},
        {"stream goes on after the image", file({Chunk("IDAT", Deflate(surplus)), idat, iend}), eErrNone,
         eWarnDataAfterImage, eWhole},
        {"image data in one-byte chunks", file({oneByteChunks, iend}), eErrNone, none, eWhole},
        {"pHYs of unit 7", file({PhysChunk(2835, 7), idat, iend}), eErrNone, dropped, eWhole},
        {"zTXt that does not inflate", file({Chunk("zTXt", badZtxt), idat, iend}), eErrNone, dropped, eWhole},
        {"stream ends before the last row", file({Chunk("IDAT", shortStream), iend}), eErrNone, early, eTopRows},
        {"corrupt from the first byte", file({Chunk("IDAT", Bytes(40, 0xFF)), iend}), eErrFileRead, none, eNone},
        {"no image data", file({iend}), eErrFileRead, none, eNone},
        {"end before the image data", file({}), eErrFileRead, none, eNone},
        {"no IEND", file({idat}), eErrNone, early, eWhole},
        {"end inside the IEND CRC", noCrcEnd, eErrNone, early, eWhole},
        {"end inside the image data", Bytes(complete.begin(), complete.begin() + 33 + 8 + p.z.size() / 2), eErrNone,
         early, eTopRows},
        {"end inside a text after the data", file({idat, cutText}), eErrNone, early, eWhole},
    };
    const SExpectedDib whole = ExpectedDib(p.im);
    for (const auto& c : cases) {
        const SDelivery d = Decode(c.bytes);
        EXPECT_EQ(d.code, c.code) << c.what;
        EXPECT_FALSE(d.leftOpen) << c.what;
        EXPECT_EQ(d.warnings, c.warning ? std::vector<uint32_t>{c.warning} : std::vector<uint32_t>{}) << c.what;
        switch (c.image) {
            case eNone: EXPECT_TRUE(d.color.bits.empty()) << c.what; break;
            case eWhole: EXPECT_EQ(d.color.bits, whole.color) << c.what; break;
            // Which rows survive depends on where the inflater notices the damage, so only the
            // size of the DIB is fixed.
            case eSomeRows: EXPECT_EQ(d.color.bits.size(), whole.color.size()) << c.what; break;
            case eTopRows: {
                // The first image row is the DIB's last; the last image row never arrived.
                ASSERT_EQ(d.color.bits.size(), whole.color.size()) << c.what;
                const size_t stride = whole.stride;
                EXPECT_TRUE(std::equal(whole.color.end() - long(stride), whole.color.end(), d.color.bits.end() - long(stride)))
                    << c.what;
                // Equality would mean that the missing rows had been delivered too, and the case
                // would no longer test a partial image.
                EXPECT_FALSE(d.color.bits == whole.color) << c.what;
                break;
            }
        }
    }
}

TEST_F(PngReader, TruncatedFilesShowTheRowsThatArrived) {
    for (bool interlaced : {false, true}) {
        const SImage im = RandomImage(64, 48, 2, 8, 9);
        const Bytes whole = PngFile(im, interlaced, {}, 1);
        const SExpectedDib e = ExpectedDib(im);
        // The last 20 bytes are the IEND chunk (12), the CRC of the last IDAT (4) and the zlib
        // checksum (4). All compressed pixels lie before them, so the second cut loses no row,
        // while the first loses many.
        for (size_t keep : {whole.size() / 2, whole.size() - 20}) {
            const SDelivery d = Decode(Bytes(whole.begin(), whole.begin() + long(keep)));
            const std::string where = std::to_string(keep) + (interlaced ? " adam7" : "");
            ASSERT_EQ(d.code, eErrNone) << where;
            EXPECT_EQ(d.warnings, std::vector<uint32_t>{eWarnFileEndsEarly}) << where;
            ASSERT_EQ(d.color.bits.size(), e.color.size()) << where;
            // Left out for Adam7, where the early passes carry only some of the pixels, so that
            // half a file need not complete the top row.
            if (!interlaced) {  // the top image row is the DIB's last
                EXPECT_TRUE(std::equal(e.color.end() - e.stride, e.color.end(), d.color.bits.end() - e.stride)) << where;
            }
            // Cut inside the stream's checksum, every row is there.
            EXPECT_EQ(d.color.bits == e.color, keep > whole.size() / 2) << where;
        }
    }
}

TEST_F(PngReader, OnlyAHostThatCollectsIsToldAndThenLast) {
    const Bytes whole = PngFile(RandomImage(16, 8, 2, 8, 4), false, {}, 1);
    const Bytes cut(whole.begin(), whole.end() - 20);
    for (uint32_t mode : {0u, 1u, 2u}) {
        // The setup runs after CollectWarnings, so the mode set here is the one the decode gets.
        const SDelivery d = Decode(cut, true, false, [&](CTestHost& host) {
            host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions,
                    [mode](SDecodeReport* r) {
                        r->nWarningMode = mode;
                        return CErrorAutoThrow();
                    });
        });
        ASSERT_EQ(d.code, eErrNone) << mode;
        // Counts calls by name, since an unwanted report and a repeated one would both be wrong.
        const long told = std::count(d.calls.begin(), d.calls.end(), std::string("lpfnPutDecodeReport"));
        EXPECT_EQ(told, mode == 1 ? 1 : 0) << mode;
        if (mode == 1) {
            EXPECT_EQ(d.calls.back(), "lpfnPutDecodeReport");
            EXPECT_EQ(d.warnings, std::vector<uint32_t>{eWarnFileEndsEarly});
        }
    }
}

TEST_F(PngReader, TallestImagesKeepTheirRows) {
    // 32768 rows: the row counter must not wrap at 16 bits.
    for (bool interlaced : {false, true}) {
        // Three pixels keep the tall image small: rows of 4 bytes, 131072 in all. The width also
        // leaves the second Adam7 pass empty, as that pass starts at column 4.
        SImage im = RandomImage(3, 32768, 0, 8, 2);
        const SDelivery d = Decode(PngFile(im, interlaced, {}, 1));
        ASSERT_EQ(d.code, eErrNone) << interlaced;
        EXPECT_EQ(d.color.bits, ExpectedDib(im).color) << interlaced;
    }
}

TEST_F(PngReader, CancelStopsTheDecode) {
    const Bytes png = PngFile(RandomImage(50, 400, 2, 8, 4), true);
    // The host asks for the cancel as soon as it is queried; Decode then also checks that the
    // abandoned DIBs were released.
    const SDelivery d = Decode(png, true, false, [](CTestHost& h) { h.CancelOnQuery(true); });
    EXPECT_EQ(d.code, eErrUserAbort);
    // The error code is not enough: a cancelled decode must not hand over a half-filled image
    // either.
    EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "lpfnPutDIBAndAlpha"), 0);
}

TEST_F(PngReader, ADecodeHoldsTheImageAndAFewRows) {
    for (const auto& [type, interlaced] : {std::pair<uint8_t, bool>{6, false}, {6, true}, {2, false}, {0, true}}) {
        const SImage im = RandomImage(700, 300, type, 8, 12);
        const Bytes png = PngFile(im, interlaced, {}, 4);
        // Measured after the PNG is built, so that the encoder's own memory stays out of both
        // figures.
        const int64_t before = qmm_test::LiveBytes();
        // Without the reset the peak would still include what building the PNG needed.
        qmm_test::ResetPeakBytes();
        CTestHost host;
        kff_test::CBytesFile file(png);
        host.Request().pFile = &file;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        // Called directly and not through Decode, because the host must still own the delivered
        // blocks when the held bytes are read.
        ASSERT_EQ(DecodePNG(&host.Request()), eErrNone);
        const int64_t held = qmm_test::LiveBytes() - before, peak = qmm_test::PeakBytes() - before;
        // The widest row of the table, 2800 bytes, serves for all types. The allowance is 3 * 2800
        // + 262144 = 270544 bytes, well below the 840000 that a second copy of the RGBA pixels
        // would take.
        const int64_t row = 700 * 4;
        // The delivered DIBs, three work rows and the stream buffers and state.
        EXPECT_LE(peak, held + 3 * row + 256 * 1024) << int(type) << interlaced;
        // Guards the limit above against passing on an empty delivery: the DIBs must hold at least
        // 210000 bytes for grey and 630000 for colour.
        EXPECT_GE(held, 700 * 300 * (type == 0 ? 1 : 3)) << int(type) << interlaced;
    }
}

TEST_F(PngReader, EveryAllocationFailureIsReportedWithoutLeaks) {
    // Alpha, interlacing and a compressed text are combined so that the allocations of those paths
    // come into the loop too.
    const Bytes png = PngFile(RandomImage(20, 10, 6, 8, 4), true, {Chunk("zTXt", [] {
                                                                      Bytes d = Text("Title");
                                                                      d.push_back(0);
                                                                      d.push_back(0);
                                                                      Append(d, Deflate(Text("compressed")));
                                                                      return d;
                                                                  }())});
    bool succeeded = false;
    // Moves the failure one allocation further in each round. The first success ends the loop and
    // is taken to mean that the decode needed fewer than n; with 40 or more needed, the check
    // after the loop fails.
    for (int n = 1; n < 40 && !succeeded; ++n) {
        qmm_test::FailAllocationAfter(n);
        const SDelivery d = Decode(png);
        // Switched off before the checks, so that nothing but the decode meets the failure.
        qmm_test::FailAllocationAfter(0);
        EXPECT_TRUE(d.code == eErrOutOfMemory || d.code == eErrNone) << n << ": " << d.code;
        succeeded = d.code == eErrNone;
    }
    EXPECT_TRUE(succeeded);
}

// --- The flat decoder ---------------------------------------------------------

struct SFlat {
    QuorErrorCode code;
    // An arbitrary mark that no test expects from a successful decode; FlatDecoderRefusals uses it
    // to see that a failed call has not written the output.
    short transparent = 12345;
    bool interlaced = false;
};

// Takes the bytes by value because the memory file wants a writable pointer. The parameter
// outlives the file object, so the pointer stays valid for the whole decode.
SFlat DecodeFlat(Bytes png, CDibIterator& colour, CDibIterator& transparency) {
    CQFileMemory file;
    file.SetPointerMemoryMode(png.data(), static_cast<uint32_t>(png.size()));
    SFlat r;
    r.code = DecodeFlatPNGFromMemFile(&file, colour, transparency, &r.transparent, &r.interlaced).GetCode();
    return r;
}

TEST_F(PngReader, FlatDecoderFillsBothIterators) {
    const SImage im = RandomImage(11, 6, 6, 16, 8);
    CDibIterator colour, transparency;
    const SFlat r = DecodeFlat(PngFile(im, true), colour, transparency);
    ASSERT_EQ(r.code, eErrNone);
    EXPECT_TRUE(r.interlaced);
    EXPECT_EQ(r.transparent, -1);
    ASSERT_TRUE(colour.IsValid());
    ASSERT_TRUE(transparency.IsValid());
    EXPECT_EQ(colour.GetWidth(), 11);
    EXPECT_EQ(transparency.GetHeight(), 6);
    const SExpectedDib e = ExpectedDib(im);
    for (int y = 0; y < 6; ++y) {
        BYTE* row = nullptr;
        ASSERT_EQ(colour.GetRowConst(&row, y), eErrNone);
        // The iterator counts rows from the top and the expected DIB from the bottom, so row 0 is
        // compared with stored row 5. Only the 11 * 3 = 33 pixel bytes count; the padding up to
        // the stride is ignored.
        EXPECT_EQ(std::memcmp(row, e.color.data() + (5 - y) * e.stride, 33), 0) << y;
        colour.ReleaseRow(y);
        ASSERT_EQ(transparency.GetRowConst(&row, y), eErrNone);
        // The same flip for the alpha plane, at one byte per pixel and with its own stride.
        EXPECT_EQ(std::memcmp(row, e.alpha.data() + (5 - y) * e.alphaStride, 11), 0) << y;
        transparency.ReleaseRow(y);
    }
}

TEST_F(PngReader, FlatDecoderGivesTheLowBitsOfTheKey) {
    // An RGB colour key keeps its red and green bytes only.
    const SImage im = RandomImage(4, 4, 2, 8, 1);
    CDibIterator colour, transparency;
    // The key is red 1, green 2, blue 3, each as a big-endian 16-bit value. Red's low byte goes to
    // the bottom and green's above it, giving 0x0201; blue does not fit in the short.
    const SFlat r = DecodeFlat(PngFile(im, false, {Chunk("tRNS", {0, 1, 0, 2, 0, 3})}), colour, transparency);
    ASSERT_EQ(r.code, eErrNone);
    EXPECT_EQ(r.transparent, 0x0201);
    EXPECT_FALSE(r.interlaced);
    // A colour key is reported as a number only and creates no transparency plane.
    EXPECT_FALSE(transparency.IsValid());
}

TEST_F(PngReader, FlatDecoderRefusals) {
    CDibIterator colour, transparency;
    short t = 0;
    bool i = false;
    CQFileMemory file;
    // Only one argument is null in each of the three calls, so no check can hide behind another.
    EXPECT_EQ(DecodeFlatPNGFromMemFile(nullptr, colour, transparency, &t, &i), eErrInvalidParameter);
    EXPECT_EQ(DecodeFlatPNGFromMemFile(&file, colour, transparency, nullptr, &i), eErrInvalidParameter);
    EXPECT_EQ(DecodeFlatPNGFromMemFile(&file, colour, transparency, &t, nullptr), eErrInvalidParameter);
    // A broken file leaves the outputs untouched.
    SFlat r = DecodeFlat(Text("not a png at all"), colour, transparency);
    EXPECT_EQ(r.code, eErrPngInvalid);
    EXPECT_EQ(r.transparent, 12345);
    EXPECT_FALSE(colour.IsValid());
    // A colour iterator that already holds pixels cannot take the image: an
    // error, not a silent success, and nothing else changes.
    ASSERT_EQ(colour.CreateGrey8(2, 2), eErrNone);
    // Grey with alpha, so that both iterators are needed and either one can be the obstacle.
    const SImage im = RandomImage(4, 4, 4, 8, 1);
    r = DecodeFlat(PngFile(im, false), colour, transparency);
    EXPECT_NE(r.code, eErrNone);
    EXPECT_EQ(colour.GetWidth(), 2);
    EXPECT_FALSE(transparency.IsValid());
    EXPECT_EQ(r.transparent, 12345);
    // And the other way round: the transparency iterator is the full one.
    CDibIterator fresh, busy;
    ASSERT_EQ(busy.CreateGrey8(3, 3), eErrNone);
    r = DecodeFlat(PngFile(im, false), fresh, busy);
    EXPECT_NE(r.code, eErrNone);
    // The colour pixels must not stay behind when the transparency cannot be handed over: the
    // caller gets both or neither.
    EXPECT_FALSE(fresh.IsValid());
    EXPECT_EQ(busy.GetWidth(), 3);
}

}  // namespace
