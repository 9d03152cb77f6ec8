/*
 * Builds its colour tables at compile time and hands out pointers to them, and searches a caller's
 * palette for the entry closest to a colour. The tables are constant and live as long as the
 * program, so callers share them and must not free them. The search keeps no state between calls.
 */
#include "pixel/Palette.h"

#include <array>

namespace {

constexpr std::array<RGBQUAD, 256> MakeGreyRamp() {
    std::array<RGBQUAD, 256> ramp{};
    for (int i = 0; i < 256; ++i) {
        const BYTE v = static_cast<BYTE>(i);
        ramp[i] = RGBQUAD{v, v, v, 0};
    }
    return ramp;
}

// Index i is read as three base-6 digits, blue lowest, then green, then red, each times 51 so that
// digit 5 gives 255. Entry 100 has the digits 4, 4 and 2: blue 204, green 204, red 102. Entries
// 216 to 255 stay black.
constexpr std::array<RGBQUAD, 256> MakeColourCube() {
    std::array<RGBQUAD, 256> cube{};
    for (int i = 0; i < 216; ++i) {
        cube[i] = RGBQUAD{static_cast<BYTE>((i % 6) * 51), static_cast<BYTE>(((i / 6) % 6) * 51),
                          static_cast<BYTE>((i / 36) * 51), 0};
    }
    return cube;
}

constexpr std::array<RGBQUAD, 256> kGreyRamp = MakeGreyRamp();
constexpr std::array<RGBQUAD, 256> kColourCube = MakeColourCube();

constexpr RGBQUAD kBlackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// (blue, green, red) of the sixteen-colour table.
constexpr RGBQUAD kSixteen[16] = {
    {0, 0, 0, 0},     {0, 0, 128, 0},     {0, 128, 0, 0},     {0, 128, 128, 0},   {128, 0, 0, 0}, {128, 0, 128, 0},
    {128, 128, 0, 0}, {192, 192, 192, 0}, {128, 128, 128, 0}, {0, 0, 255, 0},     {0, 255, 0, 0}, {0, 255, 255, 0},
    {255, 0, 0, 0},   {255, 0, 255, 0},   {255, 255, 0, 0},   {255, 255, 255, 0},
};

}  // namespace

int16_t FindNearestPaletteIndex(int r, int g, int b, const BYTE* palette, int nColors, int entryBytes) {
    if (!palette || nColors <= 0) return 0;
    // Above any distance between two byte colours, at most 3 * 255 * 255 = 195075, so entry 0 is
    // taken first.
    uint32_t best = 0xFFFFFFFFu;
    int bestIndex = 0;
    const BYTE* entry = palette;
    for (int i = 0; i < nColors; ++i, entry += entryBytes) {
        const int db = entry[0] - b;
        const int dg = entry[1] - g;
        const int dr = entry[2] - r;
        const uint32_t distance =
            static_cast<uint32_t>(dr * dr) + static_cast<uint32_t>(dg * dg) + static_cast<uint32_t>(db * db);
        // Strictly smaller only: the lowest index keeps a tie.
        if (distance < best) {
            best = distance;
            bestIndex = i;
            if (distance == 0) break;
        }
    }
    return static_cast<int16_t>(bestIndex);
}

const RGBQUAD* GetGreyRampPalette() { return kGreyRamp.data(); }

// The count wins over the format: 16 entries give the sixteen colours even for an 8-bit format,
// while 100 entries fall through to the format.
const RGBQUAD* GetDefaultPalette(int nEntries, EPixelFormat format) {
    switch (nEntries) {
        case 2: return kBlackWhite;
        case 16: return kSixteen;
        case 256: return kColourCube.data();
        default: break;
    }
    switch (format) {
        case ePixelIndexed1: return kBlackWhite;
        case ePixelIndexed4: return kSixteen;
        case ePixelIndexed8:
        case ePixelIndexedAlpha8: return kColourCube.data();
        default: return nullptr;
    }
}
