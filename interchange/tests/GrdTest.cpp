// The gradient-file reader and writer on hand-made files: the number scales,
// the colour models, the lists they deliver, the files they refuse, and what
// the writer's bytes are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "interchange/grd/GrdCodec.h"
#include "interchange/grd/grdr.h"
#include "interchange/tests/BigEndianBytes.h"
#include "platform/memory/LockedBlock.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/progress/StatusControl.h"
#include "platform/render/Timer.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

namespace {

// ---- Hand-made files ----------------------------------------------------

struct SFileColorStop {
    uint32_t location;  // the file's double-word
    uint32_t midpoint;
    // The reader takes 0 as red, green, blue and 1 as hue, saturation, brightness. The tests use
    // 2, 7 and 65535 as models it does not support.
    uint16_t model;
    // Four words are written whatever the model. Neither supported model takes its colour from the
    // fourth, so a test may put a marker there.
    uint16_t words[4];
    uint16_t type;
};

struct SFileOpacityStop {
    uint32_t location;
    uint32_t midpoint;
    uint16_t opacity;  // the word; its low byte counts
};

struct SFileGradient {
    std::string name;
    std::vector<SFileColorStop> colors;
    std::vector<SFileOpacityStop> opacities;
};

using CBytes = interchange_test::CBigEndianBytes;

// A gradient takes 1 + name + 2 + 20 per colour stop + 2 + 10 per opacity stop + 6 bytes.
// TwoStops("a") is therefore 1 + 1 + 2 + 40 + 2 + 20 + 6 = 72 bytes; the tests that cut files or
// check offsets depend on this layout.
void AppendGradient(CBytes& b, const SFileGradient& g) {
    // The length is a single byte, so a name passed here must have at most 255 characters; 256
    // would be written as length 0.
    b.Byte(uint8_t(g.name.size()));
    b.Text(g.name);
    b.Word(uint16_t(g.colors.size()));
    for (const SFileColorStop& c : g.colors) {
        b.DWord(c.location);
        b.DWord(c.midpoint);
        b.Word(c.model);
        for (uint16_t w : c.words) b.Word(w);
        b.Word(c.type);
    }
    b.Word(uint16_t(g.opacities.size()));
    for (const SFileOpacityStop& o : g.opacities) {
        b.DWord(o.location);
        b.DWord(o.midpoint);
        b.Word(o.opacity);
    }
    // These six bytes close each gradient, not the file, so in a list they also lie between one
    // gradient and the next name.
    for (int i = 0; i < 6; ++i) b.Byte(0);
}

// The default count 0xFFFF stands for the real number of gradients. Another value goes into the
// header as it is, which lets a test promise more gradients than follow.
std::vector<uint8_t> GrdFile(const std::vector<SFileGradient>& gradients, uint16_t count = 0xFFFF) {
    CBytes b;
    b.Text("8BGR");
    b.Word(3);
    b.Word(count == 0xFFFF ? uint16_t(gradients.size()) : count);
    for (const SFileGradient& g : gradients) AppendGradient(b, g);
    return b.m_bytes;
}

// Midpoint 50, model 0 and type 0. The reader keeps the high byte of each component, so full
// intensity is written as 0xFF00.
SFileColorStop Rgb(uint32_t location, uint16_t r, uint16_t g, uint16_t b) { return {location, 50, 0, {r, g, b, 0}, 0}; }

// Has two stops of each kind because the reader refuses a gradient with one. The model goes on the
// second colour stop only, so an unsupported one turns up after a stop that is fine.
SFileGradient TwoStops(const std::string& name, uint16_t model = 0) {
    SFileGradient g{name, {Rgb(0, 0xFF00, 0, 0), Rgb(4096, 0, 0, 0xFF00)}, {{0, 50, 255}, {4096, 50, 255}}};
    g.colors[1].model = model;
    return g;
}

// ---- Reading a request's list -------------------------------------------

struct SReadGradient {
    std::string name;
    std::vector<SGradientColorStop> colors;
    std::vector<SGradientOpacityStop> opacities;
};

// Copies the list and its stops out of their memory blocks, so the result stays usable after
// FreeGradientRequest. A request without a list gives an empty vector, the same as a list of no
// gradients; tests that care about the difference look at hGradients.
std::vector<SReadGradient> ListOf(const SGradientRequest& request) {
    std::vector<SReadGradient> out;
    if (!request.hGradients) return out;
    // The lock has to live as long as the loop, since g points into the locked block.
    const CLockedBlock list = CLockedBlock::Lock(request.hGradients);
    const auto* g = reinterpret_cast<const SGradientInfo*>(list.Data());
    for (uint16_t i = 0; i < request.wGradientCount; ++i) {
        SReadGradient r;
        r.name = g[i].szName;
        // A gradient without stops may have no block at all, so the count is checked before
        // locking.
        if (g[i].wColorStopCount) {
            const CLockedBlock stops = CLockedBlock::Lock(g[i].hColorStops);
            const auto* s = reinterpret_cast<const SGradientColorStop*>(stops.Data());
            r.colors.assign(s, s + g[i].wColorStopCount);
        }
        if (g[i].wOpacityStopCount) {
            const CLockedBlock stops = CLockedBlock::Lock(g[i].hOpacityStops);
            const auto* s = reinterpret_cast<const SGradientOpacityStop*>(stops.Data());
            r.opacities.assign(s, s + g[i].wOpacityStopCount);
        }
        out.push_back(r);
    }
    return out;
}

class GrdTest : public kff_test::CNoLeakTest {
protected:
    // Decodes bytes; the request stays for inspection and is freed by the fixture.
    QuorErrorCode Decode(const std::vector<uint8_t>& bytes) {
        // The request is not freed here. A test that decodes successfully more than once calls
        // FreeGradientRequest between the rounds.
        m_file = std::make_unique<kff_test::CBytesFile>(bytes);
        m_request.pFile = m_file.get();
        const QuorErrorCode code = DecodeGRD(&m_request).GetCode();
        EXPECT_EQ(m_file->m_eReason, vcQFile::eNotOpen) << "the file is closed on every way out";
        return code;
    }
    void TearDown() override {
        // Frees whatever list a test left in the request before the base fixture finishes.
        FreeGradientRequest(&m_request);
        CNoLeakTest::TearDown();
    }

