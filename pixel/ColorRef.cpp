/*
 * Holds a colour as 16-bit channels plus an optional palette index and converts it to and from the
 * forms callers use. Setters that take a colour funnel into SetRGBA, which can snap it to a
 * palette entry, while SetIndexAlpha stores an index and takes a colour only if the palette has
 * that entry. Colour getters go through GetRGBA, index getters through GetIndexAlpha and grey
 * getters through GetGreyAlpha, and each of these writes its outputs only on success. Comparisons
 * work on the stored channels through rules picked by mode: IsSimilar picks one per call, Matches
 * uses the one SetCompareMode left behind.
 */
#include "pixel/ColorRef.h"

#include <algorithm>
#include <cstdlib>

#include "pixel/Palette.h"

namespace {

// Repeats the byte in both halves, so 0x80 becomes 0x8080 and 255 becomes 65535. Shifting right by
// 8 gives the exact byte back, which the 8-bit accessors rely on.
uint32_t Widen(BYTE v) { return 0x0101u * v; }

// The weights add up to 256, so a grey input comes back unchanged and white stays 255. Pure red
// gives 255 * 77 >> 8 = 76.
int Grey8(int red, int green, int blue) { return (red * 77 + green * 151 + blue * 28) >> 8; }

// A palette of no entries has no colour to give.
bool HasEntries(const RGBQUAD* palette, int nColors) { return palette && nColors > 0; }

// The answer is widened from 16 bits without sign, so it is never negative. Callers that read the
// palette with it test HasEntries for themselves.
int Nearest(int red, int green, int blue, const RGBQUAD* palette, int nColors) {
    // The search answers 16 bits; the entry found is read through its unsigned value.
    return static_cast<uint16_t>(
        FindNearestPaletteIndex(red, green, blue, reinterpret_cast<const BYTE*>(palette), nColors, 4));
}

}  // namespace

// Integer conversion for channels of 0 to 255. Greys skip the hue arithmetic, where delta would be
// a zero divisor, and report hue 0 and saturation 0. An output pointer may be null if that part is
// not wanted.
void RgbToHsl(int r, int g, int b, BYTE* hue, BYTE* saturation, BYTE* lightness) {
    int h = 0;
    int s = 0;
    int l = r;
    if (!(r == g && g == b)) {
        const int max = std::max({r, g, b});
        const int min = std::min({r, g, b});
        const int delta = max - min;
        // When max + min is odd, the parity of the three channels decides the rounding: up if the
        // middle channel is even, down if it is odd. Pure red gives (255 + 0 + 1) / 2 = 128.
        l = (max + min + ((r ^ g ^ b) & 1)) / 2;
        int x;
        // Each branch is one sixth of the hue circle, told apart by the order of the channels. It
        // makes x run from 0 to 6 * delta around the circle, so x / delta is the position in
        // sixths. Pure green has x = 510 and delta = 255, position 2. The mix of strict and loose
        // comparisons puts ties in a definite branch.
        if (b <= g && g <= r) {
            x = g - b;
        } else if (b <= r && r < g) {
            x = 2 * g - r - b;
        } else if (r < b && b <= g) {
            x = 2 * g - 3 * r + b;
        } else if (r < g && g < b) {
            x = 4 * b - 3 * r - g;
        } else if (g <= r && r <= b && g < b) {
            x = 4 * b - 5 * g + r;
        } else {
            x = 6 * r - 5 * g - b;
        }
        // Scales 6 * delta to 256 steps, adding half the divisor to round. Pure green gives (65280
        // + 382) / 765 = 85.
        h = (128 * x + (3 * delta) / 2) / (3 * delta);
        // Rounding can reach 256 just before the circle closes, as (255, 0, 1) does; that is the
        // same hue as 0 and would not fit a byte.
        if (h > 255) h = 0;
        // The divisor is the largest spread possible at this lightness. It cannot be zero, because
        // black and white are greys and were handled above.
        const int d = l < 128 ? max + min : 510 - max - min;
        // Full saturation works out as 256, so it is capped to fit a byte.
        s = std::min((delta * 256 + d / 2) / d, 255);
    }
    if (hue) *hue = static_cast<BYTE>(h);
    if (saturation) *saturation = static_cast<BYTE>(s);
    if (lightness) *lightness = static_cast<BYTE>(l);
}

