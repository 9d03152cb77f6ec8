// The kit metadata write: the pre-order item list an Exif tree, IPTC
// datasets and a comment become, and how the next-item and value callbacks
// hand it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "metadata/ExifWriteCB.h"
#include "metadata/tests/ExifTestSupport.h"
#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using exif_detail::StoreHandle;
using exif_detail::TRecordLock;
using exif_test::BlockWith;

// Stores text as an Exif string with its closing NUL, and the count includes that NUL: "Ann"
// becomes four bytes with nCount 4. bPresent has to be set as well, since the record starts out
// zero-filled and would otherwise still mark the field as absent.
void SetText(SExifVarField& field, const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    QmmHandle block = BlockWith(bytes);
    StoreHandle(field.hData, block);
    field.nCount = static_cast<uint32_t>(bytes.size());
    field.bPresent = 1;
}

// A tree with IFD0 texts and resolution, an Exif IFD with a maker note of
// two entries, a GPS IFD and a thumbnail resolution.
QmmHandle MakeTree() {
    // Zero-filling marks each field that is not set below as absent, so the expected walk lists
    // just the values filled in here, plus what the write call itself adds.
    QmmHandle main = BlockWith(std::vector<uint8_t>(sizeof(SExifMain), 0));
    // This lock lasts until the function returns, because the Exif, GPS and thumbnail records are
    // linked in through it further down. The sub-records are locked in inner scopes that end
    // before their handles are stored in the parent.
    TRecordLock<SExifMain> m(main.Get());
    SetText(m->Make, "Maker");
    SetText(m->Artist, "Ann");
    m->XResolution = {1, {{72, 1}}};
    QmmHandle sub = BlockWith(std::vector<uint8_t>(sizeof(SExifSub), 0));
    {
        TRecordLock<SExifSub> s(sub.Get());
        s->FNumber = {1, {{28, 10}}};
        const uint16_t iso = 200;
        // The value goes in as raw bytes, low byte first: 200 becomes 0xC8, 0x00.
        QmmHandle isoBlock = BlockWith({uint8_t(iso & 0xFF), uint8_t(iso >> 8)});
        StoreHandle(s->ISOSpeedRatings.hData, isoBlock);
        s->ISOSpeedRatings.nCount = 1;
        s->ISOSpeedRatings.bPresent = 1;
        QmmHandle note = BlockWith(std::vector<uint8_t>(sizeof(SExifMakerNote), 0));
        {
            TRecordLock<SExifMakerNote> n(note.Get());
            n->MakerNoteKind = {1, {2}};
            // The entry array is built in ordinary memory and turned into a block afterwards. Both
            // data handles must be in it before that, because the block is made from the array's
            // bytes as they stand at that moment.
            std::vector<uint8_t> entries(2 * sizeof(SExifMakerNoteEntry), 0);
            auto* e = reinterpret_cast<SExifMakerNoteEntry*>(entries.data());
            std::strcpy(e[0].szName, "SHORT");
            e[0].nTag = 7, e[0].nType = 3, e[0].nCount = 1, e[0].nSize = 2, e[0].nReserved = 0;
            std::strcpy(e[1].szName, "BadType");
            // Type 99 is not a TIFF field type. The JPEG walk expects SHORT:7 inside group 1001
            // and nothing for this entry, so nItems counts two while one is handed out.
            e[1].nTag = 8, e[1].nType = 99, e[1].nCount = 1, e[1].nSize = 1;
            QmmHandle v0 = BlockWith({5, 0}), v1 = BlockWith({1});
            StoreHandle(e[0].hData, v0);
            StoreHandle(e[1].hData, v1);
            QmmHandle items = BlockWith(entries);
            StoreHandle(n->hItems, items);
            n->nItems = 2;
        }
        StoreHandle(s->hMakerNote, note);
    }
    StoreHandle(m->hExifSub, sub);
    QmmHandle gps = BlockWith(std::vector<uint8_t>(sizeof(SExifGPS), 0));
    {
        TRecordLock<SExifGPS> g(gps.Get());
        g->GPSLatitudeRef = {1, {'N', 0}};
        // 51 degrees, 30 minutes and 0 seconds, which exiftool reports as 51 + 30/60 = 51.5 in the
        // last test.
        g->GPSLatitude = {1, {{51, 1}, {30, 1}, {0, 1}}};
    }
    StoreHandle(m->hGPS, gps);
    QmmHandle thumb = BlockWith(std::vector<uint8_t>(sizeof(SExifThumbRes), 0));
    {
        TRecordLock<SExifThumbRes> t(thumb.Get());
        // 96 differs from the 72 in IFD0, so the tests can tell which of the two resolutions they
        // were given.
        t->XResolution = {1, {{96, 1}}};
    }
    StoreHandle(m->hThumbRes, thumb);
    return main;
}

