// Stand-in for the shared image records until they land; the layouts are the
// shared ones, so the real header replaces this one without other changes.
#pragma once

#include <cstdint>
#include <cstring>

struct SResolution {
    double dResolution;
    uint32_t nResolutionUnit;
    uint32_t dwReserved;
};

struct SCreatorData {
    SCreatorData() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        dwSize = sizeof(SCreatorData);
    }

    uint32_t dwSize;
    char szTitle[256];
    uint32_t tCreated;
    uint32_t tModified;
    char szDateText[64];
    char szArtist[256];
    char szCopyright[256];
    char szDescription[2048];
    char szSoftware[64];
    uint32_t dwCreatorField6;
    uint32_t dwCreatorField7;
};
