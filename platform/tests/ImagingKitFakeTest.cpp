// The scriptable back end: a scripted load replays its items, profile, rows
// and errors, and the log shows every call with the state around it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/ImagingKitTestSupport.h"

namespace {

using ImagingKitFake = kff_test::CImagingKitTest;

// Serves as the private pointer of the item, tag and ICC callbacks. They write through it during a
// load, so it must outlive the loads for which it is registered.
struct Seen {
    std::vector<std::string> items;  // "kind:id"
    std::vector<uint8_t> icc;
};

// Keeps only kind and id, so a test can compare the order of a whole item walk as text: id 274 of
// kind 2 becomes "2:274".
int Collect(void* priv, int, const char*, int id, int kind, const void*, int, int, unsigned) {
    static_cast<Seen*>(priv)->items.push_back(std::to_string(kind) + ":" + std::to_string(id));
    return 0;
}

// Replaces what an earlier call stored, and answers the full length as taken.
DWORD TakeIcc(void* priv, const BYTE* data, DWORD length) {
    static_cast<Seen*>(priv)->icc.assign(data, data + length);
    return length;
}

// Only value items get a type, a count and data. The value is stored as two bytes, low byte first,
// so 6 becomes {6, 0}; items of other kinds keep their defaults.
kit::MetaItem Item(int id, int kind, uint16_t value = 0) {
    kit::MetaItem item;
    item.id = id;
    item.kind = kind;
    if (kind == kit::kItemValue) {
        item.type = kit::kTypeShort;
        item.count = 1;
        item.data = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    }
    return item;
}

// The common starting point of these tests. A test that needs more changes its own copy and then
// installs it.
kit::FakeScript Script() {
    kit::FakeScript script;
    script.format = kit::kFormatTiffExif;
    script.signature = "II*";
    script.width = 3;
    script.height = 2;
    script.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12}};  // the second row is short
    // Kinds 1 and 3 work as brackets round the values: 74 opens, 0 opens inside it, value 274
    // follows, then 0 and 74 close in reverse order.
    script.items = {Item(74, 1), Item(0, 1), Item(274, 2, 6), Item(0, 3), Item(74, 3)};
    script.icc = {9, 8, 7};
    return script;
}

TEST_F(ImagingKitFake, ReplaysAScriptedLoadAndLogsTheCalls) {
    // The log compared below begins with the call after this one, so the order and number of kit
    // calls in this test are part of what it checks.
    kit::InstallFake(Script());
    Seen seen;
    IG_fltr_metad_callback_set(&seen, nullptr, nullptr, Collect);
    IG_fltr_ICC_callback_set(&seen, TakeIcc, nullptr, nullptr);
    KitGlobalOptionSet(7, 2);
    IG_fltr_ctrl_set(21, "LOAD_SCALE_DENOM", 1, 4);
    // Only the first three bytes have to match the script's signature; the pixels come from the
    // script, not from this buffer.
    const uint8_t file[] = {'I', 'I', '*', 0, 8, 0, 0, 0};
    HIGEAR image = 0;
    EXPECT_EQ(KitLoadMemory(file, sizeof file, &image), 0);
    // This puts option 7 back to 1 and also gives the log its sixth entry, which is checked below.
    KitGlobalOptionSet(7, 1);

    EXPECT_EQ(seen.items, (std::vector<std::string>{"1:74", "1:0", "2:274", "3:0", "3:74"}));
    EXPECT_EQ(seen.icc, (std::vector<uint8_t>{9, 8, 7}));
    // Three pixels of three bytes make 9, and DIB rows are padded to a multiple of four, hence 12.
    // The comparisons cover only the 9 pixel bytes.
    uint8_t row[12] = {};
    KitImageRowGet(image, 0, 0, sizeof row, row, 2);
    const uint8_t first[9] = {3, 2, 1, 6, 5, 4, 9, 8, 7};  // DIB rows are blue first
    EXPECT_EQ(0, std::memcmp(row, first, 9));
    KitImageRowGet(image, 0, 1, sizeof row, row, 2);
    // The script's second row holds a single pixel, 10, 11, 12. It comes back reversed, and the
    // two pixels it lacks read as zero.
    const uint8_t second[9] = {12, 11, 10, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(row, second, 9));

    const auto& log = kit::FakeLog();
    const std::vector<std::string> functions = kit::FakeLoggedFunctions();
    const std::vector<std::string> expected = {"IG_fltr_metad_callback_set", "IG_fltr_ICC_callback_set",
                                               "KitGlobalOptionSet", "IG_fltr_ctrl_set",
                                               "KitLoadMemory", "KitGlobalOptionSet", "KitImageRowGet",
                                               "KitImageRowGet"};
    EXPECT_EQ(functions, expected);
    // Guards the indexing below.
    ASSERT_EQ(log.size(), expected.size());
    EXPECT_EQ(log[3].args, "21,LOAD_SCALE_DENOM,1,4");
    EXPECT_TRUE(log[3].controlsBefore.empty());
    EXPECT_EQ(log[3].controlsAfter, (std::vector<std::string>{"21/LOAD_SCALE_DENOM=1"}));
    // The load ran with option 7 at 2 and the control in place.
    EXPECT_EQ(log[4].option7Before, 2);
    EXPECT_EQ(log[4].option7After, 2);
    EXPECT_EQ(log[4].controlsBefore, (std::vector<std::string>{"21/LOAD_SCALE_DENOM=1"}));
    // Pointers are logged as a fixed word, so the text does not depend on addresses.
    EXPECT_EQ(log[4].args, "ptr,8,ptr");
    EXPECT_EQ(log[4].result, 0);
    EXPECT_EQ(log[5].option7After, 1);
    KitImageDelete(image);
}

