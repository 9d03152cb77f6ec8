// kff: plays the host from the command line through the library's entry points.
#include <cstdio>
#include <cstring>

namespace {
void PrintUsage(FILE* out) {
    std::fputs(
        "usage: kff formats\n"
        "       kff identify FILE...\n"
        "       kff info FILE [--json]\n"
        "       kff convert IN OUT [--format NAME]\n",
        out);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::fprintf(stderr, "kff: '%s' is not available yet\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
