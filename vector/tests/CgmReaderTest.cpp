// DecodeCGM: the element framing over blocks and partitions, the refusals,
// the questions and deliveries, and the pixels of the recorded picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"
#include "platform/memory/LockedBlock.h"
#include "platform/render/Timer.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"
#include "vector/cgm/CgmCodec.h"
#include "vector/cgm/cgmr.h"
#include "vector/tests/CgmTestSupport.h"

namespace {

using cgm_test::Bytes;
using cgm_test::Cat;
using cgm_test::CCgmBuilder;
using cgm_test::Str;
using cgm_test::Words;
using kff_test::CBytesFile;
using kff_test::CTestHost;

// Builds small binary CGM files in memory and checks what the reader makes of them at two levels.
// The Decode helpers run the whole codec against a CTestHost whose answers come from SQuestions,
// and gather the result code, attributes and first DIB in an SDecode. RecordFile and the partition
// test go below that and drive InitCGMState, ReadCGMBlock and DecodeCGMElement themselves, in that
// order, on an opened file and a metafile context. CChunkedFile stands in for the plain file where
// short reads, passing time or a failing device matter.
class CgmReaderTest : public kff_test::CNoLeakTest {};

// A file that hands out at most `chunk` bytes a read, each read a second of
// the fake clock later (so that progress reports), or throws what it is told to.
class CChunkedFile : public CBytesFile {
public:
    CChunkedFile(Bytes bytes, uint32_t chunk) : CBytesFile(std::move(bytes)), m_nChunk(chunk) {}
    uint32_t Read(void* buffer, uint32_t count, bool exact) override {
        // The throw comes ahead of the clock and the read, so a failing file delivers nothing at
        // all.
        if (m_bThrowOther) throw std::runtime_error("device gone");
        if (m_bSlow) timer_test::AdvanceFakeClock(1.0);
        // With a chunk of 7, a request for 100 bytes reaches the base class as 7. The reader has
        // to carry on from a short count instead of taking it for the end of the file.
        return CBytesFile::Read(buffer, std::min(count, m_nChunk), exact);
    }
    uint32_t m_nChunk;
    bool m_bThrowOther = false;
    bool m_bSlow = false;
};

// code starts at -1 so that a decode that never ran is not taken for a success. dibs counts the
// lpfnPutDIB calls, while size and pixels come from the first delivered block only.
struct SDecode {
    int code = -1;
    bool haveAttributes = false;
    SGraphicAttributes attributes{};
    int dibs = 0;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, top row first
};

// The defaults ask for the image alone and leave the raster size at 0, with which the 1000 x 500
// extent of Picture comes out as 600 x 300.
struct SQuestions {
    bool image = true;
    bool thumbnail = false;
    bool vector = false;
    int rasterWidth = 0;
    int rasterHeight = 0;
};

void ReadPixels(const QmmHandle& block, SDecode& d) {
    const CLockedBlock lock = CLockedBlock::Lock(block);
    BITMAPINFOHEADER h;
    std::memcpy(&h, lock.Data(), sizeof h);
    d.width = h.biWidth;
    d.height = std::abs(h.biHeight);
    // biClrUsed gives the number of four-byte table entries between header and pixels, so it must
    // be counted even when the pixels do not use the table.
    const uint8_t* bits = static_cast<const uint8_t*>(lock.Data()) + h.biSize + 4 * h.biClrUsed;
    const uint32_t* table = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lock.Data()) + h.biSize);
    // Rows are padded to four bytes: 601 pixels at 8 bits give (4808 + 31) / 32 * 4 = 604 bytes.
    const size_t row = ((size_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    for (int y = 0; y < d.height; ++y) {
        // With a positive biHeight of 300, y = 0 reads stored row 299, so that pixels always runs
        // from the top row down.
        const uint8_t* r = bits + row * size_t(h.biHeight > 0 ? d.height - 1 - y : y);
        for (int x = 0; x < d.width; ++x) {
            // 24-bit pixels are stored blue first and are turned round here; 8-bit ones are looked
            // up in the table. Other depths give 0xDEAD, a colour no test expects, so a pixel
            // check fails on them.
            if (h.biBitCount == 24)
                d.pixels.push_back(uint32_t(r[3 * x + 2]) << 16 | r[3 * x + 1] << 8 | r[3 * x]);
            else if (h.biBitCount == 8)
                d.pixels.push_back(table[r[x]] & 0xFFFFFF);
            else
                d.pixels.push_back(0xDEAD);
        }
    }
}

SDecode Decode(vcQFile& file, const SQuestions& q = {}, const std::function<void(CTestHost&)>& setup = {}) {
    SDecode d;
    CTestHost host;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, q.image);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, q.thumbnail);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantVectorData, q.vector);
    // The raster size travels to the codec only through this callback. The default CErrorAutoThrow
    // reports success.
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [&](SEncodeParms* parms) {
        parms->nRasterWidth = q.rasterWidth;
        parms->nRasterHeight = q.rasterHeight;
        return CErrorAutoThrow();
    });
    // The attributes are copied during the call. haveAttributes stays false if the codec never
    // gets this far, which the refusal tests rely on.
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes, [&](SGraphicAttributes* a) {
        d.haveAttributes = true;
        d.attributes = *a;
        return CErrorAutoThrow();
    });
    // setup runs after the standard answers are in place, so a test can replace or remove any of
    // them.
    if (setup) setup(host);
    d.code = DecodeCGM(&host.Request()).GetCode();
    d.dibs = host.CallCount("lpfnPutDIB");
    // The pixels must be copied out before ReleaseDeliveries gives the blocks up.
    if (!host.DeliveredBlocks().empty()) ReadPixels(host.DeliveredBlocks().front(), d);
    host.ReleaseDeliveries();
    return d;
}

