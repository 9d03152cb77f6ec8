// Metafile recording: the records of the calls made on a recording context,
// laid out as the players read them (little-endian fields, Windows metafile
// parameters last argument first), and the metafile they make on close.
#include "platform/gdi/MetafileRecorder.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/bytes/ByteOrder.h"
#include "platform/gdi/GdiTextOut.h"
#include "platform/gdi/Metafile.h"
#include "platform/gdi/MetafileRecords.h"

namespace gdi {

namespace {

// Low byte first, whatever the host's byte order. Bits above 16 are dropped, so a caller may pass
// a wider value: 0x0300 comes out as 00 03.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Low half first, which makes four little-endian bytes: 0x00010002 comes out as 02 00 01 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The parameter is 64 bits wide so that int, LONG and unsigned arguments arrive unchanged before
// the test. The range is the signed one: 40000 is refused although it would fit 16 unsigned bits.
bool Fits16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// A zero with an address, for the memcpy in Text that copies either a real scale or this one.
constexpr float kZeroScale = 0.0f;

// The live recorders, which RecordDeletion walks. The pointers don't own: the constructor adds one
// and the destructor takes it out, so an entry never outlives its recorder. The list is made on
// first use.
std::vector<CRecorder*>& Recorders() {
    static std::vector<CRecorder*> recorders;
    return recorders;
}

// The stock id of a stock object, -1 for others.
int StockId(const CObject& object) {
    if (!object.IsStock()) return -1;
    for (int id = 0; id < kStockSlots; ++id) {
        // Stock objects are known by handle, so the slot number in the table is the id.
        if (Table().Stock(id) == object.Handle()) return id;
    }
    return -1;
}

// Figures of a poly-figure call: counts and the points they take, checked
// for overflow; false for a negative or zero count.
template <class Count>
bool FigureTotal(const Count* counts, size_t figures, size_t* total) {
    // `*total` is written only on success. Zero figures succeed with a total of 0, which Points
    // then refuses.
    if (!counts) return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < figures; ++i) {
        // Widening to 64 signed bits lets one test serve both signed and unsigned count types.
        if (int64_t(counts[i]) <= 0) return false;
        sum += uint64_t(counts[i]);
        // Tested after each addition, so the sum can't wrap however many figures there are.
        if (sum > uint64_t(std::numeric_limits<int32_t>::max())) return false;
    }
    *total = size_t(sum);
    return true;
}

}  // namespace

// Registered from construction on, so a deletion between two calls on the context still reaches
// this recorder.
CRecorder::CRecorder(bool enhanced) : m_bEnhanced(enhanced) { Recorders().push_back(this); }

CRecorder::~CRecorder() {
    std::vector<CRecorder*>& all = Recorders();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

// A record is its size in 16-bit words, the function number and the parameters. The size counts
// itself (two words) and the function (one), hence the 3: a line with two parameters has size 5
// and takes 10 bytes.
void CRecorder::WmfRecord(uint16_t function, const std::vector<uint16_t>& words) {
    const uint32_t size = uint32_t(3 + words.size());
    Put32(m_aRecords, size);
    Put16(m_aRecords, function);
    for (uint16_t w : words) Put16(m_aRecords, w);
    // The file header states the longest record, so it is tracked as records are added.
    m_nMaxRecordWords = std::max(m_nMaxRecordWords, size);
    ++m_nRecords;
}

// For short fixed parameter lists, given in file order. Each value keeps its low 16 bits, so -1
// becomes 0xFFFF; a range check, where one is needed, is the caller's work before this call.
void CRecorder::Wmf(uint16_t function, std::initializer_list<int> words) {
    std::vector<uint16_t> w;
    w.reserve(words.size());
    for (int v : words) w.push_back(uint16_t(v));
    WmfRecord(function, w);
}

void CRecorder::EmfRecord(uint32_t type, const std::vector<uint8_t>& fields) {
    Put32(m_aRecords, type);
    // The size is in bytes, covers the 8 bytes of type and size, and is rounded up to a multiple
    // of 4. Five bytes of fields give 8 + 8 = 16, and the loop below adds the three zero bytes. It
    // can test the whole buffer's size because each record before this one ended on a multiple of
    // 4 too.
    Put32(m_aRecords, uint32_t(8 + (fields.size() + 3) / 4 * 4));
    m_aRecords.insert(m_aRecords.end(), fields.begin(), fields.end());
    while (m_aRecords.size() % 4) m_aRecords.push_back(0);
    ++m_nRecords;
}

// For records made of 32-bit fields alone, which need no padding. The list is of int64_t so that
// signed coordinates and unsigned colours or indices can stand in one list without narrowing; the
// low 32 bits are written.
void CRecorder::Emf(uint32_t type, std::initializer_list<int64_t> fields) {
    Put32(m_aRecords, type);
    Put32(m_aRecords, uint32_t(8 + 4 * fields.size()));
    for (int64_t v : fields) Put32(m_aRecords, uint32_t(v));
    ++m_nRecords;
}

// Takes a device point into the picture's bounds and, while a path is open, into the path's own
// box as well. The picture's bounds end up in the enhanced header, the path's box in the stroke or
// fill record.
void CRecorder::Grow(double x, double y) {
    // A NaN or infinity would spoil the minimum and maximum for the rest of the recording, so the
    // point is skipped.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (m_ePath == EPathState::eOpen) {
        double* b = m_aPathBox;
        // The first point sets both corners, as the old contents of the box belong to an earlier
        // path. The order is left, top, right, bottom.
        if (!m_bHavePathBounds) b[0] = b[2] = x, b[1] = b[3] = y, m_bHavePathBounds = true;
        b[0] = std::min(b[0], x), b[1] = std::min(b[1], y), b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
    }
    // The picture's box also starts from its first point, not from 0,0, which would stretch it to
    // the origin.
    if (!m_bHaveBounds) {
        m_fLeft = m_fRight = x;
        m_fTop = m_fBottom = y;
        m_bHaveBounds = true;
        return;
    }
    m_fLeft = std::min(m_fLeft, x), m_fRight = std::max(m_fRight, x);
    m_fTop = std::min(m_fTop, y), m_fBottom = std::max(m_fBottom, y);
}

// Bounds are kept in device units, so the point goes through the transform in force now. Later
// changes of mapping don't affect what was already added.
void CRecorder::GrowLogical(CDC& dc, int64_t x, int64_t y) {
    double dx, dy;
    dc.ToDevice().Apply(double(x), double(y), &dx, &dy);
    Grow(dx, dy);
}

