/*
 * Splits, joins and extends path texts, and formats a time with its zone. The searches share one
 * scanner, FindLast, which walks forward from the first byte, because in a double-byte code page a
 * byte taken alone does not tell a character from a trail byte. The index functions build on that
 * scanner and the CString functions on the indexes; the scanner reports a null text as not found.
 * It reads the process-wide code page, so SetPathCodePage must come before searches in a
 * double-byte text.
 */
#include "framework/files/PathFunctions.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/render/LeadBytes.h"

namespace {

std::atomic<uint32_t> g_nCodePage{kCodePageUtf8};

bool IsLeadByte(uint8_t b) { return IsLeadByteOfCodePage(g_nCodePage.load(std::memory_order_relaxed), b); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Index of the last single-byte character that matches, -1 when none does.
// A lead byte takes its trail byte with it, whatever that byte's value.
template <class Match>
int FindLast(const char* text, Match match) {
    if (!text) return -1;
    int last = -1;
    // The bound keeps every index within the int result. In code page 932 the bytes 95 5C are one
    // character, so that 5C is not taken for a backslash.
    for (size_t i = 0; text[i] != '\0' && i < size_t(INT_MAX);) {
        if (IsLeadByte(static_cast<uint8_t>(text[i]))) {
            if (text[i + 1] == '\0') break;  // a lead byte cut off by the terminator
            i += 2;
            continue;
        }
        if (match(text[i])) last = static_cast<int>(i);
        ++i;
    }
    return last;
}

int FindLastSeparator(const char* text) { return FindLast(text, IsSeparator); }

// Testing the last byte alone would not do: it may be a trail byte with the value of a backslash.
bool EndsWithSeparator(const char* text) {
    const int last = FindLastSeparator(text);
    return last >= 0 && text[last + 1] == '\0';
}

const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

bool SetPathCodePage(uint32_t codePage) {
    if (codePage != kCodePageUtf8 && codePage != kCodePageShiftJis) return false;
    g_nCodePage = codePage;
    return true;
}

uint32_t GetPathCodePage() { return g_nCodePage.load(); }

int FindLastCharDBCS(const char* text, char c) {
    return FindLast(text, [c](char x) { return x == c; });
}

// "/a/b.txt" gives 3, "b.txt" and null give 0, "/a/" gives -1.
int GetFileNameIndex(const char* text) {
    const int last = FindLastSeparator(text);
    if (last < 0) return 0;
    return text[last + 1] == '\0' ? -1 : last + 1;
}

int GetExtensionIndex(const char* text) {
    const int last = FindLastCharDBCS(text, '.');
    return last < 0 ? -1 : last + 1;
}

bool AppendBackslash(char* text) {
    // An empty text stays empty, since a lone '/' would turn it from a relative path into the
    // root.
    if (!text || text[0] == '\0' || EndsWithSeparator(text)) return false;
    const size_t length = std::strlen(text);
    text[length] = '/';
    text[length + 1] = '\0';
    return true;
}

CString GetPathFileName(const char* path) {
    if (!path) return CString();
    const int index = GetFileNameIndex(path);
    return index <= 0 ? CString(path) : CString(path + index);
}

CString GetPathDirectory(const char* path) {
    const int last = FindLastSeparator(path);
    if (last < 0) return CString();
    return CString(std::string(path, size_t(last) + 1).c_str());
}

// Searching the name part alone keeps directory dots out: "/a.b/c" gives an empty text,
// "/a/x.tar.gz" gives "gz".
CString GetPathExtension(const char* path) {
    const int nameIndex = GetFileNameIndex(path);
    if (!path || nameIndex < 0) return CString();
    const char* name = path + nameIndex;
    const int dot = GetExtensionIndex(name);
    return dot < 0 ? CString() : CString(name + dot);
}

CString CombinePath(const char* directory, const char* name) {
    CString result = directory ? directory : "";
    if (!result.IsEmpty() && !EndsWithSeparator(directory)) result += '/';
    if (name) result += name;
    return result;
}

CErrorAutoThrow FormatCreationTime(time_t time, char* buffer, int size) {
    if (time < 1 || !buffer || size <= 0) return CErrorAutoThrow(eErrInvalidParameter);

    // The zone of local standard time, in seconds west of UTC.
    tzset();
    // Filled in by tzset and positive to the west: -3600 gives +0100, and -19800 gives +0530.
    const long west = timezone;
    const long seconds = west < 0 ? -west : west;
    long hours = seconds / 3600;
    if (hours > 12) hours = 0;
    long minutes = seconds % 3600 / 60;
    if (minutes != 0 && minutes != 30) minutes = 0;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", west >= 0 ? '-' : '+', hours, minutes);

    struct tm local;
    if (!localtime_r(&time, &local)) return CErrorAutoThrow(eErrInvalidParameter);
    // Day and month names of the C locale, whatever the process's locale.
    char date[80];
    std::snprintf(date, sizeof date, "%s %d %s %lld %02d:%02d:%02d ", kDays[local.tm_wday], local.tm_mday,
                  kMonths[local.tm_mon], static_cast<long long>(local.tm_year) + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec);

    const size_t dateLength = std::strlen(date);
    const size_t zoneLength = std::strlen(zone);
    const auto room = static_cast<size_t>(size);
    // A date of 24 characters and a zone of 5 need 30 bytes with the terminator. A buffer of 10
    // gets the first 9 characters and a terminator, and the call still fails.
    if (dateLength + zoneLength + 1 <= room) {
        std::memcpy(buffer, date, dateLength);
        std::memcpy(buffer + dateLength, zone, zoneLength + 1);
        return CErrorAutoThrow();
    }
    const size_t keep = std::min(dateLength, room - 1);
    std::memcpy(buffer, date, keep);
    buffer[keep] = '\0';
    return CErrorAutoThrow(eErrInvalidParameter);
}