// Drains the holder through the next-item callback until it returns 0, so a second walk would find
// nothing left. An opening group is written with "+", a closing one with "-" and a plain value
// bare, each followed by its id; an item without a name shows as "?".
std::vector<std::string> Walk(SMetadataWriteHolder& holder) {
    std::vector<std::string> out;
    const char* name;
    int id, kind, type, count, flag;
    BYTE* data;
    while (MetadataNextItemCallback(&holder, 0, &name, &id, &kind, &data, &type, &count, &flag))
        out.push_back(std::string(kind == 1 ? "+" : kind == 3 ? "-" : "") + (name ? name : "?") + ":" +
                      std::to_string(id));
    return out;
}

class ExifWriteCB : public kff_test::CImagingKitTest {};

TEST_F(ExifWriteCB, JpegWalkIsPreOrderWithSegmentsIptcAndComment) {
    QmmHandle tree = MakeTree();
    CIptcEntryList iptc;
    iptc.Add(120, "Caption");
    // 2100 characters, chosen to exceed the 2000 at which the item's bytes are cut.
    iptc.Add(25, CString(std::string(2100, 'k').c_str()));
    // A dataset number without a known name is still handed out, and appears in the walk as
    // "?:999".
    iptc.Add(999, "no name");
    SMetadataWriteHolder holder;
    holder.pIptc = &iptc;
    ASSERT_FALSE(SetMetadataWriteCallbacks(tree, "A comment", &holder, 71).IsError());
    ASSERT_NE(holder.pArray, nullptr);
    EXPECT_EQ(kit::GetState().callbacks.metaNext, &MetadataNextItemCallback);
    // The item bytes of the long keyword stop at 2000.
    bool cut = false;
    for (const SMetadataItem& item : holder.pArray->items)
        if (item.nId == 25) cut = item.nCount == 2000;
    EXPECT_TRUE(cut);
    // The size has to be taken before the walk, since handing out the items brings it down to 0.
    const uint32_t size = GetMetadataItemsSize(holder.pArray);
    EXPECT_GT(size, 2000u);
    // Datetime and RecordVersion appear although the test never set them. Values follow the
    // writer's own order rather than tag order, as GPSLatitude:2 before GPSLatitudeRef:1 shows,
    // while the IPTC datasets keep the order in which they were added.
    const std::vector<std::string> expected = {
        "+EXIF:71", "+APP1:65505", "EXIF_HEADER:59935", "TIF_HEADER:59936", "+IFD:0", "Datetime:306", "Make:271",
        "Artist:315", "XResolution:282", "+IFD:34665", "FNumber:33437", "ISOSpeedRatings:34855", "+IFD:37500",
        "MakerNoteType:1", "+IFD:1001", "SHORT:7", "-IFD:1001", "-IFD:37500", "-IFD:34665", "+IFD:34853",
        "GPSLatitude:2", "GPSLatitudeRef:1", "-IFD:34853", "-IFD:0", "+IFD:1", "XResolution:282", "-IFD:1",
        "-APP1:65505", "+APP13:65517", "APP13_DATASIZE:60237", "PHOTOSHOP_HEADER:59915",
        "+PhotoshopImageResource:1028", "PhotoshopImageResourceSize:1028", "+IPTC:7168", "+IPTC_RECORD:2",
        "RecordVersion:0", "Caption/Abstract:120", "Keywords:25", "?:999", "-IPTC_RECORD:2", "-IPTC:7168",
        "-PhotoshopImageResource:1028", "-APP13:65517", "+COM:65534", "COM_DATASIZE:60254", "Comment:65534",
        "-COM:65534", "-EXIF:71"};
    EXPECT_EQ(Walk(holder), expected);
    EXPECT_EQ(GetMetadataItemsSize(holder.pArray), 0u);  // all handed out
    {
        TRecordLock<SExifMain> m(tree.Get());
        // The write call stamps the date into the caller's own tree, not just into the item list.
        // Nineteen characters fit the form 2004:02:29 13:45:07.
        EXPECT_EQ(m->DateTime.bPresent, 1u);
        EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(m->DateTime.value)), 19u);
    }
    ResetMetadataWriteCallbacks(&holder.pArray);
    EXPECT_EQ(holder.pArray, nullptr);
    EXPECT_EQ(kit::GetState().callbacks.metaNext, nullptr);
    FreePrimary(tree);
}

