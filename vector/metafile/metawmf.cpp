/*
 * Turns the records of a metafile, one call each, into changes of the import's DC state, entries
 * in its object table, or shapes and bitmap placements. HandleWmfRecord picks a branch by function
 * number; state records write ctx->oDC, and the drawing records that follow are built from what it
 * then holds, so records have to be handled in file order. Parameters are read through CWmfRecord
 * after a check that the record holds the words in question. Paths are gathered in an SPointList
 * that is handed to a builder and freed here afterwards. Settings that hold for one shape, such as
 * a brush switched off, are put in the same DC state for the length of the builder call.
 */
#include "vector/metafile/metawmf.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "vector/common/CurveFitter.h"
#include "vector/metafile/metabitmap.h"
#include "vector/metafile/metarecord.h"
#include "vector/metafile/metashape.h"
#include "vector/metafile/metatext.h"

namespace {

// A DC field changed for one builder call and put back on every return.
template <typename T>
class CTemporary {
public:
    // The initialiser list copies the old value before the body overwrites the field. The field is
    // held by reference, so it has to outlive this object.
    CTemporary(T& field, T value) : m_rField(field), m_oSaved(field) { field = value; }
    ~CTemporary() { m_rField = m_oSaved; }
    // A copy would write the saved value back a second time, at the end of its own life.
    CTemporary(const CTemporary&) = delete;
    CTemporary& operator=(const CTemporary&) = delete;

private:
    T& m_rField;
    T m_oSaved;
};

constexpr uint32_t kBrushNull = 1;
constexpr uint32_t kBrushPattern = 3;
constexpr uint32_t kPenSolid = 0;
constexpr uint32_t kPenNull = 5;
// Sizes of the packed 16-bit structures, whose offsets SelectWmfObject and SelectFont read: a pen
// is style, two widths and a colour (2 + 2 + 2 + 4), a brush is style, colour and hatch (2 + 4 +
// 2), and a font is 18 bytes of fields and a 32-byte face name.
constexpr size_t kLogPen16Bytes = 10;
constexpr size_t kLogBrush16Bytes = 8;
constexpr size_t kLogFont16Bytes = 50;
constexpr size_t kInfoHeaderBytes = 40;

// The path list goes to the builder, which empties it unless it ran out of
// memory; whatever is left is freed here.
int BuildPath(SMetaImportContext* ctx, SPointList* path, bool closed, UINT name) {
    int result = BuildPolyShape(&ctx->oDC, ctx, path, closed, name);
    PointListFree<SPathNode>(path);
    return result;
}

// An open line with the brush off, as lines and pixels are drawn.
int BuildOpenLine(SMetaImportContext* ctx, double x0, double y0, double x1, double y1, UINT name) {
    SPointList path;
    if (!AppendLinePath(x0, y0, x1, y1, &path)) {
        // BuildPath, which frees the list on the normal way, is not reached from here.
        PointListFree<SPathNode>(&path);
        return 0;
    }
    // Lives until the builder has returned, so the shape is built with the null brush and the DC's
    // own brush style is back before the next record.
    CTemporary<uint32_t> brush(ctx->oDC.nBrushStyle, kBrushNull);
    return BuildPath(ctx, &path, false, name);
}

// Point i is the word pair at first + 2i (x) and first + 2i + 1 (y). Both callers check beforehand
// that the record holds the whole range.
std::vector<POINTS> ReadPoints(const CWmfRecord& r, uint32_t first, uint32_t count) {
    std::vector<POINTS> points(count);
    for (uint32_t i = 0; i < count; ++i) points[i] = {r.S(first + 2 * i), r.S(first + 2 * i + 1)};
    return points;
}

// One figure's points onto `path`; the nodes added. A polygon fitted into
// curves gets its closing edge rasterised too.
uint32_t AddFigure(SMetaImportContext* ctx, const std::vector<POINTS>& points, bool polygon, SPointList* path) {
    SPointList list;
    const int32_t n = int32_t(points.size());
    if (ctx->bFitCurves) {
        RasterisePolyline16(&list, points.data(), n);
        // front() and back() need at least one point: HandlePoly comes here with two or more, and
        // HandlePolyPolygon skips empty figures.
        const POINTS& a = points.front();
        const POINTS& b = points.back();
        // Points (0, 0), (10, 0), (10, 10) get the extra edge from (10, 10) back to (0, 0). A
        // polygon that repeats its first point at the end is closed already and gets none.
        if (polygon && (a.x != b.x || a.y != b.y)) {
            const POINTS edge[2] = {b, a};
            RasterisePolyline16(&list, edge, 2);
        }
    } else {
        AddVertices16(&list, points.data(), n);
    }
    // The path may already hold earlier figures of a polypolygon, so this figure's share is a
    // difference: 5 nodes before and 9 after make 4.
    const uint32_t before = PointListCount(path);
    const uint32_t after = ctx->bFitCurves ? FitPointsToPath(path, &list) : PointsToPath(path, &list);
    PointListFree<SPointNode>(&list);
    // A count that did not grow, 0 included, gives 0; the unsigned subtraction would wrap to a
    // huge number.
    return after > before ? after - before : 0;
}

// Word 0 is the point count and the pairs start at word 1, so three points need seven words. A
// count of zero or less, or one the record is too short for, skips the record and the import goes
// on.
int HandlePoly(SMetaImportContext* ctx, const CWmfRecord& r, bool polygon) {
    if (!r.Has(1)) return 1;
    const int32_t n = r.S(0);
    if (n <= 0 || !r.Has(1 + 2 * uint64_t(n))) return 1;
    SPointList path;
    // One point has no length to draw, so it becomes a horizontal line one unit long around it:
    // (5, 7) runs from (4.5, 7) to (5.5, 7).
    const bool made = n == 1 ? AppendLinePath(r.S(1) - 0.5, r.S(2), r.S(1) + 0.5, r.S(2), &path) != 0
                             : AddFigure(ctx, ReadPoints(r, 1, uint32_t(n)), polygon, &path) != 0;
    if (!made) {
        PointListFree<SPathNode>(&path);
        return 0;
    }
    if (polygon) return BuildPath(ctx, &path, true, kIdsPolygon);
    CTemporary<uint32_t> brush(ctx->oDC.nBrushStyle, kBrushNull);
    return BuildPath(ctx, &path, false, kIdsPolyline);
}

// Word 0 is the number of polygons, then comes one point count for each, then the points of all of
// them in a row. Two polygons of 3 and 4 points have counts in words 1 and 2 and points from word
// 3, 17 words in all. The full length is checked before a point is read.
int HandlePolyPolygon(SMetaImportContext* ctx, const CWmfRecord& r) {
    if (!r.Has(1)) return 1;
    const int32_t n = r.S(0);
    if (n <= 0 || !r.Has(1 + uint64_t(n))) return 1;
    uint64_t total = 0;
    for (int32_t i = 0; i < n; ++i) total += r.U(1 + i);
    if (!r.Has(1 + uint64_t(n) + 2 * total)) return 1;
    std::unique_ptr<uint32_t[]> sizes(new (std::nothrow) uint32_t[size_t(n) + 1]());
    if (!sizes) return 1;
    SPointList path;
    uint32_t k = 1 + uint32_t(n);
    uint32_t figures = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t count = r.U(1 + i);
        // An empty polygon has no points to step over and takes no slot in sizes: counts 3, 0, 4
        // leave two figures. The sizes are nodes added to the path, which after curve fitting can
        // differ from the record's point counts.
        if (count == 0) continue;
        // Kept whole: a fitted figure may pass 16 bits of nodes.
        sizes[figures++] = AddFigure(ctx, ReadPoints(r, k, count), true, &path);
        k += 2 * count;
    }
    int result = BuildPolyPolyShape(&ctx->oDC, ctx, &path, true, kIdsPolyPolygon, figures, sizes.get());
    PointListFree<SPathNode>(&path);
    return result;
}