    // Kept in the fixture because m_request.pFile still points to it after Decode returns.
    std::unique_ptr<kff_test::CBytesFile> m_file;
    SGradientRequest m_request;
};

// The result is value * to / from, rounded: 128 from 255 to 100 is 50.2, so 50. A zero scale on
// either side gives 0, with no division by zero. The products need more than 16 bits, as 65535 *
// 360 is over 23 million, and a result above 65535 is held there.
TEST(GradientNumbers, RescaleRoundingHalfUp) {
    struct SCase {
        uint16_t value, from, to, expected;
    } cases[] = {
        {2048, 4096, 100, 50},   {50, 100, 4096, 2048}, {33, 100, 4096, 1352},  // 1351.68 rounds up
        {4096, 4096, 100, 100},  {0, 4096, 100, 0},     {255, 255, 100, 100},
        {128, 255, 100, 50},     {100, 100, 255, 255},  {65535, 65535, 360, 360},
        {5, 0, 100, 0},          {5, 100, 0, 0},        {41, 4096, 100, 1},  // 1.0009...
        {20, 4096, 100, 0},      // 0.488 rounds down
        {1600, 100, 4096, 65535},  // 65536 stays at the top of the word
    };
    for (const SCase& c : cases)
        EXPECT_EQ(ConvertGradientNumber(c.value, c.from, c.to), c.expected)
            << c.value << " from " << c.from << " to " << c.to;
}

// The result has red in its low byte and blue in the third. Hue 30 lies halfway through sector 0,
// so red is 255, green is 127.5 rounded to 0x80 and blue is 0, which makes 0x0080FF. With
// saturation 128 of 255, the weakest components are 255 - 128 = 127, hence 0x7F7FFF for hue 0.
TEST(GradientColors, HsbToRgbBySector) {
    struct SCase {
        uint16_t h, s, v;
        uint32_t rgb;
    } cases[] = {
        {200, 0, 77, 0x4D4D4D},      // no saturation: grey of the brightness
        {0, 255, 255, 0x0000FF},     // red
        {120, 255, 255, 0x00FF00},   // green
        {240, 255, 255, 0xFF0000},   // blue
        {30, 255, 255, 0x0080FF},    // t = 127.5 rounds up
        {90, 255, 255, 0x00FF80},    // sector 1: q = 127.5
        {360, 255, 255, 0x0000FF},   // 360 degrees is 0
        {300, 255, 200, 0xC800C8},   // sector 5
        {0, 128, 255, 0x7F7FFF},     // p = 127
    };
    for (const SCase& c : cases)
        EXPECT_EQ(GradientHsbToRgb(c.h, c.s, c.v), c.rgb) << c.h << ", " << c.s << ", " << c.v;
}

TEST_F(GrdTest, ReadsStopsOnTheRecordScales) {
    SFileGradient g{"Sunset", {}, {}};
    // The low bytes and the fourth word hold values that must not show up in the result, so a
    // swapped byte or a shifted word would change 0x563412.
    g.colors = {{0, 0x00010032, 0, {0x12FF, 0x3400, 0x56AB, 0x7777}, 0x0101},
                {2048, 25, 1, {65535, 65535, 65535, 0}, 7},   // hue 360 = red, full saturation and brightness
                {0xABCD1000, 80, 1, {5461, 0, 32768, 0}, 0}};  // no saturation: grey 128; location's low word 4096
    // 255 becomes 255 * 100 / 255 = 100, and 128 becomes 50.2, rounded to 50. The 0xAB in the high
    // byte must have no effect.
    g.opacities = {{0, 10, 0x00FF}, {2048, 90, 0xAB80}};       // the low byte: 255 and 128
    ASSERT_EQ(Decode(GrdFile({g})), eErrNone);
    const std::vector<SReadGradient> list = ListOf(m_request);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Sunset");
    ASSERT_EQ(list[0].colors.size(), 3u);
    const SGradientColorStop& a = list[0].colors[0];
    EXPECT_EQ(a.crColor, 0x563412u);  // the high bytes, the low ones dropped
    EXPECT_EQ(a.wLocation, 0);
    EXPECT_EQ(a.wMidpoint, 0x0032);  // the low word, unchanged
    EXPECT_EQ(a.nType, 0x0101u);
    EXPECT_EQ(list[0].colors[1].crColor, 0x0000FFu);
    EXPECT_EQ(list[0].colors[1].wLocation, 50);
    EXPECT_EQ(list[0].colors[1].nType, 7u);
    // Brightness 32768 * 255 / 65535 is just over 127.5 and rounds up to 128, or 0x80. With
    // saturation 0 the hue does not matter.
    EXPECT_EQ(list[0].colors[2].crColor, 0x808080u);
    EXPECT_EQ(list[0].colors[2].wLocation, 100);
    ASSERT_EQ(list[0].opacities.size(), 2u);
    EXPECT_EQ(list[0].opacities[0].bOpacity, 100);
    EXPECT_EQ(uint16_t(list[0].opacities[0].wMidpoint), 10);
    EXPECT_EQ(list[0].opacities[1].bOpacity, 50);
    EXPECT_EQ(uint16_t(list[0].opacities[1].wLocation), 50);
}

TEST_F(GrdTest, GradientsOfAnUnsupportedModelAreLeftOut) {
    // The records have no fixed size and no index, so the reader must still get past all of the
    // second gradient to find the third. The call returns a warning, yet the list is delivered.
    ASSERT_EQ(Decode(GrdFile({TwoStops("first"), TwoStops("second", 2), TwoStops("third")})),
              eErrWarnUnsupportedColorModel);
    const std::vector<SReadGradient> list = ListOf(m_request);
    // The list closes up over the gap: the third gradient of the file is entry 1.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "first");
    EXPECT_EQ(list[1].name, "third");
    EXPECT_EQ(list[1].colors[1].crColor, 0xFF0000u);
    // Only the delivered gradients own stops.
    FreeGradientRequest(&m_request);
    // Whatever was allocated for the second gradient must already have been released by the
    // reader, since no list entry leads to it.
    EXPECT_EQ(BlocksNow(), 0);
}

TEST_F(GrdTest, AFileOfUnsupportedGradientsOnlyDeliversAnEmptyList) {
    ASSERT_EQ(Decode(GrdFile({TwoStops("a", 7), TwoStops("b", 65535)})), eErrWarnUnsupportedColorModel);
    EXPECT_EQ(m_request.wGradientCount, 0);
    // The list handle exists even with a count of 0, which tells this outcome from a refused file,
    // where there is no handle.
    EXPECT_TRUE(m_request.hGradients);
}

TEST_F(GrdTest, RefusedFilesLeaveTheRequestEmpty) {
    SFileGradient oneColor = TwoStops("one colour");
    // The count word follows the vector's size, so the file is consistent and is refused for
    // having one stop, not for missing bytes.
    oneColor.colors.resize(1);
    SFileGradient oneOpacity = TwoStops("one opacity");
    oneOpacity.opacities.resize(1);
    std::vector<uint8_t> badSignature = GrdFile({TwoStops("x")});
    badSignature[0] = '9';
    std::vector<uint8_t> version2 = GrdFile({TwoStops("x")});
    // The version is the word at bytes 4 and 5, high byte first, so byte 5 turns 3 into 2.
    version2[5] = 2;
    // Eight bytes of header that promise one gradient, with nothing after them.
    const std::vector<uint8_t> headerOnly = GrdFile({}, 1);
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"shorter than a header", {'8', 'B', 'G', 'R', 0, 3, 0}},
        {"signature", badSignature},
        {"version", version2},
        {"no gradients", GrdFile({}, 0)},
        {"too many gradients", GrdFile({TwoStops("x")}, 32769)},
        {"one colour stop", GrdFile({TwoStops("a"), oneColor})},
        {"one opacity stop", GrdFile({oneOpacity})},
        {"header only", headerOnly},
        // More gradients than the file could hold.
        {"count beyond the file", GrdFile({TwoStops("a"), TwoStops("b")}, 3)},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(Decode(c.bytes), eErrBadGradientFile) << c.what;
        EXPECT_FALSE(m_request.hGradients) << c.what;
        EXPECT_EQ(m_request.wGradientCount, 0) << c.what;
        // In the cases where a good gradient comes before the bad one, this also shows that
        // anything already read is released again.
        EXPECT_EQ(BlocksNow(), 0) << c.what;
    }
}

