/*
 * Reduces a pixel to three table lookups and a binary search; the constructor fills both tables
 * and later calls only read them.
 */
#include "platform/render/GreyFunctor.h"

#include <algorithm>
#include <cmath>

namespace {

double UsableGamma(double gamma) { return std::isfinite(gamma) && gamma > 0.05 && gamma < 20.0 ? gamma : 1.0; }

}  // namespace

RGBtoGrey8::RGBtoGrey8(const SColorSpecRGB& spec) {
    // Luminance weights: the Y of the primaries, scaled to sum to 1.
    double weights[3] = {spec.adBlue[2], spec.adGreen[2], spec.adRed[2]};
    // Indexed backwards because the spec holds red first, while pixels and tables run blue, green,
    // red.
    const double gammas[3] = {UsableGamma(spec.adGamma[2]), UsableGamma(spec.adGamma[1]),
                              UsableGamma(spec.adGamma[0])};
    double sum = 0;
    for (double& w : weights) {
        if (!std::isfinite(w) || w < 0) w = 0;
        sum += w;
    }
    // Without any usable luminance the channels count equally.
    if (sum <= 0) {
        weights[0] = weights[1] = weights[2] = 1.0 / 3;
        sum = 1;
    }
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) m_adLinear[c][v] = weights[c] / sum * std::pow(v / 255.0, gammas[c]);
    }
    const double grey = (gammas[0] + gammas[1] + gammas[2]) / 3;
    for (int v = 0; v < 255; ++v)
        m_adThreshold[v] = (std::pow(v / 255.0, grey) + std::pow((v + 1) / 255.0, grey)) / 2;
}

BYTE RGBtoGrey8::operator()(const BYTE* colour) const {
    const double y = m_adLinear[0][colour[0]] + m_adLinear[1][colour[1]] + m_adLinear[2][colour[2]];
    // The number of thresholds at or below y is the level, 0 to 255. With all gammas 1, a neutral
    // 100 lies between 99.5/255 and 100.5/255 and stays 100.
    return static_cast<BYTE>(std::upper_bound(m_adThreshold, m_adThreshold + 255, y) - m_adThreshold);
}

void RGBtoGrey8::Transform(const BYTE* source, BYTE* target, int count, int sourceStep, int targetStep) const {
    for (int i = 0; i < count; ++i, source += sourceStep, target += targetStep) *target = (*this)(source);
}
