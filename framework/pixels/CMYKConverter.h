// Four-ink (CMYK) and three-ink (CMY) conversion to and from RGB, through the
// CMYK table module when it is there and through the formulas otherwise.
#pragma once

#include <cstdint>

#include "framework/pixels/CMYKImages.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

enum ECMYKConvertMode : int32_t {
    eCMYKNone = 0,
    eCMYKToRGB = 1,
    eCMYToRGB = 2,
    eRGBToCMYK = 3,
    eRGBToCMY = 4,
};

// Exchanged with the table module byte for byte (100 bytes on a 32-bit target).
struct SCMYKBlock {
    uint32_t dwSize;
    uint8_t* pR;
    uint8_t* pG;
    uint8_t* pB;
    uint8_t* pC;
    uint8_t* pM;
    uint8_t* pY;
    uint8_t* pK;
    uint32_t dwStepR;
    uint32_t dwStepG;
    uint32_t dwStepB;
    uint32_t dwStepC;
    uint32_t dwStepM;
    uint32_t dwStepY;
    uint32_t dwStepK;
    uint32_t dwInvert;
    uint8_t byModule[36];  // the module's own
};

class CCMYKConverter {
public:
    CCMYKConverter();
    ~CCMYKConverter();
    CCMYKConverter(const CCMYKConverter&) = delete;
    CCMYKConverter& operator=(const CCMYKConverter&) = delete;

    CErrorAutoThrow Attach(ECMYKConvertMode mode, bool useTables);
    CErrorAutoThrow Convert();
    CErrorAutoThrow Detach();

    ECMYKConvertMode GetMode() const { return m_eMode; }
    int GetTableState() const { return m_nTableState; }

    // Set by the caller before each Convert.
    bool m_bInvert;
    uint32_t m_nPixels;
    uint8_t* m_pC;
    uint8_t* m_pM;
    uint8_t* m_pY;
    uint8_t* m_pK;
    uint16_t m_nStepC;
    uint16_t m_nStepM;
    uint16_t m_nStepY;
    uint16_t m_nStepK;
    uint8_t* m_pR;
    uint8_t* m_pG;
    uint8_t* m_pB;
    uint16_t m_nStepR;
    uint16_t m_nStepG;
    uint16_t m_nStepB;

private:
    CErrorAutoThrow FillBlock();
    void ConvertByFormula();

    ECMYKConvertMode m_eMode;
    int32_t m_nTableState;  // 0 none asked for, 1 module tables attached, 2 asked for but not available
    SCMYKBlock m_oBlock;
};

// Where the table module is looked for: a library name or path. The default
// is "libKelmCMYK.so", or the environment variable KFF_CMYK_MODULE. A change
// drops a module already bound (tests).
void SetCMYKModuleName(const char* name);
