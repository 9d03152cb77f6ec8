// Library start-up: the version check, the binding of the texts through the
// language module, the resource scope, and the profile-mismatch warning.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/identify/Module.h"
#include "platform/controls/UserInterface.h"
#include "platform/language/ConnectLanguage.h"
#include "platform/resources/ResourceModule.h"
#include "tests/support/ColorProfiles.h"
#include "tests/support/Tools.h"

namespace {

namespace fs = std::filesystem;

class CTempFolder : public kff_test::CTempDir {
public:
    void WriteCatalogue(const std::string& content) const {
        // Each line is a text number, a tab and the text. The stream is a temporary that closes at
        // the end of this statement, so the file is complete before SetPath has it read.
        std::ofstream(File("KelmFileFormatsrc.txt"), std::ios::binary) << content;
    }
};

// The library's own registration with the language module, if any.
const SLanguageModuleInfo* OwnRegistration() {
    const auto& modules = CConnectLanguage::Instance()->ModuleInfos();
    // Takes the last entry as the library's own, so a module registered after it would be returned
    // instead. The pointer leads into the module list; fetch it again after a SetPath.
    return modules.empty() ? nullptr : &modules.back();
}

// A text of the library, loaded as the library's code loads it.
std::string LibraryText(UINT id) {
    // Has to live until LoadString has run: the same load without the scope finds nothing, as the
    // catalogue test shows for text 27.
    CModuleResourceScope scope;
    CString text;
    // The marker keeps a text that failed to load apart from one that loaded as an empty string.
    return text.LoadString(id) ? std::string(text) : std::string("<missing>");
}

std::vector<uint8_t> ProfileDescribedAs(const char* description) {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    // cmsWriteTag has stored its own duplicate of the text, so this one is released here.
    cmsMLUfree(text);
    return kff_test::SaveProfile(profile);
}

CICCReadColorProfile Profile(const char* description) {
    std::vector<uint8_t> bytes = ProfileDescribedAs(description);
    CICCReadColorProfile profile;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_TRUE(profile.CreateFromRawData(bytes.data(), static_cast<DWORD>(bytes.size())));
    return profile;
}

TEST(VersionCheck, AcceptsInterfaceTenOneOnly) {
    struct {
        uint32_t major, minor, a, b;
        bool strict, accepted;
    } cases[] = {
        {10, 1, 5, 7, false, true}, {10, 1, 0, 0, true, true},    {10, 1, 0, 1, true, false},
        {10, 1, 1, 0, true, false}, {10, 0, 0, 0, false, false},  {11, 1, 0, 0, false, false},
        {9, 1, 0, 0, false, false}, {10, 2, 0, 0, false, false},  {0xFFFFFFFFu, 1, 0, 0, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileFormatsCheckVersion(c.major, c.minor, c.a, c.b, c.strict), c.accepted)
            << c.major << "." << c.minor << " " << c.a << " " << c.b << " strict " << c.strict;
}

TEST(ModuleStartUp, RegistersItsTextBinderOnceOnLoad) {
    // Nothing in this test registers the name; it is expected to be there already when the test
    // program runs its tests.
    const auto names = CConnectLanguage::Instance()->StoredModuleNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("KelmFileFormats")), 1);
}

