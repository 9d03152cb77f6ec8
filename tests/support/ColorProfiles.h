// RGB profiles made with LittleCMS for the colour manager's tests: primaries
// chosen here, so that every expected conversion follows from their matrices.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace kff_test {

struct SPrimaries {
    double red[2], green[2], blue[2];
};
constexpr SPrimaries kSRGB = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
constexpr SPrimaries kP3 = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
constexpr double kD65[2] = {0.3127, 0.3290};

// The bytes of a profile, which is closed.
inline std::vector<uint8_t> SaveProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// An RGB profile with the given primaries, D65 white, one tone curve (freed) and a description.
inline std::vector<uint8_t> MakeRGBProfile(const SPrimaries& p, cmsToneCurve* curve, const char* description) {
    const cmsCIExyY white = {kD65[0], kD65[1], 1.0};
    const cmsCIExyYTRIPLE primaries = {{p.red[0], p.red[1], 1.0}, {p.green[0], p.green[1], 1.0},
                                       {p.blue[0], p.blue[1], 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return SaveProfile(profile);
}

inline std::vector<uint8_t> LinearProfile(const SPrimaries& p, const char* description) {
    return MakeRGBProfile(p, cmsBuildGamma(nullptr, 1.0), description);
}

}  // namespace kff_test