// A packed DIB at parameter word `k`, handed over in an aligned copy; one
// that does not fit the record is refused by the placement.
int HandleBitmap(SMetaImportContext* ctx, const CWmfRecord& r, uint32_t k, int32_t srcX, int32_t srcY, int32_t x,
                 int32_t y, int32_t width, int32_t height) {
    const size_t available = r.BytesFrom(k);
    if (available < kInfoHeaderBytes) return 1;
    std::unique_ptr<uint8_t[]> dib(new (std::nothrow) uint8_t[available]);
    if (!dib) return 0;
    std::memcpy(dib.get(), r.Bytes(k), available);
    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.get());
    const uint64_t header = uint64_t(info->bmiHeader.biSize) + DibPaletteBytes(&info->bmiHeader);
    // The split between header and pixels is held inside the copy: with 100 bytes there and a
    // header claiming 1064, all 100 count as header and 0 bytes of pixels are passed on.
    const uint64_t infoBytes = header < available ? header : available;
    const int32_t source[2] = {srcX, srcY};
    const int32_t origin[2] = {x, y};
    const int32_t size[2] = {width, height};
    // The copy is freed when this function returns, so the pointers handed over hold good for the
    // length of the call.
    return AddBitmapPlacement(&ctx->oDC, ctx, source, origin, size, info, infoBytes, dib.get() + infoBytes,
                              available - infoBytes);
}

