// The read-side entry points: request checks, the version dispatch, block 0
// delivered to the host, the block loop with its filter and warnings, and
// hostile headers and block frames refused with their codes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <lcms2.h>

#include "framework/host/ImageRecords.h"
#include "native/lmdattributes.h"
#include "native/lmdr.h"
#include "native/lmdrflat.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/colormgr/ColorManager.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTestHost;

namespace {

class LmdDecode : public kff_test::CNoLeakTest {};

// What one decode handed to the host.
struct SDecoded {
    QuorErrorCode code = eErrNone;
    std::vector<std::string> calls;
    // Only the lpfnPutGraphicAttributes handler sets this, so it stays false when a decode is
    // refused before block 0 is delivered. In that case the record a holds its defaults and tells
    // nothing about the file.
    bool attributes = false;
    SGraphicAttributes a;
    // One entry per lpfnPutEncodeParms call, in call order, so back() is the last state the host
    // was told. Reading back() needs a decode that got as far as delivering parameters.
    std::vector<SEncodeParms> parms;
    SDecodeReport report{};
    int opens = 0;
    bool closed = true;
};

using Setup = std::function<void(CTestHost&)>;

// Runs one decode from memory against a recording host and returns copies of what the host
// received, since host and file end with this call. The entry parameter lets the same document go
// through DecodeLMD or DecodeLMD6. A failure code is returned for the test to judge; only the
// host's leak report is checked here, after failed decodes as well.
SDecoded Decode(const Bytes& bytes, const Setup& setup = nullptr, CErrorAutoThrow (*entry)(tSFILEREQUEST*) = &DecodeLMD) {
    SDecoded d;
    CTestHost host;
    CBytesFile file(bytes);
    host.Request().pFile = &file;
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes, [&](SGraphicAttributes* a) {
        d.attributes = true;
        d.a = *a;
        return CErrorAutoThrow();
    });
    host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, [&](SEncodeParms* p) {
                d.parms.push_back(*p);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, [&](SDecodeReport* r) {
                d.report = *r;
                return CErrorAutoThrow();
            });
    // The caller's setup runs after the handlers above are installed, so it can remove or replace
    // them. It is also the last step before the entry, so an allocation countdown started in it is
    // not used up by building the host or the file.
    if (setup) setup(host);
    d.code = entry(&host.Request()).GetCode();
    d.calls = host.Calls();
    d.opens = file.m_nOpens;
    // Read after the entry has returned and while the file object still exists, so it tells
    // whether the decoder itself closed the file, on a failure too.
    d.closed = file.m_eReason == vcQFile::eNotOpen;
    EXPECT_EQ(host.LeakReport(), "");
    return d;
}

// With nWarningMode at 1 the decoder collects warnings in its report; without it a file that ends
// early makes the whole decode return that warning as its code. The image is wanted by default
// because the report goes out only when the image or the thumbnail is wanted, and SDecoded would
// otherwise show no warnings.
Setup WarningsWanted(bool wantImage = true) {
    return [wantImage](CTestHost& h) {
        h.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [](SDecodeReport* r) {
                 r->nWarningMode = 1;
                 return CErrorAutoThrow();
             });
        h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, wantImage);
    };
}


}  // namespace

