// Scitex CT: continuous-tone files of three (red, green, blue) or four (cyan,
// magenta, yellow, black) 8-bit separations, line by line. One coder serves
// both directions; the reader is here, the writer in sctw.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "framework/files/FileCoder.h"
#include "framework/host/ImageRecords.h"
#include "raster/sct/SctCodec.h"

namespace sct_format {
constexpr uint32_t kHeaderTextSize = 1024;
constexpr uint32_t kParameterSize = 256;
constexpr uint32_t kDataOffset = 2048;

// The header's numbers are text in the C locale's form whatever the process's
// locale: "+.dddddddd" and "E+dd" for sizes in units, "+" and 11 digits for pixels.
std::string FormatUnits(double value);
std::string FormatPixels(int32_t value);
// Parses a field as the C library's text-to-number conversions do in the C
// locale: leading blanks and a sign, then as much of a number as there is (0 when none).
double ParseUnits(const char* text, size_t length);
int64_t ParsePixels(const char* text, size_t length);

// Throws the code of a failed step.
inline void Require(const CErrorAutoThrow& result) {
    if (result.IsError()) ThrowQuorError(result.GetCode());
}
}  // namespace sct_format

class CCMYKConverter;

class CSctFileCoder : public CFileCoder {
public:
    CSctFileCoder() = default;

    // Writing checks the host's image and options before the output exists.
    CErrorAutoThrow Open() override;
    CErrorAutoThrow DoEncode() override;
    CErrorAutoThrow DoDecode() override;

    int32_t m_nColorModel = 0;  // 3: three separations, 2: four
    uint16_t m_wSeparations = 0;
    uint16_t m_wSeparationMask = 0;
    uint8_t m_bUnits = 0;  // 0 millimetres, 1 inches
    double m_dResolution = 0.0;  // pixels per unit
    double m_dWidthUnits = 0.0;
    double m_dHeightUnits = 0.0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    uint8_t m_bScanDirection = 0;

private:
    // Points the converter at one file line (separation k at k x (width + pad))
    // and one 24-bit DIB row, the inks taken as 255 minus their amount.
    void AimConverter(CCMYKConverter& converter, uint8_t* line, uint32_t pad, uint8_t* row) const;
    // Three separations are the red, green and blue samples themselves: they
    // are copied (into the row, or out of it), never rounded through inks.
    void CopySeparations(uint8_t* line, uint32_t pad, uint8_t* row, bool toRow) const;
    void ReadHeaders();
    void ReadLines();
    void CheckEncode();
    void WriteFile();
};
