// The imaging kit's process state: error list, filter controls, global items,
// option 7, components, callback registries, handles, format information.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/tests/ImagingKitTestSupport.h"

namespace {

using ImagingKitFacade = kff_test::CImagingKitTest;

using kff_test::KitFirstError;

// The steps run in the order of the list's life (failure, read, setter, success, added record,
// clear), and each one expects the state left by the one before, so they can't be reordered.
TEST_F(ImagingKitFacade, ErrorListRecordsEachCallsErrorsAndClears) {
    // A failing call answers its error count; the first record is its own.
    EXPECT_EQ(KitImageDelete(12345), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrInvalidHandle);
    char module[513] = {};
    int line = 0, code = 0;
    // The size passed counts the terminator, as the four-byte buffer further down shows, and the
    // last two out pointers may be null.
    EXPECT_EQ(KitErrorRecordGet(0, module, 512, &line, &code, nullptr, nullptr), 0);
    EXPECT_STREQ(module, "KitImage");
    // Only the sign is checked, so moving the recording site inside the kit does not break the
    // test.
    EXPECT_GT(line, 0);
    EXPECT_EQ(code, kit::kErrInvalidHandle);
    // Past the end: code 0, empty module.
    EXPECT_EQ(KitErrorRecordGet(5, module, 512, &line, &code, nullptr, nullptr), 0);
    // The variable still held kErrInvalidHandle from the read above, so a 0 here proves that the
    // call past the end wrote it.
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(module, "");
    // Setters do not clear the list: the bridge reads the error after resetting its callbacks.
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(KitFirstError(), kit::kErrInvalidHandle);
    // The next working call starts a new list.
    HIGEAR image = 0;
    // This image is deleted only in the last line, because a delete in between would be another
    // kit call acting on the list under test.
    EXPECT_EQ(KitImageCreate(2, 2, 24, 0, 0, &image), 0);
    EXPECT_EQ(KitErrorCount(), 0);
    // Added records keep their module and site; clear empties the list.
    EXPECT_EQ(KitErrorRecordAdd("ImageGearCallbackIO", 682, -1, 0, 0), 0);
    EXPECT_EQ(KitErrorRecordGet(0, module, 512, &line, &code, nullptr, nullptr), 0);
    EXPECT_STREQ(module, "ImageGearCallbackIO");
    EXPECT_EQ(line, 682);
    EXPECT_EQ(code, -1);
    KitErrorListClear();
    EXPECT_EQ(KitErrorCount(), 0);
    EXPECT_EQ(KitFirstError(), 0);
    // A short module buffer gets a terminated prefix.
    KitErrorRecordAdd("ABCDEFGH", 1, -5, 0, 0);
    // The array starts without a terminator, so the string comparison can pass only if the call
    // wrote one. Four bytes leave room for three letters and the zero: "ABCDEFGH" becomes "ABC".
    char small[4] = {'x', 'x', 'x', 'x'};
    KitErrorRecordGet(0, small, 4, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(small, "ABC");
    KitImageDelete(image);
}

TEST_F(ImagingKitFacade, FilterControlsAreKeyedByFormatAndName) {
    // The size says how many bytes of the value count, and expected is what a four-byte read gives
    // afterwards.
    struct Case {
        int format;
        const char* name;
        intptr_t value;
        unsigned size;
        int32_t expected;
    } cases[] = {
        {21, "QUALITY", 85, 4, 85},
        {71, "QUALITY", 40, 4, 40},          // another format, another control
        {69, "BACKCOLOR", 255, 1, 255},      // one byte
        {70, "BACKCOLOR", 0x1FF, 1, 255},    // only the size's bytes are kept
        {21, "DECIMATION_TYPE", 3, 2, 3},
        {39, "STAMP_YEAR", 2026, 2, 2026},
        {0x110015, "SAVE_TYPE", 2, 4, 2},     // a format code counts as its id
    };
    // Every control is set before the first is read. If two rows shared storage, the later one
    // would overwrite the earlier: QUALITY under 21 must still be 85 after 71 has been given 40.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IG_fltr_ctrl_set(c.format, c.name, c.value, c.size), 0);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t out = 0;
        // The read asks for four bytes even where one or two were set, so the missing high bytes
        // must come back as zero: 0x1FF set with size 1 reads as 0xFF, which is 255.
        EXPECT_EQ(IG_fltr_ctrl_get(c.format, c.name, &out, 4), 0);
        EXPECT_EQ(out, c.expected);
    }
    int32_t out = 0;
    // The table set this control under 0x110015. Its low 16 bits are 0x15, which is 21, so the
    // plain id has to find the same value.
    EXPECT_EQ(IG_fltr_ctrl_get(21, "SAVE_TYPE", &out, 4), 0);
    EXPECT_EQ(out, 2);
    // The variable holds 2 from the read above. An unknown name must count one error and also
    // write 0, not leave the old value behind.
    EXPECT_EQ(IG_fltr_ctrl_get(21, "NO_SUCH", &out, 4), 1);
    EXPECT_EQ(out, 0);
    // Text controls keep their buffer.
    char path[32] = "0/1";
    // Here the value argument carries a pointer instead of a number, and the size is that of the
    // whole array, not of the text in it.
    EXPECT_EQ(IG_fltr_ctrl_set(40, "SUBIFD_PATH", reinterpret_cast<intptr_t>(path), 32), 0);
    char back[32] = {};
    EXPECT_EQ(IG_fltr_ctrl_get(40, "SUBIFD_PATH", back, 32), 0);
    EXPECT_STREQ(back, "0/1");
    EXPECT_EQ(IG_fltr_ctrl_set(40, nullptr, 0, 4), 1);
    EXPECT_EQ(IG_fltr_ctrl_set(40, "SUBIFD_PATH", 0, 32), 1);  // a buffer size with no buffer
}

TEST_F(ImagingKitFacade, GlobalItemsOptionSevenAndComponents) {
    int value = 0;
    // This has to come before the set below, since it checks the starting value.
    EXPECT_EQ(KitGlobalOptionGet(7, &value), 0);
    EXPECT_EQ(value, 1);  // the kit starts with 1
    KitGlobalOptionSet(7, 2);
    KitGlobalOptionGet(7, &value);
    EXPECT_EQ(value, 2);

    const char profile[] = "/colour/sRGB.icc";
    // The size leaves out the terminator, so 16 bytes are stored and the comparison below has to
    // build its string from the byte range.
    EXPECT_EQ(IG_gctrl_item_set("CPM.RGB_PROFILE_PATH", 0x10001, profile, sizeof profile - 1, 0), 0);
    const int one = 1;
    EXPECT_EQ(IG_gctrl_item_set("CPM.ENABLE_PROFILES", 10, &one, 4, 0), 0);
    // The items are checked in the kit's state itself. The assertion on the count comes first
    // because at() throws when the key is absent.
    const auto& items = kit::GetState().globalItems;
    ASSERT_EQ(items.count("CPM.RGB_PROFILE_PATH"), 1u);
    EXPECT_EQ(std::string(items.at("CPM.RGB_PROFILE_PATH").bytes.begin(), items.at("CPM.RGB_PROFILE_PATH").bytes.end()),
              "/colour/sRGB.icc");
    EXPECT_EQ(items.at("CPM.ENABLE_PROFILES").type, 10);

    const struct {
        const char* name;
        bool present;
    } components[] = {{"CAD", false}, {"CGM", false}, {"DGN", false}, {"FPX", false},
                      {"HPGL", false}, {"JPEG2K", true}, {"LZW", true}, {"jpeg2k", false}};
    for (const auto& c : components) {
        SCOPED_TRACE(c.name);
        // The lower-case "jpeg2k" row pins down that names are matched with their case.
        EXPECT_EQ(IG_comm_comp_check(c.name), c.present);
        // Attaching answers an error count, so a present component gives 0 and an absent one 1.
        EXPECT_EQ(IG_comm_comp_attach(c.name), c.present ? 0 : 1);
    }
    // The table above has FPX as absent, so calling one of its functions counts one error.
    EXPECT_EQ(IG_comm_function_call("FPX.IG_FPX_shutdown"), 1);
}

// These three stubs are never called in this file. The test only compares their addresses, but
// their signatures have to match the kit's function types.
int AddItem(void*, int, const char*, int, int, const void*, int, int, unsigned) { return 0; }
int NextItem(void*, int, const char**, int*, int*, BYTE**, int*, int*, int*) { return 0; }
int ValueItem(void*, int, int, int, int, BYTE*, int, int, int, BYTE**, int*, int*) { return 0; }

TEST_F(ImagingKitFacade, CallbackRegistriesRoundTrip) {
    int priv = 0;
    IG_fltr_metad_callback_set(&priv, ValueItem, NextItem, AddItem);
    void* p = nullptr;
    KitMetaValueFn value = nullptr;
    KitMetaNextFn next = nullptr;
    KitMetaAddFn add = nullptr;
    IG_fltr_metad_callback_get(&p, &value, &next, &add);
    EXPECT_EQ(p, &priv);
    EXPECT_EQ(value, &ValueItem);
    EXPECT_EQ(next, &NextItem);
    EXPECT_EQ(add, &AddItem);
    // Four nulls remove them all.
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    // All the out variables still hold the first round's pointers, so a null can only come from
    // this call.
    IG_fltr_metad_callback_get(&p, &value, &next, &add);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(add, nullptr);

    // A lambda without captures converts to a plain function pointer, which is what the kit takes;
    // adding a capture would stop it compiling.
    auto progress = [](void*, int, unsigned) { return 1; };
    KitProgressCallbackSet(progress, &priv);
    // The progress and ICC registrations are checked through the kit's state, as this test reads
    // back only the metadata callbacks with a getter.
    EXPECT_EQ(kit::GetState().callbacks.progressPriv, &priv);
    KitProgressCallbackSet(nullptr, nullptr);
    EXPECT_EQ(kit::GetState().callbacks.progress, nullptr);
    auto icc = [](void*, const BYTE*, DWORD n) -> DWORD { return n; };
    IG_fltr_ICC_callback_set(&priv, icc, nullptr, nullptr);
    EXPECT_NE(kit::GetState().callbacks.iccLoad, nullptr);
    IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(kit::GetState().callbacks.iccLoad, nullptr);
}

TEST_F(ImagingKitFacade, HandlesOfImagesAndDocuments) {
    EXPECT_FALSE(KitImageIsValid(0));
    HIGEAR a = 0, b = 0;
    ASSERT_EQ(KitImageCreate(8, 4, 24, 0, 0, &a), 0);
    // The copy needs a handle and a life of its own: it has to stay valid after the original is
    // deleted, and it becomes the document's page below.
    ASSERT_EQ(KitImageCopy(a, &b), 0);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(KitImageIsValid(a));
    EXPECT_EQ(KitImageDelete(a), 0);
    EXPECT_FALSE(KitImageIsValid(a));
    EXPECT_EQ(KitImageDelete(a), 1);  // twice: an error, not a crash
    EXPECT_TRUE(KitImageIsValid(b));

    HIGDOC doc = 0;
    ASSERT_EQ(KitDocCreate(3, &doc), 0);
    EXPECT_TRUE(KitDocIsValid(doc));
    EXPECT_FALSE(KitDocIsValid(0));
    int pages = 0;
    KitDocPageCount(doc, &pages);
    EXPECT_EQ(pages, 3);
    EXPECT_FALSE(KitDocPagePresent(doc, 1));
    // From here the document is responsible for the image, so the test has no separate delete for
    // it.
    EXPECT_EQ(KitDocPageSet(doc, 1, b), 0);
    EXPECT_TRUE(KitDocPagePresent(doc, 1));
    // With three pages the valid indices are 0 to 2. The refused call must leave the page at index
    // 1 as it was.
    EXPECT_EQ(KitDocPageSet(doc, 3, b), 1);  // pages count from 0
    HIGEAR got = 0;
    EXPECT_EQ(KitDocPageGet(doc, 1, &got), 0);
    // The getter hands back the handle that was set, not a copy, so the caller must not delete it
    // as its own.
    EXPECT_EQ(got, b);
    // The document owns its pages.
    EXPECT_EQ(KitDocDelete(doc), 0);
    EXPECT_FALSE(KitImageIsValid(b));
    EXPECT_FALSE(KitDocIsValid(doc));
}

TEST_F(ImagingKitFacade, FormatInformationFromTheBackEnds) {
    const struct {
        int format;
        uint32_t flags;
    } cases[] = {
        {kit::kFormatJpeg, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {kit::kFormatJpegExif, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {0x110015, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {kit::kFormatTiff, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {kit::kFormatTiffExif, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {kit::kFormatGif, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {0x18001C, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {kit::kFormatCad, 0}, {kit::kFormatCgm, 0}, {kit::kFormatDgn, 0}, {kit::kFormatHpgl, 0},
        {kit::kFormatPng, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {kit::kFormatBmp, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {kit::kFormatPcx, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {kit::kFormatJpeg2000, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {kit::kFormatJpeg2000Stream, kit::kInfoAvailable | kit::kInfoRead | kit::kInfoWrite},
        {kit::kFormatFpx, 0}, {kit::kFormatDcx, 0}, {kit::kFormatPsd, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // The start value makes sure that a result of 0 was written by the call. A format without
        // a back end is no error: the call still answers 0 and reports through the flags.
        uint32_t flags = 0xFFFF;
        EXPECT_EQ(KitFormatInfo(c.format, &flags, 0, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(flags, c.flags);
    }
    kit::FakeScript script;
    // This format has no flags in the table above, so whatever it reports now comes from the fake,
    // which therefore has to be installed after the loop.
    script.format = kit::kFormatDcx;
    script.canWrite = false;
    kit::InstallFake(script);
    uint32_t flags = 0;
    KitFormatInfo(kit::kFormatDcx, &flags, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(flags, kit::kInfoAvailable | kit::kInfoRead);
}

TEST_F(ImagingKitFacade, DetectionBySignature) {
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    int format = -1;
    EXPECT_EQ(KitDetectMemory(jpeg, sizeof jpeg, &format), 0);
    EXPECT_EQ(format, kit::kFormatJpeg);
    // Six signature bytes are enough for detection, although no screen descriptor follows.
    const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(KitDetectMemory(gif, sizeof gif, &format), 0);
    EXPECT_EQ(format, kit::kFormatGif);
    const uint8_t other[] = {'8', 'B', 'P', 'S', 0, 1};
    EXPECT_EQ(KitDetectMemory(other, sizeof other, &format), 1);
    // The variable held the GIF format from the call before, so a failed detection has to reset
    // it.
    EXPECT_EQ(format, 0);
    EXPECT_EQ(KitDetectMemory(nullptr, 0, &format), 1);
    // Both file failures count one error, and only the first record's code tells a file that can't
    // be opened from an empty name.
    EXPECT_EQ(KitDetectFile("/nonexistent/file.jpg", &format), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrFileOpen);
    EXPECT_EQ(KitDetectFile("", &format), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrNoFileName);
}

}  // namespace
