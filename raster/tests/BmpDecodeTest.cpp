// DecodeBMP through the test host: the callbacks, the records, the
// normalised image, and every way the request can fail.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "platform/memory/QmmTestHooks.h"
#include "raster/bmp/bmpr.h"
#include "raster/tests/BmpTestSupport.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"

namespace {

using namespace bmp_test;
using kff_test::CTestHost;
using Calls = std::vector<std::string>;

// Each test sets up a CTestHost, builds a file with MakeBmp and passes both to Decode. The members
// hold what the host was given by the latest Decode, so a test with several hosts must check them
// before it decodes again.
class BmpDecodeTest : public kff_test::CNoLeakTest {
protected:
    // Runs DecodeBMP on the bytes with the host as set up; keeps what it delivered.
    QuorErrorCode Decode(const std::vector<uint8_t>& bytes, CTestHost& host) {
        // The file is a member because it has to outlive the call: its closed state is checked
        // after DecodeBMP has returned.
        m_pFile = std::make_unique<kff_test::CBytesFile>(bytes);
        host.Request().pFile = m_pFile.get();
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, m_bWantImage);
        // Tests that remove a callback or make it fail do so before calling Decode, so they rely
        // on these registrations leaving that setting in force.
        host.On(&tSFILECALLBACKS::lpfnPutEncodeParms,
                [this](SEncodeParms* p) {
                    m_parms.nFormat = p->nFormat;
                    m_parms.nVariant = p->nVariant;
                    m_parms.nCompression = p->nCompression;
                    // The record's own size is kept apart from m_parms, whose dwSize is not
                    // overwritten here.
                    m_nParmsSize = p->dwSize;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
                [this](SGraphicAttributes* a) {
                    m_attributes = *a;
                    return CErrorAutoThrow();
                });
        const QuorErrorCode code = DecodeBMP(&host.Request()).GetCode();
        // The file is closed on every way out.
        EXPECT_EQ(m_pFile->m_eReason, vcQFile::eNotOpen);
        return code;
    }
    // The single DIB delivered.
    static SDib Delivered(CTestHost& host) {
        // EXPECT lets the function go on, so the return below hands back an empty SDib instead of
        // indexing an empty list.
        EXPECT_EQ(host.DeliveredBlocks().size(), 1u);
        return host.DeliveredBlocks().empty() ? SDib() : ReadDib(host.DeliveredBlocks()[0]);
    }