// Polyline, polygon and Bezier calls, and the poly-figure calls.
bool CRecorder::Points(CDC& dc, const SPrimitive& p) {
    // For the poly-figure calls this is replaced below by the sum of the counts; nPoints isn't
    // read for them.
    size_t total = p.nPoints;
    std::vector<uint32_t> counts;
    if (p.eKind == EPrimitive::ePolyPolygon || p.eKind == EPrimitive::ePolyPolyline) {
        const bool ok = p.eKind == EPrimitive::ePolyPolygon ? FigureTotal(p.pPolygonCounts, p.nFigures, &total)
                                                            : FigureTotal(p.pLineCounts, p.nFigures, &total);
        if (!ok) return false;
        counts.resize(p.nFigures);
        for (size_t i = 0; i < p.nFigures; ++i) {
            // Polygons and polylines bring their counts in different types; from here on both are
            // uint32_t.
            counts[i] = p.eKind == EPrimitive::ePolyPolygon ? uint32_t(p.pPolygonCounts[i]) : p.pLineCounts[i];
        }
    }
    // A total of 0 also covers a poly-figure call without figures. PolyDraw needs a type byte for
    // each point.
    if (total == 0 || !p.pPoints || (p.eKind == EPrimitive::ePolyDraw && !p.pTypes)) return false;
    // A point takes up to 8 bytes in the record, so this limit keeps the coordinates alone within
    // a signed 32-bit size.
    if (total > size_t(std::numeric_limits<int32_t>::max()) / 8) return false;
    // One coordinate outside 16 bits decides for the whole call: the enhanced record then uses the
    // 32-bit form, and the Windows metafile refuses the call.
    bool small = true;
    for (size_t i = 0; i < total; ++i) small = small && Fits16(p.pPoints[i].x) && Fits16(p.pPoints[i].y);

    if (!m_bEnhanced) {
        // No curves, no current position and 16-bit coordinates only.
        if (!small) return false;
        // Writes the point count and then x before y for each point. Unlike the fixed parameters
        // of other records, the points are not reversed.
        auto polyline = [&](uint16_t function, const POINT* points, size_t n) {
            if (n > 0xFFFF) return false;
            std::vector<uint16_t> w;
            w.reserve(1 + 2 * n);
            w.push_back(uint16_t(n));
            for (size_t i = 0; i < n; ++i) w.push_back(uint16_t(points[i].x)), w.push_back(uint16_t(points[i].y));
            WmfRecord(function, w);
            return true;
        };
        switch (p.eKind) {
        case EPrimitive::ePolyline:
            return polyline(META_POLYLINE, p.pPoints, total);
        case EPrimitive::ePolygon:
            return polyline(META_POLYGON, p.pPoints, total);
        case EPrimitive::ePolyPolyline: {
            // One polyline a figure, as the format has no poly-polyline.
            for (uint32_t n : counts) {
                // The counts are checked before the first record is written, so a refused call
                // leaves no part of its figures behind. It also means the results of the calls
                // below need no test.
                if (n > 0xFFFF) return false;
            }
            size_t at = 0;
            // Counts of 3 and 2 give two records, the first with points 0 to 2 and the second with
            // points 3 and 4.
            for (uint32_t n : counts) polyline(META_POLYLINE, p.pPoints + at, n), at += n;
            return true;
        }
        case EPrimitive::ePolyPolygon: {
            // The number of figures and each figure's count are single words in this record. The
            // words are gathered in `w` first, so a refusal midway writes nothing.
            if (counts.size() > 0xFFFF) return false;
            std::vector<uint16_t> w;
            w.reserve(1 + counts.size() + 2 * total);
            w.push_back(uint16_t(counts.size()));
            for (uint32_t n : counts) {
                if (n > 0xFFFF) return false;
                w.push_back(uint16_t(n));
            }
            for (size_t i = 0; i < total; ++i) {
                w.push_back(uint16_t(p.pPoints[i].x));
                w.push_back(uint16_t(p.pPoints[i].y));
            }
            WmfRecord(META_POLYPOLYGON, w);
            return true;
        }
        default:
            // Beziers, PolyDraw and the calls that start from the current position have no Windows
            // metafile form here.
            return false;
        }
    }

    // The 16-bit types have the same layout as the 32-bit ones except for the size of the
    // coordinates, so only this choice and the point loop below depend on `small`.
    uint32_t type = 0;
    switch (p.eKind) {
    case EPrimitive::ePolyline: type = small ? EMR_POLYLINE16 : EMR_POLYLINE; break;
    case EPrimitive::ePolylineTo: type = small ? EMR_POLYLINETO16 : EMR_POLYLINETO; break;
    case EPrimitive::ePolygon: type = small ? EMR_POLYGON16 : EMR_POLYGON; break;
    case EPrimitive::ePolyBezier: type = small ? EMR_POLYBEZIER16 : EMR_POLYBEZIER; break;
    case EPrimitive::ePolyBezierTo: type = small ? EMR_POLYBEZIERTO16 : EMR_POLYBEZIERTO; break;
    case EPrimitive::ePolyPolyline: type = small ? EMR_POLYPOLYLINE16 : EMR_POLYPOLYLINE; break;
    case EPrimitive::ePolyPolygon: type = small ? EMR_POLYPOLYGON16 : EMR_POLYPOLYGON; break;
    case EPrimitive::ePolyDraw: type = small ? EMR_POLYDRAW16 : EMR_POLYDRAW; break;
    default: return false;
    }
    // Bounds in device pixels, of the points and the current position the "To" calls start from.
    const bool fromCurrent = p.eKind == EPrimitive::ePolylineTo || p.eKind == EPrimitive::ePolyBezierTo ||
                             p.eKind == EPrimitive::ePolyDraw;
    double l = 0, t = 0, r = 0, b = 0;
    bool any = false;
    // Every point is transformed before it is compared. Under a rotation the extreme device points
    // need not come from the extreme logical ones.
    auto add = [&](int64_t x, int64_t y) {
        double dx, dy;
        dc.ToDevice().Apply(double(x), double(y), &dx, &dy);
        if (!any) l = r = dx, t = b = dy, any = true;
        l = std::min(l, dx), r = std::max(r, dx), t = std::min(t, dy), b = std::max(b, dy);
    };
    // Must read the current position before it is moved at the end of this method.
    if (fromCurrent) add(dc.m_oState.ptCurrent.x, dc.m_oState.ptCurrent.y);
    for (size_t i = 0; i < total; ++i) add(p.pPoints[i].x, p.pPoints[i].y);
    // Two opposite corners are enough to grow the bounds by the whole box.
    Grow(l, t), Grow(r, b);
    std::vector<uint8_t> f;
    f.reserve(16 + 8 + 4 * counts.size() + (small ? 4 : 8) * total + total);
    // Rounds to the nearest pixel, halves upwards: 2.5 gives 3 and -2.5 gives -2. The limits are
    // applied while the value is still a double, since converting one out of range to an integer
    // is undefined.
    auto clamp = [](double v) {
        return uint32_t(int32_t(std::max<double>(INT32_MIN, std::min<double>(INT32_MAX, std::floor(v + 0.5)))));
    };
    Put32(f, clamp(l)), Put32(f, clamp(t)), Put32(f, clamp(r)), Put32(f, clamp(b));
    // Only the poly-figure calls fill `counts`. Their records hold the number of figures, the
    // total and the count of each figure; the others hold just the total.
    if (!counts.empty()) {
        Put32(f, uint32_t(counts.size()));
        Put32(f, uint32_t(total));
        for (uint32_t n : counts) Put32(f, n);
    } else {
        Put32(f, uint32_t(total));
    }
    for (size_t i = 0; i < total; ++i) {
        if (small) {
            Put16(f, uint16_t(p.pPoints[i].x)), Put16(f, uint16_t(p.pPoints[i].y));
        } else {
            Put32(f, uint32_t(p.pPoints[i].x)), Put32(f, uint32_t(p.pPoints[i].y));
        }
    }
    // One type byte a point, after the points. Their number may not be a multiple of 4; EmfRecord
    // pads the record.
    if (p.eKind == EPrimitive::ePolyDraw) f.insert(f.end(), p.pTypes, p.pTypes + total);
    EmfRecord(type, f);
    // Keeps the context in step with the record, so the next call that starts from the current
    // position gets the right bounds.
    if (fromCurrent) dc.m_oState.ptCurrent = p.pPoints[total - 1];
    return true;
}