// The channels start cleared although no getter reads them before a setter.
CColorRef::CColorRef()
    : m_bValid(false),
      m_bHasIndex(false),
      m_nRed(0),
      m_nGreen(0),
      m_nBlue(0),
      m_nAlpha(0),
      m_nIndex(0),
      m_pfnCompare(&CColorRef::CompareChannels) {}

// The low byte is red, then green, then blue; the top byte is ignored and the colour is opaque.
// Delegating first gives every field a value, including the comparison rule, which SetRGBA does
// not touch.
CColorRef::CColorRef(COLORREF colour, int nColors, const RGBQUAD* palette) : CColorRef() {
    SetRGBA(static_cast<BYTE>(colour), static_cast<BYTE>(colour >> 8), static_cast<BYTE>(colour >> 16), 255, nColors,
            palette);
}

CColorRef::CColorRef(BYTE red, BYTE green, BYTE blue, BYTE alpha, int nColors, const RGBQUAD* palette) : CColorRef() {
    SetRGBA(red, green, blue, alpha, nColors, palette);
}

// There is nothing to release: palettes are read during a call and no pointer to them is kept.
CColorRef::~CColorRef() = default;

// The cast selects the const overload; without it the call would resolve to this same method and
// recurse.
void CColorRef::SetRGBTriple(RGBTRIPLE* triple, int nColors, const RGBQUAD* palette) {
    SetRGBTriple(static_cast<const RGBTRIPLE*>(triple), nColors, palette);
}

void CColorRef::SetRGBTriple(const RGBTRIPLE* triple, int nColors, const RGBQUAD* palette) {
    SetRGBA(triple->rgbtRed, triple->rgbtGreen, triple->rgbtBlue, 255, nColors, palette);
}

void CColorRef::SetCOLORREF(COLORREF colour, int nColors, const RGBQUAD* palette) {
    SetRGBA(static_cast<BYTE>(colour), static_cast<BYTE>(colour >> 8), static_cast<BYTE>(colour >> 16), 255, nColors,
            palette);
}

void CColorRef::SetRGB(BYTE red, BYTE green, BYTE blue, int nColors, const RGBQUAD* palette) {
    SetRGBA(red, green, blue, 255, nColors, palette);
}

void CColorRef::SetRGBQuad(RGBQUAD* quad, int nColors, const RGBQUAD* palette) {
    SetRGBQuad(static_cast<const RGBQUAD*>(quad), nColors, palette);
}

void CColorRef::SetCOLORREFAlpha(uint32_t colour, int nColors, const RGBQUAD* palette) {
    SetRGBA(static_cast<BYTE>(colour), static_cast<BYTE>(colour >> 8), static_cast<BYTE>(colour >> 16),
            static_cast<BYTE>(colour >> 24), nColors, palette);
}

// The reserved byte is taken as alpha, so a quad that leaves it at 0 becomes a fully transparent
// colour.
void CColorRef::SetRGBQuad(const RGBQUAD* quad, int nColors, const RGBQUAD* palette) {
    SetRGBA(quad->rgbRed, quad->rgbGreen, quad->rgbBlue, quad->rgbReserved, nColors, palette);
}

void CColorRef::SetRGBA(BYTE red, BYTE green, BYTE blue, BYTE alpha, int nColors, const RGBQUAD* palette) {
    // Without a palette any earlier index is dropped, since it no longer belongs to the new
    // colour.
    m_bHasIndex = palette != nullptr;
    if (palette) {
        const int nearest = Nearest(red, green, blue, palette, nColors);
        m_nIndex = static_cast<int16_t>(nearest);
        // An empty palette has no entry to take the colour from: the colour is kept as given.
        if (HasEntries(palette, nColors)) {
            // The entry's colour replaces the caller's, so what is stored is a colour the palette
            // really has. Alpha is not taken from the entry.
            const RGBQUAD& entry = palette[nearest];
            red = entry.rgbRed;
            green = entry.rgbGreen;
            blue = entry.rgbBlue;
        }
    }
    m_nRed = Widen(red);
    m_nGreen = Widen(green);
    m_nBlue = Widen(blue);
    m_nAlpha = Widen(alpha);
    m_bValid = true;
}