    std::unique_ptr<kff_test::CBytesFile> m_pFile;
    bool m_bWantImage = true;
    SEncodeParms m_parms;
    uint32_t m_nParmsSize = 0;
    SGraphicAttributes m_attributes;
};

// An 8-bit image whose pixels tell where they are: the value is 16 times the row, counted from the
// bottom as stored, plus the column. Grey8(3, 2) holds 0 1 2 0 16 17 18 0, the fourth byte of each
// row being padding. Values stay distinct up to 16 x 16.
SBmpFields Grey8(int width, int height) {
    SBmpFields s;
    s.nWidth = width;
    s.nHeight = height;
    s.table = GreyTable(256);
    // Rounds the row up to a multiple of four bytes: 3 becomes 4, and 4 stays 4.
    const uint32_t stride = (width + 3) & ~3;
    for (int y = 0; y < height; ++y)
        for (uint32_t x = 0; x < stride; ++x) s.pixels.push_back(x < uint32_t(width) ? uint8_t(y * 16 + x) : 0);
    return s;
}

TEST_F(BmpDecodeTest, DeliversParametersAttributesAndTheNormalisedImageInOrder) {
    CTestHost host;
    SBmpFields s = Grey8(3, 2);
    s.nXPelsPerMeter = 2835;
    s.nYPelsPerMeter = 2835;
    ASSERT_EQ(Decode(MakeBmp(s), host), eErrNone);
    // The decode options are asked for before the pixels are read (a host that collects warnings gets a report).
    EXPECT_EQ(host.Calls(), (Calls{"lpfnPutEncodeParms", "lpfnWantImage", "lpfnPutGraphicAttributes",
                                   "lpfnGetDecodeOptions", "lpfnPutDIB"}));
    EXPECT_EQ(m_nParmsSize, sizeof(SEncodeParms));
    EXPECT_EQ(m_parms.nFormat, 0);
    // 11 goes with the 40-byte header; the 12-byte header gives 10 in the colour table test below.
    EXPECT_EQ(m_parms.nVariant, 11);
    // 1 stands for uncompressed rows here; the layout test below expects 8 for RLE8 and 7 for
    // RLE4.
    EXPECT_EQ(m_parms.nCompression, 1);

    const SGraphicAttributes& a = m_attributes;
    EXPECT_EQ(a.dwSize, sizeof(SGraphicAttributes));
    EXPECT_EQ(a.nWidth, 3);
    EXPECT_EQ(a.nHeight, 2);
    EXPECT_EQ(a.wBitCount, 8);
    EXPECT_EQ(a.wStoredBitCount, 8);
    EXPECT_EQ(a.wPlanes, 1);
    EXPECT_EQ(a.wStoredPlanes, 1);
    EXPECT_EQ(a.nColors, 256u);
    // Two rows of 3 pixels, each padded to 4 bytes.
    EXPECT_EQ(a.dwImageSize, 8u);
    EXPECT_EQ(a.dwFileSize, MakeBmp(s).size());
    EXPECT_EQ(a.nLayerCount, 1u);
    EXPECT_EQ(a.bGreyscale, 0);
    EXPECT_EQ(a.nResolutionUnit, 1u);
    // 2835 x 0.0254 is 72.009, and the expected value lies 0.4 above it; 96.412 comes from 3780 in
    // the same way. A plain conversion to pixels per inch would fail here.
    EXPECT_NEAR(a.dResolution, 72.409, 1e-9);

    const SDib d = Delivered(host);
    EXPECT_EQ(d.bih.biSize, 40u);
    EXPECT_EQ(d.bih.biCompression, 0u);
    EXPECT_EQ(d.bih.biClrUsed, 256u);
    // The file's 2835 reaches the host through the attributes alone; the delivered header has 0.
    EXPECT_EQ(d.bih.biXPelsPerMeter, 0);
    // The comparison takes in row order and padding: the rows arrive bottom-up, as they were
    // stored.
    EXPECT_EQ(d.bits, s.pixels);
    EXPECT_EQ(host.LeakReport(), "");
}

TEST_F(BmpDecodeTest, ResolutionAndDepthAttributes) {
    // The horizontal resolution is used when there is one, and the vertical when x is 0. With
    // neither, both the resolution and its unit are 0. The colour count follows the stored depth,
    // not the delivered one: 16 bits give 65536 although 24 are delivered, and the 32-bit case
    // expects 1.
    struct SCase {
        int32_t x, y;
        uint32_t bits, compression;
        double resolution;
        uint32_t unit;
        uint16_t delivered;
        uint32_t colors;
    } cases[] = {
        {2835, 0, 24, 0, 72.409, 1, 24, 1u << 24},
        {0, 3780, 24, 0, 96.412, 1, 24, 1u << 24},
        {0, 0, 24, 0, 0.0, 0, 24, 1u << 24},
        {0, 0, 32, 0, 0.0, 0, 24, 1},
        {0, 0, 16, 0, 0.0, 0, 24, 65536},
        {0, 0, 4, 0, 0.0, 0, 4, 16},
        {0, 0, 1, 0, 0.0, 0, 1, 2},
    };
    for (const SCase& c : cases) {
        CTestHost host;
        SBmpFields s;
        s.nBits = c.bits;
        s.nXPelsPerMeter = c.x;
        s.nYPelsPerMeter = c.y;
        if (c.bits <= 8) s.table = GreyTable(1u << c.bits);
        s.pixels.assign(64, 0);
        ASSERT_EQ(Decode(MakeBmp(s), host), eErrNone) << c.bits;
        EXPECT_NEAR(m_attributes.dResolution, c.resolution, 1e-9) << c.x << " " << c.y;
        EXPECT_EQ(m_attributes.nResolutionUnit, c.unit);
        EXPECT_EQ(m_attributes.wBitCount, c.delivered) << c.bits;
        // The stored depth stays the file's even where the pixels were widened on the way to the
        // host.
        EXPECT_EQ(m_attributes.wStoredBitCount, c.bits);
        EXPECT_EQ(m_attributes.nColors, c.colors) << c.bits;
        EXPECT_EQ(Delivered(host).bih.biBitCount, c.delivered);
    }
}

TEST_F(BmpDecodeTest, NothingWantedDeliversTheAttributesOnlyWithoutReadingTheTable) {
    CTestHost host;
    m_bWantImage = false;
    SBmpFields s = Grey8(4, 4);
    // 54 is the 14-byte file header plus the 40-byte info header, so the data offset points right
    // behind the headers.
    s.nDataOffset = 54;
    s.table.resize(10);  // a colour table cut short would fail if it were read
    s.pixels.clear();
    ASSERT_EQ(Decode(MakeBmp(s), host), eErrNone);
    // The thumbnail question comes only after a no to the image. With both refused, the decode
    // options are not asked for either.
    EXPECT_EQ(host.Calls(),
              (Calls{"lpfnPutEncodeParms", "lpfnWantImage", "lpfnWantThumbnail", "lpfnPutGraphicAttributes"}));
    EXPECT_TRUE(host.DeliveredBlocks().empty());

    // A thumbnail is answered with the image.
    CTestHost thumbs;
    // m_bWantImage is still false, so the thumbnail answer alone brings the image.
    thumbs.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
    ASSERT_EQ(Decode(MakeBmp(Grey8(4, 4)), thumbs), eErrNone);
    EXPECT_EQ(thumbs.CallCount("lpfnPutDIB"), 1);

    // Without either question the image is not wanted.
    CTestHost bare;
    bare.Remove(&tSFILECALLBACKS::lpfnWantImage);
    bare.Remove(&tSFILECALLBACKS::lpfnWantThumbnail);
    // Set back to true so that the missing callback, not a refusal, is what keeps the image away.
    m_bWantImage = true;
    ASSERT_EQ(Decode(MakeBmp(Grey8(4, 4)), bare), eErrNone);
    EXPECT_EQ(bare.CallCount("lpfnPutDIB"), 0);
}

// The expected calls show where the request stopped: a failing callback is the last one listed,
// while a removed one is not listed at all. A removed callback gives eErrInvalidParameter; a
// failing one has its own code passed on, as eErrFileWrite, unusual for a read, makes plain.
TEST_F(BmpDecodeTest, MissingOrFailingCallbacksEndTheRequest) {
    struct SCase {
        const char* what;
        std::function<void(CTestHost&)> setup;
        QuorErrorCode code;
        Calls calls;
    } cases[] = {
        {"no PutEncodeParms",
         [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutEncodeParms); },
         eErrInvalidParameter,
         {}},
        {"PutEncodeParms fails",
         [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutEncodeParms, eErrFileWrite); },
         eErrFileWrite,
         {"lpfnPutEncodeParms"}},
        {"no PutGraphicAttributes",
         [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutGraphicAttributes); },
         eErrInvalidParameter,
         {"lpfnPutEncodeParms", "lpfnWantImage"}},
        {"PutGraphicAttributes fails",
         [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutGraphicAttributes, eErrUserAbort); },
         eErrUserAbort,
         {"lpfnPutEncodeParms", "lpfnWantImage", "lpfnPutGraphicAttributes"}},
        {"no PutDIB",
         [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutDIB); },
         eErrInvalidParameter,
         {"lpfnPutEncodeParms", "lpfnWantImage", "lpfnPutGraphicAttributes", "lpfnGetDecodeOptions"}},
        {"PutDIB fails",
         [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutDIB, eErrOutOfMemory); },
         eErrOutOfMemory,
         {"lpfnPutEncodeParms", "lpfnWantImage", "lpfnPutGraphicAttributes", "lpfnGetDecodeOptions", "lpfnPutDIB"}},
        {"GetDecodeOptions fails",
         [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetDecodeOptions, eErrUserAbort); },
         eErrUserAbort,
         {"lpfnPutEncodeParms", "lpfnWantImage", "lpfnPutGraphicAttributes", "lpfnGetDecodeOptions"}},
    };
    for (const SCase& c : cases) {
        CTestHost host;
        // The setup comes before Decode, which makes the request itself.
        c.setup(host);
        const QuorErrorCode code = Decode(MakeBmp(Grey8(5, 3)), host);
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(host.Calls(), c.calls) << c.what;
        // This includes the case where PutDIB refuses an image that was already built.
        EXPECT_EQ(host.LeakReport(), "") << c.what;
    }
}

