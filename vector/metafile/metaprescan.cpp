/*
 * Scans the records of a Windows or an enhanced metafile in turn and works out the window, an
 * origin and an extent, that encloses the drawing. The two enumeration callbacks at the end hand
 * each record to its Prescan function, which decodes it and passes boxes or points to the Include
 * helpers. State lives in the context: `oDC` holds the window, font, text alignment and current
 * point, and `wMapFlags` tells whether a mapping record has taken over from the measured bounds.
 * Records must come in file order, since a text box depends on the font and alignment selected
 * before it and a line on the last current point. A result of 1 carries on with the enumeration
 * and 0 ends it.
 */
#include "vector/metafile/metaprescan.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/render/CodePages.h"
#include "vector/metafile/metarecord.h"

namespace {

// Sums and differences of 32-bit coordinates are formed in 64 bits and brought back here, so a far
// edge sticks at the limit instead of wrapping to the other sign.
constexpr int32_t Clamp32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Cuts toward zero, so -2.7 gives -2. The range tests come before the cast because converting a
// double that does not fit an int32_t is undefined in C++; NaN would pass both range tests and is
// caught first.
int32_t TruncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// --- Bounds ------------------------------------------------------------------

void IncludeRect(SMetaImportContext* ctx, int32_t left, int32_t top, int32_t right, int32_t bottom, bool emf) {
    SMetaDCState& dc = ctx->oDC;
    // The unset marker is replaced before any comparison, so the arithmetic below never runs on
    // it. This also happens once mapping has been seen: a window extent without an origin takes
    // its origin from the first shape drawn.
    if (dc.nWindowOrgX == kMetaOriginUnset) dc.nWindowOrgX = left;
    if (dc.nWindowOrgY == kMetaOriginUnset) dc.nWindowOrgY = top;
    if (ctx->wMapFlags & kMetaMapSeen) {
        // The window comes from the mapping records; an enhanced metafile's
        // drawing may still lower the origin.
        if (!emf) return;
        if (left < dc.nWindowOrgX) dc.nWindowOrgX = left;
        if (top < dc.nWindowOrgY) dc.nWindowOrgY = top;
        return;
    }
    // Lowering the origin widens the extent by the same amount, so the far edge stays put. With
    // extents starting at 0, a box from 10 to 110 gives origin 10 and extent 100; a later point at
    // 5 gives origin 5 and extent 105, still ending at 110. This must precede the far edge tests,
    // which use the new origin.
    if (left < dc.nWindowOrgX) {
        dc.nWindowExtX = Clamp32(int64_t(dc.nWindowExtX) + dc.nWindowOrgX - left);
        dc.nWindowOrgX = left;
    }
    if (top < dc.nWindowOrgY) {
        dc.nWindowExtY = Clamp32(int64_t(dc.nWindowExtY) + dc.nWindowOrgY - top);
        dc.nWindowOrgY = top;
    }
    if (int64_t(dc.nWindowOrgX) + dc.nWindowExtX < right) dc.nWindowExtX = Clamp32(int64_t(right) - dc.nWindowOrgX);
    if (int64_t(dc.nWindowOrgY) + dc.nWindowExtY < bottom) dc.nWindowExtY = Clamp32(int64_t(bottom) - dc.nWindowOrgY);
}

void IncludePoint(SMetaImportContext* ctx, int32_t x, int32_t y, bool emf) { IncludeRect(ctx, x, y, x, y, emf); }

// PATBLT and the stretched bitmaps: the origin lowered, then the extent
// set from the size (compared as the records' users always have).
void IncludeBlock(SMetaImportContext* ctx, int32_t x, int32_t y, int32_t width, int32_t height, bool againstEnd) {
    SMetaDCState& dc = ctx->oDC;
    if (dc.nWindowOrgX == kMetaOriginUnset) dc.nWindowOrgX = x;
    if (dc.nWindowOrgY == kMetaOriginUnset) dc.nWindowOrgY = y;
    // Once mapping has been seen, not even the origin is lowered here, so the enhanced metafile's
    // STRETCHDIBITS lowers it itself instead of calling this.
    if (ctx->wMapFlags & kMetaMapSeen) return;
    if (x < dc.nWindowOrgX) {
        dc.nWindowExtX = Clamp32(int64_t(dc.nWindowExtX) + dc.nWindowOrgX - x);
        dc.nWindowOrgX = x;
    }
    if (y < dc.nWindowOrgY) {
        dc.nWindowExtY = Clamp32(int64_t(dc.nWindowExtY) + dc.nWindowOrgY - y);
        dc.nWindowOrgY = y;
    }
    // With `againstEnd` the size is compared with origin plus extent, otherwise with the extent
    // alone. For origin 50, extent 100 and width 120, the first reaches 150 and leaves the extent
    // at 100; the second raises it to 120.
    int64_t reachX = againstEnd ? int64_t(dc.nWindowOrgX) + dc.nWindowExtX : dc.nWindowExtX;
    int64_t reachY = againstEnd ? int64_t(dc.nWindowOrgY) + dc.nWindowExtY : dc.nWindowExtY;
    if (reachX < width) dc.nWindowExtX = width;
    if (reachY < height) dc.nWindowExtY = height;
}

// Takes the record's origin as it stands, even when it is higher than the one found so far. A
// lower one widens the extent to hold the far edge: origin 10 and extent 100 become 4 and 106 for
// x = 4. A higher one leaves the extent alone. Setting `kMetaMapSeen` then stops later shapes from
// growing the extent.
void SetWindowOrigin(SMetaImportContext* ctx, int32_t x, int32_t y) {
    SMetaDCState& dc = ctx->oDC;
    if (dc.nWindowOrgX == kMetaOriginUnset) dc.nWindowOrgX = x;
    if (dc.nWindowOrgY == kMetaOriginUnset) dc.nWindowOrgY = y;
    if (dc.nWindowOrgX > x) dc.nWindowExtX = Clamp32(int64_t(dc.nWindowExtX) + dc.nWindowOrgX - x);
    if (dc.nWindowOrgY > y) dc.nWindowExtY = Clamp32(int64_t(dc.nWindowExtY) + dc.nWindowOrgY - y);
    dc.nWindowOrgX = x;
    dc.nWindowOrgY = y;
    ctx->wMapFlags |= kMetaMapSeen;
}

// Keeps the largest extent apart from `nWindowExtX` and `nWindowExtY`, because a later
// SETWINDOWEXT in a Windows metafile may set a smaller window.
void GrowMaxExtent(SMetaImportContext* ctx, int32_t x, int32_t y) {
    if (int16_t(x) > ctx->nMaxWindowExtX) ctx->nMaxWindowExtX = int16_t(x);
    if (int16_t(y) > ctx->nMaxWindowExtY) ctx->nMaxWindowExtY = int16_t(y);
}

// Measures with the font and alignment now in `oDC`, so the records that select them must already
// have been applied. `count` is in bytes here.
void IncludeText(SMetaImportContext* ctx, HDC hdc, const char* text, int count, int32_t x, int32_t y, bool emf) {
    RECT box{};
    POINT reference{x, y};
    MeasureTextBox(text, count, &ctx->oDC, &box, &reference, hdc);
    IncludeRect(ctx, box.left, box.top, box.right, box.bottom, emf);
}

// The block is zeroed first, so a record shorter than `size` yields zeros for its missing tail,
// and one that is longer is cut. Returns null when there is no memory.
uint8_t* CopyData(const uint8_t* from, size_t available, size_t size) {
    uint8_t* data = new (std::nothrow) uint8_t[size]();
    if (data && from) std::memcpy(data, from, available < size ? available : size);
    return data;
}

// Objects whose parameters are kept: a node without its data is useless,
// and no memory for it ends the pre-scan as a failed node would.
int AddObjectWithData(SMetaImportContext* ctx, uint32_t kind, int32_t index, const uint8_t* from, size_t available,
                      size_t size) {
    uint8_t* data = CopyData(from, available, size);
    if (!data) return 0;
    return AddMetaObject(data, kind, ctx, index);
}

// --- Windows metafile records ---------------------------------------------------

void LoadWmfFont(SMetaDCState* dc, const uint8_t* f) {
    LOGFONTA& font = dc->oFont;
    font.lfCharSet = f[13];
    font.lfClipPrecision = f[15];
    font.lfEscapement = int16_t(LoadLE16(f + 4));
    // At most 31 bytes and a zero, whatever the record holds.
    std::memset(font.lfFaceName, 0, sizeof(font.lfFaceName));
    for (int i = 0; i < LF_FACESIZE - 1 && f[18 + i]; ++i) font.lfFaceName[i] = char(f[18 + i]);
    // A font without a name gets one from its character set and, for the ANSI, default and OEM
    // sets, from the family in the high four bits of the pitch byte: 0x10 is roman and 0x30 is
    // modern. `lfCharSet` has to be filled in before this point.
    if (!font.lfFaceName[0]) {
        const char* face = "Arial";
        if (font.lfCharSet == ANSI_CHARSET || font.lfCharSet == DEFAULT_CHARSET || font.lfCharSet == OEM_CHARSET) {
            uint8_t family = f[17] & 0xF0;
            face = family == 0x10 ? "Times New Roman" : family == 0x30 ? "Courier New" : "Arial";
        } else if (font.lfCharSet == SYMBOL_CHARSET) {
            face = "Symbol";
        }
        std::strcpy(font.lfFaceName, face);
    }
    font.lfHeight = int16_t(LoadLE16(f));
    font.lfWidth = int16_t(LoadLE16(f + 2));
    font.lfOrientation = int16_t(LoadLE16(f + 6));
    font.lfWeight = int16_t(LoadLE16(f + 8));
    font.lfItalic = f[10];
    font.lfUnderline = f[11];
    font.lfStrikeOut = f[12];
    font.lfOutPrecision = f[14];
    font.lfQuality = f[16];
    font.lfPitchAndFamily = f[17];
}

constexpr size_t kLogFont16Bytes = 50;

}  // namespace

