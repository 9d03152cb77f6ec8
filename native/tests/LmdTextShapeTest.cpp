// Text shapes after their header: the text chunk of each version, the
// elements in order, the four layouts of a format element, and damaged data.
#include <gtest/gtest.h>

#include <functional>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "native/lmdtextshape.h"
#include "native/tests/LmdShapeSupport.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;

namespace {

class LmdTextShape : public kff_test::CNoLeakTest {};




Bytes WriteText(const SShapeData& s, uint16_t version, QuorErrorCode* code = nullptr) {
    return WriteShapePart(version, [&](lmd::SLmdWriteContext& context) {
        if (version == 6)
            lmd::WriteTextShape6(context, s);
        else
            lmd::WriteTextShape(context, s);
    }, code);
}

QuorErrorCode ReadText(const Bytes& bytes, uint16_t version, SShapeData& s, bool flag0 = false) {
    s.nShapeType = 1;
    return ReadShapePart(bytes, version, [&](lmd::SLmdDecodeContext& context, uint64_t end) {
        lmd::ReadTextShape(context, s, flag0, end);
    });
}

TEST_F(LmdTextShape, EachVersionWritesItsLayoutAndReadsItBack) {
    const struct {
        uint16_t version;
        uint32_t textChunk, formatChunk;
        double height, heightBack;
        bool extras;  // the values only layouts C and D hold
    } cases[] = {
        {8, 94, 5 + 110, 10.7, 10.7, true},
        {7, 94, 5 + 105, 10.7, 10.0, true},
        {7, 94, 5 + 105, -10.7, -10.0, true},
        {6, 85, 5 + 87, 10.7, 10.0, false},
    };
    for (const auto& c : cases) {
        SShapeData in;
        FillText(in, c.height);
        QuorErrorCode code;
        const Bytes out = WriteText(in, c.version, &code);
        ASSERT_EQ(code, eErrNone) << c.version;
        ASSERT_EQ(LoadLE32(out.data()), c.textChunk);
        // Text chunk, count chunk, marker's kind and value, the format element's kind.
        const size_t format = c.textChunk + 8 + 6 + 8 + 6;
        EXPECT_EQ(Hex(Bytes(out.begin() + c.textChunk, out.begin() + format)),
                  Hex(Bytes{8, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 3, 0, 8, 0, 0, 0, 2, 0, 0, 0, 6, 0, 0, 0, 2, 0}));
        EXPECT_EQ(LoadLE32(out.data() + format), c.formatChunk) << c.version;
        EXPECT_EQ(LoadLE32(out.data() + format + 11), 0x15u);  // bits 0, 2 and 4
        if (c.version == 8) { EXPECT_EQ(out[format + 11 + 21], 0xF5); }  // the low byte of +12

        SShapeData back;
        ASSERT_EQ(ReadText(out, c.version, back), eErrNone) << c.version;
        EXPECT_EQ(back.cbTypeData, lmd::kTextTypeData);
        EXPECT_EQ(back.nAlignment, 2);
        EXPECT_EQ(back.dwTextValue2, 0x22u);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(back.adTextMatrix[i], i - 4.0);
        EXPECT_EQ(back.bTextFlag, c.version == 6 ? 0 : 1);
        EXPECT_EQ(back.dTextValue, c.version == 6 ? 0.0 : 6.5);
        const auto e = Elements(back);
        ASSERT_EQ(e.size(), 5u);
        EXPECT_EQ(e[0].nKind, 3u);
        EXPECT_EQ(e[0].dwCode, 2u);
        EXPECT_EQ(e[2].dwCode, uint32_t('A'));
        EXPECT_EQ(e[3].dwCode, 13u);  // a line feed arrives as a carriage return
        EXPECT_EQ(e[4].dwCode, 0x82A0u);
        const STextElement& f = e[1];
        EXPECT_EQ(f.nKind, 2u);
        EXPECT_STREQ(f.szFaceName, "Serif");
        EXPECT_EQ(f.bItalic, 1);
        EXPECT_EQ(f.bStrikeOut, 0);
        EXPECT_EQ(f.bUnderline, 1);
        EXPECT_EQ(f.bFormatFlag4, 1);
        EXPECT_EQ(f.dFontHeight, c.heightBack) << c.version;
        EXPECT_EQ(f.nWeight, 700u);
        EXPECT_EQ(f.nCharSet, 128u);
        EXPECT_EQ(f.dCharSpacing, 0.5);
        EXPECT_EQ(f.bFormatFlag76, 1);
        EXPECT_EQ(f.dwFormatValue12, c.extras ? 0xF5u : 0u);
        EXPECT_EQ(f.dwFormatValue32, c.version == 8 ? 7u : 0u);
        EXPECT_EQ(f.dwFormatValue72, c.extras ? 8u : 0u);
        EXPECT_EQ(f.dFormatValue64, c.extras ? 2.25 : 0.0);
        EXPECT_EQ(f.oStrokeGroup.bFilled, 1);
        EXPECT_EQ(f.oStrokeGroup.styFill.dwColor, 0x123456u);
        EXPECT_EQ(f.oStrokeGroup.dLineWidth, 1.5);
        EXPECT_EQ(f.oStrokeGroup.nJoin, 2u);
        EXPECT_EQ(f.oStrokeGroup.dMiterLimit, 10.0);
        FreeShape(&in);
        FreeShape(&back);
    }
}

// A format chunk of `rest` bytes after a name of the given length; weight
// 400 and the line width's first byte 3 in the oldest layout.
Bytes FormatChunk(const std::string& name, uint32_t rest) {
    Bytes b;
    Put32(b, 6 + uint32_t(name.size()) + rest);
    Put16(b, uint32_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    Bytes f(rest, 0);
    f[4] = 0x90;
    f[5] = 0x01;
    f[12] = 12;
    if (rest > 28) f[28] = 3;
    return b + f;
}
Bytes TextWith(const Bytes& elementData, uint16_t kind = 2, uint32_t count = 1, uint32_t textChunk = 94) {
    Bytes text(textChunk, 0);
    StoreLE32(text.data(), textChunk);
    Bytes b = text + Bytes{8, 0, 0, 0} + Bytes{uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
    return b + Bytes{6, 0, 0, 0, uint8_t(kind), uint8_t(kind >> 8)} + elementData;
}

TEST_F(LmdTextShape, OlderLayoutsAndLongNames) {
    // The oldest layout: its format flag bit 4 is the shape's flag, its width a whole number.
    for (bool flag0 : {false, true}) {
        SShapeData s;
        ASSERT_EQ(ReadText(TextWith(FormatChunk("Old", 75) + NoStyles()), 8, s, flag0), eErrNone);
        const auto e = Elements(s);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].bFormatFlag4, flag0 ? 1 : 0);
        EXPECT_EQ(e[0].nWeight, 400u);
        EXPECT_EQ(e[0].dFontHeight, 12.0);
        EXPECT_EQ(e[0].oStrokeGroup.dLineWidth, 3.0);
        FreeShape(&s);
    }
    // A long face name keeps 255 characters and the layout still follows
    // the whole name; bytes between layouts are read as the older one they hold.
    for (uint32_t rest : {81u, 99u, 101u, 104u}) {
        const std::string name(300, 'f');
        SShapeData s;
        ASSERT_EQ(ReadText(TextWith(FormatChunk(name, rest) + NoStyles()), 8, s), eErrNone) << rest;
        const auto e = Elements(s);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(std::string(e[0].szFaceName), name.substr(0, 255));
        EXPECT_EQ(e[0].nWeight, 400u) << rest;
        FreeShape(&s);
    }
    // Nothing but the count: no elements.
    SShapeData empty;
    empty.cbTypeData = lmd::kTextTypeData;
    const Bytes out = WriteText(empty, 8);
    EXPECT_EQ(out.size(), 94u + 8);
    SShapeData back;
    EXPECT_EQ(ReadText(out, 8, back), eErrNone);
    EXPECT_EQ(back.hElements, nullptr);
}

TEST_F(LmdTextShape, DamagedTextDataIsRefused) {
    // A style that fails after stops were read: what the element owns goes with it.
    Bytes gradient = {0xFF, 0xFF, 0xFF, 0xFF};  // full form
    gradient.resize(4 + 33, 0);
    gradient[4 + 29] = 1;  // one colour stop
    Bytes paint = Bytes{6, 0, 0, 0, 2, 0};
    Bytes g;
    Put32(g, 6 + 37);
    Put16(g, 0);
    paint = paint + g + gradient + Bytes{12, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes failingStyles = Block(15, paint) + Block(15, {6, 0, 0, 0, 0, 0}) + Block(19, Bytes(10, 0));
    const struct {
        const char* what;
        Bytes data;
        uint16_t version;
    } cases[] = {
        {"text chunk too short for its version", Prefix(TextWith(Bytes{8, 0, 0, 0, 'A', 0, 0, 0}, 1), 90), 8},
        {"a version-7 text in the version-6 size", TextWith(Bytes{8, 0, 0, 0, 'A', 0, 0, 0}, 1, 1, 85), 7},
        {"character chunk short", TextWith(Bytes{4, 0, 0, 0}, 1), 8},
        {"marker chunk short", TextWith(Bytes{7, 0, 0, 0, 2, 0, 0}, 3), 8},
        {"unknown kind", TextWith(Bytes{8, 0, 0, 0, 0, 0, 0, 0}, 4), 8},
        {"format chunk below the oldest layout", TextWith(FormatChunk("x", 74) + NoStyles()), 8},
        {"face name past its chunk", TextWith(Bytes{8, 0, 0, 0, 0xFF, 0, 0, 0}), 8},
        {"more elements than the data holds", TextWith(Bytes{8, 0, 0, 0, 'A', 0, 0, 0}, 1, 1000), 8},
        {"element count beyond any allocation", TextWith(Bytes{}, 1, 0xFFFFFFFF), 8},
        {"style failing after its stops", TextWith(FormatChunk("x", 104) + failingStyles), 8},
    };
    for (const auto& c : cases) {
        SShapeData s;
        EXPECT_EQ(ReadText(c.data, c.version, s), eErrBadNativeData) << c.what;
        EXPECT_EQ(s.hElements, nullptr) << c.what;
        FreeShape(&s);
    }
    // The writers refuse a record that is not a text's, lacks its elements or holds a kind of its own.
    SShapeData bad;
    FillText(bad, 9.0);
    QuorErrorCode code;
    bad.cbTypeData = 3312;
    EXPECT_TRUE(WriteText(bad, 8, &code).empty());
    EXPECT_EQ(code, eErrInvalidParameter);
    bad.cbTypeData = lmd::kTextTypeData;
    {
        CLockedBlock block(bad.hElements);
        reinterpret_cast<STextElement*>(block.Data())[4].nKind = 4;
    }
    WriteText(bad, 7, &code);
    EXPECT_EQ(code, eErrInvalidParameter);
    FreeShape(&bad);
}

}  // namespace
