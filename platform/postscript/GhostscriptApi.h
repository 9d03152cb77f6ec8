// Ghostscript's C API, bound at run time: a host without Ghostscript still
// loads the library, and its PostScript documents fail with a message. The
// library is loaded once in the host process, before any interpreter process
// is forked, so that each starts with it in place.
#pragma once

#include <cstddef>

#include <ghostscript/gdevdsp.h>
#include <ghostscript/iapi.h>

struct SGhostscriptApi {
    decltype(&gsapi_new_instance) new_instance;
    decltype(&gsapi_delete_instance) delete_instance;
    decltype(&gsapi_set_stdio_with_handle) set_stdio_with_handle;
    decltype(&gsapi_register_callout) register_callout;
    decltype(&gsapi_set_arg_encoding) set_arg_encoding;
    decltype(&gsapi_init_with_args) init_with_args;
    decltype(&gsapi_run_string_with_length) run_string_with_length;
    decltype(&gsapi_exit) exit;
    decltype(&gsapi_add_control_path) add_control_path;
    decltype(&gsapi_purge_control_paths) purge_control_paths;
};

// The bound API, or null (with the reason in `why`) when Ghostscript cannot be loaded.
const SGhostscriptApi* GhostscriptApi(const char** why = nullptr);
