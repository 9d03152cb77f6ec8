/*
 * Turns a working space's primaries, white and gammas into a pair of matrices, then carries D50
 * XYZ colours through them to tone-coded RGB. BuildWorkingSpaceMatrices has to succeed first;
 * XYZtoRGBY and RGBYtoRGBD only read what it filled in. ClampRGBColor3D belongs between those two,
 * because it works on linear values and RGBYtoRGBD would otherwise clip each channel separately.
 * Matrices act on column vectors, so the rightmost factor of a product applies first.
 */
#include "platform/render/ColorMath.h"

#include <algorithm>
#include <cmath>

namespace {

// Cone-response matrices of the adaptation models (XYZ to LMS).
constexpr double kBradford[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
constexpr double kVonKries[9] = {0.40024, 0.70760, -0.08081, -0.22630, 1.16532, 0.04570, 0.0, 0.0, 0.91822};
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

constexpr double kD50[3] = {0.96422, 1.0, 0.82521};

bool AllFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Falls back to 1.0, a linear curve, for a NaN, an infinity or an exponent outside the open range,
// which keeps the later division by gamma finite.
double UsableGamma(double gamma) { return std::isfinite(gamma) && gamma > 0.05 && gamma < 20.0 ? gamma : 1.0; }

}  // namespace

CGenMatrix::CGenMatrix() { std::copy(kIdentity, kIdentity + 9, m_ad); }

CGenMatrix::CGenMatrix(const double values[9]) { std::copy(values, values + 9, m_ad); }

// Cofactors over the determinant, gathered in a local array so that a failed check has not yet
// touched m_ad.
bool CGenMatrix::invert() {
    const double* m = m_ad;
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // Relative to the size of the entries, so that a scaled matrix inverts alike.
    double scale = 0;
    for (double v : m_ad) scale = std::max(scale, std::fabs(v));
    // The determinant grows with the cube of the entries: 0.001 times the identity has determinant
    // 1e-9, far above its limit of 1e-21, and still inverts.
    if (!std::isfinite(det) || scale == 0 || std::fabs(det) <= 1e-12 * scale * scale * scale) return false;
    double out[9] = {c00 / det,
                     (m[2] * m[7] - m[1] * m[8]) / det,
                     (m[1] * m[5] - m[2] * m[4]) / det,
                     c01 / det,
                     (m[0] * m[8] - m[2] * m[6]) / det,
                     (m[2] * m[3] - m[0] * m[5]) / det,
                     c02 / det,
                     (m[1] * m[6] - m[0] * m[7]) / det,
                     (m[0] * m[4] - m[1] * m[3]) / det};
    if (!AllFinite(out, 9)) return false;
    std::copy(out, out + 9, m_ad);
    return true;
}

CGenMatrix CGenMatrix::operator*(const CGenMatrix& other) const {
    CGenMatrix result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result(r, c) = (*this)(r, 0) * other(0, c) + (*this)(r, 1) * other(1, c) + (*this)(r, 2) * other(2, c);
    return result;
}

void CGenMatrix::Apply(const double in[3], double out[3]) const {
    // Copied first, so in and out may be the same array.
    const double a = in[0], b = in[1], c = in[2];
    for (int r = 0; r < 3; ++r) out[r] = m_ad[r * 3] * a + m_ad[r * 3 + 1] * b + m_ad[r * 3 + 2] * c;
}

void xyYtoXYZ(double x, double y, double Y, double* X, double* pY, double* Z) {
    *X = x * Y / y;
    *pY = Y;
    *Z = (1.0 - x - y) * Y / y;
}

bool CreateChromaticAdaptationMatrix(double Xs, double Ys, double Zs, double Xd, double Yd, double Zd,
                                     CGenMatrix& matrix, int type) {
    matrix = CGenMatrix();
    // Any type other than the two named models gets the identity, which scales X, Y and Z
    // directly.
    const CGenMatrix cone(type == eAdaptBradford ? kBradford : type == eAdaptVonKries ? kVonKries : kIdentity);
    CGenMatrix coneInverse = cone;
    if (!coneInverse.invert()) return false;
    const double source[3] = {Xs, Ys, Zs}, target[3] = {Xd, Yd, Zd};
    double s[3], d[3];
    cone.Apply(source, s);
    cone.Apply(target, d);
    CGenMatrix gain;
    for (int i = 0; i < 3; ++i) {
        // Written as a negated comparison so that a NaN response fails too.
        if (!(std::fabs(s[i]) > 1e-12) || !std::isfinite(d[i])) return false;
        gain(i, i) = d[i] / s[i];
    }
    matrix = coneInverse * gain * cone;
    return true;
}

void ChromaticAdaptation(const CGenMatrix& matrix, double xyz[3]) {
    double out[3];
    matrix.Apply(xyz, out);
    std::copy(out, out + 3, xyz);
}

bool BuildWorkingSpaceMatrices(const SColorSpecRGB& spec, SWorkingSpaceMatrices& out) {
    const double* primaries[3] = {spec.adRed, spec.adGreen, spec.adBlue};
    CGenMatrix columns;  // XYZ of each primary at unit luminance, as columns
    for (int c = 0; c < 3; ++c) {
        const double x = primaries[c][0], y = primaries[c][1];
        if (!(y > 0) || !std::isfinite(x)) return false;
        double X, Y, Z;
        xyYtoXYZ(x, y, 1.0, &X, &Y, &Z);
        columns(0, c) = X;
        columns(1, c) = Y;
        columns(2, c) = Z;
    }
    if (!(spec.adWhite[1] > 0)) return false;
    double white[3];
    xyYtoXYZ(spec.adWhite[0], spec.adWhite[1], 1.0, &white[0], &white[1], &white[2]);
    // Scale the primaries so that RGB (1, 1, 1) is the white.
    CGenMatrix inverse = columns;
    if (!inverse.invert()) return false;
    double weight[3];
    // Solves columns * weight = white. The Y row of columns is all ones and the white has Y = 1,
    // so each weight is its primary's share of the luminance and the three sum to 1.
    inverse.Apply(white, weight);
    CGenMatrix scale;
    for (int i = 0; i < 3; ++i) scale(i, i) = weight[i];
    CGenMatrix adapt;
    if (!CreateChromaticAdaptationMatrix(white[0], white[1], white[2], kD50[0], kD50[1], kD50[2], adapt,
                                         eAdaptBradford))
        return false;
    // Weights the primaries, sums them to XYZ, then moves the space's white to D50. The returns
    // above leave out untouched.
    out.toXYZ = adapt * columns * scale;
    out.fromXYZ = out.toXYZ;
    if (!out.fromXYZ.invert()) return false;
    for (int i = 0; i < 3; ++i) out.adGamma[i] = UsableGamma(spec.adGamma[i]);
    return true;
}

void XYZtoRGBY(const SWorkingSpaceMatrices& space, const double xyz[3], double rgby[4]) {
    space.fromXYZ.Apply(xyz, rgby);
    rgby[3] = xyz[1];
}

void ClampRGBColor3D(double rgby[4], double anchor) {
    // The largest t in [0, 1] with anchor + t (c - anchor) inside the cube.
    double t = 1.0;
    for (int i = 0; i < 3; ++i) {
        // With anchor 0.5, (1.5, 0.5, 0.2) gives t = 0.5 / 1.0 = 0.5 and ends as (1.0, 0.5, 0.35).
        // The anchor has to lie in [0, 1], or t could leave that range.
        const double d = rgby[i] - anchor;
        if (rgby[i] > 1.0) t = std::min(t, (1.0 - anchor) / d);
        else if (rgby[i] < 0.0) t = std::min(t, -anchor / d);
    }
    if (t >= 1.0) return;
    for (int i = 0; i < 3; ++i) rgby[i] = std::clamp(anchor + t * (rgby[i] - anchor), 0.0, 1.0);
}

void RGBYtoRGBD(const SWorkingSpaceMatrices& space, const double rgby[4], double rgb[3]) {
    for (int i = 0; i < 3; ++i) {
        // Clamped before the power, since a negative base with a fractional exponent gives NaN.
        const double v = std::clamp(rgby[i], 0.0, 1.0);
        rgb[i] = std::pow(v, 1.0 / space.adGamma[i]);
    }
}
