/*
 * Draws shapes into a device context that records an enhanced or a Windows metafile. The Emf and
 * Wmf entry points are thin fronts for shared or paired bodies; ConvertShape calls them in order
 * for one shape, as text or as a path depending on nShapeType, and drops the results of the steps.
 * Pens, brushes and fonts are selected through SelectReplacingObject, which deletes the object it
 * displaces, so the context holds the only copy in use. Host blocks are read through CRecords,
 * which locks them and checks their size. Paths of several figures are filled and then stroked; a
 * single figure is drawn together where its outline allows.
 */
#include "vector/metafile/metashapes.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/gdi/GdiText.h"
#include "platform/memory/LockedBlock.h"
#include "platform/render/CodePages.h"
#include "platform/windows/Module.h"
#include "vector/common/PointList.h"
#include "vector/metafile/metacommon.h"

namespace {

// Point arrays of the drawing calls hold 16-bit counts in a Windows metafile.
constexpr uint32_t kMaxPathPoints = 65535;
constexpr uint16_t kCloseFigure = 0x80;
constexpr uint32_t kElementCharacter = 1;
constexpr uint32_t kElementFontRun = 2;
constexpr double kDegreesPerRadian = 57.29577951308232;

enum class EKind { eEnhanced, eWindows };

// Truncation towards zero that stays defined for any double.
int32_t TruncInt(double v) {
    // NaN and both infinities give 0. Finite values beyond the range stop at its ends, because the
    // cast would be undefined there: 3e9 gives INT32_MAX.
    if (!std::isfinite(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Keeps the low 16 bits as a signed number, the size such values have in a Windows metafile: 70000
// becomes 4464.
int32_t Cut16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

POINT Rounded(double x, double y) { return POINT{RoundHalfAway(x), RoundHalfAway(y)}; }
POINT Anchor(const SShapeNode& p) { return Rounded(p.dX, p.dY); }
// Compares before rounding: 10.2 and 10.4 differ here although both are drawn at 10.
bool SameAnchor(const SShapeNode& a, const SShapeNode& b) { return a.dX == b.dX && a.dY == b.dY; }
bool Closes(const SShapeNode& p) { return (p.wNodeFlags & kCloseFigure) != 0; }

// A member's failures (an array that cannot be had) as its result.
template <class Body>
CErrorAutoThrow Member(Body&& body) {
    // Keeps these two exception types from leaving the entry points. An exception whose code is
    // eErrNone would read as success, so it is reported as eErrUnexpected.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return CErrorAutoThrow(eErrOutOfMemory);
    } catch (const CQException& e) {
        return CErrorAutoThrow(e.GetCode() != eErrNone ? e.GetCode() : eErrUnexpected);
    }
}

// The records of a host block, locked, when it holds at least `count` of them;
// empty otherwise (a shape that claims more than it holds is not drawn).
template <class Record>
class CRecords {
public:
    // The block stays locked as long as this object lives; references from operator[] must not
    // outlive it. Test the object before indexing, as operator[] checks nothing.
    CRecords(IBinAccessor* block, uint32_t count) {
        if (count == 0 || !block) return;
        m_lock = CLockedBlock(block);
        // Dividing the size avoids the overflow that count * sizeof(Record) could have where
        // size_t has 32 bits.
        if (!m_lock || m_lock.Size() / sizeof(Record) < count) {
            m_lock.Reset();
            return;
        }
        m_pData = reinterpret_cast<const Record*>(m_lock.Data());
        m_nCount = count;
    }
    explicit operator bool() const { return m_pData != nullptr; }
    uint32_t Count() const { return m_nCount; }
    const Record& operator[](uint32_t i) const { return m_pData[i]; }

private:
    CLockedBlock m_lock;
    const Record* m_pData = nullptr;
    uint32_t m_nCount = 0;
};

// The points of a path shape, when their count is one the calls can take.
CRecords<SShapeNode> PathPoints(const SShapeData& shape, uint32_t minimum) {
    const uint32_t n = shape.nNodeCount;
    if (n < minimum || n > kMaxPathPoints) return CRecords<SShapeNode>(nullptr, 0);
    return CRecords<SShapeNode>(shape.hNodes, n);
}

// One control off its anchor is enough, even an outer control of an end point that no segment
// uses.
bool IsCurved(const CRecords<SShapeNode>& p) {
    for (uint32_t i = 0; i < p.Count(); ++i) {
        if (p[i].dInX != p[i].dX || p[i].dOutX != p[i].dX || p[i].dInY != p[i].dY || p[i].dOutY != p[i].dY)
            return true;
    }
    return false;
}

// Counts flags, so a path without any gives 0 and is drawn as a single figure, like one with a
// single flag.
uint32_t FigureCount(const CRecords<SShapeNode>& p) {
    uint32_t figures = 0;
    for (uint32_t i = 0; i < p.Count(); ++i) figures += p[i].bFigureStart ? 1 : 0;
    return figures;
}

// The flattened segment between two points, its start left out.
void AppendFlattened(std::vector<POINT>& out, const SShapeNode& from, const SShapeNode& to) {
    SPointList list;
    AppendBezierSegment(&list, &from, &to);
    // Each node is freed as soon as its point is copied, which leaves the list empty.
    while (SIntPointNode* node = PointListPop<SIntPointNode>(&list)) {
        out.push_back(POINT{node->x, node->y});
        FreeListNode(node);
    }
}

// An unfilled shape gets a null brush rather than no brush, so that selecting it still displaces
// the one before. The caller owns the result.
HBRUSH FillBrush(const SShapeData& shape) {
    const LOGBRUSH brush{shape.oStrokeGroup.bFilled ? BS_SOLID : BS_NULL, shape.oStrokeGroup.styFill.dwColor, 0};
    return CreateBrushIndirect(&brush);
}

HBRUSH NullBrush() {
    const LOGBRUSH brush{BS_NULL, 0, 0};
    return CreateBrushIndirect(&brush);
}

HPEN NullPen() { return CreatePen(PS_NULL, 1, 0); }

// Rebuilds a pen style from the dash pattern that SetDashPattern in metashape.cpp writes: two
// equal lengths such as {3, 3} are dots, two unequal ones such as {18, 6} dashes, three a dash-dot
// and five a dash-dot-dot. The lengths themselves are not used beyond that.
HPEN StrokePen(const SShapeData& shape) {
    const SStrokeGroup& g = shape.oStrokeGroup;
    UINT style = g.bStroked ? PS_SOLID : PS_NULL;
    if (g.bDashed == 1) {
        switch (g.dashStyle.nDashCount) {
        case 2: {
            const CRecords<uint32_t> dashes(g.dashStyle.hDashes, 2);
            // A pattern block that cannot be read counts as dashes.
            style = dashes && dashes[0] == dashes[1] ? PS_DOT : PS_DASH;
            break;
        }
        case 3: style = PS_DASHDOT; break;
        case 5: style = PS_DASHDOTDOT; break;
        default: style = PS_SOLID; break;
        }
    }
    const LONG width = RoundHalfAway(g.dLineWidth);
    const LOGPEN pen{style, POINT{width, width}, g.styStroke.dwColor};
    return CreatePenIndirect(&pen);
}

void SelectBrushAndPen(HDC dc, const SShapeData& shape) {
    // An invisible shape is not skipped by its callers: the null brush and pen make the drawing
    // calls that follow leave no mark.
    if (!shape.bVisible) {
        SelectReplacingObject(dc, NullBrush());
        SelectReplacingObject(dc, NullPen());
        return;
    }
    SelectReplacingObject(dc, FillBrush(shape));
    SelectReplacingObject(dc, StrokePen(shape));
}

// --- Text ---------------------------------------------------------------------

// The text group's elements, when it has the three a drawn text needs at least.
CRecords<STextElement> TextElements(const SShapeData& shape) {
    if (shape.nElementCount <= 2) return CRecords<STextElement>(nullptr, 0);
    return CRecords<STextElement>(shape.hElements, shape.nElementCount);
}

// Returns the first run; CreateTextFont and SetTextColour apply its values to the whole text.
const STextElement* FontRun(const CRecords<STextElement>& elements) {
    for (uint32_t i = 0; i < elements.Count(); ++i) {
        if (elements[i].nKind == kElementFontRun) return &elements[i];
    }
    return nullptr;
}

// The face name as the host holds it, cut to what a logical font takes.
std::string FaceOf(const STextElement& run) {
    return std::string(run.szFaceName, strnlen(run.szFaceName, LF_FACESIZE - 1));
}

BYTE CharsetOf(const STextElement& run) { return static_cast<BYTE>(run.nCharSet & 0xFF); }

template <class LogFont>
void FillLogFont(LogFont& font, const STextElement& run) {
    // Zeroes the face name and the angles too; the callers rely on this for the terminator of the
    // name.
    std::memset(&font, 0, sizeof font);
    font.lfCharSet = CharsetOf(run);
    font.lfItalic = run.bItalic;
    font.lfUnderline = run.bUnderline;
    font.lfStrikeOut = run.bStrikeOut;
    font.lfOutPrecision = OUT_TT_ONLY_PRECIS;
}

// The wide font of a run; `height` and `weight` as the caller wants them.
LOGFONTW WideLogFont(const STextElement& run, LONG height, LONG weight) {
    LOGFONTW font;
    FillLogFont(font, run);
    font.lfHeight = height;
    font.lfWeight = weight;
    const std::string face = FaceOf(run);
    if (!face.empty()) {
        const CCodePageScope codePage(CharsetOf(run));
        // The name is held as bytes in the run's own character set, so it is converted with that
        // set's code page. At most 31 characters are written, and the zeroed field keeps its
        // terminator.
        MultiByteToWideChar(CharsetToCodepage(CharsetOf(run)), 0, face.data(), int(face.size()), font.lfFaceName,
                            LF_FACESIZE - 1);
    }
    return font;
}

LOGFONTA NarrowLogFont(const STextElement& run, LONG height, LONG weight) {
    LOGFONTA font;
    FillLogFont(font, run);
    font.lfHeight = height;
    font.lfWeight = weight;
    const std::string face = FaceOf(run);
    // FaceOf returns at most 31 bytes, so the last byte of the zeroed field still ends the name.
    std::memcpy(font.lfFaceName, face.data(), face.size());
    return font;
}

using CreateFontWProc = HFONT (*)(const LOGFONTW*);

// The wide font call, found by name as on systems that may lack it; null when missing.
CreateFontWProc FindCreateFontW() {
    // GetModuleHandleA takes no reference on the library, so there is nothing to release.
    HMODULE gdi = GetModuleHandleA("GDI32.dll");
    if (!gdi) return nullptr;
    return reinterpret_cast<CreateFontWProc>(GetProcAddress(gdi, "CreateFontIndirectW"));
}

// A memory context in the recording's mapping, for measuring.
class CMeasureDC {
public:
    // Window and viewport get the same extents, so one logical unit is one device unit and the
    // measures come out unscaled. The map mode must be set first, because GDI ignores extents in
    // the fixed mapping modes.
    CMeasureDC(int width, int height) : m_dc(CreateCompatibleDC(nullptr)) {
        if (!m_dc) return;
        SetMapMode(m_dc, MM_ANISOTROPIC);
        SetWindowOrgEx(m_dc, 0, 0, nullptr);
        SetWindowExtEx(m_dc, width, height, nullptr);
        SetViewportExtEx(m_dc, width, height, nullptr);
    }
    ~CMeasureDC() {
        if (m_dc) DeleteDC(m_dc);
    }
    CMeasureDC(const CMeasureDC&) = delete;
    CMeasureDC& operator=(const CMeasureDC&) = delete;
    HDC Get() const { return m_dc; }

private:
    HDC m_dc;
};

// Measures with `font` selected into a fresh measuring context (the font is
// deleted afterwards); `extraDC` null sets the extra on the measuring context.
struct SMeasured {
    TEXTMETRICA tm{};
    SIZE extent{0, 0};
};

// Takes over the font and deletes it in every case. Without a measuring context the zeroed
// measures are returned, which callers see as a height and width of 0.
SMeasured Measure(HFONT font, int extra, HDC extraDC, int width, int height, const std::vector<char>* text) {
    SMeasured m;
    {
        CMeasureDC measure(width, height);
        if (HDC dc = measure.Get()) {
            HGDIOBJ old = SelectObject(dc, font);
            // Set before the text is measured, since GetTextExtentPoint32A adds the extra of the
            // context it measures in.
            SetTextCharacterExtra(extraDC ? extraDC : dc, Cut16(extra));
            GetTextMetricsA(dc, &m.tm);
            if (text) GetTextExtentPoint32A(dc, text->data(), int(text->size()), &m.extent);
            // GDI does not delete a font that is still selected, so the old one goes back before
            // the context is closed and the font is deleted.
            if (old) SelectObject(dc, old);
        }
    }
    if (font) DeleteObject(font);
    return m;
}

// Creates the font twice. The first is only measured in the recording's mapping; the second, which
// the caller gets and owns, takes the measured height times the scale of the text matrix, and its
// angle. With m0 = 3, m1 = 4 and a measured height of 20, the scale is 5, the height 100 and the
// angle 53.13 degrees, or 531 tenths.
CErrorAutoThrow CreateTextFont(EKind kind, const SShapeData* shape, HFONT* out, int* extraOut, int width,
                               int height) {
    *out = nullptr;
    *extraOut = 0;
    const CRecords<STextElement> elements = TextElements(*shape);
    const STextElement* run = elements ? FontRun(elements) : nullptr;
    // Without a font run the result is still success, and *out stays null.
    if (!run) return CErrorAutoThrow();
    const bool wmf = kind == EKind::eWindows;
    CreateFontWProc createW = nullptr;
    if (!wmf) {
        // Looked up before any font is created, so a missing call leaves nothing to clean up.
        createW = FindCreateFontW();
        if (!createW) return CErrorAutoThrow(eErrGraphicsFunctionMissing);
    }
    const int32_t runHeight = TruncInt(run->dFontHeight);
    const int32_t runExtra = TruncInt(run->dCharSpacing);
    const LONG weight = wmf ? Cut16(int32_t(run->nWeight)) : LONG(run->nWeight);

    // The run's font as the recording's mapping sizes it.
    SMeasured m;
    {
        const CCodePageScope codePage(CharsetOf(*run));
        HFONT measuring = nullptr;
        if (wmf) {
            const LOGFONTA f = NarrowLogFont(*run, Cut16(runHeight), weight);
            measuring = CreateFontIndirectA(&f);
        } else {
            const LOGFONTW f = WideLogFont(*run, runHeight, weight);
            measuring = createW(&f);
        }
        m = Measure(measuring, runExtra, nullptr, width, height, nullptr);
    }

    const double m0 = shape->adTextMatrix[0], m1 = shape->adTextMatrix[1];
    const double scale = std::sqrt(m0 * m0 + m1 * m1);
    // tmHeight is the height of a character cell, and a positive lfHeight asks for just that, so
    // the two can be carried over directly.
    const LONG outHeight = TruncInt(m.tm.tmHeight * scale);
    // GDI takes angles in tenths of a degree, counterclockwise.
    LONG angle = TruncInt(std::atan2(m1, m0) * kDegreesPerRadian * 10.0);
    if (wmf) {
        angle = Cut16(angle);
        LOGFONTA f = NarrowLogFont(*run, outHeight, weight);
        // Escapement turns the baseline and orientation the characters; in GDI's compatible
        // graphics mode both must be equal.
        f.lfEscapement = f.lfOrientation = angle;
        const CCodePageScope codePage(CharsetOf(*run));
        *out = CreateFontIndirectA(&f);
        *extraOut = Cut16(runExtra);
    } else {
        LOGFONTW f = WideLogFont(*run, outHeight, weight);
        f.lfEscapement = f.lfOrientation = angle;
        *out = createW(&f);
        *extraOut = runExtra;
    }
    return CErrorAutoThrow();
}

// Gathers the characters into one byte string, measures it, and places it according to alignment
// and text matrix. Font, colour and alignment must already be set on the context, as ConvertShape
// does; the font created here serves for measuring alone.
CErrorAutoThrow DrawText(EKind kind, const SShapeData* shape, HDC dc, int width, int height) {
    const CRecords<STextElement> elements = TextElements(*shape);
    if (!elements) return CErrorAutoThrow();
    const bool wmf = kind == EKind::eWindows;
    CreateFontWProc createW = nullptr;
    if (!wmf) {
        createW = FindCreateFontW();
        if (!createW) return CErrorAutoThrow(eErrGraphicsFunctionMissing);
    }
    std::vector<char> bytes;
    // Two bytes are the most an element adds, so the buffer is allocated once.
    bytes.reserve(size_t(2) * elements.Count());
    const STextElement* run = nullptr;
    for (uint32_t i = 0; i < elements.Count(); ++i) {
        const STextElement& e = elements[i];
        if (e.nKind == kElementFontRun) {
            run = &e;
        } else if (e.nKind == kElementCharacter) {
            // Codes above 255 are double-byte characters, written high byte first: 0x8341 gives
            // the bytes 0x83 and 0x41.
            if (e.dwCode > 255) bytes.push_back(static_cast<char>(uint8_t(e.dwCode >> 8)));
            bytes.push_back(static_cast<char>(uint8_t(e.dwCode)));
        }
    }
    if (bytes.empty()) return CErrorAutoThrow();

    const double m0 = shape->adTextMatrix[0], m1 = shape->adTextMatrix[1];
    const int32_t extra = run ? TruncInt(run->dCharSpacing) : 0;
    // Measured and drawn in the code page of the ANSI character set, whatever the font's.
    SMeasured m;
    {
        const CCodePageScope ansi(ANSI_CHARSET);
        HFONT measuring = nullptr;
        if (run) {
            const int32_t h = Cut16(TruncInt(run->dFontHeight));
            const LONG weight = Cut16(int32_t(run->nWeight));
            if (wmf) {
                const LOGFONTA f = NarrowLogFont(*run, h, weight);
                measuring = CreateFontIndirectA(&f);
            } else {
                const LOGFONTW f = WideLogFont(*run, h, weight);
                measuring = createW(&f);
            }
        } else {
            // A zeroed LOGFONTA lets GDI pick a default font, so text without a run can still be
            // measured.
            LOGFONTA f{};
            measuring = CreateFontIndirectA(&f);
        }
        // For a Windows metafile the extra goes to the drawing context instead, and the measured
        // width leaves it out.
        m = Measure(measuring, extra, wmf ? dc : nullptr, width, height, &bytes);
    }

    const double cx = m.extent.cx;
    const double x0 = TruncInt(shape->adTextMatrix[2]), y0 = TruncInt(shape->adTextMatrix[5]);
    double x = x0, y = y0;
    if (shape->nAlignment == 2) {
        // The text starts at x0 - cx, but TA_RIGHT wants the point where it ends, which lies cx
        // further along the matrix's direction. Level text with m0 = 1 comes back to x0. With m0 =
        // 0, m1 = 1 and cx = 100 the point is (x0 - 100, y0 - 100).
        x = x0 - cx + cx * m0;
        y = y0 - cx * m1;
    } else if (shape->nAlignment == 1) {
        // The same for TA_CENTER, with half the width: the reference point is the middle of the
        // turned text.
        const double h = cx / 2;
        x = x0 - h + h * m0;
        y = y0 - h * m1;
    }
    const CCodePageScope ansi(ANSI_CHARSET);
    TextOutA(dc, TruncInt(x), TruncInt(y), bytes.data(), int(bytes.size()));
    return CErrorAutoThrow();
}

CErrorAutoThrow SetTextColour(HDC dc, const SShapeData* shape) {
    const CRecords<STextElement> elements = TextElements(*shape);
    if (!elements) return CErrorAutoThrow();
    if (const STextElement* run = FontRun(elements)) SetTextColor(dc, run->oStrokeGroup.styFill.dwColor);
    return CErrorAutoThrow();
}

CErrorAutoThrow SetAlign(const SShapeData* shape, HDC dc) {
    // DrawText computes its reference point for just these flags, so the two must agree on what
    // nAlignment 1 and 2 mean; any other value is left aligned.
    const UINT align = shape->nAlignment == 2   ? TA_BASELINE | TA_RIGHT
                       : shape->nAlignment == 1 ? TA_BASELINE | TA_CENTER
                                                : TA_BASELINE;
    SetTextAlign(dc, align);
    return CErrorAutoThrow();
}

// --- Enhanced metafile paths ------------------------------------------------------

// P0, then O(k-1), I(k), P(k) for every further point of [first, end).
void AppendBezierFigure(std::vector<POINT>& out, const CRecords<SShapeNode>& p, uint32_t first, uint32_t end) {
    // Gives the 1 + 3k points PolyBezier expects. Four points make 10, and 13 when a closing
    // segment is added.
    out.push_back(Anchor(p[first]));
    for (uint32_t k = first + 1; k < end; ++k) {
        out.push_back(Rounded(p[k - 1].dOutX, p[k - 1].dOutY));
        out.push_back(Rounded(p[k].dInX, p[k].dInY));
        out.push_back(Anchor(p[k]));
    }
    const SShapeNode& last = p[end - 1];
    // A closed figure whose last anchor already equals the first needs no further segment.
    if (Closes(last) && !SameAnchor(last, p[first])) {
        out.push_back(Rounded(last.dOutX, last.dOutY));
        out.push_back(Rounded(p[first].dInX, p[first].dInY));
        out.push_back(Anchor(p[first]));
    }
}

// The figures' ranges: each begins at a flagged point; points before the
// first flag belong to the first figure.
std::vector<std::pair<uint32_t, uint32_t>> Figures(const CRecords<SShapeNode>& p) {
    std::vector<std::pair<uint32_t, uint32_t>> figures;
    uint32_t start = 0;
    // Starts at 1, because point 0 opens the first figure whether it is flagged or not.
    for (uint32_t i = 1; i < p.Count(); ++i) {
        if (p[i].bFigureStart) {
            figures.emplace_back(start, i);
            start = i;
        }
    }
    if (p.Count() > 0) figures.emplace_back(start, p.Count());
    return figures;
}

void EmitBezierFigures(HDC dc, const CRecords<SShapeNode>& p, bool closeFigures) {
    std::vector<POINT> points;
    for (const auto& [first, end] : Figures(p)) {
        points.clear();
        AppendBezierFigure(points, p, first, end);
        // A single segment takes four points; a figure of one point gives fewer and would make
        // PolyBezier fail.
        if (points.size() <= 3) continue;
        PolyBezier(dc, points.data(), DWORD(points.size()));
        if (closeFigures) CloseFigure(dc);
    }
}

void FinishPath(HDC dc, const SShapeData& shape) {
    const bool filled = shape.oStrokeGroup.bFilled, stroked = shape.oStrokeGroup.bStroked;
    // With neither fill nor stroke no call is made and the path stays undrawn.
    if (filled && stroked)
        StrokeAndFillPath(dc);
    else if (filled)
        FillPath(dc);
    else if (stroked)
        StrokePath(dc);
}

// Straight figures as one point array and one count each; `closeEach` adds
// the first anchor to every figure whose closing point differs from it.
// Points before the first flagged point are skipped unless `keepLeading`.
void StraightFigures(const CRecords<SShapeNode>& p, bool keepLeading, std::vector<POINT>& points,
                     std::vector<uint32_t>& counts) {
    bool started = false;
    uint32_t first = 0;
    for (uint32_t i = 0; i < p.Count(); ++i) {
        // With keepLeading an unflagged first point opens a figure as well, so counts is never
        // empty when counts.back() is used.
        if (p[i].bFigureStart || (keepLeading && !started)) {
            counts.push_back(0);
            first = i;
            started = true;
        } else if (!started) {
            continue;
        }
        points.push_back(Anchor(p[i]));
        ++counts.back();
        // A B C with the close flag on C gives the points A B C A and a count of 4.
        if (i != first && Closes(p[i]) && !SameAnchor(p[i], p[first])) {
            points.push_back(Anchor(p[first]));
            ++counts.back();
        }
    }
}

CErrorAutoThrow FillFiguresEmf(HDC dc, const SShapeData& shape) {
    const CRecords<SShapeNode> p = PathPoints(shape, 1);
    if (!p) return CErrorAutoThrow();
    // GDI has no call for several curved polygons, so curves go through a path, while straight
    // figures fit into one PolyPolygon. In both cases all figures are filled together, so that an
    // inner one can cut a hole.
    if (IsCurved(p)) {
        if (p.Count() < 2) return CErrorAutoThrow();
        BeginPath(dc);
        EmitBezierFigures(dc, p, true);
        EndPath(dc);
        // Selecting after EndPath is early enough: brush and pen take effect when the path is
        // drawn, not while it is built.
        SelectBrushAndPen(dc, shape);
        FinishPath(dc, shape);
        return CErrorAutoThrow();
    }
    std::vector<POINT> points;
    std::vector<uint32_t> counts;
    StraightFigures(p, false, points, counts);
    if (points.size() <= 1) return CErrorAutoThrow();
    SelectReplacingObject(dc, shape.bVisible ? FillBrush(shape) : NullBrush());
    // The null pen keeps the fill from drawing an outline of its own.
    SelectReplacingObject(dc, NullPen());
    // PolyPolygon wants signed counts and PolyPolyline unsigned ones, hence a copy in each
    // function.
    const std::vector<INT> polygonCounts(counts.begin(), counts.end());
    PolyPolygon(dc, points.data(), polygonCounts.data(), int(polygonCounts.size()));
    return CErrorAutoThrow();
}

CErrorAutoThrow StrokeFiguresEmf(HDC dc, const SShapeData& shape) {
    const CRecords<SShapeNode> p = PathPoints(shape, 1);
    if (!p) return CErrorAutoThrow();
    if (IsCurved(p)) {
        if (p.Count() < 2) return CErrorAutoThrow();
        BeginPath(dc);
        // Flagged figures have received their closing segment from AppendBezierFigure; CloseFigure
        // would also close the ones meant to stay open.
        EmitBezierFigures(dc, p, false);
        EndPath(dc);
        SelectReplacingObject(dc, shape.bVisible ? StrokePen(shape) : NullPen());
        if (shape.oStrokeGroup.bStroked) StrokePath(dc);
        return CErrorAutoThrow();
    }
    // Every closed figure gets its closing edge, not only the last one.
    std::vector<POINT> points;
    std::vector<uint32_t> counts;
    // Keeps points ahead of the first flagged one as a figure of their own.
    StraightFigures(p, true, points, counts);
    if (points.size() <= 1) return CErrorAutoThrow();
    SelectReplacingObject(dc, shape.bVisible ? StrokePen(shape) : NullPen());
    const std::vector<DWORD> lineCounts(counts.begin(), counts.end());
    PolyPolyline(dc, points.data(), lineCounts.data(), DWORD(lineCounts.size()));
    return CErrorAutoThrow();
}

CErrorAutoThrow DrawPathEmf(HDC dc, const SShapeData& shape) {
    const CRecords<SShapeNode> p = PathPoints(shape, 2);
    if (!p) return CErrorAutoThrow();
    const bool filled = shape.oStrokeGroup.bFilled, stroked = shape.oStrokeGroup.bStroked;
    // The fill goes first, so that the outline lies on top. The bodies are called rather than the
    // public wrappers, so a failed allocation in either reaches the Member around this call.
    if (FigureCount(p) > 1) {
        if (filled) FillFiguresEmf(dc, shape);
        if (stroked) StrokeFiguresEmf(dc, shape);
        return CErrorAutoThrow();
    }
    std::vector<POINT> points;
    points.reserve(size_t(p.Count()) * 3 + 4);
    AppendBezierFigure(points, p, 0, p.Count());
    SelectBrushAndPen(dc, shape);
    const bool closing = Closes(p[p.Count() - 1]);
    const DWORD n = DWORD(points.size());
    if (!filled && !stroked) return CErrorAutoThrow();
    // An open outline needs no path; PolyBezier draws it with the selected pen.
    if (!filled && !closing) {
        PolyBezier(dc, points.data(), n);
        return CErrorAutoThrow();
    }
    BeginPath(dc);
    PolyBezier(dc, points.data(), n);
    if (closing) CloseFigure(dc);
    EndPath(dc);
    if (!filled)
        StrokePath(dc);
    else if (!stroked)
        FillPath(dc);
    else if (closing)
        StrokeAndFillPath(dc);
    else {
        // StrokeAndFillPath would close the open figure and stroke the added edge. So the path is
        // only filled, which uses it up, and the curve is drawn again as an open line.
        FillPath(dc);
        PolyBezier(dc, points.data(), n);
    }
    return CErrorAutoThrow();
}

// --- Windows metafile paths -------------------------------------------------------

CErrorAutoThrow FillFiguresWmf(HDC dc, const SShapeData& shape) {
    const CRecords<SShapeNode> p = PathPoints(shape, 1);
    if (!p) return CErrorAutoThrow();
    std::vector<POINT> points;
    std::vector<INT> counts;
    bool started = false;
    uint32_t first = 0;
    for (uint32_t i = 0; i < p.Count(); ++i) {
        const size_t before = points.size();
        if (p[i].bFigureStart) {
            counts.push_back(0);
            first = i;
            started = true;
            points.push_back(Anchor(p[i]));
        } else if (!started) {
            continue;
        } else {
            AppendFlattened(points, p[i - 1], p[i]);
            // The closing segment may be curved too: it uses the last point's outgoing control and
            // the first point's incoming one.
            if (Closes(p[i]) && !SameAnchor(p[i], p[first])) AppendFlattened(points, p[i], p[first]);
        }
        // How many points a flattened segment adds is not known beforehand, so the figure's count
        // grows by the difference in size.
        counts.back() += INT(points.size() - before);
    }
    if (points.size() <= 1) return CErrorAutoThrow();
    SelectReplacingObject(dc, shape.bVisible ? FillBrush(shape) : NullBrush());
    SelectReplacingObject(dc, NullPen());
    PolyPolygon(dc, points.data(), counts.data(), int(counts.size()));
    return CErrorAutoThrow();
}

CErrorAutoThrow StrokeFiguresWmf(HDC dc, const SShapeData& shape) {
    const CRecords<SShapeNode> p = PathPoints(shape, 1);
    if (!p) return CErrorAutoThrow();
    SelectReplacingObject(dc, shape.bVisible ? StrokePen(shape) : NullPen());
    std::vector<POINT> figure;
    // One Polyline for each figure, as Windows metafiles have no call for several. A figure of a
    // single point is dropped.
    auto draw = [&] {
        if (figure.size() > 1) Polyline(dc, figure.data(), int(figure.size()));
        figure.clear();
    };
    bool started = false;
    uint32_t first = 0;
    for (uint32_t i = 0; i < p.Count(); ++i) {
        if (p[i].bFigureStart) {
            // A new start ends the figure before it; at the very first one there is nothing to
            // draw yet.
            draw();
            first = i;
            started = true;
            figure.push_back(Anchor(p[i]));
        } else if (started) {
            AppendFlattened(figure, p[i - 1], p[i]);
            if (Closes(p[i]) && !SameAnchor(p[i], p[first])) AppendFlattened(figure, p[i], p[first]);
        }
    }
    // No start follows the last figure, so it is drawn here.
    draw();
    return CErrorAutoThrow();
}

CErrorAutoThrow DrawPathWmf(HDC dc, const SShapeData& shape, bool closeByFlag) {
    const CRecords<SShapeNode> p = PathPoints(shape, 2);
    if (!p) return CErrorAutoThrow();
    const bool filled = shape.oStrokeGroup.bFilled, stroked = shape.oStrokeGroup.bStroked;
    if (FigureCount(p) > 1) {
        if (filled) FillFiguresWmf(dc, shape);
        if (stroked) StrokeFiguresWmf(dc, shape);
        return CErrorAutoThrow();
    }
    const uint32_t n = p.Count();
    std::vector<POINT> points{Anchor(p[0])};
    for (uint32_t k = 1; k < n; ++k) AppendFlattened(points, p[k - 1], p[k]);
    // With closeByFlag false the figure is closed in any case; ConvertShape passes that for type 4
    // alone.
    const bool closed = !closeByFlag || Closes(p[n - 1]);
    if (closed && !SameAnchor(p[n - 1], p[0])) AppendFlattened(points, p[n - 1], p[0]);
    if (points.size() <= 1) return CErrorAutoThrow();
    SelectReplacingObject(dc, shape.bVisible ? FillBrush(shape) : NullBrush());
    if (closed) {
        // One Polygon draws fill and outline together. An unfilled shape has a null brush from
        // FillBrush, so it stays hollow.
        SelectReplacingObject(dc, shape.bVisible && stroked ? StrokePen(shape) : NullPen());
        Polygon(dc, points.data(), int(points.size()));
        return CErrorAutoThrow();
    }
    if (filled) {
        // Polygon would stroke the closing edge as well, so an open figure is filled without a pen
        // and then outlined by Polyline, which draws just its own segments.
        SelectReplacingObject(dc, NullPen());
        Polygon(dc, points.data(), int(points.size()));
    }
    if (stroked) {
        SelectReplacingObject(dc, shape.bVisible ? StrokePen(shape) : NullPen());
        Polyline(dc, points.data(), int(points.size()));
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow ConvertShape(EKind kind, HDC dc, const SShapeData* shape, int width, int height) {
    if (!shape) return CErrorAutoThrow();
    const bool wmf = kind == EKind::eWindows;
    switch (shape->nShapeType) {
    // Alignment, font, spacing and colours come before the text because TextOutA draws with
    // whatever the context holds at that moment. The results are dropped, so a step that fails
    // does not keep the later ones from running.
    case 1: {
        (void)(wmf ? WmfSetTextAlign(shape, dc) : EmfSetTextAlign(shape, dc));
        HFONT font = nullptr;
        int extra = 0;
        (void)(wmf ? WmfCreateTextFont(shape, &font, &extra, width, height)
                   : EmfCreateTextFont(shape, &font, &extra, width, height));
        (void)SelectReplacingObject(dc, font);
        (void)(wmf ? WmfSetCharExtra(dc, extra) : EmfSetCharExtra(dc, extra));
        (void)SetFillBkColor(shape, dc);
        (void)(wmf ? WmfSetTextColor(dc, shape) : EmfSetTextColor(dc, shape));
        (void)(wmf ? WmfDrawText(shape, dc, width, height) : EmfDrawText(shape, dc, width, height));
        break;
    }
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
        (void)SetFillBkColor(shape, dc);
        (void)(wmf ? WmfDrawPathShape(dc, shape, shape->nShapeType != 4) : EmfDrawPathShape(dc, shape));
        break;
    // Other shape types draw nothing and still count as success.
    default:
        break;
    }
    return CErrorAutoThrow();
}

}  // namespace

// Width and height are the extents of the recording; they matter for text alone, which is measured
// in that mapping.
CErrorAutoThrow EmfConvertShape(HDC dc, const SShapeData* shape, int width, int height) {
    return ConvertShape(EKind::eEnhanced, dc, shape, width, height);
}

CErrorAutoThrow WmfConvertShape(HDC dc, const SShapeData* shape, int width, int height) {
    return ConvertShape(EKind::eWindows, dc, shape, width, height);
}

CErrorAutoThrow EmfSetTextAlign(const SShapeData* shape, HDC dc) { return SetAlign(shape, dc); }
CErrorAutoThrow WmfSetTextAlign(const SShapeData* shape, HDC dc) { return SetAlign(shape, dc); }

CErrorAutoThrow EmfSetCharExtra(HDC dc, int extra) {
    SetTextCharacterExtra(dc, extra);
    return CErrorAutoThrow();
}

CErrorAutoThrow WmfSetCharExtra(HDC dc, int extra) {
    // Cut here as well, for callers whose value does not come from WmfCreateTextFont.
    SetTextCharacterExtra(dc, Cut16(extra));
    return CErrorAutoThrow();
}

// The caller owns the brush, unless it passes it on to SelectReplacingObject.
CErrorAutoThrow EmfCreateFillBrush(const SShapeData* shape, HBRUSH* brush) {
    *brush = FillBrush(*shape);
    return CErrorAutoThrow();
}

CErrorAutoThrow WmfCreateFillBrush(const SShapeData* shape, HBRUSH* brush) { return EmfCreateFillBrush(shape, brush); }

CErrorAutoThrow SetFillBkColor(const SShapeData* shape, HDC dc) {
    SetBkColor(dc, shape->oStrokeGroup.styFill.dwColor);
    return CErrorAutoThrow();
}

CErrorAutoThrow EmfSetTextColor(HDC dc, const SShapeData* shape) { return SetTextColour(dc, shape); }
CErrorAutoThrow WmfSetTextColor(HDC dc, const SShapeData* shape) { return SetTextColour(dc, shape); }

CErrorAutoThrow EmfCreateTextFont(const SShapeData* shape, HFONT* font, int* extra, int width, int height) {
    return Member([&] { return CreateTextFont(EKind::eEnhanced, shape, font, extra, width, height); });
}

CErrorAutoThrow WmfCreateTextFont(const SShapeData* shape, HFONT* font, int* extra, int width, int height) {
    return Member([&] { return CreateTextFont(EKind::eWindows, shape, font, extra, width, height); });
}

CErrorAutoThrow EmfCreateStrokePen(const SShapeData* shape, HPEN* pen) {
    *pen = StrokePen(*shape);
    return CErrorAutoThrow();
}

CErrorAutoThrow WmfCreateStrokePen(const SShapeData* shape, HPEN* pen) { return EmfCreateStrokePen(shape, pen); }

CErrorAutoThrow EmfDrawText(const SShapeData* shape, HDC dc, int width, int height) {
    return Member([&] { return DrawText(EKind::eEnhanced, shape, dc, width, height); });
}

CErrorAutoThrow WmfDrawText(const SShapeData* shape, HDC dc, int width, int height) {
    // Without its buffer the text is simply not drawn.
    const CErrorAutoThrow result = Member([&] { return DrawText(EKind::eWindows, shape, dc, width, height); });
    // Only the lack of memory becomes success; other errors still reach the caller. EmfDrawText
    // reports both.
    return result == eErrOutOfMemory ? CErrorAutoThrow() : result;
}

CErrorAutoThrow SelectReplacingObject(HDC dc, HGDIOBJ object) {
    // A null object makes SelectObject fail and return null, so the current object stays and
    // nothing is deleted.
    HGDIOBJ previous = SelectObject(dc, object);
    // The displaced object is deleted for good, so callers must not keep a handle they have
    // selected this way. Stock objects can be displaced too: GDI ignores their deletion.
    if (previous && previous != object) DeleteObject(previous);
    return CErrorAutoThrow();
}

// The shape must not be null here; ConvertShape tests it before it calls.
CErrorAutoThrow EmfDrawPathShape(HDC dc, const SShapeData* shape) {
    return Member([&] { return DrawPathEmf(dc, *shape); });
}

// closeByFlag true closes a single figure only if its last point is flagged; false closes it
// regardless. With several figures each goes by its own flags.
CErrorAutoThrow WmfDrawPathShape(HDC dc, const SShapeData* shape, bool closeByFlag) {
    return Member([&] { return DrawPathWmf(dc, *shape, closeByFlag); });
}

CErrorAutoThrow EmfFillFigures(HDC dc, const SShapeData* shape) {
    return Member([&] { return FillFiguresEmf(dc, *shape); });
}

CErrorAutoThrow WmfFillFigures(HDC dc, const SShapeData* shape) {
    return Member([&] { return FillFiguresWmf(dc, *shape); });
}

CErrorAutoThrow EmfStrokeFigures(HDC dc, const SShapeData* shape) {
    return Member([&] { return StrokeFiguresEmf(dc, *shape); });
}

CErrorAutoThrow WmfStrokeFigures(HDC dc, const SShapeData* shape) {
    return Member([&] { return StrokeFiguresWmf(dc, *shape); });
}

// Only adds curves and selects or strokes nothing itself. CloseFigure works inside an open path
// alone, so with closeFigures the caller must have called BeginPath.
CErrorAutoThrow EmfEmitBezierFigures(HDC dc, const SShapeData* shape, bool closeFigures) {
    return Member([&] {
        const CRecords<SShapeNode> p = PathPoints(*shape, 1);
        if (p) EmitBezierFigures(dc, p, closeFigures);
        return CErrorAutoThrow();
    });
}
