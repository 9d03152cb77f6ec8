// Texts kff prints: every one goes out as valid UTF-8, whatever the file held.
#pragma once

#include <string>

namespace kff {

// Each byte as the Latin-1 character it codes (PNG texts, the host's records).
std::string Latin1ToUtf8(const std::string& text);
// Valid UTF-8 stays; any byte that does not fit a sequence is taken as Latin-1.
std::string ToValidUtf8(const std::string& text);
// A JSON string of UTF-8 text, with the control characters escaped.
std::string JsonQuote(const std::string& utf8);

}  // namespace kff
