// Block 10, the extended data: its fields from the format's numbers both
// ways, the Exif tree through the library's parser and serialiser, the
// ColorSpace the profile writer stamps, and hostile fields dropped while the
// block still succeeds.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/host/ImageRecords.h"
#include "metadata/CExif.h"
#include "metadata/ExifPrimary.h"
#include "metadata/ExifTree.h"
#include "metadata/MetaDataRead.h"
#include "metadata/exifWrite.h"
#include "native/lmdr.h"
#include "native/lmdw.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/memory/LockedBlock.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

class LmdExtended : public CColorManagerTest {};

// A tree with IFD0 and Exif sub-record fields.
QmmHandle SampleTree() {
    CExif exif;
    unsigned char make[] = "Kelm";
    unsigned char* p = make;
    EXPECT_FALSE(exif.PutMake(p, sizeof make).IsError());
    const uint16_t orientation = 6;
    EXPECT_FALSE(exif.PutOrientation(&orientation).IsError());
    const tagRational exposure = {1, 250};
    EXPECT_FALSE(exif.PutExposureTime(&exposure).IsError());
    QmmHandle tree;
    EXPECT_FALSE(exif.CopyExifMain(tree).IsError());
    return tree;
}

// The serialised form of a tree: what field 3 stores.
Bytes Serialised(QmmHandle& tree) {
    QmmHandle out;
    uint32_t size = 0;
    EXPECT_FALSE(WriteExifBlock(out, tree, size, false).IsError());
    CLockedBlock lock(out);
    return lock ? Bytes(lock.Data(), lock.Data() + size) : Bytes();
}

struct SEntry {
    uint32_t a, b, c;
    bool operator==(const SEntry&) const = default;
};

struct SDecoded {
    QuorErrorCode code = eErrNone;
    bool gotInfo = false;
    SExtendedInfo info;
    std::vector<SEntry> entries;
    Bytes exif;  // the delivered tree, serialised; empty: none
    uint16_t colorSpace = 0;
    SDecodeReport report{};
    int lists = 0;  // metadata lists delivered
    std::vector<SMetadataListItem> items;
};

SDecoded Decode(const Bytes& bytes, bool wantImage = true, bool wantExtended = false) {
    SDecoded d;
    CTestHost host;
    CBytesFile file(bytes);
    host.Request().pFile = &file;
    CollectWarnings(host, d.report);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, wantImage);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantExtendedData, wantExtended);
    host.On(&tSFILECALLBACKS::lpfnPutExtendedInfo, [&](SExtendedInfo* x) {
                d.gotInfo = true;
                d.info = *x;
                QmmHandle entries;
                entries.Attach(x->hExtEntries);  // the record's entries pass to the host
                x->hExtEntries = nullptr;
                d.info.hExtEntries = nullptr;
                CLockedBlock lock(entries);
                for (uint32_t i = 0; lock && i < x->nExtEntryCount; ++i) {
                    SExtendedEntry e;
                    std::memcpy(&e, lock.Data() + i * sizeof e, sizeof e);
                    d.entries.push_back({e.dwValue0, e.dwValue1, e.dwValue2});
                }
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutExifData, [&](IBinAccessor* t) {
                QmmHandle tree(t);
                d.exif = Serialised(tree);
                QmmHandle copy;
                CopyPrimary(tree, copy);
                CExif exif(copy);
                (void)exif.GetColorSpace(&d.colorSpace);
                // The host that accepts the tree owns it.
                FreePrimary(tree);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutMetadataObject, [&](void* list) {
                ++d.lists;
                d.items = static_cast<CMetadataItemList*>(list)->m_items;
                return CErrorAutoThrow();
            });
    d.code = DecodeLMD(&host.Request()).GetCode();
    EXPECT_EQ(host.LeakReport(), "");
    return d;
}

// What the writer's host hands for block 10.
struct SHostData {
    int32_t index = -1;
    uint32_t values[4] = {};
    std::vector<SEntry> entries;
    bool exif = false;
    bool embedProfile = false;
    CMetadataItemList* items = nullptr;  // the host's list
};

Bytes Encode(const SHostData& h, uint16_t version = 8) {
    CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, version, 9, LayerAttributes(24, false, 16777216, 0));
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [&](SEncodeParms* p) {
                p->nVersion = version;
                p->nCompression = 9;
                p->bEmbedProfile = h.embedProfile;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetExtendedInfo, [&](SExtendedInfo* x) {
                x->nTransparentIndex = h.index;
                x->dwExtValue0 = h.values[0];
                x->dwExtValue1 = h.values[1];
                x->dwExtValue2 = h.values[2];
                x->dwExtValue3 = h.values[3];
                if (!h.entries.empty()) {
                    QmmHandle block = _QMM_GlobalAlloc(GHND, h.entries.size() * sizeof(SExtendedEntry), QMM_HERE);
                    CLockedBlock lock(block);
                    for (size_t i = 0; i < h.entries.size(); ++i) {
                        const SExtendedEntry e = {h.entries[i].a, h.entries[i].b, h.entries[i].c};
                        std::memcpy(lock.Data() + i * sizeof e, &e, sizeof e);
                    }
                    x->nExtEntryCount = uint32_t(h.entries.size());
                    x->hExtEntries = block.Detach();
                }
                return CErrorAutoThrow();
            });
    if (h.exif)
        host.On(&tSFILECALLBACKS::lpfnGetExifData, [](QmmHandle* out) {
                    *out = SampleTree();
                    return CErrorAutoThrow();
                });
    if (h.items)
        host.On(&tSFILECALLBACKS::lpfnGetMetadataObject, [&](void** out) {
                    *out = h.items;
                    return CErrorAutoThrow();
                });
    EXPECT_EQ(EncodeLMD(&host.Request()).GetCode(), eErrNone);
    EXPECT_EQ(host.LeakReport(), "");
    return kff_test::ReadBytes(path);
}

