// The shared image records: their fresh state, and the functions that free
// what a layer or a shape owns, checked against the memory manager's count of
// live blocks.
#include <gtest/gtest.h>

#include "platform/memory/QmmTestHooks.h"
#include "framework/host/ShapeStyle.h"
#include "tests/support/NoLeakTest.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "framework/host/ChannelRecords.h"
#include "framework/host/ImageRecords.h"
#include "platform/memory/QMemory.h"

namespace {

// Builds layers and shapes that own real memory blocks, so that a test can free them and compare
// the number of live blocks with m_nBlocks. The helpers hand over raw references: whatever they
// put into a record stays allocated until FreeShape releases it.
class CRecordsTest : public kff_test::CNoLeakTest {
protected:

    // A block whose one reference the record field takes.
    static IBinAccessor* OwnedBlock(size_t bytes) {
        // Detach gives up the handle's reference without releasing it, so the block survives this
        // function and the receiving field must free it. The check is EXPECT because ASSERT cannot
        // be used in a function that returns a value.
        QmmHandle block = _QMM_GlobalAlloc(GHND, bytes, QMM_HERE);
        EXPECT_TRUE(block);
        return block.Detach();
    }

    // Adds two blocks, one for the colour stops and one for the opacity stops, with counts that
    // match the sizes allocated.
    static void FillStyle(SShapeStyle& style) {
        style.oGradient.hColorStops = OwnedBlock(3 * 8);
        style.oGradient.wColorStopCount = 3;
        style.oGradient.hOpacityStops = OwnedBlock(2 * 6);
        style.oGradient.wOpacityStopCount = 2;
    }

    // Adds five blocks: two for each of the two styles and one for the dash pattern. The block
    // counts expected further down rest on this number.
    static void FillStrokeGroup(SStrokeGroup& group) {
        FillStyle(group.styStroke);
        FillStyle(group.styFill);
        group.dashStyle.hDashes = OwnedBlock(4 * 4);
        group.dashStyle.nDashCount = 4;
    }

    // Pointers and counts must be cleared together; a stale pointer would be released twice by the
    // next call, and a stale count would describe a block that is gone.
    static void ExpectStrokeGroupFreed(const SStrokeGroup& group) {
        for (const SShapeStyle* style : {&group.styStroke, &group.styFill}) {
            EXPECT_EQ(style->oGradient.hColorStops, nullptr);
            EXPECT_EQ(style->oGradient.hOpacityStops, nullptr);
            EXPECT_EQ(style->oGradient.wColorStopCount, 0);
            EXPECT_EQ(style->oGradient.wOpacityStopCount, 0);
        }
        EXPECT_EQ(group.dashStyle.hDashes, nullptr);
        EXPECT_EQ(group.dashStyle.nDashCount, 0u);
    }

    // A text shape whose element block holds `kinds`, each format element
    // (kind 2) owning a dash pattern and four gradient-stop blocks.
    static void FillTextShape(SShapeData& shape, const std::vector<uint32_t>& kinds) {
        shape.nShapeType = 1;
        shape.cbTypeData = 128;
        // An empty list asks for a block of zero bytes and still expects a valid handle. A failing
        // ASSERT leaves only this helper, not the test that called it.
        QmmHandle block = _QMM_GlobalAlloc(GHND, kinds.size() * sizeof(STextElement), QMM_HERE);
        ASSERT_TRUE(block);
        auto* elements = static_cast<STextElement*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
        ASSERT_NE(elements, nullptr);
        for (size_t i = 0; i < kinds.size(); ++i) {
            // The block is raw memory, so each element is constructed in place before its fields
            // are set.
            new (&elements[i]) STextElement;
            elements[i].nKind = kinds[i];
            if (kinds[i] == 2) FillStrokeGroup(elements[i].oStrokeGroup);
        }
        // The element pointer is used only between lock and unlock, and the lock is returned
        // before the reference moves into the shape.
        _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
        shape.hElements = block.Detach();
        shape.nElementCount = static_cast<uint32_t>(kinds.size());
    }

