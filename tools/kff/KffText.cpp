/*
 * Turns byte strings and numbers into text for UTF-8, JSON and terminal output. SequenceLength
 * judges the bytes at one position; ToValidUtf8, JsonBytes and TerminalText walk their input with
 * it, taking a good sequence whole and stepping a single byte past a bad one, so decoding resumes
 * at the very next byte. JsonQuote makes no such check and passes bytes from 0x80 up unchanged, so
 * its caller must supply valid UTF-8, such as ToValidUtf8 returns. No state is kept between calls.
 */
#include "tools/kff/KffText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kff {
namespace {

void AppendLatin1(std::string& out, unsigned char c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        // The top two bits go into the lead byte and the low six into the continuation: 0xE9
        // becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t SequenceLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t length;
    uint32_t min;
    // C0 and C1 could only start overlong forms, and F5 upwards only values past U+10FFFF, so none
    // of them is accepted as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // Needs i below text.size(), or the subtraction would wrap; a sequence cut off by the end of
    // the text counts as malformed.
    if (text.size() - i < length) return 0;
    // The shift leaves just the lead byte's payload bits: masks 0x1F, 0x0F and 0x07 for lengths 2,
    // 3 and 4. E2 82 AC starts as 2, then becomes 0x82 and finally 0x20AC.
    uint32_t code = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

// One byte of UTF-8 text inside a JSON string.
void AppendJsonByte(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Bytes from 0x80 up fall to the plain append, so a multi-byte character fed in byte
            // by byte comes out intact.
            if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
    }
}

}  // namespace

std::string Latin1ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) AppendLatin1(out, c);
    return out;
}

std::string ToValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = SequenceLength(text, i);
        if (length == 0) {
            AppendLatin1(out, static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string JsonQuote(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) AppendJsonByte(out, c);
    return out + "\"";
}

std::string JsonBytes(const std::string& bytes) {
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = SequenceLength(bytes, i);
        if (length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\udc%02x", static_cast<unsigned char>(bytes[i]));
            out += escape;
            ++i;
            continue;
        }
        for (size_t k = 0; k < length; ++k) AppendJsonByte(out, static_cast<unsigned char>(bytes[i + k]));
        i += length;
    }
    return out + "\"";
}

std::string JsonNumber(double value) { return std::isfinite(value) ? Number(value) : "null"; }

std::string Number(double value) {
    char text[32];
    // Trailing zeros are dropped and large values get an exponent: 0.5 stays 0.5, 1234567890123
    // becomes 1.23456789e+12.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string TerminalText(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    char escape[8];
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const size_t length = SequenceLength(bytes, i);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
            ++i;
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
            // U+0080 to U+009F: C1 controls, CSI among them.
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(bytes[i + 1]));
            out += escape;
            i += 2;
        } else if (length > 1) {
            out.append(bytes, i, length);
            i += length;
        } else {
            ++i;
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                // Doubled so that a backslash in the input can't be mistaken for the start of an
                // escape added here.
                case '\\': out += "\\\\"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        std::snprintf(escape, sizeof escape, "\\x%02X", c);
                        out += escape;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
    }
    return out;
}

}  // namespace kff
