// RAW: every layout read byte for byte, the options checked against the
// file, the writer's arrangements and its zero header, CRawStatus, and both
// directions against ImageMagick's raw formats (and netpbm's rawtoppm).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "raster/raw/rawr.h"
#include "raster/raw/raww.h"
#include "raster/tests/BmpTestSupport.h"
#include "raster/tests/DecodeRun.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bmp_test::MakeDib;
using kff_test::CTestHost;
using kff_test::RunTool;
using raster_test::RunDecode;
using raster_test::SDecodeRun;

using SLayout = raw::SRawLayout;

// Both directions share this helper, because reader and writer alike ask for their options through
// lpfnGetEncodeParms. The handler checks the incoming record before filling it: the codec has to
// set dwSize and leave the raw width at zero, so a record reused without clearing shows up here.
void ServeLayout(CTestHost& host, const SLayout& layout) {
    // The layout is captured by value, so the handler stays usable after this function has
    // returned, whatever becomes of the caller's object.
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [=](SEncodeParms* p) {
                EXPECT_EQ(p->dwSize, sizeof(SEncodeParms));
                EXPECT_EQ(p->nRawWidth, 0) << "the record comes cleared";
                raw::SetRawLayout(layout, p);
                return CErrorAutoThrow();
            });
}

// The layout is served first and the case's own changes come second. A case that removes
// lpfnGetEncodeParms or makes it fail depends on this order; the other way round, ServeLayout
// would put a working handler back.
SDecodeRun Decode(const Bytes& file, const SLayout& layout, const std::function<void(CTestHost&)>& more = {}) {
    return RunDecode(&DecodeRAW, file, [&](CTestHost& h) {
        ServeLayout(h, layout);
        // An empty std::function tests false here; calling one would throw std::bad_function_call.
        if (more) more(h);
    });
}