// Block 0 byte for byte from the format's table, read into the host's record.
TEST_F(LmdDecode, AttributesBlockFixtureIsDelivered) {
    // The fields add up to 46 bytes, which is the number in the first four, so the chunk size
    // counts itself. Numbers are little-endian: E0 01 00 00 is 0x1E0 = 480, and 00 10 0E 00 is
    // 0xE1000 = 921600, the 640 x 480 x 3 bytes of the pixels.
    const Bytes chunk = {
        46,   0,    0,    0,                          // chunk size
        0x80, 0x02, 0,    0,                          // width 640
        0xE0, 0x01, 0,    0,                          // height 480
        0,    0,    0,    0,    0, 0, 0x52, 0x40,     // 72.0
        1,                                            // per inch
        2,    0,                                      // zlib
        24,   0,    1,    0,                          // 24 bits, 1 plane
        0,    0,    0,    1,                          // 16777216 colours
        0,                                            // not grey
        0,    0x10, 0x0E, 0,                          // 921600 bytes
        2,    0,    0,    0,                          // active layer 2
        3,    0,                                      // 3 layers
        0x78, 0x56, 0x34, 0x12,                       // content flags
    };
    SAttributes expected;
    expected.activeLayer = 2;
    expected.layers = 3;
    expected.flags = 0x12345678;
    // Ties the AttributesChunk helper to the bytes spelled out above. Other tests build block 0
    // with that helper, so a change to its layout fails here instead of passing unnoticed into
    // their input.
    ASSERT_EQ(AttributesChunk(expected), chunk);
    Bytes file = Header(7);
    Append(file, Block(0, chunk));
    WriteSeed("block0_v7", file);

    // Three layers and no layer bank: the attributes stand, the end is damage.
    const SDecoded d = Decode(file, WarningsWanted());
    ASSERT_EQ(d.code, eErrNone);
    ASSERT_EQ(d.report.nWarnings, 1u);
    EXPECT_EQ(d.report.dwWarnings[0], uint32_t(eWarnFileEndsEarly));
    ASSERT_TRUE(d.attributes);
    EXPECT_EQ(d.a.dwSize, 72u);
    EXPECT_EQ(d.a.nWidth, 640);
    EXPECT_EQ(d.a.nHeight, 480);
    EXPECT_EQ(d.a.dResolution, 72.0);
    EXPECT_EQ(d.a.nResolutionUnit, 1u);
    EXPECT_EQ(d.a.wBitCount, 24);
    // The chunk holds one bit count and one plane count. The decoder delivers each of them twice,
    // in the plain field and in the stored one.
    EXPECT_EQ(d.a.wStoredBitCount, 24);
    EXPECT_EQ(d.a.wPlanes, 1);
    EXPECT_EQ(d.a.wStoredPlanes, 1);
    EXPECT_EQ(d.a.bGreyscale, 0);
    EXPECT_EQ(d.a.nColors, 16777216u);
    EXPECT_EQ(d.a.dwImageSize, 921600u);
    // This value comes from the file and not from the chunk: 36 bytes of header, 10 of block
    // header and 46 of chunk make 92.
    EXPECT_EQ(d.a.dwFileSize, file.size());
    EXPECT_EQ(d.a.nLayerCount, 3u);
    EXPECT_EQ(d.a.nActiveLayer, 2);
    EXPECT_EQ(d.a.dwContentFlags, 0x12345678u);
    EXPECT_EQ(d.a.dwReserved12, 0u);
    EXPECT_EQ(d.a.bFlatten, 0);
    // The parameters go out twice: with the version only, then with the compression too.
    ASSERT_EQ(d.parms.size(), 2u);
    EXPECT_EQ(d.parms[0].nVersion, 7);
    EXPECT_EQ(d.parms[0].nCompression, 0);
    EXPECT_EQ(d.parms[1].nVersion, 7);
    // Stored compression 2 reaches the host as 9. The test below has the other pairs: stored 0
    // becomes 1 and stored 1 becomes 8.
    EXPECT_EQ(d.parms[1].nCompression, 9);
    EXPECT_TRUE(d.closed);
}

TEST_F(LmdDecode, AttributesBlockValues) {
    const struct {
        const char* name;
        SAttributes a;
        uint16_t version;
        QuorErrorCode code;
        int32_t parmsCompression;
    } cases[] = {
        {"a longer chunk is read from its start", [] { SAttributes a; a.chunkSize = 50; return a; }(), 8, eErrNone, 9},
        {"no compression", [] { SAttributes a; a.compression = 0; return a; }(), 8, eErrNone, 1},
        {"RLE", [] { SAttributes a; a.compression = 1; return a; }(), 8, eErrNone, 8},
        {"compression 3", [] { SAttributes a; a.compression = 3; return a; }(), 8, eErrInvalidParameter, 0},
        {"chunk of 45 bytes", [] { SAttributes a; a.chunkSize = 45; return a; }(), 8, eErrBadNativeData, 0},
        {"greyscale byte 7 reads as 1", [] { SAttributes a; a.grey = 7; return a; }(), 8, eErrNone, 9},
    };
    for (const auto& c : cases) {
        Bytes chunk = AttributesChunk(c.a);
        // Cuts the chunk to the size it states, so that 45 is both the claim and the real length.
        // The refusal then comes from a chunk shorter than 46 bytes and not from one running past
        // its body. A stated size of 50 leaves the bytes as AttributesChunk made them.
        if (c.a.chunkSize < chunk.size()) chunk.resize(c.a.chunkSize);
        Bytes file = Header(c.version);
        Append(file, Block(0, chunk));
        const SDecoded d = Decode(file);
        EXPECT_EQ(d.code, c.code) << c.name;
        // The attributes must arrive exactly when the decode succeeds: an unknown compression or a
        // short chunk is refused before the host is given a record.
        EXPECT_EQ(d.attributes, c.code == eErrNone) << c.name;
        if (c.code != eErrNone) continue;
        EXPECT_EQ(d.a.bGreyscale, c.a.grey ? 1 : 0) << c.name;
        EXPECT_EQ(d.parms.back().nCompression, c.parmsCompression) << c.name;
    }
}