// One fault at a time: each wrong value is put right before the next is set, so each refusal has a
// single cause.
TEST_F(BmpDecodeTest, RequestCheckComesFirst) {
    CTestHost host;
    kff_test::CNullFile file;
    host.Request().pFile = &file;
    // Any size other than the record's own will do, for the request here and for the callback
    // table below.
    host.Request().dwSize = 1000;
    EXPECT_EQ(DecodeBMP(&host.Request()).GetCode(), eErrInvalidParameter);
    host.Request().dwSize = sizeof(tSFILEREQUEST);
    host.Table().dwSize = 100;
    EXPECT_EQ(DecodeBMP(&host.Request()).GetCode(), eErrInvalidParameter);
    host.Table().dwSize = sizeof(tSFILECALLBACKS);
    host.Request().pFile = nullptr;
    EXPECT_EQ(DecodeBMP(&host.Request()).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(DecodeBMP(nullptr).GetCode(), eErrInvalidParameter);
    EXPECT_TRUE(host.Calls().empty());
    // A request refused at this stage leaves the file alone. That differs from the failures that
    // go through Decode, which expects the file to be closed.
    EXPECT_EQ(file.m_nCloses, 0);
}

// Refusals after the deliveries: depth and data offset are checked once the
// host has the attributes.
TEST_F(BmpDecodeTest, DepthAndDataOffsetAreRefusedAfterTheDeliveries) {
    struct SCase {
        const char* what;
        SBmpFields fields;
    };
    // Three copies of one good image, each given a single fault below.
    SCase cases[] = {{"planes 2", Grey8(4, 2)}, {"bits 2", Grey8(4, 2)}, {"data offset", Grey8(4, 2)}};
    cases[0].fields.nPlanes = 2;
    cases[1].fields.nBits = 2;
    // Far beyond the end of a file this small.
    cases[2].fields.nDataOffset = 5000000;
    cases[2].fields.pixels.clear();
    for (SCase& c : cases) {
        CTestHost host;
        EXPECT_EQ(Decode(MakeBmp(c.fields), host), eErrBadSignature) << c.what;
        EXPECT_EQ(host.Calls(),
                  (Calls{"lpfnPutEncodeParms", "lpfnWantImage", "lpfnPutGraphicAttributes", "lpfnGetDecodeOptions"}))
            << c.what;
        EXPECT_EQ(host.LeakReport(), "");
    }
    // Header faults come before any callback.
    CTestHost early;
    SBmpFields top = Grey8(4, 2);
    // A negative height, the usual mark of a top-down bitmap, counts as a header fault in this
    // reader.
    top.nHeight = -2;
    EXPECT_EQ(Decode(MakeBmp(top), early), eErrBadSignature);
    EXPECT_TRUE(early.Calls().empty());
}

TEST_F(BmpDecodeTest, ColourTablesAreWidenedToTheFullDepth) {
    CTestHost host;
    SBmpFields s = Grey8(4, 1);
    // Two entries in the file still give the host a table of 256, which is 1024 bytes; the 254
    // that are missing are zero.
    s.nClrUsed = 2;
    s.table = {0x102030, 0x405060};
    ASSERT_EQ(Decode(MakeBmp(s), host), eErrNone);
    const SDib d = Delivered(host);
    ASSERT_EQ(d.table.size(), 1024u);
    EXPECT_EQ(Get32(&d.table[0]), 0x102030u);
    EXPECT_EQ(Get32(&d.table[4]), 0x405060u);
    for (size_t i = 8; i < d.table.size(); ++i) EXPECT_EQ(d.table[i], 0) << i;

    CTestHost os2;
    SBmpFields o = Grey8(4, 1);
    // The 12-byte OS/2 header has colour entries of three bytes. They arrive as four with the last
    // byte zero, so entry 255 reads 0x00FFFFFF at offset 1020.
    o.nHeaderSize = 12;
    ASSERT_EQ(Decode(MakeBmp(o), os2), eErrNone);
    EXPECT_EQ(m_parms.nVariant, 10);
    const SDib od = Delivered(os2);
    ASSERT_EQ(od.table.size(), 1024u);
    EXPECT_EQ(Get32(&od.table[4 * 255]), 0xFFFFFFu);
}

// 16- and 32-bit pixels reach the host as 24 bits; RLE as plain rows.
TEST_F(BmpDecodeTest, PixelLayoutsAreConverted) {
    // Expected samples are red, green, blue from the top row down, while the file has blue first
    // and the bottom row first. Full 5- and 6-bit samples have to widen to 255: the bytes 0x00
    // 0x7C make 0x7C00, pure red in 5-5-5. The fourth byte of a 32-bit pixel is dropped, so 200
    // and 0 there make no difference.
    struct SCase {
        const char* what;
        uint32_t headerSize, bits, compression;
        uint32_t masks[3];
        std::vector<uint8_t> pixels;  // one row of 2 pixels (RLE: the code of 2 x 2)
        int height;
        std::vector<uint8_t> rgb;  // top-down
        int32_t parmsCompression;
    } cases[] = {
        {"16-bit 5-5-5", 40, 16, 0, {0, 0, 0}, {0x00, 0x7C, 0xFF, 0x7F}, 1, {255, 0, 0, 255, 255, 255}, 1},
        {"16-bit 5-6-5", 40, 16, 3, {0xF800, 0x7E0, 0x1F}, {0xE0, 0x07, 0x1F, 0x00}, 1, {0, 255, 0, 0, 0, 255}, 1},
        {"16-bit 5-6-5 in a V4 header",
         108,
         16,
         3,
         {0xF800, 0x7E0, 0x1F},
         {0x00, 0xF8, 0xFF, 0xFF},
         1,
         {255, 0, 0, 255, 255, 255},
         1},
        {"32-bit", 40, 32, 0, {0, 0, 0}, {1, 2, 3, 200, 4, 5, 6, 0}, 1, {3, 2, 1, 6, 5, 4}, 1},
        {"32-bit bit fields in a V5 header",
         124,
         32,
         3,
         {0xFF0000, 0xFF00, 0xFF},
         {1, 2, 3, 9, 4, 5, 6, 9},
         1,
         {3, 2, 1, 6, 5, 4},
         1},
        // RLE8: bottom row 1 1, then a delta up one row, then 2 on the top row's right.
        {"RLE8 with a delta",
         40,
         8,
         1,
         {0, 0, 0},
         {2, 1, 0, 0, 0, 2, 1, 0, 1, 2, 0, 1},
         2,
         {0, 0, 0, 2, 2, 2, 1, 1, 1, 1, 1, 1},
         8},
        {"RLE4", 40, 4, 2, {0, 0, 0}, {2, 0x12, 0, 0, 2, 0x21, 0, 1}, 2, {2, 2, 2, 1, 1, 1, 1, 1, 1, 2, 2, 2}, 7},
    };
    for (const SCase& c : cases) {
        CTestHost host;
        SBmpFields s;
        s.nHeaderSize = c.headerSize;
        s.nWidth = 2;
        s.nHeight = c.height;
        s.nBits = c.bits;
        s.nCompression = c.compression;
        // The masks count only with compression 3; the other cases carry zeros.
        std::copy(std::begin(c.masks), std::end(c.masks), s.masks);
        if (c.bits <= 8) s.table = GreyTable(1u << c.bits);
        if (c.bits == 4) {  // entries 1 and 2 as 1 and 2, so the pixels read as their indices
            s.table[1] = 0x010101;
            s.table[2] = 0x020202;
        }
        if (c.bits == 8) {
            s.table[1] = 0x010101;
            s.table[2] = 0x020202;
        }
        // In the RLE8 case, 2 1 draws the bottom row, 0 0 moves to the start of the row above, and
        // 0 2 1 0 skips one pixel to the right. The skipped top-left pixel is expected as 0.
        s.pixels = c.pixels;
        ASSERT_EQ(Decode(MakeBmp(s), host), eErrNone) << c.what;
        // The parameters name the compression of the file, while the DIB itself is uncompressed in
        // each case.
        EXPECT_EQ(m_parms.nCompression, c.parmsCompression) << c.what;
        const SDib d = Delivered(host);
        EXPECT_EQ(d.bih.biCompression, 0u) << c.what;
        EXPECT_EQ(DibRgb(d), c.rgb) << c.what;
    }
}

// Missing data is no failure: the request succeeds with a full-size image. Because rows are stored
// from the bottom, it is the top that lacks its pixels.
TEST_F(BmpDecodeTest, ShortFilesDeliverTheirMissingTopRowsAsZero) {
    CTestHost host;
    SBmpFields s = Grey8(4, 3);
    s.pixels.resize(6);  // the bottom row and half of the next
    ASSERT_EQ(Decode(MakeBmp(s), host), eErrNone);
    const SDib d = Delivered(host);
    // Three rows of 4 bytes, although the file held only 6.
    ASSERT_EQ(d.bits.size(), 12u);
    EXPECT_EQ(d.bits, (std::vector<uint8_t>{0, 1, 2, 3, 16, 17, 0, 0, 0, 0, 0, 0}));
}

// What can be read is delivered; what could not is told in the decode report
// when the host collects warnings: 730 for data that ends early, 731 for codes
// that reach outside the image.
TEST_F(BmpDecodeTest, DamagedFilesDeliverWhatCanBeReadAndReportIt) {
    // Code for an image of 4 x 2 unless told otherwise; the RLE4 helper below makes 3 x 2.
    auto rle8 = [](std::vector<uint8_t> code, int width = 4, int height = 2) {
        SBmpFields s = Grey8(width, height);
        s.nCompression = 1;
        s.pixels = std::move(code);
        return MakeBmp(s);
    };
    auto rle4 = [](std::vector<uint8_t> code) { return MakeBmp(Rle4Fields(3, 2, std::move(code))); };
    // Keeps the headers as they were and cuts the pixel data to its first `keep` bytes.
    auto cut = [](SBmpFields s, size_t keep) {
        s.pixels.resize(keep);
        return MakeBmp(s);
    };
    using Warnings = std::vector<uint32_t>;
    // Damage is judged by the stored row, not the visible width. RLE8 rows of 3 pixels are 4
    // bytes, so a run of 4 passes, while a run of 6 in a row of 4 does not. RLE4 rows of 3 pixels
    // also take 4 bytes, which is 8 pixels: a run of 6 passes and one of 10 does not. Among
    // uncompressed rows, Grey8(3, 2) has 8 bytes; 7 still hold the last pixel and 6 don't.
    struct SCase {
        const char* what;
        std::vector<uint8_t> file;
        Warnings warnings;
    } cases[] = {
        {"whole rows", MakeBmp(Grey8(4, 3)), {}},
        {"rows cut short", cut(Grey8(4, 3), 6), {eWarnFileEndsEarly}},
        {"only the last row's padding left out", cut(Grey8(3, 2), 7), {}},
        {"the last pixel left out", cut(Grey8(3, 2), 6), {eWarnFileEndsEarly}},
        {"no pixel bytes at all", cut(Grey8(4, 3), 0), {eWarnFileEndsEarly}},
        {"RLE8 whole", rle8({4, 1, 0, 0, 4, 2, 0, 1}), {}},
        {"RLE8 last row end, then the end code", rle8({4, 1, 0, 0, 4, 2, 0, 0, 0, 1}), {}},
        {"RLE8 ends before its last row", rle8({4, 1, 0, 0}), {eWarnFileEndsEarly}},
        {"RLE8 absolute run past the data", rle8({0, 200, 1, 2, 3}), {eWarnFileEndsEarly}},
        {"RLE8 delta cut short", rle8({0, 2, 1}), {eWarnFileEndsEarly}},
        {"RLE8 run past the row", rle8({6, 1, 0, 0, 4, 2, 0, 1}), {eWarnDamagedData}},
        {"RLE8 delta past the corner", rle8({0, 2, 9, 0, 0, 1}), {eWarnDamagedData}},
        {"RLE8 delta above the top", rle8({0, 2, 0, 5, 0, 1}), {eWarnDamagedData}},
        {"RLE8 rows past the top", rle8({4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1}), {eWarnDamagedData}},
        {"RLE8 past the row, then cut", rle8({6, 1, 0, 0}), {eWarnFileEndsEarly, eWarnDamagedData}},
        {"RLE4 odd width drawn to an even count", rle4({4, 0x12, 0, 0, 4, 0x34, 0, 1}), {}},
        {"RLE4 run past the stored row", rle4({10, 0x12, 0, 0, 2, 0x34, 0, 1}), {eWarnDamagedData}},
        // ImageMagick runs every row on to its stride: padding, not damage.
        {"RLE8 run into the row's padding", rle8({4, 1, 0, 0, 4, 2, 0, 1}, 3), {}},
        {"RLE4 run into the row's padding", rle4({6, 0x12, 0, 0, 2, 0x34, 0, 1}), {}},
    };
    for (const SCase& c : cases) {
        // Each file is read twice, since the image has to arrive whether or not the host collects
        // warnings.
        for (bool collect : {true, false}) {
            CTestHost host;
            host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions,
                    [&](SDecodeReport* r) {
                        EXPECT_EQ(r->dwSize, sizeof(SDecodeReport));
                        EXPECT_EQ(r->dwOptionA, 3u);
                        // The host answers through the record it is given: 1 here is what brings
                        // the report later.
                        r->nWarningMode = collect ? 1 : 0;
                        return CErrorAutoThrow();
                    });
            Warnings reported;
            host.On(&tSFILECALLBACKS::lpfnPutDecodeReport,
                    [&](SDecodeReport* r) {
                        // The count is limited to the array's size, so a larger one can't make the
                        // copy run past the end.
                        reported.assign(r->dwWarnings, r->dwWarnings + std::min(r->nWarnings, kMaxDecodeWarnings));
                        return CErrorAutoThrow();
                    });
            ASSERT_EQ(Decode(c.file, host), eErrNone) << c.what;
            EXPECT_EQ(host.DeliveredBlocks().size(), 1u) << c.what;
            // Only a host that collects is told, and then after the image.
            EXPECT_EQ(host.CallCount("lpfnPutDecodeReport"), collect ? 1 : 0) << c.what;
            // An undamaged file gets a report too, with no warnings in it. Where both apply, the
            // early end is listed before the damage.
            if (collect) {
                EXPECT_EQ(host.Calls().back(), "lpfnPutDecodeReport") << c.what;
                EXPECT_EQ(reported, c.warnings) << c.what;
            }
        }
    }
}