// The delivered pixels, top row first: grey values, or blue, green, red per pixel.
Bytes TopDownPixels(const bmp_test::SDib& d) {
    // DIB rows lie bottom first and are padded, so the walk starts at the last stored row and
    // copies the pixel bytes without the padding. For a 3 x 2 grey image with a stride of 4,
    // stored 4 5 6 0 1 2 3 0 comes out as 1 2 3 4 5 6.
    Bytes out;
    // The division holds for whole-byte depths, 8 and 24 bits; a 1-bit or 4-bit image would give a
    // row of no bytes.
    const uint32_t rowBytes = d.bih.biWidth * (d.bih.biBitCount / 8);
    for (int y = d.bih.biHeight - 1; y >= 0; --y) {
        const uint8_t* row = d.bits.data() + size_t(y) * d.Stride();
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

// A 24-bit DIB of top-down RGB bytes, or an 8-bit grey one of grey bytes.
QmmHandle DibOf(int width, int height, int bits, const Bytes& topDown) {
    // The rows go to MakeDib bottom first, so image row y lands at index height - 1 - y. With two
    // rows, the top one is rows[1].
    std::vector<Bytes> rows(height);
    const int bpp = bits / 8;
    for (int y = 0; y < height; ++y) {
        Bytes& row = rows[height - 1 - y];
        for (int x = 0; x < width; ++x) {
            // The input has no row padding, so the pixel index is y * width + x. At width 2 and 3
            // bytes a pixel, the first pixel of the second row starts at byte 6.
            const uint8_t* px = topDown.data() + (size_t(y) * width + x) * bpp;
            if (bpp == 1) {
                row.push_back(px[0]);
            } else {
                // The input is red, green, blue and a DIB pixel is blue, green, red, hence the
                // reversed indices.
                row.insert(row.end(), {px[2], px[1], px[0]});
            }
        }
    }
    return MakeDib(width, height, bits, rows);
}

// A file that records the size of every write.
class CRecordingOutput : public vcQFile {
public:
    void Open(OpenReason reason) override { m_eReason = reason; }
    void Write(void* const buffer, uint32_t count) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        // Data is appended whatever Seek was asked for, so m_data shows the bytes in the order
        // they were written.
        m_data.insert(m_data.end(), p, p + count);
        // One entry per call lets a test check how the output was cut into pieces, which m_data
        // alone cannot show.
        m_writes.push_back(count);
    }
    void Flush() override {}
    // An encoder that tried to read its output back would end with an error here instead of
    // getting made-up bytes.
    uint32_t Read(void*, uint32_t, bool) override { ThrowQuorError(eErrInvalidParameter); }
    void Close() override { m_eReason = eNotOpen; }
    // The request is just noted and the data stays, so a test can tell a removed output from one
    // that was left in place.
    void Delete() override { m_bDeleted = true; }
    uint32_t GetFileSize() const override { return static_cast<uint32_t>(m_data.size()); }
    // The arguments are ignored and the answer is the end of the data, in line with Write, which
    // appends.
    uint32_t Seek(int32_t, OriginForSeek) override { return static_cast<uint32_t>(m_data.size()); }
    const char* GetFilePathname() const override { return "recording"; }

    Bytes m_data;
    std::vector<uint32_t> m_writes;
    OpenReason m_eReason = eNotOpen;
    bool m_bDeleted = false;
};

// The DIB and the layout have to be in place before EncodeRAW runs, as it fetches both through
// callbacks. The host comes from the caller, who can set up progress beforehand and look at the
// recorded calls afterwards. The request keeps a plain pointer to the file, which must therefore
// outlive the call.
QuorErrorCode Encode(vcQFile& file, const QmmHandle& dib, const SLayout& layout, CTestHost& host) {
    host.Request().pFile = &file;
    raster_test::ServeDib(host, dib);
    ServeLayout(host, layout);
    return EncodeRAW(&host.Request()).GetCode();
}

class RawTest : public kff_test::CNoLeakTest {};

TEST_F(RawTest, EveryLayoutReadsToItsPixels) {
    // The positional values are colour model, width, height, header size, interleaved, bottom up
    // and RGB order. Left out, the last three mean interleaved, first row on top and red first.
    SLayout grey{raw::eRawGrey, 3, 2};
    SLayout rgb{raw::eRawRgb, 2, 1};
    SLayout bgr = rgb;
    bgr.bRgbOrder = false;
    SLayout planarRgb = rgb;
    // Planar means all red bytes, then all green, then all blue. For 2 x 1 pixels the file 1 2 3 4
    // 5 6 has red 1 2, green 3 4 and blue 5 6, so the first pixel is delivered as blue 5, green 3,
    // red 1.
    planarRgb.bInterleaved = false;
    SLayout planarBgr = planarRgb;
    planarBgr.bRgbOrder = false;
    SLayout bottomUp = grey;
    // With this flag the first row in the file is the lowest of the image, so 4 5 6, stored
    // second, becomes the top row.
    bottomUp.bBottomUp = true;
    SLayout header = rgb;
    header.nHeaderSize = 3;
    SLayout cmyk{raw::eRawCmyk, 2, 1};
    // Without black, each channel is 255 minus its ink: 0 255 255 gives red 255, green 0, blue 0,
    // which the DIB holds as 0 0 255.
    SLayout cmy{raw::eRawCmy, 1, 1};
    // Interleaving and colour order mean nothing outside RGB.
    SLayout cmyOddFlags = cmy;
    cmyOddFlags.bInterleaved = false;
    cmyOddFlags.bRgbOrder = false;
    struct SCase {
        const char* what;
        SLayout layout;
        Bytes file;
        Bytes pixels;  // top row first, as the DIB holds them (grey, or blue, green, red)
    } cases[] = {
        {"grey, first row on top", grey, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"grey, bottom up", bottomUp, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 1, 2, 3}},
        {"RGB order", rgb, {10, 20, 30, 40, 50, 60}, {30, 20, 10, 60, 50, 40}},
        {"BGR order copied", bgr, {10, 20, 30, 40, 50, 60}, {10, 20, 30, 40, 50, 60}},
        {"planes red, green, blue", planarRgb, {1, 2, 3, 4, 5, 6}, {5, 3, 1, 6, 4, 2}},
        {"planes blue, green, red", planarBgr, {1, 2, 3, 4, 5, 6}, {1, 3, 5, 2, 4, 6}},
        {"header skipped", header, {9, 9, 9, 10, 20, 30, 40, 50, 60}, {30, 20, 10, 60, 50, 40}},
        // 200 0 0 100: red 255 - 255, green and blue 255 - 100; y + k above 255 gives blue 0.
        {"CMYK", cmyk, {200, 0, 0, 100, 0, 0, 200, 100}, {155, 155, 0, 0, 155, 155}},
        {"CMY", cmy, {0, 255, 255}, {0, 0, 255}},
        {"CMY ignores the RGB flags", cmyOddFlags, {0, 255, 255}, {0, 0, 255}},
    };
    for (SCase& c : cases) {
        const SDecodeRun run = Decode(c.file, c.layout);
        // The two ASSERTs stop the test before TopDownPixels walks a DIB that was not delivered.
        ASSERT_EQ(run.code, eErrNone) << c.what;
        ASSERT_TRUE(run.bHaveDib) << c.what;
        EXPECT_EQ(TopDownPixels(run.dib), c.pixels) << c.what;
        EXPECT_TRUE(run.warnings.empty()) << c.what;
        EXPECT_TRUE(run.bFileClosed) << c.what;
        EXPECT_FALSE(run.bHaveParms) << c.what << ": the reader delivers no options";
    }
}