// A pattern brush keeps its whole DIB, or nothing when the record cannot hold it.
int CreateDibPatternBrush(SMetaImportContext* ctx, const CWmfRecord& r) {
    // A brush that cannot be read still gets an entry, without data. The create records number
    // their objects by table slot, so leaving one out would shift the indexes of later objects.
    if (!r.Has(1) || r.U(0) != kBrushPattern || r.BytesFrom(2) < kInfoHeaderBytes)
        return AddMetaObject(nullptr, kMetaObjBrush, ctx, 0);
    const uint8_t* at = r.Bytes(2);
    // The fields are loaded byte by byte, as the record's bytes need not be aligned for the
    // structure.
    BITMAPINFOHEADER header{};
    header.biSize = LoadLE32(at);
    header.biWidth = int32_t(LoadLE32(at + 4));
    header.biHeight = int32_t(LoadLE32(at + 8));
    header.biBitCount = LoadLE16(at + 14);
    header.biClrUsed = LoadLE32(at + 32);
    // A negative height marks a top-down DIB. It is widened before the sign is turned, since
    // -2147483648 has no positive counterpart in 32 bits.
    const uint64_t rows = header.biHeight < 0 ? -int64_t(header.biHeight) : int64_t(header.biHeight);
    const uint64_t size = uint64_t(header.biSize) + DibPaletteBytes(&header) + uint64_t(DibRowBytes(&header)) * rows;
    // The size is worked out from the record's own header, so it is held against the bytes really
    // there before anything is allocated or copied.
    if (size == 0 || size < kInfoHeaderBytes || size > r.BytesFrom(2))
        return AddMetaObject(nullptr, kMetaObjBrush, ctx, 0);
    uint8_t* data = new (std::nothrow) uint8_t[size_t(size)];
    if (!data) return 0;
    std::memcpy(data, at, size_t(size));
    return AddMetaObject(data, kMetaObjDibPatternBrush, ctx, 0);
}

// Allocates the full structure size whatever the record holds, because selection later reads at
// fixed offsets. A pen record of 6 bytes gives style and widths, and its colour reads as 0, black.
// The buffer is handed to the object table and is not freed here.
int AddWithData(SMetaImportContext* ctx, const CWmfRecord& r, uint32_t kind, size_t size) {
    // Missing parameters read as zero rather than past the record.
    uint8_t* data = new (std::nothrow) uint8_t[size]();
    if (!data) return 0;
    const size_t available = r.BytesFrom(0);
    std::memcpy(data, r.Bytes(0), available < size ? available : size);
    return AddMetaObject(data, kind, ctx, 0);
}

