// The tag list of the in-place update and the item callbacks of the rotation,
// fed with hand-made item walks through the kit callbacks they serve: what the
// read side keeps, and the walk the write side hands back after its changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "metadata/ExifWriteCB.h"
#include "metadata/MetadataInPlace.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/language/ConnectLanguage.h"

namespace {

// One call to an add-item callback. The defaults let a case write {1000, 2, kit::kTypeUndefined}
// for a value that has a type but no bytes, which Feed passes on as a null pointer with count 0.
struct SItem {
    int id;
    int kind;
    int type = 0;
    std::vector<uint8_t> data = {};
    std::string name = "";
};

SItem Start(int id, const char* name = "") { return {id, kit::kItemGroupStart, 0, {}, name}; }
SItem End(int id, const char* name = "") { return {id, kit::kItemGroupEnd, 0, {}, name}; }
// With `terminated` the closing NUL is part of the data and is counted: "x" is then two bytes, not
// one. Tests use this to tell a value kept from the file from one written anew without a NUL.
SItem Text(int id, const std::string& s, bool terminated = false) {
    std::vector<uint8_t> d(s.begin(), s.end());
    if (terminated) d.push_back(0);
    return {id, kit::kItemValue, kit::kTypeAscii, d};
}
SItem Short(int id, uint16_t v) {
    // The value is copied in the machine's own byte order, so the callback can read it back as a
    // plain uint16_t.
    std::vector<uint8_t> d(2);
    std::memcpy(d.data(), &v, 2);
    return {id, kit::kItemValue, kit::kTypeShort, d};
}
SItem Bytes(int id, size_t n) { return {id, kit::kItemValue, kit::kTypeUndefined, std::vector<uint8_t>(n, 0x5A)}; }

// Hands the items to an add-item callback, each from a buffer of its own size.
void Feed(KitMetaAddFn add, void* priv, const std::vector<SItem>& items, int format = kit::kFormatJpegExif) {
    for (const SItem& item : items) {
        const int element = kit::KitTypeSize(item.type);
        // The count is in elements, not bytes: the two bytes of a Short make one element of size
        // 2. A type without a size gives count 0 instead of a division by zero.
        const int count = element > 0 ? static_cast<int>(item.data.size()) / element : 0;
        // This copy is gone after each pass of the loop. A callback must therefore take its own
        // copy of the bytes if it is to hand them out later; a kept pointer would dangle.
        std::vector<uint8_t> copy = item.data;
        add(priv, format, item.name.c_str(), item.id, item.kind, copy.empty() ? nullptr : copy.data(), item.type, count,
            1);
    }
}

// An owned copy of what one next-item call returned, so that checks do not depend on how long the
// callback's pointers stay valid.
struct SOut {
    std::string name;
    int id;
    int kind;
    int type;
    int count;
    std::vector<uint8_t> data;
    std::string Text() const { return std::string(data.begin(), data.end()); }
};

// Everything a next-item callback hands out for `format`.
std::vector<SOut> Drain(KitMetaNextFn next, void* priv, int format) {
    std::vector<SOut> out;
    // The walk ends at the first answer other than 1. The bound keeps a callback that never
    // finishes from hanging the test; a walk of more than 1000 items would be cut there without a
    // failure.
    for (int guard = 0; guard < 1000; ++guard) {
        const char* name = nullptr;
        int id = 0, kind = 0, type = 0, count = 0, flag = 0;
        BYTE* data = nullptr;
        if (next(priv, format, &name, &id, &kind, &data, &type, &count, &flag) != 1) break;
        SOut o{name ? name : "", id, kind, type, count, {}};
        const int element = TagTypeSize(type);
        // An item with a null pointer, a type without a size or a count of 0 is still recorded,
        // only with empty data. The multiplication turns elements into bytes: one SHORT is 2
        // bytes.
        if (data && element > 0 && count > 0) o.data.assign(data, data + size_t(count) * element);
        out.push_back(o);
    }
    return out;
}

// Flattens a walk to signed ids so that order and nesting compare in one go. A group end is
// negative, while starts and values look alike. The end of group 0 is -0, which equals 0, so the
// "-0" in expected lists only helps the reader.
std::vector<int> Ids(const std::vector<SOut>& out) {
    std::vector<int> ids;
    for (const SOut& o : out) ids.push_back(o.kind == kit::kItemGroupEnd ? -o.id : o.id);
    return ids;
}

// Finds the first value with the id and passes over group marks, as a group and its value can
// share one: kCom is both. The result points into `out`, so that vector must stay alive and
// unchanged. It is null if there is no such value.
const SOut* FindOut(const std::vector<SOut>& out, int id) {
    for (const SOut& o : out)
        if (o.id == id && o.kind == kit::kItemValue) return &o;
    return nullptr;
}

// Local time in the form of an Exif date, 19 characters, with room for the NUL in the buffer. It
// is exact to the second only, so tests accept a stamp equal to the one taken before or after the
// work.
std::string NowStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[20];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

// The language object is a singleton that outlives each test. SetUp points it to the source tree's
// resources, and TearDown moves it to a path meant not to exist, so that no test leans on the
// setting of the one before.
class MetadataTagList : public ::testing::Test {
protected:
    void SetUp() override { CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources"); }
    void TearDown() override { CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language"); }

    // Reads the slots directly, before the write side has changed anything. The id is cast to int
    // before the minus so that the end marks come out negative even for an unsigned id. An empty
    // slot is left out.
    std::vector<int> Stored() const {
        std::vector<int> ids;
        for (size_t i = 0; i < tags.Size(); ++i)
            if (const SMetadataTag* t = tags.At(i)) ids.push_back(t->nKind == kit::kItemGroupEnd ? -int(t->nId) : int(t->nId));
        return ids;
    }

    // New for each test, as gtest builds a fixture per test. Tests that loop over cases make a
    // local list instead, so that no case sees the items of the last.
    CMetadataTagList tags;
};

constexpr int kTop = kit::kFormatJpegExif, kApp0 = kit::kSegmentApp0, kApp1 = kit::kSegmentApp1,
              kApp13 = kit::kSegmentApp13, kCom = kit::kSegmentCom, kExif = kit::kGroupExifIfd,
              kNote = kit::kGroupMakerNote, kJpeg = kit::kFormatJpeg;

TEST_F(MetadataTagList, ReadSideKeepsTheTopGroupWithoutItsEndOrTheApp1Size) {
    Feed(UpdateAddTagCallback, &tags,
         {Short(500, 1), Start(kTop), Start(kApp1), Short(kit::kItemApp1Size, 99), Start(0), Text(306, "x"), End(0),
          End(kApp1), End(kTop), Short(501, 2), Start(kTop), Short(502, 3)});
    // Item 500 comes before the top group and 501 after it, so both are dropped. A second start of
    // the same group does not reopen it, which is why 502 is missing too.
    EXPECT_EQ(Stored(), (std::vector<int>{kTop, kApp1, 0, 306, -0, -kApp1}));
    // Nothing to store still answers: the callback is the kit's.
    EXPECT_EQ(UpdateAddTagCallback(nullptr, 71, "", 1, 2, nullptr, 0, 0, 0), 0);
}

// A comment counts as empty with no bytes and also with a lone NUL. For a maker note the value of
// item 1 decides: with 0 an empty item 1000 removes the group, with 2 the group stays although
// that item is empty.
TEST_F(MetadataTagList, EmptyCommentsAndMakerNotesLoseTheirWholeGroup) {
    const struct {
        const char* what;
        std::vector<SItem> group;
        bool kept;
    } cases[] = {
        {"empty comment", {Start(kCom), Short(kit::kItemComSize, 0), Text(kCom, "", true), End(kCom)}, false},
        {"comment without bytes", {Start(kCom), Short(kit::kItemComSize, 0), {kCom, 2, kit::kTypeAscii}, End(kCom)}, false},
        {"comment", {Start(kCom), Short(kit::kItemComSize, 2), Text(kCom, "hi"), End(kCom)}, true},
        {"binary maker note without bytes", {Start(kNote), Short(1, 0), {1000, 2, kit::kTypeUndefined}, End(kNote)}, false},
        {"binary maker note", {Start(kNote), Short(1, 0), Bytes(1000, 6), End(kNote)}, true},
        {"maker note of another kind", {Start(kNote), Short(1, 2), {1000, 2, kit::kTypeUndefined}, End(kNote)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMetadataTagList list;
        // The group under test needs an open top group around it, since items outside one are not
        // stored.
        std::vector<SItem> walk = {Start(kTop), Start(kExif)};
        walk.insert(walk.end(), c.group.begin(), c.group.end());
        walk.push_back(End(kExif));
        Feed(UpdateAddTagCallback, &list, walk);
        // Kept: two starts, four items of the group and the end of kExif make 7. Dropped: only the
        // two starts and that end remain, 3.
        EXPECT_EQ(list.Size(), c.kept ? 7u : 3u);
        // The search begins at slot 2, past the start of kExif in slot 1, so it finds the end
        // mark: slot 6 behind a kept group, slot 2 when the group is gone.
        EXPECT_EQ(list.Find(kExif, 2), c.kept ? 6 : 2);
    }
}

TEST_F(MetadataTagList, AJpegWithoutExifGetsTheDefaultApp1AndTheDates) {
    const COleDateTime date(2023, 4, 5, 6, 7, 8);
    // The list is given a pointer to the date, so the date has to live until the walk has been
    // drained.
    tags.m_pDate = &date;
    Feed(UpdateAddTagCallback, &tags,
         {Start(kit::kFormatJpeg, "JPEG"), Start(kApp0), Short(200, 0x101), End(kApp0), End(kit::kFormatJpeg)},
         kit::kFormatJpeg);
    const std::string before = NowStamp();
    // The update asks for the Exif format once a date is given.
    const std::vector<SOut> out = Drain(UpdateNextTagCallback, &tags, kit::kFormatJpeg);
    const std::string after = NowStamp();
    // The new APP1 goes ahead of the file's APP0, directly behind the top start. The top group
    // itself changes from JPEG to Exif at both ends, so ids and names have to agree at front and
    // back.
    EXPECT_EQ(Ids(out), (std::vector<int>{kTop, kApp1, 59935, 59936, 0, 305, 306, kExif, 36867, 36868, -kExif, -0,
                                           -kApp1, kApp0, 200, -kApp0, -kTop}));
    EXPECT_EQ(out.front().name, "EXIF");
    EXPECT_EQ(out.back().name, "EXIF");
    EXPECT_EQ(tags.m_nFormat, uint32_t(kTop));
    // Five bytes, as the NUL after the four letters belongs to the value.
    EXPECT_EQ(FindOut(out, 59935)->data, (std::vector<uint8_t>{'E', 'x', 'i', 'f', 0}));
    EXPECT_EQ(FindOut(out, 305)->Text(), "Lumora Artdesk Image");
    EXPECT_EQ(FindOut(out, 305)->type, kit::kTypeAscii);
    const std::string stamp = FindOut(out, 306)->Text();
    EXPECT_TRUE(stamp == before || stamp == after) << stamp;
    // Both Exif dates get the caller's date, unlike 306, which gets the time of the update. The
    // count of 19 shows that they are written without a NUL.
    for (int id : {36867, 36868}) {
        EXPECT_EQ(FindOut(out, id)->Text(), "2023:04:05 06:07:08");
        EXPECT_EQ(FindOut(out, id)->count, 19);
    }
    // Handed out once: the walk is over.
    EXPECT_TRUE(Drain(UpdateNextTagCallback, &tags, kit::kFormatJpeg).empty());
}

TEST_F(MetadataTagList, DatesGoWhereTheFileHasThemAndAZeroDateChangesOnlyTheStamps) {
    // The file has 36868 but not 36867, so one walk covers both replacing a date and adding the
    // one that is absent. The top group has no end here; the write side supplies it.
    const std::vector<SItem> walk = {Start(kTop),  Start(kApp1), Start(0),   Text(305, "Old", true),
                                     Text(306, "2000:01:01 00:00:00", true), Start(kExif),
                                     Text(36868, "1999:09:09 09:09:09", true), End(kExif), End(0), End(kApp1)};
    // Zero and a negative value take the same path: the date pointer is set, so 305 and 306 are
    // still rewritten, but the Exif dates stay as they were.
    for (double value : {0.0, -3.0, 45000.5}) {
        SCOPED_TRACE(value);
        CMetadataTagList list;
        const COleDateTime date(value);
        list.m_pDate = &date;
        Feed(UpdateAddTagCallback, &list, walk);
        const std::vector<SOut> out = Drain(UpdateNextTagCallback, &list, kTop);
        EXPECT_EQ(FindOut(out, 305)->Text(), "Lumora Artdesk Image");
        EXPECT_NE(FindOut(out, 306)->Text(), "2000:01:01 00:00:00");
        if (value > 0) {
            // 45000.5 days after 30 December 1899 is noon of 15 March 2023.
            EXPECT_EQ(Ids(out), (std::vector<int>{kTop, kApp1, 0, 305, 306, kExif, 36867, 36868, -kExif, -0, -kApp1, -kTop}));
            EXPECT_EQ(FindOut(out, 36867)->Text(), "2023:03:15 12:00:00");
            EXPECT_EQ(FindOut(out, 36868)->Text(), "2023:03:15 12:00:00");
        } else {
            EXPECT_EQ(Ids(out), (std::vector<int>{kTop, kApp1, 0, 305, 306, kExif, 36868, -kExif, -0, -kApp1, -kTop}));
            // The trailing NUL came with the file's value. It is still there, which shows that the
            // item was not rewritten, since dates written by the update have none.
            EXPECT_EQ(FindOut(out, 36868)->Text(), std::string("1999:09:09 09:09:09") + '\0');
        }
    }
}

TEST_F(MetadataTagList, IptcGroupReplacesTheFilesInPlaceOrFollowsApp1) {
    CIptcEntryList entries;
    entries.Add(25, "new");
    // Id 1 leaves no item in the group expected below: an entry without a name is skipped and does
    // not stop the entries after it.
    entries.Add(1, "no name for this one");
    entries.Add(120, "a caption");
    const std::vector<SItem> app0 = {Start(kApp0), Short(200, 0x101), End(kApp0)};
    const std::vector<SItem> app1 = {Start(kApp1), Start(0), Text(271, "Maker", true), End(0), End(kApp1)};
    const std::vector<SItem> app13 = {Start(kApp13), Short(kit::kItemApp13Size, 30), Start(1028), Start(7168),
                                      Start(2), Text(25, "old"), End(2), End(7168), End(1028), End(kApp13)};
    const std::vector<SItem> com = {Start(kCom), Short(kit::kItemComSize, 2), Text(kCom, "hi"), End(kCom)};
    // The id 1028 appears twice but is closed once, so only one of the two opens a group. The ends
    // mirror the nesting: 2, 7168, 1028, then kApp13.
    const std::vector<int> group = {kApp13, 60237, 59915, 1028, 1028, 7168, 2, 0, 25, 120, -2, -7168, -1028, -kApp13};
    // The place is chosen in steps: where the old APP13 stood, else behind APP1, else behind APP0,
    // else first in the top group. In all four cases the comment segment follows the new group.
    const struct {
        const char* what;
        std::vector<std::vector<SItem>> segments;
        std::vector<int> before, after;  // the ids around the new group
    } cases[] = {
        {"in place of the old group", {app0, app1, app13, com}, {kJpeg, kApp0, 200, -kApp0, kApp1, 0, 271, -0, -kApp1},
         {kCom, 60254, kCom, -kCom, -kJpeg}},
        {"after APP1", {app0, app1, com}, {kJpeg, kApp0, 200, -kApp0, kApp1, 0, 271, -0, -kApp1},
         {kCom, 60254, kCom, -kCom, -kJpeg}},
        {"after APP0", {app0, com}, {kJpeg, kApp0, 200, -kApp0}, {kCom, 60254, kCom, -kCom, -kJpeg}},
        {"first", {com}, {kJpeg}, {kCom, 60254, kCom, -kCom, -kJpeg}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMetadataTagList list;
        list.m_pIptc = &entries;
        // No end of the top group is fed, yet each expected list closes with -kJpeg, which the
        // write side adds.
        std::vector<SItem> walk = {Start(kit::kFormatJpeg)};
        for (const auto& s : c.segments) walk.insert(walk.end(), s.begin(), s.end());
        Feed(UpdateAddTagCallback, &list, walk, kit::kFormatJpeg);
        const std::vector<SOut> out = Drain(UpdateNextTagCallback, &list, kit::kFormatJpeg);
        std::vector<int> expected = c.before;
        expected.insert(expected.end(), group.begin(), group.end());
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(Ids(out), expected);
        // The first case holds an old 25 with the text "old". FindOut takes the first match, so
        // together with the exact id list this shows that the old entry is gone.
        EXPECT_EQ(FindOut(out, 25)->Text(), "new");
        // The entries were added with an id and a text only, so the names have to be looked up
        // from the ids on the way out.
        EXPECT_EQ(FindOut(out, 25)->name, "Keywords");
        EXPECT_EQ(FindOut(out, 120)->name, "Caption/Abstract");
        EXPECT_EQ(FindOut(out, 59915)->Text(), "Photoshop 3.0");
        // Without an Exif date the file keeps its format and gets no APP1.
        EXPECT_EQ(list.m_nFormat, uint32_t(kit::kFormatJpeg));
    }
}

TEST_F(MetadataTagList, TiffIptcGoesIntoTheFirstDirectory) {
    CIptcEntryList entries;
    entries.Add(25, "k");
    // These are the 13 items of the whole group, with its start and end marks. The TagCount check
    // below expects the same number, so both must change together if an entry is added.
    const std::vector<int> group = {34377, 34377, 34377, 1028, 1028, 7168, 2, 0, 25, -2, -7168, -1028, -34377};
    // Format 74 ends up with an Exif directory in each case, and the group stands right before it.
    // Format 40 gets none, so the group goes last in directory 0, behind the 40965 subgroup and
    // before the directory's end.
    const struct {
        const char* what;
        int format;
        std::vector<SItem> walk;
        std::vector<int> before, after;
    } cases[] = {
        {"before the Exif directory", 74, {Start(74), Start(0), Short(256, 8), Start(kExif), End(kExif), End(0)},
         {74, 0, 256}, {kExif, -kExif, -0, -74}},
        // An Exif file without one gets an Exif directory, and the group goes before it.
        {"before the added Exif directory", 74, {Start(74), Start(0), Short(256, 8), End(0)}, {74, 0, 256},
         {kExif, -kExif, -0, -74}},
        {"at the end of a directory without Exif", 40,
         {Start(40), Start(0), Short(256, 8), Start(40965), Short(0, 1), End(40965), End(0)},
         {40, 0, 256, 40965, 0, -40965}, {-0, -40}},
        {"in place of the old resources", 74,
         {Start(74), Start(0), Short(256, 8), Start(34377), Short(34377, 1), Start(1028), End(1028), End(34377),
          Start(kExif), End(kExif), End(0)},
         {74, 0, 256}, {kExif, -kExif, -0, -74}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMetadataTagList list;
        list.m_pIptc = &entries;
        Feed(UpdateAddTagCallback, &list, c.walk, c.format);
        const std::vector<SOut> out = Drain(UpdateNextTagCallback, &list, c.format);
        std::vector<int> expected = c.before;
        expected.insert(expected.end(), group.begin(), group.end());
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(Ids(out), expected);
        // Starts at 0 so that a walk without a TagCount item fails the check. The value is copied
        // out bytewise because the buffer need not be aligned for a uint32_t.
        uint32_t count = 0;
        for (const SOut& o : out)
            if (o.name == "TagCount") std::memcpy(&count, o.data.data(), 4);
        EXPECT_EQ(count, 13u);
    }
}

TEST_F(MetadataTagList, SlotsAndTheEmptyList) {
    EXPECT_TRUE(tags.IsEmpty());
    // An empty list hands out nothing at all, not even the end of a top group.
    EXPECT_TRUE(Drain(UpdateNextTagCallback, &tags, kTop).empty());
    Feed(UpdateAddTagCallback, &tags, {Start(kTop), Text(305, "a"), Text(305, "b")});
    // The second argument is the slot to start from, and that slot is included: from 2 the search
    // finds slot 2 itself. A start at or past the size of 3 gives -1.
    EXPECT_EQ(tags.Find(305, 0), 1);
    EXPECT_EQ(tags.Find(305, 2), 2);
    EXPECT_EQ(tags.Find(305, 3), -1);
    EXPECT_EQ(tags.Find(305, 99), -1);
    // SetTag overwrites slots that exist and does not append. With slots 0 to 2 filled, 3 is
    // already out of range.
    EXPECT_FALSE(tags.SetTag(3, "x", 1, 2, nullptr, 28, 0, 0));
    EXPECT_FALSE(tags.SetTag(-1, "x", 1, 2, nullptr, 28, 0, 0));
    const BYTE text[] = {'z', 'z'};
    EXPECT_TRUE(tags.SetTag(2, "Zed", 7, 2, text, 28, 2, 0));
    EXPECT_EQ(tags.At(2)->DataSize(), 2u);
    // A type without a size keeps no bytes, whatever the count says.
    EXPECT_TRUE(tags.SetTag(2, "Zed", 7, 2, text, 99, 2, 0));
    // The bytes set by the call before are gone as well, so a replaced slot keeps nothing of its
    // old data.
    EXPECT_EQ(tags.At(2)->pData, nullptr);
    const char* name = nullptr;
    int v = 0;
    BYTE* data = nullptr;
    // The null stands where the count is returned; the call answers 0, which ends a walk. One
    // variable serves for all the other numbers because their values are not looked at.
    EXPECT_EQ(UpdateNextTagCallback(&tags, kTop, &name, &v, &v, &data, &v, nullptr, &v), 0);
    EXPECT_EQ(UpdateNextTagCallback(nullptr, kTop, &name, &v, &v, &data, &v, &v, &v), 0);
}

// ---- Rotation ----

TEST_F(MetadataTagList, RotationKeepsTheRebuiltSegmentsAndResetsOrientation) {
    // Taken once, ahead of both passes. Only the first pass, with Exif, compares a stamp, so the
    // second cannot fail by running late.
    const std::string before = NowStamp();
    for (const bool exif : {true, false}) {
        SCOPED_TRACE(exif);
        SMetadataItemArray array;
        SMetadataWriteHolder holder;
        // The callbacks receive only the holder, so the items fed in and the items drained meet in
        // this array.
        holder.pArray = &array;
        const int top = exif ? kTop : kit::kFormatJpeg;
        // The two items with id 9 lie outside the top group, one at each end of the walk, and
        // neither may come back. APP0 must not come back either.
        std::vector<SItem> walk = {Short(9, 9), Start(top), Start(kApp0), Short(200, 0x101), End(kApp0)};
        if (exif) {
            walk.insert(walk.end(),
                        {Start(kApp1), Short(kit::kItemApp1Size, 50), Start(0), Short(274, 6),
                         Text(306, "2001:01:01 01:01:01", true), Start(kExif), Text(36867, "2001:01:01 01:01:0"),
                         Start(kNote), Short(1, 0), {1000, 2, kit::kTypeUndefined}, End(kNote), Start(40965),
                         Text(1, "R98"), Text(306, "2001:01:01 01:01:0"), End(40965), End(kExif), End(0),
                         End(kApp1)});
        }
        walk.insert(walk.end(), {Start(kApp13), Start(7168), Text(25, "kw"), End(7168), End(kApp13), Start(kCom),
                                 Text(kCom, "hello"), End(kCom), Start(kit::kSegmentApp12), Bytes(kit::kSegmentApp12, 4),
                                 End(kit::kSegmentApp12), End(top), Short(9, 9)});
        Feed(RotateAddItemCallback, &holder, walk, top);
        // The call takes no argument, so the state it resets lies outside the holder and the
        // array. It comes after the last item is added and before the first is asked for.
        ResetRotateState();
        const std::vector<SOut> out = Drain(RotateNextItemCallback, &holder, top);
        std::vector<int> expected = {top};
        if (exif)
            expected.insert(expected.end(), {kApp1, 0, 274, 306, kExif, 36867, 40965, 1, 306, -40965, -kExif, -0, -kApp1});
        // APP13 and the comment come through whole, while APP12 is dropped. Unlike the APP1 size
        // and the maker note, these segments are fed in both passes.
        expected.insert(expected.end(), {kApp13, 7168, 25, -7168, -kApp13, kCom, kCom, -kCom, -top});
        EXPECT_EQ(Ids(out), expected);
        if (exif) {
            // Orientation 6 becomes 1, here as the two bytes of a little-endian SHORT.
            EXPECT_EQ(FindOut(out, 274)->data, (std::vector<uint8_t>{1, 0}));
            const std::string stamp = FindOut(out, 306)->Text();
            EXPECT_TRUE(stamp.substr(0, 19) == before || stamp.substr(0, 19) == NowStamp()) << stamp;
            // The file's value had 19 characters and a NUL. The stamp replaces the characters, and
            // the length of 20 stays.
            EXPECT_EQ(stamp.size(), 20u);
            // 18 characters: no stamp of the rotation's time.
            EXPECT_EQ(out[out.size() - 14].Text(), "2001:01:01 01:01:0");
            EXPECT_EQ(out[out.size() - 14].id, 306);
        }
        // Releases the items while the array is still in scope and leaves it empty.
        FreeRotateItems(&array);
        EXPECT_TRUE(array.items.empty());
    }
    // Without an array the callbacks do nothing.
    SMetadataWriteHolder empty;
    EXPECT_EQ(RotateAddItemCallback(&empty, kTop, "", kTop, 1, nullptr, 0, 0, 0), 0);
    EXPECT_TRUE(Drain(RotateNextItemCallback, &empty, kTop).empty());
    ResetRotateState();
}

// The rotation stamps its time into a DateTime of 19 characters or more, and
// keeps a shorter one as it was.
TEST_F(MetadataTagList, RotationStampsDateTimesOfNineteenCharactersOrMore) {
    // The length that decides includes the NUL. In the last case 18 characters and a NUL make 19
    // bytes, so it is stamped, and the stamp fills all 19 bytes, the NUL's place too.
    const struct {
        std::string value;
        bool terminated;
        bool stamped;
    } cases[] = {{"2001:01:01 01:01:0", false, false},
                 {"2001:01:01 01:01:01", false, true},
                 {"2001:01:01 01:01:01", true, true},
                 {"2001:01:01 01:01:0", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.size() + (c.terminated ? 1 : 0));
        SMetadataItemArray array;
        SMetadataWriteHolder holder;
        holder.pArray = &array;
        const std::string before = NowStamp();
        Feed(RotateAddItemCallback, &holder,
             {Start(kTop), Start(kApp1), Short(kit::kItemApp1Size, 50), Start(0), Text(306, c.value, c.terminated),
              End(0), End(kApp1), End(kTop)},
             kTop);
        ResetRotateState();
        const std::vector<SOut> out = Drain(RotateNextItemCallback, &holder, kTop);
        const SOut* stamp = FindOut(out, 306);
        ASSERT_NE(stamp, nullptr);
        // Cuts off the NUL that the 20-byte value carries behind the stamp, so that all stamped
        // cases compare with the 19 characters of NowStamp.
        const std::string text = stamp->Text().substr(0, 19);
        if (c.stamped) {
            EXPECT_TRUE(text == before || text == NowStamp()) << text;
        } else {
            EXPECT_EQ(stamp->Text(), c.value);
        }
        FreeRotateItems(&array);
        ResetRotateState();
    }
}

TEST_F(MetadataTagList, OleDatesTakeApartToTheirFields) {
    // The whole part counts days from 30 December 1899 and the fraction is the time of day: 2.25
    // is two days on, at a quarter of a day, 06:00. Days 60 and 61 are 28 February and 1 March, as
    // 1900 had no leap day. The last value is 0.99999 of a day, about 86399.1 seconds, and comes
    // out as 23:59:59.
    const struct {
        double value;
        const char* text;
    } cases[] = {{1.0, "1899:12:31 00:00:00"}, {2.25, "1900:01:01 06:00:00"}, {45000.5, "2023:03:15 12:00:00"},
                 {60.0, "1900:02:28 00:00:00"}, {61.0, "1900:03:01 00:00:00"}, {2958465.99999, "9999:12:31 23:59:59"}};
    for (const auto& c : cases) {
        std::tm fields{};
        ASSERT_TRUE(COleDateTime(c.value).GetFields(fields)) << c.value;
        char text[20];
        std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &fields);
        EXPECT_STREQ(text, c.text) << c.value;
    }
    std::tm fields{};
    // Zero and negative values are refused, so day 0 itself has no fields. 2958466 would be the
    // first day of the year 10000, one past the last day accepted.
    for (double bad : {0.0, -1.0, 2958466.0}) EXPECT_FALSE(COleDateTime(bad).GetFields(fields)) << bad;
    EXPECT_DOUBLE_EQ(COleDateTime(2023, 3, 15, 12, 0, 0).m_dt, 45000.5);
}

}  // namespace
