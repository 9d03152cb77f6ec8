#include "imagegear/CameraRaw.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "pixel/RowIterator.h"
#include "platform/progress/StatusControl.h"
#include "platform/render/ColorMath.h"

namespace {

struct SIlluminant {
    DWORD dwCode;
    double dTemperature;
    double dX, dY, dZ;
};

// Exif LightSource codes with the colour temperature and white they stand for.
constexpr SIlluminant kIlluminants[] = {
    {1, 6500, 0.950467, 1.0, 1.088969},  {2, 3600, 1.030768, 1.0, 0.547157},  {3, 2800, 1.105786, 1.0, 0.341412},
    {4, 6500, 0.950467, 1.0, 1.088969},  {9, 6500, 0.950467, 1.0, 1.088969},  {10, 5500, 0.95642, 1.0, 0.92085},
    {11, 5000, 0.96422, 1.0, 0.82521},   {12, 6500, 0.950467, 1.0, 1.088969}, {13, 5000, 0.96422, 1.0, 0.82521},
    {14, 4370, 0.996198, 1.0, 0.729591}, {15, 3600, 1.030768, 1.0, 0.547157}, {17, 2856, 1.09828, 1.0, 0.35547},
    {18, 4874, 0.99072, 1.0, 0.85223},   {19, 6774, 0.98041, 1.0, 1.18103},   {20, 5500, 0.95642, 1.0, 0.92085},
    {21, 6500, 0.950467, 1.0, 1.088969}, {22, 7500, 0.94939, 1.0, 1.22558},   {23, 5000, 0.96422, 1.0, 0.82521},
    {24, 3200, 1.061181, 1.0, 0.445385},
};

constexpr double kD50[3] = {0.96422, 1.0, 0.82521};
constexpr double kMidTemperature = 5000.0;
// Below this a camera channel counts as blind to the white.
constexpr double kChannelEpsilon = 0.00001;

struct SCameraEntry {
    const char* pszName;
    DWORD dwIlluminant1, dwIlluminant2;
    double adMatrix1[12];
    double adMatrix2[12];
    double adResult[12];
    double dX, dY, dZ, dTemperature;
    SCameraColorView oView;
};

// Built once per entry; a function-local static makes the first use safe from any thread.
SCameraEntry& SettledEntry(int index) {
    static SCameraEntry entries[2] = {
        {"NIKON D50", 17, 21, {9504, -4310, 220, -6712, 14078, 2902, -318, 420, 7267},
         {7732, -2422, -789, -8238, 15884, 2498, -859, 783, 7730}, {}, 0, 0, 0, 0, {}},
        {"default", 17, 21, {10660, -3102, -1231, -6094, 14272, 1881, -1010, 2085, 6579},
         {10660, -3102, -1231, -6094, 14272, 1881, -1010, 2085, 6579}, {}, 0, 0, 0, 0, {}},
    };
    auto settle = [](SCameraEntry& e) {
        InterpolateColorMatrix(e.adMatrix1, e.dwIlluminant1, e.adMatrix2, e.dwIlluminant2, e.adResult, &e.dX, &e.dY,
                               &e.dZ, &e.dTemperature);
        e.oView = {&e.dX, &e.dY, &e.dZ, &e.dTemperature, e.adResult};
        return true;
    };
    static const bool settled0 = settle(entries[0]);
    static const bool settled1 = settle(entries[1]);
    (void)settled0;
    (void)settled1;
    return entries[index];
}

}  // namespace

bool FindCalibrationIlluminant(DWORD code, double* pTemperature, double* pX, double* pY, double* pZ) {
    for (const SIlluminant& i : kIlluminants) {
        if (i.dwCode != code) continue;
        *pTemperature = i.dTemperature;
        *pX = i.dX;
        *pY = i.dY;
        *pZ = i.dZ;
        return true;
    }
    return false;
}

bool WhiteBalanceFromWhiteXY(double x, double y, const double* m, double* pRed, double* pGreen, double* pBlue) {
    if (!(x + y <= 1.0 && x > 0 && y > 0)) return false;
    double X, Y, Z;
    xyYtoXYZ(x, y, 1.0, &X, &Y, &Z);
    const double green = m[3] * X + m[4] * Y + m[5] * Z;
    const double red = m[0] * X + m[1] * Y + m[2] * Z;
    const double blue = m[6] * X + m[7] * Y + m[8] * Z;
    // Red and blue are divided by as well: a channel blind to the white would
    // give an infinite or negative multiplier.
    if (!(green >= kChannelEpsilon && red >= kChannelEpsilon && blue >= kChannelEpsilon)) return false;
    if (!std::isfinite(green) || !std::isfinite(red) || !std::isfinite(blue)) return false;
    *pRed = green / red;
    *pGreen = 1.0;
    *pBlue = green / blue;
    return true;
}

bool InterpolateColorMatrix(const double* pMatrix1, DWORD illuminant1, const double* pMatrix2, DWORD illuminant2,
                            double* pMatrix, double* pX, double* pY, double* pZ, double* pTemperature) {
    struct SCalibration {
        const double* pMatrix;
        double dTemperature, dX, dY, dZ;
        bool bValid;
    } cal[2] = {{pMatrix1, 0, 0, 0, 0, false}, {pMatrix2, 0, 0, 0, 0, false}};
    const DWORD codes[2] = {illuminant1, illuminant2};
    for (int k = 0; k < 2; ++k) {
        SCalibration& c = cal[k];
        c.bValid = c.pMatrix && FindCalibrationIlluminant(codes[k], &c.dTemperature, &c.dX, &c.dY, &c.dZ) &&
                   c.pMatrix[0] > 0 && c.pMatrix[4] > 0 && c.pMatrix[8] > 0;
    }
    auto take = [&](const SCalibration& c) {
        std::memcpy(pMatrix, c.pMatrix, 9 * sizeof(double));
        *pX = c.dX;
        *pY = c.dY;
        *pZ = c.dZ;
        *pTemperature = c.dTemperature;
        return true;
    };
    if (!cal[0].bValid && !cal[1].bValid) return false;
    if (!cal[1].bValid) return take(cal[0]);
    if (!cal[0].bValid) return take(cal[1]);
    const double t1 = cal[0].dTemperature, t2 = cal[1].dTemperature;
    if (t1 == t2) return take(cal[0]);
    if (t1 >= kMidTemperature && t2 >= kMidTemperature) return take(t1 < t2 ? cal[0] : cal[1]);
    if (t1 <= kMidTemperature && t2 <= kMidTemperature) return take(t1 > t2 ? cal[0] : cal[1]);
    const double w = (kMidTemperature - t1) / (t2 - t1);
    for (int i = 0; i < 9; ++i) pMatrix[i] = pMatrix1[i] + (pMatrix2[i] - pMatrix1[i]) * w;
    *pX = kD50[0];
    *pY = kD50[1];
    *pZ = kD50[2];
    *pTemperature = kMidTemperature;
    return true;
}

const SCameraColorView* GetCameraColorEntry(const char* make, const char* model) {
    char key[132];
    std::snprintf(key, sizeof(key), "%s %s", make ? make : "", model ? model : "");
    // Only the first entry is ever compared: a key that begins with its name.
    const char* name = "NIKON D50";
    const bool first = std::strncmp(key, name, std::strlen(name)) == 0;
    return &SettledEntry(first ? 0 : 1).oView;
}

CErrorAutoThrow DevelopRawImage(CRowIterator* image, SImageInfo* info, CStatusControl* status) {
    (void)image;
    (void)info;
    (void)status;
    return eErrNotSupported;
}