// Character sets in which a character may take two bytes. A face name cut at a plain byte count
// could end in half a character there, so SelectFont copies it with CopyDbcsText.
bool IsDoubleByteCharset(BYTE charset) {
    return charset == 0x80 || charset == 0x81 || charset == 0x82 || charset == 0x86 || charset == 0x88;
}

// Reads the 50-byte font structure at fixed offsets; AddWithData made the buffer that long.
void SelectFont(SMetaDCState* dc, const uint8_t* f) {
    LOGFONTA& font = dc->oFont;
    font.lfCharSet = f[13];
    font.lfClipPrecision = f[15];
    font.lfEscapement = 0;
    std::memset(font.lfFaceName, 0, sizeof(font.lfFaceName));
    const char* face = reinterpret_cast<const char*>(f + 18);
    // The face name may fill all 32 bytes without a terminator, so the search stops there. At most
    // LF_FACESIZE - 1 characters are kept, and the zeroed field supplies the end.
    const int length = int(strnlen(face, 32));
    const int kept = length < LF_FACESIZE - 1 ? length : LF_FACESIZE - 1;
    if (IsDoubleByteCharset(font.lfCharSet)) {
        CCodePageScope codePage(font.lfCharSet);
        CopyDbcsText(font.lfFaceName, face, kept, font.lfCharSet);
    } else {
        std::memcpy(font.lfFaceName, face, size_t(kept));
    }
    font.lfPitchAndFamily = f[17];
    ApplyDefaultFace(&font);
    font.lfHeight = int16_t(LoadLE16(f));
    font.lfItalic = f[10];
    font.lfOrientation = 0;
    font.lfOutPrecision = f[14];
    font.lfQuality = f[16];
    font.lfStrikeOut = f[12];
    font.lfUnderline = f[11];
    font.lfWeight = int16_t(LoadLE16(f + 8));
    font.lfWidth = int16_t(LoadLE16(f + 2));
    // Measured while escapement and orientation are still 0, so the metrics are those of upright
    // text; the font's own angles go in afterwards.
    MeasureDCFont(dc);
    font.lfEscapement = int16_t(LoadLE16(f + 4));
    font.lfOrientation = int16_t(LoadLE16(f + 6));
}

void SelectWmfObject(SMetaImportContext* ctx, uint16_t index) {
    uint8_t* data = nullptr;
    uint32_t kind = kMetaObjNone;
    FindMetaObject(&data, &kind, index, ctx);
    // Entries made without data, such as palettes and regions, leave the DC as it is when
    // selected.
    if (!data) return;
    SMetaDCState& dc = ctx->oDC;
    switch (kind) {
    case kMetaObjPen: {
        dc.nPenStyle = LoadLE16(data);
        const int32_t wx = int16_t(LoadLE16(data + 2)), wy = int16_t(LoadLE16(data + 4));
        // Widths below 1 become 1, so a pen of width 0 or -3 draws one unit wide.
        dc.nPenWidthX = wx < 1 ? 1 : wx;
        dc.nPenWidthY = wy < 1 ? 1 : wy;
        dc.crPenColor = LoadLE32(data + 6);
        break;
    }
    case kMetaObjBrush:
        dc.nBrushStyle = LoadLE16(data);
        dc.crBrushColor = LoadLE32(data + 2);
        dc.nBrushHatch = int16_t(LoadLE16(data + 6));
        // Drops the DIB of a pattern brush selected earlier, which this brush does not use.
        dc.pPatternDIB = nullptr;
        break;
    case kMetaObjDibPatternBrush:
        dc.crBrushColor = 0;
        dc.nBrushHatch = 0;
        dc.nBrushStyle = kBrushPattern;
        // The DC gets the table's own pointer, not a copy; the bytes still belong to the object
        // table.
        dc.pPatternDIB = data;
        break;
    case kMetaObjFont:
        SelectFont(&dc, data);
        break;
    default:
        break;
    }
}

