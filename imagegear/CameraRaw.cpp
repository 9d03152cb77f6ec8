#include "imagegear/CameraRaw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "imagegear/RawInterpolator.h"
#include "pixel/RowIterator.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/progress/StatusControl.h"
#include "platform/render/ColorMath.h"
#include "platform/render/Tetra.h"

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

namespace {

// Luminance of the neutral toward which out-of-gamut colours are pulled (middle grey).
constexpr double kClampAnchor = 0.184187;
constexpr int kLatticePoints = 30;
constexpr int kProgressRows = 10;

// Camera RGB (16-bit, blue, green, red) to the working space through XYZ and
// an adaptation from the camera's reference white to D50.
class CRawColorFunctor : public VUserFunctor16 {
public:
    CRawColorFunctor(const double* cameraMatrix, double invWhite, const SColorSpecRGB& spec, double whiteX,
                     double whiteY, double whiteZ)
        : m_dInvWhite(invWhite), m_oSpec(spec), m_bValid(false) {
        CGenMatrix normalised(cameraMatrix);
        // Each camera channel gives 1 for the reference white.
        for (int r = 0; r < 3; ++r) {
            const double response =
                normalised(r, 0) * whiteX + normalised(r, 1) * whiteY + normalised(r, 2) * whiteZ;
            if (!std::isfinite(response) || std::fabs(response) < 1e-12) return;
            for (int c = 0; c < 3; ++c) normalised(r, c) /= response;
        }
        m_oCameraToXYZ = normalised;
        if (!m_oCameraToXYZ.invert()) return;
        // Bradford: the usual cone model for carrying a camera white to the D50 connection white.
        if (!CreateChromaticAdaptationMatrix(whiteX, whiteY, whiteZ, kD50[0], kD50[1], kD50[2], m_oAdaptation,
                                             eAdaptBradford))
            return;
        m_bValid = BuildWorkingSpaceMatrices(m_oSpec, m_oSpace);
    }

    bool IsValid() const { return m_bValid; }

    void Transform(const WORD* in, WORD* out) override {
        const double rgb[3] = {std::clamp(in[2] * m_dInvWhite, 0.0, 1.0), std::clamp(in[1] * m_dInvWhite, 0.0, 1.0),
                               std::clamp(in[0] * m_dInvWhite, 0.0, 1.0)};
        double xyz[3];
        m_oCameraToXYZ.Apply(rgb, xyz);
        ChromaticAdaptation(m_oAdaptation, xyz);
        double rgby[4], coded[3];
        XYZtoRGBY(m_oSpace, xyz, rgby);
        ClampRGBColor3D(rgby, kClampAnchor);
        RGBYtoRGBD(m_oSpace, rgby, coded);
        for (int c = 0; c < 3; ++c) {
            const double v = coded[c] * 65535.9999;
            out[2 - c] = std::isfinite(v) ? static_cast<WORD>(std::clamp(v, 0.0, 65535.0)) : 0;
        }
    }

private:
    double m_dInvWhite;
    SColorSpecRGB m_oSpec;
    CGenMatrix m_oCameraToXYZ;
    CGenMatrix m_oAdaptation;
    SWorkingSpaceMatrices m_oSpace;
    bool m_bValid;
};

// Component index (0 blue, 1 green, 2 red) of a CFA colour code; -1 for the others.
int ComponentOf(uint8_t code) { return code <= 2 ? 2 - code : -1; }

// True for a 2 x 2 cell with green on one diagonal and red and blue on the other.
bool IsBayerCell(const SCameraRawData& d) {
    if (d.wCFARepeatDim0 != 2 || d.wCFARepeatDim1 != 2) return false;
    const uint8_t* p = d.abCFAPattern;  // row 0: p[0] p[1]; row 1: p[2] p[3]
    const bool greenMain = p[0] == 1 && p[3] == 1 && ((p[1] == 0 && p[2] == 2) || (p[1] == 2 && p[2] == 0));
    const bool greenOther = p[1] == 1 && p[2] == 1 && ((p[0] == 0 && p[3] == 2) || (p[0] == 2 && p[3] == 0));
    return greenMain || greenOther;
}

// The average of the first dim0 x dim1 levels (0 without any).
uint32_t AverageLevel(const uint32_t* levels, uint16_t dim0, uint16_t dim1) {
    // The array holds 16 levels: a larger pattern averages what there is.
    const uint32_t count = std::min<uint32_t>(uint32_t(dim0) * dim1, 16);
    if (count == 0) return 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += levels[i];
    return static_cast<uint32_t>(sum / count);
}

struct SPreparation {
    const SCameraRawData* pData;
    int nWidth;
    uint32_t nBlack;
    uint32_t nWhite;
    double dScale;
    bool bBalance;
};

// Black level, scale and white balance; the result goes to all three channels.
void PrepareRow(const SPreparation& prep, WORD* row, int y) {
    const SCameraRawData& d = *prep.pData;
    const uint8_t* cfa = d.abCFAPattern + (y % d.wCFARepeatDim1) * d.wCFARepeatDim0;
    const double white = prep.nWhite;
    for (int x = 0; x < prep.nWidth; ++x) {
        WORD* px = row + 3 * x;
        double v = px[1];
        if (v > prep.nBlack) {
            if (prep.nBlack > 0) v = (v - prep.nBlack) * prep.dScale;
        } else {
            v = 0;
        }
        if (prep.bBalance) v = std::min(v * d.adWhiteBalance[ComponentOf(cfa[x % d.wCFARepeatDim0])], white);
        v = std::min(std::nearbyint(v), white);
        px[0] = px[1] = px[2] = static_cast<WORD>(v);
    }
}

}  // namespace