TEST(ModuleStartUp, BindsTheCatalogueOfTheLanguageFolder) {
    CTempFolder folder;
    folder.WriteCatalogue("27\tWorking: \n28\tMismatch: \n");
    // Setting the path is what makes the library bind its catalogue. The language module is one
    // shared instance that keeps its folder from test to test, so a test that reads texts sets its
    // own path first.
    CConnectLanguage::Instance()->SetPath(folder.Path().c_str());

    const SLanguageModuleInfo* info = OwnRegistration();
    ASSERT_NE(info, nullptr);
    // Linked into this program: the program's full path, not the argv[0] it was started with.
    EXPECT_EQ(info->sModuleFile, fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(info->sText2, "");
    EXPECT_EQ(info->sResourcePath, folder.Path() + "/KelmFileFormatsrc.txt");
    EXPECT_EQ(info->sText4, "");
    EXPECT_EQ(info->nValue, 1);
    EXPECT_NE(info->hResources, nullptr);
    EXPECT_EQ(info->sText7, "");
    EXPECT_TRUE(info->bFlag);

    // The library's texts load inside its scope, whichever module state is current ...
    const HINSTANCE hostResources = AfxGetResourceHandle();
    // The blank after the colon belongs to the text and must survive loading.
    EXPECT_EQ(LibraryText(27), "Working: ");
    EXPECT_EQ(LibraryText(28), "Mismatch: ");
    EXPECT_EQ(LibraryText(29), "<missing>");
    // ... and the scope gives the host its own resources back.
    EXPECT_EQ(AfxGetResourceHandle(), hostResources);
    CString text;
    // Outside the scope the host's resources are searched, and they hold no text 27.
    EXPECT_FALSE(text.LoadString(27));
}

TEST(ModuleStartUp, BindingAgainReplacesTheCatalogueInsteadOfLeakingIt) {
    CTempFolder first;
    first.WriteCatalogue("27\tfirst\n");
    CTempFolder second;
    second.WriteCatalogue("27\tsecond\n");
    CTempFolder withoutCatalogue;
    CConnectLanguage* language = CConnectLanguage::Instance();

    language->SetPath(first.Path().c_str());
    // Taken after the first binding, so the count already includes one catalogue of this library.
    // Each later rebinding must free the old one to stay at this number.
    const int64_t loaded = resource_test::LoadedModuleCount();
    const size_t registrations = language->ModuleInfos().size();
    language->SetPath(first.Path().c_str());
    language->SetPath(first.Path().c_str());
    EXPECT_EQ(resource_test::LoadedModuleCount(), loaded);
    EXPECT_EQ(language->ModuleInfos().size(), registrations);  // the same module, registered again
    EXPECT_EQ(LibraryText(27), "first");

    language->SetPath(second.Path().c_str());
    EXPECT_EQ(resource_test::LoadedModuleCount(), loaded);
    EXPECT_EQ(LibraryText(27), "second");

    // A folder without the catalogue: registered without resources; texts fail, the old catalogue is freed.
    language->SetPath(withoutCatalogue.Path().c_str());
    // One fewer than the baseline: the old catalogue is released although no new one takes its
    // place.
    EXPECT_EQ(resource_test::LoadedModuleCount(), loaded - 1);
    const SLanguageModuleInfo* info = OwnRegistration();
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->sModuleFile.empty());
    EXPECT_EQ(info->sText2, "");
    EXPECT_EQ(info->sResourcePath, "");
    EXPECT_EQ(info->sText4, "");
    EXPECT_EQ(info->hResources, nullptr);
    EXPECT_EQ(LibraryText(27), "<missing>");

    // No folder at all: nothing is registered or loaded.
    language->SetPath(second.Path().c_str());
    // A copy and not a pointer, since the next SetPath could change the entry and the comparison
    // would then be between the entry and itself.
    const auto before = *OwnRegistration();
    language->SetPath("");
    EXPECT_EQ(OwnRegistration()->sResourcePath, before.sResourcePath);
    // Back at the baseline because the second folder was bound again above; the empty path neither
    // adds a module nor frees that one.
    EXPECT_EQ(resource_test::LoadedModuleCount(), loaded);
    EXPECT_EQ(LibraryText(27), "second");
}

TEST(ModuleStartUp, ShippedCatalogueHoldsTheWarningTexts) {
    // Uses the catalogue in the source tree and checks only that both texts exist, so their
    // wording can change freely.
    CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources");
    ASSERT_NE(OwnRegistration(), nullptr);
    EXPECT_NE(OwnRegistration()->hResources, nullptr);
    EXPECT_NE(LibraryText(27), "<missing>");
    EXPECT_NE(LibraryText(28), "<missing>");
}