// The string follows its count and is padded to whole words, then come y and x. For 5 characters k
// is 4: the string fills words 1 to 3, y is word 4 and x word 5.
int HandleText(SMetaImportContext* ctx, const CWmfRecord& r) {
    if (!r.Has(1)) return 1;
    const uint32_t count = r.U(0);
    if (count == 0) return 1;
    const uint32_t k = (count + 1) / 2 + 1;
    if (!r.Has(uint64_t(k) + 2)) return 1;
    return BuildTextShape(&ctx->oDC, ctx, count, reinterpret_cast<const char*>(r.Bytes(1)), 0, r.S(k + 1), r.S(k),
                          kIdsText);
}

int HandleExtText(SMetaImportContext* ctx, const CWmfRecord& r) {
    if (!r.Has(4)) return 1;
    const uint32_t count = r.U(2);
    const uint32_t options = r.U(3);
    // Either of these option bits means that a rectangle of four words stands before the string,
    // which moves the text from word 4 to word 8.
    const uint32_t text = (options & 0x0006) ? 8 : 4;
    if (count == 0 || r.BytesFrom(text) < count) return 1;
    return BuildTextShape(&ctx->oDC, ctx, count, reinterpret_cast<const char*>(r.Bytes(text)), options, r.S(1),
                          r.S(0), kIdsText);
}

}  // namespace

int EnumWmfRecordProc(HDC /*hdc*/, HANDLETABLE* table, METARECORD* record, int objects, LPARAM lParam) {
    // EnumMetaFile stops on 0, so a failed record ends the enumeration.
    return HandleWmfRecord(reinterpret_cast<SMetaImportContext*>(lParam), table, objects, record);
}

