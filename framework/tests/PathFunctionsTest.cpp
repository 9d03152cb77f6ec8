/*
 * Checks path splitting, separator handling and time formatting against tables of expected
 * results. The path functions take their character rules from a code page that is set separately
 * and stays set between calls, so the path tests choose it before calling and their fixture puts
 * UTF-8 back. Time formatting depends in the same way on the TZ variable of the process, which a
 * second fixture saves and restores. The cases fix the edges: double-byte characters that contain
 * a backslash byte, empty input, odd time zones and buffers that are too short.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "framework/files/PathFunctions.h"
#include "platform/render/CodePages.h"

namespace {

// Every test starts and ends with the default code page.
class PathTest : public ::testing::Test {
protected:
    // The code page outlives a test, so one left at 932 would change how the next test splits its
    // paths.
    void SetUp() override { SetPathCodePage(kCodePageUtf8); }
    void TearDown() override { SetPathCodePage(kCodePageUtf8); }
};

// Indexes count bytes, not characters: each \xc3\xa9 pair in a path adds two. fileNameIndex is 0
// without a separator and -1 when the path ends in one; the file name is then the whole path.
// extensionIndex is the byte after the last dot, or -1 without a dot, even if that dot lies in the
// directory: "C:\my.dir\file" gives 6, yet its extension string is empty. For "dir/name." it is 9,
// the index of the terminator.
struct SPathCase {
    uint32_t codePage;
    const char* path;
    int fileNameIndex;
    int extensionIndex;
    const char* fileName;
    const char* directory;
    const char* extension;
};

// In code page 932 0x95 0x5C and 0x83 0x5C are single characters whose trail
// byte is the value of a backslash.
const std::vector<SPathCase> kPathCases = {
    {kCodePageUtf8, "C:\\dir\\file.png", 7, 12, "file.png", "C:\\dir\\", "png"},
    {kCodePageUtf8, "file.png", 0, 5, "file.png", "", "png"},
    {kCodePageUtf8, "C:\\dir\\", -1, -1, "C:\\dir\\", "C:\\dir\\", ""},
    {kCodePageUtf8, "C:\\my.dir\\file", 10, 6, "file", "C:\\my.dir\\", ""},
    {kCodePageUtf8, "a.tar.gz", 0, 6, "a.tar.gz", "", "gz"},
    {kCodePageUtf8, "/usr/lib/x.so", 9, 11, "x.so", "/usr/lib/", "so"},
    {kCodePageUtf8, "dir/name.", 4, 9, "name.", "dir/", ""},
    {kCodePageUtf8, "", 0, -1, "", "", ""},
    {kCodePageUtf8, "/", -1, -1, "/", "/", ""},
    {kCodePageUtf8, "mixed\\a/b.c", 8, 10, "b.c", "mixed\\a/", "c"},
    {kCodePageUtf8, "C:/a\\b/", -1, -1, "C:/a\\b/", "C:/a\\b/", ""},
    {kCodePageUtf8, ".bashrc", 0, 1, ".bashrc", "", "bashrc"},
    {kCodePageUtf8, "dir.d/", -1, 4, "dir.d/", "dir.d/", ""},
    {kCodePageUtf8, "/home/\xc3\xa9t\xc3\xa9/caf\xc3\xa9.txt", 12, 18, "caf\xc3\xa9.txt", "/home/\xc3\xa9t\xc3\xa9/",
     "txt"},
    {kCodePageShiftJis, "C:\\\x95\x5C\\\x83\x5C.png", 6, 9, "\x83\x5C.png", "C:\\\x95\x5C\\", "png"},
    {kCodePageUtf8, "C:\\\x95\x5C\\\x83\x5C.png", 8, 9, ".png", "C:\\\x95\x5C\\\x83\x5C", "png"},
    {kCodePageShiftJis, "\x95\x5C", 0, -1, "\x95\x5C", "", ""},
    {kCodePageUtf8, "\x95\x5C", -1, -1, "\x95\x5C", "\x95\x5C", ""},
    {kCodePageShiftJis, "a\\\xE0\x5C.\x9F\x5C", 2, 5, "\xE0\x5C.\x9F\x5C", "a\\", "\x9F\x5C"},
    // A lead byte cut off by the terminator takes nothing with it.
    {kCodePageShiftJis, "d\\x.\x95", 2, 4, "x.\x95", "d\\", "\x95"},
};

TEST_F(PathTest, SplitsPaths) {
    for (const auto& c : kPathCases) {
        // A refused code page ends the test here, since the expectations below hold for this code
        // page alone.
        ASSERT_TRUE(SetPathCodePage(c.codePage));
        SCOPED_TRACE(std::string(c.path) + " in code page " + std::to_string(c.codePage));
        EXPECT_EQ(GetFileNameIndex(c.path), c.fileNameIndex);
        EXPECT_EQ(GetExtensionIndex(c.path), c.extensionIndex);
        EXPECT_EQ(GetPathFileName(c.path), c.fileName);
        EXPECT_EQ(GetPathDirectory(c.path), c.directory);
        EXPECT_EQ(GetPathExtension(c.path), c.extension);
    }
}

// The search has to step over whole characters. For the bytes 95 5C 78, UTF-8 finds the backslash
// at 1, but in 932 the 5C belongs to the character begun by 95 and the result is -1. A match gives
// the last index, so "abca" gives 3 for 'a'.
TEST_F(PathTest, FindsTheLastSingleByteCharacter) {
    struct Case {
        uint32_t codePage;
        const char* text;
        char c;
        int index;
    };
    const std::vector<Case> cases = {
        {kCodePageUtf8, "", 'a', -1},
        {kCodePageUtf8, "abca", 'a', 3},
        {kCodePageUtf8, "bcd", 'a', -1},
        {kCodePageUtf8, "\x95\x5Cx", '\\', 1},
        {kCodePageShiftJis, "\x95\x5Cx", '\\', -1},
        {kCodePageShiftJis, "\\\x95\x5C", '\\', 0},
        {kCodePageShiftJis, "a\\\x95", '\\', 1},
    };
    for (const auto& c : cases) {
        SetPathCodePage(c.codePage);
        EXPECT_EQ(FindLastCharDBCS(c.text, c.c), c.index) << c.text << " " << c.codePage;
    }
    EXPECT_EQ(FindLastCharDBCS(nullptr, 'a'), -1);
    // Only code pages with a lead-byte table here are taken.
    SetPathCodePage(kCodePageUtf8);
    // A refused code page returns false and leaves the one set before in force.
    EXPECT_FALSE(SetPathCodePage(1252));
    EXPECT_EQ(GetPathCodePage(), kCodePageUtf8);
}

// Two separate settings are changed in turn, and each time the other must keep its value. The
// search result shows which one the path functions really follow.
TEST_F(PathTest, RenderCodePageLeavesThePathCodePageAlone) {
    // The fixture resets the path code page but not this one, so the test has to put it back
    // itself.
    const UINT saved = GetSystemACP();
    ASSERT_TRUE(SetSystemACP(932));
    EXPECT_EQ(GetPathCodePage(), kCodePageUtf8);
    EXPECT_EQ(FindLastCharDBCS("\x95\x5Cx", '\\'), 1);
    SetSystemACP(saved);
    SetPathCodePage(kCodePageShiftJis);
    EXPECT_EQ(GetSystemACP(), saved);
    EXPECT_EQ(FindLastCharDBCS("\x95\x5Cx", '\\'), -1);
}

// The separator added is a forward slash, even after a path written with backslashes. Empty text
// stays empty, as a lone slash would turn it into the root. In 932 a final 0x5C that is a trail
// byte does not count as a separator, so a slash follows it.
TEST_F(PathTest, AppendsASeparatorOnlyWhereNoneEnds) {
    struct Case {
        uint32_t codePage;
        const char* text;
        const char* result;
        bool appended;
    };
    const std::vector<Case> cases = {
        {kCodePageUtf8, "abc", "abc/", true},
        {kCodePageUtf8, "a/b", "a/b/", true},
        {kCodePageUtf8, "abc/", "abc/", false},
        {kCodePageUtf8, "C:\\dir\\", "C:\\dir\\", false},
        {kCodePageUtf8, "", "", false},
        {kCodePageShiftJis, "C:\\\x95\x5C", "C:\\\x95\x5C/", true},
        {kCodePageUtf8, "C:\\\x95\x5C", "C:\\\x95\x5C", false},
    };
    for (const auto& c : cases) {
        SetPathCodePage(c.codePage);
        // The text grows in place and no size is passed, so the array must have room for one more
        // character than the longest case.
        char buffer[32] = {};
        std::strcpy(buffer, c.text);
        EXPECT_EQ(AppendBackslash(buffer), c.appended) << c.text;
        EXPECT_STREQ(buffer, c.result);
    }
}

// An empty directory yields the bare name, which keeps a relative name relative. A directory that
// already ends in either kind of separator gets no second one.
TEST_F(PathTest, CombinesDirectoryAndName) {
    struct Case {
        const char* directory;
        const char* name;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"C:\\dir", "x.dll", "C:\\dir/x.dll"},
        {"C:\\dir\\", "x.dll", "C:\\dir\\x.dll"},
        {"", "x.dll", "x.dll"},
        {"/tmp", "x", "/tmp/x"},
        {"/tmp/", "x", "/tmp/x"},
        {"/", "x", "/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(CombinePath(c.directory, c.name), c.result) << c.directory;
    SetPathCodePage(kCodePageShiftJis);
    EXPECT_EQ(CombinePath("C:\\\x95\x5C", "x"), "C:\\\x95\x5C/x");
}

// Sets TZ for one test and restores the process's setting afterwards.
class CreationTimeTest : public ::testing::Test {
protected:
    // The value is copied because a later setenv may invalidate the pointer from getenv. m_saved
    // stays empty when TZ was not set at all.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) m_saved = tz;
    }
    // Unset and empty are different states for TZ, so a variable that was missing is removed again
    // and not set to an empty string.
    void TearDown() override {
        if (m_saved) {
            setenv("TZ", m_saved->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again; localtime_r, for one, need not do so by itself.
        tzset();
    }
    std::optional<std::string> m_saved;
};

// February and December lie outside summer time in the northern zones used below and July lies
// within it, so one zone rule can be tried on both sides.
constexpr time_t kFeb2007 = 1170680589;  // Mon 5 Feb 2007 13:03:09 UTC
constexpr time_t kJul2007 = 1183636800;  // Thu 5 Jul 2007 12:00:00 UTC
constexpr time_t kDec2007 = 1198540800;  // Tue 25 Dec 2007 00:00:00 UTC

// TZ strings count hours west of UTC, so their sign is the reverse of the one printed: "CET-1"
// gives +0100 and "EST5" gives -0500. An offset of zero is printed as -0000.
TEST_F(CreationTimeTest, LocalTimeAndStandardZone) {
    struct Case {
        const char* tz;
        time_t time;
        const char* text;
    };
    // The clock uses the full offset even where the printed zone cannot: 13:03:09 UTC plus 5:45
    // reads 18:48:09, followed by +0500. At 13 hours east the date moves on to Tuesday, and the
    // zone reads +0000.
    const std::vector<Case> cases = {
        {"CET-1", kFeb2007, "Mon 5 Feb 2007 14:03:09 +0100"},
        {"UTC0", kFeb2007, "Mon 5 Feb 2007 13:03:09 -0000"},
        {"EST5", kFeb2007, "Mon 5 Feb 2007 08:03:09 -0500"},
        {"<-0330>3:30", kFeb2007, "Mon 5 Feb 2007 09:33:09 -0330"},
        {"<+0530>-5:30", kFeb2007, "Mon 5 Feb 2007 18:33:09 +0530"},
        {"<-12>12", kFeb2007, "Mon 5 Feb 2007 01:03:09 -1200"},
        // 45 minutes and more than 12 hours are not shown.
        {"<+0545>-5:45", kFeb2007, "Mon 5 Feb 2007 18:48:09 +0500"},
        {"<+13>-13", kFeb2007, "Tue 6 Feb 2007 02:03:09 +0000"},
        // Summer time shows in the clock but not in the zone.
        {"CET-1CEST,M3.5.0,M10.5.0/3", kJul2007, "Thu 5 Jul 2007 14:00:00 +0100"},
        {"UTC0", kDec2007, "Tue 25 Dec 2007 00:00:00 -0000"},
        {"UTC0", 1, "Thu 1 Jan 1970 00:00:01 -0000"},
    };
    for (const auto& c : cases) {
        UseZone(c.tz);
        char buffer[64];
        EXPECT_EQ(FormatCreationTime(c.time, buffer, sizeof buffer), eErrNone) << c.tz;
        EXPECT_STREQ(buffer, c.text) << c.tz;
    }
}

// The date part against date(1), which formats the same local time independently.
TEST_F(CreationTimeTest, DatePartAgreesWithDate) {
    for (const char* tz : {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "<+0545>-5:45"}) {
        // The last two times are the largest that fits in 32 signed bits and one beyond it.
        for (time_t t : {kFeb2007, kJul2007, kDec2007, time_t(2147483647), time_t(4102444800)}) {
            // LC_ALL=C keeps the day and month names English. The format ends in a space, as the
            // date part does before the zone. A date command that rejects these options prints
            // nothing to the pipe, and the test is skipped.
            const std::string command = "LC_ALL=C TZ='" + std::string(tz) + "' date -d @" + std::to_string(t) +
                                        " '+%a %-d %b %Y %H:%M:%S ' 2>/dev/null";
            FILE* pipe = popen(command.c_str(), "r");
            if (!pipe) GTEST_SKIP() << "no shell";
            char expected[128] = {};
            const bool got = std::fgets(expected, sizeof expected, pipe) != nullptr;
            pclose(pipe);
            if (!got) GTEST_SKIP() << "no date(1)";
            // fgets keeps the newline, which would otherwise count towards the length compared
            // below.
            expected[std::strcspn(expected, "\n")] = '\0';
            UseZone(tz);
            char buffer[64];
            ASSERT_EQ(FormatCreationTime(t, buffer, sizeof buffer), eErrNone);
            // Compares just as many characters as date printed, which leaves the zone out: summer
            // time would make the two differ there.
            EXPECT_EQ(std::string(buffer, std::strlen(expected)), expected) << tz << " " << t;
        }
    }
}

// Zero and negative times are refused like a null buffer or a size below 1. A short buffer returns
// the same code but still receives terminated text.
TEST_F(CreationTimeTest, BadArgumentsAndShortBuffers) {
    UseZone("UTC0");
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(FormatCreationTime(0, buffer, 64), eErrInvalidParameter);
    EXPECT_EQ(FormatCreationTime(-5, buffer, 64), eErrInvalidParameter);
    EXPECT_EQ(FormatCreationTime(kFeb2007, nullptr, 64), eErrInvalidParameter);
    EXPECT_EQ(FormatCreationTime(kFeb2007, buffer, 0), eErrInvalidParameter);
    EXPECT_EQ(FormatCreationTime(kFeb2007, buffer, -1), eErrInvalidParameter);
    // The fill character is still there, so the refused calls did not even write a terminator.
    EXPECT_EQ(buffer[0], 'x');

    // "Mon 5 Feb 2007 13:03:09 -0000" is 29 characters.
    struct Case {
        int size;
        QuorErrorCode code;
        const char* text;
    };
    // The size includes the terminator, so 29 characters need 30. The zone is written whole or not
    // at all: sizes 29 and 25 both leave the 24 characters of the date part. Below that the date
    // itself is cut, and size 10 keeps 9 characters.
    const std::vector<Case> cases = {
        {30, eErrNone, "Mon 5 Feb 2007 13:03:09 -0000"},
        {29, eErrInvalidParameter, "Mon 5 Feb 2007 13:03:09 "},
        {25, eErrInvalidParameter, "Mon 5 Feb 2007 13:03:09 "},
        {10, eErrInvalidParameter, "Mon 5 Feb"},
        {1, eErrInvalidParameter, ""},
    };
    for (const auto& c : cases) {
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(FormatCreationTime(kFeb2007, buffer, c.size), c.code) << c.size;
        EXPECT_STREQ(buffer, c.text) << c.size;
        // Bytes from the given size on must keep the fill, which shows that the limit passed in
        // counts and not the real length of the array.
        for (int i = c.size; i < 64; ++i) ASSERT_EQ(buffer[i], 'x') << "written past the size " << c.size;
    }
}

}  // namespace
