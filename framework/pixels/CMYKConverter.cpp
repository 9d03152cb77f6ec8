/*
 * Converts pixels between RGB and CMYK or CMY, either through tables in a separately loaded module
 * or through built-in float formulas. Attach chooses the mode and, for the four-ink modes, asks
 * the module for tables if wanted; Convert checks the channels and takes one of the two paths;
 * Detach returns the tables and makes another Attach possible. The module binding is one static
 * object shared by the converters, while mode, table state and parameter block belong to each
 * converter.
 */
#include "framework/pixels/CMYKConverter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/windows/Module.h"

namespace {

using PFNATTACH = int (*)(SCMYKBlock*);
using PFNRELEASE = void (*)();
using PFNCONVERT = int32_t (*)(SCMYKBlock*, uint32_t);

// The table module, bound lazily by name and kept until the library unloads.
// A failed load or lookup is tried again at the next call.
class CCMYKModule {
public:
    ~CCMYKModule() { Unbind(); }

    void SetName(const char* name) {
        Unbind();
        m_strName = name ? name : "";
        m_bNameSet = true;
    }

    int Attach(SCMYKBlock* block) {
        auto fn = reinterpret_cast<PFNATTACH>(Entry("AttachCMYKTables", m_pfnAttach));
        return fn ? fn(block) : 0;
    }
    void Release() {
        if (auto fn = reinterpret_cast<PFNRELEASE>(Entry("ReleaseCMYKTables", m_pfnRelease))) fn();
    }
    int32_t ToRGB(SCMYKBlock* block, uint32_t count) {
        auto fn = reinterpret_cast<PFNCONVERT>(Entry("CMYKToRGBBlock", m_pfnToRGB));
        return fn ? fn(block, count) : eErrModuleMissing;
    }
    int32_t ToCMYK(SCMYKBlock* block, uint32_t count) {
        auto fn = reinterpret_cast<PFNCONVERT>(Entry("RGBToCMYKBlock", m_pfnToCMYK));
        return fn ? fn(block, count) : eErrModuleMissing;
    }

private:
    std::string Name() const {
        // A name given through SetName wins over the environment variable, which wins over the
        // default.
        if (m_bNameSet) return m_strName;
        const char* env = std::getenv("KFF_CMYK_MODULE");
        return env && *env ? env : "libKelmCMYK.so";
    }

    FARPROC Entry(const char* symbol, FARPROC& slot) {
        if (slot) return slot;
        if (!m_hModule) m_hModule = LoadLibraryA(Name().c_str());
        if (!m_hModule) return nullptr;
        slot = GetProcAddress(m_hModule, symbol);
        return slot;
    }

    void Unbind() {
        if (m_hModule) FreeLibrary(m_hModule);
        m_hModule = nullptr;
        // These addresses belong to the freed module; if they stayed, Entry would return them
        // instead of loading the module again.
        m_pfnAttach = m_pfnRelease = m_pfnToRGB = m_pfnToCMYK = nullptr;
    }

    std::string m_strName;
    bool m_bNameSet = false;
    HMODULE m_hModule = nullptr;
    FARPROC m_pfnAttach = nullptr;
    FARPROC m_pfnRelease = nullptr;
    FARPROC m_pfnToRGB = nullptr;
    FARPROC m_pfnToCMYK = nullptr;
};

CCMYKModule& Module() {
    static CCMYKModule module;
    return module;
}

// Every input byte is read as v times this single-precision constant; outputs truncate.
constexpr float kInv255 = 0.0039215689f;

inline float In(uint8_t v) { return static_cast<float>(v) * kInv255; }
// Expects x within 0 to 1 and does not round: 0.5 gives 127.5, which is stored as 127.
inline uint8_t Out(float x) { return static_cast<uint8_t>(static_cast<int>(255.0f * x)); }

bool IsFourInk(ECMYKConvertMode mode) { return mode == eCMYKToRGB || mode == eRGBToCMYK; }

}  // namespace

void SetCMYKModuleName(const char* name) { Module().SetName(name); }

CCMYKConverter::CCMYKConverter()
    : m_bInvert(false),
      m_nPixels(0),
      m_pC(nullptr),
      m_pM(nullptr),
      m_pY(nullptr),
      m_pK(nullptr),
      m_nStepC(0),
      m_nStepM(0),
      m_nStepY(0),
      m_nStepK(0),
      m_pR(nullptr),
      m_pG(nullptr),
      m_pB(nullptr),
      m_nStepR(0),
      m_nStepG(0),
      m_nStepB(0),
      m_eMode(eCMYKNone),
      m_nTableState(0),
      m_oBlock{} {}

CCMYKConverter::~CCMYKConverter() {
    if (m_eMode != eCMYKNone) Detach();
}

// A converter that is already attached must be detached first. The range tests here and in Convert
// rely on the enumerators' order, with eCMYKToRGB first and eRGBToCMY last of the working modes.
CErrorAutoThrow CCMYKConverter::Attach(ECMYKConvertMode mode, bool useTables) {
    if (m_eMode != eCMYKNone || mode < eCMYKToRGB || mode > eRGBToCMY) return eErrInvalidParameter;
    if (IsFourInk(mode) && useTables) {
        std::memset(&m_oBlock, 0, sizeof m_oBlock);
        // FillBlock does not write the size field, so it has to be set here, after the clearing.
        m_oBlock.dwSize = sizeof(SCMYKBlock);
        // A missing module is no failure: the formulas serve instead.
        m_nTableState = Module().Attach(&m_oBlock) ? 1 : 2;
    }
    m_eMode = mode;
    return CErrorAutoThrow();
}