// Block 10 of a written document (its whole bytes), or nothing.
Bytes ExtendedBlockOf(const Bytes& file) {
    for (size_t at = 36; at + 10 <= file.size();) {
        const size_t length = LoadLE32(&file[at + 6]);
        if (file[at + 4] == 10 && file[at + 5] == 0) return Bytes(file.begin() + long(at), file.begin() + long(at + 10 + length));
        at += 10 + length;
    }
    return {};
}

Bytes Field14(uint32_t a, uint32_t b, uint32_t c, uint16_t d) {
    Bytes b14;
    Put32(b14, a);
    Put32(b14, b);
    Put32(b14, c);
    Put16(b14, d);
    return b14;
}
Bytes Field10(uint32_t a, uint32_t b, uint16_t c) {
    Bytes b10;
    Put32(b10, a);
    Put32(b10, b);
    Put16(b10, c);
    return b10;
}

}  // namespace

// The tabled fields, hand-built, reach the host; the Exif field is the
// serialiser's own form and comes back as the same tree.
TEST_F(LmdExtended, FieldsFixtureIsDelivered) {
    QmmHandle tree = SampleTree();
    const Bytes exif = Serialised(tree);
    FreePrimary(tree);
    ASSERT_GE(exif.size(), 14u);
    EXPECT_EQ(Bytes(exif.begin(), exif.begin() + 10), (Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0}));
    Bytes body = Field(0, {255, 0});
    Append(body, Field(1, Field14(1, 2, 3, 0xBEEF)));
    Append(body, Field(2, Field10(10, 20, 30)));
    Append(body, Field(2, Field10(11, 21, 31)));
    Append(body, Field(2, Field10(12, 22, 0xFFFF)));
    Append(body, Field(3, exif));
    const Bytes fixture = {'~', 'F', 'L', 0, 0, 0, 2, 0, 0, 0, 255, 0};
    ASSERT_EQ(Bytes(body.begin(), body.begin() + 12), fixture);
    const Bytes file = Document(8, SAttributes(), Block(10, body));
    WriteSeed("extended_v8", file);

    const SDecoded d = Decode(file);
    ASSERT_EQ(d.code, eErrNone);
    ASSERT_TRUE(d.gotInfo);
    EXPECT_EQ(d.info.dwSize, sizeof(SExtendedInfo));  // 32 on the 32-bit target
    EXPECT_EQ(d.info.nTransparentIndex, 255);
    EXPECT_EQ(d.info.dwExtValue0, 1u);
    EXPECT_EQ(d.info.dwExtValue1, 2u);
    EXPECT_EQ(d.info.dwExtValue2, 3u);
    EXPECT_EQ(d.info.dwExtValue3, 0xBEEFu);
    EXPECT_EQ(d.info.nExtEntryCount, 3u);
    EXPECT_EQ(d.entries, (std::vector<SEntry>{{10, 20, 30}, {11, 21, 31}, {12, 22, 0xFFFF}}));
    EXPECT_EQ(d.exif, exif);
    EXPECT_EQ(d.report.nWarnings, 0u);

    // A host that refuses the tree, or has no entry for it, leaves it to the reader.
    for (bool absent : {false, true}) {
        CTestHost host;
        CBytesFile bytes(file);
        host.Request().pFile = &bytes;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        host.On(&tSFILECALLBACKS::lpfnPutExtendedInfo, [](SExtendedInfo* x) {
                    QmmHandle entries;
                    entries.Attach(x->hExtEntries);
                    x->hExtEntries = nullptr;
                    return CErrorAutoThrow();
                });
        if (absent)
            host.Remove(&tSFILECALLBACKS::lpfnPutExifData);
        else
            host.FailWith(&tSFILECALLBACKS::lpfnPutExifData, eErrOutOfMemory);
        EXPECT_EQ(DecodeLMD(&host.Request()).GetCode(), eErrNone);
        EXPECT_EQ(host.LeakReport(), "");
    }
    // A host that wants neither the image nor the extended data gets the record but no Exif.
    const SDecoded quiet = Decode(file, false, false);
    EXPECT_TRUE(quiet.gotInfo);
    EXPECT_TRUE(quiet.exif.empty());
    EXPECT_EQ(Decode(file, false, true).exif, exif);
}