// Parameters are 16-bit words, mostly stored in the reverse of the call's argument order, so x
// usually follows y. `Has` is asked before words are read, and a record too short for its fields
// is passed over while the scan goes on. A null record is counted and skipped. The cases that
// create objects pass on the list's result, and the others return 1.
int PrescanWmfRecord(const uint8_t* record, SMetaImportContext* ctx, HDC hdc) {
    ++ctx->nRecordTotal;
    if (!record) return 1;
    CWmfRecord r(record);
    SMetaDCState& dc = ctx->oDC;
    switch (r.Function()) {
    case 0x0103:  // SETMAPMODE
        if (!r.Has(1)) break;
        dc.nMapMode = r.S(0);
        // A mapping mode alone is enough to freeze the extent against later shapes; SETWINDOWEXT
        // can still set it.
        ctx->wMapFlags |= kMetaMapSeen;
        break;
    case 0x020B:  // SETWINDOWORG (y, x)
        if (r.Has(2)) SetWindowOrigin(ctx, r.S(1), r.S(0));
        break;
    case 0x020C:  // SETWINDOWEXT (y, x)
        if (!r.Has(2)) break;
        // Replaces the extent outright, whatever the shapes have reached so far, unlike the
        // enhanced metafile's record, which can only raise it.
        dc.nWindowExtX = r.S(1);
        dc.nWindowExtY = r.S(0);
        GrowMaxExtent(ctx, dc.nWindowExtX, dc.nWindowExtY);
        ctx->wMapFlags |= kMetaMapSeen;
        break;
    case 0x0213: {  // LINETO (y, x)
        if (!r.Has(2)) break;
        int32_t curX = TruncToInt(dc.dCurX), curY = TruncToInt(dc.dCurY);
        // The line starts at the current point, so that point seeds an unset origin even when
        // mapping records rule and the two ends are not included.
        if (dc.nWindowOrgX == kMetaOriginUnset) dc.nWindowOrgX = curX;
        if (dc.nWindowOrgY == kMetaOriginUnset) dc.nWindowOrgY = curY;
        if (!(ctx->wMapFlags & kMetaMapSeen)) {
            IncludePoint(ctx, curX, curY, false);
            IncludePoint(ctx, r.S(1), r.S(0), false);
        }
        // The current point moves whether or not the bounds took the line in, because the next
        // LINETO starts from it.
        dc.dCurX = r.S(1);
        dc.dCurY = r.S(0);
        break;
    }
    case 0x041F:  // SETPIXEL (colour, y, x)
        // The colour fills words 0 and 1, which puts y in word 2 and x in word 3.
        if (r.Has(4)) IncludePoint(ctx, r.S(3), r.S(2), false);
        break;
    case 0x0324:    // POLYGON
    case 0x0325: {  // POLYLINE
        if (!r.Has(1)) break;
        int32_t count = r.S(0);
        // The count comes from the record, so it is checked against the record's length before the
        // loop: 3 points need 1 + 6 = 7 words. A zero or negative count draws nothing.
        if (count <= 0 || !r.Has(1 + 2 * uint32_t(count))) break;
        for (int32_t i = 0; i < count; ++i) IncludePoint(ctx, r.S(1 + 2 * i), r.S(2 + 2 * i), false);
        break;
    }
    case 0x0538: {  // POLYPOLYGON (polygons, point counts, points)
        if (!r.Has(1)) break;
        int32_t polygons = r.S(0);
        if (polygons <= 0 || !r.Has(1 + uint32_t(polygons))) break;
        uint64_t points = 0;
        for (int32_t i = 0; i < polygons; ++i) points += r.U(1 + i);
        // Needs the point total of all polygons first, since the points follow the whole list of
        // counts. Two polygons of 3 and 4 points take 3 + 14 = 17 words, with the first point at
        // word 3. The sum is kept in 64 bits so that doubling it cannot wrap.
        if (1 + uint64_t(polygons) + 2 * points > r.Params()) break;
        uint32_t k = 1 + uint32_t(polygons);
        for (uint64_t i = 0; i < points; ++i, k += 2) IncludePoint(ctx, r.S(k), r.S(k + 1), false);
        break;
    }
    case 0x041B:  // RECTANGLE (bottom, right, top, left)
    case 0x0418:  // ELLIPSE
        if (r.Has(4)) IncludeRect(ctx, r.S(3), r.S(2), r.S(1), r.S(0), false);
        break;
    case 0x061C:  // ROUNDRECT (corner height, width, bottom, right, top, left)
        if (r.Has(6)) IncludeRect(ctx, r.S(5), r.S(4), r.S(3), r.S(2), false);
        break;
    case 0x0817:  // ARC, PIE, CHORD: the bounding box after the two radial points
    case 0x081A:
    case 0x0830:
        if (r.Has(8)) IncludeRect(ctx, r.S(7), r.S(6), r.S(5), r.S(4), false);
        break;
    case 0x061D:  // PATBLT (rop, rop, height, width, y, x)
        if (r.Has(6)) IncludeBlock(ctx, r.S(5), r.S(4), r.S(3), r.S(2), false);
        break;
    case 0x0922:  // BITBLT: bottom, right, top, left from the sixth word
        if (r.Has(9)) IncludeRect(ctx, r.S(8), r.S(7), r.S(6), r.S(5), false);
        break;
    case 0x062F:
        if (r.Has(5)) IncludeRect(ctx, r.S(4), r.S(3), r.S(2), r.S(1), false);
        break;
    case 0x0B41:  // DIBSTRETCHBLT: destination height, width, y, x from the seventh word
    case 0x0F43: {  // STRETCHDIB: from the eighth
        // STRETCHDIB has one more word before the source rectangle, the colour usage, so its
        // destination starts one word later.
        uint32_t k = r.Function() == 0x0B41 ? 6 : 7;
        if (r.Has(k + 4)) IncludeBlock(ctx, r.S(k + 3), r.S(k + 2), r.S(k + 1), r.S(k), true);
        ctx->wMapFlags |= kMetaStretchSeen;
        break;
    }
    case 0x0521: {  // TEXTOUT (count, text padded to even, y, x)
        if (!r.Has(1)) break;
        int32_t count = r.S(0);
        if (count <= 0) break;
        // The text takes whole words, so an odd count is rounded up. Five characters fill words 1
        // to 3, which leaves y at word 4 and x at word 5.
        uint32_t words = (uint32_t(count) + 1) / 2;
        if (!r.Has(1 + words + 2)) break;
        IncludeText(ctx, hdc, reinterpret_cast<const char*>(r.Bytes(1)), count, r.S(2 + words), r.S(1 + words),
                    false);
        break;
    }
    case 0x0A32: {  // EXTTEXTOUT (y, x, count, options, [rectangle], text)
        if (!r.Has(4)) break;
        int32_t count = r.S(2);
        if (count <= 0) break;
        // Either the opaque or the clipped option puts a four-word rectangle between the options
        // and the text, moving the text from word 4 to word 8.
        uint32_t textWord = (r.U(3) & 0x0006) ? 8 : 4;
        if (r.BytesFrom(textWord) < size_t(count)) break;
        IncludeText(ctx, hdc, reinterpret_cast<const char*>(r.Bytes(textWord)), count, r.S(1), r.S(0), false);
        break;
    }
    case 0x012E:  // SETTEXTALIGN
        if (r.Has(1)) dc.nTextAlign = r.U(0);
        break;
    case 0x012D: {  // SELECTOBJECT
        if (!r.Has(1)) break;
        uint8_t* data = nullptr;
        uint32_t kind = 0;
        FindMetaObject(&data, &kind, r.U(0), ctx);
        // Of the objects selected, only a font changes the bounds, through the text measured
        // later. An index with no data leaves the current font as it was.
        if (kind == kMetaObjFont && data) LoadWmfFont(&dc, data);
        break;
    }
    case 0x01F0:  // DELETEOBJECT
        if (r.Has(1)) DeleteMetaObject(r.U(0), ctx);
        break;
    case 0x02FA:  // CREATEPENINDIRECT
        // Keeps the 10 bytes of a 16-bit LOGPEN: style, a two-word width and the colour. The index
        // passed is 0 because create records in a Windows metafile carry none.
        return AddObjectWithData(ctx, kMetaObjPen, 0, r.Bytes(0), r.BytesFrom(0), 10);
    case 0x02FC:  // CREATEBRUSHINDIRECT
        return AddObjectWithData(ctx, kMetaObjBrush, 0, r.Bytes(0), r.BytesFrom(0), 8);
    case 0x00F8:  // CREATEBRUSH
    case 0x01F9:  // CREATEPATTERNBRUSH
    case 0x0142:  // DIBCREATEPATTERNBRUSH
        // Objects whose contents are not needed still get a node. Windows metafiles number objects
        // by the free slots at creation, so leaving one out would make later SELECTOBJECT and
        // DELETEOBJECT indexes point at the wrong object.
        return AddMetaObject(nullptr, kMetaObjBrush, ctx, 0);
    case 0x00F7:  // CREATEPALETTE
        return AddMetaObject(nullptr, kMetaObjPalette, ctx, 0);
    case 0x02FB:  // CREATEFONTINDIRECT
        return AddObjectWithData(ctx, kMetaObjFont, 0, r.Bytes(0), r.BytesFrom(0), kLogFont16Bytes);
    case 0x06FE:  // CREATEBITMAP
    case 0x02FD:  // CREATEBITMAPINDIRECT
        return AddMetaObject(nullptr, kMetaObjBitmap, ctx, 0);
    case 0x06FF:  // CREATEREGION
        return AddMetaObject(nullptr, kMetaObjRegion, ctx, 0);
    default:
        TrackWmfViewportRecord(r, &dc);
        break;
    }
    return 1;
}