TEST_F(RawTest, ReaderDeliversAttributesAndTheDibLayout) {
    const SDecodeRun grey = Decode({1, 2, 3, 4, 5, 6}, SLayout{raw::eRawGrey, 3, 2});
    ASSERT_EQ(grey.code, eErrNone);
    // The list is exact, in order and in length. Raw data does not state its own dimensions, so
    // the attributes can follow only after the options have been fetched.
    EXPECT_EQ(grey.calls, (std::vector<std::string>{"lpfnGetDecodeOptions", "lpfnWantImage", "lpfnGetEncodeParms",
                                                    "lpfnPutGraphicAttributes", "lpfnPutDIB", "lpfnPutDecodeReport"}));
    EXPECT_EQ(grey.dib.bih.biBitCount, 8);
    // Three bytes a row are rounded up to a multiple of four, and two such rows make the image
    // size of 8 below.
    EXPECT_EQ(grey.dib.Stride(), 4u);
    EXPECT_EQ(grey.dib.bih.biSizeImage, 8u);
    EXPECT_EQ(grey.dib.bih.biClrUsed, 256u);
    // 256 palette entries of 4 bytes, a ramp in which entry i is the grey i with a zero fourth
    // byte. A file byte can thus serve directly as the palette index.
    ASSERT_EQ(grey.dib.table.size(), 1024u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(Bytes(grey.dib.table.begin() + 4 * i, grey.dib.table.begin() + 4 * i + 4),
                  (Bytes{uint8_t(i), uint8_t(i), uint8_t(i), 0}));
    // Row padding stays zero: 3 pixels in a 4-byte row.
    EXPECT_EQ(grey.dib.bits, (Bytes{4, 5, 6, 0, 1, 2, 3, 0}));
    EXPECT_EQ(grey.attributes.wBitCount, 8);
    EXPECT_EQ(grey.attributes.wStoredBitCount, 8);
    EXPECT_EQ(grey.attributes.nColors, 256u);
    EXPECT_EQ(grey.attributes.dwImageSize, 8u);
    // The file size counts the 6 bytes really stored, whereas dwImageSize counts the 8 bytes of
    // the padded DIB.
    EXPECT_EQ(grey.attributes.dwFileSize, 6u);

    const SDecodeRun rgb = Decode(Bytes(5 * 2 * 3, 7), SLayout{raw::eRawRgb, 5, 2});
    ASSERT_EQ(rgb.code, eErrNone);
    EXPECT_EQ(rgb.dib.bih.biBitCount, 24);
    EXPECT_EQ(rgb.dib.bih.biClrUsed, 0u);
    EXPECT_EQ(rgb.attributes.nWidth, 5);
    EXPECT_EQ(rgb.attributes.nHeight, 2);
    EXPECT_EQ(rgb.attributes.wPlanes, 1);
    EXPECT_EQ(rgb.attributes.nColors, 16777216u);
    // Five pixels take 15 bytes, padded to 16, times two rows. The file itself has 30 bytes.
    EXPECT_EQ(rgb.attributes.dwImageSize, 32u);
    EXPECT_EQ(rgb.attributes.nLayerCount, 1u);
    EXPECT_EQ(rgb.attributes.nResolutionUnit, 0u);
}

// The table also fixes the order of the checks. A bad header size is refused even when only
// attributes are wanted, while a width of 40000 or an unknown layout is refused only once the
// image is wanted. A file that is too short is found after the attributes went out, so those cases
// expect attributes along with eErrFileRead.
TEST_F(RawTest, OptionsThatDoNotFitTheFileAreRefused) {
    // Answering false to lpfnWantImage makes the run stop after the attributes, with no DIB.
    const auto notWanted = [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false); };
    struct SCase {
        const char* what;
        SLayout layout;
        // The sizes sit right at the limits. A 4 x 4 RGB image needs 48 bytes and gets 47; 4 x 4
        // CMYK behind a 10-byte header needs 74 and gets 70; 4 x 4 grey needs 16 and gets 17,
        // which is delivered with a warning. 32767 x 32767 CMYK needs 4294705156 bytes, beyond a
        // signed 32-bit count.
        size_t fileSize;
        // Runs after the layout has been served; left empty, it changes nothing.
        std::function<void(CTestHost&)> setup;
        QuorErrorCode code;
        // Kept apart from delivered, because a run can hand out attributes and still fail before
        // the DIB, as the case without lpfnPutDIB does.
        bool attributes;
        bool delivered;
        std::vector<uint32_t> warnings;
    } cases[] = {
        {"header 100 on 50 bytes", SLayout{raw::eRawGrey, 5, 10, 100}, 50, {}, eErrRawHeaderTooLarge, false, false, {}},
        {"header 100 on 50 bytes, attributes only", SLayout{raw::eRawGrey, 5, 10, 100}, 50, notWanted,
         eErrRawHeaderTooLarge, false, false, {}},
        {"negative header", SLayout{raw::eRawGrey, 5, 10, -1}, 50, {}, eErrRawHeaderTooLarge, false, false, {}},
        {"width 40000", SLayout{raw::eRawGrey, 40000, 1}, 40000, {}, eErrImageTooLarge, false, false, {}},
        {"height 32768", SLayout{raw::eRawGrey, 1, 32768}, 32768, {}, eErrImageTooLarge, false, false, {}},
        {"width 0", SLayout{raw::eRawGrey, 0, 1}, 10, {}, eErrInvalidParameter, false, false, {}},
        {"height -5", SLayout{raw::eRawGrey, 1, -5}, 10, {}, eErrInvalidParameter, false, false, {}},
        {"layout 5", SLayout{5, 2, 2}, 100, {}, eErrInvalidParameter, false, false, {}},
        {"width 40000, attributes only", SLayout{raw::eRawGrey, 40000, 1}, 10, notWanted, eErrNone, true, false, {}},
        {"layout 0, attributes only", SLayout{0, 2, 2}, 10, notWanted, eErrNone, true, false, {}},
        // What the options say is more than the file holds: nothing is built or read past its end.
        {"one byte short", SLayout{raw::eRawRgb, 4, 4}, 47, {}, eErrFileRead, true, false, {}},
        {"planes one byte short", SLayout{raw::eRawRgb, 4, 4, 0, false}, 47, {}, eErrFileRead, true, false, {}},
        {"header leaves too little", SLayout{raw::eRawCmyk, 4, 4, 10}, 70, {}, eErrFileRead, true, false, {}},
        {"32767 x 32767 of a small file", SLayout{raw::eRawCmyk, 32767, 32767}, 4096, {}, eErrFileRead, true, false,
         {}},
        {"bytes after the image", SLayout{raw::eRawGrey, 4, 4}, 17, {}, eErrNone, true, true, {eWarnDataAfterImage}},
        {"no GetEncodeParms", SLayout{raw::eRawRgb, 1, 1}, 3,
         [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetEncodeParms); }, eErrInvalidParameter, false, false,
         {}},
        {"GetEncodeParms fails", SLayout{raw::eRawRgb, 1, 1}, 3,
         [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetEncodeParms, eErrUserAbort); }, eErrUserAbort, false,
         false, {}},
        {"no PutGraphicAttributes", SLayout{raw::eRawRgb, 1, 1}, 3,
         [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutGraphicAttributes); }, eErrInvalidParameter, false,
         false, {}},
        {"no PutDIB", SLayout{raw::eRawRgb, 1, 1}, 3, [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutDIB); },
         eErrInvalidParameter, true, false, {}},
    };
    for (SCase& c : cases) {
        // One filler value is enough, as these cases turn on the length of the file and not on its
        // content.
        const SDecodeRun run = Decode(Bytes(c.fileSize, 0x5A), c.layout, c.setup);
        EXPECT_EQ(run.code, c.code) << c.what;
        EXPECT_EQ(run.bHaveAttributes, c.attributes) << c.what;
        EXPECT_EQ(run.bHaveDib, c.delivered) << c.what;
        EXPECT_EQ(run.warnings, c.warnings) << c.what;
        // The file has to be closed on the refused paths as well as on the successful ones.
        EXPECT_TRUE(run.bFileClosed) << c.what;
        // Picks the attributes-only runs. The dimensions must come back as the options gave them,
        // so a width of 40000 is reported uncut although the image itself would be refused.
        if (c.attributes && c.code == eErrNone && !c.delivered) {
            EXPECT_EQ(run.attributes.nWidth, c.layout.nWidth) << c.what;
            EXPECT_EQ(run.attributes.nHeight, c.layout.nHeight) << c.what;
        }
    }
}