    // Adds six blocks: the five of the stroke group and one for the nodes.
    static void FillPathShape(SShapeData& shape, uint32_t type) {
        shape.nShapeType = type;
        shape.cbTypeData = 3312;
        FillStrokeGroup(shape.oStrokeGroup);
        shape.hNodes = OwnedBlock(5 * sizeof(SShapeNode));
        shape.nNodeCount = 5;
    }

    // Baseline for the live block counts. It keeps its initial 0, so the comparisons expect that
    // no block at all is left alive.
    int64_t m_nBlocks = 0;
    int64_t m_nLocks = 0;
};

// Compares raw bytes, so padding between the fields counts as well; a size of 0 gives true.
bool AllZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(ImageRecords, FreshRecordsAreZeroedWithTheirSizes) {
    SGraphicAttributes attributes;
    EXPECT_EQ(attributes.dwSize, sizeof(SGraphicAttributes));
    // The first four bytes hold dwSize, which is not zero, so the check starts behind them.
    EXPECT_TRUE(AllZero(reinterpret_cast<uint8_t*>(&attributes) + 4, sizeof(attributes) - 4));

    SExtendedInfo extended;
    EXPECT_EQ(extended.dwSize, sizeof(SExtendedInfo));
    // 0 would be a valid palette index, so "no transparent colour" has to be -1.
    EXPECT_EQ(extended.nTransparentIndex, -1);
    EXPECT_EQ(extended.nExtEntryCount, 0u);
    EXPECT_EQ(extended.hExtEntries, nullptr);

    SCreatorData creator;
    EXPECT_EQ(creator.dwSize, sizeof(SCreatorData));
    EXPECT_TRUE(AllZero(reinterpret_cast<uint8_t*>(&creator) + 4, sizeof(creator) - 4));

    SEncodeParms parms;
    EXPECT_EQ(parms.dwSize, sizeof(SEncodeParms));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&parms);
    // aProfileData is an object with its own state, so the bytes before and after it are checked
    // separately and the array is asked through Get.
    EXPECT_TRUE(AllZero(bytes + 4, offsetof(SEncodeParms, aProfileData) - 4));
    EXPECT_TRUE(AllZero(bytes + offsetof(SEncodeParms, dwReserved768),
                        sizeof(parms) - offsetof(SEncodeParms, dwReserved768)));
    EXPECT_EQ(parms.aProfileData.Get(), nullptr);

    SShapeData shape;
    EXPECT_TRUE(AllZero(&shape, sizeof(shape)));
    STextElement element;
    EXPECT_TRUE(AllZero(&element, sizeof(element)));

    SLayerData layer;
    EXPECT_EQ(layer.dwSize, sizeof(SLayerData));
    // A layer also holds iterators, which need not be all zero bytes; plain fields are therefore
    // compared as bytes and the iterators through their members.
    EXPECT_TRUE(AllZero(layer.szName, sizeof(layer.szName)));
    EXPECT_TRUE(AllZero(layer.abTypeData, sizeof(layer.abTypeData)));
    EXPECT_TRUE(AllZero(layer.abBlendRanges, sizeof(layer.abBlendRanges)));
    EXPECT_TRUE(AllZero(layer.abGreyMapTable, sizeof(layer.abGreyMapTable)));
    EXPECT_EQ(layer.pGreyMap, nullptr);
    EXPECT_EQ(layer.dwValue2388, 0u);
    for (const CRowIterator* buffer : {&layer.itImage, &layer.itTransparency, &layer.itImageAlt, &layer.itMask}) {
        EXPECT_FALSE(buffer->HasStorage());
        EXPECT_EQ(buffer->m_eMode, eAccessReadWrite);
        EXPECT_EQ(buffer->m_eChannel, eChannelNone);
    }

    SCompositeImage composite;
    EXPECT_EQ(composite.dwSize, sizeof(SCompositeImage));
    EXPECT_FALSE(composite.itImage.HasStorage());

