#include "metadata/ExifText.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<ExifTextSource> g_pSource{nullptr};

enum class EArgKind { eInt, eDouble };

// True when `format` holds exactly one conversion, of the given kind, with
// only flags, width and precision ("%%" is a literal percent sign).
bool IsSingleConversion(const std::string& format, EArgKind kind) {
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (++i >= format.size()) return false;
        if (format[i] == '%') continue;
        while (i < format.size() && std::strchr("-+ #0", format[i])) ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        }
        if (i >= format.size()) return false;
        const char c = format[i];
        const bool ok = kind == EArgKind::eInt ? (c == 'd' || c == 'i') : (std::strchr("fFeEgGaA", c) != nullptr);
        if (!ok) return false;
        ++conversions;
    }
    return conversions == 1;
}

ExifString VFormat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return ExifString();
    if (static_cast<size_t>(n) < sizeof small) return ExifString(small, static_cast<size_t>(n));
    ExifString text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

bool LoadExifText(unsigned id, ExifString& out) {
    ExifTextSource source = g_pSource.load();
    return source != nullptr && source(id, out);
}

void SetExifTextSource(ExifTextSource source) { g_pSource = source; }

namespace exif_detail {

ExifString ExifText(unsigned id) {
    ExifString text;
    if (!LoadExifText(id, text)) text.clear();
    return text;
}

// The formats below are checked by IsSingleConversion before they are used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
ExifString FormatExifText(unsigned id, int value) {
    ExifString format;
    if (!LoadExifText(id, format) || !IsSingleConversion(format, EArgKind::eInt)) return ExifString();
    return FormatLiteral(format.c_str(), value);
}

ExifString FormatExifText(unsigned id, double value) {
    ExifString format;
    if (!LoadExifText(id, format) || !IsSingleConversion(format, EArgKind::eDouble)) return ExifString();
    return FormatLiteral(format.c_str(), value);
}
#pragma GCC diagnostic pop

ExifString FormatLiteral(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ExifString text = VFormat(format, args);
    va_end(args);
    return text;
}

}  // namespace exif_detail
