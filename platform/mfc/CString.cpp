/*
 * Loads texts by id through the current module state's resource handle and formats them in two
 * ways. A format from a resource module is cut into literal runs and conversions; ParseConversion
 * checks each conversion against the kind of its argument before AppendFormatted passes it to
 * snprintf, and the result is handed over only when the whole format has fitted. Formats passed as
 * text to the variadic Format go straight to vsnprintf.
 */
#include "platform/mfc/CString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/mfc/AfxModule.h"
#include "platform/resources/ResourceModule.h"
#include "platform/windows/WinDefs.h"

namespace {

// Width and precision of a conversion from a file are kept small: a text
// never needs more, and a huge field would make one format call allocate
// without bound.
constexpr int kMaxFieldDigits = 3;

// Reads one conversion (flags, width, precision, length, type) starting after its '%'. On success
// `end` is just past the conversion character.
bool ParseConversion(const char* spec, SFormatArg::EKind kind, const char*& end) {
    // For "%08.3f" this takes the flag 0, width 8, precision 3 and type f. A '*' or the '$' of
    // "%1$d" is left standing as the conversion character and so refused.
    const char* p = spec;
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > kMaxFieldDigits) return false;
        ++p;
    }
    if (*p == '.') {
        ++p;
        digits = 0;
        while (*p >= '0' && *p <= '9') {
            if (++digits > kMaxFieldDigits) return false;
            ++p;
        }
    }
    const char* length = p;
    while (*p && std::strchr("hlLqjzt", *p)) ++p;
    const std::string modifier(length, p);
    const char conversion = *p;
    // A text ending inside a conversion must stop here: strchr also finds the terminating zero, so
    // the checks below would accept it and put `end` past the text.
    if (!conversion) return false;
    bool fits;
    if (kind == SFormatArg::eDouble)
        fits = std::strchr("fFeEgGaA", conversion) && (modifier.empty() || modifier == "l");
    else
        fits = std::strchr("diouxXc", conversion) && (modifier.empty() || modifier == "h" || modifier == "hh");
    if (!fits) return false;
    end = p + 1;
    return true;
}

// `spec` must have passed ParseConversion for this argument's kind, since snprintf trusts it to
// match the type given. Integers are narrowed to 32 bits because no accepted modifier asks for
// more.
bool AppendFormatted(std::string& out, const std::string& spec, const SFormatArg& arg) {
    char small[128];
    int needed;
    if (arg.eKind == SFormatArg::eDouble)
        needed = std::snprintf(small, sizeof small, spec.c_str(), arg.dValue);
    else if (arg.eKind == SFormatArg::eSigned)
        needed = std::snprintf(small, sizeof small, spec.c_str(), static_cast<int>(arg.nValue));
    else
        needed = std::snprintf(small, sizeof small, spec.c_str(), static_cast<unsigned>(arg.nValue));
    if (needed < 0) return false;
    // snprintf returns the full length even when it cuts the output, so 127 characters still fit
    // beside the terminator and 128 need the second pass.
    if (static_cast<size_t>(needed) < sizeof small) {
        out.append(small, static_cast<size_t>(needed));
        return true;
    }
    std::vector<char> large(static_cast<size_t>(needed) + 1);
    if (arg.eKind == SFormatArg::eDouble)
        std::snprintf(large.data(), large.size(), spec.c_str(), arg.dValue);
    else if (arg.eKind == SFormatArg::eSigned)
        std::snprintf(large.data(), large.size(), spec.c_str(), static_cast<int>(arg.nValue));
    else
        std::snprintf(large.data(), large.size(), spec.c_str(), static_cast<unsigned>(arg.nValue));
    out.append(large.data(), static_cast<size_t>(needed));
    return true;
}

}  // namespace

BOOL CString::LoadString(UINT id) {
    const char* text = FindResourceString(AfxGetResourceHandle(), id);
    if (!text) return FALSE;
    m_text = text;
    return TRUE;
}

// With "%d of %d%%" and the arguments 3 and 7 the result is "3 of 7%"; the "%%" uses up no
// argument.
bool CString::FormatChecked(const char* format, const SFormatArg* args, size_t count, std::string& out) {
    if (!format) return false;
    std::string result;
    size_t used = 0;
    const char* p = format;
    while (*p) {
        const char* percent = std::strchr(p, '%');
        if (!percent) {
            result.append(p);
            break;
        }
        result.append(p, static_cast<size_t>(percent - p));
        if (percent[1] == '%') {
            result.push_back('%');
            p = percent + 2;
            continue;
        }
        if (used == count) return false;
        const char* end = nullptr;
        if (!ParseConversion(percent + 1, args[used].eKind, end)) return false;
        if (!AppendFormatted(result, std::string(percent, end), args[used])) return false;
        ++used;
        p = end;
    }
    if (used != count) return false;
    // `out` is written only here, so a refused format leaves it as it was.
    out = std::move(result);
    return true;
}

BOOL CString::FormatResource(UINT id, const SFormatArg* args, size_t count) {
    const char* format = FindResourceString(AfxGetResourceHandle(), id);
    std::string result;
    if (!format || !FormatChecked(format, args, count, result)) {
        m_text.clear();
        return FALSE;
    }
    m_text = std::move(result);
    return TRUE;
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up `args`, so the writing call needs its own copy.
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        m_text.clear();
        return;
    }
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    va_end(again);
    m_text.assign(buffer.data(), static_cast<size_t>(needed));
}
