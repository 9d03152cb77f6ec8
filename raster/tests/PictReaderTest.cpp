// DecodePICT: headers and frames, the opcode skip rules, the colour count and
// the DIB it builds, the callbacks, truncation, progress and cancel.
#include <gtest/gtest.h>

#include "raster/tests/PictTestSupport.h"

namespace {

using namespace pict_test;

TEST(PictReader, HeadersAndFrames) {
    struct SCase {
        const char* name;
        std::function<Bytes()> make;
        QuorErrorCode code;
        int32_t width, height;
    };
    const std::vector<SCase> cases = {
        {"version 1 with preamble", [] { return CPict(1, 0, 0, 3, 5).End().Data(); }, eErrNone, 5, 3},
        {"version 2 with preamble", [] { return CPict(2, 0, 0, 4, 6).End().Data(); }, eErrNone, 6, 4},
        {"version 2 bare", [] { return CPict(2, 0, 0, 4, 6, false).End().Data(); }, eErrNone, 6, 4},
        {"version 1 bare", [] { return CPict(1, 0, 0, 2, 7, false).End().Data(); }, eErrNone, 7, 2},
        {"extended header, zero rectangle keeps the frame",
         [] {
             CPict p(2, 0, 0, 4, 6);
             p.SetHeader(-2, 0, 0, 0, 0);
             return p.End().Data();
         },
         eErrNone, 6, 4},
        {"extended header, its rectangle becomes the frame",
         [] {
             CPict p(2, 0, 0, 4, 6);
             p.SetHeader(-2, 10, 20, 19, 40);
             return p.End().Data();
         },
         eErrNone, 20, 9},
        {"plain version 2 header's rectangle is not used",
         [] {
             CPict p(2, 0, 0, 4, 6);
             p.SetHeader(-1, 10, 20, 19, 40);
             return p.End().Data();
         },
         eErrNone, 6, 4},
        {"top and left of -1 start at 0", [] { return CPict(2, -1, -1, 3, 3).End().Data(); }, eErrNone, 3, 3},
        {"16384 wide", [] { return CPict(2, 0, 0, 1, 16384).End().Data(); }, eErrNone, 16384, 1},
        {"16385 wide", [] { return CPict(2, 0, 0, 1, 16385).End().Data(); }, eErrPictFrameTooLarge, 0, 0},
        {"bottom above top", [] { return CPict(2, 10, 0, 5, 4).End().Data(); }, eErrPictFrameTooLarge, 0, 0},
        {"empty frame", [] { return CPict(2, 0, 0, 0, 4).End().Data(); }, eErrPictFrameTooLarge, 0, 0},
        {"version 3",
         [] {
             Bytes b = CPict(1, 0, 0, 3, 5).End().Data();
             b[512 + 11] = 3;
             return b;
         },
         eErrPictBadHeader, 0, 0},
        {"no version opcode",
         [] {
             Bytes b = CPict(1, 0, 0, 3, 5).End().Data();
             b[512 + 10] = 0x12;
             return b;
         },
         eErrPictBadHeader, 0, 0},
        {"version 2 without its header opcode",
         [] {
             Bytes b = CPict(2, 0, 0, 3, 5).End().Data();
             b[512 + 14] = 0x0B;
             return b;
         },
         eErrPictBadHeader, 0, 0},
        {"wrapped movie-frame data",
         [] {
             const std::string tag = "Photo - JPEG";
             return CPict(2, 0, 0, 3, 5).Op(0x00A1).U16(100).U16(12).Raw(Bytes(tag.begin(), tag.end())).End().Data();
         },
         eErrNotSupported, 0, 0},
    };
    for (const SCase& c : cases) {
        const SDecoded d = Decode(c.make());
        if (!Shown(d, c.code, c.name)) continue;
        EXPECT_EQ(d.bih.biWidth, c.width) << c.name;
        EXPECT_EQ(d.bih.biHeight, c.height) << c.name;
        EXPECT_EQ(d.attributes.nWidth, c.width) << c.name;
        EXPECT_EQ(d.attributes.nHeight, c.height) << c.name;
    }
}

TEST(PictReader, EmptyPictureIsOneBitWhite) {
    const Bytes b = CPict(2, 0, 0, 3, 9).End().Data();
    const SDecoded d = Decode(b);
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.bih.biBitCount, 1);
    EXPECT_EQ(d.bih.biClrUsed, 2u);
    EXPECT_EQ(d.bih.biClrImportant, 2u);
    EXPECT_EQ(d.bih.biXPelsPerMeter, 2808);  // 72 x 39, not x 39.37
    EXPECT_EQ(d.bih.biYPelsPerMeter, 2808);
    EXPECT_EQ(d.table, Bytes({255, 255, 255, 0, 255, 255, 255, 0}));
    for (uint32_t i : d.indices) EXPECT_EQ(i, 0u);
    EXPECT_EQ(d.nVersion, 2);
    EXPECT_EQ(d.nCompression, 1);
    EXPECT_EQ(d.attributes.wBitCount, 1);
    EXPECT_EQ(d.attributes.wStoredBitCount, 1);
    EXPECT_EQ(d.attributes.wPlanes, 1);
    EXPECT_EQ(d.attributes.nColors, 2u);
    EXPECT_EQ(d.attributes.dwFileSize, b.size());
    EXPECT_EQ(d.attributes.nLayerCount, 1u);
    EXPECT_EQ(d.attributes.nResolutionUnit, 0u);
    EXPECT_TRUE(d.bReport);
    EXPECT_TRUE(d.warnings.empty());
}