// The composite-with-image rule, seen through the block filter of block 16.
TEST_F(LmdDecode, CompositeWithImageFlag) {
    // Bit 0x00800000 asks for the composite with the image. In version 7 bit 0x2 cancels it, in
    // version 8 it does not, so 0x00800002 gives false for 7 and true for 8. Bit 0x2 alone never
    // turns it on.
    const struct {
        uint32_t flags;
        uint16_t version;
        bool composite;
    } cases[] = {
        {0x00800000, 7, true}, {0x00800000, 8, true}, {0x00800002, 7, false},
        {0x00800002, 8, true}, {0x00000002, 8, false}, {0, 7, false},
    };
    for (const auto& c : cases) {
        SAttributes a;
        a.flags = c.flags;
        a.layers = 1;
        CBytesFile file(Document(c.version, a));
        file.Open(vcQFile::eOpenRead);
        CTestHost host;
        host.Request().pFile = &file;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        // The decoder's steps are called one at a time here. The context must have its file, size
        // and version before ReadAttributesBlock runs, and the version comes from CheckFileHeader,
        // so the order of these lines matters.
        lmd::SLmdDecodeContext context;
        context.pFile = &file;
        context.dwFileSize = file.GetFileSize();
        context.wVersion = lmd::CheckFileHeader(file);
        SEncodeParms parms;
        lmd::ReadAttributesBlock(context, parms, host.Request());
        EXPECT_EQ(context.bCompositeWithImage, c.composite) << c.flags << " v" << c.version;
        // The host wants the image, so the filter's answer hangs on the flag alone. The id comes
        // back unchanged for a block to be read, and kNoBlock stands for one to be passed over.
        EXPECT_EQ(lmd::FilterBlockId(16, host.Request(), context), c.composite ? 16 : lmd::kNoBlock);
        EXPECT_EQ(context.nWidth, 640);
        EXPECT_EQ(context.wCompression, 2);
        EXPECT_EQ(context.wBitDepth, 24);
        EXPECT_EQ(context.nLayerCount, 1u);
    }
}

TEST_F(LmdDecode, CallOrderOfAMinimalDocument) {
    const SDecoded d = Decode(Document(8), [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true); });
    ASSERT_EQ(d.code, eErrNone);
    // BlockFilterQuestions counts on this list: it cuts five calls from the front and three from
    // the end to keep what the block loop asked. A call added to or taken from the frame here
    // changes those two numbers as well.
    EXPECT_EQ(d.calls, (std::vector<std::string>{"lpfnGetDecodeOptions", "lpfnPutEncodeParms",
                                                 "lpfnPutGraphicAttributes", "lpfnWantThumbnail",
                                                 "lpfnWantComposite", "lpfnPutEncodeParms", "lpfnWantImage",
                                                 "lpfnPutDecodeReport"}));
    EXPECT_EQ(d.report.dwSize, 60u);
    EXPECT_EQ(d.report.dwOptionA, 3u);
    EXPECT_EQ(d.report.dwOptionB, 3u);
    EXPECT_EQ(d.report.nWarnings, 0u);
    WriteSeed("minimal_v8", Document(8));
}

TEST_F(LmdDecode, RequestChecksAndHostFailures) {
    // Without decode options the file is never opened.
    SDecoded d = Decode(Document(8), [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetDecodeOptions); });
    EXPECT_EQ(d.code, eErrInvalidParameter);
    EXPECT_EQ(d.opens, 0);
    d = Decode(Document(8), [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetDecodeOptions, eErrUserAbort); });
    EXPECT_EQ(d.code, eErrUserAbort);
    EXPECT_EQ(d.opens, 0);
    // A missing callback and a failing one are told apart. The missing one gives
    // eErrInvalidParameter, while the failing one below has its own code, eErrFileRead, passed
    // through unchanged.
    d = Decode(Document(8), [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutGraphicAttributes); });
    EXPECT_EQ(d.code, eErrInvalidParameter);
    EXPECT_TRUE(d.closed);
    d = Decode(Document(8), [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutGraphicAttributes, eErrFileRead); });
    EXPECT_EQ(d.code, eErrFileRead);
    // The first parameters call may fail; the second may not.
    d = Decode(Document(8), [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutEncodeParms, eErrFileWrite); });
    EXPECT_EQ(d.code, eErrFileWrite);
    // The handler fails both times, yet two calls are counted: the decode went on after the first
    // failure, and the returned code is that of the second.
    EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "lpfnPutEncodeParms"), 2);
    d = Decode(Document(8), [](CTestHost& h) {
        // With the thumbnail wanted a report is due, so the missing report callback fails the
        // decode although the document itself was read.
        h.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
        h.Remove(&tSFILECALLBACKS::lpfnPutDecodeReport);
    });
    EXPECT_EQ(d.code, eErrInvalidParameter);
    // Neither the image nor the thumbnail wanted: no report.
    d = Decode(Document(8));
    EXPECT_EQ(d.code, eErrNone);
    EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "lpfnPutDecodeReport"), 0);

    CTestHost host;
    // A request with an unexpected dwSize is refused before its file is touched, which the open
    // count at the end of the test confirms.
    host.Request().dwSize = 1000;
    CBytesFile file(Document(8));
    host.Request().pFile = &file;
    EXPECT_EQ(DecodeLMD(&host.Request()), eErrInvalidParameter);
    EXPECT_EQ(DecodeLMD6(nullptr), eErrInvalidParameter);
    EXPECT_EQ(file.m_nOpens, 0);
}

