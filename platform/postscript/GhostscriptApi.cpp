/*
 * Loads Ghostscript's shared library at run time and looks up the functions the PostScript code
 * calls. The first GhostscriptApi call runs Load, which ends with either a full table or a reason.
 * That result is kept for the process, so a failed load is not tried again.
 */
#include "platform/postscript/GhostscriptApi.h"

#include <dlfcn.h>

#include <string>

namespace {

struct SLoaded {
    SGhostscriptApi api{};
    bool bReady = false;
    std::string sWhy;
};

template <class Fn>
bool Bind(void* library, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(dlsym(library, name));
    return *out != nullptr;
}

SLoaded Load() {
    SLoaded loaded;
    void* library = nullptr;
    // Versioned names are tried first, 10 before 9; the plain name is the last resort.
    for (const char* name : {"libgs.so.10", "libgs.so.9", "libgs.so"}) {
        library = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
        if (library) break;
    }
    if (!library) {
        const char* error = dlerror();
        loaded.sWhy = std::string("Ghostscript's library cannot be loaded: ") + (error ? error : "not found");
        return loaded;
    }
    SGhostscriptApi& a = loaded.api;
    // The chain stops at the first function not found, and one missing function fails the whole
    // table.
    const bool bound = Bind(library, "gsapi_new_instance", &a.new_instance) &&
                       Bind(library, "gsapi_delete_instance", &a.delete_instance) &&
                       Bind(library, "gsapi_set_stdio_with_handle", &a.set_stdio_with_handle) &&
                       Bind(library, "gsapi_register_callout", &a.register_callout) &&
                       Bind(library, "gsapi_set_arg_encoding", &a.set_arg_encoding) &&
                       Bind(library, "gsapi_init_with_args", &a.init_with_args) &&
                       Bind(library, "gsapi_run_string_with_length", &a.run_string_with_length) &&
                       Bind(library, "gsapi_exit", &a.exit) &&
                       Bind(library, "gsapi_add_control_path", &a.add_control_path) &&
                       Bind(library, "gsapi_purge_control_paths", &a.purge_control_paths);
    if (!bound) {
        loaded.sWhy = "Ghostscript's library is too old: it lacks the calls this library makes";
        return loaded;
    }
    // Kept loaded for the life of the process: the interpreter processes inherit it.
    loaded.bReady = true;
    return loaded;
}

}  // namespace

const SGhostscriptApi* GhostscriptApi(const char** why) {
    // A local static is initialised once, even when several threads get here together.
    static const SLoaded loaded = Load();
    // The text lives as long as the static does; after a successful load it is empty, not null.
    if (why) *why = loaded.sWhy.c_str();
    return loaded.bReady ? &loaded.api : nullptr;
}
