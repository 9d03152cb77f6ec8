// Stand-in for the render module's colour-to-grey functor: the luminance of a
// colour of the working RGB space, from the space's primaries and tone
// curves, encoded again with the space's mean tone curve, so that every
// neutral colour keeps its level.
#pragma once

#include <cstdint>

#include "platform/colormgr/ColorManager.h"
#include "platform/windows/WinTypes.h"

class RGBtoGrey8 {
public:
    explicit RGBtoGrey8(const SColorSpecRGB& spec);

    // Three bytes in stored order: blue, green, red.
    BYTE operator()(const BYTE* colour) const;
    // `count` pixels, `sourceStep` and `targetStep` bytes apart.
    void Transform(const BYTE* source, BYTE* target, int count, int sourceStep, int targetStep) const;

private:
    double m_adLinear[3][256];  // blue, green, red: weighted linear light of each byte
    double m_adThreshold[255];  // linear light halfway between two grey levels
};
