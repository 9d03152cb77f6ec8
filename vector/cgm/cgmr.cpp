/*
 * Reads a binary CGM stream element by element and replays each one as GDI calls on the caller's
 * device context. SCGMState carries everything between the calls: the read block, the parameters
 * of the current element, the tables and the current pens, brush, font and clip. InitCGMState must
 * run first; after that each DecodeCGMElement call takes a header word, gathers the parameters
 * into one buffer and passes them to PerformCGMElement, which picks a handler by class.
 * Descriptor, picture and attribute elements mostly change the state, and later primitives build
 * their GDI objects from it. The result tells the caller to go on, stop or refuse the file.
 */
#include "vector/cgm/cgmr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors/QuorErrors.h"

namespace {

constexpr float kCharHeightFactor = -1.3888888359069824f;

// Words are stored high byte first. Reads past nParamLength give 0, since aParams still holds
// bytes of earlier elements there; a lone last byte 0x12 reads as 0x1200.
uint16_t WordAt(const SCGMState& s, size_t offset) {
    if (offset + 1 >= s.nParamLength) return offset < s.nParamLength ? uint16_t(s.aParams[offset] << 8) : 0;
    return static_cast<uint16_t>((s.aParams[offset] << 8) | s.aParams[offset + 1]);
}

uint8_t ByteAt(const SCGMState& s, size_t offset) { return offset < s.nParamLength ? s.aParams[offset] : 0; }

// A colour component at the colour precision; 16-bit components are unsigned.
uint32_t ComponentAt(const SCGMState& s, size_t byteOffset) {
    return s.nColourPrecision == 1 ? ByteAt(s, byteOffset) : WordAt(s, byteOffset);
}

size_t ComponentOffset(const SCGMState& s, int n) {
    return static_cast<size_t>(n) * static_cast<size_t>(s.nColourPrecision == 1 ? 1 : 2);
}

// c x 255 / extent in single precision, as the colour's low byte; an extent of 0 counts as 1.
uint32_t ScaleComponent(uint32_t c, uint16_t extent) {
    // With an extent of 15 the factor is 17, so component 8 becomes 136.
    const float factor = 255.0f / static_cast<float>(extent == 0 ? 1 : extent);
    const float v = factor * static_cast<float>(c);
    // Components past the extent would not fit an int for a tiny extent.
    return static_cast<uint32_t>(static_cast<int64_t>(std::min(v, 2147483647.0f))) & 0xFF;
}

COLORREF DirectColour(const SCGMState& s, size_t r, size_t g, size_t b, bool paletteRelative) {
    const uint32_t red = ScaleComponent(ComponentAt(s, r), s.nMaxRed);
    const uint32_t green = ScaleComponent(ComponentAt(s, g), s.nMaxGreen);
    const uint32_t blue = ScaleComponent(ComponentAt(s, b), s.nMaxBlue);
    // The top byte 2 marks a palette-relative RGB value for GDI. Colours given directly carry it,
    // while colour table entries are stored without it.
    return (paletteRelative ? 0x02000000u : 0u) + (blue << 16) + (green << 8) + red;
}

int PenStyle(int type) {
    switch (type) {
        case 2: return PS_DASH;
        case 3: return PS_DOT;
        case 4: return PS_DASHDOT;
        case 5: return PS_DASHDOTDOT;
        default: return PS_SOLID;
    }
}

int16_t PenWidth(const SCGMState& s, int width) {
    const int w = ScaleCGMLength(s, width);
    // A width that scales down to 0 still draws as 1, and the upper bound keeps the cast to 16
    // bits from wrapping.
    return static_cast<int16_t>(std::clamp(w, 1, 32767));
}

// A pen, brush or font selected for one element, deselected and deleted with it.
class CSelected {
public:
    CSelected(HDC dc, HGDIOBJ object) : m_dc(dc), m_object(object) {
        // A failed creation passes null: nothing is selected, the former object stays in use and
        // the destructor has nothing to undo.
        m_previous = object ? SelectObject(dc, object) : nullptr;
    }
    ~CSelected() {
        // The former object goes back first, because GDI objects must not be deleted while they
        // are selected into a device context.
        if (m_previous) SelectObject(m_dc, m_previous);
        if (m_object) DeleteObject(m_object);
    }
    CSelected(const CSelected&) = delete;
    CSelected& operator=(const CSelected&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_object;
    HGDIOBJ m_previous = nullptr;
};

POINT PointAt(const SCGMState& s, int n) {
    // `n` counts 16-bit parameters, not points: point k starts at 2k in a plain list and at 3k
    // where a flag follows each vertex.
    POINT p{ReadCGMParam(s, n, 2), ReadCGMParam(s, n + 1, 2)};
    TransformCGMPoint(s, p);
    return p;
}

std::vector<POINT> PointList(const SCGMState& s, size_t count, int stride) {
    std::vector<POINT> points(count);
    for (size_t i = 0; i < count; ++i) points[i] = PointAt(s, static_cast<int>(i) * stride);
    return points;
}

void DrawPolyline(HDC dc, const SCGMState& s, const POINT* points, int count) {
    CSelected pen(dc, CreatePenIndirect(&s.oLinePen));
    Polyline(dc, points, count);
}

// The string at `offset`: its length byte, then as many of its characters as the parameters hold.
std::string StringAt(const SCGMState& s, size_t offset) {
    if (offset >= s.nParamLength) return {};
    const size_t length = std::min<size_t>(s.aParams[offset], s.nParamLength - offset - 1);
    return std::string(reinterpret_cast<const char*>(s.aParams.data() + offset + 1), length);
}

void AppendText(SCGMState& s, const std::string& text) {
    const size_t have = std::strlen(s.szText);
    // One byte is kept for the terminator. Text that no longer fits is dropped, so repeated
    // appends cannot run past szText.
    const size_t room = sizeof s.szText - 1 - have;
    const size_t n = std::min(room, text.size());
    std::memcpy(s.szText + have, text.data(), n);
    s.szText[have + n] = '\0';
}

void DrawText(HDC dc, SCGMState& s) {
    HFONT font = CreateFontIndirectA(&s.oFont);
    int extra = 0;
    if (s.fCharSpacing != 0.0f && font) {
        // A metafile device context cannot answer metric queries, so the font is measured on the
        // screen. It must be deselected there before CSelected takes it over for drawing and
        // deletes it.
        HDC screen = GetDC(nullptr);
        HGDIOBJ old = SelectObject(screen, font);
        TEXTMETRICA metrics{};
        if (GetTextMetricsA(screen, &metrics)) {
            // The spacing is a fraction of the average character width: 0.25 with a width of 8
            // gives 2 extra units per character.
            const float e = static_cast<float>(metrics.tmAveCharWidth) * s.fCharSpacing;
            extra = static_cast<int>(std::clamp(e, -32768.0f, 32767.0f));
        }
        if (old) SelectObject(screen, old);
        ReleaseDC(nullptr, screen);
    }
    SetTextCharacterExtra(dc, extra);
    CSelected selected(dc, font);
    const COLORREF colour = SetTextColor(dc, s.crText);
    const UINT align = SetTextAlign(dc, s.nTextAlign);
    TextOutA(dc, s.ptText.x, s.ptText.y, s.szText, static_cast<int>(std::strlen(s.szText)));
    SetTextAlign(dc, align);
    SetTextColor(dc, colour);
}

void SelectFont(SCGMState& s, int index) {
    // Font numbers start at 1. Zero or a negative number leaves the font as it is, and a number
    // past the table takes the last slot.
    int i = index - 1;
    if (i < 0) return;
    i = std::min(i, kCGMFontCount - 1);
    std::string name(s.aFontTable[static_cast<size_t>(i)].data());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Weight, slant and face come from words found in the lower-cased name: "Times-BoldItalic"
    // gives 700, italic and Times New Roman. A name with neither known face falls back to Arial.
    s.oFont.lfWeight = name.find("bold") != std::string::npos ? 700 : 400;
    s.oFont.lfItalic = name.find("italic") != std::string::npos ? 1 : 0;
    const char* face = "Arial";
    if (name.find("helvetica") != std::string::npos) face = "Helvetica";
    if (name.find("times") != std::string::npos) face = "Times New Roman";
    std::memset(s.oFont.lfFaceName, 0, sizeof s.oFont.lfFaceName);
    std::strncpy(s.oFont.lfFaceName, face, sizeof s.oFont.lfFaceName - 1);
}

void FontList(SCGMState& s) {
    size_t offset = 0;
    for (int entry = 0; entry < kCGMFontCount && offset < s.nParamLength; ++entry) {
        const std::string name = StringAt(s, offset);
        auto& slot = s.aFontTable[static_cast<size_t>(entry)];
        // The slot is cleared and at most kCGMNameSize - 1 characters are copied, so SelectFont
        // can read it as a terminated string. Slots past the end of the list keep their contents.
        slot.fill(0);
        std::memcpy(slot.data(), name.data(), std::min(name.size(), kCGMNameSize - 1));
        // The step uses the declared length, even if StringAt cut the string short; the offset
        // then lies past the parameters and ends the loop.
        offset += 1 + static_cast<size_t>(s.aParams[offset]);
    }
}

void ColourTable(SCGMState& s) {
    const int start = static_cast<int16_t>(WordAt(s, 0));
    if (start < 0 || start > s.nMaxColourIndex || s.nParamLength < 2) return;
    const size_t step = static_cast<size_t>(s.nColourPrecision);
    // After the 16-bit start index come whole RGB triples; a partial last one is ignored. Eight
    // bytes at precision 1 give (8 - 2) / 3 = 2 entries, so a start of 10 fills 10 and 11.
    const size_t n = (s.nParamLength - 2) / (3 * step);
    if (n == 0) return;
    // Entries beyond the largest index are dropped. The sum is taken in 64 bits before it is
    // narrowed.
    const int last = static_cast<int>(std::min<int64_t>(int64_t(start) + int64_t(n) - 1, s.nMaxColourIndex));
    for (int k = 0; k <= last - start; ++k) {
        const size_t at = 2 + 3 * static_cast<size_t>(k) * step;
        s.aColourTable[static_cast<size_t>(start + k)] = DirectColour(s, at, at + step, at + 2 * step, false);
    }
}

void MaximumColourIndex(SCGMState& s, int m) {
    // The table only grows, and growing it marks each entry as unset, including those filled
    // before. Its size must stay nMaxColourIndex + 1, since ColourTable bounds its writes by that
    // index.
    if (m <= s.nMaxColourIndex) return;
    s.aColourTable.assign(static_cast<size_t>(m) + 1, kCGMUnsetColour);
    s.nMaxColourIndex = static_cast<int16_t>(m);
}

void VdcExtent(HDC dc, SCGMState& s) {
    int32_t x1 = ReadCGMParam(s, 0, 2), y1 = ReadCGMParam(s, 1, 2);
    int32_t x2 = ReadCGMParam(s, 2, 2), y2 = ReadCGMParam(s, 3, 2);
    int32_t dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    float scale = 1.0f;
    // The corners are signed 16-bit values, so a side can reach 65535, more than a 16-bit window
    // extent holds. From -20000 to 20000 the side is 40000, the scale 0.819 and the stored corners
    // become -16383 and 16383.
    if (dx > 32767 || dy > 32767) {
        scale = 32767.0f / static_cast<float>(std::max(dx, dy));
        x1 = static_cast<int32_t>(static_cast<float>(x1) * scale);
        y1 = static_cast<int32_t>(static_cast<float>(y1) * scale);
        x2 = static_cast<int32_t>(static_cast<float>(x2) * scale);
        y2 = static_cast<int32_t>(static_cast<float>(y2) * scale);
        dx = std::abs(x2 - x1);
        dy = std::abs(y2 - y1);
    }
    // An extent without area maps nothing and sizes no picture.
    if (dx == 0 || dy == 0) return;
    // The state changes only after the area check, so a degenerate extent leaves the earlier
    // mapping, scale and picture size in force.
    s.fVdcScale = scale;
    s.nVdcX1 = x1;
    s.nVdcY1 = y1;
    s.nVdcX2 = x2;
    s.nVdcY2 = y2;
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrgEx(dc, std::min(x1, x2), std::min(y1, y2), nullptr);
    SetWindowExtEx(dc, dx, dy, nullptr);
    s.rcClip = RECT{x1, y1, x2, y2};
    // The longer side of the picture becomes 600 and the other follows the aspect: 400 by 300
    // gives r = 450, so 600 by 450, while 300 by 400 gives 450 by 600.
    const int r = static_cast<int>(static_cast<double>(dy) / dx * 600.0);
    if (r > 600) {
        s.nPictureWidth = static_cast<int16_t>(static_cast<double>(dx) / dy * 600.0);
        s.nPictureHeight = 600;
    } else {
        s.nPictureWidth = 600;
        s.nPictureHeight = static_cast<int16_t>(r);
    }
}

void BackgroundColour(HDC dc, SCGMState& s) {
    const uint32_t r = ComponentAt(s, ComponentOffset(s, 0)) & 0xFF;
    const uint32_t g = ComponentAt(s, ComponentOffset(s, 1)) & 0xFF;
    const uint32_t b = ComponentAt(s, ComponentOffset(s, 2)) & 0xFF;
    s.crBackground = (b << 16) | (g << 8) | r;
    {
        // The background is recorded as a filled rectangle over the whole extent, outlined in the
        // same colour. It covers whatever was recorded before it, and the inner scope drops pen
        // and brush straight after.
        CSelected pen(dc, CreatePen(PS_SOLID, 1, s.crBackground));
        CSelected brush(dc, CreateSolidBrush(s.crBackground));
        Rectangle(dc, s.nVdcX1, s.nVdcY1, s.nVdcX2, s.nVdcY2);
    }
    // Colours the file has not set itself switch to the complement, so they stay visible: a black
    // background makes default lines, edges, fills and text white. Explicitly set colours are left
    // alone through their flags.
    const COLORREF contrast = ((255 - b) << 16) | ((255 - g) << 8) | (255 - r);
    if (!s.bLineColourSet) s.oLinePen.lopnColor = contrast;
    if (!s.bEdgeColourSet) s.oEdgePen.lopnColor = contrast;
    if (!s.bFillColourSet) s.oFillBrush.lbColor = contrast;
    if (!s.bTextColourSet) s.crText = contrast;
}

void DrawMarker(HDC dc, const SCGMState& s) {
    const int x = ReadCGMParam(s, 0, 2), y = ReadCGMParam(s, 1, 2);
    const int h = s.nMarkerSize / 2;
    // Offsets are added in file coordinates and then transformed, so a marker is scaled and
    // flipped just like the points around it.
    const auto at = [&](int px, int py) {
        POINT p{px, py};
        TransformCGMPoint(s, p);
        return p;
    };
    const auto line = [&](POINT a, POINT b) {
        const POINT pair[2] = {a, b};
        Polyline(dc, pair, 2);
    };
    CSelected pen(dc, CreatePen(PS_SOLID, 1, s.crMarker));
    switch (s.nMarkerType) {
        // Types 1 and 4 share the ellipse and differ only in the brush, filled against hollow.
        // Type 2 is an upright cross, 5 a diagonal one, and other types get the eight-rayed star.
        case 1:
        case 4: {
            LOGBRUSH fill{s.nMarkerType == 1 ? BS_SOLID : BS_NULL, s.crMarker, 0};
            CSelected brush(dc, CreateBrushIndirect(&fill));
            const POINT a = at(x - h, y + h), b = at(x + h, y - h);
            Ellipse(dc, a.x, a.y, b.x, b.y);
            break;
        }
        case 2:
            line(at(x, y + h), at(x, y - h));
            line(at(x + h, y), at(x - h, y));
            break;
        case 5:
            line(at(x - h, y + h), at(x + h, y - h));
            line(at(x + h, y + h), at(x - h, y - h));
            break;
        default: {
            const POINT centre = at(x, y);
            const int ends[8][2] = {{h, h}, {0, h}, {-h, h}, {-h, 0}, {-h, -h}, {0, -h}, {h, -h}, {h, 0}};
            for (const auto& e : ends) line(centre, at(x + e[0], y + e[1]));
            break;
        }
    }
}

// POLYGON SET: the vertices split into polygons at the close flags, filled
// as one poly-polygon; only the edges flagged visible are stroked.
void PolygonSet(HDC dc, const SCGMState& s) {
    // Each vertex takes six bytes: x, y and an edge flag, one word each.
    const size_t v = s.nParamLength / 6;
    if (v == 0) return;
    std::vector<POINT> points(v);
    std::vector<int> flags(v);
    for (size_t i = 0; i < v; ++i) {
        points[i] = PointAt(s, static_cast<int>(3 * i));
        flags[i] = ReadCGMParam(s, static_cast<int>(3 * i + 2), 2);
    }
    std::vector<INT> counts;
    size_t first = 0;
    for (size_t i = 0; i < v; ++i)
        if (flags[i] == 2 || flags[i] == 3 || i + 1 == v) {
            // Flags 2 and 3 close a polygon, and the last vertex closes it whatever its flag.
            // Flags 1 1 3 1 1 2 give the counts 3 and 3, which together cover all the points.
            counts.push_back(static_cast<INT>(i + 1 - first));
            first = i + 1;
        }
    HPEN edge = CreateCGMEdgePen(s);
    LOGPEN edgeRecord{};
    // The pen is read back because CreateCGMEdgePen answers hidden edges with a PS_NULL pen; there
    // is then nothing to stroke.
    const bool stroked = edge && GetObjectA(edge, sizeof edgeRecord, &edgeRecord) && edgeRecord.lopnStyle != PS_NULL;
    {
        // The fill uses a null pen, since PolyPolygon would otherwise outline the edges flagged
        // invisible too.
        CSelected pen(dc, CreatePen(PS_NULL, 1, 0));
        CSelected brush(dc, CreateBrushIndirect(&s.oFillBrush));
        PolyPolygon(dc, points.data(), counts.data(), static_cast<int>(counts.size()));
    }
    // Takes ownership of the edge pen before the early return, so it is deleted even if nothing is
    // stroked.
    CSelected pen(dc, edge);
    if (!stroked) return;
    size_t start = 0;
    for (INT count : counts) {
        const size_t n = static_cast<size_t>(count);
        // Each visible run of edges is one polyline; the closing edge returns to the polygon's first vertex.
        std::vector<POINT> run;
        for (size_t k = 0; k < n; ++k) {
            const size_t i = start + k;
            // Flag i belongs to the edge that leaves vertex i. For a square with flags 1 0 1 3 the
            // runs are points 0-1 and then 2-3-0, the last edge closing back to the start.
            const POINT to = k + 1 < n ? points[i + 1] : points[start];
            const bool visible = flags[i] == 1 || flags[i] == 3;
            if (!visible) {
                if (run.size() >= 2) Polyline(dc, run.data(), static_cast<int>(run.size()));
                run.clear();
                continue;
            }
            if (run.empty()) run.push_back(points[i]);
            run.push_back(to);
        }
        if (run.size() >= 2) Polyline(dc, run.data(), static_cast<int>(run.size()));
        start += n;
    }
}

void ClosedFigure(HDC dc, const SCGMState& s, const POINT* points, int count, bool rectangle) {
    // CreateCGMEdgePen decides whether an outline shows, so rectangles and polygons follow the
    // same edge rules. For a rectangle `points` holds two opposite corners.
    CSelected pen(dc, CreateCGMEdgePen(s));
    CSelected brush(dc, CreateBrushIndirect(&s.oFillBrush));
    if (rectangle)
        Rectangle(dc, points[0].x, points[0].y, points[1].x, points[1].y);
    else
        Polygon(dc, points, count);
}

int Descriptor(SCGMState& s) {
    // A refusal returned from here ends the decoding, so only settings the readers cannot handle
    // give one; other descriptor elements are skipped.
    const int value = ReadCGMParam(s, 0, 2);
    switch (s.nId) {
        case 3:  // VDC TYPE: integer only
            return value == 0 ? kCGMElementDone : kCGMRefused;
        case 4:  // INTEGER PRECISION
            return value == 16 ? kCGMElementDone : kCGMRefused;
        case 7:  // COLOUR PRECISION: bits below a byte leave nothing to read
            if (value / 8 <= 0) return kCGMRefused;
            // Precisions are kept in bytes: 8 bits become 1 and 16 bits become 2.
            s.nColourPrecision = static_cast<int16_t>(value / 8);
            return kCGMElementDone;
        case 8:
            if (value / 8 <= 0) return kCGMRefused;
            s.nColourIndexPrecision = static_cast<int16_t>(value / 8);
            return kCGMElementDone;
        case 9:
            MaximumColourIndex(s, value);
            return kCGMElementDone;
        case 10:
            // The element holds two RGB triples; the first three components are passed over and
            // the second triple gives the extents that DirectColour scales by.
            s.nMaxRed = static_cast<uint16_t>(ComponentAt(s, ComponentOffset(s, 3)));
            s.nMaxGreen = static_cast<uint16_t>(ComponentAt(s, ComponentOffset(s, 4)));
            s.nMaxBlue = static_cast<uint16_t>(ComponentAt(s, ComponentOffset(s, 5)));
            return kCGMElementDone;
        case 13:
            FontList(s);
            return kCGMElementDone;
        default:
            return kCGMElementDone;
    }
}

void Picture(HDC dc, SCGMState& s) {
    switch (s.nId) {
        case 2: s.nColourMode = ReadCGMParam(s, 0, 2); break;
        case 6: VdcExtent(dc, s); break;
        case 7: BackgroundColour(dc, s); break;
        default: break;
    }
}

void Control(HDC dc, SCGMState& s) {
    if (s.nId == 5) {
        const POINT a = PointAt(s, 0), b = PointAt(s, 2);
        // Only stores the rectangle, which takes effect when clipping is next switched on. The
        // corners are sorted because the flip in TransformCGMPoint can swap top and bottom.
        s.rcClip = RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    } else if (s.nId == 6) {
        if (ReadCGMParam(s, 0, 2) != 0) {
            // Saving before the intersection lets the matching RestoreDC lift the clip again, as
            // GDI can only narrow a region this way.
            SaveDC(dc);
            s.bClipActive = 1;
            IntersectClipRect(dc, s.rcClip.left, s.rcClip.top, s.rcClip.right, s.rcClip.bottom);
        } else if (s.bClipActive) {
            RestoreDC(dc, -1);
            s.bClipActive = 0;
        }
    }
}

void Primitive(HDC dc, SCGMState& s) {
    switch (s.nId) {
        case 1: {
            const std::vector<POINT> points = PointList(s, s.nParamLength / 4, 2);
            if (!points.empty()) DrawPolyline(dc, s, points.data(), static_cast<int>(points.size()));
            break;
        }
        case 2: {
            const size_t n = s.nParamLength / 8;
            if (n == 0) break;
            CSelected pen(dc, CreatePenIndirect(&s.oLinePen));
            // Each segment has its own two points, eight bytes in all, and is drawn alone so that
            // the gaps between segments stay open.
            for (size_t i = 0; i < n; ++i) {
                const POINT pair[2] = {PointAt(s, static_cast<int>(4 * i)), PointAt(s, static_cast<int>(4 * i + 2))};
                Polyline(dc, pair, 2);
            }
            break;
        }
        case 3:
            if (s.nParamLength >= 4) DrawMarker(dc, s);
            break;
        case 4: {
            s.ptText = PointAt(s, 0);
            s.szText[0] = '\0';
            // Words 0 and 1 are the position, word 2 the final flag, and the string starts at byte
            // 6. Text that is not final waits in szText for element 6 to extend it, and DrawText
            // runs once the flag is set.
            AppendText(s, StringAt(s, 6));
            if (ReadCGMParam(s, 2, 2) != 0) DrawText(dc, s);
            break;
        }
        case 6:
            AppendText(s, StringAt(s, 2));
            if (ReadCGMParam(s, 0, 2) != 0) DrawText(dc, s);
            break;
        case 7: {
            const std::vector<POINT> points = PointList(s, s.nParamLength / 4, 2);
            if (!points.empty()) ClosedFigure(dc, s, points.data(), static_cast<int>(points.size()), false);
            break;
        }
        case 8:
            PolygonSet(dc, s);
            break;
        case 11: {
            const POINT corners[2] = {PointAt(s, 0), PointAt(s, 2)};
            ClosedFigure(dc, s, corners, 2, true);
            break;
        }
        case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19:
            DrawCGMCurve(dc, s);
            break;
        default:
            break;
    }
}

// The line and the edge pen take their type, width and colour alike (which: 0, 1, 2).
void PenAttribute(const SCGMState& s, LOGPEN& pen, uint8_t& colourSet, int which, int value) {
    if (which == 0) {
        pen.lopnStyle = static_cast<UINT>(PenStyle(value));
    } else if (which == 1) {
        const LONG width = PenWidth(s, value);
        // GDI reads only the x part of a LOGPEN width.
        pen.lopnWidth = POINT{width, width};
    } else {
        pen.lopnColor = ReadCGMColor(s);
        colourSet = 1;
    }
}

void Attribute(SCGMState& s) {
    // Nothing is drawn here. The changes show from the next primitive on, since pens, brushes and
    // fonts are created anew for each use.
    const int value = ReadCGMParam(s, 0, 2);
    switch (s.nId) {
        case 2: case 3: case 4: PenAttribute(s, s.oLinePen, s.bLineColourSet, s.nId - 2, value); break;
        case 6: s.nMarkerType = static_cast<int16_t>(value); break;
        case 7: s.nMarkerSize = static_cast<int16_t>(value); break;
        case 8: s.crMarker = ReadCGMColor(s); break;
        case 10: SelectFont(s, value); break;
        // The cast to unsigned undoes the signed read of ReadCGMParam, so 0x8000 counts as 0.5 and
        // not as -0.5.
        case 13: s.fCharSpacing = static_cast<float>(static_cast<uint16_t>(ReadCGMParam(s, 1, 2))) / 65536.0f; break;
        case 14:
            s.crText = ReadCGMColor(s);
            s.bTextColourSet = 1;
            break;
        case 15: {
            // The factor is negative because GDI takes a negative lfHeight as character height
            // instead of cell height. A value of 100 at scale 1 gives -138.
            const float h = static_cast<float>(value) * s.fVdcScale * kCharHeightFactor;
            s.oFont.lfHeight = static_cast<int16_t>(static_cast<int>(h));
            break;
        }
        case 16: {
            // GDI wants tenths of a degree, hence the factor 10. Words 2 and 3 hold the base
            // vector.
            const LONG angle = GetCGMBaseAngle(ReadCGMParam(s, 2, 2), ReadCGMParam(s, 3, 2)) * 10;
            s.oFont.lfEscapement = s.oFont.lfOrientation = angle;
            break;
        }
        case 18: {
            const int vertical = ReadCGMParam(s, 1, 2);
            const UINT h = value == 2 ? TA_CENTER : value == 3 ? TA_RIGHT : TA_LEFT;
            const UINT v = vertical == 1 ? TA_TOP : vertical == 2 ? TA_BOTTOM : TA_BASELINE;
            s.nTextAlign = h | v;
            break;
        }
        case 22:
            // Style 3 is drawn as a hatch like style 2. BS_NULL also matters to CreateCGMEdgePen,
            // which then outlines the figure in the fill colour.
            s.oFillBrush.lbStyle = value == 1 ? BS_SOLID : value == 2 || value == 3 ? BS_HATCHED : BS_NULL;
            break;
        case 23:
            s.oFillBrush.lbColor = ReadCGMColor(s);
            s.bFillColourSet = 1;
            break;
        case 24: {
            static constexpr int kHatch[] = {HS_HORIZONTAL, HS_VERTICAL, HS_BDIAGONAL, HS_FDIAGONAL, HS_CROSS};
            // Styles 1 to 5 index the table; values outside that range give the diagonal cross.
            s.oFillBrush.lbHatch = static_cast<ULONG_PTR>(value >= 1 && value <= 5 ? kHatch[value - 1] : HS_DIAGCROSS);
            break;
        }
        case 27: case 28: case 29: PenAttribute(s, s.oEdgePen, s.bEdgeColourSet, s.nId - 27, value); break;
        case 30: s.bEdgeVisible = value == 1 ? 1 : 0; break;
        case 34: ColourTable(s); break;
        default: break;
    }
}

// The next byte of the stream, reading blocks as they run out.
bool NextByte(SCGMState& s, uint8_t& byte) {
    // A block is replaced only once it is used up, so headers and parameters may run across block
    // borders.
    if (s.nReadPos >= s.nReadBytes && !ReadCGMBlock(s)) return false;
    byte = s.aRead[s.nReadPos++];
    return true;
}

bool NextWord(SCGMState& s, uint16_t& word) {
    uint8_t hi = 0, lo = 0;
    if (!NextByte(s, hi) || !NextByte(s, lo)) return false;
    word = static_cast<uint16_t>((hi << 8) | lo);
    return true;
}

// `count` bytes of the stream appended to the parameters; only delivered bytes are copied.
bool Gather(SCGMState& s, size_t count) {
    // The caller must make sure that `count` fits behind nParamLength, as there is no check here.
    // Data that spans blocks is copied in several pieces.
    while (count > 0) {
        if (s.nReadPos >= s.nReadBytes && !ReadCGMBlock(s)) return false;
        const size_t take = std::min<size_t>(count, s.nReadBytes - s.nReadPos);
        std::memcpy(s.aParams.data() + s.nParamLength, s.aRead.data() + s.nReadPos, take);
        s.nReadPos += static_cast<uint32_t>(take);
        s.nParamLength += static_cast<uint32_t>(take);
        count -= take;
    }
    return true;
}

}  // namespace

void SetCGMDefaults(SCGMState& s) {
    // Covers drawing attributes, not the stream position, the precisions or the colour and font
    // tables, so those survive when a new picture resets the defaults.
    s.bClipActive = s.bLineColourSet = s.bEdgeColourSet = s.bFillColourSet = s.bTextColourSet = s.bEdgeVisible = 0;
    s.crText = s.crDefault = 0;
    s.oFillBrush.lbColor = 0;
    s.crBackground = 0xFFFFFF;
    s.fCharSpacing = 0.0f;
    s.fVdcScale = 1.0f;
    s.oFillBrush.lbStyle = BS_SOLID;
    s.oFillBrush.lbHatch = 0;
    s.oFont.lfHeight = 12;
    s.oFont.lfEscapement = s.oFont.lfOrientation = 0;
    s.oFont.lfOutPrecision = 4;
    s.oFont.lfClipPrecision = 0x30;
    s.oLinePen = s.oEdgePen = LOGPEN{PS_SOLID, POINT{1, 1}, 0};
    s.nColourMode = 1;
    s.nTextAlign = TA_BASELINE | TA_LEFT;
}

void InitCGMState(SCGMState& s, vcQFile* file, uint32_t fileSize) {
    // The state is cleared before the defaults go in; the other order would wipe them out.
    s = SCGMState();
    SetCGMDefaults(s);
    s.pFile = file;
    s.dwFileSize = fileSize;
    // 256 entries match the largest index of 255 set below.
    s.aColourTable.assign(256, kCGMUnsetColour);
    s.aFontTable.assign(kCGMFontCount, {});
    s.aParams.assign(kCGMBufferSize, 0);
    s.aRead.assign(kCGMBufferSize, 0);
    s.bExpectBegin = 1;
    s.nMaxColourIndex = 255;
    s.nColourPrecision = s.nColourIndexPrecision = 1;
    s.nIntegerPrecision = 2;
    s.nMaxRed = s.nMaxGreen = s.nMaxBlue = 255;
    s.nVdcX1 = s.nVdcY1 = 0;
    s.nVdcX2 = s.nVdcY2 = 32767;
    s.rcClip = RECT{0, 0, 32767, 32767};
}

bool ReadCGMBlock(SCGMState& s) {
    uint32_t got = 0;
    try {
        got = s.pFile ? s.pFile->Read(s.aRead.data(), static_cast<uint32_t>(kCGMBufferSize), false) : 0;
    } catch (const CQException&) {
        // A read error looks the same as the end of the file: the callers see only that no bytes
        // came.
        got = 0;
    }
    // The old block is counted before nReadBytes is overwritten, so nBytesBefore + nReadPos stays
    // the true offset in the file.
    s.nBytesBefore += s.nReadBytes;
    s.nReadPos = 0;
    ++s.nBlocksRead;
    s.nReadBytes = std::min<uint32_t>(got, kCGMBufferSize);
    return s.nReadBytes > 0;
}

int16_t ReadCGMParam(const SCGMState& s, int n, int precision) {
    // The index counts parameters of the given size: n = 3 reads bytes 6 and 7 at precision 2, but
    // byte 3 at precision 1. Bytes come back as 0 to 255, words as signed values.
    if (n < 0) return 0;
    if (precision == 1) return static_cast<int16_t>(ByteAt(s, static_cast<size_t>(n)));
    return static_cast<int16_t>(WordAt(s, 2 * static_cast<size_t>(n)));
}

COLORREF ReadCGMColor(const SCGMState& s) {
    if (s.nColourMode == 1)
        return DirectColour(s, ComponentOffset(s, 0), ComponentOffset(s, 1), ComponentOffset(s, 2), true);
    // Mode 1 takes the RGB components and mode 0 an index; other modes give black.
    if (s.nColourMode != 0) return 0;
    int index = s.nColourIndexPrecision == 1 ? ByteAt(s, 0) : WordAt(s, 0);
    // An index past the table takes its last entry, and an entry never filled gives the default
    // colour.
    index = std::clamp(index, 0, static_cast<int>(s.aColourTable.size()) - 1);
    const COLORREF entry = s.aColourTable[static_cast<size_t>(index)];
    return entry == kCGMUnsetColour ? s.crDefault : entry;
}

void TransformCGMPoint(const SCGMState& s, POINT& p) {
    p.x = static_cast<LONG>(static_cast<float>(p.x) * s.fVdcScale);
    // CGM y grows upward and the window's y downward, so y is mirrored within the extent: from 0
    // to 1000, y = 200 lands on 800. The corners were already scaled by VdcExtent, so only the
    // point is scaled here.
    p.y = (s.nVdcY1 + s.nVdcY2) - static_cast<LONG>(static_cast<float>(p.y) * s.fVdcScale);
}

int ScaleCGMLength(const SCGMState& s, int length) {
    return static_cast<int>(static_cast<float>(length) * s.fVdcScale);
}

int GetCGMBaseAngle(int bx, int by) {
    double a = std::atan2(static_cast<double>(bx), static_cast<double>(by)) * 180.0 / M_PI;
    if (a < 0) a += 360.0;
    // With x as the first atan2 argument the angle is measured from the y axis; subtracting 90
    // makes the horizontal vector (1, 0) come out as 0. The result is rounded to whole degrees and
    // kept within 0 to 359.
    int d = static_cast<int>(std::floor(a + 0.5)) - 90;
    if (d < 0) d += 360;
    return d % 360;
}

HPEN CreateCGMEdgePen(const SCGMState& s) {
    if (s.bEdgeVisible) return CreatePenIndirect(&s.oEdgePen);
    // With edges hidden, a hollow figure would vanish, so it gets an outline in the fill colour
    // with the edge's style and width. Other figures get a null pen. The caller owns the returned
    // pen.
    if (s.oFillBrush.lbStyle == BS_NULL) {
        LOGPEN pen = s.oEdgePen;
        pen.lopnColor = s.oFillBrush.lbColor;
        return CreatePenIndirect(&pen);
    }
    return CreatePen(PS_NULL, 1, 0);
}

int PerformCGMElement(HDC dc, SCGMState& s) {
    switch (s.nClass) {
        case 0:
            // The one element that ends the decoding normally. Classes without a handler report
            // success, so the caller simply moves on to the next element.
            if (s.nId == 2) return kCGMEndMetafile;
            if (s.nId == 3) SetCGMDefaults(s);
            return kCGMElementDone;
        case 1: return Descriptor(s);
        case 2: Picture(dc, s); return kCGMElementDone;
        case 3: Control(dc, s); return kCGMElementDone;
        case 4: Primitive(dc, s); return kCGMElementDone;
        case 5: Attribute(s); return kCGMElementDone;
        default: return kCGMElementDone;
    }
}

int DecodeCGMElement(HDC dc, SCGMState& s) {
    uint16_t word = 0;
    if (!NextWord(s, word)) return kCGMDataEnded;
    // The header packs four bits of class, seven of id and five of length. 0x4028 is class 4, id 1
    // with 8 bytes: a polyline of two points.
    s.nClass = word >> 12;
    s.nId = (word >> 5) & 0x7F;
    const uint32_t length = word & 0x1F;
    if (s.bExpectBegin) {
        // The first element must be class 0, id 1, so a file of another kind is refused before its
        // parameters are read.
        s.bExpectBegin = 0;
        if (s.nClass != 0 || s.nId != 1) return kCGMRefused;
    }
    s.nParamLength = 0;
    if (length < 31) {
        // Parameters are padded to an even length: a length of 5 takes 6 bytes, which keeps the
        // next header word aligned. The pad byte counts in nParamLength too.
        if (!Gather(s, (length + 1) & ~1u)) return kCGMDataEnded;
    } else {
        uint16_t partition = 0;
        do {
            if (!NextWord(s, partition)) return kCGMDataEnded;
            // Length 31 announces partitions, each with its own word: the low 15 bits are the size
            // and the top bit says another follows. 0x8005 means 6 bytes with padding, then one
            // more partition.
            const size_t part = ((partition & 0x7FFFu) + 1) & ~size_t(1);
            // The partitions together must fit the one parameter buffer.
            if (part > kCGMBufferSize - s.nParamLength) return kCGMRefused;
            if (!Gather(s, part)) return kCGMDataEnded;
        } while (partition & 0x8000u);
    }
    // Handlers run only once all parameters are in memory, so a cut-off element is never drawn in
    // part.
    return PerformCGMElement(dc, s);
}

int16_t GetScreenColorDepth() {
    DEVMODEA mode{};
    mode.dmSize = 156;
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return 24;
    // Depths are raised to the next of 4, 8 and 24: 2 becomes 4, while 16 and also 32 become 24.
    // Values of 0 and 1 pass unchanged, and a failed query counts as 24.
    const DWORD b = mode.dmBitsPerPel;
    if (b <= 1) return static_cast<int16_t>(b);
    if (b <= 4) return 4;
    if (b <= 8) return 8;
    return 24;
}