bool CRecorder::Primitive(CDC& dc, const SPrimitive& p) {
    const int* a = p.aArgs;
    switch (p.eKind) {
    case EPrimitive::eLineTo:
        if (m_bEnhanced) {
            // The line covers its start as well as its end, so both grow the bounds.
            GrowLogical(dc, dc.m_oState.ptCurrent.x, dc.m_oState.ptCurrent.y);
            GrowLogical(dc, a[0], a[1]);
            Emf(EMR_LINETO, {a[0], a[1]});
        } else {
            if (!Fits16(a[0]) || !Fits16(a[1])) return false;
            Wmf(META_LINETO, {a[1], a[0]});
        }
        // Done for both formats, and only once the record is written: a refused line leaves the
        // position as it was.
        dc.m_oState.ptCurrent = POINT{a[0], a[1]};
        return true;
    case EPrimitive::eRectangle:
    case EPrimitive::eEllipse:
    case EPrimitive::eRoundRect:
    case EPrimitive::eArc:
    case EPrimitive::eArcTo:
    case EPrimitive::eChord:
    case EPrimitive::ePie: {
        const bool radial = p.eKind == EPrimitive::eArc || p.eKind == EPrimitive::eArcTo ||
                            p.eKind == EPrimitive::eChord || p.eKind == EPrimitive::ePie;
        // The radial shapes take the box and two points that give the radials; a rounded rectangle
        // takes the box and the size of its corner ellipse; the others take the box alone.
        const int nArgs = radial ? 8 : p.eKind == EPrimitive::eRoundRect ? 6 : 4;
        if (m_bEnhanced) {
            // Just the box counts for the bounds. The radial points may lie far outside what is
            // drawn, and a corner size is no position.
            GrowLogical(dc, a[0], a[1]);
            GrowLogical(dc, a[2], a[3]);
            uint32_t type = 0;
            switch (p.eKind) {
            case EPrimitive::eRectangle: type = EMR_RECTANGLE; break;
            case EPrimitive::eEllipse: type = EMR_ELLIPSE; break;
            case EPrimitive::eRoundRect: type = EMR_ROUNDRECT; break;
            case EPrimitive::eArc: type = EMR_ARC; break;
            case EPrimitive::eArcTo: type = EMR_ARCTO; break;
            case EPrimitive::eChord: type = EMR_CHORD; break;
            default: type = EMR_PIE; break;
            }
            std::vector<uint8_t> f;
            for (int i = 0; i < nArgs; ++i) Put32(f, uint32_t(a[i]));
            EmfRecord(type, f);
            return true;
        }
        // The format has no such record, and the chain of choices further down would turn it into
        // a pie.
        if (p.eKind == EPrimitive::eArcTo) return false;
        for (int i = 0; i < nArgs; ++i) {
            if (!Fits16(a[i])) return false;
        }
        // Parameters last argument first.
        std::vector<uint16_t> w;
        // A rectangle's left, top, right, bottom become bottom, right, top, left.
        for (int i = nArgs - 1; i >= 0; --i) w.push_back(uint16_t(a[i]));
        const uint16_t function = p.eKind == EPrimitive::eRectangle   ? META_RECTANGLE
                                  : p.eKind == EPrimitive::eEllipse   ? META_ELLIPSE
                                  : p.eKind == EPrimitive::eRoundRect ? META_ROUNDRECT
                                  : p.eKind == EPrimitive::eArc       ? META_ARC
                                  : p.eKind == EPrimitive::eChord     ? META_CHORD
                                                                      : META_PIE;
        WmfRecord(function, w);
        return true;
    }
    case EPrimitive::eAngleArc: {
        // An infinite or NaN angle would leave no usable end point for the current position, so it
        // is refused before anything is written.
        if (!m_bEnhanced || !std::isfinite(p.fStartAngle) || !std::isfinite(p.fSweepAngle)) return false;
        // The radius is widened so that subtracting it from a signed coordinate gives a negative
        // number where it should, instead of wrapping.
        const int64_t r = p.nRadius;
        // The box of the full circle stands in for the arc's, so the bounds hold the arc whatever
        // its angles.
        GrowLogical(dc, a[0] - r, a[1] - r);
        GrowLogical(dc, a[0] + r, a[1] + r);
        std::vector<uint8_t> f;
        Put32(f, uint32_t(a[0])), Put32(f, uint32_t(a[1])), Put32(f, p.nRadius);
        uint32_t bits;
        // The field holds the float's bit pattern. A plain conversion to uint32_t would store 90.0
        // as the integer 90.
        std::memcpy(&bits, &p.fStartAngle, 4);
        Put32(f, bits);
        std::memcpy(&bits, &p.fSweepAngle, 4);
        Put32(f, bits);
        EmfRecord(EMR_ANGLEARC, f);
        // The current position moves to the end of the arc. Angles run counter-clockwise with y
        // pointing down, hence the minus for y: centre 100,100, radius 10, start 0 and sweep 90
        // end at 100,90.
        const double a1 = (double(p.fStartAngle) + double(p.fSweepAngle)) * 3.14159265358979323846 / 180;
        dc.m_oState.ptCurrent = POINT{LONG(std::lround(double(a[0]) + double(r) * std::cos(a1))),
                                      LONG(std::lround(double(a[1]) - double(r) * std::sin(a1)))};
        return true;
    }
    default:
        return Points(dc, p);
    }
}

// Writes the record alone. The context is not used here, so its ptCurrent stays as it is, unlike
// in the eLineTo case of Primitive.
bool CRecorder::MoveTo(CDC&, int x, int y) {
    if (m_bEnhanced) {
        Emf(EMR_MOVETOEX, {x, y});
        return true;
    }
    if (!Fits16(x) || !Fits16(y)) return false;
    Wmf(META_MOVETO, {y, x});
    return true;
}

