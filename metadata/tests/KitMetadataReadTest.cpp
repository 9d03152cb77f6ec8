// The kit's metadata read: the read store's group stack, IIM splitting, the
// counted item lists, the item walk into an Exif tree, and the tag callback.
// Files tagged by exiftool go through the kit's own back ends and are checked
// against exiftool (Exif) and Pillow (IPTC datasets).
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "metadata/ExifReadCB.h"
#include "metadata/tests/ExiftoolCompare.h"
#include "platform/imagingkit/KitFake.h"

namespace {

using namespace exif_interop;

// ---- item streams ----

struct SKitItem {
    // The group's id for a start or end item; for a value, the tag or dataset number, whose
    // meaning depends on the groups open around it.
    int id;
    int kind;
    // Group items leave this 0, and Feed then counts one byte per element.
    int type = 0;
    std::vector<uint8_t> data = {};
    // Kept apart from the data so that a test can announce a count the data does not bear out,
    // such as 0 for one byte.
    int count = -1;  // -1: as many elements as the data holds
    const char* name = "";
};

// The defaults leave the data empty, so Feed passes a null pointer and a count of 0 for group
// items.
SKitItem Start(int id) { return {id, kit::kItemGroupStart}; }
SKitItem End(int id) { return {id, kit::kItemGroupEnd}; }
// The bytes carry no terminating null, and the count is the text's length. An empty text becomes a
// null pointer with count 0.
SKitItem Text(int id, const std::string& s) {
    return {id, kit::kItemValue, kit::kTypeAscii, std::vector<uint8_t>(s.begin(), s.end())};
}
// The values are copied in the machine's own byte order. Another type can be given for the same
// bytes.
SKitItem Shorts(int id, std::initializer_list<uint16_t> v, int type = kit::kTypeShort) {
    std::vector<uint8_t> d(v.size() * 2);
    std::memcpy(d.data(), std::data(v), d.size());
    return {id, kit::kItemValue, type, d};
}
// Four bytes per value. Rationals uses this with its own type, since a rational is a pair of such
// words.
SKitItem Longs(int id, std::initializer_list<uint32_t> v, int type = kit::kTypeLong) {
    std::vector<uint8_t> d(v.size() * 4);
    std::memcpy(d.data(), std::data(v), d.size());
    return {id, kit::kItemValue, type, d};
}
// Words come as numerator, denominator and so on: {48, 1, 51, 1, 2376, 100} is three rationals. A
// negative part is passed as its bit pattern, as in uint32_t(-7) with the signed type.
SKitItem Rationals(int id, std::initializer_list<uint32_t> words, int type = kit::kTypeRational) {
    SKitItem item = Longs(id, words, type);
    return item;
}

// Feeds the items to the store's walk; each item's data is a buffer of its own
// size, so a read past it shows under the sanitizer.
void Feed(CMetaDataRead& store, const std::vector<SKitItem>& items, int format = kit::kFormatJpegExif) {
    for (const SKitItem& item : items) {
        // A type without a known size counts single bytes. The lower limit of 1 also keeps the
        // division on the next line from dividing by zero.
        const int size = item.type ? std::max(1, kit::KitTypeSize(item.type)) : 1;
        // Any negative count is worked out from the data here, rounded down: three bytes of a
        // two-byte type make one element.
        const int count = item.count >= 0 ? item.count : static_cast<int>(item.data.size() / size);
        // The buffer is gone after each turn of the loop, so whatever a test reads from the tree
        // later must be the store's own copy.
        std::unique_ptr<uint8_t[]> copy(item.data.empty() ? nullptr : new uint8_t[item.data.size()]);
        if (copy) std::memcpy(copy.get(), item.data.data(), item.data.size());
        // The arguments are in the order in which the kit calls its item callback; the closing 7
        // stands in the place of the flags. No kit load is involved, so each item reaches the
        // store exactly as written in the test.
        DispatchMetadataItem(&store, format, item.name, item.id, item.kind, copy.get(), item.type, count, 7);
    }
}

// Puts the kit back to its start state before and after each test and drops the process-wide item
// lists, so that a test can begin by expecting no list. The tests get their trees from Walk, or
// from a load through the kit.
class KitMetadataRead : public ExifTest {
protected:
    void SetUp() override {
        // The base class sets up first and tears down last, so its part is in place while this
        // class resets the kit and the lists.
        ExifTest::SetUp();
        kit::ResetForTests();
    }
    void TearDown() override {
        kit::ResetForTests();
        // These handles outlive every store. A list left in them would still be there when the
        // next test starts.
        g_readItems.Reset(nullptr);
        g_decoderItems.Reset(nullptr);
        ExifTest::TearDown();
    }
    // A walk over a fresh tree; the tree is the caller's.
    QmmHandle Walk(const std::vector<SKitItem>& items, int format = kit::kFormatJpegExif) {
        // The store lives only for this call, so the callbacks are taken out before it goes and
        // the tree is detached from it. The caller has to release the tree with FreePrimary. The
        // IPTC list is not part of the tree: it stays reachable through GetMetadataItemList after
        // the return.
        CMetaDataRead store;
        EXPECT_EQ(SetMetadataReadCallbacks(&store), eErrNone);
        Feed(store, items, format);
        EXPECT_EQ(ResetMetadataReadCallbacks(), eErrNone);
        QmmHandle tree;
        store.DetachExifMain(&tree);
        return tree;
    }
};

std::string VarString(const SExifVarField& f) {
    // Keeps a field that was never set apart from one that is present with an empty text.
    if (!f.bPresent) return "<absent>";
    std::vector<uint8_t> b = BlockBytes(f.hData);
    // The block can be longer than the value, so only the first nCount bytes are compared. The
    // minimum also stops a count larger than the block from padding the text with zeros.
    b.resize(std::min<size_t>(b.size(), f.nCount));
    return std::string(b.begin(), b.end());
}

// One kit load with the read callbacks in place: the tree it built.
template <class Load>
QmmHandle ReadThroughKit(Load load) {
    // Unlike Walk, this lets the kit's load call the store. The load's result is checked and the
    // image thrown away, since only the metadata matters here. Callbacks are removed while the
    // store still exists, because they were set up with its address.
    CMetaDataRead store;
    EXPECT_EQ(SetMetadataReadCallbacks(&store), eErrNone);
    HIGEAR image = 0;
    EXPECT_EQ(load(&image), 0);
    ResetMetadataReadCallbacks();
    if (image) KitImageDelete(image);
    QmmHandle tree;
    store.DetachExifMain(&tree);
    return tree;
}

// The script's items through the fake's load; the tree is the caller's.
QmmHandle ReplayThroughFake(const kit::FakeScript& script) {
    kit::InstallFake(script);
    QmmHandle tree = ReadThroughKit([](HIGEAR* image) {
        // The items come from the installed script; these four bytes hold no picture. The handle
        // is checked too, so the load has to give an image as well as a zero result.
        const int result = KitLoadMemory(reinterpret_cast<const BYTE*>("FAKE"), 4, image);
        EXPECT_NE(*image, 0u);
        return result;
    });
    // Later loads in the program must reach the kit's own back ends again instead of replaying
    // this script.
    kit::RemoveFake();
    return tree;
}

// ---- the read store ----

TEST_F(KitMetadataRead, GroupStackFollowsTheKitsGroups) {
    // Each row runs its steps on a new store. The three IPTC rows prolong one sequence, so
    // together they show the state after the record starts, after it ends and after its group
    // ends.
    struct {
        const char* name;
        std::vector<std::pair<char, int>> steps;  // '+' push, '-' pop
        // -1 means that no group is open.
        int top;
        // The first group pushed; it stays while others open and close above it, and returns to -1
        // once the stack is empty.
        int root;
        // True only when 1001 sits directly on 37500: neither 1002 in that place nor 1001 on the
        // root counts.
        bool makerNote;
        // A record opened inside 7168 is noted here while the top stays 7168, so ending record 2
        // must not pop the IPTC group. 0 means no record is open.
        int iptcRecord;
    } cases[] = {
        {"new store", {}, -1, -1, false, 0},
        {"maker-note entries", {{'+', 71}, {'+', 34665}, {'+', 37500}, {'+', 1001}}, 1001, 71, true, 0},
        {"other group in the maker note", {{'+', 71}, {'+', 34665}, {'+', 37500}, {'+', 1002}}, 1002, 71, false, 0},
        {"1001 outside the maker note", {{'+', 71}, {'+', 1001}}, 1001, 71, false, 0},
        {"IIM record is held, not pushed", {{'+', 71}, {'+', 7168}, {'+', 2}}, 7168, 71, false, 2},
        {"record end only clears it", {{'+', 71}, {'+', 7168}, {'+', 2}, {'-', 2}}, 7168, 71, false, 0},
        {"then the IPTC group pops", {{'+', 71}, {'+', 7168}, {'+', 2}, {'-', 2}, {'-', 7168}}, 71, 71, false, 0},
        {"pop of an id not open empties", {{'+', 71}, {'+', 0}, {'-', 5}}, -1, -1, false, 0},
        {"pop of the root", {{'+', 74}, {'+', 0}, {'+', 34665}, {'-', 74}}, -1, -1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMetaDataRead store;
        // A pop names the group it closes. Popping 74 with 0 and 34665 above it removes all three,
        // and popping an id that is nowhere on the stack leaves nothing open.
        for (const auto& [op, id] : c.steps) op == '+' ? store.PushGroup(id) : store.PopGroup(id);
        EXPECT_EQ(store.TopGroup(), c.top);
        EXPECT_EQ(store.m_nRootGroup, c.root);
        EXPECT_EQ(store.IsInMakerNote(), c.makerNote);
        EXPECT_EQ(store.m_nIptcRecord, c.iptcRecord);
    }
    // A read that stopped with groups open does not disturb the next.
    CMetaDataRead store;
    store.PushGroup(71);
    store.PushGroup(0);
    // Groups 71 and 0 are still open here. Without the reset, 74 would be pushed on top of them
    // and the root would stay 71.
    store.Reset();
    EXPECT_EQ(store.TopGroup(), -1);
    store.PushGroup(74);
    EXPECT_EQ(store.m_nRootGroup, 74);
}

TEST_F(KitMetadataRead, DetachedTreeOutlivesTheStoreAndAnUndetachedOneIsFreed) {
    // Taken before either half, so the last line holds only if both the detached tree and the one
    // left in its store are released.
    const int64_t before = BlocksNow();
    QmmHandle tree;
    {
        CMetaDataRead store;
        ASSERT_EQ(SetMetadataReadCallbacks(&store), eErrNone);
        Feed(store, {Start(71), Start(0), Text(271, "Kelm"), End(0), End(71)});
        store.DetachExifMain(&tree);
        // The store no longer owns the tree, so resetting and then destroying it must leave the
        // tree readable.
        store.Reset();
    }
    ASSERT_TRUE(tree);
    EXPECT_EQ(VarString(Rec<SExifMain>(tree)->Make), "Kelm");
    // After DetachExifMain the caller is the owner. Without this call the block count at the end
    // would be too high.
    FreePrimary(tree);
    {
        CMetaDataRead store;
        ASSERT_EQ(SetMetadataReadCallbacks(&store), eErrNone);
        Feed(store, {Start(71), Start(0), Text(271, "Kelm"), End(0), End(71)});
    }  // the store frees what it still holds
    EXPECT_EQ(BlocksNow(), before);
}

TEST_F(KitMetadataRead, IimBlocksSplitIntoRecordTwoDatasetsAndTheCharacterSet) {
    using Bytes = std::vector<uint8_t>;
    // The length is stored high byte first, so 00 80 is 128. Its low byte has the top bit set and
    // would turn negative if read as a signed char.
    std::vector<uint8_t> long128 = {0x1C, 2, 120, 0x00, 0x80};
    long128.resize(5 + 128, 'x');
    struct {
        const char* name;
        // Each dataset is a marker byte, the record, the dataset number and a two-byte length,
        // then the data. In the first row 0x78 is dataset 120 with length 3, and 0x19 is dataset
        // 25 with length 2. Where a header or its data runs past the block, that dataset is
        // dropped whole and the earlier ones stay.
        Bytes block;
        std::vector<std::tuple<uint32_t, uint32_t, std::string>> items;  // record, dataset, bytes
    } cases[] = {
        {"two datasets", {0x1C, 2, 0x78, 0, 3, 'a', 'b', 'c', 0x1C, 2, 0x19, 0, 2, 'x', 'y'}, {{2, 120, "abc"}, {2, 25, "xy"}}},
        {"length 00 80", long128, {{2, 120, std::string(128, 'x')}}},
        {"record 1's character set, then record 2", {0x1C, 1, 0, 0, 2, 0, 4, 0x1C, 1, 90, 0, 3, 0x1B, '%', 'G', 0x1C, 2, 25, 0, 1, 'k'},
         {{1, 90, "\x1b%G"}, {2, 25, "k"}}},
        {"stops at another record", {0x1C, 2, 25, 0, 1, 'k', 0x1C, 3, 25, 0, 1, 'z'}, {{2, 25, "k"}}},
        {"marker byte not looked at", {0x00, 2, 25, 0, 1, 'k'}, {{2, 25, "k"}}},
        {"data past the end", {0x1C, 2, 25, 0, 1, 'k', 0x1C, 2, 120, 0xFF, 0xFF, 'a', 'b'}, {{2, 25, "k"}}},
        {"header past the end", {0x1C, 2, 25, 0, 1, 'k', 0x1C, 2, 120}, {{2, 25, "k"}}},
        {"empty dataset", {0x1C, 2, 25, 0, 0}, {{2, 25, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The block in a buffer of exactly its size.
        std::unique_ptr<uint8_t[]> block(new uint8_t[c.block.size()]);
        std::memcpy(block.get(), c.block.data(), c.block.size());
        CMetadataItemList list;
        AddIptcDatasets(block.get(), &list, static_cast<int>(c.block.size()));
        // Stops the test on a wrong count, since the loop below indexes the list by the number of
        // expected items.
        ASSERT_EQ(list.m_items.size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(list.m_items[i].nType, std::get<0>(c.items[i]));
            EXPECT_EQ(list.m_items[i].nId, std::get<1>(c.items[i]));
            EXPECT_EQ(list.m_items[i].nFlags, 1u);
            EXPECT_EQ(std::string(list.m_items[i].bytes.begin(), list.m_items[i].bytes.end()), std::get<2>(c.items[i]));
        }
    }
    CMetadataItemList list;
    const DWORD type = 2;
    // Without data the item still records its announced length, so nBytes is 5 while the byte
    // vector is empty. Code that reads an item's contents has to go by the vector's size.
    list.AddItem(&type, 5, 5, nullptr);
    ASSERT_EQ(list.m_items.size(), 1u);
    EXPECT_EQ(list.m_items[0].nBytes, 5u);
    EXPECT_TRUE(list.m_items[0].bytes.empty());
}

TEST_F(KitMetadataRead, ListHandedOutStaysValidAfterTheNextStoreAndRead) {
    CMetadataItemListPtr kept;
    {
        CMetaDataRead store;
        // A store does not create a list just by existing; one appears once IPTC items have been
        // read.
        EXPECT_FALSE(GetMetadataItemList());
        ASSERT_EQ(SetMetadataReadCallbacks(&store), eErrNone);
        Feed(store, {Start(71), Start(65517), Start(7168), Start(2), Text(120, "first caption"), End(2), End(7168),
                     End(65517), End(71)});
        // Taking the handle adds a reference to the same list; nothing is copied. The reset that
        // follows must not empty the list under its holder.
        kept = GetMetadataItemList();
        store.Reset();
    }
    ASSERT_TRUE(kept);
    // One reference is ours and one is the process-wide handle's. The store is already destroyed
    // and holds none.
    EXPECT_EQ(kept.UseCount(), 2u);
    {
        // The next decoder's store drops the process-wide list; ours stays.
        CMetaDataRead next;
        EXPECT_FALSE(GetMetadataItemList());
        EXPECT_EQ(kept.UseCount(), 1u);
        ASSERT_EQ(SetMetadataReadCallbacks(&next), eErrNone);
        Feed(next, {Start(71), Start(7168), Start(2), Text(120, "second"), End(2), End(7168), End(71)});
        ASSERT_TRUE(GetMetadataItemList());
        // The second read builds a list of its own instead of filling the one still held here.
        EXPECT_NE(GetMetadataItemList().Get(), kept.Get());
    }
    ASSERT_EQ(kept.Get()->m_items.size(), 1u);
    EXPECT_EQ(std::string(kept.Get()->m_items[0].bytes.begin(), kept.Get()->m_items[0].bytes.end()), "first caption");
    // The copy raises the count from 1 to 2. Assigning the same list again has to leave it at 2: a
    // lost reference would free the list too early, an extra one would keep it for good.
    CMetadataItemListPtr copy = kept;
    copy = kept;  // the same list: no change
    EXPECT_EQ(kept.UseCount(), 2u);
    copy.Reset(nullptr);
    EXPECT_EQ(kept.UseCount(), 1u);
}

// ---- the item walk ----

TEST_F(KitMetadataRead, KitTypesBecomeTiffTypes) {
    // kit type -> TIFF type, then the TIFF type's element size
    const int expected[34] = {0, 6, 1, 8, 3, 9, 4, 9, 4, 7, 7, 7, 7, 7, 12, 7, 2,
                              11, 0, 0, 0, 6, 1, 8, 3, 9, 4, 1, 2, 5, 10, 11, 12, 7};
    // The index is the kit's type number and the entry the TIFF type: kit type 3 becomes 8, a
    // signed short, and 4 becomes 3, an unsigned one. Several kit types share one TIFF type, so
    // the mapping cannot be turned round.
    for (int k = 0; k < 34; ++k) EXPECT_EQ(KitToTiffType(k), expected[k]) << k;
    // Numbers outside 0 to 33 come back unchanged instead of being used as an index.
    EXPECT_EQ(KitToTiffType(34), 34);
    EXPECT_EQ(KitToTiffType(-1), -1);
    // Indexed by TIFF type: 5 and 10, the rationals, and 12, the double, take 8 bytes. 0 and 13
    // have no size here and give 0, so a caller that divides by the result must check it.
    const uint32_t sizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0};
    for (int t = 0; t < 14; ++t) EXPECT_EQ(TiffTypeSize(t), sizes[t]) << t;
}

TEST_F(KitMetadataRead, ItemsLandInTheirRecords) {
    // Longer than the 33 bytes compared below, so the text has to be cut to fit its field.
    const std::string uid(40, 'u');
    // The same tag number means different things in different groups: 1 is a text in 40965, a
    // number in 37500, and a value stored nowhere in group 0 as 10001. The order counts as well,
    // because repeated tags are sent on purpose to show which of the values stays.
    QmmHandle tree = Walk({
        Text(270, "ignored: no group open"),
        Start(71), Start(65505), Shorts(60225, {100}),
        Start(0),
        Rationals(282, {300, 1}), Rationals(282, {72, 1}),  // the second stays out
        Shorts(531, {1}), Text(10270, "from 10270"), Text(10001, "nothing"), Longs(513, {1234}), Longs(514, {99}),
        Text(271, ""), SKitItem{272, kit::kItemValue, kit::kTypeAscii, {'M'}, 0},  // empty items change nothing
        Start(34665),
        Text(42016, uid), Shorts(34855, {200, 400}), Rationals(37380, {uint32_t(-7), 10}, kit::kTypeSRational),
        Start(40965), Text(1, "R98"), Text(1, "THM"), Longs(4097, {64}), End(40965),
        Start(37500), Text(2, "XY"), Shorts(1, {3}), Text(2, "AB"),
        Start(1001), Rationals(7, {1, 2, 3, 4}, kit::kTypeSRational), End(1001),
        End(37500),
        End(34665),
        Start(34853), Shorts(30, {1}), Text(31, "dropped"), Rationals(2, {48, 1, 51, 1, 2376, 100}), End(34853),
        End(0),
        Start(1), Rationals(282, {96, 1}), Shorts(259, {6}), Shorts(531, {2}), End(1),
        End(65505),
        Start(65504), Shorts(200, {0x0102}), End(65504),
        End(71),
    });
    ASSERT_TRUE(tree);
    SExifMain* m = Rec<SExifMain>(tree);
    // The first value of group 0 holds against the later 72, and the 96 from group 1 goes to the
    // thumbnail record instead.
    EXPECT_EQ(m->XResolution.value[0].numerator, 300u);
    EXPECT_EQ(m->YCbCrPositioning.value[0], 2) << "group 1's value replaces IFD0's";
    EXPECT_EQ(m->Compression.bPresent, 0u) << "compression of group 1 is stored nowhere";
    EXPECT_EQ(VarString(m->Description), "from 10270");
    // An empty text and a count of 0 both leave the field absent, even though the second item does
    // bring a byte.
    EXPECT_FALSE(m->Make.bPresent);
    EXPECT_FALSE(m->Model.bPresent);
    // Tags 513 and 514 did arrive in group 0, yet neither thumbnail field is marked present.
    EXPECT_FALSE(m->JpegThumbnailImage.bPresent);
    EXPECT_FALSE(m->JpegThumbnailSize.bPresent);
    EXPECT_EQ(m->bKitExifFlag, 1);
    ASSERT_TRUE(m->hThumbRes);
    EXPECT_EQ(Rec<SExifThumbRes>(m->hThumbRes)->XResolution.value[0].numerator, 96u);
    ASSERT_TRUE(m->hExifSub);
    SExifSub* s = Rec<SExifSub>(m->hExifSub);
    // Compared by length, because the 33 bytes are filled with text and no terminator can be
    // relied on.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->ImageUniqueID.value), 33), uid.substr(0, 33));
    // Both speeds, 200 and 400, are kept.
    EXPECT_EQ(s->ISOSpeedRatings.nCount, 2u);
    // The word was sent as the bit pattern of -7 and has to be read back as signed.
    EXPECT_EQ(s->ExposureBiasValue.value[0].numerator, -7);
    ASSERT_TRUE(s->hInterOp);
    SExifInterOp* io = Rec<SExifInterOp>(s->hInterOp);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(io->IOIndex.value), 3), "R98") << "taken only while absent";
    EXPECT_EQ(io->IORelatedImageWidth.value[0], 64u);
    ASSERT_TRUE(s->hMakerNote);
    SExifMakerNote* note = Rec<SExifMakerNote>(s->hMakerNote);
    // Tags 1 and 2 of group 37500 fill the kind and the prefix. They do not become entries, which
    // is why the item count below is 1 and not more.
    EXPECT_EQ(note->MakerNoteKind.value[0], 3u);
    EXPECT_EQ(VarString(note->MakerNotePrefix), "AB") << "the prefix after the kind, not before";
    ASSERT_EQ(note->nItems, 1);
    const SExifMakerNoteEntry* entry = Rec<SExifMakerNoteEntry>(note->hItems);
    EXPECT_EQ(entry->nTag, 7u);
    // Entries store the TIFF type, not the kit's: the signed rational becomes 10. The size is in
    // bytes, so two rationals of 8 bytes give 16.
    EXPECT_EQ(entry->nType, 10u);
    EXPECT_EQ(entry->nSize, 16u);
    EXPECT_EQ(entry->nReserved, 7u);
    ASSERT_TRUE(m->hGPS);
    SExifGPS* g = Rec<SExifGPS>(m->hGPS);
    EXPECT_EQ(g->GPSDifferential.value[0], 1);
    // Three rationals make degrees, minutes and seconds. The seconds stay the fraction 2376/100
    // and are not turned into 23.76.
    EXPECT_EQ(g->GPSLatitude.value[2].numerator, 2376u);
    FreePrimary(tree);
}

TEST_F(KitMetadataRead, MakerNoteNeedsTheExifSubIfdAndIptcIsRecordTwoWithItsCharacterSet) {
    // Group 37500 is opened straight inside 0, without 34665 around it, so there is no record to
    // hang the maker note on. The IPTC part sends three records, of which only some datasets may
    // reach the list.
    QmmHandle tree = Walk({Start(71), Start(0), Start(37500), Shorts(1, {3}), Shorts(9, {1}), End(37500), End(0),
                           Start(7168), Start(1), Text(90, "\x1b%G"), End(1), Start(2), Text(0, "v"), Text(25, "kw"),
                           Text(25, "kw2"), SKitItem{120, kit::kItemValue, 14, {'a', 'b', 'c'}}, End(2), Start(3), Text(25, "no"), End(3), End(7168), End(71)});
    ASSERT_TRUE(tree);
    EXPECT_FALSE(Rec<SExifMain>(tree)->hExifSub);
    ASSERT_TRUE(GetMetadataItemList());
    // The reference points into the list itself, which the process-wide handle keeps alive after
    // this line's temporary handle is gone.
    const auto& items = GetMetadataItemList().Get()->m_items;
    // Four remain: 90 from record 1, then 25, 25 and 120 from record 2. Dataset 0 of record 2 and
    // everything in record 3 are left out.
    ASSERT_EQ(items.size(), 4u);
    // Record 1's coded character set, which says how record 2's texts are encoded.
    EXPECT_EQ(items[0].nType, 1u);
    EXPECT_EQ(items[0].nId, 90u);
    EXPECT_EQ(std::string(items[0].bytes.begin(), items[0].bytes.end()), "\x1b%G");
    EXPECT_EQ(items[1].nId, 25u);
    EXPECT_EQ(items[1].nType, 2u);
    // A repeated dataset adds an item in stream order; it does not replace or join the earlier
    // one.
    EXPECT_EQ(std::string(items[2].bytes.begin(), items[2].bytes.end()), "kw2");
    // A type the kit has no size of counts bytes: no more are read.
    EXPECT_EQ(std::string(items[3].bytes.begin(), items[3].bytes.end()), "abc");
    FreePrimary(tree);
}

TEST_F(KitMetadataRead, SegmentsCameraRawAndTimeStamp) {
    {
        // The APP12 block and the text size belong to the store and not to the tree, so this part
        // needs a store it can look into and does not use Walk.
        CMetaDataRead store;
        ASSERT_EQ(SetMetadataReadCallbacks(&store), eErrNone);
        // Item 60236 announces four bytes. The first piece has three and is passed over, the
        // second has four and is kept, and the third comes too late to replace it.
        Feed(store, {Start(21), Start(65516), Shorts(60236, {4}), SKitItem{65516, 2, kit::kTypeUndefined, {1, 2, 3}},
                     SKitItem{65516, 2, kit::kTypeUndefined, {1, 2, 3, 4}}, SKitItem{65516, 2, kit::kTypeUndefined, {9, 9, 9, 9}},
                     End(65516), Start(65534), Shorts(60254, {5}), Text(65534, "hello there"), End(65534), End(21)},
             kit::kFormatJpeg);
        ASSERT_TRUE(store.HasApp12Block());
        EXPECT_EQ(BlockBytes(store.m_hApp12Block), (std::vector<uint8_t>{1, 2, 3, 4})) << "the first complete one";
        // The size follows the text that arrived, 11 characters, and not the 5 announced just
        // before it.
        EXPECT_EQ(store.m_nTextSize, 11u);
    }
    // Camera raw: photometric CFA sign-extended stores 2; 2 keeps what was there.
    QmmHandle raw = Walk({Start(104), Start(0), Longs(2004, {0xFFFF8023u}), Text(2007, "NIKON"), End(0), End(104)},
                         kit::kFormatCameraRaw);
    // 0xFFFF8023 is the 16-bit value 0x8023, or 32803, widened as a signed number. Its upper half
    // must not keep it from being recognised.
    EXPECT_EQ(Rec<SExifMain>(raw)->PhotometricInterpretation.value[0], 2);
    // In a camera raw stream, tag 2007 fills the make.
    EXPECT_EQ(VarString(Rec<SExifMain>(raw)->Make), "NIKON");
    FreePrimary(raw);
    raw = Walk({Start(104), Longs(2004, {2}), End(104)}, kit::kFormatCameraRaw);
    // Nothing was stored before the 2 arrived, so the field is marked present but keeps the 0 of a
    // new record.
    EXPECT_EQ(Rec<SExifMain>(raw)->PhotometricInterpretation.bPresent, 1u);
    EXPECT_EQ(Rec<SExifMain>(raw)->PhotometricInterpretation.value[0], 0);
    FreePrimary(raw);
    // A time stamp of 0 changes nothing; another one fills the three dates.
    QmmHandle stamp = Walk({Start(107), Longs(6158, {0}), End(107)}, kit::kFormatTimeStamp);
    EXPECT_FALSE(Rec<SExifMain>(stamp)->DateTime.bPresent);
    FreePrimary(stamp);
    stamp = Walk({Start(107), Longs(6158, {1000000000}), End(107)}, kit::kFormatTimeStamp);
    std::time_t t = 1000000000;
    std::tm local{};
    // The walk writes local time, so the expected text is made in the same zone and the test does
    // not depend on where it runs.
    localtime_r(&t, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y:%m:%d %H:%M:%S", &local);
    // The text "YYYY:MM:DD HH:MM:SS" has 19 characters; the terminator is not compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Rec<SExifMain>(stamp)->DateTime.value), 19), expected);
    // No 34665 group was opened in this stream: the time stamp itself has to create the record
    // that holds the other dates.
    ASSERT_TRUE(Rec<SExifMain>(stamp)->hExifSub);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Rec<SExifSub>(Rec<SExifMain>(stamp)->hExifSub)->DateTimeDigitized.value), 19),
              expected);
    FreePrimary(stamp);
}