    SImageInfo info;
    // Each nested record has to carry its own size, which shows that its constructor ran and the
    // whole was not simply cleared.
    EXPECT_EQ(info.oAttributes.dwSize, sizeof(SGraphicAttributes));
    EXPECT_EQ(info.oEncodeParms.dwSize, sizeof(SEncodeParms));
    EXPECT_EQ(info.oExtendedInfo.dwSize, sizeof(SExtendedInfo));
    EXPECT_EQ(info.oExtendedInfo.nTransparentIndex, -1);
    EXPECT_EQ(info.oCreatorData.dwSize, sizeof(SCreatorData));
    EXPECT_FALSE(info.hExifMain);
    EXPECT_TRUE(AllZero(&info.oCameraRawData, sizeof(info.oCameraRawData)));
}

TEST(ImageRecords, ResolutionBytesReadAsOneRecord) {
    SGraphicAttributes attributes;
    // Writes the resolution as one record and reads it back through the separate fields. Both
    // views cover the same bytes, so a change in the order or type of either one breaks the other.
    attributes.oResolution = SResolution{37.8, 2, 0};
    EXPECT_DOUBLE_EQ(attributes.dResolution, 37.8);
    EXPECT_EQ(attributes.nResolutionUnit, 2u);
}

TEST(ImageRecords, EncodeParmsReleaseTheirProfileBytes) {
    TSharedArray<BYTE> kept;
    // The records live on the heap so that each can be destroyed at a chosen moment while kept
    // goes on watching the use count.
    auto parms = std::make_unique<SEncodeParms>();
    ASSERT_TRUE(parms->aProfileData.Attach(new BYTE[16]()));
    kept = parms->aProfileData;
    auto copy = std::make_unique<SEncodeParms>(*parms);  // copies share the bytes
    // The three holders are kept, parms and copy.
    EXPECT_EQ(kept.UseCount(), 3);
    copy.reset();
    parms.reset();
    // Destroying both records gives back their shares and leaves kept as the last holder.
    EXPECT_EQ(kept.UseCount(), 1);
}

TEST(ImageRecords, ColourCountsNeverShiftBy32OrMore) {
    const struct {
        uint32_t bits;
        uint32_t colors;
    } cases[] = {{1, 2}, {4, 16}, {8, 256}, {16, 65536}, {24, 16777216}, {32, 1}, {48, 65536}, {64, 1}};
    for (const auto& c : cases) EXPECT_EQ(ColorCountOfDepth(c.bits), c.colors) << c.bits << " bits";
}

TEST(ImageRecords, BackgroundLayerHasImageAndNoTransparency) {
    const struct {
        bool image;
        bool transparency;
        bool background;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, false}, {true, true, false}};
    for (const auto& c : cases) {
        // A new layer for each row, so no buffer from an earlier combination is still there.
        SLayerData layer;
        if (c.image) {
            ASSERT_FALSE(layer.itImage.Create(4, 3, ePixelRGB24).IsError());
        }
        if (c.transparency) {
            ASSERT_FALSE(layer.itTransparency.Create(4, 3, ePixelGrey8).IsError());
        }
        EXPECT_EQ(IsBackgroundLayer(&layer), c.background) << c.image << c.transparency;
    }
    EXPECT_FALSE(IsBackgroundLayer(nullptr));
}

