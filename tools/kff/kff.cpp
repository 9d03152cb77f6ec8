// kff: plays the host from the command line through the library's entry points.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/FileFormats.h"
#include "framework/FormatDescriptions.h"
#include "platform/errors/QuorErrors.h"
#include "platform/language/ConnectLanguage.h"
#include "tools/kff/KffCodecs.h"

namespace {

void PrintUsage(FILE* out) {
    std::fputs(
        "usage: kff formats\n"
        "       kff identify FILE...\n"
        "       kff info FILE [--json]\n"
        "       kff convert IN OUT [--format NAME]\n",
        out);
}

int Fail(const std::string& what, QuorErrorCode code) {
    std::fprintf(stderr, "kff: %s: error %d: %s\n", what.c_str(), static_cast<int>(code), QuorErrorText(code));
    return 1;
}

int Usage(const char* message) {
    std::fprintf(stderr, "kff: %s\n", message);
    PrintUsage(stderr);
    return 2;
}

int CmdFormats() {
    std::printf("%-6s %-3s %-40s %s\n", "ID", "RW", "NAME", "EXTENSIONS");
    for (int32_t value = 1; value < 32767; ++value) {
        const auto format = static_cast<EQuorFileFormats>(value);
        const std::vector<std::string> extensions = kff::FormatExtensions(format);
        char name[256];
        if (extensions.empty() && !LoadQFFFileIDString(format, name, sizeof name)) continue;
        const kff::SCodec* codec = kff::FindCodec(format);
        std::string list;
        for (const std::string& e : extensions) list += (list.empty() ? "" : " ") + e;
        std::printf("%-6d %c%c  %-40s %s\n", value, codec && codec->pfnDecode ? 'r' : '-',
                    codec && codec->pfnEncode ? 'w' : '-', kff::FormatName(format).c_str(), list.c_str());
    }
    return 0;
}

int CmdIdentify(int argc, char** argv) {
    if (argc < 1) return Usage("identify needs at least one file");
    int status = 0;
    for (int i = 0; i < argc; ++i) {
        EQuorFileFormats format = eFormatNone;
        const CErrorAutoThrow err = ImageTypeByFilename(argv[i], &format);
        if (err != eErrNone) {
            status = Fail(argv[i], err);
            continue;
        }
        if (format == eFormatNone)
            std::printf("%s: unknown\n", argv[i]);
        else
            std::printf("%s: %s (%d)\n", argv[i], kff::FormatName(format).c_str(), static_cast<int>(format));
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    // The library's texts (format names, ...) live in the language folder; the
    // KFF_LANGUAGE_DIR variable names it, else the source tree's catalogue.
#ifdef KFF_DEFAULT_LANGUAGE_DIR
    if (!std::getenv("KFF_LANGUAGE_DIR")) CConnectLanguage::Instance()->SetPath(KFF_DEFAULT_LANGUAGE_DIR);
#endif
    if (command == "formats") return argc == 2 ? CmdFormats() : Usage("formats takes no arguments");
    if (command == "identify") return CmdIdentify(argc - 2, argv + 2);
    return Usage(("unknown command '" + command + "'").c_str());
}
