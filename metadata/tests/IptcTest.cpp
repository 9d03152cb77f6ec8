// IPTC dataset names and the list of datasets to write.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "metadata/Iptc.h"

namespace {

TEST(Iptc, DatasetNames) {
    struct {
        int dataset;
        const char* name;  // null: no name
    } cases[] = {
        {0, "RecordVersion"},
        {5, "ObjectName"},
        {25, "Keywords"},
        {80, "By-line"},
        {95, "Province/State"},
        {120, "Caption/Abstract"},
        {200, "ObjectDataPreviewFileFormat"},
        {201, "ObjectDataPreviewFileFormatVersion"},
        {1, nullptr},
        {2, nullptr},
        {202, nullptr},
        {255, nullptr},
        {-1, nullptr},
        {0x10000, nullptr},
    };
    for (const auto& c : cases) {
        // The old value shows that a number without a name sets the pointer to null instead of
        // leaving it alone.
        const char* name = "stale";
        EXPECT_EQ(IptcDatasetName(c.dataset, &name), c.name != nullptr) << c.dataset;
        if (c.name) EXPECT_STREQ(name, c.name) << c.dataset;
        else EXPECT_EQ(name, nullptr) << c.dataset;
    }
    // 56 numbers have a name, each its own.
    std::set<std::string> names;
    int named = 0;
    // The range runs past both ends of the one-byte numbers, so a name given outside them would
    // raise the count. Two numbers sharing a name would leave the set smaller than the count.
    for (int dataset = -10; dataset < 300; ++dataset) {
        const char* name = nullptr;
        if (IptcDatasetName(dataset, &name)) {
            ++named;
            names.insert(name);
        }
    }
    EXPECT_EQ(named, 56);
    EXPECT_EQ(names.size(), 56u);
    // Number 5 has a name, so the false comes from the missing output pointer.
    EXPECT_FALSE(IptcDatasetName(5, nullptr));
}

TEST(Iptc, EntryListKeepsOrderAndSkipsEmptyTexts) {
    CIptcEntryList list;
    list.Add(120, "A caption");
    list.Add(25, "");
    list.Add(25, "one");
    list.Add(25, "two");
    // Starts with other values, so Get has to write both members.
    CIptcEntry entry(7, "stale");
    ASSERT_TRUE(list.Get(0, entry));
    EXPECT_EQ(entry.m_dwDataset, 120u);
    EXPECT_EQ(entry.m_strText, "A caption");
    // The empty text took no place: index 0 is the caption, 1 is "one" and 2 is "two".
    ASSERT_TRUE(list.Get(2, entry));
    EXPECT_EQ(entry.m_dwDataset, 25u);
    EXPECT_EQ(entry.m_strText, "two");
    EXPECT_EQ(list.m_entries.size(), 3u);
    // Below the first, one past the last, and far out: Get returns false and also clears the entry
    // it was given.
    for (int index : {-1, 3, 1000}) {
        CIptcEntry out(7, "stale");
        EXPECT_FALSE(list.Get(index, out)) << index;
        EXPECT_EQ(out.m_dwDataset, 0u);
        EXPECT_EQ(out.m_strText, "");
    }
    // Copies are independent of the list.
    CIptcEntry copy = list.m_entries[0];
    copy.m_strText = "changed";
    EXPECT_EQ(list.m_entries[0].m_strText, "A caption");
}

}  // namespace