TEST_F(ExifWriteCB, TiffWalkKeepsIptcInsideIfd0AndLeavesJpegItemsOut) {
    QmmHandle tree = MakeTree();
    CIptcEntryList iptc;
    iptc.Add(120, "Caption");
    SMetadataWriteHolder holder;
    holder.pIptc = &iptc;
    SetMetadataWriteCallbacks(tree, "ignored", &holder, 74);
    const std::vector<std::string> walk = Walk(holder);
    // Stops the test here if the walk is too short, because the next lines index into it.
    ASSERT_GE(walk.size(), 3u);
    EXPECT_EQ(walk[0], "+EXIF:74");
    EXPECT_EQ(walk[1], "+IFD:0");
    for (const char* absent : {"+APP1:65505", "EXIF_HEADER:59935", "+IFD:1", "+COM:65534", "+APP13:65517"})
        EXPECT_EQ(std::count(walk.begin(), walk.end(), absent), 0) << absent;
    const auto resources = std::find(walk.begin(), walk.end(), "+PhotoshopResources:34377");
    const auto exifIfd = std::find(walk.begin(), walk.end(), "+IFD:34665");
    // If the resources item were missing, find would return the end iterator and this comparison
    // would fail too, so it checks presence as well as order.
    EXPECT_LT(resources, exifIfd);  // inside IFD0, before the sub-IFDs
    ResetMetadataWriteCallbacks(&holder.pArray);
    FreePrimary(tree);

    // No tree: nothing made, nothing registered.
    QmmHandle none;
    SMetadataWriteHolder empty;
    // An empty tree handle counts as success, even with a comment supplied.
    EXPECT_FALSE(SetMetadataWriteCallbacks(none, "x", &empty, 71).IsError());
    EXPECT_EQ(empty.pArray, nullptr);
    EXPECT_EQ(kit::GetState().callbacks.metaNext, nullptr);
    EXPECT_EQ(GetMetadataItemsSize(nullptr), 0u);
}

