/*
 * Lays a text call out in device units, then either adds its glyph outlines to an open path or
 * paints it on the context's surface. LayoutText turns bytes, characters or glyph indices into
 * characters, advances and pen positions, places the origin by alignment and escapement, and only
 * notes the rectangle and the new current position. OutputText carries that layout out in a fixed
 * order, since later layers cover earlier ones: opaque rectangle, text background, glyphs, then
 * underline and strike-out bars. The current position is written back last, so a call that fails
 * leaves it where it was.
 */
#include "platform/gdi/GdiTextOut.h"

#include <algorithm>
#include <cmath>

#include "platform/gdi/GdiPath.h"

namespace gdi {

namespace {

// Far beyond any surface, within 64 bits.
double Fit(double v) { return std::max(-4.0e15, std::min(4.0e15, v)); }

SPointD Along(const STextLayout& l, double along, double down) {
    return SPointD{l.ptOrigin.x + along * l.vAlong.x + down * l.vDown.x,
                   l.ptOrigin.y + along * l.vAlong.y + down * l.vDown.y};
}

// The band [a0, a1) along the baseline by [d0, d1) down from it, as a polygon.
std::vector<SPointD> Band(const STextLayout& l, double a0, double a1, double d0, double d1) {
    return {Along(l, a0, d0), Along(l, a1, d0), Along(l, a1, d1), Along(l, a0, d1)};
}

SBox BoxOf(const std::vector<SPointD>& points) {
    // Needs at least one point. A turned rectangle gives the upright box around it. Rounding both
    // edges up suits a half-open box: 2.3 to 5.7 becomes [3, 6), the whole positions 3, 4 and 5.
    double l = points[0].x, t = points[0].y, r = l, b = t;
    for (const SPointD& p : points) {
        l = std::min(l, p.x), r = std::max(r, p.x);
        t = std::min(t, p.y), b = std::max(b, p.y);
    }
    return SBox{int64_t(std::ceil(Fit(l))), int64_t(std::ceil(Fit(t))), int64_t(std::ceil(Fit(r))),
                int64_t(std::ceil(Fit(b)))};
}

void PaintGlyphs(const STextLayout& l, CSpanWriter& writer, bool mono) {
    gdi_font::CFontInstance& font = *l.oFont.pFont;
    const size_t count = l.aText.size();
    const SBox visible = writer.Clip().Bounds();
    if (!font.HasImages()) {
        const int64_t box[4] = {visible.left, visible.top, visible.right, visible.bottom};
        // Glyphs whose origin lies farther off than any glyph reaches are not even loaded.
        const gdi_font::STextMetrics& tm = font.Metrics();
        const double reach = 2.0 * (double(tm.nHeight) + double(tm.nMaxCharWidth)) + 2;
        std::vector<uint8_t> run;
        for (size_t i = 0; i < count; ++i) {
            const SPointD origin = l.GlyphOrigin(i);
            if (origin.x < double(box[0]) - reach || origin.x > double(box[2]) + reach || origin.y < double(box[1]) - reach ||
                origin.y > double(box[3]) + reach) {
                continue;
            }
            font.CoverageSpans(l.aText[i], int64_t(origin.x), int64_t(origin.y), box,
                               [&](int64_t y, int64_t x, int length, uint8_t coverage) {
                                   if (mono) coverage = coverage >= 128 ? 255 : 0;
                                   // The writer takes one coverage byte per pixel, so the span's
                                   // single value is repeated over its length.
                                   run.assign(size_t(length), coverage);
                                   writer.Coverage(y, x, run.data(), length);
                               });
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const gdi_font::CFontInstance::SCoverage* g = font.Coverage(l.aText[i], mono);
        if (!g) continue;
        const SPointD origin = l.GlyphOrigin(i);
        const int64_t left = int64_t(origin.x) + g->nLeft, top = int64_t(origin.y) + g->nTop;
        // Only glyphs wholly outside the clip's bounds are skipped; the rows of a partly visible
        // one go to the writer uncut.
        if (left >= visible.right || left + g->nWidth <= visible.left || top >= visible.bottom ||
            top + g->nHeight <= visible.top) {
            continue;
        }
        for (int row = 0; row < g->nHeight; ++row) {
            writer.Coverage(top + row, left, g->pRows + ptrdiff_t(row) * g->nStride, g->nWidth);
        }
    }
}

// Inside a path bracket text adds its glyphs' outlines and paints nothing:
// no background, rectangle or bars.
bool AddGlyphOutlines(CDC& dc, const STextLayout& l) {
    gdi_font::CFontInstance& font = *l.oFont.pFont;
    CGlyphFigures figures;
    for (size_t i = 0; i < l.aText.size(); ++i) {
        const SPointD origin = l.GlyphOrigin(i);
        // Added one at a time because each glyph has its own rounded origin. The figures gather
        // here first, so exceeding the limit returns before the path is touched.
        font.AppendOutlines(figures, origin.x, origin.y, &l.aText[i], 1, nullptr, 0);
        if (figures.oOutline.aPoints.size() > PathPointLimit()) return false;
    }
    return AddFiguresToPath(dc, figures.oOutline);
}

}  // namespace

SPointD STextLayout::GlyphOrigin(size_t i) const {
    const double pen = double(aPens[i]);
    // Each origin is rounded from the exact pen position, so errors do not add up along a turned
    // baseline. Adding 0.5 and taking the floor sends halves the same way on both sides of zero:
    // 2.5 becomes 3 and -2.5 becomes -2.
    return SPointD{std::floor(Fit(ptOrigin.x + pen * vAlong.x) + 0.5), std::floor(Fit(ptOrigin.y + pen * vAlong.y) + 0.5)};
}

bool LayoutText(CDC& dc, const STextCall& call, STextLayout* out) {
    const size_t count = call.nCount;
    // Null text is accepted with a count of 0, so a call can fill its rectangle without drawing
    // characters.
    if (count > kMaxTextLength || (count > 0 && !call.pBytes && !call.pWide)) return false;
    if (!RealizeSelectedFont(dc, &out->oFont)) return false;
    gdi_font::CFontInstance& font = *out->oFont.pFont;
    if (call.pWide && (call.nOptions & ETO_GLYPH_INDEX)) {
        // Glyphs become the characters that show them; glyph 0 stays the missing glyph.
        out->aText.resize(count);
        for (size_t i = 0; i < count; ++i) {
            // Index 0 is mapped to 0xFFFF before the lookup, because a 0 from CharacterOf means
            // that no character shows the glyph and fails the call.
            const char16_t c = call.pWide[i] ? font.CharacterOf(call.pWide[i]) : char16_t(0xFFFF);
            if (c == 0) return false;
            out->aText[i] = c;
        }
    } else if (call.pWide) {
        out->aText.assign(call.pWide, call.pWide + count);
    } else if (!WideText(font, call.pBytes, count, &out->aText)) {
        return false;
    }
    const size_t n = out->aText.size();
    DeviceAdvances(dc, out->oFont, out->aText.data(), n, call.pDx, &out->aAdvances);
    // One entry more than there are characters: advances 5, 4, 5 give pens 0, 5, 9, 14, and the
    // last is the width.
    out->aPens.assign(n + 1, 0);
    for (size_t i = 0; i < n; ++i) out->aPens[i + 1] = out->aPens[i] + out->aAdvances[i];
    out->nWidth = out->aPens[n];

    const SDCState& s = dc.m_oState;
    const bool updateCurrent = s.nTextAlign & TA_UPDATECP;
    const POINT reference = updateCurrent ? s.ptCurrent : POINT{call.nX, call.nY};
    const SMatrix& m = dc.ToDevice();
    SPointD r;
    m.Apply(reference.x, reference.y, &r.x, &r.y);
    r = SPointD{std::floor(Fit(r.x) + 0.5), std::floor(Fit(r.y) + 0.5)};

    // Escapement turns the baseline on the device, counter-clockwise as seen.
    const double c = font.EscapementCos(), sn = font.EscapementSin();
    // Device y grows downwards, hence the minus. With c = 0 and sn = 1, a quarter turn, the text
    // runs along (0, -1), straight up, and its down side faces (1, 0), to the right.
    out->vAlong = SPointD{c, -sn};
    out->vDown = SPointD{sn, c};
    // These are fields, not single flags: TA_CENTER (6) contains TA_RIGHT (2) and TA_BASELINE (24)
    // contains TA_BOTTOM (8). They are therefore masked and compared for equality.
    const UINT horizontal = s.nTextAlign & TA_CENTER, vertical = s.nTextAlign & TA_BASELINE;
    const double width = double(out->nWidth);
    const double along = horizontal == TA_CENTER ? -std::floor(width / 2) : horizontal == TA_RIGHT ? -width : 0;
    const gdi_font::STextMetrics& tm = font.Metrics();
    // The origin lies on the baseline, so top alignment moves it down by the ascent and bottom
    // alignment up by the descent.
    const double down = vertical == TA_BASELINE ? 0 : vertical == TA_BOTTOM ? -double(tm.nDescent) : double(tm.nAscent);
    out->ptOrigin = SPointD{r.x + along * out->vAlong.x + down * out->vDown.x,
                            r.y + along * out->vAlong.y + down * out->vDown.y};

    if (call.pRect && (call.nOptions & (ETO_OPAQUE | ETO_CLIPPED))) {
        const RECT& rc = *call.pRect;
        out->aRect.clear();
        for (const POINT& p : {POINT{rc.left, rc.top}, POINT{rc.right, rc.top}, POINT{rc.right, rc.bottom},
                               POINT{rc.left, rc.bottom}}) {
            SPointD d;
            m.Apply(p.x, p.y, &d.x, &d.y);
            out->aRect.push_back(SPointD{std::floor(Fit(d.x) + 0.5), std::floor(Fit(d.y) + 0.5)});
        }
        out->bOpaqueRect = call.nOptions & ETO_OPAQUE;
        out->bClipRect = call.nOptions & ETO_CLIPPED;
    }

    // The current position moves past the text, unless the text is centred on it.
    if (updateCurrent && horizontal != TA_CENTER) {
        const double sign = horizontal == TA_RIGHT ? -1 : 1;
        // Starts from the reference point and not from ptOrigin, so the vertical alignment does
        // not shift the current position. Right-aligned text moves it backwards by the width.
        const SPointD end{r.x + sign * width * out->vAlong.x, r.y + sign * width * out->vAlong.y};
        SMatrix inverse;
        // A transform without an inverse leaves the current position alone, and the text is still
        // drawn.
        if (m.Invert(&inverse)) {
            double x, y;
            inverse.Apply(end.x, end.y, &x, &y);
            auto fit = [](double v) { return LONG(std::max(-2147483648.0, std::min(2147483647.0, std::floor(v + 0.5)))); };
            out->bMovesCurrent = true;
            out->ptNewCurrent = POINT{fit(x), fit(y)};
        }
    }
    return true;
}

bool OutputText(CDC& dc, const STextCall& call) {
    STextLayout l;
    if (!LayoutText(dc, call, &l)) return false;
    if (OpenPath(dc)) {
        if (!AddGlyphOutlines(dc, l)) return false;
    } else if (CBitmap* surface = dc.Surface()) {
        const SDCState& s = dc.m_oState;
        const CColourMapper mapper(*surface, *SelectedPalette(dc));
        // Text ignores the raster operation, as the interface's does.
        const SPaint background = SPaint::Solid(mapper.Ink(s.crBk, s.crBk));
        const SPaint ink = SPaint::Solid(mapper.Ink(s.crText, s.crBk));
        // The opaque rectangle is filled under the context's own clip; only the text, its
        // background and its bars are held to the rectangle's box.
        const CClip whole(dc, *surface);
        CClip clip(dc, *surface);
        if (l.bClipRect) clip.Restrict(BoxOf(l.aRect));
        if (l.bOpaqueRect) {
            CSpanWriter writer(*surface, whole, background, R2_COPYPEN);
            FillPolygons({l.aRect}, false, writer);
        }
        const gdi_font::STextMetrics& tm = l.oFont.pFont->Metrics();
        const double width = double(l.nWidth);
        // Tested against 0 because the caller's advances can make the width negative, and such
        // text still has a band to fill.
        if (s.nBkMode == OPAQUE && l.nWidth != 0) {
            CSpanWriter writer(*surface, clip, background, R2_COPYPEN);
            FillPolygons({Band(l, 0, width, -double(tm.nAscent), double(tm.nDescent))}, false, writer);
        }
        CSpanWriter writer(*surface, clip, ink, R2_COPYPEN);
        // Two-level glyphs where pixels cannot be mixed, and where the font or its face asks for them.
        const gdi_font::CFontInstance& face = *l.oFont.pFont;
        const bool mono = surface->m_oFormat.bIndexed || face.Request().nQuality == NONANTIALIASED_QUALITY || !face.Grey();
        PaintGlyphs(l, writer, mono);
        if (l.nWidth != 0) {
            std::vector<std::vector<SPointD>> bars;
            gdi_font::CFontInstance& font = *l.oFont.pFont;
            if (tm.nUnderlined) {
                const double top = font.UnderlinePosition();
                bars.push_back(Band(l, 0, width, top, top + font.UnderlineThickness()));
            }
            if (tm.nStruckOut) {
                // The strike-out position is measured up from the baseline while Band counts
                // downwards, so its sign is turned.
                const double top = -double(font.StrikeOutPosition());
                bars.push_back(Band(l, 0, width, top, top + font.StrikeOutThickness()));
            }
            if (!bars.empty()) FillPolygons(bars, true, writer);
        }
    }
    // Reached without a surface too, so the position moves even when nothing could be painted.
    if (l.bMovesCurrent) dc.m_oState.ptCurrent = l.ptNewCurrent;
    return true;
}

}  // namespace gdi
