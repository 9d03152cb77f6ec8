// Stand-in for the registry: keys holding typed values, the few calls the
// library makes (open, create, set, query, close). The store is a folder on
// disk (a key is a folder, a value a file in it) or, for tests, memory.
// Names compare without regard to case, as the registry's do.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows/WinTypes.h"

struct SRegistryKey;
using HKEY = SRegistryKey*;
using REGSAM = DWORD;

// The one predefined key the library uses.
extern HKEY const HKEY_CURRENT_USER;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;

constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key below `key` (backslashes separate its parts; null or
// empty: the key itself); ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);
// Opens the key, creating it and the keys above it first when missing.
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM access,
                     void* security, HKEY* result, DWORD* disposition);
// Stores `size` bytes as the value `name` (null or empty: the key's default value).
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// Reads a value: its type and bytes; with `data` null only the size. A buffer
// too small gets ERROR_MORE_DATA and the size needed.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegCloseKey(HKEY key);

// Where the store lives. By default a folder: $KFF_REGISTRY_DIR, else
// "KelmFileFormats/registry" under $XDG_CONFIG_HOME or ~/.config; memory when
// none of them can be found.
void SetRegistryFolder(const std::string& folder);
// A new, empty store in memory (the previous store is left as it was).
void UseMemoryRegistry();
