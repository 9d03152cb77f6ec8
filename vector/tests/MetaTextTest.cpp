// The metafile text groups: characters of single-byte, double-byte and
// UTF-16 texts, the placement by alignment and escapement, the cut of long
// texts, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory/LockedBlock.h"
#include "platform/memory/QmmTestHooks.h"
#include "vector/metafile/metatext.h"
#include "vector/tests/MetaBuilderFixture.h"

namespace {

// Each test sets fields of the device context, builds a text group from bytes or UTF-16, and reads
// the result back through Last(), the shape queued last. The builders return 1 both when a group
// is queued and when there is nothing to draw, and 0 when an allocation fails, so tests that
// expect no group also look at Queued(). A group holds two leading elements and then one element
// per character, which is why the expected element counts are the character count plus 2.
constexpr BYTE kShiftJis = 128;

class MetaTextTest : public CMetaBuilderTest {
protected:
    void SetUp() override {
        CMetaBuilderTest::SetUp();
        m_ctx.oDC.nTextAlign = 0x18;  // baseline: the origin as given
    }
    // The character codes of the last group, after checking its first two elements.
    std::vector<uint32_t> Codes() const {
        const SShapeData& shape = Last();
        EXPECT_EQ(shape.nShapeType, 1u);
        // The block must hold at least nElementCount elements, because the loop below reads that
        // many from it.
        EXPECT_GE(_QMM_GlobalSize(shape.hElements), shape.nElementCount * sizeof(STextElement));
        CLockedBlock block(shape.hElements);
        auto* e = reinterpret_cast<const STextElement*>(block.Data());
        EXPECT_GE(shape.nElementCount, 2u);
        EXPECT_EQ(e[0].nKind, 3u);
        EXPECT_EQ(e[0].dwCode, 2u);
        EXPECT_EQ(e[1].nKind, 2u);
        std::vector<uint32_t> codes;
        for (uint32_t i = 2; i < shape.nElementCount; ++i) {
            EXPECT_EQ(e[i].nKind, 1u) << i;
            codes.push_back(e[i].dwCode);
        }
        return codes;
    }
    // The count is passed apart from the bytes, so a case can claim fewer characters than the
    // buffer holds.
    int Text(const std::string& bytes, uint32_t count) {
        return BuildTextShape(&Dc(), &m_ctx, count, bytes.data(), 0, 0, 0, 9534);
    }
};

TEST_F(MetaTextTest, ByteTextsBecomeOneElementPerCharacter) {
    struct SCase {
        const char* what;
        BYTE charset;
        std::string bytes;
        uint32_t count;
        std::vector<uint32_t> codes;
    };
    // A double-byte character is stored with its lead byte high: 0x82 and 0xA0 give 0x82A0. The
    // literal is split before "b" because b is a hex digit and would otherwise extend the \xA0
    // escape.
    const SCase cases[] = {
        {"Latin-1", 0, "Ab\xE9", 3, {'A', 'b', 0xE9}},
        {"Shift-JIS pair", kShiftJis, "a\x82\xA0" "b", 4, {'a', 0x82A0, 'b'}},
        {"half-width katakana is one byte", kShiftJis, "\xB1\x81\x40", 3, {0xB1, 0x8140}},
        {"a lead byte last stands alone", kShiftJis, "a\x82", 2, {'a', 0x82}},
        {"nothing past the count is read", kShiftJis, "a\x82\x40", 2, {'a', 0x82}},
        {"a zero byte ends the text", 0, std::string("ab\0cd", 5), 5, {'a', 'b'}},
        {"the same bytes in Latin-1", 0, "a\x82\xA0", 3, {'a', 0x82, 0xA0}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        Dc().oFont.lfCharSet = c.charset;
        ASSERT_EQ(Text(c.bytes, c.count), 1);
        EXPECT_EQ(Codes(), c.codes);
    }
}

TEST_F(MetaTextTest, GroupHeaderNameAndJustification) {
    struct SCase {
        uint32_t align;
        uint8_t justify;
    };
    // The horizontal bits choose the justification: none gives 0, right (2) gives 2 and centre (6)
    // gives 1, so the values don't run in the same order.
    for (const SCase c : {SCase{0x18, 0}, SCase{0x18 | 2, 2}, SCase{0x18 | 6, 1}}) {
        Dc().nTextAlign = c.align;
        ASSERT_EQ(Text("x", 1), 1);
        const SShapeData& shape = Last();
        EXPECT_EQ(shape.nAlignment, c.justify);
        EXPECT_EQ(shape.bVisible, 1);
        EXPECT_EQ(shape.bShapeFlag0, 1);
        EXPECT_EQ(shape.cbTypeData, 0x80u);
        EXPECT_EQ(shape.bTextShared, 0);
        EXPECT_EQ(shape.nElementCount, 3u);
        EXPECT_STREQ(shape.szName, "Text");
    }
    EXPECT_EQ(m_ctx.pShapeTail->nIndex, 3u);
}

TEST_F(MetaTextTest, OriginFollowsVerticalAlignmentAndAxisDirection) {
    Dc().nFontAscent = 10;
    Dc().nFontDescent = 3;
    struct SCase {
        uint32_t align;
        int32_t viewportExtY;
        double y;  // logical y after the alignment
    };
    // With ascent 10 and descent 3, baseline text stays at 100, bottom-aligned text moves up to 97
    // and top-aligned text down to 110. A negative viewport extent turns the y axis over, so the
    // same offsets change sign: 103 and 90.
    const SCase cases[] = {
        {0x18, 1, 100}, {0x08, 1, 97}, {0x00, 1, 110},
        {0x18, -1, 100}, {0x08, -1, 103}, {0x00, -1, 90},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << c.align << " extent " << c.viewportExtY);
        Dc().nTextAlign = c.align;
        Dc().nViewportExtY = c.viewportExtY;
        ASSERT_EQ(BuildTextShape(&Dc(), &m_ctx, 1, "x", 0, 40, 100, 9534), 1);
        const double* m = Last().adTextMatrix;
        EXPECT_EQ(m[2], 40);
        // The matrix holds the mapped origin, so logical 90 with extent -1 is expected as -90.
        EXPECT_EQ(m[5], c.y * c.viewportExtY);
        EXPECT_EQ(m[0], 1);
        EXPECT_EQ(m[1], 0);
        EXPECT_EQ(m[8], 1);
    }
}

TEST_F(MetaTextTest, EscapementRotatesTheMatrix) {
    // Escapement is in tenths of a degree, so 900 is a quarter turn.
    Dc().oFont.lfEscapement = 900;
    Dc().nViewportExtX = 2;  // the origin is mapped
    ASSERT_EQ(BuildTextShape(&Dc(), &m_ctx, 1, "x", 0, 5, 6, 9534), 1);
    const double* m = Last().adTextMatrix;
    // The origin's x becomes 5 * 2 = 10, while the rotation terms keep unit length despite the
    // doubled extent.
    const double expected[9] = {0, 1, 10, -1, 0, 6, 0, 0, 1};
    // The cosine of a right angle isn't exactly zero in floating point, hence the tolerance.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expected[i], 1e-15) << i;
    EXPECT_EQ(Last().dwTextValue1, 0u);
    EXPECT_EQ(Last().dwTextValue2, 0u);
}

TEST_F(MetaTextTest, WideTextsAreConvertedToTheFontsCodePage) {
    struct SCase {
        const char* what;
        BYTE charset;
        std::u16string text;
        uint32_t count;
        std::vector<uint32_t> codes;
    };
    // A count of 0xFFFFFFFF means the text runs to its terminator. The half-width U+FF71 becomes
    // the single byte 0xB1, while U+3042 becomes a pair held in one element.
    const SCase cases[] = {
        {"Latin-1", 0, u"A\u00E9z", 3, {'A', 0xE9, 'z'}},
        {"Shift-JIS", kShiftJis, u"a\u3042\uFF71", 3, {'a', 0x82A0, 0xB1}},
        {"up to the terminator", 0, u"abc", 0xFFFFFFFF, {'a', 'b', 'c'}},
        {"a count short of the text", 0, u"abc", 2, {'a', 'b'}},
        {"no such character: the default", 0, u"a\u4E00", 2, {'a', '?'}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        Dc().oFont.lfCharSet = c.charset;
        ASSERT_EQ(BuildWideTextShape(&Dc(), &m_ctx, c.count, c.text.c_str(), 0, 0, 0, 9534), 1);
        EXPECT_EQ(Codes(), c.codes);
    }
}

TEST_F(MetaTextTest, EmptyTextsAndUnusableMappingsMakeNothing) {
    EXPECT_EQ(Text("abc", 0), 1);
    EXPECT_EQ(BuildWideTextShape(&Dc(), &m_ctx, 0, u"abc", 0, 0, 0, 9534), 1);
    EXPECT_EQ(BuildWideTextShape(&Dc(), &m_ctx, 0xFFFFFFFF, u"", 0, 0, 0, 9534), 1);
    // Set only after the empty texts, so that those are tried under a usable mapping and this part
    // fails on the zero extent alone.
    Dc().nWindowExtY = 0;
    EXPECT_EQ(Text("abc", 3), 1);
    EXPECT_EQ(BuildWideTextShape(&Dc(), &m_ctx, 3, u"abc", 0, 0, 0, 9534), 1);
    EXPECT_EQ(Queued(), 0u);
}

TEST_F(MetaTextTest, LongTextsAreCutWhereTheElementIndexEnds) {
    const std::string bytes(kMetaTextMaxChars + 100, 'q');
    ASSERT_EQ(Text(bytes, uint32_t(bytes.size())), 1);
    EXPECT_EQ(Last().nElementCount, kMetaTextMaxChars + 2);
    const std::vector<uint32_t> codes = Codes();
    EXPECT_EQ(codes.back(), uint32_t('q'));
    FreeQueuedShapes(&m_ctx);

    // One character over the limit is enough to show the cut, here with the length found from the
    // terminator.
    const std::u16string wide(kMetaTextMaxChars + 1, u'w');
    ASSERT_EQ(BuildWideTextShape(&Dc(), &m_ctx, 0xFFFFFFFF, wide.c_str(), 0, 0, 0, 9534), 1);
    EXPECT_EQ(Last().nElementCount, kMetaTextMaxChars + 2);
}

TEST_F(MetaTextTest, WithoutMemoryNothingIsQueued) {
    // The node, the element block, then (wide texts) the conversion buffer.
    for (int64_t failing : {1, 2}) {
        // Armed again before each call; 2 lets the node be allocated and fails the element block,
        // so a node already made must not end up in the queue.
        qmm_test::FailAllocationAfter(failing);
        EXPECT_EQ(Text("abc", 3), 0) << failing;
    }
    for (int64_t failing : {1, 2, 3}) {
        Dc().oFont.lfCharSet = kShiftJis;
        qmm_test::FailAllocationAfter(failing);
        EXPECT_EQ(BuildWideTextShape(&Dc(), &m_ctx, 3, u"abc", 0, 0, 0, 9534), 0) << failing;
    }
    // Zero switches the injected failure off before the fixture is torn down.
    qmm_test::FailAllocationAfter(0);
    EXPECT_EQ(Queued(), 0u);
}

}  // namespace
