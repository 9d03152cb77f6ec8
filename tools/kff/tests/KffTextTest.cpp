// The texts kff prints are valid UTF-8 whatever bytes a file held.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tools/kff/KffText.h"

namespace {

TEST(KffText, Latin1BecomesUtf8) {
    EXPECT_EQ(kff::Latin1ToUtf8("caf\xE9 \xA9 \xFF"), "caf\xC3\xA9 \xC2\xA9 \xC3\xBF");
    EXPECT_EQ(kff::Latin1ToUtf8("plain"), "plain");
}

TEST(KffText, OnlyWellFormedUtf8IsKept) {
    struct SCase {
        std::string in, out;
    } cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},                                      // valid two bytes
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // three and four bytes
        {"caf\xE9", "caf\xC3\xA9"},                                          // a Latin-1 byte
        {"\xC3", "\xC3\x83"},                                                // a sequence cut at the end
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                                    // overlong
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},                        // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},            // past U+10FFFF
        {"\xE2\x82"
         "A",
         "\xC3\xA2\xC2\x82"
         "A"},  // a continuation missing
    };
    for (const SCase& c : cases) EXPECT_EQ(kff::ToValidUtf8(c.in), c.out) << c.in;
}

TEST(KffText, JsonQuoteEscapesWhatJsonForbids) {
    EXPECT_EQ(kff::JsonQuote("a\"b\\c\n\t\x01\x7F\xC3\xA9"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f\xC3\xA9\"");
}

// What a terminal is given: no byte that starts or ends a control sequence.
TEST(KffText, TerminalTextEscapesWhatSteersATerminal) {
    struct SCase {
        std::string in, out;
    } cases[] = {
        {"plain caf\xC3\xA9 \xE2\x82\xAC", "plain caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 as it is
        {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},                           // OSC, bell
        {"a\nb\tc\rd\\e", "a\\nb\\tc\\rd\\\\e"},                              // named escapes, the backslash
        {"\x7F\x01", "\\x7F\\x01"},                                          // DEL and C0
        {"\xC2\x9B" "2J \xC2\x85", "\\u009B2J \\u0085"},                     // C1 controls as characters
        {"caf\xE9 \xFF", "caf\\xE9 \\xFF"},                                  // bytes that are no UTF-8
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},                                    // U+00A0 is printable
    };
    for (const SCase& c : cases) EXPECT_EQ(kff::TerminalText(c.in), c.out) << c.in;
}

TEST(KffText, JsonBytesKeepsEveryByteAndJsonNumbersAreNumbers) {
    EXPECT_EQ(kff::JsonBytes("caf\xC3\xA9/\"x\"\n"), "\"caf\xC3\xA9/\\\"x\\\"\\n\"");
    EXPECT_EQ(kff::JsonBytes("caf\xE9\xFF"), "\"caf\\udce9\\udcff\"");
    EXPECT_EQ(kff::JsonNumber(0.004), "0.004");
    EXPECT_EQ(kff::JsonNumber(-33.8568), "-33.8568");
    for (double v : {std::nan(""), 1.0 / 0.0, -1.0 / 0.0}) EXPECT_EQ(kff::JsonNumber(v), "null") << v;
}

}  // namespace
