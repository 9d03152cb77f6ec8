// The base services the metafile code asks of the system: the drawing
// functions looked up by name, temporary files and the Escape key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/controls/UserInterface.h"
#include "platform/gdi/Gdi.h"
#include "platform/windows/Keyboard.h"
#include "platform/windows/Module.h"
#include "platform/windows/TempFile.h"
#include "tests/support/Tools.h"

namespace {

TEST(ModuleNames, DrawingFunctionsByName) {
    module_test::RestoreExports();
    HMODULE gdi = GetModuleHandleA("GDI32.dll");
    ASSERT_NE(gdi, nullptr);
    for (const char* spelling : {"gdi32.dll", "GDI32", "Gdi32.DLL"}) EXPECT_EQ(GetModuleHandleA(spelling), gdi) << spelling;
    EXPECT_EQ(LoadLibraryA("GDI32.dll"), gdi);
    EXPECT_TRUE(FreeLibrary(gdi));
    EXPECT_EQ(GetModuleHandleA("GDI32.dll.so"), nullptr);

    struct {
        const char* name;
        FARPROC expected;
    } names[] = {{"AngleArc", reinterpret_cast<FARPROC>(&AngleArc)},
                 {"ArcTo", reinterpret_cast<FARPROC>(&ArcTo)},
                 {"PolyDraw", reinterpret_cast<FARPROC>(&PolyDraw)}};
    for (const auto& n : names) EXPECT_EQ(GetProcAddress(gdi, n.name), n.expected) << n.name;
    EXPECT_EQ(GetProcAddress(gdi, "angleArc"), nullptr);  // names are exact
    EXPECT_EQ(GetProcAddress(gdi, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetProcAddress(gdi, ""), nullptr);
    EXPECT_EQ(GetProcAddress(gdi, nullptr), nullptr);

    // What is found draws: a line through the looked-up AngleArc.
    using PFNANGLEARC = BOOL (*)(HDC, int, int, DWORD, FLOAT, FLOAT);
    auto angleArc = reinterpret_cast<PFNANGLEARC>(GetProcAddress(gdi, "AngleArc"));
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 8);
    HGDIOBJ old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, 8, 8, WHITENESS);
    MoveToEx(dc, 0, 4, nullptr);
    EXPECT_TRUE(angleArc(dc, 4, 4, 2, 0, 0));
    EXPECT_EQ(GetPixel(dc, 1, 4), RGB(0, 0, 0));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);

    // The hook takes one name out, as a system without it would.
    module_test::RemoveExport("gdi32.dll", "PolyDraw");
    EXPECT_EQ(GetProcAddress(gdi, "PolyDraw"), nullptr);
    EXPECT_NE(GetProcAddress(gdi, "ArcTo"), nullptr);
    module_test::RestoreExports();
    EXPECT_NE(GetProcAddress(gdi, "PolyDraw"), nullptr);
}

TEST(ModuleNames, OtherModulesOnlyWhenLoaded) {
    EXPECT_NE(GetModuleHandleA("libc.so.6"), nullptr);
    EXPECT_EQ(GetModuleHandleA("libkff-never-built.so"), nullptr);
    EXPECT_EQ(GetModuleHandleA(nullptr), nullptr);
    EXPECT_EQ(GetModuleHandleA(""), nullptr);
}

class TempFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        m_bHadTmp = old != nullptr;
        if (old) m_sOldTmp = old;
        setenv("TMPDIR", m_oDir.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_bHadTmp) setenv("TMPDIR", m_sOldTmp.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    kff_test::CTempDir m_oDir;
    bool m_bHadTmp = false;
    std::string m_sOldTmp;
};

TEST_F(TempFiles, PathOfTheTemporaryFolder) {
    char path[513];
    const std::string expected = m_oDir.Path() + "/";
    EXPECT_EQ(GetTempPathA(sizeof path, path), DWORD(expected.size()));
    EXPECT_EQ(path, expected);
    // Too small a buffer: the size needed, with the zero.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(GetTempPathA(sizeof small, small), DWORD(expected.size() + 1));
    EXPECT_EQ(small[0], 'x');
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempPathA(sizeof path, path), 5u);
    EXPECT_STREQ(path, "/tmp/");
}

TEST_F(TempFiles, UniqueEmptyFiles) {
    char first[MAX_PATH], second[MAX_PATH];
    ASSERT_NE(GetTempFileNameA(m_oDir.Path().c_str(), "TMPX", 0, first), 0u);
    ASSERT_NE(GetTempFileNameA(m_oDir.Path().c_str(), "TMP", 0, second), 0u);
    EXPECT_STRNE(first, second);
    for (const char* made : {first, second}) {
        const std::string name(made);
        EXPECT_EQ(name.rfind(m_oDir.Path() + "/TMP", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
        struct stat st{};
        ASSERT_EQ(stat(made, &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
    }
    // The prefix keeps three characters (the random part may itself start
    // with an X, so the length tells); a given number names without making.
    EXPECT_EQ(std::string(first).size(), m_oDir.Path().size() + 1 + 3 + 6 + 4) << first;
    char named[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA(m_oDir.Path().c_str(), "TMP", 0x1A2B, named), 0x1A2Bu);
    EXPECT_EQ(std::string(named), m_oDir.Path() + "/TMP1A2B.TMP");
    struct stat st{};
    EXPECT_NE(stat(named, &st), 0);
    // A folder that cannot hold the name, or that does not exist.
    const std::string deep(300, 'd');
    EXPECT_EQ(GetTempFileNameA(deep.c_str(), "TMP", 0, named), 0u);
    EXPECT_EQ(GetTempFileNameA((m_oDir.Path() + "/missing").c_str(), "TMP", 0, named), 0u);
    EXPECT_EQ(GetTempFileNameA(nullptr, "TMP", 0, named), 0u);
}

TEST(KeyState, EscapeFromTheUserInterface) {
    EXPECT_GE(GetKeyState(VK_ESCAPE), 0);  // no provider: never held
    CScriptedUserInterface ui;
    CUserInterfaceScope scope(&ui);
    EXPECT_GE(GetKeyState(VK_ESCAPE), 0);
    ui.SetEscapePressed(true);
    EXPECT_LT(GetKeyState(VK_ESCAPE), 0);
    EXPECT_EQ(GetKeyState('A'), 0);
}

}  // namespace