// What the writer stores for each host record, field by field.
TEST_F(LmdExtended, FieldsAreWrittenUnderTheirConditions) {
    SHostData none;
    SHostData index255;
    index255.index = 255;
    SHostData index256;
    index256.index = 256;
    SHostData halfValues;
    halfValues.values[2] = 5;
    SHostData values;
    values.values[0] = 1;
    values.values[1] = 2;
    values.values[2] = 3;
    values.values[3] = 0x12345;
    SHostData entries;
    entries.entries = {{1, 2, 0x10003}, {4, 5, 6}, {7, 8, 9}};
    const struct {
        const char* name;
        SHostData host;
        Bytes body;  // empty: no block
    } cases[] = {
        {"nothing to store", none, {}},
        {"index 255", index255, Field(0, {255, 0})},
        {"index 256", index256, {}},
        {"second value 0: no values field", halfValues, {}},
        {"values, the fourth cut to 16 bits", values, Field(1, Field14(1, 2, 3, 0x2345))},
        {"three entries, one field each", entries,
         [] {
             Bytes b = Field(2, Field10(1, 2, 3));
             Append(b, Field(2, Field10(4, 5, 6)));
             Append(b, Field(2, Field10(7, 8, 9)));
             return b;
         }()},
    };
    for (const auto& c : cases) {
        const Bytes block = ExtendedBlockOf(Encode(c.host));
        EXPECT_EQ(block, c.body.empty() ? Bytes() : Block(10, c.body)) << c.name;
    }
}

// A document with extended values and Exif reads back field for field, the
// tree equal to the one written; the embedded profile stamps its ColorSpace.
TEST_F(LmdExtended, ExtendedValuesAndExifRoundTrip) {
    SHostData h;
    h.index = 7;
    h.values[0] = 0xA;
    h.values[1] = 0xB;
    h.values[2] = 0xC;
    h.values[3] = 0xD;
    h.entries = {{100, 200, 300}, {0, 1, 2}};
    h.exif = true;
    QmmHandle tree = SampleTree();
    const Bytes written = Serialised(tree);
    FreePrimary(tree);
    for (uint16_t version : {6, 7, 8}) {
        const SDecoded d = Decode(Encode(h, version));
        ASSERT_EQ(d.code, eErrNone) << version;
        EXPECT_EQ(d.info.nTransparentIndex, 7) << version;
        EXPECT_EQ(d.info.dwExtValue0, 0xAu);
        EXPECT_EQ(d.info.dwExtValue1, 0xBu);
        EXPECT_EQ(d.info.dwExtValue2, 0xCu);
        EXPECT_EQ(d.info.dwExtValue3, 0xDu);
        EXPECT_EQ(d.entries, (std::vector<SEntry>{{100, 200, 300}, {0, 1, 2}}));
        EXPECT_EQ(d.exif, written) << version;
        EXPECT_EQ(d.colorSpace, 0) << version;
    }
    h.embedProfile = true;
    const SDecoded stamped = Decode(Encode(h, 8));
    ASSERT_EQ(stamped.code, eErrNone);
    EXPECT_EQ(stamped.colorSpace, CColorManager::Instance()->GetExifColorSpace());
    EXPECT_NE(stamped.colorSpace, 0);
}

