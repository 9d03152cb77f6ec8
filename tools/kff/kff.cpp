// kff: plays the host from the command line through the library's entry points.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/language/ConnectLanguage.h"
#include "tools/kff/KffCommands.h"

int main(int argc, char** argv) {
    // The library's texts (format names, ...) live in the language folder; the
    // KFF_LANGUAGE_DIR variable names it, else the source tree's catalogue.
#ifdef KFF_DEFAULT_LANGUAGE_DIR
    if (!std::getenv("KFF_LANGUAGE_DIR")) CConnectLanguage::Instance()->SetPath(KFF_DEFAULT_LANGUAGE_DIR);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kff::RunKff(args, kff::BuiltInCodecs(), stdout, stderr);
}