void CColorRef::SetIndex(int index, int nColors, const RGBQUAD* palette) {
    SetIndexAlpha(index, 255, nColors, palette);
}

// Stores the index even when no colour can be found for it, so that a later getter can resolve it
// against a palette given then.
void CColorRef::SetIndexAlpha(int index, BYTE alpha, int nColors, const RGBQUAD* palette) {
    m_nIndex = index;
    m_bHasIndex = true;
    // If the index has no entry here, the colour is marked not valid and the old channels stay in
    // place unread by GetRGBA.
    m_bValid = palette != nullptr && index >= 0 && index < nColors;
    if (m_bValid) {
        m_nRed = Widen(palette[index].rgbRed);
        m_nGreen = Widen(palette[index].rgbGreen);
        m_nBlue = Widen(palette[index].rgbBlue);
    }
    m_nAlpha = Widen(alpha);
}

void CColorRef::SetGrey(const BYTE* grey) { SetRGBA(*grey, *grey, *grey, 255, 0, nullptr); }

// Only the low byte counts: 300 is stored as 44.
void CColorRef::SetGrey(int grey) {
    const BYTE g = static_cast<BYTE>(grey);
    SetRGBA(g, g, g, 255, 0, nullptr);
}

void CColorRef::SetGreyAlpha(BYTE* greyAlpha) { SetGreyAlpha(static_cast<const BYTE*>(greyAlpha)); }

void CColorRef::SetGreyAlpha(const BYTE* greyAlpha) {
    SetRGBA(greyAlpha[0], greyAlpha[0], greyAlpha[0], greyAlpha[1], 0, nullptr);
}

void CColorRef::SetGreyAlpha(int grey, int alpha) {
    const BYTE g = static_cast<BYTE>(grey);
    SetRGBA(g, g, g, static_cast<BYTE>(alpha), 0, nullptr);
}

// Changes neither validity nor index, so a colour that was not valid stays so.
void CColorRef::SetAlpha(BYTE alpha) { m_nAlpha = Widen(alpha); }

void CColorRef::Assign(const CColorRef& other) {
    m_bValid = other.m_bValid;
    m_nRed = other.m_nRed;
    m_nGreen = other.m_nGreen;
    m_nBlue = other.m_nBlue;
    m_nAlpha = other.m_nAlpha;
    m_bHasIndex = other.m_bHasIndex;
    m_nIndex = other.m_nIndex;
}

// A failed GetRGBA converts to true and becomes -1, which no channel can be; the locals are unset
// in that case and are not read.
int CColorRef::GetRed(int nColors, const RGBQUAD* palette) const {
    BYTE r, g, b, a;
    return GetRGBA(&r, &g, &b, &a, nColors, palette) ? -1 : r;
}

int CColorRef::GetGreen(int nColors, const RGBQUAD* palette) const {
    BYTE r, g, b, a;
    return GetRGBA(&r, &g, &b, &a, nColors, palette) ? -1 : g;
}

int CColorRef::GetBlue(int nColors, const RGBQUAD* palette) const {
    BYTE r, g, b, a;
    return GetRGBA(&r, &g, &b, &a, nColors, palette) ? -1 : b;
}

int CColorRef::GetAlpha(int nColors, const RGBQUAD* palette) const {
    BYTE r, g, b, a;
    return GetRGBA(&r, &g, &b, &a, nColors, palette) ? -1 : a;
}

CErrorAutoThrow CColorRef::GetRGBTriple(RGBTRIPLE* triple, int nColors, const RGBQUAD* palette) const {
    BYTE a;
    return GetRGBA(&triple->rgbtRed, &triple->rgbtGreen, &triple->rgbtBlue, &a, nColors, palette);
}

// Alpha is dropped and the top byte of the result is 0. The output is left alone on failure.
CErrorAutoThrow CColorRef::GetCOLORREF(COLORREF* colour, int nColors, const RGBQUAD* palette) const {
    BYTE r, g, b, a;
    CErrorAutoThrow result = GetRGBA(&r, &g, &b, &a, nColors, palette);
    if (!result) *colour = r | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16);
    return result;
}