// Hostile fields: each is bounded by the block and the file; what fails is
// dropped and the fields before it still reach the host.
TEST_F(LmdExtended, HostileFieldsAreDropped) {
    QmmHandle tree = SampleTree();
    const Bytes exif = Serialised(tree);
    FreePrimary(tree);
    const Bytes good = Field(0, {9, 0});
    const struct {
        const char* name;
        Bytes body;
        int64_t blockLength;  // -1: the body's size
        uint32_t warning;     // 0: none
        bool exifDelivered;
        int32_t index;
    } cases[] = {
        {"field past the block", [&] { Bytes b = good; Append(b, Field(1, Field14(1, 2, 3, 4), 1000)); return b; }(),
         -1, 734, false, 9},
        {"field of 4 GiB", [&] { Bytes b = good; Append(b, Field(3, exif, 0xFFFFFFF0)); return b; }(), -1, 734, false, 9},
        {"header cut by the block", [&] { Bytes b = good; Append(b, Bytes{'~', 'F', 'L', 0, 3}); return b; }(), -1, 734,
         false, 9},
        {"no field marker", [&] { Bytes b = good; Append(b, Bytes(12, 'x')); return b; }(), -1, 734, false, 9},
        {"Exif without its prefix", [&] { Bytes b = good; Append(b, Field(3, Bytes(exif.begin() + 6, exif.end()))); return b; }(),
         -1, 0, false, 9},
        {"Exif cut short", [&] { Bytes b = good; Append(b, Field(3, Prefix(exif, 20))); return b; }(), -1, 0, false, 9},
        {"unknown field", [&] { Bytes b = Field(9, {1, 2, 3}); Append(b, good); Append(b, Field(3, exif)); return b; }(),
         -1, 342, true, 9},
        {"short index and values fields are skipped", [&] {
             Bytes b = Field(0, {1});
             Append(b, Field(1, Bytes(12, 1)));
             Append(b, Field(2, Bytes(9, 1)));
             Append(b, Field(4, Bytes(3, 1)));
             return b;
         }(), -1, 0, false, -1},
        {"values field of 20 bytes is read from its first 14", [&] {
             Bytes v = Field14(1, 2, 3, 4);
             v.resize(20, 0xEE);
             Bytes b = Field(1, v);
             Append(b, good);
             return b;
         }(), -1, 0, false, 9},
    };
    for (const auto& c : cases) {
        Bytes file = Document(8, SAttributes(), Block(10, c.body, c.blockLength));
        const SDecoded d = Decode(file);
        ASSERT_EQ(d.code, eErrNone) << c.name;
        ASSERT_TRUE(d.gotInfo) << c.name;
        EXPECT_EQ(d.info.nTransparentIndex, c.index) << c.name;
        EXPECT_EQ(d.report.nWarnings, c.warning ? 1u : 0u) << c.name;
        if (c.warning) {
            EXPECT_EQ(d.report.dwWarnings[0], c.warning) << c.name;
        }
        EXPECT_EQ(!d.exif.empty(), c.exifDelivered) << c.name;
    }
    // The 20-byte values field: the values from its first 14 bytes.
    Bytes v = Field14(1, 2, 3, 4);
    v.resize(20, 0xEE);
    const SDecoded d = Decode(Document(8, SAttributes(), Block(10, Field(1, v))));
    EXPECT_EQ(d.info.dwExtValue3, 4u);
    // A block that runs past the end of the file fails with the file's error.
    EXPECT_EQ(Decode(Document(8, SAttributes(), Block(10, good, 5000))).code, eErrFileRead);
    WriteSeed("extended_hostile", Document(8, SAttributes(), Block(10, cases[1].body)));
}