TEST_F(CRecordsTest, FreeLayerFreesEveryBufferAndNothingElse) {
    SLayerData layer;
    // These plain fields own nothing and must read the same after the call; FreeLayer empties the
    // buffers without resetting the record.
    std::strcpy(layer.szName, "Layer 1");
    layer.rcImage = RECT{1, 2, 201, 302};
    layer.nLayerType = 3;
    layer.nShapeCount = 4;
    ASSERT_FALSE(layer.itImage.Create(200, 300, ePixelRGB24).IsError());  // three bands
    ASSERT_FALSE(layer.itTransparency.Create(200, 300, ePixelGrey8).IsError());
    ASSERT_FALSE(layer.itImageAlt.Create(20, 30, ePixelRGBA32).IsError());
    ASSERT_FALSE(layer.itMask.CreateMask(200, 300).IsError());
    // Shows that the buffers are included in the count; otherwise the equality after FreeLayer
    // would prove nothing.
    EXPECT_GT(qmm_test::LiveBlocks(), m_nBlocks);

    EXPECT_EQ(FreeLayer(&layer), eErrNone);
    EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
    for (const CRowIterator* buffer : {&layer.itImage, &layer.itTransparency, &layer.itImageAlt, &layer.itMask})
        EXPECT_FALSE(buffer->HasStorage());
    EXPECT_STREQ(layer.szName, "Layer 1");
    EXPECT_EQ(layer.rcImage.right, 201);
    EXPECT_EQ(layer.nShapeCount, 4);
    EXPECT_EQ(layer.dwSize, sizeof(SLayerData));

    // Empty buffers: nothing to do, also the second time.
    EXPECT_EQ(FreeLayer(&layer), eErrNone);
    SLayerData empty;
    EXPECT_EQ(FreeLayer(&empty), eErrNone);
    EXPECT_EQ(FreeLayer(nullptr), eErrInvalidParameter);
}

// A row fetched in another pixel format is a converted copy, so edits to it reach the pixels only
// when it is written back. FreeLayer has to do that before it drops the storage, or the last edits
// would be lost for the other holders.
TEST_F(CRecordsTest, FreeLayerWritesPendingRowCopiesBackFirst) {
    SLayerData layer;
    ASSERT_FALSE(layer.itImage.Create(3, 2, ePixelRGB24).IsError());
    CRowIterator other;  // another holder of the same pixels sees the write-back
    ASSERT_FALSE(other.ShareStorage(layer.itImage).IsError());
    // The pixels are stored as RGB24, so asking for RGBA32 makes GetRow hand out a converted copy.
    ASSERT_FALSE(layer.itImage.SetAccessPixelFormat(ePixelRGBA32).IsError());
    BYTE* row = nullptr;
    ASSERT_FALSE(layer.itImage.GetRow(&row, 1).IsError());
    // The copy has four bytes per pixel, the last one being alpha.
    for (int x = 0; x < 3; ++x) std::memcpy(row + 4 * x, "\x10\x20\x30\xFF", 4);

    EXPECT_EQ(FreeLayer(&layer), eErrNone);
    EXPECT_FALSE(layer.itImage.HasStorage());
    BYTE* stored = nullptr;
    ASSERT_FALSE(other.GetRowAddress(&stored, 1).IsError());
    // The stored row has three bytes per pixel and no alpha: 3 pixels make 9 bytes, with each 0xFF
    // dropped.
    EXPECT_EQ(std::memcmp(stored, "\x10\x20\x30\x10\x20\x30\x10\x20\x30", 9), 0);
}

TEST_F(CRecordsTest, FreeShapeReleasesEveryPathBlock) {
    // The shape types that own path data; type 5 is missing because it owns nothing, as a later
    // test checks.
    for (uint32_t type : {2u, 3u, 4u, 6u, 7u}) {
        SShapeData shape;
        FillPathShape(shape, type);
        EXPECT_EQ(FreeShape(&shape), eErrNone) << type;
        EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks) << type;
        EXPECT_EQ(shape.hNodes, nullptr);
        EXPECT_EQ(shape.nNodeCount, 0u);
        ExpectStrokeGroupFreed(shape.oStrokeGroup);
        // The type survives, so the second call takes the same path and depends on the cleared
        // pointers and counts.
        EXPECT_EQ(shape.nShapeType, type);
        EXPECT_EQ(FreeShape(&shape), eErrNone);  // a second time finds nothing
    }
}