// GetRGBA writes through all four pointers without testing them, so the unwanted alpha needs a
// place to go.
CErrorAutoThrow CColorRef::GetRGB(BYTE* red, BYTE* green, BYTE* blue, int nColors, const RGBQUAD* palette) const {
    BYTE a;
    return GetRGBA(red, green, blue, &a, nColors, palette);
}

CErrorAutoThrow CColorRef::GetRGBInts(int* red, int* green, int* blue, int nColors, const RGBQUAD* palette) const {
    BYTE r, g, b, a;
    CErrorAutoThrow result = GetRGBA(&r, &g, &b, &a, nColors, palette);
    if (!result) {
        *red = r;
        *green = g;
        *blue = b;
    }
    return result;
}

// Packs red 1, green 2, blue 3, alpha 4 as 0x04030201. The casts to unsigned keep an alpha of 128
// or more from being shifted into the sign bit of an int.
CErrorAutoThrow CColorRef::GetCOLORREFAlpha(uint32_t* colour, int nColors, const RGBQUAD* palette) const {
    BYTE r, g, b, a;
    CErrorAutoThrow result = GetRGBA(&r, &g, &b, &a, nColors, palette);
    if (!result) {
        *colour =
            r | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) << 24);
    }
    return result;
}

CErrorAutoThrow CColorRef::GetRGBQuad(RGBQUAD* quad, int nColors, const RGBQUAD* palette) const {
    return GetRGBA(&quad->rgbRed, &quad->rgbGreen, &quad->rgbBlue, &quad->rgbReserved, nColors, palette);
}

// Without a palette this returns the stored colour. With one it returns the colour of a palette
// entry: the nearest to the stored colour if that is valid, otherwise the one at the stored index.
// Alpha is the stored one in either case.
CErrorAutoThrow CColorRef::GetRGBA(BYTE* red, BYTE* green, BYTE* blue, BYTE* alpha, int nColors,
                                   const RGBQUAD* palette) const {
    if (palette) {
        int index;
        if (m_bValid) {
            if (!HasEntries(palette, nColors)) return eErrInvalidParameter;
            index = Nearest(Red8(), Green8(), Blue8(), palette, nColors);
        } else if (m_bHasIndex) {
            // The index may have been stored without a palette or for a larger one, so it is
            // checked against this one before use.
            if (m_nIndex < 0 || m_nIndex >= nColors) return eErrInvalidParameter;
            index = m_nIndex;
        } else {
            return eErrInvalidParameter;
        }
        *red = palette[index].rgbRed;
        *green = palette[index].rgbGreen;
        *blue = palette[index].rgbBlue;
        *alpha = Alpha8();
        return eErrNone;
    }
    // An index alone cannot give a colour when there is no palette to look it up in.
    if (!m_bValid) return eErrInvalidParameter;
    *red = Red8();
    *green = Green8();
    *blue = Blue8();
    *alpha = Alpha8();
    return eErrNone;
}

CErrorAutoThrow CColorRef::GetRGBAInts(int* red, int* green, int* blue, int* alpha, int nColors,
                                       const RGBQUAD* palette) const {
    BYTE r, g, b, a;
    CErrorAutoThrow result = GetRGBA(&r, &g, &b, &a, nColors, palette);
    if (!result) {
        *red = r;
        *green = g;
        *blue = b;
        *alpha = a;
    }
    return result;
}

// Keeps the low 8 bits, so an index of 256 comes out as 0.
CErrorAutoThrow CColorRef::GetIndex8(BYTE* index, int nColors, const RGBQUAD* palette) const {
    int i, a;
    CErrorAutoThrow result = GetIndexAlpha(&i, &a, nColors, palette);
    if (!result) *index = static_cast<BYTE>(i);
    return result;
}

CErrorAutoThrow CColorRef::GetIndex(int* index, int nColors, const RGBQUAD* palette) const {
    int a;
    return GetIndexAlpha(index, &a, nColors, palette);
}

CErrorAutoThrow CColorRef::GetIndexAlpha8(BYTE* index, BYTE* alpha, int nColors, const RGBQUAD* palette) const {
    int i, a;
    CErrorAutoThrow result = GetIndexAlpha(&i, &a, nColors, palette);
    if (!result) {
        *index = static_cast<BYTE>(i);
        *alpha = static_cast<BYTE>(a);
    }
    return result;
}