// Runs before each table conversion, so the block carries the channel pointers, steps and
// inversion as they stand at that moment.
CErrorAutoThrow CCMYKConverter::FillBlock() {
    if (!IsFourInk(m_eMode)) return eErrInvalidParameter;
    m_oBlock.pR = m_pR;
    m_oBlock.pG = m_pG;
    m_oBlock.pB = m_pB;
    m_oBlock.pC = m_pC;
    m_oBlock.pM = m_pM;
    m_oBlock.pY = m_pY;
    m_oBlock.pK = m_pK;
    m_oBlock.dwStepR = m_nStepR;
    m_oBlock.dwStepG = m_nStepG;
    m_oBlock.dwStepB = m_nStepB;
    m_oBlock.dwStepC = m_nStepC;
    m_oBlock.dwStepM = m_nStepM;
    m_oBlock.dwStepY = m_nStepY;
    m_oBlock.dwStepK = m_nStepK;
    m_oBlock.dwInvert = m_bInvert ? 1 : 0;
    return CErrorAutoThrow();
}

CErrorAutoThrow CCMYKConverter::Convert() {
    if (m_eMode < eCMYKToRGB || m_eMode > eRGBToCMY) return eErrInvalidParameter;
    // A step of 0 is the constructor's value and counts as not set.
    if (!m_pC || !m_pM || !m_pY || !m_nStepC || !m_nStepM || !m_nStepY) return eErrInvalidParameter;
    if (IsFourInk(m_eMode) && (!m_pK || !m_nStepK)) return eErrInvalidParameter;
    if (!m_pR || !m_pG || !m_pB || !m_nStepR || !m_nStepG || !m_nStepB) return eErrInvalidParameter;
    if (IsFourInk(m_eMode) && m_nTableState == 1) {
        CErrorAutoThrow filled = FillBlock();
        if (filled.IsError()) return filled;
        // Once tables are attached the module's own code is the result; a missing conversion entry
        // gives eErrModuleMissing, with no fall back to the formulas.
        const int32_t code = m_eMode == eCMYKToRGB ? Module().ToRGB(&m_oBlock, m_nPixels)
                                                   : Module().ToCMYK(&m_oBlock, m_nPixels);
        return static_cast<QuorErrorCode>(code);
    }
    ConvertByFormula();
    return CErrorAutoThrow();
}

void CCMYKConverter::ConvertByFormula() {
    // Working on copies leaves the members at the first pixel, so a second Convert starts from the
    // same place.
    uint8_t *c = m_pC, *m = m_pM, *y = m_pY, *k = m_pK, *r = m_pR, *g = m_pG, *b = m_pB;
    for (uint32_t i = 0; i < m_nPixels; ++i) {
        switch (m_eMode) {
            case eCMYKToRGB: {
                float fc = In(*c), fm = In(*m), fy = In(*y), fk = In(*k);
                if (m_bInvert) fc = 1.0f - fc, fm = 1.0f - fm, fy = 1.0f - fy, fk = 1.0f - fk;
                // Black is laid over each ink, and min stops rounding from lifting the sum above
                // 1. With k = 255 and no inversion all three become 1 and the pixel is 0, 0, 0;
                // with c = 255 and the rest 0 it is 0, 255, 255.
                fc = std::min(fc * (1.0f - fk) + fk, 1.0f);
                fm = std::min(fm * (1.0f - fk) + fk, 1.0f);
                fy = std::min(fy * (1.0f - fk) + fk, 1.0f);
                *r = Out(1.0f - fc), *g = Out(1.0f - fm), *b = Out(1.0f - fy);
                break;
            }
            case eCMYToRGB: {
                float fc = In(*c), fm = In(*m), fy = In(*y);
                if (m_bInvert) fc = 1.0f - fc, fm = 1.0f - fm, fy = 1.0f - fy;
                *r = Out(1.0f - fc), *g = Out(1.0f - fm), *b = Out(1.0f - fy);
                break;
            }
            case eRGBToCMYK: {
                float fc = 1.0f - In(*r), fm = 1.0f - In(*g), fy = 1.0f - In(*b);
                // The share common to all three inks moves to black by plain subtraction, so pure
                // black needs no special case against a division by zero. Red 255, 0, 0 gives inks
                // 0, 1, 1 and black 0, stored as 0, 255, 255, 0, or inverted as 255, 0, 0, 255.
                float fk = std::min(fc, std::min(fm, fy));
                fc -= fk, fm -= fk, fy -= fk;
                if (m_bInvert) fc = 1.0f - fc, fm = 1.0f - fm, fy = 1.0f - fy, fk = 1.0f - fk;
                *c = Out(fc), *m = Out(fm), *y = Out(fy), *k = Out(fk);
                break;
            }
            case eRGBToCMY: {
                float fc = 1.0f - In(*r), fm = 1.0f - In(*g), fy = 1.0f - In(*b);
                if (m_bInvert) fc = 1.0f - fc, fm = 1.0f - fm, fy = 1.0f - fy;
                *c = Out(fc), *m = Out(fm), *y = Out(fy);
                break;
            }
            default:
                return;
        }
        c += m_nStepC, m += m_nStepM, y += m_nStepY, r += m_nStepR, g += m_nStepG, b += m_nStepB;
        // The three-ink modes may run without a K channel, which Convert does not demand there.
        if (k) k += m_nStepK;
    }
}

CErrorAutoThrow CCMYKConverter::Detach() {
    if (m_eMode > eRGBToCMY || m_eMode < eCMYKNone) return eErrInvalidParameter;
    // State 1 alone means that the module handed out tables; after state 2, a failed request,
    // there is nothing to give back. Detaching an unattached converter succeeds and changes
    // nothing.
    if (IsFourInk(m_eMode) && m_nTableState == 1) Module().Release();
    m_nTableState = 0;
    m_eMode = eCMYKNone;
    return CErrorAutoThrow();
}
