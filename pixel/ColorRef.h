// One colour with 16-bit channels, an optional palette index and a tolerance
// comparison, convertible to and from every form callers hold colours in.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

// Declared ahead because the rule type below names the class before its definition.
class CColorRef;

// A comparison rule: does `self` match `other` within the tolerance (percent)?
using PFNCOLORCOMPARE = bool (*)(const CColorRef& self, int tolerance, const CColorRef& other);

// Hue, saturation and lightness on 0 to 255 scales (hue: 256 steps around the circle).
KFF_API void RgbToHsl(int red, int green, int blue, BYTE* hue, BYTE* saturation, BYTE* lightness);

// A colour and an index are kept side by side, each with its own flag, so an object may hold
// either, both or neither. Palettes are passed to each call rather than stored, and the same
// object can be read against different ones.
class KFF_API CColorRef {
public:
    // Not valid, no index, comparison rule 1.
    CColorRef();
    // Not explicit, so a plain COLORREF converts by itself wherever a CColorRef is expected, for
    // example as the last argument of IsSimilar.
    CColorRef(COLORREF colour, int nColors = 0, const RGBQUAD* palette = nullptr);
    CColorRef(BYTE red, BYTE green, BYTE blue, BYTE alpha, int nColors = 0, const RGBQUAD* palette = nullptr);
    // Copying takes the comparison rule along with the colour.
    CColorRef(const CColorRef&) = default;
    // This too replaces the comparison rule; use Assign to keep the target's own.
    CColorRef& operator=(const CColorRef&) = default;

    // The virtual operations, in slot order.
    virtual ~CColorRef();                                                                                     // 0
    // The trailing numbers are slots in the virtual table. Inserting, removing or reordering a
    // virtual method shifts the ones after it and breaks callers built against the old order.
    virtual void SetRGBTriple(RGBTRIPLE* triple, int nColors = 0, const RGBQUAD* palette = nullptr);          // 1
    virtual void SetRGBTriple(const RGBTRIPLE* triple, int nColors = 0, const RGBQUAD* palette = nullptr);    // 2
    // The defaults mean no palette: the colour is then stored exactly as given and any index is
    // forgotten. Alpha becomes 255.
    virtual void SetCOLORREF(COLORREF colour, int nColors = 0, const RGBQUAD* palette = nullptr);             // 3
    virtual void SetRGB(BYTE red, BYTE green, BYTE blue, int nColors = 0, const RGBQUAD* palette = nullptr);  // 4
    virtual void SetRGBQuad(RGBQUAD* quad, int nColors = 0, const RGBQUAD* palette = nullptr);                // 5
    // 0xAABBGGRR.
    virtual void SetCOLORREFAlpha(uint32_t colour, int nColors = 0, const RGBQUAD* palette = nullptr);  // 6
    virtual void SetRGBQuad(const RGBQUAD* quad, int nColors = 0, const RGBQUAD* palette = nullptr);    // 7
    // The other setters that take a colour end here, so an override of this one changes them too.
    virtual void SetRGBA(BYTE red, BYTE green, BYTE blue, BYTE alpha, int nColors = 0,
                         const RGBQUAD* palette = nullptr);                                                // 8
    // With the defaults only the index is stored, and the colour is not valid until a palette
    // resolves it.
    virtual void SetIndex(int index, int nColors = 0, const RGBQUAD* palette = nullptr);                   // 9
    // Alpha is stored even if the index has no entry in the palette.
    virtual void SetIndexAlpha(int index, BYTE alpha, int nColors = 0, const RGBQUAD* palette = nullptr);  // 10
    virtual void SetGrey(const BYTE* grey);                                                                // 11
    // Grey setters pass no palette, so they also drop a stored index.
    virtual void SetGrey(int grey);                                                                        // 12
    // Two bytes: grey, alpha.
    virtual void SetGreyAlpha(BYTE* greyAlpha);        // 13
    virtual void SetGreyAlpha(const BYTE* greyAlpha);  // 14
    virtual void SetGreyAlpha(int grey, int alpha);    // 15
    // Replaces alpha alone; colour, index and validity stay.
    virtual void SetAlpha(BYTE alpha);                 // 16
    // Copies the colour and index; the comparison rule stays.
    virtual void Assign(const CColorRef& other);  // 17
    // 0 to 255, or -1 when GetRGBA fails.
    virtual int GetRed(int nColors = 0, const RGBQUAD* palette = nullptr) const;    // 18
    virtual int GetGreen(int nColors = 0, const RGBQUAD* palette = nullptr) const;  // 19
    virtual int GetBlue(int nColors = 0, const RGBQUAD* palette = nullptr) const;   // 20
    // Also -1 when no colour can be given, even though an alpha is stored.
    virtual int GetAlpha(int nColors = 0, const RGBQUAD* palette = nullptr) const;  // 21
    virtual CErrorAutoThrow GetRGBTriple(RGBTRIPLE* triple, int nColors = 0,
                                         const RGBQUAD* palette = nullptr) const;  // 22
    virtual CErrorAutoThrow GetCOLORREF(COLORREF* colour, int nColors = 0,
                                        const RGBQUAD* palette = nullptr) const;  // 23
    virtual CErrorAutoThrow GetRGB(BYTE* red, BYTE* green, BYTE* blue, int nColors = 0,
                                   const RGBQUAD* palette = nullptr) const;  // 24
    virtual CErrorAutoThrow GetRGBInts(int* red, int* green, int* blue, int nColors = 0,
                                       const RGBQUAD* palette = nullptr) const;  // 25
    virtual CErrorAutoThrow GetCOLORREFAlpha(uint32_t* colour, int nColors = 0,
                                             const RGBQUAD* palette = nullptr) const;                            // 26
    // Alpha goes into the reserved byte, the counterpart of SetRGBQuad.
    virtual CErrorAutoThrow GetRGBQuad(RGBQUAD* quad, int nColors = 0, const RGBQUAD* palette = nullptr) const;  // 27
    // Fails with eErrInvalidParameter if there is neither a valid colour nor an index the palette
    // can resolve, or if a valid colour meets an empty palette. Outputs are then untouched; on
    // success all four are written, so none may be null.
    virtual CErrorAutoThrow GetRGBA(BYTE* red, BYTE* green, BYTE* blue, BYTE* alpha, int nColors = 0,
                                    const RGBQUAD* palette = nullptr) const;  // 28
    virtual CErrorAutoThrow GetRGBAInts(int* red, int* green, int* blue, int* alpha, int nColors = 0,
                                        const RGBQUAD* palette = nullptr) const;                              // 29
    virtual CErrorAutoThrow GetIndex8(BYTE* index, int nColors = 0, const RGBQUAD* palette = nullptr) const;  // 30
    virtual CErrorAutoThrow GetIndex(int* index, int nColors = 0, const RGBQUAD* palette = nullptr) const;    // 31
    virtual CErrorAutoThrow GetIndexAlpha8(BYTE* index, BYTE* alpha, int nColors = 0,
                                           const RGBQUAD* palette = nullptr) const;  // 32
    // Can succeed for an object whose colour is not valid, as long as it has an index.
    virtual CErrorAutoThrow GetIndexAlpha(int* index, int* alpha, int nColors = 0,
                                          const RGBQUAD* palette = nullptr) const;  // 33
    virtual CErrorAutoThrow GetGrey(BYTE* grey) const;                              // 34
    virtual CErrorAutoThrow GetGrey(int* grey) const;                               // 35
    // Two bytes: grey, alpha.
    virtual CErrorAutoThrow GetGreyAlphaPair(BYTE* greyAlpha) const;                // 36
    // Needs a valid colour; a stored index is not looked up.
    virtual CErrorAutoThrow GetGreyAlpha(BYTE* grey, BYTE* alpha) const;            // 37
    virtual CErrorAutoThrow GetGreyAlphaInts(int* grey, int* alpha) const;          // 38
    // Chooses the rule from the mode for this call and ignores SetCompareMode. An unknown mode
    // gives false unless one of the earlier tests has already decided.
    virtual bool IsSimilar(int mode, int tolerance, const CColorRef& other) const;  // 39
    // Modes 0 to 6 choose the rule of Matches; others leave it. Returns the mode.
    virtual int SetCompareMode(int mode, uint32_t unused = 0);                    // 40
    // Call SetCompareMode first; without it the rule is CompareChannels.
    virtual bool Matches(int mode, int tolerance, const CColorRef& other) const;  // 41