// With a palette and a valid colour the answer is an index into that palette; otherwise it is the
// stored index, returned without a range check.
CErrorAutoThrow CColorRef::GetIndexAlpha(int* index, int* alpha, int nColors, const RGBQUAD* palette) const {
    if (palette && m_bValid) {
        // The stored index is preferred while its entry still has exactly this colour. If entries
        // 3 and 7 are equal and 7 was stored, 7 comes back whichever one a search would pick. The
        // range tests must come first, as they guard the palette reads.
        const bool storedFits = m_bHasIndex && m_nIndex >= 0 && m_nIndex < nColors &&
                                palette[m_nIndex].rgbRed == Red8() && palette[m_nIndex].rgbGreen == Green8() &&
                                palette[m_nIndex].rgbBlue == Blue8();
        *index = storedFits ? m_nIndex : static_cast<int16_t>(Nearest(Red8(), Green8(), Blue8(), palette, nColors));
        *alpha = Alpha8();
        return eErrNone;
    }
    if (!m_bHasIndex) return eErrInvalidParameter;
    *index = m_nIndex;
    *alpha = Alpha8();
    return eErrNone;
}

CErrorAutoThrow CColorRef::GetGrey(BYTE* grey) const {
    BYTE a;
    return GetGreyAlpha(grey, &a);
}

CErrorAutoThrow CColorRef::GetGrey(int* grey) const {
    BYTE g, a;
    CErrorAutoThrow result = GetGreyAlpha(&g, &a);
    if (!result) *grey = g;
    return result;
}

CErrorAutoThrow CColorRef::GetGreyAlphaPair(BYTE* greyAlpha) const {
    return GetGreyAlpha(&greyAlpha[0], &greyAlpha[1]);
}

// Takes no palette, so a colour known only by its index fails here.
CErrorAutoThrow CColorRef::GetGreyAlpha(BYTE* grey, BYTE* alpha) const {
    if (!m_bValid) return eErrInvalidParameter;
    *grey = static_cast<BYTE>(Grey8(Red8(), Green8(), Blue8()));
    *alpha = Alpha8();
    return eErrNone;
}

CErrorAutoThrow CColorRef::GetGreyAlphaInts(int* grey, int* alpha) const {
    BYTE g, a;
    CErrorAutoThrow result = GetGreyAlpha(&g, &a);
    if (!result) {
        *grey = g;
        *alpha = a;
    }
    return result;
}

bool CColorRef::CompareAlways(const CColorRef&, int, const CColorRef&) { return true; }

// The percentage becomes 8-bit steps, rounded down: 10 allows a difference of 25 in each channel,
// and 0 asks for equality.
bool CColorRef::CompareChannels(const CColorRef& self, int tolerance, const CColorRef& other) {
    const int t = tolerance * 255 / 100;
    return std::abs(self.Blue8() - other.Blue8()) <= t && std::abs(self.Green8() - other.Green8()) <= t &&
           std::abs(self.Red8() - other.Red8()) <= t;
}

// Lightness is worked out but takes no part, so black and white, both hue 0 and saturation 0,
// match even at tolerance 0.
bool CColorRef::CompareHueSaturation(const CColorRef& self, int tolerance, const CColorRef& other) {
    const int t = tolerance * 255 / 100;
    BYTE h1, s1, l1, h2, s2, l2;
    RgbToHsl(self.Red8(), self.Green8(), self.Blue8(), &h1, &s1, &l1);
    RgbToHsl(other.Red8(), other.Green8(), other.Blue8(), &h2, &s2, &l2);
    int d = h2 - h1;
    if (d < -120)
        d += 240;
    else if (d > 120)
        d -= 240;
    if (std::abs(d) > tolerance * 120 / 100) return false;
    return std::abs(s2 - s1) <= t;
}

