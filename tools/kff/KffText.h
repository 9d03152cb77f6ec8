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
// A JSON string of bytes that may not be UTF-8 (a file name): well-formed
// UTF-8 as it is, every other byte as the lone surrogate U+DC80 + byte, as
// Python's surrogateescape reads it back to the same bytes.
std::string JsonBytes(const std::string& bytes);
// A JSON number; null for a value JSON has no number for (NaN, infinities).
std::string JsonNumber(double value);
// A number as text, to ten significant digits.
std::string Number(double value);

// Bytes for a terminal: well-formed UTF-8 as it is, but the control
// characters (C0, DEL and C1, which start terminal sequences) and the
// backslash escaped as \n, \t, \r, \\, \xHH or \u00HH, and every byte that is not
// UTF-8 as \xHH.
std::string TerminalText(const std::string& bytes);

}  // namespace kff