// The headers, table and masks are read through a buffer: a small file costs
// one call to the file for its headers and one for the rest.
TEST_F(BmpDecodeTest, SmallFilesAreReadInFewCalls) {
    // Decode would put its own file in the request, so this test fills in the request itself with
    // one that counts its reads.
    struct CCountingFile : kff_test::CBytesFile {
        using CBytesFile::CBytesFile;
        uint32_t Read(void* buffer, uint32_t count, bool exact) override {
            ++reads;
            return CBytesFile::Read(buffer, count, exact);
        }
        int reads = 0;
    };
    SBmpFields bitFields;
    bitFields.nHeaderSize = 124;
    bitFields.nBits = 16;
    bitFields.nCompression = 3;
    bitFields.masks[0] = 0xF800, bitFields.masks[1] = 0x7E0, bitFields.masks[2] = 0x1F;
    bitFields.pixels.assign(16, 0x42);
    // One file with a colour table and one with bit masks in a 124-byte header, so both kinds of
    // extra header data are covered.
    for (const SBmpFields& s : {Grey8(16, 16), bitFields}) {
        CTestHost host;
        CCountingFile file(MakeBmp(s));
        host.Request().pFile = &file;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        ASSERT_EQ(DecodeBMP(&host.Request()).GetCode(), eErrNone);
        // The header size in the message tells the two files apart.
        EXPECT_LE(file.reads, 2) << s.nHeaderSize;
    }
}