// n distinct colours painted as single pixels on a white canvas of 20 x 20.
Bytes ColoursPicture(int n) {
    CPict p(2, 0, 0, 20, 20);
    for (int i = 1; i < n; ++i) {
        p.Fore(static_cast<uint16_t>(i << 8), static_cast<uint16_t>((i * 7) << 8), 0x1200);
        p.PaintRect(static_cast<int16_t>(i / 20), static_cast<int16_t>(i % 20), static_cast<int16_t>(i / 20 + 1),
                    static_cast<int16_t>(i % 20 + 1));
    }
    return p.End().Data();
}

TEST(PictReader, BitCountFollowsTheColours) {
    const struct {
        int colours;
        uint16_t bits;
    } cases[] = {{1, 1}, {2, 1}, {3, 4}, {16, 4}, {17, 8}, {256, 8}, {257, 24}};
    for (const auto& c : cases) {
        const SDecoded d = Decode(ColoursPicture(c.colours));
        ASSERT_EQ(d.code, eErrNone) << c.colours;
        EXPECT_EQ(d.bih.biBitCount, c.bits) << c.colours;
        EXPECT_EQ(d.attributes.nColors, 1u << c.bits) << c.colours;
        // Every pixel keeps its colour, whatever the depth.
        EXPECT_EQ(d.At(0, 0), kWhite) << c.colours;
        for (int i = 1; i < c.colours; ++i)
            EXPECT_EQ(d.At(i % 20, i / 20), (uint32_t(i & 255) << 16) | (uint32_t((i * 7) & 255) << 8) | 0x12)
                << c.colours << " colour " << i;
        if (c.bits <= 8) {
            EXPECT_EQ(d.bih.biClrUsed, 1u << c.bits);
            // Entries past the colour count are 0 (a single colour's entry 1 is white).
            for (size_t e = std::max(c.colours, 2); e < (1u << c.bits); ++e)
                EXPECT_EQ(d.table[4 * e] | d.table[4 * e + 1] | d.table[4 * e + 2], 0) << c.colours;
        }
    }
}

TEST(PictReader, PaletteInHashOrder) {
    // Black (bucket 0) comes before white (bucket 15627) whatever was drawn first.
    const SDecoded d = Decode(CPict(2, 0, 0, 2, 2).PaintRect(0, 0, 1, 1).End().Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.table, Bytes({0, 0, 0, 0, 255, 255, 255, 0}));
    EXPECT_EQ(d.indices, std::vector<uint32_t>({0, 1, 1, 1}));
}

