/*
 * Resolves module names and function names, first against a built-in table and then through the
 * dynamic loader. A handle is either the address of a table entry or a dlopen handle, and
 * FromHandle tells them apart before a handle reaches dlsym or dlclose. Names that tests take out
 * are kept in a separate locked set, so the table itself stays constant.
 */
#include "platform/windows/Module.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/gdi/Gdi.h"

namespace {

struct SExport {
    const char* pszName;
    FARPROC pfnProc;
};

// Erases the signature so that different functions fit one table; a caller has to cast back to the
// real type before calling.
template <class F>
FARPROC Proc(F* f) {
    return reinterpret_cast<FARPROC>(f);
}

// What callers look up by name rather than link.
const SExport kGdi32[] = {
    {"AngleArc", Proc(&AngleArc)},
    {"ArcTo", Proc(&ArcTo)},
    {"CreateFontIndirectW", Proc(&CreateFontIndirectW)},
    {"PolyDraw", Proc(&PolyDraw)},
};

struct SOwnModule {
    const char* pszName;  // without ".dll"
    const SExport* pExports;
    size_t nExports;
};

const SOwnModule kOwnModules[] = {{"GDI32", kGdi32, sizeof kGdi32 / sizeof kGdi32[0]}};

struct SRemoved {
    std::mutex oMutex;
    std::set<std::string> oNames;  // "module!name"
};

// Built on first use, so it is ready even for a call made during static initialisation.
SRemoved& Removed() {
    static SRemoved removed;
    return removed;
}

// The own module a name means: "GDI32", "gdi32.dll" ..., or null.
const SOwnModule* OwnModule(const char* name) {
    if (!name) return nullptr;
    for (const SOwnModule& m : kOwnModules) {
        const size_t n = std::strlen(m.pszName);
        // A match on the first n characters means name has at least n, so name[n] can be read.
        // "gdi32.dll" leaves ".dll" and matches; "GDI32.dll.so" leaves ".dll.so" and goes on to
        // dlopen.
        if (strncasecmp(name, m.pszName, n) == 0 && (name[n] == 0 || strcasecmp(name + n, ".dll") == 0)) return &m;
    }
    return nullptr;
}

// An own module's handle is the address of its entry, never one dlopen gives.
const SOwnModule* FromHandle(HMODULE module) {
    for (const SOwnModule& m : kOwnModules) {
        if (reinterpret_cast<const void*>(module) == &m) return &m;
    }
    return nullptr;
}

HMODULE ToHandle(const SOwnModule* module) { return reinterpret_cast<HMODULE>(const_cast<SOwnModule*>(module)); }

}  // namespace

HMODULE LoadLibraryA(const char* name) {
    if (!name || !*name) return nullptr;
    if (const SOwnModule* own = OwnModule(name)) return ToHandle(own);
    return static_cast<HMODULE>(dlopen(name, RTLD_NOW | RTLD_LOCAL));
}

HMODULE GetModuleHandleA(const char* name) {
    if (!name || !*name) return nullptr;
    if (const SOwnModule* own = OwnModule(name)) return ToHandle(own);
    // Only a library already loaded; the reference dlopen takes is given back at once.
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name || !*name) return nullptr;
    if (const SOwnModule* own = FromHandle(module)) {
        {
            SRemoved& removed = Removed();
            std::lock_guard<std::mutex> lock(removed.oMutex);
            // The key uses the table's spelling of the module, so a name removed under "gdi32.dll"
            // is also gone for a handle obtained as "GDI32".
            if (removed.oNames.count(std::string(own->pszName) + "!" + name)) return nullptr;
        }
        for (size_t i = 0; i < own->nExports; ++i) {
            if (std::strcmp(own->pExports[i].pszName, name) == 0) return own->pExports[i].pfnProc;
        }
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(dlsym(module, name));
}

BOOL FreeLibrary(HMODULE module) {
    // Table entries are static and not counted, so there is nothing to release and the handle
    // stays valid.
    if (FromHandle(module)) return TRUE;
    return module && dlclose(module) == 0 ? TRUE : FALSE;
}

namespace module_test {

void RemoveExport(const char* module, const char* name) {
    const SOwnModule* own = OwnModule(module);
    if (!own || !name) return;
    SRemoved& removed = Removed();
    std::lock_guard<std::mutex> lock(removed.oMutex);
    removed.oNames.insert(std::string(own->pszName) + "!" + name);
}

void RestoreExports() {
    SRemoved& removed = Removed();
    std::lock_guard<std::mutex> lock(removed.oMutex);
    removed.oNames.clear();
}

}  // namespace module_test
