// Where the Exif value texts come from. The words of those texts are
// resources of the library addressed by numeric id; until the string catalogue
// serves them, a text source installed here does (none by default: every id
// is then missing and loads as an empty text).
#pragma once

#include <string>

using ExifString = std::string;

// Loads the text of `id` into `out`; false, with `out` untouched, when there is none.
bool LoadExifText(unsigned id, ExifString& out);

using ExifTextSource = bool (*)(unsigned id, ExifString& out);
// Installs the source of texts; null restores the default (no texts).
void SetExifTextSource(ExifTextSource source);

namespace exif_detail {

// The text of `id`, empty when it is missing.
ExifString ExifText(unsigned id);
// The text of `id` used as a format with one integer or one floating-point
// argument. A missing text, or one that is not exactly one conversion of
// that kind, gives an empty text: a format from a file is never trusted.
ExifString FormatExifText(unsigned id, int value);
ExifString FormatExifText(unsigned id, double value);
// printf into a string, for the library's own literal formats.
ExifString FormatLiteral(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace exif_detail

namespace exif_detail {

struct SCodeText {
    int code;
    unsigned id;
};

// The text of a code value from its table; a value without its own text
// gets the format text `formatId` applied with the value.
template <size_t N>
ExifString CodeText(int value, const SCodeText (&table)[N], unsigned formatId) {
    for (const auto& entry : table)
        if (entry.code == value) return ExifText(entry.id);
    return FormatExifText(formatId, value);
}

}  // namespace exif_detail