// Text keeps its bytes ("A" calls) or units (ExtTextOutW); the enhanced
// record always carries the advances, in logical units, with the character
// extra and the justification in them, as the format has no record for the
// extra and readers lay text out by the advances.
bool CRecorder::Text(CDC& dc, const STextCall& call) {
    STextLayout l;
    // The layout is needed even though no glyph is drawn: it gives the font, the pen positions,
    // the text's extent and the new current position.
    if (!LayoutText(dc, call, &l)) return false;
    const size_t count = call.nCount;
    const RECT* rect = call.pRect;
    // Without a rectangle the rectangle options mean nothing.
    const UINT options = rect ? call.nOptions : call.nOptions & ~UINT(ETO_OPAQUE | ETO_CLIPPED);
    if (!m_bEnhanced) {
        if (!Fits16(call.nX) || !Fits16(call.nY)) return false;
        std::vector<char> bytes;
        std::vector<INT> dx;
        if (call.pWide) {
            // The format holds bytes: the units in the code page of the font's character set,
            // each advance on the first byte of its character.
            const UINT codePage = CharsetToCodepage(l.oFont.pFont->Metrics().nCharSet);
            // Units are converted one at a time so that the number of bytes of each is known and
            // its advance can be placed.
            for (size_t i = 0; i < count; ++i) {
                char one[8];
                const int n =
                    WideCharToMultiByte(codePage, 0, call.pWide + i, 1, one, int(sizeof one), nullptr, nullptr);
                // A unit that can't be converted refuses the whole call; nothing has been recorded
                // yet.
                if (n <= 0) return false;
                bytes.insert(bytes.end(), one, one + n);
                if (call.pDx) {
                    dx.push_back(call.pDx[i]);
                    // Keeps one advance a byte without changing the total: a two-byte character
                    // with advance 12 gives 12 and 0.
                    dx.insert(dx.end(), size_t(n - 1), 0);
                }
            }
        } else {
            bytes.assign(call.pBytes, call.pBytes + count);
            if (call.pDx) dx.assign(call.pDx, call.pDx + count);
        }
        // The byte count goes into a signed 16-bit word. It is checked after the conversion, which
        // may have made more bytes than there were units.
        if (bytes.size() > 0x7FFF) return false;
        for (INT d : dx) {
            if (!Fits16(d)) return false;
        }
        std::vector<uint16_t> w;
        // Two bytes to a word, the first one in the low half. An odd length is filled up with a
        // zero: "ABC" gives 0x4241 and 0x0043, while the count field still says 3.
        auto string = [&] {
            for (size_t i = 0; i < bytes.size(); i += 2) {
                const uint8_t hi = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0;
                w.push_back(uint16_t(uint8_t(bytes[i]) | hi << 8));
            }
        };
        // This record has no room for options, a rectangle or advances. The count and string come
        // first, then y and x.
        if (call.eKind == ETextCall::eTextOutA) {
            w.push_back(uint16_t(bytes.size()));
            string();
            w.push_back(uint16_t(call.nY));
            w.push_back(uint16_t(call.nX));
            WmfRecord(META_TEXTOUT, w);
        } else {
            // Either option implies a rectangle, as both were masked off above when the caller
            // gave none. So `rect` is not null wherever this is true.
            const bool hasRect = options & (ETO_OPAQUE | ETO_CLIPPED);
            if (hasRect) {
                for (LONG v : {rect->left, rect->top, rect->right, rect->bottom}) {
                    if (!Fits16(v)) return false;
                }
            }
            // The rectangle follows the options only when one of them asks for it; after it come
            // the string and any advances. The rectangle is written left to bottom, not reversed.
            w = {uint16_t(call.nY), uint16_t(call.nX), uint16_t(bytes.size()), uint16_t(options)};
            if (hasRect) {
                for (LONG v : {rect->left, rect->top, rect->right, rect->bottom}) w.push_back(uint16_t(v));
            }
            string();
            for (INT d : dx) w.push_back(uint16_t(d));
            WmfRecord(META_EXTTEXTOUT, w);
        }
        // Whether the position moves, and where to, is the layout's decision. It is applied only
        // after the record is written.
        if (l.bMovesCurrent) dc.m_oState.ptCurrent = l.ptNewCurrent;
        return true;
    }

    // The advances in logical units: the caller's (with the extra), or the laid-out pens scaled back.
    std::vector<int32_t> dx(count);
    if (call.pDx) {
        for (size_t i = 0; i < count; ++i) {
            // Added in 64 bits and then limited, so a large advance with a large extra can't wrap
            // round to the other sign.
            const int64_t d = int64_t(call.pDx[i]) + dc.m_oState.nCharExtra;
            dx[i] = int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, d)));
        }
    } else {
        // The pens are divided by this, so a zero or non-finite scale is replaced by 1.
        const double scale = l.oFont.dScaleX != 0 && std::isfinite(l.oFont.dScaleX) ? l.oFont.dScaleX : 1;
        // An "A" call's double-byte character is two bytes and one pen step: the
        // step goes on its lead byte, 0 on the trail byte.
        const size_t characters = l.aPens.empty() ? 0 : l.aPens.size() - 1;
        const UINT codePage = CharsetToCodepage(l.oFont.pFont->Metrics().nCharSet);
        int64_t previous = 0;
        size_t c = 0;
        for (size_t i = 0; i < count; ++i) {
            int64_t pen = previous;
            if (c < characters) {
                // The positions are rounded, not the single advances, so rounding errors don't add
                // up. Pens 0, 5, 10, 15 at scale 2 become 3, 5, 8, which gives the advances 3, 2,
                // 3 with the exact rounded total of 8.
                const double at = std::floor(double(l.aPens[++c]) / scale + 0.5);
                // Keeps the value in a range where a double converts to int64_t exactly and the
                // difference of two pens can't overflow.
                pen = int64_t(std::max(-4.0e15, std::min(4.0e15, at)));
            }
            // When the pens have run out, `pen` still equals `previous` and the advance is 0.
            dx[i] = int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, pen - previous)));
            previous = pen;
            // Looked at only when there are fewer pen steps than bytes, so text of single-byte
            // characters skips it. The test of i + 1 keeps a lead byte at the very end from
            // reaching past the string.
            if (!call.pWide && characters < count && i + 1 < count &&
                IsDBCSLeadByteEx(codePage, uint8_t(call.pBytes[i])))
                dx[++i] = 0;
        }
    }
    const bool wide = call.pWide != nullptr;
    // The advances are 32-bit fields and must start on a multiple of 4, so the string's size is
    // rounded up: five wide units take 12 bytes, not 10.
    const size_t stringBytes = (count * (wide ? 2 : 1) + 3) / 4 * 4;
    if (76 + stringBytes + 4 * count > 0x7FFFFFFF) return false;
    // The field is there with or without a rectangle; right and bottom below left and top mark it
    // as empty.
    const RECT r = rect ? *rect : RECT{0, 0, -1, -1};
    std::vector<uint8_t> f;
    f.reserve(68 + stringBytes + 4 * count);
    // Without text or a filled rectangle nothing is drawn, so the recording's bounds must not
    // grow.
    if (count > 0 || l.bOpaqueRect) {
        // The text's band on the device, and the rectangle it fills.
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        auto add = [&](double x, double y) {
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        };
        const gdi_font::STextMetrics& tm = l.oFont.pFont->Metrics();
        if (count > 0) {
            // The four corners of the text's band. They are placed along the layout's two
            // direction vectors, so rotated text is covered as well as level text.
            for (double along : {0.0, double(l.nWidth)}) {
                for (double down : {-double(tm.nAscent), double(tm.nDescent)}) {
                    add(l.ptOrigin.x + along * l.vAlong.x + down * l.vDown.x,
                        l.ptOrigin.y + along * l.vAlong.y + down * l.vDown.y);
                }
            }
        }
        if (l.bOpaqueRect) {
            for (const SPointD& p : l.aRect) add(p.x, p.y);
        }
        Grow(x0, y0), Grow(x1, y1);
        for (double v : {x0, y0, x1, y1}) Put32(f, uint32_t(RecordPixel(v)));
    } else {
        // An empty rectangle, written in the same four fields so that the rest of the record keeps
        // its place.
        for (uint32_t v : {0u, 0u, uint32_t(-1), uint32_t(-1)}) Put32(f, v);
    }
    Put32(f, uint32_t(dc.m_oState.nGraphicsMode));
    // Logical units in 0.01 mm, for readers of the compatible mode.
    const SScreenProfile& ref = m_oReference;
    // A reference 1600 pixels and 400 mm wide gives 100 * 400 / 1600 = 25, a quarter of a
    // millimetre a pixel. An unknown width gives 0 and avoids a division by zero.
    const float sx = ref.nWidth > 0 ? float(100.0 * ref.nWidthMM / ref.nWidth) : 0.0f;
    const float sy = ref.nHeight > 0 ? float(100.0 * ref.nHeightMM / ref.nHeight) : 0.0f;
    const bool compatible = dc.m_oState.nGraphicsMode == GM_COMPATIBLE;
    uint32_t bits;
    std::memcpy(&bits, compatible ? &sx : &kZeroScale, 4);
    Put32(f, bits);
    std::memcpy(&bits, compatible ? &sy : &kZeroScale, 4);
    Put32(f, bits);
    Put32(f, uint32_t(call.nX)), Put32(f, uint32_t(call.nY));
    Put32(f, uint32_t(count));
    // Offsets count from the start of the record: 8 bytes of type and size, which EmfRecord adds,
    // and the 68 bytes of fields from the bounds to the offset of the advances. Adding a field
    // here means changing 76 in every place it is used.
    Put32(f, 76);  // the string, just past the text's fields
    Put32(f, options);
    for (LONG v : {r.left, r.top, r.right, r.bottom}) Put32(f, uint32_t(v));
    // Just past the padded string. Five wide units give 76 + 12 = 88; with no text there are no
    // advances and the offset is 0.
    Put32(f, count ? uint32_t(76 + stringBytes) : 0);
    const size_t stringAt = f.size();
    for (size_t i = 0; i < count; ++i) {
        if (wide) {
            Put16(f, call.pWide[i]);
        } else {
            f.push_back(uint8_t(call.pBytes[i]));
        }
    }
    // Fills the string up to the rounded size, so that the advances begin where the offset above
    // says.
    f.resize(stringAt + stringBytes, 0);
    for (int32_t d : dx) Put32(f, uint32_t(d));
    EmfRecord(wide ? EMR_EXTTEXTOUTW : EMR_EXTTEXTOUTA, f);
    if (l.bMovesCurrent) dc.m_oState.ptCurrent = l.ptNewCurrent;
    return true;
}

bool CRecorder::Justification(int extra, int breaks) {
    if (m_bEnhanced) {
        Emf(EMR_SETTEXTJUSTIFICATION, {extra, breaks});
    } else {
        if (!Fits16(extra) || !Fits16(breaks)) return false;
        // Reversed like other Windows metafile parameters: the number of breaks comes before the
        // extra space.
        Wmf(META_SETTEXTJUSTIFICATION, {breaks, extra});
    }
    return true;
}

bool CRecorder::SetPixel(CDC& dc, int x, int y, COLORREF colour) {
    if (m_bEnhanced) {
        GrowLogical(dc, x, y);
        Emf(EMR_SETPIXELV, {x, y, colour});
        return true;
    }
    if (!Fits16(x) || !Fits16(y)) return false;
    // A colour takes two words, the low one first: 0x123456 gives 0x3456 and then 0x12. The
    // coordinates follow in reverse order.
    Wmf(META_SETPIXEL, {int(colour & 0xFFFF), int(colour >> 16), y, x});
    return true;
}

