// Development of camera-raw images: the camera colour matrix and white of a
// raw file from its calibrations or from the built-in camera table, white
// balance from an as-shot white, and the in-place development of a decoded
// mosaic into working-space RGB.
#pragma once

#include "framework/host/ImageRecords.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

class CRowIterator;
class CStatusControl;

// A camera table entry's settled colour data: reference white, temperature
// and the XYZ-to-camera matrix (12 values, 9 used).
struct SCameraColorView {
    const double* pX;
    const double* pY;
    const double* pZ;
    const double* pTemperature;
    const double* pMatrix;
};

// The colour temperature and white (Y = 1) of an Exif LightSource code;
// false, outputs untouched, for a code the table does not hold.
bool FindCalibrationIlluminant(DWORD code, double* pTemperature, double* pX, double* pY, double* pZ);

// White-balance multipliers (green 1) for the white chromaticity x, y seen
// through the XYZ-to-camera matrix; false, outputs untouched, when the
// chromaticity is impossible or a camera channel does not see the white.
bool WhiteBalanceFromWhiteXY(double x, double y, const double* pCameraMatrix, double* pRed, double* pGreen,
                             double* pBlue);

// The camera matrix (9 values) with its white and temperature from two
// calibrations: the one nearer to 5000 K, or the two interpolated at 5000 K
// (white D50) when 5000 K lies between them. False, nothing written, when
// neither calibration is usable.
bool InterpolateColorMatrix(const double* pMatrix1, DWORD illuminant1, const double* pMatrix2, DWORD illuminant2,
                            double* pMatrix, double* pX, double* pY, double* pZ, double* pTemperature);

// The built-in colour data for a camera ("make model"), computed on first use
// and kept for the process; never null.
const SCameraColorView* GetCameraColorEntry(const char* make, const char* model);

// Develops a decoded mosaic in place: `image` is the 48-bit buffer of
// nRawWidth x nRawHeight samples (the sample in all three channels) that
// `info`'s camera-raw record describes; settles wBlackLevel and wWhiteLevel.
// 103 for a filter array other than a 2 x 2 red-green-blue cell or an image
// smaller than 2 x 3; 100 when `status` (may be null) reports a cancel.
CErrorAutoThrow DevelopRawImage(CRowIterator* image, SImageInfo* info, CStatusControl* status);
