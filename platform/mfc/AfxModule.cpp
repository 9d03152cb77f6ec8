/*
 * Keeps two module states shared by the whole process and a per-thread pointer that picks one. The
 * instance and resource accessors go through that pointer, falling back to the application's state
 * while it is null.
 */
#include "platform/mfc/AfxModule.h"

namespace {
// A token for the library's own file: it is a valid instance handle that holds no texts.
char g_ownModuleToken;

AFX_MODULE_STATE& LibraryState() {
    static AFX_MODULE_STATE state{reinterpret_cast<HINSTANCE>(&g_ownModuleToken),
                                  reinterpret_cast<HINSTANCE>(&g_ownModuleToken)};
    return state;
}

AFX_MODULE_STATE& AppState() {
    static AFX_MODULE_STATE state{nullptr, nullptr};
    return state;
}

thread_local AFX_MODULE_STATE* t_pCurrent = nullptr;
}  // namespace

AFX_MODULE_STATE* AfxGetStaticModuleState() { return &LibraryState(); }
AFX_MODULE_STATE* AfxGetAppModuleState() { return &AppState(); }
AFX_MODULE_STATE* AfxGetModuleState() { return t_pCurrent ? t_pCurrent : &AppState(); }

HINSTANCE AfxGetInstanceHandle() { return AfxGetModuleState()->m_hCurrentInstanceHandle; }
HINSTANCE AfxGetResourceHandle() { return AfxGetModuleState()->m_hCurrentResourceHandle; }
// Writes into the shared state itself, so the new handle outlasts the current scope and other
// threads using that state see it.
void AfxSetResourceHandle(HINSTANCE resources) { AfxGetModuleState()->m_hCurrentResourceHandle = resources; }

AFX_MAINTAIN_STATE2::AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state) : m_pPrevious(t_pCurrent) {
    t_pCurrent = state;
}

// Nested scopes must end in reverse order on their own thread, or a stale pointer becomes current.
AFX_MAINTAIN_STATE2::~AFX_MAINTAIN_STATE2() { t_pCurrent = m_pPrevious; }
