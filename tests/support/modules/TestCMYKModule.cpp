// A stand-in CMYK table module for tests: its tables are a rule the formulas
// never give (every channel 7), so a test sees which path converted.
#include <cstdint>

#include "framework/pixels/CMYKConverter.h"

namespace {
int g_nAttached = 0;
}

extern "C" {

__attribute__((visibility("default"))) int AttachCMYKTables(SCMYKBlock* block) {
    if (!block || block->dwSize != sizeof(SCMYKBlock)) return 0;
    ++g_nAttached;
    return 1;
}

__attribute__((visibility("default"))) void ReleaseCMYKTables() { --g_nAttached; }

__attribute__((visibility("default"))) int32_t CMYKToRGBBlock(SCMYKBlock* block, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        block->pR[i * block->dwStepR] = 7;
        block->pG[i * block->dwStepG] = 7;
        block->pB[i * block->dwStepB] = 7;
    }
    return 0;
}

// RGBToCMYKBlock is left out on purpose: its absence must give 104.

__attribute__((visibility("default"))) int TestAttachedCount() { return g_nAttached; }
}
