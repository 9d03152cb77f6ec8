// The string catalogue, the current-resource rule of the module state, and
// the string class, above all the check of format texts that come from a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/mfc/AfxModule.h"
#include "platform/mfc/CString.h"
#include "platform/resources/ResourceModule.h"
#include "platform/windows/WinDefs.h"

namespace {

namespace fs = std::filesystem;

// A uniquely named folder that lives as long as the object. mkdtemp replaces the X characters in
// place, hence the writable string, and removal uses an error_code so that the destructor does not
// throw.
class CTempFolder {
public:
    CTempFolder() {
        std::string pattern = (fs::temp_directory_path() / "kff-strings-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~CTempFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = (fs::path(m_path) / name).string();
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

private:
    std::string m_path;
};

// Loads a catalogue and makes it the current resource module for the test.
class CurrentCatalogue : public ::testing::Test {
protected:
    // Call it once per test, because a second call would overwrite the two handles TearDown needs.
    // A failed ASSERT leaves only this function, not the test that called it.
    void Use(const std::string& content) {
        m_hModule = LoadResourceModule(m_folder.Write("texts.txt", content).c_str());
        ASSERT_NE(m_hModule, nullptr);
        m_hPrevious = AfxGetResourceHandle();
        AfxSetResourceHandle(m_hModule);
    }
    void TearDown() override {
        // Null when the test never called Use or the load failed; then no handle was replaced.
        if (!m_hModule) return;
        // The previous handle goes back first, so that the current resource handle never names a
        // freed module.
        AfxSetResourceHandle(m_hPrevious);
        FreeResourceModule(m_hModule);
    }

    CTempFolder m_folder;
    HINSTANCE m_hModule = nullptr;
    HINSTANCE m_hPrevious = nullptr;
};

TEST(ResourceCatalogue, ReadsIdsEscapesAndSkipsWhatIsNoText) {
    CTempFolder folder;
    const std::string path = folder.Write("texts.txt",
                                          "# comment\n"
                                          "\n"
                                          "27\tWorking space: \n"
                                          "0x254D\tvalue %d\r\n"
                                          "5\tline\\none\\ttab\\\\slash \\q\n"
                                          "5\tsecond text of 5\n"
                                          "65535\tlast id\n"
                                          "65536\ttoo large\n"
                                          "12x\tnot a number\n"
                                          "6 no tab\n"
                                          "7\t\n");
    HINSTANCE module = LoadResourceModule(path.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(FindResourceString(module, 27), "Working space: ");  // trailing blank kept
    // 0x254D is 8192 + 1280 + 64 + 13 = 9549.
    EXPECT_STREQ(FindResourceString(module, 9549), "value %d");        // hex id, CR dropped
    // The file holds backslash sequences: those for newline, tab and backslash are translated,
    // while the unknown \q stays as written. Of two lines with id 5, the first wins.
    EXPECT_STREQ(FindResourceString(module, 5), "line\none\ttab\\slash \\q");
    EXPECT_STREQ(FindResourceString(module, 65535), "last id");
    // Id 0 has no line, 6 lacks the tab, 7 has an empty text, 12 has a letter after its digits and
    // 65536 is one above the largest id. All of them look the same to a caller: null.
    for (UINT missing : {0u, 6u, 7u, 12u, 65536u})
        EXPECT_EQ(FindResourceString(module, missing), nullptr) << missing;
    FreeResourceModule(module);
}

TEST(ResourceCatalogue, MissingFileAndFreedModuleGiveNoTexts) {
    // Counted relative to the start, since other modules may be loaded in the same process.
    const int64_t before = resource_test::LoadedModuleCount();
    EXPECT_EQ(LoadResourceModule("/nonexistent/KelmFileFormatsrc.txt"), nullptr);
    EXPECT_EQ(LoadResourceModule(""), nullptr);
    EXPECT_EQ(LoadResourceModule(nullptr), nullptr);

    CTempFolder folder;
    HINSTANCE module = LoadResourceModule(folder.Write("t.txt", "1\tone\n").c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(resource_test::LoadedModuleCount(), before + 1);
    FreeResourceModule(module);
    EXPECT_EQ(resource_test::LoadedModuleCount(), before);
    // A freed or foreign handle is looked up, never dereferenced.
    EXPECT_EQ(FindResourceString(module, 1), nullptr);
    int local = 0;
    EXPECT_EQ(FindResourceString(reinterpret_cast<HINSTANCE>(&local), 1), nullptr);
}

TEST(ResourceCatalogue, LoadStringCutsToTheBuffer) {
    CTempFolder folder;
    HINSTANCE module = LoadResourceModule(folder.Write("t.txt", "1\tabcdef\n").c_str());
    char buffer[8];
    EXPECT_EQ(LoadStringA(module, 1, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "abcdef");
    // A size of 4 leaves room for three characters and the terminating zero; the result counts
    // only the characters.
    EXPECT_EQ(LoadStringA(module, 1, buffer, 4), 3);
    EXPECT_STREQ(buffer, "abc");
    std::memcpy(buffer, "xxxxxxx", 8);
    EXPECT_EQ(LoadStringA(module, 1, buffer, 0), 0);
    EXPECT_STREQ(buffer, "xxxxxxx");  // untouched
    // A missing id also returns 0, but with room in the buffer it writes an empty string, unlike
    // the call with size 0.
    EXPECT_EQ(LoadStringA(module, 2, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    FreeResourceModule(module);
}

TEST(StringClass, ConcatenatesComparesAndMeasures) {
    CString a = "Profile: ";
    CString b(nullptr);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetLength(), 0);
    CString joined = a + "sRGB" + "\n\n" + CString("end");
    EXPECT_STREQ(joined, "Profile: sRGB\n\nend");
    // 9 + 4 + 2 + 3 characters; the terminating zero is not counted.
    EXPECT_EQ(joined.GetLength(), 18);
    EXPECT_TRUE(joined == "Profile: sRGB\n\nend");  // content, not addresses
    EXPECT_FALSE(joined == a);
    CString c = "x" + a;
    EXPECT_STREQ(c, "xProfile: ");
    c = nullptr;
    EXPECT_TRUE(c.IsEmpty());
    c.Format("%d-%s-%.2f", 7, "seven", 7.0);
    EXPECT_STREQ(c, "7-seven-7.00");
}

TEST_F(CurrentCatalogue, LoadStringReadsTheCurrentResourceModule) {
    Use("27\tWorking space: \n");
    CString text = "unchanged";
    // A failed LoadString keeps the old text, whereas Format with a missing or refused text
    // empties it.
    EXPECT_FALSE(text.LoadString(28));
    EXPECT_STREQ(text, "unchanged");
    EXPECT_TRUE(text.LoadString(27));
    EXPECT_STREQ(text, "Working space: ");

    // Another module state current: its resource handle decides.
    {
        // The switch lasts until the closing brace. The static module state has its own resource
        // handle, through which id 27 is not found; after the block the catalogue is current
        // again.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        CString other;
        EXPECT_FALSE(other.LoadString(27));
    }
    EXPECT_TRUE(text.LoadString(27));
}

// One catalogue text and its outcome: withDouble selects 2.5 as the argument instead of -42, and a
// refused text is expected to leave an empty string.
struct SFormatCase {
    const char* catalogueText;
    bool withDouble;
    bool accepted;
    const char* expected;
};

TEST_F(CurrentCatalogue, FormatTextsFromTheFileMustFitTheirArgument) {
    // An accepted text has exactly one conversion that fits the argument; %% does not count as
    // one. %x shows -42 as its 32-bit pattern, ffffffd6, and %hd fits because a short is passed as
    // an int anyway.
    const SFormatCase cases[] = {
        {"value %d", false, true, "value -42"},
        {"%i%%", false, true, "-42%"},
        {"[%5d]", false, true, "[  -42]"},
        {"%x", false, true, "ffffffd6"},
        {"%hd", false, true, "-42"},
        {"%.1f mm", true, true, "2.5 mm"},
        {"F/%1.1f (%2.2f)", true, false, ""},  // two conversions, one argument
        {"%lf", true, true, "2.500000"},
        {"%d", true, false, ""},     // integer conversion for a double
        {"%f", false, false, ""},    // double conversion for an integer
        {"no conversion", false, false, ""},
        {"%s", false, false, ""},
        {"%n", false, false, ""},
        {"%ld", false, false, ""},   // would read 8 bytes from a 4-byte argument
        {"%Lf", true, false, ""},
        {"%*d", false, false, ""},
        {"%1$d", false, false, ""},
        {"%1000d", false, false, ""},  // field width without bound
        {"%.9999f", true, false, ""},
        {"trailing %", false, false, ""},
    };
    // The cases share one catalogue: case i gets id 100 + i, so the first is 100 and the last 119.
    std::string catalogue;
    for (size_t i = 0; i < std::size(cases); ++i)
        catalogue += std::to_string(100 + i) + "\t" + cases[i].catalogueText + "\n";
    Use(catalogue);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const SFormatCase& c = cases[i];
        CString text = "before";
        const UINT id = static_cast<UINT>(100 + i);
        // A UINT as first argument selects the overload that fetches its format from the
        // catalogue; the type of the second decides which conversions fit.
        const BOOL ok = c.withDouble ? text.Format(id, 2.5) : text.Format(id, -42);
        EXPECT_EQ(ok != 0, c.accepted) << c.catalogueText;
        EXPECT_STREQ(text, c.expected) << c.catalogueText;
    }
}

TEST_F(CurrentCatalogue, FormatWithAMissingIdGivesAnEmptyText) {
    Use("1\t%d\n");
    CString text = "before";
    EXPECT_FALSE(text.Format(2, 5));
    EXPECT_TRUE(text.IsEmpty());
    // An unsigned argument is accepted for %d just as a signed one is.
    EXPECT_TRUE(text.Format(1, 5u));
    EXPECT_STREQ(text, "5");
}

}  // namespace
