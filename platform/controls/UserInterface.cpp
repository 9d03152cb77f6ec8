/*
 * Passes messages, Escape checks and optional warnings to the one installed provider, which is
 * only borrowed and must outlive its installation.
 */
#include "platform/controls/UserInterface.h"

namespace {
IUserInterfaceProvider* g_pProvider = nullptr;
}  // namespace

// The old pointer is returned so that CUserInterfaceScope can put it back; nested scopes must
// therefore end in reverse order.
IUserInterfaceProvider* SetUserInterfaceProvider(IUserInterfaceProvider* provider) {
    IUserInterfaceProvider* previous = g_pProvider;
    g_pProvider = provider;
    return previous;
}

IUserInterfaceProvider* GetUserInterfaceProvider() { return g_pProvider; }

int ShowMessage(const std::string& text) { return g_pProvider ? g_pProvider->PresentMessage(text) : IDOK; }

bool IsEscapePressed() { return g_pProvider && g_pProvider->IsEscapePressed(); }

int COptionalWarning::Present(int type, bool flagA, bool flagB, const CString& text) {
    if (!g_pProvider) return IDOK;
    SOptionalWarningRequest request{type, flagA, flagB, text.GetString(), false, ""};
    return g_pProvider->PresentOptionalWarning(request);
}

int COptionalWarning::Present(int type, const char* heading, const char* text, bool flagA, bool flagB, const char*) {
    if (!g_pProvider) return IDYES;
    // A null text or heading becomes empty, since a std::string cannot be built from a null
    // pointer.
    const SOptionalWarningRequest request{type, flagA, flagB, text ? text : "", true, heading ? heading : ""};
    return g_pProvider->PresentOptionalWarning(request);
}