TEST(PictReader, OpcodeSkipRules) {
    // Each opcode is followed by the data its rule skips, filled with bytes that
    // would misread as a different picture, then a red 1 x 1 paint: a wrong
    // skip length loses the paint or fails the decode.
    struct SCase {
        uint16_t op;
        Bytes data;
    };
    auto filler = [](size_t n) { return Bytes(n, 0x31); };
    auto withU16 = [&](uint16_t n) {
        Bytes b = {uint8_t(n >> 8), uint8_t(n)};
        Bytes f = filler(n);
        b.insert(b.end(), f.begin(), f.end());
        return b;
    };
    auto withU32 = [&](uint32_t n) {
        Bytes b = {0, 0, uint8_t(n >> 8), uint8_t(n)};
        Bytes f = filler(n);
        b.insert(b.end(), f.begin(), f.end());
        return b;
    };
    const std::vector<SCase> cases = {
        {0x0000, {}},           {0x0006, filler(4)},    {0x000B, filler(4)},     {0x000E, filler(4)},
        {0x0010, filler(8)},    {0x0011, filler(1)},    {0x0016, filler(2)},     {0x001C, {}},
        {0x001D, filler(6)},    {0x0024, withU16(5)},   {0x002F, withU16(3)},    {0x0032, filler(8)},
        {0x003A, {}},           {0x0040, filler(8)},    {0x0048, {}},            {0x0050, filler(8)},
        {0x0060, filler(12)},   {0x0068, filler(4)},    {0x0078, {}},            {0x0088, {}},
        {0x0092, withU16(7)},   {0x009C, withU16(2)},   {0x00A2, withU16(9)},    {0x00B0, {}},
        {0x00CF, {}},           {0x00D0, withU32(11)},  {0x0C00, filler(24)},    {0x0100, filler(2)},
        {0x0180, filler(2)},    {0x7F00, filler(254)},  {0x8000, {}},            {0x80FF, {}},
        {0x8100, withU32(13)},  {0xFFFF, withU32(3)},   {0x0070, withU16(6)},    {0x0080, withU16(10)},
        {0x0002, filler(8)},    {0x0003, filler(2)},    {0x0004, filler(1)},     {0x0015, filler(2)},
    };
    for (const SCase& c : cases) {
        CPict p(2, 0, 0, 2, 2);
        p.Op(c.op);
        if ((c.op == 0x0070 || c.op == 0x0080) && !c.data.empty()) {
            // Size-prefixed records count their size word.
            Bytes d = c.data;
            d[1] = static_cast<uint8_t>(d[1] + 2);
            p.Raw(d);
        } else {
            p.Raw(c.data);
        }
        p.Fore(0xFFFF, 0, 0).PaintRect(1, 1, 2, 2).End();
        const SDecoded d = Decode(p.Data());
        ASSERT_EQ(d.code, eErrNone) << std::hex << c.op;
        EXPECT_EQ(d.At(1, 1), kRed) << std::hex << c.op;
        EXPECT_TRUE(d.warnings.empty()) << std::hex << c.op;
    }
}

TEST(PictReader, SkipRulesOutsideTheTable) {
    using pict_reader::SkipRuleOutsideTable;
    EXPECT_EQ(SkipRuleOutsideTable(0x0100), 2);
    EXPECT_EQ(SkipRuleOutsideTable(0x0180), 2);
    EXPECT_EQ(SkipRuleOutsideTable(0x7F00), 254);
    EXPECT_EQ(SkipRuleOutsideTable(0x8000), 0);
    EXPECT_EQ(SkipRuleOutsideTable(0x8100), -2);
    EXPECT_EQ(SkipRuleOutsideTable(0x0C00), 24);
    EXPECT_EQ(SkipRuleOutsideTable(0x00A2), -1);
    EXPECT_EQ(SkipRuleOutsideTable(0x00B0), 0);
    EXPECT_EQ(SkipRuleOutsideTable(0x00FE), -2);
}

TEST(PictReader, VersionOneOpcodesAreBytes) {
    // No alignment: TxFace's one byte leaves the next opcode at an odd offset.
    CPict p(1, 0, 0, 2, 2);
    p.Op(0x04).U8(0).Op(0x1A).U16(0xFFFF).U16(0).U16(0).Op(0x31).Rect(0, 0, 1, 1).Op(0xA2).U16(1).U8(0).End();
    const SDecoded d = Decode(p.Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.At(0, 0), kRed);
    EXPECT_EQ(d.nVersion, 1);
}

TEST(PictReader, VersionTwoPadByteBeforeOddOpcode) {
    // TxFace's data ends at an odd offset; the builder pads, the reader must skip the pad.
    CPict p(2, 0, 0, 2, 2);
    p.Op(0x0004).U8(0x7F);
    ASSERT_EQ(p.Size() % 2, 1u);
    p.Fore(0xFFFF, 0, 0).PaintRect(0, 0, 1, 1).End();
    const SDecoded d = Decode(p.Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.At(0, 0), kRed);
}