TEST_F(ImagingKitFake, ScriptedErrorsAndWarningsAreTheCallsOwn) {
    kit::FakeScript script = Script();
    script.loadErrors = {-2113, -1000};
    script.loadWarnings = {kit::kWarnDataEndsEarly};
    kit::InstallFake(script);
    const uint8_t file[] = {'I', 'I', '*', 0};
    HIGEAR image = 0;
    // The answer counts the two errors and not the warning, which has a count of its own. The
    // failed load leaves the handle at 0, so there is nothing to delete.
    EXPECT_EQ(KitLoadMemory(file, sizeof file, &image), 2);
    EXPECT_EQ(image, 0u);
    int code = 0;
    KitErrorFirstCode(0, nullptr, 0, nullptr, &code, nullptr, nullptr);
    EXPECT_EQ(code, -2113);
    EXPECT_EQ(KitWarningCount(), 1);
    // The load is still the last entry although error and warning queries came after it, so those
    // queries are not logged.
    EXPECT_EQ(kit::FakeLog().back().result, 2);

    // Pages: the script's count, a page past it is an error.
    script.loadErrors.clear();
    script.pages = 3;
    kit::InstallFake(script);
    int pages = 0;
    EXPECT_EQ(KitPageCountMemory(file, sizeof file, &pages), 0);
    EXPECT_EQ(pages, 3);
    // Pages count from 1 here, unlike the pages of a document: 3 is the last of three and 4 is
    // refused.
    EXPECT_EQ(KitLoadPageMemory(file, sizeof file, 3, 0, &image), 0);
    KitImageDelete(image);
    EXPECT_EQ(KitLoadPageMemory(file, sizeof file, 4, 0, &image), 1);
}


// The prefix keeps tags apart from the "kind:id" entries that Collect puts in the same list.
void TakeTag(void* priv, unsigned id, int, const void*, unsigned) {
    static_cast<Seen*>(priv)->items.push_back("tag:" + std::to_string(id));
}

TEST_F(ImagingKitFake, PagesTagsAndInformationFollowTheScript) {
    kit::FakeScript script = Script();
    script.pages = 2;
    // Each page is one grey pixel whose value is its page number, so the first byte of the row
    // names the page whatever the channel order.
    script.pageRows = {{{1, 1, 1}}, {{2, 2, 2}}};
    script.tags = {{10306, 2, {'2', '0', '2', '4'}}};
    kit::InstallFake(script);
    Seen seen;
    KitTagCallbackSet(TakeTag, &seen);
    const uint8_t file[] = {'I', 'I', '*', 0};
    for (int page : {1, 2}) {
        HIGEAR image = 0;
        ASSERT_EQ(KitLoadPageMemory(file, sizeof file, page, 0, &image), 0);
        uint8_t row[12] = {};
        KitImageRowGet(image, 0, 0, sizeof row, row, 2);
        EXPECT_EQ(row[0], page);
        KitImageDelete(image);
    }
    // The script names the tag once and two pages were loaded, so it arrives once for each load.
    EXPECT_EQ(seen.items, (std::vector<std::string>{"tag:10306", "tag:10306"}));
    // File information runs the item walk; scripted information errors are its own.
    Seen items;
    IG_fltr_metad_callback_set(&items, nullptr, nullptr, Collect);
    int format = 0;
    EXPECT_EQ(KitFileInfoMemory(file, sizeof file, 1, &format, nullptr, nullptr), 0);
    EXPECT_EQ(format, kit::kFormatTiffExif);
    // A count is enough here: Script() has five items, brackets included, and a separate Seen
    // keeps the tags out of it.
    EXPECT_EQ(items.items.size(), 5u);
    script.infoErrors = {-3441};
    // The fake is installed again so that it serves the changed script.
    kit::InstallFake(script);
    EXPECT_EQ(KitFileInfoMemory(file, sizeof file, 1, &format, nullptr, nullptr), 1);
    EXPECT_EQ(kff_test::KitFirstError(), -3441);
}

TEST_F(ImagingKitFake, SavePullsEveryItemAndAnswersTheScriptedBytes) {
    kit::InstallFake(Script());
    // The feed is the source of a save: the kit pulls items from it through the next-item callback
    // until it runs out, so it has to live as long as the callback is set.
    kff_test::SKitItemFeed feed;
    feed.items = {Item(74, 1), Item(0, 1), Item(296, 2, 2), Item(0, 3), Item(74, 3)};
    IG_fltr_metad_callback_set(&feed, nullptr, kff_test::KitFeedNextItem, nullptr);
    HIGEAR image = 0;
    ASSERT_EQ(KitImageCreate(2, 2, 24, 0, 0, &image), 0);
    DWORD size = 0;
    // Asking for the size goes through the back end like a save, which is why the items are pulled
    // although no file is written.
    EXPECT_EQ(KitSaveSize(image, kit::kFormatTiffExif, &size), 0);
    EXPECT_EQ(size, 4u);
    // There is one list for each save, and the one above is the only save so far.
    ASSERT_EQ(kit::FakeSavedItems().size(), 1u);
    const auto& pulled = kit::FakeSavedItems()[0];
    ASSERT_EQ(pulled.size(), 5u);
    EXPECT_EQ(pulled[2].id, 296);
    EXPECT_EQ(pulled[2].data, (std::vector<uint8_t>{2, 0}));
    // A format the fake does not serve and no other back end writes.
    EXPECT_EQ(KitSaveSize(image, kit::kFormatDcx, &size), 1);
    KitImageDelete(image);
}

}  // namespace
