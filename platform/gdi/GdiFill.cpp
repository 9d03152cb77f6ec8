// Fills that colour pixel by pixel: GradientFill, which shades between
// vertex colours, and the flood fills, which follow what is already drawn.
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiRaster.h"

using namespace gdi;

namespace {

// Keeps the high byte of a 16-bit channel, so 0xFF00 gives 255 and 0x80FF gives 128; the low byte
// plays no part in the shading.
int Channel(COLOR16 c) { return c >> 8; }

// Writes one shaded pixel; 32-bit colour surfaces take the vertex alpha too.
void Shade(CBitmap& surface, const CColourMapper& mapper, int x, int y, const double c[4]) {
    // Fractions are dropped rather than rounded, so 63.75 is stored as 63, and the clamp keeps
    // small overshoots from the interpolation within a byte.
    auto byte = [](double v) { return int(std::clamp(std::floor(v), 0.0, 255.0)); };
    WritePixel(surface, x, y, mapper.Pixel(RGB(byte(c[0]), byte(c[1]), byte(c[2]))));
    const SPixelFormat& f = surface.m_oFormat;
    // The three masks leave byte 3 of the pixel free, and alpha goes there after WritePixel so
    // that it is the value that stays. With any other layout the vertex alpha is ignored.
    if (!f.bIndexed && f.nBits == 32 && f.aMask[0] == 0xFF0000 && f.aMask[1] == 0xFF00 && f.aMask[2] == 0xFF)
        surface.Row(y)[4 * size_t(x) + 3] = uint8_t(byte(c[3]));
}

void Colours(const TRIVERTEX& v, double out[4]) {
    out[0] = Channel(v.Red), out[1] = Channel(v.Green), out[2] = Channel(v.Blue), out[3] = Channel(v.Alpha);
}

// Shades a rectangle given by two opposite corners, in either order. The box is built from those
// two transformed corners alone, which holds only while the transform keeps the sides parallel to
// the axes; otherwise it returns false with nothing drawn.
bool GradientRect(CDC& dc, CBitmap& surface, const CColourMapper& mapper, const CClip& clip, const TRIVERTEX& a,
                  const TRIVERTEX& b, bool across) {
    const SMatrix& m = dc.ToDevice();
    if (!m.IsAxisAligned()) return false;
    double ax, ay, bx, by;
    m.Apply(a.x, a.y, &ax, &ay);
    m.Apply(b.x, b.y, &bx, &by);
    if (!std::isfinite(ax + ay + bx + by)) return false;
    // The colours run from the vertex on the left (or top) to the other.
    double ca[4], cb[4];
    Colours(a, ca);
    Colours(b, cb);
    const double from = across ? ax : ay, to = across ? bx : by;
    // A mirroring transform or swapped vertices can put b before a in device space; swapping the
    // colours keeps each one at its own vertex.
    if (from > to) std::swap_ranges(ca, ca + 4, cb);
    // Rounds halves upwards, so 10.5 becomes 11. The clamp comes before the cast because
    // converting an out-of-range double to int64_t is undefined.
    const auto edge = [](double v) { return int64_t(std::clamp(std::floor(v + 0.5), -4.0e15, 4.0e15)); };
    const SBox box = SBox{edge(std::min(ax, bx)), edge(std::min(ay, by)), edge(std::max(ax, bx)), edge(std::max(ay, by))}
                         .Intersect(clip.Bounds());
    // Measured from the unclipped edge, so clipping hides part of the gradient without shifting or
    // squeezing it.
    const int64_t start = across ? edge(std::min(ax, bx)) : edge(std::min(ay, by));
    const double length = double((across ? edge(std::max(ax, bx)) : edge(std::max(ay, by))) - start);
    for (int64_t y = box.top; y < box.bottom; ++y) {
        clip.Visible(y, box.left, box.right, [&](int x0, int x1) {
            for (int x = x0; x < x1; ++x) {
                // The far edge is exclusive, so t stays below 1. Over 4 pixels from 0 to 255, t is
                // 0, 0.25, 0.5 and 0.75, which stores 0, 63, 127 and 191.
                const double t = length > 0 ? double((across ? x : y) - start) / length : 0;
                double c[4];
                for (int k = 0; k < 4; ++k) c[k] = ca[k] + (cb[k] - ca[k]) * t;
                Shade(surface, mapper, x, int(y), c);
            }
        });
    }
    return true;
}

// Shades one triangle by barycentric weights: each vertex colour counts by how near the pixel is
// to that vertex. Returns false for corners that are not finite or when no region can be built.
bool GradientTriangle(CDC& dc, CBitmap& surface, const CColourMapper& mapper, const CClip& clip,
                      const TRIVERTEX* v[3]) {
    std::vector<SPointD> corners(3);
    double colours[3][4];
    for (int i = 0; i < 3; ++i) {
        dc.ToDevice().Apply(v[i]->x, v[i]->y, &corners[size_t(i)].x, &corners[size_t(i)].y);
        if (!std::isfinite(corners[size_t(i)].x + corners[size_t(i)].y)) return false;
        Colours(*v[i], colours[i]);
    }
    // The pixels a filled triangle covers, each shaded by where its centre lies.
    CRegionData covered;
    if (!RegionFromPolygons({corners}, false, &covered)) return false;
    const SPointD &p0 = corners[0], &p1 = corners[1], &p2 = corners[2];
    // Twice the signed area. Its sign follows the winding and cancels in the divisions below, so
    // both windings work; zero means the corners lie on one line, which counts as success with
    // nothing drawn.
    const double area = (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);
    if (area == 0) return true;
    for (const RECT& r : covered.Rects()) {
        for (int64_t y = r.top; y < r.bottom; ++y) {
            clip.Visible(y, r.left, r.right, [&](int x0, int x1) {
                for (int x = x0; x < x1; ++x) {
                    // With corners (0,0), (4,0), (0,4) and pixel (1,1), area is 16, w1 and w2 are
                    // both 4/16 = 0.25, and w0 is 0.5.
                    double w1 = ((x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (double(y) - p0.y)) / area;
                    double w2 = ((p1.x - p0.x) * (double(y) - p0.y) - (x - p0.x) * (p1.y - p0.y)) / area;
                    // Limiting w2 to what w1 leaves keeps w0 from going negative and the sum at 1,
                    // even for a covered pixel whose centre falls slightly outside the edges.
                    w1 = std::clamp(w1, 0.0, 1.0), w2 = std::clamp(w2, 0.0, 1.0 - w1);
                    const double w0 = 1 - w1 - w2;
                    double c[4];
                    for (int k = 0; k < 4; ++k) c[k] = w0 * colours[0][k] + w1 * colours[1][k] + w2 * colours[2][k];
                    Shade(surface, mapper, x, int(y), c);
                }
            });
        }
    }
    return true;
}

}  // namespace

// Draws the mesh elements in order, so later ones land on top of earlier ones. Indices are checked
// as each element is reached: a bad one returns FALSE but leaves the elements before it drawn. An
// empty mesh succeeds.
BOOL GradientFill(HDC hdc, const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount,
                  ULONG mode) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    // A recording context has no record for these fills.
    if (!dc || dc->m_pRecorder || !vertices || !mesh || mode > GRADIENT_FILL_TRIANGLE) return FALSE;
    CBitmap* surface = dc->Surface();
    if (!surface) return FALSE;
    const CColourMapper mapper(*surface, *SelectedPalette(*dc));
    const CClip clip(*dc, *surface);
    for (ULONG i = 0; i < meshCount; ++i) {
        if (mode == GRADIENT_FILL_TRIANGLE) {
            const GRADIENT_TRIANGLE& t = static_cast<const GRADIENT_TRIANGLE*>(mesh)[i];
            if (t.Vertex1 >= vertexCount || t.Vertex2 >= vertexCount || t.Vertex3 >= vertexCount) return FALSE;
            const TRIVERTEX* v[3] = {&vertices[t.Vertex1], &vertices[t.Vertex2], &vertices[t.Vertex3]};
            if (!GradientTriangle(*dc, *surface, mapper, clip, v)) return FALSE;
        } else {
            const GRADIENT_RECT& r = static_cast<const GRADIENT_RECT*>(mesh)[i];
            if (r.UpperLeft >= vertexCount || r.LowerRight >= vertexCount) return FALSE;
            if (!GradientRect(*dc, *surface, mapper, clip, vertices[r.UpperLeft], vertices[r.LowerRight],
                              mode == GRADIENT_FILL_RECT_H)) {
                return FALSE;
            }
        }
    }
    return TRUE;
}

