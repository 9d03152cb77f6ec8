// The render module's code pages against Python's codecs for the same bytes
// and characters, the lead bytes at the end of a text, the default character
// for what does not map, and the switch of the render module's code page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/render/CodePages.h"
#include "tests/support/Tools.h"

namespace {

struct SPage {
    UINT cp;
    const char* codec;  // Python's name; "symbol" for the symbol mapping
};

const SPage kPages[] = {
    {1252, "cp1252"}, {1253, "cp1253"}, {1251, "cp1251"}, {932, "cp932"},   {936, "gbk"},     {949, "cp949"},
    {950, "cp950"},   {1361, "johab"},  {42, "symbol"},   {1250, "cp1250"}, {1254, "cp1254"}, {1255, "cp1255"},
    {1256, "cp1256"}, {1257, "cp1257"}, {1258, "cp1258"}, {874, "cp874"},   {437, "cp437"},
};

std::string Hex(const void* data, size_t n, bool units16) {
    std::string s;
    char buf[8];
    if (units16) {
        const auto* u = static_cast<const char16_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof buf, "%s%04X", i ? " " : "", static_cast<unsigned>(u[i]));
            s += buf;
        }
    } else {
        const auto* b = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof buf, "%02X", b[i]);
            s += buf;
        }
    }
    return s;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// "CP KEY" -> VALUE, for every page, from one run of the oracle.