TEST_F(LmdDecode, VersionDispatch) {
    // Version 6 through DecodeLMD runs DecodeLMD6, which opens and asks again.
    SDecoded d = Decode(Document(6));
    EXPECT_EQ(d.code, eErrNone);
    // The second open and the second options question are the mark of the hand-over. A version
    // that an entry reads itself shows one open, as in the loops below.
    EXPECT_EQ(d.opens, 2);
    EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "lpfnGetDecodeOptions"), 2);
    EXPECT_EQ(d.parms.back().nVersion, 6);
    // DecodeLMD6 reads 6 to 8 itself.
    for (uint16_t v : {6, 7, 8}) {
        d = Decode(Document(v), nullptr, &DecodeLMD6);
        EXPECT_EQ(d.code, eErrNone) << v;
        EXPECT_EQ(d.opens, 1) << v;
        EXPECT_EQ(d.parms.back().nVersion, v);
    }
    // DecodeLMD reads versions 4 and 5 itself.
    for (uint16_t v : {4, 5}) {
        d = Decode(Document(v));
        EXPECT_EQ(d.code, eErrNone) << v;
        EXPECT_EQ(d.opens, 1) << v;
        EXPECT_EQ(d.parms.back().nVersion, v);
    }
    // Version 3 has its own reader; a document framed the later way is not one.
    d = Decode(DocumentV3());
    EXPECT_EQ(d.code, eErrNone);
    EXPECT_TRUE(d.closed);
    EXPECT_TRUE(d.attributes);
    EXPECT_EQ(d.parms.back().nVersion, 3);
    d = Decode(Document(3));
    EXPECT_EQ(d.code, eErrFileRead);
    EXPECT_TRUE(d.closed);
    EXPECT_FALSE(d.attributes);
}

// A profile left set by one document would convert the colours of the next.
TEST_F(LmdDecode, DocumentProfileIsResetByBothEntries) {
    CColorManager* manager = CColorManager::Instance();
    ASSERT_NE(manager, nullptr);
    // An sRGB profile made by LittleCMS stands for the document's.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number length = 0;
    // Called without a buffer, cmsSaveProfileToMem only reports the length needed; the second call
    // fills the vector. The handle can be closed after that, because the test goes on with the
    // saved bytes.
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &length));
    std::vector<BYTE> profile(length);
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, profile.data(), &length));
    cmsCloseProfile(srgb);
    for (auto entry : {&DecodeLMD, &DecodeLMD6}) {
        int size = static_cast<int>(profile.size());
        ASSERT_TRUE(manager->SetLMDColorProfile(profile.data(), size));
        EXPECT_EQ(Decode(Document(7), nullptr, entry).code, eErrNone);
        EXPECT_FALSE(manager->LMDColorProfile());
        ASSERT_TRUE(manager->SetLMDColorProfile(profile.data(), size));
        // A bare header makes the decode fail, and the profile must be gone all the same. The
        // reset therefore cannot depend on a document being read to its end.
        EXPECT_EQ(Decode(Header(7), nullptr, entry).code, eErrFileRead);
        EXPECT_FALSE(manager->LMDColorProfile());
    }
}

TEST_F(LmdDecode, UnknownBlocksAreSkippedWithOneWarning) {
    // Three unknown blocks with two different ids, one of them empty. The report still holds a
    // single entry, 342, so the warning is given once per decode and not once per block or per id.
    Bytes more = Block(40, Bytes(7, 1));
    Append(more, Block(41, {}));
    Append(more, Block(40, Bytes(3, 2)));
    // Known blocks are read, or passed over silently when the host does not want them.
    Append(more, Block(1, {}));
    Append(more, Block(20, {8, 0, 0, 0, 0, 0, 0, 0}));
    const Bytes file = Document(8, SAttributes(), more);
    WriteSeed("unknown_blocks", file);
    SDecoded d = Decode(file, WarningsWanted());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.report.nWarnings, 1u);
    EXPECT_EQ(d.report.dwWarnings[0], 342u);
    // The same file without the warning mode: the unknown blocks are skipped as before, but
    // nothing is recorded.
    d = Decode(file, [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true); });
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.report.nWarnings, 0u);
    // The host's own warnings stay, and a count out of range is not an index.
    d = Decode(file, [](CTestHost& h) {
        h.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [](SDecodeReport* r) {
                 r->nWarningMode = 1;
                 // A count of 9 from the host has no room behind it in the list. The unknown
                 // blocks are still met, but their warning is dropped and the count comes back as
                 // 9.
                 r->nWarnings = 9;
                 return CErrorAutoThrow();
             });
        h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    });
    EXPECT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.report.nWarnings, 9u);
}

