/*
 * Builds temporary paths in a local string and copies them out only once they are known to fit, so
 * a failed call leaves the caller's buffer untouched.
 */
#include "platform/windows/TempFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

DWORD GetTempPathA(DWORD size, char* buffer) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    if (dir.back() != '/') dir += '/';
    if (dir.size() + 1 > 0xFFFFFFFFu) return 0;
    const DWORD needed = DWORD(dir.size() + 1);
    if (!buffer || size < needed) return needed;
    std::memcpy(buffer, dir.c_str(), needed);
    return needed - 1;
}

UINT GetTempFileNameA(const char* dir, const char* prefix, UINT unique, char* out) {
    if (!dir || !out) return 0;
    std::string path(*dir ? dir : ".");
    if (path.back() != '/') path += '/';
    if (prefix) path += std::string(prefix, strnlen(prefix, 3));
    if (unique != 0) {
        char digits[8];
        // Only the low 16 bits reach the name, but the full number is returned.
        std::snprintf(digits, sizeof digits, "%04X", unique & 0xFFFF);
        path += digits;
        path += ".TMP";
        if (path.size() + 1 > MAX_PATH) return 0;
        std::memcpy(out, path.c_str(), path.size() + 1);
        return unique;
    }
    path += "XXXXXX.TMP";
    if (path.size() + 1 > MAX_PATH) return 0;
    char name[MAX_PATH];
    std::memcpy(name, path.c_str(), path.size() + 1);
    // The 4 is the length of ".TMP"; mkstemps replaces the six X characters before it and creates
    // the file, which claims the name.
    const int fd = mkstemps(name, 4);
    if (fd < 0) return 0;
    close(fd);
    std::memcpy(out, name, path.size() + 1);
    // A number from the unique part, never 0.
    UINT number = 0;
    // Size - 10 to size - 4 spans those six characters.
    for (size_t i = path.size() - 10; i < path.size() - 4; ++i) number = number * 31 + static_cast<unsigned char>(name[i]);
    return number ? number : 1;
}