SDecode Decode(const Bytes& bytes, const SQuestions& q = {}, const std::function<void(CTestHost&)>& setup = {}) {
    CBytesFile file(bytes);
    SDecode d = Decode(file, q, setup);
    // This holds for refused files as well as good ones. Tests that pass their own file to the
    // other overload have to check it themselves.
    EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen) << "the file is left open";
    return d;
}

// Wraps body in a picture with integer VDC of 16 bits. VDC EXTENT comes before the body, so body
// coordinates are in its units: with the default extent one pixel is 1000 / 600 units.
Bytes Picture(const Bytes& body, const Bytes& extent = Words({0, 0, 1000, 500})) {
    CCgmBuilder b;
    b.Begin().Element(1, 3, Words({0})).Element(1, 4, Words({16})).Element(0, 3, Str("p")).Element(2, 6, extent);
    b.Raw(body);
    return b.End().Get();
}

TEST_F(CgmReaderTest, FramingRefusalsAndEnds) {
    // 10240 bytes is the most the parameter buffer takes, so these two sit on either side of the
    // limit. The two partitions of 6000 bytes each fit alone but make 12000 together.
    const Bytes longParams(10240, 0);
    const Bytes tooLong(10241, 0);
    // In the hand-written bytes a command word holds 4 bits of class, 7 of element and 5 of
    // length. 0x402C is class 4, element 1 with 12 parameter bytes, of which 2 are there. 0x105F
    // is class 1, element 2 with length 31, the long form, and 0x80 is half of its partition word.
    struct SCase {
        const char* name;
        Bytes file;
        int code;
    } cases[] = {
        {"smallest picture", Picture({}), eErrNone},
        {"empty file", {}, eErrFileRead},
        {"not BEGIN METAFILE first", CCgmBuilder().Element(0, 3).End().Get(), eErrUnsupportedCGM},
        {"no END METAFILE", CCgmBuilder().Begin().Element(0, 3).Get(), eErrFileRead},
        {"ends inside a command word", Cat({CCgmBuilder().Begin().Get(), Bytes{0x00}}), eErrFileRead},
        {"ends inside the parameters", Cat({CCgmBuilder().Begin().Get(), Bytes{0x40, 0x2C, 0, 0}}), eErrFileRead},
        {"ends inside a partition word", Cat({CCgmBuilder().Begin().Get(), Bytes{0x10, 0x5F, 0x80}}), eErrFileRead},
        {"a partition of 10240 bytes", CCgmBuilder().Begin().Partitioned(1, 2, {longParams}).End().Get(), eErrNone},
        {"a partition of 10241 bytes", CCgmBuilder().Begin().Partitioned(1, 2, {tooLong}).End().Get(),
         eErrUnsupportedCGM},
        {"partitions that pass the buffer together",
         CCgmBuilder().Begin().Partitioned(1, 2, {Bytes(6000, 0), Bytes(6000, 0)}).End().Get(), eErrUnsupportedCGM},
        {"real VDC", CCgmBuilder().Begin().Element(1, 3, Words({1})).End().Get(), eErrUnsupportedCGM},
        {"32-bit integers", CCgmBuilder().Begin().Element(1, 4, Words({32})).End().Get(), eErrUnsupportedCGM},
        {"colour precision 0", CCgmBuilder().Begin().Element(1, 7, Words({0})).End().Get(), eErrUnsupportedCGM},
        {"classes 6 to 15 skipped", CCgmBuilder().Begin().Element(7, 1, Words({1, 2})).Element(15, 127).End().Get(),
         eErrNone},
    };
    for (const SCase& c : cases) {
        const SDecode d = Decode(c.file);
        EXPECT_EQ(d.code, c.code) << c.name;
        // Even a fault at the very end, such as the absent END METAFILE, must leave the host
        // without attributes or pixels, so the codec may not deliver before the whole file is
        // read.
        if (c.code != eErrNone) {
            EXPECT_FALSE(d.haveAttributes) << c.name;
            EXPECT_EQ(d.dibs, 0) << c.name;
        }
    }
}