// The host is asked anew for every block its answer decides.
TEST_F(LmdDecode, BlockFilterQuestions) {
    Bytes more;
    // An empty palette and an empty composite bank: the chunk {8, 0} alone.
    const Bytes emptyChunk = {8, 0, 0, 0, 0, 0, 0, 0};
    // Blocks 3 and 6 get an empty body, the others a chunk whose size field says 8 and whose
    // remaining four bytes are zero.
    for (uint16_t id : {2, 3, 6, 16, 20}) Append(more, Block(id, id == 3 || id == 6 ? Bytes() : emptyChunk));
    SAttributes noLayers;
    noLayers.layers = 0;  // an empty bank
    const SDecoded d = Decode(Document(8, noLayers, more), [](CTestHost& h) {
        h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    });
    ASSERT_EQ(d.code, eErrNone);
    // Drops the five calls made before the block loop and the three made after it, as listed in
    // CallOrderOfAMinimalDocument.
    const std::vector<std::string> loop(d.calls.begin() + 5, d.calls.end() - 3);
    // The order follows the blocks. The palette block leads with the image question and then
    // delivers its palette at once, and the image question comes back for later blocks instead of
    // being remembered from the first answer.
    EXPECT_EQ(loop, (std::vector<std::string>{"lpfnWantImage", "lpfnPutPalette", "lpfnWantImage", "lpfnWantSelection",
                                              "lpfnWantThumbnail", "lpfnWantComposite", "lpfnWantImage",
                                              "lpfnWantImage"}));
}

TEST_F(LmdDecode, TrailingBytesShorterThanAHeaderAreIgnored) {
    for (size_t tail : {0u, 5u, 9u}) {
        // A block header is ten bytes long, so 5 or 9 left-over bytes cannot hold one and the loop
        // ends without an error. With ten bytes the loop does read a header, and 0xAB is not its
        // marker.
        const Bytes file = Document(8, SAttributes(), Bytes(tail, 0xAB));
        EXPECT_EQ(Decode(file).code, eErrNone) << tail;
    }
    // Ten bytes are a header, and these are not one.
    EXPECT_EQ(Decode(Document(8, SAttributes(), Bytes(10, 0xAB))).code, eErrFileRead);
}

TEST_F(LmdDecode, ProgressReportsPositionsAndACancelStops) {
    Bytes more = Block(40, Bytes(100, 0));
    const Bytes file = Document(8, SAttributes(), more);
    SDecoded d = Decode(file, [](CTestHost& h) { SProgressLog::Hook(h.Request().Status); });
    EXPECT_EQ(d.code, eErrNone);
    // After block 0's chunk, after the skip, and the file size at the end.
    EXPECT_EQ(SProgressLog::Get().values, (std::vector<int32_t>{92, int32_t(file.size())}));
    // A cancel at the first report comes after block 0 was read but before its attributes are
    // handed over, so the host gets none. A cancel at the second report, below, comes after the
    // hand-over.
    d = Decode(file, [](CTestHost& h) { SProgressLog::Hook(h.Request().Status, 1); });
    EXPECT_EQ(d.code, eErrUserAbort);
    EXPECT_TRUE(d.attributes == false);
    EXPECT_TRUE(d.closed);
    d = Decode(file, [](CTestHost& h) { SProgressLog::Hook(h.Request().Status, 2); });
    EXPECT_EQ(d.code, eErrUserAbort);
    EXPECT_TRUE(d.attributes);
    SProgressLog::Unhook();
}

TEST_F(LmdDecode, OutOfMemoryForAChunk) {
    const SDecoded d = Decode(Document(8), [](CTestHost&) { qmm_test::FailAllocationAfter(1); });
    EXPECT_EQ(d.code, eErrOutOfMemory);
    EXPECT_FALSE(d.attributes);
}

