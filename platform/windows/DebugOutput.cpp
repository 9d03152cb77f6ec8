/*
 * Passes each text with the stored context to one process-wide hook, dropping null texts.
 */
#include "platform/windows/DebugOutput.h"

namespace {
PFNDEBUGOUTPUT g_pfnHook = nullptr;
void* g_pContext = nullptr;
}  // namespace

void OutputDebugStringA(const char* text) {
    if (g_pfnHook && text) g_pfnHook(text, g_pContext);
}

void SetDebugOutputHook(PFNDEBUGOUTPUT hook, void* context) {
    g_pfnHook = hook;
    g_pContext = hook ? context : nullptr;
}
