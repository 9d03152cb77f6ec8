#include "framework/identify/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/controls/UserInterface.h"
#include "platform/language/ConnectLanguage.h"
#include "platform/resources/ResourceModule.h"

namespace {

// The catalogue this library loaded, freed when a new one replaces it and at unload.
HINSTANCE g_hLoadedResources = nullptr;

// The link map of the shared library this code is in; null when it is linked
// into the program (the main program's map has an empty name, and its
// dli_fname is only argv[0]).
const link_map* OwnSharedLibrary() {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&LinkStandard), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
        return nullptr;
    return map && map->l_name && *map->l_name ? map : nullptr;
}

std::string OwnFileName() {
    char path[PATH_MAX];
    if (const link_map* library = OwnSharedLibrary())
        return realpath(library->l_name, path) ? std::string(path) : std::string(library->l_name);
    // Linked into a program: the program's file.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// The installed catalogue's folder, found from the library's own file: from
// <prefix>/lib for the shared library, from <prefix>/bin for a program that
// links it statically (the host tool). Serves when the language module names
// no folder and the catalogue is there.
CString InstalledLanguageFolder(const char* catalogue) {
    const std::string file = OwnFileName();
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return CString();
    const std::string folder =
        file.substr(0, slash) + "/" + (OwnSharedLibrary() ? KFF_DATA_FROM_LIBDIR : KFF_DATA_FROM_BINDIR);
    return access((folder + "/" + catalogue).c_str(), R_OK) == 0 ? CString(folder.c_str()) : CString();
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
    CConnectLanguage* language = CConnectLanguage::Instance();
    language->StoreCB(LinkStandard, kModuleName);
    // Without a language folder the language module binds nothing: the installed catalogue serves.
    if (language->GetPath().IsEmpty()) LinkStandard(CString());
    return CWinApp::InitInstance();
}

int CFileFormatsApp::ExitInstance() { return CWinApp::ExitInstance(); }

void LinkStandard(CString) {
    try {
        CConnectLanguage* language = CConnectLanguage::Instance();
        const CString catalogue = CString(kModuleName) + kResourceSuffix + kResourceExtension;
        CString folder = language->GetPath();
        if (folder.IsEmpty()) folder = InstalledLanguageFolder(catalogue);
        if (folder.IsEmpty()) return;
        const CString path = folder + "/" + catalogue;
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