// --- Enhanced metafile records ----------------------------------------------------

namespace {

// A view of one record with offsets in bytes from its start, type and size included. The readers
// do no checking of their own, so callers ask `Has` first with the offset just past the last byte
// they need. It does not copy the record, which must outlive it.
class CEmfRecord {
public:
    explicit CEmfRecord(const uint8_t* record) : m_p(record), m_nSize(LoadLE32(record + 4)) {
        // Type and size are read in any case, so the size is never taken as less than those 8
        // bytes.
        if (m_nSize < 8) m_nSize = 8;
    }
    uint32_t Type() const { return LoadLE32(m_p); }
    uint32_t Size() const { return m_nSize; }
    bool Has(uint64_t end) const { return end <= m_nSize; }
    int32_t S(uint32_t offset) const { return int32_t(LoadLE32(m_p + offset)); }
    uint32_t U(uint32_t offset) const { return LoadLE32(m_p + offset); }
    int16_t S16(uint32_t offset) const { return int16_t(LoadLE16(m_p + offset)); }
    const uint8_t* At(uint32_t offset) const { return m_p + offset; }

private:
    const uint8_t* m_p;
    uint32_t m_nSize;
};

// More than `LoadEmfFont` reads: its last face character ends at byte 12 + 28 + 64 = 104.
constexpr size_t kExtCreateFontBytes = 332;

// Takes the whole record, not just the font within it, which is why the create case keeps the
// record from its first byte.
void LoadEmfFont(SMetaDCState* dc, const uint8_t* record) {
    const uint8_t* f = record + 12;  // the LOGFONTW
    LOGFONTA& font = dc->oFont;
    font.lfCharSet = f[23];
    font.lfClipPrecision = f[25];
    // The angles stay 0 until `MeasureDCFont` has run, so that it sees an unrotated font; the
    // record's own angles are put in after it. Moving those two assignments up would change what
    // is measured.
    font.lfEscapement = 0;
    font.lfOrientation = 0;

    char16_t face[LF_FACESIZE + 1] = {};
    int length = 0;
    while (length < LF_FACESIZE && (face[length] = char16_t(LoadLE16(f + 28 + 2 * length)))) ++length;
    char converted[64] = {};
    if (length > 0) {
        CCodePageScope codePage(font.lfCharSet);
        // The name is UTF-16 in the record but `oFont` is an ANSI LOGFONT, so it is converted to
        // the code page of the font's own character set, which must be set by now.
        WideCharToMultiByte(CharsetToCodepage(font.lfCharSet), WC_COMPOSITECHECK | WC_DEFAULTCHAR, face, length,
                            converted, sizeof(converted) - 1, nullptr, nullptr);
    }
    std::memset(font.lfFaceName, 0, sizeof(font.lfFaceName));
    std::memcpy(font.lfFaceName, converted, LF_FACESIZE - 1);  // 31 bytes and a zero
    font.lfPitchAndFamily = f[27];
    // Comes after the character set, name and pitch are in place, so it works on this record's
    // values and not on those of the font selected before.
    ApplyDefaultFace(&font);

    font.lfHeight = int32_t(LoadLE32(f));
    font.lfItalic = f[20];
    font.lfOutPrecision = f[24];
    font.lfQuality = f[26];
    font.lfStrikeOut = f[22];
    font.lfUnderline = f[21];
    font.lfWeight = int32_t(LoadLE32(f + 16));
    font.lfWidth = int32_t(LoadLE32(f + 4));
    MeasureDCFont(dc);
    font.lfEscapement = int32_t(LoadLE32(f + 8));
    font.lfOrientation = int32_t(LoadLE32(f + 12));
}

// Points of 32 or 16 bits from `offset`, `count` of them, checked against the record.
void IncludeEmfPoints(SMetaImportContext* ctx, const CEmfRecord& r, uint32_t offset, uint64_t count, bool wide) {
    uint32_t step = wide ? 8 : 4;
    // Tested before the first point is read: three 32-bit points from offset 28 need 28 + 24 = 52
    // bytes, three 16-bit ones 40. A record too short for its count adds nothing.
    if (!r.Has(offset + count * step)) return;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t at = offset + uint32_t(i) * step;
        if (wide) {
            IncludePoint(ctx, r.S(at), r.S(at + 4), true);
        } else {
            IncludePoint(ctx, r.S16(at), r.S16(at + 2), true);
        }
    }
}

}  // namespace

