// The texts kff prints are valid UTF-8 whatever bytes a file held.
#include <gtest/gtest.h>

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

}  // namespace