std::map<std::string, std::string> Oracle(const std::string& mode) {
    std::string command = std::string(kff_test::kPython) + " " KFF_SOURCE_DIR "/platform/tests/CodePageOracle.py " + mode;
    for (const SPage& p : kPages) command += " " + std::to_string(p.cp) + "=" + p.codec;
    std::istringstream in(kff_test::RunToolCapture(command));
    std::map<std::string, std::string> lines;
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.rfind(':');
        if (colon != std::string::npos) lines[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return lines;
}

// Bytes in a block of their own size, so that a read past them is caught.
std::string Decode(UINT cp, const std::vector<uint8_t>& bytes) {
    std::unique_ptr<char[]> exact(new char[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    const int need = MultiByteToWideChar(cp, 0, exact.get(), static_cast<int>(bytes.size()), nullptr, 0);
    std::vector<char16_t> out(need > 0 ? need : 1);
    const int made = MultiByteToWideChar(cp, 0, exact.get(), static_cast<int>(bytes.size()), out.data(), need);
    EXPECT_EQ(made, need);
    return Hex(out.data(), made > 0 ? made : 0, true);
}

// Windows' user-defined block of 950, which it maps to the private-use area
// and Python's codec to the kana and Cyrillic of an older table.
bool InUserBlock950(const std::vector<uint8_t>& b) {
    if (b.size() != 2) return false;
    const bool trail = (b[1] >= 0x40 && b[1] <= 0x7E) || (b[1] >= 0xA1 && b[1] <= 0xFE);
    return trail && b[0] >= 0xC6 && b[0] <= 0xC8 && (b[0] != 0xC6 || b[1] >= 0xA1);
}

TEST(RenderCodePages, EveryByteAndPairDecodesAsPythonsCodecs) {
    const auto oracle = Oracle("decode");
    ASSERT_GT(oracle.size(), 17u * 256u) << "the oracle did not run";
    size_t compared = 0;
    for (const auto& [key, expected] : oracle) {
        const UINT cp = static_cast<UINT>(std::stoul(key));
        const std::vector<uint8_t> bytes = FromHex(key.substr(key.find(' ') + 1));
        const std::string ours = Decode(cp, bytes);
        // The single 0x80 is the euro in Windows' 936 and passes through in its
        // 950, where Python's codecs have nothing; a pair with it as the second
        // byte shows the same.
        if ((cp == 936 || cp == 950) && bytes.back() == 0x80 && ours != expected) {
            const std::string head = expected.substr(0, expected.size() - 4);
            EXPECT_EQ(expected.substr(head.size()), "FFFD") << key;
            EXPECT_EQ(ours, head + (cp == 936 ? "20AC" : "0080")) << key;
            continue;
        }
        if (cp == 950 && InUserBlock950(bytes)) {
            const unsigned c = static_cast<unsigned>(std::stoul(ours, nullptr, 16));
            EXPECT_TRUE(ours.size() == 4 && c >= 0xE000 && c <= 0xF8FF) << key << " gave " << ours;
            continue;
        }
        EXPECT_EQ(ours, expected) << "code page " << key;
        ++compared;
    }
    EXPECT_GT(compared, 140000u);
}

TEST(RenderCodePages, EveryCharacterEncodesAsPythonsCodecsOrTheDefaultCharacter) {
    const auto oracle = Oracle("encode");
    ASSERT_GT(oracle.size(), 17u * 60000u) << "the oracle did not run";
    for (const auto& [key, value] : oracle) {
        const UINT cp = static_cast<UINT>(std::stoul(key));
        const char16_t c = static_cast<char16_t>(std::stoul(key.substr(key.find(' ') + 1), nullptr, 16));
        const std::string pyBytes = value.substr(0, value.find(' '));
        const bool roundTrips = value.back() == '1';
        char out[4];
        BOOL usedDefault = -1;
        const int n = WideCharToMultiByte(cp, WC_COMPOSITECHECK | WC_DEFAULTCHAR, &c, 1, out, sizeof out, nullptr, &usedDefault);
        ASSERT_GT(n, 0) << key;
        const std::string ours = Hex(out, n, false);
        if (cp == 936 && c == 0x20AC) {
            EXPECT_EQ(ours, "80");
            continue;
        }
        if (cp == 950 && (c == 0x80 || InUserBlock950(FromHex(pyBytes)) || InUserBlock950(FromHex(ours)))) continue;
        if (!roundTrips) {
            // Python's codecs fit some characters to look-alikes; Windows gives the default.
            EXPECT_EQ(ours, "3F") << "code page " << key;
            EXPECT_EQ(usedDefault, c == u'?' ? FALSE : TRUE) << key;
        } else if (ours != pyBytes) {
            // A character that two pairs decode to: either is the code page's.
            EXPECT_EQ(Decode(cp, FromHex(ours)), Hex(&c, 1, true)) << "code page " << key << " Python " << pyBytes;
        }
        if (roundTrips) {
            EXPECT_EQ(usedDefault, FALSE) << key;
        }
    }
}

TEST(RenderCodePages, CompositeCheckJoinsLetterAndMarkIntoThePagesCharacter) {
    const auto oracle = Oracle("compose");
    ASSERT_GT(oracle.size(), 200u) << "the oracle did not run";
    for (const auto& [key, expected] : oracle) {
        std::istringstream in(key);
        unsigned cp, base, mark;
        in >> cp >> std::hex >> base >> mark;
        if (cp == 950 && InUserBlock950(FromHex(expected))) continue;
        const char16_t text[2] = {static_cast<char16_t>(base), static_cast<char16_t>(mark)};
        char out[8];
        BOOL usedDefault = -1;
        const int n = WideCharToMultiByte(cp, WC_COMPOSITECHECK | WC_DEFAULTCHAR, text, 2, out, sizeof out, nullptr, &usedDefault);
        EXPECT_EQ(Hex(out, n > 0 ? n : 0, false), expected) << "code page " << key;
        EXPECT_EQ(usedDefault, FALSE) << key;
    }
    // Without the check, the mark is a character of its own, which 1252 lacks.
    const char16_t text[] = u"e\u0301";
    char out[4];
    EXPECT_EQ(WideCharToMultiByte(1252, WC_DEFAULTCHAR, text, 2, out, sizeof out, nullptr, nullptr), 2);
    EXPECT_EQ(std::string(out, 2), "e?");
    // Two marks join one after the other where the page holds each step (Vietnamese).
    const char16_t two[] = u"a\u0302\u0301";
    ASSERT_EQ(WideCharToMultiByte(1258, WC_COMPOSITECHECK, two, 3, out, sizeof out, nullptr, nullptr), 2);
    EXPECT_EQ(Hex(out, 2, false), "E2EC") << "a-circumflex then the page's own acute";
}

TEST(RenderCodePages, LowerCaseAsPythonInTheRenderModulesCodePage) {
    const auto oracle = Oracle("lower");
    const UINT saved = GetSystemACP();
    for (const auto& [key, expected] : oracle) {
        const UINT cp = static_cast<UINT>(std::stoul(key));
        const unsigned b = static_cast<unsigned>(std::stoul(key.substr(key.find(' ') + 1), nullptr, 16));
        if (b == 0) continue;
        ASSERT_TRUE(SetSystemACP(cp)) << cp;
        char text[2] = {static_cast<char>(b), 0};
        if (IsDBCSLeadByteEx(cp, static_cast<BYTE>(b))) continue;
        EXPECT_EQ(CharLowerA(text), text);
        // The dotted capital I: Python's lower case is two characters, Windows' is i.
        EXPECT_EQ(Hex(text, 1, false), cp == 1254 && b == 0xDD ? "69" : expected) << "code page " << key;
    }
    // A trail byte in the range of capitals stays as it is; the letter after it does not.
    ASSERT_TRUE(SetSystemACP(932));
    char sjis[] = "\x83\x41" "A\x83";
    CharLowerA(sjis);
    EXPECT_EQ(std::string(sjis), "\x83\x41" "a\x83");
    ASSERT_TRUE(SetSystemACP(saved));
    EXPECT_EQ(CharLowerA(nullptr), nullptr);
}

TEST(RenderCodePages, CharsetsGiveTheirWindowsCodePages) {
    const struct {
        UINT charset, cp;
    } cases[] = {
        {ANSI_CHARSET, 1252},       {DEFAULT_CHARSET, 1252},    {SYMBOL_CHARSET, CP_SYMBOL}, {SHIFTJIS_CHARSET, 932},
        {HANGUL_CHARSET, 949},      {JOHAB_CHARSET, 1361},      {GB2312_CHARSET, 936},       {CHINESEBIG5_CHARSET, 950},
        {GREEK_CHARSET, 1253},      {TURKISH_CHARSET, 1254},    {VIETNAMESE_CHARSET, 1258},  {HEBREW_CHARSET, 1255},
        {ARABIC_CHARSET, 1256},     {BALTIC_CHARSET, 1257},     {RUSSIAN_CHARSET, 1251},     {THAI_CHARSET, 874},
        {EASTEUROPE_CHARSET, 1250}, {OEM_CHARSET, 437},         {77, 1252},                  {300, 1252},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CharsetToCodepage(c.charset), c.cp) << c.charset;
        EXPECT_TRUE(IsValidCodePage(CharsetToCodepage(c.charset))) << c.charset;
    }
}

TEST(RenderCodePages, LeadBytesOfTheDoubleBytePages) {
    const struct {
        UINT cp;
        BYTE b;
        BOOL lead;
    } cases[] = {
        {932, 0x80, FALSE},  {932, 0x81, TRUE},  {932, 0x9F, TRUE},  {932, 0xA0, FALSE}, {932, 0xDF, FALSE},
        {932, 0xE0, TRUE},   {932, 0xFC, TRUE},  {932, 0xFD, FALSE}, {936, 0x80, FALSE}, {936, 0x81, TRUE},
        {936, 0xFE, TRUE},   {936, 0xFF, FALSE}, {949, 0x81, TRUE},  {949, 0xFE, TRUE},  {950, 0x81, TRUE},
        {950, 0xFE, TRUE},   {950, 0x7F, FALSE}, {1361, 0x83, FALSE}, {1361, 0x84, TRUE}, {1361, 0xD3, TRUE},
        {1361, 0xD4, FALSE}, {1361, 0xD8, TRUE}, {1361, 0xDE, TRUE}, {1361, 0xDF, FALSE}, {1361, 0xE0, TRUE},
        {1361, 0xF9, TRUE},  {1361, 0xFA, FALSE}, {1252, 0x81, FALSE}, {42, 0x81, FALSE}, {12345, 0x81, FALSE},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDBCSLeadByteEx(c.cp, c.b), c.lead) << c.cp << " " << int(c.b);
}

TEST(RenderCodePages, LeadByteAtTheEndOfTheTextStandsAlone) {
    const struct {
        UINT cp;
        std::vector<uint8_t> bytes;
        const char* units;
    } cases[] = {
        {932, {'a', 'b', 0x82, 0xA0, 0x82}, "0061 0062 3042 FFFD"},
        {932, {0x82}, "FFFD"},
        {936, {0xC4, 0xE3, 0xBA}, "4F60 FFFD"},
        {949, {0xB0, 0xA1, 0xB0}, "AC00 FFFD"},
        {950, {0xA4, 0x40, 0xA4}, "4E00 FFFD"},
        {1361, {0x88, 0x61, 0x88}, "AC00 FFFD"},
        // A lead byte whose pair does not map takes only itself.
        {932, {0x81, 0x20, 'a'}, "FFFD 0020 0061"},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.cp, c.bytes), c.units) << c.cp << " " << c.units;
    // Up to the zero, which a lead byte does not swallow.
    char16_t out[8];
    EXPECT_EQ(MultiByteToWideChar(932, 0, "a\x82", -1, out, 8), 3);
    EXPECT_EQ(Hex(out, 3, true), "0061 FFFD 0000");
    EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x82", 2, out, 8), 0);
    // The count of what an unmapped byte gives comes without writing.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "\x81\x80", 2, nullptr, 0), 2);
}

TEST(RenderCodePages, OutputsTooSmallAndBadArgumentsFail) {
    char16_t wide[4];
    char bytes[4];
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 0, wide, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, nullptr, 3, wide, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -2, wide, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(12345, 0, "abc", 3, wide, 4), 0);
    // "aあい" is 5 bytes: 3 bytes of room takes "aあ" and then fails rather than split い.
    const char16_t text[] = u"a\u3042\u3044";
    std::memset(bytes, 0x55, sizeof bytes);
    EXPECT_EQ(WideCharToMultiByte(932, 0, text, 3, bytes, 4, nullptr, nullptr), 0);
    EXPECT_EQ(static_cast<uint8_t>(bytes[3]), 0x55) << "half a character was written";
    EXPECT_EQ(WideCharToMultiByte(932, 0, text, 3, nullptr, 0, nullptr, nullptr), 5);
    EXPECT_EQ(WideCharToMultiByte(932, 0, text, -1, nullptr, 0, nullptr, nullptr), 6);
    EXPECT_EQ(WideCharToMultiByte(932, 0, nullptr, 3, bytes, 4, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(12345, 0, text, 3, bytes, 4, nullptr, nullptr), 0);
}

TEST(RenderCodePages, DefaultCharacterStandsForWhatDoesNotMap) {
    const struct {
        UINT cp;
        std::u16string text;
        const char* defaultChar;
        const char* bytes;
        BOOL used;
    } cases[] = {
        {1252, u"A\u20AC\u03A9", nullptr, "4180" "3F", TRUE},
        {1253, u"A\u20AC\u03A9", nullptr, "4180" "D9", FALSE},
        {1251, u"\u0416\u4E00", "*", "C6" "2A", TRUE},
        {932, u"\u3042\uAC00", nullptr, "82A0" "3F", TRUE},
        {932, u"\uAC00", "\x81\x45", "8145", TRUE},  // a two-byte default in a double-byte page
        {949, u"\uAC00\u3042", nullptr, "B0A1" "AAA2", FALSE},
        {1252, u"\U0001F600x", nullptr, "3F78", TRUE},  // one default for a surrogate pair
        {42, u"Symbol\uF061", nullptr, "53796D626F6C61", FALSE},  // face names keep their letters
        {42, u"\u0391", nullptr, "3F", TRUE},
    };
    for (const auto& c : cases) {
        char out[16];
        BOOL used = -1;
        const int n = WideCharToMultiByte(c.cp, WC_COMPOSITECHECK | WC_DEFAULTCHAR, c.text.data(),
                                          static_cast<int>(c.text.size()), out, sizeof out, c.defaultChar, &used);
        EXPECT_EQ(Hex(out, n > 0 ? n : 0, false), c.bytes) << c.cp << " " << c.bytes;
        EXPECT_EQ(used, c.used) << c.cp << " " << c.bytes;
    }
}

TEST(RenderCodePages, RenderCodePageSwitchesAndRestores) {
    const UINT saved = GetSystemACP();
    EXPECT_EQ(saved, 1252u);
    char16_t out[4];
    ASSERT_TRUE(SetSystemACP(CharsetToCodepage(SHIFTJIS_CHARSET)));
    EXPECT_EQ(GetSystemACP(), 932u);
    EXPECT_TRUE(IsDBCSLeadByteEx(CP_ACP, 0x82));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x82\xA0", 2, out, 4), 1);
    EXPECT_EQ(out[0], u'\u3042');
    // A code page without a converter is refused and changes nothing.
    EXPECT_FALSE(SetSystemACP(12345));
    EXPECT_FALSE(SetSystemACP(CP_ACP));
    EXPECT_EQ(GetSystemACP(), 932u);
    ASSERT_TRUE(SetSystemACP(CP_SYMBOL));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 1, out, 4), 1);
    EXPECT_EQ(out[0], u'\uF061');
    ASSERT_TRUE(SetSystemACP(saved));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80", 1, out, 4), 1);
    EXPECT_EQ(out[0], u'\u20AC');
    EXPECT_EQ(MultiByteToWideChar(CP_OEMCP, 0, "\x80", 1, out, 4), 1);
    EXPECT_EQ(out[0], u'\u00C7');
}

}  // namespace
