// kff: plays the host from the command line through the library's entry points.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagegear/ImageGearCodecScope.h"
#include "tools/kff/KffCommands.h"
#include "tools/kff/KffStreams.h"

int main(int argc, char** argv) {
    // The library's texts (format names, ...) come from the folder that the
    // KFF_LANGUAGE_DIR variable names, else from the catalogue installed with the tool.
    const std::vector<std::string> args(argv + 1, argv + argc);
    kff::InstallSignalHandling();
    // Before the codec list is made: the kit's rows come from the codec.
    const CImageGearCodecScope kit;
    return kff::RunKff(args, kff::BuiltInCodecs(), stdout, stderr);
}