// Performs a whole file on a recording context; the metafile's bytes.
Bytes RecordFile(vcQFile& file, int* result) {
    // The file is opened before its size is asked for and handed to the state.
    file.Open(vcQFile::eOpenRead);
    SCGMState state;
    InitCGMState(state, &file, file.GetFileSize());
    // If even the first block cannot be read, the result is kCGMDataEnded and the element loop
    // does not start.
    HDC dc = CreateMetaFileA(nullptr);
    *result = ReadCGMBlock(state) ? kCGMElementDone : kCGMDataEnded;
    while (*result == kCGMElementDone) *result = DecodeCGMElement(dc, state);
    // CloseMetaFile uses up the context and returns the finished metafile, whose bytes can only be
    // fetched from then on.
    HMETAFILE meta = CloseMetaFile(dc);
    file.Close();
    // With a null buffer the call returns the size needed, which makes a vector of that many bytes
    // for the second call to fill.
    Bytes bytes(GetMetaFileBitsEx(meta, 0, nullptr));
    GetMetaFileBitsEx(meta, static_cast<UINT>(bytes.size()), bytes.data());
    DeleteMetaFile(meta);
    return bytes;
}

TEST_F(CgmReaderTest, ElementsAcrossBlocksAndShortReadsReadAlike) {
    // Polylines of every length around the block size, one ending exactly at
    // byte 10240 and others straddling it, and a long-form one in two partitions.
    CCgmBuilder b;
    b.Begin();
    // The padding element adds a 4-byte long-form header, and the polyline after it 2 bytes of
    // command and 12 of parameters. Taking these 18 and head off 10240 makes the polyline end
    // exactly on the block.
    const size_t head = b.Get().size();
    // Padding up to the point where the next element's 4 + 8 bytes end at 10240.
    b.Partitioned(1, 2, {Bytes(10240 - head - 4 - 12 - 2, 0)});
    b.Element(4, 1, Words({1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(b.Get().size(), 10240u);
    // The coordinates change with i, so a lost or repeated element alters the recording: i = 100
    // gives (100, 101), (102, 103), (200, 100).
    for (int i = 0; i < 600; ++i) b.Element(4, 1, Words({i, i + 1, i + 2, i + 3, 7 * i % 500, i}));
    // The split falls inside a point: the x of (30, 30) ends the first partition and its y opens
    // the second.
    b.Partitioned(4, 1, {Words({10, 10, 20, 20, 30}), Words({30, 40, 40, 50, 50, 60, 60})});
    b.End();
    CBytesFile whole(b.Get());
    CChunkedFile chunked(b.Get(), 7);
    CChunkedFile blockAndOne(b.Get(), 10241);
    int r1 = 0, r2 = 0, r3 = 0;
    // The unchunked reading sets the standard that both other readings must match byte for byte.
    const Bytes expected = RecordFile(whole, &r1);
    EXPECT_EQ(r1, kCGMEndMetafile);
    EXPECT_EQ(RecordFile(chunked, &r2), expected);
    EXPECT_EQ(r2, kCGMEndMetafile);
    EXPECT_EQ(RecordFile(blockAndOne, &r3), expected);
    EXPECT_EQ(r3, kCGMEndMetafile);
    // Guards against three recordings that agree only because they are nearly empty. A metafile
    // polyline record of three points takes 20 bytes, so 600 of them pass 9600 with room to spare.
    EXPECT_GT(expected.size(), 600u * 16);
}

TEST_F(CgmReaderTest, PartitionsAreGatheredContiguously) {
    const Bytes file = CCgmBuilder().Begin().Partitioned(4, 1, {Bytes{1, 2, 3}, Bytes{4, 5, 6, 7}}).End().Get();
    CBytesFile f(file);
    f.Open(vcQFile::eOpenRead);
    SCGMState state;
    InitCGMState(state, &f, f.GetFileSize());
    // The first block has to be loaded before DecodeCGMElement is called.
    ASSERT_TRUE(ReadCGMBlock(state));
    HDC dc = CreateMetaFileA(nullptr);
    // The first call performs BEGIN METAFILE, the second the partitioned polyline.
    EXPECT_EQ(DecodeCGMElement(dc, state), kCGMElementDone);
    EXPECT_EQ(DecodeCGMElement(dc, state), kCGMElementDone);
    // The odd first partition keeps its pad byte: 4 + 4 bytes.
    EXPECT_EQ(state.nParamLength, 8u);
    // The state is looked at here, before the next call moves on to END METAFILE.
    EXPECT_EQ(Bytes(state.aParams.begin(), state.aParams.begin() + 8), (Bytes{1, 2, 3, 0, 4, 5, 6, 7}));
    EXPECT_EQ(DecodeCGMElement(dc, state), kCGMEndMetafile);
    DeleteMetaFile(CloseMetaFile(dc));
    f.Close();
}

TEST_F(CgmReaderTest, QuestionsChooseTheDelivery) {
    const Bytes file = Picture(Words({}));
    // Attributes only: the picture size and the screen's depth; a raster size too large for pixels does not matter.
    SDecode d = Decode(file, SQuestions{false, false, false, 40000, 40000});
    // A width of 40000 passes here because no pixels are asked for; the same width is refused
    // below once the image is wanted.
    EXPECT_EQ(d.code, eErrNone);
    ASSERT_TRUE(d.haveAttributes);
    EXPECT_EQ(d.attributes.nWidth, 600);
    EXPECT_EQ(d.attributes.nHeight, 300);
    // The depth is that of the screen, not something taken from the file.
    EXPECT_EQ(d.attributes.wBitCount, static_cast<uint16_t>(GetScreenColorDepth()));
    EXPECT_EQ(d.attributes.wPlanes, 1);
    EXPECT_EQ(d.attributes.dwFileSize, file.size());
    EXPECT_EQ(d.attributes.nLayerCount, 1u);
    EXPECT_EQ(d.dibs, 0);
    EXPECT_EQ(Decode(file, SQuestions{true, false, false, 40000, 10}).code, eErrImageTooLarge);
    // Shapes are handed to the metafile import, which this build does not have.
    d = Decode(file, SQuestions{true, false, true});
    // The wish for shapes outranks the wish for an image: the decode fails and does not fall back
    // to a DIB.
    EXPECT_EQ(d.code, eErrNotSupported);
    EXPECT_EQ(d.dibs, 0);
    // A thumbnail takes the pixel path even when shapes are wanted.
    d = Decode(file, SQuestions{false, true, true});
    EXPECT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.dibs, 1);
    EXPECT_EQ(d.width, 600);
    EXPECT_EQ(d.height, 300);
    // Without VDC EXTENT the picture is 0 x 0 and renders at 100 x 100.
    d = Decode(CCgmBuilder().Begin().End().Get());
    EXPECT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.width, 100);
    EXPECT_EQ(d.height, 100);
}

TEST_F(CgmReaderTest, HostFailuresAndCancel) {
    const Bytes file = Picture(Words({}));
    EXPECT_EQ(Decode(file, {}, [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetEncodeParms); }).code,
              eErrInvalidParameter);
    EXPECT_EQ(Decode(file, {}, [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutDIB); }).code,
              eErrInvalidParameter);
    EXPECT_EQ(Decode(file, {},
                     [](CTestHost& h) {
                         h.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
                              [](SGraphicAttributes*) { return CErrorAutoThrow(eErrOutOfMemory); });
                     })
                  .code,
              eErrOutOfMemory);
    // Taken before the cancelled decodes and compared after them, so an abort that leaves a GDI
    // object behind shows up.
    const int64_t objects = gdi_test::LiveObjects();
    CCgmBuilder b;
    b.Begin().Element(2, 6, Words({0, 0, 100, 100}));
    // Each polygon takes 14 bytes, 840 in all. At 40 bytes a read that is at least 21 reads, and
    // so 21 fake seconds, ample for a third progress report.
    for (int i = 0; i < 60; ++i) b.Element(4, 7, Words({0, 0, 10, 0, 10, 10}));
    b.End();
    // The fake clock must be on before the slow files advance it. The checks in the loop are
    // EXPECTs, so a failure still reaches the line that restores the real clock.
    timer_test::UseFakeClock(100.0);
    for (int n = 1; n <= 3; ++n) {
        CChunkedFile slow(b.Get(), 40);
        slow.m_bSlow = true;
        // Cancelling at the first, second and third report stops the decode at different depths of
        // the file.
        const SDecode d = Decode(slow, {}, [n](CTestHost& h) { h.CancelAfterReports(n); });
        EXPECT_EQ(d.code, eErrUserAbort) << n;
        EXPECT_FALSE(d.haveAttributes);
        EXPECT_EQ(slow.m_eReason, vcQFile::eNotOpen);
    }
    timer_test::UseRealClock();
    // A cancel before the first element.
    EXPECT_EQ(Decode(b.Get(), {}, [](CTestHost& h) { h.CancelOnQuery(true); }).code, eErrUserAbort);
    EXPECT_EQ(gdi_test::LiveObjects(), objects);
    // Any other exception from below ends the decode with 202.
    CChunkedFile failing(file, 100);
    failing.m_bThrowOther = true;
    EXPECT_EQ(Decode(failing).code, eErrFileRead);
}