bool CRecorder::State(EStateRecord kind, uint32_t value) {
    struct SKinds {
        EStateRecord eKind;
        uint16_t nWmf;  // 0: none
        uint32_t nEmf;  // 0: none
        bool bLong;     // a COLORREF: two words
    };
    // One row for each setting, with its record in either format. A setting that a format can't
    // express has 0 there and makes the call fail, except for the character extra below.
    static const SKinds kKinds[] = {
        {EStateRecord::eBkMode, META_SETBKMODE, EMR_SETBKMODE, false},
        {EStateRecord::eBkColor, META_SETBKCOLOR, EMR_SETBKCOLOR, true},
        {EStateRecord::eTextColor, META_SETTEXTCOLOR, EMR_SETTEXTCOLOR, true},
        {EStateRecord::eTextAlign, META_SETTEXTALIGN, EMR_SETTEXTALIGN, false},
        {EStateRecord::eCharExtra, META_SETTEXTCHAREXTRA, 0, false},
        {EStateRecord::ePolyFillMode, META_SETPOLYFILLMODE, EMR_SETPOLYFILLMODE, false},
        {EStateRecord::eArcDirection, 0, EMR_SETARCDIRECTION, false},
        {EStateRecord::eRop2, META_SETROP2, EMR_SETROP2, false},
        {EStateRecord::eStretchMode, META_SETSTRETCHBLTMODE, EMR_SETSTRETCHBLTMODE, false},
        {EStateRecord::eMapMode, META_SETMAPMODE, EMR_SETMAPMODE, false},
    };
    for (const SKinds& k : kKinds) {
        if (k.eKind != kind) continue;
        if (m_bEnhanced) {
            // The character extra stays in the context: the text records carry it in their advances.
            if (kind == EStateRecord::eCharExtra) return true;
            if (!k.nEmf) return false;
            Emf(k.nEmf, {value});
        } else {
            if (!k.nWmf) return false;
            if (k.bLong) {
                Wmf(k.nWmf, {int(value & 0xFFFF), int(value >> 16)});
            } else {
                // Settings that aren't colours fit one word; higher bits are dropped.
                Wmf(k.nWmf, {int(value & 0xFFFF)});
            }
        }
        return true;
    }
    // Reached only for a kind without a row in the table.
    return false;
}

bool CRecorder::Mapping(EMappingRecord kind, int x, int y) {
    if (m_bEnhanced) {
        const uint32_t type = kind == EMappingRecord::eWindowOrg     ? EMR_SETWINDOWORGEX
                              : kind == EMappingRecord::eWindowExt   ? EMR_SETWINDOWEXTEX
                              : kind == EMappingRecord::eViewportOrg ? EMR_SETVIEWPORTORGEX
                                                                     : EMR_SETVIEWPORTEXTEX;
        Emf(type, {x, y});
        return true;
    }
    if (!Fits16(x) || !Fits16(y)) return false;
    const uint16_t function = kind == EMappingRecord::eWindowOrg     ? META_SETWINDOWORG
                              : kind == EMappingRecord::eWindowExt   ? META_SETWINDOWEXT
                              : kind == EMappingRecord::eViewportOrg ? META_SETVIEWPORTORG
                                                                     : META_SETVIEWPORTEXT;
    Wmf(function, {y, x});
    return true;
}

// The two formats need different inputs: the enhanced one uses `origin`, which must already be the
// moved origin, and the Windows one uses only the offsets.
bool CRecorder::OffsetOrigin(bool window, int dx, int dy, POINT origin) {
    if (m_bEnhanced) {
        // The format has no offset record: the new origin instead.
        return Mapping(window ? EMappingRecord::eWindowOrg : EMappingRecord::eViewportOrg, origin.x, origin.y);
    }
    if (!Fits16(dx) || !Fits16(dy)) return false;
    Wmf(window ? META_OFFSETWINDOWORG : META_OFFSETVIEWPORTORG, {dy, dx});
    return true;
}

bool CRecorder::ScaleExtent(bool window, int xNum, int xDenom, int yNum, int yDenom) {
    if (m_bEnhanced) {
        Emf(window ? EMR_SCALEWINDOWEXTEX : EMR_SCALEVIEWPORTEXTEX, {xNum, xDenom, yNum, yDenom});
        return true;
    }
    for (int v : {xNum, xDenom, yNum, yDenom}) {
        if (!Fits16(v)) return false;
    }
    // The reversed order puts the y pair first and each denominator before its numerator.
    Wmf(window ? META_SCALEWINDOWEXT : META_SCALEVIEWPORTEXT, {yDenom, yNum, xDenom, xNum});
    return true;
}

bool CRecorder::WorldTransform(const XFORM& xf, DWORD mode) {
    if (!m_bEnhanced) return false;
    std::vector<uint8_t> f;
    // The bits of each float are stored unchanged, in the order of the XFORM fields.
    for (FLOAT v : {xf.eM11, xf.eM12, xf.eM21, xf.eM22, xf.eDx, xf.eDy}) Put32(f, std::bit_cast<uint32_t>(v));
    // Mode 0 stands for replacing the transform. Other modes are written after the matrix and tell
    // the player how to combine it.
    if (mode == 0) {
        EmfRecord(EMR_SETWORLDTRANSFORM, f);
    } else {
        Put32(f, mode);
        EmfRecord(EMR_MODIFYWORLDTRANSFORM, f);
    }
    return true;
}

bool CRecorder::MiterLimit(float limit) {
    if (!m_bEnhanced) return false;
    // Through uint32_t to get the float's bits, then widened, as Emf takes its fields as int64_t.
    Emf(EMR_SETMITERLIMIT, {int64_t(std::bit_cast<uint32_t>(limit))});
    return true;
}

bool CRecorder::BrushOrigin(int x, int y) {
    if (!m_bEnhanced) return false;
    Emf(EMR_SETBRUSHORGEX, {x, y});
    return true;
}

// Follows the path through its states, none, open, closed and back to none, and refuses a call
// that doesn't fit the present one. So the recording holds no path record that a player would meet
// in the wrong state.
bool CRecorder::Path(EPathRecord kind, int mode) {
    if (!m_bEnhanced) return false;
    const bool open = m_ePath == EPathState::eOpen, closed = m_ePath == EPathState::eClosed;
    switch (kind) {
    // Allowed in any state: a new path replaces one that is open or closed. Its box must start
    // empty, or points of the last path would count.
    case EPathRecord::eBegin:
        m_ePath = EPathState::eOpen;
        m_bHavePathBounds = false;
        Emf(EMR_BEGINPATH, {});
        return true;
    case EPathRecord::eEnd:
        if (!open) return false;
        m_ePath = EPathState::eClosed;
        Emf(EMR_ENDPATH, {});
        return true;
    // Also allowed in any state, even without a path.
    case EPathRecord::eAbort:
        m_ePath = EPathState::eNone;
        Emf(EMR_ABORTPATH, {});
        return true;
    case EPathRecord::eCloseFigure:
        if (!open) return false;
        Emf(EMR_CLOSEFIGURE, {});
        return true;
    case EPathRecord::eFlatten:
    case EPathRecord::eWiden:
        // These change the path but don't use it up, so it stays closed and can still be stroked,
        // filled or made into a clip.
        if (!closed) return false;
        Emf(kind == EPathRecord::eFlatten ? EMR_FLATTENPATH : EMR_WIDENPATH, {});
        return true;
    case EPathRecord::eSelectClip:
        // The combine modes are consecutive values, so a range test is enough. The clip uses the
        // path up.
        if (!closed || mode < RGN_AND || mode > RGN_COPY) return false;
        m_ePath = EPathState::eNone;
        Emf(EMR_SELECTCLIPPATH, {mode});
        return true;
    default: {
        // Stroking and filling use the path up; the record carries its bounds.
        if (!closed) return false;
        m_ePath = EPathState::eNone;
        const uint32_t type = kind == EPathRecord::eStroke ? EMR_STROKEPATH
                              : kind == EPathRecord::eFill ? EMR_FILLPATH
                                                           : EMR_STROKEANDFILLPATH;
        const double* b = m_aPathBox;
        // The box was gathered by Grow between begin and end. A path to which nothing was added is
        // written with the empty rectangle.
        if (m_bHavePathBounds) {
            Emf(type, {RecordPixel(b[0]), RecordPixel(b[1]), RecordPixel(b[2]), RecordPixel(b[3])});
        } else {
            Emf(type, {0, 0, -1, -1});
        }
        return true;
    }
    }
}

