// What the decoder keeps of the kit's metadata items for GIF, Targa, TIFF,
// JPEG 2000 and camera raw, and the item list a decoder keeps after a read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagegear/DecoderMetadata.h"
#include "imagegear/ImageGearDecoder.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "framework/host/FileRequest.h"
#include "platform/imagingkit/KitFake.h"
#include "tests/support/Tools.h"

namespace {

using bridge_test::CBridgeTest;

// Holds one item as raw bytes with no element count, since Collect works that out from the byte
// length and the type.
struct SKit {
    int id;
    int type;
    std::vector<uint8_t> data;
};

// Adds no terminating zero, so the collector has to rely on the count to find the end of the text.
SKit Text(int id, const std::string& s) { return {id, kit::kTypeAscii, std::vector<uint8_t>(s.begin(), s.end())}; }
SKit Bytes(int id, std::vector<uint8_t> b) { return {id, kit::kTypeByte, std::move(b)}; }
// Values are copied in the machine's own byte order, not in the order of any file.
SKit Shorts(int id, std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> d(v.size() * 2);
    std::memcpy(d.data(), std::data(v), d.size());
    return {id, kit::kTypeShort, d};
}
SKit Longs(int id, std::initializer_list<uint32_t> v, int type = kit::kTypeLong) {
    std::vector<uint8_t> d(v.size() * 4);
    std::memcpy(d.data(), std::data(v), d.size());
    return {id, type, d};
}
// Words go in numerator, denominator pairs, so {1, 2, 3, 4} stands for 1/2 and 3/4.
SKit Rationals(int id, std::initializer_list<uint32_t> words, int type = kit::kTypeRational) {
    return Longs(id, words, type);
}

// Each item's data in a buffer of exactly its size, so a read past it shows under the sanitizer.
std::unique_ptr<SImageInfoRead> Collect(int format, const std::vector<SKit>& items) {
    auto info = std::make_unique<SImageInfoRead>();
    for (const SKit& item : items) {
        // At least 1, so a type whose size comes back as zero or less can't break the division
        // below.
        const unsigned size = static_cast<unsigned>(std::max(1, kit::KitTypeSize(item.type)));
        // The copy is freed at the end of each pass, so the record has to keep its own copy of
        // whatever the tests check afterwards.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[item.data.size()]);
        std::memcpy(copy.get(), item.data.data(), item.data.size());
        // The count is in elements, not bytes, and the integer division drops a partial last
        // element.
        CollectMetadataItem(info.get(), format, "", item.id, kit::kItemValue, copy.get(), item.type,
                            static_cast<unsigned>(item.data.size()) / size);
    }
    return info;
}

// Each Collect call starts a fresh record, so only items listed in the same call can affect one
// another.
TEST(DecoderMetadata, GifAndTarga) {
    EXPECT_EQ(Collect(14, {Bytes(258, {'8', '7', 'a'})})->oEncodeParms.nVariant, 40);
    EXPECT_EQ(Collect(14, {Bytes(258, {'8', '9', 'a'})})->oEncodeParms.nVariant, 41);
    // Repeated 254 items are joined: 1500 + 1500 characters are cut to 2047, leaving room for the
    // terminator. Item 3990 stores its index without turning transparency on; that takes item
    // 3988, checked below.
    auto gif = Collect(14, {Text(254, std::string(1500, 'a')), Text(254, std::string(1500, 'b')), Bytes(711, {1}),
                            Bytes(3990, {9})});
    EXPECT_EQ(std::strlen(gif->oCreatorData.szDescription), 2047u);
    EXPECT_TRUE(gif->oEncodeParms.bInterlaced);
    EXPECT_FALSE(gif->bHasTransparency);
    EXPECT_EQ(gif->oExtendedInfo.nTransparentIndex, 9);
    EXPECT_TRUE(Collect(14, {Bytes(3988, {1})})->bHasTransparency);
    EXPECT_STREQ(Collect(14, {Text(254, "ab\0cd"), Text(254, "ef")})->oCreatorData.szDescription, "abef");

    // The depth depends on items 4 and 12 together: a 12 of 16 gives 16 when item 4 is 2, but 8
    // when it is 3. The last row shows that 8 also comes out with no item 12 at all.
    struct {
        std::vector<SKit> items;
        int depth;
    } depths[] = {
        {{Bytes(4, {2}), Bytes(12, {16})}, 16},
        {{Bytes(4, {10}), Bytes(12, {32})}, 24},
        {{Bytes(4, {3}), Bytes(12, {16})}, 8},
        {{Bytes(4, {9})}, 8},
    };
    for (const auto& d : depths) EXPECT_EQ(Collect(39, d.items)->oEncodeParms.byBitDepth, d.depth);
    auto tga = Collect(39, {Shorts(24, {2007}), Shorts(22, {3}), Shorts(23, {24}), Text(20, "Ann"),
                            Text(21, std::string(400, 'c')), Text(32, std::string(60, 's')), Text(44, "Title")});
    // struct tm counts years from 1900 and months from 0, so 2007 becomes 107 and month 3 becomes
    // 2, while the day stays 24.
    EXPECT_EQ(tga->tmCreated.tm_year, 107);
    EXPECT_EQ(tga->tmCreated.tm_mon, 2);
    EXPECT_EQ(tga->tmCreated.tm_mday, 24);
    // The texts are held to what the item holds and to their fields.
    EXPECT_STREQ(tga->oCreatorData.szArtist, "Ann");
    EXPECT_EQ(std::strlen(tga->oCreatorData.szDescription), 324u);
    EXPECT_EQ(std::strlen(tga->oCreatorData.szSoftware), 41u);
    EXPECT_STREQ(tga->oCreatorData.szTitle, "Title");
}

TEST(DecoderMetadata, TiffAndJpeg2000) {
    // Items 271 and 256 come twice to show that the first value is kept under format 40: "First"
    // and 640 survive "Second" and 1. Item 258 carries three values, which end up as a single 16.
    auto tiff = Collect(40, {Text(271, "First"), Text(271, "Second"), Longs(256, {640}), Longs(256, {1}),
                             Shorts(258, {16, 16, 16}), Shorts(277, {3}), Longs(262, {32803}),
                             Text(50708, std::string(256, 'u')), Text(272, std::string(200, 'm'))});
    const SCameraRawData& r = tiff->oCameraRawData;
    EXPECT_STREQ(r.szMake, "First");
    EXPECT_EQ(r.nRawWidth, 640u);
    EXPECT_EQ(r.nRawBitsPerSample, 16u);
    EXPECT_EQ(r.nSamplesPerPixel, 3u);
    EXPECT_EQ(r.nPhotometric, 32803u);
    EXPECT_EQ(std::strlen(r.szUniqueCameraModel), 255u) << "a full-length text keeps a terminator";
    EXPECT_EQ(std::strlen(r.szModel), 127u);
    // Under format 104 the later item replaces the earlier one, the reverse of the format 40 case
    // above.
    EXPECT_STREQ(Collect(104, {Text(2007, "A"), Text(2007, "B")})->oCameraRawData.szMake, "B");
    // At 128 characters the text is cut to 127 plus a terminator; one character more and the whole
    // item is dropped, leaving the field empty.
    EXPECT_EQ(std::strlen(Collect(104, {Text(2009, std::string(128, 't'))})->oCameraRawData.szText2009), 127u);
    EXPECT_EQ(Collect(104, {Text(2009, std::string(129, 't'))})->oCameraRawData.szText2009[0], 0);

    EXPECT_TRUE(Collect(100, {Longs(5, {0})})->oEncodeParms.bCodestream);
    EXPECT_EQ(Collect(101, {Longs(6, {1})})->oEncodeParms.nVariant, 171);
    EXPECT_EQ(Collect(100, {Longs(6, {0})})->oEncodeParms.nVariant, 170);
}

TEST(DecoderMetadata, CameraRawPatternsLevelsAndWhiteBalance) {
    // The colour count is of distinct codes, so {0, 1, 1, 2} has 3, and code 9 is not counted, so
    // {9, 9, 0, 1} has 2. The fourth colour is the one beyond a full 0-1-2 or 3-4-5 set, as 5 is
    // in {0, 1, 2, 5}; 7 means there is none. With six colours neither set is reported.
    struct {
        std::vector<uint8_t> pattern;
        int colours;
        bool rgb, cmy;
        int fourth;
    } patterns[] = {
        {{0, 1, 1, 2}, 3, true, false, 7},
        {{0, 1, 2, 5}, 4, true, false, 5},
        {{3, 4, 5, 1}, 4, false, true, 1},
        {{3, 4, 5, 2}, 4, false, true, 2},
        {{0, 1, 2, 3, 4, 5}, 6, false, false, 7},
        {{9, 9, 0, 1}, 2, false, false, 7},
    };
    for (const auto& p : patterns) {
        SCOPED_TRACE(p.colours);
        auto info = Collect(104, {Bytes(2011, p.pattern)});
        const SCameraRawData& r = info->oCameraRawData;
        EXPECT_EQ(r.wCFAColorCount, p.colours);
        EXPECT_EQ(bool(r.bCFAHasRGB), p.rgb);
        EXPECT_EQ(bool(r.bCFAHasCMY), p.cmy);
        EXPECT_EQ(r.nCFAFourthColor, p.fourth);
        // Unlike the colour count, this takes in every entry, repeated or uncounted.
        EXPECT_EQ(r.wCFAPatternCount, p.pattern.size());
    }
    EXPECT_EQ(Collect(104, {Bytes(2011, std::vector<uint8_t>(17, 0))})->oCameraRawData.wCFAPatternCount, 0)
        << "more entries than the pattern holds";
    // 5 x 4 makes 20 cells, too many for the pattern, so the repeat size is refused along with the
    // count. 2 x 2 gives a count of 4 even with no pattern item.
    auto dims = Collect(40, {Shorts(33421, {5, 4})});
    EXPECT_EQ(dims->oCameraRawData.wCFAPatternCount, 0);
    EXPECT_EQ(dims->oCameraRawData.wCFARepeatDim0, 0);
    EXPECT_EQ(Collect(40, {Shorts(33421, {2, 2})})->oCameraRawData.wCFAPatternCount, 4);

    // 1/2, 1/1 and 3/4 are brought to the common denominator 4, giving 2, 4 and 3. The balances
    // run in the opposite channel order: slot 0 is 4/3 from the last channel and slot 2 is 4/2
    // from the first.
    auto neutral = Collect(104, {Rationals(2014, {1, 2, 1, 1, 3, 4})});
    const SCameraRawData& n = neutral->oCameraRawData;
    EXPECT_EQ(n.nAsShotDenominator, 4u);
    EXPECT_EQ(n.anAsShotNeutral[0], 2u);
    EXPECT_EQ(n.anAsShotNeutral[1], 4u);
    EXPECT_EQ(n.anAsShotNeutral[2], 3u);
    EXPECT_DOUBLE_EQ(n.adWhiteBalance[0], 4.0 / 3);
    EXPECT_DOUBLE_EQ(n.adWhiteBalance[1], 1.0);
    EXPECT_DOUBLE_EQ(n.adWhiteBalance[2], 2.0);
    // Zero denominators and numerators are never divided by.
    struct {
        const char* name;
        SKit item;
        uint32_t denominator;
        double balance0;
    } zeros[] = {
        {"one zero denominator", Rationals(50728, {1, 2, 1, 0, 3, 4}), 0, 0.0},
        {"all zero denominators", Rationals(50728, {1, 0, 1, 0, 3, 0}), 0, 1.0},
        {"a zero channel", Rationals(50728, {0, 1, 1, 1, 3, 1}), 1, 0.0},
    };
    for (const auto& z : zeros) {
        SCOPED_TRACE(z.name);
        auto info = Collect(40, {z.item});
        EXPECT_EQ(info->oCameraRawData.nAsShotDenominator, z.denominator);
        EXPECT_EQ(info->oCameraRawData.adWhiteBalance[0], z.balance0);
    }
    auto black = Collect(40, {Rationals(50714, {257, 2})});
    // 257/2 is 128.5, which is rounded up to 129 rather than cut to 128.
    EXPECT_EQ(black->oCameraRawData.adwBlackLevel[0], 129u);
    EXPECT_EQ(black->oCameraRawData.wBlackLevelCount, 1);
    // One zero denominator rejects the whole black level item, whereas the matrix below loses just
    // the element concerned and still counts 9.
    EXPECT_EQ(Collect(40, {Rationals(50714, {257, 2, 5, 0})})->oCameraRawData.wBlackLevelCount, 0);
    std::initializer_list<uint32_t> matrix = {1, 2, 3, 0, 5, 1, 7, 1, 9, 1, 11, 1, 13, 1, 15, 1, 17, 1};
    auto m = Collect(40, {Rationals(50721, matrix, kit::kTypeSRational), Rationals(50729, {1, 0, 1, 3})});
    EXPECT_EQ(m->oCameraRawData.wColorMatrix1Count, 9);
    EXPECT_DOUBLE_EQ(m->oCameraRawData.adColorMatrix1[0], 0.5);
    EXPECT_EQ(m->oCameraRawData.adColorMatrix1[1], 0.0) << "the element over 0 is left";
    EXPECT_DOUBLE_EQ(m->oCameraRawData.adColorMatrix1[2], 5.0);
    EXPECT_EQ(m->oCameraRawData.dAsShotWhiteX, 0.0);
    auto levels = Collect(104, {Shorts(50717, {4095}), Shorts(2020, {17}), Shorts(2021, {21}), Longs(2013, {64, 65})});
    EXPECT_EQ(levels->oCameraRawData.adwWhiteLevel[0], 4095u);
    EXPECT_EQ(levels->oCameraRawData.wCalibrationIlluminant1, 17);
    EXPECT_EQ(levels->oCameraRawData.wCalibrationIlluminant2, 21);
    EXPECT_EQ(levels->oCameraRawData.adwBlackLevel[1], 65u);
    EXPECT_EQ(Max3(1, 7, 3), 7u);
}

class DecoderMetadataItems : public CBridgeTest {};

// The list a decoder keeps is its own to share: the next decoder's read leaves it whole.
TEST_F(DecoderMetadataItems, ListKeptAfterTheNextDecodersRead) {
    // Runs one whole read on a decoder. The callbacks get a pointer to its m_metadataRead, so they
    // are set before the load and reset after it, and the list is taken before that reader is
    // reset.
    auto read = [](CImageGearDecoder& decoder, const char* caption) {
        kit::FakeScript script;
        script.format = kit::kFormatJpegExif;
        auto group = [](int id, int kind) {
            kit::MetaItem m;
            m.id = id, m.kind = kind;
            return m;
        };
        kit::MetaItem text;
        text.id = 120, text.type = kit::kTypeAscii, text.data.assign(caption, caption + std::strlen(caption));
        text.count = static_cast<int>(text.data.size());
        // Kinds 1 and 3 wrap the text in mirrored order, so each group is closed after the ones
        // inside it.
        script.items = {group(71, 1), group(7168, 1), group(2, 1), text, group(2, 3), group(7168, 3), group(71, 3)};
        kit::InstallFake(script);
        ASSERT_EQ(SetMetadataReadCallbacks(&decoder.m_metadataRead), eErrNone);
        HIGEAR image = 0;
        EXPECT_EQ(KitLoadMemory(reinterpret_cast<const BYTE*>("FAKE"), 4, &image), 0);
        ResetMetadataReadCallbacks();
        if (image) KitImageDelete(image);
        decoder.m_metadataRead.DetachExifMain(&decoder.m_exifMain);
        // Taken after the image is deleted, so the list can't depend on the image handle.
        decoder.m_metadataItems = GetMetadataItemList();
        decoder.m_metadataRead.Reset();
        kit::RemoveFake();
    };
    CImageGearDecoder* first = new CImageGearDecoder;
    first->AddRef();
    read(*first, "first");
    CMetadataItemList* items = nullptr;
    ASSERT_EQ(first->GetMetadataItems(&items), eErrNone);
    ASSERT_NE(items, nullptr);
    {
        // The first decoder stays alive during this read, so the two list pointers can be compared
        // meaningfully.
        CImageGearDecoder* second = new CImageGearDecoder;
        second->AddRef();
        read(*second, "second");
        CMetadataItemList* others = nullptr;
        ASSERT_EQ(second->GetMetadataItems(&others), eErrNone);
        EXPECT_NE(others, items);
        second->Release();
    }
    // Seven items were fed in but one entry is kept: the group markers add none.
    ASSERT_EQ(items->m_items.size(), 1u);
    EXPECT_EQ(std::string(items->m_items[0].bytes.begin(), items->m_items[0].bytes.end()), "first");
    // A holder the host took keeps the list after the decoder goes.
    CMetadataItemListPtr held = first->m_metadataItems;
    // The two holders are the decoder's member and held; the raw pointer from GetMetadataItems
    // adds no count.
    EXPECT_EQ(held.UseCount(), 2u);
    first->Release();
    EXPECT_EQ(held.UseCount(), 1u);
    EXPECT_EQ(held.Get()->m_items.size(), 1u);
    // Drops the list still held from the last read, so it isn't carried into later tests.
    g_readItems.Reset(nullptr);
}

TEST_F(DecoderMetadataItems, HglDimensionIsTheKitsSizeAsSigned16Bits) {
    kff_test::CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.File("drawing.fake");
    // The file only has to exist, as the reported size comes from the script.
    ASSERT_TRUE(kff_test::WriteBytes(path, {'F', 'A', 'K', 'E', 0}));
    kit::FakeScript script;
    script.width = 40000;
    script.height = 300;
    kit::InstallFake(script);
    tSFILEREQUEST request;
    std::strcpy(request.szFileName, path.c_str());
    int width = 0, height = 0;
    EXPECT_EQ(GetHGLDimension(&request, &width, &height), eErrNone);
    // 40000 doesn't fit in a signed 16-bit value and wraps to 40000 - 65536 = -25536, while 300
    // fits unchanged.
    EXPECT_EQ(width, -25536);
    EXPECT_EQ(height, 300);
    EXPECT_EQ(GetHGLDimension(&request, nullptr, nullptr), eErrNone);
    kit::RemoveFake();
    std::strcpy(request.szFileName, dir.File("missing").c_str());
    // A missing file still returns eErrNone, so a caller can tell only by the zeros, which
    // overwrite the values left from the earlier call.
    EXPECT_EQ(GetHGLDimension(&request, &width, &height), eErrNone);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

}  // namespace