// Hostile headers and frames: each is refused with its code, nothing is
// allocated from a size before it is checked, and the file is closed.
TEST_F(LmdDecode, HostileFilesAreRefused) {
    const Bytes block0 = Block(0, AttributesChunk(SAttributes()));
    // Puts raw blocks behind a valid header without adjusting anything, so a case can combine
    // frames that contradict each other.
    auto doc = [&](std::initializer_list<Bytes> parts, uint16_t version = 8) {
        Bytes b = Header(version);
        for (const Bytes& p : parts) Append(b, p);
        return b;
    };
    // Makes a chunk that claims one size and holds another number of bytes: chunkOf(4096, 46) says
    // 4096 but is 46 bytes long. The body size in the block header is a third, separate claim,
    // given as the last argument of Block.
    auto chunkOf = [](uint32_t size, size_t have) {
        Bytes b;
        Put32(b, size);
        b.resize(have, 0);
        return b;
    };
    Bytes cutBlock0 = doc({block0});
    // Both stated sizes stay at 46 while only 45 bytes of the chunk are left in the file, so the
    // chunk runs one byte past the end.
    cutBlock0.resize(cutBlock0.size() - 1);
    // The two codes separate the kinds of failure: eErrFileRead where bytes or a block marker are
    // not found, eErrBadNativeData where a value was read but cannot be right. An empty body of
    // block 0 has no size field to read and gives the first; a chunk size of 0 gives the second.
    // In the last row the empty block 40 is fine, and the 12 zero bytes after it are long enough
    // to be taken for a header.
    const struct {
        const char* name;
        Bytes bytes;
        QuorErrorCode code;
    } cases[] = {
        {"empty file", Bytes(), eErrFileRead},
        {"half a header", Prefix(Header(8), 20), eErrFileRead},
        {"header only", Header(8), eErrFileRead},
        {"minor version 1", Header(8, 1), eErrBadNativeData},
        {"version 9", Header(9), eErrBadNativeData},
        {"version 0xFFFF", Header(0xFFFF), eErrBadNativeData},
        {"first block not block 0, whatever its size", doc({Block(1, chunkOf(5000000, 8), 5000000)}),
         eErrBadNativeData},
        {"block 0 without its marker", [&] { Bytes b = doc({block0}); b[36] = 'x'; return b; }(), eErrFileRead},
        {"block 0 chunk past the end of the file", cutBlock0, eErrBadNativeData},
        {"block 0 chunk size 0", doc({Block(0, chunkOf(0, 46))}), eErrBadNativeData},
        {"block 0 chunk size 2", doc({Block(0, chunkOf(2, 46))}), eErrBadNativeData},
        {"block 0 chunk past its body", doc({Block(0, chunkOf(46, 46), 45)}), eErrBadNativeData},
        {"block 0 chunk past the file", doc({Block(0, chunkOf(4096, 46), 4096)}), eErrBadNativeData},
        {"block 0 chunk of 4 GiB", doc({Block(0, chunkOf(0xFFFFFFFF, 46), 0xFFFFFFFF)}), eErrBadNativeData},
        {"block 0 body empty", doc({Block(0, {})}), eErrFileRead},
        {"a later body past the file", doc({block0, Block(40, Bytes(4, 0), 0xFFFFFFFF)}), eErrFileRead},
        {"a later body one byte short", doc({block0, Block(40, Bytes(4, 0), 5)}), eErrFileRead},
        {"a later header without its marker", doc({block0, Bytes{'~', 'B', 'K', 1, 40, 0, 0, 0, 0, 0}}),
         eErrFileRead},
        {"a later header cut short", doc({block0, Bytes{'~', 'B', 'K', 0, 40, 0, 0, 0, 0, 0}, Bytes(12, 0)}),
         eErrFileRead},
    };
    for (const auto& c : cases) {
        // One MiB is ample for these small files but far below the sizes they claim. Memory
        // requested from an unchecked claim of 5000000 bytes or 4 GiB would run into this limit.
        // Zero lifts it again after each case.
        qmm_test::SetAllocationLimit(1 << 20);
        const SDecoded d = Decode(c.bytes, WarningsWanted());
        EXPECT_EQ(d.code, c.code) << c.name;
        EXPECT_TRUE(d.closed) << c.name;
        // The host wants the image and the warnings, so a report would be due on success; a
        // refused file must not produce one.
        EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "lpfnPutDecodeReport"), 0) << c.name;
        qmm_test::SetAllocationLimit(0);
    }
    // Index 6 is the row with block 1 in first place. A row put in above it shifts the index and
    // would save another case under this name.
    WriteSeed("bad_first_block", cases[6].bytes);
}

TEST_F(LmdDecode, GetVersion) {
    const struct {
        const char* name;
        Bytes bytes;
        QuorErrorCode code;
        int version;
    } cases[] = {
        {"version 7", Document(7), eErrNone, 7},
        {"version 3, header only", Header(3), eErrNone, 3},
        {"minor version 1", Header(7, 1), eErrBadNativeData, -1},
        {"shorter than a header", Prefix(Header(7), 30), eErrFileRead, -1},
    };
    for (const auto& c : cases) {
        CTestHost host;
        CBytesFile file(c.bytes);
        host.Request().pFile = &file;
        // Starts at -1, the value expected for the failing cases, so a version number stored
        // before the header was found good would show.
        int version = -1;
        EXPECT_EQ(GetVersionLMD(&host.Request(), &version), c.code) << c.name;
        EXPECT_EQ(version, c.version) << c.name;
        EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen) << c.name;
        // The version is read without asking the host anything; it needs the request only for the
        // file.
        EXPECT_TRUE(host.Calls().empty()) << c.name;
    }
    CTestHost host;
    int version = 0;
    EXPECT_EQ(GetVersionLMD(nullptr, &version), eErrInvalidParameter);
    // This host has no file in its request yet, which is refused like a null request.
    EXPECT_EQ(GetVersionLMD(&host.Request(), &version), eErrInvalidParameter);
    CBytesFile file(Document(7));
    host.Request().pFile = &file;
    EXPECT_EQ(GetVersionLMD(&host.Request(), nullptr), eErrInvalidParameter);
}