bool CRecorder::ClipRect(bool exclude, int left, int top, int right, int bottom) {
    if (m_bEnhanced) {
        Emf(exclude ? EMR_EXCLUDECLIPRECT : EMR_INTERSECTCLIPRECT, {left, top, right, bottom});
        return true;
    }
    for (int v : {left, top, right, bottom}) {
        if (!Fits16(v)) return false;
    }
    Wmf(exclude ? META_EXCLUDECLIPRECT : META_INTERSECTCLIPRECT, {bottom, right, top, left});
    return true;
}

bool CRecorder::OffsetClip(int dx, int dy) {
    if (m_bEnhanced) {
        Emf(EMR_OFFSETCLIPRGN, {dx, dy});
        return true;
    }
    if (!Fits16(dx) || !Fits16(dy)) return false;
    Wmf(META_OFFSETCLIPRGN, {dy, dx});
    return true;
}

bool CRecorder::SelectClip(HRGN region, int mode) {
    // Windows metafiles would need a region object of their own.
    if (!m_bEnhanced || mode < RGN_AND || mode > RGN_COPY) return false;
    std::vector<uint8_t> f;
    if (!region) {
        // Only a copy of nothing means something: the clip goes.
        if (mode != RGN_COPY) return false;
        // A size of 0 tells the player that no region follows.
        Put32(f, 0), Put32(f, uint32_t(mode));
        EmfRecord(EMR_EXTSELECTCLIPRGN, f);
        return true;
    }
    // The first call asks only for the size, the second fills the buffer. A different result the
    // second time refuses the call, so a half-filled region is never recorded.
    const DWORD bytes = GetRegionData(region, 0, nullptr);
    // The header of region data alone takes 32 bytes, so less than that is a failure. The upper
    // limit leaves room for the record's own fields in 32 bits.
    if (bytes < 32 || bytes > 0x7FFF0000) return false;
    std::vector<uint8_t> data(bytes);
    if (GetRegionData(region, bytes, reinterpret_cast<RGNDATA*>(data.data())) != bytes) return false;
    Put32(f, bytes), Put32(f, uint32_t(mode));
    f.insert(f.end(), data.begin(), data.end());
    EmfRecord(EMR_EXTSELECTCLIPRGN, f);
    return true;
}

void CRecorder::SaveDC() {
    if (m_bEnhanced) {
        Emf(EMR_SAVEDC, {});
    } else {
        Wmf(META_SAVEDC, {});
    }
}

// Either a negative level, relative to the present one, or an absolute one can be written: -1
// becomes 0xFFFF in a Windows metafile and 0xFFFFFFFF in an enhanced one.
void CRecorder::RestoreDC(int level) {
    if (m_bEnhanced) {
        Emf(EMR_RESTOREDC, {level});
    } else {
        Wmf(META_RESTOREDC, {level});
    }
}

// The creation record of an object at handle-table index `index`.
bool CRecorder::Create(CObject& object, uint32_t index) {
    // Only the enhanced format stores `index` in the record. In a Windows metafile the player puts
    // a new object in its lowest free slot, so the choice of slot in Select must follow the same
    // rule.
    switch (object.Type()) {
    case OBJ_PEN:
    case OBJ_EXTPEN: {
        const CPen& pen = static_cast<const CPen&>(object);
        // An extended pen is reduced to a simple one here. The width is limited to 0x7FFF so that
        // it stays positive as a signed word, and the 0 after it is the unused y of the width.
        if (!m_bEnhanced) {
            // The format's pens are the simple ones: style and width only.
            Wmf(META_CREATEPENINDIRECT, {int(pen.m_nStyle & 0xFFFF), int(std::min<DWORD>(pen.m_nWidth, 0x7FFF)), 0,
                                         int(pen.m_crColour & 0xFFFF), int(pen.m_crColour >> 16)});
            return true;
        }
        if (object.Type() == OBJ_PEN) {
            Emf(EMR_CREATEPEN, {index, pen.m_nStyle, pen.m_nWidth, 0, pen.m_crColour});
            return true;
        }
        std::vector<uint8_t> f;
        // The four zeros after the index are the offsets and sizes of a pattern bitmap, of which
        // there is none. The last field is the number of user style entries, which follow it.
        for (uint32_t v : {index, 0u, 0u, 0u, 0u, uint32_t(pen.m_nStyle), uint32_t(pen.m_nWidth),
                           uint32_t(pen.m_nBrushStyle), uint32_t(pen.m_crColour), uint32_t(pen.m_nHatch),
                           uint32_t(pen.m_aUserStyle.size())}) {
            Put32(f, v);
        }
        for (DWORD d : pen.m_aUserStyle) Put32(f, d);
        EmfRecord(EMR_EXTCREATEPEN, f);
        return true;
    }
    case OBJ_BRUSH: {
        const CBrush& brush = static_cast<const CBrush&>(object);
        const LOGBRUSH& lb = brush.m_oLog;
        // Solid, empty and hatched brushes fit in a few fields. The others need their bitmap in
        // the record, which CreatePattern takes care of.
        if (lb.lbStyle != BS_SOLID && lb.lbStyle != BS_NULL && lb.lbStyle != BS_HATCHED) {
            return CreatePattern(brush, index);
        }
        if (m_bEnhanced) {
            // lbHatch is as wide as a pointer, the field is 32 bits, so it is cut to that first.
            Emf(EMR_CREATEBRUSHINDIRECT, {index, lb.lbStyle, lb.lbColor, int64_t(uint32_t(lb.lbHatch))});
        } else {
            Wmf(META_CREATEBRUSHINDIRECT,
                {int(lb.lbStyle), int(lb.lbColor & 0xFFFF), int(lb.lbColor >> 16), int(lb.lbHatch & 0xFFFF)});
        }
        return true;
    }
    case OBJ_FONT: {
        const CFont& font = static_cast<const CFont&>(object);
        // A stock font is described through its id; for other fonts the stored description is
        // used.
        const LOGFONTW lf = font.m_nStockId >= 0 ? StockFontLog(font.m_nStockId) : font.m_oLog;
        if (m_bEnhanced) {
            std::vector<uint8_t> f;
            Put32(f, index);
            for (LONG v : {lf.lfHeight, lf.lfWidth, lf.lfEscapement, lf.lfOrientation, lf.lfWeight}) {
                Put32(f, uint32_t(v));
            }
            f.insert(f.end(), {lf.lfItalic, lf.lfUnderline, lf.lfStrikeOut, lf.lfCharSet, lf.lfOutPrecision,
                               lf.lfClipPrecision, lf.lfQuality, lf.lfPitchAndFamily});
            // The whole face array is written, with what follows its terminator, as the field has
            // a fixed length.
            for (int i = 0; i < LF_FACESIZE; ++i) Put16(f, uint16_t(lf.lfFaceName[i]));
            EmfRecord(EMR_EXTCREATEFONTINDIRECTW, f);
            return true;
        }
        // The five sizes and angles are single words in this format; a font with a larger one is
        // refused before a word is written.
        for (LONG v : {lf.lfHeight, lf.lfWidth, lf.lfEscapement, lf.lfOrientation, lf.lfWeight}) {
            if (!Fits16(v)) return false;
        }
        std::vector<uint16_t> w = {uint16_t(lf.lfHeight), uint16_t(lf.lfWidth), uint16_t(lf.lfEscapement),
                                   uint16_t(lf.lfOrientation), uint16_t(lf.lfWeight)};
        const uint8_t bytes[8] = {lf.lfItalic,      lf.lfUnderline,     lf.lfStrikeOut, lf.lfCharSet,
                                  lf.lfOutPrecision, lf.lfClipPrecision, lf.lfQuality,   lf.lfPitchAndFamily};
        // The eight byte fields go in pairs, the first of each pair in the low half.
        for (int i = 0; i < 8; i += 2) w.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
        // The face in 32 bytes of the ANSI code page, as the "A" calls take it, NUL-terminated.
        uint8_t face[32] = {};
        size_t units = 0;
        while (units < LF_FACESIZE && lf.lfFaceName[units]) ++units;
        char ansi[2 * LF_FACESIZE] = {};
        // An empty name or a failed conversion leaves `face` all zero, and the font is recorded
        // without a name.
        const int n = units ? WideCharToMultiByte(CP_ACP, 0, lf.lfFaceName, int(units), ansi, int(sizeof ansi), nullptr,
                                                  nullptr)
                            : 0;
        // A double-byte character is not cut at the end.
        int keep = 0;
        while (keep < n) {
            const int step = IsDBCSLeadByteEx(GetSystemACP(), BYTE(ansi[keep])) ? 2 : 1;
            // At most 31 bytes are kept, so the last of the 32 stays 0. With 30 bytes kept and a
            // two-byte character next, 32 would be needed, and the name ends at 30.
            if (keep + step > 31) break;
            keep += step;
        }
        std::memcpy(face, ansi, size_t(keep));
        for (int i = 0; i < 32; i += 2) w.push_back(uint16_t(face[i] | face[i + 1] << 8));
        WmfRecord(META_CREATEFONTINDIRECT, w);
        return true;
    }
    case OBJ_PAL:
        return CreatePalette(static_cast<const CPalette&>(object), index);
    default:
        return false;
    }
}

