// Logical fonts, their realisation at a context's scale, the metrics and
// extents calls and the text output calls.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/gdi/GdiTextOut.h"
#include "platform/gdi/MetafileRecorder.h"

namespace gdi {

namespace {

LOGFONTW MakeLog(LONG height, LONG width, LONG weight, BYTE charset, BYTE pitchFamily, const char* face) {
    LOGFONTW log{};
    log.lfHeight = height;
    log.lfWidth = width;
    log.lfWeight = weight;
    log.lfCharSet = charset;
    log.lfPitchAndFamily = pitchFamily;
    for (size_t i = 0; face[i] && i + 1 < LF_FACESIZE; ++i) log.lfFaceName[i] = char16_t(face[i]);
    return log;
}

// Face names travel as UTF-16 in the records and as UTF-8 to fontconfig.
std::string Utf8(const char16_t* text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = text[i];
        // A high surrogate counts only with a low one right behind it, and the pair takes two
        // units. D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = uint8_t(text[i]);
        const int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        uint32_t c = extra == 3 ? b & 0x07u : extra == 2 ? b & 0x0Fu : extra == 1 ? b & 0x1Fu : b;
        // The last continuation byte must lie inside the text, or the loop below would read past
        // its end.
        bool ok = extra >= 0 && i + size_t(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const uint8_t t = uint8_t(text[i + size_t(k)]);
            ok = (t & 0xC0) == 0x80;
            c = c << 6 | (t & 0x3Fu);
        }
        // A bad sequence costs one byte only, so a character that starts right after a stray lead
        // byte is still decoded.
        i += ok ? size_t(extra) + 1 : 1;
        if (!ok) c = 0xFFFD;
        if (c >= 0x10000) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

size_t FaceLength(const char16_t* face) {
    size_t n = 0;
    while (n + 1 < LF_FACESIZE && face[n]) ++n;
    return n;
}

// A handle that does not name a font falls back to the stock system font. Callers still have to
// handle null, for when that is not found either.
CFont* SelectedFont(CDC& dc) {
    if (CFont* font = Table().Find<CFont>(dc.m_oState.hFont, OBJ_FONT)) return font;
    return Table().Find<CFont>(Table().Stock(SYSTEM_FONT), OBJ_FONT);
}

// A logical size on the device: the sign kept, never rounded away to nothing.
int32_t DeviceSize(LONG logical, double scale) {
    // Zero asks for the default size, so it must not be raised to 1 below.
    if (logical == 0) return 0;
    // The cap of 2^30 keeps the rounded value within int32_t. Height -11 at scale 1.5 gives 16.5,
    // hence -17; at scale 0.01 it gives 0.11, which rounds to 0 and is raised to 1, hence -1.
    const double v = std::min(std::fabs(double(logical)) * scale, double(1 << 30));
    const int32_t d = std::max<int32_t>(1, int32_t(std::lround(v)));
    return logical < 0 ? -d : d;
}

// `scale` must not be zero; RealizeSelectedFont sees to that for the scales it hands out. The
// clamp comes before the cast because converting an out-of-range double to int is undefined. 17
// device units at 1.5 give 11.33, hence 11.
int ToLogical(int64_t device, double scale) {
    const double v = std::round(double(device) / scale);
    return int(std::max(-2147483648.0, std::min(2147483647.0, v)));
}

// Room for the characters of most calls without going to the heap.
class CWideBuffer {
public:
    // The pointer is good until the next Get or the end of the buffer's life. The inline
    // characters start uninitialised, so read only units that were written.
    char16_t* Get(size_t count) {
        if (count <= sizeof m_aInline / sizeof m_aInline[0]) return m_aInline;
        m_aHeap.resize(count);
        return m_aHeap.data();
    }

private:
    char16_t m_aInline[256];
    std::vector<char16_t> m_aHeap;
};

// The bytes of an "A" call as characters: the units written.
size_t Convert(const gdi_font::CFontInstance& font, const char* bytes, size_t count, char16_t* out) {
    if (count == 0) return 0;
    // The code page follows the character set the realised font reports, not the one the logical
    // font asked for.
    const UINT codePage = CharsetToCodepage(font.Metrics().nCharSet);
    const int n = MultiByteToWideChar(codePage, 0, bytes, int(count), out, int(count));
    return n > 0 ? size_t(n) : 0;
}

// The width of a text on the device, as the output calls lay it out without advances of the caller's.
int64_t DeviceWidth(CDC& dc, const SRealizedFont& font, const char16_t* text, size_t count) {
    const SDCState& s = dc.m_oState;
    // The extra is rounded once to whole device units and then applied per character, as
    // DeviceAdvances does; the two must stay in step or measured and drawn widths part. The clamp
    // keeps the result within int.
    const int extra = int(std::lround(std::max(-1.0e9, std::min(1.0e9, s.nCharExtra * font.dScaleX))));
    int64_t width = font.pFont->MeasureText(text, count, extra);
    if (s.nBreakExtra != 0 || s.nBreakRem != 0) {
        const char16_t breakChar = font.pFont->Metrics().nBreakChar;
        int64_t breaks = 0;
        for (size_t i = 0; i < count; ++i) breaks += text[i] == breakChar;
        // Each break gets the common share and the first nBreakRem get one unit more. With a share
        // of 3 and a remainder of 1, two breaks add 2 * 3 + min(2, 1) = 7.
        width += breaks * s.nBreakExtra + std::min<int64_t>(breaks, s.nBreakRem);
    }
    return width;
}

BOOL Extent(CDC& dc, const SRealizedFont& font, const char16_t* text, size_t count, LPSIZE size) {
    if (count == 0) {
        *size = SIZE{0, 0};
        return TRUE;
    }
    *size = SIZE{ToLogical(DeviceWidth(dc, font, text, count), font.dScaleX),
                 font.LogicalY(font.pFont->Metrics().nHeight)};
    return TRUE;
}

}  // namespace

LOGFONTW StockFontLog(int id) {
    // What the stock fonts ask for; the faces they name are found by pitch and family.
    switch (id) {
    case OEM_FIXED_FONT: return MakeLog(12, 0, FW_NORMAL, OEM_CHARSET, FIXED_PITCH | FF_MODERN, "");
    case ANSI_FIXED_FONT: return MakeLog(12, 0, FW_NORMAL, ANSI_CHARSET, FIXED_PITCH | FF_MODERN, "Courier");
    case ANSI_VAR_FONT: return MakeLog(12, 0, FW_NORMAL, ANSI_CHARSET, VARIABLE_PITCH | FF_SWISS, "MS Sans Serif");
    case SYSTEM_FONT: return MakeLog(16, 7, FW_BOLD, ANSI_CHARSET, VARIABLE_PITCH | FF_SWISS, "System");
    case DEVICE_DEFAULT_FONT: return MakeLog(16, 0, FW_BOLD, ANSI_CHARSET, VARIABLE_PITCH | FF_SWISS, "System");
    case SYSTEM_FIXED_FONT: return MakeLog(16, 0, FW_NORMAL, ANSI_CHARSET, FIXED_PITCH | FF_MODERN, "Courier");
    case DEFAULT_GUI_FONT: return MakeLog(-11, 0, FW_NORMAL, ANSI_CHARSET, VARIABLE_PITCH | FF_SWISS, "MS Shell Dlg");
    default: return LOGFONTW{};
    }
}

int SRealizedFont::LogicalX(int64_t device) const { return ToLogical(device, dScaleX); }
int SRealizedFont::LogicalY(int64_t device) const { return ToLogical(device, dScaleY); }

// Keeps one realisation per font object, made for a device height and width. It is reused while
// those two match and replaced when a context with another scale needs the font.
bool RealizeSelectedFont(CDC& dc, SRealizedFont* out) {
    CFont* font = SelectedFont(dc);
    if (!font) return false;
    // In the compatible mode only the page scale applies, and it does not
    // stretch the glyphs: heights follow y, widths x.
    const SMatrix& m = dc.ToDevice();
    // The scales are the lengths of the matrix rows, so a turn does not count: m11 = 0 and m12 = 2
    // still give 2.
    double sx = std::hypot(m.m11, m.m12), sy = std::hypot(m.m21, m.m22);
    // Written as a negated comparison so that NaN is caught too. A scale of 0 would later be a
    // divisor in ToLogical.
    if (!(sx > 0) || !std::isfinite(sx)) sx = 1;
    if (!(sy > 0) || !std::isfinite(sy)) sy = 1;
    const LOGFONTW& log = font->m_oLog;
    const int32_t height = DeviceSize(log.lfHeight, sy), width = DeviceSize(log.lfWidth, sx);
    // Only the two sizes are compared, so a change to m_oLog after the first use would not show
    // until one of them changes.
    if (!font->m_pRealized || font->m_nRealizedHeight != height || font->m_nRealizedWidth != width) {
        gdi_font::SFontRequest r;
        r.sFace = Utf8(log.lfFaceName, FaceLength(log.lfFaceName));
        r.nHeight = height;
        r.nWidth = width;
        r.nEscapement = log.lfEscapement;
        r.nWeight = log.lfWeight;
        r.bItalic = log.lfItalic != 0;
        r.bUnderline = log.lfUnderline != 0;
        r.bStrikeOut = log.lfStrikeOut != 0;
        r.nCharSet = log.lfCharSet;
        r.nQuality = log.lfQuality;
        r.nPitchAndFamily = log.lfPitchAndFamily;
        std::shared_ptr<gdi_font::CFontInstance> instance = gdi_font::Realize(r);
        if (!instance) return false;
        font->m_pRealized = std::move(instance);
        font->m_nRealizedHeight = height;
        font->m_nRealizedWidth = width;
    }
    out->pFont = font->m_pRealized;
    // The scales are this context's even when the realisation is reused: height 12 at 1.0 and at
    // 1.01 both round to 12, but convert back differently.
    out->dScaleX = sx;
    out->dScaleY = sy;
    return true;
}

bool WideText(const gdi_font::CFontInstance& font, const char* bytes, size_t count, std::vector<char16_t>* out) {
    out->resize(count);
    // Convert fills the buffer sized above first, then the outer resize cuts it to the units
    // written.
    out->resize(Convert(font, bytes, count, out->data()));
    return count == 0 || !out->empty();
}

void DeviceAdvances(CDC& dc, const SRealizedFont& font, const char16_t* text, size_t count, const INT* dx,
                    std::vector<int>* out) {
    const SDCState& s = dc.m_oState;
    const double extra = std::max(-1.0e9, std::min(1.0e9, s.nCharExtra * font.dScaleX));
    const int deviceExtra = int(std::lround(extra));
    out->resize(count);
    auto fit = [](double v) { return int(std::max(-1.0e9, std::min(1.0e9, v))); };
    if (dx) {
        // The caller's positions scaled as a whole, so that rounding does not add up.
        double logical = 0;
        int64_t previous = 0;
        for (size_t i = 0; i < count; ++i) {
            logical += double(dx[i]);
            // Advances of 3, 3, 3 at scale 1.5 end at 4.5, 9, 13.5, rounded to 5, 9, 14, so the
            // device advances are 5, 4, 5. Rounded one by one they would be 5, 5, 5 and end at 15.
            const int64_t at = std::llround(std::max(-4.0e15, std::min(4.0e15, logical * font.dScaleX)));
            (*out)[i] = fit(double(at - previous) + deviceExtra);
            previous = at;
        }
        return;
    }
    const char16_t breakChar = font.pFont->Metrics().nBreakChar;
    const bool justified = s.nBreakExtra != 0 || s.nBreakRem != 0;
    int breaks = 0;
    for (size_t i = 0; i < count; ++i) {
        double advance = double(font.pFont->Advance(text[i])) + deviceExtra;
        // The increment runs only for break characters of justified text. With a share of 3 and a
        // remainder of 1 the breaks get 4, 3, 3, which sums to what DeviceWidth adds.
        if (justified && text[i] == breakChar) advance += s.nBreakExtra + (breaks++ < s.nBreakRem ? 1 : 0);
        (*out)[i] = fit(advance);
    }
}

}  // namespace gdi

using namespace gdi;

namespace {

HFONT NewFont(const LOGFONTW& log) {
    auto font = std::make_unique<CFont>();
    font->m_oLog = log;
    // The caller's name may fill the whole field; the forced zero cuts it to 31 units.
    font->m_oLog.lfFaceName[LF_FACESIZE - 1] = 0;
    return static_cast<HFONT>(Table().Add(std::move(font)));
}

// Calls `f` with the context and its realised font; `fail` for an unknown context or no face.
template <class F>
BOOL WithFont(HDC hdc, F f) {
    // Taken before the lookup and held while `f` runs, so no other call under this lock changes
    // the context or the font's realisation meanwhile.
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    SRealizedFont font;
    if (!dc || !RealizeSelectedFont(*dc, &font)) return FALSE;
    return f(*dc, font);
}

}  // namespace

HFONT CreateFontIndirectW(const LOGFONTW* log) {
    CGdiLock lock;
    return log ? NewFont(*log) : nullptr;
}

HFONT CreateFontIndirectA(const LOGFONTA* log) {
    CGdiLock lock;
    if (!log) return nullptr;
    LOGFONTW w{};
    w.lfHeight = log->lfHeight;
    w.lfWidth = log->lfWidth;
    w.lfEscapement = log->lfEscapement;
    w.lfOrientation = log->lfOrientation;
    w.lfWeight = log->lfWeight;
    w.lfItalic = log->lfItalic;
    w.lfUnderline = log->lfUnderline;
    w.lfStrikeOut = log->lfStrikeOut;
    w.lfCharSet = log->lfCharSet;
    w.lfOutPrecision = log->lfOutPrecision;
    w.lfClipPrecision = log->lfClipPrecision;
    w.lfQuality = log->lfQuality;
    w.lfPitchAndFamily = log->lfPitchAndFamily;
    // The face name is in the render module's ANSI code page, and may fill its field without a zero.
    const size_t bytes = strnlen(log->lfFaceName, LF_FACESIZE - 1);
    // The explicit length leaves out the terminator, so the call writes none; the zeroed record
    // provides it.
    if (bytes > 0) MultiByteToWideChar(CP_ACP, 0, log->lfFaceName, int(bytes), w.lfFaceName, LF_FACESIZE - 1);
    return NewFont(w);
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* out) {
    if (!out) return FALSE;
    return WithFont(hdc, [out](CDC&, const SRealizedFont& font) {
        const gdi_font::STextMetrics& m = font.pFont->Metrics();
        TEXTMETRICA tm{};
        // Device lengths go back to logical units one at a time, so sums can be off by one. At
        // scale 1.5, 13 + 4 = 17 becomes 9 and 3 against 11.
        tm.tmHeight = font.LogicalY(m.nHeight);
        tm.tmAscent = font.LogicalY(m.nAscent);
        tm.tmDescent = font.LogicalY(m.nDescent);
        tm.tmInternalLeading = font.LogicalY(m.nInternalLeading);
        tm.tmExternalLeading = font.LogicalY(m.nExternalLeading);
        tm.tmAveCharWidth = font.LogicalX(m.nAveCharWidth);
        tm.tmMaxCharWidth = font.LogicalX(m.nMaxCharWidth);
        tm.tmWeight = m.nWeight;
        tm.tmOverhang = font.LogicalX(m.nOverhang);
        tm.tmDigitizedAspectX = m.nDigitizedAspectX;
        tm.tmDigitizedAspectY = m.nDigitizedAspectY;
        tm.tmFirstChar = m.nFirstChar;
        tm.tmLastChar = m.nLastChar;
        tm.tmDefaultChar = m.nDefaultChar;
        tm.tmBreakChar = m.nBreakChar;
        tm.tmItalic = m.nItalic;
        tm.tmUnderlined = m.nUnderlined;
        tm.tmStruckOut = m.nStruckOut;
        tm.tmPitchAndFamily = m.nPitchAndFamily;
        tm.tmCharSet = m.nCharSet;
        *out = tm;
        return TRUE;
    });
}

int GetTextFaceA(HDC hdc, int count, LPSTR face) {
    int result = 0;
    WithFont(hdc, [&](CDC&, const SRealizedFont& font) {
        const std::u16string name = Utf16(font.pFont->FaceName());
        std::string bytes(name.size() * 2 + 1, '\0');
        const int n = name.empty() ? 0
                                   : WideCharToMultiByte(CP_ACP, 0, name.data(), int(name.size()), bytes.data(),
                                                         int(bytes.size()), nullptr, nullptr);
        bytes.resize(size_t(std::max(n, 0)));
        if (!face) {
            result = int(bytes.size()) + 1;
        } else if (count > 0) {
            // One place is kept for the zero: with a count of 5, "Courier" is copied as "Cour" and
            // 4 is returned. A count of 0 or less writes nothing.
            const size_t copied = std::min(bytes.size(), size_t(count) - 1);
            std::memcpy(face, bytes.data(), copied);
            face[copied] = 0;
            result = int(copied);
        }
        return TRUE;
    });
    return result;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, LPSIZE size) {
    // The sign is tested before the cast, which would turn -1 into a huge size. A null text passes
    // when count is 0.
    if (!size || count < 0 || (count > 0 && !text) || size_t(count) > kMaxTextLength) return FALSE;
    return WithFont(hdc, [=](CDC& dc, const SRealizedFont& font) {
        CWideBuffer buffer;
        char16_t* wide = buffer.Get(size_t(count));
        return Extent(dc, font, wide, Convert(*font.pFont, text, size_t(count), wide), size);
    });
}

BOOL GetTextExtentPoint32W(HDC hdc, const WCHAR* text, int count, LPSIZE size) {
    if (!size || count < 0 || (count > 0 && !text) || size_t(count) > kMaxTextLength) return FALSE;
    return WithFont(hdc, [=](CDC& dc, const SRealizedFont& font) { return Extent(dc, font, text, size_t(count), size); });
}

namespace {

// Character codes first to last: `wide` gives each one's UTF-16 unit.
template <class F>
BOOL CharWidths(HDC hdc, UINT first, UINT last, INT* widths, F wide) {
    // The upper bound keeps codes within two bytes or one UTF-16 unit. `widths` needs last - first
    // + 1 entries.
    if (!widths || first > last || last > 0xFFFF) return FALSE;
    return WithFont(hdc, [=](CDC&, const SRealizedFont& font) {
        for (UINT c = first; c <= last; ++c) widths[c - first] = font.LogicalX(font.pFont->Advance(wide(*font.pFont, c)));
        return TRUE;
    });
}

}  // namespace

BOOL GetCharWidth32A(HDC hdc, UINT first, UINT last, INT* widths) {
    return CharWidths(hdc, first, last, widths, [](const gdi_font::CFontInstance& font, UINT c) {
        // Code 0x8140 gives the bytes 0x81, 0x40, and both are converted; 0x41 sits in the second
        // place and is converted alone.
        const char bytes[2] = {char(c > 0xFF ? c >> 8 : c), char(c)};
        // Zeroed so that a failed conversion asks for the width of character 0 and not of an
        // undefined value.
        char16_t out[2] = {0, 0};
        Convert(font, bytes + (c > 0xFF ? 0 : 1), c > 0xFF ? 2 : 1, out);
        return out[0];
    });
}

BOOL GetCharWidth32W(HDC hdc, UINT first, UINT last, INT* widths) {
    return CharWidths(hdc, first, last, widths, [](const gdi_font::CFontInstance&, UINT c) { return char16_t(c); });
}

BOOL SetTextJustification(HDC hdc, int extra, int breaks) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    // A recording context is given the values as passed in, before scaling; if the recorder
    // refuses, the state stays as it was.
    if (!dc || (dc->m_pRecorder && !dc->m_pRecorder->Justification(extra, breaks))) return FALSE;
    const SMatrix& m = dc->ToDevice();
    const double scale = std::hypot(m.m11, m.m12);
    // The interface shares out the size of the extra, whatever its sign.
    const double device = std::fabs(std::round(double(extra) * (std::isfinite(scale) ? scale : 1)));
    const int total = int(std::min(device, 2147483647.0));
    SDCState& s = dc->m_oState;
    if (breaks <= 0 || total == 0) {
        s.nBreakExtra = s.nBreakRem = 0;
    } else {
        // The shares are stored in device units at the scale of this moment. An extra of 7 at 1.5
        // gives 10.5, hence 11; over 3 breaks that is 3 each with 2 left over, laid out as 4, 4,
        // 3.
        s.nBreakExtra = total / breaks;
        s.nBreakRem = total % breaks;
    }
    return TRUE;
}

