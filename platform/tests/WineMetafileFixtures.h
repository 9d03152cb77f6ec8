// The metafiles of the drawing interface's fixtures and Wine's playback of
// them (fixtures/metafiles.bin.gz, made by platform/gdi/tests/wine/metafiles.c).
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/tests/MetafileTestSupport.h"

namespace wine {
#include "platform/gdi/tests/wine/metafile_cases.h"
}  // namespace wine

namespace wine_metafiles {

inline std::string Fixtures() {
    const char* root = std::getenv("KFF_GDI_FIXTURES");
    return root && *root ? std::string(root) : std::string(KFF_SOURCE_DIR) + "/platform/gdi/tests/fixtures";
}

// A case's file: the reference program's own recordings beside the fixtures, the others in metafiles/.
inline std::string CasePath(const std::string& name) {
    return Fixtures() + (name.rfind("wine-", 0) == 0 ? "/" : "/metafiles/") + name;
}

inline std::vector<uint8_t> ReadFile(const std::string& path, bool gzipped) {
    std::vector<uint8_t> bytes;
    gzFile f = gzipped ? gzopen(path.c_str(), "rb") : nullptr;
    FILE* plain = gzipped ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f && !plain) return bytes;
    uint8_t chunk[65536];
    for (;;) {
        const long n = f ? gzread(f, chunk, sizeof chunk) : long(std::fread(chunk, 1, sizeof chunk, plain));
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (f) gzclose(f);
    if (plain) std::fclose(plain);
    return bytes;
}

// Wine's renderings by name: 0xRRGGBB pixels from the top.
inline std::map<std::string, std::vector<uint32_t>> WineRenderings() {
    return metafile_test::ReadRenderings(Fixtures() + "/metafiles.bin.gz", METAFILE_WIDTH, METAFILE_HEIGHT);
}

}  // namespace wine_metafiles