TEST_F(BmpDecodeTest, ProgressEndsAt100AndACancelStopsACompressedRead) {
    CTestHost host;
    SProgressProbe::Attach(host.Request().Status);
    ASSERT_EQ(Decode(MakeBmp(Grey8(8, 8)), host), eErrNone);
    ASSERT_FALSE(SProgressProbe::Positions().empty());
    EXPECT_EQ(SProgressProbe::Positions().back(), 100);

    // The read loop's second tick, which only compressed files make, hears the cancel.
    CTestHost cancel;
    SProgressProbe::Attach(cancel.Request().Status, 1);
    SBmpFields rle = Grey8(2, 2);
    rle.nCompression = 1;
    // The code is complete and draws both rows, so only the cancel can end this read.
    rle.pixels = {2, 1, 0, 0, 2, 2, 0, 1};
    EXPECT_EQ(Decode(MakeBmp(rle), cancel), eErrUserAbort);
    // The cancel comes before the delivery, and the leak check below shows that the unfinished
    // image was released.
    EXPECT_EQ(cancel.CallCount("lpfnPutDIB"), 0);
    EXPECT_EQ(cancel.LeakReport(), "");
    timer_test::UseRealClock();
}

// The failure point moves back by one allocation each round, so that the blocks built on the way
// are hit in turn. The code expected for each is eErrOutOfMemory, the 102 of the name.
TEST_F(BmpDecodeTest, FailedAllocationsAre102AndLeaveNothing) {
    for (int n = 1; n <= 3; ++n) {
        CTestHost host;
        SBmpFields s = Grey8(4, 2);
        s.nBits = 16;  // normalising builds a second block
        // 16-bit pixels have no colour table. The 8 bytes left by Grey8 are half of what 4 x 2
        // such pixels need, but short data is still delivered, so the decode can succeed.
        s.table.clear();
        qmm_test::FailAllocationAfter(n);
        const QuorErrorCode code = Decode(MakeBmp(s), host);
        // Reset right after the decode, so that the forced failure can't reach what the checks do.
        qmm_test::Reset();
        // Success means the failure point lies beyond the last allocation of the decode; later
        // rounds would test nothing new.
        if (code == eErrNone) break;
        EXPECT_EQ(code, eErrOutOfMemory) << n;
        EXPECT_EQ(host.CallCount("lpfnPutDIB"), 0);
        EXPECT_EQ(host.LeakReport(), "") << n;
    }
}

}  // namespace