TEST_F(RawTest, WriterArrangesTheBytesAsAsked) {
    // 2 x 2, top row (1 2 3)(4 5 6), bottom row (7 8 9)(10 11 12) as red, green, blue.
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // None of these layouts sets a width or height: the writer takes both from the DIB, and the
    // depth too, as the grey case shows.
    SLayout rgbOrder;
    SLayout bgrOrder;
    bgrOrder.bRgbOrder = false;
    // Each plane is written whole, top row first. For the planar BGR case that is blue 3 6 9 12,
    // then green 2 5 8 11, then red 1 4 7 10.
    SLayout planar;
    planar.bInterleaved = false;
    SLayout planarBgr = planar;
    planarBgr.bRgbOrder = false;
    SLayout bottomUp;
    bottomUp.bBottomUp = true;
    SLayout greyPlanar;  // an 8-bit DIB is written a byte a pixel whatever the flag says
    greyPlanar.bInterleaved = false;
    struct SCase {
        const char* what;
        QmmHandle dib;
        SLayout layout;
        Bytes expected;
    } cases[] = {
        {"RGB order", DibOf(2, 2, 24, rgb), rgbOrder, rgb},
        {"BGR order", DibOf(2, 2, 24, rgb), bgrOrder, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
        {"planes red, green, blue", DibOf(2, 2, 24, rgb), planar, {1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12}},
        {"planes blue, green, red", DibOf(2, 2, 24, rgb), planarBgr, {3, 6, 9, 12, 2, 5, 8, 11, 1, 4, 7, 10}},
        {"bottom up", DibOf(2, 2, 24, rgb), bottomUp, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
        {"grey, planes asked", DibOf(3, 2, 8, {1, 2, 3, 4, 5, 6}), greyPlanar, {1, 2, 3, 4, 5, 6}},
    };
    for (SCase& c : cases) {
        // A new host and file for each case, since the recorded calls and the output both
        // accumulate.
        CTestHost host;
        CRecordingOutput file;
        ASSERT_EQ(Encode(file, c.dib, c.layout, host), eErrNone) << c.what;
        EXPECT_EQ(file.m_data, c.expected) << c.what;
        // The writer needs these two callbacks and no others, the DIB before the options.
        EXPECT_EQ(host.Calls(), (std::vector<std::string>{"lpfnGetDIB", "lpfnGetEncodeParms"})) << c.what;
        EXPECT_FALSE(file.m_bDeleted) << c.what;
    }
    // A header of 2000 zeros, in pieces of 1024 and 976, before the rows.
    CTestHost host;
    CRecordingOutput file;
    SLayout header;
    header.nHeaderSize = 2000;
    ASSERT_EQ(Encode(file, DibOf(2, 2, 24, rgb), header, host), eErrNone);
    ASSERT_EQ(file.m_data.size(), 2012u);
    EXPECT_EQ(Bytes(file.m_data.begin(), file.m_data.begin() + 2000), Bytes(2000, 0));
    EXPECT_EQ(Bytes(file.m_data.begin() + 2000, file.m_data.end()), rgb);
    // After the header pieces come one write per row, 6 bytes each. A 24-bit DIB row of two pixels
    // is padded to 8 bytes, so this also shows that the padding stays out of the file.
    EXPECT_EQ(file.m_writes, (std::vector<uint32_t>{1024, 976, 6, 6}));
}

// Each of these faults must be found before the output is touched, so the file that was already
// there survives. The cancel at the end is the opposite case: writing has begun, and what was
// written has to go.
TEST_F(RawTest, WriterRefusalsLeaveAnExistingFileWhole) {
    // The writer answers a negative header size with eErrInvalidParameter, unlike the reader,
    // which reports eErrRawHeaderTooLarge for it.
    SLayout negativeHeader;
    negativeHeader.nHeaderSize = -4;
    struct SCase {
        const char* what;
        QmmHandle dib;
        SLayout layout;
        std::function<void(CTestHost&)> setup;
        QuorErrorCode code;
    } cases[] = {
        {"1 bit", MakeDib(8, 2, 1, {}), SLayout{}, {}, eErrInvalidParameter},
        {"4 bits", MakeDib(8, 2, 4, {}), SLayout{}, {}, eErrInvalidParameter},
        {"32 bits", MakeDib(8, 2, 32, {}), SLayout{}, {}, eErrInvalidParameter},
        {"block cut short", MakeDib(8, 8, 24, {}, 0, 100), SLayout{}, {}, eErrInvalidParameter},
        {"empty handle", QmmHandle(), SLayout{}, {}, eErrInvalidParameter},
        {"negative header", MakeDib(2, 2, 24, {}), negativeHeader, {}, eErrInvalidParameter},
        {"no GetDIB", MakeDib(2, 2, 24, {}), SLayout{}, [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetDIB); },
         eErrInvalidParameter},
        {"no GetEncodeParms", MakeDib(2, 2, 24, {}), SLayout{},
         [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetEncodeParms); }, eErrInvalidParameter},
        {"GetEncodeParms fails", MakeDib(2, 2, 24, {}), SLayout{},
         [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetEncodeParms, eErrOutOfMemory); }, eErrOutOfMemory},
    };
    for (SCase& c : cases) {
        // Starts as false, so a case passes only if the helper reports the old file as kept.
        bool kept = false;
        const QuorErrorCode code = raster_test::EncodeOverExisting(&EncodeRAW, c.dib, [&](CTestHost& h) {
            ServeLayout(h, c.layout);
            // Again after ServeLayout, so that a removed or failing callback is not replaced by
            // the working one.
            if (c.setup) c.setup(h);
        }, &kept);
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_TRUE(kept) << c.what;
    }
    // A cancel while rows are written removes the output.
    CTestHost host;
    host.Request().Status.m_bReport = 1;
    // The extra argument makes the probe ask for a cancel; without it, as in the reader's progress
    // test, it records the positions and lets the run finish.
    bmp_test::SProgressProbe::Attach(host.Request().Status, 2);
    CRecordingOutput file;
    EXPECT_EQ(Encode(file, MakeDib(4, 8, 24, {}), SLayout{}, host), eErrUserAbort);
    EXPECT_TRUE(file.m_bDeleted);
    // The probe's clock must not leak into later tests. The checks above are EXPECTs, which carry
    // on after a failure, so this line is still reached.
    timer_test::UseRealClock();
}