// Follows the same plan as the Windows metafile's scan, but fields are 32-bit values at byte
// offsets with x before y, and shapes may lower the origin even after mapping records. Create
// records carry their own object index at offset 8, so it is passed on instead of 0.
int PrescanEmfRecord(const uint8_t* record, SMetaImportContext* ctx, HDC hdc) {
    ++ctx->nRecordTotal;
    if (!record) return 1;
    CEmfRecord r(record);
    SMetaDCState& dc = ctx->oDC;
    switch (r.Type()) {
    case 17:  // SETMAPMODE
        if (!r.Has(12)) break;
        dc.nMapMode = r.S(8);
        ctx->wMapFlags |= kMetaMapSeen;
        break;
    case 9: {  // SETWINDOWEXTEX: the extent only grows
        if (!r.Has(16)) break;
        int32_t cx = r.S(8), cy = r.S(12);
        // A smaller or negative extent is ignored here, though the mapping flag is set all the
        // same.
        if (cx > dc.nWindowExtX) dc.nWindowExtX = cx;
        if (cy > dc.nWindowExtY) dc.nWindowExtY = cy;
        GrowMaxExtent(ctx, cx, cy);
        ctx->wMapFlags |= kMetaMapSeen;
        break;
    }
    case 10:  // SETWINDOWORGEX
        if (!r.Has(16)) break;
        SetWindowOrigin(ctx, r.S(8), r.S(12));
        ctx->wMapFlags |= kMetaWindowOrgSeen;
        break;
    case 11:  // SETVIEWPORTEXTEX
        if (!r.Has(16)) break;
        dc.nViewportExtX = r.S(8);
        dc.nViewportExtY = r.S(12);
        ctx->wMapFlags |= kMetaViewportExtSeen;
        break;
    case 12:  // SETVIEWPORTORGEX
        if (!r.Has(16)) break;
        dc.nViewportOrgX = r.S(8);
        dc.nViewportOrgY = r.S(12);
        break;
    case 31:  // SCALEVIEWPORTEXTEX (xNum, xDenom, yNum, yDenom)
        if (!r.Has(24)) break;
        dc.nViewportExtX = ScaleExtent(dc.nViewportExtX, r.S(8), r.S(12));
        dc.nViewportExtY = ScaleExtent(dc.nViewportExtY, r.S(16), r.S(20));
        break;
    case 32:  // SCALEWINDOWEXTEX
        if (!r.Has(24)) break;
        dc.nWindowExtX = ScaleExtent(dc.nWindowExtX, r.S(8), r.S(12));
        dc.nWindowExtY = ScaleExtent(dc.nWindowExtY, r.S(16), r.S(20));
        break;
    case 27:  // MOVETOEX
        if (!r.Has(16)) break;
        dc.dCurX = r.S(8);
        dc.dCurY = r.S(12);
        break;
    case 54:  // LINETO
        if (!r.Has(16)) break;
        // Called without looking at the mapping flag, because `IncludeRect` still has to lower the
        // origin for an enhanced metafile.
        IncludePoint(ctx, TruncToInt(dc.dCurX), TruncToInt(dc.dCurY), true);
        IncludePoint(ctx, r.S(8), r.S(12), true);
        dc.dCurX = r.S(8);
        dc.dCurY = r.S(12);
        break;
    case 15:  // SETPIXELV
        if (r.Has(16)) IncludePoint(ctx, r.S(8), r.S(12), true);
        break;
    case 2: case 3: case 4: case 5: case 6: case 56:  // poly records, 32-bit points
        // The count is at offset 24 and the points start at 28. The bounds stored at offset 8 are
        // not used; the box is built from the points.
        if (r.Has(28)) IncludeEmfPoints(ctx, r, 28, r.U(24), true);
        break;
    case 85: case 86: case 87: case 88: case 89: case 92:  // the same, 16-bit points
        if (r.Has(28)) IncludeEmfPoints(ctx, r, 28, r.U(24), false);
        break;
    case 7: case 8: case 90: case 91: {  // POLYPOLYLINE, POLYPOLYGON and their 16-bit forms
        if (!r.Has(32)) break;
        uint64_t figures = r.U(24);
        if (!r.Has(32 + figures * 4)) break;
        uint64_t points = 0;
        // The points lie after the list of counts, and their number is added up from that list,
        // not taken from the total at offset 28. Two figures of 3 and 5 points put the first point
        // at 32 + 8 = 40, and 32-bit points then end at 104.
        for (uint64_t i = 0; i < figures; ++i) points += r.U(32 + uint32_t(i) * 4);
        IncludeEmfPoints(ctx, r, uint32_t(32 + figures * 4), points, r.Type() <= 8);
        break;
    }
    case 42: case 43: case 44: case 45: case 46: case 47: case 55:  // the box at offset 8
        if (r.Has(24)) IncludeRect(ctx, r.S(8), r.S(12), r.S(16), r.S(20), true);
        break;
    case 41: {  // ANGLEARC (centre, radius)
        if (!r.Has(20)) break;
        // Widened to 64 bits because centre and radius may pass the int32_t range together: centre
        // 2147483000 with radius 1000 gives a right side held at 2147483647.
        int64_t x = r.S(8), y = r.S(12), radius = r.U(16);
        IncludeRect(ctx, Clamp32(x - radius), Clamp32(y - radius), Clamp32(x + radius), Clamp32(y + radius), true);
        break;
    }
    case 76:  // BITBLT
        if (!r.Has(40)) break;
        IncludeRect(ctx, r.S(24), r.S(28), Clamp32(int64_t(r.S(24)) + r.S(32)), Clamp32(int64_t(r.S(28)) + r.S(36)),
                    true);
        break;
    case 81: {  // STRETCHDIBITS
        if (!r.Has(80)) break;
        int32_t x = r.S(24), y = r.S(28);
        // `IncludeBlock` returns early once mapping has been seen, so the origin is lowered here
        // for that case and the extent is left to the mapping records.
        if (ctx->wMapFlags & kMetaMapSeen) {
            if (dc.nWindowOrgX == kMetaOriginUnset || x < dc.nWindowOrgX) dc.nWindowOrgX = x;
            if (dc.nWindowOrgY == kMetaOriginUnset || y < dc.nWindowOrgY) dc.nWindowOrgY = y;
        } else {
            IncludeBlock(ctx, x, y, r.S(72), r.S(76), true);
        }
        ctx->wMapFlags |= kMetaStretchSeen;
        break;
    }
    case 83:    // EXTTEXTOUTA
    case 84: {  // EXTTEXTOUTW
        if (!r.Has(76)) break;
        uint32_t chars = r.U(44);
        if (chars == 0) break;
        uint64_t offset = r.U(48);
        bool wide = r.Type() == 84;
        uint64_t bytes = uint64_t(chars) * (wide ? 2 : 1);
        // The offset counts from the start of the record, so less than 8 would fall in the type
        // and size. The test stands before the vector is made, which keeps its size within what
        // the record holds, and the last part lets the count be passed as an int.
        if (offset < 8 || !r.Has(offset + bytes) || chars > INT32_MAX) break;
        POINT reference{r.S(36), r.S(40)};
        RECT box{};
        if (wide) {
            std::vector<char16_t> text(chars);
            // Characters are read byte by byte, since the text's offset need not be aligned for
            // 16-bit access.
            for (uint32_t i = 0; i < chars; ++i) text[i] = char16_t(LoadLE16(r.At(uint32_t(offset) + 2 * i)));
            MeasureTextBox(text.data(), int(chars), &dc, &box, &reference, hdc);
        } else {
            MeasureTextBox(reinterpret_cast<const char*>(r.At(uint32_t(offset))), int(chars), &dc, &box, &reference,
                           hdc);
        }
        IncludeRect(ctx, box.left, box.top, box.right, box.bottom, true);
        break;
    }
    case 22:  // SETTEXTALIGN
        if (r.Has(12)) dc.nTextAlign = r.U(8);
        break;
    case 37: {  // SELECTOBJECT: stock objects have the top bit set
        if (!r.Has(12)) break;
        uint32_t index = r.U(8);
        // Stock objects belong to the system and have no node in the list, so selecting one leaves
        // the font as it was.
        if (index & 0x80000000u) break;
        uint8_t* data = nullptr;
        uint32_t kind = 0;
        FindMetaObject(&data, &kind, int32_t(index), ctx);
        if (kind == kMetaObjFont && data) LoadEmfFont(&dc, data);
        break;
    }
    case 40:  // DELETEOBJECT
        if (r.Has(12)) DeleteMetaObject(r.S(8), ctx);
        break;
    case 38:  // CREATEPEN
        if (!r.Has(12)) break;
        // `Has(12)` has passed, so the unsigned subtraction cannot wrap. What follows the index is
        // the 16-byte LOGPEN, zero-filled if cut short.
        return AddObjectWithData(ctx, kMetaObjPen, r.S(8), r.At(12), r.Size() - 12, 16);
    case 39:  // CREATEBRUSHINDIRECT
        if (!r.Has(12)) break;
        return AddObjectWithData(ctx, kMetaObjBrush, r.S(8), r.At(12), r.Size() - 12, 12);
    case 93:  // CREATEMONOBRUSH
    case 94:  // CREATEDIBPATTERNBRUSHPT
        if (!r.Has(12)) break;
        return AddMetaObject(nullptr, kMetaObjBrush, ctx, r.S(8));
    case 49:  // CREATEPALETTE
        if (!r.Has(12)) break;
        return AddMetaObject(nullptr, kMetaObjPalette, ctx, r.S(8));
    case 82:  // EXTCREATEFONTINDIRECTW: the record itself, zero-filled when short
        if (!r.Has(12)) break;
        return AddObjectWithData(ctx, kMetaObjFont, r.S(8), record, r.Size(), kExtCreateFontBytes);
    case 95:  // EXTCREATEPEN: the EXTLOGPEN head
        if (!r.Has(12)) break;
        // A record of 28 bytes or less gives 0 available bytes, so nothing is read through the
        // pointer and the pen's data is all zeros.
        return AddObjectWithData(ctx, kMetaObjExtPen, r.S(8), r.At(28), r.Size() > 28 ? r.Size() - 28 : 0, 28);
    default:
        break;
    }
    return 1;
}