// Hostile streams through the kit, which announces no more elements than it
// hands over: every one gives a tree and reads nothing past its items.
TEST_F(KitMetadataRead, HostileItemStreamsGiveATreeWithoutOverRead) {
    // The rows break one rule each: group nesting, a type that is too small for its tag, a count
    // that does not match the data, or a type number that is not known. The contents of the tree
    // are not checked, only that there is one.
    struct {
        const char* name;
        std::vector<SKitItem> items;
    } cases[] = {
        {"unbalanced ends", {End(0), End(71), Start(71), End(34665), End(34665), Text(271, "x"), End(71)}},
        {"groups never closed", {Start(71), Start(0), Start(34665), Start(37500), Start(1001), Shorts(1, {0})}},
        {"shorts from one byte", {Start(71), Start(0), SKitItem{274, 2, kit::kTypeByte, {6}}, SKitItem{256, 2, kit::kTypeByte, {1}}}},
        {"rational from a short", {Start(71), Start(0), Shorts(282, {1}), Start(34853), Shorts(2, {1})}},
        {"huge count on little data", {Start(71), Start(0), SKitItem{270, 2, kit::kTypeAscii, {'a'}, 0x7FFFFFFF},
                                       Start(34665), SKitItem{37386, 2, kit::kTypeRational, {1, 0, 0, 0}, 0x10000000}}},
        {"negative count", {Start(71), Start(0), SKitItem{271, 2, kit::kTypeAscii, {'a'}, -5}}},
        {"unknown type", {Start(71), Start(0), SKitItem{271, 2, 99, {'a', 'b'}}, SKitItem{272, 2, 0, {'c'}}}},
        {"maker note with odd sizes", {Start(71), Start(0), Start(34665), Shorts(36864, {1, 1}), Start(37500), Shorts(1, {5}),
                                        SKitItem{9, 2, kit::kTypeDouble, {1, 2, 3}}, SKitItem{10, 2, kit::kTypeFloat, {}, 5}}},
        {"IPTC with huge lengths", {Start(71), Start(7168), Start(2), SKitItem{120, 2, kit::kTypeAscii, {'a'}, 1 << 30}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake hands the items over as a load reports them.
        kit::FakeScript script;
        script.format = kit::kFormatJpegExif;
        for (const SKitItem& item : c.items) {
            kit::MetaItem m;
            m.id = item.id, m.kind = item.kind, m.type = item.type, m.data = item.data;
            // The same rule as in Feed, so that items with a derived count are announced alike on
            // both ways in.
            const int size = item.type ? std::max(1, kit::KitTypeSize(item.type)) : 1;
            // Only -1 means that the count is to be worked out. Feed does this for every negative
            // count, but here -5 is passed on as it stands.
            m.count = item.count >= 0 || item.count < -1 ? item.count : static_cast<int>(item.data.size() / size);
            script.items.push_back(m);
        }
        QmmHandle tree = ReplayThroughFake(script);
        EXPECT_TRUE(tree);
        FreePrimary(tree);
        // Each row starts without the item list of the one before.
        g_readItems.Reset(nullptr);
    }
}

// ---- the tag callback ----

TEST_F(KitMetadataRead, TagCallbackFillsTheWorkingRecord) {
    // Numerator first, then denominator, each four bytes in the machine's byte order.
    auto rational = [](uint32_t n, uint32_t d) {
        std::vector<uint8_t> v(8);
        std::memcpy(v.data(), &n, 4);
        std::memcpy(v.data() + 4, &d, 4);
        return v;
    };
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // Low byte first: 0xFFC2 becomes C2 FF.
    auto word = [](uint16_t w) { return std::vector<uint8_t>{uint8_t(w), uint8_t(w >> 8)}; };
    struct STag {
        unsigned id;
        int type;
        std::vector<uint8_t> data;
    };
    auto run = [](const std::vector<STag>& tags) {
        // A new record for each call, so nothing set by the tags of an earlier case can show up in
        // a later one.
        auto info = std::make_unique<SImageInfoRead>();
        for (const STag& t : tags) {
            // The extra byte is left unset and the length passed on does not include it, so the
            // callback has to end texts by length and cannot count on a null after them.
            std::unique_ptr<uint8_t[]> copy(new uint8_t[t.data.size() + 1]);
            std::memcpy(copy.get(), t.data.data(), t.data.size());
            ImageInfoTagCallback(info.get(), t.id, t.type, copy.get(), static_cast<unsigned>(t.data.size()));
        }
        return info;
    };
    // Tag 207 fills the description except when it holds this one sentence, written here in lower
    // case. The next case, which only starts like it, is kept.
    auto info = run({{207, 2, text("created by imagegear, accusoft corp.")}});
    EXPECT_STREQ(info->oCreatorData.szDescription, "");
    info = run({{207, 2, text("Created by ImageGear,")}});
    EXPECT_STREQ(info->oCreatorData.szDescription, "Created by ImageGear,");
    info = run({{10270, 2, text(std::string(3000, 'd'))}, {10269, 2, text(std::string(300, 't'))}});
    // Texts that are too long are cut and still terminated: 3000 characters become 2047, 300
    // become 255, and the 64 further down become 63.
    EXPECT_EQ(std::strlen(info->oCreatorData.szDescription), 2047u);
    EXPECT_EQ(std::strlen(info->oCreatorData.szTitle), 255u);
    info = run({{10305, 2, text(std::string(64, 's'))}, {10315, 2, text("Ann\0rest")}, {33432, 2, text("(c)")}});
    EXPECT_EQ(std::strlen(info->oCreatorData.szSoftware), 63u);
    EXPECT_STREQ(info->oCreatorData.szArtist, "Ann");
    EXPECT_STREQ(info->oCreatorData.szCopyright, "(c)");
    info = run({{10282, 5, rational(300, 1)}, {10283, 5, rational(72, 1)}, {10296, 3, word(2)}});
    // Of the two different resolutions, 300 and 72, the record takes the first. The unit is stored
    // one lower than in the tag: 2 becomes 1, and 3 becomes 2 in the next case.
    EXPECT_EQ(info->oAttributes.dResolution, 300.0);
    EXPECT_EQ(info->oAttributes.nResolutionUnit, 1u);
    info = run({{10282, 5, rational(300, 0)}, {10283, 5, rational(0, 1)}, {10296, 3, word(3)}});
    // A denominator of 0 has to give 0, not infinity.
    EXPECT_EQ(info->oAttributes.dResolution, 0.0);
    EXPECT_EQ(info->oAttributes.nResolutionUnit, 2u);

    // A date is taken only with 19 characters, colons in the date part and digits everywhere else;
    // a blank in place of a digit is refused too.
    struct {
        const char* date;
        bool set;
    } dates[] = {
        {"2006:12:24 18:30:05", true},
        {"2006-12-24 18:30:05", false},
        {"2006:12:24 18:30:0", false},   // 18 bytes
        {"2O06:12:24 18:30:05", false},  // a letter among the digits
        {"2006:1 :24 18:30:05", false},
    };
    for (const auto& d : dates) {
        SCOPED_TRACE(d.date);
        info = run({{10306, 2, text(d.date)}});
        if (!d.set) {
            // A refused date leaves the field at 0, which therefore means that no date is known.
            EXPECT_EQ(info->oCreatorData.tCreated, 0u);
            continue;
        }
        std::tm t{};
        // tm_year counts from 1900 and tm_mon from 0, so 106 and 11 are December 2006. With
        // tm_isdst at 0 the time is taken as standard time, and the callback must do likewise to
        // reach the same number.
        t.tm_year = 106, t.tm_mon = 11, t.tm_mday = 24, t.tm_hour = 18, t.tm_min = 30, t.tm_sec = 5, t.tm_isdst = 0;
        EXPECT_EQ(info->oCreatorData.tCreated, uint32_t(std::mktime(&t)));
    }

    struct {
        unsigned id;
        std::vector<uint8_t> data;
        // A tag sets only what it knows about and the rest stays 0. Tag 401 with 5 gives a variant
        // and a version, with 1 only a version; 253 with 0xFFC5 changes nothing.
        int variant, compression, version;
    } headers[] = {
        {253, word(0xFFC2), 71, 12, 0},
        {253, word(0xFFC3), 72, 1, 0},
        {253, word(0xFFC5), 0, 0, 0},
        {401, {1}, 0, 0, 1},
        {401, {5}, 82, 0, 5},
        {4150, word(0x1101), 0, 0, 1},
        {4150, word(0x0011), 0, 0, 2},
        {117, {2, 0, 0, 0}, 10, 0, 0},
        {117, {1, 0, 0, 0}, 11, 0, 0},
        {117, {1}, 0, 0, 0},  // too short for its value
    };
    for (const auto& h : headers) {
        SCOPED_TRACE(h.id);
        // All rows are sent as type 3, whatever the size of their data. What decides is the tag
        // and its bytes: one byte is enough for 401, while 117 needs four.
        info = run({{h.id, 3, h.data}});
        EXPECT_EQ(info->oEncodeParms.nVariant, h.variant);
        EXPECT_EQ(info->oEncodeParms.nCompression, h.compression);
        EXPECT_EQ(info->oEncodeParms.nVersion, h.version);
    }

    // IPTC-NAA then the image resource: the datasets once.
    const std::vector<uint8_t> iim = {0x1C, 2, 25, 0, 2, 'k', 'w'};
    // The signature takes 4 bytes, the resource number 0x0404 two, the empty name two and the
    // length four, high byte first. That makes a header of 12 bytes, with a length of 7 for the
    // one dataset.
    std::vector<uint8_t> resource = {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, uint8_t(iim.size())};
    resource.insert(resource.end(), iim.begin(), iim.end());
    for (bool tagFirst : {true, false}) {
        CMetadataItemList list;
        auto record = std::make_unique<SImageInfoRead>();
        record->pIptcItems = &list;
        const std::vector<STag> order = tagFirst ? std::vector<STag>{{33723, 7, iim}, {34377, 7, resource}}
                                                 : std::vector<STag>{{34377, 7, resource}, {33723, 7, iim}};
        for (const STag& t : order) ImageInfoTagCallback(record.get(), t.id, t.type, t.data.data(), unsigned(t.data.size()));
        // After tag 33723 the resource adds nothing, so the keyword is there once. In the other
        // order the tag adds its datasets without regard to those already present, and the keyword
        // is there twice.
        EXPECT_EQ(list.m_items.size(), tagFirst ? 1u : 2u);
        // A resource cut inside its header adds nothing.
        CMetadataItemList none;
        record = std::make_unique<SImageInfoRead>();
        record->pIptcItems = &none;
        // 11 bytes end just before the last byte of the length.
        ImageInfoTagCallback(record.get(), 34377, 7, resource.data(), 11);
        EXPECT_TRUE(none.m_items.empty());
    }
}

// ---- files tagged by exiftool, read by the kit ----

// Pillow's reading of the file's IPTC record 2: dataset number and bytes in file order per dataset.
std::map<int, std::vector<std::string>> PillowIptc(const std::string& path) {
    // Prints one line per value: record, dataset and the bytes in hex, so that line breaks or
    // non-ASCII bytes in a value cannot upset the reading below. Pillow gives a list for a
    // repeated dataset and plain bytes for a single one, hence the wrapping. The script is passed
    // to the shell in single quotes and must not contain any itself.
    const std::string script =
        "import sys\nfrom PIL import Image, IptcImagePlugin\n"
        "info = IptcImagePlugin.getiptcinfo(Image.open(sys.argv[1])) or {}\n"
        "for (rec, ds), v in sorted(info.items()):\n"
        "    for b in (v if isinstance(v, list) else [v]):\n"
        "        print(rec, ds, b.hex())\n";
    const std::string out = RunToolCapture(std::string(kff_test::kPython) + " -c '" + script + "' '" + path + "'");
    std::map<int, std::vector<std::string>> datasets;
    std::istringstream lines(out);
    int record = 0, dataset = 0;
    std::string hex;
    while (lines >> record >> dataset) {
        // Takes the rest of the line instead of the next word. A value without bytes then reads as
        // empty and does not swallow the record number of the following line.
        std::getline(lines, hex);
        if (!hex.empty() && hex[0] == ' ') hex.erase(0, 1);
        std::string bytes;
        // Two digits make one byte: "6b77" becomes "kw".
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        // Datasets 0 and 2 are left out because the list from the item walk is expected without
        // them. For the split list, which does have them, the test removes both before comparing.
        if (record == 2 && dataset != 0 && dataset != 2) datasets[dataset].push_back(bytes);
    }
    return datasets;
}

std::map<int, std::vector<std::string>> OurIptc(const CMetadataItemListPtr& list) {
    std::map<int, std::vector<std::string>> datasets;
    // No list counts as no datasets, so the result can still be compared with Pillow's map.
    if (!list) return datasets;
    for (const SMetadataListItem& item : list.Get()->m_items) {
        if (item.nType == 1) continue;  // the character set, which Pillow does not list
        // With record 1 skipped, an item of any record but 2 fails the test.
        EXPECT_EQ(item.nType, 2u);
        // Grouping by number leaves only the order within one dataset to be compared, which is
        // what matters for repeated keywords.
        datasets[int(item.nId)].push_back(std::string(item.bytes.begin(), item.bytes.end()));
    }
    return datasets;
}

// The coded character set (1:90) the list carries, empty without one.
std::string OurCharacterSet(const CMetadataItemListPtr& list) {
    if (!list) return std::string();
    for (const SMetadataListItem& item : list.Get()->m_items)
        if (item.nType == 1 && item.nId == 90) return std::string(item.bytes.begin(), item.bytes.end());
    return std::string();
}

// Loads the file through the kit with the read callbacks in place.
QmmHandle KitRead(const std::string& path, CMetadataItemListPtr* iptc) {
    // The tree comes back as the result, but the IPTC list has to be fetched separately, after the
    // load has filled it. The caller then shares the list and has to release both.
    QmmHandle tree = ReadThroughKit([&](HIGEAR* image) { return KitLoadFile(path.c_str(), image); });
    *iptc = GetMetadataItemList();
    return tree;
}

// The file as a seed of the kit read's fuzz target (a leading 0 picks the file path).
void WriteKitReadSeed(const std::string& name, const std::string& path) {
    const std::filesystem::path dir = std::filesystem::path(KFF_SOURCE_DIR) / "build/fuzz-corpus/kit_metadata_read";
    // A directory that cannot be made is no reason to fail: the seed is a by-product and no check
    // depends on it.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    std::vector<uint8_t> seed = {0};
    const std::vector<uint8_t> bytes = ReadBytes(path);
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
}

// With the start position 0, rfind can match only at the beginning, so this is a test for the
// prefix.
bool IsIfd1(const std::string& key) { return key.rfind("IFD1:", 0) == 0; }

// Keywords is given three times to get a repeated dataset. The text starts with a blank because it
// is appended to a command line, and values with blanks carry their own quotes.
const char* const kIptcTags =
    " -IPTC:Keywords=alpha -IPTC:Keywords=beta -IPTC:Keywords=gamma '-IPTC:By-line=Ann Other'"
    " -IPTC:City=Paris '-IPTC:ObjectName=Test shot' -IPTC:Urgency=5";

TEST_F(KitMetadataRead, FilesTaggedByExiftoolEqualExiftoolAndPillow) {
    CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    struct {
        const char* name;
        const char* charset;  // of the IPTC texts
        // Written in UTF-8 in every row; for the Latin row exiftool converts the text, so the file
        // holds other bytes. The last literal is split because the "e" would otherwise be read as
        // part of the hex escape.
        const char* caption;
        bool tiff;
        // True for the rows that write a coded character set. The file then has a dataset 1:90,
        // which must reach our list; without it the character set has to come out empty.
        bool recordOneFirst;
    } cases[] = {
        {"jpeg-utf8", " -IPTC:CodedCharacterSet=UTF8", "Caf\xc3\xa9 in Z\xc3\xbcrich", false, true},
        {"jpeg-latin1", " -charset iptc=Latin", "Caf\xc3\xa9 in Z\xc3\xbcrich", false, false},
        {"tiff-utf8", " -IPTC:CodedCharacterSet=UTF8", "Stra\xc3\x9f" "e", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file;
        if (c.tiff) {
            file = dir.File(std::string(c.name) + ".tif");
            ASSERT_EQ(RunTool(std::string(kConvert) + " -size 32x24 gradient:red-blue -compress none '" + file + "'"), 0);
        } else {
            file = MakeJpegWithThumbnail(dir, c.name, "red-blue");
        }
        std::string command = "exiftool -q -overwrite_original" + std::string(c.charset) + kExiftoolTags + kIptcTags +
                              " '-IPTC:Caption-Abstract=" + c.caption + "'";
        // The tag is filled from the contents of a file. The quotes keep the shell from taking the
        // "<" as a redirection. The thumbnail file was left in the directory by
        // MakeJpegWithThumbnail.
        if (!c.tiff) command += " '-ThumbnailImage<=" + dir.File(std::string(c.name) + "-thumb.jpg") + "'";
        ASSERT_EQ(RunTool(command + " '" + file + "'"), 0);

        WriteKitReadSeed(c.name, file);
        CMetadataItemListPtr iptc;
        QmmHandle tree = KitRead(file, &iptc);
        ASSERT_TRUE(tree);
        EXPECT_GT(CompareWithExiftool(file, tree, IsIfd1), 60u);
        // Group 1's resolution lands in the thumbnail-resolution record; its picture arrives nowhere.
        const auto json = ParseJsonObject(RunToolCapture("exiftool -j -n -G1 -a -IFD1:all '" + file + "'"));
        SExifMain* m = Rec<SExifMain>(tree);
        EXPECT_FALSE(m->JpegThumbnailImage.bPresent);
        if (!c.tiff) {
            ASSERT_TRUE(json.count("IFD1:XResolution"));
            ASSERT_TRUE(m->hThumbRes);
            const SExifThumbRes* res = Rec<SExifThumbRes>(m->hThumbRes);
            // The record holds a fraction and exiftool prints a number, so the quotient is
            // compared.
            EXPECT_DOUBLE_EQ(Quotient(res->XResolution.value[0]), std::stod(json.at("IFD1:XResolution")));
            EXPECT_DOUBLE_EQ(Quotient(res->YResolution.value[0]), std::stod(json.at("IFD1:YResolution")));
            EXPECT_EQ(res->ResolutionUnit.value[0], std::stoi(json.at("IFD1:ResolutionUnit")));
        }
        const auto theirs = PillowIptc(file);
        // Two empty maps would be equal, so the comparison below means something only if Pillow
        // found datasets.
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(theirs.at(25).size(), 3u) << "the repeated keywords";
        EXPECT_EQ(OurIptc(iptc), theirs);
        EXPECT_EQ(OurCharacterSet(iptc), c.recordOneFirst ? "\x1b%G" : "");

        // The tag callback of the same load: texts, resolution, date and the IPTC resource.
        auto info = std::make_unique<SImageInfoRead>();
        CMetadataItemListPtr tagged;
        // The handle owns the list; the record only borrows a bare pointer, so the handle has to
        // live until the load is done.
        tagged.Reset(new CMetadataItemList);
        info->pIptcItems = tagged.Get();
        // A second load of the same file, this time with the tag callback and without the item
        // callbacks. Both ways of reading are so checked against the same tags.
        KitTagCallbackSet(&ImageInfoTagCallback, info.get());
        HIGEAR image = 0;
        EXPECT_EQ(KitLoadFile(file.c_str(), &image), 0);
        // The record goes away at the end of this turn, so the kit must not keep its address for
        // the next load.
        KitTagCallbackSet(nullptr, nullptr);
        if (image) KitImageDelete(image);
        const auto tags = ParseJsonObject(RunToolCapture("exiftool -j -n -G1 -a -IFD0:all '" + file + "'"));
        EXPECT_EQ(info->oCreatorData.szDescription, tags.at("IFD0:ImageDescription"));
        EXPECT_EQ(info->oCreatorData.szArtist, tags.at("IFD0:Artist"));
        EXPECT_EQ(info->oCreatorData.szCopyright, tags.at("IFD0:Copyright"));
        EXPECT_EQ(info->oCreatorData.szSoftware, tags.at("IFD0:Software"));
        if (!c.tiff) {  // the TIFF back end reports texts only
            EXPECT_EQ(info->oAttributes.dResolution, std::stod(tags.at("IFD0:XResolution")));
            EXPECT_EQ(info->oAttributes.nResolutionUnit, 1u);
        }
        std::tm modified{};
        ASSERT_NE(strptime(tags.at("IFD0:ModifyDate").c_str(), "%Y:%m:%d %H:%M:%S", &modified), nullptr);
        // strptime does not set this. It has to be 0 to match the callback, which takes the date
        // as standard time.
        modified.tm_isdst = 0;
        EXPECT_EQ(info->oCreatorData.tCreated, uint32_t(std::mktime(&modified)));
        // The split keeps datasets 0 and 2, and reads on past record 1's character
        // set (the UTF-8 files begin with it).
        auto split = OurIptc(tagged);
        // Erasing by number does nothing if the dataset is missing, so this also works on an empty
        // map.
        split.erase(0);
        split.erase(2);
        // The TIFF back end reports only texts to the tag callback, so there the split list is not
        // compared.
        if (!c.tiff) {
            EXPECT_EQ(split, theirs);
            EXPECT_EQ(OurCharacterSet(tagged), c.recordOneFirst ? "\x1b%G" : "");
        }
        FreePrimary(tree);
        // The list has two holders, this handle and the process-wide one, and both let go before
        // the next file is read.
        iptc.Reset(nullptr);
        g_readItems.Reset(nullptr);
    }
}


// The items a real load of `path` reports, as the kit hands them over.
std::vector<kit::MetaItem> RecordedItems(const std::string& path, int* format) {
    // The lambda below has to be a plain function pointer and can capture nothing, so it finds its
    // targets through these statics. They are set anew on each call and point to objects of that
    // call.
    static std::vector<kit::MetaItem>* sink = nullptr;
    static int* formatSink = nullptr;
    std::vector<kit::MetaItem> items;
    sink = &items;
    formatSink = format;
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr,
                               [](void*, int fmt, const char* name, int id, int kind, const void* data, int type,
                                  int count, unsigned flags) {
                                   kit::MetaItem m;
                                   m.name = name ? name : "";
                                   m.id = id, m.kind = kind, m.type = type, m.count = count, m.flags = flags;
                                   const int size = std::max(1, kit::KitTypeSize(type));
                                   // The bytes are copied while the callback runs. The count is
                                   // stored beside them as reported, which lets a later step
                                   // change one without the other. Items with a null pointer or no
                                   // elements keep empty data.
                                   if (data && count > 0)
                                       m.data.assign(static_cast<const uint8_t*>(data),
                                                     static_cast<const uint8_t*>(data) + size_t(count) * size);
                                   sink->push_back(m);
                                   *formatSink = fmt;
                                   return 0;
                               });
    HIGEAR image = 0;
    EXPECT_EQ(KitLoadFile(path.c_str(), &image), 0);
    // The vector that sink points to leaves with the return, so no later load may still call the
    // lambda.
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    if (image) KitImageDelete(image);
    return items;
}

// The item streams of tagged files, damaged, replayed through the fake.
TEST_F(KitMetadataRead, DamagedStreamsOfTaggedFilesGiveATree) {
    CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string jpeg = MakeJpegWithThumbnail(dir, "damaged", "red-blue");
    ASSERT_EQ(RunTool("exiftool -q -overwrite_original" + std::string(kExiftoolTags) + kIptcTags + " '-ThumbnailImage<=" +
                      dir.File("damaged-thumb.jpg") + "' '" + jpeg + "'"),
              0);
    int format = 0;
    const std::vector<kit::MetaItem> original = RecordedItems(jpeg, &format);
    // Makes sure that the recording caught a full stream. On an almost empty one the damage below
    // would show little.
    ASSERT_GT(original.size(), 100u);
    using Mutation = void (*)(std::vector<kit::MetaItem>&, std::mt19937&);
    struct {
        const char* name;
        // Changes the items in place. The generator is passed to every row, though only the two
        // shuffling ones draw from it.
        Mutation mutate;
    } cases[] = {
        {"no group ends", [](std::vector<kit::MetaItem>& v, std::mt19937&) {
             std::erase_if(v, [](const kit::MetaItem& m) { return m.kind == kit::kItemGroupEnd; });
         }},
        {"no group starts", [](std::vector<kit::MetaItem>& v, std::mt19937&) {
             std::erase_if(v, [](const kit::MetaItem& m) { return m.kind == kit::kItemGroupStart; });
         }},
        {"counts beyond the data", [](std::vector<kit::MetaItem>& v, std::mt19937&) {
             // A count of 3 becomes 3007 while the data stays as it was; counts of 0, as group
             // items have, are left alone.
             for (auto& m : v) m.count = m.count > 0 ? m.count * 1000 + 7 : m.count;
         }},
        {"data cut short", [](std::vector<kit::MetaItem>& v, std::mt19937&) {
             // The counts stay, so about half of each item's announced elements are missing.
             for (auto& m : v) m.data.resize(m.data.size() / 2);
         }},
        {"zero denominators", [](std::vector<kit::MetaItem>& v, std::mt19937&) {
             for (auto& m : v)
                 if (m.type == kit::kTypeRational || m.type == kit::kTypeSRational)
                     for (size_t i = 4; i + 4 <= m.data.size(); i += 8) std::memset(m.data.data() + i, 0, 4);
         }},
        {"huge IPTC lengths", [](std::vector<kit::MetaItem>& v, std::mt19937&) {
             for (auto& m : v)
                 if (m.type == kit::kTypeAscii) m.count = 0x7FFFFFFF;
         }},
        {"types and kinds shuffled", [](std::vector<kit::MetaItem>& v, std::mt19937& rng) {
             // Types run from 0 to 39 and so go beyond the 34 that KitToTiffType maps. About one
             // item in eight also gets another kind, which can turn a value into a group start or
             // the reverse.
             for (auto& m : v) {
                 m.type = int(rng() % 40);
                 if (rng() % 8 == 0) m.kind = int(rng() % 4);
             }
         }},
        {"items shuffled", [](std::vector<kit::MetaItem>& v, std::mt19937& rng) { std::shuffle(v.begin(), v.end(), rng); }},
    };
    // The fixed seed makes the generator give the same numbers in every run, so a failure can be
    // repeated. All rows share it: a new row that draws numbers changes the damage in the rows
    // after it.
    std::mt19937 rng(26);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::FakeScript script;
        script.format = format;
        script.items = original;
        // Works on a copy, so damage does not pile up from row to row.
        c.mutate(script.items, rng);
        QmmHandle tree = ReplayThroughFake(script);
        // Damaged items have no right answer to compare with. What is asked is that the load
        // succeeds and still gives a tree that can be freed.
        EXPECT_TRUE(tree);
        FreePrimary(tree);
        g_readItems.Reset(nullptr);
    }
}

}  // namespace