    // The four 16-bit channel values.
    void GetRGBA16(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t* alpha) const;
    // Weighted sum of the 16-bit channels, 0 to 65535, computed whether or not a colour is set.
    uint32_t GetGrey16() const;

    // The rules of IsSimilar step by mode; Matches uses the one chosen.
    static bool CompareAlways(const CColorRef& self, int tolerance, const CColorRef& other);
    // Red, green and blue must each be within the tolerance; alpha is ignored.
    static bool CompareChannels(const CColorRef& self, int tolerance, const CColorRef& other);
    // Compares two different scales: at tolerance 10 hue may differ by 12 steps and saturation by
    // 25.
    static bool CompareHueSaturation(const CColorRef& self, int tolerance, const CColorRef& other);
    static bool CompareLuminance(const CColorRef& self, int tolerance, const CColorRef& other);
    static bool CompareOpacity(const CColorRef& self, int tolerance, const CColorRef& other);
    // Compares alpha only; the colours may be entirely different.
    static bool CompareAlpha(const CColorRef& self, int tolerance, const CColorRef& other);
    static bool CompareHue(const CColorRef& self, int tolerance, const CColorRef& other);

private:
    // The high byte undoes the widening exactly: 200 is stored as 51400, and 51400 >> 8 is 200.
    BYTE Red8() const { return static_cast<BYTE>(m_nRed >> 8); }
    BYTE Green8() const { return static_cast<BYTE>(m_nGreen >> 8); }
    BYTE Blue8() const { return static_cast<BYTE>(m_nBlue >> 8); }
    BYTE Alpha8() const { return static_cast<BYTE>(m_nAlpha >> 8); }

    // Says nothing about alpha, which SetAlpha and SetIndexAlpha store regardless.
    bool m_bValid;     // red, green and blue are set
    bool m_bHasIndex;  // m_nIndex is meaningful
    uint32_t m_nRed;   // 16-bit values; an 8-bit value v is stored as v * 257
    uint32_t m_nGreen;
    uint32_t m_nBlue;
    uint32_t m_nAlpha;
    // May lie outside a given palette, so it is range-checked before it is used to read one.
    // Without m_bHasIndex it can be left over from an earlier colour.
    int32_t m_nIndex;
    // Never null: the constructors start it at CompareChannels, and SetCompareMode skips modes
    // that have no rule, so Matches calls it untested.
    PFNCOLORCOMPARE m_pfnCompare;
};