TEST_F(LmdDecode, ThumbnailEntryWithoutAReader) {
    // The records start with leftovers so that the test can see them cleared. A refusal for the
    // name leaves the picture pointer at its odd value 1, while an accepted name that leads to no
    // picture sets it to null and resets the record.
    SImageInfo info;
    info.oAttributes.nWidth = 5;
    info.oCreatorData.szTitle[0] = 'x';
    void* picture = reinterpret_cast<void*>(1);
    EXPECT_EQ(DecodeThumbnailLMD(nullptr, &picture, &info), eErrNoFileName);
    EXPECT_EQ(DecodeThumbnailLMD("", &picture, &info), eErrNoFileName);
    EXPECT_EQ(picture, reinterpret_cast<void*>(1));
    const std::string longPath(513, 'a');
    EXPECT_EQ(DecodeThumbnailLMD(longPath.c_str(), &picture, &info), eErrInvalidParameter);
    // A file that does not exist is no error for this entry: the caller learns from the null
    // picture that there is nothing to show.
    EXPECT_EQ(DecodeThumbnailLMD("/no/such/file.lmd", &picture, &info), eErrNone);
    EXPECT_EQ(picture, nullptr);
    EXPECT_EQ(info.oAttributes.dwSize, 72u);
    EXPECT_EQ(info.oAttributes.nWidth, 0);
    EXPECT_EQ(info.oEncodeParms.nFormat, eFormatLMD);
    EXPECT_EQ(info.oExtendedInfo.nTransparentIndex, -1);
    EXPECT_EQ(info.oCreatorData.szTitle[0], 0);
    // Both outputs are optional, so null for them must be accepted.
    EXPECT_EQ(DecodeThumbnailLMD("/no/such/file.lmd", nullptr, nullptr), eErrNone);
}

// Every writer stores the layer bank, also for no layers: a document whose
// blocks end before it was cut short. What came is delivered; 730 is the
// warning of a host that collects warnings and the error of one that does
// not (and of version 3, which asks for no options). Layers promised by
// nothing are not missing.
TEST_F(LmdDecode, DocumentsThatEndBeforeTheirLayersAreDamaged) {
    SAttributes three;
    three.layers = 3;
    SAttributes threeV3 = AttributesV3();
    threeV3.layers = 3;
    const Bytes creator = Block(1, CreatorFieldsWithTitle("T"));
    Bytes emptyBank = creator;
    Append(emptyBank, Block(3, {}));
    // A document the writer made, cut right before its bank.
    std::vector<SSource> layers(1);
    layers[0].layer.nLayerType = 1;
    layers[0].layer.rcImage = RECT{0, 0, 8, 4};
    ASSERT_EQ(layers[0].layer.itImage.Create(8, 4, ePixelRGB24), eErrNone);
    QuorErrorCode code;
    const Bytes written = EncodeLayers(layers, LayerAttributes(24, false, 16777216, 1, 8, 4), 9, 8, &code);
    ASSERT_EQ(code, eErrNone);
    // Walks the blocks to find the layer bank, id 3. The walk starts behind the 36-byte header; in
    // a block the id stands at offset 4 and the body size at offset 6, so the next block is 10
    // plus that size further on. Only the low byte of the id is compared.
    size_t bank = 36;
    while (bank + 10 <= written.size() && written[bank + 4] != 3)
        bank += 10 + LoadLE32(&written[bank + 6]);
    // Without this check a walk that found no bank would leave the prefix equal to the whole
    // document, and the cut case would test nothing.
    ASSERT_LT(bank + 10, written.size());

    // Damage means that block 0 promises layers and the file ends before a bank. Five bytes of a
    // next header are ignored as a tail, but the missing bank still counts. With no layers
    // promised, a file without a bank is complete.
    const struct {
        const char* what;
        Bytes file;
        bool damaged;
    } cases[] = {
        {"cut after block 0", Document(8, three), true},
        {"cut inside the next header", Document(8, three, Prefix(creator, 5)), true},
        {"cut after the creator", Document(8, three, creator), true},
        {"version 5 cut after block 0", Document(5, three), true},
        {"version 3 cut after block 0", DocumentV3(threeV3), true},
        {"written, cut before the bank", Prefix(written, bank), true},
        {"written whole", written, false},
        {"no layers and no bank", Document(8, SAttributes(), creator), false},
        {"no layers and an empty bank", Document(8, SAttributes(), emptyBank), false},
    };
    for (const auto& c : cases) {
        WriteSeed(std::string("ends_early_") + std::to_string(&c - cases), c.file);
        // The version stands at offset 32 of the header. Version 3 is set apart because its reader
        // does not ask for options, so even the collecting host gets the warning as the code and
        // receives no report.
        const bool v3 = c.file[32] == 3;
        const SDecoded collecting = Decode(c.file, WarningsWanted());
        EXPECT_TRUE(collecting.attributes) << c.what;
        const SDecoded plain = Decode(c.file);
        EXPECT_TRUE(plain.attributes) << c.what;
        EXPECT_EQ(plain.code, c.damaged ? eWarnFileEndsEarly : eErrNone) << c.what;
        EXPECT_TRUE(plain.closed) << c.what;
        if (v3) {
            EXPECT_EQ(collecting.code, eWarnFileEndsEarly) << c.what;
            continue;
        }
        EXPECT_EQ(collecting.code, eErrNone) << c.what;
        EXPECT_EQ(collecting.report.nWarnings, c.damaged ? 1u : 0u) << c.what;
        if (c.damaged) {
            EXPECT_EQ(collecting.report.dwWarnings[0], uint32_t(eWarnFileEndsEarly)) << c.what;
        }
    }
}

