// The language module's binding rules and the headless optional warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/controls/UserInterface.h"
#include "platform/language/ConnectLanguage.h"

namespace {

// The callback is a plain function without a context argument, so it records into a global. The
// test clears it before each stage it measures.
std::vector<std::string> g_bound;
void RecordBinding(CString folder) { g_bound.push_back(std::string(folder)); }

TEST(LanguageModule, BindsStoredModulesWhenItsFolderIsKnownAndOnEverySwitch) {
    CConnectLanguage* language = CConnectLanguage::Instance();
    // The module is one shared instance, so a folder set elsewhere would bind Recorder as soon as
    // it is stored.
    language->SetPath("");
    g_bound.clear();
    language->StoreCB(RecordBinding, "Recorder");
    EXPECT_TRUE(g_bound.empty());  // no folder yet: nothing to bind
    const auto names = language->StoredModuleNames();
    // Registrations outlast the test. When it is repeated in one process, entries from the earlier
    // run can still be stored and would bind as well, so they are counted instead of assuming one.
    const auto binders = static_cast<size_t>(std::count_if(
        names.begin(), names.end(), [](const std::string& n) { return n == "Recorder" || n == "Late"; }));

    language->SetPath("/lang/en");
    EXPECT_STREQ(language->GetPath(), "/lang/en");
    language->SetPath("/lang/de");
    // Two folder changes bind every counted entry twice. With one entry, g_bound holds /lang/en
    // and then /lang/de.
    ASSERT_EQ(g_bound.size(), 2 * binders);
    EXPECT_EQ(g_bound.front(), "/lang/en");
    EXPECT_EQ(g_bound.back(), "/lang/de");

    // A module that registers while a folder is set is bound at once.
    g_bound.clear();
    language->StoreCB(RecordBinding, "Late");
    EXPECT_EQ(g_bound, (std::vector<std::string>{"/lang/de"}));
    // Leaves the shared instance without a folder for the tests that follow.
    language->SetPath("");
}

TEST(LanguageModule, RegisteringTheSameFileAgainReplacesItsEntry) {
    CConnectLanguage* language = CConnectLanguage::Instance();
    // Its address serves as a handle that is not null. It merely has to differ from the null given
    // the second time.
    int token = 0;
    language->AddModuleInfo("/lib/libTest.so", "", "/lang/Testrc.txt", "", 1, reinterpret_cast<HINSTANCE>(&token),
                            "", true);
    // Same module file, but with the resource path and handle now empty, so the surviving entry
    // tells which registration won.
    language->AddModuleInfo("/lib/libTest.so", "", "", "", 1, nullptr, "", true);
    const SLanguageModuleInfo* found = nullptr;
    int entries = 0;
    for (const auto& info : language->ModuleInfos()) {
        if (info.sModuleFile != "/lib/libTest.so") continue;
        ++entries;
        found = &info;
    }
    ASSERT_EQ(entries, 1);
    EXPECT_EQ(found->sResourcePath, "");
    EXPECT_EQ(found->hResources, nullptr);
}

TEST(OptionalWarning, WithoutProviderNothingIsShownAndTheAnswerIsOk) {
    // A precondition: a provider left installed by another test would answer in place of the
    // default.
    ASSERT_EQ(GetUserInterfaceProvider(), nullptr);
    EXPECT_EQ(COptionalWarning(nullptr, 0).Present(22, false, false, "text"), IDOK);
}

TEST(OptionalWarning, ScriptedProviderRecordsAndAnswers) {
    CScriptedUserInterface ui;
    // One answer for two warnings, so the second has to fall back to the default.
    ui.QueueAnswer(IDCANCEL);
    {
        // Installed until the end of this block. ui is declared outside it, so its records can
        // still be read afterwards.
        CUserInterfaceScope installed(&ui);
        EXPECT_EQ(GetUserInterfaceProvider(), &ui);
        COptionalWarning warning(nullptr, 0);
        EXPECT_EQ(warning.Present(22, true, false, "first"), IDCANCEL);
        EXPECT_EQ(warning.Present(5, false, true, "second"), IDOK);  // script used up: the default
    }
    EXPECT_EQ(GetUserInterfaceProvider(), nullptr);
    ASSERT_EQ(ui.Warnings().size(), 2u);
    EXPECT_EQ(ui.Warnings()[0].nType, 22);
    // The first warning sets flag A and the second flag B, so flags recorded the wrong way round
    // would fail.
    EXPECT_TRUE(ui.Warnings()[0].bFlagA);
    EXPECT_EQ(ui.Warnings()[0].sText, "first");
    EXPECT_EQ(ui.Warnings()[1].nType, 5);
    EXPECT_TRUE(ui.Warnings()[1].bFlagB);
}

}  // namespace