namespace {

BOOL Output(HDC hdc, const STextCall& call) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    if (dc && dc->m_pRecorder) return dc->m_pRecorder->Text(*dc, call) ? TRUE : FALSE;
    return dc && OutputText(*dc, call) ? TRUE : FALSE;
}

}  // namespace

namespace {

// Leaves the text pointer to the caller to set. `rect` and `dx` are kept as pointers, so they must
// outlive the Output call.
STextCall Call(ETextCall kind, int x, int y, UINT options, const RECT* rect, size_t count, const INT* dx) {
    STextCall call;
    call.eKind = kind;
    call.nX = x, call.nY = y;
    call.nOptions = options;
    call.pRect = rect;
    call.nCount = count;
    call.pDx = dx;
    return call;
}

}  // namespace

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int count) {
    if (count < 0) return FALSE;
    STextCall call = Call(ETextCall::eTextOutA, x, y, 0, nullptr, size_t(count), nullptr);
    call.pBytes = text;
    return Output(hdc, call);
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT* dx) {
    // `dx` is read once per converted character, so a double-byte character uses one entry, not
    // two.
    STextCall call = Call(ETextCall::eExtTextOutA, x, y, options, rect, count, dx);
    call.pBytes = text;
    return Output(hdc, call);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, const WCHAR* text, UINT count,
                 const INT* dx) {
    // This call alone can carry glyph indices: LayoutText heeds ETO_GLYPH_INDEX only when pWide is
    // set.
    STextCall call = Call(ETextCall::eExtTextOutW, x, y, options, rect, count, dx);
    call.pWide = text;
    return Output(hdc, call);
}