TEST_F(CRecordsTest, FreeShapeReleasesTextElementsAndTheirStyles) {
    SShapeData shape;
    FillTextShape(shape, {3, 2, 1, 1, 2, 1});
    const int64_t held = qmm_test::LiveBlocks() - m_nBlocks;
    // One element block, and five style blocks for each of the two elements of kind 2, make 11.
    // The elements of kinds 1 and 3 add none.
    EXPECT_EQ(held, 1 + 2 * 5);

    EXPECT_EQ(FreeShape(&shape), eErrNone);
    EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
    EXPECT_EQ(shape.hElements, nullptr);
    EXPECT_EQ(shape.nElementCount, 0u);

    // An element block without elements goes too.
    FillTextShape(shape, {});
    shape.nElementCount = 0;
    EXPECT_EQ(FreeShape(&shape), eErrNone);
    EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
}

TEST_F(CRecordsTest, FreeShapeVisitsNoMoreElementsThanTheBlockHolds) {
    SShapeData shape;
    FillTextShape(shape, {2, 1});
    // The block has room for two elements. FreeShape must limit its walk by the size of the block,
    // or it would treat memory behind it as elements and release whatever pointers it found there.
    shape.nElementCount = 1000;  // a count the block does not back
    EXPECT_EQ(FreeShape(&shape), eErrNone);
    EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
    EXPECT_EQ(shape.nElementCount, 0u);
}

TEST_F(CRecordsTest, SharedAndEmptyShapesReleaseNothing) {
    SShapeData path;
    FillPathShape(path, 4);
    // A shape marked as shared borrows its blocks: FreeShape reports success but leaves the
    // blocks, pointers and counts as they are. Paths and texts each have their own flag.
    path.bPathShared = 1;
    SShapeData text;
    FillTextShape(text, {2});
    text.bTextShared = 1;
    // Taken after both shapes are filled, so it includes six blocks for the path and six for the
    // text.
    const int64_t held = qmm_test::LiveBlocks();
    EXPECT_EQ(FreeShape(&path), eErrNone);
    EXPECT_EQ(FreeShape(&text), eErrNone);
    EXPECT_EQ(qmm_test::LiveBlocks(), held);
    EXPECT_NE(path.hNodes, nullptr);
    EXPECT_EQ(text.nElementCount, 1u);

    // Types that own nothing, whatever their bytes say.
    for (uint32_t type : {0u, 5u, 8u, 0xFFFFFFFFu}) {
        SShapeData other;
        other.nShapeType = type;
        // Read as pointers these bytes would lead nowhere, so FreeShape has to decide by the type
        // before it touches the type data.
        std::memset(other.abTypeData, 0xAB, sizeof(other.abTypeData));
        EXPECT_EQ(FreeShape(&other), eErrNone) << type;
    }
    EXPECT_EQ(qmm_test::LiveBlocks(), held);

    // The owners clean up.
    path.bPathShared = 0;
    text.bTextShared = 0;
    EXPECT_EQ(FreeShape(&path), eErrNone);
    EXPECT_EQ(FreeShape(&text), eErrNone);
    EXPECT_EQ(FreeShape(nullptr), eErrInvalidParameter);
    EXPECT_EQ(FreeShapeStyle(nullptr), eErrInvalidParameter);
}

TEST_F(CRecordsTest, TheChannelRecordsOwnTheirIterators) {
    // Dropping a record frees its pixels: the fixture finds no block left behind.
    SAlphaChannelData alpha;
    EXPECT_EQ(alpha.dwSize, sizeof(SAlphaChannelData));
    EXPECT_EQ(alpha.szName[0], 0);
    EXPECT_FALSE(alpha.itChannel.HasStorage());
    // The returned error is tested directly as a condition, where true means failure.
    ASSERT_FALSE(alpha.itChannel.Create(5, 5, ePixelGrey8));
    SSelectionData selection;
    EXPECT_EQ(selection.dwSize, sizeof(SSelectionData));
    // Both records now hold the same pixels. The selection is destroyed first, being declared
    // last, and the storage goes when the alpha record gives up the remaining share.
    ASSERT_FALSE(selection.itSelection.ShareStorage(alpha.itChannel));
    EXPECT_EQ(selection.itSelection.m_eMode, eAccessReadWrite);
}

}  // namespace