int HandleWmfRecord(SMetaImportContext* ctx, HANDLETABLE* table, int objects, const METARECORD* record) {
    TickRecordProgress(ctx);
    if (!record) return 1;
    const CWmfRecord r(reinterpret_cast<const uint8_t*>(record));
    SMetaDCState& dc = ctx->oDC;
    switch (r.Function()) {
    // --- State ---
    case 0x001E:  // SAVEDC
        SaveDCState(ctx);
        break;
    case 0x0127:  // RESTOREDC
        if (r.Has(1)) RestoreDCState(ctx, r.S(0));
        break;
    case 0x0102:  // SETBKMODE
        if (r.Has(1)) dc.nBkMode = r.S(0);
        break;
    case 0x0103:  // SETMAPMODE
        if (!r.Has(1)) break;
        dc.nMapMode = r.S(0);
        ctx->wMapFlags |= kMetaMapSeen;
        break;
    case 0x0104:  // SETROP2
        if (r.Has(1)) dc.nROP2 = r.S(0);
        break;
    case 0x0106:  // SETPOLYFILLMODE
        if (r.Has(1)) dc.nPolyFillMode = r.S(0);
        break;
    case 0x0108:  // SETTEXTCHAREXTRA
        if (r.Has(1)) dc.nTextCharExtra = r.S(0);
        break;
    case 0x012E:  // SETTEXTALIGN
        if (r.Has(1)) dc.nTextAlign = r.U(0);
        break;
    case 0x0201:  // SETBKCOLOR
        if (r.Has(2)) dc.crBkColor = r.U32(0);
        break;
    case 0x0209:  // SETTEXTCOLOR
        if (r.Has(2)) dc.crTextColor = r.U32(0);
        break;
    case 0x020A:  // SETTEXTJUSTIFICATION
        if (!r.Has(2)) break;
        dc.nBreakCount = r.S(0);
        dc.nBreakExtra = r.S(1);
        break;
    case 0x020B:  // SETWINDOWORG (y, x)
        if (!r.Has(2)) break;
        dc.nWindowOrgY = r.S(0);
        dc.nWindowOrgX = r.S(1);
        ctx->wMapFlags |= kMetaMapSeen;
        break;
    case 0x020C:  // SETWINDOWEXT (y, x)
        if (!r.Has(2)) break;
        dc.nWindowExtY = r.S(0);
        dc.nWindowExtX = r.S(1);
        // The largest extents are tracked for each axis apart: (100, 400) followed by (300, 200)
        // leaves at least 300 and 400.
        if (r.S(1) > ctx->nMaxWindowExtX) ctx->nMaxWindowExtX = r.S(1);
        if (r.S(0) > ctx->nMaxWindowExtY) ctx->nMaxWindowExtY = r.S(0);
        ctx->wMapFlags |= kMetaMapSeen;
        break;
    case 0x0231:  // SETMAPPERFLAGS
        if (r.Has(2)) dc.dwMapperFlags = r.U32(0);
        break;
    // --- Objects ---
    case 0x02FA:  // CREATEPENINDIRECT
        return AddWithData(ctx, r, kMetaObjPen, kLogPen16Bytes);
    case 0x02FC:  // CREATEBRUSHINDIRECT
        return AddWithData(ctx, r, kMetaObjBrush, kLogBrush16Bytes);
    case 0x02FB:  // CREATEFONTINDIRECT
        return AddWithData(ctx, r, kMetaObjFont, kLogFont16Bytes);
    case 0x0142:  // DIBCREATEPATTERNBRUSH
        return CreateDibPatternBrush(ctx, r);
    case 0x00F8:  // CREATEBRUSH
    case 0x01F9:  // CREATEPATTERNBRUSH
        // Objects of which nothing is used still take an entry, which keeps later indexes in step
        // with the file.
        return AddMetaObject(nullptr, kMetaObjBrush, ctx, 0);
    case 0x00F7:  // CREATEPALETTE
        return AddMetaObject(nullptr, kMetaObjPalette, ctx, 0);
    case 0x02FD:  // CREATEBITMAPINDIRECT
    case 0x06FE:  // CREATEBITMAP
        return AddMetaObject(nullptr, kMetaObjBitmap, ctx, 0);
    case 0x06FF:  // CREATEREGION
        return AddMetaObject(nullptr, kMetaObjRegion, ctx, 0);
    case 0x01F0:  // DELETEOBJECT
        if (r.Has(1)) DeleteMetaObject(r.U(0), ctx);
        break;
    case 0x012D:  // SELECTOBJECT
        if (r.Has(1)) SelectWmfObject(ctx, r.U(0));
        break;

    // --- Clipping, on the play context ---
    case 0x012C:  // SELECTCLIPREGION
    case 0x0220:  // OFFSETCLIPRGN
    case 0x0415:  // EXCLUDECLIPRECT
    case 0x0416:  // INTERSECTCLIPRECT
        // A negative object count would turn into a huge unsigned one, so it is passed as 0.
        PlayMetaFileRecord(ctx->hPlayDC, table, record, objects < 0 ? 0 : UINT(objects));
        break;

    // --- Geometry ---
    case 0x0213: {  // LINETO (y, x)
        if (!r.Has(2)) break;
        double x0 = dc.dCurX, y0 = dc.dCurY, x1 = r.S(1), y1 = r.S(0);
        // The position moves before the shape is built and before the half-unit widening below, so
        // the next LINETO starts at the record's own end point.
        dc.dCurX = x1;
        dc.dCurY = y1;
        if (x0 == x1 && y0 == y1) x0 -= 0.5, x1 += 0.5;
        return BuildOpenLine(ctx, x0, y0, x1, y1, kIdsLine);
    }
    case 0x0325:  // POLYLINE
        return HandlePoly(ctx, r, false);
    case 0x0324:  // POLYGON
        return HandlePoly(ctx, r, true);
    case 0x0538:  // POLYPOLYGON
        return HandlePolyPolygon(ctx, r);
    case 0x041B:  // RECTANGLE (bottom, right, top, left)
        if (!r.Has(4)) break;
        return BuildRectangleShape(&dc, ctx, r.S(3), r.S(2), r.S(1), r.S(0), kIdsRectangle);
    case 0x0418:  // ELLIPSE
        if (!r.Has(4)) break;
        return BuildEllipseShape(&dc, ctx, r.S(3), r.S(2), r.S(1), r.S(0));
    case 0x061C:  // ROUNDRECT (corner height, corner width, bottom, right, top, left)
        if (!r.Has(6)) break;
        return BuildRoundRectShape(&dc, ctx, r.S(5), r.S(4), r.S(3), r.S(2), r.S(1), r.S(0));
    case 0x0817:  // ARC (y end, x end, y start, x start, bottom, right, top, left)
    case 0x0830:  // CHORD
    case 0x081A: {  // PIE
        if (!r.Has(8)) break;
        const int kind = r.Function() == 0x0817 ? kMetaArc : r.Function() == 0x0830 ? kMetaChord : kMetaPie;
        const double rect[4] = {double(r.S(7)), double(r.S(6)), double(r.S(5)), double(r.S(4))};
        const double start[2] = {double(r.S(3)), double(r.S(2))};
        const double end[2] = {double(r.S(1)), double(r.S(0))};
        return BuildArcShape(&dc, ctx, kind, rect, start, end);
    }
    case 0x061D: {  // PATBLT (rop, rop, height, width, y, x): the brush alone
        if (!r.Has(6)) break;
        const double x = r.S(5), y = r.S(4);
        CTemporary<uint32_t> pen(dc.nPenStyle, kPenNull);
        // The sums are made in double: x 32767 with width 10 gives 32777 instead of leaving the
        // 16-bit range.
        return BuildRectangleShape(&dc, ctx, x, y, x + r.S(3), y + r.S(2), kIdsPatternRect);
    }
    case 0x041F: {  // SETPIXEL (colour, y, x)
        if (!r.Has(4)) break;
        CTemporary<uint32_t> pen(dc.nPenStyle, kPenSolid);
        CTemporary<COLORREF> colour(dc.crPenColor, r.U32(0));
        const double x = r.S(3);
        // A pixel is drawn as a line one unit long centred on its x. Pen style and colour go back
        // to the DC's when the case ends.
        return BuildOpenLine(ctx, x - 0.5, r.S(2), x + 0.5, r.S(2), kIdsPixel);
    }

    // --- Text ---
    case 0x0521:  // TEXTOUT
        return HandleText(ctx, r);
    case 0x0A32:  // EXTTEXTOUT
        return HandleExtText(ctx, r);

    // --- Bitmaps ---
    case 0x0940:  // DIBBITBLT
        if (!r.Has(8)) break;
        // Words 0 and 1 are the raster operation, then come source y and x, height, width, and
        // destination y and x; the DIB starts at word 8.
        return HandleBitmap(ctx, r, 8, r.S(3), r.S(2), r.S(7), r.S(6), r.S(5), r.S(4));
    case 0x0B41:  // DIBSTRETCHBLT
        if (!r.Has(10)) break;
        // Words 2 and 3 hold the source height and width, which are not passed on; everything
        // after them sits two words later than in DIBBITBLT.
        return HandleBitmap(ctx, r, 10, r.S(5), r.S(4), r.S(9), r.S(8), r.S(7), r.S(6));
    case 0x0F43:  // STRETCHDIB
        if (!r.Has(11)) break;
        // One more word stands before the source size here, so each index is one higher than in
        // DIBSTRETCHBLT.
        return HandleBitmap(ctx, r, 11, r.S(6), r.S(5), r.S(10), r.S(9), r.S(8), r.S(7));
    default:
        TrackWmfViewportRecord(r, &dc);
        break;
    }
    // Reached by state records, by records too short for their case and by functions without one;
    // for all of these the import carries on.
    return 1;
}
