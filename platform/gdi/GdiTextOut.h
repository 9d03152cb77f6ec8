// How a text call becomes pixels: the call as the caller made it
// (STextCall), the font realised for the context's mapping, the text laid
// out along its baseline in device space (STextLayout), then the background,
// the glyphs and the underline and strike-out bars painted. OutputText is
// the one road every text output takes.
#pragma once

#include <memory>
#include <vector>

#include "platform/gdi/FontCache.h"
#include "platform/gdi/GdiRaster.h"

namespace gdi {

// The selected font at the context's scale.
struct SRealizedFont {
    std::shared_ptr<gdi_font::CFontInstance> pFont;
    double dScaleX = 1, dScaleY = 1;  // device pixels per logical unit
    int LogicalX(int64_t device) const;
    int LogicalY(int64_t device) const;
};

// False when no face can be had.
bool RealizeSelectedFont(CDC& dc, SRealizedFont* out);

// Texts longer than this are refused: no caller's output holds more.
constexpr size_t kMaxTextLength = size_t(1) << 20;

// The characters of an "A" call, read in the code page of the font's character set.
bool WideText(const gdi_font::CFontInstance& font, const char* bytes, size_t count, std::vector<char16_t>* out);

// Advances along the baseline in device pixels: each character's own (the
// character extra added, and the justification on break characters), or the
// caller's logical ones scaled (the character extra added).
void DeviceAdvances(CDC& dc, const SRealizedFont& font, const char16_t* text, size_t count, const INT* dx,
                    std::vector<int>* out);

enum class ETextCall { eTextOutA, eExtTextOutA, eExtTextOutW };

// One text call as the caller made it, in logical coordinates.
struct STextCall {
    ETextCall eKind = ETextCall::eTextOutA;
    int nX = 0, nY = 0;
    UINT nOptions = 0;
    const RECT* pRect = nullptr;
    const char* pBytes = nullptr;      // the "A" calls
    const char16_t* pWide = nullptr;  // ExtTextOutW
    size_t nCount = 0;
    const INT* pDx = nullptr;
};

// A text laid out on the device.
struct STextLayout {
    SRealizedFont oFont;
    std::vector<char16_t> aText;
    std::vector<int> aAdvances;  // device pixels along the baseline, one per character
    std::vector<int64_t> aPens;  // where each character starts, and the end: count + 1
    int64_t nWidth = 0;          // the end
    SPointD ptOrigin{0, 0};          // where the baseline starts (device)
    SPointD vAlong{1, 0};            // unit vectors along the baseline and down from it
    SPointD vDown{0, 1};
    bool bOpaqueRect = false, bClipRect = false;
    std::vector<SPointD> aRect;  // the call's rectangle on the device, four corners
    bool bMovesCurrent = false;
    POINT ptNewCurrent{0, 0};  // logical
    // The glyph origin of character i, on whole pixels.
    SPointD GlyphOrigin(size_t i) const;
};

bool LayoutText(CDC& dc, const STextCall& call, STextLayout* out);
bool OutputText(CDC& dc, const STextCall& call);

}  // namespace gdi