// The weights add up to 100, so luminance runs from 0 to 25500. Tolerance 10 allows 1275, a
// twentieth of that range, and 200 would allow all of it.
bool CColorRef::CompareLuminance(const CColorRef& self, int tolerance, const CColorRef& other) {
    const int l1 = self.Red8() * 30 + self.Green8() * 59 + self.Blue8() * 11;
    const int l2 = other.Red8() * 30 + other.Green8() * 59 + other.Blue8() * 11;
    return std::abs(l1 - l2) <= tolerance * 255 / 2;
}

// Looks at one side only: any alpha above 0 passes, whatever the tolerance and the other colour.
bool CColorRef::CompareOpacity(const CColorRef& self, int, const CColorRef&) { return self.Alpha8() > 0; }

bool CColorRef::CompareAlpha(const CColorRef& self, int tolerance, const CColorRef& other) {
    const int t = tolerance * 255 / 100;
    return std::abs(self.Alpha8() - other.Alpha8()) <= t;
}

// Greys have hue 0, the same as pure red, so they match it here.
bool CColorRef::CompareHue(const CColorRef& self, int tolerance, const CColorRef& other) {
    const int t = tolerance * 255 / 100;
    BYTE h1, s1, l1, h2, s2, l2;
    RgbToHsl(self.Red8(), self.Green8(), self.Blue8(), &h1, &s1, &l1);
    RgbToHsl(other.Red8(), other.Green8(), other.Blue8(), &h2, &s2, &l2);
    const int d = h2 - h1;
    return d >= -t && d <= t;
}

namespace {

// Null stands for an unknown mode, and both callers test for it.
PFNCOLORCOMPARE RuleOf(int mode) {
    switch (mode) {
        case 0: return &CColorRef::CompareAlways;
        case 1: return &CColorRef::CompareChannels;
        case 2: return &CColorRef::CompareHueSaturation;
        case 3: return &CColorRef::CompareLuminance;
        case 4: return &CColorRef::CompareOpacity;
        case 5: return &CColorRef::CompareAlpha;
        case 6: return &CColorRef::CompareHue;
        default: return nullptr;
    }
}

}  // namespace

// The order of the tests matters: a tolerance of 200 or more and mode 0 succeed even for colours
// that are not valid. Mode 4 is exempt from the first test because its rule has no tolerance.
bool CColorRef::IsSimilar(int mode, int tolerance, const CColorRef& other) const {
    if (tolerance >= 200 && mode != 4) return true;
    if (mode == 0) return true;
    if (!m_bValid || !other.m_bValid) return false;
    // Two fully transparent colours look alike whatever their channels hold.
    if (m_nAlpha == 0 && other.m_nAlpha == 0) return true;
    // One transparent side rules out a match, except in mode 5, where the difference in alpha is
    // itself what is measured.
    if (mode != 5 && (m_nAlpha == 0 || other.m_nAlpha == 0)) return false;
    const PFNCOLORCOMPARE rule = RuleOf(mode);
    return rule && rule(*this, tolerance, other);
}

int CColorRef::SetCompareMode(int mode, uint32_t) {
    if (const PFNCOLORCOMPARE rule = RuleOf(mode)) m_pfnCompare = rule;
    return mode;
}

// Here the mode steers only the shortcuts; the comparison is the rule last set by SetCompareMode.
// Set the same mode there first, or a new object asked for mode 3 will still compare channels.
// Unlike IsSimilar, it does not consult m_bValid.
bool CColorRef::Matches(int mode, int tolerance, const CColorRef& other) const {
    if (tolerance >= 200 && mode != 4) return true;
    if (mode == 0) return true;
    if (Alpha8() == 0 && other.Alpha8() == 0) return true;
    if (mode != 5 && (Alpha8() == 0 || other.Alpha8() == 0)) return false;
    return m_pfnCompare(*this, tolerance, other);
}

// Hands out the stored values without a status, so the caller has to know that a colour was set.
void CColorRef::GetRGBA16(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t* alpha) const {
    if (red) *red = m_nRed;
    if (green) *green = m_nGreen;
    if (blue) *blue = m_nBlue;
    if (alpha) *alpha = m_nAlpha;
}

// The same weights as Grey8 on the wide channels. White reaches 65535 * 256 before the shift,
// which still fits 32 bits.
uint32_t CColorRef::GetGrey16() const { return (m_nRed * 77 + m_nGreen * 151 + m_nBlue * 28) >> 8; }