// Callback for EnumMetaFile. `lParam` must be the address of the `SMetaImportContext`; the handle
// table is ignored because the context keeps its own object list.
int WmfPrescanProc(HDC hdc, HANDLETABLE*, METARECORD* record, int, LPARAM lParam) {
    return PrescanWmfRecord(reinterpret_cast<const uint8_t*>(record), reinterpret_cast<SMetaImportContext*>(lParam),
                            hdc);
}

// The same for EnumEnhMetaFile, with the context again in `lParam`.
int EmfPrescanProc(HDC hdc, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM lParam) {
    return PrescanEmfRecord(reinterpret_cast<const uint8_t*>(record), reinterpret_cast<SMetaImportContext*>(lParam),
                            hdc);
}

// --- Text boxes --------------------------------------------------------------------

namespace {

// Gets the box that encloses the text as drawn: GDI gives the unrotated width and height, the
// alignment places that rectangle around the reference point, and its corners are then turned by
// the font's angle. `count` is in characters of type `Char`. The font goes into a memory DC, so
// the caller's DC keeps its own selection.
template <typename Char>
void MeasureBox(const Char* text, int count, const SMetaDCState* dc, RECT* box, const POINT* reference, HDC hdc) {
    HDC memory = CreateCompatibleDC(hdc);
    TEXTMETRICA tm{};
    SIZE extent{};
    HFONT font = nullptr;
    {
        // Bytes are characters of the font's code page.
        CCodePageScope codePage(dc->oFont.lfCharSet);
        font = CreateFontIndirectA(&dc->oFont);
        HGDIOBJ old = SelectObject(memory, font);
        GetTextMetricsA(memory, &tm);
        if constexpr (sizeof(Char) == 1) {
            GetTextExtentPoint32A(memory, text, count, &extent);
        } else {
            GetTextExtentPoint32W(memory, reinterpret_cast<const WCHAR*>(text), count, &extent);
        }
        // The old font goes back first, since GDI does not delete a font that is still selected
        // into a DC.
        SelectObject(memory, old);
    }
    DeleteDC(memory);
    DeleteObject(font);

    double w = extent.cx, h = extent.cy;
    // A font without a height has no ascent to share out.
    double ascent = tm.tmHeight ? h * tm.tmAscent / tm.tmHeight : 0.0;
    double descent = h - ascent;
    // Escapement is in tenths of a degree. GetTextExtentPoint32 takes no account of it, so the
    // turn is worked out here.
    double angle = dc->oFont.lfEscapement * 0.1 * M_PI / 180.0;
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    bool known = true;
    // Bits 2 and 4 of the alignment choose left (0), right (2) or centre (6): for a width of 100,
    // from 0 to 100, -100 to 0 or -50 to 50.
    switch (dc->nTextAlign & 6) {
    case 0: x0 = 0, x1 = w; break;
    case 2: x0 = -w, x1 = 0; break;
    case 6: x0 = -w / 2, x1 = w / 2; break;
    default: known = false; break;
    }
    // Top, bottom or baseline. On the baseline a height of 20 with an ascent of 16 runs from -16
    // to 4.
    switch (dc->nTextAlign & 0x18) {
    case 0: y0 = 0, y1 = h; break;
    case 8: y0 = -h, y1 = 0; break;
    case 0x18: y0 = -ascent, y1 = descent; break;
    default: known = false; break;
    }
    // A combination that names no alignment on either axis drops both, leaving a box of one unit
    // at the reference point.
    if (!known) x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    double c = std::cos(angle), s = std::sin(angle);
    double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    double left = 0, top = 0, right = 0, bottom = 0;
    for (int i = 0; i < 4; ++i) {
        // y grows downward, hence the minus sign that makes positive angles turn counterclockwise.
        // At 900, a quarter turn, the corner (w, 0) lands w units above the reference point, so
        // the text runs upward.
        double px = reference->x + corners[i][0] * c + corners[i][1] * s;
        double py = reference->y - corners[i][0] * s + corners[i][1] * c;
        if (i == 0 || px < left) left = px;
        if (i == 0 || px > right) right = px;
        if (i == 0 || py < top) top = py;
        if (i == 0 || py > bottom) bottom = py;
    }
    box->left = TruncToInt(left);
    box->top = TruncToInt(top);
    box->right = TruncToInt(right);
    box->bottom = TruncToInt(bottom);
    // Empty text or truncation can bring two sides together; the box is then made one unit wide or
    // high, unless its near side is already at INT32_MAX.
    if (box->right <= box->left) box->right = Clamp32(int64_t(box->left) + 1);
    if (box->bottom <= box->top) box->bottom = Clamp32(int64_t(box->top) + 1);
}

}  // namespace

void MeasureTextBox(const char* text, int count, const SMetaDCState* dc, RECT* box, const POINT* reference, HDC hdc) {
    MeasureBox(text, count, dc, box, reference, hdc);
}

// `count` is in 16-bit units, not bytes.
void MeasureTextBox(const char16_t* text, int count, const SMetaDCState* dc, RECT* box, const POINT* reference,
                    HDC hdc) {
    MeasureBox(text, count, dc, box, reference, hdc);
}