// Attributes act on what is drawn after them, so the order in body matters: fill style and colour
// stand before the polygon, line colour and width before the polyline.
TEST_F(CgmReaderTest, PixelsOfTheRecordedPicture) {
    // Black background, a red filled square on the left, a green polyline on the right.
    const Bytes body = Cat({CCgmBuilder()
                                .Element(2, 7, Bytes{0, 0, 0})
                                .Element(5, 22, Words({1}))
                                .Element(5, 23, Bytes{255, 0, 0})
                                .Element(4, 7, Words({100, 100, 400, 100, 400, 400, 100, 400}))
                                .Element(5, 4, Bytes{0, 255, 0})
                                .Element(5, 3, Words({20}))
                                .Element(4, 1, Words({600, 250, 900, 250}))
                                .Get()});
    const SDecode d = Decode(Picture(body));
    ASSERT_EQ(d.code, eErrNone);
    ASSERT_EQ(d.width, 600);
    ASSERT_EQ(d.height, 300);
    // The index is unchecked and assumes rows of 600, which is why the size is asserted first.
    const auto at = [&](int x, int y) { return d.pixels[size_t(y) * 600 + size_t(x)]; };
    // At 0.6 pixels a unit the square covers columns and rows 60 to 240.
    EXPECT_EQ(at(150, 150), 0xFF0000u);  // VDC (250, 250): inside the square
    EXPECT_EQ(at(20, 20), 0x000000u);    // the background
    EXPECT_EQ(at(450, 150), 0x00FF00u);  // on the line, VDC (750, 250)
    // Same column as the line but 100 rows away from it, so the line may not spread this far.
    EXPECT_EQ(at(450, 250), 0x000000u);
}

}  // namespace