// Writes the creation record the first time an object is selected and then the selection. Later
// selections find the object's slot and write only the second record.
bool CRecorder::Select(CObject& object) {
    const DWORD type = object.Type();
    if (type != OBJ_PEN && type != OBJ_EXTPEN && type != OBJ_BRUSH && type != OBJ_FONT && type != OBJ_PAL) {
        return false;
    }
    // Stock objects have their own indices in enhanced metafiles.
    const int stock = m_bEnhanced ? StockId(object) : -1;
    if (stock >= 0 && stock != kDefaultBitmapStock) {
        // The high bit marks a stock index and keeps it apart from the handle-table indices.
        Emf(type == OBJ_PAL ? EMR_SELECTPALETTE : EMR_SELECTOBJECT, {int64_t(0x80000000u | uint32_t(stock))});
        return true;
    }
    size_t slot = m_aSlots.size();
    for (size_t i = 0; i < m_aSlots.size(); ++i) {
        if (m_aSlots[i].hObject == object.Handle()) {
            slot = i;
            break;
        }
    }
    if (slot == m_aSlots.size()) {
        // Lowest free index, as the handle table the players fill.
        for (slot = 0; slot < m_aSlots.size() && m_aSlots[slot].hObject; ++slot) {
        }
        // The header stores the table's size in 16 bits. Enhanced metafiles count one entry more
        // than there are slots, so their limit is one lower: 0xFFFE slots and the extra entry make
        // 0xFFFF.
        const size_t limit = m_bEnhanced ? 0xFFFE : 0xFFFF;
        if (slot >= limit) return false;
        // Index 0 of an enhanced metafile's table is the metafile itself, so slot 0 has index 1.
        // Windows metafiles count from 0.
        const uint32_t index = uint32_t(m_bEnhanced ? slot + 1 : slot);
        // The slot is taken only after the creation record is written. A refused object leaves the
        // table, and with it the indices of later objects, unchanged.
        if (!Create(object, index)) return false;
        if (slot == m_aSlots.size()) m_aSlots.emplace_back();
        m_aSlots[slot].hObject = object.Handle();
        // The peak goes into the header and never falls, because the player needs a table for the
        // largest number of slots in use at one time.
        m_nPeakSlots = std::max(m_nPeakSlots, m_aSlots.size());
    }
    if (m_bEnhanced) {
        Emf(type == OBJ_PAL ? EMR_SELECTPALETTE : EMR_SELECTOBJECT, {int64_t(slot + 1)});
    } else {
        Wmf(type == OBJ_PAL ? META_SELECTPALETTE : META_SELECTOBJECT, {int(slot)});
    }
    return true;
}

void CRecorder::Deleted(const CObject& object) {
    for (size_t i = 0; i < m_aSlots.size(); ++i) {
        if (m_aSlots[i].hObject != object.Handle()) continue;
        // The freed slot is the next one Select may hand out, just as the player's entry is free
        // after the delete record. The record must therefore be written for each object that had a
        // slot.
        m_aSlots[i].hObject = nullptr;
        if (m_bEnhanced) {
            Emf(EMR_DELETEOBJECT, {int64_t(i + 1)});
        } else {
            // The index is that of the slot, so it has to be written before the empty slots at the
            // end are dropped below. Dropping them changes no index still in use: of A, B, C,
            // deleting B keeps three slots, and deleting C then leaves one.
            Wmf(META_DELETEOBJECT, {int(i)});
        }
        while (!m_aSlots.empty() && !m_aSlots.back().hObject) m_aSlots.pop_back();
        return;
    }
}

// The file is opened when recording starts, so a bad path fails at once and not on close. The
// contents are written by Finish.
bool CRecorder::BeginFile(const char* path) {
    m_pFile = std::make_unique<CFileReplacement>();
    if (m_pFile->Begin(path)) return true;
    m_pFile.reset();
    return false;
}

// A null frame is remembered as such, and EmfBytes then works one out from the bounds. The
// reference is also used by Text for its scales, so this must come before the first text call.
void CRecorder::SetHeader(const SScreenProfile& reference, const RECT* frame, const std::u16string& description) {
    m_oReference = reference;
    m_bFrame = frame != nullptr;
    if (frame) m_rFrame = *frame;
    m_sDescription = description;
}

// Puts the 18-byte header before the records and the 6-byte end record after them. The header can
// be written only now, since it holds the final size, the table size and the longest record.
std::vector<uint8_t> CRecorder::WmfBytes() const {
    std::vector<uint8_t> out;
    out.reserve(18 + m_aRecords.size() + 6);
    // A file holds the memory form, as the interface writes its own: readers refuse the disk type.
    Put16(out, 1);
    // The header's own size in words, for its 18 bytes.
    Put16(out, 9);
    Put16(out, 0x0300);
    // The whole size in words, too: an empty recording has 18 + 6 = 24 bytes and gives 12.
    Put32(out, uint32_t((18 + m_aRecords.size() + 6) / 2));
    Put16(out, uint32_t(m_nPeakSlots));
    Put32(out, m_nMaxRecordWords);
    Put16(out, 0);
    out.insert(out.end(), m_aRecords.begin(), m_aRecords.end());
    // The end record has no parameters, so it is three words long: two for the size and one for
    // the function.
    Put32(out, 3);
    Put16(out, META_EOF);
    return out;
}