TEST_F(RawTest, ReaderProgressCoversThePlanesAndACancelStops) {
    using bmp_test::SProgressProbe;
    // Three planes of four rows at 2 bytes a row: 24 bytes read in twelve steps.
    SLayout planar{raw::eRawRgb, 2, 4, 0, false};
    const SDecodeRun run = Decode(Bytes(24, 1), planar, [](CTestHost& h) {
        h.Request().Status.m_bReport = 1;
        SProgressProbe::Attach(h.Request().Status);
    });
    EXPECT_EQ(run.code, eErrNone);
    // Twelve plane rows on one scale: 0, 8, 16 ... 91, then the end.
    EXPECT_EQ(SProgressProbe::Positions(), (std::vector<int>{8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100}));
    const SDecodeRun cancelled = Decode(Bytes(24, 1), planar, [](CTestHost& h) {
        h.Request().Status.m_bReport = 1;
        SProgressProbe::Attach(h.Request().Status, 2);
    });
    EXPECT_EQ(cancelled.code, eErrUserAbort);
    // A cancelled run must not hand over a partly filled image.
    EXPECT_FALSE(cancelled.bHaveDib);
    EXPECT_TRUE(cancelled.bFileClosed);
    timer_test::UseRealClock();
}

TEST(RawStatus, OneInstanceSharesItsFlags) {
    CRawStatus* first = CRawStatus::Instance();
    CRawStatus* second = CRawStatus::Instance();
    // An ASSERT, because the pointer is dereferenced further down.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // A fresh process starts with the three flags clear.
    EXPECT_FALSE(first->GetStatus());
    // These checks hold only while no earlier test in the same process has left a flag set.
    EXPECT_FALSE(first->UserAborted());
    EXPECT_FALSE(first->AbortNext());
    first->SetStatus(true);
    first->SetAbort(true);
    first->SetAbortNextFile(true);
    EXPECT_TRUE(second->GetStatus());
    EXPECT_TRUE(second->UserAborted());
    EXPECT_TRUE(second->AbortNext());
    // Clearing through the second pointer and checking through the first tests the sharing the
    // other way round, and it also leaves the process-wide object clear for whatever runs next.
    second->SetStatus(false);
    second->SetAbort(false);
    second->SetAbortNextFile(false);
    EXPECT_FALSE(first->GetStatus() || first->UserAborted() || first->AbortNext());
}

