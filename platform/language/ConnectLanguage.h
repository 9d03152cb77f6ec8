// Stand-in for the editor's language module: it knows the folder of the
// current language, keeps the text binders that modules hand it, calls them
// when it binds texts, and records the modules registered with it.
//
// The folder is the one given to SetPath; before any SetPath it is the value
// of the environment variable KFF_LANGUAGE_DIR (empty when unset: no texts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mfc/CString.h"
#include "platform/windows/WinTypes.h"

using LanguageLinkCallback = void (*)(CString);

// One AddModuleInfo call; the meaning of the texts and constants beyond the
// file names and the handle is the language module's.
struct SLanguageModuleInfo {
    std::string sModuleFile;
    std::string sText2;
    std::string sResourcePath;
    std::string sText4;
    int32_t nValue;
    HINSTANCE hResources;
    std::string sText7;
    bool bFlag;
};

class KFF_API CConnectLanguage {
public:
    static CConnectLanguage* Instance();

    // Keeps a module's binder; when a language folder is known it binds at once.
    void StoreCB(LanguageLinkCallback callback, const char* moduleName);
    // The folder of the current language; empty when none is set.
    CString GetPath() const;
    // Registers (or registers again: the entry of the same file is replaced) a module.
    void AddModuleInfo(const char* moduleFile, const char* text2, const char* resourcePath, const char* text4,
                       int32_t value, HINSTANCE resources, const char* text7, bool flag);

    // The host's side: switches the language folder and binds every stored module anew.
    void SetPath(const char* folder);

    const std::vector<SLanguageModuleInfo>& ModuleInfos() const { return m_modules; }
    std::vector<std::string> StoredModuleNames() const;

private:
    CConnectLanguage();
    void Bind(LanguageLinkCallback callback) const;

    struct SBinder {
        LanguageLinkCallback pfnLink;
        std::string sModuleName;
    };
    std::string m_sFolder;
    std::vector<SBinder> m_binders;
    std::vector<SLanguageModuleInfo> m_modules;
};
