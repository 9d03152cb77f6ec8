/*
 * Keeps a tree of keys and typed values behind a handful of registry-style calls. A handle carries
 * just an encoded path; the open, create, set and query calls check it, encode the names they get
 * and pass path and value to the one store that Store() returns. That store is picked on first
 * use, a folder if the environment names one and memory otherwise, and can be swapped at run time.
 * Handles hold no link to it, so one opened before a swap then names the same path in the new
 * store. Handles from open and create belong to the caller until RegCloseKey.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

struct SRegistryKey {
    std::vector<std::string> path;  // encoded parts, the root first
};

namespace {

// Static storage: its address serves as the predefined handle, so it must never be deleted. The
// name is already in the form EncodePart would give it.
SRegistryKey g_currentUser{{"hkey_current_user"}};

// A value larger than this is not the library's: it is not read back.
constexpr size_t kMaxValueBytes = size_t(1) << 20;

// A name part as it is stored: lower case, and every byte that could mean
// something to a file system (or start a hidden name) as %XX.
std::string EncodePart(const std::string& part) {
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(part[i]);
        // Only ASCII letters are folded. A byte from 0x80 up keeps its value and is written as %XX
        // below.
        const unsigned char lower = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
        // A dot is escaped only in first place: "a.b" stays, ".a" becomes "%2Ea", so no part can
        // come out as "." or "..". The percent sign is itself escaped, which keeps two different
        // lower-case names from meeting in one encoded form.
        const bool plain = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == ' ' ||
                           lower == '_' || lower == '-' || (lower == '.' && i > 0);
        if (plain) {
            out += static_cast<char>(lower);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", lower);
            out += hex;
        }
    }
    return out;
}

// The parts of a key path ("Software\\Halvo\\10"); false for an empty part.
bool SplitPath(const char* text, std::vector<std::string>* parts) {
    // No text adds no part, so the path stays that of the key itself.
    if (!text || !*text) return true;
    std::string part;
    for (const char* p = text;; ++p) {
        if (*p == '\\' || *p == '\0') {
            // A leading, trailing or doubled backslash ends up here. Parts already pushed stay in
            // the vector, so a caller must drop it on false.
            if (part.empty()) return false;
            parts->push_back(EncodePart(part));
            part.clear();
            if (*p == '\0') return true;
        } else {
            part += *p;
        }
    }
}

// The type is stored and returned as a plain number; nothing here checks the bytes against it.
struct SValue {
    DWORD dwType = 0;
    std::vector<BYTE> data;
};

// Paths and value names arrive already encoded, with the root as the first part of a path, so a
// store can use them as map keys or file names without further escaping.
class IRegistryStore {
public:
    virtual ~IRegistryStore() = default;
    virtual bool KeyExists(const std::vector<std::string>& path) = 0;
    // Creates the key and those above it; false when it cannot be made.
    virtual bool CreateKey(const std::vector<std::string>& path) = 0;
    virtual bool SetValue(const std::vector<std::string>& path, const std::string& name, const SValue& value) = 0;
    virtual bool GetValue(const std::vector<std::string>& path, const std::string& name, SValue* value) = 0;
};

// Encoded parts cannot contain a backslash, so the joined text is unambiguous: {"a", "b"} gives
// "a\b\".
std::string Join(const std::vector<std::string>& path) {
    std::string key;
    for (const std::string& part : path) key += part + '\\';
    return key;
}

class CMemoryStore : public IRegistryStore {
public:
    bool KeyExists(const std::vector<std::string>& path) override {
        // The root counts as present without an entry, since CreateKey records only paths of two
        // parts or more.
        return path.size() == 1 || m_keys.count(Join(path)) != 0;
    }
    bool CreateKey(const std::vector<std::string>& path) override {
        std::vector<std::string> prefix;
        for (const std::string& part : path) {
            prefix.push_back(part);
            // The subscript inserts an empty key when missing and leaves the values of an existing
            // one alone.
            if (prefix.size() > 1) m_keys[Join(prefix)];
        }
        return true;
    }
    bool SetValue(const std::vector<std::string>& path, const std::string& name, const SValue& value) override {
        m_keys[Join(path)][name] = value;
        return true;
    }
    bool GetValue(const std::vector<std::string>& path, const std::string& name, SValue* value) override {
        auto key = m_keys.find(Join(path));
        if (key == m_keys.end()) return false;
        auto found = key->second.find(name);
        if (found == key->second.end()) return false;
        *value = found->second;
        return true;
    }

private:
    std::map<std::string, std::map<std::string, SValue>> m_keys;
};

// A key is a folder, a value a file "=name" holding its type (4 bytes, low
// byte first) and its bytes, replaced whole through a temporary file.
class CFolderStore : public IRegistryStore {
public:
    explicit CFolderStore(std::string folder) : m_sFolder(std::move(folder)) {}

    bool KeyExists(const std::vector<std::string>& path) override {
        if (path.size() == 1) return true;
        struct stat st {};
        return stat(Folder(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    bool CreateKey(const std::vector<std::string>& path) override {
        std::string dir = m_sFolder;
        // The base folder comes first because each later mkdir needs its parent to exist.
        if (!MakeFolder(dir)) return false;
        for (const std::string& part : path) {
            dir += "/" + part;
            if (!MakeFolder(dir)) return false;
        }
        return true;
    }
    bool SetValue(const std::vector<std::string>& path, const std::string& name, const SValue& value) override {
        const std::string dir = Folder(path);
        // The root passes KeyExists even with no folder behind it, so the folder is made here,
        // before the temporary file needs it.
        if (!CreateKey(path)) return false;
        // The temporary file sits in the same folder so that the rename stays within one file
        // system. Its leading dot sets it apart from key folders and value files, whose names
        // never start with one.
        std::string temp = dir + "/.value-XXXXXX";
        const int fd = mkstemp(temp.data());
        if (fd < 0) return false;
        std::vector<BYTE> bytes(4 + value.data.size());
        // Type 4 is written as 04 00 00 00, whatever the byte order of the host.
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(value.dwType >> (8 * i));
        if (!value.data.empty()) std::memcpy(bytes.data() + 4, value.data.data(), value.data.size());
        bool written = true;
        // write may take only part of the bytes, so the loop goes on from done; an interrupted
        // call is repeated with done unchanged.
        for (size_t done = 0; done < bytes.size() && written;) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) done += static_cast<size_t>(n);
        }
        // close comes first in the expression so that the descriptor is released even after a
        // failed write.
        written = close(fd) == 0 && written;
        // The rename replaces the old value in one step. Up to then the old file is untouched, and
        // on failure only the temporary one is removed.
        if (!written || std::rename(temp.c_str(), ValueFile(dir, name).c_str()) != 0) {
            unlink(temp.c_str());
            return false;
        }
        return true;
    }
    bool GetValue(const std::vector<std::string>& path, const std::string& name, SValue* value) override {
        // A missing key and a missing value both end here as false, as does a value file that is a
        // symbolic link.
        const int fd = open(ValueFile(Folder(path), name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        std::vector<BYTE> bytes;
        BYTE chunk[4096];
        bool ok = true;
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            // Checked before the chunk is added; the extra 4 is the type header. RegSetValueExA
            // applies the same limit to the data, so the largest value it accepts can be read
            // back.
            if (bytes.size() + static_cast<size_t>(n) > kMaxValueBytes + 4) {
                ok = false;
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        close(fd);
        // Exactly 4 bytes is a valid empty value; fewer lack a whole type.
        if (!ok || bytes.size() < 4) return false;
        value->dwType = DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
        value->data.assign(bytes.begin() + 4, bytes.end());
        return true;
    }

private:
    static bool MakeFolder(const std::string& dir) {
        if (mkdir(dir.c_str(), 0700) == 0) return true;
        struct stat st {};
        // EEXIST is also reported when a plain file has the name, hence the stat. errno is tested
        // first because stat may change it.
        return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    std::string Folder(const std::vector<std::string>& path) const {
        std::string dir = m_sFolder;
        for (const std::string& part : path) dir += "/" + part;
        return dir;
    }
    // An encoded part never contains "=", so a value file cannot clash with the folder of a
    // subkey.
    static std::string ValueFile(const std::string& dir, const std::string& name) { return dir + "/=" + name; }

    std::string m_sFolder;
};

std::string DefaultFolder() {
    if (const char* dir = std::getenv("KFF_REGISTRY_DIR"); dir && *dir) return dir;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/KelmFileFormats/registry";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/KelmFileFormats/registry";
    return "";
}

// Returns the pointer by reference so that SetRegistryFolder and UseMemoryRegistry can replace the
// store through it.
std::unique_ptr<IRegistryStore>& Store() {
    static std::unique_ptr<IRegistryStore> store;
    if (!store) {
        const std::string folder = DefaultFolder();
        if (folder.empty())
            store = std::make_unique<CMemoryStore>();
        else
            store = std::make_unique<CFolderStore>(folder);
    }
    return store;
}

// The key below `key` named by `subKey`; false for a bad handle or name.
bool PathBelow(HKEY key, const char* subKey, std::vector<std::string>* path) {
    if (!key) return false;
    *path = key->path;
    return SplitPath(subKey, path);
}

// Turns a failed allocation into an error code; *result then keeps the null its callers put there.
LONG Opened(std::vector<std::string> path, HKEY* result) {
    try {
        *result = new SRegistryKey{std::move(path)};
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

}  // namespace

HKEY const HKEY_CURRENT_USER = &g_currentUser;

// The options and access arguments are unused, so a handle opened this way serves both queries and
// sets.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string> path;
    // A malformed name counts as a key that does not exist; RegCreateKeyExA reports it as a bad
    // parameter instead.
    if (!PathBelow(key, subKey, &path)) return key ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_HANDLE;
    if (!Store()->KeyExists(path)) return ERROR_FILE_NOT_FOUND;
    return Opened(std::move(path), result);
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM, void*, HKEY* result,
                     DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string> path;
    if (!PathBelow(key, subKey, &path)) return key ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    // Asked before CreateKey, because afterwards the key exists either way and the disposition
    // could not be told.
    const bool existed = Store()->KeyExists(path);
    if (!existed && !Store()->CreateKey(path)) return ERROR_ACCESS_DENIED;
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return Opened(std::move(path), result);
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (!key) return ERROR_INVALID_HANDLE;
    // Null data is fine with size 0 and stores an empty value.
    if ((size && !data) || size > kMaxValueBytes) return ERROR_INVALID_PARAMETER;
    // The key may have gone since the handle was opened, or the store may have been swapped.
    if (!Store()->KeyExists(key->path)) return ERROR_FILE_NOT_FOUND;
    SValue value;
    value.dwType = type;
    value.data.assign(data, data + size);
    return Store()->SetValue(key->path, EncodePart(name ? name : ""), value) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    SValue value;
    if (!Store()->GetValue(key->path, EncodePart(name ? name : ""), &value)) return ERROR_FILE_NOT_FOUND;
    if (type) *type = value.dwType;
    const DWORD needed = static_cast<DWORD>(value.data.size());
    if (!size) return ERROR_SUCCESS;
    // The caller's room is saved before *size is overwritten. For a 10-byte value and *size of 4,
    // *size becomes 10, data stays untouched and the result is ERROR_MORE_DATA.
    const DWORD room = *size;
    *size = needed;
    if (!data) return ERROR_SUCCESS;
    if (room < needed) return ERROR_MORE_DATA;
    if (needed) std::memcpy(data, value.data.data(), needed);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (key != HKEY_CURRENT_USER) delete key;
    return ERROR_SUCCESS;
}

void SetRegistryFolder(const std::string& folder) { Store() = std::make_unique<CFolderStore>(folder); }

void UseMemoryRegistry() { Store() = std::make_unique<CMemoryStore>(); }