// ---- Against ImageMagick ------------------------------------------------------

class RawInteropTest : public kff_test::CNoLeakTest {
protected:
    // An odd width makes row padding matter at both depths: 37 grey bytes are padded to 40 and 111
    // colour bytes to 112, so a stride mistake would show in the pixels.
    static constexpr int kWidth = 37, kHeight = 23;
    std::string Magick(const std::string& args) { return std::string(kff_test::kConvert) + " " + args; }
    // A failed command gives an empty vector, which the size checks on the results then catch.
    Bytes Run(const std::string& command, const std::string& out) {
        if (RunTool(command) != 0) return {};
        return kff_test::ReadBytes(out);
    }
    kff_test::CTempDir m_dir;
};

TEST_F(RawInteropTest, ImageMagickRawFilesReadAndWriteWithTheSourcePixels) {
    const std::string source = m_dir.File("source.ppm");
    // The size is written out here and has to agree with kWidth and kHeight; the size checks below
    // fail if it does not.
    ASSERT_EQ(RunTool(Magick("-size 37x23 gradient:red-blue -swirl 120 '" + source + "'")), 0);
    // Raw formats carry no dimensions or depth, so the tool has to be told them whenever it reads
    // such a file.
    const std::string size = "-size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -depth 8 ";
    const Bytes sourceRgb = Run(Magick("'" + source + "' -depth 8 rgb:'" + m_dir.File("s.rgb") + "'"), m_dir.File("s.rgb"));
    // The grey reference is converted by ImageMagick itself, so the comparison does not depend on
    // its grey formula matching one of ours.
    const Bytes sourceGrey =
        Run(Magick("'" + source + "' -colorspace gray -depth 8 gray:'" + m_dir.File("s.gray") + "'"), m_dir.File("s.gray"));
    ASSERT_EQ(sourceRgb.size(), size_t(kWidth) * kHeight * 3);
    ASSERT_EQ(sourceGrey.size(), size_t(kWidth) * kHeight);

    struct SCase {
        const char* what;
        std::string write;    // ImageMagick's output options and format, before the file name
        // Empty for the header case, which is read back with rawtoppm instead.
        std::string read;     // how ImageMagick reads our file back, before the file name
        // Undoes the arrangement: a file written bottom up looks upside down to the tool, so it is
        // flipped before the comparison.
        std::string after;    // and what it does then
        SLayout layout;
        int header = 0;       // random bytes put before ImageMagick's file
    } cases[] = {
        {"rgb", "-depth 8 rgb:", size + "rgb:", "", SLayout{raw::eRawRgb, kWidth, kHeight}},
        {"bgr", "-depth 8 bgr:", size + "bgr:", "", SLayout{raw::eRawRgb, kWidth, kHeight, 0, true, false, false}},
        {"gray", "-colorspace gray -depth 8 gray:", size + "gray:", "", SLayout{raw::eRawGrey, kWidth, kHeight}},
        {"plane interlace", "-depth 8 -interlace plane rgb:", size + "-interlace plane rgb:", " -interlace none",
         SLayout{raw::eRawRgb, kWidth, kHeight, 0, false}},
        {"flipped", "-flip -depth 8 rgb:", size + "rgb:", " -flip", SLayout{raw::eRawRgb, kWidth, kHeight, 0, true, true}},
        {"with a header", "-depth 8 rgb:", "", "", SLayout{raw::eRawRgb, kWidth, kHeight, 333}, 333},
    };
    for (SCase& c : cases) {
        const bool grey = c.layout.nColorModel == raw::eRawGrey;
        const Bytes& expected = grey ? sourceGrey : sourceRgb;
        const std::string theirs = m_dir.File("theirs.raw");
        ASSERT_EQ(RunTool(Magick("'" + source + "' " + c.write + "'" + theirs + "'")), 0) << c.what;
        Bytes file = kff_test::ReadBytes(theirs);
        if (c.header) {
            Bytes head(c.header);
            // A fixed pattern, the same in each run. The cast wraps at 256: the bytes start 11,
            // 48, 85, and i = 7 gives 270, stored as 14. A reader that failed to skip them would
            // deliver these values as pixels.
            for (int i = 0; i < c.header; ++i) head[i] = static_cast<uint8_t>(i * 37 + 11);
            file.insert(file.begin(), head.begin(), head.end());
        }
        const SDecodeRun run = Decode(file, c.layout);
        ASSERT_EQ(run.code, eErrNone) << c.what;
        EXPECT_TRUE(run.warnings.empty()) << c.what;
        // The DIB holds blue, green, red: back to red first for the comparison.
        Bytes pixels = TopDownPixels(run.dib);
        // The grey image has one byte a pixel and nothing to swap; swapping there would mix up
        // neighbouring pixels.
        if (!grey)
            for (size_t i = 0; i + 2 < pixels.size(); i += 3) std::swap(pixels[i], pixels[i + 2]);
        // Compared as a bool, so that a failure prints the message and not the byte lists.
        EXPECT_TRUE(pixels == expected) << c.what << ": decoded pixels differ from the source";

        // The other way: our file, read by the tool, gives the source again.
        const std::string ours = m_dir.File("ours.raw");
        {
            // The inner block ends the life of the output object before the external tool opens
            // the file.
            CTestHost host;
            CQFileDisk out(ours.c_str());
            // The reference bytes are already top-down RGB or grey, the form DibOf takes, so this
            // direction does not rest on what the reader delivered.
            ASSERT_EQ(Encode(out, DibOf(kWidth, kHeight, grey ? 8 : 24, expected), c.layout, host), eErrNone)
                << c.what;
        }
        const std::string back = m_dir.File("back.raw");
        if (c.header) {
            // netpbm's reader skips the header itself.
            ASSERT_EQ(RunTool("rawtoppm -headerskip " + std::to_string(c.header) + " " + std::to_string(kWidth) + " " +
                              std::to_string(kHeight) + " '" + ours + "' > '" + m_dir.File("back.ppm") + "'"),
                      0);
            // Turns the PPM into bare RGB bytes, so that both branches leave the same kind of file
            // for the final comparison.
            ASSERT_EQ(RunTool(Magick("'" + m_dir.File("back.ppm") + "' -depth 8 rgb:'" + back + "'")), 0);
        } else {
            ASSERT_EQ(RunTool(Magick(c.read + "'" + ours + "'" + c.after + " -depth 8 " + (grey ? "gray:" : "rgb:") +
                                     "'" + back + "'")),
                      0)
                << c.what;
        }
        EXPECT_TRUE(kff_test::ReadBytes(back) == expected) << c.what << ": the tool reads other pixels";
    }
}