// After every skipped block, an empty one too, the host sees the position
// and may cancel; nothing waits between them.
TEST_F(LmdDecode, EverySkippedBlockGivesTheHostItsCancel) {
    Bytes more;
    for (int i = 0; i < 4; ++i) Append(more, Block(40, {}));
    Append(more, Block(3, {}));
    const Bytes file = Document(8, SAttributes(), more);
    SDecoded d = Decode(file, [](CTestHost& h) { SProgressLog::Hook(h.Request().Status); });
    EXPECT_EQ(d.code, eErrNone);
    // The values start behind block 0 at 92 and rise by 10, the size of a bare block header.
    // Blocks without a body thus report too, and the last one, block 3, ends at the file size of
    // 142.
    EXPECT_EQ(SProgressLog::Get().values, (std::vector<int32_t>{92, 102, 112, 122, 132, int32_t(file.size())}));
    d = Decode(file, [](CTestHost& h) { SProgressLog::Hook(h.Request().Status, 3); });
    EXPECT_EQ(d.code, eErrUserAbort);
    // Three values and no more: the decode stops at the report that was answered with a cancel.
    EXPECT_EQ(SProgressLog::Get().values.size(), 3u);
    EXPECT_TRUE(d.closed);
    SProgressLog::Unhook();
}

// A host builds its canvas from block 0: sides past the image limits are
// refused (602) before anything is delivered, in either generation.
TEST_F(LmdDecode, CanvasPastTheImageLimitsIsRefused) {
    // A side may be as long as 1 << 20 and no longer, and the total counts as well. 30000 x 30000
    // at 24 bits, 2.7 GB, passes, while 100000 x 50000 at 32 bits is refused although both sides
    // are within the limit. Zero sides are accepted, negative ones are not.
    const struct {
        int32_t width, height;
        uint16_t depth;
        QuorErrorCode code;
    } cases[] = {
        {30000, 30000, 24, eErrNone},
        {1 << 20, 1, 24, eErrNone},
        {0, 0, 24, eErrNone},
        {(1 << 20) + 1, 1, 24, eErrImageTooLarge},
        {64, 0x7FFFFFFF, 24, eErrImageTooLarge},
        {-1, 10, 24, eErrImageTooLarge},
        {10, int32_t(0x80000000u), 24, eErrImageTooLarge},
        {100000, 50000, 32, eErrImageTooLarge},  // 20 GB of pixels
        {1 << 20, 1 << 20, 1, eErrImageTooLarge},  // 128 GiB even at 1 bit
    };
    for (const auto& c : cases) {
        for (uint16_t version : {8, 3}) {
            SAttributes a = version == 3 ? AttributesV3() : SAttributes();
            a.width = c.width;
            a.height = c.height;
            a.depth = c.depth;
            // No layers are promised, since a promise without a bank would turn the accepted sizes
            // into files that end early.
            a.layers = 0;
            const SDecoded d = Decode(version == 3 ? DocumentV3(a) : Document(version, a));
            EXPECT_EQ(d.code, c.code) << c.width << " x " << c.height << " v" << version;
            EXPECT_EQ(d.attributes, c.code == eErrNone) << c.width << " x " << c.height << " v" << version;
        }
    }
}

// A resolution that is not a finite number is delivered as none.
TEST_F(LmdDecode, ResolutionThatIsNoNumberIsNone) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double r : {nan, inf, -inf, 300.5}) {
        for (uint16_t version : {8, 3}) {
            SAttributes a = version == 3 ? AttributesV3() : SAttributes();
            a.resolution = r;
            a.unit = 2;
            const SDecoded d = Decode(version == 3 ? DocumentV3(a) : Document(version, a));
            ASSERT_EQ(d.code, eErrNone) << r;
            EXPECT_EQ(d.a.dResolution, std::isfinite(r) ? r : 0.0) << r;
            // The unit goes together with the number: without a usable resolution it is delivered
            // as 0 and not as the stored 2.
            EXPECT_EQ(d.a.nResolutionUnit, std::isfinite(r) ? 2u : 0u) << r;
        }
    }
}
