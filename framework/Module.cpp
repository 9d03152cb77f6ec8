#include "framework/Module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/controls/UserInterface.h"
#include "platform/language/ConnectLanguage.h"
#include "platform/resources/ResourceModule.h"

namespace {

// The catalogue this library loaded, freed when a new one replaces it and at unload.
HINSTANCE g_hLoadedResources = nullptr;

std::string OwnFileName() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LinkStandard), &info) && info.dli_fname && *info.dli_fname)
        return info.dli_fname;
    // Linked into a program: the program's file.
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Makes `resources` (null: the library's own file, which holds no texts) the
// library's resource handle and frees the catalogue it replaces.
void UseResources(HINSTANCE resources) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    AfxSetResourceHandle(resources ? resources : AfxGetInstanceHandle());
    if (g_hLoadedResources && g_hLoadedResources != resources) FreeResourceModule(g_hLoadedResources);
    g_hLoadedResources = resources;
}

// Runs the application object's start-up on load and its shut-down on unload,
// as the framework does for a library; defined after theApp, so it is built after it.
struct CModuleLifetime {
    CModuleLifetime() { theApp.InitInstance(); }
    ~CModuleLifetime() {
        theApp.ExitInstance();
        UseResources(nullptr);
    }
};

}  // namespace

CFileFormatsApp theApp;

namespace {
CModuleLifetime g_moduleLifetime;
}  // namespace

BOOL CFileFormatsApp::InitInstance() {
    CConnectLanguage::Instance()->StoreCB(LinkStandard, kModuleName);
    return CWinApp::InitInstance();
}

int CFileFormatsApp::ExitInstance() { return CWinApp::ExitInstance(); }

void LinkStandard(CString) {
    try {
        CConnectLanguage* language = CConnectLanguage::Instance();
        const CString folder = language->GetPath();
        if (folder.IsEmpty()) return;
        const CString path = folder + "/" + kModuleName + kResourceSuffix + kResourceExtension;
        HINSTANCE resources = LoadResourceModule(path);
        // Binding again replaces the texts: the catalogue loaded before is freed.
        UseResources(resources);
        const std::string file = OwnFileName();
        if (resources)
            language->AddModuleInfo(file.c_str(), "", path, "", 1, resources, "", true);
        else
            language->AddModuleInfo(file.c_str(), "", "", "", 1, nullptr, "", true);
    } catch (...) {
        // Called by the language module: nothing may escape. The texts stay as they were.
    }
}

bool FileFormatsCheckVersion(uint32_t major, uint32_t minor, uint32_t a, uint32_t b, bool strict) {
    if (major != 10 || minor != 1) return false;
    return !strict || (a == 0 && b == 0);
}

CModuleResourceScope::CModuleResourceScope()
    : m_hOwnResources(AfxGetStaticModuleState()->m_hCurrentResourceHandle),
      m_hPrevious(AfxGetResourceHandle()),
      m_dwReserved(0) {
    AfxSetResourceHandle(m_hOwnResources);
}

CModuleResourceScope::~CModuleResourceScope() { AfxSetResourceHandle(m_hPrevious); }

CErrorAutoThrow ShowProfileMismatchWarning(CICCReadColorProfile fileProfile, CICCReadColorProfile otherProfile,
                                           bool preferOther) {
    try {
        CString working;
        CString mismatch;
        {
            CModuleResourceScope scope;
            working.LoadString(IDS_PROFILE_WORKING_SPACE);
            mismatch.LoadString(IDS_PROFILE_MISMATCH);
        }
        void* handle = nullptr;
        const bool useOther = preferOther && otherProfile.GetProfileHandle(handle);
        CString description;
        (useOther ? otherProfile : fileProfile).GetDescription(description);
        CString workingSpace;
        CColorManager::Instance()->GetColorWorkingSpace(workingSpace);
        const CString text = mismatch + description + "\n\n" + working + workingSpace;
        COptionalWarning(nullptr, 0).Present(kWarningProfileMismatch, false, false, text);
    } catch (...) {
        // Only a notice: a failure to show it does not fail the caller.
    }
    return CErrorAutoThrow();
}