std::vector<uint8_t> CRecorder::EmfBytes() const {
    // Bounds inclusive in device pixels; nothing drawn gives an empty rectangle.
    auto round = [](double v) {
        // Limited before the conversion, as in Points, so bounds far outside the 32-bit range stay
        // defined.
        return LONG(std::max<double>(INT32_MIN, std::min<double>(INT32_MAX, std::floor(v + 0.5))));
    };
    RECT bounds{0, 0, -1, -1};
    if (m_bHaveBounds) bounds = RECT{round(m_fLeft), round(m_fTop), round(m_fRight), round(m_fBottom)};
    RECT frame = m_rFrame;
    if (!m_bFrame) {
        // From the bounds, through the reference device's size in millimetres.
        const SScreenProfile& r = m_oReference;
        // Hundredths of a millimetre for a pixel, the unit of the frame. With 1600 pixels on 400
        // mm this is 25, and a right edge at pixel 800 becomes 20000, or 200 mm.
        const double kx = r.nWidth > 0 ? 100.0 * r.nWidthMM / r.nWidth : 0;
        const double ky = r.nHeight > 0 ? 100.0 * r.nHeightMM / r.nHeight : 0;
        frame = m_bHaveBounds ? RECT{round(bounds.left * kx), round(bounds.top * ky), round(bounds.right * kx),
                                     round(bounds.bottom * ky)}
                              : RECT{0, 0, -1, -1};
    }
    // The bytes written below before the description. It is also the description's offset, so it
    // must change along with the fields.
    constexpr size_t kHeader = 108;
    const size_t descriptionBytes = (m_sDescription.size() * 2 + 3) / 4 * 4;
    const size_t headerSize = kHeader + descriptionBytes;
    // Five 32-bit fields, among them the size repeated at the end, and four bytes for each palette
    // entry.
    const size_t eofSize = 20 + 4 * m_aPalette.size();
    const size_t total = headerSize + m_aRecords.size() + eofSize;
    std::vector<uint8_t> out;
    out.reserve(total);
    Put32(out, EMR_HEADER);
    Put32(out, uint32_t(headerSize));
    for (LONG v : {bounds.left, bounds.top, bounds.right, bounds.bottom}) Put32(out, uint32_t(v));
    for (LONG v : {frame.left, frame.top, frame.right, frame.bottom}) Put32(out, uint32_t(v));
    Put32(out, ENHMETA_SIGNATURE);
    Put32(out, 0x10000);
    Put32(out, uint32_t(total));
    // m_nRecords counts what was added while recording; the header and the end record make two
    // more.
    Put32(out, m_nRecords + 2);
    // One more than the slots, for the reserved index 0.
    Put16(out, uint32_t(m_nPeakSlots + 1));
    Put16(out, 0);
    // Counted in UTF-16 units, with the terminators that are part of the text.
    Put32(out, uint32_t(m_sDescription.size()));
    Put32(out, m_sDescription.empty() ? 0 : uint32_t(kHeader));
    Put32(out, uint32_t(m_aPalette.size()));
    Put32(out, uint32_t(m_oReference.nWidth));
    Put32(out, uint32_t(m_oReference.nHeight));
    Put32(out, uint32_t(m_oReference.nWidthMM));
    Put32(out, uint32_t(m_oReference.nHeightMM));
    Put32(out, 0);  // no pixel format
    Put32(out, 0);
    Put32(out, 0);  // no OpenGL
    // The same size in micrometres: 400 mm is 400000.
    Put32(out, uint32_t(m_oReference.nWidthMM * 1000));
    Put32(out, uint32_t(m_oReference.nHeightMM * 1000));
    for (char16_t c : m_sDescription) Put16(out, c);
    while (out.size() < headerSize) out.push_back(0);
    out.insert(out.end(), m_aRecords.begin(), m_aRecords.end());
    Put32(out, EMR_EOF);
    Put32(out, uint32_t(eofSize));
    Put32(out, uint32_t(m_aPalette.size()));
    // The palette starts after the end record's first four fields, 16 bytes from its start.
    Put32(out, m_aPalette.empty() ? 0 : 16);
    for (const PALETTEENTRY& e : m_aPalette) out.insert(out.end(), {e.peRed, e.peGreen, e.peBlue, e.peFlags});
    // The size is repeated as the last field, so a reader can find the start of this record from
    // the end of the data.
    Put32(out, uint32_t(eofSize));
    return out;
}

// An empty result means failure, as even a recording without calls has a header and an end record.
// The closing functions rely on this.
std::vector<uint8_t> CRecorder::Finish() {
    std::vector<uint8_t> bytes;
    try {
        bytes = m_bEnhanced ? EmfBytes() : WmfBytes();
    } catch (const std::bad_alloc&) {
        return {};
    }
    if (m_pFile) {
        // Commit is tried only after a complete write. If either fails the result is empty, so the
        // caller gets no metafile although the bytes were built.
        const bool written = m_pFile->Write(bytes.data(), bytes.size()) && m_pFile->Commit();
        m_pFile.reset();
        if (!written) return {};
    }
    return bytes;
}

void RecordDeletion(const CObject& object) {
    // An object may have been selected into several recordings, so each one is told. Deleted does
    // nothing in those that have no slot for it.
    for (CRecorder* recorder : Recorders()) recorder->Deleted(object);
}

}  // namespace gdi

using namespace gdi;

namespace {

// The recording context of a handle, and its recorder.
CDC* FindRecordingDC(HDC hdc, bool enhanced) {
    CDC* dc = FindDC(hdc);
    // The format must match as well, so closing an enhanced recording with CloseMetaFile finds
    // nothing and leaves the recording open.
    return dc && dc->m_pRecorder && dc->m_pRecorder->Enhanced() == enhanced ? dc : nullptr;
}

HDC NewRecordingDC(bool enhanced, const char* path) {
    auto recorder = std::make_shared<CRecorder>(enhanced);
    // The file comes before the context: when it can't be opened there is no context to undo, and
    // the recorder goes with its last reference.
    if (path && !recorder->BeginFile(path)) return nullptr;
    const HDC hdc = NewContext(EDeviceKind::eMetafile, enhanced ? OBJ_ENHMETADC : OBJ_METADC);
    CDC* dc = FindDC(hdc);
    if (!dc) return nullptr;
    dc->m_pRecorder = recorder;
    return hdc;
}

// The recording's bytes (empty when its file could not be written); the context goes either way.
std::vector<uint8_t> CloseRecordingDC(HDC hdc, bool enhanced) {
    CGdiLock lock;
    CDC* dc = FindRecordingDC(hdc, enhanced);
    if (!dc) return {};
    // Taken out of the context before the context is closed, since Finish still needs the recorder
    // after that.
    std::shared_ptr<CRecorder> recorder = std::move(dc->m_pRecorder);
    CloseContext(*dc);
    return recorder->Finish();
}

}  // namespace

HDC CreateMetaFileA(LPCSTR path) {
    CGdiLock lock;
    return NewRecordingDC(false, path);
}

HMETAFILE CloseMetaFile(HDC hdc) {
    // CloseRecordingDC takes the lock itself and has let it go by the time the bytes are turned
    // into a handle.
    const std::vector<uint8_t> bytes = CloseRecordingDC(hdc, false);
    if (bytes.empty()) return nullptr;
    return SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
}

HDC CreateEnhMetaFileA(HDC reference, LPCSTR path, const RECT* frame, LPCSTR description) {
    CGdiLock lock;
    // The reference context only has to exist. The sizes in the header come from the screen's
    // profile below.
    if (reference && !FindDC(reference)) return nullptr;
    // "application\0picture\0\0": both strings and their terminators.
    std::u16string text;
    if (description) {
        // Stops at the first of two zeros in a row, so the text must end with two. For
        // "App\0Pic\0\0" n becomes 7, and n + 2 = 9 takes in both zeros at the end.
        size_t n = 0;
        while (description[n] || description[n + 1]) ++n;
        // In the ANSI code page, as every "A" call reads its text.
        const int units =
            n + 2 > size_t(INT32_MAX) ? 0 : MultiByteToWideChar(CP_ACP, 0, description, int(n + 2), nullptr, 0);
        // Covers a text too long for an int as well as a failed conversion. Both are found before
        // the recording context exists, so nothing has to be undone.
        if (units <= 0) return nullptr;
        text.resize(size_t(units));
        MultiByteToWideChar(CP_ACP, 0, description, int(n + 2), text.data(), units);
    }
    const HDC hdc = NewRecordingDC(true, path);
    if (!hdc) return nullptr;
    // Set before the handle is returned, so no call can be recorded without the reference sizes.
    FindDC(hdc)->m_pRecorder->SetHeader(Screen().oProfile, frame, text);
    return hdc;
}

HENHMETAFILE CloseEnhMetaFile(HDC hdc) {
    // The context is gone after this even when the bytes come back empty, so a failed close can't
    // be tried again with the same handle.
    const std::vector<uint8_t> bytes = CloseRecordingDC(hdc, true);
    if (bytes.empty()) return nullptr;
    return SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
}
