// Library start-up: the application object whose start-up registers the
// library with the language module, the binding of the library's texts, the
// interface version check, the scope that makes the library's texts current,
// and the colour-profile mismatch warning.
#pragma once

#include <cstdint>

#include "framework/identify/ModuleInterface.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/errors/QuorErrors.h"
#include "platform/mfc/AfxModule.h"
#include "platform/mfc/CString.h"
#include "platform/windows/WinDefs.h"
#include "platform/windows/WinTypes.h"

// The library's name with the language module; its resource module is this
// name followed by "rc" in the language folder.
inline constexpr char kModuleName[] = "KelmFileFormats";
inline constexpr char kResourceSuffix[] = "rc";
inline constexpr char kResourceExtension[] = ".txt";

// Text ids of the profile-mismatch warning.
constexpr UINT IDS_PROFILE_WORKING_SPACE = 27;
constexpr UINT IDS_PROFILE_MISMATCH = 28;
// Optional warning type: the file's colour profile differs from the working space.
constexpr int kWarningProfileMismatch = 22;

class CFileFormatsApp : public CWinApp {
public:
    CFileFormatsApp() : CWinApp(nullptr) {}
    BOOL InitInstance() override;
    int ExitInstance() override;
};

// Constructed when the library is loaded; its start-up runs right after.
extern CFileFormatsApp theApp;

// Makes the library's own resource module current for the texts loaded in its lifetime.
class CModuleResourceScope {
public:
    CModuleResourceScope();
    virtual ~CModuleResourceScope();
    CModuleResourceScope(const CModuleResourceScope&) = delete;
    CModuleResourceScope& operator=(const CModuleResourceScope&) = delete;

private:
    HINSTANCE m_hOwnResources;
    HINSTANCE m_hPrevious;
    [[maybe_unused]] uint32_t m_dwReserved;
};

// Tells the user that a file's colour profile differs from the working space:
// the description is otherProfile's when preferOther is set and it holds a
// profile, else fileProfile's. Always succeeds.
CErrorAutoThrow ShowProfileMismatchWarning(CICCReadColorProfile fileProfile, CICCReadColorProfile otherProfile,
                                           bool preferOther);
