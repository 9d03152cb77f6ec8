// Stand-in for the parts of MFC's module state the library uses: each module
// (the library, the host) has a state holding its instance handle and its
// current resource handle; one state is current on a thread, and texts load
// from the current state's resource handle.
#pragma once

#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

struct AFX_MODULE_STATE {
    HINSTANCE m_hCurrentInstanceHandle;  // the module's own file
    HINSTANCE m_hCurrentResourceHandle;  // where its texts are loaded from
};

// The library's own state.
AFX_MODULE_STATE* AfxGetStaticModuleState();
// The host application's state, current on every thread until a scope switches.
AFX_MODULE_STATE* AfxGetAppModuleState();
// The state current on this thread.
AFX_MODULE_STATE* AfxGetModuleState();

HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE resources);

// Makes a module state current for its lifetime.
class AFX_MAINTAIN_STATE2 {
public:
    explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state);
    ~AFX_MAINTAIN_STATE2();
    AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
    AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

private:
    AFX_MODULE_STATE* m_pPrevious;
};

#define AFX_MANAGE_STATE(state) AFX_MAINTAIN_STATE2 afxManageState_(state)

// The application object of a module: constructed when the module loads; its
// start-up and shut-down are run by the module's load and unload.
class CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr) : m_pszAppName(appName) {}
    virtual ~CWinApp() = default;
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }

protected:
    const char* m_pszAppName;
};