// Finds the whole connected area first, as horizontal runs, and paints it afterwards, so the
// search reads only pixels the fill has not touched. Returns FALSE if the starting pixel itself
// cannot be filled.
BOOL ExtFloodFill(HDC hdc, int x, int y, COLORREF colour, UINT type) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    if (!dc || dc->m_pRecorder || (type != FLOODFILLBORDER && type != FLOODFILLSURFACE)) return FALSE;
    CBitmap* surface = dc->Surface();
    if (!surface) return FALSE;
    double fx, fy;
    dc->ToDevice().Apply(x, y, &fx, &fy);
    if (!std::isfinite(fx + fy)) return FALSE;
    // Clamping to -1 and the width keeps the cast in range while a point off the surface stays off
    // it, for fillable to reject.
    const int64_t sx = int64_t(std::clamp(std::floor(fx + 0.5), -1.0, double(surface->m_nWidth)));
    const int64_t sy = int64_t(std::clamp(std::floor(fy + 0.5), -1.0, double(surface->m_nHeight)));
    const CColourMapper mapper(*surface, *SelectedPalette(*dc));
    const CClip clip(*dc, *surface);
    const uint32_t mask = ColourBits(surface->m_oFormat), target = mapper.Pixel(colour) & mask;
    const bool same = type == FLOODFILLSURFACE;
    const int width = surface->m_nWidth, height = surface->m_nHeight;
    // One bit a pixel of the surface: a pixel is taken once.
    std::vector<bool> taken(size_t(width) * size_t(height));
    // The bounds test must come first, since it guards both the index into taken and the pixel
    // read.
    auto fillable = [&](int64_t px, int64_t py) {
        if (px < 0 || py < 0 || px >= width || py >= height || !clip.Contains(px, py)) return false;
        if (taken[size_t(py) * size_t(width) + size_t(px)]) return false;
        // A surface fill accepts pixels equal to the target, a border fill those that differ from
        // it. Only the bits in mask are compared.
        return ((ReadPixel(*surface, int(px), int(py)) & mask) == target) == same;
    };
    if (!fillable(sx, sy)) return FALSE;
    struct SRun {
        int64_t y, x0, x1;
    };
    std::vector<SRun> runs;
    std::vector<std::pair<int64_t, int64_t>> seeds{{sx, sy}};
    while (!seeds.empty()) {
        const auto [px, py] = seeds.back();
        seeds.pop_back();
        // A run found after this seed was pushed may already have taken its pixel.
        if (!fillable(px, py)) continue;
        int64_t left = px, right = px + 1;
        while (fillable(left - 1, py)) --left;
        while (fillable(right, py)) ++right;
        // Without this mark, neighbouring rows would keep seeding each other and the loop would
        // not end.
        for (int64_t i = left; i < right; ++i) taken[size_t(py) * size_t(width) + size_t(i)] = true;
        runs.push_back(SRun{py, left, right});
        for (const int64_t ny : {py - 1, py + 1}) {
            // If the run spans 2 to 8 and the next row is fillable at 2-4 and 6-7, the seeds are 2
            // and 6. A seed at the left end may belong to a longer run, which the leftward walk
            // recovers.
            for (int64_t i = left; i < right; ++i) {
                // One seed a run of the neighbouring row.
                if (fillable(i, ny) && (i == left || !fillable(i - 1, ny))) seeds.emplace_back(i, ny);
            }
        }
    }
    bool painted = false;
    const SPaint paint = BrushPaint(*dc, *SelectedBrush(*dc), mapper, &painted);
    // When the brush yields no paint the call still succeeds, leaving the surface unchanged.
    if (!painted) return TRUE;
    // R2_COPYPEN is fixed here, so the drawing mode selected in the context does not affect the
    // fill.
    CSpanWriter writer(*surface, clip, paint, R2_COPYPEN);
    for (const SRun& r : runs) writer.Span(r.y, r.x0, r.x1);
    return TRUE;
}

// The colour is where the fill stops: it spreads over every other colour until it meets this one.
BOOL FloodFill(HDC dc, int x, int y, COLORREF border) { return ExtFloodFill(dc, x, y, border, FLOODFILLBORDER); }