namespace {

// One stored item: type, id, flag, byte count, then the bytes.
Bytes Item(uint32_t type, uint32_t id, uint8_t flag, const Bytes& data, int64_t count = -1) {
    Bytes b;
    Put32(b, type);
    Put32(b, id);
    b.push_back(flag);
    Put32(b, count < 0 ? uint32_t(data.size()) : uint32_t(count));
    Append(b, data);
    return b;
}

Bytes ItemsField(uint32_t count, const std::vector<Bytes>& items) {
    Bytes b;
    Put32(b, count);
    for (const Bytes& item : items) Append(b, item);
    return b;
}

void ExpectItems(const std::vector<SMetadataListItem>& got, const std::vector<SMetadataListItem>& want, const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].nType, want[i].nType) << name << " item " << i;
        EXPECT_EQ(got[i].nId, want[i].nId) << name << " item " << i;
        EXPECT_EQ(got[i].nFlags, 1u) << name << " item " << i;
        EXPECT_EQ(got[i].nBytes, want[i].nBytes) << name << " item " << i;
        EXPECT_EQ(got[i].bytes, want[i].bytes) << name << " item " << i;
    }
}

CMetadataItemList TwoItems() {
    CMetadataItemList list;
    const DWORD iptc = 2;
    const BYTE caption[] = {'s', 'e', 'a'};
    list.AddItem(&iptc, 120, 3, caption);
    const DWORD big = 70000;
    const Bytes data(300, 0x5A);
    list.AddItem(&big, 7, 300, data.data());
    return list;
}

}  // namespace

// The items field from the format's numbers: written byte for byte from a
// host list, read back into a new list whose flags are all 1.
TEST_F(LmdExtended, MetadataItemsFixture) {
    CMetadataItemList list = TwoItems();
    const Bytes body = Field(4, ItemsField(2, {Item(2, 120, 1, {'s', 'e', 'a'}), Item(70000, 7, 1, Bytes(300, 0x5A))}));
    ASSERT_EQ(body.size(), 10u + 4 + 13 + 3 + 13 + 300);
    const Bytes head = {'~', 'F', 'L', 0, 4, 0, 77, 1, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 120, 0, 0, 0, 1, 3, 0, 0, 0, 's', 'e', 'a'};
    EXPECT_EQ(Bytes(body.begin(), body.begin() + long(head.size())), head);

    SHostData h;
    h.items = &list;
    EXPECT_EQ(ExtendedBlockOf(Encode(h, 8)), Block(10, body));

    // A flag of 9 in the file reads as 1.
    Bytes flagged = Field(4, ItemsField(2, {Item(2, 120, 9, {'s', 'e', 'a'}), Item(70000, 7, 0, Bytes(300, 0x5A))}));
    const Bytes file = Document(8, SAttributes(), Block(10, flagged));
    WriteSeed("extended_items", file);
    const SDecoded d = Decode(file);
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_EQ(d.lists, 1);
    ExpectItems(d.items, list.m_items, "fixture");
    EXPECT_EQ(d.report.nWarnings, 0u);
}

