// Fonts apart from any context: faces found through fontconfig, sizes
// measured, drawn and outlined through FreeType, kept in a cache of faces and
// sizes. Sizes are device pixels; angles tenths of a degree, counter-clockwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace gdi_font {

// What a logical font asks for, its height already in device pixels.
struct SFontRequest {
    std::string sFace;      // UTF-8; empty: the default face
    int32_t nHeight = 0;    // < 0 the character height, > 0 the cell height, 0 the default
    int32_t nWidth = 0;     // average character width, 0 the face's own
    int32_t nEscapement = 0;
    int32_t nWeight = 0;    // 0: normal
    bool bItalic = false;
    bool bUnderline = false;
    bool bStrikeOut = false;
    uint8_t nCharSet = 0;
    uint8_t nQuality = 0;
    uint8_t nPitchAndFamily = 0;
    bool operator==(const SFontRequest&) const = default;
};

struct STextMetrics {
    int32_t nHeight, nAscent, nDescent, nInternalLeading, nExternalLeading;
    int32_t nAveCharWidth, nMaxCharWidth, nWeight, nOverhang, nDigitizedAspectX, nDigitizedAspectY;
    uint8_t nFirstChar, nLastChar, nDefaultChar, nBreakChar;
    uint8_t nItalic, nUnderlined, nStruckOut, nPitchAndFamily, nCharSet;
};

// Receives glyph outlines in device pixels (y down).
class IGlyphPathSink {
public:
    virtual ~IGlyphPathSink() = default;
    virtual void MoveTo(double x, double y) = 0;
    virtual void LineTo(double x, double y) = 0;
    virtual void BezierTo(double x1, double y1, double x2, double y2, double x3, double y3) = 0;
    virtual void CloseFigure() = 0;
};

class CFontFace;

// One face at one size: what a selected font is measured and drawn with.
class CFontInstance {
public:
    CFontInstance(std::shared_ptr<CFontFace> face, const SFontRequest& request);
    ~CFontInstance();
    CFontInstance(const CFontInstance&) = delete;
    CFontInstance& operator=(const CFontInstance&) = delete;

    // What fontconfig made of the request: the reported name and what is simulated.
    void SetResolution(const std::string& faceName, bool embolden, bool oblique);

    const SFontRequest& Request() const { return m_oRequest; }
    const STextMetrics& Metrics() const { return m_oMetrics; }
    // The name GetTextFace reports: the asked one where it is a known face, else the family found.
    const std::string& FaceName() const { return m_sFaceName; }
    const std::string& FilePath() const;
    int FaceIndex() const;
    // Pixels per em the face is set to, vertically and horizontally (rounded;
    // the face is set to 64ths across).
    int PixelsPerEm() const { return m_nPpemY; }
    int PixelsPerEmX() const { return m_nPpemX; }
    bool IsSymbol() const;
    // The character that shows `glyph` of the face, 0 when no character alone does.
    char16_t CharacterOf(uint32_t glyph);
    // The baseline's direction on the page: cosine and sine of the escapement (y up).
    double EscapementCos() const { return m_dCos; }
    double EscapementSin() const { return m_dSin; }

    // Advance of one UTF-16 unit in whole pixels along the baseline.
    int Advance(char16_t c);
    // Sum of the advances, `extra` added after each character.
    int64_t MeasureText(const char16_t* text, size_t count, int extra);

    // Glyph origins along the baseline from (x, y): each character's advance
    // (or its `dx` entry) apart, `extra` between characters; the escapement
    // turns the baseline. `out` gets count + 1 points, the last the end.
    void Layout(double x, double y, const char16_t* text, size_t count, const int* dx, int extra,
                std::vector<double>* out);
    // Fills the glyphs with the source of `cr` (device space, identity matrix).
    void Draw(cairo_t* cr, double x, double y, const char16_t* text, size_t count, const int* dx, int extra);
    // Appends the glyphs' outlines.
    void AppendOutlines(IGlyphPathSink& sink, double x, double y, const char16_t* text, size_t count,
                        const int* dx, int extra);

    // A glyph's coverage, 0 (none) to 255 (whole pixel), rows top down; its
    // first column and row lie nLeft and nTop pixels from the glyph's origin
    // (y down). `mono` asks for two levels, hinted for them.
    struct SCoverage {
        const uint8_t* pRows = nullptr;
        int nWidth = 0, nHeight = 0, nStride = 0, nLeft = 0, nTop = 0;
    };
    // Whether the size keeps glyph images; larger ones are drawn from their outlines.
    bool HasImages() const;
    // Whether the face's hints ask for grey levels at this size (else two).
    bool Grey() const { return m_bGrey; }
    // Null for a glyph without pixels, and for sizes without images.
    const SCoverage* Coverage(char16_t c, bool mono);
    // For sizes without images: where the glyph drawn at origin (x, y) covers
    // pixels inside `box`, as runs of one coverage: f(y, x, length, coverage).
    using SpanFn = std::function<void(int64_t y, int64_t x, int length, uint8_t coverage)>;
    void CoverageSpans(char16_t c, int64_t x, int64_t y, const int64_t box[4], const SpanFn& f);

    // Underline and strike-out bars below the baseline: offset and thickness in pixels.
    int UnderlinePosition() const { return m_nUnderlinePos; }
    int UnderlineThickness() const { return m_nUnderlineSize; }
    int StrikeOutPosition() const { return m_nStrikePos; }
    int StrikeOutThickness() const { return m_nStrikeSize; }

private:
    struct SGlyphImage;
    uint32_t GlyphIndex(char16_t c);
    bool LoadGlyph(uint32_t glyph, bool mono, bool advanceOnly = false);
    SGlyphImage* Image(uint32_t glyph, bool mono);

    std::shared_ptr<CFontFace> m_pFace;
    SFontRequest m_oRequest;
    STextMetrics m_oMetrics{};
    std::string m_sFaceName;
    int m_nPpemY = 0, m_nPpemX = 0;
    double m_dPpemX = 0;  // in 64ths
    bool m_bEmbolden = false, m_bOblique = false, m_bGrey = true;
    double m_dCos = 1, m_dSin = 0;
    int m_nUnderlinePos = 0, m_nUnderlineSize = 0, m_nStrikePos = 0, m_nStrikeSize = 0;
    std::vector<int32_t> m_aAdvance;  // per UTF-16 unit, -1 until measured
    std::vector<std::unique_ptr<SGlyphImage>> m_aImages, m_aMonoImages;
};

// The instance for a request, from the cache or made; null when no face can be had.
std::shared_ptr<CFontInstance> Realize(const SFontRequest& request);

namespace test {
// Faces and sizes the cache holds.
size_t CachedInstances();
void ClearCache();
}  // namespace test

}  // namespace gdi_font
