/*
 * Keeps the callbacks that modules hand over and passes them the current language folder: at once
 * when the folder is already known, and again on each SetPath. Records about modules go to a
 * separate list with one entry per file name. All of this state lives in the one object that
 * Instance returns.
 */
#include "platform/language/ConnectLanguage.h"

#include <cstdlib>

namespace {
// std::string must not be built from null, which getenv returns for an unset variable.
std::string Text(const char* text) { return text ? text : ""; }
}  // namespace

CConnectLanguage::CConnectLanguage() : m_sFolder(Text(std::getenv("KFF_LANGUAGE_DIR"))) {}

// Never destroyed: a module may still unregister from its own unload at exit.
CConnectLanguage* CConnectLanguage::Instance() {
    static auto* instance = new CConnectLanguage;
    return instance;
}

void CConnectLanguage::StoreCB(LanguageLinkCallback callback, const char* moduleName) {
    if (!callback) return;
    // Duplicates are kept: a callback stored twice runs twice on each SetPath.
    m_binders.push_back({callback, Text(moduleName)});
    if (!m_sFolder.empty()) Bind(callback);
}

CString CConnectLanguage::GetPath() const { return CString(m_sFolder.c_str()); }

void CConnectLanguage::AddModuleInfo(const char* moduleFile, const char* text2, const char* resourcePath,
                                     const char* text4, int32_t value, HINSTANCE resources, const char* text7,
                                     bool flag) {
    SLanguageModuleInfo info{Text(moduleFile), Text(text2), Text(resourcePath), Text(text4), value,
                             resources,        Text(text7), flag};
    for (auto& module : m_modules) {
        // Two null file names both become empty text and so share one entry.
        if (module.sModuleFile == info.sModuleFile) {
            module = std::move(info);
            return;
        }
    }
    m_modules.push_back(std::move(info));
}

void CConnectLanguage::SetPath(const char* folder) {
    m_sFolder = Text(folder);
    // A binder may store another one; walk a copy.
    const std::vector<SBinder> binders = m_binders;
    // An empty folder is passed on too, whereas StoreCB skips its call then.
    for (const auto& binder : binders) Bind(binder.pfnLink);
}

std::vector<std::string> CConnectLanguage::StoredModuleNames() const {
    std::vector<std::string> names;
    for (const auto& binder : m_binders) names.push_back(binder.sModuleName);
    return names;
}

void CConnectLanguage::Bind(LanguageLinkCallback callback) const { callback(CString(m_sFolder.c_str())); }