TEST_F(GrdTest, AFileCutAnywhereBeforeItsTrailerIsRefused) {
    const std::vector<uint8_t> whole = GrdFile({TwoStops("cut"), TwoStops("here")});
    // The whole file is 8 + 74 + 75 = 157 bytes. Sizes 0 to 150 must fail here, and 151 to 157,
    // which lack at most the last gradient's six closing bytes, must succeed below. A cut in the
    // first gradient's closing bytes still fails, because the second gradient is missing.
    for (size_t size = 0; size + 6 < whole.size(); ++size) {
        ASSERT_EQ(Decode(std::vector<uint8_t>(whole.begin(), whole.begin() + size)), eErrBadGradientFile) << size;
        ASSERT_EQ(BlocksNow(), 0) << size;
    }
    // The last six bytes are skipped as far as they are there.
    for (size_t size = whole.size() - 6; size <= whole.size(); ++size) {
        ASSERT_EQ(Decode(std::vector<uint8_t>(whole.begin(), whole.begin() + size)), eErrNone) << size;
        EXPECT_EQ(ListOf(m_request).size(), 2u);
        // Each accepted size delivers a new list, which must go before the next round decodes into
        // the same request.
        FreeGradientRequest(&m_request);
    }
}

TEST_F(GrdTest, CountsAreBoundedByTheFileBeforeAnythingIsAllocated) {
    CBytes many;
    many.Text("8BGR");
    many.Word(3);
    // The single gradient that follows takes 79 bytes, far from enough for this count.
    many.Word(32768);
    AppendGradient(many, TwoStops("only one"));
    CBytes stops;
    stops.Text("8BGR");
    stops.Word(3);
    stops.Word(1);
    stops.Byte(0);
    stops.Word(65535);  // colour stops the file does not hold
    // Leaves room for ten colour stops of 20 bytes, so bytes do follow the count, while 65535
    // stops would need 1,310,700.
    stops.m_bytes.resize(stops.m_bytes.size() + 200, 0);
    for (const std::vector<uint8_t>& bytes : {many.m_bytes, stops.m_bytes}) {
        qmm_test::Reset();
        EXPECT_EQ(Decode(bytes), eErrBadGradientFile);
        // An allocation sized by either claimed count would be much larger than this, so the limit
        // shows that the count is compared with the file first.
        EXPECT_LT(qmm_test::LargestAllocation(), size_t(4096));
    }
}

