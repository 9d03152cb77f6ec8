// Stand-in for the render module's colour arithmetic: 3 x 3 matrices, CIE
// conversions, chromatic adaptation, and the conversion from D50-relative XYZ
// into the working RGB space described by an SColorSpecRGB.
#pragma once

#include "platform/colormgr/ColorManager.h"

// A row-major 3 x 3 matrix.
class CGenMatrix {
public:
    CGenMatrix();  // identity
    explicit CGenMatrix(const double values[9]);

    double& operator()(int row, int column) { return m_ad[row * 3 + column]; }
    double operator()(int row, int column) const { return m_ad[row * 3 + column]; }
    const double* Values() const { return m_ad; }

    // Inverts in place; false (matrix unchanged) when it is singular or not finite.
    bool invert();
    CGenMatrix operator*(const CGenMatrix& other) const;
    void Apply(const double in[3], double out[3]) const;

private:
    double m_ad[9];
};

enum EChromaticAdaptationType : int {
    eAdaptXYZScaling = 0,  // scale X, Y and Z by the ratio of the whites
    eAdaptVonKries = 1,
    eAdaptBradford = 2,
};

// CIE xyY to XYZ; y must be above 0.
void xyYtoXYZ(double x, double y, double Y, double* X, double* pY, double* Z);

// The matrix that carries colours seen under the source white (Xs, Ys, Zs)
// to the destination white (Xd, Yd, Zd), by the given cone-response model.
// False (matrix identity) when a white has no cone response to divide by.
bool CreateChromaticAdaptationMatrix(double Xs, double Ys, double Zs, double Xd, double Yd, double Zd,
                                     CGenMatrix& matrix, int type);
// Applies an adaptation matrix to an XYZ colour in place.
void ChromaticAdaptation(const CGenMatrix& matrix, double xyz[3]);

// The working space as matrices: linear RGB to XYZ relative to D50 (its own
// white adapted to D50 by Bradford) and back, and the tone-curve exponents.
struct SWorkingSpaceMatrices {
    CGenMatrix toXYZ;
    CGenMatrix fromXYZ;
    double adGamma[3];  // red, green, blue
};
// False when the primaries give no invertible matrix.
bool BuildWorkingSpaceMatrices(const SColorSpecRGB& spec, SWorkingSpaceMatrices& out);

// Linear red, green, blue and the luminance Y of a D50 XYZ colour.
void XYZtoRGBY(const SWorkingSpaceMatrices& space, const double xyz[3], double rgby[4]);
// Pulls a colour outside the unit cube toward the neutral `anchor` (linear
// light) along the straight line between them, so that hue is kept as far as
// the cube allows; colours inside are unchanged.
void ClampRGBColor3D(double rgby[4], double anchor);
// Linear RGB to the space's tone-coded RGB in [0, 1].
void RGBYtoRGBD(const SWorkingSpaceMatrices& space, const double rgby[4], double rgb[3]);
