// A CMYK profile made with LittleCMS from the textbook ink model
// (r = (1 - c)(1 - k) and full black generation), so that every expected
// colour of a CMYK conversion is known without the colour manager.
#pragma once

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kff_test {

using Rgb = std::array<double, 3>;   // 0 to 1
using Cmyk = std::array<double, 4>;  // 0 to 1

// Builds a CMYK profile in memory whose colours follow from simple ink arithmetic. InkToRgb and
// RgbToInk hold the model, the two samplers put it into 16-bit form, and Table has LittleCMS call
// a sampler for each grid node. InkModelProfile joins these tables with sRGB's curves and matrix
// into one pipeline per direction, writes both as tags and returns the saved bytes.
inline Rgb InkToRgb(const Cmyk& v) {
    return {(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3])};
}

// Black takes all the ink the three colours share, so at least one of them ends at zero. For (0.5,
// 0.25, 0), k is 0.5 and the inks are (0, 0.5, 1, 0.5), which InkToRgb turns back into the same
// colour.
inline Cmyk RgbToInk(const Rgb& v) {
    const double k = 1 - std::max({v[0], v[1], v[2]});
    // Pure black would divide by zero below; it is printed with black ink alone.
    if (k >= 1) return {0, 0, 0, 1};
    return {(1 - v[0] - k) / (1 - k), (1 - v[1] - k) / (1 - k), (1 - v[2] - k) / (1 - k), k};
}

// 65535 stands for 1.0 on both sides. The nonzero return tells LittleCMS to go on with the next
// node; zero would stop the sampling.
inline int SampleInkToRgb(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    const Rgb rgb = InkToRgb({in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0});
    for (int i = 0; i < 3; ++i) out[i] = static_cast<cmsUInt16Number>(std::lround(rgb[i] * 65535));
    return 1;
}

inline int SampleRgbToInk(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    const Cmyk ink = RgbToInk({in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0});
    for (int i = 0; i < 4; ++i) out[i] = static_cast<cmsUInt16Number>(std::lround(ink[i] * 65535));
    return 1;
}

// The nodes number grid to the power of in: 17 with four inks gives 83521, 33 with three colours
// gives 35937. Colours between nodes are interpolated. The stage belongs to the pipeline it is
// inserted into.
inline cmsStage* Table(int grid, int in, int out, cmsSAMPLER16 sampler) {
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, grid, in, out, nullptr);
    cmsStageSampleCLut16bit(table, sampler, nullptr, 0);
    return table;
}

// A CMYK output profile of the ink model over sRGB: the tables work on sRGB
// values, sRGB's own curves and primaries lead to and from the connection
// space. Version 4 tables: curves, table, curves, matrix, curves.
inline std::vector<uint8_t> InkModelProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The tag pointers read here belong to the srgb profile, which must stay open while they are
    // used.
    const auto* r = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, cmsSigRedColorantTag));
    const auto* g = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, cmsSigGreenColorantTag));
    const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, cmsSigBlueColorantTag));
    auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
    cmsToneCurve* decode[3] = {curve, curve, curve};
    cmsToneCurve* inverse = cmsReverseToneCurve(curve);
    cmsToneCurve* encode[3] = {inverse, inverse, inverse};
    // Connection-space XYZ in 16-bit tables: 0x8000 is 1.0.
    const double scale = 32768.0 / 65535.0;
    // Each column is one primary, so a linear RGB vector gives XYZ directly, already scaled for
    // the table encoding.
    cmsMAT3 toXyz = {{{r->X * scale, g->X * scale, b->X * scale},
                      {r->Y * scale, g->Y * scale, b->Y * scale},
                      {r->Z * scale, g->Z * scale, b->Z * scale}}};
    cmsMAT3 fromXyz;
    // The inverse is taken of the scaled matrix, so it undoes the scale too.
    _cmsMAT3inverse(&toXyz, &fromXyz);

    cmsPipeline* aToB = cmsPipelineAlloc(nullptr, 4, 3);
    // Null curves make an identity stage, which fills its place in the order of stages without
    // changing values.
    cmsPipelineInsertStage(aToB, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(aToB, cmsAT_END, Table(17, 4, 3, SampleInkToRgb));
    // The table gives sRGB-encoded values; they must be made linear before the matrix.
    cmsPipelineInsertStage(aToB, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, decode));
    cmsPipelineInsertStage(aToB, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, &toXyz.v[0].n[0], nullptr));
    cmsPipelineInsertStage(aToB, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // The same path backwards: XYZ to linear RGB, then encoded, then looked up as ink.
    cmsPipeline* bToA = cmsPipelineAlloc(nullptr, 3, 4);
    cmsPipelineInsertStage(bToA, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(bToA, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, &fromXyz.v[0].n[0], nullptr));
    cmsPipelineInsertStage(bToA, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, encode));
    cmsPipelineInsertStage(bToA, cmsAT_END, Table(33, 3, 4, SampleRgbToInk));
    cmsPipelineInsertStage(bToA, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));

    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // Set before the table tags are written, because LittleCMS picks their stored type by the
    // profile's version.
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigXYZData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", "Ink model");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    // Writing a tag stores a copy, so both pipelines remain ours and are freed below.
    cmsWriteTag(profile, cmsSigAToB0Tag, aToB);
    cmsWriteTag(profile, cmsSigBToA0Tag, bToA);
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size; the second fills the bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsPipelineFree(aToB);
    cmsPipelineFree(bToA);
    cmsFreeToneCurve(inverse);
    cmsCloseProfile(srgb);
    return bytes;
}

}  // namespace kff_test