TEST(PictReader, PictureThatEndsEarlyIsShownWithWarning) {
    // What was drawn before the file ends is delivered, and the host is told.
    Bytes b = CPict(2, 0, 0, 2, 2).PaintRect(0, 0, 1, 1).Op(0x0031).U16(0).Data();
    const SDecoded d = Decode(b);
    ASSERT_EQ(d.code, eErrNone);
    ASSERT_TRUE(d.bImage);
    EXPECT_EQ(d.At(0, 0), kBlack);
    EXPECT_EQ(d.warnings, std::vector<uint32_t>({eWarnFileEndsEarly}));
    // Without the end opcode, too.
    const Bytes cut = CPict(2, 0, 0, 2, 2).PaintRect(0, 0, 1, 1).Data();
    const SDecoded e = Decode(cut);
    EXPECT_EQ(e.warnings, std::vector<uint32_t>({eWarnFileEndsEarly}));
    // A host that collects no warnings, or asks for no options at all, gets the read error.
    for (const bool asks : {true, false}) {
        const SDecoded plain = Decode(cut, true, [asks](kff_test::CTestHost& host) {
            if (!asks) return host.Remove(&tSFILECALLBACKS::lpfnGetDecodeOptions);
            host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions,
                    [](SDecodeReport* r) {
                        r->nWarningMode = 0;
                        return CErrorAutoThrow();
                    });
        });
        EXPECT_EQ(plain.code, eErrFileRead) << asks;
        EXPECT_FALSE(plain.bImage) << asks;
    }
    // A header cut short shows nothing.
    const Bytes header = CPict(2, 0, 0, 2, 2).Data();
    EXPECT_EQ(Decode(Bytes(header.begin(), header.begin() + 520)).code, eErrFileRead);
}

TEST(PictReader, AttributesOnly) {
    // A vector picture: the colours decide the depth; nothing is delivered.
    const SDecoded v = Decode(ColoursPicture(3), false);
    ASSERT_EQ(v.code, eErrNone);
    EXPECT_FALSE(v.bImage);
    EXPECT_EQ(v.attributes.wBitCount, 4);
    EXPECT_EQ(v.attributes.nColors, 16u);
    EXPECT_EQ(v.attributes.dwImageSize, 20u * 20u / 2);
    // The first bitmap opcode gives the attributes and ends the decode.
    CPict p(2, 0, 0, 8, 16);
    p.Op(0x0090).U16(2).Rect(0, 0, 1, 16).Rect(0, 0, 1, 16).Rect(0, 0, 1, 16).U16(0).U16(0xFFFF);
    p.Op(0x0031).U16(0);  // cut short: never reached
    const SDecoded b = Decode(p.Data(), false);
    ASSERT_EQ(b.code, eErrNone);
    EXPECT_FALSE(b.bImage);
    EXPECT_EQ(b.attributes.nWidth, 16);
    EXPECT_EQ(b.attributes.nHeight, 8);
    EXPECT_EQ(b.attributes.wBitCount, 1);
    EXPECT_EQ(b.attributes.nColors, 2u);
    EXPECT_EQ(b.attributes.dwImageSize, 16u);
    EXPECT_FALSE(b.bReport);
}

TEST(PictReader, CallbackFailuresEndTheRequest) {
    const Bytes b = CPict(2, 0, 0, 2, 2).End().Data();
    const SDecoded d = Decode(b, true, [](kff_test::CTestHost& h) {
        h.FailWith(&tSFILECALLBACKS::lpfnPutDIB, eErrOutOfMemory);
    });
    EXPECT_EQ(d.code, eErrOutOfMemory);
    const SDecoded e = Decode(b, true, [](kff_test::CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutGraphicAttributes); });
    EXPECT_EQ(e.code, eErrInvalidParameter);
    EXPECT_EQ(DecodePICT(nullptr).GetCode(), eErrInvalidParameter);
}

// A million NOPs and skipped opcodes: the picture ends, and the host can cancel it.
TEST(PictReader, MillionsOfTinyOpcodes) {
    CPict p(2, 0, 0, 2, 2);
    for (int i = 0; i < 1000000; ++i) p.Op(i % 2 ? 0x0000 : 0x8000);
    p.PaintRect(0, 0, 1, 1).End();
    const SDecoded d = Decode(p.Data());
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.At(0, 0), kBlack);
    const SDecoded c = Decode(p.Data(), true, [](kff_test::CTestHost& h) { h.CancelOnQuery(true); h.CancelAfterReports(1); });
    EXPECT_EQ(c.code, eErrUserAbort);
    EXPECT_FALSE(c.bImage);
}

}  // namespace