class ProfileMismatchWarning : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.WriteCatalogue("27\tWORKING:\n28\tMISMATCH:\n");
        CConnectLanguage::Instance()->SetPath(m_folder.Path().c_str());
        // The manager is reset before the name is read, so the tests compare with the working
        // space as it stands after a reset, whatever ran earlier.
        CColorManager::Instance()->Reset();
        CColorManager::Instance()->GetColorWorkingSpace(m_workingSpace);
    }
    std::string Expected(const char* description) const {
        // Text 28 comes first, then the description, a blank line, text 27 and the name of the
        // working space: "MISMATCH:File profile", an empty line, "WORKING:" and the name.
        return std::string("MISMATCH:") + description + "\n\nWORKING:" + std::string(m_workingSpace);
    }

    CTempFolder m_folder;
    CString m_workingSpace;
};

TEST_F(ProfileMismatchWarning, PresentsTheChosenDescriptionAndTheWorkingSpace) {
    CScriptedUserInterface ui;
    ui.QueueAnswer(IDCANCEL);  // the answer is not used
    // Declared after ui, so it is destroyed first and the interface is still alive while it is
    // installed.
    CUserInterfaceScope installed(&ui);
    const CICCReadColorProfile file = Profile("File profile");
    const CICCReadColorProfile other = Profile("Other profile");
    const CICCReadColorProfile empty;

    // The last argument picks the profile to describe: true prefers the second, false the first.
    // An empty second profile falls back to the first, and with both empty the warning is still
    // shown, with an empty description.
    EXPECT_FALSE(ShowProfileMismatchWarning(file, other, true).IsError());
    EXPECT_FALSE(ShowProfileMismatchWarning(file, other, false).IsError());
    EXPECT_FALSE(ShowProfileMismatchWarning(file, empty, true).IsError());
    EXPECT_FALSE(ShowProfileMismatchWarning(empty, empty, true).IsError());

    const auto& shown = ui.Warnings();
    // Fatal on a mismatch, because the lines below index four entries.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].sText, Expected("Other profile"));
    EXPECT_EQ(shown[1].sText, Expected("File profile"));
    EXPECT_EQ(shown[2].sText, Expected("File profile"));  // an empty preferred profile is passed over
    EXPECT_EQ(shown[3].sText, Expected(""));
    for (const auto& warning : shown) {
        EXPECT_EQ(warning.nType, 22);
        EXPECT_FALSE(warning.bFlagA);
        EXPECT_FALSE(warning.bFlagB);
    }
    // The caller's profiles were copies: they still hold their profiles.
    EXPECT_FALSE(file.IsEmpty());
    EXPECT_FALSE(other.IsEmpty());
}

TEST_F(ProfileMismatchWarning, SucceedsWithoutUserInterfaceOrTexts) {
    // Makes sure that the first call really runs without an interface; it also fails if a scope of
    // an earlier test did not take its interface out again.
    EXPECT_EQ(GetUserInterfaceProvider(), nullptr);
    EXPECT_FALSE(ShowProfileMismatchWarning(Profile("File"), Profile("Other"), true).IsError());

    CTempFolder withoutCatalogue;
    CConnectLanguage::Instance()->SetPath(withoutCatalogue.Path().c_str());
    CScriptedUserInterface ui;
    CUserInterfaceScope installed(&ui);
    EXPECT_FALSE(ShowProfileMismatchWarning(Profile("File"), CICCReadColorProfile(), false).IsError());
    ASSERT_EQ(ui.Warnings().size(), 1u);
    // Without a catalogue both labels drop out, and only the description, the blank line and the
    // working space remain.
    EXPECT_EQ(ui.Warnings()[0].sText, "File\n\n" + std::string(m_workingSpace));
}

}  // namespace