// Only version 8 stores the list; a host with only a list gets a block of
// that field alone at 8 and no block at 7. Written lists read back whole.
TEST_F(LmdExtended, MetadataItemsByVersion) {
    CMetadataItemList list = TwoItems();
    SHostData only;
    only.items = &list;
    EXPECT_EQ(ExtendedBlockOf(Encode(only, 7)), Bytes());
    EXPECT_EQ(ExtendedBlockOf(Encode(only, 6)), Bytes());
    const Bytes v8 = Encode(only, 8);
    const Bytes block = ExtendedBlockOf(v8);
    ASSERT_GE(block.size(), 20u);
    EXPECT_EQ(block[14], 4);  // the first and only field
    EXPECT_EQ(block.size(), 10u + 10 + 4 + 13 + 3 + 13 + 300);
    const SDecoded d = Decode(v8);
    ASSERT_EQ(d.code, eErrNone);
    ExpectItems(d.items, list.m_items, "version 8");

    // With the other fields, the items come last; an empty list is a count of 0.
    only.index = 3;
    only.exif = true;
    const SDecoded all = Decode(Encode(only, 8));
    EXPECT_EQ(all.info.nTransparentIndex, 3);
    EXPECT_FALSE(all.exif.empty());
    ExpectItems(all.items, list.m_items, "with Exif");
    CMetadataItemList empty;
    SHostData none;
    none.items = &empty;
    EXPECT_EQ(ExtendedBlockOf(Encode(none, 8)), Block(10, Field(4, ItemsField(0, {}))));
    EXPECT_EQ(Decode(Encode(none, 8)).lists, 1);

    // An item whose count says more than it holds stores what it holds.
    CMetadataItemList hollow;
    const DWORD type = 5;
    hollow.AddItem(&type, 1, 1000, nullptr);
    SHostData h;
    h.items = &hollow;
    EXPECT_EQ(ExtendedBlockOf(Encode(h, 8)), Block(10, Field(4, ItemsField(1, {Item(5, 1, 1, {})}))));
}

// Counts and sizes past the field lose the field, not the block; a later
// field 4 replaces an earlier one.
TEST_F(LmdExtended, HostileMetadataItemsAreDropped) {
    const Bytes one = Item(2, 5, 1, {1, 2, 3});
    const Bytes good = Field(0, {9, 0});
    const struct {
        const char* name;
        Bytes field;  // the items field's content
        int lists;
        size_t items;
    } cases[] = {
        {"no room for the count", Bytes{1, 0}, 0, 0},
        {"count past the field", ItemsField(2, {one}), 0, 0},
        {"count of 4 G", ItemsField(0xFFFFFFFF, {one}), 0, 0},
        {"item bytes past the field", ItemsField(1, {Item(2, 5, 1, {1, 2, 3}, 4)}), 0, 0},
        {"item bytes of 4 GiB", ItemsField(1, {Item(2, 5, 1, {1, 2, 3}, 0xFFFFFFFF)}), 0, 0},
        {"second item past the field", ItemsField(2, {one, Item(2, 6, 1, {1}, 40)}), 0, 0},
        {"bytes after the items are passed over", [&] { Bytes b = ItemsField(1, {one}); Append(b, Bytes(7, 0xEE)); return b; }(), 1,
         1},
        {"empty item", ItemsField(1, {Item(2, 5, 1, {})}), 1, 1},
    };
    for (const auto& c : cases) {
        Bytes body = Field(4, c.field);
        Append(body, good);
        const SDecoded d = Decode(Document(8, SAttributes(), Block(10, body)));
        ASSERT_EQ(d.code, eErrNone) << c.name;
        EXPECT_EQ(d.info.nTransparentIndex, 9) << c.name;
        EXPECT_EQ(d.lists, c.lists) << c.name;
        EXPECT_EQ(d.items.size(), c.items) << c.name;
        EXPECT_EQ(d.report.nWarnings, 0u) << c.name;
    }
    // Of two fields the later counts, even when it is lost.
    Bytes twice = Field(4, ItemsField(1, {one}));
    Append(twice, Field(4, ItemsField(1, {Item(3, 8, 1, {4})})));
    const SDecoded d = Decode(Document(8, SAttributes(), Block(10, twice)));
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_EQ(d.items[0].nType, 3u);
    Bytes lost = Field(4, ItemsField(1, {one}));
    Append(lost, Field(4, ItemsField(3, {one})));
    EXPECT_EQ(Decode(Document(8, SAttributes(), Block(10, lost))).lists, 0);
    // A host that refuses the list does not fail the decode.
    CTestHost host;
    const Bytes file = Document(8, SAttributes(), Block(10, Field(4, ItemsField(1, {one}))));
    CBytesFile bytes(file);
    host.Request().pFile = &bytes;
    host.FailWith(&tSFILECALLBACKS::lpfnPutMetadataObject, eErrOutOfMemory);
    EXPECT_EQ(DecodeLMD(&host.Request()).GetCode(), eErrNone);
    EXPECT_EQ(host.LeakReport(), "");
    WriteSeed("extended_items_hostile", Document(8, SAttributes(), Block(10, Field(4, cases[4].field))));
}