CErrorAutoThrow DevelopRawImage(CRowIterator* image, SImageInfo* info, CStatusControl* status) {
    if (!image || !info || !image->HasStorage()) return eErrInvalidParameter;
    SCameraRawData& d = info->oCameraRawData;
    if (d.bCFAHasCMY || !d.bCFAHasRGB || d.wCFAColorCount > 3 || uint16_t(d.wCFARepeatDim0 * d.wCFARepeatDim1) != 4)
        return eErrNotSupported;
    // The demosaic knows only the 2 x 2 red-green-blue cell; another 4-cell
    // pattern would be read with the wrong colours (and a 1 x 4 one past its row).
    if (!IsBayerCell(d)) return eErrNotSupported;
    const int width = static_cast<int>(std::min<uint32_t>(d.nRawWidth, INT32_MAX));
    const int height = static_cast<int>(std::min<uint32_t>(d.nRawHeight, INT32_MAX));
    // The five-row window and its two-sample margins need at least 2 columns and 3 rows.
    if (width < 2 || height < 3) return eErrNotSupported;
    if (image->GetWidth() != width || image->GetHeight() != height || image->GetBitsPerPixel() != 48)
        return eErrNotSupported;
    // Multipliers all 0 mean "not set"; a set of them with a zero, negative or
    // infinite member would blow samples up to white or to nothing.
    const double* wb = d.adWhiteBalance;
    const bool balanceSet = wb[0] != 0 || wb[1] != 0 || wb[2] != 0;
    if (balanceSet) {
        for (int c = 0; c < 3; ++c)
            if (!(wb[c] > 0) || !std::isfinite(wb[c])) return eErrNotSupported;
    }

    const uint32_t bits = d.nBitsPerSample >= 1 && d.nBitsPerSample <= 16 ? d.nBitsPerSample : 16;
    const uint32_t maximum = (uint32_t(1) << bits) - 1;
    const uint32_t black = std::min<uint32_t>(AverageLevel(d.adwBlackLevel, d.wBlackRepeatDim0, d.wBlackRepeatDim1),
                                              65535);
    uint32_t white = std::min<uint32_t>(AverageLevel(d.adwWhiteLevel, d.wWhiteRepeatDim0, d.wWhiteRepeatDim1), 65535);
    // No levels, a level above what the samples can hold, or a white of 0 (nothing to divide by).
    if (white == 0 || white > maximum) white = maximum;
    d.wBlackLevel = static_cast<uint16_t>(black);
    d.wWhiteLevel = static_cast<uint16_t>(white);
    const double scale = black < white ? double(white) / double(white - black) : 1.0;

    SColorSpecRGB spec{};
    if (!CColorManager::Instance()->GetColorSpecRGB(spec)) return eErrNotSupported;
    CTetraSamples16 samples(kLatticePoints, kLatticePoints, kLatticePoints, 1, 1);
    for (int c = 0; c < 3; ++c) BuildTetraSamples(samples, c, 0, static_cast<WORD>(white));
    CRawColorFunctor functor(d.adCameraMatrix, 1.0 / white, spec, d.dReferenceWhiteX, d.dReferenceWhiteY,
                             d.dReferenceWhiteZ);
    // A singular camera matrix or working space has no colour transform to offer.
    if (!functor.IsValid()) return eErrNotSupported;
    const CTetra16 table(3, 3, samples, functor);
    if (!table.IsValid()) return eErrOutOfMemory;

    const SPreparation prep{&d, width, black, white, scale, balanceSet};
    CRawInterpolator interpolator;
    {
        CLockedRow r0(image, 0), r1(image, 1), r2(image, 2);
        if (!r0.m_pRow || !r1.m_pRow || !r2.m_pRow) return eErrOutOfMemory;
        WORD* first[3] = {reinterpret_cast<WORD*>(r0.m_pRow), reinterpret_cast<WORD*>(r1.m_pRow),
                          reinterpret_cast<WORD*>(r2.m_pRow)};
        for (int y = 0; y < 3; ++y) PrepareRow(prep, first[y], y);
        if (!interpolator.Init(width, height, ComponentOf(d.abCFAPattern[0]), ComponentOf(d.abCFAPattern[1]),
                               first[0], first[1], first[2]))
            return eErrOutOfMemory;
    }
    for (int y = 0; y < height; ++y) {
        {
            CLockedRow row(image, y);
            if (!row.m_pRow) return eErrOutOfMemory;
            WORD* px = reinterpret_cast<WORD*>(row.m_pRow);
            for (int x = 0; x < width; ++x) interpolator.InterpolatePixel(px + 3 * x, px + 3 * x + 1, px + 3 * x + 2);
            table.transform(px, px, width, 3, 3);
        }
        if (y + 3 < height) {
            CLockedRow next(image, y + 3);
            if (!next.m_pRow) return eErrOutOfMemory;
            PrepareRow(prep, reinterpret_cast<WORD*>(next.m_pRow), y + 3);
            interpolator.Advance(reinterpret_cast<const WORD*>(next.m_pRow));
        } else {
            interpolator.Advance(nullptr);
        }
        if (status && y % kProgressRows == 0 && status->SetProgress(y)) return eErrUserAbort;
    }
    return CErrorAutoThrow();
}
