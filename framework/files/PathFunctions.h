// Splitting and joining paths, and the creation time stamp text.
//
// Paths split at '/' and also at '\', so that Windows paths stored in
// documents split too; joins add '/'. Texts are multibyte in the path code
// page: a search never stops inside a double-byte character.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/errors/QuorErrors.h"
#include "platform/mfc/CString.h"

inline constexpr uint32_t kCodePageUtf8 = 65001;  // no lead bytes: the default
inline constexpr uint32_t kCodePageShiftJis = 932;

// Chooses the code page whose lead bytes the path functions skip; false (and
// no change) for a code page without a table here.
bool SetPathCodePage(uint32_t codePage);
uint32_t GetPathCodePage();

// Index of the last single-byte `c` in the text, -1 when there is none.
int FindLastCharDBCS(const char* text, char c);
// Index after the last separator: 0 without one, -1 when the text ends with one.
int GetFileNameIndex(const char* text);
// Index after the last dot, -1 without one.
int GetExtensionIndex(const char* text);
// Appends '/' unless the text is empty or ends with a separator; true when it
// appended. The buffer must have room for one more character.
bool AppendBackslash(char* text);

// The text after the last separator; the whole path when it has none or ends with one.
CString GetPathFileName(const char* path);
// The text up to and including the last separator; empty without one.
CString GetPathDirectory(const char* path);
// After the last dot of the file-name part, without the dot; empty when there is none.
CString GetPathExtension(const char* path);
// The directory, '/' unless it is empty or ends with a separator, then the name.
CString CombinePath(const char* directory, const char* name);

// "Mon 5 Feb 2007 14:03:09 +0100": local time, then the zone of local standard
// time (daylight saving is not shown; offsets beyond 12 hours give 00, minutes
// other than 30 give 00). 101 for a time below 1, a null buffer, a size below
// 1, or a buffer too small for the zone, which then holds the shortened date.
CErrorAutoThrow FormatCreationTime(time_t time, char* buffer, int size);