TEST_F(RawInteropTest, ImageMagickCmykFilesReadWithTheSourcePixels) {
    // Colours at full strength in one channel at least, so that the black ink is 0
    // and ImageMagick's separation and the reader's formula meet exactly.
    const std::string source = m_dir.File("cmyk-source.ppm");
    // Three gradients of 8 rows stacked to 24. Red to yellow keeps red at full, cyan to blue keeps
    // blue at full, and magenta to white keeps both.
    ASSERT_EQ(RunTool(Magick("-size 37x8 gradient:red-yellow gradient:cyan-blue gradient:magenta-white -append '" +
                             source + "'")),
              0);
    const Bytes sourceRgb = Run(Magick("'" + source + "' -depth 8 rgb:'" + m_dir.File("c.rgb") + "'"), m_dir.File("c.rgb"));
    ASSERT_EQ(sourceRgb.size(), size_t(37) * 24 * 3);
    const std::string cmyk = m_dir.File("source.cmyk");
    ASSERT_EQ(RunTool(Magick("'" + source + "' -colorspace CMYK -depth 8 cmyk:'" + cmyk + "'")), 0);
    const SDecodeRun run = Decode(kff_test::ReadBytes(cmyk), SLayout{raw::eRawCmyk, 37, 24});
    ASSERT_EQ(run.code, eErrNone);
    Bytes pixels = TopDownPixels(run.dib);
    // From the DIB's blue, green, red to the red, green, blue of the reference.
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) std::swap(pixels[i], pixels[i + 2]);
    // Tracks the largest difference in any channel, since a one-step rounding difference is
    // allowed here, unlike in the exact comparisons of the test above.
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) worst = std::max(worst, std::abs(int(pixels[i]) - int(sourceRgb[i])));
    // Rounding of the separation only.
    EXPECT_LE(worst, 1);
}

}  // namespace