TEST_F(GrdTest, ARefusedRequestIsLeftUntouched) {
    // GHND zeroes the block, so its single entry has null stop pointers when FreeGradientRequest
    // walks the list at the end.
    QmmHandle hostList = _QMM_GlobalAlloc(GHND, sizeof(SGradientInfo), QMM_HERE);
    m_request.hGradients = hostList;
    m_request.wGradientCount = 1;
    // One byte short of the structure. The request is refused before the file is touched, which
    // the open count of 0 confirms.
    m_request.dwSize = sizeof(SGradientRequest) - 1;
    kff_test::CBytesFile file(GrdFile({TwoStops("x")}));
    m_request.pFile = &file;
    EXPECT_EQ(DecodeGRD(&m_request).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(m_request.hGradients.Get(), hostList.Get());
    EXPECT_EQ(m_request.wGradientCount, 1);
    EXPECT_EQ(file.m_nOpens, 0);
    // The size is put right in the same step, so that the missing file is the only reason left for
    // refusal.
    m_request.pFile = nullptr;
    m_request.dwSize = sizeof(SGradientRequest);
    EXPECT_EQ(DecodeGRD(&m_request).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(m_request.hGradients.Get(), hostList.Get());
    EXPECT_EQ(DecodeGRD(nullptr).GetCode(), eErrInvalidParameter);
    m_request.pFile = &file;
    FreeGradientRequest(&m_request);
    // Drops the test's own hold on the block, after the request has given up its own.
    hostList = QMM_NULL;
}

TEST_F(GrdTest, EveryAllocationFailureIsOutOfMemoryAndFreesTheList) {
    const std::vector<uint8_t> bytes = GrdFile({TwoStops("a"), TwoStops("b")});
    // Five matches one block for the list plus a colour block and an opacity block for each of the
    // two gradients. A change in how the reader allocates must change this bound too.
    for (int n = 1; n <= 5; ++n) {
        qmm_test::FailAllocationAfter(n);
        EXPECT_EQ(Decode(bytes), eErrOutOfMemory) << n;
        qmm_test::Reset();
        EXPECT_FALSE(m_request.hGradients) << n;
        EXPECT_EQ(BlocksNow(), 0) << n;
    }
}

// A host that asks to stop at every report; time passes at each, so every tick reports.
struct SCancellingHost {
    // Serves as both the progress and the cancel callback, so the recorded positions may come from
    // either. Returning 1 is the request to stop.
    static int32_t Report(CStatusControl* control) {
        Positions().push_back(control->m_nPosition);
        timer_test::AdvanceFakeClock(1.0);
        return 1;
    }
    // The callback is a plain function pointer without an object, so the positions are static.
    // They are shared by all hosts, and the constructor clears them for each test.
    static std::vector<int>& Positions() {
        static std::vector<int> positions;
        return positions;
    }
    explicit SCancellingHost(CStatusControl& control) {
        timer_test::UseFakeClock(1000.0);
        Positions().clear();
        control.m_bReport = 1;
        control.m_pfnProgress = &Report;
        control.m_pfnQueryCancel = &Report;
    }
    // Restores the real clock even when a failed ASSERT leaves the test early.
    ~SCancellingHost() { timer_test::UseRealClock(); }
};

TEST_F(GrdTest, ProgressIsReportedButCannotCancelTheRead) {
    CStatusControl status;
    // Declared after the status control it is set into, so it is destroyed first.
    const SCancellingHost host(status);
    m_request.pStatus = &status;
    ASSERT_EQ(Decode(GrdFile({TwoStops("a"), TwoStops("b"), TwoStops("c")})), eErrNone);
    EXPECT_EQ(m_request.wGradientCount, 3);
    // The start, then the file position after each gradient, up to the whole file.
    ASSERT_FALSE(SCancellingHost::Positions().empty());
    EXPECT_EQ(SCancellingHost::Positions().back(), 100);
}

// ---- Writing ---------------------------------------------------------------

class GrdWriteTest : public GrdTest {
protected:
    // A list in a block the test owns, as a host builds it.
    void SetList(const std::vector<SReadGradient>& gradients) {
        // The block holds exactly as many entries as there are gradients. A later test relies on
        // this by raising the count to one more than fits.
        m_list = _QMM_GlobalAlloc(GHND, gradients.size() * sizeof(SGradientInfo), QMM_HERE);
        CLockedBlock list = CLockedBlock::Lock(m_list);
        auto* g = reinterpret_cast<SGradientInfo*>(list.Data());
        for (size_t i = 0; i < gradients.size(); ++i) {
            // strncpy fills the rest of the field with zeros but adds no terminator when the name
            // is as long as the field. The longest name used is 255 characters.
            std::strncpy(g[i].szName, gradients[i].name.c_str(), sizeof g[i].szName);
            g[i].wColorStopCount = uint16_t(gradients[i].colors.size());
            g[i].wOpacityStopCount = uint16_t(gradients[i].opacities.size());
            // The entry takes over the reference that Block hands out, and FreeGradientRequest
            // releases it through the list.
            g[i].hColorStops = Block(gradients[i].colors.data(), gradients[i].colors.size() * sizeof(SGradientColorStop));
            g[i].hOpacityStops =
                Block(gradients[i].opacities.data(), gradients[i].opacities.size() * sizeof(SGradientOpacityStop));
        }
        m_host.dwSize = sizeof(SGradientRequest);
        // The request and m_list now hold the same block, so both must let go of it in TearDown.
        m_host.hGradients = m_list;
        m_host.wGradientCount = uint16_t(gradients.size());
    }
    static IBinAccessor* Block(const void* data, size_t bytes) {
        // No stops means no block, which matches the count check in ListOf.
        if (bytes == 0) return nullptr;
        QmmHandle block = _QMM_GlobalAlloc(GHND, bytes, QMM_HERE);
        // The temporary lock lasts until the end of this statement, so the copy is made while the
        // block is locked.
        std::memcpy(CLockedBlock::Lock(block).Data(), data, bytes);
        // Detach keeps the local handle from releasing the block on return; the caller now owns
        // that reference.
        return block.Detach();
    }
    // Returns what the target file holds afterwards, also when the write is expected to fail, so a
    // caller can compare it with the earlier content.
    std::vector<uint8_t> Encode(QuorErrorCode expected = eErrNone) {
        CQFileDisk file(m_dir.File("out.grd").c_str());
        m_host.pFile = &file;
        EXPECT_EQ(EncodeGRD(&m_host).GetCode(), expected);
        // The file is local, so the request must not keep its address.
        m_host.pFile = nullptr;
        return kff_test::ReadBytes(m_dir.File("out.grd"));
    }
    void TearDown() override {
        // The stop blocks are reached through the list, so they are freed while m_list still holds
        // it.
        FreeGradientRequest(&m_host);
        m_list = QMM_NULL;
        GrdTest::TearDown();
    }

    kff_test::CTempDir m_dir;
    QmmHandle m_list;
    SGradientRequest m_host;
};

TEST_F(GrdWriteTest, WritesTheFileByteForByte) {
    SReadGradient g;
    g.name = "Ab";
    // The structure's order is colour, type, location, midpoint, while the file has location,
    // midpoint, model, colour, type.
    g.colors = {{0x00563412, 0x00010203, 33, 0x0032}, {0x00FFFFFF, 7, 100, 50}};
    g.opacities = {{100, 50, 7}, {0, 0, 9}};
    SetList({g});
    CBytes expected;
    expected.Text("8BGR");
    expected.Word(3);
    expected.Word(1);
    expected.Byte(2);
    expected.Text("Ab");
    expected.Word(2);
    // Location 33 becomes 1352; each byte a word of itself twice; the type's low word.
    for (uint16_t w : {0, 1352, 0, 0x32, 0, 0x1212, 0x3434, 0x5656, 0, 0x0203}) expected.Word(w);
    for (uint16_t w : {0, 4096, 0, 50, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 7}) expected.Word(w);
    expected.Word(2);
    // Opacity 100 is written as 255 and location 50 as 2048, while midpoint 7 stays as it is. The
    // zeros before location and midpoint are the high halves of their double-words.
    for (uint16_t w : {0, 2048, 0, 7, 255}) expected.Word(w);
    for (uint16_t w : {0, 0, 0, 9, 0}) expected.Word(w);
    for (int i = 0; i < 6; ++i) expected.Byte(0);
    EXPECT_EQ(Encode(), expected.m_bytes);
}

TEST_F(GrdWriteTest, AListRoundTrips) {
    std::vector<SReadGradient> list;
    for (int i = 0; i < 3; ++i) {
        SReadGradient g;
        // 255 characters is the longest name that the length byte can describe.
        g.name = std::string(i == 2 ? 255 : 5 + i, char('a' + i));
        for (int s = 0; s <= 4; ++s)
            g.colors.push_back({uint32_t(0x102030 * (s + 1) + i), uint32_t(0xABCD0000 + s), uint16_t(25 * s),
                                uint16_t(10 * s + i)});
        // The locations are out of order on purpose of the check that stops come back in the order
        // given. Midpoint 4096 shows that midpoints are not rescaled.
        g.opacities = {{0, 0, 11}, {100, 100, 22}, {100, 50, 4096}};
        list.push_back(g);
    }
    SetList(list);
    kff_test::CBytesFile file(Encode());
    m_request.pFile = &file;
    ASSERT_EQ(DecodeGRD(&m_request).GetCode(), eErrNone);
    const std::vector<SReadGradient> back = ListOf(m_request);
    ASSERT_EQ(back.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(back[i].name, list[i].name);
        ASSERT_EQ(back[i].colors.size(), list[i].colors.size());
        for (size_t s = 0; s < list[i].colors.size(); ++s) {
            EXPECT_EQ(back[i].colors[s].crColor, list[i].colors[s].crColor);
            // The file has one word for the type, so the 0xABCD in the high half is lost.
            EXPECT_EQ(back[i].colors[s].nType, list[i].colors[s].nType & 0xFFFF);
            // Locations 0, 25, 50, 75 and 100 become 0, 1024, 2048, 3072 and 4096, so they come
            // back without a rounding error.
            EXPECT_EQ(back[i].colors[s].wLocation, list[i].colors[s].wLocation);
            EXPECT_EQ(back[i].colors[s].wMidpoint, list[i].colors[s].wMidpoint);
        }
        ASSERT_EQ(back[i].opacities.size(), list[i].opacities.size());
        for (size_t s = 0; s < list[i].opacities.size(); ++s) {
            EXPECT_EQ(back[i].opacities[s].bOpacity, list[i].opacities[s].bOpacity);
            EXPECT_EQ(uint16_t(back[i].opacities[s].wLocation), uint16_t(list[i].opacities[s].wLocation));
            EXPECT_EQ(uint16_t(back[i].opacities[s].wMidpoint), uint16_t(list[i].opacities[s].wMidpoint));
        }
    }
}

TEST_F(GrdWriteTest, HsbStopsAreWrittenAsTheirRgb) {
    SFileGradient hsb{"hsb", {}, {{0, 50, 255}, {4096, 50, 255}}};
    // 10923 * 360 / 65535 rounds to 60, where red and green are both full and blue is 0. Only this
    // first stop is compared below.
    hsb.colors = {{0, 50, 1, {10923, 65535, 65535, 0}, 3}, {4096, 50, 1, {0, 0, 16384, 0}, 3}};  // 60 degrees; grey
    ASSERT_EQ(Decode(GrdFile({hsb})), eErrNone);
    m_host = SGradientRequest();
    m_host.hGradients = m_request.hGradients;
    m_host.wGradientCount = m_request.wGradientCount;
    const std::vector<uint8_t> written = Encode();
    m_host.hGradients = QMM_NULL;  // the decoded list is the fixture's to free
    m_host.wGradientCount = 0;
    // The first stop's model, colour words and type: header 8, name 4, count 2, location and midpoint 8.
    ASSERT_GE(written.size(), 34u);
    const std::vector<uint8_t> model = {written.begin() + 22, written.begin() + 34};
    // Model 0, then red and green as 0xFFFF, blue and the fourth word as 0, and type 3 carried
    // over.
    EXPECT_EQ(model, std::vector<uint8_t>({0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 3}));
}

TEST_F(GrdWriteTest, ProgressIsReportedButCannotCancelTheWrite) {
    SetList({{"g", {{0, 0, 0, 0}, {0, 0, 100, 0}}, {{100, 0, 0}, {100, 100, 0}}}});
    CStatusControl status;
    const SCancellingHost host(status);
    m_host.pStatus = &status;
    // Header, name length, name, colour count, two colour stops, opacity count, two opacity stops
    // and closing bytes: 80 in all, so the write ran to its end although the host asked to stop.
    EXPECT_EQ(Encode().size(), 8u + 1 + 1 + 2 + 40 + 2 + 20 + 6);
    ASSERT_FALSE(SCancellingHost::Positions().empty());
    EXPECT_EQ(SCancellingHost::Positions().back(), 100);
}

TEST_F(GrdWriteTest, RefusedRequestsWriteNothing) {
    SetList({{"g", {{0, 0, 0, 0}, {0, 0, 100, 0}}, {{100, 0, 0}, {100, 100, 0}}}});
    CQFileDisk file(m_dir.File("never.grd").c_str());
    struct SCase {
        const char* what;
        void (*change)(SGradientRequest&);
    } cases[] = {
        {"size", [](SGradientRequest& r) { r.dwSize = 22 + 1; }},
        {"no file", [](SGradientRequest& r) { r.pFile = nullptr; }},
        {"no list", [](SGradientRequest& r) { r.hGradients = QMM_NULL; }},
        {"no gradients", [](SGradientRequest& r) { r.wGradientCount = 0; }},
    };
    // Each round starts from a fresh, valid request and spoils one field, so the refusal can only
    // come from that field.
    for (const SCase& c : cases) {
        SGradientRequest request;
        request.pFile = &file;
        request.hGradients = m_list;
        request.wGradientCount = 1;
        c.change(request);
        EXPECT_EQ(EncodeGRD(&request).GetCode(), eErrInvalidParameter) << c.what;
    }
    EXPECT_EQ(EncodeGRD(nullptr).GetCode(), eErrInvalidParameter);
    EXPECT_TRUE(kff_test::ReadBytes(m_dir.File("never.grd")).empty());
}

TEST_F(GrdWriteTest, AListTheWriterCannotReadLeavesTheTargetAsItWas) {
    const std::vector<uint8_t> before = {1, 2, 3};
    ASSERT_TRUE(kff_test::WriteBytes(m_dir.File("out.grd"), before));
    // More gradients than the block holds.
    SetList({{"g", {{0, 0, 0, 0}, {0, 0, 100, 0}}, {{100, 0, 0}, {100, 100, 0}}}});
    // The block was sized for one entry, so the second would lie beyond its end.
    m_host.wGradientCount = 2;
    EXPECT_EQ(Encode(eErrInvalidParameter), before);
    m_host.wGradientCount = 1;
    // Stops counted but not there: no file whose counts promise missing records.
    CLockedBlock list = CLockedBlock::Lock(m_list);
    auto* g = reinterpret_cast<SGradientInfo*>(list.Data());
    // Keeps the block's address while the entry has none; it goes back afterwards so that TearDown
    // can free the block.
    IBinAccessor* stops = g->hOpacityStops;
    g->hOpacityStops = nullptr;
    // A counted but absent stop block is reported with a different code from a count that its
    // block cannot hold.
    EXPECT_EQ(Encode(eErrAlreadyOpen), before);
    g->hOpacityStops = stops;
    g->wColorStopCount = 3;  // the block holds two
    EXPECT_EQ(Encode(eErrInvalidParameter), before);
    g->wColorStopCount = 2;
    // g points into the locked block, so the lock is held until the last change through it.
    list.Reset();
    EXPECT_NE(Encode(), before);
    // The dot-file the write went through is gone.
    EXPECT_EQ(kff_test::RunToolCapture("ls -A '" + m_dir.Path() + "'"), "out.grd\n");
}

}  // namespace