TEST_F(ExifWriteCB, ValueCallbackHandsOutEachResolutionOnceAndThenTheThumbnails) {
    QmmHandle tree = MakeTree();
    SMetadataWriteHolder holder;
    SetMetadataWriteCallbacks(tree, "", &holder, 71);
    BYTE* data = nullptr;
    int type = 0, count = 0;
    // Outside every group nothing is answered.
    EXPECT_EQ(MetadataValueCallback(&holder, 0, 0, 282, 2, nullptr, 0, 0, 0, &data, &type, &count), 0);
    // Kind 1 opens a group. The same request for 282 that was refused just before is answered from
    // here on.
    MetadataValueCallback(&holder, 0, 0, 0, 1, nullptr, 0, 0, 0, &data, &type, &count);
    ASSERT_EQ(MetadataValueCallback(&holder, 0, 0, 282, 2, nullptr, 0, 0, 0, &data, &type, &count), 1);
    // The callback returns a plain byte pointer, so the rational is copied out rather than read in
    // place, which assumes nothing about alignment.
    tagRational r;
    std::memcpy(&r, data, sizeof(r));
    EXPECT_EQ(r.numerator, 72u);
    ASSERT_EQ(MetadataValueCallback(&holder, 0, 0, 282, 2, nullptr, 0, 0, 0, &data, &type, &count), 1);
    std::memcpy(&r, data, sizeof(r));
    EXPECT_EQ(r.numerator, 96u);
    // The main and thumbnail resolutions have both been used up, so a third identical request gets
    // nothing.
    EXPECT_EQ(MetadataValueCallback(&holder, 0, 0, 282, 2, nullptr, 0, 0, 0, &data, &type, &count), 0);
    EXPECT_EQ(MetadataValueCallback(&holder, 0, 0, 282, 2, nullptr, 0, 0, 1, &data, &type, &count), 0);
    EXPECT_EQ(MetadataValueCallback(nullptr, 0, 0, 282, 2, nullptr, 0, 0, 0, &data, &type, &count), 0);
    // Tag 271 does have a value in this tree, yet this callback still answers 0.
    EXPECT_EQ(NoMetadataValueCallback(&holder, 0, 0, 271, 2, nullptr, 0, 0, 0, &data, &type, &count), 0);
    ResetMetadataWriteCallbacks(&holder.pArray);
    FreePrimary(tree);
}

TEST_F(ExifWriteCB, KitErrorsMapToCodes) {
    EXPECT_FALSE(MapImageGearError(0).IsError());
    struct Case {
        int kit, code;
    } cases[] = {{-1000, 102}, {-2113, 100}, {-2110, 103}, {-2413, 103}, {-3443, 211}, {-3440, 201},
                   {-3442, 204}, {-4100, 202}, {-4002, 101}, {-9999, 203}};
    for (const Case& c : cases) {
        // Clearing first leaves exactly one record in the list, matching the count of 1 passed to
        // the mapping, so an earlier case cannot decide the result.
        KitErrorListClear();
        KitErrorRecordAdd("test", 1, c.kit, 0, 0);
        EXPECT_EQ(MapImageGearError(1).GetCode(), c.code) << c.kit;
    }
    // The error list belongs to the kit and outlives the loop, so the last record is removed here.
    KitErrorListClear();
}

}  // namespace

namespace {

// What the kit writes from the items, read back by exiftool: Exif, IPTC and comment.
TEST_F(ExifWriteCB, KitJpegFromTheItemsReadsBackInExiftool) {
    kff_test::CTempDir dir;
    QmmHandle tree = MakeTree();
    CIptcEntryList iptc;
    iptc.Add(120, "A caption");
    iptc.Add(25, "kelm");
    iptc.Add(80, "Ann Byline");
    SMetadataWriteHolder holder;
    holder.pIptc = &iptc;
    // Registration must come before the save, as the kit collects the metadata through these
    // callbacks while writing, and the reset must wait until the save is done. The format number
    // 71 is the same in both calls.
    SetMetadataWriteCallbacks(tree, "The comment", &holder, 71);
    HIGEAR image = 0;
    ASSERT_EQ(KitImageCreate(32, 16, 24, 0, 0, &image), 0);
    const std::string path = dir.File("items.jpg");
    EXPECT_EQ(KitSaveFile(image, path.c_str(), 71, 1, 1), 0);
    KitImageDelete(image);
    ResetMetadataWriteCallbacks(&holder.pArray);
    // With -n exiftool prints plain numbers, so 28/10 reads as 2.8. XResolution must be the 72 of
    // IFD0 and not the thumbnail's 96.
    EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/exiftool -n -s -s -Make -Artist -XResolution -FNumber "
                                       "-ISO -GPSLatitude -Caption-Abstract -Keywords -By-line -Comment " +
                                       path),
              "Make: Maker\nArtist: Ann\nXResolution: 72\nFNumber: 2.8\nISO: 200\nGPSLatitude: 51.5\n"
              "Caption-Abstract: A caption\nKeywords: kelm\nBy-line: Ann Byline\nComment: The comment\n");
    FreePrimary(tree);
}

}  // namespace
