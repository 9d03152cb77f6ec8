/*
 * Turns resource ids and printf formats into strings: the id functions open a CModuleResourceScope
 * before they load, and FormatLiteral measures its output before printing it into a buffer of that
 * size.
 */
#include "metadata/ExifText.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "framework/identify/Module.h"

namespace exif_detail {

CString ExifText(unsigned id) {
    CModuleResourceScope scope;
    CString text;
    text.LoadString(id);
    return text;
}

CString FormatExifText(unsigned id, int value) {
    CModuleResourceScope scope;
    CString text;
    text.Format(UINT(id), value);
    return text;
}

CString FormatExifText(unsigned id, double value) {
    CModuleResourceScope scope;
    CString text;
    text.Format(UINT(id), value);
    return text;
}

CString FormatLiteral(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the printing pass needs a copy of its own.
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    CString text;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text = buffer.data();
    }
    va_end(again);
    return text;
}

}  // namespace exif_detail
